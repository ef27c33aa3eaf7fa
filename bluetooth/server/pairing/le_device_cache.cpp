/*
 * Stores LE device records in two SQLite tables and moves a record between them when its paired
 * flag changes. initializeDatabases opens the file and loads the paired table, then the other one
 * if the device was unlocked since boot; otherwise the first-unlock notification or
 * tryLoadProtectedCache loads it later. Loading only sets a table's flag after a test query;
 * lookups run their own SQL, so no records are held in memory. Reads, writes and deletes skip a
 * table whose flag is not set. notifyLoaded and the functions ending in Locked must run inside a
 * block on queue_, which guards db_, the flags and the unlock check.
 */
#include "bluetooth/server/pairing/le_device_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "LeDeviceCache");

// The order is a contract: rowToDevice reads these columns by index from 0, and writeDevice binds
// them by parameter number from 1. Address is therefore column 3 when read and ?4 when written.
constexpr const char* kColumns =
    "Uuid, Name, NameOrigin, Address, ResolvedAddress, LastSeenTime, LastConnectionTime, "
    "GATTServiceChangeConfig, Tags, NimbraIdentifier";

// The set keeps the tags sorted and free of duplicates, so {"b", "a"} is stored as "a,b".
// rowToDevice splits the text at the commas again.
std::string joinTags(const std::set<std::string>& tags) {
    std::string text;
    for (const auto& t : tags) {
        if (!text.empty()) text += ',';
        text += t;
    }
    return text;
}

// A NULL column reads as an empty string. The byte count is asked for after the text, so it is the
// length of the UTF-8 form just fetched.
std::string columnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(s, column))) : "";
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers pass temporaries, such as
// the result of LeAddressToString, that are gone before the statement is stepped.
void bindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

// The record of the current row; none (logged) for a row that does not decode.
std::unique_ptr<LeDevice> rowToDevice(sqlite3_stmt* s, bool paired, const char* table) {
    auto device = std::make_unique<LeDevice>();
    const std::string uuid = columnText(s, 0), address = columnText(s, 3);
    // An all-zero UUID parses but is refused like a malformed one, since it cannot identify a
    // record.
    if (!LeDeviceUuidFromString(uuid, &device->uuid) || device->uuid == LeDeviceUuid{} ||
        !ParseLeAddressText(address, &device->address)) {
        kLog.error("Skipping damaged row of table '%{public}s' (uuid \"%{public}s\")", table, uuid.c_str());
        return nullptr;
    }
    device->name = SanitizeUtf8String(columnText(s, 1));
    // A missing origin and one outside the range None to Gap both become Gap, so callers get only
    // values within that range.
    device->nameOrigin = sqlite3_column_type(s, 2) == SQLITE_NULL ? kLeNameOriginGap : sqlite3_column_int(s, 2);
    if (device->nameOrigin < kLeNameOriginNone || device->nameOrigin > kLeNameOriginGap) device->nameOrigin = kLeNameOriginGap;
    // NULL means that no resolved address is known, and the row is still good. Text that is
    // present must parse or the whole row is dropped; an address of 0 parses but leaves
    // hasResolvedAddress unset.
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
        if (!ParseLeAddressText(columnText(s, 4), &device->resolvedAddress)) {
            kLog.error("Skipping damaged row of table '%{public}s' (uuid \"%{public}s\")", table, uuid.c_str());
            return nullptr;
        }
        device->hasResolvedAddress = device->resolvedAddress != 0;
    }
    device->lastSeen = sqlite3_column_int(s, 5);
    device->lastConnection = sqlite3_column_int(s, 6);
    device->serviceChanged = sqlite3_column_int(s, 7) != 0;
    std::stringstream tags(columnText(s, 8));
    // Empty pieces are skipped, so "a,,b" gives two tags and a NULL or empty column gives none.
    for (std::string tag; std::getline(tags, tag, ',');)
        if (!tag.empty()) device->tags.insert(tag);
    device->cloudIdentifier = columnText(s, 9);
    device->paired = paired;
    return device;
}

bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) kLog.error("LE device cache statement failed: %{public}s", error ? error : "?");
    // The message stays null when the statement succeeds; sqlite3_free accepts that.
    sqlite3_free(error);
    return ok;
}
} // namespace

