// The shell's Wi-Fi list from a scan of 500 networks (filtering,
// de-duplication by name and signal, network-info records, the name sort),
// beside the baseline `std::stable_sort` of the same 500 names with the
// same comparison: the pair shows what the records and the lookup cost on
// top of the sort itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/primlib/values.h"
#include "wifi/client/wifi_manager_client.h"

namespace prim = tessel::prim;

namespace {

constexpr int kNetworks = 500;

// A crowded scan: every tenth name seen twice (a second access point), some
// ad hoc and some hidden networks, mixed case, secured and open.
std::vector<std::string> scanNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kNetworks; ++i) {
        int base = (i % 10 == 9) ? i - 1 : i;
        std::string name = (base % 3 == 0 ? "cafe-" : base % 3 == 1 ? "Home " : "OFFICE_") + std::to_string(base * 7919 % 1000);
        names.push_back(i % 50 == 7 ? std::string() : name);
    }
    return names;
}

prim::Ref<prim::Array> scanResults(const std::vector<std::string>& names) {
    auto results = prim::Array::make(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto properties = prim::dict({{"SSID_STR", names[i]},
                                      {"SSID", prim::bytes(std::string_view(names[i]))},
                                      {"BSSID", "02:00:00:00:" + std::to_string(i / 256) + ":" + std::to_string(i % 256)},
                                      {"RSSI", -40 - int(i % 50)},
                                      {"CHANNEL", int(1 + i % 11)},
                                      {"AP_MODE", i % 40 == 3 ? 1 : 2}});
        if (i % 2) {
            properties->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})},
                                                 {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                                                 {"IE_KEY_RSN_MCIPHER", 4}}));
        }
        results->append(prim::Ref<prim::Value>(skein::WiFiNetworkCreate(nullptr, properties.get())));
    }
    return results;
}

void BM_ScanFilterAndSort(benchmark::State& state) {
    state.SetLabel("vs BM_ScanFilterAndSort_Baseline; goal <= 3x");
    auto results = scanResults(scanNames());
    for (auto _ : state) {
        auto lookup = gantry::GNTWiFiManager::filteredNetworksFromScanResults(results.get());
        auto sorted = gantry::GNTWiFiManager::sortedNetworkRecords(*lookup);
        benchmark::DoNotOptimize(sorted.get());
    }
    state.SetItemsProcessed(state.iterations() * kNetworks);
}
BENCHMARK(BM_ScanFilterAndSort);

void BM_ScanFilterAndSort_Baseline(benchmark::State& state) {
    const auto names = scanNames();
    for (auto _ : state) {
        std::vector<std::string> copy = names;
        std::stable_sort(copy.begin(), copy.end(), [](const std::string& a, const std::string& b) {
            return gantry::GNTWiFiManager::compareNetworkNames(a, b) < 0;
        });
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kNetworks);
}
BENCHMARK(BM_ScanFilterAndSort_Baseline);

} // namespace

