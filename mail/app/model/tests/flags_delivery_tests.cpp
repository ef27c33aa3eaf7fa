// Conversation mute/notify flags shared through the cloud store, the outbox
// delivery record, and the start of the VIP senders library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/message_delivery_info.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> rfc822(const std::string& messageID, const std::string& references = {},
                            const std::string& from = "ann@example.com") {
    std::string text = "From: " + from + "\r\nTo: me@example.com\r\nSubject: Lunch\r\n"
                       "Date: Tue, 01 Oct 2024 10:00:00 +0000\r\nMessage-ID: <" + messageID + ">\r\n";
    // An empty references argument leaves the header out rather than writing an empty one. The
    // caller passes the identifier without angle brackets: "a1@x" becomes "References: <a1@x>",
    // and that header is what ties a reply to its conversation here, since the subject is the same
    // in every message.
    if (!references.empty()) text += "References: <" + references + ">\r\n";
    text += "\r\nHello\r\n";
    return {text.begin(), text.end()};
}

// The identifier serves as the remote ID too, so imports with different message IDs also differ in
// their remote IDs.
mail::MFMessageImport imported(const std::string& messageID, const std::string& references = {},
                               const std::string& from = "ann@example.com") {
    mail::MFMessageImport m;
    m.rfc822 = rfc822(messageID, references, from);
    m.remoteID = messageID;
    return m;
}

// The two values copied out of one ConversationFlagsChanged notification, so that a case can check
// them after the notification is gone.
struct Announcement {
    int64_t conversation;
    uint64_t flags;
};

// Runs a flags library against a real message library and a real key-value store. A change enters
// either through the flags library's own methods or through remoteWrite, is worked on in the
// library's queue, and comes out in three places the cases compare: the store's entries, the flags
// in the message library and the announcements collected on the main thread. Call start first, and
// settle after a change before looking at its results; remoteWrite settles by itself.
class ConversationFlagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The thread of the test is made the main one because settle and TearDown run the main run
        // loop from it to receive the announcements.
        runloop::RunLoop::setMainThread();
        // The test root and the store are the process's: each case opens a
        // library of its own and starts from an empty store.
        static int cases = 0;
        // The counter is raised before use, so the cases open lib1, lib2 and so on and no case
        // finds the messages of another.
        auto opened = mail::MFMailMessageLibrary::open(testing::testRoot() / ("lib" + std::to_string(++cases)));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        // The second message refers to the first, the third to none. That gives one conversation
        // of two messages and one of a single message; the two checks below hold this, as the
        // cases compare identifier counts that depend on it.
        auto added = lib->addMessages({imported("a1@x"), imported("a2@x", "a1@x"), imported("b1@x")}, *inbox);
        ASSERT_TRUE(added.ok());
        messages = *added;
        ASSERT_EQ(messages[0]->conversationID(), messages[1]->conversationID());
        ASSERT_NE(messages[0]->conversationID(), messages[2]->conversationID());
        store = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(kConversationFlagsStoreIdentifier);
        ASSERT_TRUE(store);
        // An entry left by an earlier case would be merged by the next start and would upset the
        // exact counts of map entries and announcements.
        for (const auto& k : store->dictionaryRepresentation()->keys())
            store->removeObjectForKey(prim::cast<prim::String>(k)->value());
        store->synchronize();
        // The observer is in place before any flags library exists, so the announcements of the
        // start-up merge are collected as well. No sender is filtered out; the handler checks the
        // sender itself, so a notification for another library fails the case instead of being
        // missed.
        token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            ConversationFlagsChanged, nullptr, nullptr, [this](const gnd::GndNotification& n) {
                // The sender is the message library, not the flags library that does the work.
                EXPECT_EQ(n.object, lib.get());
                ASSERT_TRUE(n.userInfo);
                announced.push_back({*n.userInfo->getInt(kConversationFlagsChangedConversationIdKey),
                                     n.userInfo->get<prim::Number>(kConversationFlagsChangedFlagsKey)->uint64Value()});
            });
    }
    // Runs even when SetUp stopped at a failed assertion, so the flags library may still be null
    // here. The order matters: first the queue is emptied, then the library released, then the
    // main thread drained, and the observer goes last.
    void TearDown() override {
        // Announcements still queued for the main thread are this test's:
        // they are delivered here, not to the next test's observer.
        if (flags) flags->queue()->sync([] {});
        flags.reset();
        // Shared rather than a plain local: if the ten seconds run out, the block may still run
        // after this method has returned, and must not write to a dead variable.
        auto drained = std::make_shared<bool>(false);
        // This block lines up behind the announcements already waiting on the main queue, so once
        // it has run they have been delivered.
        dispatch::Queue::main()->async([drained] { *drained = true; });
        runloop::RunLoop::main().runUntil([drained] { return *drained; }, 10s);
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    }

    // The library, with its start-up merge done.
    void start(dispatch::Duration pruneDelay = 1h) {
        // The default delay of an hour keeps pruning out of a case; only a case that passes a
        // short delay sees it.
        flags = MFConversationsLibrary::initWithLibraryKVStore(lib, store, pruneDelay);
        settle();
    }
    // Lets the queue's work and the main-thread announcements run.
    void settle() {
        // One change can cross between the threads more than once: a notification on the main
        // thread starts work on the queue, which sends an announcement back. Each round gives both
        // sides a turn, and the run after the loop delivers what the last round queued. The
        // condition is never true, so each run lasts its full 20 ms, about 80 ms in all.
        for (int i = 0; i < 3; ++i) {
            runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
            flags->queue()->sync([] {});
        }
        runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    }
    // Copies the pairs of sync key and conversation on the library's own queue, so that the read
    // cannot fall in the middle of a merge.
    std::map<std::string, int64_t> map() {
        std::map<std::string, int64_t> m;
        flags->queue()->sync([&] { m = flags->getConversationIdsBySyncKey(); });
        return m;
    }
    // The keys whose entries have not been matched to a local conversation, read on the queue for
    // the same reason as map.
    std::set<std::string> unmatched() {
        std::set<std::string> s;
        flags->queue()->sync([&] { s = flags->unmatchedKeys(); });
        return s;
    }
    // Builds the text expected under "message-ids" from the messages the library holds at this
    // moment: each message ID is hashed, the set sorts the hashes and drops duplicates, and they
    // are joined by spaces. The result changes when a message joins the conversation, so compute
    // it after the arrival being tested.
    std::string idsOf(int64_t conversation) {
        std::set<int64_t> ids;
        for (const auto& id : lib->messageIDsForConversation(conversation, 5)) ids.insert(mail::MFMessageIDHash(id));
        return MFConversationsLibrary::joinedMessageIds(ids);
    }
    // Plays a change made on another device: the value is put in the local store, then the
    // notification names its key as changed by the server. Setting the value alone would not stand
    // for a remote change. A failed assertion here ends only this helper, not the calling case.
    void remoteWrite(const std::string& key, prim::Ref<prim::Value> value) {
        ASSERT_TRUE(store->setObjectForKey(value, key));
        store->postExternalChangeNotification(kvstore::GndUbiquitousKeyValueStoreServerChange, {key});
        settle();
    }

    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox;
    std::vector<mail::MFLibraryMessageRef> messages;
    // The store belongs to the process and outlives the flags library, which is why a case can
    // replace the library and find its entries again.
    std::shared_ptr<kvstore::GndUbiquitousKeyValueStore> store;
    // Null until start is called; some cases reset it and open a second library over the same
    // store.
    MFConversationsLibraryRef flags;
    gnd::GndObserverToken token = 0;
    // In order of arrival. Cases index into it, so each one either accounts for every earlier
    // announcement or clears the list first.
    std::vector<Announcement> announced;
};

