// The favourites: the default collections of a first start, the favourites
// file and what becomes of a damaged one, the reconciliation with the
// accounts, the editor's commits, moves, and the sources of what they show.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "platform/primlib/plist.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// The cases start a FavoritesManager with chosen accounts, change it as the editor or a drag
// would, and compare names, order and posts. To prove that something was stored they drop the
// shared manager and load a new one, which has only the favourites file and the user defaults to
// go by. The posts checked here come during the calls, so no run loop is turned and their names
// can be compared in order. The accounts are made from properties alone, and their host lies in
// the reserved "invalid" domain, so no server can be reached.
mail::MailAccountRef imapAccount(const std::string& id, const std::string& name, bool active = true) {
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                     {mail::MailAccountUniqueIdKey, id},
                                                     {mail::MFMailAccountDescription, name},
                                                     {mail::MailAccountIsActive, active ? "1" : "0"},
                                                     {mail::MailAccountHostname, "imap.invalid"},
                                                     {mail::MFMailAccountUsername, "user"},
                                                     {mail::MailAccountEmailAddresses, id + "@example.org"}});
}

class FavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No favourites file, cloud entries or orders of an earlier case.
        testing::resetMailboxScreens();
        work = imapAccount("work", "Work");
        home = imapAccount("home", "Home");
        off = imapAccount("off", "Off", false);
        // Item records name accounts by identifier: the engine must know them.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home, off}).ok());
        // The lookups are made for their effect on the library and their results are dropped. The
        // inboxes and Projects have to be known there before a manager builds items from them;
        // managerWithFavoriteProjects later asks for Projects with the same arguments.
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        for (const auto& a : {work, home, off}) library->mailboxUidForAccountPath(a->uniqueId(), "INBOX", 7);
        library->mailboxUidForAccountPath("work", "Projects", 0);
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        for (const char* name : {kMailApplicationFavoritesDidChange, kMailApplicationFavoritesOrderDidChange,
                                 kMailApplicationAccountsOrderDidChange}) {
            // One block serves the three names and appends the name it was called with, so a case
            // can check which posts came, how many and in what order.
            tokens.push_back(center.addObserverForName(name, nullptr, nullptr,
                                                       [this](const gnd::GndNotification& n) { posted.push_back(n.name); }));
        }
    }
    // The observers hold a pointer to the fixture and are removed before the manager is dropped.
    void TearDown() override {
        for (auto t : tokens) gnd::GndNotificationCenter::defaultCenter().removeObserver(t);
        FavoritesManager::resetSharedInstanceForTesting();
    }
    static std::vector<std::string> names(const std::vector<FavoriteItemRef>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i->displayName());
        return out;
    }
    static std::vector<std::string> names(const FavoritesCollectionRef& c) { return names(c->items()); }
    // The head of the list is compared where a case is about the inboxes and not the smart
    // mailboxes behind them. The length is clamped because resize beyond the end would pad the
    // list with empty names.
    static std::vector<std::string> firstNames(const FavoritesCollectionRef& c, size_t n) {
        auto all = names(c);
        all.resize(std::min(n, all.size()));
        return all;
    }
    // A new manager, as at the next start of the application.
    FavoritesManagerRef restart(const std::vector<mail::MailAccountRef>& accounts) {
        // Dropping the shared instance leaves the favourites file and the user defaults in place,
        // so what the new manager shows beyond its defaults was written by the old one. A manager
        // held from before is no longer the shared one; callers go on with the one returned.
        FavoritesManager::resetSharedInstanceForTesting();
        auto manager = FavoritesManager::sharedInstance();
        manager->reloadWithAccounts(accounts);
        return manager;
    }
    // Two accounts, with work's "Projects" chosen as a favourite by the editor.
    FavoritesManagerRef managerWithFavoriteProjects() {
        // Projects is appended behind the 14 default items, so it is the 15th item but the fifth
        // one shown. The update must report a change, which also proves that the item was not
        // there before.
        auto projects = mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath("work", "Projects", 0);
        auto manager = FavoritesManager::sharedInstance();
        manager->reloadWithAccounts({work, home});
        auto mailboxes = manager->mailboxesCollection();
        auto wanted = mailboxes->items();
        wanted.push_back(FavoriteItem::itemForMailboxSelected(projects, true));
        EXPECT_TRUE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
        return manager;
    }
    // Reads the file unconverted and whole. A file that cannot be opened gives an empty string, so
    // a missing copy shows up as a failed comparison.
    static std::string fileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::fstream::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    mail::MailAccountRef work, home, off;
    std::vector<gnd::GndObserverToken> tokens;
    std::vector<std::string> posted;
};

