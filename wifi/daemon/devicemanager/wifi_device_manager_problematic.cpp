// What went wrong with each known network recently: the entries appended
// to its problematic state, the test that makes it problematic, and the
// unblacklisting that lets it be joined again.
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr double kDeauthWindow = 300;       // seconds a deauthentication counts
constexpr const char* kStateKey = "problematicState";
constexpr const char* kReasonKey = "problematicStateEntryReason";
constexpr const char* kDataKey = "problematicStateEntryReasonData";
constexpr const char* kTimeKey = "problematicStateEntryTimestamp";

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

prim::Array* entriesOf(const WiFiNetwork* network) {
    return network ? dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, kStateKey)) : nullptr;
}

// Reads an entry; false for one that is not a dictionary or has no number
// reason (stored histories may hold anything).
bool readEntry(const Ref<prim::Value>& item, int32_t* reason, std::optional<double>* time, std::optional<int64_t>* data) {
    auto entry = prim::cast<prim::Dictionary>(item);
    if (!entry) return false;
    auto r = prim::cast<prim::Number>(entry->get(kReasonKey));
    if (!r) return false;
    *reason = static_cast<int32_t>(r->int64Value());
    auto t = prim::cast<prim::Number>(entry->get(kTimeKey));
    *time = t ? std::optional<double>(t->doubleValue()) : std::nullopt;
    if (data) {
        auto d = prim::cast<prim::Number>(entry->get(kDataKey));
        *data = d ? std::optional<int64_t>(d->int64Value()) : std::nullopt;
    }
    return true;
}



void logSets(WiFiDeviceManager* dm) {
    WiFiLoggingPrint(kWiFiLogNotice, "problematic networks = %s and potentially problematic networks = %s\n",
                     __WiFiDeviceManagerSetSSIDText(dm->problematicNetworks.get()), __WiFiDeviceManagerSetSSIDText(dm->potentiallyProblematicNetworks.get()));
}

} // namespace

const char* WiFiBGScanBlacklistTriggerReasonName(int32_t reason) {
    static const char* const names[] = {"Temporarily Disabled", "Primary Check Failed", "Excess Power Consumption",
                                        "WEP Decryption Failure", "Deauthentication", "AssociationFailure",
                                        "UserForcedDisassociation", "TriggeredDisconnect"};
    return reason >= 0 && reason < 8 ? names[reason] : "Unknown";
}

bool __WiFiDeviceManagerIsNetworkProblematic(const WiFiNetwork* network, int32_t* decided) {
    auto* entries = entriesOf(network);
    if (!entries) return false;
    if (decided) *decided = 0;
    const double t = now();
    int deauths = 0, failures = 0;
    for (const auto& item : *entries) {
        int32_t reason = 0;
        std::optional<double> time;
        if (!readEntry(item, &reason, &time, nullptr)) continue;
        bool problematic = false;
        switch (reason) {
        case 0: case 1: case 2: case 3: case 7: problematic = true; break;
        case 4: problematic = time && t - *time <= kDeauthWindow && ++deauths == 3; break;
        case 5: problematic = ++failures == 3; break;
        default: break;
        }
        if (problematic) {
            if (decided) *decided = reason;
            return true;
        }
    }
    return false;
}

bool __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(WiFiDeviceManager* dm,
                                                                             const WiFiNetwork* network,
                                                                             int32_t* rssi, double* time) {
    const char* fn = __func__;
    if (!network) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: network is NULL\n", fn);
        return false;
    }
    if (!dm || !dm->problematicNetworks) {
        WiFiLoggingPrint(kWiFiLogError, "%s: problematic networks is NULL\n", fn);
        return false;
    }
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->problematicNetworks.get(), network);
    if (!member) return false;
    auto* entries = entriesOf(member);
    if (!entries) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: probStates is NULL\n", fn);
        return false;
    }
    if (entries->empty()) {
        WiFiLoggingPrint(kWiFiLogError, "%s: %@ network is problematic with no problematic states\n", fn,
                         WiFiNetworkGetSSID(member));
        return false;
    }
    const double t = now();
    bool seen = false;
    int deauths = 0;
    for (const auto& item : *entries) {
        int32_t reason = 0;
        std::optional<double> at;
        std::optional<int64_t> data;
        if (!prim::cast<prim::Dictionary>(item)) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: probState is NULL\n", fn);
            continue;
        }
        if (!readEntry(item, &reason, &at, &data)) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: probReason is NULL\n", fn);
            continue;
        }
        if (!at) continue;
        if (reason == 7) {
            if (!data) {
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: reasonData is NULL\n", fn);
                continue;
            }
            if (rssi) *rssi = static_cast<int32_t>(*data);
            if (time) *time = *at;
            seen = true;
        } else if (reason == 4) {
            if (t - *at > kDeauthWindow) continue;
            if (++deauths == 3) return false;
        } else {
            return false;
        }
    }
    if (seen)
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: %@ Problematic only with triggerdisconnect\n", fn,
                         WiFiDeviceManagerGetInterfaceName(dm), WiFiNetworkGetSSID(member));
    return seen;
}

