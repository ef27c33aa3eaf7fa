// An auto-join attempt's candidates from a 500-network scan against 200
// known networks: the known ones taken with their known settings, weak
// ones filtered, known public hotspots deferred, the rest ranked (with the
// ranking's log line); beside the same steps written plainly over the same
// records (a hash map of the known names, one pass, one sort, the same
// copies and marks, the same log lines formatted), and a bare std::sort of
// the 500 records by strength.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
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
constexpr size_t kLogFileBytes = 16u << 20;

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

prim::Ref<prim::Dictionary> knownRecord(size_t i) {
    auto record = prim::dict({{"SSID_STR", "Known-" + std::to_string(i)}, {"AP_MODE", 2}, {"enabled", true}});
    secure(record.get(), i);
    if (i % 20 == 0) record->set("IsHotspot", true);
    return record;
}

prim::Ref<prim::Array> knownNetworks() {
    auto list = prim::Array::make();
    for (size_t i = 0; i < kKnown; ++i) list->append(network(knownRecord(i)));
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

// The candidates' work done plainly, with the same outputs: the known
// networks by name (with their place in the list, security, hotspot flag
// and settings), one pass over the scan taking a copy of each result of a
// known network of the same security with the known settings it lacks and
// keeping the stronger access point of each network (both marked, and the
// two-band line written), known hotspots deferred (their line), weak ones
// dropped (their line, to the log and the system log), the rest sorted as
// their known records rank (security, then the order found), and the state
// and ranking lines. Each line is formatted and written to a file with one
// write, as the daemon's log lines are.
void BM_Baseline_PlainCandidates(benchmark::State& state) {
    auto known = knownNetworks();
    auto results = scanResults();
    // The known records' settings, as the known list's records hold them.
    std::vector<prim::Ref<prim::Dictionary>> settings;
    for (size_t i = 0; i < kKnown; ++i) settings.push_back(knownRecord(i));
    struct Known {
        size_t index;
        int security;
        bool hotspot;
    };
    struct Candidate {
        prim::Ref<WiFiNetwork> network;
        int security = 0;
        bool hotspot = false;
        double strength = 0;
    };
    FILE* log = std::tmpfile();
    const int logFd = ::fileno(log);
    bool failed = false;
    size_t logged = 0;
    auto writeLine = [&](const std::string& line) {
        failed |= ::write(logFd, line.data(), line.size()) < 0;
        logged += line.size();
    };
    auto appendNumber = [](std::string& out, int64_t value) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    auto appendName = [](std::string& out, WiFiNetwork* net) { out += WiFiNetworkGetSSID(net)->view(); };
    auto appendDetails = [&](std::string& out, WiFiNetwork* net, int security, bool hotspot) {
        appendName(out, net);
        out += '-';
        out += static_cast<prim::String*>(WiFiNetworkGetProperty(net, "BSSID"))->view();
        out += "-( C:";
        appendNumber(out, WiFiNetworkGetIntProperty(net, "CHANNEL"));
        out += ", R:";
        appendNumber(out, WiFiNetworkGetIntProperty(net, "RSSI"));
        out += ", A:";
        appendNumber(out, WiFiNetworkGetIntProperty(net, "AGE"));
        out += ',';
        if (hotspot) out += ", HS";
        if (security & 4) out += ", EAP";
        if (security & 1) out += ", WEP";
        if (security & 2) out += ", WPA";
        out += " )";
    };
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
        std::vector<Candidate> strongest(known->size()), candidates, deferred;
        std::vector<size_t> firstSeen; // the known networks in the order the scan found them
        for (const auto& item : *results) {
            auto* net = static_cast<WiFiNetwork*>(item.get());
            auto found = byName.find(WiFiNetworkGetSSID(net)->view());
            if (found == byName.end() || found->second.security != WiFiNetworkGetSecurityFlags(net)) continue;
            if (auto* enabled = dynamic_cast<prim::Boolean*>(WiFiNetworkGetProperty(net, "enabled"));
                enabled && !enabled->value())
                continue;
            const Known& k = found->second;
            auto copy = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, net));
            for (const auto& [key, value] : *settings[k.index]) {
                const auto name = static_cast<const prim::String*>(key.get())->view();
                if (!WiFiNetworkGetProperty(copy.get(), name)) WiFiNetworkSetProperty(copy.get(), name, value.get());
            }
            const double strength = WiFiNetworkGetDoubleProperty(copy.get(), "Strength");
            // One candidate per known network: its stronger access point.
            Candidate& best = strongest[k.index];
            if (!best.network) {
                best = {copy, k.security, k.hotspot, strength};
                firstSeen.push_back(k.index);
                continue;
            }
            WiFiNetworkSetIntProperty(best.network.get(), "AJFoundOnDualBand", 1);
            WiFiNetworkSetIntProperty(copy.get(), "AJFoundOnDualBand", 1);
            std::string line = "AJScan: Network found on two bands: {{ ";
            appendDetails(line, best.network.get(), k.security, k.hotspot);
            line += " }}, {{ ";
            appendDetails(line, copy.get(), k.security, k.hotspot);
            line += " }}\n";
            writeLine(line);
            if (best.strength < strength) best = {copy, k.security, k.hotspot, strength};
        }
        std::string removed;
        for (size_t index : firstSeen) {
            Candidate& c = strongest[index];
            if (c.hotspot) {
                deferred.push_back(std::move(c));
                continue;
            }
            const int64_t rssi = WiFiNetworkGetIntProperty(c.network.get(), "RSSI");
            if (rssi >= -80) {
                candidates.push_back(std::move(c));
                continue;
            }
            appendName(removed, c.network.get());
            removed += '(';
            appendNumber(removed, rssi);
            removed += "), ";
        }
        if (!deferred.empty()) {
            std::string line = "Deferring auto-join attempt for ";
            for (size_t i = 0; i < deferred.size(); ++i) {
                if (i) line += ", ";
                appendName(line, deferred[i].network.get());
            }
            line += " \n";
            writeLine(line);
        }
        if (!removed.empty()) {
            const std::string line = "Filtering scan results due to AJ RSSI threshold: " + removed + "\n";
            writeLine(line);
            writeLine("WiFi: " + line); // the system log's copy
        }
        writeLine(std::string("__WiFiDeviceManagerPrepareCandidates: current state: ") +
                  WiFiDeviceManagerGetAutoJoinStateName(kWiFiAutoJoinScanningBroadcast) + " \n");
        // By the known records: the more secure first, then (the known
        // records carry no strength) in the order found.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.security > b.security; });
        std::string line = "Attempting auto-join for networks in following order: ";
        for (size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            appendName(line, c.network.get());
            const char* mark = c.security & 4 ? "EAP" : c.security & 1 ? "WEP" : c.security & 2 ? "W" : nullptr;
            line += '(';
            if (mark) {
                line += mark;
                line += ", ";
            }
            appendNumber(line, WiFiNetworkGetIntProperty(c.network.get(), "CHANNEL"));
            line += i + 1 == candidates.size() ? ")" : "), ";
        }
        line += '\n';
        writeLine(line);
        ranked = candidates.size();
        benchmark::DoNotOptimize(deferred.data());
        // Kept within the bound the daemon's log file is rotated at.
        if (logged >= kLogFileBytes) {
            failed |= ::ftruncate(logFd, 0) != 0 || ::lseek(logFd, 0, SEEK_SET) != 0;
            logged = 0;
        }
    }
    if (failed) state.SkipWithError("log write failed");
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
