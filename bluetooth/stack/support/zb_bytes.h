// Copies of a few bytes without a library call: for a header, a field or an
// inline cell, the call and memcpy's own dispatch on the size cost more
// than the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// n <= 8: two overlapping words, or the first, middle and last byte.
inline void ZB_MemCopySmall(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n > 0) {
    const uint8_t first = src[0], middle = src[n / 2], last = src[n - 1];
    dst[0] = first;
    dst[n / 2] = middle;
    dst[n - 1] = last;
  }
}

// Any n: the few-byte copy up to 8 bytes, memcpy beyond.
inline void ZB_MemCopyFew(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n > 8) {
    std::memcpy(dst, src, n);
  } else {
    ZB_MemCopySmall(dst, src, n);
  }
}
