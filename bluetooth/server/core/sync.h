// Locks of the server layer: a recursive Mutex with its scoped MutexGuard,
// and a Condition that waits with a guard's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace kelp {

// Recursive: the owning thread may lock it again and must unlock it as
// often.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    bool tryLock();
    pthread_mutex_t* native() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

// Locks at construction; unlocks at destruction only while held, so an
// early unlock() is not repeated.
class MutexGuard {
public:
    explicit MutexGuard(Mutex* mutex);
    explicit MutexGuard(Mutex& mutex) : MutexGuard(&mutex) {}
    ~MutexGuard();
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    void lock();
    void unlock();
    bool held() const { return held_ != 0; }
    Mutex* mutex() const { return mutex_; }

private:
    Mutex* mutex_;
    uint8_t held_ = 0;
};

class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // The guard (or raw mutex) must be held by the caller, exactly once: a
    // recursive mutex locked twice is not released by the wait.
    void wait(MutexGuard& guard);
    void wait(Mutex& mutex);
    // Relative wait; false when it timed out, true when woken.
    bool waitFor(MutexGuard& guard, uint64_t milliseconds);
    bool waitFor(Mutex& mutex, uint64_t milliseconds);
    void signal();
    void broadcast();

private:
    pthread_cond_t cond_;
};

} // namespace kelp
