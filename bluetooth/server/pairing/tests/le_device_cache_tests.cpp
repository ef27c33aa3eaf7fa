/*
 * Exercises the Bluetooth LE device cache, which keeps paired devices in one SQLite file and other
 * devices in a second one that opens only after the first unlock since boot. The cases share a
 * fixture that gives each its own directory tree, sets the limit overrides, and opens the cache
 * with a replaceable unlock check. Expected results are checked twice over: through the cache's
 * own calls, and through separate SQLite connections and file tests that look at what reached the
 * disk. Migration cases put old files in place before opening, because the paired data is migrated
 * during initialization and the rest at the unlock. The last case drives the proxy with a
 * simulated boot and unlock instead of the fixture.
 */
#include "bluetooth/server/le/le_device_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "platform/lockvault/lockvault.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;

// An address is held in the low 48 bits, with its kind in the byte above: 00 for public, 01 for
// random. So this value is the one written as "Public 00:11:22:33:44:01" in the stored text form.
constexpr uint64_t kPublicA = 0x00'0011'2233'4401ull;
constexpr uint64_t kPublicB = 0x00'0011'2233'4402ull;
// The text form is "Random C0:11:22:33:44:03"; the migration of the earlier cache file relies on
// that match when it looks its paired row up by this constant.
constexpr uint64_t kRandomC = 0x01'C011'2233'4403ull;

// Different values of n give different identifiers, and the 0x10 filling keeps the result apart
// from the all-zero UUID even for n = 0.
LeDeviceUuid uuidOf(uint8_t n) {
    LeDeviceUuid u{};
    u.fill(0x10);
    u[15] = n;
    return u;
}

// With both counters left at 0 an unpaired record counts as seen, not connected: a non-zero
// lastConnection is what moves it to the connected kind.
LeDeviceRecord record(uint8_t n, uint64_t address, bool paired, int32_t seen = 0, int32_t connection = 0) {
    LeDeviceRecord r;
    r.uuid = uuidOf(n);
    r.address = address;
    r.paired = paired;
    r.lastSeen = seen;
    r.lastConnection = connection;
    return r;
}

// Gives only the permission bits, since the mask drops the file type, so the result compares
// directly with octal values such as 0600. A missing path gives -1, which equals no mode.
int fileMode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The error_code form of the iterator yields an empty range when the directory can't be opened, so
// a missing directory counts as no corrupt files instead of throwing.
std::vector<fs::path> corruptFiles(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().string().ends_with(".corrupt")) out.push_back(e.path());
    return out;
}

// Records the report made when the protected cache has loaded. The fields are atomic because the
// report may arrive on another thread while a test polls for it.
struct Listener : LeDeviceCacheEventListener {
    std::atomic<int> calls{0};
    // Starting at -1 tells "not reported yet" from a reported 0, which is what an empty cache
    // gives.
    std::atomic<int32_t> seen{-1}, connection{-1};
    void protectedCacheLoaded(int32_t s, int32_t c) override {
        seen = s;
        connection = c;
        // The count goes up last, so a test that has seen calls == 1 can read both values without
        // a further wait.
        ++calls;
    }
};

