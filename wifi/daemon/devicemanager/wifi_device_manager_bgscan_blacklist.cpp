// Networks kept out of the chip's background scan after they misbehaved:
// managed enterprise networks only past per-reason thresholds, others at
// the first trigger; their blacklisting history, expiry and the client
// commands over them.
#include <algorithm>
#include <cctype>
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_relays.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

namespace {

constexpr double kRecentTrigger = 300;
constexpr double kPowerAlertWindow = 21600;
constexpr double kRecentPowerAlert = 3600;
constexpr const char* kHistoryKey = "bgScanBlackListingHistory";

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }



struct Entry {
    int32_t reason = 0;
    double time = 0;
    std::string bssid;
};

std::vector<Entry> entriesOf(const WiFiNetwork* network) {
    std::vector<Entry> out;
    auto* list = network ? dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, "problematicState")) : nullptr;
    if (!list) return out;
    for (const auto& item : *list) {
        auto d = prim::cast<prim::Dictionary>(item);
        auto r = d ? prim::cast<prim::Number>(d->get("problematicStateEntryReason")) : nullptr;
        auto t = d ? prim::cast<prim::Number>(d->get("problematicStateEntryTimestamp")) : nullptr;
        if (!r || !t) continue;
        Entry e{static_cast<int32_t>(r->int64Value()), t->doubleValue(), {}};
        if (auto b = d->getString("problematicStateBssid")) e.bssid = *b;
        out.push_back(e);
    }
    return out;
}

bool sameBSSID(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Managed enterprise networks take several triggers before they are kept
// out; the thresholds are those of each entry's own reason.
bool crossesThresholds(WiFiDeviceManager* dm, WiFiNetwork* record, int32_t trigger, const std::string& bssid) {
    const char* fn = "__WiFiDeviceManagerIsNetworkBlacklistedForBGScan";
    WiFiLoggingPrint(kWiFiLogNotice, "%s: triggerReason:%u perSsidThres:%u perBssidThres:%u\n", fn, trigger,
                     dm->bgScanPerSsidThresholds[trigger], dm->bgScanPerBssidThresholds[trigger]);
    auto entries = entriesOf(record);
    if (entries.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: for network:%@ problematicState is Null!\n", fn, WiFiNetworkGetSSID(record));
        return false;
    }
    const double t = now();
    uint32_t perBssid = 0, perBssidReason = 0, perSsid = 0, perSsidReason = 0;
    bool crossed = false;
    for (const auto& e : entries) {
        if (e.reason == 0 || e.reason < 0 || e.reason > 7 || t - e.time > kRecentTrigger) continue;
        if (!bssid.empty() && !e.bssid.empty() && sameBSSID(bssid, e.bssid)) {
            ++perBssid;
            if (e.reason == trigger) ++perBssidReason;
        }
        ++perSsid;
        if (e.reason == trigger) ++perSsidReason;
        if (perBssid > 4 || __WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed(dm, uint32_t(e.reason), perBssidReason, 1) ||
            perSsid > 6 || __WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed(dm, uint32_t(e.reason), perSsidReason, 0)) {
            crossed = true;
            break;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: response:%u totalPerSSIDTriggerCount:%u, perSsidPerReasonCount:%u,                     "
                     "perBssidPerReasonCount:%u\n",
                     fn, crossed ? 1u : 0u, perSsid, perSsidReason, perBssidReason);
    return crossed;
}

// The newest history record's reason (8 when unreadable) and time (0).
void newestHistory(const WiFiNetwork* record, int32_t* reason, double* time, bool* powerAlert) {
    *reason = 8;
    *time = 0;
    if (powerAlert) *powerAlert = false;
    auto* list = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(record, kHistoryKey));
    if (!list) return;
    const double t = now();
    for (const auto& item : *list) {
        auto d = prim::cast<prim::Dictionary>(item);
        auto r = d ? prim::cast<prim::Number>(d->get("bgScanBlacklistingReasonNum")) : nullptr;
        auto at = d ? prim::cast<prim::Number>(d->get("bgScanBlacklistingTimeStamp")) : nullptr;
        *reason = r ? static_cast<int32_t>(r->int64Value()) : 8;
        *time = at ? at->doubleValue() : 0;
        if (powerAlert && r && r->int64Value() == 2 && at && t - at->doubleValue() < kPowerAlertWindow)
            *powerAlert = true;
    }
}

bool canUnblacklist(WiFiNetwork* record, int32_t trigger) {
    const char* fn = "__WiFiDeviceManagerBGScanBlacklistCanNetworkUnblacklist";
    auto* list = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(record, kHistoryKey));
    if (!list) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: blacklistingHistoryRecord is NULL\n", fn);
        return false;
    }
    if (list->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: No blacklistingRecord. Allowing unblacklisting\n", fn);
        return true;
    }
    int32_t last = 8;
    double at = 0;
    bool powerAlert = false;
    newestHistory(record, &last, &at, &powerAlert);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: powerAlertInRecentPast:%u lastBlacklistingReason:%u triggerReason:%u\n", fn,
                     powerAlert ? 1u : 0u, last, trigger);
    return trigger == 9 && !powerAlert && (last == 4 || last == 5);
}

