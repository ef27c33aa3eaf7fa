// The Weave pairing key manager. Every phone of one cloud account shares a
// pair of 16-byte master keys; from them each derives, per accessory
// address, the same accessory key (also the accessory's classic link key)
// and hint. The accessory adds its own resolving and encryption keys and a
// ratchet that advances the accessory key. The manager keeps one record
// per accessory, stores the keys only through the key store, lends the
// stack's Weave pairing module its table of known accessories, hands the
// accessory control connection the keys it sends, and turns a successful
// Weave pairing into a classic link key.
//
// Locks: the stack lock comes before the manager's mutex. Whatever writes
// the stack's table while it holds the mutex takes the stack lock first
// or after releasing the mutex. No key, hint, ratchet or cloud identity is
// written to a log or to the state dump.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_key_neighbours.h"
#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"

namespace kelp {

class Device;

// Cloud states of a record.
inline constexpr uint32_t kWeaveCloudLocal = 0, kWeaveCloudSynced = 1, kWeaveCloudReceived = 2,
                          kWeaveCloudRemoved = 3;
// The sign-in state as it is kept: "SignedIn" or "SignedOut".
inline constexpr const char* kWeaveSignInDomain = "com.corvex.Kelpserv";
inline constexpr const char* kWeaveSignInKey = "SignInstatus";
// After airplane mode goes off, the account is asked again this much later.
inline constexpr uint64_t kWeaveOnlineRetryMs = 120000;
// Statuses of a Weave pairing exchange that only log.
inline constexpr uint8_t kWeaveKeyNotFound = 2, kWeaveNoKeysForPeer = 8;

struct WeaveDevice {
    Device* device = nullptr;
    AccessoryKey irk{};
    AccessoryKey encKey{};
    AccessoryKey accessoryKey{};
    AccessoryKey hint{};
    uint32_t ratchet = 0;
    AccessoryLeAddress leAddress{};
    uint32_t cloudStatus = kWeaveCloudLocal;
    std::string name;

    ~WeaveDevice();
};

// The block both phones encrypt for an address: the address, the address
// reversed, then four XORs of neighbouring address bytes.
std::array<uint8_t, 16> WeaveDerivationBlock(const BdAddr& address);
// The accessory key and hint of an address under the master keys; false
// when the cipher failed (both outputs zero).
bool WeaveDeriveAccessoryKeys(const AccessoryKey& masterKey, const AccessoryKey& masterHint, const BdAddr& address,
                              AccessoryKey* accessoryKey, AccessoryKey* hint);
// The ratchet item: the ratchet big-endian, then the cloud status's low byte.
std::array<uint8_t, 5> WeaveRatchetItem(uint32_t ratchet, uint32_t cloudStatus);
void WeaveReadRatchetItem(const uint8_t item[5], uint32_t* ratchet, uint32_t* cloudStatus);

class WeavePairingManager : public CloudPairingClientListener, public StackEventListener, public PowerModeListener {
public:
    static WeavePairingManager* instance();

    virtual void start();
    virtual void stop();
    virtual ~WeavePairingManager();

    // The platform allows the accessory control service and is phone-like.
    bool isEnabled();

    // 0, or 1 while no master key is available or the phone is signed out.
    // Entered with the stack lock held.
    int32_t getAccessoryKeys(Device* device, AccessoryKey* accessoryKey, AccessoryKey* hint);
    // 0, or 1 without master keys or when the derived identity could not
    // be stored.
    int32_t getCloudIdentity(AccessoryKey* irk, BdAddr* address);
    // Keys an accessory sent: 0, 1 without master keys or signed out, 2
    // when Weave pairing is not enabled.
    int32_t updateAccessoryIrk(Device* device, const AccessoryKey& key);
    int32_t updateEncryptionKey(Device* device, const AccessoryKey& key);
    int32_t updateDeviceRachet(Device* device, uint32_t ratchet);
    bool hasWeaveKeys(Device* device);
    // 0 when not enabled, else 1.
    int32_t deviceUnpaired(Device* device);
    // The stack's report of a Weave pairing exchange (stack thread): only
    // posts the work to the root queue.
    static void pairingCompleteCallback(const uint8_t* address, uint8_t status, const uint8_t* hint,
                                        const uint8_t* accessoryKey, uint32_t ratchet, const uint8_t* linkKey);
    // The posted work. The key arguments are ignored unless status is 0.
    void pairingCompleted(Device* device, uint8_t status, const AccessoryKey& hint, const AccessoryKey& accessoryKey,
                          uint32_t ratchet, const AccessoryKey& linkKey);
    void statedump();

