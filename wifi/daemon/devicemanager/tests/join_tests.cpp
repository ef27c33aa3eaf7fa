// Life cycle, client scans and their refusals, and client joins with
// their policy check, blacklists and published network entry.
#include <functional>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/wifi_device_events.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;
using DeviceManagerJoinTest = DeviceManagerTest;

TEST_F(DeviceManagerJoinTest, LifeCycleOpensOnceAndSchedulesOnOneLoopOnlyWhileOpen) {
    // Closed: scheduling changes nothing.
    WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), mode_.get());
    EXPECT_EQ(dm_->runLoop, nullptr);
    ASSERT_EQ(WiFiDeviceManagerOpen(dm_.get(), 0), 1);
    EXPECT_EQ(dm_->thermalIndex, 100);
    EXPECT_EQ(dm_->signalStrengthThreshold, WiFiDeviceGetSignalStrengthThreshold(device_.get()));
    ASSERT_TRUE(dm_->networkInterface);
    EXPECT_EQ(dm_->networkInterface->value(), "en0");
    // Open again: the flag, the device is left alone.
    EXPECT_EQ(WiFiDeviceManagerOpen(dm_.get(), 0), 1);

    WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), mode_.get());
    EXPECT_EQ(dm_->runLoop, &loop());
    EXPECT_TRUE(dm_->dynamicStore) << "an interface that can host keeps a dynamic-store session";
    auto other = prim::str("other-mode");
    WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), other.get());
    EXPECT_EQ(dm_->runLoopMode, mode_->value()) << "a second schedule is refused";
    WiFiDeviceManagerUnscheduleFromRunLoop(dm_.get(), &loop(), other.get());
    EXPECT_EQ(dm_->runLoop, &loop()) << "another mode does not unschedule";
    WiFiDeviceManagerClose(dm_.get(), 0);
    EXPECT_EQ(dm_->runLoop, nullptr) << "close unschedules first";
    EXPECT_FALSE(dm_->networkInterface);
    EXPECT_STREQ(WiFiDeviceManagerGetAutoJoinStateName(16), "Bogus");
    EXPECT_STREQ(WiFiDeviceManagerGetAutoJoinStateName(14), "Waiting For User Input");
}

TEST_F(DeviceManagerJoinTest, ScansAreRefusedInOrderOrQueuedAndAnsweredOnce) {
    openAndSchedule();
    struct Case {
        const char* name;
        bool criticalPhase;
        uint32_t deferral;
        const char* logged;
    } cases[] = {
        {"critical phase wins over the deferral", true, 1, "Will not queue scan request - critical phase is ON"},
        {"deferral", false, 0x4, "Will not queue scan request - in autojoin deferral period"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        dm_->inCriticalPhase = c.criticalPhase;
        dm_->autoJoinDeferralReasons = c.deferral;
        ScanDone done;
        EXPECT_EQ(WiFiDeviceManagerScanAsync(dm_.get(), en0_.get(), Dictionary::make().get(), onScan, &done), 16);
        EXPECT_TRUE(logHas(c.logged));
        if (c.criticalPhase) EXPECT_FALSE(logHas("in autojoin deferral period"));
        settle();
        EXPECT_EQ(done.calls, 0);
    }
    dm_->inCriticalPhase = false;
    dm_->autoJoinDeferralReasons = 0;
    ScanDone done;
    ASSERT_EQ(WiFiDeviceManagerScanAsync(dm_.get(), en0_.get(), Dictionary::make().get(), onScan, &done), 0);
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    settle();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.error, 0);
    EXPECT_TRUE(done.results && !done.results->empty());
}

TEST_F(DeviceManagerJoinTest, InCarSessionCapsTheDwellOfTheScanItQueues) {
    openAndSchedule();
    struct Case {
        bool dashlink;
        int dwell;
        bool reduced;
    } cases[] = {{true, 41, true}, {true, 40, false}, {false, 200, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwell);
        WiFiLoggingResetBuffer();
        dm_->currentNetworkIsDashlink = c.dashlink;
        auto request = prim::dict({{"SCAN_DWELL_TIME", c.dwell}});
        ScanDone done;
        ASSERT_EQ(WiFiDeviceManagerScanAsync(dm_.get(), en0_.get(), request.get(), onScan, &done), 0);
        ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
        EXPECT_EQ(logHas("Reducing dwell time from " + std::to_string(c.dwell) + " to 40"), c.reduced);
        EXPECT_EQ(*request->getInt("SCAN_DWELL_TIME"), c.dwell) << "the caller's request stays as it was";
    }
}

