// Manager settings services: thermal index, in-car and companion modes,
// leaky access-point reports, test commands, soft-error counters, motion
// and the build string.
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/tests/fanout_support.h"

#include "platform/netstate/preferences.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using namespace fanout_test;

namespace {

class SettingsTest : public FanoutTest {
protected:
    void SetUp() override {
        FanoutTest::SetUp();
        m->wifiPreferences = netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
        ASSERT_TRUE(m->wifiPreferences);
        auto far = runloop::Clock::now() + std::chrono::hours(24 * 3650);
        m->dashlink.timer = runloop::Timer::create(far, runloop::Duration::zero(), [](runloop::Timer&) {});
        m->companionAssisted.timer = runloop::Timer::create(far, runloop::Duration::zero(), [](runloop::Timer&) {});
    }
    void TearDown() override {
        m->dashlink.timer->invalidate();
        m->companionAssisted.timer->invalidate();
        FanoutTest::TearDown();
    }
    static bool armedFor30s(const runloop::TimerPtr& t) {
        auto in = std::chrono::duration<double>(t->nextFireTime() - runloop::Clock::now()).count();
        return in > 25 && in <= 30;
    }
    // Known networks as the cache holds them (and the file, once flushed).
    void knownNetworks(std::vector<Ref<prim::Dictionary>> records) {
        auto list = prim::Array::make();
        for (auto& r : records) list->append(Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, r.get())));
        ASSERT_NE(WiFiManagerSetKnownNetworksCache(m.get(), list.get()), 0);
    }
    Ref<WiFiNetwork> known(const char* ssid) {
        auto* cache = WiFiManagerGetKnownNetworksCache(m.get());
        for (size_t i = 0; cache && i < cache->size(); ++i) {
            auto n = cache->get<WiFiNetwork>(i);
            if (n && WiFiNetworkGetSSID(n.get())->value() == ssid) return n;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(SettingsTest, ThermalIndex) {
    struct Case {
        uint32_t index;
        bool sent;
        int32_t after;
    } cases[] = {{101, false, 100}, {100, false, 100}, {40, true, 40}, {40, false, 40}, {100, true, 100},
                 {0xFFFFFFFFu, false, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        sent.clear();
        WiFiManagerSetThermalIndex(m.get(), c.index);
        EXPECT_EQ(count(68), c.sent ? 1 : 0);
        if (c.sent) EXPECT_EQ(last(68).value, c.after);
        EXPECT_EQ(WiFiManagerGetThermalIndex(m.get()), c.after);
    }
}

TEST_F(SettingsTest, InCarMode) {
    auto params = [](const char* key, const char* uuid) {
        auto d = prim::dict({{"dashlinkNotificationKey", key}});
        if (uuid) d->set("DASHLINK_UUID", uuid);
        return d;
    };
    // The car's network: without it the mode would revert at once.
    knownNetworks({prim::dict({{"SSID_STR", "Car"}, {"DASHLINK_UUID", "car-1"}})});
    sent.clear();
    // In car without the car's identifier changes nothing.
    WiFiManagerSetDashlinkParams(m.get(), params("dashlinkNotificationInCar", nullptr).get());
    EXPECT_EQ(m->dashlink.active, 0);
    EXPECT_EQ(count(66), 0);
    EXPECT_TRUE(logContains("UUID is missing for"));

    WiFiManagerSetDashlinkParams(m.get(), params("dashlinkNotificationInCar", "car-1").get());
    EXPECT_EQ(m->dashlink.active, 1);
    EXPECT_EQ(last(66).value, 1);
    EXPECT_TRUE(armedFor30s(m->dashlink.timer));
    // A second car while in car: the state did not change, the first stays.
    WiFiManagerSetDashlinkParams(m.get(), params("dashlinkNotificationInCar", "car-2").get());
    EXPECT_EQ(count(66), 1);
    auto state = Ref<prim::Dictionary>::adopt(WiFiManagerCopyDashlinkState(m.get()));
    EXPECT_EQ(state->getBool("dashlinkState"), true);
    EXPECT_EQ(state->getString("DASHLINK_UUID"), "car-1");

    WiFiManagerSetDashlinkParams(m.get(), params("somethingElse", nullptr).get());
    EXPECT_TRUE(logContains("unknown notification somethingElse"));
    EXPECT_EQ(m->dashlink.active, 1);

    // The in-car timer's end leaves the mode as the out-of-car notification would.
    __WiFiManagerDashlinkTimeout(m->dashlink.timer.get(), m.get());
    EXPECT_EQ(m->dashlink.active, 0);
    EXPECT_EQ(last(66).value, 0);
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->dashlink.timer));
    state = Ref<prim::Dictionary>::adopt(WiFiManagerCopyDashlinkState(m.get()));
    EXPECT_EQ(state->getBool("dashlinkState"), false);
    EXPECT_FALSE(state->get("DASHLINK_UUID"));
    WiFiManagerSetDashlinkParams(m.get(), params("dashlinkNotificationOutOfCar", nullptr).get());
    EXPECT_EQ(count(66), 2);
}

TEST_F(SettingsTest, CompanionAssistedModeArmsItsTimerOnlyWhileAutoJoinIsOn) {
    auto ssid = prim::str("Companion");
    knownNetworks({prim::dict({{"SSID_STR", "Companion"}})});
    m->enable.state = 0;
    WiFiManagerSetCompanionAssistedAutoJoin(m.get(), ssid.get());
    EXPECT_EQ(m->companionAssisted.active, 1);
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->companionAssisted.timer));
    EXPECT_TRUE(logContains("is autojoin enabled 0"));
    m->enable.state = 1;
    WiFiManagerSetCompanionAssistedAutoJoin(m.get(), ssid.get());
    EXPECT_TRUE(armedFor30s(m->companionAssisted.timer));
    EXPECT_TRUE(logContains("###START_CAAJ"));
    __WiFiManagerCompanionAssistedAJTimeout(m->companionAssisted.timer.get(), m.get());
    EXPECT_EQ(m->companionAssisted.active, 0);
    EXPECT_FALSE(m->companionAssisted.ssid);
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->companionAssisted.timer));
    EXPECT_TRUE(logContains("###STOP_CAAJ"));
}

