// 256 Weave device information records from the cloud merged by the Weave
// pairing key manager (the merge the cloud synchronisation runs when the
// cloud sends its list), beside the same records put into a std::map by
// their addresses, in the same run:
//
//   BM_Merge256_OneTransaction / BM_Merge256_WeaveCloudMerge
//   (and BM_Merge256_StdMap, the floor of the work)
//
// All take the same 152-byte records in the same order. The map keys each
// by its address in a fresh map. The one-transaction baseline makes the
// writes of a merge the plain way: one SQLite connection, opened once, on a
// table of the credential store's shape holding every device's item, and
// in one transaction the five key writes of every device, each replacing
// the item with the device's five keys. The merge decodes each record,
// finds its device, updates the device model (services, Device ID,
// settings, name), updates the manager's record, and then writes every
// record's keys to the key store. The records are merged once before the
// figures are taken, so the runs time a synchronisation of devices the
// manager already knows (the stack not started, as when the cloud answers
// before the stack is up).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/weave_device_info.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/pairing/key_store.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace {

constexpr size_t kRecords = 256;

kelp::AccessoryKey keyOf(size_t i, uint8_t kind) {
    kelp::AccessoryKey k{};
    for (size_t b = 0; b < k.size(); ++b) k[b] = uint8_t(i * 7 + b + kind);
    k[0] = kind;
    return k;
}

std::vector<kelp::WeaveDeviceInfo> infos() {
    std::vector<kelp::WeaveDeviceInfo> out;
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
        out.push_back(info);
    }
    return out;
}

std::vector<kelp::WeaveDeviceInfoRecord> records() {
    std::vector<kelp::WeaveDeviceInfoRecord> out;
    for (const auto& info : infos()) out.push_back(kelp::EncodeWeaveDeviceInfo(info));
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

// Each device's item as the key store keeps it: its five key texts in one
// binary property list.
std::vector<std::string> items() {
    std::vector<std::string> items;
    for (const auto& info : infos()) {
        auto dict = tessel::prim::Dictionary::make();
        auto put = [&](uint32_t kind, const uint8_t* bytes, size_t length) {
            dict->set(kelp::BTCSClassicKeyName(kind), tessel::prim::String::make(kelp::KeyStoreFormatKeyText(bytes, length)));
        };
        put(kelp::kBTCSWeaveAccKey, info.accessoryKey.data(), 16);
        put(kelp::kBTCSWeaveAccEncKey, info.encKey.data(), 16);
        put(kelp::kBTCSWeaveAccIrk, info.irk.data(), 16);
        put(kelp::kBTCSWeaveAccHint, info.hint.data(), 16);
        put(kelp::kBTCSWeaveAccRatchet, kelp::WeaveRatchetItem(info.ratchet, 0).data(), 5);
        auto bytes = tessel::prim::writePlist(*dict, tessel::prim::PlistFormat::Binary);
        items.emplace_back(bytes->begin(), bytes->end());
    }
    return items;
}

void BM_Merge256_OneTransaction(benchmark::State& state) {
    const auto list = infos();
    const auto items = ::items();
    const auto path = tessel::paths::resolve("one_transaction.db");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        return;
    }
    sqlite3_exec(db,
                 "CREATE TABLE credentials (store INTEGER NOT NULL, service TEXT NOT NULL, account TEXT NOT NULL,"
                 " secret BLOB NOT NULL, accessible TEXT NOT NULL, synchronizable INTEGER NOT NULL DEFAULT 0,"
                 " created REAL NOT NULL, modified REAL NOT NULL, label TEXT NOT NULL DEFAULT '',"
                 " access_group TEXT NOT NULL DEFAULT '', sync_view_hint TEXT NOT NULL DEFAULT '',"
                 " PRIMARY KEY (store, service, account, access_group))",
                 nullptr, nullptr, nullptr);
    std::vector<std::string> accounts;
    for (size_t i = 0; i < list.size(); ++i)
        accounts.push_back(
            kelp::BTCSAccountOf(list[i].address.data()));
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO credentials (store, service, account, secret, accessible, created, modified,"
                       " access_group) VALUES (0, 'KelpClient', ?1, ?2, 'AlwaysThisDeviceOnly', 0, 0,"
                       " 'com.corvex.bluetooth')",
                       -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        sqlite3_bind_text(insert, 1, accounts[i].data(), int(accounts[i].size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, items[i].data(), int(items[i].size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db,
                       "UPDATE credentials SET secret = ?1, modified = ?2 WHERE store = 0 AND service = 'KelpClient'"
                       " AND account = ?3 AND access_group = 'com.corvex.bluetooth'",
                       -1, &update, nullptr);
    double modified = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < items.size(); ++i) {
            for (int key = 0; key < 5; ++key) {
                sqlite3_bind_blob(update, 1, items[i].data(), int(items[i].size()), SQLITE_STATIC);
                sqlite3_bind_double(update, 2, modified += 1);
                sqlite3_bind_text(update, 3, accounts[i].data(), int(accounts[i].size()), SQLITE_STATIC);
                if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update failed");
                sqlite3_reset(update);
            }
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
}
BENCHMARK(BM_Merge256_OneTransaction)->Unit(benchmark::kMicrosecond);

void BM_Merge256_WeaveCloudMerge(benchmark::State& state) {
    const auto list = records();
    kelp::WeavePairingManager* manager = kelp::WeavePairingManager::instance();
    manager->resetForTesting();
    manager->deviceInfoReceived(list.data(), list.size());
    for (auto _ : state) manager->deviceInfoReceived(list.data(), list.size());
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
    // The merge does more than the store's writes (decoding, the device
    // model), but writes only what changed, in one transaction.
    state.SetLabel("vs BM_Merge256_OneTransaction; goal <= 2x");
    manager->resetForTesting();
}
BENCHMARK(BM_Merge256_WeaveCloudMerge)->Unit(benchmark::kMicrosecond);

} // namespace
