// The contacts source over a real contact store (the address book and the
// contact book of the test root), the telephony stand-in's own number and
// the stand-in phone-book service for the call history.
#include "bluetooth/server/services/phonebook/contacts_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/telephony/cellular_client.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

namespace cn = tessel::contacts;
namespace prim = tessel::prim;
using tessel::cardfile::CrdRecordID;

// Checks ContactsSource against contacts that each test builds for itself. add() saves a person in
// the card file and stages the phone number in book_, and writeBook() then writes book_ to the
// contact book file, so a change to book_ reaches the source only after that call. serve() starts
// a helper process that answers for the call history from a property list written beforehand. The
// card file, the book file and the telephony subscriptions lie outside the fixture object, so
// SetUp and TearDown both clear them. The tests of label codes, keys and date texts call static
// functions and need none of this.
class ContactsSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A test that never calls writeBook() therefore runs with no contact book file at all, as
        // the first half of the owner's card test does.
        std::filesystem::remove(cn::CNContactBookPath());
        cardfile_ = tessel::cardfile::CrdCardfileCreateWithOptions(0);
        // clearPeople() works on this handle, so a failed open has to end the set-up here.
        ASSERT_TRUE(cardfile_);
        clearPeople();
        ASSERT_TRUE(tessel::telephony::removeSubscriptions());
    }
    void TearDown() override {
        // The helper runs until it is killed. Tests that never call serve() leave service_ empty.
        if (service_) service_->kill();
        std::filesystem::remove(cn::CNContactBookPath());
        clearPeople();
        tessel::telephony::removeSubscriptions();
    }
    void clearPeople() {
        // The loop walks the returned array, not the card file itself, so removing records does
        // not disturb it. One save after the loop covers all the removals.
        for (const auto& p : tessel::cardfile::CrdCardfileCopyArrayOfAllPeople(cardfile_))
            tessel::cardfile::CrdCardfileRemoveRecord(cardfile_, p);
        ASSERT_TRUE(tessel::cardfile::CrdCardfileSave(cardfile_));
    }

    // A person with a mobile number (none when empty).
    CrdRecordID add(const std::string& first, const std::string& last, const std::string& mobile = "") {
        auto p = tessel::cardfile::CrdPersonCreate();
        tessel::cardfile::CrdRecordSetValue(p, tessel::cardfile::kCrdPersonFirstNameProperty, {first});
        tessel::cardfile::CrdRecordSetValue(p, tessel::cardfile::kCrdPersonLastNameProperty, {last});
        EXPECT_TRUE(tessel::cardfile::CrdCardfileAddRecord(cardfile_, p));
        EXPECT_TRUE(tessel::cardfile::CrdCardfileSave(cardfile_));
        // The ID is read only after the record has been added and saved. Tests use it as the key
        // into book_.details, as group member and favourite, and to work out handles.
        const CrdRecordID id = tessel::cardfile::CrdRecordGetRecordID(p);
        // This only stages the number; writeBook() has to follow. With an empty mobile no details
        // entry is created for the person.
        if (!mobile.empty()) book_.details[id].phoneNumbers = {{cn::kCNLabelPhoneNumberMobile, mobile}};
        return id;
    }
    void writeBook() { ASSERT_TRUE(cn::CNContactBookWrite(book_)); }

    // The given names of a list's contacts, "me" for the owner's card.
    static std::vector<std::string> names(ContactsList& list) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list.count(); ++i) {
            auto r = list.entryAt(i, kVCardPropertyN, false);
            out.push_back(r && r->handle == 0 && r->phones.size() == 1 && r->phones[0].type == kVCardLabelKestrel
                              ? "me"
                              : (r ? r->givenName : "(none)"));
        }
        return out;
    }

    // Callers wrap this in ASSERT_NO_FATAL_FAILURE, since a failed ASSERT here only returns from
    // serve() and the test would go on without a helper. The helper reads the file once at its
    // start, so the history must be complete before the call.
    void serve(const prim::Ref<prim::Dictionary>& history) {
        const auto path = tessel::paths::runDir() / "contacts-source-history.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *history, prim::PlistFormat::XML));
        service_.emplace("kelpserv-pbap-test", std::vector<std::string>{"--history", path.string()}, std::nullopt,
                         tessel::testing::HelperProcess::Output::Standard, std::string());
        // The helper prints this line after it has begun to listen, so waiting for it keeps the
        // first request from arriving too early.
        ASSERT_EQ(service_->readLine(), "ready");
    }

    ContactsSource& source() { return *ContactsSource::instance(); }

    tessel::cardfile::CrdCardfileRef cardfile_;
    // Each test gets a new fixture object, so book_ starts with default values, including its sort
    // order.
    cn::CNContactBook book_;
    std::optional<tessel::testing::HelperProcess> service_;
};

