#include "bluetooth/server/core/local_device.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "bluetooth/server/core/app_hooks.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/session_hooks.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/server/core/filters/service_filter.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LocalDevice");

constexpr const char* kEventNames[] = {
    "power changed",           "device name changed",     "discoverability changed",
    "connectability changed",  "pairing status changed",  "connection status changed",
    "discovery started",       "discovery stopped",       "advertising status changed",
    "airplane mode status changed", "blacklist mode changed"};
constexpr uint32_t kEventCount = sizeof(kEventNames) / sizeof(kEventNames[0]);

const char* onOff(bool on) { return on ? "on" : "off"; }

// Equal over the shorter of the two lengths.
bool prefixEqual(const std::vector<uint8_t>& a, const uint8_t* b, size_t bLength) {
    size_t n = std::min(a.size(), bLength);
    return std::memcmp(a.data(), b, n) == 0;
}
bool exactlyEqual(const std::vector<uint8_t>& a, const uint8_t* b, size_t bLength) {
    return a.size() == bLength && std::memcmp(a.data(), b, bLength) == 0;
}
} // namespace

const char* LocalDeviceEventName(uint32_t kind) { return kind < kEventCount ? kEventNames[kind] : "unknown"; }
uint32_t LocalDeviceEventMask(uint32_t kind) { return kind < kEventCount ? (1u << kind) : 0; }


// ---- Default backend ----------------------------------------------------------------

ZB_STATUS LocalDeviceBackend::applyConnectability() { return StackManager::instance()->applyConnectability(); }
ZB_STATUS LocalDeviceBackend::applyDiscoverability() { return StackManager::instance()->applyDiscoverability(); }
ZB_STATUS LocalDeviceBackend::isDiscoverable(bool* out) { return StackManager::instance()->isDiscoverable(out); }
ZB_STATUS LocalDeviceBackend::isConnectable(bool* out) { return StackManager::instance()->isConnectable(out); }
bool LocalDeviceBackend::isBlacklistMode() { return StackManager::instance()->isBlacklistMode(); }
void LocalDeviceBackend::setBlacklistMode(bool on) { StackManager::instance()->setBlacklistMode(on); }
ZB_STATUS LocalDeviceBackend::postWriteEIR() { return StackManager::instance()->postWriteEIR(); }
ZB_STATUS LocalDeviceBackend::getLocalAddress(uint8_t out[6]) { return StackManager::instance()->getLocalAddress(out); }
ZB_STATUS LocalDeviceBackend::getLocalName(std::string* out) { return StackManager::instance()->getLocalName(out); }
ZB_STATUS LocalDeviceBackend::enterDeviceUnderTestMode() { return StackManager::instance()->enterDeviceUnderTestMode(); }
ZB_STATUS LocalDeviceBackend::isInDeviceUnderTestMode(bool* out) {
    return StackManager::instance()->isInDeviceUnderTestMode(out);
}
ZB_STATUS LocalDeviceBackend::startLeTransmitterTest(uint32_t frequencyMHz, uint8_t length, uint8_t payload) {
    return StackManager::instance()->startLeTransmitterTest(frequencyMHz, length, payload);
}
ZB_STATUS LocalDeviceBackend::startLeReceiverTest(uint32_t frequencyMHz) {
    return StackManager::instance()->startLeReceiverTest(frequencyMHz);
}
ZB_STATUS LocalDeviceBackend::stopLeTest() { return StackManager::instance()->stopLeTest(); }
PowerManager* LocalDeviceBackend::powerManager() { return PowerManager::instance(); }
// Without the capability there is no record to publish. The gaming service
// installs its republishing; until it has (the core's own tests), the
// capability alone answers.
namespace {
bool (*gGamingRecordPublisher)() = nullptr;
} // namespace

void SetGamingRecordPublisher(bool (*publish)()) { gGamingRecordPublisher = publish; }

bool LocalDeviceBackend::republishGamingRecord() {
    if (!PlatformCapabilities::instance()->isServiceSupported(kGamingServiceCapability)) return false;
    return gGamingRecordPublisher == nullptr || gGamingRecordPublisher();
}
int32_t LocalDeviceBackend::readModel(std::string* out) { return PlatformCapabilities::instance()->machineName(out); }
int32_t LocalDeviceBackend::readSoftwareVersion(std::string* out) {
    return PlatformCapabilities::instance()->osVersion(out);
}
int32_t LocalDeviceBackend::firmwareVersion(std::string* out) {
    std::string text;
    const int32_t r = CoreControllers::firmwareVersion(text);
    if (r == 0) *out = text;
    return r;
}
void LocalDeviceBackend::addPowerModeListener(PowerModeListener* listener) {
    SystemSettings::instance()->powerModeListeners.add(listener);
}
void LocalDeviceBackend::removePowerModeListener(PowerModeListener* listener) {
    SystemSettings::instance()->powerModeListeners.remove(listener);
}

namespace {
void afhClassificationSet(ZB_STATUS status) {
    if (status != ZB_OK) kLog.error("Set AFH host channel classification failed with result %{bluetooth:ZB_STATUS}u", status);
}

// On the stack thread: the link's peer is looked up here, the rest runs on
// the root queue, away from the stack lock.
void afhChannelMapRead(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode, const uint8_t* map10) {
    uint8_t address[6] = {};
    const bool known =
        connection && ZB_HCI_GetConnectionAddr(ZB_HCI_HandleFromConnection(connection), address) == ZB_OK;
    std::array<uint8_t, kAfhMapSize> map{};
    if (map10) std::memcpy(map.data(), map10, kAfhMapSize);
    std::array<uint8_t, 6> peer{};
    std::memcpy(peer.data(), address, 6);
    GetRootQueue()->async([status, known, peer, mode, map] {
        LocalDevice::instance()->afhMapRead(status, known ? peer.data() : nullptr, mode, map.data());
    });
}

// The controller object made at stack start; none before it.
CoreController* controller() { return CoreControllers::instance(); }
} // namespace

