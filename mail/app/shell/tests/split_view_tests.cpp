// The mail browser's split view: how many columns each device shows, the
// collapse and separate rules, the back swipe that a searching list refuses,
// and the width requests behind the column modes.
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/shell/mail_app_columns.h"
#include "mail/app/shell/mail_app_compose.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/mf_ui_debugging_overlay_view_controller.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/shell/tests/screen_kept.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_library.h"
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/touchviews_file_image.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_image_picker_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace tessel::quillon {
namespace {

using namespace tessel::tv;
using Mode = TVSplitViewControllerDisplayMode;
using SizeClass = TVUserInterfaceSizeClass;

// A message list whose back navigation the test controls.
class TestList : public TVViewController, public MFViewControllerAdditions {
public:
    // The flag is read at the moment of the question, so a test can flip it between two swipes on
    // the same browser.
    bool searching = false;
    bool allowBackNavigationForSplitViewController(TVSplitViewController&) override { return !searching; }
};

// Stands in for the application object as the pane's delegate.
class ColumnsDelegate : public tv::TVMultiColumnViewControllerDelegate {
public:
    // Weak, so the delegate does not keep the split view alive. Until the browser's constructor
    // fills it in, lock() gives null and a report is recorded in last without being passed on.
    std::weak_ptr<MailSplitViewController> svc;
    // Empty until the first report, which lets a test tell "never told" from a reported count.
    std::optional<unsigned> last;
    void multiColumnViewControllerWillShowColumns(tv::TVMultiColumnViewController&, unsigned columns) override {
        last = columns;
        if (auto s = svc.lock()) s->setNumVisibleColumns(columns);
    }
};

// The first three fields go to the process-wide screen through pretendToBe. The horizontal size
// class is not a screen property here: Browser puts it in the window's traits.
struct Device {
    TVRect bounds;
    TVUserInterfaceIdiom idiom;
    double scale;
    SizeClass horizontal;
};

// Changes the shared main screen, so it has to run before anything that chooses a layout from it,
// and the caller needs a ScreenKept if the change must not outlast the test. The size class in d
// is left unused.
void pretendToBe(const Device& d) {
    TVScreen::mainScreen().setBounds(d.bounds);
    TVScreen::mainScreen().setIdiom(d.idiom);
    TVScreen::mainScreen().setScale(d.scale);
}

using testing::ScreenKept;

// A complete mail browser in a key window: a list stack inside the multi-column primary, and a
// detail stack as the secondary. Members stay public so that tests can drive either side directly.
struct Browser {
    ScreenKept screen; // first: put back after everything below has gone
    std::shared_ptr<TVViewController> picker = std::make_shared<TVViewController>();
    std::shared_ptr<TestList> list = std::make_shared<TestList>();
    std::shared_ptr<TVViewController> detailRoot = std::make_shared<TVViewController>();
    std::shared_ptr<MailNavigationController> nav;
    std::shared_ptr<MailDetailNavigationController> detail;
    std::shared_ptr<tv::TVMultiColumnViewController> mcvc;
    std::shared_ptr<MailSplitViewController> svc;
    std::shared_ptr<ColumnsDelegate> columnsDelegate = std::make_shared<ColumnsDelegate>();
    std::shared_ptr<TVWindow> window;

    // Builds from the inside out: stacks, multi-column controller, split view, then the window.
    // numVisibleColumns counts primary columns, so 2 asks for mailboxes and list beside the
    // detail, three columns in all.
    Browser(const Device& d, unsigned numVisibleColumns) {
        pretendToBe(d);
        picker->setTitle("Mailboxes");
        list->setTitle("Inbox");
        nav = std::make_shared<MailNavigationController>();
        nav->initWithRootViewController(picker);
        // The list goes above the picker without animation, so the stack is settled at once. Two
        // entries are needed: the two-column mode moves the picker into its own column, and a back
        // swipe needs something to pop to.
        nav->pushViewControllerAnimated(list, false);
        detail = std::make_shared<MailDetailNavigationController>();
        detail->initWithRootViewController(detailRoot);
        mcvc = std::make_shared<tv::TVMultiColumnViewController>();
        // One width per primary column. The widths tests depend on these numbers: 320 + 320 is the
        // bulk of the 640.5 expected in two-column mode.
        mcvc->initWithNavigationControllerColumnWidths(nav, {320, 320});
        mcvc->setDelegate(columnsDelegate);
        svc = std::make_shared<MailSplitViewController>();
        svc->initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
            mcvc, nav, detail, numVisibleColumns);
        // Linked after the split view is initialised, and before the window's first layout and the
        // run loop turn, so column reports from those steps reach setNumVisibleColumns.
        columnsDelegate->svc = svc;
        window = std::make_shared<TVWindow>(d.bounds);
        // The traits are set before the root view controller is attached, so the first layout
        // already sees the device's size class and does not start in one layout and switch to
        // another.
        TVTraitCollection t;
        t.horizontalSizeClass = d.horizontal;
        t.verticalSizeClass = SizeClass::Regular;
        t.userInterfaceIdiom = d.idiom;
        window->setTraitCollection(t);
        window->setRootViewController(svc);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        // The two-column request is queued on the main queue.
        runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        // The first layout came before the queued request ran. This one applies whatever column
        // width that request asked for, so tests start from a settled state.
        window->layoutIfNeeded();
    }

    // Columns side by side in view, an overlaid primary counted.
    unsigned columnsInView() const {
        // The collapsed check comes first because a collapsed split view shows one stack whatever
        // the column count says. A hidden primary leaves just the detail. Otherwise the detail is
        // added to the primary's columns, so 2 visible primary columns give 3.
        if (svc->isCollapsed()) return 1;
        if (svc->displayMode() == Mode::PrimaryHidden) return 1;
        return mcvc->numberOfVisibleColumns() + 1;
    }
};

// The one device here with a compact width, so the one on which a new browser starts collapsed.
const Device kPhone{{0, 0, 390, 844}, TVUserInterfaceIdiom::Phone, 3, SizeClass::Compact};
const Device kTabletPortrait{{0, 0, 834, 1194}, TVUserInterfaceIdiom::Pad, 2, SizeClass::Regular};
// Wide enough for two primary columns by default. The 1200-point tablet below has the same idiom,
// scale and size class but gets one, so the two differ in bounds alone.
const Device kLargeTabletLandscape{{0, 0, 1366, 1024}, TVUserInterfaceIdiom::Pad, 2, SizeClass::Regular};
const Device kTablet1200Landscape{{0, 0, 1200, 834}, TVUserInterfaceIdiom::Pad, 2, SizeClass::Regular};

// Device, stored default and showPrimary are the inputs, and the other numbers are expectations.
// The chosen column count and the columns in view are kept apart because they can differ: a phone
// with a stored 2 chooses 2 but shows 1.
struct ColumnCase {
    const char* name;
    Device device;
    std::optional<int> userDefault;   // "kMFMailApplicationNumVisibleColumnsUserDefaultsKey"
    bool showPrimary;                 // slide the primary in (portrait overlay)
    unsigned numVisibleColumns;       // primary columns chosen at launch
    bool collapsed;
    unsigned columnsInView;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class SplitViewColumns : public ::testing::TestWithParam<ColumnCase> {};

// Runs the launch decision first, then feeds its result to a browser, so both the chosen number
// and the layout it leads to are checked for each case.
TEST_P(SplitViewColumns, ShowsColumnsBySizeClassAndUserDefault) {
    const auto& c = GetParam();
    // Taken before pretendToBe. The keeper inside Browser is made later, when the screen already
    // has the pretended values, so it could not bring back the earlier ones.
    ScreenKept screen;
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    pretendToBe(c.device);
    // The defaults are the process's: a choice an earlier case stored goes.
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kMFMailApplicationNumVisibleColumnsUserDefaultsKey);
    // An empty optional leaves the key absent, which is a different case from a stored value: the
    // choice then falls to the device.
    if (c.userDefault) defaults.setObjectForKey(*c.userDefault, kMFMailApplicationNumVisibleColumnsUserDefaultsKey);
    // Has to follow both pretendToBe and the stored default, since the result varies with each: on
    // the large tablet it is 2 with nothing stored and 1 with a stored 1.
    unsigned n = MailAppColumns::defaultNumVisibleColumns();
    EXPECT_EQ(n, c.numVisibleColumns);

    Browser b(c.device, n);
    if (c.showPrimary) b.svc->setPrimaryVisibleAnimatedCompletion(true, false);
    b.window->layoutIfNeeded();
    EXPECT_EQ(b.svc->isCollapsed(), c.collapsed);
    EXPECT_EQ(b.columnsInView(), c.columnsInView);
    EXPECT_EQ(b.svc->primaryViewController(), b.mcvc);
    // Checked just for cases that did not ask for the primary, because showing it explicitly may
    // replace the automatic mode.
    if (!c.showPrimary) EXPECT_EQ(b.svc->preferredDisplayMode(), Mode::Automatic);
    if (c.columnsInView == 3) {
        ASSERT_TRUE(b.columnsDelegate->last.has_value());
        EXPECT_EQ(*b.columnsDelegate->last, 2u);
        // The two 320-point columns make 640. The remaining half point equals one pixel at this
        // device's scale of 2.
        EXPECT_DOUBLE_EQ(b.svc->primaryColumnWidth(), 640.5);
        // The mailbox list sits in a column of its own.
        ASSERT_EQ(b.mcvc->navigationControllers().size(), 2u);
        EXPECT_EQ(b.picker->parentViewController(), b.mcvc->navigationControllers().front());
    }
}

// The rows pair up to isolate one input at a time. Portrait runs with the primary shown and
// hidden, giving 2 and 1 columns in view. The large tablet runs with nothing stored, with 1 and
// with 7: the out-of-range 7 is ignored and gives the same 2 primary columns as no value at all.
// The 1200-point tablet shows that landscape by itself does not bring the second primary column.
INSTANTIATE_TEST_SUITE_P(
    Devices, SplitViewColumns,
    ::testing::Values(ColumnCase{"PhoneCompactWidth", kPhone, std::nullopt, false, 1, true, 1},
                      ColumnCase{"TabletPortraitWithPrimaryShown", kTabletPortrait, std::nullopt, true, 1, false, 2},
                      ColumnCase{"TabletPortraitPrimaryHidden", kTabletPortrait, std::nullopt, false, 1, false, 1},
                      ColumnCase{"LargeTabletLandscape", kLargeTabletLandscape, std::nullopt, false, 2, false, 3},
                      ColumnCase{"LargeTabletLandscapeUserChoseOne", kLargeTabletLandscape, 1, false, 1, false, 2},
                      ColumnCase{"PhoneUserDefaultTwo", kPhone, 2, false, 2, true, 1},
                      ColumnCase{"Tablet1200IsNotLarge", kTablet1200Landscape, std::nullopt, false, 1, false, 2},
                      ColumnCase{"CorruptUserDefaultFallsBack", kLargeTabletLandscape, 7, false, 2, false, 3}),
    [](const ::testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });

// First calls the collapse rule directly, where true means the split view has dealt with the
// detail and the platform must not push it. Then it runs a real collapse through the traits and
// checks the same outcome in the stack.
TEST(SplitViewDelegate, CollapseKeepsDetailOutUnlessItShowsAMessageAndTheDetailHasFocus) {
    Browser b(kLargeTabletLandscape, 1);
    // No conversation view with a reference message: the detail never joins
    // the list's stack, whatever the focus.
    for (bool focus : {true, false}) {
        b.svc->setPrimaryHasFocus(focus);
        EXPECT_TRUE(b.svc->splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(*b.svc, b.detail,
                                                                                                       b.mcvc));
    }
    // Going compact keeps the list on top.
    b.svc->setPrimaryHasFocus(false);
    TVTraitCollection compact;
    compact.horizontalSizeClass = SizeClass::Compact;
    compact.verticalSizeClass = SizeClass::Regular;
    // Size class changes reach the split view through the window. The collapse is asserted after
    // the layout pass, so keep the two calls together.
    b.window->setTraitCollection(compact);
    b.window->layoutIfNeeded();
    ASSERT_TRUE(b.svc->isCollapsed());
    EXPECT_EQ(b.nav->topViewController(), b.list);
    EXPECT_FALSE(b.svc->isDetailVisible());
    EXPECT_TRUE(b.svc->_splitViewControllerIsPrimaryVisible(*b.svc));

    // Separating: the detail comes back as the secondary.
    EXPECT_EQ(b.svc->splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(*b.svc, b.mcvc), b.detail);
    // When the collapse had pushed it, the platform takes it back itself.
    b.nav->pushViewControllerAnimated(b.detail, false);
    // The detail was pushed by hand to imitate a collapse that let it join the list. Visibility
    // follows the stack: with the detail on top, the primary no longer counts as visible, and the
    // separate rule answers null instead of the detail.
    EXPECT_TRUE(b.svc->isDetailVisible());
    EXPECT_FALSE(b.svc->_splitViewControllerIsPrimaryVisible(*b.svc));
    EXPECT_EQ(b.svc->splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(*b.svc, b.mcvc), nullptr);
}

// The detail shows a conversation opened for a message.
std::shared_ptr<MFConversationViewController> showConversation(Browser& b, bool singleMessage) {
    auto conversation = MFConversationViewController::init();
    // The reference message is what makes the detail eligible to join the list's stack on
    // collapse. Without one, as in the test above, the detail stays out even when it has focus.
    conversation->setReferenceMessageShowingSingleMessage(std::make_shared<mail::MFLibraryMessage>(), singleMessage);
    // Replaces the whole detail stack, so detailRoot is no longer in it afterwards.
    b.detail->setViewControllers({conversation});
    b.window->layoutIfNeeded();
    return conversation;
}

// Takes each rule through a real collapse and back. The detail joins the list's stack in the first
// row alone, where all three flags are false. Every other row sets exactly one flag, which shows
// that each is enough to keep it out.
TEST(SplitViewDelegate, CollapseRulesWithAReferenceMessage) {
    struct Case { bool alwaysVisible, dimmed, primaryHasFocus, handled; };
    // handled: the detail stays out of the list's stack.
    const Case cases[] = {
        {false, false, false, false},
        {false, false, true, true},
        {true, false, false, true},
        {false, true, false, true},
    };
    for (const auto& c : cases) {
        // A new browser for each row, so that dimming, focus and stack changes from one row cannot
        // affect the next.
        Browser b(kLargeTabletLandscape, 1);
        showConversation(b, false);
        b.svc->setPrimaryAlwaysVisible(c.alwaysVisible);
        if (c.dimmed) b.svc->setDetailDimmedAboveViewControllersAnimated(true, {b.detail}, false);
        // Focus is set last, after the conversation and the dimming are in place and right before
        // the collapse that reads it.
        b.svc->setPrimaryHasFocus(c.primaryHasFocus);
        TVTraitCollection compact;
        compact.horizontalSizeClass = SizeClass::Compact;
        compact.verticalSizeClass = SizeClass::Regular;
        b.window->setTraitCollection(compact);
        b.window->layoutIfNeeded();
        ASSERT_TRUE(b.svc->isCollapsed());
        SCOPED_TRACE(::testing::Message() << c.alwaysVisible << c.dimmed << c.primaryHasFocus);
        EXPECT_EQ(b.svc->isDetailVisible(), !c.handled);
        EXPECT_EQ(b.nav->topViewController() == b.detail, !c.handled);
        // front() needs a dimming view to exist, which holds just in the dimmed row. The view is
        // hidden rather than removed, so it can return on separation.
        if (c.dimmed) EXPECT_TRUE(b.svc->detailDimmingViews().front()->isHidden());
        // Back to regular: the detail is the secondary again.
        TVTraitCollection regular = compact;
        // Copied from the compact traits with one field changed, so the width is the sole reason
        // for the separation.
        regular.horizontalSizeClass = SizeClass::Regular;
        b.window->setTraitCollection(regular);
        b.window->layoutIfNeeded();
        EXPECT_FALSE(b.svc->isCollapsed());
        EXPECT_EQ(b.svc->secondaryViewController(), b.detail);
        // Holds for every row: where the collapse had pushed the detail, the separation must have
        // taken it off again to leave the list on top.
        EXPECT_EQ(b.nav->topViewController(), b.list);
        if (c.dimmed) EXPECT_FALSE(b.svc->detailDimmingViews().front()->isHidden());
    }
}

// One touch, described by the values a pan recognizer would report, and whether the overlay swipe
// may start from it. Translation gives the direction and velocity the speed, so a case can vary
// them separately.
struct SwipeCase {
    const char* name;
    TVPoint location;      // window coordinates
    TVPoint translation;
    TVPoint velocity;
    double scrollOffset;   // < 0: no scroll view under the touch
    int conversation;      // 0 none, 1 single message, 2 whole conversation
    bool begins;
};
void PrintTo(const SwipeCase& c, std::ostream* os) { *os << c.name; }
class OverlaySwipe : public ::testing::TestWithParam<SwipeCase> {};

TEST_P(OverlaySwipe, BeginsOnlyWhereTheRulesAllow) {
    const auto& c = GetParam();
    Browser b(kTabletPortrait, 1);
    // The swipe rules under test belong to the portrait overlay layout with the primary out of
    // view, so a browser in another state stops the test here.
    ASSERT_EQ(b.svc->displayMode(), Mode::PrimaryHidden);
    ASSERT_TRUE(b.svc->_isPortrait());
    if (c.conversation) showConversation(b, c.conversation == 1);
    // Puts a horizontal scroll view under the touch. The band runs from y 300 to 700 across the
    // full 834 points and is converted to the host's coordinates, so touches at y 500 fall inside
    // it.
    if (c.scrollOffset >= 0) {
        auto host = b.detail->topViewController()->view();
        auto scroll = std::make_shared<TVScrollView>(host->convertRectFromView(TVRect(0, 300, 834, 400), nullptr));
        // Content much wider than the 834-point frame leaves room to scroll, which makes an offset
        // of 50 an ordinary scrolled position.
        scroll->setContentSize({3000, 400});
        scroll->setContentOffset({c.scrollOffset, 0});
        host->addSubview(scroll);
        b.window->layoutIfNeeded();
    }
    MFPanGestureRecognizer pan;
    pan.setTestValues(c.location, c.translation, c.velocity);
    EXPECT_EQ(b.svc->_swipeRecognizerShouldBegin(pan), c.begins);
}

// A translation of (52, 30) rises at about 30 degrees and passes, while (10, 30) is about 72
// degrees and fails the 60-degree limit. The two scrolled cases share a speed of 3000, so it is x
// 10 against x 100 that decides. A quarter of the 834-point width is 208.5: with a whole
// conversation open, x 150 begins and x 300 does not, but a single message lifts that limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlaySwipe,
    ::testing::Values(
        SwipeCase{"ForwardAt30Degrees", {200, 500}, {52, 30}, {300, 0}, -1, 0, true},
        SwipeCase{"SteeperThan60Degrees", {200, 500}, {10, 30}, {300, 0}, -1, 0, false},
        SwipeCase{"Backward", {200, 500}, {-40, 0}, {-300, 0}, -1, 0, false},
        SwipeCase{"NoHorizontalMove", {200, 500}, {0, 0}, {0, 0}, -1, 0, false},
        SwipeCase{"ScrolledViewFarFromEdge", {100, 500}, {40, 0}, {3000, 0}, 50, 0, false},
        SwipeCase{"ScrolledViewAtEdgeAndFast", {10, 500}, {40, 0}, {3000, 0}, 50, 0, true},
        SwipeCase{"UnscrolledViewDoesNotBlock", {100, 500}, {40, 0}, {300, 0}, 0, 0, true},
        SwipeCase{"ConversationBeyondLeadingQuarter", {300, 500}, {40, 0}, {300, 0}, -1, 2, false},
        SwipeCase{"ConversationInLeadingQuarter", {150, 500}, {40, 0}, {300, 0}, -1, 2, true},
        SwipeCase{"SingleMessageAnywhere", {300, 500}, {40, 0}, {300, 0}, -1, 1, true}),
    [](const ::testing::TestParamInfo<SwipeCase>& i) { return std::string(i.param.name); });

