#include "bluetooth/server/le/le_device_manager.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.DeviceManager");

constexpr const char* kBuiltinServicesTag = "HasBuiltinServices";
constexpr const char* kWatchTag = "IsWristlet";
constexpr const char* kCertaccTag = "needsCertaccAuthenticationCertClass2.0c";

bool isCleared(const LeDeviceUuid& u) { return u == LeDeviceUuid{}; }

template <typename F>
void assignIfSet(F& slot, F&& value) {
    if (value) slot = std::move(value);
}
} // namespace

size_t LeDeviceManager::UuidHash::operator()(const LeDeviceUuid& u) const {
    uint64_t a, b;
    std::memcpy(&a, u.data(), 8);
    std::memcpy(&b, u.data() + 8, 8);
    return size_t(a ^ (b * 0x9E3779B97F4A7C15ull));
}

LeDeviceManager* LeDeviceManager::instance() {
    static LeDeviceManager* manager = new LeDeviceManager();
    return manager;
}

LeDeviceManager::LeDeviceManager(std::unique_ptr<LeDeviceCacheProxy> cache) : cache_(std::move(cache)) {
    int32_t override = 0;
    if (DebugSettings::instance()->getInt("LeDeviceCache", "NumDevicesInMemory", &override)) {
        if (override > 0) {
            limit_ = override;
            kLog.notice("Using override value (%d) for max number of devices to be cached in memory", override);
        } else {
            kLog.error("Ignoring invalid override value (%d) for max number of devices to be cached in memory",
                       override);
        }
    }
}

LeDeviceManager::~LeDeviceManager() {
    stop();
    // A pairing event already queued for this manager must not outlive it.
    if (!GetShoalkitQueue()->queue()->isCurrent()) GetShoalkitQueue()->sync([] {});
}

void LeDeviceManager::setCalls(Calls calls) {
    std::lock_guard<std::mutex> guard(callsLock_);
    assignIfSet(calls_.ensureEndpoint, std::move(calls.ensureEndpoint));
    assignIfSet(calls_.connectAlways, std::move(calls.connectAlways));
    assignIfSet(calls_.connectOnce, std::move(calls.connectOnce));
    assignIfSet(calls_.accessoryAuth, std::move(calls.accessoryAuth));
    assignIfSet(calls_.preWarmAccessoryAuth, std::move(calls.preWarmAccessoryAuth));
    assignIfSet(calls_.submitMetricsEvent, std::move(calls.submitMetricsEvent));
    assignIfSet(calls_.leEnabled, std::move(calls.leEnabled));
}

LeDeviceManager::Calls LeDeviceManager::calls() {
    std::lock_guard<std::mutex> guard(callsLock_);
    Calls out = calls_;
    if (!out.submitMetricsEvent)
        out.submitMetricsEvent = [](const MetricsEvent& event) { MetricsReporter::instance()->submitEvent(event); };
    if (!out.leEnabled)
        out.leEnabled = [] {
            StackLockGuard lock;
            return LE_IsEnabled();
        };
    return out;
}

void LeDeviceManager::setSecurityManager(LeSecurityManager* security) { security_ = security; }

LeSecurityManager* LeDeviceManager::security() { return security_ ? security_ : LeSecurityManager::instance(); }

void LeDeviceManager::start() {
    // Our lock is not held for any of this: the security manager calls us
    // under its own lock, so we never wait for it while holding ours.
    if (!listening_.exchange(true)) {
        SessionEventListeners::instance()->add(this);
        security()->addListener(this);
        StackManager::instance()->stackEventListeners().add(this);
    }
    // The LE security manager hands the root keys over when it has read
    // them; until it does, UUIDs are derived under keys of this run only.
    security()->ensureLeRootKeys();
    bool initialized = false;
    {
        MutexGuard guard(lock_);
        if (!cache_) cache_ = std::make_unique<LeDeviceCacheProxy>();
        initialized = cache_->initialize(this);
    }
    if (!initialized) kLog.error("Failed to load device caches - device information will not be persisted");
    if (auto ensure = calls().ensureEndpoint) ensure();
}

