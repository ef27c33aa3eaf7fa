// A typical stack log line through the stack formatter, beside snprintf of
// the same text (the baseline), and the L2CAP FCS of a 1 KiB frame beside
// a plain table-driven CRC-16 loop over the same bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bluetooth/stack/support/zb_crc.h"
#include "bluetooth/stack/support/zb_format.h"

namespace {

const uint8_t kBytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

void BM_StackFormatter(benchmark::State& state) {
    state.SetLabel("vs BM_SnprintfBaseline; goal <= 3x");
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
    state.SetLabel("vs BM_Crc16TableLoopBaseline; goal <= 3x");
    std::vector<uint8_t> frame(1024, 0x5A);
    for (auto _ : state) {
        uint16_t crc = 0;
        ZB_CRC16_Update(frame.data(), static_cast<uint32_t>(frame.size()), &crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_Crc16Kib);

// Baseline: the same CRC (polynomial 0x8005, reflected, from 0) as the
// textbook byte-at-a-time table loop, inline.
void BM_Crc16TableLoopBaseline(benchmark::State& state) {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
        table[i] = c;
    }
    std::vector<uint8_t> frame(1024, 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.data());
        uint16_t crc = 0;
        for (uint8_t byte : frame) crc = uint16_t(table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_Crc16TableLoopBaseline);

} // namespace