ZB_STATUS LocalDeviceBackend::setAfhHostChannelClassification(const uint8_t map[kAfhMapSize]) {
    StackLockGuard lock;
    return ZB_HCI_SetAfhHostChannelClassification(afhClassificationSet, map);
}
ZB_STATUS LocalDeviceBackend::readAfhChannelMap(const BdAddr& address) {
    StackLockGuard lock;
    ZB_HCI_CONNECTION* connection = nullptr;
    if (ZB_DEVMGR_GetAclHandleFromAddr(address.data(), &connection) != ZB_OK || !connection)
        return kLocalDeviceNoAclConnection;
    return ZB_HCI_ReadAfhChannelMap(afhChannelMapRead, connection);
}
bool LocalDeviceBackend::startHciTrace() {
    StackLockGuard lock;
    return HciTrace_Start();
}
bool LocalDeviceBackend::stopHciTrace(const char* directory, uint32_t sizeLimit, char* outName, size_t outCapacity) {
    StackLockGuard lock;
    return HciTrace_Stop(directory, outName, outCapacity, sizeLimit);
}
int32_t LocalDeviceBackend::consumeSandboxExtension(const std::string& path, const std::string& token) {
    if (path.empty() || token.empty()) return kLocalDeviceFailed;
    return CorePairing::consumeSandboxExtension(path, token) == 0 ? 0 : kLocalDeviceFailed;
}
void LocalDeviceBackend::releaseSandboxExtension(const std::string& token) {
    CorePairing::releaseSandboxExtension(token);
}
int32_t LocalDeviceBackend::getPowerConsumption(uint32_t* out) {
    auto* c = controller();
    return c ? c->readPowerConsumption(out) : kLocalDeviceFailed;
}
int32_t LocalDeviceBackend::readProfilingStats(bool reset, uint16_t out[4]) {
    auto* c = controller();
    return c ? c->readProfilingStats(reset, out) : kLocalDeviceFailed;
}
int32_t LocalDeviceBackend::readEnhancedProfilingStats(bool reset, BluetoothEnhancedProfilingStats* out) {
    auto* c = controller();
    return c ? c->readEnhancedProfilingStats(reset ? 1 : 0, out) : kLocalDeviceFailed;
}
int32_t LocalDeviceBackend::readDetailedProfileStats(uint32_t /*period*/, uint32_t out[14]) {
    auto* c = controller();
    return c ? c->readDetailedProfileStats(out) : kLocalDeviceFailed;
}
int32_t LocalDeviceBackend::clearDetailedProfileStats() {
    auto* c = controller();
    return c ? c->clearDetailedProfileStats() : kLocalDeviceFailed;
}
int32_t LocalDeviceBackend::readTransportSwitchStats(uint32_t out[4]) {
    auto* c = controller();
    return c ? c->readTransportSwitchStats(out) : kLocalDeviceFailed;
}
int32_t LocalDeviceBackend::clearTransportSwitchStats() {
    auto* c = controller();
    return c ? c->clearTransportSwitchStats() : kLocalDeviceFailed;
}
bool LocalDeviceBackend::statisticsIntervalElapsed(bool restart) {
    return SystemSettings::instance()->intervalElapsed(restart);
}
bool LocalDeviceBackend::showPowerPrompt(const std::string& application) {
    return CoreApps::showPowerPrompt(application);
}
bool LocalDeviceBackend::isPairing() {
    return CorePairing::wantsConnectable() || CoreLe::hasPendingPairing();
}
bool LocalDeviceBackend::isDiscovering() { return CoreDevices::isDiscovering(); }
void LocalDeviceBackend::connectedDevices(std::vector<Device*>& out) {
    CoreServices::connectedDevices(out);
}
void LocalDeviceBackend::connectingDevices(std::vector<Device*>& out) {
    CoreServices::connectingDevices(out);
}
void LocalDeviceBackend::pairedDevices(std::vector<Device*>& out) { CorePairing::pairedDevices(out); }
bool LocalDeviceBackend::hasPairedDevices() {
    return CorePairing::hasPairedDevices() || CoreLe::hasPairedDevices();
}
std::vector<LePeerId> LocalDeviceBackend::connectedLeDevices() {
    return CoreLe::connectedDevices();
}
uint64_t LocalDeviceBackend::deviceHandleForSession(BTSession session, Device* device) {
    return CoreDevices::handleForSession(session, device);
}
// The address is a link's peer: a device the manager has no object of yet
// gets one.
Device* LocalDeviceBackend::deviceForAddress(const BdAddr& address) {
    return CoreDevices::device(address);
}

// ---- The client interface's view ----------------------------------------------------------

namespace {
class LocalDeviceServerAdapter : public LocalDeviceServer {
public:
    explicit LocalDeviceServerAdapter(LocalDevice* device) : device_(device) {}

    uint64_t serverHandleForSession(BTSession session) override { return device_->getHandleForSession(session); }
    bool serverIsValidHandle(uint64_t handle) override { return device_->isValidHandle(handle); }
    BTResult serverAddCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks& c,
                                BTClientAddress context) override {
        return device_->addCallbacks(device, c.slots[0], c.slots[1], c.slots[2], context);
    }
    BTResult serverRemoveCallbacks(BTLocalDevice device, const BTLocalDeviceCallbacks& c) override {
        return device_->removeCallbacks(device, c.slots[0], c.slots[1], c.slots[2]);
    }
    BTResult serverSetPower(BTLocalDevice, bool on, bool force) override {
        return on ? device_->powerOn(force) : device_->powerOff(force);
    }
    BTResult serverGetModulePower(BTLocalDevice, uint32_t* value) override {
        int32_t state = 0;
        device_->getPowerState(&state);
        if (value) *value = ModulePowerForState(state);
        return BT_SUCCESS;
    }
    BTResult serverPowerDown(BTLocalDevice) override { return device_->powerDown(); }
    BTResult serverReset(BTLocalDevice) override { return device_->reset(); }
    BTResult serverGetAirplaneMode(BTLocalDevice, uint32_t* flag) override {
        bool on = false;
        device_->isAirplaneMode(&on);
        if (flag) *flag = on;
        return BT_SUCCESS;
    }
    BTResult serverGetAddress(BTLocalDevice, uint8_t address[6]) override {
        return device_->getLocalAddress(address);
    }
    BTResult serverGetName(BTLocalDevice, char* text, size_t capacity) override {
        std::string name;
        if (int32_t r = device_->getLocalName(&name)) return r;
        if (!text || capacity == 0 || name.size() + 1 > capacity) return BT_ERROR_BUFFER_TOO_SMALL;
        std::memcpy(text, name.c_str(), name.size() + 1);
        return BT_SUCCESS;
    }
    BTResult serverSetDiscoverable(BTLocalDevice device, bool on) override {
        return device_->setDiscoverable(sessionOf(device), on);
    }
    BTResult serverGetDiscoverable(BTLocalDevice, uint32_t* flag) override { return flagOf(&LocalDevice::isDiscoverable, flag); }
    BTResult serverSetConnectable(BTLocalDevice device, bool on) override {
        return device_->setConnectable(sessionOf(device), on);
    }
    BTResult serverGetConnectable(BTLocalDevice, uint32_t* flag) override { return flagOf(&LocalDevice::isConnectable, flag); }
    BTResult serverSetBlacklistMode(BTLocalDevice device, bool on) override {
        return device_->setBlacklisting(sessionOf(device), on);
    }
    BTResult serverGetBlacklistMode(BTLocalDevice, uint32_t* flag) override { return flagOf(&LocalDevice::isBlacklistMode, flag); }

