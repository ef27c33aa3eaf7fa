// Least classic device and discovery managers: devices are made on demand
// and discovery never runs.
#include "bluetooth/server/devices/devices.h"

#include "bluetooth/server/clients/bt_session_api.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Devices");

} // namespace

// Nothing is known of a remote device beyond its address yet.
std::string Device::getName() const { return {}; }
bool Device::hasClassOfDevice() const { return false; }
uint32_t Device::getClassOfDevice() const { return 0; }
bool Device::getCachedClassOfDevice(uint32_t*) const { return false; }
bool Device::getDeviceDatabaseEntry(DeviceDatabaseEntry*) const { return false; }
bool Device::getDeviceId(uint16_t*, uint16_t*, uint16_t*, uint16_t*) const { return false; }
bool Device::isFeatureSupported(int) const { return false; }
uint8_t Device::getEncryptionKeySize() const { return 0; }

DeviceManager* DeviceManager::instance() {
    static DeviceManager* manager = new DeviceManager();
    return manager;
}

Device* DeviceManager::getDevice(const BdAddr& address, bool create) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = devices_.find(address);
    if (it != devices_.end()) return it->second.get();
    if (!create) return nullptr;
    auto device = std::make_unique<Device>(address);
    Device* result = device.get();
    devices_.emplace(address, std::move(device));
    return result;
}

uint64_t DeviceManager::getHandleForDevice(uint64_t sessionHandle, Device* device) {
    return device ? FindDeviceHandle(sessionHandle, device->getAddress().data()) : 0;
}

void DeviceManager::writeTraceNotes() {}

DManager* DManager::instance() {
    static DManager* manager = new DManager();
    return manager;
}

bool DManager::isDiscovering() { return false; }

BBFC* BBFC::instance() {
    static BBFC* bbfc = new BBFC();
    return bbfc;
}

void BBFC::setTimeLogging(bool on) {
    timeLogging_ = on;
    kLog.notice("BBFC TimeLogging is %s", on ? "enabled" : "disabled");
}

} // namespace kelp