void afterChange(WiFiDeviceManager* dm) {
    __WiFiDeviceManagerSetBackgroundScan(dm);
    WiFiLoggingPrint(kWiFiLogNotice, "bGScan Blacklisted Networks = %s , potentialBgScanBlacklisted Networks = %s \n",
                     __WiFiDeviceManagerSetSSIDText(dm->bgScanBlacklist.get()), __WiFiDeviceManagerSetSSIDText(dm->potentialBgScanBlacklist.get()));
}

void removeFrom(prim::Array* set, const WiFiNetwork* network) { __WiFiDeviceManagerSetRemoveNetwork(set, network); }

} // namespace

void WiFiDeviceManagerSetBGScanBlacklistThresholds(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: NULL Device Manager!\n", __func__);
        return;
    }
    static const uint8_t perBssid[8] = {1, 1, 1, 3, 3, 3, 0, 1};
    static const uint8_t perSsid[8] = {1, 1, 1, 5, 5, 5, 0, 1};
    for (int r = 0; r < 8; ++r) {
        if (r == 6) continue; // keeps what it has: never configured
        dm->bgScanPerBssidThresholds[r] = perBssid[r];
        dm->bgScanPerSsidThresholds[r] = perSsid[r];
    }
    dm->bgScanUnblacklistTimeout = 600;
}

void __WiFiDeviceManagerBGScanBlacklistTriggerThresholdConfig(WiFiDeviceManager* dm, int32_t kind, uint32_t reason,
                                                              uint32_t count) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: NULL Device Manager\n", __func__);
        return;
    }
    if (reason > 7 || count < 1 || count > 254) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid Config Params. type:%u triggerReason:%u threshCount:%u\n",
                         __func__, kind, reason, count);
        return;
    }
    (kind == 1 ? dm->bgScanPerBssidThresholds : dm->bgScanPerSsidThresholds)[reason] = uint8_t(count);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: Configured BGScanBlacklisting Threshold Params. type:%u triggerReason:%u threshCount:%u\n",
                     __func__, kind, reason, count);
}

bool __WiFiDeviceManagerBGScanBlacklistApplyEnterprisePolicy(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    if (!dm) return WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL!\n", __func__), false;
    if (!network) return WiFiLoggingPrint(kWiFiLogNotice, "%s: network is NULL!\n", __func__), false;
    auto known = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm, network));
    if (!known) return WiFiLoggingPrint(kWiFiLogNotice, "%s: mergedNetwork is NULL\n", __func__), false;
    const bool managed = WiFiNetworkIsProfileBased(known.get());
    const bool enterprise = WiFiNetworkIsEAP(known.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ApplyEnterprisePolicy:%u managedProfile:%u enterpriseNetwork:%u\n", __func__,
                     managed && enterprise ? 1u : 0u, managed ? 1u : 0u, enterprise ? 1u : 0u);
    return managed && enterprise;
}

