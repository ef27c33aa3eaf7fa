// The list model's row queries, fetching and message operations over a real
// message library: counts, titles, index paths, what to select after a
// deletion, checks for new mail, loads of older messages and bulk marks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "mail/app/model/tests/test_app_services.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using tv::TVIndexPath;

// Conversations join by Message-ID across the whole library, which lasts the
// whole run: each case's message IDs carry the case's own account name.
std::string caseTag;

// Each import's received date is counted from this value, while the Date header that imported
// writes is the same for all, so the row order the cases expect rests on the received date alone.
constexpr int64_t kBaseDate = 1727776800; // 2024-10-01 10:00 UTC

mail::MFMessageImport imported(const std::string& messageID, int64_t minutesLater, uint64_t flags = 0,
                               const std::string& references = {}, const std::string& from = "ann@example.com",
                               const std::string& subject = "Lunch") {
    std::string text = "From: " + from + "\r\nTo: me@example.com\r\nSubject: " + subject +
                       "\r\nDate: Tue, 01 Oct 2024 10:00:00 +0000\r\nMessage-ID: <" + messageID + caseTag + ">\r\n";
    // This must come before the blank line added next, which ends the headers. An empty reference
    // writes no header at all, so the message starts a conversation of its own.
    if (!references.empty()) text += "References: <" + references + caseTag + ">\r\n";
    text += "\r\nHello\r\n";
    mail::MFMessageImport m;
    m.rfc822.assign(text.begin(), text.end());
    // The remote ID stays without the case tag; only the headers, by which conversations join,
    // need to be unique in the whole library.
    m.remoteID = messageID;
    m.flags = flags;
    // Minutes become seconds: minutesLater 3 gives 1727776800 + 180 = 1727776980. A larger value
    // means a newer message and so a row nearer the top.
    m.dateReceived = kBaseDate + minutesLater * 60;
    return m;
}