// The name is pasted into SQL text because a table name cannot be a bound parameter, so it must
// stay one of the constructor's literals. Once set, loaded stays set for the life of the cache.
struct LeDeviceCache::Table {
    const char* name;
    bool paired;
    bool loaded = false;
};

// Digits are taken in pairs between the four dash positions, so 32 digits fill 16 bytes; "7F"
// becomes 7 * 16 + 15 = 127. The result is copied out only after the whole text parsed, so a
// failure leaves *uuid as it was. A null uuid just checks the text.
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
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0 || i == 8 || i == 13 || i == 18 || i == 23) return false;
            v = v * 16 + d;
        }
        out[byte++] = uint8_t(v);
    }
    if (uuid) *uuid = out;
    return true;
}

std::filesystem::path LeDeviceCache::defaultPath() {
    return tessel::paths::resolve("Library/Bluetooth/com.corvex.KelpClient.LeDeviceCache.sqlite");
}

// Nothing is opened here: the file is first touched by initializeDatabases, and until then lookups
// find nothing and writes are ignored.
LeDeviceCache::LeDeviceCache(std::filesystem::path file)
    : file_(std::move(file)),
      queue_(tessel::dispatch::Queue::create("com.corvex.KelpClient.LeDeviceCache")),
      paired_(new Table{"PairedDevices", true}),
      other_(new Table{"OtherDevices", false}),
      unlockedSinceBoot_([] { return tessel::lockvault::isUnlockedSinceBoot(); }) {}

// The order matters. The notification is cancelled first, so that it does not ask for a load
// during teardown. Taking the listener mutex waits for a cacheLoaded call in progress and makes
// later notices find null. The database is closed on the queue, behind any work already waiting
// there.
LeDeviceCache::~LeDeviceCache() {
    if (firstUnlockToken_ >= 0) tessel::notify::cancel(firstUnlockToken_);
    {
        std::lock_guard<std::mutex> guard(listener_->mutex);
        listener_->listener = nullptr;
    }
    queue_->sync([this] {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    });
}

// Replaced on the queue because the loading code reads it there. An empty function counts as not
// unlocked. Set it before initializeDatabases if it is to decide that first load.
void LeDeviceCache::setUnlockedSinceBootCheck(std::function<bool()> check) {
    queue_->sync([&] { unlockedSinceBoot_ = std::move(check); });
}

bool LeDeviceCache::openLocked() {
    if (db_) return true;
    // The cache holds device names and addresses: the owner's only.
    std::error_code ec;
    // The error is not examined: if the directory is missing, the open below fails and reports it.
    std::filesystem::create_directories(file_.parent_path(), ec);
    ::chmod(file_.parent_path().c_str(), 0700);
    // The file is created here, not by SQLite, so that it has mode 0600 from the start; the fchmod
    // also tightens a file that already existed. SQLite is then opened without its create flag and
    // relies on this step. O_NOFOLLOW refuses a symbolic link in the file's place.
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        kLog.error("Could not create the LE device cache");
        return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    // SQLite can hand back a handle even when opening fails. It supplies the error text, must
    // still be closed, and is then nulled because a non-null db_ means open to the other methods.
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        kLog.error("Could not open the LE device cache: %{public}s", db_ ? sqlite3_errmsg(db_) : "?");
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Both tables are created even before the first unlock; only their use waits for the loaded
    // flag. The primary key on Uuid is what makes the INSERT OR REPLACE in writeDevice replace a
    // row.
    for (const Table* t : {paired_.get(), other_.get()}) {
        const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + t->name +
                                " (Uuid TEXT PRIMARY KEY, Name TEXT, NameOrigin INTEGER, Address TEXT, "
                                "ResolvedAddress TEXT, LastSeenTime INTEGER, LastConnectionTime INTEGER, "
                                "GATTServiceChangeConfig INTEGER, Tags TEXT, NimbraIdentifier TEXT)";
        if (!exec(db_, sql.c_str())) return false;
    }
    return true;
}

