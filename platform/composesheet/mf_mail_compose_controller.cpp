/*
 * Runs one composition from its context to its end. The setters write into the context, mark the
 * composition dirty and tell the field observers; smartAutosave stores a dirty composition under
 * one lasting identifier. Sending, saving as a draft, cancelling and failing all go through
 * finish, which lets only the first of them through, drops the autosave and reports to the
 * delegate. The delivery provider and the smart-autosave observers are process-wide, each behind
 * its own mutex; a controller's own fields have no lock.
 */
#include "platform/composesheet/mf_mail_compose_controller.h"

#include <mutex>

#include "platform/composesheet/mf_compose_type_factory.h"
#include "platform/composesheet/pd_autosave.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::compose {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "ComposeSheet");
    return l;
}

std::mutex gProviderMutex;
std::function<bool(bool)>& deliveryProvider() {
    // Allocated once and never deleted, so the provider can still be reached while other static
    // objects are being destroyed.
    static auto* p = new std::function<bool(bool)>;
    return *p;
}

// The mutex guards both the token counter and the list.
struct AutosaveObservers {
    std::mutex mutex;
    uint64_t next = 0;
    std::vector<std::pair<uint64_t, std::function<void(MFMailComposeController&)>>> list;
};
AutosaveObservers& autosaveObservers() {
    static auto* o = new AutosaveObservers;
    return *o;
}

} // namespace

std::shared_ptr<MFMailComposeController> MFMailComposeController::initWithCompositionOptions(
    std::shared_ptr<MFMailCompositionContext> context, int64_t options) {
    // The constructor is private, so make_shared cannot reach it. The object must still be owned
    // by a shared_ptr, because send and finish take weak and shared references to it.
    return std::shared_ptr<MFMailComposeController>(new MFMailComposeController(std::move(context), options));
}

MFMailComposeController::MFMailComposeController(std::shared_ptr<MFMailCompositionContext> context, int64_t options)
    : options_(options) {
    setCompositionContext(std::move(context));
}

// The provider runs with the mutex held, so it must not call this function or
// setDeliverySetupProvider itself: std::mutex is not recursive.
bool MFMailComposeController::isSetupForDeliveryAllowingRestrictedAccounts(bool allowRestricted) {
    std::lock_guard lock(gProviderMutex);
    auto& p = deliveryProvider();
    return p ? p(allowRestricted) : false;
}

void MFMailComposeController::setDeliverySetupProvider(std::function<bool(bool)> provider) {
    std::lock_guard lock(gProviderMutex);
    deliveryProvider() = std::move(provider);
}

// Also called by the constructor, where no observer is registered yet. A null context becomes an
// empty one, so context_ is never null and the other methods use it unchecked.
void MFMailComposeController::setCompositionContext(std::shared_ptr<MFMailCompositionContext> context) {
    if (!context) context = std::make_shared<MFMailCompositionContext>();
    // Cleared first, so that a context without an identifier gets a fresh one at its first
    // autosave instead of overwriting the previous composition's entry.
    autosaveIdentifier_.reset();
    if (const auto& id = context->autosaveIdentifier()) {
        // A context that recovers an autosave brings back the saved fields;
        // the caret and visibility of the new context still apply.
        if (auto saved = PDAutosave::autosave().autosavedContextWithIdentifier(*id)) {
            // The recovered object replaces the one passed in, so compositionContext() then
            // returns a different object from the caller's; what must survive from the caller's is
            // copied over here.
            saved->showKeyboardImmediately = context->showKeyboardImmediately;
            saved->contentVisible = context->contentVisible;
            saved->caretPosition = context->caretPosition;
            context = saved;
        } else {
            logger().error("no autosaved composition %{public}s", *id);
        }
        autosaveIdentifier_ = *id;
    }
    // A composition that goes out from the default account and names no
    // address of its own is sent, and shown, from that account's address.
    if (context->usingDefaultAccount && !context->sendingAddress) {
        // Runs after the recovery, so a recovered context without an address is filled in too.
        // With no default address the context stays without one.
        if (auto address = MFDefaultSendingEmailAddress()) context->setSendingAddress(*address);
    }
    context_ = std::move(context);
    // A draft reopened from its mailbox is the version a save or send of
    // this composition takes the place of; a sent message opened again to
    // send it anew is not.
    lastDraftMessageID_.reset();
    // The two draft fields are set together or both stay empty; clearing them here keeps a
    // previous context's draft from being replaced by this composition.
    lastDraftMailboxUid_.reset();
    if (context_->composeType() == MFMailComposeTypeRestoreDraft && context_->originalMessage()) {
        const auto& draft = *context_->originalMessage();
        auto mailbox = draft.mailbox();
        // A restored draft counts only while its mailbox is a drafts mailbox and it has a message
        // ID to be found by.
        if (mailbox && mail::MFMailboxUid::isDraftsMailboxType(mailbox->type()) && !draft.messageID().empty()) {
            lastDraftMessageID_ = draft.messageID();
            lastDraftMailboxUid_ = std::move(mailbox);
        }
    }
    contentVisible_ = context_->contentVisible;
    originatingBundleID = context_->originatingBundleID;
    sourceAccountManagement = context_->sourceAccountManagement;
    // Cleared before the observers are told, so they already see a clean composition with all its
    // new fields.
    dirty_ = false;
    fieldsDidChange_();
}

