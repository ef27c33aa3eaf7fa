// The messages of the internet-sharing service "com.corvex.TetherShare":
// request codes, keys and reply codes, shared by the stand-in daemon and
// the client library of the Wi-Fi daemon.
#pragma once

#include <cstdint>

namespace tessel::tethershare {

inline constexpr const char* kServiceName = "com.corvex.TetherShare";
// A client library's notification endpoint is a Hopwire service of its own
// under this prefix, named in the create request; the daemon connects only
// to such names, so a client cannot aim notifications at another service.
inline constexpr const char* kEndpointPrefix = "com.corvex.TetherShare.endpoint.";

// Request codes, under kKeyCode.
enum RequestCode : uint64_t {
    kCreateClient = 1000,
    kStartService = 1001,
    kStopService = 1002,
    kGetState = 1003,
    kSetState = 1004,
    kGetForwardedPorts = 1005,
    kSetForwardedPorts = 1006,
    kAllowedMoreHost = 1007,
    kAddHost = 1008,
    kRemoveHost = 1009,
    kGetHostCount = 1010,
    kSetHostCount = 1011,
    kDestroyClient = 1012,
    kGetExtName = 1013,
};

// Reply codes, under kKeyResponse. 2000 is never sent: it is what a waiting
// caller holds before a usable reply arrived.
enum ResponseCode : uint64_t {
    kResponseNone = 2000,
    kResponseSuccess = 2001,
    kResponseFailure = 2002, // the client also drops its connection
    kResponseServiceGone = 2003,
    // The stand-in's answer to a well-formed request it does not grant (no
    // room for another host, no service to stop): a plain failure that
    // leaves the connection up.
    kResponseRefused = 2004,
};

// Handler events and results.
inline constexpr int32_t kEventStartResult = 1001, kEventStopResult = 1002, kEventNotification = 1003;
inline constexpr uint64_t kResultSuccess = 5002, kResultFailure = 5003;

// Global service states: 1023 on and available, 1022 not available.
inline constexpr uint64_t kStateFirst = 1020, kStateUnavailable = 1022, kStateAvailable = 1023;

// Request and reply keys.
inline constexpr const char* kKeyCode = "hopwireKey";
inline constexpr const char* kKeyClientId = "clientid";
inline constexpr const char* kKeyClientCommunication = "clientCommunication";
inline constexpr const char* kKeyResponse = "response";
inline constexpr const char* kKeyOpMode = "opMode";
inline constexpr const char* kKeyBridgeType = "bridgeType";
inline constexpr const char* kKeyInterfaceParam = "interfaceParam";
inline constexpr const char* kKeyExtName = "extName";
inline constexpr const char* kKeyState = "state";
inline constexpr const char* kKeyReason = "reason";
inline constexpr const char* kKeyLowPort = "forwardedLowPort";
// The high port's key on the wire (the caller-facing one is "forwardedHighPort").
inline constexpr const char* kKeyWireHighPort = "forwarededHighPort";
inline constexpr const char* kKeyHostType = "hostType";
inline constexpr const char* kKeyHosts = "hosts";
inline constexpr const char* kKeyMaxHosts = "maxHosts";
inline constexpr const char* kKeyCurrentHosts = "currentHosts";
// A notification from the daemon, and the handler dictionary's key.
inline constexpr const char* kKeyNotification = "notification";
inline constexpr const char* kKeyClientResponse = "clientresponse";

// Interface parameters.
inline constexpr const char* kKeyDeviceType = "deviceType";
inline constexpr const char* kKeyInterfaceName = "interfaceName";
inline constexpr const char* kKeyInterfaceMTU = "interfaceMTU";
inline constexpr const char* kKeyInterfaceInstance = "interfaceInstance";
inline constexpr const char* kKeyStartAddress = "startAddress";
inline constexpr const char* kKeyEndAddress = "endAddress";
inline constexpr const char* kKeyNetworkMask = "networkMask";
inline constexpr const char* kKeyNatType = "natType";
inline constexpr const char* kKeyNat64Param = "nat64Param";
inline constexpr const char* kKeyDns64Prefix = "dns64Prefix";
inline constexpr const char* kKeyRaPrefix = "raPrefix";
inline constexpr const char* kAnyExternal = "anyExternal";

} // namespace tessel::tethershare
