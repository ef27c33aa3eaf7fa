// ZB_Time and its arithmetic, and the clock: monotonic host ticks and their
// timebase, the wall clock and sleeping (zb_clock.cpp).
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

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

// ---- The clock ------------------------------------------------------------------

// Host ticks are nanoseconds of the monotonic clock; the timebase converts
// ticks into units of 1e-9 s (ticks * numer / denom).
struct ZB_Timebase {
    uint32_t numer;
    uint32_t denom;
};

// Fills `out` (may be null) with the monotonic time; returns the raw ticks.
uint64_t ZB_Time_Now(ZB_Time* out);
uint64_t ZB_Time_NowMs(void);
// Wall clock corrected for the time zone and daylight saving. 0 or errno.
int ZB_Time_GetLocalSeconds(int64_t* seconds, int32_t* microseconds);
// Minutes west * 60, plus 3600 when daylight saving is in effect. 0 or errno.
int ZB_Time_GetTimezoneOffset(int32_t* seconds);
// Local seconds and milliseconds.
void ZB_Time_GetWallClock(ZB_Time* out);
// Local time in units of 1e-9 s; words[0] is the high word.
void ZB_Time_GetWallClock64(uint32_t words[2]);
// Raw ticks; words[0] is the high word.
void ZB_AbsoluteTime_Get(uint32_t words[2]);
void ZB_AbsoluteTime_GetTimebase(uint32_t* numer, uint32_t* denom);
// (end - start) * numer / denom into `out` (high word first); 1040 when end
// is before start.
ZB_STATUS ZB_AbsoluteTime_Diff(const uint32_t end[2], const uint32_t start[2],
                               const ZB_Timebase* timebase, uint32_t out[2]);
void ZB_SleepMs(uint32_t ms);
void ZB_SleepMicroseconds(uint32_t us);

// Sleep for longer than ZB_SleepMicroseconds' 32 bits allow.
void ZB_SleepMicroseconds64(uint64_t us);

// Test seam: replaces the host timebase (and, when given, the tick source)
// and drops the cached reduction, so the next time query reduces it again.
// null ticks: the monotonic clock.
using ZB_HostTicksFn = uint64_t (*)(void);
void ZB_Time_SetHostTimebaseForTesting(uint32_t numer, uint32_t denom, ZB_HostTicksFn ticks);
