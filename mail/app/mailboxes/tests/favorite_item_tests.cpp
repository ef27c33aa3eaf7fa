// Favourite items: the item record each kind writes and reads back, the
// records of the wrong shape that make no item, sync values and keys,
// equality, expansion and the rows they configure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorite_item.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using mail::MFMailboxUidRef;

// Checks favourite items made in two ways, by the factories from live accounts and mailboxes and
// by itemFromDictionary from property-list records, and compares one with the other. Records name
// an account by address or unique id, so the fixture registers an account with a library and two
// mailboxes before each test. The mute-threads switch and the provider of displayed accounts are
// static on FavoriteItem and are set back there too. Later tests put items into collections to
// watch the account's push list, configure cells from them, and record which selection call each
// kind makes.
class FavoriteItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // One test turns this on and leaves it on; setting it here keeps the others independent of
        // the order they run in.
        FavoriteItem::setMuteThreadsEnabled(false);
        FavoriteItem::setDisplayedAccountsProvider(nullptr);
        account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                            {mail::MailAccountUniqueIdKey, "fav-acct"},
                                                            {mail::MFMailAccountDescription, "Work"},
                                                            {mail::MailAccountIsActive, "1"},
                                                            {mail::MailAccountHostname, "IMAP.Example.org"},
                                                            {mail::MFMailAccountUsername, "Jo"},
                                                            {mail::MailAccountEmailAddresses, "jo@example.org"}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}));
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        account->setLibrary(library);
        // 7 is the inbox's mailbox type, the same number that makes a unified item "All Inboxes"
        // below; an ordinary mailbox such as Work/Projects has 0.
        inbox = library->mailboxUidForAccountPath("fav-acct", "INBOX", 7, true);
        projects = library->mailboxUidForAccountPath("fav-acct", "Work/Projects", 0, true);
    }
    void TearDown() override { mail::MailAccount::resetForTesting(); }

    // Parses the body as a real property list, so a case can tell an integer from the same digits
    // held as text. The check is an EXPECT because a fatal assertion cannot be used in a function
    // that returns a value; a body that does not parse gives null.
    static prim::Ref<prim::Dictionary> record(const std::string& xmlBody) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + xmlBody +
                          "</dict></plist>";
        auto value = prim::readPlist(std::string_view(xml));
        EXPECT_TRUE(value);
        return value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    }

    mail::MailAccountRef account;
    MFMailboxUidRef inbox, projects;
};

TEST_F(FavoriteItemTest, RecordsOfTheWrongShapeMakeNoItem) {
    struct Case {
        const char* name;
        std::string body;
    };
    // Each body has one thing wrong. The text "2" is refused although the integer 2 is the mailbox
    // kind, and 7 is refused as the bound itself, not only values beyond it. Source type 8 depends
    // on the mute-threads switch while 9 is refused regardless, and -1 read as unsigned becomes a
    // huge number past the last type.
    const Case cases[] = {
        {"no type", "<key>selected</key><string>YES</string>"},
        {"type as text", "<key>type</key><string>2</string>"},
        {"unsupported type", "<key>type</key><integer>9</integer>"},
        {"the bound type", "<key>type</key><integer>7</integer>"},
        {"mailbox without primaryEmail", "<key>type</key><integer>2</integer><key>mailboxPath</key><string>x</string>"},
        {"mailbox of an unknown address", "<key>type</key><integer>2</integer><key>primaryEmail</key><string>no@x</string>"},
        {"account without uniqueID", "<key>type</key><integer>1</integer>"},
        {"inbox of an unknown account", "<key>type</key><integer>3</integer><key>uniqueID</key><string>gone</string>"},
        {"mute threads while its feature is off", "<key>type</key><integer>5</integer><key>sourceType</key><integer>8</integer>"},
        {"source type past the last", "<key>type</key><integer>5</integer><key>sourceType</key><integer>9</integer>"},
        {"negative source type reads unsigned", "<key>type</key><integer>5</integer><key>sourceType</key><integer>-1</integer>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record(c.body);
        // Separates a body that failed to parse from a record that was refused; without it the
        // next line would dereference null.
        ASSERT_TRUE(r);
        EXPECT_FALSE(FavoriteItem::itemFromDictionary(*r));
    }
    FavoriteItem::setMuteThreadsEnabled(true);
    // The same record that was refused above, so the switch alone made the difference.
    EXPECT_TRUE(FavoriteItem::itemFromDictionary(*record("<key>type</key><integer>5</integer><key>sourceType</key><integer>8</integer>")));
    // Source type 0 has no controller behind it but loads and writes back unchanged.
    auto zero = FavoriteItem::itemFromDictionary(*record("<key>type</key><integer>5</integer><key>sourceType</key><integer>0</integer>"));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->dictionaryRepresentation()->getInt("sourceType"), 0);
}

