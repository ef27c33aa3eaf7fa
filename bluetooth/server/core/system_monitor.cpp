#include "bluetooth/server/core/system_monitor.h"

#include <dlfcn.h>

#include <atomic>
#include <vector>

#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/core/system_settings.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger& coreLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Server.Core");
    return log;
}

const tessel::log::Logger& handsfreeLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Server.Handsfree");
    return log;
}

const char* onOff(bool on) { return on ? "on" : "off"; }
const char* enabledText(bool on) { return on ? "enabled" : "disabled"; }

bool frameworkVoiceTrigger() {
    static VoiceTriggerFramework framework(ResolveSystemPath(kVoiceTriggerFrameworkPath).string());
    return framework.voiceTriggerEnabled();
}
std::atomic<VoiceTriggerReader> gVoiceTriggerReader{&frameworkVoiceTrigger};

bool readVoiceTriggerEnabled() { return gVoiceTriggerReader.load()(); }

} // namespace

const char* PowerSourceName(uint32_t source) {
    switch (source) {
    case kPowerSourceBattery: return "battery";
    case kPowerSourceExternal: return "external";
    case kPowerSourceWireless: return "wireless";
    default: return "unknown";
    }
}

const char* DeviceOrientationName(uint32_t orientation) {
    switch (orientation) {
    case kOrientationAmbiguous: return "Ambiguous/Max";
    case kOrientationPortrait: return "portrait";
    case kOrientationLandscapeRight: return "landscape right";
    case kOrientationFaceUp: return "face up";
    case kOrientationFaceDown: return "face down";
    case kOrientationPortraitUpsideDown: return "portrait upsidedown";
    case kOrientationLandscapeLeft: return "landscape left";
    default: return "unknown";
    }
}

// ---- SystemMonitor --------------------------------------------------------------

SystemMonitor::SystemMonitor()
    : hostnameListeners(static_cast<ListenerListOwner<HostnameListener>*>(this)),
      tetheringListeners(static_cast<ListenerListOwner<TetheringListener>*>(this)),
      wifiListeners(static_cast<ListenerListOwner<WifiListener>*>(this)),
      powerModeListeners(static_cast<ListenerListOwner<PowerModeListener>*>(this)),
      powerManagementListeners(static_cast<ListenerListOwner<PowerManagementListener>*>(this)),
      batteryListeners(static_cast<ListenerListOwner<BatteryListener>*>(this)),
      lockvaultUnlockListeners(static_cast<ListenerListOwner<SystemLockvaultUnlockListener>*>(this)),
      powerSourceListeners(static_cast<ListenerListOwner<PowerSourceListener>*>(this)),
      microphoneListeners(static_cast<ListenerListOwner<MicrophoneListener>*>(this)),
      vesperListeners(static_cast<ListenerListOwner<VesperListener>*>(this)),
      voiceTriggerListeners(static_cast<ListenerListOwner<VesperVoiceTriggerListener>*>(this)),
      dashlinkListeners(static_cast<ListenerListOwner<DashlinkListener>*>(this)),
      screenStateListeners(static_cast<ListenerListOwner<ScreenStateListener>*>(this)),
      keyboardListeners(static_cast<ListenerListOwner<KeyboardListener>*>(this)),
      deviceOrientationListeners(static_cast<ListenerListOwner<DeviceOrientationListener>*>(this)),
      jamloftListeners(static_cast<ListenerListOwner<JamloftListener>*>(this)) {}

SystemMonitor::~SystemMonitor() = default;

void SystemMonitor::notifyHostnameChanged(std::string name) {
    coreLog().notice("Hostname has been set to \"%s\"", name);
    hostnameListeners.notify([&](HostnameListener* l) { l->hostnameChanged(name); });
}

void SystemMonitor::notifyTetheringChanged(bool enabled, uint8_t connectedClients, uint8_t maxClients) {
    coreLog().notice("Tethering is now %{public}s with %u out of %u clients connected", enabledText(enabled),
                     unsigned(connectedClients), unsigned(maxClients));
    tetheringListeners.notify(
        [&](TetheringListener* l) { l->tetheringChanged(enabled, connectedClients, maxClients); });
}

void SystemMonitor::notifyWifiBandChanged(bool on2_4GHz) {
    coreLog().notice("WiFi is now %{public}sassociated to 2.4GHz", on2_4GHz ? "" : "not ");
    wifiListeners.notify([&](WifiListener* l) { l->wifiBandChanged(on2_4GHz); });
}

void SystemMonitor::notifyPowerModesChanged(bool airplaneMode, bool lowPowerMode) {
    coreLog().notice("Power Modes are now:%{public}s%{public}s", airplaneMode ? " Airplane" : "",
                     lowPowerMode ? " LowPower" : "");
    powerModeListeners.notify([&](PowerModeListener* l) { l->powerModesChanged(airplaneMode, lowPowerMode); });
}

