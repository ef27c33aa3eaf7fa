// Message sources over a real message library: counts and records of a
// mailbox source, the source notifications it turns the store's into, its
// fetch-window rules and its capabilities by mailbox type.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/search_services.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/model/tests/test_app_services.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Conversations join by Message-ID across the whole library, which lasts the
// whole run: each case's message IDs carry the case's own account name.
std::string caseTag;

constexpr int64_t kBaseDate = 1727776800; // 2024-10-01 10:00 UTC

mail::MFMessageImport imported(const std::string& messageID, int64_t minutesLater, uint64_t flags = 0,
                               const std::string& subject = "Lunch") {
    // The Date header is the same for every import, so messages made here differ in time by their
    // received date alone.
    std::string text = "From: ann@example.com\r\nTo: me@example.com\r\nSubject: " + subject +
                       "\r\nDate: Tue, 01 Oct 2024 10:00:00 +0000\r\nMessage-ID: <" + messageID + caseTag + ">\r\n\r\nHello\r\n";
    mail::MFMessageImport m;
    m.rfc822.assign(text.begin(), text.end());
    m.remoteID = messageID;
    m.flags = flags;
    // minutesLater is scaled to seconds: 3 gives 1727776800 + 180 = 1727776980.
    m.dateReceived = kBaseDate + minutesLater * 60;
    return m;
}

// The library lasts the whole run: each case keeps its mailboxes in an
// account of its own, so it never meets the messages of an earlier case.
std::string freshAccount() {
    // The counter lives as long as the process, so names run "sources1", "sources2" and so on
    // without repeating. Setting caseTag in the same call keeps the message IDs in step with the
    // account.
    static int accounts = 0;
    std::string account = "sources" + std::to_string(++accounts);
    caseTag = "." + account;
    return account;
}

// One notification as a listener received it. The library IDs are kept as a set, so comparisons do
// not depend on the order of the messages or on a message being listed twice.
struct Heard {
    std::string name;
    std::set<uint32_t> ids;
    mail::MFFlagsDictionary flags;
};