// Counts the model's notifications by name.
class CountingObserver : public MessageMiniMallObserver {
public:
    std::map<std::string, int> counts;
    // Gets one entry for each notification that carries a growing-fetch context, in order of
    // arrival. An empty set is an entry too and means that no section grows any longer.
    std::vector<std::set<uint64_t>> growingSections;
    // Taken by note and by count, because a test thread polls count while a fetch may be ending on
    // the invocation queue.
    std::mutex mu;
    // Every callback below ends here, so a test can tell notifications apart by name without
    // caring which method delivered them.
    void note(const MessageMiniMallNotification& n) {
        std::lock_guard lock(mu);
        counts[n.name]++;
        if (auto growing = n.context<MMGrowingFetchContext>()) growingSections.push_back(growing->growingFetchSections);
    }
    // A name that was never noted reads as 0. The lookup inserts that zero into the map, so even
    // this reader changes the map and needs the lock.
    int count(const std::string& name) {
        std::lock_guard lock(mu);
        return counts[name];
    }
    void miniMallMessageCountWillChange(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallStartFetch(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallFinishedFetch(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallDidLoadMessages(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification& n) override { note(n); }
    void miniMallDidFinishSearch(const MessageMiniMallNotification& n) override { note(n); }
};

class ListModelQueriesTest : public ::testing::Test {
protected:
    // Runs before each case and leaves the process-wide state as the cases expect it: this thread
    // is the run loop's main thread and the data network is up, even if an earlier case stopped
    // while it was switched off.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        lib = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(lib);
        // The library is the process's: each case lists the mailboxes of an
        // account of its own, so messages of earlier cases never show.
        static int cases = 0;
        // The counter is raised here and only read for the local account below, so both names
        // carry the same number: queries1 with local1, then queries2 with local2. Since caseTag
        // derives from the account, it has to be set before a test body builds its first message.
        account = "queries" + std::to_string(++cases);
        caseTag = "." + account;
        localAccount = "local" + std::to_string(cases);
        inbox = lib->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
        ASSERT_TRUE(inbox);
    }
    // The observer and the sources are taken off first, so that work still running has no fixture
    // object to report to. Only then are the two queues drained, which keeps a case's late fetches
    // and flag changes from running into the next case. The model may be null here, as in the case
    // that resets it after each round.
    void TearDown() override {
        if (mall) {
            mall->removeObserver(&observer);
            mall->removeAllSources();
        }
        mail::MFInvocationQueue::sharedInvocationQueue()->waitUntilIdle(5s);
        MailChangeManager::sharedChangeManager()->waitUntilIdle(5);
    }

    // Tests index the result by import order, so messages[1] is the second import whatever row it
    // ends up in. A failed import records a test failure and returns an empty vector.
    std::vector<mail::MFLibraryMessageRef> add(const std::vector<mail::MFMessageImport>& imports,
                                               const mail::MFMailboxUidRef& mailbox) {
        auto added = lib->addMessages(imports, *mailbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    MiniMallSourceRef sourceFor(const mail::MFMailboxUidRef& mailbox) { return MailboxSource::initWithMailbox(mailbox); }

    // Replaces any earlier model, and sections follow the order of the mailboxes given. Messages
    // are normally added before this call; a case that adds some afterwards has to call reload
    // before it asks about them.
    void makeMall(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
        mall = MessageMiniMall::initWithObserverTag(&observer, kMiniMallTagMessageList);
        for (const auto& mailbox : mailboxes) mall->addSource(sourceFor(mailbox));
    }

    // Runs the main run loop until the condition holds or the time is up. It does not fail on a
    // timeout, so callers check the outcome again afterwards. The default condition is never true
    // and therefore uses up the whole timeout.
    void settle(std::function<bool()> until = [] { return false; }, std::chrono::milliseconds timeout = 50ms) {
        runloop::RunLoop::main().runUntil(until, timeout);
    }

    // Returns 0 when the row has no message or the message is not a library message. All lookups
    // use section 0.
    uint32_t rowLibraryID(int64_t row) {
        auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(mall->messageAtTableIndexPath({0, row}));
        return message ? message->libraryID() : 0;
    }

    mail::MFMailMessageLibraryRef lib;
    std::string account, localAccount;
    mail::MFMailboxUidRef inbox;
    // Declared before mall, so it is destroyed after it: members go in reverse order, and the
    // model never outlives the observer it was given.
    CountingObserver observer;
    MessageMiniMallRef mall;
};

// ---- Counts, titles, index paths ------------------------------------------------

TEST_F(ListModelQueriesTest, CountsAndIndexPathsFollowRowOrderNewestFirst) {
    // The minutes are out of step with the import order on purpose: a list in plain insertion
    // order would give a, b, c and fail the checks below.
    auto messages = add({imported("a@x", 1), imported("b@x", 3), imported("c@x", 2)}, inbox);
    makeMall({inbox});

    EXPECT_EQ(mall->messageCount(), 3u);
    EXPECT_EQ(mall->localMessageCount(), 3u);
    // Newest first: b (3), c (2), a (1).
    EXPECT_EQ(rowLibraryID(0), messages[1]->libraryID());
    EXPECT_EQ(rowLibraryID(1), messages[2]->libraryID());
    EXPECT_EQ(rowLibraryID(2), messages[0]->libraryID());
    // Pairs of import index and expected row: a, imported first but oldest, is in row 2.
    const std::pair<int, int64_t> expected[] = {{0, 2}, {1, 0}, {2, 1}};
    for (const auto& [index, row] : expected) {
        auto path = mall->tableIndexPathOfMessage(messages[index]);
        ASSERT_TRUE(path) << index;
        EXPECT_EQ(path->row(), row) << index;
        EXPECT_EQ(mall->messageCountAtTableIndexPath({0, row}), 1u);
        // The flattened index counts messages, not rows. The two agree here only because each row
        // holds a single message.
        EXPECT_EQ(mall->flattenedIndexOfMessage(messages[index]), static_cast<uint64_t>(row));
    }
    // Three messages have the flattened indexes 0 to 2, so 3 is the first one past the end.
    // Lookups out of range answer null or an empty list instead of failing.
    EXPECT_EQ(mall->messageAtFlattenedIndex(3), nullptr);
    EXPECT_EQ(mall->messageAtTableIndexPath({0, 7}), nullptr);
    EXPECT_TRUE(mall->messageInfosAtTableIndexPath({0, 7}).empty());
}

TEST_F(ListModelQueriesTest, ConversationRowCountsItsMessagesAndFlattens) {
    // Rows: conversation of 3 (newest), single, conversation of 2.
    auto messages = add({imported("r1@x", 1), imported("r2@x", 2, 0, "r1@x"), imported("s@x", 10),
                         imported("t1@x", 20), imported("t2@x", 21, 0, "t1@x"), imported("t3@x", 22, 0, "t2@x")},
                        inbox);
    makeMall({inbox});
    // Without threading the six messages would take six rows, and none of the counts below would
    // hold.
    ASSERT_TRUE(mall->allSourcesThreadMessages());
    ASSERT_EQ(mall->messageCount(), 3u);
    EXPECT_EQ(mall->localMessageCount(), 6u);
    EXPECT_EQ(mall->messageCountAtTableIndexPath({0, 0}), 3u);
    EXPECT_EQ(mall->messageCountAtTableIndexPath({0, 1}), 1u);
    EXPECT_EQ(mall->messageCountAtTableIndexPath({0, 2}), 2u);
    // The oldest message of the last conversation: 3 + 1 + 1.
    EXPECT_EQ(mall->flattenedIndexOfMessage(messages[0]), 5u);
    // The reverse lookup has to agree with the forward one, so index 5 leads back to the same
    // message.
    auto atFive = std::dynamic_pointer_cast<mail::MFLibraryMessage>(mall->messageAtFlattenedIndex(5));
    ASSERT_TRUE(atFive);
    EXPECT_EQ(atFive->libraryID(), messages[0]->libraryID());
    // Every message of a conversation names the conversation's row.
    auto path = mall->tableIndexPathOfMessageOrMessageCollection(messages[3]);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->row(), 0);
    EXPECT_EQ(mall->messagesAtTableIndexPath({0, 0}).size(), 3u);
}

TEST_F(ListModelQueriesTest, TitleUsesMailboxNameShortFormAndUnreadCount) {
    auto longBox = lib->mailboxUidForAccountPath(account, "Twenty Character Box", mail::kMFMailboxTypeOrdinary);
    add({imported("a@x", 1)}, longBox);
    makeMall({longBox});
    std::string name = mall->titleWithUnreadCountOptions(0, 0);
    EXPECT_EQ(name, "Twenty Character Box");
    // The short form keeps the first 15 of the 20 characters and adds one ellipsis, 16 in all. The
    // name is chosen long enough to be cut.
    EXPECT_EQ(mall->titleWithUnreadCountOptions(0, kMiniMallTitleShort), "Twenty Characte\u2026");
    std::string withCount = mall->titleWithUnreadCountOptions(1234, 0);
    // Only the presence of the name and the number is checked, so the text around them may change
    // freely.
    EXPECT_NE(withCount.find("Twenty Character Box"), std::string::npos);
    EXPECT_NE(withCount.find("1234"), std::string::npos); // no grouping
}

TEST_F(ListModelQueriesTest, DefaultMessageStopsBeforeFirstReadMessage) {
    const uint64_t read = mail::kMFMessageFlagRead;
    // Rows from the top: u3, u2, u1 unread, then r read.
    auto messages = add({imported("r@x", 1, read), imported("u1@x", 2), imported("u2@x", 3), imported("u3@x", 4)}, inbox);
    makeMall({inbox});
    // The choice walks down from the top and stops at the last unread row before the first read
    // one: u3 and u2 are passed, u1 is taken because r follows it. The other style, asked below,
    // takes r itself.
    auto chosen = std::dynamic_pointer_cast<mail::MFLibraryMessage>(mall->defaultMessageForStyle(65537));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->libraryID(), messages[1]->libraryID());
    auto firstRead = std::dynamic_pointer_cast<mail::MFLibraryMessage>(mall->defaultMessageForStyle(65538));
    ASSERT_TRUE(firstRead);
    EXPECT_EQ(firstRead->libraryID(), messages[0]->libraryID());
}

TEST_F(ListModelQueriesTest, DefaultMessageIsNoneWhenEveryRowIsUnread) {
    add({imported("u1@x", 1), imported("u2@x", 2)}, inbox);
    makeMall({inbox});
    // With no read row to stop at, the answer is null and not the last unread message.
    EXPECT_EQ(mall->defaultMessageForStyle(65537), nullptr);
}

TEST_F(ListModelQueriesTest, ConversationReferenceAtLastRowGoingDownIsNone) {
    auto messages = add({imported("a@x", 1), imported("b@x", 2)}, inbox);
    makeMall({inbox});
    // Direction 1 goes down and -1 goes up. The older message is in row 1, the last one, so down
    // leads nowhere while up reaches row 0. The search does not wrap round.
    EXPECT_EQ(mall->conversationReferenceMessageToSelectFromMessageWithDirection(messages[0], 1), nullptr);
    auto up = std::dynamic_pointer_cast<mail::MFLibraryMessage>(
        mall->conversationReferenceMessageToSelectFromMessageWithDirection(messages[0], -1));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->libraryID(), messages[1]->libraryID());
}

// ---- Selection after deleting the selected message -----------------------------------

TEST_F(ListModelQueriesTest, MessageToSelectAfterDeletingTheSelectedOne) {
    const uint64_t read = mail::kMFMessageFlagRead;
    struct Case {
        const char* name;
        int count;         // messages, all read, rows newest first
        int deletedRow;
        int32_t direction; // last browse direction
        int expectedRow;   // -1: none
    };
    // With every message read, the browse direction decides: from the middle row, 1 leads to row 2
    // and -1 to row 0. At the last row, going down has no target and falls back to the row above.
    // A single message leaves nothing to select.
    const Case cases[] = {
        {"first", 3, 0, 1, 1},
        {"middle going down", 3, 1, 1, 2},
        {"middle going up", 3, 1, -1, 0},
        {"last", 3, 2, 1, 1},
        {"only", 1, 0, 1, -1},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is raised while the name is built, so Box0 receives messages whose IDs begin
        // with "1-". What matters is that both differ from round to round; repeated IDs would make
        // messages of different boxes copies of each other.
        auto box = lib->mailboxUidForAccountPath(account, std::string("Box") + std::to_string(serial++),
                                                 mail::kMFMailboxTypeOrdinary);
        std::vector<mail::MFMessageImport> imports;
        // A higher i is a newer message, so with three of them i = 2 is row 0. All are read
        // because an unread neighbour would win over the direction, as the next case shows.
        for (int i = 0; i < c.count; ++i) imports.push_back(imported(std::to_string(serial) + "-" + std::to_string(i) + "@x", i, read));
        add(imports, box);
        makeMall({box});
        // Each round has a new model, so the direction has to be set again every time, and before
        // the question is asked.
        mall->setLastChangeDirection(c.direction);
        auto deleted = mall->messageAtTableIndexPath({0, c.deletedRow});
        ASSERT_TRUE(deleted);
        auto next = mall->messageToSelectAfterDeletedMessage(deleted);
        if (c.expectedRow < 0) {
            EXPECT_EQ(next, nullptr);
        } else {
            ASSERT_TRUE(next);
            // Nothing has been removed yet, so expected rows are numbered with the deleted message
            // still in place: "first" expects row 1, not the row 0 it would become.
            EXPECT_EQ(next, mall->messageAtTableIndexPath({0, c.expectedRow}));
        }
        // The model is taken apart within the round, because TearDown only sees the last value of
        // mall and would not detach the observer from the earlier ones.
        mall->removeObserver(&observer);
        mall->removeAllSources();
        mall.reset();
    }
}

TEST_F(ListModelQueriesTest, UnreadNeighbourWinsAfterDeletion) {
    const uint64_t read = mail::kMFMessageFlagRead;
    // Rows: newest (unread), middle (read, deleted), oldest (read).
    auto messages = add({imported("old@x", 1, read), imported("mid@x", 2, read), imported("new@x", 3)}, inbox);
    makeMall({inbox});
    mall->setLastChangeDirection(1); // would go down to the oldest
    auto next = std::dynamic_pointer_cast<mail::MFLibraryMessage>(mall->messageToSelectAfterDeletedMessage(messages[1]));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->libraryID(), messages[2]->libraryID());
}

