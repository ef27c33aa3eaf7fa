// A system state monitor for tests: its queries answer fixed values and its
// hooks count how often each list started and stopped its source.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bluetooth/server/core/system_monitor.h"

namespace kelp::testing {

// Answers the system monitor's queries without touching a real system. Queries fixed to return 1
// leave their out-parameters as the caller set them, so a caller that ignores the status reads its
// own old value. The unlock and vesper answers come from public members, which a test may change
// between calls.
class FakeMonitor : public SystemMonitor {
public:
    std::map<const void*, int> started, stopped;
    bool unlocked = true;
    int vesperStatus = 0;
    bool vesperEnabled = true;

// Each use adds one overload pair, picked by the list's element type. Counts are keyed by the
// list's address, and a list not seen before begins at 0, so its first start reads 1.
#define FAKE_HOOKS(T)                                                                   \
    void firstListenerAdded(MonitoredListenerList<T>* list) override { ++started[list]; } \
    void lastListenerRemoved(MonitoredListenerList<T>* list) override { ++stopped[list]; }
    FAKE_HOOKS(HostnameListener)
    FAKE_HOOKS(TetheringListener)
    FAKE_HOOKS(WifiListener)
    FAKE_HOOKS(PowerModeListener)
    FAKE_HOOKS(PowerManagementListener)
    FAKE_HOOKS(BatteryListener)
    FAKE_HOOKS(SystemLockvaultUnlockListener)
    FAKE_HOOKS(PowerSourceListener)
    FAKE_HOOKS(MicrophoneListener)
    FAKE_HOOKS(VesperListener)
    FAKE_HOOKS(VesperVoiceTriggerListener)
    FAKE_HOOKS(DashlinkListener)
    FAKE_HOOKS(ScreenStateListener)
    FAKE_HOOKS(KeyboardListener)
    FAKE_HOOKS(DeviceOrientationListener)
    FAKE_HOOKS(JamloftListener)
#undef FAKE_HOOKS

    int getHostname(std::string&) override { return 1; }
    int getTetheringState(bool&, uint8_t&, uint8_t&) override { return 1; }
    void refreshWifiState() override {}
    // The comma expression writes the out-parameter first and then yields 0 as the status.
    int isWifiOn2_4GHz(bool& on) override { return on = false, 0; }
    int getPowerModes(bool&, bool&) override { return 1; }
    int getBatteryState(bool&, uint8_t&) override { return 1; }
    int isUnlockedSinceBoot(bool& u) override { return u = unlocked, 0; }
    int getPowerSource(uint32_t&) override { return 1; }
    int isMicrophoneOn(bool&) override { return 1; }
    // Value and status are set apart: with a nonzero vesperStatus, e is still written.
    int isVesperEnabled(bool& e) override { return e = vesperEnabled, vesperStatus; }
    int isDashlinkAllowed(bool& a) override { return a = false, 0; }
    int isScreenOn(bool&) override { return 1; }
    int getContainerPath(std::string&) override { return 0; }
    bool intervalElapsed(bool) override { return false; }
    int isKeyboardOnScreen(bool&, bool) override { return 1; }
    int isJamloftActive(bool&) override { return 1; }
    uint32_t getDeviceOrientation() override { return 0; }
};

} // namespace kelp::testing