class LeDeviceCacheTest : public ::testing::Test {
protected:
    // Also called by hand in the case that loops over damaged files, so it must give a fresh tree
    // on every call and not only once per case. The listener isn't reset here.
    void SetUp() override {
        // Static, so the number goes on rising across the fixture objects that the framework makes
        // for the separate cases, and no directory name is used twice in a run.
        static int serial = 0;
        base = tessel::testing::testRoot() / ("lecache-" + std::to_string(++serial));
        locations = LeDeviceCacheLocations::under(base);
        // Both overrides are set by every case, so no case meets another's.
        setLimits(0, 0);
    }
    // The cache goes first so that it no longer works on files in the tree being deleted. The
    // error_code form keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        cache.reset();
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Zero stands for no override, because values below 1 are ignored and the built-in limits then
    // hold.
    static void setLimits(uint32_t seen, uint32_t connected) {
        DebugSettings::instance()->setUInt("LeDeviceCache", "MaxSeenOnDisk", seen);
        DebugSettings::instance()->setUInt("LeDeviceCache", "MaxConnectedOnDisk", connected);
    }
    // Replaces any cache the fixture holds. With unlocked false only the paired cache is opened; a
    // test then swaps the check and calls tryLoadProtectedCache to play the unlock.
    LeDeviceCache& open(bool unlocked = true) {
        cache = std::make_unique<LeDeviceCache>(locations);
        // The check must be in place before initialization, which consults it to decide whether
        // the other cache may be opened. The flag is captured by value since the parameter is gone
        // once this method returns.
        cache->setUnlockedSinceBootCheck([unlocked] { return unlocked; });
        // A non-fatal check, because ASSERT_TRUE returns without a value and so can't be used in a
        // method that returns a reference.
        EXPECT_TRUE(cache->initializeDatabases(&listener, nullptr));
        return *cache;
    }
    fs::path file(int type) const { return locations.directory / LeDeviceCache::fileNameForType(type); }
    // The rows of a table as (ROWID, LastSeenTime, LastConnectionTime, Uuid).
    struct Row {
        int64_t rowid, seen, connection;
        std::string uuid;
    };
    // Reads through a connection of its own, so the result is what is stored in the file and not
    // what the cache object believes. A file or table that can't be read gives an empty list, the
    // same as a table with no rows.
    std::vector<Row> rows(int type) {
        std::vector<Row> out;
        sqlite3* db = nullptr;
        // Read-only mode also keeps SQLite from creating a missing file, which would spoil later
        // checks for its existence.
        if (sqlite3_open_v2(file(type).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            const std::string sql = std::string("SELECT ROWID, LastSeenTime, LastConnectionTime, Uuid FROM ") +
                                    LeDeviceCache::tableNameForType(type) + " ORDER BY ROWID";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
                while (sqlite3_step(s) == SQLITE_ROW)
                    out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                                   reinterpret_cast<const char*>(sqlite3_column_text(s, 3))});
            // The statement has to be finalized before the close, or sqlite3_close refuses with a
            // busy result and the connection stays open. Finalizing a null statement, as after a
            // failed prepare, does nothing.
            sqlite3_finalize(s);
        }
        // Needed after a failed open as well, since SQLite usually hands back a handle then too;
        // closing null is harmless.
        sqlite3_close(db);
        return out;
    }
    // The table holds these rows, in ROWID order.
    void expectRows(int type, const std::vector<Row>& expected) {
        const auto got = rows(type);
        // Sizes must agree before the loop indexes both lists. This failure returns only from the
        // helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].rowid, expected[i].rowid);
            EXPECT_EQ(got[i].seen, expected[i].seen) << got[i].uuid;
            EXPECT_EQ(got[i].connection, expected[i].connection) << got[i].uuid;
            EXPECT_EQ(got[i].uuid, expected[i].uuid);
        }
    }
    // Changes a cache file behind the cache's back, to store values in a form that a test chooses
    // itself. Without an explicit transaction the statement commits on its own before the
    // connection closes.
    void sql(int type, const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file(type).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Must run before open, since migration looks for the list then. The contents are dictionaries
    // named after the tables, each keyed by the device's UUID text.
    void writeLegacyPlist(const prim::Ref<prim::Dictionary>& contents) {
        fs::create_directories(locations.legacyPlist.parent_path());
        ASSERT_TRUE(prim::writePlistFile(locations.legacyPlist, *contents, prim::PlistFormat::Binary));
    }

    fs::path base;
    LeDeviceCacheLocations locations;
    // Declared before the cache, so it is destroyed after it: the cache holds a pointer to it.
    Listener listener;
    std::unique_ptr<LeDeviceCache> cache;
};

