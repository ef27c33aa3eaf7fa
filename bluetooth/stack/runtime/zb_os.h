// Operating-system services of the stack: build kind, fatal errors and
// restarts, assertions, time, memory, cryptography, power assertions, the
// platform power log and the thin thread and condition functions of the
// stack's own threads. None of these takes the stack lock.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_Time;        // seconds and milliseconds, see support/zb_time.h
struct ZB_DataElement; // SDP data element, see l2cap/l2cap.h

// ---- Build kind -------------------------------------------------------------

// True on an internal build of the operating system (device trait
// "InternalBuild"): names instead of numbers in logs, crashes where release
// builds restart.
bool ZB_IsInternalBuild(void);

// ---- Fatal errors, restarts and assertions ------------------------------------

// Reasons beside the stack's statuses.
inline constexpr ZB_STATUS ZB_REASON_DEBUG_DUMP = 3700;
inline constexpr ZB_STATUS ZB_REASON_ASSERT_FAILURE = 3701;

// Stack dump, "Bluetooth fatal error - crashing { ... }", diagnostics, abort.
[[noreturn]] void ZB_FatalError(ZB_STATUS reason);
[[noreturn]] void ZB_FatalErrorWithContext(ZB_STATUS reason, const char* context);
// Release builds: message, diagnostics, exit status 0 (Warden starts the
// daemon again). Internal builds crash through ZB_FatalErrorWithContext.
// `context` may be null.
[[noreturn]] void ZB_ErrorRestart(ZB_STATUS reason, const char* context);
// Stack dump with reason 3701, "AssertFail %s:%d : %s\n", diagnostics, abort.
[[noreturn]] void ZB_AssertFail(const char* file, int line, const char* expression);

#define ZB_ASSERT(expr) ((expr) ? (void)0 : ZB_AssertFail(__FILE__, __LINE__, #expr))

// Closes the HCI trace synchronously, then asks the HCI driver for a
// diagnostic capture (the capture action of ZB_SoftAssert).
void ZB_CaptureDiagnostics(void);

// ---- Time ---------------------------------------------------------------------

// Host ticks are nanoseconds of the monotonic clock; the timebase converts
// ticks into units of 1e-9 s (ticks * numer / denom).
struct ZB_Timebase {
    uint32_t numer;
    uint32_t denom;
};

// Fills `out` (may be null) with the monotonic time; returns the raw ticks.
uint64_t ZB_Time_Now(ZB_Time* out);
uint64_t ZB_Time_NowMs(void);
// Wall clock corrected for the time zone and daylight saving. 0 or errno.
int ZB_Time_GetLocalSeconds(int64_t* seconds, int32_t* microseconds);
// Minutes west * 60, plus 3600 when daylight saving is in effect. 0 or errno.
int ZB_Time_GetTimezoneOffset(int32_t* seconds);
// Local seconds and milliseconds.
void ZB_Time_GetWallClock(ZB_Time* out);
// Local time in units of 1e-9 s; words[0] is the high word.
void ZB_Time_GetWallClock64(uint32_t words[2]);
// Raw ticks; words[0] is the high word.
void ZB_AbsoluteTime_Get(uint32_t words[2]);
void ZB_AbsoluteTime_GetTimebase(uint32_t* numer, uint32_t* denom);
// (end - start) * numer / denom into `out` (high word first); 1040 when end
// is before start.
ZB_STATUS ZB_AbsoluteTime_Diff(const uint32_t end[2], const uint32_t start[2],
                               const ZB_Timebase* timebase, uint32_t out[2]);
void ZB_SleepMs(uint32_t ms);
void ZB_SleepMicroseconds(uint32_t us);

// ---- Memory zone "BTStack" --------------------------------------------------------

// Initial size of the zone when the configuration gives none.
inline constexpr uint32_t ZB_MEMZONE_DEFAULT_SIZE = 0x20000;

struct ZB_MemPoolDesc {
    uint32_t size; // initial size of the zone in bytes; 0: the default
};

// Memory configuration record (configuration of module 48). Only `pool` is
// read here.
struct ZB_MemoryConfig {
    uint32_t reserved;
    const ZB_MemPoolDesc* pool;
};

// 0, or 104 when the zone cannot be created. `config` may be null.
ZB_STATUS ZB_MemZone_Init(const ZB_MemoryConfig* config);
ZB_STATUS ZB_MemZone_Destroy(void);
bool ZB_MemZone_IsAbsent(void);
// Initial size the live zone was created with; 0 when absent.
uint32_t ZB_MemZone_InitialSize(void);
// Allocations work with or without a zone; a zone only groups them.
void* ZB_Malloc(size_t size);
void* ZB_Calloc(size_t size);
void ZB_Free(void* p);

