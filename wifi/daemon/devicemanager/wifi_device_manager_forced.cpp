// A user-forced association (a directed scan for the one network, then a
// join with auto-join switched off, one result to the requester), the
// auto-join scan request every scanning path builds, and forgetting what the
// IP configuration service learned for a removed network.
#include <string>

#include "platform/addrconf/addrconf.h"
#include "platform/dispatch/dispatch.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_autojoin.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// The scan request looks at no more than this many networks of an array.
constexpr size_t kMaxScanSSIDs = 15;

// A record without a name reads as the empty SSID.
prim::String* ssidOf(WiFiNetwork* network) {
    auto* ssid = network ? WiFiNetworkGetSSID(network) : nullptr;
    return ssid && !ssid->value().empty() ? ssid : nullptr;
}

} // namespace

// ---- Scan request --------------------------------------------------------------------------

prim::Dictionary* WiFiDeviceManagerCreateAutoJoinScanRequest(const prim::Value* networks,
                                                             const prim::Array* channels, int32_t rssiThreshold,
                                                             int32_t dwellTimeMs) {
    auto request = prim::Dictionary::make();
    if (!request) return nullptr;
    std::string text;
    request->set("SCAN_MERGE", true);
    request->set("MONITOR_QBSS_LOAD", true);
    request->set("SCAN_TYPE", 1);
    request->set("SCAN_BSS_TYPE", 3);
    request->set("SCAN_FLAGS", 0);
    request->set("SCAN_RSSI_THRESHOLD", rssiThreshold);
    auto* array = dynamic_cast<const prim::Array*>(networks);
    if (auto* network = WiFiNetworkFromValue(networks)) {
        text = "Performing auto-join directed scan for ";
        if (auto* ssid = ssidOf(network)) {
            request->set("SSID_STR", Ref<prim::String>::retain(ssid));
            text += "\"" + ssid->value() + "\" ";
        }
    } else if (array && !array->empty()) {
        text = "Performing auto-join broadcast and directed scan for ";
        auto list = prim::Array::make();
        for (size_t i = 0; i < array->size() && i < kMaxScanSSIDs; ++i) {
            auto* member = WiFiNetworkFromValue(array->at(i).get());
            auto* ssid = ssidOf(member);
            if (!ssid) continue;
            list->append(prim::dict({{"SSID_STR", Ref<prim::String>::retain(ssid)}}));
            text += "\"" + ssid->value() + "\" ";
        }
        if (!list->empty()) {
            // The empty SSID keeps the broadcast probe in the same scan.
            list->append(prim::dict({{"SSID_STR", ""}}));
            request->set("SCAN_SSID_LIST", list);
        }
    } else {
        text = "Performing auto-join broadcast scan ";
    }
    if (dwellTimeMs != 0) {
        request->set("SCAN_DWELL_TIME", dwellTimeMs);
        text += "with a modified dwell time of " + std::to_string(dwellTimeMs) + "ms ";
    }
    if (channels && !channels->empty()) {
        text += "on channels: ";
        for (const auto& item : *channels) {
            auto* channel = dynamic_cast<const prim::Dictionary*>(item.get());
            auto value = channel ? channel->get("CHANNEL") : nullptr;
            text += (value ? value->description() : std::string("(null)")) + " ";
        }
        request->set("SCAN_CHANNELS", Ref<prim::Array>::retain(const_cast<prim::Array*>(channels)));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", text);
    return request.detach();
}

// ---- Of the auto-join side: the session's scanned networks ------------------------------------

namespace {
// The scan results that are known networks (visible or hidden), in scan
// order.
Ref<prim::Array> knownScanResults(const WiFiDeviceManager* dm, const prim::Array* results) {
    auto known = prim::Array::make();
    for (const auto& item : *results) {
        auto* network = WiFiNetworkFromValue(item.get());
        if (network && (__WiFiDeviceManagerSetContainsNetwork(dm->directedNetworks.get(), network) ||
                        __WiFiDeviceManagerSetContainsNetwork(dm->broadcastNetworks.get(), network)))
            known->append(item);
    }
    return known;
}
} // namespace

void __WiFiDeviceManagerUpdateScannedKnownNetworks(WiFiDeviceManager* dm, const prim::Array* results) {
    if (!dm || !results) return;
    auto addSSIDs = [](prim::Array* set, const prim::Array* networks) {
        for (const auto& item : *networks) {
            auto* ssid = ssidOf(WiFiNetworkFromValue(item.get()));
            if (ssid && !set->contains(*ssid)) set->append(Ref<prim::String>::retain(ssid));
        }
    };
    // Both sets or neither: the session's counts of scanned and of known
    // networks are read together.
    if (!dm->sessionSSIDs.scannedSSIDsThisSession) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null scannedSSIDsThisSession.\n", __func__);
        return;
    }
    if (!dm->sessionSSIDs.knownSSIDsScannedThisSession) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null knownSSIDsScannedThisSession.\n", __func__);
        return;
    }
    addSSIDs(dm->sessionSSIDs.scannedSSIDsThisSession.get(), results);
    // Known: equal to a known record, security included, not only by name.
    auto known = prim::Array::make();
    WiFiDeviceManagerFilterForKnownNetworksInScanResults(dm, results, known.get());
    addSSIDs(dm->sessionSSIDs.knownSSIDsScannedThisSession.get(), known.get());
}

