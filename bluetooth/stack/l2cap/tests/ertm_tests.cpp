// Enhanced retransmission against a scripted peer: our I-frames go through
// the real queues and scheduler to the fake transport, where the test reads
// them and decides which the peer "received"; the peer's answers come in
// through the mode layer's receive entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/l2cfg_fixture.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cfg_test::Fixture;
using l2cfg_test::gDisconnects;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kHandle = 0x0040;

// One frame as it left on the link.
struct Frame {
    bool sFrame;
    uint8_t type; // S-frames
    uint8_t poll;
    uint8_t final;
    uint16_t txSeq; // I-frames
    uint16_t reqSeq;
    uint8_t sar;
    Bytes payload;
};

struct Received {
    Bytes data;
    uint16_t txSeq;
};
std::vector<Received> gReceived;
void onReceive(uint16_t, const uint8_t* data, uint16_t length, void* extra) {
    gReceived.push_back({Bytes(data, data + length), uint16_t(reinterpret_cast<uintptr_t>(extra))});
}

Bytes sFrame(uint8_t type, uint8_t poll, uint8_t final, uint16_t reqSeq) {
    const uint16_t c = uint16_t(1 | (type << 2) | (poll << 4) | (final << 7) | ((reqSeq & 0x3F) << 8));
    return {uint8_t(c), uint8_t(c >> 8)};
}

Bytes iFrame(uint16_t txSeq, uint16_t reqSeq, const Bytes& payload, uint8_t sar = 0, uint8_t final = 0) {
    const uint16_t c = uint16_t(((txSeq & 0x3F) << 1) | (final << 7) | ((reqSeq & 0x3F) << 8) | (sar << 14));
    Bytes b = {uint8_t(c), uint8_t(c >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

class Ertm : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        gReceived.clear();
        setPeerFeatures(ZB_L2CAP_FEATURE_ERTM);
    }

    ZB_L2CAP_CHANNEL* open(uint8_t maxTransmit = 16, uint8_t localWindow = 63) {
        ZB_L2CAP_CHANNEL* c = channel(ZB_L2CAP_MODE_ERTM, ZB_L2CAP_STATE_OPEN);
        if (c == nullptr) return nullptr;
        c->dynamicPart->peerParams.maxTransmit = maxTransmit;
        c->dynamicPart->localParams.txWindow = localWindow;
        c->receiveCbEx = onReceive;
        ch = c;
        return c;
    }
    ZB_L2CAP_ERTM_STATE* state() { return BT_L2CAP_Ertm_GetState(ch); }

    void write(const std::string& text) {
        ZB_MBUF* m = ZB_MBUF_Wrap(text.data(), uint16_t(text.size()), ZB_MBUF_REF);
        ASSERT_NE(m, nullptr);
        const ZB_STATUS status = ZB_L2CAP_SegmentWriteMBUF(ch, m);
        ZB_MBUF_Free(m);
        ASSERT_TRUE(status == ZB_OK || status == ZB_STATUS_SEND_COMPLETE) << status;
    }

    // Runs a scheduler pass and answers what left, each packet's buffer
    // returned at once.
    std::vector<Frame> flush() {
        BT_L2CAP_Queue_Service();
        std::vector<Frame> out;
        for (const l2tx_test::AclPacket& p : l2tx_test::gPackets) {
            EXPECT_GE(p.payload.size(), 6u);
            const uint16_t c = uint16_t(p.payload[4] | (p.payload[5] << 8));
            Frame f{};
            f.sFrame = (c & 1) != 0;
            f.type = uint8_t((c >> 2) & 3);
            f.poll = uint8_t((c >> 4) & 1);
            f.final = uint8_t((c >> 7) & 1);
            f.txSeq = uint16_t((c >> 1) & 0x3F);
            f.reqSeq = uint16_t((c >> 8) & 0x3F);
            f.sar = uint8_t(c >> 14);
            f.payload.assign(p.payload.begin() + 6, p.payload.end());
            out.push_back(f);
        }
        const size_t n = l2tx_test::gPackets.size();
        l2tx_test::gPackets.clear();
        if (n) l2tx_test::completePackets(kHandle, uint16_t(n));
        return out;
    }

    ZB_STATUS peer(const Bytes& pdu) { return BT_L2CAP_Flow_RecvData(ch->cid, pdu.data(), uint16_t(pdu.size())); }

    void runDue() { ZB_Dispatch_Run(); }

    ZB_L2CAP_CHANNEL* ch = nullptr;
};

std::vector<uint16_t> txSeqs(const std::vector<Frame>& frames) {
    std::vector<uint16_t> v;
    for (const Frame& f : frames)
        if (!f.sFrame) v.push_back(f.txSeq);
    return v;
}

TEST_F(Ertm, FramesAreNumberedAndAcknowledged) {
    ASSERT_NE(open(), nullptr);
    write("A");
    write("B");
    write("C");
    const std::vector<Frame> sent = flush();
    ASSERT_EQ(txSeqs(sent), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(sent[1].payload, Bytes{'B'});
    EXPECT_EQ(sent[0].reqSeq, 0);
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 3u);
    EXPECT_NE(state()->retransmissionTimer, 0u);
    // The peer acknowledges the first two, then the third.
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, 2)), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 1u);
    EXPECT_EQ(state()->expectedACKSeq, 2);
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, 3)), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 0u);
    EXPECT_EQ(state()->retransmissionTimer, 0u);
    EXPECT_TRUE(gDisconnects.empty());
}

