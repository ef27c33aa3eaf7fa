// Peer-link ("Pairlane") usage (0x90013): the driver's statistics of the
// peer-to-peer interface copied into the interface's record and submitted
// from the second successful collection on, with the application bytes and
// minutes since the previous submission.
#pragma once

#include <functional>

#include "platform/primlib/values.h"

struct WiFiDevice;

// Reads the statistics of the device's peer-link interface into its record.
void WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiDevice* device);
// The first call only records the time and the readings.
void WiFiMetricsManagerProcessPairlaneUsageData(WiFiDevice* device, double appRxBytes, double appTxBytes);
// `device` may be null: then only the TDM statistics are posted.
void WiFiMetricsManagerCollectRealTimeModeStats(WiFiDevice* device);

// Where the device's peer-link interface name (a Get) and its statistics
// (a Copy) come from; tests set their own, unset members use the device.
struct WiFiMetricsPairlaneSource {
    std::function<const tessel::prim::String*(WiFiDevice*)> interfaceName;
    std::function<tessel::prim::Dictionary*(WiFiDevice*, const tessel::prim::String*)> copyStats;
};
void WiFiMetricsSetPairlaneSourceForTesting(WiFiMetricsPairlaneSource source);
