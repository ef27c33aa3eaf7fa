// Address resolution and derived link keys of the LE security manager: the
// three places a peer's IRK is kept in step (the stack's resolving cache,
// the controller's resolving list, the manager's own cache of accessory
// IRKs), the answer to which device a private address belongs to, and the
// classic link keys derived from LE keys. IRKs never reach a log.
#include <algorithm>
#include <cstring>

#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/stack/security/security.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Security");

// Read in deriveLinkKeyForAddress: a device with this tag gets its link key derived and stored,
// but is not marked with kDerivedLinkKeyTag.
constexpr const char* kWatchTag = "IsWristlet";
constexpr const char* kDerivedLinkKeyTag = "HasDerivedLK";
// Lets derivation go ahead for a known device whose key set has no kLeKeyDeriveLinkKey entry.
constexpr const char* kTransportSwitchTag = "HasTS";
// Values of the one-byte kLeKeyDeriveLinkKey entry. They are stored in the key set, so changing
// them would change the meaning of entries already there.
constexpr uint8_t kMethodH6 = 1, kMethodH7 = 2;
constexpr uint32_t kLinkKeyUnauthenticatedCombination = 4, kLinkKeyAuthenticatedCombination = 5;

// One set of commands for the whole process, created on first use. Queued tasks look it up when
// they run, not when they are queued, so a replacement also applies to work still waiting.
LeSecurityManager::ResolvingListCommands& resolvingListCommands() {
    static LeSecurityManager::ResolvingListCommands commands;
    return commands;
}

void wipe(void* bytes, size_t length) { LeWipeKeyMaterial(bytes, length); }

// The stack's resolving cache keeps IRKs most significant octet first.
void toStackOrder(const uint8_t irk[16], uint8_t out[16]) { std::reverse_copy(irk, irk + 16, out); }

// Random, with 01 in the two most significant bits of the address.
bool isResolvable(uint64_t address) { return (address >> 48 & 0xFF) == 1 && (address >> 46 & 0x3) == 1; }

// The remote IRK of a key set, when it has one of 16 bytes.
bool remoteIrkOf(const LeKeySet& keys, uint8_t out[16]) {
    const RefPtr<ByteBuffer> irk = keys.get(kLeKeyRemoteIrk);
    // An entry of any other length counts as no IRK, and out is left as it was. Callers therefore
    // read out only after a true result.
    if (ByteBuffer::length(irk) != 16) return false;
    std::memcpy(out, irk->data(), 16);
    return true;
}

} // namespace

void LeSecurityManager::setResolvingListCommands(ResolvingListCommands commands) {
    resolvingListCommands() = std::move(commands);
}

// Queues one change to the controller's list and returns without its outcome, which is only
// logged. An add without a key is dropped here; a removal needs no key and carries zeros.
void LeSecurityManager::queueResolvingListTask(uint64_t address, const uint8_t* irk, bool remove) {
    if (!remove && irk == nullptr) return;
    std::array<uint8_t, 16> copy{};
    if (irk != nullptr) std::memcpy(copy.data(), irk, copy.size());
    // The key is captured by value because callers may wipe theirs as soon as this returns, as
    // registerResolvingLocked does. The lambda is mutable so that the task can wipe its own copy
    // at the end.
    GetShoalkitQueue()->async([address, copy, remove]() mutable {
        const ResolvingListCommands& commands = resolvingListCommands();
        // Stays -1 when the wanted command is not set, so a missing command is logged as a failure
        // like any other.
        int32_t result = -1;
        if (remove && commands.remove) result = commands.remove(address);
        else if (!remove && commands.add) result = commands.add(address, copy.data());
        if (result != 0)
            kLog.error("Failed to %{public}s \"%{private}s\" %{public}s the controller's resolving list (%d)",
                       remove ? "remove" : "add", LeAddressToString(address).c_str(), remove ? "from" : "to",
                       int(result));
        wipe(copy.data(), copy.size());
    });
}

// ---- The resolving-key cache ---------------------------------------------------------------

