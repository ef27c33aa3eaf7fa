// The PCIe transport: three pipes of the converged transport library (HCI
// commands and events, ACL, SCO), transmit buffers from two block pools of
// its own, reads delivered under the stack lock from the library's thread,
// and the library's controller events relayed to the stack manager's
// functions on one serial event queue.
#include "bluetooth/stack/transport/zb_pcie.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/convergedtransport/converged_transport.h"
#include "platform/dispatch/dispatch.h"

// ---- Block pool ------------------------------------------------------------------------

namespace {

struct PoolNode {
    uint8_t* addr;
    PoolNode* next;
};

struct PoolList {
    PoolNode* head = nullptr;
    PoolNode* tail = nullptr;

    void append(PoolNode* n) {
        n->next = nullptr;
        if (tail) tail->next = n;
        else head = n;
        tail = n;
    }
    PoolNode* popFront() {
        PoolNode* n = head;
        if (!n) return nullptr;
        head = n->next;
        if (!head) tail = nullptr;
        n->next = nullptr;
        return n;
    }
    bool remove(PoolNode* n) {
        PoolNode* prev = nullptr;
        for (PoolNode* p = head; p; prev = p, p = p->next) {
            if (p != n) continue;
            if (prev) prev->next = p->next;
            else head = p->next;
            if (tail == p) tail = prev;
            p->next = nullptr;
            return true;
        }
        return false;
    }
};

void logText(const char* text) { ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "%s", text); }

} // namespace

struct pcie_mempool {
    std::mutex mutex;
    std::condition_variable drained;
    bool waitingForDrain = false;
    uint32_t blockSize = 0;
    uint32_t numBlocksTotal = 0;
    uint32_t numBlocksFree = 0;
    uint32_t numBlocksAllocated = 0;
    PoolList freeList;
    PoolList allocatedList;
    PoolNode* nodePool = nullptr;
    uint8_t* memory = nullptr;
    uint8_t* startAddr = nullptr;
    uint8_t* endAddr = nullptr;
};

pcie_mempool* pcie_mempool_create(uint32_t numBlocksTotal, uint32_t blockSize) {
    if (numBlocksTotal == 0 || blockSize == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "invalid input parameters, num_blocks_total: %u, block_size: %u",
                    numBlocksTotal, blockSize);
        return nullptr;
    }
    auto* pool = new (std::nothrow) pcie_mempool;
    if (!pool) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "failed to allocate memory for pool struct");
        return nullptr;
    }
    const size_t bytes = size_t(numBlocksTotal) * blockSize;
    pool->memory = static_cast<uint8_t*>(std::malloc(bytes));
    if (!pool->memory) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "failed to allocate memory for pool");
        delete pool;
        return nullptr;
    }
    pool->nodePool = static_cast<PoolNode*>(std::calloc(numBlocksTotal, sizeof(PoolNode)));
    if (!pool->nodePool) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "failed to allocate memory for mem_addr_node_pool");
        std::free(pool->memory);
        delete pool;
        return nullptr;
    }
    pool->blockSize = blockSize;
    pool->numBlocksTotal = numBlocksTotal;
    pool->numBlocksFree = numBlocksTotal;
    pool->startAddr = pool->memory;
    pool->endAddr = pool->memory + bytes;
    for (uint32_t i = 0; i < numBlocksTotal; ++i) {
        pool->nodePool[i].addr = pool->startAddr + size_t(i) * blockSize;
        pool->freeList.append(&pool->nodePool[i]);
    }
    return pool;
}

void* pcie_mempool_alloc(pcie_mempool* pool) {
    if (!pool) return nullptr;
    std::lock_guard lock(pool->mutex);
    PoolNode* n = pool->freeList.popFront();
    if (!n) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "free list empty. Cannot allocate memory from pool");
        return nullptr;
    }
    pool->allocatedList.append(n);
    --pool->numBlocksFree;
    ++pool->numBlocksAllocated;
    return n->addr;
}

bool pcie_mempool_contains(const pcie_mempool* pool, const void* addr) {
    auto* a = static_cast<const uint8_t*>(addr);
    return pool && a >= pool->startAddr && a < pool->endAddr;
}

