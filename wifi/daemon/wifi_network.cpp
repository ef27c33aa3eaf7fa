#include "wifi/daemon/wifi_network.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "wifi/client/wifi_preference_keys.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/driverapi/corvex80211.h"

using tessel::prim::Array;
using tessel::prim::Boolean;
using tessel::prim::Data;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::TypeID;
using tessel::prim::Value;

namespace {

constexpr std::array<std::string_view, 10> kCommonSSIDs = {
    "linksys", "netgear", "NETGEAR", "dlink", "wireless", "default", "Kestrel", "Vellum", "kestrel", "vellum"};

// Secrets of an 802.1X configuration that never leave the record.
constexpr std::array<std::string_view, 3> kFilteredEAPKeys = {"UserPassword", "TLSSaveTrustExceptions",
                                                              "TLSUserTrustProceedCertificateChain"};

template <class T>
T* as(const Ref<Value>& v) {
    if (!v) return nullptr;
    if constexpr (requires { T::staticTypeID(); }) {
        return v->typeID() == T::staticTypeID() ? static_cast<T*>(v.get()) : nullptr;
    } else {
        return dynamic_cast<T*>(v.get());
    }
}

// A value read in place (Dictionary::lookup), as a T when it is one.
template <class T>
const T* as(const Value* v) {
    return v && v->typeID() == T::staticTypeID() ? static_cast<const T*>(v) : nullptr;
}

// The record's own readers look at a shared record in place.
const Dictionary* props(const WiFiNetwork* n) { return n ? n->properties.peek() : nullptr; }

Ref<Value> get(const WiFiNetwork* n, std::string_view key) {
    const Dictionary* d = props(n);
    return d ? d->get(key) : nullptr;
}

bool isTrue(const Value* v) {
    auto* b = as<Boolean>(v);
    return b && b->value();
}
bool isTrue(const Ref<Value>& v) { return isTrue(v.get()); }

// A value read in place (no reference taken), for the tests of a record
// that keep nothing: they run for every scan result more than once.
const Value* peek(const WiFiNetwork* n, std::string_view key) {
    const Dictionary* d = props(n);
    return d ? d->lookup(key) : nullptr;
}

// Number or boolean as an integer; 0 for anything else.
int64_t intOf(const Value* v) {
    if (auto* n = as<Number>(v)) return n->int64Value();
    if (auto* b = as<Boolean>(v)) return b->value() ? 1 : 0;
    return 0;
}
int64_t intOf(const Ref<Value>& v) { return intOf(v.get()); }

// Both absent is equal, one absent differs, else value equality.
bool valuesEqual(const Dictionary* a, const Dictionary* b, std::string_view key) {
    Ref<Value> x = a ? a->get(key) : nullptr;
    Ref<Value> y = b ? b->get(key) : nullptr;
    if (!x || !y) return !x && !y;
    return x->isEqual(*y);
}

// valuesEqual over values read in place.
bool sameValues(const Value* x, const Value* y) {
    if (!x || !y) return !x && !y;
    return x->isEqual(*y);
}

bool isCommonSSIDValue(const Value* ssid) {
    const auto* s = as<String>(ssid);
    if (!s) return false;
    for (auto c : kCommonSSIDs)
        if (s->view() == c) return true;
    return false;
}

const Value* ssidValue(const Dictionary* d) {
    using namespace tessel::prim::literals;
    return d ? d->lookup(*"SSID_STR"_key) : nullptr;
}

bool isCommonSSID(const Dictionary* d) { return isCommonSSIDValue(ssidValue(d)); }

// Equality asks this of every pair it compares: the values are read in
// place, with keys made once.
bool ssidMatches(const Dictionary* a, const Dictionary* b) {
    using namespace tessel::prim::literals;
    const Value* x = ssidValue(a);
    if (!sameValues(x, ssidValue(b))) return false;
    if (!isCommonSSIDValue(x)) return true;
    return sameValues(a ? a->lookup(*"BSSID"_key) : nullptr, b ? b->lookup(*"BSSID"_key) : nullptr);
}

// __WiFiNetworkHasAuthSelector over one element: its RSN selector list, or
// only when that entry is absent its WPA list.
// Every security check of every scan result reads these: the keys are made
// once (their hashes kept) and the values read in place.
bool elementLists(const Dictionary* d, const Ref<String>& element, std::initializer_list<int64_t> selectors) {
    using namespace tessel::prim::literals;
    const auto* ie = d ? as<Dictionary>(d->lookup(*element)) : nullptr;
    if (!ie) return false;
    const Value* entry = ie->lookup(*"IE_KEY_RSN_AUTHSELS"_key);
    if (!entry) entry = ie->lookup(*"IE_KEY_WPA_AUTHSELS"_key);
    const auto* list = as<Array>(entry);
    if (!list) return false;
    for (const auto& v : *list) {
        auto* n = as<Number>(v);
        if (!n) continue;
        for (int64_t s : selectors)
            if (n->int64Value() == s) return true;
    }
    return false;
}

bool hasEAPSelector(const Dictionary* d) {
    using namespace tessel::prim::literals;
    return elementLists(d, "WPA_IE"_key, {1, 0}) || elementLists(d, "RSN_IE"_key, {1, 0, 3, 5});
}
bool hasPSKSelector(const Dictionary* d) {
    using namespace tessel::prim::literals;
    return elementLists(d, "WPA_IE"_key, {2}) || elementLists(d, "RSN_IE"_key, {2, 4, 6});
}
bool dictIsEAP(const Dictionary* d) {
    using namespace tessel::prim::literals;
    return d && (hasEAPSelector(d) || d->contains(*"EnterpriseProfile"_key));
}
int64_t dictWAPI(const Dictionary* d) {
    using namespace tessel::prim::literals;
    return d ? intOf(d->lookup(*"WAPI"_key)) : 0;
}
bool dictIsWAPI(const Dictionary* d) {
    int64_t w = dictWAPI(d);
    return (w & 7) == 7 || (w & 11) == 11;
}
// Kept with the record: its keys are among kKeptAnswerSources.
int securityFlags(const Dictionary* d) {
    if (!d) return 0;
    int flags = 0;
    if (isTrue(d->get("WEP"))) flags |= 1;
    if (hasPSKSelector(d)) flags |= 2;
    if (dictIsEAP(d)) flags |= 4;
    return flags;
}
// Kept with the record as well.
bool dictIsHotspot20(const Dictionary* d) { return d && (d->contains("HOTSPOT20_IE") || d->contains("DomainName")); }

// The two answers the record keeps (see WiFiNetworkProperties); null reads as no record.
int keptSecurityFlags(const WiFiNetwork* n) {
    return n ? n->properties.keptAnswer(WiFiNetworkProperties::kSecurityFlags, securityFlags) : 0;
}
bool keptHotspot20(const WiFiNetwork* n) {
    return n && n->properties.keptAnswer(WiFiNetworkProperties::kHotspot20, dictIsHotspot20) != 0;
}
// The keys those two answers are worked out from.
constexpr std::array<std::string_view, 6> kKeptAnswerSources = {"WEP", "RSN_IE", "WPA_IE", "EnterpriseProfile",
                                                                "HOTSPOT20_IE", "DomainName"};
bool isKeptAnswerSource(std::string_view key) {
    return std::find(kKeptAnswerSources.begin(), kKeptAnswerSources.end(), key) != kKeptAnswerSources.end();
}
// The element lists are the sources whose contents are read: a caller
// given one may change it in place.
bool isElementList(std::string_view key) { return key == "RSN_IE" || key == "WPA_IE"; }

// The record's dictionary for a change of `keys`, made at once.
Dictionary& changing(const WiFiNetwork* n, std::initializer_list<std::string_view> keys) {
    return n->properties.change(std::any_of(keys.begin(), keys.end(), isKeptAnswerSource));
}

Ref<Dictionary> eapConfiguration(const Dictionary* d) {
    Ref<Dictionary> profile = d ? d->getDict("EnterpriseProfile") : nullptr;
    return profile ? profile->getDict("EAPClientConfiguration") : nullptr;
}

std::optional<std::string> firstDomain(const Dictionary* d) {
    Ref<Dictionary> gas = d ? d->getDict("HS20GasResponse") : nullptr;
    Ref<Array> list = gas ? gas->getArray("ANQP_DOMAIN_NAME_LIST") : nullptr;
    if (!list || list->empty()) return std::nullopt;
    if (auto* s = as<String>(list->at(0))) return s->value();
    return std::nullopt;
}

// "AP_MODE" as equality reads it: a record without one is an infrastructure
// network (2), the mode the daemon's own records give and the one known
// networks stored without the key have always been joined in.
const Value* apModeOf(const Dictionary* d) {
    using namespace tessel::prim::literals;
    static const Number* const kInfrastructure = Number::fromInt(2).detach(); // lives as long as the process
    const Value* mode = d ? d->lookup(*"AP_MODE"_key) : nullptr;
    return mode ? mode : kInfrastructure;
}
bool apModesEqual(const Dictionary* a, const Dictionary* b) { return apModeOf(a)->isEqual(*apModeOf(b)); }

bool networksEqual(const WiFiNetwork& a, const WiFiNetwork& b) {
    const Dictionary* x = a.properties.peek();
    const Dictionary* y = b.properties.peek();
    if (ssidMatches(x, y)) {
        using namespace tessel::prim::literals;
        const String& forced = *"forceBGScanParamsCompare"_key;
        if (isTrue(x->lookup(forced)) || isTrue(y->lookup(forced))) {
            if (!valuesEqual(x, y, "BSSID") || !valuesEqual(x, y, "ENTRY_NETWORK") ||
                !valuesEqual(x, y, "EXIT_NETWORK"))
                return false;
        }
        if (!apModesEqual(x, y)) return false;
        int fx = keptSecurityFlags(&a), fy = keptSecurityFlags(&b);
        if (fx == 0 || fy == 0 || (fx & fy)) return (fx == 0) == (fy == 0);
        return false;
    }
    if (!keptHotspot20(&a) || !keptHotspot20(&b)) return false;
    auto sx = x->getString("SSID_STR"), sy = y->getString("SSID_STR");
    auto ax = x->getString("HS20AccountName"), ay = y->getString("HS20AccountName");
    WiFiLoggingPrint(kWiFiLogNotice, "%s: HS20 - ssid1: %@, account1 %@; ssid2: %@, account: %@\n", "__WiFiNetworkEqual",
                     x->get("SSID_STR"), x->get("HS20AccountName"), y->get("SSID_STR"), y->get("HS20AccountName"));
    if (sx && ay && *sx == *ay) return true;
    if (sy && ax && *sy == *ax) return true;
    if (ax && ay) {
        auto dx = firstDomain(x), dy = firstDomain(y);
        if (dx && dy && *dx == *dy) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: found matching domain %@ on two accounts. Accounts are %@ and %@\n",
                             "__WiFiNetworkEqual", *dx, x->get("HS20AccountName"), y->get("HS20AccountName"));
            return true;
        }
    }
    return false;
}

} // namespace

// ---- the record ---------------------------------------------------------------

TypeID WiFiNetwork::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("WiFiNetwork");
    return id;
}
TypeID WiFiNetworkGetTypeID() { return WiFiNetwork::staticTypeID(); }

