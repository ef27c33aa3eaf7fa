#include "bluetooth/server/le/le_device_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <sstream>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"

namespace kelp {

namespace fs = std::filesystem;
namespace prim = tessel::prim;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "LeDeviceCache");

constexpr const char* kQueueName = "com.corvex.KelpClient.LeDeviceCache";
constexpr const char* kLegacyPlistName = "com.corvex.KelpClient.ledevices.plist";
constexpr const char* kEarlierCache = "Library/Bluetooth/com.corvex.KelpClient.LeDeviceCache.sqlite";
constexpr const char* kColumns =
    "Uuid, Name, NameOrigin, Address, ResolvedAddress, LastSeenTime, LastConnectionTime, "
    "GATTServiceChangeConfig, Tags, NimbraIdentifier";
constexpr const char* kSchema =
    "DROP TABLE IF EXISTS _SqliteDatabaseProperties;"
    "CREATE TABLE _SqliteDatabaseProperties(key TEXT, value TEXT, UNIQUE(key));"
    "INSERT INTO _SqliteDatabaseProperties (key, value) VALUES ('_ClientVersion', %d);"
    "DROP TABLE IF EXISTS %s;"
    "CREATE TABLE %s(Uuid TEXT, Name TEXT, NameOrigin INT, Address TEXT, ResolvedAddress TEXT, LastSeenTime INT, "
    "LastConnectionTime INT, GATTServiceChangeConfig INT, Tags TEXT, NimbraIdentifier TEXT);";

// Table names come from tableNameForType only; no outside text is formatted in.
std::string withTable(const char* format, int type) {
    const char* table = LeDeviceCache::tableNameForType(type);
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += table;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void bindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(s, column))) : "";
}

std::string joinTags(const std::set<std::string>& tags) {
    std::string text;
    for (const auto& tag : tags) {
        if (!text.empty()) text += ',';
        text += tag;
    }
    return text;
}

std::string errorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Runs statements without outside values; a failure is logged with
// `failure`, which takes the code and the database's message.
bool execScript(sqlite3* db, const std::string& sql, std::string_view failure) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    kLog.error(failure, sqlite3_errcode(db), errorText(db));
    return false;
}

// The file is the owner's only, in a directory that is too: it holds the
// names and addresses of the devices near the owner.
void restrictFile(const fs::path& path) { ::chmod(path.c_str(), 0600); }

bool ensurePrivateDirectory(const fs::path& dir, std::string* error) {
    std::error_code ec;
    const bool existed = fs::is_directory(dir, ec);
    if (!tessel::paths::ensureDirectory(dir, 0700)) {
        *error = std::strerror(errno);
        return false;
    }
    if (existed) ::chmod(dir.c_str(), 0700);
    return true;
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S_%m-%d-%Y", &local);
    return text;
}

int32_t numberOf(const prim::Ref<prim::Dictionary>& d, const char* key) {
    auto n = d->get<prim::Number>(key);
    if (auto b = d->get<prim::Boolean>(key)) return b->value() ? 1 : 0;
    return n ? int32_t(n->int64Value()) : 0;
}

} // namespace

bool LeDeviceUuidFromString(const std::string& text, LeDeviceUuid* uuid) {
    if (text.size() != 36) return false;
    LeDeviceUuid out{};
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k, ++i) {
            const char c = text[i];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0 || i == 8 || i == 13 || i == 18 || i == 23) return false;
            v = v * 16 + d;
        }
        out[byte++] = uint8_t(v);
    }
    if (uuid) *uuid = out;
    return true;
}

// ---- Places ------------------------------------------------------------------------------------

LeDeviceCacheLocations LeDeviceCacheLocations::system() {
    LeDeviceCacheLocations l;
    l.directory = LeDeviceCache::databaseContainerURL();
    l.formerDirectory = tessel::paths::resolve("var/mobile/Library/KelpClient");
    l.legacyPlist = tessel::paths::resolve("var/mobile/Library/Preferences") / kLegacyPlistName;
    l.legacyPlistBackup = l.formerDirectory / kLegacyPlistName;
    l.earlierCache = tessel::paths::resolve(kEarlierCache);
    return l;
}

LeDeviceCacheLocations LeDeviceCacheLocations::under(const fs::path& base) {
    LeDeviceCacheLocations l;
    l.directory = base / "Library/Database";
    l.formerDirectory = base / "var/mobile/Library/KelpClient";
    l.legacyPlist = base / "var/mobile/Library/Preferences" / kLegacyPlistName;
    l.legacyPlistBackup = l.formerDirectory / kLegacyPlistName;
    l.earlierCache = base / kEarlierCache;
    return l;
}

fs::path LeDeviceCache::databaseContainerURL() {
    std::string container;
    SystemSettings::instance()->getContainerPath(container);
    return fs::path(container) / "Library/Database";
}

const char* LeDeviceCache::tableNameForType(int type) { return type == kLeCachePaired ? "PairedDevices" : "OtherDevices"; }
const char* LeDeviceCache::friendlyNameForType(int type) {
    return type == kLeCachePaired ? "paired devices" : "other devices";
}
const char* LeDeviceCache::fileNameForType(int type) {
    return type == kLeCachePaired ? "com.corvex.KelpClient.ledevices.paired.db"
                                  : "com.corvex.KelpClient.ledevices.other.db";
}

