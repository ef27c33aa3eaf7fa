#include "bluetooth/server/core/sync.h"

#include <errno.h>
#include <time.h>

namespace kelp {

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

void Mutex::lock() { pthread_mutex_lock(&mutex_); }

void Mutex::unlock() { pthread_mutex_unlock(&mutex_); }

bool Mutex::tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

MutexGuard::MutexGuard(Mutex* mutex) : mutex_(mutex) {
    held_ = 1;
    mutex_->lock();
}

MutexGuard::~MutexGuard() {
    if (held_) mutex_->unlock();
}

void MutexGuard::lock() {
    held_ = 1;
    mutex_->lock();
}

void MutexGuard::unlock() {
    held_ = 0;
    mutex_->unlock();
}

Condition::Condition() { pthread_cond_init(&cond_, nullptr); }

Condition::~Condition() { pthread_cond_destroy(&cond_); }

void Condition::wait(MutexGuard& guard) { wait(*guard.mutex()); }

void Condition::wait(Mutex& mutex) { pthread_cond_wait(&cond_, mutex.native()); }

bool Condition::waitFor(MutexGuard& guard, uint64_t milliseconds) { return waitFor(*guard.mutex(), milliseconds); }

bool Condition::waitFor(Mutex& mutex, uint64_t milliseconds) {
    // The condition uses the default (wall) clock: an absolute deadline of
    // now + whole seconds + the remaining milliseconds.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += time_t(milliseconds / 1000);
    ts.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&cond_, mutex.native(), &ts) != ETIMEDOUT;
}

void Condition::signal() { pthread_cond_signal(&cond_); }

void Condition::broadcast() { pthread_cond_broadcast(&cond_); }

} // namespace kelp
