// ZB_Time and its arithmetic. The clock itself (ZB_Time_Now, monotonic, and
// the wall clock) belongs to the operating-system services in
// bluetooth/stack/runtime/zb_os.h.
#pragma once

#include <cstdint>

struct ZB_Time {
  uint32_t seconds;
  uint16_t milliseconds;  // 0 to 999
};

// seconds * 1000 + milliseconds, in 32 bits.
uint32_t ZB_Time_ToMs(const ZB_Time* t);
// -1, 0 or 1 by seconds, then milliseconds.
int ZB_Time_Compare(const ZB_Time* a, const ZB_Time* b);
// True when the monotonic clock is at or past deadline.
bool ZB_Time_HasExpired(const ZB_Time* deadline);
// later - earlier in milliseconds (1000 ms borrowed from the seconds when the
// millisecond difference is negative).
uint32_t ZB_Time_DiffMs(const ZB_Time* earlier, const ZB_Time* later);
// The same difference in tenths of a second, with the stack's rounding: 51 ms
// count as 0 tenths, 52 ms as 1.
uint16_t ZB_Time_DiffTenths(const ZB_Time* earlier, const ZB_Time* later);
