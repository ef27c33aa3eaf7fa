/*
 * Words the banner for a longer list, giving the count in the title and only the earliest event's
 * day in the subtitle.
 */
#include "mail/app/content/message_call_to_action_realtime_event_formatter.h"
#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

std::optional<std::string> MessageCallToActionRealtimeMultipleEventFormatter::title() const {
    return MessageCallToActionPluralFormat("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", callsToAction().size());
}

std::optional<std::string> MessageCallToActionRealtimeMultipleEventFormatter::subtitle() const {
    // Sorting makes the front the earliest start. front() needs a non-empty list, which
    // formatterWithCallsToAction ensures by returning null for an empty one.
    const auto first = events().front();
    const char* key = eventsOnSameDay() ? "CALL_TO_ACTION_SUBTITLE_N_EVENTS_SAME_DAY %@"
                                        : "CALL_TO_ACTION_SUBTITLE_N_EVENTS_DIFFENT_DAY %@";
    return MessageCallToActionFormat(MessageCallToActionLocalized(key), {startDateText(*first)});
}

std::optional<std::string> MessageCallToActionRealtimeMultipleEventFormatter::actionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_VIEW");
}

} // namespace tessel::quillon
