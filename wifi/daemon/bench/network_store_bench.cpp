// The network-history store with 10,000 geotags over 1,000 networks.
//   NetworkStoreGeoTags: into a new store file, network after network, as
//     the daemon records them: the root network looked up by SSID and made,
//     five geotags in each band added and the band's geotags read back, one
//     save (child, root, file) per network.
//   NetworkStoreLocationQuery: the known networks seen within 160 m of a
//     place, through the controller over that store.
// Beside each, plain SQLite doing the same work on tables of the same rows:
// a transaction per network with its look-up, inserts and read-back, and a
// select of every geotag with its network, filtered by the same distance.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/paths.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_controller.h"
#include "wifi/daemon/wifi_network_store_model.h"

#ifndef SKEIN_STORE_MODEL
#error "SKEIN_STORE_MODEL names the shipped model file"
#endif

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr int kNetworks = 1000;
constexpr int kPlacesPerBand = 5; // the store keeps five per band
constexpr double kRadius = 160;

// Network i's place k: networks 2 km apart in latitude, places 1 km apart
// in longitude, so that no two geotags merge.
double latitudeOf(int network) { return 40.0 + network * 0.018; }
double longitudeOf(int place) { return 11.0 + place * 0.0125; }
std::string ssidOf(int network) { return "Net-" + std::to_string(network); }

Ref<WiFiNetworkStoreController> openStore(bool fresh) {
    auto model = WiFiNetworkStoreController::modelPath();
    std::filesystem::create_directories(model.parent_path());
    std::filesystem::copy_file(SKEIN_STORE_MODEL, model, std::filesystem::copy_options::overwrite_existing);
    if (fresh) std::filesystem::remove_all(WiFiNetworkStoreController::storePath().parent_path());
    auto store = prim::make<WiFiNetworkStoreController>();
    store->loadNetworksFromObjectGraphStore();
    while (!store->isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return store;
}

void fillStore(WiFiNetworkStoreController* store) {
    auto* moc = store->childMOC.get();
    moc->performAndWait([&] {
        for (int i = 0; i < kNetworks; ++i) {
            auto record = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", ssidOf(i)}}).get()));
            GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(record.get(), moc);
            if (!root) root = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(record.get(), moc);
            for (const char* band : {"lowerBandGeoTags", "higherBandGeoTags"}) {
                for (int k = 0; k < kPlacesPerBand; ++k) {
                    GndManagedObject* tag = moc->insertNewObject("GeoTag");
                    auto place = Ref<WiFiLocation>::adopt(
                        WiFiLocationCreate(latitudeOf(i), longitudeOf(k), 10, prim::Date::now().get()));
                    GeoTag::updateWithLocationBssid(tag, place.get(), prim::String::make("2:0:0:0:0:1").get());
                    root->addToMany(band, tag);
                }
                benchmark::DoNotOptimize(root->toMany(band).size());
            }
            store->saveChangesToStore();
        }
    });
    store->rootMOC->performAndWait([] {});
}

void NetworkStoreGeoTags(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    for (auto _ : state) {
        state.PauseTiming();
        auto store = openStore(true);
        state.ResumeTiming();
        fillStore(store.get());
    }
    state.SetItemsProcessed(state.iterations() * kNetworks * kPlacesPerBand * 2);
}

// ---- plain SQLite --------------------------------------------------------------------

sqlite3* openPlain(bool fresh) {
    auto path = tessel::paths::resolve("bench/plain-geotags.sqlite");
    std::filesystem::create_directories(path.parent_path());
    if (fresh) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE IF NOT EXISTS Network (Z_PK INTEGER PRIMARY KEY, ssid TEXT, authFlag INTEGER);"
                 "CREATE INDEX IF NOT EXISTS NetworkSSID ON Network (ssid);"
                 "CREATE TABLE IF NOT EXISTS GeoTag (Z_PK INTEGER PRIMARY KEY, bssid TEXT, date REAL, latitude REAL,"
                 " longitude REAL, lowerBandNetwork INTEGER, higherBandNetwork INTEGER);"
                 "CREATE INDEX IF NOT EXISTS GeoTagLower ON GeoTag (lowerBandNetwork);"
                 "CREATE INDEX IF NOT EXISTS GeoTagHigher ON GeoTag (higherBandNetwork);",
                 nullptr, nullptr, nullptr);
    return db;
}

struct Statement {
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    sqlite3_stmt* s = nullptr;
};

