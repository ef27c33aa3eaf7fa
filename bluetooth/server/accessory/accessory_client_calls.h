// The accessory calls of the client interface (routines 104 to 137): thin
// checks in front of the accessory manager, the accessory control profile,
// the accessory log manager, the device manager and the key store. The
// accessory manager installs them when it starts.
#pragma once

#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/bt_session_api.h"

namespace kelp {

class Device;

// Statuses of the calls beyond the interface's own.
inline constexpr BTResult kAccessoryCallTooManyHandles = 1;
inline constexpr BTResult kAccessoryCallInternalOnly = 2;
inline constexpr uint32_t kAccessoryControlServiceMask = kServiceMaskGLVMService;
inline constexpr uint32_t kServiceSupported = 4;
inline constexpr size_t kAccessoryCallMaxHandles = 256;

class AccessoryClientCalls final : public AccessoryServer {
public:
    static AccessoryClientCalls* instance();

    BTResult getDefault(BTSession session, BTAccessoryManager* manager) override;
    BTResult addCallbacks(BTAccessoryManager manager, BTClientAddress callback, BTClientAddress userData) override;
    BTResult removeCallbacks(BTAccessoryManager manager, BTClientAddress callback) override;
    BTResult registerDevice(BTAccessoryManager manager, const BTDeviceAddress* address, const char* name,
                            uint32_t deviceClass, const char* pin, BTDevice* device) override;
    BTResult plugInDevice(BTAccessoryManager manager, BTDevice device) override;
    BTResult unplugDevice(BTAccessoryManager manager, BTDevice device) override;
    BTResult getDeviceState(BTAccessoryManager manager, BTDevice device, uint32_t* state) override;
    BTResult getDevices(BTAccessoryManager manager, BTDevice* devices, size_t* count, size_t capacity) override;
    BTResult getDeviceBatteryLevel(BTAccessoryManager manager, BTDevice device, uint32_t* level) override;
    BTResult isAccessory(BTAccessoryManager manager, BTDevice device, uint32_t* flag) override;
    BTResult getLinkKey(BTAccessoryManager manager, BTDevice device, uint8_t* key) override;
    BTResult addPairedDevice(BTAccessoryManager manager, const BTDeviceAddress* address, const char* name,
                             uint32_t deviceClass, uint32_t services, const uint8_t* key, BTDevice* device) override;
    BTResult setMicMode(BTAccessoryManager manager, BTDevice device, uint32_t mode) override;
    BTResult setInEarDetection(BTAccessoryManager manager, BTDevice device, uint32_t enabled) override;
    BTResult getMicMode(BTAccessoryManager manager, BTDevice device, uint32_t* mode) override;
    BTResult getInEarDetection(BTAccessoryManager manager, BTDevice device, uint32_t* enabled) override;
    BTResult getDiagnosticsInfo(BTAccessoryManager manager, BTDevice device, void* buffer, size_t capacity,
                                size_t* length) override;
    BTResult sendCustomMessage(BTAccessoryManager manager, uint32_t type, BTDevice device, const void* data,
                               size_t length) override;
    BTResult registerCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback, uint32_t type,
                                         BTClientAddress userData) override;
    BTResult unregisterCustomMessageClient(BTAccessoryManager manager, BTClientAddress callback) override;
    BTResult requestPeriodically(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                 uint32_t interval) override;
    BTResult cancelRequestPeriodically(BTAccessoryManager manager, BTDevice device, uint32_t type) override;
    BTResult sendControlCommand(BTAccessoryManager manager, BTDevice device, uint32_t type, uint32_t value) override;
    BTResult getControlValue(BTAccessoryManager manager, BTDevice device, uint32_t type, uint32_t argument,
                             uint32_t* value) override;
    BTResult getDoubleTapAction(BTAccessoryManager manager, BTDevice device, uint32_t* action) override;
    BTResult getDoubleTapActionEx(BTAccessoryManager manager, BTDevice device, uint32_t* left,
                                  uint32_t* right) override;
    BTResult setDoubleTapAction(BTAccessoryManager manager, BTDevice device, uint32_t action) override;
    BTResult setDoubleTapActionEx(BTAccessoryManager manager, BTDevice device, uint32_t left, uint32_t right) override;
    BTResult getDoubleTapCapability(BTAccessoryManager manager, BTDevice device, uint32_t* flag) override;
    BTResult getInEarStatus(BTAccessoryManager manager, BTDevice device, uint32_t* primary,
                            uint32_t* secondary) override;
    BTResult getFeatureCapability(BTAccessoryManager manager, BTDevice device, uint32_t feature,
                                  uint32_t* flag) override;
    BTResult getSettingFeatureBitMask(BTAccessoryManager manager, BTDevice device, uint32_t* mask) override;
    BTResult getCaseFirmwareInfo(const BTDeviceAddress* address, char* const texts[BT_DEVICE_INFO_TEXTS],
                                 const size_t capacities[BT_DEVICE_INFO_TEXTS]) override;
    BTResult getDeviceColor(BTAccessoryManager manager, BTDevice device, uint32_t* colour) override;

    // Routine 135's mask from the device's accessory features.
    static uint32_t settingFeatureBitMask(const Device* device);
};

} // namespace kelp
