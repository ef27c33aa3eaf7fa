// Known networks into the device manager's lists, the end of a link whose
// network left the list, and the background scan as the simulated driver
// received it.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;


// Null gives an empty vector and entries that are not networks are skipped, so either shows up as
// a shorter result. List order is kept, which makes the comparisons below check order as well as
// membership. Each network must have an SSID, as it is dereferenced unchecked.
std::vector<std::string> ssids(const Array* list) {
    std::vector<std::string> out;
    if (list)
        for (const auto& item : *list)
            if (auto* n = dynamic_cast<WiFiNetwork*>(item.get())) out.push_back(WiFiNetworkGetSSID(n)->value());
    return out;
}

class DeviceManagerNetworksTest : public DeviceManagerTest {};

TEST_F(DeviceManagerNetworksTest, KnownNetworksBecomeTheListsAndTheHotspotQueries) {
    openAndSchedule();
    WiFiDeviceManagerSetNetworks(
        dm_.get(),
        prim::array({known("Visible"), known("Hidden", prim::dict({{"HIDDEN_NETWORK", true}})),
                     known("Off", prim::dict({{"enabled", false}})),
                     known("NotYet", prim::dict({{"DisableWiFiAutoJoinUntilFirstUserJoin", true}})),
                     known("Operator", prim::dict({{"DomainName", "example.org"}})),
                     known("OperatorOff", prim::dict({{"DomainName", "example.net"}, {"enabled", false}}))})
            .get());
    // "Hidden" is expected in both the broadcast and the directed list: being hidden adds a
    // directed entry without taking the network out of the broadcast ones. "NotYet" is in none of
    // the five lists, and the log line is its only sign.
    EXPECT_EQ(ssids(dm_->broadcastNetworks.get()), (std::vector<std::string>{"Visible", "Hidden"}));
    EXPECT_EQ(ssids(dm_->directedNetworks.get()), (std::vector<std::string>{"Hidden"}));
    EXPECT_EQ(ssids(dm_->disabledNetworks.get()), (std::vector<std::string>{"Off"}));
    EXPECT_EQ(ssids(dm_->hs20EnabledAccounts.get()), (std::vector<std::string>{"Operator"}));
    EXPECT_EQ(ssids(dm_->hs20DisabledAccounts.get()), (std::vector<std::string>{"OperatorOff"}));
    EXPECT_EQ(dm_->hs20QueryIds->description(), prim::array({268, 3})->description());
    EXPECT_TRUE(logHas("NotYet is disabled until first user join"));
    EXPECT_EQ(dm_->autoJoinTrigger, 14u);

    // Every kind of account asks its own element once, 3 closes the list.
    WiFiDeviceManagerSetNetworks(
        dm_.get(),
        prim::array({known("A", prim::dict({{"DomainName", "a"}, {"NaiRealmName", prim::array({"r"})}})),
                     known("B", prim::dict({{"DomainName", "b"},
                                            {"MCCandMNC", prim::array({"310026"})},
                                            {"RoamingConsortiumOIs", prim::array({"001BC504BD"})}}))})
            .get());
    // Both accounts have a domain name, yet 268 appears once. The three identifiers after it come
    // from the realm of A and the two further keys of B, and the closing 3 stays last.
    EXPECT_EQ(dm_->hs20QueryIds->description(), prim::array({268, 263, 264, 261, 3})->description());
    // A null list clears what the earlier call stored. The lists remain valid empty objects, and
    // the query list loses even its closing 3.
    WiFiDeviceManagerSetNetworks(dm_.get(), nullptr);
    EXPECT_TRUE(logHas("null networks"));
    EXPECT_TRUE(dm_->broadcastNetworks->empty());
    EXPECT_TRUE(dm_->hs20QueryIds->empty());
}

TEST_F(DeviceManagerNetworksTest, RemovingTheJoinedNetworkEndsTheLinkUnlessTheCloudRemovedIt) {
    openAndSchedule();
    auto home = scanned("HomeNet");
    auto coffee = scanned("CoffeeShop");
    ASSERT_TRUE(home && coffee);
    ASSERT_TRUE(WiFiNetworkSetPassword(home.get(), prim::str("correct horse battery").get()));
    struct Case {
        const char* name;
        bool cloud;
        bool leaves;
    } cases[] = {{"removed by the cloud", true, false}, {"removed here", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list must hold the home network again before each join, because the previous case
        // ended by removing it.
        WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({home, coffee}).get());
        ASSERT_EQ(join(home).error, 0);
        ASSERT_TRUE(dm_->currentNetwork);
        device_->lastDisassociationReason = 0;
        // The removed name has to be set before the shortened list arrives, since the decision to
        // keep or end the link is taken while that list is processed.
        if (c.cloud) WiFiDeviceManagerSetRemovedCurrentNetwork(dm_.get(), prim::str("HomeNet").get());
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({coffee}).get());
        if (c.cloud) EXPECT_TRUE(logHas("'HomeNet' removed via Nimbra, shouldDisassociate = FALSE"));
        EXPECT_TRUE(logHas(std::string("currentNetwork: HomeNet, shouldDisassociate ") + (c.leaves ? "1" : "0")));
        if (c.leaves) {
            EXPECT_EQ(device_->lastDisassociationReason, 9);
            // The reason is recorded by the time the list call returns, but the driver may reach
            // idle only later, so the loop has to run.
            EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
        } else {
            EXPECT_NE(driverStatus().find("associated"), std::string::npos);
        }
        // Clears the name before the next case; left in place, the local removal of the same
        // network could be taken for one by the cloud.
        WiFiDeviceManagerSetRemovedCurrentNetwork(dm_.get(), nullptr);
    }
}

