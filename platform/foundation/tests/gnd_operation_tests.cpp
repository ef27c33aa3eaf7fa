// Operation queues: the concurrency limit, order, cancellation before and
// during the work, and the state observations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/gnd_operation.h"
#include "platform/testing/testing.h"

namespace tessel::gnd {
namespace {

// Bounded waits, so that a queue that never runs its work fails the test
// instead of hanging it.
constexpr std::chrono::seconds kBound{20};

// Occupies one of the queue's places until the shared gate opens or the operation is cancelled, so
// a test decides when work ends and can count how much of it overlaps. The counters and the gate
// are references to the test's locals: an operation still inside main() when the test's frame goes
// away would touch dead memory, so a test has to open the gate or cancel first.
class GatedOperation : public GndOperation {
public:
    GatedOperation(std::atomic<int>& running, std::atomic<int>& peak, std::atomic<bool>& open)
        : running_(running), peak_(peak), open_(open) {}
    void main() override {
        // The count comes from the increment itself, so two operations that start together get 1
        // and 2; a separate load afterwards could show 2 to both.
        int now = ++running_;
        int p = peak_.load();
        // Raises the peak without a lock. A failed exchange loads the current peak into p and the
        // comparison runs again: with now at 1 and another operation having just stored 2, p
        // becomes 2 and the loop ends, leaving the higher value.
        while (now > p && !peak_.compare_exchange_weak(p, now)) {}
        while (!open_.load() && !isCancelled()) std::this_thread::yield();
        // Reached after a cancellation as well as after the gate opens, so this flag says that
        // main() was entered and left its loop, not that the gate was open.
        ran = true;
        --running_;
    }
    std::atomic<bool> ran{false};

private:
    std::atomic<int>& running_;
    std::atomic<int>& peak_;
    std::atomic<bool>& open_;
};

TEST(GndOperationQueueTest, RunsAtMostTheLimitAtOnceAndSkipsCancelledWork) {
    std::atomic<int> running{0}, peak{0};
    std::atomic<bool> open{false};
    // Six operations against a limit of two: four have to wait whichever ones start, and a limit
    // that is not kept would show as a peak above two.
    auto queue = GndOperationQueue::create("test", dispatch::QoS::UserInitiated, 2);
    std::vector<std::shared_ptr<GatedOperation>> ops;
    for (int i = 0; i < 6; ++i) ops.push_back(std::make_shared<GatedOperation>(running, peak, open));
    std::vector<bool> executing;
    std::mutex mu;
    // Both observers are in place before the operation is added, so no change can come too early
    // for them. They share the mutex with the checks at the end because the changes may be
    // reported from another thread.
    ops[0]->observeExecuting([&](bool v) {
        std::lock_guard lock(mu);
        executing.push_back(v);
    });
    std::vector<bool> finished;
    ops[0]->observeFinished([&](bool v) {
        std::lock_guard lock(mu);
        finished.push_back(v);
    });
    for (auto& op : ops) queue->addOperation(op);
    // With the gate closed and nothing cancelled yet, no operation can end between being added and
    // being listed, which makes the count of exactly six certain. Operations that have already
    // started are still in the list.
    auto listed = queue->operations();
    ASSERT_EQ(listed.size(), 6u);
    for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(listed[i], ops[i]);

    // The last one is cancelled while it waits: it finishes without working.
    ops[5]->cancel();
    // The result is kept and asserted only after the gate has opened. An assertion here would
    // return from the test with operations still spinning on its locals.
    const bool twoStarted = testing::waitFor([&] { return running.load() >= 2; }, kBound);
    open = true;
    ASSERT_TRUE(twoStarted) << "the queue did not start two operations";
    ASSERT_TRUE(testing::waitFor([&] { return queue->operationCount() == 0; }, kBound)) << "the queue did not drain";
    // The polled count comes first because it has a time limit. This call takes none, so it is
    // made once the queue has shown itself empty.
    queue->waitUntilAllOperationsAreFinished();
    // Exactly two: less would mean that the work did not overlap, three or more that the limit was
    // passed.
    EXPECT_EQ(peak.load(), 2);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ops[i]->ran) << i;
    EXPECT_FALSE(ops[5]->ran);
    EXPECT_TRUE(ops[5]->isFinished());
    EXPECT_EQ(queue->operationCount(), 0u);
    std::lock_guard lock(mu);
    // Registering reports nothing by itself, so the list holds just the two changes: true on the
    // start and false at the end.
    EXPECT_EQ(executing, (std::vector<bool>{true, false}));
    EXPECT_EQ(finished, std::vector<bool>{true}) << "a finished observer hears only the finished change";
}

TEST(GndOperationQueueTest, ASuspendedQueueStartsNothingUntilResumed) {
    struct Flag : GndOperation {
        std::atomic<bool> ran{false};
        void main() override { ran = true; }
    };
    auto queue = GndOperationQueue::create("suspend", dispatch::QoS::UserInitiated, 1);
    // Suspended before anything is added; a running queue could start the operation at once and
    // the checks below would race with it.
    queue->setSuspended(true);
    EXPECT_TRUE(queue->isSuspended());
    auto op = std::make_shared<Flag>();
    queue->addOperation(op);
    // Nothing can start it while suspended; the queue still lists it.
    EXPECT_EQ(queue->operationCount(), 1u);
    // Neither executing nor finished, yet counted: the operation is waiting, not dropped.
    EXPECT_FALSE(op->isExecuting() || op->isFinished());
    queue->setSuspended(false);
    ASSERT_TRUE(testing::waitFor([&] { return queue->operationCount() == 0; }, kBound)) << "resuming started nothing";
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->ran);
}

