// Wi-Fi power, quiesce, wake-on-wireless and the personal hotspot: one
// power state for every device, clients' holds counted per client, what
// the device managers are told through the command fan-out, and the
// preferences written. All on the manager's run loop.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiClient;

// Turns every device to `power` (kWiFiPowerState*) and writes "AllowEnable".
void WiFiManagerSetPowerExt(WiFiManager* manager, uint32_t power);
// Any non-zero is ON; a change the settings application asked for (hotspot
// off) is reported to the soft-error manager.
void WiFiManagerSetPower(WiFiManager* manager, uint32_t on, bool fromSettingsApp);
uint32_t WiFiManagerGetPower(const WiFiManager* manager);
// The power state as the context inputs read it: 1 is on.
int32_t WiFiManagerGetPowerState(const WiFiManager* manager);

// Adds or withdraws the client's hold; the first hold turns Wi-Fi off, the
// last release restores the power saved then. Always 0.
int WiFiManagerSetQuiesceState(WiFiManager* manager, WiFiClient* client, int quiesce);
uint8_t WiFiManagerGetQuiesceState(WiFiManager* manager);

// Captive modes of WiFiManagerSetWoWState.
inline constexpr int kWiFiWoWCaptiveOn = 0;
inline constexpr int kWiFiWoWCaptiveOff = 1;
inline constexpr int kWiFiWoWCaptiveUnchanged = 2;
// Re-evaluates wake-on-wireless and LPAS, with or without a client request.
void WiFiManagerSetWoWState(WiFiManager* manager, WiFiClient* client, int enable, int captiveMode);
// "WoWEnabled", "WoWClientCount" and, with clients, "WoWClientPidList"; null
// without a manager. A Copy.
tessel::prim::Dictionary* WiFiManagerCopyWoWState(WiFiManager* manager);
bool WiFiManagerGetWoWCapability(WiFiManager* manager);
inline bool WiFiManagerIsWoWSupported(WiFiManager* manager) { return WiFiManagerGetWoWCapability(manager); }
uint8_t WiFiManagerGetLPASState(WiFiManager* manager);
void WiFiManagerSetLPASEnabled(WiFiManager* manager, bool enabled);
void WiFiManagerWiFiCallingIMSRegistrationCallback(WiFiManager* manager, bool active, bool overWiFi);

// Who asked, as the device managers are told: 3 sharing service, 2 the
// settings application, 1 the home-screen shell, 0 anyone else.
int32_t WiFiManagerTHQRequesterKind(const WiFiClient* client);
void WiFiManagerSetTHQState(WiFiManager* manager, WiFiClient* client, uint8_t state);
uint8_t WiFiManagerGetTHQState(WiFiManager* manager);
void WiFiManagerSetTHQDiscoveryState(WiFiManager* manager, WiFiClient* client, uint8_t state,
                                     uint8_t disableImmediately);
uint8_t WiFiManagerGetTHQDiscoveryState(WiFiManager* manager);
int32_t WiFiManagerSetTHQPassword(WiFiManager* manager, const tessel::prim::String* password);
// A Copy; null when the device managers keep none.
tessel::prim::String* WiFiManagerCopyTHQPassword(WiFiManager* manager);
bool WiFiManagerIsTetheringSupported(WiFiManager* manager);

// Stops the networks the client hosts (command 56). 0.
int WiFiManagerRemoveHostedNetworks(WiFiManager* manager, WiFiClient* client);