TEST_F(FavoritesTest, ListsTheUnifiedInboxAndEachActiveAccountsInbox) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home, off});
    auto mailboxes = manager->mailboxesCollection();
    EXPECT_EQ(firstNames(mailboxes, 3), (std::vector<std::string>{"All Inboxes", "Work", "Home"}));
    EXPECT_TRUE(mailboxes->isShowingAllInboxes());
    // Three accounts are passed but one is inactive, so the unified inbox gathers two mailboxes
    // and no row for "Off" appears.
    EXPECT_EQ(mailboxes->items()[0]->mailboxes().size(), 2u);
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationFavoritesDidChange}));

    // The same accounts again change nothing and post nothing.
    manager->reloadWithAccounts({work, home, off});
    EXPECT_EQ(posted.size(), 1u);

    // Every inbox once, though the unified inbox shows them too.
    auto sources = manager->copyMailboxSources();
    // The unified inbox brings both inboxes and the two inbox rows bring one each, four mentions
    // in all. They come out as two sources, in the order of the accounts.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0]->mailboxUids()[0]->accountIdentifier(), "work");
    EXPECT_EQ(sources[1]->mailboxUids()[0]->accountIdentifier(), "home");
}

TEST_F(FavoritesTest, MovingAnAccountStoresTheOrderAndPostsIt) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    // The reload has posted its own change, which must not be counted with the move.
    posted.clear();
    // Index 1 to 0 turns Work, Home into Home, Work. The stored order holds account identifiers,
    // not the names shown, which is why "home" is compared below.
    manager->moveItemOfCollectionFromIndexToIndex(manager->accountsCollection(), 1, 0);
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationAccountsOrderDidChange}));
    auto order = gnd::GndUserDefaults::standardUserDefaults().arrayForKey(kMailAccountsOrderKey);
    ASSERT_TRUE(order);
    ASSERT_EQ(order->size(), 2u);
    EXPECT_EQ(order->get<prim::String>(0)->value(), "home");

    // The stored order holds at the next start; the inboxes keep their own.
    auto again = restart({work, home});
    EXPECT_EQ(names(again->accountsCollection()), (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(firstNames(again->mailboxesCollection(), 3), (std::vector<std::string>{"All Inboxes", "Work", "Home"}));

    posted.clear();
    // Item 2 is Home's inbox and item 1 is Work's. The two collections are ordered separately:
    // this move posts the favourites' order name, where moving an account posted the accounts'
    // one.
    again->moveItemOfCollectionFromIndexToIndex(again->mailboxesCollection(), 2, 1);
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationFavoritesOrderDidChange}));
    // Out of range: nothing moves, nothing is posted.
    again->moveItemOfCollectionFromIndexToIndex(again->mailboxesCollection(), 70, 0);
    EXPECT_EQ(posted.size(), 1u);
    // The moved inbox keeps its place at the next start.
    EXPECT_EQ(firstNames(restart({work, home})->mailboxesCollection(), 3),
              (std::vector<std::string>{"All Inboxes", "Home", "Work"}));
}

TEST_F(FavoritesTest, TheLastSelectedItemIsKeptAcrossInstances) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    // Items 0, 1 and 2 are All Inboxes, Work and Home, so Home's inbox is stored. The new manager
    // builds its own items, so the result is recognised by type and account and not by comparing
    // objects.
    manager->setLastSelectedItem(manager->mailboxesCollection()->items()[2]);
    FavoritesManager::resetSharedInstanceForTesting();
    auto again = FavoritesManager::sharedInstance();
    again->reloadWithAccounts({work, home});
    auto last = again->lastSelectedItem();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->type(), kFavoriteItemTypeAccountInbox);
    EXPECT_EQ(last->account()->uniqueId(), "home");
}


