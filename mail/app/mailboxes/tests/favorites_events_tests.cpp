// How the favourites follow the world: a favourite folder deleted on the
// server goes (with its cloud entry), one coming back under its path keeps
// its item, listing changes in a burst make one load of the account rows'
// mailboxes, the flagged smart mailbox turns up once it has messages unless
// the user removed it, the outbox collection shows while mail waits, and a
// change of the displayed accounts reloads the favourites.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/services/watch/mf_bangle_account_handler.h"
#include "platform/notifysettings/notifysettings.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/dispatch/dispatch.h"
#include "platform/kvstore/kvstore.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing::addMailboxes;
using testing::mailboxAt;

// The cases drive one FavoritesManager over the account "work", either by posting the
// notifications the engine, the delivery queue and the watch send or by calling the manager
// directly, then look at its collections. The fixture counts favourites posts in one integer,
// which a case resets where it needs a fresh count. Those posts are queued on the main queue, so a
// case must turn the main run loop before it reads the count. The manager, the account list, the
// user defaults and the cloud store are shared by the process, so setup starts from a reset and a
// case undoes what it adds to other shared libraries.
class FavoritesEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
        addMailboxes("work", {"INBOX", "Projects", "Sent"});
        manager = FavoritesManager::sharedInstance();
        manager->reloadWithAccounts({work});
        // The observer is added after the reload, and still catches the start-up post because that
        // one is delivered on a later turn of the main queue. The block writes to the fixture
        // through its captured pointer, so it must not outlive the fixture.
        token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            kMailApplicationFavoritesDidChange, nullptr, nullptr, [this](const gnd::GndNotification&) { ++posts; });
        // The start-up merge of the cloud store posts once, on the main queue: it is counted out.
        ASSERT_TRUE(runUntil([&] { return posts > 0; }));
        // One more turn lets a post queued right behind the first one arrive before the counter is
        // cleared. The returned count is dropped because the member is reset next; without this
        // turn a case expecting exactly one post could see two.
        postsAfterTurn();
        posts = 0;
    }
    // The observer goes first, so that nothing posted while the manager is being released reaches
    // the counter.
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
        testing::releaseFavorites(manager);
    }
    // Adds a selected favourite the way the editor does: it copies the present items, appends one
    // and commits the whole list. The commit must report a change, so the path may not be a
    // favourite already. The returned item is the object handed to the manager, which lets a case
    // watch later what the manager does to that same object.
    FavoriteItemRef addFavorite(const std::string& path) {
        auto mailboxes = manager->mailboxesCollection();
        auto wanted = mailboxes->items();
        auto item = FavoriteItem::itemForMailboxSelected(mailboxAt("work", path), true);
        wanted.push_back(item);
        EXPECT_TRUE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
        return item;
    }
    // Builds the listing notification's two URL lists. A URL only in the first list is a folder
    // that went, one only in the second is a folder that came; {projects, sent} against {projects}
    // therefore says that Sent was deleted.
    static void postListing(const std::vector<std::string>& before, const std::vector<std::string>& after) {
        auto info = prim::Dictionary::make();
        auto urls = [](const std::vector<std::string>& list) {
            auto array = prim::Array::make();
            for (const auto& u : list) array->append(prim::String::make(u));
            return array;
        };
        info->set("OldChildren", urls(before));
        info->set("NewChildren", urls(after));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName("AccountMailboxListingDidChange", nullptr, info);
    }
    // Turns the main run loop until the condition holds, for 20 seconds at most. The callers check
    // the result, so a condition that is never met fails the case and does not hang it.
    bool runUntil(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 20s); }
    // The posts queued so far: they come on the main queue's next turn.
    int postsAfterTurn() {
        // The marker block is queued behind the blocks already waiting on the serial main queue,
        // so once it has run they have run too. The value returned is the total since the counter
        // was last cleared, not the number of posts in this turn.
        bool turned = false;
        dispatch::Queue::main()->async([&] { turned = true; });
        EXPECT_TRUE(runUntil([&] { return turned; }));
        return posts;
    }
    // Counts the favourites that are ordinary folders. Account inboxes and smart mailboxes have
    // other item types, so the count is 0 after setup and 1 after one addFavorite, whether or not
    // the item is selected.
    size_t mailboxFavorites() { return manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).size(); }

    mail::MailAccountRef work;
    FavoritesManagerRef manager;
    gnd::GndObserverToken token = 0;
    int posts = 0;
};

