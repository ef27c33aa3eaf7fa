// The background-scan blacklist: first-trigger blacklisting, the
// thresholds of managed enterprise networks, unblacklisting rules, expiry,
// history and the client commands.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

Ref<prim::Value> entry(int reason, double age, const char* bssid = nullptr) {
    auto e = prim::dict({{"problematicStateEntryReason", reason},
                         {"problematicStateEntryReasonData", 0},
                         {"problematicStateEntryTimestamp", now() - age}});
    if (bssid) e->set("problematicStateBssid", bssid);
    return e;
}

class BGScanBlacklistTest : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        WiFiDeviceManagerSetBGScanBlacklistThresholds(dm_.get());
    }
    // A known 802.1X network installed by a profile.
    Ref<WiFiNetwork> managed(const std::string& ssid) {
        auto n = known(ssid, prim::dict({{"EnterpriseProfile", prim::dict({{"EAPClientConfiguration",
                                                                             prim::dict({{"AcceptEAPTypes", prim::array({25})}})}})},
                                         {"PayloadUUID", "P-1"}}));
        WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({n}).get());
        return n;
    }
    bool blacklisted(const WiFiNetwork* n) { return __WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), n); }
    bool potential(const WiFiNetwork* n) {
        return __WiFiDeviceManagerSetContainsNetwork(dm_->potentialBgScanBlacklist.get(), n);
    }
};

TEST_F(BGScanBlacklistTest, OrdinaryNetworksAtTheFirstTriggerAnyReason) {
    for (int reason = 0; reason < 8; ++reason) {
        SCOPED_TRACE(reason);
        dm_->bgScanBlacklist = Array::make();
        auto n = known("Home");
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, reason, 0, nullptr);
        EXPECT_TRUE(blacklisted(n.get()));
        EXPECT_FALSE(WiFiNetworkGetProperty(n.get(), "problematicState")) << "the set holds a copy";
    }
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), known("Home2").get(), true, 8, 0, nullptr);
    EXPECT_TRUE(logHas("Invalid TriggerReason"));
}

TEST_F(BGScanBlacklistTest, ManagedEnterpriseNetworksByThresholdsPerReason) {
    auto n = managed("Corp");
    ASSERT_TRUE(__WiFiDeviceManagerBGScanBlacklistApplyEnterprisePolicy(dm_.get(), n.get()));
    auto bssid = prim::str("0:1a:2b:0:0:7");
    struct Case {
        const char* name;
        Ref<Array> entries;    // already on the record in the potential list
        const char* bssid;     // of the new deauthentication
        bool blacklisted;
    } cases[] = {
        {"first deauthentication", Array::make(), "0:1a:2b:0:0:7", false},
        {"third on the same BSSID", prim::array({entry(4, 20, "0:1a:2b:0:0:7"), entry(4, 10, "0:1A:2B:0:0:7")}),
         "0:1a:2b:0:0:7", true},
        {"third on three BSSIDs", prim::array({entry(4, 20, "0:1a:2b:0:0:1"), entry(4, 10, "0:1a:2b:0:0:2")}),
         "0:1a:2b:0:0:3", false},
        {"after a primary check failure", prim::array({entry(4, 100), entry(1, 50)}), "0:1a:2b:0:0:3", true},
        {"temporary disabling never counts", prim::array({entry(0, 5), entry(0, 4)}), "0:1a:2b:0:0:3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->bgScanBlacklist = Array::make();
        dm_->potentialBgScanBlacklist = Array::make();
        if (!c.entries->empty()) {
            auto held = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, n.get()));
            WiFiNetworkSetProperty(held.get(), "problematicState", c.entries.get());
            dm_->potentialBgScanBlacklist->append(held);
        }
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, 4, 0, prim::str(c.bssid).get());
        EXPECT_EQ(blacklisted(n.get()), c.blacklisted);
        EXPECT_EQ(potential(n.get()), !c.blacklisted);
    }
}

// A trigger that cannot be filed is a failure worth the system log.
TEST_F(BGScanBlacklistTest, AMissingManagerOrListIsReportedInTheSystemLog) {
    auto network = known("Cafe");
    const size_t noManager = systemLogCount("manager object is NULL");
    __WiFiDeviceManagerManageBGScanBlackListNetwork(nullptr, network.get(), true, 4, 0, nullptr);
    EXPECT_EQ(systemLogCount("manager object is NULL"), noManager + 1);

    auto list = dm_->bgScanBlacklist;
    dm_->bgScanBlacklist = nullptr;
    const size_t noList = systemLogCount("bgScanBlackListedNetworks object is NULL");
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), network.get(), true, 4, 0, nullptr);
    EXPECT_EQ(systemLogCount("bgScanBlackListedNetworks object is NULL"), noList + 1);
    dm_->bgScanBlacklist = list;
    EXPECT_TRUE(dm_->bgScanBlacklist->empty()) << "nothing was filed";
}

TEST_F(BGScanBlacklistTest, ExcessPowerOfAManagedNetworkOnChargerAndFullIsIgnored) {
    struct Battery {
        int32_t level;
        uint8_t external;
    } battery{0, 1};
    WiFiDeviceManagerRegisterCallback<WiFiDeviceManagerCallbackKind::BatteryInfo>(
        dm_.get(),
        [](WiFiDeviceManager*, int32_t* level, uint8_t* external, void* ctx) {
            *level = static_cast<Battery*>(ctx)->level;
            *external = static_cast<Battery*>(ctx)->external;
        },
        &battery);
    auto n = managed("Corp");
    // The trigger's own network is the profile-installed one.
    for (int level : {81, 80}) {
        SCOPED_TRACE(level);
        battery.level = level;
        dm_->potentialBgScanBlacklist = Array::make();
        dm_->bgScanBlacklist = Array::make();
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, 2, 0, nullptr);
        EXPECT_EQ(blacklisted(n.get()) || potential(n.get()), level == 80);
    }
}

