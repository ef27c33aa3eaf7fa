/*
 * Runs prioritised background calls on a concurrent dispatch queue, with the queue object itself
 * limiting how many run at once. An added invocation waits in a sorted list until pump() moves it
 * to the running list and hands it to a worker. When it ends, the worker removes it and pumps
 * again, so each finished job makes room for the next. One mutex guards both lists and the limits,
 * and it is released before pump() is called, since pump() takes it itself.
 */
#include "platform/mailengine/mf_invocation_queue.h"

#include <algorithm>

#include "platform/foundation/gnd_notification_center.h"

namespace tessel::mail {

std::shared_ptr<MFMonitoredInvocation> MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
    std::function<void()> selector, std::shared_ptr<void> target, std::string taskName, int priority,
    bool canBeCancelled) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<MFMonitoredInvocation> inv(new MFMonitoredInvocation());
    inv->selector_ = std::move(selector);
    inv->target_ = std::move(target);
    inv->taskName_ = std::move(taskName);
    inv->monitor_ = MFActivityMonitor::create();
    inv->monitor_->setTaskName(inv->taskName_);
    inv->monitor_->setPriority(priority);
    inv->monitor_->setCanBeCancelled(canBeCancelled);
    return inv;
}

void MFMonitoredInvocation::invoke() {
    // What the call holds goes when it has run (or was cancelled), here,
    // before the queue counts the job done: a copy of the job still held by a
    // worker must not be where the target's last owner lets it go after a
    // waiter has seen the queue idle.
    auto selector = std::move(selector_);
    auto target = std::move(target_);
    auto ended = std::move(ended_);
    // Cancellation is looked at once, before the call; a later cancel does not interrupt it here.
    // A skipped call still reaches the ended handler and the notification below.
    if (!monitor_->shouldCancel() && selector) {
        MFActivityMonitor::Scope scope(monitor_);
        selector();
    }
    if (ended) ended();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MonitoredActivityEnded, monitor_.get());
}

std::shared_ptr<MFInvocationQueue> MFInvocationQueue::create(std::string label) {
    return std::shared_ptr<MFInvocationQueue>(new MFInvocationQueue(std::move(label)));
}

std::shared_ptr<MFInvocationQueue> MFInvocationQueue::sharedInvocationQueue() {
    static const std::shared_ptr<MFInvocationQueue> shared = create("com.corvex.mail.sharedInvocationQueue");
    return shared;
}

// Reads the member label_, not the moved-from parameter; this relies on label_ being declared
// before workers_.
MFInvocationQueue::MFInvocationQueue(std::string label)
    : label_(std::move(label)),
      workers_(dispatch::Queue::create(label_ + ".workers", dispatch::QueueKind::Concurrent,
                                       dispatch::Queue::global(dispatch::QoS::Utility))) {}

MFInvocationQueue::~MFInvocationQueue() = default;

void MFInvocationQueue::addInvocation(std::shared_ptr<MFMonitoredInvocation> invocation) {
    if (!invocation) return;
    {
        std::lock_guard lock(mutex_);
        // Kept sorted with the next to run last: higher priority first, and
        // the earlier of equal priorities first.
        auto pos = std::upper_bound(waiting_.begin(), waiting_.end(), invocation,
                                    [](const auto& a, const auto& b) { return a->priority() <= b->priority(); });
        // With priorities 1 and 5 waiting, a new 5 goes between them; the older 5 stays last and
        // is taken first.
        waiting_.insert(pos, std::move(invocation));
    }
    pump();
}

// Moves work from waiting to running in one locked step, so concurrent calls cannot exceed the
// limit and waitUntilIdle never sees a job in neither list. With a limit of 4, three running and
// two waiting, one starts.
void MFInvocationQueue::pump() {
    std::vector<std::shared_ptr<MFMonitoredInvocation>> start;
    {
        std::lock_guard lock(mutex_);
        while (!waiting_.empty() && running_.size() < effectiveLocked()) {
            auto next = std::move(waiting_.back());
            waiting_.pop_back();
            running_.push_back(next);
            start.push_back(std::move(next));
        }
    }
    // Running work holds the queue alive.
    auto self = shared_from_this();
    for (auto& inv : start) {
        workers_->async([self, inv] {
            auto* q = self.get();
            inv->invoke();
            {
                std::lock_guard lock(q->mutex_);
                // The entry is there: pump() added one for each job it started.
                q->running_.erase(std::find(q->running_.begin(), q->running_.end(), inv));
                if (q->running_.empty() && q->waiting_.empty()) q->idle_.notify_all();
            }
            q->pump();
        });
    }
}

void MFInvocationQueue::setMaxThreadCount(size_t count) {
    {
        std::lock_guard lock(mutex_);
        // A limit of 0 would let nothing start, so it becomes 1. Lowering the limit stops no
        // running job; it only holds back new ones.
        maxThreads_ = count == 0 ? 1 : count;
    }
    pump();
}

size_t MFInvocationQueue::maxThreadCount() const {
    std::lock_guard lock(mutex_);
    return maxThreads_;
}

void MFInvocationQueue::applicationWillSuspend() {
    std::lock_guard lock(mutex_);
    // No pump is needed, as the limit cannot rise here. Jobs already running finish, and the next
    // starts once none is left.
    suspended_ = true;
}

void MFInvocationQueue::applicationWillResume() {
    {
        std::lock_guard lock(mutex_);
        suspended_ = false;
    }
    // What waited behind the single thread starts now.
    pump();
}

bool MFInvocationQueue::isSuspendedForApplication() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

size_t MFInvocationQueue::effectiveThreadCount() const {
    std::lock_guard lock(mutex_);
    return effectiveLocked();
}

size_t MFInvocationQueue::numberOfInvocations() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void MFInvocationQueue::cancelAllInvocations() {
    std::lock_guard lock(mutex_);
    // Waiting invocations stay in the list and still pass through a worker, so their ended
    // handlers run and the waiting count does not drop at once.
    for (auto& inv : waiting_) inv->monitor()->cancel();
    for (auto& inv : running_) inv->monitor()->cancel();
}

bool MFInvocationQueue::waitUntilIdle(dispatch::Duration timeout) {
    std::unique_lock lock(mutex_);
    // Returns at once when already idle, and false if the time runs out first. An invocation
    // waiting on its own queue would keep running_ from emptying.
    return idle_.wait_for(lock, timeout, [this] { return running_.empty() && waiting_.empty(); });
}

} // namespace tessel::mail