void LeSecurityManager::updateIrkCacheEntry(uint64_t address, const uint8_t irk[16]) {
    if (irk == nullptr) return;
    // lock_ has to allow the same thread to take it again: reloadIrkCache calls this method with
    // the lock held, and addToResolvingCache below locks once more.
    MutexGuard guard(lock_);
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    IrkCacheEntry* entry = nullptr;
    bool changed = false;
    for (IrkCacheEntry& e : irkCache_) {
        // All seven bytes are compared, the address type included, so the same six octets with
        // another type make a separate entry.
        if (!e.valid || std::memcmp(e.address, typed, sizeof typed) != 0) continue;
        // The same key again changes nothing, which spares the stack and the controller a needless
        // removal and add.
        if (std::memcmp(e.irk, irk, 16) == 0) return;
        std::memcpy(e.irk, irk, 16);
        entry = &e;
        changed = true;
        break;
    }
    // No entry for this address yet, so the first free slot is taken. When none is free nothing is
    // evicted, and the key reaches neither the stack nor the controller.
    if (entry == nullptr) {
        auto free = std::find_if(irkCache_.begin(), irkCache_.end(), [](const IrkCacheEntry& e) { return !e.valid; });
        if (free == irkCache_.end()) {
            kLog.error("The resolving-key cache is full, not caching \"%{private}s\"", LeAddressToString(address).c_str());
            return;
        }
        std::memcpy(free->address, typed, sizeof typed);
        std::memcpy(free->irk, irk, 16);
        free->valid = 1;
        entry = &*free;
    }
    // Until the manager has started, only its own cache is filled.
    if (!started_) return;
    // With a changed key, the entry under the old key leaves both lists before the new one is
    // added. A newly filled slot has nothing to remove and goes straight to the add.
    if (changed) {
        removeFromResolvingCache(address);
        queueResolvingListTask(address, nullptr, true);
    }
    addToResolvingCache(address, entry->irk);
    queueResolvingListTask(address, entry->irk, false);
}

void LeSecurityManager::removeIrkCacheEntry(uint64_t address) {
    MutexGuard guard(lock_);
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    auto it = std::find_if(irkCache_.begin(), irkCache_.end(), [&](const IrkCacheEntry& e) {
        return e.valid && std::memcmp(e.address, typed, sizeof typed) == 0;
    });
    // An address that is not cached ends here, so this call does not disturb entries the stack or
    // controller got by another way, such as registerResolvingLocked.
    if (it == irkCache_.end()) return;
    // Clearing valid frees the slot for reuse. The address bytes stay behind, which is harmless
    // only because each search checks valid first.
    it->valid = 0;
    wipe(it->irk, sizeof it->irk);
    removeFromResolvingCache(address);
    queueResolvingListTask(address, nullptr, true);
}

// Copies the cached key in the order updateIrkCacheEntry received it, not in the stack's reversed
// order. On false, irk is left untouched.
bool LeSecurityManager::lookupIrk(uint64_t address, uint8_t irk[16]) {
    if (irk == nullptr) return false;
    MutexGuard guard(lock_);
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    for (const IrkCacheEntry& e : irkCache_) {
        if (!e.valid || std::memcmp(e.address, typed, sizeof typed) != 0) continue;
        std::memcpy(irk, e.irk, 16);
        return true;
    }
    return false;
}

void LeSecurityManager::reloadIrkCache() {
    MutexGuard guard(lock_);
    // Wiping the whole entry clears its valid flag along with the key, so every slot is free for
    // the reload.
    for (IrkCacheEntry& e : irkCache_) wipe(&e, sizeof e);
    // The accessories paired through their accessory pairing keys: each IRK
    // is known by the accessory's public address.
    const LeClassicKeyHooks hooks = classicKeyHooks();
    // Both hooks are needed, one to list the devices and one to read a key. Without either, the
    // cache stays empty.
    if (!hooks.accessoryKeyDevices || !hooks.readAccessoryIrk) return;
    for (const std::array<uint8_t, 6>& device : hooks.accessoryKeyDevices()) {
        uint8_t irk[16];
        const int32_t result = hooks.readAccessoryIrk(device.data(), irk);
        const uint64_t address = LeAddressFromBytes(device.data(), 0);
        kLog.notice("Read IRK for device %{private}s : result %d", LeAddressToString(address).c_str(), int(result));
        // Only a successful read is cached; one accessory that fails does not stop the rest. The
        // local copy is wiped on each turn, whatever the result.
        if (result == 0) updateIrkCacheEntry(address, irk);
        wipe(irk, sizeof irk);
    }
}

// ---- The stack's resolving cache -----------------------------------------------------------

