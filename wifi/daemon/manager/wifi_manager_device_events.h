// Device events the device managers report to the manager: forwarded to
// the clients, to the soft-error manager or the companion sync engine; and
// the device manager's user-prompt requests.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"

struct WiFiManager;
struct WiFiDevice;
struct WiFiDeviceManager;
struct WiFiNetwork;
struct WiFiNotification;

void __WiFiManagerDeviceDetachedCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device, void* manager);
void __WiFiManagerDevicePowerCallback(WiFiDeviceManager* deviceManager, uint32_t power, void* manager);
WiFiNotification* __WiFiManagerRequestCallback(WiFiDeviceManager* deviceManager, int32_t type,
                                                   tessel::prim::Dictionary* content, WiFiNetwork* network,
                                                   void* manager);
// The manager's response callback of every prompt it raises.
void __WiFiManagerAskToJoinResponseCallback(WiFiNotification* prompt, void* manager);
// A client's answer to the current prompt: taken when `identifier` is the
// prompt's or -1, otherwise dropped.
void WiFiManagerDispatchNotificationResponse(WiFiManager* manager, int32_t identifier, int32_t response,
                                             tessel::prim::Dictionary* dictionary);
// Cancels the current prompt (both its callbacks run) and drops it.
void WiFiManagerCancelCurrentPrompt(WiFiManager* manager);
void __WiFiManagerDispatchClientScanCacheUpdateEvent(WiFiDeviceManager* deviceManager,
                                                     tessel::prim::Dictionary* scanData,
                                                     tessel::prim::Dictionary* trimmedScanData, int32_t unused,
                                                     void* manager);
void __WiFiManagerDispatchDeviceAvailable(WiFiDeviceManager* deviceManager, tessel::prim::Value* event,
                                          void* manager);
void __WiFiManagerIPv4Callback(WiFiDeviceManager* deviceManager, tessel::prim::String* interfaceName,
                               WiFiNetwork* currentNetwork, bool isMainInterface, bool isRoutable, void* manager);
void __WiFiManagerSoftErrorManagerCallback(WiFiDeviceManager* deviceManager, int32_t kind, tessel::prim::Value* data,
                                           void* manager);
void __WiFiManagerLinkQualityCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* data, void* manager);
void __WiFiManagerHostApStateCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* data, void* manager);
void __WiFiManagerBackgroundScanNetworkDiscoveredCallback(WiFiDeviceManager* deviceManager,
                                                          tessel::prim::Value* data, void* manager);
void __WiFiManagerResumeScanCallback(WiFiDeviceManager* deviceManager, void* manager);
void __WiFiManagerBackgroundScanStateCallback(WiFiDeviceManager* deviceManager, bool suspended, void* manager);
void __WiFiManagerVirtualInterfaceCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* data, bool created,
                                           void* manager);
void __WiFiManagerVirtualInterfaceStateCallback(WiFiDeviceManager* deviceManager, tessel::prim::String* interfaceName,
                                                tessel::prim::Dictionary* event, void* manager);
void __WiFiManagerPeerLinkEventCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* first,
                                        tessel::prim::Value* second, int32_t value, void* manager);
// The device manager's Pairlane events (the link's availability, say): to
// every client as a peer-link event (interface name, event, 0).
void __WiFiManagerPairlaneEventCallback(WiFiDeviceManager* deviceManager, tessel::prim::String* interfaceName,
                                        void* context, tessel::prim::Dictionary* event);
void __WiFiManagerCachedNetworkAvailableCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* data,
                                                 void* manager);
void __WiFiManagerScanBackoffReportCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* data,
                                            void* manager);
void __WiFiManagerRangingReportCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* report,
                                        void* manager);
void __WiFiManagerLeakyApCallback(WiFiDeviceManager* deviceManager, tessel::prim::Value* data, void* manager);
void __WiFiManagerBatteryInfoCallback(WiFiDeviceManager* deviceManager, int32_t* batteryLevel,
                                      uint8_t* externalPowerConnected, void* manager);

// Ask-to-join statistics (process-wide, never reset).
uint32_t WiFiManagerGetAskToJoinDeclinedCount();
uint32_t WiFiManagerGetAskToJoinAcceptedCount();

