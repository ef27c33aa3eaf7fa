#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/discovery_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Types by minor class, from minor 1 on; the fallback for any other minor.
struct MinorTable {
    std::initializer_list<uint32_t> byMinor;
    uint32_t other;
};
uint32_t byMinor(const MinorTable& table, uint32_t minor) {
    if (minor >= 1 && minor <= table.byMinor.size()) return table.byMinor.begin()[minor - 1];
    return table.other;
}

uint32_t localSeconds() {
    int64_t seconds = 0;
    int32_t micros = 0;
    ZB_Time_GetLocalSeconds(&seconds, &micros);
    return uint32_t(seconds);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The client calls' names, class, Device ID and SDP key values of a
// classic device are its own; a user name a client sets goes to it.
class DeviceModelServer final : public ClassicDeviceServer {
public:
    bool serverGetName(const BTDeviceAddress& address, std::string* name) override {
        Device* d = find(address);
        if (d && name) *name = d->getName();
        return d != nullptr;
    }
    bool serverGetDefaultName(const BTDeviceAddress& address, std::string* name) override {
        Device* d = find(address);
        if (d && name) *name = d->getDefaultName();
        return d != nullptr;
    }
    bool serverSetUserName(const BTDeviceAddress& address, const std::string& name) override {
        Device* d = find(address);
        if (d) d->setUserName(name);
        return d != nullptr;
    }
    bool serverGetPhonebookSyncSettings(const BTDeviceAddress& address, uint32_t* bits) override {
        Device* d = find(address);
        if (d && bits)
            *bits = uint32_t(d->supportsPhonebookSync()) | uint32_t(d->isPhonebookSyncEnabled()) << 1 |
                    uint32_t(d->isPhonebookSyncRecentsEnabled()) << 2 |
                    uint32_t(d->isPhonebookSyncFavoritesEnabled()) << 3 |
                    uint32_t(d->getPhonebookSyncPermission()) << 4;
        return d != nullptr;
    }
    bool serverSetPhonebookSyncSettings(const BTDeviceAddress& address, uint32_t bits) override {
        Device* d = find(address);
        if (!d) return false;
        d->setPhonebookSyncEnabled((bits & 0x2) != 0);
        d->setPhonebookSyncRecentsEnabled((bits & 0x4) != 0);
        d->setPhonebookSyncFavoritesEnabled((bits & 0x8) != 0);
        d->setPhonebookSyncPermission((bits & 0x10) != 0);
        d->flushSettings();
        return true;
    }
    bool serverGetClassOfDevice(const BTDeviceAddress& address, uint32_t* type) override {
        Device* d = find(address);
        if (d && type) *type = d->getClassOfDevice();
        return d != nullptr;
    }
    bool serverGetCachedClassOfDevice(const BTDeviceAddress& address, uint32_t* classOfDevice) override {
        Device* d = find(address);
        return d && d->getCachedClassOfDevice(classOfDevice);
    }
    bool serverGetDeviceId(const BTDeviceAddress& address, uint32_t* vendorIdSource, uint32_t* vendorId,
                           uint32_t* productId, uint32_t* version) override {
        Device* d = find(address);
        return d && d->getDeviceId(vendorIdSource, vendorId, productId, version);
    }
    bool serverFindSdpKeyValues(const BTDeviceAddress& address, const uint8_t* key, uint16_t keyLength,
                                uint8_t* buffer, uint32_t* offset, uint32_t capacity) override {
        Device* d = find(address);
        return d && d->findSdpKeyValues(key, keyLength, buffer, offset, capacity);
    }
    bool serverGetPhonebookSyncGroups(const BTDeviceAddress& address, std::vector<int32_t>* groups) override {
        Device* d = find(address);
        if (d && groups) *groups = d->getPhonebookSyncGroups();
        return d != nullptr;
    }
    bool serverAddPhonebookSyncGroup(const BTDeviceAddress& address, int32_t group) override {
        Device* d = find(address);
        if (!d) return false;
        std::vector<int32_t> groups = d->getPhonebookSyncGroups();
        groups.push_back(group);
        d->setPhonebookSyncGroups(groups);
        d->flushSettings();
        return true;
    }
    bool serverIsFeatureSupported(const BTDeviceAddress& address, int index, bool* supported) override {
        Device* d = find(address);
        if (d && supported) *supported = d->isFeatureSupported(index);
        return d != nullptr;
    }
    bool serverGetLowSecurityStatus(const BTDeviceAddress& address, uint32_t* status) override {
        Device* d = find(address);
        if (d && status) *status = d->getLowSecurityStatus();
        return d != nullptr;
    }
    bool serverSetStateValue(const BTDeviceAddress& address, uint32_t value) override {
        Device* d = find(address);
        if (d) d->setStateValue(value);
        return d != nullptr;
    }

private:
    static Device* find(const BTDeviceAddress& address) {
        BdAddr a;
        std::memcpy(a.data(), address.bytes, a.size());
        return DeviceManager::instance()->getDevice(a, false);
    }
};
DeviceModelServer g_deviceServer;

} // namespace

