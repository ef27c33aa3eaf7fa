/*
 * Keeps the contact book, a JSON file of what the cardfile does not supply, and joins the two into
 * one list of contacts. CNContactBookRead loads the text and passes it to CNContactBookFromJSON,
 * whose helpers throw BadBook at the first wrong value; that becomes an error text, so a book is
 * taken whole or not at all. CNContactBookStore::open then lays the cardfile's id, names and email
 * addresses over the book's details. Queries run on this snapshot: filter by predicate, sort, and
 * copy out only the requested keys.
 */
#include "platform/contacts/cn_contact_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/fd.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"

namespace tessel::contacts {

using nlohmann::json;

namespace {

// The text properties the book keeps, by their fetch keys (which are also
// their names in the file).
struct TextField {
    const char* key;
    // A pointer to member lets one table drive reading, writing and key filtering, so a text
    // property added to it is handled in all three.
    std::string CNContact::*member;
};
// Given name, family name and email addresses are left out because CNContactBookStore::open takes
// them from the cardfile.
constexpr TextField kBookTextFields[] = {
    {CNContactNamePrefixKey, &CNContact::namePrefix},
    {CNContactMiddleNameKey, &CNContact::middleName},
    {CNContactNameSuffixKey, &CNContact::nameSuffix},
    {CNContactPhoneticGivenNameKey, &CNContact::phoneticGivenName},
    {CNContactPhoneticFamilyNameKey, &CNContact::phoneticFamilyName},
    {CNContactNicknameKey, &CNContact::nickname},
    {CNContactOrganizationNameKey, &CNContact::organizationName},
    {CNContactDepartmentNameKey, &CNContact::departmentName},
    {CNContactJobTitleKey, &CNContact::jobTitle},
};

// ---- Reading the book ------------------------------------------------------------

struct BadBook {
    // Carries the message up from any depth of the parse. CNContactBookFromJSON catches it, so it
    // does not reach callers.
    std::string reason;
};

// A missing entry and an explicit null look the same to callers. The result refers into the object
// or to a static null, so it must not be used after the object is gone.
const json& member(const json& object, const char* name) {
    static const json kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// Missing or null gives an empty string, while a value of another type fails the whole book. The
// limit counts bytes, not characters.
std::string text(const json& object, const char* name, size_t limit = kCNContactBookMaxText) {
    const json& v = member(object, name);
    if (v.is_null()) return {};
    if (!v.is_string()) throw BadBook{std::string("\"") + name + "\" is not a text"};
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > limit) throw BadBook{std::string("\"") + name + "\" is too long"};
    return s;
}

int64_t number(const json& v, const char* what) {
    // A number with a fraction part is refused, even 3.0, since JSON keeps it as a floating point
    // value.
    if (!v.is_number_integer()) throw BadBook{std::string("\"") + what + "\" is not an integer"};
    return v.get<int64_t>();
}

// A missing list reads as empty, so callers can loop over the result without a check. The static
// array gives the returned reference something lasting to refer to.
const json& list(const json& object, const char* name, size_t limit) {
    static const json kEmpty = json::array();
    const json& v = member(object, name);
    if (v.is_null()) return kEmpty;
    if (!v.is_array()) throw BadBook{std::string("\"") + name + "\" is not a list"};
    // Checked before any entry is converted, so an oversized list costs no further work.
    if (v.size() > limit) throw BadBook{std::string("\"") + name + "\" has too many entries"};
    return v;
}

void requireObject(const json& v, const char* what) {
    if (!v.is_object()) throw BadBook{std::string(what) + " is not an object"};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string fromHex(const std::string& hex) {
    // Two digits make one byte, so an odd count means the text was cut or damaged.
    if (hex.size() % 2) throw BadBook{"a picture has an odd number of digits"};
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) throw BadBook{"a picture is not hexadecimal"};
        // For the digits 4a this is 4 << 4 | 10, which is 74 or 0x4A.
        out[i] = char(hi << 4 | lo);
    }
    return out;
}

std::string toHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because shifting a negative char would give an index below zero.
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// An entry must be an object, but its label and value may be missing and are then empty.
std::vector<CNLabeledValue> labeledValues(const json& object, const char* name) {
    std::vector<CNLabeledValue> out;
    for (const json& v : list(object, name, kCNContactBookMaxValues)) {
        requireObject(v, name);
        out.push_back({text(v, "label"), text(v, "value")});
    }
    return out;
}

// Fills only what the book holds. The record id is the key in the surrounding object and is not
// seen here; CNContactBookStore::open sets it together with the names and email addresses.
CNContact detailsFromJSON(const json& c) {
    requireObject(c, "a contact");
    CNContact d;
    const std::string type = text(c, "type");
    // An absent type means a person, the struct's default, which is also why detailsToJSON writes
    // no type for one. Any other word fails the book.
    if (type == "organization") d.contactType = CNContactType::Organization;
    else if (!type.empty() && type != "person") throw BadBook{"unknown contact type"};
    for (const TextField& f : kBookTextFields) d.*f.member = text(c, f.key);
    d.phoneNumbers = labeledValues(c, "phoneNumbers");
    d.urlAddresses = labeledValues(c, "urlAddresses");
    for (const json& a : list(c, "postalAddresses", kCNContactBookMaxValues)) {
        requireObject(a, "an address");
        d.postalAddresses.push_back(
            {text(a, "label"),
             {text(a, "street"), text(a, "city"), text(a, "state"), text(a, "postalCode"), text(a, "country")}});
    }
    // Pictures need a larger limit than other texts. It counts hexadecimal digits, so the picture
    // itself can be at most half that many bytes.
    d.thumbnailImageData = fromHex(text(c, "thumbnailImageData", kCNContactBookMaxSize));
    d.imageData = fromHex(text(c, "imageData", kCNContactBookMaxSize));
    return d;
}

CNContactBook bookFromJSON(const json& root) {
    requireObject(root, "the book");
    CNContactBook book;
    // As with the contact type, a missing sort order keeps the default while an unknown one is an
    // error.
    const std::string order = text(root, "sortOrder");
    if (order == "familyName") book.sortOrder = CNContactSortOrder::FamilyName;
    else if (!order.empty() && order != "givenName") throw BadBook{"unknown sort order"};
    // Without this entry the book keeps its own default for the me contact.
    if (const json& me = member(root, "me"); !me.is_null()) book.me = number(me, "me");
    for (const json& g : list(root, "groups", kCNContactBookMaxEntries)) {
        requireObject(g, "a group");
        CNGroup group;
        group.legacyIdentifier = number(member(g, "id"), "id");
        group.name = text(g, "name");
        // Members are stored as ids and are not checked against the contacts; an id that belongs
        // to nobody simply matches nothing later.
        for (const json& m : list(g, "members", kCNContactBookMaxEntries)) group.members.push_back(number(m, "members"));
        book.groups.push_back(std::move(group));
    }
    for (const json& f : list(root, "favorites", kCNContactBookMaxEntries)) {
        requireObject(f, "a favourite");
        book.favorites.push_back({number(member(f, "contact"), "contact"), text(f, "actionType"),
                                  text(f, "bundleIdentifier"), text(f, "value")});
    }
    // Contacts are an object keyed by record id and not an array, so list() does not apply and the
    // same checks are made here by hand.
    const json& contacts = member(root, "contacts");
    if (!contacts.is_null()) {
        requireObject(contacts, "\"contacts\"");
        if (contacts.size() > kCNContactBookMaxEntries) throw BadBook{"too many contacts"};
        for (const auto& [key, value] : contacts.items()) {
            // Record ids in decimal, nothing else.
            if (key.empty() || key.size() > 18 ||
                !std::all_of(key.begin(), key.end(), [](unsigned char ch) { return std::isdigit(ch); }))
                throw BadBook{"a contact's key is not a record id"};
            // Up to 18 digits fit in a long long, so stoll cannot throw for range after the check
            // above. Leading zeros pass: 007 and 7 name the same record, and the one visited later
            // replaces the other.
            book.details[std::stoll(key)] = detailsFromJSON(value);
        }
    }
    return book;
}

// ---- Writing the book ------------------------------------------------------------

json labeledJSON(const std::vector<CNLabeledValue>& values) {
    json out = json::array();
    // A braced list of pairs that each start with a string becomes a JSON object, so each entry
    // has the form labeledValues() reads.
    for (const auto& v : values) out.push_back({{"label", v.label}, {"value", v.value}});
    return out;
}

// Empty properties are left out, which loses nothing because the reader turns a missing entry back
// into an empty one. A contact without details is written as an empty object.
json detailsToJSON(const CNContact& d) {
    json c = json::object();
    auto put = [&](const char* name, const std::string& value) {
        if (!value.empty()) c[name] = value;
    };
    if (d.contactType == CNContactType::Organization) c["type"] = "organization";
    for (const TextField& f : kBookTextFields) put(f.key, d.*f.member);
    if (!d.phoneNumbers.empty()) c["phoneNumbers"] = labeledJSON(d.phoneNumbers);
    if (!d.urlAddresses.empty()) c["urlAddresses"] = labeledJSON(d.urlAddresses);
    if (!d.postalAddresses.empty()) {
        json a = json::array();
        for (const auto& p : d.postalAddresses)
            a.push_back({{"label", p.label},
                         {"street", p.value.street},
                         {"city", p.value.city},
                         {"state", p.value.state},
                         {"postalCode", p.value.postalCode},
                         {"country", p.value.country}});
        c["postalAddresses"] = a;
    }
    // No picture gives no digits, and put() then leaves the entry out.
    put("thumbnailImageData", toHex(d.thumbnailImageData));
    put("imageData", toHex(d.imageData));
    return c;
}

// ---- Contacts --------------------------------------------------------------------

std::string lowered(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Drops all punctuation so that spelling does not matter: +1 (555) 010-0199 becomes 15550100199.
std::string digits(const std::string& number) {
    std::string out;
    for (unsigned char c : number)
        if (std::isdigit(c)) out += char(c);
    return out;
}

// The contact with only the fetched keys' values.
CNContactRef withKeys(const CNContact& full, const std::set<std::string>& keys) {
    // Starts from an empty contact and copies what was asked for, so a property nobody requested
    // stays empty instead of leaking out. The record id is copied in any case.
    auto c = std::make_shared<CNContact>();
    c->recordID = full.recordID;
    auto has = [&](const char* key) { return keys.count(key) != 0; };
    if (has(CNContactTypeKey)) c->contactType = full.contactType;
    if (has(CNContactGivenNameKey)) c->givenName = full.givenName;
    if (has(CNContactFamilyNameKey)) c->familyName = full.familyName;
    for (const TextField& f : kBookTextFields)
        if (has(f.key)) (*c).*f.member = full.*f.member;
    if (has(CNContactPhoneNumbersKey)) c->phoneNumbers = full.phoneNumbers;
    if (has(CNContactEmailAddressesFetchKey)) c->emailAddresses = full.emailAddresses;
    if (has(CNContactPostalAddressesKey)) c->postalAddresses = full.postalAddresses;
    if (has(CNContactUrlAddressesKey)) c->urlAddresses = full.urlAddresses;
    if (has(CNContactImageDataKey)) c->imageData = full.imageData;
    if (has(CNContactThumbnailImageDataKey)) c->thumbnailImageData = full.thumbnailImageData;
    return c;
}

// Compares by the leading name of the order, then by the other one. Letter case is ignored through
// lowered(). An order other than FamilyName is taken as given name first.
bool sortsBefore(const CNContact& a, const CNContact& b, CNContactSortOrder order) {
    const std::string& aFirst = order == CNContactSortOrder::FamilyName ? a.familyName : a.givenName;
    const std::string& bFirst = order == CNContactSortOrder::FamilyName ? b.familyName : b.givenName;
    const std::string& aSecond = order == CNContactSortOrder::FamilyName ? a.givenName : a.familyName;
    const std::string& bSecond = order == CNContactSortOrder::FamilyName ? b.givenName : b.familyName;
    // A contact without either name sorts by its organisation.
    auto key = [](const CNContact& c, const std::string& first, const std::string& second) {
        // The separator byte is lower than any letter, so a shorter first name sorts ahead of a
        // longer one that begins with it: Ann Zed comes before Anna Abe. Joined without it, annzed
        // would sort after annaabe.
        return lowered(first.empty() && second.empty() ? c.organizationName : first) + '\x01' + lowered(second);
    };
    return key(a, aFirst, aSecond) < key(b, bFirst, bSecond);
}

} // namespace

// A contact fetched with the full style's keys also carries its type and organisation;
// displayName() falls back to the latter when there is no name.
std::vector<std::string> CNContactFormatterDescriptorForRequiredKeys(int64_t style) {
    if (style == CNContactFormatterStyleShortName) return {CNContactGivenNameKey, CNContactFamilyNameKey};
    return {CNContactNamePrefixKey, CNContactGivenNameKey,  CNContactMiddleNameKey,      CNContactFamilyNameKey,
            CNContactNameSuffixKey, CNContactTypeKey,       CNContactOrganizationNameKey};
}

std::filesystem::path CNContactBookPath() { return paths::resolve("Library/Contacts/ContactBook.json"); }

// The error pointer may be null. It is written only on failure, so a caller should look at the
// result and not at the text.
std::optional<CNContactBook> CNContactBookFromJSON(const std::string& textIn, std::string* error) {
    auto fail = [&](std::string reason) -> std::optional<CNContactBook> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    // Checked here as well as in CNContactBookRead, because text can also be passed in directly.
    if (textIn.size() > kCNContactBookMaxSize) return fail("contact book too large");
    // With exceptions switched off, a syntax error gives a discarded value, which the next line
    // tests.
    json root = json::parse(textIn, nullptr, false);
    if (root.is_discarded()) return fail("contact book is not JSON");
    try {
        return bookFromJSON(root);
    } catch (const BadBook& bad) {
        // This catch takes the reader's own checks; the one below takes what the JSON library
        // throws while values are converted.
        return fail(bad.reason);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

// Writes the form bookFromJSON() reads. Both must change together, as the reader refuses an
// unknown sort order or contact type.
std::string CNContactBookToJSON(const CNContactBook& book) {
    json root = json::object();
    root["sortOrder"] = book.sortOrder == CNContactSortOrder::FamilyName ? "familyName" : "givenName";
    // The invalid id means that nobody is marked as me, and the entry is left out.
    if (book.me != cardfile::kCrdRecordInvalidID) root["me"] = book.me;
    json groups = json::array();
    for (const auto& g : book.groups) groups.push_back({{"id", g.legacyIdentifier}, {"name", g.name}, {"members", g.members}});
    root["groups"] = groups;
    json favorites = json::array();
    for (const auto& f : book.favorites)
        favorites.push_back({{"contact", f.contact},
                             {"actionType", f.actionType},
                             {"bundleIdentifier", f.bundleIdentifier},
                             {"value", f.value}});
    root["favorites"] = favorites;
    json contacts = json::object();
    // Object keys must be strings, so the id is written in decimal, which is the form the reader
    // checks for.
    for (const auto& [id, details] : book.details) contacts[std::to_string(id)] = detailsToJSON(details);
    root["contacts"] = contacts;
    return root.dump(2);
}

std::optional<CNContactBook> CNContactBookRead(std::string* error) {
    const auto path = CNContactBookPath();
    // O_NOFOLLOW makes the open fail if the book itself is a symbolic link; that is then reported
    // as an error and not taken for a missing file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        // A book that was never written is an empty one, so a first start succeeds. Other failures
        // are errors, or a caller could take an unreadable book for an empty one and write over
        // it.
        if (errno == ENOENT) return CNContactBook{};
        if (error) *error = std::string("cannot open the contact book: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string textIn;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // Interrupted by a signal before any data came: simply read again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::string("cannot read the contact book: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        textIn.append(buffer, size_t(n));
        // Tested after each piece, so a huge file is given up at most one buffer past the limit
        // instead of being loaded whole.
        if (textIn.size() > kCNContactBookMaxSize) {
            if (error) *error = "contact book too large";
            return std::nullopt;
        }
    }
    return CNContactBookFromJSON(textIn, error);
}

bool CNContactBookWrite(const CNContactBook& book, std::string* error) {
    const auto path = CNContactBookPath();
    // The directory is made for its owner only, as is the file with mode 0600, since the book
    // holds personal data.
    paths::ensureDirectory(path.parent_path(), 0700);
    const std::string textOut = CNContactBookToJSON(book);
    if (auto failure = files::writeAtomically(
            path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(textOut.data()), textOut.size()), 0600,
            ".ContactBook")) {
        if (error) *error = std::string(failure->what) + ": " + std::strerror(failure->error);
        return false;
    }
    return true;
}

CNContactPredicate CNContactPredicateForContactsInGroup(const CNGroup& group) {
    // The ids are copied into a set that the predicate owns, so it keeps working after the group
    // is gone, and each lookup is quick however large the group is.
    std::set<int64_t> members(group.members.begin(), group.members.end());
    return [members](const CNContact& c) { return members.count(c.recordID) != 0; };
}

CNContactPredicate CNContactPredicateForLegacyIdentifier(int64_t legacyIdentifier) {
    return [legacyIdentifier](const CNContact& c) { return c.legacyIdentifier() == legacyIdentifier; };
}

// Each word searched for must begin some word of the contact's names, in any order and ignoring
// case: an smi finds Ann Smith, while mith does not. The search words are split once here; the
// contact's names are split at every call.
CNContactPredicate CNContactPredicateForContactsMatchingName(const std::string& textIn) {
    std::vector<std::string> words;
    std::istringstream in(lowered(textIn));
    for (std::string w; in >> w;) words.push_back(w);
    return [words](const CNContact& c) {
        // all_of is true for an empty list, so without this line a blank search would match every
        // contact.
        if (words.empty()) return false;
        std::vector<std::string> names;
        for (const std::string* field : {&c.givenName, &c.middleName, &c.familyName, &c.nickname, &c.organizationName}) {
            std::istringstream parts(lowered(*field));
            for (std::string w; parts >> w;) names.push_back(w);
        }
        return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            // rfind at position 0 tests for a prefix and does not search the rest of the name.
            return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(word, 0) == 0; });
        });
    };
}

