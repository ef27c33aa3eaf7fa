// MFConditionLock across threads, and the diagnostics registry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/mailengine/support/mf_condition_lock.h"
#include "platform/mailengine/support/mf_diagnostics.h"

namespace tessel::mail {
namespace {

using namespace std::chrono_literals;

// Checks a lock that carries a number its waiters can wait for, and a registry that joins the
// texts of its generators into one dump. Whoever holds the lock may set a new number while
// releasing it, which is what lets a waiter for that number proceed. The registry is shared by the
// whole process and is given plain pointers, so a test must take its generators out again before
// they are destroyed. Several checks use a second thread, since blocking and ownership cannot be
// seen from one.
TEST(MFConditionLock, PauseCounterHoldsBackTheWorkerUntilZero) {
    // The change manager's pattern: pause/resume move the condition, the
    // worker waits for 0.
    MFConditionLock lock("processing", 0);
    // The condition is read while the lock is held and raised in the same release, so two callers
    // cannot lose a step. Two pauses take it from 0 to 2, and two resumes bring it back.
    auto pause = [&] {
        lock.lock();
        lock.unlockWithCondition(lock.condition() + 1);
    };
    auto resume = [&] {
        lock.lock();
        lock.unlockWithCondition(lock.condition() - 1);
    };
    pause();
    pause();
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        lock.lockWhenCondition(0);
        lock.unlock();
        ran = true;
    });
    std::this_thread::sleep_for(50ms);
    resume();
    std::this_thread::sleep_for(50ms);
    // After one resume the condition is 1, so the worker waiting for 0 must still be blocked.
    EXPECT_FALSE(ran) << "one pause is still held";
    resume();
    worker.join();
    EXPECT_TRUE(ran);
    // The worker's plain unlock leaves the condition as it found it.
    EXPECT_EQ(lock.condition(), 0);
}

TEST(MFConditionLock, TimedWaitGivesUpWithoutTheLock) {
    MFConditionLock lock("autosaving in progress lock", 2);
    auto start = MFConditionLock::Clock::now();
    // The condition is 2 and nobody changes it, so the wait for 1 runs to its deadline and returns
    // without holding the lock.
    EXPECT_FALSE(lock.lockWhenConditionBeforeDate(1, start + 100ms));
    EXPECT_GE(MFConditionLock::Clock::now() - start, 100ms);
    EXPECT_FALSE(lock.tryLockWhenCondition(1));
    // The lock was not taken by the failed waits.
    ASSERT_TRUE(lock.tryLock());
    lock.unlockWithCondition(1);
    EXPECT_TRUE(lock.lockWhenConditionBeforeDate(1, MFConditionLock::Clock::now() + 1s));
    // Held: another thread cannot take it, whatever the condition.
    std::thread([&] { EXPECT_FALSE(lock.lockBeforeDate(MFConditionLock::Clock::now() + 20ms)); }).join();
    lock.unlock();
}

TEST(MFConditionLock, DelegateHearsOfABlockingWaitOnly) {
    struct Delegate : MFConditionLockDelegate {
        std::atomic<int> waits{0};
        int64_t lastCondition = -1;
        void conditionLockWillWaitForCondition(MFConditionLock&, int64_t c) override {
            // Stored before the counter goes up. The test reads this plain field only after seeing
            // the atomic counter change, so it is sure to see the value.
            lastCondition = c;
            ++waits;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto lock = MFConditionLock::initWithNameConditionAndDelegate("d", 1, delegate);
    EXPECT_EQ(lock->name(), "d");
    lock->lockWhenCondition(1);
    lock->unlockWithCondition(3);
    // The condition was already 1 and the lock free, so lockWhenCondition(1) did not block and the
    // delegate heard nothing.
    EXPECT_EQ(delegate->waits, 0);
    std::thread t([&] {
        lock->lockWhenCondition(5);
        lock->unlock();
    });
    ASSERT_TRUE([&] {
        // Polls for up to about a second, 200 times 5 ms, until the other thread has reported its
        // wait.
        for (int i = 0; i < 200 && delegate->waits == 0; ++i) std::this_thread::sleep_for(5ms);
        return delegate->waits == 1;
    }());
    EXPECT_EQ(delegate->lastCondition, 5);
    lock->lock();
    // Setting the condition to 5 releases the waiting thread; without it the join would never
    // return.
    lock->unlockWithCondition(5);
    t.join();
}

TEST(MFConditionLockDeathTest, UnlockByANonHolderAborts) {
    MFConditionLock lock("x", 0);
    EXPECT_DEATH(lock.unlock(), "does not hold it");
    lock.lock();
    // This time the lock is held, but by another thread than the one unlocking. The death check
    // runs its statement in a child process, so the lock here is still held and can be released
    // normally afterwards.
    EXPECT_DEATH(std::thread([&] { lock.unlockWithCondition(4); }).join(), "does not hold it");
    lock.unlock();
}

class Generator : public MFDiagnosticsGenerator {
public:
    explicit Generator(std::string text) : text_(std::move(text)) {}
    std::string copyDiagnosticInformation() override {
        ++calls;
        // Runs inside the dump, which lets a test change the registry or stall at that very point.
        if (onCall) onCall();
        return text_;
    }
    std::function<void()> onCall;
    std::atomic<int> calls{0};

private:
    std::string text_;
};

TEST(MFDiagnostics, DumpsGeneratorsInOrderUntilRemoved) {
    auto& diag = MFDiagnostics::sharedController();
    Generator a("A"), b("B"), c("C");
    diag.addDiagnosticsGenerator(&a);
    diag.addDiagnosticsGenerator(&b);
    diag.addDiagnosticsGenerator(&a); // once only
    diag.addDiagnosticsGenerator(&c);
    EXPECT_EQ(diag.copyDiagnosticInformation(), "A\nB\nC\n");
    // A generator that removes a later one during the dump: it is skipped.
    a.onCall = [&] { diag.removeDiagnosticsGenerator(&b); };
    // The removal comes from the thread doing the dump, so it must not wait for that dump to end,
    // or it would block itself. The dump must also notice that b has gone before reaching it.
    EXPECT_EQ(diag.copyDiagnosticInformation(), "A\nC\n");
    diag.removeDiagnosticsGenerator(&a);
    diag.removeDiagnosticsGenerator(&c);
    EXPECT_EQ(diag.copyDiagnosticInformation(), "");
}

TEST(MFDiagnostics, RemovalWaitsForADumpInProgress) {
    auto& diag = MFDiagnostics::sharedController();
    auto slow = std::make_unique<Generator>("slow");
    std::atomic<bool> inside{false};
    slow->onCall = [&] {
        inside = true;
        std::this_thread::sleep_for(100ms);
    };
    diag.addDiagnosticsGenerator(slow.get());
    std::string text;
    std::thread dumper([&] { text = diag.copyDiagnosticInformation(); });
    while (!inside) std::this_thread::yield();
    // Called from another thread while the dump sleeps inside the generator, so it has to block
    // until the generator has been left.
    diag.removeDiagnosticsGenerator(slow.get());
    // Once removal returned the generator may go: the dump is over.
    EXPECT_EQ(slow->calls, 1);
    // Destroyed before the dumping thread is joined: from here on that thread may finish its text
    // but must not touch the generator.
    slow.reset();
    dumper.join();
    // Read only after the join, as the other thread writes text. The dump already under way keeps
    // what the removed generator returned.
    EXPECT_EQ(text, "slow\n");
}

} // namespace
} // namespace tessel::mail
