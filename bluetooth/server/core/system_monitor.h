// The system state monitor: sixteen facts about the phone (host name,
// tethering, Wi-Fi band, power modes, system sleep, battery, ...), each with
// a monitored listener list whose first listener starts watching the fact's
// source and whose last listener stops it, a query for its current value and
// a notification that hands a change to the listeners. SystemSettings is
// the one implementation; VesperInfoManager keeps the voice assistant's
// state for hands-free devices.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/sync.h"
#include "platform/voicetrigger/voice_trigger.h"

namespace kelp {

// ---- Listener interfaces, in input order ---------------------------------------

class HostnameListener {
public:
    virtual void hostnameChanged(std::string name) = 0;
    virtual ~HostnameListener() = default;
};

class TetheringListener {
public:
    virtual void tetheringChanged(bool enabled, uint8_t connectedClients, uint8_t maxClients) = 0;
    virtual ~TetheringListener() = default;
};

class WifiListener {
public:
    virtual void wifiBandChanged(bool on2_4GHz) = 0;
    virtual ~WifiListener() = default;
};

class PowerModeListener {
public:
    virtual void powerModesChanged(bool airplaneMode, bool lowPowerMode) = 0;
    virtual ~PowerModeListener() = default;
};

class PowerManagementListener {
public:
    virtual bool canSystemSleep() = 0;
    virtual void systemWillSleep() = 0;
    virtual void systemHasPoweredOn() = 0;
    virtual ~PowerManagementListener() = default;
};

class BatteryListener {
public:
    virtual void batteryChanged(bool charging, uint8_t percentage) = 0;
    virtual ~BatteryListener() = default;
};

class SystemLockvaultUnlockListener {
public:
    virtual void lockvaultUnlocked(bool unlockedSinceBoot) = 0;
    virtual ~SystemLockvaultUnlockListener() = default;
};

class PowerSourceListener {
public:
    // 0 battery, 1 external, 2 wireless.
    virtual void powerSourceChanged(uint32_t source) = 0;
    virtual ~PowerSourceListener() = default;
};

class MicrophoneListener {
public:
    virtual void microphoneChanged(bool on) = 0;
    virtual ~MicrophoneListener() = default;
};

class VesperListener {
public:
    virtual void vesperChanged(bool enabled) = 0;
    virtual ~VesperListener() = default;
};

class VesperVoiceTriggerListener {
public:
    virtual void voiceTriggerChanged() = 0;
    virtual ~VesperVoiceTriggerListener() = default;
};

class DashlinkListener {
public:
    virtual void dashlinkChanged(bool allowed) = 0;
    virtual ~DashlinkListener() = default;
};

class ScreenStateListener {
public:
    virtual void screenStateChanged(bool on) = 0;
    virtual ~ScreenStateListener() = default;
};

class KeyboardListener {
public:
    virtual void keyboardChanged(bool onScreen) = 0;
    virtual ~KeyboardListener() = default;
};

class DeviceOrientationListener {
public:
    virtual void deviceOrientationChanged(uint32_t orientation) = 0;
    virtual ~DeviceOrientationListener() = default;
};

class JamloftListener {
public:
    virtual void jamloftChanged(bool launched) = 0;
    virtual ~JamloftListener() = default;
};

// Event codes of notifyPowerManagementEvent.
inline constexpr uint32_t kPowerEventCanSystemSleep = 0;
inline constexpr uint32_t kPowerEventSystemWillSleep = 1;
inline constexpr uint32_t kPowerEventSystemHasPoweredOn = 2;

// Power-source codes.
inline constexpr uint32_t kPowerSourceBattery = 0;
inline constexpr uint32_t kPowerSourceExternal = 1;
inline constexpr uint32_t kPowerSourceWireless = 2;

// Orientation codes; 0 means not available.
inline constexpr uint32_t kOrientationUnavailable = 0;
inline constexpr uint32_t kOrientationAmbiguous = 1;
inline constexpr uint32_t kOrientationPortrait = 2;
inline constexpr uint32_t kOrientationLandscapeRight = 3;
inline constexpr uint32_t kOrientationFaceUp = 4;
inline constexpr uint32_t kOrientationFaceDown = 5;
inline constexpr uint32_t kOrientationPortraitUpsideDown = 6;
inline constexpr uint32_t kOrientationLandscapeLeft = 7;

// Log texts of the codes ("unknown" for any other).
const char* PowerSourceName(uint32_t source);
const char* DeviceOrientationName(uint32_t orientation);

// ---- SystemMonitor -------------------------------------------------------------

class SystemMonitor : public ListenerListOwner<HostnameListener>,
                      public ListenerListOwner<TetheringListener>,
                      public ListenerListOwner<WifiListener>,
                      public ListenerListOwner<PowerModeListener>,
                      public ListenerListOwner<PowerManagementListener>,
                      public ListenerListOwner<BatteryListener>,
                      public ListenerListOwner<SystemLockvaultUnlockListener>,
                      public ListenerListOwner<PowerSourceListener>,
                      public ListenerListOwner<MicrophoneListener>,
                      public ListenerListOwner<VesperListener>,
                      public ListenerListOwner<VesperVoiceTriggerListener>,
                      public ListenerListOwner<DashlinkListener>,
                      public ListenerListOwner<ScreenStateListener>,
                      public ListenerListOwner<KeyboardListener>,
                      public ListenerListOwner<DeviceOrientationListener>,
                      public ListenerListOwner<JamloftListener> {
public:
    SystemMonitor();
    virtual ~SystemMonitor();
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    // Queries: a status of 0 means the outputs were read; otherwise they are
    // not to be used.
    virtual int getHostname(std::string& name) = 0;
    virtual int getTetheringState(bool& enabled, uint8_t& connectedClients, uint8_t& maxClients) = 0;
    virtual void refreshWifiState() = 0;
    virtual int isWifiOn2_4GHz(bool& on) = 0;
    virtual int getPowerModes(bool& airplaneMode, bool& lowPowerMode) = 0;
    virtual int getBatteryState(bool& charging, uint8_t& percentage) = 0;
    virtual int isUnlockedSinceBoot(bool& unlocked) = 0;
    virtual int getPowerSource(uint32_t& source) = 0;
    virtual int isMicrophoneOn(bool& on) = 0;
    virtual int isVesperEnabled(bool& enabled) = 0;
    virtual int isDashlinkAllowed(bool& allowed) = 0;
    virtual int isScreenOn(bool& on) = 0;
    virtual int getContainerPath(std::string& path) = 0;
    virtual bool intervalElapsed(bool restart) = 0;
    virtual int isKeyboardOnScreen(bool& onScreen, bool registerFirst) = 0;
    virtual int isJamloftActive(bool& launched) = 0;
    virtual uint32_t getDeviceOrientation() = 0;

    // Notifications: log the change, then call every listener (copied
    // under the list's lock, called outside it, in registration order).
    void notifyHostnameChanged(std::string name);
    void notifyTetheringChanged(bool enabled, uint8_t connectedClients, uint8_t maxClients);
    void notifyWifiBandChanged(bool on2_4GHz);
    void notifyPowerModesChanged(bool airplaneMode, bool lowPowerMode);
    // Code 0: the AND of every listener's canSystemSleep (all are asked),
    // true without listeners; other codes: true.
    bool notifyPowerManagementEvent(uint32_t event);
    void notifyBatteryChanged(bool charging, uint8_t percentage);
    void notifyLockvaultUnlocked(bool unlockedSinceBoot);
    void notifyPowerSourceChanged(uint32_t source);
    void notifyMicrophoneChanged(bool on);
    void notifyVesperChanged(bool enabled);
    void notifyVoiceTriggerChanged();
    void notifyDashlinkChanged(bool allowed);
    void notifyScreenStateChanged(bool on);
    void notifyKeyboardChanged(bool onScreen);
    void notifyDeviceOrientationChanged(uint32_t orientation);
    void notifyJamloftChanged(bool launched);

    // The sixteen lists; join with add(), leave with remove().
    MonitoredListenerList<HostnameListener> hostnameListeners;
    MonitoredListenerList<TetheringListener> tetheringListeners;
    MonitoredListenerList<WifiListener> wifiListeners;
    MonitoredListenerList<PowerModeListener> powerModeListeners;
    MonitoredListenerList<PowerManagementListener> powerManagementListeners;
    MonitoredListenerList<BatteryListener> batteryListeners;
    MonitoredListenerList<SystemLockvaultUnlockListener> lockvaultUnlockListeners;
    MonitoredListenerList<PowerSourceListener> powerSourceListeners;
    MonitoredListenerList<MicrophoneListener> microphoneListeners;
    MonitoredListenerList<VesperListener> vesperListeners;
    MonitoredListenerList<VesperVoiceTriggerListener> voiceTriggerListeners;
    MonitoredListenerList<DashlinkListener> dashlinkListeners;
    MonitoredListenerList<ScreenStateListener> screenStateListeners;
    MonitoredListenerList<KeyboardListener> keyboardListeners;
    MonitoredListenerList<DeviceOrientationListener> deviceOrientationListeners;
    MonitoredListenerList<JamloftListener> jamloftListeners;
};

// ---- VesperInfoManager ----------------------------------------------------------

class VesperInfoManagerListener {
public:
    virtual void voiceTriggerStateChanged(bool enabled) = 0;
    virtual ~VesperInfoManagerListener() = default;
};

// The remote device object of device management; only compared by
// pointer here.
class Device;

// The voice-trigger framework is not linked: its library is loaded by path
// (under TESSEL_ROOT) on the first read, and its preferences class is
// looked up by name once, as the exported record below.
inline constexpr const char* kVoiceTriggerFrameworkPath = tessel::voicetrigger::kFrameworkPath;
inline constexpr const char* kVoiceTriggerPreferencesClass = tessel::voicetrigger::kPreferencesClass;
using VoiceTriggerPreferencesClass = tessel::voicetrigger::PreferencesClass;

// The setting through the framework at `library`: false while the library,
// its class or the shared object is missing.
class VoiceTriggerFramework {
public:
    explicit VoiceTriggerFramework(std::string library) : library_(std::move(library)) {}
    bool voiceTriggerEnabled();

private:
    std::string library_;
    std::once_flag loaded_;
    const VoiceTriggerPreferencesClass* class_ = nullptr;
};

// The voice-trigger setting; by default the framework's at
// kVoiceTriggerFrameworkPath. Replaceable for tests (null restores it).
using VoiceTriggerReader = bool (*)();
void SetVoiceTriggerReader(VoiceTriggerReader reader);

// Sends a registered device the voice assistant's "+KELVOXA" status; the
// hands-free audio gateway (audio/handsfree, above this area) installs it
// before it registers its first device. Without it nothing is sent.
using VesperStatusSender = void (*)(Device* device, const std::string& text);
void SetVesperStatusSender(VesperStatusSender sender);

class VesperInfoManager : public VesperListener,
                          public VesperVoiceTriggerListener,
                          public SystemLockvaultUnlockListener {
public:
    // Created on first use over SystemSettings::instance().
    static VesperInfoManager* instance();

    // Joins `monitor`'s lists; kept separate from instance() for tests.
    explicit VesperInfoManager(SystemMonitor* monitor);
    ~VesperInfoManager() override;

    // 1 enabled, 2 disabled ("+KELVOXA" values), 0 state unreadable (then
    // nothing is recorded).
    uint32_t registerDevice(Device* device);
    void setEyesFreeMode(Device* device, uint32_t value);
    void setAudioState(Device* device, uint32_t value);
    uint32_t getEyesFreeMode(Device* device);
    uint32_t getAudioState(Device* device);
    bool hasDevice(Device* device);
    void removeDevice(Device* device);
    bool isVoiceTriggerEnabled() const { return voiceTriggerEnabled_; }
    void setVoiceTriggerState(bool enabled);

    void vesperChanged(bool enabled) override;
    void voiceTriggerChanged() override;
    void lockvaultUnlocked(bool unlockedSinceBoot) override;

    ListenerList<VesperInfoManagerListener> listeners;

private:
    struct DeviceRecord {
        Device* device;
        uint32_t eyesFreeMode = 0;
        uint32_t audioState = 0;
    };

    SystemMonitor* monitor_;
    Mutex deviceLock_;
    std::map<Device*, std::unique_ptr<DeviceRecord>> devices_;
    bool voiceTriggerEnabled_ = false;
    bool waitingForUnlock_ = false;
};

} // namespace kelp
