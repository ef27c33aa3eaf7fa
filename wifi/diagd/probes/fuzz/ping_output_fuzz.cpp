// The ping tool's output as the ping probes and the log collection parse
// it: any bytes fill at most the loss and the four round-trip figures, the
// loss only from a line with the word "loss" and the figures only from
// one with "round-trip".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/testing/fuzz_check.h"
#include "wifi/diagd/probes/wb_probes.h"

using tessel::testing::fuzzCheck;
using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view output(reinterpret_cast<const char*>(data), size);
    auto result = WBPingResult::make();
    WBConnectivityProbes::parsePingOutputResult(output, result.get());
    if (result->packetLoss()) fuzzCheck(output.find("loss") != std::string_view::npos);
    const bool figures = result->min().has_value();
    fuzzCheck(figures == result->avg().has_value() && figures == result->max().has_value() &&
              figures == result->stddev().has_value());
    if (figures) fuzzCheck(output.find("round-trip") != std::string_view::npos);
    fuzzCheck(!result->address() && !result->count());
    return 0;
}
