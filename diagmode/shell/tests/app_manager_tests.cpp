// GNTAppManager: the allow-list, open requests and activation questions,
// launches (native ones in the window stack), termination and the
// diagnostics application's exit, and the keyboard scene's level. The
// applications are small programs the Foredeck stand-in starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "diagmode/shell/gnt_window_representation.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/touchviews_window_levels.h"
#include "platform/touchviews/tv_application.h"

namespace gantry {
namespace {

using namespace std::chrono_literals;
using namespace tessel;

bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return runloop::RunLoop::main().runUntil(condition, timeout);
}
void drainMain() { runloop::RunLoop::main().runUntil([] { return false; }, 30ms); }

class AppManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = GNTAppManager::sharedInstance();
        ASSERT_TRUE(foredeck::registerApplication({kGNTDiagnosticsBundleID, "/bin/sleep", {"30"}}));
        ASSERT_TRUE(foredeck::registerApplication({"com.corvex.DiagnosticsService.helper", "/bin/sleep", {"30"}}));
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        center.addObserver(this, kAppManagerPrimaryAppDidExit, manager_.get(),
                           [this](const gnd::GndNotification&) { ++primaryExits_; });
    }
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
        killAll(kGNTDiagnosticsBundleID);
        killAll("com.corvex.DiagnosticsService.helper");
        drainMain();
    }
    void killAll(const std::string& id) {
        for (auto& p : foredeck::FDProcessManager::sharedInstance().processesForBundleIdentifier(id)) {
            p->killForReason(foredeck::kTerminationReasonNone, false, "test over", nullptr);
            runMainUntil([&] { return !p->isRunning(); });
        }
    }
    prim::Ref<prim::Error> open(const std::string& id, prim::Ref<prim::Dictionary> options, bool expectCompletion = true) {
        bool done = false;
        prim::Ref<prim::Error> error;
        foredeck::FDSystemService::sharedInstance().openApplication({id, "tests", options},
                                                                    [&](prim::Ref<prim::Error> e) {
                                                                        error = e;
                                                                        done = true;
                                                                    });
        EXPECT_EQ(runMainUntil([&] { return done; }, expectCompletion ? 10s : 300ms), expectCompletion) << id;
        return error;
    }
    foredeck::FDProcessPtr runningDiagnostics() {
        foredeck::FDProcessPtr found;
        runMainUntil([&] {
            for (auto& p : foredeck::FDProcessManager::sharedInstance().processesForBundleIdentifier(kGNTDiagnosticsBundleID))
                if (p->isRunning()) found = p;
            return found != nullptr;
        });
        return found;
    }

    // Launches of the diagnostics application still open (a failed launch
    // of another case stays open: its process never came).
    std::vector<std::shared_ptr<GNTAppLaunch>> diagnosticsLaunches() const {
        auto launches = manager_->openApps();
        std::erase_if(launches, [](const auto& l) { return l->bundleID() != kGNTDiagnosticsBundleID; });
        return launches;
    }

    std::shared_ptr<GNTAppManager> manager_;
    int primaryExits_ = 0;
};

TEST_F(AppManagerTest, AllowListHoldsTheDiagnosticsApplicationAndItsServices) {
    EXPECT_EQ(manager_->whitelist(), (std::set<std::string>{kGNTDiagnosticsBundleID, kGNTDiagnosticsServiceBundleID}));
    EXPECT_EQ(manager_->whitelistPrefixes(), (std::set<std::string>{kGNTDiagnosticsServicePrefix}));

    struct Case {
        std::string bundleID;
        std::string name;
        bool internalInstall;
        bool allowed;
    };
    const Case cases[] = {
        {kGNTDiagnosticsBundleID, "diagnostics", false, true},
        {kGNTDiagnosticsServiceBundleID, "service", false, true},
        {"com.corvex.DiagnosticsService.helper", "helper", false, true},
        {"com.corvex.DiagnosticsServiceX", "x", false, false},
        {"com.corvex.diagnostics", "lower", false, false},
        {"com.example.game", "game", false, false},
        {"", "", false, false},
        {"com.example.tool", kGNTInternalTestToolProcessName, false, false},
        {"com.example.tool", kGNTInternalTestToolProcessName, true, true},
        {"com.example.other", "other", true, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(deviceports::writeDescription(
                        *prim::dict({{"Traits", prim::dict({{"corvex-internal-install", c.internalInstall}})}}))
                        .ok());
        devicetraits::reload();
        foredeck::FDProcess process(c.bundleID, c.name, true, false);
        EXPECT_EQ(manager_->isProcessAllowed(process), c.allowed) << c.bundleID << " " << c.name;
    }
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict()}})).ok());
    devicetraits::reload();
}

