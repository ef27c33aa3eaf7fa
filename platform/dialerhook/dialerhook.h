// DialerHook stand-in: the platform's list of telephone calls and an
// observer that hears of every change on a queue of its caller's choice.
// The calls are what the process was told (tests, tools) through `dialer::`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace tessel::dialerhook {

struct DHCall {
    int64_t identifier = 0;
    bool hasEnded = false;
};

class DHCallObserver;

class DHCallObserverDelegate {
public:
    virtual ~DHCallObserverDelegate() = default;
    virtual void callObserverCallChanged(DHCallObserver& observer, const DHCall& call) = 0;
};

class DHCallObserver {
public:
    // Whether the platform has the observer class (its run-time lookup).
    static bool classAvailable();
    // Null while the class is missing.
    static std::shared_ptr<DHCallObserver> create();
    ~DHCallObserver();
    // The delegate (not owned) hears of each change on `queue`; clear it
    // (null, null) before it goes.
    void setDelegateQueue(DHCallObserverDelegate* delegate, dispatch::QueuePtr queue);
    // The current calls, oldest first.
    std::vector<DHCall> calls() const;

    struct State;

private:
    DHCallObserver() = default;
    std::shared_ptr<State> state_;
};

namespace dialer {
void setAvailable(bool available);
// A new call (its identifier); every observer hears of it.
int64_t startCall();
// The call ends (it stays listed as ended); every observer hears of it.
void endCall(int64_t identifier);
// Tells every observer of the call again, unchanged.
void touchCall(int64_t identifier);
// Back to an available class without calls.
void reset();
} // namespace dialer

} // namespace tessel::dialerhook
