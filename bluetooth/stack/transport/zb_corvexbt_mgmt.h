// The kernel-pipe driver's debug operations (the trace and capture slots of
// its driver record) and the slot of the client that carries them to the
// kernel driver's management interface. Each client operation returns the
// platform's return code (0 success, 0xE00002C7 not supported).
//
// Until a client is installed (kelpd installs the management user client
// at start-up) every operation answers "not supported".
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

inline constexpr uint32_t CORVEXBT_SUCCESS = 0;
inline constexpr uint32_t CORVEXBT_UNSUPPORTED = 0xE00002C7;

// Which controller trace sources are on: 32 bytes, four 64-bit words, as
// the driver takes them.
struct CorvexBTTraceMask {
    uint64_t words[4];
};

uint32_t corvexbt_set_trace_mode(uint32_t mode);
uint32_t corvexbt_set_trace_level(uint32_t level);
uint32_t corvexbt_set_trace_mask(const CorvexBTTraceMask* mask);
uint32_t corvexbt_set_capture_timeout(uint32_t timeout);
uint32_t corvexbt_trigger_capture(uint32_t reason);
uint32_t corvexbt_general_debug(uint16_t code, const uint8_t* bytes, uint32_t length);

// The operations of one client; a null entry answers "not supported".
struct CorvexBTClient {
    uint32_t (*setTraceMode)(uint32_t mode);
    uint32_t (*setTraceLevel)(uint32_t level);
    uint32_t (*setTraceMask)(const CorvexBTTraceMask* mask);
    uint32_t (*setCaptureTimeout)(uint32_t timeout);
    uint32_t (*triggerCapture)(uint32_t reason);
    uint32_t (*generalDebug)(uint16_t code, const uint8_t* bytes, uint32_t length);
};

// Installs `client` (null: none). The record must outlive its use.
void corvexbt_set_client(const CorvexBTClient* client);

// ---- Kernel-pipe driver debug operations ---------------------------------------------------
// The debug slots of the kernel-pipe driver record, in its slot order. The
// client's platform code comes back as 0 for success, 102 when the driver
// does not support the operation, 105 otherwise.

ZB_STATUS ZB_CorvexBTDebug_SetTraceMode(uint32_t mode);
ZB_STATUS ZB_CorvexBTDebug_SetTraceLevel(uint32_t level);
// `mask`: 32 bytes.
ZB_STATUS ZB_CorvexBTDebug_SetTraceMask(const uint8_t* mask);
ZB_STATUS ZB_CorvexBTDebug_SetCaptureTimeout(uint32_t timeout);
ZB_STATUS ZB_CorvexBTDebug_TriggerCapture(uint32_t reason);
ZB_STATUS ZB_CorvexBTDebug_GeneralDebug(uint32_t code, const void* bytes, uint32_t length);
