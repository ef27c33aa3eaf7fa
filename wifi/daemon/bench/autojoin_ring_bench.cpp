// 10,000 finished auto-join session records through the interface's ring of
// 10: each put as its session ends and the ring read as one batch under the
// write lock whenever it is full, as the session submission does; beside
// appending the same records to a std::vector and copying each ten out,
// each append and each copy-out under a std::mutex as the ring's put and
// batch read are under its lock (every put and batch read takes it).
#include <benchmark/benchmark.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/primlib/object.h"
#include "wifi/daemon/metrics/wifi_circular_buffer.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"

namespace {

constexpr int kRecords = 10000;
constexpr size_t kBatch = kWiFiMetricsAutoJoinRingCapacity;

WiFiQRMAutoJoinSessionEntry session(int i) {
    WiFiQRMAutoJoinSessionEntry e{};
    e.began = 1e15 + i * 1000.0;
    e.ended = e.began + 2500.0;
    e.state = uint16_t(1u << (2 + i % 7));
    e.retryIndex = uint16_t(i % 5);
    e.bandScanCount5 = 3;
    e.bandScanCount24 = 1;
    return e;
}

const std::vector<WiFiQRMAutoJoinSessionEntry>& sessions() {
    static const std::vector<WiFiQRMAutoJoinSessionEntry> all = [] {
        std::vector<WiFiQRMAutoJoinSessionEntry> v;
        for (int i = 0; i < kRecords; ++i) v.push_back(session(i));
        return v;
    }();
    return all;
}

void AutoJoinSessionsThroughTheRing(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    auto ring = tessel::prim::Ref<WiFiCircularBuffer>::adopt(
        WiFiCircularBufferCreate(nullptr, kBatch, sizeof(WiFiQRMAutoJoinSessionEntry)));
    std::array<WiFiQRMAutoJoinSessionEntry, kBatch> batch{};
    const auto& all = sessions();
    for (auto _ : state) {
        for (const auto& s : all) {
            WiFiCircularBufferPut(ring.get(), &s);
            const uint64_t n = WiFiCircularBufferGetCount(ring.get());
            if (n < kBatch) continue;
            WiFiCircularBufferTakeWriteLock(ring.get());
            for (uint64_t k = 0; k < n; ++k) WiFiCircularBufferWriteLockedGet(ring.get(), &batch[k]);
            WiFiCircularBufferReleaseWriteLock(ring.get());
            benchmark::DoNotOptimize(batch.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void AutoJoinSessionsThroughTheRing_Baseline(benchmark::State& state) {
    std::mutex lock;
    std::vector<WiFiQRMAutoJoinSessionEntry> pending;
    pending.reserve(kBatch);
    std::array<WiFiQRMAutoJoinSessionEntry, kBatch> batch{};
    const auto& all = sessions();
    for (auto _ : state) {
        for (const auto& s : all) {
            size_t n;
            {
                std::lock_guard<std::mutex> guard(lock);
                pending.push_back(s);
                n = pending.size();
            }
            if (n < kBatch) continue;
            {
                std::lock_guard<std::mutex> guard(lock);
                std::copy(pending.begin(), pending.end(), batch.begin());
                pending.clear();
            }
            benchmark::DoNotOptimize(batch.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

BENCHMARK(AutoJoinSessionsThroughTheRing);
BENCHMARK(AutoJoinSessionsThroughTheRing_Baseline);
