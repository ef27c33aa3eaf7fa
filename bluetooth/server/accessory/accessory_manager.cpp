#include "bluetooth/server/accessory/accessory_manager.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/accessory_client_calls.h"
#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/connection_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Accessory");

constexpr uint32_t kVoiceAudioConnected = 101, kVoiceAudioDisconnected = 102;

constexpr uint32_t kMediaAudioStreaming = 201, kMediaChannelClosed = 202;

// The power manager's states the plug-in path tells apart (0 is off).
constexpr int32_t kPowerOn = 1, kPowerComingOrGoing = 2;

} // namespace

const char* accessoryStateName(uint32_t state) {
    switch (state) {
    case kAccessoryStatePluggedIn: return "Plugged in";
    case kAccessoryStateUnplugged: return "Unplugged";
    default: return "Unknown";
    }
}

AccessoryManager* AccessoryManager::instance() {
    static AccessoryManager* manager = new AccessoryManager();
    return manager;
}

void AccessoryManager::start() {
    SessionManager::instance()->addListener(this);
    ConnectionManager::instance()->addListener(this);
    PairingManager::instance()->addListener(this);
    ServiceManager::instance()->addListener(this);
    PowerManager::instance()->addListener(this);
    SetAccessoryServer(AccessoryClientCalls::instance());
    // A user-given or cloud name of a device becomes the name event.
    DeviceManager::instance()->setAccessoryNameHook([this](Device* d) { (void)nameChanged(d); });
    MutexGuard guard(mutex_);
    connecting_ = false;
    pairing_ = false;
}

void AccessoryManager::stop() {
    DeviceManager::instance()->setAccessoryNameHook(nullptr);
    SetAccessoryServer(nullptr);
    PowerManager::instance()->removeListener(this);
    ServiceManager::instance()->removeListener(this);
    PairingManager::instance()->removeListener(this);
    ConnectionManager::instance()->removeListener(this);
    SessionManager::instance()->removeListener(this);
    MutexGuard guard(mutex_);
    for (uint64_t h : managerHandles_) {
        SessionManager::instance()->releaseHandle(h);
        SessionManager::instance()->removeProcessMapping(h);
    }
    managerHandles_.clear();
}

// ---- Handles and callbacks

uint64_t AccessoryManager::getDefault(uint64_t sessionHandle) {
    if (sessionHandle == 0) return 0;
    SessionManager* sessions = SessionManager::instance();
    SessionPtr session = sessions->getSession(sessionHandle);
    if (!session) return 0;
    MutexGuard guard(mutex_);
    for (uint64_t h : managerHandles_) {
        if (h == sessionHandle) return h;
        if (sessions->getSession(h) == session) return h;
    }
    const uint64_t handle = sessions->createHandle(session->handle(),
                                                   std::make_shared<ClientObject>(ClientObjectKind::AccessoryManager));
    if (handle == 0) return 0;
    managerHandles_.push_back(handle);
    return handle;
}

AccessoryManager* AccessoryManager::getManagerForHandle(uint64_t managerHandle) {
    {
        MutexGuard guard(mutex_);
        if (std::find(managerHandles_.begin(), managerHandles_.end(), managerHandle) != managerHandles_.end())
            return this;
    }
    if (managerHandle != 0) {
        SessionPtr session = SessionManager::instance()->getSession(managerHandle);
        kLog.error("Couldn't find accessory manager for session %{public}s",
                   session ? session->getName() : std::string("(NULL)"));
    }
    return nullptr;
}

int32_t AccessoryManager::addCallbacks(uint64_t managerHandle, uint64_t callback, uint64_t userData) {
    MutexGuard guard(mutex_);
    for (const CallbackEntry& e : callbacks_)
        if (e.managerHandle == managerHandle && e.callback == callback) return 0;
    callbacks_.push_back({managerHandle, callback, userData});
    return 0;
}

int32_t AccessoryManager::removeCallbacks(uint64_t managerHandle, uint64_t callback) {
    MutexGuard guard(mutex_);
    std::erase_if(callbacks_, [&](const CallbackEntry& e) {
        return e.managerHandle == managerHandle && e.callback == callback;
    });
    return 0;
}

// ---- Event fan-out

