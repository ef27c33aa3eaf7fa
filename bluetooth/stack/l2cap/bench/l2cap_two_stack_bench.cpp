// Bulk data from this process's stack to the peer program's over the
// simulated air: a basic-mode channel and an enhanced retransmission
// channel, beside the raw ACL throughput of the same link in the same run
// (whole basic frames written straight to HCI, swallowed at the peer before
// L2CAP). The "vs_raw" counter is the channel's time over the raw time for
// the same bytes.
//
// The basic and ERTM channels ask for the same 16-frame transmit queue, so
// that they differ in mode alone; a basic channel with the default 4-frame
// queue is measured beside them (BM_BasicChannelQueue4). Its writer waits
// for room whenever the controller hands back more buffers at once than the
// queue holds.
//
// The harness (tests/system/two_stack_support.cpp, the peer program and
// the simulated controller) comes with the benchmark's build target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bluetooth/stack/l2cap/bench/two_stack_bench_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:2A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:2B";
constexpr const char* kBasicPsm = "0x1007";
constexpr const char* kErtmPsm = "0x1009";
constexpr const char* kBasicQueue4Psm = "0x100d";
constexpr uint16_t kRawCid = 0x003E; // no channel of either stack
constexpr size_t kFrames = 64;
constexpr uint16_t kFrameBytes = 600;
constexpr size_t kBytes = kFrames * kFrameBytes;

struct Session : l2cap_test::BenchStacks {
    std::string basicCid;
    std::string ertmCid;
    std::string basicQueue4Cid;
    double rawSeconds = 0; // the last raw run's time per kBytes
    bool ok = false;
};

std::string openChannel(Session& s, const char* psm, const char* mode) {
    if (replyStatus(s.peer->command(std::string("accept ") + psm + " " + mode)) != ZB_OK) return {};
    const std::string opened = s.local->command(std::string("open ") + kPeerAddress + " " + psm + " " + mode);
    if (replyStatus(opened) != ZB_OK) return {};
    const std::string cid = replyValues(opened).at(1);
    const std::string connected = s.local->events().take("connected " + cid + " ", 15s);
    if (connected.empty() || l2cap_test::splitWords(connected).back() != "0") return {};
    return s.peer->events().take("connected ", 5s).empty() ? std::string() : cid;
}

Session& session() {
    static Session s = [] {
        Session s;
        if (!s.start(kLocalAddress, kPeerAddress)) return s;
        if (replyStatus(s.peer->command("connectable")) != ZB_OK) return s;
        if (s.peer->events().take("connectable-done 0 ").empty()) return s;
        // The peer's connection manager learns our features first (a channel
        // of its own), so that the ERTM channel carries the frame check
        // sequence, as between devices that know each other's features.
        if (replyStatus(s.local->command(std::string("echo ") + kPeerAddress + " 01")) != ZB_OK) return s;
        if (s.local->events().take("echo-rsp 0 ", 15s).empty()) return s;
        if (replyStatus(s.local->command("accept 0x100b")) != ZB_OK) return s;
        if (replyStatus(s.peer->command(std::string("open ") + kLocalAddress + " 0x100b")) != ZB_OK) return s;
        if (s.peer->events().take("connected ", 15s).empty()) return s;
        s.basicCid = openChannel(s, kBasicPsm, "basic-queue16");
        s.ertmCid = openChannel(s, kErtmPsm, "ertm");
        s.basicQueue4Cid = openChannel(s, kBasicQueue4Psm, "basic");
        s.ok = !s.basicCid.empty() && !s.ertmCid.empty() && !s.basicQueue4Cid.empty() &&
               replyStatus(s.peer->command("quiet-data " + std::to_string(kBytes))) == ZB_OK &&
               replyStatus(s.peer->command("raw-sink " + std::to_string(kRawCid) + " " + std::to_string(kBytes))) ==
                   ZB_OK;
        return s;
    }();
    return s;
}

void reportBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Raw ACL: the baseline, measured first and again for each channel run.
double rawRun(Session& s) {
    const auto start = std::chrono::steady_clock::now();
    if (l2cap_test::sendRawAcl(kPeerAddress, kRawCid, kFrames, kFrameBytes) != ZB_OK) return -1;
    if (s.peer->events().take("rx-done ", 10s).empty()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RawAcl(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the two stacks did not come up");
        return;
    }
    l2cap_test::timeRuns(state, [&] { return rawRun(s); }, "raw ACL run failed", int64_t(kBytes));
}

void channelRun(benchmark::State& state, const std::string& cid) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the two stacks did not come up");
        return;
    }
    double channel = 0;
    double raw = 0;
    for (auto _ : state) {
        const double rawSeconds = rawRun(s);
        const auto start = std::chrono::steady_clock::now();
        const std::string bulk =
            s.local->command("bulk " + cid + " " + std::to_string(kFrames) + " " + std::to_string(kFrameBytes));
        const bool received = replyStatus(bulk) == ZB_OK && !s.peer->events().take("rx-done ", 20s).empty();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string completed = s.local->events().take("bulk-done " + cid + " ", 5s);
        if (rawSeconds < 0) {
            state.SkipWithError("raw ACL run failed");
            return;
        }
        if (!received || completed != "bulk-done " + cid + " 0") {
            const std::string error = "bulk run failed: " + bulk + " / " + (received ? "received" : "not received") +
                                      " / " + (completed.empty() ? "no completion" : completed);
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        channel += seconds;
        raw += rawSeconds;
    }
    reportBytes(state);
    if (raw > 0) state.counters["vs_raw"] = channel / raw;
}

void BM_BasicChannel(benchmark::State& state) {
    state.SetLabel("vs BM_RawAcl; goal <= 3x");
    channelRun(state, session().basicCid);
}
void BM_BasicChannelQueue4(benchmark::State& state) {
    state.SetLabel("vs BM_RawAcl; goal <= 3x");
    channelRun(state, session().basicQueue4Cid);
}
void BM_ErtmChannel(benchmark::State& state) {
    state.SetLabel("vs BM_RawAcl; goal <= 3x");
    channelRun(state, session().ertmCid);
}

BENCHMARK(BM_RawAcl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_BasicChannel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ErtmChannel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_BasicChannelQueue4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
