/*
 * Turns a known network into the flat record a peer receives, turns such a record back into a
 * network, and answers questions about records. Outgoing, the record is built first and then put
 * to the syncable test, which relies on flags the builder wrote. Incoming, the well-formed check
 * has to come before a network is built, because the builder copies several values without looking
 * at their type. The security class read from a record tells the callers whether a password
 * belongs with it. Nothing here keeps state between calls.
 */
#include "wifi/daemon/manager/wifi_network_sync_helper.h"

#include <strings.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using tessel::prim::Boolean;
using tessel::prim::Dictionary;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::Value;

namespace {

// Checked downcast by exact type id: null for a null value or for another type, so presence and
// type are tested in one step. The result carries no reference of its own.
template <class T>
T* as(const Value* v) {
    return v && v->typeID() == T::staticTypeID() ? static_cast<T*>(const_cast<Value*>(v)) : nullptr;
}
template <class T>
T* as(const Ref<Value>& v) {
    return as<T>(v.get());
}

// A strict test: a missing key or a value of another type, such as the number 1, counts as false.
// The flag checks below lean on that for absent keys.
bool isTrue(const Value* v) {
    auto* b = as<Boolean>(v);
    return b && b->value();
}

void copyIfPresent(Dictionary* to, const Dictionary* from, const char* key) {
    if (auto v = from->get(key)) to->set(key, v);
}

// Shared entry check: true means the caller must stop. Null is tested before the type because
// typeID() is called on the object. `fn` is passed in because __func__ here would log this
// helper's name.
bool refusedNetwork(const char* fn, const WiFiNetwork* network, const WiFiManager* manager) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networkRef \n", fn);
        return true;
    }
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", fn);
        return true;
    }
    if (network->typeID() != WiFiNetworkGetTypeID()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network object passed in is not WiFiNetwork type\n", fn);
        return true;
    }
    return false;
}

// The settings are keyed by network name. Without settings, or without a name, the network counts
// as not customized, which leaves it syncable.
bool __WiFiNetworkSyncHelperIsCustomNetwork(WiFiManager* manager, const String* ssid) {
    auto* custom = WiFiManagerGetCustomNetworkSettings(manager);
    if (!custom) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null customNetworkSetDictRef\n", __func__);
        return false;
    }
    return ssid && custom->contains(ssid->value());
}

// The four guesses of the 2.4 GHz radio beside a 5 GHz BSSID: the last
// octet - 1, - 2, + 1, + 2 in unsigned 32-bit arithmetic. False when the
// BSSID does not have six parts or its last one is not hexadecimal.
bool guessedBSSIDs(const std::string& bssid, std::string (&guesses)[4]) {
    std::vector<std::string_view> parts;
    std::string_view rest = bssid;
    // Each turn takes the text before the next colon. The last part has no colon after it, so it
    // is pushed once the loop has ended.
    for (size_t at; (at = rest.find(':')) != std::string_view::npos; rest.remove_prefix(at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    if (parts.size() < 6) return false;
    uint32_t n = 0;
    const std::string_view last = parts[5];
    // from_chars may stop early and still report success, so the end pointer must reach the end of
    // the text: 3g reads as 3 and is refused for the g left over.
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n, 16);
    if (ec != std::errc() || end != last.data() + last.size() || last.empty()) return false;
    std::string prefix;
    for (size_t i = 0; i < 5; ++i) prefix.append(parts[i]).append(":");
    // A last octet of 3a (58) gives 57, 56, 59 and 60, that is 39, 38, 3b and 3c. The order is
    // fixed: the index picks the guess key and is what the matching function returns.
    const uint32_t values[4] = {n - 1, n - 2, n + 1, n + 2};
    for (int i = 0; i < 4; ++i) {
        // A 32-bit value needs at most eight hex digits. to_chars writes no terminator, so the
        // string is built up to the returned end pointer; the digits are lower case without
        // leading zeros.
        char hex[9];
        auto r = std::to_chars(hex, hex + sizeof hex, values[i], 16);
        guesses[i] = prefix + std::string(hex, r.ptr);
    }
    return true;
}

} // namespace

