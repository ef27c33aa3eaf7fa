// The Wi-Fi daemon's client library of the internet-sharing service
// "com.corvex.TetherShare" (personal hotspot): sharing clients, their
// operations, and the wrappers the device manager calls.
//
//   TetherHubClient* client = nullptr;
//   if (_THQAttach(&client) == 0 && _THQIsServiceAvailable(client)) {
//       uint8_t service[256];
//       _THQStartServiceDHCP(client, "ap1", service);
//       _THQSetHostCount(client, 2, stations);
//       _THQStopService(client, service);
//       _THQDetach(client);
//   }
//
// Every operation may be called on any thread except the library's own
// framework queue; the waiting ones block until the daemon replies.
// Wrappers answer system error numbers: 0, 12 (an object or queue could
// not be made), 22 (a null client or a failed operation).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/values.h"

struct TetherHubClient;

// Gets an event (1001 start result, 1002 stop result, 1003 notification)
// and a dictionary with "clientresponse"; the return value is ignored.
using TetherHubClientHandler = std::function<int32_t(int32_t event, tessel::hopwire::Dictionary* response)>;

// Caller-facing keys of interface objects and forwarded-port dictionaries.
extern const char* const tetherhubClientDeviceType;
extern const char* const tetherhubClientInterfaceName;
extern const char* const tetherhubClientInterfaceMTU;
extern const char* const tetherhubClientInterfaceInstance;
extern const char* const tetherhubClientInterfaceStartAddress;
extern const char* const tetherhubClientInterfaceEndAddress;
extern const char* const tetherhubClientInterfaceNetworkMask;
extern const char* const tetherhubClientNatType;
extern const char* const tetherhubClientNat64Param;
extern const char* const tetherhubClientDns64Prefix;
extern const char* const tetherhubClientRaPrefix;
extern const char* const tetherhubClientAnyExternal;
extern const char* const tetherhubClientForwardedLowPort;
extern const char* const tetherhubClientForwardedHighPort;
extern const char* const tetherhubClientNotificationKey;

// ---- Client operations -------------------------------------------------------------
// A new client (one reference, the caller's) or null. Results and
// notifications reach `handler` on `queue` only when both are given.
TetherHubClient* _TetherHubClientCreate(tessel::dispatch::QueuePtr queue, TetherHubClientHandler handler);
// True when the daemon confirmed; a valid client is removed and its
// caller's reference released whatever the answer.
bool _TetherHubClientDestroy(TetherHubClient* client);
// True when the request was sent; the outcome is handler event 1001.
bool _TetherHubClientStartService(TetherHubClient* client, const char* externalName, uint32_t mode, uint32_t bridge,
                                  const tessel::hopwire::Dictionary* interface);
// True when the request was sent; the outcome is handler event 1002.
bool _TetherHubClientStopService(TetherHubClient* client);
// The NetStateStore key of the sharing state into a 256-byte buffer.
bool _TetherHubClientGetDynamicStoreKey(TetherHubClient* client, char* key);
bool _TetherHubClientGetGlobalServiceState(TetherHubClient* client, uint32_t* state, uint32_t* reason);
bool _TetherHubClientSetGlobalServiceState(TetherHubClient* client, uint32_t state);
// Into a 16-byte buffer.
bool _TetherHubClientGetExtName(TetherHubClient* client, char* name);
// A new dictionary with "forwardedLowPort" and "forwardedHighPort", or null.
tessel::hopwire::Ref<tessel::hopwire::Dictionary> _TetherHubClientCopyFixtureForwardedPorts(TetherHubClient* client);
bool _TetherHubClientSetFixtureForwardedPorts(TetherHubClient* client, const tessel::hopwire::Dictionary* ports);
bool _TetherHubClientIsAllowedMoreHost(TetherHubClient* client);
// Host types 2 to 5.
bool _TetherHubClientAddHost(TetherHubClient* client, uint32_t hostType);
bool _TetherHubClientRemoveHost(TetherHubClient* client, uint32_t hostType);
bool _TetherHubClientGetHostCount(TetherHubClient* client, uint32_t* maximum, uint32_t* current);
bool _TetherHubClientSetHostCount(TetherHubClient* client, uint32_t hostType, uint32_t count);

// ---- Wrappers ------------------------------------------------------------------------
// Wrapper host types 1 to 4 (the device manager's stations: 2).
int32_t _THQAttach(TetherHubClient** client);
int32_t _THQDetach(TetherHubClient* client);
bool _THQIsServiceAvailable(TetherHubClient* client);
int32_t _THQGetGlobalServiceState(TetherHubClient* client, uint32_t* state, uint32_t* reason);
int32_t _THQSetGlobalServiceState(TetherHubClient* client, uint32_t state);
int32_t _THQGetDynamicStoreKey(TetherHubClient* client, char* key);
// `service` is a 256-byte buffer that the start clears.
int32_t _THQStartServiceDHCP(TetherHubClient* client, const char* interfaceName, uint8_t* service);
int32_t _THQStartServiceDHCPLocal(TetherHubClient* client, const char* interfaceName, uint8_t* service);
int32_t _THQStartServiceDHCPCustom(TetherHubClient* client, const char* interfaceName, uint32_t mtu,
                                   uint32_t instance, int local, uint8_t* service);
int32_t _THQStartServiceDHCPWithOptions(TetherHubClient* client, const char* interfaceName, uint32_t deviceType,
                                        uint32_t mtu, uint32_t instance, int local, const void* unused1,
                                        const void* unused2, uint8_t* service);
int32_t _THQStopService(TetherHubClient* client, uint8_t* service);
int32_t _THQSetFixtureForwardedPorts(TetherHubClient* client, uint16_t low, uint16_t high);
int32_t _THQGetFixtureForwardedPorts(TetherHubClient* client, uint16_t* low, uint16_t* high);
// 22 for a null client, else 1 when more hosts are allowed and 0 when not.
int32_t _THQIsAllowedMoreHost(TetherHubClient* client);
int32_t _THQAddHost(TetherHubClient* client, int32_t hostType);
int32_t _THQRemoveHost(TetherHubClient* client, int32_t hostType);
int32_t _THQGetHostCount(TetherHubClient* client, uint32_t* maximum, uint32_t* current);
int32_t _THQSetHostCount(TetherHubClient* client, int32_t hostType, uint32_t count);
// Into a 16-byte buffer.
int32_t _THQGetExt(TetherHubClient* client, char* name);
