#include "wifi/daemon/wifi_network.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/credstore/credstore.h"
#include "wifi/daemon/wifi_context.h"
#include "wifi/daemon/wifi_logging.h"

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

const Dictionary* props(const WiFiNetwork* n) { return n ? n->properties.get() : nullptr; }

Ref<Value> get(const WiFiNetwork* n, std::string_view key) {
    const Dictionary* d = props(n);
    return d ? d->get(key) : nullptr;
}

bool isTrue(const Ref<Value>& v) {
    auto* b = as<Boolean>(v);
    return b && b->value();
}

// Number or boolean as an integer; 0 for anything else.
int64_t intOf(const Ref<Value>& v) {
    if (auto* n = as<Number>(v)) return n->int64Value();
    if (auto* b = as<Boolean>(v)) return b->value() ? 1 : 0;
    return 0;
}

// Both absent is equal, one absent differs, else value equality.
bool valuesEqual(const Dictionary* a, const Dictionary* b, std::string_view key) {
    Ref<Value> x = a ? a->get(key) : nullptr;
    Ref<Value> y = b ? b->get(key) : nullptr;
    if (!x || !y) return !x && !y;
    return x->isEqual(*y);
}

bool isCommonSSID(const Dictionary* d) {
    auto s = d ? d->getString("SSID_STR") : std::nullopt;
    if (!s) return false;
    for (auto c : kCommonSSIDs)
        if (*s == c) return true;
    return false;
}

bool ssidMatches(const Dictionary* a, const Dictionary* b) {
    if (!valuesEqual(a, b, "SSID_STR")) return false;
    return !isCommonSSID(a) || valuesEqual(a, b, "BSSID");
}

bool elementLists(const Dictionary* d, std::string_view element, std::string_view listKey,
                  std::initializer_list<int64_t> selectors) {
    Ref<Dictionary> ie = d ? d->getDict(element) : nullptr;
    if (!ie) return false;
    Ref<Array> list = ie->getArray(listKey);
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
    return elementLists(d, "WPA_IE", "IE_KEY_WPA_AUTHSELS", {1, 0}) ||
           elementLists(d, "RSN_IE", "IE_KEY_RSN_AUTHSELS", {1, 0, 3, 5});
}
bool hasPSKSelector(const Dictionary* d) {
    return elementLists(d, "WPA_IE", "IE_KEY_WPA_AUTHSELS", {2}) ||
           elementLists(d, "RSN_IE", "IE_KEY_RSN_AUTHSELS", {2, 4, 6});
}
bool dictIsEAP(const Dictionary* d) { return d && (hasEAPSelector(d) || d->contains("EnterpriseProfile")); }
int64_t dictWAPI(const Dictionary* d) { return d ? intOf(d->get("WAPI")) : 0; }
bool dictIsWAPI(const Dictionary* d) {
    int64_t w = dictWAPI(d);
    return (w & 7) == 7 || (w & 11) == 11;
}
int securityFlags(const Dictionary* d) {
    if (!d) return 0;
    int flags = 0;
    if (isTrue(d->get("WEP"))) flags |= 1;
    if (hasPSKSelector(d)) flags |= 2;
    if (dictIsEAP(d)) flags |= 4;
    return flags;
}
bool dictIsHotspot20(const Dictionary* d) { return d && (d->contains("HOTSPOT20_IE") || d->contains("DomainName")); }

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

bool networksEqual(const WiFiNetwork& a, const WiFiNetwork& b) {
    const Dictionary* x = a.properties.get();
    const Dictionary* y = b.properties.get();
    if (ssidMatches(x, y)) {
        if (isTrue(x->get("forceBGScanParamsCompare")) || isTrue(y->get("forceBGScanParamsCompare"))) {
            if (!valuesEqual(x, y, "BSSID") || !valuesEqual(x, y, "ENTRY_NETWORK") ||
                !valuesEqual(x, y, "EXIT_NETWORK"))
                return false;
        }
        if (!valuesEqual(x, y, "AP_MODE")) return false;
        int fx = securityFlags(x), fy = securityFlags(y);
        if (fx == 0 || fy == 0 || (fx & fy)) return (fx == 0) == (fy == 0);
        return false;
    }
    if (!dictIsHotspot20(x) || !dictIsHotspot20(y)) return false;
    auto sx = x->getString("SSID_STR"), sy = y->getString("SSID_STR");
    auto ax = x->getString("HS20AccountName"), ay = y->getString("HS20AccountName");
    WiFiLoggingPrint(kWiFiLogNotice, "%s: HS20 - ssid1: %@, account1 %@; ssid2: %@, account: %@\n", "__WiFiNetworkEqual",
                     x->get("SSID_STR"), x->get("HS20AccountName"), y->get("SSID_STR"), y->get("HS20AccountName"));
    if (sx && ay && *sx == *ay) return true;
    if (sy && ax && *sy == *ax) return true;
    if (ax && ay) {
        auto dx = firstDomain(x), dy = firstDomain(y);
        if (dx && dy && *dx == *dy) return true;
    }
    return false;
}

// Account of a network's password: its SSID text.
std::optional<std::string> passwordAccount(WiFiNetwork* n) {
    String* ssid = WiFiNetworkGetSSID(n);
    if (!ssid || ssid->value().empty()) return std::nullopt;
    return ssid->value();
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
    // The SSID text: Hotspot 2.0 records matched by account or domain are
    // the one case of equal records that may hash apart.
    auto s = properties->getString("SSID_STR");
    return std::hash<std::string_view>()(s ? std::string_view(*s) : std::string_view());
}

Ref<Value> WiFiNetwork::deepCopy() const {
    return Ref<Value>::adopt(WiFiNetworkCreateCopy(nullptr, this));
}

