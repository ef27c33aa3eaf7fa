// Cost of formatting a message and of writing a line, each beside what the
// C library does for the same bytes.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/log/log.h"

namespace {

const std::string kName = "alice";

void BM_LogFormat(benchmark::State& state) {
    state.SetLabel("vs BM_SnprintfBaseline; goal <= 3x");
    for (auto _ : state) {
        std::string s = tessel::log::format("%{public}s joined with %d links at %.3f dBm, flags %#06x", kName, 3,
                                            -42.125, 0x1F);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_LogFormat);

void BM_SnprintfBaseline(benchmark::State& state) {
    char buf[256];
    for (auto _ : state) {
        int n = std::snprintf(buf, sizeof buf, "%s joined with %d links at %.3f dBm, flags %#06x", kName.c_str(), 3,
                              -42.125, 0x1F);
        std::string s(buf, static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SnprintfBaseline);

void BM_LogLine(benchmark::State& state) {
    state.SetLabel("vs BM_WriteBaseline; goal <= 3x");
    const tessel::log::Logger logger("com.tessel.bench", "Line");
    for (auto _ : state) logger.notice("%{public}s joined with %d links", kName, 3);
}
BENCHMARK(BM_LogLine);

// The same bytes through one write(2) on an O_APPEND descriptor in the same
// directory: the line BM_LogLine writes, made once (with this process's id,
// so that it is as long as ours).
void BM_WriteBaseline(benchmark::State& state) {
    const std::filesystem::path path = tessel::paths::logDir() / "baseline.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line = "2024-01-01 12:00:00.000000+0000 " + std::to_string(::getpid()) +
                             " Default [com.tessel.bench:Line] alice joined with 3 links\n";
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
}
BENCHMARK(BM_WriteBaseline);

// A call below the minimum level. Its time is shown alone: nothing else does
// this work, and an empty loop beside it only makes a meaningless ratio.
void BM_DisabledDebug(benchmark::State& state) {
    state.SetLabel("alone");
    const tessel::log::Logger logger("com.tessel.bench", "Debug");
    for (auto _ : state) logger.debug("%{public}s joined with %d links", kName, 3);
}
BENCHMARK(BM_DisabledDebug);

} // namespace
