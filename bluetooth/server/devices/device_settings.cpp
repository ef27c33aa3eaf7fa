/*
 * Keeps each Bluetooth device's settings as one dictionary in a preferences domain, stored under
 * the device's address, and moves them between that store and the fields of a Device object. The
 * Device methods at the end load or flush a whole device by calling the per-key operations, which
 * pass through typed wrappers for text, numbers, flags and raw bytes down to readProperty and
 * writeProperty. Those two do nothing until the device hooks report that preferences are
 * available. A write changes the domain at once and reaches the file later from a queue, or at
 * process exit. A device's service records are packed into one byte stream whose size and version
 * are kept in keys of their own.
 */
#include "bluetooth/server/devices/device_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/devices.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace kelp {

namespace prim = tessel::prim;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// These three keys describe one cache and only make sense together: the packed bytes, their exact
// length and the format version. loadSdpCache checks the version, then the length, then the bytes,
// and wipeSdpCache removes all three.
constexpr const char* kSdpCacheKey = "SdpCache";
constexpr const char* kSdpCacheSizeKey = "SdpCacheSize";
constexpr const char* kSdpCacheVersionKey = "SdpCacheVersion";

// Where the settings live: the Bluetooth system-group container (the
// default), or the user's own preferences ("legacy keys") when only those
// hold devices at the first unlock. Chosen once per process, never back.
std::atomic<bool> gUseContainer{true};

// The open is tried once per process. When it fails, the once flag is still spent, so each later
// call returns null without another attempt, and callers have to test the result.
tessel::prefs::DomainPtr plainDomain() {
    static std::once_flag once;
    static tessel::prefs::DomainPtr opened;
    std::call_once(once, [] {
        auto result = tessel::prefs::Domain::open(kDeviceSettingsDomain, kDeviceSettingsUser);
        if (result) opened = result.value();
        else kLog.error("Cannot open the device settings domain");
    });
    return opened;
}

// Like plainDomain, this tries once and remembers a failure. An empty container path also uses up
// the single attempt, so a container that becomes available after the first call is not picked up
// until the process restarts.
tessel::prefs::DomainPtr containerDomain() {
    static std::once_flag once;
    static tessel::prefs::DomainPtr opened;
    std::call_once(once, [] {
        std::string container;
        SystemSettings::instance()->getContainerPath(container);
        if (container.empty()) return;
        auto result = tessel::prefs::Domain::openInContainer(kDeviceSettingsDomain, container);
        if (result) opened = result.value();
        else kLog.error("Cannot open the device settings domain in the container");
    });
    return opened;
}

// Without a container the plain preferences serve.
tessel::prefs::DomainPtr domain() {
    // Both steps can yield null: the flag only states a preference, and a container that could not
    // be opened falls through to the plain domain, which may have failed too.
    if (gUseContainer.load()) {
        if (auto d = containerDomain()) return d;
    }
    return plainDomain();
}

// Covers both domains, whichever is in use, because gUseContainer can change while the process
// runs and the domain used before may still hold unwritten changes.
void writePendingChanges() {
    for (const auto& open : {containerDomain(), plainDomain()})
        if (open && open->hasPendingChanges()) (void)open->synchronize();
}

// Writes reach the file from a queue of their own: one synchronize takes
// every change made since the last, so that a flush of twenty keys is one
// file write rather than twenty.
void scheduleWrite(const tessel::prefs::DomainPtr& d) {
    // The daemon ends with exit() after its power-down, and with
    // quick_exit() when it restarts after a fault: what the queue has not
    // written yet is written then, or the next start would not see it.
    static std::once_flag atExit;
    // The handlers are registered on the first scheduled write, so a process that changes no
    // setting adds no work to its exit. The two registrations are separate because quick_exit does
    // not run the atexit handlers.
    std::call_once(atExit, [] {
        std::atexit(writePendingChanges);
        std::at_quick_exit(writePendingChanges);
    });
    static std::atomic<bool> pending{false};
    // Never destroyed: a flush on another thread (a connection ending while
    // the daemon stops) may still schedule a write after exit() began.
    static const tessel::dispatch::QueuePtr* const queue =
        new tessel::dispatch::QueuePtr(tessel::dispatch::Queue::create("com.corvex.bluetooth.devicesettings"));
    // The exchange returns the old value, so only the caller that turns false into true queues a
    // job. If twenty keys are set before the job starts, the first queues it and the other
    // nineteen return here. This relies on callers storing their change in the domain before they
    // call.
    if (pending.exchange(true)) return;
    (*queue)->async([d] {
        // Cleared before the synchronize, not after. A change stored while the file is being
        // written may miss that write, and with the flag already down its caller queues another
        // job. Cleared afterwards, such a change could find the flag still up and stay unwritten
        // until some later write.
        pending = false;
        (void)d->synchronize();
    });
}

// The text form of the address is the key in the domain, and getDevices turns it back with
// BDAddrFromString, so the two conversions have to agree. The device must not be null; callers
// test that first.
std::string addressKey(Device* device) { return BDAddrToString(device->getAddress()); }

// A device's settings are one dictionary value of the domain: changing a key
// reads the dictionary, changes the copy and stores it whole. Callers on
// different threads (a flush on pairing, a client's setting) each store
// their own copy, so without one lock over the read and the store the last
// one drops the other's key.
std::mutex gDictionaryMutex;

// Little-endian field writers over a bounded stream; false when full.
bool putUInt16(ZB_ByteStream& s, uint16_t v) {
    // The stream's count of remaining bytes serves writing as well as reading. The test comes
    // before the put, so a value is written whole or not at all.
    if (ByteStream_NumReadBytesAvail(s) < 2) return false;
    ByteStream_PutUINT16_LE(s, v);
    return true;
}

// Leaves the output alone when fewer than two bytes remain, so callers must look at the result
// before they use the value.
bool getUInt16(ZB_ByteStream& s, uint16_t* v) {
    if (ByteStream_NumReadBytesAvail(s) < 2) return false;
    *v = ByteStream_GetUINT16_LE(s);
    return true;
}

} // namespace

// ---- The stored SDP cache stream --------------------------------------------------------------

