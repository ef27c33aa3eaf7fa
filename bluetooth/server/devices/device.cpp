/*
 * Keeps what the daemon knows about one remote device, such as names, type, services, IDs,
 * accessory settings and battery. The state is guarded by mutex_, which is recursive because some
 * methods call other locking methods while they hold it. A typical setter changes the value under
 * the lock, leaves the lock, saves through DeviceSettings and tells the rest of the daemon through
 * DeviceHooks. Names, class and services are saved only while the device is paired; several other
 * values are saved regardless. Pairing and connection are asked of the hooks, not stored here.
 */
#include "bluetooth/server/devices/device.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/pairing/pairing_device.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Allocated on first use and not destroyed, so code that runs late in process exit still finds a
// hooks object.
DeviceHooks& defaultHooks() {
    static DeviceHooks* hooks = new DeviceHooks();
    return *hooks;
}

// Null selects the default hooks. The pointer is atomic because it can be exchanged while other
// threads load it.
std::atomic<DeviceHooks*> g_hooks{nullptr};

constexpr uint32_t kCorvexVendorSig = 76;   // with vendor id source 1
constexpr uint32_t kCorvexVendorUsb = 1452; // with vendor id source 2
// Both ends are included. 0x2002 and 0x2009 also have feature rules of their own in
// isFeatureSupported.
constexpr uint32_t kCorvexAudioFirst = 0x2002;
constexpr uint32_t kCorvexAudioLast = 0x2009;
constexpr uint32_t kHeadphonesClassOfDevice = 0x200404;
// The one group a reset device syncs, and the answer for a group index that does not exist.
constexpr int32_t kSyncGroupDefault = -1;

const char* yesNo(bool on) { return on ? "Yes" : "No"; }

// Searching backwards from position 0 can match only there, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// The localised format with its arguments in order: "%@" (or "%1$@",
// "%2$@") takes the next (or the numbered) argument.
std::string formatLocalized(const std::string& format, const std::string& first, const std::string& second) {
    // With the arguments A and B, "%@ %@" gives "A B" and "%2$@ (%1$@)" gives "B (A)". Numbered
    // placeholders do not advance the position of the plain ones. A third plain "%@" yields
    // nothing, and a percent sign that starts neither form is copied as it stands.
    std::string out;
    const std::string* args[2] = {&first, &second};
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next < 2) out += *args[next++];
                ++i;
                continue;
            }
            if (i + 3 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2') && format[i + 2] == '$' &&
                format[i + 3] == '@') {
                out += *args[format[i + 1] - '1'];
                // Together with the loop's own step this skips the four characters of "%1$@".
                i += 3;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace

// ---- Free helpers -------------------------------------------------------------------

const char* DeviceTypeName(uint32_t type) {
    // Indexed by the type value, so the order must follow the device type constants: a new type
    // needs its name at the matching position. Values from kDeviceTypeCount upwards give
    // "Unknown".
    static const char* const kNames[kDeviceTypeCount] = {
        "BT_DEVICE_TYPE_GENERIC", "BT_DEVICE_TYPE_GENERIC_COMPUTER", "BT_DEVICE_TYPE_GENERIC_PHONE",
        "BT_DEVICE_TYPE_GENERIC_AUDIO_VIDEO", "BT_DEVICE_TYPE_GENERIC_PERIPHERAL", "BT_DEVICE_TYPE_GENERIC_IMAGING",
        "BT_DEVICE_TYPE_GENERIC_TOY", "BT_DEVICE_TYPE_DESKTOP_COMPUTER", "BT_DEVICE_TYPE_LAPTOP_COMPUTER",
        "BT_DEVICE_TYPE_WEARABLE_COMPUTER", "BT_DEVICE_TYPE_SERVER", "BT_DEVICE_TYPE_PDA",
        "BT_DEVICE_TYPE_MOBILE_PHONE", "BT_DEVICE_TYPE_CORDLESS_PHONE", "BT_DEVICE_TYPE_MODEM",
        "BT_DEVICE_TYPE_ACCESS_POINT", "BT_DEVICE_TYPE_HEADSET", "BT_DEVICE_TYPE_HANDSFREE",
        "BT_DEVICE_TYPE_MICROPHONE", "BT_DEVICE_TYPE_SPEAKER", "BT_DEVICE_TYPE_HEADPHONES",
        "BT_DEVICE_TYPE_PORTABLE_AUDIO", "BT_DEVICE_TYPE_CAR_STEREO", "BT_DEVICE_TYPE_HIFI_STEREO",
        "BT_DEVICE_TYPE_KEYBOARD", "BT_DEVICE_TYPE_MOUSE", "BT_DEVICE_TYPE_GAMEPAD",
        "BT_DEVICE_TYPE_REMOTE_CONTROL", "BT_DEVICE_TYPE_SENSOR", "BT_DEVICE_TYPE_TABLET",
        "BT_DEVICE_TYPE_CARD_READER", "BT_DEVICE_TYPE_PRINTER", "BT_DEVICE_TYPE_SCANNER",
        "BT_DEVICE_TYPE_CAMERA", "BT_DEVICE_TYPE_VIDEO_CAMERA", "BT_DEVICE_TYPE_DISPLAY",
        "BT_DEVICE_TYPE_VIDEO_DISPLAY", "BT_DEVICE_TYPE_VIDEO_CONFERENCING", "BT_DEVICE_TYPE_SET_TOP_BOX",
        "BT_DEVICE_TYPE_VCR", "BT_DEVICE_TYPE_GAMING_CONSOLE", "BT_DEVICE_TYPE_TOY_CONTROLLER",
        "BT_DEVICE_TYPE_WATCH", "BT_DEVICE_TYPE_PAGER", "BT_DEVICE_TYPE_JACKET",
        "BT_DEVICE_TYPE_HELMET", "BT_DEVICE_TYPE_GLASSES"};
    return type < kDeviceTypeCount ? kNames[type] : "Unknown";
}

ZB_Time CurrentTime() {
    ZB_Time now{};
    ZB_Time_Now(&now);
    // Zero means "never"; the clock's very first millisecond is not one.
    if (!IsTimeSet(now)) now.milliseconds = 1;
    return now;
}

// Default used until other hooks supply real names: mask 16 gives "0x10". A 32-bit mask takes at
// most ten characters and the terminator, so the buffer suffices.
std::string DeviceHooks::serviceName(uint32_t mask) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", mask);
    return text;
}

