#include "wifi/daemon/manager/wifi_manager_disassociation.h"

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/wifi_logging.h"

using namespace tessel;

namespace {

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// On external power the device does not need to save power by leaving its
// network, unless it wakes only for applications (wake mode 2).
bool onExternalPowerOutsideWakeMode2(const WiFiManager* m) { return m->externalPowerConnected && m->wakeMode != 2; }

// "WoW" or "LPAS" when one of them keeps the link for the sleeping device,
// else null. WoW is asked of the device managers every time.
const char* linkKeeper(WiFiManager* m) {
    if (WiFiManagerSendDeviceManagerCommand(m, 41)) return "WoW";
    if (m->lpasActive) return "LPAS";
    return nullptr;
}

void park(WiFiManager* m) {
    m->disassociationFireDate = now() + kWiFiManagerDormantInterval;
    WiFiManagerParkTimer(m->disassociationTimer);
}

void disassociate(WiFiManager* m) {
    __WiFiManagerSetEnableState(m, 0);
    WiFiManagerSendDeviceManagerCommand(m, 10);
}

void run(WiFiManager* m, double interval) {
    WiFiManagerScheduleDisassociationTimer(m, true, interval);
    m->disassociationTimerState = kWiFiDisassociationTimerRunning;
}

} // namespace

void WiFiManagerScheduleDisassociationTimer(WiFiManager* m, bool resetRemaining, double interval) {
    if (!m) return;
    m->disassociationFireDate = now() + interval;
    if (resetRemaining) m->disassociationRemaining = 0;
    WiFiManagerArmTimer(m->disassociationTimer, interval);
    if (interval != kWiFiManagerDormantInterval)
        WiFiLoggingPrint(kWiFiLogNotice, "Disassociation timer scheduled to fire at %@",
                         prim::Date::make(m->disassociationFireDate));
}

void WiFiManagerStartDisassociationTimer(WiFiManager* m) {
    if (!m || onExternalPowerOutsideWakeMode2(m)) return;
    if (const char* keeper = linkKeeper(m)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Enabled, Skip starting Disassocation timer", keeper);
        return;
    }
    if (m->disassociationTimerState != kWiFiDisassociationTimerIdle) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Starting Disassociation Timer");
    run(m, m->disassociationInterval);
}

void WiFiManagerPauseDisassociationTimer(WiFiManager* m) {
    if (!m) return;
    switch (m->disassociationTimerState) {
    case kWiFiDisassociationTimerFired:
        WiFiLoggingPrint(kWiFiLogNotice, "Disassociation timer already fired, so not pausing");
        __WiFiManagerSetEnableState(m, 1);
        break;
    case kWiFiDisassociationTimerRunning:
        m->disassociationTimerState = kWiFiDisassociationTimerPaused;
        m->disassociationRemaining = m->disassociationFireDate - now();
        park(m);
        WiFiLoggingPrint(kWiFiLogNotice, "Pausing disassociation timer with remaing interval of %f s",
                         m->disassociationRemaining);
        break;
    default:
        break;
    }
}

void WiFiManagerResumeDisassociationTimer(WiFiManager* m) {
    if (!m) return;
    switch (m->disassociationTimerState) {
    case kWiFiDisassociationTimerFired:
        WiFiLoggingPrint(kWiFiLogNotice, "Disassociation timer already fired, so not resuming");
        disassociate(m);
        break;
    case kWiFiDisassociationTimerPaused:
        WiFiLoggingPrint(kWiFiLogNotice, "Resuming disassociation timer with remaing interval of %f s",
                         m->disassociationRemaining);
        run(m, m->disassociationRemaining);
        break;
    case kWiFiDisassociationTimerIdle:
        if (onExternalPowerOutsideWakeMode2(m)) break;
        WiFiLoggingPrint(kWiFiLogNotice, "Restart requested when Disassociation Timer is Idle. Starting timer");
        run(m, m->disassociationInterval);
        break;
    default:
        break;
    }
}

void WiFiManagerCancelDisassociationTimer(WiFiManager* m) {
    if (!m) return;
    switch (m->disassociationTimerState) {
    case kWiFiDisassociationTimerRunning:
    case kWiFiDisassociationTimerPaused:
        WiFiLoggingPrint(kWiFiLogNotice, "Canceling disassociation timer");
        park(m);
        m->disassociationRemaining = 0;
        break;
    case kWiFiDisassociationTimerFired:
        WiFiLoggingPrint(kWiFiLogNotice, "Disassociation timer already fired, so no need to cancel");
        __WiFiManagerSetEnableState(m, 1);
        break;
    default:
        return; // idle stays idle, unwritten
    }
    m->disassociationTimerState = kWiFiDisassociationTimerIdle;
}

void __WiFiManagerDisassociationTimerCallback(runloop::Timer*, WiFiManager* m) {
    if (!m || m->disassociationTimerState != kWiFiDisassociationTimerRunning) return;
    if (const char* keeper = linkKeeper(m)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Enabled, Skip Disassocation", keeper);
        m->disassociationTimerState = kWiFiDisassociationTimerIdle;
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Disassociation timer fired.  Disassociating.");
    m->disassociationTimerState = kWiFiDisassociationTimerFired;
    disassociate(m);
}
