// The congestion tests' channel weights: the recommended channels of a
// crowded air (500 scan results over both bands) against the interface's
// supported channels, beside a std::sort of the same scan results' channels
// by signal, in the same run:
//
//   BM_SortChannelsBySignal / BM_ChannelWeights
//
// Both read the same model objects; the measured one reports `x_sort`, its
// time per pass over the sort's. What the difference holds: a weight pattern
// per network summed into the raw table, the mean over every supported
// channel's span, the adjustment, the ordering and the four category picks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "wifi/diagd/diagnostics/wb_channel_weights.h"

namespace {

using namespace tessel::brisance;

constexpr size_t kScanResults = 500;
double g_sortNsPerPass = 0;

WBWiFiChannelRef makeChannel(int64_t number, int64_t flags) {
    auto c = WBWiFiChannel::make();
    c->setChannel(number);
    c->setFlags(flags);
    return c;
}

// What a dual-band interface lists: 2.4 GHz 1 to 13 at 20 and 40 MHz, and
// 5 GHz 36 to 64, 100 to 144 and 149 to 165 at 20, 40 and 80 MHz, DFS
// from 52 to 144.
WBChannelList supportedChannels() {
    WBChannelList list;
    for (int64_t n = 1; n <= 13; ++n) {
        list.push_back(makeChannel(n, kWBChannelFlag2GHz | kWBChannelFlag20MHz));
        list.push_back(makeChannel(n, kWBChannelFlag2GHz | kWBChannelFlag40MHz | (n <= 7 ? kWBChannelFlagExtAbove : 0)));
    }
    auto add5GHz = [&list](int64_t n, bool above) {
        const int64_t band = kWBChannelFlag5GHz | ((n >= 52 && n <= 144) ? kWBChannelFlagDFS : 0);
        list.push_back(makeChannel(n, band | kWBChannelFlag20MHz));
        list.push_back(makeChannel(n, band | kWBChannelFlag40MHz | (above ? kWBChannelFlagExtAbove : 0)));
        list.push_back(makeChannel(n, band | kWBChannelFlag80MHz));
    };
    for (int64_t n = 36; n <= 144; n += 4)
        if (n <= 64 || n >= 100) add5GHz(n, (n / 4) % 2 == 1);
    for (int64_t n = 149; n <= 165; n += 4) add5GHz(n, n % 8 == 5);
    return list;
}

// Networks spread over the supported channels, a few below the threshold.
WBScanResultList scanResults(const WBChannelList& supported) {
    std::mt19937 random(67);
    std::uniform_int_distribution<size_t> pick(0, supported.size() - 1);
    std::uniform_int_distribution<int64_t> rssi(-92, -30);
    WBScanResultList results;
    results.reserve(kScanResults);
    for (size_t i = 0; i < kScanResults; ++i) {
        const auto& c = supported[pick(random)];
        auto r = WBWiFiScanResult::make();
        r->setChannel(makeChannel(*c->channel(), *c->flags()));
        r->setRssi(rssi(random));
        results.push_back(r);
    }
    return results;
}

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void BM_SortChannelsBySignal(benchmark::State& state) {
    const auto supported = supportedChannels();
    const auto results = scanResults(supported);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        WBScanResultList sorted(results);
        std::sort(sorted.begin(), sorted.end(), [](const WBWiFiScanResultRef& a, const WBWiFiScanResultRef& b) {
            return a->rssi().value_or(0) > b->rssi().value_or(0);
        });
        WBChannelList channels;
        channels.reserve(sorted.size());
        for (const auto& r : sorted) channels.push_back(r->channel());
        benchmark::DoNotOptimize(channels.data());
        benchmark::ClobberMemory();
    }
    g_sortNsPerPass = nsPerIteration(start, state.iterations());
    state.counters["results"] = benchmark::Counter(double(state.iterations() * kScanResults), benchmark::Counter::kIsRate);
}

void BM_ChannelWeights(benchmark::State& state) {
    // The plain sort is a floor: the weights also add each channel's
    // neighbours before they are ordered.
    state.SetLabel("vs BM_SortChannelsBySignal; floor; goal <= 3x");
    const auto supported = supportedChannels();
    const auto results = scanResults(supported);
    size_t picked = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto recommended = WBChannelWeightAnalysis::__recommendedChannelsForScanResultsSupportedChannels(results, supported);
        picked += recommended->size();
        benchmark::DoNotOptimize(recommended.get());
    }
    const double ns = nsPerIteration(start, state.iterations());
    state.counters["results"] = benchmark::Counter(double(state.iterations() * kScanResults), benchmark::Counter::kIsRate);
    state.counters["channels"] = double(supported.size());
    if (g_sortNsPerPass > 0) state.counters["x_sort"] = ns / g_sortNsPerPass;
    if (picked != size_t(state.iterations()) * 4) state.SkipWithError("a category had no channel");
}

// The baseline first, so the measured benchmark can report the ratio.
BENCHMARK(BM_SortChannelsBySignal)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ChannelWeights)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
