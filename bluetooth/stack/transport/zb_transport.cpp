// Transport selection, the two tables and the thin entry points into the
// chosen transport and driver.
#include "bluetooth/stack/transport/zb_transport.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_corvexbt.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_h4ds.h"
#include "bluetooth/stack/transport/zb_h5.h"
#include "bluetooth/stack/transport/zb_pcie.h"
#include "bluetooth/stack/transport/zb_uart_driver.h"
#include "bluetooth/stack/transport/zb_usb.h"
#include "platform/deviceports/deviceports.h"

namespace dp = tessel::deviceports;
namespace prim = tessel::prim;

namespace {

void logText(const char* format, const char* text) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, format, text);
}

// ---- The host in force until HCI installs its own --------------------------------------

void noPacket(uint8_t, const uint8_t*, uint16_t) {}
void noCompletion(uint8_t, ZB_STATUS) {}
void noReset(void) {}
void noError(ZB_STATUS) {}
void noPayload(uint8_t*) {}
uint8_t* noPacketBuffer(void) { return nullptr; }
void noTraceSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void noTraceReceived(const uint8_t*, size_t, uint8_t) {}
void noNote(const char*) {}
uint8_t unknownKind(uint16_t) { return ZB_HCIFLOW_KIND_UNKNOWN; }
bool no(void) { return false; }

const ZB_TRANSPORT_HOST kNoHost = {
    .dataReceived = noPacket,
    .sendCompleted = noCompletion,
    .deviceHasBeenReset = noReset,
    .dataErrorDetected = noError,
    .fatalErrorDetected = noError,
    .copyPayload = noPayload,
    .getPacket = noPacketBuffer,
    .tracePacketSent = noTraceSent,
    .tracePacketReceived = noTraceReceived,
    .tracePowerNote = noNote,
    .linkKindOfHandle = unknownKind,
    .isPassThroughActive = no,
    .isWakeLineModel = no,
};
std::atomic<const ZB_TRANSPORT_HOST*> gHost{nullptr};

// ---- Placeholders in force until a selection succeeds ----------------------------

ZB_STATUS nullOpen(int, const char*) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS nullClose(void) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS nullWrite(const uint8_t*, uint16_t) { return ZB_STATUS_NOT_IMPLEMENTED; }

