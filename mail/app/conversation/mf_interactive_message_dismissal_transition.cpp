/*
 * Runs the pop in three stages that share the frames, the wrapper view and the transition context.
 * The start puts the views in the container, with a snapshot of the cell and the message in one
 * wrapper, and records the geometry. Each update turns the progress and the translation set
 * beforehand into a transform and alphas. Closing hands the context and views to a spring whose
 * completion puts the hierarchy back and reports the result. The cell has to be set before the
 * start, and the translation and velocity before the update or close that reads them.
 */
#include "mail/app/conversation/mf_interactive_message_dismissal_transition.h"

#include "mail/app/content/mf_expandable_caption_view.h"
#include "mail/app/conversation/mf_conversation_view_navigation_animation_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "platform/touchviews/tv_snapshot_view.h"

#include <algorithm>
#include <cmath>

namespace tessel::quillon {

namespace {
// Below this a translation counts as none (2^-23).
constexpr double kNoTranslation = 1.1920928955078125e-07;
} // namespace

// With a target of 0.9, progress 0 gives 1, 0.5 gives 0.95 and 1 gives 0.9. At 1.5 the straight
// line would give 0.85, which the slowing makes 0.875; the floor is 0.81.
double MFInteractiveMessageDismissalTransition::scaleForProgressTargetScale(double p, double t) {
    double s = t + (1 - p) * (1 - t);
    // Beyond the end the scale slows to half, and stops at 0.9 of the target.
    if (s < t) s = t + (s - t) / 2;
    return std::max(s, 0.9 * t);
}

double MFInteractiveMessageDismissalTransition::closingSpringVelocity(double velocityY, double translationY) {
    // Guards the division: a release with almost no travel would otherwise give a huge or infinite
    // velocity. A speed of 600 over a travel of 200 is 3 before rounding.
    if (std::abs(translationY) <= kNoTranslation) return 0;
    return MFHeaderRoundToPixels(velocityY / translationY);
}

void MFInteractiveMessageDismissalTransition::beginWithFrames(const tv::TVRect& fromFrame, const tv::TVRect& toFrame,
                                                             MFConversationTransitionWrapperViewRef transitionView,
                                                             tv::TVViewPtr fromView, tv::TVViewPtr navBarTransitionView,
                                                             bool contextIsInteractive) {
    fromFrame_ = fromFrame;
    toFrame_ = toFrame;
    transitionView_ = std::move(transitionView);
    fromView_ = std::move(fromView);
    navBarTransitionView_ = std::move(navBarTransitionView);
    interactiveContext_ = contextIsInteractive;
    rangeOfMotion_ = std::abs(toFrame.minY() - fromFrame.minY());
    // A start of no width gives a target of 1 rather than a division by zero, and the scale then
    // stays at 1 for any progress up to and past the end.
    targetScale_ = fromFrame.size.width > 0 ? toFrame.size.width / fromFrame.size.width : 1;
    translation_ = velocity_ = {0, 0};
    percentComplete_ = 0;
    scale_ = 1;
    translatedY_ = 0;
    finished_ = false;
    if (transitionView_) {
        transitionView_->setFrame(fromFrame_);
        transitionView_->shadowView()->setAlpha(1);
    }
}

void MFInteractiveMessageDismissalTransition::startInteractiveTransition(tv::TVViewControllerContextTransitioning& context) {
    using Key = tv::TVTransitionContextViewControllerKey;
    auto container = context.containerView();
    auto from = context.viewControllerForKey(Key::From);
    auto to = context.viewControllerForKey(Key::To);
    // Even with nothing to animate the context has to hear that the transition ended. The return
    // comes before any view is moved or the context is kept.
    if (!container || !from || !to || !conversationCell_) {
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    context_ = &context;
    // Keeps the context alive behind the raw pointer until the close takes it over. The context
    // must itself be owned by a shared_ptr for this call to work.
    contextRef_ = context.shared_from_this();
    auto fromView = from->view();
    auto toView = to->view();
    MFConversationTransitionMatchWidths(context);
    navBar_ = MFConversationTransitionNavigationBar(*from);
    const tv::TVRect nav = navBar_ ? navBar_->frame() : tv::TVRect{};
    // Taps on the bar are off from here until the closing spring's completion turns them on again.
    if (navBar_) navBar_->setUserInteractionEnabled(false);
    auto cover = std::make_shared<tv::TVView>(nav);
    cover->setBackgroundColor(tv::TVColor::whiteColor());
    container->addSubview(cover);
    container->addSubview(toView);

    const tv::TVRect initial = context.initialFrameForViewController(from.get());
    // The wrapper starts under the bar: an initial frame of 390 by 844 at the origin with a bar
    // ending at 91 gives a start of y 91 and height 753.
    const tv::TVRect start{initial.minX(), nav.maxY(), initial.width(), initial.height() - nav.maxY()};
    auto& cell = *conversationCell_;
    // Measured once the widths match and the destination is in the container, so the cell's
    // rectangle is the one the wrapper must land on.
    const tv::TVRect end = cell.convertRectToView(cell.bounds(), toView.get());
    auto wrapper = std::make_shared<_MFConversationTransitionWrapperView>();
    wrapper->initWithFrame(start);
    // Caps the snapshot at the container's height, so a cell longer than the screen is not drawn
    // whole.
    const tv::TVRect shown{cell.bounds().origin,
                           {cell.bounds().width(), std::min(cell.bounds().height(), container->bounds().height())}};
    wrapper->addContentSubview(
        tv::TVSnapshotView::resizableSnapshotViewFromRectAfterScreenUpdates(*cell.contentView(), shown, true));
    // The wrapper's origin is lower by the bar's bottom edge, so the message moves up by as much
    // inside it and does not jump: 91 down and 91 up cancel.
    fromView->setFrame(fromView->frame().offsetBy(0, -nav.maxY()));
    fromView->setAlpha(1);
    wrapper->addContentSubview(fromView);
    container->addSubview(wrapper);
    // Hidden only after its snapshot is in the wrapper, which stands in for it; the closing
    // completion shows it again.
    cell.setAlpha(0);
    beginWithFrames(start, end, wrapper, fromView, cover, context.isInteractive());
}

void MFInteractiveMessageDismissalTransition::updateInteractiveTransition(double progress) {
    if (context_) context_->updateInteractiveTransition(progress);
    percentComplete_ = progress;
    scale_ = scaleForProgressTargetScale(progress, targetScale_);
    translatedY_ = translation_.y;
    // Clamped for the alphas only. The scale takes the raw progress, since a drag past the end
    // still shrinks the message a little.
    const double q = std::clamp(1 - progress, 0.0, 1.0);
    if (transitionView_) {
        // (x, y) -> (s x, s (y + translation y)).
        transitionView_->setTransform3D(
            tv::TVTransform3D::makeTranslation(0, translatedY_).concat(tv::TVTransform3D::makeScale(scale_, scale_)));
        // The shadow keeps a fifth of its strength at full progress and loses the rest in the
        // close: progress 0.5 gives 0.6.
        transitionView_->shadowView()->setAlpha(0.2 + 0.8 * q);
    }
    if (!interactiveContext_ && fromView_) fromView_->setAlpha(q);
    if (navBarTransitionView_) navBarTransitionView_->setAlpha(q);
}

void MFInteractiveMessageDismissalTransition::closeCancelled(bool cancelled) {
    if (context_) {
        if (cancelled) context_->cancelInteractiveTransition();
        else context_->finishInteractiveTransition();
    }
    lastClosingVelocity_ = closingSpringVelocity(velocity_.y, translation_.y);
    const double alpha = cancelled ? 1 : 0;
    auto close = [this, cancelled, alpha] {
        scale_ = 1;
        translatedY_ = 0;
        if (transitionView_) {
            // The transform is cleared before the frame is set, so the end frame stands by itself
            // with no scale on top. From here the frame does the shrinking.
            transitionView_->setTransform3D(tv::TVTransform3D::identity());
            transitionView_->setFrame(cancelled ? fromFrame_ : toFrame_);
            transitionView_->shadowView()->setAlpha(alpha);
        }
        if (fromView_) fromView_->setAlpha(alpha);
        if (navBarTransitionView_) navBarTransitionView_->setAlpha(alpha);
    };
    // The views, the context and the cell are held by the completion: the
    // spring ends on the render loop, after this call.
    auto transitionView = transitionView_;
    auto navBarView = navBarTransitionView_;
    auto fromView = fromView_;
    auto navBar = navBar_;
    auto cell = conversationCell_;
    // The completion becomes the holder of the context, and the cleared pointer keeps a later
    // update from reaching a transition that is already closing.
    auto context = std::move(contextRef_);
    context_ = nullptr;
    tv::TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        kClosingSpringDuration, 0, kClosingSpringDamping, lastClosingVelocity_, 0, close,
        [this, alive = std::weak_ptr<bool>(alive_), cancelled, transitionView, navBarView, fromView, navBar, cell,
         context](bool) {
            if (navBar) navBar->setUserInteractionEnabled(true);
            if (navBarView) navBarView->removeFromSuperview();
            if (transitionView) transitionView->removeFromSuperview();
            if (cell) cell->setAlpha(1);
            if (context) {
                // The message's view was moved into the wrapper, which has just left the screen. A
                // cancelled pop therefore puts it back in the container at its initial frame
                // before completion is reported; a finished one lets it go with the wrapper.
                if (cancelled) {
                    using Key = tv::TVTransitionContextViewControllerKey;
                    if (auto from = context->viewControllerForKey(Key::From)) {
                        from->view()->setFrame(context->initialFrameForViewController(from.get()));
                        if (auto container = context->containerView()) container->addSubview(from->view());
                    }
                }
                context->completeTransition(!cancelled);
            }
            // The owner may drop this object while the spring runs. The token tells whether the
            // member can still be written; the views above are reached through captured references
            // instead.
            if (alive.lock()) finished_ = !cancelled;
        });
}

} // namespace tessel::quillon
