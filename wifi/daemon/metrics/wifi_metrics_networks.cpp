#include "wifi/daemon/metrics/wifi_metrics_networks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netstate/network_configuration.h"
#include "platform/netstate/network_services.h"
#include "platform/netstate/preferences.h"
#include "wifi/daemon/metrics/wifi_metrics_bytes.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_values.h"

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;
using prim::Ref;

namespace {

constexpr const char* kCustomNetworkSettings = "Custom network settings";

// The daemon stays up while these are gathered.
struct BusyTransaction {
    BusyTransaction() { WiFiProcessTransactionBegin(); }
    ~BusyTransaction() { WiFiProcessTransactionEnd(); }
    BusyTransaction(const BusyTransaction&) = delete;
    BusyTransaction& operator=(const BusyTransaction&) = delete;
};

std::vector<WiFiNetwork*> networksOf(const prim::Array* list, size_t count) {
    std::vector<WiFiNetwork*> out;
    for (size_t i = 0; i < list->size() && out.size() < count; ++i)
        out.push_back(dynamic_cast<WiFiNetwork*>(list->at(i).get()));
    return out;
}

// The "BSSID" text of at most 18 characters as a hardware address.
bool ouiOfBSSIDText(WiFiNetwork* network, uint8_t (&oui)[3]) {
    auto* text = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID"));
    if (!text || text->value().size() > 18) return false;
    unsigned parts[6];
    char tail = 0;
    if (std::sscanf(text->value().c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &parts[4], &parts[5], &tail) != 6)
        return false;
    for (int i = 0; i < 3; ++i) oui[i] = static_cast<uint8_t>(parts[i]);
    return true;
}

void fillScore(WiFiManager* manager, WiFiNetwork* network, WiFiQRMMostUsedNetworkEntry& e) {
    auto score = Ref<prim::Dictionary>::adopt(WiFiManagerCalls().copyScoreForNetwork(manager, network));
    if (!score) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s couldn't get network score dictionary (WiFiManagerCopyScoreForNetwork) for net with "
                         "SSID: %@. No colocated information will be recorded in the WiFiMostUsedNetworks metric.\n",
                         "__WiFiMetricsManagerCopyNetworkScoreForMostUsedNetworks", WiFiNetworkGetSSID(network));
        return;
    }
    auto count = [&](const char* key, uint32_t& out) {
        if (auto n = score->get<prim::Number>(key); n && n->int64Value() != -1)
            out = static_cast<uint32_t>(n->int64Value());
    };
    count("switchedAwayFromCount", e.switchedAwayFromCount);
    count("switchedToCount", e.switchToCount);
    auto total = score->get<prim::Number>("TotalScore");
    e.networkScore = total ? static_cast<uint32_t>(total->int64Value()) : 0x7FFFFFFFu;
    e.networkScoreBitMap = getColocatedStateFromDictionary(score.get());
}

// Counts of the services of one network set by their proxy and IPv4
// configuration.
void countSet(netstate::Preferences& prefs, std::string_view setID, const prim::Dictionary* services,
              WiFiQRMCustomNetworkSettingRecord& r) {
    auto sets = prim::cast<prim::Dictionary>(prefs.getValue("Sets"));
    auto set = sets ? sets->get<prim::Dictionary>(setID) : Ref<prim::Dictionary>();
    auto used = set ? netstate::networkSetServices(set.get()) : Ref<prim::Dictionary>();
    if (!used || !services) return;
    for (const auto& entry : *used) {
        auto* id = dynamic_cast<const prim::String*>(entry.key.get());
        auto service = id ? services->get<prim::Dictionary>(id->view()) : Ref<prim::Dictionary>();
        if (!service) continue;
        if (auto proxies = service->get<prim::Dictionary>("Proxies")) {
            if (proxies->contains("ProxyAutoConfigEnable") || proxies->contains("ProxyAutoDiscoveryEnable"))
                ++r.autoProxySetCount;
            else if (proxies->contains("HTTPEnable") || proxies->contains("HTTPSEnable"))
                ++r.manualProxySetCount;
        }
        if (auto ipv4 = service->get<prim::Dictionary>(netstate::kNetworkProtocolIPv4))
            if (auto method = ipv4->get<prim::String>(netstate::kConfigMethodKey)) {
                if (method->value() == "BOOTP") ++r.bootpSetCount;
                else if (method->value() == "Manual") ++r.staticSetCount;
                else if (method->value() == netstate::kIPv4ConfigMethodDHCP) ++r.dhcpSetCount;
            }
    }
}

} // namespace

