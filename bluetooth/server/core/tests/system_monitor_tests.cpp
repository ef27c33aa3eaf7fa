// The system state monitor's lists, hooks and notifications, and the voice
// assistant state kept for hands-free devices.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/core/system_monitor.h"

namespace kelp {
namespace {

// Queries answer fixed values; hooks count per list.
class FakeMonitor : public SystemMonitor {
public:
    std::map<const void*, int> started, stopped;
    bool unlocked = true;
    int vesperStatus = 0;
    bool vesperEnabled = true;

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
    int isWifiOn2_4GHz(bool& on) override { return on = false, 0; }
    int getPowerModes(bool&, bool&) override { return 1; }
    int getBatteryState(bool&, uint8_t&) override { return 1; }
    int isUnlockedSinceBoot(bool& u) override { return u = unlocked, 0; }
    int getPowerSource(uint32_t&) override { return 1; }
    int isMicrophoneOn(bool&) override { return 1; }
    int isVesperEnabled(bool& e) override { return e = vesperEnabled, vesperStatus; }
    int isDashlinkAllowed(bool& a) override { return a = false, 0; }
    int isScreenOn(bool&) override { return 1; }
    int getContainerPath(std::string&) override { return 0; }
    bool intervalElapsed(bool) override { return false; }
    int isKeyboardOnScreen(bool&, bool) override { return 1; }
    int isJamloftActive(bool&) override { return 1; }
    uint32_t getDeviceOrientation() override { return 0; }
};

class Sleeper : public PowerManagementListener {
public:
    explicit Sleeper(bool answer) : answer(answer) {}
    bool answer;
    int asked = 0, willSleep = 0, poweredOn = 0;
    bool canSystemSleep() override { return ++asked, answer; }
    void systemWillSleep() override { ++willSleep; }
    void systemHasPoweredOn() override { ++poweredOn; }
};

class Sources : public PowerSourceListener, public DeviceOrientationListener, public HostnameListener {
public:
    std::vector<uint32_t> sources, orientations;
    std::vector<std::string> names;
    void powerSourceChanged(uint32_t s) override { sources.push_back(s); }
    void deviceOrientationChanged(uint32_t o) override { orientations.push_back(o); }
    void hostnameChanged(std::string n) override { names.push_back(n); }
};

TEST(SystemMonitorLists, StartHookOnFirstAddStopHookOnLastRemove) {
    FakeMonitor monitor;
    Sources a, b;
    const void* list = &monitor.hostnameListeners;
    monitor.hostnameListeners.add(&a);
    monitor.hostnameListeners.add(&a); // present: no change, no hook
    monitor.hostnameListeners.add(&b);
    EXPECT_EQ(monitor.started[list], 1);
    EXPECT_EQ(monitor.hostnameListeners.size(), 2u);

    monitor.hostnameListeners.remove(&a);
    EXPECT_EQ(monitor.stopped[list], 0);
    monitor.hostnameListeners.remove(&a); // absent: no hook
    monitor.hostnameListeners.remove(&b);
    EXPECT_EQ(monitor.stopped[list], 1);

    monitor.hostnameListeners.add(&b); // refilled: the source starts again
    EXPECT_EQ(monitor.started[list], 2);
    monitor.hostnameListeners.remove(&b);

    // Each list has its own hooks.
    monitor.powerSourceListeners.add(&a);
    EXPECT_EQ(monitor.started[&monitor.powerSourceListeners], 1);
    EXPECT_EQ(monitor.started[list], 2);
    monitor.powerSourceListeners.remove(&a);
}

TEST(SystemMonitorNotify, CanSystemSleepIsTheAndOfEveryAnswer) {
    FakeMonitor monitor;
    EXPECT_TRUE(monitor.notifyPowerManagementEvent(kPowerEventCanSystemSleep));

    Sleeper yes1(true), no(false), yes2(true);
    monitor.powerManagementListeners.add(&yes1);
    monitor.powerManagementListeners.add(&no);
    monitor.powerManagementListeners.add(&yes2);
    EXPECT_FALSE(monitor.notifyPowerManagementEvent(kPowerEventCanSystemSleep));
    EXPECT_EQ(yes1.asked + no.asked + yes2.asked, 3); // no early stop

    EXPECT_TRUE(monitor.notifyPowerManagementEvent(kPowerEventSystemWillSleep));
    EXPECT_TRUE(monitor.notifyPowerManagementEvent(kPowerEventSystemHasPoweredOn));
    EXPECT_TRUE(monitor.notifyPowerManagementEvent(7)); // no operation
    EXPECT_EQ(no.willSleep, 1);
    EXPECT_EQ(no.poweredOn, 1);
    for (auto* l : {&yes1, &no, &yes2}) monitor.powerManagementListeners.remove(l);
}

TEST(SystemMonitorNotify, CodesReachListenersUnchanged) {
    FakeMonitor monitor;
    Sources s;
    monitor.powerSourceListeners.add(&s);
    monitor.deviceOrientationListeners.add(&s);
    monitor.hostnameListeners.add(&s);
    monitor.notifyPowerSourceChanged(3);
    monitor.notifyDeviceOrientationChanged(0);
    monitor.notifyHostnameChanged("kelp-host");
    EXPECT_EQ(s.sources, std::vector<uint32_t>{3});
    EXPECT_EQ(s.orientations, std::vector<uint32_t>{0});
    EXPECT_EQ(s.names, std::vector<std::string>{"kelp-host"});
    monitor.powerSourceListeners.remove(&s);
    monitor.deviceOrientationListeners.remove(&s);
    monitor.hostnameListeners.remove(&s);
}

TEST(SystemMonitorNames, LogTexts) {
    const std::pair<uint32_t, const char*> sources[] = {
        {0, "battery"}, {1, "external"}, {2, "wireless"}, {3, "unknown"}};
    for (auto [code, name] : sources) EXPECT_STREQ(PowerSourceName(code), name) << code;
    const std::pair<uint32_t, const char*> orientations[] = {
        {0, "unknown"},   {1, "Ambiguous/Max"},        {2, "portrait"},       {3, "landscape right"},
        {4, "face up"},   {5, "face down"},            {6, "portrait upsidedown"}, {7, "landscape left"},
        {8, "unknown"}};
    for (auto [code, name] : orientations) EXPECT_STREQ(DeviceOrientationName(code), name) << code;
}

// ---- VesperInfoManager ----

bool gTrigger = false;
bool readTrigger() { return gTrigger; }

class TriggerListener : public VesperInfoManagerListener {
public:
    std::vector<bool> states;
    void voiceTriggerStateChanged(bool enabled) override { states.push_back(enabled); }
};

Device* fakeDevice(uintptr_t n) { return reinterpret_cast<Device*>(n * 16); }

TEST(VesperInfoManager, DeviceRecords) {
    FakeMonitor monitor;
    VesperInfoManager manager(&monitor);
    Device* d = fakeDevice(1);

    EXPECT_EQ(manager.getEyesFreeMode(d), 0u);
    manager.setEyesFreeMode(d, 5); // not recorded: ignored
    EXPECT_FALSE(manager.hasDevice(d));

    monitor.vesperStatus = 1; // unreadable: nothing recorded
    EXPECT_EQ(manager.registerDevice(d), 0u);
    EXPECT_FALSE(manager.hasDevice(d));

    monitor.vesperStatus = 0;
    monitor.vesperEnabled = false;
    EXPECT_EQ(manager.registerDevice(d), 2u);
    monitor.vesperEnabled = true;
    EXPECT_EQ(manager.registerDevice(d), 1u);
    manager.setEyesFreeMode(d, 5);
    manager.setAudioState(d, 9);
    EXPECT_EQ(manager.registerDevice(d), 1u); // kept, not reset
    EXPECT_EQ(manager.getEyesFreeMode(d), 5u);
    EXPECT_EQ(manager.getAudioState(d), 9u);

    manager.removeDevice(nullptr);
    manager.removeDevice(d);
    EXPECT_FALSE(manager.hasDevice(d));
    EXPECT_EQ(manager.getAudioState(d), 0u);
}

TEST(VesperInfoManager, VoiceTriggerChangesOnlyWhenDifferent) {
    SetVoiceTriggerReader(&readTrigger);
    gTrigger = true;
    FakeMonitor monitor;
    VesperInfoManager manager(&monitor); // unlocked: read at once
    EXPECT_TRUE(manager.isVoiceTriggerEnabled());
    EXPECT_EQ(monitor.started[&monitor.lockvaultUnlockListeners], 0);

    TriggerListener listener;
    manager.listeners.add(&listener);
    monitor.notifyVoiceTriggerChanged(); // same value
    EXPECT_TRUE(listener.states.empty());
    gTrigger = false;
    monitor.notifyVoiceTriggerChanged();
    EXPECT_EQ(listener.states, std::vector<bool>{false});
    manager.listeners.remove(&listener);
    SetVoiceTriggerReader(nullptr);
}

TEST(VesperInfoManager, WaitsForFirstUnlockThenLeavesTheList) {
    SetVoiceTriggerReader(&readTrigger);
    gTrigger = true;
    FakeMonitor monitor;
    monitor.unlocked = false;
    VesperInfoManager manager(&monitor);
    EXPECT_FALSE(manager.isVoiceTriggerEnabled());
    EXPECT_EQ(monitor.lockvaultUnlockListeners.size(), 1u);

    monitor.notifyLockvaultUnlocked(true);
    EXPECT_TRUE(manager.isVoiceTriggerEnabled());
    EXPECT_EQ(monitor.lockvaultUnlockListeners.size(), 0u);
    EXPECT_EQ(monitor.stopped[&monitor.lockvaultUnlockListeners], 1);
    SetVoiceTriggerReader(nullptr);
}

TEST(VesperInfoManager, JoinsAndLeavesTheMonitorLists) {
    FakeMonitor monitor;
    {
        VesperInfoManager manager(&monitor);
        EXPECT_TRUE(monitor.vesperListeners.contains(&manager));
        EXPECT_TRUE(monitor.voiceTriggerListeners.contains(&manager));
    }
    EXPECT_TRUE(monitor.vesperListeners.empty());
    EXPECT_TRUE(monitor.voiceTriggerListeners.empty());
}

} // namespace
} // namespace kelp
