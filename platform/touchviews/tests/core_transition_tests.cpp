#include "platform/runloop/runloop.h"
#include "platform/touchviews/tests/core_support.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_transition.h"
#include "platform/touchviews/tv_view_animation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace tessel::tv;
using tessel::runloop::RunLoop;
using tvtest::Journal;
using tvtest::RecordingController;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Keeps the context it is handed; the test says when it is done.
class HeldAnimator : public TVViewControllerAnimatedTransitioning {
public:
    double transitionDuration(TVViewControllerContextTransitioning*) override { return 0.3; }
    void animateTransition(TVViewControllerContextTransitioning& context) override {
        held = context.shared_from_this();
        ++calls;
        if (onAnimate) onAnimate(context);
    }
    void animationEnded(bool completed) override { ended = completed; }
    std::shared_ptr<TVViewControllerContextTransitioning> held;
    std::function<void(TVViewControllerContextTransitioning&)> onAnimate;
    int calls = 0;
    std::optional<bool> ended;
};

// Drives a dismissal by hand, the way a pan would, and sends it back.
class CancellingInteraction : public TVViewControllerInteractiveTransitioning {
public:
    explicit CancellingInteraction(std::shared_ptr<HeldAnimator> animator) : animator_(std::move(animator)) {}
    void startInteractiveTransition(TVViewControllerContextTransitioning& context) override {
        animator_->animateTransition(context);
        context.updateInteractiveTransition(0.4);
        context.cancelInteractiveTransition();
    }

private:
    std::shared_ptr<HeldAnimator> animator_;
};

class Delegate : public TVViewControllerTransitioningDelegate {
public:
    std::shared_ptr<TVViewControllerAnimatedTransitioning> animationControllerForPresentedControllerPresentingControllerSourceController(
        const TVViewControllerPtr& presented, const TVViewControllerPtr& presenting, const TVViewControllerPtr&) override {
        askedPresented = presented;
        askedPresenting = presenting;
        return presentation;
    }
    std::shared_ptr<TVViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const TVViewControllerPtr&) override {
        return dismissal;
    }
    std::shared_ptr<TVViewControllerInteractiveTransitioning> interactionControllerForDismissal(
        const std::shared_ptr<TVViewControllerAnimatedTransitioning>&) override {
        return dismissalInteraction;
    }
    std::shared_ptr<HeldAnimator> presentation = std::make_shared<HeldAnimator>();
    std::shared_ptr<HeldAnimator> dismissal = std::make_shared<HeldAnimator>();
    std::shared_ptr<TVViewControllerInteractiveTransitioning> dismissalInteraction;
    TVViewControllerPtr askedPresented, askedPresenting;
};

class TransitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
        root = std::make_shared<RecordingController>("root", j);
        modal = std::make_shared<RecordingController>("modal", j);
        modal->setModalPresentationStyle(TVModalPresentationStyle::Custom);
        modal->setTransitioningDelegate(delegate);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        j.take();
    }
    void presentHeld() {
        root->presentViewControllerAnimatedCompletion(modal, true, [this] { j.add("presented"); });
        ASSERT_TRUE(delegate->presentation->held);
    }
    Journal j;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<RecordingController> root, modal;
};

