// The throughput tool's output readers against arbitrary text. The first
// byte picks how it is read: bit 0 as a whole run's output (the result)
// rather than one chunk of running output (progress), bit 1 as a UDP run,
// bit 2 as a run of several streams; the rest is the tool's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wifi/diagd/tools/wb_perf_parsers.h"

using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto configuration = WBPerfConfiguration::make();
    configuration->setUsingUDP(mode & 0x2);
    if (mode & 0x4) configuration->setNumberOfClientStreams(2);
    if (mode & 0x1) {
        auto result = WBPerfResultParseCompletedOutputConfiguration(text, configuration.get());
        if (result) {
            // A result always has its measure.
            if (!result->bitrate() || !result->duration()) __builtin_trap();
        }
    } else {
        auto update = WBPerfUpdateParseUpdateOutputConfiguration(text, configuration.get());
        if (update && (!update->bitrate() || !update->bytesTransferred())) __builtin_trap();
    }
    return 0;
}
