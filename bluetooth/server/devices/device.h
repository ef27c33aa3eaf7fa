// The server's object for one remote classic device: names, class of device
// and device type, Device ID and the maker's accessory feature bits, the
// support state of each profile service, the SDP record cache and EIR data
// (device_sdp_cache.cpp), the settings of the maker's earphones, phonebook
// and message-access choices, and the flags other subsystems keep on it.
// Persisted through DeviceSettings (device_settings.h) once the phone has
// been unlocked since boot.
//
// DeviceManager owns every Device and never deletes one; what a device knows
// is forgotten only by reset(). The device mutex (recursive) guards every
// field but the EIR data, which has its own; callers always get copies.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

using BdAddr = std::array<uint8_t, 6>; // most significant byte first

class Device;

// Service support states of the service map.
enum ServiceSupport : uint32_t {
    kServiceSupportUnknown = 0,
    kServiceSupportUnsupported = 1,
    kServiceSupportUnlikely = 2,
    kServiceSupportLikely = 3,
    kServiceSupportSupported = 4,
};

// Device types derived from the class of device (DeviceManager::getDeviceType).
enum DeviceType : uint32_t {
    kDeviceTypeGeneric = 0,
    kDeviceTypeHandsfree = 17,
    kDeviceTypeSpeaker = 19,
    kDeviceTypeHeadphones = 20,
    kDeviceTypeCarStereo = 22,
    kDeviceTypeCount = 47,
};
// "BT_DEVICE_TYPE_…" of a type; "Unknown" above 46.
const char* DeviceTypeName(uint32_t type);

inline constexpr int kDeviceFeatureMakerAccessory = 12;
inline constexpr int kDeviceFeatureEnhancedDoubleTap = 14;

// A ZB_Time; both fields zero means never set.
inline bool IsTimeSet(const ZB_Time& t) { return t.seconds != 0 || t.milliseconds != 0; }
ZB_Time CurrentTime();

// Battery report publisher of one device ("provided by the accessory
// protocols"): the device creates one at its first battery level. The base
// only remembers the capacity and charging state; the accessory layer's
// publisher (DeviceHooks::createPowerSource) also publishes them.
class DevicePowerSource {
public:
    virtual ~DevicePowerSource() = default;
    // Publishes again with the device's current name and ids.
    virtual void republish() {}
    virtual void publish(const std::string& /*name*/) {}
    virtual void setCurrentCapacity(int32_t level) { capacity_ = level, hasCapacity_ = true; }
    // False when no capacity was ever set.
    virtual bool getCurrentCapacity(int32_t* level) const {
        if (!hasCapacity_) return false;
        *level = capacity_;
        return true;
    }
    // 1: charging on external power.
    virtual void setCharging(int32_t state) { charging_ = state == 1; }
    bool isCharging() const { return charging_; }

private:
    int32_t capacity_ = 0;
    bool hasCapacity_ = false;
    bool charging_ = false;
};

// What a Device asks of the managers above the device model. The layer
// that provides an answer registers its hooks (SetDeviceHooks) when it
// starts; until then each answers its "nothing known yet" case: not
// paired, not connected, settings closed, no listeners.
class DeviceHooks {
public:
    virtual ~DeviceHooks() = default;
    // SecurityManager::isDevicePaired.
    virtual bool isPaired(const Device&) { return false; }
    // ConnectionManager::isDeviceConnected.
    virtual bool isConnected(const Device&) { return false; }
    // DeviceManager::deviceChanged: listeners hear that the device changed.
    virtual void deviceChanged(Device*) {}
    // DeviceManager::phonebookSyncPermissionChanged.
    virtual void phonebookSyncPermissionChanged(Device*) {}
    // DeviceManager::arePrefsAvailable: first unlock since boot + 2000 ms.
    virtual bool arePrefsAvailable() { return false; }
    // DeviceManager::getDeviceType of a raw class of device (the device
    // counts for the car-stereo override).
    virtual uint32_t deviceTypeForClass(uint32_t /*classOfDevice*/, Device*) { return kDeviceTypeGeneric; }
    // SdpManager::isQueryInProgress.
    virtual bool isSdpQueryInProgress(Device*) { return false; }
    // HidService::cacheHidInfo.
    virtual void cacheHidInfo(Device*) {}
    // WeavePairingManager::deviceInfoChanged.
    virtual void weaveDeviceInfoChanged(Device*) {}
    // AccessoryManager::nameChanged.
    virtual void accessoryNameChanged(Device*) {}
    // SecurityManager::getPairedDevices.
    virtual void pairedDevices(std::vector<Device*>&) {}
    // The contacts source's owner name prefix; false without a contacts source.
    virtual bool ownerNamePrefix(std::string*) { return false; }
    // The display name of a service mask (ServiceManager).
    virtual std::string serviceName(uint32_t mask);
    // PowerSourcePublisher::create for the device.
    virtual std::unique_ptr<DevicePowerSource> createPowerSource(Device*) {
        return std::make_unique<DevicePowerSource>();
    }
};

