// Attaching the manager to a run loop, detaching it, and its own timers.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/kdebug/kdebug.h"
#include "platform/kelpclient/kelpclient.h"
#include "platform/lockvault/lockvault.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using prim::Ref;
using namespace std::chrono_literals;
using namespace wifi_core_test;

namespace {

class CoreRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiMetricsSetUptimeForTesting(3600);
        manager = createManager();
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        // Work the manager queued on this thread's loop holds it; a daemon's
        // loop would have run it by now, so run it before letting go, or
        // the manager (and its metrics) outlives the case.
        loop().runInMode(runloop::kDefaultMode, 0ms);
        if (manager && manager->runLoop) WiFiManagerUnscheduleFromRunLoop(manager.get(), manager->runLoop, manager->runLoopMode);
        loop().runInMode(runloop::kDefaultMode, 0ms);
        if (manager) EXPECT_EQ(manager->retainCount(), 1) << "something still holds the manager";
        manager.reset();
    }
    runloop::RunLoop& loop() { return runloop::RunLoop::current(); }

    Ref<WiFiManager> manager;
};

TEST_F(CoreRunLoopTest, AttachingAClosedManagerOnlyStoresTheRunLoop) {
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    EXPECT_EQ(manager->runLoop, &loop());
    EXPECT_EQ(manager->runLoopMode, runloop::kDefaultMode);
    EXPECT_LT(manager->appStatePort, 0);
    EXPECT_LT(manager->lockPort, 0);
    EXPECT_FALSE(manager->dynamicStore);
    EXPECT_FALSE(manager->softErrorManager);
    EXPECT_EQ(manager->locationManager->clientCount(), 0u);
}

TEST_F(CoreRunLoopTest, OpenAttachesAndCloseDetaches) {
    ASSERT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn)) << "the stored power state was left by another case";
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    WiFiLoggingResetBuffer();
    ASSERT_EQ(WiFiManagerOpen(manager.get(), 0), 1);
    // Every registration through to the last step.
    EXPECT_GE(manager->appStatePort, 0);
    EXPECT_GE(manager->lockPort, 0);
    EXPECT_GE(manager->displayPort, 0);
    EXPECT_GE(manager->managedConfigPort, 0);
    EXPECT_TRUE(manager->dynamicStore);
    EXPECT_TRUE(manager->ioNotifyPort);
    EXPECT_TRUE(manager->systemPowerPort);
    EXPECT_NE(manager->rootPowerPort, 0u);
    EXPECT_TRUE(manager->softErrorManager) << logText();
    EXPECT_TRUE(manager->downloadableBlobsManager);
    EXPECT_TRUE(manager->maintenanceTaskManager->geoTagsCheckScheduled);
    EXPECT_EQ(manager->localeManager->runLoop, &loop());
    EXPECT_EQ(manager->callHandler->runLoop, &loop());
    EXPECT_TRUE(loop().runUntil([&] { return manager->audioRoute->monitor->monitoring(); }, 2s));
    // The manager's own registration and the locale manager's.
    EXPECT_EQ(manager->locationManager->clientCount(), 2u);
    EXPECT_NE(logText().find("WiFiManagerScheduleWithRunLoop: registering with coex manager\n"), std::string::npos);

    // The expiry timer is on the loop: armed for now, it fires.
    WiFiManagerArmTimer(manager->networkExpiryTimer, 0);
    EXPECT_TRUE(loop().runUntil([&] { return manager->networkExpiryTimer->nextFireTime() > runloop::Clock::now(); }, 2s));

    const int appStatePort = manager->appStatePort;
    WiFiManagerClose(manager.get(), 0);
    EXPECT_EQ(manager->opened, 0);
    EXPECT_EQ(manager->runLoop, nullptr);
    EXPECT_TRUE(manager->runLoopMode.empty());
    EXPECT_FALSE(manager->dynamicStore);
    EXPECT_FALSE(manager->systemPowerPort);
    EXPECT_EQ(manager->rootPowerPort, 0u);
    EXPECT_FALSE(manager->audioRoute->monitor->monitoring());
    EXPECT_FALSE(manager->maintenanceTaskManager->geoTagsCheckScheduled);
    // The locale manager keeps its location registration until it goes.
    EXPECT_EQ(manager->locationManager->clientCount(), 1u);
    EXPECT_NE(logText().find("Unscheduling WiFiLocaleManager from runLoop"), std::string::npos);
    // Ports are kept for the next attach; the expiry timer stays valid.
    EXPECT_EQ(manager->appStatePort, appStatePort);
    EXPECT_TRUE(manager->networkExpiryTimer->isValid());

    // Attaching again reuses the ports and recreates the store session.
    ASSERT_EQ(WiFiManagerOpen(manager.get(), 0), 1);
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    EXPECT_EQ(manager->appStatePort, appStatePort);
    EXPECT_TRUE(manager->dynamicStore);
    EXPECT_TRUE(manager->systemPowerPort);
    EXPECT_EQ(manager->locationManager->clientCount(), 2u) << "the locale manager is registered once";
}

TEST_F(CoreRunLoopTest, DetachingAnotherRunLoopOrModeChangesNothing) {
    WiFiManagerOpen(manager.get(), 0);
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    ASSERT_TRUE(manager->dynamicStore);
    WiFiManagerUnscheduleFromRunLoop(manager.get(), &loop(), "other");
    WiFiManagerUnscheduleFromRunLoop(manager.get(), nullptr, runloop::kDefaultMode);
    WiFiManagerUnscheduleFromRunLoop(manager.get(), &loop(), "");
    EXPECT_EQ(manager->runLoop, &loop());
    EXPECT_TRUE(manager->dynamicStore);
}

