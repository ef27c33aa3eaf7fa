#include "bluetooth/server/accessory/weave_pairing_manager.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/bbfc.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pairing.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.WeavePairing");

// An accessory's ratchet moves a step per pairing; a jump beyond this many
// steps is no accessory's and would hold the queue for minutes.
constexpr uint32_t kMaxRatchetSteps = 1u << 16;

template <typename T>
void wipe(T& bytes) {
    std::fill(std::begin(bytes), std::end(bytes), uint8_t(0));
}

template <typename T>
bool isZero(const T& bytes) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; });
}

void wipeList(std::vector<ZB_WP_HINT_ENTRY>& list) {
    for (ZB_WP_HINT_ENTRY& e : list) {
        wipe(e.hint);
        wipe(e.accessoryKey);
        e.ratchetCounter = 0;
    }
    list.clear();
}

bool encrypt(const AccessoryKey& key, const uint8_t input[16], AccessoryKey* output) {
    if (WP_AesEncryptBlock(key.data(), input, output->data()) == ZB_OK) return true;
    output->fill(0);
    return false;
}

// The security manager's word that a device's link key was deleted.
class UnpairListener final : public SecurityEventListener {
public:
    void devicePaired(Device*, uint32_t) override {}
    void deviceUnpaired(Device* device) override { (void)WeavePairingManager::instance()->deviceUnpaired(device); }
};
UnpairListener gUnpairListener;

} // namespace

WeaveDevice::~WeaveDevice() {
    wipe(irk);
    wipe(encKey);
    wipe(accessoryKey);
    wipe(hint);
    ratchet = 0;
}

std::array<uint8_t, 16> WeaveDerivationBlock(const BdAddr& a) {
    std::array<uint8_t, 16> block{};
    for (size_t i = 0; i < 6; ++i) {
        block[i] = a[i];
        block[6 + i] = a[5 - i];
    }
    for (size_t i = 0; i < 4; ++i) block[12 + i] = uint8_t(a[i] ^ a[i + 1]);
    return block;
}

bool WeaveDeriveAccessoryKeys(const AccessoryKey& masterKey, const AccessoryKey& masterHint, const BdAddr& address,
                              AccessoryKey* accessoryKey, AccessoryKey* hint) {
    std::array<uint8_t, 16> block = WeaveDerivationBlock(address);
    const bool ok = encrypt(masterKey, block.data(), accessoryKey) && encrypt(masterHint, block.data(), hint);
    if (!ok) {
        accessoryKey->fill(0);
        hint->fill(0);
    }
    wipe(block);
    return ok;
}

std::array<uint8_t, 5> WeaveRatchetItem(uint32_t ratchet, uint32_t cloudStatus) {
    return {uint8_t(ratchet >> 24), uint8_t(ratchet >> 16), uint8_t(ratchet >> 8), uint8_t(ratchet),
            uint8_t(cloudStatus)};
}

void WeaveReadRatchetItem(const uint8_t item[5], uint32_t* ratchet, uint32_t* cloudStatus) {
    *ratchet = uint32_t(item[0]) << 24 | uint32_t(item[1]) << 16 | uint32_t(item[2]) << 8 | item[3];
    *cloudStatus = item[4];
}

WeavePairingManager* WeavePairingManager::instance() {
    static WeavePairingManager* manager = new WeavePairingManager();
    return manager;
}

WeavePairingManager::WeavePairingManager() = default;

WeavePairingManager::~WeavePairingManager() {
    wipe(masterKey_);
    wipe(masterHint_);
    wipe(cloudIrk_);
    wipeList(stackList_);
}

bool WeavePairingManager::isEnabled() {
    AccessoryHooks& hooks = GetAccessoryHooks();
    return GetAccessoryKeyNeighbours().isAccessoryServiceAllowed() &&
           (hooks.isPhonePlatform() || hooks.isAuxPlatform());
}

// ---- Life cycle