std::string LeDeviceCache::nameFromSanitizedName(std::string name) {
    static const std::pair<const char*, const char*> kEscapes[] = {
        {"///900", "\xE2\x80\x99"}, {"///901", "'"}, {"///902", "`"}};
    for (const auto& [from, to] : kEscapes) {
        const std::string f(from), t(to);
        for (size_t at = name.find(f); at != std::string::npos; at = name.find(f, at + t.size()))
            name.replace(at, f.size(), t);
    }
    return name;
}

// ---- Life ----------------------------------------------------------------------------------------

LeDeviceCache* LeDeviceCache::sharedInstance() {
    static LeDeviceCache* cache = new LeDeviceCache(LeDeviceCacheLocations::system());
    return cache;
}

LeDeviceCache::LeDeviceCache(LeDeviceCacheLocations locations)
    : locations_(std::move(locations)), unlockedSinceBoot_([] { return tessel::lockvault::isUnlockedSinceBoot(); }) {
    const auto override = [](const char* key, const char* kind, int32_t* limit) {
        int32_t value = 0;
        if (!DebugSettings::instance()->getInt("LeDeviceCache", key, &value)) return;
        if (value > 0) {
            kLog.notice("Using override value (%d) for max number of %s devices to be cached on disk", value, kind);
            *limit = value;
        } else {
            kLog.error("Ignoring invalid override value (%d) for max number of %s devices to be cached on disk", value,
                       kind);
        }
    };
    override("MaxConnectedOnDisk", "connected", &maxConnectedDevices_);
    override("MaxSeenOnDisk", "seen", &maxSeenDevices_);
}

LeDeviceCache::~LeDeviceCache() { shutdown(); }

void LeDeviceCache::shutdown() {
    if (firstUnlockToken_ >= 0) tessel::notify::cancel(firstUnlockToken_);
    firstUnlockToken_ = -1;
    *alive_ = false;
    forgetListener(nullptr);
    for (int type : {kLeCachePaired, kLeCacheOther}) {
        sqlite3_finalize(writeStatement(type));
        writeStatement(type) = nullptr;
        sqlite3_close(database(type));
        database(type) = nullptr;
    }
}

void LeDeviceCache::forgetListener(LeDeviceCacheEventListener* listener) {
    std::lock_guard<std::mutex> guard(listener_->mutex);
    if (listener == nullptr || listener_->listener == listener) listener_->listener = currentListener_ = nullptr;
}

void LeDeviceCache::setUnlockedSinceBootCheck(std::function<bool()> check) { unlockedSinceBoot_ = std::move(check); }

bool LeDeviceCache::isLoaded(int type) const {
    return (type == kLeCachePaired ? pairedDatabase_ : otherDatabase_) != nullptr;
}

// ---- Loading ---------------------------------------------------------------------------------------

bool LeDeviceCache::initializeDatabases(LeDeviceCacheEventListener* listener, tessel::dispatch::QueuePtr queue) {
    // Taken only for a change: a report in flight holds it while it waits
    // for the listener's own lock, which our caller may hold.
    if (listener != currentListener_) {
        std::lock_guard<std::mutex> guard(listener_->mutex);
        listener_->listener = currentListener_ = listener;
    }
    std::string error;
    if (!ensurePrivateDirectory(locations_.directory, &error))
        kLog.error("Could not create directory at path \"%s\" with error %s", locations_.directory.string(), error);

    if (firstUnlockToken_ < 0 && queue) {
        std::weak_ptr<bool> alive = alive_;
        tessel::notify::registerDispatch(tessel::lockvault::kFirstUnlockNotification, &firstUnlockToken_, queue,
                                         [this, alive](int) {
                                             auto still = alive.lock();
                                             if (!still || !*still || isLoaded(kLeCacheOther)) return;
                                             kLog.notice("Received first unlock notification - loading protected cache");
                                             loadProtectedCacheAndReport();
                                         });
    }

    if (!isLoaded(kLeCachePaired) && !loadDatabase(kLeCachePaired)) {
        kLog.error("Failed to load '%s' cache", friendlyNameForType(kLeCachePaired));
        return false;
    }
    int64_t paired = 0;
    readIntFromDatabase(pairedDatabase_, "SELECT COUNT() FROM PairedDevices", &paired);
    kLog.notice("Paired device cache contains %d device(s)", int(paired));

    if (!unlockedSinceBoot()) {
        kLog.notice("Ignoring request to load '%s' cache as we're before first unlock",
                    friendlyNameForType(kLeCacheOther));
        return true;
    }
    if (isLoaded(kLeCacheOther)) return true;
    if (!loadDatabase(kLeCacheOther)) {
        kLog.error("Failed to load '%s' cache", friendlyNameForType(kLeCacheOther));
        return false;
    }
    updateProtectedCacheMetrics();
    tessel::gnd::GndNotificationCenter::defaultCenter().postNotificationName("SystemLockvaultUnlocked");
    return true;
}

void LeDeviceCache::loadProtectedCacheAndReport() {
    if (loadDatabase(kLeCacheOther)) updateProtectedCacheMetrics();
    else kLog.error("Failed to load '%s' cache", friendlyNameForType(kLeCacheOther));
}

void LeDeviceCache::tryLoadProtectedCache() {
    if (isLoaded(kLeCacheOther) || !unlockedSinceBoot()) return;
    if (loadDatabase(kLeCacheOther)) updateProtectedCacheMetrics();
}

