// The contact store over the address book and the contact book: what a
// book file keeps, which books are refused, the predicates and fetches.
#include "platform/contacts/cn_contact_book.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tessel::contacts {
namespace {

using cardfile::CrdRecordID;

// The book file and the saved cardfile both outlast a test, so each test starts and ends by
// removing the one and emptying the other. Tests can therefore count on seeing only the people
// they add.
class ContactBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(CNContactBookPath());
        cardfile_ = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(cardfile_);
        for (const auto& p : cardfile::CrdCardfileCopyArrayOfAllPeople(cardfile_))
            cardfile::CrdCardfileRemoveRecord(cardfile_, p);
        // The removals are saved because the tests open their store separately and do not go
        // through this handle.
        ASSERT_TRUE(cardfile::CrdCardfileSave(cardfile_));
    }
    void TearDown() override {
        std::filesystem::remove(CNContactBookPath());
        for (const auto& p : cardfile::CrdCardfileCopyArrayOfAllPeople(cardfile_))
            cardfile::CrdCardfileRemoveRecord(cardfile_, p);
        cardfile::CrdCardfileSave(cardfile_);
    }

    // Saves the person at once, so a store opened afterwards can find them, and returns the ID
    // that tests use as a key in the book's details. The checks are EXPECT and not ASSERT because
    // GoogleTest's fatal assertions need a function returning void.
    CrdRecordID add(const std::string& first, const std::string& last) {
        auto p = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonFirstNameProperty, {first});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonLastNameProperty, {last});
        EXPECT_TRUE(cardfile::CrdCardfileAddRecord(cardfile_, p));
        EXPECT_TRUE(cardfile::CrdCardfileSave(cardfile_));
        return cardfile::CrdRecordGetRecordID(p);
    }

    // Opens a new store on each call, so a book written just before is the one that counts. Only
    // given names are collected, so a request has to fetch CNContactGivenNameKey to show anything
    // useful.
    std::vector<std::string> names(const CNContactFetchRequest& request) {
        auto store = CNContactBookStore::open();
        EXPECT_TRUE(store);
        std::vector<std::string> out;
        if (store) store->enumerateContacts(request, [&](const CNContactRef& c) { out.push_back(c->givenName); });
        return out;
    }

    cardfile::CrdCardfileRef cardfile_;
};

TEST_F(ContactBookTest, TheBookKeepsEverythingCardfileLacksAndIsPrivate) {
    CNContactBook book;
    book.sortOrder = CNContactSortOrder::FamilyName;
    book.me = 7;
    // The second group has no members, to show that an empty list survives the round trip as well.
    book.groups = {{1, "Family", {2, 3}}, {4, "Work", {}}};
    book.favorites = {{3, CNActionTypeAudioCall, kCNPhoneApplicationBundleIdentifier, "+1 408 555 0103"}};
    CNContact d;
    d.contactType = CNContactType::Organization;
    d.middleName = "Q";
    d.nickname = "Al";
    // The second number has an empty label, which has to come back empty and not replaced by a
    // default.
    d.phoneNumbers = {{kCNLabelPhoneNumberMobile, "+14085550101"}, {"", "555"}};
    d.postalAddresses = {{kCNLabelHome, {"1 Main St", "Springfield", "CA", "95000", "USA"}}};
    d.urlAddresses = {{"", "https://example.org"}};
    d.organizationName = "Corvex";
    d.departmentName = "Sales";
    d.jobTitle = "Desk";
    // The length is given because the third byte is zero: built from the bare literal, the string
    // would end after two bytes. The bytes are not valid UTF-8 either, so they cannot pass through
    // the JSON as plain text.
    d.thumbnailImageData = std::string("\xFF\xD8\x00\x01", 4);
    // SetUp left nobody in the cardfile, so writing and reading details must not depend on record
    // 3 existing there.
    book.details[3] = d;
    ASSERT_TRUE(CNContactBookWrite(book));
    struct stat st {};
    ASSERT_EQ(::stat(CNContactBookPath().c_str(), &st), 0);
    // The mask leaves the permission bits alone: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto read = CNContactBookRead();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sortOrder, CNContactSortOrder::FamilyName);
    EXPECT_EQ(read->me, 7);
    EXPECT_EQ(read->groups, book.groups);
    EXPECT_EQ(read->favorites, book.favorites);
    ASSERT_EQ(read->details.count(3), 1u);
    const CNContact& r = read->details.at(3);
    EXPECT_EQ(r.contactType, CNContactType::Organization);
    EXPECT_EQ(r.phoneNumbers, d.phoneNumbers);
    EXPECT_EQ(r.postalAddresses, d.postalAddresses);
    EXPECT_EQ(r.urlAddresses, d.urlAddresses);
    EXPECT_EQ(r.thumbnailImageData, d.thumbnailImageData);
    // Joining five fields with different texts into one comparison also shows if two of them were
    // swapped.
    EXPECT_EQ(r.nickname + r.middleName + r.organizationName + r.departmentName + r.jobTitle, "AlQCorvexSalesDesk");
}

