#include "wifi/daemon/manager/wifi_manager_commands.h"

#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

namespace {

std::function<void(const WiFiManagerCommand&)>& commandObserver() {
    static std::function<void(const WiFiManagerCommand&)> observer;
    return observer;
}

// Kinds whose row reads `opened` (and for 2 and 8 also `enable.state`).
bool needsOpened(int32_t kind) { return kind == 0 || kind == 1 || kind == 2 || kind == 8; }

// Kinds that only pass their argument along; every other kind reads fields
// of the manager and is skipped without one.
bool needsNoManager(int32_t kind) {
    switch (kind) {
    case 10: case 11: case 13: case 15: case 16: case 18: case 37: case 38:
    case 40: case 41: case 42: case 43: case 44: case 45: case 47: case 48:
    case 49: case 50: case 51: case 52: case 56: case 57: case 58: case 59:
    case 61: case 62: case 68: case 70: case 71: case 72: case 74: case 75:
    case 76: case 77: case 78: case 79:
        return true;
    default:
        return false;
    }
}

int32_t argInt(const WiFiManagerCommand* c) { return c->argument ? *static_cast<const int32_t*>(c->argument) : 0; }

template <class T>
T* argObject(const WiFiManagerCommand* c) {
    return static_cast<T*>(c->argument);
}

const WiFiManagerServiceRequest* argService(const WiFiManagerCommand* c) {
    return static_cast<const WiFiManagerServiceRequest*>(c->argument);
}

// Kind 0: after the open, bring the device power to the manager's power state.
void syncPower(WiFiManager* m, WiFiDeviceManager* dm) {
    uint32_t devicePower = WiFiDeviceManagerGetPower(dm);
    if (devicePower == m->powerState) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Device power = %s and prefences power = %s.  Setting device power to %s",
                     WiFiGetPowerStateName(devicePower), WiFiGetPowerStateName(m->powerState),
                     WiFiGetPowerStateName(m->powerState));
    int32_t err = WiFiDeviceManagerSetPower(dm, m->powerState);
    if (err != 0)
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to set power state (%s) to %s (err = %d). deviceManager=%p",
                         WiFiGetPowerStateName(devicePower), WiFiGetPowerStateName(m->powerState), err,
                         static_cast<const void*>(dm));
}

prim::Ref<prim::String> modeString(const WiFiManager* m) { return prim::str(m->runLoopMode); }

prim::Ref<prim::Array> bgScanNetworkArray(const WiFiManager* m) {
    auto a = prim::array();
    for (const auto& n : m->bgScanNetworks) a->append(n);
    return a;
}

} // namespace

intptr_t WiFiManagerCommandInitialResult(int32_t kind) {
    switch (kind) {
    case 29: case 31: case 39: case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 62: case 74:
        return 0;
    default:
        return 1;
    }
}

