// The daemon's single owner of LE security: the root keys that give this
// device its LE identity (in the credential store's "BluetoothGlobal"), one
// key set per remote LE device (kept in "BluetoothLE", a watch's remote IRK
// also in "BluetoothLESync"), the paired test, and the listeners told of
// pairing outcomes. Key material is never logged or dumped: logs name the
// key type, its length and whether it is present.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_lifetime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

class LeDeviceManager;
class LeConnectionManager;

// Key types of a key set (LeKeyType).
enum LeKeyType : int32_t {
    kLeKeyRemoteLtk = 0,
    kLeKeyRemoteLtkLength = 1,
    kLeKeyRemoteLtkType = 2,
    kLeKeyRemoteEdiv = 3,
    kLeKeyRemoteRand = 4,
    kLeKeyLocalLtk = 5,
    kLeKeyLocalLtkLength = 6,
    kLeKeyLocalLtkType = 7,
    kLeKeyLocalEdiv = 8,
    kLeKeyLocalRand = 9,
    kLeKeyRemoteIrk = 10,
    kLeKeyRemoteAddress = 11, // typed, 7 bytes; memory only
    kLeKeyRemoteCsrk = 12,
    kLeKeyLocalCsrk = 13,
    kLeKeyLocalSignCounter = 14,
    kLeKeyRemoteSignCounter = 15,
    kLeKeyDeriveLinkKey = 16, // 1 = H6, 2 = H7
    kLeKeySessionMarker = 17, // the pairing completed without keys; memory only
};
inline constexpr int32_t kLeKeyTypeCount = 18;
// The expected length of a type (16, 7, 4, 2, 1 or 8); 0 for no type.
size_t LeKeyTypeLength(int32_t type);
// A short name for logs and the state dump.
const char* LeKeyTypeName(int32_t type);
// Overwrites key material with zeros (not optimised away).
void LeWipeKeyMaterial(void* bytes, size_t length);

// One device's keys: type to bytes. Shared by counted references.
class LeKeySet final : public RefCounted {
public:
    void set(int32_t type, RefPtr<ByteBuffer> bytes);
    void set(int32_t type, const uint8_t* bytes, size_t length);
    // An empty reference for an absent type.
    RefPtr<ByteBuffer> get(int32_t type) const;
    bool has(int32_t type) const;
    // The first byte of a one-byte type (lengths, types, methods); 0 when absent.
    uint8_t byteOf(int32_t type) const;
    bool empty() const;

private:
    mutable Mutex lock_;
    std::map<int32_t, RefPtr<ByteBuffer>> keys_;
};

class LeSecurityListener {
public:
    virtual ~LeSecurityListener() = default;
    // 0 success, otherwise the client status of the pairing's failure.
    virtual void pairingCompleted(const LeDeviceUuid& device, uint8_t status) = 0;
    virtual void deviceUnpaired(const LeDeviceUuid& device) = 0;
    virtual void encryptionChanged(const LeDeviceUuid& device, bool encrypted) = 0;
};

class LeSecurityAgent {
public:
    virtual ~LeSecurityAgent() = default;
    virtual bool canHandle(const LeDeviceUuid& device, uint32_t flags) = 0;
    virtual void pairingRequest(const LeDeviceUuid& device, uint8_t method, uint32_t numericValue) = 0;
    // The client session's name, for the state dump; none by default.
    virtual std::string sessionName(void* session) {
        (void)session;
        return {};
    }
};

// Out-of-band pairing data: the random r, the confirmation value C and,
// for locally generated data, the P-256 key pair they were made with.
struct LeOobData {
    static constexpr size_t kSerializedSize = 34;
    std::array<uint8_t, 16> random{};
    std::array<uint8_t, 16> confirm{};
    std::array<uint8_t, 64> publicKey{};
    std::array<uint8_t, 96> privateKey{};
    // A tag byte 'r' and the random value, then 'c' and the confirmation
    // value; the keys stay here.
    std::vector<uint8_t> serialize() const;
    // Reads the two 17-byte blocks in either order ('r' the random, 'c' the
    // confirmation; a block of another tag is skipped); the keys are zero.
    // Another length: false, logged, and an all-zero record.
    bool parse(const uint8_t* bytes, size_t length);
};

// An agent's answer to a pairing request, kept until the stack takes it.
struct LePairingResponse {
    LeDeviceUuid device{};
    bool accept = false;
    uint32_t passkey = 0;
    std::optional<LeOobData> oob; // the answer to an out-of-band request
};