TEST_F(ContactsSourceTest, CountsAndWindowsStartWithTheOwnersCard) {
    // The names are chosen so that the two orders are opposite: by given name Ann, Bob, Cy, and by
    // family name Abbot, Young, Zed, which is Cy, Bob, Ann.
    const CrdRecordID ann = add("Ann", "Zed", "+14085550101");
    add("Bob", "Young", "+14085550102");
    add("Cy", "Abbot");
    book_.sortOrder = cn::CNContactSortOrder::FamilyName;
    writeBook();

    // Three people and the owner's card make 4.
    EXPECT_EQ(source().countContacts(kContactsGroupAll, false), 4);
    EXPECT_EQ(source().countContacts(kContactsGroupNone, false), 1) << "only the owner's card";

    // The numbers after the favourites flag are the order, the offset and the length of the
    // window. The owner's card takes position 0, so offset 0 with length 1 holds nothing else, and
    // the first real contact is at offset 1.
    auto ownerOnly = source().listContacts(kContactsGroupAll, false, 1, 0, 1, true);
    EXPECT_EQ(names(*ownerOnly), std::vector<std::string>{"me"});
    EXPECT_EQ(ownerOnly->phoneNumberCount(), 1);
    auto first = source().listContacts(kContactsGroupAll, false, 1, 1, 1, true);
    EXPECT_EQ(names(*first), std::vector<std::string>{"Ann"});
    ASSERT_EQ(first->contacts().size(), 1u);
    EXPECT_EQ(first->contacts()[0]->recordID, ann);

    auto all = source().listContacts(kContactsGroupAll, false, 1, 0, 10, true);
    EXPECT_EQ(names(*all), (std::vector<std::string>{"me", "Ann", "Bob", "Cy"}));
    EXPECT_EQ(all->phoneNumberCount(), 3) << "the owner's number and two contacts' numbers";
    // The last argument decides whether contacts are fetched with their numbers. Without them only
    // the number on the owner's card is counted.
    auto withoutNumbers = source().listContacts(kContactsGroupAll, false, 1, 0, 10, false);
    EXPECT_EQ(withoutNumbers->phoneNumberCount(), 1) << "only contacts fetched with numbers count theirs";

    // The user default takes the order from the contact book, which was written above with
    // FamilyName, while order 1 gave the given-name order in spite of it.
    auto byFamily = source().listContacts(kContactsGroupAll, false, kContactsOrderUserDefault, 0, 10, false);
    EXPECT_EQ(names(*byFamily), (std::vector<std::string>{"me", "Cy", "Bob", "Ann"}));
    // Offset 2 skips the owner's card and Cy. The length of 5 is cut to the two entries that are
    // left.
    auto tail = source().listContacts(kContactsGroupAll, false, kContactsOrderUserDefault, 2, 5, false);
    EXPECT_EQ(names(*tail), (std::vector<std::string>{"Bob", "Ann"}));
    // Four entries exist, so offset 9 lies past the end and gives an empty list, not a null one.
    auto past = source().listContacts(kContactsGroupAll, false, 1, 9, 5, false);
    EXPECT_EQ(past->count(), 0);
    EXPECT_EQ(past->entryAt(0, 0, false), nullptr) << "none rather than an empty record";
}

