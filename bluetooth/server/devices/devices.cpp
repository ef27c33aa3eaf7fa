// Least classic device, service, connection and discovery managers: devices
// are made on demand, nothing connects, no service claims a device and
// discovery never runs.
#include "bluetooth/server/devices/devices.h"

#include <algorithm>

#include "bluetooth/server/clients/bt_session_api.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Devices");

template <typename T>
void addUnique(std::vector<T*>& list, T* listener) {
    if (listener == nullptr || std::find(list.begin(), list.end(), listener) != list.end()) return;
    list.push_back(listener);
    list.shrink_to_fit();
}

template <typename T>
void removeOne(std::vector<T*>& list, T* listener) {
    auto it = std::find(list.begin(), list.end(), listener);
    if (it == list.end()) return;
    list.erase(it);
    list.shrink_to_fit();
}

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

ServiceManager* ServiceManager::instance() {
    static ServiceManager* manager = new ServiceManager();
    return manager;
}

uint32_t ServiceManager::getSupportedServices(Device*) { return 0; }

void ServiceManager::appendManufacturerData(uint8_t*, uint32_t*) {}

// No gaming service is known on this platform.
int ServiceManager::queryGamingService() { return 1; }

void ServiceManager::addListener(ServiceManagerListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    addUnique(listeners_, listener);
}

void ServiceManager::removeListener(ServiceManagerListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    removeOne(listeners_, listener);
}

ConnectionManager* ConnectionManager::instance() {
    static ConnectionManager* manager = new ConnectionManager();
    return manager;
}

// Appends the records; none exist yet.
void ConnectionManager::getConnectedDevices(std::vector<Device*>&) {}
void ConnectionManager::getConnectingDevices(std::vector<Device*>&) {}
bool ConnectionManager::hasConnections() { return false; }

void ConnectionManager::addListener(ConnectionEventListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    addUnique(listeners_, listener);
}

void ConnectionManager::removeListener(ConnectionEventListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    removeOne(listeners_, listener);
}

DManager* DManager::instance() {
    static DManager* manager = new DManager();
    return manager;
}

bool DManager::isDiscovering() { return false; }

} // namespace kelp