// ---- Fetching -------------------------------------------------------------------------

TEST_F(ListModelQueriesTest, CheckForNewMailRunsOneFetchAtATime) {
    auto local = lib->mailboxUidForAccountPath(localAccount, "Outbox", mail::kMFMailboxTypeOutbox);
    add({imported("a@x", 1)}, local);
    makeMall({local});
    {
        // Held, the model lock keeps the first fetch from ending (its end is
        // recorded under the lock), so the second check meets it running.
        std::lock_guard hold(mall->modelLock());
        mall->checkForNewMailAndNotifyOnFailureUserRefresh(false, true);
        // Kept inside the locked block: once the lock is released the fetch may end, and the model
        // drops its activity then.
        auto first = mall->fetchActivity();
        mall->checkForNewMailAndNotifyOnFailureUserRefresh(false, true);
        EXPECT_EQ(observer.count(kMiniMallStartFetch), 1);
        ASSERT_TRUE(first);
        EXPECT_TRUE(mall->userRefresh_);
    }
    // The activity ends on the invocation queue; the model is idle again.
    ASSERT_TRUE(testing::waitFor([&] { return observer.count(kMiniMallFinishedFetch) == 1; }, 5s));
    EXPECT_EQ(mall->fetchActivity(), nullptr);
    EXPECT_FALSE(mall->userRefresh_);
    // A finished fetch no longer blocks a new one, so the start count rises to 2. This second
    // fetch may still run when the body ends; TearDown waits for it.
    mall->checkForNewMailAndNotifyOnFailureUserRefresh(false, false);
    EXPECT_EQ(observer.count(kMiniMallStartFetch), 2);
}