TEST_F(Ertm, DroppedFrameIsResentOnSelectiveReject) {
    ASSERT_NE(open(), nullptr);
    write("A");
    write("B");
    write("C");
    ASSERT_EQ(txSeqs(flush()), (std::vector<uint16_t>{0, 1, 2}));
    // Frame 1 was lost on the way: the peer asks for it alone.
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_SREJ, 0, 0, 1)), ZB_OK);
    const std::vector<Frame> again = flush();
    ASSERT_EQ(txSeqs(again), (std::vector<uint16_t>{1}));
    EXPECT_EQ(again[0].payload, Bytes{'B'});
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 3u); // back in the list, in order
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, 3)), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 0u);
}

TEST_F(Ertm, RejectResendsEverythingFromReqSeqInOrder) {
    ASSERT_NE(open(), nullptr);
    for (const char* t : {"0", "1", "2", "3"}) write(t);
    ASSERT_EQ(txSeqs(flush()), (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_REJ, 0, 0, 1)), ZB_OK);
    EXPECT_EQ(state()->expectedACKSeq, 1); // frame 0 acknowledged
    const std::vector<Frame> again = flush();
    ASSERT_EQ(txSeqs(again), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(again[2].payload, Bytes{'3'});
    // A new SDU follows the retransmissions with the next number.
    write("4");
    EXPECT_EQ(txSeqs(flush()), (std::vector<uint16_t>{4}));
}

