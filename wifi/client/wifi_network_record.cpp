// Network records of the client framework: one network as the property
// dictionary skeind sends (scan results, the current network, known
// networks), with the classification the callers rely on. Every value in
// the dictionary came from another process, so each read checks its type
// and every walk over bytes checks its lengths first.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "wifi/client/wifi_client_internal.h"
#include "wifi/client/wifi_manager_client.h"

namespace skein {

namespace prim = tessel::prim;
using prim::Ref;
using namespace prim::literals;

namespace {

// The maker's organisationally unique identifier, which opens its
// vendor-specific information elements.
constexpr uint8_t kCorvexOUI[3] = {0x0A, 0xC0, 0x5E};
constexpr uint8_t kVendorElementId = 221;

const prim::Dictionary* props(const WiFiNetwork* network) { return network ? network->properties.get() : nullptr; }

Ref<prim::Value> get(const WiFiNetwork* network, std::string_view key) {
    const prim::Dictionary* d = props(network);
    return d ? d->get(key) : nullptr;
}

// The classification reads each record of a scan of hundreds and keeps
// nothing: it looks values up in place (no count taken) by keys made once
// (their hashes kept).
const prim::Value* lookup(const WiFiNetwork* network, const Ref<prim::String>& key) {
    const prim::Dictionary* d = props(network);
    return d ? d->lookup(*key) : nullptr;
}

// A value read in place, as a T when it is one.
template <class T>
const T* as(const prim::Value* v) {
    return v && v->typeID() == T::staticTypeID() ? static_cast<const T*>(v) : nullptr;
}

// Numbers and booleans as integers; anything else is 0.
int64_t intOf(const prim::Value* v) {
    if (const auto* n = as<prim::Number>(v)) return n->int64Value();
    if (const auto* b = as<prim::Boolean>(v)) return b->value() ? 1 : 0;
    return 0;
}
int64_t intOf(const Ref<prim::Value>& v) { return intOf(v.get()); }

bool isTrue(const prim::Value* v) { return intOf(v) != 0; }
bool isTrue(const Ref<prim::Value>& v) { return intOf(v) != 0; }

// The authentication selectors (0 to 63, one bit each) the element
// dictionary lists: its RSN list, or only when that is absent its WPA list.
// A selector outside that range is none the classification knows.
uint64_t selectorsOf(const prim::Dictionary* d, const Ref<prim::String>& element) {
    const auto* ie = d ? as<prim::Dictionary>(d->lookup(*element)) : nullptr;
    if (!ie) return 0;
    const prim::Value* entry = ie->lookup(*"IE_KEY_RSN_AUTHSELS"_key);
    if (!entry) entry = ie->lookup(*"IE_KEY_WPA_AUTHSELS"_key);
    const auto* list = as<prim::Array>(entry);
    if (!list) return 0;
    uint64_t bits = 0;
    for (const auto& v : *list) {
        const auto* n = as<prim::Number>(v.get());
        if (!n) continue;
        const int64_t selector = n->int64Value();
        if (selector >= 0 && selector < 64) bits |= uint64_t{1} << selector;
    }
    return bits;
}

constexpr uint64_t selectorBits(std::initializer_list<int> selectors) {
    uint64_t bits = 0;
    for (int s : selectors) bits |= uint64_t{1} << s;
    return bits;
}

// The selectors of 802.1X and of a pre-shared key, in the WPA element and
// in the RSN element.
struct ElementSelectors {
    uint64_t wpa, rsn;
    explicit ElementSelectors(const prim::Dictionary* d)
        : wpa(selectorsOf(d, "WPA_IE"_key)), rsn(selectorsOf(d, "RSN_IE"_key)) {}
    bool eap() const { return (wpa & selectorBits({1, 0})) || (rsn & selectorBits({1, 0, 3, 5})); }
    bool psk() const { return (wpa & selectorBits({2})) || (rsn & selectorBits({2, 4, 6})); }
};

int64_t wapiOf(const WiFiNetwork* network) { return intOf(lookup(network, "WAPI"_key)); }

// The EAP types the network's enterprise profile accepts.
Ref<prim::Array> acceptedEAPTypes(const WiFiNetwork* network) {
    auto profile = prim::cast<prim::Dictionary>(get(network, "EnterpriseProfile"));
    auto eap = profile ? profile->getDict("EAPClientConfiguration") : nullptr;
    return eap ? eap->getArray("AcceptEAPTypes") : nullptr;
}

bool listsEAPType(const prim::Array* types, int64_t type) {
    if (types)
        for (const auto& t : *types)
            if (prim::cast<prim::Number>(t) && intOf(t) == type) return true;
    return false;
}

// The body of the first vendor element of the maker with exactly `length`
// body bytes that starts with the OUI and `subtype`; null when there is
// none. An element whose length passes the end of the bytes ends the walk.
const uint8_t* corvexElement(const WiFiNetwork* network, size_t length, std::array<uint8_t, 4> subtype) {
    const auto* ie = as<prim::Data>(lookup(network, "IE"_key));
    if (!ie) return nullptr;
    const uint8_t* bytes = ie->begin();
    const size_t size = ie->size();
    const uint8_t prefix[7] = {kCorvexOUI[0], kCorvexOUI[1], kCorvexOUI[2], subtype[0], subtype[1], subtype[2],
                               subtype[3]};
    for (size_t offset = 0; offset + 2 <= size;) {
        const size_t elementLength = bytes[offset + 1];
        if (elementLength > size - offset - 2) return nullptr;
        const uint8_t* body = bytes + offset + 2;
        if (bytes[offset] == kVendorElementId && elementLength == length &&
            std::equal(prefix, prefix + sizeof prefix, body))
            return body;
        offset += 2 + elementLength;
    }
    return nullptr;
}

// Text of bytes that are UTF-8 as they are; other bytes read as Latin-1,
// which maps every byte, so any name gives valid text.
std::string textOfBytes(std::span<const uint8_t> raw) {
    bool utf8 = true;
    for (size_t i = 0; i < raw.size() && utf8;) {
        const uint8_t c = raw[i];
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > raw.size()) utf8 = false;
        for (size_t j = 1; utf8 && j < len; ++j)
            if ((raw[i + j] >> 6) != 2) utf8 = false;
        i += len ? len : 1;
    }
    if (utf8) return std::string(raw.begin(), raw.end());
    std::string text;
    for (uint8_t c : raw) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// The keys of the records skeind sends (what the driver reports of a scanned
// network, its security elements, what the daemon adds): a scan brings
// hundreds of records, each with strings of its own for the same few dozen
// keys. A network holds these shared keys instead, so that every copy of its
// record and every read by these keys counts on none of them.
const prim::SharedKeys& recordKeys() {
    static const prim::SharedKeys* const keys = new prim::SharedKeys({
        "SSID_STR"_key, "SSID"_key, "BSSID"_key, "RSSI"_key, "NOISE"_key, "SNR"_key, "CHANNEL"_key,
        "CHANNEL_FLAGS"_key, "CHANNEL_WIDTH"_key, "AP_MODE"_key, "PHY_MODE"_key, "CAPABILITIES"_key,
        "BEACON_INT"_key, "RATES"_key, "AGE"_key, "IE"_key, "WEP"_key, "WAPI"_key, "SCAN_DIRECTED"_key,
        "SCAN_RESULT_FROM_PROBE_RSP"_key, "ScaledRSSI"_key, "WPA_IE"_key, "RSN_IE"_key, "HT_CAPS_IE"_key,
        "HT_IE"_key, "VHT_CAPS_IE"_key, "VHT_IE"_key, "80211D_IE"_key, "QBSS_LOAD_IE"_key,
        "MOBILITY_DOMAIN_IE"_key, "TESSEL_IE"_key, "IE_KEY_WPA_VERSION"_key, "IE_KEY_WPA_MCIPHER"_key,
        "IE_KEY_WPA_UCIPHERS"_key, "IE_KEY_WPA_AUTHSELS"_key, "IE_KEY_RSN_VERSION"_key,
        "IE_KEY_RSN_MCIPHER"_key, "IE_KEY_RSN_UCIPHERS"_key, "IE_KEY_RSN_AUTHSELS"_key, "IE_KEY_RSN_CAPS"_key,
        "EnterpriseProfile"_key,
    }); // shared by every thread to the end
    return *keys;
}

std::optional<double> lastUsed(const WiFiNetwork* network) {
    std::optional<double> newest;
    for (const char* key : {"lastJoined", "lastAutoJoined"})
        if (auto d = prim::cast<prim::Date>(get(network, key)))
            if (!newest || d->secondsSinceReferenceDate() > *newest) newest = d->secondsSinceReferenceDate();
    return newest;
}

} // namespace

// ---- The record type ---------------------------------------------------------------

prim::TypeID WiFiNetwork::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiClientNetwork");
    return id;
}

