// Completed auto-join scans become the attempt's candidates: known
// networks (with their known settings), hidden results that may be known
// hidden networks, Hotspot 2.0 networks held for the GAS query and known
// public hotspots deferred to the end. After a 2.4 GHz scan the band
// statistics decide whether 5 GHz is scanned too. When the ordinary
// candidates are used up the GAS query goes out, and its provisioned
// answers and the deferred hotspots are tried last.
#include <charconv>
#include <map>
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin_known_index.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// One counter for each of the channels 1 to 13, at index channel - 1.
constexpr int kChannelCounters = 13;
// This many results on a single channel make the 2.4 GHz band busy, which is by itself a reason to
// scan 5 GHz.
constexpr int64_t kBusyChannelResults = 10;

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

const char* label(int32_t state) { return WiFiDeviceManagerGetAutoJoinStateName(state); }

// A null value becomes "(null)", so log lines can be built without testing each property first.
std::string text(const prim::Value* value) { return value ? value->description() : std::string("(null)"); }

bool emptyList(const prim::Array* list) { return !list || list->empty(); }

int32_t rssiThreshold(const WiFiDeviceManager* dm) { return int32_t(dm->signalStrengthThreshold); }

// Removes the members but keeps the array object. The attempt's deferred and Hotspot 2.0 lists are
// dereferenced without a null test elsewhere, so they are emptied this way and not set to null.
void emptyArray(prim::Array* list) {
    while (list && !list->empty()) list->removeAt(list->size() - 1);
}

// Checked: the suitability check of a scanned Hotspot 2.0 network while
// accounts are configured.
bool isHS20Candidate(WiFiDeviceManager* dm, WiFiNetwork* result) {
    // The suitability check stands last, so it runs only for Hotspot 2.0 results while accounts
    // exist.
    return !emptyList(dm->hs20EnabledAccounts.get()) && WiFiNetworkIsHotspot20(result) &&
           __WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, result, false);
}

// A result without a BSSID or a channel cannot be joined or scanned for
// again: it never becomes a candidate.
bool joinable(WiFiNetwork* result) {
    if (WiFiNetworkGetProperty(result, "BSSID") &&
        dynamic_cast<prim::Number*>(WiFiNetworkGetProperty(result, "CHANNEL")))
        return true;
    WiFiLoggingPrint(kWiFiLogNotice, "Skipping scan result without BSSID or channel: %@\n", WiFiNetworkGetSSID(result));
    return false;
}

// A copy of the scanned result with its known record's settings.
Ref<WiFiNetwork> knownCopy(WiFiNetwork* result, const WiFiNetwork* known) {
    // The scan result itself stays unchanged, as it still belongs to the result list. Null when
    // the copy could not be made, which callers must test.
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, result));
    if (copy) WiFiNetworkApplyKnownNetworkSettings(copy.get(), known);
    return copy;
}

// A null `from` adds nothing. The two must be different arrays: the size is read again on each
// pass, so appending a non-empty list to itself would never end.
void appendAll(prim::Array* to, const prim::Array* from) {
    for (size_t i = 0; from && i < from->size(); ++i) to->append(from->at(i));
}

// What the detailed description reads of the network's known filtered
// member: worked out once where two results of one network are described.
struct KnownMarks {
    bool publicHotspot = false, captive = false;
};
// A network without a known member gets neither mark.
KnownMarks knownMarks(const WiFiNetwork* member) {
    return member ? KnownMarks{WiFiNetworkIsPublicHotspot(member), WiFiNetworkIsCaptive(member)} : KnownMarks{};
}

// text() appended in place: the two-band line describes two records per
// network of a scan, and each piece made as a string of its own cost more
// than the reading.
void appendText(const prim::Value* value, std::string* out) {
    // Strings are appended from their own storage; null and other types take the slower path
    // through `text`.
    if (value && value->typeID() == prim::String::staticTypeID())
        *out += static_cast<const prim::String*>(value)->view();
    else
        *out += text(value);
}

