// Shared fixture of the signalling and connection manager tests: one ACL
// record, signalling PDUs captured instead of queued, a scripted device
// and policy manager, a test clock for the dispatcher, and the owner
// callbacks recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace sigtest {

using Bytes = std::vector<uint8_t>;

inline uint16_t u16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A signalling PDU as sent: basic header, command header, data.
struct Sent {
    ZB_HCI_CONNECTION* connection;
    Bytes pdu;
    uint8_t code() const { return pdu[4]; }
    uint8_t id() const { return pdu[5]; }
    Bytes data() const { return Bytes(pdu.begin() + 8, pdu.end()); }
};

struct Event {
    char kind; // 'c' connect complete, 'd' disconnect, 'i' connect indication
    uint16_t cid;
    uint16_t inMtu;
    uint16_t outMtu;
    ZB_STATUS status;
};

struct ConnectReq {
    ZB_LP_CONNECT_CB callback;
    uint8_t address[6];
    uint8_t requester;
};

struct PolicyReq {
    ZB_POLICYMGR_RESULT_CB callback;
    uint32_t handle;
    uint8_t incoming;
};

inline std::vector<Sent> g_sent;
inline std::vector<Event> g_events;
inline std::vector<ConnectReq> g_connectReqs;
inline std::vector<PolicyReq> g_policyReqs;
inline std::vector<uint32_t> g_policyReleased;
inline int g_refsTaken = 0;
inline int g_refsReleased = 0;
inline std::vector<uint8_t> g_forcedReasons;
inline ZB_STATUS g_connectReqStatus = ZB_OK;
inline bool g_securityRequired = false;
inline uint32_t g_nextPolicy = 100;
inline uint64_t g_nowMs = 1000000;
// What the connect indication does: -1 nothing, 0 refuse, 1 accept.
inline int g_indicationAnswer = -1;

inline const uint32_t kNoSecurity[2] = {0, 0};
inline const uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
inline constexpr uint16_t kPsm = 0x1001;

inline ZB_STATUS captureSend(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    g_sent.push_back({connection, Bytes(pdu, pdu + length)});
    return ZB_STATUS_SEND_COMPLETE;
}

inline ZB_STATUS fakeConnectReq(ZB_LP_CONNECT_CB callback, const uint8_t* address, uint8_t requester) {
    if (g_connectReqStatus != ZB_OK) return g_connectReqStatus;
    ConnectReq r{callback, {}, requester};
    std::memcpy(r.address, address, 6);
    g_connectReqs.push_back(r);
    return ZB_OK;
}
inline ZB_STATUS fakeDisconnectReq(ZB_HCI_CONNECTION*, uint8_t) {
    ++g_refsReleased;
    return ZB_OK;
}
inline ZB_STATUS fakeConnectionAdded(ZB_HCI_CONNECTION*) {
    ++g_refsTaken;
    return ZB_OK;
}
inline ZB_STATUS fakeForceDisconnect(const uint8_t*, uint8_t reason) {
    g_forcedReasons.push_back(reason);
    return ZB_OK;
}
inline ZB_STATUS fakePolicyNew(ZB_POLICYMGR_RESULT_CB callback, const uint8_t*, const uint32_t*, uint32_t* handle,
                               uint8_t incoming) {
    *handle = g_nextPolicy++;
    g_policyReqs.push_back({callback, *handle, incoming});
    return ZB_OK;
}
inline void fakePolicyDisconnect(uint32_t handle) { g_policyReleased.push_back(handle); }
inline bool fakeSecurityRequired(ZB_HCI_CONNECTION*, const uint32_t*) { return g_securityRequired; }

inline void onConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    g_events.push_back({'c', cid, inMtu, outMtu, status});
}
inline void onDisconnect(uint16_t cid, ZB_STATUS reason) { g_events.push_back({'d', cid, 0, 0, reason}); }
inline void onReceive(uint16_t, const uint8_t*, uint16_t) {}
inline void onIndication(uint16_t, const uint8_t*, uint16_t cid) {
    g_events.push_back({'i', cid, 0, 0, ZB_OK});
    if (g_indicationAnswer >= 0)
        ZB_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, nullptr, uint8_t(g_indicationAnswer),
                        kNoSecurity);
}

inline void testClock(ZB_Time* out) {
    out->seconds = uint32_t(g_nowMs / 1000);
    out->milliseconds = uint16_t(g_nowMs % 1000);
}
inline void noTimer(uint32_t) {}
inline ZB_STATUS noLsto(ZB_HCI_CONNECTION*, uint16_t) { return ZB_OK; }

inline std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
inline bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

class SigFixture : public ::testing::Test {
protected:
    ZB_HCI_CONNECTION* acl = nullptr;

