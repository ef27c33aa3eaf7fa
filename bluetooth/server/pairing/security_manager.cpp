#include "bluetooth/server/pairing/security_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pairing/pairing_device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/credstore/credstore.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Security");
namespace un = tessel::usernotification;

// Where the link keys of earlier runs are: one secret per device, the key
// in hexadecimal, a colon and its type. They move into the key store the
// first time they are needed.
constexpr const char* kLegacyLinkKeyService = "com.corvex.bluetooth.linkkey";
constexpr uint32_t kMinimumKeySize = 7;
constexpr const char* kWristletTag = "IsWristlet";

BdAddr toAddr(const uint8_t* address) {
    BdAddr a{};
    if (address) std::memcpy(a.data(), address, a.size());
    return a;
}

std::string accountOf(const uint8_t* address) { return BTCSAccountOf(address); }

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
template <class T>
void appendOnce(std::vector<T>& list, const T& value) {
    if (!contains(list, value)) list.push_back(value);
}
template <class T>
void eraseFirst(std::vector<T>& list, const T& value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) list.erase(it);
}

bool parseLegacyLinkKey(const std::string& secret, LinkKeyRecord* record) {
    if (secret.size() != 34 || secret[32] != ':' || secret[33] < '0' || secret[33] > '8') return false;
    uint8_t key[16];
    std::string hex = secret.substr(0, 32);
    const bool parsed = KeyStoreParseKeyText(hex, key, sizeof key);
    std::fill(hex.begin(), hex.end(), '\0');
    if (parsed) *record = LinkKeyRecord(key, uint32_t(secret[33] - '0'));
    std::memset(key, 0, sizeof key);
    return parsed;
}

// A key of an earlier run, written into the key store; the old secret goes
// only once the key store holds the key.
bool adoptLegacyLinkKey(const uint8_t* localAddress, const uint8_t* address, LinkKeyRecord* record) {
    namespace cs = tessel::credstore;
    std::optional<std::string> secret = cs::copyPassword(kLegacyLinkKeyService, accountOf(address));
    if (!secret) return false;
    const bool parsed = parseLegacyLinkKey(*secret, record);
    std::fill(secret->begin(), secret->end(), '\0');
    if (!parsed) {
        kLog.error("Malformed link key of an earlier run for device %{private}s", accountOf(address).c_str());
        return false;
    }
    if (KeyStore::instance()->writeLinkKey(localAddress, address, *record) == 0) {
        (void)cs::removePassword(kLegacyLinkKeyService, accountOf(address));
        kLog.notice("Moved the link key of device %{private}s into the key store", accountOf(address).c_str());
    }
    return true;
}

std::string describe(Device* device) { return device ? PairingDevice::description(device) : std::string("NULL"); }

// The stack's handlers: thin calls into the singleton.
SecurityManager* sm() { return SecurityManager::instance(); }
void onSspStarted(const uint8_t* a) { sm()->handleSspStarted(a); }
void onPairingComplete(const uint8_t* a, ZB_STATUS s) { sm()->handlePairingComplete(a, s); }
void onIoCapabilityResponse(const uint8_t*, uint8_t, uint8_t, uint8_t) {}
void onIoCapabilityRequest(const uint8_t* a) { sm()->handleIoCapabilityRequest(a); }
bool onLinkKeyRequest(const uint8_t* a, ZB_LINK_KEY_RECORD* out) { return sm()->handleLinkKeyRequest(a, out); }
ZB_STATUS onNewLinkKey(const uint8_t* a, const uint8_t* key, uint32_t type, uint8_t bondable) {
    return sm()->handleNewLinkKey(a, key, type, bondable);
}
void onPinCodeRequest(const uint8_t* a) { sm()->handlePinCodeRequest(a); }
void onUserConfirmation(const uint8_t* a, uint32_t value, uint8_t numeric) {
    sm()->handleUserConfirmationRequest(a, value, numeric);
}
void onPasskeyRequest(const uint8_t* a) { sm()->handlePasskeyRequest(a); }
void onKeypress(const uint8_t* a, uint8_t type) {
    kLog.notice("Received key-press request for device %{private}s with type %d", accountOf(a).c_str(), int(type));
}
void onPasskeyDisplay(const uint8_t* a, uint32_t passkey) { sm()->handlePasskeyDisplay(a, passkey); }
void onOobDataRequest(const uint8_t* a) { sm()->handleOobDataRequest(a); }
void onLinkClosed(const uint8_t* a) { sm()->handleLinkClosed(a); }
void onEncryptionRefresh(ZB_STATUS status, const uint8_t* a) {
    kLog.notice("Received encryption refresh for device %{private}s with status %u", accountOf(a).c_str(),
                unsigned(status));
}
void onEncryptionChange(ZB_STATUS s, const uint8_t* a, uint8_t mode) { sm()->handleEncryptionChange(s, a, mode); }