int32_t AccessoryManager::sendAccessoryEvent(Device* device, uint32_t event, uint32_t value) {
    SessionManager* sessions = SessionManager::instance();
    MutexGuard guard(mutex_);
    if (callbacks_.empty()) return kAccessoryNoCallbacks;
    // Each entry is visited once: after a dropped entry the walk goes on
    // with the one that followed it.
    size_t i = 0;
    while (i < callbacks_.size()) {
        const CallbackEntry entry = callbacks_[i];
        SessionPtr session = sessions->getSession(entry.managerHandle);
        if (!session) {
            kLog.error("AccessoryManager, Invalid BTAccessoryManager handle - removing associated callbacks");
            callbacks_.erase(callbacks_.begin() + ptrdiff_t(i));
            continue;
        }
        const uint64_t deviceHandle = DeviceManager::instance()->getHandleForDevice(entry.managerHandle, device);
        const uint64_t sessionHandle = session->handle();
        guard.unlock();
        CallbackMgr::instance()->dispatch([sessionHandle, entry, event, deviceHandle, value] {
            SessionManager* s = SessionManager::instance();
            if (!s->isValidHandle(sessionHandle)) return;
            if (!s->isValidHandle(entry.managerHandle) || !s->isValidHandle(deviceHandle)) {
                kLog.error("Invalid handle(s)");
                return;
            }
            GetAccessoryHooks().invokeAccessoryEvent(sessionHandle, entry.callback, entry.managerHandle, event,
                                                     deviceHandle, value, entry.userData);
        });
        guard.lock();
        ++i;
    }
    return 0;
}

// ---- Accessories

bool AccessoryManager::containsLocked(Device* device) const {
    return std::find(accessories_.begin(), accessories_.end(), device) != accessories_.end();
}

const char* AccessoryManager::busyReasonLocked() const {
    return connecting_ ? "(someone is connecting)" : "(someone is pairing)";
}

int32_t AccessoryManager::registerAccessory(Device* device) {
    {
        MutexGuard guard(mutex_);
        if (containsLocked(device)) {
            kLog.notice("Device %{private}s has already been registered", device->description());
            return kAccessoryAlreadyRegistered;
        }
        accessories_.push_back(device);
    }
    GetAccessoryHooks().notifyAccessoryRegistered(device);
    kLog.notice("Device %{private}s was registered as a new accessory", device->description());
    return sendAccessoryEvent(device, BT_ACCESSORY_REGISTERED, 0);
}

// 0 after moving a registered accessory to `state`; 600 for an unknown
// one, `again` when it is in that state already.
int32_t AccessoryManager::changeState(Device* device, uint32_t state, int32_t again) {
    if (!isRegistered(device)) return kAccessoryUnknown;
    uint32_t current = 0;
    device->getAccessoryState(&current);
    if (current == state) return again;
    device->setAccessoryState(state);
    return 0;
}

bool AccessoryManager::isRegistered(Device* device) {
    MutexGuard guard(mutex_);
    if (containsLocked(device)) return true;
    kLog.error("Device %{private}s is an unknown accessory", device->description());
    return false;
}

int32_t AccessoryManager::plugInDevice(Device* device) {
    if (int32_t r = changeState(device, kAccessoryStatePluggedIn, kAccessoryAlreadyPluggedIn); r != 0) return r;
    (void)sendAccessoryEvent(device, BT_ACCESSORY_PLUG_STATE_CHANGED, kAccessoryStatePluggedIn);
    AccessoryHooks& hooks = GetAccessoryHooks();
    const int32_t power = hooks.powerState();
    if (power == kPowerComingOrGoing) {
        // The service manager connects nothing until the power is on: the
        // device waits for the power-on event, which runs the queue. A
        // power-on that came between the look and the queueing runs it here.
        kLog.notice("Queuing up device %{private}s for after power on", device->description());
        {
            MutexGuard guard(mutex_);
            plugQueue_.push_back(device);
        }
        if (hooks.powerState() == kPowerOn) processQueue();
        return 0;
    }
    if (power != 0) {
        {
            MutexGuard guard(mutex_);
            if (connecting_ || pairing_) {
                kLog.notice("Auto pairing is not allowed at the moment %{public}s, queuing up device %{private}s for "
                            "later",
                            busyReasonLocked(), device->description());
                plugQueue_.push_back(device);
                return 0;
            }
        }
        startDevice(device);
        return 0;
    }
    kLog.notice("Queuing up device %{private}s for after power on", device->description());
    {
        MutexGuard guard(mutex_);
        plugQueue_.push_back(device);
    }
    return hooks.powerOn() == kAccessoryPowerRefused ? kAccessoryPowerRefused : 0;
}

