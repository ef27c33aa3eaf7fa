// Link-quality reports, the link-quality manager's callbacks, leaky access
// point statistics and active probes.
#include <functional>

#include "devicemanager_support.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

using LinkQuality = DeviceManagerTest;

struct Heard {
    int calls = 0;
    Ref<Dictionary> report;
};
void onLqm(WiFiDeviceManager*, prim::Value* data, void* context) {
    auto* h = static_cast<Heard*>(context);
    ++h->calls;
    h->report = Ref<Dictionary>::retain(dynamic_cast<Dictionary*>(data));
}

TEST_F(LinkQuality, ReportsKeepTheSignalAndReachTheOwnerOnlyWithAnRssi) {
    Heard heard;
    WiFiDeviceManagerRegisterCallback<K::LinkQuality>(dm_.get(), onLqm, &heard);
    // Joined to a 2.4 GHz network: a long-window RSSI of -61 scores 0.7.
    WiFiLQAMgrLinkStateNotify(dm_->lqaManager.get(), known("Cafe").get(), 0, false);
    auto ipState = prim::dict({{"WiFiIPState", 1}, {"WiFiHasNoGatewayIP", true}});
    __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), ipState.get());
    EXPECT_EQ(dm_->lqaManager->lqmReports->size(), 1u);
    EXPECT_EQ(heard.calls, 0);
    EXPECT_TRUE(logHas("null rssiNumRef"));

    auto report = prim::dict({{"RSSI", -61}, {"CCA", 30}, {"SNR", 25}, {"ROAM_STATE", 2}});
    __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), report.get());
    EXPECT_EQ(WiFiDeviceManagerGetCurrentRssi(dm_.get()), -61);
    EXPECT_EQ(dm_->currentCca, 30);
    EXPECT_EQ(dm_->currentSnr, 25);
    ASSERT_EQ(heard.calls, 1);
    EXPECT_FALSE(heard.report->get("ROAM_STATE"));
    EXPECT_FLOAT_EQ(float(*heard.report->getDouble("SCALED_LQM")), 0.7f);

    // Missing CCA and SNR are logged; the report still goes on.
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), prim::dict({{"RSSI", -70}}).get());
    EXPECT_EQ(dm_->currentRssi, -70);
    EXPECT_TRUE(logHas("null ccaNumRef"));
    EXPECT_TRUE(logHas("null snrNumRef"));
    EXPECT_EQ(heard.calls, 2);
}

TEST_F(LinkQuality, InternetAccessRanksInCarNetworksOncePerChange) {
    openAndSchedule();
    auto store = netstate::Session::create("devicemanager-lqm-tests");
    ASSERT_TRUE(store);
    ASSERT_TRUE(joined("CoffeeShop"));
    const auto rankKey = netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", "InterfaceRank");
    auto rank = [&] {
        auto v = store->copyValue(rankKey);
        auto d = v.ok() && *v ? prim::cast<Dictionary>(*v) : nullptr;
        return d ? d->getString("PrimaryRank").value_or("") : std::string();
    };
    struct Case {
        const char* name;
        Ref<Dictionary> known;
        bool access;
        const char* expected;
    };
    const Case cases[] = {
        {"ordinary", prim::dict(), false, "Default"},
        {"in-car never joined", prim::dict({{"DASHLINK_NETWORK", true}}), true, "Never"},
        {"in-car joined, access", prim::dict({{"DASHLINK_NETWORK", true}, {"lastJoined", 1.0}}), true, "Default"},
        {"in-car joined, no access", prim::dict({{"DASHLINK_NETWORK", true}, {"lastJoined", 1.0}}), false, "Never"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known("CoffeeShop", c.known)}).get());
        dm_->interworkingInternetAccess = nullptr;
        auto report = [&] { return prim::dict({{"RSSI", -50}, {"INTERNET_ACCESS", c.access}}); };
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), report().get());
        EXPECT_TRUE(loop().runUntil([&] { return rank() == c.expected; }, 5s)) << rank();
        // The same value again sets nothing.
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), report().get());
        EXPECT_FALSE(logHas("setting interface rank"));
    }
}

