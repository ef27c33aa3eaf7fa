// A finger dragging a table's content: the offset follows it, the delegate
// hears the drag begin and end and a flick's end, a sideways move or short
// content leaves the touch alone, and the keyboard goes as the dismissal
// mode says. Past an end the content follows by half and springs back when
// the finger lifts (or stops at the end without bouncing); content that
// fits bounces only when it always bounces vertically; the content inset
// is adjusted by the safe area and the covering bars as the behaviour says
// and the drag ranges over that. A collection view's prefetch source hears
// of items only while prefetching is on.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_view_animation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

// Drives a table with injected touches and checks its offset, insets and delegate calls, then
// checks a collection view's prefetch calls. The class is both data source and delegate: `count`
// sets the length of the content and `events` logs what the delegate hears, in order. The fixture
// shares one instance with the table, so a test changes `count`, reloads, drags and reads the log.
// Tests that make several gestures clear the log in between, because the expectations compare it
// whole.
class Rows : public TVTableViewDataSource, public TVTableViewDelegate {
public:
    // At 44 points a row, 100 rows make 4400 points of content, taller than the screen, while 3
    // rows make 132 and fit. A change here needs a reload before the table's content follows.
    int64_t count = 100;
    std::vector<std::string> events;
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return count; }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tv, const TVIndexPath& p) override {
        return tv.dequeueReusableCellWithIdentifierForIndexPath("Cell", p);
    }
    void tableViewDidSelectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override {
        events.push_back("select " + p.description());
    }
    // The flag is read inside the callback, so "begin dragging" shows that the view already counts
    // as dragging when the delegate hears of it.
    void scrollViewWillBeginDragging(TVScrollView& v) override {
        events.push_back(std::string("begin") + (v.isDragging() ? " dragging" : ""));
    }
    // The argument and the view's own state are logged apart: "end decelerate decelerating" means
    // that both say the content moves on, a bare "end" that neither does.
    void scrollViewDidEndDraggingWillDecelerate(TVScrollView& v, bool decelerate) override {
        events.push_back(std::string("end") + (decelerate ? " decelerate" : "") + (v.isDecelerating() ? " decelerating" : ""));
    }
    void scrollViewDidEndDecelerating(TVScrollView&) override { events.push_back("stopped"); }
};

class ScrollDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        const TVRect screen = TVScreen::mainScreen().bounds();
        window = std::make_shared<TVWindow>(screen);
        // The table fills the window from its origin, so finger positions in the window are also
        // positions in the table's frame.
        table = std::make_shared<TVTableView>(screen);
        table->setDataSource(rows);
        table->setDelegate(rows);
        // The data source dequeues by this identifier, so the class is registered before the
        // reload and layout below.
        table->registerClassForCellReuseIdentifier<TVTableViewCell>("Cell");
        window->addSubview(table);
        window->makeKeyAndVisible();
        table->reloadData();
        table->layoutIfNeeded();
        injector = std::make_unique<TVEventInjector>(window);
    }
    // A finger from `from` moving by `dy` in steps of `step` points, held
    // still before it lifts unless `flick`.
    void drag(TVPoint from, double dx, double dy, double step, bool flick = false) {
        auto& inject = *injector;
        auto t = inject.touchDown(from);
        // The longer axis sets the number of moves: 120 points in steps of 2 make 60. A distance
        // shorter than `step` gives none, leaving only the final move below, and none at all for a
        // flick.
        const int n = int(std::max(std::abs(dx), std::abs(dy)) / step);
        for (int i = 1; i <= n; ++i) inject.touchMove(t, {from.x + dx * i / n, from.y + dy * i / n});
        // The loop already ended on this point, so the repeated move covers no distance and the
        // finger has no speed when it lifts. A flick leaves it out and lifts straight from the
        // last full step.
        if (!flick) inject.touchMove(t, {from.x + dx, from.y + dy});
        inject.touchUp(t);
        inject.flush();
    }
    // A finger from `from` moving by `dy` in 4-point steps and held there:
    // the content offset while it is down, then after it lifts.
    std::pair<double, double> dragHeld(TVPoint from, double dy) {
        auto& inject = *injector;
        auto t = inject.touchDown(from);
        const int n = int(std::abs(dy) / 4);
        for (int i = 1; i <= n; ++i) inject.touchMove(t, {from.x, from.y + dy * i / n});
        inject.touchMove(t, {from.x, from.y + dy});
        // Flushed while the finger is still down, so the offset read next is the held one,
        // including any pull past an end. The second flush follows the lift.
        inject.flush();
        const double held = table->contentOffset().y;
        inject.touchUp(t);
        inject.flush();
        return {held, table->contentOffset().y};
    }
    void reload() {
        table->reloadData();
        table->layoutIfNeeded();
    }
    // Gives a deceleration or a spring back up to ten seconds of the main run loop to finish.
    // Callers assert the result, so a view that never comes to rest fails the test instead of
    // hanging it.
    bool settle() {
        return runloop::RunLoop::main().runUntil([&] { return !table->isDecelerating(); }, std::chrono::seconds(10));
    }
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<TVTableView> table;
    std::unique_ptr<TVEventInjector> injector;
};

