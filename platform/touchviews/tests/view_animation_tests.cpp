// The render loop: animation blocks set the model at once, the presentation
// values move frame by frame on the toolkit's clock (stepped here), and the
// completions come on the main queue when the time is up, or with false
// when the animation is replaced or removed.
#include "platform/touchviews/tv_view_animation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_property_animator.h"

namespace tessel::tv {
namespace {

// Gives each test its own view and a clock that moves only when stepped, so frame counts translate
// exactly into time. The clock scope is a member and outlives TearDown, which lets go of the view
// and runs posted completions while the stepped clock is still in force.
class ViewAnimation : public ::testing::Test {
protected:
    void SetUp() override { view = std::make_shared<TVView>(TVRect{0, 0, 100, 50}); }
    void TearDown() override {
        view.reset();
        drain();
    }
    // Runs what the main queue holds now (the completions posted so far).
    static void drain() { ASSERT_TRUE(TVRenderLoop::runPostedCompletions()); }
    TVManualClockScope stepped;
    TVViewPtr view;
};

TEST_F(ViewAnimation, TheModelIsSetAtOnceAndThePresentationMovesFrameByFrame) {
    std::vector<bool> completions;
    // A linear curve makes the halfway values plain proportions: 0.25 s of 0.5 s is x = 50 on the
    // way from 0 to 100, and alpha 0.5.
    TVView::animateWithDurationDelayOptions(
        0.5, 0, TVViewAnimationOptionCurveLinear,
        [&] {
            view->setFrame({100, 0, 100, 50});
            view->setAlpha(0);
        },
        [&](bool finished) { completions.push_back(finished); });
    EXPECT_EQ(view->frame(), (TVRect{100, 0, 100, 50})) << "layout and dumps read the end at once";
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_EQ(view->presentationFrame(), (TVRect{0, 0, 100, 50}));
    EXPECT_EQ(view->presentationAlpha(), 1);
    TVRenderLoop::shared().stepFrames(15); // a quarter second at 60 frames a second
    drain();
    EXPECT_NEAR(view->presentationFrame().minX(), 50, 1e-6);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-6);
    EXPECT_TRUE(completions.empty()) << "nothing ends before its time";
    // Brings the total to 31 frames, one more than the 30 that make 0.5 s, so rounding in the
    // summed frame times cannot leave the animation just short of its end.
    TVRenderLoop::shared().stepFrames(16);
    EXPECT_TRUE(completions.empty()) << "the completion comes on the main queue, not inside the step";
    drain();
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(view->presentationFrame(), view->frame());
    EXPECT_EQ(view->presentationAlpha(), 0);
}

TEST_F(ViewAnimation, CurvesDelaysAndSpringsShapeTheMove) {
    // At 60 frames a second 0.6 s is 36 frames, so 9 frames are a quarter and 18 are half. A delay
    // of 0.3 s takes 18 frames more: at 12 the view still waits at 0, and at 27 it is 9 frames
    // into the move, at 25.
    struct Case {
        const char* what;
        uint32_t options;
        double delay;
        int frames;      // stepped before reading
        double expected; // x of the presentation frame, of 0 → 100 over 0.6 s
        // Tight for the linear cases, whose positions are exact, and loose for the eased quarter
        // points, whose expected values are rounded to one decimal.
        double tolerance;
    } cases[] = {
        {"linear at a quarter", TVViewAnimationOptionCurveLinear, 0, 9, 25, 1e-6},
        {"ease in and out at half way", TVViewAnimationOptionCurveEaseInOut, 0, 18, 50, 1e-3},
        {"ease in and out slow at a quarter", TVViewAnimationOptionCurveEaseInOut, 0, 9, 12.9, 0.5},
        {"ease in slow at a quarter", TVViewAnimationOptionCurveEaseIn, 0, 9, 9.3, 0.5},
        {"ease out fast at a quarter", TVViewAnimationOptionCurveEaseOut, 0, 9, 37.8, 0.5},
        {"held through the delay", TVViewAnimationOptionCurveLinear, 0.3, 12, 0, 1e-9},
        {"after the delay", TVViewAnimationOptionCurveLinear, 0.3, 27, 25, 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new view for each case, so no move starts from where an earlier case ended.
        auto v = std::make_shared<TVView>(TVRect{0, 0, 10, 10});
        TVView::animateWithDurationDelayOptions(0.6, c.delay, c.options, [&] { v->setFrame({100, 0, 10, 10}); });
        TVRenderLoop::shared().stepFrames(c.frames);
        EXPECT_NEAR(v->presentationFrame().minX(), c.expected, c.tolerance);
        // One second more outlasts the longest case, 0.3 s of delay and 0.6 s of motion, so each
        // case ends at its target whatever its curve.
        TVRenderLoop::shared().advance(1);
        EXPECT_EQ(v->presentationFrame().minX(), 100);
    }
    // A springy one overshoots and comes to rest exactly at its duration.
    std::vector<bool> ends;
    // The damping ratio is 0.5 and the starting velocity 0. The centre travels from x = 50 to 150.
    TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        0.5, 0, 0.5, 0, 0, [&] { view->setCenter({150, 25}); }, [&](bool f) { ends.push_back(f); });
    double most = 0;
    // 29 frames are one short of the full 0.5 s, so each sample is taken while the spring is still
    // moving and the completion must not have come yet.
    for (int i = 0; i < 29; ++i) {
        TVRenderLoop::shared().stepFrames(1);
        most = std::max(most, view->presentationFrame().midX());
    }
    EXPECT_GT(most, 150) << "a damping ratio below 1 overshoots";
    drain();
    EXPECT_TRUE(ends.empty());
    // Two frames rather than one, for a total of 31, to be clearly past the end. The resting
    // position is then compared exactly, with no tolerance.
    TVRenderLoop::shared().stepFrames(2);
    drain();
    EXPECT_EQ(ends, std::vector<bool>{true});
    EXPECT_EQ(view->presentationFrame().midX(), 150);
}

TEST_F(ViewAnimation, ANewAnimationOfTheSameValueOrARemovalEndsTheOldOneUnfinished) {
    std::vector<std::string> order;
    TVView::animateWithDurationDelayOptions(1, 0, TVViewAnimationOptionCurveLinear, [&] { view->setAlpha(0); },
                                            [&](bool f) { order.push_back(std::string("first ") + (f ? "true" : "false")); });
    TVRenderLoop::shared().stepFrames(30);
    ASSERT_NEAR(view->presentationAlpha(), 0.5, 1e-6);
    // From where it shows, not from the model.
    TVView::animateWithDurationDelayOptions(
        1, 0, TVViewAnimationOptionCurveLinear | TVViewAnimationOptionBeginFromCurrentState, [&] { view->setAlpha(1); },
        [&](bool f) { order.push_back(std::string("second ") + (f ? "true" : "false")); });
    // The first animation has already set the model to 0. Starting from the model would make the
    // view jump to 0 here; beginning from the current state goes on from the 0.5 on screen.
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-6);
    drain();
    // The replaced animation reports false as soon as the queue runs, without waiting out its
    // remaining half second. The second is still under way and has reported nothing.
    EXPECT_EQ(order, std::vector<std::string>{"first false"});
    TVRenderLoop::shared().stepFrames(30);
    // Half of the second animation's time covers half of the way left, from 0.5 to 1, so the view
    // shows 0.75.
    EXPECT_NEAR(view->presentationAlpha(), 0.75, 1e-6);
    // A frame change in the same block as an alpha change: one completion,
    // false once any of its values was taken off.
    TVView::animateWithDuration(1, [&] { view->setFrame({5, 5, 10, 10}); }, [&](bool f) {
        order.push_back(std::string("third ") + (f ? "true" : "false"));
    });
    // Takes off both the second animation's alpha and the third's frame. No frame is stepped after
    // this, so both completions come from the removal itself.
    view->removeAllAnimations();
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first false", "second false", "third false"}));
    // With its animations gone, the view shows its model values at once.
    EXPECT_EQ(view->presentationAlpha(), 1);
    EXPECT_EQ(view->presentationFrame(), (TVRect{5, 5, 10, 10}));
    EXPECT_FALSE(TVRenderLoop::shared().hasRunningAnimations());
}

