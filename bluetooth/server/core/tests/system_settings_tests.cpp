// SystemSettings over the platform stand-ins: the values each query reads,
// the power handler and the controller sleep check, and changes delivered
// to listeners only while they listen.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "bluetooth/server/core/audio_link_state.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/hopwire/hopwire.h"
#include "platform/lockvault/lockvault.h"
#include "platform/netstate/netstate.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;
namespace notify = tessel::notify;
using tessel::testing::waitFor;

void describe(prim::Ref<prim::Dictionary> traits, prim::Ref<prim::Array> sources = nullptr) {
    auto description = prim::Dictionary::make();
    if (traits) description->set("Traits", traits);
    if (sources) description->set("Power", prim::dict({{"Sources", sources}}));
    ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
    tessel::deviceports::reload();
    tessel::devicetraits::reload();
}

void setNotifyState(const char* name, uint64_t state, bool post = false) {
    int token = -1;
    ASSERT_EQ(notify::registerCheck(name, &token), notify::kOK);
    ASSERT_EQ(notify::setState(token, state), notify::kOK);
    if (post) ASSERT_EQ(notify::post(name), notify::kOK);
    notify::cancel(token);
}

struct Recorder : TetheringListener, PowerModeListener, ScreenStateListener, HostnameListener, DashlinkListener {
    std::mutex lock;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return events.size();
    }
    std::string at(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return i < events.size() ? events[i] : "";
    }
    void tetheringChanged(bool e, uint8_t c, uint8_t m) override {
        add("tether " + std::to_string(e) + " " + std::to_string(c) + "/" + std::to_string(m));
    }
    void powerModesChanged(bool a, bool l) override { add("modes " + std::to_string(a) + std::to_string(l)); }
    void screenStateChanged(bool on) override { add(std::string("screen ") + (on ? "on" : "off")); }
    void hostnameChanged(std::string n) override { add("host " + n); }
    void dashlinkChanged(bool a) override { add("dashlink " + std::to_string(a)); }
};

// ---- Dynamic store inputs ----

TEST(SystemSettingsTethering, ValuesAndChangesWhileWatched) {
    SystemSettings settings;
    auto writer = tessel::netstate::Session::create("system_settings.tests.writer");
    Recorder recorder;
    bool enabled = true;
    uint8_t connected = 9, maximum = 9;
    // Not watched: no connection, no answer, outputs cleared.
    EXPECT_NE(settings.getTetheringState(enabled, connected, maximum), 0);
    EXPECT_FALSE(enabled);

    settings.tetheringListeners.add(&recorder);
    ASSERT_TRUE(writer->setValue(kTetheringKey, prim::dict({{"State", 1023},
                                                            {"Hosts", prim::dict({{"Current", 2}, {"Max", 5}})}}))
                    .ok());
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 1; }));
    EXPECT_EQ(recorder.at(0), "tether 1 2/5");

    const struct {
        prim::Ref<prim::Dictionary> value;
        int status;
        bool enabled;
    } cases[] = {
        {prim::dict({{"State", 1022}}), 0, false},
        {prim::dict({{"State", "1023"}}), 1, false}, // not a number
        {prim::dict({{"Hosts", prim::dict({{"Current", 1}})}}), 1, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writer->setValue(kTetheringKey, c.value).ok());
        EXPECT_EQ(settings.getTetheringState(enabled, connected, maximum) != 0, c.status != 0);
        EXPECT_EQ(enabled, c.enabled);
    }
    EXPECT_EQ(connected, 0); // a failed read clears the outputs

    settings.tetheringListeners.remove(&recorder);
    size_t seen = recorder.count();
    ASSERT_TRUE(writer->setValue(kTetheringKey, prim::dict({{"State", 1023}})).ok());
    EXPECT_FALSE(waitFor([&] { return recorder.count() > seen; }, std::chrono::milliseconds(300)));
}

TEST(SystemSettingsTethering, HostsCountsAreTruncatedTo8Bits) {
    SystemSettings settings;
    Recorder recorder;
    settings.tetheringListeners.add(&recorder);
    auto writer = tessel::netstate::Session::create("system_settings.tests.writer");
    ASSERT_TRUE(writer->setValue(kTetheringKey, prim::dict({{"State", 1023},
                                                            {"Hosts", prim::dict({{"Current", 258}, {"Max", 300}})}}))
                    .ok());
    bool enabled = false;
    uint8_t connected = 0, maximum = 0;
    ASSERT_EQ(settings.getTetheringState(enabled, connected, maximum), 0);
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(maximum, 44);
    settings.tetheringListeners.remove(&recorder);
}