// Returns early with what it has when the name or AP_MODE is missing. Such a short record has no
// IS_NETWORK_EAP, so WiFiNetworkSyncHelperIsNetworkSyncable turns it down; that holds only while
// the flags are written after these returns.
Dictionary* WiFiNetworkSyncHelperCreateSyncableNetworkRecord(WiFiNetwork* network, WiFiManager* manager) {
    if (refusedNetwork(__func__, network, manager)) return nullptr;
    auto record = Dictionary::make(7);
    auto copy = Ref<Dictionary>::adopt(WiFiNetworkCopyRecord(network));
    if (!copy) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networkRecord\n", __func__);
        return record.detach();
    }
    auto ssid = copy->get<String>(kWiFiSyncKeySSID);
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid... abort\n", __func__);
        return record.detach();
    }
    record->set(kWiFiSyncKeySSID, ssid);
    String* bssid = WiFiNetworkGetLastBSSID(network);
    if (bssid) record->set(kWiFiSyncKeyBSSID, Ref<String>::retain(bssid));
    auto apMode = copy->get(kWiFiSyncKeyAPMode);
    if (!apMode) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error - null apMode\n", __func__);
        return record.detach();
    }
    record->set(kWiFiSyncKeyAPMode, apMode);
    record->set(kWiFiSyncKeyUserDirected, isTrue(copy->get(kWiFiSyncKeyUserDirected).get()));
    auto enabled = copy->get<Boolean>(kWiFiSyncKeyEnabled);
    record->set(kWiFiSyncKeyEnabled, enabled ? enabled->value() : true);
    const bool wep = WiFiNetworkIsWEP(network);
    record->set(kWiFiSyncKeyWEP, wep);
    if (wep) {
        copyIfPresent(record.get(), copy.get(), "WEPType");
        copyIfPresent(record.get(), copy.get(), "WEP_AUTH_Flags");
    }
    if (WiFiNetworkIsWPA(network)) {
        copyIfPresent(record.get(), copy.get(), "RSN_IE");
        copyIfPresent(record.get(), copy.get(), "WPA_IE");
    }
    record->set(kWiFiSyncKeyIsEAP, WiFiNetworkIsEAP(network));
    record->set(kWiFiSyncKeyIsConfigured, WiFiNetworkIsProfileBased(network));
    record->set(kWiFiSyncKeyIsCustomized, __WiFiNetworkSyncHelperIsCustomNetwork(manager, ssid.get()));
    record->set(kWiFiSyncKeyIsExpirable, WiFiNetworkIsExpirable(network));
    // At most one of the two captive keys is written: the whitelisting one wins, and the plain one
    // appears only when the captive state is not 0. The way back reads a missing key as false.
    if (isTrue(copy->get(kWiFiNetworkWasCaptiveKey).get()))
        record->set(kWiFiSyncKeyIsWhitelistingCaptive, true);
    else if (WiFiNetworkGetCaptiveState(network) != 0)
        record->set(kWiFiSyncKeyIsCaptive, WiFiNetworkIsCaptive(network));
    record->set(kWiFiSyncKeyIsAppBased, WiFiNetworkIsAppBased(network));

    Number* channel = WiFiNetworkGetLastChannel(network);
    std::string guesses[4];
    // Channels 1 to 14 are the 2.4 GHz band, so channel 36 gets guesses and 11 does not. Without a
    // last BSSID there is nothing to guess from.
    if (bssid && channel && channel->int64Value() > 14) {
        if (guessedBSSIDs(bssid->value(), guesses)) {
            for (int i = 0; i < 4; ++i) record->set(kWiFiSyncKeyGuessedBSSID[i], guesses[i]);
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: for 5ghz network <%@> %@: guess1 %@, guess2 %@, guess3 %@, guess4 %@\n", __func__,
                             ssid->value(), bssid->value(), guesses[0], guesses[1], guesses[2], guesses[3]);
        } else {
            // Left open by the format: a BSSID that is not six parts gives no guesses.
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no guesses for <%@> %@\n", __func__, ssid->value(),
                             bssid->value());
        }
    }
    if (WiFiNetworkGetKind(network) == 1) record->set(kWiFiSyncKeyIsDashlinkOnly, true);
    record->set(kWiFiSyncKeyShareMode, static_cast<uint32_t>(WiFiNetworkGetShareMode(network)));
    record->set(kWiFiSyncKeyUserRole, static_cast<uint32_t>(WiFiNetworkGetUserRole(network)));
    WiFiLoggingPrint(kWiFiLogNotice, "%s for <%@>\n", __func__, ssid->value());
    return record.detach();
}