// Feeds one continuous pan to the handler and watches the display mode. The retreat is measured
// from the farthest point reached, 60, not from the start: at x 15 the finger is still ahead of
// its starting x of 10, yet the primary hides.
TEST(OverlaySwipe, HysteresisShowsOnceAndHidesOnlyAfterMovingBack40Points) {
    Browser b(kTabletPortrait, 1);
    auto panRef = std::make_shared<MFPanGestureRecognizer>();
    auto& pan = *panRef;
    // Translation is worked out from a fixed start at x 10, so location and translation always
    // agree: x 60 means 50 points travelled. The same recognizer is reused because the handler
    // follows one gesture across calls.
    auto step = [&](TVGestureRecognizerState state, double x, double vx) {
        pan.setTestValues({x, 500}, {x - 10, 0}, {vx, 0});
        pan.setTestState(state);
        b.svc->_swipedBack(pan);
    };
    step(TVGestureRecognizerState::Began, 10, 300);
    // The value is 1 after the swipe has shown the primary and becomes 2 once it has hidden it
    // again.
    EXPECT_EQ(b.svc->lastGestureRecognized(), 1u);
    EXPECT_EQ(b.svc->displayMode(), Mode::PrimaryOverlay);
    step(TVGestureRecognizerState::Changed, 60, 300);   // still forward: nothing new
    EXPECT_EQ(b.svc->displayMode(), Mode::PrimaryOverlay);
    step(TVGestureRecognizerState::Changed, 40, -300);  // 20 back: within the hysteresis
    EXPECT_EQ(b.svc->displayMode(), Mode::PrimaryOverlay);
    step(TVGestureRecognizerState::Changed, 15, -300);  // 45 back
    EXPECT_EQ(b.svc->lastGestureRecognized(), 2u);
    EXPECT_EQ(b.svc->displayMode(), Mode::PrimaryHidden);
    step(TVGestureRecognizerState::Changed, 12, 0);     // no velocity: nothing
    EXPECT_EQ(b.svc->lastGestureRecognized(), 2u);
}

