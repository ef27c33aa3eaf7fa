// The conversation view of drafts and outbox messages: the conversation
// view with its cells configured for a draft (a message view of their own,
// never from the reuse queue, with a draft header block as its only header
// block) and a tap (never a pan) that takes the message back to the
// compose sheet: a draft-restore context for the drafts mailbox, an
// outbox-restore one otherwise, after the view is emptied. The message
// list makes a new one for each such message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/conversation/conversation_view_controller.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

class MFDraftConversationViewController : public MFConversationViewController {
public:
    static std::shared_ptr<MFDraftConversationViewController> init();
    std::string className() const override { return "MFDraftConversationViewController"; }

    // The conversation view's view, with the tap recognizer on it.
    void loadView() override;
    const std::shared_ptr<tv::TVTapGestureRecognizer>& tapGesture() const { return tapGesture_; }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const tv::TVGestureRecognizer&,
                                                                              const tv::TVGestureRecognizer&) const override {
        return true;
    }
    // A tap is recognised only when no pan starts.
    bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(const tv::TVGestureRecognizer&,
                                                                  const tv::TVGestureRecognizer& other) const override;

    // A new message view controller for every cell, with a draft header
    // block as its only header block; the collapse flag is not used.
    void _configureCellAtIndexPathLoadingContextCollapseQuotedContent(const std::shared_ptr<MFExpandedMessageCell>& cell,
                                                                      const tv::TVIndexPath& path,
                                                                      const compose::MFMessageLoadingContextRef& context,
                                                                      bool collapseQuotedContent) override;

    void _tapRecognized();

    // Shows the compose sheet (context, animated, initial title); the
    // application object's unless a test sets another.
    using ComposePresenter = std::function<void(std::shared_ptr<compose::MFMailCompositionContext>, bool,
                                                std::optional<std::string>)>;
    void setComposePresenter_(ComposePresenter presenter) { composePresenter_ = std::move(presenter); }

private:
    MFDraftConversationViewController() = default;
    std::shared_ptr<tv::TVTapGestureRecognizer> tapGesture_;
    ComposePresenter composePresenter_;
};
using MFDraftConversationViewControllerRef = std::shared_ptr<MFDraftConversationViewController>;

} // namespace tessel::quillon
