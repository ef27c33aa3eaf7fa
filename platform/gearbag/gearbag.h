// Gearbag stand-in: the maker's utility library, loaded at run time by path
// and its functions resolved by name. Its metrics function submits an event
// (a name and integer values by key) through platform/metrics.
//
//   tessel::gearbag::metricsLog("com.corvex.bluetooth.z9.fastconnect",
//                               {{"TotalConnectionTimeMs", 812}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tessel::gearbag {

// The metrics function's name in the library, and its C signature: the
// event name, `count` keys and values; true when the event was submitted.
inline constexpr const char* kMetricsLogSymbol = "GearbagMetricsLog";
using MetricsLogFn = bool (*)(const char* event, const char* const* keys, const int64_t* values, size_t count);

// The metrics component and identifier the library submits events under.
inline constexpr uint32_t kMetricsComponent = 71;
inline constexpr uint32_t kEventMetricId = (kMetricsComponent << 16) | 1;

// Where the library is loaded from: TESSEL_GEARBAG_PATH when set, else
// <TESSEL_ROOT>/System/Library/PrivateFrameworks/Gearbag.framework/Gearbag
// when it is there, else the copy beside the programs
// (<bin>/Gearbag.framework/Gearbag).
std::filesystem::path libraryPath();

// Loads the library on first use (once per process; a failure is kept and
// logged once) and resolves the metrics function.
MetricsLogFn metricsLogFunction();

// False when the library or its function is missing, or the event was not
// submitted.
bool metricsLog(std::string_view event, const std::map<std::string, int64_t>& values);

// Decodes an event record's payload as the library writes it (a
// google.protobuf.Struct with the "event" name and the values). False when
// the bytes are not one.
bool parseEvent(const std::string& payload, std::string* event, std::map<std::string, int64_t>* values);

} // namespace tessel::gearbag
