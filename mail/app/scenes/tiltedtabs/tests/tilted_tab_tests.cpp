// The card overview: its metrics and curves, the placement of the cards,
// presenting and dismissing with borrowed views given back, closing by
// swipe and by button, reordering, and a drawing of the stack.
#include "mail/app/scenes/tiltedtabs/mf_tilted_tab_view.h"

#include "platform/touchviews/tv_bitmap_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace tessel::quillon {
namespace {

using tv::TVColor;
using tv::TVPoint;
using tv::TVRect;
using State = tv::TVGestureRecognizerState;

// Size of the root, the tab view and each page. The expected numbers below are worked out from it,
// such as the content height 687 = 667 + 20 and the slide distance 481 = 106 + 375, so a change
// here means recomputing the tables.
constexpr double kW = 375, kH = 667;

// A scene with a primary browser (item 0, never closed) and compose cards.
class Scene : public MFTiltedTabViewDelegate {
public:
    // The model behind the delegate: its size is the item count and a position in it is the item
    // index. Tests change it before presenting, and closing an item erases from it.
    std::vector<std::string> titles{"Inbox", "Lunch plans", "Quarterly report"};
    // Counts calls by name. Looking up a name that was not noted yet yields 0, which is how a test
    // checks that a call has not come.
    std::map<std::string, int> calls;
    std::vector<std::pair<uint64_t, uint64_t>> moves;
    std::vector<uint64_t> closed, selected;
    // Balance of the borrowed views. Content and snapshot views count alike on both sides, so the
    // two numbers are equal once every loan has been returned; headers are not counted.
    int lent = 0, givenBack = 0;

