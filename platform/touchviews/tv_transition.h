// Presentation transitions: the transitioning delegate a presented
// controller may have, which answers the animator (and the interaction
// controller) of its presentation and its dismissal, the context such an
// animator works in, and the standard slides of an animated push, pop and
// modal presentation, which run on the render loop (tv_view_animation.h).
#pragma once

#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_animation.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <string>

namespace tessel::tv {

// Set on a presented controller (TVViewController::setTransitioningDelegate)
// and asked when it is presented or dismissed with animation. No animator:
// the standard slide. An interaction controller, when it answers one,
// drives the animator's transition by hand (and may cancel it).
class TVViewControllerTransitioningDelegate {
public:
    virtual ~TVViewControllerTransitioningDelegate() = default;
    virtual std::shared_ptr<TVViewControllerAnimatedTransitioning>
    animationControllerForPresentedControllerPresentingControllerSourceController(const TVViewControllerPtr& presented,
                                                                                  const TVViewControllerPtr& presenting,
                                                                                  const TVViewControllerPtr& source) {
        (void)presented; (void)presenting; (void)source;
        return nullptr;
    }
    virtual std::shared_ptr<TVViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const TVViewControllerPtr& dismissed) {
        (void)dismissed;
        return nullptr;
    }
    virtual std::shared_ptr<TVViewControllerInteractiveTransitioning> interactionControllerForPresentation(
        const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator) {
        (void)animator;
        return nullptr;
    }
    virtual std::shared_ptr<TVViewControllerInteractiveTransitioning> interactionControllerForDismissal(
        const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator) {
        (void)animator;
        return nullptr;
    }
};

// How long the standard slides take.
inline constexpr double kTVNavigationTransitionDuration = 0.35;
inline constexpr double kTVModalTransitionDuration = 0.4;

// The view a custom presentation's animator works in: it covers the
// window, and the presented view stays in it until it is dismissed.
class TVTransitionView : public TVView {
public:
    using TVView::TVView;
    std::string className() const override { return "TVTransitionView"; }
};

// ---- Toolkit internals (tv_view_controller.cpp, tv_navigation_controller.cpp) ----

// What every transition context keeps of its interaction: whether a hand
// drives it, how far it has got, and whether it was sent back.
class TVInteractiveTransitionContext_ : public TVViewControllerContextTransitioning {
public:
    explicit TVInteractiveTransitionContext_(bool interactive) : interactive_(interactive) {}
    bool isInteractive() const override { return interactive_; }
    bool transitionWasCancelled() const override { return cancelled_; }
    void updateInteractiveTransition(double percentComplete) override { percent_ = percentComplete; }
    void finishInteractiveTransition() override { cancelled_ = false; }
    void cancelInteractiveTransition() override { cancelled_ = true; }
    double percentComplete() const { return percent_; }

private:
    bool interactive_;
    bool cancelled_ = false;
    double percent_ = 0;
};

// One custom presentation or dismissal. The presenter's view stays where
// it is (the context gives no view for it); the presented view is the
// context's to-view of a presentation and its from-view of a dismissal.
// Frames are in the container's coordinates.
struct TVPresentationTransitionSetup_ {
    TVViewPtr container;
    TVViewControllerPtr from, to;
    TVViewPtr fromView, toView;
    TVRect fromInitialFrame, fromFinalFrame, toInitialFrame, toFinalFrame;
    // The end, once: completed, or not (the toolkit puts the from view back
    // and undoes the presentation's or dismissal's steps).
    std::function<void(bool didComplete)> complete;
};
// Hands the animator its context (through the interaction controller when
// there is one).
void TVRunPresentationTransition_(TVPresentationTransitionSetup_ setup,
                                  const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator,
                                  const std::shared_ptr<TVViewControllerInteractiveTransitioning>& interaction);

// The standard push (the incoming view in from the trailing side over the
// outgoing one, which gives way by a third) and pop (the reverse), to
// `frame`; `done` on the main queue when the views have got there.
TVViewAnimationGroupPtr TVSlideNavigationViews_(const TVViewPtr& incoming, const TVViewPtr& outgoing, const TVRect& frame,
                                                bool push, std::function<void(bool)> done);
// The standard modal slide: the view up from below `frame` to it
// (presenting), or from where it stands down below it (dismissing).
TVViewAnimationGroupPtr TVSlideModalView_(const TVViewPtr& view, const TVRect& frame, bool presenting,
                                          std::function<void(bool)> done);

} // namespace tessel::tv
