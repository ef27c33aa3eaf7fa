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

bool WorkQueue::isCurrent() const {
    auto q = queue();
    return q && q->isCurrent();
}

void WorkQueue::async(WorkBlock block) {
    if (auto q = queue()) q->async(std::move(block));
}

void WorkQueue::asyncAfter(uint64_t milliseconds, WorkBlock block) {
    if (auto q = queue()) q->asyncAfter(std::chrono::milliseconds(milliseconds), std::move(block));
}

void WorkQueue::sync(const WorkBlock& block) {
    if (auto q = queue()) q->sync(block);
}

bool WorkQueue::asyncTask(Task* task) {
    if (!task) return false;
    auto q = queue();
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

namespace {

// Kept for the life of the process: never destroyed, so blocks still
// queued at exit find their queue.
WorkQueue* makeGlobal(const char* label, dispatch::QoS qos) {
    auto* q = new WorkQueue(label);
    q->create(qos);
    return q;
}

} // namespace

WorkQueue* GetRootQueue() {
    static WorkQueue* q = makeGlobal("com.corvex.bluetooth.root", dispatch::QoS::UserInitiated);
    return q;
}

WorkQueue* GetShoalkitQueue() {
    static WorkQueue* q = makeGlobal("com.corvex.bluetooth.shoalkit", dispatch::QoS::UserInteractive);
    return q;
}

WorkQueue* GetTelephonyQueue() {
    static WorkQueue* q = makeGlobal("com.corvex.bluetooth.telephony", dispatch::QoS::UserInitiated);
    return q;
}

WorkQueue* GetMediaQueue() {
    static WorkQueue* q = makeGlobal("com.corvex.bluetooth.media", dispatch::QoS::UserInitiated);
    return q;
}

} // namespace kelp