const ZB_SECMGR_ESE kHandlers = {onSspStarted,       onPairingComplete, onIoCapabilityResponse, onIoCapabilityRequest,
                                 onLinkKeyRequest,   onNewLinkKey,      onPinCodeRequest,       onUserConfirmation,
                                 onPasskeyRequest,   onKeypress,        onPasskeyDisplay,       onOobDataRequest,
                                 onLinkClosed,       onEncryptionRefresh, onEncryptionChange};

// The stack requires man-in-the-middle protection only from level 3: every
// device is asked for level 2.
uint32_t deviceSecurityLevel() { return ZB_SEC_LEVEL_2; }

// The 16- or 32-bit value of a service UUID, also of a 128-bit one on the
// Bluetooth base; 0 for another 128-bit UUID (`vendor` tells the one UUID
// of our own services apart).
constexpr uint8_t kBaseUuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
constexpr uint8_t kOpenServiceUuid[16] = {0x00, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xCA, 0xFE,
                                          0xDE, 0xCA, 0xCA, 0xFE, 0xDE, 0xCA, 0xCA, 0xFE};
uint32_t serviceSecurityLevel(ZB_SECMGR_SERVICE_UUID uuid, const uint8_t* address) {
    uint32_t shortUuid = 0;
    bool open = false;
    if (uuid.length == 2) {
        shortUuid = uint32_t(uuid.value[0]) << 8 | uuid.value[1];
    } else if (uuid.length == 4) {
        shortUuid = uint32_t(uuid.value[0]) << 24 | uint32_t(uuid.value[1]) << 16 | uint32_t(uuid.value[2]) << 8 |
                    uuid.value[3];
    } else if (uuid.length == 16) {
        if (std::memcmp(uuid.value + 4, kBaseUuid + 4, 12) == 0)
            shortUuid = uint32_t(uuid.value[0]) << 24 | uint32_t(uuid.value[1]) << 16 |
                        uint32_t(uuid.value[2]) << 8 | uuid.value[3];
        open = std::memcmp(uuid.value, kOpenServiceUuid, 16) == 0;
    }
    return sm()->getServiceSecurityLevel(shortUuid, open, address);
}
const ZB_SECMGR_SECURITY_DB kDatabase = {deviceSecurityLevel, serviceSecurityLevel};

// The key-size read's completion (stack thread).
void encryptionKeySizeRead(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t keySize) {
    if (status != ZB_OK) {
        kLog.error("Read Encryption Key Size failed with error %u", unsigned(status));
        return;
    }
    uint8_t address[6];
    if (ZB_HCI_GetConnectionAddr(connection, address) != ZB_OK) return;
    const BdAddr a = toAddr(address);
    tessel::dispatch::Queue::global(tessel::dispatch::QoS::Default)->async([a, keySize] {
        sm()->checkEncryptionKeySize(a, keySize);
    });
}

} // namespace

SecurityManager* SecurityManager::instance() {
    static SecurityManager* object = [] {
        auto* made = new SecurityManager();
        InstallLeClassicKeyHooks();
        return made;
    }();
    return object;
}

