// GNTIdleSleepManager: while the diagnostics mode runs, the shell decides
// when the display dims and when the device may sleep. It drives the
// platform's idle timer (30 seconds between user events), dims and blanks
// the display when user events go idle, undims on the next user event or
// button, holds a no-idle-sleep power assertion while the display is lit,
// and lets the shell's parts keep the idle timer off for a named reason.
// Dimming, undimming and waking are announced as local notifications (no
// object). Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/deviceports/power.h"
#include "platform/runloop/runloop.h"

namespace gantry {

inline constexpr const char* kGNTScreenWillDimNotification = "GNTScreenWillDimNotification";
inline constexpr const char* kGNTScreenDidDimNotification = "GNTScreenDidDimNotification";
inline constexpr const char* kGNTScreenWillUndimNotification = "GNTScreenWillUndimNotification";
inline constexpr const char* kGNTScreenDidUndimNotification = "GNTScreenDidUndimNotification";
inline constexpr const char* kGNTDidWakeFromSleepNotification = "GNTDidWakeFromSleepNotification";

// Idle-sleep reason: the display is lit.
inline constexpr const char* kGNTBacklightIdleSleepReason = "backlight";
inline constexpr const char* kGNTNoIdleSleepAssertionName = "com.corvex.Gantry.idle";
inline constexpr const char* kGNTEnableIdleSleepAssertionName = "com.corvex.Gantry.enableidlesleep";

class GNTIdleSleepManager {
public:
    static constexpr double kIdleTimerSeconds = 30;
    static constexpr double kDimFadeSeconds = 0.25;
    static constexpr double kUndimFadeSeconds = 0.5;
    static constexpr double kBlankDelaySeconds = 0.25;
    static constexpr double kIdleSleepDelaySeconds = 1;
    static constexpr int32_t kSystemIdleSeconds = 1;

    // The shell's manager, made on first use.
    static GNTIdleSleepManager& sharedInstance();

    // Registers for the user events and lights the display.
    GNTIdleSleepManager();
    ~GNTIdleSleepManager();
    GNTIdleSleepManager(const GNTIdleSleepManager&) = delete;
    GNTIdleSleepManager& operator=(const GNTIdleSleepManager&) = delete;

    // Power management at boot: system power messages, the root domain's
    // boot-complete and idle-seconds properties, the enable-idle-sleep
    // assertion held for the run.
    void enableIdleSleep();

    // Undims when asked, then sets the idle timer anew.
    void resetIdleTimerAndUndim(bool undim);
    void dimDisplay();
    void undimDisplay();
    bool isDisplayDim() const { return displayDim_; }

    // Adds (disabled) or removes a reason that keeps the idle timer off.
    void setIdleTimerDisabledForReason(bool disabled, const std::optional<std::string>& reason);
    // Idle-sleep bookkeeping of the no-idle-sleep assertion.
    void setPreventIdleSleepForReason(bool prevent, const std::optional<std::string>& reason);

    bool finishedBoot() const { return finishedBoot_; }
    bool allowIdleTimerToBeReset() const { return allowIdleTimerToBeReset_; }
    // Non-zero while registered for system power messages.
    uint32_t rootDomainConnect() const { return rootDomainConnect_; }
    const std::set<std::string>& idleTimerDisabledReasons() const { return idleTimerDisabledReasons_; }

    // The idle-sleep reasons and whether the no-idle-sleep assertion is held
    // (process-wide).
    static std::set<std::string> idleSleepReasons();
    static bool noIdleSleepAssertionHeld();

    // The duration the idle timer is set to (30 s; tests set less).
    static void setIdleTimerDurationForTesting(std::chrono::milliseconds duration);
    // Forgets the process-wide state (tests, between cases).
    static void resetProcessStateForTesting();

    // What a system power message asks (public for tests).
    void powerChangedOnServiceMessageTypeMessageArgument(uint32_t messageType, uint32_t argument);

private:
    void observeUserEvents_();
    void undimDisplay_();
    void setHIDUILockedState_(bool locked);
    double nextLockTimeDuration_();
    void preventIdleSleep_();
    void allowIdleSleep_();
    void preventIdleSleepForNumberOfSeconds_(double seconds);
    void cancelTimer_(tessel::runloop::TimerPtr& timer);
    tessel::runloop::TimerPtr scheduleTimer_(double seconds, void (GNTIdleSleepManager::*action)());
    void screenBlanked_();

    bool displayDim_ = false;
    bool finishedBoot_ = false;
    bool allowIdleTimerToBeReset_ = false;
    uint32_t rootDomainConnect_ = 0;
    std::set<std::string> idleTimerDisabledReasons_;

    // Handlers queued before the manager went away check it is still here.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<int> notifyTokens_;
    std::shared_ptr<tessel::deviceports::PowerRegistration> powerRegistration_;
    tessel::deviceports::AssertionID enableIdleSleepAssertion_ = 0;
    tessel::runloop::TimerPtr blankTimer_;
    tessel::runloop::TimerPtr allowIdleSleepTimer_;
};

} // namespace gantry
