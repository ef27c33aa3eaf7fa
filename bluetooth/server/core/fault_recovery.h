// Controller fault recovery and the process-wide synchronous completion
// slot.
//
// Synchronous stack operations and vendor commands wait for their stack
// completion in one slot, at most 15 s. Controller faults (a stall, a
// hardware error, a PCIe driver fault, a failed boot) are never reported to
// callers: they end in StackManager::fatalRestart, which first tries to get
// a controller core dump and then restarts the daemon (exit status 0).
//
// The StackManager members of this area (completeOperation,
// waitForCompletion, fatalRestart, the fault handlers) are declared in
// stack_manager.h and defined in fault_recovery.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

// ---- Completion slot ------------------------------------------------------------

// How long a synchronous operation waits for its completion.
inline constexpr uint32_t kCompletionTimeoutMs = 15000;

// One outstanding operation at a time. A caller sets `waiting` under the
// stack lock before sending, releases the stack lock and then waits; the
// stack completion stores the status (and the RSSI of a Read RSSI) and
// clears `waiting`.
struct CompletionSlot {
    Mutex mutex;
    Condition condition;
    ZB_STATUS status = ZB_OK;
    int8_t value = 0;
    bool waiting = false;

    // Marks the slot busy before a send.
    void arm();
    // Status 0, not waiting.
    void reset();
    // Stores `status`, clears waiting and wakes every waiter.
    void complete(ZB_STATUS status);
    // Like complete, with the signed byte value (RSSI) as well.
    void completeWithValue(ZB_STATUS status, int8_t value);
    // Waits while `waiting` is set, at most `timeoutMs`; false on time-out.
    // The stored status is in *status either way.
    bool waitFor(uint32_t timeoutMs, ZB_STATUS* status);
};

// The process's slot (created on first use, never destroyed).
CompletionSlot& ProcessCompletionSlot();

// Serialises the users of the slot other than vendor commands (which hold
// the controller's own command lock): a local-name write, a device-under-test
// step and an RSSI read never share the slot.
std::recursive_mutex& CompletionSlotUserLock();

// For tests: the wait limit of the slot (default kCompletionTimeoutMs) and
// of vendor commands.
void SetCompletionTimeoutMsForTesting(uint32_t ms);
uint32_t CompletionTimeoutMs();

// ---- Vendor commands ----------------------------------------------------------------

// Waits for the vendor command `command` that the controller object marked
// pending and sent; returns the status its completion stored, or
// kVscWaitTimedOut when none came within the limit. A stall restarts the
// daemon (reason 3602, from another thread, so that the waiter returns)
// unless a controller core dump runs.
inline constexpr ZB_STATUS kVscWaitTimedOut = 3602;
ZB_STATUS VscSendAndWait(uint32_t command);
// The stack completion of a vendor command: clears its pending mark, stores
// the status and wakes the waiter.
void VscCommandCompleted(ZB_STATUS status, uint32_t command);

// ---- Error events and restart reasons ------------------------------------------------

enum StackErrorEventKind : uint32_t {
    kErrorHardwareError = 0,
    kErrorCoreDumpReceived = 1,
    kErrorControllerErrorCode = 2,
    kErrorVscStall = 3,
    kErrorSyncOperationTimeout = 4,
    kErrorHciStall = 5,
    kErrorDeviceError = 7,
    kErrorPcieFatal = 8,
    kErrorPcieNonFatal = 9,
    kErrorControllerResetWhilePowered = 10,
    kErrorChipBootFailure = 11,
};

inline constexpr uint32_t kRestartReasonHciStall = 621;
inline constexpr uint32_t kRestartReasonHardwareInvalidData = 642;
inline constexpr uint32_t kRestartReasonHardwareUnknown = 648;
inline constexpr uint32_t kRestartReasonControllerNoSleep = 769;
inline constexpr uint32_t kRestartReasonPcie = 1214;
inline constexpr uint32_t kRestartReasonVscStall = 3602;
inline constexpr uint32_t kRestartReasonDebugRequest = 3703;
inline constexpr uint32_t kRestartReasonSyncTimeout = 9500;
// The pending restart reason while none waits for a core dump.
inline constexpr uint32_t kRestartReasonNone = 65535;

// How long fatalRestart waits for a requested controller core dump.
inline constexpr uint32_t kCoreDumpWaitMs = 5000;

// The hardware error's name and restart reason (0 for 245, the core dump).
struct HardwareErrorInfo {
    const char* name;
    uint32_t restartReason;
};
HardwareErrorInfo DescribeHardwareError(uint8_t code);

// ---- Seams ------------------------------------------------------------------------------

// Where error events go; by default MetricsReporter::submitErrorEvent when
// the metrics reporter is linked, else only the log. Tests record them.
using ErrorEventSink = std::function<void(uint32_t kind, uint32_t code, const std::string& text)>;
void SetErrorEventSinkForTesting(ErrorEventSink sink);
void SubmitStackErrorEvent(uint32_t kind, uint32_t code, const std::string& text);

// The restart itself: by default StateDump::dumpAndRestart. Tests replace it
// (the replacement may return; fatalRestart then parks its caller anyway).
using RestartHandler = std::function<void(uint32_t reason, const std::string& context)>;
void SetRestartHandlerForTesting(RestartHandler handler);

} // namespace kelp
