// skeind on the simulated driver's "fade" and "roam" radio environments (the
// auto-join fixtures): a joined network that fades out of range takes the
// link down, and the attempt that follows joins the other known network; a
// roam between two access points of one network keeps the association,
// starts no attempt and sets the roam profile from both access points.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

// skeind's log from offset `from` on (a test's own part of it).
std::string logFrom(size_t from) {
    const std::string log = skeindLog();
    return log.size() > from ? log.substr(from) : std::string();
}
bool loggedAfter(size_t from, const std::string& text) { return logFrom(from).find(text) != std::string::npos; }

constexpr const char* kPost = "__WiFiDeviceManagerPostAutoJoinNotification: ";

class AutoJoinFadeSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override { startOn("fade.plist"); }
};

// HallWPA2 is strong until the driver's clock reaches 10 s and then out of
// range; AtticOpen is too weak to join at first and strong from 8 s on. The
// driver's clock cannot be moved from outside, so the test waits for it.
TEST_F(AutoJoinFadeSystemTest, TheFadedNetworksLinkDownJoinsTheNetworkThatRose) {
    const size_t start = skeindLog().size();
    ASSERT_EQ(client_->addNetwork(*personal("HallWPA2", "hall-net-pass", true)), 0);
    ASSERT_EQ(client_->addNetwork(*prim::dict({{"SSID_STR", "AtticOpen"}, {"AP_MODE", 2}})), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(waitFor([] { return associatedTo("00:1b:2c:00:02:01"); }, 60s)) << driverStatus() << "\n"
                                                                                 << skeindLog();
    ASSERT_TRUE(waitFor([] { return associatedTo("00:1b:2c:00:02:02"); }, 90s)) << driverStatus() << "\n"
                                                                                 << skeindLog();
    const std::vector<std::string> steps = {
        "Attempting auto-join for networks in following order: HallWPA2(W, 6)",
        "Auto join association completed (0) with current state: Associating, network: HallWPA2",
        std::string(kPost) + "autoJoinSuccess, network HallWPA2, state Associating",
        // The driver's link-quality tick finds it out of range.
        "__WiFiDeviceProcessLinkEvent: isLinkDown 1",
        "WiFiDeviceManagerTriggerAutoJoin: trigger 4, reset 2, state Idle",
        std::string(kPost) + "kWiFiAutoJoinStatusBegan, network (null), state Idle",
        "__WiFiDeviceManagerStateMachineRun: current state: Idle",
        "AJScan: Starting Broadcast scan with ALL channels",
        "FullReset Link}",
        "Link went down: isInVoluntary 1, reason Unknown(4)",
        "__WiFiDeviceManagerStateMachineRun: current state: Scanning For Broadcast",
        "Scanning For Broadcast found: AtticOpen\n",
        "Attempting auto-join for networks in following order: AtticOpen(11)\n",
        "Attempting auto join association of AtticOpen",
        std::string(kPost) + "autoJoinAssociating, network AtticOpen, state Scanning For Broadcast",
        "Auto join association completed (0) with current state: Associating, network: AtticOpen",
        std::string(kPost) + "autoJoinSuccess, network AtticOpen, state Associating",
        "__WiFiManagerDidAssociateCallback: network AtticOpen",
        "WiFiDeviceManagerTriggerAutoJoin: trigger 14, reset 0, state Idle",
        std::string(kPost) + "autoJoinAlreadyAssoicated, network AtticOpen, state Idle",
    };
    // The machine's last lines follow the join: wait until all of them are
    // written (the owner hands the networks back after the join, in Idle).
    waitFor([&] { return bool(inOrder(logFrom(start), steps)); }, 20s);
    const std::string log = logFrom(start);
    EXPECT_TRUE(inOrder(log, steps)) << log;
    // One link-down, and no attempt after it tried the faded network.
    EXPECT_EQ(countInLog("isLinkDown 1", start), 1u) << log;
    EXPECT_EQ(countInLog("Attempting auto join association of HallWPA2", start), 1u) << log;
}

class AutoJoinRoamSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override { startOn("roam.plist"); }
};

// TowerWPA2 on two 2.4 GHz access points: joined on the stronger one, then
// moved by the driver to the other.
TEST_F(AutoJoinRoamSystemTest, ARoamKeepsTheAssociationAndSetsTheRoamProfileAgain) {
    const size_t start = skeindLog().size();
    ASSERT_EQ(client_->addNetwork(*personal("TowerWPA2", "tower-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(waitFor([] { return associatedTo("00:1b:2c:00:03:01"); }, 60s)) << driverStatus() << "\n"
                                                                                 << skeindLog();
    // The link-up sets the profile from the one access point known so far.
    ASSERT_TRUE(waitFor([&] { return loggedAfter(start, "WiFiDeviceSetRoamParams: setting roam profile to type 0"); },
                        20s))
        << logFrom(start);
    EXPECT_TRUE(loggedAfter(start, "network usage requirement has not been met")) << logFrom(start);
    const size_t before = skeindLog().size();
    std::string reply;
    ASSERT_EQ(tessel::wifidriver::control("roam en0 00:1b:2c:00:03:02", &reply), 0);
    ASSERT_EQ(reply, "ok");
    EXPECT_TRUE(waitFor([] { return associatedTo("00:1b:2c:00:03:02"); }, 20s)) << driverStatus();
    // Both access points known now: more than one on 2.4 GHz is the
    // multi-AP environment, roam profile 3. The owner hears of the new
    // access point and hands the networks back; the attempt that starts
    // sees the association and ends there.
    const std::vector<std::string> roamed = {
        "__WiFiDeviceProcessRoamStatusEvent: received roam status event for network TowerWPA2",
        "__WiFiDeviceManagerEvaluateAPEnvironment: Getting AP environment for TowerWPA2",
        "AP environment is 4 for TowerWPA2(0:1b:2c:0:3:2)",
        "WiFiDeviceSetRoamParams: setting roam profile to type 3",
        "WiFiMetricsManagerRecordNetworkTransitionTrigger: en0 trigger 4",
        "WiFiManagerUpdateNetwork: <thread",
        "__WiFiDeviceManagerAutoAssociate: Already connected to TowerWPA2.",
    };
    EXPECT_TRUE(waitFor([&] { return bool(inOrder(logFrom(before), roamed)); }, 20s));
    const std::string after = logFrom(before);
    EXPECT_TRUE(inOrder(after, roamed)) << after;
    EXPECT_EQ(after.find("isLinkDown"), std::string::npos) << after;
    EXPECT_EQ(after.find("__WiFiDeviceManagerStateMachineRun: current state"), std::string::npos) << after;
    EXPECT_EQ(after.find("AJScan: Starting"), std::string::npos) << after;
    EXPECT_TRUE(associatedTo("00:1b:2c:00:03:02")) << driverStatus();
    // The stored network keeps both access points.
    auto networks = client_->copyNetworks(false);
    ASSERT_TRUE(networks);
    prim::Ref<prim::Dictionary> stored;
    for (const auto& item : *networks)
        if (auto d = prim::cast<prim::Dictionary>(item); d && d->getString("SSID_STR") == "TowerWPA2") stored = d;
    ASSERT_TRUE(stored);
    auto bss = stored->getArray("networkKnownBSSListKey");
    ASSERT_TRUE(bss) << stored->description();
    std::string bssids;
    for (const auto& item : *bss)
        if (auto entry = prim::cast<prim::Dictionary>(item))
            bssids += entry->getString("BSSID").value_or("?") + " ";
    EXPECT_EQ(bssids, "0:1b:2c:0:3:1 0:1b:2c:0:3:2 ");
}

} // namespace
