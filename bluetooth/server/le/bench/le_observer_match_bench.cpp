// The observer's per-report work for its sessions: 10,000 advertising
// reports matched against the filters of 20 sessions' scan requests,
// beside a plain copy of the same reports, in the same run:
//
//   BM_CopyReports / BM_MatchReports
//
// The reports mix service UUIDs, service data, solicited UUIDs and the
// maker's manufacturer data with a hashed UUID bitmap; the requests mix
// UUID lists, solicited lists, peer lists and open requests. Both
// benchmarks walk the same reports; the measured one reports `x_copy`,
// its time per pass over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/services/filters/service_filter.h"

namespace {

using namespace kelp;

constexpr size_t kReports = 10000;
constexpr int kSessions = 20;
double g_copyNsPerPass = 0;

UuidValue uuidOf(int n) { return UuidValue::from16(uint16_t(0x1800 + n % 40)); }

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

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void BM_CopyReports(benchmark::State& state) {
    const auto reports = makeReports();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<RefPtr<LeAdvertisementData>> copies;
        copies.reserve(reports.size());
        for (const auto& r : reports) {
            copies.push_back(LeAdvertisementData::create());
            copies.back()->merge(*r);
        }
        benchmark::DoNotOptimize(copies.data());
        benchmark::ClobberMemory();
    }
    g_copyNsPerPass = nsPerIteration(start, state.iterations());
    state.counters["reports"] = benchmark::Counter(double(state.iterations() * kReports), benchmark::Counter::kIsRate);
}

void BM_MatchReports(benchmark::State& state) {
    state.SetLabel("vs BM_CopyReports");
    const auto reports = makeReports();
    auto agents = makeAgents();
    size_t matched = 0;
    const auto start = std::chrono::steady_clock::now();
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
    const double ns = nsPerIteration(start, state.iterations());
    state.counters["reports"] = benchmark::Counter(double(state.iterations() * kReports), benchmark::Counter::kIsRate);
    if (g_copyNsPerPass > 0) state.counters["x_copy"] = ns / g_copyNsPerPass;
    if (matched == 0) state.SkipWithError("nothing matched");
}

// The baseline first, so the measured benchmark can report the ratio.
BENCHMARK(BM_CopyReports)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchReports)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
