// The swipe handler against a host of fixed geometry (thresholds, the edge
// shortcut, rubber-banding, the lift-off decision, closing by touch), and
// the swipable table: removal with its scan line, edit mode, and a swipe
// made of injected touches that leaves a row open.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {
namespace {

using tv::TVGestureRecognizerState;
using tv::TVPoint;
using tv::TVRect;

// One item in a container of a given width.
class FakeHost : public MFSwipeActionHost {
public:
    // The item fills the top 90 points of a container 600 high, which leaves the space from y = 90
    // down as "elsewhere" for the dismissal tests.
    explicit FakeHost(double width) {
        container = std::make_shared<tv::TVView>(TVRect(0, 0, width, 600));
        item = std::make_shared<tv::TVView>(TVRect(0, 0, width, 90));
        container->addSubview(item);
    }
    std::shared_ptr<tv::TVView> gestureRecognizerView() override { return container; }
    std::shared_ptr<tv::TVView> itemContainerView() override { return container; }
    std::shared_ptr<tv::TVView> viewForItemAtIndexPath(const tv::TVIndexPath&) override { return item; }
    // Agrees with the item's frame: y = 89 is row 0, y = 90 is already no item.
    std::optional<tv::TVIndexPath> indexPathForTouchLocation(TVPoint p) override {
        if (p.y < 90) return tv::TVIndexPath::indexPathForRowInSection(0, 0);
        return std::nullopt;
    }
    // No actions on either side: the handler tests take their thresholds from the configurator's
    // fixed configuration, not from the widths of buttons.
    std::vector<std::shared_ptr<MFSwipeAction>> leadingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath&) override { return {}; }
    std::vector<std::shared_ptr<MFSwipeAction>> trailingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath&) override { return {}; }
    // The completion is dropped and never called, so a test on this host cannot wait for a removal
    // to finish.
    void animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(const std::shared_ptr<MFSwipeAction>&,
                                                                     const tv::TVIndexPath&, const MFSwipeInfo&,
                                                                     std::function<void(bool)>) override {}
    std::shared_ptr<tv::TVView> container, item;
};

// Hands out a fixed configuration and records what the handler reports.
class RecordingConfigurator : public MFSwipeActionUIConfigurator {
public:
    // The base class gets the host as a plain pointer, so the host must outlive the configurator.
    // setUp runs in this constructor's body, when the configuration is already stored and virtual
    // calls reach the overrides below.
    RecordingConfigurator(FakeHost* host, MFSwipeConfiguration c) : MFSwipeActionUIConfigurator(host, 0), configuration(c) {
        setUp();
    }
    // Just the direction is filled in. The thresholds are returned as given, so their sign has to
    // suit the swipe a test makes: negative for one to the left.
    MFSwipeConfiguration configureForSwipeDirectionStartingAtTouchLocation(uint64_t direction, TVPoint) override {
        MFSwipeConfiguration c = configuration;
        c.direction = direction;
        return c;
    }
    bool swipeHandlerMayBeginSwipeAtLocation(MFSwipeHandler&, TVPoint) override { return true; }
    // Answers the same for a finger going down and one coming up. A touch on the item is therefore
    // refused in both phases, unlike in the table, where lifting the finger on the open row closes
    // it.
    bool touchAtLocationShouldDismissSwipedItemIsTouchUp(TVPoint p, bool) override { return p.y >= 90; }
    void swipeHandlerDidGenerateSwipeWithInfo(MFSwipeHandler&, const MFSwipeInfo& info) override { moves.push_back(info); }
    void swipeHandlerDidConfirmSwipeWithInfo(MFSwipeHandler&, const MFSwipeInfo& info) override { confirmed.push_back(info); }
    void swipeHandlerDidEndSwipe(MFSwipeHandler&) override { ++ended; }
    // The cast holds because the constructor accepts no host but a FakeHost.
    std::shared_ptr<tv::TVView> swipedItemView() override { return static_cast<FakeHost*>(host_)->item; }

    MFSwipeConfiguration configuration;
    std::vector<MFSwipeInfo> moves, confirmed;
    int ended = 0;
};

class SwipeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { runloop::RunLoop::setMainThread(); }
    // Each call starts over with a new host, a new handler and empty records, which lets a test
    // run its cases in a loop without one leaking into the next.
    void make(double width, MFSwipeConfiguration c) {
        host = std::make_unique<FakeHost>(width);
        configurator = std::make_unique<RecordingConfigurator>(host.get(), c);
    }
    MFSwipeHandler& handler() { return *configurator->swipeHandler(); }
    tv::TVPanGestureRecognizer& pan() { return *handler().swipeActionPanRecognizer(); }
    // One step of the pan with its figures, as the recognizer reports it.
    void step(TVGestureRecognizerState s, double x, double translation, double velocity) {
        // The figures go in before the state, so that whatever the state change sets off reads
        // this step's numbers. The height of 40 keeps the finger on the item, which ends at 90.
        pan().setTestValues({x, 40}, {translation, 0}, {velocity, 0});
        pan().setTestState(s);
    }
    // Members are destroyed in reverse order, so the configurator goes first and its plain pointer
    // to the host stays valid to the end. Keep the host declared above it.
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<RecordingConfigurator> configurator;
};

// A swipe to the left moves the item to negative offsets: it rests open at -148 and confirms at
// -300. The direction given here is a placeholder that the configurator replaces when the swipe
// starts.
MFSwipeConfiguration trailing(bool destructive, bool triggered) {
    return {MFSwipeDirectionNone, destructive, triggered, -148, -300};
}

TEST_F(SwipeHandlerTest, RecordsAndNames) {
    EXPECT_EQ(MFSwipeDirectionName(MFSwipeDirectionLeft), "MFSwipeDirectionLeft");
    EXPECT_EQ(MFSwipeStateName(MFSwipeStatePerformingAction), "MFSwipeStatePerformingAction");
    // A value that is no state gives an empty name rather than an error.
    EXPECT_EQ(MFSwipeStateName(9), "");
    EXPECT_EQ(MFSwipeDirectionMultiplier(MFSwipeDirectionLeft), -1);
    // No direction multiplies by 1, so a figure passed through it keeps its sign.
    EXPECT_EQ(MFSwipeDirectionMultiplier(MFSwipeDirectionNone), 1);
    MFSwipeConfiguration c{MFSwipeDirectionLeft, true, true, -148, -300};
    // The second flag, whether the action can be triggered by the swipe, does not appear in the
    // text; two configurations that differ just there read alike.
    EXPECT_EQ(c.description(), "{ MFSwipeDirectionLeft, destructive: YES, open: -148.000000, confirm: -300.000000}");
    make(375, c);
    EXPECT_TRUE(handler().isActive());
    EXPECT_EQ(pan().hysteresis(), 25);
    EXPECT_FALSE(pan().canPanVertically());
    // The closing recognizer stays off while nothing is open, so that it takes no taps meant for
    // the items.
    EXPECT_FALSE(handler().dismissalGestureRecognizer()->isEnabled());
}

