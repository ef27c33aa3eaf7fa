// GndUbiquitousKeyValueStore: a small key-value store shared by every
// process of one TESSEL_ROOT, kept in a property-list file per store
// identifier. A change another process synchronizes into the file reaches
// this process as an external-change notification naming the changed keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::kvstore {

// The notification name and its user-info keys.
inline constexpr const char* GndUbiquitousKeyValueStoreDidChangeExternallyNotification =
    "GndUbiquitousKeyValueStoreDidChangeExternallyNotification";
inline constexpr const char* GndUbiquitousKeyValueStoreChangeReasonKey = "GndUbiquitousKeyValueStoreChangeReasonKey";
inline constexpr const char* GndUbiquitousKeyValueStoreChangedKeysKey = "GndUbiquitousKeyValueStoreChangedKeysKey";

// Change reasons (the values of GndUbiquitousKeyValueStoreChangeReasonKey).
enum GndUbiquitousKeyValueStoreChangeReason : int64_t {
    GndUbiquitousKeyValueStoreServerChange = 0,
    GndUbiquitousKeyValueStoreInitialSyncChange = 1,
    GndUbiquitousKeyValueStoreQuotaViolationChange = 2,
    GndUbiquitousKeyValueStoreAccountChange = 3,
};

// Limits of one store: over them, synchronize writes nothing and observers
// hear a quota-violation change.
inline constexpr size_t kMaxKeyLength = 64;   // bytes of UTF-8
inline constexpr size_t kMaxKeys = 1024;
inline constexpr size_t kMaxStoreBytes = 1024 * 1024;

class GndUbiquitousKeyValueStore;

// What an external-change observer receives: the store, and the user info
// with the reason and the changed keys (an array of strings).
struct ExternalChange {
    std::shared_ptr<GndUbiquitousKeyValueStore> store;
    prim::Ref<prim::Dictionary> userInfo;

    int64_t reason() const;
    std::vector<std::string> changedKeys() const;
};

class GndUbiquitousKeyValueStore : public std::enable_shared_from_this<GndUbiquitousKeyValueStore> {
public:
    using Observer = std::function<void(const ExternalChange&)>;

    // The store of "<TESSEL_ROOT>/Library/SyncedPreferences/<identifier>.plist".
    // One object per identifier per process; null for an identifier that is
    // not a safe file name.
    static std::shared_ptr<GndUbiquitousKeyValueStore> initWithStoreIdentifier(const std::string& identifier);
    // The application's own store, "com.corvex.kvstore.default".
    static std::shared_ptr<GndUbiquitousKeyValueStore> defaultStore();

    ~GndUbiquitousKeyValueStore();

    const std::string& storeIdentifier() const { return identifier_; }

    // Values are property-list values; getters hand out copies.
    prim::Ref<prim::Value> objectForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    prim::Ref<prim::Dictionary> dictionaryForKey(std::string_view key) const;
    prim::Ref<prim::Array> arrayForKey(std::string_view key) const;
    int64_t longLongForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    // Every key and value, copied.
    prim::Ref<prim::Dictionary> dictionaryRepresentation() const;

    // False for a key that is empty or longer than kMaxKeyLength, or a
    // value a property list cannot hold.
    bool setObjectForKey(const prim::Ref<prim::Value>& value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Writes this process's changes into the file and takes in what other
    // processes wrote; false when the file could not be read or written or
    // the store is over its quota. Changes of other processes that this
    // takes in are reported to observers as a server change.
    bool synchronize();

    // Observers run on `queue` (null: the main queue). The returned number
    // removes the observer.
    uint64_t addExternalChangeObserver(dispatch::QueuePtr queue, Observer observer);
    void removeExternalChangeObserver(uint64_t token);
    // Delivers a change notification to the observers as if it came from
    // outside (the mail code posts one at start to merge the whole store).
    void postExternalChangeNotification(int64_t reason, const std::vector<std::string>& changedKeys);

private:
    explicit GndUbiquitousKeyValueStore(std::string identifier);
    void start();
    // Reads the file and takes in what changed there since our last look;
    // returns the keys taken in. Called with mutex_ held.
    bool mergeFromFileLocked(std::vector<std::string>* changed);
    void deliver(int64_t reason, std::vector<std::string> keys);
    void fileChanged();

    const std::string identifier_;
    mutable std::mutex mutex_;
    prim::Ref<prim::Dictionary> values_;  // what this process sees
    prim::Ref<prim::Dictionary> onDisk_;  // the file as last read or written
    std::set<std::string> dirty_;         // keys changed here, not yet synchronized
    struct ObserverEntry {
        dispatch::QueuePtr queue;
        Observer observer;
    };
    std::map<uint64_t, ObserverEntry> observers_;
    uint64_t nextObserver_ = 0;
    int notifyToken_ = -1;
    dispatch::QueuePtr queue_;
};

// SharedPrefsSync, the cloud preference sync: an application that moved
// into a container takes its synced store along. The store's values are
// copied to "<container>/Library/SyncedPreferences/<identifier>.plist"
// (container relative to the root) unless a copy is there already; the
// store of the root stays, for the processes that still follow it. True
// when the copy is there afterwards or there was no store to copy.
bool SharedPrefsSyncMoveStoreToContainer(const std::string& identifier, const std::filesystem::path& container);

} // namespace tessel::kvstore
