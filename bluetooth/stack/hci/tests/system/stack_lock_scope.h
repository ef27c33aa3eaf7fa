// The stack lock held for a scope, as the daemon's callers hold it around a
// call into the stack; shared by the system tests that run the stack thread.
#pragma once

#include "bluetooth/stack/runtime/runtime.h"

namespace stack_test {

class Locked {
public:
    Locked() { ZB_StackLock_Acquire(); }
    ~Locked() { ZB_StackLock_Release(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

} // namespace stack_test
