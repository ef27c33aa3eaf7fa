/*
 * Turns a triage action on one message into a compose view or a print sheet, after settling two
 * yes/no questions through chained futures. The answers are stored in the interaction first,
 * because the kind-specific step that follows builds a composition context and
 * presentComposeWithContext fills it from that stored state. Quoted content has two sources: a
 * selection set by the caller, which wins, and loaded content that an observer delivers into a
 * mutex-guarded holder.
 */
#include "mail/app/conversation/mf_message_composition_triage_interaction.h"

#include "mail/app/content/mf_message_printer.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_message_quillon.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_activity.h"

namespace tessel::quillon {

namespace {
constexpr int32_t kReplyFeature = 7;
constexpr int32_t kForwardFeature = 8;

// Both replies: the compose view of their kind, then the replies' report.
void presentReply(MFMessageCompositionTriageInteraction& interaction, compose::MFMailComposeType type) {
    // The context is presented before the feature is set and reported, and the feature has to be
    // set first of those two so that the report carries it.
    interaction.presentComposeWithContext(
        compose::MFMailCompositionContext::initWithComposeTypeOriginalMessage(type, interaction.message()));
    interaction.setFeature(kReplyFeature);
    interaction.submitQRMMailFeatureEngagementReport();
}
} // namespace

void MFMessageCompositionTriageInteraction::_setMessageLoadingContext(const mail::MFMailMessageRef& message,
                                                                       const compose::MFMessageLoadingContextRef& context) {
    message_ = message;
    loadingContext_ = context;
    if (!context) return;
    // Held by the observer without the interaction, which may go first.
    std::weak_ptr<std::pair<std::mutex, compose::MFContentItems>> weak = originalContent_;
    // An empty load is ignored, so content from an earlier load stays in place. A later non-empty
    // load replaces it whole. The mutex lets a load arrive while originalContent() is reading.
    context->addLoadObserver(nullptr, [weak](const compose::MFContentItems& content) {
        if (content.empty()) return;
        if (auto held = weak.lock()) {
            std::lock_guard lock(held->first);
            held->second = content;
        }
    });
}

// Replaces any earlier selection. An empty list clears it, and originalContent() then falls back
// to the loaded content; a list holding one empty string still counts as a selection.
void MFMessageCompositionTriageInteraction::setOriginalContent(const std::vector<std::string>& html) {
    selectedContent_.clear();
    for (const auto& part : html) selectedContent_.push_back({"text/html", std::vector<uint8_t>(part.begin(), part.end())});
}

// Returns a copy, made under the lock in the case of loaded content, so the caller can use it
// while further loads arrive. The result is empty when there is no selection and nothing has
// loaded yet.
compose::MFContentItems MFMessageCompositionTriageInteraction::originalContent() const {
    if (!selectedContent_.empty()) return selectedContent_;
    std::lock_guard lock(originalContent_->first);
    return originalContent_->second;
}

prim::Future<bool> MFMessageCompositionTriageInteraction::_askWithSheet(const std::string& titleKey,
                                                                       const std::string& yesKey,
                                                                       const std::string& noKey) {
    // The handlers hold copies of this promise, which keeps the answer reachable after this
    // function has returned. A "no" is a successful result of false; a cancelled sheet gives no
    // value at all, and callers depend on that difference.
    prim::Promise<bool> answer;
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString(titleKey), "", tv::TVAlertControllerStyle::ActionSheet);
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString(yesKey), tv::TVAlertActionStyle::Default, [answer](tv::TVAlertAction&) { answer.succeed(true); }));
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString(noKey), tv::TVAlertActionStyle::Default, [answer](tv::TVAlertAction&) { answer.succeed(false); }));
    // A tap outside the sheet: neither answer.
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel,
        [future = answer.future()](tv::TVAlertAction&) { future.cancel(); }));
    _presentConfirmationSheet(sheet);
    return answer.future();
}

prim::Future<bool> MFMessageCompositionTriageInteraction::_confirmLoadingRestOfMessage() {
    // Without a loading context the message counts as incomplete. When no question is needed, the
    // answer is whether anything is left to load: a complete message gives false, and an
    // incomplete one with prompting switched off gives true.
    bool complete = loadingContext_ && loadingContext_->hasLoadedCompleteMessage();
    if (!shouldPromptToLoadRestOfMessage_ || complete) return prim::Future<bool>::ready(prim::Result<bool>(!complete));
    return _askWithSheet("DOWNLOAD_REST_OF_MESSAGE", "YES", "NO");
}

