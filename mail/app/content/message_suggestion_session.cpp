/*
 * Keeps a set of calls to action and a map of the results saved for them, both keyed by the
 * actions' own hash and equality, not by pointer. Adding an action gives it a shared pointer to
 * the session, and its reports come back through didConfirmAction and didIgnoreAction. Those
 * shrink the set but leave the map alone, so a saved contact or event can still be looked up after
 * its action has left. Broken preconditions end in fail, which does not return.
 */
#include "mail/app/content/message_suggestion_session.h"

#include <cstdio>
#include <cstdlib>

#include "mail/app/content/message_call_to_action_realtime_contact.h"
#include "mail/app/content/message_call_to_action_realtime_event.h"
#include "mail/app/content/message_call_to_action_texts.h"
#include "mail/app/content/message_suggestion_session_proxy.h"

namespace tessel::quillon {

namespace {

// Because fail never returns, the code after a require can rely on its condition.
void require(bool satisfied, const char* condition) {
    if (!satisfied) MessageSuggestionSession::fail(std::string("Invalid parameter not satisfying: ") + condition);
}

} // namespace

void MessageSuggestionSession::fail(const std::string& reason) {
    messageSuggestionsLog().fault("%{public}s", reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::abort();
}

// The session must be owned by a shared_ptr before anything is added: addCallsToAction calls
// shared_from_this, which throws on an object without an owner.
std::shared_ptr<MessageSuggestionSession> MessageSuggestionSession::initWithCallsToAction(
    const std::vector<MessageCallToActionRef>& callsToAction) {
    auto session = std::make_shared<MessageSuggestionSession>();
    session->addCallsToAction(callsToAction);
    return session;
}

void MessageSuggestionSession::addCallsToAction(const std::vector<MessageCallToActionRef>& callsToAction) {
    const auto self = sharedSession();
    for (const auto& action : callsToAction) {
        if (!action) continue;
        // If an equal action is already held, that one stays and the newcomer is not stored. The
        // newcomer is still pointed at the session, and a report from it erases the equal one
        // held.
        callsToAction_.insert(action);
        action->setSession(self);
    }
}

std::vector<MessageCallToActionRef> MessageSuggestionSession::callsToAction() const {
    return {callsToAction_.begin(), callsToAction_.end()};
}

calendar::CalEventStoreRef MessageSuggestionSession::eventStore() {
    // Made on first request and then kept, so later callers work with the same store.
    if (!eventStore_) eventStore_ = std::make_shared<calendar::CalEventStore>();
    return eventStore_;
}

void MessageSuggestionSession::setContactForCallToAction(contacts::CNContactRef contact,
                                                         const MessageCallToActionRef& action) {
    require(contact != nullptr, "contact && [contact isKindOfClass:CNContact.class]");
    // The cast gives null for a null action as well as for one of another kind, so one check
    // covers both.
    require(std::dynamic_pointer_cast<MessageCallToActionRealtimeContact>(action) != nullptr,
            "callToAction && [callToAction isKindOfClass:MessageCallToActionRealtimeContact.class]");
    // The map exists only once something was saved. Saving again for an equal action replaces the
    // earlier result.
    if (!resultsMapping_) resultsMapping_.emplace();
    (*resultsMapping_)[action] = std::move(contact);
}

void MessageSuggestionSession::setEventForCallToAction(calendar::CalEvent event, const MessageCallToActionRef& action) {
    // A calendar event is a value here, so it is always "given"; the
    // stand-in's events carry no store, so which store made one cannot be
    // asked.
    require(std::dynamic_pointer_cast<MessageCallToActionRealtimeEvent>(action) != nullptr,
            "callToAction && [callToAction isKindOfClass:MessageCallToActionRealtimeEvent.class]");
    if (!resultsMapping_) resultsMapping_.emplace();
    (*resultsMapping_)[action] = std::move(event);
}

contacts::CNContactRef MessageSuggestionSession::contactForCallToAction(const MessageCallToActionRef& action) {
    require(action != nullptr, "callToAction");
    if (!resultsMapping_) return nullptr;
    const auto it = resultsMapping_->find(action);
    if (it == resultsMapping_->end()) return nullptr;
    // An entry that holds an event gives null here, not an exception.
    const auto* contact = std::get_if<contacts::CNContactRef>(&it->second);
    return contact ? *contact : nullptr;
}

std::optional<calendar::CalEvent> MessageSuggestionSession::eventForCallToAction(const MessageCallToActionRef& action) {
    require(action != nullptr, "callToAction");
    // A saved event takes precedence; the calendar is asked only when the map has none for this
    // action.
    if (resultsMapping_) {
        const auto it = resultsMapping_->find(action);
        if (it != resultsMapping_->end())
            if (const auto* event = std::get_if<calendar::CalEvent>(&it->second)) return *event;
    }
    // An event already in the calendar has nothing saved: it names the stored one.
    if (auto eventAction = std::dynamic_pointer_cast<MessageCallToActionRealtimeEvent>(action)) {
        const auto found = eventAction->realtimeEvent();
        if (found && found->state() == hintminer::kHMRealtimeEventDuplicate)
            if (auto stored = eventStore()->eventWithUniqueID(found->eventIdentifier())) return *stored;
    }
    return std::nullopt;
}

void MessageSuggestionSession::didConfirmAction(const MessageCallToActionRef& action) {
    // The locked pointer keeps the handler alive during the call. A null action still reaches the
    // handler but erases nothing.
    if (auto d = delegate()) d->didConfirmAction(action);
    if (action && action->hideAfterConfirming()) callsToAction_.erase(action);
}

void MessageSuggestionSession::didIgnoreAction(const MessageCallToActionRef& action) {
    if (auto d = delegate()) d->didIgnoreAction(action);
    if (action) callsToAction_.erase(action);
}

void MessageSuggestionSession::showConfirmationForActionPresentationSource(const MessageCallToActionRef&,
                                                                           const std::shared_ptr<tv::TVView>&) {
    fail("session should never see this called");
}

void MessageSuggestionSession::displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>&,
                                                                              const std::shared_ptr<tv::TVView>&) {
    fail("session should never see this called");
}

void MessageSuggestionSession::ignoreAction(const MessageCallToActionRef&) {
    fail("session should never see this called");
}

// Making the proxy has an effect on this session: its actions are redirected to the proxy at once.
std::shared_ptr<MessageSuggestionSession> MessageSuggestionSession::copy() {
    return _MessageSuggestionSessionProxy::initWithMessageSuggestionSession(shared_from_this());
}

} // namespace tessel::quillon
