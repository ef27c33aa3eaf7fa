// The conversation view of drafts and outbox messages: the message with a
// draft header block only, and a tap (never a pan) that takes it back to
// the compose sheet: a draft-restore context for the drafts mailbox, an
// outbox-restore one otherwise, after the view is emptied. The message
// list makes a new one for each such message.
//
// The least conversation view cannot be subclassed (its maker is its
// own), so this controller holds one as its child and forwards to it; the
// cell configuration below is what the conversation view's cells are to
// be configured with once it asks its subclass for them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFDraftConversationViewController : public tv::TVViewController, public tv::TVGestureRecognizerDelegate {
public:
    static std::shared_ptr<MFDraftConversationViewController> init();
    std::string className() const override { return "MFDraftConversationViewController"; }

    const MFConversationViewControllerRef& conversationViewController() const { return conversation_; }
    void setReferenceMessageShowingSingleMessage(mail::MFLibraryMessageRef message, bool singleMessage) {
        conversation_->setReferenceMessageShowingSingleMessage(std::move(message), singleMessage);
    }

    // The conversation's view inside this one, and the tap recognizer on it.
    void loadView() override;
    const std::shared_ptr<tv::TVTapGestureRecognizer>& tapGesture() const { return tapGesture_; }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(tv::TVGestureRecognizer&,
                                                                              tv::TVGestureRecognizer&) {
        return true;
    }
    // A tap is recognised only when no pan starts.
    bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(tv::TVGestureRecognizer&, tv::TVGestureRecognizer& other);

    // A new message view controller for every cell, not one from the reuse
    // queue, with a draft header block as its only header block; the
    // collapse flag is not used.
    MFMessageViewControllerRef _configureCellLoadingContextCollapseQuotedContent(
        MFExpandedMessageCell& cell, const compose::MFMessageLoadingContextRef& context, bool collapseQuotedContent);

    void _tapRecognized();

    // Shows the compose sheet (context, animated, initial title); the
    // application object's unless a test sets another.
    using ComposePresenter = std::function<void(std::shared_ptr<compose::MFMailCompositionContext>, bool,
                                                std::optional<std::string>)>;
    void setComposePresenter_(ComposePresenter presenter) { composePresenter_ = std::move(presenter); }

private:
    MFDraftConversationViewController();
    MFConversationViewControllerRef conversation_;
    std::shared_ptr<tv::TVTapGestureRecognizer> tapGesture_;
    ComposePresenter composePresenter_;
};
using MFDraftConversationViewControllerRef = std::shared_ptr<MFDraftConversationViewController>;

} // namespace tessel::quillon
