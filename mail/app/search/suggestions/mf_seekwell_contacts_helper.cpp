/*
 * Turns names and addresses found in the index into people, so that different spellings and
 * addresses of one person lead to one suggestion. A value is first sorted into name or address and
 * paired with its counterpart from the same message field, then resolved through the helper's
 * caches and the contact store. The caches are keyed by address, by name and by normalized name,
 * and they share the same person objects. An address learned later is added to a person seen
 * earlier, so results depend on what the helper has already been asked.
 */
#include "mail/app/search/suggestions/mf_seekwell_contacts_helper.h"

#include <algorithm>

#include "mail/app/search/execution/mf_levenshtein.h"
#include "platform/foundation/gnd_string_folding.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

// One pair of enclosing angle brackets off.
std::string withoutAngleBrackets(const std::string& text) {
    // Only one pair comes off, so "<<a>>" becomes "<a>"; a lone "<" is too short to be a pair and
    // stays as it is.
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
    return text;
}

// Gives the first match, so with duplicate entries the later ones are never paired. A missing list
// is treated like one without the value.
std::optional<size_t> indexOf(const std::vector<std::string>* list, const std::string& value) {
    if (!list) return std::nullopt;
    auto it = std::find(list->begin(), list->end(), value);
    if (it == list->end()) return std::nullopt;
    return size_t(it - list->begin());
}

// Registers `person` under `key` unless the key is taken.
void registerIfFree(std::map<std::string, MFSeekwellContactRef>& cache, const std::string& key,
                    const MFSeekwellContactRef& person) {
    cache.try_emplace(key, person);
}

} // namespace

// ---------------------------------------------------------------------------

MFSeekwellContact::MFSeekwellContact(std::string displayName, const std::vector<std::string>& values)
    : displayName_(std::move(displayName)) {
    setValues(values);
}

MFSeekwellContact::MFSeekwellContact(contacts::CNContactRef contact) : contact_(std::move(contact)) {
    std::vector<std::string> addresses;
    if (contact_) {
        displayName_ = contacts::CNContactFormatterStringFromContact(*contact_, contacts::CNContactFormatterStyleFullName);
        for (const auto& e : contact_->emailAddresses) addresses.push_back(e.value);
    }
    // Must follow the display name, which setValues falls back on when the card has no addresses.
    setValues(addresses);
}

// Replaces the values with every equivalent-domain form of the given ones, so that a person is
// also found under the other spellings of an address.
void MFSeekwellContact::setValues(const std::vector<std::string>& values) {
    mail::MFEmailSet set;
    for (const std::string& value : values)
        for (const std::string& form : mail::mf_addressesWithEquivalentDomains(value)) set.addObject(form);
    values_ = set.allObjects();
    // Keeps the list from ever being empty: a person without an address is searched for by the
    // display name.
    if (values_.empty()) values_ = {displayName_};
}

// Compares exactly, including case, which is why addresses are lowercased before they are
// resolved.
bool MFSeekwellContact::hasValue(const std::string& value) const {
    return std::find(values_.begin(), values_.end(), value) != values_.end();
}

// ---------------------------------------------------------------------------

MFSeekwellContactsHelper::MFSeekwellContactsHelper() : contactStore_(contacts::CNContactBookStore::open()) {}

const std::set<std::string>& MFSeekwellContactsHelper::emailAttributes() {
    // Never destroyed: a generation may still read it while the process exits.
    static const auto* attributes = new std::set<std::string>{kMFIndexAttributeAuthorNames, kMFIndexAttributeAuthorEmailAddresses,
                                                              kMFIndexAttributeRecipientNames,
                                                              kMFIndexAttributeRecipientEmailAddresses};
    return *attributes;
}

// These attributes are also in emailAttributes(), because a name field may hold an address; such a
// value is then told apart by its '@' and the address list.
const std::set<std::string>& MFSeekwellContactsHelper::fullnameAttributes() {
    static const auto* attributes = new std::set<std::string>{kMFIndexAttributeAuthorNames, kMFIndexAttributeRecipientNames};
    return *attributes;
}

// A card must be fetched with both the keys for formatting a full name and the email addresses,
// because the MFSeekwellContact constructor reads both.
const std::vector<std::string>& MFSeekwellContactsHelper::descriptorForSeekwellContacts() {
    static const auto* keys = [] {
        auto* k = new std::vector<std::string>(
            contacts::CNContactFormatterDescriptorForRequiredKeys(contacts::CNContactFormatterStyleFullName));
        k->push_back(contacts::CNContactEmailAddressesFetchKey);
        return k;
    }();
    return *keys;
}

void MFSeekwellContactsHelper::setInputString(const std::string& input) {
    if (input == inputString_) return;
    inputString_ = input;
    // Any '@' is enough, so a half-typed address already counts. The flag changes what is shown
    // and searched for every address value resolved afterwards.
    inputStringIsAnEmailAddress_ = inputString_.find('@') != std::string::npos;
}

// Tries the equivalent-domain forms one after another and takes the first card found, so a card is
// matched even if it lists the address under another of those domains.
contacts::CNContactRef MFSeekwellContactsHelper::contactWithAddress(const std::string& address) const {
    if (!contactStore_) return nullptr;
    for (const std::string& form : mail::mf_addressesWithEquivalentDomains(address)) {
        // A failing look-up is one that found nobody.
        auto found = contactStore_->unifiedContactsMatchingPredicate(
            contacts::CNContactPredicateForContactsMatchingEmailAddress(form), descriptorForSeekwellContacts());
        if (!found.empty()) return found.front();
    }
    return nullptr;
}

contacts::CNContactRef MFSeekwellContactsHelper::contactWithName(const std::string& name) const {
    if (!contactStore_) return nullptr;
    auto found = contactStore_->unifiedContactsMatchingPredicate(
        contacts::CNContactPredicateForContactsMatchingName(name), descriptorForSeekwellContacts());
    return found.empty() ? nullptr : found.front();
}

// Makes a key that ignores word order: the tokens "lee" and "ann" give "ann lee" whichever came
// first. Text without tokens gives no key, so unrelated blank names are not merged.
std::optional<std::string> MFSeekwellContactsHelper::_normalizedValueForValue(const std::optional<std::string>& value) const {
    if (!value) return std::nullopt;
    std::vector<std::string> tokens = mf_tokensFoldedWithLocale(*value, gnd::GndLocale::currentLocale());
    if (tokens.empty()) return std::nullopt;
    std::sort(tokens.begin(), tokens.end());
    std::string joined;
    for (const std::string& token : tokens) {
        if (!joined.empty()) joined += ' ';
        joined += token;
    }
    return joined;
}

// For an address without a name. If no card has it, the address serves as both display name and
// value, and that person is cached too, so the contact store is not asked again.
MFSeekwellContactRef MFSeekwellContactsHelper::seekwellContactMatchingAddress(const std::string& address) {
    if (auto it = addressToResult_.find(address); it != addressToResult_.end()) return it->second;
    MFSeekwellContactRef person;
    if (auto card = contactWithAddress(address)) person = std::make_shared<MFSeekwellContact>(card);
    else person = std::make_shared<MFSeekwellContact>(address, std::vector<std::string>{address});
    addressToResult_[address] = person;
    return person;
}

// Looks in order for a person cached by address, a card, a person already seen under the name, and
// finally makes a new one. The flag tells the caller to search for this address alone instead of
// all the person's values. It is written only when a person is returned, so the caller must
// initialize it.
MFSeekwellContactRef MFSeekwellContactsHelper::seekwellContactMatchingNameAddressShouldUseAddressForSearch(const std::optional<std::string>& name,
                                                                                 const std::optional<std::string>& address,
                                                                                 bool* shouldUseAddressForSearch) {
    bool useAddress = false;
    auto answer = [&](MFSeekwellContactRef person) {
        if (shouldUseAddressForSearch && person) *shouldUseAddressForSearch = useAddress;
        return person;
    };
    if (address) {
        if (auto it = addressToResult_.find(*address); it != addressToResult_.end()) {
            // A person with a card is searched by all values; one without is known only by what
            // messages said, so the search keeps to the given address.
            useAddress = !it->second->contact();
            return answer(it->second);
        }
    }

    MFSeekwellContactRef fromCard;
    if (address) {
        if (auto card = contactWithAddress(*address)) {
            fromCard = std::make_shared<MFSeekwellContact>(card);
            addressToResult_[*address] = fromCard;
        }
    } else {
        // The store is searched by name only if there is no address, since an address that matches
        // no card should not be tied to a namesake's card.
        if (!name) return nullptr;
        if (auto card = contactWithName(*name)) fromCard = std::make_shared<MFSeekwellContact>(card);
    }

    const std::optional<std::string> normalized = _normalizedValueForValue(name);
    if (fromCard) {
        // The first person to claim a name keeps it; a second card with the same name is returned
        // for its address but does not displace the first.
        if (name) registerIfFree(nameToResult_, *name, fromCard);
        if (!fromCard->displayName().empty()) registerIfFree(nameToResult_, fromCard->displayName(), fromCard);
        if (normalized) registerIfFree(normalizedToResult_, *normalized, fromCard);
        useAddress = false;
        return answer(fromCard);
    }

    MFSeekwellContactRef seen;
    if (name)
        if (auto it = nameToResult_.find(*name); it != nameToResult_.end()) seen = it->second;
    if (!seen && normalized)
        if (auto it = normalizedToResult_.find(*normalized); it != normalizedToResult_.end()) seen = it->second;
    // The same name under a new address is taken to be the same person. If "Ann Lee" was seen with
    // one address and now comes with another, the second joins her values, but this search is
    // limited to the second.
    if (seen) {
        if (address && !seen->hasValue(*address)) {
            seen->addValue(*address);
            addressToResult_[*address] = seen;
        }
        useAddress = true;
        return answer(seen);
    }

    std::vector<std::string> values;
    if (address) values.push_back(*address);
    // Without an address the values start empty, and the constructor fills in the name instead.
    auto person = std::make_shared<MFSeekwellContact>(name.value_or(std::string()), values);
    if (address) {
        addressToResult_[*address] = person;
        nameToResult_[*address] = person;
        useAddress = true;
    } else {
        if (name) nameToResult_[*name] = person;
        useAddress = false;
    }
    // Displaces nobody: had this key been taken, the lookup above would have returned that person.
    if (normalized) normalizedToResult_[*normalized] = person;
    return answer(person);
}