// Writes the digits straight into the string. An int64_t needs at most 20 characters with its
// sign, so the buffer of 24 always suffices and the error code of `to_chars` needs no test.
void appendNumber(int64_t value, std::string* out) {
    char digits[24];
    out->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Builds one log description. A WPA network "Home" on channel 6 at -60 with age 5 reads
// `Home-BSSID-( C:6, R:-60, A:5,, WPA )`, with its BSSID in place of the word. An empty SSID is
// shown as `*`.
void appendDetails(WiFiNetwork* network, const KnownMarks& known, std::string* out) {
    if (WiFiNetworkHasEmptySSID(network))
        *out += '*';
    else
        appendText(WiFiNetworkGetSSID(network), out);
    *out += '-';
    appendText(WiFiNetworkGetProperty(network, "BSSID"), out);
    *out += "-( C:";
    appendText(WiFiNetworkGetProperty(network, "CHANNEL"), out);
    *out += ", R:";
    appendNumber(WiFiNetworkGetIntProperty(network, "RSSI"), out);
    *out += ", A:";
    appendNumber(WiFiNetworkGetIntProperty(network, "AGE"), out);
    *out += ',';
    auto mark = [&](bool applies, const char* word) {
        if (!applies) return;
        *out += ',';
        *out += word;
    };
    const bool hs20 = WiFiNetworkIsHotspot20(network);
    if (hs20) mark(true, WiFiNetworkIsHS20HomeOperator(network) ? " HS2.0-h" : " HS2.0-r");
    // The plain hotspot mark is left out for a Hotspot 2.0 network, which already carries its home
    // or roaming mark.
    mark(!hs20 && known.publicHotspot, " HS");
    mark(known.captive, " Cap");
    mark(WiFiNetworkSupportsDashlink(network), " Car");
    mark(WiFiNetworkIsAdHoc(network), " Ad");
    mark(WiFiNetworkIsEAP(network), " EAP");
    mark(WiFiNetworkIsWEP(network), " WEP");
    mark(WiFiNetworkIsWPA(network), " WPA");
    *out += " )";
}

// The detailed description with the network's known filtered member
// already found (null: none).
void appendDetails(WiFiNetwork* network, const WiFiNetwork* member, std::string* out) {
    appendDetails(network, knownMarks(member), out);
}

// The lookups one band scan's handling needs: its visible known networks
// and the known filtered networks the descriptions mark.
struct BandLookups {
    // `candidates` mirrors the attempt's candidate array and the other two are fixed for the scan.
    // While this object lives, that array may grow only through `append`, and its members may be
    // replaced only by equal records; otherwise `position` would give wrong indexes.
    WiFiAutoJoinKnownIndex visible, filtered, candidates;
    explicit BandLookups(const WiFiDeviceManager* dm)
        : visible(dm->suitableBroadcastNetworks.get()), filtered(dm->autoJoinCandidates.get()),
          candidates(dm->aj.scan.candidates.networks.get()) {}
    // `list` must be the array the `candidates` index was built from.
    void append(prim::Array* list, Ref<WiFiNetwork> network) {
        // Index first, then list: `list->size()` is the new member's position only before the
        // append, and `network` is empty once it has been moved.
        candidates.appended(network.get(), list->size());
        list->append(std::move(network));
    }
};

std::string details(const BandLookups& lookups, WiFiNetwork* network) {
    std::string out;
    appendDetails(network, lookups.filtered.find(network), &out);
    return out;
}

// Step 8 of the band scan: a visible result of a known network.
void takeVisibleResult(WiFiDeviceManager* dm, BandLookups& lookups, WiFiNetwork* result, bool missed) {
    // Must exist before the scan is collected; `__WiFiDeviceManagerProcessBandScanResults` makes
    // it when it is null.
    auto* candidates = dm->aj.scan.candidates.networks.get();
    auto* known = lookups.visible.find(result);
    if (!known) return;
    const int32_t suitable = __WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, result, false);
    // Comes before the return below, so that unsuitable results are tracked as well.
    __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(dm, result, suitable);
    if (!suitable) return;
    auto copy = knownCopy(result, known);
    if (!copy) return;
    auto& m = dm->aj.metrics;
    // The position in the candidates of both bands so far, as the array is carried from the 2.4
    // GHz pass into the 5 GHz one. Below 0, no equal network has been taken yet.
    const long at = lookups.candidates.position(copy.get());
    if (at < 0) {
        if (dm->autoJoinState == kWiFiAutoJoinScanning5Ghz) {
            const std::string d = details(lookups, copy.get());
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "AJScan: Network found on 5Ghz only: {{ %s }}\n", d);
            ++m.num5GhzOnly;
            // In a missed pass the network is logged and counted but does not become a candidate.
            if (missed) {
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "AJScan: Missed Network found on 5Ghz: {{ %s }}\n", d);
                return;
            }
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "AJScan: Used Network found on 5Ghz: {{ %s }}\n", d);
        }
        lookups.append(candidates, copy);
        return;
    }
    auto* candidate = WiFiNetworkFromValue(candidates->at(size_t(at)).get());
    if (!candidate) return;
    // Both records get the mark because either may be the one that stays in the array. The count
    // of networks found on 2.4 GHz only, made after the 5 GHz scan, passes over records that carry
    // it.
    WiFiNetworkSetIntProperty(candidate, "AJFoundOnDualBand", 1);
    WiFiNetworkSetIntProperty(copy.get(), "AJFoundOnDualBand", 1);
    // Both records carry the network's SSID: one known member for the two.
    const KnownMarks marks = knownMarks(lookups.filtered.find(copy.get()));
    std::string first, second;
    appendDetails(candidate, marks, &first);
    appendDetails(copy.get(), marks, &second);
    WiFiLoggingPrint(kWiFiLogNotice, "AJScan: Network found on two bands: {{ %s }}, {{ %s }}\n", first, second);
    // The stronger record wins and a tie keeps the earlier one. Replacing in place is allowed by
    // the index, since both records are equal networks.
    if (WiFiNetworkGetDoubleProperty(candidate, "Strength") < WiFiNetworkGetDoubleProperty(copy.get(), "Strength"))
        candidates->set(size_t(at), copy);
    ++m.numDualBand;
}

