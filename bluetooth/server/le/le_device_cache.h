// The LE device cache: the daemon's LE devices across restarts, in two
// SQLite files, one of paired devices (readable from boot) and one of the
// others (seen or once connected, readable only once the device was
// unlocked since boot). It migrates the legacy property list, drops stale
// paired records of one address, keeps the other table bounded by evicting
// the oldest rows, reports the other table's counters to the LE device
// manager and prints itself into the state dump.
//
// `LeDeviceCache` has no lock: the server reaches it only through a
// `LeDeviceCacheProxy`, which runs every call synchronously on its serial
// queue "com.corvex.KelpClient.LeDeviceCache". Values reach SQL only as
// bound parameters. The files are 0600 in a 0700 directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/server/le/le_device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelp {

// The record the cache reads and writes: the LE device manager's.
using LeDeviceRecord = LeDevice;

class LeDeviceCacheEventListener {
public:
    virtual ~LeDeviceCacheEventListener() = default;
    // The other devices' cache is loaded; its highest LastSeenTime and
    // LastConnectionTime. Called later on the default global queue.
    virtual void protectedCacheLoaded(int32_t maxLastSeen, int32_t maxLastConnection) = 0;
};

// Cache types.
inline constexpr int kLeCachePaired = 0;
inline constexpr int kLeCacheOther = 1;

inline constexpr int32_t kLeCacheDefaultMaxSeen = 1000;
inline constexpr int32_t kLeCacheDefaultMaxConnected = 5000;
// The schema's "_ClientVersion".
inline constexpr int kLeCacheClientVersion = 2;

// Where a cache keeps its files.
struct LeDeviceCacheLocations {
    std::filesystem::path directory;         // the two databases
    std::filesystem::path formerDirectory;   // where earlier releases kept them
    std::filesystem::path legacyPlist;       // the property list before the databases
    std::filesystem::path legacyPlistBackup; // its copy once migrated
    // The one SQLite file (both tables) this daemon kept before the two
    // caches: migrated into each new cache, removed once the other has it.
    std::filesystem::path earlierCache;

    // The system's: the Bluetooth system-group container's Library/Database,
    // and var/mobile/... under the root for the former places.
    static LeDeviceCacheLocations system();
    // The same layout below `base` (tests).
    static LeDeviceCacheLocations under(const std::filesystem::path& base);
};

class LeDeviceCache {
public:
    // The process's cache over the system's files; never released.
    static LeDeviceCache* sharedInstance();

    explicit LeDeviceCache(LeDeviceCacheLocations locations);
    ~LeDeviceCache();
    LeDeviceCache(const LeDeviceCache&) = delete;
    LeDeviceCache& operator=(const LeDeviceCache&) = delete;

    static const char* tableNameForType(int type);
    static const char* friendlyNameForType(int type);
    static const char* fileNameForType(int type);
    // Undoes the escapes older caches wrote for quotes in names.
    static std::string nameFromSanitizedName(std::string name);
    static std::filesystem::path databaseContainerURL();

    // Whether the device was unlocked since boot (the lock vault by default).
    void setUnlockedSinceBootCheck(std::function<bool()> check);

    // Loads the paired cache, and the other one when unlocked since boot
    // (else at the first-unlock notification, handled on `queue`). False
    // when a cache that should load failed.
    bool initializeDatabases(LeDeviceCacheEventListener* listener, tessel::dispatch::QueuePtr queue);
    void tryLoadProtectedCache();
    bool isLoaded(int type) const;

    // The paired record of the identifier (or, without one, of the
    // address), marked paired; when missing and not `ifMissing`, a record
    // rebuilt from the address and written. Stale paired records of the
    // address go in every case.
    std::unique_ptr<LeDeviceRecord> loadPairedDevice(const LeDeviceUuid* uuid, uint64_t address, bool ifMissing);
    std::unique_ptr<LeDeviceRecord> readDevice(const LeDeviceUuid& uuid);
    // Paired records by Address or ResolvedAddress, the others by Address.
    std::unique_ptr<LeDeviceRecord> readDeviceByAddress(uint64_t address);
    int duplicatePairedDevicesForAddress(uint64_t address, const LeDeviceUuid& originalUuid);
    void removeDevicesDuplicatesOf(uint64_t address, const LeDeviceUuid& originalUuid);
    void writeDevice(const LeDeviceRecord& record);
    void removeDevice(const LeDeviceRecord& record, bool internal);
    void printDebug();

    int32_t maxSeenDevices() const { return maxSeenDevices_; }
    int32_t maxConnectedDevices() const { return maxConnectedDevices_; }
    int32_t seenDeviceCount() const { return seenDeviceCount_; }
    int32_t connectedDeviceCount() const { return connectedDeviceCount_; }
    void setSeenDeviceCount(int32_t count) { seenDeviceCount_ = count; }
    void setConnectedDeviceCount(int32_t count) { connectedDeviceCount_ = count; }

