// Banner texts of found contacts: those of the first one.
#pragma once

#include "mail/app/content/message_call_to_action_formatter.h"
#include "mail/app/content/message_call_to_action_realtime_contact.h"

namespace tessel::quillon {

class MessageCallToActionRealtimeContactFormatter final : public MessageCallToActionFormatter {
public:
    static std::shared_ptr<MessageCallToActionRealtimeContactFormatter> formatterWithCallsToAction(
        const std::vector<MessageCallToActionRef>& callsToAction);
    explicit MessageCallToActionRealtimeContactFormatter(std::shared_ptr<MessageCallToActionRealtimeContact> action)
        : callToAction_(std::move(action)) {}

    std::optional<std::string> title() const override;
    // The name alone when the contact has it and more than one kind of
    // detail; else one detail (a phone number, else an address, else a
    // postal address) after the name and a space, and how many details of
    // the other kinds there are besides.
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> actionTitle() const override;

private:
    int64_t state() const;
    std::shared_ptr<MessageCallToActionRealtimeContact> callToAction_;
};

} // namespace tessel::quillon