namespace {

// The dictionary a new record keeps: a top level of its own over the
// caller's nested values, or with `deep` a copy sharing nothing mutable.
// Nullopt for a value that is not a valid record.
std::optional<Ref<Dictionary>> recordProperties(const Value* properties, bool deep) {
    Ref<Dictionary> copy;
    if (properties) {
        if (properties->typeID() != Dictionary::staticTypeID()) {
            WiFiLoggingPrint(kWiFiLogError, "%s: record is of type %ld!!\n", "__WiFiNetworkIsRecordValid",
                             static_cast<long>(properties->typeID()));
            return std::nullopt;
        }
        auto* d = static_cast<const Dictionary*>(properties);
        Ref<Value> ssidStr = d->get("SSID_STR");
        Ref<Value> ssid = d->get("SSID");
        if (ssidStr && !as<String>(ssidStr)) return std::nullopt;
        if (ssid && !as<Data>(ssid)) return std::nullopt;
        if (deep) {
            copy = tessel::prim::cast<Dictionary>(d->deepCopy());
        } else {
            copy = Dictionary::make();
            copy->reserve(d->size());
            for (const auto& [k, v] : *d) copy->set(k, v);
        }
    } else {
        copy = Dictionary::make();
    }
    if (isTrue(copy->get("HIDDEN_NETWORK"))) {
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
    auto copy = recordProperties(properties, false);
    if (!copy) return nullptr;
    auto* n = new WiFiNetwork;
    n->properties = std::move(*copy);
    return n;
}

WiFiNetwork* WiFiNetworkCreateFromSharedRecord(const Value* properties) {
    auto copy = recordProperties(properties, true);
    if (!copy) return nullptr;
    auto* n = new WiFiNetwork;
    n->properties = std::move(*copy);
    return n;
}

WiFiNetwork* WiFiNetworkCreateCopy(const void*, const WiFiNetwork* network) {
    if (!network) return nullptr;
    return WiFiNetworkCreate(nullptr, network->properties.get());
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
    return tessel::prim::deepCopy(network->properties).detach();
}

Dictionary* WiFiNetworkCopyMutableRecord(const WiFiNetwork* network) {
    if (!network) return nullptr;
    auto copy = Dictionary::make();
    for (const auto& [k, v] : *network->properties) copy->set(k, v);
    return copy.detach();
}

Dictionary* WiFiNetworkCopyFilteredRecord(const WiFiNetwork* network) {
    if (!network || !network->properties->contains("SSID_STR")) return nullptr;
    auto copy = tessel::prim::deepCopy(network->properties);
    if (Ref<Dictionary> profile = copy->getDict("EnterpriseProfile")) {
        if (Ref<Dictionary> eap = profile->getDict("EAPClientConfiguration"))
            for (auto key : kFilteredEAPKeys) eap->remove(key);
    }
    // A configuration a client put at the top of the record is filtered too.
    if (Ref<Dictionary> eap = copy->getDict("EAPClientConfiguration"))
        for (auto key : kFilteredEAPKeys) eap->remove(key);
    // A plain-text password set by a caller is never part of a stored record.
    copy->remove("WiFiNetworkPasswordString");
    return copy.detach();
}

// ---- properties -----------------------------------------------------------------

Value* WiFiNetworkGetProperty(const WiFiNetwork* network, std::string_view key) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return nullptr;
    }
    return network->properties->get(key).get();
}

void WiFiNetworkSetProperty(WiFiNetwork* network, std::string_view key, const Value* value) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return;
    }
    if (!value)
        network->properties->remove(key);
    else
        network->properties->set(key, Ref<Value>::retain(const_cast<Value*>(value)));
}

int64_t WiFiNetworkGetIntProperty(const WiFiNetwork* network, std::string_view key) { return intOf(get(network, key)); }

void WiFiNetworkSetIntProperty(WiFiNetwork* network, std::string_view key, int64_t value) {
    if (network) network->properties->set(key, value);
}

double WiFiNetworkGetDoubleProperty(const WiFiNetwork* network, std::string_view key) {
    auto* n = as<Number>(get(network, key));
    return n ? n->doubleValue() : 0;
}

void WiFiNetworkSetDoubleProperty(WiFiNetwork* network, std::string_view key, double value) {
    if (network) network->properties->set(key, Number::fromDouble(value));
}

void WiFiNetworkRemoveInternalProperties(WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return;
    }
    for (auto key : {"enabled", "lastAutoJoined", "lastJoined", "lastRoamed"}) network->properties->remove(key);
}

void WiFiNetworkMergeProperties(WiFiNetwork* network, const Dictionary* source) {
    // A record merged with its own dictionary stays as it is.
    if (!network || !source || source->empty() || source == network->properties.get()) return;
    bool sourceHadLeaky = false;
    for (const auto& [k, v] : *source) {
        auto* key = as<String>(k);
        std::string_view name = key ? key->view() : std::string_view();
        if (name == "LEAKY_AP_LEARNED_DATA") {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Found CORVEX80211KEY_LEAKY_AP_LEARNED_DATA for network %@\n",
                             "WiFiNetworkMergeProperties", network);
            sourceHadLeaky = true;
        }
        if (name == "SSID_STR" && dictIsHotspot20(network->properties.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: skip SSID merge for hs20 network %@\n", "WiFiNetworkMergeProperties",
                             network);
            continue;
        }
        if (name == "BEACON_PROBE_INFO_PER_BSSID_LIST" && network->properties->contains(name)) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: OtaSystemInfo skip kWiFiOtaSystemInfoBeaconProbeList merge for network %@\n",
                             "WiFiNetworkMergeProperties", network);
            continue;
        }
        network->properties->set(k, v);
    }
    if (!sourceHadLeaky && network->properties->contains("LEAKY_AP_LEARNED_DATA")) {
        network->properties->remove("LEAKY_AP_LEARNED_DATA");
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Removing CORVEX80211KEY_LEAKY_AP_LEARNED_DATA for network %@\n",
                         "WiFiNetworkMergeProperties", network);
    }
}

