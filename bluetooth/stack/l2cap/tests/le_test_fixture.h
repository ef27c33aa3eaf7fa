// Fixture of the LE credit-based tests: L2CAP up with the LE signalling
// channel, one LE link, an owner that records its callbacks, and the LE
// signalling commands read back from the signalling channel's transmit queue
// (the scheduler thread is off, so nothing leaves it).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace le_test {

using Bytes = std::vector<uint8_t>;

inline std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
inline bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// One LE signalling command: code, identifier, u16 length, u16 fields.
inline Bytes command(uint8_t code, uint8_t identifier, std::initializer_list<uint16_t> fields) {
    Bytes b = {code, identifier};
    put16(b, uint16_t(fields.size() * 2));
    for (uint16_t f : fields) put16(b, f);
    return b;
}

// What the owner was told, in order.
struct Event {
    char kind; // 'i' indication, 'c' connect complete, 'd' disconnect, 'r' receive
    uint16_t cid;
    uint16_t a; // spsm (i), inMtu (c)
    uint16_t b; // outMtu (c)
    ZB_STATUS status;
    Bytes data;
};
inline std::vector<Event> g_events;
// What the owner does inside its indication.
inline void (*g_onIndication)(uint16_t cid) = nullptr;

inline void onIndication(uint16_t spsm, const uint8_t*, uint16_t cid) {
    g_events.push_back({'i', cid, spsm, 0, 0, {}});
    if (g_onIndication != nullptr) g_onIndication(cid);
}
inline void onConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    g_events.push_back({'c', cid, inMtu, outMtu, status, {}});
}
inline void onDisconnect(uint16_t cid, ZB_STATUS reason) { g_events.push_back({'d', cid, 0, 0, reason, {}}); }
inline void onReceive(uint16_t cid, const uint8_t* data, uint16_t length) {
    g_events.push_back({'r', cid, 0, 0, 0, Bytes(data, data + length)});
}

inline void noTimer(uint32_t) {}

inline constexpr uint16_t kSpsm = 0x0080;

class LeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_onIndication = nullptr;
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ASSERT_EQ(LE_SignalMan_Init(), ZB_OK);
        const uint8_t typed[7] = {0, 0xC0, 0x1B, 0xDC, 0, 0, 2};
        le = ZB_HCI_AllocLeConnection(typed);
        ASSERT_NE(le, nullptr);
        le->lmHandle = 0x0040;
        ASSERT_EQ(LE_L2CAP_Register(kSpsm, onIndication), ZB_OK);
        params = {512, 100, 0, 0, 4, 10, 0};
    }

    void TearDown() override {
        ZB_HCI_ReleaseAllConnections();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
        LE_SMP_Reset();
    }

    // The commands queued on the LE signalling channel since the last call
    // (L2CAP header removed); the queue is emptied.
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(ZB_L2CAP_CID_LE_SIGNALLING);
        if (q == nullptr) return out;
        for (ZB_QueueNode* n = ZB_Queue_First(q->frames); n != nullptr;) {
            auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(n));
            ZB_MBUF_Rewind(frame->mbuf);
            Bytes bytes(frame->mbuf->totalLen);
            bytes.resize(ZB_MBUF_PullBytes(bytes.data(), frame->mbuf, uint16_t(bytes.size())));
            EXPECT_GE(bytes.size(), 4u);
            if (bytes.size() >= 4) out.push_back(Bytes(bytes.begin() + 4, bytes.end()));
            if (!ZB_Queue_Next(&n)) break;
        }
        BT_L2CAP_Queue_Flush(ZB_L2CAP_CID_LE_SIGNALLING);
        return out;
    }
    Bytes sentOne() {
        std::vector<Bytes> all = sent();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Bytes{} : all.front();
    }

    void recv(const Bytes& b) { LE_SignalMan_Recv(le, b.data(), uint16_t(b.size())); }

    ZB_L2CAP_CHANNEL* channel(uint16_t cid) {
        ZB_L2CAP_CHANNEL* c = nullptr;
        return ZB_ChanMan_GetChannel(cid, &c) == ZB_OK ? c : nullptr;
    }

    uint32_t channelsInUse() {
        uint32_t n = 0;
        ZB_L2CAP_CHANNEL* t = ZB_ChanMan_GetChannelTable();
        for (uint32_t i = 0; i < ZB_ChanMan_GetChannelCount(); ++i)
            if (t[i].kind != ZB_L2CAP_CHANNEL_FREE) ++n;
        return n;
    }

    // An incoming channel accepted with `params`: its CID (0 on failure).
    uint16_t acceptIncoming(uint16_t remoteCid, uint16_t mtu, uint16_t mps, uint16_t credits) {
        recv(command(LE_SIGNAL_CONNECT_REQ, 7, {kSpsm, remoteCid, mtu, mps, credits}));
        if (g_events.empty() || g_events.back().kind != 'i') return 0;
        const uint16_t cid = g_events.back().cid;
        if (LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, &params, true) != ZB_OK) return 0;
        sent();
        g_events.clear();
        return cid;
    }

    ZB_HCI_CONNECTION* le = nullptr;
    ZB_LE_L2CAP_PARAMS params{};
};

} // namespace le_test