TEST_F(ViewAnimation, DisabledAndZeroLengthAnimationsApplyAndCompleteInTheCall) {
    struct Case {
        const char* what;
        double duration;
        bool disabled, withoutAnimation;
    } cases[] = {
        {"duration 0", 0, false, false},
        {"animations disabled", 0.3, true, false},
        {"inside performWithoutAnimation", 0.3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = std::make_shared<TVView>(TVRect{0, 0, 10, 10});
        std::vector<bool> done;
        auto run = [&] {
            // The block and the completion refer to locals of this pass, which works because in
            // these cases both run before the call returns.
            TVView::animateWithDuration(c.duration, [&] { v->setAlpha(0.25); }, [&](bool f) { done.push_back(f); });
        };
        if (c.disabled) TVView::setAnimationsEnabled(false);
        if (c.withoutAnimation) TVView::performWithoutAnimation(run);
        else run();
        // The switch is shared by all views, so it goes back on in each pass; left off, it would
        // carry over into later cases and tests.
        TVView::setAnimationsEnabled(true);
        // There is no drain before this check: the completion has already run inside the call, and
        // with true, since nothing was cut short.
        EXPECT_EQ(done, std::vector<bool>{true});
        EXPECT_EQ(v->presentationAlpha(), 0.25);
        EXPECT_FALSE(TVRenderLoop::shared().hasRunningAnimations());
    }
    // A block that moves nothing still completes, on the main queue.
    std::vector<bool> done;
    // The empty block does not count as one of the cases above: its completion is posted and needs
    // a drain. The clock is not stepped, so the 0.3 s are not waited for.
    TVView::animateWithDuration(0.3, [] {}, [&](bool f) { done.push_back(f); });
    EXPECT_TRUE(done.empty());
    drain();
    EXPECT_EQ(done, std::vector<bool>{true});
}

TEST_F(ViewAnimation, AMovingViewTakesTouchesOnlyWhenAllowed) {
    auto root = std::make_shared<TVView>(TVRect{0, 0, 200, 200});
    root->addSubview(view);
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        // Alpha goes from 1 to 0.9 in the first pass and back in the second, so each pass really
        // animates something. The frame never changes, so the touched point stays inside the view
        // and only the option decides the result.
        TVView::animateWithDurationDelayOptions(0.2, 0, allow ? TVViewAnimationOptionAllowUserInteraction : 0,
                                                [&] { view->setAlpha(view->alpha() > 0.5 ? 0.9 : 1); });
        // When touches are not allowed the moving view is passed over and the touch falls to the
        // view behind it, rather than being lost.
        EXPECT_EQ(root->hitTest({10, 10}, nullptr), allow ? view : root);
        TVRenderLoop::shared().advance(0.25);
        EXPECT_EQ(root->hitTest({10, 10}, nullptr), view) << "at rest it takes touches again";
    }
}

