#include "wifi/daemon/manager/wifi_manager_power.h"

#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_soft_errors.h"
#include "wifi/daemon/wifi_metrics_hooks.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr const char* kAllowEnableKey = "AllowEnable";
constexpr int32_t kLowBatteryPercent = 10;

const char* enabledText(bool on) { return on ? "Enabled" : "Disabled"; }

void writeAllowEnable(WiFiManager* m) {
    (void)WiFiManagerSetPreferenceValue(m, kAllowEnableKey, prim::Number::fromInt(m->powerState).get(), false);
}

} // namespace

// ---- Power -----------------------------------------------------------------------------

void WiFiManagerSetPowerExt(WiFiManager* m, uint32_t power) {
    if (!m) return;
    if (power == m->powerState) {
        // Nothing to change; the preference only gets its first value.
        if (!WiFiManagerGetPreferenceValue(m, kAllowEnableKey)) writeAllowEnable(m);
        return;
    }
    WiFiMetrics().submitAutoJoinSessionRecordsMetric();
    WiFiLoggingPrint(kWiFiLogNotice, "Turning WiFiManager %s", WiFiGetPowerStateName(power));
    m->powerState = power;
    if (power == kWiFiPowerStateOn) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Registering with coex manager\n", __func__);
        WiFiCoexManagerRegister(m);
        if (m->localeManager) WiFiLocaleManagerCheckLocale(nullptr, m->localeManager.get());
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Un-registering with coex manager\n", __func__);
        WiFiCoexManagerUnRegister(&m->coexMgrHopwireConnection);
    }
    WiFiManagerSendDeviceManagerCommand(m, 14);
    if (power == kWiFiPowerStateOn) __WiFiManagerResetAutoJoinRetries(m, 2);
    writeAllowEnable(m);
}

void WiFiManagerSetPower(WiFiManager* m, uint32_t on, bool fromSettingsApp) {
    if (!m) return;
    const uint32_t state = on ? kWiFiPowerStateOn : kWiFiPowerStateOff;
    const uint32_t before = m->powerState;
    WiFiManagerSetPowerExt(m, state);
    if (fromSettingsApp && before != m->powerState && !WiFiManagerGetTHQState(m) && m->softErrorManager)
        WiFiManagerSoftErrorEvent(m, m->softErrorManager.get(), state == kWiFiPowerStateOn ? 1 : 0, nullptr);
}

uint32_t WiFiManagerGetPower(const WiFiManager* m) { return m ? m->powerState : kWiFiPowerStateOff; }

int32_t WiFiManagerGetPowerState(const WiFiManager* m) { return static_cast<int32_t>(WiFiManagerGetPower(m)); }

// ---- Quiesce ------------------------------------------------------------------------------

int WiFiManagerSetQuiesceState(WiFiManager* m, WiFiClient* client, int quiesce) {
    if (!m || !client) return 0;
    const bool on = quiesce != 0;
    if (on) {
        if (!m->quiescingClients.add(client)) return 0;
        ++m->quiesceCount;
    } else {
        if (!m->quiescingClients.remove(client)) return 0;
        --m->quiesceCount;
    }
    // A further holder only counts.
    if (uint8_t(on) == m->quiesced) return 0;
    if (on && m->quiesceCount == 1) {
        m->powerBeforeQuiesce = m->powerState;
        m->quiesced = 1;
        WiFiManagerSetPowerExt(m, kWiFiPowerStateOff);
        return 0;
    } else if (!on && m->quiesceCount == 0) {
        if (m->powerBeforeQuiesce != m->powerState) WiFiManagerSetPowerExt(m, m->powerBeforeQuiesce);
        m->quiesced = 0;
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi is unquiesced, %ld Clients", long(m->quiescingClients.count()));
        return 0;
    }
    if (m->quiesced && !m->quiescingClients.empty())
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi is quiesced by %ld Clients", long(m->quiescingClients.count()));
    else
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi is unquiesced, %ld Clients", long(m->quiescingClients.count()));
    return 0;
}

uint8_t WiFiManagerGetQuiesceState(WiFiManager* m) {
    if (!m) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "WiFi is %s, %ld Clients", m->quiesced ? "quiesced" : "unquiesced",
                     long(m->quiescingClients.count()));
    return m->quiesced;
}

// ---- Wake-on-wireless ---------------------------------------------------------------------

