// MFConditionLock: a lock with an integer condition; a thread can wait for
// the lock to be free while the condition holds a given value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessel::mail {

class MFConditionLock;

// Told before a thread blocks on the lock; for tracing stalls.
class MFConditionLockDelegate {
public:
    virtual ~MFConditionLockDelegate() = default;
    virtual void conditionLockWillWaitForCondition(MFConditionLock& lock, int64_t condition) = 0;
};

class MFConditionLock {
public:
    using Clock = std::chrono::steady_clock;

    MFConditionLock(std::string name, int64_t condition,
                    std::shared_ptr<MFConditionLockDelegate> delegate = nullptr);
    MFConditionLock(const MFConditionLock&) = delete;
    MFConditionLock& operator=(const MFConditionLock&) = delete;

    static std::shared_ptr<MFConditionLock> initWithNameConditionAndDelegate(
        std::string name, int64_t condition, std::shared_ptr<MFConditionLockDelegate> delegate);

    const std::string& name() const { return name_; }
    // The condition as last set; read without the lock it may be stale.
    int64_t condition() const;

    void lock();
    bool tryLock();
    bool lockBeforeDate(Clock::time_point deadline);
    void lockWhenCondition(int64_t condition);
    bool tryLockWhenCondition(int64_t condition);
    // False when the deadline passed first; the lock is then not held.
    bool lockWhenConditionBeforeDate(int64_t condition, Clock::time_point deadline);

    // Only the holder may unlock; anything else aborts.
    void unlock();
    void unlockWithCondition(int64_t condition);

private:
    bool acquire(bool anyCondition, int64_t condition, const Clock::time_point* deadline);

    const std::string name_;
    const std::shared_ptr<MFConditionLockDelegate> delegate_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool locked_ = false;
    std::thread::id owner_;
    int64_t condition_;
};

} // namespace tessel::mail
