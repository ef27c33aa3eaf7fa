// The device's operations beside plain station use: virtual interfaces and
// the Pairlane peer-link interface, peer services and traffic registration,
// hosted networks and Wi-Fi Direct groups, GAS queries with their cache, and
// ranging. The device's state for these is WiFiDeviceVifState (member `vif`
// of WiFiDevice).
//
// Command bodies (the *Queued functions and the completions) run on the
// manager thread from the device's command executor. Each of them ends the
// current command itself (WiFiDeviceCompleteCurrentCommand) whenever the
// command is over, at once or from its completion; the executor only calls
// them and must not end the command again.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_vif_state.h"

struct WiFiDevice;
struct WiFiVirtualInterface;

// ---- Virtual interfaces and the peer link --------------------------------------
// Creates a virtual interface of the creation dictionary's "VIRT_IF_ROLE"
// and enters it in the device's table; `*interfaceName` is borrowed from the
// new object. 0, the driver's error, or -3902.
int32_t WiFiDeviceVirtualInterfaceCreate(WiFiDevice* device, const void* unused,
                                         tessel::prim::Dictionary* creationDictionary,
                                         tessel::prim::String** interfaceName);
int32_t WiFiDeviceDeleteWiFiDirectInterface(WiFiDevice* device, const tessel::prim::String* interfaceName);
// Always 0.
int32_t __WiFiDeviceCreatePairlaneInterface(WiFiDevice* device);
// The role-4 interface's name (borrowed) or null.
tessel::prim::String* WiFiDeviceGetPairlaneInterfaceName(WiFiDevice* device);
WiFiVirtualInterface* __WiFiDeviceFindPairlaneInterface(WiFiDevice* device);

int32_t WiFiDeviceStartAdvertisingService(WiFiDevice* device, const tessel::prim::Data* key,
                                          const tessel::prim::Data* value);
int32_t WiFiDeviceStopAdvertisingService(WiFiDevice* device, const tessel::prim::Data* key,
                                         const tessel::prim::Data* value);
int32_t WiFiDeviceStartBrowsingForService(WiFiDevice* device, const tessel::prim::Data* key);
int32_t WiFiDeviceStopBrowsingForService(WiFiDevice* device, const tessel::prim::Data* key);
int32_t WiFiDeviceStartResolvingService(WiFiDevice* device, const tessel::prim::Data* key,
                                        const tessel::prim::Data* value);
int32_t WiFiDeviceStopResolvingService(WiFiDevice* device, const tessel::prim::Data* key,
                                       const tessel::prim::Data* value);
int32_t WiFiDeviceSetAppTrafficPolicy(WiFiDevice* device, const tessel::prim::String* serviceIdentifier, bool active);
int32_t WiFiDeviceTrafficRegistration(WiFiDevice* device, const tessel::prim::Dictionary* registration);

bool WiFiDeviceGetPairlaneAvailability(WiFiDevice* device, const tessel::prim::String* interfaceName);
// A Copy, or null.
tessel::prim::Value* WiFiDeviceCopyPairlanePeerList(WiFiDevice* device, const tessel::prim::String* interfaceName);
uint8_t WiFiDeviceGetPairlaneSyncState(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                       uint32_t* scheduleState);
int32_t WiFiDeviceSetPairlaneSyncState(WiFiDevice* device, const tessel::prim::String* interfaceName, bool enabled);

// Queue kind 10 / 11; the enqueue result.
int32_t WiFiDeviceStartPairlaneAsync(WiFiDevice* device, tessel::prim::String* interfaceName,
                                     tessel::prim::Dictionary* request, WiFiDeviceStatusCallback completion,
                                     void* context);
int32_t WiFiDeviceStopPairlaneAsync(WiFiDevice* device, tessel::prim::String* interfaceName,
                                    WiFiDeviceStatusCallback completion, void* context);
// Command bodies of kinds 10 and 11 (record words as arguments).
int32_t __WiFiDeviceStartPairlaneQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                        tessel::prim::Dictionary* request, WiFiDeviceStatusCallback completion,
                                        void* context);
int32_t __WiFiDeviceStopPairlaneQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                       WiFiDeviceStatusCallback completion, void* context);
void __WiFiDeviceProcessPairlaneStartedEvent(WiFiDevice* device, tessel::prim::String* interfaceName, int32_t status);

// ---- Hosted network and Wi-Fi Direct group --------------------------------------
// Queue kind 6 (after failing a group start that is still waiting with -3905).
int32_t WiFiDeviceStopWiFiDirectGroup(WiFiDevice* device, tessel::prim::String* interfaceName,
                                      WiFiDeviceStatusCallback completion, void* context);
// Command bodies of kinds 3, 5 and 6 (the interface already looked up).
int32_t __WiFiDeviceStartNetworkTetheringQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                tessel::prim::Dictionary* parameters,
                                                WiFiDeviceStatusCallback completion, void* context);
int32_t __WiFiDeviceStartWiFiDirectGroupQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                               tessel::prim::Dictionary* parameters,
                                               WiFiDeviceStatusCallback completion, void* context);
int32_t __WiFiDeviceStopWiFiDirectGroupQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                              WiFiDeviceStatusCallback completion, void* context);
// Event 8 on the device's interface, and failed tethering starts.
void __WiFiDeviceProcessHostApStateChange(WiFiDevice* device, tessel::prim::String* interfaceName, int32_t status);
// Event 30 while a kind-5 command is pending, and failed group starts.
void __WiFiDeviceProcessWiFiDirectGroupStartedEvent(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                    int32_t status);

// ---- GAS ------------------------------------------------------------------------------
// Command body of kind 9.
int32_t __WiFiDeviceGasStartQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                   tessel::prim::Dictionary* request, WiFiDeviceGasCallback completion,
                                   void* context);
// Event 57, and the GAS results source.
void __WiFiDeviceProcessGasDoneEvent(WiFiDevice* device, tessel::prim::String* interfaceName,
                                     tessel::prim::Value* results, int32_t status);
void __WiFiDeviceMergeGasResponses(tessel::prim::Array* networks, const tessel::prim::Array* results);
void __WiFiDeviceSetPendingGasResults(WiFiDevice* device, tessel::prim::Array* networks);
void __WiFiDeviceSetPendingGasRequest(WiFiDevice* device, tessel::prim::Dictionary* request);
// A Create.
tessel::prim::Array* __WiFiDeviceCopyNetworkBSSIDs(const tessel::prim::Array* networks);
// Run-loop callbacks the device installs when it is scheduled.
void __WiFiDeviceGasResultsSourceCallback(WiFiDevice* device);
void __WiFiDeviceGasCacheTimerCallback(WiFiDevice* device);
// Removes every entry and the pending request and results ("gasCache:
// Purging GAS cache"); also the debug command's purge.
void __WiFiDevicePurgeGasCache(WiFiDevice* device);

// ---- Ranging -------------------------------------------------------------------------
bool WiFiDeviceIsMultipleChannelRangingSupported(WiFiDevice* device);
bool WiFiDeviceIsSWCorrectionRequiredForRanging(WiFiDevice* device);
bool WiFiDeviceIsChannelSupportedForRanging(WiFiDevice* device, uint16_t channel, uint16_t* suggestedChannel);
int32_t WiFiDeviceSetRangeable(WiFiDevice* device, const tessel::prim::String* interfaceName, bool rangeable,
                               const tessel::prim::Array* peers);
// Command body of kind 12.
int32_t __WiFiDeviceRangingStartAsyncQueued(WiFiDevice* device, tessel::prim::String* interfaceName,
                                            tessel::prim::Array* peers, WiFiDeviceRangingCallback completion,
                                            void* context);
// Event 83.
void __WiFiDeviceProcessRangingDoneEvent(WiFiDevice* device, tessel::prim::String* interfaceName,
                                         tessel::prim::Array* results, int32_t status);

// ---- Other ------------------------------------------------------------------------------
bool WiFiDeviceIsEAPIdle(WiFiDevice* device);
void WiFiDeviceSetControllerTerminatedCallback(WiFiDevice* device, WiFiDeviceControllerTerminatedCallback callback,
                                               void* context);