void WiFiNetworkMerge(WiFiNetwork* network, const WiFiNetwork* other) {
    if (other) WiFiNetworkMergeProperties(network, other->properties.get());
}

// ---- identity ---------------------------------------------------------------------

String* WiFiNetworkGetSSID(WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network ref\n", __func__);
        return nullptr;
    }
    Dictionary& d = *network->properties;
    if (Ref<Value> s = d.get("SSID_STR"); as<String>(s)) return as<String>(s);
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
    if (Ref<Value> b = network->properties->get("SSID"); as<Data>(b)) return as<Data>(b);
    String* s = WiFiNetworkGetSSID(network);
    if (!s) return nullptr;
    network->properties->set("SSID", Data::make(s->value().data(), s->value().size()));
    return as<Data>(network->properties->get("SSID"));
}

bool WiFiNetworkHasCommonSSID(const WiFiNetwork* network) { return isCommonSSID(props(network)); }

bool WiFiNetworkHasSameSsidAndMode(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (!a || !b) return false;
    return ssidMatches(props(a), props(b)) && valuesEqual(props(a), props(b), "AP_MODE");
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

// ---- security and classification ---------------------------------------------------

int WiFiNetworkGetSecurityFlags(const WiFiNetwork* network) { return securityFlags(props(network)); }

bool WiFiNetworkHasCompatibleSecurity(const WiFiNetwork* a, const WiFiNetwork* b) {
    if (!a || !b) return false;
    int fa = securityFlags(props(a)), fb = securityFlags(props(b));
    if (fa == 0 || fb == 0) return fa == fb;
    return (fa & fb) != 0;
}

bool WiFiNetworkIsWEP(const WiFiNetwork* network) { return isTrue(get(network, "WEP")); }
bool WiFiNetworkIsWPA(const WiFiNetwork* network) { return hasPSKSelector(props(network)); }
bool WiFiNetworkIsWAPI(const WiFiNetwork* network) { return dictIsWAPI(props(network)); }
bool WiFiNetworkIsEAP(const WiFiNetwork* network) {
    return network && !dictIsWAPI(props(network)) && dictIsEAP(props(network));
}
bool WiFiNetworkIsOpen(const WiFiNetwork* network) {
    return !WiFiNetworkIsWPA(network) && !WiFiNetworkIsWEP(network) && !WiFiNetworkIsEAP(network) &&
           !WiFiNetworkIsWAPI(network);
}

bool WiFiNetworkRequiresPassword(const WiFiNetwork* network) {
    if (!network) return false;
    if (WiFiNetworkIsWPA(network) || WiFiNetworkIsWEP(network) || WiFiNetworkIsWAPI(network)) return true;
    if (!WiFiNetworkIsEAP(network)) return false;
    // SIM-based 802.1X needs no secret from the user.
    Ref<Dictionary> eap = eapConfiguration(props(network));
    Ref<Array> types = eap ? eap->getArray("AcceptEAPTypes") : nullptr;
    if (types) {
        for (const auto& t : *types) {
            int64_t v = intOf(t);
            if (v == 18 || v == 23 || v == 50) return false;
        }
    }
    return true;
}

bool WiFiNetworkRequiresOneTimePassword(const WiFiNetwork* network) {
    Ref<Dictionary> eap = eapConfiguration(props(network));
    return eap && isTrue(eap->get("OneTimeUserPassword"));
}

bool WiFiNetworkNeedsUsername(const WiFiNetwork* network) {
    if (!WiFiNetworkIsEAP(network)) return false;
    Ref<Dictionary> eap = eapConfiguration(props(network));
    Ref<Array> types = eap ? eap->getArray("AcceptEAPTypes") : nullptr;
    if (!types) return false;
    for (const auto& t : *types) {
        int64_t v = intOf(t);
        if (v == 13 || v == 18) return false;
    }
    return true;
}

Dictionary* WiFiNetworkCopyPreparedEAPProfile(WiFiNetwork* network) {
    Ref<Dictionary> profile = network ? network->properties->getDict("EnterpriseProfile") : nullptr;
    if (!profile) return nullptr;
    auto prepared = tessel::prim::deepCopy(profile);
    Ref<Dictionary> eap = prepared->getDict("EAPClientConfiguration");
    if (!eap) {
        eap = Dictionary::make();
        prepared->set("EAPClientConfiguration", eap);
    }
    if (!eap->contains("UserPassword")) {
        if (auto password = Ref<String>::adopt(WiFiNetworkCopyJoinPassword(network))) eap->set("UserPassword", password);
    }
    return prepared.detach();
}

void WiFiNetworkSetGasResponse(WiFiNetwork* network, const Dictionary* response) {
    WiFiNetworkSetProperty(network, "HS20GasResponse", response);
}

void WiFiNetworkGetRateBounds(const WiFiNetwork* network, int32_t* low, int32_t* high) {
    if (low) *low = 0;
    if (!high) return;
    *high = INT32_MIN;
    Ref<Array> rates = props(network) ? props(network)->getArray("RATES") : nullptr;
    if (!rates) return;
    const size_t count = std::min<size_t>(rates->size(), 37);
    for (size_t i = 0; i < count; ++i) {
        auto* n = as<Number>(rates->at(i));
        if (!n) continue;
        const int64_t v = n->int64Value();
        const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        if (clamped > *high) *high = clamped;
    }
}

bool WiFiNetworkIsHotspot20(const WiFiNetwork* network) { return dictIsHotspot20(props(network)); }
bool WiFiNetworkIsHS20Provisioned(const WiFiNetwork* network) {
    return intOf(get(network, "HS20ProvisionedNetwork")) != 0;
}
bool WiFiNetworkIsAdHoc(const WiFiNetwork* network) { return intOf(get(network, "AP_MODE")) == 1; }

bool WiFiNetworkIsHidden(const WiFiNetwork* network) {
    if (!network) return false;
    if (intOf(get(network, "HIDDEN_NETWORK")) || intOf(get(network, "scanWasDirected"))) return true;
    auto s = network->properties->getString("SSID_STR");
    if (s) return s->empty();
    Ref<Data> b = network->properties->getData("SSID");
    return !b || b->size() == 0;
}

bool WiFiNetworkIsDirected(WiFiNetwork* network) {
    if (!network) return false;
    if (intOf(get(network, "UserDirected"))) return true;
    if (WiFiNetworkIsHidden(network)) {
        network->properties->set("UserDirected", true);
        return true;
    }
    return false;
}

void WiFiNetworkSetDirected(WiFiNetwork* network, bool directed) {
    if (network) network->properties->set("UserDirected", directed);
}

bool WiFiNetworkIsEnabled(const WiFiNetwork* network) {
    if (!network) return false;
    Ref<Value> v = get(network, "enabled");
    if (!v) return true;
    if (auto* b = as<Boolean>(v)) return b->value();
    return intOf(v) != 0;
}

void WiFiNetworkSetEnabled(WiFiNetwork* network, bool enabled) {
    if (!network) return;
    network->properties->set("enabled", enabled);
    if (enabled) network->properties->remove("WiFiNetworkDisabledUntilDate");
}

bool WiFiNetworkIsProfileBased(const WiFiNetwork* network) { return get(network, "PayloadUUID") != nullptr; }
bool WiFiNetworkIsCarrierBundleBased(const WiFiNetwork* network) {
    return intOf(get(network, "NetworkOriginator")) == 2;
}

int WiFiNetworkGetKind(const WiFiNetwork* network) {
    if (!network) return 0;
    if (WiFiNetworkIsHotspot20(network)) return 3;
    if (!isTrue(get(network, "DASHLINK_NETWORK"))) return 0;
    return (get(network, "lastJoined") || get(network, "PayloadUUID")) ? 2 : 1;
}

bool WiFiNetworkSupportsDashlink(const WiFiNetwork* network) { return isTrue(get(network, "DASHLINK_NETWORK")); }

bool WiFiNetworkIsExpirable(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network", __func__);
        return false;
    }
    return network->properties->contains("WiFiNetworkExpirationDate");
}