void WiFiManagerSetWoWState(WiFiManager* m, WiFiClient* client, int enable, int captiveMode) {
    if (!m) return;
    const size_t countBefore = m->wowClients.count();
    if (client) {
        if (enable ? !m->wowClients.add(client) : !m->wowClients.remove(client)) return;
    }
    const uint8_t requested = m->wow.override ? 0 : !m->wowClients.empty();
    const size_t countAfter = m->wow.override ? 0 : m->wowClients.count();
    const bool enoughPower = m->externalPowerConnected || m->batteryLevel >= kLowBatteryPercent;
    const uint8_t lpas = m->lpasEnable && (m->wowClients.empty() || m->wow.override) && enoughPower;
    uint8_t captive = m->wow.captive;
    if (captiveMode == kWiFiWoWCaptiveOn) captive = 1;
    if (captiveMode == kWiFiWoWCaptiveOff) captive = 0;

    if (requested != m->wow.enabled || lpas != m->lpasActive || captive != m->wow.captive) {
        m->wow.requested = requested;
        m->lpasActive = lpas;
        m->wow.captive = captive;
        WiFiManagerSendDeviceManagerCommand(m, 5);
        m->wow.enabled = WiFiManagerSendDeviceManagerCommand(m, 41) ? 1 : 0;
        // A client is not counted for a wake-on-wireless the hardware did not take.
        if (client && m->wow.requested != m->wow.enabled) {
            if (enable)
                m->wowClients.remove(client);
            else
                m->wowClients.add(client);
        }
        if (m->wow.enabled && !m->wowClients.empty())
            WiFiLoggingPrint(kWiFiLogNotice, "WoW Enabled by %ld Clients, lpas is %s, WoW Override is %s, Captive %s",
                             long(m->wowClients.count()), enabledText(m->lpasActive), enabledText(m->wow.override),
                             enabledText(m->wow.captive));
        else
            WiFiLoggingPrint(kWiFiLogNotice,
                             "WoW Disabled, %ld WoW Clients, lpas is %s, WoW Override is %s, Captive %s",
                             long(m->wowClients.count()), enabledText(m->lpasActive), enabledText(m->wow.override),
                             enabledText(m->wow.captive));
        if (!m->enable.active && !m->autoJoinDisabledForSleep && (m->wow.enabled || m->lpasActive)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: re-enabling auto-join for %s", __func__,
                             m->wow.enabled ? "WoW" : "LPAS");
            __WiFiManagerSetEnableState(m, true);
        }
    }
    if (client && countBefore != countAfter) {
        std::vector<Ref<WiFiClient>> clients(m->clients.begin(), m->clients.end());
        for (const auto& c : clients) WiFiClientDispatchWoWStateChange(c.get(), m->wow.enabled);
    }
}

prim::Dictionary* WiFiManagerCopyWoWState(WiFiManager* m) {
    if (!m) return nullptr;
    auto state = prim::Dictionary::make();
    state->set("WoWEnabled", m->wow.enabled != 0);
    const int64_t count = m->wow.enabled ? int64_t(m->wowClients.count()) : 0;
    state->set("WoWClientCount", count);
    if (count) {
        auto pids = prim::Array::make();
        for (const auto& c : m->wowClients) {
            auto pid = prim::Number::fromInt(WiFiClientGetPid(c.get()));
            WiFiLoggingPrint(kWiFiLogNotice, "%@[%@] is a wow client", WiFiClientGetProcessName(c.get()), pid.get());
            pids->append(pid);
        }
        state->set("WoWClientPidList", pids);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "WoW is %s, %d WoW Clients", enabledText(m->wow.enabled), int(count));
    return state.detach();
}

bool WiFiManagerGetWoWCapability(WiFiManager* m) { return m && WiFiManagerSendDeviceManagerCommand(m, 42) != 0; }

uint8_t WiFiManagerGetLPASState(WiFiManager* m) {
    if (!m) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "LPAS is %s", enabledText(m->lpasActive));
    return m->lpasActive;
}

void WiFiManagerSetLPASEnabled(WiFiManager* m, bool enabled) {
    if (!m || m->lpasEnable == (enabled ? 1 : 0)) return;
    m->lpasEnable = enabled;
    (void)WiFiManagerSetPreferenceValue(m, "lpasEnable", prim::Boolean::get(enabled).get(), false);
    WiFiManagerSetWoWState(m, nullptr, 0, kWiFiWoWCaptiveUnchanged);
}

