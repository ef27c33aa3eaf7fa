// SystemSettings: the system state monitor over this platform's sources.
// Each input's source is watched only while its list has a listener; every
// source delivers on the root work queue (orientation: the main queue).
//
// Where the platform has no service of its own for a fact, the fact lives
// under a documented convention (see the constants below):
// - computer name: dynamic-store key kComputerNameKey, a dictionary with the
//   string "ComputerName"; fallback: the string "HostName" of the preference
//   domain kSystemPreferencesDomain;
// - tethering: dynamic-store key "com.corvex.TetherShare";
// - power modes: the preference file "com.corvex.radios.plist";
// - battery and power source: the device description's power sources
//   (deviceports "Power"/"Sources"), announced by the notifications below.
//   The battery is the source with "Type" "InternalBattery" ("Current
//   Capacity", "Max Capacity", "Is Charging"); the external adapter's details
//   are the source with "Type" "ExternalPowerAdapter" ("FamilyCode"); the
//   providing source type is the first source's "Power Source State";
// - first unlock: the state value of "com.corvex.mobile.lockvaultd.first_unlock"
//   (1: unlocked since boot);
// - voice assistant: the bundle directory exists under TESSEL_ROOT; its
//   setting is the boolean "Assistant Enabled" of the preference domain
//   kVoiceAgentPreferencesDomain; its change notification kVesperPrefsChanged;
// - orientation: the state value of kOrientationNotification, 0 when no
//   orientation is known, else the raw orientation plus 1;
// - container path: "private/var/containers/Shared/SystemGroup/
//   systemgroup.com.corvex.bluetooth" under TESSEL_ROOT, created on first use;
// - the two capability questions asked under hashed names elsewhere are the
//   device traits kBatteryPercentSourceTrait and kSleepCheckTrait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"

namespace kelp {

class WifiBandMonitor;

inline constexpr const char* kSystemSettingsName = "com.corvex.KelpClient.SystemSettings";
inline constexpr const char* kComputerNameKey = "Setup:/System";
inline constexpr const char* kSystemPreferencesDomain = "com.corvex.system.preferences";
inline constexpr const char* kTetheringKey = "com.corvex.TetherShare";
inline constexpr const char* kRadiosPreferencesDomain = "com.corvex.radios";
inline constexpr const char* kBatteryPercentNotification = "com.corvex.system.powersources.percent";
inline constexpr const char* kActivePortsNotification = "com.corvex.zuzadeviv.ActivePorts";
inline constexpr const char* kVoiceTriggerToggledNotification = "com.corvex.zuzadeviv.GlimmerfallToggled";
inline constexpr const char* kDashlinkAllowedChanged = "com.corvex.dashlink.allowed-changed";
inline constexpr const char* kDashlinkService = "com.corvex.wheelhouse.service";
inline constexpr const char* kScreenBlankedNotification = "com.corvex.homedeck.hasBlankedScreen";
inline constexpr const char* kKeyboardOnScreenNotification = "com.corvex.keyboard.isOnScreen";
inline constexpr const char* kJamloftStateNotification = "com.corvex.mobilejamloft.appAndSessionState";
inline constexpr const char* kVoiceAgentBundlePath = "/System/Library/PrivateFrameworks/VoiceAgentLink.framework";
inline constexpr const char* kVoiceAgentPreferencesDomain = "com.corvex.voiceagent";
inline constexpr const char* kVesperPrefsChanged = "com.corvex.voiceagent.prefs-changed";
inline constexpr const char* kOrientationNotification = "com.corvex.kinesia.orientation";
inline constexpr const char* kSystemGroupContainer = "systemgroup.com.corvex.bluetooth";
// Device traits standing for the two hashed capability questions.
inline constexpr const char* kBatteryPercentSourceTrait = "BatteryPercentSource";
inline constexpr const char* kSleepCheckTrait = "ControllerSleepCheck";
// Device trait "assistant": the device has the voice assistant.
inline constexpr const char* kAssistantTrait = "assistant";

// A wake longer after sleep than this must have let the controller sleep.
inline constexpr int64_t kSleepCheckMinimumSleepSeconds = 180;
// Reason given to the fatal restart when the controller stayed awake.
inline constexpr uint16_t kControllerDidNotSleepReason = 769;

// How the sleep check reads the controller's sleep count (0 when read) and
// restarts the daemon; the defaults use the controller object, the metrics
// reporter and the stack manager. A null entry keeps its default.
struct SleepCheckHooks {
    int (*readSleepCount)(uint32_t* count);
    void (*restart)(uint16_t reason);
};
void SetSleepCheckHooks(SleepCheckHooks hooks);

class SystemSettings : public SystemMonitor {
public:
    // The process-wide instance, created on first use.
    static SystemSettings* instance();

