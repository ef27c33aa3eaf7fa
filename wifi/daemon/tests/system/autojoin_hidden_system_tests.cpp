// skeind on the simulated driver's "hidden" radio environment (the
// auto-join fixture): a known hidden WPA2 network beside unknown broadcast
// ones. Its access point answers only a directed probe, so the daemon
// joins it after a directed scan for its SSID, and its log shows how.
#include <string>

#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

class AutoJoinHiddenSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override { startOn("hidden.plist"); }
};

TEST_F(AutoJoinHiddenSystemTest, JoinsTheKnownHiddenNetworkAfterADirectedScan) {
    auto attic = personal("AtticHidden", "attic-hidden-pass", true);
    attic->set("HIDDEN_NETWORK", true);
    ASSERT_EQ(client_->addNetwork(*attic), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return associatedTo("00:1b:2c:00:02:01"); }, 60s))
        << driverStatus() << "\n" << skeindLog();
    // The driver links up before the daemon hears of it; the join leaves
    // the machine in Idle.
    const std::string idle = kIdleAfterJoin;
    EXPECT_TRUE(waitForJoinedAndIdle(20s));
    EXPECT_TRUE(inOrder(skeindLog(), {
                                         "Enabling automatic association",
                                         "AJScan: Starting Broadcast scan with ALL channels",
                                         "Scanning For Broadcast found: ",
                                         "Auto join scan found 1 hidden networks on channels 11",
                                         "Autojoin candidate contains hidden ssid",
                                         "Performing auto-join directed scan for \"AtticHidden\" on channels: 11",
                                         "current state: Scanning For Hidden",
                                         "Scanning For Hidden found: AtticHidden",
                                         "Autojoin is processing network 1 of 1 candidates",
                                         "Attempting auto join association of AtticHidden",
                                         "Auto join association completed (0) with current state: Associating",
                                         idle,
                                     }))
        << skeindLog();
    EXPECT_EQ(skeindLog().find("attic-hidden-pass"), std::string::npos) << "the password stays out of the log";
}

} // namespace
