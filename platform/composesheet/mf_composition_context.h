// The composition context: everything a compose controller starts from
// (compose type, recipients, subject, body, attachments, or an autosaved
// draft to recover), made from a mailto URL, from composition values sent
// by a host application, or field by field.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/primlib/values.h"

namespace tessel::mail {
class MFMailMessage; // platform/mailengine/mf_library.h; held, never looked into here
}

namespace tessel::compose {

// Compose types as the mail code uses them.
enum MFMailComposeType : int64_t {
    MFMailComposeTypeNew = 0,
    MFMailComposeTypeRemote = 1, // a host application's composition
    MFMailComposeTypeReply = 2,
    MFMailComposeTypeReplyAll = 3,
    MFMailComposeTypeForward = 4,
    MFMailComposeTypeRestoreDraft = 5,
    MFMailComposeTypeRecoverAutosave = 6,
    MFMailComposeTypeRestoreOutboxMessage = 7, // a message of the outbox, taken back to be edited
    MFMailComposeTypeContinuation = 9, // a draft handed over from another device
};

// Keys of the composition values a host application sends.
inline constexpr const char* MFMailCompositionValuesAutosaveIdentifier = "MFMailCompositionValuesAutosaveIdentifier";
inline constexpr const char* MFMailCompositionValuesURL = "MFMailCompositionValuesURL";
inline constexpr const char* MFMailCompositionValuesPreferredSendingEmailAddress =
    "MFMailCompositionValuesPreferredSendingEmailAddress";
inline constexpr const char* MFMailCompositionValuesBody = "MFMailCompositionValuesBody";
inline constexpr const char* MFMailCompositionValuesBodyIsHTML = "MFMailCompositionValuesBodyIsHTML";
inline constexpr const char* MFMailCompositionValuesSubject = "MFMailCompositionValuesSubject";
inline constexpr const char* MFMailCompositionValuesToRecipients = "MFMailCompositionValuesToRecipients";
inline constexpr const char* MFMailCompositionValuesCcRecipients = "MFMailCompositionValuesCcRecipients";
inline constexpr const char* MFMailCompositionValuesBccRecipients = "MFMailCompositionValuesBccRecipients";
inline constexpr const char* MFMailCompositionValuesSourceAccountManagement =
    "MFMailCompositionValuesSourceAccountManagement";
inline constexpr const char* MFMailCompositionValuesShowKeyboardImmediately =
    "MFMailCompositionValuesShowKeyboardImmediately";
inline constexpr const char* MFMailCompositionValuesContentInitiallyVisible =
    "MFMailCompositionValuesContentInitiallyVisible";
inline constexpr const char* MFMailCompositionValuesCaretPosition = "MFMailCompositionValuesCaretPosition";

struct MFComposeAttachment {
    std::vector<uint8_t> data;
    std::string mimeType;
    std::string fileName;
    std::string contentID;
    bool isPlaceholder = false;
};

// What a mailto URL says (RFC 6068): recipients, subject, body.
struct MFMailtoFields {
    std::vector<std::string> to, cc, bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
};
// Nullopt when the text is not a mailto URL or is badly percent-encoded.
std::optional<MFMailtoFields> parseMailtoURL(std::string_view url);

// The context's C++ name drops the leading underscore of the platform's
// private class name.
class MFMailCompositionContext {
public:
    explicit MFMailCompositionContext(MFMailComposeType type = MFMailComposeTypeNew);

    // A mailto URL fills the fields; any other URL is kept, fields empty.
    static std::shared_ptr<MFMailCompositionContext> initWithURL(std::string_view url);
    static std::shared_ptr<MFMailCompositionContext> initWithURLComposeTypeOriginalMessage(
        std::string_view url, MFMailComposeType type, std::shared_ptr<mail::MFMailMessage> originalMessage);
    static std::shared_ptr<MFMailCompositionContext> initRecoveringAutosaveWithIdentifier(std::string identifier);
    // Values of a host application; wrongly typed values are ignored one by one.
    static std::shared_ptr<MFMailCompositionContext> initWithCompositionValues(const prim::Dictionary& values);

    MFMailComposeType composeType() const { return composeType_; }
    const std::optional<std::string>& URL() const { return url_; }
    // The message replied to or forwarded; not kept by an autosave.
    const std::shared_ptr<mail::MFMailMessage>& originalMessage() const { return originalMessage_; }
    const std::optional<std::string>& autosaveIdentifier() const { return autosaveIdentifier_; }

