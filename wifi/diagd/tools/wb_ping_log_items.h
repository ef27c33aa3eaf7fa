// The ping operations of the ping items and the parser of the ping tool's
// output, for the tests and the fuzz target.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

// Fills `result`'s packetLoss, min, avg, max and stddev from the ping
// tool's summary and round-trip lines (the last of each kind wins; a line
// too short for what is read of it is passed over). Nothing for output
// that is not UTF-8, or no result.
void WBParsePingStatistics(std::string_view output, WBPingResult* result);
// The same, and the whole text as the result's output.
void WBParsePingOutput(std::string_view output, const WBPingResultRef& result);

// Round-trip statistics of the answered echoes of `count` sent: min and
// max, the mean, the population standard deviation (all 0 without a
// sample) and the loss in percent.
struct WBPingStatistics {
    double min = 0, avg = 0, max = 0, stddev = 0, packetLoss = 0;
};
WBPingStatistics WBPingStatisticsOfSamples(const std::vector<double>& samplesMs, int64_t count);

// The ping-result event (34) of a result: its timestamp is the result's end.
WBEventRef WBPingResultEvent(const WBPingResultRef& result);

// The three ways to ping; each blocks until its ping is over, hands the
// result's event to the context and gives the result, or none.
// Tool way: "/sbin/ping" through the runner; times in seconds.
WBPingResultRef WBPingWithAddress(WBLogCollectionContext& context, const std::optional<std::string>& address,
                                  int64_t count, double timeout, double wait, double interval,
                                  std::optional<int64_t> trafficClass, const std::string& interfaceName,
                                  int64_t dataLength);
// The URL loader's diagnostic ping, one echo at a time.
WBPingResultRef WBPingUsingUrlLoader(WBLogCollectionContext& context, const std::optional<std::string>& address,
                                     int64_t count, int64_t timeout, std::optional<int64_t> trafficClass,
                                     std::optional<int64_t> networkServiceType);
// The messaging utilities' ping test.
WBPingResultRef WBPingUsingChatBasics(WBLogCollectionContext& context, const std::optional<std::string>& address,
                                      int64_t timeout);

} // namespace tessel::brisance