// A policy refusal is told twice: by the result and later by the callback,
// without a network. A join without an SSID is told by the result alone.
TEST_F(DeviceManagerJoinTest, JoinsOutsideThePoliciesAreRefusedAlsoThroughTheCallback) {
    openAndSchedule();
    auto policy = [](const char* uuid) {
        return Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), prim::str(uuid).get(), nullptr));
    };
    auto other = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(2).get(), prim::str("U1").get(), nullptr));
    struct Case {
        const char* name;
        Ref<Array> policies;
        const char* networkUUID; // null: none
        bool carrier;
        int32_t want;
    } cases[] = {
        {"no PolicyUUID at the first restriction", prim::array({other, policy("U1"), policy("U2")}), nullptr, false,
         -3930},
        {"match on the carrier's network", prim::array({policy("U1")}), "U1", true, -3930},
        {"match on the second restriction", prim::array({policy("U1"), policy("U2")}), "U2", false, 0},
        {"no restriction", prim::array({other}), nullptr, false, 0},
    };
    auto open = scanned("CoffeeShop");
    ASSERT_TRUE(open);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiDeviceManagerSetPolicies(dm_.get(), c.policies.get());
        auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, open.get()));
        if (c.networkUUID) WiFiNetworkSetProperty(network.get(), "PolicyUUID", prim::str(c.networkUUID).get());
        if (c.carrier) WiFiNetworkSetProperty(network.get(), "NetworkOriginator", prim::num(2).get());
        int32_t result = 1;
        auto done = join(network, &result);
        EXPECT_EQ(result, c.want);
        // join() runs the loop a while after a refusal, so a callback shows.
        EXPECT_EQ(done.calls, 1) << "the callback answers once";
        EXPECT_EQ(done.error, c.want);
        if (c.want != 0) EXPECT_FALSE(done.network);
    }
    WiFiDeviceManagerSetPolicies(dm_.get(), nullptr);
    auto nameless = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"RSSI", -40}}).get()));
    int32_t result = 1;
    auto done = join(nameless, &result);
    EXPECT_EQ(result, -3900);
    EXPECT_EQ(done.calls, 0);
}

