// skeind on the simulated driver's "fail" radio environment: the known
// WPA2 network's association is answered with the challenge failure that
// asks the user for the password. The prompt is an alert on the hub; the
// right password typed there joins, a refusal marks the network
// user-cancelled and the next attempt passes it over. And with nothing
// known in range, attempts are spaced by the active schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

constexpr const char* kRightPassword = "flat-net-right-pass";
// The application-state notification and its foreground-application bit.
constexpr const char* kAppState = "com.corvex.quayside.userNotification";
constexpr uint64_t kForegroundApplication = 1;

class AutoJoinPromptSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override {
        startOn("fail.plist");
        if (HasFatalFailure()) return;
        // A network application in the foreground: prompts may be shown,
        // and the active retry schedule is installed.
        ASSERT_NO_FATAL_FAILURE(setStateForThisCase(kAppState, kForegroundApplication));
        ASSERT_TRUE(waitFor([] { return skeindLog().find("Foreground Network Application entered") !=
                                        std::string::npos; },
                            10s))
            << skeindLog();
    }
    // The password alert skeind posts on the hub.
    std::optional<un::ShownAlert> waitForAlert() {
        std::optional<un::ShownAlert> found;
        waitFor(
            [&] {
                for (const auto& alert : un::copyShownAlerts())
                    if (alert.process == "skeind") found = alert;
                return found.has_value();
            },
            30s);
        return found;
    }
    // The known WPA2 network with a stale password; its next association
    // is answered with the challenge failure (-3912).
    void addFlatWithFailingAssociation() {
        ASSERT_EQ(tessel::wifidriver::control("fail 1 -3912 20"), 0);
        ASSERT_EQ(client_->addNetwork(*personal("FlatWPA2", "an-old-password", true)), 0);
        ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    }
};

TEST_F(AutoJoinPromptSystemTest, TheRightPasswordTypedInThePromptJoins) {
    addFlatWithFailingAssociation();
    auto alert = waitForAlert();
    ASSERT_TRUE(alert) << skeindLog();
    EXPECT_EQ(driverStatus().find("associated"), std::string::npos) << "nothing joined before the answer";
    ASSERT_EQ(un::respond(alert->identifier, un::kDefaultResponse, {kRightPassword}), un::kOK);
    EXPECT_TRUE(waitFor([] { return associatedTo("00:1b:2c:00:01:01"); }, 30s))
        << driverStatus() << "\n" << skeindLog();
    EXPECT_TRUE(waitFor([] { return skeindLog().find("autoJoinSuccess") != std::string::npos ||
                                    countInLog("Auto join association completed (0)") > 0; },
                        20s));
    const std::string log = skeindLog();
    EXPECT_TRUE(inOrder(log, {
                                 "Attempting auto join association of FlatWPA2",
                                 "Auto join association completed (-3912) with current state: Associating",
                                 "Failed to associate with FlatWPA2, reason -3912",
                                 "__WiFiDeviceManagerDispatchNotification: type 1",
                                 "Dispatching password panel(",
                                 "Notification response received. Type=1 ResponseType=1.",
                                 "__WiFiDeviceManagerStateMachineRun: current state: Waiting For User Input",
                                 "Attempting auto join association of FlatWPA2",
                                 "Auto join association completed (0) with current state: Associating",
                             }))
        << log;
    EXPECT_EQ(log.find(kRightPassword), std::string::npos) << "the typed password is never logged";
}

TEST_F(AutoJoinPromptSystemTest, ARefusedPromptMarksTheNetworkAndTheNextAttemptSkipsIt) {
    addFlatWithFailingAssociation();
    auto alert = waitForAlert();
    ASSERT_TRUE(alert) << skeindLog();
    ASSERT_EQ(un::respond(alert->identifier, un::kAlternateResponse), un::kOK);
    // The next attempt (the retry, or a trigger) passes the network over.
    EXPECT_TRUE(waitFor([] { return skeindLog().find("user canceled network FlatWPA2") != std::string::npos; }, 40s))
        << skeindLog();
    const std::string log = skeindLog();
    EXPECT_TRUE(inOrder(log, {
                                 "Failed to associate with FlatWPA2, reason -3912",
                                 "__WiFiDeviceManagerDispatchNotification: type 1",
                                 "Notification response received. Type=1 ResponseType=2.",
                                 "__WiFiDeviceManagerStateMachineRun: current state: Waiting For User Input",
                                 "__WiFiDeviceManagerProcessCandidates: Done processing AJ candidates",
                                 "Performing next automatic assocation in 1.000000 seconds",
                                 "Retrying auto association",
                                 "user canceled network FlatWPA2, isFilteringAJCandidates 1",
                                 "FlatWPA2 not suitable",
                             }))
        << log;
    EXPECT_EQ(countInLog("Attempting auto join association of FlatWPA2"), 1u) << "never tried again";
    EXPECT_EQ(driverStatus().find("associated"), std::string::npos) << driverStatus();
}

// Nothing known in range: each attempt ends in a retry, spaced by the
// active schedule the foreground application installed, from its start.
TEST_F(AutoJoinPromptSystemTest, AttemptsThatFindNothingFollowTheActiveSchedule) {
    ASSERT_EQ(client_->addNetwork(*personal("FarAway", "far-away-pass", true)), 0);
    // skeind's own first attempt may already have used a step of the
    // schedule in force before, and installing the active one keeps the
    // position (a moderate reset). Turning user auto-join off and on resets
    // the schedule fully: the steps are counted from there.
    const size_t before = skeindLog().size();
    ASSERT_EQ(client_->setUserAutoJoinState(false), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    const std::string reset = "WiFiDeviceManagerSetUserAutoJoin: setting user auto join 1";
    const std::string line = "Performing next automatic assocation in ";
    auto delaysAfterReset = [&](const std::string& log) {
        std::vector<double> delays;
        const size_t from = log.find(reset, before);
        if (from == std::string::npos) return delays;
        for (size_t at = log.find(line, from); at != std::string::npos; at = log.find(line, at + line.size()))
            delays.push_back(std::atof(log.c_str() + at + line.size()));
        return delays;
    };
    EXPECT_TRUE(waitFor([&] { return delaysAfterReset(skeindLog()).size() >= 7; }, 120s)) << skeindLog();
    const std::string log = skeindLog();
    std::vector<double> delays = delaysAfterReset(log);
    ASSERT_GE(delays.size(), 7u) << log;
    delays.resize(7);
    EXPECT_EQ(delays, (std::vector<double>{1, 1, 1, 1, 1, 5, 5})) << log;
    EXPECT_TRUE(inOrder(log, {
                                 reset,
                                 "AJScan: Scan-{GeoTagLearnScan Active",
                                 "WiFiDeviceManagerDetermineNextAction: current state: Scanning For Broadcast",
                                 "Performing next automatic assocation in 1.000000 seconds",
                                 "Retrying auto association",
                                 "__WiFiDeviceManagerStateMachineRun: current state: Idle",
                                 "AJScan: Scan-{GeoTagLearnScan Active 1secs}",
                             },
                        before))
        << log;
}

} // namespace
