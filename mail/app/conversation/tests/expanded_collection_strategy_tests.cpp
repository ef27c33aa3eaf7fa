// The expanded message collection strategy over a list model of a local
// mailbox: opening and closing threads, the rows it reports to its owner,
// a thread left with one message closing, the list model's batches passing
// untouched while no thread is open, and the checks that stop misuse.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_flat_expanded_message_collection_strategy.h"
#include "mail/app/conversation/tests/conversation_test_support.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<int64_t>;

// Section 0 is fixed because the strategy accepts only one section and stops on another.
tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// Keeps the set's own order, so comparing with a list such as {2, 3, 4} checks the order as well
// as the members.
Rows rowsOf(const MMIndexPathSet& set) {
    Rows out;
    for (const auto& p : set) out.push_back(p.row());
    return out;
}

// What the message list is to the strategy: the list model's observer that
// hands its batches through, and the delegate that hears the strategy's.
class Owner : public MessageMiniMallObserver, public MFExpandedMessageCollectionStrategyDelegate {
public:
    // The strategy needs the list model, so the model comes first. The source is added only after
    // the strategy exists, because a batch arriving from then on is passed straight to it.
    Owner(const mail::MFMailMessageLibraryRef& library, const mail::MFMailboxUidRef& mailbox) {
        mall = MessageMiniMall::initWithObserverTag(this, kMiniMallTagMessageList);
        strategy = std::make_unique<MFFlatExpandedMessageCollectionStrategy>(mall, this);
        mall->addSource(MailboxSource::initWithMailbox(mailbox, library));
        mall->ensureWeHaveLoadedMessages();
    }
    // The strategy goes first, while the model and this delegate are both still usable. The
    // observer is then removed so that the model cannot call an owner that is gone.
    ~Owner() override {
        strategy.reset();
        mall->removeObserver(this);
    }
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& n) override {
        // Only batches of the owner's own list model count; a notification from another one must
        // not reach the table.
        if (n.object != mall.get()) return;
        auto context = n.context<MMRowsChangedContext>();
        // The strategy sees each batch before the table does and returns the one to apply.
        // Comparing pointers, not contents, tells whether it gave back the very same object or a
        // mapped one.
        auto cascaded = strategy->cascadeMiniMallMessageCountDidChange(n);
        passedUnchanged.push_back(cascaded == context);
        tableBatches.push_back(cascaded);
    }
    void messageCollectionStrategyMessageCountDidChange(MFFlatExpandedMessageCollectionStrategy&,
                                                        const std::shared_ptr<MMRowsChangedContext>& context) override {
        // Rows that the strategy adds or removes by itself are kept apart from the cascaded
        // batches, so a test can tell a thread's opening from a change in the mailbox.
        reports.push_back(context);
    }
    void messageCollectionStrategyMessagesAtIndexPathsChanged(MFFlatExpandedMessageCollectionStrategy&,
                                                              const std::shared_ptr<MMMessagesChangedContext>&) override {}
    void miniMallMessageCountWillChange(const MessageMiniMallNotification&) override {}
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification&) override {}
    void miniMallStartFetch(const MessageMiniMallNotification&) override {}
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification&) override {}
    void miniMallDidLoadMessages(const MessageMiniMallNotification&) override {}
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}

    MessageMiniMallRef mall;
    std::unique_ptr<MFFlatExpandedMessageCollectionStrategy> strategy;
    std::vector<std::shared_ptr<MMRowsChangedContext>> reports;
    std::vector<std::shared_ptr<MMRowsChangedContext>> tableBatches;
    std::vector<bool> passedUnchanged;
};