// Checks the life of the dimming view by calling the collapse and separate rules directly, without
// changing the window's traits.
TEST(SplitViewDelegate, DimmedDetailIsHiddenWhileCollapsedAndShownAgainOnSeparation) {
    Browser b(kLargeTabletLandscape, 1);
    b.svc->setDetailDimmedAboveViewControllersAnimated(true, {b.detail}, false);
    b.svc->setDetailDimmedAboveViewControllersAnimated(true, {b.detail}, false);
    ASSERT_EQ(b.svc->detailDimmingViews().size(), 1u);   // dimming twice adds once
    // Held by a shared pointer so that the view can still be examined after the split view has
    // dropped it from its list.
    auto dim = b.svc->detailDimmingViews().front();
    EXPECT_DOUBLE_EQ(dim->alpha(), 1);
    EXPECT_TRUE(b.svc->splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(*b.svc, b.detail, b.mcvc));
    b.svc->splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(*b.svc, b.mcvc);
    EXPECT_FALSE(dim->isHidden());
    // Turning dimming off needs no list of controllers. It empties the list of dimming views and
    // also detaches the view from its superview, so nothing is left covering the detail.
    b.svc->setDetailDimmedAboveViewControllersAnimated(false, {}, false);
    EXPECT_TRUE(b.svc->detailDimmingViews().empty());
    EXPECT_FALSE(b.svc->detailDimmed());
    EXPECT_EQ(dim->superview(), nullptr);
}

