// An auto-join attempt's candidates from a 500-network scan against 200
// known networks: the known ones taken with their known settings, weak
// ones filtered, known public hotspots deferred, the rest ranked (with the
// ranking's log line); beside the same steps written plainly over the same
// records (a hash map of the known names, one pass, one sort, the same log
// line formatted), and a bare std::sort of the 500 records by strength.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include <unistd.h>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

constexpr size_t kKnown = 200, kScanned = 500;

// Security by index: open, WEP, WPA personal, 802.1X.
void secure(prim::Dictionary* record, size_t i) {
    switch (i % 4) {
    case 1: record->set("WEP", true); break;
    case 2: record->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})); break;
    case 3: record->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({1})}})); break;
    default: break;
    }
}

prim::Ref<WiFiNetwork> network(const prim::Ref<prim::Dictionary>& record) {
    return prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
}

prim::Ref<prim::Array> knownNetworks() {
    auto list = prim::Array::make();
    for (size_t i = 0; i < kKnown; ++i) {
        auto record = prim::dict({{"SSID_STR", "Known-" + std::to_string(i)}, {"AP_MODE", 2}, {"enabled", true}});
        secure(record.get(), i);
        if (i % 20 == 0) record->set("IsHotspot", true);
        list->append(network(record));
    }
    return list;
}

// 500 results: 300 of 150 known networks (each on two access points), 200
// unknown; signals from -30 to -95 dBm.
prim::Ref<prim::Array> scanResults() {
    auto list = prim::Array::make();
    for (size_t i = 0; i < kScanned; ++i) {
        const bool isKnown = i < 300;
        const size_t id = isKnown ? (i * 7) % 150 : i;
        auto record = prim::dict({{"SSID_STR", (isKnown ? "Known-" : "Other-") + std::to_string(id)}, {"AP_MODE", 2}});
        secure(record.get(), id);
        const int rssi = -30 - int((i * 37) % 66);
        const int channel = i % 3 == 0 ? 36 + 4 * int(i % 8) : 1 + int(i % 11);
        record->set("RSSI", rssi);
        record->set("Strength", double(rssi + 100) / 70.0);
        record->set("CHANNEL", channel);
        record->set("CHANNEL_FLAGS", channel > 14 ? 16 : 8);
        record->set("BSSID", "02:00:00:00:" + std::to_string(i / 100) + ":" + std::to_string(i % 100));
        list->append(network(record));
    }
    return list;
}

void BM_BuildAndRankCandidates(benchmark::State& state) {
    state.SetLabel("vs BM_Baseline_PlainCandidates; goal <= 3x");
    auto known = knownNetworks();
    auto results = scanResults();
    auto dm = prim::make<WiFiDeviceManager>();
    // The lists a manager the daemon creates always has, empty: without
    // them every candidate would take the checks' error path instead.
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->userCanceledNetworks,
                       &dm->disabledNetworks})
        *list = prim::Array::make();
    dm->missingPasswordNetworks = prim::Dictionary::make();
    dm->suitableBroadcastNetworks = known;
    dm->autoJoinCandidates = known;
    dm->suitableDirectedNetworks = prim::Array::make();
    dm->hs20EnabledAccounts = prim::Array::make();
    dm->autoJoinState = kWiFiAutoJoinScanningBroadcast;
    size_t ranked = 0;
    for (auto _ : state) {
        auto& aj = dm->aj;
        aj.scan.candidates.networks = prim::Array::make();
        aj.hs20Candidates = prim::Array::make();
        aj.deferredNetworks = prim::Array::make();
        std::string skipped;
        __WiFiDeviceManagerCollectBandScanCandidates(dm.get(), results.get(), false, nullptr, &skipped);
        __WiFiDeviceManagerPrepareDeferredNetworkList(dm.get());
        __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm.get(), aj.scan.candidates.networks.get(), -80);
        __WiFiDeviceManagerPrepareCandidates(dm.get());
        ranked = aj.scan.candidates.networks->size();
        benchmark::DoNotOptimize(ranked);
        WiFiLoggingResetBuffer();
    }
    state.counters["candidates"] = double(ranked);
    state.SetItemsProcessed(int64_t(state.iterations() * kScanned));
}
BENCHMARK(BM_BuildAndRankCandidates)->Unit(benchmark::kMicrosecond);

