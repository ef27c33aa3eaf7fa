/*
 * Narrows the list to its first entry, cast to an unsubscribe offer, and wraps that in a
 * formatter; an entry of another class stops the process in the cast helper.
 */
#include "mail/app/content/message_call_to_action_list_unsubscribe_formatter.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionListUnsubscribeFormatter>
MessageCallToActionListUnsubscribeFormatter::formatterWithCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    auto first = MessageCallToActionFormatterFirstOfKind<MessageCallToActionListUnsubscribe>(callsToAction);
    return first ? std::make_shared<MessageCallToActionListUnsubscribeFormatter>(std::move(first)) : nullptr;
}

} // namespace tessel::quillon