// What readRootKeys answers when the store cannot give or keep the keys.
inline constexpr int32_t kLeSecurityAccessDenied = 130;

// One IRK of an accessory paired through the accessory pairing keys (whose
// keys live in no key set). IRKs in the server layer are in SMP order, as
// the pairing hands them over (least significant octet first).
struct IrkCacheEntry {
    uint8_t irk[16];
    uint8_t address[7]; // typed identity address, the stack's form
    uint8_t valid;      // 0 free, 1 in use
};
inline constexpr size_t kIrkCacheSize = 30;

// The GATT sequences that pairing and unpairing start on the peer. The
// GATT gateway sits above this layer and registers them; without them
// nothing starts and an unpairing finishes at once.
struct LeGattSequenceHooks {
    // After every pairing outcome: the GAP name update.
    std::function<void(const LeDeviceUuid& device)> beginGapNameUpdate;
    // When unpairing: 0 when the delete-bond sequence was queued, and then
    // `finished` runs once when it ends, whatever its result; otherwise the
    // unpairing finishes at once.
    std::function<int32_t(const LeDeviceUuid& device, std::function<void()> finished)> beginDeleteBond;
    // A paired device's encryption failed: its cached GATT database goes.
    std::function<void(const LeDeviceUuid& device)> clearDatabase;
};

// Cloud pairing sits above this layer and registers these: the paired
// devices' cloud identifiers once they are loaded, and its statedump.
struct LeCloudPairingHooks {
    std::function<void(const std::vector<std::pair<LeDeviceUuid, std::string>>& paired)> registerPairedDevices;
    std::function<void()> statedump;
};

// A classic link key derived from LE keys, with its link key type.
struct LeDerivedLinkKey {
    std::array<uint8_t, 16> key{};
    uint32_t type = 0;
};

// The classic key store and security manager sit above this layer; the
// pairing area installs these (InstallLeClassicKeyHooks, as its security
// manager is made and at kelpd's start). Unset, no accessory IRK is loaded
// and derived link keys are not handed on.
struct LeClassicKeyHooks {
    // The public addresses of the accessories paired through their
    // accessory pairing keys.
    std::function<std::vector<std::array<uint8_t, 6>>()> accessoryKeyDevices;
    // One such accessory's IRK: 0, or the key store's error.
    std::function<int32_t(const uint8_t address[6], uint8_t irk[16])> readAccessoryIrk;
    // Keeps the key derived for a classic address: 0 or the store's error.
    std::function<int32_t(const uint8_t address[6], const LeDerivedLinkKey& key)> setDerivedLinkKey;
    // Forgets the address's derived key; given `derivedFrom`, only while it
    // is still that key.
    std::function<void(const uint8_t address[6], const LeDerivedLinkKey* derivedFrom)> removeDerivedLinkKey;
};

class LeSecurityManager : public StackEventListener {
public:
    static LeSecurityManager* instance();
    // A manager of its own over `devices` (tests); the instance uses the
    // daemon's device manager.
    explicit LeSecurityManager(LeDeviceManager* devices);
    ~LeSecurityManager() override;

    // The server's ways out when the keys cannot be kept: restart with a
    // reason, or stop with a dump. Without them the failure is only logged.
    static void setFatalHandlers(std::function<void(int32_t reason)> restart, std::function<void()> abort);

    // Root keys from "BluetoothGlobal", made and stored when missing: 0 or
    // kLeSecurityAccessDenied.
    int32_t readRootKeys();
    bool hasRootKeys();
    // The root keys cloud pairing derives its keys from, read first when
    // they are not yet: false when they cannot be. Never logged.
    bool copyCloudRootKeys(uint8_t ir[16], uint8_t er[16], uint8_t irk[16], uint8_t publicKey[64],
                           uint8_t privateKey[96], uint8_t nonce[16]);
    static void setCloudPairingHooks(LeCloudPairingHooks hooks);
    static void setClassicKeyHooks(LeClassicKeyHooks hooks);
    // A copy of the hooks as installed.
    static LeClassicKeyHooks classicKeyHooks();
    // The key sets from the credential store and the unlock observers;
    // once, after the device manager started.
    void initialize();

    bool isDevicePaired(const LeDeviceUuid& device);
    bool hasStoredKeys(const LeDeviceUuid& device);
    std::vector<LeDeviceUuid> getPairedDevices();
    bool hasPairedDevices();
    // The device's key set (tests, the pairing flow); empty when none.
    RefPtr<LeKeySet> keysForDevice(const LeDeviceUuid& device);
    void addListener(LeSecurityListener* listener);
    void removeListener(LeSecurityListener* listener);
    void setPairingAgent(LeSecurityAgent* agent);
    void statedump();

