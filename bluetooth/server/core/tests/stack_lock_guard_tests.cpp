// StackLockGuard: the stack lock is taken and released exactly once per hold.
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/stack/runtime/runtime.h"

using namespace std::chrono_literals;

namespace kelp {
namespace {

// Starts a thread that takes the stack lock and holds it until `release`
// is set; returns once it holds it.
struct Holder {
    std::promise<void> holding;
    std::promise<void> release;
    std::future<void> done;
    Holder() {
        done = std::async(std::launch::async, [this] {
            ZB_StackLock_Acquire();
            holding.set_value();
            release.get_future().wait();
            ZB_StackLock_Release();
        });
    }
};

bool lockFreeWithin(std::chrono::milliseconds wait) { return ZB_StackLock_IsFreeWithin(uint32_t(wait.count())); }

TEST(StackLockGuardTest, HoldsTheLockForItsScope) {
    std::future<void> probe;
    {
        StackLockGuard guard;
        EXPECT_TRUE(guard.held());
        probe = std::async(std::launch::async, [] {
            ZB_StackLock_Acquire();
            ZB_StackLock_Release();
        });
        EXPECT_EQ(probe.wait_for(50ms), std::future_status::timeout);
    }
    EXPECT_EQ(probe.wait_for(2s), std::future_status::ready);
}

TEST(StackLockGuardTest, DestroyedAfterUnlockDoesNotReleaseAgain) {
    Holder* holder = nullptr;
    {
        StackLockGuard guard;
        guard.unlock();
        EXPECT_FALSE(guard.held());
        // Another thread takes the lock before the guard goes away.
        holder = new Holder;
        holder->holding.get_future().wait();
    }
    // Had the guard released again, the holder's lock would be gone.
    auto probe = std::async(std::launch::async, [] {
        ZB_StackLock_Acquire();
        ZB_StackLock_Release();
    });
    EXPECT_EQ(probe.wait_for(100ms), std::future_status::timeout);
    holder->release.set_value();
    holder->done.wait();
    EXPECT_EQ(probe.wait_for(2s), std::future_status::ready);
    delete holder;
}

TEST(StackLockGuardTest, RelockedGuardReleasesAtTheEnd) {
    {
        StackLockGuard guard;
        guard.unlock();
        EXPECT_TRUE(lockFreeWithin(2s)); // free in between: listeners may run
        guard.lock();
        EXPECT_TRUE(guard.held());
    }
    EXPECT_TRUE(lockFreeWithin(2s));
}

} // namespace
} // namespace kelp