void __WiFiManagerDeviceManagerApplier(WiFiDeviceManager* dm, WiFiManagerCommand* c) {
    if (!dm || !c) return;
    WiFiManager* m = c->manager;
    const int32_t kind = c->kind;
    if (kind < 0 || kind > 79) return;
    if (!m && !needsNoManager(kind)) return;
    if (needsOpened(kind) && !m->opened) return;
    if ((kind == 2 || kind == 8) && !m->enable.state) return;

    switch (kind) {
    case 0:
        c->result = WiFiDeviceManagerOpen(dm, argInt(c));
        if (m->opened) syncPower(m, dm);
        break;
    case 1: WiFiDeviceManagerScheduleWithRunLoop(dm, m->runLoop, modeString(m).get()); break;
    case 2: WiFiDeviceManagerEnable(dm); break;
    case 3:
        if (m->companionAssisted.active || m->dashlink.active) {
            __WiFiDeviceManagerClearProblematicNetworkState(dm, 1);
            WiFiDeviceManagerSetNetworks(dm, m->priorityNetworks.get());
        } else {
            WiFiDeviceManagerSetNetworks(dm, m->adjustedKnownNetworks.get());
        }
        break;
    case 4: WiFiDeviceManagerSetCustomNetworkSettings(dm, m->customNetworkSettings.get()); break;
    case 5: WiFiDeviceManagerSetWoWParams(dm, m->wow.requested, m->lpasActive, m->wow.captive); break;
    case 6: WiFiDeviceManagerSetBGScanNetworks(dm, bgScanNetworkArray(m).get()); break;
    case 7:
        WiFiDeviceManagerSetDualPowerParams(dm, m->dualPower.callInProgress, m->dualPower.cellularTxStarted,
                                            m->dualPower.cellularTxShort != 0);
        break;
    case 8: __WiFiDeviceManagerResetRetryIntervals(dm, argInt(c)); break;
    case 9: {
        auto* code = argObject<prim::String>(c);
        if (!code) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: iso country code is null", __func__);
            break;
        }
        prim::Ref<prim::String> sent = code->value().empty() ? prim::str("XZ") : prim::Ref<prim::String>::retain(code);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: setting locale to %@", __func__, sent);
        c->result = WiFiDeviceManagerSetCountryCode(dm, sent.get()) ? 1 : 0;
        break;
    }
    case 10: WiFiDeviceManagerRequestDisassociation(dm); break;
    case 11: WiFiDeviceManagerDisable(dm); break;
    case 12: WiFiDeviceManagerUnscheduleFromRunLoop(dm, m->runLoop, modeString(m).get()); break;
    case 13: WiFiDeviceManagerClose(dm, argInt(c)); break;
    case 14: WiFiDeviceManagerSetPower(dm, m->powerState); break;
    case 15: WiFiDeviceManagerAbortAutoJoin(dm); break;
    case 16: __WiFiDeviceManagerClearProblematicNetworkState(dm, argInt(c)); break;
    case 17: WiFiDeviceManagerSetBluetoothState(dm, m->bluetoothStateKind, m->bluetoothStateValue); break;
    case 18: WiFiDeviceManagerTemporarilyDisableNetwork(dm, argObject<WiFiNetwork>(c)); break;
    case 19: WiFiDeviceManagerSetJoinMode(dm, m->joinMode); break;
    case 20: WiFiDeviceManagerSetWakeMode(dm, m->wakeMode); break;
    case 21: WiFiDeviceManagerSetFallbackPreference(dm, m->fallbackPreference); break;
    case 22: WiFiDeviceManagerSetRetryIntervals(dm, m->retryIntervals.get(), m->retrySchedule); break;
    case 23: WiFiDeviceManagerSetMultiStageAutoJoin(dm, m->multiStageAutoJoin); break;
    case 24:
        WiFiDeviceManagerSetAutoJoinOptions(dm, m->optimizedAutoJoin, m->enable5GhzAutoJoinScan, m->learningPhase);
        break;
    case 25: WiFiDeviceManagerSetWAPIEnabled(dm, m->wapiEnabled); break;
    case 26: WiFiDeviceManagerSetTHQState(dm, m->tether.state, argInt(c)); break;
    case 27:
        WiFiDeviceManagerSetTHQDiscoveryState(dm, m->tether.discovery, m->tether.disableImmediately, argInt(c));
        break;
    case 28: WiFiDeviceManagerSetRetryCap(dm, m->retryCap); break;
    case 29: WiFiDeviceManagerSetScanThrottle(dm, m->scanThrottle.count, m->scanThrottle.interval); break;
    case 30: WiFiDeviceManagerSetBlacklistingDisabled(dm, m->disableBlackList != 0); break;
    case 31: c->result = WiFiDeviceManagerSetTHQPassword(dm, m->tether.password.get()); break;
    case 32: WiFiDeviceManagerSetTriggeredDisconnect(dm, m->lowBandwidthCellular == 1); break;
    case 33:
        WiFiDeviceManagerSetUserInteractionMode(dm, m->userInteractionMode);
        if (m->userInteractionMode == 1 || m->userInteractionMode == 2) {
            if (auto* metrics = WiFiDeviceManagerGetMetricsContext(dm); metrics && metrics->firstUnlockTime == 0)
                metrics->firstUnlockTime = prim::Date::now()->secondsSinceReferenceDate();
        }
        break;
    case 34: WiFiDeviceManagerSetATJTestMode(dm, m->atjTestMode); break;
    case 35: {
        WiFiDeviceManagerLQAConfig config;
        config.mode = m->lqa.mode;
        config.overrideFallbackPrefMode = m->lqa.overrideFallbackPrefMode;
        config.askIfAppropriateDisconnect = m->lqa.askIfAppropriateDisconnect;
        config.aggressiveTriggerDisconnect = m->lqa.aggressiveTriggerDisconnect;
        WiFiDeviceManagerSetLQAConfig(dm, &config);
        break;
    }
    case 36: WiFiDeviceManagerSetRNFState(dm, m->rnfState); break;
    case 37: WiFiDeviceManagerSetBGScanBlacklistThresholds(dm); break;
    case 38: WiFiDeviceManagerSetDeviceInfo(dm); break;
    case 39: WiFiDeviceManagerSetDeviceOverrides(dm, m->deviceOverrides.get()); break;
    case 40: c->result |= static_cast<intptr_t>(WiFiDeviceManagerGetPower(dm)); break;
    case 41: c->result |= WiFiDeviceManagerIsWoWEnabled(dm) ? 1 : 0; break;
    case 42: c->result |= WiFiDeviceManagerIsWoWCapable(dm) ? 1 : 0; break;
    case 43: c->result |= WiFiDeviceManagerIsMultiStageScanCapable(dm) ? 1 : 0; break;
    case 44: c->result |= WiFiDeviceManagerIsHostApCapable(dm) ? 1 : 0; break;
    case 45: c->result |= WiFiDeviceManagerGetTHQStateFlag(dm); break;
    case 46:
        WiFiDeviceManagerCopyTHQPassword(
            dm, c->argument ? argObject<prim::Ref<prim::String>>(c) : &m->tether.password);
        break;
    case 47: if (auto* s = argService(c)) WiFiDeviceManagerStartAdvertisingService(dm, s->service, s->parameters); break;
    case 48: if (auto* s = argService(c)) WiFiDeviceManagerStopAdvertisingService(dm, s->service, s->parameters); break;
    case 49: WiFiDeviceManagerStartBrowsingForService(dm, argObject<const prim::Value>(c)); break;
    case 50: WiFiDeviceManagerStopBrowsingForService(dm, argObject<const prim::Value>(c)); break;
    case 51: if (auto* s = argService(c)) WiFiDeviceManagerStartResolvingService(dm, s->service, s->parameters); break;
    case 52: if (auto* s = argService(c)) WiFiDeviceManagerStopResolvingService(dm, s->service, s->parameters); break;
    case 53: WiFiDeviceManagerSetBGScanCacheState(dm, argObject<const prim::Dictionary>(c)); break;
    case 54: WiFiDeviceManagerSetScanBackoffReport(dm, argInt(c)); break;
    case 55: WiFiDeviceManagerSetTestParams(dm, argObject<prim::Dictionary>(c)); break;
    case 56: WiFiDeviceManagerRemoveHostedNetworks(dm, argObject<const prim::Array>(c)); break;
    case 57: WiFiDeviceManagerSetSystemWakeState(dm, true, argObject<const prim::Value>(c)); break;
    case 58: WiFiDeviceManagerSetSystemWakeState(dm, false, nullptr); break;
    case 59: WiFiDeviceManagerSetAppNetworkUsageState(dm, argObject<const uint64_t>(c)); break;
    case 60: WiFiDeviceManagerSetMotionState(dm, m->motionState, m->motionStateTime); break;
    case 61: WiFiDeviceManagerSendHeartBeat(dm); break;
    case 62: c->result |= WiFiDeviceManagerGetBGScanCacheState(dm); break;
    case 63: WiFiDeviceManagerLockStateDidChange(dm, argObject<const prim::Value>(c)); break;
    case 64:
        WiFiDeviceManagerSetBatterySaverModeConfiguration(
            dm, static_cast<int32_t>(reinterpret_cast<intptr_t>(c->argument)));
        break;
    case 65: WiFiDeviceManagerSetAppPolicy(dm, argObject<const prim::Dictionary>(c)); break;
    case 66:
        WiFiDeviceManagerSetDashlinkState(dm, static_cast<uint8_t>(reinterpret_cast<uintptr_t>(c->argument)));
        break;
    case 67: {
        auto* policies = argObject<const prim::Array>(c);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: set policies %@", __func__, prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(policies)));
        WiFiDeviceManagerSetPolicies(dm, policies);
        break;
    }
    case 68:
        WiFiDeviceManagerSetThermalIndex(dm, static_cast<int32_t>(reinterpret_cast<intptr_t>(c->argument)));
        break;
    case 69:
        WiFiDeviceManagerUserForcedAssociation(dm, argObject<WiFiNetwork>(c),
                                               __WiFiDeviceManagerForcedAssociationCallback, m);
        break;
    case 70: WiFiDeviceManagerNetworkStoreIsReady(dm); break;
    case 71: WiFiDeviceManagerSubmitBgScanBlacklistingHistory(dm); break;
    case 72: WiFiDeviceManagerSetUserAutoJoin(dm, c->state, argInt(c), static_cast<int32_t>(c->result)); break;
    case 73: WiFiDeviceManagerSetAppCellularDataUsagePolicy(dm, m->appCellularDataPolicy); break;
    case 74: c->result = WiFiDeviceManagerClearPendingScan(dm); break;
    case 75:
        WiFiDeviceManagerDisableHomeNetwork(dm, c->argument ? *static_cast<const uint8_t*>(c->argument) : 0);
        break;
    case 76: WiFiDeviceManagerAttemptHomeNetworkTransition(dm); break;
    case 77: WiFiDeviceManagerSetRemovedCurrentNetwork(dm, argObject<const prim::String>(c)); break;
    case 78: WiFiDeviceManagerForgetNetwork(dm, argObject<const prim::String>(c)); break;
    case 79: WiFiDeviceManagerSetPreviousNetwork(dm, c->argument ? *static_cast<WiFiNetwork**>(c->argument) : nullptr); break;
    default: break;
    }
}

