// Ranging, GAS (ANQP) and peer-link queries, and the decoding of their done
// events.
#include "wifi/driverapi/corvex80211_queries.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/corvex80211_scan_assoc.h"
#include "wifi/driverapi/corvex80211_set_encodings.h"

using namespace tessel;
using namespace corvex80211;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

namespace {

const log::Logger kLog("com.corvex.wifi.driverapi", "Queries");
constexpr int32_t P = kCorvex80211ErrParameter;

bool usable(const CorvexSession* s) { return s && s->requestSocket >= 0 && s->interfaceName[0] != 0; }

int32_t getRecord(CorvexSession* s, uint32_t number, uint32_t value, void* data, uint32_t length) {
    Corvex80211Request request;
    _prepareRequest(s, &request, number);
    request.value = value;
    _attachRequestData(&request, data, length);
    return _sendGet(s, &request);
}

void deliver(CorvexSession* s, int32_t status, uint32_t event, prim::Value* data, uint32_t length) {
    if (s->eventCallback) s->eventCallback(status, s, event, data, length, s->eventContext);
}

bool validUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A text of `n` bytes, or null when they are no valid UTF-8.
Ref<prim::String> text(const uint8_t* p, size_t n) {
    std::string_view v(reinterpret_cast<const char*>(p), n);
    if (!validUTF8(v)) return nullptr;
    return prim::String::make(std::string(v));
}

// --- ANQP elements --------------------------------------------------------------------

void parseVenue(const uint8_t* b, size_t n, Dictionary* out) {
    if (n < 2) return;
    auto info = Dictionary::make();
    info->set("ANQP_VENUE_GROUP", int8_t(b[0]));
    info->set("ANQP_VENUE_TYPE", int8_t(b[1]));
    if (n > 2) {
        auto names = Array::make();
        size_t p = 2;
        while (p < n) {
            size_t L = b[p];
            if (L < 3 || p + 1 + L > n) break;
            auto lang = text(b + p + 1, 3);
            auto name = text(b + p + 4, L - 3);
            // A name that is no text spoils the element, not only its tuple.
            if (!lang || !name) return;
            names->append(prim::dict({{"ANQP_LANG_CODE", lang}, {"ANQP_VENUE_OPERATOR_NAME", name}}));
            p += 1 + L;
        }
        info->set("ANQP_VENUE_NAMES", names);
    }
    out->set("ANQP_VENUE_NAME_INFO", info);
}

void parseNetAuth(const uint8_t* b, size_t n, Dictionary* out) {
    auto list = Array::make();
    size_t p = 0;
    while (p + 3 <= n) {
        size_t L = get16(b, p + 1);
        if (p + 3 + L > n) break;
        auto unit = Dictionary::make();
        unit->set("ANQP_NET_AUTH_TYPE_INDICATOR", int8_t(b[p]));
        if (L) {
            auto url = text(b + p + 3, L);
            if (!url) return;
            unit->set("ANQP_NET_AUTH_TYPE_REDIRECT_URL", url);
        }
        list->append(unit);
        p += 3 + L;
    }
    out->set("ANQP_NET_AUTH_TYPE", list);
}

void parseRoaming(const uint8_t* b, size_t n, Dictionary* out) {
    auto list = Array::make();
    size_t p = 0;
    while (p < n) {
        size_t L = b[p];
        if (p + 1 + L > n) break;
        if (L >= 1 && L <= 5) {
            std::string s;
            char hex[3];
            for (size_t i = 0; i < L; ++i) {
                snprintf(hex, sizeof hex, "%02X", b[p + 1 + i]);
                s += hex;
            }
            list->append(s);
        }
        p += 1 + L;
    }
    out->set("ANQP_ROAMING_CONSORTIUM_OI_LIST", list);
}

void parseRealms(const uint8_t* b, size_t n, Dictionary* out) {
    if (n < 2) return;
    size_t count = get16(b, 0);
    auto list = Array::make();
    size_t p = 2;
    for (size_t i = 0; i < count && p + 4 <= n; ++i) {
        size_t fieldLength = get16(b, p);
        size_t realmLength = b[p + 3];
        if (p + 4 + realmLength > n || realmLength + 2 > fieldLength) break;
        auto realm = text(b + p + 4, realmLength);
        if (!realm) {
            kLog.error("%s: error creating domainNameStr", "_parseAnqpRealmList");
            return;
        }
        list->append(prim::dict({{"ANQP_NAI_REALM_ENCODING_TYPE", int8_t(b[p + 2])}, {"ANQP_NAI_REALM_NAME", realm}}));
        p += fieldLength + 2;
    }
    out->set("ANQP_NAI_REALM_LIST", list);
}

void parseCellular(const uint8_t* b, size_t n, Dictionary* out) {
    if (n < 5 || b[4] == 0) return;
    auto list = Array::make();
    for (size_t i = 0; i < b[4] && 5 + 3 * i + 3 <= n; ++i) {
        const uint8_t* e = b + 5 + 3 * i;
        unsigned d[6] = {e[0] & 0xFu, unsigned(e[0] >> 4), e[1] & 0xFu, 0, 0, 0};
        if ((e[1] >> 4) != 0xF) {
            d[3] = e[2] & 0xF, d[4] = e[2] >> 4, d[5] = e[1] >> 4;
        } else {
            d[3] = 0xF, d[4] = e[2] & 0xF, d[5] = e[2] >> 4;
        }
        char s[8];
        snprintf(s, sizeof s, "%01X%01X%01X%01X%01X%01X", d[0], d[1], d[2], d[3], d[4], d[5]);
        list->append(std::string(s));
    }
    out->set("ANQP_CELL_NETWORK_INFO", list);
}

void parseDomains(const uint8_t* b, size_t n, Dictionary* out) {
    auto list = Array::make();
    size_t p = 0;
    while (p < n) {
        size_t L = b[p];
        if (p + 1 + L > n) break;
        auto name = text(b + p + 1, L);
        if (!name) {
            kLog.error("%s: error creating domainNameStr", "_parseDomainNameList");
            return;
        }
        list->append(name);
        p += 1 + L;
    }
    out->set("ANQP_DOMAIN_NAME_LIST", list);
}

} // namespace