bool EncodeSdpCache(const std::vector<SdpCacheRecord>& records, uint8_t* buffer, uint32_t capacity,
                    uint32_t* length) {
    // The layout is a 16-bit record count, then for each record its service class, a 16-bit
    // attribute count and that many pairs of 16-bit id and element. Two records thus begin with
    // the bytes 02 00. An empty list is refused, which saveSdpCache turns into a wipe of the
    // stored cache.
    if (records.empty() || buffer == nullptr || capacity < 2 || records.size() > 0xFFFF) return false;
    ZB_ByteStream s;
    // The stream takes a 16-bit size, so a larger capacity is clamped rather than cut by the cast:
    // 65536 would otherwise become 0.
    ByteStream_Init(s, buffer, static_cast<uint16_t>(std::min<uint32_t>(capacity, 0xFFFF)));
    ByteStream_Open(s, BYTESTREAM_WRITE);
    // The result can be ignored because the capacity was checked to be at least two bytes.
    putUInt16(s, static_cast<uint16_t>(records.size()));
    for (const SdpCacheRecord& record : records) {
        // Running out of room here or below gives up on the whole encoding. The buffer then holds
        // a partial stream, and the length, set only at the end, keeps its old value.
        if (!BT_DataElement_Serialize(&s, &record.serviceClass)) return false;
        if (record.attributes.size() > 0xFFFF || !putUInt16(s, static_cast<uint16_t>(record.attributes.size())))
            return false;
        for (const auto& [id, element] : record.attributes) {
            if (!putUInt16(s, id) || !BT_DataElement_Serialize(&s, &element)) return false;
        }
    }
    *length = ByteStream_GetPos(s);
    ByteStream_Close(s);
    return true;
}

bool DecodeSdpCache(const uint8_t* bytes, uint32_t length, std::vector<SdpCacheRecord>* records) {
    // The output must be empty because on failure everything in it is released, and records that
    // the caller already had would go with it. The upper bound on the length keeps the 16-bit cast
    // below from losing bits.
    if (records == nullptr || !records->empty() || bytes == nullptr || length < 2 || length > 0xFFFF) return false;
    // A stream open for reading never writes: it reads the caller's bytes
    // in place.
    ZB_ByteStream s;
    ByteStream_Init(s, const_cast<uint8_t*>(bytes), static_cast<uint16_t>(length));
    ByteStream_Open(s, BYTESTREAM_READ);
    uint16_t count = 0;
    // A count of zero is treated as damage, since the encoder does not write an empty list.
    bool ok = getUInt16(s, &count) && count != 0;
    for (uint16_t r = 0; ok && r < count; ++r) {
        SdpCacheRecord record;
        uint16_t attributes = 0;
        ok = BT_DataElement_Extract(&s, &record.serviceClass) && getUInt16(s, &attributes);
        // Each service class may occur once. The new record is compared with those already
        // accepted, and a repeat fails the whole stream rather than replacing or merging the
        // earlier record.
        for (const SdpCacheRecord& earlier : *records) {
            if (ok && BT_DataElement_UuidEqual(&earlier.serviceClass, &record.serviceClass)) ok = false;
        }
        for (uint16_t a = 0; ok && a < attributes; ++a) {
            uint16_t id = 0;
            ZB_DataElement element{};
            ok = getUInt16(s, &id) && BT_DataElement_Extract(&s, &element);
            // emplace refuses an id that the record already has. The refused element is in no
            // record, so it is freed just below, while accepted elements are released together
            // with the records.
            if (ok && !record.attributes.emplace(id, element).second) ok = false;
            if (!ok) BT_DataElement_Free(&element);
        }
        // The record is added even when it failed part way, so that the release below also reaches
        // the service class and attributes it had already gathered.
        records->push_back(std::move(record));
    }
    // The stream has to be used up exactly. One leftover byte means that the counts and the data
    // disagree, and the result is rejected although each record parsed.
    if (ok && ByteStream_NumReadBytesAvail(s) != 0) ok = false;
    if (!ok) ReleaseSdpRecords(records);
    return ok;
}

// Ties each property key to the bit that stands for the service in a device's service map.
// loadServices and saveServices both walk this table, so a service without a row is neither stored
// nor read. The key texts are what existing stores contain, so changing one orphans the values
// saved under it.
const std::vector<ServiceKey>& DeviceSettingsServiceKeys() {
    static const std::vector<ServiceKey> keys = {
        {"ServiceHandsfree", 0x1},       {"ServicePhoneBook", 0x2},       {"ServiceRemote", 0x8},
        {"ServiceA2DP", 0x10},           {"ServiceHID", 0x20},            {"ServiceWQlink", 0x80},
        {"ServiceNetSharing", 0x100},    {"ServiceNetSharingUser", 0x1000}, {"ServiceGaming", 0x800},
        {"ServiceBraille", 0x2000},      {"ServiceMAP", 0x200},           {"ServiceWQlinkSink", 0x20000},
        {"ServiceWirelessDashlink", 0x40000}, {"ServiceGLVM", 0x80000},   {"ServiceGATT", 0x100000},
    };
    return keys;
}

// These texts are the stored form of a support state, and loadServices compares against them to
// get the number back. Their order must follow the numeric states, since the state is used
// directly as the index.
const char* ServiceSupportText(uint32_t state) {
    static const char* const kTexts[] = {"Unknown", "Unsupported", "Unlikely", "Likely", "Supported"};
    return state <= kServiceSupportSupported ? kTexts[state] : "";
}

// ---- The store ---------------------------------------------------------------------------------

DeviceSettings* DeviceSettings::instance() {
    // Allocated once and never deleted, so threads still running while the process exits can go on
    // using it.
    static DeviceSettings* store = new DeviceSettings();
    return store;
}

// The gate for reading and writing single properties and for deleting a device. It is asked anew
// on every call, so settings become reachable as soon as the hook's answer changes.
bool DeviceSettings::isOpen() const { return GetDeviceHooks().arePrefsAvailable(); }

// Null stands for several cases alike: preferences not available yet, no domain, no device, no
// dictionary for the device, or no such key. The typed loaders report all of them as a plain
// failure, so a caller cannot tell a missing value from a store that is still closed.
prim::Ref<prim::Value> DeviceSettings::readProperty(Device* device, const char* key) {
    if (!isOpen()) {
        kLog.notice("System has not passed first unlock (or device prefs not read yet). Do not read device property %s",
                    key);
        return nullptr;
    }
    auto d = domain();
    if (!d || device == nullptr) return nullptr;
    auto dictionary = d->getDictionary(addressKey(device));
    return dictionary ? dictionary->get(key) : nullptr;
}

