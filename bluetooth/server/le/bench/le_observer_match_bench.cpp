// The observer's per-report work for its sessions: 10,000 advertising
// reports matched against the filters of 20 sessions' scan requests, beside
// the same matching written plainly, in the same run:
//
//   BM_MatchReports_Baseline / BM_MatchReports
//
// The reports mix service UUIDs, service data, solicited UUIDs and the
// maker's manufacturer data with a hashed UUID bitmap; the requests mix
// UUID lists, solicited lists, peer lists and open requests. Ours hands each
// report's record to every session's scan agent (its filters, then its peer
// list). The baseline starts from the same reports' advertising data bytes:
// it walks the AD structures the filters look at (16-, 32- and 128-bit
// service UUIDs, service data and solicited UUIDs, manufacturer data) into a
// record on the stack, expands the UUIDs to 128 bits, and matches that
// record against the same requests held in plain structs by the same rules:
// UUID lists, then service data, then solicited UUIDs, the maker's
// manufacturer data walked element by element with each requested UUID's
// bit looked up in the hashed bitmap (a table-driven CRC-8), then the peer
// list. A malformed element ends the walk with an error line in the log
// file, as ours writes one to the observer's (the maker's data here end in
// a stray byte after the bitmap, so every walk without a bitmap hit logs
// one). Before timing it checks that each session gets as many matches and
// hashed UUIDs as ours gives it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/core/filters/service_filter.h"
#include "platform/log/log.h"
#include "platform/testing/bench_log_file.h"