bool LeDeviceCache::loadDatabase(int type) {
    const fs::path target = locations_.directory / fileNameForType(type);
    const fs::path former = locations_.formerDirectory / fileNameForType(type);
    std::error_code ec;
    if (!fs::exists(target, ec) && fs::exists(former, ec)) {
        kLog.notice("Moving LE database from %s to %s", former.string(), target.string());
        // Earlier releases opened it to everyone for the move; it stays the owner's.
        restrictFile(former);
        if (fs::copy_file(former, target, ec)) {
            restrictFile(target);
            fs::remove(former, ec);
        } else {
            kLog.error("Failed to move old database to new path: %s", ec.message());
        }
    }

    prim::Ref<prim::Dictionary> plist;
    if (fs::exists(locations_.legacyPlist, ec)) {
        auto read = prim::readPlistFile(locations_.legacyPlist);
        if (read) plist = prim::cast<prim::Dictionary>(read.value());
        // A list that does not read migrates as an empty one.
        if (!plist) plist = prim::Dictionary::make();
    }
    int64_t version = plist ? 1 : 0;

    sqlite3*& db = database(type);
    if (fs::exists(target, ec)) {
        const int result = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (result != SQLITE_OK) {
            kLog.error("Failed to open '%s' cache at \"%s\", result is %d", friendlyNameForType(type), target.string(),
                       result);
            sqlite3_close(db);
            db = nullptr;
        } else {
            restrictFile(target);
            int64_t stored = 0;
            const bool readable =
                readIntFromDatabase(db, "SELECT value FROM _SqliteDatabaseProperties WHERE key = '_ClientVersion'",
                                    &stored);
            bool corrupt = !readable;
            if (readable) {
                version = stored;
                int64_t tables = 0;
                const bool counted = readIntFromDatabase(
                    db, "SELECT COUNT() FROM sqlite_master WHERE type = 'table' AND name = ?1", &tables,
                    [type](sqlite3_stmt* s) { bindText(s, 1, tableNameForType(type)); });
                if (!counted || tables == 0) {
                    corrupt = true;
                    version = 0;
                }
            }
            if (corrupt) {
                sqlite3_close(db);
                db = nullptr;
                const fs::path aside = target.string() + "." + localTimeText() + ".corrupt";
                fs::rename(target, aside, ec);
                for (const char* suffix : {"-wal", "-shm"}) fs::remove(target.string() + suffix, ec);
                kLog.error("Set aside unreadable '%s' cache as \"%s\"", friendlyNameForType(type), aside.string());
            }
        }
    }

    if (version == 0 || version == 1) {
        sqlite3_close(db);
        db = nullptr;
    }
    switch (version) {
    case 0:
        kLog.notice("Current '%s' cache version is: none", friendlyNameForType(type));
        if (!createDatabase(&db, type, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW)) return false;
        migrateEarlierCache(db, type);
        break;
    case 1:
        kLog.notice("Current '%s' cache version is: legacy plist", friendlyNameForType(type));
        if (!createDatabase(&db, type, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW)) return false;
        migratePlistData(plist, db, type);
        migrateEarlierCache(db, type);
        break;
    case kLeCacheClientVersion:
        kLog.notice("Current '%s' cache version is: up-to-date (v%d)", friendlyNameForType(type), int(version));
        break;
    default:
        break;
    }
    if (!db) return false;

    sqlite3_exec(db, "PRAGMA journal_mode = 'wal'", nullptr, nullptr, nullptr);
    kLog.notice("Successfully loaded '%s' cache from disk", friendlyNameForType(type));
    const std::string insert = withTable("INSERT INTO %s (", type) + kColumns +
                               ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    sqlite3_finalize(writeStatement(type));
    writeStatement(type) = nullptr;
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &writeStatement(type), nullptr) != SQLITE_OK)
        kLog.error("Failed to create prepared write statement for '%s' cache with error %d (%s)",
                   friendlyNameForType(type), sqlite3_errcode(db), errorText(db));
    return true;
}

bool LeDeviceCache::createDatabase(sqlite3** db, int type, const fs::path& path, int flags) {
    // Made 0600 before SQLite sees it; an empty file is an empty database.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    const int result = sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        kLog.error("Failed to create '%s' cache at \"%s\" with error %d (%s)", friendlyNameForType(type), path.string(),
                   result, errorText(*db));
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    kLog.notice("Creating new '%s' cache", friendlyNameForType(type));
    createTablesForDatabase(*db, type);
    return true;
}

bool LeDeviceCache::createTablesForDatabase(sqlite3* db, int type) {
    char version[16];
    std::snprintf(version, sizeof version, "%d", kLeCacheClientVersion);
    std::string script;
    for (const char* p = kSchema; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            script += version;
            ++p;
        } else if (p[0] == '%' && p[1] == 's') {
            script += tableNameForType(type);
            ++p;
        } else {
            script += *p;
        }
    }
    return execScript(db, script, "Failed to create tables with error %d (%s)");
}

