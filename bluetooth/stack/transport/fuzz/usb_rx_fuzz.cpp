// Transfers from a USB controller through the USB transport's cutter.
//
// Input: byte 0 picks the endpoint (even: events on the interrupt pipe,
// odd: ACL on the bulk pipe) and byte 1 the size of the transfers the rest
// is cut into (1 to 256), as the completion context would hand them over.
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/zb_usb.h"

namespace {

volatile uint8_t gSink;
uint32_t gMax = 0;

uint8_t* noPacket(void) { return nullptr; }
// Touches every byte handed up, so that a read past a packet shows.
ZB_STATUS deliver(ZB_RxPacketRecord* const* records, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const ZB_RxPacketRecord* r = records[i];
        if (r->length > gMax || r->length < 2) __builtin_trap();
        uint8_t x = 0;
        for (uint16_t k = 0; k < r->length; ++k) x ^= r->bytes[k];
        gSink = x;
        ZB_USB_ReturnRxRecord(records[i]);
    }
    return ZB_OK;
}
void ignore(ZB_STATUS) {}
const ZB_USBCalls kCalls = {noPacket, deliver, ignore, ignore};

bool setUp() {
    ZB_StackWrapperToken_Init();
    ZB_USB_SetCallsForTesting(&kCalls);
    ZB_USB_StartRxForTesting(false);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    if (size < 2) return 0;
    const uint8_t kind = (data[0] & 1) ? 2 : 4;
    const size_t chunk = size_t(data[1]) + 1;
    gMax = kind == 4 ? 257 : ZB_USB_RECORD_CAPACITY;
    ZB_USBRxStream stream;
    ZB_USB_InitRxStream(&stream, kind);
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        ZB_USB_CutTransfer(&stream, data + at, uint32_t(n));
        // Deliver now and then, so that the ready list also fills up.
        if ((at / chunk) % 7 == 0) ZB_USB_DeliverReadyForTesting();
    }
    ZB_USB_DeliverReadyForTesting();
    ZB_USB_ResetRxStream(&stream);
    return 0;
}