TEST_F(ContactsSourceTest, GroupsAndFavourites) {
    const CrdRecordID ann = add("Ann", "A"), bob = add("Bob", "B"), cy = add("Cy", "C"), dee = add("Dee", "D");
    // Identifier 20 appears twice with different members, and identifier 99 is not used, which
    // covers the ambiguous and the unknown group.
    book_.groups = {{10, "Family", {bob, cy, dee}}, {20, "Twice", {ann}}, {20, "Twice", {bob}}};
    // Ann is a favourite but not in group 10, Dee is in the group and a favourite through two
    // actions, and 999 belongs to no person.
    book_.favorites = {{ann, cn::CNActionTypeAudioCall, cn::kCNPhoneApplicationBundleIdentifier, "1"},
                       {dee, cn::CNActionTypeMessage, "", "2"},
                       {dee, cn::CNActionTypeAudioCall, cn::kCNPhoneApplicationBundleIdentifier, "3"},
                       {999, cn::CNActionTypeAudioCall, "", "gone"}};
    writeBook();

    // Bob, Cy and Dee plus the owner's card.
    EXPECT_EQ(source().countContacts(10, false), 4);
    EXPECT_EQ(source().countContacts(99, false), 5) << "an unknown group selects every contact";
    EXPECT_EQ(source().countContacts(20, false), 5) << "so do two groups of one identifier";
    auto family = source().listContacts(10, false, 1, 0, 10, false);
    EXPECT_EQ(names(*family), (std::vector<std::string>{"me", "Bob", "Cy", "Dee"}));

    // The favourite outside the group comes in at its place; one favourited
    // twice is listed once; one whose contact is gone is left out.
    auto favourites = source().listContacts(10, true, 1, 0, 10, false);
    EXPECT_EQ(names(*favourites), (std::vector<std::string>{"me", "Ann", "Dee", "Cy", "Bob"}));
    // The four of the group and Ann. Dee is not counted again, and the favourite without a contact
    // adds nothing.
    EXPECT_EQ(source().countContacts(10, true), 5);
    // The empty group still has the owner's card, to which the favourites Ann and Dee are added.
    EXPECT_EQ(source().countContacts(kContactsGroupNone, true), 3);
    auto onlyFavourites = source().listContacts(kContactsGroupNone, true, 1, 0, 10, false);
    EXPECT_EQ(names(*onlyFavourites), (std::vector<std::string>{"me", "Ann", "Dee"}));
    auto all = source().listContacts(kContactsGroupAll, true, 1, 0, 10, false);
    EXPECT_EQ(names(*all), (std::vector<std::string>{"me", "Ann", "Bob", "Cy", "Dee"})) << "no favourites step for all";

    // The favourites step follows the window, so the window can grow.
    auto window = source().listContacts(10, true, 1, 1, 1, false);
    EXPECT_EQ(names(*window), (std::vector<std::string>{"Ann", "Dee", "Bob"}));
}

