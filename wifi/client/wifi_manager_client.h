// The Wi-Fi client framework: the functions through which the shell, the
// Wi-Fi plug-ins and the log collectors reach skeind. They are plain
// functions over reference-counted objects, as the daemon's own code is,
// built on skein::Client (skein_client.h):
//
//   auto manager = skein::WiFiManagerClientCreate(nullptr, 0);        // null: no daemon
//   skein::WiFiManagerClientScheduleWithRunLoop(manager.get(), &runloop::RunLoop::current(),
//                                               runloop::kDefaultMode);
//   auto devices = skein::WiFiManagerClientCopyDevices(manager.get());  // WiFiDeviceClient values
//   auto* device = skein::WiFiDeviceClientFromValue(devices->at(0).get());
//   skein::WiFiDeviceClientScanAsync(device, *prim::dict({}), onScan, this);  // 0: started
//
// Ownership: Create and Copy results belong to the caller (the returned
// Ref); Get results are borrowed from the object they came from.
//
// Every callback of a manager client and of its device clients runs on the
// run loop and in the mode the manager client is scheduled with, and none
// runs while it is not scheduled. A manager client and its device clients
// are used from that run loop's thread.
//
// Results: functions that change something in the daemon answer 0 on
// success, else the exchange's error (a tessel::mach::KernReturn) or the
// daemon's code; this also holds for the peer-service calls, which answer
// 0 on success as skeind does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/wifi_client_types.h"

