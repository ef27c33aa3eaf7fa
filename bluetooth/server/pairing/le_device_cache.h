// The LE device cache: the SQLite store of LE devices the device manager
// keeps across restarts, one table of paired devices and one of the others.
// The table of other devices is the protected one: it is read only once
// the device was unlocked since boot. Every operation runs synchronously on
// the cache's own serial queue "com.corvex.KelpClient.LeDeviceCache".
// Values reach SQL only as bound parameters; a row that does not decode
// (a damaged UUID or address) is skipped and logged, never used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/server/le/le_device.h"
#include "platform/dispatch/dispatch.h"

struct sqlite3;

namespace kelp {

class LeDeviceCacheEventListener {
public:
    virtual ~LeDeviceCacheEventListener() = default;
    // The protected table is loaded, with its highest stored positions.
    // Called later on a global queue.
    virtual void cacheLoaded(int32_t highestSeen, int32_t highestConnection) = 0;
};

class LeDeviceCache {
public:
    // The database at `file` (made 0600 in a 0700 directory); the default is
    // Library/Bluetooth/com.corvex.KelpClient.LeDeviceCache.sqlite under the root.
    explicit LeDeviceCache(std::filesystem::path file = defaultPath());
    ~LeDeviceCache();
    LeDeviceCache(const LeDeviceCache&) = delete;
    LeDeviceCache& operator=(const LeDeviceCache&) = delete;

    static std::filesystem::path defaultPath();

    // Whether the device was unlocked since boot (the lock vault by default).
    void setUnlockedSinceBootCheck(std::function<bool()> check);

    // Opens the store and loads the paired table, and the protected one when
    // unlocked since boot, else at the first-unlock notification; false when
    // the store or a table fails.
    bool initializeDatabases(LeDeviceCacheEventListener* listener);
    void tryLoadProtectedCache();
    bool isProtectedCacheLoaded();

    std::unique_ptr<LeDevice> readDevice(const LeDeviceUuid& uuid);
    // The record whose Address or ResolvedAddress is the address.
    std::unique_ptr<LeDevice> readDeviceByAddress(uint64_t address);
    // The paired record by UUID, else by address. Rebuilding a missing one
    // from the stored keys needs the LE security manager's key store, which
    // is not here yet: `rebuild` then finds nothing more (logged).
    std::unique_ptr<LeDevice> loadPairedDevice(const LeDeviceUuid& uuid, uint64_t address, bool rebuild);
    // Replaces the row of the record's UUID in its table (paired or other);
    // ignored for a table not loaded yet.
    void writeDevice(const LeDevice& device);
    void removeDevice(const LeDevice& device);
    int duplicatePairedDevicesForAddress(uint64_t address, const LeDeviceUuid& originalUuid);
    void removeDevicesDuplicatesOf(uint64_t address, const LeDeviceUuid& originalUuid);
    void printDebug();

private:
    struct Table;
    bool openLocked();
    bool loadTableLocked(Table& table);
    std::unique_ptr<LeDevice> selectLocked(const Table& table, const char* where, const std::function<void(void*)>& bind);
    void notifyLoaded();

    std::filesystem::path file_;
    tessel::dispatch::QueuePtr queue_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Table> paired_, other_;
    // The listener as the load notice sees it: cleared (under its mutex)
    // when the cache goes, so a notice still queued finds nobody.
    struct ListenerSlot {
        std::mutex mutex;
        LeDeviceCacheEventListener* listener = nullptr;
    };
    std::shared_ptr<ListenerSlot> listener_ = std::make_shared<ListenerSlot>();
    std::function<bool()> unlockedSinceBoot_;
    int firstUnlockToken_ = -1;
};

// The UUID of its 8-4-4-4-12 text (either case); false when malformed.
bool LeDeviceUuidFromString(const std::string& text, LeDeviceUuid* uuid);

} // namespace kelp
