// Normalising a 64 KiB NVRAM text (entries, blank runs, TABs, comments and
// removed keys, as board files have them) beside memcpy of the same bytes
// into the same buffer: the normaliser reads each byte once, in place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"

namespace {

const std::string& nvramText() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 64 * 1024; ++i) {
            t += "# block " + std::to_string(i) + "\n";
            t += "boardtype=0x" + std::to_string(1000 + i) + "\n";
            t += "  pa2ga" + std::to_string(i % 4) + "=0xff2a,0x1b5e,0xfd2b   \n";
            t += "ccode=US\t# country\n";
            t += "macaddr=00:90:4c:12:34:" + std::to_string(i % 90 + 10) + "\n";
            t += "rxgainerr2ga" + std::to_string(i % 3) + "=63,31,31\r\n";
        }
        t.resize(64 * 1024);
        t.back() = '\n';
        return t;
    }();
    return text;
}

void NormalizeNVRAM64KiB(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    const std::string& text = nvramText();
    std::vector<uint8_t> buffer(text.size() + 2);
    size_t length = 0;
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.data(), text.size());
        benchmark::DoNotOptimize(normalizeNVRAM(buffer.data(), text.size(), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["normalized_bytes"] = double(length);
}

// The same bytes copied, without the normalising: what reading the file
// into the buffer costs at least. The other side pays this copy too.
void NormalizeNVRAM64KiB_Baseline(benchmark::State& state) {
    const std::string& text = nvramText();
    std::vector<uint8_t> buffer(text.size() + 2);
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.data(), text.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

BENCHMARK(NormalizeNVRAM64KiB);
BENCHMARK(NormalizeNVRAM64KiB_Baseline);
