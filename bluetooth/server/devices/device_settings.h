// The per-device settings store: one dictionary per remote classic device
// in the preference domain "com.corvex.KelpClient.devices", keyed by the
// address text ("%02X:…"). The domain lives in the Bluetooth system-group
// container (0600 in 0700 directories); a phone whose devices are only in
// the user's own domain (user "mobile") keeps using that one ("legacy
// keys", chosen at the first unlock). Every operation reads or writes the
// domain at once; nothing is read or written before the device manager says
// the first unlock since boot has passed (DeviceHooks::arePrefsAvailable).
//
// Loads fill their output only on success and answer 0, or 1 when the key
// is missing, of the wrong kind or length, or the store is closed. Saves
// answer 0 (a closed store is logged, not reported), except where noted.
// Fixed-width values are stored as data in host (little-endian) order,
// numbers as integers or booleans, texts as strings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace kelp {

inline constexpr const char* kDeviceSettingsDomain = "com.corvex.KelpClient.devices";
inline constexpr const char* kDeviceSettingsUser = "mobile";

// The stored SDP record cache never exceeds this many bytes.
inline constexpr uint32_t kSdpCacheCapacity = 4000;
// A stored HID descriptor is at most this long.
inline constexpr uint32_t kHidDescriptorCapacity = 2048;
// The only valid "SdpCacheVersion"; 0 while a read or write is under way.
inline constexpr int64_t kSdpCacheVersion = 1;

// The stored SDP cache stream: record count (2 bytes), then per record its
// class element, its attribute count (2 bytes) and (id, element) pairs.
// Writes into buffer (capacity bytes) and sets *length; false when the
// table is empty, an element cannot be written or it does not fit.
bool EncodeSdpCache(const std::vector<SdpCacheRecord>& records, uint8_t* buffer, uint32_t capacity,
                    uint32_t* length);
// Reads the stream into *records (which must be empty); false, with
// nothing kept, for a count of 0, an undecodable element, bytes missing,
// bytes left over, or a class stored twice.
bool DecodeSdpCache(const uint8_t* bytes, uint32_t length, std::vector<SdpCacheRecord>* records);

// Service keys and their masks, in the order the load reads them.
struct ServiceKey {
    const char* key;
    uint32_t mask;
};
const std::vector<ServiceKey>& DeviceSettingsServiceKeys();
// "Unknown" … "Supported"; the empty text for a state outside 0..4.
const char* ServiceSupportText(uint32_t state);

class DeviceSettings {
public:
    static DeviceSettings* instance();
    virtual ~DeviceSettings() = default;

    // Drops this process's cached view of the domain so that it is read again.
    virtual void flushCaches();
    virtual void disableDaemonCache();
    // The devices of every key that is an address (made when unknown); 0.
    virtual int getDevices(std::vector<Device*>& devices);
    // Removes the device's dictionary; 1 when the store is closed.
    virtual int deleteDevice(Device* device);

