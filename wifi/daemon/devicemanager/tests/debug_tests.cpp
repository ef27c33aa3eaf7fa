// Debug and test commands: auto-join debugging, the roam test and the
// disconnect-reason injection, the background-scan cache settings.
#include <regex>

#include "devicemanager_support.h"

namespace dmtest {
namespace {

using DebugCommands = DeviceManagerTest;

TEST_F(DebugCommands, AutoJoinCommandsAndTheDevicesModules) {
    struct Case {
        const char* name;
        Ref<Dictionary> request;
        int32_t result;
        const char* log;
    };
    const Case cases[] = {
        {"reset", prim::dict({{"DebugModule", 3}, {"DebugCommand", 1}}), 0, "Reset Auto-Join Stats"},
        {"5 GHz scan off", prim::dict({{"DebugModule", 3}, {"DebugCommand", 5}}), 0, "Disabled Periodic 5Ghz Scan"},
        {"5 GHz scan on", prim::dict({{"DebugModule", 3}, {"DebugCommand", 4}}), 0, "Enabled Periodic 5Ghz Scan"},
        {"ignore geotags", prim::dict({{"DebugModule", 3}, {"DebugCommand", 7}}), 0,
         "Not considering geotags for 5Ghz Scan"},
        {"command 2", prim::dict({{"DebugModule", 3}, {"DebugCommand", 2}}), -3900, "Unknown debug command 2"},
        {"command 3", prim::dict({{"DebugModule", 3}, {"DebugCommand", 3}}), -3900, "Unknown debug command 3"},
        {"command 8", prim::dict({{"DebugModule", 3}, {"DebugCommand", 8}}), -3900, "Unknown debug command 8"},
        {"negative command", prim::dict({{"DebugModule", 3}, {"DebugCommand", -1}}), -3900, "Unknown debug command -1"},
        {"no command", prim::dict({{"DebugModule", 3}}), -3900, nullptr},
        {"a command that is no number", prim::dict({{"DebugModule", 3}, {"DebugCommand", "0"}}), -3900, nullptr},
        {"the device's module 2", prim::dict({{"DebugModule", 2}}), 0, nullptr},
        {"the device's module 1", prim::dict({{"DebugModule", 1}, {"DebugCommand", 0}}), -3900,
         "Unknown debug module 1"},
        {"the device's module 0", prim::dict({{"DebugModule", 0}, {"DebugCommand", 9}}), -3900,
         "Unknown debug command 9"},
        {"no module", prim::dict({{"DebugCommand", 0}}), -3900, nullptr},
    };
    dm_->metrics.lastScanError = 7;
    dm_->metrics.transitionTriggers = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        prim::Value* result = nullptr;
        EXPECT_EQ(WiFiDeviceManagerDebugCommand(dm_.get(), en0_.get(), c.request.get(), &result), c.result);
        EXPECT_FALSE(result);
        if (c.log) EXPECT_TRUE(logHas(c.log));
    }
    EXPECT_EQ(dm_->metrics.lastScanError, 0);
    EXPECT_EQ(dm_->metrics.transitionTriggers, 0u);
    EXPECT_EQ(dm_->periodic5GhzScanDisabled, 0);
    EXPECT_EQ(dm_->ignoreGeotagsFor5GhzScan, 1);
    ASSERT_EQ(WiFiDeviceManagerDebugCommand(dm_.get(), en0_.get(),
                                            prim::dict({{"DebugModule", 3}, {"DebugCommand", 6}}).get(), nullptr),
              0);
    EXPECT_EQ(dm_->ignoreGeotagsFor5GhzScan, 0);

    // The dump answers the auto-join counters.
    dm_->aj.metrics.kindCount32[3] = 16;
    dm_->transitionScanCount = 12;
    prim::Value* raw = nullptr;
    EXPECT_EQ(WiFiDeviceManagerDebugCommand(dm_.get(), en0_.get(),
                                            prim::dict({{"DebugModule", 3}, {"DebugCommand", 0}}).get(), &raw),
              0);
    auto stats = Ref<Dictionary>::adopt(dynamic_cast<Dictionary*>(raw));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->getInt("Broadcast24GScan"), 16);
    EXPECT_EQ(stats->getInt("NetworkTransitionScan"), 12);
    EXPECT_TRUE(logHas("Dumping Auto-Join Stats"));

    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerDebugCommand(nullptr, en0_.get(),
                                            prim::dict({{"DebugModule", 3}, {"DebugCommand", 0}}).get(), nullptr),
              -3900);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerDebugAutoJoin manager is NULL"));
    EXPECT_EQ(__WiFiDeviceManagerDebugAutoJoin(dm_.get(), nullptr, nullptr), -3900);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerDebugAutoJoin request is NULL"));
}