void InstallLeClassicKeyHooks() {
    LeClassicKeyHooks hooks;
    hooks.accessoryKeyDevices = [] { return KeyStore::instance()->devicesWithWeaveKeys(); };
    hooks.readAccessoryIrk = [](const uint8_t address[6], uint8_t irk[16]) {
        return KeyStore::instance()->readWeaveKey(address, KeyStore::kWeaveIrk, irk);
    };
    hooks.setDerivedLinkKey = [](const uint8_t address[6], const LeDerivedLinkKey& key) {
        return SecurityManager::instance()->setDerivedLinkKey(address, LinkKeyRecord(key.key.data(), key.type));
    };
    hooks.removeDerivedLinkKey = [](const uint8_t address[6], const LeDerivedLinkKey* derivedFrom) {
        if (derivedFrom == nullptr) {
            SecurityManager::instance()->removeDerivedLinkKey(address, nullptr);
            return;
        }
        const LinkKeyRecord record(derivedFrom->key.data(), derivedFrom->type);
        SecurityManager::instance()->removeDerivedLinkKey(address, &record);
    };
    LeSecurityManager::setClassicKeyHooks(std::move(hooks));
}

// ---- Life cycle -----------------------------------------------------------------------------

void SecurityManager::setWeavePairingHooks(std::function<void()> start, std::function<void()> stop) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    weaveStart_ = std::move(start);
    weaveStop_ = std::move(stop);
}

void SecurityManager::start() {
    std::function<void()> weaveStart;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (started_) return;
        started_ = true;
        SessionEventListeners::instance()->add(this);
        StackManager::instance()->addStackEventListener(this);
        weaveStart = weaveStart_;
    }
    // The Weave manager joins this manager's listeners and the stack's: it
    // runs outside the state lock.
    if (weaveStart) weaveStart();
    std::lock_guard<std::recursive_mutex> guard(state_);
    crossTransport_ = PlatformCapabilities::instance()->crossTransportKeyDerivationForAll();
    if (StackManager::instance()->isReady()) stackDidStart();
}

void SecurityManager::stop() {
    std::function<void()> weaveStop;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (!started_) return;
        started_ = false;
        SessionEventListeners::instance()->remove(this);
        StackManager::instance()->removeStackEventListener(this);
        weaveStop = weaveStop_;
    }
    if (weaveStop) weaveStop();
}

void SecurityManager::setCrossTransportForTesting(bool on) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    crossTransport_ = on;
}

void SecurityManager::stackDidStart() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (loaded_) return;
    loaded_ = true;
    haveLocal_ = StackManager::instance()->getLocalAddress(local_) == ZB_OK || ZB_DEVMGR_GetCachedLocalBdAddr(local_) == ZB_OK;
    classic_.clear();
    std::vector<Device*> devices;
    KeyStore::instance()->copyPairedDevices(devices);
    for (Device* device : devices) {
        if (!device) continue;
        const BdAddr a = PairingDevice::address(device);
        LinkKeyRecord record;
        if (KeyStore::instance()->readLinkKey(haveLocal_ ? local_ : nullptr, a.data(), &record) != 0) continue;
        known_[a] = device;
        appendOnce(classic_, a);
        classicKeys_[a] = record;
        (void)DeviceDatabase::instance()->lookup(device);
    }
    ioCapability_ = 1;
}

void SecurityManager::stackWillStop() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    loaded_ = false;
}

// ---- Devices and listeners ------------------------------------------------------------------

void SecurityManager::setDeviceBinding(DeviceBinding binding) {
    std::lock_guard<std::mutex> guard(bindingLock_);
    binding_ = std::move(binding);
}

SecurityManager::DeviceBinding SecurityManager::binding() {
    std::lock_guard<std::mutex> guard(bindingLock_);
    return binding_;
}

Device* SecurityManager::deviceFor(const uint8_t* address) {
    std::function<Device*(const uint8_t*)> lookup;
    {
        std::lock_guard<std::mutex> guard(bindingLock_);
        lookup = binding_.deviceFor;
    }
    return resolve(address, lookup);
}

Device* SecurityManager::resolve(const uint8_t* address, const std::function<Device*(const uint8_t*)>& lookup) {
    if (address == nullptr) return nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        auto it = known_.find(toAddr(address));
        if (it != known_.end()) return it->second;
    }
    return lookup ? lookup(address) : nullptr;
}

