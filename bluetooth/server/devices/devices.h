// Classic remote devices, services, connections and discovery as the core
// sees them. The remote device is device.h's and its manager
// device_manager.h's; nothing is connected or discovered yet; the devices
// subsystem fills the other managers in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"

namespace kelp {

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
    // provided by the service manager: a service event reaches its listeners.
    void sendServiceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result);
    // provided by the service manager: nothing of a service depends on the
    // device yet.
    void deviceChanged(Device* device);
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

class ConnectionManager {
public:
    static ConnectionManager* instance();

    void getConnectedDevices(std::vector<Device*>& devices);
    // provided by the connection manager: its record of the device is
    // connected; the records are kept by setDeviceConnected.
    bool isDeviceConnected(const Device* device);
    void setDeviceConnected(Device* device, bool connected);
    void getConnectingDevices(std::vector<Device*>& devices);
    bool hasConnections();

    void addListener(ConnectionEventListener* listener);
    void removeListener(ConnectionEventListener* listener);

private:
    std::mutex lock_;
    std::vector<ConnectionEventListener*> listeners_;
    std::vector<Device*> connected_;
};

// Classic discovery.
class DManager {
public:
    static DManager* instance();
    bool isDiscovering();
};

// Baseband fast connect; one instance per process.
class BBFC {
public:
    static BBFC* instance();
    void setTimeLogging(bool on);
    bool isTimeLogging() const { return timeLogging_; }

private:
    bool timeLogging_ = false;
};

} // namespace kelp