const HciDriver_t kNullDriver = {
    ZB_DRIVER_KIND_POSIX, "NULL UART", nullptr, nullptr, nullOpen, nullptr, nullClose, nullWrite,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

ZB_STATUS nullStatus(void) { return ZB_STATUS_NOT_IMPLEMENTED; }
uint16_t nullMaxPacket(void) { return 0; }
ZB_STATUS nullSend(uint8_t, uint16_t, uint16_t) { return ZB_STATUS_NOT_IMPLEMENTED; }
void nullTxDone(uint8_t*, uint32_t, ZB_STATUS) {}
uint16_t nullDeliver(const uint8_t*, uint32_t) { return ZB_STATUS_NOT_IMPLEMENTED; }
ZB_STATUS nullRaw(uint8_t, uint16_t, uint16_t, const uint8_t*) { return ZB_STATUS_NOT_IMPLEMENTED; }
void nullSuspend(void) {}

const HciTransport_t kNullTransport = {
    ZB_TRANSPORT_KIND_H4, "NULL Transport", nullStatus, nullStatus, nullStatus, nullMaxPacket, nullSend,
    nullTxDone, nullDeliver, nullStatus, nullRaw, nullSuspend, nullStatus,
};

// ---- State --------------------------------------------------------------------------

std::atomic<bool> installed{false};
std::atomic<const HciDriver_t*> installedDriver{nullptr};
std::atomic<const HciTransport_t*> installedTransport{nullptr};
std::atomic<const HciDriver_t*> currentDriver{&kNullDriver};
std::atomic<const HciTransport_t*> currentTransport{&kNullTransport};

// The driver argument outlives every selection that hands it out: a
// replaced argument is kept, never freed, as a driver thread may read it.
std::mutex argumentMutex;
// Never destroyed, so that the arguments stay reachable until exit.
std::vector<std::string*>* argumentStore = new std::vector<std::string*>;
std::atomic<const char*> driverArgument{nullptr};

std::mutex encodingMutex;
bool encodingRead = false;
uint32_t encodingValue = 3;


void setArgument(const char* text) {
    if (!text) {
        driverArgument.store(nullptr);
        return;
    }
    std::lock_guard<std::mutex> guard(argumentMutex);
    argumentStore->push_back(new std::string(text));
    driverArgument.store(argumentStore->back()->c_str());
}

const HciTransport_t* findTransport(const char* name) {
    for (size_t i = 0; ZB_TransportTable[i]; ++i)
        if (std::strcmp(ZB_TransportTable[i]->name, name) == 0) return ZB_TransportTable[i];
    return nullptr;
}

const HciDriver_t* driverNamed(const char* name) {
    for (size_t i = 0; ZB_DriverTable[i]; ++i)
        if (std::strcmp(ZB_DriverTable[i]->name, name) == 0) return ZB_DriverTable[i];
    return nullptr;
}

// First 4 bytes, little-endian, of a device-tree node's data property.
bool readEncoding(const char* node, uint32_t* value) {
    dp::Entry entry = dp::matchingService(dp::Matching::byName(node));
    if (!entry) return false;
    prim::Ref<prim::Data> data = entry.dataProperty("transport-encoding");
    if (!data || data->size() < 4) return false;
    auto b = data->bytes();
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

ZB_STATUS selectFromEnvironment(const char* value, const HciDriver_t** driver, const HciTransport_t** transport) {
    char copy[256];
    std::strncpy(copy, value, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    // Fields as a tokenizer yields them: empty ones are skipped.
    char* fields[3] = {nullptr, nullptr, nullptr};
    char* save = nullptr;
    int n = 0;
    for (char* f = strtok_r(copy, ":", &save); f && n < 3; f = strtok_r(nullptr, ":", &save)) fields[n++] = f;
    if (!fields[0]) return ZB_PLTF_INIT_ERROR;

    logText("Searching for transport: \"%s\"\n", fields[0]);
    const HciTransport_t* t = findTransport(fields[0]);
    if (!t) {
        logText("FATAL ERROR - HCI Transport\t%s could not be matched.\n", fields[0]);
        return ZB_PLTF_INIT_ERROR;
    }
    const HciDriver_t* d = ZB_Transport_FindDriver(fields[1] ? fields[1] : fields[0]);
    if (!d) return ZB_PLTF_INIT_ERROR;
    setArgument(fields[2] ? fields[2] : d->argument);
    *driver = d;
    *transport = t;
    return ZB_OK;
}

void selectFromDeviceTree(const HciDriver_t** driver, const HciTransport_t** transport) {
    logText("%s", "BT_HCI_TRANSPORT not set - Attempting to read from plist.\n");
    const char* t = "USB";
    const char* d = "USB";
    switch (ZB_GetTransportEncoding()) {
    case 0: logText("%s", "HCI Transport is set to USB\n"); break;
    case 1: logText("%s", "HCI Transport is set to H4\n"); t = "H4"; d = "POSIX"; break;
    case 2: logText("%s", "HCI Transport is set to H4DS\n"); t = "H4DS"; d = "POSIX"; break;
    case 3: logText("%s", "HCI Transport is set to H4BC\n"); t = "H4BC"; d = "POSIX"; break;
    case 4: logText("%s", "HCI Transport is set to H5\n"); t = "H5"; d = "POSIX"; break;
    case 5: logText("%s", "BCSP Transport not supported - Setting to USB\n"); break;
    case 6: logText("%s", "HCI Transport is set to CORVEXBT\n"); t = d = "CORVEXBT"; break;
    case 7: logText("%s", "HCI Transport is set to PCIE\n"); t = d = "PCIE"; break;
    default: logText("%s", "HCI Transport is unknown - Setting to USB\n"); break;
    }
    *transport = findTransport(t);
    *driver = driverNamed(d);
    setArgument((*driver)->argument);
}

} // namespace

const HciTransport_t* const ZB_TransportTable[] = {
    &ZB_USBTransport, &ZB_H4DSTransport, &ZB_H4BCTransport, &ZB_H4Transport, &ZB_H5Transport,
    &ZB_CorvexBTTransport, &ZB_VirtTransport, &ZB_PCIeTransport, nullptr,
};

const HciDriver_t* const ZB_DriverTable[] = {
    &ZB_USBDriver, &ZB_PosixDriver, &ZB_CorvexBTDriver, &ZB_VirtDriver, &ZB_PCIeDriver, nullptr,
};

// ---- Selection ------------------------------------------------------------------------

const HciDriver_t* ZB_Transport_FindDriver(const char* name) {
    logText("Searching for driver: \"%s\"\n", name);
    const HciDriver_t* d = driverNamed(name);
    if (!d) logText("FATAL ERROR - HCI Driver\t %s could not be matched.\n", name);
    return d;
}

ZB_STATUS ZB_Transport_Select(const HciDriver_t** driver, const HciTransport_t** transport) {
    const HciDriver_t* d = nullptr;
    const HciTransport_t* t = nullptr;
    if (installed.load()) {
        d = installedDriver.load();
        t = installedTransport.load();
        if (!d || !t) return ZB_PLTF_INIT_ERROR;
        setArgument(d->argument);
    } else if (const char* value = std::getenv("BT_HCI_TRANSPORT")) {
        ZB_STATUS status = selectFromEnvironment(value, &d, &t);
        if (status != ZB_OK) return status;
    } else {
        selectFromDeviceTree(&d, &t);
    }
    if (driver) *driver = d;
    if (transport) *transport = t;
    return ZB_OK;
}

const HciDriver_t* ZB_Transport_CurrentDriver(void) { return currentDriver.load(); }
const HciTransport_t* ZB_Transport_Current(void) { return currentTransport.load(); }
const char* ZB_Transport_DriverArgument(void) { return driverArgument.load(); }

uint32_t ZB_GetTransportEncoding(void) {
    std::lock_guard<std::mutex> guard(encodingMutex);
    if (!encodingRead) {
        encodingRead = true;
        uint32_t value = 0;
        if (readEncoding("halyard-bt", &value) || readEncoding("bluetooth", &value)) {
            encodingValue = value;
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "DeviceTree transport = 0x%08x\n", unsigned(value));
        } else {
            encodingValue = 3;
        }
    }
    return encodingValue;
}

uint32_t ZB_GetTransportBaudRate(void) {
    if (const char* value = std::getenv("BT_BAUDRATE")) return uint32_t(std::strtoul(value, nullptr, 0));
    dp::Entry entry = dp::matchingService(dp::Matching::byName("bluetooth"));
    if (entry) {
        prim::Ref<prim::Data> data = entry.dataProperty("transport-speed");
        if (data && data->size() >= 4) {
            auto b = data->bytes();
            uint32_t speed = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "DeviceTree speed = %d\n", int(speed));
            if (speed > 115199) return speed;
        }
    }
    return 2400000;
}