namespace skein {

// ---- Keys and codes -------------------------------------------------------------

// Manager property: the RSSI threshold of the signal bars (a number).
inline constexpr const char* kWiFiRSSIThresholdKey = "RSSIThreshold";
// Device property: the current link's scaled signal, 0.0 to 1.0 (a number).
inline constexpr const char* kWiFiScaledRSSIKey = "ScaledRSSI";
// Scan parameters: a directed scan's network name.
inline constexpr const char* kWiFiScanSSIDKey = "SSID_STR";
// Link-quality dictionary keys.
inline constexpr const char* kWiFiLQMRSSIKey = "RSSI";
inline constexpr const char* kWiFiLQMScaledRSSIKey = "SCALED_RSSI";
// The password of one join, given in the record to WiFiDeviceClientAssociateAsync;
// the daemon takes it out of the record and never stores it.
inline constexpr const char* kWiFiNetworkPasswordKey = "WiFiNetworkPasswordString";

// Answered by the asynchronous calls when the manager client has no session
// (the daemon went away and has not come back yet).
inline constexpr int32_t kWiFiClientErrorNoSession = -3900;
// The daemon's code for a scan or join asked for while one is running.
inline constexpr int32_t kWiFiClientErrorAlreadyPending = 37;
// Given to a scan's or join's callback when the daemon went away while it
// ran (never after WiFiDeviceClientScanCancel, which drops the callback).
inline constexpr int32_t kWiFiClientErrorCancelled = -3931;

// ---- Radio -------------------------------------------------------------------------

// True when the device has a Wi-Fi radio: the device trait "wifi" (true when
// the description does not say).
bool SkeinClientContainsRadio();

// ---- Manager client ------------------------------------------------------------

// A new client of the running daemon (client type 0 normal, 1 background),
// or null when the daemon cannot be reached or refuses the session.
tessel::prim::Ref<WiFiManagerClient> WiFiManagerClientCreate(const void* allocator, int32_t clientType);
void WiFiManagerClientScheduleWithRunLoop(WiFiManagerClient* client, tessel::runloop::RunLoop* runLoop,
                                          const tessel::runloop::Mode& mode);
void WiFiManagerClientUnscheduleFromRunLoop(WiFiManagerClient* client, tessel::runloop::RunLoop* runLoop,
                                            const tessel::runloop::Mode& mode);

// A null callback removes the registration; `context` comes back unchanged.
void WiFiManagerClientRegisterDeviceAttachmentCallback(WiFiManagerClient* client,
                                                       WiFiManagerClientDeviceAttachmentCallback callback,
                                                       void* context);
// Called after the daemon came back and the client's session was opened anew.
void WiFiManagerClientRegisterServerRestartCallback(WiFiManagerClient* client,
                                                    WiFiManagerClientServerRestartCallback callback, void* context);
void WiFiManagerClientRegisterServiceEventCallback(WiFiManagerClient* client,
                                                   WiFiManagerClientServiceEventCallback callback, void* context);

// Array of WiFiDeviceClient values, one per interface the daemon lists; the
// same interface gives the same device client (pointer-equal) for the
// client's life. Null when the daemon has none or the call failed.
tessel::prim::Ref<tessel::prim::Array> WiFiManagerClientCopyDevices(WiFiManagerClient* client);
// One preference value of the daemon, or null.
tessel::prim::Ref<tessel::prim::Value> WiFiManagerClientCopyProperty(WiFiManagerClient* client,
                                                                    const tessel::prim::Value* key);
// Stores one preference value; a null value removes the preference.
int32_t WiFiManagerClientSetProperty(WiFiManagerClient* client, const tessel::prim::Value* key,
                                     const tessel::prim::Value* value);
// The known networks as WiFiNetwork records, or null. Both forms give
// records of the caller's own that it may change and write back: an
// update stores the record's properties and removes those the caller
// removed from it.
tessel::prim::Ref<tessel::prim::Array> WiFiManagerClientCopyNetworks(WiFiManagerClient* client);
tessel::prim::Ref<tessel::prim::Array> WiFiManagerClientCopyMutableNetworks(WiFiManagerClient* client);
int32_t WiFiManagerClientUpdateNetwork(WiFiManagerClient* client, WiFiNetwork* network);
int32_t WiFiManagerClientSetAssociationMode(WiFiManagerClient* client, int32_t mode);
int32_t WiFiManagerClientSetPower(WiFiManagerClient* client, bool on);
// Non-zero when Wi-Fi is on; 0 when off or the call failed.
int32_t WiFiManagerClientGetPower(WiFiManagerClient* client);
// The daemon writes its debug logs (`options` may be null).
int32_t WiFiManagerClientDumpLogs(WiFiManagerClient* client, const tessel::prim::Dictionary* options);

// Peer services: 0 on success.
int32_t WiFiManagerClientStartAdvertisingService(WiFiManagerClient* client, const tessel::prim::Value* key,
                                                 const tessel::prim::Value* value);
int32_t WiFiManagerClientStopAdvertisingService(WiFiManagerClient* client, const tessel::prim::Value* key,
                                                const tessel::prim::Value* value);
// `key` may be null (stop: every browse).
int32_t WiFiManagerClientStartBrowsingForService(WiFiManagerClient* client, const tessel::prim::Value* key);
int32_t WiFiManagerClientStopBrowsingForService(WiFiManagerClient* client, const tessel::prim::Value* key);
int32_t WiFiManagerClientStartResolvingService(WiFiManagerClient* client, const tessel::prim::Value* key,
                                               const tessel::prim::Value* value);
int32_t WiFiManagerClientStopResolvingService(WiFiManagerClient* client, const tessel::prim::Value* key,
                                              const tessel::prim::Value* value);
int32_t WiFiManagerClientRetainService(WiFiManagerClient* client, const void* service);
int32_t WiFiManagerClientReleaseService(WiFiManagerClient* client, const void* service);

// ---- Device client ---------------------------------------------------------------

// The value as a device client, or null (a Get).
WiFiDeviceClient* WiFiDeviceClientFromValue(const tessel::prim::Value* value);

// A null callback removes the registration.
void WiFiDeviceClientRegisterPowerCallback(WiFiDeviceClient* device, WiFiDeviceClientPowerCallback callback,
                                           void* context);
void WiFiDeviceClientRegisterLQMCallback(WiFiDeviceClient* device, WiFiDeviceClientLQMCallback callback,
                                         void* context);
void WiFiDeviceClientRegisterExtendedLinkCallback(WiFiDeviceClient* device,
                                                  WiFiDeviceClientExtendedLinkCallback callback, void* context);

// The record of the current association, or null.
tessel::prim::Ref<WiFiNetwork> WiFiDeviceClientCopyCurrentNetwork(WiFiDeviceClient* device);
// One device property ("RSSI": {"RSSI_CTL_AGR": n}; kWiFiScaledRSSIKey: a number), or null.
tessel::prim::Ref<tessel::prim::Value> WiFiDeviceClientCopyProperty(WiFiDeviceClient* device,
                                                                   const tessel::prim::Value* key);
// Non-zero when the device is powered.
int32_t WiFiDeviceClientGetPower(WiFiDeviceClient* device);

// Starts a scan with `parameters` (kWiFiScanSSIDKey for a directed scan):
// 0 when started, and then `callback` runs once; non-zero when it could not
// start, and then it never runs. One scan at a time per device client: a
// second start while one runs answers kWiFiClientErrorAlreadyPending.
int32_t WiFiDeviceClientScanAsync(WiFiDeviceClient* device, const tessel::prim::Dictionary& parameters,
                                  WiFiDeviceClientScanCallback callback, void* context);
// Cancels the device client's scan: its callback does not run. A scan
// started afterwards gets results of its own, never the cancelled one's.
void WiFiDeviceClientScanCancel(WiFiDeviceClient* device);
// Starts a join of `network` (with kWiFiNetworkPasswordKey in the record for
// a secured network): 0 when started, and then `callback` runs once with
// the outcome; non-zero when it could not start, and then it never runs
// (kWiFiClientErrorAlreadyPending while the device client's join runs).
int32_t WiFiDeviceClientAssociateAsync(WiFiDeviceClient* device, WiFiNetwork* network,
                                       WiFiDeviceClientAssociateCallback callback, void* context);

// ---- Network records --------------------------------------------------------------

tessel::prim::TypeID WiFiNetworkGetTypeID();
// A record over a copy of `properties`; null when it is not a dictionary or
// its "SSID_STR" is not a string. A null dictionary gives an empty record.
tessel::prim::Ref<WiFiNetwork> WiFiNetworkCreate(const void* allocator, const tessel::prim::Value* properties);
// The value as a record, or null (a Get).
WiFiNetwork* WiFiNetworkFromValue(const tessel::prim::Value* value);
// One record per dictionary of `records`, in order (other entries skipped);
// null for null.
tessel::prim::Ref<tessel::prim::Array> WiFiNetworkCreateArrayFromRecords(const tessel::prim::Value* records);

// The network name (from "SSID_STR", else the "SSID" bytes; bytes that are
// not UTF-8 are read as Latin-1), or null when the record has neither.
tessel::prim::String* WiFiNetworkGetSSID(WiFiNetwork* network);
tessel::prim::Value* WiFiNetworkGetProperty(const WiFiNetwork* network, std::string_view key);
// The same by a key made once ("RSSI"_key): its kept hash is used, and the
// network's shared scan keys are found without comparing their text.
tessel::prim::Value* WiFiNetworkGetProperty(const WiFiNetwork* network, const tessel::prim::Ref<tessel::prim::String>& key);
// A null value removes the property.
void WiFiNetworkSetProperty(WiFiNetwork* network, std::string_view key, const tessel::prim::Value* value);
// "networkKnownBSSListKey": one dictionary per access point the network was
// joined on, or null (a Get).
tessel::prim::Array* WiFiNetworkGetKnownBssList(const WiFiNetwork* network);
// A copy of the record's property dictionary (the caller's), or null; with
// room for `room` keys the caller adds.
tessel::prim::Ref<tessel::prim::Dictionary> WiFiNetworkCopyRecord(const WiFiNetwork* network, size_t room = 0);

bool WiFiNetworkIsWEP(const WiFiNetwork* network);
bool WiFiNetworkIsWPA(const WiFiNetwork* network);   // a personal (pre-shared key) WPA or WPA2 network
bool WiFiNetworkIsEAP(const WiFiNetwork* network);   // 802.1X
bool WiFiNetworkIsWAPI(const WiFiNetwork* network);
bool WiFiNetworkIsWAPIPSK(const WiFiNetwork* network);
bool WiFiNetworkIsWAPICERT(const WiFiNetwork* network);
bool WiFiNetworkRequiresPassword(const WiFiNetwork* network);
// The classification above from one reading of the record, for a caller
// that wants all of it (each network of a scan list).
struct WiFiNetworkSecurity {
    bool wep = false;
    bool wpa = false;
    bool eap = false;
    bool wapiPSK = false;
    bool wapiCERT = false;
    bool requiresPassword = false;
};
WiFiNetworkSecurity WiFiNetworkGetSecurity(const WiFiNetwork* network);
bool WiFiNetworkIsAdHoc(const WiFiNetwork* network); // "AP_MODE" 1
bool WiFiNetworkIsHidden(const WiFiNetwork* network);
// The maker's personal hotspot (its vendor element in "IE").
bool WiFiNetworkIsCorvexPersonalHotspot(const WiFiNetwork* network);
// The Bluetooth address from the maker's vendor element: true and the six
// bytes in `out` when one is there.
bool WiFiNetworkGetBtMacFromIe(const WiFiNetwork* network, uint8_t out[6]);
// Known-network attributes.
bool WiFiNetworkIsEnabled(const WiFiNetwork* network);             // "enabled", true when absent
void WiFiNetworkSetState(WiFiNetwork* network, int32_t state);     // 0 disabled, 1 enabled
bool WiFiNetworkGetDirectedState(const WiFiNetwork* network);      // "UserDirected"
void WiFiNetworkSetDirectedState(WiFiNetwork* network, bool directed);
bool WiFiNetworkIsProfileBased(const WiFiNetwork* network);        // installed by a profile ("PayloadUUID")
bool WiFiNetworkIsCarrierBundleBased(const WiFiNetwork* network);  // "NetworkOriginator" 2
// "NetworkOfInterestHomeState": 1 home, 2 not home, 0 unknown.
int32_t WiFiNetworkGetNetworkOfInterestType(const WiFiNetwork* network);
// Newest "lastJoined"/"lastAutoJoined" first; records without a date last,
// in their order. A new array of the same records; null for null.
tessel::prim::Ref<tessel::prim::Array> WiFiNetworkSortNetworksByLastUsedDate(const tessel::prim::Array* networks);

} // namespace skein
