// The delivery objects: one composed or outbox message sent to the outgoing
// (SMTP) server of a DeliveryAccount, through libetpan's SMTP client. The
// envelope comes from the message's From, To, Cc and Bcc; the Bcc header
// itself never goes out. 8BITMIME is asked for when the server offers it;
// the data is dot-stuffed on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"

namespace tessel::mail {

inline constexpr const char* kMFDeliveryErrorDomain = "com.corvex.mail.delivery";

// Statuses of a delivery result.
enum MFDeliveryResultStatus : int64_t {
    kMFDeliveryStatusDelivered = 0,
    kMFDeliveryStatusTransientFailure = 2, // a 4xx reply, or the connection failed or dropped
    kMFDeliveryStatusIncomplete = 4,       // ended with neither success nor an error (cancelled)
    kMFDeliveryStatusQueuedInOutbox = 6,   // failed; the outbox keeps the message
    kMFDeliveryStatusPermanentFailure = 7, // a 5xx reply: never retried unless forced
    kMFDeliveryStatusLinkStateChanged = 8, // large-attachment links: the attributes carry the new state
};

// How long a delivery waits for each reply of the server.
inline constexpr int kMFSMTPTimeoutSeconds = 60;

// A printable name of a status, for logs.
std::string MFDeliveryStatusName(int64_t status);

// What one delivery gave.
struct MFDeliveryResult {
    int64_t status = kMFDeliveryStatusTransientFailure;
    double duration = 0; // seconds
    uint64_t bytesSent = 0;
    bool isWifi = false;
    prim::Ref<prim::Dictionary> attributes;
    prim::Ref<prim::Error> error; // why it failed; none when delivered
    std::string description() const;
};

// One SMTP reply line group as the server sent it: its code, the enhanced
// status code when the text starts with one, and the text.
struct MFSMTPReply {
    int code = 0;
    std::string enhancedCode; // "5.1.1"; empty when none
    std::string text;
};
// Reads a reply ("250-first\r\n250 last\r\n"); none for bytes that are not
// one (a bad code, lines with different codes, no final line).
std::optional<MFSMTPReply> MFParseSMTPReply(std::string_view bytes);
// 2xx and 3xx: delivered so far (0); 5xx: permanent (7); anything else,
// 4xx and no reply at all: transient (2).
int64_t MFDeliveryStatusForSMTPReplyCode(int code);

// An outgoing server and a login to try.
struct MFSMTPLoginCheck {
    std::string host;
    uint16_t port = 0;
    bool usesSSL = false; // implicit TLS on port 465, STARTTLS on any other
    std::string trustedCertificateFile; // extra trusted certificates (PEM); empty: the system's only
    std::string user;                   // empty: no login, the connection alone is tried
    std::string password;               // handed to the server only, never logged
    int timeoutSeconds = 0;             // 0: the delivery's own
};
// Connects to the server as a delivery would (the certificate checked) and,
// with a user, logs in; then quits without sending. Errors in
// kMFAccountErrorDomain: connection failed, authentication failed, protocol.
prim::Result<void> MFCheckSMTPLogin(const MFSMTPLoginCheck& server);

// Told of the progress of a delivery, on the delivering thread.
class MFDeliveryDelegate {
public:
    virtual ~MFDeliveryDelegate() = default;
    virtual void setPercentDone(double percent) = 0;
    virtual void notifyUserDeliverySucceeded(bool succeeded) { (void)succeeded; }
};

// The message as it goes out: the header block without its Bcc fields,
// and the envelope of the message.
struct MFOutgoingEnvelope {
    std::string from;
    std::vector<std::string> recipients; // To, Cc and Bcc, each once
    std::vector<uint8_t> data;           // what DATA sends (before dot-stuffing)
};
// None when the bytes have no header block that parses or no recipient.
std::optional<MFOutgoingEnvelope> MFOutgoingEnvelopeForMessageData(const std::vector<uint8_t>& rfc822);

class MFOutgoingMessageDelivery : public std::enable_shared_from_this<MFOutgoingMessageDelivery> {
public:
    enum class Kind { Plain, Placeholder, Parcelink };

    static std::shared_ptr<MFOutgoingMessageDelivery> newWithMessage(MFMailMessageRef message);
    virtual ~MFOutgoingMessageDelivery() = default;
    virtual Kind kind() const { return Kind::Plain; }