void _parseAnqpElements(const uint8_t* data, size_t length, Dictionary* out) {
    if (!data || !out) return;
    size_t off = 0;
    while (off + 4 <= length) {
        uint32_t id = get16(data, off);
        size_t n = get16(data, off + 2);
        const uint8_t* b = data + off + 4;
        if (off + 4 + n > length) break; // runs past the data
        switch (id) {
        case 257: {
            auto ids = Array::make();
            for (size_t i = 0; i + 2 <= n; i += 2) ids->append(int16_t(get16(b, i)));
            out->set("ANQP_CAPABILITY_LIST", ids);
            break;
        }
        case 258: parseVenue(b, n, out); break;
        case 260: parseNetAuth(b, n, out); break;
        case 261: parseRoaming(b, n, out); break;
        case 263: parseRealms(b, n, out); break;
        case 264: parseCellular(b, n, out); break;
        case 268: parseDomains(b, n, out); break;
        case 0xDDDD:
            if (n >= 10 && b[0] == 0x50 && b[1] == 0x6F && b[2] == 0x9A && b[3] == 0x11) {
                if (b[4] == 3)
                    _copyOperatorNameList(data + off, n + 4, out);
                else
                    kLog.error("%s: HS20 subtype %d is not implemented yet", "_parseVendorSpecific", int(b[4]));
            }
            break;
        default: break;
        }
        off += 4 + n;
    }
}