// Bit 1 stands for notify and bit 2 for mute. Setting one clears the other, clearing either clears
// both, and other bits are kept. From 0x11, setting mute gives 0x12 and setting notify gives 0x11;
// from 2, clearing notify gives 0, so the mute goes as well.
TEST(ConversationFlagBits, MuteAndNotifyExcludeEachOther) {
    struct Case {
        uint64_t before;
        bool set;
        uint64_t mute, notify;
    } cases[] = {
        {0, true, 2, 1}, {1, true, 2, 1}, {2, true, 2, 1}, {3, false, 0, 0},
        {2, false, 0, 0}, {1, false, 0, 0}, {0x10 | 1, true, 0x12, 0x11}, {0x10 | 2, false, 0x10, 0x10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MFConversationsLibrary::flagsForMute(c.before, c.set), c.mute) << c.before << " " << c.set;
        EXPECT_EQ(MFConversationsLibrary::flagsForNotify(c.before, c.set), c.notify) << c.before << " " << c.set;
    }
}

TEST(ConversationMessageIds, JoinAndParse) {
    EXPECT_EQ(MFConversationsLibrary::joinedMessageIds({}), "");
    // The set is ordered by value, so the text is the same whatever the order in which the
    // identifiers were found.
    EXPECT_EQ(MFConversationsLibrary::joinedMessageIds({5, -3, 12}), "-3 5 12");
    struct Case {
        const char* text;
        std::set<int64_t> ids;
    } cases[] = {
        {"", {}},
        {"-3 5 12", {-3, 5, 12}},
        {"7", {7}},
        {"1  2", {1, 2}},                            // an empty part is skipped
        {"abc 12x 4", {4}},                          // not numbers
        {"99999999999999999999 1", {1}},             // out of range
        {"-9223372036854775808", {INT64_MIN}},
    };
    // A part counts only if the whole of it is a number that fits a signed 64-bit integer: "12x"
    // is dropped rather than read as 12, and a bad part does not spoil the good ones beside it.
    for (const auto& c : cases) EXPECT_EQ(MFConversationsLibrary::parseMessageIds(c.text), c.ids) << c.text;
}