void LeDeviceCache::migratePlistData(const prim::Ref<prim::Dictionary>& plist, sqlite3* db, int type) {
    kLog.notice("Migrating '%s' cache from legacy plist", friendlyNameForType(type));
    beginMigration(db);

    sqlite3_stmt* insert = nullptr;
    const std::string sql = std::string("INSERT INTO Temp (") + kColumns +
                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
        kLog.error("Failed to create prepared write statement for temporary cache with error %d (%s)",
                   sqlite3_errcode(db), errorText(db));
    } else if (auto devices = plist ? plist->getDict(tableNameForType(type)) : nullptr) {
        for (const auto& entry : *devices) {
            auto key = prim::cast<prim::String>(entry.key);
            auto device = prim::cast<prim::Dictionary>(entry.value);
            if (!key || !device) continue;
            const auto text = [&](int index, const char* name) {
                if (auto s = device->getString(name)) bindText(insert, index, *s);
                else sqlite3_bind_null(insert, index);
            };
            bindText(insert, 1, key->value());
            text(2, "Name");
            sqlite3_bind_int(insert, 3, numberOf(device, "NameOrigin"));
            text(4, "Address");
            text(5, "ResolvedAddress");
            sqlite3_bind_int(insert, 6, numberOf(device, "LastSeenTime"));
            sqlite3_bind_int(insert, 7, numberOf(device, "LastConnectionTime"));
            sqlite3_bind_int(insert, 8, numberOf(device, "GATTServiceChangeConfig"));
            if (auto tags = device->getArray("Tags")) {
                std::string joined;
                for (size_t i = 0; i < tags->size(); ++i) {
                    auto tag = tags->get<prim::String>(i);
                    if (!tag) continue;
                    if (!joined.empty()) joined += ',';
                    joined += tag->value();
                }
                bindText(insert, 9, joined);
            } else {
                sqlite3_bind_null(insert, 9);
            }
            text(10, "NimbraIdentifier");
            if (sqlite3_step(insert) != SQLITE_DONE)
                kLog.error("Failed to migrate device \"%s\" with error %d (%s)", key->value(), sqlite3_errcode(db),
                           errorText(db));
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
        }
    }
    sqlite3_finalize(insert);
    finishMigration(db, type);

    if (type != kLeCacheOther) return;
    kLog.notice("Backing up legacy plist from \"%s\" to \"%s\"", locations_.legacyPlist.string(),
                locations_.legacyPlistBackup.string());
    std::error_code ec;
    std::string error;
    ensurePrivateDirectory(locations_.legacyPlistBackup.parent_path(), &error);
    if (!fs::copy_file(locations_.legacyPlist, locations_.legacyPlistBackup, fs::copy_options::overwrite_existing, ec))
        kLog.error("Failed to backup legacy plist with error %s", ec.message());
    else
        restrictFile(locations_.legacyPlistBackup);
    if (!fs::remove(locations_.legacyPlist, ec) && ec)
        kLog.error("Failed to clean up legacy plist with error %s", ec.message());
}

void LeDeviceCache::beginMigration(sqlite3* db) {
    execScript(db,
               "DROP TABLE IF EXISTS Temp; "
               "CREATE TABLE Temp(Uuid TEXT, Name TEXT, NameOrigin INT, Address TEXT, ResolvedAddress TEXT, "
               "LastSeenTime INT, LastConnectionTime INT, GATTServiceChangeConfig INT, Tags TEXT, NimbraIdentifier TEXT)",
               "Failed to create temporary table with error %d (%s)");
}

void LeDeviceCache::finishMigration(sqlite3* db, int type) {
    // The rows after those already there (a plist's, then the earlier
    // cache's), in ascending order: each non-zero counter becomes its rank.
    execScript(db,
               withTable("INSERT INTO %s SELECT * FROM Temp ORDER BY LastConnectionTime,LastSeenTime ASC; "
                         "DROP TABLE Temp",
                         type),
               "Failed to insert from temporary table with error %d (%s)");
    execScript(db,
               withTable("UPDATE %s SET LastSeenTime = ROWID WHERE LastSeenTime > 0; "
                         "UPDATE %s SET LastConnectionTime = ROWID WHERE LastConnectionTime > 0",
                         type),
               "Failed to renumber the migrated devices with error %d (%s)");
}

// The daemon's earlier single cache file holds both tables with the same
// columns: each new cache takes its table's rows once, when it is made, and
// the file goes once the other cache (the last to load) has them, so that
// nothing is migrated twice.
void LeDeviceCache::migrateEarlierCache(sqlite3* db, int type) {
    const fs::path& earlier = locations_.earlierCache;
    std::error_code ec;
    if (earlier.empty() || !fs::is_regular_file(earlier, ec)) return;
    kLog.notice("Migrating '%s' cache from \"%s\"", friendlyNameForType(type), earlier.string());
    beginMigration(db);
    if (runStatement(db, "ATTACH DATABASE ?1 AS earlier", [&](sqlite3_stmt* s) { bindText(s, 1, earlier.string()); })) {
        const std::string copy = std::string("INSERT INTO Temp (") + kColumns + ") SELECT " + kColumns + " FROM earlier.%s";
        execScript(db, withTable(copy.c_str(), type), "Failed to read the earlier cache with error %d (%s)");
        execScript(db, "DETACH DATABASE earlier", "Failed to close the earlier cache with error %d (%s)");
    } else {
        kLog.error("Failed to open the earlier cache with error %d (%s)", sqlite3_errcode(db), errorText(db));
    }
    finishMigration(db, type);
    if (type != kLeCacheOther) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path file = earlier.string() + suffix;
        if (!fs::remove(file, ec) && ec) kLog.error("Failed to clean up the earlier cache with error %s", ec.message());
    }
}

