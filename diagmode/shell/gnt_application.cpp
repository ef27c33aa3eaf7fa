#include "diagmode/shell/gnt_application.h"

#include <chrono>

#include "diagmode/shell/gnt_alert_manager.h"
#include "diagmode/shell/gnt_remote_alerts_manager.h"
#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/gnt_thermal_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/shellbasics/shellbasics_home_button.h"
#include "platform/touchviews/tv_view.h"

namespace gantry {

using namespace tessel;
using foredeck::FDHIDEvent;

namespace {
const log::Logger& logCategory(uint32_t c) { return gantryservices::GantryLogHandleForCategory(c); }
const log::Logger& logShell() { return logCategory(gantryservices::kGantryLogCategoryShell); }
const log::Logger& logButtons() { return logCategory(gantryservices::kGantryLogCategoryButtons); }
const log::Logger& logWiFi() { return logCategory(gantryservices::kGantryLogCategoryWiFi); }
const log::Logger& logThermal() { return logCategory(gantryservices::kGantryLogCategoryThermal); }
} // namespace

GNTApplication::GNTApplication() {
    logShell().notice("Principal class created");
    idleSleepManager_ = &GNTIdleSleepManager::sharedInstance();
    allowWiFiSettingsAction_ = false;
    auto key = keyWindow();
    feedbackEventBehavior_ = tv::TVFeedbackEventBehavior::behaviorWithPrivateConfiguration(key.get());
    _registerForNotifications();
}

GNTApplication::~GNTApplication() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (lockButtonTimer_) lockButtonTimer_->invalidate();
}

void GNTApplication::_registerForNotifications() {
    logThermal().notice("Registering for thermal notifications…");
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    nc.addObserver(this, kGNTThermalBlockedDidChangeNotification, nullptr,
                   [this](const gnd::GndNotification&) { _handleThermalWarningScreenPresentation(); });
    nc.addObserver(this, GNTNetworkViewControllerDidAdvanceToNextSceneNotification, nullptr,
                   [this](const gnd::GndNotification&) { _showWiFiSettingsAction(); });
    nc.addObserver(this, kAppManagerPrimaryAppDidExit, nullptr,
                   [this](const gnd::GndNotification&) { _hideWiFiSettingsAction(); });
}

void GNTApplication::_showWiFiSettingsAction() {
    logWiFi().notice("Allowing [Wi-Fi Settings] action…");
    allowWiFiSettingsAction_ = true;
}

void GNTApplication::_hideWiFiSettingsAction() {
    logWiFi().notice("Forbidding [Wi-Fi Settings] action…");
    allowWiFiSettingsAction_ = false;
}

// ---- HID events --------------------------------------------------------------------

void GNTApplication::handleHIDEvent(const FDHIDEvent& event) {
    logButtons().notice("Handle HID Event: %@", event);
    if (__handleHIDEvent(&event)) return;
    logButtons().notice("Letting TouchViews handle the HID event");
    FDSystemApplication::handleHIDEvent(event);
}

bool GNTApplication::handlePhysicalButtonEvent(const foredeck::FDPhysicalButtonPress& press) {
    logButtons().notice("Handle Physical Button Event: %@", press);
    if (press.hidEvent) {
        logButtons().notice("Physical HID button event exists");
        return !__handleHIDEvent(press.hidEvent.get());
    }
    logButtons().notice("Physical HID button event does not exist");
    return true;
}