void WeavePairingManager::start() {
    // The client calls ask which classic devices are cloud-paired, also
    // where the cloud keys are not used.
    SetWeaveDeviceQuery([](const BTDeviceAddress& address) {
        BdAddr a;
        std::memcpy(a.data(), address.bytes, a.size());
        Device* device = DeviceManager::instance()->getDevice(a, false);
        return device != nullptr && instance()->hasWeaveKeys(device);
    });
    if (!isEnabled()) return;
    SystemSettings::instance()->powerModeListeners.add(this);
    SecurityManager::instance()->addListener(&gUnpairListener);
    loadKeys();
    loadSignInStatus();
    StackManager::instance()->addStackEventListener(this);
    // The device model hears of name changes below this layer.
    DeviceManager::instance()->setWeaveDeviceInfoHook([](Device* d) { instance()->deviceInfoChanged(d); });
    CloudPairingClient* client = CloudPairingClient::instance();
    {
        MutexGuard guard(mutex_);
        client_ = client;
        started_ = true;
    }
    client->registerListener(this);
}

void WeavePairingManager::stop() {
    SetWeaveDeviceQuery(nullptr);
    if (!isEnabled()) return;
    SystemSettings::instance()->powerModeListeners.remove(this);
    SecurityManager::instance()->removeListener(&gUnpairListener);
    DeviceManager::instance()->setWeaveDeviceInfoHook(nullptr);
    CloudPairingClient* client;
    {
        MutexGuard guard(mutex_);
        devices_.clear();
        client = client_;
        client_ = nullptr;
        started_ = false;
        GetAccessoryHooks().cancelTimer(onlineRetry_);
        onlineRetry_ = 0;
    }
    if (client) {
        client->unregisterListener(this);
        client->cancel();
    }
    StackManager::instance()->removeStackEventListener(this);
}

void WeavePairingManager::loadKeys() {
    KeyStore* store = KeyStore::instance();
    MutexGuard guard(mutex_);
    const bool haveMaster = store->readCloudMasterKeys(masterKey_.data(), masterHint_.data()) == 0;
    if (!haveMaster) {
        masterKey_.fill(0);
        masterHint_.fill(0);
    }
    kLog.notice("Cloud master keys are %s in storage", haveMaster ? "available" : "not available");

    std::vector<Device*> paired;
    store->copyPairedDevices(paired);
    kLog.notice("read device list result %d, pairedDev list size = %lu", 0, (unsigned long)paired.size());
    for (Device* device : paired) {
        if (!device || findLocked(device)) continue;
        const uint8_t* address = device->getAddress().data();
        auto record = std::make_unique<WeaveDevice>();
        if (store->readWeaveKey(address, KeyStore::kWeaveKey, record->accessoryKey.data()) != 0) continue;
        // Missing kinds stay zero.
        (void)store->readWeaveKey(address, KeyStore::kWeaveEncKey, record->encKey.data());
        (void)store->readWeaveKey(address, KeyStore::kWeaveIrk, record->irk.data());
        uint8_t item[5] = {};
        if (store->readWeaveKey(address, KeyStore::kWeaveRatchet, item) == 0)
            WeaveReadRatchetItem(item, &record->ratchet, &record->cloudStatus);
        (void)store->readWeaveKey(address, KeyStore::kWeaveHint, record->hint.data());
        record->device = device;
        record->name = device->getName();
        record->leAddress = PublicLeAddress(device->getAddress());
        devices_.push_back(std::move(record));
        GetAccessoryKeyNeighbours().addPairedDevice(device);
    }

    uint8_t address[6] = {};
    const bool haveIdentity = store->readCloudFCIRKAddress(cloudIrk_.data(), address) == 0;
    if (haveIdentity)
        std::memcpy(cloudAddress_.data(), address, 6);
    else
        cloudIrk_.fill(0);
    kLog.notice("Cloud master IRK and address are %s in storage", haveIdentity ? "available" : "not available");
    statedump();
}

// ---- Records

WeaveDevice* WeavePairingManager::findLocked(Device* device) {
    for (auto& d : devices_)
        if (d->device == device) return d.get();
    return nullptr;
}

bool WeavePairingManager::cloudKeysUsableLocked(const char* failureLog) {
    if (!isZero(masterKey_) && signedIn_) return true;
    if (failureLog && std::strstr(failureLog, "%d"))
        kLog.error(failureLog, signedIn_ ? 1 : 0);
    else if (failureLog)
        kLog.error(failureLog);
    return false;
}