CNContactPredicate CNContactPredicateForContactsMatchingEmailAddress(const std::string& address) {
    std::string wanted = lowered(address);
    const auto first = wanted.find_first_not_of(" \t\r\n");
    const auto last = wanted.find_last_not_of(" \t\r\n");
    // An address of nothing but white space has no first position and becomes empty. Otherwise
    // both positions are valid, and the + 1 keeps the last character.
    wanted = first == std::string::npos ? std::string() : wanted.substr(first, last - first + 1);
    return [wanted](const CNContact& c) {
        // An empty search must not match a contact that has an empty address entry.
        if (wanted.empty()) return false;
        return std::any_of(c.emailAddresses.begin(), c.emailAddresses.end(),
                           [&](const CNLabeledValue& e) { return lowered(e.value) == wanted; });
    };
}

// Numbers are compared by their digits alone. They match when equal, or when the shorter has at
// least seven digits and the longer ends in it, so a number saved without its area or country code
// is still found.
CNContactPredicate CNContactPredicateForContactsMatchingPhoneNumber(const std::string& number) {
    const std::string wanted = digits(number);
    return [wanted](const CNContact& c) {
        if (wanted.empty()) return false;
        for (const auto& phone : c.phoneNumbers) {
            const std::string have = digits(phone.value);
            if (have.empty()) continue;
            if (have == wanted) return true;
            const std::string& shorter = have.size() < wanted.size() ? have : wanted;
            const std::string& longer = have.size() < wanted.size() ? wanted : have;
            // With 15550100199 and 0100199 the comparison starts at 11 - 7 = 4 and finds the same
            // seven digits. Six digits or fewer match only an equal number, as a short ending
            // would fit too many others.
            if (shorter.size() >= 7 && longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0)
                return true;
        }
        return false;
    };
}