    // Keys in the credential store.
    void loadLocalKeys();
    void loadSyncedKeys();
    void reloadSyncedKeys();
    bool verifyDeviceKeys(uint64_t address);
    // `damaged` (when given) is set when an item of the device did not decode.
    RefPtr<LeKeySet> readKeysFromCredstore(uint64_t address, bool* damaged = nullptr);
    bool validateKeys(const LeKeySet& keys);
    // Writes the set and enters it in the key map (the pairing flow queues it).
    void writeKeysToDisk(uint64_t address, const LeDeviceUuid& device, const RefPtr<LeKeySet>& keys);
    void deviceTaggedAsWatch(const LeDeviceUuid& device);
    void deviceUntaggedAsWatch(const LeDeviceUuid& device);
    void cloudAccountChanged(int32_t status);
    void unpairDevice(const LeDeviceUuid& device);
    bool unpairDeviceByCloudIdentifier(const std::string& identifier);
    void unpairDeviceSync(const LeDeviceUuid& device);
    void notifyDeviceUnpaired(const LeDeviceUuid& device, bool disconnect);

    // StackEventListener.
    void stackWillStart() override;
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // Pairing on a device's LE link: false when it cannot start (no root
    // keys, not started, no link, or the stack refused).
    bool pairDevice(const LeDeviceUuid& device, bool mitm, bool distributeIrk);
    bool hasPendingPairing();
    bool isPairing(const LeDeviceUuid& device);
    // An agent's answer to a pairing request (passkey 0: none). It is also
    // kept in pendingResponses, the record of the last answers given (at
    // most kRecordedResponses, so a daemon that runs for weeks does not
    // grow with every pairing).
    void respondToPairing(const LeDeviceUuid& device, bool accept, uint32_t passkey);
    void respondToPairingRequest(const LeDeviceUuid& device, bool accept, uint32_t passkey);
    std::vector<LePairingResponse> pendingResponses();
    static constexpr size_t kRecordedResponses = 32;

    // Out-of-band pairing, per client session (an opaque value). Generated
    // data is kept for the session and device; what the caller gets has no
    // private key. None when the stack cannot make it.
    std::optional<LeOobData> generateOobData(void* session, const LeDeviceUuid& device);
    // For one device, or for all devices when none is given.
    void setOobPairingEnabled(void* session, const std::optional<LeDeviceUuid>& device, bool enabled);
    // The answer to an out-of-band request: the session's generated data of
    // the device (or of all devices), else the peer's values when given.
    void respondToOobPairingRequest(void* session, const LeDeviceUuid& device, bool accept,
                                    const std::optional<LeOobData>& peer);
    void sessionRemoved(void* session);
    // Whether any session has out-of-band pairing on for the device or for all.
    bool isOobEnabled(const LeDeviceUuid& device);

    // Private mode for a number of seconds; a renewal while on restarts the
    // full timeout when the running timer fires.
    void renewPrivateMode(uint16_t seconds);
    void setPrivateModeEnabled(bool enabled);
    void privateModeTimerFired();
    uint16_t privateModeTimeout();
    bool privateModeRenewPending();
    // The controller's 2M PHY setting for blacklisted devices (the
    // controller object sits above this layer; the daemon installs it, and
    // without it the command is not sent: 1).
    static void setBlacklisted2MPhyCommand(std::function<int32_t(bool enabled)> command);
    // The local device's pairing notification (the daemon core's local
    // device sits above this layer and installs it): every LE pairing's
    // reported status, posted to the LE client queue.
    static void setLocalDevicePairingNotification(std::function<void(uint8_t status)> notify);
    // The controller's vendor command that writes a paired peer's public
    // address for the link of `address` (the controller object installs
    // it): 0 sent, 2 not supported, 3 invalid parameters, 7 not connected,
    // 1 other failure. Without it the command is not sent.
    static void setRemotePublicAddressCommand(std::function<int32_t(uint64_t address)> command);
    // Where the private-mode timer runs (tests give their own); the LE
    // client queue by default.
    void setTimerScheduler(std::function<void(uint64_t ms, std::function<void()> work)> scheduler) {
        scheduler_ = std::move(scheduler);
    }
    // A client's wish to reload the paired devices of the synchronizable group.
    void reloadSyncedDevices() { reloadSyncedKeys(); }
    // Older callers: six address bytes (first written first) and the type.
    bool resolveAddress(const uint8_t address[6], uint8_t type, LeDeviceUuid* peer);
    // Until the root keys are read, the first call hands random roots of
    // this run to the stack's UUID derivation, so one address keeps one UUID
    // while the daemon runs. They are never logged or stored.
    void ensureLeRootKeys();