TEST_F(DebugCommands, TestRequestsGoToTheirInterfaceAndTheirOwner) {
    auto request = [](Ref<Dictionary> extra) {
        auto r = prim::dict({{"WiFiTestCommandInterfaceName", "en0"}});
        for (const auto& [k, v] : *extra) r->set(k, v);
        return r;
    };
    // Another interface's request: unchanged, nothing done.
    auto other = prim::dict({{"WiFiTestCommandInterfaceName", "en1"}, {"WiFiTestCommandType", 101}, {"enabled", true}});
    WiFiDeviceManagerSetTestParams(dm_.get(), other.get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetTestParams: ignore this device en0, test interface en1"));
    EXPECT_TRUE(other->get("WiFiTestCommandType"));
    EXPECT_EQ(dm_->roamTestEnabled, 0);

    // Types the manager does not know lose their type and do nothing else.
    auto unknownType = request(prim::dict({{"WiFiTestCommandType", 150}, {"enabled", true}}));
    WiFiDeviceManagerSetTestParams(dm_.get(), unknownType.get());
    EXPECT_FALSE(unknownType->get("WiFiTestCommandType"));
    EXPECT_TRUE(unknownType->get("enabled"));
    EXPECT_EQ(dm_->roamTestEnabled, 0);

    // 201 and up, and negative types, are the device's.
    auto simulate = request(prim::dict({{"WiFiTestCommandType", 201}, {"enable", 1}}));
    WiFiDeviceManagerSetTestParams(dm_.get(), simulate.get());
    EXPECT_EQ(device_->settings.simulateLink, 1);
    EXPECT_FALSE(simulate->get("WiFiTestCommandType"));
    WiFiLoggingResetBuffer();
    auto negative = request(prim::dict({{"WiFiTestCommandType", -5}, {"enabled", true}}));
    WiFiDeviceManagerSetTestParams(dm_.get(), negative.get());
    EXPECT_FALSE(negative->get("WiFiTestCommandType")) << "the device takes the type out";
    EXPECT_EQ(dm_->roamTestEnabled, 0);

    struct Missing {
        Ref<Dictionary> request;
        const char* log;
    };
    const Missing missing[] = {
        {prim::dict({{"WiFiTestCommandType", 101}}), "WiFiDeviceManagerSetTestParams:test Interface is Null!"},
        {prim::dict({{"WiFiTestCommandInterfaceName", "en0"}}), "WiFiDeviceManagerSetTestParams: null cmdNum"},
    };
    for (const auto& m : missing) {
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerSetTestParams(dm_.get(), m.request.get());
        EXPECT_TRUE(logHas(m.log));
    }
    WiFiDeviceManagerSetTestParams(dm_.get(), nullptr);
    EXPECT_TRUE(logHas("null mutableTestParams"));
    WiFiDeviceManagerSetTestParams(nullptr, unknownType.get());
    EXPECT_TRUE(logHas("null deviceManager"));
}

TEST_F(DebugCommands, TheRoamTestSetsItsPeriodsAndReappliesTheRoamParameters) {
    openAndSchedule();
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known("CoffeeShop")}).get());
    ASSERT_TRUE(joined("CoffeeShop"));
    auto roamProfile = [] {
        auto params = prim::cast<Dictionary>(deviceports::matchingService(deviceports::Matching::byBSDName("en0"))
                                                 .property("IO80211InterfaceRoamParams"));
        return params ? params->getInt("IO80211InterfaceRoamProfile").value_or(-1) : -1;
    };
    auto roamTest = [&](Ref<Dictionary> keys) {
        auto r = prim::dict({{"WiFiTestCommandInterfaceName", "en0"}, {"WiFiTestCommandType", 101}});
        for (const auto& [k, v] : *keys) r->set(k, v);
        WiFiDeviceManagerSetTestParams(dm_.get(), r.get());
    };
    // Never switched on: a request without "enabled" does nothing.
    roamTest(prim::dict({{"envType", 4}}));
    EXPECT_EQ(dm_->roamTestEnvType, 0);

    roamTest(prim::dict({{"enabled", true}, {"learningPeriod", 60}, {"envType", 4}}));
    EXPECT_EQ(dm_->roamTestEnabled, 1);
    EXPECT_EQ(dm_->roamTestLearningPeriod, 60);
    EXPECT_EQ(dm_->roamTestExpiryPeriod, 2592000);
    EXPECT_EQ(dm_->roamTestEnvType, 4);
    EXPECT_TRUE(logHas("Roam Test Parameters: enabled 1 learningPeriod 60 expiryPeriod 2592000 envType 4"));
    EXPECT_EQ(roamProfile(), 3);

    // Still on: a request without "enabled" changes what it names.
    roamTest(prim::dict({{"expiryPeriod", 120}, {"envType", 3}}));
    EXPECT_EQ(dm_->roamTestExpiryPeriod, 120);
    EXPECT_EQ(roamProfile(), 2);

    roamTest(prim::dict({{"enabled", false}, {"learningPeriod", 5}}));
    EXPECT_EQ(dm_->roamTestEnabled, 0);
    EXPECT_EQ(dm_->roamTestLearningPeriod, 259200);
    EXPECT_EQ(dm_->roamTestExpiryPeriod, 2592000);
    EXPECT_EQ(dm_->roamTestEnvType, 0);
    EXPECT_EQ(roamProfile(), 0);
}

