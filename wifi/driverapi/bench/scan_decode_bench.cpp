// Decoding a scan of 500 access points with full element blocks into
// network dictionaries, beside a plain byte copy of the same records (the
// baseline); and the 802.11i passphrase hash beside OpenSSL's
// PKCS5_PBKDF2_HMAC_SHA1 of the same input.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_keys.h"

namespace prim = tessel::prim;

namespace {

constexpr size_t kAccessPoints = 500;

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

const Scan& scan() {
    static const Scan s = [] {
        Scan out;
        for (size_t i = 0; i < kAccessPoints; ++i) {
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
    }();
    return s;
}

void BM_DecodeScan500(benchmark::State& state) {
    state.SetLabel("vs BM_CopyScan500Baseline");
    const Scan& s = scan();
    for (auto _ : state) {
        auto results = prim::Array::make();
        for (size_t i = 0; i < kAccessPoints; ++i)
            _addScanResultWithElements(nullptr, &s.records[i], s.elements[i].data(), s.elements[i].size(),
                                       results.get(), nullptr, true, false, false, false);
        benchmark::DoNotOptimize(results.get());
        if (results->size() != kAccessPoints) state.SkipWithError("records were dropped");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kAccessPoints));
}
BENCHMARK(BM_DecodeScan500)->Unit(benchmark::kMicrosecond);

void BM_CopyScan500Baseline(benchmark::State& state) {
    const Scan& s = scan();
    std::vector<uint8_t> out(s.bytes);
    for (auto _ : state) {
        uint8_t* p = out.data();
        for (size_t i = 0; i < kAccessPoints; ++i) {
            std::memcpy(p, &s.records[i], sizeof s.records[i]);
            p += sizeof s.records[i];
            std::memcpy(p, s.elements[i].data(), s.elements[i].size());
            p += s.elements[i].size();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kAccessPoints));
}
BENCHMARK(BM_CopyScan500Baseline)->Unit(benchmark::kMicrosecond);

const std::string kPassphrase = "correct horse battery staple";
const std::string kSSID = "Network-42";

void BM_PassphraseHash(benchmark::State& state) {
    state.SetLabel("vs BM_OpenSSLPBKDF2Baseline");
    uint8_t key[32];
    for (auto _ : state) {
        IEEE80211iPasswordHash(reinterpret_cast<const uint8_t*>(kPassphrase.data()), kPassphrase.size(),
                               reinterpret_cast<const uint8_t*>(kSSID.data()), kSSID.size(), key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PassphraseHash)->Unit(benchmark::kMicrosecond);

void BM_OpenSSLPBKDF2Baseline(benchmark::State& state) {
    uint8_t key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(kPassphrase.data(), static_cast<int>(kPassphrase.size()),
                               reinterpret_cast<const unsigned char*>(kSSID.data()), static_cast<int>(kSSID.size()),
                               4096, sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OpenSSLPBKDF2Baseline)->Unit(benchmark::kMicrosecond);

} // namespace