// Step 9: a result without an SSID; true when it matched a known hidden
// network's security.
bool takeHiddenResult(WiFiDeviceManager* dm, BandLookups& lookups, WiFiNetwork* result, bool missed,
                      std::string* skipped) {
    // Without an SSID there is no name to compare, so the first known hidden network of matching
    // security is enough. The real network behind the result may still be a different one.
    auto* hidden = dm->suitableDirectedNetworks.get();
    bool matched = false;
    for (size_t i = 0; hidden && i < hidden->size() && !matched; ++i) {
        auto* member = WiFiNetworkFromValue(hidden->at(i).get());
        if (!member) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "knownHiddenNetwork is NULL!, Added the hidden scan result\n");
            matched = true;
        } else {
            matched = WiFiNetworkHasMatchingSecurity(member, result);
        }
    }
    if (!matched) {
        // Collected into one string, so the caller logs all skipped results in a single line.
        __WiFiDeviceManagerAppendNetworkSummary(dm, result, skipped);
        return false;
    }
    // The result itself is appended, without known settings, since it is not certain which known
    // network it is. It is reported as matched even in a missed pass, where it is not appended.
    if (!missed) lookups.append(dm->aj.scan.candidates.networks.get(), Ref<WiFiNetwork>::retain(result));
    return true;
}

// The channel counters of a 2.4 GHz scan: busy and the highest count.
struct ChannelLoad {
    int64_t counts[kChannelCounters] = {};
    int64_t highest() const {
        int64_t top = 0;
        for (int64_t c : counts) top = std::max(top, c);
        return top;
    }
};

// The deferred public hotspots become the last candidates; the Hotspot
// 2.0 and deferred lists of the attempt are used up.
void appendDeferredNetworks(WiFiDeviceManager* dm, const char* fn) {
    auto& aj = dm->aj;
    // Creates the candidate list if needed, because `__WiFiDeviceManagerProcessDeferredNetworks`
    // sets it to null before it comes here.
    if (!emptyList(aj.deferredNetworks.get())) {
        if (!aj.scan.candidates.networks) aj.scan.candidates.networks = prim::Array::make();
        appendAll(aj.scan.candidates.networks.get(), aj.deferredNetworks.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Appending deffered networks to candidates list\n", fn);
    }
    // Emptying both lists is what ends the attempt's last phase: when
    // `__WiFiDeviceManagerProcessDeferredNetworks` runs again, it finds no Hotspot 2.0 network to
    // query and no hotspot to append, so neither is tried twice.
    emptyArray(aj.hs20Candidates.get());
    emptyArray(aj.deferredNetworks.get());
}

} // namespace

// Appends one item of a comma-separated list, such as "Home(W), " for a WPA network. The separator
// also follows the last item. A network with an empty SSID is named by its BSSID.
void __WiFiDeviceManagerAppendNetworkSummary(WiFiDeviceManager* dm, WiFiNetwork* network, std::string* out) {
    if (!dm || !network || !out) return;
    *out += WiFiNetworkHasEmptySSID(network) ? text(WiFiNetworkGetProperty(network, "BSSID"))
                                             : text(WiFiNetworkGetSSID(network));
    if (WiFiNetworkIsEAP(network)) *out += "(E)";
    if (WiFiNetworkIsWEP(network)) *out += "(WEP)";
    if (WiFiNetworkIsWPA(network)) *out += "(W)";
    *out += ", ";
}

// For single descriptions: it walks the known networks once. Inside a band scan, `BandLookups`
// answers the same question without the walk.
void __WiFiDeviceManagerAppendNetworkDetails(WiFiDeviceManager* dm, WiFiNetwork* network, std::string* out) {
    if (!dm || !network || !out) return;
    auto* known = dm->autoJoinCandidates.get();
    appendDetails(network, known && !known->empty() ? __WiFiDeviceManagerSetMemberOf(known, network) : nullptr, out);
}

