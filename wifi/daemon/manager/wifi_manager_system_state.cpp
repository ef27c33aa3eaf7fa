/*
 * Turns lock, display, foreground layout and system power notifications into auto-join changes,
 * retry schedules and numbered device manager commands. A handler first records the new state on
 * the manager, then asks __WiFiManagerSetEnableState, the one place here that changes
 * enable.active. The wake mode picks the source that governs: with wakeMode 0 the lock state
 * drives auto-join, otherwise the display state does. Nothing is enabled before the first unlock
 * since boot, whose one-time work runs in the lock handler. The key-store and layout callbacks
 * don't change the manager themselves but queue that work on its run loop.
 */
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/manager/wifi_cloud_sync.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/wifi_network_store_controller.h"

#include <chrono>
#include <cstring>

#include "platform/deviceports/power.h"
#include "platform/foredeck/foredeck.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_device_events.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_logging.h"

using namespace tessel;

namespace {

const char* trueFalse(bool v) { return v ? "TRUE" : "FALSE"; }

void push(WiFiManager* m, prim::Array* intervals, int32_t schedule) {
    WiFiManagerSetRetryIntervals(m, intervals, schedule);
}

// Locking or the display going off: keep auto-join for background work or
// LPAS, otherwise turn it off unless wake-on-wireless needs it.
void becomeQuiet(WiFiManager* m) {
    __WiFiManagerCancelUserNotification(m);
    // Only bits 0x02 and 0x08 count as background work: an appState of 0x08 leaves auto-join as it
    // is, while 0x04 or 0x01 alone falls through to the LPAS and wake-on-wireless tests.
    if (m->appState & 0x0a) {
        push(m, m->retryIntervalsInactive.get(), kWiFiRetryScheduleInactive);
    } else if (m->lpasActive) {
        push(m, m->retryIntervalsLpas.get(), kWiFiRetryScheduleLpas);
    } else {
        if (!m->wow.enabled) __WiFiManagerSetEnableState(m, 0);
        push(m, m->retryIntervalsInactive.get(), kWiFiRetryScheduleInactive);
    }
}

void disassociationTimerForActivity(WiFiManager* m) {
    // Activity is any of the low four bits. With appState 0x10 alone the timer is started,
    // although the retry schedules treat that bit as active.
    if (m->appState & 0x0f) WiFiManagerCancelDisassociationTimer(m);
    else WiFiManagerStartDisassociationTimer(m);
}

// Runs `block` with the manager on its run loop and wakes the loop. Without
// a run loop there is nobody to run it: it is dropped.
void performOnManagerRunLoop(WiFiManager* m, std::function<void(WiFiManager*)> block) {
    if (!m->runLoop) return;
    // The queued block holds its own reference, so the manager can't be destroyed between queueing
    // and running.
    auto ref = prim::Ref<WiFiManager>::retain(m);
    tessel::runloop::RunLoop* loop = m->runLoop;
    loop->perform([ref, block = std::move(block)] { block(ref.get()); },
                  m->runLoopMode.empty() ? tessel::runloop::kCommonModes : m->runLoopMode);
    loop->wakeUp();
}

// Wake or sleep cancelled: auto-join comes back when sleep turned it off, or for LPAS.
void reenableAfterSleep(WiFiManager* m, const char* format) {
    // Auto-join that was already off before sleep stays off, except under LPAS. The format must
    // take exactly one string.
    if ((m->autoJoinDisabledForSleep || m->lpasActive) && !m->enable.active) {
        WiFiLoggingPrint(kWiFiLogNotice, format,
                         m->autoJoinDisabledForSleep ? "Re-enabling auto-join" : "Enabling auto-join for LPAS");
        __WiFiManagerSetEnableState(m, 1);
    }
    // Cleared even when nothing was enabled, so one sleep can't switch auto-join on again at a
    // later wake message.
    m->autoJoinDisabledForSleep = 0;
    if (!(m->appState & 0x0f)) WiFiManagerStartDisassociationTimer(m);
}

} // namespace