class ExpandedCollectionStrategyTest : public testing_support::LocalMailboxTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(setUpMailbox("s")); }
    void TearDown() override { owner.reset(); }

    // A message; `replyTo` threads it under another one of this test.
    mail::MFLibraryMessageRef add(const std::string& id, int hour, const std::string& replyTo = "") {
        // The hour fixes the sort order: 5 gives 15:00, and newer messages sort higher. Values
        // from 0 to 13 keep the time valid. The id serves as both subject and Message-ID, and the
        // tag keeps one test's messages out of another's threads.
        std::string m = "From: Ann <ann@example.com>\r\nSubject: " + id + "\r\nDate: 02 Feb 2026 " + std::to_string(10 + hour) +
                        ":00:00 +0000\r\nMessage-ID: <" + id + "." + tag + ">\r\n";
        if (!replyTo.empty()) m += "References: <" + replyTo + "." + tag + ">\r\n";
        m += "\r\nHello.\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *inbox);
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    // Loading is asynchronous, so this waits for the expected row count. A fatal failure here only
    // leaves this function, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void makeOwner(int64_t rows) {
        owner = std::make_unique<Owner>(library, inbox);
        ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == rows; }))
            << strategy().numberOfRowsInSection(0) << " rows, not " << rows;
    }
    // Loads and changes arrive through the main run loop, so a test has to run it before it can
    // see new rows. The wait ends as soon as the condition holds, or after ten seconds.
    bool waitFor(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 10s); }
    // Lets the list models' queued work run.
    void settle() { runloop::RunLoop::main().runUntil([] { return false; }, 50ms); }
    // Valid only after makeOwner, since it goes through the owner.
    MFFlatExpandedMessageCollectionStrategy& strategy() { return *owner->strategy; }
    // Finds a root or single row, or gives -1. Rows inside an open thread are skipped because the
    // thread's newest message shares its subject with the root: with "re-re-plans" on rows 1 and
    // 2, the result is 1.
    int64_t rowOfSubject(const std::string& subject) {
        for (int64_t r = 0; r < strategy().numberOfRowsInSection(0); ++r) {
            auto m = strategy().messageAtTableIndexPath(row(r));
            if (m && m->subject() == subject && !strategy().isExpandedIndexPath(row(r))) return r;
        }
        return -1;
    }

    std::unique_ptr<Owner> owner;
};

TEST_F(ExpandedCollectionStrategyTest, AThreadOpensOnceLoadedAndItsRowsAreItsMessages) {
    add("other", 5);
    add("plans", 1);
    add("re-plans", 2, "plans");
    add("re-re-plans", 3, "plans");
    // Four messages make two rows, since the three plans messages form one thread. Its newest is
    // from 13:00, so it sorts below "other" from 15:00.
    ASSERT_NO_FATAL_FAILURE(makeOwner(2));
    const int64_t root = rowOfSubject("re-re-plans");
    ASSERT_EQ(root, 1) << "the thread sorts below the newer single message";
    // The return value tells the new state, true for open, even though the rows arrive later.
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(root)));
    EXPECT_TRUE(owner->reports.empty()) << "no rows before the thread's messages have loaded";
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 5; }));
    ASSERT_EQ(owner->reports.size(), 1u);
    // The root stays at row 1 and all three messages are inserted below it, so the newest one
    // appears both as the root and on row 2. That gives 2 + 3 = 5 rows.
    EXPECT_EQ(rowsOf(owner->reports[0]->insertedIndexPaths), (Rows{2, 3, 4}));
    EXPECT_EQ(strategy().messageAtTableIndexPath(row(2))->subject(), "re-re-plans");
    EXPECT_EQ(strategy().messageAtTableIndexPath(row(4))->subject(), "plans");
    // Looking a message up gives its own row inside the open thread, not the root's.
    EXPECT_EQ(strategy().tableIndexPathOfMessage(strategy().messageAtTableIndexPath(row(3))), row(3));
    EXPECT_EQ(strategy().messageInfosAtTableIndexPath(row(3)).size(), 1u);
    EXPECT_EQ(strategy().indexPathOfRootMessageForCollectionContainingMessage(strategy().messageAtTableIndexPath(row(4))), row(1));
    EXPECT_EQ(strategy().indexPathOfLastMessageForCollectionContainingMessage(strategy().messageAtTableIndexPath(row(2))), row(4));
    // The list model now speaks table rows: its row 1 is the thread.
    EXPECT_EQ(owner->mall->messageCountAtTableIndexPath(row(1)), 3u);
    // Separators: above the root, the root, and the run's last row.
    std::vector<bool> separators;
    for (int64_t r = 0; r < 5; ++r) separators.push_back(strategy().needsSeparatorForIndexPath(row(r)));
    EXPECT_EQ(separators, (std::vector<bool>{true, true, false, false, true}));

    // Closing needs no load, so its report and the new row count are there when the call returns.
    EXPECT_FALSE(strategy().toggleCollectionAtIndexPath(row(root)));
    ASSERT_EQ(owner->reports.size(), 2u);
    EXPECT_EQ(rowsOf(owner->reports[1]->removedIndexPaths), (Rows{2, 3, 4}));
    EXPECT_EQ(strategy().numberOfRowsInSection(0), 2);
    EXPECT_FALSE(strategy().hasExpandedCollections());
}