bool LeDeviceCache::loadTableLocked(Table& table) {
    if (table.loaded) return true;
    if (!openLocked()) return false;
    // A quick look that the table reads; rows are read on demand.
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table.name;
    sqlite3_stmt* s = nullptr;
    // COUNT yields one row even for an empty table, so an empty table loads successfully with 0
    // devices. If preparing fails, s stays null, which sqlite3_finalize accepts.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK || sqlite3_step(s) != SQLITE_ROW) {
        kLog.error("Could not load the '%{public}s' cache: %{public}s", table.name, sqlite3_errmsg(db_));
        sqlite3_finalize(s);
        return false;
    }
    kLog.notice("Loaded the '%{public}s' cache (%d devices)", table.name, sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    table.loaded = true;
    return true;
}

// MAX over an empty table is NULL, which reads as 0, so the listener gets 0 and 0 for an empty
// table and also when the query fails.
void LeDeviceCache::notifyLoaded() {
    int32_t seen = 0, connection = 0;
    const std::string sql = std::string("SELECT MAX(LastSeenTime), MAX(LastConnectionTime) FROM ") + other_->name;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        seen = sqlite3_column_int(s, 0);
        connection = sqlite3_column_int(s, 1);
    }
    sqlite3_finalize(s);
    // The block holds the shared slot and not the cache, so it may run after the cache is gone.
    // The slot's mutex is held during cacheLoaded, so the listener must not destroy the cache or
    // call initializeDatabases from there: both lock that mutex again.
    tessel::dispatch::Queue::global()->async([slot = listener_, seen, connection] {
        std::lock_guard<std::mutex> guard(slot->mutex);
        if (slot->listener) slot->listener->cacheLoaded(seen, connection);
    });
}

// True means the paired table is usable; the other may still be waiting for the unlock, which
// isProtectedCacheLoaded tells. A repeated call replaces the listener, and if both tables are
// already loaded it only sends the notice again.
bool LeDeviceCache::initializeDatabases(LeDeviceCacheEventListener* listener) {
    bool ok = false;
    queue_->sync([&] {
        {
            std::lock_guard<std::mutex> guard(listener_->mutex);
            listener_->listener = listener;
        }
        ok = loadTableLocked(*paired_);
        if (!ok) return;
        const auto unlocked = [this] { return unlockedSinceBoot_ && unlockedSinceBoot_(); };
        if (!unlocked()) {
            // Without this, a scan running since before the first unlock
            // would drop every unpaired device until some request reloaded
            // the cache. Registered before the second look, so an unlock
            // between the two is not missed.
            if (firstUnlockToken_ < 0)
                tessel::notify::registerDispatch(tessel::lockvault::kFirstUnlockNotification, &firstUnlockToken_,
                                                 queue_, [this](int) {
                                                     // tryLoadProtectedCache or a repeated initialization
                                                     // may have loaded the table already; returning here
                                                     // avoids a second notice.
                                                     if (other_->loaded || !db_) return;
                                                     kLog.notice("Received first unlock notification - loading "
                                                                 "protected cache");
                                                     if (loadTableLocked(*other_)) notifyLoaded();
                                                     else kLog.error("Failed to load '%{public}s' cache", "other devices");
                                                 });
            // Still locked is not a failure: ok keeps the paired table's true, and the
            // notification finishes the work.
            if (!unlocked()) {
                kLog.notice("Waiting for the first unlock to load the '%{public}s' cache", other_->name);
                return;
            }
        }
        ok = loadTableLocked(*other_);
        if (ok) notifyLoaded();
    });
    return ok;
}

// Does nothing before initializeDatabases has opened the database. The notification stays
// registered, and its handler finds the table loaded.
void LeDeviceCache::tryLoadProtectedCache() {
    queue_->sync([&] {
        if (other_->loaded || !db_ || !unlockedSinceBoot_ || !unlockedSinceBoot_()) return;
        if (loadTableLocked(*other_)) notifyLoaded();
    });
}

bool LeDeviceCache::isProtectedCacheLoaded() {
    bool loaded = false;
    queue_->sync([&] { loaded = other_->loaded; });
    return loaded;
}

