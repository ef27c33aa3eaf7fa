// Network transitions: when the ranking is recomputed, which network is the
// target, and the home network's disabling and invalidation.
#include "devicemanager_support.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/manager/wifi_context.h"

namespace dmtest {
namespace {

// About 1.1132 m of latitude per 1e-5 degree.
constexpr double kMetresPerDegree = 111320.0;

class NetworkTransitions : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        store_ = attachLoadedStore(dm_.get());
        ASSERT_TRUE(dm_->locationManager);
        WiFiLocationTestAuthorize(true);
        // The location service is the process's: no earlier test's location.
        WiFiLocationTestReport(dm_->locationManager, nullptr);
    }
    void TearDown() override {
        if (dm_) {
            WiFiLocationTestAuthorize(false);
            dm_->networkStore = nullptr;
        }
        DeviceManagerTest::TearDown();
    }
    // A fresh, accurate location that many metres north of 0,0.
    void locateAt(double metresNorth) {
        auto location = Ref<WiFiLocation>::adopt(
            WiFiLocationCreate(metresNorth / kMetresPerDegree, 0, 10, prim::Date::now().get()));
        WiFiLocationTestReport(dm_->locationManager, location.get());
    }
    // Every gate of a transition open.
    void suitable() {
        dm_->linkUp = true;
        dm_->power = 1;
        dm_->userInteractionMode = 3; // display off
        if (!dm_->broadcastNetworks || dm_->broadcastNetworks->empty())
            dm_->broadcastNetworks = prim::array({known("Known")});
    }
    Ref<WiFiNetworkStoreController> store_;
};

TEST_F(NetworkTransitions, TheHomeTriggerSkipsTheSuitabilityTestAndClearsTheSpacing) {
    dm_->linkUpTime = 5;
    dm_->lastTransitionScanTime = 6;
    dm_->transitionAttempts = 3;
    __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 6);
    EXPECT_EQ(dm_->linkUpTime, 0);
    EXPECT_EQ(dm_->lastTransitionScanTime, 0);
    EXPECT_EQ(dm_->transitionAttempts, 0);
    EXPECT_FALSE(logHas("not now..."));
    // No location and none before: error 12.
    EXPECT_EQ(dm_->metrics.lastTransitionError, 12);
    EXPECT_TRUE(dm_->metrics.transitionTriggers & (1u << 6));

    // Any other trigger at an unsuitable moment stops after one line.
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 2);
    EXPECT_TRUE(logHas("not now..."));
    EXPECT_EQ(dm_->metrics.lastTransitionError, 2) << "wifi is off";
}

// Each moment raises its own trigger, recorded in the transition metrics.
TEST_F(NetworkTransitions, TheUserStoppingAndTheRealTimeLinkEndingRaiseTheirOwnTriggers) {
    struct Case {
        const char* name;
        std::function<void()> moment;
        int32_t trigger;
    } cases[] = {
        {"user interaction mode 3", [&] { WiFiDeviceManagerSetUserInteractionMode(dm_.get(), 3); }, 0},
        {"the peer link leaves real-time mode",
         [&] {
             dm_->pairlaneRealTimeActive = true;
             __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(nullptr, false, dm_.get());
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->metrics.transitionTriggers = 0;
        c.moment();
        EXPECT_EQ(dm_->metrics.transitionTriggers, 1u << c.trigger);
    }
}

TEST_F(NetworkTransitions, TheRankingIsRecomputedAfterAMoveOrARoam) {
    struct Case {
        const char* name;
        double metres;
        int32_t attempts;
        bool recomputed;
    };
    const Case cases[] = {
        {"stayed", 29, 0, false},
        {"moved", 31, 0, true},
        {"roamed, stayed", 10, -1, true},
    };
    auto old = known("Old");
    storeNetworks(store_.get(), {{"Fresh"}}); // seen at 0,0
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        suitable();
        dm_->lastTransitionLocation =
            Ref<WiFiLocation>::adopt(WiFiLocationCreate(0, 0, 10, prim::Date::now().get()));
        dm_->scoreSortedNetworks = prim::array({old});
        dm_->transitionAttempts = c.attempts;
        locateAt(c.metres);
        __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 2);
        ASSERT_TRUE(dm_->scoreSortedNetworks);
        EXPECT_EQ(WiFiNetworkGetSSID(dm_->scoreSortedNetworks->get<WiFiNetwork>(0).get())->value() == "Fresh", c.recomputed);
    }
    // No list before and a stale location: nothing to go on.
    dm_->lastTransitionLocation = nullptr;
    WiFiLocationTestReport(dm_->locationManager, 
        Ref<WiFiLocation>::adopt(WiFiLocationCreate(0, 0, 10, prim::Date::make(0).get())).get());
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 2);
    EXPECT_TRUE(logHas("don't have valid location to try now"));
    EXPECT_EQ(dm_->metrics.lastTransitionError, 12);
}

TEST_F(NetworkTransitions, TheTargetIsTheFirstRankedKnownNetworkThatDoesNotMove) {
    auto cafe = known("Cafe");
    dm_->broadcastNetworks = prim::array({known("Cafe", prim::dict({{"lastJoined", 1.0}})), known("Bus")});
    // Ranked by their switch counts: Bus, Stranger, Cafe; the bus moves.
    storeNetworks(store_.get(), {{"Bus", 0, 0, 2, 3, true}, {"Stranger", 0, 0, 2, 2}, {"Cafe", 0, 0, 2, 1}});
    suitable();
    locateAt(0);
    __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 0);
    EXPECT_TRUE(logHas("top network <Bus> is a moving network"));
    EXPECT_TRUE(logHas("top network <Stranger> does not exist in known networks list"));
    EXPECT_TRUE(logHas("topNetwork: Cafe"));

    // Nothing usable: no transition.
    WiFiLoggingResetBuffer();
    dm_->lastTransitionLocation = nullptr;
    store_->removeNetwork(cafe.get());
    drainNetworkStore(store_.get());
    __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 0);
    EXPECT_TRUE(logHas("no top network found"));
    EXPECT_FALSE(logHas("topNetwork:"));
}

