// The owner of registered accessories: devices a client (or a hands-free
// device's accessory commands) declared to be accessories of this phone.
// It keeps their plug state on the Device, connects a plugged-in accessory
// that is not paired yet once no connection or pairing is in progress and
// the power is on, reports accessory events to every session that added
// callbacks with its accessory-manager handle, and asks the maker's
// earphones for their diagnostics when voice or media audio stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/server/services/service_manager.h"

namespace kelp {

class Device;

// Accessory events and the manager's statuses.
enum AccessoryEvent : uint32_t {
    BT_ACCESSORY_PLUG_STATE_CHANGED = 0,
    BT_ACCESSORY_BATTERY_LEVEL_CHANGED = 1,
    BT_ACCESSORY_REGISTERED = 2,
    BT_ACCESSORY_NAME_CHANGED = 4,
    BT_ACCESSORY_SETTINGS_CHANGED = 5,
    BT_ACCESSORY_IN_EAR_STATUS_CHANGED = 6,
};
inline constexpr int32_t kAccessoryNoCallbacks = 106;
inline constexpr int32_t kAccessoryPowerRefused = 200;
inline constexpr int32_t kAccessoryUnknown = 600;
inline constexpr int32_t kAccessoryAlreadyRegistered = 601;
inline constexpr int32_t kAccessoryNoBattery = 602;
inline constexpr int32_t kAccessoryAlreadyPluggedIn = 603;
inline constexpr int32_t kAccessoryAlreadyUnplugged = 604;

// Accessory states of a device.
inline constexpr uint32_t kAccessoryStateUnknown = 0;
inline constexpr uint32_t kAccessoryStatePluggedIn = 1;
inline constexpr uint32_t kAccessoryStateUnplugged = 2;
const char* accessoryStateName(uint32_t state);

class AccessoryManager : public SessionEventListener,
                         public ConnectionEventListener,
                         public PairingListener,
                         public ServiceEventListener,
                         public PowerEventListener {
public:
    static constexpr uint64_t kDiagnosticsDelayMs = 250;

    static AccessoryManager* instance();
    virtual void start();
    virtual void stop();
    ~AccessoryManager() override = default;

    // ---- Handles and callbacks
    uint64_t getDefault(uint64_t sessionHandle);
    AccessoryManager* getManagerForHandle(uint64_t managerHandle);
    int32_t addCallbacks(uint64_t managerHandle, uint64_t callback, uint64_t userData);
    int32_t removeCallbacks(uint64_t managerHandle, uint64_t callback);

    // ---- Accessories
    int32_t registerAccessory(Device* device);
    int32_t plugInDevice(Device* device);
    int32_t unplugDevice(Device* device);
    int32_t getDeviceState(Device* device, uint32_t* state);
    int32_t getBatteryLevel(Device* device, uint8_t* level);
    int32_t getRegisteredDevices(std::vector<Device*>* devices);
    bool isAccessory(Device* device);

    // ---- Events
    int32_t batteryLevelChanged(Device* device);
    int32_t nameChanged(Device* device);
    int32_t settingsChanged(Device* device);
    int32_t inEarStatusChanged(Device* device);

    // ---- Earphone settings, forwarded to the accessory control profile
    int32_t setMicMode(Device* device, uint32_t mode);
    int32_t setDoubleTapAction(Device* device, uint32_t action);
    int32_t setDoubleTapActionEx(Device* device, uint32_t left, uint32_t right);
    int32_t setInEarDetection(Device* device, bool enabled);
    int32_t getInEarStatus(Device* device, uint8_t* primary, uint8_t* secondary);

    // ---- Listener operations
    void sessionAttached(const SessionPtr&) override {}
    void sessionDetached(const SessionPtr& session) override;
    void powerEvent(uint32_t kind, int32_t state) override;
    void deviceConnected(Device* device, int32_t result) override;
    void deviceDisconnected(Device* device, int32_t result, int32_t reason) override;
    void connectionProgressChanged(bool inProgress) override;
    void pairingStarted(Device* device) override;
    void pairingCompleted(Device* device, uint32_t status) override;
    void deviceUnpaired(Device*, uint32_t) override {}
    void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t value) override;

    void processQueue();

    // ---- State, for the dump and tests
    std::vector<Device*> plugQueue();
    Device* pendingDevice();
    std::vector<uint64_t> managerHandles();
    size_t callbackCount();
    // Forgets every accessory, handle and callback (tests).
    void resetForTesting();

private:
    struct CallbackEntry {
        uint64_t managerHandle;
        uint64_t callback;
        uint64_t userData;
    };

    AccessoryManager() = default;
    int32_t sendAccessoryEvent(Device* device, uint32_t event, uint32_t value);
    void startDevice(Device* device);
    bool containsLocked(Device* device) const;
    // Logs an unknown accessory.
    bool isRegistered(Device* device);
    int32_t changeState(Device* device, uint32_t state, int32_t again);
    const char* busyReasonLocked() const;

    Mutex mutex_;
    bool connecting_ = false;
    bool pairing_ = false;
    Device* pendingDevice_ = nullptr;
    std::vector<Device*> accessories_;
    std::vector<Device*> plugQueue_;
    std::vector<uint64_t> managerHandles_;
    std::vector<CallbackEntry> callbacks_;
    bool voiceAudioActive_ = false;
    bool mediaAudioActive_ = false;
    bool diagnosticsRequestQueued_ = false;
};

} // namespace kelp