// The where text must be a fixed string from the caller, with values supplied through bind. The
// statement travels as void* so that the header needs no SQLite types. Null stands for no match, a
// failed query and a table not loaded alike.
std::unique_ptr<LeDevice> LeDeviceCache::selectLocked(const Table& table, const char* where,
                                                      const std::function<void(void*)>& bind) {
    if (!table.loaded || !db_) return nullptr;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM " + table.name + " WHERE " + where;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        kLog.error("LE device cache query failed: %{public}s", sqlite3_errmsg(db_));
        return nullptr;
    }
    bind(s);
    // Stepping goes on past damaged rows: if two rows match an address and the first does not
    // decode, the second is returned.
    std::unique_ptr<LeDevice> device;
    while (!device && sqlite3_step(s) == SQLITE_ROW) device = rowToDevice(s, table.paired, table.name);
    sqlite3_finalize(s);
    return device;
}

// The paired table is asked first and wins. A device paired while the other table was not loaded
// can still have its old row there, because writeDevice could not delete it.
std::unique_ptr<LeDevice> LeDeviceCache::readDevice(const LeDeviceUuid& uuid) {
    std::unique_ptr<LeDevice> device;
    const std::string text = LeDeviceUuidString(uuid);
    queue_->sync([&] {
        for (const Table* t : {paired_.get(), other_.get()}) {
            device = selectLocked(*t, "Uuid = ?1", [&](void* s) { bindText(static_cast<sqlite3_stmt*>(s), 1, text); });
            if (device) return;
        }
    });
    return device;
}

// One bound value serves both comparisons. They compare text, so they depend on writeDevice
// storing addresses through the same LeAddressToString.
std::unique_ptr<LeDevice> LeDeviceCache::readDeviceByAddress(uint64_t address) {
    std::unique_ptr<LeDevice> device;
    const std::string text = LeAddressToString(address);
    queue_->sync([&] {
        for (const Table* t : {paired_.get(), other_.get()}) {
            device = selectLocked(*t, "Address = ?1 OR ResolvedAddress = ?1",
                                  [&](void* s) { bindText(static_cast<sqlite3_stmt*>(s), 1, text); });
            if (device) return;
        }
    });
    return device;
}

// The address is tried only when the UUID finds nothing, so the returned record can carry a
// different UUID from the one asked for. Both lookups share one block, so no write can come
// between them.
std::unique_ptr<LeDevice> LeDeviceCache::loadPairedDevice(const LeDeviceUuid& uuid, uint64_t address, bool rebuild) {
    std::unique_ptr<LeDevice> device;
    const std::string uuidText = LeDeviceUuidString(uuid), addressText = LeAddressToString(address);
    queue_->sync([&] {
        device = selectLocked(*paired_, "Uuid = ?1", [&](void* s) { bindText(static_cast<sqlite3_stmt*>(s), 1, uuidText); });
        if (!device)
            device = selectLocked(*paired_, "Address = ?1 OR ResolvedAddress = ?1",
                                  [&](void* s) { bindText(static_cast<sqlite3_stmt*>(s), 1, addressText); });
    });
    if (!device && rebuild) kLog.notice("No stored keys to rebuild paired device \"%{public}s\" from", uuidText.c_str());
    return device;
}

