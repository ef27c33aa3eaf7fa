// The swipe configurator between a host, its handler and the pull views:
// which side a swipe reveals (left to right and right to left), where the
// pull view goes and its insets, opening and closing for the list, taps on
// destructive actions and on actions that keep their row open, and dragging
// or a flick of the list closing an open row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_animations.h"
#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

using tv::TVIndexPath;
using tv::TVRect;

// Rows of 90 points, each an item view inside its own row view.
class RowsHost : public MFSwipeActionHost {
public:
    // Each row view is centred in the container, so a 345-point item in a 375-point container
    // leaves 15 points on either side. The item sits at x 0 inside its row, which makes its
    // frame's minX the swipe displacement itself, whatever the margin.
    RowsHost(double width, double itemWidth, size_t rows) {
        container = std::make_shared<tv::TVView>(TVRect(0, 0, width, 600));
        for (size_t i = 0; i < rows; ++i) {
            auto row = std::make_shared<tv::TVView>(TVRect((width - itemWidth) / 2, 90.0 * static_cast<double>(i), itemWidth, 90));
            auto item = std::make_shared<tv::TVView>(TVRect(0, 0, itemWidth, 90));
            row->addSubview(item);
            container->addSubview(row);
            items.push_back(item);
        }
    }
    std::shared_ptr<tv::TVView> gestureRecognizerView() override { return container; }
    std::shared_ptr<tv::TVView> itemContainerView() override { return container; }
    // A row past the end yields null instead of reading outside the vector.
    std::shared_ptr<tv::TVView> viewForItemAtIndexPath(const TVIndexPath& p) override {
        return p.row() < static_cast<int64_t>(items.size()) ? items[static_cast<size_t>(p.row())] : nullptr;
    }
    // Rows are found by height alone: y 100 gives row 1, while y 590 gives 6, past the four rows,
    // so no path. The test for a negative y is needed because the cast truncates towards zero, and
    // a touch just above the list would otherwise count as row 0.
    std::optional<TVIndexPath> indexPathForTouchLocation(tv::TVPoint p) override {
        const auto row = static_cast<int64_t>(p.y / 90);
        if (p.y < 0 || row >= static_cast<int64_t>(items.size())) return std::nullopt;
        return TVIndexPath(0, row);
    }
    std::vector<MFSwipeActionRef> leadingSwipeActionsForItemAtIndexPath(const TVIndexPath&) override { return leading; }
    std::vector<MFSwipeActionRef> trailingSwipeActionsForItemAtIndexPath(const TVIndexPath&) override { return trailing; }
    // Parks the completion instead of calling it, so a test can look at the state while the
    // removal is still under way and then end it by calling pendingRemoval.
    void animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(const MFSwipeActionRef&, const TVIndexPath& p,
                                                                     const MFSwipeInfo& info,
                                                                     std::function<void(bool)> completion) override {
        removals.push_back({p, info});
        pendingRemoval = std::move(completion);
    }
    // Begin and end go into one list, so tests check their order across rows as well as their
    // number.
    void swipeWillBeginForItemAtIndexPath(const TVIndexPath& p) override { events.push_back("begin " + std::to_string(p.row())); }
    void swipeDidEndForItemAtIndexPath(const TVIndexPath& p) override { events.push_back("end " + std::to_string(p.row())); }

    std::shared_ptr<tv::TVView> container;
    std::vector<std::shared_ptr<tv::TVView>> items;
    std::vector<MFSwipeActionRef> leading, trailing;
    std::vector<std::pair<TVIndexPath, MFSwipeInfo>> removals;
    std::function<void(bool)> pendingRemoval;
    std::vector<std::string> events;
};