// Null restores the defaults. The hooks object must outlive its use.
// Answers the hooks it replaced (null for the defaults), so that a caller
// that stands in for a while can put them back.
DeviceHooks* SetDeviceHooks(DeviceHooks* hooks);
DeviceHooks& GetDeviceHooks();

// Gives pairing, below this module, its way into devices
// (SetPairingDeviceOps). Every device installs it as it is made, so that
// pairing never meets a device without it; kelpd at start-up too.
void InstallPairingDeviceOps();

// The owner's name (the contacts source's, above the device model), from
// which the device manager's hooks answer ownerNamePrefix; null (the
// default) leaves it unanswered. Registered once by the daemon core.
void SetOwnerNameSource(std::function<std::string()> source);

// One record of the SDP record cache: its service class element and the
// attribute values by id; all owned by the cache.
struct SdpCacheRecord {
    ZB_DataElement serviceClass{};
    std::map<uint16_t, ZB_DataElement> attributes;
};
using SdpAttributeMap = std::map<uint16_t, ZB_DataElement>;

// A row of the maker's audio model names (applyCorvexAudioName): the name
// a device reports and the localisation key of its device-type word; the
// product table is searched for the rows marked so.
struct CorvexAudioModel {
    std::string name;
    std::string key;
    bool productTable = false;
    std::string fallback;
};
// The six rows in their order; replaceable (product data).
std::vector<CorvexAudioModel>& CorvexAudioModels();

class Device {
public:
    // Sets the defaults, reads the debug setting "Device" "enableSDPPrint"
    // and loads the persisted settings. Only DeviceManager creates devices.
    explicit Device(const BdAddr& address);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const BdAddr& getAddress() const { return address_; }
    bool isPaired() const;
    bool isConnected() const;
    void reset();
    void statedump();

    // ---- Persistence (device_settings.cpp) ----
    void loadSettings();
    void flushSettings();
    void removeSettings();

    // ---- Names ----
    // The user name when not empty, else the remote name.
    std::string getName() const;
    std::string getDefaultName() const;
    void setName(const std::string& name, const ZB_Time& time);
    void setUserName(const std::string& name);
    void setDefaultName(const std::string& name, const ZB_Time& time);
    // Address and name in double quotes; log it as a private value.
    std::string description() const;
    void updateWeavePairedName(const std::string& name);

    // ---- Class of device and type ----
    // The device type (not the raw class), with the maker's audio workaround.
    uint32_t getClassOfDevice();
    uint32_t getDeviceType() const;
    void setDeviceType(uint32_t type, const ZB_Time& time);
    bool hasClassOfDevice() const;
    bool getCachedClassOfDevice(uint32_t* classOfDevice) const;
    void setCachedClassOfDevice(uint32_t classOfDevice, const ZB_Time& time);
    bool isCarAudioType() const;
    // 1 type, 2 default name, 4 service map, 8 remote name known.
    uint32_t getKnownInfoMask() const;

    // ---- Inquiry and presence ----
    void setLastInquiryTime(const ZB_Time& time);
    ZB_Time getLastInquiryTime() const;
    void setRssi(int8_t rssi, const ZB_Time& time);
    uint32_t getLastSeenLocalTime() const;
    void setLastSeenLocalTime(uint32_t seconds);