namespace {

WiFiManagerCommand makeCommand(WiFiManager* manager, int32_t kind, void* argument, uint8_t state) {
    WiFiManagerCommand c;
    c.manager = manager;
    c.kind = kind;
    c.argument = argument;
    c.result = WiFiManagerCommandInitialResult(kind);
    c.state = state;
    return c;
}

} // namespace

intptr_t WiFiManagerSendDeviceManagerCommand(WiFiManager* manager, int32_t kind, void* argument, uint8_t state) {
    WiFiManagerCommand c = makeCommand(manager, kind, argument, state);
    if (!manager) return c.result;
    if (auto& observer = commandObserver()) observer(c);
    // A device manager may leave the set while a command runs.
    for (const auto& dm : manager->deviceManagers.snapshot()) __WiFiManagerDeviceManagerApplier(dm.get(), &c);
    return c.result;
}

void WiFiManagerSendUserAutoJoinCommand(WiFiManager* manager, uint8_t state, int32_t trigger, int32_t locationState) {
    WiFiManagerCommand c;
    c.manager = manager;
    c.kind = 72;
    c.argument = &trigger;
    c.result = locationState;
    c.state = state;
    for (const auto& dm : manager->deviceManagers.snapshot())
        __WiFiManagerDeviceManagerApplier(dm.get(), &c);
}