TEST_F(ExpandedCollectionStrategyTest, TogglingTwiceBeforeTheLoadRemovesNoRows) {
    add("plans", 1);
    add("re-plans", 2, "plans");
    ASSERT_NO_FATAL_FAILURE(makeOwner(1));
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(0)));
    EXPECT_FALSE(strategy().toggleCollectionAtIndexPath(row(0)));
    // Closing reports once even though nothing was inserted yet, but with no removed rows: a table
    // cannot delete rows it was never given.
    ASSERT_EQ(owner->reports.size(), 1u);
    EXPECT_TRUE(owner->reports[0]->removedIndexPaths.empty());
    // That nothing arrives can only be shown by giving it time, so the run loop runs for the full
    // 50 ms before the count is checked again.
    settle();
    EXPECT_EQ(strategy().numberOfRowsInSection(0), 1) << "the dropped thread's load reports nothing";
    EXPECT_EQ(owner->reports.size(), 1u);
}

TEST_F(ExpandedCollectionStrategyTest, AThreadOfOneMessageClosesAgainWithoutRows) {
    add("alone", 1);
    ASSERT_NO_FATAL_FAILURE(makeOwner(1));
    // A strategy may refuse to open a single message, and the rest of the test then has nothing to
    // check. If it accepts, it has to close the thread again once the load finds only one message.
    if (!strategy().toggleCollectionAtIndexPath(row(0))) GTEST_SKIP() << "a single message is no thread here";
    ASSERT_TRUE(waitFor([&] { return !strategy().hasExpandedCollections(); }));
    for (const auto& r : owner->reports) EXPECT_TRUE(r->insertedIndexPaths.empty());
    EXPECT_EQ(strategy().numberOfRowsInSection(0), 1);
}

TEST_F(ExpandedCollectionStrategyTest, DeletingTheLastButOneMessageClosesTheThread) {
    add("plans", 1);
    auto reply = add("re-plans", 2, "plans");
    // At 10:00 this is the oldest message, so it sits below the thread. Once the thread is open
    // the rows are root 0, "re-plans" 1, "plans" 2 and "later" 3.
    add("later", 0);
    ASSERT_NO_FATAL_FAILURE(makeOwner(2));
    const int64_t root = rowOfSubject("re-plans");
    ASSERT_EQ(root, 0);
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(root)));
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 4; }));
    // Drops the opening's report, so that the last one left after the deletion is the closing.
    owner->reports.clear();
    ASSERT_TRUE(library->compactMessages({reply}));
    ASSERT_TRUE(waitFor([&] { return !strategy().hasExpandedCollections(); }));
    ASSERT_FALSE(owner->reports.empty());
    // A reference into reports, so it is used only before the next wait, during which a further
    // report could move the vector's elements.
    const auto& closing = owner->reports.back();
    // Both thread rows go, including that of the surviving message, because a lone message is
    // shown by its root row. Row 0 is updated since it stood for the deleted reply.
    EXPECT_EQ(rowsOf(closing->removedIndexPaths), (Rows{1, 2}));
    EXPECT_EQ(rowsOf(closing->updatedIndexPaths), (Rows{0}));
    EXPECT_TRUE(closing->insertedIndexPaths.empty());
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 2; }));
    EXPECT_EQ(strategy().messageAtTableIndexPath(row(1))->subject(), "later");
}

TEST_F(ExpandedCollectionStrategyTest, ListChangesPassUnchangedWithNoThreadOpenAndMappedWithOne) {
    add("plans", 1);
    add("re-plans", 2, "plans");
    ASSERT_NO_FATAL_FAILURE(makeOwner(1));
    add("newest", 6);
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 2; }));
    ASSERT_FALSE(owner->passedUnchanged.empty());
    EXPECT_TRUE(owner->passedUnchanged.back()) << "no thread open: the batch is the table's";

    const int64_t root = rowOfSubject("re-plans");
    ASSERT_EQ(root, 1);
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(root)));
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 4; }));
    // Earlier batches were received with no thread open; clearing them leaves only those that had
    // to be mapped.
    owner->tableBatches.clear();
    add("newer still", 7);
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 5; }));
    ASSERT_FALSE(owner->tableBatches.empty());
    // The new message enters at row 0 and pushes the root from 1 to 2 and its messages to 3 and 4.
    // The list model's three rows plus two thread rows make 5.
    EXPECT_EQ(rowsOf(owner->tableBatches.back()->insertedIndexPaths), (Rows{0}));
    EXPECT_TRUE(strategy().isRootIndexPath(row(2)));
    EXPECT_TRUE(strategy().isExpandedIndexPath(row(3)));
    EXPECT_TRUE(strategy().isExpandedIndexPath(row(4)));
    EXPECT_EQ(strategy().messageAtTableIndexPath(row(3))->subject(), "re-plans");
}

