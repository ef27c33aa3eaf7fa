/*
 * Lets the shell's containers question and steer the conversation view, message list and mailbox
 * list through plain TVViewController references. The functions that take a controller recover the
 * concrete class with a dynamic cast; on a controller of another class, queries give false, zero
 * or null and commands do nothing, except that messageListAllowsBackNavigation gives true. For a
 * transition, conversationAnimationController has to run first, because it sets the direction that
 * conversationInteractionController reads.
 */
#include "mail/app/shell/mail_browser_support.h"

#include "mail/app/shell/mail_app_controller.h"

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/content/mf_readable_content_margin_calculator.h"
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"

namespace tessel::quillon::browser {

using namespace tessel::tv;

namespace {
// Serves const and non-const callers alike, hence the const_cast. A null pointer or another class
// gives null, which is why isConversationView accepts null. The result is a borrowed pointer,
// valid only while the caller's controller lives.
MFConversationViewController* conv(const TVViewController* vc) {
    return dynamic_cast<MFConversationViewController*>(const_cast<TVViewController*>(vc));
}
} // namespace
bool isConversationView(const TVViewController* vc) { return conv(vc) != nullptr; }
bool conversationHasReferenceMessage(const TVViewController& c) {
    auto* cv = conv(&c);
    return cv && cv->referenceMessage() != nullptr;
}
bool conversationIsDisplayingSingleMessage(const TVViewController& c) {
    auto* cv = conv(&c);
    return cv && cv->isDisplayingSingleMessage();
}
// Null has two causes that callers cannot tell apart: the controller is not a conversation, or its
// view is absent or not a TVCollectionView.
std::shared_ptr<TVCollectionView> conversationCollectionView(const TVViewController& c) {
    auto* cv = conv(&c);
    return cv ? std::dynamic_pointer_cast<TVCollectionView>(cv->collectionView()) : nullptr;
}
// The collection view's own count wins over the model's, and messages() is used only when there is
// no collection view. If the view reports 3 items in section 0 while messages() holds 5, the
// result is 3; without the view it is 5.
long conversationFirstSectionItemCount(const TVViewController& c) {
    auto* cv = conv(&c);
    if (!cv) return 0;
    if (auto coll = conversationCollectionView(c)) return static_cast<long>(coll->numberOfItemsInSection(0));
    return static_cast<long>(cv->messages().size());
}
void conversationPrepareForResizing(TVViewController& c) { if (auto* cv = conv(&c)) cv->prepareForResizing(); }
void conversationBeginResizing(TVViewController& c) { if (auto* cv = conv(&c)) cv->beginResizing(); }
void conversationEndResizing(TVViewController& c) { if (auto* cv = conv(&c)) cv->endResizing(); }
// The caller must initialize the flag behind `interactive`, since it is written only when an
// animation is returned. The pointer itself may be null.
std::shared_ptr<TVViewControllerAnimatedTransitioning> conversationAnimationController(TVViewController& c, bool back,
                                                                                     bool* interactive) {
    auto* cv = conv(&c);
    auto anim = cv ? cv->animationController() : nullptr;
    if (!anim) return nullptr;
    // Set for pushes as well as pops, so that a mark left by an earlier pop does not carry over to
    // a push.
    anim->setIsTransitioningBack(back);
    if (interactive) *interactive = anim->isInteractive();
    return anim;
}
std::shared_ptr<TVViewControllerInteractiveTransitioning> conversationInteractionController(
    const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animation) {
    auto anim = std::dynamic_pointer_cast<MFConversationViewNavigationAnimationController>(animation);
    // Only a pop that is also interactive gets a driver. An animation marked with back = false
    // yields null even if it reports itself interactive, and so does an animation of another class
    // or a null one.
    if (!anim || !anim->isTransitioningBack() || !anim->isInteractive()) return nullptr;
    return anim->interactiveTransition();
}

TVEdgeInsets readableContentMargins(double width, TVEdgeInsets minMargins, TVEdgeInsets safeArea) {
    return MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(width, minMargins,
                                                                                                    safeArea);
}

namespace {
// The parameters below are named l, not list as in the header, because a parameter called list
// would hide this helper and list(&l) could not be written. The same goes for p and picker further
// down.
MailboxContentViewController* list(const TVViewController* vc) {
    return dynamic_cast<MailboxContentViewController*>(const_cast<TVViewController*>(vc));
}
} // namespace
bool isMessageList(const TVViewController* vc) { return list(vc) != nullptr; }
// A controller that is not a message list has no search to protect, so it never blocks back
// navigation.
bool messageListAllowsBackNavigation(const TVViewController& l, const TVSplitViewController& svc) {
    auto* m = list(&l);
    return !m || m->allowBackNavigationForSplitViewController(svc);
}
void messageListSelectInitialMessageASAP(TVViewController& l) { if (auto* m = list(&l)) m->selectInitialMessageASAP(); }
void messageListCancelEditMode(TVViewController& l) { if (auto* m = list(&l)) m->cancelEditMode(); }
// Applies one setting to both the list's table and the conversation view the list holds, so the
// two stay in step. Either may be absent without affecting the other.
void messageListSetScrollsToTop(TVViewController& l, bool scrollsToTop) {
    auto* m = list(&l);
    if (!m) return;
    if (auto table = m->tableView()) table->setScrollsToTop(scrollsToTop);
    if (auto c = m->conversationViewController()) {
        // A cast to TVScrollView is enough here, as only the scroll setting is needed, not the
        // collection view's items.
        if (auto coll = std::dynamic_pointer_cast<TVScrollView>(c->collectionView())) coll->setScrollsToTop(scrollsToTop);
    }
}

namespace {
MailboxPickerController* picker(const TVViewController* vc) {
    return dynamic_cast<MailboxPickerController*>(const_cast<TVViewController*>(vc));
}
} // namespace
bool isMailboxList(const TVViewController* vc) { return picker(vc) != nullptr; }
// Null both when there is no shared application controller and when that controller has no picker,
// so callers need a single test.
TVViewControllerPtr appMailboxPicker() {
    auto app = MailAppController::sharedController();
    return app ? app->mailboxPickerController : nullptr;
}
bool mailboxListIsEditing(const TVViewController& p) {
    auto* m = picker(&p);
    return m && m->isEditing();
}
// Goes one way only: it can end editing but not start it.
void mailboxListEndEditing(TVViewController& p) { if (auto* m = picker(&p)) m->setEditing(false); }
void mailboxListSetNumVisibleColumns(TVViewController& p, unsigned columns) {
    if (auto* m = picker(&p)) m->setNumVisibleColumns(columns);
}

// Only the type is tested and no method is called on the result, so the pointer can stay const and
// no helper is needed. Null gives false.
bool isTransferStackView(const TVViewController* vc) {
    return dynamic_cast<const MFTransferStackViewController*>(vc) != nullptr;
}

} // namespace tessel::quillon::browser
