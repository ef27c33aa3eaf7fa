// The compromised-device authorization alert through the real alert hub:
// one alert at a time in queue order, read and answered as the user would,
// "Don't Allow" disconnecting the device and "Allow" keeping its link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/tests/le_connection_fake.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"

namespace kelp {
namespace {

namespace un = tessel::usernotification;
using namespace std::chrono_literals;

// Puts a real LeSecurityManager on top of the connection fixture's devices, manager and stack.
// Answers come in on the main run loop and the manager's work runs on the Shoalkit queue, so the
// tests have to move both along.
struct LeAuthorizationAlertTest : testing::LeConnectionFixture {
    void SetUp() override {
        LeConnectionFixture::SetUp();
        security = std::make_unique<LeSecurityManager>(devices.get());
        security->setConnectionManager(manager.get());
    }
    void TearDown() override {
        // An empty sync waits for work already queued, so an alert still on its way is up before
        // the loop below cancels what is shown.
        GetShoalkitQueue()->sync([] {});
        for (const auto& alert : un::copyShownAlerts()) un::respond(alert.identifier, un::kCancelResponse);
        // The security manager was given plain pointers to the fixture's devices and manager, so
        // it has to go before the base class tears those down.
        security.reset();
        LeConnectionFixture::TearDown();
    }
    // Runs the main run loop (where answers arrive) until `condition`.
    static bool until(const std::function<bool()>& condition) {
        return tessel::runloop::RunLoop::main().runUntil(
            [&] {
                // Work that an answer put on the queue is finished before the condition looks at
                // its effects. Without this the condition could see a state halfway through.
                GetShoalkitQueue()->sync([] {});
                return condition();
            },
            20s);
    }
    static std::vector<un::ShownAlert> mine() {
        std::vector<un::ShownAlert> out;
        // The hub's list can hold alerts of other processes, so only those with this process's id
        // count.
        for (auto& alert : un::copyShownAlerts())
            if (alert.pid == ::getpid()) out.push_back(alert);
        return out;
    }
    std::unique_ptr<LeSecurityManager> security;
};

TEST_F(LeAuthorizationAlertTest, OneAlertAtATimeAndTheAnswersTakeEffect) {
    tessel::runloop::RunLoop::main(); // this thread's loop gets the answers
    const LeDeviceUuid first = known(1), second = known(2);
    bringUp(1, first);
    // Empties the record of calls, so that what connecting the device caused is not compared
    // below.
    stack.takeCalls();
    security->enqueueAuthorization(first);
    security->enqueueAuthorization(second);
    security->enqueueAuthorization(first); // once only
    // The alert is requested on the queue, and sync returns only when that has run, so the list
    // can be read right after.
    GetShoalkitQueue()->sync([&] { security->showAuthorizationAlert(); });
    GetShoalkitQueue()->sync([&] { security->showAuthorizationAlert(); }); // busy: no second alert

    auto shown = mine();
    ASSERT_EQ(shown.size(), 1u);
    const auto& contents = *shown[0].contents;
    EXPECT_EQ(contents.getString(un::kAlertHeaderKey), "Bluetooth Security Alert");
    EXPECT_EQ(contents.getString(un::kDefaultButtonTitleKey), "Don't Allow");
    EXPECT_EQ(contents.getString(un::kAlternateButtonTitleKey), "Allow");
    const std::string message = contents.getString(un::kAlertMessageKey).value_or("");
    EXPECT_NE(message.find("\"" + LeAddressToString(addressOf(1)) + "\""), std::string::npos)
        << "an unnamed device shows its address: " << message;
    EXPECT_EQ(message.find("%@"), std::string::npos) << message;

    ASSERT_EQ(un::respond(shown[0].identifier, un::kDefaultResponse), un::kOK);
    // One alert is shown both before and after the answer, so the count alone proves nothing. The
    // changed identifier does.
    ASSERT_TRUE(until([&] { return mine().size() == 1 && mine()[0].identifier != shown[0].identifier; }))
        << "the second alert follows the first answer";
    EXPECT_NE(mine()[0].contents->getString(un::kAlertMessageKey).value_or("").find(LeAddressToString(addressOf(2))),
              std::string::npos)
        << "the second device's alert";
    // The disconnect is recorded only when the stack's posted work has run.
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"disconnect"}) << "Don't Allow ends the link";

    ASSERT_EQ(un::respond(mine()[0].identifier, un::kAlternateResponse), un::kOK);
    // The first device was queued twice. Had the repeat been kept, a third alert would come up
    // here.
    ASSERT_TRUE(until([&] { return mine().empty(); })) << "nothing queued after the second";
    stack.runPosted();
    EXPECT_TRUE(stack.takeCalls().empty()) << "Allow keeps the link";
}

// An unpairing that asks for it ends the device's link; one that does not
// leaves it up.
using LeUnpairingLinkTest = LeAuthorizationAlertTest;
// The alias gives these tests a suite name of their own with the same set-up and tear-down.
TEST_F(LeUnpairingLinkTest, AnUnpairingThatAsksForItDisconnectsTheDevice) {
    const LeDeviceUuid device = known(1);
    bringUp(1, device);
    stack.takeCalls();
    security->notifyDeviceUnpaired(device, false);
    // The order matters: the security manager's queue is emptied first, since its work may post to
    // the stack, and only then does the stack run what was posted. Otherwise an empty record could
    // just mean too early a look.
    GetShoalkitQueue()->sync([] {});
    stack.runPosted();
    EXPECT_TRUE(stack.takeCalls().empty());
    // The same device again. Its link is still up because the first unpairing left it, so a single
    // disconnect is expected.
    security->notifyDeviceUnpaired(device, true);
    GetShoalkitQueue()->sync([] {});
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"disconnect"});
}

} // namespace
} // namespace kelp
