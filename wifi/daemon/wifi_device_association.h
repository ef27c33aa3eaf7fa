// Joining and leaving networks (command kinds 1 and 2), the last-SSID
// record and the driver's current network with its one-second cache.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_commands.h"

struct WiFiDevice;
struct WiFiNetwork;

// An interface's association began (true) or ended, with its network and
// the reason: told to the per-association tracker, a part above this one,
// which installs the observer when the program starts.
using WiFiAssociationChangeObserver = void (*)(bool associated, WiFiNetwork* network, uint32_t reason);
void WiFiSetAssociationChangeObserver(WiFiAssociationChangeObserver observer);
void WiFiNotifyAssociationChange(bool associated, WiFiNetwork* network, uint32_t reason);

int32_t WiFiDeviceAssociateAsync(WiFiDevice* device, const tessel::prim::String* interfaceName, WiFiNetwork* network,
                                 WiFiDeviceCommandAssociationCallback callback, void* context);
// 0, -3900, -3903 (WAPI disabled), 82 (radio off) or -3902.
int32_t WiFiDeviceAssociateAsyncWithCommand(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            WiFiNetwork* network, uint32_t reason,
                                            WiFiDeviceCommandAssociationCallback callback, void* context,
                                            uint64_t* commandId);
int32_t __WiFiDeviceAssociateWithPassword(WiFiDevice* device, tessel::prim::String* interfaceName,
                                          WiFiNetwork* network, const tessel::prim::String* password,
                                          WiFiDeviceCommandAssociationCallback completion, void* context);
int32_t __WiFiDeviceAssociate(WiFiDevice* device, tessel::prim::String* interfaceName, WiFiNetwork* network,
                              WiFiDeviceCommandAssociationCallback completion, void* context);
void __WiFiDeviceAssociationDoneCallback(WiFiDevice* device, tessel::prim::String* interfaceName,
                                         WiFiNetwork* network, tessel::prim::Dictionary* report, int32_t error,
                                         void* context);
void __WiFiDeviceDispatchQueuedAssociationEvent(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                WiFiNetwork* network, tessel::prim::Dictionary* report,
                                                int32_t error);
void __WiFiDeviceRecordLastSSIDInfo(WiFiDevice* device, WiFiNetwork* network, unsigned success);
int32_t WiFiDeviceDisassociateAsync(WiFiDevice* device, const tessel::prim::String* interfaceName, uint32_t value,
                                    int32_t reason);
int32_t __WiFiDeviceDisassociate(WiFiDevice* device, const tessel::prim::String* interfaceName);
// The daemon's reason 0..18 as an 802.11 reason code; 10 for others.
int32_t __WiFiDeviceMapDisassociationReason(int32_t reason);
WiFiNetwork* WiFiDeviceCopyCurrentNetwork(WiFiDevice* device, const tessel::prim::String* interfaceName);
tessel::prim::Dictionary* WiFiDeviceCopyDeauthInfo(WiFiDevice* device, const tessel::prim::String* interfaceName);
// Drops the one-second current-network cache.
void __WiFiDeviceResetCurrentNetworkCache(WiFiDevice* device);
