// Asynchronous add-network requests and session-based networks: requests
// are checked, queued and shown to the user one at a time; after consent
// the network is added (or, session based, only its password kept) and
// joined by a forced association, whose completion answers the client
// (message 96970). A session-based network is left once its application
// has been out of the foreground for the disassociation delay. All of it
// runs on the manager thread.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiClient;
struct WiFiNetwork;
struct WiFiDeviceManager;
struct WiFiAddNetworkRequest;
namespace tessel::usernotification {
class UserNotification;
}

// Result codes of message 96970.
enum : int32_t {
    kWiFiAddNetworkSuccess = 0,
    kWiFiAddNetworkDeclined = 1,
    kWiFiAddNetworkSystemCancelled = 2,
    kWiFiAddNetworkAlreadyQueued = 3,
    kWiFiAddNetworkInvalid = 4,
    kWiFiAddNetworkRefused = 5,
    kWiFiAddNetworkAlreadyAssociated = 6,
    kWiFiAddNetworkAssociationFailed = 7,
    kWiFiAddNetworkNotForeground = 8,
    kWiFiAddNetworkPromptFailed = 2147483647,
};

// Default of the preference "SessionBasedDisassociationDelay" (seconds):
// how long a session-based application may stay out of the foreground.
inline constexpr double kWiFiSessionDisassociationDelay = 15.0;

// 1 when queued (the answer comes later), 0 when answered at once or
// refused without an answer (no manager or client).
int WiFiManagerAddNetworkAsync(WiFiManager* manager, WiFiClient* client, WiFiNetwork* network,
                               tessel::prim::Dictionary* options);
void __WiFiManagerDispatchNextAddNetworkAsyncRequest(WiFiManager* manager);
void __WiFiManagerAddNetworkAsyncUserNotificationCallback(tessel::usernotification::UserNotification* alert,
                                                          uint32_t response);

// Session-based application monitoring.
void __WiFiManagerStartMonitoringSessionBasedApplication(WiFiManager* manager, WiFiAddNetworkRequest* request);
void __WiFiManagerSessionBasedApplicationStateChange(tessel::prim::Dictionary* change, WiFiManager* manager);
void __WiFiManagerSessionBasedDisassociationTimerCallback(tessel::runloop::Timer* timer, WiFiManager* manager);
// True when the failure alert is shown.
bool __WiFiManagerDispatchForcedAssociationFailureNotification(WiFiManager* manager, WiFiNetwork* network);
void __WiFiManagerForcedAssociationFailureUserNotificationCallback(tessel::usernotification::UserNotification* alert,
                                                                   uint32_t responseFlags);
// "HDXApplicationStateKey" of a state change; 0 when missing.
uint32_t __RDXApplicationStateFromUserInfo(const tessel::prim::Dictionary* change);
// "Terminated" ... "Foreground Running Obscured"; "Unknown" for anything else.
const char* WiFiManagerGetApplicationStateName(uint32_t state);
// A new record of the current session-based network; null when none.
WiFiNetwork* WiFiManagerCopyCurrentSessionBasedNetwork(WiFiManager* manager);