    // ---- Services ----
    uint32_t getServiceSupport(uint32_t mask) const;
    void setServiceSupport(uint32_t mask, uint32_t state, const ZB_Time& time);
    uint32_t getSupportedServices() const;
    std::map<uint32_t, uint32_t> getServiceMap() const;

    // ---- Device ID and accessory features ----
    void setDeviceId(uint32_t vendorIdSource, uint32_t vendorId, uint32_t productId, uint32_t version);
    bool getDeviceId(uint32_t* vendorIdSource, uint32_t* vendorId, uint32_t* productId, uint32_t* version) const;
    // The same in 16 bits, for the metrics records.
    bool getDeviceId(uint16_t* vendorIdSource, uint16_t* vendorId, uint16_t* productId, uint16_t* version) const;
    bool hasDeviceId() const;
    bool hasCorvexDeviceId() const;
    void setSupportedFeatures(uint32_t bits);
    bool getSupportedFeatures(uint32_t* bits) const;
    void setSupportedFeaturesVersion(uint32_t version);
    bool getSupportedFeaturesVersion(uint32_t* version) const;
    bool isFeatureSupported(int index) const;
    // 0; 1 without feature bits; 2 for any index but 14.
    int setFeatureSupported(int index, bool on);
    void upgradeDoubleTapAction(uint32_t newBits, uint32_t productId);

    // ---- HID information ----
    void setPnpId(RefPtr<ByteBuffer> descriptor, uint16_t vendorId, uint16_t vendorIdSource,
                  uint16_t productId, uint16_t version);
    bool getPnpId(RefPtr<ByteBuffer>* descriptor, uint16_t* vendorId, uint16_t* vendorIdSource,
                  uint16_t* productId, uint16_t* version) const;
    bool isCorvexVendor() const;
    bool isCorvexHidAccessory() const;
    void clearPnpId();
    void setQlinkHidInfo(uint8_t authenticated, uint8_t category);
    bool getQlinkHidInfo(uint8_t* authenticated, uint8_t* category) const;

    // ---- Security values ----
    uint8_t getEncryptionKeySize() const;
    bool hasEncryptionKeySize() const { return getEncryptionKeySize() != 0; }
    void setEncryptionKeySize(uint8_t size);
    uint32_t getLowSecurityStatus() const;
    void setLowSecurityStatus(uint32_t status);
    // The HID host's low-security override a client set for the device.
    struct HidLowSecurityOverride {
        bool enabled = false;
        uint32_t flag = 0;
        uint8_t value = 0;
    };
    void setHidLowSecurityOverride(uint32_t flag, uint8_t value);
    // A per-device value a client may set; a change is announced as a
    // device change.
    void setStateValue(uint32_t value);
    bool isSecurityEnforced() const;
    void setSecurityEnforced(bool on);

    // ---- Phonebook and message access ----
    bool supportsPhonebookSync() const;
    void setSupportsPhonebookSync();
    bool isPhonebookSyncEnabled() const;
    void setPhonebookSyncEnabled(bool on);
    bool isPhonebookSyncRecentsEnabled() const;
    void setPhonebookSyncRecentsEnabled(bool on);
    bool isPhonebookSyncFavoritesEnabled() const;
    void setPhonebookSyncFavoritesEnabled(bool on);
    bool getPhonebookSyncPermission() const;
    void setPhonebookSyncPermission(bool on);
    void setPhonebookSyncGroups(const std::vector<int32_t>& groups);
    std::vector<int32_t> getPhonebookSyncGroups() const;
    int32_t getPhonebookSyncGroup(size_t index) const;
    bool isMapEnabled() const;
    void setMapEnabled(bool on);

    // ---- The maker's earphones and other accessory values ----
    uint32_t getMicMode() const;
    void setMicMode(uint32_t mode);
    uint32_t getDoubleTapAction() const;
    void setDoubleTapAction(uint32_t action);
    bool getInEarDetection() const;
    void setInEarDetection(bool enabled, bool persist);
    uint32_t getListeningMode() const;
    void setListeningMode(uint32_t mode);
    uint32_t getColorInfo() const;
    void setColorInfo(uint32_t colour);
    bool isConnectionOwned() const;
    void setConnectionOwned(bool on);
    int getAccessoryState(uint32_t* state) const;
    void setAccessoryState(uint32_t state);
    void setWQlinkAssociated(bool on);
    bool isScoForTurnByTurnAllowed() const;
    void setScoForTurnByTurnAllowed(bool on);
    uint16_t getLastAvrcpVersion() const;
    void setLastAvrcpVersion(uint16_t version);

