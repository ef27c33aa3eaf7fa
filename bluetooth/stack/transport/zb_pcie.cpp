#include "bluetooth/stack/transport/zb_pcie.h"

// Not built yet: the records select by name, and starting answers 102.
namespace {
ZB_STATUS notBuilt(void) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS notBuiltInit(const char*) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS closeNothing(void) { return ZB_OK; }
uint16_t maxPacket(void) { return 2594; }
ZB_STATUS sendNotBuilt(uint8_t, uint16_t, uint16_t) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS sleepOk(void) { return ZB_OK; }
} // namespace

const HciTransport_t ZB_PCIeTransport = {
    ZB_TRANSPORT_KIND_PCIE, "PCIE", notBuilt, notBuilt, notBuilt, maxPacket, sendNotBuilt,
    nullptr, nullptr, sleepOk, nullptr, nullptr, nullptr,
};
const HciDriver_t ZB_PCIeDriver = {
    ZB_DRIVER_KIND_PCIE, "PCIE", "auto", notBuiltInit, nullptr, nullptr, closeNothing, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
void ZB_PCIe_Dump(void) {}