// Cancelling the queue's work stops the running operation at its next check
// and finishes the waiting ones without running them.
TEST(GndOperationQueueTest, CancelAllStopsTheRunningOneAndSkipsTheWaitingOnes) {
    std::atomic<int> running{0}, peak{0};
    std::atomic<bool> open{false};
    auto queue = GndOperationQueue::create("cancel-all", dispatch::QoS::UserInitiated, 1);
    std::vector<std::shared_ptr<GatedOperation>> ops;
    for (int i = 0; i < 3; ++i) {
        ops.push_back(std::make_shared<GatedOperation>(running, peak, open));
        queue->addOperation(ops.back());
    }
    // The first operation must be inside main() before the cancel. Cancelled while still waiting
    // it would be skipped, and its ran flag would stay false against the check below.
    const bool started = testing::waitFor([&] { return running.load() == 1; }, kBound);
    queue->cancelAllOperations();
    const bool drained = testing::waitFor([&] { return queue->operationCount() == 0; }, kBound);
    // Never leave a gated operation spinning on this frame's counters.
    open = true;
    ASSERT_TRUE(started) << "the first operation never started";
    ASSERT_TRUE(drained) << "cancelled operations did not finish";
    EXPECT_TRUE(ops[0]->isCancelled());
    // The cancelled operation leaves its loop through isCancelled(), the gate being closed, and
    // goes on to set the flag. The two behind it never get into main(), so theirs stay false.
    EXPECT_TRUE(ops[0]->ran);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(ops[i]->isCancelled()) << i;
        EXPECT_TRUE(ops[i]->isFinished()) << i;
        EXPECT_FALSE(ops[i]->ran) << i;
    }
}

// Waiting operations start by priority, the order added among equals, and
// each runs at its own service class where it names one.
TEST(GndOperationQueueTest, HigherPrioritiesStartFirstAndEqualOnesInOrder) {
    // Notes its tag, the position in which it was added, when it runs. With a limit of one the
    // recorded order is also the order of starting.
    struct Recorded : GndOperation {
        Recorded(std::mutex& mu, std::vector<int>& order, int tag) : mu_(mu), order_(order), tag_(tag) {}
        void main() override {
            std::lock_guard lock(mu_);
            order_.push_back(tag_);
        }
        std::mutex& mu_;
        std::vector<int>& order_;
        int tag_;
    };
    std::mutex mu;
    std::vector<int> order;
    auto queue = GndOperationQueue::create("priorities", dispatch::QoS::Utility, 1);
    // Held back until all five are in. Otherwise tag 0 could start on arrival, before the higher
    // priorities were there to overtake it.
    queue->setSuspended(true);
    const int priorities[] = {GndOperation::Normal, GndOperation::VeryHigh, GndOperation::Low, GndOperation::VeryHigh,
                              GndOperation::Normal};
    for (int i = 0; i < 5; ++i) {
        auto op = std::make_shared<Recorded>(mu, order, i);
        op->setQueuePriority(priorities[i]);
        // One operation asks for a service class other than the queue's Utility. The order
        // expected below rests on the priorities alone.
        if (i == 1) op->setQualityOfService(dispatch::QoS::UserInitiated);
        queue->addOperation(op);
    }
    queue->setSuspended(false);
    ASSERT_TRUE(testing::waitFor([&] { return queue->operationCount() == 0; }, kBound)) << "the queue did not drain";
    queue->waitUntilAllOperationsAreFinished();
    // Tags 1 and 3 are VeryHigh and keep the order they were added in, then come 0 and 4 as
    // Normal, and 2 as Low is last although it was added third.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 4, 2}));
}

} // namespace
} // namespace tessel::gnd
