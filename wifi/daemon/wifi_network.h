// The network record: one Wi-Fi network as a property dictionary (scan
// result keys, join settings, auto-join history), and the small services
// the manager uses beside it: restriction policies, the stored password,
// the network-history store and the two known-network sync engines.
//
// This is the least record the manager needs; the full record with every
// classification is the networks subsystem's own later work. Ownership:
// Create and Copy results belong to the caller (release them), Get results
// are borrowed from the record.
//
// A record is a prim::Value, so arrays of records are prim::Arrays and their
// element-wise equality is the network equality below.
#pragma once

#include <cstdint>
#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiLocation;

struct WiFiNetwork final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    // The property dictionary; never null while the record lives.
    tessel::prim::Ref<tessel::prim::Dictionary> properties;
    // The passphrase a client gave for one join with this record: only that
    // join reads it. Never stored, never among the properties, never copied
    // with the record (see WiFiNetworkTakeJoinPassword).
    tessel::prim::Ref<tessel::prim::String> joinPassword;

    // "<SSID>: isHidden=%d, isEAP=%d, isWPA=%d, isWEP=%d, WAPI=%d, type=%d, enabled=%d"
    std::string description() const override;
    bool isEqual(const tessel::prim::Object& other) const override; // __WiFiNetworkEqual
    size_t hash() const override;                                    // hash of the SSID text
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override; // WiFiNetworkCreateCopy

private:
    WiFiNetwork() = default;
    friend WiFiNetwork* WiFiNetworkCreate(const void*, const tessel::prim::Value*);
    friend WiFiNetwork* WiFiNetworkCreateFromSharedRecord(const tessel::prim::Value*);
};

// Credstore service under which network passwords are kept (account: SSID).
inline constexpr const char* kWiFiNetworkPasswordService = "com.corvex.wifi.network-password";

// --- creation and copies ---------------------------------------------------
tessel::prim::TypeID WiFiNetworkGetTypeID();
// Null for a value that is not a dictionary, for a "SSID_STR" that is not a
// string or a "SSID" that is not data. A null dictionary gives an empty record.
WiFiNetwork* WiFiNetworkCreate(const void* allocator, const tessel::prim::Value* properties);
WiFiNetwork* WiFiNetworkCreateCopy(const void* allocator, const WiFiNetwork* network);
// One record per dictionary, in order (entries that are not valid records are
// skipped); null for a null array.
tessel::prim::Array* WiFiNetworkCreateArrayFromRecords(const tessel::prim::Array* records);
// As the two above for records that others share (a preference file's
// cached contents): a record changes nested values in place (its known BSS
// list), so each one gets a deep copy of its dictionary and shares nothing
// mutable with the caller.
WiFiNetwork* WiFiNetworkCreateFromSharedRecord(const tessel::prim::Value* properties);
tessel::prim::Array* WiFiNetworkCreateArrayFromSharedRecords(const tessel::prim::Array* records);
// Array of immutable copies of the records' dictionaries (non-records skipped).
tessel::prim::Array* WiFiNetworkCopyRecordArray(const tessel::prim::Array* networks);
tessel::prim::Dictionary* WiFiNetworkCopyRecord(const WiFiNetwork* network);
tessel::prim::Dictionary* WiFiNetworkCopyMutableRecord(const WiFiNetwork* network);
// Copy without "UserPassword", "TLSSaveTrustExceptions" and
// "TLSUserTrustProceedCertificateChain" in the EAP configuration; null without "SSID_STR".
tessel::prim::Dictionary* WiFiNetworkCopyFilteredRecord(const WiFiNetwork* network);
// The record as a WiFiNetwork, or null (a Get: not retained).
WiFiNetwork* WiFiNetworkFromValue(const tessel::prim::Value* value);

