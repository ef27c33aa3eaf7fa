#include "wifi/daemon/manager/wifi_manager_link.h"

#include <chrono>
#include <cmath>
#include <strings.h>

#include "platform/kdebug/kdebug.h"
#include "platform/netstate/network_configuration.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_preferences_session.h"

using namespace tessel;

namespace {

constexpr double kFarFuture = kWiFiManagerDormantInterval;
constexpr uint32_t kTraceDashlinkStop = 0x2B98000C;
constexpr const char* kOtaListKey = "BEACON_PROBE_INFO_PER_BSSID_LIST";
constexpr const char* kOtaComboSentKey = "OTA_SYSTEM_INFO_SENT";
constexpr const char* kOtaBeaconOnlySentKey = "OTA_SYSTEM_INFO_BEACON_ONLY_SENT";
constexpr const char* kFailedGuessKey = "Failed2GhzNetworkGuessAttemptsPerBSSIDArray";
constexpr size_t kFailedGuessSlots = 4;

WiFiManager* asManager(void* context) { return static_cast<WiFiManager*>(context); }

void parkTimer(const runloop::TimerPtr& timer) {
    if (timer)
        timer->setNextFireTime(runloop::Clock::now() +
                               std::chrono::duration_cast<runloop::Clock::duration>(
                                   std::chrono::duration<double>(kFarFuture)));
}

prim::String* networkName(WiFiNetwork* network) { return network ? WiFiNetworkGetSSID(network) : nullptr; }

bool sameBSSID(const prim::Value* a, const std::string& b) {
    auto s = prim::cast<prim::String>(prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(a)));
    return s && strcasecmp(s->value().c_str(), b.c_str()) == 0;
}

// The known entry equal to `network` in the cache, or null.
WiFiNetwork* findKnown(prim::Array* cache, const WiFiNetwork* network) {
    if (!cache || !network) return nullptr;
    long index = WiFiNetworkGetIndexOfEqualInArray(cache, network);
    if (index < 0) return nullptr;
    return prim::cast<WiFiNetwork>(cache->at(static_cast<size_t>(index))).get();
}

} // namespace

// ---- Helpers -------------------------------------------------------------------

namespace {
// Command 65 hands an application policy to every device manager.
void sendAppPolicy(WiFiManager* manager, const char* uuid, bool state) {
    if (!manager) return;
    auto policy = prim::dict({{"appPolicyUUID", uuid}, {"appPolicyState", state}});
    WiFiManagerSendDeviceManagerCommand(manager, 65, policy.get());
}
} // namespace

void __WiFiManagerSetDashlinkAppPolicy(WiFiManager* manager, bool state) {
    sendAppPolicy(manager, "DASHLINK_UUID", state);
}

// A call over Wi-Fi is the call agent's policy (its identifier).
void WiFiManagerNotifyCallStarted(WiFiManager* manager) {
    sendAppPolicy(manager, "CB06911C-82BE-44A9-8359-F8C02AAF82DB", true);
}

void WiFiManagerNotifyCallEnded(WiFiManager* manager) {
    sendAppPolicy(manager, "CB06911C-82BE-44A9-8359-F8C02AAF82DB", false);
}

void __WiFiManagerApplyNetworkSettings(WiFiManager* manager, WiFiNetwork* network) {
    if (!manager || !manager->customNetworkSettings) return;
    auto* prefs = manager->networkPreferences.get();
    if (!prefs) return;
    auto custom = prim::cast<prim::Dictionary>(manager->customNetworkSettings);
    prim::Ref<prim::String> wanted;
    auto* name = networkName(network);
    if (custom && name) wanted = prim::cast<prim::String>(custom->get(*name));

    WiFiPreferencesLock(prefs);
    prefs->synchronize();
    WiFiPreferencesUnlock(prefs, false);

    auto sets = prim::cast<prim::Dictionary>(prefs->getValue("Sets"));
    if (!sets) return;
    prim::Ref<prim::String> chosen;
    for (const auto& [idValue, value] : *sets) {
        auto id = prim::cast<prim::String>(idValue);
        auto set = prim::cast<prim::Dictionary>(value);
        auto setName = set ? prim::cast<prim::String>(set->get("UserDefinedName")) : nullptr;
        if (!id || !setName) continue;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: set for network %@: %@", __func__, name, setName.get());
        if (wanted ? id->isEqual(*wanted) : setName->value() == "Automatic") {
            chosen = id;
            break;
        }
    }
    if (!chosen) return;
    bool locked = WiFiPreferencesLock(prefs);
    bool ok = locked && prefs->setValue("CurrentSet", netstate::networkSetPath(chosen->value()));
    WiFiPreferencesUnlock(prefs, ok);
}

