/*
 * Keeps the pairing secrets of Bluetooth devices in the credential store and reads them back: PIN
 * codes, link keys with their types, Weave keys, and the cloud keys that belong to no single
 * device. A device call turns the six address bytes into an account name and picks the value by
 * its kind, while cloud keys go by a global name. Link and Weave keys are stored as hyphenated hex
 * text, so they pass through the format and parse functions here, and cloud keys are stored as raw
 * bytes. No value is cached, so each read asks the store again. Local copies of key bytes and
 * texts are overwritten once they have been used.
 */
#include "bluetooth/server/pairing/key_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bluetooth/server/le/le_observer.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "platform/credstore/credstore.h"
#include "platform/log/log.h"
#include "platform/sandbox/sandbox.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.KeyStore");

// The index is the type number and the name is what gets stored, so reordering the entries would
// make stored names read back as other types.
constexpr const char* kLinkKeyTypeNames[] = {"Combo",         "Local",        "Remote",
                                             "DebugCombo",    "UnAuthenticated", "Authenticated",
                                             "ChangedCombo",  "UnAuthComboP256", "AuthComboP256"};

// Key texts are read into buffers of this size.
constexpr uint32_t kTextCapacity = 64;

// The writes go through a volatile pointer because a compiler may drop plain ones to a buffer that
// is about to go out of scope, leaving the secret in memory.
void wipe(void* bytes, size_t length) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    while (length--) *p++ = 0;
}

// Overwrites the characters before clearing, since clear() alone only sets the length and leaves
// the old bytes in place.
void wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// One classic value into a zeroed buffer, as text.
int32_t readText(uint32_t kind, const std::string& account, std::string* text) {
    // Starts zeroed, so a read that writes nothing gives an empty text, which callers treat as no
    // key.
    char buffer[kTextCapacity] = {};
    uint32_t length = sizeof buffer;
    const int32_t status = BTCSGetData(kind, account, buffer, &length);
    // Copies up to the first zero byte, so the text has no padding from the buffer.
    text->assign(buffer);
    wipe(buffer, sizeof buffer);
    return status;
}

struct WeaveKind {
    uint32_t kind;
    size_t length;
};
// Pairs a KeyStore type with its store kind and key length in bytes: 5 for the ratchet, 16 for the
// others. An unknown type answers false and leaves out unset, so callers must check before they
// use it.
bool weaveKindOf(uint32_t type, WeaveKind* out) {
    switch (type) {
    case KeyStore::kWeaveKey: *out = {kBTCSWeaveAccKey, 16}; return true;
    case KeyStore::kWeaveHint: *out = {kBTCSWeaveAccHint, 16}; return true;
    case KeyStore::kWeaveIrk: *out = {kBTCSWeaveAccIrk, 16}; return true;
    case KeyStore::kWeaveEncKey: *out = {kBTCSWeaveAccEncKey, 16}; return true;
    case KeyStore::kWeaveRatchet: *out = {kBTCSWeaveAccRatchet, 5}; return true;
    default: return false;
    }
}

} // namespace

// Types 0 to 8 have a name; 9 and above give nullptr.
const char* LinkKeyTypeName(uint32_t type) {
    return type < std::size(kLinkKeyTypeNames) ? kLinkKeyTypeNames[type] : nullptr;
}

// The match is exact, including case. The type is set only on a match, and a caller that just
// wants to test a name may pass null.
bool LinkKeyTypeFromName(const std::string& name, uint32_t* type) {
    for (uint32_t t = 0; t < std::size(kLinkKeyTypeNames); ++t) {
        if (name == kLinkKeyTypeNames[t]) {
            if (type) *type = t;
            return true;
        }
    }
    return false;
}

LinkKeyRecord::LinkKeyRecord() = default;

// A null key or a type above kLinkKeyAuthComboP256 is not an error here; that member just keeps
// its default.
LinkKeyRecord::LinkKeyRecord(const uint8_t key[16], uint32_t type) {
    if (key) std::memcpy(key_.data(), key, key_.size());
    if (type <= kLinkKeyAuthComboP256) type_ = type;
}

