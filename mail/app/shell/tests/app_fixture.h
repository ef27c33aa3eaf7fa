// A fixture with one application object in the test's main thread, and the
// screen a foreground launch would build without running the launch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

// Jobs of the shared job queue (a draft save, the clean-up after a
// suspension) hold the application object while they run. A test lets them
// end before it lets the application go, the main run loop turning meanwhile
// for what they hand to it, so that the application ends on the main thread
// and not on a worker, perhaps after main has returned.
// Turns the main run loop until `condition` holds, at most `timeout`. A
// stop of the loop (an application that terminated stops it, and the stop
// stays pending while nothing runs the loop) does not end the wait.
inline bool mainLoopRunsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (runloop::RunLoop::main().runUntil(condition, std::max(left, std::chrono::milliseconds(0)))) return true;
        if (left.count() <= 0) return condition();
    }
}

inline bool backgroundJobsEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto jobs = mail::MFInvocationQueue::sharedInvocationQueue();
    return mainLoopRunsUntil([&] { return jobs->waitUntilIdle(std::chrono::milliseconds(0)); }, timeout);
}

// The application's accounts change reaches the shared favourites manager,
// which works on it on a global queue and may hand jobs to the shared job
// queue: that work ends before the test does (and before the jobs are
// waited for), or it may still run after main has returned and the statics
// it uses are gone. The main run loop turns meanwhile for what it hands to
// it.
inline bool favoritesEventWorkEnds(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return mainLoopRunsUntil(
        [] { return FavoritesManager::waitForEventWork(std::chrono::milliseconds(0)); }, timeout);
}

// The application goes away while the process's services still exist (not
// in the static destructors at exit).
inline void releaseApplication(std::shared_ptr<MailAppController>& app) {
    tv::TVApplication::setSharedApplication(nullptr);
    app.reset();
    // The launch started the favourites' cloud merge on a global queue: wait
    // until no queued work holds the manager, so none runs into the exit
    // (it writes the user defaults, which the exit frees).
    std::weak_ptr<FavoritesManager> favorites = FavoritesManager::sharedInstance();
    FavoritesManager::resetSharedInstanceForTesting();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return favorites.expired(); }, std::chrono::seconds(20)));
}

class MailAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A stop an earlier case left pending is taken before every case
        // (main_run_loop_stop_listener.cpp).
        runloop::RunLoop::setMainThread();
        app = MailAppController::create();
    }
    void TearDown() override {
        EXPECT_TRUE(favoritesEventWorkEnds());
        EXPECT_TRUE(backgroundJobsEnd());
        endBulletinDataProvider();
        tv::TVApplication::setSharedApplication(nullptr);
        app.reset();
    }
    // The notification hub calls a started data provider on its queue, and
    // a call may hold the application while it runs (the section's preview
    // lines): its end is waited for, and no call comes after, so that the
    // application's last reference goes here and not on that queue, perhaps
    // after main has returned and the statics its teardown uses are gone.
    void endBulletinDataProvider() {
        auto provider = app ? app->bulletinsDataProvider : nullptr;
        if (!provider) return;
        provider->stop();
        provider->queue()->sync([] {});
    }
    // A window over the scene controller, the application active.
    void showScreen() {
        auto primary = std::make_shared<tv::TVViewController>();
        app->sceneController = MFApplicationSceneController::initWithPrimaryViewController(primary);
        app->window = std::make_shared<MFWindow>(tv::TVScreen::mainScreen().bounds());
        app->window->setRootViewController(app->sceneController);
        app->window->makeKeyAndVisible();
        app->becomeActive();
        ASSERT_EQ(app->rootViewController(), app->sceneController);
    }
    static void spin(std::chrono::milliseconds d) {
        runloop::RunLoop::main().runUntil([] { return false; }, d);
    }
    static bool spinUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds d = std::chrono::milliseconds(3000)) {
        return runloop::RunLoop::main().runUntil(condition, d);
    }

    std::shared_ptr<MailAppController> app;
};

} // namespace tessel::quillon
