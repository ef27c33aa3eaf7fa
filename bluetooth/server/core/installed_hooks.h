// A table of hooks a higher layer installs once for the life of the process
// and the lower one reads from any thread: each read is a copy, so that a
// hook runs without the lock held.
#pragma once

#include <mutex>
#include <utility>

namespace kelp {

template <class Hooks>
class InstalledHooks {
public:
    void set(Hooks hooks) {
        std::lock_guard<std::mutex> lock(mu_);
        hooks_ = std::move(hooks);
    }
    Hooks get() const {
        std::lock_guard<std::mutex> lock(mu_);
        return hooks_;
    }

private:
    mutable std::mutex mu_;
    Hooks hooks_;
};

} // namespace kelp