TEST_F(FavoritesEventsTest, AFavouriteFolderDeletedOnTheServerGoesWithItsCloudEntry) {
    auto item = addFavorite("Projects");
    // The key is taken while the item still exists, since it is needed to ask the cloud store
    // again after the item has gone. Finding the entry first gives its absence at the end a
    // meaning.
    auto key = *item->syncKey();
    auto store = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(FavoritesManager::kCloudStoreIdentifier);
    ASSERT_TRUE(store->dictionaryForKey(key));
    const auto projects = mailboxAt("work", "Projects")->URLString();
    const auto sent = mailboxAt("work", "Sent")->URLString();

    // A folder that is no favourite changes nothing.
    posts = 0;
    postListing({projects, sent}, {projects});
    EXPECT_TRUE(runUntil([&] { return posts > 0; })) << "the account rows' load still follows";
    EXPECT_EQ(mailboxFavorites(), 1u);

    // Projects is in the old list and missing from the new one. The removal is handled on a later
    // turn, so the case waits for the favourite to go before it looks at the cloud store.
    postListing({projects}, {});
    ASSERT_TRUE(runUntil([&] { return mailboxFavorites() == 0; }));
    EXPECT_FALSE(store->dictionaryForKey(key));
}

TEST_F(FavoritesEventsTest, AFolderBackUnderItsPathKeepsItsFavouriteWithTheNewMailbox) {
    auto item = addFavorite("Projects");
    auto projects = mailboxAt("work", "Projects");
    // The engine lists it again as a new mailbox object under the same path.
    ASSERT_TRUE(mail::MFMailMessageLibrary::defaultInstance()->removeMailbox(*projects));
    addMailboxes("work", {"Projects"});
    auto again = mailboxAt("work", "Projects");
    // The path is the same but the mailbox must be a different one, otherwise the wait below would
    // succeed at once without the manager having done anything.
    ASSERT_FALSE(again->isEqual(*projects));
    postListing({}, {again->URLString()});
    // The check goes through the item made at the start, so it proves that this very item was
    // given the new mailbox. The null test covers a moment in which the item has no mailbox to
    // show.
    ASSERT_TRUE(runUntil([&] {
        auto m = item->representingMailbox();
        return m && m->isEqual(*again);
    }));
    EXPECT_EQ(mailboxFavorites(), 1u);
}

TEST_F(FavoritesEventsTest, ABurstOfListingChangesMakesOneLoadOfTheAccountRows) {
    posts = 0;
    // A direct reload fills the rows before it returns, and only its post is deferred. The account
    // has INBOX, Projects and Sent; with the inbox left out that makes two rows.
    manager->reloadAccountMailboxItems();
    EXPECT_EQ(posts, 0) << "the post waits for the main queue's next turn";
    auto accountItem = manager->accountsCollection()->items().at(0);
    auto subItems = [&] { return accountItem->subItems().size(); };
    ASSERT_EQ(subItems(), 2u) << "with one account its inbox is left out";
    ASSERT_EQ(postsAfterTurn(), 1) << "the first load of the account rows";
    addMailboxes("work", {"Later"});
    posts = 0;
    // These posts carry no lists, so they can only ask for a reload of the rows. Three of them
    // must end in one load that finds Projects, Sent and Later.
    for (int i = 0; i < 3; ++i) gnd::GndNotificationCenter::defaultCenter().postNotificationName("AccountMailboxListingDidChange");
    EXPECT_EQ(subItems(), 2u) << "the load waits for the burst to end";
    ASSERT_TRUE(runUntil([&] { return subItems() == 3u; }));
    // The condition is never true, so the loop runs for the full 600 ms. That gives a second load,
    // had the burst caused one, time to arrive and be counted.
    runloop::RunLoop::main().runUntil([] { return false; }, 600ms);
    EXPECT_EQ(posts, 1);

    // A forced load that finds the same lists still writes and tells the screens.
    posts = 0;
    manager->loadMailboxesForcibly(true);
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(postsAfterTurn(), 1);
    EXPECT_EQ(subItems(), 3u);
}

