// IP state tracking of a WiFiDevice: the device follows its interface's IPv4
// and IPv6 state through the dynamic store, tells the driver its address,
// router and power profile, and reports IP changes to the device manager.
// Everything runs on the manager thread.
#pragma once

#include <cstdint>

#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiDevice;

// Creates (once) the dynamic-store session "WiFiDevice", registers its keys,
// schedules it on the run loop and installs the disconnect callback. Called
// while the device is scheduled. 0, or -3901 when the session cannot be made.
int32_t __WiFiDeviceScheduleDynamicStore(WiFiDevice* device, tessel::runloop::RunLoop* runLoop,
                                         const tessel::runloop::Mode& mode);
// Removes the session from the run loop and forgets the process-wide
// peer-link Link key.
void __WiFiDeviceUnscheduleDynamicStore(WiFiDevice* device, tessel::runloop::RunLoop* runLoop,
                                        const tessel::runloop::Mode& mode);
// Sets the process-wide peer-link Link key ("State:/Network/Interface/<name>/Link"),
// adds it to the device's watched keys and registers them again. Null clears it.
void __WiFiDeviceWatchPairlaneLinkKey(WiFiDevice* device, const tessel::prim::String* pairlaneInterfaceName);
// The process-wide peer-link Link key, or null.
const tessel::prim::String* __WiFiDeviceGetPairlaneLinkKey();

void __WiFiDeviceRegisterDynamicStoreKeys(WiFiDevice* device);
// `changedKeys` as the store reported them; `info` is the device.
void __WiFiDeviceDynamicStoreCallback(tessel::netstate::Session* store, const tessel::prim::Array* changedKeys,
                                      void* info);
void __WiFiDeviceDynamicStoreDisconnectCallback(tessel::netstate::Session* store, void* info);

// True when the interface is the primary one for IPv4 or IPv6.
bool __WiFiDeviceCheckPrimaryInterface(WiFiDevice* device);
// The entity's "PrimaryInterface" (not retained), or null.
const tessel::prim::String* __WiFiDeviceGetPrimaryInterface(const tessel::prim::Dictionary* entity);
bool WiFiDeviceIsInterfaceRoutable(WiFiDevice* device);

void __WiFiDeviceCheckForIPV4ParamsChange(WiFiDevice* device, const tessel::prim::String* key);
void __WiFiDeviceCheckForIPV6ParamsChange(WiFiDevice* device, const tessel::prim::String* key);
// `*address` gets the four address bytes in network order; 0 on any failure.
void __WiFiDeviceConvertStrToIPv4Addr(const tessel::prim::Value* text, uint32_t* address);
// A router hardware address from the store: ASCII of at most 63 bytes, six
// colon-separated groups of one or two hexadecimal digits. False (and six
// zero bytes) otherwise.
bool __WiFiDeviceParseRouterMACAddress(const tessel::prim::Value* text, uint8_t address[6]);
// `key` null: the device's own ActiveDuringSleepSupported entity.
void __WiFiDeviceCheckForIPRenewalWakeupSupport(WiFiDevice* device, const tessel::prim::String* key);
// True for a router ARP key; *state 0 alive, 1 failure.
bool __WiFiDeviceGetRouterARPState(const tessel::prim::String* key, int32_t* state);

// 0 or -3900.
int32_t WiFiDeviceRequestAssociatedSleep(WiFiDevice* device, bool request);
// The one IPv4 read of scheduling.
void __WiFiDeviceInitializeIPParams(WiFiDevice* device);

// The DHCP information of a service is read from
// "State:/Network/Service/<id>/DHCP": "LeaseStartTime" and
// "LeaseExpirationTime", dates (or numbers of seconds).
inline constexpr const char* kWiFiDeviceDHCPEntity = "DHCP";
inline constexpr const char* kWiFiDeviceDHCPLeaseStartKey = "LeaseStartTime";
inline constexpr const char* kWiFiDeviceDHCPLeaseExpirationKey = "LeaseExpirationTime";
// The lease length in minutes as the DHCP latency metric takes it.
uint64_t __WiFiDeviceLeaseMinutes(const tessel::prim::Dictionary* dhcpInfo);
// DHCP latency submissions made since the process started (tests).
int64_t __WiFiDeviceDHCPLatencySubmissionCountForTesting();