TEST_F(ViewAnimation, APictureTakenMidwayDrawsWhatIsOnScreen) {
    auto root = std::make_shared<TVView>(TVRect{0, 0, 200, 200});
    view->setBackgroundColor(TVColor::redColor());
    root->addSubview(view);
    // Finds the view by its red fill among the recorded drawing operations. If there is none it
    // returns an empty rectangle, which fails the comparisons below.
    auto fillOf = [&] {
        const TVGraphics drawn = TVDrawViewTree(*root);
        for (const auto& op : drawn.ops())
            if (op.kind == TVDrawOp::Kind::Fill && op.color == TVColor::redColor()) return op.rect;
        return TVRect{};
    };
    EXPECT_EQ(fillOf(), (TVRect{0, 0, 100, 50}));
    TVView::animateWithDurationDelayOptions(1, 0, TVViewAnimationOptionCurveLinear, [&] { view->setFrame({80, 0, 100, 50}); });
    TVRenderLoop::shared().stepFrames(30);
    // The model frame is already at x = 80, but halfway through the second the drawing puts the
    // view at 40, so pictures follow the presentation values.
    EXPECT_NEAR(fillOf().minX(), 40, 1e-6);
    TVRenderLoop::shared().advance(1);
    EXPECT_EQ(fillOf(), (TVRect{80, 0, 100, 50}));
}

