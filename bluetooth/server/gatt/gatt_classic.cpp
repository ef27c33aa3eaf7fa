#include "bluetooth/server/gatt/gatt_classic.h"

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/gatt/att.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

constexpr uint16_t kGattServiceClass = 0x1801;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr int32_t kStackStatusBase = 20000;
constexpr int32_t kNotConnectedReason = 122; // ZB_STATUS_NOT_CONNECTED
constexpr size_t kEirCapacity = 256;

// The internal-build debug switch "CATT" / KEY.
bool cattSetting(const char* key) {
    DebugSettings* settings = DebugSettings::instance();
    if (!settings->isInternalBuild()) return false;
    bool on = false;
    return settings->getBool("CATT", key, &on) && on;
}

// The device's cached SDP record of the GATT service class names its protocols.
bool sdpRecordCarriesGatt(Device* device) {
    return device->hasSdpAttribute(BT_DataElement_Uuid16(kGattServiceClass), kProtocolDescriptorList);
}

// The device's extended inquiry response lists the GATT service UUID.
bool eirListsGatt(Device* device) {
    uint8_t eir[kEirCapacity] = {};
    uint8_t length = 0;
    if (!device->copyEirData(eir, &length)) return false;
    uint32_t complete = 0;
    return ZB_EIR_FindServiceUuid(eir, kGattServiceClass, &complete) == ZB_OK;
}

Device* deviceFor(uint64_t address, bool create) { return DeviceManager::instance()->getDeviceByAddress(address, create); }

uint64_t addressOf(Device* device) { return BT_ATT_AddressValue(device->getAddress().data()); }

// The stack's channel reports only copy their arguments onto the Shoalkit queue.
void onConnectionInd(uint64_t address) {
    GetShoalkitQueue()->async([address] { GATTProfile::instance()->handleIncomingConnection(address); });
}
void onConnectCfm(uint64_t address, ZB_STATUS status) {
    GetShoalkitQueue()->async([address, status] { GATTProfile::instance()->connectConfirmed(address, status); });
}
void onDisconnected(uint64_t address, ZB_STATUS reason) {
    GetShoalkitQueue()->async([address, reason] { GATTProfile::instance()->disconnected(address, reason); });
}
const BT_ATT_CLASSIC_CALLBACKS kCallbacks = {onConnectionInd, onConnectCfm, onDisconnected};

} // namespace

// ---- GATTProfile ----

GATTProfile::GATTProfile() : Profile(kProfileKindGatt) {}

GATTProfile* GATTProfile::instance() {
    static GATTProfile* profile = new GATTProfile();
    return profile;
}

int32_t GATTProfile::registerWithStack() {
    kLog.notice("Register GATT Profile");
    BT_ATT_ClassicRegisterCallbacks(&kCallbacks);
    return 0;
}

int32_t GATTProfile::deregisterFromStack() {
    kLog.notice("Deregister GATT profile");
    BT_ATT_ClassicUnregisterCallbacks();
    return 0;
}

bool GATTProfile::isCattSupported(Device* device) {
    const bool supported =
        device->isFeatureSupported(kCattFeatureBit) && device->isFeatureSupported(kCattServiceFeatureBit);
    kLog.notice("CATT (feature bit) %s for device %s", supported ? "supported" : "not supported",
                device->description());
    if (cattSetting("ForceEnableAll")) {
        kLog.notice("Override, enabling CATT for all devices");
        return true;
    }
    return supported;
}

void GATTProfile::decideIncoming(Device* device, const char* line) {
    StackLockGuard stack;
    const bool accept = canAcceptIncoming(device) && isCattSupported(device);
    kLog.notice(line, accept ? "Accepting" : "Rejecting", device->description());
    const ZB_STATUS status = ATT_ClassicAccept(addressOf(device), accept ? 1 : 0);
    if (status != ZB_OK)
        kLog.error("Failed to accept connection attempt - result was %{bluetooth:ZB_STATUS}u", unsigned(status));
    else if (accept)
        connectionStarted(device, true);
}

void GATTProfile::handleIncomingConnection(uint64_t address) {
    Device* device = deviceFor(address, true);
    if (device == nullptr) return;
    if (device->hasSdpRecords()) {
        decideIncoming(device, "ATT %s incoming connection attempt from device %{private}s");
        return;
    }
    // The channel stays unanswered until the peer's records are known.
    kLog.notice("Delaying incoming ATT connection attempt for device %{private}s as SDP is missing",
                device->description());
    SdpQueryRunner* runner = sdpRunner_ != nullptr ? sdpRunner_ : SdpManager::instance();
    runner->startQuery(device, this, true);
}

