// The stack lock with its stuck-lock watchdog, the stack thread, the start
// and stop of the stack runtime, completion-flag waits and packet delivery.
#include "bluetooth/stack/runtime/zb_stack_wrapper.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/runtime/zb_stack_init.h"
#include "bluetooth/stack/support/support.h"
#include "platform/dispatch/dispatch.h"

namespace dispatch = tessel::dispatch;

namespace {

constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;
constexpr int kStackThreadPriority = 60;
constexpr uint64_t kStuckStackCode = 0xBD15DEADull;

struct WatchdogRecord {
    uint32_t lastCount;
    uint8_t struck;
};

// The stack lock: plain, not recursive. Usable before the wrapper starts so
// that server code may take it at any time.
pthread_mutex_t stackAccessMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> acquisitionCount{0};

// Created by the token initialisation, released by termination; both run
// under the stack lock, as do all arming and suspending of the timer.
dispatch::SourcePtr watchdogTimer;
WatchdogRecord* watchdogRecord = nullptr;
std::atomic<uint32_t> watchdogPeriodMs{ZB_STACK_WATCHDOG_PERIOD_MS};
std::atomic<ZB_WriteStackshotReportFn> stackshotOverride{nullptr};
std::atomic<bool> stackshotOverridden{false};

std::atomic<bool> running{false};
std::atomic<int32_t> pollIntervalMs{0};

// Installed by the layers above at start-up.
std::atomic<bool (*)(void)> releaseReady{nullptr};
std::atomic<void (*)(void)> releaseWake{nullptr};
std::atomic<ZB_StackWrapper_PacketSink> packetSink{nullptr};
std::atomic<ZB_StackWrapper_RecordReturn> recordReturn{nullptr};
std::atomic<ZB_STATUS (*)(void)> sleepPreparation{nullptr};
std::atomic<void (*)(void)> sleepNote{nullptr};
std::atomic<void (*)(bool)> wakeNote{nullptr};

pthread_mutex_t idlerMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t idlerCondition;
bool idlerReady = false;
uint32_t nextDeadlineMs = kNoDeadline; // under idlerMutex
uint8_t terminating = 0;               // under idlerMutex

pthread_t stackThread;
bool stackThreadStarted = false;
uint8_t configComplete = 0;

void logUnknown(const char* text) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_UNKNOWN, "%s", text);
}

ZB_WriteStackshotReportFn stackshotWriter() {
    if (stackshotOverridden.load()) return stackshotOverride.load();
    return reinterpret_cast<ZB_WriteStackshotReportFn>(dlsym(RTLD_DEFAULT, "WriteStackshotReport_stdc"));
}

void Watchdog_Timer(WatchdogRecord* record) {
    const bool locked = pthread_mutex_trylock(&stackAccessMutex) == 0;
    const uint32_t count = acquisitionCount.load();
    if (!locked) {
        if (count != record->lastCount) {
            record->lastCount = count;
            record->struck = 0;
        } else if (record->struck) {
            if (ZB_WriteStackshotReportFn write = stackshotWriter()) write("BT Stack Stuck", kStuckStackCode);
            ZB_Printf("Watchdog_Timer - Stack Mutex try lock failed and watchdog has struck twice -- abort\n");
            ZB_CaptureDiagnostics();
            fflush(nullptr);
            std::abort();
        } else {
            record->struck = 1;
        }
        return;
    }
    if (count == record->lastCount) {
        // Nobody took the lock for a whole period: idle until the next one.
        if (watchdogTimer) watchdogTimer->suspend();
        acquisitionCount.store(0);
    } else {
        record->lastCount = count;
        record->struck = 0;
    }
    pthread_mutex_unlock(&stackAccessMutex);
}

void armWatchdog() {
    if (!watchdogTimer || !watchdogRecord) return;
    const auto period = std::chrono::milliseconds(watchdogPeriodMs.load());
    watchdogTimer->setTimer(dispatch::timeFromNow(period), period, period / 10);
    watchdogRecord->lastCount = 0;
    watchdogRecord->struck = 0;
    watchdogTimer->resume();
}

// Relative wait on the idler condition (monotonic clock), split into whole
// seconds and the remaining milliseconds. True when it timed out.
bool idlerWaitFor(uint32_t ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += time_t(ms / 1000);
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&idlerCondition, &idlerMutex, &ts) == ETIMEDOUT;
}