void __WiFiMetricsManagerSubmitMostUsedNetworks(WiFiManager* manager) {
    BusyTransaction busy;
    const prim::Array* list = manager ? WiFiManagerCalls().knownNetworksCache(manager) : nullptr;
    if (!list) return;
    // The count is an 8-bit value.
    const size_t n = list->size() % 256;
    if (n == 0) return;
    auto* r = static_cast<WiFiQRMNetworkPrefsRecord*>(std::calloc(1, sizeof(WiFiQRMNetworkPrefsRecord)));
    if (!r) return;
    std::vector<WiFiNetwork*> sorted = networksOf(list, n);
    auto before = [](int (*compare)(const WiFiNetwork*, const WiFiNetwork*)) {
        return [compare](const WiFiNetwork* a, const WiFiNetwork* b) { return compare(a, b) < 0; };
    };
    std::stable_sort(sorted.begin(), sorted.end(), before(WiFiNetworkCompareLastAssociationDates));
    std::stable_sort(sorted.begin(), sorted.end(), before(WiFiNetworkCompareNetworkUsage));
    r->mostUsed = static_cast<uint8_t>(std::min<size_t>(n, kWiFiQRMMostUsedNetworksMax));
    r->preferred = static_cast<uint8_t>(n);
    for (WiFiNetwork* net : sorted) {
        if (!net) continue;
        r->adhoc += WiFiNetworkIsAdHoc(net);
        r->captive += WiFiNetworkIsCaptive(net);
        r->personalHotspot += WiFiNetworkIsCorvexPersonalHotspot(net);
        r->wapi += WiFiNetworkIsWAPI(net);
        r->wep += WiFiNetworkIsWEP(net);
        r->wpa += WiFiNetworkIsWPA(net);
        r->eap += WiFiNetworkIsEAP(net);
        r->hidden += WiFiNetworkIsDirected(net);
        r->openNonCaptive += WiFiNetworkGetSecurityFlags(net) == 0 && !WiFiNetworkIsCaptive(net);
    }
    for (size_t i = 0; i < r->mostUsed; ++i) {
        WiFiNetwork* net = sorted[i];
        WiFiQRMMostUsedNetworkEntry& e = r->mostUsedNetworks[i];
        if (!net || !ouiOfBSSIDText(net, e.apOUI)) continue;
        e.security[0] = static_cast<uint8_t>(WiFiNetworkGetSecurityFlags(net));
        e.security[1] = static_cast<uint8_t>(WiFiNetworkGetNetworkOfInterestType(net));
        e.security[2] = static_cast<uint8_t>(WiFiNetworkGetLOIType(net));
        e.securityFlag = WiFiNetworkGetForcedHomeFix(net) ? 1 : 0;
        e.timeUsed = WiFiNetworkGetNetworkUsage(net);
        fillScore(manager, net, e);
        if (auto* bundle = WiFiNetworkGetBundleIdentifier(net)) e.bundleID = Ref<prim::String>::retain(bundle).detach();
    }
    r->atjEnabled = WiFiManagerCalls().joinMode(manager) == 0 ? 1 : 0;
    r->atjCanceledCount = WiFiManagerCalls().askToJoinDeclinedCount();
    r->atjUsedCount = WiFiManagerCalls().askToJoinAcceptedCount();
    WiFiMetricsNoteBytes note;
    note.u32(r->atjEnabled).u8(r->preferred).u8(r->mostUsed).u8(r->hidden).u8(r->captive).u8(r->openNonCaptive);
    for (size_t i = 0; i < r->mostUsed; ++i)
        note.raw(r->mostUsedNetworks[i].apOUI, 3).u32(r->mostUsedNetworks[i].networkScore).f64(r->mostUsedNetworks[i].timeUsed);
    __WiFiMetricsManagerSubmit(__func__, 0x90004, r, std::move(note.bytes));
    for (auto& e : r->mostUsedNetworks)
        if (e.bundleID) e.bundleID->release();
    std::free(r);
}