void __WiFiDeviceManagerRecordColocatedKnownNetworks(WiFiDeviceManager* dm, const prim::Array* results) {
    if (!dm || !results) return;
    // Known networks found together by one auto-join scan, for the
    // network-transition metrics.
    auto known = knownScanResults(dm, results);
    for (const auto& item : *known)
        if (auto* ssid = ssidOf(WiFiNetworkFromValue(item.get())))
            WiFiMetricsManagerRecordColocatedSSIDData(dm, WiFiDeviceManagerGetInterfaceName(dm), ssid);
}

// Of the network records: the least form. The known record's WEP
// authentication flags (for a WEP target) and enterprise profile (for an
// 802.1X record) replace the target's; its other settings fill in what the
// target does not have.
void WiFiNetworkApplyKnownNetworkSettings(WiFiNetwork* target, const WiFiNetwork* known) {
    if (!target || !known || !known->properties) return;
    if (WiFiNetworkIsWEP(target))
        if (auto* flags = WiFiNetworkGetProperty(known, "WEP_AUTH_Flags")) WiFiNetworkSetProperty(target, "WEP_AUTH_Flags", flags);
    if (WiFiNetworkIsEAP(known))
        if (auto* profile = WiFiNetworkGetProperty(known, "EnterpriseProfile"))
            WiFiNetworkSetProperty(target, "EnterpriseProfile", prim::deepCopy(Ref<prim::Value>::retain(profile)).get());
    WiFiNetworkAddMissingProperties(target, known->properties.peek());
}

// ---- User-forced association ---------------------------------------------------------------

void __WiFiDeviceManagerDispatchUserForcedAssociationCallback(WiFiDeviceManager* dm, WiFiNetwork* network,
                                                             int32_t result) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null manager.\n", __func__);
        return;
    }
    auto completion = dm->userForcedAssociation.completion;
    if (!completion) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null callback\n", __func__);
        return;
    }
    void* context = dm->userForcedAssociation.context;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: result %d\n", __func__, result);
    // Cleared before the call: the requester may start the next one from it.
    auto pending = std::move(dm->forcedAssociationNetwork);
    dm->userForcedAssociation = {};
    completion(dm, result, network, context);
}

