// Set request encodings: argument objects into driver records.
#include "wifi/driverapi/corvex80211_set_encodings.h"

#include <netinet/ether.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/log/log.h"
#include "wifi/driverapi/corvex80211_ie.h"
#include "wifi/driverapi/corvex80211_keys.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/corvex80211_scan_assoc.h"

using namespace tessel;
using namespace corvex80211;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using prim::Value;

namespace corvex80211 {

Read readNumberValue(const Value* value, Width width, uint32_t* out) {
    if (!value) return Read::Absent;
    auto n = dynamic_cast<const prim::Number*>(value);
    if (!n) return Read::Bad;
    auto v = n->exactInt64();
    if (!v) return Read::Bad;
    int64_t lo, hi;
    switch (width) {
    case Width::W8: lo = INT8_MIN, hi = UINT8_MAX; break;
    case Width::W16: lo = INT16_MIN, hi = UINT16_MAX; break;
    default: lo = INT32_MIN, hi = UINT32_MAX; break;
    }
    if (*v < lo || *v > hi) return Read::Bad;
    if (out) *out = uint32_t(*v);
    return Read::Ok;
}

Read readNumber(const Dictionary* dict, std::string_view key, Width width, uint32_t* out) {
    if (!dict) return Read::Absent;
    return readNumberValue(dict->get(key).get(), width, out);
}

bool isTrue(const Dictionary* dict, std::string_view key) {
    if (!dict) return false;
    auto v = dict->get(key);
    auto b = dynamic_cast<const prim::Boolean*>(_booleanFromNumber(v.get()));
    return b && b->value();
}

bool readAddressText(const Value* value, uint8_t address[6], size_t maxLength) {
    auto s = dynamic_cast<const prim::String*>(value);
    if (!s || s->value().size() > maxLength) return false;
    return _parseAddress(s->value(), address);
}

} // namespace corvex80211

