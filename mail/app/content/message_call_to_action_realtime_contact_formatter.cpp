/*
 * Writes the banner texts for a found contact. The first entry of the list is kept as its concrete
 * class, and each text is worked out anew from its contact and state on every call. The state
 * chooses the wording of the title and the action, while the subtitle depends on which details the
 * contact has.
 */
#include "mail/app/content/message_call_to_action_realtime_contact_formatter.h"

#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionRealtimeContactFormatter>
MessageCallToActionRealtimeContactFormatter::formatterWithCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    auto first = MessageCallToActionFormatterFirstOfKind<MessageCallToActionRealtimeContact>(callsToAction);
    return first ? std::make_shared<MessageCallToActionRealtimeContactFormatter>(std::move(first)) : nullptr;
}

int64_t MessageCallToActionRealtimeContactFormatter::state() const {
    auto found = callToAction_->realtimeContact();
    return found ? found->state() : 0;
}

std::optional<std::string> MessageCallToActionRealtimeContactFormatter::title() const {
    // Every state other than update gets the new-contact wording, whereas actionTitle gives no
    // text for a state it does not know.
    return MessageCallToActionLocalized(state() == hintminer::kHMRealtimeContactUpdate ? "CALL_TO_ACTION_UPDATE_CONTACT"
                                                                                       : "CALL_TO_ACTION_NEW_CONTACT");
}

std::optional<std::string> MessageCallToActionRealtimeContactFormatter::subtitle() const {
    auto found = callToAction_->realtimeContact();
    if (!found) return std::string();
    const auto& contact = found->contact();
    const size_t emails = contact.emailAddresses.size(), phones = contact.phones.size(),
                 postals = contact.postalAddresses.size();
    // Counts kinds, not entries: two phone numbers and nothing else make 1, one phone number and
    // one e-mail address make 2.
    const int kinds = int(emails > 0) + int(phones > 0) + int(postals > 0);
    std::string text;
    if (!contact.name.fullName.empty()) {
        text = contact.name.fullName;
        if (kinds > 1) return text;
    }
    std::string item;
    size_t pickedCount = 0;
    if (phones) {
        item = "\u200E" + contacts::CNPhoneNumberFormattedStringValue(contact.phones.front().phoneNumber);
        pickedCount = phones;
    } else if (emails) {
        item = contact.emailAddresses.front().emailAddress;
        pickedCount = emails;
    } else if (postals) {
        item = contact.postalAddresses.front().address;
        pickedCount = postals;
    } else {
        // No details at all: the result is the name, or an empty string when that is missing too.
        return text;
    }
    text += MessageCallToActionFormat(" %@", {item});
    // Two phones, one e-mail address and one postal address without a name: a phone is shown,
    // pickedCount is 2 and rest is 4 - 2 = 2. With a name rest is 0 here, since several kinds have
    // already returned above.
    const size_t rest = emails + phones + postals - pickedCount;
    if (rest != 0)
        text += MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_MORE_INFO %@"),
                                          {MessageCallToActionCountText(rest)});
    return text;
}

std::optional<std::string> MessageCallToActionRealtimeContactFormatter::actionTitle() const {
    switch (state()) {
    case hintminer::kHMRealtimeContactNew: return MessageCallToActionLocalized("CALL_TO_ACTION_ADD");
    case hintminer::kHMRealtimeContactUpdate: return MessageCallToActionLocalized("CALL_TO_ACTION_UPDATE");
    default: return std::nullopt;
    }
}

} // namespace tessel::quillon
