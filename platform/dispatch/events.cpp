// The event thread and the deadline heap it serves.
#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "platform/dispatch/internal.h"

namespace tessel::dispatch::detail {

runloop::RunLoop& eventLoop() {
    static runloop::RunLoop* loop = [] {
        std::promise<runloop::RunLoop*> ready;
        auto future = ready.get_future();
        std::thread([p = std::move(ready)]() mutable {
            runloop::RunLoop& mine = runloop::RunLoop::current();
            p.set_value(&mine);
            mine.run(); // nobody stops it: the thread lives as long as the process
        }).detach();
        return future.get();
    }();
    return *loop;
}

TimerHeap& TimerHeap::shared() {
    static TimerHeap* heap = new TimerHeap;
    return *heap;
}

TimerHeap::TimerHeap() {
    // One run-loop timer on the event thread, always set to the earliest
    // "latest acceptable" time of all entries.
    timer_ = runloop::Timer::create(kForever, Duration::zero(), [this](runloop::Timer&) { fire(); });
    eventLoop().addTimer(timer_);
}

uint64_t TimerHeap::arm(TimePoint deadline, Duration leeway, Callback cb) {
    if (leeway < Duration::zero()) leeway = Duration::zero();
    TimePoint latest = deadline >= kForever - leeway ? kForever : deadline + leeway;
    std::lock_guard<std::mutex> lock(m_);
    uint64_t id = nextId_++;
    live_.emplace(id, Entry{deadline, latest, std::move(cb)});
    byDeadline_.push_back({deadline, id});
    std::push_heap(byDeadline_.begin(), byDeadline_.end(), std::greater<>());
    bool earliest = byLatest_.empty() || latest < byLatest_.front().t;
    byLatest_.push_back({latest, id});
    std::push_heap(byLatest_.begin(), byLatest_.end(), std::greater<>());
    // Under the lock, so two racing arms cannot leave the later time set.
    if (earliest) timer_->setNextFireTime(latest);
    return id;
}

void TimerHeap::disarm(uint64_t id) {
    Callback dead; // may hold the last reference to a source
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = live_.find(id);
        if (it == live_.end()) return;
        dead = std::move(it->second.cb);
        live_.erase(it);
        // The heaps keep stale nodes; rebuild when they dominate.
        if (byDeadline_.size() > 1024 && byDeadline_.size() > 4 * live_.size()) rebuildLocked();
    }
}

void TimerHeap::rebuildLocked() {
    byDeadline_.clear();
    byLatest_.clear();
    for (auto& [id, e] : live_) {
        byDeadline_.push_back({e.deadline, id});
        byLatest_.push_back({e.latest, id});
    }
    std::make_heap(byDeadline_.begin(), byDeadline_.end(), std::greater<>());
    std::make_heap(byLatest_.begin(), byLatest_.end(), std::greater<>());
}

void TimerHeap::fire() {
    std::vector<std::pair<uint64_t, Callback>> due;
    {
        std::lock_guard<std::mutex> lock(m_);
        TimePoint now = Clock::now();
        // Everything already due goes now, in deadline order: waking at the
        // earliest latest time serves all windows that overlap it.
        while (!byDeadline_.empty() && byDeadline_.front().t <= now) {
            uint64_t id = byDeadline_.front().id;
            std::pop_heap(byDeadline_.begin(), byDeadline_.end(), std::greater<>());
            byDeadline_.pop_back();
            auto it = live_.find(id);
            if (it == live_.end()) continue;
            due.emplace_back(id, std::move(it->second.cb));
            live_.erase(it);
        }
        while (!byLatest_.empty() && !live_.count(byLatest_.front().id)) {
            std::pop_heap(byLatest_.begin(), byLatest_.end(), std::greater<>());
            byLatest_.pop_back();
        }
        timer_->setNextFireTime(byLatest_.empty() ? kForever : byLatest_.front().t);
    }
    for (auto& [id, cb] : due) cb(id);
}

} // namespace tessel::dispatch::detail