TEST_F(FavoriteItemTest, DefaultsOfASparseRecord) {
    // Holds nothing but the kind and its mailbox type, so selected and expanded come from their
    // defaults, both true. Sync defaults to off for this kind, whereas a mailbox record without
    // the key does sync.
    auto item = FavoriteItem::itemFromDictionary(*record("<key>type</key><integer>4</integer><key>mailboxType</key><integer>7</integer>"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type(), ItemTypeUnifiedMailbox);
    EXPECT_EQ(item->unifiedMailboxType(), 7);
    EXPECT_TRUE(item->isSelected());
    EXPECT_TRUE(item->isExpanded()); // stored as read, though the kind does not expand
    EXPECT_FALSE(item->shouldSync());
    EXPECT_EQ(item->persistentIdForMigration(), "AllInboxes");
    EXPECT_EQ(item->displayName(), "All Inboxes");
}

TEST_F(FavoriteItemTest, EveryKindRoundTrips) {
    // Some items are unselected on purpose: a missing "selected" reads as true, so only a false
    // value shows that the flag is really written and read.
    std::vector<FavoriteItemRef> items = {
        FavoriteItem::itemForAccount(account),
        FavoriteItem::itemForInboxWithAccountSelected(account, false),
        FavoriteItem::itemForMailboxSelected(projects, true),
        FavoriteItem::itemForUnifiedMailboxWithTypeSelected(4, true),
        FavoriteItem::itemForSharedMailboxWithTypeSelected(2, false),
    };
    for (const auto& item : items) {
        SCOPED_TRACE(favoriteItemTypeName(item->type()));
        auto written = item->dictionaryRepresentation();
        ASSERT_FALSE(written->empty());
        // Through the file's own format, as the favourites file holds it.
        auto bytes = prim::writePlist(*written, prim::PlistFormat::XML);
        ASSERT_TRUE(bytes);
        auto read = prim::readPlist(std::span<const uint8_t>(bytes.value()));
        ASSERT_TRUE(read);
        auto back = FavoriteItem::itemFromDictionary(*prim::cast<prim::Dictionary>(read.value()));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(*item));
        // Needs its own check because equality leaves selection out: two shared items of one type
        // are equal with true and with false.
        EXPECT_EQ(back->isSelected(), item->isSelected());
        EXPECT_EQ(back->shouldSync(), item->shouldSync());
        // Comparing whole records catches fields that isEqual passes over. For the mailbox this
        // includes the sync key, which must be read back and not made afresh.
        EXPECT_TRUE(back->dictionaryRepresentation()->isEqual(*written));
    }
}

TEST_F(FavoriteItemTest, SyncFlagKeysAndValues) {
    auto mailbox = FavoriteItem::itemForMailboxSelected(projects, true);
    auto record = mailbox->dictionaryRepresentation();
    // Syncing is the default for a mailbox, so the key is left out when it is on; reading the
    // record back below gives true.
    EXPECT_FALSE(record->contains("shouldSync"));
    EXPECT_EQ(record->getString("primaryEmail"), "jo@example.org");
    EXPECT_EQ(record->getString("mailboxPath"), "Work/Projects");
    auto key = mailbox->syncKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 36u);
    // The record was written before syncKey() was called, so writing must already have fixed the
    // key that later calls return.
    EXPECT_EQ(record->getString("syncKey"), key);
    EXPECT_TRUE(FavoriteItem::itemFromDictionary(*record)->shouldSync());
    EXPECT_EQ(FavoriteItem::itemFromDictionary(*record)->syncKey(), key); // kept across saves

    auto value = mailbox->syncValue();
    // Selection and the earlier push state stay in the item's own record and are not part of what
    // is synced.
    EXPECT_FALSE(value->contains("selected"));
    EXPECT_FALSE(value->contains("originalPushState"));
    EXPECT_EQ(value->getString("usernameHostInfo"), "jo@imap.example.org");

    auto inbox = FavoriteItem::itemForInboxWithAccountSelected(account, true);
    // Turning sync off is written out as "NO", since a missing key would not say so, and the item
    // then offers neither a key nor a value.
    inbox->setShouldSync(false);
    EXPECT_EQ(inbox->dictionaryRepresentation()->getString("shouldSync"), "NO");
    EXPECT_FALSE(inbox->syncKey());
    EXPECT_FALSE(inbox->syncValue());
}

