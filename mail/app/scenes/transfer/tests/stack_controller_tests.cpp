// The card-pile engine over plain views: element states, the pile's
// geometry and fades, and how the controller stacks, dims, coalesces and
// waits for a card's content.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "mail/app/scenes/transfer/stack_controller.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Each element here is built bare, with no delegate set, so the two predicates are checked on the
// element's own state alone. An animating element counts as visible, while one underneath the pile
// does not, although it still belongs to the stack.
TEST(StackElementStateTest, PrintedWordsAndVisibilityOfEveryState) {
    struct Row {
        StackElementState state;
        const char* word;
        bool visible; // settled in that state
    };
    const Row rows[] = {
        {StackElementStateAnimating, "animating", true}, {StackElementStateInvisible, "invisible", false},
        {StackElementStateFullsize, "fullsize", true},   {StackElementStateDimmed, "dimmed", true},
        {StackElementStateStacked, "stacked", true},     {StackElementStateOffscreen, "offscreen", false},
        {StackElementStateUnderneath, "underneath", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(stackElementStateName(row.state), row.word);
        StackElement element(std::make_shared<int>(1), row.state);
        EXPECT_EQ(element.isVisible(), row.visible) << row.word;
        EXPECT_EQ(element.isAnimating(), row.state == StackElementStateAnimating) << row.word;
    }
    // The constructor's one state fills all four slots, previous, current, next and target, and a
    // null item prints as "(null)". The text is searched rather than compared whole, so the rest
    // of the description may vary.
    StackElement element(nullptr, StackElementStateDimmed);
    const auto text = element.description();
    EXPECT_NE(text.find("states: prev (dimmed) cur (dimmed) next (dimmed) target (dimmed), item: (null)"), std::string::npos)
        << text;
}

// The card keeps the area's 2:3 shape, so 8 points less width means 12 less height. Scaling about
// the centre would drop the top edge of a depth 1 card by 6 points below that of the top card; the
// translation takes back those 6 and adds 4, giving -10. At depth 2 it is -(12 + 8) = -20.
TEST(StackGeometryTest, CardsShrinkEightPointsAndRiseFourALevel) {
    struct Row {
        int64_t depth;
        double scaleX, scaleY, translateY;
    };
    // A 400 x 600 card area: 336 wide at the top, 8 narrower a level.
    const Row rows[] = {
        {0, 336.0 / 400, 504.0 / 600, 0},
        {1, 328.0 / 400, 492.0 / 600, -(504.0 - 492) / 2 - 4},
        {2, 320.0 / 400, 480.0 / 600, -(504.0 - 480) / 2 - 8},
    };
    for (const auto& row : rows) {
        const auto g = stackCardGeometry({400, 600}, row.depth, 1);
        EXPECT_DOUBLE_EQ(g.scaleX, row.scaleX) << row.depth;
        EXPECT_DOUBLE_EQ(g.scaleY, row.scaleY) << row.depth;
        EXPECT_DOUBLE_EQ(g.translateX, 0);
        EXPECT_DOUBLE_EQ(g.translateY, row.translateY) << row.depth;
    }
    // An area with no size has nothing to divide by, so the geometry must come back as the
    // identity, even at depth 3, and not as infinities or NaN.
    const auto none = stackCardGeometry({0, 0}, 3, 2);
    EXPECT_EQ(none.scaleX, 1);
    EXPECT_EQ(none.scaleY, 1);
    EXPECT_EQ(none.translateY, 0);

    // The last two entries test the floor: without it depths 5 and 6 would give 0.15 and 0.1.
    const double alphas[] = {0.4, 0.35, 0.3, 0.25, 0.2, 0.2, 0.2};
    for (int64_t depth = 0; depth < 7; ++depth) EXPECT_NEAR(stackBorderAlphaForDepth(depth), alphas[depth], 1e-12) << depth;
}

// The 0.35 s move is shared evenly among the levels it passes. From 3 to 7 that is 0.0875 s each,
// and the card leaves sight between 4 and 5, after one level, so the fade out waits 0.0875 s. From
// 7 to 3 it comes into sight between 5 and 4, after two levels, hence 0.175 s.
TEST(StackGeometryTest, FadesCoverTheLevelWhereTheCardCrossesTheVisibleLimit) {
    struct Row {
        bool out;
        int64_t from, to;
        double duration, delay;
    };
    // Moves that do not cross the limit in the fade's own direction, such as out from 5 to 4 or in
    // from 3 to 4, fall back to the full length with no delay.
    const Row rows[] = {
        {true, 3, 7, 0.0875, 0.0875}, {false, 7, 3, 0.0875, 0.175}, {true, 4, 5, 0.35, 0},
        {true, 5, 4, 0.35, 0},        {false, 3, 4, 0.35, 0},      {false, 5, 4, 0.35, 0},
    };
    for (const auto& row : rows) {
        const auto t = row.out ? stackFadeOutTiming(row.from, row.to, 4) : stackFadeInTiming(row.from, row.to, 4);
        EXPECT_NEAR(t.duration, row.duration, 1e-12) << row.from << "->" << row.to;
        EXPECT_NEAR(t.delay, row.delay, 1e-12) << row.from << "->" << row.to;
    }
}

// A data source of plain card views, a delegate that records.
class PileFixture : public ::testing::Test, public StackDataSource, public StackDelegate {
protected:
    // The calling thread is declared the main one before the controller exists, because the engine
    // and its timers belong to that thread. Seven items are made although no test stacks more than
    // six: the last one serves as an item without a card.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        container = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 400, 700});
        controller = std::make_shared<StackController>();
        controller->setDataSource(this);
        controller->setDelegate(this);
        for (int i = 0; i < 7; ++i) items.push_back(std::make_shared<int>(i));
    }
    // The controller keeps the fixture by bare pointers and, being a member, is still there when
    // the fixture's destruction begins. Clearing both first keeps it from calling into a partly
    // destroyed object.
    void TearDown() override {
        controller->setDataSource(nullptr);
        controller->setDelegate(nullptr);
    }

    tv::TVViewPtr stackContainerViewForStackController(StackController&) override { return container; }
    // The top inset of 100 leaves 400 x 600 of the 400 x 700 container, the same area as in the
    // geometry test and the same frame the card views are made with.
    tv::TVEdgeInsets stackContainerViewEdgeInsetsForStackController(StackController&) override { return {100, 0, 0, 0}; }
    StackItem defaultItemForStackController(StackController&) override { return defaultItem; }
    // The default card's view is made once and kept, so a test can still look at it after the
    // controller has dropped its element. Other items get a new view on each call.
    tv::TVViewPtr stackControllerViewForItem(StackController&, const StackItem& item) override {
        if (item == defaultItem) {
            if (!defaultView) defaultView = std::make_shared<tv::TVView>(tv::TVRect{0, 100, 400, 600});
            return defaultView;
        }
        ++viewsMade;
        return std::make_shared<tv::TVView>(tv::TVRect{0, 100, 400, 600});
    }
    bool stackControllerIsDataLoadedForItemInView(StackController&, const StackItem& item, const tv::TVViewPtr&) override {
        return loadsInstantly || loaded.count(item.get());
    }
    // The request is only noted: nothing is loaded and no arrival notice is posted, so a card
    // waiting for content can go on only through the timeout.
    void stackControllerLoadDataForItemInView(StackController&, const StackItem& item, const tv::TVViewPtr&) override {
        loadRequests.push_back(item.get());
    }
    void stackControllerDidStopStackingViews(StackController&) override { ++stopped; }
    void stackControllerDataLoadTimedOutInViewForItem(StackController&, const tv::TVViewPtr&, const StackItem&) override {
        ++timeouts;
    }

    // An item without an element reads as animating, so a missing card can never pass for one
    // settled in the state a test expects.
    StackElementState stateOf(const StackItem& item) {
        auto e = controller->stackElementForItem(item);
        return e ? e->currentState() : StackElementStateAnimating;
    }
    // Turns the main run loop, which lets the controller's timers fire, and gives up after 10 s.
    bool waitFor(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 10s); }
    // A later request is applied on the next turn of the run loop.
    void display(std::vector<StackItem> list) {
        controller->displayStackedViewsForItemsAnimated(std::move(list), false);
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(waitFor([&] { return !controller->hasPendingDisplayUpdate(); }));
    }

    tv::TVViewPtr container, defaultView;
    std::shared_ptr<StackController> controller;
    std::vector<StackItem> items;
    StackItem defaultItem = std::make_shared<int>(-1);
    bool loadsInstantly = true;
    std::set<const void*> loaded;
    std::vector<const void*> loadRequests;
    int viewsMade = 0, stopped = 0, timeouts = 0;
};

