// 5,000 known networks into the device manager: the visible, hidden and
// Hotspot 2.0 lists, then the background-scan list (the 16 most recently
// joined), built from scratch each time; beside the same lists made of plain
// vectors and std::stable_sort by the same key (the later of their two join
// dates).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

constexpr size_t kKnownNetworks = 5000;

prim::Ref<prim::Array> knownNetworks() {
    auto list = prim::Array::make();
    for (size_t i = 0; i < kKnownNetworks; ++i) {
        const std::string ssid = "Network-" + std::to_string(i);
        // Join dates in no particular order, some auto-joined later.
        const double joined = 7.0e8 + double((i * 7919) % kKnownNetworks) * 60;
        auto record = prim::dict({{"SSID_STR", ssid},
                                  {"SSID", prim::bytes(std::string_view(ssid))},
                                  {"AP_MODE", 2},
                                  {"enabled", true},
                                  {"lastJoined", prim::date(joined)}});
        if (i % 3 == 0) record->set("lastAutoJoined", prim::date(joined + 30));
        if (i % 50 == 0) record->set("HIDDEN_NETWORK", true);
        list->append(prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get())));
    }
    return list;
}

prim::Ref<WiFiDeviceManager> manager() {
    auto dm = prim::make<WiFiDeviceManager>();
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->userCanceledNetworks,
                       &dm->bgScanBlacklist, &dm->broadcastNetworks, &dm->directedNetworks, &dm->disabledNetworks,
                       &dm->hs20EnabledAccounts, &dm->hs20DisabledAccounts, &dm->hs20QueryIds,
                       &dm->backgroundScanNetworks, &dm->bgScanExtraNetworks, &dm->bgScanTrgDiscNetworks,
                       &dm->bgScanHotspotNetworks, &dm->roamEvents, &dm->askToJoinScanResults,
                       &dm->autoJoinCandidates, &dm->suitableBroadcastNetworks, &dm->suitableDirectedNetworks})
        *list = prim::Array::make();
    dm->userInteractionMode = 1;
    dm->userAutoJoinState = 1;
    return dm;
}

double lastAssociation(const WiFiNetwork* n) {
    auto* d = WiFiNetworkGetLastAssociationDate(n);
    return d ? d->secondsSinceReferenceDate() : -1e300;
}

void BM_ListsAndBackgroundScanList(benchmark::State& state) {
    // The plain sort is a floor: the lists also copy each network's record out
    // under the store's lock.
    state.SetLabel("vs BM_Baseline_SortByLastAssociation; floor; goal <= 3x");
    auto networks = knownNetworks();
    for (auto _ : state) {
        auto dm = manager(); // the lists change every time: nothing is skipped
        WiFiDeviceManagerSetNetworks(dm.get(), networks.get());
        bool force = false;
        auto list = prim::Ref<prim::Array>::adopt(__WiFiDeviceManagerCopyBackgroundScanList(dm.get(), &force));
        benchmark::DoNotOptimize(list->size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kKnownNetworks));
}
BENCHMARK(BM_ListsAndBackgroundScanList)->Unit(benchmark::kMillisecond);

// Baseline: the same split into visible and hidden lists in plain vectors,
// then the visible ones stably sorted by the same key and cut to 16.
void BM_Baseline_SortByLastAssociation(benchmark::State& state) {
    auto networks = knownNetworks();
    for (auto _ : state) {
        std::vector<prim::Ref<WiFiNetwork>> visible, hidden;
        visible.reserve(networks->size());
        for (const auto& item : *networks) {
            auto* n = static_cast<WiFiNetwork*>(item.get());
            if (!WiFiNetworkIsEnabled(n)) continue;
            visible.push_back(prim::Ref<WiFiNetwork>::retain(n));
            if (WiFiNetworkGetProperty(n, "HIDDEN_NETWORK")) hidden.push_back(visible.back());
        }
        std::stable_sort(visible.begin(), visible.end(),
                         [](const auto& a, const auto& b) { return lastAssociation(a.get()) > lastAssociation(b.get()); });
        if (visible.size() > 16) visible.resize(16);
        benchmark::DoNotOptimize(visible.front().get());
        benchmark::DoNotOptimize(hidden.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kKnownNetworks));
}
BENCHMARK(BM_Baseline_SortByLastAssociation)->Unit(benchmark::kMillisecond);

} // namespace