    void SetUp() override {
        g_sent.clear();
        g_events.clear();
        g_connectReqs.clear();
        g_policyReqs.clear();
        g_policyReleased.clear();
        g_forcedReasons.clear();
        g_refsTaken = g_refsReleased = 0;
        g_connectReqStatus = ZB_OK;
        g_securityRequired = false;
        g_indicationAnswer = -1;
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ZB_SignalMan_SetSendHookForTesting(captureSend);
        ZB_L2CAP_SetLinkSupervisionHookForTesting(noLsto);
        const ZB_L2CAP_LINK_SERVICES fake = {fakeConnectReq,  fakeDisconnectReq,    fakeConnectionAdded,
                                             fakeForceDisconnect, fakePolicyNew, fakePolicyDisconnect,
                                             fakeSecurityRequired};
        ZB_ConnectMan_SetLinkServicesForTesting(&fake);
        acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CONNECTED);
        ASSERT_NE(acl, nullptr);
        acl->lmHandle = 0x0042;
    }

    void TearDown() override {
        ZB_SignalMan_ClearTrackers();
        ZB_SignalMan_SetSendHookForTesting(nullptr);
        ZB_L2CAP_DeregisterEchoRequestHandler();
        ZB_ConnectMan_SetLinkServicesForTesting(nullptr);
        ZB_L2CAP_SetLinkSupervisionHookForTesting(nullptr);
        ZB_HCI_ReleaseAllConnections();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }

    // Moves the clock on and runs what fell due.
    void advanceTicks(uint32_t ticks) {
        for (uint32_t i = 0; i < ticks; ++i) {
            g_nowMs += 100;
            ZB_Dispatch_Run();
        }
    }
    void runPending() { ZB_Dispatch_Run(); }

    static Bytes command(uint8_t code, uint8_t id, const Bytes& data) {
        Bytes b{code, id};
        put16(b, uint16_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    void receive(const Bytes& signallingData) {
        ZB_SignalMan_Recv(acl, signallingData.data(), uint16_t(signallingData.size()));
    }
    void receive(uint8_t code, uint8_t id, const Bytes& data) { receive(command(code, id, data)); }

    // Sent PDUs of one code.
    static std::vector<Sent> sentWith(uint8_t code) {
        std::vector<Sent> out;
        for (const Sent& s : g_sent)
            if (s.code() == code) out.push_back(s);
        return out;
    }

    // The frames the channel's transmit queue took since the last call,
    // without their basic header; the queue lets go of each.
    static std::vector<Bytes> framesQueuedOn(uint16_t cid) {
        std::vector<Bytes> out;
        ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
        while (q != nullptr) {
            ZB_L2CAP_TX_FRAME* f = BT_L2CAP_Queue_Dequeue(q);
            if (f == nullptr) break;
            ZB_MBUF* m = f->mbuf != nullptr ? f->mbuf : f->payloadMBuf;
            ZB_MBUF_Rewind(m);
            Bytes frame(m->totalLen);
            frame.resize(ZB_MBUF_PullBytes(frame.data(), m, uint16_t(frame.size())));
            if (frame.size() >= 4) out.push_back(Bytes(frame.begin() + 4, frame.end()));
            BT_L2CAP_Queue_FreeFrame(f);
        }
        ZB_Dispatch_RunPending();
        return out;
    }

    ZB_L2CAP_CHANNEL* channel(uint16_t cid) {
        ZB_L2CAP_CHANNEL* ch = nullptr;
        return ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK ? ch : nullptr;
    }

    uint32_t channelsInUse() {
        uint32_t n = 0;
        ZB_L2CAP_CHANNEL* t = ZB_ChanMan_GetChannelTable();
        for (uint32_t i = 0; i < ZB_ChanMan_GetChannelCount(); ++i)
            if (t[i].kind == ZB_L2CAP_CHANNEL_CO) ++n;
        return n;
    }

    // An open classic channel to the peer, made directly in the table.
    uint16_t openChannel(uint16_t remoteCid = 0x0041, uint16_t flush = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE) {
        ZB_L2CAP_CHANNEL* ch = nullptr;
        EXPECT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, false), ZB_OK);
        if (ch == nullptr) return 0;
        ZB_L2CAP_DYNAMIC_INFO* d = ch->dynamicPart;
        ch->psm = kPsm;
        d->connection = acl;
        std::memcpy(d->address, kPeer, 6);
        d->state = ZB_L2CAP_STATE_OPEN;
        d->remoteCid = remoteCid;
        d->outFlushTimeout = flush;
        d->connectCompleteCb = onConnectComplete;
        d->disconnectCb = onDisconnect;
        ch->receiveCb = onReceive;
        ZB_L2CAP_TX_QUEUE* q = nullptr;
        EXPECT_EQ(BT_L2CAP_Queue_Register(ch->cid, 4, 5, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
        ch->txQueue = q;
        return ch->cid;
    }
};

} // namespace sigtest