    BTResult serverEnterDeviceUnderTestMode(BTLocalDevice) override { return device_->enterDeviceUnderTestMode(); }
    BTResult serverGetTestMode(BTLocalDevice, uint32_t* flag) override {
        return flagOf(&LocalDevice::isInDeviceUnderTestMode, flag);
    }
    BTResult serverStartLETxTest(BTLocalDevice, uint16_t frequency, uint8_t length, uint8_t payload) override {
        return device_->startLeTransmitterTest(frequency, length, payload);
    }
    BTResult serverStartLERxTest(BTLocalDevice, uint16_t frequency) override {
        return device_->startLeReceiverTest(frequency);
    }
    BTResult serverStopLETest(BTLocalDevice) override { return device_->stopLeTest(); }
    BTResult serverRegisterService(BTLocalDevice device, const uint8_t* key, size_t keyLength, const uint8_t* value,
                                   size_t valueLength) override {
        return device_->addService(device, key, keyLength, value, valueLength);
    }
    BTResult serverUnregisterService(BTLocalDevice device, const uint8_t* key, size_t keyLength, const uint8_t* value,
                                     size_t valueLength) override {
        return device_->removeService(device, key, keyLength, value, valueLength);
    }
    BTResult serverSetAFHMap(BTLocalDevice, const uint8_t map[10]) override { return device_->setAFHMap(map); }
    BTResult serverReadAFHMap(BTLocalDevice, const BTDeviceAddress& remote) override {
        BdAddr address;
        std::memcpy(address.data(), remote.bytes, address.size());
        return device_->readAFHMap(address);
    }
    BTResult serverStartHCITraces(BTLocalDevice) override { return device_->startHCITraces(); }
    BTResult serverStopHCITraces(BTLocalDevice, const char* path, const char* token, uint32_t sizeLimit, char* out,
                                 size_t capacity) override {
        return device_->stopHCITraces(path, token, sizeLimit, sizeLimit != 0, out, capacity);
    }
    BTResult serverRegisterForPowerUpdates(BTLocalDevice device, BTClientAddress callback,
                                           BTClientAddress context) override {
        return device_->registerForPowerUpdates(device, callback, context);
    }
    BTResult serverRegisterForPowerProfileStatistics(BTLocalDevice device, BTClientAddress callback,
                                                     BTClientAddress context) override {
        return device_->registerForPowerProfileStatistics(device, callback, context);
    }
    BTResult serverUnregisterForPowerUpdates(BTLocalDevice device) override {
        return device_->unregisterForPowerUpdates(device);
    }
    BTResult serverUnregisterForPowerProfileStatistics(BTLocalDevice device) override {
        return device_->unregisterForPowerProfileStatistics(device);
    }
    BTResult serverReadPowerConsumption(BTLocalDevice device, uint32_t* value) override {
        uint32_t v = 0;
        BTResult r = device_->readPowerConsumption(device, &v);
        if (value) *value = v;
        return r;
    }
    BTResult serverReadPowerProfileStatistics(BTLocalDevice device, bool reset, BTPowerProfileStatistics* out) override {
        BTPowerProfileStatistics s{};
        BTResult r = device_->readPowerProfileStatistics(device, reset, s.values);
        if (out) *out = s;
        return r;
    }
    // The controller's four values lead the client's record; the rest of
    // the record stays as the client filled it.
    BTResult serverReadEnhancedPowerProfileStatistics(BTLocalDevice device, bool reset,
                                                      BTEnhancedPowerProfileStatistics* record) override {
        BluetoothEnhancedProfilingStats s{};
        BTResult r = device_->readEnhancedPowerProfileStatistics(device, reset, &s);
        if (r == BT_SUCCESS && record) std::memcpy(record->bytes, s.values, sizeof s.values);
        return r;
    }
    BTResult serverReadTransportSwitchStatistics(BTLocalDevice device, bool reset,
                                                 BTTransportSwitchStatistics* out) override {
        BTTransportSwitchStatistics s{};
        BTResult r = device_->readTransportSwitchStatistics(device, reset, s.values);
        if (out) *out = s;
        return r;
    }
    BTResult serverReadDetailedPowerProfileStatistics(BTLocalDevice device, bool reset,
                                                      BTDetailedPowerProfileStatistics* out) override {
        BTDetailedPowerProfileStatistics s{};
        BTResult r = device_->readDetailedPowerProfileStatistics(device, reset, s.values);
        if (out) *out = s;
        return r;
    }
    BTResult serverGetConnectedDeviceNames(BTLocalDevice, BTBlacklistName* names, size_t* count,
                                           size_t capacity) override {
        static_assert(sizeof(BTBlacklistName) == kDeviceNameSize);
        return device_->getConnectedDeviceNames(reinterpret_cast<uint8_t(*)[kDeviceNameSize]>(names), count,
                                                names ? capacity : 0);
    }
    BTResult serverShowPowerPrompt(BTLocalDevice, const char* application) override {
        return device_->showPowerPrompt(application ? application : "");
    }
    BTResult serverIsPairing(BTLocalDevice, uint32_t* flag) override { return flagOf(&LocalDevice::isPairing, flag); }
    BTResult serverHasPairedDevices(BTLocalDevice, uint32_t* flag) override {
        return flagOf(&LocalDevice::hasPairedDevices, flag);
    }
    BTResult serverHasConnections(BTLocalDevice, uint32_t* flag) override {
        if (flag) *flag = CoreServices::hasConnections() ? 1 : 0;
        return BT_SUCCESS;
    }
    BTResult serverIsAdvertising(BTLocalDevice, uint32_t* flag) override {
        return flagOf(&LocalDevice::isAdvertising, flag);
    }
    BTResult serverIsScanning(BTLocalDevice, uint32_t* flag) override { return flagOf(&LocalDevice::isScanning, flag); }
    bool serverIsServiceSupported(uint32_t mask) override {
        return PlatformCapabilities::instance()->isServiceSupported(mask);
    }
    // The PCIe form of the command where the controller takes it.
    BTResult serverSetDelayedHostWake(uint16_t value) override {
        CoreController* c = controller();
        if (c == nullptr) return BT_ERROR_BAD_ARGUMENT;
        return c->supportsDelayedHostWakePcie() ? c->setDelayedHostWakePcie(value) : c->setDelayedHostWake(value);
    }
    BTResult serverGetDevices(BTLocalDevice, DeviceList which, std::vector<BTDeviceAddress>* out) override {
        std::vector<Device*> devices;
        int32_t r = which == DeviceList::Connected    ? device_->getConnectedDevices(&devices)
                    : which == DeviceList::Connecting ? device_->getConnectingDevices(&devices)
                                                      : device_->getPairedDevices(&devices);
        for (Device* d : devices) {
            BTDeviceAddress a;
            const BdAddr address = CoreDevices::address(d);
            std::memcpy(a.bytes, address.data(), sizeof a.bytes);
            if (out) out->push_back(a);
        }
        return r;
    }

private:
    // A boolean query of the local device as the session interface's flag.
    BTResult flagOf(int32_t (LocalDevice::*query)(bool*), uint32_t* flag) {
        bool on = false;
        int32_t r = (device_->*query)(&on);
        if (flag) *flag = on;
        return r;
    }
    static BTSession sessionOf(BTLocalDevice device) { return CoreSessions::sessionOf(device); }
    LocalDevice* device_;
};
} // namespace