// Only the name: the properties may carry a join's password.
std::string WiFiNetwork::description() const {
    auto ssid = properties ? properties->getString("SSID_STR") : std::nullopt;
    return "<WiFiNetwork \"" + ssid.value_or("") + "\">";
}

bool WiFiNetwork::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    const auto& o = static_cast<const WiFiNetwork&>(other);
    return prim::equal(Ref<prim::Value>(properties), Ref<prim::Value>(o.properties));
}

size_t WiFiNetwork::hash() const {
    auto ssid = properties ? properties->getString("SSID_STR") : std::nullopt;
    return std::hash<std::string>()(ssid.value_or(""));
}

Ref<prim::Value> WiFiNetwork::deepCopy() const {
    auto copy = Ref<WiFiNetwork>::adopt(new WiFiNetwork);
    copy->properties = prim::deepCopy(properties);
    copy->removedProperties = removedProperties;
    return copy;
}

prim::TypeID WiFiNetworkGetTypeID() { return WiFiNetwork::staticTypeID(); }

Ref<WiFiNetwork> WiFiNetworkCreate(const void*, const prim::Value* properties) {
    auto network = Ref<WiFiNetwork>::adopt(new WiFiNetwork);
    if (!properties) {
        network->properties = prim::dict();
        return network;
    }
    auto d = prim::cast<prim::Dictionary>(Ref<prim::Value>::retain(const_cast<prim::Value*>(properties)));
    if (!d) return nullptr;
    if (auto ssid = d->get("SSID_STR"); ssid && !prim::cast<prim::String>(ssid)) return nullptr;
    if (auto raw = d->get("SSID"); raw && !prim::cast<prim::Data>(raw)) return nullptr;
    network->properties = d->deepCopyWithRoom(0, &recordKeys());
    return network;
}

