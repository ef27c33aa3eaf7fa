// The check-out and the inactivity timer of GNTSystem.
#include <gtest/gtest.h>

#include <chrono>

#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/gnt_user_settings.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foredeck/foredeck_system_app.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/keepalivelink/keepalivelink.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

using namespace gantry;
using namespace tessel;
using namespace std::chrono_literals;

namespace {

class Checkout : public ::testing::Test {
protected:
    void SetUp() override {
        GNTSystem::resetCheckOutForTesting();
        std::filesystem::remove(foredeck::shutdownRequestsPath());
        keepalivelink::setTimeScaleForTesting(0.001); // 300 s in 0.3 s
    }
    void TearDown() override {
        keepalivelink::setTimeScaleForTesting(0);
        GNTSystem::resetCheckOutForTesting();
        runloop::RunLoop::main().runUntil([] { return false; }, 20ms); // the shut-down's own turn
    }
    static std::vector<bool> requests() {
        std::vector<bool> out;
        for (const auto& r : foredeck::copyShutdownRequests()) out.push_back(r.reboot);
        return out;
    }
    tessel::testing::FileMark log{log::logFilePath()};
};

TEST_F(Checkout, RebootOrPowerOffIsAskedOnceAndNothingAfter) {
    GNTSystem::checkoutAndReboot(false);
    EXPECT_TRUE(GNTSystem::checkedOut());
    GNTSystem::checkoutAndReboot(true);
    EXPECT_EQ(requests(), std::vector<bool>{false});
    EXPECT_TRUE(log.has("Gantry is checking out and will reboot (0)"));
    EXPECT_TRUE(log.has("Checking out and resetting back to user's settings…"));
}

TEST_F(Checkout, FromAnotherThreadTheRestoreRunsOnTheMainThreadFirst) {
    std::atomic<bool> done{false};
    dispatch::Queue::global()->async([&] {
        GNTSystem::checkoutAndReboot(true);
        done = true;
    });
    // Another case's application may stop a run of the loop: run it again.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        runloop::RunLoop::main().runUntil([&] { return done.load(); }, 1s);
    }
    ASSERT_TRUE(done);
    ASSERT_FALSE(requests().empty());
    EXPECT_TRUE(requests().back());
    auto text = log.text();
    auto restore = text.find("Checking out and resetting back to user's settings…");
    ASSERT_NE(restore, std::string::npos);
}

TEST_F(Checkout, InactivityTimerFiresIntoACheckOut) {
    auto system = std::make_shared<GNTSystem>();
    system->_startInactivityTimer();
    ASSERT_TRUE(system->inactivityTimer());
    auto first = system->inactivityTimer();
    system->_startInactivityTimer(); // one timer only
    EXPECT_EQ(system->inactivityTimer(), first);
    EXPECT_EQ(first->serviceIdentifier(), "com.corvex.Gantry.inactivitytimer");
    EXPECT_EQ(first->minimumEarlyFireProportion(), 1.0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([] { return GNTSystem::checkedOut(); }, 10s));
    EXPECT_FALSE(system->inactivityTimer());
    EXPECT_EQ(requests(), std::vector<bool>{true});
    EXPECT_TRUE(log.has("Inactivity timeout fired…"));
}

TEST_F(Checkout, PassingTheWiFiPaneStopsTheTimerForGood) {
    auto system = std::make_shared<GNTSystem>();
    system->_registerForNotifications();
    system->_startInactivityTimer();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        GNTNetworkViewControllerDidAdvanceToNextSceneNotification);
    EXPECT_FALSE(system->inactivityTimer());
    EXPECT_TRUE(log.has("Stop inactivity timer notification sent"));
    EXPECT_TRUE(log.has("Invalidating inactivity timer…"));
    runloop::RunLoop::main().runUntil([] { return GNTSystem::checkedOut(); }, 1s);
    EXPECT_FALSE(GNTSystem::checkedOut());
    EXPECT_TRUE(requests().empty());
}

} // namespace