void SecurityManager::postForDevice(const BdAddr& address, std::function<void(Device*, const DeviceBinding&)> work) {
    DeviceBinding current = binding();
    auto poster = current.post;
    auto run = [this, address, current = std::move(current), work = std::move(work)] {
        work(resolve(address.data(), current.deviceFor), current);
    };
    if (poster)
        poster(std::move(run));
    else
        GetRootQueue()->async(std::move(run));
}

void SecurityManager::addListener(SecurityEventListener* listener) { listeners_.add(listener); }

void SecurityManager::removeListener(SecurityEventListener* listener) { listeners_.remove(listener); }

void SecurityManager::notifyLinkKeyStored(Device* device, uint32_t fromAccessoryPairing) {
    listeners_.notify([&](SecurityEventListener* l) { l->devicePaired(device, fromAccessoryPairing); });
}

void SecurityManager::notifyLinkKeyDeleted(Device* device) {
    listeners_.notify([&](SecurityEventListener* l) { l->deviceUnpaired(device); });
}

// ---- Link keys ------------------------------------------------------------------------------

bool SecurityManager::loadKeyLocked(const BdAddr& a, LinkKeyRecord* out) {
    auto it = classicKeys_.find(a);
    if (it != classicKeys_.end() && contains(classic_, a)) {
        *out = it->second;
        return true;
    }
    // A key another part of the daemon wrote since the stack started (or
    // one of an earlier run) joins the classic list when it is first asked.
    const uint8_t* local = haveLocal_ ? local_ : nullptr;
    LinkKeyRecord record;
    const int32_t status = KeyStore::instance()->readLinkKey(local, a.data(), &record);
    if (status != 0 && !(status == KeyStore::kNoUsableKey && adoptLegacyLinkKey(local, a.data(), &record)))
        return false;
    appendOnce(classic_, a);
    classicKeys_[a] = record;
    *out = record;
    return true;
}

int32_t SecurityManager::storeLinkKey(const uint8_t* address, const LinkKeyRecord& record, bool fromAccessoryPairing) {
    if (address == nullptr) return KeyStore::kNoUsableKey;
    const BdAddr a = toAddr(address);
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (!haveLocal_) haveLocal_ = ZB_DEVMGR_GetCachedLocalBdAddr(local_) == ZB_OK;
        const int32_t status = KeyStore::instance()->writeLinkKey(haveLocal_ ? local_ : nullptr, address, record);
        if (status != 0) return status;
        if (record.isEmpty()) {
            // An all-zero key deleted the stored one.
            eraseFirst(classic_, a);
            classicKeys_.erase(a);
            return 0;
        }
        // Kept as the store has it: an unknown type reads back UnAuthenticated.
        classicKeys_[a] = LinkKeyRecord(record.getKey(), record.getKnownKeyType());
        appendOnce(classic_, a);
    }
    postForDevice(a, [this, fromAccessoryPairing](Device* device, const DeviceBinding&) {
        if (device) notifyLinkKeyStored(device, fromAccessoryPairing ? 1 : 0);
    });
    return 0;
}

int32_t SecurityManager::getLinkKey(const uint8_t* address, LinkKeyRecord* out) {
    if (address == nullptr || out == nullptr) return KeyStore::kNoUsableKey;
    std::lock_guard<std::recursive_mutex> guard(state_);
    return loadKeyLocked(toAddr(address), out) ? 0 : KeyStore::kNoUsableKey;
}

int32_t SecurityManager::deleteLinkKey(Device* device) {
    if (device == nullptr) return KeyStore::kNoUsableKey;
    const BdAddr a = PairingDevice::address(device);
    std::unique_lock<std::recursive_mutex> guard(state_);
    const bool lePath = !PlatformCapabilities::instance()->isWatch() && crossTransport_ && derivedKeys_.count(a);
    if (!lePath) {
        const int32_t status = KeyStore::instance()->deleteLinkKey(haveLocal_ ? local_ : nullptr, a.data());
        if (status != 0) {
            kLog.error("Failed to delete linkey for device %{private}s with error %d", describe(device).c_str(),
                       int(status));
            return status;
        }
        eraseFirst(classic_, a);
        classicKeys_.erase(a);
        eraseFirst(extra_, a);
        guard.unlock();
        // The accessory keys of the device go with its pairing.
        (void)KeyStore::instance()->deleteWeaveKeys(a.data());
    } else {
        std::optional<LeDeviceUuid> uuid = LeDeviceManager::instance()->getUuidForAddress(a.data());
        guard.unlock();
        if (uuid) LeSecurityManager::instance()->unpairDeviceSync(*uuid);
        else removeDerivedLinkKey(a.data());
    }
    notifyLinkKeyDeleted(device);
    return 0;
}