// Each case starts with an empty inbox in a new account and a source that is already being
// listened to. What the source announces ends up in `heard` and `posted`; a case usually calls
// take() after its setup, so that the next take() returns just the effects of the step under test.
class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        lib = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(lib);
        account = freshAccount();
        inbox = lib->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
        ASSERT_TRUE(inbox);
        source = MailboxSource::initWithMailbox(inbox, lib);
        ASSERT_TRUE(source);
        listen(source);
    }
    void TearDown() override {
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        // These observers capture the fixture, so they are removed before it goes. The waits that
        // follow give queued work up to five seconds each to end, so that it does not run on into
        // the next case.
        for (auto token : centerTokens) center.removeObserver(token);
        mail::MFInvocationQueue::sharedInvocationQueue()->waitUntilIdle(5s);
        MailChangeManager::sharedChangeManager()->waitUntilIdle(5);
    }

    // Listens along two paths: the source's own listener fills `heard` with names, IDs and flags,
    // and the notification centre fills `posted` with names alone. Both callbacks capture the
    // fixture and write under `mu`.
    void listen(const MailboxSourceRef& s) {
        s->addSourceChangeListener([this](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                          const mail::MFFlagsDictionary& flags) {
            Heard h{name, {}, flags};
            for (auto& m : messages) {
                // A message that is not a library message has no library ID; it is left out of the
                // set, but the notification itself is still recorded.
                if (auto lm = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m)) h.ids.insert(lm->libraryID());
            }
            // The record is built before the lock is taken, so `mu` is held just for the push.
            std::lock_guard<std::mutex> guard(mu);
            heard.push_back(std::move(h));
        });
        // The centre must carry the same names with the source as object.
        const void* object = s.get();
        centerTokens.push_back(gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            "", object, nullptr, [this](const gnd::GndNotification& n) {
                std::lock_guard<std::mutex> guard(mu);
                posted.push_back(n.name);
            }));
    }

    // On failure this records a test failure and returns an empty vector instead of stopping the
    // case, so check the size before indexing where that matters. Cases rely on the result being
    // in import order: added[1] is the second import.
    std::vector<mail::MFLibraryMessageRef> add(const std::vector<mail::MFMessageImport>& imports,
                                               const mail::MFMailboxUidRef& mailbox) {
        auto added = lib->addMessages(imports, *mailbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    // Returns what was heard since the last call and starts afresh. It also empties `posted`, so a
    // case that checks the centre's names must read them before calling this. The explicit clear()
    // is needed because a moved-from vector has no guaranteed content.
    std::vector<Heard> take() {
        std::lock_guard<std::mutex> guard(mu);
        auto out = std::move(heard);
        heard.clear();
        posted.clear();
        return out;
    }
    // Keeps the order of arrival, so comparing the result checks the sequence of notifications as
    // well as their names.
    std::vector<std::string> names(const std::vector<Heard>& hs) {
        std::vector<std::string> out;
        for (auto& h : hs) out.push_back(h.name);
        return out;
    }

    mail::MFMailMessageLibraryRef lib;
    std::string account;
    mail::MFMailboxUidRef inbox;
    MailboxSourceRef source;
    // Guards `heard` and `posted`, since the library calls its observers on whichever thread makes
    // the change.
    std::mutex mu;
    std::vector<Heard> heard;
    std::vector<std::string> posted;
    std::vector<gnd::GndObserverToken> centerTokens;
};

// Gives the same kind of set as Heard::ids, so the two compare directly, whatever the order.
std::set<uint32_t> idsOf(const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::set<uint32_t> ids;
    for (auto& m : messages) ids.insert(m->libraryID());
    return ids;
}

// ---- Counts, records, identity ---------------------------------------------------

TEST_F(SourcesTest, AnswersCountsRecordsAndIdentityOfItsMailbox) {
    auto other = lib->mailboxUidForAccountPath(account, "Work", mail::kMFMailboxTypeOrdinary);
    auto added = add({imported("a@x", 1), imported("b@x", 2, mail::kMFMessageFlagRead), imported("c@x", 3)}, inbox);
    // This message lies in another mailbox of the same account. The counts of 3 below show that
    // the source looks at its own mailbox and not at the account or the library.
    add({imported("elsewhere@x", 4)}, other);
    ASSERT_EQ(added.size(), 3u);

    EXPECT_EQ(source->messageCount(), 3u);
    EXPECT_EQ(source->allMessageCount(), 3u);
    // Three messages, of which b@x was imported as read, leave 2 unread.
    EXPECT_EQ(source->remoteAndLocalUnreadCount(), 2u);
    // No server count has been set on the store, and that is reported as "not found" rather than
    // as 0.
    EXPECT_EQ(source->remoteMessageCount(), mail::kMFNotFound);
    auto infos = source->copyMessageInfos();
    ASSERT_EQ(infos.size(), 3u);
    std::set<uint32_t> ids;
    for (auto& info : infos) ids.insert(info->uid());
    EXPECT_EQ(ids, idsOf(added));

    // Messages come from the cache once made.
    auto message = source->messageForMessageInfoCacheIfNotAlready(infos[0], true);
    ASSERT_TRUE(message);
    // Compares the pointers: the cache must give back the very object made above, not an equal
    // one.
    EXPECT_EQ(source->cachedMessageForMessageInfo(infos[0]), message);
    // Lookup by message ID takes the header's full form, with angle brackets and the case tag; the
    // remote ID lookup below takes the bare ID.
    auto byID = std::dynamic_pointer_cast<mail::MFLibraryMessage>(source->messageForMessageID("<b@x" + caseTag + ">"));
    ASSERT_TRUE(byID);
    EXPECT_EQ(byID->libraryID(), added[1]->libraryID());
    // Both remote IDs exist in the library, but "elsewhere@x" is in Work, so one message comes
    // back.
    EXPECT_EQ(source->copyMessagesWithRemoteIDsOptions({"c@x", "elsewhere@x"}, 0).size(), 1u);

    EXPECT_TRUE(source->representsMailboxUid(inbox));
    EXPECT_FALSE(source->representsMailboxUid(other));
    EXPECT_TRUE(source->representsMailboxID(inbox->mailboxID()));
    EXPECT_TRUE(source->representsMailboxUidType(mail::kMFMailboxTypeInbox));
    EXPECT_EQ(source->uniqueIDForStorage(), inbox->URLString());
    EXPECT_EQ(source->bulletinsContext(), inbox->URLString());
    ASSERT_EQ(source->mailboxUids().size(), 1u);
    EXPECT_TRUE(source->isBaseSource());
    auto criterion = source->equivalentCriterion();
    ASSERT_TRUE(criterion);
    // The criterion must select the same messages when the library evaluates it on its own, so it
    // has to restrict the search to this mailbox.
    EXPECT_EQ(lib->countMatchingCriterion(criterion.get()), 3u);

    // Another source of the same mailbox is the same source; of another, not.
    auto twin = MailboxSource::initWithMailbox(inbox, lib);
    // Equality goes by the mailbox and not by the object, so the twin must also have the same
    // hash. copy() goes further and returns the same object.
    auto work = MailboxSource::initWithMailbox(other, lib);
    EXPECT_TRUE(source->isEqual(*twin));
    EXPECT_EQ(source->hash(), twin->hash());
    EXPECT_FALSE(source->isEqual(*work));
    EXPECT_EQ(source->copy(), source);
}

TEST_F(SourcesTest, MessageCacheKeepsTheLastStoredUpToItsCapacity) {
    auto messages = add({imported("c1@x", 1), imported("c2@x", 2), imported("c3@x", 3)}, inbox);
    ASSERT_EQ(messages.size(), 3u);
    int generated = 0;
    // The cache calls this generator on a miss. The lambda holds references to `generated` and to
    // the fixture, so the cache must not be used after the case ends.
    auto cache = std::make_shared<MailboxSourceMessageCache>(
        [&](const mail::MFMessageInfo& info) {
            ++generated;
            return lib->messageWithLibraryID(info.uid());
        },
        2);
    auto info = [&](size_t i) { return messages[i]->copyMessageInfo(); };
    struct Step {
        size_t message;
        bool cache;
        std::set<uint32_t> heldAfter; // by index
    };
    // The steps share one cache of capacity 2, so their order matters. After the third step it
    // holds 0 and 1; the fourth reads 0 again, and the fifth still drops 0. If a hit renewed an
    // entry, 1 would go and {0, 2} would remain.
    const Step steps[] = {
        {0, false, {}},        // not asked to cache: nothing stored
        {0, true, {0}},
        {1, true, {0, 1}},
        {0, true, {0, 1}},     // a hit does not extend its stay
        {2, true, {1, 2}},     // the oldest stored goes first
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(cache->messageForMessageInfo(info(step.message), step.cache));
        std::set<uint32_t> held;
        // Probing with the cached lookup does not call the generator, which the count of 4 after
        // the loop confirms.
        for (size_t i = 0; i < messages.size(); ++i)
            if (cache->cachedMessageForMessageInfo(info(i))) held.insert(static_cast<uint32_t>(i));
        EXPECT_EQ(held, step.heldAfter) << step.message;
    }
    // Five requests with one hit: the first two both generate message 0 because the first did not
    // store it, then message 1 is generated, the fourth is the hit, and message 2 makes four.
    EXPECT_EQ(generated, 4);
    EXPECT_EQ(cache->count(), 2u);
    // A message that is not held is not added by an update.
    cache->updateCachedMessage(lib->messageWithLibraryID(messages[0]->libraryID()));
    // Message 0 was pushed out by the last step, and the update does not bring it back.
    EXPECT_FALSE(cache->cachedMessageForMessageInfo(info(0)));
    cache->flush();
    EXPECT_EQ(cache->count(), 0u);
    // A generator that finds nothing gives a null result, even when the caller asks for it to be
    // cached.
    EXPECT_EQ(MailboxSourceMessageCache([](const mail::MFMessageInfo&) { return nullptr; })
                  .messageForMessageInfo(info(0), true),
              nullptr);
}

TEST_F(SourcesTest, DiagnosticDescriptionListsItsState) {
    auto text = source->diagnosticDescription();
    // rfind with position 0 can match just at the start, so this checks that the text begins with
    // the header.
    EXPECT_EQ(text.rfind("\n    <MailboxSource : ", 0), 0u) << text;
    // Kept in a named string because the loop below holds its c_str(); a temporary would be gone
    // before the pointer is read.
    const std::string accountLine = "    account                       : " + account + "\n";
    // The account and protected-data lines are checked with their values. The others are checked
    // by label alone, since their values vary.
    for (const char* line : {accountLine.c_str(), "    unique id                     : ",
                             "    message cache                 : ", "    messages removed by user      : ",
                             "    protected data available      : YES\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// ---- Store notifications -----------------------------------------------------------

TEST_F(SourcesTest, AnnouncesAddedMessagesAndSearchResultsApart) {
    auto regular = add({imported("a@x", 1), imported("b@x", 2)}, inbox);
    auto hs = take();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].name, MiniMallSourceMessagesAdded);
    EXPECT_EQ(hs[0].ids, idsOf(regular));

    // Flag bit 7 marks server search results: never "messages added".
    auto found = add({imported("s@x", 3, 0x80), imported("c@x", 4)}, inbox);
    hs = take();
    // The order is part of the check: ordinary messages are announced first, then the search
    // results. found[0] is the flagged s@x and found[1] the ordinary c@x.
    ASSERT_EQ(names(hs), (std::vector<std::string>{MiniMallSourceMessagesAdded, MiniMallSourceServerSearchResultsAdded}));
    EXPECT_EQ(hs[0].ids, std::set<uint32_t>{found[1]->libraryID()});
    EXPECT_EQ(hs[1].ids, std::set<uint32_t>{found[0]->libraryID()});

    // Another mailbox's messages are not this source's.
    auto other = lib->mailboxUidForAccountPath(account, "Work", mail::kMFMailboxTypeOrdinary);
    add({imported("w@x", 5)}, other);
    EXPECT_TRUE(take().empty());
}

TEST_F(SourcesTest, PostsOnTheDefaultCentreWithTheSourceAsObject) {
    add({imported("a@x", 1)}, inbox);
    // Reads `posted` directly, because take() would have emptied it.
    std::lock_guard<std::mutex> guard(mu);
    EXPECT_EQ(posted, std::vector<std::string>{MiniMallSourceMessagesAdded});
}

TEST_F(SourcesTest, TurnsFlagChangesIntoTheRightNotifications) {
    struct Case {
        const char* what;
        mail::MFFlagsDictionary change;
        std::vector<std::string> expected;
    };
    // The cases run in this order on the same two messages and build on each other: the last one
    // needs the messages that the third marked deleted.
    const Case cases[] = {
        {"read is forwarded as a flag change", {{mail::MessageIsRead, true}}, {MiniMallSourceMessageFlagsChanged}},
        {"flagged is forwarded", {{mail::MessageIsFlagged, true}}, {MiniMallSourceMessageFlagsChanged}},
        {"deleting compacts and forwards nothing", {{mail::MessageIsDeleted, true}}, {MiniMallSourceMessagesCompacted}},
        {"undeleting adds again", {{mail::MessageIsDeleted, false}}, {MiniMallSourceMessagesAdded}},
    };
    auto messages = add({imported("a@x", 1), imported("b@x", 2)}, inbox);
    take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(lib->setFlagsForMessages(c.change, messages));
        auto hs = take();
        EXPECT_EQ(names(hs), c.expected);
        for (auto& h : hs) EXPECT_EQ(h.ids, idsOf(messages));
        // The changed flags are compared just for the flag-change notification; for additions and
        // compactions the name and IDs are what counts.
        if (!hs.empty() && hs[0].name == MiniMallSourceMessageFlagsChanged) EXPECT_EQ(hs[0].flags, c.change);
    }
}

// A notification already on its way to a source when the source goes (its
// last owner let go in an earlier observer of the same notification) never
// reaches it; the other sources still hear it.
TEST_F(SourcesTest, ANotificationOnItsWayToASourceThatWentReachesNothing) {
    auto messages = add({imported("a@x", 1)}, inbox);
    take();
    MailboxSourceRef second;
    int dropped = 0;
    // Registered before `second` is made, so that it runs first and can drop the source while the
    // same notification is still being delivered. The check on `second` makes it act once.
    const int token = lib->addObserver([&](const mail::MFLibraryNotification& n) {
        if (n.name == mail::MailMessageStoreMessageFlagsChanged && second) {
            second.reset();
            ++dropped;
        }
    });
    second = MailboxSource::initWithMailbox(inbox, lib);
    ASSERT_TRUE(second);
    bool secondHeard = false;
    second->addSourceChangeListener([&](const std::string&, const std::vector<mail::MFMailMessageRef>&,
                                        const mail::MFFlagsDictionary&) { secondHeard = true; });
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsRead, true}}, messages));
    // The observer refers to local variables, so it is removed before they go out of scope.
    lib->removeObserver(token);
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(secondHeard);
    EXPECT_EQ(names(take()), std::vector<std::string>{MiniMallSourceMessageFlagsChanged}) << "the first source hears it";
}