// A null value means that the key is to be removed; deleteProperty and saveText use it that way.
// Nothing is returned, so the save wrappers built on this report 0 even when the write was
// skipped.
void DeviceSettings::writeProperty(Device* device, const char* key, prim::Ref<prim::Value> value) {
    if (!isOpen()) {
        kLog.notice("System has not passed first unlock (or device prefs not read yet). Do not write device property %s",
                    key);
        return;
    }
    auto d = domain();
    if (!d || device == nullptr) return;
    const std::string address = addressKey(device);
    {
        // Held from the read of the dictionary to its store. Suppose two threads both read {Name}
        // and one adds MicMode while the other adds ColorInfo: without the lock the second store
        // would lose the first one's key. deleteDevice takes the same lock, so a removal cannot
        // fall between the two steps.
        std::lock_guard<std::mutex> lock(gDictionaryMutex);
        auto dictionary = d->getDictionary(address);
        // Removing a key from a device that has no dictionary must not create an empty one,
        // because getDevices would then find the address and list the device.
        if (!value && !dictionary) {
            kLog.notice("Trying to write property %s but no dictionary", key);
            return;
        }
        if (!dictionary) dictionary = prim::Dictionary::make();
        if (value) dictionary->set(key, value);
        else dictionary->remove(key);
        if (!d->setValue(address, dictionary)) return;
    }
    // Comes after the value is stored, as scheduleWrite requires, and outside the lock, which
    // protects only the dictionary update.
    scheduleWrite(d);
}

void DeviceSettings::deleteProperty(Device* device, const char* key) {
    if (!isOpen()) {
        kLog.notice(
            "System has not passed first unlock (or device prefs not read yet). Do not delete device property %s", key);
        return;
    }
    writeProperty(device, key, nullptr);
}

// Writes both domains on the calling thread and does not wait for the queue, so changes made
// before this call are handed to synchronize here.
void DeviceSettings::flushCaches() {
    for (const auto& d : {containerDomain(), plainDomain()})
        if (d) (void)d->synchronize();
}

tessel::prefs::DomainPtr DeviceSettings::preferences() { return domain(); }

// False also when the container is preferred but could not be opened, since the plain domain is
// serving then.
bool DeviceSettings::usesContainer() const { return gUseContainer.load() && containerDomain() != nullptr; }

void DeviceSettings::setUseContainerForTesting(bool use) { gUseContainer = use; }

void DeviceSettings::disableDaemonCache() { kLog.notice("Disable plbprefs daemon cache"); }

// Appends to the list without clearing it. The result is 0 whether or not the domain opened, so it
// tells nothing about how many devices were found.
int DeviceSettings::getDevices(std::vector<Device*>& devices) {
    kLog.notice("DeviceSettings getDevices");
    auto d = domain();
    if (!d) return 0;
    for (const std::string& key : d->copyKeyList()) {
        BdAddr address;
        // The domain may hold keys that are not device addresses, and those are passed over.
        if (!BDAddrFromString(key.c_str(), &address)) continue;
        if (Device* device = DeviceManager::instance()->getDevice(address, true)) devices.push_back(device);
    }
    return 0;
}

// Drops the whole dictionary of the device in one step, so every key stored for it goes at once.
// Returns 1 when nothing was removed: no device, store still closed, no domain, or a failed
// removal.
int DeviceSettings::deleteDevice(Device* device) {
    if (device == nullptr) return 1;
    if (!isOpen()) {
        kLog.error("System has not passed first unlock (or device prefs not read yet). Do not delete device %s",
                   device->getName());
        return 1;
    }
    kLog.notice("Trying to delete device %s", device->getName());
    auto d = domain();
    if (!d) return 1;
    {
        std::lock_guard<std::mutex> lock(gDictionaryMutex);
        if (!d->removeValue(addressKey(device))) return 1;
    }
    scheduleWrite(d);
    return 0;
}

// ---- Typed wrappers ------------------------------------------------------------------------------

int DeviceSettings::loadText(Device* device, const char* key, std::string* out) {
    // A value of another type casts to null and counts as missing. The output may be null when the
    // caller only wants to know whether the key exists, and it is left unchanged on failure.
    auto text = prim::cast<prim::String>(readProperty(device, key));
    if (!text) return 1;
    if (out) *out = text->value();
    return 0;
}

int DeviceSettings::saveText(Device* device, const char* key, const std::string& text) {
    // A text a property list cannot hold removes the key.
    const std::string clean = SanitizeUtf8String(text);
    // Two tests are needed, since a zero character is valid UTF-8 and could pass the first one
    // unchanged. Text that fails either test is not stored in its cleaned form; the key is
    // removed, and the next load reports it missing.
    if (clean != text || clean.find('\0') != std::string::npos) {
        writeProperty(device, key, nullptr);
        return 0;
    }
    writeProperty(device, key, prim::String::make(clean));
    return 0;
}

// Accepts a boolean as well as a number, so loadFlag can read a flag stored either way. The output
// is written only on success, and it must not be null.
int DeviceSettings::loadNumber(Device* device, const char* key, int64_t* out) {
    auto value = readProperty(device, key);
    if (auto flag = prim::cast<prim::Boolean>(value)) {
        *out = flag->value() ? 1 : 0;
        return 0;
    }
    auto number = prim::cast<prim::Number>(value);
    if (!number) return 1;
    auto exact = number->exactInt64();
    // The range spans both 32-bit kinds because callers narrow the result to either one: -1 is a
    // valid sync group and 4294967295 a valid unsigned setting, while 4294967296 is refused
    // instead of being cut to 0 by the caller's cast.
    if (!exact || *exact < INT32_MIN || *exact > UINT32_MAX) return 1;
    *out = *exact;
    return 0;
}

int DeviceSettings::loadFlag(Device* device, const char* key, bool* out) {
    int64_t value = 0;
    if (loadNumber(device, key, &value) != 0) return 1;
    if (out) *out = value != 0;
    return 0;
}

// The wrapper takes 64 bits, but loadNumber reads back only values from INT32_MIN to UINT32_MAX. A
// wider value would be stored and then reported as missing, so wider fields such as
// AssetLastCheckedTime go through saveFixed.
int DeviceSettings::saveNumber(Device* device, const char* key, int64_t value) {
    writeProperty(device, key, prim::Number::fromInt(value));
    return 0;
}

int DeviceSettings::saveFlag(Device* device, const char* key, bool value) {
    writeProperty(device, key, prim::Boolean::get(value));
    return 0;
}

// The stored size must match exactly, and on a mismatch the output is untouched. Widening a field
// from two to four bytes therefore makes every value saved before unreadable. Only raw data is
// accepted, so a key written with saveNumber cannot be read this way.
int DeviceSettings::loadFixed(Device* device, const char* key, void* out, size_t width) {
    auto data = prim::cast<prim::Data>(readProperty(device, key));
    if (!data || data->bytes().size() != width) return 1;
    std::memcpy(out, data->bytes().data(), width);
    return 0;
}