void WiFiManagerWiFiCallingIMSRegistrationCallback(WiFiManager* m, bool active, bool overWiFi) {
    if (!m || !m->runLoop) return;
    Ref<WiFiManager> hold = Ref<WiFiManager>::retain(m);
    m->runLoop->perform([hold, active, overWiFi] {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFi Calling registration %s on %s",
                         "WiFiManagerWiFiCallingIMSRegistrationCallback", active ? "Active" : "Inactive",
                         overWiFi ? "WiFi" : "Cellular");
        WiFiManagerSetWoWState(hold.get(), nullptr, hold->lpasEnable,
                               active && overWiFi ? kWiFiWoWCaptiveOn : kWiFiWoWCaptiveOff);
    });
    // Called from other threads: an idle loop would not see the task.
    m->runLoop->wakeUp();
}

// ---- Personal hotspot ----------------------------------------------------------------------

int32_t WiFiManagerTHQRequesterKind(const WiFiClient* client) {
    if (WiFiClientIsSharingService(client)) return 3;
    if (WiFiClientIsPreferences(client)) return 2;
    if (WiFiClientIsHomedeck(client)) return 1;
    return 0;
}

uint8_t WiFiManagerGetTHQState(WiFiManager* m) {
    if (!m) return 0;
    const uint8_t state = WiFiManagerSendDeviceManagerCommand(m, 45) ? 1 : 0;
    WiFiLoggingPrint(kWiFiLogNotice, "THQ state is %s", enabledText(state));
    return state;
}

void WiFiManagerSetTHQState(WiFiManager* m, WiFiClient* client, uint8_t state) {
    if (!m) return;
    m->tether.state = WiFiManagerGetTHQState(m);
    if (m->tether.state == (state ? 1 : 0)) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ is already %s", state ? "enabled" : "disabled");
        return;
    }
    m->tether.state = state ? 1 : 0;
    if (state) {
        WiFiManagerSetTHQDiscoveryState(m, client, 1, 0);
    } else {
        int32_t requester = WiFiManagerTHQRequesterKind(client);
        WiFiManagerSendDeviceManagerCommand(m, 26, &requester);
        m->tether.discovery = 0;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "THQ state set to %s", enabledText(m->tether.state));
}

void WiFiManagerSetTHQDiscoveryState(WiFiManager* m, WiFiClient* client, uint8_t state, uint8_t disableImmediately) {
    if (!m) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager is null", __func__);
        return;
    }
    if (m->tether.discovery == state && m->tether.disableImmediately == disableImmediately) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ Discovery is already %s (disableImmediate: %d)", enabledText(state),
                         int(disableImmediately));
        return;
    }
    m->tether.discovery = state;
    m->tether.disableImmediately = state ? 0 : disableImmediately;
    int32_t requester = WiFiManagerTHQRequesterKind(client);
    WiFiManagerSendDeviceManagerCommand(m, 27, &requester);
    WiFiLoggingPrint(kWiFiLogNotice, "THQ Discovery %s", enabledText(state));
}

uint8_t WiFiManagerGetTHQDiscoveryState(WiFiManager* m) {
    if (!m) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "THQ Discovery is %s", enabledText(m->tether.discovery));
    return m->tether.discovery;
}

int32_t WiFiManagerSetTHQPassword(WiFiManager* m, const prim::String* password) {
    if (!m) return 0;
    m->tether.password = password ? Ref<prim::String>::retain(const_cast<prim::String*>(password)) : nullptr;
    return int32_t(WiFiManagerSendDeviceManagerCommand(m, 31));
}

prim::String* WiFiManagerCopyTHQPassword(WiFiManager* m) {
    if (!m) return nullptr;
    m->tether.password = nullptr;
    WiFiManagerSendDeviceManagerCommand(m, 46);
    // The slot only relays the copy to the caller.
    return m->tether.password.detach();
}

bool WiFiManagerIsTetheringSupported(WiFiManager* m) { return m && WiFiManagerSendDeviceManagerCommand(m, 44) != 0; }

// ---- Hosted networks ----------------------------------------------------------------------

int WiFiManagerRemoveHostedNetworks(WiFiManager* m, WiFiClient* client) {
    if (!m || !client) return 0;
    const prim::Array* hosted = WiFiClientGetHostedNetworks(client);
    if (!hosted || hosted->empty()) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: removing hosted networks for client %@ - %@", __func__,
                     WiFiClientGetProcessName(client), hosted);
    WiFiManagerSendDeviceManagerCommand(m, 56, const_cast<prim::Array*>(hosted));
    return 0;
}