bool SystemMonitor::notifyPowerManagementEvent(uint32_t event) {
    const char* text = event == kPowerEventCanSystemSleep    ? "canSystemSleep"
                       : event == kPowerEventSystemWillSleep ? "systemWillSleep"
                                                             : "systemHasPoweredOn";
    coreLog().notice("PowerManagement event: %{public}s", text);
    bool result = true;
    powerManagementListeners.notify([&](PowerManagementListener* l) {
        switch (event) {
        case kPowerEventCanSystemSleep:
            // Every listener is asked, even after a refusal.
            result = l->canSystemSleep() && result;
            break;
        case kPowerEventSystemWillSleep: l->systemWillSleep(); break;
        case kPowerEventSystemHasPoweredOn: l->systemHasPoweredOn(); break;
        default: break;
        }
    });
    return result;
}

void SystemMonitor::notifyBatteryChanged(bool charging, uint8_t percentage) {
    coreLog().debug("Battery capacity is now at %u%% (%{public}scharging)", unsigned(percentage),
                    charging ? "" : "dis");
    batteryListeners.notify([&](BatteryListener* l) { l->batteryChanged(charging, percentage); });
}

void SystemMonitor::notifyLockvaultUnlocked(bool unlockedSinceBoot) {
    coreLog().debug("System lockvault unlocked : %d", int(unlockedSinceBoot));
    lockvaultUnlockListeners.notify(
        [&](SystemLockvaultUnlockListener* l) { l->lockvaultUnlocked(unlockedSinceBoot); });
}

void SystemMonitor::notifyPowerSourceChanged(uint32_t source) {
    coreLog().notice("Power source is now %s", PowerSourceName(source));
    powerSourceListeners.notify([&](PowerSourceListener* l) { l->powerSourceChanged(source); });
}

void SystemMonitor::notifyMicrophoneChanged(bool on) {
    coreLog().notice("Microphone is now %{public}s", onOff(on));
    microphoneListeners.notify([&](MicrophoneListener* l) { l->microphoneChanged(on); });
}

void SystemMonitor::notifyVesperChanged(bool enabled) {
    coreLog().notice("Vesper is now %{public}s", enabledText(enabled));
    vesperListeners.notify([&](VesperListener* l) { l->vesperChanged(enabled); });
}

void SystemMonitor::notifyVoiceTriggerChanged() {
    coreLog().notice("Vesper VoiceTrigger state changed");
    voiceTriggerListeners.notify([&](VesperVoiceTriggerListener* l) { l->voiceTriggerChanged(); });
}

void SystemMonitor::notifyDashlinkChanged(bool allowed) {
    coreLog().notice("Dashlink is now %{public}s", enabledText(allowed));
    dashlinkListeners.notify([&](DashlinkListener* l) { l->dashlinkChanged(allowed); });
}

void SystemMonitor::notifyScreenStateChanged(bool on) {
    coreLog().debug("Screen state is now %{public}s", onOff(on));
    screenStateListeners.notify([&](ScreenStateListener* l) { l->screenStateChanged(on); });
}

void SystemMonitor::notifyKeyboardChanged(bool onScreen) {
    coreLog().debug("Keyboard is now %{public}s", onOff(onScreen));
    keyboardListeners.notify([&](KeyboardListener* l) { l->keyboardChanged(onScreen); });
}

void SystemMonitor::notifyDeviceOrientationChanged(uint32_t orientation) {
    coreLog().notice("Device orientation is now %s", DeviceOrientationName(orientation));
    deviceOrientationListeners.notify(
        [&](DeviceOrientationListener* l) { l->deviceOrientationChanged(orientation); });
}

void SystemMonitor::notifyJamloftChanged(bool launched) {
    coreLog().debug("Jamloft is now %{public}s", launched ? "Lauched" : "Closed");
    jamloftListeners.notify([&](JamloftListener* l) { l->jamloftChanged(launched); });
}

// ---- VesperInfoManager ----------------------------------------------------------

namespace {
std::atomic<VesperStatusSender> gVesperStatusSender{nullptr};
} // namespace

void SetVesperStatusSender(VesperStatusSender sender) { gVesperStatusSender.store(sender); }

void SetVoiceTriggerReader(VoiceTriggerReader reader) {
    gVoiceTriggerReader.store(reader ? reader : &frameworkVoiceTrigger);
}