// SDUs waiting while the window is full take no TxSeq yet: what is sent
// never reuses the number of an unacknowledged frame, the retransmission
// list stays in send order across the wrap, and an acknowledgement frees
// only the frames it names.
TEST_F(Ertm, WaitingFramesTakeTheirTxSeqWhenSentAndTheListKeepsSendOrder) {
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(ch->dynamicPart->peerParams.txWindow, 63);
    // The queue holds 8 new frames: fill the window 8 at a time.
    std::vector<uint16_t> sent;
    while (sent.size() < 63) {
        for (size_t i = 0; i < 8 && sent.size() + i < 63; ++i) write("a");
        const std::vector<uint16_t> more = txSeqs(flush());
        ASSERT_FALSE(more.empty());
        sent.insert(sent.end(), more.begin(), more.end());
    }
    EXPECT_EQ(sent.back(), 62);
    for (int i = 0; i < 8; ++i) write("b");
    EXPECT_TRUE(txSeqs(flush()).empty()) << "the window is full";
    // 0 to 2 acknowledged: three more go, numbered past the wrap.
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, 3)), ZB_OK);
    EXPECT_EQ(txSeqs(flush()), (std::vector<uint16_t>{63, 0, 1}));
    // 3 to 9 acknowledged: 10 to 1 stay listed.
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, 10)), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 56u);
    // A reject of 60 resends 60 to 1 in send order; the waiting frames follow.
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_REJ, 0, 0, 60)), ZB_OK);
    std::vector<uint16_t> again = txSeqs(flush());
    for (std::vector<uint16_t> more; !(more = txSeqs(flush())).empty();) again.insert(again.end(), more.begin(), more.end());
    EXPECT_EQ(again, (std::vector<uint16_t>{60, 61, 62, 63, 0, 1, 2, 3, 4, 5, 6}));
    // Everything sent acknowledged: valid, nothing left.
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, 7)), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Flow_UnackedCount(ch->cid), 0u);
    EXPECT_TRUE(gDisconnects.empty());
}

TEST_F(Ertm, RetransmissionTimerPollsAndFinalBitRestartsSending) {
    ASSERT_NE(open(), nullptr);
    write("A");
    ASSERT_EQ(txSeqs(flush()), (std::vector<uint16_t>{0}));
    advanceMs(1900);
    EXPECT_TRUE(flush().empty());
    advanceMs(100); // 2000 ms: the peer stayed silent
    std::vector<Frame> poll = flush();
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_TRUE(poll[0].sFrame);
    EXPECT_EQ(poll[0].type, ZB_L2CAP_SFRAME_RR);
    EXPECT_EQ(poll[0].poll, 1);
    EXPECT_EQ(state()->txState, ZB_L2CAP_ERTM_TX_WAIT_F);
    EXPECT_EQ(state()->retryCount, 1);
    EXPECT_NE(state()->monitorTimer, 0u);
    // No new I-frame while waiting for F.
    write("B");
    EXPECT_TRUE(txSeqs(flush()).empty());
    // The peer answers the poll: it has nothing (ReqSeq 0).
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 1, 0)), ZB_OK);
    EXPECT_EQ(state()->txState, ZB_L2CAP_ERTM_TX_XMIT);
    EXPECT_EQ(state()->monitorTimer, 0u);
    EXPECT_EQ(txSeqs(flush()), (std::vector<uint16_t>{0, 1}));
}

TEST_F(Ertm, MonitorTimerPollsUpToMaxTransmitThenDisconnects) {
    ASSERT_NE(open(3), nullptr);
    write("A");
    flush();
    advanceMs(2000);
    ASSERT_EQ(flush().size(), 1u); // first poll
    for (int poll = 2; poll <= 3; ++poll) {
        advanceMs(12000);
        std::vector<Frame> f = flush();
        ASSERT_EQ(f.size(), 1u) << poll;
        EXPECT_EQ(f[0].poll, 1);
        EXPECT_TRUE(gDisconnects.empty());
    }
    advanceMs(12000);
    EXPECT_TRUE(flush().empty());
    ASSERT_EQ(gDisconnects.size(), 1u);
    EXPECT_EQ(gDisconnects[0].cid, ch->cid);
}

TEST_F(Ertm, UnlimitedMaxTransmitNeverGivesUp) {
    ASSERT_NE(open(0), nullptr);
    write("A");
    flush();
    advanceMs(2000);
    size_t polls = flush().size();
    for (int i = 0; i < 20; ++i) {
        advanceMs(12000);
        polls += flush().size();
    }
    EXPECT_EQ(polls, 21u);
    EXPECT_TRUE(gDisconnects.empty());
}

