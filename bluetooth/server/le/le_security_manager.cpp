/*
 * Holds the LE pairing keys and the local root keys, and keeps the credential store, the Bluetooth
 * stack and keyMap_ in step. stackWillStart reads or makes the roots and hands them to the stack,
 * initialize fills keyMap_ from the local and then the synced store, and stackDidStart gives the
 * stack back what it needs from that map. Unpairing runs the other way: the map entry, the
 * resolving entry and the stored items go first, then the listeners hear of it. Shared state is
 * guarded by lock_, which is re-entered, since many methods hold it while calling others that take
 * it. Where the stack lock is needed as well, it is taken after lock_. Hooks and handlers set from
 * outside may be empty and are tested before each call.
 */
#include "bluetooth/server/le/le_security_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Security");

// A device with this tag has its remote IRK, and no other key, written to the synced store as well
// as the local one.
constexpr const char* kWatchTag = "IsWristlet";
// Used only while derivedLinkKeysEnabled_ is set: it comes off when a device is unpaired or tagged
// as a watch, and deviceUntaggedAsWatch can put it back.
constexpr const char* kDerivedLinkKeyTag = "HasDerivedLK";
constexpr const char* kPrivateModeTag = "PrivateModeDevice";
constexpr const char* kSetupDoneNotification = "com.corvex.dawnpane.setupdone";

// Peers that use this well-known key are not trusted with a pairing.
constexpr uint8_t kDebugLongTermKey[16] = {0x4B, 0x45, 0x4C, 0x50, 0x2D, 0x44, 0x45, 0x42,
                                           0x55, 0x47, 0x2D, 0x4C, 0x54, 0x4B, 0x2D, 0x31};

// The order keys are read from and written to the store.
constexpr int32_t kStoredOrder[] = {kLeKeyRemoteLtk,        kLeKeyRemoteLtkLength, kLeKeyRemoteLtkType,
                                    kLeKeyRemoteEdiv,       kLeKeyRemoteRand,      kLeKeyRemoteCsrk,
                                    kLeKeyRemoteIrk,        kLeKeyRemoteSignCounter, kLeKeyLocalLtk,
                                    kLeKeyLocalLtkLength,   kLeKeyLocalLtkType,    kLeKeyLocalEdiv,
                                    kLeKeyLocalRand,        kLeKeyLocalCsrk,       kLeKeyLocalSignCounter,
                                    kLeKeyDeriveLinkKey};

// A function-local static, built on first use, so the handler can be set before any manager
// exists. It starts out empty.
std::function<void(int32_t)>& restartHandler() {
    static std::function<void(int32_t)> handler;
    return handler;
}
std::function<void()>& abortHandler() {
    static std::function<void()> handler;
    return handler;
}

void wipe(void* bytes, size_t length) { LeWipeKeyMaterial(bytes, length); }

// trackAddress answers with the default UUID when it has no device for an address, so its results
// go through this test before they are used as a key or looked up.
bool isCleared(const LeDeviceUuid& uuid) { return uuid == LeDeviceUuid{}; }

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

} // namespace

// The exact size in bytes of a key of this type, or 0 for a type not listed.
// addKeyToSyncedCredstoreForDevice compares a stored item with it, so a 12-byte remote IRK, for
// example, is not copied because 16 is expected.
size_t LeKeyTypeLength(int32_t type) {
    switch (type) {
    case kLeKeyRemoteLtk:
    case kLeKeyLocalLtk:
    case kLeKeyRemoteIrk:
    case kLeKeyRemoteCsrk:
    case kLeKeyLocalCsrk: return 16;
    case kLeKeyRemoteEdiv:
    case kLeKeyLocalEdiv: return 2;
    case kLeKeyRemoteRand:
    case kLeKeyLocalRand: return 8;
    case kLeKeyRemoteAddress: return 7;
    case kLeKeyLocalSignCounter:
    case kLeKeyRemoteSignCounter: return 4;
    case kLeKeyRemoteLtkLength:
    case kLeKeyRemoteLtkType:
    case kLeKeyLocalLtkLength:
    case kLeKeyLocalLtkType:
    case kLeKeyDeriveLinkKey:
    case kLeKeySessionMarker: return 1;
    default: return 0;
    }
}

void LeWipeKeyMaterial(void* bytes, size_t length) {
    // The volatile pointer forces each write to happen. A plain memset on a buffer that is about
    // to go out of scope could be dropped as having no effect, leaving the key bytes in memory.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    while (length--) *p++ = 0;
}

// The table is indexed by the type's number, so its order must follow the key type constants. A
// new type needs its name at the same position, otherwise the later names shift or the new slot is
// null.
const char* LeKeyTypeName(int32_t type) {
    static const char* const names[kLeKeyTypeCount] = {
        "Remote LTK",     "Remote LTK len", "Remote LTK type", "Remote EDIV",         "Remote Rand",
        "Local LTK",      "Local LTK len",  "Local LTK type",  "Local EDIV",          "Local Rand",
        "Remote IRK",     "Remote Address", "Remote CSRK",     "Local CSRK",          "Local Sign Counter",
        "Remote Sign Counter", "deriveLKLTK", "Session marker"};
    return type >= 0 && type < kLeKeyTypeCount ? names[type] : "Unknown key";
}

// Replaces what the type held before. A null buffer still creates an entry, so has() then answers
// true while get() returns null; leave a type unset to mean that it is absent.
void LeKeySet::set(int32_t type, RefPtr<ByteBuffer> bytes) {
    MutexGuard guard(lock_);
    keys_[type] = std::move(bytes);
}

void LeKeySet::set(int32_t type, const uint8_t* bytes, size_t length) { set(type, ByteBuffer::create(bytes, length)); }

// Hands out a counted reference, so the buffer stays valid for the caller after the lock is
// released, even if set() replaces the entry meanwhile. An absent type gives null.
RefPtr<ByteBuffer> LeKeySet::get(int32_t type) const {
    MutexGuard guard(lock_);
    auto it = keys_.find(type);
    return it == keys_.end() ? RefPtr<ByteBuffer>() : it->second;
}

bool LeKeySet::has(int32_t type) const {
    MutexGuard guard(lock_);
    return keys_.count(type) != 0;
}

// For the one-byte types. An absent or empty value reads as 0, so a caller that must tell a stored
// 0 from a missing key has to ask has() first.
uint8_t LeKeySet::byteOf(int32_t type) const {
    const RefPtr<ByteBuffer> bytes = get(type);
    return ByteBuffer::length(bytes) >= 1 ? bytes->data()[0] : 0;
}

bool LeKeySet::empty() const {
    MutexGuard guard(lock_);
    return keys_.empty();
}

// ---- The object --------------------------------------------------------------------------

LeSecurityManager* LeSecurityManager::instance() {
    // Created once, on the first call, and never deleted. It registers with the stack manager only
    // after construction has finished, and stackListener_ records that, so the destructor
    // deregisters only an object that was registered. A manager constructed directly gets no stack
    // events by itself.
    static LeSecurityManager* manager = [] {
        auto* m = new LeSecurityManager(nullptr);
        StackManager::instance()->addStackEventListener(m);
        m->stackListener_ = true;
        return m;
    }();
    return manager;
}