// Tries the same swipe three times on one browser and removes one obstacle at a time: the
// searching list, then the hidden back button. Only the last attempt pops to the picker, so the
// earlier refusals are not due to a missing setting.
TEST(SplitViewDelegate, BackSwipeIsRefusedWhileTheListSearches) {
    ScreenKept screen;
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    pretendToBe(kLargeTabletLandscape);
    // In this landscape layout a back swipe needs the setting. The next test makes the same swipe
    // without it and stays on the list.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, "LandscapeSwipeBack");
    Browser b(kLargeTabletLandscape, 1);
    ASSERT_FALSE(b.svc->_isPortrait());
    MFPanGestureRecognizer pan;

    b.list->searching = true;
    b.svc->_slideInOrNavigateBack(pan);
    EXPECT_EQ(b.nav->topViewController(), b.list);

    b.list->searching = false;
    b.list->navigationItem()->setHidesBackButton(true);
    b.svc->_slideInOrNavigateBack(pan);
    EXPECT_EQ(b.nav->topViewController(), b.list);

    b.list->navigationItem()->setHidesBackButton(false);
    b.svc->_slideInOrNavigateBack(pan);
    // The pop is animated, so the top controller is read after the transition has ended, with a
    // wait of at most one second.
    runloop::RunLoop::main().runUntil([&] { return !b.nav->isInTransition(); }, std::chrono::seconds(1));
    EXPECT_EQ(b.nav->topViewController(), b.picker);
    // The defaults belong to the process, so a value left behind would turn the back swipe on for
    // later tests.
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey("LandscapeSwipeBack");
}