void __WiFiDeviceManagerUserForcedAssociationScanCallback(WiFiDeviceManager* dm, prim::String* interfaceName,
                                                         prim::Array* results, int32_t, void*) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: manager is NULL\n", __func__);
        return;
    }
    __WiFiDeviceManagerUpdateScannedKnownNetworks(dm, results);
    auto pending = dm->forcedAssociationNetwork;
    if (!pending) {
        WiFiLoggingPrint(kWiFiLogError, "%s: network is NULL\n", __func__);
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, nullptr, kWiFiForcedAssociationNotFound);
        return;
    }
    if (!results || results->empty()) {
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, pending.get(), kWiFiForcedAssociationNotFound);
        WiFiLoggingPrint(kWiFiLogError, "%s: scan results were empty\n", __func__);
        return;
    }
    // Only the first result counts: the directed scan puts the network asked
    // for first when it answered.
    auto* first = WiFiNetworkFromValue(results->at(0).get());
    if (!first || !WiFiNetworkIsEqual(first, pending.get())) {
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, pending.get(), kWiFiForcedAssociationNotFound);
        WiFiLoggingPrint(kWiFiLogError, "%s: scanned network is not equal\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: disabling device manager\n", __func__);
    WiFiDeviceManagerDisable(dm);
    auto scanned = Ref<WiFiNetwork>::retain(first);
    WiFiNetworkApplyKnownNetworkSettings(scanned.get(), pending.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: found matching network in scan results, proceeding with association\n",
                     __func__);
    const int32_t err =
        WiFiDeviceManagerAssociateAsync(dm, interfaceName, scanned.get(), WiFiDeviceManagerUserForcedAssociationCallback,
                                        nullptr, kWiFiAssociationReasonUserForced);
    if (err) {
        WiFiLoggingPrint(kWiFiLogError, "%s: association not queued (%d)\n", __func__, err);
        // A policy refusal's completion follows and ends the request.
        if (err == kWiFiDeviceManagerErrorPolicy) return;
        // Any other refused join has no completion: end the request here, so
        // that it neither stays pending nor leaves auto-join off.
        WiFiDeviceManagerEnable(dm);
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, scanned.get(), kWiFiForcedAssociationJoinFailed);
    }
}

void WiFiDeviceManagerUserForcedAssociation(WiFiDeviceManager* dm, WiFiNetwork* network,
                                            WiFiDeviceManagerForcedAssociationCompletion completion, void* context) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null manager.\n", __func__);
        return;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null network.\n", __func__);
        return;
    }
    // Without a completion the request could never be cleared and would
    // refuse every later one.
    if (!completion) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null callback\n", __func__);
        return;
    }
    if (dm->forcedAssociationNetwork) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Already associating to %@\n", __func__,
                         Ref<prim::String>::retain(WiFiNetworkGetSSID(dm->forcedAssociationNetwork.get())));
        return;
    }
    auto* name = WiFiDeviceManagerGetInterfaceName(dm);
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Currently associated to %@\n", __func__,
                     Ref<prim::String>::retain(current ? WiFiNetworkGetSSID(current.get()) : nullptr));
    dm->forcedAssociationNetwork = Ref<WiFiNetwork>::retain(network);
    dm->userForcedAssociation = {completion, context};
    if (current && WiFiNetworkIsEqual(current.get(), network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Already associated to requested network: %@\n", __func__,
                         Ref<prim::String>::retain(WiFiNetworkGetSSID(network)));
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, network, kWiFiForcedAssociationJoined);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: starting forced association scan for %@\n", __func__,
                     Ref<prim::String>::retain(WiFiNetworkGetSSID(network)));
    auto request = Ref<prim::Dictionary>::adopt(WiFiDeviceManagerCreateAutoJoinScanRequest(
        network, nullptr, static_cast<int32_t>(dm->signalStrengthThreshold), 0));
    const int32_t err = WiFiDeviceManagerScanAsync(dm, name, request.get(),
                                                   __WiFiDeviceManagerUserForcedAssociationScanCallback, dm);
    if (err) {
        // A refused scan calls nothing back: the request ends here as not found.
        WiFiLoggingPrint(kWiFiLogError, "%s: forced association scan not queued (%d)\n", __func__, err);
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, network, kWiFiForcedAssociationNotFound);
    }
}

// ---- Forgetting a network ------------------------------------------------------------------

void WiFiDeviceManagerForgetNetwork(WiFiDeviceManager* dm, const prim::String* ssid) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null manager.\n", __func__);
        return;
    }
    if (!dm->device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device.\n", __func__);
        return;
    }
    auto* name = WiFiDeviceGetBSDName(dm->device.get());
    if (!ssid || !name) return;
    // The service may be slow to answer: never on the manager thread.
    dispatch::Queue::global()->async([name = name->value(), ssid = ssid->value()] {
        if (!addrconf::forgetNetwork(name, ssid))
            WiFiLoggingPrint(kWiFiLogError, "%s: IP configuration could not forget the network on %s\n",
                             "WiFiDeviceManagerForgetNetwork", name);
    });
}
