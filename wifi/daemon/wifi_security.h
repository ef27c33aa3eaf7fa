// Network passphrases in the credential store: one generic-password item of
// service "Quayside" per network, the SSID as its account and the
// passphrase (UTF-8) as its data. These functions are the only code that
// reads, writes or deletes those items; none of them logs or returns a
// passphrase anywhere but to its caller.
//
// Reads of data or attributes are refused until the device has been unlocked
// once since boot (platform/lockvault); writes and deletes are not.
// "com.corvex.skeind.WiFiPasswordChanged" is posted after every successful
// add, update or delete of a passphrase.
//
// Ownership: every String, Date and Array returned is new (the caller
// releases it); null means nothing.
#pragma once

#include "platform/primlib/values.h"

inline constexpr const char* kWiFiSecurityService = "Quayside";
inline constexpr const char* kWiFiPasswordChangedNotification = "com.corvex.skeind.WiFiPasswordChanged";
// The service under which passphrases were kept before; its items are carried
// over to kWiFiSecurityService once, at the first access after the first unlock.
inline constexpr const char* kWiFiSecurityLegacyService = "com.corvex.wifi.network-password";

// Keys of the attribute dictionaries of WiFiSecurityCopyAttributesForAllQuaysideEntries.
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrModificationDate = "mdat";
inline constexpr const char* kSecAttrCreationDate = "cdat";
inline constexpr const char* kSecAttrSynchronizable = "sync";
inline constexpr const char* kSecAttrAccessible = "pdmn";

tessel::prim::String* WiFiSecurityCopyPassword(const tessel::prim::String* ssid);
tessel::prim::String* WiFiSecurityCopyPasswordFromDefaultStore(const tessel::prim::String* ssid);
bool WiFiSecuritySetPassword(const tessel::prim::String* ssid, const tessel::prim::String* password);
bool WiFiSecuritySetPasswordInDefaultStore(const tessel::prim::String* ssid, const tessel::prim::String* password);
// True when an item was deleted.
bool WiFiSecurityRemovePassword(const tessel::prim::String* ssid);
bool WiFiSecurityRemovePasswordFromDefaultStore(const tessel::prim::String* ssid);
tessel::prim::Date* WiFiSecurityCopyPasswordModificationDate(const tessel::prim::String* ssid);
bool WiFiSecurityIsPasswordSyncing(const tessel::prim::String* ssid);
// No change notification for a flag change.
bool WiFiSecuritySetPasswordSyncable(const tessel::prim::String* ssid, bool syncable);
// One attribute dictionary per Wi-Fi item of the system store; null when
// there is none or the device was not unlocked since boot.
tessel::prim::Array* WiFiSecurityCopyAttributesForAllQuaysideEntries();
// 64 lower-case hexadecimal digits of the pre-shared key of the passphrase
// for the SSID bytes; null for a passphrase of no accepted form.
tessel::prim::String* WiFiSecurityCopyPreSharedKey(const tessel::prim::String* password, const tessel::prim::Data* ssid);

// Whether the credential store may be read now (first unlock since boot).
bool WiFiSecurityIsCredstoreReadable();
// Lets the next read carry earlier items over again (tests).
void WiFiSecurityResetCarryOverForTesting();
