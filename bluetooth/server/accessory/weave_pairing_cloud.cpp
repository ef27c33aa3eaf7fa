// The cloud half of the Weave pairing key manager: the account's master
// keys, the sign-in state, the upload of the device information records
// and the merge of the records the cloud sends back.
//
// Lock order as in the rest of the manager: the stack lock before the
// mutex. The calls into the accessory control profile, the device model,
// the key store's deletions and unpairing run with the mutex released.
// No key byte reaches a log: records are logged by address and count.
#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/accessory/weave_device_info.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.WeavePairing");

template <typename T>
bool isZero(const T& bytes) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; });
}

tessel::prefs::DomainPtr signInDomain() {
    auto domain = tessel::prefs::Domain::open(kWeaveSignInDomain);
    return domain.ok() ? *domain : nullptr;
}

// What a received record asks of the accessory's settings; worked out
// before the mutex is taken, applied with it released.
struct SettingsUpdate {
    Device* device = nullptr;
    bool apply = false;
    uint8_t settings = 0, doubleTap = 0, colour = 0;
};

void applySettings(const SettingsUpdate& u) {
    Device* device = u.device;
    GLVMClient* glvm = GLVMClient::instance();
    const uint32_t action = WeaveDoubleTapAction(u.doubleTap);
    if (action != device->getDoubleTapAction()) {
        if (u.settings & kWeaveSettingsSeparateTaps)
            (void)glvm->setDoubleTapModes(device, action >> 8, action & 0x0F);
        else
            (void)glvm->setDoubleTapMode(device, action);
        kLog.notice("double tap setting updated from cloud for device %{private}s ,tap setting is %d",
                    device->description(), action);
    }
    const uint32_t mic = WeaveMicModeOf(u.settings);
    if (mic != device->getMicMode()) (void)glvm->setMicMode(device, mic);
    if (u.colour != 0) {
        device->setColorInfo(u.colour);
        kLog.notice("Color info updated for device %s ,color code %d", device->description(), u.colour);
    }
    const bool inEar = (u.settings & kWeaveSettingsInEar) != 0;
    const bool localInEar = device->getInEarDetection();
    kLog.notice("In Ear Detection state update from cloud for device %{private}s is %s, local state %s",
                device->description(), inEar ? "Enabled" : "Disabled", localInEar ? "Enabled" : "Disabled");
    if (inEar != localInEar) (void)glvm->setInEarDetection(device, inEar);
}

} // namespace

// ---- Sign-in state

void WeavePairingManager::loadSignInStatus() {
    std::optional<std::string> value;
    if (auto domain = signInDomain()) value = domain->getString(kWeaveSignInKey);
    MutexGuard guard(mutex_);
    signedIn_ = value && *value == "SignedIn";
    kLog.notice("Stored cloud sign in status is %{public}s", signedIn_ ? "Signed in" : "Not Signed in");
}

void WeavePairingManager::storeSignInStatus(bool signedIn) {
    auto domain = signInDomain();
    if (!domain) {
        kLog.error("Could not open the sign in status preferences");
        return;
    }
    if (!domain->setValue(kWeaveSignInKey, signedIn ? "SignedIn" : "SignedOut").ok() || !domain->synchronize().ok())
        kLog.error("Could not store the cloud sign in status");
}

void WeavePairingManager::askForAccountData() {
    CloudPairingClient* client;
    bool haveKeys;
    {
        MutexGuard guard(mutex_);
        client = client_;
        haveKeys = !isZero(masterKey_);
    }
    if (!client) return;
    if (haveKeys)
        client->getDeviceInfoList();
    else
        client->getMasterKey();
}

void WeavePairingManager::signInStatusChanged(bool signedIn) {
    kLog.notice("Received Cloud Sign in status as %{public}s", signedIn ? "Signed in" : "Not Signed in");
    {
        MutexGuard guard(mutex_);
        if (signedIn_ && signedIn && !isZero(masterKey_)) return;
        signedIn_ = signedIn;
    }
    storeSignInStatus(signedIn);
    if (signedIn)
        askForAccountData();
    else
        removeAllDevices();
}