WiFiNetwork* WiFiNetworkFromValue(const prim::Value* value) {
    if (!value || value->typeID() != WiFiNetwork::staticTypeID()) return nullptr;
    return static_cast<WiFiNetwork*>(const_cast<prim::Value*>(value));
}

Ref<prim::Array> WiFiNetworkCreateArrayFromRecords(const prim::Value* records) {
    auto list = prim::cast<prim::Array>(Ref<prim::Value>::retain(const_cast<prim::Value*>(records)));
    if (!list) return nullptr;
    auto out = prim::Array::make();
    for (const auto& item : *list)
        if (prim::cast<prim::Dictionary>(item))
            if (auto network = WiFiNetworkCreate(nullptr, item.get())) out->append(network);
    return out;
}

// ---- Properties ----------------------------------------------------------------------

prim::String* WiFiNetworkGetSSID(WiFiNetwork* network) {
    if (!network || !network->properties) return nullptr;
    prim::Dictionary& d = *network->properties;
    if (const auto* s = as<prim::String>(d.lookup(*"SSID_STR"_key))) return const_cast<prim::String*>(s);
    const auto* raw = as<prim::Data>(d.lookup(*"SSID"_key));
    if (!raw) return nullptr;
    d.set("SSID_STR"_key, textOfBytes(raw->bytes()));
    return const_cast<prim::String*>(as<prim::String>(d.lookup(*"SSID_STR"_key)));
}

