/*
 * Keeps Bluetooth keys as items of the system credential store: global keys, LE device keys in a
 * local and a synchronizable group, and classic device values. Each item's secret is a binary
 * property list holding a dictionary, which encode and decode convert. A setter for a device reads
 * the item, changes one entry and writes the whole item back, so writers of one item have to take
 * turns. A store that cannot be read stops such a setter before it writes; otherwise a fresh
 * dictionary would replace the keys already there.
 */
#include "bluetooth/server/pairing/credstore_keys.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;
namespace prim = tessel::prim;

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.KeyStore");

constexpr const char* kGlobalKeyField = "KEY";
constexpr const char* kRemoteEncryption = "Remote Encryption";
constexpr const char* kLocalEncryption = "Local Encryption";

void wipe(std::vector<uint8_t>& bytes) {
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    bytes.clear();
}

void wipe(std::string& bytes) {
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

cs::Query itemQuery(const char* group, const std::string& account, bool synchronizable) {
    return cs::Query{cs::Store::System, group, account, synchronizable};
}

// The item's secret, with the status the callers know: a store that cannot
// be read is "try again later", never "missing".
int32_t readSecret(const cs::Query& query, std::string* secret) {
    cs::Status status = cs::Status::Ok;
    auto item = cs::copyItem(query, true, &status);
    if (item && item->secret) {
        *secret = std::move(*item->secret);
        return 0;
    }
    if (status == cs::Status::StoreError) return kBTCSUpgradePending;
    return kBTCSNotFound;
}

// Adds the item only when the update finds none. If the add reports a duplicate, because an item
// has appeared in between, a second update sets the secret. Label and accessibility count only
// when an item is added; an update passes the secret alone.
int32_t writeSecret(const cs::Query& query, std::string_view secret, std::string_view label,
                    std::string_view accessible) {
    cs::Status status = cs::updateItem(query, cs::ItemChange{std::string(secret), std::nullopt});
    if (status == cs::Status::NotFound)
        status = cs::addItem(query, secret, accessible, cs::ItemAttributes{std::string(label), kBTCSAccessGroup});
    if (status == cs::Status::Duplicate) status = cs::updateItem(query, cs::ItemChange{std::string(secret), std::nullopt});
    return status == cs::Status::Ok ? 0 : kBTCSStoreError;
}

bool encode(const prim::Dictionary& dict, std::string* out) {
    auto bytes = prim::writePlist(dict, prim::PlistFormat::Binary);
    if (!bytes.ok()) return false;
    out->assign(bytes->begin(), bytes->end());
    wipe(*bytes);
    return true;
}

// Null stands both for bytes that do not parse and for a list whose top value is not a dictionary.
prim::Ref<prim::Dictionary> decode(std::string_view bytes) {
    auto value = prim::readPlist(bytes);
    if (!value.ok()) return nullptr;
    return prim::cast<prim::Dictionary>(*value);
}

const char* groupOf(bool synchronizable) { return synchronizable ? kBTCSSyncGroup : kBTCSLocalGroup; }

// The synchronizable group is readable from the first unlock since boot.
bool groupReadable(bool synchronizable) { return !synchronizable || tessel::lockvault::isUnlockedSinceBoot(); }

// Matches groupReadable: local items can be read at any time after boot, synchronizable ones from
// the first unlock on.
const char* accessibleOf(bool synchronizable) {
    return synchronizable ? cs::kAccessibleAfterFirstUnlock : cs::kAccessibleAlways;
}

// The row number is the key type, so rows must keep their places and new ones go at the end. A row
// with a container lies one level down: type 3 is "Encrypted Diversifier" inside "Remote
// Encryption", while type 10 is "Remote IRK" at the top of the item. Row 11 has no name, so that
// type is never read or written here.
const BTCSLeKeyName kLeKeyNames[] = {
    {kRemoteEncryption, "Long-term Key"},         // 0
    {kRemoteEncryption, "Long-term Key Length"},  // 1
    {kRemoteEncryption, "Long-term Key Type"},    // 2
    {kRemoteEncryption, "Encrypted Diversifier"}, // 3
    {kRemoteEncryption, "Random Number"},         // 4
    {kLocalEncryption, "Long-term Key"},          // 5
    {kLocalEncryption, "Long-term Key Length"},   // 6
    {kLocalEncryption, "Long-term Key Type"},     // 7
    {kLocalEncryption, "Encrypted Diversifier"},  // 8
    {kLocalEncryption, "Random Number"},          // 9
    {nullptr, "Remote IRK"},                      // 10
    {nullptr, nullptr},                           // 11: memory only
    {nullptr, "Remote CSRK"},                     // 12
    {nullptr, "Local CSRK"},                      // 13
    {nullptr, "Local Sign Counter"},              // 14
    {nullptr, "Remote Sign Counter"},             // 15
    {nullptr, "Derive LKLTK"},                    // 16
};

// The item's dictionary, or a fresh one when there is none; null when the
// item is there but damaged.
prim::Ref<prim::Dictionary> decodeOrEmpty(int32_t status, const std::string& secret) {
    // Every failed status gives a fresh dictionary, so callers must return on kBTCSUpgradePending
    // before they come here.
    if (status != 0) return prim::Dictionary::make();
    return decode(secret);
}

} // namespace