void LeDeviceManager::stop() {
    if (!listening_.exchange(false)) return;
    StackManager::instance()->stackEventListeners().remove(this);
    security()->removeListener(this);
    SessionEventListeners::instance()->remove(this);
}

void LeDeviceManager::enterDeviceForTesting(const LeDevice& device) {
    MutexGuard guard(lock_);
    enterLocked(std::make_unique<LeDevice>(device));
}

void LeDeviceManager::touchLocked(const LeDeviceUuid& uuid) {
    auto it = recencyIndex_.find(uuid);
    if (it == recencyIndex_.end()) return;
    recency_.splice(recency_.begin(), recency_, it->second);
}

LeDevice* LeDeviceManager::findLocked(const LeDeviceUuid& uuid) {
    if (isCleared(uuid)) return nullptr;
    auto it = records_.find(uuid);
    if (it != records_.end()) {
        touchLocked(uuid);
        return it->second.get();
    }
    if (!cache_) return nullptr;
    auto device = cache_->readDevice(uuid);
    if (!device) return nullptr;
    kLog.debug("Device \"%{public}s\" was on disk with address \"%{private}s\"", LeDeviceUuidString(uuid).c_str(),
               LeAddressToString(device->address).c_str());
    LeDevice* held = device.get();
    enterLocked(std::move(device));
    return held;
}

void LeDeviceManager::enterLocked(std::unique_ptr<LeDevice> device) {
    const LeDeviceUuid uuid = device->uuid;
    addresses_[device->address] = uuid;
    if (device->hasResolvedAddress) addresses_[device->resolvedAddress] = uuid;
    records_[uuid] = std::move(device);
    if (recencyIndex_.find(uuid) == recencyIndex_.end()) {
        recency_.push_front(uuid);
        recencyIndex_[uuid] = recency_.begin();
    }
    if (recency_.size() <= size_t(std::max(limit_, 0))) return;
    kLog.notice("Device cache size exceeded limit %d", limit_);
    // Connected and connecting devices stay; the pass ends at the record
    // just entered, which its caller still uses.
    for (size_t tries = recency_.size(); tries > 0; --tries) {
        const LeDeviceUuid last = recency_.back();
        if (last == uuid) return;
        LeDevice& candidate = *records_.at(last);
        if (candidate.connected || candidate.connecting) {
            recency_.splice(recency_.begin(), recency_, std::prev(recency_.end()));
            kLog.debug("Device retained connecting:%d connected:%d [%{private}s]", int(candidate.connecting),
                       int(candidate.connected), candidate.description().c_str());
            continue;
        }
        recency_.pop_back();
        recencyIndex_.erase(last);
        if (candidate.hasResolvedAddress) addresses_.erase(candidate.resolvedAddress);
        addresses_.erase(candidate.address);
        kLog.notice("Device erased [%{private}s]", candidate.description().c_str());
        records_.erase(last);
        return;
    }
}

void LeDeviceManager::persistLocked(const LeDevice& device) {
    if (!LeAddressIsIdentityStable(device.address) && !device.hasResolvedAddress) return;
    if (!cache_) return;
    if (!protectedCacheLoaded_ && !device.paired)
        kLog.error("Attempting to persist non-paired device \"%{public}s\" before the protected cache has been loaded",
                   LeDeviceUuidString(device.uuid).c_str());
    cache_->writeDevice(device);
}

template <typename T, typename F>
T LeDeviceManager::withDevice(const LeDeviceUuid& uuid, T fallback, F&& f) {
    MutexGuard guard(lock_);
    LeDevice* device = findLocked(uuid);
    if (!device) return fallback;
    return f(*device);
}