// Copies the value as it lies in memory, in the byte order of the host. The width given here has
// to equal the one the matching loader passes to loadFixed.
int DeviceSettings::saveFixed(Device* device, const char* key, const void* bytes, size_t width) {
    writeProperty(device, key, prim::Data::make(bytes, width));
    return 0;
}

// ---- Per-key operations -------------------------------------------------------------------------

int DeviceSettings::loadName(Device* device, std::string* name) {
    // A missing name is logged as an error only for a paired device; for others it is an ordinary
    // result.
    const int result = loadText(device, "Name", name);
    if (result != 0 && device != nullptr && device->isPaired())
        kLog.error("Detected bluetooth name issue : Unable to read name for %{private}s", device->description());
    return result;
}
int DeviceSettings::saveName(Device* device, const std::string& name) { return saveText(device, "Name", name); }
int DeviceSettings::loadUserName(Device* device, std::string* name) { return loadText(device, "UserNameKey", name); }
int DeviceSettings::saveUserName(Device* device, const std::string& name) {
    return saveText(device, "UserNameKey", name);
}
int DeviceSettings::loadDefaultName(Device* device, std::string* name) {
    return loadText(device, "DefaultName", name);
}
int DeviceSettings::saveDefaultName(Device* device, const std::string& name) {
    return saveText(device, "DefaultName", name);
}

// Succeeds when at least one service key is present. The map receives only the services found, so
// a missing entry differs from one stored as unknown.
int DeviceSettings::loadServices(Device* device, std::map<uint32_t, uint32_t>* services) {
    services->clear();
    int result = 1;
    for (const ServiceKey& service : DeviceSettingsServiceKeys()) {
        std::string text;
        if (loadText(device, service.key, &text) != 0) continue;
        // Text that matches none of the known states keeps this default. The service still enters
        // the map, as unknown, and still counts as found.
        uint32_t state = kServiceSupportUnknown;
        for (uint32_t s = kServiceSupportUnsupported; s <= kServiceSupportSupported; ++s)
            if (text == ServiceSupportText(s)) state = s;
        (*services)[service.mask] = state;
        result = 0;
    }
    return result;
}

// Walks the key table rather than the map, so bits without a row are ignored. A service missing
// from the map keeps the text stored earlier, because nothing is removed here.
int DeviceSettings::saveServices(Device* device, const std::map<uint32_t, uint32_t>& services) {
    for (const ServiceKey& service : DeviceSettingsServiceKeys()) {
        auto it = services.find(service.mask);
        if (it != services.end()) saveText(device, service.key, ServiceSupportText(it->second));
    }
    return 0;
}

int DeviceSettings::loadDeviceClass(Device* device, uint32_t* classOfDevice) {
    return loadFixed(device, "DeviceClass", classOfDevice, sizeof *classOfDevice);
}
int DeviceSettings::saveDeviceClass(Device* device, uint32_t classOfDevice) {
    return saveFixed(device, "DeviceClass", &classOfDevice, sizeof classOfDevice);
}
int DeviceSettings::loadPincodeHasSucceeded(Device* device, bool* value) {
    return loadFlag(device, "PincodeHasSucceeded", value);
}
int DeviceSettings::savePincodeHasSucceeded(Device* device, bool value) {
    return saveFlag(device, "PincodeHasSucceeded", value);
}
int DeviceSettings::loadBlacklisted(Device* device, bool* value) { return loadFlag(device, "Blacklisted", value); }
int DeviceSettings::saveBlacklisted(Device* device, bool value) { return saveFlag(device, "Blacklisted", value); }

void DeviceSettings::wipeSdpCache(Device* device) {
    deleteProperty(device, kSdpCacheSizeKey);
    deleteProperty(device, kSdpCacheKey);
    deleteProperty(device, kSdpCacheVersionKey);
}

// Returns 0 only with a complete set of records in the output, which has to come in empty. The
// version key doubles as a progress mark: it is lowered before the parse and raised to the current
// version after success. The device's sdpCacheLoaded is set to 1 on success and to 0 when the size
// or the data is rejected.
int DeviceSettings::loadSdpCache(Device* device, std::vector<SdpCacheRecord>* records) {
    if (device == nullptr || records == nullptr) return 1;
    kLog.notice("Starting SDP record processing for device %{private}s", device->description());
    if (!records->empty()) {
        kLog.error("Input attributes not EMPTY");
        return 1;
    }
    int64_t version = 0;
    // A missing version does not reject the cache. The size and data are still tried, and when
    // they parse the current version is written. A version that is present but different wipes the
    // cache.
    const bool versionMissing = loadNumber(device, kSdpCacheVersionKey, &version) != 0;
    if (versionMissing) {
        kLog.notice("Read SDP cache version failed");
    } else {
        kLog.notice("Read SDP cache version success %d", version);
        if (version != kSdpCacheVersion) {
            kLog.error("SDP Cache version invalid, wiping cache");
            wipeSdpCache(device);
            return 1;
        }
        // Left at 0 should the parse below never finish.
        saveNumber(device, kSdpCacheVersionKey, 0);
    }
    int64_t size = 0;
    if (loadNumber(device, kSdpCacheSizeKey, &size) != 0) {
        kLog.notice("SDP record cache size is empty");
        device->sdpCacheLoaded = 0;
        return 1;
    }
    kLog.notice("SDP record cache size is %d", size);
    if (versionMissing) {
        kLog.error("Detected SDP read version failed, writing version");
        saveNumber(device, kSdpCacheVersionKey, 0);
    }
    // Checked as a signed 64-bit value before any cast, so a stored -1 is refused here instead of
    // becoming a huge length below.
    if (size < 1 || size > kSdpCacheCapacity) {
        kLog.error("SDP cache not valid");
        device->sdpCacheLoaded = 0;
        return 1;
    }
    auto data = prim::cast<prim::Data>(readProperty(device, kSdpCacheKey));
    // The length of the data must equal the stored size, which catches a cache whose keys come
    // from different saves. The decoder releases whatever it had built when it fails, so the
    // output holds no half-read records after this return.
    if (!data || data->bytes().size() != static_cast<size_t>(size) ||
        !DecodeSdpCache(data->bytes().data(), static_cast<uint32_t>(size), records)) {
        kLog.error("Inconsistency in SDP records parsing found, wiping device cache");
        wipeSdpCache(device);
        kLog.error("SDP cache not valid");
        device->sdpCacheLoaded = 0;
        return 1;
    }
    // Written only once every record has been decoded, which replaces the 0 stored before the
    // parse.
    saveNumber(device, kSdpCacheVersionKey, kSdpCacheVersion);
    kLog.notice("SDP cache read complete, writing version");
    device->sdpCacheLoaded = 1;
    return 0;
}

