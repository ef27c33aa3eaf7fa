// L2CAP frames through the transmit queues and one scheduler pass into HCI
// (over a transport that takes each packet at once), beside the same
// packets copied into a std::deque and taken out of it into the same sink:
// the queue copy plus the pass's per-packet work against a plain queue.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace {

constexpr uint16_t kPayload = 1000; // one frame fits one ACL packet
constexpr int kFrames = 4;          // within the share of one link

uint8_t gSink[2048];

ZB_STATUS takeAtOnce(uint8_t, uint16_t, uint16_t length) {
    if (length) ZB_HciIfc_CopyPayload(gSink);
    return ZB_HCI_TX_COMPLETE;
}
hci_scripted::FakeTransport gFake;

struct Stack {
    ZB_HCI_CONNECTION* link = nullptr;
    uint16_t cid = 0;
    bool ok = false;
};

Stack bringUp() {
    Stack s;
    hci_scripted::installFakeTransport(gFake, "BENCH", takeAtOnce);
    if (hci_scripted::startScriptedHci(ZB_HciConfig{1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}}) != ZB_OK) return s;
    if (ZB_ChanMan_Init() != ZB_OK) return s;
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
    if (BT_L2CAP_Queue_Init() != ZB_OK) return s;
    const uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    s.link = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_CONNECTED);
    if (s.link == nullptr) return s;
    s.link->lmHandle = 0x0010;
    s.link->acl.mode = ZB_HCI_MODE_ACTIVE;
    ZB_HCIFlow_ConnectionAdded(s.link);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false) != ZB_OK) return s;
    ZB_ChanMan_GetDynamicInfo(channel)->connection = s.link;
    if (BT_L2CAP_Queue_Register(channel->cid, kFrames + 1, 5, nullptr, &channel->txQueue,
                                ZB_L2CAP_TX_NO_SERVICE_INTERVAL) != ZB_OK)
        return s;
    s.cid = channel->cid;
    s.ok = true;
    return s;
}

void tearDown(ZB_HCI_CONNECTION* link) {
    BT_L2CAP_Queue_Terminate();
    ZB_HCIFlow_ConnectionRemoved(link);
    ZB_HCI_ReleaseConnection(link);
    ZB_ChanMan_Shutdown();
    ZB_HCICmdQ_Flush();
    ZB_HCIFlow_Terminate();
}

void BM_QueueAndSchedule(benchmark::State& state) {
    // The deque is a floor: the pass also picks the channel by priority and
    // credit per packet, which costs about as much again as the copy.
    state.SetLabel("vs BM_DequeOfTheSamePackets; floor; goal <= 3x");
    Stack s = bringUp();
    if (!s.ok) {
        state.SkipWithError("stack bring-up failed");
        return;
    }
    std::vector<uint8_t> frame(4 + kPayload, 0x5A);
    frame[0] = uint8_t(kPayload);
    frame[1] = uint8_t(kPayload >> 8);
    frame[2] = uint8_t(s.cid);
    frame[3] = uint8_t(s.cid >> 8);
    ZB_L2CAP_TX_REQUEST request{};
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            std::memset(&request, 0, sizeof request);
            ZB_MBUF_Init(&request.mbuf, 3);
            ZB_MBUF_Append(&request.mbuf, frame.data(), uint16_t(frame.size()), ZB_MBUF_REF);
            request.totalSize = uint16_t(frame.size());
            ZB_STATUS status = BT_L2CAP_Queue_Send(&request, s.link, ZB_L2CAP_TX_POINT_TO_POINT, s.cid);
            ZB_MBUF_Reset(&request.mbuf);
            benchmark::DoNotOptimize(status);
        }
        BT_L2CAP_Queue_Service();
        ZB_HCIFlow_CompletePackets(s.link, kFrames);
        ZB_Dispatch_Run();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(frame.size()));
    tearDown(s.link);
}
BENCHMARK(BM_QueueAndSchedule);

// Baseline: each frame copied into a plain queue, then the queue emptied
// into the transport's sink, as the pass hands each packet over.
void BM_DequeOfTheSamePackets(benchmark::State& state) {
    std::vector<uint8_t> frame(4 + kPayload, 0x5A);
    std::deque<std::vector<uint8_t>> queue;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) queue.emplace_back(frame.begin(), frame.end());
        while (!queue.empty()) {
            std::memcpy(gSink, queue.front().data(), queue.front().size());
            queue.pop_front();
        }
        benchmark::DoNotOptimize(gSink);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * int64_t(frame.size()));
}
BENCHMARK(BM_DequeOfTheSamePackets);

} // namespace