TEST_F(ListModelQueriesTest, NoCheckWithoutDataNetwork) {
    makeMall({inbox});
    // Switched off before the check, which then starts no activity and sends no start
    // notification. The controller is shared by the process, so the flag is put back at the end.
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    mall->checkForNewMailAndNotifyOnFailureUserRefresh(true, true);
    EXPECT_EQ(mall->fetchActivity(), nullptr);
    EXPECT_EQ(observer.count(kMiniMallStartFetch), 0);
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
}

// Just after the system woke, with Wi-Fi on, a check waits out what is left
// of Wi-Fi's grace period before it fetches.
TEST_F(ListModelQueriesTest, CheckForNewMailFirstWaitsOutThePostWakeDelay) {
    struct WakingWork final : MailBackgroundWork {
        void fetchNow(int32_t) override {}
        void fetchNowWithSources(int32_t, const std::vector<std::shared_ptr<MiniMallSource>>&) override {}
        void reportCannotGetMailForAccount(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, bool) override {}
        double postWakeFetchDelay() override {
            ++asked;
            return 0.3;
        }
        std::atomic<int> asked{0};
    };
    auto work = std::make_shared<WakingWork>();
    // Remembers the current shared object when it is built, so it has to exist before setShared
    // installs the test's own. The destructor also runs when a failed ASSERT leaves the body
    // early, so later cases get the previous object back.
    struct Restore {
        std::shared_ptr<MailBackgroundWork> previous = MailBackgroundWork::shared();
        ~Restore() { MailBackgroundWork::setShared(previous); }
    } restore;
    MailBackgroundWork::setShared(work);
    auto local = lib->mailboxUidForAccountPath(localAccount, "Outbox", mail::kMFMailboxTypeOutbox);
    add({imported("wake@x", 1)}, local);
    makeMall({local});
    // Taken before the check so that the whole delay lies within the measured time. Only a lower
    // bound of 300 ms is tested, as a slow machine may take longer.
    const auto asked = std::chrono::steady_clock::now();
    mall->checkForNewMailAndNotifyOnFailureUserRefresh(false, true);
    ASSERT_TRUE(testing::waitFor([&] { return observer.count(kMiniMallFinishedFetch) == 1; }, 5s));
    EXPECT_EQ(work->asked, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
}

TEST_F(ListModelQueriesTest, LoadOlderWithoutQualifyingSourceStillRecordsTheLoad) {
    auto storage = std::make_shared<TestFetchBookkeeping>();
    // Puts the test's bookkeeping in place before the model is made and for the length of this
    // case, so the load's time ends up in storage, where the last line looks for it.
    ScopedTestAppServices services(storage);
    auto local = lib->mailboxUidForAccountPath(localAccount, "Drafts", mail::kMFMailboxTypeDrafts);
    add({imported("a@x", 1)}, local);
    makeMall({local});
    {
        // Held, the model lock keeps the first load from ending (its end is
        // recorded under the lock), so the second request meets it running.
        std::lock_guard hold(mall->modelLock());
        mall->loadOlderMessages();
        auto running = mall->fetchActivity();
        ASSERT_TRUE(running);
        mall->loadOlderMessages();
        EXPECT_EQ(mall->fetchActivity(), running) << "a second request while one runs is dropped";
    }
    // Waits for two things, the growth notification and the end of the activity, since either
    // alone would leave one of the checks below open. The main run loop keeps running meanwhile.
    settle([&] { return observer.count(kMiniMallGrowingMailboxesChanged) >= 1 && !mall->fetchActivity(); }, 5s);
    EXPECT_EQ(mall->fetchActivity(), nullptr);
    // An ASSERT, because back() on an empty vector is undefined. The empty set that follows says
    // that no source qualified to grow.
    ASSERT_GE(observer.count(kMiniMallGrowingMailboxesChanged), 1);
    EXPECT_TRUE(observer.growingSections.back().empty());
    EXPECT_TRUE(storage->lastLoadOlder());
}

TEST_F(ListModelQueriesTest, TrackedGrowingFetchReportsItsSectionUntilItEnds) {
    makeMall({inbox});
    // The owner's visible-mailbox fetch becomes the model's activity.
    auto visible = mail::MFActivityMonitor::create();
    // Without options the activity is adopted as the model's own fetch and announced as a start,
    // but no section is reported as growing.
    mall->trackFetchVisibleMailboxActivityOptions(inbox, visible, 0);
    EXPECT_EQ(mall->fetchActivity(), visible);
    EXPECT_EQ(observer.count(kMiniMallStartFetch), 1);
    EXPECT_TRUE(observer.growingSections.empty());

    // A growing fetch while busy: not adopted, but reported as growing.
    auto growing = mail::MFActivityMonitor::create();
    mall->trackFetchVisibleMailboxActivityOptions(inbox, growing, kMiniMallTrackFetchGrowsWindow);
    EXPECT_EQ(observer.count(kMiniMallStartFetch), 1);
    EXPECT_EQ(mall->fetchActivity(), visible);
    ASSERT_EQ(observer.growingSections.size(), 1u);
    // Section 0 is the inbox, the model's only source.
    EXPECT_EQ(observer.growingSections[0], std::set<uint64_t>{0});
    EXPECT_TRUE(mall->isGrowingFetchWindowForAnySource());

    // The end is announced by posting the notification with the activity as its object. It is
    // handled before the post returns, so the checks follow without running the loop. Only the
    // growing set is cleared; the adopted fetch goes on until its own activity ends.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MonitoredActivityEnded", growing.get());
    ASSERT_EQ(observer.growingSections.size(), 2u);
    EXPECT_TRUE(observer.growingSections[1].empty());
    EXPECT_FALSE(mall->isGrowingFetchWindowForAnySource());
    EXPECT_EQ(mall->fetchActivity(), visible);

    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MonitoredActivityEnded", visible.get());
    EXPECT_EQ(observer.count(kMiniMallFinishedFetch), 1);
    EXPECT_EQ(mall->fetchActivity(), nullptr);
}

TEST(ListModelGrowthThreshold, DefaultComparatorAsksAtThreeQuartersOfTheOldestRow) {
    runloop::RunLoop::setMainThread();
    auto mall = MessageMiniMall::create();
    auto comparator = mall->growthThresholdComparator();
    ASSERT_TRUE(comparator);
    // Pairs of visible row and expected sign. With 100 as the oldest row the threshold is 0.75 *
    // 100 = 75: row 74 is before it (-1), 75 is on it (0) and 76 is past it (1).
    const std::pair<int64_t, int> cases[] = {{0, -1}, {74, -1}, {75, 0}, {76, 1}, {100, 1}};
    for (const auto& [visible, expected] : cases) {
        EXPECT_EQ(comparator({0, visible}, {0, 100}, 0), expected) << visible;
    }
    // Truncated towards zero: 0.75 * 3 = 2.25 -> 2.
    EXPECT_EQ(comparator({0, 2}, {0, 3}, 0), 0);
}

// ---- Operations ----------------------------------------------------------------------------

TEST_F(ListModelQueriesTest, BulkMarksReachEveryRowAtOnce) {
    auto messages = add({imported("a@x", 1), imported("b@x", 2), imported("c@x", 3)}, inbox);
    makeMall({inbox});
    bool hasUnread = false, hasUnflagged = false;
    mall->getSourceStateHasUnreadHasUnflagged(&hasUnread, &hasUnflagged);
    EXPECT_TRUE(hasUnread);
    EXPECT_TRUE(hasUnflagged);

    std::vector<mail::MFMailMessageRef> all(messages.begin(), messages.end());
    mall->markMessagesAsViewed(all);
    mall->markMessagesAsFlagged(all);
    MailChangeManager::sharedChangeManager()->waitUntilIdle(5);
    // Both flags start as true, so a call that wrote nothing would not pass for a finished change.
    // The condition becomes true only when no row is unread and none is unflagged.
    settle([&] {
        bool unread = true, unflagged = true;
        mall->getSourceStateHasUnreadHasUnflagged(&unread, &unflagged);
        return !unread && !unflagged;
    }, 2s);
    mall->getSourceStateHasUnreadHasUnflagged(&hasUnread, &hasUnflagged);
    EXPECT_FALSE(hasUnread);
    EXPECT_FALSE(hasUnflagged);
    for (const auto& message : messages) {
        // Asks the library again by ID rather than looking at the references held since the
        // import, so the check covers what was stored and not just the list's state.
        auto again = lib->messageWithLibraryID(message->libraryID());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->messageFlags() & mail::kMFMessageFlagRead);
        EXPECT_TRUE(again->messageFlags() & mail::kMFMessageFlagFlagged);
    }
}