bool GNTApplication::__handleHIDEvent(const FDHIDEvent* event) {
    if (!event) {
        logButtons().notice("Handling HID Event: %{public}s", "(null)");
        logButtons().notice("HID Event does not exist");
        logButtons().notice("HID Event is not of type Keyboard");
        return false;
    }
    logButtons().notice("Handling HID Event: %@", *event);
    if (event->type != foredeck::kHIDEventTypeKeyboard) {
        logButtons().notice("HID Event is not of type Keyboard");
        return false;
    }
    bool terminal = (event->phase & foredeck::kHIDEventPhaseEnded) != 0;
    logButtons().notice("[Keyboard HID Event Info] usagePage: 0x%x, usage: 0x%x, downEvent: %d, longPress: %d, "
                        "terminalEvent: %d",
                        event->usagePage, event->usage, event->down, event->longPress, terminal);
    // Long presses are timed here; the event's own flag is only logged.
    uint64_t key = uint64_t(event->usagePage) * 65536 + event->usage;
    switch (key) {
    case kGNTRingerSwitchKey:
        event->down ? _ringerSwitchDown() : _ringerSwitchUp();
        return true;
    case kGNTLockButtonKey:
        event->down ? _lockButtonDown() : _lockButtonUp();
        return true;
    case kGNTHomeButtonKey:
        event->down ? _homeButtonDown() : _homeButtonUp();
        return true;
    default:
        logButtons().notice("HID Event was not handle by us");
        return false;
    }
}

// ---- Home button -------------------------------------------------------------------------

void GNTApplication::_homeButtonDown() {
    logButtons().notice("Home button down");
    if (idleSleepManager_->isDisplayDim()) {
        logButtons().notice("Display is off. Turning display on and resetting idle timer…");
        homeButtonPressedWithDisplayDim_ = true;
        idleSleepManager_->resetIdleTimerAndUndim(true);
    } else {
        homeButtonPressedWithDisplayDim_ = false;
    }
}

uint64_t GNTApplication::menuSheetOptions() const {
    uint64_t options = 0;
    if (allowWiFiSettingsAction_) options |= kGNTMenuOptionWiFiSettings;
    if (!_hasHomeButton()) options |= kGNTMenuOptionShutDown;
    return options;
}

void GNTApplication::_homeButtonUp() {
    logButtons().notice("Home button up");
    if (homeButtonPressedWithDisplayDim_) {
        // The press only woke the display.
        logButtons().notice("Preventing Home button action sheet from being presented since the screen is on (%d)",
                            homeButtonPressedWithDisplayDim_);
        return;
    }
    if (GNTRemoteAlertsManager::anyAlertPending()) {
        // The diagnostics application's alert waits for its answer; a menu
        // sheet would stack a second alert over it.
        logButtons().notice("A remote alert is up: no menu sheet");
        return;
    }
    std::weak_ptr<GNTApplication> weak = std::static_pointer_cast<GNTApplication>(shared_from_this());
    GNTAlertManager::sharedInstance()->showMenuSheetWithOptionsCompletionResponse(
        menuSheetOptions(), nullptr, [weak](uint64_t response) {
            switch (static_cast<int64_t>(response)) {
            case kGNTMenuResponseExit:
                GNTAlertManager::sharedInstance()->showExitConfirmationWithCompletionResponse(nullptr, [](uint64_t confirmed) {
                    if (confirmed == 0) GNTSystem::checkoutAndReboot(true);
                });
                break;
            case kGNTMenuResponseWiFiSettings:
                GNTAlertManager::sharedInstance()->showWiFiPickerWithCompletion(nullptr);
                break;
            case kGNTMenuResponseShutDown:
                if (auto self = weak.lock()) self->_showPowerDownView();
                break;
            default:
                break;
            }
        });
}

// ---- Lock button --------------------------------------------------------------------------

void GNTApplication::_lockButtonDown() {
    logButtons().notice("Sleep/Wake Button down");
    if (idleSleepManager_->isDisplayDim()) {
        lockButtonPressedWithDisplayDim_ = true;
        logButtons().notice("Display is off. Turning display on and resetting idle timer…");
        idleSleepManager_->resetIdleTimerAndUndim(true);
    } else {
        lockButtonPressedWithDisplayDim_ = false;
    }
    if (GNTAlertManager::sharedInstance()->powerDownVisible()) {
        logButtons().notice("Not starting a timer since Power Down UI is visible");
    } else {
        logButtons().notice("Display should be on now with no visible Power Down UI. Starting lock button long press timer…");
        _startLockButtonTimer();
    }
}

