/*
 * Turns the suggestions found in a message into call-to-action objects and gives these their
 * common behaviour: equality, hash, order, description, notification icon and reports to a
 * session. The runtime type of a suggestion picks the concrete kind, and that kind supplies the
 * texts, bundle identifier and confirmation controller which the base methods here ask for.
 * Equality and hash rest on the context object, whereas order rests on class name and, by default,
 * title. The session is held weakly, so a report does nothing once it is gone.
 */
#include "mail/app/content/message_call_to_action.h"

#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_call_to_action_realtime_contact.h"
#include "mail/app/content/message_call_to_action_realtime_event.h"
#include "mail/app/content/message_call_to_action_texts.h"
#include "mail/app/model/mf_strings.h"
#include "platform/letteraid/letteraid.h"
#include "platform/touchviews/tv_application_icon.h"

namespace tessel::quillon {

namespace {
// LetterAid's switch for unsubscribe offers.
constexpr int64_t kListUnsubscribeFeature = 5;
// The icon format of notifications.
constexpr int kNotificationIconFormat = 5;
} // namespace

const char* MessageCallToActionCategoryWord(int64_t category) {
    switch (category) {
    case kMessageCallToActionCategoryRealtimeContact: return "RealtimeContact";
    case kMessageCallToActionCategoryRealtimeEvent: return "RealtimeEvent";
    case kMessageCallToActionCategoryListUnsubscribe: return "ListUnsubscribe";
    default: return "Error";
    }
}

std::vector<MessageCallToActionRef> MessageCallToAction::callsToActionFromSuggestions(
    const std::vector<prim::Ref<prim::Object>>& suggestions) {
    std::vector<MessageCallToActionRef> actions;
    actions.reserve(suggestions.size());
    for (const auto& suggestion : suggestions) {
        MessageCallToActionRef action;
        bool recognized = true;
        if (auto contact = prim::cast<hintminer::HMRealtimeContact>(suggestion)) {
            action = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(contact);
        } else if (auto event = prim::cast<hintminer::HMRealtimeEvent>(suggestion)) {
            action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(event);
        } else if (auto offer = prim::cast<compose::MFListUnsubscribeSuggestion>(suggestion);
                   offer && letteraid::mf_isFeatureEnabled(kListUnsubscribeFeature)) {
            action = MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(offer);
        } else {
            recognized = false;
        }
        // An unsubscribe offer whose feature is switched off also lands here and is logged as
        // unrecognized, because the switch is part of the branch condition.
        if (!recognized) {
            messageSuggestionsLog().notice("#Warning unrecognized realtime suggestion object: %@", suggestion);
            continue;
        }
        // A recognized suggestion may still yield no action; it is dropped without a log line, so
        // the result can be shorter than the input and holds no null entries.
        if (action) actions.push_back(std::move(action));
    }
    return actions;
}

std::string MessageCallToAction::description() const {
    return "<" + className() + ": " + MFPointerDescription(this) + "> '" + MessageCallToActionCategoryWord(category_) +
           "' : '" + MessageCallToActionText(title()) + "' / '" + MessageCallToActionText(subtitle()) +
           "', context: " + (context_ ? context_->description() : std::string("(null)"));
}

bool MessageCallToAction::isEqualToCallToAction(const MessageCallToAction& other) const {
    if (this == &other) return true;
    if (typeid(*this) != typeid(other)) return false;
    // With a context missing on either side, the two are equal only if both are missing; isEqual
    // is reached with two real objects.
    if (!context_ || !other.context_) return context_.get() == other.context_.get();
    return context_->isEqual(*other.context_);
}

// Must agree with isEqualToCallToAction: equal contexts have to hash alike. The class is left out,
// so different kinds sharing a context merely collide.
size_t MessageCallToAction::hash() const {
    return context_ ? context_->hash() : 0;
}

int MessageCallToAction::compare(const MessageCallToAction& other) const {
    const auto mine = className(), theirs = other.className();
    if (mine != theirs) return mine < theirs ? -1 : 1;
    return compareSameKind(other);
}

// Zero means equal titles, not equal objects: two contacts with the same title but different
// contexts compare as 0 while isEqual can be false.
int MessageCallToAction::compareSameKind(const MessageCallToAction& other) const {
    // Error and contact calls to action go by title; none sorts first.
    const auto a = title(), b = other.title();
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

std::shared_ptr<tv::TVImage> MessageCallToAction::notificationAppIcon() const {
    const auto identifier = mixedBundleIdentifier();
    if (!identifier) return nullptr;
    return tv::TVApplicationIconImageForBundleIdentifierFormatScale(*identifier, kNotificationIconFormat,
                                                                    tv::TVScreen::mainScreen().scale());
}

// With an empty handler the controller is not even created. The handler may receive null, which
// means that no confirmation is needed.
void MessageCallToAction::prepareConfirmationViewControllerWithHandler(ConfirmationHandler handler) {
    if (handler) handler(confirmationViewController());
}

// shared_from_this needs the object to be owned by a shared_ptr already, so this must not be
// called from a constructor.
void MessageCallToAction::reportConfirmed() {
    if (auto s = session()) s->didConfirmAction(shared_from_this());
}

void MessageCallToAction::reportIgnored() {
    if (auto s = session()) s->didIgnoreAction(shared_from_this());
}

} // namespace tessel::quillon
