// UTF-8 checking that passes plain ASCII eight bytes at a time. A multibyte
// sequence holds no byte below 0x80, so text is valid UTF-8 exactly when
// each run of bytes at or above 0x80 is valid by itself: only those runs go
// to the byte-by-byte check. Internal to the mail engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessel::mail::detail {

// `runIsValid(bytes, size)` checks one run of bytes >= 0x80. A NUL byte
// makes the text invalid unless `nulAllowed`.
template <class RunCheck>
bool MFValidUTF8ByRuns(const uint8_t* d, size_t n, bool nulAllowed, RunCheck&& runIsValid) {
    constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
    size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, d + i, 8);
            if (w & kHigh) break;
            // With no high bit set, this is non-zero exactly when a byte is 0.
            if (!nulAllowed && ((w - kOnes) & ~w & kHigh)) break;
            i += 8;
        }
        if (i >= n) break;
        if (d[i] < 0x80) {
            if (d[i] == 0 && !nulAllowed) return false;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && d[end] >= 0x80) ++end;
        if (!runIsValid(d + i, end - i)) return false;
        i = end;
    }
    return true;
}

} // namespace tessel::mail::detail
