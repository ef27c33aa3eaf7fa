// The system state monitor's lists, hooks and notifications, and the voice
// assistant state kept for hands-free devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/tests/fake_system_monitor.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/core/localized_strings.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

using testing::FakeMonitor;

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

// The user's voice-trigger preference, as the platform's framework reads it;
// null removes it.
void setVoiceTriggerPreference(tessel::prim::Ref<tessel::prim::Value> value) {
    auto domain = tessel::prefs::Domain::open(tessel::voicetrigger::kDomain, tessel::voicetrigger::kUser);
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->setValue(tessel::voicetrigger::kEnabledKey, value));
    ASSERT_TRUE((*domain)->synchronize());
}

TEST(VesperInfoManager, TheVoiceTriggerSettingComesFromTheFramework) {
    struct Case {
        const char* name;
        std::string library;
        bool preference;
        bool enabled;
    } cases[] = {
        {"the framework says on", TESSEL_VOICE_TRIGGER_FRAMEWORK, true, true},
        {"the framework says off", TESSEL_VOICE_TRIGGER_FRAMEWORK, false, false},
        {"no framework", "/nonexistent/VoiceTrigger", true, false},
        {"a library without the class", "libm.so.6", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setVoiceTriggerPreference(tessel::prim::Boolean::get(c.preference));
        VoiceTriggerFramework framework(c.library);
        EXPECT_EQ(framework.voiceTriggerEnabled(), c.enabled);
    }
    // Loaded once; the setting is read at every call.
    VoiceTriggerFramework framework(TESSEL_VOICE_TRIGGER_FRAMEWORK);
    setVoiceTriggerPreference(tessel::prim::Boolean::get(true));
    EXPECT_TRUE(framework.voiceTriggerEnabled());
    setVoiceTriggerPreference(nullptr);
    EXPECT_FALSE(framework.voiceTriggerEnabled());
}

TEST(VesperInfoManager, ReadsTheFrameworkInstalledUnderTheRoot) {
    // The framework is loaded once a process: the case runs in its own.
    testing::inFreshProcess([] {
        // Installed as ./run.sh installs it: a link to the built module.
        const auto path = ResolveSystemPath(kVoiceTriggerFrameworkPath);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::remove(path);
        std::filesystem::create_symlink(TESSEL_VOICE_TRIGGER_FRAMEWORK, path);
        setVoiceTriggerPreference(tessel::prim::Boolean::get(true));
        FakeMonitor monitor;
        VesperInfoManager manager(&monitor); // unlocked: read at once
        EXPECT_TRUE(manager.isVoiceTriggerEnabled());
        TriggerListener listener;
        manager.listeners.add(&listener);
        setVoiceTriggerPreference(tessel::prim::Boolean::get(false));
        monitor.notifyVoiceTriggerChanged();
        EXPECT_EQ(listener.states, std::vector<bool>{false});
        manager.listeners.remove(&listener);
        // The root is the parent's: the framework and the setting go with the case.
        setVoiceTriggerPreference(nullptr);
        std::filesystem::remove(path);
    });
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