// Follows one conversation through mute, notify and clear. The sync key made by the first step
// must carry through the second and vanish with the third; a last step checks that a new library
// object finds the same key again.
TEST_F(ConversationFlagsTest, MuteNotifyAndClearReachTheStoreAndTheLibrary) {
    start();
    int64_t conversation = messages[0]->conversationID();
    EXPECT_FALSE(flags->hasSubscribedConversations());

    flags->markConversationContainingMessageMute(*messages[0], true);
    settle();
    auto m = map();
    ASSERT_EQ(m.size(), 1u);
    // The key is made by the library when the conversation is first shared, so the case can only
    // check its form, a UUID in its 36-character text, and keep it for the later steps.
    std::string key = m.begin()->first;
    EXPECT_EQ(m.begin()->second, conversation);
    EXPECT_TRUE(prim::UUID::parse(key));
    EXPECT_EQ(key.size(), 36u);
    auto entry = store->dictionaryForKey(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getInt("flags"), 2);
    EXPECT_EQ(entry->getString("message-ids"), idsOf(conversation));
    // Two identifiers although only one message was passed in: the entry describes the whole
    // conversation, so another device can match it by either message.
    EXPECT_EQ(MFConversationsLibrary::parseMessageIds(*entry->getString("message-ids")).size(), 2u);
    // The time is stored as whole seconds since the reference date, not since the Unix epoch; the
    // tolerance of 5 covers the dropped fraction and a slow run.
    double now = prim::Date::now()->secondsSinceReferenceDate();
    EXPECT_NEAR(static_cast<double>(*entry->getInt("last-modified")), now, 5);
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 2u);
    EXPECT_TRUE(flags->hasSubscribedConversations());
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].conversation, conversation);
    EXPECT_EQ(announced[0].flags, 2u);
    // Synchronized: the file holds the entry.
    auto onDisk = prim::readPlistFile(testing::testRoot() / "Library/SyncedPreferences" /
                                      (std::string(kConversationFlagsStoreIdentifier) + ".plist"));
    ASSERT_TRUE(onDisk.ok());
    EXPECT_TRUE(prim::cast<prim::Dictionary>(*onDisk)->getDict(key));

    // Notify on the same conversation: the same entry, the mute bit cleared.
    messages[1]->setConversationFlags(2);
    // The message object dates from SetUp, so it is first given the flags its conversation has by
    // now. With 2 before, setting notify gives 1. It is the other message of the conversation,
    // which must lead to the same entry.
    flags->markConversationContainingMessageNotify(*messages[1], true);
    settle();
    EXPECT_EQ(map().size(), 1u);
    EXPECT_EQ(store->dictionaryForKey(key)->getInt("flags"), 1);
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 1u);

    // Clearing removes the shared entry.
    messages[1]->setConversationFlags(1);
    // From 1, clearing notify gives 0. An entry that was already shared is removed at this point
    // instead of being kept with zero flags.
    flags->markConversationContainingMessageNotify(*messages[1], false);
    settle();
    EXPECT_TRUE(map().empty());
    EXPECT_FALSE(store->objectForKey(key));
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 0u);
    EXPECT_FALSE(flags->hasSubscribedConversations());
    // One announcement for each of the three changes: mute, notify, clear.
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2].flags, 0u);

    // The sync keys outlive the library object.
    flags->setFlagsConversationId(2, conversation);
    settle();
    auto before = map();
    // The first object is released before the second is made, so that only one library at a time
    // works on the store.
    flags.reset();
    flags = MFConversationsLibrary::initWithLibraryKVStore(lib, store, 1h);
    settle();
    // The comparison includes the keys: a library that made a new UUID for the conversation would
    // fail here, and would leave two entries for it in the store.
    EXPECT_EQ(map(), before);
}

TEST_F(ConversationFlagsTest, UnmutingANeverSharedConversationLeavesAZeroEntryThatPruningRemoves) {
    // The first library never prunes within the test, so the zero entry can be
    // seen however slowly the machine runs; the second prunes at once.
    start();
    int64_t conversation = messages[2]->conversationID();
    // Unlike clearing a shared entry, clearing a conversation that has none writes one with flags
    // 0. It stays in the store until pruning takes it.
    flags->markConversationContainingMessageMute(*messages[2], false);
    settle();
    auto m = map();
    ASSERT_EQ(m.size(), 1u);
    std::string zeroKey = m.begin()->first;
    EXPECT_EQ(store->dictionaryForKey(zeroKey)->getInt("flags"), 0);
    // Another, flagged entry survives the pruning.
    flags->setFlagsConversationId(2, messages[0]->conversationID());
    settle();
    // A value that is no entry at all goes too.
    ASSERT_TRUE(store->setObjectForKey(prim::str("junk"), "odd"));
    flags.reset();
    flags = MFConversationsLibrary::initWithLibraryKVStore(lib, store, 0ms);
    // Pruning happens at a time of its own after the start, so the case polls for the result
    // instead of settling. Both keys are looked up in one visit to the queue.
    EXPECT_TRUE(testing::waitFor([&] {
        bool gone = false;
        flags->queue()->sync([&] { gone = !store->objectForKey(zeroKey) && !store->objectForKey("odd"); });
        return gone;
    }));
    m = map();
    EXPECT_EQ(m.size(), 1u);
    // Pruning goes by the flags: the entry with 2 stays in the map, the one with 0 is gone.
    EXPECT_EQ(m.begin()->second, messages[0]->conversationID());
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 0u);
}