// Returns the previous pointer, which is null if the defaults were in use, so a caller can restore
// it later. Ownership does not move: the old object is not deleted here, and the new one must
// outlive its use.
DeviceHooks* SetDeviceHooks(DeviceHooks* hooks) { return g_hooks.exchange(hooks); }

DeviceHooks& GetDeviceHooks() {
    DeviceHooks* hooks = g_hooks.load();
    return hooks ? *hooks : defaultHooks();
}

// One shared table, built at the first call and returned by reference, so a change made by a
// caller is seen by later ones. applyCorvexAudioName needs an exact match with the first column;
// the flag selects the product table for the lookup of the word.
std::vector<CorvexAudioModel>& CorvexAudioModels() {
    // Invented model names of the maker's earphones and headphones; the
    // last row's word comes from the product table.
    static std::vector<CorvexAudioModel> models = {
        {"Corvex Pods", "CORVEX_AUDIO_PODS", false, "Pods"},
        {"Corvex Pods Pro", "CORVEX_AUDIO_PODS_PRO", false, "Pods Pro"},
        {"Corvex Pods Max", "CORVEX_AUDIO_PODS_MAX", false, "Pods Max"},
        {"Corvex Studio", "CORVEX_AUDIO_STUDIO", false, "Studio"},
        {"Corvex Loop", "CORVEX_AUDIO_LOOP", false, "Loop"},
        {"Corvex Headset", "CORVEX_AUDIO_HEADSETS", true, "Headsets"},
    };
    return models;
}

// The entries are matched by position, so their order must follow the members of PairingDeviceOps.
// getName and description have the same signature and could be swapped without a compile error.
// The table is static because its address is handed over.
void InstallPairingDeviceOps() {
    static constexpr PairingDeviceOps kOps = {
        [](const Device* d) -> const BdAddr& { return d->getAddress(); },
        [](const Device* d) { return d->getName(); },
        [](const Device* d) { return d->description(); },
        [](const Device* d, uint32_t mask) { return d->getServiceSupport(mask) == kServiceSupportSupported; },
        [](const Device* d) { return d->getSupportedServices(); },
        [](const Device* d, DeviceDatabaseEntry* entry) { return d->getDeviceDatabaseEntry(entry); },
        [](const Device* d) { return d->isLegacyBrailleDisplay(); },
        [](Device* d, uint8_t size) { d->setEncryptionKeySize(size); },
        [](const Device* d) { return d->getLowSecurityStatus(); },
        [](Device* d, uint32_t status) { d->setLowSecurityStatus(status); },
        [](const Device* d) { return d->isSecurityEnforced(); },
        [](Device* d, bool on) { d->setSecurityEnforced(on); },
    };
    SetPairingDeviceOps(&kOps);
}

// ---- Construction and state -------------------------------------------------------------

Device::Device(const BdAddr& address) : address_(address) {
    // Repeated for each device, which just sets the same table again; the pairing code can thus
    // work on a Device as soon as one exists.
    InstallPairingDeviceOps();
    bool sdpPrint = false;
    DebugSettings::instance()->getBool("Device", "enableSDPPrint", &sdpPrint);
    // Read here at construction, and statedump looks at this copy rather than at the setting.
    sdpPrintEnabled_ = sdpPrint ? 1 : 0;
    loadSettings();
}

Device::~Device() {
    // clearSdpRecordsLocked expects mutex_ to be held, here as in reset.
    MutexGuard guard(mutex_);
    clearSdpRecordsLocked();
}

// Does not take mutex_ itself; the setters in this class call it after they have unlocked.
bool Device::isPaired() const { return GetDeviceHooks().isPaired(*this); }

bool Device::isConnected() const { return GetDeviceHooks().isConnected(*this); }

bool Device::isFresh() const {
    MutexGuard guard(mutex_);
    return fresh_ != 0;
}

// Takes the in-memory state back to that of a fresh device. The address, device type, device ID
// and feature words stay as they are, and the default name keeps its text while its time is
// cleared. The body makes no direct DeviceSettings call.
void Device::reset() {
    {
        MutexGuard guard(mutex_);
        // Logged before the names are cleared, or the message would lose the name. description()
        // locks mutex_ again, which works because the mutex is recursive.
        kLog.notice("Resetting device %{private}s ", description());
        // A zero time means "never set". The next setDefaultName therefore counts as a change, and
        // is saved for a paired device, even if the text is the same as before.
        defaultNameTime_ = {};
        remoteNameTime_ = {};
        classOfDeviceTime_ = {};
        serviceMapTime_ = {};
        remoteName_.clear();
        userName_.clear();
        serviceMap_.clear();
        clearSdpRecordsLocked();
        supportsPhonebookSync_ = 0;
        phonebookSyncEnabled_ = 0;
        syncUserPermission_ = 0;
        syncRecents_ = 1;
        syncFavorites_ = 1;
        scoForTurnByTurn_ = 0;
        mapEnabled_ = 0;
        syncGroups_.assign(1, kSyncGroupDefault);
        powerSource_.reset();
        hidDescriptor_.reset();
        hidVendorId_ = hidVendorIdSource_ = hidProductId_ = hidVersion_ = 0;
        inEarDetection_ = 1;
        micMode_ = 0;
        doubleTapAction_ = 0xFFFF;
        listeningMode_ = 1;
        colour_ = 0;
        securityEnforced_ = 1;
        hidInfoValid_ = 0;
        hidAuthenticated_ = 0;
        hidCategory_ = 0;
        encryptionKeySize_ = 0;
        lowSecurityStatus_ = 0;
        fresh_ = 1;
    }
    clearEirData();
}

