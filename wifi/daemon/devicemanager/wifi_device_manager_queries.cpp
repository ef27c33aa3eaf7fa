// Small queries of the device manager: whether the current network may be
// handed to a nearby device being set up (and its shareable 802.1X
// configuration), the known networks among scan results, and whether the
// foreground application uses Wi-Fi.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/eap8021x/eap8021x.h"
#include "wifi/daemon/context/wifi_profile_policy_wrapper.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

enum ShareableStatus : int32_t {
    kShareableUnknown = 0,
    kShareable = 1,
    kUnshareableMDM = 2,
    kUnshareableCarrier = 3,
    kUnshareableCaptive = 5,
    kUnshareableProfileNotEAP = 6,
    kUnshareableAppBasedEAP = 7,
    kUnshareableEAPShareBlocked = 8,
    kUnshareableOneTimePassword = 9,
};

bool isAppBased(const WiFiNetwork* network) { return WiFiNetworkGetBundleIdentifier(network) != nullptr; }

bool eapShareBlocked() {
    auto* managed = ProfilePolicyWrapper::sharedInstance();
    return managed && managed->isEAPShareBlockedByManagedDefault();
}

bool subjectToMDM(const WiFiNetwork* network) {
    auto* managed = ProfilePolicyWrapper::sharedInstance();
    return managed && managed->isWiFiNetworkSubjectToMDM(network);
}

// The known records to look scan results up in: by SSID text (equal
// records share it), and, for a Hotspot 2.0 scan result, the Hotspot 2.0
// records, which may equal a network of another SSID through their account
// or domain (gathered the first time one is needed).
class KnownNetworkIndex {
public:
    KnownNetworkIndex(const prim::Array* directed, const prim::Array* broadcast) {
        bySSID_.reserve((directed ? directed->size() : 0) + (broadcast ? broadcast->size() : 0));
        for (const auto* list : {directed, broadcast})
            for (size_t i = 0; list && i < list->size(); ++i)
                if (auto* known = dynamic_cast<const WiFiNetwork*>(list->at(i).get()))
                    bySSID_.emplace(ssidOf(known), known);
    }
    bool contains(const WiFiNetwork* network) {
        auto [first, last] = bySSID_.equal_range(ssidOf(network));
        for (auto it = first; it != last; ++it)
            if (WiFiNetworkIsEqual(it->second, network)) return true;
        if (!WiFiNetworkIsHotspot20(network)) return false;
        if (!hotspotGathered_) {
            for (const auto& [ssid, known] : bySSID_)
                if (WiFiNetworkIsHotspot20(known)) hotspot_.push_back(known);
            hotspotGathered_ = true;
        }
        for (const auto* known : hotspot_)
            if (WiFiNetworkIsEqual(known, network)) return true;
        return false;
    }

private:
    static std::string_view ssidOf(const WiFiNetwork* network) {
        auto* ssid = dynamic_cast<const prim::String*>(WiFiNetworkGetProperty(network, "SSID_STR"));
        return ssid ? ssid->view() : std::string_view();
    }
    std::unordered_multimap<std::string_view, const WiFiNetwork*> bySSID_;
    std::vector<const WiFiNetwork*> hotspot_;
    bool hotspotGathered_ = false;
};

} // namespace

int32_t WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(WiFiDeviceManager*,
                                                                                  WiFiNetwork* network) {
    const char* fn = __func__;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Can't determine shareable status, network argument is NULL\n", fn);
        return kShareableUnknown;
    }
    // In this order: the first rule that holds decides.
    struct Rule {
        bool (*holds)(const WiFiNetwork*);
        int32_t status;
        const char* reason;
    };
    static const Rule kRules[] = {
        {[](const WiFiNetwork* n) { return WiFiNetworkIsCarrierBundleBased(n); }, kUnshareableCarrier,
         "is unshareable as it's carrier based."},
        {[](const WiFiNetwork* n) { return isAppBased(n) && WiFiNetworkIsEAP(n); }, kUnshareableAppBasedEAP,
         "is unshareable as it was added by a third party (WiFiNetworkIsAppBased() is true)"},
        {[](const WiFiNetwork* n) { return WiFiNetworkRequiresOneTimePassword(n); }, kUnshareableOneTimePassword,
         "is unshareable as it requires a one time password (WiFiNetworkRequiresOneTimePassword() is true)"},
        {[](const WiFiNetwork* n) { return WiFiNetworkIsCaptive(n); }, kUnshareableCaptive,
         "is unshareable as it's currently determined to be captive, or a determination hasn't been made"},
        {[](const WiFiNetwork* n) { return WiFiNetworkIsProfileBased(n) && !WiFiNetworkIsEAP(n); },
         kUnshareableProfileNotEAP,
         "is unshareable as it's currently determined to be profile based and is not EAP (WPA/WPA2 Personal, Open "
         "and WEP configurations not supported for profile based networks)"},
        {[](const WiFiNetwork* n) { return WiFiNetworkIsEAP(n) && eapShareBlocked(); }, kUnshareableEAPShareBlocked,
         "is unshareable as it's EAP auth and the profile to block EAP credential sharing is installed"},
        {[](const WiFiNetwork* n) { return subjectToMDM(n); },
         kUnshareableMDM, "is unshareable as it's subject to MDM."},
    };
    int32_t status = kShareable;
    for (const auto& rule : kRules) {
        if (!rule.holds(network)) continue;
        status = rule.status;
        WiFiLoggingPrint(kWiFiLogNotice, "%s Network with SSID: %@ %s\n", fn, WiFiNetworkGetSSID(network), rule.reason);
        break;
    }
    WiFiNetworkSetIntProperty(network, "ShareableStatus", status);
    return status;
}

