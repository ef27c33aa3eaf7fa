// Reply, reply all and forward: triage interactions over one message and its
// loading context that open the compose view with a message derived from
// it, after asking, where needed, whether to download the rest of a partly
// loaded message and whether to include its attachments.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/app/conversation/mf_triage_interaction.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

class MFMessageCompositionTriageInteraction : public MFTriageInteraction {
public:
    // Any kind T of this family over the message and its loading context;
    // the context's loads with content become `originalContent`.
    template <class T>
    static std::shared_ptr<T> interactionWithMessageLoadingContext(const mail::MFMailMessageRef& message,
                                                                   const compose::MFMessageLoadingContextRef& context) {
        auto interaction = std::make_shared<T>();
        interaction->_setMessageLoadingContext(message, context);
        return interaction;
    }

    bool shouldPromptToLoadRestOfMessage() const { return shouldPromptToLoadRestOfMessage_; }
    void setShouldPromptToLoadRestOfMessage(bool v) { shouldPromptToLoadRestOfMessage_ = v; }
    bool shouldPromptForIncludeAttachments() const { return shouldPromptForIncludeAttachments_; }
    void setShouldPromptForIncludeAttachments(bool v) { shouldPromptForIncludeAttachments_ = v; }
    virtual bool includeAttachments() const { return includeAttachments_; }
    void setIncludeAttachments(bool v) { includeAttachments_ = v; }
    bool loadRestOfMessage() const { return loadRestOfMessage_; }
    const mail::MFMailMessageRef& message() const { return message_; }
    const compose::MFMessageLoadingContextRef& loadingContext() const { return loadingContext_; }
    compose::MFContentItems originalContent() const;
    // What the reply quotes instead of the loaded message: the reader's
    // selection, as HTML strings (empty: the message as loaded).
    void setOriginalContent(const std::vector<std::string>& html);
    const std::optional<std::string>& fromAddress() const { return fromAddress_; }
    void setFromAddress(std::optional<std::string> address) { fromAddress_ = std::move(address); }

    // Asks what needs asking, then performs; the completion hears false when
    // a sheet was cancelled.
    void performInteractionWithCompletion(Completion completion) override;
    // Without a context nothing is presented.
    void presentComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context);

    prim::Future<bool> _confirmLoadingRestOfMessage();
    prim::Future<bool> _confirmIncludingAttachments();

    MFMessageCompositionTriageInteraction() = default;

protected:
    // A swiped row stays open until the compose flow has settled.
    bool _swipeActionDismissesSwipedRow() const override { return false; }
    // Hands the context to the application's compose presentation.
    virtual void _showComposeWithContext(const std::shared_ptr<compose::MFMailCompositionContext>& context);
    // A sheet of two answers; cancelling it cancels the future.
    prim::Future<bool> _askWithSheet(const std::string& titleKey, const std::string& yesKey, const std::string& noKey);

private:
    void _setMessageLoadingContext(const mail::MFMailMessageRef& message,
                                   const compose::MFMessageLoadingContextRef& context);

    bool shouldPromptToLoadRestOfMessage_ = true;
    bool shouldPromptForIncludeAttachments_ = false;
    bool includeAttachments_ = false;
    bool loadRestOfMessage_ = false;
    mail::MFMailMessageRef message_;
    compose::MFMessageLoadingContextRef loadingContext_;
    std::shared_ptr<std::pair<std::mutex, compose::MFContentItems>> originalContent_ =
        std::make_shared<std::pair<std::mutex, compose::MFContentItems>>();
    std::optional<std::string> fromAddress_;
    compose::MFContentItems selectedContent_;
};

class MFReplyTriageInteraction : public MFMessageCompositionTriageInteraction {
public:
    std::string title() const override;

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override { return "MFSwipeActionIconReply"; }
};

class MFReplyAllTriageInteraction : public MFMessageCompositionTriageInteraction {
public:
    std::string title() const override;
    // Only when, besides the user, more than one person is in the message.
    bool isPermitted() const override;

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override { return "MFSwipeActionIconReplyAll"; }
};

class MFForwardTriageInteraction : public MFMessageCompositionTriageInteraction {
public:
    MFForwardTriageInteraction() { setShouldPromptForIncludeAttachments(true); }
    std::string title() const override;
    // Its own report: source type 1.
    QRMMailFeatureEngagementReport forwardEngagementReport() const;

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override { return "MFSwipeActionIconForward"; }
};

// Sends a sent message once more, attachments always included.
class MFSendAgainTriageInteraction : public MFMessageCompositionTriageInteraction {
public:
    std::string title() const override;
    bool includeAttachments() const override { return true; }
    // Only for messages in a sent mailbox.
    bool isPermitted() const override;

protected:
    void _performInteraction_Internal() override;
};

// Prints the message through the platform's print controller.
class MFPrintTriageInteraction : public MFMessageCompositionTriageInteraction {
public:
    std::string title() const override;

protected:
    void _performInteraction_Internal() override;
};

// A support aid: a new message with the message attached whole as
// "<subject>.eml", to the address in "TriageTeamEmailAddress" when set.
inline constexpr const char* kTriageTeamEmailAddressKey = "TriageTeamEmailAddress";

class MFSendAsEMLTriageInteraction : public MFMessageCompositionTriageInteraction {
public:
    std::string title() const override;
    bool forTriageTeam() const { return forTriageTeam_; }
    void setForTriageTeam(bool v) { forTriageTeam_ = v; }

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override { return "draftsmbox.png"; }

private:
    bool forTriageTeam_ = false;
};

} // namespace tessel::quillon