void Device::statedump() {
    MutexGuard guard(mutex_);
    kLog.notice("statedump: \"%s\"", remoteName_);
    kLog.notice("statedump:    Address: %s", BDAddrToString(address_));
    kLog.notice("statedump:    Type: %s", DeviceTypeName(deviceType_));
    kLog.notice("statedump:    Default name: \"%s\"", defaultName_);
    kLog.notice("statedump:    RSSI: %d", rssi_);
    if (accessoryState_ != 0) {
        const char* state = accessoryState_ == 1 ? "Plugged in" : accessoryState_ == 2 ? "Unplugged" : "Unknown";
        kLog.notice("statedump:    Accessory state: %{public}s", state);
    }
    kLog.notice("statedump:    Supported services:");
    for (const auto& [mask, state] : serviceMap_) {
        // Leaves out states up to kServiceSupportUnsupported. Among the rest, unlikely and likely
        // services are marked, and a supported one prints without a qualifier.
        if (state <= kServiceSupportUnsupported) continue;
        const char* qualifier = state == kServiceSupportUnlikely ? "- Unlikely"
                                : state == kServiceSupportLikely ? "- Likely"
                                                                 : "";
        kLog.notice("statedump:       %{public}s %{public}s", GetDeviceHooks().serviceName(mask), qualifier);
    }
    kLog.notice("statedump:    Supports phonebook sync: %{public}s", yesNo(supportsPhonebookSync_));
    if (supportsPhonebookSync_) {
        kLog.notice("statedump:       Sync enabled: %{public}s", yesNo(phonebookSyncEnabled_));
        kLog.notice("statedump:       Sync recents: %{public}s", yesNo(syncRecents_));
        kLog.notice("statedump:       Sync favorites: %{public}s", yesNo(syncFavorites_));
        kLog.notice("statedump:       Sync user permission: %{public}s", yesNo(syncUserPermission_));
        std::string groups;
        for (int32_t id : syncGroups_) groups += std::to_string(id) + " ";
        kLog.notice("statedump:       Sync group ID(s): %s", groups);
    }
    kLog.notice("statedump: \tAllow sco for turn by turn enabled: %{public}s", yesNo(scoForTurnByTurn_));
    if (sdpPrintEnabled_) printSdpRecords();
}

// ---- Names --------------------------------------------------------------------------------

std::string Device::getName() const {
    MutexGuard guard(mutex_);
    // The name given by the user wins over the remote one. Both can be empty; description() then
    // falls back to the default name.
    return userName_.empty() ? remoteName_ : userName_;
}

std::string Device::getDefaultName() const {
    MutexGuard guard(mutex_);
    return defaultName_;
}

std::string Device::description() const {
    std::string name = getName();
    if (name.empty()) name = getDefaultName();
    return BDAddrToString(address_) + " \"" + name + "\"";
}

// Compares after sanitizing, so a raw name that cleans up to the stored text is no change. The
// time is refreshed in either case. The first name ever set counts as a change even when it is
// empty.
void Device::setName(const std::string& name, const ZB_Time& time) {
    MutexGuard guard(mutex_);
    const std::string clean = SanitizeUtf8String(name);
    const bool changed = !IsTimeSet(remoteNameTime_) || clean != remoteName_;
    remoteNameTime_ = time;
    if (!changed) return;
    remoteName_ = clean;
    // The calls below reach other objects; made under mutex_, they could deadlock with a thread
    // that holds one of their locks and waits for this device. clean is a local copy, so a rename
    // on another thread cannot alter what is saved here.
    guard.unlock();
    if (isPaired()) DeviceSettings::instance()->saveName(this, clean);
    GetDeviceHooks().deviceChanged(this);
    republishPowerSource();
}

// Has no time stamp, so an unchanged name returns without any effect. A change is saved only for a
// paired device, but the three hooks run for an unpaired one too.
void Device::setUserName(const std::string& name) {
    MutexGuard guard(mutex_);
    const std::string clean = SanitizeUtf8String(name);
    if (clean == userName_) return;
    userName_ = clean;
    kLog.notice("User defined name for %s updated to %s", remoteName_, clean);
    guard.unlock();
    if (isPaired()) DeviceSettings::instance()->saveUserName(this, clean);
    DeviceHooks& hooks = GetDeviceHooks();
    hooks.weaveDeviceInfoChanged(this);
    hooks.deviceChanged(this);
    hooks.accessoryNameChanged(this);
}

// Stores the name as given, without sanitizing, and calls no hook. A repeated name refreshes the
// time and is not saved again.
void Device::setDefaultName(const std::string& name, const ZB_Time& time) {
    MutexGuard guard(mutex_);
    if (IsTimeSet(defaultNameTime_) && name == defaultName_) {
        defaultNameTime_ = time;
        return;
    }
    defaultName_ = name;
    defaultNameTime_ = time;
    guard.unlock();
    if (isPaired()) DeviceSettings::instance()->saveDefaultName(this, name);
}

// Only logs and notifies: the name passed in is not stored in the device.
void Device::updateWeavePairedName(const std::string& name) {
    kLog.notice("Update weave paired device name to %s", name);
    GetDeviceHooks().accessoryNameChanged(this);
}

// ---- Class of device and type ----------------------------------------------------------------

bool Device::isCorvexAudioProductLocked() const {
    // Takes no lock, so the caller must hold mutex_. The product range includes both ends, and the
    // presence flag guards against ID fields that were never set.
    return deviceIdPresent_ && vendorId_ == kCorvexVendorSig && productId_ >= kCorvexAudioFirst &&
           productId_ <= kCorvexAudioLast;
}

// Answers a device type, not the class value that getCachedClassOfDevice gives. It is not const
// because a generic device recognised as the maker's audio product is stored as headphones on the
// way.
uint32_t Device::getClassOfDevice() {
    MutexGuard guard(mutex_);
    // A type that is already specific is final here. That includes the headphones type stored
    // below, so the workaround does not run again until the type turns generic.
    if (deviceType_ != kDeviceTypeGeneric) return deviceType_;
    const bool audio = isCorvexAudioProductLocked() ||
                       (featuresPresent_ && (features_ & (1u << kDeviceFeatureMakerAccessory)) != 0);
    // Must come before the setters below: setCachedClassOfDevice releases its own guard before
    // saving and notifying, but with an outer guard still in place the recursive mutex would stay
    // locked during those calls.
    guard.unlock();
    if (!audio) return kDeviceTypeGeneric;
    kLog.notice("Applying workaround for Corvex Audio Device: unknown->headphones");
    const ZB_Time now = CurrentTime();
    setCachedClassOfDevice(kHeadphonesClassOfDevice, now);
    setDeviceType(kDeviceTypeHeadphones, now);
    return kDeviceTypeHeadphones;
}

uint32_t Device::getDeviceType() const {
    MutexGuard guard(mutex_);
    return deviceType_;
}

void Device::setDeviceType(uint32_t type, const ZB_Time& time) {
    {
        MutexGuard guard(mutex_);
        deviceType_ = type;
        deviceTypeTime_ = time;
    }
    republishPowerSource();
}

bool Device::hasClassOfDevice() const {
    MutexGuard guard(mutex_);
    return IsTimeSet(classOfDeviceTime_);
}

