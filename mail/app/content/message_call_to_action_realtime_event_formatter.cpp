/*
 * Turns a list of calls to action into the banner formatter that suits its length, checking the
 * entries and sorting them by start on the way. The formatter subclasses build their texts from
 * the helpers here, which show a start in its own event's zone but compare days in the first
 * event's zone. They rely on the order and the pointer checks settled at creation.
 */
#include "mail/app/content/message_call_to_action_realtime_event_formatter.h"

#include <algorithm>

#include "platform/calendarpanels/cal_event_views.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionRealtimeEventFormatter> MessageCallToActionRealtimeEventFormatter::formatterWithCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    std::vector<std::shared_ptr<MessageCallToActionRealtimeEvent>> sorted;
    for (const auto& action : callsToAction) {
        auto event = std::dynamic_pointer_cast<MessageCallToActionRealtimeEvent>(action);
        // The sort below, events() and the subclasses dereference both pointers without a test, so
        // they depend on this check.
        if (!event || !event->realtimeEvent() || !event->realtimeEvent()->event())
            MessageCallToActionFormatterFail("Unexpected object in array: " + (action ? action->description() : "(null)"));
        sorted.push_back(std::move(event));
    }
    // Stable, so events with equal starts keep the caller's order; that also fixes whose zone
    // eventsOnSameDay uses.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a->realtimeEvent()->event()->start < b->realtimeEvent()->event()->start;
    });
    switch (sorted.size()) {
    case 0: return nullptr;
    case 1: return std::make_shared<MessageCallToActionRealtimeSingleEventFormatter>(std::move(sorted));
    case 2: return std::make_shared<MessageCallToActionRealtimeTwoEventFormatter>(std::move(sorted));
    default: return std::make_shared<MessageCallToActionRealtimeMultipleEventFormatter>(std::move(sorted));
    }
}

std::vector<hintminer::HMEventRef> MessageCallToActionRealtimeEventFormatter::events() const {
    std::vector<hintminer::HMEventRef> events;
    for (const auto& action : callsToAction_) events.push_back(action->realtimeEvent()->event());
    return events;
}

std::string MessageCallToActionRealtimeEventFormatter::startTimeText(const hintminer::HMEvent& event) {
    return calendar::CalShortTimeString(event.start, event.startTimeZone);
}

std::string MessageCallToActionRealtimeEventFormatter::startDateText(const hintminer::HMEvent& event) {
    return calendar::CalMediumDateString(event.start, event.startTimeZone);
}

bool MessageCallToActionRealtimeEventFormatter::eventsOnSameDay() const {
    const auto all = events();
    if (all.empty()) return true;
    const auto& zone = all.front()->startTimeZone;
    const auto day = [&](const hintminer::HMEvent& e) {
        // One zone for every event: starts at 23:30 and 00:30 there are different days though an
        // hour apart.
        auto c = calendar::CalComponentsOfTimeInZone(e.start, zone);
        if (!c) c = calendar::CalComponentsOfTimeInZone(e.start, std::nullopt);
        return c ? std::optional(std::make_tuple(c->year, c->month, c->day)) : std::nullopt;
    };
    const auto first = day(*all.front());
    // A day that can't be computed even without a zone is nullopt, and two of those compare equal.
    return std::all_of(all.begin(), all.end(), [&](const auto& e) { return day(*e) == first; });
}

} // namespace tessel::quillon