std::string BDAddrToString(const uint8_t address[6]) {
    DeviceAddress bytes;
    std::memcpy(bytes.data(), address, bytes.size());
    return BDAddrToString(bytes);
}

bool DeviceList::contains(const std::vector<Device*>& devices, const Device* device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

bool DeviceList::remove(std::vector<Device*>& devices, const Device* device) {
    auto it = std::find(devices.begin(), devices.end(), device);
    if (it == devices.end()) return false;
    devices.erase(it);
    return true;
}

namespace {

// What a Device asks of the managers above the device model: pairing of the
// security manager, connections of the connection manager, and changes, the
// settings gate and device types of this manager.
class DeviceManagerHooks : public DeviceHooks {
public:
    explicit DeviceManagerHooks(DeviceManager* manager) : manager_(manager) {}
    bool isPaired(const Device& device) override {
        return SecurityManager::instance()->isDevicePaired(device.getAddress().data());
    }
    // The connection manager's records of connected devices.
    bool isConnected(const Device& device) override {
        return manager_->isDeviceConnected(const_cast<Device*>(&device));
    }
    void deviceChanged(Device* device) override { manager_->deviceChanged(device); }
    void phonebookSyncPermissionChanged(Device* device) override { manager_->phonebookSyncPermissionChanged(device); }
    bool arePrefsAvailable() override { return manager_->arePrefsAvailable(); }
    uint32_t deviceTypeForClass(uint32_t classOfDevice, Device* device) override {
        return manager_->getDeviceType(classOfDevice, device);
    }
    // The pairing manager's list is the security manager's paired devices.
    void pairedDevices(std::vector<Device*>& devices) override { PairingManager::instance()->getPairedDevices(devices); }
    bool isSdpQueryInProgress(Device*) override { return SdpManager::instance()->isQueryInProgress(); }
    std::unique_ptr<DevicePowerSource> createPowerSource(Device* device) override {
        return manager_->createPowerSource(device);
    }
    void weaveDeviceInfoChanged(Device* device) override { manager_->weaveDeviceInfoChanged(device); }
    void accessoryNameChanged(Device* device) override { manager_->accessoryNameChanged(device); }
    bool ownerNamePrefix(std::string* prefix) override {
        std::function<std::string()> source;
        {
            std::lock_guard<std::mutex> guard(ownerNameLock());
            source = ownerNameSource();
        }
        if (!source) return false;
        *prefix = source();
        return true;
    }

    static std::mutex& ownerNameLock() {
        static std::mutex lock;
        return lock;
    }
    static std::function<std::string()>& ownerNameSource() {
        static std::function<std::string()> source;
        return source;
    }
    void cacheHidInfo(Device* device) override { manager_->cacheHidInfo(device); }

private:
    DeviceManager* const manager_;
};

} // namespace

void SetOwnerNameSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> guard(DeviceManagerHooks::ownerNameLock());
    DeviceManagerHooks::ownerNameSource() = std::move(source);
}