intptr_t WiFiManagerSendCommandToDeviceManager(WiFiManager* manager, WiFiDeviceManager* deviceManager, int32_t kind,
                                               void* argument, uint8_t state) {
    WiFiManagerCommand c = makeCommand(manager, kind, argument, state);
    __WiFiManagerDeviceManagerApplier(deviceManager, &c);
    return c.result;
}

void WiFiManagerSetCommandObserverForTesting(std::function<void(const WiFiManagerCommand&)> observer) {
    commandObserver() = std::move(observer);
}

void WiFiManagerApplyToDeviceManagers(WiFiManager* manager, int32_t kind) {
    WiFiManagerSendDeviceManagerCommand(manager, kind, nullptr);
}

void WiFiManagerSetRetryIntervals(WiFiManager* manager, prim::Array* intervals, int32_t schedule) {
    if (!manager) return;
    // An array equal in value to the one in force changes nothing, so the
    // device managers are not told again (Dim and Lpas hold the same values).
    if (intervals && manager->retryIntervals &&
        (intervals == manager->retryIntervals.get() || intervals->isEqual(*manager->retryIntervals)))
        return;
    manager->retryIntervals = nullptr;
    if (intervals) {
        manager->retryIntervals = prim::Ref<prim::Array>::retain(intervals);
        manager->retrySchedule = schedule;
    }
    WiFiManagerSendDeviceManagerCommand(manager, 22, nullptr);
}

namespace {

bool isQuiet(const WiFiManager* m) {
    if (m->wakeMode == 2) return false;
    if (m->wakeMode == 1) return m->displayState == 0;
    return m->lockState != 0;
}

void selectSchedule(WiFiManager* m, int32_t schedule) {
    prim::Array* a = nullptr;
    switch (schedule) {
    case kWiFiRetryScheduleActive: a = m->retryIntervalsActive.get(); break;
    case kWiFiRetryScheduleInactive: a = m->retryIntervalsInactive.get(); break;
    case kWiFiRetryScheduleDim: a = m->retryIntervalsDim.get(); break;
    case kWiFiRetryScheduleLpas: a = m->retryIntervalsLpas.get(); break;
    default: return;
    }
    WiFiManagerSetRetryIntervals(m, a, schedule);
}

prim::Ref<prim::String> backgroundClientNames(const WiFiManager* m) {
    std::string names;
    for (const auto& client : m->backgroundClients) {
        auto* name = WiFiClientGetName(client.get());
        if (!names.empty()) names += ", ";
        names += name ? name->value() : std::string("(unknown)");
    }
    return prim::str(names.empty() ? std::string("none") : names);
}

} // namespace