bool Device::getCachedClassOfDevice(uint32_t* classOfDevice) const {
    MutexGuard guard(mutex_);
    if (!IsTimeSet(classOfDeviceTime_)) return false;
    if (classOfDevice) *classOfDevice = classOfDevice_;
    return true;
}

// A repeated class only refreshes the time, without a save or a notification. The very first value
// counts as a change even if it equals the member's initial value, because the time was still
// unset.
void Device::setCachedClassOfDevice(uint32_t classOfDevice, const ZB_Time& time) {
    MutexGuard guard(mutex_);
    if (IsTimeSet(classOfDeviceTime_) && classOfDevice == classOfDevice_) {
        classOfDeviceTime_ = time;
        return;
    }
    classOfDevice_ = classOfDevice;
    classOfDeviceTime_ = time;
    guard.unlock();
    if (isPaired()) {
        kLog.notice("Set class of device to %u", classOfDevice);
        DeviceSettings::instance()->saveDeviceClass(this, classOfDevice);
    }
    GetDeviceHooks().deviceChanged(this);
}

bool Device::isCarAudioType() const {
    MutexGuard guard(mutex_);
    return deviceType_ == kDeviceTypeCarStereo || deviceType_ == kDeviceTypeHandsfree;
}

// One bit per piece of information whose time is set: 1 type, 2 default name, 4 services, 8 remote
// name. A device with a type and a remote name gives 1 | 8 = 9. A known but empty name still sets
// its bit.
uint32_t Device::getKnownInfoMask() const {
    MutexGuard guard(mutex_);
    uint32_t mask = 0;
    if (IsTimeSet(deviceTypeTime_)) mask |= 1;
    if (IsTimeSet(defaultNameTime_)) mask |= 2;
    if (IsTimeSet(serviceMapTime_)) mask |= 4;
    if (IsTimeSet(remoteNameTime_)) mask |= 8;
    return mask;
}

// ---- Inquiry and presence ------------------------------------------------------------------

void Device::setLastInquiryTime(const ZB_Time& time) {
    MutexGuard guard(mutex_);
    lastInquiryTime_ = time;
}

ZB_Time Device::getLastInquiryTime() const {
    MutexGuard guard(mutex_);
    return lastInquiryTime_;
}

void Device::setRssi(int8_t rssi, const ZB_Time& time) {
    MutexGuard guard(mutex_);
    rssi_ = rssi;
    rssiTime_ = time;
}

uint32_t Device::getLastSeenLocalTime() const {
    MutexGuard guard(mutex_);
    return lastSeenLocalTime_;
}

// Saved whether or not the device is paired, unlike names and services.
void Device::setLastSeenLocalTime(uint32_t seconds) {
    {
        MutexGuard guard(mutex_);
        lastSeenLocalTime_ = seconds;
    }
    DeviceSettings::instance()->saveLastSeenTime(this, seconds);
}

// ---- Services ---------------------------------------------------------------------------------

uint32_t Device::getServiceSupport(uint32_t mask) const {
    MutexGuard guard(mutex_);
    auto it = serviceMap_.find(mask);
    // A service without an entry and one stored as unknown look the same to the caller.
    return it == serviceMap_.end() ? kServiceSupportUnknown : it->second;
}

// Records one verdict; mask is the map key, so a combined mask would become an entry of its own.
// With Dashlink known as supported, a later unknown leaves it supported, while for another service
// the unknown replaces the old state.
void Device::setServiceSupport(uint32_t mask, uint32_t state, const ZB_Time& time) {
    MutexGuard guard(mutex_);
    auto it = serviceMap_.find(mask);
    // An unknown verdict never erases what is known of the Dashlink service.
    const bool keep = it != serviceMap_.end() &&
                      (it->second == state || (state == kServiceSupportUnknown && mask == kServiceWirelessDashlink));
    if (!keep) serviceMap_[mask] = state;
    // A snapshot taken under the lock, so the save below can run unlocked without reading a map
    // that another thread is changing. The whole map is saved, not just the changed entry.
    const std::map<uint32_t, uint32_t> copy = serviceMap_;
    // Refreshed even if the verdict was kept, since it says when services were last reported.
    serviceMapTime_ = time;
    guard.unlock();
    if (!keep && isPaired()) DeviceSettings::instance()->saveServices(this, copy);
    guard.lock();
    // Any verdict, even an unchanged one, ends the fresh state that reset() establishes.
    fresh_ = 0;
}

// Counts confirmed services only: with 0x1 and 0x10 supported and 0x4 merely likely, the result is
// 0x11. isLegacyBrailleDisplay compares this mask for equality, so counting likely services would
// change its answers.
uint32_t Device::getSupportedServices() const {
    MutexGuard guard(mutex_);
    uint32_t mask = 0;
    for (const auto& [service, state] : serviceMap_)
        if (state == kServiceSupportSupported) mask |= service;
    return mask;
}

std::map<uint32_t, uint32_t> Device::getServiceMap() const {
    MutexGuard guard(mutex_);
    return serviceMap_;
}

// ---- Device ID and accessory features -------------------------------------------------------

void Device::setDeviceId(uint32_t vendorIdSource, uint32_t vendorId, uint32_t productId, uint32_t version) {
    {
        MutexGuard guard(mutex_);
        deviceIdPresent_ = 1;
        vendorIdSource_ = vendorIdSource;
        vendorId_ = vendorId;
        productId_ = productId;
        version_ = version;
    }
    kLog.notice("Setting device ID info for %{private}s: vidSrc 0x%x vid 0x%x pid 0x%x version 0x%x", description(),
                vendorIdSource, vendorId, productId, version);
    republishPowerSource();
}

// Without an ID it answers false and writes nothing, so callers must check the answer or preset
// their variables. Null outputs are skipped.
bool Device::getDeviceId(uint32_t* vendorIdSource, uint32_t* vendorId, uint32_t* productId,
                         uint32_t* version) const {
    MutexGuard guard(mutex_);
    if (!deviceIdPresent_) return false;
    if (vendorIdSource) *vendorIdSource = vendorIdSource_;
    if (vendorId) *vendorId = vendorId_;
    if (productId) *productId = productId_;
    if (version) *version = version_;
    kLog.debug("Getting device ID info for %{private}s: vidSrc 0x%x vid 0x%x pid 0x%x version 0x%x", description(),
               vendorIdSource_, vendorId_, productId_, version_);
    return true;
}

