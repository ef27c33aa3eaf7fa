#include "bluetooth/server/core/thread.h"

#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"

namespace kelp {

Thread::Thread(const char* name, bool deleteWhenDone)
    : name_(name ? strdup(name) : nullptr), deleteWhenDone_(deleteWhenDone ? 1 : 0) {}

Thread::~Thread() { std::free(name_); }

void Thread::start() {
    MutexGuard guard(startMutex_);
    pthread_t handle;
    if (ZB_Thread_Create(&handle, &Thread::body, this)) {
        handle_ = handle;
        hasHandle_ = 1;
    }
}

void* Thread::body(void* arg) {
    auto* self = static_cast<Thread*>(arg);
    // start() stores the handle under this mutex: wait for it.
    self->startMutex_.lock();
    self->startMutex_.unlock();
    if (self->name_) ZB_Thread_SetName(self->name_);
    // Read before run(): without delete-when-done the owner may destroy the
    // object as soon as run() has returned.
    const bool deleteWhenDone = self->deleteWhenDone_ != 0;
    self->run();
    if (deleteWhenDone) delete self;
    return nullptr;
}

bool Thread::started() const {
    MutexGuard guard(startMutex_);
    return hasHandle_ != 0;
}

bool Thread::setPriority(int priority) {
    pthread_t handle;
    {
        MutexGuard guard(startMutex_);
        if (!hasHandle_) return false;
        handle = handle_;
    }
    return ZB_Thread_SetPriority(handle, priority);
}

// Linux has no time-constraint class matching the one the callers describe;
// the policy is kept with the thread so that callers read back what they
// wrote.
bool Thread::setTimeConstraint(uint32_t period, uint32_t computation, uint32_t constraint, bool preemptible) {
    MutexGuard guard(startMutex_);
    if (!hasHandle_) return false;
    if (period != 0) {
        policy_.period = period;
        policy_.computation = computation;
        policy_.constraint = constraint;
    }
    policy_.preemptible = preemptible;
    return true;
}

Thread::TimeConstraintPolicy Thread::timeConstraint() const {
    MutexGuard guard(startMutex_);
    return policy_;
}

} // namespace kelp