    std::string subject;
    std::vector<std::string> toRecipients, ccRecipients, bccRecipients;
    std::string messageBody;
    bool messageBodyIsHTML = false;
    std::optional<std::string> sendingAddress;
    bool usingDefaultAccount = false;
    bool showKeyboardImmediately = false;
    bool contentVisible = true;
    uint64_t caretPosition = 0;
    int64_t sourceAccountManagement = 0;
    std::string originatingBundleID;
    std::vector<MFComposeAttachment> attachments;

    // Answers to a message: the compose view derives recipients, subject
    // and quoted text from the original message.
    static std::shared_ptr<MFMailCompositionContext> initReplyToMessage(std::shared_ptr<mail::MFMailMessage> message) {
        return initWithComposeTypeOriginalMessage(MFMailComposeTypeReply, std::move(message));
    }
    static std::shared_ptr<MFMailCompositionContext> initReplyAllToMessage(std::shared_ptr<mail::MFMailMessage> message) {
        return initWithComposeTypeOriginalMessage(MFMailComposeTypeReplyAll, std::move(message));
    }
    static std::shared_ptr<MFMailCompositionContext> initForwardOfMessage(std::shared_ptr<mail::MFMailMessage> message) {
        return initWithComposeTypeOriginalMessage(MFMailComposeTypeForward, std::move(message));
    }
    // A new draft with the message's recipients, subject, body and
    // attachments, to send once more.
    static std::shared_ptr<MFMailCompositionContext> initSendAgainDraftOfMessage(
        std::shared_ptr<mail::MFMailMessage> message) {
        return initWithComposeTypeOriginalMessage(MFMailComposeTypeRestoreDraft, std::move(message));
    }
    // The two restores: a saved draft, and a message waiting in the outbox.
    static std::shared_ptr<MFMailCompositionContext> initDraftRestoreOfMessage(std::shared_ptr<mail::MFMailMessage> message) {
        return initWithComposeTypeOriginalMessage(MFMailComposeTypeRestoreDraft, std::move(message));
    }
    static std::shared_ptr<MFMailCompositionContext> initOutboxRestoreOfMessage(std::shared_ptr<mail::MFMailMessage> message) {
        return initWithComposeTypeOriginalMessage(MFMailComposeTypeRestoreOutboxMessage, std::move(message));
    }
    static std::shared_ptr<MFMailCompositionContext> initWithComposeTypeOriginalMessage(
        MFMailComposeType type, std::shared_ptr<mail::MFMailMessage> message) {
        auto c = std::make_shared<MFMailCompositionContext>(type);
        c->originalMessage_ = std::move(message);
        return c;
    }

    // How the original message is taken over: load what is not loaded yet,
    // carry its attachments, from this loading context and content.
    bool loadRest = false;
    bool includeAttachments = false;
    bool prefersFirstLineSelection = false;
    MFMessageLoadingContextRef loadingContext;
    MFContentItems originalContent;
    void setLoadRest(bool v) { loadRest = v; }
    void setIncludeAttachments(bool v) { includeAttachments = v; }
    void setPrefersFirstLineSelection(bool v) { prefersFirstLineSelection = v; }
    void setLoadingContext(MFMessageLoadingContextRef context) { loadingContext = std::move(context); }
    void setOriginalContent(MFContentItems content) { originalContent = std::move(content); }

    void setShowKeyboardImmediately(bool v) { showKeyboardImmediately = v; }
    // The attachment (by content ID) this composition marks up: one opened
    // from a document preview is shown over that preview.
    std::optional<std::string> attachmentToMarkupContentID;
    void setAttachmentToMarkupContentID(std::optional<std::string> contentID) {
        attachmentToMarkupContentID = std::move(contentID);
    }
    void setSendingAddress(std::string address) { sendingAddress = std::move(address); }
    void addAttachmentDataMimeTypeFileName(std::vector<uint8_t> data, std::string mimeType, std::string fileName);

    // A property list of the fields, for the autosave store, and back.
    prim::Ref<prim::Dictionary> dictionaryRepresentation() const;
    static std::shared_ptr<MFMailCompositionContext> contextWithDictionaryRepresentation(const prim::Dictionary& d);

private:
    MFMailComposeType composeType_;
    std::optional<std::string> url_;
    std::shared_ptr<mail::MFMailMessage> originalMessage_;
    std::optional<std::string> autosaveIdentifier_;
};

} // namespace tessel::compose