void LeDeviceCache::updateProtectedCacheMetrics() {
    int64_t seen = 0, connected = 0, maxSeen = 0, maxConnected = 0;
    if (readIntFromDatabase(otherDatabase_,
                            "SELECT COUNT() FROM OtherDevices WHERE LastSeenTime > 0 AND LastConnectionTime = 0", &seen))
        seenDeviceCount_ = int32_t(seen);
    else
        kLog.error("Failed to count the number of last seen devices");
    if (readIntFromDatabase(otherDatabase_, "SELECT COUNT() FROM OtherDevices WHERE LastConnectionTime > 0", &connected))
        connectedDeviceCount_ = int32_t(connected);
    else
        kLog.error("Failed to count the number of last connected devices");
    if (!readIntFromDatabase(otherDatabase_, "SELECT MAX(LastSeenTime) FROM OtherDevices", &maxSeen)) {
        kLog.error("Failed to find the maximum last seen time");
        maxSeen = 0;
    }
    if (!readIntFromDatabase(otherDatabase_, "SELECT MAX(LastConnectionTime) FROM OtherDevices", &maxConnected)) {
        kLog.error("Failed to find the maximum last connected time");
        maxConnected = 0;
    }
    kLog.notice("Unpaired device cache contains %d connected device(s) and %d seen device(s)", connectedDeviceCount_,
                seenDeviceCount_);
    tessel::dispatch::Queue::global()->async(
        [slot = listener_, maxSeen = int32_t(maxSeen), maxConnected = int32_t(maxConnected)] {
            std::lock_guard<std::mutex> guard(slot->mutex);
            if (slot->listener) slot->listener->protectedCacheLoaded(maxSeen, maxConnected);
        });
}

// ---- Statements -------------------------------------------------------------------------------

bool LeDeviceCache::readIntFromDatabase(sqlite3* db, const std::string& sql, int64_t* value, const Binder& bind) {
    if (!db) return false;
    sqlite3_stmt* s = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        if (bind) bind(s);
        if (sqlite3_step(s) == SQLITE_ROW) {
            *value = sqlite3_column_int64(s, 0);
            ok = true;
        }
    }
    sqlite3_finalize(s);
    return ok;
}

bool LeDeviceCache::runStatement(sqlite3* db, const std::string& sql, const Binder& bind) {
    if (!db) return false;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        kLog.error("Failed to execute statement \"%s\" with error %d (%s)", sql, sqlite3_errcode(db), errorText(db));
        return false;
    }
    if (bind) bind(s);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
}

std::unique_ptr<LeDeviceRecord> LeDeviceCache::readDeviceFromDatabase(sqlite3* db, const std::string& sql,
                                                                      const Binder& bind) {
    if (!db) return nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        kLog.error("Failed to execute statement \"%s\" with error %d (%s)", sql, sqlite3_errcode(db), errorText(db));
        return nullptr;
    }
    if (bind) bind(s);
    std::unique_ptr<LeDeviceRecord> record;
    if (sqlite3_step(s) == SQLITE_ROW) {
        const std::string uuid = columnText(s, 0), address = columnText(s, 3);
        auto r = std::make_unique<LeDeviceRecord>();
        // A row whose identifier or address does not read is no device.
        if (LeDeviceUuidFromString(uuid, &r->uuid) && r->uuid != LeDeviceUuid{} && !address.empty() &&
            ParseLeAddressText(address, &r->address)) {
            if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
                const uint64_t resolved = LeAddressFromText(columnText(s, 4));
                if (resolved != 0) {
                    r->resolvedAddress = resolved;
                    r->hasResolvedAddress = true;
                }
            }
            if (sqlite3_column_type(s, 1) != SQLITE_NULL)
                r->updateName(nameFromSanitizedName(columnText(s, 1)), sqlite3_column_int(s, 2));
            r->lastSeen = sqlite3_column_int(s, 5);
            r->lastConnection = sqlite3_column_int(s, 6);
            r->serviceChanged = sqlite3_column_int(s, 7) != 0;
            std::stringstream tags(columnText(s, 8));
            for (std::string tag; std::getline(tags, tag, ',');)
                if (!tag.empty()) r->tags.insert(tag);
            r->cloudIdentifier = columnText(s, 9);
            r->paired = false;
            record = std::move(r);
        } else {
            kLog.error("Skipping damaged device \"%s\" of the LE device cache", uuid);
        }
    }
    sqlite3_finalize(s);
    return record;
}

// ---- Reads ---------------------------------------------------------------------------------------

std::unique_ptr<LeDeviceRecord> LeDeviceCache::readDevice(const LeDeviceUuid& uuid) {
    const std::string text = LeDeviceUuidString(uuid);
    const Binder bind = [&](sqlite3_stmt* s) { bindText(s, 1, text); };
    const std::string select = std::string("SELECT ") + kColumns + " FROM %s WHERE Uuid = ?1";
    if (auto record = readDeviceFromDatabase(pairedDatabase_, withTable(select.c_str(), kLeCachePaired), bind)) {
        record->paired = true;
        return record;
    }
    kLog.debug("Unable to locate device \"%{public}s\" in '%s' cache", text, friendlyNameForType(kLeCachePaired));
    if (!isLoaded(kLeCacheOther)) {
        kLog.debug("Ignoring read as '%s' cache has not been loaded yet", friendlyNameForType(kLeCacheOther));
        return nullptr;
    }
    auto record = readDeviceFromDatabase(otherDatabase_, withTable(select.c_str(), kLeCacheOther), bind);
    if (!record)
        kLog.debug("Unable to locate device \"%{public}s\" in '%s' cache", text, friendlyNameForType(kLeCacheOther));
    return record;
}