// ---- Start and the stack-facing entry points ------------------------------------------

ZB_STATUS ZB_Transport_Init(void) {
    const HciDriver_t* d = nullptr;
    const HciTransport_t* t = nullptr;
    if (ZB_Transport_Select(&d, &t) != ZB_OK) {
        logText("%s", "FATAL ERROR - no hci driver was found\n");
        return ZB_STATUS_NOT_IMPLEMENTED;
    }
    currentDriver.store(d);
    currentTransport.store(t);
    if (t->kind == ZB_TRANSPORT_KIND_USB) {
        ZB_STATUS status = ZB_Driver_Init();
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, status, "Driver init");
    }
    ZB_STATUS status = t->init ? t->init() : ZB_OK;
    if (status != ZB_OK && status != ZB_STATUS_INITIALIZATION_PENDING)
        logText("Failed to initialize transport %s\n", t->name);
    return status;
}

ZB_STATUS ZB_Transport_IsReady(void) {
    const HciTransport_t* t = currentTransport.load();
    return t->isReady ? t->isReady() : ZB_OK;
}

ZB_STATUS ZB_Transport_Terminate(void) {
    const HciTransport_t* t = currentTransport.load();
    return t->terminate ? t->terminate() : ZB_OK;
}

void ZB_Transport_SuspendRxRouting(void) {
    const HciTransport_t* t = currentTransport.load();
    if (t->suspendRxRouting) t->suspendRxRouting();
}

ZB_STATUS ZB_Transport_ResetTransport(void) {
    const HciTransport_t* t = currentTransport.load();
    return t->resetTransport ? t->resetTransport() : ZB_OK;
}

ZB_STATUS ZB_Transport_SendRequest(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength) {
    const HciTransport_t* t = currentTransport.load();
    return t->sendRequest ? t->sendRequest(packetType, handleOrOpcode, payloadLength) : ZB_STATUS_NOT_IMPLEMENTED;
}

uint16_t ZB_Transport_MaxPacketSize(void) {
    const HciTransport_t* t = currentTransport.load();
    return t->maxPacketSize ? t->maxPacketSize() : 0;
}