// A request is only granted with the user setting on and a first unlock seen. enable.state holds
// that permission; enable.active also needs an empty set of disabling clients. For example, a
// granted request with one such client gives state 1 and active 0.
void __WiFiManagerSetEnableState(WiFiManager* m, uint8_t requested) {
    if (!m) return;
    bool permission = requested && m->enable.setting && m->unlockedSinceBoot;
    if (m->wakeMode == 2) {
        // In this mode one of the low five bits of appState must also be set, so a request to
        // enable with appState 0 ends as a disable.
        permission = permission && (m->appState & 0x1f) != 0;
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: requested %s, enable setting %s, unlocked since boot %s, shell %s, apps %s\n", __func__,
                         trueFalse(requested), trueFalse(m->enable.setting), trueFalse(m->unlockedSinceBoot),
                         trueFalse(m->appState & 0x04), trueFalse(m->appState & (0x08 | 0x13)));
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: requested %s, enable setting %s, unlocked since boot %s\n", __func__,
                         trueFalse(requested), trueFalse(m->enable.setting), trueFalse(m->unlockedSinceBoot));
    }
    // Stored before the early return below, because the permission can change while the effective
    // state does not, and __WiFiManagerResetAutoJoinRetries reads it.
    m->enable.state = permission ? 1 : 0;
    const uint8_t effective = (permission && m->autoJoinDisablingClients.empty()) ? 1 : 0;
    // Commands 2 and 11 mark transitions only; repeated calls with the same outcome send nothing.
    if (effective == m->enable.active) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s automatic association\n", effective ? "Enabling" : "Disabling");
    m->enable.active = effective;
    if (!effective) {
        WiFiManagerSendDeviceManagerCommand(m, 11);
        return;
    }
    if (m->companionAssisted.active) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: start the priority autojoin timer ###START_CAAJ\n",
                         "__WiFiManagerSetEnableInternal");
        // The 30 seconds count from this transition, and the timer is set before command 2 starts
        // association.
        if (m->companionAssisted.timer)
            m->companionAssisted.timer->setNextFireTime(tessel::runloop::Clock::now() + std::chrono::seconds(30));
    }
    WiFiManagerSendDeviceManagerCommand(m, 2);
}

void WiFiManagerEnable(WiFiManager* m) {
    if (!m || m->enable.setting) return;
    // Before the first unlock the call below grants nothing, but the setting is kept and the first
    // unlock applies it.
    m->enable.setting = 1;
    __WiFiManagerSetEnableState(m, 1);
}

void __WiFiManagerPushLockState(WiFiManager* m) {
    if (!m) return;
    auto state = prim::num(static_cast<int64_t>(m->lockState));
    WiFiManagerSendDeviceManagerCommand(m, 63, state.get());
}

void __WiFiManagerResetAutoJoinRetries(WiFiManager* m, int32_t resetType) {
    // Tests the permission, not enable.active, so retries are reset even while a client holds
    // auto-join off.
    if (!m || !m->enable.state) return;
    WiFiManagerSendDeviceManagerCommand(m, 8, &resetType);
}

void __WiFiManagerClearProblematicNetworks(WiFiManager* m, int32_t type) {
    if (!m || type == 0) return;
    // Outside wake mode 2 this stops the disassociation timer, so callers that want it running
    // must start it afterwards.
    if (m->wakeMode != 2) WiFiManagerCancelDisassociationTimer(m);
    WiFiManagerSendDeviceManagerCommand(m, 16, &type);
}

void __WiFiManagerCancelUserNotification(WiFiManager* m) {
    WiFiManagerCancelCurrentPrompt(m);
}