std::unique_ptr<LeDeviceRecord> LeDeviceCache::readDeviceByAddress(uint64_t address) {
    const std::string text = LeAddressToString(address);
    const Binder bind = [&](sqlite3_stmt* s) { bindText(s, 1, text); };
    const std::string columns = std::string("SELECT ") + kColumns;
    if (auto record = readDeviceFromDatabase(
            pairedDatabase_, withTable((columns + " FROM %s WHERE Address = ?1 OR ResolvedAddress = ?1").c_str(),
                                       kLeCachePaired),
            bind)) {
        record->paired = true;
        return record;
    }
    kLog.debug("Unable to locate device address %{private}s in '%s' cache", text, friendlyNameForType(kLeCachePaired));
    if (!isLoaded(kLeCacheOther)) {
        kLog.debug("Ignoring read as '%s' cache has not been loaded yet", friendlyNameForType(kLeCacheOther));
        return nullptr;
    }
    auto record = readDeviceFromDatabase(
        otherDatabase_, withTable((columns + " FROM %s WHERE Address = ?1").c_str(), kLeCacheOther), bind);
    if (!record)
        kLog.debug("Unable to locate device address %{private}s in '%s' cache", text,
                   friendlyNameForType(kLeCacheOther));
    return record;
}

std::unique_ptr<LeDeviceRecord> LeDeviceCache::loadPairedDevice(const LeDeviceUuid* uuid, uint64_t address,
                                                                bool ifMissing) {
    const std::string addressText = LeAddressToString(address);
    const std::string uuidText = uuid ? LeDeviceUuidString(*uuid) : std::string();
    const std::string columns = std::string("SELECT ") + kColumns;
    const std::string where = uuid ? " FROM %s WHERE Uuid = ?1" : " FROM %s WHERE Address = ?1 OR ResolvedAddress = ?1";
    const Binder bind = [&](sqlite3_stmt* s) { bindText(s, 1, uuid ? uuidText : addressText); };

    auto record = readDeviceFromDatabase(pairedDatabase_, withTable((columns + where).c_str(), kLeCachePaired), bind);
    if (!record && isLoaded(kLeCacheOther))
        record = readDeviceFromDatabase(otherDatabase_, withTable((columns + where).c_str(), kLeCacheOther), bind);

    LeDeviceUuid keep = uuid ? *uuid : LeDeviceUuid{};
    if (record) {
        record->paired = true;
        // Without an identifier the record found is the one kept.
        if (!uuid) keep = record->uuid;
    } else if (ifMissing) {
        kLog.notice("Failed to load paired device \"%{public}s\" (%{private}s) from '%s' cache, but thats ok.", uuidText,
                    addressText, friendlyNameForType(kLeCachePaired));
    } else {
        kLog.error("Failed to load paired device \"%{public}s\" (%{private}s) from '%s' cache", uuidText, addressText,
                   friendlyNameForType(kLeCachePaired));
        if (!uuid) {
            kLog.error("Attempting to recover paired device address %{private}s without backup UUID - previous UUID "
                       "will be invalidated",
                       addressText);
            uint8_t input[7];
            for (int i = 0; i < 6; ++i) input[i] = uint8_t(address >> (8 * i));
            input[6] = LeAddressType(address);
            ZB_OS_UuidFromAddress(keep.data(), input, sizeof input);
        }
        kLog.error("Rebuilding missing paired device \"%{public}s\" (%{private}s) from credstore data",
                   LeDeviceUuidString(keep), addressText);
        record = std::make_unique<LeDeviceRecord>();
        record->uuid = keep;
        record->address = address;
        record->resolvedAddress = address;
        record->hasResolvedAddress = address != 0;
        record->paired = true;
        writeDevice(*record);
    }
    removeDevicesDuplicatesOf(address, keep);
    return record;
}

int LeDeviceCache::duplicatePairedDevicesForAddress(uint64_t address, const LeDeviceUuid& originalUuid) {
    int64_t count = 0;
    const std::string a = LeAddressToString(address), u = LeDeviceUuidString(originalUuid);
    if (!readIntFromDatabase(pairedDatabase_,
                             "SELECT COUNT() FROM PairedDevices WHERE Uuid != ?2 AND (Address = ?1 OR ResolvedAddress = ?1)",
                             &count, [&](sqlite3_stmt* s) {
                                 bindText(s, 1, a);
                                 bindText(s, 2, u);
                             }))
        return 0;
    return int(count);
}

void LeDeviceCache::removeDevicesDuplicatesOf(uint64_t address, const LeDeviceUuid& originalUuid) {
    const std::string a = LeAddressToString(address), u = LeDeviceUuidString(originalUuid);
    kLog.notice("Removing duplicates of %{public}s (%{private}s)", u, a);
    const int count = duplicatePairedDevicesForAddress(address, originalUuid);
    if (count == 0) return;
    kLog.error("Found %d stale paired device(s) with address %{private}s", count, a);
    const Binder bind = [&](sqlite3_stmt* s) {
        bindText(s, 1, a);
        bindText(s, 2, u);
    };
    constexpr const char* kWhere = " FROM PairedDevices WHERE Uuid != ?2 AND (Address = ?1 OR ResolvedAddress = ?1)";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(pairedDatabase_, (std::string("SELECT Uuid") + kWhere).c_str(), -1, &s, nullptr) ==
        SQLITE_OK) {
        bind(s);
        while (sqlite3_step(s) == SQLITE_ROW)
            kLog.error("Removing stale device \"%s\" from '%s' cache", columnText(s, 0),
                       friendlyNameForType(kLeCachePaired));
    }
    sqlite3_finalize(s);
    runStatement(pairedDatabase_, std::string("DELETE") + kWhere, bind);
}

// ---- Writes --------------------------------------------------------------------------------------

