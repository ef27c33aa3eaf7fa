// May this known network be auto-joined now? The user's refusals, the
// networks that failed for a missing password (for a day), and the
// problematic networks, of which a few are admitted again: those barred
// only by a triggered disconnect that the link-quality manager lets back,
// and those whose signal improved or whose disabling is overdue. The check
// runs for the scan lists (filtering) and again for each network found.
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// Answers 1 or 0 for whether a known network may be joined now, testing the plain refusals first
// and the problematic set last. A problematic network already found is judged by the link-quality
// manager if a triggered disconnect barred it, then by its signal, which counts only once its
// waiting time is over. While filtering, a triggered disconnect passes and the rest are judged by
// waiting time without a signal comparison. Two shared stores feed this: first failure times by
// SSID, and the problematic set, whose members keep their own RSSI and reasons. A refusal can then
// be handed to the tracker, which counts its reasons.
constexpr double kMissingPasswordLifetime = 86400; // seconds a missing password refuses
constexpr double kNoBackhaulDue = 3600;            // a disabled network with a good signal
constexpr double kBadNetworkDue = 300;             // a disabled network with a poor (or no) signal
constexpr int32_t kGoodRssi = -75;
constexpr int32_t kImprovedBy = 10; // dB

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

int32_t rssiOf(const WiFiNetwork* network) { return static_cast<int32_t>(WiFiNetworkGetIntProperty(network, "RSSI")); }

// The bit of the triggered-disconnect RSSI band.
uint32_t rssiBucketBit(int32_t rssi) {
    // Both ends are open and the bands between are 5 dB wide: -95 to -91 gives bit 1, -83 gives 17
    // / 5 = bit 3, and -75 to -71 gives bit 5. Taking -96 and below first also keeps the shift
    // count from going negative.
    if (rssi <= -96) return 1u << 0;
    if (rssi >= -70) return 1u << 6;
    return 1u << ((rssi + 100) / 5);
}

} // namespace

// Entries are keyed by SSID, so networks sharing an SSID share one entry and are refused together.
// Removing an SSID that is not listed does nothing.
void __WiFiDeviceManagerManageMissingPasswordList(WiFiDeviceManager* dm, WiFiNetwork* network, bool add) {
    const char* fn = "__WiFiDeviceManagerManageMissingPasswordList";
    if (!dm) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", fn);
    if (!network) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
    auto* list = dm->missingPasswordNetworks.get();
    if (!list) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null networksMissingPassword\n", fn);
    auto* ssid = WiFiNetworkGetSSID(network);
    if (!ssid) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid\n", fn);
    auto added = list->get(ssid->value());
    if (add) {
        // A repeated failure keeps the first time: the entry lapses a day
        // after the first one.
        if (added) return;
        const double t = now();
        list->set(ssid->value(), t);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Added %@ at %f\n", fn, ssid, t);
        return;
    }
    if (!added) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Remove %@, added at %@\n", fn, ssid, added.get());
    list->remove(ssid->value());
}

bool __WiFiDeviceManagerIsNetworkInMissingPasswordList(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerIsNetworkInMissingPasswordList";
    auto* list = dm ? dm->missingPasswordNetworks.get() : nullptr;
    if (!list) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null networksMissingPassword\n", fn), false;
    auto* ssid = WiFiNetworkGetSSID(network);
    if (!ssid) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid\n", fn), false;
    // The cast gives null both for a missing entry and for one that is not a number; the second
    // lookup below tells them apart.
    auto added = prim::cast<prim::Number>(list->get(ssid->value()));
    if (!added) {
        // Not a time: nothing to age it by, so it cannot refuse.
        if (list->get(ssid->value())) list->remove(ssid->value());
        return false;
    }
    if (now() - added->doubleValue() <= kMissingPasswordLifetime) return true;
    // Dropping the lapsed entry matters beyond this answer: while it stays, a new failure would
    // not record a new time, because adding keeps an existing one.
    __WiFiDeviceManagerManageMissingPasswordList(dm, network, false);
    return false;
}