double WiFiNetworkGetExpireDate(const WiFiNetwork* network) {
    Ref<Value> v = get(network, "WiFiNetworkExpirationDate");
    if (auto* d = as<Date>(v)) return d->secondsSinceReferenceDate();
    if (auto* n = as<Number>(v)) return n->doubleValue();
    return 0;
}

Date* WiFiNetworkGetDisabledUntilDate(const WiFiNetwork* network) {
    return as<Date>(get(network, "WiFiNetworkDisabledUntilDate"));
}

void WiFiNetworkSetDisabledUntilDate(WiFiNetwork* network, const Date* date) {
    if (!network) return;
    if (!date) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null disabled until date, removing property", __func__);
        network->properties->remove("WiFiNetworkDisabledUntilDate");
        return;
    }
    network->properties->set("WiFiNetworkDisabledUntilDate", Ref<Date>::retain(const_cast<Date*>(date)));
}

int WiFiNetworkGetChannel(const WiFiNetwork* network) { return static_cast<int>(intOf(get(network, "CHANNEL"))); }

Array* WiFiNetworkGetKnownBssList(const WiFiNetwork* network) { return as<Array>(get(network, "networkKnownBSSListKey")); }

void WiFiNetworkPrepareKnownBssList(WiFiNetwork* network) {
    if (!network) return;
    Dictionary& d = *network->properties;
    if (!d.contains("CHANNEL") || !d.contains("CHANNEL_FLAGS") || !d.contains("BSSID")) return;
    auto entry = Dictionary::make();
    entry->set("BSSID", d.get("BSSID"));
    entry->set("CHANNEL", d.get("CHANNEL"));
    entry->set("CHANNEL_FLAGS", d.get("CHANNEL_FLAGS"));
    entry->set("lastRoamed", Date::now());
    if (Ref<Value> leaky = d.get("LEAKY_AP_LEARNED_DATA")) {
        entry->set("LEAKY_AP_LEARNED_DATA", leaky);
        d.remove("LEAKY_AP_LEARNED_DATA");
    }
    auto list = Array::make();
    list->append(entry);
    d.set("networkKnownBSSListKey", list);
}

bool WiFiNetworkIsMultiAP(const WiFiNetwork* network) {
    const Array* list = WiFiNetworkGetKnownBssList(network);
    if (!list) return false;
    int band2 = 0, band5 = 0;
    for (const auto& item : *list) {
        const auto* entry = dynamic_cast<const Dictionary*>(item.get());
        if (!entry || !entry->get("BSSID")) continue;
        const auto channel = entry->getInt("CHANNEL");
        if (!channel) continue;
        if (*channel >= 1 && *channel <= 14)
            ++band2;
        else if (*channel >= 15 && *channel <= 200)
            ++band5;
    }
    return band2 > 1 || band5 > 1;
}

namespace {

// "aa:bb:cc:dd:ee:ff" (one or two hex digits an octet) or 6 bytes of data.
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

constexpr double kDay = 86400;

} // namespace

Data* WiFiNetworkCopyBSSIDData(const WiFiNetwork* network) {
    const Ref<Value> bssid = get(network, "BSSID");
    auto bytes = parseBSSID(bssid.get());
    return bytes ? Data::make(bytes->data(), bytes->size()).detach() : nullptr;
}