void* StackLoop(void*) {
    ZB_Thread_SetName("StackLoop");
    while (running.load()) {
        pthread_mutex_lock(&idlerMutex);
        uint32_t deadline = nextDeadlineMs;
        while (deadline != 0 && !terminating) {
            if (idlerWaitFor(deadline)) break;
            deadline = nextDeadlineMs;
        }
        nextDeadlineMs = kNoDeadline;
        pthread_mutex_unlock(&idlerMutex);

        ZB_StackLock_Acquire();
        ZB_Dispatch_Run();
        ZB_StackLock_Release();
    }
    return nullptr;
}

bool flagIsSet(uint8_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }
void clearFlag(uint8_t* flag) { __atomic_store_n(flag, uint8_t(0), __ATOMIC_RELEASE); }

} // namespace

// ---- Stack lock ---------------------------------------------------------------

int ZB_StackLock_Acquire(void) {
    int rc = pthread_mutex_lock(&stackAccessMutex);
    if (rc != 0) return rc;
    if (acquisitionCount.fetch_add(1) == 0) armWatchdog();
    return 0;
}

int ZB_StackLock_Release(void) {
    // The transmit state is read while the lock still guards it; TxLoop is
    // woken after the unlock so that it can take the lock at once.
    bool (*ready)(void) = releaseReady.load();
    const bool wake = ready && ready();
    int rc = pthread_mutex_unlock(&stackAccessMutex);
    if (rc != 0) return rc;
    if (wake) releaseWake.load()();
    return 0;
}

void ZB_StackLock_SetReleaseHook(bool (*ready)(void), void (*wake)(void)) {
    // Both or neither: a reader never sees a ready check without its wake.
    releaseReady.store(nullptr);
    releaseWake.store(wake);
    releaseReady.store(wake ? ready : nullptr);
}

int ZB_StackLock_CondWait(ZB_Cond* cond) { return pthread_cond_wait(cond, &stackAccessMutex); }

bool ZB_StackLock_IsHeld(void) { return true; }

// ---- Watchdog seams ---------------------------------------------------------------

void ZB_StackWrapper_SetWatchdogPeriodMs(uint32_t ms) { watchdogPeriodMs.store(ms ? ms : 1); }

void ZB_StackWrapper_SetStackshotForTesting(ZB_WriteStackshotReportFn fn) {
    stackshotOverride.store(fn);
    stackshotOverridden.store(true);
}

// ---- Stack wrapper ----------------------------------------------------------------

bool ZB_StackWrapper_IsRunning(void) { return running.load(); }

ZB_STATUS ZB_StackWrapperToken_Init(void) {
    pthread_mutex_lock(&stackAccessMutex);
    if (!watchdogTimer) {
        watchdogRecord = new WatchdogRecord{0, 0};
        watchdogTimer = dispatch::Source::createTimer(dispatch::Queue::global(dispatch::QoS::Utility));
        WatchdogRecord* record = watchdogRecord;
        watchdogTimer->setEventHandler([record] { Watchdog_Timer(record); });
        // A new timer starts suspended: the next acquisition arms it. An
        // existing one keeps its count, which says whether it is armed.
        acquisitionCount.store(0);
    }
    pthread_mutex_unlock(&stackAccessMutex);
    return ZB_OK;
}

void ZB_StackWrapper_SetTimeout(uint32_t ms) {
    pthread_mutex_lock(&idlerMutex);
    nextDeadlineMs = ms;
    if (idlerReady) pthread_cond_signal(&idlerCondition);
    pthread_mutex_unlock(&idlerMutex);
}

void ZB_StackWrapper_ConfigComplete(ZB_STATUS status) {
    if (status != ZB_OK) ZB_FatalError(status);
    ZB_StackWrapper_SignalFlag(&configComplete);
}

