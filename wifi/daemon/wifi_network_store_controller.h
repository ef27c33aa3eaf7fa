// WiFiNetworkStoreController: the one owner of the network-history store
// (entities in wifi_network_store_model.h). Opened once per process after
// the first unlock, on a background queue; every operation is gated on
// isDataLoadedFromDB and runs on the child context's queue; changes go from
// the child context to the root context and from there to the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/objectgraph/objectgraph.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiNetwork;
struct WiFiLocation;
struct WiFiNetworkStoreController;

// A score as values: its six attributes and its total.
struct WiFiNetworkPreferenceScore {
    int64_t switchedToCount = 0;
    int64_t switchedAwayFromCount = 0;
    bool isOmniPresent = false;
    bool isMoving = false;
    bool isTCPGood = false;
    bool isLongTermNetwork = false;
    int64_t totalScore = 0;
};

using WiFiNetworkStoreIsReadyCallback = void (*)(WiFiNetworkStoreController* store, void* context);

struct WiFiNetworkStoreController final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiNetworkStoreController() override;

    // False until the child context exists, then true for good.
    std::atomic<bool> isDataLoadedFromDB{false};
    std::atomic<WiFiNetworkStoreIsReadyCallback> readyCallback{nullptr};
    std::atomic<void*> readyContext{nullptr};
    std::shared_ptr<tessel::objectgraph::ManagedObjectContext> childMOC;
    std::shared_ptr<tessel::objectgraph::ManagedObjectContext> rootMOC;
    std::shared_ptr<const tessel::objectgraph::ObjectModel> managedObjectModel;
    std::shared_ptr<tessel::objectgraph::PersistentStoreCoordinator> persistentStoreCoordinator;

    // isDataLoadedFromDB of the shared controller.
    static bool isNetworkStoreReady();
    bool isReady() const { return isDataLoadedFromDB.load(std::memory_order_acquire); }
    // The compiled model and the store file, under TESSEL_ROOT.
    static std::filesystem::path modelPath();
    static std::filesystem::path storePath();

    void registerIsReadyCallback(WiFiNetworkStoreIsReadyCallback callback) { readyCallback.store(callback); }
    void registerIsReadyCallbackContext(void* context) { readyContext.store(context); }
    // Starts the one stack creation of this controller; returns at once. The
    // ready callback follows on the main queue, whatever the outcome.
    void loadNetworksFromObjectGraphStore();
    void createObjectGraphStoreStack();
    void createChildMOC();
    // On the child context's queue: saves it and, when that saved
    // something, writes the root context to the file on its own queue.
    void saveChangesToStore();
    bool saveChildContext();
    void saveMainContext();
    void mocDidSaveNotification(const tessel::gnd::GndNotification& notification);

    void removeNetwork(WiFiNetwork* network);
    void removeUnusedGeotags(double seconds);
    void setGeoTagForNetwork(WiFiLocation* location, WiFiNetwork* network);

    // Location queries (wifi_network_store_queries.cpp). Each waits for one
    // work item on the child context's queue; results are Copies owned by
    // the caller (new network records, values), null when there is none.
    // The record's locations, lower band first (coordinates only).
    tessel::prim::Array* copyLocationsForNetwork(WiFiNetwork* network);
    // One dictionary per geotag, lower band first: "bssid", "is5Ghz", "date",
    // "latitude", "longitude", "distance" (whole metres to `location`;
    // INT32_MAX without one).
    tessel::prim::Array* copyGeoTagsForNetworkCurrentLocation(WiFiNetwork* network, WiFiLocation* location);
    // The band's geotags as {"bssid", "date", "latitude", "longitude"}.
    tessel::prim::Set* copyHigherBandGeoTagsForNetwork(WiFiNetwork* network);
    tessel::prim::Set* copyLowerBandGeoTagsForNetwork(WiFiNetwork* network);
    // Known networks seen within 160 m, in no defined order.
    tessel::prim::Array* copyNetworksAvailableAtLocation(WiFiLocation* location);
    // The same ranked best first: a score, the total, security, the latest geotag.
    tessel::prim::Array* copyScoreSortedNetworksAvailableAtLocation(WiFiLocation* location);
    // Networks seen on 5 GHz near a recent location (the radius grows with
    // its age, none from 120 s) into `*networks` (a Copy or null); false when
    // the store cannot tell, leaving `*networks` alone.
    bool copyHigherBandNetworksAvailableAtLocation(WiFiLocation* location, tessel::prim::Array** networks);
    // A 5 GHz network not marked moving was seen within 160 m.
    bool is5GNetworkAvailableAtLocation(WiFiLocation* location);

    // Scores, switches and user auto-join events (wifi_network_store_scores.cpp).
    // Changes are posted to the child context's queue; reads wait for it.
    void userSwitchedToNetworkLeavingNetwork(WiFiNetwork* joined, WiFiNetwork* left);
    // 0 for a network without root network or score.
    int64_t getTotalScoreForNetwork(WiFiNetwork* network);
    std::optional<WiFiNetworkPreferenceScore> copyPreferenceScoreForNetwork(WiFiNetwork* network);
    // "TotalScore", "isMoving", "isOmniPresent", "switchedAwayFromCount",
    // "switchedToCount" (low 32 bits), "isSecured", "isTCPGood", "isLongTermNetwork".
    tessel::prim::Dictionary* copyPreferenceScoreDictionaryForNetwork(WiFiNetwork* network);
    // Checks its input only: scores move by switches and geotag marks.
    void updateScoreForNetwork(WiFiNetwork* network);
    bool isMovingNetwork(WiFiNetwork* network);
    // Off-events of the user's auto-join switch, one BlacklistedNetwork row
    // each, kept until removeAllUserAutoJoinEvents.
    void saveUserAutoJoinEventWithUUIDAuthFlagsLocation(const tessel::prim::String* identifier, int64_t authFlags,
                                                        const WiFiLocation* location);
    // Dictionaries with "ssid" (the identifier), "authFlag", "blacklistDate"
    // and, when one was given, the "location" archive; oldest first, empty
    // when none is stored, null on a fetch error.
    tessel::prim::Array* copyUserAutoJoinEvents();
    // Deletes them in the child context; the next save of any operation
    // writes that to the file.
    void removeAllUserAutoJoinEvents();

private:
    // Logs the gate's message when the store is not open.
    bool gate(const char* operation) const;
    tessel::prim::Array* copyGeoTagsOfNetwork(
        const char* work, WiFiNetwork* network,
        const std::function<void(tessel::prim::Array*, tessel::objectgraph::ManagedObject*, bool higherBand)>& add);
    tessel::prim::Set* copyBandGeoTagsForNetwork(const char* name, const char* work, WiFiNetwork* network, bool higherBand);
    tessel::prim::Array* copyNetworksNear(const char* name, const char* work, WiFiLocation* location, bool scoreSorted);
    // Checks, then runs `read` on the queue when the record's root network
    // has a score; false when the checks failed.
    bool readScore(const char* name, WiFiNetwork* network,
                   const std::function<void(tessel::objectgraph::ManagedObject* root,
                                            tessel::objectgraph::ManagedObject* score)>& read);
    std::once_flag loadOnce_;
    tessel::gnd::GndObserverToken didSaveToken_ = 0;
};
// The process's shared store (a Get).
WiFiNetworkStoreController* sharedWiFiNetworkStoreController();
