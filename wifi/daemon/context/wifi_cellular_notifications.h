// Facts from the telephony service (platform/telephony) handed to the
// manager: whether the cellular radio transmits (and briefly), whether the
// user allows falling back to cellular data, the Wi-Fi calling
// registration, and whether an application may use cellular data. No state
// of their own; without a connection the manager gets fixed defaults.
#pragma once

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiManager;

// `connection` is the manager's WiFiCellularServerConnection (or null).
void WiFiCellularNotificationsStartMonitoring(WiFiManager* manager, tessel::prim::Object* connection);
void WiFiCellularNotificationsStopMonitoring(WiFiManager* manager, tessel::prim::Object* connection);
// Read on the main queue, then handed to the manager; they return first.
void WiFiCellularNotificationsUpdateTxState(WiFiManager* manager, tessel::prim::Object* connection);
void WiFiCellularNotificationsUpdateRNFState(WiFiManager* manager, tessel::prim::Object* connection);
// True unless the service says the application may not use cellular data.
bool WiFiCellularNotificationsGetAppCellularDataPolicy(WiFiManager* manager, tessel::prim::Object* connection,
                                                       const tessel::prim::String* bundleIdentifier);
// The transmit-state decoder; the flags are in-out.
void __WiFiCellularNotificationsGetState(const tessel::prim::Dictionary* state, bool* cellularTxStarted,
                                         bool* isShort);
