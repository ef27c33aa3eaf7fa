// The clock: monotonic host ticks and their timebase, the wall clock
// corrected for the time zone, and sleeping.
#include "bluetooth/stack/support/zb_time.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <numeric>

#include "bluetooth/stack/support/zb_log.h"

namespace {

uint64_t monotonicNanoseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Host timebase of this platform: ticks are nanoseconds.
constexpr ZB_Timebase kHostTimebase = {1, 1};

std::atomic<ZB_HostTicksFn> ticksFn{monotonicNanoseconds};
std::atomic<uint32_t> hostNumer{kHostTimebase.numer};
std::atomic<uint32_t> hostDenom{kHostTimebase.denom};

// Filled on first use without a lock: every thread computes the same values.
std::atomic<bool> timebaseCached{false};
std::atomic<uint32_t> cachedNumer{0};
std::atomic<uint32_t> cachedDenom{0};       // reduced
std::atomic<uint32_t> cachedDenomMsec{0};   // reduced denominator * 1,000,000

void fillTimebase() {
    if (timebaseCached.load(std::memory_order_acquire)) return;
    uint32_t n = hostNumer.load();
    uint32_t d = hostDenom.load();
    uint32_t g = std::gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    // 1,000,000 times a denominator of 4294 or more no longer fits 32 bits.
    if (d >= 4294) ZB_SoftAssert();
    cachedNumer.store(n);
    cachedDenom.store(d);
    cachedDenomMsec.store(uint32_t(uint64_t(d) * 1000000u));
    timebaseCached.store(true, std::memory_order_release);
}

uint64_t ticksToMs(uint64_t ticks) {
    fillTimebase();
    uint32_t denomMsec = cachedDenomMsec.load();
    if (denomMsec == 0) return 0;
    const uint64_t numer = cachedNumer.load();
    // The 128-bit division is a library call; a product that fits 64 bits
    // (nanosecond ticks for centuries) divides the same in one instruction.
    if (numer == 1) {
        // The host's own nanosecond ticks: a division by a constant is a
        // multiply, where one by a loaded value is the slowest instruction
        // of the read.
        if (denomMsec == 1000000u) return ticks / 1000000u;
        return ticks / denomMsec;
    }
    unsigned __int128 v = (unsigned __int128)ticks * numer;
    return uint64_t(v / denomMsec);
}

void splitWords(uint64_t v, uint32_t words[2]) {
    words[0] = uint32_t(v >> 32);
    words[1] = uint32_t(v);
}

uint64_t joinWords(const uint32_t words[2]) { return (uint64_t(words[0]) << 32) | words[1]; }

// Local-time corrections: minutes west of UTC and whether daylight saving
// is in effect now.
int localCorrections(time_t now, int32_t* minutesWest, bool* dst) {
    struct tm tm;
    if (!localtime_r(&now, &tm)) return errno ? errno : EINVAL;
    *dst = tm.tm_isdst > 0;
    // tm_gmtoff is east of UTC and includes daylight saving.
    long standardEast = tm.tm_gmtoff - (*dst ? 3600 : 0);
    *minutesWest = int32_t(-standardEast / 60);
    return 0;
}

} // namespace

void ZB_Time_SetHostTimebaseForTesting(uint32_t numer, uint32_t denom, ZB_HostTicksFn ticks) {
    hostNumer.store(numer);
    hostDenom.store(denom);
    ticksFn.store(ticks ? ticks : monotonicNanoseconds);
    timebaseCached.store(false);
}

uint64_t ZB_Time_Now(ZB_Time* out) {
    uint64_t ticks = ticksFn.load()();
    if (out) {
        uint64_t ms = ticksToMs(ticks);
        uint64_t s = ms / 1000;
        out->seconds = uint32_t(s);
        out->milliseconds = uint16_t(ms - s * 1000);
    }
    return ticks;
}

uint64_t ZB_Time_NowMs(void) { return ticksToMs(ticksFn.load()()); }

int ZB_Time_GetLocalSeconds(int64_t* seconds, int32_t* microseconds) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return errno;
    int32_t minutesWest = 0;
    bool dst = false;
    if (int rc = localCorrections(tv.tv_sec, &minutesWest, &dst)) return rc;
    if (seconds) *seconds = int64_t(tv.tv_sec) - int64_t(minutesWest) * 60 + (dst ? 3600 : 0);
    if (microseconds) *microseconds = int32_t(tv.tv_usec);
    return 0;
}

int ZB_Time_GetTimezoneOffset(int32_t* seconds) {
    int32_t minutesWest = 0;
    bool dst = false;
    if (int rc = localCorrections(time(nullptr), &minutesWest, &dst)) return rc;
    if (seconds) *seconds = minutesWest * 60 + (dst ? 3600 : 0);
    return 0;
}

void ZB_Time_GetWallClock(ZB_Time* out) {
    int64_t s = 0;
    int32_t us = 0;
    ZB_Time_GetLocalSeconds(&s, &us);
    if (out) {
        out->seconds = uint32_t(s);
        out->milliseconds = uint16_t(us / 1000);
    }
}

void ZB_Time_GetWallClock64(uint32_t words[2]) {
    int64_t s = 0;
    int32_t us = 0;
    ZB_Time_GetLocalSeconds(&s, &us);
    splitWords(uint64_t(s) * 1000000000ull + uint64_t(us) * 1000ull, words);
}

void ZB_AbsoluteTime_Get(uint32_t words[2]) { splitWords(ticksFn.load()(), words); }

void ZB_AbsoluteTime_GetTimebase(uint32_t* numer, uint32_t* denom) {
    fillTimebase();
    if (numer) *numer = cachedNumer.load();
    if (denom) *denom = cachedDenom.load();
}

ZB_STATUS ZB_AbsoluteTime_Diff(const uint32_t end[2], const uint32_t start[2],
                               const ZB_Timebase* timebase, uint32_t out[2]) {
    if (!end || !start || !timebase || !out) return ZB_STATUS_INVALID_PARAMETERS;
    uint64_t e = joinWords(end);
    uint64_t s = joinWords(start);
    if (e < s) return ZB_OS_INTF_ABS_TIME_FAIL;
    double v = timebase->denom ? double(e - s) * double(timebase->numer) / double(timebase->denom) : 0.0;
    // A timebase from outside (a peer's) can scale past 64 bits: saturate
    // rather than convert an unrepresentable value.
    constexpr double kLimit = 18446744073709551615.0;
    splitWords(v >= kLimit ? UINT64_MAX : uint64_t(v), out);
    return ZB_OK;
}

void ZB_SleepMs(uint32_t ms) { ZB_SleepMicroseconds64(uint64_t(ms) * 1000u); }

void ZB_SleepMicroseconds(uint32_t us) { ZB_SleepMicroseconds64(us); }

void ZB_SleepMicroseconds64(uint64_t us) {
    struct timespec ts;
    ts.tv_sec = time_t(us / 1000000u);
    ts.tv_nsec = long(us % 1000000u) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
