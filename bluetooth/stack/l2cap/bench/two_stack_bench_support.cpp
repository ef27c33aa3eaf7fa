#include "bluetooth/stack/l2cap/bench/two_stack_bench_support.h"

#include <chrono>
#include <vector>

namespace l2cap_test {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;

namespace {

std::unique_ptr<HelperProcess> startController(const std::string& id, const char* address) {
    auto controller = std::make_unique<HelperProcess>(
        "btcontroller", std::vector<std::string>{"--id", id, "--address", address, "--name", id});
    if (!controller->waitForLine("btcontroller ready")) return nullptr;
    return controller;
}

} // namespace

bool BenchStacks::start(const char* localAddress, const char* peerAddress) {
    controllerA = startController("a", localAddress);
    controllerB = startController("b", peerAddress);
    if (!controllerA || !controllerB) return false;
    peer = std::make_unique<PeerProcess>("b");
    if (!peer->waitReady(nullptr)) return false;
    local = std::make_unique<LocalStack>();
    return local->start("a") == ZB_OK;
}

bool BenchStacks::connectLe(const char* peerAddress) {
    if (replyStatus(peer->command("le-advertise on")) != ZB_OK) return false;
    if (peer->events().take("le-advertise-done ", 10s) != "le-advertise-done 0") return false;
    if (replyStatus(local->command(std::string("le-connect ") + peerAddress)) != ZB_OK) return false;
    if (local->events().take("le-ready ", 15s).empty()) return false;
    return !peer->events().take("le-ready ", 15s).empty();
}

void timeRuns(benchmark::State& state, const std::function<double()>& run, const char* failure, int64_t bytes) {
    for (auto _ : state) {
        const double seconds = run();
        if (seconds < 0) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

} // namespace l2cap_test