TEST_F(ViewAnimation, APropertyAnimatorRunsOnTheClockAndFinishingEarlyStopsItsViews) {
    auto animator = std::make_shared<TVViewPropertyAnimator>(0.5, 1.0);
    std::vector<TVViewAnimatingPosition> stops;
    animator->addAnimations([&] { view->setAlpha(0); });
    // The block runs when it is added, so the model is at its end value before the animator
    // starts.
    EXPECT_EQ(view->alpha(), 0);
    animator->addCompletion([&](TVViewAnimatingPosition p) { stops.push_back(p); });
    animator->startAnimation();
    TVRenderLoop::shared().stepFrames(15);
    drain();
    EXPECT_TRUE(animator->isRunning());
    // Only checks that alpha is on its way between 1 and 0, since the exact value at this point
    // depends on the animator's own curve.
    EXPECT_GT(view->presentationAlpha(), 0);
    EXPECT_LT(view->presentationAlpha(), 1);
    TVRenderLoop::shared().stepFrames(16);
    drain();
    EXPECT_FALSE(animator->isRunning());
    EXPECT_EQ(stops, std::vector<TVViewAnimatingPosition>{TVViewAnimatingPosition::End});

    auto second = std::make_shared<TVViewPropertyAnimator>(0.5, 1.0);
    second->addAnimations([&] { view->setAlpha(1); });
    second->addCompletion([&](TVViewAnimatingPosition p) { stops.push_back(p); });
    second->startAnimation();
    // 10 frames are a third of the 0.5 s, so the animator is stopped well before its natural end.
    TVRenderLoop::shared().stepFrames(10);
    // Finishing reports the position inside the call, so no drain is needed. The animation is
    // taken off the view as well, which then shows its model alpha of 1.
    second->finishAnimationAtPosition(TVViewAnimatingPosition::Current);
    EXPECT_EQ(stops.back(), TVViewAnimatingPosition::Current);
    EXPECT_EQ(view->presentationAlpha(), 1);
    EXPECT_FALSE(TVRenderLoop::shared().hasRunningAnimations());
}

// A push with an animator of its own: the navigation controller waits for
// it, and a transition sent back leaves the old stack standing.
class SlideIn : public TVViewControllerAnimatedTransitioning {
public:
    double transitionDuration(TVViewControllerContextTransitioning*) override { return 0.3; }
    void animateTransition(TVViewControllerContextTransitioning& context) override {
        auto to = context.viewControllerForKey(TVTransitionContextViewControllerKey::To);
        const TVRect end = context.finalFrameForViewController(to.get());
        // Set outside the animation block, so it applies at once as the starting point: one full
        // width to the right of the final place. In a container 390 wide the view starts at x =
        // 390.
        to->view()->setFrame(end.offsetBy(end.width(), 0));
        context.containerView()->addSubview(to->view());
        // The completion runs after this method has returned, so it needs a shared pointer of its
        // own to keep the context alive until then. The animation block may capture by reference
        // because it runs within the call.
        auto ctx = context.shared_from_this();
        // The transition counts as completed only if the animation ran to its end and the test
        // wants it to; either one false sends it back.
        TVView::animateWithDuration(0.3, [&] { to->view()->setFrame(end); },
                                    [ctx, this](bool finished) { ctx->completeTransition(finished && complete); });
    }
    void animationEnded(bool completed) override { ended.push_back(completed); }
    bool complete = true;
    std::vector<bool> ended;
};

