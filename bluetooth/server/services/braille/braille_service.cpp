#include "bluetooth/server/services/braille/braille_service.h"

#include <cstring>
#include <vector>

#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Braille");

constexpr uint16_t kSerialPortClass = 0x1101;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint16_t kRfcommProtocol = 0x0003;
constexpr uint16_t kL2capProtocol = 0x0100;
constexpr int32_t kConnectionStatusBase = 20000;
// ComPortHandler: read-write, one terminal per device.
constexpr uint8_t kModeReadWrite = 0;

const ZB_RFCOMM_POLICY kPolicy = ZB_L2CAP_ServiceRequirement(kSerialPortClass);

uint64_t linkOf(const BdAddr& a) {
    uint64_t v = 0;
    for (uint8_t b : a) v = v << 8 | b;
    return v;
}
uint64_t linkOf(Device* device) { return linkOf(device->getAddress()); }

BdAddr toAddress(const uint8_t* bytes) {
    BdAddr a{};
    std::memcpy(a.data(), bytes, a.size());
    return a;
}

// ---- Stack callbacks ----
void onIncoming(const uint8_t* address, uint8_t, uint16_t, uint16_t handle) {
    BrailleProfile::instance()->incomingConnection(address, handle);
}
void onConfirmed(uint16_t handle, uint16_t, ZB_STATUS status) {
    BrailleProfile::instance()->connectConfirmed(handle, status);
}
void onDisconnected(uint16_t handle, ZB_STATUS reason) { BrailleProfile::instance()->disconnected(handle, reason); }
void onData(uint16_t handle, const uint8_t* data, uint16_t length) {
    BrailleProfile::instance()->dataReceived(handle, data, length);
}
void onWritten(uint16_t handle, const uint8_t*, uint16_t, ZB_STATUS status) {
    BrailleProfile::instance()->writeCompleted(handle, status);
}
const ZB_RFCOMM_INDICATIONS kIndications = {onDisconnected, onData, nullptr, nullptr, nullptr};

// The "Braille" record; the channel element is filled in at registration.
ZB_DataElement gSerialPort[] = {ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, kSerialPortClass)};
ZB_DataElement gL2cap[] = {ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, kL2capProtocol)};
ZB_DataElement gRfcomm[] = {ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, kRfcommProtocol),
                            ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, 0)};
ZB_DataElement gProtocols[] = {ZB_DataElement_List(ZB_DATAELEM_SEQ, gL2cap, 1),
                               ZB_DataElement_List(ZB_DATAELEM_SEQ, gRfcomm, 2)};
ZB_DataElement gProfile[] = {ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, kSerialPortClass),
                             ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, 0x0100)};
ZB_DataElement gProfiles[] = {ZB_DataElement_List(ZB_DATAELEM_SEQ, gProfile, 2)};
ZB_SDPDB_ATTRIBUTE gAttributes[] = {
    {0x0001, ZB_DataElement_List(ZB_DATAELEM_SEQ, gSerialPort, 1)},
    {0x0004, ZB_DataElement_List(ZB_DATAELEM_SEQ, gProtocols, 2)},
    {0x0009, ZB_DataElement_List(ZB_DATAELEM_SEQ, gProfiles, 1)},
};
ZB_SDPDB_ATTRIBUTE gTexts[] = {{0x0100, {}}};

} // namespace

BrailleProfile::BrailleProfile()
    : Profile(kProfileKindBraille), ComPortHandler(kModeReadWrite, true, kBrailleBufferSize, kBrailleFrameSize) {}

BrailleProfile::~BrailleProfile() { shutdownPorts(); }

BrailleProfile* BrailleProfile::instance() {
    static BrailleProfile* profile = new BrailleProfile();
    return profile;
}

bool BrailleProfile::serverCapability() {
    return capability_ ? capability_() : PlatformCapabilities::instance()->supportsBrailleServer();
}

int32_t BrailleProfile::registerWithStack() {
    if (!serverCapability()) return 0;
    uint8_t channel = 0;
    ZB_STATUS s = ZB_RFCOMM_RegisterServer(onIncoming, &kIndications, kBrailleFrameSize, kBrailleBufferSize, &channel,
                                           &kPolicy);
    if (s != ZB_OK) {
        kLog.error("Failed to register RFCOMM server - result was %d", int(s));
        return 1;
    }
    serverChannel_ = channel;
    gRfcomm[1] = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, channel);
    gTexts[0].value = ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Braille");
    const ZB_SDPDB_RECORD record = {gAttributes, 3, gTexts, 1};
    s = ZB_SDPDB_AddServiceRecord(&record, &recordHandle_);
    if (s != ZB_OK) {
        kLog.error("Failed to register SDP service record - result was %d", int(s));
        recordHandle_ = 0;
        return 1;
    }
    return 0;
}

