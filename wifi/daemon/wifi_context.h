// Context services the manager uses: managed configuration, coexistence
// and maintenance tasks. These are the least the manager
// needs: each keeps its run-loop attachment and answers "nothing happened"
// until its own subsystem fills it in. Tests drive them through the
// Simulate/SetForTesting calls. The location, locale, motion, audio route,
// cellular and downloadable-asset inputs are in context/.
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
#include "wifi/daemon/context/wifi_audio_route.h"
#include "wifi/daemon/context/wifi_call_services.h"
#include "wifi/daemon/context/wifi_cellular_notifications.h"
#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"
#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/context/wifi_motion_services.h"

struct WiFiManager;
struct WiFiNetwork;

// ---- Location: context/wifi_location_manager.h ---------------------------------------------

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

// ---- Calls: context/wifi_call_services.h ---------------------------------------------------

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
