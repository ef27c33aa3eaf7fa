// The key store's credential-store items of the LE side: the global root
// keys ("BluetoothGlobal", one item per kind, its dictionary's "KEY") and
// the per-device LE keys ("BluetoothLE" and its synchronizable copy
// "BluetoothLESync"; the device's address text as account, its UUID text
// as label). Item data is a binary property list; every item carries the
// daemon's access group. Key bytes are never logged: logs name the kind or
// key type, the length and whether it is present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_device.h"

namespace kelp {

inline constexpr const char* kBTCSGlobalGroup = "BluetoothGlobal";
inline constexpr const char* kBTCSLocalGroup = "BluetoothLE";
inline constexpr const char* kBTCSSyncGroup = "BluetoothLESync";
inline constexpr const char* kBTCSAccessGroup = "com.corvex.bluetooth";

// Statuses of these functions besides 0.
inline constexpr int32_t kBTCSNoMemory = 4;
inline constexpr int32_t kBTCSInvalidKind = -65001;
inline constexpr int32_t kBTCSNotFound = -65004; // missing, damaged, or not data
// The store cannot be read now (the platform's upgrade-pending answer). The
// stand-in gives it whenever its database cannot be read, so that a caller
// never takes a passing failure for a missing key and generates over it.
inline constexpr int32_t kBTCSUpgradePending = -34019;
// The synchronizable group before the first unlock since boot.
inline constexpr int32_t kBTCSInteractionNotAllowed = -25308;
// A write the store refused.
inline constexpr int32_t kBTCSStoreError = -65002;

// Kinds of global keys (3 is not one).
inline constexpr int32_t kBTCSEncryptionRoot = 1;
inline constexpr int32_t kBTCSIdentityRoot = 2;
inline constexpr int32_t kBTCSCloudMasterKeyRoot = 4;
inline constexpr int32_t kBTCSCloudPrivateKeyRoot = 5;
inline constexpr int32_t kBTCSCloudPublicKeyRoot = 6;
inline constexpr int32_t kBTCSCloudNonceRoot = 7;
inline constexpr int32_t kBTCSCloudFcIrk = 8;
inline constexpr int32_t kBTCSCloudFcAddress = 9;
// The item name of a kind; null for an invalid kind.
const char* BTCSGlobalKeyName(int32_t kind);

// Reads the kind's bytes into buffer (at most capacity; a longer key is
// kBTCSNotFound, as the callers check lengths) and their length.
int32_t BTCSGetGlobalKey(int32_t kind, uint8_t* buffer, size_t capacity, size_t* length);
int32_t BTCSSetGlobalKey(int32_t kind, const uint8_t* bytes, size_t length);

// Where an LE key type is kept in a device's item: its container (null:
// the top level) and key. Null for the types that are never stored.
struct BTCSLeKeyName {
    const char* container;
    const char* key;
};
const BTCSLeKeyName* BTCSLeKeyNameFor(int32_t keyType);
// The remote IRK, the only type the synchronizable group holds.
inline constexpr int32_t kBTCSRemoteIrkType = 10;

// Device UUID (label) to address (account) of the group's items; items
// whose address parses to zero or whose label is not a UUID are skipped and
// logged. None when the group cannot be listed (the store unreadable, the
// synchronizable group before the first unlock).
std::optional<std::map<LeDeviceUuid, uint64_t>> BTCSCopyLEAddresses(bool synchronizable);

// One key type of a device from both groups; a status other than 0 comes
// with no bytes. A damaged item is skipped (logged) and answers kBTCSNotFound.
struct BTCSLeData {
    int32_t localStatus = kBTCSNotFound;
    std::vector<uint8_t> local;
    int32_t syncedStatus = kBTCSNotFound;
    std::vector<uint8_t> synced;
    bool damaged = false; // an item of either group did not decode
    ~BTCSLeData();        // wipes the copies
};
BTCSLeData BTCSCopyLEData(uint64_t address, int32_t keyType);
// Stores one key type (length 0: removes it) in the device's local item,
// or for the remote IRK with `synchronizable` in the synchronizable one; an
// item left empty is deleted. A damaged item is replaced.
int32_t BTCSSetLEData(uint64_t address, const LeDeviceUuid& uuid, int32_t keyType, const uint8_t* bytes,
                      size_t length, bool synchronizable);
// Deletes the device's item in the local, then the synchronizable group
// (failures logged only).
void BTCSDeleteLEData(uint64_t address);

// ---- Classic device items ("KelpClient", the device address as
// "%02X:%02X:%02X:%02X:%02X:%02X" as account): a dictionary of text values,
// each selected by one kind bit.
inline constexpr const char* kBTCSClassicGroup = "KelpClient";
inline constexpr int32_t kBTCSPincode = 1;
inline constexpr int32_t kBTCSLinkKey = 2;
inline constexpr int32_t kBTCSLinkKeyType = 4;
inline constexpr int32_t kBTCSLocalAddress = 8;
inline constexpr int32_t kBTCSWeaveAccIrk = 16;
inline constexpr int32_t kBTCSWeaveAccEncKey = 32;
inline constexpr int32_t kBTCSWeaveAccKey = 64;
inline constexpr int32_t kBTCSWeaveAccHint = 128;
inline constexpr int32_t kBTCSWeaveAccRatchet = 256;
// The device has no classic item.
inline constexpr int32_t kBTCSNoDeviceItem = -65002;
// The item lacks the value, or it is not text.
inline constexpr int32_t kBTCSNoValue = 155;
// The dictionary key of one kind bit; null unless exactly one known bit.
const char* BTCSClassicKeyName(int32_t kind);
// One value of the device's item (merged into what the item holds).
int32_t BTCSSetData(int32_t kind, const std::string& account, const std::string& text);
// 0, kBTCSInvalidKind, kBTCSNoDeviceItem, kBTCSNoValue or the store's
// "try later" (kBTCSUpgradePending).
int32_t BTCSGetData(int32_t kind, const std::string& account, std::string* text);
// Removes the values of the kind bits in `mask`; an item left empty goes.
int32_t BTCSDeleteData(const std::string& account, int32_t mask);
// The accounts of every classic item.
std::vector<std::string> BTCSCopyDevices();
// Decodes a classic item's data into its text values by kind; false, with
// nothing filled, for data that is not a dictionary. A value that is not
// text counts as missing.
bool BTCSParseClassicItem(const uint8_t* bytes, size_t length, std::map<int32_t, std::string>* values);

// Decodes an LE item's data into key type and bytes (what a device's item
// holds, by the names above); false, with nothing filled, for data that is
// not such an item. Unknown keys are ignored; a known key whose value is
// not data makes the item damaged.
bool BTCSParseLEItem(const uint8_t* bytes, size_t length, std::map<int32_t, std::vector<uint8_t>>* keys);

} // namespace kelp
