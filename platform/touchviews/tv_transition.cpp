#include "platform/touchviews/tv_transition.h"

namespace tessel::tv {

namespace {

// The context of one custom presentation or dismissal.
class PresentationTransitionContext : public TVInteractiveTransitionContext_ {
public:
    PresentationTransitionContext(TVPresentationTransitionSetup_ setup, bool interactive,
                                  std::shared_ptr<TVViewControllerAnimatedTransitioning> animator)
        : TVInteractiveTransitionContext_(interactive), setup_(std::move(setup)), animator_(std::move(animator)) {}
    TVViewPtr containerView() const override { return setup_.container; }
    TVViewControllerPtr viewControllerForKey(TVTransitionContextViewControllerKey key) const override {
        return key == TVTransitionContextViewControllerKey::From ? setup_.from : setup_.to;
    }
    TVViewPtr viewForKey(TVTransitionContextViewKey key) const override {
        return key == TVTransitionContextViewKey::From ? setup_.fromView : setup_.toView;
    }
    TVRect initialFrameForViewController(const TVViewController* vc) const override {
        if (vc && vc == setup_.from.get()) return setup_.fromInitialFrame;
        if (vc && vc == setup_.to.get()) return setup_.toInitialFrame;
        return TVRectZero;
    }
    TVRect finalFrameForViewController(const TVViewController* vc) const override {
        if (vc && vc == setup_.from.get()) return setup_.fromFinalFrame;
        if (vc && vc == setup_.to.get()) return setup_.toFinalFrame;
        return TVRectZero;
    }
    void completeTransition(bool didComplete) override {
        if (done_) return;
        done_ = true;
        // Keep the context alive through the end whoever held it.
        auto keep = shared_from_this();
        if (!didComplete && setup_.fromView && setup_.container) {
            // Sent back: the from view stands where it stood.
            if (!setup_.fromView->superview()) setup_.container->addSubview(setup_.fromView);
            setup_.fromView->setFrame(setup_.fromInitialFrame);
        }
        if (auto complete = std::move(setup_.complete)) complete(didComplete);
        if (auto animator = std::move(animator_)) animator->animationEnded(didComplete);
    }

private:
    TVPresentationTransitionSetup_ setup_;
    std::shared_ptr<TVViewControllerAnimatedTransitioning> animator_;
    bool done_ = false;
};

TVViewAnimationGroupPtr slide(double duration, const std::function<void()>& animations, std::function<void(bool)> done) {
    TVViewAnimationParameters parameters;
    parameters.duration = duration;
    parameters.options = TVViewAnimationOptionCurveEaseInOut;
    return TVRunViewAnimations(parameters, animations, std::move(done));
}

TVRect offsetBy(TVRect r, double dx, double dy) {
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

} // namespace

void TVRunPresentationTransition_(TVPresentationTransitionSetup_ setup,
                                  const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator,
                                  const std::shared_ptr<TVViewControllerInteractiveTransitioning>& interaction) {
    auto context = std::make_shared<PresentationTransitionContext>(std::move(setup), interaction != nullptr, animator);
    // The animator (or its interaction) keeps the context with
    // shared_from_this for as long as it runs.
    if (interaction) interaction->startInteractiveTransition(*context);
    else animator->animateTransition(*context);
}

TVViewAnimationGroupPtr TVSlideNavigationViews_(const TVViewPtr& incoming, const TVViewPtr& outgoing, const TVRect& frame,
                                                bool push, std::function<void(bool)> done) {
    const double width = frame.width();
    // A push comes in over the old view from the trailing side, which gives
    // way by a third; a pop takes the old view back out the same way.
    const double incomingFrom = push ? width : -width / 3;
    const double outgoingTo = push ? -width / 3 : width;
    TVView::performWithoutAnimation([&] {
        if (incoming) incoming->setFrame(offsetBy(frame, incomingFrom, 0));
        if (outgoing) outgoing->setFrame(frame);
    });
    // The one coming in on top during a push, the one leaving during a pop.
    if (incoming && outgoing && incoming->superview() && incoming->superview() == outgoing->superview()) {
        auto parent = incoming->superview();
        if (push) parent->insertSubviewAboveSubview(incoming, outgoing.get());
        else parent->insertSubviewAboveSubview(outgoing, incoming.get());
    }
    return slide(kTVNavigationTransitionDuration, [&] {
        if (incoming) incoming->setFrame(frame);
        if (outgoing) outgoing->setFrame(offsetBy(frame, outgoingTo, 0));
    }, std::move(done));
}

TVViewAnimationGroupPtr TVSlideModalView_(const TVViewPtr& view, const TVRect& frame, bool presenting,
                                          std::function<void(bool)> done) {
    const TVRect below = offsetBy(frame, 0, frame.height());
    if (presenting) TVView::performWithoutAnimation([&] { view->setFrame(below); });
    return slide(kTVModalTransitionDuration, [&] { view->setFrame(presenting ? frame : below); }, std::move(done));
}

} // namespace tessel::tv