void AccessoryManager::startDevice(Device* device) {
    kLog.notice("Device %{private}s was plugged in", device->description());
    if (device->isPaired()) return;
    if (GetAccessoryHooks().connectAllServices(device) == 0) {
        MutexGuard guard(mutex_);
        pendingDevice_ = device;
    }
}

void AccessoryManager::processQueue() {
    Device* device;
    {
        MutexGuard guard(mutex_);
        if (plugQueue_.empty()) return;
        if (connecting_ || pairing_) {
            kLog.notice("Auto pairing is not allowed at the moment %{public}s, trying again later", busyReasonLocked());
            return;
        }
        device = plugQueue_.front();
        plugQueue_.erase(plugQueue_.begin());
    }
    startDevice(device);
}

int32_t AccessoryManager::unplugDevice(Device* device) {
    if (int32_t r = changeState(device, kAccessoryStateUnplugged, kAccessoryAlreadyUnplugged); r != 0) return r;
    {
        MutexGuard guard(mutex_);
        auto it = std::find(plugQueue_.begin(), plugQueue_.end(), device);
        if (it != plugQueue_.end()) plugQueue_.erase(it);
    }
    kLog.notice("Device %{private}s was unplugged", device->description());
    return sendAccessoryEvent(device, BT_ACCESSORY_PLUG_STATE_CHANGED, kAccessoryStateUnplugged);
}

int32_t AccessoryManager::getDeviceState(Device* device, uint32_t* state) {
    if (!isRegistered(device)) return kAccessoryUnknown;
    uint32_t s = 0;
    device->getAccessoryState(&s);
    if (state) *state = s;
    return 0;
}

int32_t AccessoryManager::getBatteryLevel(Device* device, uint8_t* level) {
    int32_t percent = 0;
    if (device->getBatteryLevel(&percent) != 0) return kAccessoryNoBattery;
    if (level) *level = uint8_t(percent);
    return 0;
}

int32_t AccessoryManager::getRegisteredDevices(std::vector<Device*>* devices) {
    MutexGuard guard(mutex_);
    if (devices) *devices = accessories_;
    return 0;
}

bool AccessoryManager::isAccessory(Device* device) {
    MutexGuard guard(mutex_);
    return containsLocked(device);
}

// ---- Events

int32_t AccessoryManager::batteryLevelChanged(Device* device) {
    kLog.notice("Device %{private}s reported a battery level change", device->description());
    return sendAccessoryEvent(device, BT_ACCESSORY_BATTERY_LEVEL_CHANGED, 0);
}

int32_t AccessoryManager::nameChanged(Device* device) {
    kLog.notice("Sending BT_ACCESSORY_NAME_CHANGED for %s", device->getName());
    return sendAccessoryEvent(device, BT_ACCESSORY_NAME_CHANGED, 0);
}

int32_t AccessoryManager::settingsChanged(Device* device) {
    kLog.notice("Sending BT_ACCESSORY_SETTINGS_CHANGED for %s", device->getName());
    return sendAccessoryEvent(device, BT_ACCESSORY_SETTINGS_CHANGED, 0);
}

int32_t AccessoryManager::inEarStatusChanged(Device* device) {
    return sendAccessoryEvent(device, BT_ACCESSORY_IN_EAR_STATUS_CHANGED, 0);
}

// ---- Earphone settings

int32_t AccessoryManager::setMicMode(Device* device, uint32_t mode) {
    return GLVMClient::instance()->setMicMode(device, mode);
}

int32_t AccessoryManager::setDoubleTapAction(Device* device, uint32_t action) {
    return GLVMClient::instance()->setDoubleTapMode(device, action);
}

int32_t AccessoryManager::setDoubleTapActionEx(Device* device, uint32_t left, uint32_t right) {
    return GLVMClient::instance()->setDoubleTapModes(device, left, right);
}

int32_t AccessoryManager::setInEarDetection(Device* device, bool enabled) {
    return GLVMClient::instance()->setInEarDetection(device, enabled);
}

int32_t AccessoryManager::getInEarStatus(Device* device, uint8_t* primary, uint8_t* secondary) {
    GLVMClient* client = GLVMClient::instance();
    if (primary) *primary = client->getPrimaryInEarStatus(device);
    if (secondary) *secondary = client->getSecondaryInEarStatus(device);
    return 0;
}

// ---- Listener operations