TEST_F(FavoriteItemTest, MailboxEqualityResolutionAndExpansion) {
    auto resolved = FavoriteItem::itemForMailboxSelected(projects, true);
    auto r = resolved->dictionaryRepresentation();
    // Built from address and path alone, with no mailbox attached yet, but it must equal the item
    // that was made from the mailbox.
    auto unresolved = FavoriteItem::itemFromDictionary(*r);
    ASSERT_TRUE(unresolved);
    EXPECT_TRUE(unresolved->isEqual(*resolved));
    // Equal items have to hash alike, or a hashed container would treat the resolved and
    // unresolved forms as two favourites.
    EXPECT_EQ(unresolved->hash(), resolved->hash());
    // Resolving by path finds the same mailbox.
    auto found = unresolved->representingMailbox();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isEqual(*projects));

    // A mailbox item ignores the request to expand. The account item below is closed first, so
    // that its opening is a real change.
    unresolved->setExpanded(true);
    EXPECT_FALSE(unresolved->isExpanded());
    auto accountItem = FavoriteItem::itemForAccount(account);
    accountItem->setExpanded(false);
    accountItem->setExpanded(true);
    EXPECT_TRUE(accountItem->isExpanded());

    // Two outbox items differ even though they are made the same way, so code that looks for one
    // by equality cannot pass in a new one.
    EXPECT_FALSE(FavoriteItem::itemForOutbox()->isEqual(*FavoriteItem::itemForOutbox()));
    EXPECT_TRUE(FavoriteItem::itemForSharedMailboxWithTypeSelected(3, true)
                    ->isEqual(*FavoriteItem::itemForSharedMailboxWithTypeSelected(3, false)));
}

TEST_F(FavoriteItemTest, AnUnresolvableMailboxRowIsDisabled) {
    // The address differs from the account's only in case and still matches, so an item is made.
    // An unknown address gives no item at all, while an unknown path under a known account gives
    // one that resolves to nothing.
    auto r = record("<key>type</key><integer>2</integer><key>primaryEmail</key><string>JO@example.org</string>"
                    "<key>mailboxPath</key><string>Gone</string><key>name</key><string>Gone</string>");
    auto item = FavoriteItem::itemFromDictionary(*r);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->representingMailbox());
    auto cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, "Cell");
    item->configureCell(*cell);
    // The favourite keeps its row and its stored title but is dimmed and has no disclosure arrow,
    // as there is no mailbox to open.
    EXPECT_FALSE(cell->isCellEnabled());
    EXPECT_EQ(cell->accessoryType(), tv::TVTableViewCellAccessoryType::None);
    EXPECT_EQ(cell->textLabel()->text(), "Gone");

    // The contrast: an inbox item whose account is registered gives an enabled row with the arrow.
    auto inbox = FavoriteItem::itemForInboxWithAccountSelected(account, true);
    auto inboxCell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, "Cell");
    inbox->configureCell(*inboxCell);
    EXPECT_TRUE(inboxCell->isCellEnabled());
    EXPECT_EQ(inboxCell->accessoryType(), tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(inboxCell->textLabel()->text(), "Inbox"); // one account shown
}

// An account row's title is its name in upper case by the language's
// rules, letters outside ASCII included.
TEST_F(FavoriteItemTest, AnAccountRowIsTitledWithItsNameInUpperCase) {
    // In UTF-8 the small u with umlaut is C3 BC and the capital one C3 9C. Upper-casing the ASCII
    // letters alone would leave C3 BC in the title.
    auto bureau = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                           {mail::MailAccountUniqueIdKey, "fav-bureau"},
                                                           {mail::MFMailAccountDescription, "B\xC3\xBCro M\xC3\xBCller"},
                                                           {mail::MailAccountIsActive, "1"},
                                                           {mail::MailAccountHostname, "imap.example.de"},
                                                           {mail::MFMailAccountUsername, "mm"},
                                                           {mail::MailAccountEmailAddresses, "mm@example.de"}});
    // Sets the whole list of accounts, so the fixture's own is passed along with the new one.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account, bureau}));
    auto cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, "Cell");
    FavoriteItem::itemForAccount(bureau)->configureCell(*cell);
    EXPECT_EQ(cell->textLabel()->text(), "B\xC3\x9CRO M\xC3\x9CLLER");
}

// Writes down each call with the argument that matters, so one comparison checks which calls came,
// in what order and with what.
struct RecordingTarget : FavoriteItemSelectionTarget {
    std::vector<std::string> calls;
    void selectAccountItemIndexPathAnimated(const mail::MailAccountRef&, const FavoriteItemRef&,
                                            const std::optional<tv::TVIndexPath>&, bool) override {
        calls.push_back("account");
    }
    void selectMailboxItemAnimated(const MFMailboxUidRef& m, const FavoriteItemRef&, bool) override {
        // A selection may arrive without a mailbox; it is logged as "none" instead of being
        // dereferenced.
        calls.push_back("mailbox:" + (m ? m->path() : std::string("none")));
    }
    void selectCombinedMailboxWithTypeItemAnimated(int type, const FavoriteItemRef&, bool) override {
        calls.push_back("combined:" + std::to_string(type));
    }
    void selectCombinedInboxWithFavoriteItemAnimated(const FavoriteItemRef&, bool) override { calls.push_back("smart"); }
    void showVIPSettingsAnimated(bool) override { calls.push_back("vip-settings"); }
};

