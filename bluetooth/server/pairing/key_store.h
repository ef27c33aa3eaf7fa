// The key store: the daemon's one interface to stored Bluetooth secrets
// above the credential-store layer (le/credstore_keys.h). PIN codes, classic
// link keys and the five Weave accessory keys of each device live in the
// device's "KelpClient" item as text; the cloud master keys and the cloud
// fast-connect IRK and address in "BluetoothGlobal". The key store turns key
// bytes into those texts and back, checks what it reads (format, key type,
// the controller the key belongs to) and answers a few result codes. It
// keeps no state: callers serialise (the security manager under its state
// lock). No key, PIN or key text is ever logged.
//
// A device is named by its 6-byte address, most significant byte first,
// kept as the account "%02X:%02X:%02X:%02X:%02X:%02X".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/pairing/pin_code.h"

namespace kelp {

struct LePeerKey;

class Device;

// Link key types and their names in "LinkKeyType" (matched exactly).
enum LinkKeyType : uint32_t {
    kLinkKeyCombo = 0,
    kLinkKeyLocal = 1,
    kLinkKeyRemote = 2,
    kLinkKeyDebugCombo = 3,
    kLinkKeyUnauthenticated = 4,
    kLinkKeyAuthenticated = 5,
    kLinkKeyChangedCombo = 6,
    kLinkKeyUnauthComboP256 = 7,
    kLinkKeyAuthComboP256 = 8,
};
// The name of a type 0..8; null otherwise.
const char* LinkKeyTypeName(uint32_t type);
// The type of a name; false for any other text.
bool LinkKeyTypeFromName(const std::string& name, uint32_t* type);

// A link key in the byte order the stack delivers it, and its type.
class LinkKeyRecord {
public:
    LinkKeyRecord();
    // Keeps the type only when it is 0..8 (else 0).
    LinkKeyRecord(const uint8_t key[16], uint32_t type);
    // A key from the stack's new-link-key event: the type as it came.
    static LinkKeyRecord fromStack(const uint8_t key[16], uint32_t type);
    LinkKeyRecord(const LinkKeyRecord& other) = default;
    LinkKeyRecord& operator=(const LinkKeyRecord& other) = default;
    ~LinkKeyRecord() = default;

    const uint8_t* getKey() const { return key_.data(); }
    uint32_t getKeyType() const { return type_; }
    // The type, or UnAuthenticated (4) for a value above 8.
    uint32_t getKnownKeyType() const { return type_ > kLinkKeyAuthComboP256 ? kLinkKeyUnauthenticated : type_; }
    // All 16 key bytes zero, whatever the type.
    bool isEmpty() const;

private:
    std::array<uint8_t, 16> key_{};
    uint32_t type_ = 0;
};

// Key texts: the bytes as upper-case hexadecimal pairs joined by "-"; the
// 5-byte Weave ratchet writes its last pair in lower case.
std::string KeyStoreFormatKeyText(const uint8_t* bytes, size_t length);
// Reads `length` bytes of a key text: blanks first, then two hexadecimal
// digits (either case) per byte, a single "-" after a pair skipped, the rest
// after the last byte ignored. Fills `out` only when the whole key parsed.
bool KeyStoreParseKeyText(const std::string& text, uint8_t* out, size_t length);

class KeyStore {
public:
    // Results besides 0 and the credential-store layer's codes.
    static constexpr int32_t kCloudKeyFailed = 1;
    static constexpr int32_t kUnsupported = 2;
    static constexpr int32_t kInvalidWeaveKeyType = 3;
    static constexpr int32_t kNoUsableKey = 150;
    static constexpr int32_t kMalformed = 151;
    static constexpr int32_t kPinUnreadable = 155;

    // Weave key types.
    static constexpr uint32_t kWeaveKey = 0, kWeaveHint = 1, kWeaveIrk = 2, kWeaveEncKey = 3, kWeaveRatchet = 4;

    static KeyStore* instance();
    KeyStore();
    virtual ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Appends the devices of every classic item.
    virtual void copyPairedDevices(std::vector<Device*>& devices);
    // 0 or 155.
    virtual int32_t readPinCode(const uint8_t address[6], PinCode* pin);
    virtual int32_t writePinCode(const uint8_t address[6], const PinCode& pin);
    virtual int32_t deletePinCode(const uint8_t address[6]);
    virtual void deleteAllPinCodes();
    virtual int32_t unsupportedOperation1() { return kUnsupported; }
    virtual int32_t unsupportedOperation2() { return kUnsupported; }
    // 0, 150 or 151; `localAddress` is the controller's (null: not known,
    // the stored one is not compared). Nothing is delivered unless the key
    // parsed, its type is known and it belongs to this controller.
    virtual int32_t readLinkKey(const uint8_t* localAddress, const uint8_t address[6], LinkKeyRecord* record);
    // An all-zero key deletes the device's link key instead. The answer is
    // the first failed write's (type, key, local address); with a null
    // `localAddress` none is stored.
    virtual int32_t writeLinkKey(const uint8_t* localAddress, const uint8_t address[6], const LinkKeyRecord& record);
    virtual int32_t deleteLinkKey(const uint8_t* localAddress, const uint8_t address[6]);
    virtual void deleteAllLinkKeys();
    // A file-system extension token of the platform sandbox for `path`: 0
    // when consumed (or when either is missing, with nothing done), 1 when
    // the sandbox refused it.
    virtual int32_t consumeSandboxExtension(const std::string* path, const std::string* token);
    virtual int32_t releaseSandboxExtension(const std::string* token);
    // 16 bytes, 5 for the ratchet. Write: the code, or 3 for a type above 4.
    virtual int32_t writeWeaveKey(const uint8_t address[6], uint32_t type, const uint8_t* bytes);
    // 0, 3, 150 or 151; `out` untouched unless 0.
    virtual int32_t readWeaveKey(const uint8_t address[6], uint32_t type, uint8_t* out);
    virtual int32_t deleteWeaveKeys(const uint8_t address[6]);
    // The Weave keys of one device, indexed by Weave key type; a null key is left as stored.
    struct WeaveDeviceKeys {
        std::array<uint8_t, 6> address{};
        std::array<const uint8_t*, 5> keys{};
    };
    // Writes the keys of every device that changed, all in one durable
    // transaction: 0 once every one is stored, else the first failure's code.
    virtual int32_t writeWeaveKeysOfDevices(const std::vector<WeaveDeviceKeys>& devices);
    // Two 16-byte keys; 0 or 1.
    virtual int32_t readCloudMasterKeys(uint8_t first[16], uint8_t second[16]);
    // A 16-byte IRK and a 6-byte address; the address read's code (1 when
    // the IRK cannot be read, with nothing written out).
    virtual int32_t readCloudFCIRKAddress(uint8_t irk[16], uint8_t address[6]);
    virtual int32_t writeCloudMasterKeys(const uint8_t first[16], const uint8_t second[16]);
    virtual int32_t writeCloudFCIRKAddress(const uint8_t irk[16], const uint8_t address[6]);
    virtual int32_t deleteCloudMasterKeys();
    virtual int32_t deleteCloudFCIRKAddress();

    // The devices whose item holds any Weave key (the LE security manager
    // reloads its accessory IRK cache from them).
    std::vector<std::array<uint8_t, 6>> devicesWithWeaveKeys();
};

// The advertisement keys of the accessories the store holds a Weave
// encryption key for, each under the accessory's public address; what the
// LE observer decrypts their status advertisements with.
std::vector<LePeerKey> ReadAccessoryAdvertisementKeys();

} // namespace kelp