// Hands out the same animator for each push, so the test can set its outcome beforehand and read
// what it was told afterwards. The two lists keep what the controller asked for and which
// controllers it reported as shown.
class CustomDelegate : public TVNavigationControllerDelegate {
public:
    std::shared_ptr<TVViewControllerAnimatedTransitioning>
    navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
        TVNavigationController&, TVNavigationControllerOperation op, const TVViewControllerPtr&,
        const TVViewControllerPtr&) override {
        ops.push_back(op);
        return animator;
    }
    void navigationControllerDidShowViewControllerAnimated(TVNavigationController&, const TVViewControllerPtr& vc,
                                                           bool) override {
        shown.push_back(vc);
    }
    std::shared_ptr<SlideIn> animator = std::make_shared<SlideIn>();
    std::vector<TVNavigationControllerOperation> ops;
    std::vector<TVViewControllerPtr> shown;
};

TEST_F(ViewAnimation, ACustomPushRunsOnTheRenderLoopAndASentBackOneKeepsTheStack) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});
    auto root = std::make_shared<TVViewController>();
    auto nav = TVNavigationController::create(root);
    auto delegate = std::make_shared<CustomDelegate>();
    nav->setDelegate(delegate);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    // Drops anything reported while the window came up, so that the list holds only what the
    // pushes below cause.
    delegate->shown.clear();
    // The sent-back push comes first because it leaves the root alone on the stack. After a
    // completed one, the top controller to fall back to would no longer be the root.
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "completed" : "sent back");
        delegate->animator->complete = complete;
        auto next = std::make_shared<TVViewController>();
        nav->pushViewControllerAnimated(next, true);
        EXPECT_TRUE(nav->isInTransition());
        // The animation block has already run, so this is the final frame; it is kept to check
        // that neither outcome moves the view's model frame.
        const TVRect end = next->view()->frame();
        TVRenderLoop::shared().stepFrames(9);
        drain();
        // 9 of the 18 frames in 0.3 s have passed. The view comes in from x = 390 to 0, so it
        // should be near 195.
        EXPECT_NEAR(next->view()->presentationFrame().minX(), 195, 1) << "half way in, the view is half across";
        EXPECT_TRUE(nav->isInTransition());
        EXPECT_TRUE(delegate->shown.empty());
        // 19 frames in all, one beyond the animation's 18; the drain that follows lets its
        // completion end the transition.
        TVRenderLoop::shared().stepFrames(10);
        drain();
        EXPECT_FALSE(nav->isInTransition());
        EXPECT_EQ(delegate->animator->ended.back(), complete);
        EXPECT_EQ(nav->topViewController(), complete ? next : root);
        EXPECT_EQ(next->view()->superview() == nav->view(), complete);
        EXPECT_EQ(next->view()->frame(), end);
        // The list must hold this controller alone, so it also shows that the push sent back in
        // the first pass was never reported as shown.
        if (complete) EXPECT_EQ(delegate->shown, std::vector<TVViewControllerPtr>{next});
        else EXPECT_EQ(next->parentViewController(), nullptr);
    }
    // The delegate is asked for an animator before the outcome is known, so the push that was sent
    // back is listed too.
    EXPECT_EQ(delegate->ops, (std::vector<TVNavigationControllerOperation>{TVNavigationControllerOperation::Push,
                                                                             TVNavigationControllerOperation::Push}));
}

} // namespace
} // namespace tessel::tv
