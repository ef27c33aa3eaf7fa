// The hosted network's station events, its idle timer, the host access
// point state and the number of further stations the sharing service (the
// daemon tetherd) allows.
#include "devicemanager_support.h"

namespace dmtest {
namespace {

enum class Timer { Parked, Idle }; // ten years ahead, or about 90 s

class HostedNetworkEvents : public SharingDeviceManagerTest {
protected:
    void SetUp() override {
        SharingDeviceManagerTest::SetUp();
        if (HasFatalFailure()) return;
        // The manager owns the client (a stop detaches it).
        ASSERT_EQ(_THQAttach(&dm_->thqSession), 0);
    }
    void TearDown() override {
        if (dm_ && dm_->thqSession) {
            (void)_THQDetach(dm_->thqSession);
            dm_->thqSession = nullptr;
        }
        SharingDeviceManagerTest::TearDown();
    }
    Timer timer() const {
        return dm_->thqTimer->nextFireTime() > runloop::Clock::now() + std::chrono::hours(24) ? Timer::Parked
                                                                                               : Timer::Idle;
    }
    // Hosting with that many stations and discovery state.
    void hosting(uint8_t stations, bool discoverable) {
        dm_->thqEnabled = true;
        dm_->thqAssociatedStations = stations;
        dm_->thqDiscoveryEnabled = discoverable;
        WiFiDeviceArmTimer(dm_->thqTimer, kWiFiDeviceTimerNever);
    }
};

TEST_F(HostedNetworkEvents, StationsLeavingKeepCountsAndArmTheIdleTimer) {
    struct Case {
        const char* name;
        uint8_t stations;
        bool discoverable;
        int32_t leaving; // the driver's count after the departure
        uint8_t expectStations;
        uint32_t expectHostCount; // at the sharing service
        Timer expectTimer;
        bool expectStopped;
    };
    const Case cases[] = {
        {"last one, not discoverable", 1, false, 0, 0, 0, Timer::Idle, false},
        {"last one, discoverable", 1, true, 0, 0, 0, Timer::Parked, false},
        {"one of two", 2, false, 1, 1, 1, Timer::Parked, false},
        {"no traffic, discoverable", 2, true, 255, 0, 0, Timer::Parked, false},
        {"no traffic, not discoverable", 2, false, 255, 0, 0, Timer::Parked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosting(c.stations, c.discoverable);
        ASSERT_EQ(_THQSetHostCount(dm_->thqSession, 2, c.stations), 0);
        __WiFiDeviceManagerSTALeaveCallback(device_.get(), en0_.get(), c.leaving, dm_.get());
        EXPECT_EQ(dm_->thqAssociatedStations, c.expectStations);
        EXPECT_EQ(dm_->thqWifiClients, uint8_t(c.leaving)) << "stored as the driver gave it";
        EXPECT_EQ(hostsAtService(), c.expectHostCount);
        EXPECT_EQ(timer(), c.expectTimer);
        EXPECT_EQ(!dm_->thqEnabled, c.expectStopped);
    }
}

TEST_F(HostedNetworkEvents, StationsArrivingDisarmTheIdleTimer) {
    hosting(0, false);
    WiFiDeviceArmTimer(dm_->thqTimer, kWiFiTHQIdleTimeout);
    __WiFiDeviceManagerSTAArriveCallback(device_.get(), en0_.get(), 3, dm_.get());
    EXPECT_EQ(dm_->thqAssociatedStations, 3);
    EXPECT_EQ(sharingLine("hosts "), "hosts 3");
    EXPECT_EQ(hostsAtService(), 3u);
    EXPECT_EQ(timer(), Timer::Parked);
    EXPECT_TRUE(logHas("THQ STA Associated: 3 associated clients"));

    // A sharing service that is gone fails the count; that is logged and
    // the bookkeeping stands.
    stopSharingService();
    __WiFiDeviceManagerSTAArriveCallback(device_.get(), en0_.get(), 4, dm_.get());
    EXPECT_EQ(dm_->thqAssociatedStations, 4);
    EXPECT_TRUE(logHas("Error updating host count at THQ Service"));

    // Not hosting: ignored.
    dm_->thqEnabled = false;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerSTAArriveCallback(device_.get(), en0_.get(), 7, dm_.get());
    __WiFiDeviceManagerSTALeaveCallback(device_.get(), en0_.get(), 0, dm_.get());
    EXPECT_EQ(dm_->thqAssociatedStations, 4);
    EXPECT_TRUE(logHas("called while THQ is disabled"));
}

TEST_F(HostedNetworkEvents, IdleTimerStopsOnlyAnUnusedHiddenNetworkOrARecovery) {
    struct Case {
        const char* name;
        uint8_t stations;
        bool discoverable;
        bool inRecovery;
        bool expectStopped;
    };
    const Case cases[] = {
        {"unused", 0, false, false, true},
        {"one station", 1, false, false, false},
        {"discoverable", 0, true, false, false},
        {"recovery with stations", 2, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosting(c.stations, c.discoverable);
        dm_->thqInRecovery = c.inRecovery;
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerTHQIdleTimerCallback(dm_.get());
        EXPECT_TRUE(logHas("THQ idle timer expired. THQ is Enabled"));
        EXPECT_EQ(!dm_->thqEnabled, c.expectStopped);
        EXPECT_EQ(logHas("disabling tethering"), c.expectStopped);
    }
    dm_->thqInRecovery = false;
}

TEST_F(HostedNetworkEvents, TheIdleTimerFiresOnTheRunLoop) {
    openAndSchedule();
    hosting(0, false);
    // Fires at once instead of after 90 s.
    WiFiDeviceArmTimer(dm_->thqTimer, 0.01);
    EXPECT_TRUE(loop().runUntil([&] { return !dm_->thqEnabled; }, 5s));
}

TEST_F(HostedNetworkEvents, TheDriversStationEventsCountStationsAndArmTheIdleTimer) {
    openAndSchedule();
    hosting(0, false);
    std::string reply;
    // The station number is the record's seventh byte.
    ASSERT_EQ(wifidriver::control("event en0 12 00112233445502", &reply), 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->thqAssociatedStations == 2; }, 5s));
    EXPECT_EQ(hostsAtService(), 2u);
    ASSERT_EQ(wifidriver::control("event en0 13 00112233445500", &reply), 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->thqAssociatedStations == 0; }, 5s));
    EXPECT_EQ(timer(), Timer::Idle);
    EXPECT_TRUE(logHas("Starting THQ idle timer"));
}

