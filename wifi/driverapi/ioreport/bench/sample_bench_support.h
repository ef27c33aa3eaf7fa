// What the sample benchmarks share: one sample and delta per iteration of a
// subscription, and the memcpy of the same element buffer that is their
// baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport::bench {

inline void sampleAndDelta(benchmark::State& state, const IOReportSubscriptionRef& sub,
                           const prim::Ref<prim::Dictionary>& subscribed, size_t bufferSize, const char* baseline) {
    auto previous = IOReportCreateSamples(sub, subscribed, nullptr);
    for (auto _ : state) {
        auto sample = IOReportCreateSamples(sub, subscribed, nullptr);
        auto delta = IOReportCreateSamplesDelta(previous, sample, nullptr);
        benchmark::DoNotOptimize(delta.get());
        previous = sample;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bufferSize));
    state.SetLabel(baseline);
}

inline void memcpyBuffer(benchmark::State& state, const std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> to(buffer.size());
    for (auto _ : state) {
        std::memcpy(to.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

} // namespace tessel::ioreport::bench