bool LeSecurityManager::addToResolvingCache(uint64_t identity, const uint8_t irk[16]) {
    if (irk == nullptr) return false;
    MutexGuard guard(lock_);
    const LeDeviceUuid device = devices()->trackAddress(identity, false, true);
    const bool known = device != LeDeviceUuid{};
    kLog.notice("Adding \"%{private}s\" (%{public}s) to the cache.", LeAddressToString(identity).c_str(),
                known ? LeDeviceUuidString(device).c_str() : "NONE");
    // Set only for a device that is tracked but not paired. An identity that yields no device,
    // shown by the all-zero UUID, is added with 0.
    const bool okToRePair = known && !isDevicePaired(device);
    uint8_t typed[7], key[16];
    LeAddressToStackBytes(identity, typed);
    // The stored key is turned round for the stack: 01 02 ... 0F 10 goes in as 10 0F ... 02 01.
    toStackOrder(irk, key);
    ZB_STATUS status;
    {
        // The stack lock covers just this call and is taken with lock_ already held. Keep that
        // order everywhere: a thread taking them the other way round could deadlock with this one.
        StackLockGuard stack;
        status = LE_SMP_AddResolvingEntry(typed, key, okToRePair ? 1 : 0);
    }
    wipe(key, sizeof key);
    kLog.notice("Added \"%{private}s\" to the cache (okToRePair=%d) with result %{bluetooth:ZB_STATUS}u",
                LeAddressToString(identity).c_str(), okToRePair ? 1 : 0, unsigned(status));
    return status == ZB_OK;
}

// Takes only the stack lock itself. Both callers here already hold lock_, which keeps the removal
// in step with the change to irkCache_.
bool LeSecurityManager::removeFromResolvingCache(uint64_t address) {
    kLog.notice("Removing \"%{private}s\" from the cache.", LeAddressToString(address).c_str());
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = LE_SMP_RemoveResolvingEntry(typed);
    }
    kLog.notice("Removed \"%{private}s\" from the cache.", LeAddressToString(address).c_str());
    return status == ZB_OK;
}

void LeSecurityManager::clearResolvingCache() {
    kLog.notice("Clearing address resolving cache");
    StackLockGuard stack;
    LE_SMP_ClearResolvingList();
}

// Takes no lock around its own reads, as the name says; the caller holds lock_. A key set without
// a 16-byte remote IRK is skipped.
void LeSecurityManager::registerResolvingLocked(const LeDeviceUuid& device, const LeKeySet& keys) {
    uint8_t irk[16];
    if (!remoteIrkOf(keys, irk)) return;
    const uint64_t address = devices()->getAddress(device, false);
    const RefPtr<ByteBuffer> id = keys.get(kLeKeyRemoteAddress);
    queueResolvingListTask(address, irk, false);
    // The stack's cache prefers the address stored with the keys, if it has the full seven bytes
    // of type and octets; otherwise it gets the tracked address. The controller's list gets the
    // tracked address in both cases.
    addToResolvingCache(ByteBuffer::length(id) == 7 ? PackStackAddress(id->data()) : address, irk);
    wipe(irk, sizeof irk);
}

// Rebuilds the stack's cache from the paired devices in keyMap_. Clearing comes first, since doing
// it afterwards would drop the entries just added. The caller holds lock_ for the walk over the
// map.
void LeSecurityManager::restoreResolvingLocked() {
    clearResolvingCache();
    for (const auto& [uuid, keys] : keyMap_) registerResolvingLocked(uuid, *keys);
}

// ---- Resolution ----------------------------------------------------------------------------

