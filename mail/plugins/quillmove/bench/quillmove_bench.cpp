// Converting 10,000 "VIP-senders" entries into the VIP file, beside a plain
// libplist read and write of the same records in the same run: the plain
// pass is the least any conversion must do (parse the stored list, write
// the file), so comparing against it shows what the migrator's reading of
// the defaults, its rules and its atomic write cost on top of it.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/plugins/quillcommon/quillon_container.h"
#include "mail/plugins/quillmove/quillmove.h"
#include "platform/base/paths.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/primlib/plist.h"

namespace {

namespace fs = std::filesystem;
using namespace tessel;

constexpr int kEntries = 10000;

// The list an older device kept: a name for most, one to three addresses.
const prim::Ref<prim::Dictionary>& legacySenders() {
    static const prim::Ref<prim::Dictionary> senders = [] {
        auto out = prim::Dictionary::make();
        for (int i = 0; i < kEntries; ++i) {
            auto entry = prim::Dictionary::make();
            if (i % 7 != 0) entry->set(quillmove::kLegacyVIPNameKey, "Person " + std::to_string(i));
            auto addresses = prim::Array::make();
            for (int a = 0; a <= i % 3; ++a)
                addresses->append("person" + std::to_string(i) + "." + std::to_string(a) + "@example" + std::to_string(i % 50) + ".com");
            entry->set(quillmove::kLegacyVIPAddressesKey, addresses);
            char id[40];
            std::snprintf(id, sizeof id, "6F1C2A00-%08d", i);
            out->set(id, entry);
        }
        return out;
    }();
    return senders;
}

// The same records as the defaults file holds them.
const std::vector<uint8_t>& legacyBytes() {
    static const std::vector<uint8_t> bytes = [] {
        auto wrapped = prim::dict({{quillmove::kVIPSendersKey, legacySenders()}});
        return prim::writePlist(*wrapped, prim::PlistFormat::Binary).value();
    }();
    return bytes;
}

// The migrator's step: the list read from the application's defaults,
// converted, written as the VIP file and removed from the defaults.
void BM_MigrateVIPs(benchmark::State& state) {
    state.SetLabel("vs BM_PlainPlistReadWrite; goal <= 3x");
    auto defaults = quillcommon::openQuillonContainerDomain();
    if (!defaults) {
        state.SkipWithError("no container preferences");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!defaults.value()->setValue(quillmove::kVIPSendersKey, legacySenders()) || !defaults.value()->synchronize())
            state.SkipWithError("cannot store the list");
        state.ResumeTiming();
        quillmove::Quillmove migrator;
        (void)migrator._migrateVIPs();
        state.PauseTiming();
        if (defaults.value()->copyValue(quillmove::kVIPSendersKey)) state.SkipWithError("the list was not converted");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_MigrateVIPs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The conversion rules alone, on records already read.
void BM_ConvertVIPSenders(benchmark::State& state) {
    for (auto _ : state) {
        auto converted = quillmove::convertVIPSenders(*legacySenders());
        benchmark::DoNotOptimize(converted.vips);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ConvertVIPSenders)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: libplist parses the stored records and writes them as XML to a
// file, with no rules, no renaming and no defaults.
void BM_PlainPlistReadWrite(benchmark::State& state) {
    const fs::path target = paths::resolve("bench/VIPs-plain.plist");
    fs::create_directories(target.parent_path());
    const auto& bytes = legacyBytes();
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
        plist_t list = root ? plist_dict_get_item(root, quillmove::kVIPSendersKey) : nullptr;
        char* xml = nullptr;
        uint32_t length = 0;
        if (list) plist_to_xml(list, &xml, &length);
        if (!xml) state.SkipWithError("libplist could not read the records");
        else std::ofstream(target, std::ofstream::binary | std::ofstream::trunc).write(xml, length);
        plist_to_xml_free(xml);
        plist_free(root);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlainPlistReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

