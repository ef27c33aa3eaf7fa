// The drag back from a single message to its cell: the scale as the drag
// goes (and beyond its end), the release rule, the closing frames and
// fades, and the wrapper the message moves in.
#include <gtest/gtest.h>

#include "mail/app/conversation/mf_interactive_message_dismissal_transition.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

// Up to the end of the drag the scale is 1 - progress * (1 - target), so 0.5 towards a target of
// 0.5 gives 0.75. A target of 1 gives 1 at a quarter of the way.
TEST(MessageDismissal, ScaleFollowsTheDragAndNeverDropsBelowNineTenthsOfTheTarget) {
    struct Case {
        double progress, target, scale;
    } const cases[] = {
        {0, 0.5, 1},
        {0.5, 0.5, 0.75},
        {1, 0.5, 0.5},
        {1.1, 0.5, 0.475},                // beyond the end: half the overshoot (0.45 → 0.475)
        {2, 0.5, 0.45},                   // far beyond: 0.9 of the target
        {5, 0.5, 0.45},
        {0.25, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MFInteractiveMessageDismissalTransition::scaleForProgressTargetScale(c.progress, c.target), c.scale)
            << c.progress << " " << c.target;
}

TEST(MessageDismissal, ReleaseFinishesWhenFastOrPastHalfWay) {
    struct Case {
        double percent, velocity;
        bool finishes;
    } cases[] = {{0.4, 600, true}, {0.4, 300, false}, {0.6, 0, true}, {0.5, 500, false}, {0.51, -900, true}};
    // Half way with a speed of 500 does not finish, so neither value is enough when only just
    // reached. Past half way the speed no longer matters: 0.51 finishes even while moving back up
    // at 900.
    for (const auto& c : cases)
        EXPECT_EQ(MFInteractiveMessageDismissalTransition::shouldFinishWithPercentCompleteVelocityY(c.percent, c.velocity),
                  c.finishes)
            << c.percent << " " << c.velocity;
    // With no distance left to travel the result is 0 instead of a division by zero. Otherwise it
    // is speed over distance, here 600 / 200 = 3.
    EXPECT_EQ(MFInteractiveMessageDismissalTransition::closingSpringVelocity(600, 0), 0);
    EXPECT_DOUBLE_EQ(MFInteractiveMessageDismissalTransition::closingSpringVelocity(600, 200), 3);
}

// The view tree a dismissal works on: the navigation bar and the wrapper side by side in a
// container, with the message inside the wrapper. The wrapper gets its frame before content is
// added to it.
struct Views {
    std::shared_ptr<tv::TVView> container = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 1024, 768});
    MFConversationTransitionWrapperViewRef wrapper = std::make_shared<_MFConversationTransitionWrapperView>();
    tv::TVViewPtr from = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 1024, 700});
    tv::TVViewPtr navBar = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 1024, 64});
    Views() {
        wrapper->initWithFrame({0, 64, 1024, 704});
        container->addSubview(navBar);
        container->addSubview(wrapper);
        wrapper->addContentSubview(from);
    }
};