    void setAccount(std::shared_ptr<DeliveryAccount> account);
    // The account actually used (set before, possibly another after).
    std::shared_ptr<DeliveryAccount> account() const;
    void setArchiveAccount(MailAccountRef account);
    MailAccountRef archiveAccount() const;
    void setDelegate(std::weak_ptr<MFDeliveryDelegate> delegate);
    void setIsUserRequested(bool requested);
    bool isUserRequested() const;
    const MFMailMessageRef& message() const { return message_; }
    // The headers of the message as composed (for recents).
    std::multimap<std::string, std::string> originalHeaders() const;
    // Conversation flags to set when the message goes (a reply to a muted
    // conversation), and the conversation it belongs to (0: its own).
    uint64_t conversationFlags() const { return conversationFlags_; }
    void setConversationFlags(uint64_t flags) { conversationFlags_ = flags; }
    int64_t originalConversationId() const { return originalConversationId_; }
    void setOriginalConversationId(int64_t id) { originalConversationId_ = id; }

    // Sends the message on the calling thread; the completion runs with the
    // status before the result is answered (while the caller still knows
    // which message it was).
    MFDeliveryResult deliverSynchronouslyWithCompletion(const std::function<void(int64_t status)>& completion);

    // The SMTP transaction over a connected socket, without TLS (tests and
    // the reply fuzzer); the server's silence ends it after `timeoutSeconds`.
    MFDeliveryResult deliverOverConnectedSocket(int fd, int timeoutSeconds = kMFSMTPTimeoutSeconds);

    // Tests of other areas stand a transport of their own in for the SMTP
    // transaction; none (the default) talks to the server.
    using Transport = std::function<MFDeliveryResult(MFOutgoingMessageDelivery&)>;
    static void setTransportForTesting(Transport transport);

protected:
    explicit MFOutgoingMessageDelivery(MFMailMessageRef message) : message_(std::move(message)) {}

private:
    MFDeliveryResult transact(void* session, bool connected, const std::string& password);
    MFDeliveryResult deliverToServer();

    MFMailMessageRef message_;
    mutable std::mutex mutex_;
    std::shared_ptr<DeliveryAccount> account_;
    MailAccountRef archiveAccount_;
    std::weak_ptr<MFDeliveryDelegate> delegate_;
    bool userRequested_ = false;
    uint64_t conversationFlags_ = 0;
    int64_t originalConversationId_ = 0;
};
using MFOutgoingMessageDeliveryRef = std::shared_ptr<MFOutgoingMessageDelivery>;

// A message whose attachments are placeholders (files the client attached
// by reference).
class MFPlaceholderMailDelivery : public MFOutgoingMessageDelivery {
public:
    static std::shared_ptr<MFPlaceholderMailDelivery> newWithMessage(MFMailMessageRef message);
    Kind kind() const override { return Kind::Placeholder; }

private:
    using MFOutgoingMessageDelivery::MFOutgoingMessageDelivery;
};

// A message whose large attachments go as links; its link state is kept
// with the outbox copy between attempts.
class MFParcelinkMailDelivery : public MFOutgoingMessageDelivery {
public:
    static std::shared_ptr<MFParcelinkMailDelivery> newWithMessage(MFMailMessageRef message);
    Kind kind() const override { return Kind::Parcelink; }
    int64_t linkState() const;
    void setLinkState(int64_t state);

private:
    using MFOutgoingMessageDelivery::MFOutgoingMessageDelivery;
    std::atomic<int64_t> linkState_{0};
};

// The header naming a message's large-attachment link delivery state.
inline constexpr const char* kMFParcelinkDeliveryStateHeader = "x-mail-parcelink-delivery-state";

// The mail account a message is from: the one holding its first sender's
// address; inactive accounts only when asked for. None when no account does.
MailAccountRef MFAccountThatMessageIsFrom(const MFMailMessage& message, bool includingInactive);
// The delivery account of a mail account: the one its "DeliveryAccount"
// property names, else the first one there is.
std::shared_ptr<DeliveryAccount> MFDeliveryAccountForAccount(const MailAccount& account);
inline constexpr const char* MailAccountDeliveryAccountKey = "DeliveryAccount";

} // namespace tessel::mail