void __WiFiManagerHandleLockState(WiFiManager* m, int32_t forced) {
    if (!m) return;
    const uint64_t old = m->lockState;
    uint64_t state = 0;
    // A failed read leaves the last known lock state in place.
    if (notify::getState(m->lockToken, &state) != notify::kOK) return;
    m->lockState = state;

    if (!lockvault::isUnlockedSinceBoot()) {
        WiFiLoggingPrint(kWiFiLogNotice, "Device has not been unlocked since boot\n");
        __WiFiManagerCheckUserAutoJoinEnable(m);
        return;
    }
    if (!m->unlockedSinceBoot) {
        WiFiLoggingPrint(kWiFiLogNotice, "First unlock since launch\n");
        // Must be set before the enable request below, which is refused while this flag is 0.
        m->unlockedSinceBoot = 1;
        // The key-store status is only needed until the first unlock; its
        // descriptor is closed when the manager detaches.
        if (m->lockvaultStatusSource) {
            m->lockvaultStatusSource->invalidate();
            m->lockvaultStatusSource.reset();
        }
        if (m->lockvaultStatusToken > 0) notify::cancel(m->lockvaultStatusToken);
        m->lockvaultStatusToken = 0;
        __WiFiManagerCheckUserAutoJoinEnable(m);
        // A class C log file could not be opened before now: the logging
        // preferences are applied again (each write takes the lock).
        WiFiLoggingApplyPreferences(m);
        __WiFiManagerClearProblematicNetworks(m, 1);
        __WiFiManagerSetEnableState(m, 1);
        disassociationTimerForActivity(m);
        // Comes after the enable request, since a reset is dropped while enable.state is 0.
        __WiFiManagerResetAutoJoinRetries(m, 2);
        // The watch sync waits for readable passwords: a payload without them
        // would make the watch forget every secured network. The cloud engine
        // could not tell which passwords exist until now either.
        WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(m->companionSyncEngine.get());
        tessel::knownnetrelay::KnownNetRelayCheckCredstoreSyncState(m->cloudSyncEngine.get());
        // The network-history store opens once, now that its file may be read.
        if (m->networkStore) m->networkStore->loadNetworksFromObjectGraphStore();
    }
    __WiFiManagerCheckUserAutoJoinEnable(m);
    // A forced call goes on with an unchanged state, to push and apply it again.
    if (!forced && m->lockState == old) return;

    __WiFiManagerPushLockState(m);
    WiFiLoggingPrint(kWiFiLogNotice, "User interaction %s\n", m->lockState ? "DISABLED" : "ENABLED");

    if (m->wakeMode != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ignoring lock state manager->wakeMode %d\n\n", m->wakeMode);
        // Only a real unlock counts here: 1 to 0 clears and resets, while a forced call that finds
        // 0 again does neither. Auto-join itself is left to the display handler.
        if (m->lockState != old && m->lockState == 0) {
            __WiFiManagerClearProblematicNetworks(m, 1);
            __WiFiManagerResetAutoJoinRetries(m, 2);
        }
        return;
    }
    if (m->lockState) {
        becomeQuiet(m);
        return;
    }
    // Clearing cancels the disassociation timer in this mode, so it has to precede
    // disassociationTimerForActivity; the other way round, a timer just started would be lost.
    __WiFiManagerClearProblematicNetworks(m, 1);
    __WiFiManagerSetEnableState(m, 1);
    disassociationTimerForActivity(m);
    // A forced call without a change keeps the user's dismissal.
    if (m->lockState != old) m->askToJoinDismissed = 0;
    if (m->appState & 0x11) push(m, m->retryIntervalsActive.get(), kWiFiRetryScheduleActive);
    else push(m, m->retryIntervalsInactive.get(), kWiFiRetryScheduleActive);
    __WiFiManagerResetAutoJoinRetries(m, 2);
}

void __WiFiManagerHandleLockvaultLockStatus(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return;
    }
    // The handler reads the lock state when it runs, not when it is queued, so of two queued calls
    // the second usually finds no change and stops.
    performOnManagerRunLoop(m, [](WiFiManager* mm) { __WiFiManagerHandleLockState(mm, 0); });
}

void __WiFiManagerHandleDisplayState(WiFiManager* m, int32_t forced) {
    if (!m) return;
    const uint64_t old = m->displayState;
    uint64_t state = 0;
    if (notify::getState(m->displayToken, &state) != notify::kOK) return;
    if (!forced && state == old) return;
    // Recorded even when wakeMode 0 ignores the event, so that later comparisons use the true
    // previous state.
    m->displayState = state;
    const bool on = state != 0;
    WiFiLoggingPrint(kWiFiLogNotice, "Device display is %s\n", on ? "ON" : "OFF");
    if (m->wakeMode == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ignoring display state\n");
        return;
    }
    __WiFiManagerCheckUserAutoJoinEnable(m);
    if (!on) {
        becomeQuiet(m);
        return;
    }
    __WiFiManagerSetEnableState(m, 1);
    disassociationTimerForActivity(m);
    if (state != old) m->askToJoinDismissed = 0;
    // Type 4 goes with an ordinary display change, type 1 with a forced call.
    if (m->wakeMode == 2) __WiFiManagerClearProblematicNetworks(m, forced ? 1 : 4);
    if (m->appState & 0x11) push(m, m->retryIntervalsActive.get(), kWiFiRetryScheduleActive);
    else push(m, m->retryIntervalsInactive.get(), kWiFiRetryScheduleInactive);
    __WiFiManagerResetAutoJoinRetries(m, m->wakeMode == 2 ? 1 : 2);
}

