// The credential-store layer of the key store: every Bluetooth secret of
// the daemon as a generic-password item of the system credential store
// (platform/credstore). Groups (the item's service): "KelpClient" for the
// classic items of devices, "BluetoothLE" and its synchronizable copy
// "BluetoothLESync" for the LE keys of devices, "BluetoothGlobal" for the
// device-independent keys. Every item this layer writes carries the access
// group "com.corvex.bluetooth"; its value is a binary property list whose
// root is a dictionary.
//
// The layer keeps no state: each call is one whole exchange with the store,
// and callers serialise with their own locks. Key material is never logged:
// logs name the device, the kind and the status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/server/le/le_device.h"
#include "platform/primlib/values.h"

namespace kelp {

class Device;

inline constexpr const char* kBTCSClassicGroup = "KelpClient";
inline constexpr const char* kBTCSLocalGroup = "BluetoothLE";
inline constexpr const char* kBTCSSyncGroup = "BluetoothLESync";
inline constexpr const char* kBTCSGlobalGroup = "BluetoothGlobal";
inline constexpr const char* kBTCSAccessGroup = "com.corvex.bluetooth";
// The sync view of the synchronizable items.
inline constexpr const char* kBTCSSyncViewHint = "PCS-MasterKey";

// Results (0 is success). The credential store's own statuses pass through
// with its numbers (platform/credstore's statusNumber).
inline constexpr int32_t kBTCSNoMemory = 4;         // a dictionary or data object cannot be made
inline constexpr int32_t kBTCSInvalidKind = -65001; // invalid kind or index
inline constexpr int32_t kBTCSNoDeviceItem = -65002; // the device has no classic item
inline constexpr int32_t kBTCSNotFound = -65004;    // a global item missing or without its "KEY" data
inline constexpr int32_t kBTCSNoValue = 155;        // the classic item lacks the value, or it is not text
inline constexpr int32_t kBTCSQueryFailed = -67693; // the query cannot be built
// The store cannot be used now: stop at once, write nothing, and never take
// it for a missing key (a caller would make a new one over it).
inline constexpr int32_t kBTCSUpgradePending = -34019;
inline constexpr int32_t kBTCSDuplicateItem = -25299;
inline constexpr int32_t kBTCSItemNotFound = -25300;
// The synchronizable group before the first unlock since boot.
inline constexpr int32_t kBTCSInteractionNotAllowed = -25308;

// The key store's hooks; they do nothing and answer 0.
int32_t BTCSInitialize();
int32_t BTCSTerminate();

// ---- Items ------------------------------------------------------------------------------
// `service` null means "KelpClient".

// The item's dictionary, with the lookup's status in `status`: none and
// -25300 when there is no item, none and the store's status on a failure,
// none and 0 when the value is not a dictionary (it reads as missing). An
// item of another access group is moved into ours first.
tessel::prim::Ref<tessel::prim::Dictionary> _BTCSGetDataCopy(int32_t* status, const std::string& account,
                                                             const char* service, bool synchronizable);
// Writes the dictionary as the item's value: updates the item when there is
// one, adds it otherwise. An empty dictionary is never written.
int32_t _BTCSSetData(const std::string& account, const char* label, const tessel::prim::Dictionary& dictionary,
                     const char* service, bool synchronizable);
int32_t _BTCSDeleteItem(const std::string& account, const char* service, bool synchronizable);

// ---- Classic device items ("KelpClient", account "%02X:%02X:%02X:%02X:%02X:%02X") ----------
// One text value per kind bit.
inline constexpr uint32_t kBTCSPincode = 1;
inline constexpr uint32_t kBTCSLinkKey = 2;
inline constexpr uint32_t kBTCSLinkKeyType = 4;
inline constexpr uint32_t kBTCSLocalAddress = 8;
inline constexpr uint32_t kBTCSWeaveAccIrk = 16;
inline constexpr uint32_t kBTCSWeaveAccEncKey = 32;
inline constexpr uint32_t kBTCSWeaveAccKey = 64;
inline constexpr uint32_t kBTCSWeaveAccHint = 128;
inline constexpr uint32_t kBTCSWeaveAccRatchet = 256;
inline constexpr uint32_t kBTCSWeaveMask =
    kBTCSWeaveAccIrk | kBTCSWeaveAccEncKey | kBTCSWeaveAccKey | kBTCSWeaveAccHint | kBTCSWeaveAccRatchet;

// The dictionary key of a kind; null unless the kind is exactly one of the
// nine bits.
const char* BTCSClassicKeyName(uint32_t kind);
// The account text of a device address (most significant byte first).
std::string BTCSAccountOf(const uint8_t address[6]);

// Stores one value, merged into what the item holds.
int32_t BTCSSetData(uint32_t kind, const std::string& account, const std::string& text);
// Stores several values of one item with one read and at most one write:
// none when the item holds them all already.
struct BTCSValue {
    uint32_t kind;
    std::string_view text;
};
int32_t BTCSSetDataValues(const std::string& account, const std::vector<BTCSValue>& values);
// Reads one value into `buffer` as a terminated UTF-8 string. In: `length`
// is the buffer's capacity in bytes; out: the text's length in characters
// (0 with an empty buffer when the item or the value is missing). A text
// that does not fit with its terminator leaves the buffer empty.
int32_t BTCSGetData(uint32_t kind, const std::string& account, char* buffer, uint32_t* length);
// Removes the values whose kind bits are in `mask` ("LocalAddress" only
// when it is all that is left); an item left empty is deleted.
int32_t BTCSDeleteData(const std::string& account, uint32_t mask);
void BTCSDeleteDataForAllDevices(uint32_t mask);
// The addresses of every classic item whose account is a device address.
std::vector<std::array<uint8_t, 6>> BTCSCopyDeviceAddresses();
// Appends the device object of every classic item, found or made through
// the device lookup the device model installs (nothing without one).
void BTCSCopyDevices(std::vector<Device*>& devices);
void BTCSSetDeviceLookup(std::function<Device*(const uint8_t* address)> lookup);

// Parses a device address text: six hexadecimal pairs, blanks skipped,
// colons between pairs optional. False for anything else.
bool BTCSAddressFromString(const std::string& text, uint8_t address[6]);

// Decodes a classic item's value into its texts by kind; false, with
// nothing filled, for data that is not a dictionary. A value that is not
// text counts as missing.
bool BTCSParseClassicItem(const uint8_t* bytes, size_t length, std::map<uint32_t, std::string>* values);

// ---- LE device items ("BluetoothLE" / "BluetoothLESync", account the LE
// address text, label the device UUID text) ------------------------------------------------
// Key indexes 0..16: 0..4 in "Remote Encryption", 5..9 in "Local
// Encryption", 10 and above at the top level; 11 has no name.
inline constexpr int32_t kBTCSRemoteIrkType = 10;
// The key name of an index; null for 11 and for indexes outside 0..16.
const char* BTCSCopyLEKeyName(int32_t index);

// Stores one key (length 0: removes it) in the device's local item, or for
// the remote IRK with `synchronizable` in the synchronizable one; an item
// left empty is deleted.
int32_t BTCSSetLEData(uint64_t address, const LeDeviceUuid& uuid, int32_t index, const uint8_t* bytes,
                      size_t length, bool synchronizable);
// One key of one group's item; `out` empty when the item lacks it.
int32_t _BTCSCopyLEData(uint64_t address, int32_t index, std::vector<uint8_t>* out, const char* group,
                        bool synchronizable);
// One key from the local, then the synchronized copy. A status other than 0
// comes with no bytes; `damaged` tells that an item did not decode.
struct BTCSLeData {
    int32_t localStatus = kBTCSItemNotFound;
    std::vector<uint8_t> local;
    int32_t syncedStatus = kBTCSItemNotFound;
    std::vector<uint8_t> synced;
    bool damaged = false;
    ~BTCSLeData(); // wipes the copies
};
BTCSLeData BTCSCopyLEData(uint64_t address, int32_t index);
// Deletes the device's local, then its synchronizable item; the second
// deletion's code.
int32_t BTCSDeleteLEData(uint64_t address);
// Address (the 48-bit address with its type) to device UUID of a group's
// items; none when the group cannot be listed before the first unlock.
std::optional<std::map<uint64_t, LeDeviceUuid>> _BTCSCopyLEAddresses(const char* group, bool synchronizable);
std::optional<std::map<uint64_t, LeDeviceUuid>> BTCSCopyLocalLEAddresses();
std::optional<std::map<uint64_t, LeDeviceUuid>> BTCSCopySyncedLEAddresses();
// The same listing keyed by device UUID, as the LE security manager reads it.
std::optional<std::map<LeDeviceUuid, uint64_t>> BTCSCopyLEAddresses(bool synchronizable);

// Decodes an LE item's value into index and bytes; false, with nothing
// filled, for data that is not such an item (a known key whose value is
// not data, or a nested place that is not a dictionary).
bool BTCSParseLEItem(const uint8_t* bytes, size_t length, std::map<int32_t, std::vector<uint8_t>>* keys);

// ---- Global keys ("BluetoothGlobal", account the kind's name, the bytes
// under "KEY") ---------------------------------------------------------------------------
inline constexpr int32_t kBTCSEncryptionRoot = 1;
inline constexpr int32_t kBTCSIdentityRoot = 2;
inline constexpr int32_t kBTCSCloudMasterKeyRoot = 4;
inline constexpr int32_t kBTCSCloudPrivateKeyRoot = 5;
inline constexpr int32_t kBTCSCloudPublicKeyRoot = 6;
inline constexpr int32_t kBTCSCloudNonceRoot = 7;
inline constexpr int32_t kBTCSCloudFcIrk = 8;
inline constexpr int32_t kBTCSCloudFcAddress = 9;
// The account of a kind; null for 3 and kinds outside 1..9.
const char* BTCSGlobalKeyName(int32_t kind);

// Reports the stored length and copies at most `capacity` bytes of it.
int32_t BTCSGetGlobalData(int32_t kind, uint8_t* buffer, size_t capacity, size_t* length);
int32_t BTCSSetGlobalData(int32_t kind, const uint8_t* bytes, size_t length);
int32_t BTCSDeleteGlobalData(int32_t kind);

} // namespace kelp
