// Push and pop between two conversation views on the tablet: the single
// message grows out of its expanded cell into the full screen, and
// shrinks back into it, as a spring of the views' render loop. The pop
// may follow the user's drag (the dismissal transition).
#pragma once

#include <memory>

#include "mail/app/conversation/mf_interactive_message_dismissal_transition.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

class MFExpandedMessageCell;

class MFConversationViewNavigationAnimationController : public tv::TVViewControllerAnimatedTransitioning {
public:
    static constexpr double kTransitionDuration = 0.4;
    // The spring's damping: none of the push's overshoot on the way back.
    static constexpr double kPushDamping = 0.8, kPopDamping = 1.0;

    // The expanded cell the single message grows out of and shrinks back into.
    const std::shared_ptr<MFExpandedMessageCell>& conversationCell() const { return conversationCell_; }
    void setConversationCell(std::shared_ptr<MFExpandedMessageCell> cell) { conversationCell_ = std::move(cell); }
    // The collapsed-content offset of the show-more request; only y is used.
    tv::TVPoint animationOffset() const { return animationOffset_; }
    void setAnimationOffset(tv::TVPoint offset) { animationOffset_ = offset; }
    bool isTransitioningBack() const { return transitioningBack_; }
    void setIsTransitioningBack(bool back) { transitioningBack_ = back; }
    bool isInteractive() const { return interactive_; }
    void setInteractive(bool interactive) { interactive_ = interactive; }
    // The dismissal transition, made on first use with the cell.
    const std::shared_ptr<MFInteractiveMessageDismissalTransition>& interactiveTransition();

    double transitionDuration(tv::TVViewControllerContextTransitioning* context) override;
    void animateTransition(tv::TVViewControllerContextTransitioning& context) override;
    void animationEnded(bool transitionCompleted) override { (void)transitionCompleted; }

private:
    void animatePush_(tv::TVViewControllerContextTransitioning& context);
    void animatePop_(tv::TVViewControllerContextTransitioning& context);

    std::shared_ptr<MFInteractiveMessageDismissalTransition> transition_;
    std::shared_ptr<MFExpandedMessageCell> conversationCell_;
    tv::TVPoint animationOffset_{0, 0};
    bool transitioningBack_ = false;
    bool interactive_ = false;
};

// What both directions share: the navigation bar the message moves under
// (the outer navigation controller's when the from-controller's is nested)
// and the height the animation offset is measured from.
tv::TVNavigationBarPtr MFConversationTransitionNavigationBar(const tv::TVViewController& from);
// A pop to a view of another width lays it out at the from-view's frame.
void MFConversationTransitionMatchWidths(tv::TVViewControllerContextTransitioning& context);

} // namespace tessel::quillon
