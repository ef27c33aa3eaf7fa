// Fatal errors and assertions, time, sleeping, the memory zone, hooks and
// the thin thread functions of the stack's own threads.
#include "bluetooth/stack/runtime/zb_os.h"

#include <errno.h>
#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/support/zb_time.h"
#include "platform/devicetraits/devicetraits.h"

// ---- Build kind -------------------------------------------------------------

bool ZB_IsInternalBuild(void) { return tessel::devicetraits::isInternalBuild(); }

// ---- Fatal errors, restarts and assertions ------------------------------------

void ZB_CaptureDiagnostics(void) {
    HciTrace_Terminate();
    ZB_SoftAssert();
}

[[noreturn]] static void abortProcess() {
    fflush(nullptr);
    std::abort();
}

void ZB_FatalError(ZB_STATUS reason) {
    ZB_StackDump(reason);
    if (ZB_IsInternalBuild())
        ZB_Printf("Bluetooth fatal error - crashing { build: internal, reason: %d (%!) }", int(reason),
                  int(reason));
    else
        ZB_Printf("Bluetooth fatal error - crashing { build: release, reason: %d }", int(reason));
    ZB_CaptureDiagnostics();
    abortProcess();
}

void ZB_FatalErrorWithContext(ZB_STATUS reason, const char* context) {
    if (!context) context = "";
    ZB_StackDump(reason);
    if (ZB_IsInternalBuild())
        ZB_Printf("Bluetooth fatal error - crashing { build: internal, reason: %d (%!), context: %s }",
                  int(reason), int(reason), context);
    else
        ZB_Printf("Bluetooth fatal error - crashing { build: release, reason: %d, context: %s }",
                  int(reason), context);
    ZB_CaptureDiagnostics();
    abortProcess();
}

void ZB_ErrorRestart(ZB_STATUS reason, const char* context) {
    if (ZB_IsInternalBuild()) ZB_FatalErrorWithContext(reason, context);
    ZB_Printf("Bluetooth error - restarting { build: release, reason: %d, context: %s }", int(reason),
              context ? context : "");
    ZB_CaptureDiagnostics();
    fflush(nullptr);
    // Any thread may get here: skip static destructors that other threads
    // may still be using. Warden starts the daemon again.
    _exit(0);
}

void ZB_AssertFail(const char* file, int line, const char* expression) {
    ZB_StackDump(ZB_REASON_ASSERT_FAILURE);
    ZB_Printf("AssertFail %s:%d : %s\n", file ? file : "", line, expression ? expression : "");
    ZB_CaptureDiagnostics();
    abortProcess();
}

// ---- Time ---------------------------------------------------------------------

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
    unsigned __int128 v = (unsigned __int128)ticks * cachedNumer.load();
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
    splitWords(uint64_t(v), out);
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

// ---- Memory zone ------------------------------------------------------------------

namespace {

// On Linux the zone only groups allocations: blocks come from the C
// library, so a block freed after the zone has gone is still sound.
struct MemZone {
    const char* name;
    uint32_t initialSize;
};

std::atomic<MemZone*> zone{nullptr};
std::atomic<bool> zoneFailNext{false};

} // namespace

void ZB_MemZone_FailNextInitForTesting(void) { zoneFailNext.store(true); }

ZB_STATUS ZB_MemZone_Init(const ZB_MemoryConfig* config) {
    uint32_t size = ZB_MEMZONE_DEFAULT_SIZE;
    if (config && config->pool && config->pool->size != 0) size = config->pool->size;
    if (zoneFailNext.exchange(false)) return ZB_STATUS_NO_RESOURCES;
    auto* z = new (std::nothrow) MemZone{"BTStack", size};
    if (!z) return ZB_STATUS_NO_RESOURCES;
    delete zone.exchange(z);
    return ZB_OK;
}

ZB_STATUS ZB_MemZone_Destroy(void) {
    delete zone.exchange(nullptr);
    return ZB_OK;
}

bool ZB_MemZone_IsAbsent(void) { return zone.load() == nullptr; }

uint32_t ZB_MemZone_InitialSize(void) {
    MemZone* z = zone.load();
    return z ? z->initialSize : 0;
}

void* ZB_Malloc(size_t size) { return std::malloc(size ? size : 1); }

void* ZB_Calloc(size_t size) { return std::calloc(1, size ? size : 1); }

void ZB_Free(void* p) { std::free(p); }

// ---- Hooks ------------------------------------------------------------------------

int ZB_OS_InitHook(int arg) { return arg; }

int ZB_AbortHook(int arg) { return arg; }

int ZB_AudioHook(int arg) { return arg; }

// ---- Threads and conditions ------------------------------------------------------

bool ZB_Thread_Create(pthread_t* handle, ZB_ThreadFunc function, void* arg) {
    if (!handle || !function) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(handle, &attr, function, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

bool ZB_Thread_SetPriority(pthread_t thread, int priority) {
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    param.sched_priority = priority;
    return pthread_setschedparam(thread, SCHED_RR, &param) == 0;
}

bool ZB_Thread_SetName(const char* name) {
    if (!name) return false;
    // The kernel keeps 15 characters of a thread's name.
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "%s", name);
    return pthread_setname_np(pthread_self(), shortName) == 0;
}

bool ZB_Cond_Init(ZB_Cond* cond) { return cond && pthread_cond_init(cond, nullptr) == 0; }

bool ZB_Cond_Destroy(ZB_Cond* cond) { return cond && pthread_cond_destroy(cond) == 0; }

void ZB_Cond_Signal(ZB_Cond* cond) {
    if (cond) pthread_cond_signal(cond);
}