namespace {

using namespace kelp;

constexpr size_t kReports = 10000;
constexpr int kSessions = 20;

uint16_t uuid16Of(int n) { return uint16_t(0x1800 + n % 40); }
UuidValue uuidOf(int n) { return UuidValue::from16(uuid16Of(n)); }

std::vector<RefPtr<LeAdvertisementData>> makeReports() {
    std::vector<RefPtr<LeAdvertisementData>> reports;
    reports.reserve(kReports);
    for (size_t i = 0; i < kReports; ++i) {
        auto r = LeAdvertisementData::create();
        r->localName = "Device " + std::to_string(i % 97);
        switch (i % 4) {
        case 0: r->serviceUuids = {uuidOf(int(i)), uuidOf(int(i) + 7)}; break;
        case 1: r->serviceData[uuidOf(int(i))] = ByteBuffer::create("\x01\x02\x03", 3); break;
        case 2: r->solicitedServiceUuids = {uuidOf(int(i) + 3)}; break;
        default: {
            // The maker's data: a hashed UUID bitmap with one bit set.
            uint8_t mfg[20] = {uint8_t(CorvexCompanyId & 0xFF), uint8_t(CorvexCompanyId >> 8), 1};
            const auto [byte, bit] = ServiceFilter::uuidPosition(uuidOf(int(i)));
            mfg[3 + byte] = uint8_t(1u << bit);
            r->manufacturerData = ByteBuffer::create(mfg, sizeof mfg);
        }
        }
        reports.push_back(r);
    }
    return reports;
}

std::vector<LeScanAgent> makeAgents() {
    std::vector<LeScanAgent> agents;
    for (int s = 0; s < kSessions; ++s) {
        LeScanOptions o;
        if (s % 5 != 4)
            for (int k = 0; k < 3; ++k) o.serviceUuids.push_back(uuidOf(s * 2 + k));
        if (s % 5 == 1) o.solicitedServiceUuids = {uuidOf(s + 3)};
        if (s % 5 == 2) o.peers = std::vector<LePeerId>{LePeerId{uint8_t(s)}, LePeerId{uint8_t(s + 1)}};
        agents.emplace_back(std::move(o), true, kAppStateForegroundRunning);
    }
    return agents;
}

LeDeviceUuid deviceOf(size_t i) { return LeDeviceUuid{uint8_t(i), uint8_t(i >> 8)}; }

// ---- The baseline: the same matching over the advertising data bytes ----

// AD types the filters look at.
constexpr uint8_t kAdUuid16Incomplete = 0x02, kAdUuid16 = 0x03, kAdUuid32Incomplete = 0x04, kAdUuid32 = 0x05,
                  kAdUuid128Incomplete = 0x06, kAdUuid128 = 0x07, kAdLocalName = 0x09, kAdSolicited16 = 0x14,
                  kAdSolicited128 = 0x15, kAdServiceData16 = 0x16, kAdSolicited32 = 0x1F,
                  kAdServiceData32 = 0x20, kAdServiceData128 = 0x21, kAdManufacturer = 0xFF;

// 00000000-0000-1000-8000-00805F9B34FB, most significant byte first.
constexpr uint8_t kBase[16] = {0, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// CRC-8, polynomial 0x09, most significant bit first: the bitmap's hash.
constexpr std::array<uint8_t, 256> kCrc09 = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = uint8_t(i);
        for (int b = 0; b < 8; ++b) c = uint8_t((c & 0x80) ? (c << 1) ^ 0x09 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}();

uint8_t crc09(const uint8_t key[16]) {
    uint8_t c = 0;
    for (int i = 0; i < 16; ++i) c = kCrc09[c ^ key[i]];
    return c;
}

using Uuid128 = std::array<uint8_t, 16>;

struct PlainUuid {
    Uuid128 full;         // on the base UUID for the short forms
    uint8_t filterKey[16]; // the bitmap's key: 16-bit on the base, 32-bit first four bytes, else as is
};

struct PlainRequest {
    std::vector<PlainUuid> services, solicited;
    std::vector<LePeerId> peers;
    bool hasRules = false, hasZones = false;
};

// One report's advertising data, walked into the stack.
struct PlainReport {
    static constexpr size_t kMax = 16;
    Uuid128 services[kMax], serviceData[kMax], solicited[kMax];
    size_t nServices = 0, nServiceData = 0, nSolicited = 0;
    const uint8_t* mfg = nullptr;
    size_t mfgLength = 0;
};

// A little-endian UUID of 2, 4 or 16 bytes from the air, as 128 bits.
void expand(const uint8_t* p, size_t width, Uuid128& out) {
    if (width == 16) {
        for (size_t i = 0; i < 16; ++i) out[i] = p[15 - i];
        return;
    }
    std::memcpy(out.data(), kBase, 16);
    if (width == 2) {
        out[2] = p[1];
        out[3] = p[0];
    } else {
        out[0] = p[3];
        out[1] = p[2];
        out[2] = p[1];
        out[3] = p[0];
    }
}

void addUuids(const uint8_t* p, size_t n, size_t width, Uuid128* list, size_t& count) {
    for (size_t o = 0; o + width <= n && count < PlainReport::kMax; o += width) expand(p + o, width, list[count++]);
}

void parseAdvertisingData(const uint8_t* d, size_t n, PlainReport& r) {
    size_t o = 0;
    while (o < n) {
        const size_t length = d[o];
        if (length == 0) break;
        if (o + 1 + length > n) break; // truncated structure
        const uint8_t type = d[o + 1];
        const uint8_t* p = d + o + 2;
        const size_t m = length - 1;
        switch (type) {
        case kAdUuid16Incomplete:
        case kAdUuid16: addUuids(p, m, 2, r.services, r.nServices); break;
        case kAdUuid32Incomplete:
        case kAdUuid32: addUuids(p, m, 4, r.services, r.nServices); break;
        case kAdUuid128Incomplete:
        case kAdUuid128: addUuids(p, m, 16, r.services, r.nServices); break;
        case kAdSolicited16: addUuids(p, m, 2, r.solicited, r.nSolicited); break;
        case kAdSolicited32: addUuids(p, m, 4, r.solicited, r.nSolicited); break;
        case kAdSolicited128: addUuids(p, m, 16, r.solicited, r.nSolicited); break;
        case kAdServiceData16:
            if (m >= 2 && r.nServiceData < PlainReport::kMax) expand(p, 2, r.serviceData[r.nServiceData++]);
            break;
        case kAdServiceData32:
            if (m >= 4 && r.nServiceData < PlainReport::kMax) expand(p, 4, r.serviceData[r.nServiceData++]);
            break;
        case kAdServiceData128:
            if (m >= 16 && r.nServiceData < PlainReport::kMax) expand(p, 16, r.serviceData[r.nServiceData++]);
            break;
        case kAdManufacturer:
            r.mfg = p;
            r.mfgLength = m;
            break;
        default: break;
        }
        o += 1 + length;
    }
}

bool anySame(const std::vector<PlainUuid>& wanted, const Uuid128* seen, size_t n) {
    for (const PlainUuid& w : wanted)
        for (size_t i = 0; i < n; ++i)
            if (w.full == seen[i]) return true;
    return false;
}

// The observer's log file: a malformed element is logged as an error.
tessel::bench::PlainLogFile* g_plainLog = nullptr;

void logError(const char* text) { g_plainLog->line("Error", text); }

// The maker's manufacturer data: elements after the company identifier,
// type 1 a 16-byte bitmap of hashed service UUIDs.
bool matchMaker(const PlainRequest& q, const uint8_t* d, size_t n, size_t& hashed) {
    size_t o = 2;
    while (o < n) {
        const uint8_t type = d[o];
        if (type == 1) {
            if (o + 16 >= n) {
                logError("Invalid length");
                return false;
            }
            bool hit = false;
            for (const PlainUuid& u : q.services) {
                const uint8_t c = crc09(u.filterKey);
                if ((d[o + 1 + ((c >> 3) & 0x0F)] >> (c & 7)) & 1) {
                    ++hashed;
                    hit = true;
                }
            }
            if (hit) return true;
            o += 17;
            continue;
        }
        if (o + 1 >= n) {
            logError("Invalid length, not enough room for the len field.");
            return false;
        }
        size_t length = d[o + 1] & 0x1F, lengthSize = 1;
        if (length == 31) {
            if (o + 2 >= n) {
                logError("Not enough data for the extended data byte. Ignoring.");
                return false;
            }
            length += d[o + 2];
            lengthSize = 2;
        }
        if (n < o + length + lengthSize) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "Ignoring packet since byte offset of %d + payload length of %d + length size of %d doesnt "
                          "fit in dataLength %zu",
                          int(o), int(length), int(lengthSize), n);
            logError(text);
            return false;
        }
        if (q.hasRules || (type == 2 && q.hasZones)) return true;
        o += length + lengthSize + 1;
    }
    return false;
}