// ---- LocalDevice ----------------------------------------------------------------------------

LocalDevice* LocalDevice::instance() {
    static std::once_flag once;
    static LocalDevice* object = nullptr;
    std::call_once(once, [] {
        object = new LocalDevice(std::make_shared<LocalDeviceBackend>());
        object->registerListeners();
        SetLocalDeviceServer(new LocalDeviceServerAdapter(object));
    });
    return object;
}

LocalDevice::LocalDevice(std::shared_ptr<LocalDeviceBackend> backend) : backend_(std::move(backend)) {}

LocalDevice::~LocalDevice() {
    // The LE notification must not outlive the device it names.
    if (pairingHookInstalled_) CoreLe::setPairingNotification({});
}

void LocalDevice::registerListeners() {
    SessionEventListeners::instance()->add(this);
    CoreServices::addConnectionListener(this);
    CorePairing::addListener(this);
    CoreLe::addListener(this);
    backend_->powerManager()->addListener(this);
    backend_->addPowerModeListener(this);
    CoreLe::setPairingNotification(
        [this](uint8_t status) { pairingCompleted(PairingTransport::Le, status); });
    pairingHookInstalled_ = true;
    MutexGuard guard(identityMutex_);
    if (backend_->readModel(&model_) != 0 || model_.empty()) model_ = "Unknown";
    if (backend_->readSoftwareVersion(&version_) != 0 || version_.empty()) version_ = "Unknown";
    manufacturer_ = "Corvex Inc.";
    kLog.notice("Model: %{public}s, Version: %{public}s, Manufacturer: %{public}s", model_.c_str(), version_.c_str(),
                manufacturer_.c_str());
}

void LocalDevice::unregisterListeners() {
    SessionEventListeners::instance()->remove(this);
    CoreServices::removeConnectionListener(this);
    CorePairing::removeListener(this);
    CoreLe::removeListener(this);
    backend_->powerManager()->removeListener(this);
    backend_->removePowerModeListener(this);
    CoreLe::setPairingNotification({});
    pairingHookInstalled_ = false;
    backend_->powerManager()->powerOff(false);
    std::vector<HandleEntry> handles;
    {
        MutexGuard guard(handleMutex_);
        handles.swap(handles_);
    }
    for (auto& e : handles) {
        CoreSessions::releaseHandle(e.handle);
    }
}

// ---- Handles and callbacks

uint64_t LocalDevice::getHandleForSession(BTSession session) {
    MutexGuard guard(handleMutex_);
    for (auto& e : handles_)
        if (e.session == session) return e.handle;
    uint64_t handle = CoreSessions::newLocalDeviceHandle(session);
    if (handle) handles_.push_back({handle, session});
    return handle;
}

bool LocalDevice::isValidHandle(uint64_t handle) {
    if (handle == 0) return false;
    MutexGuard guard(handleMutex_);
    return std::any_of(handles_.begin(), handles_.end(), [&](const HandleEntry& e) { return e.handle == handle; });
}

int32_t LocalDevice::addCallbacks(uint64_t handle, BTClientAddress statusEvent, BTClientAddress leTest,
                                  BTClientAddress afh, BTClientAddress context) {
    if (!isValidHandle(handle)) return kLocalDeviceInvalidHandle;
    MutexGuard guard(callbacksMutex_);
    for (auto& r : callbacks_)
        if (r.handle == handle && r.statusEvent == statusEvent && r.leTest == leTest && r.afh == afh) return 0;
    callbacks_.push_back({handle, statusEvent, leTest, afh, -1, context});
    return 0;
}

int32_t LocalDevice::removeCallbacks(uint64_t handle, BTClientAddress statusEvent, BTClientAddress leTest,
                                     BTClientAddress afh) {
    if (!isValidHandle(handle)) return kLocalDeviceInvalidHandle;
    MutexGuard guard(callbacksMutex_);
    std::erase_if(callbacks_, [&](const CallbackRegistration& r) {
        return r.handle == handle && r.statusEvent == statusEvent && r.leTest == leTest && r.afh == afh;
    });
    return 0;
}

void LocalDevice::removeRegistrationsOf(uint64_t handle) {
    MutexGuard guard(callbacksMutex_);
    std::erase_if(callbacks_, [&](const CallbackRegistration& r) { return r.handle == handle; });
}

std::string LocalDevice::sessionName(BTSession session) {
    return session ? CoreSessions::sessionName(session) : std::string();
}