void WeavePairingManager::powerModesChanged(bool airplaneMode, bool) {
    kLog.notice("powerModeChanged: airplaneMode mode %{public}s", airplaneMode ? "On" : "Off");
    MutexGuard guard(mutex_);
    if (airplaneMode || !signedIn_) return;
    // Back online: the account may have changed meanwhile.
    GetAccessoryHooks().cancelTimer(onlineRetry_);
    onlineRetry_ = GetAccessoryHooks().after(kWeaveOnlineRetryMs, [this] {
        {
            MutexGuard g(mutex_);
            onlineRetry_ = 0;
        }
        askForAccountData();
    });
}

// ---- Master keys

void WeavePairingManager::masterKeysAvailable(const uint8_t* masterKey, const uint8_t* masterHint) {
    if (!masterKey || !masterHint) {
        kLog.error("Invalid Cloud keys AccKeyPtr %p, HintPtr %p", masterKey, masterHint);
        return;
    }
    kLog.notice("Cloud master keys are updated. Updating local keys");
    {
        MutexGuard guard(mutex_);
        // Keys of another master set: the cloud identity follows them.
        if (std::memcmp(masterKey_.data(), masterKey, 16) != 0 || std::memcmp(masterHint_.data(), masterHint, 16) != 0)
            cloudIrk_.fill(0);
        std::memcpy(masterKey_.data(), masterKey, 16);
        std::memcpy(masterHint_.data(), masterHint, 16);
        if (const int32_t s = KeyStore::instance()->writeCloudMasterKeys(masterKey_.data(), masterHint_.data());
            s != 0) {
            kLog.error("Failed to write cloud master keys to` storage with error %d", s);
            return;
        }
    }
    std::vector<Device*> connected;
    (void)LocalDevice::instance()->getConnectedDevices(&connected);
    for (Device* device : connected)
        if (device && device->getServiceSupport(kServiceMaskGLVMService) == kServiceSupportSupported)
            GLVMClient::instance()->sendWeaveKeys(device);
    CloudPairingClient* client;
    {
        MutexGuard guard(mutex_);
        client = client_;
    }
    if (client) client->getDeviceInfoList();
}

// ---- Upload

std::vector<WeaveDeviceInfoRecord> WeavePairingManager::deviceInfoRecords() {
    std::vector<std::pair<Device*, WeaveDeviceInfo>> infos;
    {
        MutexGuard guard(mutex_);
        for (auto& d : devices_) {
            WeaveDeviceInfo info;
            info.address = d->device->getAddress();
            info.accessoryKey = d->accessoryKey;
            info.hint = d->hint;
            info.ratchet = d->ratchet;
            info.irk = d->irk;
            info.encKey = d->encKey;
            infos.emplace_back(d->device, std::move(info));
        }
    }
    // The device model and the services are read without the mutex.
    std::vector<WeaveDeviceInfoRecord> records;
    records.reserve(infos.size());
    for (auto& [device, info] : infos) {
        info.name = device->getName();
        const size_t nameLength = std::min(info.name.size(), kWeaveDeviceInfoMaxName);
        kLog.notice("Uploading device name as %s with length %d for weave paired device %s", info.name,
                    int(nameLength), device->description());
        uint16_t source = 0, vendor = 0, product = 0, version = 0;
        if (device->getDeviceId(&source, &vendor, &product, &version)) {
            info.vendorId = vendor;
            info.productId = product;
        }
        info.version = kWeaveDeviceInfoVersion;
        const bool inEar = device->getInEarDetection();
        info.settings = WeaveSettingsByte(device->getMicMode(), inEar,
                                          device->isFeatureSupported(kDeviceFeatureEnhancedDoubleTap));
        kLog.notice("In Ear Detection  state for device  %{private}s is %s", device->description(),
                    inEar ? "Enabled" : "disabled");
        info.doubleTap = WeaveDoubleTapByte(device->getDoubleTapAction());
        info.services = GetAccessoryKeyNeighbours().supportedServices(device);
        kLog.notice(" Settings mask for device %{private}s is 0x%2x", device->description(), info.settings);
        info.colour = uint8_t(device->getColorInfo());
        records.push_back(EncodeWeaveDeviceInfo(info));
    }
    return records;
}

