#include "wifi/daemon/wifi_metrics.h"

#include <bit>

#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_bytes.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"

#include "wifi/daemon/devicemanager/wifi_device_manager.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/devicetraits/devicetraits.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_utilities.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;

namespace {

// The process's metrics manager (metrics/wifi_metrics_manager.h), read
// where it is used.
struct SharedMetrics {
    operator WiFiMetricsManager*() const { return WiFiMetricsManagerGetShared(); }
    WiFiMetricsManager* operator->() const { return WiFiMetricsManagerGetShared(); }
};
constexpr SharedMetrics gMetrics;

// What no metrics service takes yet is said once per process, by the
// function that was asked.
void notTakenYet(std::atomic<bool>& said, const char* function, const char* what) {
    if (!said.exchange(true)) WiFiLoggingPrint(kWiFiLogNotice, "%s: %s\n", function, what);
}

void submitted(const char* what, uint32_t id = 0, std::string payload = {}) {
    __WiFiMetricsManagerNoteSubmission(what, id, std::move(payload));
}

// Little-endian fields of a metric payload.
using Payload = WiFiMetricsNoteBytes;

// Asynchronous metrics work runs on the manager thread's run loop, one block
// at a time, after the caller's event is done.
void runAsync(std::function<void()> block) { tessel::runloop::RunLoop::current().perform(std::move(block)); }

double nowSeconds() { return prim::Date::now()->secondsSinceReferenceDate(); }

} // namespace

namespace {

// What the collections here keep for a registered device.
WiFiMetricsDeviceRecord* recordOf(const WiFiDevice* device) {
    auto* record = __WiFiMetricsManagerFindDeviceMetricsForDevice(device);
    return record ? &record->collected : nullptr;
}

} // namespace

void WiFiMetricsManagerProcessBTEvent(int32_t type, bool connected) {
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: type %d connected %d\n", __func__, type, connected ? 1 : 0);
}

// ---- Device metrics -------------------------------------------------------------------

void WiFiMetricsManagerCollectInterfaceStatsAsync(int32_t kind, bool flag, WiFiDevice* device) {
    if (!gMetrics || !device) return;
    if (!tessel::devicetraits::boolTrait("cellular-data", false)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: device is not cellular data capable\n", __func__);
        return;
    }
    // A registered device is kept by its record, so the pointer is only
    // followed once the record is found.
    runAsync([device, kind, flag] {
        auto* record = recordOf(device);
        if (!record) return;
        ++record->interfaceStatsCollections;
        record->lastStatsKind = kind;
        record->lastStatsFlag = flag;
    });
}

void WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiDevice* device) {
    if (!gMetrics || !device) return;
    runAsync([device] {
        auto* record = recordOf(device);
        auto* vif = record ? WiFiDeviceGetPairlaneInterface(device) : nullptr;
        if (!record || !vif) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricRef", "WiFiMetricsManagerCollectPairlaneUsageAsync");
            return;
        }
        prim::Value* value = nullptr;
        const int32_t rc = WiFiVirtualInterfaceCopyValue(vif, CORVEX80211_IOC_PAIRLANE_STATISTICS, &value);
        auto stats = prim::Ref<prim::Value>::adopt(value);
        auto* dict = dynamic_cast<prim::Dictionary*>(stats.get());
        if (rc != 0 || !dict) return;
        auto count = [&](const char* key) {
            auto n = dict->get<prim::Number>(key);
            // The driver's counters are unsigned 32-bit.
            return n ? static_cast<int64_t>(static_cast<uint32_t>(n->int64Value())) : int64_t{0};
        };
        record->pairlaneRxBytes += count("PAIRLANE_STATS_RXBYTES");
        record->pairlaneTxBytes += count("PAIRLANE_STATS_TXBYTES");
        ++record->pairlaneCollections;
    });
}

void WiFiMetricsCollectDevicePairlaneUsage(WiFiDevice* device) {
    if (device)
        if (auto* vif = WiFiDeviceGetPairlaneInterface(device))
            WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiVirtualInterfaceGetDevice(vif));
    if (!gMetrics) return;
    runAsync([] {
        if (gMetrics) ++gMetrics->usageTasks;
    });
}

void WiFiMetricsManagerSubmitPowerState(WiFiDevice* device, uint32_t power) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid device ref!\n", __func__);
        return;
    }
    if (!gMetrics) return;
    submitted(__func__, 0, std::string(1, static_cast<char>(power == 1 ? 1 : 0)));
}

void WiFiMetricsManagerSubmitPowerStatsUpdateEvent(WiFiDevice* device, const prim::Value* powerStats) {
    if (!gMetrics || !device || !powerStats) return;
    std::string payload;
    if (auto* data = dynamic_cast<const prim::Data*>(powerStats))
        payload.assign(reinterpret_cast<const char*>(data->bytes().data()), data->size());
    else
        payload = powerStats->description();
    submitted(__func__, 0, std::move(payload));
}

void __WiFiMetricsManagerNoteAssocStats(WiFiDevice* device, int32_t kind) {
    auto* record = recordOf(device);
    if (!record) return;
    record->assocStatsKind = kind;
    ++record->assocStatsSnapshots;
    record->assocStatsRssi = device->lastRssi;
}

void WiFiMetricsOneStatsSubmitCTLMCountersAsync(int32_t thermalIndex, int32_t powerBudget) {
    if (!gMetrics) return;
    runAsync([thermalIndex, powerBudget] {
        if (!gMetrics) return;
        Payload p;
        p.i32(thermalIndex).i32(powerBudget);
        submitted("WiFiMetricsOneStatsSubmitCTLMCountersAsync", 0, std::move(p.bytes));
    });
}

bool WiFiMetricsCopyDeviceRecordForTesting(const WiFiDevice* device, WiFiMetricsDeviceRecord* record) {
    auto* found = recordOf(device);
    if (!found) return false;
    if (record) *record = *found;
    return true;
}

int64_t WiFiMetricsUsageTaskCountForTesting() { return gMetrics ? gMetrics->usageTasks : 0; }