std::string WiFiNetwork::description() const {
    auto* self = const_cast<WiFiNetwork*>(this);
    String* ssid = WiFiNetworkGetSSID(self);
    return tessel::log::format("%@: isHidden=%d, isEAP=%d, isWPA=%d, isWEP=%d, WAPI=%d, type=%d, enabled=%d",
                               ssid ? ssid->value() : std::string(), WiFiNetworkIsDirected(self) ? 1 : 0,
                               WiFiNetworkIsEAP(this) ? 1 : 0, WiFiNetworkIsWPA(this) ? 1 : 0,
                               WiFiNetworkIsWEP(this) ? 1 : 0, static_cast<int>(dictWAPI(props(this))),
                               WiFiNetworkGetKind(this), WiFiNetworkIsEnabled(this) ? 1 : 0);
}

bool WiFiNetwork::isEqual(const tessel::prim::Object& other) const {
    if (this == &other) return true;
    if (other.typeID() != staticTypeID()) return false;
    return networksEqual(*this, static_cast<const WiFiNetwork&>(other));
}

size_t WiFiNetwork::hash() const {
    // The SSID text (made and stored on first demand): Hotspot 2.0 records
    // matched by account or domain are the one case of equal records that
    // may hash apart.
    String* ssid = WiFiNetworkGetSSID(const_cast<WiFiNetwork*>(this));
    return std::hash<std::string_view>()(ssid ? ssid->view() : std::string_view());
}

Ref<Value> WiFiNetwork::deepCopy() const {
    return Ref<Value>::adopt(WiFiNetworkCreateCopy(nullptr, this));
}

namespace {

// How a new record copies the caller's dictionary.
enum class RecordCopy {
    TopLevel,     // a top level of its own over the caller's nested values
    SharedRecord, // the same, sized to the record: a shared record is mostly read
};

// Room a record of its own gets past its entries (see recordProperties).
constexpr size_t kRecordRoom = 4;

// The dictionary a new record keeps, or nullopt for a value that is not a
// valid record.
std::optional<Ref<Dictionary>> recordProperties(const Value* properties, RecordCopy how) {
    Ref<Dictionary> copy;
    if (properties) {
        if (properties->typeID() != Dictionary::staticTypeID()) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: record is of type %ld!!\n", "__WiFiNetworkIsRecordValid",
                                          static_cast<long>(properties->typeID()));
            return std::nullopt;
        }
        auto* d = static_cast<const Dictionary*>(properties);
        using namespace tessel::prim::literals;
        const Value* ssidStr = d->lookup(*"SSID_STR"_key);
        const Value* ssid = d->lookup(*"SSID"_key);
        if (ssidStr && !as<String>(ssidStr)) return std::nullopt;
        if (ssid && !as<Data>(ssid)) return std::nullopt;
        // The entries taken over as they are held, not looked up one by one;
        // a record of its own gets room for the few keys its handling adds
        // (known settings, marks of the attempt).
        copy = d->copy(how == RecordCopy::SharedRecord ? 0 : kRecordRoom);
    } else {
        copy = Dictionary::make();
    }
    if (isTrue(copy->lookup("HIDDEN_NETWORK"))) {
        copy->remove("HIDDEN_NETWORK");
        copy->set("UserDirected", true);
    }
    return copy;
}

template <class Create>
Array* createArray(const Array* records, Create create) {
    if (!records) return nullptr;
    auto out = Array::make();
    out->reserve(records->size());
    for (const auto& r : *records) {
        auto n = Ref<WiFiNetwork>::adopt(create(r.get()));
        if (n) out->append(n);
    }
    return out.detach();
}

} // namespace

WiFiNetwork* WiFiNetworkCreate(const void*, const Value* properties) {
    auto copy = recordProperties(properties, RecordCopy::TopLevel);
    if (!copy) return nullptr;
    auto* n = new WiFiNetwork;
    n->properties = std::move(*copy);
    return n;
}

WiFiNetwork* WiFiNetworkCreateFromSharedRecord(const Value* properties) {
    // The nested values are read in place until first reached (see
    // WiFiNetworkProperties).
    auto copy = recordProperties(properties, RecordCopy::SharedRecord);
    if (!copy) return nullptr;
    auto* n = new WiFiNetwork;
    n->properties.share(std::move(*copy));
    return n;
}

WiFiNetwork* WiFiNetworkCreateCopy(const void*, const WiFiNetwork* network) {
    if (!network) return nullptr;
    // A copy of a record that still reads a shared record reads it too: the
    // dictionary is changed by neither before each takes its own.
    WiFiNetwork* n;
    if (network->properties.isShared()) {
        n = new WiFiNetwork;
        n->properties.share(Ref<Dictionary>::retain(const_cast<Dictionary*>(network->properties.peek())));
    } else {
        n = WiFiNetworkCreate(nullptr, &network->properties.ownCopy());
    }
    // The same keys, the same answers.
    if (n) n->properties.takeAnswersOf(network->properties);
    return n;
}

void WiFiNetworkProperties::takeCopy() const {
    dict_ = tessel::prim::cast<Dictionary>(dict_->deepCopy());
    shared_ = false;
}

WiFiNetwork* WiFiNetworkFromValue(const Value* value) {
    if (!value || value->typeID() != WiFiNetwork::staticTypeID()) return nullptr;
    return const_cast<WiFiNetwork*>(static_cast<const WiFiNetwork*>(value));
}

Array* WiFiNetworkCreateArrayFromRecords(const Array* records) {
    return createArray(records, [](const Value* r) { return WiFiNetworkCreate(nullptr, r); });
}

Array* WiFiNetworkCreateArrayFromSharedRecords(const Array* records) {
    return createArray(records, WiFiNetworkCreateFromSharedRecord);
}

Array* WiFiNetworkCopyRecordArray(const Array* networks) {
    if (!networks) return nullptr;
    auto out = Array::make();
    for (const auto& v : *networks) {
        if (WiFiNetwork* n = WiFiNetworkFromValue(v.get()))
            out->append(Ref<Dictionary>::adopt(WiFiNetworkCopyRecord(n)));
    }
    return out.detach();
}

Dictionary* WiFiNetworkCopyRecord(const WiFiNetwork* network) {
    if (!network) return nullptr;
    return tessel::prim::cast<Dictionary>(props(network)->deepCopy()).detach();
}

Dictionary* WiFiNetworkCopyMutableRecord(const WiFiNetwork* network) {
    if (!network) return nullptr;
    auto copy = Dictionary::make();
    for (const auto& [k, v] : *network->properties) copy->set(k, v);
    return copy.detach();
}

namespace {
// A copy of a property dictionary without the stored secrets.
Ref<Dictionary> withoutSecrets(const Dictionary& properties) {
    auto copy = tessel::prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(&properties)));
    if (Ref<Dictionary> profile = copy->getDict("EnterpriseProfile")) {
        if (Ref<Dictionary> eap = profile->getDict("EAPClientConfiguration"))
            for (auto key : kFilteredEAPKeys) eap->remove(key);
    }
    // A configuration a client put at the top of the record is filtered too.
    if (Ref<Dictionary> eap = copy->getDict("EAPClientConfiguration"))
        for (auto key : kFilteredEAPKeys) eap->remove(key);
    // A plain-text password set by a caller is never part of a stored record.
    copy->remove("WiFiNetworkPasswordString");
    return copy;
}
} // namespace

Dictionary* WiFiNetworkCopyFilteredRecord(const WiFiNetwork* network) {
    if (!network || !props(network)->contains("SSID_STR")) return nullptr;
    return withoutSecrets(*props(network)).detach();
}

// ---- properties -----------------------------------------------------------------

namespace {

// Secrets of an 802.1X network live in its profile's EAP configuration,
// never at the top of the record.
constexpr std::array<std::string_view, 5> kEAPSecretKeys = {"UserName", "UserPassword", "UserPasswordCredstoreItemID",
                                                            "OneTimeUserPassword", "AcceptEAPTypes"};

// Every property read asks isEAPSecretKey: most keys are told apart by
// their first letter.
constexpr bool mayBeEAPSecretKey(std::string_view key) {
    return !key.empty() && (key[0] == 'U' || key[0] == 'O' || key[0] == 'A');
}
static_assert(std::all_of(kEAPSecretKeys.begin(), kEAPSecretKeys.end(), mayBeEAPSecretKey));

bool isEAPSecretKey(std::string_view key) {
    if (!mayBeEAPSecretKey(key)) return false;
    return std::find(kEAPSecretKeys.begin(), kEAPSecretKeys.end(), key) != kEAPSecretKeys.end();
}

Ref<Dictionary> shallowCopy(const Dictionary& d) {
    auto copy = Dictionary::make();
    copy->reserve(d.size());
    for (const auto& [k, v] : d) copy->set(k, v);
    return copy;
}

Ref<Dictionary> oneSelectorElement(const char* listKey, int64_t selector) {
    return tessel::prim::dict({{listKey, tessel::prim::array({selector})}});
}

// Replaces both security elements by one-selector ones (RSN first).
void setSelector(Dictionary& d, int64_t selector) {
    d.set("RSN_IE", oneSelectorElement("IE_KEY_RSN_AUTHSELS", selector));
    d.set("WPA_IE", oneSelectorElement("IE_KEY_WPA_AUTHSELS", selector));
}

void setWPA(Dictionary& d, bool wpa) {
    if (wpa) {
        setSelector(d, d.contains("EnterpriseProfile") ? 0 : 2);
    } else {
        d.remove("RSN_IE");
        d.remove("WPA_IE");
    }
}

} // namespace

namespace {

// GetProperty's and SetProperty's work. `shared`, when given, is `key` as a
// string another record holds: it is looked up by the hash it keeps, and a
// plain property set keeps it rather than making a string of its own.
// With `presenceOnly`, the caller only tells whether the property is there:
// a container is not handed out for a change.
Value* getProperty(const WiFiNetwork* network, std::string_view key, const String* shared, bool presenceOnly = false) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", "WiFiNetworkGetProperty");
        return nullptr;
    }
    if (isEAPSecretKey(key)) {
        Ref<Dictionary> eap = eapConfiguration(props(network));
        return eap ? eap->get(key).get() : nullptr;
    }
    // Leaves are immutable and read in place; a container is handed out of
    // the record's own copy, as the caller may change it.
    const Value* value = shared ? props(network)->lookup(*shared) : props(network)->lookup(key);
    if (!value || presenceOnly) return const_cast<Value*>(value);
    const auto type = value->typeID();
    if (type == Dictionary::staticTypeID() || type == Array::staticTypeID() || type == tessel::prim::Set::staticTypeID())
        return (isElementList(key) ? *network->properties : network->properties.ownCopy()).get(key).get();
    return const_cast<Value*>(value);
}

void setProperty(WiFiNetwork* network, std::string_view key, const Ref<String>* shared, const Value* value) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", "WiFiNetworkSetProperty");
        return;
    }
    // A secret of the EAP configuration is set in a new "EnterpriseProfile".
    Dictionary& d = changing(network, {isEAPSecretKey(key) ? std::string_view("EnterpriseProfile") : key});
    if (isEAPSecretKey(key)) {
        Ref<Dictionary> profile = d.getDict("EnterpriseProfile");
        if (!profile) return;
        auto profileCopy = shallowCopy(*profile);
        if (Ref<Dictionary> eap = profile->getDict("EAPClientConfiguration")) {
            auto eapCopy = shallowCopy(*eap);
            if (value)
                eapCopy->set(key, Ref<Value>::retain(const_cast<Value*>(value)));
            else
                eapCopy->remove(key);
            profileCopy->set("EAPClientConfiguration", eapCopy);
        }
        d.set("EnterpriseProfile", profileCopy);
        return;
    }
    if (!value)
        d.remove(key);
    else if (shared)
        d.set(*shared, Ref<Value>::retain(const_cast<Value*>(value)));
    else
        d.set(key, Ref<Value>::retain(const_cast<Value*>(value)));
    // The security elements follow the profile, unless they name 802.1X already.
    if (key == "EnterpriseProfile" && !hasEAPSelector(&d)) setWPA(d, hasPSKSelector(&d));
}

} // namespace