void LeDeviceCache::writeDevice(const LeDevice& device) {
    queue_->sync([&] {
        Table& table = device.paired ? *paired_ : *other_;
        Table& otherTable = device.paired ? *other_ : *paired_;
        if (!table.loaded || !db_) {
            kLog.notice("Ignoring write as '%s' cache has not been loaded yet", table.name);
            return;
        }
        const std::string uuid = LeDeviceUuidString(device.uuid);
        // A device moves between the tables when its pairing changes.
        if (otherTable.loaded) {
            // When a device becomes paired, its row is deleted from OtherDevices here and inserted
            // into PairedDevices below; unpairing goes the other way.
            const std::string del = std::string("DELETE FROM ") + otherTable.name + " WHERE Uuid = ?1";
            sqlite3_stmt* d = nullptr;
            if (sqlite3_prepare_v2(db_, del.c_str(), -1, &d, nullptr) == SQLITE_OK) {
                bindText(d, 1, uuid);
                sqlite3_step(d);
            }
            sqlite3_finalize(d);
        }
        const std::string sql = std::string("INSERT OR REPLACE INTO ") + table.name + " (" + kColumns +
                                ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            kLog.error("LE device cache write failed: %{public}s", sqlite3_errmsg(db_));
            return;
        }
        bindText(s, 1, uuid);
        bindText(s, 2, device.name);
        sqlite3_bind_int(s, 3, device.nameOrigin);
        bindText(s, 4, LeAddressToString(device.address));
        // NULL records that there is no resolved address, which rowToDevice turns back into an
        // unset flag.
        if (device.hasResolvedAddress) bindText(s, 5, LeAddressToString(device.resolvedAddress));
        else sqlite3_bind_null(s, 5);
        sqlite3_bind_int(s, 6, device.lastSeen);
        sqlite3_bind_int(s, 7, device.lastConnection);
        sqlite3_bind_int(s, 8, device.serviceChanged ? 1 : 0);
        if (device.tags.empty()) sqlite3_bind_null(s, 9);
        else bindText(s, 9, joinTags(device.tags));
        bindText(s, 10, device.cloudIdentifier);
        if (sqlite3_step(s) != SQLITE_DONE) kLog.error("LE device cache write failed: %{public}s", sqlite3_errmsg(db_));
        sqlite3_finalize(s);
    });
}

// Only the UUID counts: the row goes from each loaded table, whatever the record's paired flag
// says. A table not loaded keeps its row.
void LeDeviceCache::removeDevice(const LeDevice& device) {
    const std::string uuid = LeDeviceUuidString(device.uuid);
    queue_->sync([&] {
        if (!db_) return;
        for (const Table* t : {paired_.get(), other_.get()}) {
            if (!t->loaded) continue;
            const std::string sql = std::string("DELETE FROM ") + t->name + " WHERE Uuid = ?1";
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
                bindText(s, 1, uuid);
                sqlite3_step(s);
            }
            sqlite3_finalize(s);
        }
    });
}

// If the address is the Address of row U1 and the ResolvedAddress of row U2, asking with U1 gives
// 1. A table not loaded or a failed query also gives 0.
int LeDeviceCache::duplicatePairedDevicesForAddress(uint64_t address, const LeDeviceUuid& originalUuid) {
    int count = 0;
    const std::string a = LeAddressToString(address), u = LeDeviceUuidString(originalUuid);
    queue_->sync([&] {
        if (!paired_->loaded || !db_) return;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + paired_->name +
                                " WHERE (Address = ?1 OR ResolvedAddress = ?1) AND Uuid != ?2";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            bindText(s, 1, a);
            bindText(s, 2, u);
            if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    });
    return count;
}

// Wider than the count above: it deletes from the other table too, if loaded. The row with
// originalUuid stays even though its address matches.
void LeDeviceCache::removeDevicesDuplicatesOf(uint64_t address, const LeDeviceUuid& originalUuid) {
    const std::string a = LeAddressToString(address), u = LeDeviceUuidString(originalUuid);
    kLog.notice("Removing duplicates of %{public}s (%{private}s)", u.c_str(), a.c_str());
    queue_->sync([&] {
        if (!db_) return;
        for (const Table* t : {paired_.get(), other_.get()}) {
            if (!t->loaded) continue;
            const std::string sql =
                std::string("DELETE FROM ") + t->name + " WHERE (Address = ?1 OR ResolvedAddress = ?1) AND Uuid != ?2";
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
                bindText(s, 1, a);
                bindText(s, 2, u);
                sqlite3_step(s);
            }
            sqlite3_finalize(s);
        }
    });
}

void LeDeviceCache::printDebug() {
    queue_->sync([&] {
        for (const Table* t : {paired_.get(), other_.get()}) {
            // Stays 0 for a table not loaded, so "not loaded, 0 devices" does not mean that the
            // table is empty.
            int rows = 0;
            if (t->loaded && db_) {
                const std::string sql = std::string("SELECT COUNT(*) FROM ") + t->name;
                sqlite3_stmt* s = nullptr;
                if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                    rows = sqlite3_column_int(s, 0);
                sqlite3_finalize(s);
            }
            kLog.notice("statedump: LE device cache '%s': %s, %d devices", t->name, t->loaded ? "loaded" : "not loaded",
                        rows);
        }
    });
}

} // namespace kelp