TEST_F(NetworkTransitions, AHomePreferringDeviceTakesTheHomeNetworkFirst) {
    dm_->preferAutoJoinHomeNetwork = true;
    auto other = known("Other"), home = known("Home");
    WiFiNetworkSetNetworkOfInterestType(home.get(), 1);
    dm_->broadcastNetworks = prim::array({other, home});
    suitable();
    // No valid location: tried anyway.
    WiFiLocationTestAuthorize(false);
    __WiFiDeviceManagerAttemptNetworkTransition(dm_.get(), 0);
    EXPECT_TRUE(logHas("Will attempt transition anyways as preferAutoJoinHomeNetwork"));
    EXPECT_TRUE(logHas("topNetwork: Home"));
}

TEST_F(NetworkTransitions, DisablingOrInvalidatingTouchesOnlyHomeNetworks) {
    auto home = known("Home"), other = known("Other"), hidden = known("Hidden");
    WiFiNetworkSetNetworkOfInterestType(home.get(), 1);
    WiFiNetworkSetNetworkOfInterestType(hidden.get(), 1);
    dm_->broadcastNetworks = prim::array({home, other});
    dm_->directedNetworks = prim::array({hidden});
    ASSERT_TRUE(dm_->noiManager);
    // Disabled until the next transition check.
    dm_->noiManager->nowForTesting = prim::Date::now()->secondsSinceReferenceDate();
    auto until = prim::Ref<prim::Date>::adopt(dm_->noiManager->copyHomeNetworkTransitionDate());
    ASSERT_TRUE(until);
    int updated = 0;
    const size_t publishedBefore = systemLogCount("Updating NOI home-state key for '");
    openAndSchedule();
    WiFiDeviceManagerRegisterCallback<K::NetworkChanged>(
        dm_.get(), [](WiFiDeviceManager*, WiFiNetwork*, void* ctx) { ++*static_cast<int*>(ctx); }, &updated);

    WiFiDeviceManagerDisableHomeNetwork(dm_.get(), 0);
    for (auto* n : {home.get(), hidden.get()}) {
        EXPECT_FALSE(WiFiNetworkIsEnabled(n));
        ASSERT_TRUE(WiFiNetworkGetDisabledUntilDate(n));
        EXPECT_EQ(WiFiNetworkGetDisabledUntilDate(n)->secondsSinceReferenceDate(), until->secondsSinceReferenceDate());
    }
    EXPECT_TRUE(WiFiNetworkIsEnabled(other.get()));
    EXPECT_FALSE(WiFiNetworkGetDisabledUntilDate(other.get()));
    EXPECT_TRUE(logHas("Disabling home NOI for broadcast network 'Home'"));
    EXPECT_TRUE(logHas("WiFiDeviceManagerDisableHomeNetwork:Disabling home NOI for directed network 'Hidden'"));
    EXPECT_EQ(updated, 0) << "told on a later turn";
    EXPECT_TRUE(loop().runUntil([&] { return updated == 2; }, 5s));
    EXPECT_EQ(systemLogCount("Updating NOI home-state key for '"), publishedBefore + 2) << "each also in the system log";

    // Invalidating: not home any more, the enabled flag as it was.
    auto fresh = known("Fresh");
    WiFiNetworkSetNetworkOfInterestType(fresh.get(), 1);
    dm_->broadcastNetworks = prim::array({fresh});
    dm_->directedNetworks = prim::array({});
    WiFiDeviceManagerDisableHomeNetwork(dm_.get(), 1);
    EXPECT_EQ(WiFiNetworkGetNetworkOfInterestType(fresh.get()), 2);
    EXPECT_TRUE(WiFiNetworkIsEnabled(fresh.get()));
    EXPECT_FALSE(WiFiNetworkGetDisabledUntilDate(fresh.get()));
    // The owner hears of the invalidated network too, on a later turn (the
    // counter it is handed lives only as long as this test body).
    EXPECT_TRUE(loop().runUntil([&] { return updated == 3; }, 5s));
    dm_->noiManager->nowForTesting = 0;
}

TEST_F(NetworkTransitions, AForcedFixHomeNetworkNeedsNoTransition) {
    openAndSchedule();
    int heard = 0;
    WiFiDeviceManagerRegisterCallback<K::HomeNetworkTransition>(
        dm_.get(), [](WiFiDeviceManager*, void* ctx) { ++*static_cast<int*>(ctx); }, &heard);
    WiFiDeviceManagerAttemptHomeNetworkTransition(dm_.get());
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(dm_->metrics.transitionTriggers & (1u << 6));

    WiFiDeviceManagerSetNetworks(dm_.get(),
                                 prim::array({known("CoffeeShop", prim::dict({{"NetworkForcedHomeFix", true}}))}).get());
    ASSERT_TRUE(joined("CoffeeShop"));
    WiFiDeviceManagerAttemptHomeNetworkTransition(dm_.get());
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(logHas("Current network is a Forced Fix network. No need for transition"));
}

} // namespace
} // namespace dmtest