// Builds a property dictionary key by key and makes a network from it. Keys not named here, such
// as "enabled", the guesses and the password, are left behind; a caller that needs them must read
// the record itself.
WiFiNetwork* WiFiNetworkSyncHelperCreateNetworkRef(const Dictionary* record) {
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null cloudNetworkDict\n", __func__);
        return nullptr;
    }
    auto ssid = record->get<String>(kWiFiSyncKeySSID);
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null KNOWNNETSYNC_NETWORKKEY_SSID\n", __func__);
        return nullptr;
    }
    auto properties = Dictionary::make();
    properties->set(kWiFiSyncKeySSID, ssid);
    copyIfPresent(properties.get(), record, kWiFiSyncKeyBSSID);
    copyIfPresent(properties.get(), record, kWiFiSyncKeyAPMode);
    if (auto directed = record->get<Boolean>(kWiFiSyncKeyUserDirected))
        properties->set(kWiFiSyncKeyUserDirected, directed->value());
    if (isTrue(record->get(kWiFiSyncKeyWEP).get())) {
        properties->set(kWiFiSyncKeyWEP, true);
        copyIfPresent(properties.get(), record, "WEPType");
        copyIfPresent(properties.get(), record, "WEP_AUTH_Flags");
    }
    copyIfPresent(properties.get(), record, "WPA_IE");
    copyIfPresent(properties.get(), record, "RSN_IE");
    WiFiLoggingPrint(kWiFiLogNotice, "%s for <%@>\n", __func__, ssid->value());
    // The sync record and the network record spell these two keys differently, so the value moves
    // from SHARE_MODE to ShareMode and from USER_ROLE to UserRole.
    if (auto v = record->get(kWiFiSyncKeyShareMode)) properties->set("ShareMode", v);
    if (auto v = record->get(kWiFiSyncKeyUserRole)) properties->set("UserRole", v);
    if (isTrue(record->get(kWiFiSyncKeyIsWhitelistingCaptive).get())) properties->set(kWiFiNetworkWasCaptiveKey, true);
    if (isTrue(record->get(kWiFiSyncKeyIsCaptive).get())) properties->set(kWiFiNetworkCaptiveKey, true);
    return WiFiNetworkCreate(nullptr, properties.get());
}

// Runs the tests in order and logs the first that fails. The first three flags must be present and
// not true, AP_MODE must be 2 if present, and the last three refuse only when true. Presence
// matters for the first group because a record the builder cut short lacks them and would
// otherwise pass as a plain network.
bool WiFiNetworkSyncHelperIsNetworkSyncable(const Dictionary* record) {
    const char* fn = __func__;
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null syncFormattedNetworkRecord\n", fn);
        return false;
    }
    struct Rule {
        const char* key;
        const char* missing; // null: a missing key passes
        const char* isTrue;
    };
    static const Rule kFlags[] = {
        {kWiFiSyncKeyIsEAP, "%s: missing KNOWNNETSYNC_NETWORKKEY_ISEAP key, not syncable\n",
         "%s: EAP network, not syncable\n"},
        {kWiFiSyncKeyIsCustomized, "%s: missing KNOWNNETSYNC_NETWORKKEY_ISCUSTOMIZED key, not syncable\n",
         "%s: customized network, not syncable\n"},
        {kWiFiSyncKeyIsConfigured, "%s: missing KNOWNNETSYNC_NETWORKKEY_ISCONFIGURED key, not syncable\n",
         "%s: configured network, not syncable\n"},
    };
    for (const Rule& rule : kFlags) {
        auto v = record->get(rule.key);
        if (!v) {
            WiFiLoggingPrint(kWiFiLogNotice, rule.missing, fn);
            return false;
        }
        if (isTrue(v.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, rule.isTrue, fn);
            return false;
        }
    }
    if (auto apMode = record->get(kWiFiSyncKeyAPMode)) {
        auto* n = as<Number>(apMode);
        if (!n || n->int64Value() != 2) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: non-infrastructure network, not syncable\n", fn);
            return false;
        }
    }
    static const Rule kRefusing[] = {
        {kWiFiSyncKeyIsAppBased, nullptr, "%s: app based network, not syncable\n"},
        {kWiFiSyncKeyIsExpirable, nullptr, "%s: expirable network, not syncable\n"},
        {kWiFiSyncKeyIsDashlinkOnly, nullptr, "%s: dashlink only network, not syncable\n"},
    };
    for (const Rule& rule : kRefusing) {
        if (isTrue(record->get(rule.key).get())) {
            WiFiLoggingPrint(kWiFiLogNotice, rule.isTrue, fn);
            return false;
        }
    }
    return true;
}

// WEP is looked at first, then RSN before WPA, so a network with both information elements is
// classed as RSN (3). A null record reads as open (0), the class for which no password is looked
// for.
int WiFiNetworkSyncHelperGetNetworkSecurity(const Dictionary* record) {
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null syncFormattedNetworkRecord\n", __func__);
        return kWiFiSyncSecurityOpen;
    }
    int security = kWiFiSyncSecurityOpen;
    if (isTrue(record->get(kWiFiSyncKeyWEP).get()))
        security = kWiFiSyncSecurityWEP;
    else if (record->contains("RSN_IE"))
        security = kWiFiSyncSecurityRSN;
    else if (record->contains("WPA_IE"))
        security = kWiFiSyncSecurityWPA;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%@> security %d\n", __func__,
                     record->getString(kWiFiSyncKeySSID).value_or("(null)"), security);
    return security;
}