// Needs both sources: an unreadable book or cardfile gives null, with the reason in error. The
// people come from the cardfile, so details in the book for an id the cardfile does not have
// produce no contact.
std::unique_ptr<CNContactBookStore> CNContactBookStore::open(std::string* error) {
    auto book = CNContactBookRead(error);
    if (!book) return nullptr;
    auto cardfile = cardfile::CrdCardfileCreateWithOptions(0, error);
    if (!cardfile) return nullptr;
    std::vector<CNContact> contacts;
    for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(cardfile)) {
        const cardfile::CrdRecordID id = cardfile::CrdRecordGetRecordID(person);
        CNContact c;
        // The book's details must be copied in first. The assignments below then put the
        // cardfile's values over them; the other way round they would be wiped out.
        if (auto it = book->details.find(id); it != book->details.end()) c = it->second;
        // Takes the first value of a property, or an empty string if it has none.
        auto first = [&](cardfile::CrdProperty p) {
            auto values = cardfile::CrdMultiValueCopyArrayOfAllValues(cardfile::CrdRecordCopyValue(person, p));
            return values.empty() ? std::string() : values.front();
        };
        // The details carry no record id of their own, so it has to be set here for predicates and
        // lookups to work.
        c.recordID = id;
        c.givenName = first(cardfile::kCrdPersonFirstNameProperty);
        c.familyName = first(cardfile::kCrdPersonLastNameProperty);
        c.emailAddresses.clear();
        // Only the addresses themselves are taken from the cardfile, so each gets the same label.
        for (auto& address : cardfile::CrdMultiValueCopyArrayOfAllValues(
                 cardfile::CrdRecordCopyValue(person, cardfile::kCrdPersonEmailProperty)))
            c.emailAddresses.push_back({kCNLabelOther, std::move(address)});
        contacts.push_back(std::move(c));
    }
    // Record id order is the base order: a fetch that asks for no sorting delivers it, and
    // contacts with equal names keep it.
    std::sort(contacts.begin(), contacts.end(), [](const CNContact& a, const CNContact& b) { return a.recordID < b.recordID; });
    return std::unique_ptr<CNContactBookStore>(new CNContactBookStore(std::move(contacts), std::move(*book)));
}