TEST_F(DeviceManagerJoinTest, ClientJoinLeavesFirstClearsBlacklistsAndPublishesTheNetwork) {
    openAndSchedule();
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    // A known in-car network never joined: kind 1, not a primary interface.
    auto known = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network.get()));
    WiFiNetworkSetProperty(known.get(), "DASHLINK_NETWORK", prim::boolean(true).get());
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known}).get());
    for (auto* set : {dm_->problematicNetworks.get(), dm_->userCanceledNetworks.get(), dm_->bgScanBlacklist.get()})
        __WiFiDeviceManagerSetAddNetwork(set, known.get());
    // An earlier attempt found no password: a join that works clears that.
    __WiFiDeviceManagerManageMissingPasswordList(dm_.get(), known.get(), true);
    ASSERT_TRUE(__WiFiDeviceManagerIsNetworkInMissingPasswordList(dm_.get(), known.get()));
    // The user is at the device: the background-scan blacklist lets go at once.
    dm_->userInteractionMode = 1;
    auto store = netstate::Session::create("devicemanager-join-tests");
    const auto wifiKey = netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", "Quayside");
    ASSERT_TRUE(store->setValue(wifiKey, prim::dict({{"WiFiNetworkType", 0}})).ok());

    std::vector<std::string> order;
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice* d, WiFiNetwork* n, void* ctx) {
            // The leaving has been queued before the join is announced.
            static_cast<std::vector<std::string>*>(ctx)->push_back(
                "will " + std::string(n ? "net" : "none") + " leave " + std::to_string(d->lastDisassociationReason));
        },
        &order);
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* n, Dictionary*, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(n ? "did net" : "did none");
        },
        &order);
    int32_t result = 1;
    auto done = join(network, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(done.error, 0);
    ASSERT_TRUE(loop().runUntil([&] { return order.size() >= 2; }, 5s));
    settle();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"will net leave 14", "did net"}));
    EXPECT_NE(driverStatus().find("associated"), std::string::npos);
    for (auto* set : {dm_->problematicNetworks.get(), dm_->userCanceledNetworks.get(), dm_->bgScanBlacklist.get()})
        EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(set, network.get()));
    EXPECT_TRUE(logHas("joined HomeNet, reason type 14"));
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkInMissingPasswordList(dm_.get(), network.get()));

    // The link-up publishes the interface rank and the network type of the
    // known record (an in-car network not joined before: kind 1, never the
    // primary interface), after the device has rewritten its Wi-Fi entry.
    const auto rankKey = netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", "InterfaceRank");
    ASSERT_TRUE(loop().runUntil(
        [&] {
            auto v = store->copyValue(wifiKey);
            return v.ok() && prim::cast<Dictionary>(*v)->getInt("WiFiNetworkType") == 1;
        },
        5s));
    auto rank = store->copyValue(rankKey);
    ASSERT_TRUE(rank.ok());
    EXPECT_EQ(*prim::cast<Dictionary>(*rank)->getString("PrimaryRank"), "Never");
    EXPECT_TRUE(logHas("update the network type from 0 to 1"));
    EXPECT_TRUE(dm_->linkUp);
    // The link-up handed the join's reason (a client's) to the link-change
    // metric and cleared it.
    EXPECT_EQ(lastLinkUpJoinReason() & 0x80000, 0x80000u);
    EXPECT_EQ(*WiFiDeviceLinkUpFlagsWord(), 0u);

    struct Case {
        const char* name;
        Ref<Dictionary> known;   // extra properties of the known record
        Ref<Dictionary> scanned; // extra properties of the network given
        const char* rank;
    } cases[] = {
        {"in-car, never joined", prim::dict({{"DASHLINK_NETWORK", true}}), Dictionary::make(), "Never"},
        {"in-car joined, no internet", prim::dict({{"DASHLINK_NETWORK", true}, {"lastJoined", 1.0}}),
         prim::dict({{"11U_INTERWORKING_IE", prim::dict({{"INTERWORKING_ACCESS_INTERNET", false}})}}), "Never"},
        {"in-car joined, internet", prim::dict({{"DASHLINK_NETWORK", true}, {"lastJoined", 1.0}}),
         prim::dict({{"11U_INTERWORKING_IE", prim::dict({{"INTERWORKING_ACCESS_INTERNET", true}})}}), "Default"},
        {"ordinary", Dictionary::make(), Dictionary::make(), "Default"},
    };
    // The slots' context ends with this test.
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(dm_.get(), nullptr, nullptr);
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(dm_.get(), nullptr, nullptr);
    auto coffee = scanned("CoffeeShop");
    ASSERT_TRUE(coffee);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, coffee.get()));
        WiFiNetworkMergeProperties(k.get(), c.known.get());
        WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({k}).get());
        auto given = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, coffee.get()));
        WiFiNetworkMergeProperties(given.get(), c.scanned.get());
        __WiFiDeviceManagerSetInterfaceRank(dm_.get(), given.get());
        auto value = store->copyValue(rankKey);
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(*prim::cast<Dictionary>(*value)->getString("PrimaryRank"), c.rank);
    }
}

TEST_F(DeviceManagerJoinTest, FailedJoinStartsAutoJoinUnlessWaitingForTheUser) {
    openAndSchedule();
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("wrong password").get()));
    for (int32_t state : {0, 14}) {
        SCOPED_TRACE(state);
        WiFiLoggingResetBuffer();
        dm_->autoJoinState = state;
        dm_->autoJoinTrigger = 0;
        auto done = join(network);
        EXPECT_NE(done.error, 0);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(dm_->autoJoinTrigger, state == 14 ? 0u : 7u);
        EXPECT_EQ(logHas("WiFiDeviceManagerTriggerAutoJoin"), state != 14);
        // The place is asked after for a failed join as for one that held.
        EXPECT_TRUE(loop().runUntil([&] { return logHas("LOI Type for 'HomeNet' = "); }, 10s));
    }
}

// A network auto-join left for a triggered disconnect is not one it was
// slow to join: the user's join of it is not reported as a delayed auto-join.
TEST_F(DeviceManagerJoinTest, ATriggerDisconnectedNetworkIsNotTakenForASlowAutoJoin) {
    openAndSchedule();
    auto home = scanned("HomeNet");
    ASSERT_TRUE(home);
    ASSERT_TRUE(WiFiNetworkSetPassword(home.get(), prim::str("correct horse battery").get()));
    auto preferences = prim::make<WiFiClient>();
    preferences->processName = prim::str("Preferences");
    for (bool triggered : {false, true}) {
        SCOPED_TRACE(triggered);
        if (triggered) __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), home.get(), true, 7, -80);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(join(home, nullptr, preferences.get()).error, 0);
        EXPECT_EQ(logHas("joining weak/trigger-disconnected network at"), triggered);
        EXPECT_EQ(logHas("Client is Preferences"), !triggered);
        WiFiDeviceManagerDisassociate(dm_.get(), device_.get(), 7);
        ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    }
}