    // The stack's requests and reports, run on the LE client queue (the
    // stack callbacks post them there). Addresses are typed 64-bit values.
    void onLtkRequest(uint64_t address, const uint8_t rand[8], uint16_t ediv);
    void onKeysRequested(uint64_t address);
    void onKeyGenerated(uint64_t address, int32_t type, const uint8_t* data, size_t length);
    void onSecurityRequest(uint64_t address, bool mitm);
    void onPairingRequest(uint64_t address);
    void onPairingUserRequest(uint64_t address, uint8_t method, uint32_t value);
    void onEncryptionChanged(uint64_t address, ZB_STATUS status, bool encrypted, bool pairing);
    void onPairingCompleted(uint64_t address, uint64_t identity, ZB_STATUS status, const std::string& cloudId);
    // Cloud pairing obtained keys for a device: the device (made when
    // unknown) takes the name as its GAP name and the keys as a completed
    // pairing's. The device's UUID; cleared for an invalid address.
    LeDeviceUuid completeCloudPairing(uint64_t address, const std::string& name, const RefPtr<LeKeySet>& keys,
                                      const std::string& cloudId);
    // The client status a pairing's stack status is reported with.
    static uint8_t pairingResultFor(ZB_STATUS status);
    // The stack's key record of a key set (signature keys are not passed).
    static void toStackKeys(const LeKeySet& keys, LE_SMP_KEYS* out);
    // The authorization alert of a device whose pairing the stack reported
    // as compromised: one alert at a time, in queue order. "Don't Allow"
    // (the default button) disconnects the device; "Allow" keeps the link.
    void enqueueAuthorization(const LeDeviceUuid& device);
    void showAuthorizationAlert();
    void onAuthorizationResponse(uint32_t response);
    // The connection manager the flow asks for links (tests give their own).
    void setConnectionManager(LeConnectionManager* connections) { connections_ = connections; }

    // Address resolution and derived link keys (le_address_resolution.cpp).
    // The controller's resolving list is reached through the controller
    // object, which sits above this layer; the daemon installs it. Each
    // command runs as a task on the LE client queue and waits for its
    // completion; results are logged, not retried.
    struct ResolvingListCommands {
        std::function<int32_t(uint64_t address, const uint8_t irk[16])> add;
        std::function<int32_t(uint64_t address)> remove;
    };
    static void setResolvingListCommands(ResolvingListCommands commands);
    // The resolving-key cache of accessory IRKs; addresses are typed 64-bit.
    void updateIrkCacheEntry(uint64_t address, const uint8_t irk[16]);
    void removeIrkCacheEntry(uint64_t address);
    bool lookupIrk(uint64_t address, uint8_t irk[16]);
    void reloadIrkCache();
    // The stack's address-resolving cache.
    bool addToResolvingCache(uint64_t identity, const uint8_t irk[16]);
    bool removeFromResolvingCache(uint64_t address);
    void clearResolvingCache();
    // The device a resolvable private address belongs to; none for any
    // other address or one no known IRK resolves.
    std::optional<LeDeviceUuid> resolveAddress(uint64_t address);
    // A classic link key from the device's LE keys; switching flips its
    // derivation between h6 and h7 first.
    void deriveLinkKey(const LeDeviceUuid& device, bool switchMethod);
    void deriveLinkKeyForAddress(uint64_t address, const RefPtr<LeKeySet>& keys);
    // The classic key these LE keys derive (their method, LTK and type);
    // false, with the stack's status and the LTK type, when they derive none.
    static bool derivedLinkKeyOf(const LeKeySet& keys, LeDerivedLinkKey* out, ZB_STATUS* status, uint8_t* ltkType);
    // Whether the paired device of this public address has a derivation method.
    bool hasDerivationByte(const uint8_t address[6]);
    // Whether local Secure Connections host support is on (the stack's
    // answer; tests give their own).
    void setLocalSecureConnectionsCheck(std::function<bool()> check) { localSecureConnections_ = std::move(check); }
    void setGattSequenceHooks(LeGattSequenceHooks hooks);

private:
    LeDeviceManager* devices();
    LeConnectionManager* connections();
    // The device of a stack address (the link's, else the address's).
    LeDeviceUuid deviceForStackAddress(uint64_t address, bool create);
    bool registerStackCallbacksLocked();
    void unregisterStackCallbacksLocked();
    void fillStackKeys(const LeDeviceUuid& device, LE_SMP_KEYS* out);
    void cancelPairing(uint64_t address, const char* device);
    void writeRemotePublicAddress(uint64_t address, const LeDeviceUuid& device);
    bool isPairedLocked(const LeKeySet& keys) const;
    // True when the device's item was damaged (nothing is read from it).
    bool readKeyForDevice(uint64_t address, LeKeySet* keys, int32_t type, bool watch);
    void writeKeyForDevice(uint64_t address, const LeDeviceUuid& device, const LeKeySet& keys, int32_t type,
                           bool synchronizable);
    void addKeyToSyncedCredstoreForDevice(uint64_t address, int32_t type);
    void removeKeyFromSyncedCredstoreForDevice(uint64_t address, int32_t type);
    // Each listener hears through one block posted to the LE client queue.
    void notifyListeners(std::function<void(LeSecurityListener*)> call);
    void dumpKeyMap(const std::map<LeDeviceUuid, RefPtr<LeKeySet>>& map);
    // The root keys' length checked read; false when the store was not ready.
    int32_t readOrMakeKey(int32_t kind, uint8_t* out, size_t length, const char* generating, const char* failed,
                          const char* pending, bool* generated);
    int32_t readOrMakeCloudKeyPair();
    // A controller resolving-list change, queued to the LE client queue; an
    // addition without an IRK is not queued.
    void queueResolvingListTask(uint64_t address, const uint8_t* irk, bool remove);
    // A key set's remote IRK into the controller's list and the stack's
    // cache; every key set's, over an emptied cache, at stack start.
    void registerResolvingLocked(const LeDeviceUuid& device, const LeKeySet& keys);
    void restoreResolvingLocked();
    bool localSecureConnectionsEnabled();
    // Out-of-band pairing in the stack's table, for the device's address
    // (the identity when known; `own` its own) or, for the all-zero UUID, as
    // the stack's default.
    ZB_STATUS setStackOobFlag(const LeDeviceUuid& device, bool enabled, bool own);
    void disableOobPairingLocked(const LeDeviceUuid& device);
    void reenableOobPairingLocked();
    void queuePrivateModeTimerLocked();
    void after(uint64_t ms, std::function<void()> work);

