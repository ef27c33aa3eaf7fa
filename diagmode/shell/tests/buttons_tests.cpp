// The principal class's buttons: which HID keys it takes, the lock button's
// short and long presses, the home button's menu sheet, the ringer's tick,
// and the Wi-Fi settings entry's window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "diagmode/shell/control/gantry_control.h"
#include "diagmode/shell/gnt_alert_manager.h"
#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_application.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_system.h"
#include "platform/deviceports/deviceports.h"
#include "platform/foredeck/foredeck_system_app.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/runloop/runloop.h"
#include "platform/shellbasics/shellbasics_home_button.h"

using namespace gantry;
using namespace tessel;
using namespace std::chrono_literals;

namespace {

// Writes a device description whose Traits hold just the home button type. The ASSERT returns from
// this helper alone, so a failed write marks the case as failed but does not stop it.
void homeButtonType(int64_t type) {
    ASSERT_TRUE(deviceports::writeDescription(
                    *prim::dict({{"Traits", prim::dict({{shellbasics::kHomeButtonTypeTrait, type}})}}))
                    .ok());
}

// The page selects the key table: 0x0C is the consumer page with home, lock and volume, 0x0B is
// telephony and 0x07 is the keyboard. The same usage number means another key on another page.
foredeck::FDHIDEvent key(uint32_t page, uint32_t usage, bool down) { return foredeck::keyboardEvent(page, usage, down); }

// The cases share process-wide state: the alert manager, the idle-sleep manager, the check-out
// flag, the shared application and the main screen's idiom. SetUp and TearDown bring these back to
// a known state, so a new case that touches other shared state has to restore it too.
class Buttons : public ::testing::Test {
protected:
    // Cases start as a mechanical home-button device with a lit display. A case that needs another
    // button type calls homeButtonType itself, after the application already exists.
    void SetUp() override {
        GNTSystem::resetCheckOutForTesting();
        gnd::GndBundle::setMainBundleName("Gantry");
        homeButtonType(shellbasics::kHomeButtonTypeMechanical);
        app = tv::TVApplication::create<GNTApplication>();
        idle().undimDisplay();
    }
    void TearDown() override {
        // A menu sheet the case left on screen is cancelled.
        // It takes the cancel once it has slid in.
        auto alerts = GNTAlertManager::sharedInstance();
        runloop::RunLoop::main().runUntil(
            [&] {
                auto sheet = alerts->currentAlertController();
                return !sheet || !sheet->isBeingPresented();
            },
            5s);
        // Without a sheet there is nothing to cancel. The wait that follows lets the alert flag
        // drop before the application goes away. Its result is ignored, so a sheet that stays up
        // costs five seconds and does not fail the case here.
        if (auto sheet = alerts->currentAlertController()) sheet->cancel();
        runloop::RunLoop::main().runUntil([&] { return !alerts->alertVisible(); }, 5s);
        // The shared manager stays lit for the cases after this one.
        idle().undimDisplay();
        app.reset();
        tv::TVApplication::setSharedApplication(nullptr);
        GNTSystem::resetCheckOutForTesting();
        // The ringer case switches the screen to Pad, and the idiom would otherwise stay that way
        // for later cases.
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
    }
    static GNTIdleSleepManager& idle() { return GNTIdleSleepManager::sharedInstance(); }
    // Sends a consumer-page key through dispatchHIDEvent. The ringer is on page 0x0B, so its
    // events are built with key() and dispatched directly.
    void press(uint32_t usage, bool down) {
        app->dispatchHIDEvent(key(foredeck::kHIDPageConsumer, usage, down));
    }
    std::shared_ptr<GNTApplication> app;
};

// Three entry points must agree on who owns a key, and two of them answer in opposite senses:
// __handleHIDEvent returns true for a key the shell takes, handlePhysicalButtonEvent returns true
// for one left to the framework. handleHIDEvent shows the same choice by adding to
// eventsPassedToFramework or not.
TEST_F(Buttons, KeysTheShellTakesAndThoseItHandsBack) {
    struct Case {
        const char* what;
        foredeck::FDHIDEvent event;
        bool consumed;
    } cases[] = {
        {"ringer", key(0x0B, 0x2E, true), true},
        {"ringer up", key(0x0B, 0x2E, false), true},
        {"home", key(0x0C, 0x40, false), true},
        {"lock", key(0x0C, 0x30, false), true},
        {"volume up", key(0x0C, 0xE9, true), false},
        {"telephony page, other usage", key(0x0B, 0x2F, true), false},
        {"keyboard page letter", key(0x07, 0x04, true), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The list of passed events grows across the rows, so each row is measured against its own
        // starting size. Volume up adds one, home adds none.
        size_t before = app->eventsPassedToFramework().size();
        EXPECT_EQ(app->__handleHIDEvent(&c.event), c.consumed);
        EXPECT_EQ(app->handlePhysicalButtonEvent({std::make_shared<foredeck::FDHIDEvent>(c.event)}), !c.consumed);
        app->handleHIDEvent(c.event);
        EXPECT_EQ(app->eventsPassedToFramework().size(), before + (c.consumed ? 0 : 1));
        // Leaves no lock timer pending for the next row.
        app->_cancelLockButtonTimer();
    }
    // Usage 0x40 on page 0x0C is the home key, which the table above expects to be taken. With the
    // event type changed, the same page and usage must be refused.
    auto pointer = key(0x0C, 0x40, true);
    pointer.type = 11; // not a keyboard event
    EXPECT_FALSE(app->__handleHIDEvent(&pointer));
    EXPECT_FALSE(app->__handleHIDEvent(nullptr));
    EXPECT_TRUE(app->handlePhysicalButtonEvent({})) << "a press without a HID event is the framework's";
}

// The application was created while the description said mechanical, yet the second round expects
// 0.4 seconds. The button type must therefore be looked up when the key goes down, not remembered
// from creation.
TEST_F(Buttons, LockTimerIsThreeSecondsWithAHomeButtonAndPointFourWithout) {
    for (auto [type, seconds] : {std::pair<int64_t, double>{shellbasics::kHomeButtonTypeMechanical, 3.0},
                                 {shellbasics::kHomeButtonTypeNone, 0.4}}) {
        homeButtonType(type);
        // Taken before the press, so the measured time is the interval plus the time spent
        // dispatching. The tolerance of 0.1 absorbs that and still tells 3.0 from 0.4.
        auto before = runloop::Clock::now();
        press(foredeck::kHIDUsageConsumerPower, true);
        ASSERT_TRUE(app->lockButtonTimer());
        auto left = std::chrono::duration<double>(app->lockButtonTimer()->nextFireTime() - before).count();
        EXPECT_NEAR(left, seconds, 0.1) << type;
        app->_cancelLockButtonTimer();
        EXPECT_FALSE(app->_isLockButtonTimerValid());
    }
}

// A press is judged by the display's state when it began. The first starts lit and ends dim. The
// second starts dim, so its key-down lights the display and sets lockButtonPressedWithDisplayDim,
// and its release must not dim the display again.
TEST_F(Buttons, ShortLockPressDimsALitDisplayAndOnlyWakesADimOne) {
    press(foredeck::kHIDUsageConsumerPower, true);
    press(foredeck::kHIDUsageConsumerPower, false);
    EXPECT_TRUE(idle().isDisplayDim());
    // The same press on the dim display wakes it and leaves it lit.
    press(foredeck::kHIDUsageConsumerPower, true);
    EXPECT_FALSE(idle().isDisplayDim());
    EXPECT_TRUE(app->lockButtonPressedWithDisplayDim());
    press(foredeck::kHIDUsageConsumerPower, false);
    EXPECT_FALSE(idle().isDisplayDim());
}

// The button stays down while the run loop runs, which lets the 0.4 second lock timer fire. The
// long-press flag is awaited first and the sheet after it, and the release comes last because it
// must not count as a short press.
TEST_F(Buttons, LongLockPressWithoutHomeButtonOpensTheMenuWithShutDownAndDoesNotDim) {
    homeButtonType(shellbasics::kHomeButtonTypeNone);
    EXPECT_EQ(app->menuSheetOptions() & kGNTMenuOptionShutDown, kGNTMenuOptionShutDown);
    press(foredeck::kHIDUsageConsumerPower, true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->lockButtonLongPressed(); }, 5s));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([] { return GNTAlertManager::sharedInstance()->alertVisible(); }, 5s));
    press(foredeck::kHIDUsageConsumerPower, false);
    EXPECT_FALSE(idle().isDisplayDim());
}