// With a 5 GHz last octet of 3a, a 2.4 GHz BSSID ending in 39 gives 0 and one ending in 3b gives
// 2. The guesses are read as properties of the 5 GHz network; a missing one is skipped.
int WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(const WiFiNetwork* network2Ghz,
                                                                                const WiFiNetwork* network5Ghz) {
    if (!network2Ghz) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network2Ghz\n", __func__);
        return -1;
    }
    if (!network5Ghz) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network5Ghz\n", __func__);
        return -1;
    }
    auto* bssid = as<String>(WiFiNetworkGetProperty(network2Ghz, kWiFiSyncKeyBSSID));
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null bssid\n", __func__);
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        auto* guess = as<String>(WiFiNetworkGetProperty(network5Ghz, kWiFiSyncKeyGuessedBSSID[i]));
        // The guessed octet is written in lower case whatever the case of the BSSID it came from,
        // hence the comparison without case.
        if (guess && strcasecmp(guess->value().c_str(), bssid->value().c_str()) == 0) return i;
    }
    return -1;
}

// Returns 0 for a refused argument, otherwise the manager's result. The reason code marks the
// change as one that came from a sync.
int WiFiNetworkSyncHelperAddNetworkToPlist(WiFiNetwork* network, WiFiManager* manager) {
    if (refusedNetwork(__func__, network, manager)) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
    return WiFiManagerAddNetwork(manager, network, kWiFiSyncAddReason);
}

void WiFiNetworkSyncHelperRemoveNetworkFromPlist(WiFiNetwork* network, WiFiManager* manager) {
    if (refusedNetwork(__func__, network, manager)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
    WiFiManagerRemoveNetwork(manager, network, kWiFiSyncRemoveReason);
}

// Looks at presence and types only; whether the network is syncable is not judged, and keys
// outside the table are ignored. It must run before code that casts entries to Dictionary without
// a check, as applyReceivedKnownNetworks does.
bool WiFiNetworkSyncHelperIsWellFormedRecord(const tessel::prim::Value* value, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    auto* d = value && value->typeID() == Dictionary::staticTypeID() ? static_cast<const Dictionary*>(value) : nullptr;
    if (!d) return *why = "record is not a dictionary", false;
    auto s = d->get(kWiFiSyncKeySSID);
    if (!s || s->typeID() != String::staticTypeID()) return *why = "missing or mistyped SSID_STR", false;
    struct Typed {
        const char* key;
        tessel::prim::TypeID type;
    };
    // Absent keys pass. The SSID is not in the table because it must be present and was tested
    // above.
    const Typed typed[] = {
        {kWiFiSyncKeyBSSID, String::staticTypeID()},          {kWiFiSyncKeyAPMode, tessel::prim::Number::staticTypeID()},
        {kWiFiSyncKeyUserDirected, tessel::prim::Boolean::staticTypeID()}, {kWiFiSyncKeyEnabled, tessel::prim::Boolean::staticTypeID()},
        {kWiFiSyncKeyWEP, tessel::prim::Boolean::staticTypeID()},     {kWiFiSyncKeyIsEAP, tessel::prim::Boolean::staticTypeID()},
        {kWiFiSyncKeyIsConfigured, tessel::prim::Boolean::staticTypeID()}, {kWiFiSyncKeyIsCustomized, tessel::prim::Boolean::staticTypeID()},
        {kWiFiSyncKeyIsExpirable, tessel::prim::Boolean::staticTypeID()},  {kWiFiSyncKeyIsAppBased, tessel::prim::Boolean::staticTypeID()},
        {kWiFiSyncKeyIsCaptive, tessel::prim::Boolean::staticTypeID()},
        {kWiFiSyncKeyIsWhitelistingCaptive, tessel::prim::Boolean::staticTypeID()},
        {kWiFiSyncKeyIsDashlinkOnly, tessel::prim::Boolean::staticTypeID()}, {kWiFiSyncKeyShareMode, tessel::prim::Number::staticTypeID()},
        {kWiFiSyncKeyUserRole, tessel::prim::Number::staticTypeID()},   {kWiFiSyncKeyPassword, String::staticTypeID()},
        {kWiFiSyncKeyGuessedBSSID[0], String::staticTypeID()}, {kWiFiSyncKeyGuessedBSSID[1], String::staticTypeID()},
        {kWiFiSyncKeyGuessedBSSID[2], String::staticTypeID()}, {kWiFiSyncKeyGuessedBSSID[3], String::staticTypeID()},
        {"RSN_IE", Dictionary::staticTypeID()},              {"WPA_IE", Dictionary::staticTypeID()},
    };
    for (const Typed& t : typed) {
        auto v = d->get(t.key);
        if (v && v->typeID() != t.type) return *why = std::string("mistyped ") + t.key, false;
    }
    return true;
}