TEST_F(Ertm, RejectBeyondMaxTransmitDisconnects) {
    ASSERT_NE(open(2), nullptr);
    write("A");
    flush(); // sent once
    EXPECT_EQ(peer(sFrame(ZB_L2CAP_SFRAME_REJ, 0, 0, 0)), ZB_OK);
    ASSERT_EQ(txSeqs(flush()), (std::vector<uint16_t>{0})); // sent twice
    EXPECT_TRUE(gDisconnects.empty());
    peer(sFrame(ZB_L2CAP_SFRAME_REJ, 0, 0, 0));
    EXPECT_TRUE(txSeqs(flush()).empty());
    ASSERT_EQ(gDisconnects.size(), 1u);
}

TEST_F(Ertm, ReqSeqIsValidFromExpectedAckSeqToNextTxSeqAcrossTheWrap) {
    ASSERT_NE(open(), nullptr);
    for (uint16_t reqSeq : {62, 63, 0, 1, 2, 3}) {
        gDisconnects.clear();
        state()->expectedACKSeq = 62;
        state()->nextTxSeq = 2;
        peer(sFrame(ZB_L2CAP_SFRAME_RR, 0, 0, reqSeq));
        EXPECT_EQ(gDisconnects.size(), reqSeq == 3 ? 1u : 0u) << reqSeq;
    }
}

TEST_F(Ertm, MissingFramesAreAskedForBySelectiveRejectAndDeliveredInOrder) {
    ASSERT_NE(open(), nullptr);
    for (uint16_t t = 0; t < 3; ++t) EXPECT_EQ(peer(iFrame(t, 0, {uint8_t('a' + t)})), ZB_OK);
    ASSERT_EQ(gReceived.size(), 3u);
    flush();
    // 3 and 4 are lost.
    EXPECT_EQ(peer(iFrame(5, 0, {'f'})), ZB_OK);
    EXPECT_EQ(state()->rxState, ZB_L2CAP_ERTM_RX_SREJ);
    EXPECT_EQ(state()->expectedTxSeq, 6);
    std::vector<Frame> asked = flush();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].type, ZB_L2CAP_SFRAME_SREJ);
    EXPECT_EQ(asked[0].reqSeq, 3);
    EXPECT_EQ(asked[1].reqSeq, 4);
    EXPECT_EQ(gReceived.size(), 3u);
    EXPECT_EQ(peer(iFrame(3, 0, {'d'})), ZB_OK);
    EXPECT_EQ(peer(iFrame(4, 0, {'e'})), ZB_OK);
    EXPECT_EQ(state()->rxState, ZB_L2CAP_ERTM_RX_RECV);
    ASSERT_EQ(gReceived.size(), 6u);
    std::string order;
    for (const Received& r : gReceived) order += char(r.data[0]);
    EXPECT_EQ(order, "abcdef");
    EXPECT_EQ(gReceived[5].txSeq, 5);
    EXPECT_EQ(state()->bufferSeq, 6);
}

TEST_F(Ertm, ManyMissingFramesAreAskedForByReject) {
    ASSERT_NE(open(), nullptr);
    for (uint16_t t = 0; t < 6; ++t) peer(iFrame(t, 0, {'x'}));
    flush();
    EXPECT_EQ(peer(iFrame(10, 0, {'y'})), ZB_OK);
    EXPECT_EQ(state()->rxState, ZB_L2CAP_ERTM_RX_REJ);
    std::vector<Frame> rej = flush();
    ASSERT_EQ(rej.size(), 1u);
    EXPECT_EQ(rej[0].type, ZB_L2CAP_SFRAME_REJ);
    EXPECT_EQ(rej[0].reqSeq, 6);
    EXPECT_EQ(gReceived.size(), 6u); // frame 10 dropped
    EXPECT_EQ(peer(iFrame(6, 0, {'z'})), ZB_OK);
    EXPECT_EQ(state()->rxState, ZB_L2CAP_ERTM_RX_RECV);
    EXPECT_EQ(gReceived.size(), 7u);
}