void LeDeviceCache::writeDevice(const LeDeviceRecord& record) {
    const int type = record.paired ? kLeCachePaired : kLeCacheOther;
    const std::string uuid = LeDeviceUuidString(record.uuid);
    kLog.debug("Writing device \"%{public}s\" to '%s' cache", uuid, friendlyNameForType(type));
    if (type == kLeCacheOther && !isLoaded(kLeCacheOther)) {
        kLog.debug("Ignoring write as '%s' cache has not been loaded yet", friendlyNameForType(type));
        return;
    }
    sqlite3_stmt* insert = writeStatement(type);
    if (!insert) return;
    removeDevice(record, true);
    if (type == kLeCacheOther) evictIfNeeded(record.lastConnection != 0);

    bindText(insert, 1, uuid);
    bindText(insert, 2, record.name);
    sqlite3_bind_int(insert, 3, record.nameOrigin);
    bindText(insert, 4, LeAddressToString(record.address));
    if (record.hasResolvedAddress) bindText(insert, 5, LeAddressToString(record.resolvedAddress));
    else sqlite3_bind_null(insert, 5);
    sqlite3_bind_int(insert, 6, record.lastSeen);
    sqlite3_bind_int(insert, 7, record.lastConnection);
    sqlite3_bind_int(insert, 8, record.serviceChanged ? 1 : 0);
    if (record.tags.empty()) sqlite3_bind_null(insert, 9);
    else bindText(insert, 9, joinTags(record.tags));
    bindText(insert, 10, record.cloudIdentifier);
    const int result = sqlite3_step(insert);
    if (result == SQLITE_DONE) {
        if (type == kLeCacheOther) {
            if (record.lastConnection != 0) ++connectedDeviceCount_;
            else ++seenDeviceCount_;
        }
        kLog.debug("Successully wrote device \"%{public}s\" into '%s' cache", uuid, friendlyNameForType(type));
    } else {
        sqlite3* db = database(type);
        kLog.error("Failed to write device \"%{public}s\" into '%s' cache with error %d (%s)", uuid,
                   friendlyNameForType(type), result, errorText(db));
    }
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
}

void LeDeviceCache::removeDevice(const LeDeviceRecord& record, bool internal) {
    const std::string uuid = LeDeviceUuidString(record.uuid);
    const Binder bind = [&](sqlite3_stmt* s) { bindText(s, 1, uuid); };
    int64_t paired = 0;
    if (readIntFromDatabase(pairedDatabase_, "SELECT COUNT() FROM PairedDevices WHERE Uuid = ?1", &paired, bind) &&
        paired != 0) {
        if (runStatement(pairedDatabase_, "DELETE FROM PairedDevices WHERE Uuid = ?1", bind) && !internal)
            kLog.notice("Removed device \"%{public}s\" from '%s' cache", uuid, friendlyNameForType(kLeCachePaired));
        return;
    }
    if (!isLoaded(kLeCacheOther)) {
        kLog.debug("Ignoring read as '%s' cache has not been loaded yet", friendlyNameForType(kLeCacheOther));
        return;
    }
    int64_t lastConnection = 0;
    if (readIntFromDatabase(otherDatabase_, "SELECT LastConnectionTime FROM OtherDevices WHERE Uuid = ?1",
                            &lastConnection, bind) &&
        runStatement(otherDatabase_, "DELETE FROM OtherDevices WHERE Uuid = ?1", bind)) {
        if (!internal)
            kLog.notice("Removed device \"%{public}s\" from '%s' cache", uuid, friendlyNameForType(kLeCacheOther));
        if (lastConnection != 0) --connectedDeviceCount_;
        else --seenDeviceCount_;
    } else if (!internal) {
        kLog.error("Unable to locate device \"%{public}s\" in disk caches", uuid);
    }
}

void LeDeviceCache::evictIfNeeded(bool connected) {
    if (connected ? connectedDeviceCount_ < maxConnectedDevices_ : seenDeviceCount_ < maxSeenDevices_) return;
    const char* select =
        connected ? "SELECT Uuid FROM OtherDevices WHERE ROWID = (SELECT ROWID FROM OtherDevices WHERE "
                    "LastConnectionTime != 0 ORDER BY LastConnectionTime ASC LIMIT 1)"
                  : "SELECT Uuid FROM OtherDevices WHERE ROWID = (SELECT ROWID FROM OtherDevices WHERE "
                    "LastConnectionTime = 0 ORDER BY LastSeenTime ASC LIMIT 1)";
    std::string uuid;
    sqlite3_stmt* s = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(otherDatabase_, select, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        uuid = columnText(s, 0);
        found = true;
    }
    sqlite3_finalize(s);
    if (!found) return;
    if (runStatement(otherDatabase_, "DELETE FROM OtherDevices WHERE Uuid = ?1",
                     [&](sqlite3_stmt* d) { bindText(d, 1, uuid); })) {
        kLog.debug(connected ? "Successfully evicted oldest connected device \"%s\" from '%s' cache"
                             : "Successfully evicted oldest seen device \"%s\" from '%s' cache",
                   uuid, friendlyNameForType(kLeCacheOther));
        if (connected) --connectedDeviceCount_;
        else --seenDeviceCount_;
    } else {
        kLog.error(connected ? "Failed to delete the oldest connected device \"%s\" from '%s' cache with error %d (%s)"
                             : "Failed to delete the oldest seen device \"%s\" from '%s' cache with error %d (%s)",
                   uuid, friendlyNameForType(kLeCacheOther), sqlite3_errcode(otherDatabase_), errorText(otherDatabase_));
    }
}