TEST_F(ConversationFlagsTest, AnExternalChangeApplies) {
    start();
    int64_t conversation = messages[0]->conversationID();
    const std::string key = "6F1C4D1E-2B1A-4C55-9E1D-1E2F3A4B5C6D";
    // The key is unknown here, so the conversation is found through the identifiers. The key is
    // kept as it came; no local one is made for it.
    remoteWrite(key, prim::dict({{"flags", 2}, {"message-ids", idsOf(conversation)}, {"last-modified", 1}}));
    EXPECT_EQ(map(), (std::map<std::string, int64_t>{{key, conversation}}));
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 2u);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].conversation, conversation);
    EXPECT_EQ(announced[0].flags, 2u);

    // The known key: the store's flags replace ours, whatever the time.
    remoteWrite(key, prim::dict({{"flags", 1}, {"message-ids", ""}, {"last-modified", 0}}));
    // The second write has no identifiers and a "last-modified" of 0, older than the 1 before it.
    // It still applies, because a known key needs no matching and the times are not compared.
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 1u);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].flags, 1u);

    // Removed elsewhere.
    store->removeObjectForKey(key);
    // A deletion arrives as a changed key that no longer has a value in the store.
    store->postExternalChangeNotification(kvstore::GndUbiquitousKeyValueStoreServerChange, {key});
    settle();
    EXPECT_TRUE(map().empty());
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 0u);
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2].flags, 0u);
}

TEST_F(ConversationFlagsTest, TheWholeStoreIsMergedAtStart) {
    int64_t conversation = messages[2]->conversationID();
    // Written before the library exists and without a notification, so only the merge at start can
    // pick it up. It also shows that a key need not be a UUID and that "last-modified" may be
    // missing.
    ASSERT_TRUE(store->setObjectForKey(prim::dict({{"flags", 2}, {"message-ids", idsOf(conversation)}}), "K1"));
    start();
    EXPECT_EQ(map(), (std::map<std::string, int64_t>{{"K1", conversation}}));
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 2u);
    ASSERT_EQ(announced.size(), 1u);
}

// Sends one damaged value after another into the same library. A value is either dropped, matched
// to a conversation or kept as unmatched, and only a match is announced.
TEST_F(ConversationFlagsTest, MalformedAndConflictingExternalValuesAreHandled) {
    start();
    int64_t a = messages[0]->conversationID();
    int64_t b = messages[2]->conversationID();
    struct Case {
        const char* key;
        prim::Ref<prim::Value> value;
        bool mapped;    // matched a local conversation
        bool unmatched; // waits for its messages
    };
    // A value that is no dictionary is dropped outright. A dictionary without usable identifiers
    // is kept as unmatched, since its flags are still known. One with identifiers but no flags is
    // matched with flags 0.
    std::vector<Case> cases = {
        {"not-a-dictionary", prim::str("flags=2"), false, false},
        {"no-flags", prim::dict({{"message-ids", idsOf(b)}}), true, false},
        {"no-ids", prim::dict({{"flags", 2}}), false, true},
        {"garbage-ids", prim::dict({{"flags", 2}, {"message-ids", "abc 12x"}}), false, true},
        {"ids-not-a-string", prim::dict({{"flags", 2}, {"message-ids", 5}}), false, true},
    };
    for (const auto& c : cases) {
        // The entries of earlier rows stay in the store, but each row counts only its own
        // announcement.
        announced.clear();
        remoteWrite(c.key, c.value);
        EXPECT_EQ(map().count(c.key), c.mapped ? 1u : 0u) << c.key;
        EXPECT_EQ(unmatched().count(c.key), c.unmatched ? 1u : 0u) << c.key;
        EXPECT_EQ(announced.size(), c.mapped ? 1u : 0u) << c.key;
    }
    // A missing "flags" reads as 0.
    EXPECT_EQ(lib->conversationFlagsForConversation(b), 0u);
    // A "flags" of another type reads as 0 too.
    remoteWrite("string-flags", prim::dict({{"flags", "2"}, {"message-ids", idsOf(a)}}));
    EXPECT_EQ(map().count("string-flags"), 1u);
    EXPECT_EQ(lib->conversationFlagsForConversation(a), 0u);

    // A remote deletion of an unmatched key only leaves the set.
    announced.clear();
    store->removeObjectForKey("no-ids");
    store->postExternalChangeNotification(kvstore::GndUbiquitousKeyValueStoreServerChange, {"no-ids"});
    settle();
    EXPECT_EQ(unmatched().count("no-ids"), 0u);
    // The key never had a local conversation, so there are no flags to clear and nobody to tell.
    EXPECT_TRUE(announced.empty());

    // Over quota, and an unknown reason: nothing is merged.
    ASSERT_TRUE(store->setObjectForKey(prim::dict({{"flags", 2}, {"message-ids", idsOf(a)}}), "late"));
    for (int64_t reason : {int64_t(kvstore::GndUbiquitousKeyValueStoreQuotaViolationChange),
                           int64_t(kvstore::GndUbiquitousKeyValueStoreAccountChange)}) {
        store->postExternalChangeNotification(reason, {"late"});
        settle();
        // The entry is in the store and its identifiers belong to a known conversation, so it
        // would match if it were read. Its absence from the map shows that the reason alone held
        // it back.
        EXPECT_EQ(map().count("late"), 0u) << reason;
    }
    // A reason without a name is printed with its number, so that it can still be told apart in a
    // log.
    EXPECT_EQ(MFConversationsLibrary::changeReasonName(3), "unknown change reason (3)");
    EXPECT_EQ(MFConversationsLibrary::changeReasonName(-2147483648LL), "MFDistributedConversationsDatabaseChange");

    // Two entries for one conversation both map to it; a local change
    // updates the entry of the first key.
    remoteWrite("late", prim::dict({{"flags", 2}, {"message-ids", idsOf(a)}}));
    auto m = map();
    EXPECT_EQ(m["late"], a);
    EXPECT_EQ(m["string-flags"], a);
    flags->setFlagsConversationId(1, a);
    settle();
    // The first key is the first in sorted order: "late" comes before "string-flags", although it
    // arrived later. The other entry keeps its old value, the string "2", so the two now differ in
    // the store.
    EXPECT_EQ(store->dictionaryForKey("late")->getInt("flags"), 1);
    EXPECT_EQ(store->dictionaryForKey("string-flags")->get<prim::String>("flags")->value(), "2");
}

