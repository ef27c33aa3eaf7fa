// The favourite mailboxes in the cloud key-value store: local changes
// uploaded, entries of other devices merged (added, removed and renamed
// here, there or both), entries of the wrong shape skipped alone, the first
// merge of a run uploading what the store lacks, and a second process on
// the same store seeing a favourite made in this one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "platform/kvstore/kvstore.h"
#include "platform/dispatch/dispatch.h"
#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing::addMailboxes;
using testing::mailboxAt;

class FavoritesCloudSyncTest : public ::testing::Test {
public:
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
        addMailboxes("work", {"INBOX", "Projects", "Plans", "Sent", "Trash"});
        manager = FavoritesManager::sharedInstance();
        manager->reloadWithAccounts({work});
        store = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(FavoritesManager::kCloudStoreIdentifier);
        ASSERT_TRUE(store);
        ASSERT_TRUE(manager->hasCloudStore());
        // The start-up merge over the whole store, queued on the main queue.
        runloop::RunLoop::main().runUntil([] { return false; }, 200ms);
    }
    void TearDown() override { testing::releaseFavorites(manager); }
    // The paths of the mailbox favourites, in order.
    std::vector<std::string> favoritePaths() {
        std::vector<std::string> out;
        for (const auto& item : manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox)) {
            auto m = static_cast<FavoriteItem_Mailbox&>(*item).accountRelativePath();
            out.push_back(m);
        }
        return out;
    }
    // A favourite as another device writes it: its key and its entry.
    std::pair<std::string, prim::Ref<prim::Dictionary>> entryFor(const std::string& path) {
        auto item = FavoriteItem::itemForMailboxSelected(mailboxAt("work", path), true);
        return {*item->syncKey(), manager->copyKVValueForItem(*item)};
    }
    void addFavorite(const std::string& path) {
        auto mailboxes = manager->mailboxesCollection();
        auto wanted = mailboxes->items();
        wanted.push_back(FavoriteItem::itemForMailboxSelected(mailboxAt("work", path), true));
        ASSERT_TRUE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
    }
    mail::MailAccountRef work;
    FavoritesManagerRef manager;
    std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> store;
};

TEST_F(FavoritesCloudSyncTest, ALocalFavouriteIsUploadedAndItsRemovalDeletesTheEntry) {
    addFavorite("Projects");
    auto item = manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).at(0);
    auto key = item->syncKey();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 36u);
    auto entry = store->dictionaryForKey(*key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getString("mailboxPath"), "Projects");
    EXPECT_EQ(entry->getInt("version"), 1);
    EXPECT_TRUE(entry->getDouble("modified"));
    EXPECT_FALSE(entry->contains("selected"));
    EXPECT_EQ(entry->getString("usernameHostInfo"), "work@imap.invalid");

    auto mailboxes = manager->mailboxesCollection();
    std::vector<FavoriteItemRef> wanted;
    for (const auto& i : mailboxes->items())
        if (i != item) wanted.push_back(i);
    ASSERT_TRUE(manager->updateCollectionsWithItems({mailboxes}, {wanted}));
    EXPECT_FALSE(store->dictionaryForKey(*key));
}

struct MergeCase {
    const char* name;
    // Prepares the store and the local favourites; answers the changed keys to merge.
    std::function<std::vector<std::string>(FavoritesCloudSyncTest&)> prepare;
    int64_t reason;
    std::vector<std::string> paths;
};

