// The metadata store: values that survive a restart, snapshots taken at the
// time of save, removal of one account's entries, and damaged files.
#include "mail/app/shell/mail_persistent_storage.h"

#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/primlib/plist.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

// The string doubles as the store's key for a mailbox, so a test must build it the same way for
// writing and for looking up. Account and path vary here; the two numeric arguments stay 0.
std::string mailboxURL(const std::string& account, const std::string& path) {
    return mail::MFMailboxUid(0, account, path, 0).URLString();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are in the file before a store opens it. Binary mode keeps them unchanged, and truncation drops
// whatever a longer earlier file held.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::fstream::binary | std::fstream::trunc) << bytes;
}

// Goes around the store, so a check sees what a save put on disk and not what the store still has
// in memory. A file that cannot be read gives an empty reference, which callers must test before
// using.
prim::Ref<prim::Dictionary> readFileDictionary(const std::string& path) {
    auto read = prim::readPlistFile(path);
    if (!read.ok()) return {};
    return prim::cast<prim::Dictionary>(read.value());
}

// Opens no store itself: each test does so when its file is in the state it wants. The test
// framework builds a new fixture object for each test, so the path is worked out anew every time.
class MetadataStoreTest : public ::testing::Test {
protected:
    // A directory of the case: a store file an earlier case wrote would be read.
    std::string path = (tessel::testing::caseDirectory("metadata-test") / kMailPersistentStorageFileName).string();
    void SetUp() override { fs::create_directories(fs::path(path).parent_path()); }
};