TEST(MessageDismissal, CancellingReturnsTheMessageToFullSizeAndFinishingPutsItInItsCell) {
    tv::TVManualClockScope stepped;
    // These frames fix the numbers below: the drag spans 300 - 64 = 236 points and the target
    // scale is 800 / 1024 = 0.78125. A translation of 94.4 is then exactly 0.4 of the way.
    const tv::TVRect fromFrame{0, 64, 1024, 704}, toFrame{112, 300, 800, 200};
    for (bool finish : {false, true}) {
        // Views and transition are made anew for each pass, because the end of a transition
        // removes the wrapper and the bar from the container.
        Views v;
        MFInteractiveMessageDismissalTransition t;
        t.beginWithFrames(fromFrame, toFrame, v.wrapper, v.from, v.navBar, true);
        EXPECT_DOUBLE_EQ(t.rangeOfMotion(), 236);
        EXPECT_DOUBLE_EQ(t.targetScale(), 800.0 / 1024);
        t.setTranslation({0, 94.4});
        t.updateInteractiveTransition(94.4 / t.rangeOfMotion());
        EXPECT_DOUBLE_EQ(t.percentComplete(), 0.4);
        // At 0.4 of the way the bar has faded to 0.6, and the shadow, which never goes under 0.2
        // on this formula, stands at 0.68.
        EXPECT_DOUBLE_EQ(v.wrapper->shadowView()->alpha(), 0.2 + 0.8 * 0.6);
        EXPECT_DOUBLE_EQ(v.navBar->alpha(), 0.6);
        EXPECT_EQ(v.from->alpha(), 1);  // an interactive drag keeps the message opaque
        EXPECT_DOUBLE_EQ(t.transitionTranslatedY(), 94.4);
        // At 0.4 the drag is short of half way, so the speed alone decides: 600 finishes and 300
        // cancels.
        t.setVelocity({0, finish ? 600.0 : 300.0});
        ASSERT_EQ(MFInteractiveMessageDismissalTransition::shouldFinishWithPercentCompleteVelocityY(t.percentComplete(),
                                                                                                  t.velocity().y),
                  finish);
        // The wrapper's transform scales the point moved down by the translation.
        const double s = MFInteractiveMessageDismissalTransition::scaleForProgressTargetScale(0.4, 800.0 / 1024);
        // The scale at 0.4 is 1 - 0.4 * 0.21875 = 0.9125, so (10, 0) lands on (9.125, 86.14).
        // Translating after scaling would leave y at 94.4 instead.
        const tv::TVPoint corner = v.wrapper->transform3D().apply({10, 0});
        EXPECT_NEAR(corner.x, s * 10, 1e-9);
        EXPECT_NEAR(corner.y, s * 94.4, 1e-9);
        if (finish)
            t.finishInteractiveTransition();
        else
            t.cancelInteractiveTransition();
        // The end values are readable as soon as the call returns, before the spring has run. Only
        // the removal of the views waits for the animation to complete.
        EXPECT_EQ(t.transitionScale(), 1);
        EXPECT_TRUE(v.wrapper->transform3D().isIdentity());
        EXPECT_EQ(v.wrapper->frame(), finish ? toFrame : fromFrame);
        EXPECT_EQ(v.from->alpha(), finish ? 0 : 1);
        // The closing spring runs on the render loop; its end takes the views away.
        EXPECT_TRUE(v.wrapper->superview());
        // Advances just past the spring's duration so that its completion runs. The finished flag
        // and the missing superviews are checked only after this.
        ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(
            MFInteractiveMessageDismissalTransition::kClosingSpringDuration + 0.05));
        EXPECT_EQ(t.finished(), finish);
        EXPECT_EQ(v.wrapper->superview(), nullptr);
        EXPECT_EQ(v.navBar->superview(), nullptr);
    }
}

TEST(MessageDismissal, TheWrapperCentresItsContentOverAFadedShadow) {
    Views v;
    EXPECT_EQ(v.wrapper->subviews().size(), 2u);
    EXPECT_EQ(v.wrapper->subviews()[0], v.wrapper->shadowView());
    EXPECT_EQ(v.wrapper->shadowView()->alpha(), 0);
    EXPECT_TRUE(v.wrapper->contentView()->clipsToBounds());
    EXPECT_DOUBLE_EQ(v.from->center().x, 512);
    // Resizing the wrapper keeps its content centred and its backing its size.
    v.wrapper->setFrame({0, 64, 800, 300});
    // Narrowing the wrapper from 1024 to 800 moves the message's centre from 512 to 400, without
    // any explicit layout call in between.
    EXPECT_DOUBLE_EQ(v.wrapper->contentView()->frame().size.width, 800);
    EXPECT_DOUBLE_EQ(v.wrapper->shadowView()->frame().size.height, 300);
    EXPECT_NEAR(v.from->center().x, 400, 1e-9);
}

} // namespace
} // namespace tessel::quillon