TEST_F(BGScanBlacklistTest, UnblacklistingOnJoinDependsOnTheLastReasonAndPowerAlerts) {
    struct Case {
        const char* name;
        int32_t blacklistedFor;
        int32_t trigger;
        uint32_t interaction;
        bool released;
    } cases[] = {
        {"auto-join after an association failure", 5, 9, 0, true},
        {"auto-join after a decryption failure", 3, 9, 0, false},
        {"client join after an association failure", 5, 0, 0, false},
        {"power alert in the last six hours", 2, 9, 0, false},
        {"the user at the device", 3, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->bgScanBlacklist = Array::make();
        dm_->userInteractionMode = c.interaction;
        auto n = known("Home");
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, c.blacklistedFor, 0, nullptr);
        ASSERT_TRUE(blacklisted(n.get()));
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), false, c.trigger, 0, nullptr);
        EXPECT_EQ(!blacklisted(n.get()), c.released);
    }
}

TEST_F(BGScanBlacklistTest, ExpiryAndHistoryOfFiveRecords) {
    auto n = known("Home");
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, 4, 0, nullptr);
    auto* held = dynamic_cast<WiFiNetwork*>(dm_->bgScanBlacklist->at(0).get());
    auto age = [&](double seconds) {
        auto* history = dynamic_cast<Array*>(WiFiNetworkGetProperty(held, "bgScanBlackListingHistory"));
        prim::cast<Dictionary>(history->at(history->size() - 1))->set("bgScanBlacklistingTimeStamp", now() - seconds);
    };
    age(599);
    __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(dm_.get());
    EXPECT_TRUE(blacklisted(n.get()));
    age(601);
    __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(dm_.get());
    EXPECT_FALSE(blacklisted(n.get()));

    // A power alert 59 minutes old keeps it.
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, 4, 0, nullptr);
    held = dynamic_cast<WiFiNetwork*>(dm_->bgScanBlacklist->at(0).get());
    age(5000);
    WiFiNetworkSetProperty(held, "problematicState", prim::array({entry(2, 59 * 60)}).get());
    __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(dm_.get());
    EXPECT_TRUE(blacklisted(n.get()));

    for (int i = 0; i < 6; ++i) __WiFiDeviceManagerManageBGScanBlackListNetwork(dm_.get(), n.get(), true, 3, 0, nullptr);
    auto* history = dynamic_cast<Array*>(WiFiNetworkGetProperty(held, "bgScanBlackListingHistory"));
    EXPECT_EQ(history->size(), 5u);
    auto dump = Ref<Array>::adopt(__WiFiDeviceManagerCopyBGScanBlacklistingHistory(dm_.get()));
    ASSERT_EQ(dump->size(), 1u);
    EXPECT_EQ(*prim::cast<Dictionary>(dump->at(0))->getString("SSID_STR"), "Home");
}

TEST_F(BGScanBlacklistTest, ClientCommands) {
    auto home = known("Home");
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({home}).get());
    auto run = [&](Ref<Dictionary> request) {
        return Ref<prim::Value>::adopt(WiFiDeviceManagerProcessBGScanBlacklistCommandsAndCopyResponse(dm_.get(), request.get()));
    };
    EXPECT_FALSE(run(prim::dict({{"AddTrigger", prim::dict({{"SSID_STR", "Home"}})}})));
    EXPECT_TRUE(logHas("triggerReason not present"));
    run(prim::dict({{"AddTrigger", prim::dict({{"triggerReason", 6}, {"SSID_STR", "Home"}})}}));
    EXPECT_TRUE(blacklisted(home.get()));
    auto list = run(prim::dict({{"copyBgScanBlacklistedNetworks", true}}));
    ASSERT_TRUE(list);
    EXPECT_EQ(prim::cast<prim::String>(list)->value(), "Home ");
    auto problems = prim::cast<Array>(run(prim::dict({{"copyBgScanBlacklistedNetworkProblemList",
                                                       prim::dict({{"SSID_STR", "Home"}})}})));
    ASSERT_TRUE(problems);
    EXPECT_EQ(problems->size(), 1u);

    struct Timeout {
        double value;
        double want;
    } timeouts[] = {{3600, 600}, {-5, -5}, {0, -5}, {120, 120}};
    for (const auto& t : timeouts) {
        run(prim::dict({{"configTimeout", prim::dict({{"timeoutValue", t.value}})}}));
        EXPECT_EQ(dm_->bgScanUnblacklistTimeout, t.want) << t.value;
    }
    run(prim::dict({{"ConfigThreshold", prim::dict({{"triggerReason", 4}, {"perBssidThresh", 2}, {"perSsidThresh", 255}})}}));
    EXPECT_EQ(dm_->bgScanPerBssidThresholds[4], 2);
    EXPECT_EQ(dm_->bgScanPerSsidThresholds[4], 5) << "255 is out of range";
    auto thresholds = prim::cast<Array>(run(prim::dict({{"copyBGScanBlacklistThreshold", true}})));
    ASSERT_TRUE(thresholds);
    ASSERT_EQ(thresholds->size(), 3u);
    EXPECT_EQ(prim::cast<Dictionary>(thresholds->at(1))->getInt("PerBSSIDDeauthentication"), 2);
    EXPECT_EQ(prim::cast<Dictionary>(thresholds->at(0))->getInt("PerSSIDUserForcedDisassociation"), 0);
    EXPECT_FALSE(run(Dictionary::make()));
}

} // namespace
