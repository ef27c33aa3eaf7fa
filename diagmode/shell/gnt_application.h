// GNTApplication: the shell's principal class. It answers the platform's
// system-application questions and takes the hardware buttons itself:
// home and lock wake and dim the display and open the menu sheet or the
// power-down screen; the ringer switch gives a haptic tick.
#pragma once

#include <memory>

#include "platform/foredeck/foredeck_system_app.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_feedback_event_behavior.h"

namespace gantry {

class GNTIdleSleepManager;

// Keys of the buttons: usage page × 65536 + usage.
inline constexpr uint32_t kGNTRingerSwitchKey = 0x0B002E;
inline constexpr uint32_t kGNTLockButtonKey = 0x0C0030;
inline constexpr uint32_t kGNTHomeButtonKey = 0x0C0040;

// Menu-sheet options (bits) and responses.
enum : uint64_t { kGNTMenuOptionWiFiSettings = 1, kGNTMenuOptionShutDown = 2 };
enum : int64_t {
    kGNTMenuResponseExit = 0,
    kGNTMenuResponseWiFiSettings = 1,
    kGNTMenuResponseShutDown = 2,
    kGNTMenuResponseCancel = 3,
};

class GNTApplication : public tessel::foredeck::FDSystemApplication {
public:
    // Long-press times of the lock button, with and without a home button.
    static constexpr double kLockLongPressWithHomeButton = 3.0;
    static constexpr double kLockLongPressWithoutHomeButton = 0.4;
    static constexpr int64_t kRingerFeedbackEvent = 1004;

    GNTApplication();
    ~GNTApplication() override;
    std::string className() const { return "GNTApplication"; }

    bool shouldCheckInWithReardeck() const override { return false; }
    bool registerAsSystemApp() const override { return false; }
    bool runStatusBarServer() const override { return true; }
    bool isHomeScreenShell() const override { return true; }

    // HID events.
    void handleHIDEvent(const tessel::foredeck::FDHIDEvent& event) override;
    bool handlePhysicalButtonEvent(const tessel::foredeck::FDPhysicalButtonPress& press) override;
    bool __handleHIDEvent(const tessel::foredeck::FDHIDEvent* event);

    // Buttons.
    void _homeButtonDown();
    void _homeButtonUp();
    void _lockButtonDown();
    void _lockButtonUp();
    void _ringerSwitchDown();
    void _ringerSwitchUp();
    void _startLockButtonTimer();
    void _lockButtonLongPress();
    bool _isLockButtonTimerValid() const { return lockButtonTimer_ != nullptr; }
    void _cancelLockButtonTimer();
    void _showPowerDownView();
    static bool _hasHomeButton();
    void _handleThermalWarningScreenPresentation();

    void setLockButtonTimer(tessel::runloop::TimerPtr timer);
    const tessel::runloop::TimerPtr& lockButtonTimer() const { return lockButtonTimer_; }
    bool lockButtonLongPressed() const { return lockButtonLongPressed_; }
    bool lockButtonPressedWithDisplayDim() const { return lockButtonPressedWithDisplayDim_; }
    bool homeButtonPressedWithDisplayDim() const { return homeButtonPressedWithDisplayDim_; }
    bool allowWiFiSettingsAction() const { return allowWiFiSettingsAction_; }
    GNTIdleSleepManager& idleSleepManager() const { return *idleSleepManager_; }
    const std::shared_ptr<tessel::tv::TVFeedbackEventBehavior>& feedbackEventBehavior() const {
        return feedbackEventBehavior_;
    }

    // The options the home button's menu sheet offers now.
    uint64_t menuSheetOptions() const;

private:
    void _registerForNotifications();
    void _showWiFiSettingsAction();
    void _hideWiFiSettingsAction();

    GNTIdleSleepManager* idleSleepManager_; // the shared one, which lives for the process
    bool allowWiFiSettingsAction_ = false;
    std::shared_ptr<tessel::tv::TVFeedbackEventBehavior> feedbackEventBehavior_;
    tessel::runloop::TimerPtr lockButtonTimer_;
    bool lockButtonLongPressed_ = false;
    bool lockButtonPressedWithDisplayDim_ = false;
    bool homeButtonPressedWithDisplayDim_ = false;
};

} // namespace gantry
