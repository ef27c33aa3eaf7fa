// Auto-join session and network-transition records, per interface. A
// session runs from the auto-join machine's begin status to its result and
// waits in the interface's ring of 10; a transition runs from its trigger to
// state 0 or 1 and waits in the ring of 5. Full rings, and the results that
// matter at once, are submitted (0x9004D, 0x9004F); cumulative counters go
// out on request (0x9004E, 0x90050). Everything runs on the manager thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiDeviceManager;
struct WiFiNetwork;

// Per-device-manager metrics record, a field of the device manager.
struct WiFiDeviceManagerMetricsContext {
    double firstUnlockTime = 0; // absolute time; 0 until set
    uint16_t lastScanError = 0;
    uint32_t transitionTriggers = 0; // bit per network-transition trigger seen
    int32_t lastTransitionError = 0;
    uint32_t transitionErrors = 0;   // bit per network-transition error code seen
    int32_t transitionState = -1;    // last closing state: 0 joined, 1 failed; -1 open
    tessel::prim::Ref<tessel::prim::Array> transitionChannels; // of the last transition scan

    // The auto-join session's counters: per session (moved into the
    // totals when the session ends) and cumulative (cleared when their
    // metric is submitted). The session's scanned and known networks are
    // the device manager's WiFiMetricsSessionSSIDs.
    uint32_t scanType = 13; // 13: none
    uint32_t retryIndex = 0, retryIndexTotal = 0;
    uint32_t resetReasonTotals[3] = {}, resetReasonCounts[3] = {};
    uint32_t scanErrorTotals[15] = {}, scanErrorCounts[15] = {};
    uint32_t rssiBitmap = 0, ccaBitmap = 0;
    uint16_t resetTypeCounts[13] = {}, resetTypeTotals[13] = {}; // count 6: broadcast periodic all-band scans
    uint16_t blacklistExclusionCounts[8] = {}, blacklistExclusionTotals[8] = {};
    uint16_t userChoseBlacklistedCount = 0;
    double wakeTime = 0;
    uint16_t assocTo5GHzAfterBroadcastAllBandScan = 0;
    uint16_t lastScanType = 0;
    uint16_t scansWithLocation = 0, scansWithoutLocation = 0;
    uint16_t scans5GHz = 0, scans5GHzTotal = 0, scans24GHz = 0, scans24GHzTotal = 0;
    uint32_t sessionRssiBitmap = 0, sessionCcaBitmap = 0;
    double enteredKnownNetworkGeotagTime = 0;
};

// The auto-join session's scanned SSIDs and the known ones among them, a
// field of the device manager.
struct WiFiMetricsSessionSSIDs {
    tessel::prim::Ref<tessel::prim::Array> scannedSSIDsThisSession = tessel::prim::Array::make();
    tessel::prim::Ref<tessel::prim::Array> knownSSIDsScannedThisSession = tessel::prim::Array::make();
};

// What these metrics ask of the device manager, a part above this one; it
// installs the table before its first instance is made. Without one a
// device manager has no record and no current network.
struct WiFiMetricsDeviceManagerOps {
    WiFiDeviceManagerMetricsContext* (*metricsContext)(WiFiDeviceManager* deviceManager);
    WiFiMetricsSessionSSIDs* (*sessionSSIDs)(WiFiDeviceManager* deviceManager);
    // Calls `each` with the index and the metrics record of every device
    // manager of `manager`, in its order, each held meanwhile.
    void (*forEachMetricsContext)(WiFiManager* manager,
                                  const std::function<void(size_t index, WiFiDeviceManagerMetricsContext* ctx)>& each);
    // A copy of the interface's current network; null when not associated.
    WiFiNetwork* (*copyCurrentNetwork)(const WiFiDeviceManager* deviceManager,
                                       const tessel::prim::String* interfaceName);
};
void WiFiMetricsManagerSetDeviceManagerOps(const WiFiMetricsDeviceManagerOps* ops);

// `unused` is not read. The event's "autoJoinStatus" begins or ends the
// interface's session.
void WiFiMetricsManagerProcessAutoJoinEvent(const void* unused, WiFiDeviceManager* deviceManager,
                                            const tessel::prim::String* interfaceName,
                                            const tessel::prim::Dictionary* event);
void WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric();
void WiFiMetricsManagerSubmitAutoJoinCumulativeMetric(WiFiManager* manager);
// A name adds it to the interface's colocated set; null empties the set.
void WiFiMetricsManagerRecordColocatedSSIDData(WiFiDeviceManager* deviceManager,
                                               const tessel::prim::String* interfaceName,
                                               const tessel::prim::String* networkName);
void WiFiMetricsManagerRecordNetworkTransitionTrigger(WiFiDeviceManager* deviceManager,
                                                      const tessel::prim::String* interfaceName, int32_t trigger);
// Sets the error's bit and ends the transition (state 1).
void WiFiMetricsManagerRecordNetworkTransitionError(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::String* interfaceName, int32_t error);
// 0 joined and 1 failed end the transition; 2 and above only set their bit.
void WiFiMetricsManagerRecordNetworkTransitionState(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::String* interfaceName, int32_t state);
// Counts each "CHANNEL" of 1 to 165 of the transition scan.
void WiFiMetricsManagerRecordNetworkTransitionChannels(WiFiDeviceManager* deviceManager,
                                                       const tessel::prim::String* interfaceName,
                                                       const tessel::prim::Array* channels);
void WiFiMetricsManagerSubmitNetworkTransitionSessionRecordsMetric();
void WiFiMetricsManagerSubmitNetworkTransitionCumulativeMetric(WiFiManager* manager);