Value* WiFiNetworkGetProperty(const WiFiNetwork* network, std::string_view key) {
    return getProperty(network, key, nullptr);
}

void WiFiNetworkSetProperty(WiFiNetwork* network, std::string_view key, const Value* value) {
    setProperty(network, key, nullptr, value);
}

void WiFiNetworkAddMissingProperties(WiFiNetwork* network, const Dictionary* source) {
    if (!network || !source) return;
    for (const auto& [key, value] : *source) {
        auto* name = as<String>(key);
        if (!name || getProperty(network, name->view(), name, true)) continue;
        const auto held = Ref<String>::retain(name);
        setProperty(network, name->view(), &held, tessel::prim::deepCopy(value).get());
    }
}

int64_t WiFiNetworkGetIntProperty(const WiFiNetwork* network, std::string_view key) {
    return network ? intOf(Ref<Value>::retain(WiFiNetworkGetProperty(network, key))) : 0;
}

void WiFiNetworkSetIntProperty(WiFiNetwork* network, std::string_view key, int64_t value) {
    WiFiNetworkSetProperty(network, key, tessel::prim::num(value).get());
}

double WiFiNetworkGetDoubleProperty(const WiFiNetwork* network, std::string_view key) {
    auto* n = network ? dynamic_cast<Number*>(WiFiNetworkGetProperty(network, key)) : nullptr;
    return n ? n->doubleValue() : 0;
}

void WiFiNetworkSetDoubleProperty(WiFiNetwork* network, std::string_view key, double value) {
    WiFiNetworkSetProperty(network, key, Number::fromDouble(value).get());
}

void WiFiNetworkRemoveInternalProperties(WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", "WiFiNetworkRemoveInternalProperties");
        return;
    }
    for (auto key : {"enabled", "lastAutoJoined", "lastJoined", "lastRoamed"}) changing(network, {key}).remove(key);
}

void WiFiNetworkLogNetworks(const Array* networks) {
    if (!networks) return;
    for (const auto& v : *networks)
        if (WiFiNetwork* n = WiFiNetworkFromValue(v.get()))
            WiFiLoggingPrint(kWiFiLogNotice, "%@\n", withoutSecrets(*props(n)).get());
}

void WiFiNetworkMergeProperties(WiFiNetwork* network, const Dictionary* source) {
    // A record merged with its own dictionary stays as it is.
    if (!network || !source || source->empty() || source == network->properties.peek()) return;
    bool sourceHadLeaky = false;
    for (const auto& [k, v] : *source) {
        auto* key = as<String>(k);
        std::string_view name = key ? key->view() : std::string_view();
        if (name == "LEAKY_AP_LEARNED_DATA") {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Found CORVEX80211KEY_LEAKY_AP_LEARNED_DATA for network %@\n",
                             "WiFiNetworkMergeProperties", network);
            sourceHadLeaky = true;
        }
        if (name == "SSID_STR" && dictIsHotspot20(props(network))) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: skip SSID merge for hs20 network %@\n", "WiFiNetworkMergeProperties",
                             network);
            continue;
        }
        if (name == "BEACON_PROBE_INFO_PER_BSSID_LIST" && props(network)->contains(name)) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: OtaSystemInfo skip kWiFiOtaSystemInfoBeaconProbeList merge for network %@\n",
                             "WiFiNetworkMergeProperties", network);
            continue;
        }
        changing(network, {name}).set(k, v);
    }
    if (!sourceHadLeaky && props(network)->contains("LEAKY_AP_LEARNED_DATA")) {
        changing(network, {"LEAKY_AP_LEARNED_DATA"}).remove("LEAKY_AP_LEARNED_DATA");
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Removing CORVEX80211KEY_LEAKY_AP_LEARNED_DATA for network %@\n",
                         "WiFiNetworkMergeProperties", network);
    }
}

void WiFiNetworkMerge(WiFiNetwork* network, const WiFiNetwork* other) {
    if (other) WiFiNetworkMergeProperties(network, &other->properties.ownCopy());
}

// ---- identity ---------------------------------------------------------------------

String* WiFiNetworkGetSSID(WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network ref\n", __func__);
        return nullptr;
    }
    // Read in place with the key made once: nearly every step of a scan's
    // handling asks for the name.
    using namespace tessel::prim::literals;
    if (auto* s = as<String>(props(network)->lookup(*"SSID_STR"_key))) return const_cast<String*>(s);
    Dictionary& d = changing(network, {"SSID_STR"});
    std::string text;
    if (Ref<Data> bytes = d.getData("SSID")) {
        auto b = bytes->bytes();
        std::string raw(b.begin(), b.end());
        auto made = String::make(raw);
        // Bytes that are not UTF-8 are read as Latin-1, which maps every byte.
        bool utf8 = true;
        for (size_t i = 0; i < raw.size() && utf8;) {
            unsigned char c = static_cast<unsigned char>(raw[i]);
            size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (!len || i + len > raw.size()) utf8 = false;
            for (size_t j = 1; utf8 && j < len; ++j)
                if ((static_cast<unsigned char>(raw[i + j]) >> 6) != 2) utf8 = false;
            i += len ? len : 1;
        }
        if (utf8) {
            text = raw;
        } else {
            for (unsigned char c : raw) {
                if (c < 0x80) {
                    text += static_cast<char>(c);
                } else {
                    text += static_cast<char>(0xC0 | (c >> 6));
                    text += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
        }
    }
    d.set("SSID_STR", text);
    return as<String>(d.get("SSID_STR"));
}

Data* WiFiNetworkGetSSIDData(WiFiNetwork* network) {
    if (!network) return nullptr;
    if (Ref<Value> b = props(network)->get("SSID"); as<Data>(b)) return as<Data>(b);
    String* s = WiFiNetworkGetSSID(network);
    if (!s) return nullptr;
    Dictionary& d = changing(network, {"SSID"});
    d.set("SSID", Data::make(s->value().data(), s->value().size()));
    return as<Data>(d.get("SSID"));
}

bool WiFiNetworkHasCommonSSID(const WiFiNetwork* network) { return isCommonSSID(props(network)); }

bool WiFiNetworkHasEmptySSID(const WiFiNetwork* network) {
    String* ssid = network ? WiFiNetworkGetSSID(const_cast<WiFiNetwork*>(network)) : nullptr;
    return !ssid || ssid->value().empty() || ssid->value() == " ";
}

bool WiFiNetworkHasNoMapSuffix(WiFiNetwork* network) {
    String* ssid = WiFiNetworkGetSSID(network);
    return ssid && ssid->view().ends_with("_nomap");
}

bool WiFiNetworkHasSameSSID(const WiFiNetwork* a, const WiFiNetwork* b) {
    return a && b && valuesEqual(props(a), props(b), "SSID_STR");
}

bool WiFiNetworkIsSameSSIDAndMode(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (!a || !b) return false;
    return ssidMatches(props(a), props(b)) && apModesEqual(props(a), props(b));
}

bool WiFiNetworkIsEqual(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (!a || !b) return false;
    return a->isEqual(*b);
}

long WiFiNetworkGetIndexInArray(const Array* networks, const WiFiNetwork* network) {
    if (!networks || !network) return -1;
    for (size_t i = 0; i < networks->size(); ++i) {
        WiFiNetwork* n = WiFiNetworkFromValue(networks->at(i).get());
        if (n && valuesEqual(props(n), props(network), "SSID_STR")) return static_cast<long>(i);
    }
    return -1;
}

long WiFiNetworkGetIndexOfEqualInArray(const Array* networks, const WiFiNetwork* network, size_t from) {
    if (!networks || !network) return -1;
    for (size_t i = from; i < networks->size(); ++i)
        if (WiFiNetwork* n = WiFiNetworkFromValue(networks->at(i).get()); n && WiFiNetworkIsEqual(n, network))
            return static_cast<long>(i);
    return -1;
}

// ---- security ------------------------------------------------------------------------

int __WiFiNetworkGetSecurityFlags(const Dictionary* properties) { return securityFlags(properties); }
bool __WiFiNetworkIsEAP(const Dictionary* properties) { return dictIsEAP(properties); }
int64_t __WiFiNetworkGetWAPI(const Dictionary* properties) { return dictWAPI(properties); }
int WiFiNetworkGetSecurityFlags(const WiFiNetwork* network) { return keptSecurityFlags(network); }

bool WiFiNetworkHasCompatibleSecurity(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (!a || !b) return false;
    int fa = keptSecurityFlags(a), fb = keptSecurityFlags(b);
    if (fa == 0 || fb == 0) return fa == fb;
    return (fa & fb) != 0;
}

// The kept flags answer these three: 1 is "WEP", 2 a personal selector, 4 802.1X.
bool WiFiNetworkIsWEP(const WiFiNetwork* network) { return keptSecurityFlags(network) & 1; }
bool WiFiNetworkIsWPA(const WiFiNetwork* network) { return keptSecurityFlags(network) & 2; }
bool WiFiNetworkIsWAPIPSK(const WiFiNetwork* network) { return (dictWAPI(props(network)) & 7) == 7; }
bool WiFiNetworkIsWAPICERT(const WiFiNetwork* network) { return (dictWAPI(props(network)) & 11) == 11; }
bool WiFiNetworkIsWAPI(const WiFiNetwork* network) { return dictIsWAPI(props(network)); }
bool WiFiNetworkIsEAP(const WiFiNetwork* network) {
    return network && !dictIsWAPI(props(network)) && (keptSecurityFlags(network) & 4);
}
bool WiFiNetworkIsOpen(const WiFiNetwork* network) {
    return !WiFiNetworkIsWPA(network) && !WiFiNetworkIsWEP(network) && !WiFiNetworkIsEAP(network) &&
           !WiFiNetworkIsWAPI(network);
}

namespace {
Ref<Array> acceptedEAPTypes(const WiFiNetwork* network) {
    Ref<Dictionary> eap = eapConfiguration(props(network));
    return eap ? eap->getArray("AcceptEAPTypes") : nullptr;
}
bool listsEAPType(const Array* types, int64_t type) {
    if (types)
        for (const auto& t : *types)
            if (as<Number>(t) && intOf(t) == type) return true;
    return false;
}
} // namespace

bool WiFiNetworkAcceptsEAPType(const WiFiNetwork* network, int64_t type) {
    return WiFiNetworkIsEAP(network) && listsEAPType(acceptedEAPTypes(network).get(), type);
}
bool WiFiNetworkAcceptsEAPTLS(const WiFiNetwork* network) { return WiFiNetworkAcceptsEAPType(network, 13); }

bool WiFiNetworkRequiresPassword(const WiFiNetwork* network) {
    if (!network) return false;
    if (WiFiNetworkIsEAP(network)) {
        // Certificates and SIMs need no secret from the user.
        Ref<Array> types = acceptedEAPTypes(network);
        return !listsEAPType(types.get(), 13) && !listsEAPType(types.get(), 18);
    }
    if (WiFiNetworkIsWPA(network) || WiFiNetworkIsWEP(network)) return true;
    return WiFiNetworkIsWAPI(network);
}

bool WiFiNetworkRequiresUsername(const WiFiNetwork* network) {
    if (!WiFiNetworkIsEAP(network)) return false;
    Ref<Array> types = acceptedEAPTypes(network);
    if (!types) return true;
    return !listsEAPType(types.get(), 13) && !listsEAPType(types.get(), 18);
}

bool WiFiNetworkRequiresOneTimePassword(const WiFiNetwork* network) {
    Ref<Dictionary> eap = eapConfiguration(props(network));
    return eap && isTrue(eap->get("OneTimeUserPassword"));
}

bool WiFiNetworkCanExposeIMSI(const WiFiNetwork* network) {
    const char* fn = "WiFiNetworkCanExposeIMSI";
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
        return false;
    }
    if (!WiFiNetworkAcceptsEAPType(network, 18) && !WiFiNetworkAcceptsEAPType(network, 23) &&
        !WiFiNetworkAcceptsEAPType(network, 50)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not applicable to this EAP type\n", fn);
        return false;
    }
    Ref<Value> profile = props(network)->get("EnterpriseProfile");
    if (!profile) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no eapProfile for %@\n", fn, network);
        return false;
    }
    Ref<Dictionary> eap = eapConfiguration(props(network));
    if (!eap) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid EAP client configuration\n", fn);
        return false;
    }
    if (Ref<Value> privacy = eap->get("EAPSIMAKAEncryptedIdentityEnabled")) return intOf(privacy) == 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: missing encrypted identity key\n", fn);
    return true;
}