int32_t SecurityManager::setDerivedLinkKey(const uint8_t* address, const LinkKeyRecord& record) {
    if (address == nullptr) return KeyStore::kNoUsableKey;
    const BdAddr a = toAddr(address);
    std::lock_guard<std::recursive_mutex> guard(state_);
    kLog.debug("Setting a derived link key for device %{private}s", accountOf(address).c_str());
    appendOnce(derived_, a);
    derivedKeys_[a] = record;
    if (!PlatformCapabilities::instance()->isWatch() && crossTransport_ && contains(classic_, a)) {
        const int32_t status = KeyStore::instance()->deleteLinkKey(haveLocal_ ? local_ : nullptr, address);
        if (status != 0)
            kLog.error("setDerivedLinkKey: Failed to delete linkey for device %{private}s with error %d",
                       accountOf(address).c_str(), int(status));
        eraseFirst(classic_, a);
        classicKeys_.erase(a);
    }
    return 0;
}

int32_t SecurityManager::removeDerivedLinkKey(const uint8_t* address, const LinkKeyRecord* derivedFrom) {
    if (address == nullptr) return 0;
    const BdAddr a = toAddr(address);
    std::lock_guard<std::recursive_mutex> guard(state_);
    auto it = derivedKeys_.find(a);
    if (it == derivedKeys_.end()) return 0;
    if (derivedFrom != nullptr && (it->second.getKeyType() != derivedFrom->getKeyType() ||
                                   std::memcmp(it->second.getKey(), derivedFrom->getKey(), 16) != 0)) {
        kLog.notice("Keeping the newer derived link key of device %{private}s", accountOf(address).c_str());
        return 0;
    }
    derivedKeys_.erase(it);
    eraseFirst(derived_, a);
    return 0;
}

int32_t SecurityManager::getDerivedLinkKey(const uint8_t* address, LinkKeyRecord* out) {
    if (address == nullptr || out == nullptr) return KeyStore::kNoUsableKey;
    std::lock_guard<std::recursive_mutex> guard(state_);
    auto it = derivedKeys_.find(toAddr(address));
    if (it == derivedKeys_.end()) return KeyStore::kNoUsableKey;
    *out = it->second;
    return 0;
}

bool SecurityManager::hasDerivedLinkKey(const uint8_t* address) {
    if (address == nullptr) return false;
    std::lock_guard<std::recursive_mutex> guard(state_);
    return derivedKeys_.count(toAddr(address)) != 0;
}

// ---- The paired view ------------------------------------------------------------------------

bool SecurityManager::derivedCount() { return !PlatformCapabilities::instance()->isWatch() && crossTransport_; }

bool SecurityManager::isWristlet(const BdAddr& a) {
    std::optional<LeDeviceUuid> uuid = LeDeviceManager::instance()->getUuidForAddress(a.data());
    return uuid && LeDeviceManager::instance()->hasTag(*uuid, kWristletTag);
}

bool SecurityManager::isDevicePaired(const uint8_t* address) {
    if (address == nullptr) return false;
    const BdAddr a = toAddr(address);
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (contains(extra_, a)) return true;
    LinkKeyRecord record;
    if (loadKeyLocked(a, &record)) return true;
    return derivedCount() && contains(derived_, a) && !isWristlet(a);
}

bool SecurityManager::isDevicePaired(Device* device) {
    return device != nullptr && isDevicePaired(PairingDevice::address(device).data());
}

void SecurityManager::getPairedDevices(std::vector<Device*>& out) {
    std::vector<BdAddr> scratch;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        scratch = classic_;
        for (const BdAddr& a : extra_) appendOnce(scratch, a);
        if (derivedCount())
            for (const BdAddr& a : derived_)
                if (!contains(scratch, a) && !isWristlet(a)) scratch.push_back(a);
    }
    std::vector<Device*> devices;
    for (const BdAddr& a : scratch)
        if (Device* d = deviceFor(a.data())) devices.push_back(d);
    out = std::move(devices);
}