void pcie_mempool_free(pcie_mempool* pool, void* addr) {
    ZB_ASSERT(pool != nullptr);
    std::lock_guard lock(pool->mutex);
    if (!pcie_mempool_contains(pool, addr)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "%p not from pool", addr);
        ZB_ASSERT(!"address not from pool");
    }
    auto* a = static_cast<uint8_t*>(addr);
    PoolNode* n = &pool->nodePool[size_t(a - pool->startAddr) / pool->blockSize];
    if (n->addr != a) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "node->addr: %p, addr: %p", static_cast<void*>(n->addr), addr);
        ZB_ASSERT(!"address not a block start");
    }
    // A block given back twice would corrupt both lists.
    if (!pool->allocatedList.remove(n)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "%p not allocated", addr);
        ZB_ASSERT(!"block not allocated");
    }
    pool->freeList.append(n);
    ++pool->numBlocksFree;
    --pool->numBlocksAllocated;
    if (!pool->allocatedList.head && pool->waitingForDrain) pool->drained.notify_all();
}

void pcie_mempool_wait_for_all_free(pcie_mempool* pool) {
    if (!pool) return;
    std::unique_lock lock(pool->mutex);
    pool->waitingForDrain = true;
    // A predicate, so that a spurious wake-up is not taken for a lost block.
    pool->drained.wait(lock, [&] { return pool->allocatedList.head == nullptr; });
    pool->waitingForDrain = false;
    if (pool->allocatedList.head) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "retval: %d", -1);
        ZB_ASSERT(!"blocks still out");
    }
}

void pcie_mempool_destroy(pcie_mempool* pool) {
    if (!pool) return;
    {
        std::lock_guard lock(pool->mutex);
        ZB_ASSERT(pool->allocatedList.head == nullptr);
    }
    std::free(pool->nodePool);
    std::free(pool->memory);
    delete pool;
}

void pcie_mempool_dump(pcie_mempool* pool) {
    if (!pool) return;
    std::lock_guard lock(pool->mutex);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_block_size: %u", pool->blockSize);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_num_blocks_total: %u", pool->numBlocksTotal);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_num_blocks_free: %u", pool->numBlocksFree);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_num_blocks_allocated: %u", pool->numBlocksAllocated);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_node_pool: %p", static_cast<void*>(pool->nodePool));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_start_addr: %p", static_cast<void*>(pool->startAddr));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "_end_addr: %p", static_cast<void*>(pool->endAddr));
    struct Section {
        const PoolList* list;
        const char* start;
        const char* end;
        const char* empty;
    };
    const Section sections[2] = {
        {&pool->freeList, "[START] FREE LIST", "[END] FREE LIST", "Free List Empty"},
        {&pool->allocatedList, "[START] ALLOCATED LIST", "[END] ALLOCATED LIST", "Allocated List Empty"},
    };
    for (const Section& s : sections) {
        if (!s.list->head) {
            logText(s.empty);
            continue;
        }
        logText(s.start);
        for (const PoolNode* n = s.list->head; n; n = n->next)
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "%p", static_cast<void*>(n->addr));
        logText(s.end);
    }
}

// ---- Library binding -----------------------------------------------------------------------

