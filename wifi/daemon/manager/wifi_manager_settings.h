// Manager settings services: each value is kept in the manager, compared
// with the old one, and a change goes to every device manager with one
// command kind. Everything runs on the manager's run loop.
#pragma once

#include <cstdint>

struct WiFiManager;
struct WiFiCoexConnection;
struct WiFiLocation;
struct WiFiSoftErrorCounters;
namespace tessel::prim {
class Dictionary;
class String;
class Value;
} // namespace tessel::prim

void WiFiManagerSetCoexMgrHopwireObj(WiFiManager* manager, WiFiCoexConnection* connection);

// A network name enters the companion-assisted mode (its 30 s timer is armed
// while auto-join is on); null leaves it. Either way the preferences and the
// network lists are applied again.
void WiFiManagerSetCompanionAssistedAutoJoin(WiFiManager* manager, const tessel::prim::String* ssid);

// Values above 100 and the value in force are ignored; else command 68.
void WiFiManagerSetThermalIndex(WiFiManager* manager, uint32_t index);
int32_t WiFiManagerGetThermalIndex(WiFiManager* manager);

// In-car (Dashlink) mode: a change sends command 66 and applies the
// preferences and network lists again; entering arms the 30 s timer.
void WiFiManagerSetInCarState(WiFiManager* manager, bool inCar, const tessel::prim::String* carIdentifier);
// The state change itself, without the notification's trace and log line
// (the in-car timer's end and the link callback leave the mode this way).
void __WiFiManagerApplyInCarState(WiFiManager* manager, bool inCar, const tessel::prim::String* carIdentifier);
// "dashlinkNotificationKey" = "dashlinkNotificationInCar" (with
// "DASHLINK_UUID") or "dashlinkNotificationOutOfCar".
void WiFiManagerSetDashlinkParams(WiFiManager* manager, const tessel::prim::Dictionary* params);
// "dashlinkState" and, while in car, "DASHLINK_UUID". A Copy.
tessel::prim::Dictionary* WiFiManagerCopyDashlinkState(WiFiManager* manager);

// Stores a leaky access-point report ("LEAKY_AP_SSID", "LEAKY_AP_BSSID",
// "LEAKY_AP_LEARNED_DATA") with the known network of that name.
void WiFiManagerStoreLeakyAPData(WiFiManager* manager, tessel::prim::Value* report);

// "WiFiTestCommandType" 1 (locale test parameters), 2 (WoW override), 101
// and above (to the device managers, command 55); others are ignored.
void WiFiManagerSetTestParams(WiFiManager* manager, tessel::prim::Dictionary* params);

// "DisableSoftErrorReporting" and, when asked, "SoftErrorReportingTimeout".
bool WiFiManagerIsSoftErrorReportingDisabled(WiFiManager* manager, double* timeout);
// Each error counter beside its user-confirmed count; null without a
// soft-error manager. A Copy.
tessel::prim::Dictionary* WiFiManagerCopySoftErrorCounters(WiFiManager* manager);
// The soft-error manager's record (a Get), or null.
WiFiSoftErrorCounters* WiFiManagerGetSoftErrorCounters(WiFiManager* manager);

// 0, or -3900 without a manager or an out pointer.
int32_t WiFiManagerGetMotionState(WiFiManager* manager, int32_t* state, double* time);
// 0 with a copy of the latest location (the caller's; null when none), or
// -3900 without a manager.
int32_t WiFiManagerCopyCurrentLocation(WiFiManager* manager, WiFiLocation** location);

bool WiFiManagerIsConnectionQualityLocalCollectionEnabled(WiFiManager* manager);
bool WiFiManagerArePrivacyRestrictionsForWiFiConnectionQualityDisabled(WiFiManager* manager);

// The manager's build string. A Copy.
tessel::prim::String* WiFiManagerCopyVersionInfo(WiFiManager* manager);
