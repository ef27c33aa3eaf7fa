// The attempt's candidates: weak ones filtered out, known public hotspots
// deferred to the end, the rest ranked and tried one at a time.
#include <algorithm>
#include <string>
#include <vector>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin_known_index.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_values.h"

using namespace tessel;
using prim::Ref;

namespace {

// Prepares the scan's candidate list and walks through it. Filtering and deferring shrink the list
// in place, __WiFiDeviceManagerPrepareCandidates sorts it and resets the position, and
// __WiFiDeviceManagerProcessCandidates then starts an association for the entry at that position.
// A failure returns through __WiFiDeviceManagerProcessAssociationResult, which may call for the
// next entry, so the position in dm->aj.scan.candidates carries the walk between calls. Ranking
// and hotspot checks look up each scanned network's counterpart in dm->autoJoinCandidates, through
// an index where many are needed. Once the list is used up, control passes to the next scan stage
// or to the deferred networks.
const char* label(int32_t state) { return WiFiDeviceManagerGetAutoJoinStateName(state); }

WiFiNetwork* networkAt(const prim::Array* list, size_t i) { return WiFiNetworkFromValue(list->at(i).get()); }

std::string text(const prim::Value* value) { return value ? value->description() : std::string("(null)"); }

// The SSID, or the "BSSID" of a network without one.
std::string displayName(WiFiNetwork* network) {
    if (WiFiNetworkHasEmptySSID(network)) return text(WiFiNetworkGetProperty(network, "BSSID"));
    return text(WiFiNetworkGetSSID(network));
}

// The equal member of the known filtered networks, else the network itself.
WiFiNetwork* knownRecord(const WiFiAutoJoinKnownIndex& known, WiFiNetwork* network) {
    auto* member = known.find(network);
    return member ? member : network;
}

// Whether the known member found for the network marks it a public hotspot
// or a captive network.
bool knownPublicHotspot(WiFiNetwork* network, const WiFiNetwork* member) {
    // The Hotspot 2.0 mark is read from the scanned network, the public hotspot mark from its
    // known member. A network without a known member is therefore not deferred.
    return network && member && !WiFiNetworkIsHotspot20(network) && WiFiNetworkIsPublicHotspot(member);
}
bool knownCaptive(const WiFiNetwork* member) { return member && WiFiNetworkIsCaptive(member); }

double dateSeconds(const prim::Value* value) {
    auto* date = dynamic_cast<const prim::Date*>(value);
    // A missing value or one that is not a date counts as 0, the reference date itself.
    return date ? date->secondsSinceReferenceDate() : 0;
}

// "SSID(HS,W, 6), " for the ranking log.
std::string rankedEntry(const WiFiAutoJoinKnownIndex& known, WiFiNetwork* network, bool last) {
    std::vector<const char*> marks;
    auto* member = known.find(network);
    if (WiFiNetworkIsHotspot20(network)) marks.push_back(WiFiNetworkIsHS20HomeOperator(network) ? "HS2.0-h" : "HS2.0-r");
    if (knownPublicHotspot(network, member)) marks.push_back("HS");
    if (knownCaptive(member)) marks.push_back("C");
    if (WiFiNetworkIsAdHoc(network)) marks.push_back("A");
    if (WiFiNetworkIsEAP(network)) marks.push_back("EAP");
    if (WiFiNetworkIsWEP(network)) marks.push_back("WEP");
    if (WiFiNetworkIsWPA(network)) marks.push_back("W");
    std::string entry = displayName(network);
    const std::string channel = std::to_string(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network)));
    // Without marks the channel follows the name directly, as in "Home(6), ", and the last entry
    // closes without the comma.
    if (marks.empty()) return entry + "(" + channel + (last ? ")" : "), ");
    for (size_t i = 0; i < marks.size(); ++i) entry += (i == 0 ? "(" : ",") + std::string(marks[i]);
    return entry + ", " + channel + (last ? ")" : "), ");
}

} // namespace

