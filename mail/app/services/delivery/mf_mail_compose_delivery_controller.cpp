/*
 * Sends or saves one finished composition. initWithComposeController takes what it needs from the
 * compose controller up front, and deliverMessage later turns it into RFC 822 bytes on a
 * background thread. A send goes through the delivery queue and blocks until a status comes back;
 * a draft goes straight into a library. Either way the previously saved draft is removed only once
 * the new copy has a place. The error and last status are guarded by a mutex, as other threads may
 * read them while the job runs.
 */
#include "mail/app/services/delivery/mf_mail_compose_delivery_controller.h"

#include <chrono>
#include <ctime>

#include <cstdio>
#include <cstdlib>

#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_message_id.h"
#include "mail/app/services/delivery/mf_sent_message_recents.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_power_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "CompositionServices");
    return kLog;
}

// Header values come from the user or a host application: a line break
// would start a header of its own.
std::string headerValue(std::string_view value) {
    std::string out;
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return out;
}

// Line breaks are taken out of each entry before joining, so the ", " separators added here are
// the only structure this function brings in.
std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += headerValue(v);
    }
    return out;
}

} // namespace

// Reads the composition now and not in deliverMessage, since the card is dismissed while the job
// may still be waiting. Null means there is nothing to deliver.
std::shared_ptr<MFMailComposeDeliveryController> MFMailComposeDeliveryController::initWithComposeController(
    const std::shared_ptr<compose::MFMailComposeController>& composeController) {
    if (!composeController) return nullptr;
    auto resolution = composeController->resolution();
    // Any other way of ending, such as a discard, produces no controller, and the caller then
    // queues no job.
    if (resolution != compose::MFComposeResolutionSend && resolution != compose::MFComposeResolutionSaveDraft) {
        return nullptr;
    }
    auto context = composeController->compositionContext();
    if (!context) return nullptr;
    auto controller = std::shared_ptr<MFMailComposeDeliveryController>(new MFMailComposeDeliveryController());
    controller->savingAsDraft_ = resolution == compose::MFComposeResolutionSaveDraft;
    controller->sendingAddress_ = context->sendingAddress;
    controller->composeType_ = context->composeType();
    controller->originalMessage_ = context->originalMessage();
    // The version saved before, which this attempt replaces on success.
    if (auto mailbox = composeController->lastDraftMailboxUid())
        controller->setDraftMessageIDDraftMailbox(composeController->lastDraftMessageID().value_or(std::string()), mailbox);
    controller->subject_ = context->subject;
    controller->body_ = context->messageBody;
    controller->to_ = context->toRecipients;
    controller->cc_ = context->ccRecipients;
    controller->bcc_ = context->bccRecipients;
    // One identifier for the composition, however often its bytes are made.
    controller->messageID_ = MFNewMessageIDForSendingAddress(controller->sendingAddress_.value_or(std::string()));
    return controller;
}

// Builds the bytes anew on each call. The Message-ID stays the same, but Date is the time of the
// call, so two results can differ; deliverMessage therefore calls it once and uses that copy
// throughout.
std::vector<uint8_t> MFMailComposeDeliveryController::messageData() const {
    std::string m;
    if (sendingAddress_) m += "From: " + headerValue(*sendingAddress_) + "\r\n";
    if (!to_.empty()) m += "To: " + joined(to_) + "\r\n";
    if (!cc_.empty()) m += "Cc: " + joined(cc_) + "\r\n";
    // Bcc recipients are sent to but never written into the message.
    m += "Subject: " + headerValue(subject_) + "\r\n";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The time is broken down as UTC, which is what makes the literal +0000 in the format correct.
    // Second 0 of the epoch gives "Thu, 01 Jan 1970 00:00:00 +0000".
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    m += std::string("Date: ") + date + "\r\n";
    m += "Message-ID: " + messageID_ + "\r\n";
    if (originalMessage_ && !originalMessage_->messageID().empty()) {
        m += "In-Reply-To: " + headerValue(originalMessage_->messageID()) + "\r\n";
    }
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // Bare line ends of the body become CRLF.
    for (size_t i = 0; i < body_.size(); ++i) {
        char c = body_[i];
        // Looks back in body_ and not in the output, so "\n\n" becomes "\r\n\r\n". The index test
        // comes first to keep a leading LF from reading before the body.
        if (c == '\n' && (i == 0 || body_[i - 1] != '\r')) m += '\r';
        m += c;
    }
    m += "\r\n";
    return {m.begin(), m.end()};
}

