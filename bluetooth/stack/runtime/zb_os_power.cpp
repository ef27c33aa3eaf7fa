// Keep-awake power assertions and events for the platform power log.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/support.h"
#include "platform/deviceports/power.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace dp = tessel::deviceports;
namespace prim = tessel::prim;

// ---- Power assertions ------------------------------------------------------------

namespace {

std::atomic<int32_t> assertionCount{0};
// Read and written only on the assertion queue.
dp::AssertionID assertionId = 0;

// Never destroyed, so that work still running at exit can reach it.
const tessel::dispatch::QueuePtr& assertionQueue() {
    static const auto* q = new tessel::dispatch::QueuePtr(tessel::dispatch::Queue::create("com.corvex.BTStack.IOPMAssertion"));
    return *q;
}

} // namespace

void ZB_PowerAssertion_Take(void) {
    const auto& q = assertionQueue();
    if (assertionCount.fetch_add(1) != 0) return;
    q->async([] {
        if (assertionId != 0) ZB_SoftAssert();
        dp::AssertionID id = 0;
        if (dp::createAssertion(dp::kAssertionPreventUserIdleSystemSleep, dp::kAssertionLevelOn,
                                "com.corvex.BTStack", &id) == dp::kReturnSuccess)
            assertionId = id;
    });
}

void ZB_PowerAssertion_Release(void) {
    const auto& q = assertionQueue();
    int32_t n = assertionCount.load();
    do {
        if (n <= 0) {
            ZB_SoftAssert();
            return;
        }
    } while (!assertionCount.compare_exchange_weak(n, n - 1));
    if (n != 1) return;
    q->async([] {
        if (assertionId != 0) dp::releaseAssertion(assertionId);
        assertionId = 0;
    });
}

int32_t ZB_PowerAssertion_Count(void) { return assertionCount.load(); }

bool ZB_PowerAssertion_IsHeld(void) {
    bool held = false;
    assertionQueue()->sync([&] { held = assertionId != 0; });
    return held;
}

// ---- Platform power log ------------------------------------------------------------

namespace {

constexpr int64_t kEnergyLedgerCategory = 35;

std::once_flag lookupOnce;
std::atomic<ZB_PLLogRegisteredEventFn> entryPoint{nullptr};
std::atomic<bool> entryOverridden{false};

ZB_PLLogRegisteredEventFn powerLogEntry() {
    std::call_once(lookupOnce, [] {
        if (entryOverridden.load()) return;
        if (void* sym = dlsym(RTLD_DEFAULT, "PLLogRegisteredEvent"))
            entryPoint.store(reinterpret_cast<ZB_PLLogRegisteredEventFn>(sym));
    });
    return entryPoint.load();
}

uint64_t readUnsigned(const uint8_t* b, uint16_t size) {
    switch (size) {
    case 1: return b[0];
    case 2: { uint16_t v; std::memcpy(&v, b, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, b, 4); return v; }
    }
}

int64_t readSigned(const uint8_t* b, uint16_t size) {
    switch (size) {
    case 1: return int8_t(b[0]);
    case 2: { int16_t v; std::memcpy(&v, b, 2); return v; }
    default: { int32_t v; std::memcpy(&v, b, 4); return v; }
    }
}

} // namespace

void ZB_EnergyLedger_SetEntryForTesting(ZB_PLLogRegisteredEventFn fn) {
    entryOverridden.store(true);
    std::call_once(lookupOnce, [] {});
    entryPoint.store(fn);
}

void ZB_EnergyLedger_Event(const char* eventName, const char* keyName, const ZB_EnergyLedgerValue* value) {
    ZB_PLLogRegisteredEventFn fn = powerLogEntry();
    if (!fn || !eventName || !keyName || !value) return;
    auto dict = prim::Dictionary::make();
    const uint16_t size = value->size;
    switch (value->type) {
    case ZB_EL_UINT:
        if (size != 1 && size != 2 && size != 4) return;
        dict->set(keyName, prim::num(readUnsigned(value->value.bytes, size)));
        break;
    case ZB_EL_SINT:
        if (size != 1 && size != 2 && size != 4) return;
        dict->set(keyName, prim::num(readSigned(value->value.bytes, size)));
        break;
    case ZB_EL_TEXT:
        dict->set(keyName, prim::str(value->value.ptr ? static_cast<const char*>(value->value.ptr) : "(NULL)"));
        break;
    case ZB_EL_BOOL:
        dict->set(keyName, prim::boolean(readUnsigned(value->value.bytes, size == 2 || size == 4 ? size : 1) != 0));
        break;
    case ZB_EL_BDADDR:
        dict->set(keyName, prim::Data::make(value->value.bytes, 6));
        break;
    case ZB_EL_BYTES:
    case ZB_EL_BYTES2:
        if (!value->value.ptr && size) return;
        dict->set(keyName, prim::Data::make(value->value.ptr, size));
        break;
    default:
        dict->set(keyName, prim::str("(NULL)"));
        break;
    }
    fn(kEnergyLedgerCategory, eventName, dict.get());
}