TEST_F(AppManagerTest, OpenRequestsOutsideTheExactAllowListAreRefusedWithCode3) {
    for (const std::string id : {"com.corvex.DiagnosticsService.helper", "com.example.game", ""}) {
        auto error = open(id, nullptr);
        ASSERT_NE(error, nullptr) << id;
        EXPECT_TRUE(error->is(foredeck::kOpenApplicationErrorDomain, kGNTOpenApplicationNotPermitted)) << id;
        EXPECT_EQ(error->message(), "Requested application [" + id + "] is not in the whitelist.");
    }
    EXPECT_TRUE(foredeck::FDProcessManager::sharedInstance()
                    .processesForBundleIdentifier("com.corvex.DiagnosticsService.helper")
                    .empty())
        << "nothing is launched for a refused request";
}

TEST_F(AppManagerTest, SystemServiceQuestions) {
    struct Activation {
        std::string id;
        uint64_t result;
    };
    for (const auto& c : {Activation{kGNTDiagnosticsBundleID, 0}, Activation{kGNTDiagnosticsServiceBundleID, 0},
                          Activation{"com.corvex.DiagnosticsService.helper", 3}, Activation{"com.example.game", 3}}) {
        std::optional<uint64_t> result;
        foredeck::FDSystemService::sharedInstance().canActivateApplication(c.id, [&](uint64_t r) { result = r; });
        ASSERT_TRUE(runMainUntil([&] { return result.has_value(); })) << c.id;
        EXPECT_EQ(*result, c.result) << c.id;
    }
    std::optional<bool> locked, actions, reset;
    auto& service = foredeck::FDSystemService::sharedInstance();
    service.isPasscodeLockedOrBlocked([&](bool b) { locked = b; });
    service.handleActions({"a"}, "tests", [&](bool b) { actions = b; });
    service.dataReset([&](bool b) { reset = b; });
    ASSERT_TRUE(runMainUntil([&] { return locked && actions && reset; }));
    EXPECT_TRUE(*locked);
    EXPECT_FALSE(*actions);
    EXPECT_TRUE(*reset);
}

TEST_F(AppManagerTest, OpenRequestLaunchesSuspendedOnlyForANumberOption) {
    struct Case {
        prim::Ref<prim::Dictionary> options;
        bool backgrounded;
    };
    const Case cases[] = {
        {prim::dict({{foredeck::kOpenApplicationOptionActivateSuspended, 1}}), true},
        {prim::dict({{foredeck::kOpenApplicationOptionActivateSuspended, "1"}}), false},
        {prim::dict({{foredeck::kOpenApplicationOptionActivateSuspended, 0}}), false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(kGNTDiagnosticsBundleID, c.options), nullptr);
        auto scene = foredeck::FDSceneManager::sharedInstance().sceneWithIdentifier(kGNTDiagnosticsBundleID);
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->settings().backgrounded, c.backgrounded);
        EXPECT_EQ(scene->settings().level, 1.0) << "an open request is not native";
        EXPECT_EQ(scene->settings().interfaceOrientation, 1);
        killAll(kGNTDiagnosticsBundleID);
        ASSERT_TRUE(runMainUntil([&] { return diagnosticsLaunches().empty(); }));
    }
}