prim::Value* WiFiNetworkGetProperty(const WiFiNetwork* network, std::string_view key) {
    const prim::Dictionary* d = props(network);
    return d ? const_cast<prim::Value*>(d->lookup(key)) : nullptr;
}

prim::Value* WiFiNetworkGetProperty(const WiFiNetwork* network, const Ref<prim::String>& key) {
    return key ? const_cast<prim::Value*>(lookup(network, key)) : nullptr;
}

void WiFiNetworkSetProperty(WiFiNetwork* network, std::string_view key, const prim::Value* value) {
    if (!network || !network->properties) return;
    if (!value) {
        network->properties->remove(key);
        network->removedProperties.emplace(key);
    } else {
        network->properties->set(key, Ref<prim::Value>::retain(const_cast<prim::Value*>(value)));
        network->removedProperties.erase(std::string(key));
    }
}

prim::Array* WiFiNetworkGetKnownBssList(const WiFiNetwork* network) {
    return dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, "networkKnownBSSListKey"));
}

Ref<prim::Dictionary> WiFiNetworkCopyRecord(const WiFiNetwork* network, size_t room) {
    if (!network || !network->properties) return nullptr;
    // Made in a dictionary that takes the added keys without growing; the
    // keys' kept hashes come along instead of each key being looked up.
    return network->properties->deepCopyWithRoom(room);
}

// ---- Classification ------------------------------------------------------------------

namespace {

bool isWAPIPSK(int64_t wapi) { return (wapi & 7) == 7; }
bool isWAPICERT(int64_t wapi) { return (wapi & 11) == 11; }

// 802.1X: a WAPI network is not, whatever its elements say.
bool isEAP(const prim::Dictionary* d, const ElementSelectors& selectors, bool wapi) {
    return d && !wapi && (selectors.eap() || d->contains(*"EnterpriseProfile"_key));
}

bool requiresPassword(const WiFiNetwork* network, bool eap, bool wpa, bool wep, bool wapi) {
    if (eap) {
        // Certificates (13) and SIMs (18) need no secret from the user.
        Ref<prim::Array> types = acceptedEAPTypes(network);
        return !listsEAPType(types.get(), 13) && !listsEAPType(types.get(), 18);
    }
    return wpa || wep || wapi;
}

} // namespace

bool WiFiNetworkIsWEP(const WiFiNetwork* network) { return isTrue(get(network, "WEP")); }
bool WiFiNetworkIsWPA(const WiFiNetwork* network) { return ElementSelectors(props(network)).psk(); }
bool WiFiNetworkIsWAPIPSK(const WiFiNetwork* network) { return isWAPIPSK(wapiOf(network)); }
bool WiFiNetworkIsWAPICERT(const WiFiNetwork* network) { return isWAPICERT(wapiOf(network)); }
bool WiFiNetworkIsWAPI(const WiFiNetwork* network) {
    return WiFiNetworkIsWAPIPSK(network) || WiFiNetworkIsWAPICERT(network);
}
bool WiFiNetworkIsEAP(const WiFiNetwork* network) {
    const prim::Dictionary* d = props(network);
    return d && isEAP(d, ElementSelectors(d), WiFiNetworkIsWAPI(network));
}

bool WiFiNetworkRequiresPassword(const WiFiNetwork* network) {
    if (!network) return false;
    return requiresPassword(network, WiFiNetworkIsEAP(network), WiFiNetworkIsWPA(network), WiFiNetworkIsWEP(network),
                            WiFiNetworkIsWAPI(network));
}