// Returns 0 both when the records were stored and when the cache was wiped, so success does not
// mean that a cache now exists.
int DeviceSettings::saveSdpCache(Device* device, const std::vector<SdpCacheRecord>& records) {
    if (device == nullptr) return 1;
    kLog.notice("Writing SDP record for device %{private}s to disk", device->description());
    std::vector<uint8_t> buffer(kSdpCacheCapacity);
    uint32_t length = 0;
    // Fails for an empty list and also when the records do not fit in the buffer. Either way the
    // old cache is wiped, so a later load cannot bring back records the device no longer has.
    if (!EncodeSdpCache(records, buffer.data(), kSdpCacheCapacity, &length)) {
        wipeSdpCache(device);
        kLog.notice("Exiting Write SDP due to numOfServices being zero, wiping cache");
        return 0;
    }
    kLog.notice("SDP record cache size %d with %d services", length, records.size());
    if (length > kSdpCacheCapacity) {
        kLog.notice("SDP record cache size %d larger than storage", length);
        return 0;
    }
    saveNumber(device, kSdpCacheSizeKey, length);
    writeProperty(device, kSdpCacheKey, prim::Data::make(buffer.data(), length));
    // Goes last, after the size and the bytes it vouches for. Each of these calls updates the
    // domain separately, so the three keys do not change as one step.
    saveNumber(device, kSdpCacheVersionKey, kSdpCacheVersion);
    return 0;
}

int DeviceSettings::loadPhonebookSyncSettings(Device* device, uint32_t* settings) {
    int64_t value = 0;
    if (loadNumber(device, "PhonebookSyncSettings", &value) != 0) return 1;
    *settings = static_cast<uint32_t>(value);
    return 0;
}
int DeviceSettings::savePhonebookSyncSettings(Device* device, uint32_t settings) {
    return saveNumber(device, "PhonebookSyncSettings", settings);
}

// The list form is kept for callers, but a single group is stored. The result holds exactly one
// entry, -1 when no group can be read, and the call reports success in both cases.
int DeviceSettings::loadPhonebookSyncGroups(Device* device, std::vector<int32_t>* groups) {
    int64_t value = 0;
    groups->clear();
    groups->push_back(loadNumber(device, "PhonebookSyncGroup", &value) == 0 ? static_cast<int32_t>(value) : -1);
    return 0;
}
// Only the first group survives: {7, 9} is stored as 7 and loads back as {7}. An empty list is
// stored as -1, the same value the loader gives for a missing key.
int DeviceSettings::savePhonebookSyncGroups(Device* device, const std::vector<int32_t>& groups) {
    return savePhonebookSyncGroup(device, groups.empty() ? -1 : groups.front());
}
int DeviceSettings::savePhonebookSyncGroup(Device* device, int32_t group) {
    return saveNumber(device, "PhonebookSyncGroup", group);
}

int DeviceSettings::logSdpCacheInfo(Device* device) {
    int64_t version = 0, size = 0;
    if (loadNumber(device, kSdpCacheVersionKey, &version) != 0) version = 0;
    if (loadNumber(device, kSdpCacheSizeKey, &size) != 0) size = 0;
    kLog.notice("SDP cache [version 0x%x, size 0x%x]", version, size);
    return 0;
}

// Stores nothing unless the device supplies both its ids and a descriptor. Each item has its own
// key, and the length is kept separately as eight bytes because loadHidDescriptor needs it before
// it can ask for the descriptor at that exact width.
int DeviceSettings::saveHidDescriptor(Device* device) {
    RefPtr<ByteBuffer> descriptor;
    uint16_t vendorId = 0, vendorIdSource = 0, productId = 0, version = 0;
    if (device == nullptr || !device->getPnpId(&descriptor, &vendorId, &vendorIdSource, &productId, &version) ||
        !descriptor)
        return 1;
    const uint64_t length = descriptor->length();
    saveFixed(device, "HIDDescriptorSize", &length, sizeof length);
    writeProperty(device, "HIDDescriptor", prim::Data::make(descriptor->data(), descriptor->length()));
    saveFixed(device, "HIDVendorID", &vendorId, sizeof vendorId);
    saveFixed(device, "HIDVendorIDSource", &vendorIdSource, sizeof vendorIdSource);
    saveFixed(device, "HIDProductID", &productId, sizeof productId);
    saveFixed(device, "HIDVersion", &version, sizeof version);
    return 0;
}

// The size key decides whether anything is loaded; without it the device is left as it was. The
// ids are optional, and each one that is missing keeps the default set below, so the device may
// receive a vendor id of 0xFFFF with the other ids at zero.
int DeviceSettings::loadHidDescriptor(Device* device) {
    uint64_t length = 0;
    if (loadFixed(device, "HIDDescriptorSize", &length, sizeof length) != 0) return 1;
    // A descriptor longer than the HID layer accepts is not loaded.
    if (length > kHidDescriptorCapacity) return 1;
    std::vector<uint8_t> buffer(kHidDescriptorCapacity, 0);
    uint16_t vendorId = 0xFFFF, vendorIdSource = 0, productId = 0, version = 0;
    if (length != 0) loadFixed(device, "HIDDescriptor", buffer.data(), length);
    loadFixed(device, "HIDVendorID", &vendorId, sizeof vendorId);
    loadFixed(device, "HIDVendorIDSource", &vendorIdSource, sizeof vendorIdSource);
    loadFixed(device, "HIDProductID", &productId, sizeof productId);
    loadFixed(device, "HIDVersion", &version, sizeof version);
    device->setPnpId(ByteBuffer::create(buffer.data(), length), vendorId, vendorIdSource, productId, version);
    return 0;
}

