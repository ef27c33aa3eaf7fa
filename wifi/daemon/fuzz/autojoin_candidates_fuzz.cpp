// Scan results from outside into an attempt's candidate lists: a property
// list {"Results": scan records, "Known": known records, "Hidden": known
// hidden records}. The band, stage and directed-scan handlers take what
// they can (no device: no scan or association starts), and the ranking
// steps on the raw results keep their promises: nothing below the
// threshold stays, no known public hotspot stays among the candidates,
// sorting keeps every candidate, and no candidate lacks a BSSID or a
// channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

namespace {

prim::Ref<prim::Array> networks(const prim::Dictionary* input, const char* key) {
    auto records = input->getArray(key);
    if (!records) return prim::Array::make();
    return prim::Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecords(records.get()));
}

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto input = prim::cast<prim::Dictionary>(parsed.value());
    if (!input) return 0;
    auto results = networks(input.get(), "Results");
    auto knownVisible = networks(input.get(), "Known");
    auto knownHidden = networks(input.get(), "Hidden");

    auto dm = prim::make<WiFiDeviceManager>();
    // The sets a failed association records into, made as the manager's
    // creation makes them: the stages now try their candidates.
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->potentialBgScanBlacklist,
                       &dm->userCanceledNetworks, &dm->bgScanBlacklist, &dm->disabledNetworks})
        *list = prim::Array::make();
    dm->signalStrengthThreshold = -80;
    dm->suitableBroadcastNetworks = knownVisible;
    dm->suitableDirectedNetworks = knownHidden;
    dm->autoJoinCandidates = prim::Array::make();
    for (const auto* list : {knownVisible.get(), knownHidden.get()})
        for (size_t i = 0; i < list->size(); ++i) dm->autoJoinCandidates->append(list->at(i));
    dm->hs20EnabledAccounts = prim::Array::make();
    for (size_t i = 0; i < knownVisible->size(); ++i)
        if (WiFiNetworkIsHotspot20(WiFiNetworkFromValue(knownVisible->at(i).get())))
            dm->hs20EnabledAccounts->append(knownVisible->at(i));
    dm->askToJoinScanResults = results;

    // The handlers of the 5 GHz and all-channel band scans and of the
    // stages, each on a fresh attempt.
    for (int32_t state : {kWiFiAutoJoinScanning5Ghz, kWiFiAutoJoinScanningBroadcast, kWiFiAutoJoinScanningMRUChannels,
                          kWiFiAutoJoinScanningLocationRemainingChannels}) {
        dm->autoJoinState = state;
        dm->aj.multiStageLastState = state;
        dm->aj.scan.candidates.networks = nullptr;
        dm->aj.hs20Candidates = prim::Array::make();
        dm->aj.deferredNetworks = prim::Array::make();
        dm->aj.scan.results = results;
        dm->aj.scan.error = 0;
        const int32_t next = state <= kWiFiAutoJoinScanningBroadcast ? __WiFiDeviceManagerProcessBandScanResults(dm.get())
                                                                     : __WiFiDeviceManagerProcessMultiStageScanResults(dm.get());
        check(next >= 0 && next < kWiFiAutoJoinStateCount);
        for (const auto* list : {dm->aj.hs20Candidates.get(), dm->aj.deferredNetworks.get()})
            for (size_t i = 0; list && i < list->size(); ++i) {
                auto* n = WiFiNetworkFromValue(list->at(i).get());
                check(n && WiFiNetworkGetProperty(n, "BSSID") && WiFiNetworkGetProperty(n, "CHANNEL"));
            }
    }

    // The results as the answers of a directed scan for the first known
    // hidden network, the raw results as the candidates they may replace:
    // a directed answer replaces a candidate, it never adds one.
    {
        auto candidates = prim::Array::make();
        for (size_t i = 0; i < results->size(); ++i) candidates->append(results->at(i));
        dm->autoJoinState = kWiFiAutoJoinScanningHidden;
        dm->aj.scan.candidates.networks = candidates;
        dm->aj.scan.candidates.index = 0;
        dm->aj.scan.hiddenIndex = 0;
        dm->aj.scan.directedHiddenNetworks = prim::Array::make();
        __WiFiDeviceManagerLogScanFound(candidates.get(), true, &dm->aj.scan.hiddenChannels);
        dm->aj.scan.results = results;
        dm->aj.scan.error = 0;
        const size_t before = candidates->size();
        const int32_t next = __WiFiDeviceManagerProcessHiddenScanResults(dm.get());
        check(next >= 0 && next < kWiFiAutoJoinStateCount);
        check(candidates->size() == before);
        dm->aj.scan.results = nullptr;
    }

    // The ranking steps straight on the results.
    dm->autoJoinState = kWiFiAutoJoinScanningBroadcast;
    auto candidates = prim::Array::make();
    for (size_t i = 0; i < results->size(); ++i) candidates->append(results->at(i));
    __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm.get(), candidates.get(), -80);
    for (size_t i = 0; i < candidates->size(); ++i)
        check(WiFiNetworkGetIntProperty(WiFiNetworkFromValue(candidates->at(i).get()), "RSSI") >= -80);
    dm->aj.scan.candidates.networks = candidates;
    dm->aj.deferredNetworks = prim::Array::make();
    __WiFiDeviceManagerPrepareDeferredNetworkList(dm.get());
    for (size_t i = 0; i < candidates->size(); ++i)
        check(!__WiFiDeviceManagerIsKnownPublicHotspot(dm.get(), WiFiNetworkFromValue(candidates->at(i).get())));
    // The ranking as an attempt runs it: the sort, then the previous network first.
    const size_t count = candidates->size();
    check(__WiFiDeviceManagerPrepareCandidates(dm.get()) == (count != 0));
    check(dm->aj.scan.candidates.networks->size() == count);
    return 0;
}