void GNTApplication::_startLockButtonTimer() {
    lockButtonLongPressed_ = false;
    double seconds = _hasHomeButton() ? kLockLongPressWithHomeButton : kLockLongPressWithoutHomeButton;
    std::weak_ptr<GNTApplication> weak = std::static_pointer_cast<GNTApplication>(shared_from_this());
    auto when = runloop::Clock::now() +
                std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds));
    auto timer = runloop::Timer::create(when, runloop::Duration::zero(), [weak](runloop::Timer&) {
        if (auto self = weak.lock()) self->_lockButtonLongPress();
    });
    runloop::RunLoop::current().addTimer(timer);
    setLockButtonTimer(timer);
}

void GNTApplication::_lockButtonLongPress() {
    lockButtonLongPressed_ = true;
    if (!_hasHomeButton()) {
        // The menu sheet, whose options then include shut down.
        _homeButtonUp();
        return;
    }
    logButtons().notice("Sleep/Wake Button long press - Presenting Power Down UI…");
    _showPowerDownView();
}

void GNTApplication::setLockButtonTimer(runloop::TimerPtr timer) {
    if (timer == lockButtonTimer_) return;
    logButtons().notice("Setting lock button timer…");
    if (lockButtonTimer_) lockButtonTimer_->invalidate();
    lockButtonTimer_ = std::move(timer);
}

void GNTApplication::_cancelLockButtonTimer() {
    logButtons().notice("Canceling lock button timer…");
    setLockButtonTimer(nullptr);
}

void GNTApplication::_lockButtonUp() {
    logButtons().notice("Sleep/Wake Button up");
    bool hadTimer = _isLockButtonTimerValid();
    _cancelLockButtonTimer();
    bool powerDownVisible = GNTAlertManager::sharedInstance()->powerDownVisible();
    if (hadTimer && !lockButtonPressedWithDisplayDim_ && !powerDownVisible && !lockButtonLongPressed_) {
        logButtons().notice("Display is on. Turning display off…");
        idleSleepManager_->dimDisplay();
    } else {
        logButtons().notice("Not turning the display off since the screen is on (%d), Power Down UI is visible (%d), and "
                            "lock button was long pressed (%d)",
                            lockButtonPressedWithDisplayDim_, powerDownVisible, lockButtonLongPressed_);
    }
}

// ---- Power down, ringer, thermal --------------------------------------------------------------

void GNTApplication::_showPowerDownView() {
    GNTAlertManager::sharedInstance()->showPowerDownWithCompletionResponse(nullptr, [](uint64_t response) {
        if (response == 0) {
            logButtons().notice("Shutting down device…");
            GNTSystem::checkoutAndReboot(false);
        }
    });
}

void GNTApplication::_ringerSwitchDown() { logButtons().notice("Ringer Switch toggled Tone"); }

void GNTApplication::_ringerSwitchUp() {
    logButtons().notice("Ringer Switch toggled Silent");
    if (tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad) return;
    logButtons().notice("🎉 Let there be vibration! 🎉");
    feedbackEventBehavior_->_privateReportFeedbackEvent(kRingerFeedbackEvent);
}

bool GNTApplication::_hasHomeButton() { return shellbasics::homeButtonType() != shellbasics::kHomeButtonTypeNone; }

void GNTApplication::_handleThermalWarningScreenPresentation() {
    logThermal().notice("Handling thermal warning screen…");
    if (GNTThermalManager::sharedInstance()->isThermalBlocked()) {
        GNTAlertManager::sharedInstance()->showThermalWarningWithCompletion(nullptr);
    } else {
        GNTAlertManager::sharedInstance()->dismissThermalWarningWithCompletion(nullptr);
    }
}

} // namespace gantry