// Kept as a number, unlike most of the small fields below, which are raw bytes. The two forms
// cannot be exchanged for a key already in use, because loadFixed does not accept a number.
int DeviceSettings::loadLastSeenTime(Device* device, uint32_t* seconds) {
    int64_t value = 0;
    if (loadNumber(device, "LastSeenTime", &value) != 0) return 1;
    *seconds = static_cast<uint32_t>(value);
    return 0;
}
int DeviceSettings::saveLastSeenTime(Device* device, uint32_t seconds) {
    return saveNumber(device, "LastSeenTime", seconds);
}
int DeviceSettings::loadEnableMap(Device* device, uint8_t* value) {
    return loadFixed(device, "EnableMAP", value, sizeof *value);
}
int DeviceSettings::saveEnableMap(Device* device, uint8_t value) {
    return saveFixed(device, "EnableMAP", &value, sizeof value);
}
int DeviceSettings::loadWQlinkAssoc(Device* device, uint32_t* value) {
    return loadFixed(device, "WQlinkAssoc", value, sizeof *value);
}
int DeviceSettings::saveWQlinkAssoc(Device* device, uint32_t value) {
    return saveFixed(device, "WQlinkAssoc", &value, sizeof value);
}
int DeviceSettings::loadAllowScoForTbt(Device* device, bool* value) {
    return loadFlag(device, "AllowScoForTBT", value);
}
int DeviceSettings::saveAllowScoForTbt(Device* device, bool value) {
    return saveFlag(device, "AllowScoForTBT", value);
}
int DeviceSettings::loadLastAvrcpVersion(Device* device, uint16_t* version) {
    return loadFixed(device, "LastAVRCPVersion", version, sizeof *version);
}
int DeviceSettings::saveLastAvrcpVersion(Device* device, uint16_t version) {
    return saveFixed(device, "LastAVRCPVersion", &version, sizeof version);
}
int DeviceSettings::loadAssetLastCheckedTime(Device* device, uint64_t* time) {
    return loadFixed(device, "AssetLastCheckedTime", time, sizeof *time);
}
int DeviceSettings::saveAssetLastCheckedTime(Device* device, uint64_t time) {
    return saveFixed(device, "AssetLastCheckedTime", &time, sizeof time);
}
int DeviceSettings::loadMicMode(Device* device, uint32_t* mode) {
    return loadFixed(device, "MicMode", mode, sizeof *mode);
}
int DeviceSettings::saveMicMode(Device* device, uint32_t mode) {
    return saveFixed(device, "MicMode", &mode, sizeof mode);
}
int DeviceSettings::loadDoubleTapAction(Device* device, uint32_t* action) {
    return loadFixed(device, "DoubleTapAction", action, sizeof *action);
}
int DeviceSettings::saveDoubleTapAction(Device* device, uint32_t action) {
    return saveFixed(device, "DoubleTapAction", &action, sizeof action);
}
int DeviceSettings::loadInEarDetection(Device* device, bool* enabled) {
    return loadFlag(device, "InEarDetection", enabled);
}
int DeviceSettings::saveInEarDetection(Device* device, bool enabled) {
    return saveFlag(device, "InEarDetection", enabled);
}
int DeviceSettings::loadListeningMode(Device* device, uint32_t* mode) {
    return loadFixed(device, "ListeningMode", mode, sizeof *mode);
}
int DeviceSettings::saveListeningMode(Device* device, uint32_t mode) {
    return saveFixed(device, "ListeningMode", &mode, sizeof mode);
}
int DeviceSettings::loadColorInfo(Device* device, uint32_t* colour) {
    return loadFixed(device, "ColorInfo", colour, sizeof *colour);
}
int DeviceSettings::saveColorInfo(Device* device, uint32_t colour) {
    return saveFixed(device, "ColorInfo", &colour, sizeof colour);
}
int DeviceSettings::loadEncryptionKeySize(Device* device, uint8_t* size) {
    return loadFixed(device, "EncryptionKeySize", size, sizeof *size);
}
int DeviceSettings::saveEncryptionKeySize(Device* device, uint8_t size) {
    return saveFixed(device, "EncryptionKeySize", &size, sizeof size);
}
int DeviceSettings::loadLowSecurityStatus(Device* device, uint32_t* status) {
    return loadFixed(device, "LowSecurityStatus", status, sizeof *status);
}
int DeviceSettings::saveLowSecurityStatus(Device* device, uint32_t status) {
    return saveFixed(device, "LowSecurityStatus", &status, sizeof status);
}

// The four id values are taken all or nothing: the first missing one ends the method before
// setDeviceId is called, and the feature keys are then not read either. The features and their
// version are independent of each other, and each is applied if present.
void DeviceSettings::loadDeviceId(Device* device) {
    static const char* const kKeys[4] = {"DeviceIdVendorSource", "DeviceIdVendor", "DeviceIdProduct",
                                         "DeviceIdVersion"};
    static const char* const kNames[4] = {"DID_VID_SOURCE_KEY", "DID_VID_KEY", "DID_PID_KEY", "DID_VERSION_KEY"};
    int64_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (loadNumber(device, kKeys[i], &values[i]) != 0) {
            kLog.notice("Did not read property %s on device %s", kNames[i], device->getName());
            return;
        }
    }
    kLog.notice("vid 0x%x", values[1]);
    device->setDeviceId(static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]),
                        static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[3]));
    int64_t features = 0;
    if (loadNumber(device, "CorvexDevFeatures", &features) == 0)
        device->setSupportedFeatures(static_cast<uint32_t>(features));
    else
        kLog.notice("Did not read property CORVEX_DEV_FEATURES_KEY on device %s", device->getName());
    int64_t featuresVersion = 0;
    if (loadNumber(device, "CorvexDevFeaturesVersion", &featuresVersion) == 0)
        device->setSupportedFeaturesVersion(static_cast<uint16_t>(featuresVersion));
    else
        kLog.notice("Did not read property CORVEX_DEV_FEATURES_VERSION_KEY on device %s", device->getName());
}

// Mirrors loadDeviceId: without a device id nothing is written, the features included, since the
// loader would not reach them. Keys stored earlier stay as they are when the device cannot supply
// a value.
void DeviceSettings::saveDeviceId(Device* device) {
    uint32_t vendorIdSource = 0, vendorId = 0, productId = 0, version = 0;
    if (!device->getDeviceId(&vendorIdSource, &vendorId, &productId, &version)) {
        kLog.error("Did not write DID info for %s to disk", device->getName());
        return;
    }
    saveNumber(device, "DeviceIdVendorSource", vendorIdSource);
    saveNumber(device, "DeviceIdVendor", vendorId);
    saveNumber(device, "DeviceIdProduct", productId);
    saveNumber(device, "DeviceIdVersion", version);
    uint32_t features = 0;
    if (device->getSupportedFeatures(&features))
        saveNumber(device, "CorvexDevFeatures", features);
    else
        kLog.error("Did not write CORVEX_DEV_FEATURES_KEY info for %s to disk", device->getName());
    uint32_t featuresVersion = 0;
    // Cut to 16 bits to match the cast in loadDeviceId, so that 0x12345 is stored as 0x2345.
    if (device->getSupportedFeaturesVersion(&featuresVersion))
        saveNumber(device, "CorvexDevFeaturesVersion", featuresVersion & 0xFFFF);
    else
        kLog.error("Did not write CORVEX_DEV_FEATURES_VERSION_KEY info for %s to disk", device->getName());
}

