// The store in one process, and changes made by kvstore_test_helper as a
// second process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/kvstore/kvstore.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::kvstore {
namespace {

using namespace std::chrono_literals;
// The store of the case that runs: one identifier per case, since the
// object of an identifier lives while anything holds it (a change still
// on its queue may), and a case that took an earlier case's identifier
// could be handed that case's object with its unsynchronized values.
std::string gStore;

// Spells out the path the store uses, so the tests look at the file itself and not through the
// object under test.
std::filesystem::path fileOf(const std::string& id) {
    return paths::resolve("Library/SyncedPreferences/" + id + ".plist");
}

// Null for a missing or undecodable file, which lets a test check that nothing was written.
prim::Ref<prim::Dictionary> readFile(const std::string& id) {
    auto r = prim::readPlistFile(fileOf(id));
    return r ? prim::cast<prim::Dictionary>(r.value()) : nullptr;
}

// The helper prints its line after synchronize returns, so "done" means the file is already
// written. The notification may still be on its way, which is why callers then wait on a Recorder.
std::string runHelper(std::vector<std::string> args) {
    testing::HelperProcess h("kvstore_test_helper", std::move(args));
    auto line = h.readLine();
    h.wait();
    return line;
}

// Collects the external changes a store reports.
class Recorder {
public:
    explicit Recorder(const std::shared_ptr<GndUbiquitousKeyValueStore>& store)
        : store_(store), queue_(dispatch::Queue::create("kvstore.test.observer")) {
        // The callback captures this, so the registration must end before the object does; the
        // destructor sees to that.
        token_ = store->addExternalChangeObserver(queue_, [this](const ExternalChange& c) {
            std::lock_guard lock(mutex_);
            changes_.push_back({c.reason(), c.changedKeys()});
        });
    }
    struct Change {
        int64_t reason;
        std::vector<std::string> keys;
    };
    std::vector<Change> changes() {
        // The empty block waits behind changes already queued, so their callbacks have finished
        // before the list is read. It must come before taking mutex_: the callbacks lock it too,
        // and waiting for them while holding it would deadlock.
        queue_->sync([] {});
        std::lock_guard lock(mutex_);
        return changes_;
    }
    // Polls, because a change from another process arrives at no fixed time. It is satisfied by
    // more than n changes, so a test that needs an exact number checks the size afterwards.
    bool waitForCount(size_t n) {
        return testing::waitFor([&] { return changes().size() >= n; });
    }
    uint64_t token() const { return token_; }
    // The store outlives the test: no change may reach this object after it.
    ~Recorder() { store_->removeExternalChangeObserver(token_); }

private:
    std::shared_ptr<GndUbiquitousKeyValueStore> store_;
    dispatch::QueuePtr queue_;
    std::mutex mutex_;
    std::vector<Change> changes_;
    uint64_t token_;
};

// Run in one process the tests share a root: each starts with a store of
// its own and without its file.
class KVStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The case name makes the identifier unique within this fixture.
        gStore = std::string("com.corvex.mail.threadinfo.") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        // The error code overload keeps a missing file, the normal case, from throwing.
        std::filesystem::remove(fileOf(gStore), ec);
    }
};

TEST_F(KVStore, ValuesPersistAcrossInstancesOnlyAfterSynchronize) {
    {
        auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
        ASSERT_TRUE(store);
        EXPECT_EQ(store, GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore)) << "one object per identifier";
        EXPECT_TRUE(store->setObjectForKey(prim::dict({{"flags", 2}, {"message-ids", "1 2 3"}}), "A-KEY"));
        EXPECT_TRUE(store->setObjectForKey(prim::str("x"), "gone"));
        // Set and removed before any write, "gone" has no value but is still dirty. Synchronize
        // therefore removes it from the new file, which leaves the single key counted below.
        store->removeObjectForKey("gone");
        EXPECT_EQ(store->dictionaryForKey("A-KEY")->getInt("flags"), 2);
        EXPECT_FALSE(readFile(gStore)) << "nothing written before synchronize";
        ASSERT_TRUE(store->synchronize());
        // A copy is handed out: changing it leaves the store alone.
        store->dictionaryForKey("A-KEY")->set("flags", 9);
        EXPECT_EQ(store->dictionaryForKey("A-KEY")->getInt("flags"), 2);
    }
    // Read directly from disk, so the check does not depend on whether the object from the block
    // above still exists.
    auto file = readFile(gStore);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(fileOf(gStore).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must admit the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    EXPECT_EQ(again->dictionaryForKey("A-KEY")->getString("message-ids"), "1 2 3");
    EXPECT_FALSE(again->objectForKey("gone"));
}

