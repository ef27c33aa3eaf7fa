// The network record: one Wi-Fi network as a property dictionary (scan
// result keys, join settings, auto-join history), and the small services
// the manager uses beside it: restriction policies, the stored password,
// the network-history store and the two known-network sync engines.
//
// Ownership:
// Create and Copy results belong to the caller (release them), Get results
// are borrowed from the record.
//
// A record is a prim::Value, so arrays of records are prim::Arrays and their
// element-wise equality is the network equality below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_policy.h"
#include "wifi/daemon/wifi_security.h"

struct WiFiManager;
struct WiFiLocation;

// A record's property dictionary. A record made from a shared record (the
// preference file's cached contents) keeps a top level of its own over that
// record's nested values, without copying them, while only the record's own
// readers look at it: the first time the dictionary itself is reached
// (through ->, *, get() or a Ref), the record takes a deep copy of it, so
// nothing it hands out is shared with the file's contents. A daemon with
// thousands of known networks holds their nested values once.
//
// It also keeps answers its readers work out from it (the security flags,
// the Hotspot 2.0 test): equality asks them of both records at every
// comparison. A change through change() drops them. The dictionary handed
// out whole (->, *, get(), a Ref), which its holder may change at any later
// time, keeps no answers from then on, until the dictionary is replaced.
// Nested values a record shares with the dictionary it was made from are
// replaced, never changed in place, by their other holders.
class WiFiNetworkProperties {
public:
    WiFiNetworkProperties() = default;
    WiFiNetworkProperties& operator=(tessel::prim::Ref<tessel::prim::Dictionary> own) {
        dict_ = std::move(own);
        shared_ = false;
        renew();
        return *this;
    }
    WiFiNetworkProperties(const WiFiNetworkProperties&) = delete;
    WiFiNetworkProperties& operator=(const WiFiNetworkProperties&) = delete;

    tessel::prim::Dictionary* operator->() const { return handOut(); }
    tessel::prim::Dictionary& operator*() const { return *handOut(); }
    tessel::prim::Dictionary* get() const { return handOut(); }
    operator const tessel::prim::Ref<tessel::prim::Dictionary>&() const {
        handOut();
        return dict_;
    }
    explicit operator bool() const { return static_cast<bool>(dict_); }

    // The dictionary as it is, shared or not, for reading only: nothing read
    // through it may be changed or kept past a change of the record.
    const tessel::prim::Dictionary* peek() const { return dict_.get(); }
    // Keeps `source`, whose nested values others share, until the
    // dictionary is first reached; nothing changes `source` in place.
    void share(tessel::prim::Ref<tessel::prim::Dictionary> source) {
        dict_ = std::move(source);
        shared_ = static_cast<bool>(dict_);
        renew();
    }
    bool isShared() const { return shared_; }

    // The record's own dictionary for a change made at once, no reference
    // to it kept: the kept answers are dropped unless the change leaves
    // every key they are worked out from as it is.
    tessel::prim::Dictionary& change(bool dropsAnswers = true) const {
        own();
        if (dropsAnswers)
            for (auto& answer : kept_) answer.store(kUnknown, std::memory_order_relaxed);
        return *dict_;
    }
    // The record's own dictionary, to hand out a value in it that no kept
    // answer reads (see keptAnswer); the answers stay.
    tessel::prim::Dictionary& ownCopy() const { return *own(); }