    void note(const std::string& what) { ++calls[what]; }
    void tiltedTabViewWillPresent(MFTiltedTabView&) override { note("willPresent"); }
    void tiltedTabViewDidLayoutItems(MFTiltedTabView&) override { note("didLayout"); }
    void tiltedTabViewDidPresent(MFTiltedTabView&) override { note("didPresent"); }
    void tiltedTabViewWillDismiss(MFTiltedTabView&) override { note("willDismiss"); }
    void tiltedTabViewDidDismiss(MFTiltedTabView&) override { note("didDismiss"); }
    void tiltedTabViewDidScroll(MFTiltedTabView&) override { note("didScroll"); }
    uint64_t numberOfItemsInTiltedTabView(MFTiltedTabView&) override { return titles.size(); }
    // Makes a new view on each call, so two loans for the same index are different objects. The
    // index must be below the title count, because titles[i] is not checked.
    tv::TVViewPtr page(uint64_t i) {
        ++lent;
        auto v = std::make_shared<tv::TVView>(TVRect{0, 0, kW, kH});
        // All four are light and opaque, with channels adding up to 2.7 or more. The drawing test
        // relies on this to tell a card from the black backdrop. From index 4 on the colours
        // repeat.
        static const TVColor colours[] = {{0.85, 0.9, 1, 1}, {1, 0.95, 0.8, 1}, {0.85, 1, 0.85, 1}, {1, 0.85, 0.9, 1}};
        v->setBackgroundColor(colours[i % 4]);
        auto label = std::make_shared<tv::TVLabel>(TVRect{20, 60, kW - 40, 40});
        label->setText(titles[i]);
        v->addSubview(label);
        return v;
    }
    tv::TVViewPtr tiltedTabViewContentViewForItemAtIndex(MFTiltedTabView&, uint64_t i) override { return page(i); }
    tv::TVViewPtr tiltedTabViewSnapshotViewForItemAtIndex(MFTiltedTabView&, uint64_t i) override { return page(i); }
    tv::TVViewPtr tiltedTabViewMaskCutoutViewForItemAtIndex(MFTiltedTabView&, uint64_t) override { return nullptr; }
    std::shared_ptr<MFActorItemHeaderView> tiltedTabViewHeaderViewForItemAtIndex(MFTiltedTabView&,
                                                                                uint64_t i) override {
        auto header = MFMakeView<MFActorItemHeaderView>(TVRect{0, 0, kW, 44});
        header->setTitle(titles[i]);
        return header;
    }
    void tiltedTabViewRelinquishContentView(MFTiltedTabView&, const tv::TVViewPtr&, uint64_t) override { ++givenBack; }
    void tiltedTabViewRelinquishSnapshotView(MFTiltedTabView&, const tv::TVViewPtr&, uint64_t) override { ++givenBack; }
    void tiltedTabViewDidSelectItemAtIndex(MFTiltedTabView&, uint64_t i) override { selected.push_back(i); }
    // Item 0 is the one refusal in the scene. It is what leaves that card without a close square,
    // makes its swipe rubber-banded and lets its close button do nothing.
    bool tiltedTabViewCanCloseItemAtIndex(MFTiltedTabView&, uint64_t i) override { return i != 0; }
    // Records the index as it was before the removal, then shortens the list before returning. The
    // view expects a smaller item count after this call.
    void tiltedTabViewCloseItemAtIndex(MFTiltedTabView&, uint64_t i) override {
        closed.push_back(i);
        if (!keepItemsOnClose) titles.erase(titles.begin() + long(i));
    }
    // Only records. The titles keep their order, so a card held one slot away is reported with the
    // same pair on every update.
    void tiltedTabViewDidMoveItemAtIndex(MFTiltedTabView&, uint64_t a, uint64_t b) override { moves.push_back({a, b}); }
    double tiltedTabViewHeaderHeightForItemAtIndex(MFTiltedTabView&, uint64_t) override { return 44; }
    TVRect tiltedTabViewFrameForItemAtIndex(MFTiltedTabView&, uint64_t) override { return {0, 0, frameWidth, kH}; }
    // Read anew at each call, so a test can widen the cards while they are presented.
    double frameWidth = kW;
    tv::TVTransform3D tiltedTabViewLayerTransformForItemAtIndex(MFTiltedTabView&, bool, uint64_t) override {
        return {};
    }
    tv::TVEdgeInsets tiltedTabViewEdgeInsetsForItemAtIndex(MFTiltedTabView&, bool, uint64_t) override { return {}; }
    double tiltedTabViewAlphaValueForItemAtIndex(MFTiltedTabView&, uint64_t) override { return 1; }
    // Set to true, it leaves the closed item in the list, so the count stays the same and the
    // view's check on it stops the process.
    bool keepItemsOnClose = false;
};

// Each test gets its own scene and a tab view that is attached to a root but not yet presented.
// Tests set up the titles and options first, then call present.
class TiltedTabs : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is global to the process and changes the shadow opacity, so it is set here
        // instead of relying on what an earlier test left behind.
        MFWayfarerTabsSetHighGraphicsQualityForTesting(true);
        root = std::make_shared<tv::TVView>(TVRect{0, 0, kW, kH});
        root->setBackgroundColor(TVColor::blackColor());
        // Built through make because initializeViews needs a view that is already owned by a
        // shared pointer.
        tabs = MFTiltedTabView::make({0, 0, kW, kH});
        root->addSubview(tabs);
        tabs->setDelegate(&scene);
    }
    // Presents and then ends the counted springs at once. didPresent is sent only when those have
    // stopped, and this holds for the unanimated case too, since re-centring the lent views adds
    // springs of its own.
    void present(bool animated = true) {
        tabs->setPresentedAnimated(true, animated);
        tabs->finishRunningAnimations();
    }
    // Drives the swipe recognizer through a gesture on a card's slot.
    void swipe(uint64_t item, double translation, double velocity, State end = State::Ended) {
        auto& pan = *tabs->tabCloseRecognizer();
        // A point in the middle of the width and 60 points below the top of the card's hit
        // rectangle, taken from the current layout so that it follows the card.
        const TVPoint at{kW / 2, tabs->_hitRectForItem(*tabs->tabItemAtIndex(item)).origin.y + 60};
        // Returns the recognizer to its start state, so that one test can run several gestures
        // with it.
        pan.reset();
        pan.setTestValues(at, {0, 0}, {0, 0});
        pan.setTestState(State::Began);
        // The translation arrives with the change and not with the beginning, as in a real drag.
        // It stays set when the final state follows, so the release is judged by this translation
        // and this velocity.
        pan.setTestValues(at, {translation, 0}, {velocity, 0});
        pan.setTestState(State::Changed);
        pan.setTestState(end);
    }
    // Declared before root and tabs, and so destroyed after them: the tab view holds a plain
    // pointer to its delegate.
    Scene scene;
    tv::TVViewPtr root;
    std::shared_ptr<MFTiltedTabView> tabs;
};