namespace {

struct Library {
    decltype(&CorvexConvergedTransportInitParameters) initParameters;
    decltype(&CorvexConvergedTransportCreate) create;
    decltype(&CorvexConvergedTransportWrite) write;
    decltype(&CorvexConvergedTransportFree) free;
    decltype(&CorvexConvergedTransportIsValid) isValid;
    decltype(&CorvexConvergedTransportRegisterEventBlockQ) registerEvent;
    decltype(&CorvexConvergedTransportUnregisterEventBlock) unregisterEvent;
    decltype(&CorvexConvergedTransportRegisterClockAlignEventBlockQ) registerClockAlign;
    decltype(&CorvexConvergedTransportUnregisterClockAlignEventBlock) unregisterClockAlign;
};

Library gLib{};
// One load attempt per process; its outcome is kept.
std::mutex gLoadMutex;
bool gLoadAttempted = false;
bool gLoaded = false;
// Empty: the library's usual place.
std::string gLibraryPathForTesting;
// Never destroyed: callbacks may still be queued when the process ends.
tessel::dispatch::QueuePtr* gEventQueue = nullptr;

void loadLibrary() {
    if (!gEventQueue)
        gEventQueue = new tessel::dispatch::QueuePtr(tessel::dispatch::Queue::create(
            "com.corvex.kelpd.pcie-event", tessel::dispatch::QueueKind::Serial,
            tessel::dispatch::Queue::global(tessel::dispatch::QoS::Default)));
    std::string path = gLibraryPathForTesting;
    if (path.empty()) {
        try {
            path = tessel::paths::resolve(ZB_PCIE_LIBRARY_PATH + 1).string();
        } catch (...) {
            path = ZB_PCIE_LIBRARY_PATH;
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ZB_Printf("Failed to dlopen %s, error: %s\n", path.c_str(), dlerror());
        return;
    }
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
        {"CorvexConvergedTransportInitParameters", reinterpret_cast<void**>(&gLib.initParameters)},
        {"CorvexConvergedTransportCreate", reinterpret_cast<void**>(&gLib.create)},
        {"CorvexConvergedTransportWrite", reinterpret_cast<void**>(&gLib.write)},
        {"CorvexConvergedTransportFree", reinterpret_cast<void**>(&gLib.free)},
        {"CorvexConvergedTransportIsValid", reinterpret_cast<void**>(&gLib.isValid)},
        {"CorvexConvergedTransportRegisterEventBlockQ", reinterpret_cast<void**>(&gLib.registerEvent)},
        {"CorvexConvergedTransportUnregisterEventBlock", reinterpret_cast<void**>(&gLib.unregisterEvent)},
        {"CorvexConvergedTransportRegisterClockAlignEventBlockQ", reinterpret_cast<void**>(&gLib.registerClockAlign)},
        {"CorvexConvergedTransportUnregisterClockAlignEventBlock", reinterpret_cast<void**>(&gLib.unregisterClockAlign)},
    };
    for (const Entry& e : entries) {
        dlerror();
        *e.slot = dlsym(handle, e.name);
        if (!*e.slot) {
            const char* error = dlerror();
            ZB_Printf("Failed to dlsym %s, error: %s\n", e.name, error ? error : "not found");
            gLib = Library{};
            dlclose(handle);
            return;
        }
    }
    gLoaded = true;
}

bool ensureLibrary() {
    std::lock_guard lock(gLoadMutex);
    if (!gLoadAttempted) {
        gLoadAttempted = true;
        loadLibrary();
    }
    return gLoaded && gEventQueue && *gEventQueue;
}

void queueAsync(void* queue, void (*work)(void*), void* arg) {
    static_cast<tessel::dispatch::Queue*>(queue)->async([work, arg] { work(arg); });
}

// ---- Transport state ---------------------------------------------------------------------------

constexpr uint32_t kHciScoBlocks = 16;
constexpr uint32_t kHciScoBlockSize = 512;
constexpr uint32_t kAclBlocks = 16;
constexpr uint32_t kAclBlockSize = 4096;

std::atomic<ZB_PCIeCrashFn> gCrash{nullptr};
std::atomic<ZB_PCIeResetFn> gReset{nullptr};
std::atomic<ZB_PCIeMetricsFn> gMetrics{nullptr};
std::atomic<ZB_PCIeTimeSyncFn> gTimeSync{nullptr};
CorvexConvergedTransportEventRef gEventRef = nullptr;
CorvexConvergedTransportEventRef gClockRef = nullptr;

std::atomic<bool> gResetting{false};
std::atomic<uint32_t> gFailureDelayMs{200000};

CorvexConvergedTransportRef gHciPipe = nullptr;
CorvexConvergedTransportRef gAclPipe = nullptr;
CorvexConvergedTransportRef gScoPipe = nullptr;

// The pool pointers are read by the release function on the library's
// thread while terminate may be taking them down.
std::mutex gPoolsMutex;
pcie_mempool* gHciScoPool = nullptr;
pcie_mempool* gAclPool = nullptr;

// By default the calls go to the host above (HCI and its trace).
void defaultDataReceived(uint8_t type, const uint8_t* b, uint16_t n) { ZB_Transport_Host().dataReceived(type, b, n); }
void defaultCopyPayload(uint8_t* destination) { ZB_Transport_Host().copyPayload(destination); }
void defaultTraceSent(uint16_t h, const uint8_t* b, size_t n, uint8_t t) {
    ZB_Transport_Host().tracePacketSent(h, b, n, t);
}
void defaultFatalError(ZB_STATUS status) { ZB_Transport_Host().fatalErrorDetected(status); }
void defaultDataError(ZB_STATUS status) { ZB_Transport_Host().dataErrorDetected(status); }
const ZB_PCIeCalls kDefaultCalls = {defaultDataReceived, defaultCopyPayload, defaultTraceSent, defaultFatalError,
                                    defaultDataError};
ZB_PCIeCalls gCalls = kDefaultCalls;

// Without a registered crash function (the transport chosen by name, no
// stack manager registration) a fatal fault ends the daemon as other
// transports' fatal errors do.
void reportCrash(const char* reason, bool fatal) {
    if (ZB_PCIeCrashFn crash = gCrash.load()) {
        crash(reason, fatal);
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "PCIe fault without a crash listener: %s", reason);
    if (fatal) gCalls.fatalError(ZB_HCITRANS_INTERNAL_ERROR);
    else gCalls.dataError(ZB_HCITRANS_INTERNAL_ERROR);
}

void sleepBeforeReport(uint32_t ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- Library callbacks ---------------------------------------------------------------------------

void onEvent(void*, uint32_t kind, const char* reason, uint32_t delayMs) {
    const char* text = reason ? reason : "";
    if (kind == kCorvexConvergedTransportEventReset) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "PCIe detected controller is resetting");
        if (ZB_PCIeResetFn reset = gReset.load()) {
            bool resetting = gResetting.load();
            reset(text, &resetting);
            if (resetting) gResetting = true;
        }
    } else if (kind == kCorvexConvergedTransportEventFatal) {
        gResetting = true;
        ZB_Printf("Fatal event: %s\n", text);
        sleepBeforeReport(delayMs);
        reportCrash(text, true);
    } else {
        ZB_Printf("Non-fatal event: %s\n", text);
        reportCrash(text, false);
    }
}