TEST_F(SourcesTest, ClearedSearchFlagAddsBackAllButMessagesCarryingTheDeletedBit) {
    auto messages = add({imported("a@x", 1), imported("b@x", 2), imported("c@x", 3)}, inbox);
    take();
    // Sets the deleted bit on the message object itself. The handler below gets this same object,
    // so it can tell this message from the other two.
    messages[1]->setMessageFlags(messages[1]->messageFlags() | mail::kMFMessageFlagDeleted);
    mail::MFLibraryNotification n;
    n.name = mail::MailMessageStoreMessageFlagsChanged;
    n.mailbox = inbox;
    n.messages = messages;
    n.changedFlags = {{"MFMessageIsServerSearchResult", false}};
    // Calls the handler directly with a notification made by hand, which gives exact control over
    // the changed flags. Messages 0 and 2 are announced as added; message 1 has the deleted bit
    // and goes into a flag change instead.
    source->_storeMessageFlagsChanged(n);
    auto hs = take();
    ASSERT_EQ(names(hs), (std::vector<std::string>{MiniMallSourceMessagesAdded, MiniMallSourceMessageFlagsChanged}));
    EXPECT_EQ(hs[0].ids, (std::set<uint32_t>{messages[0]->libraryID(), messages[2]->libraryID()}));
    EXPECT_EQ(hs[1].ids, std::set<uint32_t>{messages[1]->libraryID()});

    // Becoming a search result takes them out of the list.
    n.changedFlags = {{"MFMessageIsThreadSearchResult", true}};
    // Changing the notification object does nothing by itself; the handler has to be called with
    // it.
    EXPECT_EQ(names(take()), std::vector<std::string>{});
    source->_storeMessageFlagsChanged(n);
    EXPECT_EQ(names(take()), std::vector<std::string>{MiniMallSourceMessagesCompacted});
}

