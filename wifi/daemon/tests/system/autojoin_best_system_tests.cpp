// skeind on the simulated driver's "best" radio environment (the auto-join
// fixture): with known networks of several securities in range, the daemon
// joins the one auto-join ranks first, and its log shows the attempt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

class AutoJoinBestSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override { startOn("best.plist"); }
};

TEST_F(AutoJoinBestSystemTest, JoinsTheTopRankedKnownNetwork) {
    ASSERT_EQ(client_->addNetwork(*prim::dict({{"SSID_STR", "CafeOpen"}, {"AP_MODE", 2}})), 0);
    ASSERT_EQ(client_->addNetwork(*personal("OfficeWPA", "office-pass-1", false)), 0);
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return associatedTo("00:1b:2c:00:00:03"); }, 60s))
        << driverStatus() << "\n" << skeindLog();
    // The driver links up before the daemon hears of it.
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return skeindLog().find("Auto join association completed (0)") != std::string::npos; }, 20s));
    EXPECT_TRUE(inOrder(skeindLog(), {
                                         "Enabling automatic association",
                                         "AJScan: Starting Broadcast scan with ALL channels",
                                         "Scanning For Broadcast found: ",
                                         "Attempting auto-join for networks in following order: HomeNet(W, 36), "
                                         "OfficeWPA(W, 11), CafeOpen(1)",
                                         "Attempting auto join association of HomeNet",
                                         "Auto join association completed (0) with current state: Associating",
                                     }))
        << skeindLog();
}

// A client reads the auto-join counters through the debug command: after
// the join, the attempt's first scan is counted once under its scan kind,
// its trigger and its reset type.
TEST_F(AutoJoinBestSystemTest, TheCountersReportShowsTheJoiningAttempt) {
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    ASSERT_TRUE(tessel::testing::waitFor(
        [] { return skeindLog().find("Auto join association completed (0)") != std::string::npos; }, 60s))
        << driverStatus() << "\n" << skeindLog();
    auto dump = client_->deviceDebugCommand("en0", *prim::dict({{"DebugModule", 3}, {"DebugCommand", 0}}));
    ASSERT_EQ(dump.result(), 0);
    auto report = dump.as<prim::Dictionary>();
    ASSERT_TRUE(report) << skeindLog().substr(0, 4000);
    EXPECT_EQ(report->size(), 40u);
    auto sum = [&](std::initializer_list<const char*> keys) {
        int64_t total = 0;
        for (const char* key : keys) {
            auto value = report->getInt(key);
            EXPECT_TRUE(value) << key;
            total += value.value_or(0);
        }
        return total;
    };
    EXPECT_GE(sum({"PrevChannelScan", "MRUChannelScan", "RemChannelScan", "Broadcast24GScan", "Broadcast5GScan",
                   "BroadcastGeoBasedAllBandScan", "BroadcastPeriodicAllBandScan", "BroadcastLegacyAllBandScan",
                   "BroadcastLocnInvalidAllBandScan", "BroadcastFake5GScan", "HiddenNetworkScan",
                   "LocnPrevChannelScan", "LocnMRUChannelScan"}),
              1);
    EXPECT_GE(sum({"DeviceEnable", "ATJOneShot", "BTStateChange", "PowerStateChange", "LinkStateChange",
                   "DiscoveredKnownNetwork", "WiFiDirectDisabled", "ClientAssociateCallback", "AdhocNetworkStopped",
                   "VoltraResource", "PairlaneBringup", "PairlaneBringdown", "AJDeferralTimer", "THQEvent",
                   "SetNetworkCall"}),
              1);
    EXPECT_GE(sum({"ResetTypeNone", "ResetTypeModerate", "ResetTypeFull"}), 1);
    EXPECT_EQ(report->getInt("NetworkTransitionScan"), 0);
}

// Most access points that advertise BSS transition management (the
// extended capabilities element) send no BSS load element. Such a known
// network is judged for the join like any other: the open one of the
// fixture, advertising only the transition capability, is joined.
class AutoJoinTransitionSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override {
        auto fixture = prim::readPlistFile(std::string(SKEIN_AUTOJOIN_FIXTURES) + "/best.plist");
        ASSERT_TRUE(fixture.ok());
        auto root = prim::cast<prim::Dictionary>(*fixture);
        auto cafe = root->getArray("AccessPoints")->get<prim::Dictionary>(0);
        ASSERT_EQ(cafe->getString("SSID"), "CafeOpen");
        // Extended capabilities (127) of three octets, bit 19 set.
        const uint8_t elements[] = {127, 3, 0x00, 0x00, 0x08};
        cafe->set("InformationElements", prim::Data::make(elements, sizeof elements));
        const auto path = tessel::testing::testRoot() / "best_transition.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *root, prim::PlistFormat::XML).ok());
        startOnFile(path.string());
    }
};

TEST_F(AutoJoinTransitionSystemTest, AKnownNetworkAdvertisingTransitionWithoutALoadElementIsJoined) {
    ASSERT_EQ(client_->addNetwork(*prim::dict({{"SSID_STR", "CafeOpen"}, {"AP_MODE", 2}})), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(tessel::testing::waitFor([] { return associatedTo("00:1b:2c:00:00:01"); }, 60s))
        << driverStatus() << "\n" << skeindOutput() << skeindLog();
    EXPECT_TRUE(waitForJoinedAndIdle(20s)) << skeindLog();
}

} // namespace
