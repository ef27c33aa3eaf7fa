// Fatal errors and restarts, the memory zone and the thin thread functions
// of the stack's own threads.
#include "bluetooth/stack/runtime/zb_os.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/support.h"

// ---- Fatal errors and restarts ------------------------------------------------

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