void LocalDevice::sessionDetached(const SessionPtr& session) {
    if (!session) return;
    BTSession detached = CoreSessions::handleOf(session);
    std::vector<uint64_t> gone;
    {
        MutexGuard guard(handleMutex_);
        for (auto it = handles_.begin(); it != handles_.end();) {
            if (it->session == detached) {
                gone.push_back(it->handle);
                it = handles_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (gone.empty()) return;
    {
        MutexGuard guard(servicesMutex_);
        size_t before = services_.size();
        std::erase_if(services_, [&](const RegisteredService& s) {
            return std::find(gone.begin(), gone.end(), s.handle) != gone.end();
        });
        if (services_.size() != before) {
            backend_->postWriteEIR();
            backend_->republishGamingRecord();
        }
    }
    // The detached session's wishes are withdrawn as if it had asked.
    if (sessionWantsConnectable(detached)) setConnectable(detached, false);
    if (sessionWantsDiscoverable(detached)) setDiscoverable(detached, false);
    for (uint64_t handle : gone) {
        removeRegistrationsOf(handle);
        unregisterStatistics(handle);
        CoreSessions::releaseHandle(handle);
    }
}

// ---- Power

int32_t LocalDevice::powerOn(bool force) {
    setBlacklisting(0, false);
    return backend_->powerManager()->powerOn(force);
}

int32_t LocalDevice::powerOff(bool force) { return backend_->powerManager()->powerOff(force); }

int32_t LocalDevice::getPowerState(int32_t* out) {
    if (out) *out = backend_->powerManager()->getPowerState();
    return 0;
}

int32_t LocalDevice::isAirplaneMode(bool* out) {
    if (out) *out = backend_->powerManager()->getAirplaneMode();
    return 0;
}

int32_t LocalDevice::powerDown() {
    backend_->powerManager()->shutdown();
    return 0;
}

int32_t LocalDevice::reset() {
    backend_->powerManager()->reset();
    return 0;
}

// ---- Wishes

void LocalDevice::setWish(std::vector<BTSession>& list, BTSession session, bool on) {
    MutexGuard guard(wishesMutex_);
    auto it = std::find(list.begin(), list.end(), session);
    if (on && it == list.end()) list.push_back(session);
    if (!on && it != list.end()) list.erase(it);
}

int32_t LocalDevice::setConnectable(BTSession session, bool on) {
    setWish(connectableSessions_, session, on);
    if (std::string name = sessionName(session); !name.empty())
        kLog.notice("Session \"%{public}s\" wants connectability %{public}s", name.c_str(), onOff(on));
    return backend_->applyConnectability();
}

int32_t LocalDevice::setDiscoverable(BTSession session, bool on) {
    setWish(discoverableSessions_, session, on);
    if (std::string name = sessionName(session); !name.empty())
        kLog.notice("Session \"%{public}s\" wants discoverability %{public}s", name.c_str(), onOff(on));
    return backend_->applyDiscoverability();
}

int32_t LocalDevice::setBlacklisting(BTSession session, bool on) {
    if (std::string name = sessionName(session); !name.empty())
        kLog.notice("Session \"%{public}s\" wants blacklisting %{public}s", name.c_str(), onOff(on));
    if (on != backend_->isBlacklistMode()) {
        backend_->setBlacklistMode(on);
        notifyStatusEvent(kLocalDeviceEventBlacklistModeChanged, 0);
    }
    return 0;
}

bool LocalDevice::anySessionWantsConnectable() {
    MutexGuard guard(wishesMutex_);
    return !connectableSessions_.empty();
}
bool LocalDevice::anySessionWantsDiscoverable() {
    MutexGuard guard(wishesMutex_);
    return !discoverableSessions_.empty();
}
bool LocalDevice::sessionWantsConnectable(BTSession session) {
    MutexGuard guard(wishesMutex_);
    return std::find(connectableSessions_.begin(), connectableSessions_.end(), session) != connectableSessions_.end();
}
bool LocalDevice::sessionWantsDiscoverable(BTSession session) {
    MutexGuard guard(wishesMutex_);
    return std::find(discoverableSessions_.begin(), discoverableSessions_.end(), session) !=
           discoverableSessions_.end();
}

// ---- State queries

int32_t LocalDevice::isAdvertising(bool* out) {
    if (out) *out = CoreLe::isAdvertising();
    return 0;
}
int32_t LocalDevice::isScanning(bool* out) {
    // A classic inquiry counts as scanning as much as an LE scan does.
    if (out) *out = backend_->isDiscovering() || CoreLe::isScanning();
    return 0;
}
int32_t LocalDevice::isConnected(bool* out) {
    if (out) *out = CoreServices::hasConnections() || CoreLe::hasConnections();
    return 0;
}
int32_t LocalDevice::isDiscoverable(bool* out) { return backend_->isDiscoverable(out); }
int32_t LocalDevice::isConnectable(bool* out) { return backend_->isConnectable(out); }
int32_t LocalDevice::isBlacklistMode(bool* out) {
    if (out) *out = backend_->isBlacklistMode();
    return 0;
}
int32_t LocalDevice::isInDeviceUnderTestMode(bool* out) { return backend_->isInDeviceUnderTestMode(out); }
int32_t LocalDevice::getLocalAddress(uint8_t out[6]) { return backend_->getLocalAddress(out); }
int32_t LocalDevice::getLocalName(std::string* out) { return backend_->getLocalName(out); }
std::string LocalDevice::getModel() {
    MutexGuard guard(identityMutex_);
    return model_;
}
std::string LocalDevice::getVersion() {
    MutexGuard guard(identityMutex_);
    return version_;
}
std::string LocalDevice::getManufacturer() {
    MutexGuard guard(identityMutex_);
    return manufacturer_;
}

// ---- Test modes

int32_t LocalDevice::enterDeviceUnderTestMode() { return backend_->enterDeviceUnderTestMode(); }
int32_t LocalDevice::startLeTransmitterTest(uint32_t frequencyMHz, uint8_t length, uint8_t payload) {
    return backend_->startLeTransmitterTest(frequencyMHz, length, payload);
}
int32_t LocalDevice::startLeReceiverTest(uint32_t frequencyMHz) { return backend_->startLeReceiverTest(frequencyMHz); }
int32_t LocalDevice::stopLeTest() { return backend_->stopLeTest(); }

// ---- Registered services

int32_t LocalDevice::addService(uint64_t handle, const uint8_t* key, size_t keyLength, const uint8_t* value,
                                size_t valueLength) {
    if (!key || !value || keyLength == 0 || valueLength == 0) return kLocalDeviceBadArguments;
    MutexGuard guard(servicesMutex_);
    for (auto& s : services_)
        if (prefixEqual(s.key, key, keyLength) && prefixEqual(s.value, value, valueLength)) return kLocalDeviceFailed;
    if (services_.size() >= kMaxRegisteredServices) {
        kLog.error("Too many registered services");
        return kLocalDeviceFailed;
    }
    ++serviceChangeCounter_;
    services_.push_back({handle, std::vector<uint8_t>(key, key + keyLength),
                         std::vector<uint8_t>(value, value + valueLength)});
    backend_->postWriteEIR();
    if (backend_->republishGamingRecord()) return 0;
    services_.pop_back();
    backend_->postWriteEIR();
    return kLocalDeviceFailed;
}

int32_t LocalDevice::removeService(uint64_t handle, const uint8_t* key, size_t keyLength, const uint8_t* value,
                                   size_t valueLength) {
    MutexGuard guard(servicesMutex_);
    if (key && value) {
        auto it = std::find_if(services_.begin(), services_.end(), [&](const RegisteredService& s) {
            return s.handle == handle && exactlyEqual(s.key, key, keyLength) && exactlyEqual(s.value, value, valueLength);
        });
        if (it != services_.end()) services_.erase(it);
    }
    ++serviceChangeCounter_;
    if (backend_->postWriteEIR() != 0) kLog.error("Could not update EIR");
    if (!backend_->republishGamingRecord()) kLog.error("Could not update SDP");
    return 0;
}

bool LocalDevice::getServicesRecord(uint8_t out[kServicesRecordSize], size_t* length) {
    MutexGuard guard(servicesMutex_);
    std::memset(out, 0, kServicesRecordSize);
    out[0] = 0x02;
    out[1] = 0x24;
    out[2] = 0x02;
    out[3] = serviceChangeCounter_;
    // The 32-byte filter follows the four header bytes.
    for (auto& s : services_) ServiceFilter::insert(out + 4, s.key.data(), s.key.size());
    if (length) *length = kServicesRecordSize;
    return true;
}

size_t LocalDevice::getServiceCount() {
    MutexGuard guard(servicesMutex_);
    return services_.size();
}

int32_t LocalDevice::getServiceChangeCounter(uint8_t* out) {
    MutexGuard guard(servicesMutex_);
    if (out) *out = serviceChangeCounter_;
    return 0;
}

void LocalDevice::copyServices(std::vector<RegisteredService>* list) {
    MutexGuard guard(servicesMutex_);
    if (list) *list = services_;
}

// ---- Events

void LocalDevice::notifyStatusEvent(uint32_t kind, int32_t status) {
    std::vector<CallbackRegistration> registrations;
    {
        MutexGuard guard(callbacksMutex_);
        registrations = callbacks_;
    }
    const char* name = LocalDeviceEventName(kind);
    kLog.notice("Sending '%{public}s' event to local device listeners", name);
    for (auto& r : registrations) {
        if (!r.statusEvent) continue;
        const BTSession session = CoreSessions::sessionOf(r.handle);
        if (!session) {
            removeRegistrationsOf(r.handle);
            continue;
        }
        uint32_t mask = CoreSessions::eventMask(r.handle) | CoreSessions::eventMask(session);
        if (mask & LocalDeviceEventMask(kind)) {
            kLog.notice("Masking '%{public}s' event from local device listener : %s", name,
                        CoreSessions::sessionName(r.handle).c_str());
            continue;
        }
        if (kind == kLocalDeviceEventPowerChanged || kind == kLocalDeviceEventBlacklistModeChanged)
            kLog.notice("Invoking '%{public}s' event for local device listener - '%{public}s'", name,
                        CoreSessions::sessionName(r.handle).c_str());
        uint64_t handle = r.handle;
        BTClientAddress callback = r.statusEvent, context = r.context;
        CoreSessions::dispatchCallback(session, [this, handle, callback, context, kind, status](BTSession live) {
            // The session or its handle may have gone while the task waited.
            if (!live || !isValidHandle(handle)) return;
            CoreSessions::sendLocalDeviceEvent(live, callback, handle, kind, uint32_t(status), context);
        });
    }
}

namespace {
std::string hexBytes(const uint8_t* bytes, size_t length) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}
} // namespace

void LocalDevice::notifyLeTestStopped(int32_t status, uint32_t packets) {
    std::vector<CallbackRegistration> registrations;
    {
        MutexGuard guard(callbacksMutex_);
        registrations = callbacks_;
    }
    kLog.notice("Sending LE Test mode stopped event to local device listeners");
    for (auto& r : registrations) {
        if (!r.leTest) continue;
        const BTSession session = CoreSessions::sessionOf(r.handle);
        if (!session) {
            removeRegistrationsOf(r.handle);
            continue;
        }
        uint64_t handle = r.handle;
        BTClientAddress callback = r.leTest, context = r.context;
        CoreSessions::dispatchCallback(session, [this, handle, callback, context, status, packets](BTSession live) {
            if (!live || !isValidHandle(handle)) return;
            CoreSessions::sendLocalDeviceSecondCallback(live, callback, handle, uint32_t(status), packets, context);
        });
    }
}

void LocalDevice::notifyAfhMapChanged(int32_t status, Device* device, const uint8_t map[kAfhMapSize]) {
    std::vector<CallbackRegistration> registrations;
    {
        MutexGuard guard(callbacksMutex_);
        registrations = callbacks_;
    }
    kLog.notice("Sending AFH map changed event to local device listeners %{public}s",
                hexBytes(map, kAfhMapSize).c_str());
    // The map travels as a 64-bit word (bytes 0 to 7, little-endian) and a
    // 16-bit one (bytes 8 and 9).
    uint64_t low = 0;
    for (int i = 7; i >= 0; --i) low = (low << 8) | map[i];
    const uint16_t high = uint16_t(map[8] | (map[9] << 8));
    for (auto& r : registrations) {
        if (!r.afh) continue;
        const BTSession session = CoreSessions::sessionOf(r.handle);
        if (!session) {
            removeRegistrationsOf(r.handle);
            continue;
        }
        const uint64_t deviceHandle = backend_->deviceHandleForSession(session, device);
        if (deviceHandle == 0) break;
        uint64_t handle = r.handle;
        BTClientAddress callback = r.afh, context = r.context;
        CoreSessions::dispatchCallback(session, [=, this](BTSession live) {
            if (!live || !isValidHandle(handle)) return;
            CoreSessions::sendLocalDeviceThirdCallback(live, callback, handle, uint32_t(status), deviceHandle, low,
                                                      high, context);
        });
    }
}

void LocalDevice::afhMapRead(int32_t status, const uint8_t* address, uint8_t mode, const uint8_t map[kAfhMapSize]) {
    if (!address) {
        kLog.error("Invalid handle during an AFH update.");
        return;
    }
    BdAddr peer;
    std::memcpy(peer.data(), address, peer.size());
    Device* device = backend_->deviceForAddress(peer);
    if (!device) {
        kLog.error("Invalid address during an AFH update.");
        return;
    }
    notifyAfhMapChanged(status, device, mode ? map : kDefaultAfhMap);
}

// ---- AFH

bool LocalDevice::poweredOn() {
    int32_t state = 0;
    getPowerState(&state);
    return state == kLocalDevicePowerStateOn;
}

int32_t LocalDevice::setAFHMap(const uint8_t map[kAfhMapSize]) {
    if (!map) return kLocalDeviceBadArguments;
    if (!poweredOn()) return kLocalDevicePowerNotOn;
    if (backend_->setAfhHostChannelClassification(map) != ZB_OK) {
        kLog.error("Failed to set AFH map.");
        return kLocalDeviceFailed;
    }
    return 0;
}

int32_t LocalDevice::readAFHMap(const BdAddr& device) {
    if (!poweredOn()) return kLocalDevicePowerNotOn;
    const ZB_STATUS status = backend_->readAfhChannelMap(device);
    if (status == kLocalDeviceNoAclConnection) return kLocalDeviceNoAclConnection;
    if (status != ZB_OK) {
        kLog.error("Failed to read AFH map with result %{bluetooth:ZB_STATUS}u", status);
        return kLocalDeviceFailed;
    }
    return 0;
}

// ---- HCI traces

int32_t LocalDevice::startHCITraces() {
    if (!poweredOn()) {
        kLog.error("BT not powered ON");
        return kLocalDeviceFailed;
    }
    if (!backend_->startHciTrace()) {
        kLog.error("Failed to start HCI tracing (already in progress ?)");
        return kLocalDeviceFailed;
    }
    kLog.notice("Successfully started HCI tracing");
    return 0;
}

// `sizeLimit` holds only when `limited` is set.
int32_t LocalDevice::stopHCITraces(const char* path, const char* token, uint32_t sizeLimit, bool limited, char* outName,
                                   size_t outCapacity) {
    if (!poweredOn()) {
        kLog.error("BT not powered ON");
        return kLocalDeviceFailed;
    }
    const bool hasPath = path && *path;
    const bool granted = hasPath && token && *token;
    int32_t consumed = 0;
    if (granted) consumed = backend_->consumeSandboxExtension(path, token);
    const bool stopped = backend_->stopHciTrace(hasPath ? path : nullptr, limited ? sizeLimit : 0, outName, outCapacity);
    if (!stopped) kLog.error("Failed to stop HCI tracing (already in progress ?)");
    kLog.notice("Successfully stopped HCI tracing");
    if (granted) backend_->releaseSandboxExtension(token);
    if (consumed != 0) return consumed;
    return stopped ? 0 : kLocalDeviceFailed;
}

// ---- Power statistics

int32_t LocalDevice::registerStatistics(uint64_t handle, BTClientAddress callback, BTClientAddress context) {
    if (!isValidHandle(handle)) return kLocalDeviceInvalidHandle;
    MutexGuard guard(statisticsMutex_);
    if (hasStatistics_) return kLocalDeviceStatisticsRegistered;
    statistics_ = {handle, callback, context};
    hasStatistics_ = true;
    return 0;
}

int32_t LocalDevice::unregisterStatistics(uint64_t handle) {
    MutexGuard guard(statisticsMutex_);
    if (!hasStatistics_ || statistics_.handle != handle) return kLocalDeviceInvalidHandle;
    hasStatistics_ = false;
    statistics_ = {};
    return 0;
}

bool LocalDevice::holdsStatistics(uint64_t handle) {
    MutexGuard guard(statisticsMutex_);
    return hasStatistics_ && handle != 0 && statistics_.handle == handle;
}

bool LocalDevice::statisticsRegistration(StatisticsRegistration* out) {
    MutexGuard guard(statisticsMutex_);
    if (hasStatistics_ && out) *out = statistics_;
    return hasStatistics_;
}

int32_t LocalDevice::checkStatisticsRead(uint64_t handle, bool reset) {
    if (!holdsStatistics(handle)) return kLocalDeviceInvalidHandle;
    if (!backend_->statisticsIntervalElapsed(reset)) return kLocalDeviceIntervalNotElapsed;
    return 0;
}

int32_t LocalDevice::registerForPowerUpdates(uint64_t handle, BTClientAddress callback, BTClientAddress context) {
    if (!isValidHandle(handle)) return kLocalDeviceInvalidHandle;
    {
        MutexGuard guard(statisticsMutex_);
        if (hasStatistics_) return kLocalDeviceStatisticsRegistered;
    }
    // One read first; its answer is not used.
    uint32_t ignored = 0;
    backend_->getPowerConsumption(&ignored);
    return registerStatistics(handle, callback, context);
}

int32_t LocalDevice::registerForPowerProfileStatistics(uint64_t handle, BTClientAddress callback,
                                                       BTClientAddress context) {
    return registerStatistics(handle, callback, context);
}

int32_t LocalDevice::unregisterForPowerUpdates(uint64_t handle) { return unregisterStatistics(handle); }
int32_t LocalDevice::unregisterForPowerProfileStatistics(uint64_t handle) { return unregisterStatistics(handle); }

int32_t LocalDevice::readPowerConsumption(uint64_t handle, uint32_t* out) {
    if (!holdsStatistics(handle)) return kLocalDeviceInvalidHandle;
    return backend_->getPowerConsumption(out);
}

int32_t LocalDevice::readPowerProfileStatistics(uint64_t handle, bool reset, uint32_t out[4]) {
    if (int32_t r = checkStatisticsRead(handle, reset)) return r;
    uint16_t values[4] = {};
    const int32_t r = backend_->readProfilingStats(reset, values);
    for (int i = 0; i < 4; ++i) out[i] = values[i];
    return r;
}

int32_t LocalDevice::readEnhancedPowerProfileStatistics(uint64_t handle, bool reset,
                                                        BluetoothEnhancedProfilingStats* out) {
    if (int32_t r = checkStatisticsRead(handle, reset)) return r;
    return backend_->readEnhancedProfilingStats(reset, out);
}

int32_t LocalDevice::readDetailedPowerProfileStatistics(uint64_t handle, bool reset, uint32_t out[14]) {
    if (int32_t r = checkStatisticsRead(handle, reset)) return r;
    // The period since the last accepted read is the controller's own count.
    const int32_t r = backend_->readDetailedProfileStats(0, out);
    if (reset) backend_->clearDetailedProfileStats();
    return r;
}

int32_t LocalDevice::readTransportSwitchStatistics(uint64_t handle, bool reset, uint32_t out[4]) {
    if (!holdsStatistics(handle)) return kLocalDeviceInvalidHandle;
    if (reset) backend_->clearTransportSwitchStats();
    return backend_->readTransportSwitchStats(out);
}

// ---- Other managers

int32_t LocalDevice::getConnectedDeviceNames(uint8_t (*names)[kDeviceNameSize], size_t* count, size_t capacity) {
    size_t written = 0;
    auto put = [&](const std::string& name) {
        std::memset(names[written], 0, kDeviceNameSize);
        std::memcpy(names[written], name.data(), std::min(name.size(), kDeviceNameSize - 1));
        ++written;
    };
    std::vector<Device*> classic;
    backend_->connectedDevices(classic);
    for (Device* d : classic) {
        if (written >= capacity || !names) {
            kLog.error("More than 6 classicdevices connected, skipping blacklist name return");
            continue;
        }
        const std::string name = CoreDevices::name(d);
        put(name);
        kLog.notice("Adding classic device: %s; count :%zu", name, written);
    }
    for (const LePeerId& peer : backend_->connectedLeDevices()) {
        if (CoreLe::peerHasTag(peer, "WatchDevice") || CoreLe::peerHasTag(peer, "HasTS") ||
            CoreLe::peerHasTag(peer, "AccessoryModelA") || CoreLe::peerHasTag(peer, "AccessoryModelB") ||
            !CoreLe::peerCloudIdentifier(peer).empty())
            continue;
        if (written >= capacity || !names) {
            kLog.error("More than 6 classicdevices connected, skipping blacklist name return");
            continue;
        }
        const std::string name = CoreLe::peerName(peer);
        put(name);
        kLog.notice("Adding LE device: %s", name);
    }
    if (count) *count = written;
    return 0;
}

int32_t LocalDevice::showPowerPrompt(const std::string& application) {
    int32_t state = 0;
    getPowerState(&state);
    if (state != 0) return kLocalDevicePromptNotShown;
    kLog.notice("Displaying power prompt on behalf of application \"%s\"", application);
    return backend_->showPowerPrompt(application) ? 0 : kLocalDevicePromptNotShown;
}

int32_t LocalDevice::isPairing(bool* out) {
    if (out) *out = backend_->isPairing();
    return 0;
}

int32_t LocalDevice::hasPairedDevices(bool* out) {
    if (out) *out = backend_->hasPairedDevices();
    return 0;
}

int32_t LocalDevice::getConnectedDevices(std::vector<Device*>* out) {
    if (out) backend_->connectedDevices(*out);
    return 0;
}

int32_t LocalDevice::getConnectingDevices(std::vector<Device*>* out) {
    if (out) backend_->connectingDevices(*out);
    return 0;
}

int32_t LocalDevice::getPairedDevices(std::vector<Device*>* out) {
    if (out) backend_->pairedDevices(*out);
    return 0;
}

void LocalDevice::deviceConnected(Device*, int32_t) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
void LocalDevice::deviceDisconnected(Device*, int32_t, int32_t) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
void LocalDevice::leDeviceConnected(const LePeerId&) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
void LocalDevice::leDeviceDisconnected(const LePeerId&) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
// A finished pairing or a removed one may change whether the device must
// stay connectable.
void LocalDevice::pairingCompleted(Device*, uint32_t) {
    backend_->applyConnectability();
    sendEvent(kLocalDeviceEventPairingStatusChanged);
}
void LocalDevice::pairingCompleted(PairingTransport transport, int32_t status) {
    kLog.debug("Pairing over %{public}s completed with status %d",
               transport == PairingTransport::Le ? "LE" : "classic", int(status));
    if (status == 0) sendEvent(kLocalDeviceEventPairingStatusChanged);
}
void LocalDevice::deviceUnpaired(Device*, uint32_t) {
    backend_->applyConnectability();
    sendEvent(kLocalDeviceEventPairingStatusChanged);
}
void LocalDevice::powerEvent(uint32_t, int32_t) { sendEvent(kLocalDeviceEventPowerChanged); }
void LocalDevice::advertisingStateChanged(bool) { sendEvent(kLocalDeviceEventAdvertisingChanged); }
void LocalDevice::powerModesChanged(bool, bool) { sendEvent(kLocalDeviceEventAirplaneModeChanged); }

// ---- State dump

std::string LocalDevice::describe() {
    std::ostringstream text;
    std::string name;
    getLocalName(&name);
    text << "Name: " << name << "\n";
    text << "Model: " << getModel() << "\n";
    text << "SW Version: " << getVersion() << "\n";
    uint8_t a[6] = {};
    getLocalAddress(a);
    char address[18];
    std::snprintf(address, sizeof address, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    text << "Address: " << address << "\n";
    std::string firmware;
    if (backend_->firmwareVersion(&firmware) == 0 && !firmware.empty()) text << "FW Version: " << firmware << "\n";
    bool discoverable = false, connectable = false;
    isDiscoverable(&discoverable);
    isConnectable(&connectable);
    text << "Discoverable: " << (discoverable ? "Yes" : "No") << " Connectable: " << (connectable ? "Yes" : "No")
         << "\n";
    return text.str();
}

void LocalDevice::statedump() {
    std::istringstream lines(describe());
    for (std::string line; std::getline(lines, line);) kLog.notice("statedump: %s", line.c_str());
}

} // namespace kelp
