// skeind's link-quality manager on the simulated driver. The tests weaken
// the joined access point through the driver's control socket (signal,
// noise, lost frames) and follow what the manager decides and what the
// driver does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/kinesia/kinesia.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/tests/system/link_quality_fixture_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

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

// The aggressive mode: the device can disconnect aggressively (capability
// 65) and the user lets cellular take over from a poor Wi-Fi link (the
// cellular service's RNF preference).
class WalkOutSystemTest : public LinkQualitySystemTest {
protected:
    void SetUp() override {
        // The motion input starts after 5 s instead of skeind's minute.
        ASSERT_NO_FATAL_FAILURE(overrideFallbackPreference(1, 5));
        auto fixture = prim::readPlistFile(std::string(SKEIN_AUTOJOIN_FIXTURES) + "/stairwell.plist");
        ASSERT_TRUE(fixture.ok());
        auto root = prim::cast<prim::Dictionary>(*fixture);
        auto en0 = root->getArray("Interfaces")->get<prim::Dictionary>(0);
        en0->getArray("Capabilities")->append(65);
        const auto path = tessel::testing::testRoot() / "stairwell_aggressive.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *root, prim::PlistFormat::XML).ok());
        ASSERT_TRUE(tessel::telephony::setReliableNetworkFallbackSettings(
            prim::dict({{tessel::telephony::kCYReliableNetworkFallbackToCellularUserPreferenceKey, true}}).get()));
        startOnFile(path.string());
    }

    // The motion sensor reports a confident walk that began `secondsAgo`.
    static void userWalks(double secondsAgo) {
        tessel::kinesia::Activity walk;
        walk.confidence = tessel::kinesia::kConfidenceHigh;
        walk.walking = true;
        walk.startDate = prim::Date::now()->secondsSinceReferenceDate() - secondsAgo;
        ASSERT_TRUE(tessel::kinesia::postActivity(walk));
    }

    // Link reports received since `from` (each report below -70 dBm, once
    // the firmware has scanned, logs its roam state).
    static size_t reportsSince(size_t from) { return countInLog("CurrentBSS  {", from); }
};

// A walking user carries the phone away from the edge access point of a
// network with two access points: the signal falls steadily, the decision
// scores a walk-out and gives the link up without asking the driver to
// roam, though a roam would have been possible.
TEST_F(WalkOutSystemTest, AWalkOutFromAnEdgeAccessPointIsDisconnectedWithoutARoam) {
    ASSERT_TRUE(waitFor([] { return countInLog("AggrTD 1 rnfState 1") > 0; }, 30s)) << skeindLog();
    joinKnownOnBoth(3);
    ASSERT_TRUE(waitFor([] { return countInLog("WiFiNetworkIsEdgeBss: 0:1b:2c:0:5:1 - yes") > 0; }, 20s))
        << skeindLog();
    // An address, so that the link stays up while the test walks.
    ASSERT_NO_FATAL_FAILURE(giveLinkAnAddress("10.0.0.1"));
    // The phone sits at -72 dBm, and skeind's motion input is running
    // before the user walks, so that the walking samples are all weak.
    ASSERT_EQ(control(std::string("rssi ") + kNear + " -72"), "ok");
    ASSERT_TRUE(waitFor([] { return countInLog("startMonitoringMotionState") > 0; }, 120s)) << skeindLog();
    const size_t walking = skeindLog().size();
    ASSERT_NO_FATAL_FAILURE(userWalks(30));
    ASSERT_TRUE(waitFor([&] { return loggedAfter(walking, "__WiFiLQAMgrLogStats(walking): Rssi: -72"); }, 30s))
        << skeindLog().substr(walking);
    // Steady steps down while walking: -72, -76, then a bad -80 that is
    // already a walk-out (an 8 dB fall over three steps), but the link
    // still carries its frames.
    size_t from = skeindLog().size();
    ASSERT_TRUE(waitFor([&] { return reportsSince(from) >= 4; }, 20s)) << skeindLog().substr(from);
    ASSERT_EQ(control(std::string("rssi ") + kNear + " -76"), "ok");
    from = skeindLog().size();
    ASSERT_TRUE(waitFor([&] { return reportsSince(from) >= 3; }, 20s)) << skeindLog().substr(from);
    const size_t bad = skeindLog().size();
    ASSERT_EQ(control(std::string("rssi ") + kNear + " -80"), "ok");
    ASSERT_TRUE(waitFor([&] { return loggedAfter(bad, "User Walkout detected with score 0.750000"); }, 20s))
        << skeindLog().substr(bad);
    EXPECT_TRUE(loggedAfter(bad, "Walkout(1 -80): YES (0.750000)")) << skeindLog().substr(bad);
    EXPECT_EQ(countInLog("LQAMgr Trigger Disconnected", bad), 0u) << "no frame is lost yet";

    // At -86 most frames are lost while an application suffers.
    serviceSeesAnImpactedApp();
    const size_t lossy = skeindLog().size();
    ASSERT_EQ(control(std::string("rssi ") + kNear + " -86 -92 60"), "ok");
    ASSERT_TRUE(waitFor([&] { return loggedAfter(lossy, "LQAMgr Trigger Disconnected and Blacklisted Network StairWPA2"); },
                        60s))
        << skeindLog().substr(lossy);
    const std::string log = skeindLog().substr(lossy);
    // The disconnect goes straight to the network-health check, without
    // the evaluation's signal word (only the continuation's bits remain),
    // and its record carries the walk-out.
    EXPECT_TRUE(inOrder(log, {"Usr walking for ", "User Walkout detected with score 0.900000",
                              "Not Triggering Roaming - userWalkout 1, possibleRoam ",
                              "Proceeding with Trigger Discconect", "Walkout 1 possibleRoam "}))
        << log;
    EXPECT_EQ(log.find("Overriding TriggerDisconnect decision for Roam"), std::string::npos) << log;
    EXPECT_EQ(countInLog("Overriding TriggerDisconnect decision for Roam"), 0u);
}

} // namespace
