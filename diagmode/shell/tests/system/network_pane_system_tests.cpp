// The Wi-Fi pane against the real skeind and the simulated driver with the
// run fixture: the list (TesselGuest and TesselHome, a lock, bars), a tap on
// the open network that joins through skeind and, once the reference host
// is reachable, moves on; a tap on TesselHome that opens the join form, whose
// password joins; the no-connection alert when the host stays unreachable;
// and the Done theme.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_alert_manager.h"
#include "diagmode/shell/gnt_alternate_network_view_controller.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/tests/system/wifi_panes_support.h"
#include "diagmode/shell/gnt_endgame_view_controller.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "diagmode/shell/gnt_wifi_table_view_cell.h"
#include "diagmode/shell/gnt_window.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/netstate/netstate.h"
#include "platform/programaid/cp_network_observer.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {
namespace {

namespace prim = tessel::prim;
namespace tv = tessel::tv;
namespace gnd = tessel::gnd;
using namespace std::chrono_literals;
using Pane = GNTNetworkViewController;

// The names the pane lists, in order.
std::vector<std::string> rows(Pane& pane) {
    // Section 0 holds the networks and section 1 the exit row, so the exit row is not part of the
    // result.
    std::vector<std::string> names;
    auto& table = *pane.tableView();
    for (int64_t r = 0; r < table.numberOfRowsInSection(0); ++r) {
        auto cell = table.cellForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(r, 0));
        // A row without a cell still adds an entry, "?", so positions in the result match row
        // numbers and a missing cell shows up in a failed comparison.
        names.push_back(cell ? cell->textLabel()->text() : "?");
    }
    return names;
}

// Walks section 0 as rows() does, but casts to the pane's own cell class because the tests need
// its lock, bars and check mark. The first match wins; the result is null when no row has the
// name, so callers assert it before use. Layout is the caller's job.
std::shared_ptr<GNTWiFiTableViewCell> cellNamed(Pane& pane, const std::string& name) {
    auto& table = *pane.tableView();
    for (int64_t r = 0; r < table.numberOfRowsInSection(0); ++r) {
        auto cell = std::dynamic_pointer_cast<GNTWiFiTableViewCell>(
            table.cellForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(r, 0)));
        if (cell && cell->textLabel()->text() == name) return cell;
    }
    return nullptr;
}

// The join form the pane presented, if any.
std::shared_ptr<GNTAlternateNetworkViewController> presentedForm(Pane& pane) {
    // Each link of the chain, window, navigation controller, top controller, may be absent while
    // the form is coming up or going. A null at one step gives a null result, so a test can poll
    // this function until the form is there.
    auto window = pane.otherNetworkWindow();
    auto nav = window ? std::dynamic_pointer_cast<tv::TVNavigationController>(window->presentedView()) : nullptr;
    return nav ? std::dynamic_pointer_cast<GNTAlternateNetworkViewController>(nav->topViewController()) : nullptr;
}

// Steps shared by the pane tests. It keeps references to the fixture's shared pointers, not
// copies, so it follows a later reassignment and adds no owner that would keep the pane or window
// alive. It must not outlive the fixture.
class PaneCase {
public:
    PaneCase(GNTWiFiPanesSystemTest& test, std::shared_ptr<Pane>& pane, std::shared_ptr<tv::TVWindow>& window,
             std::shared_ptr<tv::TVNavigationController>& nav)
        : pane_(pane), window_(window), nav_(nav) {
        (void)test;
    }
    // Turns the main run loop for up to 30 seconds until each given name has a row. Order and
    // extra networks do not matter: with rows TesselHome, Other, TesselGuest, a request for
    // TesselGuest and TesselHome holds. False means the time ran out.
    bool listed(const std::vector<std::string>& names) {
        return tessel::runloop::RunLoop::main().runUntil(
            [&] {
                // Scans change the list while the loop turns, so pending layout is done on each
                // poll before the cells are read.
                window_->layoutIfNeeded();
                auto now = rows(*pane_);
                for (const auto& n : names)
                    if (std::find(now.begin(), now.end(), n) == now.end()) return false;
                return true;
            },
            30s);
    }
    // A finger on the row, as the user taps it.
    void tapRow(const std::string& name) {
        // Layout comes before the lookup because the touch point is computed from the cell's
        // frame; a frame from before the last list change would put the finger on another row.
        window_->layoutIfNeeded();
        auto cell = cellNamed(*pane_, name);
        ASSERT_TRUE(cell) << name << " is not listed";
        // The cell's bounds are converted out of its own coordinates, since the injector works on
        // the whole window. A frame starting at x 0, y 100 with height 44 gives a tap at (40,
        // 122): near the left end, halfway down the row.
        const tv::TVRect frame = cell->convertRectToView(cell->bounds(), nullptr);
        tv::TVEventInjector injector(window_);
        injector.tap({frame.minX() + 40, frame.midY()});
        injector.flush();
    }
    // Looks at the type of the top controller alone, and is false while the network pane is still
    // on top. The tests pair it with advanced_, which counts the moves.
    bool atTheLastPane() {
        return std::dynamic_pointer_cast<GNTEndgameViewController>(nav_->topViewController()) != nullptr;
    }

private:
    std::shared_ptr<Pane>& pane_;
    std::shared_ptr<tv::TVWindow>& window_;
    std::shared_ptr<tv::TVNavigationController>& nav_;
};

