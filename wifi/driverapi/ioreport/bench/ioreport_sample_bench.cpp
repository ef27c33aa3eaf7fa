// One sample and delta of a subscription to the simulated controller's
// channels (a refresh at the hub, the cut of the mapped buffer, the delta
// against the previous sample), and the same cut and delta over a copy of
// the buffer without the hub. Beside each (`_Baseline`), the same work
// plainly: a client of the same hub with the same interest list making the
// same refresh call, or the same copy of the buffer, walked once into plain
// structs, and the delta of every counter, state machine, histogram and
// array with plain loops.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/wifidriver/report_hub.h"
#include "wifi/driverapi/ioreport/bench/sample_bench_support.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;

namespace {

// Counters, a state machine, a histogram and an array, as a chip reports.
std::vector<tessel::wifidriver::ReportChannel> chipChannels() {
    std::vector<tessel::wifidriver::ReportChannel> out;
    for (uint64_t i = 0; i < 24; ++i)
        out.push_back({.id = 0x5478000000000000 + i, .type = io::IOReportMakeChannelType(1, 1, 1), .group = "Stats"});
    out.push_back({.id = 0x5077720000000000, .type = io::IOReportMakeChannelType(2, 2, 4), .group = "Power",
                   .unit = io::kIOReportUnitMilliseconds});
    out.push_back({.id = 0x4c61740000000000, .type = io::IOReportMakeChannelType(3, 4, 16), .group = "Latency"});
    out.push_back({.id = 0x5253534900000000, .type = io::IOReportMakeChannelType(4, 4, 8), .group = "Rssi"});
    return out;
}

struct Fixture {
    tessel::wifidriver::ReportHub hub{"CorvexWLANBenchReports", chipChannels()};
    io::IOReportSubscriptionRef sub;
    prim::Ref<prim::Dictionary> subscribed;
    std::vector<uint8_t> buffer;
    io::bench::plain::Channels plainChannels;

    Fixture() {
        if (!hub.start()) std::abort();
        for (const auto& c : chipChannels())
            for (uint32_t e = 0; e < io::IOReportChannelTypeElementCount(c.type); ++e)
                for (uint32_t s = 0; s < 4; ++s) hub.setValue(c.id, e, s, 1000 + e + s);
        auto desired = io::IOReportCopyChannelsInCategories(0xffff, io::kIOReportFileByGroup, nullptr);
        sub = io::IOReportCreateSubscription(nullptr, desired, &subscribed, 0, nullptr);
        if (!sub || !io::IOReportCreateSamples(sub, subscribed, nullptr)) std::abort();
        buffer = hub.bufferForTesting();
        if (buffer.empty()) std::abort();
        plainChannels.driverID = hub.driverID();
        for (const auto& c : chipChannels()) plainChannels.add(c.id, c.type);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_SubscriptionSampleAndDelta(benchmark::State& state) {
    auto& f = fixture();
    io::bench::sampleAndDelta(state, f.sub, f.subscribed, f.buffer.size(), "vs BM_PlainSampleAndDelta_Baseline; goal <= 3x");
}
BENCHMARK(BM_SubscriptionSampleAndDelta);

void BM_RawSampleAndDelta(benchmark::State& state) {
    auto& f = fixture();
    auto data = prim::Data::make(f.buffer);
    auto previous = io::IOReportCreateSamplesRaw(f.subscribed, data, nullptr);
    for (auto _ : state) {
        auto sample = io::IOReportCreateSamplesRaw(f.subscribed, data, nullptr);
        auto delta = io::IOReportCreateSamplesDelta(previous, sample, nullptr);
        benchmark::DoNotOptimize(delta);
        previous = sample;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.buffer.size()));
    state.SetLabel("vs BM_PlainCutAndDelta_Baseline; goal <= 3x");
}
BENCHMARK(BM_RawSampleAndDelta);

void BM_PlainSampleAndDelta_Baseline(benchmark::State& state) {
    auto& f = fixture();
    io::bench::plainRefreshAndDelta(state, f.sub, f.subscribed, f.plainChannels);
}
BENCHMARK(BM_PlainSampleAndDelta_Baseline);

void BM_PlainCutAndDelta_Baseline(benchmark::State& state) {
    auto& f = fixture();
    if (auto problem = io::bench::checkCutAndDelta(f.subscribed, f.plainChannels, f.buffer); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const std::vector<uint8_t> data = f.buffer;
    auto previous = io::bench::plain::cut(f.plainChannels, data);
    for (auto _ : state) {
        auto sample = io::bench::plain::cut(f.plainChannels, data);
        auto delta = io::bench::plain::delta(previous, sample);
        benchmark::DoNotOptimize(delta);
        previous = std::move(sample);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.buffer.size()));
}
BENCHMARK(BM_PlainCutAndDelta_Baseline);

} // namespace