// --- properties ------------------------------------------------------------
tessel::prim::Value* WiFiNetworkGetProperty(const WiFiNetwork* network, std::string_view key);
void WiFiNetworkSetProperty(WiFiNetwork* network, std::string_view key, const tessel::prim::Value* value);
int64_t WiFiNetworkGetIntProperty(const WiFiNetwork* network, std::string_view key);
void WiFiNetworkSetIntProperty(WiFiNetwork* network, std::string_view key, int64_t value);
double WiFiNetworkGetDoubleProperty(const WiFiNetwork* network, std::string_view key);
void WiFiNetworkSetDoubleProperty(WiFiNetwork* network, std::string_view key, double value);
void WiFiNetworkRemoveInternalProperties(WiFiNetwork* network);
void WiFiNetworkMerge(WiFiNetwork* network, const WiFiNetwork* other);
void WiFiNetworkMergeProperties(WiFiNetwork* network, const tessel::prim::Dictionary* source);

// --- identity --------------------------------------------------------------
tessel::prim::String* WiFiNetworkGetSSID(WiFiNetwork* network);
tessel::prim::Data* WiFiNetworkGetSSIDData(WiFiNetwork* network);
bool WiFiNetworkHasCommonSSID(const WiFiNetwork* network);
bool WiFiNetworkHasSameSsidAndMode(const WiFiNetwork* a, const WiFiNetwork* b);
bool WiFiNetworkIsEqual(const WiFiNetwork* a, const WiFiNetwork* b); // null-safe __WiFiNetworkEqual
// Index of the first record with an equal "SSID_STR", or -1.
long WiFiNetworkGetIndexInArray(const tessel::prim::Array* networks, const WiFiNetwork* network);