TEST_F(SwipeHandlerTest, AFastFlickNearTheEdgeConfirmsADestructiveActionEarlyAndSpringsToTheThreshold) {
    // The cases come in pairs one point to either side of a shortened threshold. At factor 0.5 it
    // is 0.5 x 300 = 150, so 151 confirms and 149 does not; at 0.8 it is 240, so 241 confirms.
    // Outside the zone the full 300 counts, and 250 or 290 falls short.
    struct Case {
        double width, x, velocity, offset;
        bool met;
    } cases[] = {
        // 375 wide: zone 75, factor 0.66 at 1500 pt/s; 0.66 x 300 = 198.
        {375, 60, -1500, -199, true},
        {375, 60, -1500, -197, false},
        {375, 80, -1500, -250, false}, // outside the zone
        // 414 wide: zone 90, factor clamped to 0.5 at a slow 500 pt/s.
        {414, 85, -500, -151, true},
        {414, 85, -500, -149, false},
        // Other widths: zone 50.
        {320, 45, -3000, -241, true}, // factor 0.8
        {320, 55, -3000, -290, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.x << " offset " << c.offset);
        make(c.width, trailing(true, false));
        // The swipe begins 20 points further right, outside the zone in each case (80 against a
        // zone of 75 in the first). The shortcut therefore goes by where the finger is at the
        // later step, not where the swipe began.
        step(TVGestureRecognizerState::Began, c.x + 20, -20, c.velocity);
        EXPECT_EQ(handler().currentSwipeConfiguration().direction, MFSwipeDirectionLeft);
        step(TVGestureRecognizerState::Changed, c.x, c.offset, c.velocity);
        EXPECT_EQ(handler().currentSwipeState(), c.met ? MFSwipeStateMetConfirmationThreshold : MFSwipeStateNormal);
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(configurator->moves.empty());
        if (c.met) {
            EXPECT_TRUE(configurator->moves.back().animated);
            // The item springs ahead of the finger to the threshold, and the adjustment is the gap
            // it has jumped. With the finger at -199 that is -300 + 199 = -101.
            EXPECT_DOUBLE_EQ(handler().confirmationTranslationAdjustment(), -300 - c.offset);
            ASSERT_TRUE(handler().swipeFeedbackBehavior());
            EXPECT_EQ(handler().swipeFeedbackBehavior()->currentState(), "confirm");
        }
    }
}

TEST_F(SwipeHandlerTest, DraggingPastTheLimitRubberBandsAndAnActionThatCannotBeTriggeredNeverConfirms) {
    make(375, trailing(false, true));
    step(TVGestureRecognizerState::Began, 300, -30, -100);
    // The finger is 100 points past the confirmation threshold of -300. The excess counts with the
    // power 0.7, about 25.1, so the item sits near -325 instead of -400. At x = 200 the edge
    // shortcut plays no part.
    step(TVGestureRecognizerState::Changed, 200, -400, -100);
    EXPECT_EQ(handler().currentSwipeState(), MFSwipeStateMetConfirmationThreshold);
    EXPECT_NEAR(configurator->moves.back().offset, -300 - std::pow(100.0f, 0.7f), 1e-4);

    // Without a trigger the limit is the open offset: 400 - 148 = 252 points of excess shrink to
    // about 48, so the item stops near -196. That is why the confirmation threshold is not met,
    // though the finger itself has passed it.
    make(375, trailing(false, false));
    step(TVGestureRecognizerState::Began, 300, -30, -100);
    step(TVGestureRecognizerState::Changed, 200, -400, -100);
    EXPECT_EQ(handler().currentSwipeState(), MFSwipeStateNormal);
    EXPECT_NEAR(configurator->moves.back().offset, -148 - std::pow(252.0f, 0.7f), 1e-4);
}

TEST_F(SwipeHandlerTest, ConfirmingADestructiveActionFliesOffScreenAndANonDestructiveOneSpringsBack) {
    for (bool destructive : {true, false}) {
        make(375, trailing(destructive, true));
        step(TVGestureRecognizerState::Began, 300, -30, -100);
        // At -320 the threshold of -300 is already met while the finger is down; the lift that
        // follows with the same figures performs the action.
        step(TVGestureRecognizerState::Changed, 100, -320, -100);
        step(TVGestureRecognizerState::Ended, 100, -320, -100);
        ASSERT_EQ(configurator->confirmed.size(), 1u);
        EXPECT_EQ(configurator->confirmed[0].state, MFSwipeStatePerformingAction);
        // One and a half widths, -562.5 here, puts a destructive action's item wholly outside the
        // container. For another action the item survives, so it returns to 0.
        EXPECT_DOUBLE_EQ(configurator->confirmed[0].offset, destructive ? -1.5 * 375 : 0);
        // A confirmed swipe ends together with the lift, with no wait on the run loop, and the
        // direction is cleared so that the next swipe starts afresh.
        EXPECT_EQ(configurator->ended, 1);
        EXPECT_EQ(handler().currentSwipeConfiguration().direction, MFSwipeDirectionNone);
        EXPECT_FALSE(handler().swipeFeedbackBehavior()->isActive());
    }
}

