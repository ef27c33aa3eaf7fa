/*
 * Shows a found calendar event and carries out adding, updating or deleting it. The event's state
 * steers the flow: it decides whether the factory makes an object, whether the texts come from the
 * found event or the calendar's copy, and which controller is offered. The controllers answer
 * through the delegate methods or a handler, which set the completed flag and report. Title,
 * subtitle and primary action are cached on first read, so a later change in the calendar does not
 * alter them.
 */
#include "mail/app/content/message_call_to_action_realtime_event.h"

#include "mail/app/content/message_call_to_action_texts.h"
#include "mail/app/content/message_suggestion_utilities.h"

namespace tessel::quillon {

std::shared_ptr<MessageCallToActionRealtimeEvent> MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(
    const prim::Ref<hintminer::HMRealtimeEvent>& event) {
    // Both the suggestion and the event inside it must exist; later code relies on this.
    if (!event || !event->event()) return nullptr;
    const int64_t state = event->state();
    // The test relies on New and Duplicate being the lowest and highest accepted values, so a
    // state numbered beyond them gives no call to action.
    if (state < hintminer::kHMRealtimeEventNew || state > hintminer::kHMRealtimeEventDuplicate) return nullptr;
    auto action = std::make_shared<MessageCallToActionRealtimeEvent>(event);
    // A duplicate starts out as completed, so its confirmation takes the viewer branch instead of
    // offering to add the event.
    if (state == hintminer::kHMRealtimeEventDuplicate) action->setPrimaryActionCompleted(true);
    return action;
}

MessageCallToActionRealtimeEvent::MessageCallToActionRealtimeEvent(prim::Ref<hintminer::HMRealtimeEvent> event)
    : MessageCallToAction(kMessageCallToActionCategoryRealtimeEvent, std::move(event)) {}

prim::Ref<hintminer::HMRealtimeEvent> MessageCallToActionRealtimeEvent::realtimeEvent() const {
    return prim::cast<hintminer::HMRealtimeEvent>(context());
}

calendar::CalEventRef MessageCallToActionRealtimeEvent::storedEvent() const {
    auto event = realtimeEvent();
    if (!event) return nullptr;
    return calendar::CalEventStore().eventWithUniqueID(event->eventIdentifier());
}

std::optional<std::string> MessageCallToActionRealtimeEvent::title() const {
    if (title_) return *title_;
    std::optional<std::string> text;
    if (auto event = realtimeEvent()) {
        if (event->state() == hintminer::kHMRealtimeEventCancelled) {
            // A cancelled event is named after the calendar's copy, the one that would be deleted.
            // If the calendar has none, there is no title.
            if (auto stored = storedEvent()) text = stored->summary;
        } else if (event->event()) {
            text = event->event()->title;
        }
    }
    title_ = text;
    return text;
}

std::optional<double> MessageCallToActionRealtimeEvent::eventAbsoluteStartTime() const {
    auto event = realtimeEvent();
    if (!event || !event->event()) return std::nullopt;
    if (event->state() == hintminer::kHMRealtimeEventCancelled) {
        auto stored = storedEvent();
        if (!stored) return std::nullopt;
        // The stored start counts seconds from 1970 and the result from the reference date;
        // subtitle adds the same constant back.
        return double(stored->start - kMFReferenceDateSince1970);
    }
    const auto& found = *event->event();
    // The event's wall-clock time, kept, in the device's zone.
    auto components = calendar::CalComponentsOfTimeInZone(found.start, found.startTimeZone);
    // Falls back to reading the start without a zone when the event's own zone gives no
    // components.
    if (!components) components = calendar::CalComponentsOfTimeInZone(found.start, std::nullopt);
    if (!components) return std::nullopt;
    // Rebuilding the components here shifts the instant. An event at 19:00 in a zone two hours
    // ahead of the device becomes 19:00 device time, two hours after the real start. The result
    // suits display and sorting, not finding the actual moment.
    auto local = calendar::CalTimeOfComponentsInZone(*components, calendar::CalDefaultTimeZone());
    if (!local) local = calendar::CalTimeOfComponentsInZone(*components, std::nullopt);
    if (!local) return std::nullopt;
    return double(*local - kMFReferenceDateSince1970);
}

std::optional<std::string> MessageCallToActionRealtimeEvent::subtitle() const {
    if (subtitle_) return *subtitle_;
    std::optional<std::string> text;
    if (auto start = eventAbsoluteStartTime()) {
        auto event = realtimeEvent();
        // The event needs no null test, since a start time is returned just when both the
        // suggestion and its event exist.
        text = calendar::CalStringFactory::sharedInstance().dateStringForDateAllDayStandaloneShortFormat(
            int64_t(*start) + kMFReferenceDateSince1970, event->event()->isAllDay, true, false);
    }
    subtitle_ = text;
    return text;
}

std::optional<std::string> MessageCallToActionRealtimeEvent::primaryActionTitle() const {
    if (action_) return *action_;
    std::optional<std::string> text;
    if (auto event = realtimeEvent()) {
        switch (event->state()) {
        case hintminer::kHMRealtimeEventNew: text = MessageCallToActionLocalized("CALL_TO_ACTION_ADD_EVENT"); break;
        case hintminer::kHMRealtimeEventChanged: text = MessageCallToActionLocalized("CALL_TO_ACTION_UPDATE_EVENT"); break;
        case hintminer::kHMRealtimeEventCancelled: text = MessageCallToActionLocalized("CALL_TO_ACTION_DELETE_EVENT"); break;
        // A duplicate has nothing left to do, so it gets no primary action text.
        default: break;
        }
    }
    action_ = text;
    return text;
}

std::optional<std::string> MessageCallToActionRealtimeEvent::secondaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_IGNORE");
}