void WiFiNetworkSetWEP(WiFiNetwork* network, bool wep) {
    WiFiNetworkSetProperty(network, "WEP", Boolean::get(wep).get());
}

void WiFiNetworkSetWPA(WiFiNetwork* network, bool wpa) {
    if (network) setWPA(network->properties.change(), wpa);
}

void WiFiNetworkSetEAP(WiFiNetwork* network, bool eap) {
    if (!network) return;
    Dictionary& d = network->properties.change();
    if (eap) {
        setSelector(d, 1);
        return;
    }
    for (auto key : {"RSN_IE", "WPA_IE", "EnterpriseProfile"}) d.remove(key);
}

Dictionary* WiFiNetworkCopyPreparedEAPProfile(WiFiNetwork* network) {
    Ref<Dictionary> profile = network ? network->properties.ownCopy().getDict("EnterpriseProfile") : nullptr;
    if (!profile) return nullptr;
    auto prepared = shallowCopy(*profile);
    prepared->set("EnableUserInterface", false);
    if (Ref<Dictionary> eap = profile->getDict("EAPClientConfiguration")) {
        auto config = shallowCopy(*eap);
        Ref<String> password;
        if (WiFiNetworkIsHotspot20(network))
            if (auto account = as<String>(props(network)->get("HS20AccountName")))
                password = Ref<String>::adopt(WiFiSecurityCopyPassword(account));
        // A client's join passphrase for this join wins over the stored one.
        if (!password) password = Ref<String>::adopt(WiFiNetworkCopyJoinPassword(network));
        // Else the item the configuration names: a Hotspot 2.0 account's is
        // stored under the account's own name, not the joined network's.
        if (!password)
            if (auto item = as<String>(eap->get("UserPasswordCredstoreItemID")))
                password = Ref<String>::adopt(WiFiSecurityCopyPassword(item));
        if (password) config->set("UserPassword", password);
        prepared->set("EAPClientConfiguration", config);
    }
    return prepared.detach();
}

// ---- name, visibility, captive state ---------------------------------------------------

bool WiFiNetworkIsAdHoc(const WiFiNetwork* network) {
    return static_cast<int16_t>(intOf(peek(network, "AP_MODE"))) == 1;
}

bool WiFiNetworkIsHidden(const WiFiNetwork* network) {
    if (!network) return false;
    if (intOf(get(network, "HIDDEN_NETWORK")) || intOf(get(network, "scanWasDirected"))) return true;
    // The SSID as the record would make it, without storing it: callers
    // tell a record that never had a name from one with an empty name.
    if (auto s = props(network)->getString("SSID_STR")) return s->empty() || *s == " ";
    Ref<Data> b = props(network)->getData("SSID");
    return !b || b->size() == 0 || (b->size() == 1 && b->bytes()[0] == ' ');
}

bool WiFiNetworkIsDirected(WiFiNetwork* network) {
    if (!network) return false;
    if (intOf(get(network, "UserDirected"))) return true;
    if (WiFiNetworkIsHidden(network)) {
        changing(network, {"UserDirected"}).set("UserDirected", true);
        return true;
    }
    return false;
}

void WiFiNetworkSetDirected(WiFiNetwork* network, bool directed) {
    WiFiNetworkSetProperty(network, "UserDirected", Boolean::get(directed).get());
}

int WiFiNetworkGetCaptiveState(const WiFiNetwork* network) {
    Ref<Value> v = get(network, kWiFiNetworkCaptiveKey);
    if (!v) return 0;
    return isTrue(v) ? 2 : 1;
}
bool WiFiNetworkWasCaptive(const WiFiNetwork* network) { return isTrue(get(network, kWiFiNetworkWasCaptiveKey)); }
bool WiFiNetworkIsCaptive(const WiFiNetwork* network) { return isTrue(peek(network, kWiFiNetworkCaptiveKey)); }
bool WiFiNetworkIsCaptiveBypass(const WiFiNetwork* network) { return isTrue(get(network, skein::kWiFiCaptiveBypassKey)); }

// ---- radio facts ------------------------------------------------------------------------

Number* WiFiNetworkGetChannel(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", "WiFiNetworkGetChannel");
        return nullptr;
    }
    return as<Number>(props(network)->get("CHANNEL"));
}

uint16_t WiFiNetworkGetChannelWidthInMHz(const WiFiNetwork* network) {
    const char* fn = "WiFiNetworkGetChannelWidthInMHz";
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
        return 0;
    }
    Ref<Value> width = props(network)->get("CHANNEL_WIDTH");
    if (!width) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null CORVEX80211KEY_CHANNEL_WIDTH\n", fn);
        return 0;
    }
    return static_cast<uint16_t>(static_cast<int16_t>(intOf(width)));
}

int64_t WiFiNetworkGetPhyMode(const WiFiNetwork* network) { return intOf(get(network, "PHY_MODE")); }

void WiFiNetworkGetRates(const WiFiNetwork* network, Array** list, int32_t* maximum) {
    if (list) *list = nullptr;
    if (!maximum) return;
    *maximum = INT32_MIN;
    Ref<Array> rates = props(network) ? props(network)->getArray("RATES") : nullptr;
    if (!rates) return;
    for (const auto& r : *rates) {
        auto* n = as<Number>(r);
        if (!n) continue;
        const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(n->int64Value(), INT32_MIN, INT32_MAX));
        if (v > *maximum) *maximum = v;
    }
    if (*maximum >= 38) *maximum = 37;
}

bool WiFiNetworkIsFullyLoaded(const WiFiNetwork* network) {
    auto caps = tessel::prim::cast<Dictionary>(get(network, "EXT_CAPS"));
    auto load = tessel::prim::cast<Dictionary>(get(network, "QBSS_LOAD_IE"));
    auto btm = caps ? tessel::prim::cast<Number>(caps->get("BSS_TRANS_MGMT")) : nullptr;
    // Many access points advertise transition management without a load
    // element: the element is looked at only when it is there.
    if (!btm || static_cast<uint8_t>(btm->int64Value()) == 0 || !load) return false;
    auto stations = tessel::prim::cast<Number>(load->get("QBSS_STA_COUNT"));
    if (!load->get("QBSS_CHAN_UTIL") || !stations) return false;
    // The count is 16 bits; drivers give it signed or unsigned.
    return static_cast<uint16_t>(stations->int64Value()) == 0xFFFF;
}


namespace {

// The first element of `id` in the record's "IE" bytes that `match` accepts
// (id, length and body checked first), with its length; the walk never
// reads past the end.
template <class Match>
const uint8_t* findElement(const Dictionary* d, uint8_t id, Match match, size_t* length = nullptr) {
    Ref<Data> ie = d ? d->getData("IE") : nullptr;
    if (!ie) return nullptr;
    const uint8_t* bytes = ie->bytes().data();
    const size_t size = ie->size();
    for (size_t offset = 0; offset + 2 <= size;) {
        const size_t elementLength = bytes[offset + 1];
        if (elementLength > size - offset - 2) return nullptr;
        const uint8_t* body = bytes + offset + 2;
        if (bytes[offset] == id && match(body, elementLength)) {
            if (length) *length = elementLength;
            return body;
        }
        offset += 2 + elementLength;
    }
    return nullptr;
}

// The maker's vendor element of the given length and subtype bytes.
const uint8_t* corvexElement(const Dictionary* d, size_t length, std::array<uint8_t, 4> subtype) {
    const uint8_t prefix[7] = {kCorvexOUI[0], kCorvexOUI[1], kCorvexOUI[2], subtype[0], subtype[1], subtype[2], subtype[3]};
    return findElement(d, 221, [&](const uint8_t* body, size_t n) {
        return n == length && std::equal(prefix, prefix + sizeof prefix, body);
    });
}

// Wake-on-wireless, with the check of the "IE" value's type.
bool wowAllowed(const Dictionary* d) {
    Ref<Value> ie = d ? d->get("IE") : nullptr;
    if (!ie) return true;
    if (!as<Data>(ie)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: bad ieList type %ld\n", "__WiFiNetworkIsWoWAllowed",
                                      static_cast<long>(ie->typeID()));
        return true;
    }
    const uint8_t* body = corvexElement(d, 10, {0x06, 0x01, 0x01, 0x03});
    return !body || (body[7] & 1) == 0;
}

} // namespace

bool __WiFiNetworkIsWoWAllowed(const Dictionary* properties) { return wowAllowed(properties); }

bool WiFiNetworkIsWoWAllowed(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null network.\n", "WiFiNetworkIsWoWAllowed");
        return true;
    }
    return wowAllowed(props(network));
}

bool WiFiNetworkIsCorvexPersonalHotspot(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null network.\n", "WiFiNetworkIsCorvexPersonalHotspot");
        return false;
    }
    return !wowAllowed(props(network));
}

bool __WiFiNetworkGetBtMacFromIe(const WiFiNetwork* network, uint8_t out[6]) {
    const uint8_t* body = corvexElement(props(network), 13, {0x06, 0x02, 0x01, 0x06});
    if (!body || !out) return false;
    std::copy(body + 7, body + 13, out);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: BT MAC found in Corvex IE %02X:%02X:%02X:%02X:%02X:%02X\n",
                     "__WiFiNetworkGetBtMacFromIe", out[0], out[1], out[2], out[3], out[4], out[5]);
    return true;
}