void __WiFiManagerUpdateAppState(WiFiManager* m, int32_t force) {
    if (!m) return;
    const uint64_t old = m->appState;
    uint64_t state = 0;
    if (notify::getState(m->appStateToken, &state) != notify::kOK) return;
    m->appState = state;
    const bool quiet = isQuiet(m);

    if (!m->backgroundClients.empty()) m->appState |= kWiFiAppStateBackgroundClient;
    else m->appState &= ~uint64_t(kWiFiAppStateBackgroundClient);
    if (!m->foregroundClients.empty()) m->appState |= kWiFiAppStateForegroundClient;
    else m->appState &= ~uint64_t(kWiFiAppStateForegroundClient);
    // The home-screen shell overrides a foreground application.
    if ((m->appState & kWiFiAppStateForegroundApp) && (m->appState & kWiFiAppStateShell))
        m->appState &= ~uint64_t(kWiFiAppStateForegroundApp);

    uint64_t changed = m->appState ^ old;
    if (force) changed = 7;

    uint64_t usage = m->lockState ? 0 : m->appState;
    WiFiManagerSendDeviceManagerCommand(m, 59, &usage);

    bool startTimer = false, pauseTimer = false, resumeTimer = false, dimNow = false, quietAfter = false;
    bool enableNow = false;
    int32_t problematic = 0, retryType = 0;
    const bool foreground = (m->appState & kWiFiAppStateForegroundMask) != 0;
    const bool background = (m->appState & kWiFiAppStateBackgroundMask) != 0;

    if (changed & kWiFiAppStateForegroundMask) {
        WiFiLoggingPrint(kWiFiLogNotice, "Foreground Network Application %s.", foreground ? "entered" : "exited");
        if (!foreground) {
            selectSchedule(m, quiet ? kWiFiRetryScheduleDim : kWiFiRetryScheduleInactive);
            __WiFiManagerCancelUserNotification(m);
            startTimer = (m->appState & kWiFiAppStateShell) == 0;
        } else {
            selectSchedule(m, quiet ? kWiFiRetryScheduleDim : kWiFiRetryScheduleActive);
            enableNow = true;
            retryType = 2;
            problematic = 3;
        }
    } else if ((changed & kWiFiAppStateBackgroundMask) && !foreground) {
        if (!background) {
            if (m->wakeMode == 2) problematic = 3;
            resumeTimer = true;
            quietAfter = quiet;
        } else {
            enableNow = true;
            retryType = m->wakeMode == 2 ? 1 : 0;
            pauseTimer = true;
            dimNow = quiet;
        }
    }

    if (changed & kWiFiAppStateBackgroundMask)
        WiFiLoggingPrint(kWiFiLogNotice, "Background Network Application %s", background ? "entered" : "exited");
    if (background)
        WiFiLoggingPrint(kWiFiLogNotice, "BG Application: %s, BG Daemon: %s. Daemons: %@",
                         (m->appState & kWiFiAppStateBackgroundApp) ? "Present" : "Not Present",
                         (m->appState & kWiFiAppStateBackgroundClient) ? "Present" : "Not Present",
                         backgroundClientNames(m));

    if (changed & kWiFiAppStateShell) {
        if (m->appState & kWiFiAppStateShell) {
            problematic = 2;
            enableNow = true;
        } else if (!foreground) {
            startTimer = true;
        }
    }

    if (startTimer) {
        WiFiManagerStartDisassociationTimer(m);
        if (m->appState & kWiFiAppStateBackgroundMask) WiFiManagerPauseDisassociationTimer(m);
    } else if (pauseTimer) {
        WiFiManagerPauseDisassociationTimer(m);
    }
    if (resumeTimer && !m->lpasActive && !m->wow.enabled) WiFiManagerResumeDisassociationTimer(m);

    if (dimNow) selectSchedule(m, kWiFiRetryScheduleDim);

    if (quietAfter) {
        if (m->lpasActive) {
            selectSchedule(m, kWiFiRetryScheduleLpas);
        } else if (!m->wow.enabled) {
            __WiFiManagerSetEnableState(m, 0);
            selectSchedule(m, kWiFiRetryScheduleInactive);
        }
    }

    if (problematic) __WiFiManagerClearProblematicNetworks(m, problematic);

    if (enableNow) {
        __WiFiManagerSetEnableState(m, 1);
        __WiFiManagerResetAutoJoinRetries(m, retryType);
        if (m->wakeMode == 2 && m->externalPowerConnected) WiFiManagerSetUserAutoJoinState(m, 1, 6);
    }
}
