// Decoding a scan of 500 and of 5,000 access points with full element
// blocks into merged network dictionaries, beside a baseline that walks the
// same records and elements into plain structs and merges them by SSID the
// same way (the `_Baseline` of each size; both sides turn addresses into
// text with the same function, so the pair measures the decoding); and the 802.11i passphrase hash
// beside OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 of the same input.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>

#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_keys.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;

namespace {

using Bytes = std::vector<uint8_t>;

void element(Bytes& out, uint8_t id, const Bytes& body) {
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void wpsAttribute(Bytes& out, uint16_t type, const Bytes& value) {
    out.insert(out.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0,
                           static_cast<uint8_t>(value.size())});
    out.insert(out.end(), value.begin(), value.end());
}

// The element block of a busy dual-band WPA2 access point.
Bytes fullElements(const std::string& ssid) {
    Bytes e;
    element(e, 0, Bytes(ssid.begin(), ssid.end()));
    element(e, 1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
    element(e, 7, {'U', 'S', ' ', 36, 4, 23, 149, 5, 30});
    element(e, 11, {0x05, 0x00, 0x30, 0x00, 0x00});
    element(e, 45, Bytes{0xEF, 0x09, 0x17, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0});
    element(e, 48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x02, 0x00, 0x00, 0x0F,
                    0xAC, 0x02, 0x00, 0x0F, 0xAC, 0x06, 0x80, 0x00});
    element(e, 54, {0x34, 0x12, 0x01});
    Bytes htOp(22, 0);
    htOp[0] = 36, htOp[1] = 0x05;
    element(e, 61, htOp);
    element(e, 107, {0x12, 0x02, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    element(e, 127, {0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40});
    element(e, 191, {0xB2, 0x71, 0x80, 0x0F, 0xFA, 0xFF, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00});
    element(e, 192, {0x01, 42, 0x00, 0xFC, 0xFF});
    element(e, 221, {0x50, 0x6F, 0x9A, 0x10, 0x14});
    element(e, 221, {0x00, 0x40, 0x96, 0x0B, 0x40});
    element(e, 221, {0x02, 0x5C, 0x11, 0x01, 0x05, 0x01, 0x81});
    Bytes wps{0x00, 0x50, 0xF2, 0x04};
    wpsAttribute(wps, 0x104A, {0x10});
    wpsAttribute(wps, 0x1044, {0x02});
    wpsAttribute(wps, 0x1057, {0x00});
    wpsAttribute(wps, 0x1041, {0x00});
    wpsAttribute(wps, 0x1047, Bytes(16, 0xAB));
    wpsAttribute(wps, 0x103C, {0x03});
    element(e, 221, wps);
    element(e, 221, {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x80, 0x00, 0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4, 0x00, 0x00,
                     0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00});
    return e;
}

struct Scan {
    std::vector<Corvex80211ScanResultRecord> records;
    std::vector<Bytes> elements;
    size_t bytes = 0;
};

Scan makeScan(size_t accessPoints) {
    Scan out;
    for (size_t i = 0; i < accessPoints; ++i) {
        Corvex80211ScanResultRecord r{};
        r.version = 1;
        r.channel = i % 2 ? 36 : 6;
        r.channelFlags = i % 2 ? (1 << 4) : (1 << 3);
        r.noiseValid = 1;
        r.noise = -92;
        r.rssi = static_cast<int16_t>(-40 - static_cast<int>(i % 50));
        r.snr = static_cast<int16_t>(r.rssi - r.noise);
        r.beaconInterval = 100;
        r.capabilities = 0x0011;
        const uint8_t bssid[6] = {0x02, 0x11, 0x22, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x01};
        std::memcpy(r.bssid, bssid, 6);
        const uint32_t rates[] = {6, 9, 12, 18, 24, 36, 48, 54};
        r.rateCount = 8;
        std::memcpy(r.rates, rates, sizeof rates);
        const std::string ssid = "Network-" + std::to_string(i);
        r.ssidLength = static_cast<uint8_t>(ssid.size());
        std::memcpy(r.ssid, ssid.data(), ssid.size());
        out.elements.push_back(fullElements(ssid));
        r.elementsLength = static_cast<uint16_t>(out.elements.back().size());
        out.bytes += sizeof r + out.elements.back().size();
        out.records.push_back(r);
    }
    return out;
}

template <size_t N>
const Scan& scan() {
    static const Scan s = makeScan(N);
    return s;
}

// --- The baseline: the same records walked into plain structs ---------------------

// What the network dictionary holds, as fields.
struct PlainNetwork {
    uint32_t channel = 0, channelFlags = 0, age = 0;
    bool noiseValid = false;
    int16_t noise = 0, snr = 0, rssi = 0, beaconInterval = 0, apMode = 0, capabilities = 0, channelWidth = 20;
    int32_t phyMode = 0;
    std::string bssid, ssid, ssidText;
    std::vector<int32_t> rates;
    bool fromProbe = false, wep = false;
    struct Suites {
        bool present = false;
        uint16_t version = 0;
        uint8_t group = 0;
        std::vector<uint8_t> pairwise, akms;
        bool hasCaps = false;
        uint16_t caps = 0;
        bool preAuth = false, noPairwise = false, mfpRequired = false, mfpCapable = false;
        int16_t ptksaCounters = 0, gtksaCounters = 0;
    } wpa, rsn;
    struct {
        bool present = false;
        uint8_t version = 0, product = 0, flags = 0;
        bool wow = false;
    } corvex;
    bool hasCountry = false;
    std::string country;
    struct {
        bool present = false, internet = false, asra = false, esr = false, uesa = false, venue = false;
        uint8_t type = 0, venueGroup = 0, venueType = 0;
        std::string hessid;
    } interworking;
    bool hasHotspot20 = false;
    uint8_t hotspot20Config = 0;
    bool hasLoad = false;
    uint16_t stations = 0, admission = 0;
    uint8_t utilisation = 0;
    bool hasMobility = false, ftOverDS = false, resourceRequest = false;
    uint16_t mobilityDomain = 0;
    bool bssTransition = false;
    bool hasFast = false, ftState = false, fastlaneState = false;
    struct {
        bool present = false, beacon = true;
        uint8_t state = 0, rfBands = 0;
        bool hasLocked = false, locked = false, hasSelected = false, selected = false, hasUUID = false,
             hasRFBands = false;
        std::array<uint8_t, 16> uuid{};
    } wps;
    std::vector<uint8_t> ie;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool validUTF8(const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n;) {
        const uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint8_t low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (extra > n - i - 1 || s[i + 1] < low || s[i + 1] > high) return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

void suiteList(const uint8_t*& p, size_t& left, std::vector<uint8_t>* types, bool* ok) {
    if (left < 2) return;
    const size_t n = le16(p);
    if (4 * n > left - 2) {
        *ok = false;
        return;
    }
    types->clear();
    for (size_t i = 0; i < n; ++i) types->push_back(p[5 + 4 * i]);
    p += 2 + 4 * n;
    left -= 2 + 4 * n;
}

void decodeRSN(const uint8_t* e, PlainNetwork::Suites* rsn) {
    const size_t length = e[1];
    if (length < 2) return;
    rsn->version = le16(e + 2);
    rsn->present = true;
    if (rsn->version != 1) return;
    const uint8_t* p = e + 4;
    size_t left = length - 2;
    rsn->group = 4;
    rsn->pairwise = {4};
    rsn->akms = {1};
    if (left >= 4) rsn->group = p[3], p += 4, left -= 4;
    bool ok = true;
    suiteList(p, left, &rsn->pairwise, &ok);
    if (ok) suiteList(p, left, &rsn->akms, &ok);
    if (!ok) {
        rsn->present = false;
        return;
    }
    if (left >= 2) rsn->caps = le16(p);
    if (rsn->caps) {
        static constexpr int16_t kCounters[] = {1, 2, 4, 16};
        rsn->hasCaps = true;
        rsn->preAuth = rsn->caps & 1, rsn->noPairwise = rsn->caps & 2;
        rsn->mfpRequired = rsn->caps & 0x40, rsn->mfpCapable = rsn->caps & 0x80;
        rsn->ptksaCounters = kCounters[(rsn->caps >> 2) & 3], rsn->gtksaCounters = kCounters[(rsn->caps >> 4) & 3];
    }
}

void decodeWPS(const uint8_t* e, PlainNetwork* n) {
    const uint8_t* p = e + 6;
    size_t left = e[1] - 4;
    bool versionSeen = false;
    while (left >= 4) {
        const uint16_t type = be16(p), length = be16(p + 2);
        if (length > left - 4) break;
        const uint8_t* v = p + 4;
        if (!versionSeen) {
            if (type != 0x104A || length == 0 || v[0] != 0x10) return;
            versionSeen = n->wps.present = true;
        } else if (length > 0) {
            switch (type) {
            case 0x1044: n->wps.state = v[0]; break;
            case 0x1057: n->wps.hasLocked = true, n->wps.locked = v[0] != 0; break;
            case 0x1041: n->wps.hasSelected = true, n->wps.selected = v[0] != 0; break;
            case 0x103B: n->wps.beacon = false; break;
            case 0x103C: n->wps.hasRFBands = true, n->wps.rfBands = v[0]; break;
            case 0x1047:
                if (length >= 16) n->wps.hasUUID = true, std::memcpy(n->wps.uuid.data(), v, 16);
                break;
            default: break;
            }
        }
        p += 4 + length;
        left -= 4 + length;
    }
}

void decodeVendor(const uint8_t* e, PlainNetwork* n) {
    const size_t length = e[1];
    if (length < 4) return;
    const uint8_t* oui = e + 2;
    const auto is = [&](uint8_t a, uint8_t b, uint8_t c) { return oui[0] == a && oui[1] == b && oui[2] == c; };
    if (is(0x50, 0x6F, 0x9A) && e[5] == 0x10 && length >= 5) {
        n->hasHotspot20 = true, n->hotspot20Config = e[6];
    } else if (is(0x00, 0x40, 0x96) && e[5] == 11 && length >= 5) {
        n->hasFast = true, n->ftState = (e[6] >> 6) & 1, n->fastlaneState = (e[6] >> 5) & 1;
    } else if (is(0x02, 0x5C, 0x11) && length >= 7) {
        n->corvex.present = true, n->corvex.version = e[5];
        if (e[5] == 1) n->corvex.product = e[6], n->corvex.flags = e[8], n->corvex.wow = e[7] & 1;
    } else if (is(0x00, 0x50, 0xF2) && e[5] == 4) {
        decodeWPS(e, n);
    } else if (is(0x00, 0x50, 0xF2) && e[5] == 1 && length >= 6) {
        n->wpa.present = true, n->wpa.version = le16(e + 6);
    }
}

int32_t plainPhyMode(const Corvex80211ScanResultRecord& r, bool ht, bool vht) {
    bool dsss = false, ofdm = false, pbcc = false, other = false;
    for (size_t i = 0; i < std::min<size_t>(r.rateCount, 15); ++i) {
        switch (r.rates[i]) {
        case 1: case 2: case 5: case 11: dsss = true; break;
        case 6: case 9: case 12: case 18: case 24: case 36: case 48: case 54: ofdm = true; break;
        case 22: case 33: pbcc = true; break;
        default: other = true; break;
        }
    }
    int32_t mode = 0;
    if (r.channelFlags & (1 << 4)) {
        if (ofdm && !dsss && !other && !(ht && vht)) mode = 2;
    } else if (r.channelFlags & (1 << 3)) {
        if (dsss && !ofdm && !other && !ht) mode |= 4;
        if ((ofdm || pbcc) && !other && !ht) mode |= 8;
    } else {
        return 0;
    }
    return mode | (ht ? 16 : 0) | (ht && vht ? 128 : 0);
}

PlainNetwork decodePlain(const Corvex80211ScanResultRecord& r, const uint8_t* elements, size_t length) {
    PlainNetwork n;
    n.channel = r.channel, n.channelFlags = r.channelFlags, n.age = r.age;
    n.noiseValid = r.noiseValid != 0, n.noise = r.noise, n.snr = r.snr;
    n.rssi = r.rssi, n.beaconInterval = r.beaconInterval;
    n.apMode = (r.capabilities & 1) ? 2 : 1;
    n.capabilities = static_cast<int16_t>(r.capabilities);
    n.bssid = _addressText(r.bssid);
    const size_t ssidLength = std::min<size_t>(r.ssidLength, sizeof r.ssid);
    if (ssidLength && r.ssid[0]) {
        n.ssid.assign(reinterpret_cast<const char*>(r.ssid), ssidLength);
        if (validUTF8(r.ssid, ssidLength)) n.ssidText = n.ssid;
    }
    for (size_t i = 0; i < std::min<size_t>(r.rateCount, 15); ++i) n.rates.push_back(static_cast<int32_t>(r.rates[i]));
    n.fromProbe = r.flags & 1;

    bool htOp = false, htWide = false, ht40 = false, vht = false;
    uint8_t vhtWidth = 0, seg0 = 0, seg1 = 0;
    bool hasVHTOp = false;
    for (size_t at = 0; length - at >= 2 && at + 2 + elements[at + 1] <= length; at += 2 + elements[at + 1]) {
        const uint8_t* e = elements + at;
        const uint8_t L = e[1];
        switch (e[0]) {
        case 7:
            if (L >= 6) n.hasCountry = true, n.country.assign(reinterpret_cast<const char*>(e + 2), 2);
            break;
        case 11:
            if (L >= 5) n.hasLoad = true, n.stations = le16(e + 2), n.utilisation = e[4], n.admission = le16(e + 5);
            break;
        case 45:
            if (L >= 26) ht40 = (le16(e + 2) >> 1) & 1;
            break;
        case 48:
            if (r.capabilities & 0x10) decodeRSN(e, &n.rsn);
            break;
        case 54:
            if (L >= 3) n.hasMobility = true, n.mobilityDomain = le16(e + 2), n.ftOverDS = e[4] & 1,
                        n.resourceRequest = (e[4] >> 1) & 1;
            break;
        case 61:
            if (L >= 22) htOp = true, htWide = (e[3] >> 2) & 1;
            break;
        case 107:
            if (L >= 1) {
                auto& w = n.interworking;
                w.present = true, w.type = e[2] & 0x0F, w.internet = (e[2] >> 4) & 1, w.asra = (e[2] >> 5) & 1;
                w.esr = (e[2] >> 6) & 1, w.uesa = (e[2] >> 7) & 1;
                w.venue = L == 3 || L == 9;
                if (w.venue) w.venueGroup = e[3], w.venueType = e[4];
                if (L == 7 || L == 9) {
                    w.hessid = _addressText(e + (w.venue ? 5 : 3), true);
                }
            }
            break;
        case 127:
            if (L >= 3) n.bssTransition = (e[4] >> 3) & 1;
            break;
        case 191:
            if (L >= 12) vht = true;
            break;
        case 192:
            if (L >= 5) hasVHTOp = true, vhtWidth = e[2], seg0 = e[3], seg1 = e[4];
            break;
        case 221:
            decodeVendor(e, &n);
            break;
        default:
            break;
        }
    }
    n.phyMode = plainPhyMode(r, htOp, vht);
    if ((r.capabilities & 0x10) && !n.rsn.present && !n.wpa.present) n.wep = true;
    if (hasVHTOp && (vhtWidth == 2 || vhtWidth == 3)) {
        n.channelWidth = 160;
    } else if (hasVHTOp && vhtWidth == 1) {
        const int apart = seg1 > seg0 ? seg1 - seg0 : seg0 - seg1;
        n.channelWidth = seg1 != 0 && (apart == 8 || apart > 16) ? 160 : 80;
    } else if (htOp && htWide && ht40) {
        n.channelWidth = 40;
    }
    n.ie.assign(elements, elements + length);
    return n;
}

// Merging by SSID as the library does: a weaker entry of the same SSID and
// mode gives way to a stronger record, the same BSSID is dropped.
struct PlainResults {
    std::vector<PlainNetwork> networks;
    std::unordered_map<std::string, std::vector<size_t>> bySSID;

    void add(PlainNetwork n) {
        auto& same = bySSID[n.ssid];
        for (size_t& at : same) {
            PlainNetwork& entry = networks[at];
            if (entry.apMode != n.apMode) continue;
            if (entry.bssid == n.bssid) return;
            if (entry.rssi < n.rssi) {
                entry = std::move(n);
                return;
            }
            return;
        }
        same.push_back(networks.size());
        networks.push_back(std::move(n));
    }
};

// --- The pairs -----------------------------------------------------------------------

void decodeScan(benchmark::State& state, const Scan& s) {
    const size_t count = s.records.size();
    for (auto _ : state) {
        auto results = prim::Array::make();
        Corvex80211ScanIndex index;
        for (size_t i = 0; i < count; ++i)
            _addScanResultWithElements(nullptr, &s.records[i], s.elements[i].data(), s.elements[i].size(),
                                       results.get(), nullptr, true, false, false, false, &index);
        benchmark::DoNotOptimize(results.get());
        if (results->size() != count) state.SkipWithError("records were dropped");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}

void decodeScanBaseline(benchmark::State& state, const Scan& s) {
    const size_t count = s.records.size();
    for (auto _ : state) {
        PlainResults results;
        for (size_t i = 0; i < count; ++i)
            results.add(decodePlain(s.records[i], s.elements[i].data(), s.elements[i].size()));
        benchmark::DoNotOptimize(results.networks.data());
        benchmark::ClobberMemory();
        if (results.networks.size() != count) state.SkipWithError("records were dropped");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}

void BM_DecodeScan500(benchmark::State& state) {
    state.SetLabel("vs BM_DecodeScan500_Baseline; goal <= 5x");
    decodeScan(state, scan<500>());
}
void BM_DecodeScan500_Baseline(benchmark::State& state) { decodeScanBaseline(state, scan<500>()); }
void BM_DecodeScan5000(benchmark::State& state) {
    state.SetLabel("vs BM_DecodeScan5000_Baseline; goal <= 5x");
    decodeScan(state, scan<5000>());
}
void BM_DecodeScan5000_Baseline(benchmark::State& state) { decodeScanBaseline(state, scan<5000>()); }
BENCHMARK(BM_DecodeScan500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeScan500_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeScan5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeScan5000_Baseline)->Unit(benchmark::kMicrosecond);

const std::string kPassphrase = "correct horse battery staple";
const std::string kSSID = "Network-42";

void BM_PassphraseHash(benchmark::State& state) {
    state.SetLabel("vs BM_PassphraseHash_Baseline; goal <= 3x");
    uint8_t key[32];
    for (auto _ : state) {
        IEEE80211iPasswordHash(reinterpret_cast<const uint8_t*>(kPassphrase.data()), kPassphrase.size(),
                               reinterpret_cast<const uint8_t*>(kSSID.data()), kSSID.size(), key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PassphraseHash)->Unit(benchmark::kMicrosecond);

void BM_PassphraseHash_Baseline(benchmark::State& state) {
    uint8_t key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(kPassphrase.data(), static_cast<int>(kPassphrase.size()),
                               reinterpret_cast<const unsigned char*>(kSSID.data()), static_cast<int>(kSSID.size()),
                               4096, sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PassphraseHash_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace
