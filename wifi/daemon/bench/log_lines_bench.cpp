// Log lines with file logging on: each line formatted with its arguments
// and written to the log file with its time stamp and level, and its copy
// (private values redacted) written to the process's platform log; beside
// write(2) of the same two lines, each to a file of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/base/paths.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

// A typical line: a function name, a client name and two numbers.
void LogLinesToFile(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/bench-wifi.log", false);
    auto client = tessel::prim::str("Preferences");
    int64_t i = 0;
    for (auto _ : state) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Async scan requested by \"%@\" for %ld iterations with maxage=%d\n",
                         "_wifi_device_scan_async", client.get(), long(i), int(i & 15));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    WiFiLoggingSetLogFile(nullptr, nullptr, false);
}

void LogLinesToFile_Baseline(benchmark::State& state) {
    const auto path = tessel::paths::resolve("Library/Logs/bench-write.log");
    const auto platformPath = tessel::paths::resolve("Library/Logs/bench-write-platform.log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int platformFd = ::open(platformPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The same bytes the other side writes for a line: the log file's line
    // and the platform log's.
    const std::string line =
        "12/27/26 14:30:00.123 <NOTICE>: _wifi_device_scan_async: Async scan requested by \"Preferences\" for 1234 "
        "iterations with maxage=7\n";
    const std::string platformLine =
        "2026-12-27 14:30:00.123456+0000 31965 Default [com.corvex.wifi:WiFiManager] <private>: Async scan requested "
        "by \"<private>\" for 1234 iterations with maxage=7\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        benchmark::DoNotOptimize(::write(platformFd, platformLine.data(), platformLine.size()));
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    ::close(platformFd);
}

} // namespace

BENCHMARK(LogLinesToFile);
BENCHMARK(LogLinesToFile_Baseline);