TEST_F(TransitionTest, CustomAnimatorRunsThePresentationAndItEndsOnlyAtCompleteTransition) {
    ASSERT_NO_FATAL_FAILURE(presentHeld());
    EXPECT_EQ(delegate->askedPresented, modal);
    EXPECT_EQ(delegate->askedPresenting, root);
    auto& context = *delegate->presentation->held;
    using VC = TVTransitionContextViewControllerKey;
    using V = TVTransitionContextViewKey;
    auto container = context.containerView();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->superview(), window) << "the animator works in a view over the window";
    EXPECT_EQ(container->frame(), window->bounds());
    EXPECT_EQ(context.viewControllerForKey(VC::From), root);
    EXPECT_EQ(context.viewControllerForKey(VC::To), modal);
    EXPECT_EQ(context.viewForKey(V::To), modal->view());
    EXPECT_EQ(context.viewForKey(V::From), nullptr) << "the presenter's view stays where it is";
    EXPECT_EQ(context.finalFrameForViewController(modal.get()), container->bounds());
    EXPECT_EQ(context.initialFrameForViewController(root.get()), root->view()->frame());
    EXPECT_EQ(modal->view()->superview(), nullptr) << "the animator puts the presented view in";
    EXPECT_FALSE(context.isInteractive());

    // However long it takes, the presentation waits for the animator.
    RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(j.take(), (Lines{"modal.viewDidLoad", "modal.viewWillAppear"}));
    EXPECT_TRUE(modal->isBeingPresented());
    container->addSubview(modal->view());
    context.completeTransition(true);
    EXPECT_EQ(j.take(), (Lines{"modal.viewDidAppear", "presented"}));
    EXPECT_FALSE(modal->isBeingPresented());
    EXPECT_EQ(delegate->presentation->ended, true);
    EXPECT_EQ(root->presentedViewController(), modal);
    context.completeTransition(true);
    EXPECT_TRUE(j.take().empty()) << "a transition ends once";

    // The dismissal's animator takes the presented view out of the same
    // container; afterwards the container goes too.
    bool dismissed = false;
    modal->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
    ASSERT_TRUE(delegate->dismissal->held);
    auto& out = *delegate->dismissal->held;
    EXPECT_EQ(out.containerView(), container);
    EXPECT_EQ(out.viewControllerForKey(VC::From), modal);
    EXPECT_EQ(out.viewControllerForKey(VC::To), root);
    EXPECT_EQ(out.viewForKey(V::From), modal->view());
    EXPECT_EQ(out.viewForKey(V::To), nullptr);
    EXPECT_EQ(out.initialFrameForViewController(modal.get()), container->bounds());
    EXPECT_FALSE(dismissed);
    out.completeTransition(true);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(container->superview(), nullptr);
    EXPECT_EQ(j.take(), (Lines{"modal.viewWillDisappear", "modal.viewDidDisappear"}));
}

TEST_F(TransitionTest, CancelledDismissalPutsTheFromViewBackAndKeepsThePresentation) {
    ASSERT_NO_FATAL_FAILURE(presentHeld());
    auto& context = *delegate->presentation->held;
    context.containerView()->addSubview(modal->view());
    context.completeTransition(true);
    j.take();
    // The animator moves the leaving view away; the interaction sends the
    // dismissal back and the animator ends it as cancelled.
    delegate->dismissal->onAnimate = [](TVViewControllerContextTransitioning& c) {
        auto from = c.viewForKey(TVTransitionContextViewKey::From);
        from->setFrame({-400, 0, 400, 800});
        from->removeFromSuperview();
    };
    delegate->dismissalInteraction = std::make_shared<CancellingInteraction>(delegate->dismissal);
    bool dismissed = false;
    modal->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
    auto& out = *delegate->dismissal->held;
    EXPECT_TRUE(out.isInteractive());
    ASSERT_TRUE(out.transitionWasCancelled());
    out.completeTransition(!out.transitionWasCancelled());
    EXPECT_FALSE(dismissed);
    EXPECT_EQ(delegate->dismissal->ended, false);
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->view()->superview(), out.containerView()) << "the from view is back";
    EXPECT_EQ(modal->view()->frame(), window->bounds());
    EXPECT_EQ(modal->appearanceState(), TVAppearanceState::Appeared);
    EXPECT_EQ(j.take(), (Lines{"modal.viewWillDisappear", "modal.viewWillAppear", "modal.viewDidAppear"}));
    // Nothing is left in transition: it can be dismissed again.
    modal->dismissViewControllerAnimatedCompletion(false, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(modal->view()->window(), nullptr);
}

TEST_F(TransitionTest, CancelledPresentationLeavesThePresenterAsItWas) {
    ASSERT_NO_FATAL_FAILURE(presentHeld());
    auto& context = *delegate->presentation->held;
    auto container = context.containerView();
    container->addSubview(modal->view());
    context.cancelInteractiveTransition();
    context.completeTransition(false);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(container->superview(), nullptr);
    EXPECT_EQ(j.take(), (Lines{"modal.viewDidLoad", "modal.viewWillAppear", "modal.viewWillDisappear",
                               "modal.viewDidDisappear"}));
    // The presenter is free to present again.
    bool presented = false;
    root->presentViewControllerAnimatedCompletion(modal, false, [&] { presented = true; });
    EXPECT_TRUE(presented);
}

// The first fill of `color` in a drawing of the window.
std::optional<TVRect> drawnRectOfColor(const TVView& root, const TVColor& color) {
    const TVGraphics drawing = TVDrawViewTree(root);
    for (const auto& op : drawing.ops())
        if (op.kind == TVDrawOp::Kind::Fill && op.color == color) return op.rect;
    return std::nullopt;
}