TEST_F(Ertm, AcknowledgementWaitsForTheThreshold) {
    for (uint8_t window : {uint8_t(63), uint8_t(16)}) {
        ASSERT_NE(open(16, window), nullptr);
        const uint16_t threshold = window >= 36 ? 8 : window / 4;
        for (uint16_t t = 0; t < threshold; ++t) peer(iFrame(t, 0, {'x'}));
        runDue();
        EXPECT_TRUE(flush().empty()) << int(window);
        peer(iFrame(threshold, 0, {'x'}));
        runDue();
        std::vector<Frame> ack = flush();
        ASSERT_EQ(ack.size(), 1u) << int(window);
        EXPECT_EQ(ack[0].type, ZB_L2CAP_SFRAME_RR);
        EXPECT_EQ(ack[0].reqSeq, threshold + 1);
        EXPECT_EQ(state()->unackedRxCount, 0);
    }
}

TEST_F(Ertm, SegmentsAreReassembledWithinTheAnnouncedLength) {
    ASSERT_NE(open(), nullptr);
    // Start announcing 0x0120 = 288 bytes.
    Bytes start = {0x20, 0x01};
    start.insert(start.end(), 100, 'a');
    peer(iFrame(0, 0, start, ZB_L2CAP_SAR_START));
    peer(iFrame(1, 0, Bytes(100, 'b'), ZB_L2CAP_SAR_CONTINUATION));
    EXPECT_TRUE(gReceived.empty());
    peer(iFrame(2, 0, Bytes(88, 'c'), ZB_L2CAP_SAR_END));
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].data.size(), 288u);
    EXPECT_EQ(gReceived[0].data[150], 'b');
    // A continuation without start is dropped.
    peer(iFrame(3, 0, Bytes(10, 'd'), ZB_L2CAP_SAR_CONTINUATION));
    peer(iFrame(4, 0, Bytes(10, 'e'), ZB_L2CAP_SAR_END));
    EXPECT_EQ(gReceived.size(), 1u);
    // Segments beyond the announced length never overrun the buffer.
    peer(iFrame(5, 0, {0x0A, 0x00, 1, 2, 3}, ZB_L2CAP_SAR_START));
    peer(iFrame(6, 0, Bytes(50, 'f'), ZB_L2CAP_SAR_END));
    EXPECT_EQ(gReceived.size(), 1u);
    peer(iFrame(7, 0, {'g'}));
    EXPECT_EQ(gReceived.size(), 2u);
}

TEST_F(Ertm, MalformedPdusAreRefusedAndTheChannelStays) {
    ASSERT_NE(open(), nullptr);
    struct Case {
        Bytes pdu;
        uint8_t fcs;
        ZB_STATUS status;
    } cases[] = {
        {{0x01}, 0, ZB_L2CAP_ERTM_RETRANS_BAD_LENGTH_RECVD_DATA},
        {{0x01, 0x00, 0x00}, 0, ZB_L2CAP_ERTM_RETRANS_BAD_SFRAME_RECVD_DATA},
        {{0x00, 0x00, 0x00}, 1, ZB_L2CAP_ERTM_RETRANS_BAD_IFRAME_RECVD_DATA},
        {{0x00, 0x40, 0x20}, 0, ZB_L2CAP_ERTM_RETRANS_BAD_IFRAME_RECVD_DATA}, // start without its length
    };
    for (const Case& c : cases) {
        ch->dynamicPart->fcs = c.fcs;
        EXPECT_EQ(peer(c.pdu), c.status);
    }
    ch->dynamicPart->fcs = 0;
    EXPECT_EQ(BT_L2CAP_Flow_RecvData(ch->cid, nullptr, 0), ZB_L2CAP_ERTM_RETRANS_BAD_LENGTH_RECVD_DATA);
    EXPECT_TRUE(gDisconnects.empty());
    EXPECT_EQ(peer(iFrame(0, 0, {'x'})), ZB_OK);
    EXPECT_EQ(gReceived.size(), 1u);
}