bool plainMatches(const PlainRequest& q, const PlainReport& r, const LeDeviceUuid& device, size_t& hashed) {
    bool pass = q.services.empty() && q.solicited.empty();
    if (!pass) {
        const bool hit = anySame(q.services, r.services, r.nServices) ||
                         anySame(q.services, r.serviceData, r.nServiceData) ||
                         anySame(q.solicited, r.solicited, r.nSolicited);
        const bool maker = r.mfgLength > 2 && r.mfg[0] == uint8_t(CorvexCompanyId & 0xFF) &&
                           r.mfg[1] == uint8_t(CorvexCompanyId >> 8);
        pass = maker ? matchMaker(q, r.mfg, r.mfgLength, hashed) || hit : hit;
    }
    if (!pass) return false;
    if (q.peers.empty()) return true;
    for (const LePeerId& p : q.peers)
        if (p == device) return true;
    return false;
}

void putAd(std::vector<uint8_t>& out, uint8_t type, const uint8_t* p, size_t n) {
    out.push_back(uint8_t(n + 1));
    out.push_back(type);
    out.insert(out.end(), p, p + n);
}

// Report i of makeReports() as its advertising data bytes.
std::vector<uint8_t> advertisingDataOf(size_t i) {
    std::vector<uint8_t> ad;
    const std::string name = "Device " + std::to_string(i % 97);
    putAd(ad, kAdLocalName, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    const auto le = [](uint16_t v, uint8_t* p) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    };
    uint8_t b[20] = {};
    switch (i % 4) {
    case 0:
        le(uuid16Of(int(i)), b);
        le(uuid16Of(int(i) + 7), b + 2);
        putAd(ad, kAdUuid16, b, 4);
        break;
    case 1:
        le(uuid16Of(int(i)), b);
        b[2] = 1, b[3] = 2, b[4] = 3;
        putAd(ad, kAdServiceData16, b, 5);
        break;
    case 2:
        le(uuid16Of(int(i) + 3), b);
        putAd(ad, kAdSolicited16, b, 2);
        break;
    default: {
        b[0] = uint8_t(CorvexCompanyId & 0xFF), b[1] = uint8_t(CorvexCompanyId >> 8), b[2] = 1;
        // The bitmap's key of a 16-bit UUID: its 128-bit form on the base.
        uint8_t full[16];
        std::memcpy(full, kBase, 16);
        full[2] = uint8_t(uuid16Of(int(i)) >> 8);
        full[3] = uint8_t(uuid16Of(int(i)));
        const uint8_t c = crc09(full);
        b[3 + ((c >> 3) & 0x0F)] = uint8_t(1u << (c & 7));
        putAd(ad, kAdManufacturer, b, sizeof b);
    }
    }
    return ad;
}