TEST_F(SwipeHandlerTest, LiftOffOpensOrClosesByPositionOrVelocity) {
    struct Case {
        double translation, velocity;
        bool open;
    } cases[] = {{-40, -10, false}, {-80, -10, true}, {-10, -60, true}, {-120, 60, false}};
    // Slow lifts go by position: 40 points is too little and 80 is enough. A speed of 60 overrules
    // the position both ways, opening from 10 points and closing from 120, while a speed of 10
    // does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.translation << " at " << c.velocity);
        make(375, trailing(false, true));
        step(TVGestureRecognizerState::Began, 300, -30, -100);
        step(TVGestureRecognizerState::Changed, 300, c.translation, c.velocity);
        step(TVGestureRecognizerState::Ended, 300, c.translation, c.velocity);
        // The item settles exactly at the open offset or at 0, wherever the finger let go; -80
        // ends at -148.
        EXPECT_DOUBLE_EQ(configurator->moves.back().offset, c.open ? -148 : 0);
        EXPECT_EQ(handler().dismissalGestureRecognizer()->isEnabled(), c.open);
        EXPECT_EQ(handler().currentSwipeConfiguration().direction, c.open ? MFSwipeDirectionLeft : MFSwipeDirectionNone);
        // The resting offset becomes the start of the next pan, so a new drag continues from the
        // open position instead of jumping to 0.
        if (c.open) EXPECT_DOUBLE_EQ(handler().initialTranslation(), -148);
    }
}

TEST_F(SwipeHandlerTest, ATouchElsewhereClosesAnOpenItemAndClearsItShortlyAfter) {
    make(375, trailing(false, true));
    // Opening from code leaves the handler as a finished finger swipe would: resting at -148 with
    // the closing recognizer switched on.
    handler().initiateSwipeWithDirectionLocationUserInitiated(MFSwipeDirectionLeft, {300, 40}, false);
    EXPECT_TRUE(handler().dismissalGestureRecognizer()->isEnabled());
    EXPECT_DOUBLE_EQ(handler().initialTranslation(), -148);
    auto& dismissal = *handler().dismissalGestureRecognizer();
    // A touch on the open item itself is refused.
    auto down = std::make_shared<tv::TVTouch>();
    // At y = 40 the point is on the item, where the configurator says the touch should not
    // dismiss.
    down->windowLocation_ = {200, 40};
    dismissal.touchesBegan({down}, tv::TVEvent{});
    EXPECT_EQ(configurator->ended, 0);
    // The refused touch has left the recognizer finished; without the reset it would not take up
    // the next one.
    dismissal.reset();
    auto elsewhere = std::make_shared<tv::TVTouch>();
    elsewhere->windowLocation_ = {200, 300};
    dismissal.touchesBegan({elsewhere}, tv::TVEvent{});
    // The closing move is reported as soon as the finger goes down, but the end of the swipe comes
    // later on the run loop. Until then the item still counts as swiped, hence the wait.
    EXPECT_DOUBLE_EQ(configurator->moves.back().offset, 0);
    EXPECT_EQ(configurator->ended, 0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return configurator->ended == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(handler().currentSwipeConfiguration().direction, MFSwipeDirectionNone);
}

// ---- The table ----

class TableDelegate : public tv::TVTableViewDataSource, public tv::TVTableViewDelegate, public MFSwipableTableViewDelegate {
public:
    // Six rows of 90 points are 540, less than the table's 667, so this table has nothing to
    // scroll. The tall variant below changes the height to get scrolling.
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override { return 6; }
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& t, const tv::TVIndexPath& p) override {
        return t.dequeueReusableCellWithIdentifierForIndexPath("row", p);
    }
    std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath& p) override {
        // The handler captures the path by value, since the reference is good only for this call,
        // and the delegate by plain pointer, which holds because the fixture keeps the delegate
        // alive.
        auto trash = MFSwipeAction::swipeActionWithTitleColorIconHandler(
            "Trash", tv::TVColor::redColor(), nullptr, [this, p](MFSwipeAction&, const std::shared_ptr<tv::TVView>&) {
                performed.push_back(p.row());
            });
        trash->setDestructive(true);
        // This action has an empty handler; it is there to give the menu its second button, and so
        // the open offset of 2 x 74 = 148.
        auto more = MFSwipeAction::swipeActionWithTitleColorIconHandler("More", tv::TVColor::grayColor(), nullptr, {});
        return std::vector<std::shared_ptr<MFSwipeAction>>{trash, more};
    }
    // Chosen to differ from the automatic inset, so that the separator tests can tell which of the
    // two the table used.
    std::optional<double> leadingMarginPaddingWhenEditingInTableView(MFSwipableTableView&) override { return 38; }
    void tableViewWillBeginEditingRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath& p) override { began.push_back(p.row()); }
    std::vector<int64_t> performed, began;
};

class SwipableTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The main screen is shared by the whole process, so the scale is set before the window
        // and table that are laid out on it.
        tv::TVScreen::mainScreen().setScale(2);
        window = std::make_shared<tv::TVWindow>(TVRect(0, 0, 375, 667));
        table = std::make_shared<MFSwipableTableView>(TVRect(0, 0, 375, 667));
        // The table makes its cells through this factory, and the data source dequeues by the same
        // "row" identifier. It has to be registered before the first layout asks for cells.
        table->registerClassForCellReuseIdentifier(
            [](const std::string& id) { return std::make_shared<MFSwipableTableViewCell>(tv::TVTableViewCellStyle::Default, id); },
            "row");
        table->setRowHeight(90);
        table->setDataSource(delegate);
        table->setDelegate(delegate);
        window->addSubview(table);
        window->makeKeyAndVisible();
        // Creates the visible cells, so that a test can look them up without running the loop
        // first.
        table->layoutIfNeeded();
    }
    // Gives null when the row has no cell or one of another class. Most callers dereference the
    // result at once, so ask for rows that are on screen.
    std::shared_ptr<MFSwipableTableViewCell> cell(int64_t row) {
        return std::dynamic_pointer_cast<MFSwipableTableViewCell>(
            table->cellForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(row, 0)));
    }
    // A finger drags row 1 to the left far enough for it to rest open.
    void swipeRowOneOpen(tv::TVEventInjector& inject) {
        // Row 1 covers y from 90 to 180. Ten moves of 10 points add up to 100, well past the pan's
        // hysteresis of 25.
        auto touch = inject.touchDown({300, 130});
        for (double x = 290; x >= 200; x -= 10) inject.touchMove(touch, {x, 131});
        inject.touchUp(touch);
        inject.flush();
    }
    std::shared_ptr<TableDelegate> delegate = std::make_shared<TableDelegate>();
    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<MFSwipableTableView> table;
};

TEST_F(SwipableTableTest, InjectedTouchesSwipeARowOpenAndATouchElsewhereClosesIt) {
    tv::TVEventInjector inject(window);
    swipeRowOneOpen(inject);
    EXPECT_EQ(delegate->began, (std::vector<int64_t>{1}));
    EXPECT_EQ(table->deleteConfirmationIndexPath(), tv::TVIndexPath::indexPathForRowInSection(1, 0));
    // Two buttons of 74 points each: the row rests open.
    EXPECT_DOUBLE_EQ(cell(1)->contentWrapperView()->frame().minX(), -148);
    // Opening the menu must not run its destructive action; the swipe was too short to confirm.
    EXPECT_TRUE(delegate->performed.empty());

    // This point is in row 4, which covers y from 360 to 450.
    inject.tap({200, 400});
    inject.flush();
    // The content is back in place at once, while the table lets go of the path later, on the run
    // loop. The two need separate checks.
    EXPECT_DOUBLE_EQ(cell(1)->contentWrapperView()->frame().minX(), 0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !table->deleteConfirmationIndexPath(); }, std::chrono::seconds(5)));
}