TEST_F(SourcesTest, MarkAllShowsOnCachedMessagesBeforeTheCommit) {
    auto messages = add({imported("a@x", 1), imported("b@x", 2)}, inbox);
    // Fills the source's message cache, because the early notification is about messages that are
    // cached.
    for (auto& info : source->copyMessageInfos()) source->messageForMessageInfoCacheIfNotAlready(info, true);
    take();
    source->markAllMessagesAsViewed();
    // Nothing waits for the change manager here, so the flag change must be announced before
    // markAllMessagesAsViewed() returns. Just the first entry is checked, as the commit may add
    // others.
    auto hs = take();
    ASSERT_FALSE(hs.empty());
    EXPECT_EQ(hs[0].name, MiniMallSourceMessageFlagsChanged);
    EXPECT_EQ(hs[0].ids, idsOf(messages));
    EXPECT_TRUE(hs[0].flags.count(mail::MessageIsRead));
}

TEST_F(SourcesTest, PendingDeletionHidesTheMessageBeforeTheCommit) {
    auto messages = add({imported("a@x", 1), imported("b@x", 2)}, inbox);
    for (auto& info : source->copyMessageInfos()) source->messageForMessageInfoCacheIfNotAlready(info, true);
    take();
    auto manager = MailChangeManager::sharedChangeManager();
    auto change = MailMessageChangeSet::initWithMessagesOperation(MCSMessageSet{messages[0]},
                                                                  MCSDelete::initWithDeleteInPlace(true));
    ASSERT_TRUE(change);
    // Pausing before the change is added keeps it pending. Otherwise it could be committed first,
    // and the shorter list below would prove nothing about pending changes.
    manager->pause();
    manager->addChange(change);
    auto infos = source->copyMessageInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->uid(), messages[1]->libraryID());
    source->applyChanges();
    // The manager is shared by the whole process, so it must not stay paused for TearDown's wait
    // or for later cases.
    manager->resume();
    bool compacted = false;
    // Other notifications may come as well. What is required is at least one compaction, and that
    // each one names the deleted message alone.
    for (auto& h : take()) {
        if (h.name == MiniMallSourceMessagesCompacted) {
            compacted = true;
            EXPECT_EQ(h.ids, std::set<uint32_t>{messages[0]->libraryID()});
        }
    }
    EXPECT_TRUE(compacted);
}