// The settings application's join of a known network is the known
// network's own: an open namesake in the known list is not it, the secured
// record stored without "AP_MODE" is.
TEST_F(DeviceManagerJoinTest, ThePreferencesJoinOfAKnownNetworkIsMatchedByNetworkEquality) {
    openAndSchedule();
    auto home = scanned("HomeNet");
    ASSERT_TRUE(home);
    ASSERT_TRUE(WiFiNetworkIsWPA(home.get()));
    ASSERT_TRUE(WiFiNetworkSetPassword(home.get(), prim::str("correct horse battery").get()));
    auto preferences = prim::make<WiFiClient>();
    preferences->processName = prim::str("Preferences");
    const struct {
        const char* name;
        Ref<WiFiNetwork> known;
        bool matched;
    } cases[] = {
        {"an open namesake", known("HomeNet"), false},
        {"the secured record, stored without a mode",
         known("HomeNet", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}})), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->broadcastNetworks = prim::array({c.known});
        WiFiLoggingResetBuffer();
        EXPECT_EQ(join(home, nullptr, preferences.get()).error, 0);
        EXPECT_TRUE(logHas("Client is Preferences"));
        EXPECT_EQ(logHas("network not in known broadcast list"), !c.matched);
        EXPECT_EQ(logHas("Network is Known and is Suitable for AutoJoin"), c.matched);
        WiFiDeviceManagerDisassociate(dm_.get(), device_.get(), 7);
        ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    }
}

// A join without its manager, an interface rank without its interface, a
// published entry without its known record: failures worth the system log,
// not only the daemon's own.
TEST_F(DeviceManagerJoinTest, WhatAJoinOrItsPublishedEntryLacksIsReportedInTheSystemLog) {
    openAndSchedule();
    auto stranger = scanned("CoffeeShop");
    ASSERT_TRUE(stranger);
    struct Case {
        const char* line;
        std::function<void()> run;
    };
    const Case cases[] = {
        {", null manager",
         [&] { WiFiDeviceManagerAssociateAsync(nullptr, en0_.get(), stranger.get(), nullptr, nullptr, 14); }},
        {": manager is NULL", [&] { __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(nullptr, stranger.get()); }},
        {": no matching known network",
         [&] { __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(dm_.get(), stranger.get()); }},
        {": netif is NULL!!!",
         [&] {
             auto netif = dm_->networkInterface;
             dm_->networkInterface = nullptr;
             __WiFiDeviceManagerSetInterfaceRank(dm_.get(), stranger.get());
             dm_->networkInterface = netif;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = systemLogCount(c.line);
        c.run();
        EXPECT_EQ(systemLogCount(c.line), before + 1);
    }
}

TEST_F(DeviceManagerJoinTest, UserSwitchScoresTheLeftNetworkOnlyAboveTheThreshold) {
    openAndSchedule();
    auto home = scanned("HomeNet");
    auto coffee = scanned("CoffeeShop");
    ASSERT_TRUE(home && coffee);
    ASSERT_TRUE(WiFiNetworkSetPassword(home.get(), prim::str("correct horse battery").get()));
    auto preferences = prim::make<WiFiClient>();
    preferences->processName = prim::str("Preferences");
    auto store = attachLoadedStore(dm_.get());
    storeNetworks(store.get(), {{"HomeNet"}, {"CoffeeShop"}});
    for (int above : {0, 1}) {
        SCOPED_TRACE(above);
        ASSERT_EQ(join(home, nullptr, preferences.get()).error, 0);
        WiFiLoggingResetBuffer();
        dm_->signalStrengthThreshold = WiFiDeviceGetRSSI(device_.get()) - above;
        auto done = join(coffee, nullptr, preferences.get());
        EXPECT_EQ(done.error, 0);
        EXPECT_EQ(done.calls, 1);
        EXPECT_TRUE(logHas("user switching to CoffeeShop"));
        EXPECT_EQ(logHas("update scores for user switched to CoffeeShop, and left HomeNet"), above == 1);
        EXPECT_EQ(dm_->userForced, above == 1);
        dm_->userForced = false;
        // The store learns of the switch: towards the one, away from the other.
        drainNetworkStore(store.get());
        auto to = store->copyPreferenceScoreForNetwork(coffee.get());
        auto from = store->copyPreferenceScoreForNetwork(home.get());
        EXPECT_TRUE(to && from);
        if (!to || !from) break; // the store must be let go of below
        EXPECT_EQ(to->switchedToCount, above);
        EXPECT_EQ(from->switchedAwayFromCount, above);
    }
    dm_->networkStore = nullptr;
}

} // namespace