TEST(StandardTransitionTest, PushSlidesThePushedViewInOnTheRenderLoopAndCompletesAtTheEnd) {
    TVManualClockScope clock;
    Journal j;
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto first = std::make_shared<RecordingController>("first", j);
    auto second = std::make_shared<RecordingController>("second", j);
    const TVColor marker{0.2, 0.6, 0.4, 1};
    second->view()->setBackgroundColor(marker);
    auto nav = TVNavigationController::create(first);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    j.take();
    nav->pushViewControllerAnimated(second, true);
    EXPECT_EQ(j.take(), (Lines{"second.willMoveToParent(parent)", "first.viewWillDisappear", "second.viewWillAppear"}));
    const TVRect end = second->view()->frame();
    ASSERT_GT(end.width(), 0);

    // Halfway through, the pushed view is drawn partway in.
    TVRenderLoop::shared().advance(kTVNavigationTransitionDuration / 2);
    ASSERT_TRUE(TVRenderLoop::runPostedCompletions());
    const double x = second->view()->presentationFrame().origin.x;
    EXPECT_GT(x, end.origin.x + 1);
    EXPECT_LT(x, end.origin.x + end.width() - 1);
    auto drawn = drawnRectOfColor(*window, marker);
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(drawn->origin.x, x, 0.5);
    EXPECT_TRUE(nav->isInTransition());
    EXPECT_TRUE(j.take().empty()) << "no did-callbacks before the slide ends";
    EXPECT_EQ(first->view()->superview(), nav->view()) << "the old view stays until the end";

    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(kTVNavigationTransitionDuration));
    EXPECT_FALSE(nav->isInTransition());
    EXPECT_EQ(j.take(), (Lines{"first.viewDidDisappear", "second.viewDidAppear", "second.didMoveToParent(parent)"}));
    EXPECT_EQ(second->view()->presentationFrame(), end);
    EXPECT_EQ(first->view()->superview(), nullptr);

    // A pop slides back the same way, and a push during a slide first
    // finishes it where it ends.
    nav->popViewControllerAnimated(true);
    TVRenderLoop::shared().advance(kTVNavigationTransitionDuration / 2);
    EXPECT_GT(second->view()->presentationFrame().origin.x, end.origin.x + 1);
    auto third = std::make_shared<RecordingController>("third", j);
    nav->pushViewControllerAnimated(third, true);
    EXPECT_EQ(nav->viewControllers(), (std::vector<TVViewControllerPtr>{first, third}));
    EXPECT_EQ(second->view()->superview(), nullptr);
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(kTVNavigationTransitionDuration));
    EXPECT_FALSE(nav->isInTransition());
    EXPECT_EQ(third->view()->presentationFrame(), third->view()->frame());
}

TEST(StandardTransitionTest, ModalPresentationSlidesUpAndItsCompletionComesAtTheEnd) {
    TVManualClockScope clock;
    Journal j;
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto root = std::make_shared<RecordingController>("root", j);
    auto modal = std::make_shared<RecordingController>("modal", j);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    bool presented = false;
    root->presentViewControllerAnimatedCompletion(modal, true, [&] { presented = true; });
    TVRenderLoop::shared().advance(kTVModalTransitionDuration / 2);
    ASSERT_TRUE(TVRenderLoop::runPostedCompletions());
    const double y = modal->view()->presentationFrame().origin.y;
    EXPECT_GT(y, 1);
    EXPECT_LT(y, 799);
    EXPECT_FALSE(presented);
    EXPECT_TRUE(modal->isBeingPresented());
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(kTVModalTransitionDuration));
    EXPECT_TRUE(presented);
    EXPECT_EQ(modal->appearanceState(), TVAppearanceState::Appeared);

    bool dismissed = false;
    modal->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
    TVRenderLoop::shared().advance(kTVModalTransitionDuration / 2);
    ASSERT_TRUE(TVRenderLoop::runPostedCompletions());
    EXPECT_GT(modal->view()->presentationFrame().origin.y, 1);
    EXPECT_EQ(modal->view()->window(), window) << "still on screen while it slides down";
    EXPECT_FALSE(dismissed);
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(kTVModalTransitionDuration));
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(modal->view()->window(), nullptr);
}

} // namespace
