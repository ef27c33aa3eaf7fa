// Least bodies of the transport entry points, until the transports replace
// them. The placeholders answer 102 (not implemented) like the records in
// force before a selection.
#include "bluetooth/stack/transport/zb_transport.h"

#include <atomic>

namespace {

ZB_STATUS nullOpen(int, const char*) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS nullClose(void) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS nullWrite(const uint8_t*, uint16_t) { return ZB_STATUS_NOT_IMPLEMENTED; }

const HciDriver_t kNullDriver = {
    1, "NULL UART", nullptr, nullptr, nullOpen, nullptr, nullClose, nullWrite,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

ZB_STATUS nullStatus(void) { return ZB_STATUS_NOT_IMPLEMENTED; }
uint16_t nullMaxPacket(void) { return 0; }
ZB_STATUS nullSend(uint8_t, uint16_t, uint16_t) { return ZB_STATUS_NOT_IMPLEMENTED; }
void nullTxDone(uint8_t*, uint32_t, ZB_STATUS) {}
uint16_t nullDeliver(const uint8_t*, uint32_t) { return 0; }
ZB_STATUS nullRaw(uint8_t, uint16_t, uint16_t, const uint8_t*) { return ZB_STATUS_NOT_IMPLEMENTED; }
void nullSuspend(void) {}

const HciTransport_t kNullTransport = {
    1, "NULL Transport", nullStatus, nullStatus, nullStatus, nullMaxPacket, nullSend,
    nullTxDone, nullDeliver, nullStatus, nullRaw, nullSuspend, nullStatus,
};

std::atomic<const HciDriver_t*> installedDriver{nullptr};
std::atomic<const HciTransport_t*> installedTransport{nullptr};
std::atomic<const HciDriver_t*> currentDriver{&kNullDriver};
std::atomic<const HciTransport_t*> currentTransport{&kNullTransport};

std::atomic<ZB_StaticSettingsHook> settingsHook{nullptr};
std::atomic<void*> settingsContext{nullptr};
std::atomic<ZB_USB_RxRecordSink> rxRecordSink{nullptr};

} // namespace

ZB_STATUS ZB_Transport_Select(const HciDriver_t** driver, const HciTransport_t** transport) {
    const HciDriver_t* d = installedDriver.load();
    const HciTransport_t* t = installedTransport.load();
    if (!d || !t) return ZB_PLTF_INIT_ERROR;
    currentDriver.store(d);
    currentTransport.store(t);
    if (driver) *driver = d;
    if (transport) *transport = t;
    return ZB_OK;
}

const HciDriver_t* ZB_Transport_CurrentDriver(void) { return currentDriver.load(); }

const HciTransport_t* ZB_Transport_Current(void) { return currentTransport.load(); }

void ZB_Transport_Install(const HciDriver_t* driver, const HciTransport_t* transport) {
    installedDriver.store(driver);
    installedTransport.store(transport);
    if (!driver || !transport) {
        currentDriver.store(&kNullDriver);
        currentTransport.store(&kNullTransport);
    }
}

ZB_STATUS ZB_Transport_PrepareForSleep(void) {
    const HciTransport_t* t = currentTransport.load();
    if (!t->prepareForSleep) return ZB_OK;
    return t->prepareForSleep();
}

void ZB_Transport_SuspendRxRouting(void) {
    const HciTransport_t* t = currentTransport.load();
    if (t->suspendRxRouting) t->suspendRxRouting();
}

ZB_STATUS ZB_Transport_Terminate(void) {
    const HciTransport_t* t = currentTransport.load();
    return t->terminate ? t->terminate() : ZB_OK;
}

void ZB_Stack_SetStaticSettingsHook(ZB_StaticSettingsHook hook, void* context) {
    settingsContext.store(context);
    settingsHook.store(hook);
}

ZB_StaticSettingsHook ZB_Stack_GetStaticSettingsHook(void** context) {
    if (context) *context = settingsContext.load();
    return settingsHook.load();
}

void ZB_USB_ReturnRxRecord(ZB_RxPacketRecord* record) {
    if (ZB_USB_RxRecordSink sink = rxRecordSink.load()) sink(record);
}

void ZB_USB_SetRxRecordSink(ZB_USB_RxRecordSink sink) { rxRecordSink.store(sink); }

void ZB_PCIe_Dump(void) {}