// Nothing is joined in this test. It follows the pane from the empty list to the first networks,
// then compares a secured row, an open row and the exit row.
TEST_F(GNTWiFiPanesSystemTest, PaneTheListShowsTheFixtureNetworksWithLockAndBars) {
    pane_ = Pane::initWithNextButtonTheme(true);
    showInWindow(pane_);
    PaneCase c(*this, pane_, window_, nav_);
    // Until the first scan's networks come, the list says it is searching.
    auto searching = [&] {
        // The header view may be gone altogether or may no longer hold the text; both count as not
        // searching.
        auto hint = pane_->tableView()->tableHeaderView();
        return hint && tv::TVViewTreeDump(*hint).find(GNTLocalizedString("SEARCHING_FOR_NETWORKS")) != std::string::npos;
    };
    // The first scan may already have delivered networks by now, so the hint is demanded only
    // while the list is still empty.
    if (rows(*pane_).empty()) EXPECT_TRUE(searching()) << tv::TVViewTreeDump(*window_);
    ASSERT_TRUE(c.listed({"TesselGuest", "TesselHome"})) << tv::TVViewTreeDump(*window_);
    EXPECT_FALSE(searching()) << "the hint goes with the first network";
    const auto names = rows(*pane_);
    EXPECT_EQ(std::find(names.begin(), names.end(), "TesselHidden"), names.end()) << "a hidden network is not listed";
    auto home = cellNamed(*pane_, "TesselHome"), guest = cellNamed(*pane_, "TesselGuest");
    // Both cells are dereferenced below, so a null here has to end the test.
    ASSERT_TRUE(home && guest);
    EXPECT_FALSE(home->lockView()->isHidden()) << "TesselHome needs a password";
    EXPECT_TRUE(guest->lockView()->isHidden());
    EXPECT_FALSE(home->rssiBarsView()->isHidden());
    EXPECT_GT(home->networkScaledRSSIStrength(), 0);
    // The exit row below, in blue, without bars.
    auto exitCell = std::dynamic_pointer_cast<GNTWiFiTableViewCell>(
        pane_->tableView()->cellForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(0, 1)));
    ASSERT_TRUE(exitCell);
    EXPECT_EQ(exitCell->textLabel()->text(), GNTLocalizedString("EXIT_DIAGNOSTICS"));
    EXPECT_TRUE(exitCell->rssiBarsView()->isHidden());
    EXPECT_FALSE(pane_->navigationItem()->rightBarButtonItem()->isEnabled()) << "Next waits for a network";
    EXPECT_TRUE(pane_->navigationItem()->hidesBackButton());
    writePicture("wifi-pane");
}