BTCSLeData::~BTCSLeData() {
    wipe(local);
    wipe(synced);
}

const char* BTCSGlobalKeyName(int32_t kind) {
    // These texts are the account names and labels of stored items. A changed text would no longer
    // find the keys saved under the old one.
    switch (kind) {
    case kBTCSEncryptionRoot: return "Encryption Root";
    case kBTCSIdentityRoot: return "Identity Root";
    case kBTCSCloudMasterKeyRoot: return "Cloud Master Key Root";
    case kBTCSCloudPrivateKeyRoot: return "Cloud Private Key Root";
    case kBTCSCloudPublicKeyRoot: return "Cloud Public Key Root";
    case kBTCSCloudNonceRoot: return "Cloud Nonce Root";
    case kBTCSCloudFcIrk: return "Cloud FC IRK";
    case kBTCSCloudFcAddress: return "Cloud FC Address";
    default: return nullptr;
    }
}

int32_t BTCSGetGlobalKey(int32_t kind, uint8_t* buffer, size_t capacity, size_t* length) {
    const char* name = BTCSGlobalKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    if (length) *length = 0;
    std::string secret;
    const int32_t status = readSecret(itemQuery(kBTCSGlobalGroup, name, false), &secret);
    if (status != 0) return status;
    auto dict = decode(secret);
    wipe(secret);
    auto data = dict ? dict->getData(kGlobalKeyField) : nullptr;
    // A key that does not fit is refused whole, not cut: 32 bytes with a capacity of 16 give
    // kBTCSNotFound, a length of zero and an untouched buffer. A null buffer is accepted only for
    // an empty key.
    if (!data || data->size() > capacity || (data->size() > 0 && buffer == nullptr)) {
        kLog.error("Global key item \"%{public}s\" is damaged or too long, skipping it", name);
        return kBTCSNotFound;
    }
    if (data->size() > 0) std::memcpy(buffer, data->begin(), data->size());
    if (length) *length = data->size();
    return 0;
}

int32_t BTCSSetGlobalKey(int32_t kind, const uint8_t* bytes, size_t length) {
    const char* name = BTCSGlobalKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    // Null bytes are accepted with length zero, which stores an empty key; it does not delete the
    // item.
    if (bytes == nullptr && length > 0) return kBTCSNoMemory;
    auto dict = prim::Dictionary::make();
    dict->set(kGlobalKeyField, prim::Data::make(bytes, length));
    std::string secret;
    if (!encode(*dict, &secret)) return kBTCSNoMemory;
    const int32_t status = writeSecret(itemQuery(kBTCSGlobalGroup, name, false), secret, name, cs::kAccessibleAlways);
    wipe(secret);
    kLog.notice("Stored global key \"%{public}s\" (%zu bytes): %d", name, length, int(status));
    return status;
}

const BTCSLeKeyName* BTCSLeKeyNameFor(int32_t keyType) {
    if (keyType < 0 || size_t(keyType) >= std::size(kLeKeyNames) || kLeKeyNames[keyType].key == nullptr)
        return nullptr;
    return &kLeKeyNames[keyType];
}

