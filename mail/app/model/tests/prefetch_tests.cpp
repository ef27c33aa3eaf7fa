// Message list prefetching: operations per announced row, cancellation of
// withdrawn rows, and the list model's operation and its steps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mail/app/model/generic_source.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_table_view_prefetcher.h"
#include "platform/kdebug/kdebug.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using tv::TVIndexPath;

// An operation that can't finish until the shared gate opens, so the test can count and cancel
// operations while the queue is still full. It holds the gate by reference, so the RowProvider
// that owns the gate must outlive it.
class RowOperation : public MFTableViewPrefetchOperation {
public:
    RowOperation(TVIndexPath path, std::atomic<bool>& gate) : path_(path), gate_(gate) {}
    TVIndexPath indexPath() const override { return path_; }
    // The loop watches the gate and not isCancelled(), so an operation that is already running
    // ends only when the gate opens, even if it was cancelled meanwhile.
    void main() override {
        while (!gate_.load()) std::this_thread::yield();
    }

private:
    TVIndexPath path_;
    std::atomic<bool>& gate_;
};

// Rows 0 to 9 have work; others show no message.
class RowProvider : public MFTableViewPrefetchProvider {
public:
    MFTableViewPrefetchOperationRef tableViewPrefetcherPrefetchOperationAtIndexPath(MFTableViewPrefetcher&,
                                                                                    const TVIndexPath& path) override {
        // A null return means there is nothing to do for the row; the test expects the prefetcher
        // to skip it and queue nothing.
        if (path.row() >= 10) return nullptr;
        auto op = std::make_shared<RowOperation>(path, gate);
        // Recorded in the order asked, and rows without work leave no gap. An index into this list
        // is therefore the position among the operations made, not the row number.
        made.push_back(op);
        return op;
    }
    // Starts closed. It is atomic because the queue's threads read it while the test thread writes
    // it.
    std::atomic<bool> gate{false};
    std::vector<MFTableViewPrefetchOperationRef> made;
};

// The provider's closed gate holds the single running slot, which keeps the queue's contents
// steady while the test looks at them.
TEST(TableViewPrefetcherTest, OneOperationPerRowWithWorkAndTheFirstOfEachWithdrawnRowIsCancelled) {
    auto provider = std::make_shared<RowProvider>();
    auto prefetcher = MFTableViewPrefetcher::initWithPrefetchProviderMaxConcurrentOperationCount(provider, 1);
    EXPECT_EQ(prefetcher->operationQueue()->maxConcurrentOperationCount(), 1u);
    EXPECT_EQ(prefetcher->operationQueue()->qualityOfService(), dispatch::QoS::UserInitiated);
    // Without an explicit limit the prefetcher allows four operations at a time.
    EXPECT_EQ(MFTableViewPrefetcher::initWithPrefetchProvider(provider)->operationQueue()->maxConcurrentOperationCount(), 4u);

    // Row 2 is announced twice and gets two operations. The result is made[0] for row 1, made[1]
    // and made[2] for row 2, and made[3] for row 3; row 42 gives null.
    prefetcher->prefetchRowsAtIndexPaths({{0, 1}, {0, 2}, {0, 42}, {0, 2}, {0, 3}});
    ASSERT_EQ(provider->made.size(), 4u); // row 42 shows no message
    EXPECT_EQ(prefetcher->operationQueue()->operationCount(), 4u);

    // Row 7 was not announced, so withdrawing it must change nothing. Row 2 is withdrawn once and
    // loses one of its two operations.
    prefetcher->cancelPrefetchingForRowsAtIndexPaths({{0, 2}, {0, 3}, {0, 7}});
    EXPECT_FALSE(provider->made[0]->isCancelled());
    EXPECT_TRUE(provider->made[1]->isCancelled());  // the first operation of row 2
    EXPECT_FALSE(provider->made[2]->isCancelled()); // its second stays
    EXPECT_TRUE(provider->made[3]->isCancelled());
    // The gate has to open before the wait. Otherwise the operation for row 1 spins on and the
    // wait does not return.
    provider->gate = true;
    prefetcher->operationQueue()->waitUntilAllOperationsAreFinished();
}

// EXPECT_DEATH runs its statement in a child process and matches the error output, so the failed
// check does not end the test run itself.
TEST(TableViewPrefetcherDeathTest, ANullProviderOrMissingPartIsAProgrammingError) {
    EXPECT_DEATH(MFTableViewPrefetcher::initWithPrefetchProvider(nullptr),
                 "Invalid parameter not satisfying: prefetchProvider");
    // A valid info object, so that in the calls below exactly one argument is missing and the
    // message must name that one.
    auto info = std::make_shared<mail::MFMessageInfo>();
    EXPECT_DEATH(MFMessageMiniMallMessagePrefetchOperation::initWithIndexPathMallMessageInfo(std::nullopt,
                                                                                            MessageMiniMall::create(), info),
                 "Invalid parameter not satisfying: indexPath");
    EXPECT_DEATH(MFMessageMiniMallMessagePrefetchOperation::initWithIndexPathMallMessageInfo(TVIndexPath{0, 0}, nullptr, info),
                 "Invalid parameter not satisfying: mall");
    EXPECT_DEATH(MFMessageMiniMallMessagePrefetchOperation::initWithIndexPathMallMessageInfo(
                     TVIndexPath{0, 0}, MessageMiniMall::create(), nullptr),
                 "Invalid parameter not satisfying: messageInfo");
}