// The row that rests open is a touch "elsewhere" too, but only once the
// finger comes up: going down on it does not close it.
TEST_F(SwipableTableTest, ATapOnTheOpenRowItselfClosesIt) {
    tv::TVEventInjector inject(window);
    swipeRowOneOpen(inject);
    ASSERT_DOUBLE_EQ(cell(1)->contentWrapperView()->frame().minX(), -148);

    // The open row's content ends at 375 - 148 = 227, so x = 100 lands on the content and not on a
    // button.
    auto tap = inject.touchDown({100, 130});
    inject.flush();
    EXPECT_DOUBLE_EQ(cell(1)->contentWrapperView()->frame().minX(), -148);
    inject.touchUp(tap);
    inject.flush();
    EXPECT_DOUBLE_EQ(cell(1)->contentWrapperView()->frame().minX(), 0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !table->deleteConfirmationIndexPath(); }, std::chrono::seconds(5)));
}

// Who shares a touch: the list's scrolling and a row's swipe exclude each
// other; the recognizer that closes an open row shares its touch with both.
class SwipableTallTableTest : public SwipableTableTest {
protected:
    // The base set-up has to run first because it makes the table. The new height is 6 x 150 = 900
    // against 667 visible, and the reload and layout bring the cells to it before a test measures
    // them.
    void SetUp() override {
        SwipableTableTest::SetUp();
        // Six rows of 150 points: the list scrolls.
        table->setRowHeight(150);
        table->reloadData();
        table->layoutIfNeeded();
    }
    // The finger lifts at the last point given, so the spacing of the final points decides the
    // speed at lift-off.
    void drag(tv::TVEventInjector& inject, tv::TVPoint from, std::vector<tv::TVPoint> through) {
        auto touch = inject.touchDown(from);
        for (auto p : through) inject.touchMove(touch, p);
        inject.touchUp(touch);
        inject.flush();
    }
    void swipeRowZeroOpen(tv::TVEventInjector& inject) {
        std::vector<tv::TVPoint> left;
        for (double x = 290; x >= 200; x -= 10) left.push_back({x, 81});
        drag(inject, {300, 80}, left);
        // A fatal failure leaves just this helper, not the test that called it; the test goes on
        // with a row that is not open.
        ASSERT_DOUBLE_EQ(cell(0)->contentWrapperView()->frame().minX(), -148);
    }
};

TEST_F(SwipableTallTableTest, AHorizontalTurnAfterTheListBeganScrollingSwipesNoRow) {
    tv::TVEventInjector inject(window);
    // On row 1, 15 points up begins the scrolling; then 60 points to the
    // left, which alone would swipe the row.
    drag(inject, {300, 200}, {{300, 190}, {300, 185}, {280, 185}, {260, 185}, {240, 185}});
    // Only the vertical travel counts, 200 - 185 = 15. The later 60 points to the left are more
    // than the swipe's hysteresis, yet the scrolling that began first keeps the touch.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 15);
    EXPECT_TRUE(delegate->began.empty());
    EXPECT_DOUBLE_EQ(cell(1)->contentWrapperView()->frame().minX(), 0);
    EXPECT_FALSE(table->deleteConfirmationIndexPath());
}

TEST_F(SwipableTallTableTest, WhileARowRestsOpenADragElsewhereStillScrollsTheList) {
    tv::TVEventInjector inject(window);
    swipeRowZeroOpen(inject);
    // The finger rests before it lifts: no flick carries the list on.
    drag(inject, {200, 500}, {{200, 490}, {200, 470}, {200, 450}, {200, 450}});
    // The full travel of 500 - 450 = 50 arrives, so the recognizer that closes the open row has
    // not taken the touch from the scrolling.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 50);
}

TEST_F(SwipableTallTableTest, ADragOnTheOpenRowMovesItOnFromWhereItRests) {
    tv::TVEventInjector inject(window);
    swipeRowZeroOpen(inject);
    // 80 points to the right and a quick lift: the row closes.
    std::vector<tv::TVPoint> right;
    // The drag ends at 230, 80 points from its start at 150. Counted from the resting offset that
    // is -148 + 80 = -68.
    for (double x = 160; x <= 230; x += 10) right.push_back({x, 81});
    drag(inject, {150, 80}, right);
    EXPECT_DOUBLE_EQ(cell(0)->contentWrapperView()->frame().minX(), 0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !table->deleteConfirmationIndexPath(); }, std::chrono::seconds(5)));
}

