// Operating-system services of the stack: fatal errors and restarts, the
// memory zone, cryptography, power assertions, the platform power log and
// the thin thread and condition functions of the stack's own threads. None
// of these takes the stack lock.
//
// The services the support code itself rests on are support's and come
// with this header: build kind, memory blocks and the hooks (zb_host.h),
// time and sleeping (zb_time.h), assertions and diagnostics (zb_log.h).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

// ---- Fatal errors and restarts --------------------------------------------------

// Stack dump, "Bluetooth fatal error - crashing { ... }", diagnostics, abort.
[[noreturn]] void ZB_FatalError(ZB_STATUS reason);
[[noreturn]] void ZB_FatalErrorWithContext(ZB_STATUS reason, const char* context);
// Release builds: message, diagnostics, exit status 0 (Warden starts the
// daemon again). Internal builds crash through ZB_FatalErrorWithContext.
// `context` may be null.
[[noreturn]] void ZB_ErrorRestart(ZB_STATUS reason, const char* context);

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

// ---- Cryptography ---------------------------------------------------------------

int ZB_RandomBytes(uint8_t* buffer, size_t n);
// AES-128 CBC, no IV, no padding. 0, 1041 (cipher creation), 1042 (update),
// 1043 (output length differs from `expectedOutLength`).
ZB_STATUS ZB_AES128_Encrypt(const uint8_t* key, size_t keyLength, const uint8_t* input,
                            size_t inputLength, uint8_t* output, size_t expectedOutLength);
// An AES-128 key made ready once (its key schedule) for many one-block
// encryptions, as address resolution needs per stored key. Null when the
// cipher cannot be made. The key is wiped when it is freed.
typedef struct ZB_AES128_PreparedKey ZB_AES128_PreparedKey;
ZB_AES128_PreparedKey* ZB_AES128_PrepareKey(const uint8_t key[16]);
// One block in ECB mode under a prepared key. 0, 101 (arguments), 1042 (update).
ZB_STATUS ZB_AES128_EncryptPreparedBlock(ZB_AES128_PreparedKey* key, const uint8_t input[16], uint8_t output[16]);
void ZB_AES128_FreePreparedKey(ZB_AES128_PreparedKey* key);
// AES-CMAC (RFC 4493); the first `outLength` (<= 16) bytes of the MAC. 0,
// 1045 (subkeys), 1046 (memory), 1047 (block encryption).
ZB_STATUS ZB_AES_CMAC(const uint8_t* key, size_t keyLength, const uint8_t* message,
                      size_t length, uint8_t* output, size_t outLength);
// One AES-128 block in ECB mode, decrypting. 0, 101 (arguments), 1041
// (cipher creation), 1042 (update).
ZB_STATUS ZB_AES128_DecryptBlock(const uint8_t* key, size_t keyLength, const uint8_t input[16],
                                 uint8_t output[16]);
// AES-SIV (RFC 5297) over AES-128, one shot: a 32-byte key (the S2V half
// first, then the counter-mode half) and the associated data components in
// order (a nonce, when there is one, is the last); a component of length 0
// adds nothing, as the cipher service has it. Encryption writes the 16-byte
// synthetic IV, then the ciphertext (`length` + 16 bytes; `outputRoom` must
// hold them); decryption takes that form and writes `length` - 16 bytes of
// plaintext, or zeroes when the IV does not verify (1052). The message is
// never empty (the cipher service takes none). 0, 101 (arguments or room),
// 1041, 1042, 1052.
struct ZB_AES_SIV_DATA {
    const uint8_t* data;
    size_t length;
};
inline constexpr ZB_STATUS ZB_OS_INTF_AES_SIV_VERIFY_ERROR = 1052;
ZB_STATUS ZB_AES_SIV_Encrypt(const uint8_t* key, size_t keyLength, const ZB_AES_SIV_DATA* associated,
                             size_t associatedCount, const uint8_t* plaintext, size_t length, uint8_t* output,
                             size_t outputRoom);
ZB_STATUS ZB_AES_SIV_Decrypt(const uint8_t* key, size_t keyLength, const ZB_AES_SIV_DATA* associated,
                             size_t associatedCount, const uint8_t* input, size_t length, uint8_t* output,
                             size_t outputRoom);
// Remote public key: X, Y (64 bytes); local key pair: X, Y, private (96
// bytes); big-endian. 0, 101 (lengths), 1048, 1049, 1050.
ZB_STATUS ZB_P256_ComputeDHKey(const uint8_t* remotePublicKey, size_t remoteLength,
                               const uint8_t* localKeyPair, size_t localLength,
                               uint8_t dhKey[32]);
// 0 or 1051. With debug keys on: the LE Secure Connections debug key pair.
ZB_STATUS ZB_P256_GenerateKeyPair(uint8_t publicKey[64], uint8_t keyPair[96]);
// The debug-keys flag, set by the LE security manager.
void ZB_P256_SetDebugKeys(bool on);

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