TEST(SystemSettingsHostname, StoreThenPreferencesThenNothing) {
    // Neither name an earlier run of the case left.
    auto system = tessel::prefs::Domain::open(kSystemPreferencesDomain);
    ASSERT_TRUE(system.ok());
    ASSERT_TRUE((*system)->removeValue("HostName").ok());
    ASSERT_TRUE((*system)->synchronize().ok());
    auto writer = tessel::netstate::Session::create("system_settings.tests.writer");
    (void)writer->removeValue(kComputerNameKey);

    SystemSettings settings;
    std::string name;
    EXPECT_EQ(settings.getHostname(name), 1);

    ASSERT_TRUE((*system)->setValue("HostName", "prefs-host").ok());
    ASSERT_TRUE((*system)->synchronize().ok());
    EXPECT_EQ(settings.getHostname(name), 0);
    EXPECT_EQ(name, "prefs-host");

    Recorder recorder;
    settings.hostnameListeners.add(&recorder);
    ASSERT_TRUE(writer->setValue(kComputerNameKey, prim::dict({{"ComputerName", "store-host"}})).ok());
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 1; }));
    EXPECT_EQ(recorder.at(0), "host store-host");
    settings.hostnameListeners.remove(&recorder);
}

// ---- Power modes ----

TEST(SystemSettingsPowerModes, BooleansOnlyAndChangesNotified) {
    auto radios = tessel::prefs::Domain::open(kRadiosPreferencesDomain);
    ASSERT_TRUE(radios.ok());
    // Neither mode an earlier run of the case left.
    ASSERT_TRUE((*radios)->removeValue("AirplaneMode").ok());
    ASSERT_TRUE((*radios)->removeValue("LowPowerMode").ok());
    ASSERT_TRUE((*radios)->synchronize().ok());
    SystemSettings settings;
    bool airplane = true, lowPower = true;
    EXPECT_EQ(settings.getPowerModes(airplane, lowPower), 0); // missing keys read false
    EXPECT_FALSE(airplane);
    EXPECT_FALSE(lowPower);

    Recorder recorder;
    settings.powerModeListeners.add(&recorder);
    ASSERT_TRUE((*radios)->setValue("AirplaneMode", "YES").ok());
    ASSERT_TRUE((*radios)->synchronize().ok());
    EXPECT_NE(settings.getPowerModes(airplane, lowPower), 0);
    EXPECT_FALSE(waitFor([&] { return recorder.count() > 0; }, std::chrono::milliseconds(300)));

    ASSERT_TRUE((*radios)->setValue("AirplaneMode", true).ok());
    ASSERT_TRUE((*radios)->setValue("LowPowerMode", true).ok());
    ASSERT_TRUE((*radios)->synchronize().ok());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(recorder.lock);
        return !recorder.events.empty() && recorder.events.back() == "modes 11";
    }));
    settings.powerModeListeners.remove(&recorder);
}

// ---- Values read from notification states and power sources ----

TEST(SystemSettingsQueries, NotificationStates) {
    SystemSettings settings;
    bool value = false;

    setNotifyState(kActivePortsNotification, 0x3);
    ASSERT_EQ(settings.isMicrophoneOn(value), 0);
    EXPECT_TRUE(value);
    setNotifyState(kActivePortsNotification, 0x2);
    ASSERT_EQ(settings.isMicrophoneOn(value), 0);
    EXPECT_FALSE(value);

    setNotifyState(kScreenBlankedNotification, 0);
    ASSERT_EQ(settings.isScreenOn(value), 0);
    EXPECT_TRUE(value);
    setNotifyState(kScreenBlankedNotification, 1);
    ASSERT_EQ(settings.isScreenOn(value), 0);
    EXPECT_FALSE(value);

    setNotifyState(kJamloftStateNotification, 4);
    ASSERT_EQ(settings.isJamloftActive(value), 0);
    EXPECT_TRUE(value);

    setNotifyState(kKeyboardOnScreenNotification, 1);
    EXPECT_NE(settings.isKeyboardOnScreen(value, false), 0); // nothing registered yet
    ASSERT_EQ(settings.isKeyboardOnScreen(value, true), 0);
    EXPECT_TRUE(value);
    setNotifyState(kKeyboardOnScreenNotification, 2);
    ASSERT_EQ(settings.isKeyboardOnScreen(value, false), 0);
    EXPECT_FALSE(value);

    setNotifyState(tessel::lockvault::kFirstUnlockNotification, 1);
    ASSERT_EQ(settings.isUnlockedSinceBoot(value), 0);
    EXPECT_TRUE(value);
}

