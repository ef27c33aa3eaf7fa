// The calendar side of event calls to action: the editor of a found event
// (after a short wait for its geocoded location) and the sheet that deletes
// a cancelled event. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "mail/app/content/mf_suggestion_handling_delegate.h"
#include "platform/calendarpanels/cal_event_views.h"
#include "platform/hintminer/hm_realtime_suggestions.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {

class MessageSuggestionUtilities {
public:
    // How long the editor waits for geocoding: one twelfth of a second.
    static constexpr std::chrono::microseconds kGeocodingWait{83333};

    using EditorCompletion = std::function<void(std::shared_ptr<calendar::CalEventEditViewController>)>;
    // The editor for a new (state 1) or changed (state 2) event, on the
    // main queue; none for the other states. Touch input is off until the
    // geocoded event or the wait's end, whichever comes first. Every
    // argument must be given.
    static void requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
        const prim::Ref<hintminer::HMRealtimeEvent>& realtimeEvent, const calendar::CalEventStoreRef& eventStore,
        EditorCompletion completion);
    static void requestEventEditingControllerForRealtimeEventCompletion(
        const prim::Ref<hintminer::HMRealtimeEvent>& realtimeEvent, EditorCompletion completion);

    // The action sheet that deletes the stored event a cancellation names;
    // `handler` learns whether it was deleted.
    static std::shared_ptr<tv::TVAlertController> confirmationForCanceledEventHandler(
        const prim::Ref<hintminer::HMRealtimeEvent>& realtimeEvent, std::function<void(bool deleted)> handler);

    // The application icons of the calls to action, at most two, the
    // second stacked 12 points right and 10 points down of the first
    // (mirrored right to left); one icon alone as it is; none without
    // icons. A mixed display goes by each one's mixed bundle identifier.
    static constexpr double kIconStackOffsetX = 12;
    static constexpr double kIconStackOffsetY = 10;
    static std::shared_ptr<tv::TVImage> iconStackImageForCallsToActionMixedDisplay(
        const std::vector<MessageCallToActionRef>& callsToAction, bool mixedDisplay);
};

} // namespace tessel::quillon