TEST_F(ContactsSourceTest, EntriesByHandleAndTheirFields) {
    const CrdRecordID zoe = add("Zoë", "Smith");
    // Both names are empty, so the only name this record can show is the organisation name set in
    // the book below.
    const CrdRecordID org = add("", "");
    cn::CNContact& d = book_.details[zoe];
    d.middleName = "Ann";
    d.nickname = "Zo";
    d.phoneNumbers = {{cn::kCNLabelPhoneNumberMobile, "+1 408 555 0101"},
                      {cn::kCNLabelPhoneNumberWorkFax, "+1 408 555 0199"},
                      {"boat", "+1 408 555 0100"}};
    d.postalAddresses = {{cn::kCNLabelHome, {"1 Main St", "Springfield", "CA", "95000", "USA"}}};
    d.jobTitle = "Engineer";
    d.organizationName = "Corvex";
    d.departmentName = "Phones";
    d.thumbnailImageData = "foo";
    d.urlAddresses = {{"", "https://example.org"}};
    book_.details[org].contactType = cn::CNContactType::Organization;
    book_.details[org].organizationName = "Acme";
    writeBook();

    // A contact's handle is its record ID plus 2, and 0 is the owner's card, so handle 1 belongs
    // to nobody. A handle whose ID is not in the store also gives null.
    EXPECT_EQ(source().entryForHandle(1, 0), nullptr);
    EXPECT_EQ(source().entryForHandle(uint32_t(org + 1000), 0), nullptr);
    auto own = source().entryForHandle(0, 0);
    ASSERT_TRUE(own);
    // SetUp removed the subscriptions, so there is no own number to show.
    EXPECT_EQ(own->record().phones.at(0).number, kOwnNumberPlaceholder);

    // A mask of 0 asks for every property, which is why names, phones, addresses and photo are all
    // filled below.
    auto entry = source().entryForHandle(uint32_t(zoe + 2), 0);
    ASSERT_TRUE(entry);
    const VCardRecord& r = entry->record();
    EXPECT_EQ(r.handle, uint32_t(zoe + 2));
    EXPECT_EQ(r.displayName, "Zoë Ann Smith");
    EXPECT_EQ(r.givenName, "Zoë");
    EXPECT_EQ(r.familyName, "Smith");
    EXPECT_EQ(r.middleName, "Ann");
    // The stored order is kept. The work fax label becomes the general fax code, and a label of
    // the user's own, such as boat, becomes Other.
    EXPECT_EQ(r.phones, (std::vector<VCardPhone>{{"+1 408 555 0101", kVCardLabelMobile, ""},
                                                 {"+1 408 555 0199", kVCardLabelFax, ""},
                                                 {"+1 408 555 0100", kVCardLabelOther, ""}}))
        << "a single entry has no label texts";
    EXPECT_EQ(r.addresses, (std::vector<VCardAddress>{{"1 Main St", "Springfield", "CA", "95000", "USA", kVCardLabelHome}}));
    // The photo is held as Base64 text: the three bytes of foo encode to Zm9v.
    EXPECT_EQ(r.photo, "Zm9v");
    EXPECT_EQ(r.jobTitle + "/" + r.organisation + "/" + r.department + "/" + r.nickname, "Engineer/Corvex/Phones/Zo");
    EXPECT_EQ(r.urls, std::vector<std::string>{"https://example.org"});
    EXPECT_EQ(entry->phoneNumberCount(), 3);
    // The mask is ignored as well: only the name is asked for, yet all three phones are there.
    EXPECT_EQ(entry->entryAt(5, kVCardPropertyN, false)->phones.size(), 3u) << "a copy of the record whatever the index";

    // Only what the mask asks for is fetched and filled.
    auto names = source().contactByLegacyIdentifier(uint32_t(zoe), kVCardPropertyN);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->givenName, "Zoë");
    EXPECT_TRUE(names->displayName.empty());
    EXPECT_TRUE(names->phones.empty());
    EXPECT_EQ(names->handle, 0u);

    // An organisation's name is its name, in the field of the sort order.
    auto acme = source().contactByLegacyIdentifier(uint32_t(org), kVCardPropertyN);
    ASSERT_TRUE(acme);
    EXPECT_EQ(acme->givenName, "Acme");
    // The same lookup after this write has to follow the new order, so the name moves from the
    // given to the family field.
    book_.sortOrder = cn::CNContactSortOrder::FamilyName;
    writeBook();
    acme = source().contactByLegacyIdentifier(uint32_t(org), kVCardPropertyN);
    EXPECT_EQ(acme->familyName, "Acme");
    EXPECT_TRUE(acme->givenName.empty());

    // Label texts come with list entries that ask for them.
    auto list = source().listContacts(kContactsGroupAll, false, 1, 1, 1, true);
    auto withTexts = list->entryAt(0, kVCardPropertyTel, true);
    ASSERT_TRUE(withTexts);
    EXPECT_EQ(withTexts->phones.at(0).label, "mobile");
    // The text keeps what the code loses: work fax and other fax share one code.
    EXPECT_EQ(withTexts->phones.at(1).label, "work fax");
    EXPECT_EQ(withTexts->phones.at(2).label, "boat");
}

TEST_F(ContactsSourceTest, TheOwnersCardHasTheOwnNumberOrThePlaceholder) {
    auto card = source().ownNumberCard();
    ASSERT_EQ(card->count(), 1);
    const VCardRecord& r = card->record();
    EXPECT_EQ(r.handle, 0u);
    EXPECT_EQ(r.displayName, "My Number");
    EXPECT_EQ(r.givenName, "My Number");
    EXPECT_TRUE(r.familyName.empty());
    EXPECT_EQ(r.phones, (std::vector<VCardPhone>{{"**CORVEX**", kVCardLabelKestrel, ""}}));

    // The name on the owner's card follows the sort order just as an organisation's name does.
    book_.sortOrder = cn::CNContactSortOrder::FamilyName;
    writeBook();
    tessel::telephony::SubscriptionRecord sub;
    sub.context = {"6F1D1AC6-6D7C-4A52-8B7F-3E2A5C1B9D01", true, "+14085550100"};
    ASSERT_TRUE(tessel::telephony::setSubscription(sub));
    // A new card is requested, since both the book and the subscription changed after the first
    // one was made.
    auto numbered = source().ownNumberCard();
    EXPECT_EQ(numbered->record().phones.at(0).number, "+14085550100");
    EXPECT_EQ(numbered->record().familyName, "My Number");
    EXPECT_TRUE(numbered->record().givenName.empty());
}