// --- security and classification --------------------------------------------
int WiFiNetworkGetSecurityFlags(const WiFiNetwork* network); // 1 WEP, 2 WPA personal, 4 802.1X
bool WiFiNetworkHasCompatibleSecurity(const WiFiNetwork* a, const WiFiNetwork* b);
bool WiFiNetworkIsWEP(const WiFiNetwork* network);
bool WiFiNetworkIsWPA(const WiFiNetwork* network);
bool WiFiNetworkIsEAP(const WiFiNetwork* network);
bool WiFiNetworkIsWAPI(const WiFiNetwork* network);
bool WiFiNetworkIsOpen(const WiFiNetwork* network); // none of WPA, WEP, 802.1X, WAPI
bool WiFiNetworkRequiresPassword(const WiFiNetwork* network);
bool WiFiNetworkRequiresOneTimePassword(const WiFiNetwork* network);
// An 802.1X network whose "AcceptEAPTypes" exists and holds neither 13 (TLS) nor 18 (SIM).
bool WiFiNetworkNeedsUsername(const WiFiNetwork* network);
// A copy of "EnterpriseProfile" for the supplicant, its "EAPClientConfiguration"
// completed with the stored password when it has none; null without a profile.
tessel::prim::Dictionary* WiFiNetworkCopyPreparedEAPProfile(WiFiNetwork* network);
bool WiFiNetworkIsHotspot20(const WiFiNetwork* network);
// Stores the GAS result as "HS20GasResponse", replacing an earlier one.
void WiFiNetworkSetGasResponse(WiFiNetwork* network, const tessel::prim::Dictionary* response);
// Low bound 0; high bound the largest number among the first 37 entries of
// "RATES" (INT32_MIN when there are none).
void WiFiNetworkGetRateBounds(const WiFiNetwork* network, int32_t* low, int32_t* high);
bool WiFiNetworkIsHS20Provisioned(const WiFiNetwork* network);
bool WiFiNetworkIsAdHoc(const WiFiNetwork* network);
bool WiFiNetworkIsHidden(const WiFiNetwork* network);
bool WiFiNetworkIsDirected(WiFiNetwork* network); // may store "UserDirected"
void WiFiNetworkSetDirected(WiFiNetwork* network, bool directed);
bool WiFiNetworkIsEnabled(const WiFiNetwork* network); // false only when "enabled" is false
void WiFiNetworkSetEnabled(WiFiNetwork* network, bool enabled);
bool WiFiNetworkIsProfileBased(const WiFiNetwork* network);
bool WiFiNetworkIsCarrierBundleBased(const WiFiNetwork* network);
int WiFiNetworkGetKind(const WiFiNetwork* network); // 3 HS2.0, 2 joined/profile in-car, 1 in-car, 0 other
bool WiFiNetworkSupportsDashlink(const WiFiNetwork* network);
bool WiFiNetworkIsExpirable(const WiFiNetwork* network);
double WiFiNetworkGetExpireDate(const WiFiNetwork* network); // absolute time, 0 when absent
tessel::prim::Date* WiFiNetworkGetDisabledUntilDate(const WiFiNetwork* network);
void WiFiNetworkSetDisabledUntilDate(WiFiNetwork* network, const tessel::prim::Date* date);
int WiFiNetworkGetChannel(const WiFiNetwork* network);
tessel::prim::Array* WiFiNetworkGetKnownBssList(const WiFiNetwork* network);
void WiFiNetworkPrepareKnownBssList(WiFiNetwork* network);
// A multi-access-point environment: the known BSS list holds more than one
// BSSID on 2.4 GHz channels (1-14) or more than one on channels 15-200.
bool WiFiNetworkIsMultiAP(const WiFiNetwork* network);
// The "BSSID" ("aa:bb:cc:dd:ee:ff", one or two hex digits an octet, or 6
// bytes of data) as 6 bytes of data (a Create); null when there is none.
tessel::prim::Data* WiFiNetworkCopyBSSIDData(const WiFiNetwork* network);
// Disconnect bookkeeping of one BSS in "networkKnownBSSListKey" (an entry is
// added for a BSSID not there yet): 3 counts a triggered disconnect, 4 a
// beacon loss, 5 clears both; a count untouched for 15 (triggered) or 30
// (beacon loss) days starts again. Other reasons are refused (false).
bool WiFiNetworkSetBssDisconnectReason(WiFiNetwork* network, const tessel::prim::Value* bssid, int32_t reason);
// After a join: the joined BSS's entry in the known record's known BSS list
// (added when its BSSID is not there yet) takes the joined record's channel
// and is stamped "lastRoamed" now. Nothing without a BSSID.
void WiFiNetworkSetKnownBssUsageData(WiFiNetwork* known, const WiFiNetwork* joined);
tessel::prim::String* WiFiNetworkGetBundleIdentifier(const WiFiNetwork* network);
void WiFiNetworkAddBundleIdentifier(WiFiNetwork* network, const tessel::prim::String* bundleId);
void WiFiNetworkAddOriginator(WiFiNetwork* network, int64_t originator);
bool WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(const WiFiNetwork* network);
// Advertises BSS transition management ("EXT_CAPS") and a load element
// ("QBSS_LOAD_IE") with a channel use and a station count of 0xFFFF.
bool WiFiNetworkIsFullyLoaded(const WiFiNetwork* network);
// "IsHotspot", Hotspot 2.0, or without "DomainName" captive or accepting
// EAP-SIM or EAP-AKA.
bool WiFiNetworkIsLikelyHotspot(const WiFiNetwork* network);
// Forgets the known-BSS entries of those BSSIDs (each logged).
void WiFiNetworkRemoveBssFromKnownList(WiFiNetwork* network, const tessel::prim::Array* bssids);
// The location-of-interest type of the place the network was joined at
// ("NetworkLocationOfInterestType"; 0 when none was stored).
void WiFiNetworkSetLOIType(WiFiNetwork* network, int64_t type);
int64_t WiFiNetworkGetLOIType(const WiFiNetwork* network);
void WiFiNetworkDisableAutoJoinUntilFirstUserJoin(WiFiNetwork* network, bool flag);
tessel::prim::Date* WiFiNetworkGetLastAssociationDate(const WiFiNetwork* network);
void WiFiNetworkSetLastAssociationDate(WiFiNetwork* network, bool autoJoin, const tessel::prim::Date* date);
// Captive-network framework state; the two keys are fixed here for the daemon.
inline constexpr const char* kWiFiNetworkCaptiveKey = "CaptiveNetwork";
inline constexpr const char* kWiFiNetworkWasCaptiveKey = "WasCaptiveNetwork";
int WiFiNetworkGetCaptiveState(const WiFiNetwork* network);
bool WiFiNetworkWasCaptive(const WiFiNetwork* network);
// The captive property is true.
bool WiFiNetworkIsCaptive(const WiFiNetwork* network);
// Networks of interest (audio accessories): 1 home, 2 not home.
int WiFiNetworkGetNetworkOfInterestType(const WiFiNetwork* network);
void WiFiNetworkSetNetworkOfInterestType(WiFiNetwork* network, int type);
int WiFiNetworkGetForcedHomeFix(const WiFiNetwork* network);
void WiFiNetworkSetForcedHomeFix(WiFiNetwork* network, int fix);
// 1 when b is preferred, -1 when a is, 0 otherwise with *aIsHome set.
int WiFiNetworkCompareNetworksOfInterest(const WiFiNetwork* a, const WiFiNetwork* b, bool* aIsHome);

