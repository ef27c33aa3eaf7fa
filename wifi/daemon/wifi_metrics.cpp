#include "wifi/daemon/wifi_metrics.h"

#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/wifi_device.h"

namespace {

// What the association-statistics requests note for a registered device.
WiFiMetricsDeviceRecord* recordOf(const WiFiDevice* device) {
    auto* record = __WiFiMetricsManagerFindDeviceMetricsForDevice(device);
    return record ? &record->collected : nullptr;
}

} // namespace

void __WiFiMetricsManagerNoteAssocStats(WiFiDevice* device, int32_t kind) {
    auto* record = recordOf(device);
    if (!record) return;
    record->assocStatsKind = kind;
    ++record->assocStatsSnapshots;
    record->assocStatsRssi = device->lastRssi;
}

bool WiFiMetricsCopyDeviceRecordForTesting(const WiFiDevice* device, WiFiMetricsDeviceRecord* record) {
    auto* found = recordOf(device);
    if (!found) return false;
    if (record) *record = *found;
    return true;
}