// Tests drive the configurator through a RowsHost and read the outcome from three places: the
// host's records, the titles in performed, and the frames and springs of the items. Time moves
// only when a test advances it.
class SwipeConfiguratorTest : public ::testing::Test {
protected:
    // A scale of 2 makes one pixel half a point, which the expected sizes rely on: a 90-point row
    // gives a pull view of 89.5. The manual clock keeps springs from moving between two checks.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setScale(2);
        layers::LayerAnimator::shared().setClock(clock);
    }
    // The configurator goes first, while the clock it was used with is still installed. The
    // animator is shared between tests, so this test's clock must not stay in it.
    void TearDown() override {
        configurator.reset();
        layers::LayerAnimator::shared().setClock(nullptr);
    }
    // Long enough for any of the swipe's springs to come to rest, and for
    // their completions to run.
    void settle() { ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(5)); }
    // The spring of a row along x while it runs.
    MFAnimationPtr rowSpring(int64_t row) {
        // Null when no such spring is attached, so tests also use it to ask whether the row is
        // still moving. Assert on it before reading its stiffness or velocity.
        return mf_animationForKey(*host->items[static_cast<size_t>(row)], "position.xSpringAnimation");
    }
    // The defaults give a full-width row in style 0; the cards test passes narrower items and
    // style 1.
    void make(double width = 375, double itemWidth = 375, int64_t style = 0) {
        host = std::make_unique<RowsHost>(width, itemWidth, 4);
        configurator = std::make_unique<MFSwipeActionUIConfigurator>(host.get(), style);
        configurator->setUp();
    }
    MFSwipeActionRef action(const std::string& title, bool destructive = false) {
        // The handler only notes the title, so performed shows which actions ran and in what
        // order. It captures the fixture, so an action must not be performed after the test has
        // ended.
        auto a = MFSwipeAction::swipeActionWithTitleColorIconHandler(
            title, tv::TVColor::redColor(), nullptr,
            [this, title](MFSwipeAction&, const std::shared_ptr<tv::TVView>&) { performed.push_back(title); });
        a->setDestructive(destructive);
        return a;
    }
    // Reads the model frame, which takes its final value as soon as a spring starts. It can be 0
    // while the row is still seen moving; use presentationFrame for what is on screen.
    double itemX(int64_t row) { return host->items[static_cast<size_t>(row)]->frame().minX(); }

    std::unique_ptr<RowsHost> host;
    std::unique_ptr<MFSwipeActionUIConfigurator> configurator;
    std::vector<std::string> performed;
    std::shared_ptr<layers::ManualClock> clock = std::make_shared<layers::ManualClock>();
};

TEST_F(SwipeConfiguratorTest, ASwipeToTheLeftRevealsTheTrailingActionsOnTheRightEdge) {
    make();
    host->leading = {action("Read")};
    host->trailing = {action("More"), action("Trash", true)};
    // y 100 falls in row 1, which spans 90 to 180.
    auto c = configurator->configureForSwipeDirectionStartingAtTouchLocation(MFSwipeDirectionLeft, {300, 100});
    EXPECT_EQ(c.direction, MFSwipeDirectionLeft);
    EXPECT_TRUE(c.destructive) << "the primary action is the last";
    EXPECT_TRUE(c.canBeTriggeredBySwipe);
    // Two buttons of 74 points each; the sign follows the direction, so leftward thresholds are
    // negative. The single leading action further down gives +74.
    EXPECT_DOUBLE_EQ(c.openThreshold, -148);
    // With a destructive primary action the row must travel nearly its whole width, 346 of 375
    // points, before the swipe confirms. The plain action below needs only 197.
    EXPECT_DOUBLE_EQ(c.confirmationThreshold, -(375 - 29));
    EXPECT_EQ(configurator->swipedIndexPath(), TVIndexPath(0, 1));
    // Held in a local so that its removal from the row can still be checked after the next swipe
    // has taken over.
    auto pull = configurator->trailingPullView();
    EXPECT_EQ(pull->cellEdge(), MFRectEdgeRight);
    // The pull view is a sibling of the item inside the row view. It starts with no width at the
    // item's right edge, x 375.
    EXPECT_EQ(pull->superview(), host->items[1]->superview());
    EXPECT_EQ(pull->frame(), TVRect(375, 0, 0, 89.5)) << "one pixel short of the row";
    EXPECT_EQ(host->events, (std::vector<std::string>{"begin 1"}));

    // A rightward swipe on another row: the leading side, and the first row's swipe ends.
    auto r = configurator->configureForSwipeDirectionStartingAtTouchLocation(MFSwipeDirectionRight, {10, 200});
    EXPECT_EQ(r.direction, MFSwipeDirectionRight);
    EXPECT_FALSE(r.destructive);
    EXPECT_DOUBLE_EQ(r.openThreshold, 74);
    // 0.525 × 375 is 196.875, which lands on 197 at this scale.
    EXPECT_DOUBLE_EQ(r.confirmationThreshold, 197) << "0.525 of the width, on half points";
    EXPECT_FALSE(pull->superview());
    EXPECT_EQ(configurator->leadingPullView()->frame().minX(), 0);
    EXPECT_EQ(host->events, (std::vector<std::string>{"begin 1", "end 1", "begin 2"}));
    // No row under the touch: nothing.
    EXPECT_EQ(configurator->configureForSwipeDirectionStartingAtTouchLocation(MFSwipeDirectionLeft, {10, 590}),
              MFSwipeConfiguration{});
}