    // Takes `source`'s kept answers, for a dictionary just copied from it.
    void takeAnswersOf(const WiFiNetworkProperties& source) {
        for (size_t i = 0; i < kAnswerCount; ++i)
            kept_[i].store(source.kept_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

    enum Answer : uint8_t { kSecurityFlags, kHotspot20, kAnswerCount };
    // `answer` as `work` gives it from peek(), worked out once while the
    // dictionary is unchanged.
    template <class Work>
    int keptAnswer(Answer answer, Work work) const {
        const int8_t known = kept_[answer].load(std::memory_order_relaxed);
        if (known >= 0) return known;
        const int value = work(dict_.get());
        // Only a small answer fits the slot; any other is worked out each time.
        if (value >= 0 && value <= INT8_MAX && !handedOut_.load(std::memory_order_relaxed))
            kept_[answer].store(static_cast<int8_t>(value), std::memory_order_relaxed);
        return value;
    }

private:
    static constexpr int8_t kUnknown = -1;
    tessel::prim::Dictionary* own() const {
        if (shared_) takeCopy();
        return dict_.get();
    }
    tessel::prim::Dictionary* handOut() const {
        handedOut_.store(true, std::memory_order_relaxed);
        change();
        return dict_.get();
    }
    void renew() {
        handedOut_.store(false, std::memory_order_relaxed);
        for (auto& answer : kept_) answer.store(kUnknown, std::memory_order_relaxed);
    }
    void takeCopy() const;
    mutable tessel::prim::Ref<tessel::prim::Dictionary> dict_;
    mutable bool shared_ = false;
    // Atomic: records are read from more than one queue, and a read fills them.
    mutable std::atomic<int8_t> kept_[kAnswerCount] = {kUnknown, kUnknown};
    mutable std::atomic<bool> handedOut_{false};
};

struct WiFiNetwork final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    // The property dictionary; never null while the record lives.
    WiFiNetworkProperties properties;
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
    friend WiFiNetwork* WiFiNetworkCreateCopy(const void*, const WiFiNetwork*);
};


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
// cached contents), whose nested values are never changed in place: the
// record reads them in place until its dictionary is first reached, and then
// takes a deep copy (see WiFiNetworkProperties), so it shares nothing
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
// Each property of `source` under a text key that the record does not have
// (as WiFiNetworkGetProperty reads it) set to a deep copy of its value, as
// WiFiNetworkSetProperty sets it; the record keeps `source`'s key strings.
void WiFiNetworkAddMissingProperties(WiFiNetwork* network, const tessel::prim::Dictionary* source);
void WiFiNetworkRemoveInternalProperties(WiFiNetwork* network);
void WiFiNetworkMerge(WiFiNetwork* network, const WiFiNetwork* other);
void WiFiNetworkMergeProperties(WiFiNetwork* network, const tessel::prim::Dictionary* source);

// Writes the whole dictionary, printing each record's properties (null entries skipped).
void WiFiNetworkLogNetworks(const tessel::prim::Array* networks);

// --- identity --------------------------------------------------------------
tessel::prim::String* WiFiNetworkGetSSID(WiFiNetwork* network);
tessel::prim::Data* WiFiNetworkGetSSIDData(WiFiNetwork* network);
// The "BSSID" ("aa:bb:cc:dd:ee:ff", one or two hex digits an octet, or 6
// bytes of data) as 6 bytes of data (a Create); null when there is none.
tessel::prim::Data* WiFiNetworkCopyBSSIDData(const WiFiNetwork* network);
bool WiFiNetworkHasCommonSSID(const WiFiNetwork* network);
// null, "" or " ".
bool WiFiNetworkHasEmptySSID(const WiFiNetwork* network); // may store "SSID_STR"
bool WiFiNetworkHasNoMapSuffix(WiFiNetwork* network);
bool WiFiNetworkHasSameSSID(const WiFiNetwork* a, const WiFiNetwork* b);
// The equality's SSID rule (common SSIDs also need the same "BSSID") and the same "AP_MODE".
bool WiFiNetworkIsSameSSIDAndMode(const WiFiNetwork* a, const WiFiNetwork* b);
bool WiFiNetworkIsEqual(const WiFiNetwork* a, const WiFiNetwork* b); // null-safe __WiFiNetworkEqual
// Index of the first record with an equal "SSID_STR", or -1.
long WiFiNetworkGetIndexInArray(const tessel::prim::Array* networks, const WiFiNetwork* network);
// Index of the first record equal to the network (network equality), from
// `from` on, or -1: what a list that "holds the network" means.
long WiFiNetworkGetIndexOfEqualInArray(const tessel::prim::Array* networks, const WiFiNetwork* network,
                                       size_t from = 0);

// --- security ----------------------------------------------------------------
int WiFiNetworkGetSecurityFlags(const WiFiNetwork* network); // 1 WEP, 2 WPA personal, 4 802.1X
int __WiFiNetworkGetSecurityFlags(const tessel::prim::Dictionary* properties);
bool __WiFiNetworkIsEAP(const tessel::prim::Dictionary* properties);
int64_t __WiFiNetworkGetWAPI(const tessel::prim::Dictionary* properties);
bool WiFiNetworkHasCompatibleSecurity(const WiFiNetwork* a, const WiFiNetwork* b);
bool WiFiNetworkIsWEP(const WiFiNetwork* network);
bool WiFiNetworkIsWPA(const WiFiNetwork* network);
bool WiFiNetworkIsEAP(const WiFiNetwork* network);
bool WiFiNetworkIsWAPIPSK(const WiFiNetwork* network);
bool WiFiNetworkIsWAPICERT(const WiFiNetwork* network);
bool WiFiNetworkIsWAPI(const WiFiNetwork* network);
bool WiFiNetworkIsOpen(const WiFiNetwork* network); // none of WPA, WEP, 802.1X, WAPI
bool WiFiNetworkRequiresPassword(const WiFiNetwork* network);
// An 802.1X network whose prompt asks for a user name too: no
// "AcceptEAPTypes", or one holding neither 13 (TLS) nor 18 (SIM).
bool WiFiNetworkRequiresUsername(const WiFiNetwork* network);
bool WiFiNetworkAcceptsEAPTLS(const WiFiNetwork* network);
bool WiFiNetworkAcceptsEAPType(const WiFiNetwork* network, int64_t type);
bool WiFiNetworkRequiresOneTimePassword(const WiFiNetwork* network);
// An EAP-SIM, AKA or AKA' network without identity privacy.
bool WiFiNetworkCanExposeIMSI(const WiFiNetwork* network);
void WiFiNetworkSetWEP(WiFiNetwork* network, bool wep);
// One-selector "RSN_IE" and "WPA_IE": 2 (0 with an "EnterpriseProfile"), or none.
void WiFiNetworkSetWPA(WiFiNetwork* network, bool wpa);
// One-selector elements with 1, or no elements and no profile.
void WiFiNetworkSetEAP(WiFiNetwork* network, bool eap);
// A copy of "EnterpriseProfile" for the supplicant: "EnableUserInterface"
// false, the stored password (of the Hotspot 2.0 account, else the SSID) as
// "UserPassword"; null without a profile.
tessel::prim::Dictionary* WiFiNetworkCopyPreparedEAPProfile(WiFiNetwork* network);

// --- name, visibility, captive state ---------------------------------------------
bool WiFiNetworkIsAdHoc(const WiFiNetwork* network);
bool WiFiNetworkIsHidden(const WiFiNetwork* network);
bool WiFiNetworkIsDirected(WiFiNetwork* network); // may store "UserDirected"
void WiFiNetworkSetDirected(WiFiNetwork* network, bool directed);
// Captive-network framework state; the two keys are fixed here for the daemon.
inline constexpr const char* kWiFiNetworkCaptiveKey = "CaptiveNetwork";
inline constexpr const char* kWiFiNetworkWasCaptiveKey = "WasCaptiveNetwork";
int WiFiNetworkGetCaptiveState(const WiFiNetwork* network); // 0 absent, 2 true, 1 other
bool WiFiNetworkWasCaptive(const WiFiNetwork* network);
bool WiFiNetworkIsCaptive(const WiFiNetwork* network);
bool WiFiNetworkIsCaptiveBypass(const WiFiNetwork* network);

// --- radio facts -----------------------------------------------------------------
tessel::prim::Number* WiFiNetworkGetChannel(const WiFiNetwork* network); // borrowed, or null
uint16_t WiFiNetworkGetChannelWidthInMHz(const WiFiNetwork* network);
int64_t WiFiNetworkGetPhyMode(const WiFiNetwork* network);
// *list null; *maximum the largest "RATES" number (at most 37), INT32_MIN without rates.
void WiFiNetworkGetRates(const WiFiNetwork* network, tessel::prim::Array** list, int32_t* maximum);
// Advertises BSS transition management ("EXT_CAPS") and a load element
// ("QBSS_LOAD_IE") with a channel use and a station count of 0xFFFF.
bool WiFiNetworkIsFullyLoaded(const WiFiNetwork* network);

// --- the maker's devices and in-car networks -------------------------------------
// The maker's organisationally unique identifier, which opens its
// vendor-specific information elements.
inline constexpr uint8_t kCorvexOUI[3] = {0x0A, 0xC0, 0x5E};
// From the "IE" bytes: the personal-hotspot element (id 221, length 10,
// kCorvexOUI 06 01 01 03) with bit 0 of body byte 7 set.
bool WiFiNetworkIsCorvexPersonalHotspot(const WiFiNetwork* network);
// True unless the network is such a personal hotspot (also true without "IE").
bool WiFiNetworkIsWoWAllowed(const WiFiNetwork* network);
bool __WiFiNetworkIsWoWAllowed(const tessel::prim::Dictionary* properties);
// The Bluetooth address of the maker's element (id 221, length 13, kCorvexOUI 06 02 01 06).
bool __WiFiNetworkGetBtMacFromIe(const WiFiNetwork* network, uint8_t out[6]);
// The three bytes of the country element (id 7) when *size is at least 3.
bool WiFiNetworkGetCountryCodeFromIe(const WiFiNetwork* network, uint8_t* out, size_t* size);
bool WiFiNetworkSupportsDashlink(const WiFiNetwork* network);
int WiFiNetworkGetKind(const WiFiNetwork* network); // 3 HS2.0, 2 joined/profile in-car, 1 in-car, 0 other
void WiFiNetworkClearDashlinkProperties(WiFiNetwork* network);
bool WiFiNetworkIsHotspotInCarOrChargeable(const WiFiNetwork* network);

// --- Hotspot 2.0 and public hotspots -------------------------------------------------
bool WiFiNetworkIsHotspot20(const WiFiNetwork* network);
bool WiFiNetworkHasDomainName(const WiFiNetwork* network);
bool WiFiNetworkIsHS20Provisioned(const WiFiNetwork* network);
void WiFiNetworkSetHS20Provisioned(WiFiNetwork* network, bool provisioned);
bool WiFiNetworkIsHS20HomeOperator(const WiFiNetwork* network);
void WiFiNetworkSetHS20HomeOperator(WiFiNetwork* network, bool homeOperator);
void WiFiNetworkSetHS2NetworkBadge(WiFiNetwork* network, const tessel::prim::String* badge);
// "HS2NetworkBadge", else the ANQP operator name.
tessel::prim::String* WiFiNetworkGetHS2NetworkBadge(const WiFiNetwork* network);
tessel::prim::Dictionary* WiFiNetworkGetHS20GasResponse(const WiFiNetwork* network);
// Replaces an earlier "HS20GasResponse" (null leaves none).
void WiFiNetworkSetHS20GasResponse(WiFiNetwork* network, const tessel::prim::Dictionary* response);
tessel::prim::String* WiFiNetworkGetANQPOperatorName(const WiFiNetwork* network);
tessel::prim::String* WiFiNetworkGetANQPDomainName(const WiFiNetwork* network);
// "DomainName", "DisplayedOperatorName", "RoamingConsortiumOIs", "NaiRealmName", "MCCandMNC" where present.
tessel::prim::Dictionary* WiFiNetworkCopyHS20Properties(const WiFiNetwork* network);
void WiFiNetworkAppendHS20Description(const WiFiNetwork* network, std::string* text);
bool WiFiNetworkIsPublicAccessNetwork(const WiFiNetwork* network);     // access-network type 2 or 3
bool WiFiNetworkIsChargeablePublicNetwork(const WiFiNetwork* network); // type 2
int WiFiNetworkGetAdvertisedNetworkType(const WiFiNetwork* network);
bool WiFiNetworkIsLegacyHotspot(const WiFiNetwork* network);
bool WiFiNetworkIsLikelyHotspot(const WiFiNetwork* network);
// Join candidates: -1 puts a first (non-hotspots, then Hotspot 2.0 home
// operators, then stronger security, then stronger signal), 1 puts b first.
int WiFiNetworkCompareCandidates(const WiFiNetwork* a, const WiFiNetwork* b);
// What that order reads of one record, taken once: a sort compares each
// record many times. (Null: a missing record, which goes last.)
struct WiFiNetworkCandidateRank {
    bool present = false;
    bool hotspot20 = false, hotspotLike = false, homeOperator = false;
    int securityFlags = 0;
    float strength = 0;
};
WiFiNetworkCandidateRank WiFiNetworkGetCandidateRank(const WiFiNetwork* network);
int WiFiNetworkCompareCandidateRanks(const WiFiNetworkCandidateRank& a, const WiFiNetworkCandidateRank& b);

// --- known BSS list ----------------------------------------------------------------
// At most this many entries after an update, oldest first.
inline constexpr size_t kWiFiNetworkKnownBssMaximum = 20;
tessel::prim::Array* WiFiNetworkGetKnownBssList(const WiFiNetwork* network);
void WiFiNetworkPrepareKnownBssList(WiFiNetwork* network);
// The current record's access point moves to the end of the known record's
// list (new entry when it is not there), stamped "lastRoamed" now; the
// list goes to both records.
void WiFiNetworkSetKnownBssUsageData(WiFiNetwork* known, WiFiNetwork* current);
// Forgets the known-BSS entries of those BSSIDs (each logged).
void WiFiNetworkRemoveBssFromKnownList(WiFiNetwork* network, const tessel::prim::Array* bssids);
// 3 counts a triggered disconnect, 4 a beacon loss, 5 clears both; counts
// are kept per 15-day period (this one and the one before), every count of
// the list forgotten after 30 days. Other reasons change nothing.
void WiFiNetworkSetBssDisconnectReason(WiFiNetwork* network, const tessel::prim::String* bssid, int32_t reason);
bool WiFiNetworkIsEdgeBss(const WiFiNetwork* network, const tessel::prim::String* bssid);
tessel::prim::Dictionary* WiFiNetworkCopyKnownBssByChannel(const WiFiNetwork* network);
// Several access points of the list in one band.
bool WiFiNetworkIsMultiAP(const WiFiNetwork* network);
tessel::prim::String* WiFiNetworkGetLastBSSID(const WiFiNetwork* network);
tessel::prim::Number* WiFiNetworkGetLastChannel(const WiFiNetwork* network);
tessel::prim::Number* WiFiNetworkCopyLeakyStatus(const WiFiNetwork* network, const tessel::prim::String* bssid);
bool WiFiNetworkIsAPLeaky(const WiFiNetwork* network, const tessel::prim::String* bssid);
int WiFiNetworkGetBandOfChannel(int64_t channel); // 0 unknown, 1 2.4 GHz, 2 5 GHz
// Band of a channel number or of a record's "CHANNEL".
int WiFiNetworkGetChannelValue(const tessel::prim::Value* channelOrNetwork);

// --- join state ----------------------------------------------------------------------
bool WiFiNetworkIsEnabled(const WiFiNetwork* network); // false only when "enabled" is false
bool WiFiNetworkHasEnabledState(const WiFiNetwork* network);
void WiFiNetworkSetEnabled(WiFiNetwork* network, bool enabled);
tessel::prim::Date* WiFiNetworkGetDisabledUntilDate(const WiFiNetwork* network);
void WiFiNetworkSetDisabledUntilDate(WiFiNetwork* network, const tessel::prim::Date* date);
void WiFiNetworkDisableAutoJoinUntilFirstUserJoin(WiFiNetwork* network, bool flag);
bool WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(const WiFiNetwork* network);
// Join type 1 is an automatic join ("lastAutoJoined"), any other the user's ("lastJoined").
void WiFiNetworkSetLastAssociationDate(WiFiNetwork* network, int joinType, const tessel::prim::Date* date);
tessel::prim::Date* WiFiNetworkGetLastAssociationDateOfType(const WiFiNetwork* network, int joinType);
tessel::prim::Date* WiFiNetworkGetLastAssociationDate(const WiFiNetwork* network);
// Usage time of the network in seconds ("networkUsage").
double WiFiNetworkGetNetworkUsage(const WiFiNetwork* network);
void WiFiNetworkSetNetworkUsage(WiFiNetwork* network, double seconds);
// Sort comparators: -1 puts a first, 1 b, 0 equal; null records last.
int WiFiNetworkCompareLastAssociationDates(const WiFiNetwork* a, const WiFiNetwork* b);
int WiFiNetworkCompareNetworkUsage(const WiFiNetwork* a, const WiFiNetwork* b);
int WiFiNetworkCompareStrength(const WiFiNetwork* a, const WiFiNetwork* b);

// --- home and location ------------------------------------------------------------------
// Networks of interest: 1 home, 2 not home, 0 unknown.
int WiFiNetworkGetNetworkOfInterestType(const WiFiNetwork* network);
void WiFiNetworkSetNetworkOfInterestType(WiFiNetwork* network, int type);
bool WiFiNetworkGetForcedHomeFix(const WiFiNetwork* network);
void WiFiNetworkSetForcedHomeFix(WiFiNetwork* network, bool fix);
tessel::prim::Date* WiFiNetworkGetLastHomeForceFixDate(const WiFiNetwork* network);
void WiFiNetworkSetLastHomeForceFixDate(WiFiNetwork* network, const tessel::prim::Date* date);
// 1 when b is preferred, -1 when a is, 0 otherwise with *aIsHome set.
int WiFiNetworkCompareNetworksOfInterest(const WiFiNetwork* a, const WiFiNetwork* b, bool* aIsHome);
// The location-of-interest type of the place the network was joined at.
void WiFiNetworkSetLOIType(WiFiNetwork* network, int32_t type);
int32_t WiFiNetworkGetLOIType(const WiFiNetwork* network);

// --- origin, sharing, expiry ---------------------------------------------------------------
bool WiFiNetworkIsProfileBased(const WiFiNetwork* network);
bool WiFiNetworkIsAppBased(const WiFiNetwork* network);
tessel::prim::String* WiFiNetworkGetBundleIdentifier(const WiFiNetwork* network);
void WiFiNetworkAddBundleIdentifier(WiFiNetwork* network, const tessel::prim::String* bundleId);
void WiFiNetworkAddOriginator(WiFiNetwork* network, int64_t originator); // 0 user, 1 app, 2 carrier
int64_t WiFiNetworkGetOriginator(const WiFiNetwork* network);
bool WiFiNetworkIsCarrierBundleBased(const WiFiNetwork* network);
int64_t WiFiNetworkGetUserRole(const WiFiNetwork* network); // 1 when absent
bool WiFiNetworkIsShareable(const WiFiNetwork* network);
int64_t WiFiNetworkGetShareableStatus(const WiFiNetwork* network);
// 1 (not shareable) for profile, 802.1X, WEP and non-WPA-personal networks, else "ShareMode" (3 when absent).
int64_t WiFiNetworkGetShareMode(const WiFiNetwork* network);
tessel::prim::String* WiFiNetworkCopyShareablePreSharedKey(WiFiNetwork* network);
double WiFiNetworkGetExpireDate(const WiFiNetwork* network); // absolute time, 0 when absent
void WiFiNetworkSetExpireDate(WiFiNetwork* network, const tessel::prim::Date* date);
bool WiFiNetworkIsExpirable(const WiFiNetwork* network);
double WiFiNetworkGetTimeToExpire(const WiFiNetwork* network);
void WiFiNetworkSetPasswordModificationDate(WiFiNetwork* network, const tessel::prim::Date* date);
tessel::prim::Date* WiFiNetworkGetPasswordModificationDate(const WiFiNetwork* network);

// --- password (the credential store, wifi_security.h; account: the SSID) ---
bool WiFiNetworkSetPassword(WiFiNetwork* network, const tessel::prim::String* password);
bool WiFiNetworkSetPasswordInDefaultStore(WiFiNetwork* network, const tessel::prim::String* password);
tessel::prim::String* WiFiNetworkCopyPassword(WiFiNetwork* network);
tessel::prim::String* WiFiNetworkCopyPasswordFromDefaultStore(WiFiNetwork* network);
bool WiFiNetworkRemovePassword(WiFiNetwork* network);
bool WiFiNetworkRemovePasswordFromDefaultStore(WiFiNetwork* network);
bool WiFiNetworkHasPassword(WiFiNetwork* network);
bool WiFiNetworkIsPasswordSyncing(WiFiNetwork* network);
bool WiFiNetworkSetPasswordSyncable(WiFiNetwork* network, bool syncable);
tessel::prim::Date* WiFiNetworkCopyCredstoreModDate(WiFiNetwork* network);
tessel::prim::String* WiFiNetworkCopyPreSharedKeyForPassword(WiFiNetwork* network, const tessel::prim::String* password);
// A client's join: a "WiFiNetworkPasswordString" leaves the properties
// (whatever its type) and, when it is text, becomes the record's join
// passphrase, so the join uses it without storing it.
void WiFiNetworkTakeJoinPassword(WiFiNetwork* network);
// The password a join uses: the record's join passphrase, else the stored one.
tessel::prim::String* WiFiNetworkCopyJoinPassword(WiFiNetwork* network);

// --- network-history store: wifi_network_store_controller.h -----------------------

// Callers of the network record reach the store controller through it.
#include "wifi/daemon/wifi_network_store_controller.h"
