/*
 * Shows a draft or outbox message in the conversation view and hands it back to the compose sheet
 * on a tap. Loading the view installs the tap recognizer, with this controller as its delegate,
 * and each cell gets a message view controller of its own that reports back here. A recognized tap
 * builds a restore context from the reference message, empties the view and then presents the
 * sheet, through the presenter if one is set and the application hook otherwise.
 */
#include "mail/app/conversation/mf_draft_conversation_view_controller.h"

#include "mail/app/content/mf_message_draft_header_block.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

std::shared_ptr<MFDraftConversationViewController> MFDraftConversationViewController::init() {
    // The constructor is private, which rules out std::make_shared. setUp_ runs only once a
    // shared_ptr owns the object.
    auto controller = std::shared_ptr<MFDraftConversationViewController>(new MFDraftConversationViewController);
    controller->setUp_();
    return controller;
}

void MFDraftConversationViewController::loadView() {
    // The base class has to load the view first, since the recognizer is attached to it below.
    MFConversationViewController::loadView();
    auto self = std::static_pointer_cast<MFDraftConversationViewController>(sharedController());
    // The controller owns the recognizer, which owns this closure; a strong capture would form a
    // cycle and keep the controller alive.
    std::weak_ptr<MFDraftConversationViewController> weak = self;
    tapGesture_ = std::make_shared<tv::TVTapGestureRecognizer>([weak](tv::TVGestureRecognizer& g) {
        if (g.state() != tv::TVGestureRecognizerStateRecognized) return;
        if (auto strong = weak.lock()) strong->_tapRecognized();
    });
    tapGesture_->setDelegate(std::static_pointer_cast<tv::TVGestureRecognizerDelegate>(self));
    view()->addGestureRecognizer(tapGesture_);
}

bool MFDraftConversationViewController::gestureRecognizerShouldRequireFailureOfGestureRecognizer(
    const tv::TVGestureRecognizer&, const tv::TVGestureRecognizer& other) const {
    // Matches subclasses of the pan recognizer too, so a drag wins over the tap.
    return dynamic_cast<const tv::TVPanGestureRecognizer*>(&other) != nullptr;
}

void MFDraftConversationViewController::_configureCellAtIndexPathLoadingContextCollapseQuotedContent(
    const std::shared_ptr<MFExpandedMessageCell>& cell, const tv::TVIndexPath&,
    const compose::MFMessageLoadingContextRef& context, bool) {
    if (!cell || !context) return;
    auto controller = std::make_shared<MFMessageViewController>(context->message());
    // The conversation still hears of the draft's height and display.
    controller->setDelegate(std::static_pointer_cast<MFMessageViewControllerDelegate>(
        std::static_pointer_cast<MFDraftConversationViewController>(sharedController())));
    cell->setMessageViewController(controller);
    auto block = MFMessageDraftHeaderBlock::initWithFrame({});
    block->displayMessage(context->message());
    controller->messageContentView()->headerView()->setHeaderBlocks({block});
    // Comes last, so whatever this call sets off finds the delegate, the cell and the header block
    // in place.
    controller->setMessageLoadingContext(context);
}

void MFDraftConversationViewController::_tapRecognized() {
    // A tap that ends a fling is the user stopping the scroll.
    if (auto scroll = collectionView(); scroll && scroll->isDecelerating()) return;
    // Held in a local, because the reference message is cleared below while its subject is still
    // needed.
    auto message = referenceMessage();
    if (!message) return;
    auto mailbox = message->mailbox();
    // A message with no mailbox takes the outbox path, as does one in any mailbox other than
    // drafts.
    auto context = mailbox && mailbox->type() == mail::kMFMailboxTypeDrafts
                       ? compose::MFMailCompositionContext::initDraftRestoreOfMessage(message)
                       : compose::MFMailCompositionContext::initOutboxRestoreOfMessage(message);
    // The context is already built at this point, so emptying the view doesn't affect what the
    // sheet restores.
    setReferenceMessageShowAsConversationMessageSourcesAnimated(nullptr, false, {}, false);
    const std::string subject = message->subject();
    if (composePresenter_) {
        composePresenter_(context, true, subject);
    } else {
        MFConversationApplicationHooks::showComposeWithContext(context, true, subject);
    }
}

} // namespace tessel::quillon
