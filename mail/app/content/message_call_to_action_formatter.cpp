/*
 * Chooses a banner formatter by the set of categories found in a list. One function reduces the
 * list to a Kind, the other turns that Kind into an object of the matching class. The exit for
 * programming errors is here too; it does not return.
 */
#include "mail/app/content/message_call_to_action_formatter.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "mail/app/content/message_call_to_action_list_unsubscribe_formatter.h"
#include "mail/app/content/message_call_to_action_mixed_formatter.h"
#include "mail/app/content/message_call_to_action_realtime_contact_formatter.h"
#include "mail/app/content/message_call_to_action_realtime_event_formatter.h"
#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

void MessageCallToActionFormatterFail(const std::string& reason) {
    // The reason is written out first, because abort ends the process without running destructors.
    messageSuggestionsLog().fault("%{public}s", reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::abort();
}

MessageCallToActionFormatter::Kind MessageCallToActionFormatter::formatterClassForCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    std::set<int64_t> categories;
    for (const auto& action : callsToAction)
        if (action) categories.insert(action->category());
    // Three contacts leave one category and go on to the switch. A contact and an event leave two,
    // and an empty list leaves zero, so both of those are Mixed.
    if (categories.size() != 1) return Kind::Mixed;
    switch (*categories.begin()) {
    case kMessageCallToActionCategoryRealtimeContact: return Kind::Contact;
    case kMessageCallToActionCategoryRealtimeEvent: return Kind::Event;
    case kMessageCallToActionCategoryListUnsubscribe: return Kind::ListUnsubscribe;
    default: return Kind::None;
    }
}

std::shared_ptr<MessageCallToActionFormatter> MessageCallToActionFormatter::formatterWithCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    switch (formatterClassForCallsToAction(callsToAction)) {
    case Kind::Contact: return MessageCallToActionRealtimeContactFormatter::formatterWithCallsToAction(callsToAction);
    case Kind::Event: return MessageCallToActionRealtimeEventFormatter::formatterWithCallsToAction(callsToAction);
    case Kind::ListUnsubscribe:
        return MessageCallToActionListUnsubscribeFormatter::formatterWithCallsToAction(callsToAction);
    // This formatter gets the whole list because it counts every category; the contact and
    // unsubscribe formatters keep just the first entry.
    case Kind::Mixed: return std::make_shared<MessageCallToActionMixedFormatter>(callsToAction);
    case Kind::None: break;
    }
    return nullptr;
}

} // namespace tessel::quillon