bool WiFiNetworkSetBssDisconnectReason(WiFiNetwork* network, const Value* bssid, int32_t reason) {
    if (reason != 3 && reason != 4 && reason != 5) {
        WiFiLoggingPrint(kWiFiLogError, "Incorrect reason code, bailing out!\n");
        return false;
    }
    auto target = parseBSSID(bssid);
    if (!network || !target) return false;
    Dictionary& d = *network->properties;
    Ref<Array> list = d.getArray("networkKnownBSSListKey");
    if (!list) {
        list = Array::make();
        d.set("networkKnownBSSListKey", list);
    }
    Ref<Dictionary> entry;
    for (size_t i = 0; i < list->size() && !entry; ++i) {
        auto candidate = list->get<Dictionary>(i);
        if (candidate && parseBSSID(candidate->get("BSSID").get()) == target) entry = candidate;
    }
    if (!entry) {
        entry = tessel::prim::dict({{"BSSID", Ref<Value>::retain(const_cast<Value*>(bssid))}});
        list->append(entry);
    }
    const double now = Date::now()->secondsSinceReferenceDate();
    if (auto updated = entry->getDate("knownBSSUpdatedDate")) {
        const double age = now - updated->secondsSinceReferenceDate();
        if (age > 15 * kDay) entry->remove("triggeredDisconnectCount");
        if (age > 30 * kDay) entry->remove("beaconLossCount");
    }
    if (reason == 5) {
        entry->remove("triggeredDisconnectCount");
        entry->remove("beaconLossCount");
    } else {
        const char* key = reason == 3 ? "triggeredDisconnectCount" : "beaconLossCount";
        const int64_t count = entry->getInt(key).value_or(0);
        entry->set(key, count < INT32_MAX ? count + 1 : count);
    }
    entry->set("knownBSSUpdatedDate", Date::make(now));
    return true;
}

void WiFiNetworkSetKnownBssUsageData(WiFiNetwork* known, const WiFiNetwork* joined) {
    const Ref<Value> bssid = get(joined, "BSSID");
    auto target = parseBSSID(bssid.get());
    if (!known || !target) return;
    Dictionary& d = *known->properties;
    // Stored arrays are replaced, never changed in place.
    auto list = Array::make();
    Ref<Dictionary> entry;
    if (const Array* old = WiFiNetworkGetKnownBssList(known))
        for (const auto& item : *old) {
            auto* member = dynamic_cast<const Dictionary*>(item.get());
            if (member && !entry && parseBSSID(member->get("BSSID").get()) == target) {
                entry = tessel::prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(member)));
                list->append(entry);
            } else {
                list->append(item);
            }
        }
    if (!entry) {
        entry = tessel::prim::dict({{"BSSID", bssid}});
        list->append(entry);
    }
    for (const char* key : {"CHANNEL", "CHANNEL_FLAGS"})
        if (Ref<Value> v = get(joined, key)) entry->set(key, v);
    entry->set("lastRoamed", Date::now());
    d.set("networkKnownBSSListKey", list);
}

String* WiFiNetworkGetBundleIdentifier(const WiFiNetwork* network) { return as<String>(get(network, "BundleIdentifier")); }

void WiFiNetworkAddBundleIdentifier(WiFiNetwork* network, const String* bundleId) {
    WiFiNetworkSetProperty(network, "BundleIdentifier", bundleId);
}

void WiFiNetworkAddOriginator(WiFiNetwork* network, int64_t originator) {
    WiFiNetworkSetIntProperty(network, "NetworkOriginator", originator);
}

bool WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(const WiFiNetwork* network) {
    return isTrue(get(network, "DisableWiFiAutoJoinUntilFirstUserJoin"));
}

void WiFiNetworkDisableAutoJoinUntilFirstUserJoin(WiFiNetwork* network, bool flag) {
    if (network) network->properties->set("DisableWiFiAutoJoinUntilFirstUserJoin", flag);
}

bool WiFiNetworkIsLikelyHotspot(const WiFiNetwork* network) {
    if (!network) return false;
    if (isTrue(get(network, "IsHotspot")) || WiFiNetworkIsHotspot20(network)) return true;
    if (get(network, "DomainName")) return false;
    if (isTrue(get(network, kWiFiNetworkCaptiveKey))) return true;
    auto eap = tessel::prim::cast<Dictionary>(get(network, "EnterpriseProfile"));
    auto client = eap ? eap->getDict("EAPClientConfiguration") : nullptr;
    Ref<Array> types = client ? client->getArray("AcceptEAPTypes") : nullptr;
    if (types)
        for (const auto& t : *types)
            if (auto n = tessel::prim::cast<Number>(t); n && (n->int64Value() == 18 || n->int64Value() == 23)) return true;
    return false;
}