void onClockAlign(void*, const CorvexConvergedTransportClockAlignEvent* event) {
    ZB_PCIeTimeSyncFn fn = gTimeSync.load();
    if (!fn || !event) return;
    ZB_PCIeTimeSyncRecord record;
    static_assert(sizeof record == sizeof *event);
    std::memcpy(record.bytes, event, sizeof record.bytes);
    fn(&record);
}

void onModuleInterest(uint32_t type, uint64_t value, const void*) {
    if (ZB_PCIeMetricsFn metrics = gMetrics.load()) metrics(type, value);
}

void logStatus(const char* name, uint32_t status, void* a1, void* a2) {
    char text[64];
    std::snprintf(text, sizeof text, "PCIe %s got status %%u with args %%p and %%p", name);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, text, status, a1, a2);
}
void statusHci(void*, uint32_t s, void* a1, void* a2) { logStatus("HCI", s, a1, a2); }
void statusAcl(void*, uint32_t s, void* a1, void* a2) { logStatus("ACL", s, a1, a2); }
void statusSco(void*, uint32_t s, void* a1, void* a2) { logStatus("SCO", s, a1, a2); }

void onRead(uint8_t type, uint32_t status, uint8_t* buffer, uint32_t length) {
    if (status == 0) {
        if (!gResetting && buffer && length <= 0xFFFF) {
            ZB_StackLock_Acquire();
            gCalls.dataReceived(type, buffer, uint16_t(length));
            ZB_StackLock_Release();
        }
        std::free(buffer);
        return;
    }
    std::free(buffer);
    if (gResetting) return;
    ZB_Printf("PCIe read failed: type %u, status 0x%x\n", unsigned(type), status);
    sleepBeforeReport(gFailureDelayMs);
    reportCrash("PCIe read failed", true);
}
void readHci(void*, uint32_t s, uint8_t* b, uint32_t n) { onRead(4, s, b, n); }
void readAcl(void*, uint32_t s, uint8_t* b, uint32_t n) { onRead(2, s, b, n); }
void readSco(void*, uint32_t s, uint8_t* b, uint32_t n) { onRead(3, s, b, n); }