TEST_F(FavoritesEventsTest, TheFlaggedMailboxTurnsUpWithMessagesUnlessTheUserRemovedIt) {
    // Looks the flagged mailbox up afresh at each call by its source type, 2. It is in the
    // collection from the start, so turning up means becoming selected, not being added.
    auto flagged = [&] {
        for (const auto& item : manager->mailboxesCollection()->itemsOfType(ItemTypeSharedMailbox))
            if (item->sourceType() == 2) return item;
        return FavoriteItemRef{};
    };
    ASSERT_TRUE(flagged());
    ASSERT_FALSE(flagged()->isSelected()) << "no flagged message at the first start";
    manager->sharedMailboxControllerBadgeCountDidChange(2, 0);
    EXPECT_FALSE(flagged()->isSelected());
    manager->sharedMailboxControllerBadgeCountDidChange(8, 5); // other smart mailboxes are ignored
    EXPECT_EQ(postsAfterTurn(), 0);

    // The count of 2 is reported twice with the dismissal as the one difference: while it is set
    // the mailbox stays hidden, and once it is cleared the same report selects it. The single post
    // at the end belongs to that last report.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, "FlaggedMailboxWasDismissed");
    manager->sharedMailboxControllerBadgeCountDidChange(2, 2);
    EXPECT_FALSE(flagged()->isSelected());
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, "FlaggedMailboxWasDismissed");
    manager->sharedMailboxControllerBadgeCountDidChange(2, 2);
    EXPECT_TRUE(flagged()->isSelected());
    EXPECT_EQ(postsAfterTurn(), 1);
}

TEST_F(FavoritesEventsTest, TheNotifiedThreadsMailboxTurnsUpWhileAConversationIsNotified) {
    auto threads = [&] {
        for (const auto& item : manager->mailboxesCollection()->itemsOfType(ItemTypeSharedMailbox))
            if (item->sourceType() == 6) return item;
        return FavoriteItemRef{};
    };
    auto conversations = MFConversationsLibrary::defaultInstance();
    ASSERT_FALSE(conversations->hasSubscribedConversations());
    ASSERT_TRUE(threads());
    ASSERT_FALSE(threads()->isSelected());
    // A count above zero is enough for the flagged mailbox but not for this one: a conversation
    // must also carry the notify flag. The same report is therefore made again after the flag is
    // set.
    manager->sharedMailboxControllerBadgeCountDidChange(6, 1);
    EXPECT_FALSE(threads()->isSelected()) << "no conversation is notified";

    constexpr int64_t kConversation = 4242;
    conversations->setFlagsConversationId(MFConversationFlagNotify, kConversation);
    manager->sharedMailboxControllerBadgeCountDidChange(6, 1);
    EXPECT_TRUE(threads()->isSelected());
    EXPECT_EQ(postsAfterTurn(), 1);

    // A reload while it is notified finds the smart mailbox selected too.
    testing::releaseFavorites(manager);
    // The favourites file goes before the new manager loads. Otherwise the selection saved a
    // moment ago could be read back, and the check would not show that a first start selects the
    // mailbox by itself. The error code keeps a missing file from throwing.
    std::error_code ec;
    std::filesystem::remove(mail::MFMailDirectory() / kFavoritesFileName, ec);
    // The fixture's member is replaced, so the lookup above reads the new manager and TearDown
    // releases that one.
    manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work});
    EXPECT_TRUE(threads()->isSelected());

    // The conversations library is shared by the process, so a flag left behind would break the
    // check at the top of this case when it is run again.
    conversations->setFlagsConversationId(0, kConversation);
    EXPECT_FALSE(conversations->hasSubscribedConversations());
}