TEST_F(ContactsSourceTest, SearchesFavouriteCardsAndTheOwnersName) {
    // Ann and Annie have the same number in different forms, one with country code and punctuation
    // and one with bare digits. Their family names would reverse their order, so the results below
    // also show which order was used.
    const CrdRecordID ann = add("Ann", "Zed", "+1 (408) 555-0101");
    add("Annie", "Young", "4085550101");
    add("Bob", "Abbot", "+44 20 7946 0000");
    book_.me = ann;
    book_.favorites = {{ann, cn::CNActionTypeAudioCall, cn::kCNPhoneApplicationBundleIdentifier, "+1 408 555 0101"},
                       {ann, cn::CNActionTypeVideoCall, cn::kCNPhoneApplicationBundleIdentifier, "+1 408 555 0101"},
                       {ann, cn::CNActionTypeAudioCall, "com.example.voip", "ann@example.org"}};
    writeBook();

    // The search ignores case and also finds Annie, whose name merely begins with the text.
    // Results hold no owner's card, so offset 1 is already the second match.
    auto byName = source().searchByName("ann", 1, 0, 10);
    ASSERT_TRUE(byName);
    EXPECT_TRUE(byName->ownerEntries().empty());
    EXPECT_EQ(names(*byName), (std::vector<std::string>{"Ann", "Annie"}));
    EXPECT_EQ(byName->phoneNumberCount(), 0) << "searches fetch no numbers";
    auto second = source().searchByName("ann", 1, 1, 1);
    EXPECT_EQ(names(*second), std::vector<std::string>{"Annie"});
    // Punctuation and a missing country code do not prevent a match, so both forms are found. The
    // book has its default sort order here, which puts Ann before Annie.
    auto byNumber = source().searchByNumber("408-555-0101", kContactsOrderUserDefault, 0, 10);
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(names(*byNumber), (std::vector<std::string>{"Ann", "Annie"}));
    EXPECT_EQ(source().searchByNumber("+442079460000", 0, 0, 10)->count(), 1);

    // The index counts the stored favourites, including those that give no card. The card carries
    // the favourite's number under the label Other, although the contact has it as mobile.
    auto favourite = source().favouriteCard(0);
    ASSERT_TRUE(favourite);
    EXPECT_EQ(favourite->phones, (std::vector<VCardPhone>{{"+1 408 555 0101", kVCardLabelOther, ""}}));
    EXPECT_TRUE(favourite->givenName.empty());
    EXPECT_EQ(source().favouriteCard(1), nullptr) << "a video call";
    EXPECT_EQ(source().favouriteCard(2), nullptr) << "another application";
    // Three favourites are stored, so index 3 is past the end.
    EXPECT_EQ(source().favouriteCard(3), nullptr);

    // The owner's given name is used while there is no nickname; once one is set, it takes
    // precedence.
    EXPECT_EQ(source().ownerName(), "Ann");
    book_.details[ann].nickname = "Annie Z";
    writeBook();
    EXPECT_EQ(source().ownerName(), "Annie Z");
    book_.me = tessel::cardfile::kCrdRecordInvalidID;
    writeBook();
    EXPECT_EQ(source().ownerName(), "");
}

TEST_F(ContactsSourceTest, AStoreThatCannotBeReadGivesNoContacts) {
    add("Ann", "Zed");
    // writeBook() is not used in this test, so the directory has to be made before the file can be
    // opened.
    std::filesystem::create_directories(cn::CNContactBookPath().parent_path());
    // The text is valid JSON, but groups is a number where a list belongs, so reading the book
    // fails even though Ann is in the card file.
    std::ofstream(cn::CNContactBookPath()) << "{\"groups\": 5}";
    // The owner's card does not depend on the store, so counts and lists still have that one
    // entry.
    EXPECT_EQ(source().countContacts(kContactsGroupAll, false), 1);
    auto list = source().listContacts(kContactsGroupAll, true, 1, 0, 10, true);
    EXPECT_EQ(names(*list), std::vector<std::string>{"me"});
    // Searches give null here, not an empty list, so callers must test the pointer before using
    // it.
    EXPECT_EQ(source().searchByName("ann", 1, 0, 10), nullptr);
    EXPECT_EQ(source().searchByNumber("1", 1, 0, 10), nullptr);
    EXPECT_EQ(source().entryForHandle(3, 0), nullptr);
    EXPECT_EQ(source().favouriteCard(0), nullptr);
    EXPECT_EQ(source().ownerName(), "");
}