TEST_F(FavoritesTest, TheLogKeepsTheUsersMailboxesPrivate) {
    auto manager = managerWithFavoriteProjects();
    auto mailboxes = manager->mailboxesCollection();
    FavoriteItemRef projects;
    for (const auto& item : mailboxes->items())
        if (item->displayName() == "Projects") projects = item;
    ASSERT_TRUE(projects);
    // The mark is set once the favourite exists, directly before the two calls whose log lines are
    // checked.
    tessel::testing::FileMark mark(log::logFilePath());
    manager->setLastSelectedItem(projects);
    manager->updateCollectionsWithItems({mailboxes}, {mailboxes->items()});
    EXPECT_TRUE(mark.has("#Favorites Writing last selected item: <private>")) << mark.text();
    EXPECT_TRUE(mark.has("#Favorites Writing mailboxes collection with reason: << <private> >> to <private>")) << mark.text();
    // Looking for the bare name catches a line that masks one value and still prints the mailbox
    // in another place.
    EXPECT_FALSE(mark.has("Projects")) << mark.text();
}

TEST_F(FavoritesTest, AFirstStartWritesTheDefaultCollections) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    // The unified inbox, two account inboxes and eleven smart mailboxes make 14 items. The
    // unselected ones are kept in the collection and merely not shown, so visibleItems has four.
    EXPECT_EQ(names(manager->mailboxesCollection()),
              (std::vector<std::string>{"All Inboxes", "Work", "Home", "VIP", "Flagged", "Unread", "To or CC",
                                        "Attachments", "Notified Threads", "Today", "All Drafts", "All Archive",
                                        "All Sent", "All Trash"}));
    // Selected: All Inboxes, both inboxes and VIP (flagged has no badge yet).
    EXPECT_EQ(names(manager->mailboxesCollection()->visibleItems()),
              (std::vector<std::string>{"All Inboxes", "Work", "Home", "VIP"}));
    EXPECT_EQ(names(manager->accountsCollection()), (std::vector<std::string>{"Work", "Home"}));
    EXPECT_FALSE(manager->isShowingSingleAccount());

    // The outbox section shows only while the delivery queue holds messages.
    EXPECT_EQ(manager->visibleMailboxCollections().size(), 2u);
    // The outbox section goes between the mailboxes and the accounts, so showing it moves the
    // accounts from section 1 to section 2.
    manager->setShowingOutbox(true);
    auto shown = manager->visibleMailboxCollections();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[1]->isOutboxCollection());
    ASSERT_EQ(shown[1]->items().size(), 1u);
    EXPECT_EQ(shown[1]->items()[0]->type(), ItemTypeOutbox);

    auto read = prim::readPlistFile(manager->storagePath());
    ASSERT_TRUE(read.ok());
    auto top = prim::cast<prim::Dictionary>(read.value());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->getInt("version"), 1);
    EXPECT_TRUE(top->getString("buildVersion"));
    ASSERT_TRUE(top->getArray("collections"));
    // The file holds the outbox collection as well as the two others; whether it is shown does not
    // change what is written.
    EXPECT_EQ(top->getArray("collections")->size(), 3u);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix. A text property list would fail it.
    EXPECT_EQ(fileBytes(manager->storagePath()).rfind("bplist00", 0), 0u) << "a binary property list";
}

TEST_F(FavoritesTest, TheFileRoundTripsWhatTheUserChose) {
    auto manager = managerWithFavoriteProjects();
    auto mailboxes = manager->mailboxesCollection();
    auto before = names(mailboxes);

    // The names are compared in full, so the test covers the order and the unselected items as
    // well as the added favourite.
    auto again = restart({work, home});
    EXPECT_EQ(names(again->mailboxesCollection()), before);
    EXPECT_TRUE(again->hasVisibleFavoriteMailboxes());
    auto favorites = again->favoriteMailboxesForAccount(work);
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0]->path(), "Projects");
    EXPECT_TRUE(again->favoriteMailboxesForAccount(home).empty());
    // The same wanted items again change nothing.
    EXPECT_FALSE(again->updateCollectionsWithItems({again->mailboxesCollection()}, {again->mailboxesCollection()->items()}));
}

