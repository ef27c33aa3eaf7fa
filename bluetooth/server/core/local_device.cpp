#include "bluetooth/server/core/local_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_settings.h"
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

// The LE connection manager's ordinary rank among its listeners.
constexpr int kNormalListenerPriority = 0;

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

uint8_t ServiceKeyCrc8(const uint8_t* bytes, size_t length) {
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
    }
    return crc;
}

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
// No gaming service runs here yet: publishing succeeds where the platform
// has the capability and fails elsewhere, as the real service would.
bool LocalDeviceBackend::republishGamingRecord() {
    return PlatformCapabilities::instance()->isServiceSupported(kGamingServiceCapability);
}
int32_t LocalDeviceBackend::readModel(std::string* out) { return PlatformCapabilities::instance()->machineName(out); }
int32_t LocalDeviceBackend::readSoftwareVersion(std::string* out) {
    return PlatformCapabilities::instance()->osVersion(out);
}
int32_t LocalDeviceBackend::firmwareVersion(std::string* out) {
    const char* text = nullptr;
    int32_t r = ControllerPlatform::instance()->getFirmwareVersion(&text);
    if (r == 0 && text) *out = text;
    return r;
}
void LocalDeviceBackend::addPowerModeListener(PowerModeListener* listener) {
    SystemSettings::instance()->powerModeListeners.add(listener);
}
void LocalDeviceBackend::removePowerModeListener(PowerModeListener* listener) {
    SystemSettings::instance()->powerModeListeners.remove(listener);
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

private:
    // A boolean query of the local device as the session interface's flag.
    BTResult flagOf(int32_t (LocalDevice::*query)(bool*), uint32_t* flag) {
        bool on = false;
        int32_t r = (device_->*query)(&on);
        if (flag) *flag = on;
        return r;
    }
    static BTSession sessionOf(BTLocalDevice device) {
        auto s = SessionManager::instance()->getSession(device);
        return s ? s->handle() : 0;
    }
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

LocalDevice::~LocalDevice() = default;

void LocalDevice::registerListeners() {
    SessionManager::instance()->addListener(this);
    ConnectionManager::instance()->addListener(this);
    PairingManager::instance()->addListener(this);
    LeConnectionManager::instance()->addListener(this, kNormalListenerPriority);
    backend_->powerManager()->addListener(this);
    LeBroadcaster::instance()->addListener(this);
    backend_->addPowerModeListener(this);
    MutexGuard guard(identityMutex_);
    if (backend_->readModel(&model_) != 0 || model_.empty()) model_ = "Unknown";
    if (backend_->readSoftwareVersion(&version_) != 0 || version_.empty()) version_ = "Unknown";
    manufacturer_ = "Corvex Inc.";
    kLog.notice("Model: %{public}s, Version: %{public}s, Manufacturer: %{public}s", model_.c_str(), version_.c_str(),
                manufacturer_.c_str());
}

void LocalDevice::unregisterListeners() {
    SessionManager::instance()->removeListener(this);
    ConnectionManager::instance()->removeListener(this);
    PairingManager::instance()->removeListener(this);
    LeConnectionManager::instance()->removeListener(this);
    backend_->powerManager()->removeListener(this);
    LeBroadcaster::instance()->removeListener(this);
    backend_->removePowerModeListener(this);
    backend_->powerManager()->powerOff(false);
    std::vector<HandleEntry> handles;
    {
        MutexGuard guard(handleMutex_);
        handles.swap(handles_);
    }
    for (auto& e : handles) {
        SessionManager::instance()->releaseHandle(e.handle);
        SessionManager::instance()->removeProcessMapping(e.handle);
    }
}

// ---- Handles and callbacks

uint64_t LocalDevice::getHandleForSession(BTSession session) {
    MutexGuard guard(handleMutex_);
    for (auto& e : handles_)
        if (e.session == session) return e.handle;
    uint64_t handle = SessionManager::instance()->createHandle(session, NewLocalDeviceObject(session));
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
    auto s = session ? SessionManager::instance()->getSession(session) : nullptr;
    return s ? s->getName() : std::string();
}

void LocalDevice::sessionDetached(const SessionPtr& session) {
    if (!session) return;
    BTSession detached = session->handle();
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
        SessionManager::instance()->releaseHandle(handle);
        SessionManager::instance()->removeProcessMapping(handle);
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
    if (out) *out = LeBroadcaster::instance()->isAdvertising();
    return 0;
}
int32_t LocalDevice::isScanning(bool* out) {
    if (out) *out = LeObserver::instance()->isScanning();
    return 0;
}
int32_t LocalDevice::isConnected(bool* out) {
    if (out) *out = ConnectionManager::instance()->hasConnections() || LeConnectionManager::instance()->hasConnections();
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
    for (auto& s : services_) {
        uint8_t crc = ServiceKeyCrc8(s.key.data(), s.key.size());
        out[4 + crc / 8] |= uint8_t(1u << (crc % 8));
    }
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
    auto* sm = SessionManager::instance();
    for (auto& r : registrations) {
        if (!r.statusEvent) continue;
        SessionPtr session = sm->getSession(r.handle);
        if (!session) {
            removeRegistrationsOf(r.handle);
            continue;
        }
        uint32_t mask = sm->getEventMask(r.handle) | sm->getEventMask(session->handle());
        if (mask & LocalDeviceEventMask(kind)) {
            kLog.notice("Masking '%{public}s' event from local device listener : %s", name,
                        session->getName().c_str());
            continue;
        }
        if (kind == kLocalDeviceEventPowerChanged || kind == kLocalDeviceEventBlacklistModeChanged)
            kLog.notice("Invoking '%{public}s' event for local device listener - '%{public}s'", name,
                        session->getName().c_str());
        uint64_t handle = r.handle;
        BTClientAddress callback = r.statusEvent, context = r.context;
        CallbackMgr::dispatch(session->handle(), [this, handle, callback, context, kind, status](const SessionPtr& s) {
            // The session or its handle may have gone while the task waited.
            if (!s || !isValidHandle(handle)) return;
            SendLocalDeviceEvent(s->handle(), callback, handle, kind, uint32_t(status), context);
        });
    }
}

void LocalDevice::deviceConnected(Device*) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
void LocalDevice::deviceDisconnected(Device*) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
void LocalDevice::leDeviceConnected(const LePeerId&) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
void LocalDevice::leDeviceDisconnected(const LePeerId&) { sendEvent(kLocalDeviceEventConnectionStatusChanged); }
// A finished pairing or a removed one may change whether the device must
// stay connectable.
void LocalDevice::pairingCompleted(Device*, uint32_t) {
    backend_->applyConnectability();
    sendEvent(kLocalDeviceEventPairingStatusChanged);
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