TEST_F(ContactBookTest, NoFileIsAnEmptyBookAndABadOneIsAnError) {
    // SetUp removed the file, and a missing file has to give a book without groups and without a
    // me record, not a failure.
    auto empty = CNContactBookRead();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->groups.empty());
    EXPECT_EQ(empty->me, cardfile::kCrdRecordInvalidID);

    // Each entry breaks one rule, and its name is printed when the check fails. "abc" is an odd
    // number of hexadecimal digits, so it ends in half a byte, while "zz" has an even length but
    // no valid digits. The long text and the oversized file are each one past their limit.
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"group id a text", R"({"groups":[{"id":"1"}]})"},
        {"members not a list", R"({"groups":[{"id":1,"members":3}]})"},
        {"key not a record id", R"({"contacts":{"-1":{}}})"},
        {"odd picture", R"({"contacts":{"1":{"thumbnailImageData":"abc"}}})"},
        {"not hexadecimal", R"({"contacts":{"1":{"imageData":"zz"}}})"},
        {"number a number", R"({"contacts":{"1":{"phoneNumbers":[{"value":5}]}}})"},
        {"long text", R"({"contacts":{"1":{"nickname":")" + std::string(kCNContactBookMaxText + 1, 'a') + "\"}}}"},
        {"unknown order", R"({"sortOrder":"random"})"},
        {"too large", std::string(kCNContactBookMaxSize + 1, ' ')},
    };
    for (const auto& c : bad) {
        // Declared inside the loop so that a message from an earlier case cannot satisfy the check
        // of a later one.
        std::string error;
        EXPECT_FALSE(CNContactBookFromJSON(c.text, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The directory may not exist yet, as nothing in this test has written a book.
    std::filesystem::create_directories(CNContactBookPath().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store opens. It is valid JSON, but `me` is a boolean where a record ID belongs.
    std::ofstream(CNContactBookPath()) << "{\"me\": true}";
    std::string error;
    EXPECT_FALSE(CNContactBookStore::open(&error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ContactBookTest, FetchesJoinTheBookAndCarryOnlyTheirKeys) {
    // The family names run opposite to the given names, so sorting by family name gives a visibly
    // different order from the one the people were added in.
    const CrdRecordID ann = add("Ann", "Zed"), bob = add("Bob", "Young"), cy = add("Cy", "Abbot");
    CNContactBook book;
    book.me = bob;
    // Ann's and Cy's numbers are written differently but end in the same ten digits, 4085550101,
    // which is what the search further down has to match.
    book.details[ann].phoneNumbers = {{kCNLabelPhoneNumberMobile, "+1 (408) 555-0101"}};
    book.details[cy].phoneNumbers = {{kCNLabelWork, "4085550101"}};
    book.details[bob].nickname = "Bobby";
    ASSERT_TRUE(CNContactBookWrite(book));

    EXPECT_EQ(names({{CNContactGivenNameKey}, nullptr, CNContactSortOrder::None}),
              (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    // The book has no sort order set yet, so the user's default gives the same list as no sorting.
    EXPECT_EQ(names({{CNContactGivenNameKey}, nullptr, CNContactSortOrder::UserDefault}),
              (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(names({{CNContactGivenNameKey}, nullptr, CNContactSortOrder::FamilyName}),
              (std::vector<std::string>{"Cy", "Bob", "Ann"}));
    // Only the book changes here; the request stays the same as before and must now come out by
    // family name.
    book.sortOrder = CNContactSortOrder::FamilyName;
    ASSERT_TRUE(CNContactBookWrite(book));
    EXPECT_EQ(names({{CNContactGivenNameKey}, nullptr, CNContactSortOrder::UserDefault}),
              (std::vector<std::string>{"Cy", "Bob", "Ann"}));

    auto store = CNContactBookStore::open();
    ASSERT_TRUE(store);
    // The search has to look at phone numbers although the request fetches only the given name,
    // and the numbers must not appear in the results.
    auto byNumber = store->unifiedContactsMatchingPredicate(CNContactPredicateForContactsMatchingPhoneNumber("408-555-0101"),
                                                            {CNContactGivenNameKey});
    ASSERT_EQ(byNumber.size(), 2u);
    EXPECT_TRUE(byNumber[0]->phoneNumbers.empty()) << "numbers were not fetched";
    EXPECT_TRUE(store->unifiedContactsMatchingPredicate(CNContactPredicateForContactsMatchingPhoneNumber("0101"), {})
                    .empty())
        << "four digits are too few to match the end of a number";

    // The lower-case "bob" must find Bob, so the case of letters does not matter.
    auto byName = store->unifiedContactsMatchingPredicate(CNContactPredicateForContactsMatchingName("bob"),
                                                          {CNContactNicknameKey, CNContactPhoneNumbersKey});
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0]->recordID, bob);
    EXPECT_EQ(byName[0]->nickname, "Bobby");
    EXPECT_TRUE(byName[0]->givenName.empty()) << "the given name was not fetched";
    // Cy Abbot has an "a" but no "z", so a count of one shows that both words have to match.
    EXPECT_EQ(store->unifiedContactsMatchingPredicate(CNContactPredicateForContactsMatchingName("a z"), {}).size(), 1u);

    auto me = store->unifiedMeContactWithKeysToFetch({CNContactGivenNameKey});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->givenName, "Bob");
    // Nobody has this record ID, so `me` points at no person and the lookup has to give null with
    // an error.
    book.me = 999999;
    ASSERT_TRUE(CNContactBookWrite(book));
    std::string error;
    EXPECT_FALSE(CNContactBookStore::open()->unifiedMeContactWithKeysToFetch({}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ContactLabels, TextsOfTheStoresLabels) {
    EXPECT_EQ(CNLabeledValueLocalizedStringForLabel(kCNLabelPhoneNumberMobile), "mobile");
    EXPECT_EQ(CNLabeledValueLocalizedStringForLabel(kCNLabelPhoneNumberKestrel), "Kestrel");
    EXPECT_EQ(CNLabeledValueLocalizedStringForLabel(kCNLabelPhoneNumberOtherFax), "other fax");
    // A label outside the known set comes back as it is, so a user's own label is shown unchanged.
    EXPECT_EQ(CNLabeledValueLocalizedStringForLabel("boat"), "boat");
    EXPECT_EQ(CNLabeledValueLocalizedStringForLabel(""), "");
}

} // namespace
} // namespace tessel::contacts
