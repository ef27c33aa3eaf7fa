// 256 Weave device information records from the cloud merged by the Weave
// pairing key manager (the merge the cloud synchronisation runs when the
// cloud sends its list), beside the same records put into a std::map by
// their addresses, in the same run:
//
//   BM_Merge256_StdMap / BM_Merge256_WeaveCloudMerge
//
// Both take the same 152-byte records in the same order. The baseline
// keys each by its address in a fresh map. The merge decodes each record,
// finds its device, updates the device model (services, Device ID,
// settings, name), updates the manager's record, and then writes every
// record's keys to the key store. The records are merged once before the
// figures are taken, so the runs time a synchronisation of devices the
// manager already knows (the stack not started, as when the cloud answers
// before the stack is up).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/weave_device_info.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"

namespace {

constexpr size_t kRecords = 256;

kelp::AccessoryKey keyOf(size_t i, uint8_t kind) {
    kelp::AccessoryKey k{};
    for (size_t b = 0; b < k.size(); ++b) k[b] = uint8_t(i * 7 + b + kind);
    k[0] = kind;
    return k;
}

std::vector<kelp::WeaveDeviceInfoRecord> records() {
    std::vector<kelp::WeaveDeviceInfoRecord> out;
    for (size_t i = 0; i < kRecords; ++i) {
        kelp::WeaveDeviceInfo info;
        info.address = {0x00, 0x1B, 0xDC, 0x0E, uint8_t(i >> 8), uint8_t(i)};
        info.accessoryKey = keyOf(i, 1);
        info.hint = keyOf(i, 2);
        info.ratchet = uint32_t(i + 1);
        info.irk = keyOf(i, 3);
        info.encKey = keyOf(i, 4);
        info.name = "Cloud Buds " + std::to_string(i);
        info.services = 0x80000 | 0x10;
        info.vendorId = 76;
        info.productId = 0x200E;
        info.settings = kelp::WeaveSettingsByte(1, true, false);
        info.doubleTap = 0x23;
        out.push_back(kelp::EncodeWeaveDeviceInfo(info));
    }
    return out;
}

void BM_Merge256_StdMap(benchmark::State& state) {
    const auto list = records();
    for (auto _ : state) {
        std::map<kelp::BdAddr, kelp::WeaveDeviceInfoRecord> merged;
        for (const auto& r : list) {
            kelp::BdAddr address;
            std::copy_n(r.bytes.begin() + kelp::WeaveDeviceInfoRecord::kAddressOffset, address.size(),
                        address.begin());
            merged.insert_or_assign(address, r);
        }
        benchmark::DoNotOptimize(merged);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
}
BENCHMARK(BM_Merge256_StdMap)->Unit(benchmark::kMicrosecond);

void BM_Merge256_WeaveCloudMerge(benchmark::State& state) {
    const auto list = records();
    kelp::WeavePairingManager* manager = kelp::WeavePairingManager::instance();
    manager->resetForTesting();
    manager->deviceInfoReceived(list.data(), list.size());
    for (auto _ : state) manager->deviceInfoReceived(list.data(), list.size());
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
    // The map is a floor: it holds the merged records, the manager also keeps
    // them in the credential store. Three times an insert is what a store
    // that batches its writes into one transaction can reach.
    state.SetLabel("vs BM_Merge256_StdMap; floor; goal <= 3x");
    manager->resetForTesting();
}
BENCHMARK(BM_Merge256_WeaveCloudMerge)->Unit(benchmark::kMicrosecond);

} // namespace
