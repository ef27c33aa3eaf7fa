// The drag that shrinks a single message back into its conversation cell:
// as the finger moves the message scales toward the cell's width (never
// below 0.9 of it when dragged beyond the end) and its shadow, its
// navigation-bar cover and, when not interactive, the message fade; the
// driver's release finishes or cancels it with a spring on the render
// loop. The scale and the moved y are the wrapper's transform, and kept
// here for the owner too.
#pragma once

#include <memory>

#include "mail/app/conversation/mf_conversation_transition_wrapper_view.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

class MFExpandedMessageCell;

class MFInteractiveMessageDismissalTransition : public tv::TVViewControllerInteractiveTransitioning {
public:
    static constexpr double kClosingSpringDuration = 0.56, kClosingSpringDamping = 0.85;
    // A release finishes above this vertical speed (points a second) or past half way.
    static constexpr double kFinishVelocity = 500;
    static bool shouldFinishWithPercentCompleteVelocityY(double percentComplete, double velocityY) {
        return velocityY > kFinishVelocity || percentComplete > 0.5;
    }
    // The scale at progress p toward `targetScale`.
    static double scaleForProgressTargetScale(double progress, double targetScale);
    // The closing spring's initial velocity: velocity ÷ translation, on the screen's pixels.
    static double closingSpringVelocity(double velocityY, double translationY);

    // Begins between these frames (the message's start and its cell) with the moving views.
    void beginWithFrames(const tv::TVRect& fromFrame, const tv::TVRect& toFrame,
                         MFConversationTransitionWrapperViewRef transitionView, tv::TVViewPtr fromView,
                         tv::TVViewPtr navBarTransitionView, bool contextIsInteractive);
    // The interactive pop of a navigation controller: the message in its
    // wrapper over the conversation, under a white cover of the bar.
    void startInteractiveTransition(tv::TVViewControllerContextTransitioning& context) override;
    void updateInteractiveTransition(double progress);
    // The closing animation: back to the start (cancelled) or into the cell.
    void finishInteractiveTransition() { closeCancelled(false); }
    void cancelInteractiveTransition() { closeCancelled(true); }

    double percentComplete() const { return percentComplete_; }
    double rangeOfMotion() const { return rangeOfMotion_; }
    double targetScale() const { return targetScale_; }
    tv::TVPoint translation() const { return translation_; }
    void setTranslation(tv::TVPoint t) { translation_ = t; }
    tv::TVPoint velocity() const { return velocity_; }
    void setVelocity(tv::TVPoint v) { velocity_ = v; }
    // The wrapper's transform: (x, y) → (scale·x, scale·(y + translatedY)).
    double transitionScale() const { return scale_; }
    double transitionTranslatedY() const { return translatedY_; }
    // What the closing spring started with, and whether it finished into the cell.
    double lastClosingVelocity() const { return lastClosingVelocity_; }
    // Set once the closing animation has ended, into the cell.
    bool finished() const { return finished_; }
    const std::shared_ptr<MFExpandedMessageCell>& conversationCell() const { return conversationCell_; }
    void setConversationCell(std::shared_ptr<MFExpandedMessageCell> cell) { conversationCell_ = std::move(cell); }
    tv::TVViewControllerContextTransitioning* transitionContext() const { return context_; }
    const MFConversationTransitionWrapperViewRef& transitionView() const { return transitionView_; }

private:
    void closeCancelled(bool cancelled);

    std::shared_ptr<MFExpandedMessageCell> conversationCell_;
    tv::TVViewControllerContextTransitioning* context_ = nullptr;
    std::shared_ptr<tv::TVViewControllerContextTransitioning> contextRef_;
    // The closing animation's end finds whether this is still here.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    tv::TVNavigationBarPtr navBar_;

    MFConversationTransitionWrapperViewRef transitionView_;
    tv::TVViewPtr fromView_, navBarTransitionView_;
    tv::TVRect fromFrame_, toFrame_;
    bool interactiveContext_ = true;
    double percentComplete_ = 0, rangeOfMotion_ = 0, targetScale_ = 1;
    double scale_ = 1, translatedY_ = 0, lastClosingVelocity_ = 0;
    bool finished_ = false;
    tv::TVPoint translation_{0, 0}, velocity_{0, 0};
};

} // namespace tessel::quillon
