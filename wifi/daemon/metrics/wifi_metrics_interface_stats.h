// Interface statistics (0x90008): how much the Wi-Fi interface carried and
// for how long, split by the Bluetooth profiles connected at the time and
// beside the cellular data interface; the radio's power state (0x90001),
// the driver's power statistics (0x90010) and the thermal counters relayed
// to the chip statistics. All state lives in the interface's record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

struct WiFiDevice;

// Event types of an interface statistics collection; event 1 is "on",
// anything else "off".
inline constexpr uint32_t kWiFiInterfaceStatsA2dp = 0;
inline constexpr uint32_t kWiFiInterfaceStatsSco = 1;
inline constexpr uint32_t kWiFiInterfaceStatsHid = 2;
inline constexpr uint32_t kWiFiInterfaceStatsAssociation = 3;
inline constexpr uint32_t kWiFiInterfaceStatsCollection = 4;

// Rounded kilobytes: (bytes >> 10) + ((bytes >> 9) & 1).
uint32_t WiFiMetricsKilobytes(uint32_t bytes);
// max(counter, snapshot) - snapshot: a counter that went backwards adds 0.
uint32_t WiFiMetricsCounterDelta(uint32_t counter, uint32_t snapshot);
// Whole minutes from `start` to `now`; 0 when now is not later.
uint32_t WiFiMetricsMinutesSince(double start, double now);

// The metrics' clock (absolute time); tests set one, null restores it.
double WiFiMetricsNow();
void WiFiMetricsSetClockForTesting(std::function<double()> clock);

// One link-layer interface's 32-bit byte counters.
struct WiFiMetricsInterfaceCounters {
    std::string name;
    uint32_t rxBytes = 0;
    uint32_t txBytes = 0;
};
// Reads the system's link-layer interface statistics; false when the list
// cannot be read. Tests set their own reader; null restores getifaddrs.
using WiFiMetricsInterfaceCountersReader = std::function<bool(std::vector<WiFiMetricsInterfaceCounters>*)>;
void WiFiMetricsSetInterfaceCountersReaderForTesting(WiFiMetricsInterfaceCountersReader reader);

// Collects at once (`cellularInterface` may be null or empty: no cellular
// counters are read).
void WiFiMetricsManagerCollectInterfaceStats(uint32_t type, int32_t event, WiFiDevice* device,
                                             const char* cellularInterface);
// Through the cellular data interface name lookup when the device has
// cellular data, at once otherwise.
void WiFiMetricsManagerCollectInterfaceStatsAsync(int32_t type, bool event, WiFiDevice* device);
// A Bluetooth profile connected or disconnected: a collection of every
// registered interface.
void WiFiMetricsManagerProcessBTEvent(int32_t type, bool connected);

void WiFiMetricsManagerSubmitPowerState(WiFiDevice* device, uint32_t state);
void WiFiMetricsManagerSubmitPowerStatsUpdateEvent(WiFiDevice* device, const tessel::prim::Value* powerStats);
// Posts WiFiMetricsOneStatsSubmitCTLMCounters to the metrics queue.
void WiFiMetricsOneStatsSubmitCTLMCountersAsync(int32_t thermalIndex, int32_t powerBudget);