void WeavePairingManager::uploadDeviceInfo() {
    if (!isEnabled()) return;
    if (!GetAccessoryHooks().arePrefsAvailable()) {
        kLog.notice("System has not passed first unlock (or device prefs not read yet). Do not write DeviceList to "
                    "Cloud");
        return;
    }
    bool airplane = false, lowPower = false;
    if (SystemSettings::instance()->getPowerModes(airplane, lowPower) != 0) airplane = false;
    CloudPairingClient* client;
    size_t count;
    {
        MutexGuard guard(mutex_);
        if (!signedIn_ || airplane) {
            kLog.notice("Device is not  %{public}s", signedIn_ ? "online" : "signed in");
            return;
        }
        client = client_;
        count = devices_.size();
    }
    kLog.notice("Uploading information for %lu devices to cloud", (unsigned long)count);
    if (!client) {
        kLog.error("No cloud pairing client to upload the device information");
        return;
    }
    if (count == 0) {
        client->uploadDeviceInfo(nullptr, 0);
        return;
    }
    std::vector<WeaveDeviceInfoRecord> records = deviceInfoRecords();
    // The record count travels in one byte.
    if (records.size() > 255) {
        kLog.error("Only the first 255 of %lu Weave pairing devices are uploaded", (unsigned long)records.size());
        records.resize(255);
    }
    client->uploadDeviceInfo(records.data(), records.size());
    for (auto& r : records) r.bytes.fill(0);
}

void WeavePairingManager::uploadStatus(bool success) {
    if (!success) return;
    {
        MutexGuard guard(mutex_);
        for (auto& d : devices_) d->cloudStatus = kWeaveCloudSynced;
    }
    storeDevices();
}

// ---- Merge of the cloud's records

void WeavePairingManager::deviceInfoReceived(const WeaveDeviceInfoRecord* records, size_t count) {
    kLog.notice("device info update callback from arklet for %d devices", int(count));
    {
        MutexGuard guard(mutex_);
        syncInProgress_ = true;
    }
    if (!records) count = 0;
    AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
    for (size_t i = 0; i < count; ++i) {
        WeaveDeviceInfo info;
        if (const WeaveDeviceInfoError e = DecodeWeaveDeviceInfo(records[i].bytes.data(), records[i].bytes.size(), &info);
            e != WeaveDeviceInfoError::kNone) {
            kLog.error("Dropping device info record %lu from cloud: %{public}s", (unsigned long)i,
                       WeaveDeviceInfoErrorText(e));
            continue;
        }
        Device* device = DeviceManager::instance()->getDevice(info.address, true);
        if (!device) {
            kLog.error("No device for the cloud's record of %{private}s", BDAddrToString(info.address));
            continue;
        }

        // The device model: services, Device ID, settings.
        ZB_Time now{};
        ZB_Time_Now(&now);
        for (uint32_t bit = 0; bit <= 30; ++bit)
            if (info.services & (1u << bit)) device->setServiceSupport(1u << bit, kServiceSupportSupported, now);
        uint32_t deviceServices = 0;
        for (uint32_t bit = 0; bit <= 30; ++bit)
            if (device->getServiceSupport(1u << bit) == kServiceSupportSupported) deviceServices |= 1u << bit;
        kLog.notice("Device service capability details: recevied service mask %x, device service mask after update "
                    "%x, blob version %d",
                    info.services, deviceServices, info.version);
        uint32_t source = 0, vendor = 0, product = 0, version = 0;
        (void)device->getDeviceId(&source, &vendor, &product, &version);
        device->setDeviceId(source, info.vendorId, info.productId, version);
        if (info.version != 0) applySettings({device, true, info.settings, info.doubleTap, info.colour});

        // The record.
        bool stackStarted;
        bool announce = false;
        {
            MutexGuard guard(mutex_);
            stackStarted = stackStarted_;
            WeaveDevice* record = findLocked(device);
            const bool created = !record;
            if (created) {
                devices_.push_back(std::make_unique<WeaveDevice>());
                record = devices_.back().get();
                record->device = device;
            }
            record->accessoryKey = info.accessoryKey;
            record->hint = info.hint;
            record->irk = info.irk;
            record->encKey = info.encKey;
            if (created || info.ratchet != 0) record->ratchet = info.ratchet;
            record->leAddress = PublicLeAddress(info.address);
            record->name = info.name;
            record->cloudStatus = kWeaveCloudReceived;
            announce = created;
        }
        if (stackStarted) {
            const AccessoryLeAddress le = PublicLeAddress(info.address);
            n.setPeerKey(le, info.encKey);
            n.updateIrkCacheEntry(le, info.irk);
        }
        if (announce) {
            const bool wasPaired = n.isDevicePaired(device);
            n.addPairedDevice(device);
            if (!wasPaired && stackStarted) {
                kLog.notice("New Weave pairing device from cloud  %s", device->description());
                n.startIncomingPairing(device);
                // Type 4: an unauthenticated combination key from P-192; the
                // pairing was made on another phone, so no one is told.
                if (const int32_t s = n.storeLinkKey(device, info.accessoryKey, 4, false); s != 0)
                    kLog.error("Failed to store the link key of Weave paired device %{private}s with error %d",
                               device->description(), s);
            }
        }
        device->setUserName(info.name);
    }

    // Records the cloud no longer holds go; local ones still have to go up.
    std::vector<Device*> removed;
    bool uploadNeeded = false;
    bool stackStarted;
    {
        MutexGuard guard(mutex_);
        stackStarted = stackStarted_;
        for (auto& d : devices_) {
            if (d->cloudStatus == kWeaveCloudSynced) {
                d->cloudStatus = kWeaveCloudRemoved;
                removed.push_back(d->device);
            } else if (d->cloudStatus == kWeaveCloudLocal) {
                kLog.notice(" Local device info for %s needs to be sent to cloud", d->device->description());
                uploadNeeded = true;
            } else if (d->cloudStatus == kWeaveCloudReceived) {
                d->cloudStatus = kWeaveCloudSynced;
            }
        }
    }
    for (Device* device : removed) {
        (void)KeyStore::instance()->deleteWeaveKeys(device->getAddress().data());
        if (stackStarted) GetAccessoryKeyNeighbours().unpairDevice(device);
    }
    {
        MutexGuard guard(mutex_);
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                      [](auto& d) { return d->cloudStatus == kWeaveCloudRemoved; }),
                       devices_.end());
    }
    writeStackDeviceListIfStarted();
    storeDevices();
    {
        MutexGuard guard(mutex_);
        syncInProgress_ = false;
    }
    kLog.notice("Weave Device list Update Required ? %{public}s", uploadNeeded ? "Yes" : "No");
    if (uploadNeeded) uploadDeviceInfo();
}

