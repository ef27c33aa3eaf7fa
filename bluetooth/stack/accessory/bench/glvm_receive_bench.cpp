// A recorded accessory control set-up exchange (capabilities, batteries,
// in-ear and role states, version data, settings, session data, custom
// messages: the fuzz target's "setup_exchange" seed) parsed by the receive
// path of the accessory protocol and the accessory control client, beside
// a plain copy of the same bytes, in the same run:
//
//   BM_SetupExchange_Memcpy / BM_SetupExchange_GlvmReceive
//
// Both take the same L2CAP payloads in the same order. The baseline copies
// each into a buffer of the channel's MTU; ours hands each to the channel's
// receive callback on one fast-connected accessory, which reads the packet
// header, parses the message and calls the table below, and then completes
// any answer it wrote.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bluetooth/stack/accessory/tests/accessory_fixture.h"

namespace {

using namespace accessory_test;

const uint8_t kDevice[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41};

// The seed: byte 0 the fuzz target's flags (0 here: a peer of version 1.2,
// no second connection), then records [length, bytes], one L2CAP payload
// each.
std::vector<Bytes> recordedExchange() {
    const auto file =
        std::filesystem::path(TESSEL_SOURCE_DIR) / "bluetooth/stack/accessory/fuzz/corpus/glvm_receive_fuzz/setup_exchange";
    std::ifstream in(file, std::fstream::binary);
    const Bytes seed{std::istreambuf_iterator<char>(in), {}};
    std::vector<Bytes> payloads;
    for (size_t at = 1; at < seed.size();) {
        const size_t length = seed[at++];
        if (length > seed.size() - at) break;
        payloads.emplace_back(seed.begin() + long(at), seed.begin() + long(at + length));
        at += length;
    }
    return payloads;
}

size_t totalBytes(const std::vector<Bytes>& payloads) {
    size_t n = 0;
    for (const Bytes& p : payloads) n += p.size();
    return n;
}

// Every callback of the table counts the message it was handed.
uint64_t gCalls = 0;
struct Count {
    template <typename... A>
    using Fn = void (*)(A...);
    template <typename... A>
    operator Fn<A...>() const {
        return [](A...) { ++gCalls; };
    }
};
const GLVM_CALLBACKS kCounting = {Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{},
                                  Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{},
                                  Count{}, Count{}, Count{}, Count{}, Count{}, Count{}};

void BM_SetupExchange_Memcpy(benchmark::State& state) {
    const auto payloads = recordedExchange();
    if (payloads.empty()) {
        state.SkipWithError("the recorded exchange was not found");
        return;
    }
    std::vector<uint8_t> buffer(1013);
    for (auto _ : state) {
        for (const Bytes& p : payloads) {
            std::memcpy(buffer.data(), p.data(), p.size());
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes(payloads)));
    state.SetItemsProcessed(int64_t(state.iterations() * payloads.size()));
}
BENCHMARK(BM_SetupExchange_Memcpy);

void BM_SetupExchange_GlvmReceive(benchmark::State& state) {
    const auto payloads = recordedExchange();
    if (payloads.empty()) {
        state.SkipWithError("the recorded exchange was not found");
        return;
    }
    startModules();
    uint16_t cid = 0;
    if (BT_GLVM_CLIENT_fastConnectCreateChannel(kDevice, GLVM_FAST_CONNECT_PSM, &kCounting, &cid) != ZB_OK ||
        gL2cap.received == nullptr) {
        state.SkipWithError("the accessory did not connect");
        stopModules();
        return;
    }
    GLVM_CLIENT_SetConnectionInfo(2, 1, 1013, kDevice);
    gCalls = 0;
    for (auto _ : state) {
        for (const Bytes& p : payloads) gL2cap.received(cid, p.data(), uint16_t(p.size()));
        completeAll();
        // The fake keeps every packet written; emptied now and then, so
        // its growth does not enter the figure.
        if (gL2cap.written.size() > 4096) gL2cap.written.clear();
    }
    if (gCalls == 0) state.SkipWithError("no message of the exchange reached the callbacks");
    state.counters["callbacks_per_exchange"] = double(gCalls) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes(payloads)));
    state.SetItemsProcessed(int64_t(state.iterations() * payloads.size()));
    state.SetLabel("vs BM_SetupExchange_Memcpy");
    stopModules();
}
BENCHMARK(BM_SetupExchange_GlvmReceive);

} // namespace