// The candidates' work done plainly: the known networks by name (with their
// place in the list, security and hotspot flag), one pass over the scan
// keeping the strongest access point of each known network of the same
// security, known hotspots deferred, weak ones dropped, the rest sorted by
// their place in the known list and then by signal, and the ranking line
// formatted and written to a file.
void BM_Baseline_PlainCandidates(benchmark::State& state) {
    auto known = knownNetworks();
    auto results = scanResults();
    struct Known {
        size_t index;
        int security;
        bool hotspot;
    };
    struct Candidate {
        WiFiNetwork* network;
        size_t index;
        int64_t rssi;
    };
    // The ranking line goes to a file, as the daemon's log lines do.
    FILE* log = std::tmpfile();
    const int logFd = ::fileno(log);
    size_t ranked = 0;
    for (auto _ : state) {
        std::unordered_map<std::string_view, Known> byName;
        byName.reserve(known->size());
        for (size_t i = 0; i < known->size(); ++i) {
            auto entry = known->at(i);
            auto* net = static_cast<WiFiNetwork*>(entry.get());
            byName.emplace(WiFiNetworkGetSSID(net)->view(),
                           Known{i, WiFiNetworkGetSecurityFlags(net), WiFiNetworkGetProperty(net, "IsHotspot") != nullptr});
        }
        std::vector<Candidate> candidates, deferred, strongest(known->size(), Candidate{nullptr, 0, 0});
        for (const auto& item : *results) {
            auto* net = static_cast<WiFiNetwork*>(item.get());
            auto found = byName.find(WiFiNetworkGetSSID(net)->view());
            if (found == byName.end() || found->second.security != WiFiNetworkGetSecurityFlags(net)) continue;
            const int64_t rssi = WiFiNetworkGetIntProperty(net, "RSSI");
            if (found->second.hotspot) {
                deferred.push_back({net, found->second.index, rssi});
                continue;
            }
            // One candidate per known network: its strongest access point.
            Candidate& best = strongest[found->second.index];
            if (best.network == nullptr || rssi > best.rssi) best = {net, found->second.index, rssi};
        }
        for (const Candidate& c : strongest)
            if (c.network != nullptr && c.rssi >= -80) candidates.push_back(c);
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.index != b.index ? a.index < b.index : a.rssi > b.rssi;
        });
        std::string line;
        char entry[96];
        for (const Candidate& c : candidates) {
            const int n = std::snprintf(entry, sizeof entry, "%s(%lld), ", WiFiNetworkGetSSID(c.network)->value().c_str(),
                                        static_cast<long long>(c.rssi));
            line.append(entry, size_t(std::max(n, 0)));
        }
        line.push_back('\n');
        if (::write(logFd, line.data(), line.size()) < 0) state.SkipWithError("log write failed");
        ranked = candidates.size();
        benchmark::DoNotOptimize(deferred.data());
    }
    std::fclose(log);
    state.counters["candidates"] = double(ranked);
    state.SetItemsProcessed(int64_t(state.iterations() * kScanned));
}
BENCHMARK(BM_Baseline_PlainCandidates)->Unit(benchmark::kMicrosecond);

void BM_Baseline_SortByStrength(benchmark::State& state) {
    auto results = scanResults();
    for (auto _ : state) {
        std::vector<prim::Ref<WiFiNetwork>> records;
        records.reserve(results->size());
        for (const auto& item : *results)
            records.push_back(prim::Ref<WiFiNetwork>::retain(static_cast<WiFiNetwork*>(item.get())));
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return WiFiNetworkGetDoubleProperty(a.get(), "Strength") > WiFiNetworkGetDoubleProperty(b.get(), "Strength");
        });
        benchmark::DoNotOptimize(records.front().get());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kScanned));
}
BENCHMARK(BM_Baseline_SortByStrength)->Unit(benchmark::kMicrosecond);

} // namespace