TEST_F(ConversationFlagsTest, AnUnmatchedEntryIsMatchedWhenItsMessageArrives) {
    start();
    // The identifier is a hash of the message ID alone, so an entry can name a message that this
    // library has not received yet.
    auto hash = mail::MFMessageIDHash("late1@x");
    remoteWrite("K", prim::dict({{"flags", 2}, {"message-ids", std::to_string(hash)}}));
    EXPECT_EQ(unmatched(), std::set<std::string>{"K"});
    EXPECT_TRUE(announced.empty());

    announced.clear();
    // Adding the message is all that is needed: the library looks through its unmatched keys when
    // messages arrive, without any change in the store.
    auto added = lib->addMessages({imported("late1@x")}, *inbox);
    ASSERT_TRUE(added.ok());
    settle();
    int64_t conversation = (*added)[0]->conversationID();
    EXPECT_TRUE(unmatched().empty());
    EXPECT_EQ(map(), (std::map<std::string, int64_t>{{"K", conversation}}));
    EXPECT_EQ(lib->conversationFlagsForConversation(conversation), 2u);
    EXPECT_TRUE(announced.empty()); // matched on arrival: no announcement

    // A reply refreshes the shared entry's identifiers, flags untouched.
    ASSERT_TRUE(lib->addMessages({imported("late2@x", "late1@x")}, *inbox).ok());
    settle();
    auto entry = store->dictionaryForKey("K");
    // The expected text is computed after the reply was added, so it holds both hashes; the entry
    // has to be rewritten to match it.
    EXPECT_EQ(entry->getString("message-ids"), idsOf(conversation));
    EXPECT_EQ(MFConversationsLibrary::parseMessageIds(*entry->getString("message-ids")).size(), 2u);
    EXPECT_EQ(entry->getInt("flags"), 2);

    // An unmatched key whose entry disappeared is dropped on the next arrival.
    remoteWrite("gone", prim::dict({{"flags", 2}, {"message-ids", "1"}}));
    EXPECT_EQ(unmatched().count("gone"), 1u);
    // Removed without a notification, so the library is not told. The key stays in the unmatched
    // set until the next arrival makes it look for the entry again.
    store->removeObjectForKey("gone");
    ASSERT_TRUE(lib->addMessages({imported("other@x")}, *inbox).ok());
    settle();
    EXPECT_EQ(unmatched().count("gone"), 0u);
}

TEST_F(ConversationFlagsTest, DiagnosticsListKeysAndUnmatched) {
    start();
    flags->setFlagsConversationId(2, messages[0]->conversationID());
    remoteWrite("nobody", prim::dict({{"flags", 2}, {"message-ids", "1"}}));
    auto key = map().begin()->first;
    std::string text = flags->copyDiagnosticInformation();
    // The whole text is compared, spacing included: a matched key is indented and followed by its
    // conversation, an unmatched one stands on a line of its own without indent.
    EXPECT_EQ(text, "\n==== Distributed Conversations ====\n  " + key + " -> " +
                        std::to_string(messages[0]->conversationID()) +
                        "\n==== Currently unmatched keys ====\n\nnobody");
    // The same text must also be reachable through the shared diagnostics, which gather it without
    // being handed the library here.
    EXPECT_NE(mail::MFDiagnostics::sharedController().copyDiagnosticInformation().find("nobody"), std::string::npos);
}

// ---- Delivery record --------------------------------------------------------------

MessageDeliveryInfo record(uint64_t failures, uint64_t cellular, std::optional<double> last, int64_t status,
                           uint64_t size, uint64_t throughput) {
    // The creation time is left as the constructor sets it, which is the current time, as the
    // fresh record in RoundTrips shows.
    MessageDeliveryInfo i;
    i.numberOfFailures = failures;
    i.failedCellularAttempts = cellular;
    i.lastAttempt = last;
    i.lastStatus = status;
    i.setMessageSize(size);
    i.throughput = throughput;
    return i;
}

