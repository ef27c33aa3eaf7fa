// skeind's link-quality manager on the simulated driver: StairWPA2 on two
// access points of one 2.4 GHz network, the device able to trigger
// disconnects. The tests weaken the joined access point through the
// driver's control socket (signal, noise, lost frames) and follow what
// the manager decides and what the driver does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/malaise/malaise.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

constexpr const char* kNear = "00:1b:2c:00:05:01";
constexpr const char* kFar = "00:1b:2c:00:05:02";
constexpr const char* kPorch = "00:1b:2c:00:05:03";

bool loggedAfter(size_t from, const std::string& text) {
    const std::string log = skeindLog();
    return log.size() > from && log.find(text, from) != std::string::npos;
}

std::string control(const std::string& line) {
    std::string reply;
    tessel::wifidriver::control(line, &reply);
    return reply;
}

class LinkQualitySystemTest : public AutoJoinFixtureSystemTest {
protected:
    // Cellular fallback is overridden, so that a bad Wi-Fi link may be
    // given up at all.
    void SetUp() override {
        tessel::malaise::resetForTesting();
        const auto prefs = tessel::testing::testRoot() / "Library/Preferences/SystemConfiguration";
        std::filesystem::create_directories(prefs);
        ASSERT_TRUE(prim::writePlistFile(prefs / "com.corvex.wifi.plist",
                                         *prim::dict({{"OverrideWiFiFallBackPrefMode", true}}), prim::PlistFormat::XML)
                        .ok());
        startOn("stairwell.plist");
    }
    void TearDown() override {
        AutoJoinFixtureSystemTest::TearDown();
        tessel::malaise::resetForTesting();
    }

    // The network-health service's latest finding: a foreground
    // application suffers on this link (impact flag 0x20), with `code`.
    static void serviceSeesAnImpactedApp(uint64_t code = 1) {
        tessel::malaise::Event e;
        e.className = "wifi";
        e.code = code;
        e.reason = code == 3 ? "dns-failure" : "app-impacted";
        e.time = prim::Date::now()->secondsSinceReferenceDate();
        e.details = prim::dict({{"impact-flags", 0x20}});
        tessel::malaise::injectEvent(std::move(e));
    }

    // Joins PorchWPA2, a network of one access point (no roam can help).
    void joinPorch() {
        ASSERT_EQ(client_->addNetwork(*personal("PorchWPA2", "porch-net-pass", true)), 0);
        ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
        ASSERT_TRUE(waitFor([] { return associatedTo(kPorch); }, 60s)) << driverStatus() << "\n" << skeindLog();
    }

    // Joins StairWPA2, known on both access points (a multi-AP network, so
    // a roam may help), on the nearer one.
    void joinKnownOnBoth() {
        auto network = personal("StairWPA2", "stair-net-pass", true);
        auto seen = prim::Date::now();
        network->set("networkKnownBSSListKey",
                     prim::array({prim::dict({{"BSSID", "0:1b:2c:0:5:1"}, {"CHANNEL", 1}, {"lastRoamed", seen}}),
                                  prim::dict({{"BSSID", "0:1b:2c:0:5:2"}, {"CHANNEL", 6}, {"lastRoamed", seen}})}));
        ASSERT_EQ(client_->addNetwork(*network), 0);
        ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
        ASSERT_TRUE(waitFor([] { return associatedTo(kNear); }, 60s)) << driverStatus() << "\n" << skeindLog();
    }
};

// The near access point fades and loses most frames: the bad link's
// decision asks the driver to roam instead of disconnecting, and the
// driver takes the far access point, which is clearly better now.
TEST_F(LinkQualitySystemTest, AFadingLinkAsksForARoamAndTheDriverTakesIt) {
    joinKnownOnBoth();
    const size_t start = skeindLog().size();
    ASSERT_EQ(control(std::string("rssi ") + kNear + " -82 -88 60"), "ok");
    ASSERT_TRUE(waitFor([&] { return loggedAfter(start, "LQAManager BadLinkRssi -82"); }, 20s)) << skeindLog().substr(start);
    // Past the grace period after link-up the decision runs and asks.
    ASSERT_TRUE(waitFor([&] { return loggedAfter(start, "Overriding TriggerDisconnect decision for Roam"); }, 40s))
        << skeindLog().substr(start);
    EXPECT_TRUE(waitFor([] { return associatedTo(kFar); }, 20s)) << driverStatus() << "\n" << skeindLog().substr(start);
    EXPECT_TRUE(waitFor([&] { return loggedAfter(start, "received roam status event for network StairWPA2"); }, 20s))
        << skeindLog().substr(start);
    EXPECT_EQ(countInLog("isLinkDown 1", start), 0u) << skeindLog().substr(start);
}