ZB_STATUS ZB_Transport_PrepareForSleep(void) {
    const HciTransport_t* t = currentTransport.load();
    return t->prepareForSleep ? t->prepareForSleep() : ZB_OK;
}

// ---- Driver-facing entry points ----------------------------------------------------------

ZB_STATUS ZB_Driver_Init(void) {
    const HciDriver_t* d = currentDriver.load();
    if (!d->init) return ZB_OK;
    ZB_STATUS status = d->init(driverArgument.load());
    if (status != ZB_OK) logText("Failed to initialize driver %s\n", d->name);
    return status;
}

ZB_STATUS ZB_Driver_OpenSerial(int mode) {
    const HciDriver_t* d = currentDriver.load();
    ZB_STATUS status = d->openSerial ? d->openSerial(mode, driverArgument.load()) : ZB_STATUS_NOT_IMPLEMENTED;
    if (status != ZB_OK) logText("Failed to initialize driver %s\n", d->name);
    return status;
}

ZB_STATUS ZB_Driver_OpenPath(void) {
    const HciDriver_t* d = currentDriver.load();
    ZB_STATUS status = d->openPath ? d->openPath(driverArgument.load()) : ZB_STATUS_NOT_IMPLEMENTED;
    if (status != ZB_OK) logText("Failed to initialize driver %s\n", d->name);
    return status;
}

ZB_STATUS ZB_Driver_Close(void) {
    const HciDriver_t* d = currentDriver.load();
    return d->close ? d->close() : ZB_OK;
}

ZB_STATUS ZB_Driver_Write(const uint8_t* bytes, uint16_t length) {
    const HciDriver_t* d = currentDriver.load();
    return d->write ? d->write(bytes, length) : ZB_STATUS_NOT_IMPLEMENTED;
}

void ZB_Transport_TxDone(uint8_t* buffer, uint32_t size, ZB_STATUS status) {
    const HciTransport_t* t = currentTransport.load();
    if (t->txDone) t->txDone(buffer, size, status);
}

uint16_t ZB_Transport_DeliverBytes(const uint8_t* bytes, uint32_t count) {
    const HciTransport_t* t = currentTransport.load();
    // A transport that wants nothing more is still read in full buffers.
    return t->deliverBytes ? t->deliverBytes(bytes, count) : uint16_t(ZB_UART_BUFFER_SIZE);
}

// ---- Static settings hook, other transports ---------------------------------------------


// ---- The host above --------------------------------------------------------------------------

void ZB_Transport_SetHost(const ZB_TRANSPORT_HOST* host) { gHost.store(host); }

const ZB_TRANSPORT_HOST& ZB_Transport_Host(void) {
    const ZB_TRANSPORT_HOST* host = gHost.load();
    return host != nullptr ? *host : kNoHost;
}

// ---- Test seams ---------------------------------------------------------------------------

void ZB_Transport_Install(const HciDriver_t* driver, const HciTransport_t* transport) {
    installedDriver.store(driver);
    installedTransport.store(transport);
    installed.store(true);
    currentDriver.store(driver && transport ? driver : &kNullDriver);
    currentTransport.store(driver && transport ? transport : &kNullTransport);
}

void ZB_Transport_ClearInstall(void) {
    installed.store(false);
    installedDriver.store(nullptr);
    installedTransport.store(nullptr);
    currentDriver.store(&kNullDriver);
    currentTransport.store(&kNullTransport);
}

void ZB_Transport_ResetEncodingForTesting(void) {
    std::lock_guard<std::mutex> guard(encodingMutex);
    encodingRead = false;
}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

// The soft assertion asks the selected driver for a capture.
bool captureDriver(ZB_CaptureTrigger* trigger) {
    const HciDriver_t* driver = nullptr;
    if (ZB_Transport_Select(&driver, nullptr) != ZB_OK || !driver) return false;
    *trigger = driver->triggerCapture;
    return true;
}

} // namespace

// The soft assertion's driver, and the transport's part in preparing for sleep.
void ZB_Transport_InstallHooks(void) {
    ZB_SoftAssert_SetDriverLookup(captureDriver);
    ZB_StackWrapper_SetSleepPreparation(ZB_Transport_PrepareForSleep);
}

namespace {

const ZB_StartupHook kHooks(ZB_Transport_InstallHooks);

} // namespace
