// A typical stack log line through the stack formatter, beside snprintf of
// the same text (the baseline), and the L2CAP FCS of a 1 KiB frame beside
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/zb_crc.h"
#include "bluetooth/stack/support/zb_format.h"

namespace {

const uint8_t kBytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

void BM_StackFormatter(benchmark::State& state) {
    state.SetLabel("vs BM_SnprintfBaseline");
    char buffer[256];
    for (auto _ : state) {
        int n = ZB_FormatString(buffer, sizeof(buffer), "cid %x psm %4u name %s data %@", 0x40u, 25u,
                                "AudioSink", kBytes, 16u);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_StackFormatter);

void BM_SnprintfBaseline(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        int n = std::snprintf(buffer, sizeof(buffer),
                              "cid %08X psm %4u name %s data %02X %02X %02X %02X %02X %02X %02X %02X "
                              "%02X %02X %02X %02X %02X %02X %02X %02X",
                              0x40u, 25u, "AudioSink", kBytes[0], kBytes[1], kBytes[2], kBytes[3], kBytes[4],
                              kBytes[5], kBytes[6], kBytes[7], kBytes[8], kBytes[9], kBytes[10], kBytes[11],
                              kBytes[12], kBytes[13], kBytes[14], kBytes[15]);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_SnprintfBaseline);

void BM_Crc16Kib(benchmark::State& state) {
    state.SetLabel("vs BM_MemcpyKibBaseline");
    std::vector<uint8_t> frame(1024, 0x5A);
    for (auto _ : state) {
        uint16_t crc = 0;
        ZB_CRC16_Update(frame.data(), static_cast<uint32_t>(frame.size()), &crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_Crc16Kib);

void BM_MemcpyKibBaseline(benchmark::State& state) {
    std::vector<uint8_t> frame(1024, 0x5A), copy(1024);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_MemcpyKibBaseline);

} // namespace

BENCHMARK_MAIN();
