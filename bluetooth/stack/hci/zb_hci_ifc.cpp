// Least bodies of HCI's entry points, until the HCI layer replaces them.
#include "bluetooth/stack/hci/zb_hci_ifc.h"

#include <atomic>

namespace {

std::atomic<ZB_HCIIfc_RxSink> rxSink{nullptr};

} // namespace

void ZB_HCIIfc_DataReceived(uint8_t packetType, const uint8_t* bytes, uint16_t length) {
    if (ZB_HCIIfc_RxSink sink = rxSink.load()) sink(packetType, bytes, length);
}

void ZB_HCIIfc_SetRxSink(ZB_HCIIfc_RxSink sink) { rxSink.store(sink); }

void ZB_HCICmdQ_Dump(void) {}
void ZB_HCIFlow_Dump(void) {}
