// Hidden candidates of a single-stage attempt. A broadcast scan shows a
// hidden access point without its SSID; the candidate is resolved by
// directed scans for the suitable known hidden networks of a matching
// security, one after another, on the channels where hidden results were
// seen. The first one that answers takes the candidate's place and is
// joined next; when none answers the candidate is passed over.
#include <set>
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr int32_t kHiddenScanKind = 10;

WiFiNetwork* at(const prim::Array* list, int64_t i) {
    if (!list || i < 0 || size_t(i) >= list->size()) return nullptr;
    return WiFiNetworkFromValue(list->at(size_t(i)).get());
}

int64_t count(const prim::Array* list) { return list ? int64_t(list->size()) : 0; }

bool hasSSID(const WiFiNetwork* network) { return network && !WiFiNetworkHasEmptySSID(network); }

// The channel dictionaries of the hidden candidates whose security matches
// `target`, one per channel number, in candidate order.
Ref<prim::Array> hiddenCandidateChannels(const prim::Array* candidates, const WiFiNetwork* target) {
    auto channels = prim::Array::make();
    std::set<int64_t> seen;
    for (int64_t i = 0; i < count(candidates); ++i) {
        auto* candidate = at(candidates, i);
        if (!candidate || !WiFiNetworkIsHidden(candidate) || !WiFiNetworkHasMatchingSecurity(candidate, target))
            continue;
        auto* channel = dynamic_cast<prim::Number*>(WiFiNetworkGetProperty(candidate, "CHANNEL"));
        auto* flags = WiFiNetworkGetProperty(candidate, "CHANNEL_FLAGS");
        if (!channel || !flags || !seen.insert(channel->int64Value()).second) continue;
        channels->append(WiFiAutoJoinChannelEntry(channel, flags));
    }
    return channels;
}

// The hidden-result channel the band scan recorded under `key`, as a
// one-element scan list (empty when it has none).
Ref<prim::Array> recordedChannel(const prim::Dictionary* hiddenChannels, const prim::Value* key) {
    auto channels = prim::Array::make();
    auto* number = dynamic_cast<const prim::Number*>(key);
    if (!hiddenChannels || !number) return channels;
    if (auto entry = hiddenChannels->get(std::to_string(number->int64Value()))) channels->append(entry);
    return channels;
}

// After a finished hidden candidate, the hidden candidates right behind it
// with its security would be scanned for in vain: they are skipped. True
// when the step is over (the caller returns `*next`).
bool skipFollowers(WiFiDeviceManager* dm, bool* toLastStep, int32_t* next) {
    auto& candidates = dm->aj.scan.candidates;
    auto* list = candidates.networks.get();
    if (candidates.index <= 0) return false;
    auto* previous = at(list, candidates.index - 1);
    if (!previous) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Previous Scan Candidate is Null!, index %ld\n",
                                      long(candidates.index));
        return false;
    }
    if (dm->aj.scan.hiddenIndex != 0 || !WiFiNetworkIsHidden(previous)) return false;
    std::string skipped;
    for (; candidates.index < count(list); ++candidates.index) {
        auto* candidate = at(list, candidates.index);
        if (hasSSID(candidate)) {
            if (!skipped.empty())
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "Autojoin is processing network %ld of %ld candidates, skipped candidate - %s\n",
                                 long(candidates.index + 1), long(count(list)), skipped);
            *toLastStep = true;
            return false;
        }
        if (!candidate || !WiFiNetworkHasMatchingSecurity(candidate, previous)) {
            if (!skipped.empty())
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "Autojoin is processing network %ld of %ld candidates, skipped candidates - %s\n",
                                 long(candidates.index + 1), long(count(list)), skipped);
            return false;
        }
        __WiFiDeviceManagerAppendNetworkSummary(dm, candidate, &skipped);
    }
    if (!skipped.empty())
        WiFiLoggingPrint(kWiFiLogNotice, "Autojoin completed processing %ld candidates, skipped candidates - %s\n",
                         long(candidates.index + 1), skipped);
    *next = __WiFiDeviceManagerProcessCandidates(dm);
    return true;
}

// Moves the hidden index to the next known hidden network, not yet scanned
// for with channels of its own, whose security matches `candidate`.
void nextMatchingHiddenNetwork(WiFiDeviceManager* dm, WiFiNetwork* candidate) {
    auto& scan = dm->aj.scan;
    auto* hidden = dm->suitableDirectedNetworks.get();
    std::string mismatched;
    int64_t i = scan.hiddenIndex;
    for (; i < count(hidden); ++i) {
        auto* member = at(hidden, i);
        if (member && scan.directedHiddenNetworks &&
            __WiFiDeviceManagerSetContainsNetwork(scan.directedHiddenNetworks.get(), member))
            continue;
        if (member && WiFiNetworkHasMatchingSecurity(member, candidate)) break;
        __WiFiDeviceManagerAppendNetworkSummary(dm, member, &mismatched);
    }
    if (!mismatched.empty())
        WiFiLoggingPrint(kWiFiLogNotice, "Autojoin looking for %s hidden network, so skipping - %s\n",
                         __WiFiDeviceManagerGetSecurityName(dm, candidate), mismatched);
    scan.hiddenIndex = i;
}