// The title lies outside the context, so changing it does not make the composition dirty.
void MFMailComposeController::setInitialTitle(std::string title) {
    initialTitle_ = std::move(title);
    fieldsDidChange_();
}

std::string MFMailComposeController::title() const {
    if (!context_->subject.empty()) return context_->subject;
    if (!initialTitle_.empty()) return initialTitle_;
    return "New Message";
}

// Tokens start at 1 and are not reused, so 0 can stand for no observer.
uint64_t MFMailComposeController::addFieldsObserver(std::function<void()> observer) {
    fieldsObservers_.emplace_back(++nextFieldsObserver_, std::move(observer));
    return nextFieldsObserver_;
}

void MFMailComposeController::removeFieldsObserver(uint64_t token) {
    std::erase_if(fieldsObservers_, [token](const auto& e) { return e.first == token; });
}

void MFMailComposeController::fieldsDidChange_() {
    // A copy: an observer may remove itself (or another) while told.
    auto observers = fieldsObservers_;
    // Since the copy is walked, an observer removed during the round may still be called once
    // more, and one added during it first hears the next change.
    for (auto& [token, observer] : observers)
        if (observer) observer();
}

// Like the other setters, this marks the composition dirty without comparing values: setting the
// same subject again counts as an edit.
void MFMailComposeController::setSubject(std::string subject) {
    context_->subject = std::move(subject);
    dirty_ = true;
    fieldsDidChange_();
}
void MFMailComposeController::setToRecipients(std::vector<std::string> r) {
    context_->toRecipients = std::move(r);
    dirty_ = true;
    fieldsDidChange_();
}
void MFMailComposeController::setCcRecipients(std::vector<std::string> r) {
    context_->ccRecipients = std::move(r);
    dirty_ = true;
    fieldsDidChange_();
}
void MFMailComposeController::setBccRecipients(std::vector<std::string> r) {
    context_->bccRecipients = std::move(r);
    dirty_ = true;
    fieldsDidChange_();
}
void MFMailComposeController::setMessageBody(std::string body, bool isHTML) {
    context_->messageBody = std::move(body);
    // Text and format change together before anyone is told, so no observer sees a new body with
    // the old format.
    context_->messageBodyIsHTML = isHTML;
    dirty_ = true;
    fieldsDidChange_();
}

void MFMailComposeController::autosaveWithHandler(const std::function<void(const std::string&)>& handler) {
    // Made once and then reused, so later saves go under the same identifier and finish has a
    // single entry to remove.
    if (!autosaveIdentifier_) autosaveIdentifier_ = prim::UUID::random()->string();
    bool ok = PDAutosave::autosave().saveContextWithIdentifier(*context_, *autosaveIdentifier_);
    if (!ok) logger().error("autosave %{public}s failed", *autosaveIdentifier_);
    if (handler) handler(ok ? *autosaveIdentifier_ : std::string());
}

void MFMailComposeController::smartAutosave() {
    // The finished_ check keeps a late call from storing again the autosave that finish removed.
    if (!dirty_ || finished_) return;
    autosaveWithHandler(nullptr);
    decltype(AutosaveObservers::list) observers;
    {
        auto& o = autosaveObservers();
        std::lock_guard lock(o.mutex);
        // Copied under the lock and called outside it, so an observer may add or remove observers
        // without deadlocking.
        observers = o.list;
    }
    for (auto& [token, observer] : observers) observer(*this);
}