    // ---- Battery power source ----
    void updatePowerSource(int32_t level);
    void updatePowerSourceCharging(int32_t state);
    // 0 with the level; 602 when none is known.
    int getBatteryLevel(int32_t* level) const;
    void removePowerSource();

    // ---- PIN-code defaults entries (the database's, pairing.h) ----
    void clearDeviceDatabaseEntries();
    void addDeviceDatabaseEntry(const DeviceDatabaseEntry& entry);
    bool getDeviceDatabaseEntry(DeviceDatabaseEntry* entry) const;

    // ---- Quirks ----
    bool hasFullNumberPhonebookQuirk() const;
    bool hasNumberTypeSuffixQuirk() const;
    bool getPhonebookTextLimitQuirk(uint32_t* limit) const;
    bool isLegacyBrailleDisplay() const;

    // ---- The maker's audio accessories ----
    void applyCorvexAudioName();
    static std::string makeUniqueName(const std::string& baseName, const std::vector<Device*>& devices);

    // ---- SDP record cache (device_sdp_cache.cpp) ----
    // Replaces the record of the class (at most one per class) with deep
    // copies, then updates the Device ID and posts the change event.
    void setSdpAttributes(const ZB_DataElement& serviceClass, const SdpAttributeMap& attributes);
    void clearSdpRecords();
    bool hasSdpRecords() const;
    bool hasSdpServiceClass(const ZB_DataElement& serviceClass) const;
    bool hasSdpAttribute(const ZB_DataElement& serviceClass, uint16_t id) const;
    // Appends deep copies (the members of a sequence or alternative, else
    // the value); the caller releases them.
    bool getSdpAttributeUuids(const ZB_DataElement& serviceClass, uint16_t id,
                              std::vector<ZB_DataElement>* out) const;
    void setRfcommChannel(const ZB_DataElement& serviceClass, uint32_t channel);
    // Appends the classes whose protocol list names RFCOMM (copies of the
    // elements, which the caller releases); the count appended.
    uint32_t getRfcommServiceClasses(std::vector<ZB_DataElement>* out) const;
    bool findSdpKeyValues(const uint8_t* key, uint16_t keyLength, uint8_t* buffer, uint32_t* offset,
                          uint32_t capacity) const;
    bool hasSdpKey(const uint8_t* key, uint16_t keyLength) const;
    bool updateDeviceIdFromSdp();
    // The remote's ServiceDatabaseState (attribute 0x0201 of its Service
    // Discovery Server record, class 0x1000); false when not cached or not
    // an unsigned integer.
    bool getServiceDatabaseState(uint32_t* state) const;
    void printSdpRecords();
    // Deep copies of every record in cache order, for the settings store;
    // release with ReleaseSdpRecords.
    std::vector<SdpCacheRecord> copySdpRecords() const;
    // Takes ownership of the records (the settings load).
    void replaceSdpRecords(std::vector<SdpCacheRecord>&& records);

    // ---- EIR data ----
    bool setEirData(const uint8_t* bytes, uint32_t length);
    // Copies into a 240-byte buffer; false when there is none.
    bool copyEirData(uint8_t* destination, uint8_t* length) const;
    void clearEirData();
    bool getEirSdpVersionByte(uint8_t* version) const;
    bool eirAdvertisesService(const uint8_t* identifier, uint32_t length) const;

