// One WiFiClient per client session of "com.corvex.wifi.manager": the
// daemon-side connection port, the client's callback port, its identity
// (pid, process name, audit token, entitlements), what it wants to hear
// (event masks) and which asynchronous requests it has running. Every
// message the daemon sends to a client leaves through the dispatchers
// here, as one of the one-way callbacks 96960..96972.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/audit_token.h"
#include "platform/mach/message.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_mig_port.h"
#include "wifi/daemon/wifi_network.h"

struct WiFiManager;
struct WiFiDeviceManager;
struct WiFiClient;

inline constexpr const char* kWiFiManagerAccessEntitlement = "com.corvex.wifi.manager-access";
inline constexpr const char* kWiFiEapNearbySetupEntitlement = "com.corvex.wifi.eap-nearby-device-setup-config-copy";
inline constexpr uint32_t kWiFiClientEntitlementAccess = 0x01;
inline constexpr uint32_t kWiFiClientEntitlementEapCopy = 0x10;

// Client types.
inline constexpr uint32_t kWiFiClientTypeNormal = 0;
inline constexpr uint32_t kWiFiClientTypeBackground = 1;
inline constexpr uint32_t kWiFiClientTypeForeground = 2;

// pendingRequests bits.
inline constexpr uint32_t kWiFiClientPendingScan = 0x01;
inline constexpr uint32_t kWiFiClientPendingAssociation = 0x02;
inline constexpr uint32_t kWiFiClientPendingGas = 0x04;
inline constexpr uint32_t kWiFiClientPendingNetworkStart = 0x08;
inline constexpr uint32_t kWiFiClientPendingRanging = 0x10;

// eventMask bits of the client itself.
inline constexpr uint32_t kWiFiClientEventUserNotification = 0x20;
inline constexpr uint32_t kWiFiClientEventUserAutoJoinState = 1u << 26;
inline constexpr uint32_t kWiFiClientEventNetworksChanged = 1u << 27;

// Association status: the join waits for 802.1X user input.
inline constexpr int32_t kWiFiAssociationEapPending = int32_t(0xEA010003u);
// Result of a dispatch the client's mask does not allow.
inline constexpr int32_t kWiFiClientNotInterested = -3903;

// One-way callback ids.
enum WiFiClientCallbackId : int32_t {
    kWiFiCallbackUserNotification = 96960,
    kWiFiCallbackScanResult = 96961,
    kWiFiCallbackAssociationResult = 96962,
    kWiFiCallbackStartNetworkResult = 96963,
    kWiFiCallbackStopNetworkResult = 96964,
    kWiFiCallbackDeviceEvent = 96965,
    kWiFiCallbackWoWStateChange = 96966,
    kWiFiCallbackPeerLinkEvent = 96967,
    kWiFiCallbackGasResult = 96968,
    kWiFiCallbackRangingResult = 96969,
    kWiFiCallbackAddNetworkAsyncResult = 96970,
    kWiFiCallbackUserAutoJoinStateChange = 96971,
    kWiFiCallbackNetworksChanged = 96972,
};

using WiFiClientMessageCallback = void (*)(WiFiClient* client, tessel::mach::MessageHeader* request,
                                           tessel::mach::MessageHeader* reply, void* context);
using WiFiClientInvalidationCallback = void (*)(WiFiClient* client, void* context);

struct WiFiClient final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    uint32_t clientType = 0;
    tessel::AuditToken auditToken;
    uint32_t pendingRequests = 0;
    uint32_t pid = 0;
    tessel::prim::Ref<tessel::prim::String> processName; // null when the process query failed
    WiFiManager* manager = nullptr;                      // not retained
    WiFiMIGMachPort* serverPort = nullptr;               // owned
    tessel::mach::PortName callbackPort = 0;             // send right; 0 when none
    // Device manager -> network, for associations waiting for 802.1X input.
    std::map<WiFiDeviceManager*, tessel::prim::Ref<WiFiNetwork>> eapPendingNetworks;
    // Virtual-interface name -> device manager; absent until first built.
    bool hasVirtualInterfaces = false;
    std::map<std::string, WiFiDeviceManager*> virtualInterfaces;
    tessel::prim::Ref<tessel::prim::Dictionary> deviceEventMasks; // interface name -> 32-bit mask
    uint32_t eventMask = 0;
    uint32_t entitlements = 0;
    WiFiClientMessageCallback messageCallback = nullptr;
    void* messageContext = nullptr;
    WiFiClientInvalidationCallback invalidationCallback = nullptr;
    void* invalidationContext = nullptr;
    tessel::prim::Ref<tessel::prim::Array> bgScanNetworks; // WiFiNetwork records
    tessel::prim::Ref<tessel::prim::Array> hostedNetworks; // WiFiNetwork records
    // The receive right under serverPort, dropped by the finaliser.
    tessel::mach::PortName receiveRight = 0;

    ~WiFiClient() override;
};