bool WiFiNetworkGetCountryCodeFromIe(const WiFiNetwork* network, uint8_t* out, size_t* size) {
    if (!out || !size || *size < 3) return false;
    const uint8_t* body = findElement(props(network), 7, [](const uint8_t*, size_t n) { return n > 2; });
    if (!body) return false;
    std::copy(body, body + 3, out);
    *size = 3;
    return true;
}

bool WiFiNetworkSupportsDashlink(const WiFiNetwork* network) {
    const auto* vendor = as<Dictionary>(peek(network, "CORVEX_DEVICE_IE"));
    if (vendor && isTrue(vendor->lookup("CORVEX_DEVICE_IE_FEATURE_SUPPORTS_DASHLINK"))) return true;
    return isTrue(peek(network, "DASHLINK_NETWORK"));
}

int WiFiNetworkGetKind(const WiFiNetwork* network) {
    if (!network) return 0;
    if (WiFiNetworkIsHotspot20(network)) return 3;
    if (!isTrue(get(network, "DASHLINK_NETWORK"))) return 0;
    return (get(network, "lastJoined") || get(network, "PayloadUUID")) ? 2 : 1;
}

void WiFiNetworkClearDashlinkProperties(WiFiNetwork* network) {
    WiFiNetworkSetProperty(network, "DASHLINK_NETWORK", nullptr);
    WiFiNetworkSetProperty(network, "DASHLINK_UUID", nullptr);
}

bool WiFiNetworkIsHotspotInCarOrChargeable(const WiFiNetwork* network) {
    return WiFiNetworkIsCorvexPersonalHotspot(network) || WiFiNetworkSupportsDashlink(network) ||
           WiFiNetworkIsChargeablePublicNetwork(network);
}

// ---- Hotspot 2.0 and public hotspots -----------------------------------------------------

bool WiFiNetworkIsHotspot20(const WiFiNetwork* network) { return keptHotspot20(network); }
bool WiFiNetworkHasDomainName(const WiFiNetwork* network) { return get(network, "DomainName") != nullptr; }
bool WiFiNetworkIsHS20Provisioned(const WiFiNetwork* network) { return isTrue(get(network, "HS20ProvisionedNetwork")); }
void WiFiNetworkSetHS20Provisioned(WiFiNetwork* network, bool provisioned) {
    WiFiNetworkSetProperty(network, "HS20ProvisionedNetwork", Boolean::get(provisioned).get());
}
bool WiFiNetworkIsHS20HomeOperator(const WiFiNetwork* network) {
    return isTrue(peek(network, "HS20HomeOperatorNetwork"));
}
void WiFiNetworkSetHS20HomeOperator(WiFiNetwork* network, bool homeOperator) {
    WiFiNetworkSetProperty(network, "HS20HomeOperatorNetwork", Boolean::get(homeOperator).get());
}
void WiFiNetworkSetHS2NetworkBadge(WiFiNetwork* network, const String* badge) {
    WiFiNetworkSetProperty(network, "HS2NetworkBadge", badge);
}
String* WiFiNetworkGetHS2NetworkBadge(const WiFiNetwork* network) {
    if (auto* badge = as<String>(get(network, "HS2NetworkBadge"))) return badge;
    return WiFiNetworkGetANQPOperatorName(network);
}
// Containers handed out come from the record's own copy: callers may change them.
Dictionary* WiFiNetworkGetHS20GasResponse(const WiFiNetwork* network) {
    return network ? as<Dictionary>(network->properties.ownCopy().get("HS20GasResponse")) : nullptr;
}
namespace {
// The two lists as the record's own readers see them, read in place.
const Dictionary* gasResponse(const WiFiNetwork* network) { return as<Dictionary>(get(network, "HS20GasResponse")); }
const Array* knownBssList(const WiFiNetwork* network) { return as<Array>(get(network, "networkKnownBSSListKey")); }
} // namespace
void WiFiNetworkSetHS20GasResponse(WiFiNetwork* network, const Dictionary* response) {
    WiFiNetworkSetProperty(network, "HS20GasResponse", nullptr);
    if (response) WiFiNetworkSetProperty(network, "HS20GasResponse", response);
}

String* WiFiNetworkGetANQPOperatorName(const WiFiNetwork* network) {
    const Dictionary* gas = gasResponse(network);
    Ref<Array> names = gas ? gas->getArray("ANQP_OPERATOR_NAMES_LIST") : nullptr;
    if (!names || names->empty()) return nullptr;
    auto* first = as<Dictionary>(names->at(0));
    return first ? as<String>(first->get("ANQP_OPERATOR_NAME")) : nullptr;
}

String* WiFiNetworkGetANQPDomainName(const WiFiNetwork* network) {
    const Dictionary* gas = gasResponse(network);
    Ref<Array> domains = gas ? gas->getArray("ANQP_DOMAIN_NAME_LIST") : nullptr;
    if (!domains || domains->empty()) return nullptr;
    return as<String>(domains->at(0));
}

namespace {
constexpr std::array<const char*, 3> kHS20Lists = {"RoamingConsortiumOIs", "NaiRealmName", "MCCandMNC"};
}

Dictionary* WiFiNetworkCopyHS20Properties(const WiFiNetwork* network) {
    if (!network) return nullptr;
    auto out = Dictionary::make();
    for (const char* key : {"DomainName", "DisplayedOperatorName", kHS20Lists[0], kHS20Lists[1], kHS20Lists[2]})
        if (Ref<Value> v = network->properties.ownCopy().get(key)) out->set(key, v);
    return out.detach();
}

void WiFiNetworkAppendHS20Description(const WiFiNetwork* network, std::string* text) {
    if (!network || !text) return;
    const Dictionary& d = *props(network);
    auto describe = [](const Ref<Value>& v) { return v->description(); };
    if (Ref<Value> domain = d.get("DomainName")) *text += "\nDomain name " + describe(domain);
    constexpr std::array<const char*, 3> headings = {"\nRoaming Consortium OI ", "\nNAI Realm Name ", "\n3GPP MCC&MNC "};
    for (size_t i = 0; i < kHS20Lists.size(); ++i) {
        Ref<Array> list = d.getArray(kHS20Lists[i]);
        if (!list || list->empty()) continue;
        *text += headings[i];
        for (const auto& element : *list) *text += (element ? describe(element) : std::string()) + " ";
    }
    if (Ref<Value> name = d.get("DisplayedOperatorName")) *text += "\nFriendly Operator Name " + describe(name);
}

namespace {
// The interworking element's access-network type; 255 when it cannot be read.
uint8_t accessNetworkType(const WiFiNetwork* network) {
    Ref<Dictionary> interworking = props(network) ? props(network)->getDict("11U_INTERWORKING_IE") : nullptr;
    auto* type = interworking ? as<Number>(interworking->get("INTERWORKING_ACCESS_NETWORK_TYPE")) : nullptr;
    return type ? static_cast<uint8_t>(type->int64Value()) : 255;
}
} // namespace

bool WiFiNetworkIsPublicAccessNetwork(const WiFiNetwork* network) {
    const uint8_t type = accessNetworkType(network);
    return type == 2 || type == 3;
}
bool WiFiNetworkIsChargeablePublicNetwork(const WiFiNetwork* network) { return accessNetworkType(network) == 2; }

int WiFiNetworkGetAdvertisedNetworkType(const WiFiNetwork* network) {
    const uint8_t shifted = static_cast<uint8_t>(accessNetworkType(network) + 1);
    if (shifted <= 6) return shifted;
    if (shifted == 17) return 7;
    if (shifted == 18) return 8;
    WiFiLoggingPrintWithSystemLog(
        kWiFiLogError, "%s unhandled type trying to convert from corvex8021_access_network_t -> WiFiAdvertisedNetworkType\n",
        "WiFiNetworkGetAdvertisedNetworkType");
    return 0;
}

bool WiFiNetworkIsLegacyHotspot(const WiFiNetwork* network) {
    if (!network || peek(network, "DomainName")) return false;
    if (isTrue(peek(network, "IsHotspot")) || isTrue(peek(network, kWiFiNetworkCaptiveKey))) return true;
    // SIM-based EAP (types 18 and 23): the security and the accepted types
    // read once for both.
    if (WiFiNetworkIsEAP(network)) {
        const Ref<Array> types = acceptedEAPTypes(network);
        if (listsEAPType(types.get(), 18) || listsEAPType(types.get(), 23)) return true;
    }
    return WiFiNetworkIsPublicAccessNetwork(network);
}

bool WiFiNetworkIsLikelyHotspot(const WiFiNetwork* network) {
    return isTrue(get(network, "IsHotspot")) || WiFiNetworkIsLegacyHotspot(network) || WiFiNetworkIsHotspot20(network);
}

