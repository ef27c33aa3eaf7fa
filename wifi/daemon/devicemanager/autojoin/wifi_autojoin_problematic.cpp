// The two histories a misbehaving known network carries: its problematic
// state (at most 16 entries, oldest first) and its background-scan
// blacklisting records (at most 5), with the tests that age them and
// decide when the network may be tried, or carried by the driver's
// background scan, again. The histories are stored with the network, so
// every walk takes entries of any type and skips the unreadable ones one
// by one; an update builds a new array and stores it back.
#include <optional>
#include <vector>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr double kDisabledMaximum = 3600;  // seconds a temporary disabling lasts
constexpr double kUnblacklistDue = 300;    // seconds after the newest entry
constexpr double kRecentPowerAlert = 3600; // an excess-power entry keeps the background-scan blacklisting
constexpr double kHistoryAge = 86400;      // blacklisting records older than this go with the next one
constexpr size_t kHistoryRecords = 5;
constexpr const char* kStateKey = "problematicState";
constexpr const char* kReasonKey = "problematicStateEntryReason";
constexpr const char* kDataKey = "problematicStateEntryReasonData";
constexpr const char* kTimeKey = "problematicStateEntryTimestamp";
constexpr const char* kBssidKey = "problematicStateBssid";
constexpr const char* kHistoryKey = "bgScanBlackListingHistory";
constexpr const char* kHistoryTimeKey = "bgScanBlacklistingTimeStamp";

// Seconds on the reference-date clock. `__WiFiDeviceManagerUpdateNetworkProblematicState` stamps
// its entries with this same value, so an entry's age is a plain subtraction.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Null covers three cases alike: no network, no such property, and a stored value that is not an
// array. Callers need a single test before they walk the history. The pointer is borrowed from the
// network, so it must not be used after the property is set again.
prim::Array* arrayProperty(const WiFiNetwork* network, const char* key) {
    return network ? dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, key)) : nullptr;
}

// One stored entry as far as it reads: not a dictionary gives null.
struct Entry {
    // Borrowed from the array the entry was read from, so an `Entry` must not outlive that array.
    const prim::Dictionary* dict = nullptr;
    std::optional<int32_t> reason;
    std::optional<double> time;
};

// Reason and time are read independently, so an entry can have one without the other. An empty
// `reason` compares unequal to every number, which lets callers write `e.reason != 0` and skip
// entries without a readable reason in the same test.
Entry readEntry(const Ref<prim::Value>& item) {
    Entry e;
    e.dict = dynamic_cast<const prim::Dictionary*>(item.get());
    if (!e.dict) return e;
    if (auto r = prim::cast<prim::Number>(e.dict->get(kReasonKey))) e.reason = static_cast<int32_t>(r->int64Value());
    if (auto t = prim::cast<prim::Number>(e.dict->get(kTimeKey))) e.time = t->doubleValue();
    return e;
}

// `format` must take exactly one `%s`, the function name. Callers pair the call with `false`
// through the comma operator to log and refuse in one statement.
void logError(const char* format, const char* fn) { WiFiLoggingPrintWithSystemLog(kWiFiLogError, format, fn); }

} // namespace

// Appends one entry to the record's problematic history. The new array is stored only at the end,
// so an early return leaves the old history as it was.
void __WiFiDeviceManagerUpdateNetworkProblematicState(WiFiNetwork* record, int32_t reason, int32_t data,
                                                     const prim::Value* bssid) {
    const char* fn = "WiFiDeviceManagerUpdateNetworkProblematicState";
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: problematicNetwork is NULL!\n", fn);
        return;
    }
    const double t = now();
    auto list = prim::Array::make();
    if (auto* old = arrayProperty(record, kStateKey)) {
        // One place is left for the new entry. With a limit of 16, `keep` is 15: a stored history
        // of 16 is copied from index 1, and an oversized one of 20 from index 5, so the result
        // holds 16 either way and loses its oldest entries first.
        const size_t keep = kWiFiProblematicStateMaxEntries - 1;
        for (size_t i = old->size() > keep ? old->size() - keep : 0; i < old->size(); ++i) list->append(old->at(i));
    }
    auto entry = prim::dict({{kTimeKey, t}, {kReasonKey, reason}, {kDataKey, data}});
    if (bssid) {
        // The entry keeps its own copy of the BSSID, so a later change to the caller's value
        // cannot alter the history. If the copy fails, nothing is recorded at all.
        auto copy = bssid->deepCopy();
        if (!copy) return;
        entry->set(kBssidKey, copy);
    }
    list->append(entry);
    WiFiNetworkSetProperty(record, kStateKey, list.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ProbState Entries :%@\n", fn, list.get());
}

