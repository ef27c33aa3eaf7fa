// Finding a device by address among 1,000 through the device manager,
// beside a std::unordered_map of the same addresses, in the same run:
//
//   BM_FindByAddress_UnorderedMap / BM_FindByAddress_DeviceManager
//
// Both look up the same addresses in the same pseudo-random order, every one
// present. The manager takes its device mutex and looks in its address
// index (the list keeps the creation order); the baseline is the bare map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "bluetooth/server/devices/devices.h"

namespace {

constexpr size_t kDevices = 1000;

std::vector<kelp::BdAddr> addresses() {
    std::vector<kelp::BdAddr> out;
    for (size_t i = 0; i < kDevices; ++i)
        out.push_back({0x00, 0x1B, 0xDC, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
    return out;
}

// The order of the lookups: every address, shuffled the same way in both.
std::vector<kelp::BdAddr> lookups() {
    auto out = addresses();
    std::shuffle(out.begin(), out.end(), std::mt19937(50));
    return out;
}

struct AddressHash {
    size_t operator()(const kelp::BdAddr& a) const {
        uint64_t v = 0;
        std::memcpy(&v, a.data(), a.size());
        return std::hash<uint64_t>()(v);
    }
};

void BM_FindByAddress_UnorderedMap(benchmark::State& state) {
    std::vector<std::unique_ptr<kelp::Device>> owned;
    std::unordered_map<kelp::BdAddr, kelp::Device*, AddressHash> map;
    for (const auto& a : addresses()) {
        owned.push_back(std::make_unique<kelp::Device>(a));
        map.emplace(a, owned.back().get());
    }
    const auto order = lookups();
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(order[i++ % order.size()]);
        benchmark::DoNotOptimize(it->second);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByAddress_UnorderedMap);

void BM_FindByAddress_DeviceManager(benchmark::State& state) {
    kelp::DeviceManager* manager = kelp::DeviceManager::instance();
    for (const auto& a : addresses()) manager->getDevice(a, true);
    const auto order = lookups();
    size_t i = 0;
    for (auto _ : state) {
        kelp::Device* device = manager->getDevice(order[i++ % order.size()], false);
        if (!device) return state.SkipWithError("a device went missing");
        benchmark::DoNotOptimize(device);
    }
    state.SetItemsProcessed(state.iterations());
    // The bare map is a floor: the manager also takes its device mutex,
    // which alone costs more than the map's look-up.
    state.SetLabel("vs BM_FindByAddress_UnorderedMap; floor; goal <= 3x");
}
BENCHMARK(BM_FindByAddress_DeviceManager);

} // namespace