TEST_F(KVStore, RefusesBadIdentifiersKeysAndValues) {
    // The first three are not usable as a single file name; the last, at 300 characters, is over
    // the limit of 255.
    for (const std::string& id : std::vector<std::string>{"", "..", "a/b", std::string(300, 'x')})
        EXPECT_FALSE(GndUbiquitousKeyValueStore::initWithStoreIdentifier(id)) << id;
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    // The keys sit on both sides of the limit: 64 bytes are accepted and 65 refused. The explicit
    // length 3 keeps the zero byte inside the string, which the property-list encoder refuses.
    struct Case {
        std::string key;
        prim::Ref<prim::Value> value;
        bool ok;
    } cases[] = {
        {"", prim::str("v"), false},
        {std::string(kMaxKeyLength, 'k'), prim::str("v"), true},
        {std::string(kMaxKeyLength + 1, 'k'), prim::str("v"), false},
        {"nul", prim::str(std::string("a\0b", 3)), false},
        {"fine", prim::num(7), true},
    };
    for (const auto& c : cases) EXPECT_EQ(store->setObjectForKey(c.value, c.key), c.ok) << c.key.size();
    // The trial encoding fails before the value is stored, so the key is neither present nor
    // dirty.
    EXPECT_FALSE(store->objectForKey("nul"));
    EXPECT_TRUE(store->synchronize()) << "a refused value never blocks the others";
    EXPECT_EQ(readFile(gStore)->getInt("fine"), 7);
}

TEST_F(KVStore, AnotherProcessChangeArrivesAsServerChangeWithItsKeys) {
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    store->setObjectForKey(prim::str("mine"), "local");
    store->setObjectForKey(prim::str("old"), "doomed");
    ASSERT_TRUE(store->synchronize());
    // Attached after the first synchronize. The notification of that write may still arrive, and
    // must not show up as a change.
    Recorder rec(store);

    ASSERT_EQ(runHelper({gStore, "set", "remote", "theirs"}), "done");
    // Waiting here keeps the two helper writes apart; otherwise one merge could take in both and
    // report them as a single change.
    ASSERT_TRUE(rec.waitForCount(1));
    ASSERT_EQ(runHelper({gStore, "remove", "doomed"}), "done");
    ASSERT_TRUE(rec.waitForCount(2));

    auto changes = rec.changes();
    ASSERT_EQ(changes.size(), 2u) << "our own write is never reported back to us";
    EXPECT_EQ(changes[0].reason, GndUbiquitousKeyValueStoreServerChange);
    EXPECT_EQ(changes[0].keys, std::vector<std::string>{"remote"});
    // The key is missing from the file but present in the last known contents, which is how a
    // removal is noticed.
    EXPECT_EQ(changes[1].keys, std::vector<std::string>{"doomed"});
    EXPECT_EQ(store->stringForKey("remote"), "theirs");
    EXPECT_FALSE(store->objectForKey("doomed"));
    EXPECT_EQ(store->stringForKey("local"), "mine");
}