TEST(ContactsSourceLabels, StoreLabelsAndServiceTexts) {
    // Codes are given for the store's own label constants. The plain word mobile is not one of
    // them and falls to 0, like the empty label.
    const struct {
        std::string label;
        int32_t code;
    } store[] = {{cn::kCNLabelPhoneNumberMobile, 1}, {cn::kCNLabelPhoneNumberKestrel, 2}, {cn::kCNLabelHome, 3},
                 {cn::kCNLabelWork, 4},               {cn::kCNLabelPhoneNumberMain, 5},    {cn::kCNLabelPhoneNumberHomeFax, 6},
                 {cn::kCNLabelPhoneNumberWorkFax, 6}, {cn::kCNLabelPhoneNumberOtherFax, 6}, {cn::kCNLabelOther, 0},
                 {"", 0},                             {"mobile", 0}};
    for (const auto& c : store) EXPECT_EQ(ContactsSource::labelCode(c.label), c.code) << c.label;
    // These are the words the service sends. They are compared with case, so Mobile and kestrel
    // give 0.
    const struct {
        std::string text;
        int32_t code;
    } texts[] = {{"mobile", 1}, {"Kestrel", 2}, {"home", 3},     {"work", 4},   {"main", 5}, {"home fax", 6},
                 {"work fax", 6}, {"other fax", 6}, {"Mobile", 0}, {"kestrel", 0}, {"", 0},   {"pager", 0}};
    for (const auto& c : texts) EXPECT_EQ(ContactsSource::labelCodeForText(c.text), c.code) << c.text;
}

TEST(ContactsSourceKeys, OnlyTheKeysOfTheMask) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ContactsSource::keysForMask(kVCardPropertyTel), V{cn::CNContactPhoneNumbersKey});
    // The vectors are compared in order, so the identifier key has to come before the nickname
    // key.
    EXPECT_EQ(ContactsSource::keysForMask(kVCardPropertyUid | kVCardPropertyNickname),
              (V{cn::CNContactLegacyIdentifierKey, cn::CNContactNicknameKey}));
    const V names = ContactsSource::keysForMask(kVCardPropertyN);
    EXPECT_NE(std::find(names.begin(), names.end(), cn::CNContactPhoneticGivenNameKey), names.end());
    // The full name needs the given name but not its phonetic form, which only the name property
    // fetches.
    const V full = ContactsSource::keysForMask(kVCardPropertyFN);
    EXPECT_EQ(std::find(full.begin(), full.end(), cn::CNContactPhoneticGivenNameKey), full.end());
    EXPECT_NE(std::find(full.begin(), full.end(), cn::CNContactGivenNameKey), full.end());
}