TEST_F(ScrollDragTest, TheContentFollowsTheFingerAndTheDelegateHearsTheDrag) {
    drag({100, 400}, 0, -120, 2);
    // A finger moving up raises the offset, and the whole 120 points count: nothing is lost to the
    // distance it takes to recognise the drag.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 120);
    EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end"})) << "no row selected either";
    EXPECT_FALSE(table->isDragging());
    EXPECT_FALSE(table->isTracking());

    // A flick carries on after the finger and stops on its own.
    rows->events.clear();
    drag({100, 400}, 0, -100, 20, true);
    // The third event is "stopped", so this waits for the end of the deceleration. The finger
    // alone brings the offset from 120 to 220; the check for more than 220 below proves that the
    // content carried on.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows->events.size() >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end decelerate decelerating", "stopped"}));
    EXPECT_FALSE(table->isDecelerating());
    EXPECT_GT(table->contentOffset().y, 220);

    // Pulled down past the top: the content stops at its top.
    rows->events.clear();
    drag({100, 100}, 0, 2000, 50);
    // The table bounces by default, yet the offset can be read at once: it takes its resting value
    // on the lift, and only the presentation lags behind.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
}

TEST_F(ScrollDragTest, ASidewaysMoveOrContentThatFitsDragsNothing) {
    // Mostly sideways, with 20 points of upward movement that would show as an offset of 20 if the
    // table followed it. The empty log also rules out a selection.
    drag({100, 400}, 120, -20, 2);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    EXPECT_TRUE(rows->events.empty());

    // Three rows fit and the table isn't set to always bounce, so even a straight vertical move
    // starts no drag.
    rows->count = 3;
    table->reloadData();
    table->layoutIfNeeded();
    drag({100, 400}, 0, -120, 2);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    EXPECT_TRUE(rows->events.empty());
    // A tap still selects.
    injector->tap({100, 20});
    injector->flush();
    // The tap at y = 20 lies in the first row, which spans 0 to 44.
    EXPECT_EQ(rows->events, std::vector<std::string>{"select {0, 0}"});
}

TEST_F(ScrollDragTest, TheKeyboardGoesAsTheDismissalModeSays) {
    const double screenHeight = TVScreen::mainScreen().bounds().height();
    const double keyboardTop = screenHeight - TVKeyboard::kInputViewHeight;
    // `endY` is where the finger lifts, given relative to the keyboard's top edge where that
    // decides the outcome: 40 points either side of it.
    struct Case {
        const char* name;
        TVScrollViewKeyboardDismissMode mode;
        double endY;
        bool dismissed;
    } cases[] = {
        {"none", TVScrollViewKeyboardDismissMode::None, keyboardTop + 40, false},
        {"on drag", TVScrollViewKeyboardDismissMode::OnDrag, 100, true},
        {"interactive, let go above the keyboard", TVScrollViewKeyboardDismissMode::Interactive, keyboardTop - 40, false},
        {"interactive, let go over the keyboard", TVScrollViewKeyboardDismissMode::Interactive, keyboardTop + 40, true},
    };
    auto field = std::make_shared<TVTextField>(TVRect{0, 0, 200, 30});
    window->addSubview(field);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting inside the content leaves room to scroll both ways, since the cases drag both
        // up and down.
        table->setContentOffset({0, 500});
        ASSERT_TRUE(field->becomeFirstResponder());
        ASSERT_TRUE(TVKeyboard::activeKeyboard());
        table->setKeyboardDismissMode(c.mode);
        // A lift below the keyboard's top edge starts 100 points above it, so the finger moves
        // down 140. The other cases start 160 points below the edge and move up. The interactive
        // case that ends above therefore began over the keyboard and still keeps it: the point of
        // release decides.
        const double startY = c.endY > keyboardTop ? keyboardTop - 100 : keyboardTop - 40 + 200;
        drag({100, startY}, 0, c.endY - startY, 4);
        EXPECT_EQ(!field->isFirstResponder(), c.dismissed);
        EXPECT_EQ(TVKeyboard::activeKeyboard() == nullptr, c.dismissed);
        // Where the keyboard stayed, the field is still first responder; giving that up lets the
        // next case start without a keyboard.
        field->resignFirstResponder();
    }
}

