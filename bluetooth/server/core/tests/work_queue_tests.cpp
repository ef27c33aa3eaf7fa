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
#include "bluetooth/server/core/tests/fresh_process.h"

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

// The end of the daemon: what was queued before still runs, in order, and
// nothing that comes later does, through the object or to the queue itself.
TEST(WorkQueueTest, ClosedQueueDrainsWhatWasQueuedThenRunsNothing) {
    WorkQueue q("com.corvex.bluetooth.test.drain");
    q.create(tessel::dispatch::QoS::Default);
    std::vector<int> order;
    for (int i = 0; i < 200; ++i)
        q.async([&order, i] {
            std::this_thread::sleep_for(50us);
            order.push_back(i);
        });
    q.close();
    bool lateRan = false;
    q.async([&] { lateRan = true; });
    q.sync([&] { lateRan = true; });
    std::atomic<int> taskRuns{0};
    CountingTask kept(false, &taskRuns);
    EXPECT_FALSE(q.asyncTask(&kept));

    ASSERT_TRUE(q.drainAndSuspend(tessel::dispatch::timeFromNow(10s)));
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(lateRan);
    EXPECT_EQ(taskRuns, 0);

    // Posted to the queue itself, as holders of queue() do: held, not run.
    auto direct = tessel::dispatch::Semaphore::create(0);
    ASSERT_NE(q.queue(), nullptr);
    q.queue()->async([direct] { direct->signal(); });
    EXPECT_FALSE(direct->wait(tessel::dispatch::timeFromNow(100ms)));
    q.queue()->resume();
    EXPECT_TRUE(direct->wait(tessel::dispatch::timeFromNow(10s)));
}

// A drain that cannot finish says so instead of waiting for ever: a block
// still running at the deadline, or the drain asked for on the queue itself.
TEST(WorkQueueTest, DrainThatCannotFinishReportsIt) {
    WorkQueue q("com.corvex.bluetooth.test.stuck");
    q.create(tessel::dispatch::QoS::Default);
    auto fromItself = std::make_shared<std::promise<bool>>();
    q.async([&q, fromItself] { fromItself->set_value(q.drainAndSuspend(tessel::dispatch::kForever)); });
    EXPECT_FALSE(fromItself->get_future().get());

    auto release = tessel::dispatch::Semaphore::create(0);
    q.async([release] { release->wait(); });
    q.close();
    EXPECT_FALSE(q.drainAndSuspend(tessel::dispatch::timeFromNow(50ms)));
    release->signal();
}

// The daemon's end stops the four queues once, so in a process of its own:
// all that was queued runs, and work that a draining block hands on, through
// the queue objects to another queue or to its own, is not run.
TEST(GlobalQueuesTest, StoppingRunsWhatWasQueuedAndNothingHandedOn) {
    testing::inFreshProcess([] {
        WorkQueue* const queues[] = {GetRootQueue(), GetShoalkitQueue(), GetTelephonyQueue(), GetMediaQueue()};
        auto gate = tessel::dispatch::Semaphore::create(0);
        std::atomic<bool> handedOnRan{false};
        // Holds the media queue, drained last, until the queues are closed.
        GetMediaQueue()->async([&] {
            gate->wait();
            GetRootQueue()->async([&] { handedOnRan = true; });
            GetRootQueue()->sync([&] { handedOnRan = true; });
            GetMediaQueue()->async([&] { handedOnRan = true; });
        });
        std::atomic<int> ran[4] = {0, 0, 0, 0};
        for (int i = 0; i < 50; ++i)
            for (int q = 0; q < 4; ++q)
                queues[q]->async([&ran, q] {
                    std::this_thread::sleep_for(20us);
                    ran[q].fetch_add(1);
                });
        std::thread opener([&] {
            // A closed queue no longer runs a sync block.
            for (bool open = true; open;) {
                open = false;
                GetTelephonyQueue()->sync([&] { open = true; });
                std::this_thread::yield();
            }
            gate->signal();
        });
        EXPECT_TRUE(StopGlobalQueues(tessel::dispatch::timeFromNow(20s)));
        opener.join();
        for (int q = 0; q < 4; ++q) EXPECT_EQ(ran[q].load(), 50) << queues[q]->label();
        EXPECT_FALSE(handedOnRan);
    });
}

} // namespace
} // namespace kelp