TEST_F(SwipableTableTest, RemovalDrawsTheScanLineAndBringsTheRowAboveToTheFront) {
    // These are the figures of a confirmed swipe: -562.5 is one and a half times the width of 375.
    MFSwipeInfo still{MFSwipeDirectionLeft, MFSwipeStatePerformingAction, true, -562.5, 0, 200};
    auto action = MFSwipeAction::swipeActionWithTitleColorIconHandler("Trash", tv::TVColor::redColor(), nullptr, {});
    // The completion and the fading of the scan line end separately, so the wait below asks for
    // both.
    bool done = false;
    // Taken before the removal so that the order of the views can be compared by pointer
    // afterwards. The data source keeps its six rows, so the paths stay valid.
    auto above = cell(2);
    table->animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(action, tv::TVIndexPath::indexPathForRowInSection(3, 0),
                                                                         still, [&](bool) { done = true; });
    // The row closes and the scan line runs down it and fades, on the render loop.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return done && table->deleteScanLineView() && !table->deleteScanLineView()->superview(); },
        std::chrono::seconds(10)));
    EXPECT_TRUE(done);
    // A swipe without speed waits 0.08 before the removal; the flick further down, at 2.5, starts
    // with no delay.
    EXPECT_DOUBLE_EQ(table->lastRemovalDelay(), 0.08);
    // Subviews are ordered from back to front, so the front of the list is the view covered by the
    // others.
    const auto& siblings = cell(3)->superview()->subviews();
    EXPECT_EQ(siblings.front().get(), cell(3).get()) << "the removed row goes to the back";
    EXPECT_EQ(siblings.back().get(), above.get()) << "the row above covers it";
    auto scan = table->deleteScanLineView();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->frame().height(), 1);
    // The line is twice as wide as the table, 750 points, and takes its colour from the action.
    EXPECT_EQ(scan->frame().width(), 2 * 375);
    EXPECT_EQ(*scan->topLine()->backgroundColor(), tv::TVColor::redColor());
    EXPECT_FALSE(scan->superview()) << "faded out and removed";
    // Touches must be accepted again once the animation is over, or the list would stay dead after
    // a removal.
    EXPECT_TRUE(table->isUserInteractionEnabled());

    MFSwipeInfo flick = still;
    flick.initialVelocity = 2.5;
    // A null completion is allowed, and row 0 tries the case in which there is no neighbour to
    // raise.
    table->animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(action, tv::TVIndexPath::indexPathForRowInSection(0, 0),
                                                                         flick, nullptr);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !scan->superview(); }, std::chrono::seconds(10)));
    EXPECT_DOUBLE_EQ(table->lastRemovalDelay(), 0);
    // Row 0 has no row above: the front stays as it was.
    EXPECT_EQ(cell(0)->superview()->subviews().back().get(), above.get());
}

TEST_F(SwipableTableTest, EditingClosesAnOpenRowAndUsesTheDelegatesLeadingMargin) {
    table->setSwipedIndexPathAnimatedCompletion(tv::TVIndexPath::indexPathForRowInSection(2, 0), false, nullptr);
    EXPECT_DOUBLE_EQ(cell(2)->contentWrapperView()->frame().minX(), -148);
    table->setEditingAnimated(true, false);
    EXPECT_DOUBLE_EQ(cell(2)->contentWrapperView()->frame().minX(), 0);
    // With animation off the path is cleared within the call, so no run loop is needed here,
    // unlike after a tap.
    EXPECT_FALSE(table->deleteConfirmationIndexPath());
    EXPECT_EQ(table->separatorInset().left, 38);
    // No swipe starts while editing.
    EXPECT_FALSE(table->swipeMayBeginForItemAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(2, 0)));
    table->setEditingAnimated(false, false);
    // Leaving the editing state drops the delegate's margin of 38 and returns to the automatic
    // inset.
    EXPECT_EQ(table->separatorInset().left, MFSwipableTableView::MFAutomaticHorizontalEdgeInsets().left);
}