bool __WiFiDeviceManagerIsMultiStageAttempt(WiFiDeviceManager* dm) {
    // Holds only until the first stage attempt has been counted.
    // __WiFiDeviceManagerProcessCandidates asks this both for candidates with an empty SSID and
    // for where to go when the list is used up.
    return dm->multiStageAutoJoin && WiFiDeviceIsMultiStageScanCapable(dm->device.get()) &&
           dm->mStageAutoJoinAttempts == 0;
}

bool __WiFiDeviceManagerIsKnownPublicHotspot(WiFiDeviceManager* dm, WiFiNetwork* network) {
    // The same rule as knownPublicHotspot, for a single network and without building an index.
    if (!dm || !network || WiFiNetworkIsHotspot20(network)) return false;
    auto* known = dm->autoJoinCandidates.get();
    if (!known || known->empty()) return false;
    auto* member = __WiFiDeviceManagerSetMemberOf(known, network);
    return member && WiFiNetworkIsPublicHotspot(member);
}

bool __WiFiDeviceManagerIsKnownCaptive(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm || !network) return false;
    auto* member = __WiFiDeviceManagerSetMemberOf(dm->autoJoinCandidates.get(), network);
    return member && WiFiNetworkIsCaptive(member);
}

const char* __WiFiDeviceManagerGetSecurityName(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm || !network) return "OPEN";
    // The first match wins, so a network that is both 802.1X and WPA is named "EAP". The ranking
    // log shows both marks for it.
    if (WiFiNetworkIsEAP(network)) return "EAP";
    if (WiFiNetworkIsWPA(network)) return "WPA";
    if (WiFiNetworkIsWEP(network)) return "WEP";
    return "OPEN";
}

void __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(WiFiDeviceManager* dm, prim::Array* list,
                                                          int32_t threshold) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is Null!\n", __func__);
        return;
    }
    if (!list) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no scan candidate network\n", __func__);
        return;
    }
    std::string removed;
    // The index advances only past entries that stay, because removing one moves the next into its
    // place.
    for (size_t i = 0; i < list->size();) {
        auto* network = networkAt(list, i);
        const int64_t rssi = network ? WiFiNetworkGetIntProperty(network, "RSSI") : 0;
        // The threshold itself still passes: at -80, a network with -80 stays and one with -81
        // goes. Null entries stay in the list too.
        if (!network || rssi >= threshold) {
            ++i;
            continue;
        }
        // The name is taken before the removal, since the list may hold the last reference to the
        // network.
        removed += displayName(network) + "(" + std::to_string(rssi) + "), ";
        list->removeAt(i);
    }
    if (!removed.empty())
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Filtering scan results due to AJ RSSI threshold: %s\n", removed);
}

void __WiFiDeviceManagerPrepareDeferredNetworkList(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager object is NULL\n", __func__);
        return;
    }
    auto* candidates = dm->aj.scan.candidates.networks.get();
    if (!candidates) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: scan candidates is NULL\n", __func__);
        return;
    }
    auto* deferred = dm->aj.deferredNetworks.get();
    if (!deferred) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deferred network list is NULL\n", __func__);
        return;
    }
    bool moved = false;
    // Built once for the whole loop. Only the scan's candidates are changed below, not the known
    // list it indexes.
    const WiFiAutoJoinKnownIndex known(dm->autoJoinCandidates.get());
    for (size_t i = 0; i < candidates->size();) {
        auto* network = networkAt(candidates, i);
        if (!knownPublicHotspot(network, known.find(network))) {
            ++i;
            continue;
        }
        // Keeps the network alive after it leaves the candidates, as it is still compared, logged
        // and perhaps appended.
        auto keep = Ref<WiFiNetwork>::retain(network);
        candidates->removeAt(i);
        moved = true;
        // A network that is already deferred still leaves the candidates; it is just not added a
        // second time. With CafeA deferred earlier, candidates of Home and CafeA become Home
        // alone, and the deferred list stays the same.
        if (__WiFiDeviceManagerSetContainsNetwork(deferred, network))
            WiFiLoggingPrint(kWiFiLogNotice, "%s: duplicate network %@ found, skipping.\n", __func__,
                             WiFiNetworkGetSSID(network));
        else
            deferred->append(keep);
    }
    // Logs only when this call moved something, but then names the whole deferred list, including
    // entries from earlier calls.
    if (!moved || deferred->empty()) return;
    std::string names;
    for (size_t i = 0; i < deferred->size(); ++i) {
        if (i) names += ", ";
        names += text(WiFiNetworkGetSSID(networkAt(deferred, i)));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Deferring auto-join attempt for %s \n", names);
}