TEST_F(ExpandedCollectionStrategyTest, MovesBetweenRowsFollowTheThreadsAndTheirNeighbours) {
    add("plans", 1);
    add("re-plans", 2, "plans");
    add("top", 5);
    ASSERT_NO_FATAL_FAILURE(makeOwner(2));
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(1)));
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 4; }));
    // A newer reply moves the thread above the other row: its rows go along.
    add("re-re-plans", 9, "re-plans");
    // The 19:00 reply outranks "top" from 15:00. The root moves from row 1 to row 0, its messages
    // take rows 1 to 3, and "top" ends on row 4.
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 5; }));
    EXPECT_EQ(rowOfSubject("re-re-plans"), 0);
    EXPECT_EQ(strategy().expandedIndexPathsForRootIndexPath(row(0)).size(), 3u);
    EXPECT_EQ(strategy().messageAtTableIndexPath(row(4))->subject(), "top");
    // Looks each thread row up in both directions, since a mapping left over from before the move
    // could still be right in one of them.
    for (int64_t r = 1; r <= 3; ++r) {
        auto m = strategy().messageAtTableIndexPath(row(r));
        ASSERT_TRUE(m);
        EXPECT_EQ(strategy().tableIndexPathOfMessage(m), row(r)) << m->subject();
    }
}

TEST_F(ExpandedCollectionStrategyTest, NavigatesIntoAndOutOfAnOpenThread) {
    add("plans", 1);
    add("re-plans", 2, "plans");
    ASSERT_NO_FATAL_FAILURE(makeOwner(1));
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(0)));
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 3; }));
    // Row 0 is the root, so the thread's newest message is on row 1 and the older one on row 2.
    // Direction -1 goes up the list and 1 goes down.
    auto first = strategy().messageAtTableIndexPath(row(1));
    auto second = strategy().messageAtTableIndexPath(row(2));
    EXPECT_FALSE(strategy().canAdvanceToNextMessageFromMessageWithDirection(first, -1))
        << "the first message of a thread opened at the top";
    EXPECT_TRUE(strategy().canAdvanceToNextMessageFromMessageWithDirection(second, -1));
    EXPECT_TRUE(strategy().canAdvanceToNextMessageFromMessageWithDirection(first, 1));
    EXPECT_FALSE(strategy().canAdvanceToNextMessageFromMessageWithDirection(second, 1));
    // Starts as true so that the false expected below must have been written by the call.
    bool asConversation = true;
    EXPECT_EQ(strategy().messageToSelectFromMessageWithDirectionCurrentIndexPath(second, -1, row(2), &asConversation), first);
    EXPECT_FALSE(asConversation);
}

using ExpandedCollectionStrategyDeathTest = ExpandedCollectionStrategyTest;

// A death test runs its statement in a child process and matches the text against that process's
// error output, so the fixture here stays usable after each stop. Row 1 is a message inside the
// open thread, not the root, and therefore cannot be toggled.
TEST_F(ExpandedCollectionStrategyDeathTest, MisuseStopsWithItsText) {
    add("plans", 1);
    add("re-plans", 2, "plans");
    ASSERT_NO_FATAL_FAILURE(makeOwner(1));
    EXPECT_DEATH(strategy().numberOfRowsInSection(1), "Only one section is supported");
    EXPECT_TRUE(strategy().toggleCollectionAtIndexPath(row(0)));
    ASSERT_TRUE(waitFor([&] { return strategy().numberOfRowsInSection(0) == 3; }));
    EXPECT_DEATH(strategy().toggleCollectionAtIndexPath(row(1)), "Can only expand non-expanded rows");
    // The list model is never asked for a row of an open thread.
    EXPECT_DEATH(owner->mall->messageAtTableIndexPath(row(2)), "Cannot map expanded rows to mall");
}

} // namespace
} // namespace tessel::quillon
