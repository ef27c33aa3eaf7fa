#include "bluetooth/server/core/session_events.h"

#include <algorithm>
#include <utility>

namespace kelp {

SessionEventListeners* SessionEventListeners::instance() {
    // Never destroyed: managers leave the list from their own teardown.
    static SessionEventListeners* listeners = new SessionEventListeners();
    return listeners;
}

void SessionEventListeners::add(SessionEventListener* listener) {
    std::lock_guard<std::mutex> lock(mu_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void SessionEventListeners::remove(SessionEventListener* listener) {
    std::lock_guard<std::mutex> lock(mu_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

std::vector<SessionEventListener*> SessionEventListeners::snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return listeners_;
}

void SessionEventListeners::setHandleHooks(HandleHooks hooks) {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_ = std::move(hooks);
}

SessionPtr SessionEventListeners::sessionOf(uint64_t handle) const {
    std::function<SessionPtr(uint64_t)> hook;
    {
        std::lock_guard<std::mutex> lock(mu_);
        hook = hooks_.sessionOf;
    }
    // Called without our lock: the keeper takes its own.
    return hook ? hook(handle) : nullptr;
}

void SessionEventListeners::releaseHandle(uint64_t handle) const {
    std::function<void(uint64_t)> hook;
    {
        std::lock_guard<std::mutex> lock(mu_);
        hook = hooks_.release;
    }
    if (hook) hook(handle);
}

} // namespace kelp