// The counterpart of the test above: the list permits the swipe and its back button is not hidden,
// so the absent setting is what stops the pop.
TEST(SplitViewDelegate, NoBackSwipeOutsideTheOverlayLayoutWithoutTheSetting) {
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey("LandscapeSwipeBack");
    Browser b(kLargeTabletLandscape, 1);
    MFPanGestureRecognizer pan;
    b.svc->_slideInOrNavigateBack(pan);
    EXPECT_EQ(b.nav->topViewController(), b.list);
}

// Calls the two width requests directly on a browser that starts with one primary column, and
// reads the resulting width after each.
TEST(SplitViewWidths, TwoAndOneColumnRequests) {
    Browser b(kLargeTabletLandscape, 1);
    TVScreen::mainScreen().setScale(2);
    forceTwoColumnMode(*b.svc, *b.mcvc);
    EXPECT_DOUBLE_EQ(b.svc->primaryColumnWidth(), 640.5);

    // Neither width is 320 and their sum is 580, so the 320 expected next cannot have come from
    // the column widths.
    b.mcvc->setColumnWidths({300, 280});
    forceSingleColumnMode(*b.svc, *b.mcvc);
    EXPECT_DOUBLE_EQ(b.svc->primaryColumnWidth(), 320);
    // Already no wider than 320: no request.
    b.svc->setPreferredPrimaryColumnWidth(310);
    forceSingleColumnMode(*b.svc, *b.mcvc);
    EXPECT_DOUBLE_EQ(b.svc->primaryColumnWidth(), 310);
}

