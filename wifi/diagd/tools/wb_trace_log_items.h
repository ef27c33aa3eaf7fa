// The pieces of the driver-trace, Wi-Fi log and Wi-Fi statistics items that
// their tests reach: the directories searched, the trace content filter,
// the two dump requests, and the hooks through which a test sees (or
// replaces) the requests and the waits that follow them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

// Driver trace directories, in search order (system paths).
const std::vector<std::string>& WBPossibleDriverTracePaths();
// Directories of the Wi-Fi daemon's dumped debug logs, in search order.
const std::vector<std::string>& WBPossibleTempWiFiLogPaths();

// Deletes every entry of the folder (system path), at any depth, whose name
// ends in ".bin" or ".pcapng.gz"; failures are ignored.
void WBFilterDriverTraceContent(const std::string& folder);

// `text` as a regular expression that matches it literally.
std::string WBEscapedRegexLiteral(const std::string& text);

// Asks DriverTraceTap for a capture of the "WiFi" component with `reason`,
// without waiting for it, then sleeps `delayMilliseconds` (0 to 4,294,967).
void WBDumpDriverTraceLogsWithReasonDelay(const std::string& reason, int64_t delayMilliseconds);
// Asks the Wi-Fi daemon to dump its debug logs and gives it half a second.
void WBDumpWiFiLogs();

// What the requests above do. Defaults: the DriverTraceTap library bound
// at first use; skeind's client routine; a real sleep. Tests replace them.
struct WBTraceLogHooks {
    std::function<void(const std::string& reason)> requestDriverTrace;
    std::function<void()> requestWiFiLogDump;
    std::function<void(uint32_t microseconds)> sleep;
};
WBTraceLogHooks& WBTraceLogHooksForTesting();
void WBResetTraceLogHooks();

} // namespace tessel::brisance

namespace tessel::brisance {

// The channels the Wi-Fi statistics items subscribe to (query option 2):
// those published by the first "IO80211Controller" service and its
// parents, by the end of the first-child chain below the first "cpcie"
// service and its parents, and the system channels of category 2 whose
// group holds "Energy Model" or "CPU Stats" or whose subgroup holds
// "Voltage Domain Performance States" (case ignored). None when no
// collection can be made or the registry cannot be reached.
prim::Ref<prim::Dictionary> WBWiFiStatsDesiredChannels();

// The key of the Wi-Fi statistics capture in the log manager's collector
// state.
inline constexpr const char* kWBWiFiStatsStateKey = "WiFiStats";

} // namespace tessel::brisance