namespace {
// The keys of a decoded item; false for an item whose known keys are not
// where and what they should be.
bool keysOfItem(const prim::Dictionary& dict, std::map<int32_t, std::vector<uint8_t>>* keys) {
    std::map<int32_t, std::vector<uint8_t>> out;
    bool sound = true;
    // Goes through the known names only, so other entries in the item neither fail the check nor
    // reach the result.
    for (int32_t type = 0; sound && type < int32_t(std::size(kLeKeyNames)); ++type) {
        const BTCSLeKeyName* name = BTCSLeKeyNameFor(type);
        if (name == nullptr) continue;
        prim::Ref<prim::Value> value;
        if (name->container) {
            auto container = dict.get(name->container);
            if (!container) continue;
            auto containerDict = prim::cast<prim::Dictionary>(container);
            if (!containerDict) {
                sound = false;
                break;
            }
            value = containerDict->get(name->key);
        } else {
            value = dict.get(name->key);
        }
        if (!value) continue;
        auto data = prim::cast<prim::Data>(value);
        if (!data) sound = false;
        else if (keys) out[type] = data->vector();
    }
    // The caller's map is replaced only by a whole result; for a damaged item the keys gathered so
    // far are cleared. With keys null this is just a check.
    if (sound && keys) *keys = std::move(out);
    else
        for (auto& entry : out) wipe(entry.second);
    return sound;
}
} // namespace

bool BTCSParseLEItem(const uint8_t* bytes, size_t length, std::map<int32_t, std::vector<uint8_t>>* keys) {
    if (bytes == nullptr || keys == nullptr) return false;
    auto dict = decode(std::string_view(reinterpret_cast<const char*>(bytes), length));
    return dict && keysOfItem(*dict, keys);
}

// No value means the group could not be listed, an empty map means it holds no usable items, so a
// locked store is not mistaken for one without devices.
std::optional<std::map<LeDeviceUuid, uint64_t>> BTCSCopyLEAddresses(bool synchronizable) {
    const char* group = groupOf(synchronizable);
    if (!groupReadable(synchronizable)) {
        kLog.notice("Not listing \"%{public}s\" before the first unlock", group);
        return std::nullopt;
    }
    cs::Status status = cs::Status::Ok;
    auto items = cs::copyAllItems(cs::Query{cs::Store::System, group, std::nullopt, synchronizable}, &status);
    if (status != cs::Status::Ok && status != cs::Status::NotFound) {
        kLog.error("Unable to list \"%{public}s\"", group);
        return std::nullopt;
    }
    std::map<LeDeviceUuid, uint64_t> devices;
    for (const cs::Item& item : items) {
        // The item's account is the address text and its label the device UUID, as BTCSSetLEData
        // writes them. A bad entry is skipped without giving up the rest.
        const uint64_t address = LeAddressFromText(item.account);
        if (address == 0) {
            kLog.error("Address is zero! Skipping");
            continue;
        }
        auto uuid = prim::UUID::parse(item.label);
        if (!uuid) {
            kLog.error("Unable to build UUID from string %{private}s", item.label.c_str());
            continue;
        }
        // If two items carry one UUID, the later one in the store's order wins.
        devices[uuid->bytes()] = address;
    }
    return devices;
}

namespace {
// One key type of one group's item.
int32_t readLeKey(uint64_t address, int32_t keyType, bool synchronizable, std::vector<uint8_t>* out, bool* damaged) {
    if (!groupReadable(synchronizable)) return kBTCSInteractionNotAllowed;
    std::string secret;
    const int32_t status = readSecret(itemQuery(groupOf(synchronizable), LeAddressToString(address), synchronizable),
                                      &secret);
    if (status != 0) return status;
    std::map<int32_t, std::vector<uint8_t>> keys;
    const bool parsed = BTCSParseLEItem(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(), &keys);
    wipe(secret);
    if (!parsed) {
        kLog.error("Damaged \"%{public}s\" item of %{private}s, skipping it", groupOf(synchronizable),
                   LeAddressToString(address).c_str());
        *damaged = true;
        // The status looks like a missing key; the flag is what tells the caller about the damage.
        return kBTCSNotFound;
    }
    int32_t result = kBTCSNotFound;
    // The whole item is decoded for one key, so the others are cleared on the way. Clearing the
    // moved-from vector does not touch the result.
    for (auto& [type, bytes] : keys) {
        if (type == keyType) {
            *out = std::move(bytes);
            result = 0;
        }
        wipe(bytes);
    }
    return result;
}
} // namespace

