// Scoped hold of the global stack lock around calls into the protocol
// stack. The stack lock is not recursive: call unlock() before notifying
// listeners, posting work or waiting for a stack completion.
#pragma once

#include <cstdint>

namespace kelp {

class StackLockGuard {
public:
    StackLockGuard();  // takes the stack lock
    ~StackLockGuard(); // releases it only while held
    StackLockGuard(const StackLockGuard&) = delete;
    StackLockGuard& operator=(const StackLockGuard&) = delete;

    // Takes the lock again after an early unlock().
    void lock();
    void unlock();
    bool held() const { return held_ != 0; }

private:
    uint8_t held_ = 0;
};

} // namespace kelp