namespace {

const log::Logger kLog("com.corvex.wifi.driverapi", "SetEncodings");
constexpr int32_t P = kCorvex80211ErrParameter;

struct Sender {
    CorvexSession* s;
    uint32_t number;
    uint32_t value = 0;
    // Sends `record` and maps a failure the standard way (or not).
    int32_t send(void* data, uint32_t length, bool mapped = true) {
        Corvex80211Request request;
        _prepareRequest(s, &request, number);
        request.value = value;
        if (data) _attachRequestData(&request, data, length);
        int32_t err = _sendSet(s, &request);
        return mapped ? _mapRequestError(err) : err;
    }
};

// Reads required (or optional, with a default) numbers into 32-bit fields.
struct Field {
    const char* key;
    size_t offset;
    Width width = Width::W32;
    bool required = true;
};

int32_t fill(const Dictionary* d, uint8_t* record, std::initializer_list<Field> fields) {
    for (const auto& f : fields) {
        uint32_t v = 0;
        Read r = readNumber(d, f.key, f.width, &v);
        if (r == Read::Bad || (r == Read::Absent && f.required)) return P;
        if (r != Read::Ok) continue;
        if (f.width == Width::W8)
            put8(record, f.offset, v);
        else if (f.width == Width::W16)
            put16(record, f.offset, v);
        else
            put32(record, f.offset, v);
    }
    return 0;
}

uint8_t flag(const Dictionary* d, const char* key) { return isTrue(d, key) ? 1 : 0; }

// A bounded NUL-terminated UTF-8 copy; false when it does not fit.
bool putText(uint8_t* field, size_t fieldSize, const Value* value) {
    auto s = dynamic_cast<const prim::String*>(value);
    if (!s || s->value().size() + 1 > fieldSize) return false;
    std::memcpy(field, s->value().data(), s->value().size());
    return true;
}

bool peerAddress(const Value* value, uint8_t* out) {
    if (!value) return true;
    auto d = dynamic_cast<const prim::Data*>(value);
    if (!d || d->size() != 6) return false;
    std::memcpy(out, d->bytes().data(), 6);
    return true;
}

int32_t encodeBackgroundScan(Sender& tx, const Dictionary* d) {
    if (!d) return P;
    std::vector<uint8_t> r(kCorvex80211BackgroundScanRecordSize);
    uint8_t* p = r.data();
    put32(p, 0, 1);
    uint32_t ssids = 0, bssids = 0;
    if (auto list = d->getArray("SCAN_SSID_LIST")) {
        for (const auto& v : *list) {
            auto e = prim::cast<Dictionary>(v);
            if (!e) return P;
            auto ssid = e->get<prim::String>("SSID_STR");
            if (ssid && !ssid->value().empty() && ssids < kCorvex80211ScanMaxSSIDs) {
                if (ssid->value().size() > 32) return P;
                uint8_t* entry = p + 8 + kCorvex80211ScanSSIDEntrySize * ssids;
                put32(entry, 0, 1);
                put32(entry, 4, uint32_t(ssid->value().size()));
                std::memcpy(entry + 8, ssid->value().data(), ssid->value().size());
                uint16_t auth = 0;
                int32_t cipher = 0;
                _authFieldsFromNetwork(e.get(), &auth, &cipher);
                put16(entry, 40, auth);
                put32(entry, 44, uint32_t(cipher));
                entry[48] = uint8_t((isTrue(e.get(), "HOTSPOT") ? 1u << 2 : 0) | (isTrue(e.get(), "DISALLOW_PNO") ? 1u << 3 : 0));
                entry[49] = flag(e.get(), "HIDDEN_NETWORK");
                uint32_t t;
                Read rr = readNumber(e.get(), "BGSCANRSSITHRES", Width::W32, &t);
                if (rr == Read::Bad) return P;
                if (rr == Read::Ok) put32(entry, 52, t);
                ++ssids;
            } else if (bssids < kCorvex80211BackgroundScanMaxBSSIDs) {
                uint8_t* entry = p + 908 + 7 * bssids;
                if (!readAddressText(e->get("BSSID").get(), entry)) return P;
                bool entryNet = isTrue(e.get(), "ENTRY_NETWORK"), exitNet = isTrue(e.get(), "EXIT_NETWORK");
                entry[6] = entryNet && exitNet ? 3 : exitNet ? 2 : 1;
                ++bssids;
            }
        }
    }
    put32(p, 4, ssids);
    put32(p, 904, bssids);
    if (auto channels = d->getArray("SCAN_CHANNELS")) {
        uint32_t n = 0;
        for (const auto& v : *channels) {
            if (n >= kCorvex80211ScanMaxChannels) break;
            auto c = prim::cast<Dictionary>(v);
            uint8_t* entry = p + 2172 + 12 * n;
            if (!c || fill(c.get(), entry, {{"CHANNEL", 4}, {"CHANNEL_FLAGS", 8, Width::W32, false}})) return P;
            put32(entry, 0, 1);
            ++n;
        }
        put32(p, 2168, n);
    }
    if (fill(d, p, {{"BGSCAN_CACHE", 3708, Width::W32, false}})) return P;
    // A flag bit: a boolean or a number.
    put32(p, 3712, isTrue(d, "BGSCAN_CACHE_WSB_ROLLOVER") ? 1 : 0);
    return tx.send(p, uint32_t(r.size()));
}

int32_t encodeWoW(Sender& tx, const Dictionary* d) {
    if (!d) return P;
    uint8_t r[kCorvex80211WoWRecordSize] = {};
    put32(r, 0, 1);
    uint32_t bits = 0;
    if (auto conditions = d->getArray("WOW_WAKE_CONDITIONS")) {
        if (conditions->size() > 6) return P;
        for (const auto& v : *conditions) {
            uint32_t c;
            if (readNumberValue(v.get(), Width::W32, &c) != Read::Ok || c > 5) return P;
            bits |= 1u << c;
        }
    }
    put32(r, 4, bits);
    if (fill(d, r, {{"WOW_BEACON_LOSS_TIME", 8, Width::W32, false}})) return P;
    auto patterns = d->getArray("WOW_PATTERNS");
    std::vector<Ref<prim::Data>> keep;
    if (patterns) {
        if (patterns->size() > kCorvex80211WoWMaxPatterns) return P;
        for (size_t i = 0; i < patterns->size(); ++i) {
            auto data = patterns->get<prim::Data>(i);
            if (!data || data->size() > kCorvex80211WoWMaxPatternLength) return P;
            put32(r, 16 + 16 * i, uint32_t(data->size()));
            put64(r, 16 + 16 * i + 8, reinterpret_cast<uintptr_t>(data->bytes().data()));
            keep.push_back(data);
        }
        put32(r, 12, uint32_t(patterns->size()));
    }
    return tx.send(r, sizeof r);
}

int32_t encodeVirtualIfCreate(Sender& tx, const void* argument) {
    auto d = const_cast<Dictionary*>(static_cast<const Dictionary*>(argument));
    uint32_t role;
    if (!d || readNumber(d, "VIRT_IF_ROLE", Width::W32, &role) != Read::Ok) {
        kLog.error("CORVEX80211_IOC_VIRTUAL_IF_CREATE %s is invalid\n", "VIRT_IF_ROLE");
        return P;
    }
    uint8_t r[kCorvex80211VirtualIfRecordSize] = {};
    put32(r, 0, 1);
    put32(r, 12, role);
    int32_t err = tx.send(r, sizeof r, false);
    kLog.error("CORVEX80211_IOC_VIRTUAL_IF_CREATE bsdErr %d\n", err ? -1 : 0);
    if (err) return _mapRequestError(err);
    char name[17] = {};
    std::memcpy(name, r + 16, 16);
    d->set("VIRT_IF_NAME", std::string(name));
    return 0;
}

int32_t encodePeerService(Sender& tx, const Dictionary* d) {
    uint32_t type, del;
    if (!d || readNumber(d, "service_type", Width::W8, &type) != Read::Ok ||
        readNumber(d, "service_delete", Width::W8, &del) != Read::Ok)
        return P;
    auto key = d->getData("service_key");
    if (!key && !del) return P;
    std::vector<uint8_t> blob;
    auto push16 = [&](size_t v) {
        blob.push_back(uint8_t(v));
        blob.push_back(uint8_t(v >> 8));
    };
    if (key) {
        const auto& k = key->vector();
        if (type == 1) {
            blob.push_back(1);
            push16(k.size() + 4);
            blob.insert(blob.end(), 4, 0);
            blob.insert(blob.end(), k.begin(), k.end());
        } else if (type == 2) {
            auto value = d->getData("service_value");
            if (!value) return P;
            const auto& v = value->vector();
            blob.push_back(2);
            push16(k.size() + v.size() + 6);
            push16(k.size());
            blob.insert(blob.end(), k.begin(), k.end());
            push16(v.size());
            push16(0);
            blob.insert(blob.end(), v.begin(), v.end());
        } else {
            return P;
        }
    }
    if (blob.size() > 0xFFFF) return P;
    uint8_t r[kCorvex80211PeerServiceRecordSize] = {};
    r[10] = del ? 1 : 0;
    put16(r, 16, uint32_t(blob.size()));
    if (!blob.empty()) put64(r, 24, reinterpret_cast<uintptr_t>(blob.data()));
    return tx.send(r, sizeof r);
}

int32_t encodeTraffic(Sender& tx, const Dictionary* d) {
    if (!d) return P;
    auto contexts = d->get("TR_PEER_CONTEXTS");
    if (!contexts) {
        uint8_t r[kCorvex80211TrafficRecordSize] = {};
        put32(r, 0, 1);
        if (!peerAddress(d->get("PAIRLANE_TR_ADDR").get(), r + 4)) return P;
        if (!putText(r + 16, 128, d->get("PAIRLANE_TR_UID").get())) return P;
        if (!putText(r + 152, 16, d->get("PAIRLANE_TR_IFNAME").get())) return P;
        r[168] = flag(d, "PAIRLANE_TR_ACTIVE");
        if (fill(d, r, {{"PAIRLANE_TR_RT_FLAGS", 172, Width::W32, false},
                        {"PAIRLANE_TR_CHANNEL", 176, Width::W16, false},
                        {"PAIRLANE_TR_SEC_CHANNEL", 178, Width::W16, false}}))
            return P;
        return tx.send(r, sizeof r);
    }
    auto list = prim::cast<Array>(contexts);
    if (!list || list->empty()) return P;
    if (list->size() == 1) {
        auto e = list->get<Dictionary>(0);
        if (!e) return P;
        uint8_t r[kCorvex80211TrafficRecordSize] = {};
        put32(r, 0, 1);
        if (!peerAddress(e->get("TR_PEER_ADDRESS").get(), r + 4)) return P;
        auto name = d->get<prim::String>("TR_SRV_NAME");
        if (!name || name->value().size() > 128) return P;
        put32(r, 12, uint32_t(name->value().size()));
        std::memcpy(r + 16, name->value().data(), name->value().size());
        if (auto ifname = e->get("TR_IFNAME"))
            if (!putText(r + 152, 16, ifname.get())) return P;
        r[168] = flag(d, "TR_ACTIVE");
        if (fill(d, r, {{"TR_DESIRED_LATENCY", 144, Width::W32, false},
                        {"TR_DESIRED_BW", 148, Width::W32, false},
                        {"TR_SESSION_FLAGS", 172, Width::W32, false},
                        {"PAIRLANE_TR_CHANNEL", 176, Width::W16, false},
                        {"PAIRLANE_TR_SEC_CHANNEL", 178, Width::W16, false}}))
            return P;
        return tx.send(r, sizeof r);
    }
    uint8_t r[kCorvex80211TrafficMultiRecordSize] = {};
    put32(r, 0, 2);
    if (!putText(r + 4, 32, d->get("TR_SRV_NAME").get())) return P;
    r[44] = flag(d, "TR_ACTIVE");
    if (fill(d, r, {{"TR_DESIRED_LATENCY", 36, Width::W32, false},
                    {"TR_DESIRED_BW", 40, Width::W32, false},
                    {"TR_SESSION_FLAGS", 52, Width::W32, false},
                    {"PAIRLANE_TR_CHANNEL", 508, Width::W16, false},
                    {"PAIRLANE_TR_SEC_CHANNEL", 510, Width::W16, false}}))
        return P;
    size_t n = 0;
    for (const auto& v : *list) {
        if (n >= kCorvex80211TrafficMaxPeers) break; // the record holds sixteen
        auto e = prim::cast<Dictionary>(v);
        if (!e || !e->get("TR_IFNAME")) break;
        uint8_t* entry = r + 60 + 28 * n;
        if (!peerAddress(e->get("TR_PEER_ADDRESS").get(), entry)) return P;
        if (!putText(entry + 6, 16, e->get("TR_IFNAME").get())) return P;
        if (fill(e.get(), entry, {{"TR_APP_PEER_FLAGS", 24, Width::W32, false}})) return P;
        ++n;
    }
    return tx.send(r, sizeof r);
}

int32_t encodePeerKey(Sender& tx, const Dictionary* d) {
    if (!d) return P;
    uint8_t key[kCorvex80211KeyRecordSize] = {};
    auto mac = d->getData("STATION_MAC");
    if (!mac || mac->size() != 6) return P;
    auto k = d->get("ENCRYPTION_KEY");
    Ref<prim::Data> keyData;
    if (k) {
        keyData = prim::cast<prim::Data>(k);
        if (!keyData || keyData->size() != 16) return P;
    }
    put32(key, 0, 1);
    put32(key, 4, keyData ? 16 : 0);
    put32(key, 8, 5);
    put16(key, 14, 1);
    if (keyData) std::memcpy(key + 16, keyData->bytes().data(), 16);
    std::memcpy(key + 92, mac->bytes().data(), 6);
    int32_t err = tx.send(key, sizeof key);
    std::memset(key, 0, sizeof key);
    if (err) return err;
    uint8_t commit[kCorvex80211PeerKeyCommitSize] = {};
    put32(commit, 0, 1);
    put32(commit, 4, keyData ? 5 : 0);
    Sender second{tx.s, CORVEX80211_IOC_PEER_KEY_COMMIT};
    return second.send(commit, sizeof commit);
}

int32_t encodeLearnedData(Sender& tx, const Dictionary* d) {
    if (!d) return P;
    std::vector<uint8_t> r(kCorvex80211LearnedDataRecordSize);
    uint8_t* p = r.data();
    put32(p, 0, 2);
    auto ssid = d->get<prim::String>("LEAKY_AP_SSID");
    if (!ssid || ssid->value().empty() || ssid->value().size() > 31) return P;
    put32(p, 4, uint32_t(ssid->value().size()));
    std::memcpy(p + 8, ssid->value().data(), ssid->value().size());
    uint32_t count = 0;
    if (auto list = d->getArray("LEAKY_AP_LEARNED_DATA_ARRAY")) {
        for (const auto& v : *list) {
            if (count >= 10) break;
            auto e = prim::cast<Dictionary>(v);
            if (!e) return P;
            uint8_t* entry = p + 84 + 120 * count;
            auto text = e->get("LEAKY_AP_BSSID");
            if (!text) return P;
            if (!readAddressText(text.get(), entry)) return kCorvex80211ErrNoMemory;
            auto data = e->getData("LEAKY_AP_LEARNED_DATA");
            if (!data || data->size() < 72) return P;
            std::memcpy(entry + 8, data->bytes().data(), 72);
            ++count;
        }
    }
    put32(p, 40, count);
    return tx.send(p, uint32_t(r.size()));
}

int32_t encodeCoex(Sender& tx, const Dictionary* d) {
    if (!d) return P;
    uint8_t r[kCorvex80211CoexProfileRecordSize] = {};
    if (fill(d, r,
             {{"UCM_VERSION", 0, Width::W16},
              {"UCM_PROFILE_INDEX", 4, Width::W8},
              {"UCM_MODE_STRONG_WL_BT", 5, Width::W8},
              {"UCM_MODE_WEAK_WL", 6, Width::W8},
              {"UCM_MODE_WEAK_BT", 7, Width::W8},
              {"UCM_MODE_WEAK_WL_BT", 8, Width::W8},
              {"UCM_MODE_WL_HI_LO_RSSI_THRESH", 9, Width::W8},
              {"UCM_MODE_WL_LO_HI_RSSI_THRESH", 10, Width::W8},
              {"UCM_MODE_BT_HI_LO_RSSI_THRESH", 11, Width::W8},
              {"UCM_MODE_BT_LO_HI_RSSI_THRESH", 12, Width::W8},
              {"UCM_DESENSE_WL_HI_LO_RSSI_THRESH", 13, Width::W8},
              {"UCM_DESENSE_WL_LO_HI_RSSI_THRESH", 14, Width::W8},
              {"UCM_ACK_PWR_WL_HI_LO_RSSI_THRESH", 15, Width::W8},
              {"UCM_ACK_PWR_WL_LO_HI_RSSI_THRESH", 16, Width::W8},
              {"UCM_TX_PWR_WL_HI_LO_RSSI_THRESH", 17, Width::W8},
              {"UCM_TX_PWR_WL_LO_HI_RSSI_THRESH", 18, Width::W8}}))
        return P;
    if (auto v = d->get("UCM_CHAIN_ATTR")) {
        auto list = prim::cast<Array>(v);
        if (!list || list->size() > 5) return P;
        uint32_t n = 0;
        for (const auto& item : *list) {
            auto e = prim::cast<Dictionary>(item);
            if (!e) return kCorvex80211ErrNoMemory;
            size_t o = 19 + 5 * n;
            if (fill(e.get(), r,
                     {{"UCM_DESENSE_LEVEL", o, Width::W8},
                      {"UCM_ACK_PWR_STRONG_RSSI", o + 1, Width::W8},
                      {"UCM_ACK_PWR_WEAK_RSSI", o + 2, Width::W8},
                      {"UCM_TX_PWR_STRONG_RSSI", o + 3, Width::W8},
                      {"UCM_TX_PWR_WEAK_RSSI", o + 4, Width::W8}}))
                return P;
            ++n;
        }
        r[3] = uint8_t(n);
    }
    return tx.send(r, sizeof r, false);
}

int32_t encodeNumberArray(Sender& tx, const Array* a, size_t maxValues, bool versioned) {
    if (!a || a->size() > maxValues) return P;
    uint8_t r[24] = {};
    size_t off = 0;
    if (versioned) put32(r, 0, 1), off = 4;
    put32(r, off, uint32_t(a->size()));
    for (size_t i = 0; i < a->size(); ++i) {
        uint32_t v;
        if (readNumberValue(a->at(i).get(), Width::W32, &v) != Read::Ok) return P;
        put32(r, off + 4 + 4 * i, v);
    }
    return tx.send(r, sizeof r);
}

// One structured set being encoded: the request, its argument and the
// sender of its record.
struct SetCall {
    CorvexSession* s;
    uint32_t request;
    int32_t value;
    const void* argument;
    size_t size;
    Sender tx;