TEST_F(SwipeConfiguratorTest, RightToLeftTheSameGestureRevealsTheLeadingActions) {
    // The layout direction comes from the key window's traits, so an application and a key window
    // have to exist before the configurator is asked. The preference is reset after the window is
    // in place and before make(), so that it is worked out from these traits.
    auto app = tv::TVApplication::create();
    auto window = std::make_shared<tv::TVWindow>(TVRect(0, 0, 375, 667));
    tv::TVTraitCollection traits;
    traits.layoutDirection = tv::TVUserInterfaceLayoutDirection::RightToLeft;
    window->setTraitCollection(traits);
    window->makeKeyAndVisible();
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    make();
    host->leading = {action("Read")};
    host->trailing = {action("More"), action("Trash", true)};
    EXPECT_TRUE(configurator->_prefersRTL());
    auto c = configurator->configureForSwipeDirectionStartingAtTouchLocation(MFSwipeDirectionLeft, {300, 10});
    EXPECT_FALSE(c.destructive);
    // One leading action of 74 points, negative because the finger still moves left. Only the set
    // of actions is swapped, not the sign of the movement.
    EXPECT_DOUBLE_EQ(c.openThreshold, -74);
    EXPECT_EQ(configurator->leadingPullView()->cellEdge(), MFRectEdgeRight);
    EXPECT_TRUE(configurator->leadingPullView()->superview());
    // The preference and the shared application are global and would leak into later tests. The
    // checks above are all EXPECT, which carry on after a failure, so this cleanup is still
    // reached.
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    tv::TVApplication::setSharedApplication(nullptr);
}

TEST_F(SwipeConfiguratorTest, CardsOfTheConversationViewGetInsetsOrUnderlappingButtons) {
    // A 325-point card leaves a margin of 25 on each side and lets the buttons run under it with
    // no inset. A 345-point card leaves 15, and that margin becomes the left inset instead.
    struct Case {
        double itemWidth;
        double leadingInset;
        bool underlap;
    } cases[] = {{325, 0, true}, {345, 15, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.itemWidth);
        make(375, k.itemWidth, 1);
        host->trailing = {action("Reply"), action("Flag")};
        configurator->configureForSwipeDirectionStartingAtTouchLocation(MFSwipeDirectionLeft, {200, 10});
        auto pull = configurator->trailingPullView();
        EXPECT_DOUBLE_EQ(pull->contentInsets().left, k.leadingInset);
        EXPECT_EQ(pull->buttonsUnderlapSwipedView(), k.underlap);
        EXPECT_DOUBLE_EQ(pull->frame().height(), 89.5);
    }
}