LeDeviceUuid LeDeviceManager::trackAddress(uint64_t address, bool create, bool guard) {
    if (!LeAddressIsValidRemote(address)) {
        kLog.error("Remote Bluetooth address \"%{private}s\" is invalid!", LeAddressToString(address).c_str());
        return {};
    }
    MutexGuard lock(lock_);
    auto known = addresses_.find(address);
    if (known != addresses_.end()) {
        kLog.debug("Already tracking address \"%{private}s\" as device \"%{public}s\"",
                   LeAddressToString(address).c_str(), LeDeviceUuidString(known->second).c_str());
        touchLocked(known->second);
        return known->second;
    }
    if (guard && !protectedCacheLoaded_) {
        kLog.notice("Ignoring non-paired device address \"%{private}s\" as the protected cache has not been loaded",
                    LeAddressToString(address).c_str());
        return {};
    }
    if (cache_) {
        if (auto device = cache_->readDeviceByAddress(address)) {
            const LeDeviceUuid uuid = device->uuid;
            kLog.debug("Address \"%{private}s\" is already associated with device \"%{public}s\"",
                       LeAddressToString(address).c_str(), LeDeviceUuidString(uuid).c_str());
            enterLocked(std::move(device));
            return uuid;
        }
    }
    if (!create) return {};
    uint8_t stackForm[7];
    LeAddressToStackBytes(address, stackForm);
    LeDeviceUuid uuid{};
    ZB_OS_UuidFromAddress(uuid.data(), stackForm, sizeof stackForm);
    while (isCleared(uuid) || records_.count(uuid) != 0 || (cache_ && cache_->readDevice(uuid))) {
        kLog.debug("UUID generation collision - UUID \"%{public}s\" already exists!", LeDeviceUuidString(uuid).c_str());
        ZB_OS_UuidFromAddress(uuid.data(), nullptr, 0);
    }
    kLog.debug("Now tracking new address \"%{private}s\" as device \"%{public}s\"", LeAddressToString(address).c_str(),
               LeDeviceUuidString(uuid).c_str());
    auto device = std::make_unique<LeDevice>();
    device->uuid = uuid;
    device->address = address;
    enterLocked(std::move(device));
    return uuid;
}

LeDeviceUuid LeDeviceManager::trackAddress(const uint8_t address[6], uint8_t type) {
    return trackAddress(LeAddressFromBytes(address, type), true, false);
}

std::optional<LeDeviceUuid> LeDeviceManager::getUuidForAddress(const uint8_t address[6]) {
    const uint64_t typed = LeAddressFromBytes(address, 0);
    MutexGuard guard(lock_);
    for (const auto& [uuid, device] : records_)
        if (device->identityAddress() == typed) return uuid;
    return std::nullopt;
}

LeDeviceUuid LeDeviceManager::getUuidForHandle(uint64_t handle) {
    if (handle == 0) return {};
    MutexGuard guard(lock_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? LeDeviceUuid{} : it->second;
}

std::optional<LeDevice> LeDeviceManager::getDevice(const LeDeviceUuid& uuid) {
    return withDevice(uuid, std::optional<LeDevice>(), [](LeDevice& d) { return std::optional<LeDevice>(d); });
}

void LeDeviceManager::persistDevice(const LeDeviceUuid& uuid) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        persistLocked(d);
        return 0;
    });
}

bool LeDeviceManager::isKnownDevice(const LeDeviceUuid& uuid) {
    return withDevice(uuid, false, [](LeDevice&) { return true; });
}

std::string LeDeviceManager::getName(const LeDeviceUuid& uuid) {
    return withDevice(uuid, std::string(), [](LeDevice& d) { return d.name; });
}

bool LeDeviceManager::setName(const LeDeviceUuid& uuid, const std::string& name, int32_t origin) {
    return withDevice(uuid, false, [&](LeDevice& d) {
        if (!d.updateName(name, origin)) return false;
        persistLocked(d);
        return true;
    });
}