// Keeps the low 16 bits of each number: 0x1004C would come out as 0x004C. The 32-bit locals are
// what selects the other overload; 16-bit ones would make this method call itself.
bool Device::getDeviceId(uint16_t* vendorIdSource, uint16_t* vendorId, uint16_t* productId,
                         uint16_t* version) const {
    uint32_t s = 0, v = 0, p = 0, ver = 0;
    if (!getDeviceId(&s, &v, &p, &ver)) return false;
    if (vendorIdSource) *vendorIdSource = static_cast<uint16_t>(s);
    if (vendorId) *vendorId = static_cast<uint16_t>(v);
    if (productId) *productId = static_cast<uint16_t>(p);
    if (version) *version = static_cast<uint16_t>(ver);
    return true;
}

bool Device::hasDeviceId() const {
    MutexGuard guard(mutex_);
    return deviceIdPresent_ != 0;
}

// The vendor number counts only together with its source: 76 under source 1 or 1452 under source
// 2. 76 under source 2 is a different vendor's number and answers false.
bool Device::hasCorvexDeviceId() const {
    MutexGuard guard(mutex_);
    return deviceIdPresent_ && ((vendorIdSource_ == 1 && vendorId_ == kCorvexVendorSig) ||
                                (vendorIdSource_ == 2 && vendorId_ == kCorvexVendorUsb));
}

void Device::setSupportedFeatures(uint32_t bits) {
    kLog.notice("supportedFeatures 0x%x", bits);
    uint32_t product;
    {
        MutexGuard guard(mutex_);
        product = productId_;
    }
    // Must run before features_ is overwritten, because it compares the old word with the new bits
    // to find a feature that has just appeared. It is called unlocked since it may save a setting.
    upgradeDoubleTapAction(bits, product);
    MutexGuard guard(mutex_);
    featuresPresent_ = 1;
    features_ = bits;
}

bool Device::getSupportedFeatures(uint32_t* bits) const {
    MutexGuard guard(mutex_);
    if (!featuresPresent_) return false;
    if (bits) *bits = features_;
    return true;
}

void Device::setSupportedFeaturesVersion(uint32_t version) {
    kLog.notice("supportedFeaturesVersion 0x%x", version);
    MutexGuard guard(mutex_);
    featuresVersionPresent_ = 1;
    featuresVersion_ = version;
}

bool Device::getSupportedFeaturesVersion(uint32_t* version) const {
    MutexGuard guard(mutex_);
    if (!featuresVersionPresent_) return false;
    if (version) *version = featuresVersion_;
    return true;
}

// Answers from the product number first and from the reported feature word second. For the maker's
// audio products index 12 is true even before a feature word has arrived, 13 is false for product
// 0x2009, and 25 holds for product 0x2002 alone.
bool Device::isFeatureSupported(int index) const {
    MutexGuard guard(mutex_);
    if (vendorId_ == kCorvexVendorSig && deviceIdPresent_ && productId_ >= kCorvexAudioFirst &&
        productId_ <= kCorvexAudioLast) {
        if (index == 12) return true;
        if (index == 13 && productId_ == 0x2009) return false;
        if (index == 25) return productId_ == 0x2002;
    }
    if (!featuresPresent_) return false;
    // Indexes outside 0 to 25, and 15 and 18 within it, are never reported as supported. The range
    // check also keeps the shift below within the 32-bit word.
    if (index < 0 || index > 25 || index == 15 || index == 18) return false;
    // Index 6 has no bit of its own here: 5 and 6 both read bit 5, so they give the same answer.
    const int bit = index == 6 ? 5 : index;
    return (features_ & (1u << bit)) != 0;
}

// Returns 1 when no feature word is known, 2 when the index is not the enhanced double tap, and 0
// when done. It goes through setSupportedFeatures, so turning the bit on can also convert the
// stored double tap action.
int Device::setFeatureSupported(int index, bool on) {
    uint32_t bits;
    if (!getSupportedFeatures(&bits)) return 1;
    if (index != kDeviceFeatureEnhancedDoubleTap) return 2;
    const uint32_t bit = 1u << kDeviceFeatureEnhancedDoubleTap;
    setSupportedFeatures(on ? bits | bit : bits & ~bit);
    return 0;
}

// Acts only for product 0x2002, and only when an earlier feature word lacked the enhanced bit and
// the new one has it. A first feature word therefore converts nothing, and reporting the same word
// again does not convert twice.
void Device::upgradeDoubleTapAction(uint32_t newBits, uint32_t productId) {
    constexpr uint32_t kEnhanced = 1u << kDeviceFeatureEnhancedDoubleTap;
    uint32_t action;
    {
        MutexGuard guard(mutex_);
        if (productId != 0x2002 || !featuresPresent_ || (newBits & kEnhanced) == 0 || (features_ & kEnhanced) != 0)
            return;
        action = doubleTapAction_;
    }
    kLog.notice("Upgrading Device %{private}s to enhanced double tap", description());
    // Copies the single action into the next byte as well: action 0x05 becomes 0x0505.
    setDoubleTapAction(action | (action << 8));
}

// ---- HID information ---------------------------------------------------------------------------

void Device::setPnpId(RefPtr<ByteBuffer> descriptor, uint16_t vendorId, uint16_t vendorIdSource,
                      uint16_t productId, uint16_t version) {
    MutexGuard guard(mutex_);
    // The descriptor marks the whole set as present: with a null one, getPnpId and isCorvexVendor
    // answer false whatever the numbers are. Note the parameter order, vendor before source, the
    // reverse of setDeviceId; the types are equal, so a swap compiles.
    hidDescriptor_ = std::move(descriptor);
    hidVendorId_ = vendorId;
    hidVendorIdSource_ = vendorIdSource;
    hidProductId_ = productId;
    hidVersion_ = version;
}

bool Device::getPnpId(RefPtr<ByteBuffer>* descriptor, uint16_t* vendorId, uint16_t* vendorIdSource,
                      uint16_t* productId, uint16_t* version) const {
    MutexGuard guard(mutex_);
    if (!hidDescriptor_) return false;
    if (descriptor) *descriptor = hidDescriptor_;
    if (vendorId) *vendorId = hidVendorId_;
    if (vendorIdSource) *vendorIdSource = hidVendorIdSource_;
    if (productId) *productId = hidProductId_;
    if (version) *version = hidVersion_;
    return true;
}