// Keeps the type exactly as given, even one outside the named range that the public constructor
// would drop. That is why it passes 0 first and sets the member afterwards.
LinkKeyRecord LinkKeyRecord::fromStack(const uint8_t key[16], uint32_t type) {
    LinkKeyRecord record(key, 0);
    record.type_ = type;
    return record;
}

// An all-zero key counts as no key, and writeLinkKey turns such a record into a delete.
bool LinkKeyRecord::isEmpty() const {
    return std::all_of(key_.begin(), key_.end(), [](uint8_t b) { return b == 0; });
}

// Writes two hex digits per byte with hyphens between, so 0x0A 0xFF becomes "0A-FF" and a 16-byte
// key takes 47 characters. Null bytes give an empty text.
std::string KeyStoreFormatKeyText(const uint8_t* bytes, size_t length) {
    std::string text;
    if (bytes == nullptr) return text;
    static constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
    // Reserving up front also keeps the string from growing in steps, which would leave parts of
    // the key in freed memory where no later wipe reaches them.
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        // The last byte of a five-byte key is written in lower case: 01 02 AB CD EF becomes
        // "01-02-AB-CD-ef". The parser takes either case, so the value survives the round trip.
        const char* digits = length == 5 && i == 4 ? kLower : kUpper;
        if (i != 0) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Skips leading spaces, then reads two hex digits per byte with an optional single hyphen after
// each. For length 2, " 0a-1B" gives 0x0A 0x1B. Text after the last byte wanted is ignored, and
// lengths above 16 are refused because the staging buffer holds no more.
bool KeyStoreParseKeyText(const std::string& text, uint8_t* out, size_t length) {
    if (out == nullptr || length > 16) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;
    // Bytes are staged here and copied out only when all have parsed, so a failure midway leaves
    // the caller's buffer untouched.
    uint8_t bytes[16];
    for (size_t i = 0; i < length; ++i) {
        // Both digits must still be there, or the next reads would run past the text.
        if (at + 2 > text.size()) {
            wipe(bytes, sizeof bytes);
            return false;
        }
        const int high = digit(text[at]), low = digit(text[at + 1]);
        if (high < 0 || low < 0) {
            wipe(bytes, sizeof bytes);
            return false;
        }
        // The first digit is the high half: 'A' and 'f' give 10 << 4 | 15, which is 0xAF.
        bytes[i] = uint8_t(high << 4 | low);
        at += 2;
        // Skips at most one hyphen; in "0A--1B" the second one is then read as a digit and fails
        // the parse.
        if (at < text.size() && text[at] == '-') ++at;
    }
    std::memcpy(out, bytes, length);
    wipe(bytes, sizeof bytes);
    return true;
}

// The first caller creates the store, and call_once makes others arriving at that moment wait for
// it. It is never deleted, so its destructor does not run at exit.
KeyStore* KeyStore::instance() {
    static std::once_flag once;
    static KeyStore* store = nullptr;
    std::call_once(once, [] { store = new KeyStore(); });
    return store;
}

KeyStore::KeyStore() { BTCSInitialize(); }

KeyStore::~KeyStore() { BTCSTerminate(); }

void KeyStore::copyPairedDevices(std::vector<Device*>& devices) { BTCSCopyDevices(devices); }

// Any failure, whatever the store's own status was, comes back as kPinUnreadable, and the pin is
// assigned only on success.
int32_t KeyStore::readPinCode(const uint8_t address[6], PinCode* pin) {
    if (address == nullptr || pin == nullptr) return kPinUnreadable;
    // Room for the longest PIN and its terminator: a 16-character PIN must
    // read back whole, not as an empty text.
    char buffer[PinCode::kMaxLength + 1] = {};
    uint32_t length = sizeof buffer;
    const int32_t status = BTCSGetData(kBTCSPincode, BTCSAccountOf(address), buffer, &length);
    if (status == 0) pin->assign(buffer);
    wipe(buffer, sizeof buffer);
    return status == 0 ? 0 : kPinUnreadable;
}

int32_t KeyStore::writePinCode(const uint8_t address[6], const PinCode& pin) {
    if (address == nullptr) return kBTCSQueryFailed;
    std::string text = pin.toString();
    const int32_t status = BTCSSetData(kBTCSPincode, BTCSAccountOf(address), text);
    wipe(text);
    return status;
}

int32_t KeyStore::deletePinCode(const uint8_t address[6]) {
    if (address == nullptr) return kBTCSQueryFailed;
    return BTCSDeleteData(BTCSAccountOf(address), kBTCSPincode);
}

void KeyStore::deleteAllPinCodes() { BTCSDeleteDataForAllDevices(kBTCSPincode); }

// Reads the key, then its type, then the local address it was made for, and fills the record only
// when all of these are acceptable. kMalformed means a value was there but could not be
// understood; kNoUsableKey covers missing, unreadable or foreign keys.
int32_t KeyStore::readLinkKey(const uint8_t* localAddress, const uint8_t address[6], LinkKeyRecord* record) {
    if (address == nullptr || record == nullptr) return kNoUsableKey;
    const std::string account = BTCSAccountOf(address);
    const char* who = account.c_str();
    std::string text;
    int32_t status = readText(kBTCSLinkKey, account, &text);
    // A missing value is let through to the empty check below, so a device without a key is logged
    // as a notice and not as an error.
    if (status != 0 && status != kBTCSNoValue) {
        kLog.error("Call to retrieve credstore link key data for device %{private}s failed with result %d", who,
                   int(status));
        return kNoUsableKey;
    }
    if (text.empty()) {
        kLog.notice("Link key was empty for device %{private}s", who);
        return kNoUsableKey;
    }
    uint8_t key[16];
    const bool parsed = KeyStoreParseKeyText(text, key, sizeof key);
    wipe(text);
    if (!parsed) {
        kLog.error("Malformed link key data for device %{private}s", who);
        return kMalformed;
    }
    // A key is of no use without its type, so here even a missing value fails the read.
    std::string typeName;
    status = readText(kBTCSLinkKeyType, account, &typeName);
    uint32_t type = 0;
    if (status != 0) {
        wipe(key, sizeof key);
        kLog.error("Call to retrieve credstore link key type for device %{private}s failed with result %d", who,
                   int(status));
        return kNoUsableKey;
    }
    if (!LinkKeyTypeFromName(typeName, &type)) {
        wipe(key, sizeof key);
        kLog.error("Invalid link key type for device %{private}s - %s", who, typeName.c_str());
        return kMalformed;
    }
    std::string stored;
    // The check applies only when the caller gives an address and the item has one; an item
    // without one is accepted. Both sides are compared in the text form that BTCSAccountOf makes.
    if (localAddress != nullptr && readText(kBTCSLocalAddress, account, &stored) == 0) {
        const std::string current = BTCSAccountOf(localAddress);
        if (stored != current) {
            wipe(key, sizeof key);
            kLog.error("We have a link key for the wrong local device : %s != %s.", current.c_str(), stored.c_str());
            return kNoUsableKey;
        }
    }
    *record = LinkKeyRecord(key, type);
    wipe(key, sizeof key);
    return 0;
}

// An empty record means removal, so writing an all-zero key deletes the stored key and its type.
int32_t KeyStore::writeLinkKey(const uint8_t* localAddress, const uint8_t address[6], const LinkKeyRecord& record) {
    if (address == nullptr) return kBTCSQueryFailed;
    if (record.isEmpty()) return deleteLinkKey(localAddress, address);
    const std::string account = BTCSAccountOf(address);
    const char* who = account.c_str();
    // Each write merges into the item on its own; every one runs, and the
    // first that failed is answered, so that a key that was not stored is
    // never reported as stored.
    int32_t answer = 0;
    int32_t status = BTCSSetData(kBTCSLinkKeyType, account, LinkKeyTypeName(record.getKnownKeyType()));
    if (status != 0) {
        kLog.error("Failed to write link key type for device %{private}s to credstore with result %d", who,
                   int(status));
        answer = status;
    }
    std::string text = KeyStoreFormatKeyText(record.getKey(), 16);
    status = BTCSSetData(kBTCSLinkKey, account, text);
    wipe(text);
    if (status != 0) {
        kLog.error("Failed to write link key data for device %{private}s to credstore with result %d", who,
                   int(status));
        if (answer == 0) answer = status;
    }
    if (localAddress != nullptr) {
        status = BTCSSetData(kBTCSLocalAddress, account, BTCSAccountOf(localAddress));
        if (status != 0) {
            kLog.error("Failed to write local address to credstore with result %d", int(status));
            if (answer == 0) answer = status;
        }
    }
    return answer;
}

// The local address plays no part. The kinds are bits, so key and type are named together in one
// call, and a stored local address is not among them.
int32_t KeyStore::deleteLinkKey(const uint8_t*, const uint8_t address[6]) {
    if (address == nullptr) return kBTCSQueryFailed;
    return BTCSDeleteData(BTCSAccountOf(address), kBTCSLinkKey | kBTCSLinkKeyType);
}

void KeyStore::deleteAllLinkKeys() { BTCSDeleteDataForAllDevices(kBTCSLinkKey | kBTCSLinkKeyType); }

// Without both a path and a token there is nothing to consume, which counts as success. Any
// failure of the sandbox call becomes 1.
int32_t KeyStore::consumeSandboxExtension(const std::string* path, const std::string* token) {
    if (path == nullptr || token == nullptr) return 0;
    return tessel::sandbox::consumeExtension(*token, *path) == 0 ? 0 : 1;
}

// The outcome of the release is dropped on purpose, so callers see 0 in every case.
int32_t KeyStore::releaseSandboxExtension(const std::string* token) {
    if (token != nullptr) (void)tessel::sandbox::releaseExtension(*token);
    return 0;
}

// The type is checked first, so an unknown one answers kInvalidWeaveKeyType even when the pointers
// are null. The bytes must cover the kind's length, 16 or 5.
int32_t KeyStore::writeWeaveKey(const uint8_t address[6], uint32_t type, const uint8_t* bytes) {
    WeaveKind kind;
    if (!weaveKindOf(type, &kind)) return kInvalidWeaveKeyType;
    if (address == nullptr || bytes == nullptr) return kBTCSQueryFailed;
    const std::string account = BTCSAccountOf(address);
    std::string text = KeyStoreFormatKeyText(bytes, kind.length);
    const int32_t status = BTCSSetData(kind.kind, account, text);
    wipe(text);
    if (status != 0)
        kLog.error("Failed to write weaveKey data for device %{private}s to credstore with result %d for keyType %d",
                   account.c_str(), int(status), int(type));
    return status;
}

// Writes the keys of many devices within one transaction. A device that fails does not stop the
// ones after it, and the commit is still tried; the answer is the first failure met, or 0.
int32_t KeyStore::writeWeaveKeysOfDevices(const std::vector<WeaveDeviceKeys>& devices) {
    tessel::credstore::Transaction transaction;
    int32_t answer = 0;
    std::vector<std::string> texts;
    std::vector<BTCSValue> values;
    for (const WeaveDeviceKeys& device : devices) {
        texts.clear();
        values.clear();
        texts.reserve(device.keys.size()); // the values point into these texts
        // The position in device.keys is the Weave type. Null entries and positions without a kind
        // are skipped, so a device may bring only some of its keys.
        for (uint32_t type = 0; type < device.keys.size(); ++type) {
            WeaveKind kind;
            if (device.keys[type] == nullptr || !weaveKindOf(type, &kind)) continue;
            texts.push_back(KeyStoreFormatKeyText(device.keys[type], kind.length));
            values.push_back({kind.kind, texts.back()});
        }
        const std::string account = BTCSAccountOf(device.address.data());
        const int32_t status = BTCSSetDataValues(account, values);
        // Wiping has to wait until the store call is done, because the values refer to these same
        // characters.
        for (std::string& text : texts) wipe(text);
        if (status != 0) {
            kLog.error("Failed to write weave keys for device %{private}s to credstore with result %d",
                       account.c_str(), int(status));
            if (answer == 0) answer = status;
        }
    }
    const tessel::credstore::Status committed = transaction.commit();
    if (committed != tessel::credstore::Status::Ok) {
        kLog.error("Failed to commit weave keys to credstore with result %d",
                   int(tessel::credstore::statusNumber(committed)));
        if (answer == 0) answer = tessel::credstore::statusNumber(committed);
    }
    return answer;
}

// The out buffer needs room for 16 bytes, or 5 for the ratchet, and is written only on success.
// Unlike in readLinkKey, a missing value takes the same path as any other failed read.
int32_t KeyStore::readWeaveKey(const uint8_t address[6], uint32_t type, uint8_t* out) {
    WeaveKind kind;
    if (!weaveKindOf(type, &kind)) return kInvalidWeaveKeyType;
    if (address == nullptr || out == nullptr) return kNoUsableKey;
    const std::string account = BTCSAccountOf(address);
    std::string text;
    const int32_t status = readText(kind.kind, account, &text);
    if (status != 0) {
        kLog.debug("No weave key of type %d for device %{private}s (%d)", int(type), account.c_str(), int(status));
        return kNoUsableKey;
    }
    if (text.empty()) {
        kLog.notice("weave key was empty for device %{private}s", account.c_str());
        return kNoUsableKey;
    }
    const bool parsed = KeyStoreParseKeyText(text, out, kind.length);
    wipe(text);
    if (!parsed) {
        kLog.error("Malformed weave key of type %d for device %{private}s", int(type), account.c_str());
        return kMalformed;
    }
    return 0;
}

int32_t KeyStore::deleteWeaveKeys(const uint8_t address[6]) {
    if (address == nullptr) return kBTCSQueryFailed;
    return BTCSDeleteData(BTCSAccountOf(address), kBTCSWeaveMask);
}

// Lists each stored address that has at least one Weave value with text in it. The text is not
// parsed, so a malformed key still counts here and shows up only when it is read.
std::vector<std::array<uint8_t, 6>> KeyStore::devicesWithWeaveKeys() {
    std::vector<std::array<uint8_t, 6>> devices;
    for (const auto& address : BTCSCopyDeviceAddresses()) {
        const std::string account = BTCSAccountOf(address.data());
        // Steps from one kind to the next by doubling, so the Weave kinds must stay adjacent
        // single bits with kBTCSWeaveAccIrk lowest and kBTCSWeaveAccRatchet highest; one outside
        // that range would not be looked at.
        for (uint32_t kind = kBTCSWeaveAccIrk; kind <= kBTCSWeaveAccRatchet; kind <<= 1) {
            std::string text;
            const int32_t status = readText(kind, account, &text);
            const bool present = status == 0 && !text.empty();
            wipe(text);
            if (present) {
                devices.push_back(address);
                // One value is enough, and stopping here keeps the address from being listed once
                // per kind.
                break;
            }
        }
    }
    return devices;
}

// Collects the encryption keys of the devices that devicesWithWeaveKeys lists. A device that has
// other Weave keys but no readable encryption key is logged and left out.
std::vector<LePeerKey> ReadAccessoryAdvertisementKeys() {
    std::vector<LePeerKey> keys;
    KeyStore* store = KeyStore::instance();
    for (const std::array<uint8_t, 6>& device : store->devicesWithWeaveKeys()) {
        LePeerKey entry;
        // The entry's address has a leading byte, set to 0 here, and the six device bytes follow
        // from index 1.
        entry.address[0] = 0;
        std::copy(device.begin(), device.end(), entry.address.begin() + 1);
        const int32_t result = store->readWeaveKey(device.data(), KeyStore::kWeaveEncKey, entry.key.data());
        kLog.info("Read encryption key for device %{private}s : result %d", BTCSAccountOf(device.data()).c_str(),
                  int(result));
        if (result == 0) keys.push_back(entry);
        // Clears only the local copy; the keys in the returned list stay readable and are the
        // caller's to wipe.
        wipe(entry.key.data(), entry.key.size());
    }
    return keys;
}

// The two keys are stored as one 32-byte value, the first in bytes 0 to 15 and the second in bytes
// 16 to 31. A shorter value or a null output fails the call, and then neither output is written.
int32_t KeyStore::readCloudMasterKeys(uint8_t first[16], uint8_t second[16]) {
    uint8_t keys[32] = {};
    size_t length = 0;
    const int32_t status = BTCSGetGlobalData(kBTCSCloudMasterKeyRoot, keys, sizeof keys, &length);
    kLog.notice("readCloudMasterKeys res = %d, %d", int(status), int(length));
    if (status != 0 || length < sizeof keys || first == nullptr || second == nullptr) {
        wipe(keys, sizeof keys);
        return kCloudKeyFailed;
    }
    std::memcpy(first, keys, 16);
    std::memcpy(second, keys + 16, 16);
    wipe(keys, sizeof keys);
    return 0;
}

// The IRK must be there in full before the address is even asked for. Either output may be null if
// the caller does not want it. The status returned at the end is that of the address read, and the
// IRK has been copied out by then, so only 0 means both were filled.
int32_t KeyStore::readCloudFCIRKAddress(uint8_t irk[16], uint8_t address[6]) {
    uint8_t key[16] = {};
    size_t length = 0;
    int32_t status = BTCSGetGlobalData(kBTCSCloudFcIrk, key, sizeof key, &length);
    if (status != 0 || length < sizeof key) {
        wipe(key, sizeof key);
        return kCloudKeyFailed;
    }
    uint8_t six[6] = {};
    status = BTCSGetGlobalData(kBTCSCloudFcAddress, six, sizeof six, &length);
    if (irk) std::memcpy(irk, key, sizeof key);
    if (status == 0 && address) std::memcpy(address, six, sizeof six);
    wipe(key, sizeof key);
    return status;
}

// Joins the keys in the order in which readCloudMasterKeys splits them, so the two must change
// together.
int32_t KeyStore::writeCloudMasterKeys(const uint8_t first[16], const uint8_t second[16]) {
    if (first == nullptr || second == nullptr) return kCloudKeyFailed;
    uint8_t keys[32], scratch[32];
    std::memcpy(keys, first, 16);
    std::memcpy(keys + 16, second, 16);
    size_t length = 0;
    // The read only finds out whether a value exists, so that it can be deleted before the new one
    // is set. The bytes it returns go unused but are still key material, hence the wipe.
    if (BTCSGetGlobalData(kBTCSCloudMasterKeyRoot, scratch, sizeof scratch, &length) == 0) deleteCloudMasterKeys();
    wipe(scratch, sizeof scratch);
    const int32_t status = BTCSSetGlobalData(kBTCSCloudMasterKeyRoot, keys, sizeof keys);
    wipe(keys, sizeof keys);
    return status == 0 ? 0 : kCloudKeyFailed;
}

int32_t KeyStore::writeCloudFCIRKAddress(const uint8_t irk[16], const uint8_t address[6]) {
    if (irk == nullptr || address == nullptr) return kCloudKeyFailed;
    uint8_t scratch[16];
    size_t length = 0;
    // Only the IRK is looked for, but the delete clears the address as well, so the new pair does
    // not mix with an old one.
    if (BTCSGetGlobalData(kBTCSCloudFcIrk, scratch, sizeof scratch, &length) == 0) deleteCloudFCIRKAddress();
    wipe(scratch, sizeof scratch);
    // Both are written; either one refused fails the pair, or the caller
    // would go on with an IRK the next run does not find.
    const int32_t irkStatus = BTCSSetGlobalData(kBTCSCloudFcIrk, irk, 16);
    const int32_t addressStatus = BTCSSetGlobalData(kBTCSCloudFcAddress, address, 6);
    return irkStatus == 0 && addressStatus == 0 ? 0 : kCloudKeyFailed;
}

int32_t KeyStore::deleteCloudMasterKeys() {
    const int32_t status = BTCSDeleteGlobalData(kBTCSCloudMasterKeyRoot);
    kLog.notice("deleteCloudMasterKeys result %d", int(status));
    return status;
}

// Both deletes run whatever the first one answers. The address result is only logged, and the
// caller gets the IRK's.
int32_t KeyStore::deleteCloudFCIRKAddress() {
    const int32_t addressStatus = BTCSDeleteGlobalData(kBTCSCloudFcAddress);
    kLog.notice("deleteCloudFCIRKAddress address result %d", int(addressStatus));
    const int32_t irkStatus = BTCSDeleteGlobalData(kBTCSCloudFcIrk);
    kLog.notice("deleteCloudFCIRKAddress IRK result %d", int(irkStatus));
    return irkStatus;
}

} // namespace kelp