TEST_F(DebugCommands, AnInjectedDisconnectReasonChangesTheFirstKnownNetworkOfThatSSID) {
    openAndSchedule();
    auto inject = [&](Ref<Dictionary> keys) {
        auto r = prim::dict({{"WiFiTestCommandInterfaceName", "en0"}, {"WiFiTestCommandType", 102}});
        for (const auto& [k, v] : *keys) r->set(k, v);
        WiFiDeviceManagerSetTestParams(dm_.get(), r.get());
    };
    dm_->broadcastNetworks = nullptr;
    inject(prim::dict({{"SSID_STR", "Office"}, {"BSSID", "00:1a:2b:00:00:01"}, {"disconnectReason", 3}}));
    EXPECT_TRUE(logHas("Known broadcast list is NULL!"));

    int updates = 0;
    WiFiDeviceManagerRegisterCallback<K::NetworkChanged>(
        dm_.get(), [](WiFiDeviceManager*, WiFiNetwork*, void* ctx) { ++*static_cast<int*>(ctx); }, &updates);
    auto listed = [] { return prim::array({prim::dict({{"BSSID", "00:1a:2b:00:00:01"}})}); };
    auto first = known("Office", prim::dict({{"networkKnownBSSListKey", listed()}})),
         second = known("Office", prim::dict({{"AP_MODE", 1}, {"networkKnownBSSListKey", listed()}}));
    dm_->broadcastNetworks = prim::array({known("Home"), first, second});
    struct Missing {
        Ref<Dictionary> keys;
        const char* log;
    };
    const Missing missing[] = {
        {prim::dict({{"BSSID", "00:1a:2b:00:00:01"}, {"disconnectReason", 3}}), "ssid not specified!"},
        {prim::dict({{"SSID_STR", "Office"}, {"disconnectReason", 3}}), "bssid not specified!"},
        {prim::dict({{"SSID_STR", "Office"}, {"BSSID", "00:1a:2b:00:00:01"}}), "disconnectReason not specified!"},
        {prim::dict({{"SSID_STR", "Office"}, {"BSSID", "00:1a:2b:00:00:01"}, {"disconnectReason", "3"}}),
         "disconnectReason not specified!"},
    };
    for (const auto& m : missing) {
        WiFiLoggingResetBuffer();
        inject(m.keys);
        EXPECT_TRUE(logHas(m.log));
    }
    inject(prim::dict({{"SSID_STR", "Office"}, {"BSSID", "00:1a:2b:00:00:01"}, {"disconnectReason", 3}}));
    EXPECT_EQ(updates, 0) << "queued, not called inline";
    EXPECT_TRUE(loop().runUntil([&] { return updates == 1; }, 5s));
    auto* list = WiFiNetworkGetKnownBssList(first.get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<Dictionary>(0)->getInt("trigDisconnectCount"), 1);
    EXPECT_FALSE(WiFiNetworkGetKnownBssList(second.get())->get<Dictionary>(0)->get("trigDisconnectCount"))
        << "only the first match";
    // An SSID no known network has changes nothing.
    inject(prim::dict({{"SSID_STR", "Nowhere"}, {"BSSID", "00:1a:2b:00:00:01"}, {"disconnectReason", 3}}));
    settle();
    EXPECT_EQ(updates, 1);
}