// A source over one library mailbox that records what the prefetch steps ask.
class RecordingSource : public GenericSource {
public:
    RecordingSource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox)
        : library_(std::move(library)), mailbox_(std::move(mailbox)) {}
    // The criterion passed in is ignored: whatever the list asks for, it gets the messages of the
    // one mailbox.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) override {
        return library_->copyMessageInfosMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*mailbox_).get());
    }
    // The count goes up before the hook runs, so a request during which the hook cancels the
    // operation is still counted. The info's uid is used as the library ID for the lookup.
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool) override {
        ++messagesAsked;
        if (onMessage) onMessage();
        return info ? library_->messageWithLibraryID(info->uid()) : nullptr;
    }
    // An empty map is enough here, as the tests check how often senders are asked for and not who
    // they are.
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t) override {
        ++sendersAsked;
        return {};
    }
    // Mailboxes are compared by ID, not by pointer, and a null mailbox does not match.
    bool representsMailboxUid(const mail::MFMailboxUidRef& m) override { return m && m->mailboxID() == mailbox_->mailboxID(); }
    bool representsMailboxID(uint32_t id) override { return id == mailbox_->mailboxID(); }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return {mailbox_}; }
    mail::MFMailMessageLibraryRef library() const override { return library_; }

    // Atomic because operations on the prefetcher's queue raise these counts from other threads.
    std::atomic<int> messagesAsked{0}, sendersAsked{0};
    // Called inside the message step. It is a plain function without a lock, so set or clear it
    // while no operation is running.
    std::function<void()> onMessage;

private:
    mail::MFMailMessageLibraryRef library_;
    mail::MFMailboxUidRef mailbox_;
};

// Builds a real library with one message and a mini mall over it, so row 0 exists and row 1 does
// not.
class MallPrefetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::caseDirectory("Library"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        auto inbox = library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox);
        mail::MFMessageImport m;
        std::string text = "From: a@example.org\r\nTo: me@example.org\r\nSubject: hi\r\nMessage-ID: <p1@example.org>\r\n"
                           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
        m.rfc822.assign(text.begin(), text.end());
        m.remoteID = "1";
        // The message is stored before the source joins the mall, so the load below finds it and
        // the list has its row.
        ASSERT_TRUE(library->addMessages({m}, *inbox).ok());
        source = std::make_shared<RecordingSource>(library, inbox);
        mall = MessageMiniMall::create();
        mall->addSource(source);
        // Loads the list before a test asks for row 0; without loaded messages there would be no
        // row to make an operation for.
        mall->ensureWeHaveLoadedMessages();
        prefetcher = MFTableViewPrefetcher::initWithPrefetchProvider(std::shared_ptr<MFTableViewPrefetchProvider>(mall));
    }
    // Asks the mall directly and queues nothing, so a test can choose between the queue and a
    // plain start(). The result is null if the row has no operation or if it is of another type.
    std::shared_ptr<MFMessageMiniMallMessagePrefetchOperation> operationAt(int64_t row) {
        return std::dynamic_pointer_cast<MFMessageMiniMallMessagePrefetchOperation>(
            mall->tableViewPrefetcherPrefetchOperationAtIndexPath(*prefetcher, {0, row}));
    }
    mail::MFMailMessageLibraryRef library;
    std::shared_ptr<RecordingSource> source;
    std::shared_ptr<MessageMiniMall> mall;
    std::shared_ptr<MFTableViewPrefetcher> prefetcher;
};

TEST_F(MallPrefetchTest, TheOperationCachesTheMessageAndSendersAndTraces) {
    EXPECT_FALSE(operationAt(1)); // no such row
    auto op = operationAt(0);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->indexPath(), (TVIndexPath{0, 0}));
    ASSERT_TRUE(op->messageInfo());
    // Drops trace records left by the setup, so the exact list compared below comes from this
    // operation.
    kdebug::clearRecords();
    // The counts are compared with a starting value because loading the list may already have
    // asked the source.
    int messagesBefore = source->messagesAsked, sendersBefore = source->sendersAsked;
    prefetcher->operationQueue()->addOperation(op);
    prefetcher->operationQueue()->waitUntilAllOperationsAreFinished();
    // More than one step may ask for the message, so the check is for an increase, while senders
    // must be asked for exactly once.
    EXPECT_GT(source->messagesAsked, messagesBefore);
    EXPECT_EQ(source->sendersAsked, sendersBefore + 1);
    std::vector<uint32_t> codes;
    for (const auto& r : kdebug::copyRecords()) {
        codes.push_back(r.code);
        // The first trace argument ties a record to its message through the uid.
        EXPECT_EQ(r.args[0], op->messageInfo()->uid());
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{MFMessageMiniMallMessagePrefetchOperation::kTraceExecuting,
                                            MFMessageMiniMallMessagePrefetchOperation::kTraceFinished}));
}

TEST_F(MallPrefetchTest, CancelledOperationsSkipTheirRemainingSteps) {
    // Cancelled before it starts: no work at all.
    auto early = operationAt(0);
    early->cancel();
    int messagesBefore = source->messagesAsked, sendersBefore = source->sendersAsked;
    // Started directly on this thread instead of through the queue. A cancelled operation must
    // still reach the finished state, or a queue would wait for it for ever.
    early->start();
    EXPECT_TRUE(early->isFinished());
    EXPECT_EQ(source->messagesAsked, messagesBefore);
    EXPECT_EQ(source->sendersAsked, sendersBefore);

    // Cancelled during the message step: no senders, no headers.
    auto late = operationAt(0);
    // The hook cancels the operation from within its own message step, which fixes the moment of
    // cancellation without any timing. It captures a local by reference and is therefore cleared
    // straight after start().
    source->onMessage = [&] { late->cancel(); };
    late->start();
    source->onMessage = nullptr;
    // Exactly one more request: the step that was under way completes, and no later step asks for
    // the message again.
    EXPECT_EQ(source->messagesAsked, messagesBefore + 1);
    EXPECT_EQ(source->sendersAsked, sendersBefore);
}

} // namespace
} // namespace tessel::quillon