// ---- State dump ----------------------------------------------------------------------------------

void LeDeviceCache::printDebug() {
    kLog.notice("statedump: ---------------- LE Device Database ----------------");
    printDatabase(kLeCachePaired);
    printDatabase(kLeCacheOther);
}

void LeDeviceCache::printDatabase(int type) {
    kLog.notice("statedump: %s:", type == kLeCachePaired ? "Paired devices" : "Other devices");
    sqlite3* db = database(type);
    if (!db) {
        kLog.notice("statedump:    Cache has not been loaded");
        return;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, withTable("SELECT * FROM %s", type).c_str(), -1, &s, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(s) == SQLITE_ROW) {
        kLog.notice("statedump:    Identifier: %s", columnText(s, 0));
        if (const std::string name = columnText(s, 1); !name.empty()) {
            const int origin = sqlite3_column_int(s, 2);
            const char* from = origin == 2 ? "GAP" : origin == 1 ? "advertisement" : "unknown";
            kLog.notice("statedump:       Name: %{private}s", "\"" + name + "\" (" + from + ")");
        }
        if (const std::string address = columnText(s, 3); !address.empty()) {
            const std::string resolved = columnText(s, 4);
            kLog.notice("statedump:       Address(es): %{private}s",
                        resolved.empty() ? address : address + " (" + resolved + ")");
        }
        if (const int seen = sqlite3_column_int(s, 5)) kLog.notice("statedump:       Last seen: %d", seen);
        if (const int connected = sqlite3_column_int(s, 6)) kLog.notice("statedump:       Last connected: %d", connected);
        if (sqlite3_column_int(s, 7)) kLog.notice("statedump:       GATT service change notifications: enabled");
        if (std::string tags = columnText(s, 8); !tags.empty()) {
            for (size_t at = tags.find(','); at != std::string::npos; at = tags.find(',', at + 2)) tags.insert(at + 1, " ");
            kLog.notice("statedump:       Tags: %s", tags);
        }
        if (const std::string cloud = columnText(s, 9); !cloud.empty())
            kLog.notice("statedump:       PeerRelay identifier: %{private}s", cloud);
    }
    sqlite3_finalize(s);
}

// ---- The proxy -------------------------------------------------------------------------------------

LeDeviceCacheProxy::LeDeviceCacheProxy()
    : cache_(LeDeviceCache::sharedInstance()), queue_(tessel::dispatch::Queue::create(kQueueName)) {}

LeDeviceCacheProxy::LeDeviceCacheProxy(std::unique_ptr<LeDeviceCache> cache)
    : cache_(cache.get()), own_(std::move(cache)), queue_(tessel::dispatch::Queue::create(kQueueName)) {}

LeDeviceCacheProxy::~LeDeviceCacheProxy() {
    queue_->sync([&] {
        if (own_) own_->shutdown();
        else cache_->forgetListener(listener_);
    });
}

bool LeDeviceCacheProxy::initialize(LeDeviceCacheEventListener* listener) {
    bool ok = false;
    queue_->sync([&] {
        listener_ = listener;
        ok = cache_->initializeDatabases(listener, queue_);
    });
    return ok;
}

void LeDeviceCacheProxy::tryLoadProtectedCache() {
    queue_->sync([&] { cache_->tryLoadProtectedCache(); });
}

std::unique_ptr<LeDeviceRecord> LeDeviceCacheProxy::loadPairedDevice(const LeDeviceUuid* uuid, uint64_t address,
                                                                     bool ifMissing) {
    std::unique_ptr<LeDeviceRecord> record;
    queue_->sync([&] { record = cache_->loadPairedDevice(uuid, address, ifMissing); });
    return record;
}

void LeDeviceCacheProxy::removeDuplicates(uint64_t address, const LeDeviceUuid& uuid) {
    queue_->sync([&] { cache_->removeDevicesDuplicatesOf(address, uuid); });
}

std::unique_ptr<LeDeviceRecord> LeDeviceCacheProxy::readDevice(const LeDeviceUuid& uuid) {
    std::unique_ptr<LeDeviceRecord> record;
    queue_->sync([&] { record = cache_->readDevice(uuid); });
    return record;
}

std::unique_ptr<LeDeviceRecord> LeDeviceCacheProxy::readDeviceByAddress(uint64_t address) {
    std::unique_ptr<LeDeviceRecord> record;
    queue_->sync([&] { record = cache_->readDeviceByAddress(address); });
    return record;
}

int LeDeviceCacheProxy::countDuplicatePairedDevices(const LeDeviceUuid& uuid, uint64_t address) {
    int count = 0;
    queue_->sync([&] { count = cache_->duplicatePairedDevicesForAddress(address, uuid); });
    return count;
}

void LeDeviceCacheProxy::writeDevice(const LeDeviceRecord& record) {
    queue_->sync([&] { cache_->writeDevice(record); });
}

void LeDeviceCacheProxy::removeDevice(const LeDeviceRecord& record) {
    queue_->sync([&] { cache_->removeDevice(record, false); });
}

void LeDeviceCacheProxy::printDebug() {
    queue_->sync([&] { cache_->printDebug(); });
}

bool LeDeviceCacheProxy::isProtectedCacheLoaded() {
    bool loaded = false;
    queue_->sync([&] { loaded = cache_->isLoaded(kLeCacheOther); });
    return loaded;
}

} // namespace kelp
