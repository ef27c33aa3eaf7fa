// Operation queues: the concurrency limit, order, cancellation before and
// during the work, and the state observations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/gnd_operation.h"

namespace tessel::gnd {
namespace {

class GatedOperation : public GndOperation {
public:
    GatedOperation(std::atomic<int>& running, std::atomic<int>& peak, std::atomic<bool>& open)
        : running_(running), peak_(peak), open_(open) {}
    void main() override {
        int now = ++running_;
        int p = peak_.load();
        while (now > p && !peak_.compare_exchange_weak(p, now)) {}
        while (!open_.load() && !isCancelled()) std::this_thread::yield();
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
    auto queue = GndOperationQueue::create("test", dispatch::QoS::UserInitiated, 2);
    std::vector<std::shared_ptr<GatedOperation>> ops;
    for (int i = 0; i < 6; ++i) ops.push_back(std::make_shared<GatedOperation>(running, peak, open));
    std::vector<bool> executing;
    std::mutex mu;
    ops[0]->observeExecuting([&](bool v) {
        std::lock_guard lock(mu);
        executing.push_back(v);
    });
    int finishedCalls = 0;
    ops[0]->observeFinished([&](bool v) { finishedCalls += v; });
    for (auto& op : ops) queue->addOperation(op);
    auto listed = queue->operations();
    ASSERT_EQ(listed.size(), 6u);
    for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(listed[i], ops[i]);

    // The last one is cancelled while it waits: it finishes without working.
    ops[5]->cancel();
    while (running.load() < 2) std::this_thread::yield();
    open = true;
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(peak.load(), 2);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ops[i]->ran) << i;
    EXPECT_FALSE(ops[5]->ran);
    EXPECT_TRUE(ops[5]->isFinished());
    EXPECT_EQ(queue->operationCount(), 0u);
    std::lock_guard lock(mu);
    EXPECT_EQ(executing, (std::vector<bool>{true, false}));
    EXPECT_EQ(finishedCalls, 1);
}

TEST(GndOperationQueueTest, ASuspendedQueueStartsNothingUntilResumed) {
    struct Flag : GndOperation {
        std::atomic<bool> ran{false};
        void main() override { ran = true; }
    };
    auto queue = GndOperationQueue::create("suspend", dispatch::QoS::UserInitiated, 1);
    queue->setSuspended(true);
    EXPECT_TRUE(queue->isSuspended());
    auto op = std::make_shared<Flag>();
    queue->addOperation(op);
    // Nothing can start it while suspended; the queue still lists it.
    EXPECT_EQ(queue->operationCount(), 1u);
    EXPECT_FALSE(op->isExecuting() || op->isFinished());
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->ran);
}

// Waiting operations start by priority, the order added among equals, and
// each runs at its own service class where it names one.
TEST(GndOperationQueueTest, HigherPrioritiesStartFirstAndEqualOnesInOrder) {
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
    queue->setSuspended(true);
    const int priorities[] = {GndOperation::Normal, GndOperation::VeryHigh, GndOperation::Low, GndOperation::VeryHigh,
                              GndOperation::Normal};
    for (int i = 0; i < 5; ++i) {
        auto op = std::make_shared<Recorded>(mu, order, i);
        op->setQueuePriority(priorities[i]);
        if (i == 1) op->setQualityOfService(dispatch::QoS::UserInitiated);
        queue->addOperation(op);
    }
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 4, 2}));
}

} // namespace
} // namespace tessel::gnd