TEST_F(FavoritesCloudSyncTest, MergingEntriesOfAnotherDevice) {
    const std::vector<MergeCase> cases = {
        {"added there",
         [](FavoritesCloudSyncTest& t) {
             auto [key, value] = t.entryFor("Plans");
             t.store->setObjectForKey(value, key);
             return std::vector<std::string>{key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {"Plans"}},
        {"removed there",
         [](FavoritesCloudSyncTest& t) {
             t.addFavorite("Projects");
             auto key = *t.manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).at(0)->syncKey();
             t.store->removeObjectForKey(key);
             return std::vector<std::string>{key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {}},
        {"removed there while the watch shows it",
         [](FavoritesCloudSyncTest& t) {
             t.addFavorite("Projects");
             auto key = *t.manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).at(0)->syncKey();
             t.store->removeObjectForKey(key);
             FavoritesManager::setWatchedMailboxesProvider([] { return std::vector{mailboxAt("work", "Projects")}; });
             return std::vector<std::string>{key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {"Projects"}},
        {"a missing key on an account change deletes nothing",
         [](FavoritesCloudSyncTest& t) {
             t.addFavorite("Projects");
             auto key = *t.manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).at(0)->syncKey();
             t.store->removeObjectForKey(key);
             return std::vector<std::string>{key};
         },
         kvstore::GndUbiquitousKeyValueStoreAccountChange, {"Projects"}},
        {"renamed there",
         [](FavoritesCloudSyncTest& t) {
             t.addFavorite("Projects");
             auto key = *t.manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).at(0)->syncKey();
             auto value = prim::deepCopy(t.store->dictionaryForKey(key));
             value->set("mailboxPath", std::string("Plans"));
             value->set("name", std::string("Plans"));
             t.store->setObjectForKey(value, key);
             return std::vector<std::string>{key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {"Plans"}},
        {"favourited on both devices under two keys",
         [](FavoritesCloudSyncTest& t) {
             t.addFavorite("Projects");
             auto [key, value] = t.entryFor("Projects");
             t.store->setObjectForKey(value, key);
             return std::vector<std::string>{key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {"Projects"}},
        {"keys of 35 and 37 characters and values of another kind are ignored",
         [](FavoritesCloudSyncTest& t) {
             auto [key, value] = t.entryFor("Plans");
             t.store->setObjectForKey(value, key.substr(1));
             t.store->setObjectForKey(value, key + "0");
             t.store->setObjectForKey(prim::str("Plans"), key);
             return std::vector<std::string>{key.substr(1), key + "0", key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {}},
        {"an entry of an unknown account is skipped alone",
         [](FavoritesCloudSyncTest& t) {
             auto [key, value] = t.entryFor("Plans");
             auto stranger = prim::deepCopy(value);
             stranger->set("primaryEmail", std::string("nobody@example.org"));
             std::string strangerKey = "00000000-0000-0000-0000-000000000000";
             t.store->setObjectForKey(stranger, strangerKey);
             t.store->setObjectForKey(value, key);
             return std::vector<std::string>{strangerKey, key};
         },
         kvstore::GndUbiquitousKeyValueStoreServerChange, {"Plans"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no mailbox favourites and an empty store.
        auto mailboxes = manager->mailboxesCollection();
        std::vector<FavoriteItemRef> keep;
        for (const auto& i : mailboxes->items())
            if (i->type() != ItemTypeMailbox) keep.push_back(i);
        manager->updateCollectionsWithItems({mailboxes}, {keep});
        for (const auto& k : store->dictionaryRepresentation()->keys())
            if (auto s = prim::cast<prim::String>(k)) store->removeObjectForKey(s->value());

        auto keys = c.prepare(*this);
        manager->mergeExternalChangesChangedKeys(c.reason, keys);
        EXPECT_EQ(favoritePaths(), c.paths);
        if (std::string(c.name) == "favourited on both devices under two keys") {
            // The cloud's copy won; the local item's entry is gone from the store.
            auto items = manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(*items[0]->syncKey(), keys[0]);
            EXPECT_EQ(store->dictionaryRepresentation()->size(), 1u);
        }
        if (std::string(c.name) == "removed there while the watch shows it") {
            // Kept with its selection, and no longer synced: nothing goes back to the store.
            auto items = manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_FALSE(items[0]->shouldSync());
            EXPECT_TRUE(items[0]->isSelected());
            EXPECT_EQ(store->dictionaryRepresentation()->size(), 0u);
            FavoritesManager::setWatchedMailboxesProvider(nullptr);
        }
        if (std::string(c.name) == "an entry of an unknown account is skipped alone")
            EXPECT_TRUE(store->dictionaryForKey("00000000-0000-0000-0000-000000000000")) << "it stays for other devices";
    }
}

TEST_F(FavoritesCloudSyncTest, TheFirstMergeUploadsWhatTheStoreLacksAndMendsAZeroType) {
    addFavorite("Projects");
    addFavorite("Sent");
    auto items = manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox);
    ASSERT_EQ(items.size(), 2u);
    const auto projectsKey = *items[0]->syncKey();
    const auto sentKey = *items[1]->syncKey();
    store->removeObjectForKey(projectsKey);
    auto sent = prim::deepCopy(store->dictionaryForKey(sentKey));
    sent->set("mailboxType", int64_t{0});
    store->setObjectForKey(sent, sentKey);

    manager->mergeExternalChangesChangedKeys(kvstore::GndUbiquitousKeyValueStoreInitialSyncChange, {});
    ASSERT_TRUE(store->dictionaryForKey(projectsKey));
    EXPECT_EQ(store->dictionaryForKey(sentKey)->getInt("mailboxType"), mail::kMFMailboxTypeSent);
}

// The start-up merge is the starting manager's own: another observer of the
// store hears nothing of it, and a manager let go before its merge ran makes
// the next manager merge (and post) only once.
TEST_F(FavoritesCloudSyncTest, TheStartUpMergeReachesOnlyTheManagerThatStartedIt) {
    testing::releaseFavorites(manager);
    int heard = 0;
    auto observer = store->addExternalChangeObserver(dispatch::Queue::main(), [&](const kvstore::ExternalChange&) { ++heard; });
    FavoritesManager::sharedInstance()->reloadWithAccounts({work});
    FavoritesManager::resetSharedInstanceForTesting();
    manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work});
    int posts = 0;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailApplicationFavoritesDidChange, nullptr, nullptr, [&](const gnd::GndNotification&) { ++posts; });
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return posts > 0; }, 20s));
    bool turned = false;
    dispatch::Queue::main()->async([&] { turned = true; });
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return turned; }, 20s));
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(posts, 1);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    store->removeExternalChangeObserver(observer);
}