WeaveDevice* WeavePairingManager::findOrCreateLocked(Device* device, bool* created) {
    *created = false;
    if (WeaveDevice* d = findLocked(device)) return d;
    auto record = std::make_unique<WeaveDevice>();
    record->device = device;
    if (!WeaveDeriveAccessoryKeys(masterKey_, masterHint_, device->getAddress(), &record->accessoryKey,
                                  &record->hint)) {
        kLog.error("Could not derive the Weave keys of device %{private}s", device->description());
        return nullptr;
    }
    devices_.push_back(std::move(record));
    *created = true;
    GetAccessoryKeyNeighbours().addPairedDevice(device);
    return devices_.back().get();
}

int32_t WeavePairingManager::getAccessoryKeys(Device* device, AccessoryKey* accessoryKey, AccessoryKey* hint) {
    if (!device || !accessoryKey || !hint) return 1;
    MutexGuard guard(mutex_);
    if (!cloudKeysUsableLocked("Cloud master accessory key is not available")) return 1;
    bool created = false;
    WeaveDevice* record = findOrCreateLocked(device, &created);
    if (!record) return 1;
    if (created) {
        kLog.notice("creating new Weave pairing device for %s", device->description());
        record->ratchet = 1;
        // The caller holds the stack lock.
        if (stackStarted_) writeStackDeviceList();
        storeDevices();
    }
    *accessoryKey = record->accessoryKey;
    *hint = record->hint;
    return 0;
}

int32_t WeavePairingManager::getCloudIdentity(AccessoryKey* irk, BdAddr* address) {
    if (!irk || !address) return 1;
    MutexGuard guard(mutex_);
    if (!cloudKeysUsableLocked("Cloud master accessory key is not available, dont generate cloudIRK")) return 1;
    if (isZero(cloudIrk_)) {
        kLog.error("Cloud master IRK is not available so generate it");
        AccessoryKey second{};
        if (!encrypt(masterKey_, masterHint_.data(), &cloudIrk_) || !encrypt(masterHint_, masterKey_.data(), &second)) {
            cloudIrk_.fill(0);
            wipe(second);
            return 1;
        }
        std::memcpy(cloudAddress_.data(), second.data(), 6);
        wipe(second);
        const int32_t status = KeyStore::instance()->writeCloudFCIRKAddress(cloudIrk_.data(), cloudAddress_.data());
        if (status != 0) {
            kLog.error("Failed to write cloud master IRK to` storage with error %d", status);
            return 1;
        }
    }
    *irk = cloudIrk_;
    *address = cloudAddress_;
    return 0;
}

void InstallBbfcCloudIrkSource() {
    SetBbfcCloudIrkSource([](std::array<uint8_t, 16>* irk) {
        AccessoryKey key{};
        BdAddr address{};
        const int32_t status = WeavePairingManager::instance()->getCloudIdentity(&key, &address);
        if (status == 0 && irk != nullptr) *irk = key;
        wipe(key);
        return status;
    });
}

WeaveDevice* WeavePairingManager::recordForUpdateLocked(Device* device, bool* created, int32_t* status) {
    *created = false;
    *status = 1;
    if (!isEnabled()) {
        *status = 2;
        return nullptr;
    }
    if (!device || !cloudKeysUsableLocked("Device not signed in / master key not available. signed in = %d"))
        return nullptr;
    WeaveDevice* record = findOrCreateLocked(device, created);
    if (record) *status = 0;
    return record;
}

int32_t WeavePairingManager::updateAccessoryIrk(Device* device, const AccessoryKey& key) {
    MutexGuard guard(mutex_);
    bool created;
    int32_t status;
    WeaveDevice* record = recordForUpdateLocked(device, &created, &status);
    if (!record) return status;
    record->irk = key;
    record->leAddress = PublicLeAddress(device->getAddress());
    return 0;
}

int32_t WeavePairingManager::updateEncryptionKey(Device* device, const AccessoryKey& key) {
    {
        MutexGuard guard(mutex_);
        bool created;
        int32_t status;
        WeaveDevice* record = recordForUpdateLocked(device, &created, &status);
        if (!record) return status;
        kLog.notice("updating encryption key for device %{private}s", device->description());
        if (!created && record->encKey == key && record->cloudStatus == kWeaveCloudSynced) {
            kLog.notice("Encryption key for device %{private}s is already up to date", device->description());
            return 0;
        }
        record->encKey = key;
    }
    uploadDeviceInfo();
    return 0;
}

