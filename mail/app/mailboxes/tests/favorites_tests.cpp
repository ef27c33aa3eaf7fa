// The favourites: the unified inbox and each account's inbox, the sources
// of what they show, and the order of accounts the user sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/mailboxes/favorites_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

mail::MailAccountRef imapAccount(const std::string& id, const std::string& name, bool active = true) {
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                     {mail::MailAccountUniqueIdKey, id},
                                                     {mail::MFMailAccountDescription, name},
                                                     {mail::MailAccountIsActive, active ? "1" : "0"},
                                                     {mail::MailAccountHostname, "imap.invalid"},
                                                     {mail::MFMailAccountUsername, "user"}});
}

class FavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        gnd::GndUserDefaults::resetStandardUserDefaultsForTesting();
        FavoritesManager::resetSharedInstanceForTesting();
        work = imapAccount("work", "Work");
        home = imapAccount("home", "Home");
        off = imapAccount("off", "Off", false);
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        for (const auto& a : {work, home, off}) library->mailboxUidForAccountPath(a->uniqueId(), "INBOX", 7);
        library->mailboxUidForAccountPath("work", "Projects", 0);
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        for (const char* name : {kMailApplicationFavoritesDidChange, kMailApplicationFavoritesOrderDidChange,
                                 kMailApplicationAccountsOrderDidChange}) {
            tokens.push_back(center.addObserverForName(name, nullptr, nullptr,
                                                       [this](const gnd::GndNotification& n) { posted.push_back(n.name); }));
        }
    }
    void TearDown() override {
        for (auto t : tokens) gnd::GndNotificationCenter::defaultCenter().removeObserver(t);
    }
    std::vector<std::string> names(const FavoritesCollectionRef& c) {
        std::vector<std::string> out;
        for (const auto& i : c->items()) out.push_back(i->displayName());
        return out;
    }

    mail::MailAccountRef work, home, off;
    std::vector<gnd::GndObserverToken> tokens;
    std::vector<std::string> posted;
};

TEST_F(FavoritesTest, ListsTheUnifiedInboxAndEachActiveAccountsInbox) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home, off});
    auto mailboxes = manager->mailboxesCollection();
    EXPECT_EQ(names(mailboxes), (std::vector<std::string>{"All Inboxes", "Work", "Home"}));
    EXPECT_TRUE(mailboxes->isShowingAllInboxes());
    EXPECT_EQ(mailboxes->items()[0]->mailboxes().size(), 2u);
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationFavoritesDidChange}));

    // The same accounts again change nothing and post nothing.
    manager->reloadWithAccounts({work, home, off});
    EXPECT_EQ(posted.size(), 1u);

    // Every inbox once, though the unified inbox shows them too.
    auto sources = manager->copyMailboxSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0]->mailboxUids()[0]->accountIdentifier(), "work");
    EXPECT_EQ(sources[1]->mailboxUids()[0]->accountIdentifier(), "home");
}

TEST_F(FavoritesTest, MovingAnAccountStoresTheOrderAndPostsIt) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    posted.clear();
    manager->moveItemOfCollectionFromIndexToIndex(manager->accountsCollection(), 1, 0);
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationAccountsOrderDidChange}));
    auto order = gnd::GndUserDefaults::standardUserDefaults().arrayForKey(kMailAccountsOrderKey);
    ASSERT_TRUE(order);
    ASSERT_EQ(order->size(), 2u);
    EXPECT_EQ(order->get<prim::String>(0)->value(), "home");

    // The stored order holds at the next reload.
    FavoritesManager::resetSharedInstanceForTesting();
    auto again = FavoritesManager::sharedInstance();
    again->reloadWithAccounts({work, home});
    EXPECT_EQ(names(again->mailboxesCollection()), (std::vector<std::string>{"All Inboxes", "Home", "Work"}));

    posted.clear();
    again->moveItemOfCollectionFromIndexToIndex(again->mailboxesCollection(), 2, 1);
    EXPECT_EQ(posted, (std::vector<std::string>{kMailApplicationFavoritesOrderDidChange}));
    // Out of range: nothing moves, nothing is posted.
    again->moveItemOfCollectionFromIndexToIndex(again->mailboxesCollection(), 7, 0);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(FavoritesTest, TheLastSelectedItemIsKeptAcrossInstances) {
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work, home});
    manager->setLastSelectedItem(manager->mailboxesCollection()->items()[2]);
    FavoritesManager::resetSharedInstanceForTesting();
    auto again = FavoritesManager::sharedInstance();
    again->reloadWithAccounts({work, home});
    auto last = again->lastSelectedItem();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->type(), kFavoriteItemTypeAccountInbox);
    EXPECT_EQ(last->account()->uniqueId(), "home");
}

} // namespace
} // namespace tessel::quillon
