/*
 * Builds the event editor, the deletion sheet and the combined app icon for calls to action. An
 * editor request switches touch input off, then runs geocoding and a timer side by side; whichever
 * ends first turns touch back on and hands over an editor, or null when there is no event to edit.
 * New events are converted for the given store, changed ones merged into a copy of the stored
 * event. The sheet looks its event up when built and acts only when a button is tapped.
 */
#include "mail/app/content/message_suggestion_utilities.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "mail/app/content/message_call_to_action.h"
#include "mail/app/content/message_call_to_action_texts.h"
#include "mail/app/model/mail_app_services.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

// Ends the process in every build, unlike an assert that NDEBUG removes, after naming the missing
// argument in the log and on stderr.
void requireParameter(bool given, const char* name) {
    if (given) return;
    messageSuggestionsLog().fault("Invalid parameter not satisfying: %{public}s", name);
    std::fprintf(stderr, "Invalid parameter not satisfying: %s\n", name);
    std::abort();
}

// Begin and end calls must balance, so each call with true needs exactly one later call with
// false. Without an application object nothing happens.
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
    // This return comes before touch input is switched off, so it has nothing to restore.
    if ((state != hintminer::kHMRealtimeEventNew && state != hintminer::kHMRealtimeEventChanged) || !realtimeEvent->event()) {
        messageSuggestionsLog().notice("#Warning ERR: Opening an event edit view for an event with state: %d.", int(state));
        completion(nullptr);
        return;
    }
    setIgnoringInteraction(true);

    // The geocoded event and the end of the wait both finish; the later one
    // finds the flag set. The flag is only touched on the main queue.
    auto finished = std::make_shared<bool>(false);
    // The geocoding callback and the timer each hold a copy of this closure, so the flag sits
    // behind a shared pointer. A plain captured bool would be separate in each copy, and
    // completion could run twice.
    auto finish = [realtimeEvent, eventStore, completion, finished](hintminer::HMEventRef found) {
        if (*finished) return;
        *finished = true;
        setIgnoringInteraction(false);
        // Null comes from the timer, or from geocoding without a result. The event found at first
        // is used then; it was checked to exist before the wait began.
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
    // The callback is not assumed to arrive on the main queue, so it moves there before the flag
    // is read. If it runs at once on the main queue, the editor is delivered before the timer
    // below is set.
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
    // Looked up once, while the sheet is built, and captured by the delete action. With no stored
    // event that action removes nothing but still confirms the cancellation to the suggestions
    // service.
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

std::shared_ptr<tv::TVImage> MessageSuggestionUtilities::iconStackImageForCallsToActionMixedDisplay(
    const std::vector<MessageCallToActionRef>& callsToAction, bool mixedDisplay) {
    const auto keyOf = [mixedDisplay](const MessageCallToAction& action) {
        return mixedDisplay ? action.mixedBundleIdentifier() : action.bundleIdentifier();
    };
    // Identifiers not handled yet. Each is taken out on first use, which gives one icon per
    // identifier in the order of the actions: A, A, B yields the icons of A and B.
    std::set<std::string> pending;
    for (const auto& action : callsToAction)
        if (action)
            if (auto key = keyOf(*action)) pending.insert(*key);

    std::vector<tv::TVImagePtr> icons;
    tv::TVSize size{0, 0};
    for (const auto& action : callsToAction) {
        if (!action) continue;
        const auto key = keyOf(*action);
        if (!key || !pending.count(*key)) continue;
        if (icons.size() == 2) break;
        auto icon = action->notificationAppIcon();
        pending.erase(*key);
        if (!icon) continue;
        if (icons.empty()) {
            size = icon->size();
        } else {
            // The canvas grows by one offset: a first icon of 30 by 30 makes it 42 by 40.
            size.width += kIconStackOffsetX;
            size.height += kIconStackOffsetY;
        }
        icons.push_back(std::move(icon));
    }
    if (icons.empty()) return nullptr;
    if (icons.size() == 1) return icons.front();

    auto services = MailAppServices::shared();
    const bool rightToLeft = services && services->prefersRightToLeftInterfaceLayout();
    std::vector<tv::TVImage::Part> parts;
    for (size_t i = 0; i < icons.size(); ++i) {
        // Left to right the icons sit at x 0 and 12, right to left at 12 and 0; y is 0 and 10
        // either way.
        const double x = (rightToLeft ? double(icons.size() - 1 - i) : double(i)) * kIconStackOffsetX;
        parts.push_back({icons[i], {x, double(i) * kIconStackOffsetY, icons[i]->size().width, icons[i]->size().height}});
    }
    return tv::TVImage::imageWithParts("MessageSuggestionIconStack", size, std::move(parts));
}

} // namespace tessel::quillon