prim::Future<bool> MFMessageCompositionTriageInteraction::_confirmIncludingAttachments() {
    // With neither a prompt nor a wish to include, the answer is false before any attachments are
    // counted. This is the path of a reply with default settings.
    if (!shouldPromptForIncludeAttachments_ && !includeAttachments())
        return prim::Future<bool>::ready(prim::Result<bool>(false));
    uint64_t attachments =
        loadingContext_ ? loadingContext_->numberOfAttachmentsSignedEncrypted(nullptr, nullptr) : 0;
    // A forward of a message with 3 attachments asks, and with 0 it falls through to false without
    // a sheet. Send again does not prompt by default, so 3 attachments give true directly through
    // its includeAttachments() override.
    if (shouldPromptForIncludeAttachments_ && attachments > 0)
        return _askWithSheet("INCLUDE_ATTACHMENTS", "YES_INCLUDE", "NO_INCLUDE");
    return prim::Future<bool>::ready(prim::Result<bool>(attachments > 0 && includeAttachments()));
}

void MFMessageCompositionTriageInteraction::performInteractionWithCompletion(Completion completion) {
    // The callbacks hold this strong reference, so the interaction outlives its caller's reference
    // while a sheet is waiting for an answer.
    auto self = std::static_pointer_cast<MFMessageCompositionTriageInteraction>(shared_from_this());
    auto main = dispatch::Queue::main();
    _confirmLoadingRestOfMessage()
        .then(main,
              [self](const bool& loadRest) {
                  // Stored before the second question is asked, since presentComposeWithContext
                  // later reads it from the member. It keeps this value even if the attachment
                  // sheet is then cancelled.
                  self->loadRestOfMessage_ = loadRest;
                  return self->_confirmIncludingAttachments();
              })
        .onComplete(main, [self, completion](const prim::Result<bool>& include) {
            if (!include) {
                // A sheet was cancelled: nothing happens.
                if (completion) completion(*self, false);
                return;
            }
            // Overwrites whatever the caller had set, and must come before the perform step, which
            // passes includeAttachments() on to the compose context. A later run of the same
            // interaction starts from this result.
            self->includeAttachments_ = include.value();
            self->_performInteraction_Internal();
            if (completion) completion(*self, true);
        });
}

// Every kind here that composes ends in this method, so settings common to all of them belong
// here. The context should already carry its type and message.
void MFMessageCompositionTriageInteraction::presentComposeWithContext(
    const std::shared_ptr<compose::MFMailCompositionContext>& context) {
    if (!context) return;
    context->setShowKeyboardImmediately(true);
    // An explicit address wins. Otherwise the first address of the first selected account that has
    // one is used: if the first account has none and the second has two, the second account's
    // first address is taken. If nothing is found, the context's sending address is left alone.
    if (fromAddress_) {
        context->setSendingAddress(*fromAddress_);
    } else if (auto services = MailAppServices::shared()) {
        for (const auto& account : services->selectedAccounts()) {
            auto addresses = account ? account->emailAddresses() : std::vector<std::string>{};
            if (!addresses.empty()) {
                context->setSendingAddress(addresses.front());
                break;
            }
        }
    }
    context->setLoadRest(loadRestOfMessage_);
    // Goes through the virtual getter and not the field, so that send again includes attachments
    // even when the stored answer is false.
    context->setIncludeAttachments(includeAttachments());
    context->setLoadingContext(loadingContext_);
    auto content = originalContent();
    // Empty content is not passed on, so it cannot replace what the context already holds.
    if (!content.empty()) context->setOriginalContent(std::move(content));
    _showComposeWithContext(context);
}

void MFMessageCompositionTriageInteraction::_showComposeWithContext(
    const std::shared_ptr<compose::MFMailCompositionContext>& context) {
    MFMailAppShowComposeWithContext(context, nullptr);
}

// ---------------------------------------------------------------------------

std::string MFReplyTriageInteraction::title() const { return MFLocalizedString("REPLY"); }

void MFReplyTriageInteraction::_performInteraction_Internal() { presentReply(*this, compose::MFMailComposeTypeReply); }

std::string MFReplyAllTriageInteraction::title() const { return MFLocalizedString("REPLY_ALL"); }

bool MFReplyAllTriageInteraction::isPermitted() const {
    return message() && MFMailMessageQuillon::canReplyAll(*message());
}

void MFReplyAllTriageInteraction::_performInteraction_Internal() {
    presentReply(*this, compose::MFMailComposeTypeReplyAll);
}