TEST(TiltedTabCurves, FollowTheirTables) {
    // The tilt is fixed at 16 degrees up to one card and at 45 from four, and runs straight
    // between whole counts: 2.5 cards give (21 + 38) / 2 = 29.5.
    struct { double count, tilt; } tilts[] = {{0, 16}, {1, 16}, {1.5, 18.5}, {2, 21}, {2.5, 29.5}, {3, 38}, {4, 45}, {9, 45}};
    for (auto t : tilts) EXPECT_DOUBLE_EQ(MFWayfarerTabsTiltAngleForTabCount(t.count), t.tilt) << t.count;
    EXPECT_NEAR(MFWayfarerTabsHeaderHeight(), 31.22676, 1e-5);
    MFWayfarerTabsSetHighGraphicsQualityForTesting(true);
    // With high quality graphics a lone card has a weaker shadow, 0.492, and three cards the full
    // one. With the switch off, even one card gets 1.
    EXPECT_DOUBLE_EQ(MFWayfarerTabsContentShadowOpacityForTabCount(1), 0.492);
    EXPECT_DOUBLE_EQ(MFWayfarerTabsContentShadowOpacityForTabCount(3), 1);
    MFWayfarerTabsSetHighGraphicsQualityForTesting(false);
    EXPECT_DOUBLE_EQ(MFWayfarerTabsContentShadowOpacityForTabCount(1), 1);
    // Put back because the switch outlives this test.
    MFWayfarerTabsSetHighGraphicsQualityForTesting(true);
    // The scroll tilt flattens toward the top of the stack and saturates
    // below it; the depth curve is zero at its crossing point.
    EXPECT_NEAR(MFWayfarerTabsScrollingEffectTiltForOffset(0.85), -0.16 * std::atan(1.0), 1e-6);
    // The limit is a quarter turn scaled by 0.16, about -0.251 radians. The offset 0.85 above
    // gives exactly half of it, as atan(1) is an eighth of a turn.
    EXPECT_NEAR(MFWayfarerTabsScrollingEffectTiltForOffset(3), -0.16 * M_PI / 2, 1e-6);
    EXPECT_NEAR(MFWayfarerTabsScrollingEffectZPositionForOffset(0.145, 667), 0, 1e-3);
    EXPECT_LT(MFWayfarerTabsScrollingEffectZPositionForOffset(0, 667), 0);
    // Turns are not shortened to the nearest way round: 1 to 3 is three quarters of a turn forward
    // and 3 to 1 the same backward. Equal ends or an unknown value such as 9 give no turn.
    struct { int64_t from, to; double turn; } turns[] = {
        {1, 1, 0}, {1, 4, M_PI / 2}, {1, 2, M_PI}, {1, 3, 3 * M_PI / 2}, {3, 1, -3 * M_PI / 2}, {1, 9, 0}};
    for (auto t : turns) EXPECT_DOUBLE_EQ(MFTiltedTabView::orientationTurn(t.from, t.to), t.turn);
}

// The ending DeathTest makes GoogleTest run this suite before the others. The statement runs in a
// child process, and the text is matched against what that process prints as it dies.
TEST(TiltedTabCurvesDeathTest, NegativeHeightIsAProgrammingError) {
    EXPECT_DEATH(MFWayfarerTabsScrollingEffectZPositionForOffset(0.5, -1), "height >= 0");
}

TEST_F(TiltedTabs, MetricsOfTheStack) {
    // Content height is count * spacing + top + 44 and at least 687. For three cards the spacing
    // fills that height: (687 - 44 - 24.5) / 3 = 206.17. For six the same sum would give 103.1,
    // below the minimum of 123.69, so the minimum holds and the content grows to 810.64. The top
    // area goes from 33.5 at two cards to 24.5 at three, with 29 halfway.
    struct { double count, top, spacing, contentHeight; } rows[] = {
        {0.5, 33.5, 123.69, 0},  // below one card: the minimum spacing
        {1, 33.5, 609.5, 687},   {2, 33.5, 304.75, 687}, {2.5, 29, 245.6, 687},
        {3, 24.5, 206.1666666667, 687}, {6, 24.5, 123.69, 123.69 * 6 + 24.5 + 44},
    };
    for (auto r : rows) {
        SCOPED_TRACE(r.count);
        EXPECT_NEAR(tabs->topArea(r.count), r.top, 1e-9);
        EXPECT_NEAR(tabs->spacing(r.count), r.spacing, 1e-9);
        // A content height of 0 in the table marks a row for which it is not checked.
        if (r.contentHeight > 0) EXPECT_NEAR(tabs->contentSizeForCount(r.count).height, r.contentHeight, 1e-9);
    }
    EXPECT_DOUBLE_EQ(tabs->slideDistance(), 106 + kW);
}