// Every field goes to its column and comes back; the paired flag is the table's.
TEST_F(LeDeviceCacheTest, RecordsRoundTripThroughBothTables) {
    LeDeviceCache& c = open();
    LeDeviceRecord paired = record(1, kRandomC, true, 4, 9);
    paired.resolvedAddress = kPublicA;
    paired.hasResolvedAddress = true;
    // Both kinds of quote are in the name to show that it reaches the SQL as data and comes back
    // unchanged.
    paired.name = "Kelp's \"watch\"";
    paired.nameOrigin = kLeNameOriginGap;
    paired.serviceChanged = true;
    paired.tags = {"Watch", "FastConnection"};
    paired.cloudIdentifier = "cloud-1";
    LeDeviceRecord other = record(2, kPublicB, false, 7, 0);
    other.name = "Tag";
    other.nameOrigin = kLeNameOriginAdvertisement;
    c.writeDevice(paired);
    c.writeDevice(other);

    // Holds copies, so changing paired further down doesn't alter the expectations. The name hides
    // the fixture's rows method in this test, hence the explicit this-> below.
    const struct {
        LeDeviceRecord expected;
    } rows[] = {{paired}, {other}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected.name);
        auto got = c.readDevice(row.expected.uuid);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->address, row.expected.address);
        EXPECT_EQ(got->hasResolvedAddress, row.expected.hasResolvedAddress);
        EXPECT_EQ(got->resolvedAddress, row.expected.resolvedAddress);
        EXPECT_EQ(got->name, row.expected.name);
        EXPECT_EQ(got->nameOrigin, row.expected.nameOrigin);
        EXPECT_EQ(got->lastSeen, row.expected.lastSeen);
        EXPECT_EQ(got->lastConnection, row.expected.lastConnection);
        EXPECT_EQ(got->serviceChanged, row.expected.serviceChanged);
        EXPECT_EQ(got->tags, row.expected.tags);
        EXPECT_EQ(got->cloudIdentifier, row.expected.cloudIdentifier);
        EXPECT_EQ(got->paired, row.expected.paired);
    }
    // A write replaces the device's row wherever it was: now unpaired.
    paired.paired = false;
    // The row leaves the paired table and joins the other one. There device 1 counts as connected
    // because its lastConnection is 9, and device 2 as seen because its own is 0.
    c.writeDevice(paired);
    EXPECT_TRUE(this->rows(kLeCachePaired).empty());
    EXPECT_EQ(this->rows(kLeCacheOther).size(), 2u);
    EXPECT_FALSE(c.readDevice(paired.uuid)->paired);
    EXPECT_EQ(c.connectedDeviceCount(), 1);
    EXPECT_EQ(c.seenDeviceCount(), 1);
}

