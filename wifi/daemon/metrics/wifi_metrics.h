// The metrics part: the metrics manager, its records, collections and event
// relays submit through the metrics service; every submission is also noted
// under its function's name for tests. The devices and the manager, in the
// part below, reach them through the table of wifi_metrics_hooks.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/metrics/wifi_metrics_autojoin.h"
#include "wifi/daemon/metrics/wifi_metrics_interface_stats.h"
#include "wifi/daemon/metrics/wifi_metrics_link.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_networks.h"
#include "wifi/daemon/metrics/wifi_metrics_pairlane.h"
#include "wifi/daemon/metrics/wifi_metrics_relays.h"
#include "wifi/daemon/metrics/wifi_metrics_watchdog.h"
#include "wifi/daemon/wifi_metrics_hooks.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiDeviceManager;
struct LQAMetricsBlock;


// ---- Device metrics ----------------------------------------------------------------------
// Every submission below needs the process's metrics manager; without one it
// is dropped. Asynchronous work runs later on the calling thread's run loop
// (the manager thread), so nothing here is locked against the device.
struct WiFiLqmHistoryRecord;

inline constexpr uint32_t kWiFiMetricHostApStation = 0x90006;
inline constexpr uint32_t kWiFiMetricIPv4DHCPLatency = 0x90007;
inline constexpr uint32_t kWiFiMetricRoamStatus = 0x90046;
inline constexpr uint32_t kWiFiMetricDriverFlag = 0x9004C;
inline constexpr uint32_t kWiFiMetricLinkQualityStats = 589842;
inline constexpr uint32_t kWiFiMetricQueryableBase = 0x90000;
inline constexpr size_t kWiFiMetricRoamStatusSize = 64;
inline constexpr size_t kWiFiMetricHostApStationSize = 3;

// Kind 2: association complete (metrics/wifi_onestats.cpp).
void WiFiMetricsOneStatsRecordAssocStats(WiFiDevice* device, int32_t kind);
// The per-device record's note of an association statistics request.
void __WiFiMetricsManagerNoteAssocStats(WiFiDevice* device, int32_t kind);
// One switching of the user's auto-join setting: an off-event, or an
// on-event paired with the stored off-event before it.
struct WiFiUserAutoJoinEventRecord {
    tessel::prim::Ref<tessel::prim::String> networkIdentifier; // SSID, or a UUID when not associated
    int32_t authFlags = 0;   // -1 when not associated
    int32_t enabled = 0;
    int64_t trigger = 0;
    double secondsDisabled = 0;
    uint64_t distanceMetres = 0;
    int32_t locationState = 0;
};

// The per-device record of a registered device.
bool WiFiMetricsCopyDeviceRecordForTesting(const WiFiDevice* device, WiFiMetricsDeviceRecord* record);

// Installs the table of wifi_metrics_hooks.h. A registration in
// wifi_metrics.cpp does it when the program starts; skeind calls it again
// first thing, so that a statically linked skeind keeps the table.
void WiFiMetricsInstallHooks();

// ---- Soft errors -----------------------------------------------------------------------
// In wifi/daemon/softerror/wifi_soft_error_manager.h.

// ---- Per-association performance --------------------------------------------------------
// In wifi/daemon/perfassoc/wifi_perf_per_assoc.h.
