/*
 * Turns a finished composition into message bytes and either saves them as a draft or queues them
 * for sending. initWithComposeController() takes the fields over from the composition context, and
 * deliverMessage() builds the bytes with messageData() before it follows one of the two paths.
 * Both paths report to the delegate, if there is one, and keep a failure in error_ under a mutex.
 */
#include "mail/app/services/mf_mail_compose_delivery_controller.h"

#include <chrono>
#include <ctime>

#include "platform/log/log.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "CompositionServices");
    return kLog;
}

// Header values come from the user or a host application: a line break
// would start a header of its own.
std::string headerValue(std::string_view value) {
    // Each break character becomes one space, so the length stays the same: "a\r\nb" turns into
    // "a", two spaces and "b".
    std::string out;
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return out;
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += headerValue(v);
    }
    return out;
}

} // namespace

// Null means there is nothing to deliver: no compose controller, a resolution other than send or
// save draft, or no composition context.
std::shared_ptr<MFMailComposeDeliveryController> MFMailComposeDeliveryController::initWithComposeController(
    const std::shared_ptr<compose::MFMailComposeController>& composeController) {
    if (!composeController) return nullptr;
    auto resolution = composeController->resolution();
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
    controller->subject_ = context->subject;
    controller->body_ = context->messageBody;
    controller->to_ = context->toRecipients;
    controller->cc_ = context->ccRecipients;
    controller->bcc_ = context->bccRecipients;
    return controller;
}

std::vector<uint8_t> MFMailComposeDeliveryController::messageData() const {
    std::string m;
    if (sendingAddress_) m += "From: " + headerValue(*sendingAddress_) + "\r\n";
    if (!to_.empty()) m += "To: " + joined(to_) + "\r\n";
    if (!cc_.empty()) m += "Cc: " + joined(cc_) + "\r\n";
    // Bcc recipients are sent to but never written into the message.
    m += "Subject: " + headerValue(subject_) + "\r\n";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    m += std::string("Date: ") + date + "\r\n";
    if (originalMessage_ && !originalMessage_->messageID().empty()) {
        m += "In-Reply-To: " + headerValue(originalMessage_->messageID()) + "\r\n";
    }
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // Bare line ends of the body become CRLF.
    for (size_t i = 0; i < body_.size(); ++i) {
        char c = body_[i];
        // A CR goes in only where the body has none: "a\nb" becomes "a\r\nb", while "a\r\nb"
        // passes through unchanged. The i == 0 test keeps a leading line feed from reading before
        // the start of the body.
        if (c == '\n' && (i == 0 || body_[i - 1] != '\r')) m += '\r';
        m += c;
    }
    // Added whatever the body ends with, so "a\n" ends in two CRLFs and an empty body in one.
    m += "\r\n";
    return {m.begin(), m.end()};
}

prim::Ref<prim::Error> MFMailComposeDeliveryController::error() const {
    // deliverMessage() sets the error under the same mutex. A delivery that succeeds leaves an
    // earlier error in place.
    std::lock_guard lock(mutex_);
    return error_;
}

void MFMailComposeDeliveryController::deliverMessage() {
    // One strong reference for the whole call keeps the delegate alive from the first callback to
    // the last.
    auto delegate = delegate_.lock();
    auto data = messageData();
    if (savingAsDraft_) {
        auto drafts = draftsMailbox_;
        std::string accountIdentifier;
        mail::MFMailMessageLibraryRef library;
        // A mailbox that was set beforehand wins; otherwise the local account's drafts mailbox is
        // used, and created if needed.
        if (!drafts) {
            if (auto local = mail::LocalAccount::localAccount()) {
                drafts = local->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeDrafts, true);
                library = local->library();
            }
        }
        if (drafts) {
            accountIdentifier = drafts->accountIdentifier();
            // Null for a mailbox that was set beforehand: the library then comes from the account
            // that owns it, or is the default instance when no such account is found.
            if (!library) {
                auto account = mail::MailAccount::accountWithUniqueId(accountIdentifier);
                library = account ? account->library() : mail::MFMailMessageLibrary::defaultInstance();
            }
        }
        bool ok = false;
        if (drafts && library) {
            auto added = library->addMessages({mail::MFMessageImport{data, {}, mail::kMFMessageFlagDraft, std::nullopt}}, *drafts);
            ok = added.ok();
            if (!ok) {
                std::lock_guard lock(mutex_);
                error_ = added.error();
            }
        } else {
            std::lock_guard lock(mutex_);
            error_ = prim::Error::make(mail::kMFMessageLibraryErrorDomain, mail::kMFLibraryErrorNotFound, "no drafts mailbox");
        }
        if (!ok) logger().error("#CompositionServices draft could not be saved");
        if (delegate) delegate->mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(*this, accountIdentifier, ok);
        return;
    }
    if (delegate) delegate->mailComposeDeliveryControllerWillAttemptToSend(*this);
    auto queue = deliveryQueue_ ? deliveryQueue_ : MFDeliveryQueue::sharedDeliveryQueue();
    auto outgoing = queue->saveMessageToOutbox(data);
    // Null means the outbox did not take the message: the error is kept, the delegate still gets
    // the null delivery, and the queue is not processed.
    if (!outgoing) {
        std::lock_guard lock(mutex_);
        error_ = prim::Error::make(mail::kMFMessageLibraryErrorDomain, mail::kMFLibraryErrorFile,
                                   "the message could not be queued");
    }
    if (delegate) delegate->mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(*this, outgoing);
    // Comes after the callback, so the delegate has the delivery before this call sets the queue
    // going.
    if (outgoing) queue->processQueue();
}

} // namespace tessel::quillon