PlainUuid plainUuidOf(const UuidValue& u) {
    PlainUuid p{};
    u.to128(p.full.data());
    if (u.length() == 2) u.to128(p.filterKey);
    else u.toStackUuid(p.filterKey);
    return p;
}

// The same requests as makeAgents(), in plain structs.
std::vector<PlainRequest> plainRequestsOf(const std::vector<LeScanAgent>& agents) {
    std::vector<PlainRequest> out;
    for (const LeScanAgent& a : agents) {
        PlainRequest q;
        for (const UuidValue& u : a.options.serviceUuids) q.services.push_back(plainUuidOf(u));
        for (const UuidValue& u : a.options.solicitedServiceUuids) q.solicited.push_back(plainUuidOf(u));
        if (a.options.peers) q.peers = *a.options.peers;
        q.hasRules = a.hasRules();
        q.hasZones = a.hasZones();
        out.push_back(std::move(q));
    }
    return out;
}

void BM_MatchReports_Baseline(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> ads;
    ads.reserve(kReports);
    for (size_t i = 0; i < kReports; ++i) ads.push_back(advertisingDataOf(i));
    const std::vector<PlainRequest> requests = plainRequestsOf(makeAgents());
    tessel::bench::PlainLogFile log(tessel::log::logFilePath().parent_path() / "observer-baseline.log",
                                    "[com.corvex.bluetooth:Server.LE.Observer]");
    if (!log.ok()) {
        state.SkipWithError("no log file");
        return;
    }
    g_plainLog = &log;

    // Once, untimed: every session gets the matches and hashed UUIDs ours gives it.
    {
        const auto reports = makeReports();
        auto agents = makeAgents();
        std::vector<size_t> oursMatched(kSessions), oursHashed(kSessions), plainMatched(kSessions),
            plainHashed(kSessions);
        for (size_t i = 0; i < kReports; ++i) {
            const LeDeviceUuid device = deviceOf(i);
            PlainReport r;
            parseAdvertisingData(ads[i].data(), ads[i].size(), r);
            for (int s = 0; s < kSessions; ++s) {
                bool forceDuplicates = false;
                std::vector<UuidValue> hashed;
                if (agents[size_t(s)].matchesFilters(device, *reports[i], forceDuplicates, hashed) &&
                    agents[size_t(s)].matchesPeers(device))
                    ++oursMatched[size_t(s)];
                oursHashed[size_t(s)] += hashed.size();
                if (plainMatches(requests[size_t(s)], r, device, plainHashed[size_t(s)])) ++plainMatched[size_t(s)];
            }
        }
        if (oursMatched != plainMatched || oursHashed != plainHashed) {
            state.SkipWithError("the plain matching differs from the scan agents'");
            g_plainLog = nullptr;
            return;
        }
    }

    size_t matched = 0, hashed = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < ads.size(); ++i) {
            const LeDeviceUuid device = deviceOf(i);
            PlainReport r;
            parseAdvertisingData(ads[i].data(), ads[i].size(), r);
            for (const PlainRequest& q : requests)
                if (plainMatches(q, r, device, hashed)) ++matched;
        }
        benchmark::DoNotOptimize(matched);
        benchmark::DoNotOptimize(hashed);
    }
    g_plainLog = nullptr;
    if (log.failed()) state.SkipWithError("a log line was not written");
    state.counters["matches_per_pass"] = double(matched) / double(state.iterations());
    state.counters["hashed_per_pass"] = double(hashed) / double(state.iterations());
    state.counters["reports"] = benchmark::Counter(double(state.iterations() * kReports), benchmark::Counter::kIsRate);
    if (matched == 0) state.SkipWithError("nothing matched");
}

void BM_MatchReports(benchmark::State& state) {
    state.SetLabel("vs BM_MatchReports_Baseline; goal <= 3x");
    const auto reports = makeReports();
    auto agents = makeAgents();
    size_t matched = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < reports.size(); ++i) {
            const LeDeviceUuid device = deviceOf(i);
            for (LeScanAgent& agent : agents) {
                bool forceDuplicates = false;
                std::vector<UuidValue> hashed;
                if (agent.matchesFilters(device, *reports[i], forceDuplicates, hashed) && agent.matchesPeers(device))
                    ++matched;
            }
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["reports"] = benchmark::Counter(double(state.iterations() * kReports), benchmark::Counter::kIsRate);
    if (matched == 0) state.SkipWithError("nothing matched");
}

BENCHMARK(BM_MatchReports_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchReports)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