// Cloud pairing keeps its default unless the "CloudPair" setting exists, because getBool's result
// decides whether the value is taken. The device manager passed in may be null; devices() then
// looks up the shared one at each call.
LeSecurityManager::LeSecurityManager(LeDeviceManager* devices) : devices_(devices) {
    bool value = true;
    if (DebugSettings::instance()->getBool("LE", "CloudPair", &value)) cloudPairingEnabled_ = value;
    if (!cloudPairingEnabled_) kLog.notice("Cloud pairing disabled by defaults write");
    // Reset because the first lookup may have left it true. The debug keys need both a setting
    // that was found and a true value.
    value = false;
    if (DebugSettings::instance()->getBool("LE", "LESecuredConnectionDebugKeys", &value) && value) {
        debugKeys_ = true;
        kLog.error("Using LE 4.2 Secured Conenctions DEBUG KEYS !!!!!!!!");
        StackLockGuard stack;
        ZB_SMP_SetDebugKeys(1);
    }
}

// A token of 0 means that the notification was never registered. Both registrations capture this
// object, so they are cancelled before its members go. The public cloud key is not secret and is
// the one key left unwiped.
LeSecurityManager::~LeSecurityManager() {
    if (stackListener_) StackManager::instance()->removeStackEventListener(this);
    if (firstUnlockToken_) tessel::notify::cancel(firstUnlockToken_);
    if (setupDoneToken_) tessel::notify::cancel(setupDoneToken_);
    wipe(identityRoot_, sizeof identityRoot_);
    wipe(encryptionRoot_, sizeof encryptionRoot_);
    wipe(irk_, sizeof irk_);
    wipe(dhk_, sizeof dhk_);
    wipe(cloudPrivateKey_, sizeof cloudPrivateKey_);
    wipe(cloudNonce_, sizeof cloudNonce_);
}

// These handlers are shared by the whole process, not by one manager. restart receives the
// non-zero status of readRootKeys when the stack cannot start; abort runs when new roots had to be
// made although paired devices exist.
void LeSecurityManager::setFatalHandlers(std::function<void(int32_t)> restart, std::function<void()> abort) {
    restartHandler() = std::move(restart);
    abortHandler() = std::move(abort);
}

LeDeviceManager* LeSecurityManager::devices() { return devices_ ? devices_ : LeDeviceManager::instance(); }

// ---- Root keys ---------------------------------------------------------------------------

int32_t LeSecurityManager::readOrMakeKey(int32_t kind, uint8_t* out, size_t length, const char* generating,
                                         const char* failed, const char* pending, bool* generated) {
    // Gives the stored key of this kind if its size is exactly `length`, otherwise makes a random
    // one and stores it. With a length of 16, a stored item of 12 bytes is replaced just like an
    // absent one. The buffer is larger than these keys need, so an item of the wrong size can
    // still be read and its length reported.
    uint8_t stored[96];
    size_t storedLength = 0;
    const int32_t status = BTCSGetGlobalData(kind, stored, sizeof stored, &storedLength);
    // A pending upgrade is not an absent key: the old value may still turn up. Returning here
    // keeps a new key from being written over it, which would cut off the pairings made under it.
    if (status == kBTCSUpgradePending) {
        kLog.error("%{public}s", pending);
        return kLeSecurityAccessDenied;
    }
    if (status == 0 && storedLength == length) {
        std::memcpy(out, stored, length);
        wipe(stored, sizeof stored);
        return 0;
    }
    wipe(stored, sizeof stored);
    kLog.notice("%{public}s (stored: %{public}s, %zu bytes)", generating, status == 0 ? "present" : "absent",
                storedLength);
    // A new key counts only once it is stored. If either step fails the caller gets an error and
    // must not use `out`, because the next start would not find the same key again.
    if (ZB_RandomBytes(out, length) != 0 || BTCSSetGlobalData(kind, out, length) != 0) {
        kLog.error("%{public}s", failed);
        return kLeSecurityAccessDenied;
    }
    // Set to true but never back to false, so one flag can be passed to several calls and tells at
    // the end whether any of them made a key.
    if (generated) *generated = true;
    return 0;
}

// Reads the private half and then the public half, and makes a new pair unless both are complete.
// A pending upgrade on either read ends in an error rather than in a new pair.
int32_t LeSecurityManager::readOrMakeCloudKeyPair() {
    uint8_t stored[96];
    size_t length = 0;
    int32_t status = BTCSGetGlobalData(kBTCSCloudPrivateKeyRoot, stored, sizeof stored, &length);
    if (status == kBTCSUpgradePending) {
        kLog.error("still getting errSecUpgradePending when calling readRootKeys");
        return kLeSecurityAccessDenied;
    }
    // The halves are only useful together. If the private key is whole but the public one is
    // missing or has the wrong size, `complete` turns false and both are generated again,
    // overwriting the private key already copied into the member.
    bool complete = status == 0 && length == sizeof cloudPrivateKey_;
    if (complete) {
        std::memcpy(cloudPrivateKey_, stored, sizeof cloudPrivateKey_);
        status = BTCSGetGlobalData(kBTCSCloudPublicKeyRoot, stored, sizeof stored, &length);
        if (status == kBTCSUpgradePending) {
            wipe(stored, sizeof stored);
            kLog.error("still getting errSecUpgradePending when calling read cloudPublicKey");
            return kLeSecurityAccessDenied;
        }
        complete = status == 0 && length == sizeof cloudPublicKey_;
        if (complete) std::memcpy(cloudPublicKey_, stored, sizeof cloudPublicKey_);
    }
    wipe(stored, sizeof stored);
    if (complete) return 0;
    kLog.notice("Generating new Cloud Private and Cloud Public key");
    ZB_STATUS generatedStatus;
    {
        // The stack lock covers only the key generation and is released before the store is
        // written.
        StackLockGuard stack;
        generatedStatus = LE_SMP_Crypto_GenerateKeyPair(cloudPublicKey_, cloudPrivateKey_);
    }
    if (generatedStatus != ZB_OK) {
        kLog.error("Generating new Cloud Private and Cloud Public key");
        return kLeSecurityAccessDenied;
    }
    if (BTCSSetGlobalData(kBTCSCloudPrivateKeyRoot, cloudPrivateKey_, sizeof cloudPrivateKey_) != 0 ||
        BTCSSetGlobalData(kBTCSCloudPublicKeyRoot, cloudPublicKey_, sizeof cloudPublicKey_) != 0) {
        kLog.error("Failed to store the new cloud key pair");
        return kLeSecurityAccessDenied;
    }
    return 0;
}