TEST_F(TiltedTabs, PresentingPlacesEveryCardInItsTiltedSlot) {
    present();
    EXPECT_EQ(scene.calls["willPresent"], 1);
    EXPECT_EQ(scene.calls["didPresent"], 1);
    EXPECT_FALSE(tabs->isHidden());
    EXPECT_FALSE(tabs->isAnimating());
    ASSERT_EQ(tabs->visibleItems().size(), 3u);
    EXPECT_EQ(tabs->tabItemAtIndex(3), nullptr);
    // With three cards s is 206.17 and top 24.5, which puts the card tops at 24.5, 230.67 and
    // 436.83.
    const double s = tabs->spacing(3), top = tabs->topArea(3);
    for (uint64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto card = tabs->tabItemAtIndex(i);
        EXPECT_EQ(card->superview(), tabs->scrollView());
        EXPECT_NEAR(card->frame().origin.y, s * double(i) + top, 0.5) << "the anchor is the top edge";
        EXPECT_NEAR(card->frame().width(), kW, 0.5);
        // Tilted back about x by 38 degrees plus the scroll tilt, pushed back.
        const auto t = tabs->layerTransformOf(card.get());
        // For a rotation about x this entry is the cosine of the angle. 38 degrees alone give
        // 0.788, and any further tilt makes it smaller, so that is the upper bound.
        EXPECT_LT(t.m[1][1], std::cos(38 * M_PI / 180) + 1e-9);
        EXPECT_LT(t.m[3][2], -40) << "depth";
        // Item 0 cannot be closed: no close square.
        EXPECT_EQ(MFTiltedTabItemView::isNullRect(card->closeButtonHitRect()), i == 0);
    }
    EXPECT_EQ(tabs->tabItemAtIndex(1)->headerView()->title(), "Lunch plans");
    EXPECT_EQ(tabs->visibleIndexSet(), (std::set<uint64_t>{0, 1, 2}));
    // The parallax tilts the perspective within its ranges.
    ASSERT_EQ(tabs->scrollView()->motionEffects.size(), 1u);
    const auto& effects = tabs->scrollView()->motionEffects[0]->motionEffects;
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_DOUBLE_EQ(effects[0].maximumRelativeValue.m[2][0], 0.135);
    EXPECT_DOUBLE_EQ(effects[1].minimumRelativeValue.m[2][1], -0.195);
    // The perspective entry is minus one over the eye distance, here about 1100 points. It is
    // written out as a number so that a change of the constant shows up here.
    EXPECT_DOUBLE_EQ(tabs->scrollView()->sublayerTransform.m[2][3], -0.000908711);
    // Pressing a card raises it 5 points and flattens it 2 degrees.
    auto& press = *tabs->pressRecognizer();
    // Taken before the press, since the press changes the model frame.
    const double y1 = tabs->tabItemAtIndex(1)->frame().origin.y;
    // 330.67 from the top: 100 points into card 1 and still above card 2, which starts at 436.83.
    press.setTestLocation({kW / 2, s + top + 100});
    press.touchesChangedForTesting(1);
    EXPECT_EQ(tabs->pressedItem(), tabs->tabItemAtIndex(1));
    // The frame is read while the springs are still running. This works because the model value
    // changes at once and only the animation lags behind.
    EXPECT_NEAR(tabs->tabItemAtIndex(1)->frame().origin.y, y1 - 5, 0.5);
    press.touchesChangedForTesting(-1);
    EXPECT_EQ(tabs->pressedItem(), nullptr);
    tabs->finishRunningAnimations();
}

TEST_F(TiltedTabs, PullingTheStackDownSpreadsAndTiltsIt) {
    present();
    const double s = tabs->spacing(3), top = tabs->topArea(3);
    // A negative offset is a pull beyond the top of the stack.
    tabs->scrollView()->setContentOffset({0, -90});
    tabs->layoutItemsAnimated(false);
    // Every distance from the top of the content grows by 5 percent at this pull: card 2 moves
    // from 436.83 to 458.68.
    EXPECT_NEAR(tabs->tabItemAtIndex(2)->frame().origin.y, (2 * s + top) * 1.05, 0.5);
    EXPECT_GE(scene.calls["didScroll"], 1);
}

TEST_F(TiltedTabs, SelectionDismissesAndGivesEveryBorrowedViewBack) {
    present();
    // Only indices 0 to 2 exist. A bad index must neither dismiss nor reach the delegate, which
    // the selection list below confirms by holding just the 2.
    tabs->selectItemAtIndexAnimated(7, false);
    EXPECT_TRUE(tabs->isPresented()) << "out of range: ignored";
    tabs->selectItemAtIndexAnimated(2, false);
    EXPECT_EQ(scene.selected, (std::vector<uint64_t>{2}));
    EXPECT_TRUE(tabs->isAnimating()) << "a selection always animates";
    EXPECT_EQ(scene.calls["willDismiss"], 1);
    EXPECT_EQ(scene.calls["didDismiss"], 0) << "until the springs stop";
    EXPECT_GT(tabs->activeAnimationCount(), 0u);
    tabs->finishRunningAnimations();
    EXPECT_EQ(scene.calls["didDismiss"], 1);
    // Compared with each other and not with a fixed number, because a dismissal may borrow further
    // views, such as the live content of the chosen card.
    EXPECT_EQ(scene.lent, scene.givenBack);
    EXPECT_TRUE(tabs->isHidden());
    EXPECT_TRUE(tabs->scrollView()->motionEffects.empty());
    EXPECT_EQ(tabs->allTabItemCount(), 0u);
    EXPECT_TRUE(tabs->scrollView()->subviews().empty());
    // Presenting again builds new cards.
    present(false);
    // The counter runs on from the first presentation, so 2 means exactly one more call.
    EXPECT_EQ(scene.calls["didPresent"], 2);
    EXPECT_EQ(tabs->visibleItems().size(), 3u);
}