// Ids are not checked for duplicates when the book is read, so more than one group can come back;
// an unknown id gives an empty list.
std::vector<CNGroup> CNContactBookStore::groupsMatchingLegacyIdentifier(int64_t legacyIdentifier) const {
    std::vector<CNGroup> out;
    for (const auto& g : book_.groups)
        if (g.legacyIdentifier == legacyIdentifier) out.push_back(g);
    return out;
}

// The predicate sees the full contact and the keys are applied only on delivery, so a caller can
// search by phone number without fetching phone numbers. A missing predicate takes every contact.
bool CNContactBookStore::enumerateContacts(const CNContactFetchRequest& request,
                                           const std::function<void(const CNContactRef&)>& each,
                                           std::string* error) const {
    if (!each) {
        if (error) *error = "no block to call";
        return false;
    }
    // Pointers into contacts_ are sorted instead of the contacts, which may hold whole pictures.
    // They stay valid because this const method does not change the vector.
    std::vector<const CNContact*> matching;
    for (const auto& c : contacts_)
        if (!request.predicate || request.predicate(c)) matching.push_back(&c);
    CNContactSortOrder order = request.sortOrder;
    // The user's own choice is stored in the book and must be looked up before the test below.
    if (order == CNContactSortOrder::UserDefault) order = book_.sortOrder;
    // Any other order falls through unsorted. The stable sort leaves contacts that compare equal
    // in record id order, so results do not change between calls.
    if (order == CNContactSortOrder::GivenName || order == CNContactSortOrder::FamilyName)
        std::stable_sort(matching.begin(), matching.end(),
                         [order](const CNContact* a, const CNContact* b) { return sortsBefore(*a, *b, order); });
    const std::set<std::string> keys(request.keysToFetch.begin(), request.keysToFetch.end());
    // Each contact delivered is a fresh copy, so the caller may keep it after the store is gone.
    for (const CNContact* c : matching) each(withKeys(*c, keys));
    return true;
}