void onWriteDone(const char* name, uint32_t status) {
    if (status == 0 || gResetting) return;
    char text[64];
    std::snprintf(text, sizeof text, "PCIe %s write failed: 0x%%x\n", name);
    ZB_Printf(text, status);
    sleepBeforeReport(gFailureDelayMs);
    std::snprintf(text, sizeof text, "PCIe %s write failed", name);
    reportCrash(text, true);
}
void writeDoneHci(void*, uint32_t s) { onWriteDone("HCI", s); }
void writeDoneAcl(void*, uint32_t s) { onWriteDone("ACL", s); }
void writeDoneSco(void*, uint32_t s) { onWriteDone("SCO", s); }

// A transmit buffer the library is done with.
void releaseBuffer(void* buffer) {
    std::lock_guard lock(gPoolsMutex);
    if (pcie_mempool_contains(gHciScoPool, buffer)) pcie_mempool_free(gHciScoPool, buffer);
    else if (pcie_mempool_contains(gAclPool, buffer)) pcie_mempool_free(gAclPool, buffer);
    else std::free(buffer);
}

// ---- Transport ------------------------------------------------------------------------------------

struct PipeSpec {
    uint32_t number;
    CorvexConvergedTransportStatusFn status;
    uint32_t options;
    uint32_t maxTransfer;
    CorvexConvergedTransportReadFn read;
    CorvexConvergedTransportWriteCompleteFn complete;
    uint32_t priority;
    const char* failure;
};

const PipeSpec kPipes[3] = {
    {2, statusHci, 0xC, 258, readHci, writeDoneHci, 25, "PCIe failed to create HCI transport\n"},
    {3, statusAcl, 0x4, 2594, readAcl, writeDoneAcl, 33, "PCIe failed to create ACL transport\n"},
    {4, statusSco, 0x4, 258, readSco, writeDoneSco, 33, "PCIe failed to create SCO transport\n"},
};

CorvexConvergedTransportRef* pipeSlot(int i) {
    CorvexConvergedTransportRef* slots[3] = {&gHciPipe, &gAclPipe, &gScoPipe};
    return slots[i];
}

void destroyPools() {
    pcie_mempool* hciSco;
    pcie_mempool* acl;
    {
        std::lock_guard lock(gPoolsMutex);
        hciSco = gHciScoPool;
        acl = gAclPool;
        gHciScoPool = nullptr;
        gAclPool = nullptr;
    }
    pcie_mempool_destroy(hciSco);
    pcie_mempool_destroy(acl);
}

ZB_STATUS pcieInit(void) {
    if (!ensureLibrary()) {
        ZB_Printf("Initialization failed\n");
        return ZB_HCIERR_HCIIFC_INIT_FAILURE;
    }
    pcie_mempool* hciSco = pcie_mempool_create(kHciScoBlocks, kHciScoBlockSize);
    if (!hciSco) {
        reportCrash("hci-sco mempool allocation failure", true);
        return ZB_HCIERR_HCIIFC_INIT_FAILURE;
    }
    pcie_mempool* acl = pcie_mempool_create(kAclBlocks, kAclBlockSize);
    if (!acl) {
        pcie_mempool_destroy(hciSco);
        reportCrash("acl mempool allocation failure", true);
        return ZB_HCIERR_HCIIFC_INIT_FAILURE;
    }
    {
        std::lock_guard lock(gPoolsMutex);
        gHciScoPool = hciSco;
        gAclPool = acl;
    }
    for (int i = 0; i < 3; ++i)
        if (*pipeSlot(i) && gLib.isValid(*pipeSlot(i))) ZB_SoftAssert();
    gResetting = false;

    for (int i = 0; i < 3; ++i) {
        const PipeSpec& spec = kPipes[i];
        CorvexConvergedTransportParameters p;
        gLib.initParameters(&p);
        p.pipe = spec.number;
        p.status = spec.status;
        p.timeoutMs = 1000;
        p.options |= spec.options;
        p.queueDepth = 32;
        p.maxTransferSize = spec.maxTransfer;
        p.read = spec.read;
        p.complete = spec.complete;
        p.priority = spec.priority;
        if (gLib.create(&p, pipeSlot(i))) continue;
        ZB_Printf("%s", spec.failure);
        for (int j = 0; j < i; ++j) {
            gLib.free(pipeSlot(j));
            *pipeSlot(j) = nullptr;
        }
        destroyPools();
        reportCrash("PCIe transport creation failed", true);
        return ZB_HCIERR_HCIIFC_INIT_FAILURE;
    }
    return ZB_OK;
}