TEST_F(TiltedTabs, AStillLayoutAddsNoSpringButTheContentRecentring) {
    tabs->setPresentedAnimated(true, false);
    EXPECT_EQ(scene.calls["didPresent"], 0) << "even unanimated, the re-centring springs are counted";
    tabs->finishRunningAnimations();
    EXPECT_EQ(scene.calls["didPresent"], 1);
    (void)tabs->takeAddedSprings();
    // The list of added springs was emptied just before, so what is taken next belongs to this
    // layout alone. Nothing has moved since the last one, and cards, strips and headers must
    // therefore add none.
    tabs->layoutItemsAnimated(true);
    const auto springs = tabs->takeAddedSprings();
    // One spring per card, for the view lent to it.
    EXPECT_EQ(springs.size(), 3u);
    for (const auto& spring : springs) {
        EXPECT_EQ(spring.keyPath, "position") << (spring.view.lock() ? spring.view.lock()->className() : "-");
        bool borrowed = false;
        for (const auto& card : tabs->visibleItems())
            borrowed = borrowed || card->borrowedContentView() == spring.view.lock();
        EXPECT_TRUE(borrowed) << "only the lent views are re-centred: " << spring.view.lock()->className() << " " << spring.from[0] << "," << spring.from[1];
    }
    tabs->finishRunningAnimations();
    // The springs of the later layout were counted too, and their end runs through the same
    // completion, which must not report the presentation a second time.
    EXPECT_EQ(scene.calls["didPresent"], 1) << "once per presentation";
}

TEST_F(TiltedTabs, ASizeChangeWhitensStaleCardsUntilFreshSnapshotsComeIn) {
    present();
    // Changed before the tab view's frame, because the view asks the delegate for the card frames
    // when it lays out again.
    scene.frameWidth = 500;
    tabs->setFrame({0, 0, 500, kH});
    for (const auto& card : tabs->visibleItems()) {
        // The outdated view stays borrowed and is only made transparent, so the card keeps its
        // place and shows white until a replacement comes.
        EXPECT_DOUBLE_EQ(card->borrowedContentView()->alpha(), 0);
        EXPECT_EQ(card->contentClipperView()->backgroundColor(), TVColor::whiteColor());
    }
    const int lentBefore = scene.lent;
    tabs->updateSnapshotsIfNecessary();
    // One new loan per card. The replaced views have to be returned as well, which the balance at
    // the end of the test covers.
    EXPECT_EQ(scene.lent, lentBefore + 3);
    for (const auto& card : tabs->visibleItems()) {
        EXPECT_DOUBLE_EQ(card->borrowedContentView()->alpha(), 1);
        EXPECT_EQ(card->contentViewType(), 1u);
    }
    tabs->setPresented(false);
    tabs->finishRunningAnimations();
    EXPECT_EQ(scene.lent, scene.givenBack);
}

TEST_F(TiltedTabs, ATapChoosesTheCardUnderIt) {
    present();
    auto& tap = *tabs->tabSelectionRecognizer();
    // The first card starts at 24.5, so a point at 3 lies above the whole stack.
    tabs->setTestTouchLocation(TVPoint{kW / 2, 3});
    tap.setTestState(State::Ended);
    EXPECT_EQ(tap.state(), State::Failed) << "above every card";
    tap.reset();
    // The point is 330.67 from the top, inside card 1. The recognizer had to be reset first, since
    // it had failed.
    tabs->setTestTouchLocation(TVPoint{kW / 2, tabs->spacing(3) + tabs->topArea(3) + 100});
    tap.setTestState(State::Ended);
    EXPECT_EQ(scene.selected, (std::vector<uint64_t>{1}));
    EXPECT_FALSE(tabs->isPresented());
    tabs->finishRunningAnimations();
    EXPECT_EQ(scene.calls["didDismiss"], 1);
}

TEST_F(TiltedTabs, DismissingToThePrimaryShadowsTheFirstAndLastCards) {
    // Added before presenting, because the cards are built from the item count at that time.
    scene.titles.push_back("Trip");
    present();
    tabs->setPresentedAnimated(false, true);
    // A reference to the view's own list, so the checks have to come before the springs are
    // finished and the dismissal clears up.
    const auto& items = tabs->visibleItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->falseShadowEdge(), MFSceneShadowEdgeBottom);
    const double shadows[] = {0.2, 0, 0.2, 0.2};
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(items[k]->shadowOpacity(), shadows[k], 1e-6) << k;
    tabs->finishRunningAnimations();
    EXPECT_EQ(scene.calls["didDismiss"], 1);
}

TEST_F(TiltedTabs, SwipingToClose) {
    const double slide = 106 + kW;
    // Distances are fractions of the 481 point slide, negative to the left. Translation plus one
    // second of velocity comes to 0.9 of the slide in the first case, past three quarters, but
    // only to about 0.42 in the second. Item 0 refuses at any distance, and a drag to the right
    // closes nothing however fast it is.
    struct Case {
        const char* what;
        uint64_t item;
        double translation, velocity;
        bool closes;
    } cases[] = {
        {"fling past three quarters", 1, -0.4 * slide, -0.5 * slide, true},
        {"released slowly", 1, -0.4 * slide, -10, false},
        {"the primary card refuses", 0, -1.5 * slide, -2 * slide, false},
        {"dragged to the right", 2, 0.8 * slide, 2 * slide, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene fresh;
        // The new state is copied into the member instead of handing the local object to the view,
        // which keeps a plain pointer that would dangle after this round.
        scene = fresh;
        tabs->setDelegate(&scene);
        present(false);
        // Holding the card here keeps it alive after the view has dropped it, so its state can
        // still be checked.
        const auto card = tabs->tabItemAtIndex(c.item);
        swipe(c.item, c.translation, c.velocity);
        EXPECT_EQ(!scene.closed.empty(), c.closes);
        EXPECT_EQ(card->closing(), c.closes);
        EXPECT_EQ(tabs->interactivelyClosingItem(), nullptr);
        // A closing card leaves the visible list at once, although it stays in the view hierarchy
        // until its springs stop.
        EXPECT_EQ(tabs->visibleItems().size(), c.closes ? 2u : 3u);
        if (c.closes) {
            // The rest are re-pinned with the new count.
            for (size_t k = 0; k < tabs->visibleItems().size(); ++k) {
                EXPECT_EQ(tabs->visibleItems()[k]->countForLayout(), 2u);
                EXPECT_EQ(tabs->visibleItems()[k]->indexForLayout(), k);
            }
            // The card moves left by the full slide, so its right edge goes from 375 to 375 - 481
            // = -106.
            EXPECT_LT(card->frame().maxX(), 0) << "slid out to the left";
        } else {
            EXPECT_EQ(card->indexForLayout(), GndNotFound) << "unpinned, springs back";
        }
        tabs->finishRunningAnimations();
        EXPECT_EQ(card->superview() == nullptr, c.closes) << "a closed card leaves after its transition";
        // Dismissed so that the next round presents again and builds its cards from the restored
        // titles.
        tabs->setPresented(false);
        tabs->finishRunningAnimations();
    }
}

TEST_F(TiltedTabs, SwipeProgressIsRubberBandedWhereItCannotClose) {
    present(false);
    auto& pan = *tabs->tabCloseRecognizer();
    const double slide = tabs->slideDistance();
    // Progress is positive to the left. A full slide that cannot close is damped to 0.55 / 1.55 =
    // 0.3548, so the card moves about 171 points instead of 481.
    struct { uint64_t item; double translation, progress; } rows[] = {
        {0, -slide, 0.55 / 1.55},        // the refused primary: 0.3548 of the slide at p = 1
        {1, -slide, 1},                  // a closable card follows the finger
        {2, slide, -(0.55 / 1.55)},      // to the right, never a full slide
    };
    for (auto r : rows) {
        const TVPoint at{kW / 2, tabs->_hitRectForItem(*tabs->tabItemAtIndex(r.item)).origin.y + 60};
        pan.reset();
        pan.setTestValues(at, {0, 0}, {0, 0});
        pan.setTestState(State::Began);
        pan.setTestValues(at, {r.translation, 0}, {0, 0});
        pan.setTestState(State::Changed);
        EXPECT_NEAR(tabs->interactiveCloseProgress(), r.progress, 1e-9) << r.item;
        tabs->layoutItemsAnimated(false);
        EXPECT_NEAR(tabs->tabItemAtIndex(r.item)->frame().origin.x, -slide * r.progress, 0.5);
        // Cancelling closes nothing, not even the card in the second row, whose progress had
        // reached 1.
        pan.setTestState(State::Cancelled);
        EXPECT_TRUE(scene.closed.empty());
    }
}

TEST_F(TiltedTabs, TheCloseButtonAndItsSquare) {
    present(false);
    const auto card = tabs->tabItemAtIndex(2);
    const TVRect square = card->closeButtonHitRect();
    ASSERT_FALSE(MFTiltedTabItemView::isNullRect(square));
    EXPECT_DOUBLE_EQ(square.width(), 44);
    const TVPoint middle{square.midX(), square.midY()};
    // The lookup used for cards leaves the square out, so that a touch there goes to the button.
    EXPECT_EQ(tabs->_tiltedTabItemForLocation(middle), nullptr) << "no card under the close square";
    // The square is in the scroll view's coordinates, while hitTest takes a point of the tab view.
    const TVPoint inTabView = tabs->scrollView()->convertPointToView(middle, tabs.get());
    EXPECT_EQ(tabs->hitTest(inTabView, nullptr), card->closeButton());
    card->closeButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(scene.closed, (std::vector<uint64_t>{2}));
    EXPECT_TRUE(card->closing());
    EXPECT_EQ(tabs->visibleItems().size(), 2u);
    // The primary's button is hidden and closing it is refused.
    tabs->tabItemAtIndex(0)->closeButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // Still the one close from before: the primary's button sends its action, but the delegate's
    // refusal stops it.
    EXPECT_EQ(scene.closed.size(), 1u);
    EXPECT_EQ(tabs->tabItemAtIndex(0)->closeButton()->alpha(), 0);
    tabs->finishRunningAnimations();
}

TEST_F(TiltedTabs, ADelegateThatKeepsAClosedItemIsAProgrammingError) {
    present(false);
    scene.keepItemsOnClose = true;
    // The close runs in a child process, so the cards of this test stay as they were.
    EXPECT_DEATH(tabs->_closeItem(tabs->tabItemAtIndex(1)),
                 "Number of items should be less than before when closing tabs.");
}

TEST_F(TiltedTabs, ReorderingOnlyWhenEnabled) {
    present(false);
    auto& press = *tabs->tabReorderRecognizer();
    const double s = tabs->spacing(3), top = tabs->topArea(3);
    EXPECT_FALSE(tabs->reorderingEnabled());
    EXPECT_FALSE(press.isEnabled()) << "the scene leaves it off";
    tabs->setTestTouchLocation(TVPoint{kW / 2, s + top + 50});
    // Even when the state is forced on the disabled recognizer, no card may be picked up.
    press.setTestState(State::Began);
    EXPECT_EQ(tabs->interactivelyReorderingItem(), nullptr);
    EXPECT_TRUE(scene.moves.empty());

    // From here the same touch, 50 points into card 1, has to lift it.
    tabs->setReorderingEnabled(true);
    EXPECT_TRUE(press.isEnabled());
    press.reset();
    press.setTestState(State::Began);
    ASSERT_EQ(tabs->interactivelyReorderingItem(), tabs->tabItemAtIndex(1));
    // The first update re-anchors at the finger; one slot down, the
    // delegate hears of the move each update; the view does not reorder
    // its own cards.
    press.setTestState(State::Changed);
    EXPECT_TRUE(scene.moves.empty());
    tabs->setTestTouchLocation(TVPoint{kW / 2, 2 * s + top + 50});
    press.setTestState(State::Changed);
    press.setTestState(State::Changed);
    // Two updates at the same place give two equal reports, since neither the view nor the scene
    // has changed its order in between.
    EXPECT_EQ(scene.moves, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}, {1, 2}}));
    // The card began at offset s and the finger went down by another s, which makes 2 * 206.17 =
    // 412.33.
    EXPECT_NEAR(tabs->interactiveReorderOffset(), 2 * s, 1e-9);
    EXPECT_EQ(tabs->tabItemAtIndex(1), tabs->interactivelyReorderingItem());
    press.setTestState(State::Ended);
    EXPECT_EQ(tabs->interactivelyReorderingItem(), nullptr);
    EXPECT_FALSE(tabs->hasReorderScrollDisplayLink());
    tabs->finishRunningAnimations();
}