int32_t BrailleProfile::deregisterFromStack() {
    if (!serverCapability()) return 0;
    if (recordHandle_ != 0) ZB_SDPDB_RemoveServiceRecord(recordHandle_);
    recordHandle_ = 0;
    const ZB_STATUS s = ZB_RFCOMM_DeregisterServer(serverChannel_);
    serverChannel_ = 0;
    if (s == ZB_STATUS_INVALID_PARAMETERS) {
        kLog.error("Failed to deregister RFCOMM server - result was %d", int(s));
        return 1;
    }
    return 0;
}

int32_t BrailleProfile::cleanup() {
    closeAllAsync();
    return 0;
}

bool BrailleProfile::findRfcommChannel(Device* device, bool* hasList, uint8_t* channel) {
    *hasList = false;
    if (device == nullptr) return false;
    std::vector<ZB_DataElement> protocols;
    if (!device->getSdpAttributeUuids(BT_DataElement_Uuid16(kSerialPortClass), kProtocolDescriptorList, &protocols))
        return false;
    *hasList = true;
    const ZB_DataElement rfcomm = BT_DataElement_Uuid16(kRfcommProtocol);
    bool found = false;
    for (ZB_DataElement& entry : protocols) {
        // The first (RFCOMM, channel) pair.
        if (!found && entry.type == ZB_DATAELEM_SEQ && entry.size == 2 && entry.value.elements != nullptr &&
            entry.value.elements[0].type == ZB_DATAELEM_UUID &&
            BT_DataElement_UuidEqual(&entry.value.elements[0], &rfcomm) &&
            entry.value.elements[1].type == ZB_DATAELEM_UINT && entry.value.elements[1].size <= 4) {
            const uint32_t value = entry.value.elements[1].value.u32;
            // RFCOMM server channels are 1 to 30.
            if (value >= 1 && value <= 30) {
                *channel = uint8_t(value);
                found = true;
            }
        }
        BT_DataElement_Free(&entry);
    }
    return found;
}

int32_t BrailleProfile::connectDevice(Device* device) {
    if (device == nullptr) {
        kLog.error("Cannot connect to NULL device");
        return 1;
    }
    bool hasList = false;
    uint8_t channel = 0;
    if (!findRfcommChannel(device, &hasList, &channel)) {
        if (!hasList) {
            kLog.error("Braille service not supported by device %{private}s", DescribeDevice(device));
        } else {
            kLog.error("No rfcomm channel found for this profile");
        }
        return kBrailleNoService;
    }
    kLog.debug("Initiating outgoing Braille connection request to device %{private}s on rfcomm channel %d",
               DescribeDevice(device), int(channel));
    uint16_t handle = 0;
    const ZB_STATUS s = ZB_RFCOMM_Connect(onConfirmed, &kIndications, device->getAddress().data(), channel,
                                          kBrailleFrameSize, kBrailleBufferSize, &handle, &kPolicy);
    if (s != ZB_OK) {
        kLog.error("Braille connection failed - result was %{bluetooth:ZB_STATUS}u", s);
        return kBrailleNoService;
    }
    setDeviceHandle(device, handle);
    return 0;
}

int32_t BrailleProfile::disconnectDevice(Device* device) {
    const uint32_t handle = device != nullptr ? getDeviceHandle(device) : 0;
    const ZB_STATUS s = handle != 0 ? ZB_RFCOMM_Disconnect(uint16_t(handle)) : ZB_STATUS_INVALID_PARAMETERS;
    if (s != ZB_OK) {
        kLog.error("Failed to disconnect - result was %{bluetooth:ZB_STATUS}u", s);
        return 1;
    }
    return 0;
}

void BrailleProfile::incomingConnection(const uint8_t* address, uint16_t handle) {
    Device* device = DeviceManager::instance()->getDevice(toAddress(address), true);
    kLog.notice("Received incoming connection attempt from device %s", DescribeDevice(device));
    if (device != nullptr && canAcceptIncoming(device)) {
        const ZB_STATUS s = ZB_RFCOMM_Accept(onConfirmed, handle, true);
        if (s != ZB_OK) {
            kLog.error("Failed to %s connection attempt - result was %d", "accept", int(s));
            return;
        }
        setDeviceHandle(device, handle);
        connectionStarted(device, true);
        return;
    }
    kLog.notice("Denying connection attempt");
    const ZB_STATUS s = ZB_RFCOMM_Accept(onConfirmed, handle, false);
    if (s != ZB_OK) kLog.error("Failed to %s connection attempt - result was %d", "deny", int(s));
}