namespace {

// --- The HT rate table ------------------------------------------------------------------

// Bits per subcarrier of each stream's modulation times the coding rate,
// summed over the streams, for MCS 0 to 76 (MCS 32 apart).
double htBitsPerSubcarrier(int mcs) {
    static const double equal[8] = {0.5, 1, 1.5, 2, 3, 4, 4.5, 5};
    if (mcs < 32) return equal[mcs % 8] * (mcs / 8 + 1);
    // Unequal modulation: bits of each stream (Q = 2, 16 = 4, 64 = 6).
    static const uint8_t two[6][2] = {{4, 2}, {6, 2}, {6, 4}, {4, 2}, {6, 2}, {6, 4}};
    static const uint8_t three[7][3] = {{4, 2, 2}, {4, 4, 2}, {6, 2, 2}, {6, 4, 2}, {6, 4, 4}, {6, 6, 2}, {6, 6, 4}};
    static const uint8_t four[12][4] = {{4, 2, 2, 2}, {4, 4, 2, 2}, {4, 4, 4, 2}, {6, 2, 2, 2}, {6, 4, 2, 2}, {6, 4, 4, 2},
                                        {6, 4, 4, 4}, {6, 6, 2, 2}, {6, 6, 4, 2}, {6, 6, 4, 4}, {6, 6, 6, 2}, {6, 6, 6, 4}};
    int sum = 0;
    double rate;
    if (mcs <= 38) {
        int i = mcs - 33;
        sum = two[i][0] + two[i][1];
        rate = i < 3 ? 0.5 : 0.75;
    } else if (mcs <= 52) {
        int i = mcs - 39;
        for (int k = 0; k < 3; ++k) sum += three[i % 7][k];
        rate = i < 7 ? 0.5 : 0.75;
    } else {
        int i = mcs - 53;
        for (int k = 0; k < 4; ++k) sum += four[i % 12][k];
        rate = i < 12 ? 0.5 : 0.75;
    }
    return sum * rate;
}

// Rate in Mbit/s of an MCS: columns 20 MHz long, 20 short, 40 long, 40
// short guard interval; halves round up; -1 for MCS 32 at 20 MHz.
int32_t _htRate(int mcs, int column) {
    if (mcs < 0 || mcs > 76 || column < 0 || column > 3) return -1;
    bool forty = column >= 2, shortGI = column & 1;
    double symbol = shortGI ? 3.6 : 4.0;
    double bits;
    if (mcs == 32) {
        if (!forty) return -1;
        bits = 48 * 0.5;
    } else {
        bits = (forty ? 108 : 52) * htBitsPerSubcarrier(mcs);
    }
    return int32_t(std::floor(bits / symbol + 0.5 + 1e-9));
}

} // namespace

// --- Ranging --------------------------------------------------------------------------------

int32_t Corvex80211RangingStart(CorvexSessionRef session, const Array* peers, double timeout) {
    if (!usable(session) || !peers || peers->empty()) return P;
    uint8_t record[kCorvex80211RangingPeerRecordSize];
    if (int32_t r = _buildRangingPeerList(peers, record)) return r;
    Corvex80211Request request;
    _prepareRequest(session, &request, CORVEX80211_IOC_RANGING_START);
    request.value = uint32_t(int32_t(std::isfinite(timeout) ? std::fmax(std::fmin(timeout, 2147483647.0), -2147483648.0) : 0));
    _attachRequestData(&request, record, sizeof record);
    if (int32_t err = _sendSet(session, &request)) return err;
    std::lock_guard<std::mutex> lock(session->rangingLock);
    if (!session->rangingPending) {
        session->rangingPending = 1;
        session->rangingThread = std::this_thread::get_id();
    }
    return 0;
}

