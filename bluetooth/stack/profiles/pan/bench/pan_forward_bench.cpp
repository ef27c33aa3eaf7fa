// Ethernet frames through the NAP's forward path: broadcasts from the host
// to two PANU peers (one copy, two BNEP writes, the resume after both
// confirmations) and frames from one peer up to the host and on to the
// other, beside memcpy of the same frames into two buffers in the same run.
// Writes complete through the dispatcher; the channels' transmit queues are
// emptied after every frame (no controller takes the frames).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/profiles/bnep/tests/bnep_test_link.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/pan/zb_pan_testing.h"

namespace {

constexpr uint16_t kPayload = 1500;

struct Setup {
    bool ok = false;
    uint16_t cids[2] = {};
    PAN_SEND_FROM_HOST send = nullptr;
    std::vector<uint8_t> fromHost;  // broadcast, as the host hands it over
    std::vector<uint8_t> fromPeer;  // a general Ethernet BNEP frame from peer A, to everyone
    uint64_t resumes = 0;
    uint64_t hostFrames = 0;
};
Setup gSetup;

void cfm(uint16_t, const uint8_t*, ZB_STATUS) {}
ZB_STATUS open(PAN_SEND_FROM_HOST send) {
    gSetup.send = send;
    return ZB_OK;
}
ZB_STATUS close() { return ZB_OK; }
ZB_STATUS write(const uint8_t*, uint16_t) {
    gSetup.hostFrames++;
    return ZB_OK;
}
void resume() { gSetup.resumes++; }
void disconnectInd(uint16_t, ZB_STATUS) {}
const PAN_CONNECTION_CALLBACKS kHost = {cfm, open, close, write, resume, disconnectInd};

Setup& setup() {
    static const bool built = [] {
        Setup& s = gSetup;
        if (!bnep_test::start()) return false;
        s.cids[0] = bnep_test::channel(bnep_test::kPeer);
        s.cids[1] = bnep_test::channel(bnep_test::kPeer2);
        if (s.cids[0] == 0 || s.cids[1] == 0) return false;
        if (ZB_PAN_SetUpRoleForTesting(PAN_ROLE_NAP, nullptr, nullptr, nullptr, nullptr, nullptr, 1) != ZB_OK)
            return false;
        if (ZB_PAN_OpenForTesting(PAN_ROLE_NAP, bnep_test::kPeer, s.cids[0], 0, &kHost) == 0 ||
            ZB_PAN_OpenForTesting(PAN_ROLE_NAP, bnep_test::kPeer2, s.cids[1], 0, &kHost) == 0)
            return false;
        const uint8_t host[6] = {0x02, 0, 0, 0, 0, 0x01};
        s.fromHost.assign(6, 0xFF);
        s.fromHost.insert(s.fromHost.end(), host, host + 6);
        s.fromHost.push_back(0x08);
        s.fromHost.push_back(0x00);
        for (uint16_t i = 0; i < kPayload; ++i) s.fromHost.push_back(uint8_t(i));
        s.fromPeer = {0x00};
        s.fromPeer.insert(s.fromPeer.end(), s.fromHost.begin(), s.fromHost.begin() + 6);
        s.fromPeer.insert(s.fromPeer.end(), bnep_test::kPeer, bnep_test::kPeer + 6);
        s.fromPeer.insert(s.fromPeer.end(), s.fromHost.begin() + 12, s.fromHost.end());
        s.ok = true;
        return true;
    }();
    (void)built;
    return gSetup;
}

void complete(const Setup& s) {
    for (int i = 0; i < 2; ++i) {
        bnep_test::drain(s.cids[0]);
        bnep_test::drain(s.cids[1]);
        ZB_Dispatch_Run();
    }
}

void BM_NapForwardFromHost(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok || s.send == nullptr) {
        state.SkipWithError("no NAP connections");
        return;
    }
    const uint64_t before = s.resumes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.send(s.fromHost.data(), uint16_t(s.fromHost.size())));
        complete(s);
    }
    if (s.resumes - before != uint64_t(state.iterations())) state.SkipWithError("a frame was not resumed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
    state.SetLabel("vs BM_MemcpyBaseline");
}
BENCHMARK(BM_NapForwardFromHost);

void BM_NapForwardFromPeer(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no NAP connections");
        return;
    }
    const uint64_t before = s.hostFrames;
    for (auto _ : state) {
        ZB_BNEP_ReceiveForTesting(s.cids[0], s.fromPeer.data(), uint16_t(s.fromPeer.size()));
        complete(s);
    }
    if (s.hostFrames - before != uint64_t(state.iterations())) state.SkipWithError("a frame missed the host");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
    state.SetLabel("vs BM_MemcpyBaseline");
}
BENCHMARK(BM_NapForwardFromPeer);

// The baseline: the same frames copied to two places.
void BM_MemcpyBaseline(benchmark::State& state) {
    Setup& s = setup();
    std::vector<uint8_t> a(s.fromHost.size()), b(s.fromHost.size());
    for (auto _ : state) {
        std::memcpy(a.data(), s.fromHost.data(), s.fromHost.size());
        std::memcpy(b.data(), s.fromHost.data(), s.fromHost.size());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace


