// The contact store as a reader of the whole address book sees it: the
// Cardfile people (names and e-mail addresses) joined with what Cardfile
// does not keep, from the contact book file beside it: each person's other
// properties (numbers, addresses, organisation, nickname, picture...), the
// groups, the favourites, the owner's own card and the user's sort order.
//
// The book is a JSON file, "Library/Contacts/ContactBook.json" under
// TESSEL_ROOT (mode 0600). It is outside input: a value of the wrong type,
// an over-long text or list, or more entries than the limits below make the
// whole book unreadable (an error), never a partial read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contact.h"

namespace tessel::contacts {

// Keys of a fetch: a fetched contact carries the values of these only.
inline constexpr const char* CNContactIdentifierKey = "identifier";
inline constexpr const char* CNContactLegacyIdentifierKey = "legacyIdentifier";
inline constexpr const char* CNContactTypeKey = "contactType";
inline constexpr const char* CNContactNamePrefixKey = "namePrefix";
inline constexpr const char* CNContactGivenNameKey = "givenName";
inline constexpr const char* CNContactMiddleNameKey = "middleName";
inline constexpr const char* CNContactFamilyNameKey = "familyName";
inline constexpr const char* CNContactNameSuffixKey = "nameSuffix";
inline constexpr const char* CNContactPhoneticGivenNameKey = "phoneticGivenName";
inline constexpr const char* CNContactPhoneticFamilyNameKey = "phoneticFamilyName";
inline constexpr const char* CNContactNicknameKey = "nickname";
inline constexpr const char* CNContactOrganizationNameKey = "organizationName";
inline constexpr const char* CNContactDepartmentNameKey = "departmentName";
inline constexpr const char* CNContactJobTitleKey = "jobTitle";
inline constexpr const char* CNContactPhoneNumbersKey = "phoneNumbers";
inline constexpr const char* CNContactEmailAddressesFetchKey = "emailAddresses";
inline constexpr const char* CNContactPostalAddressesKey = "postalAddresses";
inline constexpr const char* CNContactUrlAddressesKey = "urlAddresses";
inline constexpr const char* CNContactImageDataKey = "imageData";
inline constexpr const char* CNContactThumbnailImageDataKey = "thumbnailImageData";

// The keys CNContactFormatterStringFromContact needs for a style.
std::vector<std::string> CNContactFormatterDescriptorForRequiredKeys(int64_t style);

struct CNGroup {
    int64_t legacyIdentifier = 0;
    std::string name;
    std::vector<int64_t> members; // record ids
    bool operator==(const CNGroup&) const = default;
};

// A favourite: an action with an application on one property of a contact.
inline constexpr const char* CNActionTypeAudioCall = "AudioCall";
inline constexpr const char* CNActionTypeVideoCall = "VideoCall";
inline constexpr const char* CNActionTypeMessage = "Message";
inline constexpr const char* kCNPhoneApplicationBundleIdentifier = "com.corvex.mobilephone";
struct CNFavoritesEntry {
    int64_t contact = cardfile::kCrdRecordInvalidID; // record id
    std::string actionType;
    std::string bundleIdentifier;
    std::string value; // the text of the contact property the action uses
    bool operator==(const CNFavoritesEntry&) const = default;
};

// The user's contact sort order; None and UserDefault only in fetches (the
// latter: whatever the user chose).
enum class CNContactSortOrder { None = 0, UserDefault = 1, GivenName = 2, FamilyName = 3 };

inline constexpr size_t kCNContactBookMaxSize = 8 * 1024 * 1024;
inline constexpr size_t kCNContactBookMaxEntries = 20000; // contacts, groups, favourites, members each
inline constexpr size_t kCNContactBookMaxValues = 256;    // values of one property
inline constexpr size_t kCNContactBookMaxText = 4096;     // bytes of one text (pictures: the size limit)

struct CNContactBook {
    CNContactSortOrder sortOrder = CNContactSortOrder::GivenName; // GivenName or FamilyName
    cardfile::CrdRecordID me = cardfile::kCrdRecordInvalidID;
    std::vector<CNGroup> groups;
    std::vector<CNFavoritesEntry> favorites;
    // Per record id, the properties Cardfile lacks; the names and e-mail
    // addresses of these records are not used.
    std::map<cardfile::CrdRecordID, CNContact> details;
};

std::filesystem::path CNContactBookPath();
// The book of the text; nullopt with the reason when it is not one.
std::optional<CNContactBook> CNContactBookFromJSON(const std::string& text, std::string* error = nullptr);
std::string CNContactBookToJSON(const CNContactBook& book);
// The book of TESSEL_ROOT: an empty book when there is no file; nullopt
// with the reason when the file cannot be read or is not a book.
std::optional<CNContactBook> CNContactBookRead(std::string* error = nullptr);
bool CNContactBookWrite(const CNContactBook& book, std::string* error = nullptr);

// Predicates of fetches.
CNContactPredicate CNContactPredicateForContactsInGroup(const CNGroup& group);
CNContactPredicate CNContactPredicateForLegacyIdentifier(int64_t legacyIdentifier);
// Every word of the text starts a name (given, middle, family, nickname or
// organisation), without regard to case.
CNContactPredicate CNContactPredicateForContactsMatchingName(const std::string& text);
// A contact with that e-mail address, compared without regard to case
// (and to white space around it); an empty address matches nobody.
CNContactPredicate CNContactPredicateForContactsMatchingEmailAddress(const std::string& address);
// A number whose digits equal the given number's, or end with them (or
// the other way round) when the shorter has at least seven digits.
CNContactPredicate CNContactPredicateForContactsMatchingPhoneNumber(const std::string& number);

struct CNContactFetchRequest {
    std::vector<std::string> keysToFetch;
    CNContactPredicate predicate; // null: every contact
    CNContactSortOrder sortOrder = CNContactSortOrder::None;
};

// One reading of the store: the address book and the book as they were
// when it was opened.
class CNContactBookStore {
public:
    // Null with the reason when the address book or the book cannot be read.
    static std::unique_ptr<CNContactBookStore> open(std::string* error = nullptr);

    CNContactSortOrder defaultSortOrder() const { return book_.sortOrder; }
    const std::vector<CNFavoritesEntry>& favorites() const { return book_.favorites; }
    std::vector<CNGroup> groupsMatchingLegacyIdentifier(int64_t legacyIdentifier) const;

    // The matching contacts in the request's order (None: record order;
    // UserDefault: the user's order); false with the reason on a bad request.
    bool enumerateContacts(const CNContactFetchRequest& request,
                           const std::function<void(const CNContactRef&)>& each, std::string* error = nullptr) const;
    std::vector<CNContactRef> unifiedContactsMatchingPredicate(const CNContactPredicate& predicate,
                                                               const std::vector<std::string>& keysToFetch,
                                                               std::string* error = nullptr) const;
    // The owner's card; null with the reason when the book names none or a
    // person that is gone.
    CNContactRef unifiedMeContactWithKeysToFetch(const std::vector<std::string>& keysToFetch,
                                                 std::string* error = nullptr) const;

private:
    CNContactBookStore(std::vector<CNContact> contacts, CNContactBook book)
        : contacts_(std::move(contacts)), book_(std::move(book)) {}
    std::vector<CNContact> contacts_; // every key, record order
    CNContactBook book_;
};

} // namespace tessel::contacts