// The history is read from the equal member of `problematicNetworks`, not from the network passed
// in, which may be a scan result without any history. One entry with reason 0 that is at most 3600
// seconds old is enough for true; other reasons do not count here.
bool __WiFiDeviceManagerIsNetworkTemporarilyDisabled(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerIsNetworkTemporarilyDisabled";
    if (!dm) return logError("%s: null manager.\n", fn), false;
    if (!network) return logError("%s: null network.\n", fn), false;
    if (!dm->problematicNetworks) return logError("%s: problematic networks is NULL\n", fn), false;
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->problematicNetworks.get(), network);
    if (!member) return false;
    auto* entries = arrayProperty(member, kStateKey);
    if (!entries) return logError("%s: problematicStates is NULL\n", fn), false;
    const double t = now();
    for (const auto& item : *entries) {
        const Entry e = readEntry(item);
        if (e.reason != 0) continue;
        if (!e.time) {
            logError("%s: timestampRef is NULL\n", fn);
            continue;
        }
        // Inclusive: an entry stamped 1000 still disables at 4600 and no longer at 4601.
        // `__WiFiDeviceManagerResetDisabledNetworkApplier` uses the same comparison to keep an
        // entry, so the two must change together or an entry could be expired while it still
        // disables.
        if (t - *e.time <= kDisabledMaximum) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ is temporarily disabled.\n", fn, WiFiNetworkGetSSID(member));
            return true;
        }
    }
    return false;
}

// Drops the first expired reason 0 entry and returns true only when that leaves the history empty.
// A network with other entries therefore stays in the problematic set, and a second expired entry
// waits for the next call.
bool __WiFiDeviceManagerResetDisabledNetworkApplier(WiFiNetwork* n) {
    const char* fn = "__WiFiDeviceManagerResetDisabledNetworkApplier";
    if (!n) return logError("%s: network object is NULL\n", fn), false;
    auto* entries = arrayProperty(n, kStateKey);
    if (!entries) return false;
    const double t = now();
    for (size_t i = 0; i < entries->size(); ++i) {
        const Entry e = readEntry(entries->at(i));
        if (e.reason != 0) continue;
        if (!e.time) {
            logError("%s: timestampRef is NULL\n", fn);
            continue;
        }
        if (t - *e.time <= kDisabledMaximum) continue;
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: network %@ has been disabled past maximum time limit. Removing disable reason.\n", fn,
                         WiFiNetworkGetSSID(n));
        auto rest = prim::Array::make();
        for (size_t k = 0; k < entries->size(); ++k)
            if (k != i) rest->append(entries->at(k));
        WiFiNetworkSetProperty(n, kStateKey, rest.get());
        // Returning at once matters: storing `rest` replaces the property that `entries` points
        // into, so the loop must not go on with the old array.
        return rest->empty();
    }
    return false;
}

// The hourly expiry: networks whose temporary disabling is past its time
// leave the problematic set.
void __WiFiDeviceManagerResetTemporarilyDisabledNetworks(WiFiDeviceManager* dm) {
    auto* set = dm->problematicNetworks.get();
    if (!set) return;
    // Removal waits until the walk is over, because taking members out would change the set under
    // its own iteration. The references retained here keep each record alive for the log line and
    // the removal itself.
    std::vector<Ref<WiFiNetwork>> expired;
    for (const auto& item : *set)
        if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()); n && __WiFiDeviceManagerResetDisabledNetworkApplier(n))
            expired.push_back(Ref<WiFiNetwork>::retain(n));
    for (const auto& n : expired) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unblacklisting %@\n", __func__, WiFiNetworkGetSSID(n.get()));
        __WiFiDeviceManagerSetRemoveNetwork(set, n.get());
    }
}