TEST_F(ContactsSourceTest, CallHistoryEntriesAreMatchedToContacts) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const CrdRecordID ann = add("Ann", "Zed", "+14085550101");
    add("Twin", "One", "+14085550177");
    add("Twin", "Two", "+14085550177");
    const CrdRecordID cy = add("Cy", "Abbot", "+14085550133");
    writeBook();
    // Each entry is matched in its own way: the first carries a record ID, the second has a number
    // that two contacts share, the third has a number written differently from the stored one, and
    // the fourth has neither ID nor number.
    ASSERT_NO_FATAL_FAILURE(serve(prim::dict(
        {{"TelephonyMissed",
          prim::array({prim::dict({{"kLegacyIdentifier", int64_t(ann)},
                                   {"kCallerId", "+14085550101"},
                                   {"kStatus", "Incoming"},
                                   {"kDate", 1168335660},
                                   {"kLabel", "mobile"}}),
                       prim::dict({{"kCallerId", "+14085550177"}, {"kStatus", "Missed"}, {"kLabel", "Kestrel"}}),
                       prim::dict({{"kCallerId", "(408) 555-0133"}, {"kStatus", "Outgoing"}, {"kLabel", "other fax"}}),
                       prim::dict({{"kStatus", "Unanswered"}})})}})));

    // The list is chosen by its key in the history, not by the status of its entries, so the entry
    // with status Incoming counts as missed here and the incoming list is empty.
    EXPECT_EQ(source().countRecentCalls(kRecentCallsMissed), 4);
    EXPECT_EQ(source().countRecentCalls(kRecentCallsIncoming), 0);
    auto list = source().listRecentCalls(kRecentCallsMissed, 0, 4);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->phoneNumberCount(), 4);

    auto first = list->entryAt(0, 0, true);
    // entryAt() returns the general record type. The cast shows that the object is a call record,
    // which adds the call type and date.
    auto* call = dynamic_cast<CallHistoryVCardRecord*>(first.get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->givenName, "Ann");
    EXPECT_EQ(call->phones, (std::vector<VCardPhone>{{"+14085550101", kVCardLabelMobile, "mobile"}}))
        << "the call's number stays the only number";
    EXPECT_EQ(call->callType, kCallTypeReceived);
    // 1168335660 seconds after 1970 is 09:41:00 on 9 January 2007 in UTC, the time zone set at the
    // start of the test.
    EXPECT_EQ(call->callDate, "20070109T094100");
    EXPECT_NE(call->toText(kVCardVersion21, 0).find("X-IRMC-CALL-DATETIME;RECEIVED:20070109T094100\r\n"),
              std::string::npos);

    auto twins = list->entryAt(1, 0, true);
    auto* twinCall = dynamic_cast<CallHistoryVCardRecord*>(twins.get());
    ASSERT_NE(twinCall, nullptr);
    EXPECT_TRUE(twinCall->givenName.empty() && twinCall->familyName.empty()) << "two contacts match: no name";
    EXPECT_EQ(twinCall->phones, (std::vector<VCardPhone>{{"+14085550177", kVCardLabelKestrel, "Kestrel"}}));
    EXPECT_EQ(twinCall->callType, kCallTypeMissed);

    auto third = list->entryAt(2, kVCardPropertyN | kVCardPropertyUid, false);
    auto* cyCall = dynamic_cast<CallHistoryVCardRecord*>(third.get());
    ASSERT_NE(cyCall, nullptr);
    EXPECT_EQ(cyCall->givenName, "Cy");
    // The history entry has no record ID, so this handle can only come from the contact found by
    // number. It is filled because the mask includes the UID property.
    EXPECT_EQ(cyCall->handle, uint32_t(cy + 2));
    // The label text comes from the call itself and is present even though this request asks for
    // no label texts.
    EXPECT_EQ(cyCall->phones, (std::vector<VCardPhone>{{"(408) 555-0133", kVCardLabelFax, "other fax"}}));
    EXPECT_EQ(cyCall->callType, kCallTypeDialled);

    auto empty = list->entryAt(3, 0, false);
    auto* emptyCall = dynamic_cast<CallHistoryVCardRecord*>(empty.get());
    ASSERT_NE(emptyCall, nullptr);
    EXPECT_TRUE(emptyCall->phones.empty());
    // The status Unanswered counts as missed, and the missing date reads as 0, the start of 1970.
    EXPECT_EQ(emptyCall->callType, kCallTypeMissed);
    EXPECT_EQ(emptyCall->callDate, "19700101T000000");

    // Four entries with offset 3 leave one, whatever the longer length asks for.
    auto window = source().listRecentCalls(kRecentCallsMissed, 3, 5);
    EXPECT_EQ(window->count(), 1);
}

TEST(ContactsSourceDates, CallDatesInLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The argument is in nanoseconds and the text in local time, hence the fixed time zone above.
    EXPECT_EQ(RecentCallsList::callDateText(1168335660LL * 1000000000LL), "20070109T094100");
    // The fraction is dropped, not rounded: one nanosecond short of the next second still gives
    // 094100.
    EXPECT_EQ(RecentCallsList::callDateText(1168335660LL * 1000000000LL + 999999999LL), "20070109T094100");
}

} // namespace
} // namespace kelp
