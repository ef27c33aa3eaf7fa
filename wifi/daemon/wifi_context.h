// Context services the manager uses: the maintenance tasks here, the
// context inputs (location, locale, motion, audio route, calls, cellular,
// managed settings, coexistence, downloadable assets) in context/.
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
#include "wifi/daemon/context/wifi_coex_manager.h"
#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"
#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/context/wifi_motion_services.h"
#include "wifi/daemon/context/wifi_profile_policy_wrapper.h"

struct WiFiManager;
struct WiFiNetwork;

// ---- Location: context/wifi_location_manager.h ---------------------------------------------

// ---- Locale: context/wifi_locale_manager.h -----------------------------------------------

// ---- Motion: context/wifi_motion_services.h ---------------------------------------------

// ---- Audio route: context/wifi_audio_route.h -------------------------------------------

// ---- Managed settings: context/wifi_profile_policy_wrapper.h ----------------------------
// The whitelisting switch of the network policies: wifi_manager_policies.h.

// ---- Calls: context/wifi_call_services.h ---------------------------------------------------

// ---- Downloadable assets: context/wifi_downloadable_blobs_manager.h ------------------------

// ---- Coexistence: context/wifi_coex_manager.h ---------------------------------------------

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
