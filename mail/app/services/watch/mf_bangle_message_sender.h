// Sends a message written on the watch the way the phone's own compose
// screen would: a composition context (from the source message for replies
// and forwards), the watch signature, the outgoing message from the compose
// factory, and the outbox delivery queue, reporting progress until the
// queue says whether the message went out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/banglemail/bangle_watch_requests.h"
#include "platform/composesheet/mf_compose_type_factory.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Progress values of a send.
inline constexpr int64_t kMFBangleSendProgressSourceLoaded = 20;
inline constexpr int64_t kMFBangleSendProgressQueued = 30;
inline constexpr int64_t kMFBangleSendProgressSent = 2147483647;
inline constexpr int64_t kMFBangleSendProgressFailed = -1;

using MFBangleSendProgressHandler = std::function<void(int64_t progress)>;

// How long a send waits for the delivery queue to say whether its message
// went out.
inline constexpr int kMFBangleSendOutcomeWaitSeconds = 30;

// The reference of a message handed to the delivery queue: built from the
// library id of its outbox copy.
std::string MFBangleLastSentMessageReference(uint32_t libraryID);

// The composition's fields as the compose-type factory fills and reads them.
class MFBangleServerMessageSenderComposeDelegate : public compose::MFComposeTypeFactoryDelegate,
                                                   public compose::MFComposeBodyFieldDelegate {
public:
    MFBangleServerMessageSenderComposeDelegate() = default;
    ~MFBangleServerMessageSenderComposeDelegate() override;

    void setCompositionContextID(std::string id) { compositionContextID_ = std::move(id); }
    const std::string& compositionContextID() const { return compositionContextID_; }

    compose::MFMailAccountProxyGenerator& accountProxyGenerator() override;
    compose::MFComposeBodyField& bodyField() override;
    void setToRecipients(const std::vector<std::string>& recipients) override { to_ = recipients; }
    std::vector<std::string> toRecipients() override { return to_; }
    void setCcRecipients(const std::vector<std::string>& recipients) override { cc_ = recipients; }
    std::vector<std::string> ccRecipients() override { return cc_; }
    void setBccRecipients(const std::vector<std::string>& recipients) override { bcc_ = recipients; }
    // With the BCC-self preference on, the sender's own address as well.
    std::vector<std::string> bccRecipients() override;
    void setSubject(const std::string& subject) override { subject_ = subject; }
    std::string subject() override { return subject_; }
    void setSavedHeaders(const compose::MFMessageHeaders& headers) override { savedHeaders_ = headers; }
    compose::MFMessageHeaders savedHeaders() override { return savedHeaders_; }
    void setSendingEmailAddressAddIfNotPresent(const std::string& address, bool addIfNotPresent) override;
    std::string sendingEmailAddress() override { return sendingEmailAddress_; }
    compose::MFMailAccountProxyRef sendingAccountProxy() override;
    bool hasAnyHiddenTrailingEmptyQuote() override { return false; }
    std::vector<compose::MFComposeAttachment> attachments() override { return {}; }
    bool shouldCreateRichTextRepresentation() override;

private:
    std::string sendingEmailAddress_;
    std::unique_ptr<compose::MFComposeBodyField> bodyField_;
    std::unique_ptr<compose::MFMailAccountProxyGenerator> accountProxyGenerator_;
    compose::MFMessageHeaders savedHeaders_;
    std::string compositionContextID_;
    std::vector<std::string> to_, cc_, bcc_;
    std::string subject_;
};

class MFBangleServerMessageSender {
public:
    MFBangleServerMessageSender();
    ~MFBangleServerMessageSender();
    MFBangleServerMessageSender(const MFBangleServerMessageSender&) = delete;
    MFBangleServerMessageSender& operator=(const MFBangleServerMessageSender&) = delete;

    // Queues the send and returns at once; `progressHandler` is called on
    // the sender's threads with each progress value.
    void sendMessageProgressHandler(const banglemail::BGMKComposedMessage& message,
                                    MFBangleSendProgressHandler progressHandler);

    // The queue the sends run on, one at a time.
    const dispatch::QueuePtr& queue() const { return queue_; }
    // The delivery queue messages go to (default: the shared one).
    void setDeliveryQueue(MFDeliveryQueueRef queue);

private:
    struct State;
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

} // namespace tessel::quillon
