// A contact as the Contacts framework hands it out: names, labelled
// numbers, addresses and the other properties of one person or
// organisation, with the label constants and the name formatter. No
// TouchViews here: a daemon reads contacts without the picker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"

namespace tessel::contacts {

// Labels as the store keeps them; CNLabeledValueLocalizedStringForLabel
// gives their texts.
inline constexpr const char* kCNLabelOther = "_$!<Other>!$_";
inline constexpr const char* kCNLabelHome = "_$!<Home>!$_";
inline constexpr const char* kCNLabelWork = "_$!<Work>!$_";
inline constexpr const char* kCNLabelPhoneNumberMobile = "_$!<Mobile>!$_";
inline constexpr const char* kCNLabelPhoneNumberKestrel = "_$!<Kestrel>!$_";
inline constexpr const char* kCNLabelPhoneNumberMain = "_$!<Main>!$_";
inline constexpr const char* kCNLabelPhoneNumberHomeFax = "_$!<HomeFAX>!$_";
inline constexpr const char* kCNLabelPhoneNumberWorkFax = "_$!<WorkFAX>!$_";
inline constexpr const char* kCNLabelPhoneNumberOtherFax = "_$!<OtherFAX>!$_";

// "mobile", "Kestrel", "home", "work", "main", "home fax", "work fax",
// "other fax", "other"; a label of the user's own is its text; empty for
// none.
std::string CNLabeledValueLocalizedStringForLabel(const std::string& label);

struct CNLabeledValue {
    std::string label;
    std::string value;
    bool operator==(const CNLabeledValue&) const = default;
};

struct CNPostalAddress {
    std::string street, city, state, postalCode, country;
    bool operator==(const CNPostalAddress&) const = default;
};
struct CNLabeledPostalAddress {
    std::string label;
    CNPostalAddress value;
    bool operator==(const CNLabeledPostalAddress&) const = default;
};

enum class CNContactType { Person = 0, Organization = 1 };

// A snapshot of one person. A contact fetched with a key list carries only
// those keys' values (and always its record id).
struct CNContact {
    cardfile::CrdRecordID recordID = cardfile::kCrdRecordInvalidID;
    CNContactType contactType = CNContactType::Person;
    std::string namePrefix, givenName, middleName, familyName, nameSuffix;
    std::string phoneticGivenName, phoneticFamilyName, nickname;
    std::vector<CNLabeledValue> emailAddresses;
    std::vector<CNLabeledValue> phoneNumbers;
    std::vector<CNLabeledPostalAddress> postalAddresses;
    std::vector<CNLabeledValue> urlAddresses;
    std::string organizationName, departmentName, jobTitle;
    std::string imageData;          // the picture's bytes
    std::string thumbnailImageData; // the small picture's bytes
    // The number other systems know the contact by: its record id.
    int64_t legacyIdentifier() const { return recordID; }
    std::string displayName() const;
};
using CNContactRef = std::shared_ptr<const CNContact>;

// Decides which contacts a fetch or the picker takes.
using CNContactPredicate = std::function<bool(const CNContact&)>;

// Names of a contact as text: style 0 the full name (given, middle and
// family names with prefix and suffix), 1000 the short name (the given
// name, else the family name). Empty when the contact has no names.
inline constexpr int64_t CNContactFormatterStyleFullName = 0;
inline constexpr int64_t CNContactFormatterStyleShortName = 1000;
std::string CNContactFormatterStringFromContact(const CNContact& contact, int64_t style);

} // namespace tessel::contacts