TEST_F(PileFixture, SixItemsShowTheFiveNewestAndTheOldestUnderneathWithoutAView) {
    controller->displayStackedViewsForItemsAnimated({items.begin(), items.begin() + 6}, false);
    ASSERT_EQ(controller->stackedItems().size(), 6u);
    // Depth counts down from the newest: items[5] is at 0 and items[1] at 4, the deepest visible
    // level. items[0] would be at 5, so it is checked apart.
    for (int i = 1; i < 6; ++i) {
        auto e = controller->stackElementForItem(items[i]);
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(e->currentState(), StackElementStateStacked) << i;
        EXPECT_EQ(e->nextDepth(), 5 - i) << "the newest on top";
        EXPECT_TRUE(e->itemViewCreateIfNeeded(false)) << i;
    }
    auto oldest = controller->stackElementForItem(items[0]);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->currentState(), StackElementStateUnderneath);
    EXPECT_FALSE(oldest->itemViewCreateIfNeeded(false)) << "cards below depth 4 lose their views";
    EXPECT_EQ(stateOf(defaultItem), StackElementStateInvisible) << "the default card fades while cards stack";

    // The top card is 64 points narrower than the area; each level 8 more.
    auto top = controller->stackElementForItem(items[5])->itemViewCreateIfNeeded(false);
    EXPECT_DOUBLE_EQ(top->frame().size.width, 336);
    auto second = controller->stackElementForItem(items[4])->itemViewCreateIfNeeded(false);
    EXPECT_DOUBLE_EQ(second->frame().size.width, 328);
    EXPECT_NEAR(second->borderColor().alpha, 0.35, 1e-12);

    // Dropping the newest brings the oldest back from underneath.
    display({items.begin(), items.begin() + 5});
    EXPECT_EQ(stateOf(items[0]), StackElementStateStacked);
    // With five items left the oldest is at depth 4, just inside the limit again.
    EXPECT_EQ(controller->stackElementForItem(items[0])->nextDepth(), 4);
    EXPECT_FALSE(controller->stackElementForItem(items[5])) << "a card that slid off is gone";
}

