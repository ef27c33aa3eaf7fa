// People suggestions resolved to contact cards, or grouped by name and
// address without one, over a real address book under TESSEL_ROOT.
#include "mail/app/search/suggestions/mf_seekwell_contacts_helper.h"

#include <gtest/gtest.h>

#include "platform/cardfile/cardfile.h"

namespace tessel::quillon {
namespace {

// Runs the contacts helper against a freshly filled address book and checks the name shown, the
// values searched and whether a card was found. The book outlives a test, so SetUp empties it,
// adds two people and saves, and TearDown empties it again. resolve() bundles the result and the
// out-parameters of one call. Tests that call one helper several times depend on what it gathered
// in the earlier calls.
class SeekwellContactsHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        book_ = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book_);
        // People left behind by an interrupted run would add further cards to match, so the book
        // is emptied before the known two go in.
        clear();
        add("Ann", "Lee", {"ann@x.org", "ann.lee@work.org"});
        add("Zed", "Kaplan", {"zed@nimbra.com"});
        // The tests never hand book_ to the helper, so the cards must be in the store before a
        // helper looks them up.
        ASSERT_TRUE(cardfile::CrdCardfileSave(book_));
    }
    void TearDown() override { clear(); }

    void clear() {
        // The loop walks a copied array, so removing records from the book does not disturb the
        // iteration.
        for (const auto& p : cardfile::CrdCardfileCopyArrayOfAllPeople(book_)) cardfile::CrdCardfileRemoveRecord(book_, p);
        cardfile::CrdCardfileSave(book_);
    }
    void add(const std::string& first, const std::string& last, std::vector<std::string> addresses) {
        auto p = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonFirstNameProperty, {first});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonLastNameProperty, {last});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonEmailProperty, std::move(addresses));
        // A failed assertion here returns from add() only, and SetUp carries on with its next
        // line; the test body is then skipped because a fatal failure was recorded.
        ASSERT_TRUE(cardfile::CrdCardfileAddRecord(book_, p));
    }

    // An empty `shown` means the helper did not take the value for a person, which differs from a
    // person without a card, where only `hasCard` is false.
    struct Found {
        std::optional<std::string> shown;
        std::vector<std::string> values;
        bool hasCard = false;
    };
    Found resolve(MFSeekwellContactsHelper& helper, const std::string& value, const std::string& attribute,
                  std::vector<std::string> names = {}, std::vector<std::string> addresses = {}) {
        Found f;
        contacts::CNContactRef card;
        // Empty lists go in as null pointers, so a test that leaves out names or addresses covers
        // the missing list, not a list without entries.
        f.shown = helper.normalizedValueForAttributeWithNamesAddressesAttributeValuesContact(value, attribute, names.empty() ? nullptr : &names,
                                                     addresses.empty() ? nullptr : &addresses, &f.values, &card);
        f.hasCard = card != nullptr;
        return f;
    }

    cardfile::CrdCardfileRef book_;
};

TEST_F(SeekwellContactsHelperTest, ACardNamesThePersonAndGivesAllItsAddresses) {
    MFSeekwellContactsHelper helper;
    helper.setInputString("ann");
    // Names and addresses are parallel lists: entry 0 of both describes the same person. The item
    // writes "A. Lee", but the card's "Ann Lee" is shown, and the card's second address joins the
    // values although the item never mentioned it.
    auto f = resolve(helper, "ann@x.org", kMFIndexAttributeAuthorEmailAddresses, {"A. Lee"}, {"ann@x.org"});
    EXPECT_EQ(f.shown, "Ann Lee");
    EXPECT_EQ(f.values, (std::vector<std::string>{"ann@x.org", "ann.lee@work.org"}));
    EXPECT_TRUE(f.hasCard);

    // Found by the written name, the address from the parallel list.
    f = resolve(helper, "A. Lee", kMFIndexAttributeAuthorNames, {"A. Lee"}, {"ann.lee@work.org"});
    EXPECT_EQ(f.shown, "Ann Lee");
    EXPECT_EQ(f.values.size(), 2u);
}

TEST_F(SeekwellContactsHelperTest, AnAddressWithoutANameShowsTheCardButSearchesThatAddress) {
    MFSeekwellContactsHelper helper;
    helper.setInputString("lee");
    // No name list is passed here. The card still supplies the shown name, but the values hold one
    // address, where the same card gave two when a name came along.
    auto f = resolve(helper, "<ANN.LEE@Work.org>", kMFIndexAttributeRecipientEmailAddresses);
    EXPECT_EQ(f.shown, "Ann Lee") << "brackets stripped and lower-cased before the look-up";
    EXPECT_EQ(f.values, (std::vector<std::string>{"ann.lee@work.org"}));
    EXPECT_TRUE(f.hasCard);
    EXPECT_EQ(helper.seekwellContactMatchingAddress("ann.lee@work.org"),
              helper.seekwellContactMatchingAddress("ann.lee@work.org"))
        << "cached by address";
}

TEST_F(SeekwellContactsHelperTest, ATypedAddressOffersTheFoundAddressItself) {
    MFSeekwellContactsHelper helper;
    // Nothing needs to follow the @ for the input to count as an address. That switches the
    // result: the input "ann" showed "Ann Lee" with two values, while "ann@" shows the address, in
    // lower case, as its own single value.
    helper.setInputString("ann@");
    EXPECT_TRUE(helper.inputStringIsAnEmailAddress());
    auto f = resolve(helper, "ANN@X.ORG", kMFIndexAttributeAuthorEmailAddresses, {"Ann Lee"}, {"ANN@X.ORG"});
    EXPECT_EQ(f.shown, "ann@x.org");
    EXPECT_EQ(f.values, (std::vector<std::string>{"ann@x.org"}));
}