bool LeDeviceManager::getNameOrigin(const LeDeviceUuid& uuid, int32_t* origin) {
    return withDevice(uuid, false, [&](LeDevice& d) {
        if (origin) *origin = d.nameOrigin;
        return true;
    });
}

uint64_t LeDeviceManager::getAddress(const LeDeviceUuid& uuid, bool own) {
    return withDevice(uuid, uint64_t(0), [&](LeDevice& d) { return own ? d.address : d.identityAddress(); });
}

void LeDeviceManager::setResolvedAddress(const LeDeviceUuid& uuid, uint64_t address) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        if (d.hasResolvedAddress && d.resolvedAddress != d.address) addresses_.erase(d.resolvedAddress);
        kLog.debug("Now using resolved address \"%{private}s\" for resolvable device \"%{public}s\"",
                   LeAddressToString(address).c_str(), LeDeviceUuidString(uuid).c_str());
        d.resolvedAddress = address;
        d.hasResolvedAddress = address != 0;
        persistLocked(d);
        if (address != 0) addresses_[address] = uuid;
        return 0;
    });
}

std::string LeDeviceManager::getCloudIdentifier(const LeDeviceUuid& uuid) {
    return withDevice(uuid, std::string(), [](LeDevice& d) { return d.cloudIdentifier; });
}

void LeDeviceManager::setCloudIdentifier(const LeDeviceUuid& uuid, const std::string& identifier) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        d.cloudIdentifier = identifier;
        persistLocked(d);
        return 0;
    });
}

std::optional<LeDeviceUuid> LeDeviceManager::getOriginalUuid(const LeDeviceUuid& uuid) {
    return withDevice(uuid, std::optional<LeDeviceUuid>(), [](LeDevice& d) { return d.originalUuid; });
}

void LeDeviceManager::setOriginalUuid(const LeDeviceUuid& uuid, const LeDeviceUuid& original) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        d.originalUuid = original;
        return 0;
    });
}

bool LeDeviceManager::addTag(const LeDeviceUuid& uuid, const std::string& tag) {
    bool inserted = false;
    {
        MutexGuard guard(lock_);
        LeDevice* d = findLocked(uuid);
        if (!d) return false;
        kLog.notice("Adding \"%{public}s\" tag to device \"%{public}s\"", tag.c_str(), LeDeviceUuidString(uuid).c_str());
        inserted = d->tags.insert(tag).second;
        if (inserted) persistLocked(*d);
    }
    tagSideEffects(uuid, tag, true);
    return inserted;
}

bool LeDeviceManager::removeTag(const LeDeviceUuid& uuid, const std::string& tag) {
    bool removed = false;
    {
        MutexGuard guard(lock_);
        LeDevice* d = findLocked(uuid);
        if (!d) return false;
        kLog.notice("Removing \"%{public}s\" tag from device \"%{public}s\"", tag.c_str(),
                    LeDeviceUuidString(uuid).c_str());
        removed = d->tags.erase(tag) != 0;
        if (removed) persistLocked(*d);
    }
    tagSideEffects(uuid, tag, false);
    return removed;
}

// Whether or not the tag changed: whoever set it again expects its effect.
void LeDeviceManager::tagSideEffects(const LeDeviceUuid& uuid, const std::string& tag, bool added) {
    if (tag == kBuiltinServicesTag) {
        publishBuiltinServiceDevices(true);
    } else if (tag == kWatchTag) {
        if (added)
            security()->deviceTaggedAsWatch(uuid);
        else
            security()->deviceUntaggedAsWatch(uuid);
    } else if (tag == kCertaccTag && added) {
        if (auto preWarm = calls().preWarmAccessoryAuth) preWarm();
    }
}

bool LeDeviceManager::hasTag(const LeDeviceUuid& uuid, const std::string& tag) {
    return withDevice(uuid, false, [&](LeDevice& d) { return d.tags.count(tag) != 0; });
}