int32_t Corvex80211RangingFlagsToString(uint32_t flags, char* buffer, size_t size) {
    if (!buffer || size == 0) return P;
    std::string s;
    if (flags == 0) {
        s = "no error";
    } else {
        static const struct {
            uint32_t bit;
            const char* text;
        } table[] = {{1u << 0, "correlation/lo,"}, {1u << 1, "correlation/rx,"}, {1u << 2, "peak_power/lo,"},
                     {1u << 3, "peak_power/rx,"},  {1u << 4, "bit_error,"},      {1u << 5, "snr,"},
                     {1u << 6, "start_win,"},      {1u << 7, "end_win,"},        {1u << 15, "group_delay,"},
                     {1u << 8, "timing,"},         {1u << 9, "EVM,"},            {1u << 10, "LTE,"},
                     {1u << 11, "throttling,"}};
        s = "(";
        uint32_t rest = flags;
        for (const auto& t : table)
            if (flags & t.bit) {
                s += t.text;
                rest &= ~t.bit;
            }
        if (rest) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%x", rest);
            s += hex;
        }
        if (s.back() == ',') s.pop_back();
        s += ")";
    }
    snprintf(buffer, size, "%s", s.c_str());
    return 0;
}

int32_t _decodeRangingResults(const uint8_t* record, size_t length, uint32_t status, Array* results) {
    if (!record || !results || length < 8) return kCorvex80211ErrUnspecifiedFailure;
    uint32_t n = std::min<uint32_t>(get32(record, 4), kCorvex80211RangingMaxPeers);
    n = std::min<uint32_t>(n, uint32_t((length - 8) / 288));
    int32_t result = kCorvex80211ErrUnspecifiedFailure;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = record + 8 + 288 * i;
        auto peer = Dictionary::make();
        peer->set("STATION_MAC", _addressText(e + 4));
        uint32_t flags = get16(e, 272);
        peer->set("RANGING_FLAGS", int16_t(flags));
        if (flags & 0x10) peer->set("RANGING_INITIATOR", true);
        if (!(flags & 0x40)) result = -3933;
        int16_t st = int16_t(get16(e, 274));
        if (status == 4 && st == 0) st = 4;
        peer->set("RANGING_STATUS", st);
        float distance;
        std::memcpy(&distance, e + 276, 4);
        peer->set("RANGING_DISTANCE", float(distance / 1000.0f));
        peer->set("RANGING_SD", int16_t(get16(e, 280)));
        peer->set("RANGING_VALID_COUNT", int8_t(e[282]));
        auto samples = Array::make();
        for (uint32_t k = 0; k < std::min<uint32_t>(e[283], 8); ++k) {
            const uint8_t* m = e + 16 + 32 * k;
            auto d = Dictionary::make();
            d->set("RANGING_RTT", int32_t(get32(m, 24)));
            d->set("RANGING_RSSI", int16_t(get16(m, 6)));
            d->set("RANGING_RTT_FLAGS", int16_t(get16(m, 20)));
            d->set("RANGING_RTT_STATUS", int16_t(get16(m, 22)));
            d->set("RANGING_SNR", int16_t(get16(m, 8)));
            d->set("RANGING_PEER_SNR", int16_t(get16(m, 10)));
            d->set("RANGING_BER", int8_t(m[0]));
            d->set("RANGING_PEER_BER", int8_t(m[1]));
            d->set("RANGING_PEAK_RATIO", float(m[4] / 100.0f));
            d->set("RANGING_PEER_PEAK_RATIO", float(m[5] / 100.0f));
            d->set("RANGING_CORE_ID", int8_t(m[2]));
            d->set("RANGING_PEER_CORE_ID", int8_t(m[3]));
            d->set("RANGING_PHY_ERROR", int32_t(get32(m, 12)));
            d->set("RANGING_PEER_PHY_ERROR", int32_t(get32(m, 16)));
            d->set("RANGING_CHANNEL", int16_t(get16(m, 28)));
            samples->append(d);
        }
        peer->set("RANGING_RESULTS", samples);
        if (e[282] != 0) result = 0;
        results->append(peer);
    }
    return result;
}

