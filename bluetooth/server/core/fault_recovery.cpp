// Controller fault recovery: the completion slot, vendor-command waits, the
// PCIe driver callbacks, the hardware-error and HCI-stall handlers and the
// single restart path.
#include "bluetooth/server/core/fault_recovery.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/session_hooks.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.StackManager");

std::atomic<uint32_t> gTimeoutMs{kCompletionTimeoutMs};

std::mutex gSeamMutex;
ErrorEventSink gSink;
RestartHandler gRestart;

std::once_flag gRestartOnce;
std::once_flag gReportOnce;
std::once_flag gPcieFatalOnce;
std::once_flag gResetOnce;

void restartNow(uint32_t reason, const std::string& context) {
    RestartHandler handler;
    {
        std::lock_guard<std::mutex> guard(gSeamMutex);
        handler = gRestart;
    }
    if (handler) {
        handler(reason, context);
        return;
    }
    CoreSessions::dumpAndRestart(int(reason), context);
}

// The restarting thread stays here until the process ends.
[[noreturn]] void park() {
    for (;;) pause();
}

// ---- PCIe driver callbacks ------------------------------------------------------------

void pcieCrash(const char* reason, bool fatal) {
    const std::string text = reason ? reason : "";
    if (!fatal) {
        SubmitStackErrorEvent(kErrorPcieNonFatal, 0, text);
        return;
    }
    std::call_once(gPcieFatalOnce, [&] { SubmitStackErrorEvent(kErrorPcieFatal, 0, text); });
    StackManager::instance()->fatalRestart(kRestartReasonPcie, text);
}

void pcieReset(const char* reason, bool* fatalOut) {
    const int32_t state = PowerManager::instance()->getPowerState();
    const bool fatal = state == kPowerStateOn;
    kLog.error("Controller is resetting in power state %d, treating as %sfatal", state, fatal ? "" : "non-");
    if (!fatal) return;
    if (fatalOut) *fatalOut = true;
    const std::string text = reason ? reason : "";
    std::call_once(gResetOnce, [&] { SubmitStackErrorEvent(kErrorControllerResetWhilePowered, 0, text); });
    StackManager::instance()->fatalRestart(kRestartReasonPcie, text);
}

void pcieMetrics(uint32_t type, uint64_t argument) {
    kLog.info("driverMetricsCb: type %u arg %llu", type, (unsigned long long)argument);
    switch (type) {
    case 0: case 2: case 3: case 4: MetricsReporter::instance()->submitDriverEvent(type, argument); break;
    case 1: MetricsReporter::instance()->submitDriverCounter(argument); break;
    default: break;
    }
}

void pcieTimeSync(const ZB_PCIeTimeSyncRecord* record) {
    if (!record) return;
    ZB_PCIeTimeSyncRecord copy = *record;
    GetRootQueue()->async([copy] { StackManager::instance()->notifyClockAlign(copy.bytes); });
}

bool onPcieTransport() {
    const HciTransport_t* transport = nullptr;
    if (ZB_Transport_Select(nullptr, &transport) != ZB_OK || transport == nullptr) return false;
    return transport->kind == ZB_TRANSPORT_KIND_PCIE;
}

} // namespace

// ---- Completion slot ----------------------------------------------------------------------

void CompletionSlot::arm() {
    MutexGuard guard(mutex);
    waiting = true;
}

void CompletionSlot::reset() {
    MutexGuard guard(mutex);
    status = ZB_OK;
    value = 0;
    waiting = false;
}

void CompletionSlot::complete(ZB_STATUS result) {
    MutexGuard guard(mutex);
    status = result;
    waiting = false;
    condition.broadcast();
}

void CompletionSlot::completeWithValue(ZB_STATUS result, int8_t byte) {
    MutexGuard guard(mutex);
    status = result;
    value = byte;
    waiting = false;
    condition.broadcast();
}

bool CompletionSlot::waitFor(uint32_t timeoutMs, ZB_STATUS* out) {
    MutexGuard guard(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waiting) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const uint64_t left =
            uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        condition.waitFor(guard, left);
    }
    if (out) *out = status;
    return !waiting;
}

CompletionSlot& ProcessCompletionSlot() {
    static CompletionSlot* slot = new CompletionSlot();
    return *slot;
}

std::recursive_mutex& CompletionSlotUserLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

void SetCompletionTimeoutMsForTesting(uint32_t ms) { gTimeoutMs.store(ms); }
uint32_t CompletionTimeoutMs() { return gTimeoutMs.load(); }

