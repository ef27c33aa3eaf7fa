// The invocation queue while the application is suspended: one invocation
// at a time, and the thread count set back on resume.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/mailengine/mf_invocation_queue.h"

namespace tessel::mail {
namespace {

// Invocations that hold until released, counting how many run at once.
struct Gate {
    // Guards open, running and started. The test takes it as well when it reads running.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // running falls again as invocations leave, while started only grows, so waiting on started
    // cannot miss one that has come and gone.
    int running = 0, started = 0;

    // The block keeps a pointer to this gate, so the gate must outlive the invocations it hands
    // out.
    std::shared_ptr<MFMonitoredInvocation> invocation() {
        return MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [this] {
                std::unique_lock lock(mutex);
                ++running;
                ++started;
                changed.notify_all();
                // Waiting gives up the mutex, so further invocations can enter and be counted
                // while this one is held.
                changed.wait(lock, [this] { return open; });
                --running;
            },
            nullptr, "gate", 18, false);
    }
    bool waitStarted(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(InvocationQueueSuspension, ASuspendedQueueRunsOneAtATimeUntilResumed) {
    auto queue = MFInvocationQueue::create("test.suspension");
    queue->setMaxThreadCount(3);
    queue->applicationWillSuspend();
    // Suspending does not nest: the single resume further down has to undo both calls.
    queue->applicationWillSuspend(); // not counted
    EXPECT_TRUE(queue->isSuspendedForApplication());
    EXPECT_EQ(queue->effectiveThreadCount(), 1u);
    EXPECT_EQ(queue->maxThreadCount(), 3u) << "the setting stays";

    Gate gate;
    for (int i = 0; i < 3; ++i) queue->addInvocation(gate.invocation());
    ASSERT_TRUE(gate.waitStarted(1));
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(gate.running, 1);
    }
    // Three were added and one is held in the gate, so the count covers the two still waiting and
    // not the running one.
    EXPECT_EQ(queue->numberOfInvocations(), 2u) << "the others wait";

    queue->applicationWillResume();
    EXPECT_FALSE(queue->isSuspendedForApplication());
    EXPECT_EQ(queue->effectiveThreadCount(), 3u);
    ASSERT_TRUE(gate.waitStarted(3)) << "the waiting ones start on resume";
    {
        std::lock_guard lock(gate.mutex);
        // The gate is still closed, so the first invocation has not left. Three running means that
        // they truly overlap.
        EXPECT_EQ(gate.running, 3);
    }
    gate.release();
    // The gate is destroyed before the queue, so the invocations have to be done with it before
    // the test returns.
    EXPECT_TRUE(queue->waitUntilIdle(std::chrono::seconds(10)));
}

} // namespace
} // namespace tessel::mail