TEST_F(SettingsTest, TestCommands) {
    addDeviceManager("en0");
    struct Case {
        int64_t type;
        bool toDeviceManagers;
    } cases[] = {{0, false}, {3, false}, {100, false}, {101, true}, {102, true}, {-1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        sent.clear();
        WiFiManagerSetTestParams(m.get(), prim::dict({{"WiFiTestCommandType", c.type}}).get());
        EXPECT_EQ(count(55), c.toDeviceManagers ? 1 : 0);
    }
    sent.clear();
    WiFiManagerSetTestParams(m.get(), prim::dict({{"enableTestMode", true}}).get());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logContains("null cmdNum"));

    // Locale test parameters are stored without their type.
    WiFiManagerSetTestParams(m.get(), prim::dict({{"WiFiTestCommandType", 1}, {"mcc", 310}}).get());
    auto stored = prim::cast<prim::Dictionary>(WiFiManagerGetPreferenceValue(m.get(), "LocaleTestParams"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getInt("mcc"), 310);
    EXPECT_FALSE(stored->get("WiFiTestCommandType"));

    // The WoW override: applied when it changes.
    WiFiManagerSetTestParams(m.get(), prim::dict({{"WiFiTestCommandType", 2}, {"wowStateOverride", true}}).get());
    EXPECT_EQ(m->wow.override, 1);
    EXPECT_TRUE(logContains("WoW Parameters: WoWEnable 0 WoWOverrideState 1"));
    WiFiManagerSetTestParams(m.get(), prim::dict({{"WiFiTestCommandType", 2}, {"wowStateOverride", false}}).get());
    EXPECT_EQ(m->wow.override, 0);
}

TEST_F(SettingsTest, LeakyAccessPointReports) {
    auto report = [](const char* ssid, const char* bssid) {
        return prim::dict({{"LEAKY_AP_SSID", ssid},
                           {"LEAKY_AP_BSSID", bssid},
                           {"LEAKY_AP_LEARNED_DATA", prim::Data::make(std::vector<uint8_t>{1, 2, 3})}});
    };
    auto bss = [](const char* bssid) { return prim::dict({{"BSSID", bssid}}); };
    auto withList = prim::dict({{"SSID_STR", "Listed"}});
    withList->set("networkKnownBSSListKey", prim::array({bss("aa:aa:aa:aa:aa:01"), bss("aa:aa:aa:aa:aa:02")}));
    knownNetworks({withList, prim::dict({{"SSID_STR", "Plain"}, {"BSSID", "bb:bb:bb:bb:bb:01"}})});

    // Missing keys and unknown names store nothing.
    auto partial = report("Listed", "aa:aa:aa:aa:aa:02");
    partial->remove("LEAKY_AP_LEARNED_DATA");
    WiFiManagerStoreLeakyAPData(m.get(), partial.get());
    EXPECT_TRUE(logContains("LEAKY_AP_LEARNED_DATA is NULL"));
    WiFiManagerStoreLeakyAPData(m.get(), report("Elsewhere", "aa:aa:aa:aa:aa:02").get());
    EXPECT_TRUE(logContains("not found in known networks list"));

    // The matching entry of the known-BSS list gets the data; the other stays.
    WiFiManagerStoreLeakyAPData(m.get(), report("Listed", "aa:aa:aa:aa:aa:02").get());
    auto list = prim::cast<prim::Array>(
        Ref<prim::Value>::retain(WiFiNetworkGetProperty(known("Listed").get(), "networkKnownBSSListKey")));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_FALSE(list->get<prim::Dictionary>(0)->get("LEAKY_AP_LEARNED_DATA"));
    EXPECT_TRUE(list->get<prim::Dictionary>(1)->get<prim::Data>("LEAKY_AP_LEARNED_DATA"));
    // It is in the cache, which the next flush writes to the file.
    ASSERT_NE(WiFiManagerFlushKnownNetworksCache(m.get(), 1, true, false), 0);
    m->knownNetworks = nullptr;
    list = prim::cast<prim::Array>(
        Ref<prim::Value>::retain(WiFiNetworkGetProperty(known("Listed").get(), "networkKnownBSSListKey")));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->get<prim::Dictionary>(1)->get<prim::Data>("LEAKY_AP_LEARNED_DATA"));

    // Without a list the network's own access point must match.
    WiFiManagerStoreLeakyAPData(m.get(), report("Plain", "bb:bb:bb:bb:bb:99").get());
    EXPECT_TRUE(logContains("BSSID doesn't match"));
    EXPECT_FALSE(WiFiNetworkGetProperty(known("Plain").get(), "LEAKY_AP_LEARNED_DATA"));
    WiFiManagerStoreLeakyAPData(m.get(), report("Plain", "bb:bb:bb:bb:bb:01").get());
    EXPECT_TRUE(WiFiNetworkGetProperty(known("Plain").get(), "LEAKY_AP_LEARNED_DATA"));
}