// Decides by the newest readable timestamp, whatever the entry's reason, so each new problem
// restarts the wait. With entries at 1000 and 1200 the network is due after 1500, and not yet at
// 1500 exactly. A history without any readable time is never due.
bool __WiFiDeviceManagerIsNetworkDueForAutoJoinUnblacklisting(WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerIsNetworkDueForAutoJoinUnblacklisting";
    auto* entries = arrayProperty(network, kStateKey);
    if (!entries) return logError("%s: probStates is NULL\n", fn), false;
    double latest = 0;
    bool any = false;
    for (const auto& item : *entries) {
        const Entry e = readEntry(item);
        if (!e.dict) {
            logError("%s: probState is NULL\n", fn);
            continue;
        }
        if (!e.time) {
            logError("%s: timestampRef is NULL\n", fn);
            continue;
        }
        // `any` lets the first timestamp replace the initial 0 whatever its value; the test after
        // the loop then refuses a result that is not above 0.
        if (!any || *e.time > latest) latest = *e.time;
        any = true;
    }
    if (!any) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid timestamp for %@\n", fn, WiFiNetworkGetSSID(network));
        return false;
    }
    if (latest > 0 && now() - latest > kUnblacklistDue) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Network %@ is due for unblacklisting\n", fn, WiFiNetworkGetSSID(network));
        return true;
    }
    return false;
}

// The checks add up with `mode`: 0 asks only about the temporary disabling, 1 also about a
// triggered disconnect, and other values also require the network to be due. True means the
// network may leave the blacklist; removing it is the caller's work.
bool __WiFiDeviceManagerUnblacklistApplier(WiFiDeviceManager* dm, WiFiNetwork* n, int32_t mode) {
    const char* fn = "__WiFiDeviceManagerUnblacklistApplier";
    if (!dm) return logError("%s: manager object is NULL\n", fn), false;
    if (!n) return logError("%s: network object is NULL\n", fn), false;
    // A temporary disabling holds the network back only when the device can gate on RSSI or the
    // network is, or was, captive. Otherwise reason 0 entries are ignored here.
    const bool captive = WiFiNetworkGetCaptiveState(n) > 0 || WiFiNetworkWasCaptive(n);
    if ((WiFiDeviceIsRssiGatingCapable(dm->device.get()) || captive) &&
        __WiFiDeviceManagerIsNetworkTemporarilyDisabled(dm, n)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Skip unblacklisting network %@ - temporarily disabled.\n", fn,
                         WiFiNetworkGetSSID(n));
        return false;
    }
    if (mode == 0) return true;
    if (__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, n, nullptr, nullptr)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Skip unblacklisting network %@\n", fn, WiFiNetworkGetSSID(n));
        return false;
    }
    if (mode == 1) return true;
    if (__WiFiDeviceManagerIsNetworkDueForAutoJoinUnblacklisting(n)) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Skip unblacklisting network %@ - not due.\n", fn, WiFiNetworkGetSSID(n));
    return false;
}

// A count equal to the threshold already crosses it: threshold 3 with count 3 gives true. `kind` 1
// reads the per-BSSID table, 0 the per-SSID table, and any other kind is never crossed.
bool __WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed(WiFiDeviceManager* dm, uint32_t reason, uint32_t count,
                                                             int32_t kind) {
    const char* fn = "__WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed";
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL!\n", fn);
        return false;
    }
    // Must come before the tables are indexed by `reason`. As the type is unsigned, a negative
    // reason from a caller arrives as a large number and is refused here too.
    if (reason >= 8) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:TriggerReason(%u) is invalid\n", fn, reason);
        return false;
    }
    if (kind == 1) return dm->bgScanPerBssidThresholds[reason] <= count;
    if (kind == 0) return dm->bgScanPerSsidThresholds[reason] <= count;
    return false;
}