std::vector<CNContactRef> CNContactBookStore::unifiedContactsMatchingPredicate(const CNContactPredicate& predicate,
                                                                               const std::vector<std::string>& keysToFetch,
                                                                               std::string* error) const {
    std::vector<CNContactRef> out;
    // Here a missing predicate is an error, while enumerateContacts would take it as a wish for
    // every contact.
    if (!predicate) {
        if (error) *error = "no predicate";
        return out;
    }
    CNContactFetchRequest request{keysToFetch, predicate, CNContactSortOrder::None};
    enumerateContacts(request, [&](const CNContactRef& c) { out.push_back(c); }, error);
    return out;
}

CNContactRef CNContactBookStore::unifiedMeContactWithKeysToFetch(const std::vector<std::string>& keysToFetch,
                                                                 std::string* error) const {
    // The search runs even when no me contact is set; the test below then drops whatever it found,
    // so a record that happens to carry the invalid id is not returned.
    auto found = unifiedContactsMatchingPredicate(CNContactPredicateForLegacyIdentifier(book_.me), keysToFetch, error);
    if (book_.me == cardfile::kCrdRecordInvalidID || found.empty()) {
        if (error) *error = "no me contact";
        return nullptr;
    }
    return found.front();
}

} // namespace tessel::contacts
