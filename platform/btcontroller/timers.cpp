#include "platform/btcontroller/timers.h"

namespace tessel::btc {

std::optional<uint64_t> Timers::nextDeadline() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first;
}

uint64_t Timers::schedule(uint64_t delayMs, std::function<void()> fn) {
    uint64_t id = nextId_++;
    uint64_t at = nowMs_ + delayMs;
    timers_[id] = {at, std::move(fn)};
    queue_.emplace(at, id);
    return id;
}

void Timers::cancel(uint64_t& id) {
    if (id == 0) return;
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        auto range = queue_.equal_range(it->second.first);
        for (auto q = range.first; q != range.second; ++q)
            if (q->second == id) {
                queue_.erase(q);
                break;
            }
        timers_.erase(it);
    }
    id = 0;
}

void Timers::advanceTo(uint64_t t) {
    if (t > nowMs_) nowMs_ = t;
    while (!queue_.empty() && queue_.begin()->first <= nowMs_) {
        uint64_t id = queue_.begin()->second;
        queue_.erase(queue_.begin());
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;
        auto fn = std::move(it->second.second);
        timers_.erase(it);
        fn();
    }
}

void Timers::clear() {
    timers_.clear();
    queue_.clear();
}

} // namespace tessel::btc