// Judges by the HID values from setPnpId, while hasCorvexDeviceId judges by those from
// setDeviceId. One can be set without the other, so the two answers may differ.
bool Device::isCorvexVendor() const {
    MutexGuard guard(mutex_);
    return hidDescriptor_ && ((hidVendorIdSource_ == 1 && hidVendorId_ == kCorvexVendorSig) ||
                              (hidVendorIdSource_ == 2 && hidVendorId_ == kCorvexVendorUsb));
}

// Narrower than isCorvexVendor: vendor source 1 only, and just the two products listed.
bool Device::isCorvexHidAccessory() const {
    MutexGuard guard(mutex_);
    return hidDescriptor_ && hidVendorIdSource_ == 1 && hidVendorId_ == kCorvexVendorSig &&
           (hidProductId_ == 615 || hidProductId_ == 620);
}

void Device::clearPnpId() {
    MutexGuard guard(mutex_);
    hidDescriptor_.reset();
    hidVendorId_ = hidVendorIdSource_ = hidProductId_ = hidVersion_ = 0;
}

void Device::setQlinkHidInfo(uint8_t authenticated, uint8_t category) {
    MutexGuard guard(mutex_);
    // Separates "reported as zero" from "not reported": getQlinkHidInfo answers false until this
    // is set, and reset() clears it.
    hidInfoValid_ = 1;
    hidAuthenticated_ = authenticated;
    hidCategory_ = category;
}

bool Device::getQlinkHidInfo(uint8_t* authenticated, uint8_t* category) const {
    MutexGuard guard(mutex_);
    if (!hidInfoValid_) return false;
    if (authenticated) *authenticated = hidAuthenticated_;
    if (category) *category = hidCategory_;
    return true;
}

// ---- Security values -----------------------------------------------------------------------------

uint8_t Device::getEncryptionKeySize() const {
    MutexGuard guard(mutex_);
    return encryptionKeySize_;
}

// Saved for unpaired devices too. InstallPairingDeviceOps exposes this setter, so the pairing code
// can store a key size through it. The lock is left before saving.
void Device::setEncryptionKeySize(uint8_t size) {
    {
        MutexGuard guard(mutex_);
        encryptionKeySize_ = size;
    }
    DeviceSettings::instance()->saveEncryptionKeySize(this, size);
}

uint32_t Device::getLowSecurityStatus() const {
    MutexGuard guard(mutex_);
    return lowSecurityStatus_;
}

void Device::setLowSecurityStatus(uint32_t status) {
    {
        MutexGuard guard(mutex_);
        lowSecurityStatus_ = status;
    }
    DeviceSettings::instance()->saveLowSecurityStatus(this, status);
}

void Device::setHidLowSecurityOverride(uint32_t flag, uint8_t value) {
    MutexGuard guard(mutex_);
    // The leading true marks the override as present, so a flag and a value of zero still count as
    // one. Nothing is saved here.
    hidLowSecurity_ = {true, flag, value};
}

// Notifies only on a real change, and after the lock is released, so a listener can read the new
// value without waiting for this thread.
void Device::setStateValue(uint32_t value) {
    {
        MutexGuard guard(mutex_);
        if (stateValue_ == value) return;
        stateValue_ = value;
    }
    GetDeviceHooks().deviceChanged(this);
}

bool Device::isSecurityEnforced() const {
    MutexGuard guard(mutex_);
    return securityEnforced_ != 0;
}

void Device::setSecurityEnforced(bool on) {
    MutexGuard guard(mutex_);
    securityEnforced_ = on ? 1 : 0;
}

// ---- Phonebook and message access ------------------------------------------------------------------

bool Device::supportsPhonebookSync() const {
    MutexGuard guard(mutex_);
    return supportsPhonebookSync_ != 0;
}

// Can only be turned on here; reset() turns it off again. Like the other phonebook setters below,
// it changes memory alone and makes no DeviceSettings call.
void Device::setSupportsPhonebookSync() {
    kLog.notice("Setting device %{private}s to support phonebook transfer", description());
    MutexGuard guard(mutex_);
    supportsPhonebookSync_ = 1;
}

bool Device::isPhonebookSyncEnabled() const {
    MutexGuard guard(mutex_);
    kLog.notice("Phonebook sync %s", phonebookSyncEnabled_ ? "enabled" : "disabled");
    return phonebookSyncEnabled_ != 0;
}

void Device::setPhonebookSyncEnabled(bool on) {
    kLog.notice("Set phonebook sync %s", on ? "enabled" : "disabled");
    MutexGuard guard(mutex_);
    phonebookSyncEnabled_ = on ? 1 : 0;
}

bool Device::isPhonebookSyncRecentsEnabled() const {
    MutexGuard guard(mutex_);
    return syncRecents_ != 0;
}

void Device::setPhonebookSyncRecentsEnabled(bool on) {
    MutexGuard guard(mutex_);
    syncRecents_ = on ? 1 : 0;
}

bool Device::isPhonebookSyncFavoritesEnabled() const {
    MutexGuard guard(mutex_);
    return syncFavorites_ != 0;
}

void Device::setPhonebookSyncFavoritesEnabled(bool on) {
    MutexGuard guard(mutex_);
    syncFavorites_ = on ? 1 : 0;
}

bool Device::getPhonebookSyncPermission() const {
    MutexGuard guard(mutex_);
    return syncUserPermission_ != 0;
}

// A listener called from here on the same thread still reads the old permission through the
// getter. Setting the value it already has is logged but notifies nobody.
void Device::setPhonebookSyncPermission(bool on) {
    MutexGuard guard(mutex_);
    // Listeners hear of the change before it is stored, under the recursive
    // device mutex.
    if ((syncUserPermission_ != 0) != on) GetDeviceHooks().phonebookSyncPermissionChanged(this);
    kLog.notice("Set phonebook sync permission %s", on ? "true" : "false");
    syncUserPermission_ = on ? 1 : 0;
}

void Device::setPhonebookSyncGroups(const std::vector<int32_t>& groups) {
    MutexGuard guard(mutex_);
    syncGroups_ = groups;
}

std::vector<int32_t> Device::getPhonebookSyncGroups() const {
    MutexGuard guard(mutex_);
    return syncGroups_;
}

// With the groups {4, 7}, index 1 gives 7 and index 2 gives -1, the default group. A caller cannot
// tell a missing index from a stored default.
int32_t Device::getPhonebookSyncGroup(size_t index) const {
    MutexGuard guard(mutex_);
    return index < syncGroups_.size() ? syncGroups_[index] : kSyncGroupDefault;
}

