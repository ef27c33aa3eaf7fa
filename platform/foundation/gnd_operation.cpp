/*
 * Runs operations through a one-way life of started, executing and finished, and feeds them from a
 * queue with a limit on how many run at once. The queue keeps started operations at the front of
 * its list and waiting ones behind; pump() moves the boundary between them, and each operation
 * that ends removes itself and pumps again. Operation and queue have separate mutexes. The queue's
 * may be held while an operation's is taken, and observers are called with neither held by this
 * code.
 */
#include "platform/foundation/gnd_operation.h"

#include <algorithm>

namespace tessel::gnd {

void GndOperation::start() {
    bool run;
    {
        std::lock_guard lock(mu_);
        if (started_) return;
        started_ = true;
        // Cancellation is decided here once; a later cancel() is seen only if main() asks
        // isCancelled().
        run = !cancelled_;
    }
    if (run) {
        setState(true, false);
        main();
    }
    // A cancelled operation comes straight here, so only its finished observers are called. After
    // main() both flags change in one step.
    setState(false, true);
}

void GndOperation::setState(bool executing, bool finished) {
    std::vector<Observer> toCall;
    bool executingChanged, finishedChanged;
    {
        std::lock_guard lock(mu_);
        executingChanged = executing_ != executing;
        finishedChanged = finished_ != finished;
        executing_ = executing;
        finished_ = finished;
        // Picks observers whose own flag really changed, and copies them so that they can be
        // called unlocked and may query the operation or remove themselves.
        for (const auto& o : observers_)
            if ((o.finished && finishedChanged) || (!o.finished && executingChanged)) toCall.push_back(o);
    }
    for (const auto& o : toCall) o.fn(o.finished ? finished : executing);
    // Waiters are woken after the observers return, though a thread that begins waiting in between
    // sees finished_ set and goes straight on.
    if (finished) finishedCv_.notify_all();
}

void GndOperation::cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
}

bool GndOperation::isCancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
}

bool GndOperation::isExecuting() const {
    std::lock_guard lock(mu_);
    return executing_;
}

bool GndOperation::isFinished() const {
    std::lock_guard lock(mu_);
    return finished_;
}

void GndOperation::waitUntilFinished() {
    std::unique_lock lock(mu_);
    // Returns at once when already finished; otherwise it blocks until some thread has run
    // start(), which finishes cancelled operations too.
    finishedCv_.wait(lock, [&] { return finished_; });
}

int GndOperation::observeExecuting(StateObserver observer) {
    std::lock_guard lock(mu_);
    // The current value is not reported on registration, only later changes.
    observers_.push_back({nextToken_, false, std::move(observer)});
    return nextToken_++;
}

int GndOperation::observeFinished(StateObserver observer) {
    std::lock_guard lock(mu_);
    observers_.push_back({nextToken_, true, std::move(observer)});
    return nextToken_++;
}

void GndOperation::setQueuePriority(int priority) {
    std::lock_guard lock(mu_);
    queuePriority_ = priority;
}

int GndOperation::queuePriority() const {
    std::lock_guard lock(mu_);
    return queuePriority_;
}

void GndOperation::setQualityOfService(dispatch::QoS qos) {
    std::lock_guard lock(mu_);
    qos_ = qos;
}

std::optional<dispatch::QoS> GndOperation::qualityOfService() const {
    std::lock_guard lock(mu_);
    return qos_;
}

void GndOperation::removeObserver(int token) {
    std::lock_guard lock(mu_);
    std::erase_if(observers_, [&](const Observer& o) { return o.token == token; });
}

std::shared_ptr<GndOperationQueue> GndOperationQueue::create(std::string name, dispatch::QoS qos,
                                                             size_t maxConcurrentOperationCount) {
    // The constructor is private, which rules out make_shared; shared ownership is required
    // because pump() calls shared_from_this().
    return std::shared_ptr<GndOperationQueue>(new GndOperationQueue(std::move(name), qos, maxConcurrentOperationCount));
}

void GndOperationQueue::addOperation(GndOperationRef operation) {
    if (!operation) return;
    {
        std::lock_guard lock(mu_);
        operations_.push_back(std::move(operation));
    }
    // Called after the lock is released, as pump() takes the same mutex.
    pump();
}

void GndOperationQueue::pump() {
    std::vector<GndOperationRef> toStart;
    {
        std::lock_guard lock(mu_);
        while (!suspended_ && running_ < max_ && nextToStart_ < operations_.size()) {
            // The first waiting operation of the highest priority goes next.
            auto first = operations_.begin() + static_cast<std::ptrdiff_t>(nextToStart_);
            auto best = first;
            // The strict comparison leaves the earliest of equal priorities in front.
            for (auto it = first + 1; it != operations_.end(); ++it)
                if ((*it)->queuePriority() > (*best)->queuePriority()) best = it;
            // Brings the chosen one to the boundary and keeps the order of the rest: waiting
            // priorities 0, 4, 8 become 8, 0, 4.
            std::rotate(first, best, best + 1);
            toStart.push_back(operations_[nextToStart_++]);
            ++running_;
        }
    }
    // The queue lives while its operations run.
    auto self = shared_from_this();
    for (auto& op : toStart) {
        dispatch::Queue::global(op->qualityOfService().value_or(qos_))->async([self, op] {
            op->start();
            {
                std::lock_guard lock(self->mu_);
                auto it = std::find(self->operations_.begin(), self->operations_.end(), op);
                if (it != self->operations_.end()) {
                    // Erasing before the boundary shifts it down. With A and B started, C waiting
                    // and the boundary at 2, A's end leaves B, C and a boundary of 1, still
                    // pointing at C.
                    if (static_cast<size_t>(it - self->operations_.begin()) < self->nextToStart_) --self->nextToStart_;
                    self->operations_.erase(it);
                }
                --self->running_;
                if (self->operations_.empty()) self->idle_.notify_all();
            }
            // The freed slot is offered to the next waiting operation.
            self->pump();
        });
    }
}

std::vector<GndOperationRef> GndOperationQueue::operations() const {
    std::lock_guard lock(mu_);
    return operations_;
}

size_t GndOperationQueue::operationCount() const {
    std::lock_guard lock(mu_);
    return operations_.size();
}

void GndOperationQueue::cancelAllOperations() {
    // Works on a copy of the list. Cancelled operations that were waiting stay queued until
    // started, then finish without running main().
    for (const auto& op : operations()) op->cancel();
}

void GndOperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(mu_);
        suspended_ = suspended;
    }
    if (!suspended) pump();
}

bool GndOperationQueue::isSuspended() const {
    std::lock_guard lock(mu_);
    return suspended_;
}

void GndOperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mu_);
    // Waiting operations count too, so on a suspended queue holding some this blocks until it is
    // resumed.
    idle_.wait(lock, [&] { return operations_.empty(); });
}

} // namespace tessel::gnd