namespace {

// The comparator with the known records of a and b (or a and b themselves)
// already looked up: the sort looks each candidate's up once, and takes
// what the final order reads of those records once too (rankA, rankB;
// null: read them now). Where a and b are compared themselves, they are
// their own known records.
int compareRanked(WiFiNetwork* a, WiFiNetwork* A, WiFiNetwork* b, WiFiNetwork* B, WiFiDeviceManager* dm,
                  const WiFiNetworkCandidateRank* rankA = nullptr, const WiFiNetworkCandidateRank* rankB = nullptr) {
    auto ordered = [&](WiFiNetwork* x, WiFiNetwork* y) {
        // The ranks belong to A and B. They also fit a call with a and b when the known list is
        // empty, since each network is then its own record.
        return rankA && rankB ? WiFiNetworkCompareCandidateRanks(*rankA, *rankB) : WiFiNetworkCompareForAutoJoin(x, y);
    };
    if (!dm) return ordered(a, b);
    // A null network sorts after a real one, and two nulls are equal.
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    auto* known = dm->autoJoinCandidates.get();
    if (!known || known->empty()) return ordered(a, b);
    auto* scored = dm->aj.scoreSortedNetworks.get();
    // In this state a network's place in the score-sorted list comes before all other criteria.
    if (dm->autoJoinState == kWiFiAutoJoinScanningLocationRemainingChannels && scored && !scored->empty()) {
        const long ia = WiFiNetworkGetIndexInArray(scored, a), ib = WiFiNetworkGetIndexInArray(scored, b);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ranking: %@(%ld), %@(%ld)\n",
                         "__WiFiDeviceManagerNetworkCompareAutoJoinPriority", WiFiNetworkGetSSID(a), ia,
                         WiFiNetworkGetSSID(b), ib);
        // A negative index means the network is not in the list. Places 2 and 5 put a first, a
        // listed network goes ahead of an unlisted one, and two unlisted ones fall through to the
        // rules below.
        if (ia >= 0 && ib >= 0) return ia <= ib ? -1 : 1;
        if (ia >= 0) return -1;
        if (ib >= 0) return 1;
    }
    if (dm->aj.rankByNetworksOfInterest) {
        // A difference in interest decides at once; only a tie goes on to the dates.
        if (const int order = WiFiNetworkCompareNetworksOfInterest(A, B, nullptr)) return order;
        auto* aDate = WiFiNetworkGetProperty(A, "lastUpdated");
        auto* bDate = WiFiNetworkGetProperty(B, "lastUpdated");
        const int64_t aRssi = WiFiNetworkGetIntProperty(a, "RSSI"), bRssi = WiFiNetworkGetIntProperty(b, "RSSI");
        // Dates come from the known records, signal strength from the scanned networks. At -60 and
        // -65 the later date decides, while at -60 and -66 the dates are ignored and the general
        // order applies.
        if (aDate && bDate && WiFiNetworkGetProperty(a, "RSSI") && WiFiNetworkGetProperty(b, "RSSI") && aRssi >= -65 &&
            bRssi >= -65) {
            const bool aFirst = dateSeconds(aDate) > dateSeconds(bDate);
            WiFiNetwork* winner = aFirst ? a : b;
            WiFiNetwork* loser = aFirst ? b : a;
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Preferred %@(%ld, %@) over %@ (%ld, %@)\n",
                                          WiFiNetworkGetSSID(winner), long(aFirst ? aRssi : bRssi),
                                          aFirst ? aDate : bDate, WiFiNetworkGetSSID(loser),
                                          long(aFirst ? bRssi : aRssi), aFirst ? bDate : aDate);
            return aFirst ? -1 : 1;
        }
    }
    return ordered(A, B);
}

} // namespace