std::vector<LeDeviceUuid> LeDeviceManager::getDevicesWithTag(const std::string& tag) {
    MutexGuard guard(lock_);
    std::vector<LeDeviceUuid> out;
    for (const auto& [uuid, device] : records_)
        if (device->tags.count(tag) != 0) out.push_back(uuid);
    std::sort(out.begin(), out.end());
    return out;
}

void LeDeviceManager::markSeen(const LeDeviceUuid& uuid) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        d.lastSeen = ++seenCounter_;
        return 0;
    });
}

void LeDeviceManager::setDualMode(const LeDeviceUuid& uuid, bool on) {
    withDevice(uuid, 0, [&](LeDevice& d) { return d.dualMode = on, 0; });
}
void LeDeviceManager::setConnecting(const LeDeviceUuid& uuid, bool on) {
    withDevice(uuid, 0, [&](LeDevice& d) { return d.connecting = on, 0; });
}
void LeDeviceManager::setConnected(const LeDeviceUuid& uuid, bool on) {
    withDevice(uuid, 0, [&](LeDevice& d) { return d.connected = on, 0; });
}
void LeDeviceManager::setLocalCentral(const LeDeviceUuid& uuid, bool on) {
    withDevice(uuid, 0, [&](LeDevice& d) { return d.localCentral = on, 0; });
}
bool LeDeviceManager::isLocalCentral(const LeDeviceUuid& uuid) {
    return withDevice(uuid, false, [](LeDevice& d) { return d.localCentral; });
}

void LeDeviceManager::setLastConnectedTime(const LeDeviceUuid& uuid, bool linkUp) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        d.lastConnection = ++connectionCounter_;
        int64_t seconds = 0;
        int32_t micros = 0;
        ZB_Time_GetLocalSeconds(&seconds, &micros);
        d.lastConnectedSeconds = int32_t(seconds);
        kLog.notice("Device \"%{public}s\" set last connected time to %d", LeDeviceUuidString(uuid).c_str(),
                    d.lastConnectedSeconds);
        if (!linkUp) d.lastConnectedMs = seconds * 1000 + micros / 1000;
        persistLocked(d);
        return 0;
    });
}

int32_t LeDeviceManager::getLastConnectedTime(const LeDeviceUuid& uuid) {
    return withDevice(uuid, int32_t(0), [](LeDevice& d) { return d.lastConnectedSeconds; });
}
int64_t LeDeviceManager::getLastConnectedTimeMs(const LeDeviceUuid& uuid) {
    return withDevice(uuid, int64_t(0), [](LeDevice& d) { return d.lastConnectedMs; });
}
bool LeDeviceManager::getServiceChangedConfig(const LeDeviceUuid& uuid) {
    return withDevice(uuid, false, [](LeDevice& d) { return d.serviceChanged; });
}
void LeDeviceManager::setServiceChangedConfig(const LeDeviceUuid& uuid, bool on) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        d.serviceChanged = on;
        persistLocked(d);
        return 0;
    });
}
bool LeDeviceManager::isPaired(const LeDeviceUuid& uuid) {
    return withDevice(uuid, false, [](LeDevice& d) { return d.paired; });
}

void LeDeviceManager::clearPairing(const LeDeviceUuid& uuid) {
    withDevice(uuid, 0, [&](LeDevice& d) {
        d.paired = false;
        d.serviceChanged = false;
        persistLocked(d);
        return 0;
    });
}

void LeDeviceManager::reconcilePairedDevices(const std::map<LeDeviceUuid, uint64_t>& devices, bool rebuild) {
    MutexGuard guard(lock_);
    for (const auto& [uuid, address] : devices) {
        kLog.notice("Attempting to load paired device \"%{public}s\" (%{private}s) from the device cache",
                    LeDeviceUuidString(uuid).c_str(), LeAddressToString(address).c_str());
        auto device = cache_ ? cache_->loadPairedDevice(&uuid, address, /*ifMissing=*/!rebuild) : nullptr;
        if (!device) {
            kLog.notice("could not find (%{private}s) in the paired devices database", LeAddressToString(address).c_str());
            continue;
        }
        enterLocked(std::move(device));
        kLog.notice("Successfully reconciled paired device \"%{public}s\" (%{private}s)",
                    LeDeviceUuidString(uuid).c_str(), LeAddressToString(address).c_str());
    }
}

