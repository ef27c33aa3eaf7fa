// Write Command throughput from this process's stack to the peer program's
// attribute over a real LE link, through the bearer's write pipeline, beside
// raw LE ACL data on the same link in the same run (whole basic frames of
// the same size written straight to HCI, swallowed at the peer before
// L2CAP). The "vs_raw" counter is the commands' time over the raw time for
// the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/bench/two_stack_bench_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:5A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:5B";
constexpr uint16_t kRawCid = 0x003E; // no channel of either stack
constexpr size_t kWrites = 200;
constexpr uint16_t kMtu = 247;
constexpr uint16_t kValue = kMtu - 3;  // one Write Command fills the MTU
constexpr size_t kBytes = kWrites * kValue;

struct Session : l2cap_test::BenchStacks {
    std::string level;
    bool ok = false;
};

Session& session() {
    static Session s = [] {
        Session s;
        if (!s.start(kLocalAddress, kPeerAddress)) return s;
        const std::vector<std::string> published = replyValues(s.peer->command("gatt-publish 00"));
        if (published.size() != 3 || published[0] != "0") return s;
        s.level = published[2];
        if (!s.connectLe(kPeerAddress)) return s;
        if (replyStatus(s.local->command(std::string("gatt-mtu ") + kPeerAddress + " " + std::to_string(kMtu))) != 0)
            return s;
        if (s.local->events().take("gatt-mtu ", 10s) != "gatt-mtu 0 " + std::to_string(kMtu)) return s;
        s.ok = replyStatus(s.peer->command("gatt-quiet " + std::to_string(kBytes))) == ZB_OK &&
               replyStatus(s.peer->command("raw-sink " + std::to_string(kRawCid) + " " +
                                           std::to_string(kWrites * (kValue + 3)))) == ZB_OK;
        return s;
    }();
    return s;
}

// Raw LE ACL: the baseline, the same frames (the ATT PDU's size) on the same link.
double rawRun(Session& s) {
    const auto start = std::chrono::steady_clock::now();
    if (l2cap_test::sendRawLe(kPeerAddress, kRawCid, kWrites, kValue + 3) != ZB_OK) return -1;
    if (s.peer->events().take("rx-done ", 10s).empty()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RawLeAcl(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the two stacks did not come up");
        return;
    }
    l2cap_test::timeRuns(state, [&] { return rawRun(s); }, "raw LE run failed", int64_t(kBytes));
}

void BM_WriteCommands(benchmark::State& state) {
    state.SetLabel("vs BM_RawLeAcl; goal <= 3x");
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the two stacks did not come up");
        return;
    }
    double writes = 0;
    double raw = 0;
    for (auto _ : state) {
        const double rawSeconds = rawRun(s);
        const auto start = std::chrono::steady_clock::now();
        const std::string flood = s.local->command(std::string("gatt-flood ") + kPeerAddress + " " + s.level + " " +
                                                   std::to_string(kWrites) + " " + std::to_string(kValue));
        const bool received = replyStatus(flood) == ZB_OK && !s.peer->events().take("gatt-rx-done ", 20s).empty();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string done = s.local->events().take("gatt-flood-done ", 5s);
        if (rawSeconds < 0 || !received || done != "gatt-flood-done 0") {
            const std::string error = rawSeconds < 0 ? std::string("raw LE run failed")
                                                     : "write run failed: " + flood + " / " +
                                                           (received ? "received" : "not received") + " / " + done;
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        writes += seconds;
        raw += rawSeconds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    if (raw > 0) state.counters["vs_raw"] = writes / raw;
}

BENCHMARK(BM_RawLeAcl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_WriteCommands)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