void WeavePairingManager::deviceInfoChanged(Device* device) {
    if (!device) return;
    {
        MutexGuard guard(mutex_);
        kLog.notice("Device info changed for device %s with cloud sync is %s progress", device->description(),
                    syncInProgress_ ? "in" : "not in");
        WeaveDevice* record = findLocked(device);
        if (!record || syncInProgress_) return;
    }
    const std::string name = device->getName();
    {
        MutexGuard guard(mutex_);
        WeaveDevice* record = findLocked(device);
        if (!record) return;
        if (!name.empty() && name != record->name) {
            kLog.notice("Device info changed for %s, old name: %s,  new name: %s", device->description(), record->name,
                        name);
            record->name = name;
        }
    }
    uploadDeviceInfo();
}

// ---- Sign-out

void WeavePairingManager::removeAllDevices() {
    std::vector<std::unique_ptr<WeaveDevice>> records;
    bool stackStarted;
    {
        MutexGuard guard(mutex_);
        kLog.notice("Removing %lu weave paired devices from local device database", (unsigned long)devices_.size());
        for (auto& d : devices_) d->cloudStatus = kWeaveCloudRemoved;
        records.swap(devices_);
        masterKey_.fill(0);
        masterHint_.fill(0);
        stackStarted = stackStarted_;
    }
    for (auto& d : records) {
        (void)KeyStore::instance()->deleteWeaveKeys(d->device->getAddress().data());
        if (stackStarted) GetAccessoryKeyNeighbours().unpairDevice(d->device);
    }
    records.clear();
    (void)KeyStore::instance()->deleteCloudMasterKeys();
    writeStackDeviceListIfStarted();
}

} // namespace kelp
