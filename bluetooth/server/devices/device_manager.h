// The owner of every remote classic Device: found or created by address,
// handed to client sessions as client handles, its settings reloaded once
// the phone has been unlocked after boot, and its changes fanned out to the
// DeviceEventListeners of the other subsystems.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/address_index.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

// The connection manager's events (ConnectionEventListener) are the core's
// (core/service_hooks.h).

// Told of device changes; operations in slot order.
class DeviceEventListener {
public:
    virtual ~DeviceEventListener() = default;
    virtual void deviceChanged(Device* device) = 0;
    virtual void phonebookSyncPermissionChanged(Device* device) = 0;
};

// What an inquiry result gives the device manager.
struct InquiryResult {
    BdAddr address{};
    uint32_t classOfDevice = 0;
    int8_t rssi = 0;
    const uint8_t* eir = nullptr; // 240 bytes, or none
};
inline constexpr size_t kEirDataLength = 240;

// "%02X:%02X:%02X:%02X:%02X:%02X" of the bytes in stored order; a BdAddr
// takes the client layer's overload (le_server_endpoint.h).
std::string BDAddrToString(const uint8_t address[6]);

namespace DeviceList {
bool contains(const std::vector<Device*>& devices, const Device* device);
// Removes the first occurrence, keeping the order of the rest.
bool remove(std::vector<Device*>& devices, const Device* device);
} // namespace DeviceList

// Service event code of a name change, and the mask of all services.
inline constexpr uint32_t kServiceEventNameChanged = 701;
inline constexpr uint32_t kAllServicesMask = 0xFFFFFFFF;

// The gate of the device settings: runs its load on the root work queue a
// delay after the phone's first unlock since boot, seen at start or by the
// platform's notification (whose registration is never cancelled).
class FirstUnlockGate {
public:
    explicit FirstUnlockGate(uint64_t delayMs);
    ~FirstUnlockGate();
    FirstUnlockGate(const FirstUnlockGate&) = delete;
    FirstUnlockGate& operator=(const FirstUnlockGate&) = delete;
    // Once per gate; later calls do nothing.
    void start(std::function<void()> load);

private:
    // Shared with the notification and the timer, which may outlive a gate.
    struct State;
    std::shared_ptr<State> state_;
};