    // The listener no longer hears the load report (when it is `listener`).
    void forgetListener(LeDeviceCacheEventListener* listener);
    // Stops the first-unlock handler and closes the files; run on the
    // cache's queue before a cache of a test goes.
    void shutdown();

private:
    using Binder = std::function<void(sqlite3_stmt*)>;

    sqlite3*& database(int type) { return type == kLeCachePaired ? pairedDatabase_ : otherDatabase_; }
    sqlite3_stmt*& writeStatement(int type) {
        return type == kLeCachePaired ? writePairedDeviceStmt_ : writeOtherDeviceStmt_;
    }
    bool loadDatabase(int type);
    bool createDatabase(sqlite3** db, int type, const std::filesystem::path& path, int flags);
    bool createTablesForDatabase(sqlite3* db, int type);
    void migratePlistData(const tessel::prim::Ref<tessel::prim::Dictionary>& plist, sqlite3* db, int type);
    void migrateEarlierCache(sqlite3* db, int type);
    // The migrations' rows go through one temporary table: made empty, then
    // moved into the type's table in recency order with their ranks.
    void beginMigration(sqlite3* db);
    void finishMigration(sqlite3* db, int type);
    void loadProtectedCacheAndReport();
    void updateProtectedCacheMetrics();
    bool readIntFromDatabase(sqlite3* db, const std::string& sql, int64_t* value, const Binder& bind = {});
    std::unique_ptr<LeDeviceRecord> readDeviceFromDatabase(sqlite3* db, const std::string& sql, const Binder& bind);
    bool runStatement(sqlite3* db, const std::string& sql, const Binder& bind);
    void evictIfNeeded(bool connected);
    void printDatabase(int type);
    bool unlockedSinceBoot() const { return unlockedSinceBoot_ && unlockedSinceBoot_(); }

    LeDeviceCacheLocations locations_;
    // The listener as the load report sees it: cleared when the cache
    // shuts, so a report still queued finds nobody.
    struct ListenerSlot {
        std::mutex mutex;
        LeDeviceCacheEventListener* listener = nullptr;
    };
    std::shared_ptr<ListenerSlot> listener_ = std::make_shared<ListenerSlot>();
    LeDeviceCacheEventListener* currentListener_ = nullptr; // the slot's, as the queue last set it
    sqlite3* pairedDatabase_ = nullptr;
    sqlite3* otherDatabase_ = nullptr;
    sqlite3_stmt* writePairedDeviceStmt_ = nullptr;
    sqlite3_stmt* writeOtherDeviceStmt_ = nullptr;
    int32_t maxSeenDevices_ = kLeCacheDefaultMaxSeen;
    int32_t maxConnectedDevices_ = kLeCacheDefaultMaxConnected;
    int32_t seenDeviceCount_ = 0;
    int32_t connectedDeviceCount_ = 0;
    std::function<bool()> unlockedSinceBoot_;
    int firstUnlockToken_ = -1;
    // What a first-unlock delivery still queued checks before it runs.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs every call on its serial queue against its cache.
class LeDeviceCacheProxy {
public:
    // Over the shared cache.
    LeDeviceCacheProxy();
    // Over a cache of its own (tests).
    explicit LeDeviceCacheProxy(std::unique_ptr<LeDeviceCache> cache);
    virtual ~LeDeviceCacheProxy();
    LeDeviceCacheProxy(const LeDeviceCacheProxy&) = delete;
    LeDeviceCacheProxy& operator=(const LeDeviceCacheProxy&) = delete;

    bool initialize(LeDeviceCacheEventListener* listener);
    void tryLoadProtectedCache();
    std::unique_ptr<LeDeviceRecord> loadPairedDevice(const LeDeviceUuid* uuid, uint64_t address, bool ifMissing);
    void removeDuplicates(uint64_t address, const LeDeviceUuid& uuid);
    std::unique_ptr<LeDeviceRecord> readDevice(const LeDeviceUuid& uuid);
    std::unique_ptr<LeDeviceRecord> readDeviceByAddress(uint64_t address);
    int countDuplicatePairedDevices(const LeDeviceUuid& uuid, uint64_t address);
    void writeDevice(const LeDeviceRecord& record);
    void removeDevice(const LeDeviceRecord& record);
    void printDebug();

    bool isProtectedCacheLoaded();

private:
    LeDeviceCache* cache_;
    std::unique_ptr<LeDeviceCache> own_;
    tessel::dispatch::QueuePtr queue_;
    LeDeviceCacheEventListener* listener_ = nullptr;
};

// The UUID of its 8-4-4-4-12 text (either case); false when malformed.
bool LeDeviceUuidFromString(const std::string& text, LeDeviceUuid* uuid);

} // namespace kelp