ZB_STATUS ZB_StackWrapper_Init(int32_t interval, ZB_StackCustomizationCallback customization) {
    pollIntervalMs.store(interval);
    running.store(true);
    pthread_mutex_lock(&idlerMutex);
    nextDeadlineMs = kNoDeadline;
    pthread_mutex_unlock(&idlerMutex);

    ZB_STATUS status = ZB_StackWrapperToken_Init();
    if (status != ZB_OK) {
        logUnknown("ZB_StackWrapperToken_Init failed\n");
        ZB_FatalError(status);
    }

    ZB_StackLock_Acquire();

    pthread_mutex_lock(&idlerMutex);
    if (!idlerReady) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&idlerCondition, &attr);
        pthread_condattr_destroy(&attr);
        idlerReady = true;
    }
    pthread_mutex_unlock(&idlerMutex);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    // The stack's priority is a real-time one; the thread keeps the normal
    // policy, whose range here is a single value, so the priority is brought
    // into whatever range the policy has.
    int policy = SCHED_OTHER;
    pthread_attr_getschedpolicy(&attr, &policy);
    param.sched_priority =
        std::clamp(kStackThreadPriority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    if (param.sched_priority != kStackThreadPriority)
        ZB_Printf("Send thread creation: priority %d is outside scheduling policy %d, using %d\n", kStackThreadPriority,
                  policy, param.sched_priority);
    if (int rc = pthread_attr_setschedparam(&attr, &param))
        ZB_Printf("Send thread creation: Failed pthread_attr_setschedparam %s", strerror(rc));
    int rc = pthread_create(&stackThread, &attr, StackLoop, nullptr);
    pthread_attr_destroy(&attr);
    stackThreadStarted = rc == 0;
    if (rc != 0) {
        ZB_Printf("Failed to CreateThread %s", strerror(rc));
        ZB_FatalError(ZB_STATUS_INITIALIZATION_FAILED);
    }

    ZB_StackWrapper_SetTimeout(0);
    status = Stack_Init(nullptr, ZB_StackWrapper_SetTimeout, customization);
    if (status != ZB_OK) {
        logUnknown("Stack_Init failed\n");
        ZB_FatalError(status);
    }
    status = ZB_BT_Device_Config(ZB_StackWrapper_ConfigComplete);
    if (status != ZB_OK) {
        logUnknown("ZB_BT_Device_Config failed\n");
        ZB_FatalError(status);
    }

    ZB_StackLock_Release();
    ZB_StackWrapper_WaitFlag(&configComplete, 0);
    return ZB_OK;
}

ZB_STATUS ZB_StackWrapper_WaitFlag(uint8_t* flag, uint32_t timeoutSeconds) {
    if (!flag) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_Time deadline{};
    ZB_Time_Now(&deadline);
    deadline.seconds += timeoutSeconds;
    if (flagIsSet(flag)) {
        clearFlag(flag);
        return ZB_OK;
    }
    for (;;) {
        int32_t ms = pollIntervalMs.load();
        ZB_SleepMs(uint32_t(ms > 0 ? ms : 1));
        if (flagIsSet(flag)) break;
        if (timeoutSeconds != 0) {
            ZB_Time now{};
            ZB_Time_Now(&now);
            if (ZB_Time_Compare(&now, &deadline) >= 0) break;
        }
    }
    if (!flagIsSet(flag)) return ZB_STACKWRAPPER_TIMEOUT;
    clearFlag(flag);
    return ZB_OK;
}

ZB_STATUS ZB_StackWrapper_SignalFlag(uint8_t* flag) {
    if (!flag) return ZB_STATUS_INVALID_PARAMETERS;
    __atomic_store_n(flag, uint8_t(1), __ATOMIC_RELEASE);
    return ZB_OK;
}

