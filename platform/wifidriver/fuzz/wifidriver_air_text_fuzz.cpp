// The air line a monitor-mode capture reads from the driver: parsed, then
// each frame's BSSID read and its time stamp and sequence set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/wifidriver/air_frames.h"

using namespace tessel::wifidriver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto air = parseAirText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!air) return 0;
    for (auto& frame : air->frames) {
        (void)airFrameBSSID(frame);
        stampAirFrame(frame, 123456789, 4095);
    }
    (void)airText(*air);
    return 0;
}