namespace {
float strengthOf(const WiFiNetwork* n) { return static_cast<float>(WiFiNetworkGetDoubleProperty(n, "Strength")); }

int compareStrength(const WiFiNetwork* a, const WiFiNetwork* b) {
    const float sa = strengthOf(a), sb = strengthOf(b);
    if (sa > sb) return -1;
    if (sa < sb) return 1;
    return 0;
}

// Null records go last; nullopt when both are there.
std::optional<int> compareNulls(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (!a && !b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    return std::nullopt;
}
} // namespace

WiFiNetworkCandidateRank WiFiNetworkGetCandidateRank(const WiFiNetwork* network) {
    WiFiNetworkCandidateRank rank;
    if (!network) return rank;
    rank.present = true;
    rank.hotspot20 = WiFiNetworkIsHotspot20(network);
    rank.hotspotLike = rank.hotspot20 || WiFiNetworkIsLegacyHotspot(network);
    rank.homeOperator = rank.hotspot20 && WiFiNetworkIsHS20HomeOperator(network);
    rank.securityFlags = WiFiNetworkGetSecurityFlags(network);
    rank.strength = strengthOf(network);
    return rank;
}

int WiFiNetworkCompareCandidateRanks(const WiFiNetworkCandidateRank& a, const WiFiNetworkCandidateRank& b) {
    // Null records go last.
    if (!a.present || !b.present) return a.present == b.present ? 0 : a.present ? -1 : 1;
    if (a.hotspotLike || b.hotspotLike) {
        if (a.hotspotLike != b.hotspotLike) return a.hotspotLike ? 1 : -1;
        if (a.hotspot20 != b.hotspot20) return a.hotspot20 ? -1 : 1;
        if (a.hotspot20 && a.homeOperator != b.homeOperator) return a.homeOperator ? -1 : 1;
    }
    if (a.securityFlags != b.securityFlags) return a.securityFlags > b.securityFlags ? -1 : 1;
    if (a.strength > b.strength) return -1;
    if (a.strength < b.strength) return 1;
    return 0;
}

int WiFiNetworkCompareCandidates(const WiFiNetwork* a, const WiFiNetwork* b) {
    return WiFiNetworkCompareCandidateRanks(WiFiNetworkGetCandidateRank(a), WiFiNetworkGetCandidateRank(b));
}

// ---- known BSS list -------------------------------------------------------------------

namespace {

std::optional<std::array<uint8_t, 6>> parseBSSID(const Value* bssid) {
    std::array<uint8_t, 6> bytes{};
    if (const auto* data = dynamic_cast<const Data*>(bssid)) {
        if (data->size() != 6) return std::nullopt;
        std::copy(data->begin(), data->end(), bytes.begin());
        return bytes;
    }
    const auto* text = dynamic_cast<const String*>(bssid);
    if (!text) return std::nullopt;
    const std::string_view v = text->view();
    size_t at = 0;
    for (size_t octet = 0; octet < 6; ++octet) {
        unsigned value = 0;
        size_t digits = 0;
        while (at < v.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(v[at]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(v[at++])));
            value = value * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        if (!digits) return std::nullopt;
        bytes[octet] = static_cast<uint8_t>(value);
        if (octet < 5) {
            if (at >= v.size() || v[at] != ':') return std::nullopt;
            ++at;
        }
    }
    if (at != v.size()) return std::nullopt;
    return bytes;
}

constexpr double kPeriod = 1296000;     // 15 days: one counting period
constexpr double kLongPeriod = 2592000; // 30 days: every count forgotten
// An earlier layout counted triggered disconnects, unpacked, under this key.
constexpr const char* kOldTriggeredKey = "triggeredDisconnectCount";

std::optional<std::string> textOf(const Ref<Value>& v) {
    auto* s = as<String>(v);
    return s ? std::optional<std::string>(s->value()) : std::nullopt;
}

bool hasBSSID(const Dictionary* entry, const std::string& bssid) {
    return entry && textOf(entry->get("BSSID")) == bssid;
}

// The two 8-bit counts of a counter (low: this period, high: the one before).
struct Counts {
    uint32_t low = 0, high = 0;
    uint32_t total() const { return low + high; }
};

Counts beaconCounts(const Dictionary* entry) {
    const auto v = static_cast<uint32_t>(intOf(entry ? entry->get("beaconLossCount") : nullptr));
    return {v & 0xFF, (v >> 8) & 0xFF};
}

Counts triggeredCounts(const Dictionary* entry) {
    if (!entry) return {};
    if (Ref<Value> v = entry->get("trigDisconnectCount")) {
        const auto packed = static_cast<uint32_t>(intOf(v));
        return {packed & 0xFF, (packed >> 8) & 0xFF};
    }
    // The earlier layout's count, read once: the next rewrite stores the packed key.
    const int64_t old = intOf(entry->get(kOldTriggeredKey));
    return {static_cast<uint32_t>(std::clamp<int64_t>(old, 0, 255)), 0};
}

Ref<Number> packed(Counts c) { return tessel::prim::num(static_cast<int32_t>((c.high & 0xFF) << 8 | (c.low & 0xFF))); }

std::string_view ssidView(WiFiNetwork* n) {
    String* s = WiFiNetworkGetSSID(n);
    return s ? s->view() : std::string_view();
}

} // namespace

Data* WiFiNetworkCopyBSSIDData(const WiFiNetwork* network) {
    const Ref<Value> bssid = get(network, "BSSID");
    if (auto* text = as<String>(bssid); text && text->value().size() > 18) return nullptr;
    auto bytes = parseBSSID(bssid.get());
    return bytes ? Data::make(bytes->data(), bytes->size()).detach() : nullptr;
}

Array* WiFiNetworkGetKnownBssList(const WiFiNetwork* network) {
    return network ? as<Array>(network->properties.ownCopy().get("networkKnownBSSListKey")) : nullptr;
}

void WiFiNetworkPrepareKnownBssList(WiFiNetwork* network) {
    const char* fn = "WiFiNetworkPrepareKnownBssList";
    if (!network) return;
    Dictionary& d = changing(network, {"LEAKY_AP_LEARNED_DATA", "networkKnownBSSListKey"});
    if (!d.contains("CHANNEL") || !d.contains("CHANNEL_FLAGS") || !d.contains("BSSID")) return;
    auto entry = Dictionary::make();
    entry->set("BSSID", d.get("BSSID"));
    entry->set("CHANNEL", d.get("CHANNEL"));
    entry->set("CHANNEL_FLAGS", d.get("CHANNEL_FLAGS"));
    entry->set("lastRoamed", Date::now());
    if (Ref<Value> leaky = d.get("LEAKY_AP_LEARNED_DATA")) {
        entry->set("LEAKY_AP_LEARNED_DATA", leaky);
        d.remove("LEAKY_AP_LEARNED_DATA");
        WiFiLoggingPrint(kWiFiLogNotice, "%s: moved leaky AP info to bss dictionary\n", fn);
    }
    d.set("networkKnownBSSListKey", tessel::prim::array({entry}));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: successfully prepared known BSS info for %@ (bssid: %@, channel: %@)\n", fn,
                     WiFiNetworkGetSSID(network), d.get("BSSID"), d.get("CHANNEL"));
}

void WiFiNetworkSetKnownBssUsageData(WiFiNetwork* known, WiFiNetwork* current) {
    const char* fn = "WiFiNetworkSetKnownBssUsageData";
    if (!known || !current) return;
    auto bssid = textOf(props(current)->get("BSSID"));
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get BSSID from %@\n", fn, WiFiNetworkGetSSID(current));
        return;
    }
    Ref<Value> channel = props(current)->get("CHANNEL");
    WiFiLoggingPrint(kWiFiLogNotice, "%s: BSS updated - current BSS: %@ (%@)\n", fn, *bssid, channel);
    // Stored arrays are replaced, never changed in place.
    auto list = Array::make();
    Ref<Dictionary> entry;
    if (const Array* old = WiFiNetworkGetKnownBssList(known))
        for (const auto& item : *old) {
            auto* member = as<Dictionary>(item);
            if (!member || !member->contains("BSSID")) continue;
            if (hasBSSID(member, *bssid))
                entry = shallowCopy(*member); // the last one wins
            else
                list->append(item);
        }
    if (!entry) entry = Dictionary::make();
    entry->set("BSSID", *bssid);
    for (const char* key : {"CHANNEL", "CHANNEL_FLAGS"})
        if (Ref<Value> v = props(current)->get(key)) entry->set(key, v);
    entry->set("lastRoamed", Date::now());
    list->append(entry);
    if (list->size() > kWiFiNetworkKnownBssMaximum) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: known BSS list has grown beyond maximum. Removing %@\n", fn, list->at(0));
        list->removeAt(0);
    }
    changing(current, {"networkKnownBSSListKey"}).set("networkKnownBSSListKey", list);
    changing(known, {"networkKnownBSSListKey"}).set("networkKnownBSSListKey", list);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ has %ld known BSSs\n", fn, ssidView(known), static_cast<long>(list->size()));
}

void WiFiNetworkRemoveBssFromKnownList(WiFiNetwork* network, const Array* bssids) {
    const char* fn = "WiFiNetworkRemoveBssFromKnownList";
    const Array* list = WiFiNetworkGetKnownBssList(network);
    if (!list || !bssids || bssids->empty()) return;
    auto kept = Array::make();
    for (size_t i = 0; i < list->size(); ++i) {
        const auto* entry = as<Dictionary>(list->at(i));
        auto bssid = entry ? textOf(entry->get("BSSID")) : std::nullopt;
        if (!bssid) continue;
        bool removed = false;
        for (const auto& b : *bssids)
            if (textOf(b) == bssid) removed = true;
        if (removed)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Removed known BSS from index %ld: %@\n", fn, long(i), list->at(i));
        else
            kept->append(list->at(i));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: updated known BSS list after removal - %@\n", fn, kept.get());
    changing(network, {"networkKnownBSSListKey"}).set("networkKnownBSSListKey", kept);
}

void WiFiNetworkSetBssDisconnectReason(WiFiNetwork* network, const String* bssid, int32_t reason) {
    const char* fn = "WiFiNetworkSetBssDisconnectReason";
    if (!network || !bssid) return;
    if (reason != 3 && reason != 4 && reason != 5) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Incorrect reason code, bailing out!\n");
        return;
    }
    Dictionary& d = changing(network, {"knownBSSUpdatedDate", "networkKnownBSSListKey"});
    enum class Mode { Add, Shift, Reset };
    const double now = Date::now()->secondsSinceReferenceDate();
    Mode mode = Mode::Shift;
    if (Ref<Date> start = d.getDate("knownBSSUpdatedDate")) {
        const double elapsed = now - start->secondsSinceReferenceDate();
        mode = elapsed > kLongPeriod ? Mode::Reset : elapsed > kPeriod ? Mode::Shift : Mode::Add;
    }
    if (mode != Mode::Add) d.set("knownBSSUpdatedDate", Date::make(now));
    auto list = Array::make();
    if (const Array* old = WiFiNetworkGetKnownBssList(network))
        for (const auto& item : *old) {
            auto* entry = as<Dictionary>(item);
            if (!entry || !entry->contains("BSSID")) continue;
            const bool target = entry->getString("BSSID") == bssid->value();
            if (mode == Mode::Add && !target) {
                list->append(item);
                continue;
            }
            const uint32_t beaconIncrement = target && reason == 4 ? 1 : 0;
            const uint32_t triggeredIncrement = target && reason == 3 ? 1 : 0;
            auto next = [&](Counts c, uint32_t increment) {
                switch (mode) {
                case Mode::Add: return Counts{(c.low + increment) & 0xFF, c.high};
                case Mode::Shift: return Counts{increment, c.low};
                case Mode::Reset: return Counts{increment, 0};
                }
                return c;
            };
            Counts beacon = next(beaconCounts(entry), beaconIncrement);
            Counts triggered = next(triggeredCounts(entry), triggeredIncrement);
            if (target && reason == 5) beacon = triggered = Counts{};
            auto copy = shallowCopy(*entry);
            copy->remove(kOldTriggeredKey);
            copy->set("beaconLossCount", packed(beacon));
            copy->set("trigDisconnectCount", packed(triggered));
            WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ - bcnloss:%d (%d %d) trgDisc:%d (%d %d)\n", fn, entry->get("BSSID"),
                             beacon.total(), beacon.low, beacon.high, triggered.total(), triggered.low, triggered.high);
            list->append(copy);
        }
    d.set("networkKnownBSSListKey", list);
}

bool WiFiNetworkIsEdgeBss(const WiFiNetwork* network, const String* bssid) {
    if (!network || !bssid) return false;
    const Dictionary* entry = nullptr;
    if (const Array* list = knownBssList(network))
        for (const auto& item : *list)
            if (hasBSSID(as<Dictionary>(item), bssid->value())) {
                entry = as<Dictionary>(item);
                break;
            }
    const Counts beacon = beaconCounts(entry), triggered = triggeredCounts(entry);
    const bool edge = triggered.total() > 2 || beacon.total() > 5;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ - %s - {bcnloss:%d trgDisc:%d}\n", "WiFiNetworkIsEdgeBss", bssid,
                     edge ? "yes" : "no", beacon.total(), triggered.total());
    return edge;
}

Dictionary* WiFiNetworkCopyKnownBssByChannel(const WiFiNetwork* network) {
    const Array* list = WiFiNetworkGetKnownBssList(network);
    if (!list) return nullptr;
    auto out = Dictionary::make();
    for (const auto& item : *list) {
        auto* entry = as<Dictionary>(item);
        Ref<Value> channel = entry ? entry->get("CHANNEL") : nullptr;
        if (channel) out->set(channel->description(), item);
    }
    return out.detach();
}