// Two conditions must be met before the pane moves on: the join completes, which starts the
// timeout timer, and then the reference host becomes reachable. The test holds back the second to
// see the state in between.
TEST_F(GNTWiFiPanesSystemTest, PaneTappingTheOpenNetworkJoinsAndAdvancesOnceReachable) {
    pane_ = Pane::initWithNextButtonTheme(true);
    showInWindow(pane_);
    PaneCase c(*this, pane_, window_, nav_);
    ASSERT_TRUE(c.listed({"TesselGuest"}));
    c.tapRow("TesselGuest");
    // The join runs with the pane disabled and a spinner for Next.
    ASSERT_TRUE(run([&] { return pane_->wifiTimeoutTimerRunning(); })) << "the open join never completed";
    // The running timer means the join is done and the pane is waiting for the host. In that state
    // the table must still refuse touches and the spinner must still stand in for Next, or the
    // user could start a second join.
    EXPECT_FALSE(pane_->tableView()->isUserInteractionEnabled());
    ASSERT_TRUE(pane_->navigationItem()->rightBarButtonItem()->customView());
    EXPECT_EQ(pane_->navigationItem()->rightBarButtonItem()->customView()->className(), "TVActivityIndicatorView");
    // The manager's current name may arrive later than the start of the timer, so it is polled and
    // not read once.
    ASSERT_TRUE(run([&] { return manager_->currentNetworkSSID() == std::optional<std::string>("TesselGuest"); }));
    // This has to come before setReachable(true); afterwards a count of 0 would no longer tell
    // whether the pane had waited.
    EXPECT_EQ(advanced_, 0) << "not before the host is reachable";
    setReachable(true);
    ASSERT_TRUE(run([&] { return advanced_ > 0 && c.atTheLastPane(); })) << "reachability did not move the pane on";
    // When this timer runs out the pane shows the no-connection alert, so moving on has to stop
    // it.
    EXPECT_FALSE(pane_->wifiTimeoutTimerRunning());
    // The wait above ends at any count over 0; this catches a pane that advanced twice for one
    // join.
    EXPECT_EQ(advanced_, 1);
}

TEST_F(GNTWiFiPanesSystemTest, PaneTappingTheSecuredNetworkOpensTheFormWhosePasswordJoins) {
    pane_ = Pane::initWithNextButtonTheme(true);
    showInWindow(pane_);
    PaneCase c(*this, pane_, window_, nav_);
    ASSERT_TRUE(c.listed({"TesselHome"}));
    c.tapRow("TesselHome");
    ASSERT_TRUE(run([&] { return presentedForm(*pane_) != nullptr; })) << "the join form did not open";
    auto joinForm = presentedForm(*pane_);
    // The form was opened for a known row, so it is not in other-network mode, and the name and
    // security type are already filled in. Only the password is left to type.
    EXPECT_FALSE(joinForm->otherNetworkViewActive());
    EXPECT_EQ(joinForm->networkName(), "TesselHome");
    EXPECT_EQ(joinForm->networkSecurityType(), GNTWiFiSecurityWPA2);
    // No field is tapped first: the form must have given the keyboard to the password by itself.
    type("tessel-home-2026");
    writePicture("wifi-join-form", pane_->otherNetworkWindow().get());
    {
        // The form covers the pane: nothing of the pane's bar shows through.
        auto picture = tv::TVBitmapImageOfView(*pane_->otherNetworkWindow(), 2);
        ASSERT_TRUE(picture);
        // Three samples at one height, from left to right across the bar. Alpha 1.0 is fully
        // opaque, so a single translucent spot fails the check.
        for (int x : {20, 390, 740})
            EXPECT_EQ(picture->pixelColor(x, 40).alpha, 1.0) << "the form's bar is see-through at " << x;
    }
    ASSERT_TRUE(joinForm->navigationItem()->rightBarButtonItem()->press());
    // Joined: the form goes, the pane waits for reachability with the check mark on TesselHome.
    ASSERT_TRUE(run([&] { return !pane_->otherNetworkWindow() && pane_->wifiTimeoutTimerRunning(); }))
        << "the encrypted join did not complete";
    // The answer of isAssociatedToNetwork() is dropped; the wait ends on the name alone.
    ASSERT_TRUE(run([&] {
        manager_->isAssociatedToNetwork();
        return manager_->currentNetworkSSID() == std::optional<std::string>("TesselHome");
    }));
    window_->layoutIfNeeded();
    {
        // This check must stay ahead of reevaluateNetworkList() below. After that call a check
        // mark would no longer show that the pane had updated the row without being asked.
        auto ticked = cellNamed(*pane_, "TesselHome");
        ASSERT_TRUE(ticked);
        EXPECT_EQ(ticked->imageView()->image(), pane_->blueCheck()) << "the list ticks the joined network by itself";
    }
    // Asks for the rebuild by hand: the check mark must survive it. The cell is looked up again
    // afterwards, because the table may have put another cell in that row.
    pane_->reevaluateNetworkList();
    window_->layoutIfNeeded();
    auto home = cellNamed(*pane_, "TesselHome");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->imageView()->image(), pane_->blueCheck()) << "the current network carries the check mark";
    writePicture("wifi-pane-joined");
    setReachable(true);
    ASSERT_TRUE(run([&] { return advanced_ > 0 && c.atTheLastPane(); }));
    // The last pane is a white pane saying the diagnostics are starting,
    // not the wallpaper's veil.
    auto last = nav_->topViewController()->view();
    window_->layoutIfNeeded();
    EXPECT_NE(tv::TVViewTreeDump(*last).find(GNTLocalizedString("DIAGNOSTICS_STARTING")), std::string::npos)
        << tv::TVViewTreeDump(*last);
    auto picture = tv::TVBitmapImageOfView(*last, 1);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelColor(10, 10).alpha, 1.0);
    // A white background gives red 1.0; the margin down to 0.95 allows for small rendering
    // differences. The alpha check before it rules out a translucent veil over something light.
    EXPECT_GT(picture->pixelColor(10, 10).red, 0.95);
    writePicture("last-pane");
}