// The observer must hold a callable: unlike the field observers, these are called without a check
// for an empty function.
uint64_t MFMailComposeController::addSmartAutosaveObserver(std::function<void(MFMailComposeController&)> observer) {
    auto& o = autosaveObservers();
    std::lock_guard lock(o.mutex);
    o.list.emplace_back(++o.next, std::move(observer));
    return o.next;
}

void MFMailComposeController::removeSmartAutosaveObserver(uint64_t token) {
    auto& o = autosaveObservers();
    std::lock_guard lock(o.mutex);
    std::erase_if(o.list, [token](const auto& e) { return e.first == token; });
}

// True means the request went ahead, not that mail was sent: the delegate may still refuse.
// Recipients are joined in the order To, Cc, Bcc, with duplicates kept.
bool MFMailComposeController::send() {
    if (finished_ || sending_) return false;
    std::vector<std::string> recipients = context_->toRecipients;
    recipients.insert(recipients.end(), context_->ccRecipients.begin(), context_->ccRecipients.end());
    recipients.insert(recipients.end(), context_->bccRecipients.begin(), context_->bccRecipients.end());
    if (recipients.empty()) return false; // nothing to send to: the send button is off
    auto delegate = delegate_.lock();
    if (!delegate) return finish(MFComposeResolutionSend, MFMailComposeResultSent, nullptr);
    // Set before the delegate is asked, because the completion may run inside that call, as the
    // default implementation does; set afterwards, it would stay true and block later sends. Until
    // the completion runs, another send returns false.
    sending_ = true;
    std::weak_ptr<MFMailComposeController> weak = weak_from_this();
    delegate->mailComposeControllerShouldSendMailToRecipientsCompletion(
        *this, context_->messageBody, recipients, [weak](bool allowed) {
            // The answer may come after the controller is gone, or after the user cancelled; in
            // the second case finish returns false and nothing is reported twice.
            auto self = weak.lock();
            if (!self) return;
            self->sending_ = false;
            // Refused: the composition stays open for the user to change.
            if (allowed) self->finish(MFComposeResolutionSend, MFMailComposeResultSent, nullptr);
        });
    return true;
}

bool MFMailComposeController::forceSaveAsDraft() {
    return finish(MFComposeResolutionSaveDraft, MFMailComposeResultSaved, nullptr);
}

bool MFMailComposeController::cancel() {
    return finish(MFComposeResolutionDiscard, MFMailComposeResultCancelled, nullptr);
}

// The resolution is Send, as for a sent message; only the result and the error tell the delegate
// that it failed.
bool MFMailComposeController::failWithError(prim::Ref<prim::Error> error) {
    return finish(MFComposeResolutionSend, MFMailComposeResultFailed, std::move(error));
}

bool MFMailComposeController::finish(MFComposeResolution resolution, MFMailComposeResult result,
                                     prim::Ref<prim::Error> error) {
    if (finished_) return false;
    // Set before the delegate is called, so a cancel or save made from inside its callback returns
    // false.
    finished_ = true;
    resolution_ = resolution;
    // The composition is over: its autosave is not to be offered again.
    if (autosaveIdentifier_) PDAutosave::autosave().removeAutosavedMessageWithIdentifier(*autosaveIdentifier_);
    logger().info("composition finished with result %lld", static_cast<long long>(result));
    // Held for the call: the delegate may drop its last reference to us.
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinishWithResultError(*this, result, error);
    return true;
}

// Traced: a new message with a recipient and no subject starts in Subject; a reply starts in Body
// even without recipients; a forward without recipients starts in To, since only the two reply
// types count as derived.
MFComposeField MFMailComposeController::initialFirstResponderField() const {
    const auto& c = *context_;
    const bool anyRecipient = !c.toRecipients.empty() || !c.ccRecipients.empty() || !c.bccRecipients.empty();
    // A reply or forward takes its recipients and subject from the original.
    const bool derived = c.originalMessage() && (c.composeType() == MFMailComposeTypeReply ||
                                                 c.composeType() == MFMailComposeTypeReplyAll);
    if (!anyRecipient && !derived) return MFComposeField::To;
    if (c.subject.empty() && !c.originalMessage()) return MFComposeField::Subject;
    return MFComposeField::Body;
}

} // namespace tessel::compose