bool WiFiNetworkIsMultiAP(const WiFiNetwork* network) {
    auto byChannel = Ref<Dictionary>::adopt(WiFiNetworkCopyKnownBssByChannel(network));
    if (!byChannel || byChannel->empty()) return false;
    std::vector<std::pair<std::string, int64_t>> pairs; // BSSID to channel
    for (const auto& [channelText, item] : *byChannel) {
        auto* entry = as<Dictionary>(item);
        auto bssid = entry ? textOf(entry->get("BSSID")) : std::nullopt;
        if (!bssid || !entry->get("CHANNEL")) continue;
        const int64_t channel = intOf(entry->get("CHANNEL"));
        auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == *bssid; });
        if (same != pairs.end())
            same->second = channel;
        else
            pairs.emplace_back(*bssid, channel);
    }
    if (pairs.size() < 2) return false;
    std::vector<int64_t> channels;
    for (const auto& p : pairs)
        if (std::find(channels.begin(), channels.end(), p.second) == channels.end()) channels.push_back(p.second);
    int low = 0, high = 0;
    for (int64_t c : channels) {
        if (c >= 1 && c <= 14) ++low;
        else if (c >= 15 && c <= 200) ++high;
    }
    return low > 1 || high > 1;
}

namespace {
Ref<Value> lastEntryValue(const WiFiNetwork* network, const char* key) {
    if (!network) return nullptr;
    if (Ref<Value> own = props(network)->get(key)) return own;
    const Array* list = knownBssList(network);
    auto* last = list && !list->empty() ? as<Dictionary>(list->at(list->size() - 1)) : nullptr;
    return last ? last->get(key) : nullptr;
}
} // namespace

String* WiFiNetworkGetLastBSSID(const WiFiNetwork* network) { return as<String>(lastEntryValue(network, "BSSID")); }
Number* WiFiNetworkGetLastChannel(const WiFiNetwork* network) { return as<Number>(lastEntryValue(network, "CHANNEL")); }

Number* WiFiNetworkCopyLeakyStatus(const WiFiNetwork* network, const String* bssid) {
    const char* fn = "WiFiNetworkCopyLeakyStatus";
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
        return nullptr;
    }
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null bssid\n", fn);
        return nullptr;
    }
    auto own = textOf(props(network)->get("BSSID"));
    if (!own) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null bssidFromNetwork\n", fn);
        return nullptr;
    }
    Ref<Data> data;
    if (*own == bssid->value()) {
        data = props(network)->getData("LEAKY_AP_LEARNED_DATA");
    } else {
        const Array* list = knownBssList(network);
        if (!list) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null knownBssids\n", fn);
            return nullptr;
        }
        if (list->empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no knownBssids\n", fn);
            return nullptr;
        }
        for (const auto& item : *list)
            if (auto* entry = as<Dictionary>(item); hasBSSID(entry, bssid->value())) {
                data = entry->getData("LEAKY_AP_LEARNED_DATA");
                break;
            }
    }
    if (!data) return nullptr;
    Number* status = nullptr;
    if (Corvex80211CopyLeakyAPLearnedValue(data.get(), &status) != 0) return nullptr;
    return status;
}

bool WiFiNetworkIsAPLeaky(const WiFiNetwork* network, const String* bssid) {
    auto status = Ref<Number>::adopt(WiFiNetworkCopyLeakyStatus(network, bssid));
    if (!status) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null leaky number\n", "WiFiNetworkIsAPLeaky");
        return false;
    }
    return static_cast<int8_t>(status->int64Value()) == 2;
}

int WiFiNetworkGetBandOfChannel(int64_t channel) {
    static constexpr std::array<int64_t, 32> k5GHz = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108,
                                                      112, 116, 120, 124, 128, 132, 136, 140, 149, 153, 157,
                                                      161, 184, 188, 192, 196, 200, 204, 208, 212, 216};
    if (channel >= 1 && channel <= 14) return 1;
    return std::find(k5GHz.begin(), k5GHz.end(), channel) != k5GHz.end() ? 2 : 0;
}

int WiFiNetworkGetChannelValue(const Value* channelOrNetwork) {
    if (!channelOrNetwork) return 0;
    const Number* channel = nullptr;
    if (WiFiNetwork* n = WiFiNetworkFromValue(channelOrNetwork))
        channel = as<Number>(props(n)->get("CHANNEL"));
    else if (channelOrNetwork->typeID() == Number::staticTypeID())
        channel = static_cast<const Number*>(channelOrNetwork);
    const int64_t value = channel ? channel->int64Value() : 0;
    if (value == 0) return 0;
    if (value < 15) return 1;
    return WiFiNetworkGetBandOfChannel(value) == 2 ? 2 : 0;
}

// ---- join state ----------------------------------------------------------------------

namespace {
// "%s: null network\n" for a null record.
bool present(const WiFiNetwork* network, const char* fn) {
    if (network) return true;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
    return false;
}

// A boolean's value; false (logged) for a value of another kind.
bool booleanValue(const WiFiNetwork* network, const char* key, const char* fn) {
    Ref<Value> v = props(network)->get(key);
    if (!v) return false;
    auto* b = as<Boolean>(v);
    if (!b) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid value type\n", fn);
        return false;
    }
    return b->value();
}

double secondsOf(const Date* d) { return d ? d->secondsSinceReferenceDate() : 0; }
} // namespace

bool WiFiNetworkIsEnabled(const WiFiNetwork* network) {
    if (!network) return false;
    auto* b = as<Boolean>(peek(network, "enabled"));
    return !(b && !b->value());
}

bool WiFiNetworkHasEnabledState(const WiFiNetwork* network) { return get(network, "enabled") != nullptr; }

void WiFiNetworkSetEnabled(WiFiNetwork* network, bool enabled) {
    if (!network) return;
    changing(network, {"enabled"}).set("enabled", enabled);
    if (enabled) WiFiNetworkSetDisabledUntilDate(network, nullptr);
}

Date* WiFiNetworkGetDisabledUntilDate(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetDisabledUntilDate")) return nullptr;
    return as<Date>(props(network)->get("WiFiNetworkDisabledUntilDate"));
}

void WiFiNetworkSetDisabledUntilDate(WiFiNetwork* network, const Date* date) {
    if (!network) return;
    if (!date)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null disabled until date, removing property\n",
                         "WiFiNetworkSetDisabledUntilDate");
    WiFiNetworkSetProperty(network, "WiFiNetworkDisabledUntilDate", date);
}

void WiFiNetworkDisableAutoJoinUntilFirstUserJoin(WiFiNetwork* network, bool flag) {
    const char* fn = "WiFiNetworkDisableAutoJoinUntilFirstUserJoin";
    if (!present(network, fn)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@, %d\n", fn, WiFiNetworkGetSSID(network), flag ? 1 : 0);
    WiFiNetworkSetProperty(network, "DisableWiFiAutoJoinUntilFirstUserJoin", Boolean::get(flag).get());
}

bool WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(const WiFiNetwork* network) {
    const char* fn = "WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin";
    return present(network, fn) && booleanValue(network, "DisableWiFiAutoJoinUntilFirstUserJoin", fn);
}

namespace {
const char* joinDateKey(int joinType) { return joinType == 1 ? "lastAutoJoined" : "lastJoined"; }

// The later of the two join dates; equal dates give the automatic one.
Date* latestJoin(const WiFiNetwork* network) {
    Date* user = as<Date>(get(network, "lastJoined"));
    Date* automatic = as<Date>(get(network, "lastAutoJoined"));
    if (!user || !automatic) return user ? user : automatic;
    return secondsOf(user) > secondsOf(automatic) ? user : automatic;
}
} // namespace

void WiFiNetworkSetLastAssociationDate(WiFiNetwork* network, int joinType, const Date* date) {
    WiFiNetworkSetProperty(network, joinDateKey(joinType), date);
}

Date* WiFiNetworkGetLastAssociationDateOfType(const WiFiNetwork* network, int joinType) {
    return as<Date>(get(network, joinDateKey(joinType)));
}

Date* WiFiNetworkGetLastAssociationDate(const WiFiNetwork* network) {
    if (!network) return nullptr;
    Date* latest = latestJoin(network);
    if (!latest)
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Network %@ Both autojoin and user join dates are NULL\n",
                                      WiFiNetworkGetSSID(const_cast<WiFiNetwork*>(network)));
    return latest;
}

double WiFiNetworkGetNetworkUsage(const WiFiNetwork* network) { return WiFiNetworkGetDoubleProperty(network, "networkUsage"); }
void WiFiNetworkSetNetworkUsage(WiFiNetwork* network, double seconds) {
    WiFiNetworkSetDoubleProperty(network, "networkUsage", seconds);
}

int WiFiNetworkCompareLastAssociationDates(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (auto nulls = compareNulls(a, b)) return *nulls;
    // On equal dates the user's join stands for the record; the order is the same.
    const Date* da = latestJoin(a);
    const Date* db = latestJoin(b);
    if (!da || !db) return da ? -1 : db ? 1 : 0;
    if (secondsOf(da) > secondsOf(db)) return -1;
    if (secondsOf(da) < secondsOf(db)) return 1;
    return 0;
}

int WiFiNetworkCompareNetworkUsage(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (auto nulls = compareNulls(a, b)) return *nulls;
    const double ua = WiFiNetworkGetNetworkUsage(a), ub = WiFiNetworkGetNetworkUsage(b);
    if (ua > ub) return -1;
    if (ua < ub) return 1;
    return WiFiNetworkCompareLastAssociationDates(a, b);
}

int WiFiNetworkCompareStrength(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (auto nulls = compareNulls(a, b)) return *nulls;
    return compareStrength(a, b);
}

// ---- home and location -------------------------------------------------------------------

int WiFiNetworkGetNetworkOfInterestType(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetNetworkOfInterestType")) return 0;
    const auto state = static_cast<int32_t>(intOf(props(network)->get("NetworkOfInterestHomeState")));
    return state == 1 || state == 2 ? state : 0;
}

void WiFiNetworkSetNetworkOfInterestType(WiFiNetwork* network, int type) {
    const char* fn = "WiFiNetworkSetNetworkOfInterestType";
    if (!network) return;
    if (type != 1 && type != 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting NOI home-state for '%@' to 'Unknown'\n", fn,
                         WiFiNetworkGetSSID(network));
        type = 0;
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting NOI home-state for '%@' to '%s'\n", fn,
                         WiFiNetworkGetSSID(network), type == 1 ? "Home" : "NotHome");
    }
    WiFiNetworkSetProperty(network, "NetworkOfInterestHomeState", tessel::prim::num(static_cast<int32_t>(type)).get());
}

bool WiFiNetworkGetForcedHomeFix(const WiFiNetwork* network) {
    const char* fn = "WiFiNetworkGetForcedHomeFix";
    return present(network, fn) && booleanValue(network, "NetworkForcedHomeFix", fn);
}

void WiFiNetworkSetForcedHomeFix(WiFiNetwork* network, bool fix) {
    if (!present(network, "WiFiNetworkSetForcedHomeFix")) return;
    WiFiNetworkSetProperty(network, "NetworkForcedHomeFix", Boolean::get(fix).get());
    if (fix) WiFiNetworkSetLastHomeForceFixDate(network, Date::now().get());
}

Date* WiFiNetworkGetLastHomeForceFixDate(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetLastHomeForceFixDate")) return nullptr;
    return as<Date>(props(network)->get("kWiFiNetworkLastHomeForceFixDateKey"));
}

namespace {
// The two checked date setters.
void setCheckedDate(WiFiNetwork* network, const Date* date, const char* key, const char* fn) {
    if (!present(network, fn)) return;
    if (!date) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null modDate\n", fn);
        return;
    }
    String* ssid = WiFiNetworkGetSSID(network);
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssid\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: for network <%@>,  modDate %@\n", fn, ssid, date);
    WiFiNetworkSetProperty(network, key, date);
}
} // namespace