// ---- Vendor commands ------------------------------------------------------------------------

void VscCommandCompleted(ZB_STATUS status, uint32_t command) {
    const char* name = CoreControllers::vscName(command);
    if (status == ZB_OK)
        kLog.debug("%{public}s completed with status %{bluetooth:ZB_STATUS}u", name, status);
    else
        kLog.error("%{public}s completed with status %{bluetooth:ZB_STATUS}u", name, status);
    CompletionSlot& slot = ProcessCompletionSlot();
    MutexGuard guard(slot.mutex);
    if (CoreController* controller = CoreControllers::instance()) controller->clearPending(command);
    slot.status = status;
    slot.condition.broadcast();
}

ZB_STATUS VscSendAndWait(uint32_t command) {
    const char* name = CoreControllers::vscName(command);
    CoreController* controller = CoreControllers::instance();
    CompletionSlot& slot = ProcessCompletionSlot();
    MutexGuard guard(slot.mutex);
    if (controller == nullptr || !controller->isPending(command)) {
        kLog.debug("%{public}s completed prior to waiting", name);
        return slot.status;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CompletionTimeoutMs());
    while (controller->isPending(command)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const uint64_t left =
            uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        slot.condition.waitFor(guard, left);
    }
    if (!controller->isPending(command)) return slot.status;

    if (ZB_OS_CoreDumpInProgress()) {
        kLog.error("%{public}s timedout waiting for controller, however core-dump is in progress, wait for it to "
                   "complete",
                   name);
        // No answer came: whatever the slot holds belongs to another command.
        return kVscWaitTimedOut;
    }
    kLog.error("%{public}s timedout waiting for controller", name);
    guard.unlock();
    if (DebugSettings::instance()->isInternalBuild()) {
        char note[101];
        std::snprintf(note, sizeof note, "VSC stall detected, %s (0x%x)", name, command);
        StackLockGuard lock;
        HciTrace_LogError(note);
    }
    SubmitStackErrorEvent(kErrorVscStall, command, "");
    // The restart parks the thread that runs it; the caller holds the
    // controller's command mutex and must get its answer and let go of it.
    const std::string context = name;
    tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInitiated)->async([context] {
        StackManager::instance()->fatalRestart(kRestartReasonVscStall, context);
    });
    return kVscWaitTimedOut;
}

// ---- Error events and seams ------------------------------------------------------------------

HardwareErrorInfo DescribeHardwareError(uint8_t code) {
    switch (code) {
    case 0: return {"BT chip received invalid data from Tessel", 642};
    case 240: return {"received invalid data from BT chip", 643};
    case 241: return {"Timed out while waiting for data from BT Chip", 644};
    case 242: return {"Invalid receive state from BT Chip", 645};
    case 243: return {"Timed out in invalid receive state from BT Chip", 646};
    case 244: return {"Invalid packet length received from BT Chip", 647};
    case 245: return {"Core dump", 0};
    default: return {"unknown", kRestartReasonHardwareUnknown};
    }
}

void SetErrorEventSinkForTesting(ErrorEventSink sink) {
    std::lock_guard<std::mutex> guard(gSeamMutex);
    gSink = std::move(sink);
}

void SubmitStackErrorEvent(uint32_t kind, uint32_t code, const std::string& text) {
    ErrorEventSink sink;
    {
        std::lock_guard<std::mutex> guard(gSeamMutex);
        sink = gSink;
    }
    if (sink) {
        sink(kind, code, text);
        return;
    }
    MetricsReporter::instance()->submitErrorEvent(kind, code, text);
}

void SetRestartHandlerForTesting(RestartHandler handler) {
    std::lock_guard<std::mutex> guard(gSeamMutex);
    gRestart = std::move(handler);
}

// ---- StackManager: completion -------------------------------------------------------------------

void StackManager::completeOperation(ZB_STATUS status) { ProcessCompletionSlot().complete(status); }

ZB_STATUS StackManager::waitForCompletion() {
    ZB_STATUS status = ZB_OK;
    if (!ProcessCompletionSlot().waitFor(CompletionTimeoutMs(), &status)) {
        SubmitStackErrorEvent(kErrorSyncOperationTimeout, 0, "");
        instance()->fatalRestart(kRestartReasonSyncTimeout, "");
    }
    return status;
}

// ---- StackManager: driver callbacks and error reports -----------------------------------------

