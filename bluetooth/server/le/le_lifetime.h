// Delayed work of an LE manager (timers, follow-ups, answers that come
// later) that must not run on a manager that is gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kelp {

// A manager's token: work wrapped by guard() holds it weakly and does
// nothing once the manager, and with it the token, is destroyed. The work
// runs on the LE client queue, which a manager's destruction does not race:
// the daemon and the tests destroy a manager once its queued work is done.
class LeLifetime {
public:
    template <class Work>
    std::function<void()> guard(Work work) const {
        return [alive = std::weak_ptr<const bool>(token_), work = std::move(work)]() mutable {
            if (alive.lock()) work();
        };
    }

private:
    std::shared_ptr<const bool> token_ = std::make_shared<const bool>(true);
};

// A way out of an LE manager that a layer above it installs (a controller
// command, a notification of the daemon core): set once at start, read
// under its own lock by whoever calls it, and empty until set.
template <class Signature>
class LeHook {
public:
    void set(std::function<Signature> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }
    std::function<Signature> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return hook_;
    }

private:
    mutable std::mutex mutex_;
    std::function<Signature> hook_;
};

} // namespace kelp
