// The legacy LE device property list, as an older release left it: any
// bytes migrate into fresh caches without harm, every device entry of a
// table becomes one row, the counters become ranks, and the list is moved
// aside once both caches hold it.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bluetooth/server/le/le_device_cache.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;

// Device entries the migration takes: a text key and a dictionary.
int64_t entries(const prim::Ref<prim::Dictionary>& list, const char* table) {
    auto devices = list ? list->getDict(table) : nullptr;
    if (!devices) return 0;
    int64_t n = 0;
    for (const auto& e : *devices)
        if (prim::cast<prim::String>(e.key) && prim::cast<prim::Dictionary>(e.value)) ++n;
    return n;
}

struct Counts {
    int64_t rows = 0, maxSeen = 0, maxConnection = 0;
};

Counts countsOf(const fs::path& file, const char* table) {
    Counts c;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const std::string sql = std::string("SELECT COUNT(), MAX(LastSeenTime), MAX(LastConnectionTime) FROM ") + table;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            c = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)};
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const fs::path base = tessel::paths::resolve("le-legacy-fuzz");
    const kelp::LeDeviceCacheLocations locations = kelp::LeDeviceCacheLocations::under(base);
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(locations.legacyPlist.parent_path(), ec);
    std::ofstream(locations.legacyPlist, std::fstream::binary).write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    auto read = prim::readPlist(std::string_view(reinterpret_cast<const char*>(bytes), size));
    const prim::Ref<prim::Dictionary> list = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;

    {
        kelp::LeDeviceCache cache(locations);
        cache.setUnlockedSinceBootCheck([] { return true; });
        if (!cache.initializeDatabases(nullptr, nullptr)) std::abort();
        if (!cache.isLoaded(kelp::kLeCachePaired) || !cache.isLoaded(kelp::kLeCacheOther)) std::abort();
        if (fs::exists(locations.legacyPlist)) std::abort(); // moved aside once both hold it
        if (!fs::exists(locations.legacyPlistBackup)) std::abort();
        // Every stored row reads, or is skipped; nothing else happens.
        if (auto devices = list ? list->getDict("OtherDevices") : nullptr) {
            for (const auto& e : *devices) {
                auto key = prim::cast<prim::String>(e.key);
                kelp::LeDeviceUuid uuid{};
                if (key && kelp::LeDeviceUuidFromString(key->value(), &uuid)) (void)cache.readDevice(uuid);
            }
        }
        cache.printDebug();
    }
    for (int type : {kelp::kLeCachePaired, kelp::kLeCacheOther}) {
        const char* table = kelp::LeDeviceCache::tableNameForType(type);
        const Counts c = countsOf(locations.directory / kelp::LeDeviceCache::fileNameForType(type), table);
        if (c.rows != entries(list, table)) std::abort();
        // The counters became ranks among the rows.
        if (c.maxSeen > c.rows || c.maxConnection > c.rows) std::abort();
    }
    return 0;
}