std::string MFForwardTriageInteraction::title() const { return MFLocalizedString("FORWARD"); }

// Builds a fresh report from the interaction's current view and gesture values. It does not go
// through setFeature(), so the interaction's own feature is left unchanged.
QRMMailFeatureEngagementReport MFForwardTriageInteraction::forwardEngagementReport() const {
    QRMMailFeatureEngagementReport report;
    report.feature = kForwardFeature;
    report.inView = inView();
    report.sourceType = 1;
    report.interactionGesture = interactionGesture();
    report.fromSwipeMenu = fromSwipeMenu();
    return report;
}

void MFForwardTriageInteraction::_performInteraction_Internal() {
    auto context = compose::MFMailCompositionContext::initForwardOfMessage(message());
    context->setPrefersFirstLineSelection(true);
    presentComposeWithContext(context);
    auto report = forwardEngagementReport();
    // The report is captured by value, so the background block does not touch the interaction,
    // which may be gone by the time it runs.
    dispatch::Queue::global(dispatch::QoS::Background)->async([report] {
        MFDiagnostic::sharedManager()->submitFeatureEngagementReport(report);
    });
}

std::string MFSendAgainTriageInteraction::title() const { return MFLocalizedString("SEND_AGAIN"); }

bool MFSendAgainTriageInteraction::isPermitted() const {
    // A missing message or mailbox ends up as a null mailbox here, which makes the action not
    // permitted.
    auto mailbox = message() ? message()->mailbox() : nullptr;
    return mailbox && mail::MFMailboxUid::isSentMailboxType(mailbox->type());
}

void MFSendAgainTriageInteraction::_performInteraction_Internal() {
    presentComposeWithContext(compose::MFMailCompositionContext::initSendAgainDraftOfMessage(message()));
}

std::string MFPrintTriageInteraction::title() const { return MFLocalizedString("PRINT"); }

void MFPrintTriageInteraction::_performInteraction_Internal() {
    if (!message()) return;
    // The printer loads the message for itself and presents the sheet once
    // the body has rendered; the print controller keeps it from then on.
    auto context = std::make_shared<compose::MFMessageLoadingContext>(message());
    MFMessagePrinter::initWithMessageLoadingContext(context)->presentPrintSheet();
    context->load(true);
}

std::string MFSendAsEMLTriageInteraction::title() const {
    return MFLocalizedString(forTriageTeam_ ? "SEND_EML_TRIAGE" : "SEND_EML");
}

void MFSendAsEMLTriageInteraction::_performInteraction_Internal() {
    auto context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
    if (!message()) return;
    if (auto account = MFMailMessageQuillon::accountForMessage(*message())) {
        auto addresses = account->emailAddresses();
        // Has to happen before presentComposeWithContext, which reads this address. It replaces an
        // address set earlier, but an account without addresses leaves that one in force.
        if (!addresses.empty()) setFromAddress(addresses.front());
    }
    // Header first, then the body; a part that cannot be had is left out.
    std::vector<uint8_t> data;
    auto stored = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message());
    auto mailbox = stored ? stored->mailbox() : nullptr;
    auto library = stored ? stored->library() : nullptr;
    // The store is reached only for a library message with both a mailbox and a library; any other
    // message supplies its bytes through messageData(). The choice depends on having a store, not
    // on whether its fetches succeed.
    if (auto store = (library && mailbox) ? library->storeForMailbox(*mailbox) : nullptr) {
        if (auto header = store->headerDataForMessageDownloadIfNecessary(*stored, true))
            data.insert(data.end(), header->begin(), header->end());
        // The header was appended above, so the one this call may hand back is ignored; appending
        // it too would put the header into the attachment twice.
        std::optional<std::vector<uint8_t>> unusedHeader;
        bool complete = false, downloaded = false;
        if (auto body = store->fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
                *stored, &unusedHeader, &complete, true, &downloaded))
            data.insert(data.end(), body->begin(), body->end());
    } else {
        data = message()->messageData();
    }
    // A subject of "Plans" gives the file name "Plans.eml". The attachment is added even when no
    // bytes were obtained.
    context->addAttachmentDataMimeTypeFileName(std::move(data), "message/rfc822", message()->subject() + ".eml");
    if (auto to = gnd::GndUserDefaults::standardUserDefaults().stringForKey(kTriageTeamEmailAddressKey))
        context->toRecipients = {*to};
    presentComposeWithContext(context);
}

} // namespace tessel::quillon