DeviceManager* DeviceManager::instance() {
    static DeviceManager* manager = [] {
        auto* m = new DeviceManager();
        // Before any device exists, so that every device asks this manager
        // and the security and connection managers; never unregistered, as
        // the manager lives as long as the process.
        static DeviceManagerHooks hooks(m);
        SetDeviceHooks(&hooks);
        // The defaults database reads and fills devices through the device
        // model, which sits above it.
        DeviceDatabase::instance()->setDeviceBinding(
            {[](Device* d) {
                 DeviceDatabaseKey key;
                 std::memcpy(key.address, d->getAddress().data(), 6);
                 key.name = d->getName();
                 key.description = d->description();
                 uint32_t version = 0;
                 key.hasDeviceId = d->getDeviceId(&key.vendorIdSource, &key.vendorId, &key.productId, &version);
                 key.version = version;
                 return key;
             },
             [](Device* d, const DeviceDatabaseEntry& entry) {
                 d->clearDeviceDatabaseEntries();
                 d->addDeviceDatabaseEntry(entry);
             }});
        // The key store lists the devices of its items through the same model.
        BTCSSetDeviceLookup([m](const uint8_t* address) {
            BdAddr a;
            std::memcpy(a.data(), address, a.size());
            return m->getDevice(a, true);
        });
        // The stack's pairings reach the devices (and this manager, a
        // security listener) on the root queue.
        SecurityManager::instance()->setDeviceBinding(
            {[m](const uint8_t* address) {
                 BdAddr a;
                 std::memcpy(a.data(), address, a.size());
                 return m->getDevice(a, true);
             },
             [](std::function<void()> work) { GetRootQueue()->async(std::move(work)); },
             [m](Device* device, uint32_t classOfDevice) { m->setClassOfDevice(device, classOfDevice); },
             [](Device* device) { (void)DManager::instance()->startNameRequest(device); }});
        return m;
    }();
    return manager;
}

DeviceManager::~DeviceManager() = default;

// ---- Life cycle -------------------------------------------------------------------------

void DeviceManager::initialize() {
    kLog.notice("DeviceManager initialize");
    attachToManagers();
    gate_.start([this] { loadAllSettings(); });
}

void DeviceManager::attachToManagers() {
    SessionManager::instance()->addListener(this);
    SecurityManager::instance()->addListener(this);
    if (auto add = serviceHooks().addConnectionListener) add(this);
    PowerManager::instance()->addListener(this);
    // Client calls that name a classic device by address get this manager's
    // handles.
    SetDeviceHandleSource([this](BTSession session, const BTDeviceAddress& address) -> uint64_t {
        BdAddr a;
        std::memcpy(a.data(), address.bytes, 6);
        return getHandleForDevice(session, getDevice(a, true));
    });
    SetClassicDeviceServer(&g_deviceServer);
}

struct FirstUnlockGate::State {
    explicit State(uint64_t delay) : delayMs(delay) {}
    const uint64_t delayMs;
    std::mutex mutex;
    std::function<void()> load;
    bool started = false;
    bool scheduled = false;
    int token = 0;

    // The load runs once, however many ways the unlock was seen.
    static void schedule(const std::shared_ptr<State>& self) {
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            if (self->scheduled) return;
            self->scheduled = true;
        }
        GetRootQueue()->asyncAfter(self->delayMs, [self] {
            std::function<void()> load;
            {
                std::lock_guard<std::mutex> guard(self->mutex);
                load = self->load;
            }
            if (load) load();
        });
    }
};

FirstUnlockGate::FirstUnlockGate(uint64_t delayMs) : state_(std::make_shared<State>(delayMs)) {}

FirstUnlockGate::~FirstUnlockGate() {
    int token;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        token = state_->token;
        state_->load = nullptr; // a gate that went runs nothing
    }
    if (token) tessel::notify::cancel(token);
}

void FirstUnlockGate::start(std::function<void()> load) {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (state_->started) return;
        state_->started = true;
        state_->load = std::move(load);
    }
    if (tessel::lockvault::isUnlockedSinceBoot()) {
        kLog.notice("DeviceManager init, first unlock occured");
        State::schedule(state_);
        return;
    }
    kLog.notice("DeviceManager init, first unlock hasn't occured");
    std::weak_ptr<State> weak = state_;
    int token = 0;
    tessel::notify::registerDispatch(tessel::lockvault::kFirstUnlockNotification, &token, GetRootQueue()->queue(),
                                     [weak](int) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         kLog.notice("DeviceManager init, first unlock notification");
                                         State::schedule(self);
                                     });
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->token = token;
    }
    // An unlock between the question and the registration posted before
    // anyone listened.
    if (tessel::lockvault::isUnlockedSinceBoot()) State::schedule(state_);
}