bool SecurityManager::hasPairedDevices() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (!classic_.empty() || !extra_.empty()) return true;
    if (!derivedCount()) return false;
    return std::any_of(derived_.begin(), derived_.end(), [&](const BdAddr& a) { return !isWristlet(a); });
}

void SecurityManager::addPairedDevice(Device* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(state_);
    known_[PairingDevice::address(device)] = device;
    appendOnce(extra_, PairingDevice::address(device));
}

void SecurityManager::setExtraPaired(const uint8_t* address, bool paired) {
    if (address == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(state_);
    eraseFirst(extra_, toAddr(address));
    if (paired) extra_.push_back(toAddr(address));
}

void SecurityManager::setExtraPairedDevices(const std::vector<Device*>& devices) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    extra_.clear();
    for (Device* d : devices) {
        if (!d) continue;
        known_[PairingDevice::address(d)] = d;
        appendOnce(extra_, PairingDevice::address(d));
    }
}

int32_t SecurityManager::getPinCode(Device* device, PinCode* out) {
    if (device == nullptr || out == nullptr) return KeyStore::kPinUnreadable;
    std::lock_guard<std::recursive_mutex> guard(state_);
    return KeyStore::instance()->readPinCode(PairingDevice::address(device).data(), out);
}

int32_t SecurityManager::setPinCode(Device* device, const PinCode& pin) {
    if (device == nullptr) return KeyStore::kPinUnreadable;
    std::lock_guard<std::recursive_mutex> guard(state_);
    return KeyStore::instance()->writePinCode(PairingDevice::address(device).data(), pin);
}

int32_t SecurityManager::deletePinCode(Device* device) {
    if (device == nullptr) return KeyStore::kPinUnreadable;
    std::lock_guard<std::recursive_mutex> guard(state_);
    return KeyStore::instance()->deletePinCode(PairingDevice::address(device).data());
}

int32_t SecurityManager::setIoCapability(int32_t value) {
    // Only a wrist device lets its clients choose; here it stays 1.
    if (!PlatformCapabilities::instance()->isWatch()) return 2;
    ioCapability_ = uint32_t(value);
    return 0;
}

uint32_t SecurityManager::ioCapability() { return ioCapability_; }

bool SecurityManager::wantsConnectable() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    return wantsConnectable_;
}

void SecurityManager::setWantsConnectable(bool on) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    wantsConnectable_ = on;
}

const ZB_SECMGR_ESE* SecurityManager::getStackCallbacks() { return &kHandlers; }
const ZB_SECMGR_SECURITY_DB* SecurityManager::getSecurityDbCallbacks() { return &kDatabase; }

// ---- Stack handlers -------------------------------------------------------------------------

void SecurityManager::handleSspStarted(const uint8_t* address) {
    kLog.notice("Secure-Simple-Pairing has started on device %{private}s", accountOf(address).c_str());
}

void SecurityManager::handlePairingComplete(const uint8_t* address, ZB_STATUS status) {
    kLog.notice("Pairing has completed with result %u on device %{private}s", unsigned(status),
                describe(deviceFor(address)).c_str());
    if (status != ZB_OK) PairingManager::instance()->reportPairingFailure(address, MapStackStatus(status, 10000));
}

void SecurityManager::handleIoCapabilityRequest(const uint8_t* address) {
    kLog.notice("Received IO Capability request for device %{private}s", accountOf(address).c_str());
    ZB_SECMGR_IoCapabilityReply(0, address, uint8_t(ioCapability_), 0);
}

bool SecurityManager::handleLinkKeyRequest(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    if (address == nullptr || out == nullptr) return false;
    kLog.notice("Link key requested for device %{private}s", accountOf(address).c_str());
    LinkKeyRecord record;
    bool found = getLinkKey(address, &record) == 0;
    if (found) kLog.notice("Found link key for device %{private}s", accountOf(address).c_str());
    else found = getDerivedLinkKey(address, &record) == 0;
    if (!found || record.isEmpty()) return false;
    std::memcpy(out->address, address, 6);
    std::memcpy(out->linkKey, record.getKey(), 16);
    out->keyType = record.getKeyType();
    return true;
}