std::optional<LeDeviceUuid> LeSecurityManager::resolveAddress(uint64_t address) {
    MutexGuard guard(lock_);
    const std::string text = LeAddressToString(address);
    // Other kinds of address cannot match an IRK, so they end here before any key is copied. With
    // type 1, a top octet of 4A (0100 1010) goes on, while C0 (1100 0000) returns nothing.
    if (!isResolvable(address)) {
        kLog.notice("address \"%{private}s\" is not resolvable.", text.c_str());
        return std::nullopt;
    }
    uint8_t typed[7], irk[16], key[16];
    LeAddressToStackBytes(address, typed);
    std::optional<LeDeviceUuid> found;
    // Paired devices are tried first, and the accessory cache only if none matches, so a paired
    // device wins when both hold a matching key.
    for (const auto& [uuid, keys] : keyMap_) {
        if (!remoteIrkOf(*keys, irk)) continue;
        toStackOrder(irk, key);
        bool resolves;
        {
            // Locked anew for each key, so the stack is not held up for the whole search.
            StackLockGuard stack;
            resolves = LE_SMP_ResolveAddressWithIrk(typed, key);
        }
        if (resolves) {
            found = uuid;
            break;
        }
    }
    if (!found) {
        kLog.notice("address \"%{private}s\" is not tracked by LeDeviceManager, trying other devices now.", text.c_str());
        for (const IrkCacheEntry& e : irkCache_) {
            if (!e.valid) continue;
            toStackOrder(e.irk, key);
            bool resolves;
            {
                StackLockGuard stack;
                resolves = LE_SMP_ResolveAddressWithIrk(typed, key);
            }
            if (!resolves) continue;
            // The match identifies the accessory by the address cached with its key, not by the
            // private address asked about. If tracking yields no device the result stays empty,
            // and the search ends either way.
            const LeDeviceUuid device = devices()->trackAddress(PackStackAddress(e.address), true, true);
            if (device != LeDeviceUuid{}) found = device;
            break;
        }
    }
    // Both buffers may still hold the last key tried, so they are wiped on a hit and on a miss
    // alike.
    wipe(irk, sizeof irk);
    wipe(key, sizeof key);
    if (!found) kLog.notice("address \"%{private}s\" could not be resolved.", text.c_str());
    return found;
}

bool LeSecurityManager::resolveAddress(const uint8_t address[6], uint8_t type, LeDeviceUuid* peer) {
    if (address == nullptr) return false;
    const std::optional<LeDeviceUuid> device = resolveAddress(LeAddressFromBytes(address, type));
    // peer is optional and is written only on success, so a caller's earlier value survives a
    // failed lookup.
    if (device && peer != nullptr) *peer = *device;
    return device.has_value();
}

// ---- Derived link keys ---------------------------------------------------------------------

bool LeSecurityManager::localSecureConnectionsEnabled() {
    // When this callable is set it answers instead of the stack, and the stack lock is not taken.
    if (localSecureConnections_) return localSecureConnections_();
    StackLockGuard stack;
    return ZB_SECMGR_LocalSecureConnectionsEnabled();
}

void LeSecurityManager::deriveLinkKey(const LeDeviceUuid& device, bool switchMethod) {
    MutexGuard guard(lock_);
    const std::string text = LeDeviceUuidString(device);
    kLog.notice("Deriving key for device %{public}s", text.c_str());
    const uint64_t address = devices()->getAddress(device, false);
    RefPtr<LeKeySet> keys;
    // This is the stored key set itself, not a copy, so a method switched below also changes the
    // set in keyMap_.
    if (auto it = keyMap_.find(device); it != keyMap_.end()) keys = it->second;
    // An empty set stands in for a device without keys, so the code below need not test for null.
    if (!keys) keys = MakeRef<LeKeySet>();
    if (switchMethod && !PlatformCapabilities::instance()->restrictsDerivedLinkKeys()) {
        kLog.notice("Switching derivation method for device \"%{public}s\"", text.c_str());
        // A set without the entry counts as H6. The first switch therefore writes 2 (H7), the next
        // one 1 (H6), and so on in turn.
        const uint8_t current = keys->has(kLeKeyDeriveLinkKey) ? keys->byteOf(kLeKeyDeriveLinkKey) : kMethodH6;
        kLog.notice("Current key derivation method for device \"%{public}s\" is H%{public}s", text.c_str(),
                    current == kMethodH6 ? "6" : "7");
        const uint8_t next = current == kMethodH7 ? kMethodH6 : kMethodH7;
        kLog.notice("New key derivation method for device \"%{public}s\" is H%{public}s", text.c_str(),
                    next == kMethodH6 ? "6" : "7");
        keys->set(kLeKeyDeriveLinkKey, &next, 1);
    }
    deriveLinkKeyForAddress(address, keys);
}