void WiFiNetworkRemoveBssFromKnownList(WiFiNetwork* network, const Array* bssids) {
    const char* fn = __func__;
    const Array* list = WiFiNetworkGetKnownBssList(network);
    if (!list || !bssids || bssids->empty()) return;
    auto kept = Array::make();
    for (size_t i = 0; i < list->size(); ++i) {
        const auto* entry = dynamic_cast<const Dictionary*>(list->at(i).get());
        Ref<Value> bssid = entry ? entry->get("BSSID") : nullptr;
        bool removed = false;
        for (const auto& b : *bssids)
            if (bssid && b && bssid->isEqual(*b)) removed = true;
        if (removed)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Removed known BSS from index %ld: %@\n", fn, long(i), list->at(i).get());
        else
            kept->append(list->at(i));
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: updated known BSS list after removal - %@\n", fn, kept.get());
    network->properties->set("networkKnownBSSListKey", kept);
}

void WiFiNetworkSetLOIType(WiFiNetwork* network, int64_t type) {
    if (!network) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting NetworkLocationOfInterestType=%d\n", __func__, type);
    network->properties->set("NetworkLocationOfInterestType", type);
}

int64_t WiFiNetworkGetLOIType(const WiFiNetwork* network) {
    return intOf(get(network, "NetworkLocationOfInterestType"));
}

bool WiFiNetworkIsFullyLoaded(const WiFiNetwork* network) {
    auto caps = tessel::prim::cast<Dictionary>(get(network, "EXT_CAPS"));
    auto load = tessel::prim::cast<Dictionary>(get(network, "QBSS_LOAD_IE"));
    auto btm = caps ? tessel::prim::cast<Number>(caps->get("BSS_TRANS_MGMT")) : nullptr;
    auto stations = load ? tessel::prim::cast<Number>(load->get("QBSS_STA_COUNT")) : nullptr;
    if (!btm || btm->int64Value() == 0 || !load->get("QBSS_CHAN_UTIL") || !stations) return false;
    // The count is 16 bits; drivers give it signed or unsigned.
    return static_cast<uint16_t>(stations->int64Value()) == 0xFFFF;
}

Date* WiFiNetworkGetLastAssociationDate(const WiFiNetwork* network) {
    Date* user = as<Date>(get(network, "lastJoined"));
    Date* autoJoin = as<Date>(get(network, "lastAutoJoined"));
    if (!user) return autoJoin;
    if (!autoJoin) return user;
    return user->secondsSinceReferenceDate() >= autoJoin->secondsSinceReferenceDate() ? user : autoJoin;
}

void WiFiNetworkSetLastAssociationDate(WiFiNetwork* network, bool autoJoin, const Date* date) {
    WiFiNetworkSetProperty(network, autoJoin ? "lastAutoJoined" : "lastJoined", date);
}

int WiFiNetworkGetCaptiveState(const WiFiNetwork* network) {
    return static_cast<int>(intOf(get(network, kWiFiNetworkCaptiveKey)));
}
bool WiFiNetworkWasCaptive(const WiFiNetwork* network) { return intOf(get(network, kWiFiNetworkWasCaptiveKey)) != 0; }
bool WiFiNetworkIsCaptive(const WiFiNetwork* network) { return isTrue(get(network, kWiFiNetworkCaptiveKey)); }

int WiFiNetworkGetNetworkOfInterestType(const WiFiNetwork* network) {
    return static_cast<int>(intOf(get(network, "NetworkOfInterestHomeState")));
}
void WiFiNetworkSetNetworkOfInterestType(WiFiNetwork* network, int type) {
    WiFiNetworkSetIntProperty(network, "NetworkOfInterestHomeState", type == 1 || type == 2 ? type : 0);
}
int WiFiNetworkGetForcedHomeFix(const WiFiNetwork* network) {
    return isTrue(get(network, "NetworkForcedHomeFix")) ? 1 : 0;
}
void WiFiNetworkSetForcedHomeFix(WiFiNetwork* network, int fix) {
    if (network) network->properties->set("NetworkForcedHomeFix", fix != 0);
}

int WiFiNetworkCompareNetworksOfInterest(const WiFiNetwork* a, const WiFiNetwork* b, bool* aIsHome) {
    bool aFix = WiFiNetworkGetForcedHomeFix(a) == 1, bFix = WiFiNetworkGetForcedHomeFix(b) == 1;
    bool aHome = WiFiNetworkGetNetworkOfInterestType(a) == 1, bHome = WiFiNetworkGetNetworkOfInterestType(b) == 1;
    if (bFix && !aFix) return 1;
    if (aFix && !bFix) return -1;
    if (bHome && !aHome) return 1;
    if (aHome && !bHome) return -1;
    if (aIsHome) *aIsHome = aHome;
    return 0;
}

double WiFiNetworkGetNetworkUsage(const WiFiNetwork* network) { return WiFiNetworkGetDoubleProperty(network, "networkUsage"); }
void WiFiNetworkSetNetworkUsage(WiFiNetwork* network, double seconds) {
    WiFiNetworkSetDoubleProperty(network, "networkUsage", seconds);
}

const uint8_t* WiFiNetworkFindInformationElement(const uint8_t* bytes, size_t size, uint8_t id, size_t length,
                                                 const uint8_t* prefix, size_t prefixLength) {
    if (!bytes) return nullptr;
    size_t offset = 0;
    // Each element is id, length, body; one that would pass the end ends the walk.
    while (offset + 2 <= size) {
        const uint8_t elementId = bytes[offset];
        const size_t elementLength = bytes[offset + 1];
        if (elementLength > size - offset - 2) return nullptr;
        const uint8_t* body = bytes + offset + 2;
        if (elementId == id && elementLength == length && prefixLength <= elementLength &&
            std::equal(prefix, prefix + prefixLength, body))
            return body;
        offset += 2 + elementLength;
    }
    return nullptr;
}

namespace {
// Personal-hotspot element: kCorvexOUI, 06 01 01 03, then its flags.
const uint8_t* personalHotspotElement(const Dictionary* d, bool* badType) {
    *badType = false;
    Ref<Value> ie = d->get("IE");
    if (!ie) return nullptr;
    auto* data = as<Data>(ie);
    if (!data) {
        *badType = true;
        WiFiLoggingPrint(kWiFiLogError, "%s: bad ieList type %ld\n", "__WiFiNetworkIsWoWAllowed",
                         static_cast<long>(ie->typeID()));
        return nullptr;
    }
    const uint8_t prefix[7] = {kCorvexOUI[0], kCorvexOUI[1], kCorvexOUI[2], 0x06, 0x01, 0x01, 0x03};
    return WiFiNetworkFindInformationElement(data->bytes().data(), data->size(), 221, 10, prefix, sizeof prefix);
}

bool wowAllowed(const Dictionary* d) {
    bool badType = false;
    const uint8_t* body = personalHotspotElement(d, &badType);
    return !body || (body[7] & 1) == 0;
}
} // namespace

bool WiFiNetworkIsWoWAllowed(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null network.\n", __func__);
        return true;
    }
    return wowAllowed(network->properties.get());
}