TEST_F(TiltedTabs, ReorderNeedsTwoItemsAndAutoScrollsNearTheEdges) {
    scene.titles = {"Inbox"};
    tabs->setReorderingEnabled(true);
    present(false);
    auto& press = *tabs->tabReorderRecognizer();
    tabs->setTestTouchLocation(TVPoint{kW / 2, 200});
    press.setTestState(State::Began);
    EXPECT_EQ(press.state(), State::Failed) << "one item: the long press never begins";
    // Dismissed first, so that presenting again reads the six new titles.
    tabs->setPresented(false);
    tabs->finishRunningAnimations();

    // Six cards make the content 810.64 high in a view of 667, which leaves room to scroll. With
    // three cards there would be only 20 points.
    scene.titles = {"Inbox", "A", "B", "C", "D", "E"};
    present(false);
    press.reset();
    const double y = kH - 75;  // 75 points above the bottom of the visible area
    tabs->setTestTouchLocation(TVPoint{kW / 2, y});
    press.setTestState(State::Began);
    ASSERT_NE(tabs->interactivelyReorderingItem(), nullptr);
    press.setTestState(State::Changed);
    // At this distance from the edge the speed is three quarters of the view height per second,
    // 500.25 points.
    EXPECT_NEAR(tabs->reorderScrollVelocity(), 0.75 * kH, 1e-9);
    EXPECT_TRUE(tabs->hasReorderScrollDisplayLink());
    // One display frame moves the stack by whole pixels only.
    tabs->_reorderScroll(1.0 / 60);
    // A sixtieth of a second at that speed is 8.34 points, which is not a whole number of pixels
    // at a scale of 1, 2 or 3. The check therefore fails if the raw distance is applied.
    const double scale = tv::TVScreen::mainScreen().scale();
    const double moved = tabs->scrollView()->contentOffset().y * scale;
    EXPECT_DOUBLE_EQ(moved, std::floor(moved));
    EXPECT_GT(moved, 0);
    press.setTestState(State::Ended);
    EXPECT_FALSE(tabs->hasReorderScrollDisplayLink());
    tabs->finishRunningAnimations();
}