void DeviceManager::shutdown() {
    if (auto remove = serviceHooks().removeConnectionListener) remove(this);
    SecurityManager::instance()->removeListener(this);
    SessionManager::instance()->removeListener(this);
    SetDeviceHandleSource(nullptr);
    SetClassicDeviceServer(nullptr);
    std::map<uint64_t, Device*> released;
    {
        MutexGuard guard(handleMutex_);
        released.swap(handles_);
    }
    for (const auto& entry : released) SessionManager::instance()->releaseHandle(entry.first);
}

void DeviceManager::loadAllSettings() {
    MutexGuard guard(deviceMutex_);
    kLog.notice("DeviceManager init, first unlock delay expired, allow read/write device settings");
    prefsAvailable_ = 1;
    DeviceSettings::instance()->firstUnlockNotification();
    DeviceSettings::instance()->reloadPreferences();
    for (auto& device : devices_) {
        // A device paired while the store was closed had its flush refused:
        // what it learnt then is written first, so that the load (which
        // takes the Device ID only from the store) keeps it, and the next
        // start has it. A device that learnt nothing writes nothing.
        device->flushSettings();
        device->loadSettings();
    }
    deviceDatabaseUpdated();
}

void DeviceManager::deviceDatabaseUpdated() {
    kLog.notice("Device Database has been updated, update device info for all paired devices");
    for (Device* device : snapshot()) {
        logNameChanged(device);
        deviceChanged(device);
        sendNameChangedEvent(device);
    }
}

void DeviceManager::logNameChanged(Device* device) {
    kLog.notice("Sending 'name changed' event for device %{private}s", device->description().c_str());
}

// Reaches the client sessions as a name change.
void DeviceManager::sendNameChangedEvent(Device* device) {
    if (auto send = serviceHooks().sendServiceEvent) send(device, kAllServicesMask, kServiceEventNameChanged, 0);
}

bool DeviceManager::arePrefsAvailable() const { return prefsAvailable_.load() != 0; }

// ---- Devices ----------------------------------------------------------------------------

Device* DeviceManager::getDevice(const BdAddr& address, bool create) {
    MutexGuard guard(deviceMutex_);
    if (Device* device = byAddress_.find(address)) return device;
    if (!create) return nullptr;
    devices_.push_back(std::make_unique<Device>(address));
    Device* device = devices_.back().get();
    byAddress_.insert(address, device);
    return device;
}

Device* DeviceManager::getDeviceByAddress(uint64_t address, bool create) {
    BdAddr a;
    for (int i = 0; i < 6; ++i) a[i] = uint8_t(address >> (40 - 8 * i));
    return getDevice(a, create);
}

std::vector<Device*> DeviceManager::snapshot() {
    MutexGuard guard(deviceMutex_);
    std::vector<Device*> out;
    out.reserve(devices_.size());
    for (auto& device : devices_) out.push_back(device.get());
    return out;
}

std::vector<Device*> DeviceManager::allDevices() { return snapshot(); }

Device* DeviceManager::deviceFromInquiryResult(const InquiryResult& result, const ZB_Time& time, bool* eirChanged,
                                               bool* nameComplete) {
    if (eirChanged) *eirChanged = false;
    if (nameComplete) *nameComplete = false;
    Device* device;
    bool fresh;
    {
        MutexGuard guard(deviceMutex_);
        device = getDevice(result.address, true);
        fresh = device->isFresh();
        device->setLastInquiryTime(time);
        device->setRssi(result.rssi, time);
        setClassOfDevice(device, result.classOfDevice);
        if (device->isPaired()) device->setLastSeenLocalTime(localSeconds());
    }
    if (result.eir && result.eir[0] != 0) {
        const uint8_t* name = nullptr;
        uint8_t length = 0, complete = 0;
        {
            StackLockGuard stackLock;
            if (ZB_EIR_GetLocalName(result.eir, &name, &length, &complete) != ZB_OK) length = 0;
        }
        if (nameComplete) *nameComplete = length > 0 && complete != 0;
        if (length > 0) {
            const std::string text(reinterpret_cast<const char*>(name), length);
            if (!complete) {
                device->setDefaultName(text, time);
            } else if (text != device->getName()) {
                device->setName(text, time);
                logNameChanged(device);
                sendNameChangedEvent(device);
            }
        }
        const bool changed = device->setEirData(result.eir, kEirDataLength);
        if (eirChanged) *eirChanged = changed;
    }
    kLog.notice("Discovered device %s", device->description().c_str());
    serviceDeviceChanged(device);
    if (fresh) DeviceDatabase::instance()->lookup(device);
    return device;
}