void __WiFiManagerUpdateCurrentNetworkWithNewLocation(WiFiManager* manager, WiFiLocation* location) {
    if (!manager) return;
    manager->geotagPending = 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: GEOTAG %@ ", __func__, networkName(manager->geotagNetwork.get()));
    if (manager->networkStore && manager->geotagNetwork && location)
        manager->networkStore->setGeoTagForNetwork(location, manager->geotagNetwork.get());
}

static void __WiFiManagerGeoTagNetwork(WiFiManager* manager, WiFiNetwork* network) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@", __func__, networkName(network));
    auto* locationManager = manager->locationManager.get();
    if (!locationManager || !locationManager->isAuthorized()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not authorized to use location", __func__);
        return;
    }
    auto location = prim::Ref<WiFiLocation>::adopt(locationManager->latestLocation());
    WiFiLocationManager::logLocationAddPrefixString(location.get(), "__WiFiManagerGeoTagNetwork");
    bool valid = WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(location.get(), 60, true);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isValid %d", __func__, valid ? 1 : 0);
    if (valid) {
        __WiFiManagerUpdateCurrentNetworkWithNewLocation(manager, location.get());
        ++manager->geotagGoodCount;
    } else {
        ++manager->geotagBadCount;
        manager->geotagPending = 1;
        locationManager->requestHighAccuracyLocationUpdate();
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: LEECHED_LOC_STAT_HIGH_ACCURACY_GEOTAG: GOOD %ld, BAD %ld", __func__,
                     static_cast<long>(manager->geotagGoodCount), static_cast<long>(manager->geotagBadCount));
}

void __WiFiManagerGeoTagNetworkIfApplicable(WiFiManager* manager, WiFiNetwork* network) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s manager is NULL!", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network: %@, isWiFiNetworkWaitingToBeGeoTagged %d", __func__,
                     networkName(network), manager->geotagPending);
    manager->geotagPending = 0;
    manager->geotagNetwork = nullptr;
    if (!network) return;
    manager->geotagNetwork = prim::Ref<WiFiNetwork>::retain(network);
    if (WiFiNetworkSupportsDashlink(network) || WiFiNetworkIsCorvexPersonalHotspot(network)) return;
    __WiFiManagerGeoTagNetwork(manager, network);
}