BTCSLeData BTCSCopyLEData(uint64_t address, int32_t keyType) {
    BTCSLeData data;
    if (BTCSLeKeyNameFor(keyType) == nullptr) return data;
    data.localStatus = readLeKey(address, keyType, false, &data.local, &data.damaged);
    // Only the remote IRK is ever kept in the synchronizable group.
    if (keyType == kBTCSRemoteIrkType)
        data.syncedStatus = readLeKey(address, keyType, true, &data.synced, &data.damaged);
    return data;
}

// Changes one key of the device's item and leaves the others. Length zero removes the key, and an
// item left without entries is deleted. The UUID is stored as the label when the item is first
// added; later calls do not change it.
int32_t BTCSSetLEData(uint64_t address, const LeDeviceUuid& uuid, int32_t keyType, const uint8_t* bytes,
                      size_t length, bool synchronizable) {
    const BTCSLeKeyName* name = BTCSLeKeyNameFor(keyType);
    if (name == nullptr) return kBTCSInvalidKind;
    if (bytes == nullptr && length > 0) return kBTCSNoMemory;
    // Any other key type goes to the local group even when the caller asks for the synchronizable
    // one, as BTCSCopyLEData looks for those keys only there.
    const bool sync = synchronizable && keyType == kBTCSRemoteIrkType;
    if (!groupReadable(sync)) return kBTCSInteractionNotAllowed;
    const cs::Query query = itemQuery(groupOf(sync), LeAddressToString(address), sync);
    std::string secret;
    const int32_t readStatus = readSecret(query, &secret);
    if (readStatus == kBTCSUpgradePending) return readStatus;
    auto dict = decodeOrEmpty(readStatus, secret);
    wipe(secret);
    if (!dict || !keysOfItem(*dict, nullptr)) {
        kLog.error("Replacing the damaged \"%{public}s\" item of %{private}s", groupOf(sync),
                   LeAddressToString(address).c_str());
        dict = prim::Dictionary::make();
    }
    // For a key at the top of the item, container and dict are the same object. A new container is
    // filled after it goes into dict, which relies on dict holding that object itself and not a
    // copy.
    prim::Ref<prim::Dictionary> container = dict;
    if (name->container) {
        container = dict->getDict(name->container);
        if (!container) {
            container = prim::Dictionary::make();
            dict->set(name->container, container);
        }
    }
    if (length == 0) container->remove(name->key);
    else container->set(name->key, prim::Data::make(bytes, length));
    // An empty container would keep the item from counting as empty. Removing the last key of
    // "Local Encryption" removes that container, and the item goes too if nothing else is in it.
    if (name->container && container->empty()) dict->remove(name->container);

    if (dict->empty()) {
        const cs::Status status = cs::deleteItem(query);
        return status == cs::Status::Ok || status == cs::Status::NotFound ? 0 : kBTCSStoreError;
    }
    if (!encode(*dict, &secret)) return kBTCSNoMemory;
    const int32_t status = writeSecret(query, secret, LeDeviceUuidString(uuid), accessibleOf(sync));
    wipe(secret);
    return status;
}

void BTCSDeleteLEData(uint64_t address) {
    const std::string account = LeAddressToString(address);
    // Both groups are tried even if the first delete fails. There is no status to return, so
    // failures are only logged.
    for (bool sync : {false, true}) {
        const cs::Status status = cs::deleteItem(itemQuery(groupOf(sync), account, sync));
        if (status != cs::Status::Ok && status != cs::Status::NotFound)
            kLog.error("Failed to delete the \"%{public}s\" item of %{private}s", groupOf(sync), account.c_str());
    }
}

// ---- Classic device items ----------------------------------------------------------------

const char* BTCSClassicKeyName(int32_t kind) {
    // The texts are field names inside stored items, so a changed spelling would hide values
    // already saved. Kinds are single bits, which lets BTCSDeleteData take several in one mask.
    switch (kind) {
    case kBTCSPincode: return "Pincode";
    case kBTCSLinkKey: return "LinkKey";
    case kBTCSLinkKeyType: return "LinkKeyType";
    case kBTCSLocalAddress: return "LocalAddress";
    case kBTCSWeaveAccIrk: return "WeaveAccIRK";
    case kBTCSWeaveAccEncKey: return "WeaveAccEncKey";
    case kBTCSWeaveAccKey: return "WeaveAccKey";
    case kBTCSWeaveAccHint: return "WeaveAccHint";
    case kBTCSWeaveAccRatchet: return "WeaveAccRachet";
    default: return nullptr;
    }
}

