#include "mail/app/shell/mail_browser_support.h"

#include "mail/app/shell/mail_app_controller.h"

#if __has_include("mail/app/conversation/conversation_view_controller.h")
#include "mail/app/conversation/conversation_view_controller.h"
#define QUILLON_HAS_CONVERSATION_VIEW 1
#endif
#if __has_include("mail/app/list/mailbox_content_view_controller.h")
#include "mail/app/list/mailbox_content_view_controller.h"
#define QUILLON_HAS_MESSAGE_LIST 1
#endif
#if __has_include("mail/app/mailboxes/mailbox_picker_controller.h")
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#define QUILLON_HAS_MAILBOX_PICKER 1
#endif
#if __has_include("mail/app/content/mf_readable_content_margin_calculator.h")
#include "mail/app/content/mf_readable_content_margin_calculator.h"
#define QUILLON_HAS_READABLE_MARGINS 1
#endif
#if __has_include("mail/app/scenes/transfer_navigation_controller.h")
#include "mail/app/scenes/transfer_navigation_controller.h"
#define QUILLON_HAS_TRANSFER_STACK 1
#endif

namespace tessel::quillon::browser {

using namespace tessel::tv;

#ifdef QUILLON_HAS_CONVERSATION_VIEW
namespace {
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
std::shared_ptr<TVCollectionView> conversationCollectionView(const TVViewController& c) {
    auto* cv = conv(&c);
    return cv ? std::dynamic_pointer_cast<TVCollectionView>(cv->collectionView()) : nullptr;
}
long conversationFirstSectionItemCount(const TVViewController& c) {
    auto* cv = conv(&c);
    if (!cv) return 0;
    if (auto coll = conversationCollectionView(c)) return static_cast<long>(coll->numberOfItemsInSection(0));
    return static_cast<long>(cv->messages().size());
}
void conversationPrepareForResizing(TVViewController& c) { if (auto* cv = conv(&c)) cv->prepareForResizing(); }
void conversationBeginResizing(TVViewController& c) { if (auto* cv = conv(&c)) cv->beginResizing(); }
void conversationEndResizing(TVViewController& c) { if (auto* cv = conv(&c)) cv->endResizing(); }
bool conversationPrepareAnimation(TVViewController& c, bool back, bool* interactive) {
    auto* cv = conv(&c);
    auto anim = cv ? cv->animationController() : nullptr;
    if (!anim) return false;
    anim->setIsTransitioningBack(back);
    if (interactive) *interactive = anim->isInteractive() && anim->interactiveTransition() != nullptr;
    return true;
}
bool conversationWantsBarHiding(const TVViewController& c) {
    auto* cv = conv(&c);
    return cv && cv->wantsBarHidingWhenVerticallyCompact();
}
#else
bool isConversationView(const TVViewController*) { return false; }
bool conversationHasReferenceMessage(const TVViewController&) { return false; }
bool conversationIsDisplayingSingleMessage(const TVViewController&) { return false; }
std::shared_ptr<TVCollectionView> conversationCollectionView(const TVViewController&) { return nullptr; }
long conversationFirstSectionItemCount(const TVViewController&) { return 0; }
void conversationPrepareForResizing(TVViewController&) {}
void conversationBeginResizing(TVViewController&) {}
void conversationEndResizing(TVViewController&) {}
bool conversationPrepareAnimation(TVViewController&, bool, bool*) { return false; }
bool conversationWantsBarHiding(const TVViewController&) { return false; }
#endif

TVEdgeInsets readableContentMargins(double width, TVEdgeInsets minMargins, TVEdgeInsets safeArea) {
#ifdef QUILLON_HAS_READABLE_MARGINS
    return MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(width, minMargins,
                                                                                                    safeArea);
#else
    (void)width; (void)safeArea;
    return minMargins;
#endif
}

#ifdef QUILLON_HAS_MESSAGE_LIST
namespace {
MailboxContentViewController* list(const TVViewController* vc) {
    return dynamic_cast<MailboxContentViewController*>(const_cast<TVViewController*>(vc));
}
} // namespace
bool isMessageList(const TVViewController* vc) { return list(vc) != nullptr; }
bool messageListAllowsBackNavigation(const TVViewController& l, const TVSplitViewController& svc) {
    auto* m = list(&l);
    return !m || m->allowBackNavigationForSplitViewController(svc);
}
void messageListSelectInitialMessageASAP(TVViewController& l) { if (auto* m = list(&l)) m->selectInitialMessageASAP(); }
void messageListCancelEditMode(TVViewController& l) { if (auto* m = list(&l)) m->cancelEditMode(); }
void messageListSetScrollsToTop(TVViewController& l, bool scrollsToTop) {
    auto* m = list(&l);
    if (!m) return;
    if (auto table = m->tableView()) table->setScrollsToTop(scrollsToTop);
    if (auto c = m->conversationViewController()) {
        if (auto coll = std::dynamic_pointer_cast<TVScrollView>(c->collectionView())) coll->setScrollsToTop(scrollsToTop);
    }
}
#else
bool isMessageList(const TVViewController*) { return false; }
bool messageListAllowsBackNavigation(const TVViewController&, const TVSplitViewController&) { return true; }
void messageListSelectInitialMessageASAP(TVViewController&) {}
void messageListCancelEditMode(TVViewController&) {}
void messageListSetScrollsToTop(TVViewController&, bool) {}
#endif

#ifdef QUILLON_HAS_MAILBOX_PICKER
namespace {
MailboxPickerController* picker(const TVViewController* vc) {
    return dynamic_cast<MailboxPickerController*>(const_cast<TVViewController*>(vc));
}
} // namespace
bool isMailboxList(const TVViewController* vc) { return picker(vc) != nullptr; }
TVViewControllerPtr appMailboxPicker() {
    auto app = MailAppController::sharedController();
    return app ? app->mailboxPickerController : nullptr;
}
bool mailboxListIsEditing(const TVViewController& p) {
    auto* m = picker(&p);
    return m && m->isEditing();
}
void mailboxListEndEditing(TVViewController& p) { if (auto* m = picker(&p)) m->setEditing(false); }
void mailboxListSetNumVisibleColumns(TVViewController& p, unsigned columns) {
    if (auto* m = picker(&p)) m->setNumVisibleColumns(columns);
}
#else
bool isMailboxList(const TVViewController*) { return false; }
TVViewControllerPtr appMailboxPicker() { return nullptr; }
bool mailboxListIsEditing(const TVViewController&) { return false; }
void mailboxListEndEditing(TVViewController&) {}
void mailboxListSetNumVisibleColumns(TVViewController&, unsigned) {}
#endif

bool isTransferStackView(const TVViewController* vc) {
#ifdef QUILLON_HAS_TRANSFER_STACK
    return dynamic_cast<const MFTransferStackViewController*>(vc) != nullptr;
#else
    (void)vc;
    return false;
#endif
}

} // namespace tessel::quillon::browser