TEST_F(SwipeConfiguratorTest, TappingADestructiveButtonSendsTheRowOffWhileTheHostRemovesIt) {
    make();
    host->trailing = {action("Flag"), action("Trash", true)};
    // Opened without animation, so the row stands at its open offset, 2 × 74 to the left, as soon
    // as the call returns.
    configurator->setSwipedIndexPathAnimatedCompletion(TVIndexPath(0, 2), false, nullptr);
    EXPECT_DOUBLE_EQ(itemX(2), -148);
    auto pull = configurator->trailingPullView();
    // Laid out before the buttons are fetched by index; they follow the order of the trailing
    // actions, so index 1 is Trash.
    pull->layoutIfNeeded();
    pull->buttons()[1]->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // An assert, because the lines below index into removals.
    ASSERT_EQ(host->removals.size(), 1u);
    EXPECT_EQ(host->removals[0].first, TVIndexPath(0, 2));
    // One and a half widths, -562.5 points, puts the row wholly out of sight. The host is told the
    // same offset the item is moved to.
    EXPECT_DOUBLE_EQ(host->removals[0].second.offset, -1.5 * 375);
    EXPECT_EQ(host->removals[0].second.state, MFSwipeStatePerformingAction);
    EXPECT_DOUBLE_EQ(itemX(2), -1.5 * 375);
    // The row stops counting as swiped as soon as the removal starts, not when the host reports it
    // done.
    EXPECT_FALSE(configurator->swipedIndexPath());
    EXPECT_TRUE(performed.empty()) << "the handler waits for the host";
    // Stands in for the end of the host's removal. Only now does the action's handler run and the
    // pull view leave the row.
    host->pendingRemoval(true);
    EXPECT_EQ(performed, (std::vector<std::string>{"Trash"}));
    EXPECT_FALSE(pull->superview()) << "reset once nothing is swiped";
}

TEST_F(SwipeConfiguratorTest, AnActionThatKeepsItsRowLeavesItOpenUntilItDismissesIt) {
    make();
    auto reply = action("Reply");
    // With this off, a tap runs the handler at once and leaves the row open; closing it is then up
    // to the action, through performSwipeDismissal.
    reply->setDismissesSwipedRow(false);
    host->trailing = {reply, action("Flag")};
    configurator->setSwipedIndexPathAnimatedCompletion(TVIndexPath(0, 0), false, nullptr);
    configurator->trailingPullView()->layoutIfNeeded();
    configurator->trailingPullView()->buttons()[0]->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(performed, (std::vector<std::string>{"Reply"}));
    EXPECT_EQ(configurator->swipedIndexPath(), TVIndexPath(0, 0));
    EXPECT_DOUBLE_EQ(itemX(0), -148);
    reply->performSwipeDismissal();
    EXPECT_FALSE(configurator->swipedIndexPath());
    EXPECT_DOUBLE_EQ(itemX(0), 0);
    ASSERT_TRUE(rowSpring(0));
    // Dismissal by the action uses a spring of 200, half the stiffness of the one that closes a
    // row on a plain tap.
    EXPECT_DOUBLE_EQ(rowSpring(0)->stiffness, 200);
    EXPECT_DOUBLE_EQ(rowSpring(0)->velocity, 0);

    // A plain tap closes the row with a stiffer spring and then acts.
    configurator->setSwipedIndexPathAnimatedCompletion(TVIndexPath(0, 1), false, nullptr);
    // Flag keeps the default of dismissing its row, so its handler is tied to the end of the
    // closing spring and runs inside settle().
    configurator->trailingPullView()->buttons()[1]->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(performed.back(), "Reply") << "the action waits for the row to close";
    ASSERT_TRUE(rowSpring(1));
    EXPECT_DOUBLE_EQ(rowSpring(1)->stiffness, 400);
    EXPECT_DOUBLE_EQ(rowSpring(1)->velocity, 0);
    settle();
    EXPECT_EQ(performed.back(), "Flag");
    EXPECT_DOUBLE_EQ(itemX(1), 0);
    EXPECT_FALSE(rowSpring(1)) << "settled";
}