void _dispatchRangingResults(CorvexSession* session, const uint8_t* payload, uint32_t length) {
    if (!session) return;
    auto results = Array::make();
    uint32_t count = payload && length >= 8 ? get32(payload, 4) : 0;
    uint32_t status = payload && length >= 12 ? get32(payload, 8) : 0;
    int32_t result;
    {
        std::unique_lock<std::mutex> lock(session->rangingLock);
        switch (status) {
        case 0:
        case 4: result = 0; break;
        case 1: result = kCorvex80211ErrUnspecifiedFailure; break;
        case 2: result = kCorvex80211ErrTimeout; break;
        case 3: result = kCorvex80211ErrSupplicantTimeout; break;
        case 5: result = -3932; break;
        default: result = kCorvex80211ErrUnknown; break;
        }
        if (status == 0 || status == 4) {
            if (count == 0) {
                result = P;
            } else {
                std::vector<uint8_t> record(kCorvex80211RangingPeerRecordSize);
                put32(record.data(), 0, 1);
                put32(record.data(), 4, std::min<uint32_t>(count, kCorvex80211RangingMaxPeers));
                if (getRecord(session, CORVEX80211_IOC_RANGING_START, status == 4 ? 1 : 0, record.data(),
                              uint32_t(record.size()))) {
                    result = kCorvex80211ErrUnknown;
                } else {
                    result = _decodeRangingResults(record.data(), record.size(), status, results.get());
                }
            }
        }
        session->rangingPending = 0;
        session->rangingThread = std::thread::id();
    }
    deliver(session, result, CORVEX80211_M_RANGING_MEASUREMENT_DONE, results.get(), 8);
}

// --- Peer link, capabilities, rate --------------------------------------------------------

int32_t Corvex80211CopyRangingCapabilities(CorvexSessionRef session, Dictionary** capabilities) {
    if (!usable(session)) return P;
    if (!capabilities) return kCorvex80211ErrNoMemory;
    *capabilities = nullptr;
    uint8_t r[kCorvex80211RangingCapsSize] = {};
    put32(r, 0, 1);
    if (int32_t err = getRecord(session, 266, 0, r, sizeof r)) return err;
    auto channels = Array::make();
    uint32_t count = get16(r, 8);
    // The record leaves room for the fields of one channel entry only.
    for (uint32_t i = 0; i < count && 16 + 12 * i + 8 <= sizeof r; ++i) {
        const uint8_t* e = r + 16 + 12 * i;
        channels->append(prim::dict({{"RANGING_CHANNEL", int16_t(get16(e, 0))},
                                     {"RANGING_CHANNEL_FLAGS", int32_t(get32(e, 4))}}));
    }
    auto d = prim::dict({{"RANGING_SUPP_CHANNELS", channels}, {"RANGING_FEATURES", int32_t(get32(r, 4))}});
    *capabilities = d.detach();
    return 0;
}

int32_t Corvex80211CopyPairlaneInfo(CorvexSessionRef session, Dictionary** info) {
    if (info) *info = nullptr;
    if (!usable(session) || !info) return P;
    uint8_t r[kCorvex80211PairlaneInfoSize] = {};
    if (int32_t err = getRecord(session, 244, 0, r, sizeof r)) return err;
    auto d = prim::dict({{"PAIRLANE_INFO_PREFERRED_CHANNEL", int16_t(get16(r, 4))},
                         {"PAIRLANE_INFO_PEER_MASTER_CHANNEL", int16_t(get16(r, 6))},
                         {"PAIRLANE_INFO_EXT", prim::bytes(std::span<const uint8_t>(r + 8, 2))}});
    *info = d.detach();
    return 0;
}

