#include "mail/app/conversation/mf_draft_conversation_view_controller.h"

#include "mail/app/content/mf_message_draft_header_block.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

MFDraftConversationViewController::MFDraftConversationViewController() : conversation_(MFConversationViewController::init()) {}

std::shared_ptr<MFDraftConversationViewController> MFDraftConversationViewController::init() {
    return std::shared_ptr<MFDraftConversationViewController>(new MFDraftConversationViewController);
}

void MFDraftConversationViewController::loadView() {
    tv::TVViewController::loadView();
    addChildViewController(conversation_);
    auto inner = conversation_->view();
    inner->setFrame(view()->bounds());
    inner->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    view()->addSubview(inner);
    conversation_->didMoveToParentViewController(this);

    std::weak_ptr<MFDraftConversationViewController> weak =
        std::static_pointer_cast<MFDraftConversationViewController>(sharedController());
    tapGesture_ = std::make_shared<tv::TVTapGestureRecognizer>([weak](tv::TVGestureRecognizer& g) {
        if (g.state() != tv::TVGestureRecognizerStateRecognized) return;
        if (auto self = weak.lock()) self->_tapRecognized();
    });
    tapGesture_->setDelegate(std::static_pointer_cast<tv::TVGestureRecognizerDelegate>(
        std::static_pointer_cast<MFDraftConversationViewController>(sharedController())));
    view()->addGestureRecognizer(tapGesture_);
}

bool MFDraftConversationViewController::gestureRecognizerShouldRequireFailureOfGestureRecognizer(
    tv::TVGestureRecognizer&, tv::TVGestureRecognizer& other) {
    return dynamic_cast<tv::TVPanGestureRecognizer*>(&other) != nullptr;
}

MFMessageViewControllerRef MFDraftConversationViewController::_configureCellLoadingContextCollapseQuotedContent(
    MFExpandedMessageCell& cell, const compose::MFMessageLoadingContextRef& context, bool) {
    auto controller = std::make_shared<MFMessageViewController>(context ? context->message() : nullptr);
    cell.setMessageViewController(controller);
    auto block = MFMessageDraftHeaderBlock::initWithFrame({});
    block->displayMessage(context ? context->message() : nullptr);
    controller->messageContentView()->headerView()->setHeaderBlocks({block});
    controller->setMessageLoadingContext(context);
    return controller;
}

void MFDraftConversationViewController::_tapRecognized() {
    // A tap that ends a fling is the user stopping the scroll.
    if (auto scroll = std::dynamic_pointer_cast<tv::TVScrollView>(conversation_->collectionView()))
        if (scroll->isDecelerating()) return;
    auto message = conversation_->referenceMessage();
    if (!message) return;
    auto mailbox = message->mailbox();
    auto context = mailbox && mailbox->type() == mail::kMFMailboxTypeDrafts
                       ? compose::MFMailCompositionContext::initDraftRestoreOfMessage(message)
                       : compose::MFMailCompositionContext::initOutboxRestoreOfMessage(message);
    conversation_->setReferenceMessageShowingSingleMessage(nullptr, false);
    const std::string subject = message->subject();
    if (composePresenter_) {
        composePresenter_(context, true, subject);
    } else if (auto app = MailAppController::sharedController()) {
        app->showComposeWithContextAnimatedInitialTitleCompletionBlock(context, true, subject, nullptr);
    }
}

} // namespace tessel::quillon
