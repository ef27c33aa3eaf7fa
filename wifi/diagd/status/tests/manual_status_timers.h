// For the status manager's tests: timers on a clock that moves only when
// the test says so.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "wifi/diagd/status/status_manager.h"

namespace brisance::status {

using namespace std::chrono_literals;

// Each due timer fires on its queue, in due order.
class ManualTimers {
public:
    // The factory holds a bare pointer to this object, so the timers must outlive every copy of
    // it. Due times count from the manual clock's current reading, not from zero.
    WBStatusTimerFactory factory() {
        return [this](tessel::dispatch::QueuePtr queue, std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                      std::function<void()> fire) -> WBStatusTimerPtr {
            std::lock_guard lock(lock_);
            auto t = std::make_shared<Timer>();
            t->queue = std::move(queue);
            t->due = now_ + first;
            t->interval = interval;
            t->fire = std::move(fire);
            timers_.push_back(t);
            return t;
        };
    }
    // Moves the clock by `d`, firing every timer that falls due on the way.
    void advance(std::chrono::nanoseconds d) {
        std::unique_lock lock(lock_);
        const auto target = now_ + d;
        for (;;) {
            std::shared_ptr<Timer> next;
            // The comparison is strict, so of two timers due at the same moment the one added
            // first fires first.
            for (const auto& t : timers_)
                if (!t->cancelled && t->due <= target && (!next || t->due < next->due)) next = t;
            if (!next) break;
            now_ = next->due;
            // Moved on or retired before it fires, so a one-shot timer is no longer counted by
            // pending() inside its own callback.
            if (next->interval > 0ns) next->due += next->interval;
            else next->cancelled = true;
            // The callback may ask the factory for another timer, which takes this same lock. A
            // timer it adds within the target still fires in this call: a 10 s tick that arms a 5
            // s timer has both fire in advance(15s).
            lock.unlock();
            // Synchronous, so every callback has finished when advance returns.
            next->queue->sync([&] { next->fire(); });
            lock.lock();
        }
        now_ = target;
        std::erase_if(timers_, [](const auto& t) { return t->cancelled; });
    }
    double seconds() {
        std::lock_guard lock(lock_);
        return std::chrono::duration<double>(now_).count();
    }
    size_t pending() {
        std::lock_guard lock(lock_);
        return size_t(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->cancelled; }));
    }

private:
    struct Timer : WBStatusTimer {
        tessel::dispatch::QueuePtr queue;
        std::chrono::nanoseconds due{};
        std::chrono::nanoseconds interval{};
        std::function<void()> fire;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::mutex lock_;
    std::chrono::nanoseconds now_{0};
    std::vector<std::shared_ptr<Timer>> timers_;
};

} // namespace brisance::status