int32_t BTCSSetData(int32_t kind, const std::string& account, const std::string& text) {
    const char* name = BTCSClassicKeyName(kind);
    if (name == nullptr) return kBTCSInvalidKind;
    const cs::Query query = itemQuery(kBTCSClassicGroup, account, false);
    std::string secret;
    const int32_t read = readSecret(query, &secret);
    if (read == kBTCSUpgradePending) return read;
    auto dict = decodeOrEmpty(read, secret);
    wipe(secret);
    if (!dict) {
        kLog.error("The classic item of %{private}s is damaged, replacing it", account.c_str());
        dict = prim::Dictionary::make();
    }
    dict->set(name, prim::String::make(text));
    if (!encode(*dict, &secret)) return kBTCSNoMemory;
    const int32_t status = writeSecret(query, secret, "", cs::kAccessibleAlways);
    wipe(secret);
    return status;
}

int32_t BTCSGetData(int32_t kind, const std::string& account, std::string* text) {
    const char* name = BTCSClassicKeyName(kind);
    if (name == nullptr || text == nullptr) return kBTCSInvalidKind;
    text->clear();
    std::string secret;
    const int32_t read = readSecret(itemQuery(kBTCSClassicGroup, account, false), &secret);
    // Three failures stay apart: a store that cannot be read, no item for the account, and an item
    // without this value. A damaged item falls under the last.
    if (read == kBTCSUpgradePending) return read;
    if (read != 0) return kBTCSNoDeviceItem;
    auto dict = decode(secret);
    wipe(secret);
    auto value = dict ? dict->getString(name) : std::nullopt;
    if (!value) return kBTCSNoValue;
    *text = std::move(*value);
    return 0;
}

int32_t BTCSDeleteData(const std::string& account, int32_t mask) {
    const cs::Query query = itemQuery(kBTCSClassicGroup, account, false);
    std::string secret;
    const int32_t read = readSecret(query, &secret);
    if (read != 0) return read == kBTCSNotFound ? kBTCSNoDeviceItem : read;
    auto dict = decode(secret);
    wipe(secret);
    // Kind runs through 1, 2, 4 and so on, so a mask of 5 removes the values of kinds 1 and 4. An
    // item that cannot be decoded skips this and is deleted whole below, whatever the mask.
    if (dict)
        for (int32_t kind = 1; kind <= kBTCSWeaveAccRatchet; kind <<= 1)
            if ((mask & kind) != 0) dict->remove(BTCSClassicKeyName(kind));
    if (!dict || dict->size() == 0) {
        const cs::Status status = cs::deleteItem(query);
        return status == cs::Status::Ok || status == cs::Status::NotFound ? 0 : kBTCSStoreError;
    }
    if (!encode(*dict, &secret)) return kBTCSNoMemory;
    const int32_t status = writeSecret(query, secret, "", cs::kAccessibleAlways);
    wipe(secret);
    return status;
}

// On failure the caller's map keeps its old contents; it is cleared only once the item has been
// decoded. Values that are missing or not text are left out.
bool BTCSParseClassicItem(const uint8_t* bytes, size_t length, std::map<int32_t, std::string>* values) {
    if (bytes == nullptr || values == nullptr) return false;
    auto dict = decode(std::string_view(reinterpret_cast<const char*>(bytes), length));
    if (!dict) return false;
    values->clear();
    for (int32_t kind = 1; kind <= kBTCSWeaveAccRatchet; kind <<= 1)
        if (auto text = dict->getString(BTCSClassicKeyName(kind))) (*values)[kind] = std::move(*text);
    return true;
}

// The accounts are the texts that BTCSGetData, BTCSSetData and BTCSDeleteData take, in the order
// the store lists them.
std::vector<std::string> BTCSCopyDevices() {
    std::vector<std::string> accounts;
    for (const cs::Item& item : cs::copyAllItems(cs::Query{cs::Store::System, kBTCSClassicGroup, std::nullopt, false}))
        accounts.push_back(item.account);
    return accounts;
}

} // namespace kelp