tessel::prim::TypeID WiFiClientGetTypeID();
WiFiClient* WiFiClientCreate(const void* allocator, uint32_t clientType, WiFiManager* manager, uint32_t pid,
                             uint32_t maxMessageSize, tessel::mach::PortName callbackPort,
                             const tessel::AuditToken& auditToken);
// 1 when the client may use the service (sets `entitlements`); else 0 and
// the callback port is forgotten.
int WiFiClientCheckEntitlements(WiFiClient* client);
inline int WiFiClientCheckEntitlement(WiFiClient* client) { return WiFiClientCheckEntitlements(client); }

void WiFiClientSetMessageCallback(WiFiClient* client, WiFiClientMessageCallback callback, void* context);
void WiFiClientSetInvalidationCallback(WiFiClient* client, WiFiClientInvalidationCallback callback, void* context);
inline void WiFiClientSetRequestCallback(WiFiClient* c, WiFiClientMessageCallback cb, void* ctx) {
    WiFiClientSetMessageCallback(c, cb, ctx);
}
inline void WiFiClientSetTerminationCallback(WiFiClient* c, WiFiClientInvalidationCallback cb, void* ctx) {
    WiFiClientSetInvalidationCallback(c, cb, ctx);
}
void WiFiClientScheduleWithRunLoop(WiFiClient* client, tessel::runloop::RunLoop* runLoop,
                                   const tessel::runloop::Mode& mode);
void WiFiClientUnscheduleFromRunLoop(WiFiClient* client, tessel::runloop::RunLoop* runLoop,
                                     const tessel::runloop::Mode& mode);
// Ends the session as the port's end does: the termination callback runs
// once (the no-senders callback is cleared first).
void WiFiClientInvalidate(WiFiClient* client);

// Accessors.
uint32_t WiFiClientGetType(const WiFiClient* client);
void WiFiClientSetType(WiFiClient* client, uint32_t type);
WiFiManager* WiFiClientGetManager(const WiFiClient* client);
tessel::mach::PortName WiFiClientGetPort(const WiFiClient* client);
uint32_t WiFiClientGetPid(const WiFiClient* client);
tessel::prim::String* WiFiClientGetProcessName(const WiFiClient* client);
inline tessel::prim::String* WiFiClientGetName(const WiFiClient* client) { return WiFiClientGetProcessName(client); }
uint32_t WiFiClientGetEntitlements(const WiFiClient* client);
void WiFiClientSetEntitlements(WiFiClient* client, uint32_t entitlements);
uint32_t WiFiClientGetEventMask(const WiFiClient* client);
void WiFiClientSetEventMask(WiFiClient* client, uint32_t mask);
uint32_t WiFiClientGetPendingRequests(const WiFiClient* client);
void WiFiClientSetPendingRequests(WiFiClient* client, uint32_t pending);
const std::map<WiFiDeviceManager*, tessel::prim::Ref<WiFiNetwork>>* WiFiClientGetEapPendingNetworks(
    const WiFiClient* client);
const tessel::prim::Array* WiFiClientGetBgScanNetworks(const WiFiClient* client);
void WiFiClientSetBgScanNetworks(WiFiClient* client, const tessel::prim::Array* networks);
const tessel::prim::Array* WiFiClientGetHostedNetworks(const WiFiClient* client);
void WiFiClientSetHostedNetworks(WiFiClient* client, const tessel::prim::Array* networks);
inline const tessel::prim::Array* WiFiClientGetStartedNetworks(const WiFiClient* c) {
    return WiFiClientGetHostedNetworks(c);
}
inline void WiFiClientSetStartedNetworks(WiFiClient* c, const tessel::prim::Array* n) {
    WiFiClientSetHostedNetworks(c, n);
}