bool LeDeviceManager::hasDuplicatePairedDevices(const LeDeviceUuid& uuid, uint64_t address) {
    MutexGuard guard(lock_);
    return cache_ && cache_->countDuplicatePairedDevices(uuid, address) > 0;
}

void LeDeviceManager::removeDuplicateDevices(const LeDeviceUuid& uuid, uint64_t address) {
    MutexGuard guard(lock_);
    if (cache_) cache_->removeDuplicates(address, uuid);
}

void LeDeviceManager::clearAllRecords(const LeDeviceUuid& uuid) {
    MutexGuard guard(lock_);
    kLog.notice("Clearing all records of device %{public}s", LeDeviceUuidString(uuid).c_str());
    auto it = records_.find(uuid);
    if (it == records_.end()) return;
    std::unique_ptr<LeDevice> device = std::move(it->second);
    records_.erase(it);
    if (auto r = recencyIndex_.find(uuid); r != recencyIndex_.end()) {
        recency_.erase(r->second);
        recencyIndex_.erase(r);
    }
    if (device->hasResolvedAddress) addresses_.erase(device->resolvedAddress);
    addresses_.erase(device->address);
    if (cache_) cache_->removeDevice(*device);
}

void LeDeviceManager::tryLoadProtectedCache() {
    MutexGuard guard(lock_);
    if (cache_) cache_->tryLoadProtectedCache();
}

bool LeDeviceManager::isProtectedCacheLoaded() {
    MutexGuard guard(lock_);
    return protectedCacheLoaded_;
}

void LeDeviceManager::pairingCompleted(const LeDeviceUuid& uuid, uint8_t status) {
    // The security manager is asked before this manager's lock is taken.
    const bool stillPaired = status == 0 || security()->isDevicePaired(uuid);
    bool builtin = false, authenticate = false;
    {
        MutexGuard guard(lock_);
        LeDevice* d = findLocked(uuid);
        if (!d) return;
        builtin = d->tags.count(kBuiltinServicesTag) != 0;
        if (status == 0) {
            d->paired = true;
        } else if (!stillPaired) {
            d->paired = false;
            d->serviceChanged = false;
        }
        persistLocked(*d);
        authenticate = d->paired && d->tags.count(kCertaccTag) != 0;
    }
    if (builtin) publishBuiltinServiceDevices(true);
    const Calls out = calls();
    MetricsEvent event(kMetricsEventLeDevicePaired);
    event.peer = uuid;
    event.valueA = status;
    event.valueB = builtin ? 1 : 0;
    out.submitMetricsEvent(event);
    if (!authenticate) return;
    kLog.notice("Starting CERTACC Auth 2.0c with device \"%{public}s\"", LeDeviceUuidString(uuid).c_str());
    if (out.connectOnce) out.connectOnce(uuid);
    if (out.accessoryAuth) out.accessoryAuth(uuid);
}

void LeDeviceManager::deviceUnpaired(const LeDeviceUuid& uuid) {
    bool builtin = false;
    {
        MutexGuard guard(lock_);
        LeDevice* found = findLocked(uuid);
        if (!found) return;
        LeDevice& d = *found;
        // Before the record is cleared: the event carries its name and address.
        MetricsEvent event(kMetricsEventLeDeviceUnpaired);
        event.peer = uuid;
        calls().submitMetricsEvent(event);
        builtin = d.tags.count(kBuiltinServicesTag) != 0;
        d.paired = false;
        d.serviceChanged = false;
        d.cloudIdentifier.clear();
        d.tags.clear();
        if (d.hasResolvedAddress) {
            kLog.debug("Clearing resolved address for device \"%{public}s\"", LeDeviceUuidString(uuid).c_str());
            const uint64_t old = d.resolvedAddress;
            d.hasResolvedAddress = false;
            d.resolvedAddress = 0;
            // A record known only by a private address could never be found again.
            if (!LeAddressIsIdentityStable(d.address)) {
                if (cache_) cache_->removeDevice(d);
            } else {
                persistLocked(d);
            }
            if (old != d.address) addresses_.erase(old);
        }
    }
    if (builtin) publishBuiltinServiceDevices(true);
}