// `time` is the caller's and must not be 0, since 0 stands for "no time" in
// `__WiFiDeviceManagerNetworksLastBGScanBlacklistingTime`. New records go to the end, and that
// function depends on this order.
void __WiFiDeviceManagerRecordBGScanBlacklistingInstance(WiFiNetwork* network, int32_t reason, double time) {
    const char* fn = "__WiFiDeviceManagerRecordBGScanBlacklistingInstance";
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network is NULL\n", fn);
        return;
    }
    if (time == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: currTime is Invalid\n", fn);
        return;
    }
    auto list = prim::Array::make();
    if (auto* old = arrayProperty(network, kHistoryKey); old && !old->empty()) {
        if (old->size() >= kHistoryRecords) {
            // A full history loses its oldest records (a stored one may hold
            // more than it should), the rest are not aged.
            for (size_t i = old->size() - (kHistoryRecords - 1); i < old->size(); ++i) list->append(old->at(i));
        } else {
            for (const auto& item : *old) {
                auto d = prim::cast<prim::Dictionary>(item);
                auto at = d ? prim::cast<prim::Number>(d->get(kHistoryTimeKey)) : nullptr;
                const double stamp = at ? at->doubleValue() : 0;
                // Only a readable stamp that lies before `time` by more than a day removes a
                // record. Records without a stamp, or with a later one, are kept.
                if (stamp != 0 && stamp < time && time - stamp > kHistoryAge) continue;
                list->append(item);
            }
        }
    }
    list->append(prim::dict({{kHistoryTimeKey, time},
                             {"bgScanBlacklistingReason", WiFiBGScanBlacklistTriggerReasonName(reason)},
                             {"bgScanBlacklistingReasonNum", reason}}));
    WiFiNetworkSetProperty(network, kHistoryKey, list.get());
}

// Reads only the last record, which is the newest because records are appended. Every failure is
// logged and gives 0, so callers cannot tell an empty history from an unreadable one.
double __WiFiDeviceManagerNetworksLastBGScanBlacklistingTime(const WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerNetworksLastBGScanBlacklistingTime";
    auto note = [fn](const char* format) {
        WiFiLoggingPrint(kWiFiLogNotice, format, fn);
        return 0.0;
    };
    auto* history = arrayProperty(network, kHistoryKey);
    if (!history) return note("%s: blacklistingHistoryRecord is NULL\n");
    if (history->empty()) return note("%s: No blacklistingRecords found!\n");
    auto last = prim::cast<prim::Dictionary>(history->at(history->size() - 1));
    if (!last) return note("%s: lastBlacklistingRecordDict is NULL\n");
    auto at = prim::cast<prim::Number>(last->get(kHistoryTimeKey));
    if (!at) return note("%s: timeStamp key is Null\n");
    if (at->doubleValue() == 0) return note("%s: blacklistingTime key is Invalid\n");
    return at->doubleValue();
}

bool __WiFiDeviceManagerIsNetworkDueForBGScanUnBlacklistingApplier(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerIsNetworkDueForBGScanUnBlacklistingApplier";
    if (!network) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null network.\n", fn), false;
    if (!dm) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn), false;
    const double t = now();
    // The power alert is looked up in the blacklist's own member, while the blacklisting time
    // below comes from the network passed in.
    if (auto* member = __WiFiDeviceManagerSetMemberOf(dm->bgScanBlacklist.get(), network))
        if (auto* entries = arrayProperty(member, kStateKey))
            for (const auto& item : *entries) {
                const Entry e = readEntry(item);
                if (e.reason == 2 && e.time && t - *e.time <= kRecentPowerAlert) {
                    WiFiLoggingPrint(kWiFiLogNotice,
                                     "%s: PowerAlert in recent past. Not a candidate for bgScan Unblacklisting!\n", fn);
                    return false;
                }
            }
    const double last = __WiFiDeviceManagerNetworksLastBGScanBlacklistingTime(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: currentTime:%f blacklistingTime:%f\n", fn, t, last);
    // Strictly more than the timeout must have passed: with a timeout of 600 and a last time of
    // 1000, the network is due after 1600. Without a readable record `last` is 0 and the
    // difference is the whole clock value, so such a network counts as due as soon as that value
    // exceeds the timeout.
    return dm->bgScanUnblacklistTimeout < t - last;
}