int32_t Corvex80211GetMaxRate(CorvexSessionRef session, int32_t* rate) {
    if (!rate) return P;
    *rate = 0;
    if (!usable(session)) return P;
    uint8_t mcs[16] = {};
    put32(mcs, 0, 1);
    if (getRecord(session, CORVEX80211_IOC_MCS_INDEX_SET, 0, mcs, sizeof mcs) != 0) {
        uint8_t r[kCorvex80211RateSetRecordSize] = {};
        put32(r, 0, 1);
        if (int32_t err = getRecord(session, CORVEX80211_IOC_RATE_SET, 0, r, sizeof r)) return err;
        uint32_t n = std::min<uint32_t>(get16(r, 4), kCorvex80211RateSetMaxEntries);
        uint32_t best = 0;
        for (uint32_t i = 0; i < n; ++i) best = std::max(best, get32(r, 8 + 12 * i + 4));
        *rate = int32_t(best);
        return 0;
    }
    uint8_t ch[16] = {};
    put32(ch, 0, 1);
    if (int32_t err = getRecord(session, CORVEX80211_IOC_CHANNEL, 0, ch, sizeof ch)) return err;
    bool forty = get32(ch, 12) & 4;
    bool shortGI = _sessionHasCapability(session, forty ? 18 : 19);
    int column = (forty ? 2 : 0) + (shortGI ? 1 : 0);
    int32_t best = 0;
    for (int i = 0; i <= 76; ++i)
        if (mcs[4 + i / 8] & (1u << (i % 8))) best = std::max(best, _htRate(i, column));
    *rate = best;
    return 0;
}

// --- GAS ----------------------------------------------------------------------------------

int32_t Corvex80211GasRequest(CorvexSessionRef session, const Dictionary* query) {
    if (!usable(session) || !query) return P;
    uint32_t protocol;
    Read pr = readNumber(query, "GAS_PROTOCOL", Width::W32, &protocol);
    if (pr == Read::Absent) return kCorvex80211ErrUnsupported;
    if (pr == Read::Bad) return P;
    if (protocol != 0) return kCorvex80211ErrUnsupported;
    auto ids = query->getArray("GAS_QUERY");
    if (!ids) return P;
    // The caller's array is left as it is: the record groups the ids by range.
    std::vector<uint16_t> anqp;
    std::vector<uint8_t> subtypes;
    for (const auto& v : *ids) {
        uint32_t id;
        if (readNumberValue(v.get(), Width::W16, &id) != Read::Ok) continue;
        id &= 0xFFFF;
        if (id > 255)
            anqp.push_back(uint16_t(id));
        else
            subtypes.push_back(uint8_t(id));
    }
    size_t m = anqp.size(), n = subtypes.size();
    if (14 + 2 * m + (n ? n + 10 : 0) > 528) return P;
    auto networks = query->getArray("GAS_NETWORKS");
    if (!networks || networks->empty() || networks->size() > kCorvex80211GasMaxNetworks) return P;
    std::vector<uint8_t> record(kCorvex80211GasRecordSize);
    uint8_t* r = record.data();
    put16(r, 8, uint32_t(8 + 2 * m + (n ? n + 10 : 0)));
    put16(r, 10, 256);
    put16(r, 12, uint32_t(2 * m));
    for (size_t i = 0; i < m; ++i) put16(r, 14 + 2 * i, anqp[i]);
    if (n) {
        uint8_t* h = r + 14 + 2 * m;
        put16(h, 0, 0xDDDD);
        put16(h, 2, uint32_t(n + 6));
        const uint8_t head[6] = {0x50, 0x6F, 0x9A, 0x11, 0x01, 0x00};
        std::memcpy(h + 4, head, 6);
        std::memcpy(h + 10, subtypes.data(), n);
    }
    uint32_t count = 0;
    for (const auto& v : *networks) {
        // Null entries are passed over; any other entry must be a network.
        if (!v || v->typeID() == prim::Null::staticTypeID()) continue;
        auto net = prim::cast<Dictionary>(v);
        if (!net) return P;
        uint32_t channel;
        uint8_t* e = r + 536 + 12 * count;
        if (!readAddressText(net->get("BSSID").get(), e + 2, 17) ||
            readNumber(net.get(), "CHANNEL", Width::W16, &channel) != Read::Ok)
            return P;
        put16(e, 0, channel);
        ++count;
    }
    put16(r, 528, count);
    Corvex80211Request request;
    _prepareRequest(session, &request, CORVEX80211_IOC_GAS_REQ);
    _attachRequestData(&request, r, kCorvex80211GasRecordSize);
    if (int32_t err = _sendSet(session, &request)) return err;
    std::lock_guard<std::mutex> lock(session->gasLock);
    if (!session->gasPending) {
        session->gasPending = 1;
        session->gasThread = std::this_thread::get_id();
    }
    return 0;
}

