// Delayed work of an LE manager (timers, follow-ups, answers that come
// later) that must not run on a manager that is gone.
#pragma once

#include <functional>
#include <memory>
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

} // namespace kelp