int32_t WeavePairingManager::updateDeviceRachet(Device* device, uint32_t ratchet) {
    bool upload = false;
    {
        MutexGuard guard(mutex_);
        bool created;
        int32_t status;
        WeaveDevice* record = recordForUpdateLocked(device, &created, &status);
        if (!record) return status;
        kLog.notice("WeavePairingManager::updateDeviceRachet from device %{private}s, rachet %d", device->description(),
                    ratchet);
        if (created) {
            if (ratchet != 0) record->ratchet = ratchet;
        } else if (ratchet == record->ratchet) {
            return 0;
        } else if (ratchet > record->ratchet) {
            const uint32_t steps = ratchet - record->ratchet;
            if (steps > kMaxRatchetSteps) {
                kLog.error("Ignoring a ratchet jump of %u steps from device %{private}s", steps, device->description());
                return 1;
            }
            AccessoryKey next{};
            for (uint32_t i = 0; i < steps; ++i) {
                WP_RatchetKey(record->accessoryKey.data(), next.data());
                record->accessoryKey = next;
            }
            wipe(next);
            record->ratchet = ratchet;
        }
        upload = !isZero(record->encKey) && !isZero(record->irk);
    }
    writeStackDeviceListIfStarted();
    storeDevices();
    if (upload) uploadDeviceInfo();
    return 0;
}

bool WeavePairingManager::hasWeaveKeys(Device* device) {
    if (!device) return false;
    if (isEnabled()) {
        AccessoryKey key{};
        const bool found =
            KeyStore::instance()->readWeaveKey(device->getAddress().data(), KeyStore::kWeaveKey, key.data()) == 0;
        wipe(key);
        return found;
    }
    if (GetAccessoryHooks().isWatchPlatform()) return GLVMClient::instance()->isSupportedOverCompanionLink(device);
    return false;
}

int32_t WeavePairingManager::deviceUnpaired(Device* device) {
    if (!isEnabled()) return 0;
    if (!device) return 1;
    (void)KeyStore::instance()->deleteWeaveKeys(device->getAddress().data());
    bool upload = false;
    {
        MutexGuard guard(mutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [device](auto& d) { return d->device == device; });
        if (it == devices_.end()) {
            kLog.notice(" Device %{private}s not in Weave pairing list", device->description());
            return 1;
        }
        kLog.notice("Cloud status of weave device %{private}s = %d", device->description(), (*it)->cloudStatus);
        if ((*it)->cloudStatus != kWeaveCloudRemoved) {
            devices_.erase(it);
            upload = true;
        }
    }
    if (upload) uploadDeviceInfo();
    writeStackDeviceListIfStarted();
    return 1;
}

// ---- The stack's table and the key store

void WeavePairingManager::writeStackDeviceList() {
    MutexGuard guard(mutex_);
    std::vector<ZB_WP_HINT_ENTRY> list;
    list.reserve(devices_.size());
    for (auto& d : devices_) {
        ZB_WP_HINT_ENTRY e{};
        std::memcpy(e.address, d->device->getAddress().data(), 6);
        std::memcpy(e.hint, d->hint.data(), 16);
        std::memcpy(e.accessoryKey, d->accessoryKey.data(), 16);
        e.ratchetCounter = d->ratchet;
        list.push_back(e);
    }
    AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
    if (list.empty()) {
        kLog.notice("Weave paired device list is empty");
        (void)n.weaveSetHintTable(nullptr, 0);
    } else {
        // The stack's table holds at most 255 entries.
        (void)n.weaveSetHintTable(list.data(), uint8_t(std::min<size_t>(list.size(), 255)));
    }
    // The stack now points at the new table; the old one is wiped and goes.
    wipeList(stackList_);
    stackList_.swap(list);
}

void WeavePairingManager::writeStackDeviceListIfStarted() {
    bool started;
    {
        MutexGuard guard(mutex_);
        started = stackStarted_;
    }
    if (!started) return;
    StackLockGuard stack;
    writeStackDeviceList();
}