TEST_F(TiltedTabs, ItemViewsLendAndCentreTheirContent) {
    // A card on its own, without a tab view or delegate, so its defaults and its handling of lent
    // views can be checked directly.
    auto card = MFMakeView<MFTiltedTabItemView>(TVRect{0, 0, 320, 480});
    EXPECT_EQ(card->indexForLayout(), GndNotFound);
    EXPECT_TRUE(MFTiltedTabItemView::isNullRect(card->closeButtonHitRect()));
    EXPECT_EQ(card->subviews().back(), card->closeButtonWrapperView()) << "the strip is in front";
    auto button = card->closeButton();
    EXPECT_DOUBLE_EQ(button->imageView()->alpha(), 1);
    button->setHighlighted(true);
    EXPECT_DOUBLE_EQ(button->imageView()->alpha(), 0.2);
    button->setHighlighted(false);
    card->setContentClippingInsets({0, 10, 0, 0});
    auto lent = std::make_shared<tv::TVView>(TVRect{0, 0, 320, 480});
    card->setBorrowedContentView(lent);
    EXPECT_EQ(lent->superview(), card->contentClipperView());
    // The lent view is centred on the whole card and not on the clipped part. The card's middle is
    // 160, and seen from a clipper that starts 10 points in, that is 150.
    EXPECT_DOUBLE_EQ(lent->frame().midX(), 150);
    EXPECT_DOUBLE_EQ(lent->frame().midY(), 240);
    card->setBorrowedContentView(lent);
    EXPECT_EQ(card->contentClipperView()->subviews().size(), 1u) << "lending the same view twice does nothing";
    card->setBorrowedContentView(nullptr);
    EXPECT_EQ(lent->superview(), nullptr);
    card->layoutHeaderViewAnimated(true, false);
    EXPECT_DOUBLE_EQ(card->lastCloseButtonFadeDuration(), 0.22);
    EXPECT_DOUBLE_EQ(button->frame().origin.x, 9);
    auto cutout = std::make_shared<tv::TVView>(TVRect{});
    card->setAutoresizesContentView(true);
    card->setContentClippingInsets({0, 0, 40, 0});
    // Laid out before the cutout goes in, because the cutout takes over the clipper's frame. The
    // bottom inset of 40 makes that 480 - 40 = 440 high.
    card->layoutSubviews();
    card->installMaskCutoutView(cutout);
    EXPECT_EQ(cutout->superview(), card);
    EXPECT_EQ(cutout->frame(), card->contentClipperView()->frame()) << "it covers the clipped content";
    EXPECT_EQ(cutout->frame(), (TVRect{0, 0, 320, 440}));
    card->uninstallMaskCutoutView();
    EXPECT_EQ(cutout->superview(), nullptr);
}

TEST_F(TiltedTabs, DrawsTheOverview) {
    present();
    root->layoutIfNeeded();
    // Drawn at scale 1, so that points and pixels are the same and the metrics can serve as pixel
    // positions below.
    auto image = tv::TVBitmapImageOfView(*root, 1);
    ASSERT_TRUE(image);
    // The picture is left in the test's temporary directory, and its path is printed, so that it
    // can be looked at after the run.
    const auto dir = std::filesystem::path(::testing::TempDir()) / "tiltedtabs";
    std::filesystem::create_directories(dir);
    const auto file = dir / "cards-overview.png";
    ASSERT_TRUE(tv::TVWriteBitmapPNG(*image, file));
    std::printf("overview drawn to %s\n", file.c_str());
    // Each card's page shows inside its slot; the space above the first is
    // the black backdrop.
    const double s = tabs->spacing(3), top = tabs->topArea(3);
    EXPECT_LT(image->pixelColor(int(kW / 2), 5).red, 0.1);
    for (int i = 0; i < 3; ++i) {
        // 70 points below a card's top is past its 44 point header, on the page itself. The page
        // colours add up to at least 2.7, so the limit of 1.5 leaves room for shading while black
        // stays far below it.
        const auto c = image->pixelColor(int(kW / 2), int(top + s * i + 70));
        EXPECT_GT(c.red + c.green + c.blue, 1.5) << "card " << i;
    }
}

} // namespace
} // namespace tessel::quillon
