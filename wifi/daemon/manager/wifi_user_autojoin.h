// The user's auto-join switch: kept in the Wi-Fi preference file, switched
// off until 05:00 or until the device leaves the place where it was
// switched off, and switched back on by the user or by events.
#pragma once

#include <cstdint>

#include "platform/primlib/error.h"
#include "wifi/daemon/wifi_user_autojoin_time.h"

struct WiFiManager;

// Triggers of a state change.
enum : int32_t {
    kWiFiUserAutoJoinTriggerInitialization = -1,
    kWiFiUserAutoJoinTriggerUser = 0,
    kWiFiUserAutoJoinTriggerPower = 1,
    kWiFiUserAutoJoinTriggerAssociation = 2,
    kWiFiUserAutoJoinTriggerRestart = 3,
    kWiFiUserAutoJoinTriggerLocationChange = 4,
    kWiFiUserAutoJoinTriggerTimeChange = 5,
    kWiFiUserAutoJoinTriggerAssertionExternalPower = 6,
    kWiFiUserAutoJoinTriggerCompanionConnected = 7,
};
// Location state handed to the device managers with the state.
enum : int32_t {
    kWiFiUserAutoJoinLocationRecorded = 0,
    kWiFiUserAutoJoinLocationAwaiting = 1,
    kWiFiUserAutoJoinLocationUnauthorized = 2,
};

// "user", "power", ...; "Unknown" for other values.
const char* WiFiManagerUserAutoJoinTriggerName(int32_t trigger);

uint8_t WiFiManagerGetUserAutoJoinState(WiFiManager* manager);
void WiFiManagerSetUserAutoJoinState(WiFiManager* manager, uint8_t state, int32_t trigger);
// Registered with the location manager; `context` is the manager.
void __WiFiManagerLocationManagerCallback(int32_t callbackType, void* context, const tessel::prim::Error* error);

// Re-enable check on lock, display and unlock changes: recomputes
// `userInteractionMode` and switches auto-join back on after the device
// left the place or the date passed.
// Every mode change goes to the device managers (command 33).
void __WiFiManagerCheckUserAutoJoinEnable(WiFiManager* manager);
// 0 not unlocked since boot, 1 unlocked, 2 locked with the display on, 3
// locked with it off; 3 without a manager.
int32_t WiFiManagerGetUserInteractionMode(WiFiManager* manager);