// Each helper sets 10 keys of its own and synchronizes once, so 4 helpers must leave 40. If the
// read, merge and write were not under one file lock, a helper could write back contents read
// before another's write and drop those 10 keys.
TEST_F(KVStore, ConcurrentWritersLoseNoKeys) {
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    std::vector<std::unique_ptr<testing::HelperProcess>> helpers;
    for (int p = 0; p < 4; ++p) {
        std::vector<std::string> args{gStore, "set"};
        for (int k = 0; k < 10; ++k) {
            args.push_back("p" + std::to_string(p) + "k" + std::to_string(k));
            args.push_back("v");
        }
        // All helpers are started before any is waited for, so that their writes can overlap.
        helpers.push_back(std::make_unique<testing::HelperProcess>("kvstore_test_helper", args));
    }
    for (auto& h : helpers) EXPECT_EQ(h->readLine(), "done");
    auto file = readFile(gStore);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 40u);
    // This process hears of all of them, whatever order they came in.
    EXPECT_TRUE(testing::waitFor([&] { return store->dictionaryRepresentation()->size() == 40; }));
}

TEST_F(KVStore, UnsynchronizedLocalChangeWinsOverAnotherProcess) {
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    Recorder rec(store);
    store->setObjectForKey(prim::str("local"), "k");
    // One write touches both a key that is dirty here and one that is not, so a single merge has
    // to treat them differently.
    ASSERT_EQ(runHelper({gStore, "set", "k", "remote", "other", "x"}), "done");
    ASSERT_TRUE(rec.waitForCount(1));
    EXPECT_EQ(rec.changes()[0].keys, std::vector<std::string>{"other"}) << "k is ours until we synchronize";
    EXPECT_EQ(store->stringForKey("k"), "local");
    // The earlier merge already recorded the remote k as the file's contents. Synchronize copies
    // those contents and puts the local k over them, so "other" survives.
    ASSERT_TRUE(store->synchronize());
    auto file = readFile(gStore);
    EXPECT_EQ(file->getString("k"), "local");
    EXPECT_EQ(file->getString("other"), "x") << "the other process's keys are kept";
}

TEST_F(KVStore, OverQuotaWritesNothingAndReportsQuotaViolation) {
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    store->setObjectForKey(prim::num(1), "keep");
    ASSERT_TRUE(store->synchronize());
    Recorder rec(store);
    // Together with "keep" this makes 1025 keys, one more than allowed. The setters accept them
    // all, since the quota is checked in synchronize.
    for (size_t i = 0; i < kMaxKeys; ++i) store->setObjectForKey(prim::num(int64_t(i)), "k" + std::to_string(i));
    EXPECT_FALSE(store->synchronize());
    ASSERT_TRUE(rec.waitForCount(1));
    // No other process wrote, so no server change comes ahead of the quota violation.
    EXPECT_EQ(rec.changes()[0].reason, GndUbiquitousKeyValueStoreQuotaViolationChange);
    // The file still has its one key from the first synchronize.
    EXPECT_EQ(readFile(gStore)->size(), 1u);
}

// The quota's bounds themselves are within it: as many keys as allowed
// synchronise; past the byte bound the write is refused whatever the count.
TEST_F(KVStore, TheQuotaIsReachedOnlyPastItsBounds) {
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    // Exactly 1024 keys, and the check refuses only a larger count.
    for (size_t i = 0; i < kMaxKeys; ++i) store->setObjectForKey(prim::num(int64_t(i)), "k" + std::to_string(i));
    EXPECT_TRUE(store->synchronize()) << "exactly the most keys";
    const auto file = readFile(gStore);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), kMaxKeys);

    std::error_code ec;
    // SetUp clears only the file of gStore, so this second store's file is removed here.
    std::filesystem::remove(fileOf("com.corvex.test.bytes"), ec);
    auto small = GndUbiquitousKeyValueStore::initWithStoreIdentifier("com.corvex.test.bytes");
    Recorder rec(small);
    // The data alone fills the byte limit, so the property list around it goes past. Setting it
    // still succeeds, because only its encoding is checked there, not its size.
    ASSERT_TRUE(small->setObjectForKey(prim::Data::make(std::vector<uint8_t>(kMaxStoreBytes, 1)), "big"));
    EXPECT_FALSE(small->synchronize()) << "one key past the bytes";
    ASSERT_TRUE(rec.waitForCount(1));
    EXPECT_EQ(rec.changes()[0].reason, GndUbiquitousKeyValueStoreQuotaViolationChange);
    EXPECT_FALSE(readFile("com.corvex.test.bytes"));
}