// True means the waiting time is over or does not apply. The time and RSSI come from the record in
// the problematic set, not from the network passed in; if that record lacks its data the answer is
// false and the network stays barred.
bool __WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting";
    if (!dm) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn), false;
    if (!network) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null network.\n", fn), false;
    // On a device without RSSI gating, or for a network that is not temporarily disabled, there is
    // no wait to serve, so the callers' other tests decide.
    if (!WiFiDeviceIsRssiGatingCapable(dm->device.get()) || !__WiFiDeviceManagerIsNetworkTemporarilyDisabled(dm, network))
        return true;
    auto error = [fn](const char* format, auto... args) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, format, fn, args...);
        return false;
    };
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->problematicNetworks.get(), network);
    if (!member) return error("%s: %@ not in problematic list.\n", WiFiNetworkGetSSID(network));
    const int32_t blacklistedRssi = rssiOf(member);
    auto* entries = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(member, "problematicState"));
    if (!entries) return error("%s: probStates is NULL\n");
    // Zero stands for no usable entry with reason 0. Each match overwrites the one before, so the
    // last in list order is used.
    double disabledAt = 0;
    for (const auto& item : *entries) {
        auto entry = prim::cast<prim::Dictionary>(item);
        if (!entry) {
            error("%s: probState is NULL\n");
            continue;
        }
        auto reason = prim::cast<prim::Number>(entry->get("problematicStateEntryReason"));
        if (!reason || reason->int64Value() != 0) continue;
        auto at = prim::cast<prim::Number>(entry->get("problematicStateEntryTimestamp"));
        if (!at) {
            error("%s: timestampRef is NULL\n");
            continue;
        }
        disabledAt = at->doubleValue(); // the newest one counts
    }
    if (disabledAt <= 0) return error("%s: invalid blacklist entry timestamp for %@\n", WiFiNetworkGetSSID(member));
    const double elapsed = now() - disabledAt;
    auto* ssid = WiFiNetworkGetSSID(member);
    // A good signal that still failed suggests a network without backhaul:
    // it waits longer than one that was simply out of reach.
    if (blacklistedRssi != 0 && blacklistedRssi >= kGoodRssi) {
        // A network barred at -60 waits the full hour: after 1200 seconds, 2400 are left. Barred
        // at -85, it would already be due, being past 300.
        if (elapsed > kNoBackhaulDue) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: Possibly no-backhaul network %@ (blacklisted rssi = %d) is due for unblacklisting\n", fn,
                             ssid, blacklistedRssi);
            return true;
        }
        return error("%s: possibly no-backhaul network %@ (blacklisted rssi = %d) is not due for unblacklisting (time "
                     "left: %f seconds)\n",
                     ssid, blacklistedRssi, kNoBackhaulDue - elapsed);
    }
    // A stored RSSI of 0 also lands here; without the != 0 test above, 0 >= -75 would pass for a
    // good signal and impose the longer wait.
    if (elapsed > kBadNetworkDue) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Bad network %@ (blacklisted rssi = %d) is due for unblacklisting\n", fn,
                         ssid, blacklistedRssi);
        return true;
    }
    return error("%s: bad network %@ (blacklisted rssi = %d) is not due for unblacklisting (time left: %f seconds)\n",
                 ssid, blacklistedRssi, kBadNetworkDue - elapsed);
}

// Admits a problematic network only in wake mode 2, once its wait is over and its scanned signal
// reaches the threshold. It then needs either a 10 dB gain or the overdue case at the end.
bool __WiFiDeviceManagerHasNetworkRssiImproved(WiFiDeviceManager* dm, WiFiNetwork* scanned) {
    const char* fn = "__WiFiDeviceManagerHasNetworkRssiImproved";
    if (!dm) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn), false;
    if (!scanned) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null network.\n", fn), false;
    if (dm->wakeMode != 2) return false;
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->problematicNetworks.get(), scanned);
    if (!member) return WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid scannedRssi %d\n", fn, 0), false;
    const int32_t scannedRssi = rssiOf(scanned), blacklistedRssi = rssiOf(member);
    if (!__WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting(dm, member)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                      "%s: temporarily disabled network %@ (blacklisted rssi = %d) is not due for "
                                      "auto-joining\n",
                                      fn, WiFiNetworkGetSSID(member), blacklistedRssi);
        return false;
    }
    if (scannedRssi == 0) return WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid scannedRssi %d\n", fn, 0), false;
    if (scannedRssi < dm->signalStrengthThreshold)
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: scannedRssi (%d) below threshold\n", fn, scannedRssi), false;
    // Barred at -82, the network needs -72 or better. A stored RSSI of 0 gives nothing to compare
    // with, so reaching the threshold is enough.
    if (blacklistedRssi == 0 || scannedRssi >= blacklistedRssi + kImprovedBy) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: allow problematic network %@ for auto-join (rssi: %d(%d))\n", fn,
                         WiFiNetworkGetSSID(scanned), scannedRssi, blacklistedRssi);
        return true;
    }
    // Covers a strong signal that has not gained 10 dB: barred at -60 and now seen at -62, it
    // falls short of -50. The due check above has already enforced the hour's wait, so it gets
    // another try.
    if (WiFiDeviceIsRssiGatingCapable(dm->device.get()) && scannedRssi >= kGoodRssi && blacklistedRssi >= kGoodRssi &&
        __WiFiDeviceManagerIsNetworkTemporarilyDisabled(dm, scanned)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: allow overdue disabled network %@ for auto-join (rssi: %d(%d))\n", fn,
                         WiFiNetworkGetSSID(scanned), scannedRssi, blacklistedRssi);
        return true;
    }
    return false;
}

