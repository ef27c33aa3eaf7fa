#include "bluetooth/server/core/stack_lock_guard.h"

#include "bluetooth/stack/runtime/runtime.h"

namespace kelp {

StackLockGuard::StackLockGuard() {
    held_ = 1;
    ZB_StackLock_Acquire();
}

StackLockGuard::~StackLockGuard() {
    if (held_) ZB_StackLock_Release();
}

void StackLockGuard::lock() {
    held_ = 1;
    ZB_StackLock_Acquire();
}

void StackLockGuard::unlock() {
    held_ = 0;
    ZB_StackLock_Release();
}

} // namespace kelp