// Counts are two bytes, this period's and the one before; 15 days start a
// new period, 30 forget every count of the list.
TEST(KnownBssDisconnectReasons, CountsPerReasonPeriodAndClear) {
    const char* kAP = "00:1a:2b:00:00:01";
    auto network = known(
        "Office", prim::dict({{"networkKnownBSSListKey",
                               prim::array({prim::dict({{"BSSID", kAP}}), prim::dict({{"BSSID", "00:1a:2b:00:00:02"}})})}}));
    auto bssid = prim::str(kAP);
    auto entry = [&](size_t i) { return WiFiNetworkGetKnownBssList(network.get())->get<Dictionary>(i); };
    auto ago = [](double days) { return prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - days * 86400); };
    struct Step {
        int32_t reason;
        int64_t triggered, beaconLoss;
    };
    // The first count starts a period (no date yet: the shift mode).
    const Step steps[] = {{3, 1, 0}, {3, 2, 0}, {4, 2, 1}, {7, 2, 1}, {1, 2, 1}, {5, 0, 0}, {4, 0, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.reason);
        WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), s.reason);
        EXPECT_EQ(entry(0)->getInt("trigDisconnectCount").value_or(0), s.triggered);
        EXPECT_EQ(entry(0)->getInt("beaconLossCount").value_or(0), s.beaconLoss);
    }
    EXPECT_EQ(WiFiNetworkGetKnownBssList(network.get())->size(), 2u) << "no entry is made for a BSSID";
    WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), 3);
    WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), 3);
    EXPECT_FALSE(WiFiNetworkIsEdgeBss(network.get(), bssid.get()));
    WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), 3);
    EXPECT_TRUE(WiFiNetworkIsEdgeBss(network.get(), bssid.get())) << "three triggered disconnects";
    // 20 days on: a new period, the old low byte moves up.
    network->properties->set("knownBSSUpdatedDate", ago(20));
    WiFiNetworkSetBssDisconnectReason(network.get(), prim::str("00:1a:2b:00:00:02").get(), 3);
    EXPECT_EQ(entry(0)->getInt("trigDisconnectCount"), 3 << 8);
    EXPECT_EQ(entry(1)->getInt("trigDisconnectCount"), 1);
    EXPECT_TRUE(WiFiNetworkIsEdgeBss(network.get(), bssid.get())) << "the totals span both periods";
    // 31 days on: only the new count remains.
    network->properties->set("knownBSSUpdatedDate", ago(31));
    WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), 4);
    EXPECT_EQ(entry(0)->getInt("trigDisconnectCount"), 0);
    EXPECT_EQ(entry(0)->getInt("beaconLossCount"), 1);
    EXPECT_EQ(entry(1)->getInt("trigDisconnectCount"), 0);
    // A low byte of 255 wraps in the same period, the high byte kept.
    entry(0)->set("beaconLossCount", 0x02FF);
    WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), 4);
    EXPECT_EQ(entry(0)->getInt("beaconLossCount"), 0x0200);
}