TEST_F(ListModelQueriesTest, DeleteAllEmptiesTheRowsOnceAndAsksTheSourceOnce) {
    auto trash = lib->mailboxUidForAccountPath(account, "Trash", mail::kMFMailboxTypeTrash);
    add({imported("a@x", 1), imported("b@x", 2)}, trash);
    makeMall({trash});
    ASSERT_EQ(mall->messageCount(), 2u);
    // Loading the rows may already have sent notifications, so the checks count from here on.
    int before = observer.count(kMiniMallMessageCountDidChange);
    mall->markAllMessagesAsDeletedOrArchived(0);
    EXPECT_EQ(mall->messageCount(), 0u);
    EXPECT_EQ(mall->localMessageCount(), 0u);
    EXPECT_EQ(mall->threadedCount(), 0u);
    EXPECT_EQ(observer.count(kMiniMallMessageCountDidChange), before + 1);
    // The rows go at once, but the source stays in this set until it reports back. That is what
    // stops the second request below, and didDeleteAllMessagesInSource takes it out again.
    EXPECT_EQ(mall->emptiedSources_.size(), 1u);
    // Asked again before the source reports back: no second request, no row change.
    mall->markAllMessagesAsDeletedOrArchived(0);
    EXPECT_EQ(observer.count(kMiniMallMessageCountDidChange), before + 1);
    mall->didDeleteAllMessagesInSource(*mall->emptiedSources_.begin());
    EXPECT_TRUE(mall->emptiedSources_.empty());
}

