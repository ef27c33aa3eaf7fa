#include "wifi/daemon/manager/wifi_manager_settings.h"

#include <string>
#include <vector>

#include "platform/kdebug/kdebug.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_soft_errors.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_preferences_session.h"
#include "wifi/daemon/wifi_soft_error_counters.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr double kModeTimeoutSeconds = 30;

// An error line that also goes to the system log.
void errorEverywhere(const char* function, const std::string& what) {
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: %s", function, what);
}

// The companion and in-car modes choose which networks auto-join prefers:
// the preferences and the network lists are applied again.
void reapplyNetworkLists(WiFiManager* m) {
    __WiFiManagerPreferencesCallback(m->wifiPreferences.get(), netstate::kPreferencesNotificationApply, m);
    __WiFiManagerCreateRestrictedList(m, WiFiManagerGetKnownNetworksCache(m));
}

bool truthValue(const prim::Value* v) {
    if (auto* b = dynamic_cast<const prim::Boolean*>(v)) return b->value();
    if (auto* n = dynamic_cast<const prim::Number*>(v)) return n->doubleValue() != 0;
    return false;
}

bool sameString(const prim::Value* a, const prim::Value* b) {
    auto sa = prim::cast<prim::String>(Ref<prim::Value>::retain(const_cast<prim::Value*>(a)));
    auto sb = prim::cast<prim::String>(Ref<prim::Value>::retain(const_cast<prim::Value*>(b)));
    return sa && sb && sa->value() == sb->value();
}

// The known network whose name is exactly `ssid`, or null.
Ref<WiFiNetwork> knownNetworkNamed(prim::Array* known, const prim::Value* ssid) {
    if (!known) return nullptr;
    for (size_t i = 0; i < known->size(); ++i) {
        auto network = known->get<WiFiNetwork>(i);
        if (network && sameString(WiFiNetworkGetSSID(network.get()), ssid)) return network;
    }
    return nullptr;
}

void logLeakyUpdate(const char* function, WiFiNetwork* network, const prim::Value* bssid) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: updated LEAKY_AP_LEARNED_DATA for network %@ - %@", function,
                     Ref<prim::String>::retain(WiFiNetworkGetSSID(network)),
                     Ref<prim::Value>::retain(const_cast<prim::Value*>(bssid)));
}

} // namespace

void WiFiManagerSetCoexMgrHopwireObj(WiFiManager* m, WiFiCoexConnection* connection) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s", __func__);
    m->coexMgrHopwireConnection = Ref<WiFiCoexConnection>::retain(connection);
}

// ---- Companion-assisted auto-join ----------------------------------------------------------

void WiFiManagerSetCompanionAssistedAutoJoin(WiFiManager* m, const prim::String* ssid) {
    if (!m) return;
    auto& c = m->companionAssisted;
    c.active = ssid ? 1 : 0;
    c.ssid = Ref<prim::String>::retain(const_cast<prim::String*>(ssid));
    if (c.active) {
        const bool autoJoin = m->opened && m->enable.state;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: is autojoin enabled %d", __func__, autoJoin ? 1 : 0);
        if (autoJoin) {
            WiFiManagerArmTimer(c.timer, kModeTimeoutSeconds);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: ###START_CAAJ", __func__);
        }
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ###STOP_CAAJ", __func__);
        WiFiManagerParkTimer(c.timer);
    }
    reapplyNetworkLists(m);
}

// ---- Thermal index -------------------------------------------------------------------------

void WiFiManagerSetThermalIndex(WiFiManager* m, uint32_t index) {
    if (!m || index > 100 || static_cast<int32_t>(index) == m->thermalIndex) return;
    kdebug::trace(0x2B980038, index);
    WiFiLoggingPrint(kWiFiLogNotice, "setting thermal index from %d to %d", m->thermalIndex,
                     static_cast<int32_t>(index));
    m->thermalIndex = static_cast<int32_t>(index);
    WiFiManagerSendDeviceManagerCommand(m, 68, reinterpret_cast<void*>(static_cast<intptr_t>(index)));
}

int32_t WiFiManagerGetThermalIndex(WiFiManager* m) { return m ? m->thermalIndex : 100; }

// ---- In-car mode ---------------------------------------------------------------------------

void __WiFiManagerApplyInCarState(WiFiManager* m, bool inCar, const prim::String* carIdentifier) {
    if (!m || (m->dashlink.active != 0) == inCar) return;
    m->dashlink.uuid.reset();
    m->dashlink.active = inCar ? 1 : 0;
    if (inCar) {
        m->dashlink.uuid = Ref<prim::String>::retain(const_cast<prim::String*>(carIdentifier));
        WiFiManagerArmTimer(m->dashlink.timer, kModeTimeoutSeconds);
    } else {
        WiFiManagerParkTimer(m->dashlink.timer);
    }
    WiFiManagerSendDeviceManagerCommand(m, 66, reinterpret_cast<void*>(static_cast<intptr_t>(inCar ? 1 : 0)));
    reapplyNetworkLists(m);
}

