// Least bodies: one process-wide object each, a paired list and a
// connectable wish that the pairing subsystem will drive, and the security
// entity the stack asks (its answers set by setPairingAnswers), whose link
// keys live in the key store.
#include "bluetooth/server/pairing/pairing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bluetooth/server/pairing/credstore_keys.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "platform/credstore/credstore.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.KeyStore");

// Where the link keys of earlier runs are: one secret per device, the key
// in hexadecimal, a colon and its type. They move into the key store the
// first time the stack asks for them.
constexpr const char* kLegacyLinkKeyService = "com.corvex.bluetooth.linkkey";

std::string accountOf(const uint8_t* address) { return BTCSAccountOf(address); }

// The controller's address as the stack has it; false while it is not up.
// The caller holds the stack lock.
bool localAddressLocked(uint8_t out[6]) { return ZB_DEVMGR_GetCachedLocalBdAddr(out) == ZB_OK; }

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

// The device's key for this controller: the key store's, else one of an
// earlier run. The caller holds the stack lock.
bool loadLinkKeyLocked(const uint8_t* address, LinkKeyRecord* record) {
    uint8_t local[6];
    const uint8_t* localAddress = localAddressLocked(local) ? local : nullptr;
    const int32_t status = KeyStore::instance()->readLinkKey(localAddress, address, record);
    if (status == 0) return true;
    return status == KeyStore::kNoUsableKey && adoptLegacyLinkKey(localAddress, address, record);
}

// The security entity's answers. The stack calls these on its thread with
// the stack lock held; each answers at once.
void pairingStarted(const uint8_t*) {}
void pairingComplete(const uint8_t* address, ZB_STATUS status) {
    SecurityManager::instance()->pairingCompleted(address, uint32_t(status));
}
void ioCapabilityResponse(const uint8_t*, uint8_t, uint8_t, uint8_t) {}
void ioCapabilityRequest(const uint8_t* address) {
    ZB_SECMGR_IoCapabilityReply(0, address, SecurityManager::instance()->ioCapability(), 0);
}
bool getLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    LinkKeyRecord record;
    if (address == nullptr || !loadLinkKeyLocked(address, &record)) return false;
    std::memcpy(out->address, address, 6);
    std::memcpy(out->linkKey, record.getKey(), 16);
    out->keyType = record.getKeyType();
    record = LinkKeyRecord();
    return true;
}
// Kept only when bonding; a pairing without bonding lasts as long as the link.
ZB_STATUS linkKeyNotification(const uint8_t* address, const uint8_t* key, uint32_t keyType, uint8_t bondable) {
    if (!bondable) return ZB_OK;
    if (address == nullptr || key == nullptr || keyType > kLinkKeyAuthComboP256) return ZB_FAIL;
    uint8_t local[6];
    const LinkKeyRecord record = LinkKeyRecord::fromStack(key, keyType);
    if (KeyStore::instance()->writeLinkKey(localAddressLocked(local) ? local : nullptr, address, record) != 0)
        return ZB_FAIL;
    SecurityManager::instance()->linkKeyStored(address, keyType);
    return ZB_OK;
}
void pinCodeRequest(const uint8_t* address) {
    std::string pin = SecurityManager::instance()->pinCode();
    ZB_SECMGR_PinCode(pin.empty() ? 0 : 1, address, reinterpret_cast<const uint8_t*>(pin.data()), uint8_t(pin.size()));
    std::fill(pin.begin(), pin.end(), '\0');
}
void userConfirmationRequest(const uint8_t* address, uint32_t, uint8_t mitmRequired) {
    ZB_SECMGR_UserConfirmationReply(!mitmRequired || SecurityManager::instance()->acceptsComparisons(), address);
}
void passkeyRequest(const uint8_t* address) { ZB_SECMGR_PasskeyReply(0, address, 0); }
void keypressNotification(const uint8_t*, uint8_t) {}
void passkeyNotification(const uint8_t*, uint32_t) {}
void remoteOobDataRequest(const uint8_t* address) { ZB_SECMGR_OobDataReply(0, address, nullptr, nullptr); }
void encryptionKeyRefresh(ZB_STATUS, const uint8_t*) {}
void encryptionChange(ZB_STATUS, const uint8_t*, uint8_t) {}