bool VoiceTriggerFramework::voiceTriggerEnabled() {
    std::call_once(loaded_, [this] {
        // The library stays loaded for the process: the class record lives in it.
        void* handle = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            (void)dlerror();
            return;
        }
        class_ = static_cast<const VoiceTriggerPreferencesClass*>(dlsym(handle, kVoiceTriggerPreferencesClass));
        if (class_ == nullptr) (void)dlerror();
    });
    if (class_ == nullptr || class_->sharedPreferences == nullptr || class_->voiceTriggerEnabled == nullptr)
        return false;
    void* preferences = class_->sharedPreferences();
    return preferences != nullptr && class_->voiceTriggerEnabled(preferences);
}

VesperInfoManager* VesperInfoManager::instance() {
    static VesperInfoManager* manager = new VesperInfoManager(SystemSettings::instance());
    return manager;
}

VesperInfoManager::VesperInfoManager(SystemMonitor* monitor) : monitor_(monitor) {
    monitor_->vesperListeners.add(this);
    monitor_->voiceTriggerListeners.add(this);
    bool unlocked = false;
    monitor_->isUnlockedSinceBoot(unlocked);
    if (unlocked) {
        voiceTriggerEnabled_ = readVoiceTriggerEnabled();
        handsfreeLog().notice("VoiceTrigger state is initially %s", enabledText(voiceTriggerEnabled_));
    } else {
        handsfreeLog().notice("Device not unlocked yet, deferring VoiceTrigger read");
        waitingForUnlock_ = true;
        monitor_->lockvaultUnlockListeners.add(this);
    }
}

VesperInfoManager::~VesperInfoManager() {
    monitor_->vesperListeners.remove(this);
    monitor_->voiceTriggerListeners.remove(this);
    monitor_->lockvaultUnlockListeners.remove(this);
}

uint32_t VesperInfoManager::registerDevice(Device* device) {
    bool enabled = false;
    if (monitor_->isVesperEnabled(enabled) != 0) return 0;
    MutexGuard guard(deviceLock_);
    auto& record = devices_[device];
    if (!record) record.reset(new DeviceRecord{device});
    return enabled ? 1 : 2;
}

void VesperInfoManager::setEyesFreeMode(Device* device, uint32_t value) {
    MutexGuard guard(deviceLock_);
    auto it = devices_.find(device);
    if (it != devices_.end()) it->second->eyesFreeMode = value;
}

void VesperInfoManager::setAudioState(Device* device, uint32_t value) {
    MutexGuard guard(deviceLock_);
    auto it = devices_.find(device);
    if (it != devices_.end()) it->second->audioState = value;
}

uint32_t VesperInfoManager::getEyesFreeMode(Device* device) {
    MutexGuard guard(deviceLock_);
    auto it = devices_.find(device);
    return it == devices_.end() ? 0 : it->second->eyesFreeMode;
}

uint32_t VesperInfoManager::getAudioState(Device* device) {
    MutexGuard guard(deviceLock_);
    auto it = devices_.find(device);
    return it == devices_.end() ? 0 : it->second->audioState;
}

bool VesperInfoManager::hasDevice(Device* device) {
    MutexGuard guard(deviceLock_);
    return devices_.count(device) != 0;
}

void VesperInfoManager::removeDevice(Device* device) {
    if (!device) return;
    MutexGuard guard(deviceLock_);
    devices_.erase(device);
}

void VesperInfoManager::vesperChanged(bool enabled) {
    handsfreeLog().notice("KELVOXA support has changed to %{public}s", enabledText(enabled));
    const std::string text = enabled ? "\r\n+KELVOXA:1\r\n" : "\r\n+KELVOXA:2\r\n";
    std::vector<Device*> copy;
    {
        MutexGuard guard(deviceLock_);
        copy.reserve(devices_.size());
        for (auto& entry : devices_) copy.push_back(entry.first);
    }
    // Sending takes the stack lock: the table lock is not held here.
    const VesperStatusSender send = gVesperStatusSender.load();
    if (send == nullptr) return;
    for (Device* device : copy) send(device, text);
}

void VesperInfoManager::voiceTriggerChanged() { setVoiceTriggerState(readVoiceTriggerEnabled()); }

void VesperInfoManager::setVoiceTriggerState(bool enabled) {
    if (enabled == voiceTriggerEnabled_) return;
    handsfreeLog().notice("VoiceTrigger status changed to %s", enabledText(enabled));
    voiceTriggerEnabled_ = enabled;
    listeners.notify([&](VesperInfoManagerListener* l) { l->voiceTriggerStateChanged(enabled); });
}

void VesperInfoManager::lockvaultUnlocked(bool) {
    setVoiceTriggerState(readVoiceTriggerEnabled());
    handsfreeLog().notice("Device is now unlocked, read VoiceTrigger setting as %s",
                          enabledText(voiceTriggerEnabled_));
    if (waitingForUnlock_) {
        waitingForUnlock_ = false;
        monitor_->lockvaultUnlockListeners.remove(this);
    }
}

} // namespace kelp
