// WiFiNetworkStoreController: the one owner of the network-history store
// (entities in wifi_network_store_model.h). Opened once per process after
// the first unlock, on a background queue; every operation is gated on
// isDataLoadedFromDB and runs on the child context's queue; changes go from
// the child context to the root context and from there to the file.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/objectgraph/objectgraph.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiNetwork;
struct WiFiLocation;
struct WiFiNetworkStoreController;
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
    // Copies (owned by the caller); null before the store is loaded.
    tessel::prim::Array* copyGeoTagsForNetworkCurrentLocation(WiFiNetwork* network, WiFiLocation* location);
    tessel::prim::Array* copyNetworksAvailableAtLocation(WiFiLocation* location);
    tessel::prim::Dictionary* copyPreferenceScoreDictionaryForNetwork(WiFiNetwork* network);
    // The store's score ranking of the known networks at a location (a
    // Copy, null when it has none) and its moving-network test; the
    // location queries are not built yet: they answer what a test gives.
    tessel::prim::Array* copyScoreSortedNetworksAvailableAtLocation(WiFiLocation* location);
    // The higher-band known networks geotagged near the location into
    // `*networks` (a Copy); false when the store cannot tell.
    bool copyHigherBandNetworksAvailableAtLocation(WiFiLocation* location, tessel::prim::Array** networks);
    tessel::prim::Ref<tessel::prim::Array> higherBandNetworksForTesting;
    bool isMovingNetwork(const WiFiNetwork* network) const;
    tessel::prim::Ref<tessel::prim::Array> scoreSortedNetworksForTesting;
    tessel::prim::Ref<tessel::prim::Array> movingNetworksForTesting;
    // Off-events of the user's auto-join switch, kept until the next
    // switch-on consumes them: dictionaries with "ssid", "authFlag",
    // "blacklistDate" and, when one was known, the "location" archive.
    void saveUserAutoJoinEventWithUUIDAuthFlagsLocation(const tessel::prim::String* identifier, int32_t authFlags,
                                                        const WiFiLocation* location);
    // Oldest first (a Copy); null when none is stored.
    tessel::prim::Array* copyUserAutoJoinEvents() const;
    void removeAllUserAutoJoinEvents();
    tessel::prim::Ref<tessel::prim::Array> userAutoJoinEvents;

private:
    // Logs the gate's message when the store is not open.
    bool gate(const char* operation) const;
    std::once_flag loadOnce_;
    tessel::gnd::GndObserverToken didSaveToken_ = 0;
};
// The process's shared store (a Get).
WiFiNetworkStoreController* sharedWiFiNetworkStoreController();
