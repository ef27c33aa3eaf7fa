// The controller's clock: timers on a time the caller moves forward. No
// thread runs them; advanceTo fires whatever falls due, in deadline order
// and, for equal deadlines, in the order they were set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace tessel::btc {

class Timers {
public:
    uint64_t now() const { return nowMs_; }
    std::optional<uint64_t> nextDeadline() const;

    // Returns the timer's id (never 0).
    uint64_t schedule(uint64_t delayMs, std::function<void()> fn);
    // Cancels the timer if it has not fired, and sets id to 0.
    void cancel(uint64_t& id);
    void advanceTo(uint64_t nowMs);
    // Forgets every timer; the clock keeps its time.
    void clear();

private:
    uint64_t nowMs_ = 0;
    uint64_t nextId_ = 1;
    std::multimap<uint64_t, uint64_t> queue_;                                  // deadline → id
    std::map<uint64_t, std::pair<uint64_t, std::function<void()>>> timers_;    // id → (deadline, action)
};

} // namespace tessel::btc