void __WiFiManagerProcessOtaSystemInfoForDeviceIdentification(WiFiManager* manager, WiFiNetwork* network) {
    if (!manager || !network) return;
    auto bssidValue = prim::cast<prim::String>(
        prim::Ref<prim::Value>::retain(WiFiNetworkGetProperty(network, "BSSID")));
    if (!bssidValue) return;
    const std::string bssid = bssidValue->value();
    auto devices = manager->devices.snapshot();
    auto* cache = WiFiManagerGetKnownNetworksCache(manager);
    if (!cache || cache->empty()) return;
    auto* known = findKnown(cache, network);
    if (!known) return;

    bool wpsAvailable = WiFiNetworkGetProperty(network, "WPS_PROB_RESP_IE") != nullptr ||
                        (sameBSSID(WiFiNetworkGetProperty(known, "BSSID"), bssid) &&
                         WiFiNetworkGetProperty(known, "WPS_PROB_RESP_IE") != nullptr);

    auto list = prim::Array::make();
    if (auto old = prim::cast<prim::Array>(prim::Ref<prim::Value>::retain(WiFiNetworkGetProperty(known, kOtaListKey))))
        for (const auto& item : *old)
            if (auto d = prim::cast<prim::Dictionary>(item)) list->append(prim::deepCopy(d));

    size_t index = list->size();
    for (size_t i = 0; i < list->size(); ++i) {
        auto entry = list->get<prim::Dictionary>(i);
        if (entry && sameBSSID(entry->get("BSSID").get(), bssid)) {
            index = i;
            break;
        }
    }
    if (index == list->size())
        list->append(prim::dict({{"BSSID", bssid}, {kOtaComboSentKey, false}, {kOtaBeaconOnlySentKey, false}}));
    auto entry = prim::cast<prim::Dictionary>(prim::deepCopy(list->get<prim::Dictionary>(index)));
    bool comboSent = entry->getBool(kOtaComboSentKey).value_or(false);
    bool beaconSent = entry->getBool(kOtaBeaconOnlySentKey).value_or(false);

    if (!(comboSent && beaconSent)) {
        uint8_t info[kWiFiDeviceOtaSystemInfoSize] = {};
        int32_t err = devices.empty() ? kWiFiDeviceErrorBadArgument
                                      : WiFiDeviceCopyOtaSystemInfo(devices.front().get(), info, sizeof info);
        if (err != 0) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "OtaSystemInfo device not present or beacon_info iovar failed. combo status is %d and "
                             "beacononly status is %d",
                             comboSent ? 1 : 0, beaconSent ? 1 : 0);
            return;
        }
        auto infoData = prim::bytes(std::vector<uint8_t>(info, info + sizeof info));
        if (!beaconSent) {
            if (WiFiMetrics().submitWiFiOtaSystemInfo(manager, network, 0, infoData.get())) {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s OtaSystemInfo submitted beacon only for bssid %@ & ssid %@ for SW version: %@",
                                 __func__, bssidValue.get(), networkName(network), manager->buildVersion.get());
                entry->set(kOtaBeaconOnlySentKey, true);
            } else {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s Unable to submit beacon only OtaSysteminfo to QRM for BSSID %@ for SW version: %@",
                                 __func__, bssidValue.get(), manager->buildVersion.get());
            }
        }
        if (!comboSent && wpsAvailable) {
            WiFiNetwork* source = WiFiNetworkGetProperty(network, "WPS_PROB_RESP_IE") ? network : known;
            if (WiFiMetrics().submitWiFiOtaSystemInfo(manager, source, 1, infoData.get())) {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s OtaSystemInfo submitted combo for bssid %@ & ssid %@ for SW version: %@",
                                 __func__, bssidValue.get(), networkName(network), manager->buildVersion.get());
                entry->set(kOtaComboSentKey, true);
            } else {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s Unable to submit OtaSysteminfo to QRM for BSSID %@ for SW version: %@", __func__,
                                 bssidValue.get(), manager->buildVersion.get());
            }
        }
        list->set(index, entry);
    }
    WiFiNetworkSetProperty(known, kOtaListKey, list.get());
}

