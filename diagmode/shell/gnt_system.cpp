#include "diagmode/shell/gnt_system.h"

#include <atomic>

#include "diagmode/launcher/gntl_opening_move.h"
#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_internal_settings.h"
#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_remote_alerts_manager.h"
#include "diagmode/shell/gnt_status_bar_state_aggregator.h"
#include "diagmode/shell/gnt_thermal_manager.h"
#include "diagmode/shell/gnt_user_settings.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/foredeck/foredeck_system_app.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/runloop/runloop.h"

namespace gantry {

using namespace tessel;

namespace {
const log::Logger& logShell() { return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryShell); }
const log::Logger& logWiFi() { return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryWiFi); }
std::atomic<bool> gCheckedOut{false};
} // namespace

GNTSystem::GNTSystem() : wifiManager_(&GNTWiFiManager::sharedInstance()) {
    logShell().notice("Setting up the system…");
}

GNTSystem::~GNTSystem() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (inactivityTimer_) inactivityTimer_->invalidate();
}

void GNTSystem::start() {
    logShell().notice("Enabling Gantry services…");
    if (GNTInternalSettings::isInternalBuild()) {
        // Consumes the launcher's one-shot request: the next boot is a normal one.
        logShell().notice("Unsetting default…");
        GNTInternalSettings::setPreferencesValueKeyDomain(false, kGNTLaunchGantryKey, kGantryPreferenceDomain);
    }
    auto server = GNTServer::sharedInstance(); // its listener is made, not yet started
    (void)GNTAppManager::sharedInstance();
    (void)GNTRemoteAlertsManager::sharedInstance(); // becomes the server's remote-alerts delegate
    GNTIdleSleepManager::sharedInstance().enableIdleSleep();
    (void)GNTStatusBarStateAggregator::sharedInstance();
    GNTThermalManager::sharedInstance()->startListeningForThermalEvents();
    server->setSystemServicesDelegate(weak_from_this());
    server->start();
    dispatch::Queue::global(dispatch::QoS::Default)->async([] { foredeck::launchKeyboardArbiterForHomeScreenShell(); });
    _registerForNotifications();
    _startInactivityTimer();
}

void GNTSystem::_registerForNotifications() {
    logWiFi().notice("Registering for notifications…");
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, GNTNetworkViewControllerDidAdvanceToNextSceneNotification, nullptr,
        [this](const gnd::GndNotification&) { _stopInactivityTimerNotification(); });
}

void GNTSystem::_startInactivityTimer() {
    if (inactivityTimer_) return;
    logShell().notice("Starting inactivity timer…");
    std::weak_ptr<GNTSystem> weak = weak_from_this();
    inactivityTimer_ = keepalivelink::PCPersistentTimer::create(
        kInactivityTimeout, kInactivityTimerIdentifier, [weak](keepalivelink::PCPersistentTimer&) {
            if (auto self = weak.lock()) self->_inactivityTimerFired();
        });
    inactivityTimer_->setMinimumEarlyFireProportion(1.0); // never early
    inactivityTimer_->scheduleInRunLoop(runloop::RunLoop::main());
}

void GNTSystem::_stopInactivityTimerNotification() {
    logWiFi().notice("Stop inactivity timer notification sent");
    _stopInactivityTimer();
}

void GNTSystem::_stopInactivityTimer() {
    logWiFi().notice("Deregistering notifications…");
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this, GNTNetworkViewControllerDidAdvanceToNextSceneNotification);
    if (inactivityTimer_) {
        logShell().notice("Invalidating inactivity timer…");
        inactivityTimer_->invalidate();
        inactivityTimer_.reset();
    }
}

void GNTSystem::_inactivityTimerFired() {
    logShell().notice("Inactivity timeout fired…");
    auto keep = shared_from_this();
    _stopInactivityTimer();
    checkoutAndReboot(true);
}

void GNTSystem::checkoutAndReboot(bool reboot) {
    logShell().notice("Gantry is checking out and will reboot (%d)", reboot);
    // Once the platform was asked to shut down the shell does nothing more.
    if (gCheckedOut.exchange(true)) {
        logShell().notice("Already checked out; ignoring");
        return;
    }
    _checkOutUserSettings();
    foredeck::shutdownWithOptions({reboot});
}

void GNTSystem::_checkOutUserSettings() {
    logShell().notice("Checking out and resetting back to user's settings…");
    auto restore = [] {
        auto settings = GNTUserSettings::sharedInstance();
        if (settings->checkedInWiFiSettings()) {
            logShell().notice("Resetting Wi-Fi settings");
            GNTWiFiManager::sharedInstance().setPowered(settings->wifiPowerStateOn());
        }
    };
    if (runloop::RunLoop::isMainThread()) restore();
    else dispatch::Queue::main()->sync(restore);
}

void GNTSystem::exitRequestedWithServer(GNTServer&) {
    logShell().notice("Exiting Gantry");
    checkoutAndReboot(true);
}

bool GNTSystem::checkedOut() { return gCheckedOut; }
void GNTSystem::resetCheckOutForTesting() { gCheckedOut = false; }

} // namespace gantry