ZB_STATUS pcieIsReady(void) { return ZB_OK; }

ZB_STATUS pcieTerminate(void) {
    ZB_StackLock_Release();
    const char* failures[3] = {"PCIe free HCI transport failed", "PCIe free ACL transport failed",
                               "PCIe free SCO transport failed"};
    for (int i = 0; i < 3; ++i) {
        CorvexConvergedTransportRef* slot = pipeSlot(i);
        if (*slot && gLoaded && gLib.isValid(*slot) && !gLib.free(slot)) {
            ZB_Printf("%s\n", failures[i]);
            reportCrash(failures[i], true);
        }
        *slot = nullptr;
    }
    pcie_mempool* pools[2];
    {
        std::lock_guard lock(gPoolsMutex);
        pools[0] = gHciScoPool;
        pools[1] = gAclPool;
    }
    for (pcie_mempool* pool : pools) pcie_mempool_wait_for_all_free(pool);
    destroyPools();
    ZB_StackLock_Acquire();
    return ZB_OK;
}

uint16_t pcieMaxPacketSize(void) { return 2594; }

ZB_STATUS pcieSendRequest(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength) {
    CorvexConvergedTransportRef pipe;
    pcie_mempool* pool;
    uint32_t header;
    {
        std::lock_guard lock(gPoolsMutex);
        switch (packetType) {
        case 1: pipe = gHciPipe, pool = gHciScoPool, header = 3; break;
        case 3: pipe = gScoPipe, pool = gHciScoPool, header = 3; break;
        case 2: pipe = gAclPipe, pool = gAclPool, header = 4; break;
        default:
            ZB_Printf("PCIe default packet type: 0x%x\n", unsigned(packetType));
            reportCrash("PCIe bad packet type", true);
            return ZB_STATUS_INVALID_PARAMETERS;
        }
    }
    // Commands and SCO carry a one-byte length.
    if (header == 3 && payloadLength > 0xFF) return ZB_STATUS_INVALID_PARAMETERS;
    const uint32_t total = header + payloadLength;
    uint8_t* buffer = nullptr;
    // A packet larger than a block takes an allocated buffer, as an empty
    // pool does.
    if (pool && total <= pool->blockSize) buffer = static_cast<uint8_t*>(pcie_mempool_alloc(pool));
    if (!buffer) buffer = static_cast<uint8_t*>(std::malloc(total));
    if (!buffer) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "failed to allocate memory for tx_buff");
        reportCrash("PCIe memory allocation failure", true);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    buffer[0] = uint8_t(handleOrOpcode);
    buffer[1] = uint8_t(handleOrOpcode >> 8);
    buffer[2] = uint8_t(payloadLength);
    if (header == 4) buffer[3] = uint8_t(payloadLength >> 8);
    if (payloadLength) gCalls.copyPayload(buffer + header);
    else gCalls.traceSent(handleOrOpcode, buffer + header, 0, packetType);

    uint32_t result = 0;
    if (pipe && gLib.write && gLib.write(pipe, buffer, total, &result, 0xFFFFFFFFu, releaseBuffer))
        return ZB_HCI_TX_COMPLETE;
    // Not queued: the buffer is still ours.
    releaseBuffer(buffer);
    if (!gResetting) {
        ZB_Printf("PCIe write failed: type %u\n", unsigned(packetType));
        reportCrash("PCIe write failed", true);
    }
    return ZB_HCITRANS_IO_ERROR;
}

ZB_STATUS pcieSleep(void) { return ZB_OK; }
void pcieSuspendRxRouting(void) { gResetting = true; }

ZB_STATUS pcieDriverInit(const char*) { return ensureLibrary() ? ZB_OK : ZB_FAIL; }
ZB_STATUS pcieDriverClose(void) { return ZB_OK; }

} // namespace

