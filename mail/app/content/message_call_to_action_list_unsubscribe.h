// The call to action of a mailing list's unsubscribe offer: confirmed in an
// alert, it sends the list's unsubscribe message through the outbox.
#pragma once

#include "mail/app/content/message_call_to_action.h"
#include "platform/composesheet/mf_list_unsubscribe.h"

namespace tessel::quillon {

class MessageCallToActionListUnsubscribe final : public MessageCallToAction {
public:
    static std::shared_ptr<MessageCallToActionListUnsubscribe> callToActionForListUnsubscribeSuggestion(
        const prim::Ref<compose::MFListUnsubscribeSuggestion>& suggestion);
    explicit MessageCallToActionListUnsubscribe(prim::Ref<compose::MFListUnsubscribeSuggestion> suggestion);

    prim::Ref<compose::MFListUnsubscribeSuggestion> listUnsubscribeSuggestion() const;
    std::string className() const override { return "MessageCallToActionListUnsubscribe"; }
    std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
    std::optional<std::string> mixedBundleIdentifier() const override;
    bool hideAfterConfirming() const override { return true; }
    std::optional<std::string> title() const override;
    std::optional<std::string> subtitle() const override { return std::nullopt; }
    std::optional<std::string> primaryActionTitle() const override;
    std::optional<std::string> secondaryActionTitle() const override;
    std::shared_ptr<tv::TVViewController> confirmationViewController() override;
    void confirm() override;
    void ignore() override;

protected:
    // All unsubscribe offers rank alike (they have no subtitle to go by).
    int compareSameKind(const MessageCallToAction&) const override { return 0; }
};

} // namespace tessel::quillon