// Loads or makes the roots, the cloud key pair and the nonce, then derives the IRK and the DHK. In
// diagnostics mode it returns 0 without loading anything, so 0 means no error rather than keys
// present; callers test rootKeysLoaded_ as well. That flag is set only at the very end, after
// every step has worked.
int32_t LeSecurityManager::readRootKeys() {
    MutexGuard guard(lock_);
    const bool diagnostics = PlatformCapabilities::instance()->isDiagnosticsMode();
    kLog.notice("Reading LE root keys (diagnostics mode: %d)", diagnostics ? 1 : 0);
    if (diagnostics) {
        kLog.error("Diagnostics mode: the credential store is not used, LE pairing stays off");
        return 0;
    }
    // Gathers whether the identity root or the encryption root is new. The nonce passes null
    // instead, as a new one does not trigger the paired-device check below.
    bool generatedRoot = false;
    int32_t status = readOrMakeKey(kBTCSIdentityRoot, identityRoot_, sizeof identityRoot_,
                                   "Generating new identity root", "Failed to set new identity root!",
                                   "still getting errSecUpgradePending when calling readRootKeys", &generatedRoot);
    if (status != 0) return status;
    status = readOrMakeKey(kBTCSEncryptionRoot, encryptionRoot_, sizeof encryptionRoot_,
                           "Generating new encryption root", "Failed to set new encryption root!",
                           "still getting errSecUpgradePending when calling readRootKeys", &generatedRoot);
    if (status != 0) return status;
    if ((status = readOrMakeCloudKeyPair()) != 0) return status;
    status = readOrMakeKey(kBTCSCloudNonceRoot, cloudNonce_, sizeof cloudNonce_, "Generating new Cloud Nonce",
                           "Failed to set new Cloud Nonce", "still getting errSecUpgradePending when calling cloudNonce",
                           nullptr);
    if (status != 0) return status;

    // The IRK and the DHK are not stored; they are derived from the identity root each time, with
    // the diversifiers 1 and 3 that the Bluetooth specification gives for them. The same root
    // therefore yields the same two keys after a restart.
    ZB_STATUS derived = LE_SMP_Crypto_d1(identityRoot_, 1, 0, irk_);
    if (derived != ZB_OK) {
        kLog.error("Could not generated IRK : %{bluetooth:ZB_STATUS}u", unsigned(derived));
        return kLeSecurityAccessDenied;
    }
    derived = LE_SMP_Crypto_d1(identityRoot_, 3, 0, dhk_);
    if (derived != ZB_OK) {
        kLog.error("Could not generated DHK : %{bluetooth:ZB_STATUS}u", unsigned(derived));
        return kLeSecurityAccessDenied;
    }
    // hasPairedDevices looks at keyMap_, so only pairings that are already loaded count here. If
    // no abort handler is set, or it returns, the new roots are used all the same.
    if (generatedRoot && hasPairedDevices()) {
        // The stored device keys were made under the old roots.
        kLog.fault("New LE root keys were generated while paired to other devices: "
                   "LeSecurityManager hit a credstore problem, please file a problem report");
        if (abortHandler()) abortHandler()();
    }
    ZB_OS_SetIdentifierKeys(identityRoot_, encryptionRoot_);
    rootKeysLoaded_ = true;
    return 0;
}

namespace {
// A table of hooks installed from above and copied by each caller; it
// outlives the queues that call it at exit.
template <class Hooks>
class HookSlot {
public:
    static HookSlot& instance() {
        static auto* slot = new HookSlot();
        return *slot;
    }
    // The caller gets its own copy, so it can run a hook without holding this lock, and a later
    // set() does not disturb a hook that is already running.
    Hooks copy() {
        MutexGuard guard(lock_);
        return hooks_;
    }
    void set(Hooks hooks) {
        MutexGuard guard(lock_);
        hooks_ = std::move(hooks);
    }

private:
    Mutex lock_;
    Hooks hooks_;
};

LeCloudPairingHooks copyCloudPairingHooks() { return HookSlot<LeCloudPairingHooks>::instance().copy(); }
} // namespace

void LeSecurityManager::setCloudPairingHooks(LeCloudPairingHooks hooks) {
    HookSlot<LeCloudPairingHooks>::instance().set(std::move(hooks));
}

LeClassicKeyHooks LeSecurityManager::classicKeyHooks() { return HookSlot<LeClassicKeyHooks>::instance().copy(); }

void LeSecurityManager::setClassicKeyHooks(LeClassicKeyHooks hooks) {
    HookSlot<LeClassicKeyHooks>::instance().set(std::move(hooks));
}

// Loads the root keys on demand. The output buffers are written only when the result is true, and
// they must have the full sizes given, up to 96 bytes for the private key.
bool LeSecurityManager::copyCloudRootKeys(uint8_t ir[16], uint8_t er[16], uint8_t irk[16], uint8_t publicKey[64],
                                          uint8_t privateKey[96], uint8_t nonce[16]) {
    if (!hasRootKeys() && readRootKeys() != 0) return false;
    MutexGuard guard(lock_);
    // Needed even after readRootKeys succeeded, because in diagnostics mode that call reports
    // success with no keys loaded.
    if (!rootKeysLoaded_) return false;
    std::memcpy(ir, identityRoot_, 16);
    std::memcpy(er, encryptionRoot_, 16);
    std::memcpy(irk, irk_, 16);
    std::memcpy(publicKey, cloudPublicKey_, 64);
    std::memcpy(privateKey, cloudPrivateKey_, 96);
    std::memcpy(nonce, cloudNonce_, 16);
    return true;
}

bool LeSecurityManager::hasRootKeys() {
    MutexGuard guard(lock_);
    return rootKeysLoaded_;
}

// Gives the stack random identifier keys for this run only: they are not stored, and
// rootKeysLoaded_ stays false. Roots already loaded are not replaced, and runRootKeysHandedOver_
// makes a second call do nothing, since a new random pair would change what was derived under the
// first. A later readRootKeys still puts the real roots in their place.
void LeSecurityManager::ensureLeRootKeys() {
    MutexGuard guard(lock_);
    if (rootKeysLoaded_ || runRootKeysHandedOver_) return;
    uint8_t identityRoot[16], encryptionRoot[16];
    if (ZB_RandomBytes(identityRoot, sizeof identityRoot) != 0 ||
        ZB_RandomBytes(encryptionRoot, sizeof encryptionRoot) != 0) {
        kLog.error("No random LE root keys: device UUIDs stay derived under the stack's default keys");
        return;
    }
    ZB_OS_SetIdentifierKeys(identityRoot, encryptionRoot);
    wipe(identityRoot, sizeof identityRoot);
    wipe(encryptionRoot, sizeof encryptionRoot);
    runRootKeysHandedOver_ = true;
}

// ---- Start and the stack -----------------------------------------------------------------