bool Device::isMapEnabled() const {
    MutexGuard guard(mutex_);
    kLog.notice("Read fMapEnabled : %d", mapEnabled_);
    return mapEnabled_ != 0;
}

// Unlike the phonebook setters, this one saves the value, and does so even when it has not
// changed.
void Device::setMapEnabled(bool on) {
    {
        MutexGuard guard(mutex_);
        kLog.notice("Set mapEnabled %d -> %d", mapEnabled_, on ? 1 : 0);
        mapEnabled_ = on ? 1 : 0;
    }
    DeviceSettings::instance()->saveEnableMap(this, on ? 1 : 0);
}

// ---- The maker's earphones and other accessory values --------------------------------------------------

uint32_t Device::getMicMode() const {
    MutexGuard guard(mutex_);
    return micMode_;
}

void Device::setMicMode(uint32_t mode) {
    {
        MutexGuard guard(mutex_);
        micMode_ = mode;
    }
    DeviceSettings::instance()->saveMicMode(this, mode);
}

uint32_t Device::getDoubleTapAction() const {
    MutexGuard guard(mutex_);
    return doubleTapAction_;
}

// Stores the action as given, whether a single one or the two-byte form that
// upgradeDoubleTapAction builds, and saves it for unpaired devices too.
void Device::setDoubleTapAction(uint32_t action) {
    {
        MutexGuard guard(mutex_);
        doubleTapAction_ = action;
    }
    DeviceSettings::instance()->saveDoubleTapAction(this, action);
    kLog.notice("Double tap settings is set to %d for Device %{private}s", action, description());
}

bool Device::getInEarDetection() const {
    MutexGuard guard(mutex_);
    return inEarDetection_ != 0;
}

// With persist false the value lives in memory only and the saved setting stays as it was.
void Device::setInEarDetection(bool enabled, bool persist) {
    {
        MutexGuard guard(mutex_);
        inEarDetection_ = enabled ? 1 : 0;
    }
    kLog.notice("IED enabled setting is set to %d for Device %{private}s", enabled ? 1 : 0, description());
    if (persist) DeviceSettings::instance()->saveInEarDetection(this, enabled);
}

uint32_t Device::getListeningMode() const {
    MutexGuard guard(mutex_);
    return listeningMode_;
}

void Device::setListeningMode(uint32_t mode) {
    {
        MutexGuard guard(mutex_);
        listeningMode_ = mode;
    }
    DeviceSettings::instance()->saveListeningMode(this, mode);
}

uint32_t Device::getColorInfo() const {
    MutexGuard guard(mutex_);
    return colour_;
}

void Device::setColorInfo(uint32_t colour) {
    {
        MutexGuard guard(mutex_);
        // Zero stands for no colour and is ignored, so a report without one does not erase a known
        // colour; reset() clears it instead.
        if (colour == 0 || colour == colour_) return;
        colour_ = colour;
    }
    DeviceSettings::instance()->saveColorInfo(this, colour);
}

bool Device::isConnectionOwned() const {
    MutexGuard guard(mutex_);
    return connectionOwned_ != 0;
}

void Device::setConnectionOwned(bool on) {
    MutexGuard guard(mutex_);
    connectionOwned_ = on ? 1 : 0;
}

// The result is 0 in every case, with or without an output pointer; the state itself carries the
// information.
int Device::getAccessoryState(uint32_t* state) const {
    MutexGuard guard(mutex_);
    if (state) *state = accessoryState_;
    return 0;
}

void Device::setAccessoryState(uint32_t state) {
    MutexGuard guard(mutex_);
    accessoryState_ = state;
}

void Device::setWQlinkAssociated(bool on) {
    {
        MutexGuard guard(mutex_);
        wqlinkAssociated_ = on ? 1 : 0;
    }
    DeviceSettings::instance()->saveWQlinkAssoc(this, on ? 1 : 0);
}

bool Device::isScoForTurnByTurnAllowed() const {
    MutexGuard guard(mutex_);
    return scoForTurnByTurn_ != 0;
}

void Device::setScoForTurnByTurnAllowed(bool on) {
    {
        MutexGuard guard(mutex_);
        scoForTurnByTurn_ = on ? 1 : 0;
    }
    kLog.debug("Setting device %{private}s to allow sco for turn by turn: %s", description(), yesNo(on));
    DeviceSettings::instance()->saveAllowScoForTbt(this, on);
}

uint16_t Device::getLastAvrcpVersion() const {
    MutexGuard guard(mutex_);
    return lastAvrcpVersion_;
}

void Device::setLastAvrcpVersion(uint16_t version) {
    {
        MutexGuard guard(mutex_);
        lastAvrcpVersion_ = version;
    }
    DeviceSettings::instance()->saveLastAvrcpVersion(this, version);
}

// ---- Battery power source ----------------------------------------------------------------------------

void Device::republishPowerSource() {
    // Does nothing until updatePowerSource has created a power source. The names, type and device
    // ID setters can thus call it freely for devices without a battery. The lock is held
    // throughout, so removePowerSource cannot delete the object meanwhile.
    MutexGuard guard(mutex_);
    if (powerSource_) powerSource_->republish();
}

// The first battery level creates the power source. If the hook supplies none, the level is
// dropped and the next update tries again. The capacity is set before publishing so that the
// published entry carries it.
void Device::updatePowerSource(int32_t level) {
    MutexGuard guard(mutex_);
    if (!powerSource_) powerSource_ = GetDeviceHooks().createPowerSource(this);
    if (!powerSource_) return;
    powerSource_->setCurrentCapacity(level);
    // The same choice as getName(): the user's name if there is one, else the remote name, without
    // the fallback to the default name.
    const std::string name = userName_.empty() ? remoteName_ : userName_;
    powerSource_->publish(name);
}

// Does not create a power source, so a charging state that arrives before the first battery level
// is dropped and must be reported again.
void Device::updatePowerSourceCharging(int32_t state) {
    MutexGuard guard(mutex_);
    if (!powerSource_) return;
    powerSource_->setCharging(state);
    const std::string name = userName_.empty() ? remoteName_ : userName_;
    powerSource_->publish(name);
}