TEST_F(Buttons, HomePressThatWakesTheDisplayOpensNoMenuTheNextOneDoes) {
    idle().dimDisplay();
    press(foredeck::kHIDUsageConsumerMenu, true);
    EXPECT_FALSE(idle().isDisplayDim());
    EXPECT_TRUE(app->homeButtonPressedWithDisplayDim());
    press(foredeck::kHIDUsageConsumerMenu, false);
    // The condition never holds, so the loop runs for the full 50 ms. That gives a wrongly
    // requested menu time to appear before its absence is checked.
    runloop::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_FALSE(GNTAlertManager::sharedInstance()->alertVisible());
    press(foredeck::kHIDUsageConsumerMenu, true);
    press(foredeck::kHIDUsageConsumerMenu, false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([] { return GNTAlertManager::sharedInstance()->alertVisible(); }, 5s));
    // Its exit entry asks for confirmation before anything checks out.
    auto sheet = GNTAlertManager::sharedInstance()->currentAlertController();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(GNTSystem::checkedOut());
}

// The declined round comes first because a confirmed exit leaves checkedOut() true, which would
// spoil the check after Cancel. Each round goes from home press to menu sheet, to confirmation, to
// the answer.
TEST_F(Buttons, MenuSheetExitChecksOutOnlyOnceConfirmed) {
    // Clears requests left by earlier runs, since the end of the case counts exactly one. Removing
    // a file that does not exist is not an error.
    std::filesystem::remove(foredeck::shutdownRequestsPath());
    auto alerts = GNTAlertManager::sharedInstance();
    // Up, and done sliding in: a tap lands on what has arrived.
    const auto shown = [&] {
        auto alert = alerts->currentAlertController();
        return alert && alerts->alertVisible() && !alert->isBeingPresented();
    };
    auto sheetUp = [&] { return runloop::RunLoop::main().runUntil(shown, 5s); };
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        press(foredeck::kHIDUsageConsumerMenu, true);
        press(foredeck::kHIDUsageConsumerMenu, false);
        ASSERT_TRUE(sheetUp());
        // Kept for comparison: the sheet and the confirmation both have a button labelled "Exit
        // Diagnostics". Waiting until the current alert is a different object keeps the second tap
        // from landing on the sheet.
        auto sheet = alerts->currentAlertController();
        // A tap on its button, as the user makes it.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return GantryRunControlCommand("tap-label Exit Diagnostics") == "ok"; }, 5s));
        // The confirmation follows the sheet.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return shown() && alerts->currentAlertController() != sheet; }, 5s));
        auto confirmation = alerts->currentAlertController();
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return GantryRunControlCommand(confirm ? "tap-label Exit Diagnostics" : "tap-label Cancel") == "ok"; },
            5s));
        runloop::RunLoop::main().runUntil([&] { return !alerts->alertVisible(); }, 5s);
        EXPECT_EQ(GNTSystem::checkedOut(), confirm);
    }
    auto requests = foredeck::copyShutdownRequests();
    // Two rounds leave one request, so the cancelled one wrote nothing. The size is asserted first
    // because the next line indexes the list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].reboot);
}

