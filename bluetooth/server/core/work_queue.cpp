#include "bluetooth/server/core/work_queue.h"

#include <chrono>

namespace kelp {

namespace dispatch = tessel::dispatch;

void Task::trampoline(Task* task) {
    task->run();
    if (task->deleteAfterRun()) delete task;
}

void Task::post(const dispatch::QueuePtr& queue) {
    queue->async([this] { trampoline(this); });
}

void DelayedTask::post(const dispatch::QueuePtr& queue) {
    queue->asyncAfter(std::chrono::milliseconds(delayMs_), [this] { trampoline(this); });
}

WorkQueue::~WorkQueue() { release(); }

void WorkQueue::create(dispatch::QoS qos) {
    // A serial queue at the QoS class, relative priority 0.
    auto queue = dispatch::Queue::create(label_, dispatch::QueueKind::Serial, dispatch::Queue::global(qos));
    std::lock_guard lock(mu_);
    queue_ = std::move(queue);
}

dispatch::QueuePtr WorkQueue::queue() const {
    std::lock_guard lock(mu_);
    return queue_;
}

dispatch::QueuePtr WorkQueue::openQueue() const {
    std::lock_guard lock(mu_);
    return closed_ ? nullptr : queue_;
}

bool WorkQueue::isCurrent() const {
    auto q = queue();
    return q && q->isCurrent();
}

void WorkQueue::async(WorkBlock block) {
    if (auto q = openQueue()) q->async(std::move(block));
}

void WorkQueue::asyncAfter(uint64_t milliseconds, WorkBlock block) {
    if (auto q = openQueue()) q->asyncAfter(std::chrono::milliseconds(milliseconds), std::move(block));
}

void WorkQueue::sync(const WorkBlock& block) {
    if (auto q = openQueue()) q->sync(block);
}

bool WorkQueue::asyncTask(Task* task) {
    if (!task) return false;
    auto q = openQueue();
    if (!q) {
        if (task->deleteAfterRun()) delete task;
        return false;
    }
    task->post(q);
    return true;
}

void WorkQueue::release() {
    dispatch::QueuePtr last;
    {
        std::lock_guard lock(mu_);
        last.swap(queue_);
    }
    // `last` may be the final reference: the queue goes outside the lock.
}

void WorkQueue::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

bool WorkQueue::drainAndSuspend(dispatch::TimePoint deadline) {
    auto q = queue();
    if (!q) return true;
    if (q->isCurrent()) return false;
    // Behind every block queued so far; the suspension holds from the end
    // of this block on.
    auto drained = dispatch::Semaphore::create(0);
    dispatch::Queue* raw = q.get();
    q->async([raw, drained] {
        raw->suspend();
        drained->signal();
    });
    return drained->wait(deadline);
}

namespace {

struct GlobalQueue : WorkQueue {
    GlobalQueue(const char* label, dispatch::QoS qos) : WorkQueue(label) { create(qos); }
};

} // namespace

WorkQueue* GetRootQueue() {
    static GlobalQueue q("com.corvex.bluetooth.root", dispatch::QoS::UserInitiated);
    return &q;
}

WorkQueue* GetShoalkitQueue() {
    static GlobalQueue q("com.corvex.bluetooth.shoalkit", dispatch::QoS::UserInteractive);
    return &q;
}

WorkQueue* GetTelephonyQueue() {
    static GlobalQueue q("com.corvex.bluetooth.telephony", dispatch::QoS::UserInitiated);
    return &q;
}

WorkQueue* GetMediaQueue() {
    static GlobalQueue q("com.corvex.bluetooth.media", dispatch::QoS::UserInitiated);
    return &q;
}

bool StopGlobalQueues(dispatch::TimePoint deadline) {
    WorkQueue* const queues[] = {GetRootQueue(), GetShoalkitQueue(), GetTelephonyQueue(), GetMediaQueue()};
    // All closed before any drains: a block still draining on one cannot
    // then queue new work on another that has already been drained.
    for (WorkQueue* q : queues) q->close();
    bool drained = true;
    for (WorkQueue* q : queues) drained = q->drainAndSuspend(deadline) && drained;
    return drained;
}

} // namespace kelp