// Process tests (false for a null client or name).
bool WiFiClientIsHomedeck(const WiFiClient* client);
bool WiFiClientIsPreferences(const WiFiClient* client);
inline bool WiFiClientIsSettingsApp(const WiFiClient* client) { return WiFiClientIsPreferences(client); }
bool WiFiClientIsSharingService(const WiFiClient* client);
bool WiFiClientIsTestTool(const WiFiClient* client);

// Event masks.
uint32_t WiFiClientGetDeviceEventMask(const WiFiClient* client, WiFiDeviceManager* deviceManager);
void WiFiClientSetDeviceEventMask(WiFiClient* client, const tessel::prim::Ref<tessel::prim::String>& interfaceName,
                                  uint32_t mask);

// Virtual-interface table.
tessel::prim::Ref<tessel::prim::Array> WiFiClientUpdateVirtualInterfaces(
    WiFiClient* client, const std::vector<WiFiDeviceManager*>& deviceManagers);
// Every interface of every device (the device's own included), each
// mapped to its device manager: what the device routines resolve names by.
tessel::prim::Ref<tessel::prim::Array> WiFiClientCopyInterfaceList(
    WiFiClient* client, const std::vector<WiFiDeviceManager*>& deviceManagers);
WiFiDeviceManager* WiFiClientGetDeviceManagerForVirtualInterface(const WiFiClient* client,
                                                                 const tessel::prim::String* name);
inline WiFiDeviceManager* WiFiClientGetDeviceManagerForInterface(const WiFiClient* c,
                                                                 const tessel::prim::String* name) {
    return WiFiClientGetDeviceManagerForVirtualInterface(c, name);
}
void WiFiClientAddVirtualInterface(WiFiClient* client, const tessel::prim::String* name,
                                   WiFiDeviceManager* deviceManager);
void WiFiClientRemoveVirtualInterface(WiFiClient* client, const tessel::prim::String* name);

// ---- One-way callbacks ----------------------------------------------------
// One argument of a callback message: an object (sent as an out-of-line
// binary property list, empty when null or not serialisable) or a 32-bit
// integer (inline).
struct WiFiCallbackArg {
    enum class Kind { Object, Integer } kind;
    tessel::prim::Ref<tessel::prim::Value> object;
    int32_t integer = 0;
    // Already-serialised bytes, sent unchanged.
    bool raw = false;
    std::vector<uint8_t> bytes;

    static WiFiCallbackArg obj(tessel::prim::Ref<tessel::prim::Value> v) {
        return {Kind::Object, std::move(v), 0, false, {}};
    }
    static WiFiCallbackArg data(std::vector<uint8_t> b) { return {Kind::Object, nullptr, 0, true, std::move(b)}; }
    static WiFiCallbackArg i32(int32_t v) { return {Kind::Integer, nullptr, v, false, {}}; }
};
// Builds and sends one callback message to `port` with a zero send
// time-out (a full or dead port drops it). Returns the send's result.
tessel::mach::KernReturn WiFiClientCallbackSend(int32_t messageId, tessel::mach::PortName port,
                                                const std::vector<WiFiCallbackArg>& arguments);

// Dispatchers (messages 96960..96972).
int32_t WiFiClientDispatchUserNotification(WiFiClient* client, const tessel::prim::Ref<tessel::prim::String>& ifName,
                                           uint32_t promptId, uint32_t promptType, WiFiNetwork* network,
                                           const tessel::prim::Ref<tessel::prim::Dictionary>& extra);
void WiFiClientDispatchScanResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                  const tessel::prim::Ref<tessel::prim::String>& ifName,
                                  const tessel::prim::Array* networks, int32_t status);
void WiFiClientDispatchAssociationResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                         const tessel::prim::Ref<tessel::prim::String>& ifName, WiFiNetwork* network,
                                         const tessel::prim::Ref<tessel::prim::Value>& extra, int32_t status);
void WiFiClientDispatchStartNetworkResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                          const tessel::prim::Ref<tessel::prim::String>& ifName, int32_t status,
                                          WiFiNetwork* network, const tessel::prim::Ref<tessel::prim::Value>& extra);
void WiFiClientDispatchStopNetworkResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                         const tessel::prim::Ref<tessel::prim::String>& ifName, int32_t status,
                                         const tessel::prim::Ref<tessel::prim::Value>& extra);
// Device event gate by type (see the event-mask rules); payload may be null.
void WiFiClientDispatchDeviceEvent(WiFiClient* client, WiFiDeviceManager* deviceManager, int32_t type,
                                   const WiFiCallbackArg& payload);
void WiFiClientDispatchWoWStateChange(WiFiClient* client, uint8_t state);
void WiFiClientDispatchPeerLinkEvent(WiFiClient* client, const tessel::prim::Ref<tessel::prim::Value>& first,
                                     const tessel::prim::Ref<tessel::prim::Value>& second, int32_t value);
void WiFiClientDispatchGasResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                 const tessel::prim::Ref<tessel::prim::String>& ifName,
                                 const tessel::prim::Array* networks, int32_t status);
void WiFiClientDispatchRangingResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                     const tessel::prim::Ref<tessel::prim::String>& ifName,
                                     const tessel::prim::Ref<tessel::prim::Value>& results, int32_t status);
void WiFiClientDispatchAddNetworkAsyncResult(WiFiClient* client, WiFiNetwork* network, int32_t code);
void WiFiClientDispatchUserAutoJoinStateChange(WiFiClient* client, int32_t state,
                                               const tessel::prim::Ref<tessel::prim::Value>& details);
void WiFiClientDispatchNetworksChangedEvent(WiFiClient* client,
                                            const tessel::prim::Ref<tessel::prim::Dictionary>& change);
void WiFiClientDispatchDeviceAttached(WiFiClient* client, WiFiDeviceManager* deviceManager);
void WiFiClientDispatchRangingReportEvent(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                          const tessel::prim::Ref<tessel::prim::String>& ifName,
                                          const tessel::prim::Ref<tessel::prim::Value>& report);
void WiFiClientDispatchVirtInterfaceStateChangeEvent(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                                     const tessel::prim::Ref<tessel::prim::String>& ifName,
                                                     const tessel::prim::Ref<tessel::prim::Value>& state);
void WiFiClientDispatchBackgroundScanStateEvent(WiFiClient* client, WiFiDeviceManager* deviceManager, bool resumed);

// The names the manager-routine side uses.
inline void WiFiClientDispatchScanResultEvent(WiFiClient* c, WiFiDeviceManager* dm,
                                              const tessel::prim::Ref<tessel::prim::String>& ifName,
                                              const tessel::prim::Array* n, int32_t code) {
    WiFiClientDispatchScanResult(c, dm, ifName, n, code);
}
inline void WiFiClientSendAddNetworkAsyncResult(WiFiClient* c, WiFiManager*, WiFiNetwork* network, int32_t code) {
    if (network) WiFiClientDispatchAddNetworkAsyncResult(c, network, code);
}

// ---- Client bookkeeping of the manager (wifi_manager_clients.cpp) -----------
// The manager's client sets: all, background and foreground applications,
// auto-join holders and background-scan clients with their union of
// networks. Attaching and detaching re-evaluate the network-application
// state; a second background application, or a detached holder of another
// type, resets the auto-join retries.
void WiFiManagerAddClient(WiFiManager* manager, WiFiClient* client);
void WiFiManagerRemoveClient(WiFiManager* manager, WiFiClient* client);
void WiFiManagerDisableAutoJoinForClient(WiFiManager* manager, WiFiClient* client);
void WiFiManagerReleaseAutoJoinForClient(WiFiManager* manager, WiFiClient* client);
void WiFiManagerSetBackgroundScanNetworks(WiFiManager* manager, WiFiClient* client,
                                          const tessel::prim::Array* networks);
// Wake-on-wireless, quiesce and hosted networks of a client: wifi_manager_power.h.