int __WiFiDeviceManagerNetworkCompareAutoJoinPriority(WiFiNetwork* a, WiFiNetwork* b, WiFiDeviceManager* dm) {
    if (!dm || !a || !b) return compareRanked(a, a, b, b, dm);
    // This index serves a single comparison. The sort calls compareRanked directly so as not to
    // build one for each pair.
    const WiFiAutoJoinKnownIndex known(dm->autoJoinCandidates.get());
    return compareRanked(a, knownRecord(known, a), b, knownRecord(known, b), dm);
}

namespace {

// The sort with the known records' index already built (by the caller,
// which reads it again after the sort: sorting leaves the known list as
// it is).
void sortCandidates(WiFiDeviceManager* dm, prim::Array* list, const WiFiAutoJoinKnownIndex& known) {
    if (!list || list->size() < 2) return;
    // Each entry holds its own reference, so the values survive while the list's slots are
    // overwritten at the end. The lookup and the rank are done once per candidate, not once per
    // comparison.
    struct Entry {
        Ref<prim::Value> item;
        WiFiNetwork* network;
        WiFiNetwork* known;
        WiFiNetworkCandidateRank rank; // of `known`
    };
    // The buffer is written by position and needs its full size from the start, while items grows
    // by appending.
    std::vector<Entry> items, buffer(list->size());
    items.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        auto item = list->at(i);
        auto* network = WiFiNetworkFromValue(item.get());
        auto* record = knownRecord(known, network);
        items.push_back({item, network, record, WiFiNetworkGetCandidateRank(record)});
    }
    // Bottom-up merge sort: the right run's head moves ahead only when the
    // comparator puts it first, so equal candidates keep their order.
    for (size_t width = 1; width < items.size(); width *= 2) {
        for (size_t lo = 0; lo < items.size(); lo += 2 * width) {
            // Both bounds are cut to the list's end. With 5 items and width 2, the run starting at
            // 4 has mid and hi at 5, so its right half is empty and the single entry is copied
            // over.
            const size_t mid = std::min(lo + width, items.size()), hi = std::min(lo + 2 * width, items.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                const Entry &l = items[i], &r = items[j];
                const bool rightFirst =
                    compareRanked(l.network, l.known, r.network, r.known, dm, &l.rank, &r.rank) > 0;
                buffer[k++] = rightFirst ? items[j++] : items[i++];
            }
            while (i < mid) buffer[k++] = items[i++];
            while (j < hi) buffer[k++] = items[j++];
        }
        // After each pass the merged runs are back in items, so the final order is there whatever
        // the number of passes.
        items.swap(buffer);
    }
    for (size_t i = 0; i < items.size(); ++i) list->set(i, items[i].item);
}

} // namespace

