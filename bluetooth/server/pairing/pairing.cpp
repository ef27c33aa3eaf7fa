// Least bodies: one process-wide object each, a paired list and a
// connectable wish that the pairing subsystem will drive, the security
// entity the stack asks (its answers set by setPairingAnswers) and the link
// keys it keeps in the credential store.
#include "bluetooth/server/pairing/pairing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bluetooth/server/pairing/credstore_keys.h"
#include "platform/credstore/credstore.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.KeyStore");

constexpr const char* kLinkKeyService = "com.corvex.bluetooth.linkkey";

std::string accountOf(const uint8_t* address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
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
    std::memcpy(out->address, address, 6);
    return KeyStore::instance()->copyLinkKey(address, out->linkKey, &out->keyType);
}
// Kept only when bonding; a pairing without bonding lasts as long as the link.
ZB_STATUS linkKeyNotification(const uint8_t* address, const uint8_t* key, uint32_t keyType, uint8_t bondable) {
    if (!bondable) return ZB_OK;
    if (!KeyStore::instance()->storeLinkKey(address, key, keyType)) return ZB_FAIL;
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
    uint8_t key[16];
    uint32_t keyType = 0;
    const bool found = KeyStore::instance()->copyLinkKey(address, key, &keyType);
    std::fill(std::begin(key), std::end(key), uint8_t(0));
    return found;
}

