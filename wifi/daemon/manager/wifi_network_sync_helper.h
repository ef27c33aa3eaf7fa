// Sync records: the flat dictionary that describes one known network to a
// paired watch or to the cloud, built from a network record and back, with
// the syncable test, the record's security class, the guessed 2.4 GHz
// BSSIDs of a 5 GHz network, and adding or removing a synced network.
//
// Ownership as in wifi_network.h: Create results belong to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiNetwork;

// Keys of a sync record.
inline constexpr const char* kWiFiSyncKeySSID = "SSID_STR";
inline constexpr const char* kWiFiSyncKeyBSSID = "BSSID";
inline constexpr const char* kWiFiSyncKeyAPMode = "AP_MODE";
inline constexpr const char* kWiFiSyncKeyUserDirected = "UserDirected";
inline constexpr const char* kWiFiSyncKeyEnabled = "enabled";
inline constexpr const char* kWiFiSyncKeyWEP = "WEP";
inline constexpr const char* kWiFiSyncKeyIsEAP = "IS_NETWORK_EAP";
inline constexpr const char* kWiFiSyncKeyIsConfigured = "IS_NETWORK_CONFIGURED";
inline constexpr const char* kWiFiSyncKeyIsCustomized = "IS_NETWORK_CUSTOMIZED";
inline constexpr const char* kWiFiSyncKeyIsExpirable = "IS_NETWORK_EXPIRABLE";
inline constexpr const char* kWiFiSyncKeyIsWhitelistingCaptive = "IS_NETWORK_WHITELISTING_CAPTIVE";
inline constexpr const char* kWiFiSyncKeyIsCaptive = "IS_NETWORK_CAPTIVE";
inline constexpr const char* kWiFiSyncKeyIsAppBased = "IS_NETWORK_APPBASED";
inline constexpr const char* kWiFiSyncKeyIsDashlinkOnly = "IS_NETWORK_DASHLINK_ONLY";
inline constexpr const char* kWiFiSyncKeyShareMode = "SHARE_MODE";
inline constexpr const char* kWiFiSyncKeyUserRole = "USER_ROLE";
// "GUESSED_2ghzBSSID1" to "GUESSED_2ghzBSSID4", by index 0 to 3.
inline constexpr const char* kWiFiSyncKeyGuessedBSSID[4] = {"GUESSED_2ghzBSSID1", "GUESSED_2ghzBSSID2",
                                                            "GUESSED_2ghzBSSID3", "GUESSED_2ghzBSSID4"};
// Only the watch sync carries it, in records of secured networks.
inline constexpr const char* kWiFiSyncKeyPassword = "WiFiNetworkPasswordString";

// Security class of a sync record.
enum WiFiSyncSecurity : int { kWiFiSyncSecurityOpen = 0, kWiFiSyncSecurityWEP = 1, kWiFiSyncSecurityWPA = 2,
                              kWiFiSyncSecurityRSN = 3 };

// Add and removal reasons of a change that came from a sync.
inline constexpr int32_t kWiFiSyncAddReason = 3;
inline constexpr int32_t kWiFiSyncRemoveReason = 4;

// Null for a missing network or manager, or an object that is not a network;
// a network without a name gives an empty record, one without "AP_MODE" one
// with only "SSID_STR" and "BSSID".
tessel::prim::Dictionary* WiFiNetworkSyncHelperCreateSyncableNetworkRecord(WiFiNetwork* network, WiFiManager* manager);
// A network from a sync record (the keys a network record knows); null
// without "SSID_STR".
WiFiNetwork* WiFiNetworkSyncHelperCreateNetworkRef(const tessel::prim::Dictionary* record);
bool WiFiNetworkSyncHelperIsNetworkSyncable(const tessel::prim::Dictionary* record);
// Whether a received sync record (from the watch or the cloud) may be taken:
// a dictionary with a string "SSID_STR" whose sync-record keys, where
// present, have their types. `why` (optional) gets the reason when it may not.
bool WiFiNetworkSyncHelperIsWellFormedRecord(const tessel::prim::Value* record, std::string* why = nullptr);
int WiFiNetworkSyncHelperGetNetworkSecurity(const tessel::prim::Dictionary* record);
// Index (0 to 3) of the 5 GHz network's guess that is the 2.4 GHz network's
// BSSID, ignoring case; -1 for none.
int WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(const WiFiNetwork* network2Ghz,
                                                                                const WiFiNetwork* network5Ghz);
int WiFiNetworkSyncHelperAddNetworkToPlist(WiFiNetwork* network, WiFiManager* manager);
void WiFiNetworkSyncHelperRemoveNetworkFromPlist(WiFiNetwork* network, WiFiManager* manager);