TEST_F(AppManagerTest, NativeLaunchStandsInTheWindowStackUntilTheProcessExits) {
    auto windows = GNTWindowManager::sharedInstance();
    const double expectedLevel = windows->maxLevelForLayer(GNTWindowManager::kApplicationLayer) + GNTWindowManager::kLevelStep;
    std::optional<prim::Ref<prim::Error>> launched;
    manager_->launchAppWithBundleIDSuspendedNativeCompletion(kGNTDiagnosticsBundleID, false, true,
                                                             [&](prim::Ref<prim::Error> e) { launched = e; });
    ASSERT_TRUE(runMainUntil([&] { return launched.has_value(); }));
    EXPECT_EQ(*launched, nullptr);
    ASSERT_EQ(diagnosticsLaunches().size(), 1u);
    auto launch = diagnosticsLaunches()[0];
    ASSERT_NE(launch->windowRepresentation(), nullptr);
    EXPECT_EQ(launch->sceneLevel(), expectedLevel);
    auto scene = foredeck::FDSceneManager::sharedInstance().sceneWithIdentifier(kGNTDiagnosticsBundleID);
    ASSERT_TRUE(runMainUntil([&] { return scene && scene->settings().level == expectedLevel; }));
    const auto& layer = windows->layers()[GNTWindowManager::kApplicationLayer];
    ASSERT_TRUE(runMainUntil([&] {
        return std::find(layer.begin(), layer.end(), launch->windowRepresentation()) != layer.end();
    })) << "the representation appeared on layer 1";
    EXPECT_TRUE(tv::TVStatusBarWindow::sharedStatusBarWindow().isHidden());

    killAll(kGNTDiagnosticsBundleID);
    ASSERT_TRUE(runMainUntil([&] { return diagnosticsLaunches().empty() && primaryExits_ == 1; }));
    EXPECT_EQ(std::find(layer.begin(), layer.end(), launch->windowRepresentation()), layer.end());
    EXPECT_FALSE(tv::TVStatusBarWindow::sharedStatusBarWindow().isHidden()) << "shown again after the exit";
}

TEST_F(AppManagerTest, AFailedLaunchAnswersItsCompletionWithTheFailure) {
    bool called = false;
    prim::Ref<prim::Error> failure;
    manager_->launchAppWithBundleIDSuspendedNativeCompletion("com.corvex.DiagnosticsService", false, false,
                                                             [&](prim::Ref<prim::Error> error) {
                                                                 called = true;
                                                                 failure = error;
                                                             });
    ASSERT_TRUE(runMainUntil([&] { return called; })) << "com.corvex.DiagnosticsService is allowed but has no program here";
    EXPECT_TRUE(failure) << "answered as a failure, not as launched";
}

TEST_F(AppManagerTest, EachExitOfTheDiagnosticsApplicationIsAnnounced) {
    for (int round = 1; round <= 2; ++round) {
        manager_->launchAppWithBundleIDSuspendedNativeCompletion(kGNTDiagnosticsBundleID, false, false, nullptr);
        ASSERT_NE(runningDiagnostics(), nullptr);
        killAll(kGNTDiagnosticsBundleID);
        ASSERT_TRUE(runMainUntil([&] { return primaryExits_ == round; })) << round;
    }
    // Another allowed application's exit is not the primary one.
    bool up = false;
    auto tx = foredeck::FDApplicationSceneUpdateTransaction::create("com.corvex.DiagnosticsService.helper", nullptr);
    tx->setCompletionBlock([&](bool ok) { up = ok; });
    tx->begin();
    ASSERT_TRUE(runMainUntil([&] { return up; }));
    killAll("com.corvex.DiagnosticsService.helper");
    drainMain();
    EXPECT_EQ(primaryExits_, 2);
}

TEST_F(AppManagerTest, AnApplicationsWishToKeepTheDisplayAwakeReachesTheIdleTimer) {
    auto& idle = GNTIdleSleepManager::sharedInstance();
    auto hasAppRequest = [&] { return idle.idleTimerDisabledReasons().count(kGNTAppRequestIdleReason) != 0; };
    for (bool backgrounded : {true, false}) {
        SCOPED_TRACE(backgrounded);
        manager_->launchAppWithBundleIDSuspendedNativeCompletion(kGNTDiagnosticsBundleID, backgrounded, false, nullptr);
        ASSERT_NE(runningDiagnostics(), nullptr);
        std::shared_ptr<foredeck::FDScene> scene;
        ASSERT_TRUE(runMainUntil([&] {
            scene = foredeck::FDSceneManager::sharedInstance().sceneWithIdentifier(kGNTDiagnosticsBundleID);
            return scene != nullptr;
        }));
        EXPECT_FALSE(hasAppRequest());
        auto client = scene->clientSettings();
        client.idleTimerDisabled = true;
        foredeck::FDSceneManager::sharedInstance().clientUpdatedSettings(kGNTDiagnosticsBundleID, client);
        EXPECT_EQ(hasAppRequest(), !backgrounded) << "a backgrounded scene's wish changes nothing";
        // The application's exit gives the idle timer back.
        killAll(kGNTDiagnosticsBundleID);
        ASSERT_TRUE(runMainUntil([&] { return !hasAppRequest() && diagnosticsLaunches().empty(); }))
            << hasAppRequest() << " " << diagnosticsLaunches().size();
    }
}