void __WiFiDeviceManagerManageBGScanBlackListNetwork(WiFiDeviceManager* dm, WiFiNetwork* network, bool add,
                                                     int32_t reason, int32_t data, const prim::Value* bssid) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager object is NULL\n", fn);
        return;
    }
    if (!dm->bgScanBlacklist) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: bgScanBlackListedNetworks object is NULL\n", fn);
        return;
    }
    if (dm->blacklistingDisabled) return;
    auto* blacklist = dm->bgScanBlacklist.get();
    auto* potential = dm->potentialBgScanBlacklist.get();
    if (!network && !add) {
        WiFiLoggingPrint(kWiFiLogNotice, "Unblacklisting all networks from bgScanBlacklisted networks list\n");
        while (!blacklist->empty()) blacklist->removeAt(blacklist->size() - 1);
        while (!potential->empty()) potential->removeAt(potential->size() - 1);
        return afterChange(dm);
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network is NULL!\n", "__WiFiDeviceManagerIgnoreBGScanBlacklistTrigger");
        return;
    }
    const bool enterprise = __WiFiDeviceManagerBGScanBlacklistApplyEnterprisePolicy(dm, network);
    WiFiNetwork* inB = __WiFiDeviceManagerSetMemberOf(blacklist, network);
    WiFiNetwork* inP = __WiFiDeviceManagerSetMemberOf(potential, network);
    auto* ssid = WiFiNetworkGetSSID(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s BG Scan Trigger Processing for %@, triggerReason %s triggerReasonData=%d \n",
                     add ? "Adding" : "Removing", ssid,
                     add ? WiFiBGScanBlacklistTriggerReasonName(reason) : "Unblacklisting", add ? data : 0);
    if (!add) {
        if (inB) {
            if (dm->userInteractionMode == 1 || canUnblacklist(inB, reason)) {
                WiFiLoggingPrint(kWiFiLogNotice, "Unblacklisting and removing %@ from list of bgScanBlacklisted networks\n",
                                 ssid);
                removeFrom(blacklist, network);
            }
        }
        if (reason != 9 && inP) {
            WiFiLoggingPrint(kWiFiLogNotice, "Clearing state of potentially bgScanBlacklisted network %@\n", ssid);
            auto* list = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(inP, "problematicState"));
            auto recent = prim::Array::make();
            const double t = now();
            if (list)
                for (const auto& item : *list) {
                    auto d = prim::cast<prim::Dictionary>(item);
                    auto r = d ? prim::cast<prim::Number>(d->get("problematicStateEntryReason")) : nullptr;
                    auto at = d ? prim::cast<prim::Number>(d->get("problematicStateEntryTimestamp")) : nullptr;
                    if (!at) continue;
                    const double window = r && r->int64Value() == 2 ? kRecentPowerAlert : kRecentTrigger;
                    if (t - at->doubleValue() <= window) recent->append(item);
                }
            if (!recent->empty()) {
                WiFiNetworkSetProperty(inP, "problematicState", recent.get());
            } else {
                WiFiLoggingPrint(kWiFiLogNotice, "Removing %@ from list of potentially bgScan blacklisted networks\n",
                                 ssid);
                removeFrom(potential, network);
            }
        }
        return afterChange(dm);
    }
    const char* ignore = "__WiFiDeviceManagerIgnoreBGScanBlacklistTrigger";
    if (reason < 0 || reason > 7) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid TriggerReason\n", ignore);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: triggerAlert:%s Ignored for processing\n", ignore, "Unknown");
        return;
    }
    if (reason == 2 && WiFiNetworkIsProfileBased(network) && WiFiNetworkIsEAP(network)) {
        int32_t level = 0;
        uint8_t external = 0;
        __WiFiDeviceManagerNotify<K::BatteryInfo>(dm, &level, &external);
        WiFiLoggingPrint(kWiFiLogNotice, "%s BatteryInfo. batterylevel:%u. externalPowerSupply:%u\n", ignore,
                         uint32_t(level), uint32_t(external));
        if (external && level >= 81) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: triggerAlert:%s Ignored for processing\n", ignore,
                             "Excess Power Consumption");
            return;
        }
    }
    Ref<WiFiNetwork> record = Ref<WiFiNetwork>::retain(inP ? inP : inB);
    if (!record) record = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
    if (!record) return;
    __WiFiDeviceManagerUpdateNetworkProblematicState(record.get(), reason, data, bssid);
    const auto* bssidText = dynamic_cast<const prim::String*>(bssid);
    if (enterprise && !crossesThresholds(dm, record.get(), reason, bssidText ? bssidText->value() : std::string())) {
        if (!inP) {
            WiFiLoggingPrint(kWiFiLogNotice, "Adding %@ to list of potentially bgScan Blacklisted networks\n", ssid);
            potential->append(record);
        }
        return afterChange(dm);
    }
    __WiFiDeviceManagerRecordBGScanBlacklistingInstance(record.get(), reason, now());
    if (!inB) {
        WiFiLoggingPrint(kWiFiLogNotice, "BGScan-Blacklisting and adding %@ to list of bgScanBlacklisted networks\n", ssid);
        blacklist->append(record);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%@ was already bgScan blacklisted, would have blacklisted it due to: %s\n", ssid,
                         WiFiBGScanBlacklistTriggerReasonName(reason));
    }
    if (inP) removeFrom(potential, network);
    afterChange(dm);
}

