// What the controller can tell about itself when it misbehaves: the UART log
// the kernel keeps for its serial line, firmware core dumps streamed in
// vendor events, firmware logs and dumps through the driver debug service
// "BTDebug" (IOBTDebug), and the trace controls of the kernel-pipe driver.
// Also the platform utilities of the stack: stable device identifiers, the
// wake-line device models and the classic ATT PSM.
//
// The ZB_OS_ functions run on the stack thread under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/stack/support/support.h"

// ---- Log directory --------------------------------------------------------------

// Fixes the log directory ("<Library>/Logs/Bluetooth") once; later calls
// keep the first.
void ZB_OS_InitLogDirectory(void);
// The log directory (fixed by the first call of this or the above).
const char* ZB_OS_LogDirectory(void);
// Traces, UART logs and core dumps carry every HCI packet, link keys
// included: the directory is the daemon's user's alone (0700, also when an
// earlier run made it wider), and so is each file opened for writing there
// (0600; appended, made when missing). -1 when it cannot be opened.
bool ZB_OS_EnsureLogDirectory(void);
int ZB_OS_OpenLogFile(const char* path);

// ---- UART log and firmware core dumps ---------------------------------------------

// Appends the controller's UART log device to "<log directory>/uart.log".
void ZB_OS_DumpUartLog(void);
// One chunk of a firmware core dump (vendor event of the first controller
// family).
void ZB_OS_CoreDumpChunk(const uint8_t* bytes, size_t length);
void ZB_OS_SetCoreDumpEnabled(bool enabled);
bool ZB_OS_CoreDumpEnabled(void);
bool ZB_OS_CoreDumpInProgress(void);
// A dump is kept until the daemon exits; a test ends it (no dump, timer or
// file, capture off).
void ZB_OS_ResetCoreDumpForTesting(void);

// Hardware error reported when a core dump is complete.
inline constexpr uint8_t ZB_OS_COREDUMP_HW_ERROR = 245;
// Ticks (100 ms) after the last chunk before a dump is taken as complete.
inline constexpr uint16_t ZB_OS_COREDUMP_ABORT_TICKS = 100;

// ---- Device identifiers ----------------------------------------------------------------

// Set at run time by the LE security manager; both 16 bytes.
void ZB_OS_SetIdentifierKeys(const uint8_t* blockTemplate, const uint8_t* key);
// 16-byte identifier of `input` (at most 16 bytes used): the template with
// its first bytes replaced by the input, AES-128 under the key. Length 0
// gives a random UUID.
void ZB_OS_UuidFromAddress(uint8_t* out, const uint8_t* input, size_t length);

// ---- Platform ----------------------------------------------------------------------------

// True on the device models whose UART wake line needs special handling.
bool ZB_OS_IsWakeLineModel(void);

// ---- Driver debug service ------------------------------------------------------------------

// Log types of IOBTDebug::enableLogging.
enum BTDebugLogType : uint32_t {
    BTDebugLogTypeFirmware = 0,
    BTDebugLogTypeHci = 1,
    BTDebugLogTypeCoreDump = 2,
};

namespace tessel::deviceports {
class UserClient;
class NotificationPort;
} // namespace tessel::deviceports
namespace tessel::dispatch {
class Queue;
}

// One object per request; the caller destroys it after the request, which
// closes its connection and notification port. Every operation holds the
// object's mutex for its whole run. Results are the platform's return codes.
class IOBTDebug {
public:
    // (context, result) on the object's queue.
    using Callback = void (*)(void* context, uint32_t result);

    static std::unique_ptr<IOBTDebug> create();
    ~IOBTDebug();
    IOBTDebug(const IOBTDebug&) = delete;
    IOBTDebug& operator=(const IOBTDebug&) = delete;

    uint32_t coreDump(uint32_t size, const char* path, Callback callback, void* context);
    uint32_t enableLogging(uint32_t bufferSize, uint32_t numReads, const BTDebugLogType* logTypes,
                           const uint32_t* values, uint32_t count);
    uint32_t disableLogging();
    uint32_t dumpLogs(const char* path);

private:
    IOBTDebug() = default;
    bool init();
    // Creates the queue and notification port on first asynchronous use.
    bool setNotificationPort();

    std::mutex mutex_;
    std::shared_ptr<tessel::deviceports::UserClient> connection_;
    std::shared_ptr<tessel::dispatch::Queue> queue_;
    std::shared_ptr<tessel::deviceports::NotificationPort> port_;
};
