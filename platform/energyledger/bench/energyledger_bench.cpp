// The power log under the Bluetooth daemon's load: 10,000 LE sessions, each
// with a scan, post what kelpd posts for one (the scan request and the
// controller's scan state, on and then off, with the same payloads) through
// logRegisteredEvent, as kelpd does:
//
//   BM_ScanSessions / BM_ScanSessions_WriteBaseline
//
// The baseline makes the same records and appends them to one file with
// write(2). Both report each thousand's time and the resident memory after
// the first thousand and at the end: the log must cost the same and hold
// the same memory however long it has been written (peak_rss beside them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/energyledger/energyledger.h"
#include "platform/primlib/plist.h"
#include "platform/testing/bench_memory.h"

namespace {

namespace prim = tessel::prim;
namespace ledger = tessel::energyledger;
using Sink = std::function<void(const char* name, const prim::Ref<prim::Dictionary>& payload)>;

constexpr int kSessions = 10000;
constexpr int kBlock = 1000;
constexpr int64_t kBluetooth = 35;

prim::Ref<prim::Dictionary> scanRequest(const std::string& session, bool scan) {
    auto p = prim::Dictionary::make();
    p->set("SessionID", prim::str(session));
    p->set("Scan", prim::boolean(scan));
    if (scan) {
        p->set("AllowDuplicates", prim::boolean(false));
        p->set("SupportsBackgrounding", prim::boolean(false));
    }
    return p;
}

prim::Ref<prim::Dictionary> scanState(bool scanning) {
    auto p = prim::Dictionary::make();
    p->set("Scan", prim::boolean(scanning));
    if (scanning) {
        p->set("Passive", prim::boolean(false));
        p->set("AllowDuplicates", prim::boolean(false));
        p->set("WhitelistOnly", prim::boolean(false));
    }
    return p;
}

void session(int n, const Sink& post) {
    const std::string id = "com.corvex.bench-" + std::to_string(n);
    post("LEScanRequest", scanRequest(id, true));
    post("LEScanStateEvent", scanState(true));
    post("LEScanStateEvent", scanState(false));
    post("LEScanRequest", scanRequest(id, false));
}

void runSessions(benchmark::State& state, const Sink& post) {
    using Clock = std::chrono::steady_clock;
    double firstMs = 0, lastMs = 0, residentAfterFirst = 0;
    for (auto _ : state) {
        for (int block = 0; block < kSessions / kBlock; ++block) {
            const auto start = Clock::now();
            for (int i = 0; i < kBlock; ++i) session(block * kBlock + i, post);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (block == 0) {
                firstMs = ms;
                residentAfterFirst = tessel::bench::residentBytes();
            }
            lastMs = ms;
        }
    }
    const double residentAtEnd = tessel::bench::residentBytes();
    state.counters["first_1k_ms"] = firstMs;
    state.counters["last_1k_ms"] = lastMs;
    state.counters["last_over_first"] = firstMs > 0 ? lastMs / firstMs : 0;
    state.counters["rss_after_1k"] = benchmark::Counter(residentAfterFirst, benchmark::Counter::kDefaults,
                                                        benchmark::Counter::kIs1024);
    state.counters["rss_end"] = benchmark::Counter(residentAtEnd, benchmark::Counter::kDefaults,
                                                   benchmark::Counter::kIs1024);
    state.counters["rss_growth_pct"] =
        residentAfterFirst > 0 ? 100.0 * (residentAtEnd - residentAfterFirst) / residentAfterFirst : 0;
}

void BM_ScanSessions(benchmark::State& state) {
    state.SetLabel("vs BM_ScanSessions_WriteBaseline; goal <= 3x");
    std::error_code ec;
    std::filesystem::remove_all(ledger::eventsDirectory(), ec);
    runSessions(state, [](const char* name, const prim::Ref<prim::Dictionary>& payload) {
        ledger::logRegisteredEvent(kBluetooth, name, payload);
    });
    // The file's size, not readEvents: reading it back is no part of the load.
    if (std::filesystem::file_size(ledger::eventsFilePath(), ec) == 0 || ec) state.SkipWithError("nothing was logged");
}
BENCHMARK(BM_ScanSessions)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same entries, written as the same length-prefixed binary property
// lists, appended to one descriptor opened once.
void BM_ScanSessions_WriteBaseline(benchmark::State& state) {
    const auto path = ledger::eventsDirectory().parent_path() / "baseline.records";
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::remove(path, ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open the baseline file");
        return;
    }
    runSessions(state, [fd](const char* name, const prim::Ref<prim::Dictionary>& payload) {
        auto entry = prim::Dictionary::make();
        entry->set("Category", prim::num(kBluetooth));
        entry->set("Name", prim::str(name));
        entry->set("Payload", payload);
        auto bytes = prim::writePlist(*entry, prim::PlistFormat::Binary);
        if (!bytes) return;
        const auto n = static_cast<uint32_t>(bytes->size());
        bytes->insert(bytes->begin(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        benchmark::DoNotOptimize(::write(fd, bytes->data(), bytes->size()));
    });
    ::close(fd);
}
BENCHMARK(BM_ScanSessions_WriteBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