TEST_F(FavoritesTest, ADamagedFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases fail at successive steps of reading: the bytes do not parse, the top is no
    // dictionary, the version is missing, or the collections are no array. Each must be treated as
    // damage in the same way.
    const std::vector<Case> cases = {
        {"not a property list", "\x01\x02garbage"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"an array at the top", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
        {"no version", "<plist version=\"1.0\"><dict><key>collections</key><array/></dict></plist>"},
        {"collections of the wrong shape",
         "<plist version=\"1.0\"><dict><key>version</key><integer>1</integer>"
         "<key>collections</key><string>x</string></dict></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The instance is asked for its path before the damaged file is written, and the same
        // instance is used below. That works because the file is read by reloadWithAccounts and
        // not when the manager is made.
        FavoritesManager::resetSharedInstanceForTesting();
        auto path = FavoritesManager::sharedInstance()->storagePath();
        auto aside = path;
        aside += kFavoritesCorruptSuffix;
        // The copy of the previous case is removed, so the one compared below was made by this
        // case. Removing a file that is not there is no error.
        std::filesystem::remove(aside);
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // file before the manager reads them.
        std::ofstream(path, std::fstream::binary | std::fstream::trunc) << c.bytes;
        // A last selected item that could be restored is stored on purpose. That the manager then
        // has none follows from the damaged file and not from a missing record.
        gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(
            FavoriteItem::itemForInboxWithAccountSelected(home, true)->dictionaryRepresentation(),
            kFavoritesLastSelectedItemKey);
        auto manager = FavoritesManager::sharedInstance();
        manager->reloadWithAccounts({work, home});
        EXPECT_EQ(fileBytes(aside), c.bytes) << "the user's file is kept as it was";
        EXPECT_FALSE(manager->lastSelectedItem()) << "restored only beside a readable file";
        EXPECT_EQ(firstNames(manager->mailboxesCollection(), 3), (std::vector<std::string>{"All Inboxes", "Work", "Home"}));
        // Both temporary strings live until the whole expression ends, so the span stays valid
        // during the call. The file is read twice, once for the bytes and once for the length,
        // which agree because nothing writes to it in between.
        auto reread = FavoritesManager::collectionsFromFileData(
            std::span(reinterpret_cast<const uint8_t*>(fileBytes(path).data()), fileBytes(path).size()));
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->size(), 3u) << "the defaults are written";
    }
}

TEST_F(FavoritesTest, TheOldInboxOrderIsMigratedOnce) {
    // The old list mixes account identifiers with a name for the unified inbox. The mailboxes take
    // the order as it is; the accounts have no unified row, so that entry is skipped and Home,
    // Work remains.
    gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(prim::array({"home", "AllInboxes", "work"}), "InboxesOrder");
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    EXPECT_EQ(firstNames(manager->mailboxesCollection(), 3), (std::vector<std::string>{"Home", "All Inboxes", "Work"}));
    EXPECT_EQ(names(manager->accountsCollection()), (std::vector<std::string>{"Home", "Work"}));
    // With the old key gone, a later start has nothing to migrate and cannot undo an order the
    // user has set since.
    EXPECT_FALSE(gnd::GndUserDefaults::standardUserDefaults().hasValueForKey("InboxesOrder"));
}

TEST_F(FavoritesTest, AccountsGoneOrAddedSinceTheLastRunAreReconciled) {
    FavoritesManager::sharedInstance()->reloadWithAccounts({work, home});
    // The engine still knows "home" here; its rows go because the account is not among those
    // passed to the reload.
    auto manager = restart({work});
    // With a single account its inbox is called "Inbox" and not by the account's name, while the
    // unified inbox keeps its row.
    EXPECT_EQ(firstNames(manager->mailboxesCollection(), 3), (std::vector<std::string>{"All Inboxes", "Inbox", "VIP"}));
    EXPECT_EQ(names(manager->accountsCollection()), (std::vector<std::string>{"Work"}));
    EXPECT_TRUE(manager->isShowingSingleAccount());
    // Written back: a further start without the account finds it gone too.
    auto reread = restart({work});
    EXPECT_EQ(names(reread->accountsCollection()), (std::vector<std::string>{"Work"}));

    // A new account's inbox goes before the smart mailboxes.
    auto added = restart({work, home});
    // Home is put at index 3 counting from one, behind Work and ahead of VIP, and not at the end
    // of the list. With two accounts again, Work's inbox is back to the account's name.
    EXPECT_EQ(firstNames(added->mailboxesCollection(), 4),
              (std::vector<std::string>{"All Inboxes", "Work", "Home", "VIP"}));
    EXPECT_EQ(names(added->accountsCollection()), (std::vector<std::string>{"Work", "Home"}));
}

TEST_F(FavoritesTest, LeavingOutASmartMailboxRecordsItsDismissal) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // This names the same source type as the mailbox about to be left out, so the end of the case
    // can show that the dismissal clears it.
    defaults.setIntegerForKey(2, "LastSourceType");
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    auto mailboxes = manager->mailboxesCollection();
    auto wanted = mailboxes->items();
    std::erase_if(wanted, [](const FavoriteItemRef& i) { return i->type() == ItemTypeSharedMailbox && i->sourceType() == 2; });
    // A smart mailbox is not deletable: it stays, but its dismissal is kept.
    EXPECT_FALSE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
    EXPECT_EQ(names(mailboxes).size(), 14u);
    EXPECT_TRUE(defaults.boolForKey("FlaggedMailboxWasDismissed"));
    // Notified Threads was in the wanted list, so its own dismissal flag must stay unset.
    EXPECT_FALSE(defaults.boolForKey("ThreadNotificationsMailboxWasDismissed"));
    EXPECT_FALSE(defaults.hasValueForKey("LastSourceType"));
}

