// The air of one channel as a monitor-mode capture hears it: each access
// point's beacon and its answer to a wildcard probe, as 802.11 frames behind
// a radiotap header (no frame check sequence). The driver hands them to a
// capture over its control socket as one line of text ("air IFNAME"):
//
//     channel 6 beacon 100 <hex> probe <hex> ...
//
// a beacon with its interval in time units (1024 µs), a probe response
// without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::wifidriver {

struct AirFrame {
    enum class Kind { Beacon, ProbeResponse };
    Kind kind = Kind::Beacon;
    uint16_t beaconInterval = 100; // time units; beacons only
    std::vector<uint8_t> bytes;    // radiotap header, then the 802.11 frame
};

struct Air {
    uint32_t channel = 0;
    std::vector<AirFrame> frames;
};

// The radiotap header the driver writes: flags, rate, channel, antenna
// signal and noise.
inline constexpr size_t kRadiotapLength = 16;
// The management header after it (frame control to sequence control).
inline constexpr size_t kManagementHeaderLength = 24;
// Longest frame a line may carry (a management frame's body is at most
// 2312 bytes).
inline constexpr size_t kMaxAirFrame = kRadiotapLength + kManagementHeaderLength + 2312;
// Most frames a line may carry.
inline constexpr size_t kMaxAirFrames = 512;

std::string airText(const Air& air);
// None for a line that is not of the form above, a frame shorter than its
// headers or longer than kMaxAirFrame, or more than kMaxAirFrames frames.
std::optional<Air> parseAirText(std::string_view text);

// The frame's BSSID (the management header's third address).
std::string airFrameBSSID(const AirFrame& frame);
// Sets the time stamp field (µs) and the sequence number of a beacon or
// probe response in place.
void stampAirFrame(AirFrame& frame, uint64_t timestampMicros, uint16_t sequence);

} // namespace tessel::wifidriver