// Times are compared to a millisecond, because they pass through the coder as dates and may come
// back slightly rounded. The other fields must be equal.
void expectSame(const MessageDeliveryInfo& a, const MessageDeliveryInfo& b, const std::string& what) {
    EXPECT_NEAR(a.created, b.created, 0.001) << what;
    EXPECT_EQ(a.numberOfFailures, b.numberOfFailures) << what;
    EXPECT_EQ(a.failedCellularAttempts, b.failedCellularAttempts) << what;
    EXPECT_EQ(a.lastAttempt.has_value(), b.lastAttempt.has_value()) << what;
    // A time present on one side only has been reported by the line above; the test here keeps an
    // empty value from being read.
    if (a.lastAttempt && b.lastAttempt) EXPECT_NEAR(*a.lastAttempt, *b.lastAttempt, 0.001) << what;
    EXPECT_EQ(a.lastStatus, b.lastStatus) << what;
    EXPECT_EQ(a.messageSize(), b.messageSize()) << what;
    EXPECT_EQ(a.throughput, b.throughput) << what;
}

TEST(MessageDeliveryInfoCoding, RoundTrips) {
    MessageDeliveryInfo fresh;
    EXPECT_EQ(fresh.numberOfFailures, 0u);
    EXPECT_FALSE(fresh.lastAttempt);
    EXPECT_NEAR(fresh.created, prim::Date::now()->secondsSinceUnixEpoch(), 5);
    // A record that was never attempted leaves the key out, and a missing key is read back as no
    // attempt. An attempt at time 0 is a different thing, as the row with the largest values
    // shows.
    EXPECT_FALSE(fresh.encodeWithCoder()->contains("lastAttempt"));
    EXPECT_TRUE(MessageDeliveryInfo::supportsSecureCoding());

    struct Case {
        const char* what;
        MessageDeliveryInfo info;
    } cases[] = {
        {"fresh", fresh},
        {"12 MiB", record(0, 0, std::nullopt, 0, 12u * 1024 * 1024, 0)},
        {"after failures", record(4, 3, 1727776800.5, 2, 2048, 512)},
        {"largest unsigned values", record(1, 1, 0, -1, std::numeric_limits<uint64_t>::max(),
                                           std::numeric_limits<uint64_t>::max() - 1)},
    };
    for (const auto& c : cases) {
        auto bytes = c.info.encode();
        ASSERT_FALSE(bytes.empty()) << c.what;
        auto back = MessageDeliveryInfo::decode(bytes);
        ASSERT_TRUE(back) << c.what;
        expectSame(*back, c.info, c.what);
    }
    // Integers are coded signed, dates as dates, keys in the record's order.
    auto coder = record(1, 0, 1000, 2, std::numeric_limits<uint64_t>::max(), 5).encodeWithCoder();
    // The largest unsigned value, 2^64 - 1, is coded as -1 and the one below it as -2; the round
    // trip above shows that both come back unchanged. For sizes and throughput a negative number
    // is therefore a valid code, unlike for the two failure counts.
    EXPECT_EQ(coder->getInt("messageSize"), -1);
    EXPECT_TRUE(coder->getDate("created"));
    EXPECT_TRUE(coder->getDate("lastAttempt"));
    std::vector<std::string> keys;
    for (const auto& k : coder->keys()) keys.push_back(prim::cast<prim::String>(k)->value());
    EXPECT_EQ(keys, (std::vector<std::string>{"created", "numberOfFailures", "failedCellularAttempts", "lastAttempt",
                                              "lastStatus", "messageSize", "throughput"}));
}

TEST(MessageDeliveryInfoCoding, DamagedRecordsReadAsNone) {
    auto plist = [](const prim::Value& v) { return *prim::writePlist(v, prim::PlistFormat::Binary); };
    auto good = record(2, 1, 1000, 2, 10, 1).encodeWithCoder();
    // Changes one key in a deep copy, so that each row has a single fault and the good record
    // stays as it was for the next one.
    auto withKey = [&](const char* key, prim::ValueArg value) {
        auto d = prim::deepCopy(good);
        d->set(key, value);
        return plist(*d);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a property list", {'n', 'o', 't'}},
        {"truncated", [&] { auto b = plist(*good); b.resize(b.size() / 2); return b; }()},
        {"an array", plist(*prim::array({1, 2}))},
        {"a number under a date key", withKey("lastAttempt", 1000)},
        {"a string under created", withKey("created", "yesterday")},
        {"a string under an integer key", withKey("numberOfFailures", "3")},
        {"a fraction under an integer key", withKey("messageSize", 1.5)},
    };
    // One value of the wrong type discards the whole record; the fields that could be read are not
    // returned on their own.
    for (const auto& c : cases) EXPECT_FALSE(MessageDeliveryInfo::decode(c.bytes)) << c.what;

    // Missing keys read as 0 / none.
    auto partial = MessageDeliveryInfo::decode(plist(*prim::dict({{"numberOfFailures", 3}})));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->numberOfFailures, 3u);
    EXPECT_EQ(partial->messageSize(), 0u);
    EXPECT_FALSE(partial->lastAttempt);

    // A damaged negative count reads as none, not as a huge count that would
    // keep the message from ever being retried.
    for (const char* key : {"numberOfFailures", "failedCellularAttempts"}) {
        auto negative = MessageDeliveryInfo::decode(withKey(key, -2));
        ASSERT_TRUE(negative) << key;
        // Only the damaged count falls back to 0. The good record has 2 failures and 1 cellular
        // attempt, so with -2 under "numberOfFailures" the result is 0 and 1, and with -2 under
        // the other key it is 2 and 0.
        EXPECT_EQ(negative->numberOfFailures, std::string(key) == "numberOfFailures" ? 0u : 2u) << key;
        EXPECT_EQ(negative->failedCellularAttempts, std::string(key) == "failedCellularAttempts" ? 0u : 1u) << key;
    }
}

