// A 500-network scan filtered for the known networks among 5,000 (hidden
// and visible; every other scan result is known), the output built from
// scratch each time; beside a hash-set lookup of the same SSIDs in a set
// built from the same known SSIDs.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

constexpr size_t kKnownNetworks = 5000;
constexpr size_t kScanResults = 500;

prim::Ref<WiFiNetwork> network(const std::string& ssid, int channel) {
    auto record = prim::dict({{"SSID_STR", ssid},
                              {"SSID", prim::bytes(std::string_view(ssid))},
                              {"AP_MODE", 2},
                              {"CHANNEL", channel},
                              {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}});
    return prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
}

struct Fixture {
    prim::Ref<WiFiDeviceManager> dm = prim::make<WiFiDeviceManager>();
    prim::Ref<prim::Array> scan = prim::Array::make();
    std::vector<std::string> knownSSIDs, scanSSIDs;

    Fixture() {
        dm->broadcastNetworks = prim::Array::make();
        dm->directedNetworks = prim::Array::make();
        for (size_t i = 0; i < kKnownNetworks; ++i) {
            knownSSIDs.push_back("Network-" + std::to_string(i));
            (i % 50 == 0 ? dm->directedNetworks : dm->broadcastNetworks)->append(network(knownSSIDs.back(), 6));
        }
        for (size_t i = 0; i < kScanResults; ++i) {
            // Known ones spread over the list, the others unknown.
            scanSSIDs.push_back(i % 2 ? "Network-" + std::to_string((i * 7919) % kKnownNetworks)
                                      : "Visitor-" + std::to_string(i));
            scan->append(network(scanSSIDs.back(), 1 + int(i % 11)));
        }
    }
};

void BM_FilterKnownNetworksInScanResults(benchmark::State& state) {
    // The hash set is a floor: the filter also matches each network's
    // security, not only its name.
    state.SetLabel("vs BM_Baseline_HashSetLookupOfTheSSIDs; floor; goal <= 3x");
    Fixture f;
    for (auto _ : state) {
        auto output = prim::Array::make();
        benchmark::DoNotOptimize(
            WiFiDeviceManagerFilterForKnownNetworksInScanResults(f.dm.get(), f.scan.get(), output.get()));
        benchmark::DoNotOptimize(output->size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kScanResults));
}
BENCHMARK(BM_FilterKnownNetworksInScanResults)->Unit(benchmark::kMicrosecond);

void BM_Baseline_HashSetLookupOfTheSSIDs(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        std::unordered_set<std::string> known(f.knownSSIDs.begin(), f.knownSSIDs.end());
        std::vector<const std::string*> found;
        for (const auto& ssid : f.scanSSIDs)
            if (known.count(ssid)) found.push_back(&ssid);
        benchmark::DoNotOptimize(found.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kScanResults));
}
BENCHMARK(BM_Baseline_HashSetLookupOfTheSSIDs)->Unit(benchmark::kMicrosecond);

} // namespace
