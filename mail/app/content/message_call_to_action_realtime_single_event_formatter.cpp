/*
 * Words the banner for one event from its state and from whether its primary action is completed.
 * The title depends on the state alone, while the button and the accessory change on completion,
 * so a finished event keeps its title but offers viewing. The subtitle is the call to action's
 * own.
 */
#include "mail/app/content/message_call_to_action_realtime_event_formatter.h"
#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

std::optional<std::string> MessageCallToActionRealtimeSingleEventFormatter::title() const {
    switch (callsToAction().front()->realtimeEvent()->state()) {
    case hintminer::kHMRealtimeEventNew:
    case hintminer::kHMRealtimeEventDuplicate:
        return MessageCallToActionPluralFormat("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 1);
    case hintminer::kHMRealtimeEventChanged: return MessageCallToActionLocalized("CALL_TO_ACTION_EVENT_UPDATED");
    case hintminer::kHMRealtimeEventCancelled: return MessageCallToActionLocalized("CALL_TO_ACTION_EVENT_CANCELED");
    // A state outside the four cases gives an empty text, not nullopt.
    default: return std::string();
    }
}

std::optional<std::string> MessageCallToActionRealtimeSingleEventFormatter::subtitle() const {
    return callsToAction().front()->subtitle();
}

std::optional<std::string> MessageCallToActionRealtimeSingleEventFormatter::actionTitle() const {
    const auto& action = callsToAction().front();
    // Tested before the state, or a completed addition would still offer to add. A duplicate
    // starts out completed and so gets its text here, which is why the switch has no case for it.
    if (action->isPrimaryActionCompleted()) return MessageCallToActionLocalized("CALL_TO_ACTION_VIEW");
    switch (action->realtimeEvent()->state()) {
    case hintminer::kHMRealtimeEventNew: return MessageCallToActionLocalized("CALL_TO_ACTION_ADD");
    case hintminer::kHMRealtimeEventChanged: return MessageCallToActionLocalized("CALL_TO_ACTION_UPDATE");
    case hintminer::kHMRealtimeEventCancelled: return MessageCallToActionLocalized("CALL_TO_ACTION_DELETE");
    default: return std::string();
    }
}

int64_t MessageCallToActionRealtimeSingleEventFormatter::accessoryType() const {
    return callsToAction().front()->isPrimaryActionCompleted() ? kMessageCallToActionAccessoryNone
                                                               : kMessageCallToActionAccessoryDismiss;
}

} // namespace tessel::quillon
