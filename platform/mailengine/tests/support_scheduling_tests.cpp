// Schedulers and the priority queue.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mailengine/support/mf_queue.h"
#include "platform/mailengine/support/mf_scheduler.h"
#include "platform/runloop/runloop.h"

namespace tessel::mail {
namespace {

using namespace std::chrono_literals;

struct Job {
    int priority;
    std::string name;
};
using JobRef = std::shared_ptr<Job>;

std::vector<std::string> namesOf(const std::vector<JobRef>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) out.push_back(j->name);
    return out;
}

TEST(MFQueue, OrdersByItsComparatorAndKeepsArrivalOrderAmongEquals) {
    auto queue = MFQueue<JobRef>::priorityQueueWithComparator(
        [](const JobRef& a, const JobRef& b) { return a->priority - b->priority; });
    std::vector<JobRef> jobs = {std::make_shared<Job>(Job{2, "b1"}), std::make_shared<Job>(Job{1, "a"}),
                                std::make_shared<Job>(Job{2, "b2"}), std::make_shared<Job>(Job{3, "c"})};
    for (const auto& j : jobs) queue->enqueue(j);
    EXPECT_EQ(namesOf(queue->allObjects()), (std::vector<std::string>{"a", "b1", "b2", "c"}));
    queue->dequeueObject(jobs[0]);
    queue->dequeueObject(std::make_shared<Job>(Job{2, "b2"})); // another object: nothing
    EXPECT_EQ(queue->count(), 3u);
    EXPECT_EQ(queue->dequeue()->name, "a");
    EXPECT_EQ(namesOf(queue->drain()), (std::vector<std::string>{"b2", "c"}));
    EXPECT_EQ(queue->dequeue(), nullptr);
}

// A comparison that queues more items (its owner's model loading on the
// first question and telling observers who queue) must not leave the
// search reading storage the queue has given up.
TEST(MFQueue, AComparisonThatQueuesMoreItemsLeavesEveryItemQueuedOnceInOrder) {
    std::shared_ptr<MFQueue<JobRef>> queue;
    std::vector<JobRef> later;
    for (int i = 0; i < 64; ++i) later.push_back(std::make_shared<Job>(Job{100 + i, "later" + std::to_string(i)}));
    bool loaded = false;
    queue = MFQueue<JobRef>::priorityQueueWithComparator([&](const JobRef& a, const JobRef& b) {
        if (!loaded) {
            loaded = true;
            // Enough to make the queue's storage move.
            for (const auto& j : later) queue->enqueue(j);
        }
        return a->priority - b->priority;
    });
    for (int p : {5, 1, 3}) queue->enqueue(std::make_shared<Job>(Job{p, "p" + std::to_string(p)}));
    const auto& all = queue->allObjects();
    ASSERT_EQ(all.size(), 67u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const JobRef& a, const JobRef& b) { return a->priority < b->priority; }));
    EXPECT_EQ(all.front()->name, "p1");
}

TEST(MFScheduler, RunsWhereEachSchedulerSays) {
    runloop::RunLoop::setMainThread();
    // Serial: one block at a time, in order, off the calling thread.
    auto serial = MFScheduler::serialDispatchQueueSchedulerWithNameQualityOfService("com.corvex.test.serial", 25);
    ASSERT_TRUE(serial->queue());
    EXPECT_EQ(serial->queue()->label(), "com.corvex.test.serial");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offCaller{true};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
        serial->performBlock([&, i] {
            if (++running > 1) overlapped = true;
            if (std::this_thread::get_id() == caller) offCaller = false;
            std::this_thread::sleep_for(100us);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
        });
    }
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return order.size() == 20;
        },
        10s));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(offCaller);

    // Main thread: on a later turn of the main run loop.
    bool onMain = false;
    MFScheduler::mainThreadScheduler()->performBlock([&] { onMain = runloop::RunLoop::isMainThread(); });
    EXPECT_FALSE(onMain);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return onMain; }, 10s));

    // Immediate: at once, with the token answered being the one it got.
    std::shared_ptr<MFCancelationToken> seen;
    auto token = MFScheduler::immediateScheduler()->performCancelableBlock(
        [&](const std::shared_ptr<MFCancelationToken>& t) { seen = t; });
    EXPECT_EQ(seen, token);
    EXPECT_FALSE(token->isCanceled());
}

} // namespace
} // namespace tessel::mail
