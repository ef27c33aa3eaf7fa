// Link and association callbacks of the device managers, and the helpers
// they share (network-set choice, geotagging, access-point system info).
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"

struct WiFiManager;
struct WiFiDevice;
struct WiFiDeviceManager;
struct WiFiNetwork;
struct WiFiLocation;
struct WiFiClient;

// Keys of the link event and auto-join status dictionaries.
inline constexpr const char* kWiFiLinkChangedNetworkKey = "LINK_CHANGED_NETWORK";
inline constexpr const char* kWiFiLinkDownReasonCodeKey = "LINKDOWN_REASON_CODE";
inline constexpr const char* kWiFiAutoJoinNetworkKey = "autoJoinNetwork";
inline constexpr const char* kWiFiAutoJoinStatusKey = "autoJoinStatus";

void __WiFiManagerDeviceLinkCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device,
                                     tessel::prim::Dictionary* event, void* manager);
void __WiFiManagerWillAssociateCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device, WiFiNetwork* network,
                                        void* manager);
void __WiFiManagerDidAssociateCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device, WiFiNetwork* network,
                                       tessel::prim::Dictionary* requestedInformation, void* manager);
void __WiFiManagerBssidChangedCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device, WiFiNetwork* network,
                                       void* manager);
void __WiFiDeviceManager2ghzNetworkGuessFailedCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device,
                                                       WiFiNetwork* network, int64_t guessedBssidIndex,
                                                       int32_t error, void* manager);
void __WiFiManagerAutoJoinStatusCallback(WiFiDeviceManager* deviceManager, WiFiDevice* device,
                                         tessel::prim::Dictionary* status, void* manager);
void __WiFiManagerNetworkChangedCallback(WiFiDeviceManager* deviceManager, WiFiNetwork* network, void* manager);
void __WiFiManagerHomeNetworkTransitionCallback(WiFiDeviceManager* deviceManager, void* manager);

void __WiFiManagerApplyNetworkSettings(WiFiManager* manager, WiFiNetwork* network);
void __WiFiManagerGeoTagNetworkIfApplicable(WiFiManager* manager, WiFiNetwork* network);
// Also called by the location callback while `geotagPending` is set.
void __WiFiManagerUpdateCurrentNetworkWithNewLocation(WiFiManager* manager, WiFiLocation* location);
void __WiFiManagerProcessOtaSystemInfoForDeviceIdentification(WiFiManager* manager, WiFiNetwork* network);
void __WiFiManagerUpdateNetwork2ghzFailedGuessCount(WiFiManager* manager, WiFiNetwork* network, int64_t index);
void __WiFiManagerSetDashlinkAppPolicy(WiFiManager* manager, bool state);
// A call over Wi-Fi started or ended: every device manager is told.
void WiFiManagerNotifyCallStarted(WiFiManager* manager);
void WiFiManagerNotifyCallEnded(WiFiManager* manager);

// The current network of the first device manager with an interface that
// has one (its known record when it is known); null when none has, and an
// error line when there is no device manager.
tessel::prim::Ref<WiFiNetwork> __WiFiManagerCopyCurrentNetwork(WiFiManager* manager);
// 1 when a device manager's current network is `network`; 0 otherwise.
int __WiFiManagerIsAssociatedToNetwork(WiFiManager* manager, WiFiNetwork* network);

// Ends session-based application monitoring (wifi_manager_add_network.cpp).
void __WiFiManagerStopMonitoringSessionBasedApplication(WiFiManager* manager);