TEST_F(SettingsTest, SoftErrorCountersPairEachKindWithItsConfirmedCount) {
    EXPECT_FALSE(Ref<prim::Dictionary>::adopt(WiFiManagerCopySoftErrorCounters(m.get())));
    EXPECT_FALSE(WiFiManagerGetSoftErrorCounters(m.get()));
    m->softErrorManager =
        Ref<WiFiSoftErrorManager>::adopt(WiFiSoftErrorManagerCreate(m.get(), m->runLoop, m->runLoopMode));
    ASSERT_TRUE(m->softErrorManager);
    WiFiSoftErrorCounters* record = WiFiManagerGetSoftErrorCounters(m.get());
    ASSERT_TRUE(record);
    for (uint8_t i = 0; i < 5; ++i) {
        *record->instanceCounter(i) = 10 + i;
        *record->userConfirmCounter(i) = 20 + i;
    }
    // Trigger and user disconnects are not handed to clients.
    record->triggerDisconnectCount = record->userDisconnectCount = 99;
    record->triggerDisconnectUserConfirmCount = record->UserDisconnectUserConfirmCount = 99;
    auto d = Ref<prim::Dictionary>::adopt(WiFiManagerCopySoftErrorCounters(m.get()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 10u);
    EXPECT_EQ(d->getInt("WiFiToggleErrorCounter"), 10);
    EXPECT_EQ(d->getInt("WiFiToggleErrorUserConfirmCounter"), 20);
    EXPECT_EQ(d->getInt("WiFiRxDataStallErrorCounter"), 14);
    EXPECT_EQ(d->getInt("WiFiRxDataStallErrorUserConfirmCounter"), 24);
    for (const auto& [key, value] : *d) EXPECT_NE(prim::cast<prim::Number>(value)->int64Value(), 99);
    m->softErrorManager = nullptr;
}

TEST_F(SettingsTest, SwitchesQueriesAndTheBuildString) {
    double timeout = -1;
    EXPECT_FALSE(WiFiManagerIsSoftErrorReportingDisabled(m.get(), &timeout));
    EXPECT_EQ(timeout, 0);
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(m.get(), "DisableSoftErrorReporting", prim::Boolean::get(true).get(), false));
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(m.get(), "SoftErrorReportingTimeout", prim::num(int64_t(90)).get(), false));
    EXPECT_TRUE(WiFiManagerIsSoftErrorReportingDisabled(m.get(), &timeout));
    EXPECT_EQ(timeout, 90);
    EXPECT_FALSE(WiFiManagerIsSoftErrorReportingDisabled(nullptr, nullptr));

    int32_t state = 0;
    double time = 0;
    m->motionState = 4;
    m->motionStateTime = 12.5;
    EXPECT_EQ(WiFiManagerGetMotionState(m.get(), &state, &time), 0);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(time, 12.5);
    EXPECT_EQ(WiFiManagerGetMotionState(m.get(), nullptr, &time), -3900);
    EXPECT_EQ(WiFiManagerGetMotionState(nullptr, &state, &time), -3900);
    WiFiLocation* location = reinterpret_cast<WiFiLocation*>(1);
    EXPECT_EQ(WiFiManagerCopyCurrentLocation(nullptr, &location), -3900);
    EXPECT_FALSE(location);

    EXPECT_FALSE(WiFiManagerIsConnectionQualityLocalCollectionEnabled(nullptr));
    WiFiManagerSetConnectionQualityLocalCollectionEnabled(m.get(), true);
    EXPECT_TRUE(WiFiManagerIsConnectionQualityLocalCollectionEnabled(m.get()));
    WiFiManagerSetPrivacyRestrictionsForWiFiConnectionQualityDisabled(m.get(), true);
    EXPECT_TRUE(WiFiManagerArePrivacyRestrictionsForWiFiConnectionQualityDisabled(m.get()));
    EXPECT_EQ(WiFiManagerGetPreferenceBool(m.get(), "ConnectionQualityPrivacyRestrictionsDisabled", false), true);

    auto version = Ref<prim::String>::adopt(WiFiManagerCopyVersionInfo(m.get()));
    EXPECT_EQ(version->value(), "WiFiManager-634.21 Nov  9 2020 19:06:13");
}