// The container gives way only when it has no keys, or did not open, and the plain domain has
// some. With keys in both, or in neither, the container stays. Any key counts here, not just
// device addresses, and nothing is copied from one domain to the other.
void DeviceSettings::firstUnlockNotification() {
    auto container = containerDomain();
    auto plain = plainDomain();
    const bool containerEmpty = !container || container->copyKeyList().empty();
    const bool plainEmpty = !plain || plain->copyKeyList().empty();
    if (containerEmpty && !plainEmpty) {
        kLog.notice("Using legacy keys");
        gUseContainer = false;
    }
}

// ---- Device: load, flush, remove ------------------------------------------------------------------

namespace {

// Bit positions within the single number stored as PhonebookSyncSettings. They are part of the
// stored format, so moving one changes the meaning of settings already saved.
constexpr uint32_t kSyncSupports = 1u << 0;
constexpr uint32_t kSyncEnabled = 1u << 1;
constexpr uint32_t kSyncRecents = 1u << 2;
constexpr uint32_t kSyncFavorites = 1u << 3;
constexpr uint32_t kSyncPermission = 1u << 4;

} // namespace

// Reads the stored settings under settingsMutex_, which flushSettings also holds, so a load and a
// flush of the same device do not mix. The two hooks run only when the SDP records were loaded,
// not when other settings alone were found.
void Device::loadSettings() {
    DeviceHooks& hooks = GetDeviceHooks();
    if (!hooks.arePrefsAvailable()) {
        kLog.error("System has not passed first unlock. Do not read/write device prefs");
        return;
    }
    bool sdpLoaded;
    {
        MutexGuard settings(settingsMutex_);
        sdpLoaded = loadStoredSettings(hooks);
    }
    // Outside the settings lock: what these reach may flush the device.
    if (sdpLoaded) {
        hooks.cacheHidInfo(this);
        hooks.deviceChanged(this);
    }
}

// Each value is read from the store first, and mutex_ is taken only to copy it into the fields, so
// the lock is not held across store access. A value that cannot be read mostly leaves its field
// alone; the phone book, SCO and AVRCP settings are given defaults instead. Returns whether the
// SDP cache was loaded.
bool Device::loadStoredSettings(DeviceHooks& hooks) {
    DeviceSettings* store = DeviceSettings::instance();
    kLog.notice("Read device %{private}s settings", description());
    const ZB_Time now = CurrentTime();

    std::string text;
    const int nameResult = store->loadName(this, &text);
    if (nameResult == 0) {
        MutexGuard guard(mutex_);
        remoteName_ = text;
        remoteNameTime_ = now;
    }
    kLog.notice("Read name result %d, value = %{private}s", nameResult, nameResult == 0 ? text : std::string());
    if (store->loadUserName(this, &text) == 0) {
        MutexGuard guard(mutex_);
        userName_ = text;
    }
    if (store->loadDefaultName(this, &text) == 0) {
        MutexGuard guard(mutex_);
        defaultName_ = text;
        defaultNameTime_ = now;
    }
    uint32_t cod = 0;
    const int codResult = store->loadDeviceClass(this, &cod);
    if (codResult == 0) {
        // Worked out before mutex_ is taken, because the hook receives this device and is code
        // outside this class.
        const uint32_t type = hooks.deviceTypeForClass(cod, this);
        MutexGuard guard(mutex_);
        classOfDevice_ = cod;
        classOfDeviceTime_ = now;
        deviceType_ = type;
        deviceTypeTime_ = now;
    }
    kLog.notice("Read classOfDevice result %d, value = 0x%x", codResult, codResult == 0 ? cod : 0);
    std::map<uint32_t, uint32_t> services;
    if (store->loadServices(this, &services) == 0) {
        MutexGuard guard(mutex_);
        serviceMap_ = std::move(services);
        serviceMapTime_ = now;
    }
    {
        MutexGuard guard(mutex_);
        // Cleared before the read because loadDeviceId reports nothing back: when keys are missing
        // it simply does not call the setters, and marks left from before would make old ids look
        // current.
        deviceIdPresent_ = featuresPresent_ = featuresVersionPresent_ = 0;
    }
    store->loadDeviceId(this);

    std::vector<SdpCacheRecord> records;
    const bool sdpLoaded = store->loadSdpCache(this, &records) == 0;
    // The records are handed to the device only when the whole cache was valid. The release after
    // it then disposes of whatever is still in the local vector, whichever way the load went.
    if (sdpLoaded) replaceSdpRecords(std::move(records));
    ReleaseSdpRecords(&records);

    uint32_t sync = 0;
    const int syncResult = store->loadPhonebookSyncSettings(this, &sync);
    // With nothing stored, recents and favourites are on and the rest off: the value is 0x4 | 0x8
    // = 0xC, so the tests below set syncRecents_ and syncFavorites_ to 1 and the other three
    // fields to 0.
    if (syncResult != 0) sync = kSyncRecents | kSyncFavorites;
    bool sco = false;
    if (store->loadAllowScoForTbt(this, &sco) != 0) sco = false;
    uint16_t avrcp = 0;
    if (store->loadLastAvrcpVersion(this, &avrcp) != 0) avrcp = 0;
    std::vector<int32_t> groups;
    store->loadPhonebookSyncGroups(this, &groups);
    {
        MutexGuard guard(mutex_);
        supportsPhonebookSync_ = (sync & kSyncSupports) ? 1 : 0;
        phonebookSyncEnabled_ = (sync & kSyncEnabled) ? 1 : 0;
        syncRecents_ = (sync & kSyncRecents) ? 1 : 0;
        syncFavorites_ = (sync & kSyncFavorites) ? 1 : 0;
        syncUserPermission_ = (sync & kSyncPermission) ? 1 : 0;
        scoForTurnByTurn_ = sco ? 1 : 0;
        lastAvrcpVersion_ = avrcp;
        syncGroups_ = std::move(groups);
    }
    kLog.notice("Read PhonebookSyncSettings result %d, settings 0x%x", syncResult, sync);

    uint8_t map = 0;
    const int mapResult = store->loadEnableMap(this, &map);
    if (mapResult == 0) {
        MutexGuard guard(mutex_);
        mapEnabled_ = map;
    }
    kLog.notice("Read MapEnabled result %d, value = %d", mapResult, map);
    uint32_t assoc = 0;
    if (store->loadWQlinkAssoc(this, &assoc) == 0) {
        MutexGuard guard(mutex_);
        // Stored as four bytes but used as a yes or no, so any value other than zero becomes 1.
        wqlinkAssociated_ = assoc != 0 ? 1 : 0;
    }
    store->loadHidDescriptor(this);
    uint32_t value = 0;
    if (store->loadLastSeenTime(this, &value) == 0) {
        MutexGuard guard(mutex_);
        lastSeenLocalTime_ = value;
    }
    if (store->loadMicMode(this, &value) == 0) {
        MutexGuard guard(mutex_);
        micMode_ = value;
    }
    const int tapResult = store->loadDoubleTapAction(this, &value);
    if (tapResult == 0) {
        MutexGuard guard(mutex_);
        doubleTapAction_ = value;
    }
    kLog.notice("Read doubleTapAction result %d, value = %d", tapResult, getDoubleTapAction());
    bool inEar = false;
    const int inEarResult = store->loadInEarDetection(this, &inEar);
    if (inEarResult == 0) {
        MutexGuard guard(mutex_);
        inEarDetection_ = inEar ? 1 : 0;
    }
    kLog.notice("Read InEarDetectionEnabled result %d, value = %d", inEarResult, getInEarDetection() ? 1 : 0);
    uint8_t keySize = 0;
    uint32_t mode = 0, colour = 0, lowSecurity = 0;
    // Success is remembered for each value, so that all reads finish before mutex_ is taken once
    // for the four assignments.
    const bool haveMode = store->loadListeningMode(this, &mode) == 0;
    const bool haveColour = store->loadColorInfo(this, &colour) == 0;
    const bool haveKeySize = store->loadEncryptionKeySize(this, &keySize) == 0;
    const bool haveLowSecurity = store->loadLowSecurityStatus(this, &lowSecurity) == 0;
    MutexGuard guard(mutex_);
    if (haveMode) listeningMode_ = mode;
    if (haveColour) colour_ = colour;
    if (haveKeySize) encryptionKeySize_ = keySize;
    if (haveLowSecurity) lowSecurityStatus_ = lowSecurity;
    return sdpLoaded;
}

