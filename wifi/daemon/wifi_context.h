// Context services the manager uses: locale, motion, audio route,
// managed configuration, calls, downloadable assets, coexistence, cellular
// notifications and maintenance tasks. These are the least the manager
// needs: each keeps its run-loop attachment and answers "nothing happened"
// until its own subsystem fills it in. Tests drive them through the
// Simulate/SetForTesting calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_location_manager.h"

struct WiFiManager;
struct WiFiNetwork;

// ---- Locale -----------------------------------------------------------------------
struct WiFiLocaleManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiLocaleManager() override;

    WiFiManager* manager = nullptr; // not retained: the manager owns this
    tessel::runloop::TimerPtr checkTimer; // every 120 s
    tessel::runloop::SourcePtr source;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    std::string countryCode; // empty or "XZ": invalid
    bool testMode = false;
    double cachedLocaleTimeout = 0;
    std::string testMcc;
    int checkCount = 0;
};
WiFiLocaleManager* WiFiLocaleManagerCreate(const void* allocator, WiFiManager* manager);
void WiFiLocaleManagerScheduleWithRunLoop(WiFiLocaleManager* lm, tessel::runloop::RunLoop* runLoop,
                                          const tessel::runloop::Mode& mode);
void WiFiLocaleManagerUnscheduleFromRunLoop(WiFiLocaleManager* lm, tessel::runloop::RunLoop* runLoop,
                                            const tessel::runloop::Mode& mode);
void WiFiLocaleManagerSetTestParams(WiFiLocaleManager* lm, bool enableTestMode, double cachedLocaleTimeout,
                                    const tessel::prim::String* mcc);
void WiFiLocaleManagerCheckLocale(void* unused, WiFiLocaleManager* lm);
// Borrowed text; empty when unknown.
const std::string& WiFiLocaleManagerGetCountryCode(const WiFiLocaleManager* lm);

// ---- Motion -------------------------------------------------------------------------
using WiFiMotionCallback = void (*)(WiFiManager* manager, int32_t motionState, const tessel::prim::Date* date);
struct WiFiMotionServices final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiManager* manager = nullptr;
    WiFiMotionCallback callback = nullptr;
    bool monitoring = false;
    void startMonitoringMotionState() { monitoring = true; }
    // For tests: a motion change as the activity service would report it.
    void simulateMotionState(int32_t state);
};
// Created and started; a Create.
WiFiMotionServices* WiFiManagerMotionServicesInitialize(WiFiManager* manager, WiFiMotionCallback callback);
// Stops and releases `service` (null: logged).
void WiFiManagerMotionServicesEnd(WiFiMotionServices* service);
const char* WiFiMotionStateToString(int32_t state);

// ---- Audio route --------------------------------------------------------------------
using WiFiAudioRouteCallback = void (*)(WiFiManager* manager, uint8_t builtInReceiver);
struct WiFiAudioRoute final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiAudioRouteCallback callback = nullptr;
    WiFiManager* context = nullptr;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    bool monitoring = false;
};
WiFiAudioRoute* WiFiAudioRouteCreate(const void* allocator);
void WiFiAudioRouteSetCallback(WiFiAudioRoute* route, WiFiAudioRouteCallback callback, WiFiManager* context);
void WiFiAudioRouteScheduleWithRunLoop(WiFiAudioRoute* route, tessel::runloop::RunLoop* runLoop,
                                       const tessel::runloop::Mode& mode);
void WiFiAudioRouteUnscheduleFromRunLoop(WiFiAudioRoute* route);
// For tests: a route change, delivered on the attached run loop.
void WiFiAudioRouteSimulateChange(WiFiAudioRoute* route, bool builtInReceiver);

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

// ---- Downloadable assets --------------------------------------------------------------------
struct WiFiDownloadableBlobsManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiManager* manager = nullptr;
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
};
// Null when the initialiser fails.
WiFiDownloadableBlobsManager* __WiFiManagerCreateDownloadableBlobsManager(WiFiManager* manager,
                                                                          tessel::runloop::RunLoop* runLoop,
                                                                          const tessel::runloop::Mode& mode);
void __WiFiManagerReleaseDownloadableBlobsManager(WiFiManager* manager);

// ---- Coexistence ---------------------------------------------------------------------------
struct WiFiCoexConnection final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
};
// Coexistence management is off on this platform: both log "%s: ZEZ is disabled".
void WiFiCoexManagerRegister(WiFiManager* manager);
void WiFiCoexManagerUnRegister(tessel::prim::Ref<WiFiCoexConnection>* connection);

// ---- Cellular notifications -------------------------------------------------------------------
void WiFiCellularNotificationsStartMonitoring(WiFiManager* manager, tessel::prim::Object* connection);
void WiFiCellularNotificationsUpdateTxState(WiFiManager* manager, tessel::prim::Object* connection);
void WiFiCellularNotificationsUpdateRNFState(WiFiManager* manager, tessel::prim::Object* connection);
void WiFiCellularNotificationsStopMonitoring(WiFiManager* manager, tessel::prim::Object* connection);
bool WiFiCellularNotificationsGetAppCellularDataPolicy(WiFiManager* manager, tessel::prim::Object* connection,
                                                       const tessel::prim::String* bundleIdentifier);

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