// Logs the names found and, with `collect`, hands out the channels on which networks with an empty
// SSID were seen. `out` becomes null, not an empty dictionary, when there are no such channels, so
// old contents never remain.
void __WiFiDeviceManagerLogScanFound(const prim::Array* list, bool collect, Ref<prim::Dictionary>* out) {
    if (emptyList(list)) {
        WiFiLoggingPrint(kWiFiLogNotice, "Auto join scan found: %s\n", std::string());
        if (out) *out = nullptr;
        return;
    }
    std::string names;
    long hidden = 0;
    // Ordered by number, so channel 6 is listed before 11, which sorting by text would reverse.
    // Several hidden networks on one channel share an entry, and the last one's is kept: results
    // on 1, 6 and 6 are logged as 3 hidden networks on channels 1, 6.
    std::map<int64_t, Ref<prim::Dictionary>> channels;
    bool first = true;
    for (size_t i = 0; i < list->size(); ++i) {
        auto* network = WiFiNetworkFromValue(list->at(i).get());
        if (!network) continue;
        // A separate flag is needed because the first SSID may be empty and leave `names` empty
        // too.
        if (!first) names += ", ";
        first = false;
        names += text(WiFiNetworkGetSSID(network));
        if (!collect || !WiFiNetworkHasEmptySSID(network)) continue;
        ++hidden;
        auto* channel = WiFiNetworkGetProperty(network, "CHANNEL");
        auto* flags = WiFiNetworkGetProperty(network, "CHANNEL_FLAGS");
        auto number = channel ? prim::cast<prim::Number>(Ref<prim::Value>::retain(channel)) : nullptr;
        if (number && flags) channels[number->int64Value()] = WiFiAutoJoinChannelEntry(channel, flags);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Auto join scan found: %s\n", names);
    Ref<prim::Dictionary> dictionary;
    if (!channels.empty()) {
        dictionary = prim::Dictionary::make();
        std::string numbers;
        for (const auto& [number, entry] : channels) {
            if (!numbers.empty()) numbers += ", ";
            numbers += std::to_string(number);
            dictionary->set(std::to_string(number), entry);
        }
        WiFiLoggingPrint(kWiFiLogNotice, "Auto join scan found %ld hidden networks on channels %s\n", hidden, numbers);
    }
    if (out) *out = dictionary;
}

// Sorts each result of one band into the Hotspot 2.0 list or the candidates and returns how many
// hidden ones matched. The attempt's candidate and Hotspot 2.0 arrays must exist. `channelCounts`,
// when given, must have room for 13 counters.
int64_t __WiFiDeviceManagerCollectBandScanCandidates(WiFiDeviceManager* dm, const prim::Array* results, bool missed,
                                                     int64_t* channelCounts, std::string* skipped) {
    const int32_t state = dm->autoJoinState;
    int64_t hidden = 0;
    const bool visibleKnown = !emptyList(dm->suitableBroadcastNetworks.get());
    if (!results || results->empty() || (!visibleKnown && emptyList(dm->hs20EnabledAccounts.get()))) return 0;
    // Built after the early return, so scans with nothing to match do not pay for the three
    // indexes.
    BandLookups lookups(dm);
    for (size_t i = 0; i < results->size(); ++i) {
        auto* result = WiFiNetworkFromValue(results->at(i).get());
        if (!result) continue;
        if (state == kWiFiAutoJoinScanning2Ghz && channelCounts) {
            const int64_t channel = WiFiNetworkGetIntProperty(result, "CHANNEL");
            // Counted before any other test, because results that cannot be joined load the
            // channel as well. Channel 6 adds to index 5; numbers outside 1 to 13 are left out,
            // which also keeps the index within the array.
            if (channel >= 1 && channel <= kChannelCounters) ++channelCounts[channel - 1];
        }
        if (!joinable(result)) continue;
        // Asked before the known networks, so a suitable Hotspot 2.0 result waits for the GAS
        // query even if it is also a known network.
        if (isHS20Candidate(dm, result)) {
            dm->aj.hs20Candidates->append(Ref<WiFiNetwork>::retain(result));
            continue;
        }
        if (!visibleKnown) continue;
        if (!WiFiNetworkHasEmptySSID(result))
            takeVisibleResult(dm, lookups, result, missed);
        else if (!emptyList(dm->suitableDirectedNetworks.get()) && takeHiddenResult(dm, lookups, result, missed, skipped))
            ++hidden;
    }
    return hidden;
}

// Handles one completed band scan and returns the next state. Lists filled by the 2.4 GHz pass
// stay in `dm->aj`, so the 5 GHz pass adds to them and the choice is made over both bands.
int32_t __WiFiDeviceManagerProcessBandScanResults(WiFiDeviceManager* dm) {
    auto& aj = dm->aj;
    auto& m = aj.metrics;
    const int32_t state = dm->autoJoinState;
    std::string skipped;
    auto* results = aj.scan.results.get();
    if (results && aj.scan.error == 0) {
        __WiFiDeviceManagerUpdateScanThrottleCounter(dm);
        if (state != kWiFiAutoJoinScanning5Ghz) aj.scan.hiddenChannels = nullptr;
        if (!aj.scan.candidates.networks) aj.scan.candidates.networks = prim::Array::make();
        if (!aj.scan.directedHiddenNetworks) aj.scan.directedHiddenNetworks = prim::Array::make();
        // True when the 5 GHz scan begins with nothing found so far while `enable5GhzAutoJoinScan`
        // is on. It must be worked out before the results are collected, since collecting fills
        // the lists it tests.
        const bool missed = dm->enable5GhzAutoJoinScan && state == kWiFiAutoJoinScanning5Ghz &&
                            emptyList(aj.scan.candidates.networks.get()) && emptyList(aj.deferredNetworks.get()) &&
                            emptyList(aj.hs20Candidates.get());
        // A 2.4 GHz pass is only half a scan, and a missed pass does not count as a full one
        // either.
        if (!missed && state != kWiFiAutoJoinScanning2Ghz) dm->lastFullScanTime = now();
        __WiFiDeviceManagerLogScanResults(dm, results);

        ChannelLoad load;
        const int64_t hidden = __WiFiDeviceManagerCollectBandScanCandidates(dm, results, missed, load.counts, &skipped);
        if (!skipped.empty())
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Skipped the non-matching hidden networks - %s\n", skipped);

        auto* candidates = aj.scan.candidates.networks.get();
        // Only after the second band is it known which candidates were not seen again. Results
        // with an empty SSID are passed over, as they cannot be recognised across bands.
        if (state == kWiFiAutoJoinScanning5Ghz) {
            for (size_t i = 0; i < candidates->size(); ++i) {
                auto* c = WiFiNetworkFromValue(candidates->at(i).get());
                if (!c || WiFiNetworkGetBand(c) != 1 || WiFiNetworkGetProperty(c, "AJFoundOnDualBand") ||
                    WiFiNetworkHasEmptySSID(c))
                    continue;
                ++m.num24GhzOnly;
                std::string d;
                __WiFiDeviceManagerAppendNetworkDetails(dm, c, &d);
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "AJScan: Network found on 2Ghz only: {{ %s }}\n", d);
            }
        }
        // Runs before the counts below, which read the deferred list.
        __WiFiDeviceManagerPrepareDeferredNetworkList(dm);

        const bool in24 = state == kWiFiAutoJoinScanning2Ghz;
        const int64_t top = in24 ? load.highest() : 0;
        const bool busy = top >= kBusyChannelResults;
        const int64_t visible = int64_t(candidates->size()) - hidden;
        const int64_t deferred = int64_t(aj.deferredNetworks->size());
        const int64_t hs20 = int64_t(aj.hs20Candidates->size());
        m.tallies[0] += uint32_t(hidden);
        m.tallies[1] += uint32_t(hs20);
        m.tallies[2] += uint32_t(deferred);
        m.tallies[3] += uint32_t(visible);
        // Bits 0 to 4 tell what was found, and bits 16 to 23 hold the low byte of the highest
        // channel count. Visible networks on a busy band with 12 results on one channel give 1 | 8
        // | 12 << 16, which is 0xC0009.
        if (in24)
            m.band24Summary = (visible ? 1u : 0u) | (hidden ? 2u : 0u) | (hs20 ? 4u : 0u) | (busy ? 8u : 0u) |
                              (deferred ? 16u : 0u) | (uint32_t(top & 0xFF) << 16);
        // Anything found, a busy channel or either flag leads on to the next band. The RSSI
        // filters come later, so weak 2.4 GHz networks stay listed until the 5 GHz results are in.
        if (in24 && (busy || visible || hidden || deferred || hs20 || dm->enable5GhzAutoJoinScan || dm->forceFullScan)) {
            WiFiLoggingPrintWithSystemLog(
                kWiFiLogError,
                "AJScan: Found {%d Nw, %d hidden %d HS, %d HS20, busych %d, force %d} 2.4Ghz network, triggering 5Ghz "
                "scan\n",
                int(visible), int(hidden), int(deferred), int(hs20), busy ? 1 : 0, dm->forceFullScan ? 1 : 0);
            // One trigger may raise several counters, and a scan caused by the flags alone raises
            // none.
            if (hidden) ++m.trigger5Ghz[0];
            if (visible) ++m.trigger5Ghz[1];
            if (deferred) ++m.trigger5Ghz[2];
            if (hs20) ++m.trigger5Ghz[3];
            if (busy) ++m.trigger5Ghz[4];
            return __WiFiDeviceManagerScanNextBand(dm);
        }
        const int32_t threshold = rssiThreshold(dm);
        __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm, candidates, threshold);
        __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm, aj.deferredNetworks.get(), threshold);
        __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm, aj.hs20Candidates.get(), threshold);
        // Rebuilt from the candidates that passed the RSSI filter, so channels of dropped hidden
        // networks are not kept.
        aj.scan.hiddenChannels = nullptr;
        __WiFiDeviceManagerLogScanFound(candidates, true, &aj.scan.hiddenChannels);
        if (__WiFiDeviceManagerPrepareCandidates(dm)) return __WiFiDeviceManagerProcessCandidates(dm);
    }
    // Reached with a scan error, without results, or when no candidate was left to try. Only the
    // error skips the Hotspot 2.0 and deferred networks.
    if (aj.scan.error) return WiFiDeviceManagerDetermineNextAction(dm, aj.scan.error);
    return __WiFiDeviceManagerProcessDeferredNetworks(dm);
}