TEST_F(LinkQuality, ABroadcastNetworkJoinedAsHiddenIsCorrectedOnce) {
    openAndSchedule();
    auto hidden = known("CoffeeShop", prim::dict({{"HIDDEN_NETWORK", true}}));
    WiFiNetworkSetDirected(hidden.get(), true);
    ASSERT_TRUE(joined("CoffeeShop"));
    dm_->directedNetworks = prim::array({hidden});
    dm_->learnHiddenProperty = true;
    int changed = 0;
    WiFiDeviceManagerRegisterCallback<K::NetworkChanged>(
        dm_.get(), [](WiFiDeviceManager*, WiFiNetwork*, void* ctx) { ++*static_cast<int*>(ctx); }, &changed);
    auto report = prim::dict({{"RSSI", -50}, {"DIRECTED_NETWORK", false}});
    __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), report.get());
    EXPECT_TRUE(logHas("Correcting directed property for broadcast network CoffeeShop"));
    EXPECT_FALSE(dm_->learnHiddenProperty);
    EXPECT_EQ(changed, 0) << "queued, not called inline";
    EXPECT_TRUE(loop().runUntil([&] { return changed == 1; }, 5s));
    __WiFiDeviceManagerLQMEventCallback(device_.get(), en0_.get(), dm_.get(), report.get());
    settle();
    EXPECT_EQ(changed, 1);
}

TEST_F(LinkQuality, ATriggeredDisconnectLeavesAndBlacklistsTheNetwork) {
    openAndSchedule();
    auto network = joined("CoffeeShop");
    ASSERT_TRUE(network);
    dm_->softErrorOnTriggeredDisconnect = 1;
    int32_t kind = 0;
    WiFiDeviceManagerRegisterCallback<K::SoftError>(
        dm_.get(), [](WiFiDeviceManager*, int32_t k, prim::Value*, void* ctx) { *static_cast<int32_t*>(ctx) = k; },
        &kind);
    ASSERT_TRUE(dm_->lqaManager->triggerDisconnectCallback);
    dm_->lqaManager->triggerDisconnectCallback(dm_->lqaManager.get(), en0_.get(), dm_->lqaManager->triggerDisconnectContext,
                                       -88, nullptr);
    EXPECT_TRUE(logHas("LQAMgr Trigger Disconnected and Blacklisted Network CoffeeShop"));
    EXPECT_EQ(kind, 6);
    EXPECT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 10s));
    EXPECT_EQ(device_->lastDisassociationReason, 6);
    ASSERT_TRUE(dm_->problematicNetworks);
    auto* member = __WiFiDeviceManagerSetMemberOf(dm_->problematicNetworks.get(), network.get());
    ASSERT_TRUE(member);
    auto* entries = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(member, "problematicState"));
    ASSERT_TRUE(entries);
    auto last = entries->get<Dictionary>(entries->size() - 1);
    EXPECT_EQ(last->getInt("problematicStateEntryReason"), 7);
    EXPECT_EQ(last->getInt("problematicStateEntryReasonData"), -88);
}

