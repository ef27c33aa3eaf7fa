// The test tone of the hands-free audio tests: 1 kHz at 8 kHz, 16-bit
// little-endian samples, as both the stand-in audio plug-in and the
// simulated hands-free unit send it; and the check that received audio is
// that tone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelp::sco_test {

inline constexpr int16_t kToneSamples[8] = {0, 5657, 8000, 5657, 0, -5657, -8000, -5657};

// `count` samples of the tone from sample `phase` on.
inline std::vector<uint8_t> toneBytes(size_t count, size_t phase = 0) {
    std::vector<uint8_t> bytes;
    bytes.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t s = uint16_t(kToneSamples[(phase + i) % 8]);
        bytes.push_back(uint8_t(s & 0xFF));
        bytes.push_back(uint8_t(s >> 8));
    }
    return bytes;
}

// How many samples of `bytes` (read as 16-bit samples) follow the tone:
// a sample counts when it and the one before it are consecutive samples of
// the tone, so a gap or a shift costs one sample, silence counts nothing.
inline size_t toneSamplesIn(const uint8_t* bytes, size_t length) {
    size_t matched = 0;
    int previous = -1;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const int16_t s = int16_t(uint16_t(bytes[i]) | uint16_t(bytes[i + 1]) << 8);
        int at = -1;
        // 0 appears twice in the table: the one after the previous sample.
        for (int k = 0; k < 8; ++k)
            if (kToneSamples[k] == s && (previous < 0 || k == (previous + 1) % 8)) {
                at = k;
                break;
            }
        if (at >= 0 && previous >= 0) ++matched;
        previous = at;
    }
    return matched;
}

} // namespace kelp::sco_test