bool WiFiNetworkIsCorvexPersonalHotspot(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null network.\n", __func__);
        return false;
    }
    return !wowAllowed(network->properties.get());
}

// ---- password ------------------------------------------------------------------------

bool WiFiNetworkSetPassword(WiFiNetwork* network, const String* password) {
    if (!network || !password) return false;
    auto account = passwordAccount(network);
    if (!account) return false;
    return tessel::credstore::setPassword(kWiFiNetworkPasswordService, *account, password->value()) ==
           tessel::credstore::Status::Ok;
}

String* WiFiNetworkCopyPassword(WiFiNetwork* network) {
    if (!network) return nullptr;
    auto account = passwordAccount(network);
    if (!account) return nullptr;
    auto secret = tessel::credstore::copyPassword(kWiFiNetworkPasswordService, *account);
    return secret ? String::make(std::move(*secret)).detach() : nullptr;
}

bool WiFiNetworkRemovePassword(WiFiNetwork* network) {
    if (!network) return false;
    auto account = passwordAccount(network);
    if (!account) return false;
    return tessel::credstore::removePassword(kWiFiNetworkPasswordService, *account) == tessel::credstore::Status::Ok;
}

void WiFiNetworkTakeJoinPassword(WiFiNetwork* network) {
    if (!network) return;
    if (auto* password = as<String>(network->properties->get("WiFiNetworkPasswordString")))
        network->joinPassword = Ref<String>::retain(password);
    network->properties->remove("WiFiNetworkPasswordString");
}

String* WiFiNetworkCopyJoinPassword(WiFiNetwork* network) {
    if (network && network->joinPassword) return Ref<String>(network->joinPassword).detach();
    return WiFiNetworkCopyPassword(network);
}

// ---- policies --------------------------------------------------------------------------

TypeID WiFiPolicy::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("WiFiPolicy");
    return id;
}
TypeID WiFiPolicyGetTypeID() { return WiFiPolicy::staticTypeID(); }

WiFiPolicy* WiFiPolicyCreateWithDictionary(const void*, const Value* record) {
    if (!record || record->typeID() != Dictionary::staticTypeID()) return nullptr;
    auto* d = static_cast<const Dictionary*>(record);
    if (Ref<Value> t = d->get("PolicyType"); t && !as<Number>(t)) return nullptr;
    auto* p = new WiFiPolicy;
    p->properties = tessel::prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(d)));
    return p;
}

WiFiPolicy* WiFiPolicyCreate(const void*, int64_t type, const String* identifier, const Dictionary* properties) {
    auto* p = new WiFiPolicy;
    p->properties = Dictionary::make();
    p->properties->set("PolicyType", type);
    if (identifier)
        p->properties->set("PolicyUUID", identifier->value());
    else
        p->properties->set("PolicyUUID", tessel::prim::UUID::random()->string());
    if (properties)
        p->properties->set("PolicyProperties", tessel::prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(properties))));
    return p;
}

int64_t WiFiPolicyGetType(const WiFiPolicy* policy) {
    if (!policy) return -1;
    auto t = as<Number>(policy->properties->get("PolicyType"));
    return t ? t->int64Value() : -1;
}

String* WiFiPolicyGetUUID(const WiFiPolicy* policy) {
    return policy ? as<String>(policy->properties->get("PolicyUUID")) : nullptr;
}

Array* WiFiPolicyCreateArrayFromRecords(const Array* records) {
    auto out = Array::make();
    if (records) {
        for (const auto& r : *records) {
            auto p = Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithDictionary(nullptr, r.get()));
            if (p) out->append(p);
        }
    }
    return out.detach();
}

Array* WiFiPolicyCopyRecordArray(const Array* policies) {
    if (!policies) return nullptr;
    auto out = Array::make();
    for (const auto& v : *policies)
        if (v && v->typeID() == WiFiPolicy::staticTypeID())
            out->append(tessel::prim::deepCopy(static_cast<const WiFiPolicy*>(v.get())->properties));
    return out.detach();
}

std::string WiFiPolicy::description() const { return "WiFiPolicy " + properties->description(); }
bool WiFiPolicy::isEqual(const tessel::prim::Object& other) const {
    return other.typeID() == staticTypeID() && properties->isEqual(*static_cast<const WiFiPolicy&>(other).properties);
}
size_t WiFiPolicy::hash() const { return properties->hash(); }
Ref<Value> WiFiPolicy::deepCopy() const {
    auto* p = new WiFiPolicy;
    p->properties = tessel::prim::deepCopy(properties);
    return Ref<Value>::adopt(p);
}

// ---- network-history store ----------------------------------------------------------
// Least form: the store is never set up here, so it never becomes ready and
// every request finds the database unavailable.

TypeID WiFiNetworkStoreController::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("WiFiNetworkStoreController");
    return id;
}

WiFiNetworkStoreController* sharedWiFiNetworkStoreController() {
    static WiFiNetworkStoreController* const shared = new WiFiNetworkStoreController;
    return shared;
}

void WiFiNetworkStoreController::loadNetworksFromObjectGraphStore() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet", "loadNetworksFromObjectGraphStore");
}

void WiFiNetworkStoreController::removeNetwork(WiFiNetwork* network) {
    if (!loaded || !network) return;
}

