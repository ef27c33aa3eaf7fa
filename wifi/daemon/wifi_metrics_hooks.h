// What the devices and the manager hand to the metrics. The metrics manager
// sits in metrics, a part above this one: these files reach it through a
// table the metrics part installs when the program starts
// (WiFiMetricsInstallHooks, metrics/wifi_metrics.h). Without the table every
// submission is dropped, as it is without a metrics manager, and the manager
// cannot be made (it needs its metrics manager).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiDeviceManager;
struct CorvexSession;

// 0x90006: the OUI of a tethered client, this many bytes.
inline constexpr size_t kWiFiMetricTetheredOUISize = 3;

// Each entry stands for the metrics part's function of its name
// (WiFiMetricsManager..., or WiFiMetricsOneStats... for recordAssocStats and
// submitCTLMCountersAsync); the defaults do what those do without a metrics
// manager.
struct WiFiMetricsHooks {
    // ---- The manager -------------------------------------------------------------------------
    // A Create: the manager's metrics manager, or null.
    tessel::prim::Object* (*create)(const void* allocator, WiFiManager* manager) =
        [](const void*, WiFiManager*) -> tessel::prim::Object* { return nullptr; };
    bool (*isFirstBoot)(tessel::prim::Object* metrics) = [](tessel::prim::Object*) { return false; };
    void (*processAutoJoinEvent)(const void* unused, WiFiDeviceManager* deviceManager,
                                 const tessel::prim::String* interfaceName, const tessel::prim::Dictionary* event) =
        [](const void*, WiFiDeviceManager*, const tessel::prim::String*, const tessel::prim::Dictionary*) {};
    void (*submitAutoJoinSessionRecordsMetric)() = [] {};
    // Nonzero when submitted.
    int (*submitWiFiOtaSystemInfo)(WiFiManager* manager, WiFiNetwork* network, int32_t combined,
                                   const tessel::prim::Data* beaconData) =
        [](WiFiManager*, WiFiNetwork*, int32_t, const tessel::prim::Data*) { return 0; };
    void (*submitWiFiKnownNetworksEvent)(WiFiManager* manager, int32_t eventType, WiFiNetwork* network) =
        [](WiFiManager*, int32_t, WiFiNetwork*) {};
    void (*processBTEvent)(int32_t type, bool connected) = [](int32_t, bool) {};
    void (*submitSkeindAvailability)() = [] {};
    void (*metricQueryCallback)(uint32_t metricId) = [](uint32_t) {};

    // ---- The devices -------------------------------------------------------------------------
    void (*registerDevice)(WiFiDevice* device) = [](WiFiDevice*) {};
    void (*submitIPv4DHCPLatency)(WiFiDevice* device, int32_t measured, uint32_t leaseMinutes) =
        [](WiFiDevice*, int32_t, uint32_t) {};
    void (*submitAssociationFailure)(WiFiDevice* device, int32_t error, WiFiNetwork* network) =
        [](WiFiDevice*, int32_t, WiFiNetwork*) {};
    // Kind 2: association complete.
    void (*recordAssocStats)(WiFiDevice* device, int32_t kind) = [](WiFiDevice*, int32_t) {};
    // 0 when the report was taken (or there is nothing to take it).
    int32_t (*checkQueryableWatchdogInfo)(int32_t type, tessel::prim::Dictionary* report, CorvexSession* session) =
        [](int32_t, tessel::prim::Dictionary*, CorvexSession*) { return int32_t{0}; };
    void (*submitWatchdogEvent)(WiFiDevice* device, const tessel::prim::Dictionary* report) =
        [](WiFiDevice*, const tessel::prim::Dictionary*) {};
    void (*collectInterfaceStatsAsync)(int32_t type, bool event, WiFiDevice* device) = [](int32_t, bool, WiFiDevice*) {};
    void (*submitWiFiLinkChangeData)(WiFiDevice* device, bool linkUp, bool involuntary, int32_t reason,
                                     uint32_t subreason, WiFiNetwork* network) =
        [](WiFiDevice*, bool, bool, int32_t, uint32_t, WiFiNetwork*) {};
    void (*submitPowerStatsUpdateEvent)(WiFiDevice* device, const tessel::prim::Value* powerStats) =
        [](WiFiDevice*, const tessel::prim::Value*) {};
    void (*submitPowerState)(WiFiDevice* device, uint32_t state) = [](WiFiDevice*, uint32_t) {};
    // These take the block over (freed with std::free), as the metrics part's do.
    void (*submitRoamStatus)(uint8_t* record) = [](uint8_t* record) { std::free(record); };
    void (*submitTetheredDeviceOUI)(uint8_t* oui) = [](uint8_t* oui) { std::free(oui); };
    void (*submitTxInhibitEvent)(int32_t state) = [](int32_t) {};
    void (*submitCTLMCountersAsync)(int32_t thermalIndex, int32_t powerBudget) = [](int32_t, int32_t) {};
    void (*collectPairlaneUsageAsync)(WiFiDevice* device) = [](WiFiDevice*) {};
    void (*collectRealTimeModeStats)(WiFiDevice* device) = [](WiFiDevice*) {};
};

// Installs `hooks` (kept, not copied); null goes back to the defaults.
void WiFiMetricsSetHooks(const WiFiMetricsHooks* hooks);
// The installed table, or the defaults.
const WiFiMetricsHooks& WiFiMetrics();