prim::Ref<prim::Error> MFMailComposeDeliveryController::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Written by sends only; a draft save leaves it untouched.
std::optional<int64_t> MFMailComposeDeliveryController::lastDeliveryStatus() const {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

// Takes a percentage from 0 to 100, while the monitor gets a fraction. For 42.7 the text shows 42,
// because the cast cuts off the decimals, and the monitor is given 0.427.
void MFMailComposeDeliveryController::setPercentDone(double percent) {
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    if (!monitor) return;
    std::string format = gnd::GndBundle::mainBundle().localizedStringForKey("SENDING_DATA_FORMAT", "Main",
                                                                            "Sending data (%d%% done)");
    char text[160];
    std::snprintf(text, sizeof text, "%d", int(percent));
    std::string message;
    // The format's one number, then its literal percent sign.
    for (size_t i = 0; i < format.size(); ++i) {
        // The localized text is expanded by hand and not handed to snprintf as a format, so an
        // unexpected specifier in a translation is just copied. With 42, "Sending data (%d%%
        // done)" becomes "Sending data (42% done)". The extra step of i skips the second character
        // of the pair.
        if (format.compare(i, 2, "%d") == 0) {
            message += text;
            ++i;
        } else if (format.compare(i, 2, "%%") == 0) {
            message += '%';
            ++i;
        } else {
            message += format[i];
        }
    }
    monitor->setStatusMessage(message);
    monitor->setPercentDone(percent / 100.0);
}

// Clears the status text whatever the argument says.
void MFMailComposeDeliveryController::notifyUserDeliverySucceeded(bool) {
    if (auto monitor = mail::MFActivityMonitor::currentMonitor()) monitor->setStatusMessage("");
}

// Without a recorded mailbox there is no earlier version, and nothing happens. If the mailbox's
// account cannot be found, the default library is searched instead.
void MFMailComposeDeliveryController::removeDraft() {
    if (!draftMailbox_) return;
    auto account = mail::MailAccount::accountWithUniqueId(draftMailbox_->accountIdentifier());
    auto library = account ? account->library() : mail::MFMailMessageLibrary::defaultInstance();
    auto message = library->messageForMessageID(draftMessageID_);
    // The mailbox must match as well as the identifier, so a message with the same ID that lies in
    // another mailbox is left alone.
    if (message && message->mailbox() && message->mailbox()->URLString() == draftMailbox_->URLString())
        library->compactMessages({message});
}

void MFMailComposeDeliveryController::markOriginalMessage() {
    // Flags can be set only on a message that belongs to a library. A null original or one of
    // another kind fails the cast and is skipped.
    auto original = std::dynamic_pointer_cast<mail::MFLibraryMessage>(originalMessage_);
    if (!original) return;
    auto library = original->library();
    if (!library) return;
    // Compose types other than reply, reply all and forward leave the original's flags as they
    // are.
    if (composeType_ == compose::MFMailComposeTypeReply || composeType_ == compose::MFMailComposeTypeReplyAll)
        library->setFlagsForMessages({{mail::MessageIsRead, true}, {mail::MessageIsAnswered, true}}, {original});
    else if (composeType_ == compose::MFMailComposeTypeForward)
        library->setFlagsForMessages({{mail::MessageIsRead, true}, {mail::MessageIsForwarded, true}}, {original});
}

// True means the message was delivered or the draft was stored. A message that ends up waiting in
// the outbox gives false together with an error, although it is not lost.
bool MFMailComposeDeliveryController::deliverMessage() {
    if (gnd::GndThread::isMainThread()) {
        // It blocks on the delivery: a call here is a programming error.
        logger().fault("deliverMessage called on the main thread");
        std::abort();
    }
    auto delegate = delegate_.lock();
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    if (monitor) monitor->setMailbox(mail::MailAccount::outboxMailboxUid());
    auto& power = mail::MFPowerController::sharedInstance();
    // Held for the whole attempt and released just before the return. There is no early return in
    // between; a new one would have to release it first.
    power.retainAssertionWithIdentifier(kComposeDeliveryPowerAssertion);
    bool ok = false;
    auto data = messageData();
    if (!savingAsDraft_) {
        if (delegate) delegate->mailComposeDeliveryControllerWillAttemptToSend(*this);
        auto outgoing = mail::MFMailMessage::messageWithRFC822Data(data);
        // Whoever the user writes to ranks in address completion, whether or
        // not this attempt goes out.
        if (outgoing) MFRecordRecipientsAsRecents(*outgoing);
        delivery_ = mail::MFOutgoingMessageDelivery::newWithMessage(outgoing);
        // shared_from_this needs a shared_ptr owner, which initWithComposeController provides by
        // creating the object in one.
        delivery_->setDelegate(std::static_pointer_cast<mail::MFDeliveryDelegate>(shared_from_this()));
        // A queue set on this controller takes precedence over the shared one.
        auto queue = deliveryQueue_ ? deliveryQueue_ : MFDeliveryQueue::sharedDeliveryQueue();
        int64_t status = queue->deliverSynchronously(delivery_);
        if (monitor) monitor->setStatusMessage("");
        {
            // The inner scope frees the lock before the notification and the delegate call, whose
            // receivers may ask for error() or lastDeliveryStatus() and would otherwise wait on
            // it.
            std::lock_guard lock(mutex_);
            lastStatus_ = status;
        }
        // There are three outcomes: delivered gives true, incomplete gives false with no error
        // recorded, and any other status gives false with an error for the user.
        if (status == mail::kMFDeliveryStatusDelivered) {
            removeDraft();
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailComposeControllerDidSendMail, this);
            ok = true;
        } else if (status != mail::kMFDeliveryStatusIncomplete) {
            // An error already reported to the activity monitor is preferred. Only without one is
            // a general message made up that names the outgoing server, or an empty name if the
            // delivery has no account.
            prim::Ref<prim::Error> error = monitor ? monitor->error() : nullptr;
            if (!error) {
                auto account = delivery_->account();
                error = MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
                    kMFMessageErrorDomain, MFDeliveryQueue::kFailedSendErrorCode,
                    MFFormatLocalized(gnd::GndBundle::mainBundle().localizedStringForKey(
                                          "FAILED_SEND", "Delayed",
                                          "Check the account settings for the outgoing server \xE2\x80\x9C%@\xE2\x80\x9D."),
                                      {account ? account->hostname() : std::string()}),
                    gnd::GndBundle::mainBundle().localizedStringForKey("FAILED_SEND_TITLE", "Delayed", "Cannot Send Mail"),
                    nullptr);
            }
            if (status == mail::kMFDeliveryStatusQueuedInOutbox) {
                // The outbox keeps the message: the draft goes, the user is
                // told it waits there.
                removeDraft();
                // Keeps the domain, code and user info, so code that inspects the error sees the
                // same cause; only the text gains the outbox notice in front.
                error = prim::makeError(error->domain(), error->code(),
                                        MFLocalizedString("SAVED_TO_OUTBOX") + " " + error->message(), error->userInfo());
            }
            std::lock_guard lock(mutex_);
            error_ = error;
        }
        if (delegate) delegate->mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(*this, delivery_);
        markOriginalMessage();
    } else {
        auto draft = mail::MFMailMessage::messageWithRFC822Data(data);
        if (draft) {
            auto account = mail::MFAccountThatMessageIsFrom(*draft, true);
            // With no account for the From address, the draft is still kept, in the local account.
            if (!account) account = mail::LocalAccount::localAccount();
            // A drafts mailbox set on this controller wins; otherwise the account's own is used,
            // and created if needed.
            auto drafts = draftsMailbox_;
            if (!drafts && account) drafts = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeDrafts, true);
            auto library = account ? account->library() : mail::MFMailMessageLibrary::defaultInstance();
            if (drafts && library) {
                auto added = library->addMessages(
                    {mail::MFMessageImport{data, {}, mail::kMFMessageFlagDraft, std::nullopt}}, *drafts);
                // The import must both succeed and list a message; an empty success counts as a
                // failed save.
                ok = added.ok() && !added->empty();
            }
            if (ok) {
                // The earlier version goes only after the new one is in the library, so a failed
                // save leaves the user with the older draft.
                removeDraft();
            } else {
                std::string name = drafts ? drafts->name() : std::string();
                std::lock_guard lock(mutex_);
                // Shares its domain and code with a failed send, so only the title and text tell
                // the two apart.
                error_ = MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
                    kMFMessageErrorDomain, MFDeliveryQueue::kFailedSendErrorCode,
                    MFFormatLocalized(MFLocalizedString("ERROR_SAVING_DRAFT_LONG_FORMAT"), {name}),
                    MFLocalizedString("ERROR_SAVING_DRAFT_TITLE"), nullptr);
            }
            if (!ok) logger().error("#CompositionServices draft could not be saved");
            // Told of success and failure alike, after error_ is set and the lock released, so the
            // delegate can read error() from this call.
            if (delegate)
                delegate->mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(
                    *this, account ? account->uniqueId() : std::string(), ok);
        }
    }
    power.releaseAssertionWithIdentifier(kComposeDeliveryPowerAssertion);
    return ok;
}

} // namespace tessel::quillon