const HciTransport_t ZB_PCIeTransport = {
    ZB_TRANSPORT_KIND_PCIE, "PCIE", pcieInit, pcieIsReady, pcieTerminate, pcieMaxPacketSize, pcieSendRequest,
    nullptr, nullptr, pcieSleep, nullptr, pcieSuspendRxRouting, nullptr,
};
const HciDriver_t ZB_PCIeDriver = {
    ZB_DRIVER_KIND_PCIE, "PCIE", "auto", pcieDriverInit, nullptr, nullptr, pcieDriverClose, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// ---- Listeners -------------------------------------------------------------------------------------

bool ZB_PCIe_RegisterEventListener(ZB_PCIeCrashFn crash, ZB_PCIeResetFn reset, ZB_PCIeMetricsFn metrics) {
    if (!crash || !reset || !metrics) {
        ZB_Printf("Bad argument\n");
        return false;
    }
    if (!ensureLibrary()) {
        ZB_Printf("Initialization failed\n");
        return false;
    }
    gCrash = crash;
    gReset = reset;
    gMetrics = metrics;
    if (gEventRef) gLib.unregisterEvent(gEventRef);
    gEventRef = gLib.registerEvent(gEventQueue->get(), queueAsync, onEvent, nullptr);
    if (!gEventRef) {
        ZB_Printf("PCIe failed to register event listener\n");
        gCrash = nullptr;
        return false;
    }
    ZB_Printf("PCIe registered event listener successfully\n");
    if (ZB_RegisterModuleInterest(*gEventQueue, onModuleInterest)) {
        ZB_Printf("Registered Gunwale listener successfully\n");
        return true;
    }
    ZB_Printf("Failed to register Gunwale listener\n");
    return false;
}

bool ZB_PCIe_RegisterTimeSyncListener(ZB_PCIeTimeSyncFn fn) {
    if (!fn) {
        ZB_Printf("Bad argument\n");
        return false;
    }
    if (!ensureLibrary()) {
        ZB_Printf("Initialization failed\n");
        return false;
    }
    gTimeSync = fn;
    if (gClockRef) gLib.unregisterClockAlign(gClockRef);
    gClockRef = gLib.registerClockAlign(gEventQueue->get(), queueAsync, onClockAlign, nullptr);
    if (!gClockRef) {
        ZB_Printf("PCIe failed to register time sync listener\n");
        return false;
    }
    ZB_Printf("PCIe registered time sync listener successfully\n");
    return true;
}

void pcie_dump_state(void) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "%s: [START]", "pcie_dump_state");
    {
        std::lock_guard lock(gPoolsMutex);
        if (gHciScoPool) {
            logText("HCI/SCO Pool Info:");
            pcie_mempool_dump(gHciScoPool);
        }
        if (gAclPool) {
            logText("ACL Pool Info:");
            pcie_mempool_dump(gAclPool);
        }
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "%s: [END]", "pcie_dump_state");
}

void ZB_PCIe_Dump(void) { pcie_dump_state(); }

void ZB_PCIe_SetFailureReportDelayMs(uint32_t ms) { gFailureDelayMs = ms; }
bool ZB_PCIe_IsResetting(void) { return gResetting; }
void ZB_PCIe_SetCallsForTesting(const ZB_PCIeCalls* calls) { gCalls = calls ? *calls : kDefaultCalls; }

void ZB_PCIe_LoadLibraryAgainForTesting(const char* path) {
    std::lock_guard lock(gLoadMutex);
    // The library stays mapped (its threads live as long as the process);
    // what this transport registered with it goes, as do the listeners.
    if (gLoaded) {
        if (gEventRef) gLib.unregisterEvent(gEventRef);
        if (gClockRef) gLib.unregisterClockAlign(gClockRef);
    }
    gEventRef = nullptr;
    gClockRef = nullptr;
    gCrash = nullptr;
    gReset = nullptr;
    gMetrics = nullptr;
    gTimeSync = nullptr;
    gLib = Library{};
    gLoaded = false;
    gLoadAttempted = false;
    gLibraryPathForTesting = path ? path : "";
}

// ---- Start-up hooks ----------------------------------------------------------------------

// The PCIe transport's section of the stack dump.
void ZB_PCIe_InstallHooks(void) {
    ZB_StackDump_AddSection(ZB_DUMP_PCIE, ZB_PCIe_Dump);
}

namespace {

const ZB_StartupHook kHooks(ZB_PCIe_InstallHooks);

} // namespace
