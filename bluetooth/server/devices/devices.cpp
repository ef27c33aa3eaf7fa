// Least classic device, service, connection and discovery managers: devices
// are made on demand, nothing connects, no service claims a device and
// discovery never runs.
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

// ---- provided by the device model -------------------------------------------------------

namespace {
bool timeSet(const ZB_Time& t) { return t.seconds != 0 || t.milliseconds != 0; }
} // namespace

std::string Device::getName() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return remoteName_;
}
std::string Device::getDefaultName() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return defaultName_;
}
void Device::setName(const std::string& name, const ZB_Time& time) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (timeSet(remoteNameTime_) && name == remoteName_) return;
        remoteName_ = name;
        remoteNameTime_ = timeSet(time) ? time : ZB_Time{0, 1};
    }
    DeviceManager::instance()->deviceChanged(this);
}
void Device::setDefaultName(const std::string& name, const ZB_Time&) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    defaultName_ = name;
}
bool Device::hasClassOfDevice() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return timeSet(classTime_);
}
uint32_t Device::getClassOfDevice() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return classOfDevice_;
}
bool Device::getCachedClassOfDevice(uint32_t* classOfDevice) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!timeSet(classTime_)) return false;
    if (classOfDevice) *classOfDevice = classOfDevice_;
    return true;
}
void Device::setCachedClassOfDevice(uint32_t classOfDevice, const ZB_Time& time) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        classOfDevice_ = classOfDevice;
        classTime_ = timeSet(time) ? time : ZB_Time{0, 1};
    }
    DeviceManager::instance()->deviceChanged(this);
}
uint32_t Device::getDeviceType() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return deviceType_;
}
void Device::setDeviceType(uint32_t type, const ZB_Time&) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    deviceType_ = type;
}
bool Device::getDeviceDatabaseEntry(DeviceDatabaseEntry* entry) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (entries_.empty()) return false;
    if (entry) *entry = entries_.front();
    return true;
}
void Device::clearDeviceDatabaseEntries() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    entries_.clear();
}
void Device::addDeviceDatabaseEntry(const DeviceDatabaseEntry& entry) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    entries_.push_back(entry);
}
bool Device::getDeviceId(uint16_t* vendorIdSource, uint16_t* vendorId, uint16_t* productId, uint16_t* version) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!hasDeviceId_) return false;
    uint16_t* outs[] = {vendorIdSource, vendorId, productId, version};
    for (int i = 0; i < 4; ++i)
        if (outs[i]) *outs[i] = deviceId_[i];
    return true;
}
void Device::setDeviceId(uint16_t vendorIdSource, uint16_t vendorId, uint16_t productId, uint16_t version) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    hasDeviceId_ = true;
    deviceId_[0] = vendorIdSource;
    deviceId_[1] = vendorId;
    deviceId_[2] = productId;
    deviceId_[3] = version;
}
bool Device::hasCorvexDeviceId() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return hasDeviceId_ && ((deviceId_[0] == 1 && deviceId_[1] == 76) || (deviceId_[0] == 2 && deviceId_[1] == 1452));
}
bool Device::isFeatureSupported(int feature) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return feature >= 0 && feature < 32 && ((features_ >> feature) & 1) != 0;
}
void Device::setFeatureSupported(int feature, bool supported) {
    if (feature < 0 || feature >= 32) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    features_ = supported ? features_ | (1u << feature) : features_ & ~(1u << feature);
}
uint8_t Device::getEncryptionKeySize() const { return 0; }
void Device::setLastInquiryTime(const ZB_Time& time) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    lastInquiryTime_ = time;
}
ZB_Time Device::getLastInquiryTime() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return lastInquiryTime_;
}
void Device::setRssi(int8_t rssi, const ZB_Time&) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    rssi_ = rssi;
}
int8_t Device::getRssi() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return rssi_;
}
void Device::setLastSeenLocalTime(uint32_t seconds) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    lastSeen_ = seconds;
}
uint32_t Device::getLastSeenLocalTime() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return lastSeen_;
}
bool Device::setEirData(const uint8_t* data, size_t length) {
    std::vector<uint8_t> bytes(data, data + (data ? length : 0));
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (bytes == eir_) return false;
    eir_ = std::move(bytes);
    return true;
}
bool Device::isPaired() const { return SecurityManager::instance()->isDevicePaired(address_.data()); }
bool Device::isConnected() const {
    return ConnectionManager::instance()->isDeviceConnected(const_cast<Device*>(this));
}
// Nothing is persisted by this least device.
void Device::loadSettings() {}
void Device::flushSettings() {}
void Device::removeSettings() {}
void Device::reset() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    remoteName_.clear();
    remoteNameTime_ = {};
    classTime_ = {};
    fresh = 1;
}
void Device::applyCorvexAudioName() {}
void Device::statedump() const {
    kLog.notice("statedump: \"%s\"", getName().c_str());
    kLog.notice("statedump:    Address: %s", BDAddrToString(address_).c_str());
    kLog.notice("statedump:    Type: %s", DeviceTypeName(getDeviceType()));
    kLog.notice("statedump:    Default name: \"%s\"", getDefaultName().c_str());
    kLog.notice("statedump:    RSSI: %d", int(getRssi()));
}
std::string Device::description() const {
    std::string name = getName();
    if (name.empty()) name = getDefaultName();
    return BDAddrToString(address_) + " \"" + name + "\"";
}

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

bool ConnectionManager::isDeviceConnected(Device* device) {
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
