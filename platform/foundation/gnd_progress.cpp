/*
 * Tracks completed units against a total and folds in child progresses, each worth a number of the
 * parent's units. Setters store under the mutex, release it and call changed_(), which tells the
 * observers; a parent observes its children this way, so a change climbs the tree. Readings go
 * down it, with the parent's mutex held while a child's is taken, hence no change may be announced
 * with a mutex held.
 */
#include "platform/foundation/gnd_progress.h"

#include <algorithm>

namespace tessel::gnd {

std::shared_ptr<GndProgress> GndProgress::progressWithTotalUnitCount(int64_t total) {
    auto p = std::make_shared<GndProgress>();
    p->total_ = total;
    return p;
}

int64_t GndProgress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void GndProgress::setTotalUnitCount(int64_t total) {
    {
        std::lock_guard lock(mutex_);
        total_ = total;
    }
    changed_();
}

int64_t GndProgress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    int64_t done = completed_;
    // A child counts in whole units and only once finished, whereas fractionCompleted() counts it
    // in part.
    for (const auto& c : children_)
        if (c.progress->isFinished()) done += c.pending;
    return done;
}

void GndProgress::setCompletedUnitCount(int64_t completed) {
    {
        std::lock_guard lock(mutex_);
        completed_ = completed;
    }
    changed_();
}

double GndProgress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    // No positive total means no fraction, and avoids a division by zero.
    if (total_ <= 0) return 0;
    double done = static_cast<double>(completed_);
    // With a total of 10, 4 completed and a half-done child worth 4 units: (4 + 2) / 10 = 0.6.
    for (const auto& c : children_) done += c.pending * c.progress->fractionCompleted();
    return std::clamp(done / static_cast<double>(total_), 0.0, 1.0);
}

bool GndProgress::isFinished() const {
    std::lock_guard lock(mutex_);
    // completedUnitCount() locks mutex_ again on this thread, so the mutex has to be recursive.
    return total_ > 0 && completedUnitCount() >= total_;
}

bool GndProgress::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void GndProgress::setPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    changed_();
}

bool GndProgress::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void GndProgress::cancel() {
    std::function<void()> handler;
    std::vector<std::shared_ptr<GndProgress>> children;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        // Moved out so that it runs once, and outside the lock; children are cancelled before it
        // is called.
        handler = std::move(cancellationHandler_);
        for (const auto& c : children_) children.push_back(c.progress);
    }
    for (const auto& c : children) c->cancel();
    if (handler) handler();
}

void GndProgress::setCancellationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    cancellationHandler_ = std::move(handler);
}

void GndProgress::addChildWithPendingUnitCount(const std::shared_ptr<GndProgress>& child, int64_t pendingUnitCount) {
    if (!child || child.get() == this) return;
    // The parent owns the child, so a strong reference in the child's observer would form a cycle.
    std::weak_ptr<GndProgress> weak = weak_from_this();
    // The child's changes are the parent's.
    const uint64_t token = child->observeFractionCompleted([weak](double) {
        if (auto self = weak.lock()) self->changed_();
    });
    {
        std::lock_guard lock(mutex_);
        children_.push_back({child, pendingUnitCount, token});
    }
    // Registering the observer above already announced a change, but before the child was in the
    // list; this one includes it.
    changed_();
}

uint64_t GndProgress::observeFractionCompleted(std::function<void(double)> observer) {
    uint64_t token;
    {
        std::lock_guard lock(mutex_);
        token = nextToken_++;
        observers_[token] = observer;
    }
    // The observer gets the current fraction at once, before the caller has its token.
    observer(fractionCompleted());
    return token;
}

void GndProgress::removeObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void GndProgress::changed_() {
    std::vector<std::function<void(double)>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, o] : observers_) observers.push_back(o);
    }
    // Computed once, so all observers in this round receive the same value.
    const double fraction = fractionCompleted();
    for (const auto& o : observers) o(fraction);
}

} // namespace tessel::gnd