TEST_F(FavoritesTest, RowsAreCountedAmongTheShownItemsOnly) {
    auto manager = managerWithFavoriteProjects();
    // Shown: All Inboxes, Work, Home, VIP, Projects; ten unselected items lie between.
    auto item = manager->itemAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(4, 0));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->displayName(), "Projects");
    EXPECT_EQ(manager->indexPathForItem(*item), tv::TVIndexPath::indexPathForRowInSection(4, 0));
    // Five rows are shown, so row 5 is the first one past the end. A row or a section out of range
    // gives no item.
    EXPECT_FALSE(manager->itemAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(5, 0)));
    EXPECT_FALSE(manager->itemAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(0, 7)));
    manager->removeItemAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(4, 0));
    EXPECT_FALSE(manager->hasVisibleFavoriteMailboxes());
    EXPECT_FALSE(restart({work, home})->hasVisibleFavoriteMailboxes()) << "the removal is written";
}

TEST_F(FavoritesTest, MovingOntoAMailboxRowUnderAnAccountMovesBeforeThatAccount) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto projects = library->mailboxUidForAccountPath("work", "Projects", 0);
    auto third = imapAccount("third", "Third");
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home, third}).ok());
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home, third});
    auto accounts = manager->accountsCollection();
    // Rows: Work, Home, Projects (Home's, expanded), Third.
    auto homeItem = accounts->items()[1];
    // The row is put under Home by hand and happens to be a mailbox of Work; the move looks at
    // where the row stands, not at the account that owns the mailbox.
    homeItem->setSubItems({FavoriteItem::itemForMailboxSelected(projects, true)});
    homeItem->setExpanded(true);
    // Sub-items and expansion are set on the item directly, so the collection must drop its list
    // of visible rows. Three accounts and one mailbox then make four rows.
    accounts->invalidateVisibleItems();
    ASSERT_EQ(accounts->visibleItems().size(), 4u);
    posted.clear();
    // The indices count visible rows: row 3 is Third and row 2 is the mailbox under Home. A
    // mailbox row is no place for an account, so the target becomes Home itself, item 1, and Third
    // lands before it.
    manager->moveItemOfCollectionFromIndexToIndex(accounts, 3, 2);
    EXPECT_EQ(names(accounts), (std::vector<std::string>{"Work", "Third", "Home"}));
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationAccountsOrderDidChange}));
}

} // namespace
} // namespace tessel::quillon