void StackManager::registerDriverCallbacks() {
    if (onPcieTransport()) {
        if (!ZB_PCIe_RegisterEventListener(pcieCrash, pcieReset, pcieMetrics) ||
            !ZB_PCIe_RegisterTimeSyncListener(pcieTimeSync)) {
            CoreSessions::dumpAndAbort(true);
        }
    }
    lmpRouting_ = DebugSettings::instance()->isInternalBuild();
}

void StackManager::reportErrorOnce(uint32_t kind, uint32_t code, const std::string& text) {
    std::call_once(gReportOnce, [&] { SubmitStackErrorEvent(kind, code, text); });
}

void StackManager::reportControllerError(uint8_t code) {
    GetRootQueue()->async([code] { SubmitStackErrorEvent(kErrorControllerErrorCode, code, ""); });
}

void StackManager::reportDeviceError() { SubmitStackErrorEvent(kErrorDeviceError, 0, ""); }

void StackManager::handleChipBootFailure() {
    if (!onPcieTransport()) return;
    reportErrorOnce(kErrorChipBootFailure, 0, "chip boot failure");
    fatalRestart(kRestartReasonPcie, "chip boot failure");
}

// ---- StackManager: faults ---------------------------------------------------------------------

void StackManager::handleHciStall(ZB_STATUS status, uint16_t opcode, uint16_t subOpcode) {
    if (getState() != STACK_READY) {
        kLog.notice("HCI event timeout occured during state %d on opcode 0x%x with subopcode 0x%x due to "
                    "%{bluetooth:ZB_STATUS}u, ignoring",
                    int(getState()), opcode, subOpcode, status);
        return;
    }
    const char* name = ZB_HCI_OpcodeName(opcode);
    if (DebugSettings::instance()->isInternalBuild()) {
        char note[101];
        std::snprintf(note, sizeof note, "HCI stall detected, %s (0x%x)", name, opcode);
        StackLockGuard lock;
        HciTrace_LogError(note);
    }
    SubmitStackErrorEvent(kErrorHciStall, (uint32_t(subOpcode) << 16) | opcode, "");
    fatalRestart(kRestartReasonHciStall, name);
}

void StackManager::handleHardwareError(uint8_t code) {
    MutexGuard guard(stateMutex_);
    if (code == 0 || code >= 240) ZB_OS_DumpUartLog();
    const HardwareErrorInfo info = DescribeHardwareError(code);
    kLog.error("Hardware error - %{public}s (%u)", info.name, unsigned(code));
    if (deviceUnderTestMode_ || leTestRunning_)
        kLog.error("Can not restore state while in %{public}s mode", deviceUnderTestMode_ ? "DUT" : "LE Test");
    if (code == 245) {
        SubmitStackErrorEvent(kErrorCoreDumpReceived, 0, "");
        DebugSettings::instance()->dumpFirmwareLogs("UART core dump");
        restartNow(pendingRestartReason_, pendingRestartContext_);
        return;
    }
    SubmitStackErrorEvent(kErrorHardwareError, code, "");
    MetricsReporter::instance()->submitEvent(MetricsEvent::hardwareError(code));
    restartNow(info.restartReason, "");
}

void StackManager::fatalRestart(uint32_t reason, const std::string& context) {
    std::call_once(gRestartOnce, [&] {
        // A copy: the status text may sit in a buffer the next conversion reuses.
        const std::string label = context.empty() ? std::string(ZB_StatusText(ZB_STATUS(reason))) : context;
        if (DebugSettings::instance()->triggerPcieCoreDump(label.c_str())) {
            restartNow(reason, context);
            return;
        }
        if (!ZB_OS_CoreDumpEnabled()) {
            restartNow(reason, "");
            return;
        }
        pendingRestartReason_ = reason;
        pendingRestartContext_ = context;
        CoreController* controller = CoreControllers::instance();
        if (controller == nullptr || controller->requestCoreDump() != BT_VSC_RESULT_OK) {
            restartNow(reason, "");
            return;
        }
        // Not on the root queue: a fault handled there parks that serial
        // queue, and this check would never run.
        tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInitiated)
            ->asyncAfter(std::chrono::milliseconds(kCoreDumpWaitMs), [reason] {
                if (ZB_OS_CoreDumpInProgress()) return;
                kLog.error("Core dump expected from controller, but was never received");
                restartNow(reason, "");
            });
    });
    park();
}

} // namespace kelp