    LeDeviceManager* devices_ = nullptr;
    LeConnectionManager* connections_ = nullptr;
    bool callbacksRegistered_ = false;
    std::atomic<bool> started_{false};
    Mutex lock_;
    uint8_t identityRoot_[16] = {}, encryptionRoot_[16] = {}, irk_[16] = {}, dhk_[16] = {};
    uint8_t cloudPublicKey_[64] = {}, cloudPrivateKey_[96] = {}, cloudNonce_[16] = {};
    bool cloudPairingEnabled_ = true;
    std::map<LeDeviceUuid, RefPtr<LeKeySet>> keyMap_;
    std::map<LeDeviceUuid, RefPtr<LeKeySet>> inProgressKeys_;
    LeSecurityAgent* agent_ = nullptr;
    std::vector<LeSecurityListener*> listeners_;
    bool debugKeys_ = false;
    uint16_t privateModeTimeout_ = 0;
    bool derivedLinkKeysEnabled_ = false;
    bool rootKeysLoaded_ = false;
    bool runRootKeysHandedOver_ = false;
    bool initialized_ = false;
    bool stackListener_ = false; // the instance, registered with the stack manager
    int firstUnlockToken_ = 0, setupDoneToken_ = 0;
    std::vector<LePairingResponse> responses_;
    void recordResponseLocked(LePairingResponse response);
    struct OobEntry {
        std::unique_ptr<LeOobData> generated;
        bool enabled = false;
    };
    // Per session, per device; the all-zero UUID stands for all devices.
    std::map<void*, std::map<LeDeviceUuid, OobEntry>> oobEntries_;
    bool privateModeRenewPending_ = false;
    std::vector<LeDeviceUuid> authorizationQueue_;
    // The alert on screen and its answer's source on the main run loop.
    std::shared_ptr<void> authorizationAlert_;
    std::function<void(uint64_t, std::function<void()>)> scheduler_;
    std::array<IrkCacheEntry, kIrkCacheSize> irkCache_{};
    std::function<bool()> localSecureConnections_;
    LeGattSequenceHooks gattHooks_; // under lock_
    // Last, so that it goes first: timers do nothing once it is gone.
    LeLifetime lifetime_;
};

} // namespace kelp