void __WiFiMetricsManagerPrepareCustomNetworkSettingMetric(WiFiManager* manager) {
    BusyTransaction busy;
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return;
    }
    const prim::Array* list = WiFiManagerCalls().knownNetworksCache(manager);
    if (!list) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null preferredNetworkList\n", __func__);
        return;
    }
    if (list->size() == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null preferredNetworksCount\n", __func__);
        return;
    }
    WiFiQRMCustomNetworkSettingRecord r{};
    r.totalNetworkCount = static_cast<uint32_t>(list->size());
    auto custom = prim::cast<prim::Dictionary>(WiFiManagerCalls().preferenceValue(manager, kCustomNetworkSettings));
    netstate::Preferences* prefs = WiFiManagerCalls().networkPreferences(manager);
    if (!custom) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null customNetworkSetDictRef\n", __func__);
    } else if (!prefs) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null prefs\n", __func__);
    } else {
        r.customNetworkCount = static_cast<uint32_t>(custom->size());
        auto services = prim::cast<prim::Dictionary>(prefs->getValue("NetworkServices"));
        for (const auto& entry : *custom)
            if (auto* setID = dynamic_cast<const prim::String*>(entry.value.get()))
                countSet(*prefs, setID->view(), services.get(), r);
    }
    WiFiMetricsNoteBytes note;
    note.u32(r.customNetworkCount).u32(r.totalNetworkCount).u32(r.dhcpSetCount).u32(r.bootpSetCount)
        .u32(r.staticSetCount).u32(r.manualProxySetCount).u32(r.autoProxySetCount);
    __WiFiMetricsManagerSubmit(__func__, 0x9000C, &r, std::move(note.bytes));
}

void WiFiMetricsManagerSubmitWiFiKnownNetworksEvent(WiFiManager*, int32_t eventType, WiFiNetwork* network) {
    auto* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    if (!network) return;
    WiFiQRMKnownNetworksEventRecord r{};
    r.eventType = static_cast<uint32_t>(eventType);
    auto bssid = Ref<prim::Data>::adopt(WiFiNetworkCopyBSSIDData(network));
    if (bssid && bssid->size() >= 3) std::memcpy(r.oui, bssid->begin(), 3);
    r.networkSecurity = static_cast<uint32_t>(WiFiNetworkGetSecurityFlags(network));
    auto custom = prim::cast<prim::Dictionary>(WiFiManagerCalls().preferenceValue(metrics->manager, kCustomNetworkSettings));
    if (auto* ssid = WiFiNetworkGetSSID(network); custom && ssid && custom->contains(ssid->view()))
        r.networkTypeBitMap |= 0x1;
    if (WiFiNetworkIsProfileBased(network)) r.networkTypeBitMap |= 0x2;
    if (WiFiNetworkIsCaptive(network)) r.networkTypeBitMap |= 0x4;
    if (WiFiNetworkIsAdHoc(network)) r.networkTypeBitMap |= 0x8;
    if (WiFiNetworkIsDirected(network)) r.networkTypeBitMap |= 0x10;
    if (WiFiNetworkGetForcedHomeFix(network)) r.networkTypeBitMap |= 0x20;
    if (WiFiNetworkGetNetworkOfInterestType(network) == 1) r.networkTypeBitMap |= 0x40;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: eventType %d, networkSecurity %d, networkTypeBitMap 0x%X, oui %X:%X:%X\n",
                     __func__, eventType, r.networkSecurity, r.networkTypeBitMap, r.oui[0], r.oui[1], r.oui[2]);
    WiFiMetricsNoteBytes note;
    note.u32(r.eventType).u32(r.networkTypeBitMap).u32(r.networkSecurity).raw(r.oui, 3);
    __WiFiMetricsManagerSubmit(__func__, 0x90011, &r, std::move(note.bytes));
}

uint32_t getColocatedStateFromDictionary(const prim::Dictionary* dict) {
    static const char* const kKeys[] = {"isMoving", "isOmniPresent", "isSecured", "isTCPGood", "isLongTermNetwork"};
    uint32_t bits = 0;
    if (!dict) return 0;
    for (uint32_t i = 0; i < 5; ++i) {
        const int32_t v = static_cast<int32_t>(dict->contains(kKeys[i])
                                                   ? WiFiGetIntegerFromNumberOrBoolean(dict->get(kKeys[i]).get())
                                                   : -1);
        if (v != -1 && v != 0) bits |= 1u << i;
    }
    return bits;
}
