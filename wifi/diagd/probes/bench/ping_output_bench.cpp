// The ping output parser over 10,000 lines of the platform ping tool's
// output (runs of reply lines, each ending in its summary and round-trip
// lines), beside splitting the same lines into words at every whitespace
// character, in the same run:
//
//   BM_SplitPingOutputIntoWords / BM_ParsePingOutput
//
// The measured one reports `x_split`, its time per pass over the split's.
// What the difference holds: the word search for "loss" and "round-trip",
// the field reads and the five setters of the result.
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/diagd/probes/wb_probes.h"

namespace {

using namespace tessel::brisance;

constexpr size_t kLines = 10000;
double g_splitNsPerPass = 0;

// Runs of ten replies and the three summary lines, as the adapters print them.
std::string pingOutput() {
    std::string out;
    size_t lines = 0;
    for (int run = 0; lines < kLines; ++run) {
        out += "PING 192.168.1.1 (192.168.1.1) from 192.168.1.20 en0: 56(84) bytes of data.\n";
        ++lines;
        for (int seq = 1; seq <= 10 && lines < kLines; ++seq, ++lines)
            out += "64 bytes from 192.168.1.1: icmp_seq=" + std::to_string(seq) + " ttl=64 time=0." +
                   std::to_string(30 + (run + seq) % 60) + " ms\n";
        out += "--- 192.168.1.1 ping statistics ---\n"
               "10 packets transmitted, 9 packets received, 10.0% packet loss\n"
               "round-trip min/avg/max/stddev = 0.029/0.043/0.051/0.009 ms\n";
        lines += 3;
    }
    return out;
}

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void BM_SplitPingOutputIntoWords(benchmark::State& state) {
    const std::string output = pingOutput();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::string_view> words;
        words.reserve(kLines * 12);
        std::string_view text(output);
        size_t begin = 0;
        for (size_t i = 0; i <= text.size(); ++i)
            if (i == text.size() || std::isspace(static_cast<unsigned char>(text[i]))) {
                words.push_back(text.substr(begin, i - begin));
                begin = i + 1;
            }
        benchmark::DoNotOptimize(words.data());
        benchmark::ClobberMemory();
    }
    g_splitNsPerPass = nsPerIteration(start, state.iterations());
    state.counters["lines"] = benchmark::Counter(double(state.iterations() * kLines), benchmark::Counter::kIsRate);
}

void BM_ParsePingOutput(benchmark::State& state) {
    state.SetLabel("vs BM_SplitPingOutputIntoWords; goal <= 3x");
    const std::string output = pingOutput();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = WBPingResult::make();
        WBConnectivityProbes::parsePingOutputResult(std::string_view(output), result.get());
        benchmark::DoNotOptimize(result.get());
        if (result->packetLoss() != 10.0) state.SkipWithError("the summary was not read");
    }
    const double ns = nsPerIteration(start, state.iterations());
    state.counters["lines"] = benchmark::Counter(double(state.iterations() * kLines), benchmark::Counter::kIsRate);
    if (g_splitNsPerPass > 0) state.counters["x_split"] = ns / g_splitNsPerPass;
}

// The baseline first, so the measured benchmark can report the ratio.
BENCHMARK(BM_SplitPingOutputIntoWords)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ParsePingOutput)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