WiFiNetworkSecurity WiFiNetworkGetSecurity(const WiFiNetwork* network) {
    WiFiNetworkSecurity out;
    const prim::Dictionary* d = props(network);
    if (!d) return out;
    const ElementSelectors selectors(d);
    const int64_t wapi = intOf(d->lookup(*"WAPI"_key));
    out.wep = isTrue(d->lookup(*"WEP"_key));
    out.wpa = selectors.psk();
    out.wapiPSK = isWAPIPSK(wapi);
    out.wapiCERT = isWAPICERT(wapi);
    const bool anyWAPI = out.wapiPSK || out.wapiCERT;
    out.eap = isEAP(d, selectors, anyWAPI);
    out.requiresPassword = requiresPassword(network, out.eap, out.wpa, out.wep, anyWAPI);
    return out;
}

bool WiFiNetworkIsAdHoc(const WiFiNetwork* network) { return intOf(get(network, "AP_MODE")) == 1; }

bool WiFiNetworkIsHidden(const WiFiNetwork* network) {
    if (!network) return false;
    if (isTrue(get(network, "HIDDEN_NETWORK")) || isTrue(get(network, "scanWasDirected"))) return true;
    if (auto s = props(network)->getString("SSID_STR")) return s->empty() || *s == " ";
    Ref<prim::Data> b = props(network)->getData("SSID");
    return !b || b->size() == 0 || (b->size() == 1 && b->begin()[0] == ' ');
}

// The personal-hotspot element: subtype 06 01 01 03, ten body bytes, bit 0
// of body byte 7 set.
bool WiFiNetworkIsCorvexPersonalHotspot(const WiFiNetwork* network) {
    const uint8_t* body = corvexElement(network, 10, {0x06, 0x01, 0x01, 0x03});
    return body && (body[7] & 1) != 0;
}

// The Bluetooth element: subtype 06 02 01 06, thirteen body bytes, the
// address in its last six.
bool WiFiNetworkGetBtMacFromIe(const WiFiNetwork* network, uint8_t out[6]) {
    const uint8_t* body = corvexElement(network, 13, {0x06, 0x02, 0x01, 0x06});
    if (!body || !out) return false;
    std::copy(body + 7, body + 13, out);
    return true;
}

// ---- Known-network attributes -----------------------------------------------------------

bool WiFiNetworkIsEnabled(const WiFiNetwork* network) {
    if (!network) return false;
    auto b = prim::cast<prim::Boolean>(get(network, "enabled"));
    return !(b && !b->value());
}

void WiFiNetworkSetState(WiFiNetwork* network, int32_t state) {
    WiFiNetworkSetProperty(network, "enabled", prim::Boolean::get(state != 0).get());
}

bool WiFiNetworkGetDirectedState(const WiFiNetwork* network) { return isTrue(get(network, "UserDirected")); }

void WiFiNetworkSetDirectedState(WiFiNetwork* network, bool directed) {
    WiFiNetworkSetProperty(network, "UserDirected", prim::Boolean::get(directed).get());
}

bool WiFiNetworkIsProfileBased(const WiFiNetwork* network) { return get(network, "PayloadUUID") != nullptr; }
bool WiFiNetworkIsCarrierBundleBased(const WiFiNetwork* network) {
    return intOf(get(network, "NetworkOriginator")) == 2;
}

int32_t WiFiNetworkGetNetworkOfInterestType(const WiFiNetwork* network) {
    const int64_t state = intOf(get(network, "NetworkOfInterestHomeState"));
    return state == 1 || state == 2 ? int32_t(state) : 0;
}

Ref<prim::Array> WiFiNetworkSortNetworksByLastUsedDate(const prim::Array* networks) {
    if (!networks) return nullptr;
    std::vector<std::pair<Ref<prim::Value>, std::optional<double>>> rows;
    for (const auto& item : *networks) rows.emplace_back(item, lastUsed(WiFiNetworkFromValue(item.get())));
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.second && b.second) return *a.second > *b.second;
        return a.second.has_value() && !b.second.has_value();
    });
    auto out = prim::Array::make();
    for (auto& row : rows) out->append(row.first);
    return out;
}

} // namespace skein