// Usage time of the network in seconds ("networkUsage").
double WiFiNetworkGetNetworkUsage(const WiFiNetwork* network);
void WiFiNetworkSetNetworkUsage(WiFiNetwork* network, double seconds);

// The maker's organisationally unique identifier, which opens its
// vendor-specific information elements.
inline constexpr uint8_t kCorvexOUI[3] = {0x0A, 0xC0, 0x5E};
// From the "IE" bytes: the personal-hotspot element (id 221, length 10,
// kCorvexOUI 06 01 01 03) with bit 0 of body byte 7 set.
bool WiFiNetworkIsCorvexPersonalHotspot(const WiFiNetwork* network);
// True unless the network is such a personal hotspot (also true without "IE").
bool WiFiNetworkIsWoWAllowed(const WiFiNetwork* network);
// The element walk over "IE" bytes: the body of the first element with
// `id` whose body starts with `prefix` and is exactly `length` long, or null.
const uint8_t* WiFiNetworkFindInformationElement(const uint8_t* bytes, size_t size, uint8_t id, size_t length,
                                                 const uint8_t* prefix, size_t prefixLength);

// --- password (Credstore, service kWiFiNetworkPasswordService, account SSID) ---
bool WiFiNetworkSetPassword(WiFiNetwork* network, const tessel::prim::String* password);
tessel::prim::String* WiFiNetworkCopyPassword(WiFiNetwork* network);
bool WiFiNetworkRemovePassword(WiFiNetwork* network);
// A client's join: a "WiFiNetworkPasswordString" leaves the properties
// (whatever its type) and, when it is text, becomes the record's join
// passphrase, so the join uses it without storing it.
void WiFiNetworkTakeJoinPassword(WiFiNetwork* network);
// The password a join uses: the record's join passphrase, else the stored one.
tessel::prim::String* WiFiNetworkCopyJoinPassword(WiFiNetwork* network);

// --- policies ----------------------------------------------------------------
// A value, so that the manager's `policies` is a prim::Array of them.
struct WiFiPolicy final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    tessel::prim::Ref<tessel::prim::Dictionary> properties; // "PolicyType", "PolicyUUID", "PolicyProperties"

    std::string description() const override;
    bool isEqual(const tessel::prim::Object& other) const override; // same properties
    size_t hash() const override;
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;
};
tessel::prim::TypeID WiFiPolicyGetTypeID();
// Refused (null) when "PolicyType" is present and not a number.
WiFiPolicy* WiFiPolicyCreateWithDictionary(const void* allocator, const tessel::prim::Value* record);
// A new "PolicyUUID" is made when identifier is null.
WiFiPolicy* WiFiPolicyCreate(const void* allocator, int64_t type, const tessel::prim::String* identifier,
                             const tessel::prim::Dictionary* properties);
int64_t WiFiPolicyGetType(const WiFiPolicy* policy); // -1 when absent
tessel::prim::String* WiFiPolicyGetUUID(const WiFiPolicy* policy);
// Always an array (empty for none); records that are refused are skipped.
tessel::prim::Array* WiFiPolicyCreateArrayFromRecords(const tessel::prim::Array* records);
tessel::prim::Array* WiFiPolicyCopyRecordArray(const tessel::prim::Array* policies);

