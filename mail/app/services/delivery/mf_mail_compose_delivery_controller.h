// Delivers one finished composition: sends it through the delivery queue
// or saves it as a draft, on a background job, and tells its delegate. A
// send goes through the delivery queue's synchronous delivery, which keeps
// the message in the outbox when it fails.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFMailComposeDeliveryController;

// The application answers these (on the delivery thread).
class MFMailComposeDeliveryControllerDelegate {
public:
    virtual ~MFMailComposeDeliveryControllerDelegate() = default;
    virtual void mailComposeDeliveryControllerWillAttemptToSend(MFMailComposeDeliveryController& controller) = 0;
    virtual void mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(
        MFMailComposeDeliveryController& controller, const mail::MFOutgoingMessageDeliveryRef& delivery) = 0;
    virtual void mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(
        MFMailComposeDeliveryController& controller, const std::string& accountIdentifier, bool result) = 0;
};

// Posted after a successful send; object the delivery controller.
inline constexpr const char* kMailComposeControllerDidSendMail = "MailComposeControllerDidSendMail";
// Held while a composition is delivered.
inline constexpr const char* kComposeDeliveryPowerAssertion = "com.corvex.composesheet.deliverMessage";

class MFMailComposeDeliveryController : public mail::MFDeliveryDelegate,
                                        public std::enable_shared_from_this<MFMailComposeDeliveryController> {
public:
    // None when the compose controller needs no delivery (cancelled or not
    // finished).
    static std::shared_ptr<MFMailComposeDeliveryController> initWithComposeController(
        const std::shared_ptr<compose::MFMailComposeController>& composeController);

    void setDelegate(const std::shared_ptr<MFMailComposeDeliveryControllerDelegate>& delegate) { delegate_ = delegate; }
    // Where drafts go (default: the drafts mailbox of the sending account's
    // library, else of the local account).
    void setDraftsMailbox(mail::MFMailboxUidRef mailbox) { draftsMailbox_ = std::move(mailbox); }
    void setDeliveryQueue(MFDeliveryQueueRef queue) { deliveryQueue_ = std::move(queue); }

    // The attempt, on the calling thread (a job of the invocation queue, never
    // the main thread: it blocks on the library and the delivery queue). It
    // returns once the delegate has heard the outcome, so the job lasts as long
    // as the delivery and waiting for the job queue waits for the delivery.
    // Answers whether it succeeded.
    bool deliverMessage();
    prim::Ref<prim::Error> error() const;
    // The status the delivery queue answered for the last send (0 sent, 4
    // neither, 6 kept in the outbox, else failed); none for a draft.
    std::optional<int64_t> lastDeliveryStatus() const;
    const mail::MFOutgoingMessageDeliveryRef& delivery() const { return delivery_; }
    // The saved version of the draft this composition replaces.
    void setDraftMessageIDDraftMailbox(std::string messageID, mail::MFMailboxUidRef mailbox) {
        draftMessageID_ = std::move(messageID);
        draftMailbox_ = std::move(mailbox);
    }

    // MFDeliveryDelegate.
    void setPercentDone(double percent) override;
    void notifyUserDeliverySucceeded(bool succeeded) override;

    bool isSavingAsDraft() const { return savingAsDraft_; }
    const std::optional<std::string>& sendingAddress() const { return sendingAddress_; }
    compose::MFMailComposeType composeType() const { return composeType_; }
    const std::shared_ptr<mail::MFMailMessage>& originalMessage() const { return originalMessage_; }
    // The RFC 822 bytes of the composition.
    std::vector<uint8_t> messageData() const;

private:
    MFMailComposeDeliveryController() = default;
    void removeDraft();
    void markOriginalMessage();

    bool savingAsDraft_ = false;
    std::optional<std::string> sendingAddress_;
    compose::MFMailComposeType composeType_ = compose::MFMailComposeTypeNew;
    std::shared_ptr<mail::MFMailMessage> originalMessage_;
    std::string subject_, body_;
    std::vector<std::string> to_, cc_, bcc_;
    std::weak_ptr<MFMailComposeDeliveryControllerDelegate> delegate_;
    mail::MFMailboxUidRef draftsMailbox_;
    MFDeliveryQueueRef deliveryQueue_;
    mail::MFOutgoingMessageDeliveryRef delivery_;
    std::string messageID_; // "<left@right>", made once per composition
    std::string draftMessageID_;
    mail::MFMailboxUidRef draftMailbox_;
    std::optional<int64_t> lastStatus_;
    mutable std::mutex mutex_;
    prim::Ref<prim::Error> error_;
};
using MFMailComposeDeliveryControllerRef = std::shared_ptr<MFMailComposeDeliveryController>;

} // namespace tessel::quillon