void WeavePairingManager::storeDevices() {
    MutexGuard guard(mutex_);
    std::vector<KeyStore::WeaveDeviceKeys> keys;
    std::vector<std::array<uint8_t, 5>> ratchets; // the ratchet items the key lists point into
    keys.reserve(devices_.size());
    ratchets.reserve(devices_.size());
    for (auto& d : devices_) {
        KeyStore::WeaveDeviceKeys k;
        std::copy_n(d->device->getAddress().data(), k.address.size(), k.address.begin());
        ratchets.push_back(WeaveRatchetItem(d->ratchet, d->cloudStatus));
        k.keys[KeyStore::kWeaveKey] = d->accessoryKey.data();
        k.keys[KeyStore::kWeaveEncKey] = d->encKey.data();
        k.keys[KeyStore::kWeaveIrk] = d->irk.data();
        k.keys[KeyStore::kWeaveHint] = d->hint.data();
        k.keys[KeyStore::kWeaveRatchet] = ratchets.back().data();
        keys.push_back(k);
    }
    // No devices: nothing stored, as before.
    const int32_t status = keys.empty() ? 1 : KeyStore::instance()->writeWeaveKeysOfDevices(keys);
    for (auto& item : ratchets) wipe(item);
    if (status == 0) {
        kLog.notice("Successfully stored WeavePairing device information in storage");
        statedump();
    } else {
        kLog.error("Failed to write weave pairing device information to storage with error %d", status);
    }
}

// ---- The stack's events

void WeavePairingManager::stackDidStart() {
    {
        MutexGuard guard(mutex_);
        if (stackStarted_) return;
        stackStarted_ = true;
    }
    static const ZB_WP_CALLBACKS kCallbacks = {&WeavePairingManager::pairingCompleteCallback};
    {
        StackLockGuard stack;
        bool signedIn;
        {
            MutexGuard guard(mutex_);
            signedIn = signedIn_;
        }
        kLog.notice("%s, Device sign in status %s", "stackDidStart", signedIn ? "Signed in" : "Not Signed in");
        AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
        if (const ZB_STATUS s = n.weaveInit(); s != ZB_OK) kLog.error("Weave pairing init failed with status %d", s);
        (void)n.weaveRegisterCallbacks(&kCallbacks);
        writeStackDeviceList();
    }
    // The LE managers learn each accessory's keys; a key not learnt yet
    // (all zero) is no key.
    std::vector<std::pair<AccessoryLeAddress, std::pair<AccessoryKey, AccessoryKey>>> keys;
    {
        MutexGuard guard(mutex_);
        for (auto& d : devices_) keys.push_back({d->leAddress, {d->encKey, d->irk}});
    }
    AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
    for (auto& [address, pair] : keys) {
        if (!isZero(pair.first)) n.setPeerKey(address, pair.first);
        if (!isZero(pair.second)) n.updateIrkCacheEntry(address, pair.second);
        wipe(pair.first);
        wipe(pair.second);
    }
}

void WeavePairingManager::stackWillStop() {
    {
        MutexGuard guard(mutex_);
        stackStarted_ = false;
    }
    StackLockGuard stack;
    (void)GetAccessoryKeyNeighbours().weaveTerminate();
}

void WeavePairingManager::stackDidStop() {
    MutexGuard guard(mutex_);
    wipeList(stackList_);
}

namespace {

// A Weave pairing outcome on its way from the stack thread to the root queue.
struct PairingOutcome {
    Device* device = nullptr;
    uint8_t status = 0;
    uint32_t ratchet = 0;
    AccessoryKey hint{}, accessoryKey{}, linkKey{};
    ~PairingOutcome() {
        wipe(hint);
        wipe(accessoryKey);
        wipe(linkKey);
    }
};

} // namespace

void WeavePairingManager::pairingCompleteCallback(const uint8_t* address, uint8_t status, const uint8_t* hint,
                                                  const uint8_t* accessoryKey, uint32_t ratchet,
                                                  const uint8_t* linkKey) {
    if (!address) return;
    BdAddr a{};
    std::memcpy(a.data(), address, 6);
    auto outcome = std::make_shared<PairingOutcome>();
    outcome->device = DeviceManager::instance()->getDevice(a, true);
    outcome->status = status;
    outcome->ratchet = ratchet;
    if (status == 0 && hint && accessoryKey && linkKey) {
        std::memcpy(outcome->hint.data(), hint, 16);
        std::memcpy(outcome->accessoryKey.data(), accessoryKey, 16);
        std::memcpy(outcome->linkKey.data(), linkKey, 16);
    } else if (status == 0) {
        // A success without its keys cannot be recorded.
        outcome->status = WP_STATUS_INTERNAL_ERROR;
    }
    GetRootQueue()->async([outcome] {
        instance()->pairingCompleted(outcome->device, outcome->status, outcome->hint, outcome->accessoryKey,
                                     outcome->ratchet, outcome->linkKey);
    });
}