// Paired devices are found by their resolved address too, others only by Address.
TEST_F(LeDeviceCacheTest, ReadByAddressLooksAtTheResolvedAddressOfPairedDevicesOnly) {
    LeDeviceCache& c = open();
    LeDeviceRecord paired = record(1, kRandomC, true);
    paired.resolvedAddress = kPublicA;
    paired.hasResolvedAddress = true;
    LeDeviceRecord other = record(2, 0x01'C011'2233'4499ull, false, 1);
    other.resolvedAddress = kPublicB;
    // The resolved address is set on the unpaired device too, so the last row of the table below
    // proves that the lookup passes it over, not that it was absent.
    other.hasResolvedAddress = true;
    c.writeDevice(paired);
    c.writeDevice(other);
    const struct {
        uint64_t address;
        int expectedDevice; // 0 none
    } table[] = {{kRandomC, 1}, {kPublicA, 1}, {0x01'C011'2233'4499ull, 2}, {kPublicB, 0}};
    for (const auto& row : table) {
        auto got = c.readDeviceByAddress(row.address);
        if (row.expectedDevice == 0) {
            EXPECT_FALSE(got) << LeAddressToString(row.address);
        } else {
            ASSERT_TRUE(got) << LeAddressToString(row.address);
            EXPECT_EQ(got->uuid, uuidOf(uint8_t(row.expectedDevice)));
            EXPECT_EQ(got->paired, row.expectedDevice == 1);
        }
    }
}

// Three legacy devices land in ascending (LastConnectionTime, LastSeenTime)
// order as ROWIDs 1, 2, 3 and their non-zero counters become those ranks.
TEST_F(LeDeviceCacheTest, MigrationOrdersTheLegacyDevicesAndRenumbersTheirCounters) {
    // The devices share one address, so the checks below tell them apart by UUID and name only.
    const auto device = [](const char* name, int seen, int connection) {
        return prim::dict({{"Name", name},
                           {"NameOrigin", 2},
                           {"Address", "Public 00:11:22:33:44:55"},
                           {"LastSeenTime", seen},
                           {"LastConnectionTime", connection},
                           {"GATTServiceChangeConfig", 1},
                           {"Tags", prim::array({"A", "B"})},
                           {"NimbraIdentifier", "n"}});
    };
    const char* kFirst = "00000000-0000-0000-0000-000000000001";
    const char* kSecond = "00000000-0000-0000-0000-000000000002";
    const char* kThird = "00000000-0000-0000-0000-000000000003";
    const char* kPairedId = "00000000-0000-0000-0000-0000000000AA";
    // As (connection, seen) pairs the other devices are never (0, 9), seven (7, 4) and fifty (50,
    // 8). Sorting by seen time alone would put never last, so the expected order shows that the
    // connection time comes first.
    writeLegacyPlist(prim::dict({
        {"OtherDevices", prim::dict({{kSecond, device("seven", 4, 7)},
                                     {kThird, device("fifty", 8, 50)},
                                     {kFirst, device("never", 9, 0)}})},
        {"PairedDevices", prim::dict({{kPairedId, device("paired", 3, 3)}})},
    }));

    LeDeviceCache& c = open(/*unlocked=*/false);
    ASSERT_EQ(rows(kLeCachePaired).size(), 1u);
    EXPECT_TRUE(fs::exists(locations.legacyPlist)) << "kept until the other cache is migrated";

    // Still locked, so this attempt must leave the other cache closed and the legacy list in place
    // for the later one.
    c.tryLoadProtectedCache();
    EXPECT_FALSE(c.isLoaded(kLeCacheOther));
    c.setUnlockedSinceBootCheck([] { return true; });
    c.tryLoadProtectedCache();
    ASSERT_TRUE(c.isLoaded(kLeCacheOther));
    // Seen counters 9, 4 and 8 become the ranks 1, 2 and 3. The connection counters 7 and 50
    // become 2 and 3, while the 0 stays 0, as turning it into a rank would make a device that
    // never connected count as connected.
    ASSERT_NO_FATAL_FAILURE(expectRows(kLeCacheOther, {{1, 1, 0, kFirst}, {2, 2, 2, kSecond}, {3, 3, 3, kThird}}));
    EXPECT_FALSE(fs::exists(locations.legacyPlist));
    EXPECT_TRUE(fs::exists(locations.legacyPlistBackup));
    EXPECT_EQ(fileMode(locations.legacyPlistBackup), 0600);
    EXPECT_EQ(c.connectedDeviceCount(), 2);
    EXPECT_EQ(c.seenDeviceCount(), 1);
    // The report may come after the load call has returned, so the test polls before it reads the
    // values.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return listener.calls == 1; }));
    // The listener gets the highest counters in use, not the device counts, which are 1 seen and 2
    // connected here.
    EXPECT_EQ(listener.seen, 3);
    EXPECT_EQ(listener.connection, 3);

    LeDeviceUuid id{};
    ASSERT_TRUE(LeDeviceUuidFromString(kThird, &id));
    auto fifty = c.readDevice(id);
    ASSERT_TRUE(fifty);
    EXPECT_EQ(fifty->name, "fifty");
    EXPECT_EQ(fifty->tags, (std::set<std::string>{"A", "B"}));
    EXPECT_TRUE(fifty->serviceChanged);
    EXPECT_EQ(fifty->cloudIdentifier, "n");
}

// The daemon's earlier single cache file (both tables, the same columns):
// each new cache takes its rows once in recency order, the paired one from
// boot, the other at the first unlock, after which the file is gone; a
// later start migrates nothing again.
TEST_F(LeDeviceCacheTest, TheEarlierCacheFileMigratesOnceAndIsRemoved) {
    const char* kSeen = "00000000-0000-0000-0000-0000000000B1";
    const char* kConnected = "00000000-0000-0000-0000-0000000000B2";
    const char* kPairedId = "00000000-0000-0000-0000-0000000000B3";
    {
        fs::create_directories(locations.earlierCache.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(locations.earlierCache.c_str(), &db), SQLITE_OK);
        std::string script;
        for (const char* table : {"PairedDevices", "OtherDevices"})
            script += std::string("CREATE TABLE ") + table +
                      " (Uuid TEXT PRIMARY KEY, Name TEXT, NameOrigin INTEGER, Address TEXT, ResolvedAddress TEXT, "
                      "LastSeenTime INTEGER, LastConnectionTime INTEGER, GATTServiceChangeConfig INTEGER, Tags TEXT, "
                      "NimbraIdentifier TEXT);";
        // The more recent device is inserted first, so copying the rows in their stored order
        // would give the wrong ROWIDs. By (connection, seen) the order is (0, 70), then (40, 90).
        script += std::string("INSERT INTO OtherDevices VALUES ('") + kConnected +
                  "', 'connected', 2, 'Public 00:11:22:33:44:01', NULL, 90, 40, 0, 'T', NULL);"
                  "INSERT INTO OtherDevices VALUES ('" + kSeen +
                  "', 'seen', 2, 'Public 00:11:22:33:44:02', NULL, 70, 0, 0, NULL, NULL);"
                  "INSERT INTO PairedDevices VALUES ('" + kPairedId +
                  "', 'paired''s', 2, 'Random C0:11:22:33:44:03', NULL, 5, 5, 1, NULL, 'cloud');";
        EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Opening while locked migrates the paired row alone. The file must outlive this step, as it
    // still holds the only copy of the other rows.
    LeDeviceCache& c = open(/*unlocked=*/false);
    const auto paired = rows(kLeCachePaired);
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(paired[0].uuid, kPairedId);
    // The stored counter 5 became rank 1, the row being the only one in its table.
    EXPECT_EQ(paired[0].seen, 1);
    auto found = c.readDeviceByAddress(kRandomC);
    ASSERT_TRUE(found) << "the paired record reads before the first unlock";
    // The doubled quote in the script is SQL's way to write one quote, so the migrated name holds
    // a single one.
    EXPECT_EQ(found->name, "paired's");
    EXPECT_TRUE(found->paired);
    EXPECT_EQ(found->cloudIdentifier, "cloud");
    EXPECT_TRUE(fs::exists(locations.earlierCache)) << "kept until the other cache has its rows";

    c.setUnlockedSinceBootCheck([] { return true; });
    c.tryLoadProtectedCache();
    ASSERT_TRUE(c.isLoaded(kLeCacheOther));
    ASSERT_NO_FATAL_FAILURE(expectRows(kLeCacheOther, {{1, 1, 0, kSeen}, {2, 2, 2, kConnected}}));
    EXPECT_EQ(c.connectedDeviceCount(), 1);
    EXPECT_EQ(c.seenDeviceCount(), 1);
    EXPECT_FALSE(fs::exists(locations.earlierCache));

    // Once: a new start finds both caches and nothing more to migrate.
    cache.reset();
    LeDeviceCache& again = open();
    EXPECT_EQ(rows(kLeCachePaired).size(), 1u);
    EXPECT_EQ(rows(kLeCacheOther).size(), 2u);
    EXPECT_TRUE(again.isLoaded(kLeCacheOther));
}

// A file there that is no database migrates nothing and is removed all the
// same once the other cache is made, so it is not tried at every start.
TEST_F(LeDeviceCacheTest, AnUnreadableEarlierCacheFileIsRemovedOnce) {
    fs::create_directories(locations.earlierCache.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // cache opens.
    std::ofstream(locations.earlierCache) << "not a database at all, just some bytes to fill a page";
    LeDeviceCache& c = open();
    EXPECT_TRUE(c.isLoaded(kLeCachePaired));
    EXPECT_TRUE(c.isLoaded(kLeCacheOther));
    EXPECT_TRUE(rows(kLeCachePaired).empty());
    EXPECT_TRUE(rows(kLeCacheOther).empty());
    EXPECT_FALSE(fs::exists(locations.earlierCache));
}

// The limits are reached one kind at a time, and each write evicts at most
// the one oldest row of its kind.
TEST_F(LeDeviceCacheTest, EvictionKeepsEachKindAtItsLimit) {
    setLimits(3, 2);
    LeDeviceCache& c = open();
    EXPECT_EQ(c.maxSeenDevices(), 3);
    EXPECT_EQ(c.maxConnectedDevices(), 2);
    // Seen times are 11, 12 and 13, which fills the seen limit of 3 exactly.
    for (uint8_t n = 1; n <= 3; ++n) c.writeDevice(record(n, kPublicA + n, false, 10 + n));
    ASSERT_EQ(c.seenDeviceCount(), 3);

    // Updating a seen device removes its own row first: nothing is evicted.
    c.writeDevice(record(1, kPublicA + 1, false, 20));
    EXPECT_EQ(rows(kLeCacheOther).size(), 3u);
    EXPECT_TRUE(c.readDevice(uuidOf(2)));

    // A fourth seen device evicts the smallest LastSeenTime (device 2: 12).
    c.writeDevice(record(4, kPublicA + 4, false, 30));
    EXPECT_FALSE(c.readDevice(uuidOf(2)));
    EXPECT_EQ(c.seenDeviceCount(), 3);

    // Connected rows count apart: 0 → non-zero moves device 3 over.
    c.writeDevice(record(3, kPublicA + 3, false, 13, 5));
    EXPECT_EQ(c.seenDeviceCount(), 2);
    EXPECT_EQ(c.connectedDeviceCount(), 1);
    // The seen time of 0 doesn't matter here: the connection counter alone decides the kind. The
    // counters are now 5, 6 and, with the next write, 7 against a limit of 2, so device 3 with its
    // 5 goes.
    c.writeDevice(record(5, kPublicA + 5, false, 0, 6));
    c.writeDevice(record(6, kPublicA + 6, false, 0, 7));
    EXPECT_FALSE(c.readDevice(uuidOf(3))) << "the oldest connection went";
    EXPECT_EQ(c.connectedDeviceCount(), 2);
    // Seen devices 1 and 4 and connected devices 5 and 6 remain.
    EXPECT_EQ(rows(kLeCacheOther).size(), 4u);
    // Paired devices are never counted or evicted.
    for (uint8_t n = 7; n <= 10; ++n) c.writeDevice(record(n, kPublicB + n, true, 1, 1));
    EXPECT_EQ(rows(kLeCachePaired).size(), 4u);
}

// Overrides below 1 are ignored; without them the limits are 1000 and 5000.
TEST_F(LeDeviceCacheTest, InvalidOverridesLeaveTheDefaultLimits) {
    // SetUp has already stored 0 for both overrides, which is the invalid value under test.
    LeDeviceCache& c = open();
    EXPECT_EQ(c.maxSeenDevices(), 1000);
    EXPECT_EQ(c.maxConnectedDevices(), 5000);
}

// A file that is no database, or one without its table, is set aside as
// ".corrupt" and a new one made; a legacy list present then fills it.
TEST_F(LeDeviceCacheTest, UnreadableCachesAreSetAsideAndRecreated) {
    const struct {
        const char* name;
        bool garbage; // else a database without the device table
        bool legacy;
        size_t rowsAfter;
    } table[] = {
        {"bytes that are no database", true, false, 0},
        {"a database without its table", false, false, 0},
        {"no database, a legacy list", true, true, 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Each row of the table needs an untouched tree, or a ".corrupt" file left by the row
        // before would raise the count. The framework's own TearDown cleans up after the last one.
        TearDown();
        SetUp();
        fs::create_directories(locations.directory);
        if (row.garbage) {
            std::ofstream(file(kLeCachePaired)) << "this is not an SQLite file, only some bytes.....................";
        } else {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file(kLeCachePaired).c_str(), &db), SQLITE_OK);
            // This makes a valid SQLite file that opens without error, so the damage shows only
            // when the device table is looked for.
            sqlite3_exec(db,
                         "CREATE TABLE _SqliteDatabaseProperties(key TEXT, value TEXT);"
                         "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', 2)",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        // The entry has nothing but an address, so the row count also shows that the remaining
        // fields are optional in a legacy list.
        if (row.legacy)
            writeLegacyPlist(prim::dict({{"PairedDevices", prim::dict({{"00000000-0000-0000-0000-000000000001",
                                                                        prim::dict({{"Address", "Public 00:11:22:33:44:01"}})}})}}));
        // Opened locked, so only the paired file is handled and exactly one file can have been set
        // aside.
        LeDeviceCache& c = open(false);
        EXPECT_EQ(corruptFiles(locations.directory).size(), 1u);
        EXPECT_EQ(rows(kLeCachePaired).size(), row.rowsAfter);
        // The replacement must take writes and not merely exist.
        c.writeDevice(record(9, kPublicB, true));
        EXPECT_TRUE(c.readDevice(uuidOf(9)));
        EXPECT_EQ(fileMode(file(kLeCachePaired)), 0600);
    }
}

// The files are the owner's: 0600 in a 0700 directory, a moved one too.
TEST_F(LeDeviceCacheTest, FilesAreTheOwnersOnlyAndMoveFromTheirFormerPlace) {
    fs::create_directories(locations.formerDirectory);
    {
        // A real cache makes the file in the former directory. Its other paths name things that
        // don't exist, so it has nothing to migrate, and the inner scope destroys it before the
        // cache under test moves the file.
        LeDeviceCache former(LeDeviceCacheLocations{locations.formerDirectory, base / "none", base / "none.plist",
                                                    base / "none-backup.plist", base / "none.sqlite"});
        former.setUnlockedSinceBootCheck([] { return false; });
        ASSERT_TRUE(former.initializeDatabases(nullptr, nullptr));
        former.writeDevice(record(1, kPublicA, true));
    }
    ::chmod((locations.formerDirectory / LeDeviceCache::fileNameForType(kLeCachePaired)).c_str(), 0644);
    // The file was just widened to 0644, so a plain move would keep that mode; the 0600 expected
    // below shows that it is tightened on the way.
    LeDeviceCache& c = open(true);
    EXPECT_FALSE(fs::exists(locations.formerDirectory / LeDeviceCache::fileNameForType(kLeCachePaired)));
    EXPECT_TRUE(c.readDevice(uuidOf(1)));
    EXPECT_EQ(fileMode(locations.directory), 0700);
    EXPECT_EQ(fileMode(file(kLeCachePaired)), 0600);
    EXPECT_EQ(fileMode(file(kLeCacheOther)), 0600);
}

// A paired device is looked for in both tables, rebuilt when the caller
// has the keys, and stale paired rows of its address go.
TEST_F(LeDeviceCacheTest, LoadPairedDeviceFindsRebuildsAndDropsDuplicates) {
    LeDeviceCache& c = open();
    c.writeDevice(record(1, kPublicA, false, 3));
    const LeDeviceUuid one = uuidOf(1);
    // Device 1 exists only as an unpaired row, so this covers the fallback to the second table.
    // The returned record is marked paired although the stored one was not.
    auto found = c.loadPairedDevice(&one, kPublicA, true);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->paired) << "found only among the other devices";

    const LeDeviceUuid two = uuidOf(2);
    // With true, a device found in neither table gives no result and leaves no row behind; with
    // false, as below, it is rebuilt from the identifier and address, and stored.
    EXPECT_FALSE(c.loadPairedDevice(&two, kPublicB, /*ifMissing=*/true));
    EXPECT_FALSE(c.readDevice(two));
    auto rebuilt = c.loadPairedDevice(&two, kPublicB, false);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->uuid, two);
    EXPECT_TRUE(rebuilt->hasResolvedAddress);
    EXPECT_EQ(rebuilt->resolvedAddress, kPublicB);
    ASSERT_TRUE(c.readDevice(two));
    EXPECT_TRUE(c.readDevice(two)->paired);

    // Without an identifier one is derived from the address, the same each time.
    auto derived = c.loadPairedDevice(nullptr, kRandomC, false);
    ASSERT_TRUE(derived);
    EXPECT_NE(derived->uuid, LeDeviceUuid{});
    // The row has to go first, or the next call could simply find it by address and would prove
    // nothing about how the identifier is derived.
    c.removeDevice(*derived, false);
    auto again = c.loadPairedDevice(nullptr, kRandomC, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uuid, derived->uuid);

    // Two stale paired rows of B's address: counted, then removed.
    c.writeDevice(record(3, kPublicB, true));
    LeDeviceRecord stale = record(4, kRandomC, true);
    stale.resolvedAddress = kPublicB;
    stale.hasResolvedAddress = true;
    c.writeDevice(stale);
    // Device 3 matches by its address and device 4 by its resolved one. Device 2 has the same
    // address but is the one being kept, so it isn't counted: 2, not 3.
    EXPECT_EQ(c.duplicatePairedDevicesForAddress(kPublicB, two), 2);
    // The device is found this time, not rebuilt, so the removal of duplicates has to happen on
    // that path too.
    ASSERT_TRUE(c.loadPairedDevice(&two, kPublicB, true));
    EXPECT_EQ(c.duplicatePairedDevicesForAddress(kPublicB, two), 0);
    EXPECT_FALSE(c.readDevice(uuidOf(3)));
    EXPECT_FALSE(c.readDevice(uuidOf(4)));
    EXPECT_TRUE(c.readDevice(two));
}

// Escapes older caches wrote for quotes read back as the quotes.
TEST_F(LeDeviceCacheTest, EscapedNamesReadBackWithTheirQuotes) {
    // The codes 900, 901 and 902 stand for the curly apostrophe, the straight one and the
    // backtick. An incomplete code such as "///9" is left as it is.
    const struct {
        const char* stored;
        const char* read;
    } table[] = {
        {"Kim///901s Tag", "Kim's Tag"},
        {"Kim///900s Tag", "Kim\xE2\x80\x99s Tag"},
        {"///902tick///902", "`tick`"},
        {"///9", "///9"},
        {"plain", "plain"},
    };
    for (const auto& row : table) EXPECT_EQ(LeDeviceCache::nameFromSanitizedName(row.stored), row.read) << row.stored;
    LeDeviceCache& c = open();
    c.writeDevice(record(1, kPublicA, true));
    // Written straight into the table so that the row holds the escaped form; reading it back
    // shows that readDevice applies the conversion. No WHERE is needed with a single row.
    sql(kLeCachePaired, "UPDATE PairedDevices SET Name = 'Kim///901s Tag', NameOrigin = 2");
    EXPECT_EQ(c.readDevice(uuidOf(1))->name, "Kim's Tag");
}

// Before the first unlock the other cache is not there: its writes and
// removals change nothing, paired devices work.
TEST_F(LeDeviceCacheTest, BeforeTheFirstUnlockOnlyThePairedCacheWorks) {
    LeDeviceCache& c = open(false);
    EXPECT_TRUE(c.isLoaded(kLeCachePaired));
    EXPECT_FALSE(c.isLoaded(kLeCacheOther));
    EXPECT_FALSE(fs::exists(file(kLeCacheOther)));
    c.writeDevice(record(1, kPublicA, false, 1));
    c.writeDevice(record(2, kPublicB, true));
    EXPECT_FALSE(c.readDevice(uuidOf(1)));
    EXPECT_TRUE(c.readDevice(uuidOf(2)));
    // Removal without an open cache must be a quiet no-op, and the count below must give 0 instead
    // of failing.
    c.removeDevice(record(1, kPublicA, false), false);
    EXPECT_EQ(c.seenDeviceCount(), 0);
    // Has no result to check; it only has to get through with one cache closed.
    c.printDebug();
}

// A daemon started before the first unlock loads the protected cache when
// that unlock comes, and reports its counters.
TEST(LeDeviceCacheProxyTest, TheFirstUnlockLoadsTheProtectedCache) {
    // Outside the inner scope, so that it outlives the proxy which reports to it.
    Listener listener;
    // Puts the lock state back to before the first unlock. No unlock check is set on the cache
    // here, so the state simulated by lockvault is what decides.
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    {
        auto own = std::make_unique<LeDeviceCache>(
            LeDeviceCacheLocations::under(tessel::testing::testRoot() / "first-unlock"));
        LeDeviceCacheProxy proxy(std::move(own));
        ASSERT_TRUE(proxy.initialize(&listener));
        EXPECT_FALSE(proxy.isProtectedCacheLoaded());
        proxy.tryLoadProtectedCache();
        EXPECT_FALSE(proxy.isProtectedCacheLoaded()) << "still locked since boot";

        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        // Nothing calls tryLoadProtectedCache after the unlock: the proxy must notice the change
        // itself, which takes place asynchronously and so needs the wait.
        EXPECT_TRUE(tessel::testing::waitFor([&] { return proxy.isProtectedCacheLoaded(); }, std::chrono::seconds(20)));
        EXPECT_TRUE(tessel::testing::waitFor([&] { return listener.calls == 1; }));
        // The new cache is empty, so its highest counter is 0; the listener's initial -1 would
        // mean that no value came.
        EXPECT_EQ(listener.seen, 0);
        LeDeviceRecord seen = record(1, kPublicA, false, 2);
        proxy.writeDevice(seen);
        ASSERT_TRUE(proxy.readDeviceByAddress(kPublicA));
        proxy.removeDevice(seen);
        EXPECT_FALSE(proxy.readDevice(seen.uuid));
    }
    // The lock state outlasts this test, so it goes back to locked once the proxy is gone, and
    // later tests don't start out unlocked.
    EXPECT_TRUE(tessel::lockvault::simulateBoot());
}

} // namespace
} // namespace kelp
