// What the core's managers ask of the device model above them: the device
// object of an address, a session's handle for a device, the device
// manager's trace notes, classic discovery's listening and whether it
// scans, baseband fast connect's time logging, and what they read and set
// of a classic device. devices installs them (InstallCoreDeviceHooks,
// devices/device_manager.h), kelpd at start-up and the server's test
// start. Without them the calls answer as a daemon with no device model:
// no device is found or made, a session has no handle for one, discovery
// does not scan, the notes and settings go nowhere, and a device has no
// address, name, class, device id, features or key, is not paired and is
// not the maker's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kelp {

using BdAddr = std::array<uint8_t, 6>; // most significant byte first

class Device;

// The four numbers of a device's Device ID record.
struct DeviceIdNumbers {
    uint16_t vendorIdSource = 0, vendorId = 0, productId = 0, version = 0;
};

struct CoreDeviceHooks {
    // The device object of an address, made when unknown.
    std::function<Device*(const BdAddr&)> device;
    std::function<uint64_t(uint64_t session, Device*)> handleForSession;
    std::function<void()> writeTraceNotes;
    std::function<void()> registerDiscoveryListeners;
    std::function<void()> unregisterDiscoveryListeners;
    std::function<bool()> isDiscovering;
    std::function<void(bool on)> setFastConnectTimeLogging;

    // Of one device (never null).
    std::function<BdAddr(const Device*)> address;
    std::function<std::string(const Device*)> name;
    std::function<bool(const Device*)> isPaired;
    // False when none is cached.
    std::function<bool(const Device*, uint32_t* classOfDevice)> cachedClassOfDevice;
    std::function<uint32_t(Device*)> classOfDevice;
    std::function<DeviceIdNumbers(const Device*)> deviceId;
    std::function<bool(const Device*)> hasCorvexDeviceId;
    std::function<bool(const Device*)> isMakerAccessory;
    // False when the device has sent none.
    std::function<bool(const Device*, uint32_t* bits)> supportedFeatures;
    std::function<void(Device*, uint32_t bits)> setSupportedFeatures;
    std::function<bool(const Device*, uint32_t* state)> serviceDatabaseState;
    std::function<uint8_t(const Device*)> encryptionKeySize;
};

// Installed for the life of the process.
void SetCoreDeviceHooks(CoreDeviceHooks hooks);

// The calls the core makes, through the installed hooks. A null device
// answers as one with nothing known.
struct CoreDevices {
    // Null without the hook.
    static Device* device(const BdAddr& address);
    // 0 (no handle) without the hook.
    static uint64_t handleForSession(uint64_t session, Device* device);
    static void writeTraceNotes();
    static void registerDiscoveryListeners();
    static void unregisterDiscoveryListeners();
    static bool isDiscovering();
    static void setFastConnectTimeLogging(bool on);

    // All zero without the hook.
    static BdAddr address(const Device* device);
    static std::string name(const Device* device);
    static bool isPaired(const Device* device);
    static bool cachedClassOfDevice(const Device* device, uint32_t* classOfDevice);
    static uint32_t classOfDevice(Device* device);
    static DeviceIdNumbers deviceId(const Device* device);
    static bool hasCorvexDeviceId(const Device* device);
    static bool isMakerAccessory(const Device* device);
    static bool supportedFeatures(const Device* device, uint32_t* bits);
    static void setSupportedFeatures(Device* device, uint32_t bits);
    static bool serviceDatabaseState(const Device* device, uint32_t* state);
    static uint8_t encryptionKeySize(const Device* device);
};

} // namespace kelp