void WiFiManagerSetInCarState(WiFiManager* m, bool inCar, const prim::String* carIdentifier) {
    kdebug::trace(0x2B980004, inCar ? 1 : 0);
    WiFiLoggingPrint(kWiFiLogNotice, "InCar notificaion received. UUID %@",
                     Ref<prim::String>::retain(const_cast<prim::String*>(carIdentifier)));
    __WiFiManagerApplyInCarState(m, inCar, carIdentifier);
}

void WiFiManagerSetDashlinkParams(WiFiManager* m, const prim::Dictionary* params) {
    if (!m || !params) return;
    auto keep = Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(params));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: params %@", __func__, keep);
    auto key = params->getString("dashlinkNotificationKey");
    if (!key) return;
    if (*key == "dashlinkNotificationInCar") {
        auto uuid = prim::cast<prim::String>(params->get("DASHLINK_UUID"));
        if (!uuid) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: UUID is missing for %@", __func__, keep);
            return;
        }
        WiFiManagerSetInCarState(m, true, uuid.get());
    } else if (*key == "dashlinkNotificationOutOfCar") {
        WiFiManagerSetInCarState(m, false, nullptr);
    } else {
        errorEverywhere(__func__, "unknown notification " + *key);
    }
}

prim::Dictionary* WiFiManagerCopyDashlinkState(WiFiManager* m) {
    if (!m) return nullptr;
    auto state = prim::Dictionary::make();
    state->set("dashlinkState", m->dashlink.active != 0);
    if (m->dashlink.active && m->dashlink.uuid) state->set("DASHLINK_UUID", m->dashlink.uuid);
    return state.detach();
}

// ---- Leaky access points -------------------------------------------------------------------

void WiFiManagerStoreLeakyAPData(WiFiManager* m, prim::Value* report) {
    if (!m) return;
    auto d = prim::cast<prim::Dictionary>(Ref<prim::Value>::retain(report));
    auto ssid = d ? d->get("LEAKY_AP_SSID") : nullptr;
    auto bssid = d ? d->get("LEAKY_AP_BSSID") : nullptr;
    auto learned = d ? d->get("LEAKY_AP_LEARNED_DATA") : nullptr;
    if (!ssid) return errorEverywhere(__func__, "SSID is NULL");
    if (!bssid) return errorEverywhere(__func__, "BSSID is NULL");
    if (!learned) return errorEverywhere(__func__, "LEAKY_AP_LEARNED_DATA is NULL");
    if (!m->wifiPreferences || !WiFiPreferencesLock(m->wifiPreferences.get())) return;

    auto* known = WiFiManagerGetKnownNetworksCache(m);
    auto network = knownNetworkNamed(known, ssid.get());
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: SSID %@ not found in known networks list", __func__, ssid);
        WiFiPreferencesUnlock(m->wifiPreferences.get(), false);
        return;
    }
    bool save = false;
    if (auto list = prim::cast<prim::Array>(Ref<prim::Value>::retain(
            WiFiNetworkGetProperty(network.get(), "networkKnownBSSListKey")))) {
        if (list->empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: known BSSIDs list is empty for network %@!", __func__, ssid);
        } else {
            auto copy = prim::cast<prim::Array>(list->deepCopy());
            save = true;
            for (size_t i = 0; copy && i < copy->size(); ++i) {
                auto entry = copy->get<prim::Dictionary>(i);
                auto entryBssid = entry ? entry->get("BSSID") : nullptr;
                if (!entryBssid) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: cannot find BSSID in the network object", __func__);
                    save = false;
                    break;
                }
                if (!sameString(entryBssid.get(), bssid.get())) continue;
                auto updated = prim::cast<prim::Dictionary>(entry->deepCopy());
                updated->set("LEAKY_AP_LEARNED_DATA", learned);
                copy->set(i, updated);
                WiFiNetworkSetProperty(network.get(), "networkKnownBSSListKey", copy.get());
                logLeakyUpdate(__func__, network.get(), bssid.get());
                break;
            }
        }
    } else {
        auto own = Ref<prim::Value>::retain(WiFiNetworkGetProperty(network.get(), "BSSID"));
        if (!own) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: cannot find BSSID in the network object", __func__);
        } else {
            save = true;
            if (!sameString(own.get(), bssid.get())) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: BSSID doesn't match - reported %@, from known network %@",
                                 __func__, bssid, own);
            } else {
                WiFiNetworkSetProperty(network.get(), "LEAKY_AP_LEARNED_DATA", learned.get());
                logLeakyUpdate(__func__, network.get(), bssid.get());
            }
        }
    }
    if (!save) {
        WiFiPreferencesUnlock(m->wifiPreferences.get(), false);
        return;
    }
    const bool saved = WiFiManagerSetKnownNetworksCache(m, known) != 0;
    WiFiPreferencesUnlock(m->wifiPreferences.get(), saved);
    if (saved) __WiFiManagerPreferencesCallback(m->wifiPreferences.get(), netstate::kPreferencesNotificationApply, m);
}