void ZB_StackWrapper_Terminate(void) {
    running.store(false);
    ZB_Printf("Stack termination failsafe : lock idler");
    pthread_mutex_lock(&idlerMutex);
    terminating = 1;
    if (idlerReady) pthread_cond_signal(&idlerCondition);
    pthread_mutex_unlock(&idlerMutex);
    ZB_Printf("Stack termination failsafe set");

    ZB_StackWrapper_SetTimeout(0);
    if (stackThreadStarted) pthread_join(stackThread, nullptr);
    stackThreadStarted = false;
    pthread_mutex_lock(&idlerMutex);
    terminating = 0;
    pthread_mutex_unlock(&idlerMutex);

    ZB_Printf("Terminating stack...\n");
    ZB_StackLock_Acquire();
    ZB_STATUS status = ZB_BT_Stack_Terminate();
    if (watchdogTimer) {
        WatchdogRecord* record = watchdogRecord;
        watchdogTimer->setCancelHandler([record] { delete record; });
        watchdogTimer->cancel();
        watchdogTimer.reset();
        watchdogRecord = nullptr;
    }
    ZB_StackLock_Release();
    if (status != ZB_OK) ZB_Printf("ZB_BT_Stack_Terminate() failed: %d!\n", int(status));

    if (int rc = pthread_mutex_destroy(&stackAccessMutex)) {
        ZB_Printf("Destroying stackAccessMutex failed with error: %s\n", strerror(rc));
        ZB_FatalError(ZB_STATUS_MUTEX_DESTROY_FAILED);
    }
    // Server code may still take the lock after the stack stopped (and a
    // later start takes it again): keep a usable mutex in place.
    pthread_mutex_init(&stackAccessMutex, nullptr);
    acquisitionCount.store(0);

    pthread_mutex_lock(&idlerMutex);
    const bool destroyCondition = idlerReady;
    idlerReady = false;
    pthread_mutex_unlock(&idlerMutex);
    if (destroyCondition) pthread_cond_destroy(&idlerCondition);
    if (int rc = pthread_mutex_destroy(&idlerMutex)) {
        ZB_Printf("Destroying idlerMutex failed with error: %s\n", strerror(rc));
        ZB_FatalError(ZB_STATUS_MUTEX_DESTROY_FAILED);
    }
    pthread_mutex_init(&idlerMutex, nullptr);
    ZB_Printf("Done.\n");
}

ZB_STATUS ZB_StackWrapper_DeliverPackets(ZB_RxPacketRecord* const* records, int32_t count) {
    const ZB_StackWrapper_PacketSink sink = packetSink.load();
    ZB_StackLock_Acquire();
    for (int32_t i = 0; i < count; ++i) {
        const ZB_RxPacketRecord* r = records ? records[i] : nullptr;
        if (r && sink) sink(r->packetType, r->bytes, r->length);
    }
    ZB_StackLock_Release();
    const ZB_StackWrapper_RecordReturn giveBack = recordReturn.load();
    for (int32_t i = 0; i < count; ++i)
        if (records && records[i] && giveBack) giveBack(records[i]);
    return ZB_OK;
}

void ZB_StackWrapper_SetPacketSink(ZB_StackWrapper_PacketSink sink) { packetSink.store(sink); }

void ZB_StackWrapper_SetRecordReturn(ZB_StackWrapper_RecordReturn giveBack) { recordReturn.store(giveBack); }

ZB_STATUS ZB_StackWrapper_PrepareSleep(void) {
    if (void (*note)(void) = sleepNote.load()) note();
    ZB_STATUS (*prepare)(void) = sleepPreparation.load();
    return prepare ? prepare() : ZB_OK;
}

ZB_STATUS ZB_StackWrapper_Wake(bool wokenByBluetooth) {
    if (void (*note)(bool) = wakeNote.load()) note(wokenByBluetooth);
    return ZB_OK;
}

void ZB_StackWrapper_SetSleepPreparation(ZB_STATUS (*prepare)(void)) { sleepPreparation.store(prepare); }

void ZB_StackWrapper_SetSleepNotes(void (*sleep)(void), void (*wake)(bool wokenByBluetooth)) {
    sleepNote.store(sleep);
    wakeNote.store(wake);
}

void ZB_StackWrapper_Dump(void) {}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_StackDumpGuard kDumpGuard = {
    .isRunning = ZB_StackWrapper_IsRunning,
    .lockIsHeld = ZB_StackLock_IsHeld,
    .lockAcquire = ZB_StackLock_Acquire,
    .lockRelease = ZB_StackLock_Release,
};

} // namespace

// The stack dump asks the runtime whether the stack runs and takes its
// lock, and writes the wrapper's section, from start-up on.
void ZB_StackWrapper_InstallHooks(void) {
    ZB_StackDump_SetGuard(&kDumpGuard);
    ZB_StackDump_AddSection(ZB_DUMP_STACK_WRAPPER, ZB_StackWrapper_Dump);
}

namespace {

const ZB_StartupHook kHooks(ZB_StackWrapper_InstallHooks);

} // namespace
