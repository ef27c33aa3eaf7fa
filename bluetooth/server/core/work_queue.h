// Serial work queues of the server layer: a labelled wrapper over a
// dispatch queue, the four global queues, and task objects that post
// themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace kelp {

using WorkBlock = std::function<void()>;

class WorkQueue;

// A queued work item. With delete-after-run the queue machinery owns it and
// deletes it after run(); otherwise the poster keeps it alive until run()
// has finished.
class Task {
public:
    explicit Task(bool deleteAfterRun) : deleteAfterRun_(deleteAfterRun ? 1 : 0) {}
    virtual ~Task() = default;

    virtual void run() = 0;
    // Submits the task with the trampoline.
    virtual void post(const tessel::dispatch::QueuePtr& queue);

    bool deleteAfterRun() const { return deleteAfterRun_ != 0; }

    // Calls run(), then deletes the task when it is owned.
    static void trampoline(Task* task);

private:
    uint8_t deleteAfterRun_;
};

// A task that runs its delay after being posted.
class DelayedTask : public Task {
public:
    DelayedTask(uint64_t delayMs, bool deleteAfterRun) : Task(deleteAfterRun), delayMs_(delayMs) {}
    void post(const tessel::dispatch::QueuePtr& queue) override;
    uint64_t delayMs() const { return delayMs_; }

private:
    uint64_t delayMs_;
};

class WorkQueue {
public:
    // `label` is static text, not copied. No queue until create().
    explicit WorkQueue(const char* label) : label_(label) {}
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void create(tessel::dispatch::QoS qos);
    // Dropped without a queue.
    void async(WorkBlock block);
    // The queue must exist.
    void asyncAfter(uint64_t milliseconds, WorkBlock block);
    void sync(const WorkBlock& block);
    // False without a queue; an owned task is then deleted.
    bool asyncTask(Task* task);
    // May run on another thread while others post or sync: each of those
    // holds its own reference for the whole call.
    void release();

    // Ending the process: after close() posts through this object are
    // dropped and sync returns at once; queue() still gives the queue.
    void close();
    // Waits until the blocks already on the queue have run, then keeps it
    // suspended, so nothing posted to the queue itself runs afterwards.
    // False when they had not finished by `deadline`, or when called from
    // the queue itself (it cannot wait for its own block).
    bool drainAndSuspend(tessel::dispatch::TimePoint deadline);

    const char* label() const { return label_; }
    tessel::dispatch::QueuePtr queue() const;
    bool isCurrent() const;

private:
    const char* label_;
    mutable std::mutex mu_; // guards queue_ itself, not the queue
    tessel::dispatch::QueuePtr queue_;
    bool closed_ = false;

    // The queue while open, null once closed.
    tessel::dispatch::QueuePtr openQueue() const;
};

// Global serial queues, created on first use, destroyed at exit.
WorkQueue* GetRootQueue();      // "com.corvex.bluetooth.root", user-initiated
WorkQueue* GetShoalkitQueue();  // "com.corvex.bluetooth.shoalkit", user-interactive
WorkQueue* GetTelephonyQueue(); // "com.corvex.bluetooth.telephony", user-initiated
WorkQueue* GetMediaQueue();     // "com.corvex.bluetooth.media", user-initiated

// The daemon's end, before static destruction: closes all four global
// queues, then drains and suspends each. False when one had not drained
// by `deadline`: its block still runs, so the statics must stay.
bool StopGlobalQueues(tessel::dispatch::TimePoint deadline);

} // namespace kelp