using Behavior = TVScrollViewContentInsetAdjustmentBehavior;

TEST_F(ScrollDragTest, ADragPastAnEndFollowsByHalfAndSpringsBackWhenTheFingerLifts) {
    // The largest resting offset: 4400 points of rows less the visible height, with no insets in
    // play.
    const double bottom = 100 * 44 - table->bounds().height();
    struct Case {
        const char* name;
        double startOffset, fingerY, dy;
        double held, rest;
    } cases[] = {
        {"past the top", 0, 300, 200, -100, 0},
        {"past the bottom", bottom, 600, -200, bottom + 100, bottom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table->setContentOffset({0, c.startOffset});
        rows->events.clear();
        // With the clock stepped by hand the spring can't progress between the lift and the
        // checks. It is seen at its start, then finished by advancing one second.
        TVManualClockScope stepped;
        const auto [held, released] = dragHeld({100, c.fingerY}, c.dy);
        // Past the top, the finger's 200 points move the content by 100, to -100. Past the bottom
        // the same pull holds it 100 beyond the last resting offset.
        EXPECT_DOUBLE_EQ(held, c.held);
        // The offset is at rest at once; what shows springs back to it.
        EXPECT_DOUBLE_EQ(released, c.rest);
        EXPECT_TRUE(table->isDecelerating());
        EXPECT_TRUE(table->isBouncingVertically());
        // `contentOffset` is already at rest while the presentation bounds still show the pulled
        // position, so code that needs what is on screen must read the latter.
        EXPECT_NE(table->presentationBounds().origin.y, c.rest);
        TVRenderLoop::shared().advance(1);
        EXPECT_DOUBLE_EQ(table->presentationBounds().origin.y, c.rest);
        ASSERT_TRUE(settle());
        EXPECT_FALSE(table->isBouncingVertically());
        // Springing back counts as decelerating although the finger was held still before it
        // lifted, so the delegate also hears the stop.
        EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end decelerate decelerating", "stopped"}));
    }
}

TEST_F(ScrollDragTest, WithoutBouncingTheContentStopsAtItsEnds) {
    table->setBounces(false);
    const auto [held, released] = dragHeld({100, 300}, 200);
    EXPECT_DOUBLE_EQ(held, 0);
    EXPECT_DOUBLE_EQ(released, 0);
    EXPECT_FALSE(table->isDecelerating());
    // The content is taller than the view, so the drag still begins and ends for the delegate even
    // though the offset can't move past the top.
    EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end"}));
}

TEST_F(ScrollDragTest, ContentThatFitsBouncesOnlyWhenItAlwaysBouncesVertically) {
    rows->count = 3;
    reload();
    // Bouncing is on by default but isn't enough for content that fits: the gesture that would
    // pull tall content to -100 leaves the offset at 0.
    EXPECT_DOUBLE_EQ(dragHeld({100, 300}, 200).first, 0);
    EXPECT_TRUE(rows->events.empty()) << "no drag at all";

    table->setAlwaysBounceVertical(true);
    const auto [held, released] = dragHeld({100, 300}, 200);
    EXPECT_DOUBLE_EQ(held, -100);
    EXPECT_DOUBLE_EQ(released, 0);
    // The spring runs in real time here. Waiting for it puts "stopped" in the log and has the next
    // drag start from rest.
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end decelerate decelerating", "stopped"}));

    // Always bouncing needs bouncing.
    table->setBounces(false);
    rows->events.clear();
    EXPECT_DOUBLE_EQ(dragHeld({100, 300}, 200).first, 0);
    EXPECT_TRUE(rows->events.empty());
}

// The safe area of a notched phone in a window; the scroll view is the
// whole window, or the view of a controller under a navigation bar.
TEST_F(ScrollDragTest, TheAdjustedInsetAddsTheSafeAreaAsTheBehaviourSays) {
    // Top, left, bottom and right all differ, so a swapped or dropped edge shows in the sums. With
    // the content inset, the full result is 47 + 5 = 52, 10, 34 + 7 = 41 and 20.
    window->setSafeAreaInsets({47, 10, 34, 20});
    table->setContentInset({5, 0, 7, 0});
    // One point on each side shows that the indicators add their own insets to the safe area, 47 +
    // 1 = 48 at the top, and not the content inset.
    table->setScrollIndicatorInsets({1, 1, 1, 1});
    struct Case {
        // The row count matters as much as the behaviour: with 100 rows only the vertical axis
        // scrolls, so the sides stay 0, and with 3 neither does, so the content inset stands
        // alone.
        const char* name;
        Behavior behavior;
        int64_t rows;
        TVEdgeInsets adjusted;
    } cases[] = {
        {"never", Behavior::Never, 100, {5, 0, 7, 0}},
        {"always, content that fits", Behavior::Always, 3, {52, 10, 41, 20}},
        {"scrollable axes, tall content", Behavior::ScrollableAxes, 100, {52, 0, 41, 0}},
        {"scrollable axes, content that fits", Behavior::ScrollableAxes, 3, {5, 0, 7, 0}},
        {"automatic outside a navigation controller", Behavior::Automatic, 3, {5, 0, 7, 0}},
        {"automatic, tall content", Behavior::Automatic, 100, {52, 0, 41, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table->setContentInsetAdjustmentBehavior(c.behavior);
        rows->count = c.rows;
        // The reload brings the content height up to date before the insets are read, as some
        // behaviours depend on whether the content scrolls.
        reload();
        EXPECT_EQ(table->adjustedContentInset(), c.adjusted);
        // The indicators take the whole safe area whatever the behaviour.
        EXPECT_EQ(table->adjustedScrollIndicatorInsets(), (TVEdgeInsets{48, 11, 35, 21}));
    }
    table->setAutomaticallyAdjustsScrollIndicatorInsets(false);
    EXPECT_EQ(table->adjustedScrollIndicatorInsets(), (TVEdgeInsets{1, 1, 1, 1}));

    // A drag ranges over the adjusted inset: pulled down (without
    // bouncing) the content stops with its top below the safe area.
    table->setContentInsetAdjustmentBehavior(Behavior::Always);
    table->setBounces(false);
    // The last case above left 100 rows, so the content scrolls. The 200-point pull is longer than
    // the 52-point inset, and without bouncing the offset stops at exactly -52.
    table->setContentOffset({0, 0});
    EXPECT_DOUBLE_EQ(dragHeld({100, 300}, 200).second, -52);
    table->setContentOffset({0, 100 * 44 - table->bounds().height()});
    // At the other end the range grows by the bottom inset, 34 + 7 = 41, beyond the plain last
    // offset.
    EXPECT_DOUBLE_EQ(dragHeld({100, 600}, -200).second, 100 * 44 - table->bounds().height() + 41);
}

// Makes the fixture's table the controller's own view, not a subview of it, which is the
// arrangement the automatic behaviour is tested with in a navigation stack.
class TableController : public TVViewController {
public:
    explicit TableController(std::shared_ptr<TVTableView> table) : table_(std::move(table)) {}
    void loadView() override { setView(table_); }

private:
    std::shared_ptr<TVTableView> table_;
};

TEST_F(ScrollDragTest, AControllerUnderANavigationBarClearsTheBarAndTheStatusBar) {
    // The fixture placed the table in its own window; it leaves there before it becomes a
    // controller's view in another.
    table->removeFromSuperview();
    rows->count = 3;
    auto controller = std::make_shared<TableController>(table);
    // Without this the navigation controller would start the table below the bar, and there would
    // be no overlap for the inset to clear.
    controller->setEdgesForExtendedLayout(TVRectEdgeTop);
    auto nav = TVNavigationController::create(controller);
    auto navWindow = std::make_shared<TVWindow>(TVScreen::mainScreen().bounds());
    navWindow->setSafeAreaInsets({47, 0, 34, 0});
    navWindow->setRootViewController(nav);
    navWindow->makeKeyAndVisible();
    navWindow->layoutIfNeeded();
    reload();
    // Converting to a null view gives window coordinates, so the value includes the status bar: a
    // 44-point bar below a 47-point safe area ends at 91.
    const double barBottom = nav->navigationBar()->convertRectToView(nav->navigationBar()->bounds(), nullptr).maxY();
    ASSERT_GT(barBottom, 47);
    ASSERT_DOUBLE_EQ(table->frame().minY(), 0) << "under the bar";
    struct Case {
        const char* name;
        Behavior behavior;
        TVEdgeInsets adjusted;
    } cases[] = {
        {"automatic: a controller's view in a navigation stack", Behavior::Automatic, {barBottom, 0, 34, 0}},
        {"always", Behavior::Always, {barBottom, 0, 34, 0}},
        {"scrollable axes: content that fits", Behavior::ScrollableAxes, {0, 0, 0, 0}},
        {"never", Behavior::Never, {0, 0, 0, 0}},
    };
    // The three rows fit, which tells the behaviours apart: automatic still clears the bar here,
    // though outside a navigation controller it added nothing to such content, while scrollable
    // axes adds nothing in either place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table->setContentInsetAdjustmentBehavior(c.behavior);
        EXPECT_EQ(table->adjustedContentInset(), c.adjusted);
    }
    // Scrolled to the top, the first row shows below the bar.
    table->setContentInsetAdjustmentBehavior(Behavior::Automatic);
    table->_scrollToTopHidingTableHeader(false);
    // The top is now a negative offset: with the bar ending at 91, an offset of -91 draws the
    // first row from y = 91.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, -barBottom);
}

// ---- Collection view prefetching ----

class Items : public TVCollectionViewDataSource, public TVCollectionViewDataSourcePrefetching {
public:
    // One string for each call, "+" for a request and "-" for a withdrawal, so the log also shows
    // how items were grouped.
    std::vector<std::string> events;
    int64_t collectionViewNumberOfItemsInSection(TVCollectionView&, int64_t) override { return 100; }
    TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(TVCollectionView& cv, const TVIndexPath& p) override {
        return cv.dequeueReusableCellWithReuseIdentifierForIndexPath("Cell", p);
    }
    void collectionViewPrefetchItemsAtIndexPaths(TVCollectionView&, const std::vector<TVIndexPath>& paths) override {
        events.push_back("+" + list(paths));
    }
    void collectionViewCancelPrefetchingForItemsAtIndexPaths(TVCollectionView&, const std::vector<TVIndexPath>& paths) override {
        events.push_back("-" + list(paths));
    }
    static std::string list(const std::vector<TVIndexPath>& paths) {
        std::string out;
        // Only item numbers are written, which is enough with a single section. The comma is left
        // out while the string is empty, so 5 and 6 give "5,6".
        for (const auto& p : paths) out += (out.empty() ? "" : ",") + std::to_string(p.item());
        return out;
    }
};

TEST(CollectionViewPrefetching, TheSourceHearsOfTheNextScreenOnlyWhilePrefetchingIsOn) {
    runloop::RunLoop::setMainThread();
    auto layout = std::make_shared<TVCollectionViewFlowLayout>();
    // Items as wide as the view and 100 points high, with no line spacing, stack one to a line:
    // item n starts at 100 × n, and five fill the 500-point view.
    layout->setItemSize({300, 100});
    layout->setMinimumLineSpacing(0);
    auto cv = std::make_shared<TVCollectionView>(TVRect{0, 0, 300, 500}, layout);
    cv->registerClassForCellWithReuseIdentifier<TVCollectionViewCell>("Cell");
    auto items = std::make_shared<Items>();
    cv->setDataSource(items);
    cv->setPrefetchDataSource(items);
    EXPECT_TRUE(cv->isPrefetchingEnabled());
    cv->layoutIfNeeded();
    // Items 0–4 show; the next screen is 5–9.
    EXPECT_EQ(items->events, std::vector<std::string>{"+5,6,7,8,9"});
    items->events.clear();
    cv->setContentOffset({0, 200});
    cv->layoutIfNeeded();
    // At offset 200 items 2 to 6 show and the next screen is 7 to 11. Items 7 to 9 were asked for
    // before, so only 10 and 11 are new.
    EXPECT_EQ(items->events, std::vector<std::string>{"+10,11"}) << "5 and 6 came into view: neither";

    // Off: what waits is withdrawn, and nothing is asked for again.
    items->events.clear();
    cv->setPrefetchingEnabled(false);
    // The withdrawal comes from the setter itself, with no layout in between. Items 5 and 6 are
    // missing from it because they no longer wait once they are in view.
    EXPECT_EQ(items->events, std::vector<std::string>{"-7,8,9,10,11"});
    items->events.clear();
    // Each jump would bring a new next screen if prefetching were on. The last one returns to the
    // top, which fixes the items expected below.
    for (double y : {1000.0, 3000.0, 0.0}) {
        cv->setContentOffset({0, y});
        cv->layoutIfNeeded();
    }
    cv->reloadData();
    cv->layoutIfNeeded();
    EXPECT_TRUE(items->events.empty());

    cv->setPrefetchingEnabled(true);
    cv->layoutIfNeeded();
    // Turning it on again starts afresh: items 7 to 9, withdrawn earlier, are requested again
    // along with 5 and 6.
    EXPECT_EQ(items->events, std::vector<std::string>{"+5,6,7,8,9"});
}

} // namespace
} // namespace tessel::tv