void __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(WiFiDeviceManager* dm) {
    auto* set = dm->bgScanBlacklist.get();
    if (!set) return;
    std::vector<Ref<WiFiNetwork>> due;
    for (const auto& item : *set)
        if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()); n && __WiFiDeviceManagerIsNetworkDueForBGScanUnBlacklistingApplier(dm, n))
            due.push_back(Ref<WiFiNetwork>::retain(n));
    for (const auto& n : due) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: bgScan-unblacklisting %@\n", __func__, WiFiNetworkGetSSID(n.get()));
        removeFrom(set, n.get());
    }
}

prim::Array* __WiFiDeviceManagerCopyBGScanBlacklistingHistory(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL!\n", __func__);
        return nullptr;
    }
    auto history = prim::Array::make();
    for (const auto& item : *dm->bgScanBlacklist) {
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        auto* list = n ? dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(n, kHistoryKey)) : nullptr;
        if (!list) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: existingRecord Null!\n", "__WiFiDeviceManagerGetBlacklistHistoryApplier");
            continue;
        }
        const int32_t flags = (__WiFiDeviceManagerBGScanBlacklistApplyEnterprisePolicy(dm, n) ? 1 << 16 : 0) |
                              ((WiFiNetworkGetKind(n) & 0xff) << 8) | (WiFiNetworkGetSecurityFlags(n) & 0xff);
        auto* ssid = WiFiNetworkGetSSID(n);
        history->append(prim::dict({{kHistoryKey, list->deepCopy()},
                                    {"SSID_STR", ssid ? ssid->value() : std::string()},
                                    {"bgScanBlacklistedNetworkFlags", flags}}));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: blacklistHistory:%@\n", __func__, history.get());
    return history.detach();
}

void WiFiDeviceManagerSubmitBgScanBlacklistingHistory(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL\n", __func__);
        return;
    }
    auto history = Ref<prim::Array>::adopt(__WiFiDeviceManagerCopyBGScanBlacklistingHistory(dm));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: interface:%@ blacklistHIstory:%@\n", __func__,
                     WiFiDeviceManagerGetInterfaceName(dm), history.get());
    WiFiMetricsManagerSubmitBGScanBlacklistHistory(history.get(), WiFiDeviceManagerGetInterfaceName(dm));
}