int32_t WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(WiFiDeviceManager*, WiFiNetwork* network) {
    const char* fn = __func__;
    if (!network) return 0;
    auto* ssid = WiFiNetworkGetSSID(network);
    if (!WiFiNetworkIsEAP(network)) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not appending EAP info for nearby device setup as the supplied network argument does "
                         "NOT use EAP auth (SSID: %@)\n",
                         fn, ssid);
        return 0;
    }
    if (eapShareBlocked()) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s Network with SSID: %@ is unshareable as it's EAP auth and the profile to block EAP "
                         "credential sharing is installed. Will not append EAP credentials\n",
                         fn, ssid);
        return 0;
    }
    if (isAppBased(network)) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not appending EAP info for nearby device setup as the supplied network comes from a third "
                         "party (WiFiNetworkIsAppBased() true). (SSID: %@)\n",
                         fn, ssid);
        return 0;
    }
    auto filtered = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(network));
    if (!filtered) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s Got NULL back from WiFiNetworkCopyFilteredRecord(), bailing and not appending EAP info. "
                         "SSID: %@\n",
                         fn, ssid);
        return 0;
    }
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, filtered.get()));
    if (!copy) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s Failed to create WiFiNetworkRef from the result of WiFiNetworkCopyFilteredRecord(), "
                         "bailing and not appending EAP info. SSID: %@\n",
                         fn, ssid);
        return 0;
    }
    auto profile = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyPreparedEAPProfile(copy.get()));
    if (!profile) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s no eapProfile (or Got NULL back from WiFiNetworkCopyPreparedEAPProfile()) for network "
                         "(SSID: %@), won't append\n",
                         fn, ssid);
        return 0;
    }
    auto configuration = profile->getDict("EAPClientConfiguration");
    if (!configuration) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s no kEAPOLControlEAPClientConfiguration for network (SSID: %@), won't append\n", fn, ssid);
        return 0;
    }
    auto shareable = Ref<prim::Dictionary>::adopt(EAPClientConfigurationCopyShareable(configuration.get()));
    if (!shareable) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s EAPUtilCopyShareableConfiguration() didn't return a shareable EAP config, most likely "
                         "cause is unsupported EAPAcceptTypes (SSID: %@)\n",
                         fn, ssid);
        return 0;
    }
    WiFiNetworkSetProperty(network, "ShareableEAPConfig", shareable.get());
    auto bindings = Ref<prim::Array>::adopt(
        EAPTLSCopyTrustExceptionBindings("WirelessSSID", ssid ? ssid->view() : std::string_view()));
    if (bindings)
        WiFiNetworkSetProperty(network, "ShareableEAPTrustExceptions", bindings.get());
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s failed to copy trust exceptions for network with SSID: %@\n", fn, ssid);
    return 1;
}

int32_t WiFiDeviceManagerFilterForKnownNetworksInScanResults(WiFiDeviceManager* dm, const prim::Array* scanResults,
                                                             prim::Array* output) {
    if (!dm || !scanResults || !output) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: called with improper arguments!\n", __func__);
        return 0;
    }
    KnownNetworkIndex known(dm->directedNetworks.get(), dm->broadcastNetworks.get());
    for (const auto& item : *scanResults) {
        auto* network = dynamic_cast<const WiFiNetwork*>(item.get());
        if (network && known.contains(network)) output->append(item);
    }
    return output->empty() ? 0 : 1;
}

uint8_t WiFiDeviceManagerAppsUsingWiFi(WiFiDeviceManager* dm) {
    return dm && dm->lqaManager && WiFiLQAMgrForegroundAppUsesWiFi(dm->lqaManager.get()) ? 1 : 0;
}