ZB_STATUS SecurityManager::handleNewLinkKey(const uint8_t* address, const uint8_t* key, uint32_t keyType,
                                            uint8_t bondable) {
    // A pairing without bonding lasts only as long as its link.
    if (!bondable) return ZB_OK;
    if (address == nullptr || key == nullptr) return ZB_FAIL;
    if (storeLinkKey(address, LinkKeyRecord::fromStack(key, keyType), false) != 0) {
        kLog.error("Failed to set new link key for %{private}s", accountOf(address).c_str());
        return ZB_FAIL;
    }
    kLog.notice("New link key created for device %{private}s", accountOf(address).c_str());
    const BdAddr a = toAddr(address);
    postForDevice(a, [](Device* device, const DeviceBinding& binding) {
        if (device && binding.requestName && PairingDevice::name(device).empty()) binding.requestName(device);
    });
    return ZB_OK;
}

void SecurityManager::handlePinCodeRequest(const uint8_t* address) {
    if (address == nullptr) return;
    PairingManager::instance()->pinCodeRequest(address, ZB_DEVMGR_GetRemoteDeviceClass(address));
}

void SecurityManager::handleUserConfirmationRequest(const uint8_t* address, uint32_t value, uint8_t numeric) {
    if (address == nullptr) return;
    PairingManager::instance()->userConfirmationRequest(address, ZB_DEVMGR_GetRemoteDeviceClass(address),
                                                        int32_t(value), numeric != 0);
}

void SecurityManager::handlePasskeyRequest(const uint8_t* address) {
    // This daemon never enters passkeys.
    kLog.notice("Received a passkey request for device %{private}s", accountOf(address).c_str());
    ZB_SECMGR_PasskeyReply(0, address, 0);
}

void SecurityManager::handlePasskeyDisplay(const uint8_t* address, uint32_t passkey) {
    if (address == nullptr) return;
    PairingManager::instance()->passkeyDisplayRequest(address, passkey);
}

void SecurityManager::handleOobDataRequest(const uint8_t* address) { ZB_SECMGR_OobDataReply(0, address, nullptr, nullptr); }

void SecurityManager::handleLinkClosed(const uint8_t* address) {
    if (address) PairingManager::instance()->reportPairingFailure(address, 156);
}

void SecurityManager::handleEncryptionChange(ZB_STATUS status, const uint8_t* address, uint8_t mode) {
    kLog.notice("Received encryption change for device %{private}s with status %u mode:%d", accountOf(address).c_str(),
                unsigned(status), int(mode));
    if (status != ZB_OK || mode == 0 || address == nullptr) return;
    const ZB_STATUS started = ZB_HCI_ReadEncryptionKeySize(encryptionKeySizeRead, address);
    if (started != ZB_OK) kLog.error("ZB_HCI_ReadEncryptionKeySize failed: returned %u", unsigned(started));
}

// ---- Encryption key size and the alert ------------------------------------------------------

void SecurityManager::checkEncryptionKeySize(const BdAddr& a, uint8_t keySize) {
    Device* device = deviceFor(a.data());
    if (device == nullptr) return;
    PairingDevice::setEncryptionKeySize(device, keySize);
    if (keySize >= kMinimumKeySize) return;
    const std::string account = accountOf(a.data());
    kLog.error("Encryption key size for device %{private}s is %u", account.c_str(), unsigned(keySize));
    const uint32_t answer = PairingDevice::lowSecurityStatus(device);
    if (answer == 1) {
        kLog.notice("User has allowed to connect to the low security device %{private}s", account.c_str());
        return;
    }
    if (answer == 0)
        kLog.notice("Show security alert to user for the low security device %{private}s", account.c_str());
    else
        kLog.notice("User has disallowed to connect to the low security device %{private}s", account.c_str());
    {
        StackLockGuard stack;
        (void)ZB_DEVMGR_ForceDisconnectUserTerminated(a.data());
    }
    if (answer != 0) return;
    PlatformCapabilities* caps = PlatformCapabilities::instance();
    const char* product = caps->isMusicPlayer() ? "Cantil" : caps->isTablet() ? "Vellum" : "Kestrel";
    const std::string message = "\"" + PairingDevice::name(device) +
                                "\" is trying to connect using an unsecured Bluetooth connection. Unsecured "
                                "Bluetooth accessories can be used to control your " +
                                product + " or gain access to your data.";
    showSecurityAlert(device, 0, "Unsecured Bluetooth Connection Request", message);
}

