#include "bluetooth/stack/transport/zb_usb.h"

#include <atomic>

// Not built yet: the records select by name, and starting answers 102.
namespace {
ZB_STATUS notBuilt(void) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS notBuiltInit(const char*) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS closeNothing(void) { return ZB_OK; }
uint16_t maxPacket(void) { return 2048; }
ZB_STATUS sendNotBuilt(uint8_t, uint16_t, uint16_t) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS sleepOk(void) { return ZB_OK; }
} // namespace

const HciTransport_t ZB_USBTransport = {
    ZB_TRANSPORT_KIND_USB, "USB", notBuilt, notBuilt, notBuilt, maxPacket, sendNotBuilt,
    nullptr, nullptr, sleepOk, nullptr, nullptr, nullptr,
};
const HciDriver_t ZB_USBDriver = {
    ZB_DRIVER_KIND_USB, "USB", "auto", notBuiltInit, nullptr, nullptr, closeNothing, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

namespace {
std::atomic<ZB_USB_RxRecordSink> rxRecordSink{nullptr};
}

void ZB_USB_ReturnRxRecord(ZB_RxPacketRecord* record) {
    if (ZB_USB_RxRecordSink sink = rxRecordSink.load()) sink(record);
}
void ZB_USB_SetRxRecordSink(ZB_USB_RxRecordSink sink) { rxRecordSink.store(sink); }