// The counterpart of the band handling for scans made in stages. When a stage gives no usable
// candidate, `WiFiDeviceManagerContinueMultiStageAutoJoin` decides how to go on, instead of the
// GAS query being started from here.
int32_t __WiFiDeviceManagerProcessMultiStageScanResults(WiFiDeviceManager* dm) {
    auto& aj = dm->aj;
    const int32_t state = dm->autoJoinState;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: current state: %s\n", __func__, label(state));
    if (aj.scan.error) {
        // A failed stage forgets which channels were already scanned.
        aj.scannedChannels = prim::Array::make();
        return WiFiDeviceManagerContinueMultiStageAutoJoin(dm, aj.scan.error);
    }
    // This one stage takes its results from the ask-to-join scan; the others use the attempt's
    // own.
    auto* results = state == kWiFiAutoJoinScanningLocationRemainingChannels ? dm->askToJoinScanResults.get()
                                                                             : aj.scan.results.get();
    if (!results) return WiFiDeviceManagerContinueMultiStageAutoJoin(dm, 0);
    // Only the two stages that cover the remaining channels complete a full scan, so the earlier
    // ones leave the time and the throttle counter alone.
    if (state == kWiFiAutoJoinScanningRemainingChannels || state == kWiFiAutoJoinScanningLocationRemainingChannels) {
        __WiFiDeviceManagerUpdateScanThrottleCounter(dm);
        dm->lastFullScanTime = now();
    }
    if (!aj.scan.candidates.networks) aj.scan.candidates.networks = prim::Array::make();
    auto* candidates = aj.scan.candidates.networks.get();
    __WiFiDeviceManagerLogScanResults(dm, results);
    auto* known = dm->autoJoinCandidates.get();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: scanned# %ld, known# %ld, isHS20AccountConfigured %d, topRankedKnownNetwork %@\n",
                     __func__, long(results->size()), long(known ? known->size() : 0),
                     emptyList(dm->hs20EnabledAccounts.get()) ? 0 : 1,
                     aj.topNetwork ? WiFiNetworkGetSSID(aj.topNetwork.get()) : nullptr);
    // In these two location stages only the top-ranked network is looked for; other known networks
    // found on the same channels are passed over. Without a top network all known ones count.
    const bool topOnly = aj.topNetwork && (state == kWiFiAutoJoinScanningLocationPreviousChannels ||
                                           state == kWiFiAutoJoinScanningLocationMRUChannels);
    if (!results->empty() && (!emptyList(dm->hs20EnabledAccounts.get()) || !emptyList(known))) {
        for (size_t i = 0; i < results->size(); ++i) {
            auto* result = WiFiNetworkFromValue(results->at(i).get());
            if (!result || !joinable(result)) continue;
            // Worked out for each joinable result, even those dropped further down, so that the
            // tracking of blacklisted networks sees them all.
            const int32_t suitable = __WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, result, false);
            __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(dm, result, suitable);
            if (isHS20Candidate(dm, result)) {
                aj.hs20Candidates->append(Ref<WiFiNetwork>::retain(result));
                continue;
            }
            if (emptyList(known) || !suitable) continue;
            WiFiNetwork* record = nullptr;
            if (topOnly) {
                if (!WiFiNetworkIsEqual(result, aj.topNetwork.get())) continue;
                const int64_t rssi = WiFiNetworkGetIntProperty(result, "RSSI");
                // A result exactly at the threshold passes; with a threshold of -80, -80 is taken
                // and -81 is logged and skipped.
                if (rssi < rssiThreshold(dm)) {
                    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Filtered top network %@ with RSSI %ld\n",
                                                  WiFiNetworkGetSSID(aj.topNetwork.get()), long(rssi));
                    continue;
                }
                WiFiLoggingPrint(kWiFiLogNotice, "%s: found the top network to match scanned network %@\n", __func__,
                                 WiFiNetworkGetSSID(result));
                candidates->append(aj.topNetwork);
                record = aj.topNetwork.get();
            } else {
                record = __WiFiDeviceManagerSetMemberOf(known, result);
                if (!record) continue;
            }
            auto copy = knownCopy(result, record);
            if (!copy) continue;
            // By network equality: a namesake of another security is another candidate.
            const long at = WiFiNetworkGetIndexOfEqualInArray(candidates, copy.get(), 0);
            if (at < 0) {
                // The first result of a network is appended, and a later one replaces it only when
                // strictly stronger, so a tie keeps the earlier record.
                candidates->append(copy);
            } else if (auto* held = WiFiNetworkFromValue(candidates->at(size_t(at)).get());
                       held && WiFiNetworkGetDoubleProperty(copy.get(), "Strength") >
                                   WiFiNetworkGetDoubleProperty(held, "Strength")) {
                candidates->set(size_t(at), copy);
            }
        }
    }
    // Here the threshold is applied before the deferral, whereas the band handling defers first
    // and then filters all three lists.
    __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm, candidates, rssiThreshold(dm));
    __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm, aj.hs20Candidates.get(), rssiThreshold(dm));
    __WiFiDeviceManagerPrepareDeferredNetworkList(dm);
    if (__WiFiDeviceManagerPrepareCandidates(dm)) return __WiFiDeviceManagerProcessCandidates(dm);
    return WiFiDeviceManagerContinueMultiStageAutoJoin(dm, 0);
}