// A size transition of the split view is told, alongside it and at its
// end, only while the application was launched to run its tests.
TEST(SplitViewWidths, ASizeTransitionIsToldOnlyWhileTheApplicationRunsTests) {
    // The browser is built before the application object is swapped, and it is destroyed after the
    // swap is undone, since locals go in reverse order.
    Browser b(kLargeTabletLandscape, 1);
    auto previous = tv::TVApplication::sharedApplication();
    auto app = std::make_shared<MailAppController>();
    tv::TVApplication::setSharedApplication(app);
    // A destructor puts the earlier application back however the test ends, so later tests do not
    // inherit this one's object.
    struct Restore {
        std::shared_ptr<tv::TVApplication> previous;
        ~Restore() { tv::TVApplication::setSharedApplication(previous); }
    } restore{previous};
    std::vector<std::string> told;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Its address alone matters: it identifies these observers so that one call can remove both.
    const int owner = 0;
    // Registered for this split view, not for any sender. The lambda copies the name pointer,
    // which changes with each turn of the loop, but refers to told, so the observers must be
    // removed before told goes.
    for (const char* name : {MailSplitViewControllerWillTransitionToSizeNotification,
                             MailSplitViewControllerDidTransitionToSizeNotification})
        center.addObserver(&owner, name, b.svc.get(), [&told, name](const gnd::GndNotification&) { told.push_back(name); });
    for (bool testing : {false, true}) {
        SCOPED_TRACE(testing ? "launched to test" : "launched plainly");
        app->launchedToTest = testing;
        told.clear();
        // A fresh coordinator for each run. Calling finish() ends the transition by hand, so the
        // second notification needs no real animation.
        TVViewControllerTransitionCoordinator coordinator;
        b.svc->viewWillTransitionToSizeWithTransitionCoordinator({1024, 768}, coordinator);
        coordinator.finish();
        // Comparing whole vectors checks the order too: "will" must come before "did", with no
        // repeats. A plain launch must give an empty list.
        const std::vector<std::string> expected =
            testing ? std::vector<std::string>{MailSplitViewControllerWillTransitionToSizeNotification,
                                               MailSplitViewControllerDidTransitionToSizeNotification}
                    : std::vector<std::string>{};
        EXPECT_EQ(told, expected);
    }
    // The centre is shared by the process and would otherwise keep callbacks that refer to this
    // test's local vector.
    center.removeObserver(&owner);
}

