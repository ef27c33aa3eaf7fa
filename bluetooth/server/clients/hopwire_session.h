// The session object of one Hopwire connection to the daemon's LE client
// services, and the base shared by the attribute and the pipe services:
// the connection's set-up, the access level, the manager-state gate of
// requests, events, results, state updates and the message watchdog.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/server/clients/hopwire_args.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"

namespace kelp {

// Ids 0 to 4 mean the same on every service.
inline constexpr uint16_t kSHMsgIdInvalidMin = 0;
inline constexpr uint16_t kSHMsgIdCheckIn = 1;
inline constexpr uint16_t kSHMsgIdCheckOut = 2;
inline constexpr uint16_t kSHMsgIdFinalized = 3;
inline constexpr uint16_t kSHMsgIdStateUpdated = 4;

// Manager states as the clients see them.
enum : int32_t {
    kManagerStateUnknown = 0,
    kManagerStateResetting = 1,
    kManagerStateUnsupported = 2,
    kManagerStateUnauthorized = 3,
    kManagerStateOff = 4,
    kManagerStateOn = 5,
    kManagerStateRestricted = 10,
};
const char* managerStateName(int32_t state);

inline constexpr const char* kEntitlementInternal = "com.corvex.bluetooth.internal";
inline constexpr const char* kEntitlementSystem = "com.corvex.bluetooth.system";

// Ends the daemon when one message handler of a session keeps running over
// two consecutive ticks of its timer.
class HopwireMessageWatchdog {
public:
    static constexpr std::chrono::seconds kPeriod{30};

    void messageBegin();
    void messageEnd();
    // Frees the watchdog once a running tick has finished.
    static void destroy(HopwireMessageWatchdog* watchdog);

    // A shorter period, for tests.
    static void setPeriodForTesting(tessel::dispatch::Duration period);
    // Replaces the end of the daemon on a time-out (tests).
    static void setTimeoutHandlerForTesting(std::function<void()> handler);

private:
    void timerFired();
    [[noreturn]] static void reportTimeout();

    std::mutex mu_;
    bool busy_ = false;
    uint32_t messageCount_ = 0;
    uint32_t lastSeenCount_ = 0;
    tessel::dispatch::SourcePtr timer_;
};

class HopwireSession {
public:
    HopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue);
    HopwireSession(const HopwireSession&) = delete;
    HopwireSession& operator=(const HopwireSession&) = delete;
    virtual ~HopwireSession();

    virtual void receive(const hw::Ref<hw::Dictionary>& message) = 0;
    // The connection became invalid (or a check-out); tolerates a second call.
    virtual void connectionInvalidated() = 0;

    uint64_t sessionId() const { return sessionId_; }
    pid_t pid() const { return pid_; }
    int32_t accessLevel() const { return accessLevel_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    hw::ConnectionPtr connection() const { return connection_.lock(); }
    const tessel::dispatch::QueuePtr& queue() const { return queue_; }

    // True only for a boolean true entitlement value of the peer.
    bool hasEntitlement(const char* entitlement) const;

protected:
    // The last step of every concrete constructor: installs the context,
    // finalizer and event handler, and resumes the connection, so that no
    // event reaches a half-built session.
    void activate();

private:
    void handleConnectionEvent(const hw::Ref<hw::Object>& event);

    const uint64_t sessionId_;
    // The connection outlives the session: its finalizer destroys it.
    std::weak_ptr<hw::Connection> connection_;
    tessel::dispatch::QueuePtr queue_;
    HopwireMessageWatchdog* watchdog_;
    pid_t pid_ = 0;
    std::string name_;
    int32_t accessLevel_ = 0;
};

class LeHopwireSessionBase : public HopwireSession {
public:
    using Handler = void (LeHopwireSessionBase::*)(const hw::Ref<hw::Dictionary>& request);

    LeHopwireSessionBase(uint64_t sessionId, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue);

    void receive(const hw::Ref<hw::Dictionary>& message) override;

    virtual Handler handlerFor(uint16_t id) const = 0;
    virtual bool isAllowedWhenOff(uint16_t id) const = 0;
    virtual bool isAlwaysAllowed(uint16_t id) const = 0;
    virtual const char* messageName(uint16_t id) const = 0;

    // One-way event {"kSHMsgId": id, "kSHMsgArgs": arguments}.
    void sendMessage(uint16_t id, const hw::Ref<hw::Dictionary>& arguments);
    void sendDictionary(uint16_t id, const prim::Ref<prim::Dictionary>& arguments);
    // Echoes the request's arguments with "kSHMsgArgResult"; nothing when
    // the request had none.
    void sendResult(uint16_t id, const hw::Ref<hw::Dictionary>& request, int64_t result);
    // Reports a changed state; Unsupported is final.
    void updateState(int32_t state);
    // The managers' power state as a manager state: 1 is On; 2, 3 and 4
    // (transitional) change nothing; anything else is Off.
    void updateStateForPower(int32_t powerState);

    int32_t state() const { return state_; }
    void* managerSession() const { return managerSession_; }

protected:
    void setManagerSession(void* session) { managerSession_ = session; }

private:
    void* managerSession_ = nullptr;
    // Power events set it from the LE client queue, messages read it on
    // the session's queue.
    std::atomic<int32_t> state_{kManagerStateUnknown};
};

} // namespace kelp