// Starts the last phase of an attempt. If there is something to ask, the GAS query goes out and
// the deferred hotspots wait for its answer; otherwise they are tried right away.
int32_t __WiFiDeviceManagerProcessDeferredNetworks(WiFiDeviceManager* dm) {
    auto& aj = dm->aj;
    aj.scan.candidates.networks = nullptr;
    WiFiLoggingPrint(kWiFiLogNotice, "Preparing GAS queries for HS2.0 networks\n");
    // The query needs both query ids and at least one Hotspot 2.0 network. The null test must
    // precede the test for an empty list.
    bool query = true;
    if (emptyList(dm->hs20QueryIds.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "No GAS queries.\n");
        query = false;
    } else if (!aj.hs20Candidates) {
        WiFiLoggingPrint(kWiFiLogNotice, "No scan results\n");
        query = false;
    } else if (aj.hs20Candidates->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "No HS2.0 networks to query\n");
        query = false;
    }
    if (query) {
        auto request = prim::Dictionary::make();
        request->set("GAS_PROTOCOL", int64_t(0));
        request->set("GAS_QUERY", dm->hs20QueryIds);
        request->set("GAS_NETWORKS", aj.hs20Candidates);
        std::string bssids;
        for (size_t i = 0; i < aj.hs20Candidates->size(); ++i) {
            if (i) bssids += ", ";
            bssids += text(WiFiNetworkGetProperty(WiFiNetworkFromValue(aj.hs20Candidates->at(i).get()), "BSSID"));
        }
        // Freed by the device manager's Hotspot 2.0 responder, which then
        // calls the completion.
        auto* context = new WiFiDeviceManagerGasRequest{dm, __WiFiDeviceManagerAutoJoinGasQueryCallback, dm, dm->handle};
        uint64_t id = 0;
        const int32_t error = WiFiDeviceGasStartAsyncWithId(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                                                            request.get(), __WiFiDeviceManagerSetHS20HomeOperatorNetwork,
                                                            context, &id);
        if (error) {
            // Ownership passes to the responder only when the query has started, so after an error
            // the context is freed here.
            delete context;
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to send GAS query. Error %d\n", error);
            return WiFiDeviceManagerDetermineNextAction(dm, error);
        }
        // `__WiFiDeviceManagerAutoJoinGasQueryCallback` compares this id to recognise the answer
        // to this query.
        aj.pendingCommandId = id;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Sending GAS request to %s\n", __func__, bssids);
        // The deferred list is left as it is; `__WiFiDeviceManagerProcessGasResponses` appends it
        // once the answer is in.
        return kWiFiAutoJoinWaitingForGAS;
    }
    appendDeferredNetworks(dm, __func__);
    if (__WiFiDeviceManagerPrepareCandidates(dm)) return __WiFiDeviceManagerProcessCandidates(dm);
    return WiFiDeviceManagerDetermineNextAction(dm, 0);
}