    SystemSettings();
    ~SystemSettings() override;

    int getHostname(std::string& name) override;
    int getTetheringState(bool& enabled, uint8_t& connectedClients, uint8_t& maxClients) override;
    void refreshWifiState() override;
    int isWifiOn2_4GHz(bool& on) override;
    int getPowerModes(bool& airplaneMode, bool& lowPowerMode) override;
    int getBatteryState(bool& charging, uint8_t& percentage) override;
    int isUnlockedSinceBoot(bool& unlocked) override;
    int getPowerSource(uint32_t& source) override;
    int isMicrophoneOn(bool& on) override;
    int isVesperEnabled(bool& enabled) override;
    int isDashlinkAllowed(bool& allowed) override;
    int isScreenOn(bool& on) override;
    int getContainerPath(std::string& path) override;
    bool intervalElapsed(bool restart) override;
    int isKeyboardOnScreen(bool& onScreen, bool registerFirst) override;
    int isJamloftActive(bool& launched) override;
    uint32_t getDeviceOrientation() override;

    // Start and stop hooks of the sixteen inputs.
    void firstListenerAdded(MonitoredListenerList<HostnameListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<HostnameListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<TetheringListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<TetheringListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<WifiListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<WifiListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<PowerModeListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<PowerModeListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<PowerManagementListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<PowerManagementListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<BatteryListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<BatteryListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<SystemLockvaultUnlockListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<SystemLockvaultUnlockListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<PowerSourceListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<PowerSourceListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<MicrophoneListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<MicrophoneListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<VesperListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<VesperListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<VesperVoiceTriggerListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<VesperVoiceTriggerListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<DashlinkListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<DashlinkListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<ScreenStateListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<ScreenStateListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<KeyboardListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<KeyboardListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<DeviceOrientationListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<DeviceOrientationListener>* list) override;
    void firstListenerAdded(MonitoredListenerList<JamloftListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<JamloftListener>* list) override;

    // System power messages (deviceports message types), answered to the
    // power registration. Runs on the root queue.
    void handleSystemPowerMessage(uint32_t messageType, uint32_t notificationId);
    // The check run after a wake; `now` in seconds.
    void checkControllerSleptAfterWake(int64_t now);
    // Seconds; 0 when no sleep is pending. For tests.
    int64_t sleepStart() const { return sleepStart_; }
    void setSleepStartForTesting(int64_t seconds) { sleepStart_ = seconds; }
    // intervalElapsed with an explicit clock (seconds of absolute time).
    bool intervalElapsedAt(bool restart, double now);

    // Orientation update with a raw orientation (0 to 7).
    void handleOrientationUpdate(uint32_t raw);

private:
    struct State;
    void configureDynamicStore();
    void dropDynamicStore();
    void dynamicStoreChanged(const std::vector<std::string>& keys);
    void radiosPreferencesChanged();
    void queryDashlink();

    std::unique_ptr<State> s_;
    bool canSleepAnswered_ = false;
    double recordedMoment_ = 0;
    double lastAsked_ = 0;
    bool dashlinkAllowed_ = false;
    int64_t sleepStart_ = 0;
    // Read on the root queue, replaced by the thread of the Wi-Fi hooks.
    Mutex wifiLock_;
    std::shared_ptr<WifiBandMonitor> wifiBandMonitor_;
};

// Maps a raw orientation of the motion service (0 to 7) to an orientation
// code; 0 above 7.
uint32_t MapRawOrientation(uint32_t raw);

} // namespace kelp