// Succeeds only if the stack returns ZB_OK and the type is 2 or 3 after the call; type 2 yields a
// link key of type 4, and type 3 one of type 5. Otherwise out is left untouched, while status and
// ltkType are set in both cases so that the caller can log them.
bool LeSecurityManager::derivedLinkKeyOf(const LeKeySet& keys, LeDerivedLinkKey* out, ZB_STATUS* status,
                                         uint8_t* ltkType) {
    LE_SMP_KEYS stackKeys;
    toStackKeys(keys, &stackKeys);
    uint8_t linkKey[16] = {};
    *ltkType = keys.byteOf(kLeKeyLocalLtkType);
    {
        StackLockGuard stack;
        *status = LE_SMP_DeriveLinkKeyFromLtk(linkKey, ltkType, &stackKeys);
    }
    // Wiped before the result is looked at, so that failure leaves no copy of the keys either.
    wipe(&stackKeys, sizeof stackKeys);
    const bool derived = *status == ZB_OK && (*ltkType == 2 || *ltkType == 3);
    if (derived) {
        std::memcpy(out->key.data(), linkKey, out->key.size());
        out->type = *ltkType == 2 ? kLinkKeyUnauthenticatedCombination : kLinkKeyAuthenticatedCombination;
    }
    wipe(linkKey, sizeof linkKey);
    return derived;
}

void LeSecurityManager::deriveLinkKeyForAddress(uint64_t address, const RefPtr<LeKeySet>& keys) {
    if (!keys) return;
    MutexGuard guard(lock_);
    const std::string text = LeAddressToString(address);
    kLog.debug("Deriving key for device %{private}s", text.c_str());
    LeDeviceUuid device{};
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    ZB_HCI_CONNECTION* connection = nullptr;
    {
        StackLockGuard stack;
        connection = LE_SMP_ConnectionForPeer(typed);
    }
    // The device bound to a live connection is preferred; the address is looked up only if there
    // is no connection or it has no UUID.
    if (connection == nullptr || !connections()->getUuidForConnection(connection, &device))
        device = devices()->trackAddress(address, false, true);
    const bool known = device != LeDeviceUuid{};
    if (known && !devices()->getCloudIdentifier(device).empty()) {
        kLog.notice("LE_Security_DeriveLinkKeyForAddress not applicable for cloud paired devices");
        return;
    }
    // Derivation needs either the entry in the key set or the tag on a known device. An unknown
    // device can pass only through the entry.
    if (!keys->has(kLeKeyDeriveLinkKey) && !(known && devices()->hasTag(device, kTransportSwitchTag))) {
        kLog.notice("Device %{private}s is not the user's watch and has no derivation bit, not deriving a link key",
                    text.c_str());
        return;
    }
    LeDerivedLinkKey record;
    ZB_STATUS status = ZB_OK;
    uint8_t ltkType = 0;
    const bool derived = derivedLinkKeyOf(*keys, &record, &status, &ltkType);
    const bool secureConnections = localSecureConnectionsEnabled();
    if (!derived) {
        kLog.error("LE_Security_DeriveLinkKeyForAddress %{private}s with result %{bluetooth:ZB_STATUS}u ltkType=%d",
                   text.c_str(), unsigned(status), int(ltkType));
        return;
    }
    uint8_t six[6];
    // The hook identifies the device by six octets, so the address type is dropped here.
    LeAddressToBytes(address, six);
    const LeClassicKeyHooks hooks = classicKeyHooks();
    if (hooks.setDerivedLinkKey && hooks.setDerivedLinkKey(six, record) != 0)
        kLog.error("Failed to store the link key derived for %{private}s", text.c_str());
    // Wiped whether or not a hook is set and whatever it returned.
    wipe(record.key.data(), record.key.size());
    // The tag needs all of these at once: derived keys enabled, no platform restriction, local
    // secure connections, a known device and no kWatchTag. Failing one of them leaves the stored
    // link key in place and skips only the tag.
    if (derivedLinkKeysEnabled_ && !PlatformCapabilities::instance()->restrictsDerivedLinkKeys() && secureConnections &&
        known && !devices()->hasTag(device, kWatchTag))
        devices()->addTag(device, kDerivedLinkKeyTag);
}

bool LeSecurityManager::hasDerivationByte(const uint8_t address[6]) {
    if (address == nullptr) return false;
    MutexGuard guard(lock_);
    // Built with type 0, so a device tracked under an address of another type does not match even
    // if its six octets are the same.
    const uint64_t wanted = LeAddressFromBytes(address, 0);
    for (const auto& [uuid, keys] : keyMap_)
        if (devices()->getAddress(uuid, false) == wanted) return keys->has(kLeKeyDeriveLinkKey);
    return false;
}

} // namespace kelp
