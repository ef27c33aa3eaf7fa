// The converged PCIe transport library's C interface: pipes to the
// Bluetooth side of a shared PCIe link, with read callbacks, write
// completions, and controller events (fatal error, reset, time sync).
//
// Callers load the library at run time and bind these entry points by
// name; nothing here is linked against directly.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A pipe; stays a valid pointer for the life of the process.
typedef struct CorvexConvergedTransportPipe* CorvexConvergedTransportRef;

// Pipe status changes (library-specific status, two arguments).
typedef void (*CorvexConvergedTransportStatusFn)(void* context, uint32_t status, void* arg1, void* arg2);
// One packet read from the pipe (status 0), or a read failure (buffer null).
// The buffer is malloc'ed and belongs to the callee, which frees it.
typedef void (*CorvexConvergedTransportReadFn)(void* context, uint32_t status, uint8_t* buffer, uint32_t length);
// The end of one write.
typedef void (*CorvexConvergedTransportWriteCompleteFn)(void* context, uint32_t status);
// Gives a written buffer back to its owner once the library is done with it.
typedef void (*CorvexConvergedTransportReleaseFn)(void* buffer);

// Pipe parameters. Fields the caller does not set keep what
// CorvexConvergedTransportInitParameters put there.
struct CorvexConvergedTransportParameters {
    uint32_t pipe;                                    // 0: pipe number (0..15)
    uint32_t version;                                 // 4: 1
    void* context;                                    // 8: passed to the callbacks
    CorvexConvergedTransportStatusFn status;          // 16
    uint32_t timeoutMs;                               // 24: default 500
    uint32_t reserved28;                              // 28
    uint32_t options;                                 // 32: option bits, default 0x1
    uint32_t queueDepth;                              // 36: default 16
    uint32_t maxTransferSize;                         // 40: largest write, default 256
    uint32_t reserved44;                              // 44
    CorvexConvergedTransportReadFn read;              // 48
    CorvexConvergedTransportWriteCompleteFn complete; // 56
    uint64_t reserved64[2];                           // 64
    uint32_t priority;                                // 80: default 16
    uint32_t reserved84;                              // 84
};
static_assert(offsetof(CorvexConvergedTransportParameters, status) == 16);
static_assert(offsetof(CorvexConvergedTransportParameters, timeoutMs) == 24);
static_assert(offsetof(CorvexConvergedTransportParameters, options) == 32);
static_assert(offsetof(CorvexConvergedTransportParameters, queueDepth) == 36);
static_assert(offsetof(CorvexConvergedTransportParameters, maxTransferSize) == 40);
static_assert(offsetof(CorvexConvergedTransportParameters, read) == 48);
static_assert(offsetof(CorvexConvergedTransportParameters, complete) == 56);
static_assert(offsetof(CorvexConvergedTransportParameters, priority) == 80);
static_assert(sizeof(CorvexConvergedTransportParameters) == 88);

// Option bits.
inline constexpr uint32_t kCorvexConvergedTransportOptionReads = 0x4;   // deliver reads
inline constexpr uint32_t kCorvexConvergedTransportOptionControl = 0x8; // control pipe

// Controller event kinds.
inline constexpr uint32_t kCorvexConvergedTransportEventFatal = 0;
inline constexpr uint32_t kCorvexConvergedTransportEventNonFatal = 1;
inline constexpr uint32_t kCorvexConvergedTransportEventReset = 2;

// Read and write failure statuses.
inline constexpr uint32_t kCorvexConvergedTransportNotConnected = 0xE00002D8;
inline constexpr uint32_t kCorvexConvergedTransportNotPermitted = 0xE00002E2;

// Time-sync record: the host's and the controller's clock at one instant.
struct CorvexConvergedTransportClockAlignEvent {
    uint64_t hostTimeNs;
    uint64_t controllerTimeUs;
    uint32_t sequence;
    uint32_t flags;
};
static_assert(sizeof(CorvexConvergedTransportClockAlignEvent) == 24);

typedef void (*CorvexConvergedTransportEventFn)(void* context, uint32_t kind, const char* reason, uint32_t delayMs);
typedef void (*CorvexConvergedTransportClockAlignFn)(void* context, const CorvexConvergedTransportClockAlignEvent* event);
// How the library runs a callback on the caller's queue: work(arg) later, on
// that queue, in order.
typedef void (*CorvexConvergedTransportAsyncFn)(void* queue, void (*work)(void* arg), void* arg);
typedef struct CorvexConvergedTransportEventBlock* CorvexConvergedTransportEventRef;

void CorvexConvergedTransportInitParameters(CorvexConvergedTransportParameters* parameters);
// Null when the controller cannot be reached, the pipe number is taken or
// out of range, or a parameter is missing.
CorvexConvergedTransportRef CorvexConvergedTransportCreate(const CorvexConvergedTransportParameters* parameters);
// 0: queued; the release function and the write completion follow on the
// library's thread. Otherwise nothing was queued and nothing is released.
int CorvexConvergedTransportWrite(CorvexConvergedTransportRef pipe, void* buffer, uint32_t length, uint32_t* result,
                                  uint32_t timeoutMs, CorvexConvergedTransportReleaseFn release);
// Ends the pipe; queued writes still complete. 0, or -1 for a pipe that is
// not valid.
int CorvexConvergedTransportFree(CorvexConvergedTransportRef pipe);
bool CorvexConvergedTransportIsValid(CorvexConvergedTransportRef pipe);
CorvexConvergedTransportEventRef CorvexConvergedTransportRegisterEventBlockQ(void* queue,
                                                                             CorvexConvergedTransportAsyncFn async,
                                                                             CorvexConvergedTransportEventFn fn,
                                                                             void* context);
void CorvexConvergedTransportUnregisterEventBlock(CorvexConvergedTransportEventRef ref);
CorvexConvergedTransportEventRef CorvexConvergedTransportRegisterClockAlignEventBlockQ(
    void* queue, CorvexConvergedTransportAsyncFn async, CorvexConvergedTransportClockAlignFn fn, void* context);
void CorvexConvergedTransportUnregisterClockAlignEventBlock(CorvexConvergedTransportEventRef ref);

} // extern "C"

// ---- The wire between the library and the simulated controller ---------------------------
// One SOCK_SEQPACKET connection per process to <TESSEL_ROOT>/var/run/btpcie.sock;
// every message starts with an op byte and a pipe byte.
namespace tessel::cct {
inline constexpr const char* kSocketName = "btpcie.sock";
enum Op : uint8_t {
    kOpOpen = 1,       // host: pipe opened
    kOpData = 2,       // both: one packet on the pipe
    kOpClose = 3,      // host: pipe closed
    kOpEvent = 4,      // controller: u8 kind, u32 delay ms (LE), reason text
    kOpClockAlign = 5, // controller: the 24-byte record
    kOpReadError = 6,  // controller: u32 status (LE): the pipe's next read fails
    kOpWriteError = 7, // controller: u32 status (LE): the pipe's next write completes with it
    kOpHold = 8,       // controller: u8 on: writes wait (not sent, not completed) while on
    kOpHoldAck = 9,    // host: the hold is in force (u8 on)
};
inline constexpr size_t kMaxMessage = 4096;
} // namespace tessel::cct