    // ---- The cloud half (weave_pairing_cloud.cpp)
    // The full list of records to the cloud; skipped before the first
    // unlock, when signed out or in airplane mode.
    void uploadDeviceInfo();
    // An accessory setting or the name of a device changed.
    void deviceInfoChanged(Device* device);
    void loadSignInStatus();
    // The records as they are uploaded, in the order of the devices.
    std::vector<WeaveDeviceInfoRecord> deviceInfoRecords();

    // ---- CloudPairingClientListener
    void masterKeysAvailable(const uint8_t* masterKey, const uint8_t* masterHint) override;
    void deviceInfoReceived(const WeaveDeviceInfoRecord* records, size_t count) override;
    void signInStatusChanged(bool signedIn) override;
    void reachabilityChanged(bool) override {}
    void uploadStatus(bool success) override;

    // ---- StackEventListener
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override;

    // ---- PowerModeListener
    void powerModesChanged(bool airplaneMode, bool lowPowerMode) override;

    // ---- Tests: the cloud state as the cloud half would leave it, a copy
    // of a device's record, and a fresh manager state.
    void setCloudStateForTesting(const AccessoryKey& masterKey, const AccessoryKey& masterHint, bool signedIn);
    std::optional<WeaveDevice> recordForTesting(Device* device);
    size_t recordCountForTesting();
    size_t stackListCountForTesting();
    bool isStackStartedForTesting();
    void resetForTesting();
    // The client the cloud half talks to, without start() (tests).
    void setClientForTesting(CloudPairingClient* client);
    bool isSignedInForTesting();

private:
    WeavePairingManager();
    WeaveDevice* findLocked(Device* device);
    // Creates the record (keys derived) when there is none; null when
    // master keys are missing.
    WeaveDevice* findOrCreateLocked(Device* device, bool* created);
    // The record a key update from the accessory goes to, made when new;
    // null, with the update's answer in `status`, when Weave pairing is
    // off (2), or without master keys or signed out (1).
    WeaveDevice* recordForUpdateLocked(Device* device, bool* created, int32_t* status);
    // 1 with its log when no master key or signed out.
    bool cloudKeysUsableLocked(const char* failureLog);
    void writeStackDeviceList();
    void storeDevices();
    void loadKeys();
    // Runs the stack-list write when the stack started (stack lock first).
    void writeStackDeviceListIfStarted();
    // Sign-out: every record, its keys and the master keys go.
    void removeAllDevices();
    void storeSignInStatus(bool signedIn);
    // The device information when master keys are there, else the keys.
    void askForAccountData();

    bool stackStarted_ = false;
    AccessoryKey masterKey_{};
    AccessoryKey masterHint_{};
    AccessoryKey cloudIrk_{};
    BdAddr cloudAddress_{};
    Mutex mutex_;
    CloudPairingClient* client_ = nullptr;
    std::vector<std::unique_ptr<WeaveDevice>> devices_;
    std::vector<ZB_WP_HINT_ENTRY> stackList_;
    bool signedIn_ = false;
    bool syncInProgress_ = false;
    bool started_ = false;
    uint64_t onlineRetry_ = 0;
};

// Baseband fast connect makes its private LE address from the cloud
// identity key: the daemon installs the manager as its key source.
void InstallBbfcCloudIrkSource();

} // namespace kelp
