// What the core's managers ask of the profile services above them: the
// service manager's events, a device's services, the services' part of the
// extended inquiry response, the service connection queue fast connect
// hands on to; and the connection manager's connected devices and events.
// services installs them (InstallCoreServiceHooks,
// services/service_manager.h), kelpd at start-up and the server's test
// start. Without them the calls answer as a daemon with no profile services:
// nothing is made or joined, a device supports no service, the inquiry
// response carries nothing of theirs, no device is connected or connecting,
// and a service connection fast connect hands on is not made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelp {

class Device;

// Connection events of the connection manager (services layer), declared
// here so that the core's managers and the device model can listen;
// operations in slot order, always called later and on the root work queue.
class ConnectionEventListener {
public:
    virtual ~ConnectionEventListener() = default;
    // A service connection result of the device; 0 for success.
    virtual void deviceConnected(Device* device, int32_t result) = 0;
    // The device has no connected or pending service left.
    virtual void deviceDisconnected(Device* device, int32_t result, int32_t reason) = 0;
    // Connection activity (a device connecting, or a pairing) began or ended.
    virtual void connectionProgressChanged(bool inProgress) = 0;
};

// Service masks.
inline constexpr uint32_t kServiceMaskHandsfree = 0x1;
inline constexpr uint32_t kServiceMaskPhonebook = 0x2;
inline constexpr uint32_t kServiceMaskRemote = 0x8;
inline constexpr uint32_t kServiceMaskA2DP = 0x10;
inline constexpr uint32_t kServiceMaskHID = 0x20;
inline constexpr uint32_t kServiceMaskWQlink = 0x80;
inline constexpr uint32_t kServiceMaskNetworkProvider = 0x100;
inline constexpr uint32_t kServiceMaskMAP = 0x200;
inline constexpr uint32_t kServiceMaskGaming = 0x800;
inline constexpr uint32_t kServiceMaskNetworkConsumer = 0x1000;
inline constexpr uint32_t kServiceMaskBraille = 0x2000;
inline constexpr uint32_t kServiceMaskLEA = 0x10000;
inline constexpr uint32_t kServiceMaskWQlinkSink = 0x20000;
inline constexpr uint32_t kServiceMaskWirelessDashlink = 0x40000;
inline constexpr uint32_t kServiceMaskGLVM = 0x80000;
inline constexpr uint32_t kServiceMaskGATT = 0x100000;
inline constexpr uint32_t kServiceMaskAll = 0xFFFFFFFF;

// Service event types and codes.
inline constexpr uint32_t kServiceEventTypeConnection = 0;
inline constexpr uint32_t kServiceEventTypeDisconnection = 1;
inline constexpr uint32_t kServiceEventTypeOther = 2;
inline constexpr uint32_t kServiceEventConnectionStarting = 0;
inline constexpr uint32_t kServiceEventConnectionAttempt = 1;
inline constexpr uint32_t kServiceEventDisconnectionAttempt = 2;
inline constexpr uint32_t kServiceEventConnectionResult = 11;
inline constexpr uint32_t kServiceEventDisconnectionResult = 12;
inline constexpr uint32_t kServiceEventScoAudioStart = 101;
inline constexpr uint32_t kServiceEventScoAudioStop = 102;
inline constexpr uint32_t kServiceEventA2dpAudioStart = 201;
inline constexpr uint32_t kServiceEventA2dpAudioStop = 202;
// kServiceEventNameChanged (701) is the device manager's (device_manager.h).

class ServiceEventListener {
public:
    virtual ~ServiceEventListener() = default;
    // `value`: the event's result; for event 12 the disconnection reason.
    virtual void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t value) = 0;
};
using ServiceManagerListener = ServiceEventListener;

struct CoreServiceHooks {
    // Makes the service manager (outside the stack lock, before the stack
    // starts).
    std::function<void()> make;
    std::function<void(ServiceEventListener*)> addListener;
    std::function<void(ServiceEventListener*)> removeListener;
    std::function<uint32_t(Device*)> supportedServices;
    // True when the device supports a service of the mask.
    std::function<bool(Device*, uint32_t mask)> supportsService;
    // Appends the services' data; false, and nothing, without any.
    std::function<bool(uint8_t* buffer, uint16_t* length, size_t capacity)> eirData;
    std::function<void(Device*, bool profileFastConnectAllowed)> startConnectServices;
    std::function<void(Device*, int32_t result)> fastConnectProcessNextConnection;
    // Fast connect brought ATT up on the device's classic link (stack lock
    // held).
    std::function<void(Device*)> gattFastConnectStarted;
    std::function<void(std::vector<Device*>& out)> connectedDevices;
    std::function<void(std::vector<Device*>& out)> connectingDevices;
    std::function<bool()> hasConnections;
    std::function<void(ConnectionEventListener*)> addConnectionListener;
    std::function<void(ConnectionEventListener*)> removeConnectionListener;
};

// Installed for the life of the process.
void SetCoreServiceHooks(CoreServiceHooks hooks);

// The calls the core makes, through the installed hooks.
struct CoreServices {
    static void make();
    static void addListener(ServiceEventListener* listener);
    static void removeListener(ServiceEventListener* listener);
    static uint32_t supportedServices(Device* device);
    static bool supportsService(Device* device, uint32_t mask);
    static bool eirData(uint8_t* buffer, uint16_t* length, size_t capacity);
    static void startConnectServices(Device* device, bool profileFastConnectAllowed);
    static void fastConnectProcessNextConnection(Device* device, int32_t result);
    static void gattFastConnectStarted(Device* device);
    static void connectedDevices(std::vector<Device*>& out);
    static void connectingDevices(std::vector<Device*>& out);
    static bool hasConnections();
    static void addConnectionListener(ConnectionEventListener* listener);
    static void removeConnectionListener(ConnectionEventListener* listener);
};

} // namespace kelp