TEST_F(FavoriteItemTest, AFavouriteMailboxIsPushedWhileItIsOneUnlessItWasPushedBefore) {
    // The list of pushed mailboxes belongs to the IMAP account class, not to the base class the
    // fixture holds.
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
    ASSERT_TRUE(imap);
    auto pushes = [&](const MFMailboxUidRef& mailbox) {
        // Kept in a local so that begin and end come from one list, and read again at each call so
        // that the condition can be polled.
        auto pushed = imap->pushedMailboxUids();
        return std::any_of(pushed.begin(), pushed.end(), [&](const auto& m) { return m->isEqual(*mailbox); });
    };
    auto waitFor = [](const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
    };
    // The starting point matters: a mailbox already pushed here would be recorded as such and
    // would keep its push on removal.
    ASSERT_FALSE(pushes(projects));
    auto favourites = FavoritesCollection::mailboxesCollection();
    auto item = std::static_pointer_cast<FavoriteItem_Mailbox>(FavoriteItem::itemForMailboxSelected(projects, true));
    ASSERT_TRUE(favourites->addItem(item));
    // The earlier state is noted during addItem itself, while the push may follow later, which is
    // why the next check waits.
    EXPECT_FALSE(item->originalPushState());
    EXPECT_TRUE(waitFor([&] { return pushes(projects); })) << "a new favourite is pushed";
    ASSERT_TRUE(favourites->removeItem(*item));
    EXPECT_TRUE(waitFor([&] { return !pushes(projects); })) << "and no longer once it is none";

    // Another collection's item changes nothing.
    auto accounts = FavoritesCollection::accountsCollection();
    // Adding the item to the accounts collection notes no earlier push; the mailboxes collection
    // is the one that manages it.
    auto other = std::static_pointer_cast<FavoriteItem_Mailbox>(FavoriteItem::itemForMailboxSelected(projects, true));
    ASSERT_TRUE(accounts->addItem(other));
    EXPECT_FALSE(other->originalPushState());

    // A mailbox the account pushed before keeps its push.
    imap->setPushedMailboxUids({projects});
    // A new item, since the first one already carries the false it recorded.
    auto again = std::static_pointer_cast<FavoriteItem_Mailbox>(FavoriteItem::itemForMailboxSelected(projects, true));
    ASSERT_TRUE(favourites->addItem(again));
    EXPECT_TRUE(again->originalPushState());
    ASSERT_TRUE(favourites->removeItem(*again));
    EXPECT_TRUE(pushes(projects));
    // The earlier state goes into the record, so an item loaded from the file still knows that the
    // push was there before it.
    EXPECT_TRUE(again->dictionaryRepresentation()->get("originalPushState"));
    imap->setPushedMailboxUids({});
}

TEST_F(FavoriteItemTest, SelectionCallsThePicker) {
    RecordingTarget target;
    // No index path is given and the accessory was not tapped, as for a plain tap on the row.
    FavoriteItem::itemForAccount(account)->wasSelectedIndexPathAccessoryTapped(target, std::nullopt, false);
    FavoriteItem::itemForMailboxSelected(projects, true)->wasSelectedIndexPathAccessoryTapped(target, std::nullopt, false);
    // An inbox item holds an account, and selecting it hands the picker that account's INBOX
    // mailbox.
    FavoriteItem::itemForInboxWithAccountSelected(account, true)->wasSelectedIndexPathAccessoryTapped(target, std::nullopt, false);
    FavoriteItem::itemForUnifiedMailboxWithTypeSelected(4, true)->wasSelectedIndexPathAccessoryTapped(target, std::nullopt, false);
    // With the accessory tapped, type 2 opens the VIP settings instead of the combined mailbox.
    FavoriteItem::itemForSharedMailboxWithTypeSelected(2, true)->wasSelectedIndexPathAccessoryTapped(target, std::nullopt, true);
    FavoriteItem::itemForSharedMailboxWithTypeSelected(1, true)->wasSelectedIndexPathAccessoryTapped(target, std::nullopt, true);
    // Six selections give five calls: the accessory of shared type 1 does nothing. "smart" is
    // absent because neither shared item was selected by its row.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"account", "mailbox:Work/Projects", "mailbox:INBOX", "combined:4",
                                                      "vip-settings"}));
}

} // namespace
} // namespace tessel::quillon