TEST_F(SourcesTest, AnnouncesCompactionWithTheRemovedMessages) {
    auto messages = add({imported("a@x", 1), imported("b@x", 2), imported("c@x", 3)}, inbox);
    take();
    ASSERT_TRUE(lib->compactMessages({messages[0], messages[2]}));
    auto hs = take();
    ASSERT_FALSE(hs.empty());
    // The removal may be announced more than once, but each notification must be a compaction that
    // carries both removed messages.
    for (auto& h : hs) {
        EXPECT_EQ(h.name, MiniMallSourceMessagesCompacted);
        EXPECT_EQ(h.ids, (std::set<uint32_t>{messages[0]->libraryID(), messages[2]->libraryID()}));
    }
    EXPECT_EQ(source->messageCount(), 1u);
}

TEST_F(SourcesTest, IgnoresTheStoreWhileLockedAndReloadsOnceOnUnlock) {
    auto messages = add({imported("a@x", 1)}, inbox);
    take();
    source->setProtectedDataAvailable(false);
    EXPECT_TRUE(take().empty()) << "locking posts nothing";
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsRead, true}}, messages));
    ASSERT_TRUE(lib->compactMessages(messages));
    EXPECT_TRUE(take().empty());
    // Setting the state it already has does nothing. Of these three calls, just the change from
    // false to true reloads, so one reload stands for both changes made while locked.
    source->setProtectedDataAvailable(false);
    source->setProtectedDataAvailable(true);
    source->setProtectedDataAvailable(true);
    EXPECT_EQ(names(take()), std::vector<std::string>{MiniMallSourceDidReload});
}

TEST_F(SourcesTest, ReloadsWhenItsMailboxIsReconciled) {
    auto other = lib->mailboxUidForAccountPath(account, "Work", mail::kMFMailboxTypeOrdinary);
    // Another mailbox of the same account must not cause a reload.
    source->protectedDataForMailboxWasReconciled(other);
    EXPECT_TRUE(take().empty());
    source->protectedDataForMailboxWasReconciled(inbox);
    EXPECT_EQ(names(take()), std::vector<std::string>{MiniMallSourceDidReload});
}

TEST_F(SourcesTest, LosesItsStoreWhenTheMailboxIsGoneAfterAnAccountsChange) {
    add({imported("a@x", 1)}, inbox);
    take();
    ASSERT_TRUE(lib->removeMailbox(*inbox));
    // Drops whatever the removal itself announced, so that the reload below can come just from the
    // accounts notification.
    take();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationDidChangeAccounts");
    // On the accounts change the source finds its mailbox gone and reloads once. From then on it
    // has no store and answers as empty, without failing.
    EXPECT_EQ(names(take()), std::vector<std::string>{MiniMallSourceDidReload});
    EXPECT_FALSE(source->store());
    EXPECT_EQ(source->messageCount(), 0u);
    EXPECT_TRUE(source->mailboxUids().empty());
    EXPECT_FALSE(source->supportsFlagging());
}

// Two lists over one mailbox share its store: it is opened once, kept by
// the library while open (every caller gets that one store), and closed when
// the last list lets go; a source left without a close gives up its hold.
TEST_F(SourcesTest, TheStoreIsOpenWhileAnyListShowsItsMailbox) {
    auto store = source->store();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->isOpened());
    auto second = MailboxSource::initWithMailbox(inbox, lib);
    ASSERT_EQ(second->store(), store) << "one store per mailbox";
    source->open();
    EXPECT_TRUE(store->isOpened());
    source->open(); // the same source in a second list
    // The source counts its own opens and passes just the first on to the store: two opens here
    // make one hold. The second source brings the store's count to 2, and its close brings it back
    // to 1.
    EXPECT_EQ(store->openCount(), 1u) << "a source holds its store open once";
    second->open();
    EXPECT_EQ(store->openCount(), 2u);
    // While open the library keeps it, whoever else lets go of it.
    const mail::MFMailMessageStore* kept = store.get();
    store.reset();
    EXPECT_EQ(lib->storeForMailbox(*inbox).get(), kept);
    second->close();
    EXPECT_TRUE(lib->storeForMailbox(*inbox)->isOpened()) << "the first source still shows it";
    source->close();
    EXPECT_TRUE(lib->storeForMailbox(*inbox)->isOpened()) << "its second list still shows it";
    // This is the second close for two opens, so the source gives up its single hold and the
    // store's count goes from 1 to 0.
    source->close();
    EXPECT_FALSE(lib->storeForMailbox(*inbox)->isOpened()) << "the last list let go";
    source->close();
    EXPECT_EQ(lib->storeForMailbox(*inbox)->openCount(), 0u) << "a close beyond the opens is ignored";

    second->open();
    EXPECT_TRUE(lib->storeForMailbox(*inbox)->isOpened());
    // Destroying the source must release the hold taken by open() just above, or the store would
    // stay open for good.
    second.reset();
    EXPECT_FALSE(lib->storeForMailbox(*inbox)->isOpened()) << "a source gone without a close lets go";
}