TEST_F(PileFixture, AnEmptyListDimsTheDefaultCardAndRemovalBringsItBack) {
    controller->displayStackedViewsForItemsAnimated({items[0], items[1]}, false);
    // An empty list is not the end of stacking: the cards go, but the default card stays in the
    // pile, dimmed, until removeStackedViews is called.
    display({});
    auto def = controller->stackElementForItem(defaultItem);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->currentState(), StackElementStateDimmed);
    EXPECT_TRUE(def->isDimmed());
    EXPECT_FALSE(controller->stackElementForItem(items[0])) << "removed cards slide off";
    EXPECT_FALSE(controller->hasStackedItems());
    // Dimmed, a white card is drawn in the dimming colour.
    ASSERT_TRUE(defaultView);
    defaultView->setBackgroundColor(tv::TVColor::whiteColor());
    // Draws the view and reads the pixel at the centre of its 400 x 600 area. A failed drawing
    // gives -1, which fails both comparisons below.
    auto drawnWhite = [&] {
        auto image = tv::TVBitmapImageOfView(*defaultView, 1);
        return image ? image->pixelColor(200, 300).red : -1.0;
    };
    // Multiplying white by a colour gives that colour, so the red level read here is the dimming
    // colour's own.
    EXPECT_NEAR(drawnWhite(), 212.0 / 255, 0.01);

    controller->removeStackedViews(false);
    EXPECT_EQ(stopped, 1) << "nothing stacked: stacking stops at once";
    EXPECT_EQ(controller->stackElementCount(), 0u);
    EXPECT_NEAR(drawnWhite(), 1, 0.01) << "back at full size, undimmed";
}

TEST_F(PileFixture, RemovalEndsStackingOnceTheDefaultCardIsBackAtFullSize) {
    controller->displayStackedViewsForItemsAnimated({items[0], items[1], items[2]}, false);
    EXPECT_EQ(stopped, 0);
    controller->removeStackedViews(false);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(controller->stackElementCount(), 0u);
    // The stop message and the dropping of elements happen inside the call, but the view is taken
    // out of its parent later, so this must be waited for.
    EXPECT_TRUE(waitFor([&] { return !defaultView->superview(); })) << "its view leaves one turn later";
    EXPECT_DOUBLE_EQ(defaultView->frame().size.width, 400) << "back at its own size";
}

TEST_F(PileFixture, BurstsOfAnimatedRequestsAreAppliedOnceAfterTheLast) {
    controller->displayStackedViewsForItemsAnimated({items[0]}, true);
    ASSERT_EQ(controller->stackedItems().size(), 1u) << "the first request after the container is fetched runs at once";
    // These two come well within the 0.3 s window after the first request, so each is put off and
    // only the last list counts.
    controller->displayStackedViewsForItemsAnimated({items[0], items[1]}, true);
    controller->displayStackedViewsForItemsAnimated({items[0], items[1], items[2]}, true);
    EXPECT_EQ(controller->stackedItems().size(), 1u) << "deferred";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return controller->stackedItems().size() == 3; }));
    // The clock is read after the last request, when its timer is already running, so the bound is
    // a little under 0.1 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms) << "a burst waits 0.1 s";
    // Stacked once its animation has run.
    EXPECT_TRUE(waitFor([&] { return stateOf(items[2]) == StackElementStateStacked; }));
}

TEST_F(PileFixture, ANewTopCardWaitsForItsContentAtMostOneRerun) {
    loadsInstantly = false;
    controller->displayStackedViewsForItemsAnimated({items[0]}, false);
    auto e = controller->stackElementForItem(items[0]);
    ASSERT_TRUE(e);
    EXPECT_NE(e->currentState(), StackElementStateStacked) << "waits for its content";
    EXPECT_FALSE(loadRequests.empty()) << "and asks for it";
    ASSERT_TRUE(waitFor([&] { return stateOf(items[0]) == StackElementStateStacked; }));
    EXPECT_EQ(timeouts, 1) << "stacked anyway after 0.05 s";

    // A card whose content is there does not wait.
    loaded.insert(items[1].get());
    display({items[0], items[1]});
    EXPECT_EQ(stateOf(items[1]), StackElementStateStacked);
    EXPECT_EQ(timeouts, 1);
    // The arrival notice of an item without a card changes nothing.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kStackDataSourceDidLoadItemData, items[6].get());
    // A card made for items[6] by mistake would bring the count to 4.
    EXPECT_EQ(controller->stackElementCount(), 3u) << "two cards and the default one";
}

} // namespace
} // namespace tessel::quillon
