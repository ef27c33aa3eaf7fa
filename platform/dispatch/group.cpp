// Groups and semaphores: a mutex and a condition variable each.
#include <chrono>
#include <utility>
#include <vector>

#include "platform/dispatch/internal.h"

namespace tessel::dispatch {
namespace detail {
namespace {

// Deadlines this far out are waited for as for ever, which also keeps the
// conversion inside the condition variable from overflowing.
bool effectivelyForever(TimePoint deadline) {
    return deadline >= kForever - std::chrono::hours(24 * 365 * 100);
}

class GroupImpl final : public Group, public std::enable_shared_from_this<GroupImpl> {
public:
    Mutex m;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<QueuePtr, Block>> notifications;
};

GroupImpl* impl(Group* g) { return static_cast<GroupImpl*>(g); }

class SemaphoreImpl final : public Semaphore {
public:
    explicit SemaphoreImpl(long v) : value(v) {}
    Mutex m;
    std::condition_variable cv;
    long value;       // below zero: minus the number of waiters
    long wakeups = 0; // signals owed to waiters
};

SemaphoreImpl* impl(Semaphore* s) { return static_cast<SemaphoreImpl*>(s); }

} // namespace
} // namespace detail

using namespace detail;

GroupPtr Group::create() { return std::make_shared<GroupImpl>(); }

void Group::enter() {
    GroupImpl* g = impl(this);
    std::lock_guard<std::mutex> lock(g->m);
    ++g->count;
}

void Group::leave() {
    GroupImpl* g = impl(this);
    std::vector<std::pair<QueuePtr, Block>> ready;
    {
        std::lock_guard<std::mutex> lock(g->m);
        if (g->count == 0) fatal("Group::leave() called more times than Group::enter()");
        if (--g->count == 0) {
            ready.swap(g->notifications);
            g->cv.notify_all();
        }
    }
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void Group::async(const QueuePtr& queue, Block block) {
    if (!queue || !block) return;
    enter();
    auto self = impl(this)->shared_from_this();
    queue->async([self, b = std::move(block)] {
        b();
        self->leave();
    });
}

bool Group::wait(TimePoint deadline) {
    GroupImpl* g = impl(this);
    std::unique_lock<std::mutex> lock(g->m);
    if (g->count == 0) return true;
    BlockingScope blocking;
    auto empty = [g] { return g->count == 0; };
    if (effectivelyForever(deadline)) {
        g->cv.wait(lock, empty);
        return true;
    }
    return g->cv.wait_until(lock, deadline, empty);
}

void Group::notify(const QueuePtr& queue, Block block) {
    if (!queue || !block) return;
    GroupImpl* g = impl(this);
    {
        std::lock_guard<std::mutex> lock(g->m);
        if (g->count > 0) {
            g->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

Group::~Group() = default;

SemaphorePtr Semaphore::create(long value) {
    if (value < 0) return nullptr;
    return std::make_shared<SemaphoreImpl>(value);
}

bool Semaphore::signal() {
    SemaphoreImpl* s = impl(this);
    std::lock_guard<std::mutex> lock(s->m);
    if (++s->value > 0) return false;
    ++s->wakeups;
    s->cv.notify_one();
    return true;
}

bool Semaphore::wait(TimePoint deadline) {
    SemaphoreImpl* s = impl(this);
    std::unique_lock<std::mutex> lock(s->m);
    if (--s->value >= 0) return true;
    BlockingScope blocking;
    auto owed = [s] { return s->wakeups > 0; };
    bool woken;
    if (effectivelyForever(deadline)) {
        s->cv.wait(lock, owed);
        woken = true;
    } else {
        woken = s->cv.wait_until(lock, deadline, owed);
    }
    if (woken) {
        --s->wakeups;
        return true;
    }
    ++s->value; // gave up: no longer a waiter
    return false;
}

Semaphore::~Semaphore() = default;

} // namespace tessel::dispatch
