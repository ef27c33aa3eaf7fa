#include "mail/app/conversation/mf_interactive_message_dismissal_transition.h"

#include "mail/app/content/mf_expandable_caption_view.h"

#include <algorithm>
#include <cmath>

namespace tessel::quillon {

namespace {
constexpr double kClosingSpringDuration = 0.56;
// Below this a translation counts as none (2^-23).
constexpr double kNoTranslation = 1.1920928955078125e-07;
} // namespace

double MFInteractiveMessageDismissalTransition::scaleForProgressTargetScale(double p, double t) {
    double s = t + (1 - p) * (1 - t);
    // Beyond the end the scale slows to half, and stops at 0.9 of the target.
    if (s < t) s = t + (s - t) / 2;
    return std::max(s, 0.9 * t);
}

double MFInteractiveMessageDismissalTransition::closingSpringVelocity(double velocityY, double translationY) {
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

void MFInteractiveMessageDismissalTransition::updateInteractiveTransition(double progress) {
    percentComplete_ = progress;
    scale_ = scaleForProgressTargetScale(progress, targetScale_);
    translatedY_ = translation_.y;
    const double q = std::clamp(1 - progress, 0.0, 1.0);
    if (transitionView_) transitionView_->shadowView()->setAlpha(0.2 + 0.8 * q);
    if (!interactiveContext_ && fromView_) fromView_->setAlpha(q);
    if (navBarTransitionView_) navBarTransitionView_->setAlpha(q);
}

void MFInteractiveMessageDismissalTransition::closeCancelled(bool cancelled) {
    lastClosingVelocity_ = closingSpringVelocity(velocity_.y, translation_.y);
    const double alpha = cancelled ? 1 : 0;
    auto close = [this, cancelled, alpha] {
        scale_ = 1;
        translatedY_ = 0;
        if (transitionView_) {
            transitionView_->setFrame(cancelled ? fromFrame_ : toFrame_);
            transitionView_->shadowView()->setAlpha(alpha);
        }
        if (fromView_) fromView_->setAlpha(alpha);
        if (navBarTransitionView_) navBarTransitionView_->setAlpha(alpha);
    };
    tv::TVView::animateWithDuration(kClosingSpringDuration, close, [this, cancelled](bool) {
        if (navBarTransitionView_) navBarTransitionView_->removeFromSuperview();
        if (transitionView_) transitionView_->removeFromSuperview();
        finished_ = !cancelled;
    });
}

} // namespace tessel::quillon