void LeSecurityManager::initialize() {
    // Runs once per object. The flag is set at the start and under the lock, so a second call
    // returns at once, whatever happened in the first.
    MutexGuard guard(lock_);
    if (initialized_) return;
    initialized_ = true;
    if (PlatformCapabilities::instance()->isDiagnosticsMode()) {
        kLog.error("Diagnostics mode: not loading local LE keys");
        kLog.error("Diagnostics mode: not loading synced LE keys");
    } else {
        loadLocalKeys();
        loadSyncedKeys();
        // Cloud pairing hears once which paired devices it paired.
        const auto hooks = copyCloudPairingHooks();
        // Only devices with a cloud identifier are passed on. The hook is called even when that
        // list is empty, and it runs while lock_ is held.
        if (cloudPairingEnabled_ && hooks.registerPairedDevices) {
            std::vector<std::pair<LeDeviceUuid, std::string>> paired;
            for (const auto& entry : keyMap_) {
                std::string identifier = devices()->getCloudIdentifier(entry.first);
                if (!identifier.empty()) paired.emplace_back(entry.first, std::move(identifier));
            }
            hooks.registerPairedDevices(paired);
        }
    }
    derivedLinkKeysEnabled_ = PlatformCapabilities::instance()->crossTransportKeyDerivationForAll();
    {
        StackLockGuard stack;
        LE_SMP_SetCrossTransportDerivation(derivedLinkKeysEnabled_ ? 1 : 0);
    }
    const auto& queue = GetShoalkitQueue()->queue();
    // The synced items may not be listable yet when initialize runs, and loadSyncedKeys then gives
    // up without an error. These two notifications are the occasions on which the load is tried
    // again.
    tessel::notify::registerDispatch(tessel::lockvault::kFirstUnlockNotification, &firstUnlockToken_, queue,
                                     [this](int) {
                                         kLog.notice("Received first unlock notification");
                                         reloadSyncedKeys();
                                     });
    tessel::notify::registerDispatch(kSetupDoneNotification, &setupDoneToken_, queue, [this](int) {
        kLog.notice("Received setup done notification");
        reloadSyncedKeys();
    });
    reloadIrkCache();
}

// Works through a chain of steps in which any failure returns early. started_ becomes true only at
// the end, and stackDidStart does nothing but log without it. A root key failure goes to the
// restart handler with its status; the later failures are only logged.
void LeSecurityManager::stackWillStart() {
    const int32_t status = readRootKeys();
    if (status != 0) {
        kLog.error("LeSecurityManager hit a credstore problem.");
        if (restartHandler()) restartHandler()(status);
        return;
    }
    MutexGuard guard(lock_);
    // Diagnostics mode ends here: readRootKeys returned 0 but there are no keys to give to the
    // stack.
    if (!rootKeysLoaded_) return;
    // Taken after lock_, as in initialize and stackWillStop. Taking the two in the opposite order
    // anywhere could deadlock with these methods.
    StackLockGuard stack;
    if (!LE_IsEnabled()) return;
    const ZB_STATUS keys = LE_SMP_SetRootKeys(identityRoot_, irk_, encryptionRoot_, dhk_);
    if (keys != ZB_OK) {
        kLog.error("Failed to set root keys with result %{bluetooth:ZB_STATUS}u", unsigned(keys));
        return;
    }
    // The stack's own local IRK wins over the derived one, so that copyCloudRootKeys hands out the
    // key actually in use. If the stack has none, the derived IRK stays.
    if (const uint8_t* local = LE_SMP_GetLocalIrk()) std::memcpy(irk_, local, sizeof irk_);
    // How long each private address lives ("LE"/"PrivateAddressTimeout",
    // seconds; absent or 0: the stack's 900 s). Tests shorten it to see
    // the peer follow a rotation.
    int32_t rotation = 0;
    (void)DebugSettings::instance()->getInt("LE", "PrivateAddressTimeout", &rotation);
    // A setting of 30 is passed on as 30. An absent, zero or negative one becomes 0, which also
    // keeps a negative number from turning into a huge unsigned timeout.
    LE_GAP_SetPrivateAddressTimeout(rotation > 0 ? uint32_t(rotation) : 0);
    if (!registerStackCallbacksLocked()) return;
    // Bonding is allowed only after the callbacks are registered, so a peer cannot start a pairing
    // that nobody here would hear about.
    const ZB_STATUS bondable = LE_GAP_SetBondable(1);
    if (bondable != ZB_OK) {
        kLog.error("Failed to set ourselves bondable with result %{bluetooth:ZB_STATUS}u", unsigned(bondable));
        return;
    }
    started_ = true;
}

// Restores from keyMap_ what a freshly started stack needs. It depends on stackWillStart having
// run to its end, and on the pairings having been loaded into the map.
void LeSecurityManager::stackDidStart() {
    MutexGuard guard(lock_);
    kLog.notice("LE stack started with %zu key set(s)", keyMap_.size());
    if (!started_) return;
    restoreResolvingLocked();
    const auto keyMap = keyMap_; // a derivation may look devices up, never change the map
    for (const auto& [uuid, keys] : keyMap) deriveLinkKeyForAddress(devices()->getAddress(uuid, false), keys);
    reloadIrkCache();
    // Every session's entry, enabled or not, as the stack lost its table.
    reenableOobPairingLocked();
}

// Drops what belongs to the running stack: the callbacks, half-finished pairings and queued
// authorizations. keyMap_ is kept, so the next start can restore the pairings without reading the
// store. If LE is not enabled, nothing is changed.
void LeSecurityManager::stackWillStop() {
    MutexGuard guard(lock_);
    StackLockGuard stack;
    if (!LE_IsEnabled()) return;
    unregisterStackCallbacksLocked();
    LE_GAP_SetBondable(0);
    started_ = false;
    inProgressKeys_.clear();
    authorizationQueue_.clear();
}

// ---- Key sets and the paired test ------------------------------------------------------

bool LeSecurityManager::isPairedLocked(const LeKeySet& keys) const {
    // Any one of these six keys makes a device paired. A set that holds only a remote IRK, as a
    // synced watch may have, does not count: its address can be resolved, but there is no key to
    // encrypt a link with.
    for (int32_t type : {kLeKeyRemoteLtk, kLeKeyRemoteEdiv, kLeKeyRemoteRand, kLeKeyLocalLtk, kLeKeyLocalEdiv,
                         kLeKeyLocalRand})
        if (keys.has(type)) return true;
    return false;
}

bool LeSecurityManager::isDevicePaired(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    auto it = keyMap_.find(device);
    return it != keyMap_.end() && isPairedLocked(*it->second);
}

bool LeSecurityManager::hasStoredKeys(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    auto it = keyMap_.find(device);
    // A set with the session marker counts as not stored. The marker is not in kStoredOrder, so a
    // set read from the store never carries it.
    return it != keyMap_.end() && !it->second->has(kLeKeySessionMarker);
}

std::vector<LeDeviceUuid> LeSecurityManager::getPairedDevices() {
    MutexGuard guard(lock_);
    std::vector<LeDeviceUuid> out;
    for (const auto& [uuid, keys] : keyMap_)
        if (isPairedLocked(*keys)) out.push_back(uuid);
    return out;
}

bool LeSecurityManager::hasPairedDevices() {
    MutexGuard guard(lock_);
    for (const auto& entry : keyMap_)
        if (isPairedLocked(*entry.second)) return true;
    return false;
}