// --- network-history store (least: never loaded, answers nothing) ---------------
struct WiFiNetworkStoreController;
using WiFiNetworkStoreIsReadyCallback = void (*)(WiFiNetworkStoreController* store, void* context);
struct WiFiNetworkStoreController final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiNetworkStoreIsReadyCallback readyCallback = nullptr;
    void* readyContext = nullptr;
    bool loaded = false;

    void registerIsReadyCallback(WiFiNetworkStoreIsReadyCallback callback) { readyCallback = callback; }
    void registerIsReadyCallbackContext(void* context) { readyContext = context; }
    void loadNetworksFromObjectGraphStore();
    void removeNetwork(WiFiNetwork* network);
    void removeUnusedGeotags(double seconds);
    void setGeoTagForNetwork(WiFiLocation* location, WiFiNetwork* network);
    // Copies (owned by the caller); null before the store is loaded.
    tessel::prim::Array* copyGeoTagsForNetworkCurrentLocation(WiFiNetwork* network, WiFiLocation* location);
    tessel::prim::Array* copyNetworksAvailableAtLocation(WiFiLocation* location);
    tessel::prim::Dictionary* copyPreferenceScoreDictionaryForNetwork(WiFiNetwork* network);
    // The store's score ranking of the known networks at a location (a
    // Copy, null when it has none) and its moving-network test; the least
    // store answers what a test gives it.
    tessel::prim::Array* copyScoreSortedNetworksAvailableAtLocation(WiFiLocation* location);
    // The higher-band known networks geotagged near the location into
    // `*networks` (a Copy); false when the store cannot tell.
    bool copyHigherBandNetworksAvailableAtLocation(WiFiLocation* location, tessel::prim::Array** networks);
    tessel::prim::Ref<tessel::prim::Array> higherBandNetworksForTesting;
    bool isMovingNetwork(const WiFiNetwork* network) const;
    tessel::prim::Ref<tessel::prim::Array> scoreSortedNetworksForTesting;
    tessel::prim::Ref<tessel::prim::Array> movingNetworksForTesting;
    // Off-events of the user's auto-join switch, kept until the next
    // switch-on consumes them: dictionaries with "ssid", "authFlag",
    // "blacklistDate" and, when one was known, the "location" archive.
    void saveUserAutoJoinEventWithUUIDAuthFlagsLocation(const tessel::prim::String* identifier, int32_t authFlags,
                                                        const WiFiLocation* location);
    // Oldest first (a Copy); null when none is stored.
    tessel::prim::Array* copyUserAutoJoinEvents() const;
    void removeAllUserAutoJoinEvents();
    tessel::prim::Ref<tessel::prim::Array> userAutoJoinEvents;
};
// The process's shared store (a Get).
WiFiNetworkStoreController* sharedWiFiNetworkStoreController();

// --- sync engines (least: logged, no effect) -------------------------------------
struct KnownNetRelay final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiManager* manager = nullptr;
    std::string clientName;
};
KnownNetRelay* KnownNetRelayCreate(const void* allocator);
void WiFvEzareSyncInitSyncEngine(WiFiManager* manager, KnownNetRelay* engine);
void WiFvEzareSyncAddNetworkToCloud(tessel::prim::Object* engine, WiFiNetwork* network);
void WiFvEzareSyncRemoveNetworkFromCloud(tessel::prim::Object* engine, WiFiNetwork* network);

struct WiFiPeerRelaySyncEngine final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiManager* manager = nullptr; // not retained: the manager owns the engine
    bool credstoreAccessibleNow = false;
    int knownNetworksChangedCount = 0;

    static WiFiPeerRelaySyncEngine* initializeWithWiFiManager(WiFiManager* manager);
};
void WiFiPeerRelaySyncEngineRelease(WiFiPeerRelaySyncEngine* engine);
void WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(WiFiPeerRelaySyncEngine* engine);
void WiFiPeerRelaySyncEngineNotifyLocaleChange(WiFiPeerRelaySyncEngine* engine, const tessel::prim::String* code);
void WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(WiFiPeerRelaySyncEngine* engine);
void WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(WiFiPeerRelaySyncEngine* engine, WiFiNetwork* network);