void WiFiNetworkSetLastHomeForceFixDate(WiFiNetwork* network, const Date* date) {
    setCheckedDate(network, date, "kWiFiNetworkLastHomeForceFixDateKey", "WiFiNetworkSetLastHomeForceFixDate");
}

int WiFiNetworkCompareNetworksOfInterest(const WiFiNetwork* a, const WiFiNetwork* b, bool* aIsHome) {
    auto ssid = [](const WiFiNetwork* n) { return WiFiNetworkGetSSID(const_cast<WiFiNetwork*>(n)); };
    bool aFix = false, bFix = false, aHome = false, bHome = false;
    if (a) {
        aFix = WiFiNetworkGetForcedHomeFix(a);
        aHome = WiFiNetworkGetNetworkOfInterestType(a) == 1;
        if (aFix) WiFiLoggingPrint(kWiFiLogNotice, "NOI (1) '%@' is forced-fix\n", ssid(a));
        if (aHome) WiFiLoggingPrint(kWiFiLogNotice, "NOI (1) '%@' has home-state\n", ssid(a));
    }
    if (b) {
        bFix = WiFiNetworkGetForcedHomeFix(b);
        bHome = WiFiNetworkGetNetworkOfInterestType(b) == 1;
        if (bFix) WiFiLoggingPrint(kWiFiLogNotice, "NOI (1) '%@' is forced-fix\n", ssid(b));
        if (bHome) WiFiLoggingPrint(kWiFiLogNotice, "NOI (2) '%@' has home-state\n", ssid(b));
    }
    if (!a && !b) return 0;
    if (!a) return bFix || bHome ? 1 : 0;
    if (!b) return aFix || aHome ? -1 : 0;
    if (aFix != bFix) {
        if (aFix) {
            WiFiLoggingPrint(kWiFiLogNotice, "NOI (1) forced-fix: preferred (1) %@ over %@\n", ssid(a), ssid(b));
            return -1;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "NOI (2) forced-fix: Preferred (2) %@ over %@\n", ssid(b), ssid(a));
        return 1;
    }
    if (aHome != bHome) {
        if (aHome) {
            WiFiLoggingPrint(kWiFiLogNotice, "NOI home-state: preferred (1) %@ over %@\n", ssid(a), ssid(b));
            return -1;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "NOI home-state: Preferred (2) %@ over %@\n", ssid(b), ssid(a));
        return 1;
    }
    if (aIsHome) *aIsHome = aHome;
    return 0;
}

namespace {
// Earlier records kept the type under this key; it is read until the next set.
constexpr const char* kOldLOITypeKey = "NetworkLocationOfInterestType";
} // namespace

void WiFiNetworkSetLOIType(WiFiNetwork* network, int32_t type) {
    const char* fn = "WiFiNetworkSetLOIType";
    if (!present(network, fn)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting NetworkLocationOfInterestType=%d\n", fn, type);
    changing(network, {kOldLOITypeKey}).remove(kOldLOITypeKey);
    WiFiNetworkSetProperty(network, "NetworkAtLocationOfInterestType", tessel::prim::num(type).get());
}

int32_t WiFiNetworkGetLOIType(const WiFiNetwork* network) {
    const char* fn = "WiFiNetworkGetLOIType";
    if (!present(network, fn)) return 0;
    Ref<Value> v = props(network)->get("NetworkAtLocationOfInterestType");
    if (!v) v = props(network)->get(kOldLOITypeKey);
    if (!v) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stateRef\n", fn);
        return 0;
    }
    auto* n = as<Number>(v);
    if (!n) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to get kWiFiNetworkAtLocationOfInterestTypeKey\n", fn);
        return 0;
    }
    return static_cast<int32_t>(n->int64Value());
}

namespace {
size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units; // a lead byte starts a character
        if ((c & 0xF8) == 0xF0) ++units; // four-byte characters take two units
    }
    return units;
}
} // namespace

// ---- origin, sharing, expiry ---------------------------------------------------------------

bool WiFiNetworkIsProfileBased(const WiFiNetwork* network) { return get(network, "PayloadUUID") != nullptr; }
bool WiFiNetworkIsAppBased(const WiFiNetwork* network) { return get(network, "BundleIdentifier") != nullptr; }

String* WiFiNetworkGetBundleIdentifier(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetBundleIdentifier")) return nullptr;
    return as<String>(props(network)->get("BundleIdentifier"));
}

void WiFiNetworkAddBundleIdentifier(WiFiNetwork* network, const String* bundleId) {
    if (present(network, "WiFiNetworkAddBundleIdentifier")) WiFiNetworkSetProperty(network, "BundleIdentifier", bundleId);
}

void WiFiNetworkAddOriginator(WiFiNetwork* network, int64_t originator) {
    if (present(network, "WiFiNetworkAddOriginator")) WiFiNetworkSetIntProperty(network, "NetworkOriginator", originator);
}

int64_t WiFiNetworkGetOriginator(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetOriginator")) return 0;
    return intOf(props(network)->get("NetworkOriginator"));
}

bool WiFiNetworkIsCarrierBundleBased(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkIsCarrierBundleBased")) return false;
    return intOf(props(network)->get("NetworkOriginator")) == 2;
}

int64_t WiFiNetworkGetUserRole(const WiFiNetwork* network) {
    Ref<Value> role = get(network, "UserRole");
    return role ? intOf(role) : 1;
}

bool WiFiNetworkIsShareable(const WiFiNetwork* network) {
    Ref<Value> v = get(network, "IsWiFiNetworkShareble");
    return !v || intOf(v) != 0;
}

int64_t WiFiNetworkGetShareableStatus(const WiFiNetwork* network) { return intOf(get(network, "ShareableStatus")); }

int64_t WiFiNetworkGetShareMode(const WiFiNetwork* network) {
    if (!network) return 1;
    if (WiFiNetworkIsProfileBased(network) || WiFiNetworkIsEAP(network) || WiFiNetworkIsWEP(network) ||
        !WiFiNetworkIsWPA(network))
        return 1;
    Ref<Value> mode = props(network)->get("ShareMode");
    return mode ? intOf(mode) : 3;
}

String* WiFiNetworkCopyShareablePreSharedKey(WiFiNetwork* network) {
    const int64_t mode = WiFiNetworkGetShareMode(network);
    if (mode == 0 || mode == 1) return nullptr;
    auto password = Ref<String>::adopt(WiFiNetworkCopyPassword(network));
    if (!password) return nullptr;
    const size_t units = utf16Length(password->view());
    if (units < 8 || units > 63) return nullptr;
    return WiFiSecurityCopyPreSharedKey(password.get(), WiFiNetworkGetSSIDData(network));
}

double WiFiNetworkGetExpireDate(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetExpireDate")) return 0;
    Ref<Value> v = props(network)->get("WiFiNetworkExpirationDate");
    if (auto* d = as<Date>(v)) return d->secondsSinceReferenceDate(); // stored by an earlier layout
    auto* n = as<Number>(v);
    return n ? n->doubleValue() : 0;
}

void WiFiNetworkSetExpireDate(WiFiNetwork* network, const Date* date) {
    if (!network) return;
    if (!date) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null expire date, removing property\n", "WiFiNetworkSetExpireDate");
        WiFiNetworkSetProperty(network, "WiFiNetworkExpirationDate", nullptr);
        return;
    }
    WiFiNetworkSetDoubleProperty(network, "WiFiNetworkExpirationDate", date->secondsSinceReferenceDate());
}

bool WiFiNetworkIsExpirable(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkIsExpirable")) return false;
    return props(network)->contains("WiFiNetworkExpirationDate");
}

double WiFiNetworkGetTimeToExpire(const WiFiNetwork* network) {
    const double expiry = network ? WiFiNetworkGetExpireDate(network) : 0;
    if (expiry == 0) return 0;
    return expiry - Date::now()->secondsSinceReferenceDate();
}

void WiFiNetworkSetPasswordModificationDate(WiFiNetwork* network, const Date* date) {
    setCheckedDate(network, date, "WiFiNetworkPasswordModificationDate", "WiFiNetworkSetPasswordModificationDate");
}

Date* WiFiNetworkGetPasswordModificationDate(const WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkGetPasswordModificationDate")) return nullptr;
    return as<Date>(props(network)->get("WiFiNetworkPasswordModificationDate"));
}

// ---- password ------------------------------------------------------------------------

bool WiFiNetworkSetPassword(WiFiNetwork* network, const String* password) {
    return network && WiFiSecuritySetPassword(WiFiNetworkGetSSID(network), password);
}
bool WiFiNetworkSetPasswordInDefaultStore(WiFiNetwork* network, const String* password) {
    return network && WiFiSecuritySetPasswordInDefaultStore(WiFiNetworkGetSSID(network), password);
}
String* WiFiNetworkCopyPassword(WiFiNetwork* network) {
    return network ? WiFiSecurityCopyPassword(WiFiNetworkGetSSID(network)) : nullptr;
}
String* WiFiNetworkCopyPasswordFromDefaultStore(WiFiNetwork* network) {
    return network ? WiFiSecurityCopyPasswordFromDefaultStore(WiFiNetworkGetSSID(network)) : nullptr;
}
bool WiFiNetworkRemovePassword(WiFiNetwork* network) {
    return network && WiFiSecurityRemovePassword(WiFiNetworkGetSSID(network));
}
bool WiFiNetworkRemovePasswordFromDefaultStore(WiFiNetwork* network) {
    return network && WiFiSecurityRemovePasswordFromDefaultStore(WiFiNetworkGetSSID(network));
}
bool WiFiNetworkHasPassword(WiFiNetwork* network) { return Ref<String>::adopt(WiFiNetworkCopyPassword(network)) != nullptr; }
bool WiFiNetworkIsPasswordSyncing(WiFiNetwork* network) {
    return network && WiFiSecurityIsPasswordSyncing(WiFiNetworkGetSSID(network));
}
bool WiFiNetworkSetPasswordSyncable(WiFiNetwork* network, bool syncable) {
    return network && WiFiSecuritySetPasswordSyncable(WiFiNetworkGetSSID(network), syncable);
}
Date* WiFiNetworkCopyCredstoreModDate(WiFiNetwork* network) {
    if (!present(network, "WiFiNetworkCopyCredstoreModDate")) return nullptr;
    return WiFiSecurityCopyPasswordModificationDate(WiFiNetworkGetSSID(network));
}
String* WiFiNetworkCopyPreSharedKeyForPassword(WiFiNetwork* network, const String* password) {
    return network ? WiFiSecurityCopyPreSharedKey(password, WiFiNetworkGetSSIDData(network)) : nullptr;
}

void WiFiNetworkTakeJoinPassword(WiFiNetwork* network) {
    if (!network) return;
    if (auto* password = as<String>(props(network)->get("WiFiNetworkPasswordString")))
        network->joinPassword = Ref<String>::retain(password);
    changing(network, {"WiFiNetworkPasswordString"}).remove("WiFiNetworkPasswordString");
}

String* WiFiNetworkCopyJoinPassword(WiFiNetwork* network) {
    if (network && network->joinPassword) return Ref<String>(network->joinPassword).detach();
    return WiFiNetworkCopyPassword(network);
}