TEST(SystemSettingsQueries, OrientationMapping) {
    const uint32_t expected[8] = {1, 2, 6, 7, 3, 4, 5, 1};
    for (uint32_t raw = 0; raw < 8; ++raw) EXPECT_EQ(MapRawOrientation(raw), expected[raw]) << raw;
    EXPECT_EQ(MapRawOrientation(8), 0u);

    SystemSettings settings;
    setNotifyState(kOrientationNotification, 0);
    EXPECT_EQ(settings.getDeviceOrientation(), 0u); // not available
    setNotifyState(kOrientationNotification, 7 + 1);
    EXPECT_EQ(settings.getDeviceOrientation(), 1u);
    setNotifyState(kOrientationNotification, 9 + 1);
    EXPECT_EQ(settings.getDeviceOrientation(), 0u); // out of range
}

TEST(SystemSettingsQueries, BatteryWithoutPercentageSourceIsFullAndCharging) {
    SystemSettings settings;
    describe(prim::dict({{kBatteryPercentSourceTrait, false}}),
             prim::array({prim::dict({{"Type", "InternalBattery"}, {"Current Capacity", 10}, {"Max Capacity", 100},
                                      {"Is Charging", false}})}));
    bool charging = false;
    uint8_t percent = 0;
    ASSERT_EQ(settings.getBatteryState(charging, percent), 0);
    EXPECT_TRUE(charging);
    EXPECT_EQ(percent, 100);

    describe(prim::dict({{kBatteryPercentSourceTrait, true}}),
             prim::array({prim::dict({{"Type", "InternalBattery"}, {"Current Capacity", 40}, {"Max Capacity", 80},
                                      {"Is Charging", false}})}));
    ASSERT_EQ(settings.getBatteryState(charging, percent), 0);
    EXPECT_FALSE(charging);
    EXPECT_EQ(percent, 50);

    describe(prim::dict({{kBatteryPercentSourceTrait, true}}));
    EXPECT_EQ(settings.getBatteryState(charging, percent), 1);
}

TEST(SystemSettingsQueries, PowerSource) {
    const struct {
        prim::Ref<prim::Array> sources;
        int status;
        uint32_t code;
    } cases[] = {
        {prim::array({prim::dict({{"Type", "ExternalPowerAdapter"}, {"FamilyCode", 0xE0024004u}})}), 0, 2},
        {prim::array({prim::dict({{"Type", "ExternalPowerAdapter"}, {"FamilyCode", 0xE000400Au}})}), 0, 1},
        {prim::array({prim::dict({{"Type", "ExternalPowerAdapter"}, {"FamilyCode", "x"}})}), 1, 0},
        {prim::array({prim::dict({{"Type", "InternalBattery"}, {"Power Source State", "Battery Power"}})}), 0, 0},
        {prim::array({prim::dict({{"Type", "InternalBattery"}, {"Power Source State", "AC Power"}})}), 1, 0},
        {prim::array(), 1, 0},
    };
    SystemSettings settings;
    for (const auto& c : cases) {
        describe(nullptr, c.sources);
        uint32_t code = 99;
        int status = settings.getPowerSource(code);
        EXPECT_EQ(status, c.status) << c.sources->description();
        if (status == 0) EXPECT_EQ(code, c.code) << c.sources->description();
    }
}

TEST(SystemSettingsQueries, ContainerPathFoundOnce) {
    SystemSettings settings;
    std::string first, second;
    ASSERT_EQ(settings.getContainerPath(first), 0);
    ASSERT_EQ(settings.getContainerPath(second), 0);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find(kSystemGroupContainer), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(first));
}

// ---- Notifications reach listeners only while registered ----