TEST_F(FavoritesEventsTest, TheOutboxCollectionShowsWhileMailWaits) {
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    auto shown = [&] {
        for (const auto& c : manager->visibleMailboxCollections())
            if (c->isOutboxCollection()) return true;
        return false;
    };
    EXPECT_FALSE(shown());
    // Waiting: queued for delivery, from an account the user has.
    auto accounts = mail::MailAccount::mailAccounts();
    accounts.push_back(mail::IMAPAccount::create({{mail::MFMailAccountUsername, "a"},
                                                  {mail::MailAccountHostname, "127.0.0.1"},
                                                  {mail::MailAccountEmailAddresses, "a@example.org"}}));
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
    std::string rfc822 = "From: a@example.org\r\nTo: b@example.org\r\nSubject: waiting\r\n\r\nbody\r\n";
    auto message = queue->saveMessageToOutbox(std::vector<uint8_t>(rfc822.begin(), rfc822.end()));
    ASSERT_TRUE(message);
    // Polls for up to 3000 times 10 ms, about 30 seconds. The main run loop does not turn
    // meanwhile, so the pending count has to rise without it.
    for (int i = 0; i < 3000 && queue->numberOfPendingMessages() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(queue->numberOfPendingMessages(), 0u);
    // The section is checked before the main queue turns, because the manager updates it while the
    // notification is being delivered; the favourites post follows on the next turn. The counter
    // is not cleared between the two announcements, so reading 1 twice means the second one added
    // nothing.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFDeliveryQueueUnsentCountChangedNotification);
    EXPECT_TRUE(shown());
    EXPECT_EQ(postsAfterTurn(), 1);
    // The same count again posts nothing.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFDeliveryQueueUnsentCountChangedNotification);
    EXPECT_EQ(postsAfterTurn(), 1);
    // Later cases start from an empty outbox.
    message->library()->compactMessages({message});
    queue->waitUntilIdle();
}

TEST_F(FavoritesEventsTest, AChangeOfTheDisplayedAccountsReloadsTheFavourites) {
    auto home = testing::makeAccount("home", "Home");
    addMailboxes("home", {"INBOX"});
    // The engine must hold both accounts before the change is announced, since the notification
    // carries identifiers and no account objects.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home}).ok());
    auto info = prim::Dictionary::make();
    auto ids = [](std::vector<std::string> list) {
        auto array = prim::Array::make();
        for (const auto& s : list) array->append(prim::String::make(s));
        return array;
    };
    info->set("identifiersOfPreviouslyDisplayedAccounts", ids({"work"}));
    info->set("identifiersOfDisplayedAccounts", ids({"work", "home"}));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationDidChangeAccounts", nullptr, info);
    ASSERT_TRUE(runUntil([&] { return manager->accountsCollection()->items().size() == 2u; }));
    EXPECT_TRUE(runUntil([&] { return posts > 0; }));
}

// The favourite mailboxes' notification settings decide whether they are
// fetched with the inboxes: any way of showing their alerts counts.
TEST_F(FavoritesEventsTest, FavouriteMailboxesAreFetchedWhileTheirNotificationsAreOn) {
    addFavorite("Projects");
    // Tells whether a source the manager hands to the fetcher contains Projects, so the setting is
    // checked by its effect and not just by the manager's flag.
    auto fetchesProjects = [&] {
        for (const auto& source : manager->copyMailboxSources())
            for (const auto& m : source->mailboxUids())
                if (m->path() == "Projects") return true;
        return false;
    };
    EXPECT_FALSE(manager->includeFavoriteMailboxesDuringFetch());
    EXPECT_FALSE(fetchesProjects());
    using notifysettings::Subsection;
    const std::string favorites = kMFMailBulletinSubsectionFavoriteMailboxes;
    struct Case {
        const char* name;
        std::vector<Subsection> subsections;
        bool include;
    };
    // After the subsection's identifier come the alert style, the notification list and the lock
    // screen; one of the three being on is enough, but only for the favourites' subsection. The
    // expected results alternate between true and false, starting from false, so each row needs a
    // real change and cannot pass on the value left by the row before.
    for (const Case& c : {Case{"banners", {{favorites, notifysettings::kAlertTypeBanner, false, false}}, true},
                          Case{"off", {{favorites, notifysettings::kAlertTypeNone, false, false}}, false},
                          Case{"in the notification list only", {{favorites, notifysettings::kAlertTypeNone, true, false}}, true},
                          Case{"another subsection on", {{"com.corvex.quillon.bulletin-subsection.VIP", 2, true, true}}, false},
                          Case{"on the lock screen only", {{favorites, notifysettings::kAlertTypeNone, false, true}}, true},
                          Case{"the subsection gone", {}, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(notifysettings::setSubsections(kMailNotificationSection, c.subsections).ok());
        EXPECT_TRUE(runUntil([&] { return manager->includeFavoriteMailboxesDuringFetch() == c.include; }));
        EXPECT_EQ(fetchesProjects(), c.include);
    }
}

// The paired watch's mailboxes join the favourites unsynced and selected;
// once it shows none they go, except a last selected one, which becomes an
// ordinary synced favourite.
TEST_F(FavoritesEventsTest, WatchedMailboxesJoinTheFavouritesAndLeaveWhenTheWatchShowsNone) {
    // Renders each folder favourite as its path, its sync state and, if hidden, a mark, so one
    // comparison checks membership, order and both flags. Projects brought by the watch reads
    // "Projects watch".
    auto watchItems = [&] {
        std::vector<std::string> out;
        for (const auto& item : manager->mailboxesCollection()->items())
            if (item->type() == ItemTypeMailbox)
                out.push_back(item->representingMailbox()->path() + (item->shouldSync() ? " synced" : " watch") +
                              (item->isSelected() ? "" : " (unselected)"));
        return out;
    };
    // The watch account handler's announcement of the mailboxes the watch shows.
    struct Announcer {
        void setWatchedMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
            auto urls = prim::Array::make();
            for (const auto& m : mailboxes)
                if (m) urls->append(m->URLString());
            auto info = prim::Dictionary::make();
            info->set(kMFBangleServerWatchedMailboxesKey, urls);
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFBangleServerWatchedMailboxesDidChange,
                                                                             this, info);
        }
    } announcer;
    auto server = &announcer;
    const int before = posts;
    // The inbox is never a watch item.
    server->setWatchedMailboxes({mailboxAt("work", "Projects"), mailboxAt("work", "INBOX")});
    EXPECT_EQ(watchItems(), (std::vector<std::string>{"Projects watch"}));
    EXPECT_GT(postsAfterTurn(), before);
    // The same selection again changes nothing.
    const int again = posts;
    // The inbox was dropped from the first announcement, so Projects alone is the same selection
    // although the list sent is shorter.
    server->setWatchedMailboxes({mailboxAt("work", "Projects")});
    EXPECT_EQ(postsAfterTurn(), again);

    // The watch shows none while other favourites are selected: its item goes.
    server->setWatchedMailboxes({});
    EXPECT_TRUE(watchItems().empty());

    // With the watch's item the only selected one, it stays as a synced favourite.
    server->setWatchedMailboxes({mailboxAt("work", "Sent")});
    // Deselecting the rest leaves Sent as the only selected item. The flags are set on the items
    // directly, so the collection has to be told to work out its visible items again before the
    // watch's empty list is handled.
    for (const auto& item : manager->mailboxesCollection()->items())
        if (!(item->type() == ItemTypeMailbox && item->representingMailbox()->path() == "Sent")) item->setSelected(false);
    manager->mailboxesCollection()->invalidateVisibleItems();
    server->setWatchedMailboxes({});
    EXPECT_EQ(watchItems(), (std::vector<std::string>{"Sent synced"}));
}

} // namespace
} // namespace tessel::quillon