// Returns the set held in the map, not a copy: a change made through it is seen by everybody who
// uses this device's keys. Null when the device has no entry.
RefPtr<LeKeySet> LeSecurityManager::keysForDevice(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    auto it = keyMap_.find(device);
    return it == keyMap_.end() ? RefPtr<LeKeySet>() : it->second;
}

// A null or already registered listener is ignored, so each one is called once per event. The
// manager does not own its listeners.
void LeSecurityManager::addListener(LeSecurityListener* listener) {
    if (listener == nullptr) return;
    MutexGuard guard(lock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void LeSecurityManager::removeListener(LeSecurityListener* listener) {
    MutexGuard guard(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void LeSecurityManager::setPairingAgent(LeSecurityAgent* agent) {
    MutexGuard guard(lock_);
    agent_ = agent;
}

// One block per listener on the LE client queue; the list is read now.
void LeSecurityManager::notifyListeners(std::function<void(LeSecurityListener*)> call) {
    std::vector<LeSecurityListener*> listeners;
    {
        // The list is copied under the lock and the blocks are queued after its release. Because
        // the calls are queued, no listener runs inside the caller, which may itself be holding
        // lock_.
        MutexGuard guard(lock_);
        listeners = listeners_;
    }
    for (LeSecurityListener* listener : listeners) GetShoalkitQueue()->async([listener, call] { call(listener); });
}

// ---- The credential store ----------------------------------------------------------------

void LeSecurityManager::loadLocalKeys() {
    if (PlatformCapabilities::instance()->isDiagnosticsMode()) {
        kLog.error("Diagnostics mode: not loading local LE keys");
        return;
    }
    MutexGuard guard(lock_);
    auto listing = BTCSCopyLEAddresses(false);
    // A listing that cannot be read is different from an empty one. Returning here keeps
    // reconcilePairedDevices from taking a failed read for a store without pairings.
    if (!listing) {
        kLog.error("Unable to list the local LE keys");
        return;
    }
    kLog.notice("Local credstore holds %zu paired LE %{public}s", listing->size(),
                listing->size() == 1 ? "device" : "devices");
    devices()->reconcilePairedDevices(*listing, false);
    size_t cloudDevices = 0;
    for (const auto& [uuid, address] : *listing) {
        // A good set is put into keyMap_ by this call. A bad one has its items deleted, so the
        // device is not listed at the next load, and the continue keeps it out of the count.
        if (!verifyDeviceKeys(address)) {
            kLog.error("Removing incomplete pairing info for device %{private}s", LeAddressToString(address).c_str());
            BTCSDeleteLEData(address);
            continue;
        }
        const LeDeviceUuid known = devices()->trackAddress(address, false, true);
        if (!isCleared(known) && !devices()->getCloudIdentifier(known).empty()) ++cloudDevices;
    }
    if (cloudPairingEnabled_ && cloudDevices > 0)
        kLog.notice("%zu paired LE device(s) carry a cloud identifier", cloudDevices);
}

// Reads the keys of one address and enters them into keyMap_ if they form a usable set. On false
// the map is left as it was, and the caller decides whether the stored items go.
bool LeSecurityManager::verifyDeviceKeys(uint64_t address) {
    MutexGuard guard(lock_);
    const LeDeviceUuid uuid = devices()->trackAddress(address, false, true);
    // With no device for the address there is nothing to judge. The answer is true so that
    // loadLocalKeys does not delete the items.
    if (isCleared(uuid)) return true;
    bool damaged = false;
    RefPtr<LeKeySet> keys = readKeysFromCredstore(address, &damaged);
    kLog.notice("Verifying keys for device %{public}s", LeDeviceUuidString(uuid).c_str());
    // A damaged item gives no keys; what it held is not trusted as a pairing.
    if (damaged || !validateKeys(*keys)) {
        kLog.error("Found missing/bad keys for device %{public}s, dropping pairing info",
                   LeDeviceUuidString(uuid).c_str());
        return false;
    }
    keyMap_[uuid] = keys;
    return true;
}

// Builds a set from the stored items and never returns null; types that are not stored are simply
// left out. `damaged` may be null and is only ever set to true, so the caller must initialise it.
RefPtr<LeKeySet> LeSecurityManager::readKeysFromCredstore(uint64_t address, bool* damaged) {
    MutexGuard guard(lock_);
    auto keys = MakeRef<LeKeySet>();
    kLog.notice("Loading keys for address %{private}s", LeAddressToString(address).c_str());
    const LeDeviceUuid uuid = devices()->trackAddress(address, false, true);
    const bool watch = !isCleared(uuid) && devices()->hasTag(uuid, kWatchTag);
    // The read has to stay the first operand: it fills the set as a side effect and must run for
    // every type, even when the caller passed no `damaged` pointer.
    for (int32_t type : kStoredOrder)
        if (readKeyForDevice(address, keys.get(), type, type == kLeKeyRemoteIrk && watch) && damaged) *damaged = true;
    // The address is not read as an item of its own. It is rebuilt from the address under which
    // the items are filed.
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    keys->set(kLeKeyRemoteAddress, typed, sizeof typed);
    return keys;
}

// Puts one stored key into the set and evens out the local and synced copies on the way, so
// reading can also write. True means that the item is damaged, not that a key was found; a missing
// key gives false. If both copies exist, the local one is used.
bool LeSecurityManager::readKeyForDevice(uint64_t address, LeKeySet* keys, int32_t type, bool watch) {
    kLog.debug("Reading %{public}s from the credstore", LeKeyTypeName(type));
    const BTCSLeData data = BTCSCopyLEData(address, type);
    if (data.damaged) return true;
    const LeDeviceUuid uuid = devices()->trackAddress(address, false, true);
    const bool local = data.localStatus == 0 && !data.local.empty();
    const bool synced = data.syncedStatus == 0 && !data.synced.empty();
    if (!local) {
        if (!synced) return false;
        keys->set(type, data.synced.data(), data.synced.size());
        // The synced value is copied to the local store only for a device already paired in
        // keyMap_. On the first load that entry does not exist yet, so the value is used from
        // memory and nothing is written.
        if (!watch && !isCleared(uuid) && isDevicePaired(uuid)) {
            kLog.notice("writing local data with the synced values (%{public}s, %zu bytes)", LeKeyTypeName(type),
                        data.synced.size());
            BTCSSetLEData(address, uuid, type, data.synced.data(), data.synced.size(), false);
        }
        return false;
    }
    keys->set(type, data.local.data(), data.local.size());
    const size_t common = std::min(data.local.size(), data.synced.size());
    // For a watch's IRK the local value decides, and a missing or differing synced copy is
    // replaced by it. `!synced` must be tested first: with nothing synced `common` is 0, and
    // comparing zero bytes would report the two as equal.
    if (watch && (!synced || std::memcmp(data.local.data(), data.synced.data(), common) != 0)) {
        kLog.notice("storing synced data with the local values (%{public}s, %zu bytes)", LeKeyTypeName(type),
                    data.local.size());
        BTCSSetLEData(address, uuid, type, data.local.data(), data.local.size(), false);
        BTCSSetLEData(address, uuid, type, data.local.data(), data.local.size(), true);
    }
    return false;
}

// Tells whether the keys form a complete set. It has three cases: Secure Connections, legacy
// pairing with remote keys, and sets without any remote pairing key.
bool LeSecurityManager::validateKeys(const LeKeySet& keys) {
    const bool remoteLtk = keys.has(kLeKeyRemoteLtk), remoteEdiv = keys.has(kLeKeyRemoteEdiv),
               remoteRand = keys.has(kLeKeyRemoteRand), localLtk = keys.has(kLeKeyLocalLtk),
               localRand = keys.has(kLeKeyLocalRand), localEdiv = keys.has(kLeKeyLocalEdiv);
    const RefPtr<ByteBuffer> localType = keys.get(kLeKeyLocalLtkType);
    const bool secureConnections =
        ByteBuffer::length(localType) >= 1 && (localType->data()[0] == 2 || localType->data()[0] == 3);
    kLog.notice("hasLocalLTK=%d hasLocalRAND=%d hasLocalEDIV=%d hasRemoteLTK=%d hasRemoteRand=%d hasRemoteEDIV=%d "
                "securedConnection=%d",
                localLtk, localRand, localEdiv, remoteLtk, remoteRand, remoteEdiv, secureConnections);
    // Type byte 2 or 3 marks a Secure Connections key. Such pairings have no EDIV and Rand to look
    // for, so the local LTK alone decides.
    if (secureConnections) return localLtk;
    if (remoteLtk || remoteEdiv || remoteRand) {
        // Legacy remote keys come as a trio. An LTK with an EDIV but no Rand fails, since the peer
        // looks its key up by both numbers.
        if (!(remoteLtk && remoteEdiv && remoteRand)) return false;
        const RefPtr<ByteBuffer> length = keys.get(kLeKeyRemoteLtkLength);
        const RefPtr<ByteBuffer> ltk = keys.get(kLeKeyRemoteLtk);
        if (ByteBuffer::length(length) >= 1 && length->data()[0] == 16 && ltk->length() == 16) {
            uint8_t reversed[16];
            // The debug key is compared in both byte orders, so it is recognised whichever way
            // round the LTK was stored. Only full 16-byte keys are tested.
            std::reverse_copy(ltk->data(), ltk->data() + 16, reversed);
            if (std::memcmp(ltk->data(), kDebugLongTermKey, 16) == 0 ||
                std::memcmp(reversed, kDebugLongTermKey, 16) == 0) {
                kLog.error("Peer device using a debug LTK, removing.");
                return false;
            }
            wipe(reversed, sizeof reversed);
        }
        return true;
    }
    // Without remote keys, the local Rand and EDIV must be both present or both absent. A set
    // holding only an IRK has neither and passes, which is what lets a synced watch into keyMap_.
    return localRand == localEdiv;
}

void LeSecurityManager::loadSyncedKeys() {
    if (PlatformCapabilities::instance()->isDiagnosticsMode()) return;
    MutexGuard guard(lock_);
    auto listing = BTCSCopyLEAddresses(true);
    if (!listing) {
        kLog.notice("The synced LE keys cannot be listed yet");
        return;
    }
    kLog.notice("Synced credstore holds %zu paired LE %{public}s", listing->size(),
                listing->size() == 1 ? "device" : "devices");
    devices()->reconcilePairedDevices(*listing, true);
    for (const auto& [uuid, address] : *listing) {
        const LeDeviceUuid known = devices()->trackAddress(address, false, true);
        if (isCleared(known)) {
            kLog.notice("Failed to retrieve UUID for paired address %{private}s, this is a synced key from another "
                        "device, we dont really care about it on this device.",
                        LeAddressToString(address).c_str());
            continue;
        }
        // The synced store can file an address under a UUID other than the one this device uses.
        // Entering such keys could attach them to the wrong device, so the item is skipped.
        if (known != uuid) {
            kLog.notice("The UUID of the synced item of %{private}s differs from the local database, skipping it",
                        LeAddressToString(address).c_str());
            continue;
        }
        // The result is not used: unlike in loadLocalKeys, a set that fails here is not deleted
        // from the store. The paired test below shows what the map now holds.
        verifyDeviceKeys(address);
        if (!isDevicePaired(known)) {
            // Clears the pairing in the device manager only. The IRK set stays in keyMap_, where
            // reloadSyncedKeys can pick it up for address resolution.
            devices()->clearPairing(known);
            kLog.notice("Device \"%{public}s\" (%{private}s) is not really paired, its just a previously paired watch",
                        devices()->getName(known).c_str(), LeAddressToString(address).c_str());
        }
    }
}

// Registers only what this load has added. If the map held A before and holds A and B afterwards,
// and B has just an IRK, then B alone is registered for resolving. Entries that were there before
// are not registered a second time.
void LeSecurityManager::reloadSyncedKeys() {
    if (PlatformCapabilities::instance()->isDiagnosticsMode()) return;
    MutexGuard guard(lock_);
    std::set<LeDeviceUuid> before;
    for (const auto& entry : keyMap_) before.insert(entry.first);
    loadSyncedKeys();
    for (const auto& [uuid, keys] : keyMap_)
        if (before.count(uuid) == 0 && !isPairedLocked(*keys)) registerResolvingLocked(uuid, *keys);
}

void LeSecurityManager::writeKeyForDevice(uint64_t address, const LeDeviceUuid& device, const LeKeySet& keys,
                                          int32_t type, bool synchronizable) {
    const RefPtr<ByteBuffer> bytes = keys.get(type);
    // An absent key writes nothing, so whatever the store already holds for that type stays.
    if (!bytes) return;
    kLog.debug("Writing %{public}s (%zu bytes) to the credstore", LeKeyTypeName(type), bytes->length());
    BTCSSetLEData(address, device, type, bytes->data(), bytes->length(), false);
    if (synchronizable) BTCSSetLEData(address, device, type, bytes->data(), bytes->length(), true);
}

// Stores every type in kStoredOrder, which leaves out the remote address and the session marker.
// The map then takes the same set object rather than a copy, so later changes to it are visible
// there but reach the store only by another write.
void LeSecurityManager::writeKeysToDisk(uint64_t address, const LeDeviceUuid& device, const RefPtr<LeKeySet>& keys) {
    if (!keys) return;
    MutexGuard guard(lock_);
    const bool watch = devices()->hasTag(device, kWatchTag);
    kLog.notice("Writing keys to disk for device %{private}s (isWatch=%d)", LeDeviceUuidString(device).c_str(),
                watch ? 1 : 0);
    for (int32_t type : kStoredOrder) writeKeyForDevice(address, device, *keys, type, type == kLeKeyRemoteIrk && watch);
    keyMap_[device] = keys;
}

// Copies a local key to the synced store. An item of the wrong size is refused, and an identical
// synced copy ends the call early, which avoids a needless write to a store shared between
// devices.
void LeSecurityManager::addKeyToSyncedCredstoreForDevice(uint64_t address, int32_t type) {
    kLog.notice("Adding %{public}s of a watch to the synced credstore", LeKeyTypeName(type));
    const BTCSLeData data = BTCSCopyLEData(address, type);
    if (data.localStatus != 0 || data.local.size() != LeKeyTypeLength(type)) return;
    if (data.syncedStatus == 0 && data.synced == data.local) return;
    const LeDeviceUuid uuid = devices()->trackAddress(address, false, true);
    if (BTCSSetLEData(address, uuid, type, data.local.data(), data.local.size(), true) == 0)
        kLog.notice("Added %{public}s to the synced credstore", LeKeyTypeName(type));
}

void LeSecurityManager::removeKeyFromSyncedCredstoreForDevice(uint64_t address, int32_t type) {
    const BTCSLeData data = BTCSCopyLEData(address, type);
    const LeDeviceUuid uuid = devices()->trackAddress(address, false, true);
    if (data.syncedStatus != 0) return;
    kLog.notice("Found key");
    BTCSSetLEData(address, uuid, type, nullptr, 0, true);
    kLog.notice("Moved Key");
    // A paired device still needs its local keys, so only the synced copy is given up. For one
    // that is not paired the IRK was all there was: it leaves the resolving list and the cache,
    // and then everything filed under the address is deleted.
    if (!isCleared(uuid) && isDevicePaired(uuid)) return;
    if (type == kLeKeyRemoteIrk && started_) {
        queueResolvingListTask(address, nullptr, true);
        removeFromResolvingCache(address);
    }
    BTCSDeleteLEData(address);
}

void LeSecurityManager::deviceTaggedAsWatch(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    kLog.notice("Device \"%{public}s\" is tagged as a watch", LeDeviceUuidString(device).c_str());
    // Its keys are filed under its identity address.
    addKeyToSyncedCredstoreForDevice(devices()->getAddress(device, false), kLeKeyRemoteIrk);
    if (derivedLinkKeysEnabled_) devices()->removeTag(device, kDerivedLinkKeyTag);
}

void LeSecurityManager::deviceUntaggedAsWatch(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    kLog.notice("Device \"%{public}s\" is untagged as a watch", LeDeviceUuidString(device).c_str());
    const uint64_t address = devices()->getAddress(device, false);
    removeKeyFromSyncedCredstoreForDevice(address, kLeKeyRemoteIrk);
    // The derived link key tag returns only if derivation is enabled for all, the platform does
    // not restrict it and local Secure Connections is on.
    if (!derivedLinkKeysEnabled_ || PlatformCapabilities::instance()->restrictsDerivedLinkKeys()) return;
    if (!localSecureConnectionsEnabled()) return;
    uint8_t six[6];
    LeAddressToBytes(address, six);
    // Only an address with nothing above its low 48 bits qualifies. A value with bit 48 set shifts
    // to 1 and fails, because the lookup by six bytes could not see that difference.
    if ((address >> 48) == 0 && hasDerivationByte(six)) devices()->addTag(device, kDerivedLinkKeyTag);
}

// The work runs later on the queue, not in the caller. A status of 0 is only logged; any other
// value brings the watches' IRKs up to date in the synced store and loads the synced keys again.
void LeSecurityManager::cloudAccountChanged(int32_t status) {
    GetShoalkitQueue()->async(lifetime_.guard([this, status] {
        kLog.notice("Nimbra sign status=%d", int(status));
        if (status == 0) return;
        MutexGuard guard(lock_);
        auto listing = BTCSCopyLEAddresses(false);
        if (listing) {
            for (const auto& [uuid, address] : *listing) {
                const LeDeviceUuid known = devices()->trackAddress(address, false, true);
                if (isCleared(known) || !devices()->hasTag(known, kWatchTag)) continue;
                // This set is thrown away. The read is made for its side effect: with `watch`
                // true, readKeyForDevice writes the local IRK to the synced store when the copy
                // there is missing or different.
                auto keys = MakeRef<LeKeySet>();
                readKeyForDevice(address, keys.get(), kLeKeyRemoteIrk, true);
            }
        }
        reloadSyncedKeys();
    }));
}

// ---- Unpairing ---------------------------------------------------------------------------

void LeSecurityManager::unpairDevice(const LeDeviceUuid& device) {
    // A device without a pairing is still reported to the listeners, but its link is left alone.
    // Its map entry goes too, as it may hold an IRK-only set.
    if (!isDevicePaired(device)) {
        kLog.notice("Device \"%{public}s\" isn't paired", LeDeviceUuidString(device).c_str());
        notifyDeviceUnpaired(device, false);
        MutexGuard guard(lock_);
        keyMap_.erase(device);
        return;
    }
    kLog.notice("Unpairing device \"%{public}s\"", LeDeviceUuidString(device).c_str());
    {
        MutexGuard guard(lock_);
        const uint64_t address = devices()->getAddress(device, false);
        // The classic key this device's own keys derive: the address may
        // hold a newer one derived since, which stays.
        std::optional<LeDerivedLinkKey> derived;
        // Has to happen before the entry is erased below, since the classic key is worked out from
        // the LTK in this set. If nothing can be derived, `derived` stays empty and the hook gets
        // a null pointer.
        if (auto it = keyMap_.find(device); it != keyMap_.end() && it->second) {
            LeDerivedLinkKey record;
            ZB_STATUS status = ZB_OK;
            uint8_t ltkType = 0;
            if (derivedLinkKeyOf(*it->second, &record, &status, &ltkType)) derived = record;
        }
        if (hasStoredKeys(device)) {
            // Asked while the set is still in the map: the resolving list has an entry to remove
            // only if the stack is running and the peer gave an IRK.
            if (started_ && keysForDevice(device)->has(kLeKeyRemoteIrk)) {
                queueResolvingListTask(address, nullptr, true);
                removeFromResolvingCache(address);
            }
            keyMap_.erase(device);
        }
        // Stored items are filed by address, not by UUID. If another paired device record shares
        // the address, deleting them would take its keys as well.
        if (devices()->hasDuplicatePairedDevices(device, address)) {
            kLog.error("Found multiple paired devices referencing address \"%{private}s\" - leaving key(s)",
                       LeAddressToString(address).c_str());
        } else {
            BTCSDeleteLEData(address);
            uint8_t six[6];
            LeAddressToBytes(address, six);
            if (auto remove = classicKeyHooks().removeDerivedLinkKey) remove(six, derived ? &*derived : nullptr);
        }
    }
    // The peer's bond is deleted over GATT first when the gateway can; the
    // unpairing is complete when that sequence ends.
    std::function<int32_t(const LeDeviceUuid&, std::function<void()>)> deleteBond;
    {
        // The hook is copied so that it runs without lock_ held; its sequence may end in a
        // callback that takes the lock itself.
        MutexGuard guard(lock_);
        deleteBond = gattHooks_.beginDeleteBond;
    }
    // A result of 0 means that the sequence has started and its callback will report the
    // unpairing. Any other result, or no hook, falls through to the line below, so the report is
    // made on one of the two paths, not both.
    if (deleteBond && deleteBond(device, [this, device] { notifyDeviceUnpaired(device, true); }) == 0) return;
    notifyDeviceUnpaired(device, true);
}

void LeSecurityManager::setGattSequenceHooks(LeGattSequenceHooks hooks) {
    MutexGuard guard(lock_);
    gattHooks_ = std::move(hooks);
}

void LeSecurityManager::unpairDeviceSync(const LeDeviceUuid& device) {
    // Waiting for the queue from a block on that same queue would never end, so the call is made
    // directly in that case.
    if (GetShoalkitQueue()->isCurrent()) unpairDevice(device);
    else GetShoalkitQueue()->sync([this, device] { unpairDevice(device); });
}

bool LeSecurityManager::unpairDeviceByCloudIdentifier(const std::string& identifier) {
    // Devices without a cloud identifier answer with an empty string. An empty argument would
    // match the first of them and unpair the wrong device.
    if (identifier.empty()) return false;
    MutexGuard guard(lock_);
    for (const auto& entry : keyMap_) {
        if (devices()->getCloudIdentifier(entry.first) != identifier) continue;
        // Copied because unpairDevice erases the map entry that `entry` refers to. For the same
        // reason the loop must not go on after the call, and the method returns at once.
        const LeDeviceUuid device = entry.first;
        unpairDevice(device);
        return true;
    }
    kLog.error("Unable to find locally paired device with Nimbra identifier \"%{private}s\"", identifier.c_str());
    return false;
}

// Tells the listeners and clears the tags that depend on the pairing. `disconnect` is false when
// the device was not paired, so an unpaired connection survives.
void LeSecurityManager::notifyDeviceUnpaired(const LeDeviceUuid& device, bool disconnect) {
    notifyListeners([device](LeSecurityListener* listener) { listener->deviceUnpaired(device); });
    if (devices()->hasTag(device, kPrivateModeTag)) {
        kLog.notice("Device being unpaired is tagged with private mode. Restart rotation of random address");
        {
            MutexGuard guard(lock_);
            privateModeTimeout_ = 0;
        }
        // A timer still queued then finds the timeout 0 and does nothing.
        setPrivateModeEnabled(false);
        devices()->removeTag(device, kPrivateModeTag);
    }
    if (derivedLinkKeysEnabled_) devices()->removeTag(device, kDerivedLinkKeyTag);
    // From the LE client queue: the connection manager calls us under its
    // own lock, and we may be called under ours.
    if (disconnect)
        GetShoalkitQueue()->async(lifetime_.guard([this, device] { connections()->disconnect(device); }));
}

// ---- State dump --------------------------------------------------------------------------

void LeSecurityManager::dumpKeyMap(const std::map<LeDeviceUuid, RefPtr<LeKeySet>>& map) {
    // Only the presence and the size of each key are logged, never its bytes. Types missing from
    // this list, such as the sign counters, do not show up in the dump.
    static constexpr int32_t kDumpOrder[] = {kLeKeyRemoteLtk,  kLeKeyRemoteLtkLength, kLeKeyRemoteEdiv,
                                             kLeKeyRemoteRand, kLeKeyRemoteCsrk,      kLeKeyRemoteIrk,
                                             kLeKeyRemoteAddress, kLeKeyLocalLtkLength, kLeKeyLocalLtk,
                                             kLeKeyLocalLtkType, kLeKeyLocalEdiv,     kLeKeyLocalRand,
                                             kLeKeyLocalCsrk,  kLeKeyDeriveLinkKey};
    for (const auto& [uuid, keys] : map) {
        kLog.notice("statedump:    %{public}s", LeDeviceUuidString(uuid).c_str());
        for (int32_t type : kDumpOrder) {
            const RefPtr<ByteBuffer> bytes = keys->get(type);
            kLog.notice("statedump:       %{public}s: %{public}s (%zu bytes)", LeKeyTypeName(type), yesNo(bool(bytes)),
                        ByteBuffer::length(bytes));
        }
    }
}

void LeSecurityManager::statedump() {
    // The agent answers the sessions' names under its own lock: asked
    // before ours is taken, as the agent calls us while holding its lock.
    std::map<void*, std::string> names;
    LeSecurityAgent* agent = nullptr;
    {
        MutexGuard guard(lock_);
        agent = agent_;
        // Makes an empty name for each session, which the agent's answer replaces after the lock
        // is released.
        for (const auto& entry : oobEntries_) names[entry.first];
    }
    if (agent != nullptr)
        for (auto& [session, name] : names) name = agent->sessionName(session);
    {
        MutexGuard guard(lock_);
        kLog.notice("statedump: ---------------- LE Security Manager ----------------");
        kLog.notice("statedump: Out-of-band devices:");
        for (const auto& [session, entries] : oobEntries_) {
            // A session can be added between the two locked sections and then has no name here, so
            // the search may fail and an empty name is printed.
            auto named = names.find(session);
            kLog.notice("statedump:   %{public}s", named != names.end() ? named->second.c_str() : "");
            for (const auto& [device, entry] : entries) {
                kLog.notice("statedump:      %{public}s", LeDeviceUuidString(device).c_str());
                kLog.notice("statedump:         Enabled: %{public}s", yesNo(entry.enabled));
            }
        }
        kLog.notice("statedump: In-progress keys:");
        dumpKeyMap(inProgressKeys_);
        kLog.notice("statedump: Security keys:");
        dumpKeyMap(keyMap_);
    }
    // The cloud pairing manager's section closes ours, without our lock.
    if (cloudPairingEnabled_)
        if (const auto hooks = copyCloudPairingHooks(); hooks.statedump) hooks.statedump();
}

// ---- Answers kept for the record ---------------------------------------------------------

void LeSecurityManager::respondToPairing(const LeDeviceUuid& device, bool accept, uint32_t passkey) {
    {
        // The answer is recorded before it is acted on and the lock is released in between, so the
        // record holds it whatever the response leads to.
        MutexGuard guard(lock_);
        recordResponseLocked({device, accept, passkey, std::nullopt});
    }
    respondToPairingRequest(device, accept, passkey);
}

void LeSecurityManager::recordResponseLocked(LePairingResponse response) {
    // Makes room for one more, dropping the oldest first. If the limit were 10 and 10 answers were
    // held, 10 - 10 + 1 = 1 is erased and the push brings the count back to 10. The limit must be
    // at least 1, or the range would run past the end.
    if (responses_.size() >= kRecordedResponses)
        responses_.erase(responses_.begin(), responses_.begin() + ptrdiff_t(responses_.size() - kRecordedResponses + 1));
    responses_.push_back(std::move(response));
}

// Returns a copy in the order the answers were given. Reading does not clear the record.
std::vector<LePairingResponse> LeSecurityManager::pendingResponses() {
    MutexGuard guard(lock_);
    return responses_;
}

} // namespace kelp
