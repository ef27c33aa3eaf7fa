// Classic remote devices, services, connections and discovery as the core
// sees them. Nothing is connected or discovered yet; the devices subsystem
// fills these managers in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelp {

using BdAddr = std::array<uint8_t, 6>; // most significant byte first

// The device defaults database's entry for a device.
struct DeviceDatabaseEntry {
    bool disableRoleSwitch = false;
    bool extendedLinkSupervisionTimeout = false;
};

inline constexpr int kDeviceFeatureMakerAccessory = 12;

// A remote classic device.
class Device {
public:
    explicit Device(const BdAddr& address) : address_(address) {}
    virtual ~Device() = default;

    const BdAddr& getAddress() const { return address_; }
    // User-chosen name, else the remote name; empty when neither is known.
    std::string getName() const;
    bool hasClassOfDevice() const;
    uint32_t getClassOfDevice() const;
    // False when no class is cached.
    bool getCachedClassOfDevice(uint32_t* classOfDevice) const;
    // False when the device has no entry.
    bool getDeviceDatabaseEntry(DeviceDatabaseEntry* entry) const;
    // False and the outputs untouched when never set.
    bool getDeviceId(uint16_t* vendorIdSource, uint16_t* vendorId, uint16_t* productId,
                     uint16_t* version) const;
    bool isFeatureSupported(int feature) const;
    // Recorded encryption key size of the link; 0 when none recorded.
    uint8_t getEncryptionKeySize() const;

private:
    BdAddr address_;
};

class DeviceManager {
public:
    static DeviceManager* instance();

    // The device of an address; with create a new one is made when unknown,
    // without it null is answered.
    Device* getDevice(const BdAddr& address, bool create);
    // The session's client handle for the device; 0 when it has none.
    uint64_t getHandleForDevice(uint64_t sessionHandle, Device* device);
    // One HCI trace note per connected classic device.
    void writeTraceNotes();

private:
    std::mutex lock_;
    std::map<BdAddr, std::unique_ptr<Device>> devices_;
};

// Service masks tested by the core.
inline constexpr uint32_t kServiceWQlink = 0x80;
inline constexpr uint32_t kServiceWQlinkSink = 0x20000;

// Service-manager event codes.
inline constexpr uint32_t kServiceEventConnectionAttempt = 1;
inline constexpr uint32_t kServiceEventDisconnectionAttempt = 2;
inline constexpr uint32_t kServiceEventConnectionResult = 11;
inline constexpr uint32_t kServiceEventDisconnectionResult = 12;
inline constexpr uint32_t kServiceEventScoAudioStart = 101;
inline constexpr uint32_t kServiceEventScoAudioStop = 102;
inline constexpr uint32_t kServiceEventA2dpAudioStart = 201;
inline constexpr uint32_t kServiceEventA2dpAudioStop = 202;

class ServiceManagerListener {
public:
    virtual ~ServiceManagerListener() = default;
    virtual void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) = 0;
};

class ServiceManager {
public:
    static ServiceManager* instance();

    uint32_t getSupportedServices(Device* device);
    // Appends the services' manufacturer data at buffer + *length; *length
    // grows by what was appended.
    void appendManufacturerData(uint8_t* buffer, uint32_t* length);
    // 1 when the gaming service is unsupported or the query failed, 0 on success.
    int queryGamingService();

    void addListener(ServiceManagerListener* listener);
    void removeListener(ServiceManagerListener* listener);

private:
    std::mutex lock_;
    std::vector<ServiceManagerListener*> listeners_;
};

class ConnectionEventListener {
public:
    virtual ~ConnectionEventListener() = default;
    virtual void deviceConnected(Device* device) = 0;
    virtual void deviceDisconnected(Device* device) = 0;
    virtual void connectionChanged(Device* device) = 0;
};

class ConnectionManager {
public:
    static ConnectionManager* instance();

    void getConnectedDevices(std::vector<Device*>& devices);
    void getConnectingDevices(std::vector<Device*>& devices);
    bool hasConnections();

    void addListener(ConnectionEventListener* listener);
    void removeListener(ConnectionEventListener* listener);

private:
    std::mutex lock_;
    std::vector<ConnectionEventListener*> listeners_;
};

// Classic discovery.
class DManager {
public:
    static DManager* instance();
    bool isDiscovering();
};

} // namespace kelp

// Baseband fast connect.
#include "bluetooth/server/devices/bbfc.h"