    const Value* object() const { return static_cast<const Value*>(argument); }
    const Dictionary* dict() const { return object() ? dynamic_cast<const Dictionary*>(object()) : nullptr; }
    const Array* array() const { return object() ? dynamic_cast<const Array*>(object()) : nullptr; }
    const prim::String* string() const { return object() ? dynamic_cast<const prim::String*>(object()) : nullptr; }
    const Dictionary* sizedDict() const { return size ? dict() : nullptr; }
};

// Names and addresses: SSID, BSSID, country code, deauthentication,
// BSSID filter, virtual interface deletion.
int32_t encodeNameOrAddress(SetCall& c) {
    Sender& tx = c.tx;
    switch (c.request) {
    case CORVEX80211_IOC_SSID: {
        auto ssid = c.string();
        if (!ssid || ssid->value().size() > 32) return P;
        std::string bytes(ssid->value().c_str()); // up to the first zero byte
        return tx.send(bytes.data(), uint32_t(bytes.size()));
    }
    case CORVEX80211_IOC_BSSID: {
        uint8_t a[6];
        auto text = c.string();
        if (!text) return P;
        if (!readAddressText(text, a)) return kCorvex80211ErrNoMemory;
        return tx.send(a, 6);
    }
    case CORVEX80211_IOC_COUNTRY_CODE: {
        auto code = c.string();
        if (!code || code->value().size() != 2) return P;
        uint8_t r[8] = {};
        put32(r, 0, 1);
        std::memcpy(r + 4, code->value().data(), 2);
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_DEAUTH: {
        uint8_t r[16] = {};
        put32(r, 0, 1);
        auto d = c.dict();
        if (!d || fill(d, r, {{"DEAUTH_REASON", 4}}) || !d->get("DEAUTH_EA")) return P;
        if (!readAddressText(d->get("DEAUTH_EA").get(), r + 8)) return kCorvex80211ErrNoMemory;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_VIRTUAL_IF_DELETE: {
        uint8_t r[kCorvex80211VirtualIfDeleteRecordSize] = {};
        put32(r, 0, 1);
        if (!c.dict() || !putText(r + 4, 16, c.dict()->get("VIRT_IF_NAME").get())) return P;
        return tx.send(r, sizeof r);
    }
    default: { // CORVEX80211_IOC_BSSID_FILTER
        uint8_t r[12] = {};
        put32(r, 0, 1);
        if (!c.argument) {
            std::memset(r + 4, 0xFF, 6);
        } else {
            auto d = c.dict();
            auto b = d ? d->getData("BSSID") : nullptr;
            if (!b || b->size() != 6) return P;
            std::memcpy(r + 4, b->bytes().data(), 6);
        }
        return tx.send(r, sizeof r);
    }
    }
}

// Records of numbered fields of the argument dictionary.
int32_t encodeFieldRecord(SetCall& c) {
    Sender& tx = c.tx;
    const Dictionary* d = c.dict();
    switch (c.request) {
    case CORVEX80211_IOC_AUTH_TYPE: {
        uint8_t r[12] = {};
        put32(r, 0, 1);
        if (!c.sizedDict() || fill(d, r, {{"AUTH_LOWER", 4}, {"AUTH_UPPER", 8, Width::W32, false}})) return P;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_PROTMODE: {
        uint8_t r[12] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r, {{"PROTMODE", 4}, {"PROTMODE_THRESHOLD", 8}})) return P;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_TXPOWER: {
        uint8_t r[12] = {};
        if (!c.sizedDict() || fill(d, r, {{"TX_POWER_UNIT", 4}, {"TX_POWER", 8}})) return P;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_AMPDU: {
        uint8_t r[12] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r, {{"MAX_FACTOR", 4}, {"MAX_DENSITY", 8}})) return P;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_PHY_SUB_MODE: {
        uint8_t r[16] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r, {{"MODE", 4}, {"SUBMODE", 8}, {"FLAGS", 12}})) return P;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_ROAM_THRESH: {
        uint8_t r[12] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r, {{"ROAM_THRESH_RSSI", 4}, {"ROAM_THRESH_RATE", 8}})) return P;
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_LINK_QUAL_EVENT_PARAMS: {
        uint8_t r[20] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r, {{"LQ_RSSI_DIVISOR", 4}, {"LQ_TX_RATE_DIVISOR", 8}, {"LQ_EVENT_MIN_INTERVAL", 12}}))
            return P;
        return tx.send(r, sizeof r);
    }
    default: { // CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE
        uint8_t r[8] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r,
                       {{"BTCOEX_2G_CHAIN_DISABLE", 4, Width::W8}, {"BTCOEX_2G_CHAIN_DISABLE_REASSOC", 5, Width::W8}}))
            return P;
        return tx.send(r, sizeof r, false);
    }
    }
}