// The earlier layout's plain triggered count is read once and rewritten packed.
TEST(KnownBssDisconnectReasons, EarlierCountsAreCarriedOver) {
    auto network = known("Office", prim::dict({{"networkKnownBSSListKey",
                                                prim::array({prim::dict({{"BSSID", "00:1a:2b:00:00:01"},
                                                                         {"triggeredDisconnectCount", 2}})})},
                                               {"knownBSSUpdatedDate", prim::Date::now()}}));
    auto bssid = prim::str("00:1a:2b:00:00:01");
    EXPECT_FALSE(WiFiNetworkIsEdgeBss(network.get(), bssid.get()));
    WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), 3);
    auto entry = WiFiNetworkGetKnownBssList(network.get())->get<Dictionary>(0);
    EXPECT_EQ(entry->getInt("trigDisconnectCount"), 3);
    EXPECT_FALSE(entry->get("triggeredDisconnectCount"));
    EXPECT_TRUE(WiFiNetworkIsEdgeBss(network.get(), bssid.get()));
}

TEST_F(DebugCommands, BackgroundScanCacheSettingsReprogramOnlyWithSupportedChannels) {
    openAndSchedule();
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known("CoffeeShop")}).get());
    auto requests = [] {
        std::smatch m;
        const std::string status = driverStatus();
        static const std::regex count("bgscan ([0-9]+) .* cache ([0-9]+)");
        return std::regex_search(status, m, count) ? std::make_pair(std::stoi(m[1]), std::stoi(m[2]))
                                                   : std::make_pair(0, -1);
    };
    auto channel = [](int c) { return prim::dict({{"CHANNEL", c}}); };
    const auto before = requests();

    // An unsupported channel: kept, but nothing is programmed.
    auto bad = prim::array({channel(6), channel(14)});
    WiFiDeviceManagerSetBGScanCacheState(
        dm_.get(), prim::dict({{"BGSCAN_CACHE", 1}, {"BGSCAN_CACHE_WSB_ROLLOVER", 1}, {"SCAN_CHANNELS", bad}}).get());
    EXPECT_TRUE(logHas("Client sent Invalid channel WiFiDeviceManagerSetBGScanCacheState"));
    EXPECT_EQ(dm_->bgScanCacheChannels.get(), bad.get());
    EXPECT_EQ(dm_->bgScanCacheWsbRollover, 1);
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(WiFiDeviceManagerGetBGScanCacheState(dm_.get()), 0);

    // Supported channels: the cache state is programmed.
    WiFiDeviceManagerSetBGScanCacheState(dm_.get(), prim::dict({{"BGSCAN_CACHE", 1},
                                                                {"BGSCAN_CACHE_WSB_ROLLOVER", 0},
                                                                {"SCAN_CHANNELS", prim::array({channel(36)})}})
                                                        .get());
    EXPECT_EQ(requests(), std::make_pair(before.first + 1, 1));
    EXPECT_EQ(WiFiDeviceManagerGetBGScanCacheState(dm_.get()), 1);

    // Without channels the list is dropped and nothing else happens.
    WiFiDeviceManagerSetBGScanCacheState(dm_.get(),
                                         prim::dict({{"BGSCAN_CACHE", 0}, {"BGSCAN_CACHE_WSB_ROLLOVER", 0}}).get());
    EXPECT_FALSE(dm_->bgScanCacheChannels);
    EXPECT_EQ(requests(), std::make_pair(before.first + 1, 1));
    // The cache switched off with channels: not checked, programmed.
    WiFiDeviceManagerSetBGScanCacheState(dm_.get(), prim::dict({{"BGSCAN_CACHE", 0},
                                                                {"BGSCAN_CACHE_WSB_ROLLOVER", 0},
                                                                {"SCAN_CHANNELS", prim::array({channel(14)})}})
                                                        .get());
    EXPECT_EQ(requests(), std::make_pair(before.first + 2, 0));
    // Without the rollover key only the cache switch is kept.
    WiFiDeviceManagerSetBGScanCacheState(dm_.get(), prim::dict({{"BGSCAN_CACHE", 1}}).get());
    EXPECT_TRUE(dm_->bgScanCacheEnabled);
    EXPECT_TRUE(dm_->bgScanCacheChannels);
    EXPECT_EQ(requests().first, before.first + 2);

    EXPECT_EQ(WiFiDeviceManagerSetScanBackoffReport(nullptr, 1), 0);
}

} // namespace
} // namespace dmtest
