// skeind's probes of the router, as real ICMP echo: the program runs in a
// network namespace of its own (loopback up), where 127.0.0.1 plays the
// router of the joined network and the namespace can make it stop
// answering. The link-quality manager is in its active-probe mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/network_namespace.h"
#include "wifi/daemon/tests/system/link_quality_fixture_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

// Before any thread starts, so that every thread and child process (the
// driver, wardend, skeind) is in it.
const std::string kPrivateNetwork = tessel::testing::enterPrivateNetwork();

class RouterProbeSystemTest : public LinkQualitySystemTest {
protected:
    void SetUp() override {
        if (!kPrivateNetwork.empty())
            GTEST_SKIP() << "needs a network namespace of its own (root): " << kPrivateNetwork;
        ASSERT_TRUE(tessel::testing::setEchoAnswered(true));
        ASSERT_NO_FATAL_FAILURE(overrideFallbackPreference(2));
        startOn("stairwell.plist");
    }
    void TearDown() override {
        if (!kPrivateNetwork.empty()) return;
        LinkQualitySystemTest::TearDown();
        tessel::testing::setEchoAnswered(true);
    }

    // The service keeps reporting DNS failures while an application
    // suffers, one every two seconds, until `done` holds.
    template <class Done>
    static bool dnsFailuresUntil(Done done, std::chrono::seconds limit) {
        auto last = std::chrono::steady_clock::now() - 10s;
        return waitFor(
            [&] {
                if (std::chrono::steady_clock::now() - last >= 2s) {
                    last = std::chrono::steady_clock::now();
                    serviceSeesAnImpactedApp(3);
                }
                return done();
            },
            limit);
    }
};

// When Wi-Fi becomes the primary interface skeind pings the router once
// to learn that it answers. On a weak, lossy link DNS failures then send
// active probes: while the router answers them the link is kept, however
// many frames are lost; once it stops answering, the next probe fails and
// the link is given up.
TEST_F(RouterProbeSystemTest, ALinkIsGivenUpOnlyWhenItsRouterStopsAnsweringProbes) {
    joinPorch();
    const size_t joined = skeindLog().size();
    ASSERT_NO_FATAL_FAILURE(giveLinkAnAddress("127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return loggedAfter(joined, "WiFiLQAMgrSetWiFiPrimaryInterface: initProbeHappened 0"); },
                        20s))
        << skeindLog().substr(joined);
    ASSERT_TRUE(waitFor([&] { return loggedAfter(joined, "__WiFiLQAMgrInitProbeResultCallBack: Gateway pingeable"); },
                        20s))
        << skeindLog().substr(joined);

    // Weak and losing most frames: the MAC counters alone would disconnect
    // in the other modes; here the answering router keeps the link.
    const size_t weak = skeindLog().size();
    ASSERT_EQ(control(std::string("rssi ") + kPorch + " -86 -92 60"), "ok");
    ASSERT_TRUE(waitFor([&] { return loggedAfter(weak, "LQAManager BadLinkRssi -86"); }, 20s))
        << skeindLog().substr(weak);
    ASSERT_TRUE(dnsFailuresUntil([&] { return countInLog("Probes Sent 3, Fail 0", weak) >= 2; }, 60s))
        << skeindLog().substr(weak);
    EXPECT_EQ(countInLog("LQAMgr Trigger Disconnected", weak), 0u) << skeindLog().substr(weak);
    EXPECT_TRUE(associatedTo(kPorch)) << driverStatus();

    // The router stops answering.
    ASSERT_TRUE(tessel::testing::setEchoAnswered(false));
    const size_t silent = skeindLog().size();
    ASSERT_TRUE(dnsFailuresUntil(
        [&] { return loggedAfter(silent, "LQAMgr Trigger Disconnected and Blacklisted Network PorchWPA2"); }, 60s))
        << skeindLog().substr(silent);
    const std::string log = skeindLog().substr(silent);
    EXPECT_TRUE(inOrder(log, {"Probes Sent 3, Fail 3", "Trigger Disconnect with signatures - ", "Probe, ",
                              "LQAMgr Trigger Disconnected and Blacklisted Network PorchWPA2"}))
        << log;
    EXPECT_TRUE(waitFor([] { return driverStatus().find(" idle") != std::string::npos; }, 20s)) << driverStatus();
}

} // namespace
