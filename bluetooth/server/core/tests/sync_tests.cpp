// Mutex, MutexGuard and Condition of the server layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "bluetooth/server/core/sync.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace kelp {
namespace {

// Whether another thread can lock `m` within `wait` (it unlocks at once).
bool lockableElsewhere(Mutex& m, std::chrono::milliseconds wait) {
    auto f = std::async(std::launch::async, [&m] {
        m.lock();
        m.unlock();
    });
    return f.wait_for(wait) == std::future_status::ready;
}

TEST(MutexTest, OwnerMayLockAgainAndMustUnlockAsOften) {
    Mutex m;
    m.lock();
    EXPECT_TRUE(m.tryLock());
    m.unlock();
    auto probe = std::async(std::launch::async, [&m] { return m.tryLock(); });
    EXPECT_FALSE(probe.get()); // still held once
    m.unlock();
    EXPECT_TRUE(lockableElsewhere(m, 2s));
}

TEST(MutexGuardTest, EarlyUnlockIsNotRepeatedAndRelockIsReleased) {
    Mutex m;
    {
        MutexGuard g(m);
        EXPECT_TRUE(g.held());
        g.unlock();
        EXPECT_FALSE(g.held());
        // Someone else takes it now; the guard's destruction must not
        // release their hold.
        m.lock();
    }
    auto probe = std::async(std::launch::async, [&m] { return m.tryLock(); });
    EXPECT_FALSE(probe.get());
    m.unlock();

    {
        MutexGuard g(&m);
        g.unlock();
        g.lock();
        EXPECT_TRUE(g.held());
    }
    EXPECT_TRUE(lockableElsewhere(m, 2s));
}

TEST(ConditionTest, WaitForTimesOutAfterSecondsPlusMilliseconds) {
    Mutex m;
    Condition c;
    MutexGuard g(m);
    const auto t0 = Clock::now();
    EXPECT_FALSE(c.waitFor(g, 1500));
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, 1450ms);
    EXPECT_LT(waited, 3s);
    EXPECT_TRUE(g.held());
}

TEST(ConditionTest, SignalAndBroadcastWakeWaiters) {
    Mutex m;
    Condition c;
    bool go = false;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        MutexGuard g(m);
        while (!go) {
            if (!c.waitFor(g, 5000)) return;
        }
        woken.fetch_add(1);
    };
    std::thread a(waiter), b(waiter);
    std::this_thread::sleep_for(50ms);
    {
        MutexGuard g(m);
        go = true;
        c.broadcast();
    }
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);

    bool ready = false;
    std::thread s([&] {
        std::this_thread::sleep_for(50ms);
        MutexGuard g(m);
        ready = true;
        c.signal();
    });
    {
        MutexGuard g(m);
        while (!ready) c.wait(g);
    }
    s.join();
}

} // namespace
} // namespace kelp
