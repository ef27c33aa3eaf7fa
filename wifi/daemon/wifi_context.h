// Context services the manager uses: location, managed configuration,
// calls, coexistence and maintenance tasks. These are the least the manager
// needs: each keeps its run-loop attachment and answers "nothing happened"
// until its own subsystem fills it in. Tests drive them through the
// Simulate/SetForTesting calls. The locale, motion, audio route, cellular
// and downloadable-asset inputs are in context/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/geoposition/geoposition.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_audio_route.h"
#include "wifi/daemon/context/wifi_cellular_notifications.h"
#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"
#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/context/wifi_motion_services.h"

struct WiFiManager;
struct WiFiNetwork;

// ---- Location ---------------------------------------------------------------------
// A value (so arrays can hold it); never changed once made.
struct WiFiLocation final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override {
        return tessel::prim::Ref<tessel::prim::Value>::retain(const_cast<WiFiLocation*>(this));
    }

    // The platform's location object, which owns the fix.
    tessel::geoposition::Location position;
    double latitude() const { return position.coordinate().latitude; }
    double longitude() const { return position.coordinate().longitude; }
    double horizontalAccuracy() const { return position.horizontalAccuracy(); } // metres
    // Null when the fix carries no time.
    tessel::prim::Date* timestamp() const { return position.timestamp(); }
};
WiFiLocation* WiFiLocationCreate(double latitude, double longitude, double horizontalAccuracy,
                                 const tessel::prim::Date* timestamp);
WiFiLocation* WiFiLocationCreateCopy(const WiFiLocation* location);
// The platform's distance in metres (the great circle of the mean Earth
// sphere); the largest finite double when either is null.
double WiFiLocationGetDistanceFromLocation(const WiFiLocation* a, const WiFiLocation* b);
// The archive kept in preference files (a binary property list), and back;
// null for anything that is not such an archive.
tessel::prim::Data* WiFiLocationCopyArchive(const WiFiLocation* location);
WiFiLocation* WiFiLocationCreateFromArchive(const tessel::prim::Value* archive);

// Callback types of the location manager.
enum WiFiLocationCallbackType : int32_t {
    kWiFiLocationCallbackLocationUpdate = 0,
    kWiFiLocationCallbackAuthorizationChange = 1,
    kWiFiLocationCallbackError = 2,
};
using WiFiLocationManagerCallback = void (*)(int32_t callbackType, void* context, const tessel::prim::Error* error);

struct WiFiLocationManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    struct Client {
        WiFiLocationManagerCallback function = nullptr;
        void* context = nullptr;
        tessel::runloop::RunLoop* runLoop = nullptr;
        tessel::runloop::Mode mode;
    };

    void registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(WiFiLocationManagerCallback function,
                                                                        void* context,
                                                                        tessel::runloop::RunLoop* runLoop,
                                                                        const tessel::runloop::Mode& mode);
    // Removes every registration with `context`.
    void unregisterCallbacksWithContext(void* context);
    // A copy of the last location, or null (a Create).
    WiFiLocation* latestLocation() const;
    bool isAuthorized() const;
    void requestHighAccuracyLocationUpdate();
    // Asks the engine for a coarse fix; an unauthorised service answers
    // with an error callback.
    void requestLowAccuracyLocationUpdate();
    static bool isLocationValidUptoSecondsIsHighAccuracy(const WiFiLocation* location, double seconds,
                                                         bool highAccuracy);
    static const char* getStringOfCallbackType(int32_t type);
    static void logLocationAddPrefixString(const WiFiLocation* location, const char* prefix);

    // For tests and tools: the platform's location engine.
    void setAuthorizedForTesting(bool authorized);
    void simulateLocation(const WiFiLocation* location);
    bool highAccuracyRequested() const { return highAccuracy_; }
    bool lowAccuracyRequested() const { return lowAccuracy_; }
    size_t clientCount() const;