TEST_F(SeekwellContactsHelperTest, WithoutACardNamesInAnyOrderAreOnePerson) {
    MFSeekwellContactsHelper helper;
    helper.setInputString("kay");
    auto first = resolve(helper, "Zoe Kay", kMFIndexAttributeAuthorNames, {"Zoe Kay"}, {"zoe@x.org"});
    // Both spellings normalise to "kay zoe", so the second call lands on the person made by the
    // first and shows the name that person already had. The addresses differ, so only the name can
    // join them.
    auto second = resolve(helper, "Kay Zoe", kMFIndexAttributeAuthorNames, {"Kay Zoe"}, {"kz@y.org"});
    EXPECT_EQ(first.shown, "Zoe Kay");
    EXPECT_EQ(first.values, (std::vector<std::string>{"zoe@x.org"}));
    EXPECT_EQ(second.shown, "Zoe Kay") << "one person through the normalised name";
    EXPECT_EQ(second.values, (std::vector<std::string>{"kz@y.org"})) << "without a card: this address alone";
    EXPECT_FALSE(second.hasCard);
    bool useAddress = false;
    // Asking by name alone reaches the person built up by the two calls above. Its values hold
    // both addresses in order of arrival, while each resolve() returned just the address it was
    // given.
    auto person = helper.seekwellContactMatchingNameAddressShouldUseAddressForSearch(std::string("Kay Zoe"), std::nullopt, &useAddress);
    ASSERT_TRUE(person);
    EXPECT_EQ(person->values(), (std::vector<std::string>{"zoe@x.org", "kz@y.org"})) << "the person gathered both";
}

TEST_F(SeekwellContactsHelperTest, ANameAloneIsItsOwnValueAndNamesWithoutWordsStayApart) {
    MFSeekwellContactsHelper helper;
    // Starts as true so that the false expected below proves the call wrote to it.
    bool useAddress = true;
    auto person = helper.seekwellContactMatchingNameAddressShouldUseAddressForSearch(std::string("Nobody Here"), std::nullopt, &useAddress);
    ASSERT_TRUE(person);
    EXPECT_EQ(person->values(), (std::vector<std::string>{"Nobody Here"}));
    EXPECT_EQ(person->displayName(), "Nobody Here");
    EXPECT_FALSE(useAddress);
    EXPECT_FALSE(helper.seekwellContactMatchingNameAddressShouldUseAddressForSearch(std::nullopt, std::nullopt, &useAddress));

    // Words are lower-cased, sorted and joined by one space, so "Lee  ANN" and "Ann Lee" give the
    // same key.
    EXPECT_EQ(helper._normalizedValueForValue(std::string("Lee  ANN")), "ann lee");
    // Digits and punctuation are not words. The result is no key at all, not an empty one, which
    // two such names would otherwise share.
    EXPECT_EQ(helper._normalizedValueForValue(std::string("123 !")), std::nullopt);
    EXPECT_EQ(helper._normalizedValueForValue(std::nullopt), std::nullopt);
    auto a = helper.seekwellContactMatchingNameAddressShouldUseAddressForSearch(std::string("123"), std::string("one@x.org"), &useAddress);
    auto b = helper.seekwellContactMatchingNameAddressShouldUseAddressForSearch(std::string("456"), std::string("two@x.org"), &useAddress);
    EXPECT_NE(a, b) << "two names without words are not one person";
}

TEST_F(SeekwellContactsHelperTest, EquivalentDomainsFindTheCardAndAreSearchedToo) {
    MFSeekwellContactsHelper helper;
    auto card = helper.contactWithAddress("Zed@MyNimbra.com");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->givenName, "Zed");
    MFSeekwellContact person(card);
    EXPECT_EQ(person.displayName(), "Zed Kaplan");
    // One stored address becomes three values: the stored one first, then the same local part at
    // each equivalent domain.
    EXPECT_EQ(person.values(),
              (std::vector<std::string>{"zed@nimbra.com", "zed@mynimbra.com", "zed@nimbramail.com"}));
    // The last word may be incomplete: "kap" is enough for Kaplan.
    EXPECT_TRUE(helper.contactWithName("zed kap"));
    EXPECT_FALSE(helper.contactWithName("nobody"));
    EXPECT_FALSE(helper.contactWithAddress("nobody@x.org"));
}

TEST_F(SeekwellContactsHelperTest, ValuesOfOtherAttributesAreNotPeople) {
    MFSeekwellContactsHelper helper;
    // The value is an address on a card, so it is the attribute alone that rules it out.
    EXPECT_FALSE(resolve(helper, "ann@x.org", "subject").shown);
    EXPECT_FALSE(resolve(helper, "Ann", kMFIndexAttributeAuthorEmailAddresses).shown) << "an address attribute without @";
    // The lists read through the item's other attributes.
    std::vector<std::string> values;
    auto shown = helper.normalizedValueForAttributeOtherAttributesAttributeValuesContact(
        "ann@x.org", kMFIndexAttributeAuthorEmailAddresses,
        [](const std::string& attribute) -> std::optional<std::vector<std::string>> {
            if (attribute == kMFIndexAttributeAuthorNames) return std::vector<std::string>{"Someone"};
            if (attribute == kMFIndexAttributeAuthorEmailAddresses) return std::vector<std::string>{"ann@x.org"};
            return std::nullopt;
        },
        &values, nullptr);
    EXPECT_EQ(shown, "Ann Lee");
    // With a name beside the address the card's whole address list is searched, as when the lists
    // are passed directly.
    EXPECT_EQ(values.size(), 2u);
}

} // namespace
} // namespace tessel::quillon
