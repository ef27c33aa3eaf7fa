// What HCI needs of the controller bring-up tool: the client of the kernel
// driver's controller power and trace management interface. Each operation
// returns the platform's return code (0 success, 0xE00002C7 not supported).
//
// There is no such driver interface here, so until the bring-up tool's own
// client is built every operation answers "not supported"; an implementation
// installs itself with corvexbt_set_client.
#pragma once

#include <cstdint>

inline constexpr uint32_t CORVEXBT_SUCCESS = 0;
inline constexpr uint32_t CORVEXBT_UNSUPPORTED = 0xE00002C7;

// Which controller trace sources are on; one bit per source and word.
struct CorvexBTTraceMask {
    uint32_t words[4];
};

uint32_t corvexbt_set_trace_mode(uint32_t mode);
uint32_t corvexbt_set_trace_level(uint32_t level);
uint32_t corvexbt_set_trace_mask(const CorvexBTTraceMask* mask);
uint32_t corvexbt_set_capture_timeout(uint32_t timeout);
uint32_t corvexbt_trigger_capture(uint32_t reason);
uint32_t corvexbt_general_debug(uint16_t code, uint32_t a, uint32_t b);

// The operations of one client; a null entry answers "not supported".
struct CorvexBTClient {
    uint32_t (*setTraceMode)(uint32_t mode);
    uint32_t (*setTraceLevel)(uint32_t level);
    uint32_t (*setTraceMask)(const CorvexBTTraceMask* mask);
    uint32_t (*setCaptureTimeout)(uint32_t timeout);
    uint32_t (*triggerCapture)(uint32_t reason);
    uint32_t (*generalDebug)(uint16_t code, uint32_t a, uint32_t b);
};

// Installs `client` (null: none). The record must outlive its use.
void corvexbt_set_client(const CorvexBTClient* client);
