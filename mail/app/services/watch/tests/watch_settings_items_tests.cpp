/*
 * Checks the watch mailbox items: how filter bits map to source types, when two items are equal,
 * how a selection is worded, which items are preselected, and whether a list survives a keyed
 * archive. Expected values are largely description() strings, so a failing comparison shows which
 * item differs. Accounts, the message library and the paired watch version are process-wide state,
 * so tests that register accounts share a fixture that clears them afterwards. Account items hold
 * an account id and a URL and look their mailbox up in the library, which is why accounts are set
 * before such items are questioned. A disabled test at the end writes archives to disk instead of
 * checking behaviour.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "mail/app/services/watch/mf_bangle_pairdeck_settings_mailbox.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/banglemail/banglemail.h"
#include "platform/foundation/gnd_keyed_archiver.h"

namespace tessel::quillon {
namespace {

// Turns the items into text in list order, so one EXPECT_EQ checks both content and order.
std::vector<std::string> descriptions(const std::vector<MFBanglePairdeckSettingsMailboxRef>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->description());
    return out;
}

// Takes the URL from the library instead of spelling it out, so the expected text follows the
// library's own form. The lookup result is used unchecked, so the account must be registered
// before this is called.
std::string inboxItem(const std::string& account) {
    auto inbox = mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath(account, "INBOX",
                                                                                        mail::kMFMailboxTypeInbox);
    return "[MFBanglePairdeckSettingsAccountSpecificMailbox - " + account + " - " + inbox->URLString() + "]";
}

class WatchSettingsItemsTest : public ::testing::Test {
protected:
    // Both settings outlive a test object; without the reset, a later test would start with these
    // accounts and this watch version.
    void TearDown() override {
        watchtest::forgetAccounts();
        banglemail::setPairedDeviceSystemVersion(0);
    }
};

TEST(WatchSettingsFilterTypes, BothWays) {
    // Each pair is a filter bit and its source type. The type is not simply the position of the
    // bit: 16 is 2^4 and gives 4, but 32 is 2^5 and gives 6, because 5 is skipped.
    const std::pair<uint64_t, uint64_t> bits[] = {{2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 6}, {64, 7}};
    for (const auto& [bit, type] : bits) {
        EXPECT_EQ(MFBanglePairdeckSettingsMailbox::sourceTypeForMailboxFilterType(bit), type);
        EXPECT_EQ(MFBanglePairdeckSettingsSharedMailbox::initWithType(type)->mailboxFilterType(), bit);
    }
    // Anything but exactly one of the bits above gives 0. 6 is 2 | 4, so a combined mask is not
    // split here, and 3 fails in the same way; 128 lies beyond the highest mapped bit.
    for (uint64_t other : {0ULL, 1ULL, 3ULL, 128ULL, 6ULL})
        EXPECT_EQ(MFBanglePairdeckSettingsMailbox::sourceTypeForMailboxFilterType(other), 0u) << other;
    // Type 5 is the gap in the table. The item can still be made, but it has no filter bit, name
    // or icon.
    auto odd = MFBanglePairdeckSettingsSharedMailbox::initWithType(5);
    EXPECT_EQ(odd->mailboxFilterType(), 0u);
    EXPECT_FALSE(odd->displayName());
    EXPECT_FALSE(odd->icon());
}

TEST(WatchSettingsItems, EqualityAndHash) {
    auto a = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL("A", "x://a/INBOX");
    auto b = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL("A", "x://a/INBOX");
    // Differs from a in the account alone, with the same URL, so the account id has to take part
    // in equality.
    auto c = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL("B", "x://a/INBOX");
    EXPECT_TRUE(a->isEqual(*b));
    // Equal items must hash alike, or a hashed container would hold both a and b.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));
    // Both items carry type 7, so what tells them apart is their class. The check runs in both
    // directions because isEqual is called on the left item, and equality must not depend on which
    // one that is.
    auto unified = MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7);
    auto smart = MFBanglePairdeckSettingsSharedMailbox::initWithType(7);
    EXPECT_FALSE(unified->isEqual(*smart));
    EXPECT_FALSE(smart->isEqual(*unified));
    EXPECT_TRUE(unified->isEqual(*MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7)));
    // The plain base item equals any item.
    EXPECT_TRUE(MFBanglePairdeckSettingsMailbox::make()->isEqual(*smart));
}

TEST(WatchSettingsItems, SelectionDescription) {
    MFPairdeckSettingsMailboxSelection selection;
    // 1 | 8 is 9: the unified bit and the unread bit. Bit 4, the flagged one, stays clear, hence
    // no "Flagged" line below.
    selection.inboxesFilterTypes = 1 | 8;
    selection.selectedMailboxes = {"A/INBOX"};
    const auto text = selection.description();
    // rfind with position 0 can match at the very start or not at all, so this is a starts-with
    // check.
    EXPECT_EQ(text.rfind("Mailbox Selection: \nSelected mailboxes id: ", 0), 0u);
    const auto unified = text.find("Unified mailbox selected \n");
    const auto unread = text.find("Unread mailbox selected \n");
    // These must come before the order check: npos is the largest size_t, so a missing unread line
    // would still pass EXPECT_LT.
    ASSERT_NE(unified, std::string::npos);
    ASSERT_NE(unread, std::string::npos);
    EXPECT_LT(unified, unread);
    EXPECT_EQ(text.find("Flagged"), std::string::npos);
}

TEST_F(WatchSettingsItemsTest, DefaultList) {
    struct Case {
        std::vector<std::string> accounts;
        uint64_t watchVersion;
        std::vector<std::string> expected; // "inbox:<id>" stands for that account's inbox item
    };
    // Each row adds one condition. One account gives its inbox; a second account adds the unified
    // item; version 0x40000 adds the shared items 3, 2 and 1, in that order. With no accounts the
    // list stays empty even at 0x40000.
    const Case cases[] = {
        {{}, 0x40000, {}},
        {{"one"}, 0, {"inbox:one"}},
        {{"one", "two"}, 0x30000, {"inbox:one", "inbox:two", "[MFBanglePairdeckSettingsUnifiedMailbox - 7]"}},
        {{"one", "two"},
         0x40000,
         {"inbox:one", "inbox:two", "[MFBanglePairdeckSettingsUnifiedMailbox - 7]",
          "[MFBanglePairdeckSettingsSharedMailbox - 3]", "[MFBanglePairdeckSettingsSharedMailbox - 2]",
          "[MFBanglePairdeckSettingsSharedMailbox - 1]"}},
    };
    for (const auto& c : cases) {
        // Has to precede inboxItem() and defaultSelectedMailboxes(), which both depend on the
        // registered accounts.
        watchtest::setAccounts(c.accounts);
        ASSERT_TRUE(banglemail::setPairedDeviceSystemVersion(c.watchVersion));
        std::vector<std::string> expected;
        // The inbox URL is known only once the accounts exist, so the table holds placeholders
        // that are filled in here. "inbox:" is six characters, so "inbox:one" passes "one" on;
        // other entries are used as they are.
        for (const auto& e : c.expected) expected.push_back(e.rfind("inbox:", 0) == 0 ? inboxItem(e.substr(6)) : e);
        EXPECT_EQ(descriptions(MFBanglePairdeckSettingsMailbox::defaultSelectedMailboxes()), expected)
            << c.accounts.size() << " accounts, version " << c.watchVersion;
    }
}

TEST_F(WatchSettingsItemsTest, AccountItemResolvesAfterDecoding) {
    watchtest::setAccounts({"one"});
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto inbox = library->mailboxUidForAccountPath("one", "INBOX", mail::kMFMailboxTypeInbox);
    // A nested path, so that the id and level checks below have a parent folder to show.
    auto folder = library->mailboxUidForAccountPath("one", "Lists/Nested", mail::kMFMailboxTypeOrdinary);
    auto list = prim::Array::make();
    list->append(MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(inbox, nullptr));
    list->append(MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(folder, nullptr));
    list->append(MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7));
    list->append(MFBanglePairdeckSettingsSharedMailbox::initWithType(2));
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*list);
    ASSERT_TRUE(bytes.ok());
    // The unarchiver is given the permitted classes, so this also proves that the list covers the
    // array and all three kinds of item.
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(MFBanglePairdeckSettingsMailbox::mailboxListClasses(),
                                                                      bytes.value());
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto array = prim::cast<prim::Array>(decoded.value());
    ASSERT_TRUE(array);
    // at() below relies on there being four elements, so a wrong size ends the test here.
    ASSERT_EQ(array->size(), 4u);
    auto i0 = prim::cast<MFBanglePairdeckSettingsAccountSpecificMailbox>(array->at(0));
    auto i1 = prim::cast<MFBanglePairdeckSettingsAccountSpecificMailbox>(array->at(1));
    ASSERT_TRUE(i0 && i1);
    EXPECT_TRUE(i0->isEqual(*list->at(0)));
    EXPECT_EQ(i0->type(), mail::kMFMailboxTypeInbox);
    EXPECT_EQ(i0->mailboxId(), std::optional<std::string>("one/INBOX"));
    // The whole path: the last component alone could name another mailbox.
    EXPECT_EQ(i1->mailboxId(), std::optional<std::string>("one/Lists/Nested"));
    // Level counts the folders above the mailbox: "Lists/Nested" has one.
    EXPECT_EQ(i1->level(), 1u);
    EXPECT_TRUE(array->at(2)->isEqual(*list->at(2)));
    EXPECT_TRUE(array->at(3)->isEqual(*list->at(3)));
}

TEST_F(WatchSettingsItemsTest, UnresolvedItems) {
    watchtest::setAccounts({"one"});
    // The URL of the second case belongs to a mailbox the library returned, so the inactive
    // account is what makes that item invalid.
    mail::MailAccount::accountWithUniqueId("one")->setIsActive(false);
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto folder = library->mailboxUidForAccountPath("one", "Work", mail::kMFMailboxTypeOrdinary);
    const std::pair<std::string, std::string> cases[] = {
        {"gone", "x-corvex-mailbox://gone/INBOX"},       // no such account
        {"one", folder->URLString()},                    // inactive account
    };
    // An item that cannot be resolved is still a usable object: its optional values are empty and
    // its numbers 0.
    for (const auto& [account, url] : cases) {
        auto item = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL(account, url);
        EXPECT_FALSE(item->isValid()) << account;
        EXPECT_FALSE(item->mailboxId());
        EXPECT_FALSE(item->displayName());
        EXPECT_EQ(item->type(), 0);
        EXPECT_EQ(item->level(), 0u);
    }
    // With the account active again, the invalid result below can come only from the unknown path.
    mail::MailAccount::accountWithUniqueId("one")->setIsActive(true);
    auto missing = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL(
        "one", "x-corvex-mailbox://one/Nowhere");
    EXPECT_FALSE(missing->isValid());
}

TEST_F(WatchSettingsItemsTest, LegacyURLIsConverted) {
    watchtest::setAccounts({"one"});
    auto account = mail::MailAccount::accountWithUniqueId("one");
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto folder = library->mailboxUidForAccountPath("one", "Work", mail::kMFMailboxTypeOrdinary);
    // Built from the account's own URL plus the path. The item must report the library's URL for
    // the same mailbox, not the text it was given.
    auto item = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL(
        "one", account->URLString() + "/Work");
    ASSERT_TRUE(item->isValid());
    EXPECT_EQ(item->mailboxURL(), folder->URLString());
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// Writes the archives these tests use as seeds of the settings-archive fuzz
// target: run with --gtest_also_run_disabled_tests and WATCH_FUZZ_SEEDS_DIR.
TEST(WatchSettingsItemsSeeds, DISABLED_WriteSeeds) {
    // getenv gives null for an unset variable, and building a std::string from null is undefined,
    // so the test stops here in that case.
    const char* dir = std::getenv("WATCH_FUZZ_SEEDS_DIR");
    ASSERT_TRUE(dir);
    auto all = prim::Array::make();
    all->append(MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL(
        "one", "x-corvex-mailbox://one/INBOX"));
    all->append(MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7));
    // Covers each source type that has a filter bit; 5 is left out because it has none.
    for (uint64_t t : {1, 2, 3, 4, 6, 7}) all->append(MFBanglePairdeckSettingsSharedMailbox::initWithType(t));
    auto single = prim::Array::make();
    single->append(MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7));
    const std::pair<const char*, prim::Ref<prim::Array>> seeds[] = {{"all_kinds", all}, {"unified_only", single},
                                                                    {"empty", prim::Array::make()}};
    for (const auto& [name, list] : seeds) {
        auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*list);
        ASSERT_TRUE(bytes.ok());
        // Binary mode keeps the archive bytes from being altered where text mode translates line
        // ends. The stream creates the file but not the directory, which must already exist.
        std::ofstream out(std::string(dir) + "/" + name, std::ofstream::binary);
        out.write(reinterpret_cast<const char*>(bytes.value().data()), static_cast<std::streamsize>(bytes.value().size()));
    }
}

// The first list holds one good item and one string, and the whole list is refused, not just the
// string. The second holds the same kind of item alone and decodes, so the string was the cause.
TEST(WatchSettingsItemsArchive, DecodesListsAndRefusesOthers) {
    auto list = prim::Array::make();
    list->append(MFBanglePairdeckSettingsSharedMailbox::initWithType(2));
    list->append(prim::str("not an item"));
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*list);
    ASSERT_TRUE(bytes.ok());
    // A string is not among the classes a stored list may hold.
    EXPECT_FALSE(MFBanglePairdeckSettingsMailboxListFromArchive(bytes.value()));
    list = prim::Array::make();
    list->append(MFBanglePairdeckSettingsSharedMailbox::initWithType(2));
    bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*list);
    auto decoded = MFBanglePairdeckSettingsMailboxListFromArchive(bytes.value());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_TRUE((*decoded)[0]->isEqual(*list->at(0)));
    // Ten bytes: the header of a binary property list followed by far less than a complete one
    // needs. The result is an empty optional, not a partial list.
    const std::string junk = "bplist00\x01\x02";
    EXPECT_FALSE(MFBanglePairdeckSettingsMailboxListFromArchive(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())));
}

} // namespace
} // namespace tessel::quillon