TEST_F(FavoritesCloudSyncTest, RenamingAFavouriteRewritesItsEntryAndOthersChangeNothing) {
    addFavorite("Projects");
    auto item = manager->mailboxesCollection()->itemsOfType(ItemTypeMailbox).at(0);
    auto key = *item->syncKey();
    auto projects = mailboxAt("work", "Projects");
    auto before = store->dictionaryForKey(key)->getDouble("modified");
    // The engine's mailbox under its new name.
    auto renamed = std::make_shared<mail::MFMailboxUid>(projects->mailboxID(), "work", "Projekte", projects->type());
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailboxUidWasRenamedNotification, renamed.get());
    EXPECT_EQ(store->dictionaryForKey(key)->getString("mailboxPath"), "Projekte");
    EXPECT_GE(store->dictionaryForKey(key)->getDouble("modified"), before);

    // A mailbox that is no favourite changes no entry.
    auto all = store->dictionaryRepresentation()->description();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailboxUidWasRenamedNotification,
                                                                     mailboxAt("work", "Plans").get());
    EXPECT_EQ(store->dictionaryRepresentation()->description(), all);
}

TEST_F(FavoritesCloudSyncTest, ASecondDeviceOnTheSameStoreSeesAddsRemovalsAndRenames) {
    namespace fs = std::filesystem;
    // The other device has a root of its own, new in every case; only the
    // synced preferences are shared.
    const auto other = tessel::testing::caseDirectory("other-device");
    const auto synced = paths::resolve("Library/SyncedPreferences");
    fs::create_directories(synced);
    fs::create_directories(other / "Library");
    fs::create_directory_symlink(synced, other / "Library" / "SyncedPreferences");
    auto device = [&](std::vector<std::string> command) {
        std::vector<std::string> args = {"work-there", "work@example.org", "INBOX", "Projects", "Plans", "--"};
        args.insert(args.end(), command.begin(), command.end());
        tessel::testing::HelperProcess helper("quillon_favorites_device", args, other);
        std::vector<std::string> lines;
        for (auto line = helper.readLine(); !line.empty() && line != "done"; line = helper.readLine()) lines.push_back(line);
        EXPECT_EQ(helper.wait(), 0);
        return lines;
    };
    // This store takes in what the other process wrote (a server change) until `done`.
    auto until = [&](const std::function<bool()>& done) {
        return runloop::RunLoop::main().runUntil(
            [&] {
                store->synchronize();
                return done();
            },
            20s);
    };
    using Paths = std::vector<std::string>;

    addFavorite("Projects");
    EXPECT_EQ(device({"list"}), Paths{"Projects"}) << "made here, there after its merge";

    EXPECT_EQ(device({"add", "Plans"}), (Paths{"Projects", "Plans"}));
    EXPECT_TRUE(until([&] { return favoritePaths() == Paths{"Projects", "Plans"}; })) << "made there, here";

    EXPECT_EQ(device({"remove", "Projects"}), Paths{"Plans"});
    EXPECT_TRUE(until([&] { return favoritePaths() == Paths{"Plans"}; })) << "removed there, gone here";

    auto plans = mailboxAt("work", "Plans");
    auto renamed = std::make_shared<mail::MFMailboxUid>(plans->mailboxID(), "work", "Pläne", plans->type());
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailboxUidWasRenamedNotification, renamed.get());
    EXPECT_EQ(device({"list"}), Paths{"Pläne"}) << "renamed here, renamed there";
}

// What the process waits for at exit: the first merge counts from the start
// of the cloud sync, through its hand-over on the main queue, to its end.
TEST_F(FavoritesCloudSyncTest, TheWaitAtExitCoversTheFirstMergeFromTheStartToItsEnd) {
    testing::releaseFavorites(manager);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> merging{false};
    FavoritesManager::setWatchedMailboxesProvider([&merging, released] {
        merging = true;
        released.wait();
        return std::vector<mail::MFMailboxUidRef>{};
    });
    manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({work});
    ASSERT_TRUE(manager->hasCloudStore());
    EXPECT_FALSE(FavoritesManager::waitForEventWork(0ms)) << "the merge waiting for its main-queue turn was not counted";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return merging.load(); }, 20s)) << "the first merge never ran";
    EXPECT_FALSE(FavoritesManager::waitForEventWork(50ms)) << "the merge under way was not waited for";
    release.set_value();
    EXPECT_TRUE(FavoritesManager::waitForEventWork(20s)) << "the merge did not end";
    FavoritesManager::setWatchedMailboxesProvider(nullptr);
}

} // namespace
} // namespace tessel::quillon