TEST_F(SwipableTableTest, EditingGivesVisibleRowsTheAutomaticSeparatorInsetButKeepsEdgeToEdgeOnes) {
    // An inset of zero on all sides marks an edge-to-edge separator and is kept; the 40 on the
    // next row is an ordinary custom inset and is replaced.
    cell(0)->setSeparatorInset(tv::TVEdgeInsets{});
    cell(1)->setSeparatorInset(tv::TVEdgeInsets{0, 40, 0, 0});
    table->setEditingAnimated(true, false);
    // The cells get the automatic inset even while editing; the delegate's 38 goes to the table's
    // own inset.
    const auto automatic = MFSwipableTableView::MFAutomaticHorizontalEdgeInsets();
    EXPECT_EQ(cell(0)->separatorInset(), tv::TVEdgeInsets{}) << "an edge-to-edge separator stays";
    EXPECT_EQ(cell(1)->separatorInset(), automatic);
    EXPECT_EQ(cell(2)->separatorInset(), automatic) << "a row on the table's default inset too";
}

// A new text size measures the separators again, for the editing state
// the table is in.
TEST_F(SwipableTableTest, ANewTextSizeMeasuresTheSeparatorsAgain) {
    table->setEditingAnimated(true, false);
    // Planted after editing began, so that only a new measurement can turn the 40 back into the
    // automatic inset.
    cell(1)->setSeparatorInset(tv::TVEdgeInsets{0, 40, 0, 0});
    // The text size is shared by the whole process, so the old one is kept to be put back at the
    // end.
    const auto before = tv::TVFont::preferredContentSizeCategory();
    // Picks a size that differs from the current one in either case; setting the same size would
    // be no change to react to.
    tv::TVFont::setPreferredContentSizeCategory(before == tv::TVContentSizeCategory::ExtraLarge
                                                    ? tv::TVContentSizeCategory::Large
                                                    : tv::TVContentSizeCategory::ExtraLarge);
    const auto automatic = MFSwipableTableView::MFAutomaticHorizontalEdgeInsets();
    // The new measurement arrives through the run loop. The check is not fatal, so a failure still
    // reaches the line that restores the text size.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return cell(1)->separatorInset() == automatic; },
                                                  std::chrono::seconds(10)));
    EXPECT_EQ(table->separatorInset().left, 38) << "still measured for editing";
    tv::TVFont::setPreferredContentSizeCategory(before);
}

TEST_F(SwipableTableTest, NoContentTitleComesAndGoes) {
    table->setContentUnavailableTitleAnimated("No Mail", false);
    ASSERT_TRUE(table->noContentView());
    EXPECT_EQ(table->noContentView()->text(), "No Mail");
    // The front of the subview list is the back of the table, so the title lies beneath the rows.
    EXPECT_EQ(table->subviews().front(), table->noContentView());
    // Passing no title removes the view altogether instead of leaving an empty one.
    table->setContentUnavailableTitleAnimated(std::nullopt, false);
    EXPECT_FALSE(table->noContentView());
}

// While the no-content title shows, the rows under it draw no hairlines;
// they come back with the rows.
TEST_F(SwipableTableTest, NoContentTitleTurnsTheSeparatorsOff) {
    // Draws the whole view tree into a list of operations and counts the lines, so it checks what
    // is painted and not a flag. Each comparison adds 0 or 1.
    auto hairlines = [&] {
        const tv::TVGraphics g = tv::TVDrawViewTree(*table);
        size_t n = 0;
        for (const auto& op : g.ops()) n += op.kind == tv::TVDrawOp::Kind::Line;
        return n;
    };
    const size_t shown = hairlines();
    // Without at least one line to begin with, the zero expected under the title would prove
    // nothing.
    ASSERT_GT(shown, 0u);
    table->setContentUnavailableTitleAnimated("No Mail", false);
    EXPECT_EQ(hairlines(), 0u);
    table->setContentUnavailableTitleAnimated(std::nullopt, false);
    EXPECT_EQ(hairlines(), shown);
}

} // namespace
} // namespace tessel::quillon