void DeviceManager::setClassOfDevice(Device* device, uint32_t classOfDevice) {
    if (!device) return;
    uint32_t cached = 0;
    device->getCachedClassOfDevice(&cached);
    const uint32_t oldType = getDeviceType(cached, device);
    const uint32_t newType = getDeviceType(classOfDevice, device);
    ZB_Time now{};
    ZB_Time_Now(&now);
    if (classOfDevice == 0 || newType == kDeviceTypeGeneric) {
        kLog.error("Not setting new class of %u, type %s for device %s because it is invalid", classOfDevice,
                   DeviceTypeName(newType), device->description().c_str());
        return;
    }
    if (classOfDevice == cached) return;
    kLog.notice("Attempting to set new class of device: %u, type: %s. Prior cached value is %u, %s", classOfDevice,
                DeviceTypeName(newType), cached, DeviceTypeName(oldType));
    device->setDeviceType(newType, now);
    device->setCachedClassOfDevice(classOfDevice, now);
    device->setDefaultName(getDefaultNameForType(newType), now);
}

uint32_t DeviceManager::getDeviceType(uint32_t classOfDevice, Device* device) {
    if (uint32_t overridden = isCarStereoOverride(device)) return overridden;
    const uint32_t major = (classOfDevice >> 8) & 0x1F;
    const uint32_t minor = (classOfDevice >> 2) & 0x3F;
    switch (major) {
    case 1: return byMinor({{7, 10, 8, 11, 11, 9}, 1}, minor);
    case 2: return byMinor({{12, 13, 12, 14, 14}, 2}, minor);
    case 3: return 15;
    case 4: return byMinor({{16, 17, 3, 18, 19, 20, 21, 22, 38, 23, 39, 34, 34, 36, 36, 37, 3, 40}, 3}, minor);
    case 5: {
        if (classOfDevice & 0x40) return 24;
        const uint32_t low = (classOfDevice >> 2) & 0x0F;
        return byMinor({{26, 26, 27, 28, 29, 30}, (classOfDevice & 0x80) ? 25u : 4u}, low);
    }
    case 6:
        if (classOfDevice & 0x80) return 31;
        if (classOfDevice & 0x40) return 32;
        if (classOfDevice & 0x20) return 33;
        if (classOfDevice & 0x10) return 35;
        return 5;
    case 7: return byMinor({{42, 43, 44, 45, 46}, 0}, minor);
    case 8: return minor == 4 ? 41 : minor == 5 ? 40 : 6;
    default: return kDeviceTypeGeneric;
    }
}

uint32_t DeviceManager::isCarStereoOverride(Device* device) {
    if (!device) return 0;
    DeviceDatabaseEntry entry;
    if (device->getDeviceDatabaseEntry(&entry) && entry.quirk22) {
        uint32_t source = 0, vendor = 0, product = 0, version = 0;
        device->getDeviceId(&source, &vendor, &product, &version);
        kLog.notice("Car Stereo Type override due to VID/PID. [VidSrc 0x%x, VID 0x%x, PID 0x%x, version 0x%x]",
                    source, vendor, product, version);
        return kDeviceTypeCarStereo;
    }
    const std::string name = device->getName();
    if (!name.empty() &&
        (startsWith(name, "FLEXSMART X") || name == "Car Kit" || startsWith(name, "BTC45") || name == "Land Rover")) {
        kLog.notice("Car Stereo Type override due to name match (%s)", name.c_str());
        return kDeviceTypeCarStereo;
    }
    return 0;
}

const char* DeviceManager::getDefaultNameForType(uint32_t type) {
    switch (type) {
    case 1: return "Computer";
    case 2: return "Phone";
    case 3: return "Audio";
    case 4: return "Peripheral";
    case 5: return "Imaging";
    case 6: return "Toy";
    case 7: return "Computer";
    case 8: return "Laptop";
    case 11: return "PDA";
    case 12: return "Mobile Phone";
    case 13: return "Cordless Phone";
    case 16: return "Headset";
    case 17: return "Handsfree";
    case 20: return "Headphones";
    case 24: return "Keyboard";
    case 25: return "Mouse";
    default: return "Misc";
    }
}

