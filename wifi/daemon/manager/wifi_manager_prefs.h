// The manager's Wi-Fi and radio preferences: the change callbacks of the
// two preference sessions (reading every setting of "com.corvex.wifi.plist",
// airplane and low-power mode from "com.corvex.radios.plist"), the single
// writer of the Wi-Fi preference file, and the small setters and queries
// built on it. Everything runs on the manager's run loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "wifi/client/wifi_preference_keys.h"

struct WiFiManager;
struct WiFiClient;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiDeviceManager;

// The domain where airplane and low-power mode are remembered.
inline constexpr const char* kWiFiNetworkPreferencesDomain = "com.corvex.preferences.network";
inline constexpr const char* kWiFiPreferencesFile = "com.corvex.wifi.plist";
inline constexpr const char* kWiFiRadioPreferencesFile = "com.corvex.radios.plist";
inline constexpr const char* kWiFiPreferencesSessionName = "com.corvex.wifi.manager";

// ---- change callbacks ------------------------------------------------------
// Act only on kPreferencesNotificationApply and with a manager.
void __WiFiManagerPreferencesCallback(tessel::netstate::Preferences* prefs, uint32_t flags, WiFiManager* manager);
void __WiFiManagerRadioPreferencesCallback(tessel::netstate::Preferences* prefs, uint32_t flags,
                                           WiFiManager* manager);

// ---- the single writer -----------------------------------------------------
// Sets (value) or removes (null) one key of the Wi-Fi preference file. With
// locked false it takes the lock, commits and applies on success and
// unlocks, returning whether the unlock succeeded; with locked true the
// caller holds the lock and commits, and the write result is returned.
bool WiFiManagerSetPreferenceValue(WiFiManager* manager, const char* key, tessel::prim::Value* value, bool locked);
// WiFiManagerSetPreferenceValue unlocked, then the preferences callback at
// once (apply) when it returned true.
bool WiFiManagerSetPreferenceValueAndNotify(WiFiManager* manager, const char* key, tessel::prim::Value* value);

// ---- readers (a transaction around each read) -------------------------------
// Boolean: a number is true when non-zero, a boolean as itself, a string
// by its integer value; anything else gives the default.
bool WiFiManagerGetPreferenceBool(WiFiManager* manager, const char* key, bool defaultValue);
// Only a number counts.
long WiFiManagerGetPreferenceInteger(WiFiManager* manager, const char* key, long defaultValue);
// The stored value (a copy the caller holds through the reference), or null.
tessel::prim::Ref<tessel::prim::Value> WiFiManagerGetPreferenceValue(WiFiManager* manager, const char* key);

// ---- switches of the preferences pass -------------------------------------------
// Each does nothing when the value is unchanged; otherwise it stores the
// field, sends its command and writes the preference back.
void WiFiManagerSetMultiStageAutoJoin(WiFiManager* manager, bool enabled);
// The learning phase lasts seven days from `deviceUpdatedDate` (null: from now,
// and the date is written).
void WiFiManagerSetOptimizedAutoJoin(WiFiManager* manager, bool optimized, bool enable5GhzScan,
                                     const tessel::prim::Date* deviceUpdatedDate);
void WiFiManagerSetFallbackPreference(WiFiManager* manager, uint32_t value);
void WiFiManagerSetBlacklistingDisabled(WiFiManager* manager, bool disabled);
void WiFiManagerSetAutoJoinTestMode(WiFiManager* manager, bool enabled);
void WiFiManagerSetLQASettings(WiFiManager* manager, int32_t mode, uint8_t overrideFallbackPrefMode,
                               uint8_t askIfAppropriateDisconnect, uint8_t aggressiveTriggerDisconnect);
void WiFiManagerSetConnectionQualityLocalCollectionEnabled(WiFiManager* manager, bool enabled);
void WiFiManagerSetPrivacyRestrictionsForWiFiConnectionQualityDisabled(WiFiManager* manager, bool disabled);
void WiFiManagerSetDisassociationInterval(WiFiManager* manager, double interval);

// ---- least bodies of later work ----------------------------------------------
// Logged only.
void __WiFiManagerCheckNetworksDisabledUntil(WiFiManager* manager, bool removeAll);

// ---- setters and queries ----------------------------------------------------
void WiFiManagerSetCustomNetworkSettings(WiFiManager* manager, tessel::prim::Dictionary* settings);
tessel::prim::Dictionary* WiFiManagerGetCustomNetworkSettings(WiFiManager* manager); // not retained
void WiFiManagerSetJoinMode(WiFiManager* manager, int32_t mode, bool locked);
void __WiFiManagerReloadNetworksDisabledUntil(WiFiManager* manager);
// Devices and device managers are objects, not values, so the copies are
// vectors of references; empty stands for none.
std::vector<tessel::prim::Ref<WiFiDevice>> WiFiManagerCopyDevices(WiFiManager* manager);
std::vector<tessel::prim::Ref<WiFiDeviceManager>> WiFiManagerCopyDeviceManagers(WiFiManager* manager);
// Every device manager submits its background-scan blacklisting history.
void WiFiManagerSubmitBgScanBlacklistingHistory(WiFiManager* manager);
tessel::prim::Array* WiFiManagerCopyNetworks(WiFiManager* manager);
tessel::prim::Array* WiFiManagerCopyEnabledNetworks(WiFiManager* manager);
tessel::prim::Array* WiFiManagerCopyNetworksWithBundleIdentifier(WiFiManager* manager,
                                                                const tessel::prim::String* bundleId);
int WiFiManagerGetAskToJoinState(WiFiManager* manager);
bool __WiFiManagerAirplaneModeStickinessUserPreference(WiFiManager* manager);
void __WiFiManagerSetAirplaneModeStickinessUserPreference(WiFiManager* manager, bool keepPowered);

// Client appliers, run for every member of the manager's clients.
void __WiFiManagerApplyUserAutoJoinState(WiFiClient* client, uint8_t state, tessel::prim::Dictionary* info);

// Appends " Pwr", " Lnk", ... for the set bits of a client event mask.
void __WiFiManagerAppendEventMaskText(uint64_t mask, std::string& text);

// Queued on a global queue by the known-network removal; takes over the
// retained SSID bytes (may be null) and has the captive-portal service
// forget that network.
void __WiFiManagerForgetCaptiveNetwork(tessel::prim::Data* ssid);
