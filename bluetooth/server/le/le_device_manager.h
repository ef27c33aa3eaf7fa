// The daemon's one registry of remote LE devices: a device UUID for every
// remote LE device (derived from its address under the LE root keys, else
// random), one LeDevice record each, at most a fixed number in memory in
// recency order, and the identity-stable ones written to the LE device
// cache and read back on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bluetooth/server/core/session_events.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/le_device_cache.h"

namespace kelp {

inline constexpr int32_t kLeDevicesInMemoryDefault = 250;

struct MetricsEvent;

class LeDeviceManager : public SessionEventListener,
                        public LeSecurityListener,
                        public StackEventListener,
                        public LeDeviceCacheEventListener {
public:
    static LeDeviceManager* instance();
    // A manager of its own over `cache` (tests); the instance uses the
    // shared cache.
    explicit LeDeviceManager(std::unique_ptr<LeDeviceCacheProxy> cache = nullptr);
    ~LeDeviceManager() override;

    // What the manager asks of the daemon around it. The LE server endpoint
    // sits above this layer, so the daemon's entry installs its requests;
    // until then they go nowhere. Metrics go to the daemon's reporter and
    // the LE switch is the stack's unless replaced (tests).
    struct Calls {
        std::function<void()> ensureEndpoint;
        std::function<void(const std::vector<LeDeviceUuid>& peers)> connectAlways;
        std::function<void(const LeDeviceUuid& peer)> connectOnce;
        std::function<void(const LeDeviceUuid& peer)> accessoryAuth;
        std::function<void()> preWarmAccessoryAuth;
        std::function<void(const MetricsEvent& event)> submitMetricsEvent;
        std::function<bool()> leEnabled;
    };
    // Members left empty keep the ones in place.
    void setCalls(Calls calls);
    // The security manager this one hears and asks; null (the default) is
    // the daemon's. Set before start (tests).
    void setSecurityManager(LeSecurityManager* security);

    // Hears the session manager, the LE security manager (a completed
    // pairing is stored in the paired table) and the stack manager, then
    // initialises the cache (memory only when that fails); stop ends the
    // listening.
    void start();
    void stop();

    // The UUID of a remote address, found in memory, then in the cache, else
    // (create) made for it; cleared for an invalid address, and with guard
    // for an address not in memory before the protected cache is loaded.
    LeDeviceUuid trackAddress(uint64_t address, bool create, bool guard);
    // Older callers: six address bytes (first written first) and the type;
    // always creates.
    LeDeviceUuid trackAddress(const uint8_t address[6], uint8_t type);
    // The record in memory whose identity address is the public address.
    std::optional<LeDeviceUuid> getUuidForAddress(const uint8_t address[6]);
    LeDeviceUuid getUuidForHandle(uint64_t handle);

    // A copy of the record (none without one).
    std::optional<LeDevice> getDevice(const LeDeviceUuid& uuid);
    void persistDevice(const LeDeviceUuid& uuid);
    bool isKnownDevice(const LeDeviceUuid& uuid);
    std::string getName(const LeDeviceUuid& uuid);
    bool setName(const LeDeviceUuid& uuid, const std::string& name, int32_t origin);
    bool getNameOrigin(const LeDeviceUuid& uuid, int32_t* origin);
    // own false: the resolved address when held; 0 without a record.
    uint64_t getAddress(const LeDeviceUuid& uuid, bool own);
    void setResolvedAddress(const LeDeviceUuid& uuid, uint64_t address);
    std::string getCloudIdentifier(const LeDeviceUuid& uuid);
    void setCloudIdentifier(const LeDeviceUuid& uuid, const std::string& identifier);
    std::optional<LeDeviceUuid> getOriginalUuid(const LeDeviceUuid& uuid);
    void setOriginalUuid(const LeDeviceUuid& uuid, const LeDeviceUuid& original);
    bool addTag(const LeDeviceUuid& uuid, const std::string& tag);
    bool removeTag(const LeDeviceUuid& uuid, const std::string& tag);
    bool hasTag(const LeDeviceUuid& uuid, const std::string& tag);
    // The devices in memory that carry the tag, in UUID order.
    std::vector<LeDeviceUuid> getDevicesWithTag(const std::string& tag);
    void markSeen(const LeDeviceUuid& uuid);
    void setDualMode(const LeDeviceUuid& uuid, bool on);
    void setConnecting(const LeDeviceUuid& uuid, bool on);
    void setConnected(const LeDeviceUuid& uuid, bool on);
    void setLocalCentral(const LeDeviceUuid& uuid, bool on);
    bool isLocalCentral(const LeDeviceUuid& uuid);
    void setLastConnectedTime(const LeDeviceUuid& uuid, bool linkUp);
    int32_t getLastConnectedTime(const LeDeviceUuid& uuid);
    int64_t getLastConnectedTimeMs(const LeDeviceUuid& uuid);
    bool getServiceChangedConfig(const LeDeviceUuid& uuid);
    void setServiceChangedConfig(const LeDeviceUuid& uuid, bool on);
    bool isPaired(const LeDeviceUuid& uuid);
    // A record the paired table gave back whose keys make no pairing here:
    // neither paired nor service-changed, written so.
    void clearPairing(const LeDeviceUuid& uuid);
    void reconcilePairedDevices(const std::map<LeDeviceUuid, uint64_t>& devices, bool rebuild);
    bool hasDuplicatePairedDevices(const LeDeviceUuid& uuid, uint64_t address);
    void removeDuplicateDevices(const LeDeviceUuid& uuid, uint64_t address);
    void clearAllRecords(const LeDeviceUuid& uuid);
    void tryLoadProtectedCache();
    // True once the cache's protected table has been reported loaded (the
    // report comes on another queue, after start or the first unlock).
    bool isProtectedCacheLoaded();
    // Old name of tryLoadProtectedCache, kept for the client handlers.
    void syncCache() { tryLoadProtectedCache(); }

    // SessionEventListener: a detached session's client handles go.
    void sessionDetached(const SessionPtr& session) override;

    // LeSecurityListener.
    void pairingCompleted(const LeDeviceUuid& uuid, uint8_t status) override;
    void deviceUnpaired(const LeDeviceUuid& uuid) override;
    void encryptionChanged(const LeDeviceUuid&, bool) override {}

    // StackEventListener: a started stack with LE on hears of the paired
    // devices that use the built-in services.
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override {}
    void stackDidStop() override {}

    // The paired devices in memory tagged "HasBuiltinServices", and the
    // request that the LE server endpoint keep them connected (sent when
    // forced or when there is one). Never called with the lock held.
    std::vector<LeDeviceUuid> getBuiltinServiceDevices();
    void publishBuiltinServiceDevices(bool force);

    // The stack manager's blacklist mode: switched off, the built-in-service
    // devices are asked for again.
    void blacklistModeChanged(bool enabled);
    void statedump();
    // The connected devices' records for the HCI packet log.
    void logConnectedDevices();
    void writeTraceNotes() { logConnectedDevices(); }

    void protectedCacheLoaded(int32_t highestSeen, int32_t highestConnection) override;

    // For tests: a record entered as the cache would hand it over (devices
    // named by peers under UUIDs of their own), the limit, the counters and
    // what is in memory.
    void enterDeviceForTesting(const LeDevice& device);
    int32_t limit() const { return limit_; }
    bool inMemory(const LeDeviceUuid& uuid);

private:
    struct UuidHash {
        size_t operator()(const LeDeviceUuid& u) const;
    };
    LeDevice* findLocked(const LeDeviceUuid& uuid);
    void enterLocked(std::unique_ptr<LeDevice> device);
    void persistLocked(const LeDevice& device);
    void touchLocked(const LeDeviceUuid& uuid);
    template <typename T, typename F>
    T withDevice(const LeDeviceUuid& uuid, T fallback, F&& f);
    LeSecurityManager* security();
    Calls calls();
    void tagSideEffects(const LeDeviceUuid& uuid, const std::string& tag, bool added);

    Mutex lock_;
    int32_t limit_ = kLeDevicesInMemoryDefault;
    int32_t connectionCounter_ = 0, seenCounter_ = 0;
    bool protectedCacheLoaded_ = false;
    std::atomic<bool> listening_{false};
    LeSecurityManager* security_ = nullptr;
    std::mutex callsLock_;
    Calls calls_;
    std::unordered_map<LeDeviceUuid, std::unique_ptr<LeDevice>, UuidHash> records_;
    std::map<uint64_t, LeDeviceUuid> addresses_;
    std::list<LeDeviceUuid> recency_; // most recent first
    std::unordered_map<LeDeviceUuid, std::list<LeDeviceUuid>::iterator, UuidHash> recencyIndex_;
    std::map<uint64_t, LeDeviceUuid> handles_;
    std::unique_ptr<LeDeviceCacheProxy> cache_;
};

} // namespace kelp