void GATTProfile::sdpQueryCompleted(Device* device) {
    if (device == nullptr) return;
    decideIncoming(device, "QueryComplete, %s ATT incoming connection attempt from  device %{private}s");
}

void GATTProfile::connectConfirmed(uint64_t address, ZB_STATUS status) {
    Device* device = deviceFor(address, false);
    if (device == nullptr) {
        kLog.error("Att device map is invalid");
        return;
    }
    StackLockGuard stack;
    kLog.notice("Att connection to device confirmed %{private}s with result %{bluetooth:ZB_STATUS}u",
                device->description(), unsigned(status));
    connectionCompleted(device, status == ZB_OK ? 0 : MapStackStatus(status, kStackStatusBase));
}

void GATTProfile::disconnected(uint64_t address, ZB_STATUS reason) {
    Device* device = deviceFor(address, true);
    if (device == nullptr) {
        kLog.error("Att device map is invalid");
        return;
    }
    StackLockGuard stack;
    kLog.notice("Att disconnection to devices %{private}s with reason %{bluetooth:ZB_STATUS}u", device->description(),
                unsigned(reason));
    disconnectionCompleted(device, false, int32_t(reason));
}

int32_t GATTProfile::connectDevice(Device* device) {
    kLog.notice("GATT connect device \"%s\"", device->getName());
    bool sdpOverride = false;
    if (cattSetting("EnableSdp")) {
        sdpOverride = sdpRecordCarriesGatt(device);
        if (!sdpOverride)
            kLog.error("GATT service not supported by device (SDP) %{private}s", device->description());
    }
    if (!isCattSupported(device)) {
        kLog.error("Not making outgoing CATT connection to device");
        if (!sdpOverride) return kServiceConnectionEnded;
    }
    const ZB_STATUS status = BT_ATT_ClassicConnect(addressOf(device));
    if (status != ZB_OK) {
        kLog.error("GATT failed to connect - result was %{bluetooth:ZB_STATUS}u", unsigned(status));
        return kServiceFailed;
    }
    return 0;
}

int32_t GATTProfile::disconnectDevice(Device* device) {
    kLog.notice("GATT disconnecting device \"%s\"", device->getName());
    const ZB_STATUS status = BT_ATT_ClassicDisconnect(addressOf(device));
    if (status != ZB_OK) {
        kLog.error("GATT Failed to disconnect GATT profile from device %{private}s with result "
                   "%{bluetooth:ZB_STATUS}u",
                   device->description(), unsigned(status));
        // Nothing is left to close: the device counts as gone.
        disconnectionCompleted(device, false, kNotConnectedReason);
    }
    return 0;
}

void GATTProfile::fastConnectStarted(Device* device) { connectionStarted(device, true); }

// ---- GATTService ----

GATTService::GATTService() : Service("GATTService", int32_t(kServiceMaskGattClassic)), profile_(GATTProfile::instance()) {
    registerProfile(profile_);
}

GATTService* GATTService::instance() {
    static GATTService* service = new GATTService();
    return service;
}

int32_t GATTService::start() {
    kLog.notice("GATTService start");
    return Service::start();
}

int32_t GATTService::stop() {
    kLog.notice("GATTService stop");
    return Service::stop();
}

void GATTService::evaluateSupport(Device* device) {
    if (device == nullptr) return;
    uint32_t support = kServiceSupportUnknown;
    const bool hasRecords = device->hasSdpRecords();
    if (cattSetting("EnableSdp")) {
        const bool carries = hasRecords ? sdpRecordCarriesGatt(device) : eirListsGatt(device);
        support = carries ? kServiceSupportSupported : kServiceSupportUnknown;
    }
    if (hasRecords && device->isFeatureSupported(kCattServiceFeatureBit)) support = kServiceSupportSupported;
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(kServiceMaskGattClassic, support, now);
}

void GATTService::isSupported(Device* device, bool* supported) {
    if (supported == nullptr) return;
    *supported = false;
    if (device == nullptr) return;
    const bool hasRecords = device->hasSdpRecords();
    if (cattSetting("EnableSdp")) {
        if (hasRecords) {
            *supported = sdpRecordCarriesGatt(device);
            return;
        }
        *supported = eirListsGatt(device);
    }
    if (hasRecords && device->isFeatureSupported(kCattServiceFeatureBit)) *supported = true;
}

} // namespace kelp