int DeviceManager::countPairedCorvexAudio() {
    MutexGuard guard(deviceMutex_);
    int n = 0;
    for (auto& d : devices_)
        if (d->isPaired() && d->isFeatureSupported(kDeviceFeatureMakerAccessory)) ++n;
    return n;
}

int DeviceManager::countConnectedCorvexAudio() {
    MutexGuard guard(deviceMutex_);
    int n = 0;
    for (auto& d : devices_)
        if (d->isPaired() && d->isFeatureSupported(kDeviceFeatureMakerAccessory) && d->isConnected()) ++n;
    return n;
}

void DeviceManager::applyCorvexAudioName(Device* device) {
    if (device) device->applyCorvexAudioName();
}

void DeviceManager::statedump() {
    MutexGuard guard(deviceMutex_);
    kLog.notice("statedump: ------------------ Device Manager -------------------");
    kLog.notice("statedump: Devices:");
    for (auto& d : devices_) d->statedump();
}

void DeviceManager::setHandsfreeCodecSource(std::function<uint8_t(Device*)> source) {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    codecSource_ = std::move(source);
}

void DeviceManager::setPowerSourceFactory(PowerSourceFactory factory) {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    powerSourceFactory_ = std::move(factory);
}

std::unique_ptr<DevicePowerSource> DeviceManager::createPowerSource(Device* device) {
    PowerSourceFactory factory;
    {
        std::lock_guard<std::mutex> guard(hooksMutex_);
        factory = powerSourceFactory_;
    }
    return factory ? factory(device) : std::make_unique<DevicePowerSource>();
}

void DeviceManager::setWeaveDeviceInfoHook(std::function<void(Device*)> hook) {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    weaveDeviceInfoHook_ = std::move(hook);
}

void DeviceManager::runDeviceHook(std::function<void(Device*)> DeviceManager::*member, Device* device) {
    std::function<void(Device*)> hook;
    {
        std::lock_guard<std::mutex> guard(hooksMutex_);
        hook = this->*member;
    }
    if (hook) hook(device);
}

void DeviceManager::weaveDeviceInfoChanged(Device* device) { runDeviceHook(&DeviceManager::weaveDeviceInfoHook_, device); }

void DeviceManager::setAccessoryNameHook(std::function<void(Device*)> hook) {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    accessoryNameHook_ = std::move(hook);
}

void DeviceManager::accessoryNameChanged(Device* device) { runDeviceHook(&DeviceManager::accessoryNameHook_, device); }

void DeviceManager::setHidInfoHook(std::function<void(Device*)> hook) {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    hidInfoHook_ = std::move(hook);
}

void DeviceManager::cacheHidInfo(Device* device) { runDeviceHook(&DeviceManager::hidInfoHook_, device); }

void DeviceManager::setServiceHooks(ServiceHooks hooks) {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    if (hooks.addConnectionListener) serviceHooks_.addConnectionListener = std::move(hooks.addConnectionListener);
    if (hooks.removeConnectionListener)
        serviceHooks_.removeConnectionListener = std::move(hooks.removeConnectionListener);
    if (hooks.isDeviceConnected) serviceHooks_.isDeviceConnected = std::move(hooks.isDeviceConnected);
    if (hooks.sendServiceEvent) serviceHooks_.sendServiceEvent = std::move(hooks.sendServiceEvent);
    if (hooks.deviceChanged) serviceHooks_.deviceChanged = std::move(hooks.deviceChanged);
    if (hooks.startConnectServices) serviceHooks_.startConnectServices = std::move(hooks.startConnectServices);
    if (hooks.postServiceBlock) serviceHooks_.postServiceBlock = std::move(hooks.postServiceBlock);
}

DeviceManager::ServiceHooks DeviceManager::serviceHooks() {
    std::lock_guard<std::mutex> guard(hooksMutex_);
    return serviceHooks_;
}

void DeviceManager::serviceDeviceChanged(Device* device) {
    if (auto changed = serviceHooks().deviceChanged; changed && device) changed(device);
}

bool DeviceManager::isDeviceConnected(Device* device) {
    auto connected = serviceHooks().isDeviceConnected;
    return device && connected && connected(device);
}