// False means there is nothing to try, and the position and retry count are then left as they
// were. On true, __WiFiDeviceManagerProcessCandidates can start from the first entry.
bool __WiFiDeviceManagerPrepareCandidates(WiFiDeviceManager* dm) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: current state: %s \n", __func__, label(dm->autoJoinState));
    auto* list = dm->aj.scan.candidates.networks.get();
    if (!list) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no scan candidate network\n", __func__);
        return false;
    }
    if (list->empty()) return false;
    const WiFiAutoJoinKnownIndex known(dm->autoJoinCandidates.get());
    sortCandidates(dm, list, known);
    auto* previous = WiFiDeviceManagerGetPreviousNetwork(dm);
    // The previous network goes to the front whatever its rank, so A, B, Previous becomes
    // Previous, A, B. Known public hotspots and Hotspot 2.0 networks get no such preference, and
    // in the remaining-channels state the sorted order stands.
    if (dm->autoJoinState != kWiFiAutoJoinScanningLocationRemainingChannels && previous &&
        !__WiFiDeviceManagerIsKnownPublicHotspot(dm, previous) && !WiFiNetworkIsHotspot20(previous)) {
        const long at = WiFiNetworkGetIndexInArray(list, previous);
        // Zero is already the front and a negative index means the network is not among the
        // candidates.
        if (at > 0) {
            // The reference taken here keeps the entry alive between its removal and its
            // insertion.
            auto member = list->at(size_t(at));
            list->removeAt(size_t(at));
            list->insert(0, member);
        }
    }
    std::string order;
    for (size_t i = 0; i < list->size(); ++i)
        if (auto* network = networkAt(list, i)) order += rankedEntry(known, network, i + 1 == list->size());
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting auto-join for networks in following order: %s\n", order);
    // Both are reset together, since a count left from an earlier list would cut the retries of
    // the first candidate.
    dm->aj.scan.candidates.index = 0;
    dm->aj.scan.candidates.assocRetryCount = 0;
    return true;
}

// Handles one candidate per call and returns the next state. An association that has started
// returns associating, and its outcome arrives later through the device's completion.
int32_t __WiFiDeviceManagerProcessCandidates(WiFiDeviceManager* dm) {
    auto& candidates = dm->aj.scan.candidates;
    auto* list = candidates.networks.get();
    bool logDone = true;
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    // An index equal to the size means that all candidates have been tried.
    if (list && !list->empty() && candidates.index >= 0 && size_t(candidates.index) < list->size()) {
        auto candidate = Ref<WiFiNetwork>::retain(networkAt(list, size_t(candidates.index)));
        if (!candidate) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
            logDone = false;
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "Autojoin is processing network %ld of %ld candidates\n",
                             long(candidates.index + 1), long(list->size()));
            // Outside a multi-stage attempt a candidate with an empty SSID is not associated
            // directly. The hidden network scan takes over on its channel, and the index does not
            // move.
            if (__WiFiDeviceManagerIsMultiStageAttempt(dm) || !WiFiNetworkHasEmptySSID(candidate.get())) {
                // Advanced before the start, because a failure may come back into this method
                // right away and must find the next candidate. The 802.1X retry relies on this
                // when it steps back by one.
                ++candidates.index;
                if (const int32_t error = __WiFiDeviceManagerAssociateCandidate(dm, candidate.get(), 1))
                    return __WiFiDeviceManagerProcessAssociationResult(dm, candidate.get(), nullptr, error);
                __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinAssociating", candidate.get());
                return kWiFiAutoJoinAssociating;
            }
            WiFiLoggingPrint(kWiFiLogNotice, "Autojoin candidate contains hidden ssid\n");
            return __WiFiDeviceManagerScanNextHiddenNetwork(dm, WiFiNetworkGetProperty(candidate.get(), "CHANNEL"));
        }
    }
    if (logDone) WiFiLoggingPrint(kWiFiLogNotice, "%s: Done processing AJ candidates, %ld\n", __func__,
                                  long(candidates.index));
    // The deferred hotspots get their turn only when no further scan stage is left to continue
    // with.
    if (__WiFiDeviceManagerIsMultiStageAttempt(dm)) return WiFiDeviceManagerContinueMultiStageAutoJoin(dm, 0);
    return __WiFiDeviceManagerProcessDeferredNetworks(dm);
}
