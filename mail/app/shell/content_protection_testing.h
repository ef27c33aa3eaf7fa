// ContentProtectionTesting: a tool that simulates data-protection lock
// states. It is switched off in this application: sharedInstance() yields
// no instance, so none of its operations runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

enum ContentProtectionState : int {
    ContentProtectionStateUnlocked = 0,
    ContentProtectionStateLocked = 1,
    ContentProtectionStateLocking = 2,
    ContentProtectionStateDisabled = 3,
};

class ContentProtectionTesting {
public:
    // Always null here.
    static std::shared_ptr<ContentProtectionTesting> sharedInstance();

    void toggleLockState();
    void disableContentProtection();
    void _lockTimerFired(const void* timer);
    void _invalidateLockTimer();
    void _simulateContentProtectionState(int state);

    // "unlocked", "locked", "locking", "disabled", else "invalid".
    static std::string nameOfState(int state);

private:
    ContentProtectionTesting() = default;
    int observedState() const;
    std::shared_ptr<int> lockTimer_; // identity of the pending one-shot timer
    int simulated_ = ContentProtectionStateDisabled;
};

} // namespace tessel::quillon