TEST_F(HostedNetworkEvents, HostApStateReachesTheOwnerWithTheGroupsRecord) {
    std::vector<Ref<Dictionary>> heard;
    WiFiDeviceManagerRegisterCallback<K::HostApState>(
        dm_.get(),
        [](WiFiDeviceManager*, prim::Value* data, void* ctx) {
            static_cast<std::vector<Ref<Dictionary>>*>(ctx)->push_back(
                Ref<Dictionary>::retain(dynamic_cast<Dictionary*>(data)));
        },
        &heard);
    __WiFiDeviceManagerHostApStateChangedEventCallback(device_.get(), en0_.get(), dm_.get(), 0);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_TRUE(heard[0]);
    EXPECT_EQ(heard[0]->getBool("HostApEnabled"), false);

    // Up without a started group: stopped, the owner not told.
    __WiFiDeviceManagerHostApStateChangedEventCallback(device_.get(), en0_.get(), dm_.get(), 1);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_TRUE(logHas("Error. Stopping HostAP network."));

    auto tether = known("tether"), group = known("group");
    WiFiNetworkSetIntProperty(tether.get(), "networkRole", 1);
    WiFiNetworkSetIntProperty(group.get(), "networkRole", 3);
    dm_->startedNetworks = prim::array({tether, group});
    __WiFiDeviceManagerHostApStateChangedEventCallback(device_.get(), en0_.get(), dm_.get(), 1);
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_TRUE(heard[1]);
    EXPECT_EQ(heard[1]->getBool("HostApEnabled"), true);
    EXPECT_EQ(heard[1]->get<prim::String>("SSID_STR")->value(), "group");
}

TEST_F(HostedNetworkEvents, ServiceStateRefreshesTheAllowedStationsOncePerChange) {
    openAndSchedule();
    ASSERT_TRUE(dm_->dynamicStore);
    auto store = netstate::Session::create("devicemanager-hostap-tests");
    ASSERT_TRUE(store);
    auto* key = __WiFiDeviceManagerGetTHQDynamicStoreKey();
    ASSERT_TRUE(key);
    // The daemon allows 5 hosts; the manager's client reports those in use.
    struct Case {
        const char* name;
        int64_t state;
        uint32_t used;
        bool expectOn;
        int32_t expectAllowed;
        bool expectPushed;
    };
    const Case cases[] = {
        {"on, two more", 1023, 3, true, 2, true},
        {"same hosts again", 1023, 3, true, 2, false},
        {"off still refreshes; more in use than allowed", 1022, 7, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->setValue(key->view(), prim::dict({{"State", c.state}})).ok());
        ASSERT_TRUE(loop().runUntil(
            [&] {
                auto v = dm_->dynamicStore->copyValue(key->view());
                auto d = v.ok() && *v ? prim::cast<Dictionary>(*v) : nullptr;
                return d && d->getInt("State") == c.state;
            },
            5s));
        ASSERT_EQ(_THQSetHostCount(dm_->thqSession, 2, c.used), 0);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(__WiFiDeviceManagerGetTHQServiceState(dm_.get()), c.expectOn);
        EXPECT_EQ(dm_->thqAllowedStations, c.expectAllowed);
        EXPECT_EQ(logHas("Additional tethering clients allowed"), c.expectPushed);
    }
    // Wrong types start nothing.
    ASSERT_TRUE(store->setValue(key->view(), prim::dict({{"State", "on"}})).ok());
    EXPECT_TRUE(loop().runUntil([&] { return !__WiFiDeviceManagerGetTHQServiceState(dm_.get()); }, 5s));
}

} // namespace
} // namespace dmtest
