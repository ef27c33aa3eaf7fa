#include "mail/app/content/message_call_to_action_list_unsubscribe_formatter.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionListUnsubscribeFormatter>
MessageCallToActionListUnsubscribeFormatter::formatterWithCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    if (callsToAction.empty()) return nullptr;
    auto first = std::dynamic_pointer_cast<MessageCallToActionListUnsubscribe>(callsToAction.front());
    if (!first)
        MessageCallToActionFormatterFail("Unexpected object in array: " +
                                         (callsToAction.front() ? callsToAction.front()->description() : "(null)"));
    return std::make_shared<MessageCallToActionListUnsubscribeFormatter>(std::move(first));
}

} // namespace tessel::quillon
