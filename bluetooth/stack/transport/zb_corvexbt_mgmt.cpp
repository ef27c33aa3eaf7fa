// The kernel-pipe driver's debug operations, carried by the installed
// client of the driver's power and trace management interface.
#include "bluetooth/stack/transport/zb_corvexbt_mgmt.h"

#include <atomic>
#include <cstring>

namespace {

// Carries debug requests to whichever management client is installed. Each ZB_ function calls its
// corvexbt_ counterpart, which goes through callClient to one slot of the shared client record,
// and statusOf turns the platform code into a ZB_STATUS. Before a client is installed, or when its
// slot is null, a request ends as ZB_STATUS_NOT_IMPLEMENTED.
std::atomic<const CorvexBTClient*> client{nullptr};

// Only success and "not supported" keep their meaning; any other platform code is folded into the
// internal error, so the original value is lost here.
ZB_STATUS statusOf(uint32_t platformCode) {
    if (platformCode == CORVEXBT_SUCCESS) return ZB_OK;
    if (platformCode == CORVEXBT_UNSUPPORTED) return ZB_STATUS_NOT_IMPLEMENTED;
    return ZB_STATUS_INTERNAL_ERROR;
}

} // namespace

void corvexbt_set_client(const CorvexBTClient* c) { client.store(c); }

namespace {

// One operation of the installed client; "not supported" without one.
template <class Slot, class... A>
uint32_t callClient(Slot CorvexBTClient::*slot, A... args) {
    // Loaded once, so the null check, the slot check and the call all use the same client even if
    // another thread installs a different one in between.
    const CorvexBTClient* c = client.load();
    return c && c->*slot ? (c->*slot)(args...) : CORVEXBT_UNSUPPORTED;
}

} // namespace

uint32_t corvexbt_set_trace_mode(uint32_t mode) { return callClient(&CorvexBTClient::setTraceMode, mode); }
uint32_t corvexbt_set_trace_level(uint32_t level) { return callClient(&CorvexBTClient::setTraceLevel, level); }
uint32_t corvexbt_set_trace_mask(const CorvexBTTraceMask* mask) {
    return callClient(&CorvexBTClient::setTraceMask, mask);
}
uint32_t corvexbt_set_capture_timeout(uint32_t timeout) {
    return callClient(&CorvexBTClient::setCaptureTimeout, timeout);
}
uint32_t corvexbt_trigger_capture(uint32_t reason) { return callClient(&CorvexBTClient::triggerCapture, reason); }
uint32_t corvexbt_general_debug(uint16_t code, const uint8_t* bytes, uint32_t length) {
    return callClient(&CorvexBTClient::generalDebug, code, bytes, length);
}

// ---- Kernel-pipe driver debug operations -------------------------------------------------------

ZB_STATUS ZB_CorvexBTDebug_SetTraceMode(uint32_t mode) { return statusOf(corvexbt_set_trace_mode(mode)); }
ZB_STATUS ZB_CorvexBTDebug_SetTraceLevel(uint32_t level) { return statusOf(corvexbt_set_trace_level(level)); }
ZB_STATUS ZB_CorvexBTDebug_SetTraceMask(const uint8_t* mask) {
    if (mask == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    CorvexBTTraceMask record;
    // Copied bytewise because the caller's pointer need not be aligned for 64-bit words; the words
    // take the host's byte order.
    std::memcpy(record.words, mask, sizeof record.words);
    return statusOf(corvexbt_set_trace_mask(&record));
}
ZB_STATUS ZB_CorvexBTDebug_SetCaptureTimeout(uint32_t timeout) {
    return statusOf(corvexbt_set_capture_timeout(timeout));
}
ZB_STATUS ZB_CorvexBTDebug_TriggerCapture(uint32_t reason) { return statusOf(corvexbt_trigger_capture(reason)); }
ZB_STATUS ZB_CorvexBTDebug_GeneralDebug(uint32_t code, const void* bytes, uint32_t length) {
    // The driver operation takes a 16-bit code, so only the low half is passed on: 0x12345 arrives
    // as 0x2345.
    return statusOf(corvexbt_general_debug(static_cast<uint16_t>(code), static_cast<const uint8_t*>(bytes), length));
}