private:
    void deliver(int32_t type, const tessel::prim::Error* error);
    bool authorized_ = false;
    bool highAccuracy_ = false;
    bool lowAccuracy_ = false;
    tessel::prim::Ref<WiFiLocation> latest_;
    std::vector<Client> clients_;
};
// The process's shared location service (a Get). Never null.
WiFiLocationManager* sharedWiFiLocationManager();
// Makes sharedWiFiLocationManager() answer null (a device without location
// services), or restores it. For tests.
void WiFiLocationManagerSetUnavailableForTesting(bool unavailable);

// ---- Locale: context/wifi_locale_manager.h -----------------------------------------------

// ---- Motion: context/wifi_motion_services.h ---------------------------------------------

// ---- Audio route: context/wifi_audio_route.h -------------------------------------------

// ---- Managed configuration -------------------------------------------------------------
struct ManagedConfigWrapper final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    static ManagedConfigWrapper* initializeWithHandler(WiFiManager* manager); // a Create
    void scheduleWithRunLoopInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    void unscheduleFromRunLoopInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    // Runs the change handler (on the kept run loop when there is one).
    void handleChange();

    WiFiManager* manager = nullptr;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    bool monitoring = false;
    bool whitelistingEnforced = false; // as the profile connection reports it

    // What device management says of sharing networks with a nearby device
    // being set up. The least form answers what a test set here.
    static ManagedConfigWrapper* sharedInstance(); // a Get
    bool isEAPShareBlockedByManagedDefault() const { return eapShareBlockedByManagedDefault; }
    // The network's SSID is among `managedNetworkSSIDs`.
    bool isWiFiNetworkSubjectToMDM(const WiFiNetwork* network) const;
    bool eapShareBlockedByManagedDefault = false;
    std::vector<std::string> managedNetworkSSIDs;
};
// The whitelisting switch of the network policies: wifi_manager_policies.h.

// ---- Calls ------------------------------------------------------------------------------
struct WiFiVistacallCallNotifications final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    static WiFiVistacallCallNotifications* initializeWithHandler(WiFiManager* manager); // a Create
    void collectRunLoopContextInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    void releaseRunLoopContextInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    WiFiManager* manager = nullptr;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
};
void WiFiVistacallCallHandlerRelease(WiFiVistacallCallNotifications* handler);

// ---- Downloadable assets: context/wifi_downloadable_blobs_manager.h ------------------------

// ---- Coexistence ---------------------------------------------------------------------------
struct WiFiCoexConnection final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
};
// Coexistence management is off on this platform: both log "%s: ZEZ is disabled".
void WiFiCoexManagerRegister(WiFiManager* manager);
void WiFiCoexManagerUnRegister(tessel::prim::Ref<WiFiCoexConnection>* connection);

// ---- Cellular notifications: context/wifi_cellular_notifications.h -----------------------

// ---- Maintenance tasks ----------------------------------------------------------------------
// Registers the geotag retention and orphaned-set activities
// (wifi_maintenance_tasks.cpp).
struct WiFiMaintenanceTaskManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    // A weak reference: the manager's finaliser clears it.
    void setWifiManager(WiFiManager* m) { wifiManager.store(m); }
    void scheduleGeoTagsRetentionPolicyCheckForRetentionPeriodInSecondsWithIntervalPeriodInMinutes(
        double retentionSeconds, unsigned long intervalMinutes);
    void unScheduleGeoTagsRetentionPolicyCheck();
    void scheduleGeoTagsPrivacyRetentionPolicyCheck();
    void scheduleOrphanedSetsCleanUp();
    void unScheduleOrphanedSetsCleanUp();

    std::atomic<WiFiManager*> wifiManager{nullptr};
    std::atomic<bool> geoTagsCheckScheduled{false};
    std::shared_ptr<tessel::dispatch::Queue> serialNZSCleanUpActivityDispatchQ;
};
// The shared instance (a Get); null only when made unavailable for tests.
WiFiMaintenanceTaskManager* sharedWiFiMaintenanceTaskManager();
void WiFiMaintenanceTaskManagerSetUnavailableForTesting(bool unavailable);