std::optional<std::string> MessageCallToActionRealtimeEvent::supplementaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_VIEW_EVENT");
}

void MessageCallToActionRealtimeEvent::prepareConfirmationViewControllerWithHandler(ConfirmationHandler handler) {
    if (!handler) return;
    auto self = std::static_pointer_cast<MessageCallToActionRealtimeEvent>(shared_from_this());
    auto event = realtimeEvent();
    if (isPrimaryActionCompleted()) {
        auto s = session();
        auto stored = s ? s->eventForCallToAction(self) : std::nullopt;
        // Without a session, or without an event stored in it for this action, the handler still
        // runs and receives null.
        if (!stored) {
            handler(nullptr);
            return;
        }
        auto viewer = std::make_shared<calendar::CalEventViewController>(*stored);
        // The event is already dealt with, so the viewer is for reading only.
        viewer->setAllowsEditing(false);
        viewer->setDelegate(std::static_pointer_cast<calendar::CalEventViewDelegate>(self));
        handler(viewer);
        return;
    }
    // The event must not be null from here on, which holds for objects made by the factory.
    switch (event->state()) {
    case hintminer::kHMRealtimeEventNew:
    case hintminer::kHMRealtimeEventChanged: {
        auto s = session();
        auto store = s ? s->eventStore() : nullptr;
        // The session's store is preferred; a new one is made when there is no session or it has
        // no store.
        if (!store) store = std::make_shared<calendar::CalEventStore>();
        std::weak_ptr<MessageCallToActionRealtimeEvent> weak = self;
        MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
            event, store, [weak, handler](std::shared_ptr<calendar::CalEventEditViewController> editor) {
                auto me = weak.lock();
                // Without an editor, or once this object is gone, the handler is not called at
                // all, so a caller must not count on an answer.
                if (!editor || !me) return;
                // The delegate is set before the editor is handed over, so that a save made there
                // finds its way back to this object.
                editor->setEditViewDelegate(std::static_pointer_cast<calendar::CalEventEditViewDelegate>(me));
                handler(editor);
            });
        return;
    }
    case hintminer::kHMRealtimeEventCancelled: {
        std::weak_ptr<MessageCallToActionRealtimeEvent> weak = self;
        handler(MessageSuggestionUtilities::confirmationForCanceledEventHandler(event, [weak](bool deleted) {
            auto me = weak.lock();
            if (!me || !deleted) return;
            // A deletion is reported as ignored, not confirmed. It bypasses both confirm and
            // ignore, so this class sends the suggestions service nothing for it.
            me->setPrimaryActionCompleted(true);
            me->reportIgnored();
        }));
        return;
    }
    default:
        // Other states leave without calling the handler.
        return;
    }
}

void MessageCallToActionRealtimeEvent::confirm() {
    hintminer::HMSuggestionsService::serviceForMail().confirmEventWithCompletion(
        realtimeEvent(), MessageCallToActionLogFailure("#Warning Unable to confirm event: %@", log::Level::Default));
    setPrimaryActionCompleted(true);
    reportConfirmed();
}

void MessageCallToActionRealtimeEvent::ignore() {
    hintminer::HMSuggestionsService::serviceForMail().rejectEventWithCompletion(
        realtimeEvent(), MessageCallToActionLogFailure("#Warning Error rejecting event: %@", log::Level::Default));
    reportIgnored();
}

void MessageCallToActionRealtimeEvent::eventEditViewControllerDidCompleteWithAction(
    calendar::CalEventEditViewController& editor, int64_t action) {
    // Keeps this object alive to the end of the call, as reporting or closing the editor may
    // release other references to it.
    auto self = shared_from_this();
    if (action == calendar::kCalEventEditViewActionSaved) {
        // The saved event goes into the session before confirm, because the viewer branch looks it
        // up there once the action is completed.
        if (auto s = session()) s->setEventForCallToAction(editor.event(), self);
        confirm();
    } else if (action == calendar::kCalEventEditViewActionDeleted) {
        setPrimaryActionCompleted(true);
        reportIgnored();
    }
    // Runs for every outcome; an action that is neither saved nor deleted closes the editor and
    // changes nothing else.
    editor.dismissViewControllerAnimatedCompletion(true);
}

void MessageCallToActionRealtimeEvent::eventViewControllerDidCompleteWithAction(calendar::CalEventViewController& viewer,
                                                                              int64_t) {
    viewer.dismissViewControllerAnimatedCompletion(true);
}

int MessageCallToActionRealtimeEvent::compareSameKind(const MessageCallToAction& other) const {
    const auto a = eventAbsoluteStartTime();
    // The cast is unchecked, so the other object must be of this class.
    const auto b = static_cast<const MessageCallToActionRealtimeEvent&>(other).eventAbsoluteStartTime();
    if (a == b) return 0;
    // An empty optional compares as less than any value, so events without a start time come
    // first, and two of them count as equal above. Otherwise the earlier start comes first.
    return a < b ? -1 : 1;
}

} // namespace tessel::quillon