void DeviceManager::traceConnectedDevices() {
    std::function<uint8_t(Device*)> codec;
    {
        std::lock_guard<std::mutex> guard(hooksMutex_);
        codec = codecSource_;
    }
    MutexGuard guard(deviceMutex_);
    for (auto& d : devices_) {
        if (!d->isConnected()) continue;
        const std::string name = d->getName();
        HciTrace_ClassicDevice(d->getAddress().data(), name.c_str(), codec ? codec(d.get()) : 0);
    }
}

// ---- Client handles ----------------------------------------------------------------------

Device* DeviceManager::getDeviceForHandle(uint64_t handle) {
    if (handle == 0) return nullptr;
    MutexGuard guard(handleMutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

uint64_t DeviceManager::getHandleForDevice(uint64_t clientHandle, Device* device) {
    if (clientHandle == 0 || !device) return 0;
    SessionManager* sessions = SessionManager::instance();
    MutexGuard guard(handleMutex_);
    const SessionPtr owner = sessions->getSession(clientHandle);
    if (!owner) return 0;
    for (const auto& [handle, d] : handles_) {
        if (d != device) continue;
        if (handle == clientHandle || sessions->getSession(handle) == owner) return handle;
    }
    BTDeviceAddress address;
    std::memcpy(address.bytes, device->getAddress().data(), 6);
    const uint64_t handle = sessions->createHandle(owner->getHandle(), NewClassicDeviceObject(address));
    if (handle == 0) return 0;
    handles_.emplace(handle, device);
    return handle;
}

// ---- Changes and listeners --------------------------------------------------------------

void DeviceManager::notifyDeviceListeners(const std::function<void(DeviceEventListener*)>& call) {
    listeners_.notify(call);
}

void DeviceManager::deviceChanged(Device* device) {
    if (!device) return;
    DeviceDatabase::instance()->lookup(device);
    serviceDeviceChanged(device);
    notifyDeviceListeners([device](DeviceEventListener* l) { l->deviceChanged(device); });
}

void DeviceManager::phonebookSyncPermissionChanged(Device* device) {
    if (!device) return;
    notifyDeviceListeners([device](DeviceEventListener* l) { l->phonebookSyncPermissionChanged(device); });
}

void DeviceManager::sessionDetached(const SessionPtr& session) {
    if (!session) return;
    SessionManager* sessions = SessionManager::instance();
    MutexGuard guard(handleMutex_);
    for (auto it = handles_.begin(); it != handles_.end();) {
        if (sessions->getSession(it->first) == session) {
            sessions->releaseHandle(it->first);
            it = handles_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceManager::devicePaired(Device* device, uint32_t) {
    if (device) device->flushSettings();
}

void DeviceManager::deviceUnpaired(Device* device) {
    if (!device) return;
    device->removeSettings();
    if (device->isConnected()) return;
    kLog.notice("Device %{private}s is fully disconnected and now unpaired, resetting it",
                device->description().c_str());
    device->reset();
}

void DeviceManager::deviceConnected(Device* device, int32_t result) {
    if (device && result == 0) device->setLastSeenLocalTime(localSeconds());
}

void DeviceManager::deviceDisconnected(Device* device, int32_t result, int32_t) {
    if (!device) return;
    if (!device->isConnected() && !device->isPaired()) {
        kLog.notice("Device %{private}s is unpaired and now fully disconnected, resetting it",
                    device->description().c_str());
        device->reset();
        return;
    }
    if (result == 0) device->setLastSeenLocalTime(localSeconds());
}

void DeviceManager::powerEvent(uint32_t event, int32_t value) {
    if (event != kPowerEventPowerStateChanged) return;
    MutexGuard guard(deviceMutex_);
    for (auto& d : devices_)
        if (!d->hasCorvexDeviceId()) d->fullSdpRequired = value == kPowerStateOn ? 1 : 0;
}

std::string UpdateAccessoryDeviceColour(const std::array<uint8_t, 6>& address, uint8_t colour,
                                        std::string* recoloured) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (device == nullptr) return {};
    if (colour != 0 && colour != device->getColorInfo()) {
        if (recoloured != nullptr) *recoloured = device->description();
        device->setColorInfo(colour);
        GetDeviceHooks().weaveDeviceInfoChanged(device);
    }
    return device->getName();
}

} // namespace kelp