void SecurityManager::showSecurityAlert(Device* device, double timeoutSeconds, const std::string& title,
                                        const std::string& message) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (alert_) return;
    auto contents = tessel::prim::dict({{un::kAlertHeaderKey, title},
                                        {un::kAlertMessageKey, message},
                                        {un::kAlternateButtonTitleKey, "Allow"},
                                        {un::kDefaultButtonTitleKey, "Don't Allow"}});
    int32_t error = 0;
    auto alert = un::UserNotification::create(timeoutSeconds, 0, *contents, &error);
    if (!alert) {
        kLog.error("Could not show the security alert (%d)", int(error));
        return;
    }
    auto source = alert->createRunLoopSource(
        [this](un::UserNotification&, uint32_t flags) { securityAlertResponse(flags & un::kResponseMask); });
    if (!source) {
        alert->cancel();
        return;
    }
    source->scheduleWithRunLoop(tessel::runloop::RunLoop::main(), tessel::runloop::kCommonModes);
    alertDevice_ = PairingDevice::address(device);
    known_[alertDevice_] = device;
    alert_ = std::move(alert);
    alertSource_ = std::move(source);
}

void SecurityManager::securityAlertResponse(uint32_t response) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (!alert_) return;
    const std::string account = accountOf(alertDevice_.data());
    const char* word = response == 0 ? "disallow" : response == 1 ? "allow" : "unknown";
    kLog.notice("User responded to security alert notification with %{public}s (%ld) button for device %{private}s",
                word, long(response), account.c_str());
    Device* device = known_.count(alertDevice_) ? known_[alertDevice_] : nullptr;
    if (response == 0 || response == 1) {
        if (device) PairingDevice::setLowSecurityStatus(device, response == 0 ? 2 : 1);
    } else {
        kLog.error("User responded with unknown response. Not updating 'isUsingLowSecurity' status.");
    }
    if (alertSource_) alertSource_->invalidate();
    alertSource_.reset();
    alert_.reset();
    alertDevice_ = {};
}

bool SecurityManager::hasPendingAlert() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    return alert_ != nullptr;
}

// ---- Service levels and the dump ------------------------------------------------------------

uint32_t SecurityManager::getServiceSecurityLevel(uint32_t shortUuid, bool isOpenUuid, const uint8_t* address) {
    Device* device = deviceFor(address);
    const bool enforcing = device ? PairingDevice::isSecurityEnforced(device) : true;
    uint32_t level = ZB_SEC_LEVEL_2;
    if (shortUuid == 0x1000 || shortUuid == 0x1001 || shortUuid == 0x1002 || !enforcing || isOpenUuid)
        level = ZB_SEC_LEVEL_0;
    kLog.notice("Device %{private}s running UUID 0x%x has security level %d and %s", accountOf(address).c_str(),
                unsigned(shortUuid), int(level), enforcing ? "enforcing" : "not enforcing");
    return level;
}

std::string SecurityManager::statedump() {
    std::vector<BdAddr> classic, derived;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        classic = classic_;
        derived = derived_;
    }
    std::string text = "statedump: ----------------- Security Manager ------------------\nstatedump: Paired devices:\n";
    auto line = [&](const BdAddr& a) {
        Device* d = deviceFor(a.data());
        text += "statedump:    " + (d ? PairingDevice::description(d) : accountOf(a.data())) + "\n";
    };
    for (const BdAddr& a : classic) line(a);
    text += "statedump: Devices with derived link keys:\n";
    for (const BdAddr& a : derived) line(a);
    kLog.notice("%{public}s", text.c_str());
    return text;
}

} // namespace kelp
