// The set-up the two-stack benchmarks share: controllers "a" (this
// process's stack) and "b" (the peer program's) on one simulated air, the
// peer program up and this stack started. A benchmark's session derives
// from it and adds what it measures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/helper_process.h"

namespace l2cap_test {

struct BenchStacks {
    std::unique_ptr<tessel::testing::HelperProcess> controllerA;
    std::unique_ptr<tessel::testing::HelperProcess> controllerB;
    std::unique_ptr<PeerProcess> peer;
    std::unique_ptr<LocalStack> local;

    // Starts both controllers, the peer program and this stack; false when
    // one of them did not come up.
    bool start(const char* localAddress, const char* peerAddress);
    // The peer advertises and this stack connects to it over LE: false
    // unless both sides' links came up ready.
    bool connectLe(const char* peerAddress);
};

// A baseline's loop: `run` times one run (its seconds, negative when it
// failed, which ends the benchmark with `failure`); each run moves `bytes`.
void timeRuns(benchmark::State& state, const std::function<double()>& run, const char* failure, int64_t bytes);

} // namespace l2cap_test
