// File selection for log items over one directory of 2,000 log files
// (modified over the last four days, three names in four matching), beside
// a plain std::filesystem listing of the same directory sorted by
// modification date, in the same run:
//
//   BM_ListSortedByDate       the baseline
//   BM_MostRecentWithAge      the selection's listing: names by expression,
//                             both dates read, the last day only
//   BM_CollectWithBudgets     the listing and copies newest first into an
//                             empty output directory until the tenth file
//                             (the eleventh is written and removed again)
//
// The measured ones report `x_listing`, their time per pass over the
// baseline's. What the difference holds: the expression match per name,
// statx for two dates in place of one, the once-per-name set and, for the
// collection, eleven file copies.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/gnd_task.h"
#include "wifi/diagd/tools/wb_log_files.h"

namespace {

using namespace tessel::brisance;
namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr double kDay = 86400;
const std::string kLogs = "/bench/logs";
const std::string kOut = "/bench/out";
double g_listingNsPerPass = 0;

fs::path host(const std::string& systemPath) { return tessel::gnd::GndTask::systemPath(systemPath); }

double realNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Made once per run, below the benchmark's own root.
void makeLogs() {
    static const bool made = [] {
        fs::create_directories(host(kLogs));
        const double now = realNow();
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = (i % 4 == 3 ? "other-" : "wifi-") + std::to_string(i) + ".log";
            const fs::path path = host(kLogs) / name;
            std::ofstream(path) << std::string(512 + (i * 37) % 1024, 'x');
            // Spread over four days, in an order unlike the names'.
            const double when = now - double((i * 7919) % kFiles) / kFiles * 4 * kDay;
            timespec t{time_t(when), 0};
            const timespec times[2] = {t, t};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return true;
    }();
    (void)made;
}

WBLogFiles& logFiles() {
    static WBLogFiles files(tessel::dispatch::Queue::create("bench.logfiles", tessel::dispatch::QueueKind::Concurrent));
    return files;
}

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void BM_ListSortedByDate(benchmark::State& state) {
    makeLogs();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::pair<fs::file_time_type, fs::path>> entries;
        for (const auto& e : fs::directory_iterator(host(kLogs))) entries.emplace_back(e.last_write_time(), e.path());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        benchmark::DoNotOptimize(entries.data());
        if (entries.size() != size_t(kFiles)) state.SkipWithError("the directory was not listed");
    }
    g_listingNsPerPass = nsPerIteration(start, state.iterations());
    state.counters["files"] = benchmark::Counter(double(state.iterations() * kFiles), benchmark::Counter::kIsRate);
}

void BM_MostRecentWithAge(benchmark::State& state) {
    state.SetLabel("vs BM_ListSortedByDate; goal <= 3x");
    makeLogs();
    const std::optional<std::regex> include(std::in_place, "^wifi-");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto listed = logFiles().mostRecentInDirectories({kLogs}, include, std::nullopt, kDay);
        benchmark::DoNotOptimize(listed.data());
        if (listed.empty() || listed.size() >= size_t(kFiles)) state.SkipWithError("no selection was made");
    }
    const double ns = nsPerIteration(start, state.iterations());
    state.counters["files"] = benchmark::Counter(double(state.iterations() * kFiles), benchmark::Counter::kIsRate);
    if (g_listingNsPerPass > 0) state.counters["x_listing"] = ns / g_listingNsPerPass;
}

void BM_CollectWithBudgets(benchmark::State& state) {
    state.SetLabel("vs BM_ListSortedByDate; goal <= 3x");
    makeLogs();
    const std::optional<std::regex> include(std::in_place, "^wifi-");
    double ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(host(kOut));
        fs::create_directories(host(kOut));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto written = logFiles().collectFilesInDirectories({kLogs}, include, std::nullopt, kDay, 10,
                                                            std::numeric_limits<int64_t>::max(), kOut, false);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (written.size() != 10) state.SkipWithError("the count budget was not kept");
    }
    if (state.iterations()) ns /= double(state.iterations());
    state.counters["files"] = benchmark::Counter(double(state.iterations() * kFiles), benchmark::Counter::kIsRate);
    if (g_listingNsPerPass > 0) state.counters["x_listing"] = ns / g_listingNsPerPass;
}

// The baseline first, so the measured benchmarks can report the ratio.
BENCHMARK(BM_ListSortedByDate)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MostRecentWithAge)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CollectWithBudgets)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
