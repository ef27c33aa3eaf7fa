// One sample and delta of a subscription to the simulated Wi-Fi controller's
// statistics legend as the driver publishes it (every chip, slice, frame,
// coexistence, thermal and time-sharing channel): a refresh at the hub, the
// cut of the mapped buffer and the delta against the previous sample.
// Beside it (`_Baseline`), a plain client of the same hub with the same
// interest list: the same refresh call, one walk over its mapped buffer
// copying each channel's elements into plain structs, and the delta of
// every counter and state machine with plain loops.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/wifidriver/controller_stats.h"
#include "platform/wifidriver/report_hub.h"
#include "wifi/driverapi/ioreport/bench/sample_bench_support.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace io = tessel::ioreport;
namespace prim = tessel::prim;
namespace wd = tessel::wifidriver;

namespace {

std::vector<wd::ReportChannel> controllerChannels(const wd::ControllerStats& stats) {
    std::vector<wd::ReportChannel> out;
    for (const auto& c : stats.channels())
        out.push_back({.id = c.id, .type = c.type, .name = c.name, .group = c.group, .subgroup = c.subgroup,
                       .unit = c.unit});
    return out;
}

struct Fixture {
    wd::ControllerStats stats;
    wd::ReportHub hub{"CorvexWLANStatisticsBench", controllerChannels(stats)};
    io::IOReportSubscriptionRef sub;
    prim::Ref<prim::Dictionary> subscribed;
    std::vector<uint8_t> buffer;
    io::bench::plain::Channels plainChannels;

    Fixture() {
        hub.setServiceClass("CorvexWLANStatisticsBench", {"IO80211Controller"});
        if (!hub.start()) std::abort();
        // Counters as a link that has carried traffic leaves them.
        stats.passTraffic(100000, 80000);
        for (int k = 0; k < 60; ++k) stats.linkTick(50, 60, 0.05, 10, 1);
        for (const auto& c : stats.channels())
            for (uint32_t e = 0; e < io::IOReportChannelTypeElementCount(c.type); ++e) {
                const auto slots = stats.elementValues(c.id, e);
                for (uint32_t s = 0; s < 4; ++s) hub.setValue(c.id, e, s, slots[s]);
            }
        auto desired = io::IOReportCopyChannelsForDriver(
            tessel::deviceports::matchingService(tessel::deviceports::Matching::byName("CorvexWLANStatisticsBench")),
            io::kIOReportFileByGroup, nullptr);
        if (!desired) std::abort();
        sub = io::IOReportCreateSubscription(nullptr, desired, &subscribed, 0, nullptr);
        if (!sub || !io::IOReportCreateSamples(sub, subscribed, nullptr)) std::abort();
        buffer = hub.bufferForTesting();
        if (buffer.empty()) std::abort();
        plainChannels.driverID = hub.driverID();
        for (const auto& c : stats.channels()) plainChannels.add(c.id, c.type);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_ControllerSampleAndDelta(benchmark::State& state) {
    auto& f = fixture();
    io::bench::sampleAndDelta(state, f.sub, f.subscribed, f.buffer.size(),
                              "vs BM_PlainControllerSampleAndDelta_Baseline; goal <= 3x");
}
BENCHMARK(BM_ControllerSampleAndDelta);

void BM_PlainControllerSampleAndDelta_Baseline(benchmark::State& state) {
    auto& f = fixture();
    io::bench::plainRefreshAndDelta(state, f.sub, f.subscribed, f.plainChannels);
}
BENCHMARK(BM_PlainControllerSampleAndDelta_Baseline);

} // namespace