// Answers 602 both without a power source and when the source has no capacity yet; *level is then
// left alone. On success it returns 0, and a null level merely asks whether one is known.
int Device::getBatteryLevel(int32_t* level) const {
    constexpr int kNoBatteryLevel = 602;
    MutexGuard guard(mutex_);
    int32_t value = 0;
    if (!powerSource_ || !powerSource_->getCurrentCapacity(&value)) return kNoBatteryLevel;
    if (level) *level = value;
    return 0;
}

// A later battery level creates a new power source through the hook.
void Device::removePowerSource() {
    MutexGuard guard(mutex_);
    powerSource_.reset();
}

// ---- PIN-code defaults entries --------------------------------------------------------------------------

void Device::clearDeviceDatabaseEntries() {
    MutexGuard guard(mutex_);
    databaseEntries_.clear();
}

void Device::addDeviceDatabaseEntry(const DeviceDatabaseEntry& entry) {
    MutexGuard guard(mutex_);
    databaseEntries_.push_back(entry);
}

// The entry added first wins, so the order of the addDeviceDatabaseEntry calls decides. To change
// the answer, clear the entries and add them again.
bool Device::getDeviceDatabaseEntry(DeviceDatabaseEntry* entry) const {
    MutexGuard guard(mutex_);
    if (databaseEntries_.empty()) return false;
    if (entry) *entry = databaseEntries_.front();
    return true;
}

// ---- Quirks ------------------------------------------------------------------------------------------------

bool Device::hasFullNumberPhonebookQuirk() const {
    // Tests the remote name, not getName(), so a name chosen by the user cannot switch the quirk
    // on or off. The third prefix test has an alternative in the vendor ID, which works before a
    // name is known.
    MutexGuard guard(mutex_);
    return startsWith(remoteName_, "BMW") || startsWith(remoteName_, "MB ") || vendorId_ == 380;
}

bool Device::hasNumberTypeSuffixQuirk() const {
    MutexGuard guard(mutex_);
    return startsWith(remoteName_, "Audi") || startsWith(remoteName_, "bluetouch");
}

// Gives 25 or 33 depending on the name prefix. Without the quirk it answers false and leaves
// *limit untouched. The prefixes exclude each other, so the order of the tests does not matter.
bool Device::getPhonebookTextLimitQuirk(uint32_t* limit) const {
    MutexGuard guard(mutex_);
    uint32_t value;
    if (startsWith(remoteName_, "bluetouch")) value = 25;
    else if (startsWith(remoteName_, "BMW")) value = 33;
    else return false;
    if (limit) *limit = value;
    return true;
}

// The service mask must equal one service exactly: a display that supports a second service is not
// matched. With HID alone the name must contain one of two specific models, since the shorter word
// would match too many devices. It uses getName(), so a name set by the user counts.
bool Device::isLegacyBrailleDisplay() const {
    const uint32_t services = getSupportedServices();
    const std::string name = getName();
    if (services == kServiceBraille) return contains(name, "ALVA BC") || contains(name, "Focus");
    if (services == kServiceHid) return contains(name, "Focus 40") || contains(name, "Focus 80");
    return false;
}

// ---- The maker's audio accessories -------------------------------------------------------------------------

void Device::applyCorvexAudioName() {
    {
        MutexGuard guard(mutex_);
        const bool audio = isCorvexAudioProductLocked() ||
                           (featuresPresent_ && (features_ & (1u << kDeviceFeatureMakerAccessory)) != 0);
        if (!audio) return;
    }
    const std::string name = getName();
    const CorvexAudioModel* model = nullptr;
    for (const CorvexAudioModel& row : CorvexAudioModels()) {
        // Needs the exact stock name. A device that has been renamed, here or by the user,
        // normally no longer matches and keeps its name.
        if (row.name == name) {
            model = &row;
            break;
        }
    }
    if (model == nullptr) return;
    const char* word = model->productTable ? LocalizedProductString(model->key.c_str(), model->fallback.c_str())
                                           : LocalizedString(model->key.c_str(), model->fallback.c_str());
    const std::string typeWord = word ? word : model->fallback;
    std::string prefix;
    // Without an owner prefix the device keeps its present name; the hook can refuse, or succeed
    // with an empty text.
    if (!GetDeviceHooks().ownerNamePrefix(&prefix)) return;
    if (prefix.empty()) {
        kLog.notice("No name prefix");
        return;
    }
    kLog.debug("Name prefix: %@, Device type: %@", prefix, typeWord);
    const char* format = LocalizedString("CORVEX_AUDIO_DEVICE_NAME", typeWord.c_str());
    // If no format is found, the type word itself serves as the format, and the result is the bare
    // word without the prefix.
    const std::string localized = formatLocalized(format ? format : typeWord, prefix, typeWord);
    kLog.debug("Localized name: %@", localized);
    std::vector<Device*> paired;
    GetDeviceHooks().pairedDevices(paired);
    const std::string unique = makeUniqueName(localized, paired);
    kLog.notice("Renaming device to: %s", unique);
    // Stored as the user's name, so it takes precedence over the remote name, is saved for a
    // paired device and triggers the rename hooks.
    setUserName(unique);
}

// Appends one more than the highest number in use: with "Pods" and "Pods #3" present, the base
// "Pods" gives "Pods #4". Gaps are not filled. If no device uses the base name, it is returned
// unchanged.
std::string Device::makeUniqueName(const std::string& baseName, const std::vector<Device*>& devices) {
    if (devices.empty()) return baseName;
    int64_t best = 0;
    for (Device* device : devices) {
        if (device == nullptr) continue;
        const std::string name = device->getName();
        kLog.notice("Device Name: %@, Localized Name: %@", name, baseName);
        // A matching prefix is needed before the substr below, which would throw if the name were
        // shorter than the base.
        if (name.empty() || name.rfind(baseName, 0) != 0) continue;
        int64_t score = 0;
        if (name == baseName) {
            // The bare name counts as number 1, so the second device becomes "#2".
            score = 1;
        } else {
            const std::string rest = name.substr(baseName.size());
            if (rest.rfind(" #", 0) == 0) {
                const std::string digits = rest.substr(2);
                // At most nine digits, so std::stoll cannot overflow or throw. Endings such as "
                // #", " #x" or " #12a" score 0 and do not affect the result.
                const bool allDigits = !digits.empty() && digits.size() <= 9 &&
                                       digits.find_first_not_of("0123456789") == std::string::npos;
                if (allDigits) score = std::stoll(digits);
            }
        }
        if (score > best) best = score;
    }
    if (best < 1) return baseName;
    return baseName + " #" + std::to_string(best + 1);
}

} // namespace kelp
