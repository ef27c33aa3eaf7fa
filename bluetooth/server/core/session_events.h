// The listeners told of client sessions attaching and detaching. The
// session manager (clients) keeps the sessions and tells this list; the
// managers below it join the list here, without reaching up to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelp {

class Session; // clients/session_manager.h
using SessionPtr = std::shared_ptr<Session>;

// Told of sessions coming and going; operations in slot order.
class SessionEventListener {
public:
    virtual ~SessionEventListener() = default;
    virtual void sessionAttached(const SessionPtr& session) { (void)session; }
    virtual void sessionDetached(const SessionPtr& session) = 0;
};

// In order of joining, each listener once. The list does not own them.
class SessionEventListeners {
public:
    static SessionEventListeners* instance();

    void add(SessionEventListener* listener);
    void remove(SessionEventListener* listener);
    // The listeners at this moment, to be told without the lock held.
    std::vector<SessionEventListener*> snapshot() const;

    // What a listener may ask of the keeper of the sessions (the session
    // manager installs these as it is made, before it tells of any
    // session): the session a client handle belongs to, and handing a
    // handle back. Without them a handle has no session and nothing is
    // released.
    struct HandleHooks {
        std::function<SessionPtr(uint64_t handle)> sessionOf;
        std::function<void(uint64_t handle)> release;
    };
    void setHandleHooks(HandleHooks hooks);
    SessionPtr sessionOf(uint64_t handle) const;
    void releaseHandle(uint64_t handle) const;

private:
    mutable std::mutex mu_;
    std::vector<SessionEventListener*> listeners_;
    HandleHooks hooks_;
};

} // namespace kelp