TEST(MessageDeliveryInfoCoding, StoredWithTheMessageAndDescribed) {
    auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
    ASSERT_TRUE(opened.ok());
    auto outbox = (*opened)->mailboxUidForAccountPath("local", "Outbox", mail::kMFMailboxTypeOutbox);
    auto added = (*opened)->addMessages({imported("out@x")}, *outbox);
    ASSERT_TRUE(added.ok());
    auto message = (*added)[0];
    EXPECT_FALSE(deliveryInfo(*message));
    // The last attempt is at time 0, which is a real time and not an empty one, so the description
    // below prints it as the start of 1970. Status 2 is the one described as a network failure.
    auto info = record(3, 2, 0, 2, 4096, 100);
    ASSERT_TRUE(setDeliveryInfo(*message, info));
    // The message is fetched again by its library ID, so that the record is read back through the
    // library and not from the object it was set on.
    auto again = (*opened)->messageWithLibraryID(message->libraryID());
    auto back = deliveryInfo(*again);
    ASSERT_TRUE(back);
    expectSame(*back, info, "stored");
    // Setting no record takes away the stored one.
    ASSERT_TRUE(setDeliveryInfo(*again, std::nullopt));
    EXPECT_FALSE(deliveryInfo(*again));

    EXPECT_EQ(info.description(),
              "numberOfFailures: 3, failedCellularAttempts: 2, lastStatus: network failure, lastAttempt: "
              "1970-01-01T00:00:00Z, message size: 4096 bytes, throughput: 100 bytes/sec");
}

// ---- VIP library start ------------------------------------------------------------

class VIPStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The test root, the user defaults and the VIP store are the
        // process's: each case starts with a library of its own, without the
        // VIPs and the done-once marks of earlier cases.
        static int cases = 0;
        auto opened = mail::MFMailMessageLibrary::open(testing::testRoot() / ("viplib" + std::to_string(++cases)));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        // The start marks the messages of the store's VIPs once.
        removeEveryStoredVIP();
        // With this mark still set, the start would take the first marking as done, and the cases
        // could not check that the start sets it.
        defaults().removeObjectForKey(kSetInitialVIPFlagsKey);
        auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        // One message from the address the cases use as a VIP and one from another sender, so a
        // count of 1 shows that the marking tells them apart.
        ASSERT_TRUE(lib->addMessages({imported("v1@x", {}, "vip@example.com"), imported("o1@x", {}, "o@example.com")},
                                     *inbox)
                        .ok());
        path = MFVIPSendersLibrary::_pendingVIPChangesPath();
        std::filesystem::create_directories(path.parent_path());
    }
    gnd::GndUserDefaults& defaults() { return gnd::GndUserDefaults::standardUserDefaults(); }
    // Counts marked messages in the library, not addresses in the VIP store.
    uint64_t vipCount() {
        return lib->countMatchingCriterion(mail::MFMessageCriterion::VIPSenderMessageCriterion().get());
    }
    void writePending(prim::Ref<prim::Dictionary> d) {
        ASSERT_TRUE(prim::writePlistFile(path, *d, prim::PlistFormat::XML, 0600).ok());
    }
    mail::MFMailMessageLibraryRef lib;
    std::filesystem::path path;
};

// Pending changes come from a file at start and from addPendingChanges later. The first are
// applied by the start itself, the second when the message library reports the end of a
// reconciliation.
TEST_F(VIPStartTest, PendingChangesAreAppliedAtStart) {
    defaults().setBoolForKey(true, kToCcMigrationCompletedKey);
    writePending(prim::dict({{"to-add", prim::array({"vip@example.com"})}, {"to-remove", prim::array({})}}));
    EXPECT_FALSE(defaults().boolForKey(kSetInitialVIPFlagsKey));
    // An availability of 0 is the unlocked state; the next case uses 2 for the locked one.
    auto vips = MFVIPSendersLibrary::initWithLibrary(lib, 0);
    // The changes are applied on this queue, so the empty sync waits for them before the results
    // are read.
    vips->pendingAddressQueue()->sync([] {});
    EXPECT_EQ(vipCount(), 1u);
    EXPECT_TRUE(vips->pendingAdds().empty());
    // The file goes once its changes are applied; otherwise the next start would apply them again.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(defaults().boolForKey(kSetInitialVIPFlagsKey));

    // Later marks wait for the library's next reconciliation, which the
    // library now observes.
    vips->addPendingChanges({"o@example.com"}, {});
    // Posted with the message library as the sender, standing in for a real reconciliation.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailMessageLibraryDidFinishReconciliation,
                                                                     lib.get());
    vips->pendingAddressQueue()->sync([] {});
    EXPECT_TRUE(vips->pendingAdds().empty());
    auto marked = lib->messagesMatchingCriterion(mail::MFMessageCriterion::VIPSenderMessageCriterion().get());
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0]->firstSender()->address, "o@example.com");
}