    // Flags other subsystems read and write directly.
    std::atomic<uint32_t> handsfreeCharacterSet{4};
    // The device negotiated the vendor accessory extension (its commands or
    // its fast-connect descriptor), through which it reports its battery.
    std::atomic<bool> vendorBatteryReported{false};
    // Set and cleared with the flag above: the extension is on for the device.
    std::atomic<bool> vendorExtensionEnabled{false};
    std::atomic<uint8_t> d2dFlag{0};
    std::atomic<uint8_t> sdpMatched{0};
    std::atomic<uint8_t> fullSdpRequired{0};
    std::atomic<uint32_t> sdpCacheLoaded{0};
    bool isFresh() const;

private:
    void rewriteRfcommChannel(ZB_DataElement* element, uint32_t channel);
    const SdpCacheRecord* findRecordLocked(const ZB_DataElement& serviceClass) const;
    bool isCorvexAudioProductLocked() const;
    void republishPowerSource();
    void clearSdpRecordsLocked();
    // The store part of loadSettings; true when the SDP cache was loaded.
    bool loadStoredSettings(DeviceHooks& hooks);

    mutable Mutex mutex_;
    // A load and a flush run one at a time: a flush between the load's
    // Device ID and its records would write the empty table, wiping the
    // stored cache.
    Mutex settingsMutex_;
    const BdAddr address_;
    ZB_Time lastInquiryTime_{};
    int8_t rssi_ = 0;
    ZB_Time rssiTime_{};
    uint32_t deviceType_ = 0;
    ZB_Time deviceTypeTime_{};
    std::string defaultName_;
    ZB_Time defaultNameTime_{};
    std::string remoteName_;
    ZB_Time remoteNameTime_{};
    std::string userName_;
    uint32_t classOfDevice_ = 0;
    ZB_Time classOfDeviceTime_{};
    std::map<uint32_t, uint32_t> serviceMap_;
    ZB_Time serviceMapTime_{};
    uint32_t lastSeenLocalTime_ = 0;
    uint32_t colour_ = 0;
    mutable Mutex eirMutex_;
    RefPtr<ByteBuffer> eirData_;
    uint32_t accessoryState_ = 0;
    std::unique_ptr<DevicePowerSource> powerSource_;
    uint8_t rfcommSeen_ = 0;
    std::vector<SdpCacheRecord> sdpRecords_;
    std::vector<DeviceDatabaseEntry> databaseEntries_;
    uint8_t fresh_ = 1;
    uint8_t supportsPhonebookSync_ = 0;
    uint8_t phonebookSyncEnabled_ = 0;
    uint8_t syncRecents_ = 0;
    uint8_t syncFavorites_ = 0;
    uint8_t syncUserPermission_ = 0;
    uint8_t scoForTurnByTurn_ = 0;
    uint16_t lastAvrcpVersion_ = 0;
    uint8_t mapEnabled_ = 0;
    std::vector<int32_t> syncGroups_;
    uint8_t wqlinkAssociated_ = 0;
    uint32_t micMode_ = 0;
    uint32_t doubleTapAction_ = 0xFFFF;
    uint8_t inEarDetection_ = 1;
    uint32_t listeningMode_ = 1;
    uint8_t connectionOwned_ = 0;
    uint8_t sdpPrintEnabled_ = 0;
    uint8_t securityEnforced_ = 1;
    uint8_t hidInfoValid_ = 0;
    uint8_t hidAuthenticated_ = 0;
    uint8_t encryptionKeySize_ = 0;
    uint32_t lowSecurityStatus_ = 0;
    HidLowSecurityOverride hidLowSecurity_;
    uint32_t stateValue_ = 0;
    uint8_t hidCategory_ = 0;
    RefPtr<ByteBuffer> hidDescriptor_;
    uint16_t hidVendorId_ = 0;
    uint16_t hidVendorIdSource_ = 0;
    uint16_t hidProductId_ = 0;
    uint16_t hidVersion_ = 0;
    uint8_t deviceIdPresent_ = 0;
    uint8_t featuresPresent_ = 0;
    uint8_t featuresVersionPresent_ = 0;
    uint32_t vendorIdSource_ = 0;
    uint32_t vendorId_ = 0;
    uint32_t productId_ = 0;
    uint32_t version_ = 0;
    uint32_t features_ = 0;
    uint32_t featuresVersion_ = 0;

    friend class DeviceSettings;
};

// Releases every element of the records and empties the vector.
void ReleaseSdpRecords(std::vector<SdpCacheRecord>* records);

} // namespace kelp
