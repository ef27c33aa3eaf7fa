// WorkQueue, tasks and the global queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/core/work_queue.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace kelp {
namespace {

TEST(WorkQueueTest, BlocksRunInOrderOneAtATime) {
    WorkQueue q("com.corvex.bluetooth.test");
    q.create(tessel::dispatch::QoS::Default);
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i)
        q.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    q.sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(WorkQueueTest, WithoutAQueueBlocksAreDropped) {
    WorkQueue q("never.created");
    bool ran = false;
    q.async([&] { ran = true; });
    q.sync([&] { ran = true; });
    EXPECT_FALSE(ran);
    q.create(tessel::dispatch::QoS::Utility);
    q.release();
    EXPECT_EQ(q.queue(), nullptr);
    q.async([&] { ran = true; });
    EXPECT_FALSE(ran);
}

// A service releases its queue on its own thread when it stops, while its
// manager may still post to it or wait on it.
TEST(WorkQueueTest, ReleasedWhileAnotherThreadPostsAndWaits) {
    for (int round = 0; round < 300; ++round) {
        WorkQueue q("com.corvex.bluetooth.test.release");
        q.create(tessel::dispatch::QoS::Default);
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            while (!go) std::this_thread::yield();
            q.release();
        });
        go = true;
        for (int i = 0; i < 20; ++i) {
            q.async([] {});
            q.sync([] {});
        }
        releaser.join();
        EXPECT_EQ(q.queue(), nullptr);
    }
}

TEST(WorkQueueTest, AsyncAfterWaitsItsDelay) {
    WorkQueue q("com.corvex.bluetooth.test.after");
    q.create(tessel::dispatch::QoS::Default);
    std::promise<Clock::time_point> when;
    const auto t0 = Clock::now();
    q.asyncAfter(150, [&] { when.set_value(Clock::now()); });
    auto f = when.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_GE(f.get() - t0, 145ms);
}

std::atomic<int> destroyedTasks{0};

class CountingTask : public Task {
public:
    CountingTask(bool owned, std::atomic<int>* runs) : Task(owned), runs_(runs) {}
    ~CountingTask() override { destroyedTasks.fetch_add(1); }
    void run() override { runs_->fetch_add(1); }

private:
    std::atomic<int>* runs_;
};

class DelayedCountingTask : public DelayedTask {
public:
    DelayedCountingTask(uint64_t ms, std::promise<Clock::time_point>* when) : DelayedTask(ms, true), when_(when) {}
    void run() override { when_->set_value(Clock::now()); }

private:
    std::promise<Clock::time_point>* when_;
};

TEST(WorkQueueTaskTest, OwnedTasksAreDeletedAfterRunOthersAreNot) {
    WorkQueue q("com.corvex.bluetooth.test.tasks");
    q.create(tessel::dispatch::QoS::Default);
    std::atomic<int> runs{0};
    destroyedTasks = 0;
    CountingTask kept(false, &runs);
    EXPECT_TRUE(q.asyncTask(new CountingTask(true, &runs)));
    EXPECT_TRUE(q.asyncTask(&kept));
    q.sync([] {});
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(destroyedTasks.load(), 1);

    std::promise<Clock::time_point> when;
    const auto t0 = Clock::now();
    EXPECT_TRUE(q.asyncTask(new DelayedCountingTask(120, &when)));
    auto f = when.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_GE(f.get() - t0, 115ms);
}

TEST(WorkQueueTaskTest, WithoutAQueueOwnedTasksAreDestroyedOthersLeftAlone) {
    WorkQueue q("never.created");
    std::atomic<int> runs{0};
    destroyedTasks = 0;
    EXPECT_FALSE(q.asyncTask(new CountingTask(true, &runs)));
    EXPECT_EQ(destroyedTasks.load(), 1);
    {
        CountingTask kept(false, &runs);
        EXPECT_FALSE(q.asyncTask(&kept));
        EXPECT_EQ(destroyedTasks.load(), 1);
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(GlobalQueuesTest, LabelsAndIdentity) {
    struct Case {
        WorkQueue* (*get)();
        const char* label;
    } cases[] = {
        {GetRootQueue, "com.corvex.bluetooth.root"},
        {GetShoalkitQueue, "com.corvex.bluetooth.shoalkit"},
        {GetTelephonyQueue, "com.corvex.bluetooth.telephony"},
        {GetMediaQueue, "com.corvex.bluetooth.media"},
    };
    for (const Case& c : cases) {
        WorkQueue* q = c.get();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q, c.get());
        EXPECT_STREQ(q->label(), c.label);
        ASSERT_NE(q->queue(), nullptr);
        EXPECT_EQ(q->queue()->label(), c.label);
        bool current = false;
        q->sync([&] { current = q->isCurrent(); });
        EXPECT_TRUE(current);
    }
}

} // namespace
} // namespace kelp