void AccessoryManager::sessionDetached(const SessionPtr& session) {
    SessionManager* sessions = SessionManager::instance();
    MutexGuard guard(mutex_);
    std::vector<uint64_t> gone;
    std::erase_if(managerHandles_, [&](uint64_t h) {
        // Listeners hear of the detach while the session still owns its handles.
        const bool mine = sessions->getSession(h) == session;
        if (mine) gone.push_back(h);
        return mine;
    });
    for (uint64_t h : gone) {
        std::erase_if(callbacks_, [h](const CallbackEntry& e) { return e.managerHandle == h; });
        sessions->releaseHandle(h);
        sessions->removeProcessMapping(h);
    }
}

void AccessoryManager::powerEvent(uint32_t kind, int32_t state) {
    if (kind != 1) return;
    if (state == 0) {
        MutexGuard guard(mutex_);
        connecting_ = false;
        pairing_ = false;
        if (pendingDevice_) plugQueue_.push_back(pendingDevice_);
    } else if (state == 1) {
        processQueue();
    }
}

void AccessoryManager::deviceConnected(Device* device, int32_t) {
    MutexGuard guard(mutex_);
    connecting_ = false;
    if (device == pendingDevice_) pendingDevice_ = nullptr;
}

void AccessoryManager::deviceDisconnected(Device*, int32_t, int32_t) {
    MutexGuard guard(mutex_);
    connecting_ = false;
}

void AccessoryManager::connectionProgressChanged(bool inProgress) {
    {
        MutexGuard guard(mutex_);
        connecting_ = inProgress;
    }
    if (!inProgress) processQueue();
}

void AccessoryManager::pairingStarted(Device*) {
    MutexGuard guard(mutex_);
    pairing_ = true;
}

void AccessoryManager::pairingCompleted(Device*, uint32_t) {
    {
        MutexGuard guard(mutex_);
        pairing_ = false;
    }
    processQueue();
}

void AccessoryManager::serviceEvent(Device* device, uint32_t, uint32_t event, uint32_t) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    {
        MutexGuard guard(mutex_);
        switch (event) {
        case kVoiceAudioConnected: voiceAudioActive_ = true; return;
        case kMediaAudioStreaming: mediaAudioActive_ = true; return;
        case kVoiceAudioDisconnected: voiceAudioActive_ = false; break;
        case kMediaChannelClosed: mediaAudioActive_ = false; break;
        default: return;
        }
        if (diagnosticsRequestQueued_) {
            kLog.notice("QRM - Request is in queue already");
            return;
        }
    }
    if (!device || !hooks.isInternalBuild()) return;
    if (!(hooks.connectedServices(device) & kServiceMaskGLVMService)) return;
    uint32_t source = 0, vendor = 0, product = 0, version = 0;
    if (!device->getDeviceId(&source, &vendor, &product, &version) || product < 0x2002 || product > 0x2009) return;
    {
        MutexGuard guard(mutex_);
        diagnosticsRequestQueued_ = true;
    }
    hooks.after(kDiagnosticsDelayMs, [this, device] {
        AccessoryHooks& h = GetAccessoryHooks();
        bool quiet;
        {
            MutexGuard guard(mutex_);
            quiet = !voiceAudioActive_ && !mediaAudioActive_;
        }
        if (quiet && h.isStackRunning() && (h.connectedServices(device) & kServiceMaskGLVMService)) {
            kLog.notice("QRM - Send request to collect diagnose");
            GLVMClient::instance()->sendCustomMessage(device, GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, nullptr, 0);
        } else {
            kLog.notice("QRM - Can't send request to collect diagnose");
        }
        MutexGuard guard(mutex_);
        diagnosticsRequestQueued_ = false;
    });
}

// ---- State

std::vector<Device*> AccessoryManager::plugQueue() {
    MutexGuard guard(mutex_);
    return plugQueue_;
}

Device* AccessoryManager::pendingDevice() {
    MutexGuard guard(mutex_);
    return pendingDevice_;
}

std::vector<uint64_t> AccessoryManager::managerHandles() {
    MutexGuard guard(mutex_);
    return managerHandles_;
}

size_t AccessoryManager::callbackCount() {
    MutexGuard guard(mutex_);
    return callbacks_.size();
}

void AccessoryManager::resetForTesting() {
    MutexGuard guard(mutex_);
    connecting_ = pairing_ = false;
    pendingDevice_ = nullptr;
    accessories_.clear();
    plugQueue_.clear();
    managerHandles_.clear();
    callbacks_.clear();
    voiceAudioActive_ = mediaAudioActive_ = diagnosticsRequestQueued_ = false;
}

} // namespace kelp