TEST(SystemSettingsScreen, PostsDeliveredWhileListening) {
    SystemSettings settings;
    Recorder recorder;
    settings.screenStateListeners.add(&recorder);
    setNotifyState(kScreenBlankedNotification, 1, true);
    ASSERT_TRUE(waitFor([&] { return recorder.count() == 1; }));
    EXPECT_EQ(recorder.at(0), "screen off");

    settings.screenStateListeners.remove(&recorder);
    setNotifyState(kScreenBlankedNotification, 0, true);
    EXPECT_FALSE(waitFor([&] { return recorder.count() > 1; }, std::chrono::milliseconds(300)));

    settings.screenStateListeners.add(&recorder); // watched again
    setNotifyState(kScreenBlankedNotification, 0, true);
    ASSERT_TRUE(waitFor([&] { return recorder.count() == 2; }));
    EXPECT_EQ(recorder.at(1), "screen on");
    settings.screenStateListeners.remove(&recorder);
}

// ---- In-car integration ----

// The service is checked in once a process: each run of the case serves
// it from a process of its own.
TEST(SystemSettingsDashlink, QueriedAtEachStartNotifiedWhenDifferent) {
    testing::inFreshProcess([] {
        std::atomic<int> queries{0};
        auto queue = tessel::dispatch::Queue::create("dashlink.service");
        auto listener = tessel::hopwire::Listener::create(kDashlinkService, queue);
        ASSERT_TRUE(listener);
        listener->setEventHandler([&](const tessel::hopwire::ListenerEvent& e) {
            if (!e.connection) return;
            e.connection->setEventHandler([&](const tessel::hopwire::Ref<tessel::hopwire::Object>& event) {
                auto msg = prim::cast<tessel::hopwire::Dictionary>(event);
                if (!msg || std::string(msg->getString("selector")) != "isDashlinkAllowedWithReply:") return;
                ++queries;
                auto reply = msg->createReply();
                reply->setBool("allowed", true);
                msg->remoteConnection()->send(reply);
            });
            e.connection->resume();
        });
        listener->resume();

        SystemSettings settings;
        Recorder recorder;
        settings.dashlinkListeners.add(&recorder);
        ASSERT_TRUE(waitFor([&] { return recorder.count() == 1; })) << queries.load() << " queries";
        EXPECT_EQ(recorder.at(0), "dashlink 1");
        bool allowed = false;
        settings.isDashlinkAllowed(allowed);
        EXPECT_TRUE(allowed);

        // A change notification asks again; the same answer notifies nobody.
        ASSERT_EQ(notify::post(kDashlinkAllowedChanged), notify::kOK);
        ASSERT_TRUE(waitFor([&] { return queries.load() == 2; }));
        EXPECT_FALSE(waitFor([&] { return recorder.count() > 1; }, std::chrono::milliseconds(300)));

        settings.dashlinkListeners.remove(&recorder);
        settings.isDashlinkAllowed(allowed);
        EXPECT_FALSE(allowed);
        settings.dashlinkListeners.add(&recorder); // asked again, differs from the cleared flag
        ASSERT_TRUE(waitFor([&] { return recorder.count() == 2; }));
        EXPECT_EQ(queries.load(), 3);
        settings.dashlinkListeners.remove(&recorder);
        listener->cancel();
    });
}

TEST(SystemSettingsDashlink, NoServiceMeansNotAllowed) {
    SystemSettings settings;
    Recorder recorder;
    settings.dashlinkListeners.add(&recorder);
    EXPECT_FALSE(waitFor([&] { return recorder.count() > 0; }, std::chrono::milliseconds(500)));
    bool allowed = true;
    settings.isDashlinkAllowed(allowed);
    EXPECT_FALSE(allowed);
    settings.dashlinkListeners.remove(&recorder);
}

// ---- System power and the controller sleep check ----

class Sleeper : public PowerManagementListener {
public:
    std::atomic<int> asked{0};
    bool canSystemSleep() override { return ++asked, true; }
    void systemWillSleep() override {}
    void systemHasPoweredOn() override {}
};

std::atomic<int> gRestarts{0};
std::atomic<uint16_t> gRestartReason{0};
std::atomic<uint32_t> gSleepCount{0};
std::atomic<int> gReadStatus{0};
std::atomic<int> gReads{0};