void BrailleProfile::connectConfirmed(uint16_t handle, ZB_STATUS status) {
    uint8_t address[6];
    const ZB_STATUS s = ZB_RFCOMM_GetLinkAddress(handle, address);
    if (s != ZB_OK) {
        kLog.error("Error retrieving BD_ADDR from handle - result was %{bluetooth:ZB_STATUS}u", s);
        return;
    }
    Device* device = DeviceManager::instance()->getDevice(toAddress(address), true);
    if (device == nullptr) return;
    openSerialPort(device, status);
}

void BrailleProfile::openSerialPort(Device* device, ZB_STATUS status) {
    if (status != ZB_OK) {
        connectionCompleted(device, MapStackStatus(status, kConnectionStatusBase));
        return;
    }
    if (!openPty(linkOf(device))) {
        // The link stays up in the connecting state; its end cleans up.
        kLog.error("Failed to open serial port for braille connection to device %{private}s", DescribeDevice(device));
        return;
    }
    kLog.notice("Braille display %{private}s on %{public}s", DescribeDevice(device),
                ttyName(linkOf(device)).value_or(std::string()).c_str());
    connectionCompleted(device, 0);
}

void BrailleProfile::dataReceived(uint16_t handle, const uint8_t* data, uint16_t length) {
    Device* device = handle != 0 ? getDeviceForHandle(handle) : nullptr;
    if (device == nullptr) {
        kLog.error("Cannot write to NULL device");
        return;
    }
    writeToLink(linkOf(device), data, length, false);
}

bool BrailleProfile::deliverToStack(uint64_t link, const uint8_t* bytes, size_t length) {
    Device* device = DeviceManager::instance()->getDeviceByAddress(link, false);
    if (device == nullptr) {
        kLog.error("Cannot read from NULL device");
        return false;
    }
    return sendToDevice(device, bytes, length);
}

bool BrailleProfile::sendToDevice(Device* device, const uint8_t* bytes, size_t length) {
    ZB_STATUS s = ZB_STATUS_INVALID_PARAMETERS;
    {
        StackLockGuard lock;
        const uint32_t handle = getDeviceHandle(device);
        // The terminal's read buffer stays as it is until reading resumes,
        // which is after this write completed.
        if (handle != 0 && length <= kBrailleBufferSize)
            s = ZB_RFCOMM_Write(onWritten, uint16_t(handle), bytes, uint16_t(length));
    }
    if (s == ZB_OK) return true;
    kLog.error("Failed to send data to BT device - result was %{bluetooth:ZB_STATUS}u", s);
    resumePortReading(device);
    return false;
}

void BrailleProfile::writeCompleted(uint16_t handle, ZB_STATUS status) {
    if (status != ZB_OK) kLog.error("Invalid write - result was %{bluetooth:ZB_STATUS}u", status);
    resumePortReading(handle != 0 ? getDeviceForHandle(handle) : nullptr);
}

void BrailleProfile::resumePortReading(Device* device) {
    if (device == nullptr) {
        kLog.error("Cannot read from NULL device");
        return;
    }
    resumeReading(linkOf(device));
}

void BrailleProfile::disconnected(uint16_t handle, ZB_STATUS reason) {
    Device* device = handle != 0 ? getDeviceForHandle(handle) : nullptr;
    if (device == nullptr) return;
    disconnectionCompleted(device, false, int32_t(reason));
    closeLinkAsync(linkOf(device));
}

std::optional<std::string> BrailleProfile::portName(Device* device) {
    if (device == nullptr) return std::nullopt;
    return ttyName(linkOf(device));
}

// ---- BrailleService ----

BrailleService::BrailleService() : Service("BrailleService", int32_t(kServiceMaskBrailleDisplay)) {
    registerProfile(BrailleProfile::instance());
}

BrailleService* BrailleService::instance() {
    static BrailleService* service = new BrailleService();
    return service;
}

void BrailleService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    bool hasList = false;
    uint8_t channel = 0;
    if (device->hasSdpRecords()) BrailleProfile::findRfcommChannel(device, &hasList, &channel);
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(kServiceMaskBrailleDisplay, hasList ? kServiceSupportSupported : kServiceSupportUnsupported,
                              now);
}

std::optional<std::string> BrailleService::serialPortPath(Device* device) {
    return BrailleProfile::instance()->portName(device);
}

std::string BrailleService::getPortName(Device* device) { return serialPortPath(device).value_or(std::string()); }

} // namespace kelp
