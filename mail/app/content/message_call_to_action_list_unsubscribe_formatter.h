// Banner texts of unsubscribe offers: those of the first one.
#pragma once

#include "mail/app/content/message_call_to_action_formatter.h"
#include "mail/app/content/message_call_to_action_list_unsubscribe.h"

namespace tessel::quillon {

class MessageCallToActionListUnsubscribeFormatter final : public MessageCallToActionFormatter {
public:
    // None for an empty list; the first call to action must be an
    // unsubscribe offer.
    static std::shared_ptr<MessageCallToActionListUnsubscribeFormatter> formatterWithCallsToAction(
        const std::vector<MessageCallToActionRef>& callsToAction);
    explicit MessageCallToActionListUnsubscribeFormatter(std::shared_ptr<MessageCallToActionListUnsubscribe> action)
        : callToAction_(std::move(action)) {}

    std::optional<std::string> title() const override { return callToAction_->title(); }
    std::optional<std::string> subtitle() const override { return callToAction_->subtitle(); }
    std::optional<std::string> actionTitle() const override { return callToAction_->primaryActionTitle(); }

private:
    std::shared_ptr<MessageCallToActionListUnsubscribe> callToAction_;
};

} // namespace tessel::quillon
