// The card stack's tap and drag: where a drag may start, what a tap
// beside or below the card does, and how the release speed decides
// between withdrawing the card into the shelf and springing it back.
#include "mail/app/scenes/cards/mf_card_withdrawal_gestures.h"

#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_navigation_controller.h"

#include <gtest/gtest.h>

namespace tessel::quillon {
namespace {

using tv::TVPoint;
using tv::TVRect;

// Stands in for a card's content. An empty optional means that it gives no answer of its own.
struct Actor : MFWithdrawalGestureActor {
    std::optional<TVRect> engagement;
    std::optional<TVRect> withdrawalGestureEngagementRect() const override { return engagement; }
};

TEST(CardWithdrawalGestures, EngagementRectReachesFromTheTopToBelowTheHeader) {
    auto scene = tv::TVView::create(TVRect{0, 0, 375, 812});
    auto card = tv::TVView::create(TVRect{10, 54, 355, 758});
    scene->addSubview(card);
    // Without an answer: the card's top 44 pt, from y = 0 to 10 pt below.
    EXPECT_EQ(MFEngagementRectForActor(*card, *scene, nullptr), (TVRect{10, 0, 355, 54 + 44 + 10}));
    Actor actor;
    // An actor without an answer is treated like no actor: 54 + 44 + 10 = 108.
    EXPECT_EQ(MFEngagementRectForActor(*card, *scene, &actor), (TVRect{10, 0, 355, 108}));
    actor.engagement = TVRect{20, 0, 100, 60};
    // The actor answers in the card's coordinates and the result is in the scene's: x is 10 + 20 =
    // 30, and the height 54 + 60 + 10 = 124 runs from the scene's top edge.
    EXPECT_EQ(MFEngagementRectForActor(*card, *scene, &actor), (TVRect{30, 0, 100, 54 + 60 + 10}));
}

TEST(CardWithdrawalGestures, PanMayBegin) {
    // The strip covers y from 0 up to but not including 108, so a touch at exactly 108 is already
    // below it.
    const TVRect engagement{0, 0, 375, 108};
    struct Case {
        const char* name;
        // compact and collapsed block the drag only together: a compact layout that still shows
        // its split lets it begin. The order of these fields has to match the rows below, since
        // five bools in a row can be swapped without a compile error.
        bool compact, collapsed, active, isPan, expose;
        TVPoint at;
        // One rectangle around the touch is enough to stop the drag: {90, 70, 20, 20} spans 90 to
        // 110 and 70 to 90 and so holds (100, 80). Empty rectangles do not count, even at the very
        // point of the touch.
        std::vector<TVRect> exclusions;
        bool begins;
    } cases[] = {
        {"on the header", false, false, true, true, false, {100, 80}, {}, true},
        {"on the status bar above it", false, false, true, true, false, {100, 5}, {}, true},
        {"below the strip", false, false, true, true, false, {100, 108}, {}, false},
        {"no active card", false, false, false, true, false, {100, 80}, {}, false},
        {"another recognizer", false, false, true, false, false, {100, 80}, {}, false},
        {"overview shown", false, false, true, true, true, {100, 80}, {}, false},
        {"landscape phone, collapsed split", true, true, true, true, false, {100, 80}, {}, false},
        {"landscape, split shown", true, false, true, true, false, {100, 80}, {}, true},
        {"inside an exclusion", false, false, true, true, false, {100, 80}, {{90, 70, 20, 20}}, false},
        {"empty exclusion ignored", false, false, true, true, false, {100, 80}, {{100, 80, 0, 0}}, true},
        {"beside an exclusion", false, false, true, true, false, {200, 80}, {{90, 70, 20, 20}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFEngagePanContext context{c.compact, c.collapsed, c.active, c.isPan, c.expose, c.at, engagement, c.exclusions};
        EXPECT_EQ(MFEngagePanShouldBegin(context), c.begins);
    }
}

TEST(CardWithdrawalGestures, TapBesideOrBelowTheCard) {
    using A = MFEngageTapAction;
    struct Case {
        const char* name;
        // Withdrawing takes all three flags: an active card, the default switched on, and a tap
        // outside the card.
        bool active, dismisses, outside;
        double y;
        A action;
    } cases[] = {
        {"beside the card, default absent", true, false, true, 400, A::None},
        {"beside the card, default on", true, true, true, 400, A::WithdrawActiveCard},
        {"on the card, default on", true, true, false, 400, A::None},
        {"shelf top edge", false, false, false, 812 - 83, A::ActivateDraftsFromShelf},
        {"just above the shelf", false, false, false, 812 - 83.5, A::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is 812 high and the shelf 83, so the shelf starts at y = 729. That edge belongs
        // to the shelf, while 728.5 does not.
        EXPECT_EQ(MFEngageTapActionFor({c.active, c.dismisses, c.outside, c.y, 812, 83}), c.action);
    }
    // The number of cards decides: nothing to open with none, straight to the card with one, and
    // the overview when there is a choice.
    EXPECT_EQ(MFActivateDraftsFromShelf(0), MFShelfActivation::None);
    EXPECT_EQ(MFActivateDraftsFromShelf(1), MFShelfActivation::ActivateOnlyCard);
    EXPECT_EQ(MFActivateDraftsFromShelf(3), MFShelfActivation::ShowOverview);
}

TEST(CardWithdrawalGestures, HitTestAndUserDefault) {
    auto scene = tv::TVView::create(TVRect{0, 0, 375, 812});
    auto card = tv::TVView::create(TVRect{0, 54, 375, 758});
    auto field = tv::TVView::create(TVRect{0, 0, 375, 44});
    scene->addSubview(card);
    card->addSubview(field);
    // Any view inside the card counts as the card, so a tap into a field must not dismiss it. The
    // scene is the card's parent and counts as outside, while a hit on nothing does not.
    EXPECT_FALSE(MFHitIsOutsideActiveCard(field.get(), *card));
    EXPECT_FALSE(MFHitIsOutsideActiveCard(card.get(), *card));
    EXPECT_TRUE(MFHitIsOutsideActiveCard(scene.get(), *card));
    EXPECT_FALSE(MFHitIsOutsideActiveCard(nullptr, *card));

    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // The standard defaults are shared and may hold a value from before. Removing the key first
    // makes sure that the test sees the absent case, which reads as false; removing it again at
    // the end leaves no setting behind.
    defaults.removeObjectForKey(kMFTapInGrayAreaToDismissComposeKey);
    EXPECT_FALSE(MFTapInGrayAreaToDismissCompose());
    defaults.setBoolForKey(true, kMFTapInGrayAreaToDismissComposeKey);
    EXPECT_TRUE(MFTapInGrayAreaToDismissCompose());
    defaults.removeObjectForKey(kMFTapInGrayAreaToDismissComposeKey);
}

// The returned clock captures this, so the FakeClock has to outlive the tracker and must not be
// moved. Tests advance time by writing to now.
struct FakeClock {
    double now = 50;
    MFVelocityClock clock() {
        return [this] { return now; };
    }
};

// The release: L is the card's distance from the reference line
// (view height - top padding); v = |vy / L| clamped to [1, 20].
TEST(CardWithdrawalGestures, ReleaseSpeedDecidesWithdrawal) {
    struct Case {
        const char* name;
        // With the line at 812 - 54 = 758, a card at 300 has L = 458. A speed of 916 gives exactly
        // 2 and springs back, while 1000 gives about 2.18 and withdraws, so the speed has to
        // exceed 2. On the line L is 0, and the result must still be a number: 1 at rest and 20
        // when moving.
        double cardY, vy;
        double v;
        // The normalized speed has lost its sign, so the direction is judged separately: -2000
        // gives about 4.4 and yet does not withdraw.
        bool withdraw, up;
    } cases[] = {
        // H = 812, top padding 54: the line lies at 758.
        {"slow drag down springs back", 300, 400, 400 / 458.0, false, false},
        {"just under a flick", 300, 916, 2, false, false},
        {"flick down withdraws", 300, 1000, 1000 / 458.0, true, false},
        {"flick up", 300, -2000, 2000 / 458.0, false, true},
        {"very fast, clamped", 700, 5000, 20, true, false},
        {"on the line, no speed", 758, 0, 1, false, false},
        {"on the line, moving", 758, 10, 20, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MFCardDragTracker drag(clock.clock());
        drag.began({100, 80}, {187.5, 433}, 2);
        auto release = drag.ended({100, 300}, c.cardY, 812, 54, c.vy);
        // The rows hold the speed before the lower limit is applied, so it is clamped here: 400 /
        // 458 is about 0.87 and is expected as 1.
        EXPECT_NEAR(release.normalizedVelocity, std::clamp(c.v, 1.0, 20.0), 1e-12);
        EXPECT_EQ(release.withdraw, c.withdraw);
        EXPECT_EQ(release.upwardFlick, c.up);
        // Duration and damping are the same whether the card is withdrawn or springs back; the
        // release speed enters only as the initial velocity.
        EXPECT_DOUBLE_EQ(release.settle.duration, 0.8);
        EXPECT_DOUBLE_EQ(release.settle.damping, 0.9);
        EXPECT_DOUBLE_EQ(release.settle.initialVelocity, release.normalizedVelocity);
    }
    auto withdrawal = MFWithdrawalSettleAnimation(3);
    // Full damping lets the card settle without overshoot, unlike the 0.9 of the release.
    // Beginning from the current state avoids a jump when the card is still moving.
    EXPECT_DOUBLE_EQ(withdrawal.damping, 1.0);
    EXPECT_DOUBLE_EQ(withdrawal.initialVelocity, 3);
    EXPECT_EQ(withdrawal.options, kMFAnimationOptionBeginFromCurrentState);
}

TEST(CardWithdrawalGestures, DragFollowsTheFingerAndScrubsThePrimaryCard) {
    FakeClock clock;
    MFCardDragTracker drag(clock.clock());
    drag.began({100, 80}, {187.5, 433}, 2);
    EXPECT_EQ(drag.lockedAxis(), MFCardDragTracker::AxisVertical);
    // A zone of 20 by 100 centred on the card's starting centre: 187.5 - 10 = 177.5 and 433 - 50 =
    // 383.
    EXPECT_EQ(drag.axisTransitionZone(), (TVRect{177.5, 383, 20, 100}));
    EXPECT_EQ(drag.activeActorStartCenter(), (TVPoint{187.5, 433}));
    // The start of the drag already counts as the first velocity sample.
    EXPECT_EQ(drag.velocityIntegrator().samples().size(), 1u);

    struct Step {
        double y, translation;
        // The progress is the translation over the view height, held between 0.057 and 1, then
        // multiplied by 0.57. A translation of 2 gives about 0.0025 and is raised to 0.057; 920 is
        // more than the height and gives the full 0.57.
        double offset;
        bool reversed;
    } steps[] = {
        {82, 2, 0.057 * 0.57, false},          // under the least progress
        {180, 100, 100 / 812.0 * 0.57, false}, // downwards
        {280, 200, 200 / 812.0 * 0.57, false},
        {250, 170, 170 / 812.0 * 0.57, true},  // back up: a fresh window
        {1000, 920, 0.57, false},              // past the bottom
    };
    // The steps share one tracker, so their order matters: 250 is a turn only because 280 came
    // before it. The move down from 250 to 1000 is not expected to report another one.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.y);
        // Moves time on between the touches, so that the velocity samples do not all share one
        // moment.
        clock.now += 0.05;
        auto change = drag.changed({100, s.y}, s.translation, 812);
        // Only the vertical translation moves the card; its x stays at 187.5 although the finger
        // is at 100.
        EXPECT_EQ(change.cardCenter, (TVPoint{187.5, 433 + s.translation}));
        EXPECT_NEAR(change.animationOffset, s.offset, 1e-12);
        EXPECT_EQ(change.directionChanged, s.reversed);
        EXPECT_EQ(drag.lastTouchPosition(), (TVPoint{100, s.y}));
        if (s.reversed) {
            EXPECT_EQ(drag.lastDirectionChangePoint(), (TVPoint{100, s.y}));
            // The turn drops the earlier samples and keeps the current one, so movement before it
            // no longer counts towards the release speed.
            EXPECT_EQ(drag.velocityIntegrator().samples().size(), 1u);
        }
    }
}

TEST(CardWithdrawalGestures, StatusBarKeyboardAndTitle) {
    const TVRect bar{0, 0, 375, 44};
    EXPECT_EQ(MFDragStatusBarStyle(bar, {0, 10, 375, 800}, false), 0);  // 34 of 44 covered
    // The card covers 44 - 26.4 = 17.6 of 44 points, which is 0.4. Style 0 needs more than that
    // share, as with 34 / 44, about 0.77, in the case above.
    EXPECT_EQ(MFDragStatusBarStyle(bar, {0, 26.4, 375, 800}, false), 1); // exactly 0.4
    EXPECT_EQ(MFDragStatusBarStyle(bar, {0, 60, 375, 800}, true), std::nullopt);
    // An empty status bar has no height to divide by and must still give a style.
    EXPECT_EQ(MFDragStatusBarStyle({}, {0, 0, 375, 800}, false), 1);

    // The keyboard's top is at 812 - 300 = 512. It hides once the position is within 50 points of
    // that, so 462 is enough and 461 is not.
    EXPECT_TRUE(MFDragShouldHideKeyboard(812 - 300 - 50, 812, 300));
    EXPECT_FALSE(MFDragShouldHideKeyboard(812 - 300 - 51, 812, 300));

    auto compose = std::make_shared<tv::TVViewController>();
    compose->setTitle("New Message");
    EXPECT_EQ(MFWithdrawnCardTitle(compose), "New Message");
    auto top = std::make_shared<tv::TVViewController>();
    top->navigationItem()->setTitle("Re: Lunch");
    auto nav = tv::TVNavigationController::create(top);
    // Set to show which title wins: for a navigation controller, the top controller's navigation
    // item counts and its own title does not.
    nav->setTitle("ignored");
    EXPECT_EQ(MFWithdrawnCardTitle(nav), "Re: Lunch");
    EXPECT_EQ(MFWithdrawnCardTitle(nullptr), "");
}

} // namespace
} // namespace tessel::quillon
