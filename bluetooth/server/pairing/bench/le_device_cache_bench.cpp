// Finding one device among 10,000 in the LE device cache's other-devices
// table, beside a plain prepared SQLite query on the same table, in the
// same run:
//
//   BM_FindDevice_PreparedQuery / BM_FindDevice_LeDeviceCache
//
// Both look the same identifiers up in the same shuffled order, every one
// present, and build the same record from the row. The baseline keeps one
// prepared statement and steps it; the cache goes through its proxy's
// queue, looks in the paired table first (a miss) and prepares its
// statements per call, as every read of the daemon does.
//
// And a memory row: what the daemon's LE device state holds resident once
// it has met each of 1,000 devices of its cache, beside the cache's files
// (BM_LeDevices1000Resident).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_device_cache.h"
#include "platform/base/paths.h"
#include "platform/testing/bench_memory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 10000;

kelp::LeDeviceUuid uuidOf(int i) {
    kelp::LeDeviceUuid u{};
    u.fill(0x5A);
    u[12] = uint8_t(i >> 24);
    u[13] = uint8_t(i >> 16);
    u[14] = uint8_t(i >> 8);
    u[15] = uint8_t(i);
    return u;
}

// Caches holding `count` other devices under `directory`.
kelp::LeDeviceCacheLocations writeCaches(const char* directory, int count) {
    auto l = kelp::LeDeviceCacheLocations::under(tessel::paths::resolve(directory));
    {
        // Made by the cache itself, so the schema is the cache's own.
        kelp::LeDeviceCache cache(l);
        cache.setUnlockedSinceBootCheck([] { return true; });
        if (!cache.initializeDatabases(nullptr, nullptr)) std::abort();
    }
    sqlite3* db = nullptr;
    const fs::path file = l.directory / kelp::LeDeviceCache::fileNameForType(kelp::kLeCacheOther);
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO OtherDevices (Uuid, Name, NameOrigin, Address, ResolvedAddress, LastSeenTime, "
                       "LastConnectionTime, GATTServiceChangeConfig, Tags, NimbraIdentifier) VALUES "
                       "(?1, ?2, 1, ?3, NULL, ?4, ?5, 0, 'Seen', '')",
                       -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string uuid = kelp::LeDeviceUuidString(uuidOf(i));
        const std::string name = "Device " + std::to_string(i);
        char address[32];
        std::snprintf(address, sizeof address, "Random C0:00:00:%02X:%02X:%02X", (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                      i & 0xFF);
        sqlite3_bind_text(insert, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, address, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, i + 1);
        sqlite3_bind_int(insert, 5, i % 5 == 0 ? i + 1 : 0);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return l;
}

// The caches with 10,000 other devices, written once for the whole run.
const kelp::LeDeviceCacheLocations& filledLocations() {
    static const kelp::LeDeviceCacheLocations locations = writeCaches("le-cache-bench", kDevices);
    return locations;
}

std::vector<kelp::LeDeviceUuid> lookups() {
    std::vector<kelp::LeDeviceUuid> out;
    for (int i = 0; i < kDevices; ++i) out.push_back(uuidOf(i));
    std::shuffle(out.begin(), out.end(), std::mt19937(26));
    return out;
}

void BM_FindDevice_PreparedQuery(benchmark::State& state) {
    const auto& l = filledLocations();
    sqlite3* db = nullptr;
    const fs::path file = l.directory / kelp::LeDeviceCache::fileNameForType(kelp::kLeCacheOther);
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Uuid, Name, NameOrigin, Address, ResolvedAddress, LastSeenTime, LastConnectionTime, "
                       "GATTServiceChangeConfig, Tags, NimbraIdentifier FROM OtherDevices WHERE Uuid = ?1",
                       -1, &select, nullptr);
    const auto order = lookups();
    size_t i = 0;
    for (auto _ : state) {
        const std::string uuid = kelp::LeDeviceUuidString(order[i++ % order.size()]);
        sqlite3_bind_text(select, 1, uuid.c_str(), int(uuid.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW) std::abort();
        kelp::LeDeviceRecord record;
        kelp::LeDeviceUuidFromString(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), &record.uuid);
        record.name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        record.nameOrigin = sqlite3_column_int(select, 2);
        kelp::ParseLeAddressText(reinterpret_cast<const char*>(sqlite3_column_text(select, 3)), &record.address);
        record.lastSeen = sqlite3_column_int(select, 5);
        record.lastConnection = sqlite3_column_int(select, 6);
        record.tags.insert(reinterpret_cast<const char*>(sqlite3_column_text(select, 8)));
        benchmark::DoNotOptimize(record);
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindDevice_PreparedQuery);

void BM_FindDevice_LeDeviceCache(benchmark::State& state) {
    auto cache = std::make_unique<kelp::LeDeviceCache>(filledLocations());
    cache->setUnlockedSinceBootCheck([] { return true; });
    kelp::LeDeviceCacheProxy proxy(std::move(cache));
    if (!proxy.initialize(nullptr)) std::abort();
    const auto order = lookups();
    size_t i = 0;
    for (auto _ : state) {
        auto record = proxy.readDevice(order[i++ % order.size()]);
        if (!record) std::abort();
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("vs BM_FindDevice_PreparedQuery; goal <= 3x");
}
BENCHMARK(BM_FindDevice_LeDeviceCache);

// kelpd with 1,000 LE devices in its cache: the growth of the resident set
// from before the cache is opened to after the LE device manager has looked
// up every one of them (it keeps the most recent in memory and reads the
// rest from the cache when asked), beside the size of the cache's files.
void BM_LeDevices1000Resident(benchmark::State& state) {
    constexpr int kCount = 1000;
    const auto locations = writeCaches("le-cache-memory-bench", kCount);
    double dataBytes = 0;
    for (const auto& entry : fs::directory_iterator(locations.directory))
        if (entry.is_regular_file()) dataBytes += double(entry.file_size());
    double growth = 0;
    for (auto _ : state) {
        const double before = tessel::bench::residentBytes();
        auto cache = std::make_unique<kelp::LeDeviceCache>(locations);
        cache->setUnlockedSinceBootCheck([] { return true; });
        auto proxy = std::make_unique<kelp::LeDeviceCacheProxy>(std::move(cache));
        if (!proxy->initialize(nullptr)) {
            state.SkipWithError("the cache did not open");
            return;
        }
        kelp::LeDeviceManager manager(std::move(proxy));
        for (int i = 0; i < kCount; ++i) {
            if (!manager.isKnownDevice(uuidOf(i))) {
                state.SkipWithError("a device of the cache was not found");
                return;
            }
        }
        growth = tessel::bench::residentBytes() - before;
        benchmark::DoNotOptimize(manager);
    }
    tessel::bench::reportResident(state, growth, dataBytes, "goal <= 3x");
}
BENCHMARK(BM_LeDevices1000Resident)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
