// A table of hooks a higher layer installs once for the life of the process
// and the lower one reads from any thread: each read copies the one hook it
// asks for, so that the hook runs without the lock held.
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
    // One hook of the table, copied alone: a call needs only its own.
    template <class F>
    F get(F Hooks::*member) const {
        std::lock_guard<std::mutex> lock(mu_);
        return hooks_.*member;
    }

private:
    mutable std::mutex mu_;
    Hooks hooks_;
};

// The process's one table of a kind.
template <class Hooks>
InstalledHooks<Hooks>& Installed() {
    static InstalledHooks<Hooks> hooks;
    return hooks;
}

// One hook of the process's table.
template <class Hooks, class F>
F InstalledHook(F Hooks::*member) {
    return Installed<Hooks>().get(member);
}

} // namespace kelp