// A store whose mailbox is gone does not open, and has nothing to close.
TEST_F(SourcesTest, AStoreOfAMailboxGoneDoesNotOpen) {
    auto other = lib->mailboxUidForAccountPath(account, "Gone", mail::kMFMailboxTypeOrdinary);
    auto store = lib->storeForMailbox(*other);
    ASSERT_TRUE(store);
    // The store is fetched first, so the case has a store object whose mailbox then disappears.
    ASSERT_TRUE(lib->removeMailbox(*other));
    EXPECT_FALSE(store->openSynchronously());
    EXPECT_FALSE(store->isOpened());
    EXPECT_FALSE(store->close());
}

// ---- Fetch windows -----------------------------------------------------------------

TEST_F(SourcesTest, NeedsFetchOnlyBelowThreeQuartersOfTheWindowAndAKnownServerCount) {
    source->setStoreFetchWindow(4); // 75 % is 3
    add({imported("a@x", 1), imported("b@x", 2)}, inbox);
    // Two messages are below the limit of 3, yet without a server count there is no telling
    // whether more exist, so no fetch is asked for.
    EXPECT_FALSE(source->needsFetch()) << "server count unknown";
    EXPECT_FALSE(source->canLoadOlderMessages());
    // With 10 on the server and 2 here, both answers turn true: 2 is below 3, and 8 older messages
    // remain to be loaded.
    source->store()->setServerMessageCount(10);
    EXPECT_TRUE(source->needsFetch());
    EXPECT_TRUE(source->canLoadOlderMessages());
    add({imported("c@x", 3)}, inbox);
    EXPECT_FALSE(source->needsFetch()) << "3 is not below 3";
    source->store()->setServerMessageCount(3);
    // Three on the server and three here: nothing older is left to load.
    EXPECT_FALSE(source->canLoadOlderMessages());
}

TEST_F(SourcesTest, FetchWindowCoversEverythingShortlyAfterLoadingOlder) {
    auto storage = std::make_shared<TestFetchBookkeeping>();
    // The test bookkeeping is in place while this object lives, so it must stay in scope until the
    // last check.
    ScopedTestAppServices services(storage);
    source->setStoreFetchWindow(2);
    add({imported("a@x", 1), imported("b@x", 2), imported("c@x", 3)}, inbox);
    storage->clearLastLoadOlder();
    // With no recent load of older messages the window is the one set, 2, although the mailbox
    // holds 3 messages.
    EXPECT_EQ(source->currentFetchWindow(), 2u);
    EXPECT_TRUE(source->shouldCompactOnFetch());
    storage->touchLastLoadOlder();
    // Right after older messages were loaded the window grows to all 3, and compacting on fetch is
    // turned off.
    EXPECT_EQ(source->currentFetchWindow(), 3u);
    EXPECT_FALSE(source->shouldCompactOnFetch());
    // Cleared again so that the server search is the one remaining reason not to compact.
    storage->clearLastLoadOlder();
    storage->searchedServer();
    EXPECT_FALSE(source->shouldCompactOnFetch()) << "a server search just now";
}

TEST_F(SourcesTest, FetchWithoutAnAccountFailsAndHandsOutNoError) {
    prim::Ref<prim::Error> error;
    // Failure shows in the -1 alone. The error stays empty, so a caller must test the return value
    // and not the error.
    EXPECT_EQ(source->fetchMobileSynchronouslyPreservingUIDOptionsError(50, std::nullopt, 0, &error), -1);
    EXPECT_FALSE(error);
    EXPECT_FALSE(source->canFetchSearchResults());
}

// ---- Capabilities by mailbox type ------------------------------------------------

TEST(SourceCapabilities, FollowTheMailboxType) {
    const std::string account = freshAccount();
    struct Case {
        int type;
        bool deleteAll, movesToTrash, byDateSent, threads;
    };
    // The columns are type, deleteAll, movesToTrash, byDateSent and threads. The first two are not
    // simply opposites: type 101 has neither. Just 4 and 104 sort by date sent, and 5, 6, 105 and
    // 106 do not thread.
    const Case cases[] = {
        {0, false, true, false, true},    {1, true, false, false, true},  {2, false, true, false, true},
        {3, true, false, false, true},    {4, false, true, true, true},   {5, false, true, false, false},
        {6, false, true, false, false},   {7, false, true, false, true},  {101, false, false, false, true},
        {103, true, false, false, true},  {104, false, true, true, true}, {105, false, true, false, false},
        {106, false, true, false, false},
    };
    auto lib = mail::MFMailMessageLibrary::defaultInstance();
    ASSERT_TRUE(lib);
    // Sent later but received earlier: only a date-sent order puts it first.
    mail::MFMessageInfo early, late;
    // The two dates disagree on purpose. By date received the second message is newer (300 against
    // 200); by date sent the first is (300 against 100). As the newest comes first, a negative
    // result for (early, late) means the order goes by date sent.
    early.setUid(1, true);
    early.setDateReceivedInterval(200);
    early.setDateSentInterval(300);
    late.setUid(2, true);
    late.setDateReceivedInterval(300);
    late.setDateSentInterval(100);
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        auto mailbox = lib->mailboxUidForAccountPath(account, "Box" + std::to_string(c.type), c.type);
        ASSERT_TRUE(mailbox);
        auto source = MailboxSource::initWithMailbox(mailbox, lib);
        EXPECT_EQ(source->correspondingType(), c.type);
        EXPECT_EQ(source->supportsDeleteAll(), c.deleteAll);
        EXPECT_EQ(source->deleteMovesToTrash(), c.movesToTrash);
        // An empty list of messages must give the same answer as the source as a whole.
        EXPECT_EQ(source->deleteMovesToTrashForMessageInfos({}), c.movesToTrash);
        EXPECT_EQ(source->comparator()(early, late) < 0, c.byDateSent);
        EXPECT_EQ(source->shouldThreadConversations(), c.threads);
        EXPECT_TRUE(source->supportsMarkAll());
        EXPECT_TRUE(source->supportsSearch());
        EXPECT_TRUE(source->shouldShowUnreadCount());
        EXPECT_FALSE(source->supportsMoveAll());
        EXPECT_FALSE(source->shouldIncludeWholeThreads());
        EXPECT_EQ(source->type(), 0u);
    }
}

