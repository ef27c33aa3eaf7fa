/*
 * Shows a found contact and acts on the user's answer. The texts come from the contact in the
 * context and are cached on first use. confirmationViewController returns a card, and for a
 * contact not yet handled this object becomes the card's delegate. When that card completes with a
 * contact, the contact is put in the session and confirm informs the suggestions service;
 * completing without one just closes the card.
 */
#include "mail/app/content/message_call_to_action_realtime_contact.h"

#include "mail/app/content/cn_contact_view_controller_suggestion_utilities.h"
#include "mail/app/content/message_call_to_action_texts.h"
#include "platform/counterlog/counterlog.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// An invisible character that keeps a phone number in left-to-right order inside right-to-left
// text.
constexpr const char* kLeftToRightMark = "\u200E";

// Dismisses what presents the card (the card itself, or the navigation
// controller it was pushed on).
void dismissPresenterOf(tv::TVViewController& card) {
    auto presenter = card.presentingViewController();
    if (!presenter)
        if (auto navigation = card.navigationController()) presenter = navigation->presentingViewController();
    // With no presenter on either path there is nothing to dismiss, and the call has no effect.
    if (presenter) presenter->dismissViewControllerAnimatedCompletion(true);
}

} // namespace

std::shared_ptr<MessageCallToActionRealtimeContact> MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
    const prim::Ref<hintminer::HMRealtimeContact>& contact) {
    if (!contact) return nullptr;
    return std::make_shared<MessageCallToActionRealtimeContact>(contact);
}

MessageCallToActionRealtimeContact::MessageCallToActionRealtimeContact(prim::Ref<hintminer::HMRealtimeContact> contact)
    : MessageCallToAction(kMessageCallToActionCategoryRealtimeContact, std::move(contact)) {}

prim::Ref<hintminer::HMRealtimeContact> MessageCallToActionRealtimeContact::realtimeContact() const {
    return prim::cast<hintminer::HMRealtimeContact>(context());
}

std::optional<std::string> MessageCallToActionRealtimeContact::title() const {
    if (!title_) {
        auto found = realtimeContact();
        // Assigning a whole optional fills the outer one even when the inner is empty, so a
        // missing title is cached as well and not looked up again.
        title_ = found ? std::optional<std::string>(found->contact().name.fullName) : std::nullopt;
    }
    return *title_;
}

std::optional<std::string> MessageCallToActionRealtimeContact::subtitle() const {
    if (subtitle_) return *subtitle_;
    std::optional<std::string> value;
    std::string label;
    if (auto found = realtimeContact()) {
        const auto& contact = found->contact();
        // The first phone number wins, and a postal address is used just when there are no phones.
        // E-mail addresses are not considered, so a contact with nothing else has no subtitle
        // here.
        if (!contact.phones.empty()) {
            value = kLeftToRightMark + contacts::CNPhoneNumberFormattedStringValue(contact.phones.front().phoneNumber);
            label = contact.phones.front().localizedLabel;
        } else if (!contact.postalAddresses.empty()) {
            value = contact.postalAddresses.front().address;
            label = contact.postalAddresses.front().localizedLabel;
        }
    }
    // A label such as "work" is joined with the value through the localized format, which decides
    // how the two are arranged. A value without a label is shown bare.
    if (value && !label.empty())
        value = MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_LABELED_ADDRESS %@ %@"), {label, *value});
    subtitle_ = value;
    return value;
}

std::optional<std::string> MessageCallToActionRealtimeContact::primaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_ADD_CONTACT");
}

std::optional<std::string> MessageCallToActionRealtimeContact::secondaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_IGNORE");
}

std::optional<std::string> MessageCallToActionRealtimeContact::supplementaryActionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_VIEW_CONTACT");
}

std::shared_ptr<tv::TVViewController> MessageCallToActionRealtimeContact::confirmationViewController() {
    auto self = std::static_pointer_cast<MessageCallToActionRealtimeContact>(shared_from_this());
    // Once the action is completed, the contact saved in the session is shown. If the session is
    // gone or holds none for this action, control falls through to the card for the suggestion.
    if (isPrimaryActionCompleted()) {
        if (auto s = session())
            if (auto saved = s->contactForCallToAction(self))
                return contacts::CNContactViewController::viewControllerForContact(saved);
    }
    auto found = realtimeContact();
    if (!found) return nullptr;
    // Counts that the card was asked for, not that the contact was added. States other than update
    // and new are not counted.
    if (found->state() == hintminer::kHMRealtimeContactUpdate)
        counterlog::addValueForScalarKey("com.corvex.suggestions.behavior.scalar.click.mailApp.contactUpdate", 1);
    else if (found->state() == hintminer::kHMRealtimeContactNew)
        counterlog::addValueForScalarKey("com.corvex.suggestions.behavior.scalar.click.mailApp.contact", 1);
    auto card = mf_viewControllerForSuggestionRealtimeContact(found);
    // The delegate link is what brings the card's result back to this object. A null card is
    // passed on to the caller as it is.
    if (card) card->setDelegate(std::static_pointer_cast<contacts::CNContactViewControllerDelegate>(self));
    return card;
}

void MessageCallToActionRealtimeContact::confirm() {
    // The completion handler just logs a failure; the flag and the report below do not wait for
    // the service's answer.
    hintminer::HMSuggestionsService::serviceForMail().confirmContactWithCompletion(
        realtimeContact(), MessageCallToActionLogFailure("Unable to confirm contact: %{public}@", log::Level::Error));
    setPrimaryActionCompleted(true);
    reportConfirmed();
}

void MessageCallToActionRealtimeContact::ignore() {
    hintminer::HMSuggestionsService::serviceForMail().rejectContactWithCompletion(
        realtimeContact(), MessageCallToActionLogFailure("#Warning Error rejecting contact: %@", log::Level::Default));
    setPrimaryActionCompleted(true);
    reportIgnored();
}

void MessageCallToActionRealtimeContact::contactViewControllerDidCompleteWithContact(contacts::CNContactViewController& card,
                                                                                   const contacts::CNContactRef& contact) {
    // The card may hold the last reference to this call to action.
    auto self = shared_from_this();
    // No contact means the card was closed without a result, so nothing is stored or confirmed.
    if (contact) {
        // Stored before confirm, because confirmationViewController looks the contact up in the
        // session as soon as the action counts as completed.
        if (auto s = session()) s->setContactForCallToAction(contact, self);
        confirm();
    }
    dismissPresenterOf(card);
}

bool MessageCallToActionRealtimeContact::contactViewControllerShouldPerformDefaultActionForContactProperty(
    contacts::CNContactViewController& card, const contacts::CNLabeledValue&) {
    // The card's tappable properties are its e-mail addresses: writing to
    // one leaves the card.
    dismissPresenterOf(card);
    // True lets the card go on with its own default action for the property.
    return true;
}

} // namespace tessel::quillon