void __WiFiManagerUpdateNetwork2ghzFailedGuessCount(WiFiManager* manager, WiFiNetwork* network, int64_t index) {
    auto* prefs = manager->wifiPreferences.get();
    if (!WiFiPreferencesLock(prefs)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to acquire prefs lock", __func__);
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    bool changed = false;
    do {
        auto* cache = WiFiManagerGetKnownNetworksCache(manager);
        if (!cache) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null networks", __func__);
            break;
        }
        long at = WiFiNetworkGetIndexInArray(cache, network);
        if (at < 0) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network not found", __func__);
            break;
        }
        auto existing = cache->get<WiFiNetwork>(static_cast<size_t>(at));
        if (!existing) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null  exisiting network", __func__);
            break;
        }
        auto counts = prim::Array::make();
        if (auto old = prim::cast<prim::Array>(
                prim::Ref<prim::Value>::retain(WiFiNetworkGetProperty(existing.get(), kFailedGuessKey))))
            for (const auto& item : *old) counts->append(item);
        else
            for (size_t i = 0; i < kFailedGuessSlots; ++i) counts->append(prim::num(int32_t(0)));
        // An index past the end of the array is refused: growing the array
        // to a sender-chosen size is not something a count needs.
        if (index < 0 || static_cast<size_t>(index) >= counts->size()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: guessed index %ld out of range", __func__, static_cast<long>(index));
            break;
        }
        auto number = counts->get<prim::Number>(static_cast<size_t>(index));
        int32_t count = number ? static_cast<int32_t>(number->int64Value()) : 0;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: new failed guess count %d at index %ld", __func__, count + 1,
                         static_cast<long>(index));
        counts->set(static_cast<size_t>(index), prim::num(count + 1));
        WiFiNetworkSetProperty(existing.get(), kFailedGuessKey, counts.get());
        changed = WiFiManagerSetKnownNetworksCache(manager, cache) != 0;
    } while (false);
    WiFiPreferencesUnlock(prefs, changed);
}

// ---- Callbacks -----------------------------------------------------------------

static void accumulateConnectionTime(WiFiManager* manager, WiFiNetwork* previous) {
    auto* prefs = manager->wifiPreferences.get();
    if (!WiFiPreferencesLock(prefs)) {
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    bool changed = false;
    auto* cache = WiFiManagerGetKnownNetworksCache(manager);
    auto* entry = findKnown(cache, previous);
    auto* joined = entry ? WiFiNetworkGetLastAssociationDate(entry) : nullptr;
    if (entry && joined) {
        double usage = WiFiNetworkGetNetworkUsage(entry) + (prim::Date::now()->secondsSinceReferenceDate() - joined->secondsSinceReferenceDate());
        WiFiNetworkSetNetworkUsage(entry, usage);
        WiFiLoggingPrint(kWiFiLogNotice, "Total connection time to %@ %f", networkName(entry), usage);
        changed = WiFiManagerSetKnownNetworksCache(manager, cache) != 0;
    }
    WiFiPreferencesUnlock(prefs, changed);
    if (changed) __WiFiManagerPreferencesCallback(prefs, 2, manager);
}

void __WiFiManagerDeviceLinkCallback(WiFiDeviceManager* dm, WiFiDevice* /*device*/, prim::Dictionary* event,
                                     void* context) {
    auto* manager = asManager(context);
    if (!manager || !event) return;
    // The device reports the network as its record's dictionary.
    auto linked = event->get(kWiFiLinkChangedNetworkKey);
    auto n = prim::cast<WiFiNetwork>(linked);
    if (!n)
        if (auto record = prim::cast<prim::Dictionary>(linked))
            n = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));

    __WiFiManagerGeoTagNetworkIfApplicable(manager, n.get());
    WiFiDeviceManagerSetRemovedCurrentNetwork(dm, nullptr);

    if (n) {
        if (manager->dashlink.active || WiFiNetworkSupportsDashlink(n.get())) {
            parkTimer(manager->dashlink.timer);
            manager->dashlink.active = 0;
            __WiFiManagerSetDashlinkAppPolicy(manager, true);
            kdebug::trace(kTraceDashlinkStop);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: LINK_UP: so disabled the dashlink mode ###STOP_CAAJ", __func__);
        }
        if (manager->companionAssisted.active) {
            parkTimer(manager->companionAssisted.timer);
            manager->companionAssisted.active = 0;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: LINK_UP: so disabled the companion assisted mode ###STOP_CAAJ",
                             __func__);
        }
        if (auto* adjusted = manager->adjustedKnownNetworks.get()) {
            auto* entry = findKnown(adjusted, n.get());
            if (entry && WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(entry)) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ is joined first time, so now enable it", __func__,
                                 networkName(n.get()));
                WiFiNetworkDisableAutoJoinUntilFirstUserJoin(n.get(), false);
                WiFiManagerUpdateNetwork(manager, n.get(), true);
            }
        }
        // Clients receive plain properties.
        event->set(kWiFiLinkChangedNetworkKey, prim::Ref<prim::Dictionary>::adopt(WiFiNetworkCopyRecord(n.get())));
    } else {
        WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(manager->companionSyncEngine.get(), nullptr);
        if (auto* previous = WiFiDeviceManagerGetCurrentNetwork(dm)) {
            auto keep = prim::Ref<WiFiNetwork>::retain(previous);
            if (WiFiNetworkRequiresOneTimePassword(previous)) {
                WiFiLoggingPrint(kWiFiLogError, "%s: removing ONE TIME PASSWORD for network %@", __func__,
                                 networkName(previous));
                WiFiNetworkRemovePassword(previous);
            }
            if (WiFiNetworkSupportsDashlink(previous)) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: Lost link to Dashlink network. Reset Dashlink mode.",
                                 __func__);
                WiFiManagerSetInCarState(manager, false, nullptr);
                __WiFiManagerSetDashlinkAppPolicy(manager, false);
            }
            int64_t reason = event->getInt(kWiFiLinkDownReasonCodeKey).value_or(0);
            WiFiNotifyAssociationChange(false, previous, static_cast<uint32_t>(reason));
            accumulateConnectionTime(manager, previous);
        }
    }

    if (manager->sessionBasedNetwork) {
        auto sessionNetwork = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, manager->sessionBasedNetwork.get()));
        if (!n || !WiFiNetworkIsEqual(n.get(), sessionNetwork.get())) {
            if (manager->sessionDisassociationTimer && manager->sessionDisassociationTimer->isValid()) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: cancelling session based disassociation timer", __func__);
                manager->sessionDisassociationTimer->invalidate();
                manager->sessionDisassociationTimer = nullptr;
            }
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no longer attached to session based network, stopping monitor",
                             __func__);
            __WiFiManagerStopMonitoringSessionBasedApplication(manager);
        }
    }

    auto payload = WiFiCallbackArg::obj(prim::Ref<prim::Value>::retain(event));
    for (const auto& client : manager->clients.snapshot())
        WiFiClientDispatchDeviceEvent(client.get(), dm, 1, payload);
}