// Stores the answer and runs the state machine. The stored responses and error are what
// `__WiFiDeviceManagerProcessGasResponses` later reads.
void __WiFiDeviceManagerAutoJoinGasQueryCallback(WiFiDeviceManager* dm, prim::String*, prim::Array* responses,
                                                 int32_t error, void*) {
    if (!dm) return; // the manager went away while the query ran
    WiFiLoggingPrint(kWiFiLogNotice, "Auto join GAS query completed (%d) with current state: %s\n", error,
                     label(dm->autoJoinState));
    const uint64_t current = WiFiDeviceGetCurrentCommandId(dm->device.get());
    // An answer that does not belong to the pending command is dropped before anything is stored,
    // so a late one cannot overwrite the state of a newer attempt.
    if (current != dm->aj.pendingCommandId) {
        WiFiLoggingPrint(kWiFiLogNotice, "Ignorning old request.  CurrentCommand=%lld PendingCommand=%lld\n",
                         (long long)current, (long long)dm->aj.pendingCommandId);
        return;
    }
    dm->aj.gas.responses = nullptr;
    if (responses) {
        // An array of its own, because the provisioning filter rewrites the list in place and must
        // not change the responder's. It stays null without responses, which is logged differently
        // from an empty list.
        dm->aj.gas.responses = prim::Array::make();
        appendAll(dm->aj.gas.responses.get(), responses);
    }
    dm->aj.gas.error = error;
    __WiFiDeviceManagerStateMachineRun(dm);
}