prim::Value* WiFiDeviceManagerProcessBGScanBlacklistCommandsAndCopyResponse(WiFiDeviceManager* dm,
                                                                           const prim::Dictionary* request) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL!\n", fn);
        return nullptr;
    }
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: request is NULL!\n", fn);
        return nullptr;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Processing Request:%@\n", fn, request);
    auto processing = [fn](const std::string& key) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Processing WiFiDeviceManagerProcessBGScanBlacklistCommand: %s\n", fn, key);
    };
    if (auto trigger = request->getDict("AddTrigger")) {
        processing("AddTrigger");
        auto reason = trigger->getInt("triggerReason");
        auto ssid = trigger->getString("SSID_STR");
        if (!reason) return WiFiLoggingPrint(kWiFiLogNotice, "%s: triggerReason not present\n", fn), nullptr;
        if (!ssid) return WiFiLoggingPrint(kWiFiLogNotice, "%s: SSID is NULL!\n", fn), nullptr;
        auto bssid = trigger->get("BSSID");
        bool matched = false;
        for (auto* list : {dm->broadcastNetworks.get(), dm->directedNetworks.get()}) {
            if (matched || !list) break;
            std::vector<Ref<WiFiNetwork>> targets;
            for (const auto& item : *list)
                if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()))
                    if (auto* s = WiFiNetworkGetSSID(n); s && s->value() == *ssid)
                        targets.push_back(Ref<WiFiNetwork>::retain(n));
            for (const auto& n : targets)
                __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, n.get(), true, int32_t(*reason), 0, bssid.get());
            matched = !targets.empty();
        }
        return nullptr;
    }
    if (auto config = request->getDict("ConfigThreshold")) {
        processing("ConfigThreshold");
        auto reason = config->getInt("triggerReason");
        if (!reason) return WiFiLoggingPrint(kWiFiLogNotice, "%s: triggerReason not present\n", fn), nullptr;
        if (auto v = config->getInt("perBssidThresh"))
            __WiFiDeviceManagerBGScanBlacklistTriggerThresholdConfig(dm, 1, uint32_t(*reason), uint32_t(*v));
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: perBssidThres not present\n", fn);
        if (auto v = config->getInt("perSsidThresh"))
            __WiFiDeviceManagerBGScanBlacklistTriggerThresholdConfig(dm, 2, uint32_t(*reason), uint32_t(*v));
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: perSsidThres not present\n", fn);
        return nullptr;
    }
    if (request->get("copyBgScanBlacklistedNetworks")) {
        auto text = prim::str(__WiFiDeviceManagerSetSSIDText(dm->bgScanBlacklist.get()));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: blacklist:%@\n", fn, text.get());
        return text.detach();
    }
    if (auto query = request->getDict("copyBgScanBlacklistedNetworkProblemList")) {
        processing("copyBgScanBlacklistedNetworkProblemList");
        auto ssid = query->getString("SSID_STR");
        if (!ssid) return WiFiLoggingPrint(kWiFiLogNotice, "%s: SSID is NULL!\n", fn), nullptr;
        auto problems = prim::Array::make();
        for (auto* set : {dm->bgScanBlacklist.get(), dm->potentialBgScanBlacklist.get()}) {
            if (!problems->empty()) break;
            for (const auto& item : *set)
                if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()))
                    if (auto* s = WiFiNetworkGetSSID(n); s && s->value() == *ssid)
                        if (auto* list = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(n, "problematicState")))
                            for (const auto& e : *list) problems->append(e);
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ProblemListArray:%@\n", fn, problems.get());
        return problems.detach();
    }
    if (request->get("copyBlacklistHistoryDump")) {
        processing("copyBlacklistHistoryDump");
        return __WiFiDeviceManagerCopyBGScanBlacklistingHistory(dm);
    }
    if (auto timeout = request->getDict("configTimeout")) {
        auto value = prim::cast<prim::Number>(timeout->get("timeoutValue"));
        processing(std::string("configTimeout:") + (value ? std::to_string(value->doubleValue()) : ""));
        if (!value) return WiFiLoggingPrint(kWiFiLogNotice, "%s: numref is NULL!\n", fn), nullptr;
        const double v = value->doubleValue();
        if (v != 0 && v < 3600)
            dm->bgScanUnblacklistTimeout = v;
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Out of range timeout value:%f\n", fn, v);
        return nullptr;
    }
    if (request->get("copyBGScanBlacklistThreshold")) {
        processing("copyBGScanBlacklistThreshold");
        auto perSsid = prim::Dictionary::make(), perBssid = prim::Dictionary::make();
        for (int r = 0; r < 8; ++r) {
            perSsid->set(std::string("PerSSID") + WiFiBGScanBlacklistTriggerReasonName(r),
                         int64_t(int8_t(dm->bgScanPerSsidThresholds[r])));
            perBssid->set(std::string("PerBSSID") + WiFiBGScanBlacklistTriggerReasonName(r),
                          int64_t(int8_t(dm->bgScanPerBssidThresholds[r])));
        }
        auto response = prim::array({perSsid, perBssid, prim::dict({{"unBlacklistingTimeoutInSec",
                                                                      dm->bgScanUnblacklistTimeout}})});
        WiFiLoggingPrint(kWiFiLogNotice, "%s: response:%@\n", fn, response.get());
        return response.detach();
    }
    return nullptr;
}