// Every accessor pair: a value written, saved and read back by a new store.
TEST_F(MetadataStoreTest, EveryValueSurvivesARestart) {
    const auto inbox = mailboxURL("acct-1", "INBOX");
    // Nested on purpose, a dictionary in an array in a dictionary, so that the round trip covers
    // more than flat values.
    auto scene = prim::Dictionary::make();
    auto item = prim::Dictionary::make();
    item->set("identificationString", "Draft to Ann");
    auto items = prim::Array::make();
    items->append(item);
    scene->set("actorItems", items);

    // Writing and checking are separate functions because they run on different stores: the second
    // sees only what the file carried over.
    struct Case {
        const char* name;
        std::function<void(MailPersistentStorage&)> write;
        std::function<void(MailPersistentStorage&)> check;
    };
    // The lambdas hold the mailbox key and the scene by reference, so both must outlive the loop
    // below. The load-older and server-search writers take no date, so their checks can ask only
    // whether a value is present.
    const Case cases[] = {
        {"fetch date", [&](auto& s) { s.setFetchDateForSource(prim::Date::make(1000), inbox); },
         [&](auto& s) {
             // A fatal assertion leaves only this lambda: it guards the dereference on the next
             // line, while the loop goes on to the remaining cases.
             ASSERT_TRUE(s.fetchDateForSource(inbox));
             EXPECT_EQ(s.fetchDateForSource(inbox)->secondsSinceReferenceDate(), 1000);
         }},
        {"additional mailboxes", [](auto& s) { s.setLastAdditionalMailboxesFetchDate(prim::Date::make(2000)); },
         [](auto& s) {
             ASSERT_TRUE(s.lastAdditionalMailboxesFetchDate());
             EXPECT_EQ(s.lastAdditionalMailboxesFetchDate()->secondsSinceReferenceDate(), 2000);
         }},
        {"body backfill", [&](auto& s) { s.setBodyBackfillDateForSource(prim::Date::make(3000), inbox); },
         [&](auto& s) {
             ASSERT_TRUE(s.bodyBackfillDateForSource(inbox));
             EXPECT_EQ(s.bodyBackfillDateForSource(inbox)->secondsSinceReferenceDate(), 3000);
         }},
        {"load older", [](auto& s) { s.touchLastLoadOlder(); }, [](auto& s) { EXPECT_TRUE(s.lastLoadOlder()); }},
        {"server search", [](auto& s) { s.searchedServer(); }, [](auto& s) { EXPECT_TRUE(s.searchedServerDate()); }},
        {"scene restoration", [&](auto& s) { s.setSceneRestorationDictionary(scene); },
         [&](auto& s) {
             auto restored = s.sceneRestorationDictionary();
             ASSERT_TRUE(restored);
             // The restored dictionary was read from the file and is another object than the
             // original, so the contents are compared, not the references.
             EXPECT_TRUE(restored->isEqual(*scene));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, so a value cannot come from the case before. It also
        // means that the file left after the loop holds only the last case's write.
        fs::remove(path);
        {
            auto store = MailPersistentStorage::initWithFilePath(path);
            c.write(*store);
            store->save();
            // Without this wait the second store could open the file before the queued save has
            // written it.
            store->waitForPendingSaves();
        }
        auto reread = MailPersistentStorage::initWithFilePath(path);
        c.check(*reread);
    }
    // The file is an XML property list of groups.
    std::string bytes = tessel::testing::readFile(path);
    // A reverse search from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(bytes.rfind("<?xml", 0), 0u) << bytes.substr(0, 40);
    auto root = readFileDictionary(path);
    ASSERT_TRUE(root);
    // Depends on the scene case being the last in the table, since its save is the one still on
    // disk.
    EXPECT_TRUE(root->getDict(kMailPersistentStorageSceneDataGroup));
}

TEST_F(MetadataStoreTest, FirstFetchDateMakesOneGroupAndMissingValuesRemoveOrIgnore) {
    const auto inbox = mailboxURL("acct-1", "INBOX");
    auto store = MailPersistentStorage::initWithFilePath(path);
    store->setFetchDateForSource(prim::Date::make(5), "");  // no source: nothing changes
    store->setFetchDateForSource(prim::Date::make(10), inbox);
    EXPECT_FALSE(store->fetchDateForSource(""));
    store->save();
    store->waitForPendingSaves();
    auto root = readFileDictionary(path);
    ASSERT_TRUE(root);
    // Only the group that was written to appears. Two dates were offered, but the one with the
    // empty source left no entry, so the group holds one item, the inbox.
    ASSERT_EQ(root->size(), 1u);
    ASSERT_TRUE(root->getDict(kMailPersistentStorageFetchingDataGroup));
    EXPECT_EQ(root->getDict(kMailPersistentStorageFetchingDataGroup)->size(), 1u);
    // Readable while the device is locked after its first unlock, and
    // nothing left beside it.
    prim::Ref<prim::Error> error;
    EXPECT_EQ(mail::mf_protectionClassOfFileAtPath(path, &error),
              std::optional<int>(mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(path + ".partial"));

    // A source with no date loses its entry; the emptied group stays.
    store->setFetchDateForSource({}, inbox);
    EXPECT_FALSE(store->fetchDateForSource(inbox));
    // Clearing a value never set still makes its group.
    store->clearLastLoadOlder();
    store->save();
    store->waitForPendingSaves();
    // The dictionary read earlier is a picture of the first save, so the file has to be read
    // again.
    root = readFileDictionary(path);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->getDict(kMailPersistentStorageFetchingDataGroup));
    // Present but empty: a group that lost its last entry is still written out.
    EXPECT_TRUE(root->getDict(kMailPersistentStorageFetchingDataGroup)->empty());
    ASSERT_TRUE(root->getDict(kMailPersistentStorageOverflowDataGroup));
    EXPECT_TRUE(root->getDict(kMailPersistentStorageOverflowDataGroup)->empty());
}

TEST_F(MetadataStoreTest, SaveWritesTheContentOfTheMomentItWasAsked) {
    // The power assertion is the process's: an earlier case must have let
    // go of every one it took.
    ASSERT_FALSE(mail::MFPowerController::sharedInstance().isHoldingAssertion()) << "an assertion held since an earlier case";
    auto store = MailPersistentStorage::initWithFilePath(path);
    // A suspended queue keeps the save from running, which gives the test a fixed gap between
    // asking for a save and its execution. The store must be given the queue before the first save
    // is asked for.
    auto held = dispatch::Queue::create("held-saves");
    held->suspend();
    store->setSaveOperationQueue(held);

    store->setLastAdditionalMailboxesFetchDate(prim::Date::make(1));
    store->save();
    // Written after the first save was asked for, before it ran.
    store->searchedServer();
    // A container handed to the store and changed afterwards does not change it.
    auto scene = prim::Dictionary::make();
    scene->set("activeActorItem", prim::Data::make("x", 1));
    store->setSceneRestorationDictionary(scene);
    scene->set("intruder", "later");

    // The save holds its assertion until it has run.
    EXPECT_TRUE(mail::MFPowerController::sharedInstance().isHoldingAssertion());
    // Must come before the wait, because the held save cannot run while its queue is suspended.
    held->resume();
    store->waitForPendingSaves();
    auto first = readFileDictionary(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->getDict(kMailPersistentStorageFetchingDataGroup));
    EXPECT_FALSE(first->getDict(kMailPersistentStorageSearchDataGroup)) << "a write after save() reached that save";
    // The assertion must already be released when the wait returns, not at some later time.
    EXPECT_FALSE(mail::MFPowerController::sharedInstance().isHoldingAssertion());

    // The search date and the scene were set after the first request, so this second save is the
    // first to carry them.
    store->save();
    store->waitForPendingSaves();
    auto second = readFileDictionary(path);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->getDict(kMailPersistentStorageSearchDataGroup));
    auto savedScene = second->getDict(kMailPersistentStorageSceneDataGroup);
    ASSERT_TRUE(savedScene);
    auto restored = savedScene->getDict(kMailPersistentStorageSceneRestorationDictKey);
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->contains("intruder"));
}