int fakeRead(uint32_t* count) {
    ++gReads;
    *count = gSleepCount.load();
    return gReadStatus.load();
}
void fakeRestart(uint16_t reason) {
    ++gRestarts;
    gRestartReason = reason;
}

class SleepCheck : public ::testing::Test {
protected:
    void SetUp() override {
        SetSleepCheckHooks({&fakeRead, &fakeRestart});
        gRestarts = 0;
        gReads = 0;
        gSleepCount = 0;
        gReadStatus = 0;
        describe(prim::dict({{kSleepCheckTrait, true}}));
    }
    void TearDown() override { SetSleepCheckHooks({nullptr, nullptr}); }
};

TEST_F(SleepCheck, SecondCanSleepIsAllowedWithoutAsking) {
    SystemSettings settings;
    Sleeper sleeper;
    settings.powerManagementListeners.add(&sleeper);
    settings.handleSystemPowerMessage(tessel::deviceports::kMessageCanSystemSleep, 1);
    settings.handleSystemPowerMessage(tessel::deviceports::kMessageCanSystemSleep, 2);
    EXPECT_EQ(sleeper.asked.load(), 1);
    settings.handleSystemPowerMessage(tessel::deviceports::kMessageSystemWillSleep, 3);
    EXPECT_NE(settings.sleepStart(), 0);
    settings.handleSystemPowerMessage(tessel::deviceports::kMessageCanSystemSleep, 4);
    EXPECT_EQ(sleeper.asked.load(), 2);
    settings.powerManagementListeners.remove(&sleeper);
}

TEST_F(SleepCheck, RestartsOnlyAfterLongSleepWithoutControllerSleeps) {
    const struct {
        int64_t elapsed;
        uint32_t sleeps;
        int readStatus;
        uint32_t connections;
        int restarts;
    } cases[] = {
        {180, 0, 0, 0, 0}, // not long enough
        {181, 0, 0, 0, 1},
        {181, 3, 0, 0, 0}, // the controller slept
        {181, 0, 1, 0, 0}, // statistics not read
        {181, 0, 0, 1, 0}, // a connection keeps the controller awake
    };
    for (const auto& c : cases) {
        SystemSettings settings; // fresh interval: the first question answers true
        gRestarts = 0;
        gSleepCount = c.sleeps;
        gReadStatus = c.readStatus;
        audioLinkSharedState()->a2dpConnections = c.connections;
        settings.setSleepStartForTesting(1000);
        settings.checkControllerSleptAfterWake(1000 + c.elapsed);
        EXPECT_EQ(gRestarts.load(), c.restarts) << c.elapsed << " " << c.sleeps << " " << c.connections;
        if (c.restarts) EXPECT_EQ(gRestartReason.load(), kControllerDidNotSleepReason);
        EXPECT_EQ(settings.sleepStart(), 0);
    }
    audioLinkSharedState()->a2dpConnections = 0;
}

TEST_F(SleepCheck, NoPendingSleepOrNoCapabilityStopsQuietly) {
    SystemSettings settings;
    settings.checkControllerSleptAfterWake(100000);
    describe(prim::dict({{kSleepCheckTrait, false}}));
    settings.setSleepStartForTesting(1000);
    settings.checkControllerSleptAfterWake(5000);
    EXPECT_EQ(gReads.load(), 0);
    EXPECT_EQ(gRestarts.load(), 0);
}

TEST(SystemSettingsInterval, RecordedMomentAndClockGoingBack) {
    SystemSettings settings;
    EXPECT_TRUE(settings.intervalElapsedAt(false, 1000)); // recorded moment starts at 0
    EXPECT_TRUE(settings.intervalElapsedAt(true, 1000));  // now recorded
    EXPECT_FALSE(settings.intervalElapsedAt(true, 1060)); // exactly the minimum: not more
    EXPECT_TRUE(settings.intervalElapsedAt(false, 1061));
    EXPECT_TRUE(settings.intervalElapsedAt(false, 1100)); // not recorded without the flag
    EXPECT_FALSE(settings.intervalElapsedAt(false, 500)); // clock went back: 500 recorded
    EXPECT_FALSE(settings.intervalElapsedAt(false, 560));
    EXPECT_TRUE(settings.intervalElapsedAt(false, 561));
}

} // namespace
} // namespace kelp