TEST_F(LinkQuality, LeakyAccessPointReportsByVersionAndBssList) {
    openAndSchedule();
    int owner = 0;
    WiFiDeviceManagerRegisterCallback<K::LeakyAp>(
        dm_.get(), [](WiFiDeviceManager*, prim::Value*, void* ctx) { ++*static_cast<int*>(ctx); }, &owner);
    auto bss = [](const char* bssid) { return prim::dict({{"BSSID", bssid}}); };
    auto report = [](int version) {
        return prim::dict({{"LEAKY_AP_STATS_VER", version}, {"LEAKY_AP_LEAKY_DECISION", 1},
                           {"LEAKY_AP_LEARNED_DATA", prim::Data::make("x", 1)}});
    };
    dm_->uuidString = prim::str("6F1A2B3C");
    auto current = known("Cafe");
    WiFiNetworkSetProperty(current.get(), "networkKnownBSSListKey",
                           prim::array({bss("00:1a:2b:00:00:01"), bss("0a:1b:2c:00:00:02")}).get());
    dm_->currentNetwork = current;

    // Version 2 goes to the owner even when not associated; 3 is refused.
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), report(2).get());
    EXPECT_EQ(owner, 1);
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), report(3).get());
    EXPECT_TRUE(logHas("Unknown LEaky AP report version 3"));

    // Not associated: the last BSS of the list.
    uint32_t id = 0;
    std::string payload;
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), report(1).get());
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitLeakyAPStats", &id, &payload));
    EXPECT_EQ(id, 0x90021u);
    ASSERT_GE(payload.size(), 3u);
    EXPECT_EQ(payload.substr(0, 3), std::string("\x0a\x1b\x2c", 3));
    EXPECT_TRUE(logHas("Submit leaky AP Metric for OUI 0A:1B:2C"));
    EXPECT_FALSE(logHas("Hash 0\n"));

    // An SSID with "_NoMap" in any case gives hash 0.
    auto nomap = known("Cafe_NoMap");
    WiFiNetworkSetProperty(nomap.get(), "networkKnownBSSListKey", prim::array({bss("00:1a:2b:00:00:01")}).get());
    dm_->currentNetwork = nomap;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), report(1).get());
    EXPECT_TRUE(logHas("Submit leaky AP Metric for OUI 00:1A:2B Hash 0"));

    // Associated with a one-entry list: nothing is submitted.
    ASSERT_TRUE(joined("CoffeeShop"));
    dm_->currentNetwork = nomap;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), report(1).get());
    EXPECT_TRUE(logHas("Number of BSS is 1 for roam"));
    EXPECT_FALSE(logHas("Submit leaky AP Metric"));

    // Missing items end the handler.
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(),
                                            prim::dict({{"LEAKY_AP_STATS_VER", "1"}}).get());
    __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), prim::num(1).get());
    EXPECT_TRUE(logHas("NULL event Data"));
    EXPECT_FALSE(logHas("Submit leaky AP Metric"));
}

// The lines these handlers write to the system log only name the handler,
// then a comma and what is missing.
TEST_F(LinkQuality, MissingItemsOfTriggeredDisconnectsAndLeakyReportsReachTheSystemLog) {
    const std::string trig = "__WiFiLQAMgrTrigDiscEventCallback, ";
    const std::string leaky = "__WiFiDeviceManagerLeakyAPEventCallback, ";
    auto v1 = [](std::initializer_list<std::pair<const char*, Ref<prim::Value>>> extra) {
        auto d = prim::dict({{"LEAKY_AP_STATS_VER", 1}});
        for (const auto& [key, value] : extra) d->set(key, value);
        return d;
    };
    auto decision = Ref<prim::Value>(prim::num(1));
    auto learned = Ref<prim::Value>(prim::Data::make("x", 1));
    struct Case {
        std::string line;
        std::function<void()> run;
    };
    const Case cases[] = {
        {trig + "Device Manager is NULL",
         [&] { __WiFiLQAMgrTrigDiscEventCallback(dm_->lqaManager.get(), en0_.get(), nullptr, -80, nullptr); }},
        {trig + "Device IfName is NULL",
         [&] { __WiFiLQAMgrTrigDiscEventCallback(dm_->lqaManager.get(), nullptr, dm_.get(), -80, nullptr); }},
        {leaky + "leakyAPStatsVersionRef is NULL",
         [&] {
             __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(),
                                                     prim::dict({{"LEAKY_AP_LEAKY_DECISION", 1}}).get());
         }},
        {leaky + "leakyAPDecisionRef is NULL",
         [&] { __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(), v1({}).get()); }},
        {leaky + "leakyAPStatsDataRef is NULL",
         [&] {
             __WiFiDeviceManagerLeakyAPEventCallback(device_.get(), en0_.get(), dm_.get(),
                                                     v1({{"LEAKY_AP_LEAKY_DECISION", decision}}).get());
         }},
        {leaky + "Previous Network is NULL",
         [&] {
             dm_->currentNetwork = nullptr;
             __WiFiDeviceManagerLeakyAPEventCallback(
                 device_.get(), en0_.get(), dm_.get(),
                 v1({{"LEAKY_AP_LEAKY_DECISION", decision}, {"LEAKY_AP_LEARNED_DATA", learned}}).get());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = systemLogCount(c.line);
        c.run();
        EXPECT_EQ(systemLogCount(c.line), before + 1);
    }
}