void __WiFiManagerWillAssociateCallback(WiFiDeviceManager* /*dm*/, WiFiDevice* /*device*/, WiFiNetwork* network,
                                        void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    __WiFiManagerApplyNetworkSettings(manager, network);
    if (manager->tether.state) {
        WiFiLoggingPrint(kWiFiLogError, "%s: THQ state is enabled. Force-disabling before association.", __func__);
        WiFiManagerSetTHQState(manager, nullptr, 0);
    }
}

void __WiFiManagerDidAssociateCallback(WiFiDeviceManager* /*dm*/, WiFiDevice* /*device*/, WiFiNetwork* network,
                                       prim::Dictionary* requestedInformation, void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@, requestedInformation %@", __func__, networkName(network),
                     requestedInformation);
    auto reason = requestedInformation ? requestedInformation->getString("reason") : std::nullopt;
    if (reason && *reason == WiFiDeviceManagerGetAutoJoinStateName(kWiFiAutoJoinStateGuessing2ghzNetwork)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: add the guessed 2ghz network to the plist now", __func__);
        if (network) WiFiManagerAddNetwork(manager, network, 5);
        return;
    }
    if (!network) {
        WiFiManagerUpdateNetwork(manager, nullptr, true);
        return;
    }
    __WiFiManagerProcessOtaSystemInfoForDeviceIdentification(manager, network);
    WiFiManagerUpdateNetwork(manager, network, true);
    WiFiManagerSetUserAutoJoinState(manager, 1, 2);
}