// In a vertically compact layout a hidden toolbar stays hidden under a
// document preview and otherwise follows the shown view controller's
// hides-bottom-bar flag.
TEST(SplitViewNavigation, AHiddenToolbarInACompactHeightFollowsTheShownControllerUnlessItIsAPreview) {
    Browser b(kLargeTabletLandscape, 1);
    TVTraitCollection t = b.window->traitCollection();
    // Starts from the window's current traits so that the height class is the one thing that
    // changes.
    t.verticalSizeClass = SizeClass::Compact;
    b.window->setTraitCollection(t);
    ASSERT_EQ(b.detail->traitCollection().verticalSizeClass, SizeClass::Compact);
    struct Case {
        const char* what;
        std::shared_ptr<TVViewController> shown;
        bool hidden;
    };
    auto plain = std::make_shared<TVViewController>();
    auto hiding = std::make_shared<TVViewController>();
    hiding->setHidesBottomBarWhenPushed(true);
    auto preview = std::make_shared<PVPreviewController>(std::vector<std::string>{"file:///tmp/a.pdf"});
    // The flag is set to false on purpose: if the toolbar is still hidden, that comes from the
    // controller being a preview and not from its flag.
    preview->setHidesBottomBarWhenPushed(false);
    const Case cases[] = {{"plain", plain, false}, {"hides the bottom bar", hiding, true}, {"document preview", preview, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the stack and hides the toolbar before each push, since the rule concerns a
        // toolbar that is already hidden. The plain case must bring it back, and without the reset
        // that would carry into the next case.
        b.detail->setViewControllers({b.detailRoot});
        b.detail->setToolbarHidden(true);
        b.detail->pushViewControllerAnimated(c.shown, false);
        ASSERT_EQ(b.detail->topViewController(), c.shown);
        EXPECT_EQ(b.detail->isToolbarHidden(), c.hidden);
    }
    EXPECT_TRUE(MailAppCompose::isDocumentPreviewController(preview.get()));
    EXPECT_FALSE(MailAppCompose::isDocumentPreviewController(plain.get()));
    // A null controller is accepted and is simply not a preview.
    EXPECT_FALSE(MailAppCompose::isDocumentPreviewController(nullptr));
}

TEST(SplitViewNavigation, WillShowSetsTheDisplayModeButtonTitle) {
    Browser b(kLargeTabletLandscape, 1);
    auto delegate = std::make_shared<MailNavigationControllerDelegate>();
    // Installed after the browser's own pushes, so the first push this delegate sees is that of
    // "Archive".
    b.nav->setDelegate(delegate);
    auto other = std::make_shared<TVViewController>();
    other->setTitle("Archive");
    b.nav->pushViewControllerAnimated(other, false);
    EXPECT_EQ(b.svc->mailDisplayModeButtonTitle(), "Archive");
    // The recorded notification names the controller being left, the list, while the button title
    // above comes from the one being shown.
    EXPECT_EQ(mf_lastNavigationNotification().previousViewController, b.list);
    // The bottom of the stack has nothing before it, so the lookup gives null.
    EXPECT_EQ(mf_viewControllerBefore(*b.nav, b.nav->viewControllers().front().get()), nullptr);
}

// The list's navigation controller clips what slides in under its edges
// while a push runs, and only then.
TEST(SplitViewNavigation, TheListsNavigationClipsItsContentWhileAPushRuns) {
    Browser b(kPhone, 1);
    EXPECT_FALSE(b.nav->view()->clipsToBounds());
    // Must be animated: without a running transition there would be no moment at which clipping is
    // on.
    b.nav->pushViewControllerAnimated(std::make_shared<TVViewController>(), true);
    ASSERT_TRUE(b.nav->isInTransition());
    EXPECT_TRUE(b.nav->view()->clipsToBounds());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !b.nav->isInTransition(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(b.nav->view()->clipsToBounds());
}

// With "EnableDoubleTapToShowSpec", a double tap on the list's bar opens the
// photo library's picker, without editing; the picture picked is laid over
// the screen by the design overlay once the picker has gone.
TEST(SplitViewNavigation, ADoubleTapOnTheBarPicksAPictureForTheDesignOverlay) {
    // The setting has to be in place before the browser is built, because the double-tap
    // recognizer is attached when the list appears.
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, "EnableDoubleTapToShowSpec");
    // Authorization is granted up front, before the asset is saved and the picker opened. It is
    // process-wide state and is put back at the end.
    photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::Authorized);
    // The process id keeps test processes running at the same time from writing to the same file.
    const auto png = std::filesystem::temp_directory_path() / ("design_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(TVWriteBitmapPNG(*TVBitmapImage::blank(30, 60, 1), png));
    ASSERT_TRUE(photos::PHSaveAssetWithURL("file://" + png.string()));
    // The temporary file is no longer needed once saved. The comparison at the end reads the
    // picture from the path the picker lists instead.
    std::filesystem::remove(png);

    Browser b(kPhone, 1);
    ASSERT_TRUE(b.nav->navbarDoubleTapRecognizer()) << "attached when the list appeared";
    auto bar = b.nav->navigationBar();
    // The injector works on the window, so the bar's bounds are converted to window coordinates
    // before the midpoint is tapped.
    const TVRect barRect = bar->convertRectToView(bar->bounds(), b.window.get());
    TVEventInjector inject(b.window);
    inject.tap({barRect.midX(), barRect.midY()}, 2);
    inject.flush();
    auto picker = std::dynamic_pointer_cast<TVImagePickerController>(b.nav->presentedViewController());
    ASSERT_TRUE(picker) << "the double tap presents the picker";
    // The user picks once the picker has slid up.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !picker->isBeingPresented(); }, std::chrono::seconds(5)));
    EXPECT_EQ(picker->sourceType(), TVImagePickerControllerSourceType::PhotoLibrary);
    EXPECT_FALSE(picker->allowsEditing());
    ASSERT_FALSE(picker->shownAssets().empty());

    // The last index is the asset that back() returns in the size comparison below. The list must
    // not be empty, or the subtraction would wrap round, which is why that is asserted first.
    picker->pickAssetAtIndex(picker->shownAssets().size() - 1);
    std::shared_ptr<MFUIDebuggingOverlayViewController> overlay;
    // The picker has to go before the overlay can be presented. Meanwhile the cast gives null,
    // both for the picker and for no controller at all, so polling continues until the overlay
    // itself is there.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            overlay = std::dynamic_pointer_cast<MFUIDebuggingOverlayViewController>(b.nav->presentedViewController());
            return overlay != nullptr;
        },
        std::chrono::seconds(5)));
    ASSERT_TRUE(overlay->specImageView() && overlay->specImageView()->image());
    EXPECT_EQ(overlay->specImageView()->image()->size(),
              TVImageWithContentsOfFile(picker->shownAssets().back())->size());
    // Puts the photo authorization and the defaults back, so that later tests see neither the
    // access nor the double-tap setting.
    photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::NotDetermined);
    gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
}

} // namespace
} // namespace tessel::quillon