// Unassociated, the link-quality manager queues no probe: the query leaves
// nothing pending, so it never waits for a result that cannot come.
TEST_F(LinkQuality, AProbeQueryWhileUnassociatedIsRefusedNotLeftPending) {
    auto* lqa = dm_->lqaManager.get();
    lqa->routerIPv4Address = prim::str("127.0.0.1");
    __WiFiDeviceManagerActiveProbeQueryCallback(device_.get(), dm_.get());
    EXPECT_EQ(dm_->pendingActiveProbe, 0u);
    EXPECT_FALSE(lqa->currentProbe);
    EXPECT_TRUE(logHas("Ignoring diagnostic probe in unassociated state"));
    EXPECT_TRUE(logHas("Failed to Enqueue active probing with 5 probes"));
    EXPECT_TRUE(logHas("Triggering Active Probe failed!"));
}

// The machine's own loopback stands for the router: nothing leaves it.
TEST_F(LinkQuality, OneActiveProbeAtATimeIgnoredWhenAskedSo) {
    openAndSchedule();
    auto* lqa = dm_->lqaManager.get();
    lqa->lqaState = kLQAStateGoodLinkIdle;
    lqa->routerIPv4Address = prim::str("127.0.0.1");
    __WiFiDeviceManagerActiveProbeQueryCallback(device_.get(), dm_.get());
    ASSERT_NE(dm_->pendingActiveProbe, 0u);
    ASSERT_TRUE(lqa->currentProbe);
    const auto& options = *lqa->currentProbe->parameters;
    EXPECT_EQ(options.getInt("kWiFiLqaMgrNumProbes"), 5);
    EXPECT_EQ(options.getArray("kWiFiLqaMgrProbeSize")->size(), 3u);
    EXPECT_EQ(options.getInt("kWiFiLqaMgrProbeTimeoutSecs"), 1);
    EXPECT_EQ(options.getString("kWiFiLqaMgrIpv4Addr"), "127.0.0.1");
    const uint64_t first = dm_->pendingActiveProbe;
    __WiFiDeviceManagerActiveProbeQueryCallback(device_.get(), dm_.get());
    EXPECT_EQ(dm_->pendingActiveProbe, first) << "one at a time";
    EXPECT_TRUE(lqa->pendingProbes.empty());

    __WiFiDeviceManagerIgnorePendingActiveProbe(dm_.get());
    EXPECT_EQ(dm_->pendingActiveProbe, 0u);
    EXPECT_TRUE(logHas("Ignore Pending Active Probe !"));
    EXPECT_TRUE(lqa->currentProbe->ignore.load());
    // Ignored, it ends before its next ping and its result is dropped.
    EXPECT_TRUE(loop().runUntil([&] { return !lqa->currentProbe; }, 20s));

    // The next query runs whole: 5 pings of each size, all answered, and
    // its result reaches the device manager.
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerActiveProbeQueryCallback(device_.get(), dm_.get());
    ASSERT_NE(dm_->pendingActiveProbe, 0u);
    EXPECT_TRUE(loop().runUntil([&] { return dm_->pendingActiveProbe == 0; }, 20s));
    EXPECT_TRUE(logHas("Probes Sent 5, Fail 0 Error 0"));
    EXPECT_FALSE(logHas("Diagnostic probe failed"));
}

TEST_F(LinkQuality, TheApEnvironmentIsAskedOnlyForKnownBroadcastNetworks) {
    auto cafe = known("Cafe");
    auto* lqa = dm_->lqaManager.get();
    ASSERT_TRUE(lqa->apEnvironmentCallback);
    EXPECT_EQ(lqa->apEnvironmentCallback(lqa, cafe.get(), lqa->apEnvironmentContext), 0);
    dm_->broadcastNetworks = prim::array({cafe});
    EXPECT_EQ(lqa->apEnvironmentCallback(lqa, nullptr, lqa->apEnvironmentContext), 0);
    EXPECT_EQ(lqa->apEnvironmentCallback(lqa, known("Other").get(), lqa->apEnvironmentContext), 0);
    EXPECT_EQ(lqa->apEnvironmentCallback(lqa, known("Cafe").get(), lqa->apEnvironmentContext), 1);
}

} // namespace
} // namespace dmtest