TEST_F(ListModelQueriesTest, CapabilitiesIgnoreEmptySourcesAndEmptySelections) {
    auto trash = lib->mailboxUidForAccountPath(account, "Trash", mail::kMFMailboxTypeTrash);
    makeMall({inbox, trash});
    EXPECT_FALSE(mall->deleteMovesToTrash()); // every source empty
    add({imported("a@x", 1)}, inbox);
    // The message was added after the model had its sources, so the rows must be loaded again
    // before the inbox counts as non-empty.
    mall->reload();
    EXPECT_TRUE(mall->deleteMovesToTrash()); // the empty trash is not asked
    EXPECT_FALSE(mall->deleteMovesToTrashForTableIndexPaths({}));
    // Refuses every path, so the answer is false although row 0 exists.
    mall->setIncomingIndexPathValidator([](const TVIndexPath&) { return false; });
    EXPECT_FALSE(mall->shouldArchiveByDefaultForTableIndexPath({0, 0}));
}

TEST_F(ListModelQueriesTest, OperationsWidenToCopiesUnlessTheirMailboxTypeIsLeftOut) {
    auto sent = lib->mailboxUidForAccountPath(account, "Sent", mail::kMFMailboxTypeSent);
    auto inboxCopy = add({imported("same@x", 1, mail::kMFMessageFlagRead)}, inbox)[0];
    // Same Message-ID in another mailbox of the account: the library keeps two messages with
    // different library IDs, and the list shows them as one row.
    auto sentCopy = add({imported("same@x", 1, mail::kMFMessageFlagRead)}, sent)[0];
    auto single = add({imported("alone@x", 2, mail::kMFMessageFlagRead)}, inbox)[0];
    makeMall({inbox, sent});
    ASSERT_EQ(mall->messageCount(), 2u); // the two copies share a row

    // Reduces messages to a set of library IDs, so the comparisons depend neither on order nor on
    // which objects are returned.
    auto ids = [](const std::vector<mail::MFMailMessageRef>& messages) {
        std::set<uint32_t> out;
        for (const auto& m : messages) {
            if (auto l = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m)) out.insert(l->libraryID());
        }
        return out;
    };
    const std::set<uint32_t> both{inboxCopy->libraryID(), sentCopy->libraryID()};
    // A source represents the sent type: the sent copy is not left out.
    EXPECT_EQ(ids(mall->messagesIncludingDuplicatesForMessages({inboxCopy})), both);
    EXPECT_EQ(ids(mall->messagesIncludingDuplicateForMessagesRemovalTest({inboxCopy}, nullptr)), both);
    // A test that leaves sent mailboxes out keeps the given copy only.
    auto sentID = sent->mailboxID();
    // Returns true for what is to be left out. It takes only the mailbox ID by value and so does
    // not depend on the mailbox reference.
    MessageMiniMallRemovalTest leaveOutSent = [sentID](const mail::MFMessageInfo& info) {
        return info.mailboxID() == sentID;
    };
    EXPECT_EQ(ids(mall->messagesIncludingDuplicateForMessagesRemovalTest({inboxCopy}, leaveOutSent)),
              std::set<uint32_t>{inboxCopy->libraryID()});
    // Given explicitly, a copy is never left out; a message without copies is itself.
    EXPECT_EQ(ids(mall->messagesIncludingDuplicateForMessagesRemovalTest({sentCopy}, leaveOutSent)), both);
    EXPECT_EQ(ids(mall->messagesIncludingDuplicatesForMessages({single})), std::set<uint32_t>{single->libraryID()});
}

