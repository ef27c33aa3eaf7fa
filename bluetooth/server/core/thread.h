// Base class of the daemon's long-running threads. A subclass supplies
// run(); start() launches a detached OS thread that names itself and calls
// run(), never before start() has stored the handle. With delete-when-done
// the object deletes itself after run() returns.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "bluetooth/server/core/sync.h"

namespace kelp {

class Thread {
public:
    Thread(const char* name, bool deleteWhenDone);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Once. A creation failure is ignored (run() never happens).
    void start();
    // Round-robin scheduling at `priority`.
    bool setPriority(int priority);
    // Replaces period, computation and constraint when `period` is non-zero,
    // and always the preemptible flag. False before start().
    bool setTimeConstraint(uint32_t period, uint32_t computation, uint32_t constraint,
                           bool preemptible);

    const char* name() const { return name_; }
    bool started() const;
    pthread_t handle() const { return handle_; }

    // The time-constraint policy as last written.
    struct TimeConstraintPolicy {
        uint32_t period = 0;
        uint32_t computation = 0;
        uint32_t constraint = 0;
        bool preemptible = true;
    };
    TimeConstraintPolicy timeConstraint() const;

protected:
    virtual void run() = 0;

private:
    static void* body(void* arg);

    char* name_ = nullptr;
    uint8_t deleteWhenDone_ = 0;
    mutable Mutex startMutex_;
    pthread_t handle_{};
    uint8_t hasHandle_ = 0;
    TimeConstraintPolicy policy_;
};

} // namespace kelp
