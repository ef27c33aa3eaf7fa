#include "bluetooth/server/core/host_time.h"

#include <ctime>

namespace kelp {

uint64_t HostTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

HostTimebase HostTimeBase() { return HostTimebase{1, 1}; }

uint64_t HostTicksFromNanos(uint64_t nanos, HostTimebase base) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(nanos) * base.denominator / base.numerator);
}

uint64_t NanosFromHostTicks(uint64_t ticks, HostTimebase base) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * base.numerator / base.denominator);
}

} // namespace kelp
