#include "mail/app/content/message_suggestion_utilities.h"

#include <cstdio>
#include <cstdlib>

#include "mail/app/content/message_call_to_action_texts.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

void requireParameter(bool given, const char* name) {
    if (given) return;
    messageSuggestionsLog().fault("Invalid parameter not satisfying: %{public}s", name);
    std::fprintf(stderr, "Invalid parameter not satisfying: %s\n", name);
    std::abort();
}

void setIgnoringInteraction(bool ignoring) {
    auto app = tv::TVApplication::sharedApplication();
    if (!app) return;
    if (ignoring)
        app->beginIgnoringInteractionEvents();
    else
        app->endIgnoringInteractionEvents();
}

} // namespace

void MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
    const prim::Ref<hintminer::HMRealtimeEvent>& realtimeEvent, const calendar::CalEventStoreRef& eventStore,
    EditorCompletion completion) {
    requireParameter(bool(realtimeEvent), "realtimeEvent");
    requireParameter(bool(eventStore), "eventStore");
    requireParameter(bool(completion), "completion");
    const int64_t state = realtimeEvent->state();
    if ((state != hintminer::kHMRealtimeEventNew && state != hintminer::kHMRealtimeEventChanged) || !realtimeEvent->event()) {
        messageSuggestionsLog().notice("#Warning ERR: Opening an event edit view for an event with state: %d.", int(state));
        completion(nullptr);
        return;
    }
    setIgnoringInteraction(true);

    // The geocoded event and the end of the wait both finish; the later one
    // finds the flag set. The flag is only touched on the main queue.
    auto finished = std::make_shared<bool>(false);
    auto finish = [realtimeEvent, eventStore, completion, finished](hintminer::HMEventRef found) {
        if (*finished) return;
        *finished = true;
        setIgnoringInteraction(false);
        if (!found) found = realtimeEvent->event();
        std::optional<calendar::CalEvent> event;
        if (realtimeEvent->state() == hintminer::kHMRealtimeEventNew) {
            event = found->toCLDEventWithStore(*eventStore);
        } else if (auto stored = eventStore->eventWithUniqueID(realtimeEvent->eventIdentifier())) {
            event = *stored;
            found->mergeIntoCLDEventWithStore(*event, *eventStore);
        }
        if (!event) {
            messageSuggestionsLog().notice("#Warning ERR: Opening an event edit view for an event that is not stored");
            completion(nullptr);
            return;
        }
        auto editor = std::make_shared<calendar::CalEventEditViewController>(std::move(*event), eventStore);
        editor->setHidesBottomBarWhenPushed(true);
        completion(editor);
    };
    realtimeEvent->event()->geocodeWithCallback([finish](hintminer::HMEventRef geocoded) {
        auto main = dispatch::Queue::main();
        if (main->isCurrent())
            finish(std::move(geocoded));
        else
            main->async([finish, geocoded] { finish(geocoded); });
    });
    dispatch::Queue::main()->asyncAfter(kGeocodingWait, [finish] { finish(nullptr); });
}

void MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventCompletion(
    const prim::Ref<hintminer::HMRealtimeEvent>& realtimeEvent, EditorCompletion completion) {
    requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
        realtimeEvent, std::make_shared<calendar::CalEventStore>(), std::move(completion));
}

std::shared_ptr<tv::TVAlertController> MessageSuggestionUtilities::confirmationForCanceledEventHandler(
    const prim::Ref<hintminer::HMRealtimeEvent>& realtimeEvent, std::function<void(bool)> handler) {
    auto store = std::make_shared<calendar::CalEventStore>();
    auto stored = realtimeEvent ? store->eventWithUniqueID(realtimeEvent->eventIdentifier()) : nullptr;
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        {}, {}, tv::TVAlertControllerStyle::ActionSheet);
    sheet->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MessageCallToActionLocalized("CALL_TO_ACTION_DELETE_EVENT"), tv::TVAlertActionStyle::Destructive,
        [handler, realtimeEvent, stored](tv::TVAlertAction&) {
            if (handler) handler(true);
            if (stored) {
                std::string error;
                if (!calendar::CalEventStore::removeEventWithUniqueIDSpan(stored->uid, 0, &error))
                    messageSuggestionsLog().notice("#Warning error removing event: %@", error);
            }
            hintminer::HMSuggestionsService::serviceForMail().confirmEventWithCompletion(
                realtimeEvent,
                MessageCallToActionLogFailure("#Warning Unable to confirm event cancellation: %@", log::Level::Default));
        }));
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MessageCallToActionLocalized("CANCEL"), tv::TVAlertActionStyle::Cancel, [handler](tv::TVAlertAction&) {
            if (handler) handler(false);
        }));
    return sheet;
}

} // namespace tessel::quillon