TEST_F(ListModelQueriesTest, ExcludedTypesFollowTheTypesTheSourcesRepresent) {
    auto sent = lib->mailboxUidForAccountPath(account, "Sent", mail::kMFMailboxTypeSent);
    auto archive = lib->mailboxUidForAccountPath(account, "Archive", mail::kMFMailboxTypeArchive);
    makeMall({inbox});
    EXPECT_TRUE(mall->removalTestForExcludedMailboxTypes());
    // The inbox has to go first: the result depends on all sources together, and only sent and
    // archive may remain for the test to be empty.
    mall->removeAllSources();
    mall->addSource(sourceFor(sent));
    mall->addSource(sourceFor(archive));
    EXPECT_FALSE(mall->removalTestForExcludedMailboxTypes());
}

TEST_F(ListModelQueriesTest, RowStateAndSourcesOfConversationAndCopies) {
    const uint64_t read = mail::kMFMessageFlagRead;
    auto other = lib->mailboxUidForAccountPath(account, "Saved", mail::kMFMailboxTypeOrdinary);
    // Row 0: a conversation, newest two unread, oldest read and flagged.
    auto conversation = add({imported("c1@x", 1, read | mail::kMFMessageFlagFlagged), imported("c2@x", 2, 0, "c1@x"),
                             imported("c3@x", 3, 0, "c2@x")},
                            inbox);
    // Row 1: a read message with a copy in another mailbox.
    add({imported("dup@x", 0, read)}, inbox);
    add({imported("dup@x", 0, read)}, other);
    makeMall({inbox, other});
    ASSERT_EQ(mall->messageCount(), 2u);

    struct Case {
        int64_t row;
        bool hasUnread;
        bool hasUnflagged;
        size_t sources;
    };
    // In row 0 two unread messages make the row unread, while the single flagged one, c1, is
    // enough for it not to count as unflagged. In row 1 the read, unflagged message gives the
    // opposite, and its copy in the second mailbox brings in a second source.
    const Case cases[] = {{0, true, false, 1}, {1, false, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Each flag starts as the opposite of what is expected, so a call that leaves it unwritten
        // fails the check.
        bool unread = !c.hasUnread, unflagged = !c.hasUnflagged;
        mall->getConversationStateAtTableIndexPathHasUnreadHasUnflagged({0, c.row}, &unread, &unflagged);
        EXPECT_EQ(unread, c.hasUnread);
        EXPECT_EQ(unflagged, c.hasUnflagged);
        EXPECT_EQ(mall->sourcesForMessagesAtTableIndexPath({0, c.row}).size(), c.sources);
    }
    // Out pointers may be null; a row past the end leaves them alone.
    mall->getConversationStateAtTableIndexPathHasUnreadHasUnflagged({0, 0}, nullptr, nullptr);
    bool untouched = true;
    mall->getConversationStateAtTableIndexPathHasUnreadHasUnflagged({0, 9}, &untouched, nullptr);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(mall->messageCountForCollectionWithMessage(conversation[0]), 3u);
    uint64_t index = 0, count = 0;
    mall->getIndexAndCountOfMessageInConversation(&index, &count, conversation[0]);
    // Within a conversation the index also runs newest first: c3 is 0, c2 is 1, c1 is 2.
    EXPECT_EQ(index, 2u); // the oldest of three
    EXPECT_EQ(count, 3u);
}

TEST_F(ListModelQueriesTest, NonThreadedListCountsOneMessagePerRow) {
    auto drafts = lib->mailboxUidForAccountPath(account, "Drafts", mail::kMFMailboxTypeDrafts);
    // d2 refers to d1 and would join it in a threaded list; in drafts each keeps a row of its own,
    // and no collection exists for it.
    add({imported("d1@x", 1), imported("d2@x", 2, 0, "d1@x")}, drafts);
    makeMall({drafts});
    ASSERT_FALSE(mall->allSourcesThreadMessages());
    ASSERT_EQ(mall->messageCount(), 2u);
    EXPECT_EQ(mall->messageCountAtTableIndexPath({0, 0}), 1u);
    EXPECT_EQ(mall->messageCountAtTableIndexPath({0, 1}), 1u);
    EXPECT_EQ(mall->messageCollectionAtTableIndexPath({0, 0}), nullptr);
}

TEST_F(ListModelQueriesTest, IndexAndCountAreNotFoundBeforeTheFirstLoad) {
    auto messages = add({imported("a@x", 1)}, inbox);
    makeMall({inbox});
    uint64_t index = 0, count = 0;
    // No row query may come before this call. Elsewhere messageCount is asked first, and the same
    // method then returns real numbers; here both values must change from 0 to not found.
    mall->getIndexAndCountOfMessageInConversation(&index, &count, messages[0]);
    EXPECT_EQ(index, mail::kMFNotFound);
    EXPECT_EQ(count, mail::kMFNotFound);
    // A store that does not know its server count makes the sum unknown.
    EXPECT_EQ(mall->serverMessageCount(), mail::kMFNotFound);
}

TEST_F(ListModelQueriesTest, DeletingTheNewestMessageOfAConversationSelectsItsNextMessage) {
    const uint64_t read = mail::kMFMessageFlagRead;
    // c2 and c1 form row 0 and x is row 1. After c2 is deleted the choice stays within the
    // conversation and takes c1 instead of moving on to x.
    auto messages = add({imported("x@x", 0, read), imported("c1@x", 1, read), imported("c2@x", 2, read, "c1@x")}, inbox);
    makeMall({inbox});
    ASSERT_EQ(mall->messageCount(), 2u);
    // Asked while the rows still hold the deleted message: never the message itself.
    auto next = std::dynamic_pointer_cast<mail::MFLibraryMessage>(mall->messageToSelectAfterDeletedMessage(messages[2]));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->libraryID(), messages[1]->libraryID());
}

} // namespace
} // namespace tessel::quillon