TEST_F(KVStore, DamagedFileIsNeitherTrustedNorOverwritten) {
    // No store has been opened in this case yet, so the directory may not exist.
    paths::ensureDirectory(fileOf(gStore).parent_path());
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the store reads it.
        std::ofstream(fileOf(gStore)) << "<plist><dict><key>x</key>";
    }
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    // The initial merge fails without touching the values, so the store opens empty instead of
    // being refused.
    EXPECT_TRUE(store->dictionaryRepresentation()->empty());
    store->setObjectForKey(prim::num(1), "a");
    // The merge fails again inside synchronize, which returns before the write; the next check
    // compares the file's text exactly.
    EXPECT_FALSE(store->synchronize());
    EXPECT_EQ(testing::readFile(fileOf(gStore)), "<plist><dict><key>x</key>");
}

TEST_F(KVStore, PostedChangeReachesObserversUntilRemoved) {
    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(gStore);
    Recorder rec(store);
    Recorder gone(store);
    // The Recorder's destructor removes the same token again, which has no effect.
    store->removeExternalChangeObserver(gone.token());
    // A reason outside the enum is passed on unchanged. With no keys, the array is left out of the
    // user info and reads back as an empty list.
    store->postExternalChangeNotification(-2147483648LL, {});
    store->postExternalChangeNotification(GndUbiquitousKeyValueStoreInitialSyncChange, {"a", "b"});
    ASSERT_TRUE(rec.waitForCount(2));
    auto changes = rec.changes();
    EXPECT_EQ(changes[0].reason, -2147483648LL);
    EXPECT_TRUE(changes[0].keys.empty());
    EXPECT_EQ(changes[1].keys, (std::vector<std::string>{"a", "b"}));
    // Reading the list first drains that observer's queue, so a change still waiting there would
    // be counted.
    EXPECT_TRUE(gone.changes().empty());
}

// Has no fixture to clear files, so its first checks need a root with neither this store nor its
// copy.
TEST(SharedPrefsSync, AStoreMovesIntoItsContainerOnceAndStaysForOthers) {
    const std::string id = "com.corvex.sync-move-test";
    const std::filesystem::path container = "Containers/Data/Application/sync-move-test";
    const auto copy = paths::resolve(container.string()) / "Library/SyncedPreferences" / (id + ".plist");
    // No store: nothing to move.
    EXPECT_TRUE(SharedPrefsSyncMoveStoreToContainer(id, container));
    EXPECT_FALSE(std::filesystem::exists(copy));

    auto store = GndUbiquitousKeyValueStore::initWithStoreIdentifier(id);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setObjectForKey(prim::str("first"), "signature"));
    // The move reads the file, not the live object, so the value must be synchronized first.
    ASSERT_TRUE(store->synchronize());
    EXPECT_TRUE(SharedPrefsSyncMoveStoreToContainer(id, container));
    auto moved = prim::readPlistFile(copy);
    ASSERT_TRUE(moved);
    EXPECT_EQ(prim::cast<prim::Dictionary>(moved.value())->getString("signature"), "first");
    EXPECT_TRUE(readFile(id)) << "the root's store stays";

    // A copy already there is not replaced.
    ASSERT_TRUE(store->setObjectForKey(prim::str("second"), "signature"));
    ASSERT_TRUE(store->synchronize());
    EXPECT_TRUE(SharedPrefsSyncMoveStoreToContainer(id, container));
    // The root now holds "second", so finding "first" shows that the existing copy was left alone.
    EXPECT_EQ(prim::cast<prim::Dictionary>(prim::readPlistFile(copy).value())->getString("signature"), "first");

    // One path for each refusal: empty, climbing out through "..", and absolute.
    for (const char* bad : {"", "../up", "/abs"}) EXPECT_FALSE(SharedPrefsSyncMoveStoreToContainer(id, bad)) << bad;
    EXPECT_FALSE(SharedPrefsSyncMoveStoreToContainer("../x", container));
}

} // namespace
} // namespace tessel::kvstore