TEST_F(DeviceManagerNetworksTest, ReorderedListCountsAsChanged) {
    openAndSchedule();
    auto a = known("A"), b = known("B");
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({a, b}).get());
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({a, b}).get());
    // The "currentNetwork:" line is logged when a list is handled as changed, so its absence shows
    // that the repeated list was recognised. The buffer reset above keeps the first call's line
    // from counting.
    EXPECT_FALSE(logHas("currentNetwork:")) << "the same list changes nothing";
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({b, a}).get());
    EXPECT_TRUE(logHas("currentNetwork: None, shouldDisassociate 0"));
}

TEST_F(DeviceManagerNetworksTest, BackgroundScanTakesTheSixteenLatestThenTheExtraNetworks) {
    readyForBackgroundScan();
    auto list = Array::make();
    // Dates run from 1000 for N0 to 1016 for N16. With the undated network that makes 18
    // candidates for 16 places: newest first, N16 to N1 are kept, while N0 and "Never" fall out.
    for (int i = 0; i < 17; ++i)
        list->append(known("N" + std::to_string(i), prim::dict({{"lastJoined", prim::Date::make(1000.0 + i)}})));
    list->append(known("Never")); // no date: last, so cut off
    WiFiDeviceManagerSetNetworks(dm_.get(), list.get());
    std::string want = " bgscan 1 [";
    for (int i = 16; i >= 1; --i) want += "N" + std::to_string(i) + (i > 1 ? "," : "");
    want += "]";
    EXPECT_NE(driverStatus().find(want), std::string::npos) << driverStatus();

    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerSetBackgroundScan(dm_.get());
    EXPECT_TRUE(logHas("No Change in Background Scan Networks, Skip Re-Programming Background Scan"));
    // The number after "bgscan" goes up with each programming, so a 1 that stays 1 proves the
    // driver was not called again.
    EXPECT_NE(driverStatus().find(" bgscan 1 ["), std::string::npos) << "not programmed again";

    auto extras = Array::make();
    // All 200 entries carry the same BSSID. The driver still reports 180, so the extras are cut at
    // a limit and duplicates are not merged.
    for (int i = 0; i < 200; ++i) extras->append(prim::dict({{"BSSID", "00:1a:2b:00:10:01"}}));
    WiFiDeviceManagerSetBGScanNetworks(dm_.get(), extras.get());
    EXPECT_NE(driverStatus().find(" bgscan 2 [N16"), std::string::npos);
    EXPECT_NE(driverStatus().find("bssids 180"), std::string::npos) << driverStatus();
    EXPECT_EQ(dm_->backgroundScanNetworks->size(), 16u + 180u);
}

TEST_F(DeviceManagerNetworksTest, BackgroundScanLeavesOutKnownNetworksUntilUsedAndPowered) {
    openAndSchedule();
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known("A")}).get());
    EXPECT_TRUE(logHas("Device is inactive since boot. Skip programming SSID into background scan"));
    // Nothing to look for and nothing programmed before: the chip is left alone.
    EXPECT_EQ(driverStatus().find(" bgscan"), std::string::npos) << driverStatus();
    // The first user interaction programs the scan by itself; no separate call to set the
    // background scan is needed.
    WiFiDeviceManagerSetUserInteractionMode(dm_.get(), 1);
    EXPECT_NE(driverStatus().find(" bgscan 1 [A]"), std::string::npos) << driverStatus();

    // Blacklisted for the background scan: out again.
    __WiFiDeviceManagerSetAddNetwork(dm_->bgScanBlacklist.get(), known("A").get());
    __WiFiDeviceManagerSetBackgroundScan(dm_.get());
    // Unlike the untouched chip above, a list was programmed before, so an empty one must be sent
    // to replace it.
    EXPECT_NE(driverStatus().find(" bgscan 2 []"), std::string::npos) << driverStatus();

    ASSERT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 0), 0);
    // Cleared after the power change, so that the line checked below can only come from the
    // explicit call.
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerSetBackgroundScan(dm_.get());
    EXPECT_TRUE(logHas("Device NOT POWERED. Skip programming Background Scan"));
}

} // namespace
