// Arbitrary line speeds, kept apart because the kernel's termios2 header
// cannot share a translation unit with the C library's termios.h.
#pragma once

#include <cstdint>

namespace kelp {

// 0 when the descriptor now runs at `bitsPerSecond` in both directions,
// else the errno of the refusal.
int SetArbitrarySpeed(int fd, uint32_t bitsPerSecond);

} // namespace kelp
