// Cards that add or update an address-book person, and phone-number texts.
#include <algorithm>
#include <cctype>

#include "platform/contacts/cn_contacts.h"

namespace tessel::contacts {
namespace {

// Reads a person out of the address book as a contact, and saves a contact card back into it. The
// card's factory fixes its mode, and saveToStore follows that mode: it creates a person or extends
// an existing one, saves the book, reads the person back and tells the delegate the outcome.
// Addresses are merged by exact text, so spellings that differ only in case both stay. The
// phone-number formatter at the end touches no store and only rearranges text.
void addMissing(std::vector<std::string>& values, const std::vector<CNLabeledValue>& more) {
    for (const auto& v : more)
        if (std::find(values.begin(), values.end(), v.value) == values.end()) values.push_back(v.value);
}

} // namespace

// The list of keys is ignored here: the contact carries whatever CNContactFromPerson fills in, so
// a caller cannot narrow it.
CNContactRef CNContactStore::unifiedContactWithIdentifierKeysToFetch(const std::string& identifier,
                                                                     const std::vector<std::string>&,
                                                                     std::string* error) const {
    auto fail = [&](const char* reason) -> CNContactRef {
        if (error) *error = reason;
        return nullptr;
    };
    if (!cardfile_) return fail("no address book");
    // Eighteen digits stay below the largest 64-bit value (about 9.2e18), so std::stoll below
    // cannot throw. The digit test also refuses signs and leading spaces, which stoll would
    // accept.
    if (identifier.empty() || identifier.size() > 18 ||
        !std::all_of(identifier.begin(), identifier.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fail("not a contact identifier");
    auto person = cardfile::CrdCardfileGetPersonWithRecordID(cardfile_, cardfile::CrdRecordID(std::stoll(identifier)));
    if (!person) return fail("no contact with that identifier");
    return CNContactFromPerson(person);
}

std::shared_ptr<CNContactViewController> CNContactViewController::viewControllerForNewContact(CNContactRef contact) {
    auto card = std::make_shared<CNContactViewController>(std::move(contact));
    card->mode_ = CNContactViewMode::New;
    return card;
}

std::shared_ptr<CNContactViewController> CNContactViewController::viewControllerForUpdatingContactWithPropertiesFromContact(
    CNContactRef contact, CNContactRef properties) {
    auto card = std::make_shared<CNContactViewController>(std::move(contact));
    card->mode_ = CNContactViewMode::Update;
    card->properties_ = std::move(properties);
    return card;
}

std::shared_ptr<CNContactViewController> CNContactViewController::viewControllerForContact(CNContactRef contact) {
    auto card = std::make_shared<CNContactViewController>(std::move(contact));
    card->mode_ = CNContactViewMode::Existing;
    return card;
}

std::vector<std::string> CNContactViewController::descriptorForRequiredKeys() {
    return {"givenName", "familyName", CNContactEmailAddressesKey, "phoneNumbers"};
}

bool CNContactViewController::saveToStore(CNContactStore& store, std::string* error) {
    // Both outcomes reach the delegate, a null contact meaning failure. The reason is written only
    // on failure, and a delegate that no longer exists is skipped.
    auto finish = [&](CNContactRef saved, const char* reason) {
        if (!saved && error) *error = reason;
        if (auto d = delegate_.lock()) d->contactViewControllerDidCompleteWithContact(*this, saved);
        return saved != nullptr;
    };
    const auto& book = store.cardfile();
    if (!book || !contact_) return finish(nullptr, "no address book");
    cardfile::CrdRecordRef person;
    if (mode_ == CNContactViewMode::New) {
        person = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonFirstNameProperty, {contact_->givenName});
        cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonLastNameProperty, {contact_->familyName});
        std::vector<std::string> addresses;
        // Starting from an empty list, this drops repeated addresses of the card; labels are not
        // carried over, only the values.
        addMissing(addresses, contact_->emailAddresses);
        cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, addresses);
        if (!cardfile::CrdCardfileAddRecord(book, person)) return finish(nullptr, "the person was refused");
    } else if (mode_ == CNContactViewMode::Update) {
        // An update adds e-mail addresses and nothing else: a person with {A, B} and properties
        // with {B, C} end up with {A, B, C}, the existing order first.
        person = store.personForContact(*contact_);
        if (!person) return finish(nullptr, "the contact is no longer in the address book");
        auto addresses = cardfile::CrdMultiValueCopyArrayOfAllValues(
            cardfile::CrdRecordCopyValue(person, cardfile::kCrdPersonEmailProperty));
        if (properties_) addMissing(addresses, properties_->emailAddresses);
        if (!cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, addresses))
            return finish(nullptr, "the addresses were refused");
    } else {
        // A card in Existing mode lands here, and the delegate is still told, with a null contact.
        return finish(nullptr, "this card saves nothing");
    }
    std::string reason;
    if (!cardfile::CrdCardfileSave(book, &reason)) {
        if (error) *error = reason;
        // The edit was already made in the open book, so it is reverted before the delegate hears
        // of the failure.
        cardfile::CrdCardfileRevert(book);
        if (auto d = delegate_.lock()) d->contactViewControllerDidCompleteWithContact(*this, nullptr);
        return false;
    }
    auto saved = CNContactFromPerson(cardfile::CrdCardfileGetPersonWithRecordID(book, cardfile::CrdRecordGetRecordID(person)));
    if (saved && mode_ == CNContactViewMode::New) {
        // Cardfile keeps no numbers: the saved contact carries what the card showed.
        auto copy = std::make_shared<CNContact>(*saved);
        copy->phoneNumbers = contact_->phoneNumbers;
        saved = copy;
    }
    return finish(saved, "the saved person could not be read back");
}

std::string CNPhoneNumberFormattedStringValue(const std::string& number) {
    std::string digits;
    for (unsigned char c : number) {
        // A plus sign is accepted only before the first digit; one further on makes the whole text
        // come back unchanged.
        if (std::isdigit(c)) digits += char(c);
        else if (!std::isspace(c) && c != '(' && c != ')' && c != '-' && c != '.' && !(c == '+' && digits.empty()))
            return number; // letters, extensions: shown as written
    }
    const bool plusOne = number.find('+') != std::string::npos;
    // Eleven digits with a leading 1 get the same form with or without the plus: "1 555 555 0100"
    // becomes "+1 (555) 555-0100".
    if (digits.size() == 11 && digits[0] == '1') {
        return "+1 (" + digits.substr(1, 3) + ") " + digits.substr(4, 3) + "-" + digits.substr(7);
    }
    // Ten digits after a plus begin with a country code, so they stay as written; without it
    // "5555550100" becomes "(555) 555-0100".
    if (digits.size() == 10 && !plusOne) return "(" + digits.substr(0, 3) + ") " + digits.substr(3, 3) + "-" + digits.substr(6);
    return number;
}

} // namespace tessel::contacts
