// The bring-up tool's client of the driver's power and trace management
// interface, as far as HCI needs it: calls go to the installed client.
#include "bluetooth/stack/hci/zb_hci_bringup.h"

#include <atomic>

namespace {

std::atomic<const CorvexBTClient*> client{nullptr};

} // namespace

void corvexbt_set_client(const CorvexBTClient* c) { client.store(c); }

uint32_t corvexbt_set_trace_mode(uint32_t mode) {
    const CorvexBTClient* c = client.load();
    return c && c->setTraceMode ? c->setTraceMode(mode) : CORVEXBT_UNSUPPORTED;
}

uint32_t corvexbt_set_trace_level(uint32_t level) {
    const CorvexBTClient* c = client.load();
    return c && c->setTraceLevel ? c->setTraceLevel(level) : CORVEXBT_UNSUPPORTED;
}

uint32_t corvexbt_set_trace_mask(const CorvexBTTraceMask* mask) {
    const CorvexBTClient* c = client.load();
    return c && c->setTraceMask ? c->setTraceMask(mask) : CORVEXBT_UNSUPPORTED;
}

uint32_t corvexbt_set_capture_timeout(uint32_t timeout) {
    const CorvexBTClient* c = client.load();
    return c && c->setCaptureTimeout ? c->setCaptureTimeout(timeout) : CORVEXBT_UNSUPPORTED;
}

uint32_t corvexbt_trigger_capture(uint32_t reason) {
    const CorvexBTClient* c = client.load();
    return c && c->triggerCapture ? c->triggerCapture(reason) : CORVEXBT_UNSUPPORTED;
}

uint32_t corvexbt_general_debug(uint16_t code, uint32_t a, uint32_t b) {
    const CorvexBTClient* c = client.load();
    return c && c->generalDebug ? c->generalDebug(code, a, b) : CORVEXBT_UNSUPPORTED;
}