// Records whose fields are checked as well as filled: channel, log trigger.
int32_t encodeCheckedRecord(SetCall& c) {
    Sender& tx = c.tx;
    auto d = c.sizedDict();
    if (c.request == CORVEX80211_IOC_CHANNEL) {
        uint8_t r[16] = {};
        put32(r, 0, 1);
        uint32_t ch;
        if (!d || readNumber(d, "CHANNEL", Width::W32, &ch) != Read::Ok) return P;
        put32(r, 8, ch);
        put32(r, 12, ch < 15 ? 10 : 18);
        if (fill(d, r, {{"CHANNEL_FLAGS", 12, Width::W32, false}})) return P;
        return tx.send(r, sizeof r);
    }
    // CORVEX80211_IOC_NEARBY_LOG_TRIGGER
    uint8_t r[8] = {};
    uint32_t ver;
    if (!d || readNumber(d, "NEARBY_LOG_TRIGER_VER", Width::W32, &ver) != Read::Ok || ver != 0 ||
        fill(d, r, {{"NEARBY_LOG_TRIGER_UNIQUE_ID", 4}}))
        return P;
    return tx.send(r, sizeof r);
}

// Sets of rates, indexes and flags, and the custom element.
int32_t encodeSetsAndFlags(SetCall& c) {
    Sender& tx = c.tx;
    switch (c.request) {
    case CORVEX80211_IOC_RATE_SET: {
        auto a = c.array();
        if (!a || !c.size || a->size() > kCorvex80211RateSetMaxEntries) return P;
        uint8_t r[kCorvex80211RateSetRecordSize] = {};
        put32(r, 0, 1);
        put16(r, 4, uint32_t(a->size()));
        for (size_t i = 0; i < a->size(); ++i) {
            auto e = a->get<Dictionary>(i);
            if (!e || fill(e.get(), r + 8 + 12 * i, {{"RATESET_RATE", 4}, {"RATESET_FLAGS", 8}})) return P;
        }
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_BLOCK_ACK: {
        auto d = c.dict();
        if (!d) return P;
        uint8_t r[8] = {};
        put32(r, 0, 1);
        const char* keys[4] = {"BA", "IMMEDIATE_BA", "CCBA", "IMPLICIT_BA"};
        for (int i = 0; i < 4; ++i) {
            if (!d->get(keys[i])) return P;
            r[4 + i] = flag(d, keys[i]);
        }
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_MCS_INDEX_SET: {
        auto a = c.array();
        if (!a) return P;
        uint8_t r[16] = {};
        put32(r, 0, 1);
        for (const auto& v : *a) {
            uint32_t n;
            // The bit set holds indexes 0 to 95.
            if (readNumberValue(v.get(), Width::W32, &n) != Read::Ok || n > 95) return P;
            r[4 + n / 8] |= uint8_t(1u << (n % 8));
        }
        return tx.send(r, sizeof r);
    }
    case CORVEX80211_IOC_VENDOR_DBG_FLAGS: {
        auto d = c.dict();
        if (!d) return P;
        uint8_t r[1] = {uint8_t(flag(d, "V_DBG_FLAG_ASSOC") | flag(d, "V_DBG_FLAG_CONNECTION") << 1)};
        return tx.send(r, 1);
    }
    default: { // CORVEX80211_IOC_CUSTOM_IE
        auto d = c.dict();
        uint8_t r[32] = {};
        put32(r, 0, 1);
        if (!d || fill(d, r, {{"CUSTOM_IE_FRAME_TYPE", 4}, {"CUSTOM_IE_SIG_LEN", 12}}) || !d->get("CUSTOM_IE_ADD"))
            return P;
        auto data = d->getData("CUSTOM_IE_DATA");
        if (!data) return P;
        put32(r, 8, flag(d, "CUSTOM_IE_ADD"));
        put32(r, 16, uint32_t(data->size()));
        put64(r, 24, reinterpret_cast<uintptr_t>(data->bytes().data()));
        return tx.send(r, sizeof r);
    }
    }
}

// Leaving a network or starting a hosted one.
int32_t encodeModeChange(SetCall& c) {
    Sender& tx = c.tx;
    if (c.request == CORVEX80211_IOC_DISASSOCIATE) {
        _callWAPIStop(c.s->interfaceName);
        if (!c.argument) return tx.send(nullptr, 0);
        uint8_t r[8] = {};
        if (!c.sizedDict() || fill(c.dict(), r, {{"DISASSOC_REASON", 4}})) return P;
        return tx.send(r, sizeof r);
    }
    // CORVEX80211_IOC_IBSS_MODE, CORVEX80211_IOC_HOST_AP_MODE
    if (!c.argument) {
        tx.value = 2;
        return tx.send(nullptr, 0);
    }
    if (!c.dict()) return P;
    return _startHostedNetwork(c.s, c.dict(), c.request);
}

// Requests whose argument is one 32-bit word.
int32_t encodeWord(SetCall& c) {
    Sender& tx = c.tx;
    if (!c.argument || c.size != 4) return P;
    int32_t v;
    std::memcpy(&v, c.argument, 4);
    uint8_t r[12] = {};
    if (c.request == CORVEX80211_IOC_PAIRLANE_SYNC_STATE) {
        put32(r, 8, uint32_t(v));
        tx.value = uint32_t(v);
        return tx.send(r, 12);
    }
    put32(r, 0, 1);
    put32(r, 4, uint32_t(v));
    return tx.send(r, 8);
}

int32_t encodeChipReset(SetCall& c) {
    uint8_t r[kCorvex80211ChipResetRecordSize] = {};
    put32(r, 0, 1);
    if (c.argument) {
        auto d = c.dict();
        auto t = d ? d->get<prim::String>("CHIP_RESET_TRIGGER") : nullptr;
        if (!t) return P;
        // One byte per character; characters beyond eight bits do not fit.
        const std::string& u = t->value();
        size_t count = 0;
        for (size_t i = 0; i < u.size(); ++count) {
            unsigned char ch = u[i];
            uint32_t cp;
            size_t n = ch < 0x80 ? 1 : (ch >> 5) == 6 ? 2 : (ch >> 4) == 14 ? 3 : 4;
            if (n == 1) cp = ch;
            else if (n == 2 && i + 1 < u.size()) cp = (ch & 0x1F) << 6 | (u[i + 1] & 0x3F);
            else return P;
            if (count >= 128 || cp > 0xFF) return P;
            r[4 + count] = uint8_t(cp);
            i += n;
        }
    }
    return c.tx.send(r, sizeof r);
}

int32_t encodeRangingPeers(SetCall& c) {
    uint8_t r[kCorvex80211RangingPeerRecordSize];
    if (int32_t e = _buildRangingPeerList(c.array(), r)) return e;
    if (!c.array()) return P;
    c.tx.value = uint32_t(c.value);
    return c.tx.send(r, sizeof r);
}

} // namespace

int32_t _encodeSetRequest(CorvexSession* s, uint32_t request, int32_t value, const void* argument, size_t size) {
    if (!_sessionIsBound(s)) return P;
    SetCall c{s, request, value, argument, size, Sender{s, request}};
    Sender& tx = c.tx;
    switch (request) {
    case CORVEX80211_IOC_SSID:
    case CORVEX80211_IOC_BSSID:
    case CORVEX80211_IOC_COUNTRY_CODE:
    case CORVEX80211_IOC_DEAUTH:
    case CORVEX80211_IOC_VIRTUAL_IF_DELETE:
    case CORVEX80211_IOC_BSSID_FILTER: return encodeNameOrAddress(c);
    case CORVEX80211_IOC_AUTH_TYPE:
    case CORVEX80211_IOC_PROTMODE:
    case CORVEX80211_IOC_TXPOWER:
    case CORVEX80211_IOC_AMPDU:
    case CORVEX80211_IOC_PHY_SUB_MODE:
    case CORVEX80211_IOC_ROAM_THRESH:
    case CORVEX80211_IOC_LINK_QUAL_EVENT_PARAMS:
    case CORVEX80211_IOC_BTCOEX_2G_CHAIN_DISABLE: return encodeFieldRecord(c);
    case CORVEX80211_IOC_CHANNEL:
    case CORVEX80211_IOC_NEARBY_LOG_TRIGGER: return encodeCheckedRecord(c);
    case CORVEX80211_IOC_RATE_SET:
    case CORVEX80211_IOC_BLOCK_ACK:
    case CORVEX80211_IOC_MCS_INDEX_SET:
    case CORVEX80211_IOC_VENDOR_DBG_FLAGS:
    case CORVEX80211_IOC_CUSTOM_IE: return encodeSetsAndFlags(c);
    case CORVEX80211_IOC_DISASSOCIATE:
    case CORVEX80211_IOC_IBSS_MODE:
    case CORVEX80211_IOC_HOST_AP_MODE: return encodeModeChange(c);
    case CORVEX80211_IOC_PAIRLANE_SYNC_STATE:
    case 205:
    case 217: return encodeWord(c);
    case CORVEX80211_IOC_CHIP_RESET: return encodeChipReset(c);
    case CORVEX80211_IOC_RANGING_PEERS: return encodeRangingPeers(c);
    case CORVEX80211_IOC_POWER:
    case 37:
    case 39: return encodeNumberArray(tx, c.array(), 4, true);
    case CORVEX80211_IOC_BACKGROUND_SCAN: return encodeBackgroundScan(tx, c.sizedDict());
    case CORVEX80211_IOC_WOW_PARAMETERS: return encodeWoW(tx, c.dict());
    case CORVEX80211_IOC_VIRTUAL_IF_CREATE: return encodeVirtualIfCreate(tx, c.dict());
    case CORVEX80211_IOC_PAIRLANE_PEER_SERVICE_REQUEST: return encodePeerService(tx, c.dict());
    case CORVEX80211_IOC_PAIRLANE_PEER_TRAFFIC_REGISTRATION: return encodeTraffic(tx, c.dict());
    case CORVEX80211_IOC_PEER_KEY: return encodePeerKey(tx, c.dict());
    case CORVEX80211_IOC_LEAKY_AP_LEARNED_DATA: return encodeLearnedData(tx, c.dict());
    case CORVEX80211_IOC_COEX_PROFILE: return encodeCoex(tx, c.dict());
    default: return kCorvex80211ErrUnsupported;
    }
}
