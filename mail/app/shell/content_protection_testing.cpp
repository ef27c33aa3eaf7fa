/*
 * Keeps a simulated lock state in simulated_ and passes its two settled values, locked and
 * unlocked, on to lockvault. Locking takes two steps: toggleLockState() enters the locking state
 * and queues a callback on the main queue, and _lockTimerFired() completes the lock ten seconds
 * later. Toggling again or disabling before then drops lockTimer_, which turns the queued callback
 * into a no-op.
 */
#include "mail/app/shell/content_protection_testing.h"

#include "platform/log/log.h"
#include "platform/lockvault/lockvault.h"

namespace tessel::quillon {

namespace {
const log::Logger& generalLog() {
    static const log::Logger kLog("com.corvex.mail", "ContentProtection");
    return kLog;
}
} // namespace

std::shared_ptr<ContentProtectionTesting> ContentProtectionTesting::sharedInstance() {
    // Switched off: the tool is never made in this application.
    return nullptr;
}

std::string ContentProtectionTesting::nameOfState(int state) {
    switch (state) {
    case ContentProtectionStateUnlocked: return "unlocked";
    case ContentProtectionStateLocked: return "locked";
    case ContentProtectionStateLocking: return "locking";
    case ContentProtectionStateDisabled: return "disabled";
    default: return "invalid";
    }
}

int ContentProtectionTesting::observedState() const { return simulated_; }

void ContentProtectionTesting::toggleLockState() {
    int state = observedState();
    // Disabled is left through unlocked and the state is read again, so a single toggle from
    // disabled goes on into the switch and ends in locking.
    if (state == ContentProtectionStateDisabled) {
        _simulateContentProtectionState(ContentProtectionStateUnlocked);
        state = observedState();
    }
    switch (state) {
    case ContentProtectionStateUnlocked: {
        auto timer = std::make_shared<int>(0);
        lockTimer_ = timer;
        // The queued block holds the timer weakly: once lockTimer_ is reset, lock() yields null
        // and `this` is not touched.
        std::weak_ptr<int> weakTimer = timer;
        dispatch::Queue::main()->asyncAfter(std::chrono::seconds(10), [this, weakTimer] {
            if (auto t = weakTimer.lock()) _lockTimerFired(t.get());
        });
        _simulateContentProtectionState(ContentProtectionStateLocking);
        break;
    }
    case ContentProtectionStateLocking:
        _invalidateLockTimer();
        _simulateContentProtectionState(ContentProtectionStateUnlocked);
        break;
    case ContentProtectionStateLocked: _simulateContentProtectionState(ContentProtectionStateUnlocked); break;
    default: break;
    }
}

void ContentProtectionTesting::_lockTimerFired(const void* timer) {
    // The address identifies the timer, so a callback from an earlier lock cannot complete a later
    // one.
    if (!lockTimer_ || timer != lockTimer_.get()) return;
    if (observedState() == ContentProtectionStateLocking) _simulateContentProtectionState(ContentProtectionStateLocked);
    _invalidateLockTimer();
}

void ContentProtectionTesting::disableContentProtection() {
    _invalidateLockTimer();
    _simulateContentProtectionState(ContentProtectionStateDisabled);
}

void ContentProtectionTesting::_invalidateLockTimer() { lockTimer_.reset(); }

void ContentProtectionTesting::_simulateContentProtectionState(int state) {
    generalLog().notice("Simulating Content Protection state: %{public}s (%d)", nameOfState(state), state);
    simulated_ = state;
    // Locking and disabled change simulated_ alone; lockvault keeps the last settled state it was
    // given.
    if (state == ContentProtectionStateLocked || state == ContentProtectionStateUnlocked)
        lockvault::setLockState(state == ContentProtectionStateLocked ? lockvault::kLockStateLocked
                                                                      : lockvault::kLockStateUnlocked);
}

} // namespace tessel::quillon