TEST_F(SwipeConfiguratorTest, OpeningAndClosingForTheList) {
    make();
    host->trailing = {action("Flag"), action("Move"), action("Trash", true)};
    int calls = 0;
    // The completion belongs to the end of the spring, so it must not have run when the call
    // returns. Without animation, as in the closing call further down, it runs before the call
    // returns.
    configurator->setSwipedIndexPathAnimatedCompletion(TVIndexPath(0, 3), true, [&](bool finished) {
        EXPECT_TRUE(finished);
        ++calls;
    });
    EXPECT_EQ(calls, 0) << "the row is still springing open";
    ASSERT_TRUE(rowSpring(3));
    EXPECT_DOUBLE_EQ(rowSpring(3)->stiffness, 400);
    EXPECT_DOUBLE_EQ(rowSpring(3)->velocity, 0);
    settle();
    EXPECT_EQ(calls, 1);
    // Three actions of 74 points each.
    EXPECT_DOUBLE_EQ(itemX(3), -222);
    // The open row again: nothing, not even the completion.
    configurator->setSwipedIndexPathAnimatedCompletion(TVIndexPath(0, 3), true, [&](bool) { ++calls; });
    // Gives a late completion the time to show itself; without it the unchanged count would prove
    // little.
    settle();
    EXPECT_EQ(calls, 1);
    // Another row may not start a swipe while one is open; the open one may.
    EXPECT_FALSE(configurator->swipeHandlerMayBeginSwipeAtLocation(*configurator->swipeHandler(), {100, 10}));
    // y 280 lies in row 3, which spans 270 to 360 and is the open one; y 10 above is row 0.
    EXPECT_TRUE(configurator->swipeHandlerMayBeginSwipeAtLocation(*configurator->swipeHandler(), {100, 280}));
    // Touches above or below the open row close it; on it they do not.
    EXPECT_TRUE(configurator->touchAtLocationShouldDismissSwipedItemIsTouchUp({100, 100}, false));
    EXPECT_FALSE(configurator->touchAtLocationShouldDismissSwipedItemIsTouchUp({100, 300}, false));

    configurator->setSwipedIndexPathAnimatedCompletion(std::nullopt, false, [&](bool) { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_DOUBLE_EQ(itemX(3), 0);
    EXPECT_FALSE(configurator->trailingPullView()->superview());
    EXPECT_EQ(configurator->swipeHandler()->currentSwipeConfiguration().direction, MFSwipeDirectionNone);
    // Closing with nothing open still completes.
    configurator->setSwipedIndexPathAnimatedCompletion(std::nullopt, false, [&](bool) { ++calls; });
    // The completion is dropped when the requested state is already in place, for no row just as
    // for an open one. A caller must not wait for it in that case.
    EXPECT_EQ(calls, 2) << "the same (no) row: nothing";
}

TEST_F(SwipeConfiguratorTest, AShortSwipeLetGoSpringsTheRowBackAndItSettlesAsTheClockRuns) {
    make();
    host->trailing = {action("Flag"), action("Trash", true)};
    auto& handler = *configurator->swipeHandler();
    auto& pan = *handler.swipeActionPanRecognizer();
    // Plays one event of the pan. The values go in before the state, since the change of state is
    // what sets the handler to work on them. Translations are totals from the start of the drag,
    // not steps.
    auto step = [&](tv::TVGestureRecognizerState s, double translation, double velocity) {
        pan.setTestValues({300, 100}, {translation, 0}, {velocity, 0});
        pan.setTestState(s);
    };
    step(tv::TVGestureRecognizerState::Began, -30, -100);
    step(tv::TVGestureRecognizerState::Changed, -60, -10);
    ASSERT_EQ(configurator->swipedIndexPath(), TVIndexPath(0, 1));
    const double dragged = host->items[1]->center().x;
    // The item's centre rests at 187.5, so a drag of 60 to the left puts it at 127.5.
    EXPECT_DOUBLE_EQ(dragged, 375.0 / 2 - 60);
    // Let go short of half the opening: the row goes home.
    step(tv::TVGestureRecognizerState::Ended, -60, -10);
    // The opening is 148 points, so half of it is 74; 60 falls short, and the velocity of -10 is
    // too slow to open the row as a flick.
    EXPECT_DOUBLE_EQ(itemX(1), 0) << "the model is at rest at once";
    auto& row = *host->items[1];
    auto spring = rowSpring(1);
    ASSERT_TRUE(spring);
    double duration = 0;
    {
        // Held only here: the record answers for the spring while the layer runs it.
        auto running = spring->running.lock();
        ASSERT_TRUE(running);
        // The spring starts where the finger left the row, so the row does not jump on screen
        // although its model position is already home.
        EXPECT_DOUBLE_EQ(running->fromValue(), dragged);
        duration = running->duration();
    }
    EXPECT_DOUBLE_EQ(spring->damping, 100) << "over-damped at the swipe's stiffness: it does not overshoot";
    EXPECT_EQ(spring->kind, MFAnimation::Kind::MailSpring);
    EXPECT_DOUBLE_EQ(row.presentationFrame().midX(), dragged);

    // On its way home, never past it, then at rest with its spring gone.
    double last = dragged;
    // Runs until the spring's record is gone from the item. The limit of 600 frames, ten seconds
    // at 60 a second, turns a spring that never ends into a failure instead of a hang.
    for (int frame = 0; rowSpring(1); ++frame) {
        ASSERT_LT(frame, 600) << "the spring never settled";
        layers::LayerAnimator::shared().advance(1.0 / 60);
        const double x = row.presentationFrame().midX();
        // Rising from 127.5 towards 187.5 without a step back or past the end is what shows that
        // there is no overshoot.
        EXPECT_GE(x, last);
        EXPECT_LE(x, 375.0 / 2);
        last = x;
    }
    // The end is noticed only on a frame, so it may differ from the spring's own duration by up to
    // one frame.
    EXPECT_NEAR(clock->now(), duration, 1.0 / 60);
    EXPECT_DOUBLE_EQ(row.presentationFrame().midX(), 375.0 / 2);
    EXPECT_FALSE(configurator->swipedIndexPath());
    // One begin for the whole drag: the Changed step does not announce the row again.
    EXPECT_EQ(host->events, (std::vector<std::string>{"begin 1", "end 1"}));
}

// ---- In the table ----

class Rows : public tv::TVTableViewDataSource, public tv::TVTableViewDelegate, public MFSwipableTableViewDelegate {
public:
    // Twenty rows of 90 points make 1800, well over the table's 667, so there is room to scroll.
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override { return 20; }
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& t, const TVIndexPath& p) override {
        return t.dequeueReusableCellWithIdentifierForIndexPath("row", p);
    }
    // Every row offers the same single action, with an empty handler since this test never taps
    // it.
    std::optional<std::vector<MFSwipeActionRef>> tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&,
                                                                                              const TVIndexPath&) override {
        return std::vector<MFSwipeActionRef>{
            MFSwipeAction::swipeActionWithTitleColorIconHandler("Flag", tv::TVColor::redColor(), nullptr, {})};
    }
};