// PorchWPA2 fades and loses most frames while an application suffers: the
// decision gives the link up, and the network stays out of auto-join until
// its signal is back above the limit the disconnect set.
TEST_F(LinkQualitySystemTest, ADegradingLinkIsDisconnectedAndKeptOutOfAutoJoinUntilItRecovers) {
    joinPorch();
    const size_t start = skeindLog().size();
    serviceSeesAnImpactedApp();
    ASSERT_EQ(control(std::string("rssi ") + kPorch + " -82 -88 60"), "ok");
    ASSERT_TRUE(waitFor([&] { return loggedAfter(start, "LQAMgr Trigger Disconnected and Blacklisted Network PorchWPA2"); },
                        60s))
        << skeindLog().substr(start);
    EXPECT_TRUE(loggedAfter(start, "Trigger Disconnect with signatures - TxPER, ")) << skeindLog().substr(start);
    ASSERT_TRUE(waitFor([] { return driverStatus().find(" idle") != std::string::npos; }, 20s)) << driverStatus();
    // Still at -82: auto-join passes it over (limit min(-80, -82) + 10).
    const size_t down = skeindLog().size();
    ASSERT_TRUE(waitFor([&] { return loggedAfter(down, "Skipping TriggerDisconnected network PorchWPA2 for auto-join, RSSI: -82, Thres: -72"); },
                        60s))
        << skeindLog().substr(down);
    EXPECT_FALSE(associatedTo(kPorch));
    // The signal recovers: the network is let back and joined.
    ASSERT_EQ(control(std::string("rssi ") + kPorch + " -55 -92 0"), "ok");
    EXPECT_TRUE(waitFor([] { return associatedTo(kPorch); }, 90s)) << driverStatus() << "\n" << skeindLog().substr(down);
    EXPECT_TRUE(loggedAfter(down, "Allowed TriggerDisconnected network PorchWPA2 for auto-join")) << skeindLog().substr(down);
}

// No frame is lost, only DNS lookups fail (the service's DNS-failure
// events, code 3, with an impacted application). Above -84 dBm a failure
// is discarded and the link kept; below it each one is a credit, and the
// first credit past the link-up grace period disconnects.
TEST_F(LinkQualitySystemTest, DnsFailuresDisconnectOnlyAWeakLink) {
    joinPorch();
    const size_t start = skeindLog().size();
    ASSERT_EQ(control(std::string("rssi ") + kPorch + " -82 -92 0"), "ok");
    ASSERT_TRUE(waitFor([&] { return loggedAfter(start, "LQAManager BadLinkRssi -82"); }, 20s)) << skeindLog().substr(start);
    serviceSeesAnImpactedApp(3);
    ASSERT_TRUE(waitFor([&] { return loggedAfter(start, "DNS failure discarded at RSSI -82"); }, 20s))
        << skeindLog().substr(start);
    EXPECT_EQ(countInLog("LQAMgr Trigger Disconnected", start), 0u);

    const size_t weaker = skeindLog().size();
    ASSERT_EQ(control(std::string("rssi ") + kPorch + " -86 -92 0"), "ok");
    // The service goes on reporting failures, one every two seconds.
    auto last = std::chrono::steady_clock::now() - 10s;
    ASSERT_TRUE(waitFor(
        [&] {
            if (std::chrono::steady_clock::now() - last >= 2s) {
                last = std::chrono::steady_clock::now();
                serviceSeesAnImpactedApp(3);
            }
            return loggedAfter(weaker, "LQAMgr Trigger Disconnected and Blacklisted Network PorchWPA2");
        },
        60s))
        << skeindLog().substr(weaker);
    const std::string log = skeindLog().substr(weaker);
    EXPECT_TRUE(inOrder(log, {"Malaise Notification, failcredits 1", "Trigger Disconnect with signatures - Malaise, TD1.0, ",
                              "LQAMgr Trigger Disconnected and Blacklisted Network PorchWPA2"}))
        << log;
    EXPECT_EQ(log.find("TxPER"), std::string::npos) << "no frame was lost";
}

} // namespace
