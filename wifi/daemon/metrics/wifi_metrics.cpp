/*
 * Connects the metrics functions to the rest of the daemon through a table of function pointers,
 * and keeps a small per-device note of association-statistics requests. The table is built once
 * during static initialisation and its address is installed right after, so callers reach the
 * metrics without linking to them directly. The notes live in the device's metrics record, so a
 * device without one is skipped.
 */
#include "wifi/daemon/metrics/wifi_metrics.h"

#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/wifi_device.h"

namespace {

// What the association-statistics requests note for a registered device.
WiFiMetricsDeviceRecord* recordOf(const WiFiDevice* device) {
    // Points into the live metrics record, not at a copy, so writes through it change what later
    // readers see.
    auto* record = __WiFiMetricsManagerFindDeviceMetricsForDevice(device);
    return record ? &record->collected : nullptr;
}

} // namespace

void __WiFiMetricsManagerNoteAssocStats(WiFiDevice* device, int32_t kind) {
    auto* record = recordOf(device);
    if (!record) return;
    // Kind and RSSI hold just the latest request, while the snapshot count grows. Two requests of
    // kinds 1 and 2 leave kind 2 and add 2 to the count.
    record->assocStatsKind = kind;
    ++record->assocStatsSnapshots;
    record->assocStatsRssi = device->lastRssi;
}

bool WiFiMetricsCopyDeviceRecordForTesting(const WiFiDevice* device, WiFiMetricsDeviceRecord* record) {
    auto* found = recordOf(device);
    // Without a record the caller's struct is left untouched. A null destination is allowed and
    // turns the call into a plain test for registration.
    if (!found) return false;
    if (record) *record = *found;
    return true;
}

namespace {

WiFiMetricsHooks makeHooks() {
    WiFiMetricsHooks h;
    // A lambda is needed here because the table returns the generic Object while the create
    // function has its own return type.
    h.create = [](const void* allocator, WiFiManager* manager) -> tessel::prim::Object* {
        return WiFiMetricsManagerCreate(allocator, manager);
    };
    h.isFirstBoot = [](tessel::prim::Object* metrics) {
        // The downcast is unchecked, so the object passed in must be a WiFiMetricsManager, such as
        // the one the create hook returns.
        return WiFiMetricsManagerIsFirstBoot(static_cast<WiFiMetricsManager*>(metrics));
    };
    h.processAutoJoinEvent = &WiFiMetricsManagerProcessAutoJoinEvent;
    h.submitAutoJoinSessionRecordsMetric = &WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric;
    h.submitWiFiOtaSystemInfo = &WiFiMetricsManagerSubmitWiFiOtaSystemInfo;
    h.submitWiFiKnownNetworksEvent = &WiFiMetricsManagerSubmitWiFiKnownNetworksEvent;
    h.processBTEvent = &WiFiMetricsManagerProcessBTEvent;
    h.submitSkeindAvailability = &WiFiMetricsManagerSubmitSkeindAvailability;
    h.metricQueryCallback = &WiFiMetricsManagerMetricQueryCallback;
    h.registerDevice = &WiFiMetricsManagerRegisterDevice;
    h.submitIPv4DHCPLatency = &WiFiMetricsManagerSubmitIPv4DHCPLatency;
    h.submitAssociationFailure = &WiFiMetricsManagerSubmitAssociationFailure;
    h.recordAssocStats = &WiFiMetricsOneStatsRecordAssocStats;
    h.checkQueryableWatchdogInfo = &WiFiMetricsManagerCheckQueryableWatchdogInfo;
    h.submitWatchdogEvent = &WiFiMetricsManagerSubmitWatchdogEvent;
    h.collectInterfaceStatsAsync = &WiFiMetricsManagerCollectInterfaceStatsAsync;
    h.submitWiFiLinkChangeData = &WiFiMetricsManagerSubmitWiFiLinkChangeData;
    h.submitPowerStatsUpdateEvent = &WiFiMetricsManagerSubmitPowerStatsUpdateEvent;
    h.submitPowerState = &WiFiMetricsManagerSubmitPowerState;
    h.submitRoamStatus = &WiFiMetricsManagerSubmitRoamStatus;
    h.submitTetheredDeviceOUI = &WiFiMetricsManagerSubmitTetheredDeviceOUI;
    h.submitTxInhibitEvent = &WiFiMetricsManagerSubmitTxInhibitEvent;
    h.submitCTLMCountersAsync = &WiFiMetricsOneStatsSubmitCTLMCountersAsync;
    h.collectPairlaneUsageAsync = &WiFiMetricsManagerCollectPairlaneUsageAsync;
    h.collectRealTimeModeStats = &WiFiMetricsManagerCollectRealTimeModeStats;
    return h;
}

// Must stay above kMetricsHooksInstalled: dynamic initialisers in one source file run in order of
// definition, so the table is filled before its address is installed.
const WiFiMetricsHooks kHooks = makeHooks();

} // namespace

// The table has static storage, so the address stays good while the program runs, and a repeated
// call passes the same one.
void WiFiMetricsInstallHooks() { WiFiMetricsSetHooks(&kHooks); }

namespace {

// The devices and the manager, in the part below, reach the metrics through
// the table from the program's start.
[[maybe_unused]] const bool kMetricsHooksInstalled = (WiFiMetricsInstallHooks(), true);

} // namespace
