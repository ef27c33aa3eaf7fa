/*
 * Implements a mutex that can also be taken only when an integer condition has a given value.
 * Every lock variant goes through acquire, which waits on one condition variable; the internal
 * mutex guards the state only briefly, and locked_ and owner_ represent the long hold. The lock is
 * not recursive.
 */
#include "platform/mailengine/support/mf_condition_lock.h"

#include <cstdio>
#include <cstdlib>

namespace tessel::mail {

MFConditionLock::MFConditionLock(std::string name, int64_t condition,
                                 std::shared_ptr<MFConditionLockDelegate> delegate)
    : name_(std::move(name)), delegate_(std::move(delegate)), condition_(condition) {}

std::shared_ptr<MFConditionLock> MFConditionLock::initWithNameConditionAndDelegate(
    std::string name, int64_t condition, std::shared_ptr<MFConditionLockDelegate> delegate) {
    return std::make_shared<MFConditionLock>(std::move(name), condition, std::move(delegate));
}

int64_t MFConditionLock::condition() const {
    std::lock_guard lock(mutex_);
    return condition_;
}

bool MFConditionLock::acquire(bool anyCondition, int64_t condition, const Clock::time_point* deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !locked_ && (anyCondition || condition_ == condition); };
    if (!ready()) {
        // The try variants pass the current time as deadline, so they return here without waiting
        // or telling the delegate.
        if (deadline && Clock::now() >= *deadline) return false;
        if (delegate_) {
            // Told without our mutex held, so it may look at the lock.
            lock.unlock();
            delegate_->conditionLockWillWaitForCondition(*this, condition);
            lock.lock();
        }
        // The state may have changed while the delegate ran, so both waits test the predicate
        // before sleeping.
        if (deadline) {
            if (!cv_.wait_until(lock, *deadline, ready)) return false;
        } else {
            cv_.wait(lock, ready);
        }
    }
    locked_ = true;
    owner_ = std::this_thread::get_id();
    return true;
}

void MFConditionLock::lock() { acquire(true, 0, nullptr); }

bool MFConditionLock::tryLock() {
    auto now = Clock::now();
    return acquire(true, 0, &now);
}

bool MFConditionLock::lockBeforeDate(Clock::time_point deadline) { return acquire(true, 0, &deadline); }

void MFConditionLock::lockWhenCondition(int64_t condition) { acquire(false, condition, nullptr); }

bool MFConditionLock::tryLockWhenCondition(int64_t condition) {
    auto now = Clock::now();
    return acquire(false, condition, &now);
}

bool MFConditionLock::lockWhenConditionBeforeDate(int64_t condition, Clock::time_point deadline) {
    return acquire(false, condition, &deadline);
}

void MFConditionLock::unlock() {
    std::lock_guard lock(mutex_);
    if (!locked_ || owner_ != std::this_thread::get_id()) {
        // Unlocking a lock one does not hold would let two threads in.
        std::fprintf(stderr, "MFConditionLock \"%s\": unlocked by a thread that does not hold it\n", name_.c_str());
        std::abort();
    }
    locked_ = false;
    owner_ = {};
    // Waiters may want different conditions; waking just one could pick a thread that cannot
    // proceed.
    cv_.notify_all();
}

void MFConditionLock::unlockWithCondition(int64_t condition) {
    {
        std::lock_guard lock(mutex_);
        // Only the holder may change the condition; for other threads it stays as it is and
        // unlock() aborts. Since locked_ remains set until then, no waiter gets in between.
        if (locked_ && owner_ == std::this_thread::get_id()) condition_ = condition;
    }
    unlock();
}

} // namespace tessel::mail