std::vector<LeDeviceUuid> LeDeviceManager::getBuiltinServiceDevices() {
    std::vector<LeDeviceUuid> tagged = getDevicesWithTag(kBuiltinServicesTag);
    LeSecurityManager* keys = security();
    tagged.erase(std::remove_if(tagged.begin(), tagged.end(),
                                [&](const LeDeviceUuid& uuid) { return !keys->isDevicePaired(uuid); }),
                 tagged.end());
    return tagged;
}

void LeDeviceManager::publishBuiltinServiceDevices(bool force) {
    const std::vector<LeDeviceUuid> devices = getBuiltinServiceDevices();
    if (!force && devices.empty()) return;
    if (auto connectAlways = calls().connectAlways) connectAlways(devices);
}

void LeDeviceManager::stackDidStart() {
    if (calls().leEnabled()) publishBuiltinServiceDevices(false);
}

void LeDeviceManager::blacklistModeChanged(bool enabled) {
    if (!enabled) publishBuiltinServiceDevices(true);
}

void LeDeviceManager::sessionDetached(const SessionPtr& session) {
    if (!session) return;
    std::vector<uint64_t> handles;
    {
        MutexGuard guard(lock_);
        for (const auto& entry : handles_) handles.push_back(entry.first);
    }
    // The session manager is asked without our lock: it tells its
    // listeners under its own.
    SessionEventListeners* sessions = SessionEventListeners::instance();
    std::vector<uint64_t> gone;
    for (uint64_t handle : handles)
        if (sessions->sessionOf(handle) == session) gone.push_back(handle);
    if (gone.empty()) return;
    {
        MutexGuard guard(lock_);
        for (uint64_t handle : gone) handles_.erase(handle);
    }
    for (uint64_t handle : gone) sessions->releaseHandle(handle);
}

void LeDeviceManager::protectedCacheLoaded(int32_t highestSeen, int32_t highestConnection) {
    MutexGuard guard(lock_);
    protectedCacheLoaded_ = true;
    connectionCounter_ = highestConnection;
    seenCounter_ = highestSeen;
    for (auto& [uuid, device] : records_) {
        if (device->lastSeen != 0) device->lastSeen += highestSeen;
        if (device->lastConnection != 0) device->lastConnection += highestConnection;
    }
}

bool LeDeviceManager::inMemory(const LeDeviceUuid& uuid) {
    MutexGuard guard(lock_);
    return records_.count(uuid) != 0;
}

void LeDeviceManager::statedump() {
    MutexGuard guard(lock_);
    kLog.notice("statedump: ------------------ LE Device Manager -------------------");
    kLog.notice("statedump: Devices:");
    for (const LeDeviceUuid& uuid : recency_)
        kLog.notice("statedump:    %{public}s → %{private}s", LeDeviceUuidString(uuid).c_str(),
                    records_.at(uuid)->description().c_str());
    if (cache_) cache_->printDebug();
}

void LeDeviceManager::logConnectedDevices() {
    MutexGuard guard(lock_);
    for (const auto& [uuid, device] : records_) {
        if (!device->connected) continue;
        uint8_t typed[7];
        LeAddressToStackBytes(device->identityAddress(), typed);
        HciTrace_LeDevice(typed, device->name.c_str(), uuid.data());
    }
}

} // namespace kelp