void fillPlain(sqlite3* db) {
    Statement find(db, "SELECT Z_PK FROM Network WHERE ssid = ?");
    Statement network(db, "INSERT INTO Network (ssid, authFlag) VALUES (?, 0)");
    Statement lower(db, "INSERT INTO GeoTag (bssid, date, latitude, longitude, lowerBandNetwork) VALUES (?, ?, ?, ?, ?)");
    Statement higher(db, "INSERT INTO GeoTag (bssid, date, latitude, longitude, higherBandNetwork) VALUES (?, ?, ?, ?, ?)");
    Statement countLower(db, "SELECT COUNT(*) FROM GeoTag WHERE lowerBandNetwork = ?");
    Statement countHigher(db, "SELECT COUNT(*) FROM GeoTag WHERE higherBandNetwork = ?");
    for (int i = 0; i < kNetworks; ++i) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const std::string ssid = ssidOf(i);
        sqlite3_bind_text(find.s, 1, ssid.c_str(), -1, SQLITE_TRANSIENT);
        int64_t id = sqlite3_step(find.s) == SQLITE_ROW ? sqlite3_column_int64(find.s, 0) : 0;
        sqlite3_reset(find.s);
        if (!id) {
            sqlite3_bind_text(network.s, 1, ssid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(network.s);
            sqlite3_reset(network.s);
            id = sqlite3_last_insert_rowid(db);
        }
        for (auto [insert, count] : {std::pair{lower.s, countLower.s}, std::pair{higher.s, countHigher.s}}) {
            for (int k = 0; k < kPlacesPerBand; ++k) {
                sqlite3_bind_text(insert, 1, "2:0:0:0:0:1", -1, SQLITE_STATIC);
                sqlite3_bind_double(insert, 2, prim::Date::now()->secondsSinceReferenceDate());
                sqlite3_bind_double(insert, 3, latitudeOf(i));
                sqlite3_bind_double(insert, 4, longitudeOf(k));
                sqlite3_bind_int64(insert, 5, id);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_bind_int64(count, 1, id);
            sqlite3_step(count);
            benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
            sqlite3_reset(count);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
}

void NetworkStoreGeoTags_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = openPlain(true);
        state.ResumeTiming();
        fillPlain(db);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kNetworks * kPlacesPerBand * 2);
}

// ---- the location query --------------------------------------------------------------

// Near network 500's third place.
Ref<WiFiLocation> queryPlace() {
    return Ref<WiFiLocation>::adopt(WiFiLocationCreate(latitudeOf(500) + 0.0005, longitudeOf(2), 10, prim::Date::now().get()));
}

void NetworkStoreLocationQuery(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    auto store = openStore(true);
    fillStore(store.get());
    auto place = queryPlace();
    size_t found = 0;
    for (auto _ : state) {
        auto networks = Ref<prim::Array>::adopt(store->copyNetworksAvailableAtLocation(place.get()));
        found = networks ? networks->size() : 0;
    }
    if (found != 1) state.SkipWithError("the query should find one network");
}

void NetworkStoreLocationQuery_Baseline(benchmark::State& state) {
    sqlite3* db = openPlain(true);
    fillPlain(db);
    auto place = queryPlace();
    size_t found = 0;
    for (auto _ : state) {
        Statement all(db, "SELECT n.Z_PK, n.ssid, n.authFlag, g.latitude, g.longitude FROM GeoTag g JOIN Network n"
                          " ON n.Z_PK = g.lowerBandNetwork OR n.Z_PK = g.higherBandNetwork ORDER BY n.Z_PK");
        auto networks = prim::Array::make();
        int64_t last = 0;
        while (sqlite3_step(all.s) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(all.s, 0);
            auto tag = Ref<WiFiLocation>::adopt(
                WiFiLocationCreate(sqlite3_column_double(all.s, 3), sqlite3_column_double(all.s, 4), 0, nullptr));
            if (id == last || WiFiLocationGetDistanceFromLocation(tag.get(), place.get()) > kRadius) continue;
            last = id;
            networks->append(prim::str(reinterpret_cast<const char*>(sqlite3_column_text(all.s, 1))));
        }
        found = networks->size();
    }
    sqlite3_close(db);
    if (found != 1) state.SkipWithError("the query should find one network");
}

} // namespace

BENCHMARK(NetworkStoreGeoTags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NetworkStoreGeoTags_Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NetworkStoreLocationQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(NetworkStoreLocationQuery_Baseline)->Unit(benchmark::kMillisecond);