void WeavePairingManager::pairingCompleted(Device* device, uint8_t status, const AccessoryKey&,
                                           const AccessoryKey& accessoryKey, uint32_t ratchet,
                                           const AccessoryKey& linkKey) {
    if (!device || !isEnabled()) return;
    kLog.notice("Weave pairing completed with device %{private}s status:%d", device->description(), status);
    if (status == kWeaveNoKeysForPeer) {
        kLog.notice("We dont have keys for the peer device BT_WEAVE_PAIRING_NO_KEYS_FOR_PEER");
        return;
    }
    if (status == kWeaveKeyNotFound) {
        kLog.notice("peer device has no pairing keys BT_WEAVE_PAIRING_KEY_NOT_FOUND");
        return;
    }
    if (status != 0) {
        kLog.error("Weave Pairing failed, force disconnecting %{private}s", device->description());
        StackLockGuard stack;
        if (const ZB_STATUS s = GetAccessoryKeyNeighbours().forceDisconnect(device->getAddress()); s != ZB_OK)
            kLog.notice("Weave Pairing error disconnect failed with status %d", s);
        return;
    }
    // Type 4: an unauthenticated combination key from P-192.
    if (const int32_t s = GetAccessoryKeyNeighbours().storeLinkKey(device, linkKey, 4, true); s != 0)
        kLog.error("Failed to store the Weave pairing link key of %{private}s with error %d", device->description(), s);
    {
        MutexGuard guard(mutex_);
        WeaveDevice* record = findLocked(device);
        if (!record) {
            kLog.error("Weave paired device for %s not found", device->description());
            return;
        }
        record->accessoryKey = accessoryKey;
        if (ratchet != 0) record->ratchet = ratchet;
    }
    writeStackDeviceListIfStarted();
    storeDevices();
}

void WeavePairingManager::statedump() {
    if (!isEnabled()) return;
    MutexGuard guard(mutex_);
    kLog.notice("statedump: ----------------- Weave Pairing Manager ------------------");
    kLog.notice("statedump: Weave Paired devices:");
    if (!GetAccessoryHooks().isInternalBuild()) return;
    for (auto& d : devices_) kLog.notice("statedump:  %s", d->device->description());
}

// ---- Tests

void WeavePairingManager::setCloudStateForTesting(const AccessoryKey& masterKey, const AccessoryKey& masterHint,
                                                  bool signedIn) {
    MutexGuard guard(mutex_);
    masterKey_ = masterKey;
    masterHint_ = masterHint;
    signedIn_ = signedIn;
}

std::optional<WeaveDevice> WeavePairingManager::recordForTesting(Device* device) {
    MutexGuard guard(mutex_);
    if (WeaveDevice* d = findLocked(device)) return *d;
    return std::nullopt;
}

size_t WeavePairingManager::recordCountForTesting() {
    MutexGuard guard(mutex_);
    return devices_.size();
}

size_t WeavePairingManager::stackListCountForTesting() {
    MutexGuard guard(mutex_);
    return stackList_.size();
}

bool WeavePairingManager::isStackStartedForTesting() {
    MutexGuard guard(mutex_);
    return stackStarted_;
}

void WeavePairingManager::resetForTesting() {
    MutexGuard guard(mutex_);
    devices_.clear();
    wipeList(stackList_);
    masterKey_.fill(0);
    masterHint_.fill(0);
    cloudIrk_.fill(0);
    cloudAddress_.fill(0);
    signedIn_ = false;
    syncInProgress_ = false;
    stackStarted_ = false;
    GetAccessoryHooks().cancelTimer(onlineRetry_);
    onlineRetry_ = 0;
}

void WeavePairingManager::setClientForTesting(CloudPairingClient* client) {
    MutexGuard guard(mutex_);
    client_ = client;
}

bool WeavePairingManager::isSignedInForTesting() {
    MutexGuard guard(mutex_);
    return signedIn_;
}

} // namespace kelp