void WiFiNetworkStoreController::removeUnusedGeotags(double) {
    if (!loaded) WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet", "removeUnusedGeotags");
}

void WiFiNetworkStoreController::setGeoTagForNetwork(WiFiLocation* location, WiFiNetwork* network) {
    if (!loaded) WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet", "setGeoTagForNetwork");
    (void)location;
    (void)network;
}

Array* WiFiNetworkStoreController::copyGeoTagsForNetworkCurrentLocation(WiFiNetwork*, WiFiLocation*) {
    if (!loaded) WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet", "copyGeoTagsForNetwork");
    return nullptr;
}

Array* WiFiNetworkStoreController::copyNetworksAvailableAtLocation(WiFiLocation*) {
    if (!loaded) WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet", "copyNetworksAvailableAtLocation");
    return nullptr;
}

bool WiFiNetworkStoreController::copyHigherBandNetworksAvailableAtLocation(WiFiLocation*, Array** networks) {
    if (!networks || !higherBandNetworksForTesting) return false;
    auto copy = Array::make();
    for (const auto& n : *higherBandNetworksForTesting) copy->append(n);
    *networks = copy.detach();
    return true;
}

Array* WiFiNetworkStoreController::copyScoreSortedNetworksAvailableAtLocation(WiFiLocation*) {
    if (!scoreSortedNetworksForTesting) return nullptr;
    auto copy = Array::make();
    for (const auto& n : *scoreSortedNetworksForTesting) copy->append(n);
    return copy.detach();
}

bool WiFiNetworkStoreController::isMovingNetwork(const WiFiNetwork* network) const {
    return network && movingNetworksForTesting && WiFiNetworkGetIndexInArray(movingNetworksForTesting.get(), network) >= 0;
}

Dictionary* WiFiNetworkStoreController::copyPreferenceScoreDictionaryForNetwork(WiFiNetwork*) {
    if (!loaded) WiFiLoggingPrint(kWiFiLogNotice, "%s: DB not available yet", "copyPreferenceScoreDictionaryForNetwork");
    return nullptr;
}

void WiFiNetworkStoreController::saveUserAutoJoinEventWithUUIDAuthFlagsLocation(const String* identifier,
                                                                                int32_t authFlags,
                                                                                const WiFiLocation* location) {
    if (!identifier) return;
    auto event = tessel::prim::dict({{"ssid", identifier->value()}, {"authFlag", authFlags}, {"blacklistDate", Date::now()}});
    if (auto archive = Ref<Data>::adopt(WiFiLocationCopyArchive(location))) event->set("location", archive);
    if (!userAutoJoinEvents) userAutoJoinEvents = Array::make();
    userAutoJoinEvents->append(event);
}

Array* WiFiNetworkStoreController::copyUserAutoJoinEvents() const {
    if (!userAutoJoinEvents || userAutoJoinEvents->empty()) return nullptr;
    auto copy = Array::make();
    for (const auto& e : *userAutoJoinEvents) copy->append(e);
    return copy.detach();
}

void WiFiNetworkStoreController::removeAllUserAutoJoinEvents() { userAutoJoinEvents = nullptr; }

// ---- sync engines ---------------------------------------------------------------------
// Least form: the engines record what they are told and sync nothing.

TypeID KnownNetRelay::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("KnownNetRelay");
    return id;
}

KnownNetRelay* KnownNetRelayCreate(const void*) { return new KnownNetRelay; }

void WiFvEzareSyncInitSyncEngine(WiFiManager* manager, KnownNetRelay* engine) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager", __func__);
        return;
    }
    if (!engine) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null syncEngine", __func__);
        return;
    }
    engine->manager = manager;
    engine->clientName = "com.corvex.skeind";
}

void WiFvEzareSyncAddNetworkToCloud(tessel::prim::Object* engine, WiFiNetwork* network) {
    if (!engine || !network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null %s", __func__, engine ? "network" : "syncEngine");
        return;
    }
}

void WiFvEzareSyncRemoveNetworkFromCloud(tessel::prim::Object* engine, WiFiNetwork* network) {
    if (!engine || !network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null %s", __func__, engine ? "network" : "syncEngine");
        return;
    }
}

TypeID WiFiPeerRelaySyncEngine::staticTypeID() {
    static const TypeID id = tessel::prim::registerType("WiFiPeerRelaySyncEngine");
    return id;
}

WiFiPeerRelaySyncEngine* WiFiPeerRelaySyncEngine::initializeWithWiFiManager(WiFiManager* manager) {
    auto* e = new WiFiPeerRelaySyncEngine;
    e->manager = manager;
    return e;
}

void WiFiPeerRelaySyncEngineRelease(WiFiPeerRelaySyncEngine* engine) {
    if (!engine) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null wifiPeerRelaySyncEngine", __func__);
        return;
    }
    engine->release();
}

void WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(WiFiPeerRelaySyncEngine* engine) {
    if (!engine) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null wifiPeerRelaySyncEngine", __func__);
        return;
    }
    ++engine->knownNetworksChangedCount;
}

void WiFiPeerRelaySyncEngineNotifyLocaleChange(WiFiPeerRelaySyncEngine* engine, const String*) {
    if (!engine) WiFiLoggingPrint(kWiFiLogError, "%s: null wifiPeerRelaySyncEngine", __func__);
}

void WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(WiFiPeerRelaySyncEngine* engine) {
    if (!engine) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null wifiPeerRelaySyncEngine\n", __func__);
        return;
    }
    engine->credstoreAccessibleNow = true;
}

void WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(WiFiPeerRelaySyncEngine* engine, WiFiNetwork*) {
    if (!engine) WiFiLoggingPrint(kWiFiLogNotice, "%s: null wifiPeerRelaySyncEngine", __func__);
}
