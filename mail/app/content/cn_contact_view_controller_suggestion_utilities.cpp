/*
 * Copies a found contact into a fresh address-book contact in memory, then lets the realtime
 * contact's state choose the card built around it. The new-contact path opens no store. The update
 * path opens the card file, fetches the existing contact and gives both contacts to the card.
 * Callers must be ready for a null card.
 */
#include "mail/app/content/cn_contact_view_controller_suggestion_utilities.h"

#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

contacts::CNContactRef MFContactFromSuggestion(const hintminer::HMContact& found) {
    auto contact = std::make_shared<contacts::CNContact>();
    // The name arrives as one string and is split here, because the contact stores its parts
    // separately.
    const auto name = contacts::CNPersonNameComponentsFromString(found.name.fullName);
    contact->namePrefix = name.namePrefix;
    contact->givenName = name.givenName;
    contact->middleName = name.middleName;
    contact->familyName = name.familyName;
    contact->nameSuffix = name.nameSuffix;
    // Email addresses all get the "other" label; a phone number keeps its own label and falls back
    // to "other" only when that is empty.
    for (const auto& e : found.emailAddresses) contact->emailAddresses.push_back({contacts::kCNLabelOther, e.emailAddress});
    for (const auto& p : found.phones)
        contact->phoneNumbers.push_back({p.localizedLabel.empty() ? contacts::kCNLabelOther : p.localizedLabel, p.phoneNumber});
    // The address book keeps no postal addresses: they stay with the suggestion.
    return contact;
}

std::shared_ptr<contacts::CNContactViewController> mf_viewControllerForSuggestionRealtimeContact(
    const prim::Ref<hintminer::HMRealtimeContact>& realtimeContact) {
    if (!realtimeContact) return nullptr;
    auto contact = MFContactFromSuggestion(realtimeContact->contact());
    switch (realtimeContact->state()) {
    case hintminer::kHMRealtimeContactNew:
        return contacts::CNContactViewController::viewControllerForNewContact(contact);
    case hintminer::kHMRealtimeContactUpdate: {
        // Opening and fetching share this string. When the card file does not open, the fetch is
        // skipped, so the log below still carries the opening error.
        std::string error;
        contacts::CNContactStore store(cardfile::CrdCardfileCreateWithOptions(0, &error));
        auto existing = store.cardfile()
                            ? store.unifiedContactWithIdentifierKeysToFetch(
                                  realtimeContact->cnContactIdentifier(),
                                  contacts::CNContactViewController::descriptorForRequiredKeys(), &error)
                            : nullptr;
        if (!existing) {
            messageSuggestionsLog().error("Cannot find an existing contact with identifier %@ with error: %{public}@",
                                          realtimeContact->cnContactIdentifier(), error);
            return nullptr;
        }
        // `existing` was fetched with the keys the card controller itself asks for; a narrower
        // fetch could leave it short of data.
        return contacts::CNContactViewController::viewControllerForUpdatingContactWithPropertiesFromContact(existing,
                                                                                                        contact);
    }
    default:
        messageSuggestionsLog().error("Cannot create a CNContactViewController for realtime contact %@", realtimeContact);
        return nullptr;
    }
}

} // namespace tessel::quillon