// Returns the text to show, or nothing if the attribute does not fit or no person results. The
// search values and the card go out through optional pointers, which are left untouched when
// nothing is returned.
std::optional<std::string> MFSeekwellContactsHelper::normalizedValueForAttributeWithNamesAddressesAttributeValuesContact(
    const std::string& value, const std::string& attribute, const std::vector<std::string>* names,
    const std::vector<std::string>* addresses, std::vector<std::string>* attributeValues, contacts::CNContactRef* contact) {
    const bool isNameAttribute = fullnameAttributes().count(attribute) != 0;
    bool isAddress = emailAttributes().count(attribute) != 0 && value.find('@') != std::string::npos;
    if (!isAddress && !isNameAttribute) return std::nullopt;
    // Names and addresses belong together by position, which holds only if both lists are there
    // and equally long; otherwise the value is resolved without its counterpart.
    const bool parallel = names && addresses && names->size() == addresses->size();

    std::optional<std::string> name;
    std::optional<std::string> address;
    if (isAddress) {
        const std::optional<size_t> at = indexOf(addresses, value);
        if (parallel && at) {
            address = value;
            if (!(*names)[*at].empty()) name = (*names)[*at];
        } else if (!at && isNameAttribute) {
            // A name that looks like an address.
            isAddress = false;
        } else {
            address = value;
        }
    }
    if (!isAddress) {
        name = value;
        // With names "Ann" and "Bob", the value "Bob" is at index 1 and takes the second address.
        // An empty address at that place counts as none.
        if (parallel)
            if (auto at = indexOf(names, value); at && !(*addresses)[*at].empty()) address = (*addresses)[*at];
    }
    // Cleaning comes after the list lookups, which need the raw text. Lowercasing lets one address
    // in different cases share a cache entry.
    if (name) *name = withoutAngleBrackets(*name);
    if (address) *address = gnd::GndLowercaseString(withoutAngleBrackets(*address), nullptr);

    MFSeekwellContactRef person;
    bool useAddress = false;
    if (isAddress && !name) {
        person = seekwellContactMatchingAddress(*address);
        useAddress = true;
    } else {
        person = seekwellContactMatchingNameAddressShouldUseAddressForSearch(name, address, &useAddress);
    }
    if (!person) return std::nullopt;

    std::string shown = person->displayName();
    // A card may have no name to format, so the value itself is shown rather than a blank
    // suggestion.
    if (shown.empty()) shown = isAddress ? address.value_or(std::string()) : name.value_or(std::string());
    std::vector<std::string> values;
    // isAddress is still true only on paths that set address, so it can be dereferenced here.
    if (isAddress && inputStringIsAnEmailAddress_) {
        // The user is typing an address: offer that address itself.
        shown = *address;
        values = {*address};
    } else if (address && useAddress) {
        values = {*address};
    } else {
        values = person->values();
    }
    if (attributeValues) *attributeValues = std::move(values);
    if (contact) *contact = person->contact();
    return shown;
}

// Fetches both lists from the same side of the message, author or recipient, so that an author's
// name is never paired with a recipient's address. Without a lookup function, or for other
// attributes, both lists are missing.
std::optional<std::string> MFSeekwellContactsHelper::normalizedValueForAttributeOtherAttributesAttributeValuesContact(
    const std::string& value, const std::string& attribute, const AttributeLookup& attributeValuesNamed,
    std::vector<std::string>* attributeValues, contacts::CNContactRef* contact) {
    std::optional<std::vector<std::string>> names, addresses;
    if (attributeValuesNamed) {
        if (attribute == kMFIndexAttributeAuthorNames || attribute == kMFIndexAttributeAuthorEmailAddresses) {
            names = attributeValuesNamed(kMFIndexAttributeAuthorNames);
            addresses = attributeValuesNamed(kMFIndexAttributeAuthorEmailAddresses);
        } else if (attribute == kMFIndexAttributeRecipientNames || attribute == kMFIndexAttributeRecipientEmailAddresses) {
            names = attributeValuesNamed(kMFIndexAttributeRecipientNames);
            addresses = attributeValuesNamed(kMFIndexAttributeRecipientEmailAddresses);
        }
    }
    // A missing list is passed as null and not as an empty one, because two empty lists would
    // count as matching in length.
    return normalizedValueForAttributeWithNamesAddressesAttributeValuesContact(value, attribute, names ? &*names : nullptr, addresses ? &*addresses : nullptr,
                                       attributeValues, contact);
}

} // namespace tessel::quillon