TEST_F(Ertm, RetransmissionListKeepsSendOrderAcrossTheWrap) {
    struct Case {
        uint16_t listed;
        uint16_t added;
        uint16_t next;
        int sign; // > 0: the added frame goes before the listed one
    } cases[] = {
        {1, 63, 2, 1},   // 63 was sent before the wrap
        {62, 1, 2, -1},  // 1 after the wrap
        {5, 3, 10, 1},
        {3, 5, 10, -1},
        {4, 4, 10, 0},
    };
    for (const Case& c : cases) {
        const int r = BT_L2CAP_Ertm_CompareTxSeq(c.listed, c.added, c.next);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.listed << " " << c.added << " " << c.next;
    }
}

TEST_F(Ertm, FramesWithFcsAreCheckedOnReceiptAndCarryItWhenSent) {
    ASSERT_NE(open(), nullptr);
    ch->dynamicPart->fcs = 1;
    // A peer I-frame with its FCS over header, control and payload.
    Bytes frame = iFrame(0, 0, {'h', 'i'});
    const uint16_t length = uint16_t(frame.size() + 2);
    Bytes whole = {uint8_t(length), uint8_t(length >> 8), uint8_t(ch->cid), uint8_t(ch->cid >> 8)};
    whole.insert(whole.end(), frame.begin(), frame.end());
    ZB_MBUF* m = ZB_MBUF_Wrap(whole.data(), uint16_t(whole.size()), ZB_MBUF_REF);
    uint16_t fcs = 0;
    ASSERT_EQ(ZB_L2CAP_ComputeFcs(m, &fcs), ZB_OK);
    ZB_MBUF_Free(m);
    Bytes payload = frame;
    payload.push_back(uint8_t(fcs));
    payload.push_back(uint8_t(fcs >> 8));
    ZB_Sar_RouteFrame(acl, ch->cid, payload.data(), uint16_t(payload.size()));
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].data, (Bytes{'h', 'i'}));
    // A corrupted copy of the next frame is dropped before the engine.
    Bytes bad = iFrame(1, 0, {'x'});
    bad.push_back(0);
    bad.push_back(0);
    ZB_Sar_RouteFrame(acl, ch->cid, bad.data(), uint16_t(bad.size()));
    EXPECT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(state()->expectedTxSeq, 1);
    // Our acknowledgement after 100 ms carries a valid FCS.
    advanceMs(100);
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(l2tx_test::gPackets.size(), 1u);
    const Bytes& rr = l2tx_test::gPackets[0].payload;
    ASSERT_EQ(rr.size(), 8u);
    EXPECT_EQ(rr[0] | (rr[1] << 8), 4);
    EXPECT_EQ(rr[2] | (rr[3] << 8), ch->dynamicPart->remoteCid);
    EXPECT_EQ(rr[4] & 1, 1);
    EXPECT_EQ((rr[5] & 0x3F), 1); // ReqSeq: bufferSeq
    EXPECT_TRUE(ZB_L2CAP_CheckFcs(rr.data(), 4, rr.data() + 4, 2, uint16_t(rr[6] | (rr[7] << 8))));
}

TEST_F(Ertm, ReleasedChannelTakesItsStateAndTimers) {
    ASSERT_NE(open(), nullptr);
    write("A");
    flush();
    peer(iFrame(2, 0, {'x'})); // stored out of sequence
    const uint32_t timer = state()->retransmissionTimer;
    ASSERT_NE(timer, 0u);
    const uint16_t cid = ch->cid;
    ASSERT_EQ(ZB_ChanMan_FreeChannel(ch), ZB_OK);
    EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(timer));
    BT_L2CAP_Ertm_RetransTimeout(cid); // a late expiry is harmless
    advanceMs(20000);
}

} // namespace