// Two notifications open and close the entry: advancing past the network pane allows it, and the
// exit of the primary application withdraws it. The options go from 0 to the Wi-Fi bit and back to
// 0, with no shut-down bit on a home-button device.
TEST_F(Buttons, WiFiSettingsEntryFromTheAdvanceUntilTheApplicationExits) {
    EXPECT_EQ(app->menuSheetOptions(), 0u) << "a home-button device before the Wi-Fi pane is passed";
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    nc.postNotificationName(GNTNetworkViewControllerDidAdvanceToNextSceneNotification);
    EXPECT_TRUE(app->allowWiFiSettingsAction());
    EXPECT_EQ(app->menuSheetOptions(), kGNTMenuOptionWiFiSettings);
    nc.postNotificationName(kAppManagerPrimaryAppDidExit);
    EXPECT_FALSE(app->allowWiFiSettingsAction());
    EXPECT_EQ(app->menuSheetOptions(), 0u);
}

// Key-down reports nothing and key-up reports one event on a phone. Reported events accumulate, so
// a size still at 1 after the Pad's key-up means that the Pad added none.
TEST_F(Buttons, RingerTicksOnAPhoneOnly) {
    app->dispatchHIDEvent(key(0x0B, 0x2E, true));
    EXPECT_TRUE(app->feedbackEventBehavior()->reportedEvents().empty()) << "tone gives nothing";
    app->dispatchHIDEvent(key(0x0B, 0x2E, false));
    EXPECT_EQ(app->feedbackEventBehavior()->reportedEvents(), std::vector<int64_t>{1004});
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
    app->dispatchHIDEvent(key(0x0B, 0x2E, false));
    EXPECT_EQ(app->feedbackEventBehavior()->reportedEvents().size(), 1u);
}

TEST_F(Buttons, SystemApplicationAnswers) {
    EXPECT_FALSE(app->shouldCheckInWithReardeck());
    EXPECT_FALSE(app->registerAsSystemApp());
    EXPECT_TRUE(app->runStatusBarServer());
    EXPECT_TRUE(app->isHomeScreenShell());
}

} // namespace