TEST_F(GNTWiFiPanesSystemTest, PaneWithoutReachabilityTheWaitEndsInTheNoConnectionAlert) {
    // Set on the class before the pane exists, so the wait after the join lasts 300 ms and the
    // test need not sit through the usual interval. Reachability is never granted here, so the
    // timeout is the way the wait ends.
    Pane::setWiFiTimeoutInterval(300ms);
    pane_ = Pane::initWithNextButtonTheme(true);
    showInWindow(pane_);
    PaneCase c(*this, pane_, window_, nav_);
    ASSERT_TRUE(c.listed({"TesselGuest"}));
    c.tapRow("TesselGuest");
    ASSERT_TRUE(run([&] {
        return std::dynamic_pointer_cast<tv::TVAlertController>(pane_->presentedViewController()) != nullptr;
    })) << "no alert after the wait";
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(pane_->presentedViewController());
    EXPECT_EQ(alert->title(), GNTLocalizedString("NO_NETWORK_CONNECTION_TITLE"));
    EXPECT_EQ(alert->message(), GNTLocalizedString("NO_NETWORK_CONNECTION_MESSAGE_WIFI"));
    // The counterpart of the disabled table during a join: once the wait has failed, touches must
    // work again or the pane would be stuck.
    EXPECT_TRUE(pane_->tableView()->isUserInteractionEnabled()) << "the user may choose again";
    EXPECT_EQ(advanced_, 0);
    // Reachability while nothing waits changes nothing.
    pane_->networkReachabilityChanged(tessel::programaid::CPNetworkObserver::reachabilityNotification(2));
    // The notification was handed straight to the pane's handler, without a join in progress, so a
    // move here would mean the handler ignores whether the pane is waiting.
    EXPECT_EQ(advanced_, 0);
}

// False selects the Done theme. Its button is enabled before a network is joined, and pressing it
// reports to the fixture through done_ and not through advanced_.
TEST_F(GNTWiFiPanesSystemTest, PaneTheDoneThemeNeverAdvancesAndDoneStopsTheObservations) {
    pane_ = Pane::initWithNextButtonTheme(false);
    showInWindow(pane_);
    PaneCase c(*this, pane_, window_, nav_);
    ASSERT_TRUE(c.listed({"TesselGuest"}));
    EXPECT_TRUE(pane_->navigationItem()->rightBarButtonItem()->isEnabled());
    EXPECT_EQ(pane_->navigationItem()->rightBarButtonItem()->title(), GNTLocalizedString("DONE"));
    ASSERT_TRUE(pane_->navigationItem()->rightBarButtonItem()->press());
    EXPECT_EQ(done_, 1);
    // The condition never holds, so this is a plain one-second turn of the run loop that lets the
    // dismissal finish before the observers are counted.
    run([] { return false; }, 1s);
    // A pane that was dismissed no longer follows the manager.
    EXPECT_EQ(tessel::programaid::CPNetworkObserver::sharedNetworkObserver().observerCountForHostname(
                  Pane::kReferenceHostname),
              0u);
    // Called directly, so the theme check has to sit inside this method; relying on callers not to
    // reach it would fail here.
    pane_->autoAdvanceToNextScene();
    EXPECT_EQ(advanced_, 0) << "the Done theme does not advance";
}

} // namespace
} // namespace gantry

