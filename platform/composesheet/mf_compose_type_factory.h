// The compose-type factory: turns a composition model (a composition
// context) into an outgoing message through a delegate that holds the
// fields of the composition, the way the compose screen does when it
// sends. Setup gives the delegate the model's recipients, subject, sending
// address and body (with the quoted original of a reply or forward); the
// message is written from what the delegate holds then.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/composesheet/mf_composition_context.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/future.h"

namespace tessel::compose {

class MFComposeBodyField;

// What the body field tells its owner; nothing is asked of it yet.
class MFComposeBodyFieldDelegate {
public:
    virtual ~MFComposeBodyFieldDelegate() = default;
};

// The body of a composition: its text and whether it is rich (HTML).
class MFComposeBodyField {
public:
    explicit MFComposeBodyField(std::string compositionContextID) : contextID_(std::move(compositionContextID)) {}

    const std::string& compositionContextID() const { return contextID_; }
    void setDelegate(MFComposeBodyFieldDelegate* delegate);
    MFComposeBodyFieldDelegate* delegate() const;
    void setMessageBodyIsHTML(std::string body, bool isHTML);
    std::string messageBody() const;
    bool containsRichText() const;
    // Attachments the body carries (those of a forwarded original).
    void setAttachments(std::vector<MFComposeAttachment> attachments);
    std::vector<MFComposeAttachment> attachments() const;
    // The field is done with: no more delegate calls, no more edits.
    void invalidate();
    bool isInvalidated() const;

private:
    std::string contextID_;
    mutable std::mutex mutex_;
    MFComposeBodyFieldDelegate* delegate_ = nullptr;
    std::string body_;
    bool isHTML_ = false;
    bool invalidated_ = false;
    std::vector<MFComposeAttachment> attachments_;
};

// The account a composition goes out from, as the compose screen knows it.
struct MFMailAccountProxy {
    mail::MailAccountRef account;
    std::string emailAddress;
};
using MFMailAccountProxyRef = std::shared_ptr<MFMailAccountProxy>;

class MFMailAccountProxyGenerator {
public:
    explicit MFMailAccountProxyGenerator(bool allowsRestrictedAccounts) : allowsRestricted_(allowsRestrictedAccounts) {}
    bool allowsRestrictedAccounts() const { return allowsRestricted_; }
    // The proxy of the account holding `address` (case ignored); none when
    // no account holds it.
    MFMailAccountProxyRef accountProxyContainingEmailAddressIncludingInactiveOriginatingBundleIDSourceAccountManagement(
        const std::string& address, bool includingInactive, const std::optional<std::string>& originatingBundleID,
        int64_t sourceAccountManagement) const;

private:
    bool allowsRestricted_;
};

// An account whose owner forbids mail to outside addresses (a managed
// account's setting, the account property below set to "1").
inline constexpr const char* kMFAccountRestrictedFromSendingExternallyKey = "RestrictedFromSendingExternally";
bool MFAccountIsRestrictedFromSendingExternally(const mail::MailAccount& account);

// The account holding `address` (case ignored), inactive ones only when asked.
mail::MailAccountRef MFAccountContainingEmailAddress(const std::string& address, bool includingInactive);

// The address mail goes out from when nothing names one: the first address
// of the first active account that is not the local one; none without such
// an account.
std::optional<std::string> MFDefaultSendingEmailAddress();

// Header name -> value, as the composition saves them (In-Reply-To, References).
using MFMessageHeaders = std::map<std::string, std::string>;

class MFComposeTypeFactoryDelegate {
public:
    virtual ~MFComposeTypeFactoryDelegate() = default;
    virtual MFMailAccountProxyGenerator& accountProxyGenerator() = 0;
    virtual MFComposeBodyField& bodyField() = 0;
    virtual void setToRecipients(const std::vector<std::string>& recipients) = 0;
    virtual std::vector<std::string> toRecipients() = 0;
    virtual void setCcRecipients(const std::vector<std::string>& recipients) = 0;
    virtual std::vector<std::string> ccRecipients() = 0;
    virtual void setBccRecipients(const std::vector<std::string>& recipients) = 0;
    virtual std::vector<std::string> bccRecipients() = 0;
    virtual void setSubject(const std::string& subject) = 0;
    virtual std::string subject() = 0;
    virtual void setSavedHeaders(const MFMessageHeaders& headers) = 0;
    virtual MFMessageHeaders savedHeaders() = 0;
    virtual void setSendingEmailAddressAddIfNotPresent(const std::string& address, bool addIfNotPresent) = 0;
    virtual std::string sendingEmailAddress() = 0;
    virtual MFMailAccountProxyRef sendingAccountProxy() = 0;
    virtual bool hasAnyHiddenTrailingEmptyQuote() = 0;
    virtual std::vector<MFComposeAttachment> attachments() = 0;
    virtual bool shouldCreateRichTextRepresentation() = 0;
};

class MFComposeTypeFactory {
public:
    // Fills the delegate from the model: recipients, subject (with "Re: "
    // or "Fwd: " for an answer whose subject is empty), the sending
    // address (the model's, else the address of the user's that the
    // original was sent to, else the default account's), the threading
    // headers of a reply, and the body with the original quoted below it;
    // a forward that includes attachments carries the original's.
    static void setupWithCompositionModelDelegate(const MFMailCompositionContext& model,
                                                  MFComposeTypeFactoryDelegate& delegate);
    // The outgoing message written from the delegate's fields: RFC 822,
    // UTF-8, 8-bit; Bcc is written for the delivery to read and leave out.
    // Fails without a sending address or a recipient.
    static prim::Future<mail::MFMailMessageRef> messageFromDelegateOriginatingBundleIDSourceAccountManagement(
        MFComposeTypeFactoryDelegate& delegate, const std::optional<std::string>& originatingBundleID,
        int64_t sourceAccountManagement);
};

// Plain text as HTML: markup characters escaped, line breaks as <br/>.
std::string MFHTMLOfPlainText(std::string_view text);

// The attachments of a message's stored bytes (a forward carries them).
std::vector<MFComposeAttachment> MFAttachmentsOfMessage(const mail::MFMailMessage& message);

// The error domain of a message the factory cannot write.
inline constexpr const char* kMFComposeTypeFactoryErrorDomain = "MFComposeTypeFactoryErrorDomain";

} // namespace tessel::compose
