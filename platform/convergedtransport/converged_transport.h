// The converged PCIe transport library's C interface: pipes to the
// Bluetooth side of a shared PCIe link, with read callbacks or reads on
// demand, write completions, a boot-image pipe that takes a whole firmware
// image, and controller events (fatal error, reset, time sync).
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
inline constexpr uint32_t kCorvexConvergedTransportOptionReads = 0x4;   // deliver reads to the read function
inline constexpr uint32_t kCorvexConvergedTransportOptionControl = 0x8; // control pipe

// Controller event kinds.
inline constexpr uint32_t kCorvexConvergedTransportEventFatal = 0;
inline constexpr uint32_t kCorvexConvergedTransportEventNonFatal = 1;
inline constexpr uint32_t kCorvexConvergedTransportEventReset = 2;

// The pipe that carries a whole firmware image to a controller that waits
// in its boot ROM; the HCI pipe is 2.
inline constexpr uint32_t kCorvexConvergedTransportBootImagePipe = 1;
inline constexpr uint32_t kCorvexConvergedTransportWaitForever = 0xFFFFFFFFu;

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
// True with the pipe in *pipe; false (and *pipe untouched) when the
// controller cannot be reached, the pipe number is taken or out of range, a
// parameter is missing, or the boot-image pipe is refused because the
// controller already runs its firmware.
bool CorvexConvergedTransportCreate(const CorvexConvergedTransportParameters* parameters,
                                    CorvexConvergedTransportRef* pipe);
// True with *written = length when the packet was accepted: with a release
// function the buffer is queued and released after it was sent (the write
// completion follows); without one the library copies it first, so the
// caller may reuse it at once. False (*written = 0) when nothing was queued
// and nothing is released.
bool CorvexConvergedTransportWrite(CorvexConvergedTransportRef pipe, void* buffer, uint32_t length, uint32_t* written,
                                   uint32_t timeoutMs, CorvexConvergedTransportReleaseFn release);
// Ends the pipe in *pipe and clears it; queued writes still complete.
// False for a pipe that is not valid.
bool CorvexConvergedTransportFree(CorvexConvergedTransportRef* pipe);
// Hands a whole firmware image to the controller over the boot-image pipe
// and waits up to timeoutMs for it to take it: true when it starts the
// image. *status gets the controller's answer (0 accepted); *reserved is 0.
bool CorvexConvergedTransportSendImage(CorvexConvergedTransportRef pipe, const void* image, uint32_t length,
                                       uint32_t* status, uint32_t timeoutMs, uint32_t* reserved, void* options);
// Waits up to timeoutMs (kCorvexConvergedTransportWaitForever: no limit)
// for the next packet of a pipe created without kCorvexConvergedTransportOptionReads
// and copies it whole into the buffer: true with *received its length. False
// with *received 0 on time-out, on a packet larger than the buffer (dropped),
// when the pipe is not valid or ends, or when the controller went away.
bool CorvexConvergedTransportRead(CorvexConvergedTransportRef pipe, void* buffer, uint32_t size, uint32_t* received,
                                  uint32_t timeoutMs, void* options);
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
    kOpImage = 10,     // host: the next piece of a firmware image on the boot-image pipe
    kOpImageEnd = 11,  // host: u32 image length (LE): the image is complete
    kOpImageDone = 12, // controller: u32 status (LE), 0: the image runs
    kOpOpenDone = 13,  // controller: u32 status (LE) of opening the boot-image pipe, 0: open
};
inline constexpr size_t kMaxMessage = 4096;
} // namespace tessel::cct