// Takes a copy of the fields under mutex_ and writes from that copy, so most of the store work
// runs without the lock. settingsMutex_ is held throughout and keeps a load or another flush of
// this device out.
void Device::flushSettings() {
    DeviceHooks& hooks = GetDeviceHooks();
    if (!hooks.arePrefsAvailable()) {
        kLog.error(
            "System has not passed first unlock (or device prefs not read yet). Do not read/write device prefs");
        return;
    }
    MutexGuard settings(settingsMutex_);
    kLog.notice("Flush settings to disk");
    std::string defaultName, remoteName, userName;
    ZB_Time defaultNameTime, remoteNameTime, classTime, serviceTime;
    uint32_t cod;
    std::map<uint32_t, uint32_t> services;
    uint32_t sync = 0;
    int32_t group;
    bool supportsSync, sco;
    std::vector<SdpCacheRecord> records = copySdpRecords();
    {
        MutexGuard guard(mutex_);
        defaultName = defaultName_;
        defaultNameTime = defaultNameTime_;
        remoteName = remoteName_;
        remoteNameTime = remoteNameTime_;
        userName = userName_;
        cod = classOfDevice_;
        classTime = classOfDeviceTime_;
        services = serviceMap_;
        serviceTime = serviceMapTime_;
        if (supportsPhonebookSync_) sync |= kSyncSupports;
        if (phonebookSyncEnabled_) sync |= kSyncEnabled;
        if (syncRecents_) sync |= kSyncRecents;
        if (syncFavorites_) sync |= kSyncFavorites;
        if (syncUserPermission_) sync |= kSyncPermission;
        // The store keeps one group, so only the first is taken, with -1 for none, as
        // savePhonebookSyncGroups does.
        group = syncGroups_.empty() ? -1 : syncGroups_.front();
        supportsSync = supportsPhonebookSync_ != 0;
        sco = scoForTurnByTurn_ != 0;
    }
    // Releases the copied records on every way out, including the early returns below. It is
    // declared after the vector and is therefore destroyed before it, while the records still
    // exist.
    struct Release {
        std::vector<SdpCacheRecord>* records;
        ~Release() { ReleaseSdpRecords(records); }
    } release{&records};
    // Settings are written only for paired devices, so one that is merely seen nearby leaves no
    // dictionary behind.
    if (!isPaired()) return;
    DeviceSettings* store = DeviceSettings::instance();
    // A set time shows that the name was really obtained, so even an empty one is stored. With no
    // time and no text the stored name is left alone. The user's name has no such time, so an
    // empty one is not written.
    if (IsTimeSet(defaultNameTime) || !defaultName.empty()) store->saveDefaultName(this, defaultName);
    if (IsTimeSet(remoteNameTime) || !remoteName.empty()) store->saveName(this, remoteName);
    if (!userName.empty()) store->saveUserName(this, userName);
    // The class is judged by its time rather than its value, since 0 alone would not show whether
    // it had been received.
    if (IsTimeSet(classTime)) store->saveDeviceClass(this, cod);
    if (IsTimeSet(serviceTime) && store->saveServices(this, services) != 0) return;
    // Called with null outputs just to ask whether the device has these ids; saveHidDescriptor
    // then fetches the values itself.
    if (getPnpId(nullptr, nullptr, nullptr, nullptr, nullptr)) store->saveHidDescriptor(this);
    store->saveDeviceId(this);
    {
        MutexGuard guard(mutex_);
        // While a query runs the stored cache is left as it was, as it is for a device that fails
        // hasCorvexDeviceId. Otherwise the copied records replace it, and an empty copy makes
        // saveSdpCache wipe it.
        if (hooks.isSdpQueryInProgress(this)) {
            kLog.notice("Skipping SDP write due to SDP in progress");
        } else if (hasCorvexDeviceId()) {
            if (store->saveSdpCache(this, records) != 0)
                kLog.error("could not write SDP record for device %{private}s", description());
        }
    }
    // Written only for a device that supports the sync. For others the keys stay as they are, and
    // if there are none the next load uses the defaults.
    if (supportsSync) {
        kLog.notice("Flush fSupportsPhonebookSync to disk");
        store->savePhonebookSyncSettings(this, sync);
        store->savePhonebookSyncGroup(this, group);
    }
    // Only true is written here; when no key exists, loadStoredSettings takes the setting as
    // false.
    if (sco) store->saveAllowScoForTbt(this, true);
}

void Device::removeSettings() {
    // The counterpart of the pairing test in flushSettings: a paired device keeps its stored
    // settings, so pairing has to be undone before this call has any effect.
    if (isPaired()) return;
    kLog.notice("Removing device %{private}s from disk", description());
    DeviceSettings::instance()->removeDevice(this);
}

} // namespace kelp