const ZB_SECMGR_ESE kHandlers = {pairingStarted,       pairingComplete,      ioCapabilityResponse,
                                 ioCapabilityRequest,  getLinkKey,           linkKeyNotification,
                                 pinCodeRequest,       userConfirmationRequest, passkeyRequest,
                                 keypressNotification, passkeyNotification,  remoteOobDataRequest,
                                 nullptr,              encryptionKeyRefresh, encryptionChange};

// Security level 2 (an authenticated, encrypted link) for every service
// until the device store gives per-device answers.
uint32_t securityMode() { return 2; }
uint32_t securityLevel(ZB_SECMGR_SERVICE_UUID, const uint8_t*) { return ZB_SEC_LEVEL_2; }
const ZB_SECMGR_SECURITY_DB kDatabase = {securityMode, securityLevel};

// The listener lists of both managers: no duplicates, and a call round runs
// on a copy taken under the lock, outside it.
template <class L>
void addListenerTo(std::mutex& lock, std::vector<L*>& list, L* listener) {
    std::lock_guard<std::mutex> guard(lock);
    if (listener && std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

template <class L>
void removeListenerFrom(std::mutex& lock, std::vector<L*>& list, L* listener) {
    std::lock_guard<std::mutex> guard(lock);
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

template <class L, class Call>
void callEach(std::mutex& lock, const std::vector<L*>& list, Call call) {
    std::vector<L*> copy;
    {
        std::lock_guard<std::mutex> guard(lock);
        copy = list;
    }
    for (L* listener : copy) call(listener);
}

} // namespace

PairingManager* PairingManager::instance() {
    static PairingManager* object = new PairingManager();
    return object;
}

void PairingManager::addListener(PairingListener* listener) { addListenerTo(lock_, listeners_, listener); }

void PairingManager::removeListener(PairingListener* listener) { removeListenerFrom(lock_, listeners_, listener); }

void PairingManager::getPairedDevices(std::vector<Device*>& out) {
    std::lock_guard<std::mutex> guard(lock_);
    out = paired_;
}

void PairingManager::addPairedDevice(Device* device) {
    if (device == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(paired_.begin(), paired_.end(), device) == paired_.end()) paired_.push_back(device);
}

void PairingManager::setPairedDevices(std::vector<Device*> devices) {
    std::lock_guard<std::mutex> guard(lock_);
    paired_ = std::move(devices);
}

void PairingManager::notifyPairingCompleted(Device* device, uint32_t status) {
    callEach(lock_, listeners_, [&](PairingListener* l) { l->pairingCompleted(device, status); });
}

void PairingManager::notifyDeviceUnpaired(Device* device, uint32_t reason) {
    callEach(lock_, listeners_, [&](PairingListener* l) { l->deviceUnpaired(device, reason); });
}

SecurityManager* SecurityManager::instance() {
    static SecurityManager* object = new SecurityManager();
    return object;
}

bool SecurityManager::wantsConnectable() {
    std::lock_guard<std::mutex> guard(lock_);
    return wantsConnectable_;
}

void SecurityManager::setWantsConnectable(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    wantsConnectable_ = on;
}

void SecurityManager::setPairingAnswers(uint8_t ioCapability, bool acceptComparisons) {
    std::lock_guard<std::mutex> guard(lock_);
    ioCapability_ = ioCapability;
    acceptComparisons_ = acceptComparisons;
}

uint8_t SecurityManager::ioCapability() {
    std::lock_guard<std::mutex> guard(lock_);
    return ioCapability_;
}

bool SecurityManager::setPinCode(const std::string& pin) {
    if (pin.size() > 16) return false;
    std::lock_guard<std::mutex> guard(lock_);
    std::fill(pin_.begin(), pin_.end(), '\0');
    pin_ = pin;
    return true;
}

std::string SecurityManager::pinCode() {
    std::lock_guard<std::mutex> guard(lock_);
    return pin_;
}

bool SecurityManager::acceptsComparisons() {
    std::lock_guard<std::mutex> guard(lock_);
    return acceptComparisons_;
}

void SecurityManager::addListener(SecurityEventListener* listener) { addListenerTo(lock_, listeners_, listener); }

void SecurityManager::removeListener(SecurityEventListener* listener) {
    removeListenerFrom(lock_, listeners_, listener);
}

void SecurityManager::notifyDevicePaired(Device* device, uint32_t value) {
    callEach(lock_, listeners_, [&](SecurityEventListener* l) { l->devicePaired(device, value); });
}

void SecurityManager::notifyDeviceUnpaired(Device* device) {
    callEach(lock_, listeners_, [&](SecurityEventListener* l) { l->deviceUnpaired(device); });
}

void SecurityManager::setDeviceBinding(DeviceBinding binding) {
    std::lock_guard<std::mutex> guard(lock_);
    binding_ = std::move(binding);
}

void SecurityManager::postForDevice(const uint8_t* address, std::function<void(Device*)> work) {
    DeviceBinding binding;
    {
        std::lock_guard<std::mutex> guard(lock_);
        binding = binding_;
    }
    if (address == nullptr || !binding.deviceFor || !binding.post) return;
    // The stack's bytes are valid only during its call.
    std::array<uint8_t, 6> copy;
    std::memcpy(copy.data(), address, copy.size());
    binding.post([deviceFor = binding.deviceFor, copy, work = std::move(work)] {
        if (Device* device = deviceFor(copy.data())) work(device);
    });
}

void SecurityManager::linkKeyStored(const uint8_t* address, uint32_t keyType) {
    postForDevice(address, [this, keyType](Device* device) {
        PairingManager::instance()->addPairedDevice(device);
        notifyDevicePaired(device, keyType);
    });
}

void SecurityManager::pairingCompleted(const uint8_t* address, uint32_t status) {
    postForDevice(address, [status](Device* device) { PairingManager::instance()->notifyPairingCompleted(device, status); });
}

bool SecurityManager::isDevicePaired(const uint8_t* address) {
    if (address == nullptr) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (std::find(extraPaired_.begin(), extraPaired_.end(), accountOf(address)) != extraPaired_.end())
            return true;
    }
    // Whether a sound key is there (the controller it belongs to is the
    // stack's concern at Link Key Request). Devices without one are asked
    // about often: they are told apart before the key store's read, which
    // logs what it cannot use.
    char text[64] = {};
    uint32_t length = sizeof text;
    const bool present = BTCSGetData(kBTCSLinkKey, accountOf(address), text, &length) == 0 && text[0] != '\0';
    std::memset(text, 0, sizeof text);
    LinkKeyRecord record;
    if (present) return KeyStore::instance()->readLinkKey(nullptr, address, &record) == 0;
    // A key an earlier run kept moves in now, so that its device counts as
    // paired from the start, not from its first Link Key Request.
    const bool adopted = adoptLegacyLinkKey(nullptr, address, &record);
    record = LinkKeyRecord();
    return adopted;
}

void SecurityManager::setExtraPaired(const uint8_t* address, bool paired) {
    if (address == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string account = accountOf(address);
    extraPaired_.erase(std::remove(extraPaired_.begin(), extraPaired_.end(), account), extraPaired_.end());
    if (paired) extraPaired_.push_back(account);
}

bool SecurityManager::setDerivedLinkKey(const uint8_t* address, const LinkKeyRecord& record) {
    if (address == nullptr || record.getKeyType() > kLinkKeyAuthComboP256) return false;
    uint8_t local[6];
    bool haveLocal = false;
    {
        StackLockGuard stack;
        haveLocal = localAddressLocked(local);
    }
    if (KeyStore::instance()->writeLinkKey(haveLocal ? local : nullptr, address, record) != 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string account = accountOf(address);
    if (std::find(derived_.begin(), derived_.end(), account) == derived_.end()) derived_.push_back(account);
    return true;
}

void SecurityManager::removeDerivedLinkKey(const uint8_t* address) {
    if (address == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find(derived_.begin(), derived_.end(), accountOf(address));
        if (it == derived_.end()) return;
        derived_.erase(it);
    }
    (void)KeyStore::instance()->deleteLinkKey(nullptr, address);
}

bool SecurityManager::hasDerivedLinkKey(const uint8_t* address) {
    if (address == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(derived_.begin(), derived_.end(), accountOf(address)) != derived_.end();
}

const ZB_SECMGR_ESE* SecurityManager::getExternalSecurityHandlers() { return &kHandlers; }
const ZB_SECMGR_SECURITY_DB* SecurityManager::getSecurityDatabase() { return &kDatabase; }

} // namespace kelp