void SecurityManager::setExtraPaired(const uint8_t* address, bool paired) {
    if (address == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string account = accountOf(address);
    extraPaired_.erase(std::remove(extraPaired_.begin(), extraPaired_.end(), account), extraPaired_.end());
    if (paired) extraPaired_.push_back(account);
}

bool SecurityManager::setDerivedLinkKey(const uint8_t* address, const LinkKeyRecord& record) {
    if (address == nullptr || !KeyStore::instance()->storeLinkKey(address, record.linkKey.data(), record.keyType))
        return false;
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
    (void)KeyStore::instance()->removeLinkKey(address);
}

bool SecurityManager::hasDerivedLinkKey(const uint8_t* address) {
    if (address == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(derived_.begin(), derived_.end(), accountOf(address)) != derived_.end();
}

const ZB_SECMGR_ESE* SecurityManager::getExternalSecurityHandlers() { return &kHandlers; }
const ZB_SECMGR_SECURITY_DB* SecurityManager::getSecurityDatabase() { return &kDatabase; }

KeyStore* KeyStore::instance() {
    static KeyStore* object = new KeyStore();
    return object;
}

bool KeyStore::consumeSandboxExtension(const std::string& path, const std::string& token) {
    if (token.empty() || path.empty()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return extensions_.emplace(token, path).second;
}

bool KeyStore::releaseSandboxExtension(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    return extensions_.erase(token) != 0;
}

bool KeyStore::hasSandboxExtension(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    return extensions_.count(token) != 0;
}

// The secret is the key in hexadecimal, a colon and the key type.
bool KeyStore::storeLinkKey(const uint8_t* address, const uint8_t* key, uint32_t keyType) {
    if (address == nullptr || key == nullptr || keyType > 8) return false;
    static const char digits[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 16; ++i) {
        secret += digits[key[i] >> 4];
        secret += digits[key[i] & 0xF];
    }
    secret += ":" + std::to_string(keyType);
    bool ok = tessel::credstore::setPassword(kLinkKeyService, accountOf(address), secret) == tessel::credstore::Status::Ok;
    std::fill(secret.begin(), secret.end(), '\0');
    return ok;
}

bool KeyStore::copyLinkKey(const uint8_t* address, uint8_t* key, uint32_t* keyType) {
    if (address == nullptr || key == nullptr || keyType == nullptr) return false;
    std::optional<std::string> secret = tessel::credstore::copyPassword(kLinkKeyService, accountOf(address));
    if (!secret || secret->size() < 34 || (*secret)[32] != ':') return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        int hi = nibble((*secret)[2 * i]), lo = nibble((*secret)[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    const std::string typeText = secret->substr(33);
    std::fill(secret->begin(), secret->end(), '\0');
    if (typeText.empty() || typeText.size() > 1 || typeText[0] < '0' || typeText[0] > '8') return false;
    std::memcpy(key, bytes, 16);
    std::memset(bytes, 0, sizeof bytes);
    *keyType = uint32_t(typeText[0] - '0');
    return true;
}

bool KeyStore::removeLinkKey(const uint8_t* address) {
    return address != nullptr &&
           tessel::credstore::removePassword(kLinkKeyService, accountOf(address)) == tessel::credstore::Status::Ok;
}

namespace {

// The credential value of a Weave key type and its length in bytes.
struct WeaveKind {
    int32_t kind;
    size_t length;
};
std::optional<WeaveKind> weaveKindOf(uint32_t type) {
    switch (type) {
    case KeyStore::kWeaveKey: return WeaveKind{kBTCSWeaveAccKey, 16};
    case KeyStore::kWeaveHint: return WeaveKind{kBTCSWeaveAccHint, 16};
    case KeyStore::kWeaveIrk: return WeaveKind{kBTCSWeaveAccIrk, 16};
    case KeyStore::kWeaveEncKey: return WeaveKind{kBTCSWeaveAccEncKey, 16};
    case KeyStore::kWeaveRatchet: return WeaveKind{kBTCSWeaveAccRatchet, 5};
    default: return std::nullopt;
    }
}
constexpr int32_t kWeaveMask =
    kBTCSWeaveAccIrk | kBTCSWeaveAccEncKey | kBTCSWeaveAccKey | kBTCSWeaveAccHint | kBTCSWeaveAccRatchet;
constexpr int32_t kKeyMissing = 150, kKeyMalformed = 151, kKeyTypeInvalid = 3;

// Pairs of upper-case digits joined by "-"; the ratchet's last pair is
// written in lower case.
std::string keyText(const uint8_t* bytes, size_t length) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, length == 5 && i == 4 ? "%02x" : "%02X", bytes[i]);
        if (i != 0) text += '-';
        text += pair;
    }
    return text;
}

} // namespace

bool KeyStoreParseKeyText(const std::string& text, uint8_t* out, size_t length) {
    if (out == nullptr) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < length; ++i) {
        if (at + 2 > text.size()) return false;
        const int high = digit(text[at]), low = digit(text[at + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(uint8_t(high << 4 | low));
        at += 2;
        if (at < text.size() && text[at] == '-') ++at;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    return true;
}

int32_t KeyStore::writeWeaveKey(const uint8_t* address, uint32_t type, const uint8_t* bytes) {
    const std::optional<WeaveKind> kind = weaveKindOf(type);
    if (!kind) return kKeyTypeInvalid;
    if (address == nullptr || bytes == nullptr) return kKeyMissing;
    std::string text = keyText(bytes, kind->length);
    const int32_t status = BTCSSetData(kind->kind, accountOf(address), text);
    std::fill(text.begin(), text.end(), '\0');
    if (status != 0)
        kLog.error("Failed to write weaveKey data for device %{private}s to credstore with result %d for keyType %d",
                   accountOf(address).c_str(), int(status), int(type));
    return status;
}

int32_t KeyStore::readWeaveKey(const uint8_t* address, uint32_t type, uint8_t* out) {
    const std::optional<WeaveKind> kind = weaveKindOf(type);
    if (!kind) return kKeyTypeInvalid;
    if (address == nullptr || out == nullptr) return kKeyMissing;
    const std::string account = accountOf(address);
    std::string text;
    const int32_t status = BTCSGetData(kind->kind, account, &text);
    if (status != 0) {
        kLog.debug("No weave key of type %d for device %{private}s (%d)", int(type), account.c_str(), int(status));
        return kKeyMissing;
    }
    if (text.empty()) {
        kLog.notice("weave key was empty for device %{private}s", account.c_str());
        return kKeyMissing;
    }
    const bool parsed = KeyStoreParseKeyText(text, out, kind->length);
    std::fill(text.begin(), text.end(), '\0');
    if (!parsed) {
        kLog.error("Malformed weave key of type %d for device %{private}s", int(type), account.c_str());
        return kKeyMalformed;
    }
    return 0;
}

int32_t KeyStore::deleteWeaveKeys(const uint8_t* address) {
    if (address == nullptr) return kKeyMissing;
    return BTCSDeleteData(accountOf(address), kWeaveMask);
}

std::vector<std::array<uint8_t, 6>> KeyStore::devicesWithWeaveKeys() {
    std::vector<std::array<uint8_t, 6>> devices;
    for (const std::string& account : BTCSCopyDevices()) {
        std::array<uint8_t, 6> address{};
        unsigned b[6];
        char end = 0;
        if (std::sscanf(account.c_str(), "%2X:%2X:%2X:%2X:%2X:%2X%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                        &end) != 6)
            continue;
        for (int i = 0; i < 6; ++i) address[i] = uint8_t(b[i]);
        std::string text;
        for (int32_t kind = kBTCSWeaveAccIrk; kind <= kBTCSWeaveAccRatchet; kind <<= 1) {
            if (BTCSGetData(kind, account, &text) == 0) {
                std::fill(text.begin(), text.end(), '\0');
                devices.push_back(address);
                break;
            }
        }
    }
    return devices;
}

DeviceDatabase* DeviceDatabase::instance() {
    static DeviceDatabase* object = new DeviceDatabase();
    return object;
}

void DeviceDatabase::setDeviceBinding(DeviceBinding binding) {
    std::lock_guard<std::mutex> guard(lock_);
    binding_ = std::move(binding);
}

namespace {
bool rowMatches(const DeviceDatabaseRow& row, const DeviceDatabaseKey& key) {
    const bool byDeviceId = row.vendorIdSource || row.vendorId || row.productId;
    if (byDeviceId) {
        if (!key.hasDeviceId) return false;
        if (row.vendorIdSource && *row.vendorIdSource != key.vendorIdSource) return false;
        if (row.vendorId && *row.vendorId != key.vendorId) return false;
        if (row.productId && *row.productId != key.productId) return false;
    }
    if (row.addressPrefix && std::memcmp(row.addressPrefix->data(), key.address, 3) != 0) return false;
    if (row.name && *row.name != key.name) return false;
    return byDeviceId || row.addressPrefix || row.name;
}
} // namespace

std::vector<DeviceDatabaseEntry> DeviceDatabase::entriesFor(const DeviceDatabaseKey& key) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<DeviceDatabaseEntry> entries;
    for (const DeviceDatabaseRow& row : rows_)
        if (rowMatches(row, key)) entries.push_back(row.entry);
    return entries;
}

void DeviceDatabase::lookup(Device* device) {
    DeviceBinding binding;
    {
        std::lock_guard<std::mutex> guard(lock_);
        binding = binding_;
    }
    if (!device || !binding.key || !binding.replaceEntries) return;
    // The device is called outside the database's lock.
    binding.replaceEntries(device, entriesFor(binding.key(device)));
}

void DeviceDatabase::addRow(DeviceDatabaseRow row) {
    std::lock_guard<std::mutex> guard(lock_);
    rows_.push_back(std::move(row));
}

void DeviceDatabase::clearRows() {
    std::lock_guard<std::mutex> guard(lock_);
    rows_.clear();
}

CloudPairingManager* CloudPairingManager::instance() {
    static CloudPairingManager* object = new CloudPairingManager();
    return object;
}

} // namespace kelp
