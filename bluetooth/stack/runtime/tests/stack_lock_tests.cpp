// The stack lock and its stuck-lock watchdog, with the tick shortened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/runtime/tests/runtime_test_support.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/runtime/zb_stack_wrapper.h"

using namespace kelp_rt_test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kTickMs = 200;

std::atomic<int> stackshots{0};

int printStackshot(const char* reason, uint64_t code) {
    ++stackshots;
    std::fprintf(stderr, "stackshot %s %llx\n", reason, (unsigned long long)code);
    return 0;
}

void sleepTicks(double ticks) { std::this_thread::sleep_for(std::chrono::milliseconds(long(ticks * kTickMs))); }

bool lockFreeWithin(std::chrono::milliseconds wait) { return ZB_StackLock_IsFreeWithin(uint32_t(wait.count())); }

class StackLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_StackWrapper_SetWatchdogPeriodMs(kTickMs);
        ZB_StackWrapper_SetStackshotForTesting(printStackshot);
        ASSERT_EQ(ZB_StackWrapperToken_Init(), ZB_OK);
    }
};

TEST_F(StackLockTest, LockExcludesOtherThreads) {
    ASSERT_EQ(ZB_StackLock_Acquire(), 0);
    auto probe = std::async(std::launch::async, [] {
        ZB_StackLock_Acquire();
        ZB_StackLock_Release();
    });
    EXPECT_EQ(probe.wait_for(50ms), std::future_status::timeout);
    ASSERT_EQ(ZB_StackLock_Release(), 0);
    EXPECT_EQ(probe.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(lockFreeWithin(2s));
    EXPECT_TRUE(ZB_StackLock_IsHeld());
}

TEST_F(StackLockTest, CondWaitReleasesTheLockWhileWaiting) {
    ZB_Cond cond;
    ASSERT_TRUE(ZB_Cond_Init(&cond));
    bool ready = false;
    ZB_StackLock_Acquire();
    std::thread signaller([&] {
        ZB_StackLock_Acquire(); // only possible while the waiter sleeps
        ready = true;
        ZB_Cond_Signal(&cond);
        ZB_StackLock_Release();
    });
    while (!ready) ZB_StackLock_CondWait(&cond);
    ZB_StackLock_Release();
    signaller.join();
    EXPECT_TRUE(ZB_Cond_Destroy(&cond));
}

TEST_F(StackLockTest, LockHeldThroughTwoTicksWithoutProgressAborts) {
    EXPECT_EXIT(
        {
            mirrorLogToStderr();
            ZB_StackLock_Acquire();
            sleepTicks(20); // the watchdog ends the process long before
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGABRT),
        "stackshot BT Stack Stuck bd15dead(.|\n)*Watchdog_Timer - Stack Mutex try lock failed and watchdog "
        "has struck twice -- abort");
}

// Run in a child, so that a watchdog that strikes fails the test instead of
// ending the test program: the child reports how many stackshots the
// watchdog wrote and exits normally.
TEST_F(StackLockTest, LockHeldForOneAndAHalfTicksSurvives) {
    EXPECT_EXIT(
        {
            ZB_StackLock_Acquire();
            sleepTicks(1.5); // one tick sees it held, the next sees it free
            ZB_StackLock_Release();
            // Several more ticks with the lock free: the watchdog goes idle.
            sleepTicks(4);
            std::fprintf(stderr, "survived with %d stackshots\n", stackshots.load());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "survived with 0 stackshots");
}

// A tick that finds the lock held by a new holder forgives the strike of the
// tick before: two long holds back to back are progress, not a stuck stack.
TEST_F(StackLockTest, ALockThatChangedHandsBetweenTicksIsNotStuck) {
    EXPECT_EXIT(
        {
            ZB_StackLock_Acquire();
            sleepTicks(2.5); // the second tick to see this holder strikes once
            ZB_StackLock_Release();
            ZB_StackLock_Acquire();
            sleepTicks(2); // the third sees a new holder, the fourth the same one
            ZB_StackLock_Release();
            sleepTicks(3);
            std::fprintf(stderr, "survived with %d stackshots\n", stackshots.load());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "survived with 0 stackshots");
}

std::atomic<bool> transmitReady{false};
std::vector<bool> wakesWithTheLockFree;
bool isTransmitReady(void) { return transmitReady.load(); }
// Takes its work, then sees whether it could take the lock.
void wakeTransmitter(void) {
    transmitReady = false;
    wakesWithTheLockFree.push_back(lockFreeWithin(2s));
}

// Releasing the lock wakes the transmit thread when it has work, once the
// lock is free for it to take.
TEST_F(StackLockTest, ReleaseWakesTheTransmitterOnlyWhenItHasWork) {
    ZB_StackLock_SetReleaseHook(isTransmitReady, wakeTransmitter);
    wakesWithTheLockFree.clear();
    transmitReady = false;
    ZB_StackLock_Acquire();
    ZB_StackLock_Release();
    transmitReady = true;
    ZB_StackLock_Acquire();
    ZB_StackLock_Release();
    BT_L2CAP_Scheduler_InstallHooks();
    EXPECT_EQ(wakesWithTheLockFree, std::vector<bool>{true});
}

TEST_F(StackLockTest, BriefAcquisitionsKeepTheWatchdogQuiet) {
    EXPECT_EXIT(
        {
            for (int i = 0; i < 12; ++i) {
                ZB_StackLock_Acquire();
                sleepTicks(0.5);
                ZB_StackLock_Release();
                // Held for most of each tick, but always changing hands.
            }
            std::fprintf(stderr, "survived with %d stackshots\n", stackshots.load());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "survived with 0 stackshots");
}

TEST_F(StackLockTest, IdleWatchdogIsReArmedWithAFreshRecord) {
    EXPECT_EXIT(
        {
            mirrorLogToStderr();
            ZB_StackLock_Acquire();
            ZB_StackLock_Release();
            sleepTicks(4); // a whole period untouched: the timer suspends
            ZB_StackLock_Acquire(); // re-arms it
            sleepTicks(20);
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGABRT), "watchdog has struck twice -- abort");
}

} // namespace
