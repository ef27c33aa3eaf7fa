/*
 * Words the banner for exactly two events; the subtitle indexes the sorted list at 0 and 1, so the
 * earlier event comes first.
 */
#include "mail/app/content/message_call_to_action_realtime_event_formatter.h"
#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

std::optional<std::string> MessageCallToActionRealtimeTwoEventFormatter::title() const {
    return MessageCallToActionPluralFormat("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 2);
}

std::optional<std::string> MessageCallToActionRealtimeTwoEventFormatter::subtitle() const {
    const auto all = events();
    // On a shared day the date is given once, followed by both times; otherwise two dates are
    // given without times. Each text uses its own event's zone, although the day test uses the
    // first one's.
    if (eventsOnSameDay())
        return MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_SUBTITLE_2_EVENTS_SAME_DAY %@ %@ %@"),
                                         {startDateText(*all[0]), startTimeText(*all[0]), startTimeText(*all[1])});
    return MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_SUBTITLE_2_EVENTS_DIFFERENT_DAY %@ %@"),
                                     {startDateText(*all[0]), startDateText(*all[1])});
}

std::optional<std::string> MessageCallToActionRealtimeTwoEventFormatter::actionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_VIEW");
}

} // namespace tessel::quillon