TEST_F(SwipeConfiguratorTest, DraggingOrAFlickOfTheListClosesAnOpenRow) {
    auto window = std::make_shared<tv::TVWindow>(TVRect(0, 0, 375, 667));
    auto table = std::make_shared<MFSwipableTableView>(TVRect(0, 0, 375, 667));
    table->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<MFSwipableTableViewCell>(tv::TVTableViewCellStyle::Default, id); },
        "row");
    auto rows = std::make_shared<Rows>();
    table->setRowHeight(90);
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    window->makeKeyAndVisible();
    // Builds the visible cells, so that row 1 has one to open.
    table->layoutIfNeeded();
    // Either state alone must be enough to close the row, so each is tried with the other off.
    struct Case {
        const char* name;
        bool tracking, decelerating;
    } cases[] = {{"a finger drags the list", true, false}, {"the list decelerates", false, true}};
    double offset = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table->setSwipedIndexPathAnimatedCompletion(TVIndexPath(0, 1), false, nullptr);
        // The table reports its open row through this path; asserting it here keeps a row that
        // never opened from passing as one that closed.
        ASSERT_TRUE(table->deleteConfirmationIndexPath());
        // Moved by code (a row inserted above): the row stays open.
        table->setContentOffset({0, offset += 10});
        EXPECT_TRUE(table->deleteConfirmationIndexPath());
        // Both flags are set before the offset moves, because the change of offset is what makes
        // the table decide. The same kind of move just before, with both off, left the row open.
        table->setTracking_(c.tracking);
        table->setScrollState_(c.decelerating, false, false);
        table->setContentOffset({0, offset += 50});
        EXPECT_FALSE(table->deleteConfirmationIndexPath());
        // Cleared before the list goes back to the top, so that the next round opens its row in a
        // list at rest.
        table->setTracking_(false);
        table->setScrollState_(false, false, false);
        table->setContentOffset({0, offset = 0});
    }
}

} // namespace
} // namespace tessel::quillon