// ---- Cryptography ---------------------------------------------------------------

int ZB_RandomBytes(uint8_t* buffer, size_t n);
// AES-128 CBC, no IV, no padding. 0, 1041 (cipher creation), 1042 (update),
// 1043 (output length differs from `expectedOutLength`).
ZB_STATUS ZB_AES128_Encrypt(const uint8_t* key, size_t keyLength, const uint8_t* input,
                            size_t inputLength, uint8_t* output, size_t expectedOutLength);
// AES-CMAC (RFC 4493); the first `outLength` (<= 16) bytes of the MAC. 0,
// 1045 (subkeys), 1046 (memory), 1047 (block encryption).
ZB_STATUS ZB_AES_CMAC(const uint8_t* key, size_t keyLength, const uint8_t* message,
                      size_t length, uint8_t* output, size_t outLength);
// Remote public key: X, Y (64 bytes); local key pair: X, Y, private (96
// bytes); big-endian. 0, 101 (lengths), 1048, 1049, 1050.
ZB_STATUS ZB_P256_ComputeDHKey(const uint8_t* remotePublicKey, size_t remoteLength,
                               const uint8_t* localKeyPair, size_t localLength,
                               uint8_t dhKey[32]);
// 0 or 1051. With debug keys on: the LE Secure Connections debug key pair.
ZB_STATUS ZB_P256_GenerateKeyPair(uint8_t publicKey[64], uint8_t keyPair[96]);
// The debug-keys flag, set by the LE security manager.
void ZB_P256_SetDebugKeys(bool on);
bool ZB_P256_DebugKeys(void);

// ---- Power ------------------------------------------------------------------------

// Counted keep-awake requests, called under the stack lock. The platform
// assertion is taken on 0 -> 1 and dropped on 1 -> 0, on the serial queue
// "com.corvex.BTStack.IOPMAssertion".
void ZB_PowerAssertion_Take(void);
void ZB_PowerAssertion_Release(void);

// Value record of a power log event.
inline constexpr uint16_t ZB_EL_UINT = 1;
inline constexpr uint16_t ZB_EL_SINT = 2;
inline constexpr uint16_t ZB_EL_TEXT = 4;
inline constexpr uint16_t ZB_EL_BOOL = 5;
inline constexpr uint16_t ZB_EL_BDADDR = 17;
inline constexpr uint16_t ZB_EL_BYTES = 18;
inline constexpr uint16_t ZB_EL_BYTES2 = 19;

struct ZB_EnergyLedgerValue {
    uint16_t type;
    uint16_t size;
    union {
        uint64_t u;
        int64_t s;
        uint8_t bytes[8]; // integers (size 1, 2, 4), address (6)
        const void* ptr;  // text (type 4, zero-terminated), bytes (18, 19)
    } value;
};

// One event of category 35 {key: value} for the platform power log; dropped
// when the log's entry point is absent.
void ZB_EnergyLedger_Event(const char* eventName, const char* keyName,
                           const ZB_EnergyLedgerValue* value);

// ---- UUID data elements (SDP element type 3) ----------------------------------------

// Whether `uuid128` (16 bytes, the stack's UUID layout) is the base-UUID form
// of `shortValue`.
bool ZB_DataElement_Uuid128IsShort(uint32_t shortValue, const uint8_t* uuid128);
bool ZB_DataElement_UuidEqual(const ZB_DataElement* a, const ZB_DataElement* b);
// 16/32-bit value; a 128-bit UUID of base form gives its first 32 bits;
// anything else 0.
uint32_t ZB_DataElement_UuidToShort(const ZB_DataElement* element);
const char* ZB_DataElement_UuidName(const ZB_DataElement* element);

// ---- Hooks ----------------------------------------------------------------------------

// Do nothing and return their first argument.
int ZB_OS_InitHook(int arg);
int ZB_AbortHook(int arg);
int ZB_AudioHook(int arg);

// ---- Threads and conditions of the stack's own threads ------------------------------------

using ZB_ThreadFunc = void* (*)(void* arg);
using ZB_Cond = pthread_cond_t;

// Detached thread; true on success.
bool ZB_Thread_Create(pthread_t* handle, ZB_ThreadFunc function, void* arg);
// Round-robin scheduling at `priority`; true on success.
bool ZB_Thread_SetPriority(pthread_t thread, int priority);
// Names the calling thread; true on success.
bool ZB_Thread_SetName(const char* name);
bool ZB_Cond_Init(ZB_Cond* cond);
bool ZB_Cond_Destroy(ZB_Cond* cond);
void ZB_Cond_Signal(ZB_Cond* cond);