// Refusals made before the problematic-set lookup are final: neither a better signal nor an
// elapsed wait overrides them. A null network or manager is refused too.
int32_t __WiFiDeviceManagerKnownNetworkSuitabilityCheck(WiFiDeviceManager* dm, WiFiNetwork* network,
                                                        bool filteringCandidates) {
    const char* fn = __func__;
    const int filtering = filteringCandidates ? 1 : 0;
    if (!network) return WiFiLoggingPrint(kWiFiLogNotice, "%s: null network,  isFilteringAJCandidates %d\n", fn, filtering), 0;
    if (!dm) return 0;
    auto* ssid = WiFiNetworkGetSSID(network);
    if (__WiFiDeviceManagerSetContainsNetwork(dm->userCanceledNetworks.get(), network))
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: user canceled network %@, isFilteringAJCandidates %d\n", fn, ssid,
                                filtering), 0;
    // A network the user switched off is never joined on its own.
    if (!WiFiNetworkIsEnabled(network))
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: disabled network %@ isFilteringAJCandidates %d\n", fn, ssid,
                                filtering), 0;
    // A pending first join refuses in both passes; being fully loaded refuses only a network
    // already found, so this test does not keep it out of the scan lists.
    const bool firstJoinPending = WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(network);
    if (firstJoinPending || (!filteringCandidates && WiFiNetworkIsFullyLoaded(network)))
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: disabled for Fully Loaded Network %@ isFilteringAJCandidates %d\n",
                                fn, ssid, firstJoinPending ? filtering : 0), 0;
    if (__WiFiDeviceManagerIsNetworkInMissingPasswordList(dm, network))
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: disabled for missing password Network %@ isFilteringAJCandidates %d\n",
                                fn, ssid, filtering), 0;
    if (!__WiFiDeviceManagerSetContainsNetwork(dm->problematicNetworks.get(), network)) return 1;
    int32_t disconnectRssi = 0;
    const bool triggered =
        __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, network, &disconnectRssi, nullptr);
    if (!filteringCandidates) {
        // A no from the link-quality manager is not final: the network can still pass by the
        // signal test that follows.
        if (triggered && WiFiLQAMgrAllowNetworkForAutoJoin(dm->lqaManager.get(), network, disconnectRssi)) return 1;
        if (__WiFiDeviceManagerHasNetworkRssiImproved(dm, network)) {
            WiFiLoggingPrint(kWiFiLogNotice, "Use problematic network %@ for auto-join, as rssi improved\n", ssid);
            return 1;
        }
        return 0;
    }
    // Building the scan lists: a triggered disconnect is judged again by
    // the link-quality manager once the network is found.
    if (triggered) return 1;
    // Only the waiting time is judged while the scan lists are built; the signal is compared when
    // the network has been found and is checked again.
    if (dm->wakeMode == 2 && __WiFiDeviceManagerIsNetworkAndRssiDueForAutoJoinUnblacklisting(dm, network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "RSSI-based unblacklisting: including %@ (rssi=%d) for scan.\n", ssid,
                         rssiOf(network));
        return 1;
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: disabled for non-TD, non-onDemand problematic Network %@ isFilteringAJCandidates %d\n", fn, ssid,
                     filtering);
    return 0;
}

void __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(WiFiDeviceManager* dm, WiFiNetwork* scanned,
                                                                     int32_t suitable) {
    const char* fn = "__WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin";
    if (!dm || !scanned || suitable) return;
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->problematicNetworks.get(), scanned);
    if (!member) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s !__WiFiDeviceManagerIsNetworkSuitableForAutojoin but couldn't get problematicNetwork\n", fn);
        return;
    }
    auto* entries = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(member, "problematicState"));
    if (!entries) return;
    // One flag per reason, so duplicate entries count once per network: reasons 3, 3 and 5 add one
    // to 3 and one to 5.
    bool counted[7] = {};
    for (const auto& item : *entries) {
        auto entry = prim::cast<prim::Dictionary>(item);
        auto number = entry ? prim::cast<prim::Number>(entry->get("problematicStateEntryReason")) : nullptr;
        // The -1 marks an entry without a numeric reason; the range test below drops it along with
        // reason 0.
        const int64_t reason = number ? number->int64Value() : -1;
        if (reason < 1 || reason > 7 || counted[reason - 1]) continue;
        counted[reason - 1] = true;
        // This array starts at reason 1, while the session's is indexed by the reason itself:
        // reason 7 goes to slot 6 here and slot 7 there.
        ++dm->aj.metrics.excludedPerReason[reason - 1];
        ++dm->metrics.blacklistExclusionCounts[reason]; // the session's count, by reason
    }
    // Judged once per network, outside the loop. The band is that of the scan reading, not the
    // stored one, and several networks in one band leave a single bit.
    if (__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, member, nullptr, nullptr))
        dm->aj.metrics.triggeredDisconnectRssiBuckets |= rssiBucketBit(rssiOf(scanned));
}