TEST_F(CoreRunLoopTest, FailedKelpClientAttachEndsAttachingThere) {
    // The maintenance tasks are the process's: a check an earlier case
    // scheduled is not this attach's.
    sharedWiFiMaintenanceTaskManager()->unScheduleGeoTagsRetentionPolicyCheck();
    tessel::kelpclient::failNext("attach", BT_ERROR_STACK_NOT_READY);
    WiFiLoggingResetBuffer();
    WiFiManagerOpen(manager.get(), 0);
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    EXPECT_NE(logText().find("Unable to attach to Kelp Client result=0x6F"), std::string::npos) << logText();
    // Done before the failure: kept.
    EXPECT_TRUE(manager->dynamicStore);
    EXPECT_TRUE(manager->systemPowerPort);
    // After it: not attached.
    EXPECT_EQ(manager->localeManager->runLoop, nullptr);
    EXPECT_FALSE(manager->softErrorManager);
    EXPECT_FALSE(manager->audioRoute->monitor->monitoring());
    EXPECT_FALSE(manager->maintenanceTaskManager->geoTagsCheckScheduled);
    // The expiry timer was never added: armed for now, it does not fire
    // (firing would move it to its ten-year repeat).
    WiFiManagerArmTimer(manager->networkExpiryTimer, 0);
    loop().runInMode(runloop::kDefaultMode, 100ms);
    EXPECT_LE(manager->networkExpiryTimer->nextFireTime(), runloop::Clock::now());
}

TEST_F(CoreRunLoopTest, LockStateNotificationReachesTheManager) {
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateLocked));
    WiFiManagerOpen(manager.get(), 0);
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    ASSERT_TRUE(loop().runUntil([&] { return manager->lockState != 0; }, 5s));
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    EXPECT_TRUE(loop().runUntil([&] { return manager->lockState == 0; }, 5s));
}

TEST_F(CoreRunLoopTest, ParkedTimersFireOnlyWhenArmed) {
    WiFiManagerOpen(manager.get(), 0);
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    tessel::kdebug::clearRecords();
    WiFiLoggingResetBuffer();
    manager->dashlink.active = 1;
    manager->dashlink.uuid = prim::str("unit-1");
    EXPECT_FALSE(loop().runUntil([&] { return manager->dashlink.active == 0; }, 200ms)); // parked
    WiFiManagerArmTimer(manager->dashlink.timer, 0.01);
    EXPECT_FALSE(WiFiManagerIsTimerParked(manager->dashlink.timer));
    ASSERT_TRUE(loop().runUntil([&] { return manager->dashlink.active == 0; }, 5s));
    EXPECT_FALSE(manager->dashlink.uuid);
    EXPECT_TRUE(WiFiManagerIsTimerParked(manager->dashlink.timer));
    bool traced = false;
    for (const auto& r : tessel::kdebug::copyRecords()) traced |= r.code == 0x2B980014u;
    EXPECT_TRUE(traced);
    EXPECT_NE(logText().find("__WiFiManagerDashlinkTimeout: did not connect to Dashlink network. Reverting to regular mode"),
              std::string::npos);

    manager->companionAssisted.active = 1;
    manager->companionAssisted.ssid = prim::str("Phone");
    WiFiManagerArmTimer(manager->companionAssisted.timer, 0.01);
    ASSERT_TRUE(loop().runUntil([&] { return manager->companionAssisted.active == 0; }, 5s));
    EXPECT_FALSE(manager->companionAssisted.ssid);
    EXPECT_NE(logText().find("did not connect to companion network in time. Reverting to regular mode"),
              std::string::npos);
}

TEST_F(CoreRunLoopTest, TimersDoNotOutliveTheManager) {
    EXPECT_EQ(manager->retainCount(), 1);
    WiFiManagerOpen(manager.get(), 0);
    EXPECT_EQ(manager->retainCount(), 1);
    WiFiManagerScheduleWithRunLoop(manager.get(), &loop(), runloop::kDefaultMode);
    // Registrations never retain the manager; blocks queued by the handlers
    // may, until they ran.
    EXPECT_TRUE(loop().runUntil([&] { return manager->retainCount() == 1; }, 5s)) << manager->retainCount();
    auto heartbeat = manager->heartBeatTimer;
    auto expiry = manager->networkExpiryTimer;
    WiFiManagerArmTimer(heartbeat, 0.05);
    WiFiManagerArmTimer(expiry, 0.05);
    manager.reset(); // the finaliser detaches and invalidates
    EXPECT_FALSE(heartbeat->isValid());
    EXPECT_FALSE(expiry->isValid());
    loop().runInMode(runloop::kDefaultMode, 200ms); // would touch freed memory if they fired
    EXPECT_EQ(WiFiManagerGetCurrent(), nullptr);
}

TEST(CoreNetworkStoreTest, ReadyCallbackWithoutManagerIsLogged) {
    WiFiLoggingResetBuffer();
    __WiFiManagerNetworkStoreIsReady(nullptr, nullptr);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("__WiFiManagerNetworkStoreIsReady: manager is NULL"), std::string::npos);
}

// The delayed start without a manager is a failure: the system log hears
// of it too, and the availability metric still goes.
TEST(CoreDelayedStartTest, WithoutAManagerTheSystemLogHearsOfIt) {
    const char* kLine = "]: <private>: manager is Null!";
    const size_t before = systemLogCount(kLine);
    __WiFiManagerTrackForedeckDisplayState(nullptr, nullptr);
    EXPECT_EQ(systemLogCount(kLine), before + 1);
}

} // namespace
