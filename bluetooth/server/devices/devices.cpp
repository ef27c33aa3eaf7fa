// Least service, connection and discovery managers: nothing connects, no
// service claims a device and discovery never runs.
#include "bluetooth/server/devices/devices.h"

#include <algorithm>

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

ServiceManager* ServiceManager::instance() {
    static ServiceManager* manager = new ServiceManager();
    return manager;
}

uint32_t ServiceManager::getSupportedServices(Device*) { return 0; }

void ServiceManager::sendServiceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) {
    std::vector<ServiceManagerListener*> copy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        copy = listeners_;
    }
    for (ServiceManagerListener* listener : copy) listener->serviceEvent(device, services, event, result);
}

void ServiceManager::deviceChanged(Device*) {}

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
bool ConnectionManager::hasConnections() {
    std::lock_guard<std::mutex> guard(lock_);
    return !connected_.empty();
}

bool ConnectionManager::isDeviceConnected(const Device* device) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(connected_.begin(), connected_.end(), device) != connected_.end();
}

void ConnectionManager::setDeviceConnected(Device* device, bool connected) {
    std::lock_guard<std::mutex> guard(lock_);
    removeOne(connected_, device);
    if (connected && device) connected_.push_back(device);
}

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

BBFC* BBFC::instance() {
    static BBFC* bbfc = new BBFC();
    return bbfc;
}

void BBFC::setTimeLogging(bool on) {
    timeLogging_ = on;
    kLog.notice("BBFC TimeLogging is %s", on ? "enabled" : "disabled");
}

} // namespace kelp