// An account of its own: the library lasts the whole run and other tests make archive mailboxes.
TEST(SourceCapabilities, ArchivingNeedsAnArchiveMailboxAndIsNotOfferedInIt) {
    auto lib = mail::MFMailMessageLibrary::defaultInstance();
    auto inbox = lib->mailboxUidForAccountPath("acct-archiving", "INBOX", mail::kMFMailboxTypeInbox);
    auto source = MailboxSource::initWithMailbox(inbox, lib);
    EXPECT_FALSE(source->supportsArchiving());
    auto archive = lib->mailboxUidForAccountPath("acct-archiving", "Archive", mail::kMFMailboxTypeArchive);
    // The source was made before the archive mailbox existed, so it must look for one when asked
    // and not remember the earlier answer.
    EXPECT_TRUE(source->supportsArchiving());
    EXPECT_TRUE(source->supportsArchivingForMessageInfos({}));
    EXPECT_FALSE(MailboxSource::initWithMailbox(archive, lib)->supportsArchiving());
}

TEST(SourceCapabilities, GenericSourceAnswersNeutrally) {
    // mailboxUids() is the one method a subclass has to supply; everything checked below is the
    // base class's default.
    struct Plain : GenericSource {
        std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return {}; }
    };
    auto s = std::make_shared<Plain>();
    EXPECT_EQ(s->messageCount(), 0u);
    EXPECT_TRUE(s->copyMessageInfos().empty());
    // -1 says that no fetch took place, as distinct from 0.
    EXPECT_EQ(s->fetchNumOlderMessagesPreservingUID(10, std::nullopt), -1);
    EXPECT_TRUE(s->shouldCompactOnFetch());
    EXPECT_TRUE(s->shouldPlayNewMailSound());
    EXPECT_TRUE(s->isProtectedDataAvailable());
    EXPECT_FALSE(s->supportsDeleteAll());
    // With no mailboxes at all, the default still says yes to type 0.
    EXPECT_TRUE(s->representsMailboxUidType(0));
    EXPECT_EQ(s->diagnosticDescription(), "");
    EXPECT_EQ(s->copy(), s);
}

// ---- Bulk delete ---------------------------------------------------------------------

class RecordingDelegate : public MiniMallSourceBulkOperationsDelegate {
public:
    // A plain int is enough: the report comes through the main run loop, which the test itself
    // runs.
    int calls = 0;
    void didDeleteAllMessagesInSource(const MiniMallSourceRef&) override { calls++; }
};

TEST(SourceBulkOperations, DeleteAllEmptiesTrashAndTellsALiveObserverOnTheMainThread) {
    const std::string account = freshAccount();
    runloop::RunLoop::setMainThread();
    auto lib = mail::MFMailMessageLibrary::defaultInstance();
    auto trash = lib->mailboxUidForAccountPath(account, "Trash", mail::kMFMailboxTypeTrash);
    ASSERT_TRUE(lib->addMessages({imported("a@x", 1), imported("b@x", 2)}, *trash).ok());
    auto source = MailboxSource::initWithMailbox(trash, lib);
    RecordingDelegate delegate;
    auto gone = std::make_unique<RecordingDelegate>();
    source->markAllMessagesAsDeletedOrArchivedWithObserver(0, &delegate);
    source->markAllMessagesAsDeletedOrArchivedWithObserver(0, gone.get());
    gone.reset(); // destroyed before the report: must not be called
    // The deletion happens on the invocation queue, so it is waited for first; the report then
    // needs the main run loop to turn.
    mail::MFInvocationQueue::sharedInvocationQueue()->waitUntilIdle(5s);
    // Waits for a second call that must not come, so a correct run uses the full 500 ms. Stopping
    // at the first call would leave no time for a wrong call to the destroyed delegate to show.
    runloop::RunLoop::main().runUntil([&] { return delegate.calls == 2; }, 500ms);
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(source->messageCount(), 0u);

    // Outside trash and junk nothing is deleted.
    auto inbox = lib->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(lib->addMessages({imported("c@x", 3)}, *inbox).ok());
    auto inboxSource = MailboxSource::initWithMailbox(inbox, lib);
    inboxSource->markAllMessagesAsDeletedOrArchivedWithObserver(0, &delegate);
    mail::MFInvocationQueue::sharedInvocationQueue()->waitUntilIdle(5s);
    // The condition is always false, so the loop runs for its 100 ms and gives an unwanted report
    // the chance to arrive.
    runloop::RunLoop::main().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(inboxSource->messageCount(), 1u);
    EXPECT_EQ(delegate.calls, 1);
}