void __WiFiManagerForedeckDisplayCallback(WiFiManager* m, const foredeck::DisplayLayout* layout) {
    if (!layout) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Foredeck Display Layout is Null!\n");
        return;
    }
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return;
    }
    bool controlCenter = false;
    // Starts at 1 and drops to 0 at the first element whose query returns 0. With answers 1 and 0,
    // a third element is no longer queried but is still checked for Control Center. An empty
    // layout gives 1.
    uint8_t policy = 1;
    for (const auto& element : layout->elements) {
        if (element.identifier == "com.corvex.control-center") {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Control Center launched\n");
            controlCenter = true;
        }
        if (policy == 1) {
            // This runs on the shell client's thread: use the connection as it is, never create it here.
            auto id = prim::str(element.identifier);
            if (!WiFiCellularNotificationsGetAppCellularDataPolicy(m, m->cellularServerConnection.get(), id.get()))
                policy = 0;
        }
    }
    // Control Center goes through even with an unchanged policy.
    if (!controlCenter && policy == m->appCellularDataPolicy) return;
    performOnManagerRunLoop(m, [policy](WiFiManager* mm) {
        if (!mm) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "manager is Null\n");
            return;
        }
        // Forced, because the display state itself has usually not changed.
        __WiFiManagerHandleDisplayState(mm, 1);
        mm->appCellularDataPolicy = policy;
        WiFiManagerSendDeviceManagerCommand(mm, 73);
    });
}

void __WiFiManagerSystemPowerCallback(WiFiManager* m, uint32_t messageType, uint32_t notificationId) {
    if (!m) return;
    switch (messageType) {
    case deviceports::kMessageSystemWillSleep:
        WiFiLoggingPrint(kWiFiLogNotice, "Received kIOMessageSystemWillSleep\n");
        if (m->enable.active) {
            WiFiLoggingPrint(kWiFiLogNotice, "System Sleep notification, Disabling auto-join\n");
            __WiFiManagerSetEnableState(m, 0);
            // Remembers that sleep, not the user, turned auto-join off; reenableAfterSleep relies
            // on it.
            m->autoJoinDisabledForSleep = 1;
        } else {
            m->autoJoinDisabledForSleep = 0;
        }
        WiFiManagerCancelDisassociationTimer(m);
        WiFiManagerSendDeviceManagerCommand(m, 58);
        WiFiManagerSendDeviceManagerCommand(m, 77, nullptr);
        break;
    case deviceports::kMessageSystemWillNotSleep:
        WiFiLoggingPrint(kWiFiLogNotice, "Received kIOMessageSystemWillNotSleep\n");
        reenableAfterSleep(m, "System Sleep Cancelled notification, %s\n");
        WiFiManagerSendDeviceManagerCommand(m, 57, nullptr);
        break;
    case deviceports::kMessageSystemWillPowerOn: {
        WiFiLoggingPrint(kWiFiLogNotice, "Received kIOMessageSystemWillPowerOn\n");
        // At most 255 bytes of the reason are kept.
        std::string reason = deviceports::systemWakeReason();
        // Zeroing the whole buffer supplies the terminator that memcpy does not add, and removes
        // the rest of a longer earlier reason.
        std::memset(m->wakeReason, 0, sizeof m->wakeReason);
        std::memcpy(m->wakeReason, reason.data(), std::min(reason.size(), sizeof m->wakeReason - 1));
        WiFiLoggingPrint(kWiFiLogNotice, "System wake reason: %s\n", static_cast<const char*>(m->wakeReason));
        reenableAfterSleep(m, "System Powered ON notification %s\n");
        WiFiManagerSendDeviceManagerCommand(m, 74);
        if (m->localeManager) WiFiLocaleManagerCheckLocale(nullptr, m->localeManager.get());
        // Built from the buffer, so the command carries the same shortened text as the log.
        auto wake = prim::str(std::string(m->wakeReason));
        WiFiManagerSendDeviceManagerCommand(m, 57, wake.get());
        break;
    }
    // Other messages need no work but still reach the acknowledgment below.
    default:
        break;
    }
    // Acknowledged only now, so the system does not sleep before the Wi-Fi side is ready.
    if (m->systemPowerPort) m->systemPowerPort->allowPowerChange(notificationId);
}