TEST_F(AppManagerTest, TerminationCompletesAfterEveryProcessEnded) {
    auto& pm = foredeck::FDProcessManager::sharedInstance();
    auto first = pm.launchApplication(kGNTDiagnosticsBundleID, {}, nullptr, nullptr);
    auto second = pm.launchApplication(kGNTDiagnosticsBundleID, {}, nullptr, nullptr);
    ASSERT_TRUE(first && second);
    std::optional<bool> done;
    manager_->terminateAppWithBundleIDReasonReportCrashDescriptionCompletion(kGNTDiagnosticsBundleID,
                                                                             foredeck::kTerminationReasonThermal, true,
                                                                             std::nullopt, [&](bool ok) { done = ok; });
    ASSERT_TRUE(runMainUntil([&] { return done.has_value(); }));
    EXPECT_TRUE(*done);
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(second->isRunning()) << "completed only after both kills";
    for (const auto& p : {first, second}) {
        ASSERT_TRUE(p->termination().has_value());
        EXPECT_EQ(p->termination()->description, "thermal") << "the platform's text for the reason";
        EXPECT_TRUE(p->termination()->reportCrash);
    }

    done.reset();
    manager_->terminateAppWithBundleIDReasonReportCrashDescriptionCompletion("com.example.none", 1, false, "gone",
                                                                             [&](bool ok) { done = ok; });
    ASSERT_TRUE(runMainUntil([&] { return done.has_value(); }));
    EXPECT_TRUE(*done) << "no processes: done at once";
}

TEST_F(AppManagerTest, KeyboardSceneLevel) {
    auto app = tv::TVApplication::sharedApplication();
    if (!app) app = tv::TVApplication::create();
    auto window = std::make_shared<tv::TVLeveledWindow>(tv::TVRect{0, 0, 390, 844});
    window->setWindowLevel(-4980);
    window->makeKeyAndVisible();
    foredeck::FDSceneClientSettings client;
    client.preferredLevel = 4;
    EXPECT_EQ(manager_->effectiveKeyboardSceneLevelForClientSettings(client), 4) << "key window without a responder";
    auto field = std::make_shared<tv::TVView>();
    window->setFirstResponder_(field);
    EXPECT_EQ(manager_->effectiveKeyboardSceneLevelForClientSettings(client), -4978) << "two above the key window";
    client.preferredSceneHostIdentifier = "com.example.elsewhere";
    EXPECT_EQ(manager_->effectiveKeyboardSceneLevelForClientSettings(client), 11) << "hosted elsewhere";

    // The keyboard scene follows: clamped at 0 here, as every scene level.
    foredeck::launchKeyboardArbiterForHomeScreenShell();
    std::shared_ptr<foredeck::FDScene> keyboard;
    ASSERT_TRUE(runMainUntil([&] {
        keyboard = foredeck::FDSceneManager::sharedInstance().sceneWithIdentifier(foredeck::kKeyboardSceneIdentifier);
        return keyboard != nullptr;
    }));
    auto other = std::make_shared<tv::TVLeveledWindow>(tv::TVRect{0, 0, 390, 844});
    other->setWindowLevel(100);
    other->setFirstResponder_(field);
    other->makeKeyAndVisible(); // becomes key: the keyboard is re-levelled
    ASSERT_TRUE(runMainUntil([&] { return keyboard->settings().level == 102; }));
    window->setHidden(true);
    other->setHidden(true);
}

} // namespace
} // namespace gantry