class DeviceManager : public SessionEventListener,
                      public SecurityEventListener,
                      public ConnectionEventListener,
                      public PowerEventListener {
public:
    static DeviceManager* instance();

    // Joins the other managers, then opens the settings gate.
    virtual void initialize();
    // Leaves them (not the power manager) and releases every client handle.
    virtual void shutdown();
    // The first half of initialize: the listener lists of the session,
    // security, connection and power managers, and the client calls' handles.
    void attachToManagers();
    ~DeviceManager() override;

    // ---- Devices
    // Under the device mutex: the first device of that address; with create
    // a new one is appended when none matches, without it none.
    Device* getDevice(const BdAddr& address, bool create);
    // Bits 47 to 40 are the first address byte, bits 7 to 0 the last.
    Device* getDeviceByAddress(uint64_t address, bool create);
    // EIR data is read only when the result carries it and its first byte
    // is not 0.
    Device* deviceFromInquiryResult(const InquiryResult& result, const ZB_Time& time, bool* eirChanged,
                                    bool* nameComplete);
    // Refuses a class of 0 or one whose type is generic.
    void setClassOfDevice(Device* device, uint32_t classOfDevice);
    uint32_t getDeviceType(uint32_t classOfDevice, Device* device);
    static const char* getDefaultNameForType(uint32_t type);
    // 22 for a car stereo by its defaults entry or its name, else 0.
    uint32_t isCarStereoOverride(Device* device);
    bool arePrefsAvailable() const;
    int countPairedCorvexAudio();
    int countConnectedCorvexAudio();
    void applyCorvexAudioName(Device* device);
    void statedump();
    // One HCI trace device record per connected device.
    void traceConnectedDevices();
    void writeTraceNotes() { traceConnectedDevices(); }
    // Every device, in creation order.
    std::vector<Device*> allDevices();

    // ---- Client handles
    Device* getDeviceForHandle(uint64_t handle);
    // The calling session's handle for the device (the session named by any
    // handle it owns); made on first use; 0 when none can be made.
    uint64_t getHandleForDevice(uint64_t clientHandle, Device* device);

    // ---- Changes and listeners
    // Looks the device up in the defaults database again, tells the service
    // manager, then every listener, on the caller's thread.
    void deviceChanged(Device* device);
    void phonebookSyncPermissionChanged(Device* device);
    void addListener(DeviceEventListener* listener) { listeners_.add(listener); }
    void removeListener(DeviceEventListener* listener) { listeners_.remove(listener); }

    // ---- Listener operations
    void sessionDetached(const SessionPtr& session) override;
    void devicePaired(Device* device, uint32_t value) override;
    void deviceUnpaired(Device* device) override;
    void deviceConnected(Device* device, int32_t result) override;
    void deviceDisconnected(Device* device, int32_t result, int32_t reason) override;
    void connectionProgressChanged(bool) override {}
    void powerEvent(uint32_t event, int32_t value) override;

    // ---- Hooks of the layers above
    // The codec the hands-free gateway uses with a device (0 when it has no
    // object for it), for the trace records.
    void setHandsfreeCodecSource(std::function<uint8_t(Device*)> source);
    // Makes a device's battery publisher (the accessory layer's power
    // source); unset, a device only remembers its level.
    using PowerSourceFactory = std::function<std::unique_ptr<DevicePowerSource>(Device*)>;
    void setPowerSourceFactory(PowerSourceFactory factory);
    std::unique_ptr<DevicePowerSource> createPowerSource(Device* device);
    // Told when a device's name changes, for the cloud copy of the Weave
    // pairing records (the accessory layer installs it).
    void setWeaveDeviceInfoHook(std::function<void(Device*)> hook);
    void weaveDeviceInfoChanged(Device* device);
    // Told when a device's user-given or cloud name changes, for the
    // accessory manager's name event (the accessory layer installs it).
    void setAccessoryNameHook(std::function<void(Device*)> hook);
    void accessoryNameChanged(Device* device);
    // Caches a device's HID information from its restored SDP records (the
    // HID service installs it).
    void setHidInfoHook(std::function<void(Device*)> hook);
    void cacheHidInfo(Device* device);
    // The service and connection managers sit above the device model; the
    // layer that builds them installs these. Unset members do nothing (no
    // device is connected, no listener is kept).
    struct ServiceHooks {
        std::function<void(ConnectionEventListener*)> addConnectionListener;
        std::function<void(ConnectionEventListener*)> removeConnectionListener;
        std::function<bool(Device*)> isDeviceConnected;
        std::function<void(Device*, uint32_t services, uint32_t event, uint32_t result)> sendServiceEvent;
        // The service manager's part of a device change.
        std::function<void(Device*)> deviceChanged;
        // ServiceManager::startConnectServices (baseband fast connect's
        // hand-over) and ServiceManager::postTask of a block.
        std::function<void(Device*, bool profileFastConnectAllowed)> startConnectServices;
        std::function<void(std::function<void()>)> postServiceBlock;
    };
    // Merges the set members into the current hooks.
    void setServiceHooks(ServiceHooks hooks);
    bool isDeviceConnected(Device* device);
    // The service manager's part of a device change alone (its hook).
    void serviceDeviceChanged(Device* device);
    ServiceHooks serviceHooks();

    // The settings reload runs this long after the first unlock is seen.
    static constexpr uint64_t kSettingsLoadDelayMs = 2000;

private:
    DeviceManager() = default;
    void loadAllSettings();
    void deviceDatabaseUpdated();
    void logNameChanged(Device* device);
    void sendNameChangedEvent(Device* device);
    void notifyDeviceListeners(const std::function<void(DeviceEventListener*)>& call);
    std::vector<Device*> snapshot();

    Mutex handleMutex_;
    std::map<uint64_t, Device*> handles_;
    std::vector<std::unique_ptr<Device>> devices_;
    // The same devices by address: one per address, as getDevice creates
    // only for an address it does not find.
    AddressIndex byAddress_;
    Mutex deviceMutex_;
    std::atomic<uint8_t> prefsAvailable_{0};
    ListenerList<DeviceEventListener> listeners_;
    FirstUnlockGate gate_{kSettingsLoadDelayMs};
    std::mutex hooksMutex_;
    std::function<uint8_t(Device*)> codecSource_;
    PowerSourceFactory powerSourceFactory_;
    std::function<void(Device*)> weaveDeviceInfoHook_;
    std::function<void(Device*)> accessoryNameHook_;
    std::function<void(Device*)> hidInfoHook_;
    // Runs the hook `member` names, copied under the hooks' lock.
    void runDeviceHook(std::function<void(Device*)> DeviceManager::*member, Device* device);
    ServiceHooks serviceHooks_;
};

// The LE observer's accessory device update (SetAccessoryDeviceUpdater,
// le/le_observer.h): the device of the address, made when missing, takes a
// non-zero colour that differs from its own and the accessory pairing hears
// of it; answers the device's name.
std::string UpdateAccessoryDeviceColour(const std::array<uint8_t, 6>& address, uint8_t colour,
                                        std::string* recoloured);

// Installs the hooks the core's managers reach the device model through
// (core/device_hooks.h); kelpd at start-up and the server's test start.
void InstallCoreDeviceHooks();

} // namespace kelp