namespace gantry {
namespace {

// Scanning depends on two things, a visible pane and a lit screen. The test changes one at a time,
// and ends with an undim notice that must not restart the scan of a hidden pane.
TEST_F(GNTWiFiPanesSystemTest, PaneDimmingStopsTheScanAndUndimmingStartsItWhileVisible) {
    pane_ = Pane::initWithNextButtonTheme(true);
    showInWindow(pane_);
    ASSERT_TRUE(pane_->networkViewControllerVisible());
    // Scanning must be seen first. Without this wait, the later wait for it to stop could pass on
    // a pane that had not started yet.
    ASSERT_TRUE(run([&] { return manager_->scanning(); })) << "the pane on screen scans";
    auto& center = tessel::gnd::GndNotificationCenter::defaultCenter();
    center.postNotificationName(kGNTScreenDidDimNotification);
    EXPECT_TRUE(run([&] { return !manager_->scanning(); }, std::chrono::seconds(10))) << "dimming stops the scan";
    center.postNotificationName(kGNTScreenDidUndimNotification);
    EXPECT_TRUE(run([&] { return manager_->scanning(); }, std::chrono::seconds(10))) << "undimming starts it again";
    // Off screen, the display's state changes nothing.
    window_->setHidden(true);
    EXPECT_FALSE(pane_->networkViewControllerVisible());
    // Hiding the window is enough to stop the scan, with no dim notification sent. The undim below
    // therefore starts from a stopped scan.
    EXPECT_TRUE(run([&] { return !manager_->scanning(); }, std::chrono::seconds(10)));
    center.postNotificationName(kGNTScreenDidUndimNotification);
    // There is no event to wait for when nothing should happen, so the loop turns for 200 ms to
    // give a wrongly started scan time to show.
    run([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(manager_->scanning());
}

} // namespace
} // namespace gantry

namespace gantry {
namespace {

TEST_F(GNTWiFiPanesSystemTest, PaneTheExitRowChecksOutOnlyOnTheExitChoice) {
    // The check-out state is kept in GNTSystem for the whole process, so one left by an earlier
    // test would spoil the cancel check below.
    GNTSystem::resetCheckOutForTesting();
    pane_ = Pane::initWithNextButtonTheme(true);
    showInWindow(pane_);
    window_->layoutIfNeeded();
    auto& table = *pane_->tableView();
    const auto exitRow = tv::TVIndexPath::indexPathForRowInSection(0, 1);
    // Selects the exit row, waits for the confirmation and presses its first action of the given
    // style. Choosing by style keeps the test independent of button titles and their language.
    auto pressInConfirmation = [&](tv::TVAlertActionStyle style) {
        table.userSelectRowAtIndexPath(exitRow);
        auto alerts = GNTAlertManager::sharedInstance();
        ASSERT_TRUE(run([&] { return alerts->currentAlertController() != nullptr; }, std::chrono::seconds(5)))
            << "no exit confirmation";
        auto alert = alerts->currentAlertController();
        // The manager can name an alert as current before its presentation has finished, so the
        // press waits until it is fully on screen.
        ASSERT_TRUE(run([&] { return alert->presentingViewController() && !alert->isBeingPresented(); },
                        std::chrono::seconds(5)))
            << "the confirmation never came on screen";
        for (const auto& action : alert->actions())
            if (action->style() == style) {
                ASSERT_TRUE(alert->pressAction(action));
                break;
            }
        // The alert must be gone before the next call; otherwise that call could find the old
        // confirmation still current and press a button on it.
        run([&] { return !alerts->alertVisible(); }, std::chrono::seconds(5));
    };
    // Cancel goes first because the exit choice sets the checked-out state, after which a cancel
    // could not be told apart from an exit.
    pressInConfirmation(tv::TVAlertActionStyle::Cancel);
    EXPECT_FALSE(GNTSystem::checkedOut()) << "cancel stays";
    pressInConfirmation(tv::TVAlertActionStyle::Destructive);
    EXPECT_TRUE(run([] { return GNTSystem::checkedOut(); }, std::chrono::seconds(5))) << "the exit choice checks out";
    // Leaves the process as not checked out for the tests that follow.
    GNTSystem::resetCheckOutForTesting();
}

} // namespace
} // namespace gantry