TEST_F(VIPStartTest, StartWithoutPendingWorkOrProtectedData) {
    struct Case {
        const char* what;
        std::function<void()> file;
        uint64_t availability;
        std::set<std::string> adds;
        bool migrates;
    } cases[] = {
        {"no file, locked", [] {}, 2, {}, false},
        {"to-add not an array", [&] {
             writePending(prim::dict({{"to-add", "vip@example.com"}, {"to-remove", prim::array({})}}));
         }, 2, {}, false},
        {"not a property list", [&] { std::ofstream(path) << "garbage"; }, 2, {}, false},
        {"no file, unlocked", [] {}, 0, {}, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // The form with an error code does not throw, and its result is ignored: the file may well
        // be absent.
        std::filesystem::remove(path, ec);
        // Cleared for every row, so that each start has the migration ahead of it and only the
        // availability decides whether it runs.
        defaults().setBoolForKey(false, kToCcMigrationCompletedKey);
        c.file();
        // Taken before the library starts, so that the messages looked for are those of this row
        // and not of an earlier start.
        testing::FileMark mark(log::logFilePath());
        auto vips = MFVIPSendersLibrary::initWithLibrary(lib, c.availability);
        ASSERT_TRUE(vips) << c.what;
        vips->pendingAddressQueue()->sync([] {});
        EXPECT_EQ(vips->pendingAdds(), c.adds) << c.what;
        if (c.migrates) {
            // The migration runs in the background, so both its mark and its log line are polled
            // for. Waiting for the line about its length also keeps the run from reaching into
            // what follows.
            EXPECT_TRUE(testing::waitFor([&] { return defaults().boolForKey(kToCcMigrationCompletedKey); })) << c.what;
            // The run reports its length once it is over.
            EXPECT_TRUE(testing::waitFor([&] { return mark.has("to/cc migration took "); })) << c.what;
            EXPECT_TRUE(mark.has("done with to/cc migration, setting ToCcMigrationCompleted default")) << c.what;
        } else {
            // That nothing happens cannot be waited for, so the main loop gets 50 ms in which an
            // unwanted migration could show itself.
            runloop::RunLoop::main().runUntil([] { return false; }, 50ms);
            EXPECT_FALSE(defaults().boolForKey(kToCcMigrationCompletedKey)) << c.what;
        }
        EXPECT_EQ(vipCount(), 0u) << c.what;
    }
    // A "to-remove" is read although the "to-add" is not an array.
    writePending(prim::dict({{"to-add", 5}, {"to-remove", prim::array({"a@example.com"})}}));
    // Made with create, and the file is loaded by a direct call, so the removals are still pending
    // and can be inspected instead of being applied by a start.
    auto vips = MFVIPSendersLibrary::create(lib);
    vips->_loadPendingChanges();
    EXPECT_EQ(vips->pendingRemoves(), std::set<std::string>{"a@example.com"});
}

TEST_F(VIPStartTest, MailToAnAccountAddedAfterTheMigrationIsToMe) {
    // The migration is long done; the account comes later.
    defaults().setBoolForKey(true, kToCcMigrationCompletedKey);
    auto vips = MFVIPSendersLibrary::initWithLibrary(lib, 0);
    auto toMe = [&] { return lib->countMatchingCriterion(mail::MFMessageCriterion::toMeCriterion().get()); };
    EXPECT_EQ(toMe(), 0u);
    auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, "later"},
                                                             {mail::MailAccountTypeKey, "IMAPAccount"},
                                                             {mail::MailAccountIsActive, "1"},
                                                             {mail::MailAccountHostname, "imap.example.com"},
                                                             {mail::MFMailAccountUsername, "me"},
                                                             {mail::MailAccountEmailAddresses, "me@example.com"}});
    // Setting the accounts has to reach the messages already in the library as well, not only
    // those added from now on.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto added = lib->addMessages({imported("t1@x")}, *inbox);
    // The accounts belong to the process, so they are emptied before the result of the add is
    // checked; a failure there would otherwise leave this account to later cases.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    ASSERT_TRUE(added.ok());
    // Every message addressed to it, the new one among them.
    EXPECT_EQ(toMe(), 3u);
}

TEST_F(VIPStartTest, TheDefaultInstanceIsStartedOnce) {
    // Earlier cases may have started the process's instance already. The
    // to/cc migration is done, so that no migration of this start finishes
    // in a later case.
    MFVIPSendersLibrary::resetDefaultInstanceForTesting();
    defaults().setBoolForKey(true, kToCcMigrationCompletedKey);
    auto a = MFVIPSendersLibrary::defaultInstance();
    auto b = MFVIPSendersLibrary::defaultInstance();
    // The second call returns the object of the first instead of making and starting another.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(defaults().boolForKey(kSetInitialVIPFlagsKey));
    EXPECT_EQ(MFVIPSendersLibrary::defaultMessageLibrary(), mail::MFMailMessageLibrary::defaultInstance());
    // Dropped again, so that later cases do not meet an instance started with this one's settings.
    MFVIPSendersLibrary::resetDefaultInstanceForTesting();
}

} // namespace
} // namespace tessel::quillon