// Starts the directed scan for `target`. The new state.
int32_t scanFor(WiFiDeviceManager* dm, WiFiNetwork* target) {
    auto& scan = dm->aj.scan;
    auto channels = hiddenCandidateChannels(scan.candidates.networks.get(), target);
    dm->aj.metrics.scanKind = kHiddenScanKind;
    int32_t error;
    if (!channels->empty()) {
        error = __WiFiDeviceManagerScan(dm, target, channels.get(), 0);
        if (error == 0) {
            if (!scan.directedHiddenNetworks) scan.directedHiddenNetworks = prim::Array::make();
            scan.directedHiddenNetworks->append(Ref<WiFiNetwork>::retain(target));
        }
    } else {
        auto recorded = recordedChannel(scan.hiddenChannels.get(), scan.hiddenChannelKey.get());
        error = __WiFiDeviceManagerScan(dm, target, recorded.get(), 0);
    }
    if (error) return WiFiDeviceManagerDetermineNextAction(dm, error);
    return kWiFiAutoJoinScanningHidden;
}

// Whether the directed result may take the place of `candidate`.
bool mayReplace(WiFiDeviceManager* dm, WiFiNetwork* candidate) {
    if (!__WiFiDeviceManagerSetContainsNetwork(dm->problematicNetworks.get(), candidate)) return true;
    int32_t rssi = 0;
    if (__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, candidate, &rssi, nullptr))
        return WiFiLQAMgrAllowNetworkForAutoJoin(dm->lqaManager.get(), candidate, rssi);
    if (__WiFiDeviceManagerHasNetworkRssiImproved(dm, candidate)) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "Skipping problematic network %@ for auto-join\n", WiFiNetworkGetSSID(candidate));
    return false;
}

// One directed-scan result of the target: a copy with the target's known
// settings replaces the first acceptable candidate of a matching security
// from the candidate index up to `end`.
void takeDirectedResult(WiFiDeviceManager* dm, WiFiNetwork* result, WiFiNetwork* target, int64_t end) {
    const int64_t rssi = WiFiNetworkGetIntProperty(result, "RSSI");
    if (rssi < dm->signalStrengthThreshold) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Filtered hidden network %@ with RSSI %ld\n",
                                      WiFiNetworkGetSSID(result), long(rssi));
        return;
    }
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, result));
    if (!copy) return;
    WiFiNetworkApplyKnownNetworkSettings(copy.get(), target);
    if (!WiFiNetworkGetProperty(copy.get(), "BSSID")) return;
    auto* list = dm->aj.scan.candidates.networks.get();
    for (int64_t i = dm->aj.scan.candidates.index; i < end; ++i) {
        auto* candidate = at(list, i);
        if (!candidate || !WiFiNetworkHasMatchingSecurity(candidate, result) || !mayReplace(dm, candidate)) continue;
        list->set(size_t(i), copy);
        return;
    }
}

} // namespace

int32_t __WiFiDeviceManagerScanNextHiddenNetwork(WiFiDeviceManager* dm, prim::Value* channel) {
    auto& scan = dm->aj.scan;
    auto& candidates = scan.candidates;
    auto* hidden = dm->suitableDirectedNetworks.get();
    bool resolve = scan.hiddenChannels != nullptr;
    if (resolve) {
        scan.hiddenChannelKey = Ref<prim::Value>::retain(channel);
        // A directed scan has already put the full record in its place.
        resolve = !hasSSID(at(candidates.networks.get(), candidates.index));
    }
    if (resolve) {
        if (scan.hiddenIndex >= count(hidden)) {
            WiFiLoggingPrint(kWiFiLogNotice, "Autojoin reset hidden index %ld, hiddenCount %d\n",
                             long(scan.hiddenIndex), int(count(hidden)));
            scan.hiddenIndex = 0;
            ++candidates.index;
        }
        bool toLastStep = false;
        int32_t next = 0;
        if (skipFollowers(dm, &toLastStep, &next)) return next;
        resolve = !toLastStep;
    }
    if (resolve) {
        auto* list = candidates.networks.get();
        if (candidates.index >= count(list)) return __WiFiDeviceManagerProcessCandidates(dm);
        auto candidate = Ref<WiFiNetwork>::retain(at(list, candidates.index));
        nextMatchingHiddenNetwork(dm, candidate.get());
        if (auto* target = at(hidden, scan.hiddenIndex)) return scanFor(dm, target);
        WiFiLoggingPrint(kWiFiLogNotice,
                         "Autojoin reset hidden index %ld, hiddenCount %d as all directed networks scanned for "
                         "matching security\n",
                         long(scan.hiddenIndex), int(count(hidden)));
        scan.hiddenIndex = 0;
    }
    if (!hasSSID(at(candidates.networks.get(), candidates.index))) ++candidates.index;
    return __WiFiDeviceManagerProcessCandidates(dm);
}

int32_t __WiFiDeviceManagerProcessHiddenScanResults(WiFiDeviceManager* dm) {
    auto& scan = dm->aj.scan;
    if (scan.error) return WiFiDeviceManagerDetermineNextAction(dm, scan.error);
    auto target = Ref<WiFiNetwork>::retain(at(dm->suitableDirectedNetworks.get(), scan.hiddenIndex));
    ++scan.hiddenIndex;
    auto results = scan.results;
    if (results && target) {
        __WiFiDeviceManagerLogScanResults(dm, results.get());
        __WiFiDeviceManagerLogScanFound(results.get(), false, nullptr);
        const int64_t end = count(scan.candidates.networks.get());
        for (size_t i = 0; i < results->size(); ++i) {
            auto* result = WiFiNetworkFromValue(results->at(i).get());
            // Only the target's answers: other networks heard on the
            // channels must not get its known settings (and password).
            if (result && WiFiNetworkIsEqual(result, target.get())) takeDirectedResult(dm, result, target.get(), end);
        }
    }
    return __WiFiDeviceManagerScanNextHiddenNetwork(dm, scan.hiddenChannelKey.get());
}