// ---- Library search source --------------------------------------------------------

TEST(LibrarySearch, FillsFromTheLibraryWithinItsPrimarySourcesAndFollowsNewMessages) {
    const std::string account = freshAccount();
    auto lib = mail::MFMailMessageLibrary::defaultInstance();
    auto inbox = lib->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
    auto work = lib->mailboxUidForAccountPath(account, "Work", mail::kMFMailboxTypeOrdinary);
    ASSERT_TRUE(lib->addMessages({imported("a@x", 1, 0, "Budget"), imported("b@x", 2, 0, "Lunch")}, *inbox).ok());
    ASSERT_TRUE(lib->addMessages({imported("c@x", 3, 0, "Budget")}, *work).ok());
    // The search is limited to the inbox, so the "Budget" message in Work must not be found.
    auto search = LibrarySearchSource::initWithLibraryPrimarySources(lib, {MailboxSource::initWithMailbox(inbox, lib)});
    ASSERT_TRUE(search->baseCriterion());
    EXPECT_FALSE(search->isSearching());
    // A list model turns this on when it adds the source; only then does the
    // source follow the library.
    search->setProtectedDataAvailable(true);

    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeSubject,
                                                                     mail::kMFCriterionQualifierContains, "Budget"));
    context->setSearchText("Budget");
    context->setSearchTerms(std::vector<std::string>{"Budget"});
    auto progress = search->searchForMessagesUsingSearchContext(context);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(testing::waitFor([&] { return progress->fractionCompleted() == 1.0; }, 10s));
    // Waited for separately, because the progress can reach 1.0 before the source stops calling
    // itself searching.
    EXPECT_TRUE(testing::waitFor([&] { return !search->isSearching(); }, 10s));
    // Of the two "Budget" messages in the account just a@x is in the inbox, so the count is 1.
    EXPECT_EQ(search->messageCount(), 1u);
    // The context passed is a copy, so "same" means equal in content, not the same object.
    EXPECT_FALSE(search->searchForMessagesUsingSearchContext(context->copy())) << "same context: nothing started";

    ASSERT_TRUE(lib->addMessages({imported("d@x", 4, 0, "Budget 2"), imported("e@x", 5, 0, "Other")}, *inbox).ok());
    // "Budget 2" contains the search word and "Other" does not, so the count goes from 1 to 2
    // without a new search.
    EXPECT_TRUE(testing::waitFor([&] { return search->messageCount() == 2u; }, 10s));

    // A null context starts nothing and empties the results.
    EXPECT_FALSE(search->searchForMessagesUsingSearchContext(nullptr));
    EXPECT_EQ(search->messageCount(), 0u);
}

// The library tells its observers on the thread of each change: a search
// source let go meanwhile on another thread is never reached once it goes.
TEST(LibrarySearch, ASourceGoesWhileTheLibraryChangesOnAnotherThread) {
    // A library of its own, so the steady flag changes below do not reach sources or observers of
    // other cases.
    auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("searchlib"));
    ASSERT_TRUE(opened.ok());
    auto lib = *opened;
    auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto added = lib->addMessages({imported("a@x", 1, 0, "Budget")}, *inbox);
    ASSERT_TRUE(added.ok());
    auto message = added->front();
    std::atomic<bool> done{false};
    // Flips the read flag until told to stop, so each pass is a real change to announce. The
    // thread uses the locals by reference and must be joined before they go. Keep fatal assertions
    // out from here to the join: an early return would destroy a running thread and end the
    // program.
    std::thread changes([&] {
        for (bool read = true; !done; read = !read) lib->setFlagsForMessages({{mail::MessageIsRead, read}}, {message});
    });
    auto primary = MailboxSource::initWithMailbox(inbox, lib);
    // Each source is made and released at once, 300 times, so that many of them go while a
    // notification is being delivered. Nothing is asserted; the case passes if the program
    // survives.
    for (int i = 0; i < 300; ++i) LibrarySearchSource::initWithLibraryPrimarySources(lib, {primary}).reset();
    done = true;
    changes.join();
}

TEST(LibrarySearch, ContextCopiesAreEqualAndIndependent) {
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setSearchText("hello");
    context->setSearchTerms(std::vector<std::string>{"hello"});
    context->setCriterion(mail::MFMessageCriterion::flaggedMessageCriterion());
    context->setTimeoutDelay(2.5);
    auto copy = context->mutableCopy();
    // Equality compares the settings. Changing one on the copy is enough to make the two differ,
    // while the copy keeps the text and timeout it was given.
    EXPECT_TRUE(copy->isEqual(*context));
    copy->setShouldSearchAllMail(true);
    EXPECT_FALSE(copy->isEqual(*context));
    EXPECT_EQ(copy->searchText(), "hello");
    EXPECT_EQ(copy->timeoutDelay(), 2.5);
}

} // namespace
} // namespace tessel::quillon