// Reduces `responses` in place to enabled, provisioned networks, the first of each set of equal
// ones, in their old order. True when at least one is left; a null list gives false.
bool __WiFiDeviceManagerFilterProvisionedHS20Networks(prim::Array* responses) {
    const char* fn = "__WiFiDeviceManagerFilterProvisionedHS20Networks";
    auto collected = prim::Array::make();
    for (size_t i = 0; responses && i < responses->size(); ++i) {
        auto* network = WiFiNetworkFromValue(responses->at(i).get());
        if (!network) continue;
        if (!WiFiNetworkIsEnabled(network)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network is disabled %@\n", fn, WiFiNetworkGetSSID(network));
            continue;
        }
        if (!WiFiNetworkIsHS20Provisioned(network) || __WiFiDeviceManagerSetContainsNetwork(collected.get(), network))
            continue;
        collected->append(Ref<WiFiNetwork>::retain(network));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: found provisioned network %@, adding to tmp array\n", fn,
                         WiFiNetworkGetSSID(network));
    }
    if (!responses) return false;
    // Rewritten only after the walk, so removals cannot shift entries still to be read.
    // `collected` holds references that keep the networks alive while the list is empty.
    emptyArray(responses);
    appendAll(responses, collected.get());
    return !collected->empty();
}

// No outcome of the query ends the attempt here: after an error, an empty answer or no provisioned
// network, the deferred hotspots are still tried.
int32_t __WiFiDeviceManagerProcessGasResponses(WiFiDeviceManager* dm) {
    auto& aj = dm->aj;
    if (aj.gas.error) {
        WiFiLoggingPrint(kWiFiLogNotice, "GAS Query failed with err=%d. Continuing...\n", aj.gas.error);
    } else if (!aj.gas.responses) {
        WiFiLoggingPrint(kWiFiLogNotice, "GAS Query returned no responses. Continuing...\n");
    } else {
        if (!aj.scan.candidates.networks) aj.scan.candidates.networks = prim::Array::make();
        if (aj.gas.responses->empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "GAS Query returned response count=0. Continuing...\n");
        } else if (emptyList(dm->hs20EnabledAccounts.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "No HS2.0 accounts\n");
        } else if (!__WiFiDeviceManagerFilterProvisionedHS20Networks(aj.gas.responses.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "No provisioned HS2.0 networks found\n");
            WiFiLoggingPrint(kWiFiLogNotice, "No suitable HS2.0 networks found\n");
        } else {
            appendAll(aj.scan.candidates.networks.get(), aj.gas.responses.get());
        }
    }
    // Released once used, so that a later attempt cannot take up these answers again.
    aj.gas.responses = nullptr;
    appendDeferredNetworks(dm, __func__);
    WiFiLoggingPrint(kWiFiLogNotice, "%s:%d manager->state.scan.candidates.networks %@\n", __func__, __LINE__,
                     aj.scan.candidates.networks.get());
    if (__WiFiDeviceManagerPrepareCandidates(dm)) return __WiFiDeviceManagerProcessCandidates(dm);
    // With no candidate left, the error of the query, or 0, decides the next action.
    return WiFiDeviceManagerDetermineNextAction(dm, aj.gas.error);
}
