// Host time: ticks of the monotonic clock, in units of numerator /
// denominator nanoseconds, and conversions to and from nanoseconds.
#pragma once

#include <cstdint>

namespace kelp {

struct HostTimebase {
    uint32_t numerator = 1;
    uint32_t denominator = 1;
};
uint64_t HostTimeNow();
HostTimebase HostTimeBase();
uint64_t HostTicksFromNanos(uint64_t nanos, HostTimebase base);
uint64_t NanosFromHostTicks(uint64_t ticks, HostTimebase base);

} // namespace kelp