void _dispatchGasResults(CorvexSession* session, const uint8_t* payload, uint32_t length) {
    if (!session) return;
    auto results = Array::make();
    uint32_t z = payload && length >= 4 ? get32(payload, 0) : 0;
    uint32_t c = payload && length >= 8 ? get32(payload, 4) : 0;
    uint32_t s = payload && length >= 12 ? get32(payload, 8) : 0;
    int32_t result;
    {
        std::lock_guard<std::mutex> lock(session->gasLock);
        switch (s) {
        case 0: result = 0; break;
        case 1: result = kCorvex80211ErrUnspecifiedFailure; break;
        case 2: result = kCorvex80211ErrTimeout; break;
        case 4: result = 82; break;
        default: result = kCorvex80211ErrUnknown; break;
        }
        if (s == 0) {
            std::vector<uint8_t> buffer;
            if (z == 0) {
                result = P;
            } else if (z > tessel::wifidriver::kMaxRequestData) {
                result = kCorvex80211ErrNoMemory;
            } else {
                buffer.resize(z);
                for (uint32_t i = 0; i < c && i < kCorvex80211GasMaxNetworks; ++i) {
                    uint8_t answer[kCorvex80211GasAnswerRecordSize] = {};
                    std::fill(buffer.begin(), buffer.end(), 0);
                    put64(answer, 16, reinterpret_cast<uintptr_t>(buffer.data()));
                    // The buffer's capacity, which the driver lowers to the
                    // ANQP data it copied.
                    put16(answer, 6, std::min<uint32_t>(z, 0xFFFF));
                    if (getRecord(session, 200, i, answer, sizeof answer)) {
                        result = kCorvex80211ErrUnknown;
                        break;
                    }
                    uint32_t dataLength = std::min<uint32_t>(get16(answer, 6), z);
                    if (dataLength < 4) continue;
                    auto net = Dictionary::make();
                    uint32_t status = get16(answer, 4);
                    net->set("ANQP_STATUS", int16_t(status));
                    net->set("CHANNEL", int32_t(get16(answer, 0)));
                    net->set("CHANNEL_FLAGS", int32_t(0));
                    net->set("BSSID", _addressText(answer + 8));
                    if (status == 0) _parseAnqpElements(buffer.data(), dataLength, net.get());
                    results->append(net);
                }
            }
        }
        session->gasPending = 0;
        session->gasThread = std::thread::id();
    }
    deliver(session, result, CORVEX80211_M_GAS_DONE, results.get(), 8);
}

void _dispatchCachedNetworks(CorvexSession* session, const uint8_t* payload, uint32_t length) {
    if (!session || !payload || length < 1 || payload[0] == 0) return;
    uint32_t n = payload[0];
    std::vector<uint8_t> buffer(size_t(n) * kCorvex80211CachedNetworkSize);
    if (getRecord(session, 215, 0, buffer.data(), uint32_t(buffer.size()))) return; // nothing to deliver
    auto results = Array::make();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = buffer.data() + kCorvex80211CachedNetworkSize * i;
        results->append(prim::dict({{"BSSID", _addressText(e)},
                                    {"CHANNEL", int32_t(get32(e, 12))},
                                    {"RSSI", int32_t(get32(e, 16))},
                                    {"AGE", int32_t(get32(e, 8))}}));
    }
    deliver(session, 0, CORVEX80211_M_BGSCAN_CACHED_NETWORK_AVAILABLE, results.get(), uint32_t(buffer.size()));
}