void __WiFiDeviceManagerManageProblematicNetworks(WiFiDeviceManager* dm, WiFiNetwork* network, bool add,
                                                  int32_t reason, int32_t data) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager object is NULL\n", fn);
        return;
    }
    if (!network) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: network object is NULL\n", fn);
        logSets(dm);
        return;
    }
    if (dm->blacklistingDisabled) return;
    auto* problematic = dm->problematicNetworks.get();
    auto* potential = dm->potentiallyProblematicNetworks.get();
    WiFiNetwork* inP = __WiFiDeviceManagerSetMemberOf(problematic, network);
    WiFiNetwork* inQ = __WiFiDeviceManagerSetMemberOf(potential, network);
    auto* ssid = WiFiNetworkGetSSID(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s problematic state for %@, reason %s reasonData=%d\n",
                     add ? "Adding" : "Removing", ssid, add ? WiFiBGScanBlacklistTriggerReasonName(reason) : "N/A",
                     add ? data : 0);
    if (add) {
        Ref<WiFiNetwork> record = Ref<WiFiNetwork>::retain(inQ ? inQ : inP);
        if (!record) record = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
        if (!record) return;
        auto* bssid = dm->associationResultNetwork ? WiFiNetworkGetProperty(dm->associationResultNetwork.get(), "BSSID")
                                                   : nullptr;
        __WiFiDeviceManagerUpdateNetworkProblematicState(record.get(), reason, data, bssid);
        if (__WiFiDeviceManagerIsNetworkProblematic(record.get(), nullptr)) {
            if (inP) {
                WiFiLoggingPrint(kWiFiLogNotice, "%@ was already blacklisted, would have blacklisted it due to: %s\n",
                                 ssid, WiFiBGScanBlacklistTriggerReasonName(reason));
            } else {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "Blacklisting and adding %@ to list of problematic networks for reason: %s\n", ssid,
                                 WiFiBGScanBlacklistTriggerReasonName(reason));
                problematic->append(record);
            }
            if (inQ) __WiFiDeviceManagerSetRemoveNetwork(potential, network);
        } else if (!inQ) {
            WiFiLoggingPrint(kWiFiLogNotice, "Adding %@ to list of potentially problematic networks\n", ssid);
            potential->append(record);
        }
    } else {
        if (inP) {
            WiFiLoggingPrint(kWiFiLogNotice, "Unblacklisting and removing %@ from list of problematic networks\n", ssid);
            __WiFiDeviceManagerSetRemoveNetwork(problematic, network);
        }
        if (inQ) {
            WiFiLoggingPrint(kWiFiLogNotice, "Clearing state of potentially problematic network %@\n", ssid);
            if (auto* entries = entriesOf(inQ)) {
                auto recent = prim::Array::make();
                const double t = now();
                for (const auto& item : *entries) {
                    int32_t r = 0;
                    std::optional<double> at;
                    if (readEntry(item, &r, &at, nullptr) && r == 4 && at && t - *at <= kDeauthWindow)
                        recent->append(item);
                }
                if (!recent->empty()) {
                    WiFiNetworkSetProperty(inQ, kStateKey, recent.get());
                } else {
                    WiFiLoggingPrint(kWiFiLogNotice, "Removing %@ from list of potentially problematic networks\n", ssid);
                    __WiFiDeviceManagerSetRemoveNetwork(potential, network);
                }
            }
        }
    }
    logSets(dm);
}

bool __WiFiDeviceManagerClearProblematicState(WiFiDeviceManager* dm, int32_t mode) {
    if (!dm) return false;
    auto* problematic = dm->problematicNetworks.get();
    auto* potential = dm->potentiallyProblematicNetworks.get();
    const bool hadAny = !problematic->empty() || !potential->empty();
    logSets(dm);
    WiFiLoggingPrint(kWiFiLogNotice, "Unblacklisting\n");
    while (!potential->empty()) potential->removeAt(potential->size() - 1);
    if (problematic->empty()) return hadAny;
    std::vector<Ref<WiFiNetwork>> release;
    auto join = [&](WiFiNetwork* n) {
        for (const auto& r : release)
            if (r.get() == n) return;
        release.push_back(Ref<WiFiNetwork>::retain(n));
    };
    // The hourly expiry first, then the mode's own test, over one list.
    for (const auto& item : *problematic) {
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        if (n && __WiFiDeviceManagerResetDisabledNetworkApplier(n)) join(n);
    }
    for (const auto& item : *problematic) {
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        if (n && __WiFiDeviceManagerUnblacklistApplier(dm, n, mode)) join(n);
    }
    for (const auto& n : release) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unblacklisting %@\n", "__WiFiDeviceManagerClearProblematicNetworkState",
                         WiFiNetworkGetSSID(n.get()));
        for (size_t i = problematic->size(); i-- > 0;)
            if (problematic->at(i).get() == n.get()) problematic->removeAt(i);
    }
    return hadAny;
}

void WiFiDeviceManagerUnblacklist(WiFiDeviceManager* dm, int32_t kind) {
    if (!dm || (kind != 1 && kind != 3 && kind != 4)) return;
    if (kind == 1)
        while (!dm->userCanceledNetworks->empty()) dm->userCanceledNetworks->removeAt(dm->userCanceledNetworks->size() - 1);
    const int32_t mode = kind == 1 ? 0 : kind == 3 ? 1 : 2;
    if (__WiFiDeviceManagerClearProblematicState(dm, mode)) WiFiDeviceManagerAbortAutoJoin(dm);
    if (kind == 4) return;
    // The background-scan lists go with them (the remove-all reprograms the scan).
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, nullptr, false, 0, 0, nullptr);
}

void __WiFiDeviceManagerClearProblematicNetworkState(WiFiDeviceManager* dm, int32_t kind) {
    WiFiDeviceManagerUnblacklist(dm, kind);
}
