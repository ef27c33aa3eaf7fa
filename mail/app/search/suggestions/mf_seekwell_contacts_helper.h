// One person per people suggestion: a name or an address found by the
// suggestion sources becomes the person the user's contact card names,
// searched by all of the card's addresses; without a card, names and
// addresses seen during one suggestion generation are grouped by exact
// name, by normalised name (the same words in any order) and by address.
// A helper lives for one generation inside its collater and is used by
// one thread at a time.
//
//   MFSeekwellContactsHelper helper;
//   helper.setInputString("ann");
//   std::vector<std::string> values;
//   contacts::CNContactRef card;
//   auto shown = helper.normalizedValueForAttributeWithNamesAddressesAttributeValuesContact("ann@example.com", kMFIndexAttributeAuthorEmailAddresses,
//                                                   &names, &addresses, &values, &card);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/contacts/cn_contact.h"
#include "platform/contacts/cn_contact_book.h"

namespace tessel::quillon {

// The index item attributes of a message's people.
inline constexpr const char* kMFIndexAttributeAuthorNames = "authorNames";
inline constexpr const char* kMFIndexAttributeAuthorEmailAddresses = "authorEmailAddresses";
inline constexpr const char* kMFIndexAttributeRecipientNames = "recipientNames";
inline constexpr const char* kMFIndexAttributeRecipientEmailAddresses = "recipientEmailAddresses";

class MFSeekwellContact {
public:
    // Every value with its equivalent-domain forms, each address once; the
    // display name alone when that leaves nothing.
    MFSeekwellContact(std::string displayName, const std::vector<std::string>& values);
    // The card's full name and its addresses.
    explicit MFSeekwellContact(contacts::CNContactRef contact);

    std::vector<std::string> values() const { return values_; }
    void addValue(std::string value) { values_.push_back(std::move(value)); }
    bool hasValue(const std::string& value) const;
    const std::string& displayName() const { return displayName_; }
    const contacts::CNContactRef& contact() const { return contact_; }

private:
    void setValues(const std::vector<std::string>& values);
    std::vector<std::string> values_;
    std::string displayName_;
    contacts::CNContactRef contact_;
};
using MFSeekwellContactRef = std::shared_ptr<MFSeekwellContact>;

class MFSeekwellContactsHelper {
public:
    // Opens the contact store as it is now; an unreadable store finds no
    // cards.
    MFSeekwellContactsHelper();

    // {author names, author addresses, recipient names, recipient addresses}.
    static const std::set<std::string>& emailAttributes();
    // {author names, recipient names}.
    static const std::set<std::string>& fullnameAttributes();
    // The keys fetched for every card: the full-name keys and the addresses.
    static const std::vector<std::string>& descriptorForSeekwellContacts();

    void setInputString(const std::string& input);
    const std::string& inputString() const { return inputString_; }
    // The phrase holds "@".
    bool inputStringIsAnEmailAddress() const { return inputStringIsAnEmailAddress_; }

    // The first card with the address or one of its equivalent-domain forms.
    contacts::CNContactRef contactWithAddress(const std::string& address) const;
    // The first card whose names the words of the name start.
    contacts::CNContactRef contactWithName(const std::string& name) const;
    // The folded words of the value, sorted and joined by one space; none
    // for none, and none when the value has no words (so that names
    // without words are not all one person).
    std::optional<std::string> _normalizedValueForValue(const std::optional<std::string>& value) const;

    // The person of the address: cached, else from its card, else one of
    // the address alone.
    MFSeekwellContactRef seekwellContactMatchingAddress(const std::string& address);
    // The person of a name and an address (either may be absent); none
    // with neither. `shouldUseAddressForSearch` says whether the suggestion
    // should search this address alone rather than all the person's values.
    MFSeekwellContactRef seekwellContactMatchingNameAddressShouldUseAddressForSearch(const std::optional<std::string>& name,
                                                           const std::optional<std::string>& address,
                                                           bool* shouldUseAddressForSearch);

    // What a people suggestion shows for a value found under an attribute,
    // with the addresses to search for and the card; none when the value
    // is neither an address nor a name. `names` and `addresses` are the
    // item's parallel lists of the same side (authors or recipients).
    std::optional<std::string> normalizedValueForAttributeWithNamesAddressesAttributeValuesContact(const std::string& value, const std::string& attribute,
                                                           const std::vector<std::string>* names,
                                                           const std::vector<std::string>* addresses,
                                                           std::vector<std::string>* attributeValues,
                                                           contacts::CNContactRef* contact);
    // The same, with the lists read from the item's other attributes
    // through `attributeValuesNamed` (none for an attribute it lacks).
    using AttributeLookup = std::function<std::optional<std::vector<std::string>>(const std::string& attribute)>;
    std::optional<std::string> normalizedValueForAttributeOtherAttributesAttributeValuesContact(const std::string& value,
                                                                          const std::string& attribute,
                                                                          const AttributeLookup& attributeValuesNamed,
                                                                          std::vector<std::string>* attributeValues,
                                                                          contacts::CNContactRef* contact);

private:
    std::shared_ptr<contacts::CNContactBookStore> contactStore_;
    std::map<std::string, MFSeekwellContactRef> addressToResult_;
    std::map<std::string, MFSeekwellContactRef> nameToResult_;
    std::map<std::string, MFSeekwellContactRef> normalizedToResult_;
    std::string inputString_;
    bool inputStringIsAnEmailAddress_ = false;
};

} // namespace tessel::quillon