// ---- Test commands -------------------------------------------------------------------------

void WiFiManagerSetTestParams(WiFiManager* m, prim::Dictionary* params) {
    if (!params) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null testParams", __func__);
    if (!m) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager", __func__);
    auto type = prim::cast<prim::Number>(params->get("WiFiTestCommandType"));
    if (!type) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null cmdNum", __func__);
    auto copy = prim::cast<prim::Dictionary>(params->deepCopy());
    if (!copy) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null mutableTestParams", __func__);
    // Unsigned, so that negative types go to the device managers too.
    const auto kind = static_cast<uint32_t>(type->int64Value());
    if (kind >= 101) {
        WiFiManagerSendDeviceManagerCommand(m, 55, copy.get());
    } else if (kind == 2) {
        if (auto override = copy->get("wowStateOverride")) {
            const uint8_t value = truthValue(override.get()) ? 1 : 0;
            if (value != m->wow.override) {
                m->wow.override = value;
                WiFiManagerSetWoWState(m, nullptr, 0, kWiFiWoWCaptiveUnchanged);
            }
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WoW Parameters: WoWEnable %d WoWOverrideState %d lpasEnable %d",
                         __func__, m->wow.enabled, m->wow.override, m->lpasEnable);
    } else if (kind == 1) {
        copy->remove("WiFiTestCommandType");
        (void)WiFiManagerSetPreferenceValueAndNotify(m, "LocaleTestParams", copy.get());
    }
}

// ---- Soft errors ---------------------------------------------------------------------------

bool WiFiManagerIsSoftErrorReportingDisabled(WiFiManager* m, double* timeout) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL", __func__);
        return false;
    }
    if (timeout) {
        auto n = prim::cast<prim::Number>(WiFiManagerGetPreferenceValue(m, "SoftErrorReportingTimeout"));
        *timeout = n ? static_cast<double>(n->int64Value()) : 0;
    }
    return WiFiManagerGetPreferenceBool(m, "DisableSoftErrorReporting", false);
}

WiFiSoftErrorCounters* WiFiManagerGetSoftErrorCounters(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL!", __func__);
        return nullptr;
    }
    if (!m->softErrorManager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: softError manager is NULL!", __func__);
        return nullptr;
    }
    return WiFiManagerSoftErrorCounters(m->softErrorManager.get());
}

prim::Dictionary* WiFiManagerCopySoftErrorCounters(WiFiManager* m) {
    if (!m || !m->softErrorManager) return nullptr;
    auto out = prim::Dictionary::make();
    WiFiSoftErrorCounters* record = WiFiManagerSoftErrorCounters(m->softErrorManager.get());
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: errorCountersRef recived from softErrorManager is NULL! ", __func__);
        return out.detach();
    }
    // The five detected types, each with its user-confirmation count.
    static const char* const kKinds[] = {"Toggle", "NoNetworksFound", "SlowAutoJoin", "TxDataStall", "RxDataStall"};
    for (uint8_t i = 0; i < std::size(kKinds); ++i) {
        const std::string name = std::string("WiFi") + kKinds[i] + "Error";
        out->set(name + "Counter", int64_t(WiFiSoftErrorCounterLoad(*record->instanceCounter(i))));
        out->set(name + "UserConfirmCounter", int64_t(WiFiSoftErrorCounterLoad(*record->userConfirmCounter(i))));
    }
    return out.detach();
}

// ---- Motion and location -------------------------------------------------------------------

int32_t WiFiManagerGetMotionState(WiFiManager* m, int32_t* state, double* time) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL", __func__);
        return -3900;
    }
    if (!state || !time) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Params Null", __func__);
        return -3900;
    }
    *state = m->motionState;
    *time = m->motionStateTime;
    return 0;
}

int32_t WiFiManagerCopyCurrentLocation(WiFiManager* m, WiFiLocation** location) {
    if (location) *location = nullptr;
    if (!m) return -3900;
    auto latest = Ref<WiFiLocation>::adopt(m->locationManager ? m->locationManager->latestLocation() : nullptr);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: currentLocation:%@", __func__, latest);
    if (location) *location = latest.detach();
    return 0;
}

// ---- Connection quality and build ------------------------------------------------------------

bool WiFiManagerIsConnectionQualityLocalCollectionEnabled(WiFiManager* m) {
    return m && m->connectionQualityLocalCollection;
}

bool WiFiManagerArePrivacyRestrictionsForWiFiConnectionQualityDisabled(WiFiManager* m) {
    return m && m->connectionQualityPrivacyRestrictionsDisabled;
}

prim::String* WiFiManagerCopyVersionInfo(WiFiManager*) {
    auto version = prim::str("WiFiManager-634.21 Nov  9 2020 19:06:13");
    if (!version) WiFiLoggingPrint(kWiFiLogError, "failed to format build info string");
    return version.detach();
}