    virtual int loadName(Device* device, std::string* name);
    virtual int saveName(Device* device, const std::string& name);
    virtual int loadUserName(Device* device, std::string* name);
    virtual int saveUserName(Device* device, const std::string& name);
    virtual int loadDefaultName(Device* device, std::string* name);
    virtual int saveDefaultName(Device* device, const std::string& name);
    // Clears the map first; 0 when at least one service key was read.
    virtual int loadServices(Device* device, std::map<uint32_t, uint32_t>* services);
    virtual int saveServices(Device* device, const std::map<uint32_t, uint32_t>& services);
    virtual int loadDeviceClass(Device* device, uint32_t* classOfDevice);
    virtual int saveDeviceClass(Device* device, uint32_t classOfDevice);
    virtual int loadPincodeHasSucceeded(Device* device, bool* value);
    virtual int savePincodeHasSucceeded(Device* device, bool value);
    virtual int loadBlacklisted(Device* device, bool* value);
    virtual int saveBlacklisted(Device* device, bool value);
    // A cache of another version, out-of-range size or inconsistent
    // content is wiped, and 1 answered with the table left empty.
    virtual int loadSdpCache(Device* device, std::vector<SdpCacheRecord>* records);
    virtual int saveSdpCache(Device* device, const std::vector<SdpCacheRecord>& records);
    virtual int loadPhonebookSyncSettings(Device* device, uint32_t* settings);
    virtual int savePhonebookSyncSettings(Device* device, uint32_t settings);
    // Always one entry: the stored id, or -1; answers 0.
    virtual int loadPhonebookSyncGroups(Device* device, std::vector<int32_t>* groups);
    virtual int savePhonebookSyncGroups(Device* device, const std::vector<int32_t>& groups);
    virtual int savePhonebookSyncGroup(Device* device, int32_t group);
    virtual int logSdpCacheInfo(Device* device);
    // 1 when the device holds no descriptor.
    virtual int saveHidDescriptor(Device* device);
    virtual int loadHidDescriptor(Device* device);
    virtual int loadLastSeenTime(Device* device, uint32_t* seconds);
    virtual int saveLastSeenTime(Device* device, uint32_t seconds);
    virtual int loadEnableMap(Device* device, uint8_t* value);
    virtual int saveEnableMap(Device* device, uint8_t value);
    virtual int loadWQlinkAssoc(Device* device, uint32_t* value);
    virtual int saveWQlinkAssoc(Device* device, uint32_t value);
    virtual int loadAllowScoForTbt(Device* device, bool* value);
    virtual int saveAllowScoForTbt(Device* device, bool value);
    virtual int loadLastAvrcpVersion(Device* device, uint16_t* version);
    virtual int saveLastAvrcpVersion(Device* device, uint16_t version);
    virtual int loadAssetLastCheckedTime(Device* device, uint64_t* time);
    virtual int saveAssetLastCheckedTime(Device* device, uint64_t time);
    virtual int loadMicMode(Device* device, uint32_t* mode);
    virtual int saveMicMode(Device* device, uint32_t mode);
    virtual int loadDoubleTapAction(Device* device, uint32_t* action);
    virtual int saveDoubleTapAction(Device* device, uint32_t action);
    virtual int loadInEarDetection(Device* device, bool* enabled);
    virtual int saveInEarDetection(Device* device, bool enabled);
    virtual int loadListeningMode(Device* device, uint32_t* mode);
    virtual int saveListeningMode(Device* device, uint32_t mode);
    virtual int loadColorInfo(Device* device, uint32_t* colour);
    virtual int saveColorInfo(Device* device, uint32_t colour);
    virtual int loadEncryptionKeySize(Device* device, uint8_t* size);
    virtual int saveEncryptionKeySize(Device* device, uint8_t size);
    virtual int loadLowSecurityStatus(Device* device, uint32_t* status);
    virtual int saveLowSecurityStatus(Device* device, uint32_t status);
    // Gives the device its Device ID (and features) when all four keys exist.
    virtual void loadDeviceId(Device* device);
    virtual void saveDeviceId(Device* device);
    // Chooses the legacy keys when the container holds no device and the
    // user's own domain does; once per process.
    virtual void firstUnlockNotification();

    // Part of the device manager's first-unlock road: read the domain again.
    void reloadPreferences() { flushCaches(); }
    // The device's dictionary goes (refused before first unlock).
    int removeDevice(Device* device) { return deleteDevice(device); }

    // The domain in use now.
    static tessel::prefs::DomainPtr preferences();
    bool usesContainer() const;
    // Tests start each case in the container again.
    static void setUseContainerForTesting(bool use);

    // Typed property access, for the loads and saves above.
    tessel::prim::Ref<tessel::prim::Value> readProperty(Device* device, const char* key);
    void writeProperty(Device* device, const char* key, tessel::prim::Ref<tessel::prim::Value> value);
    void deleteProperty(Device* device, const char* key);

protected:
    DeviceSettings() = default;

private:
    bool isOpen() const;
    int loadText(Device* device, const char* key, std::string* out);
    int saveText(Device* device, const char* key, const std::string& text);
    int loadNumber(Device* device, const char* key, int64_t* out);
    int loadFlag(Device* device, const char* key, bool* out);
    int saveNumber(Device* device, const char* key, int64_t value);
    int saveFlag(Device* device, const char* key, bool value);
    int loadFixed(Device* device, const char* key, void* out, size_t width);
    int saveFixed(Device* device, const char* key, const void* bytes, size_t width);
    void wipeSdpCache(Device* device);
};

} // namespace kelp