TEST_F(MetadataStoreTest, RemovingAnAccountKeepsOtherAccountsAndNonMailboxKeys) {
    // The identifier comes from the created account and is not fixed here, so the keys below are
    // built from it.
    auto account = mail::LocalAccount::create({});
    ASSERT_TRUE(account);
    const std::string id = account->uniqueId();
    const auto own = mailboxURL(id, "INBOX");
    const auto ownNested = mailboxURL(id, "Work/Reports");
    // An account whose identifier begins with the removed one's is not it.
    const auto similar = mailboxURL(id + "0", "INBOX");
    const auto other = mailboxURL("other-account", "INBOX");

    auto store = MailPersistentStorage::initWithFilePath(path);
    // Four mailboxes with two dates each make eight entries. The removal must take the four of the
    // first two mailboxes and leave the other four.
    for (const auto& url : {own, ownNested, similar, other}) {
        store->setFetchDateForSource(prim::Date::make(1), url);
        store->setBodyBackfillDateForSource(prim::Date::make(2), url);
    }
    // Puts a mailbox key outside the two date groups. The check after the removal looks for it in
    // the generic group, so the removal has to reach further than the dates.
    store->_setObjectForKeyInGroup(prim::String::make("generic"), own);
    // From here on the values are not tied to a mailbox, so nothing in them names an account and
    // they must outlast the removal.
    store->setLastAdditionalMailboxesFetchDate(prim::Date::make(3));
    store->touchLastLoadOlder();
    store->searchedServer();
    store->setSceneRestorationDictionary(prim::Dictionary::make());

    store->removeAllDataBelongingToAccount(*account);
    store->waitForPendingSaves();
    for (const auto& url : {own, ownNested}) {
        EXPECT_FALSE(store->fetchDateForSource(url)) << url;
        EXPECT_FALSE(store->bodyBackfillDateForSource(url)) << url;
    }
    EXPECT_FALSE(store->_objectForKeyInGroup(own, kMailPersistentStorageGenericDataGroup));
    for (const auto& url : {similar, other}) {
        EXPECT_TRUE(store->fetchDateForSource(url)) << url;
        EXPECT_TRUE(store->bodyBackfillDateForSource(url)) << url;
    }
    EXPECT_TRUE(store->lastAdditionalMailboxesFetchDate());
    EXPECT_TRUE(store->lastLoadOlder());
    EXPECT_TRUE(store->searchedServerDate());
    EXPECT_TRUE(store->sceneRestorationDictionary());
    // The removal saved by itself.
    auto reread = MailPersistentStorage::initWithFilePath(path);
    EXPECT_FALSE(reread->fetchDateForSource(own));
    EXPECT_TRUE(reread->fetchDateForSource(other));

    // Also written when the account owned nothing.
    fs::remove(path);
    store->removeAllDataBelongingToAccount(*account);
    store->waitForPendingSaves();
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(MetadataStoreTest, DamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The array case is a well-formed property list, so it is refused for the type of its root and
    // not for its syntax. The empty file exists with no bytes and counts as damaged, unlike a
    // missing one.
    const Case cases[] = {
        {"garbage", "this is not a property list\x01\x02"},
        {"truncated XML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>FetchingData</key><dict>"},
        {"root is an array", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"damaged binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"empty file", ""},
    };
    const std::string aside = path + kMailPersistentStorageCorruptSuffix;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's leftover, so the file found below was set aside in this
        // round.
        fs::remove(aside);
        writeBytes(path, c.bytes);
        auto store = MailPersistentStorage::initWithFilePath(path);
        EXPECT_TRUE(store->didSetAsideCorruptFile());
        EXPECT_FALSE(store->lastLoadOlder());
        // Together with the next check this shows a move, not a copy: the damaged file no longer
        // stands under the store's own name.
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(tessel::testing::readFile(aside), c.bytes) << "the damaged bytes are kept as they were";
        // The next save writes a good file beside the set-aside one.
        store->touchLastLoadOlder();
        store->save();
        store->waitForPendingSaves();
        auto reread = MailPersistentStorage::initWithFilePath(path);
        // The flag belongs to one store object: a new store that opens the good file reports no
        // damage.
        EXPECT_FALSE(reread->didSetAsideCorruptFile());
        EXPECT_TRUE(reread->lastLoadOlder());
        // Neither the save nor the second opening may overwrite the bytes that were set aside.
        EXPECT_EQ(tessel::testing::readFile(aside), c.bytes);
    }
    // A missing file is a first start: nothing is set aside.
    fs::remove(path);
    fs::remove(aside);
    auto fresh = MailPersistentStorage::initWithFilePath(path);
    EXPECT_FALSE(fresh->didSetAsideCorruptFile());
    EXPECT_FALSE(fs::exists(aside));
}

// Runs without the fixture, on the one store the process shares and its file in the mail
// directory.
TEST(MetadataSharedStoreTest, WipeBringsBackTheValuesLastSaved) {
    auto shared = MailPersistentStorage::sharedStorage();
    EXPECT_EQ(shared->filePath(), (mail::MFMailDirectory() / "metadata.plist").string());
    EXPECT_EQ(MailPersistentStorage::sharedStorage(), shared);
    shared->setLastAdditionalMailboxesFetchDate(prim::Date::make(100));
    shared->save();
    shared->waitForPendingSaves();
    shared->setLastAdditionalMailboxesFetchDate(prim::Date::make(200)); // never saved

    // Drops the shared object but leaves its file, so the next request builds a store from disk:
    // it reads the saved 100, and the unsaved 200 stays only in the old object.
    MailPersistentStorage::wipePersistentStorage();
    auto fresh = MailPersistentStorage::sharedStorage();
    EXPECT_NE(fresh, shared);
    ASSERT_TRUE(fresh->lastAdditionalMailboxesFetchDate());
    EXPECT_EQ(fresh->lastAdditionalMailboxesFetchDate()->secondsSinceReferenceDate(), 100);
    // The old store still works for whoever holds it.
    EXPECT_EQ(shared->lastAdditionalMailboxesFetchDate()->secondsSinceReferenceDate(), 200);
}

} // namespace
} // namespace tessel::quillon