void __WiFiManagerBssidChangedCallback(WiFiDeviceManager* dm, WiFiDevice* /*device*/, WiFiNetwork* network,
                                       void* context) {
    auto* manager = asManager(context);
    if (!manager) return;
    __WiFiManagerApplyNetworkSettings(manager, network);
    WiFiManagerUpdateNetwork(manager, network, true);
    __WiFiManagerGeoTagNetworkIfApplicable(manager, network);
    auto payload = WiFiCallbackArg::obj(network ? prim::Ref<prim::Value>::adopt(WiFiNetworkCopyRecord(network))
                                                : prim::Ref<prim::Value>());
    for (const auto& client : manager->clients.snapshot())
        WiFiClientDispatchDeviceEvent(client.get(), dm, 10, payload);
}

void __WiFiDeviceManager2ghzNetworkGuessFailedCallback(WiFiDeviceManager* /*dm*/, WiFiDevice* /*device*/,
                                                       WiFiNetwork* network, int64_t guessedBssidIndex, int32_t error,
                                                       void* context) {
    auto* manager = asManager(context);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: corresponding5GhzNetwork %@, guessedBssidIndex %ld, err %d", __func__,
                     networkName(network), static_cast<long>(guessedBssidIndex), error);
    if (!manager) return;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network", __func__);
        return;
    }
    __WiFiManagerUpdateNetwork2ghzFailedGuessCount(manager, network, guessedBssidIndex);
}

void __WiFiManagerAutoJoinStatusCallback(WiFiDeviceManager* dm, WiFiDevice* device, prim::Dictionary* status,
                                         void* context) {
    auto* manager = asManager(context);
    if (!manager || !status) return;
    if (auto network = prim::cast<WiFiNetwork>(status->get(kWiFiAutoJoinNetworkKey)))
        status->set(kWiFiAutoJoinNetworkKey, prim::Ref<prim::Dictionary>::adopt(WiFiNetworkCopyRecord(network.get())));
    // An "already associated" report changes nothing a client shows.
    auto value = status->getString(kWiFiAutoJoinStatusKey);
    if (!value || *value != "autoJoinAlreadyAssoicated") {
        auto payload = WiFiCallbackArg::obj(prim::Ref<prim::Value>::retain(status));
        for (const auto& client : manager->clients.snapshot())
            WiFiClientDispatchDeviceEvent(client.get(), dm, 23, payload);
    }
    WiFiMetrics().processAutoJoinEvent(manager->metricsManager.get(), dm, WiFiDeviceGetInterfaceName(device), status);
}

void __WiFiManagerNetworkChangedCallback(WiFiDeviceManager* /*dm*/, WiFiNetwork* network, void* context) {
    if (auto* manager = asManager(context)) WiFiManagerUpdateNetwork(manager, network, true);
}

void __WiFiManagerHomeNetworkTransitionCallback(WiFiDeviceManager* /*dm*/, void* context) {
    if (auto* manager = asManager(context)) __WiFiManagerCheckNetworksDisabledUntil(manager, false);
}

// ---- the current network the device managers report ---------------------------------------

prim::Ref<WiFiNetwork> __WiFiManagerCopyCurrentNetwork(WiFiManager* manager) {
    auto managers = WiFiManagerCopyDeviceManagers(manager);
    if (managers.empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to get device managers", __func__);
        return nullptr;
    }
    for (const auto& dm : managers) {
        auto name = WiFiDeviceManagerGetInterfaceName(dm.get());
        if (!name)
            continue;
        if (auto network = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm.get(), name)))
            return network;
    }
    return nullptr;
}

int __WiFiManagerIsAssociatedToNetwork(WiFiManager* manager, WiFiNetwork* network) {
    if (!manager || !network) return 0;
    if (manager->deviceManagers.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get device managers\n", __func__);
        return 0;
    }
    for (const auto& dm : manager->deviceManagers.snapshot()) {
        auto current = prim::Ref<WiFiNetwork>::adopt(
            WiFiDeviceManagerCopyCurrentNetwork(dm.get(), WiFiDeviceManagerGetInterfaceName(dm.get())));
        if (current && WiFiNetworkIsEqual(current.get(), network)) return 1;
    }
    return 0;
}
