// The conversation view: the headers and plain text of the message it was
// opened for (or of every message of its conversation), one message view
// controller per message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/model/message_mini_mall.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/shell/mf_arrow_controls_view.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFConversationViewController;

inline constexpr const char* kMFMailConversationViewDidShow = "MFMailConversationViewDidShow";
inline constexpr const char* kMFMailConversationViewChildMessageViewDidDisplayContent =
    "MFMailConversationViewChildMessageViewDidDisplayContent";
inline constexpr const char* kMFMailConversationViewWillBeginDeleteAnimation = "MFMailConversationViewWillBeginDeleteAnimation";
inline constexpr const char* kMFMailConversationViewDidFinishDeleteAnimationNotification =
    "MFMailConversationViewDidFinishDeleteAnimationNotification";

// Push and pop between two conversation views.
class MFConversationViewNavigationAnimationController {
public:
    bool isTransitioningBack() const { return transitioningBack_; }
    void setIsTransitioningBack(bool back) { transitioningBack_ = back; }
    bool isInteractive() const { return interactive_; }
    void setInteractive(bool interactive) { interactive_ = interactive; }
    // The interactive transition object; none while not interactive.
    std::shared_ptr<void> interactiveTransition() const { return interactive_ ? transition_ : nullptr; }

private:
    bool transitioningBack_ = false;
    bool interactive_ = false;
    std::shared_ptr<void> transition_ = std::make_shared<int>(0);
};

// Asked to move to the neighbouring conversation (the message list).
class MFConversationViewControllerDelegate {
public:
    virtual ~MFConversationViewControllerDelegate() = default;
    // Answers whether it could.
    virtual bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController& controller,
                                                                            int64_t direction) = 0;
};

class MFConversationViewController : public tv::TVViewController, public MFArrowControlsViewDelegate {
public:
    static std::shared_ptr<MFConversationViewController> init();
    std::string className() const override { return "MFConversationViewController"; }

    // Shows the message alone or the whole conversation it belongs to; none
    // clears the view.
    void setReferenceMessageShowingSingleMessage(mail::MFLibraryMessageRef message, bool singleMessage);
    const mail::MFLibraryMessageRef& referenceMessage() const { return referenceMessage_; }
    bool isDisplayingSingleMessage() const { return singleMessage_; }
    // The messages shown, oldest first.
    const std::vector<mail::MFLibraryMessageRef>& messages() const { return messages_; }
    mail::MFLibraryMessageRef targetMessageForBarButtonTriage() const;
    const MessageMiniMallRef& mall() const { return mall_; }
    // While a list row's peek shows it.
    bool isBeingPreviewed() const { return beingPreviewed_; }
    void setIsBeingPreviewed(bool previewed) { beingPreviewed_ = previewed; }

    void setDelegate(const std::shared_ptr<MFConversationViewControllerDelegate>& d) { delegate_ = d; }
    void arrowControlsViewDidTapButtonWithDirection(MFArrowControlsView& view, int64_t direction) override;
    // The bounce at the edge, counted (tests).
    uint64_t edgeBounceCount() const { return bounces_; }

    bool wantsBarHidingWhenVerticallyCompact() const { return true; }
    std::shared_ptr<MFConversationViewNavigationAnimationController> animationController() const { return animation_; }

    void prepareForResizing() { resizingState_ = 1; }
    void beginResizing() { resizingState_ = 2; }
    void endResizing() { resizingState_ = 0; }
    int resizingState() const { return resizingState_; }

    // The view listing the message views (the application resizes it).
    std::shared_ptr<tv::TVView> collectionView();

    void loadView() override;
    void viewDidAppear(bool animated) override;

private:
    MFConversationViewController();
    void reloadMessageViews();

    mail::MFLibraryMessageRef referenceMessage_;
    bool singleMessage_ = false;
    bool beingPreviewed_ = false;
    std::vector<mail::MFLibraryMessageRef> messages_;
    size_t selectedIndex_ = 0;
    MessageMiniMallRef mall_;
    std::weak_ptr<MFConversationViewControllerDelegate> delegate_;
    std::shared_ptr<MFConversationViewNavigationAnimationController> animation_;
    std::shared_ptr<tv::TVView> collectionView_;
    std::shared_ptr<tv::TVLabel> emptyLabel_;
    uint64_t bounces_ = 0;
    int resizingState_ = 0;
};
using MFConversationViewControllerRef = std::shared_ptr<MFConversationViewController>;

} // namespace tessel::quillon
