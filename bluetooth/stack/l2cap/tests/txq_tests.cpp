// Transmit queues: registry limits and ring order, queuing results and the
// room notification, refusals on links going down, flavour checks, stall,
// flush and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/txq_sched_support.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"

using namespace l2tx_test;

namespace {

std::vector<uint16_t> gRoom;
void recordRoom(uint16_t cid) { gRoom.push_back(cid); }

class TxQueue : public TxFixture {
protected:
    void SetUp() override {
        TxFixture::SetUp();
        gRoom.clear();
        BT_L2CAP_Queue_SetRoomHookForTesting(recordRoom);
        link_ = aclLink(0x01, 0x0010);
        ASSERT_NE(link_, nullptr);
    }
    void TearDown() override {
        BT_L2CAP_Queue_SetRoomHookForTesting(nullptr);
        TxFixture::TearDown();
    }

    std::vector<uint16_t> ringOrder() {
        std::vector<uint16_t> cids;
        ZB_L2CAP_TX_QUEUE* head = BT_L2CAP_Queue_GetSystem()->queues;
        ZB_L2CAP_TX_QUEUE* q = head;
        do {
            cids.push_back(q->cid);
            q = q->nextQueue;
        } while (q != head);
        return cids;
    }

    ZB_HCI_CONNECTION* link_ = nullptr;
};

TEST_F(TxQueue, StartQueuesAreSignallingAndConnectionless) {
    const ZB_L2CAP_QUEUE_SYSTEM* s = BT_L2CAP_Queue_GetSystem();
    EXPECT_EQ(s->running, 1);
    EXPECT_EQ(s->nbQueues, 2);
    ZB_L2CAP_TX_QUEUE* sig = BT_L2CAP_Queue_Find(ZB_L2CAP_CID_SIGNALLING);
    ZB_L2CAP_TX_QUEUE* cl = BT_L2CAP_Queue_Find(ZB_L2CAP_CID_CONNECTIONLESS);
    ASSERT_NE(sig, nullptr);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(sig->maxPackets, 48);
    EXPECT_EQ(sig->priority, 10);
    EXPECT_EQ(cl->maxPackets, 5);
    EXPECT_EQ(cl->priority, 1);
    EXPECT_EQ(sig->readyForTx, basicReadyForTx);
    EXPECT_EQ(ringOrder(), (std::vector<uint16_t>{0x0001, 0x0002}));
}

TEST_F(TxQueue, FortyThirdRegistrationAndDuplicatesAreRefused) {
    ZB_L2CAP_TX_QUEUE* q = nullptr;
    EXPECT_EQ(BT_L2CAP_Queue_Register(0x0001, 3, 3, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL),
              ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(BT_L2CAP_Queue_Find(0x0001)->maxPackets, 48);
    for (uint16_t cid = 0x0100; cid < 0x0100 + 40; ++cid)
        ASSERT_EQ(BT_L2CAP_Queue_Register(cid, 4, 5, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK) << cid;
    EXPECT_EQ(BT_L2CAP_Queue_GetSystem()->nbQueues, 42);
    EXPECT_EQ(BT_L2CAP_Queue_Register(0x0200, 4, 5, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL),
              ZB_STATUS_NO_RESOURCES);
    // A freed place can be taken again.
    EXPECT_EQ(BT_L2CAP_Queue_Deregister(0x0100), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Queue_Register(0x0200, 4, 5, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
}

struct PriorityCase {
    uint8_t given;
    uint8_t stored;
};

class TxQueuePriority : public TxQueue, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(TxQueuePriority, IsClampedToOneToNineteen) {
    ZB_L2CAP_TX_QUEUE* q = nullptr;
    ASSERT_EQ(BT_L2CAP_Queue_Register(0x0140, 4, GetParam().given, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL),
              ZB_OK);
    EXPECT_EQ(q->priority, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, TxQueuePriority,
                         ::testing::Values(PriorityCase{0, 1}, PriorityCase{1, 1}, PriorityCase{19, 19},
                                           PriorityCase{25, 19}));

TEST_F(TxQueue, RingIsByDescendingPriorityWithEqualsInRegistrationOrder) {
    ZB_L2CAP_TX_QUEUE* q = nullptr;
    const struct {
        uint16_t cid;
        uint8_t priority;
    } regs[] = {{0x0101, 5}, {0x0102, 12}, {0x0103, 5}, {0x0104, 1}, {0x0105, 19}, {0x0106, 10}};
    for (auto r : regs)
        ASSERT_EQ(BT_L2CAP_Queue_Register(r.cid, 4, r.priority, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
    EXPECT_EQ(ringOrder(), (std::vector<uint16_t>{0x0105, 0x0102, 0x0001, 0x0106, 0x0101, 0x0103, 0x0002, 0x0104}));
    // Promotion and a new priority move a queue to the head without re-sorting.
    ASSERT_EQ(BT_L2CAP_Queue_Promote(0x0104), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Queue_Find(0x0104)->priority, 10);
    EXPECT_EQ(ringOrder().front(), 0x0104);
    ASSERT_EQ(BT_L2CAP_Queue_SetPriority(0x0103, 30, 20), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Queue_Find(0x0103)->priority, 19);
    EXPECT_EQ(BT_L2CAP_Queue_Find(0x0103)->serviceInterval, 20u);
    EXPECT_EQ(ringOrder(), (std::vector<uint16_t>{0x0103, 0x0104, 0x0105, 0x0102, 0x0001, 0x0106, 0x0101, 0x0002}));
    EXPECT_EQ(BT_L2CAP_Queue_Promote(0x0999), ZB_STATUS_CID_NOT_FOUND);
    // Removing the head moves the head on.
    ASSERT_EQ(BT_L2CAP_Queue_Deregister(0x0103), ZB_OK);
    EXPECT_EQ(ringOrder().front(), 0x0104);
}

// Depth 4: three writes complete at once, the fourth fills the queue and
// waits for room, the fifth is refused; the first frame sent completes the
// waiting write.
TEST_F(TxQueue, BasicDepthFourAnswersAndRoomNotification) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ASSERT_NE(ch, nullptr);
    const ZB_STATUS expected[] = {ZB_STATUS_SEND_COMPLETE, ZB_STATUS_SEND_COMPLETE, ZB_STATUS_SEND_COMPLETE, ZB_OK,
                                  ZB_STATUS_WRITE_IN_PROGRESS};
    for (ZB_STATUS e : expected) EXPECT_EQ(sendFrame(link_, ch->cid, 20), e);
    EXPECT_EQ(BT_L2CAP_Queue_Count(ch->cid), 4u);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_READY);

    ZB_L2CAP_TX_FRAME* frame = nullptr;
    ZB_L2CAP_TX_QUEUE* source = nullptr;
    ASSERT_TRUE(BT_L2CAP_Queue_TakeFrame(ch->txQueue, &frame, &source));
    ASSERT_EQ(BT_L2CAP_Queue_Dequeue(source), frame);
    source->packetSent(source, frame);
    EXPECT_TRUE(gRoom.empty()); // the notification is a dispatcher call
    runDispatcher();
    EXPECT_EQ(gRoom, (std::vector<uint16_t>{ch->cid}));
    // Leaving a queue that was not full tells nobody.
    ASSERT_TRUE(BT_L2CAP_Queue_TakeFrame(ch->txQueue, &frame, &source));
    BT_L2CAP_Queue_FreeFrame(BT_L2CAP_Queue_Dequeue(source));
    runDispatcher();
    EXPECT_EQ(gRoom.size(), 1u);
}

TEST_F(TxQueue, FlushOfAFullQueueNotifiesAndReleasesEverything) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 2, 5);
    ASSERT_EQ(sendFrame(link_, ch->cid, 20), ZB_STATUS_SEND_COMPLETE);
    ASSERT_EQ(sendFrame(link_, ch->cid, 20), ZB_OK);
    BT_L2CAP_Queue_Flush(ch->cid);
    EXPECT_EQ(BT_L2CAP_Queue_Count(ch->cid), 0u);
    runDispatcher();
    EXPECT_EQ(gRoom, (std::vector<uint16_t>{ch->cid}));
    // Not full: no notification.
    ASSERT_EQ(sendFrame(link_, ch->cid, 20), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_Flush(ch->cid);
    runDispatcher();
    EXPECT_EQ(gRoom.size(), 1u);
}

// LE credit-based depth 15: the writer waits once less than one whole SDU
// (s segments) of room is left, and hears of room when a frame leaves at
// exactly 15 - s frames. With 3 segments: 412 below 11 frames, 0 from 11 on,
// the notification at 12.
TEST_F(TxQueue, LeCreditQueueKeepsRoomForAWholeSdu) {
    ZB_HCI_CONNECTION* le = leLink(0x02, 0x0020);
    ZB_L2CAP_CHANNEL* ch = openChannel(le, ZB_L2CAP_MODE_LE_CREDIT, 15, 5);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->txQueue->readyForTx, leReadyForTx);
    const uint32_t s = BT_L2CAP_Flow_SegmentsPerSdu(ch->cid);
    ASSERT_GE(s, 1u);
    ASSERT_LT(s, 14u);
    const uint32_t open = 15 - s - 1;
    for (uint32_t i = 0; i < open; ++i) EXPECT_EQ(sendFrame(le, ch->cid, 20), ZB_STATUS_SEND_COMPLETE) << i;
    EXPECT_EQ(sendFrame(le, ch->cid, 20), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Queue_Count(ch->cid), 15 - s);
    BT_L2CAP_Queue_FreeFrame(BT_L2CAP_Queue_Dequeue(ch->txQueue));
    runDispatcher();
    EXPECT_EQ(gRoom, (std::vector<uint16_t>{ch->cid}));
    // One below that: no notification.
    BT_L2CAP_Queue_FreeFrame(BT_L2CAP_Queue_Dequeue(ch->txQueue));
    runDispatcher();
    EXPECT_EQ(gRoom.size(), 1u);
}

TEST_F(TxQueue, LinksGoingDownAreRefusedWith414) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    const uint8_t states[] = {ZB_HCI_CONN_DISC_IN_PROGRESS, ZB_HCI_CONN_DISCONNECTED};
    for (uint8_t state : states) {
        link_->acl.state = state;
        EXPECT_EQ(sendFrame(link_, ch->cid, 8), ZB_STATUS_INVALID_HANDLE);
    }
    link_->acl.state = ZB_HCI_CONN_CONNECTED;
    link_->acl.mode = 0xFF; // no mode known
    EXPECT_EQ(sendFrame(link_, ch->cid, 8), ZB_STATUS_INVALID_HANDLE);
    // A record that is not a live link.
    ZB_HCI_CONNECTION bogus{};
    EXPECT_EQ(sendFrame(&bogus, ch->cid, 8), ZB_STATUS_INVALID_HANDLE);
    EXPECT_EQ(BT_L2CAP_Queue_Count(ch->cid), 0u);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_EMPTY);
    // No queue for the CID.
    link_->acl.mode = ZB_HCI_MODE_ACTIVE;
    EXPECT_EQ(sendFrame(link_, 0x0777, 8), ZB_STATUS_CID_NOT_FOUND);
}

TEST_F(TxQueue, SupervisoryAndRetransmissionNeedAnErtmQueue) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    Request r;
    makeFrame(r, link_, ch->cid, 4);
    EXPECT_EQ(BT_L2CAP_Queue_SendSFrame(&r.request), ZB_L2CAP_QUEUE_SUPERVISION_ERROR);
    ZB_L2CAP_TX_FRAME frame{};
    frame.cid = ch->cid;
    EXPECT_EQ(BT_L2CAP_Queue_Requeue(&frame), ZB_L2CAP_QUEUE_RETRANS_ERROR);
    EXPECT_FALSE(BT_L2CAP_Queue_HasIFrames(ch->cid));
    ZB_MBUF_Reset(&r.request.mbuf);
}

// Requeued I-frames do not count against the depth; S-frames have no limit.
TEST_F(TxQueue, ErtmQueueCountsOnlyNewIFrames) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_ERTM, 2, 5);
    ASSERT_NE(ch, nullptr);
    ZB_L2CAP_TX_QUEUE* q = ch->txQueue;
    ASSERT_EQ(q->retransmitEnabled, 1);
    ASSERT_NE(q->sFrames, nullptr);
    EXPECT_EQ(sendFrame(link_, ch->cid, 10), ZB_STATUS_SEND_COMPLETE);
    EXPECT_EQ(sendFrame(link_, ch->cid, 10), ZB_OK);
    EXPECT_EQ(sendFrame(link_, ch->cid, 10), ZB_STATUS_WRITE_IN_PROGRESS);
    EXPECT_TRUE(BT_L2CAP_Queue_HasIFrames(ch->cid));

    // A sent I-frame comes back for retransmission: it goes first and the
    // depth still counts two new frames.
    auto* sent = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Calloc(sizeof(ZB_L2CAP_TX_FRAME)));
    sent->frameType = ZB_L2CAP_FRAME_I;
    sent->cid = ch->cid;
    sent->handle = link_;
    sent->sendState = ZB_L2CAP_SEND_DONE;
    ASSERT_EQ(BT_L2CAP_Queue_Requeue(sent), ZB_OK);
    EXPECT_EQ(sent->sendState, ZB_L2CAP_SEND_NONE);
    EXPECT_EQ(q->queuedRetransmissions, 1u);
    EXPECT_EQ(ZB_Queue_Peek(q->frames), sent);
    EXPECT_EQ(sendFrame(link_, ch->cid, 10), ZB_STATUS_WRITE_IN_PROGRESS);

    Request s;
    makeFrame(s, link_, ch->cid, 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(BT_L2CAP_Queue_SendSFrame(&s.request), ZB_OK);
    EXPECT_EQ(ZB_Queue_Count(q->sFrames), 5u);
    ZB_MBUF_Reset(&s.request.mbuf);

    // Removal takes S-frames first, then the requeued frame.
    for (int i = 0; i < 5; ++i) BT_L2CAP_Queue_FreeFrame(BT_L2CAP_Queue_Dequeue(q));
    EXPECT_EQ(BT_L2CAP_Queue_Dequeue(q), sent);
    EXPECT_EQ(q->queuedRetransmissions, 0u);
    BT_L2CAP_Queue_FreeFrame(sent);
    EXPECT_EQ(BT_L2CAP_Queue_DropHead(ch->cid), ZB_L2CAP_DEQUEUE_ERT_ERROR);
}

TEST_F(TxQueue, SyncModeSwitchesFlavourAndResizesByWindow) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ASSERT_EQ(sendFrame(link_, ch->cid, 10), ZB_STATUS_SEND_COMPLETE);
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(ch);
    info->mode = ZB_L2CAP_MODE_ERTM;
    info->peerParams.txWindow = 6;
    ASSERT_EQ(BT_L2CAP_Queue_SyncMode(ch->cid), ZB_OK);
    EXPECT_EQ(ch->txQueue->retransmitEnabled, 1);
    EXPECT_EQ(ch->txQueue->readyForTx, ertmReadyForTx);
    EXPECT_EQ(ch->txQueue->maxPackets, 7);
    EXPECT_EQ(BT_L2CAP_Queue_Count(ch->cid), 0u); // the basic frame was dropped
    // Same flavour: a window below the depth changes nothing.
    info->peerParams.txWindow = 3;
    ASSERT_EQ(BT_L2CAP_Queue_SyncMode(ch->cid), ZB_OK);
    EXPECT_EQ(ch->txQueue->maxPackets, 7);
    // Back to basic keeps the depth.
    info->mode = ZB_L2CAP_MODE_BASIC;
    ASSERT_EQ(BT_L2CAP_Queue_SyncMode(ch->cid), ZB_OK);
    EXPECT_EQ(ch->txQueue->retransmitEnabled, 0);
    EXPECT_EQ(ch->txQueue->sFrames, nullptr);
    EXPECT_EQ(ch->txQueue->readyForTx, basicReadyForTx);
    EXPECT_EQ(ch->txQueue->maxPackets, 7);
    EXPECT_EQ(BT_L2CAP_Queue_SyncMode(0x0777), ZB_STATUS_CID_NOT_FOUND);
}

TEST_F(TxQueue, StallMoveAndDropWorkOnBrindleQueuesOfTheLink) {
    ZB_HCI_CONNECTION* other = aclLink(0x03, 0x0011);
    ZB_L2CAP_CHANNEL* a = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5, ZB_L2CAP_CHANNEL_BRINDLE);
    ZB_L2CAP_CHANNEL* b = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5, ZB_L2CAP_CHANNEL_BRINDLE);
    ZB_L2CAP_CHANNEL* plain = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    BT_L2CAP_Queue_SetStalled(link_, b->cid, true);
    EXPECT_EQ(a->txQueue->stalled, 1);
    EXPECT_EQ(b->txQueue->stalled, 0);
    EXPECT_EQ(plain->txQueue->stalled, 0);
    ASSERT_EQ(sendFrame(link_, a->cid, 10), ZB_STATUS_SEND_COMPLETE);
    ZB_L2CAP_TX_FRAME* frame = nullptr;
    EXPECT_FALSE(basicReadyForTx(a->txQueue, &frame, BT_L2CAP_Queue_NowMs()));

    BT_L2CAP_Queue_MoveConnection(link_, other, 0);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(a)->connection, other);
    EXPECT_EQ(ZB_ChanMan_GetDynamicInfo(plain)->connection, link_);
    EXPECT_EQ(static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(a->txQueue->frames))->handle, other);

    BT_L2CAP_Queue_SetStalled(other, 0, false);
    EXPECT_EQ(a->txQueue->stalled, 0);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_READY);

    ASSERT_EQ(sendFrame(link_, plain->cid, 10), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_DropConnectionFrames(a, link_);
    EXPECT_EQ(BT_L2CAP_Queue_Count(a->cid), 1u);
    BT_L2CAP_Queue_DropConnectionFrames(a, other);
    EXPECT_EQ(BT_L2CAP_Queue_Count(a->cid), 0u);
    EXPECT_EQ(BT_L2CAP_Queue_DropHead(plain->cid), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Queue_Count(plain->cid), 0u);
}

void noteStall(uint16_t cid) { gRoom.push_back(uint16_t(0x8000 | cid)); }

TEST_F(TxQueue, StallCallbackAfterThirtySecondsWithoutService) {
    ZB_L2CAP_TX_QUEUE* q = nullptr;
    ASSERT_EQ(BT_L2CAP_Queue_Register(0x0041, 4, 5, noteStall, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
    ASSERT_EQ(sendFrame(link_, 0x0041, 10), ZB_STATUS_SEND_COMPLETE);
    const uint32_t timer = q->stallTimer;
    ASSERT_NE(timer, 0u);
    // A second write pushes the same timer back.
    for (int i = 0; i < 200; ++i) runDispatcher();
    ASSERT_EQ(sendFrame(link_, 0x0041, 10), ZB_STATUS_SEND_COMPLETE);
    EXPECT_EQ(q->stallTimer, timer);
    for (int i = 0; i < 200; ++i) runDispatcher();
    EXPECT_TRUE(gRoom.empty());
    for (int i = 0; i < 101; ++i) runDispatcher();
    EXPECT_EQ(gRoom, (std::vector<uint16_t>{0x8041}));
    EXPECT_EQ(q->stallTimer, 0u);
}

TEST_F(TxQueue, DeregisterDropsTheQueueAndItsFragments) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ASSERT_EQ(sendFrame(link_, ch->cid, 10), ZB_STATUS_SEND_COMPLETE);
    ASSERT_EQ(sendFrame(link_, ch->cid, 10), ZB_STATUS_SEND_COMPLETE);
    // One frame half sent sits in fragmentedQueue.
    ZB_Queue_Enqueue(BT_L2CAP_Queue_GetSystem()->fragmentedQueue, BT_L2CAP_Queue_Dequeue(ch->txQueue),
                     sizeof(ZB_L2CAP_TX_FRAME));
    const uint8_t before = BT_L2CAP_Queue_GetSystem()->nbQueues;
    ASSERT_EQ(BT_L2CAP_Queue_Deregister(ch->cid), ZB_OK);
    EXPECT_EQ(BT_L2CAP_Queue_GetSystem()->nbQueues, before - 1);
    EXPECT_EQ(BT_L2CAP_Queue_Find(ch->cid), nullptr);
    EXPECT_EQ(ch->txQueue, nullptr);
    EXPECT_EQ(ZB_Queue_Count(BT_L2CAP_Queue_GetSystem()->fragmentedQueue), 0u);
}

// The queue keeps its own copy of the writer's frame whatever the chain's
// shape: one borrowed cell, a header before a nested chain (as the B-frame
// writer builds it), a chain nested twice, one larger than a kept block.
// After queuing the writer's buffers change; the frame taken from the queue
// still has the bytes it had, and the writer's nested chain reads as before.
TEST_F(TxQueue, AQueuedFrameKeepsItsOwnCopyOfEveryChainShape) {
    ZB_L2CAP_CHANNEL* ch = openChannel(link_, ZB_L2CAP_MODE_BASIC, 8, 5);
    ASSERT_NE(ch, nullptr);
    struct Case {
        const char* what;
        uint16_t payload;
        int nesting; // 0 flat, 1 a nested chain, 2 a chain nested in a nested one
    } cases[] = {{"one borrowed cell", 300, 0},
                 {"header and a nested chain", 1500, 1},
                 {"a chain nested twice", 200, 2},
                 {"larger than a kept block", 4000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(4 + c.payload);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
        const std::vector<uint8_t> expected = bytes;
        ZB_L2CAP_TX_REQUEST request{};
        ZB_MBUF_Init(&request.mbuf, 3);
        ZB_MBUF_Storage inner, outer;
        const uint16_t half = uint16_t(c.payload / 2);
        if (c.nesting == 0) {
            ASSERT_EQ(ZB_MBUF_Append(&request.mbuf, bytes.data(), uint16_t(bytes.size()), ZB_MBUF_REF), ZB_OK);
        } else {
            ASSERT_EQ(ZB_MBUF_Append(&request.mbuf, bytes.data(), 4, ZB_MBUF_COPY), ZB_OK);
            ZB_MBUF_Init(&inner.header, 2);
            ASSERT_EQ(ZB_MBUF_Append(&inner.header, bytes.data() + 4, half, ZB_MBUF_REF), ZB_OK);
            ASSERT_EQ(ZB_MBUF_Append(&inner.header, bytes.data() + 4 + half, uint16_t(c.payload - half), ZB_MBUF_REF),
                      ZB_OK);
            ZB_MBUF* nested = &inner.header;
            if (c.nesting == 2) {
                ZB_MBUF_Init(&outer.header, 1);
                ASSERT_EQ(ZB_MBUF_AppendMbuf(&outer.header, &inner.header), ZB_OK);
                nested = &outer.header;
            }
            ASSERT_EQ(ZB_MBUF_AppendMbuf(&request.mbuf, nested), ZB_OK);
        }
        request.totalSize = uint16_t(bytes.size());
        ASSERT_EQ(BT_L2CAP_Queue_Send(&request, link_, ZB_L2CAP_TX_POINT_TO_POINT, ch->cid), ZB_STATUS_SEND_COMPLETE);
        ZB_MBUF_Reset(&request.mbuf);
        if (c.nesting > 0) {
            EXPECT_EQ(inner.header.totalLen, c.payload);
            EXPECT_EQ(inner.header.curCell, 0);
            EXPECT_EQ(inner.header.readPos, 0);
        }
        std::fill(bytes.begin(), bytes.end(), 0xEE);

        ZB_L2CAP_TX_FRAME* frame = nullptr;
        ZB_L2CAP_TX_QUEUE* source = nullptr;
        ASSERT_TRUE(BT_L2CAP_Queue_TakeFrame(ch->txQueue, &frame, &source));
        ASSERT_EQ(BT_L2CAP_Queue_Dequeue(source), frame);
        EXPECT_EQ(frame->totalSize, expected.size());
        std::vector<uint8_t> queued(expected.size() + 1);
        ZB_MBUF_Rewind(frame->mbuf);
        queued.resize(ZB_MBUF_PullBytes(queued.data(), frame->mbuf, uint16_t(queued.size())));
        EXPECT_EQ(queued, expected);
        BT_L2CAP_Queue_FreeFrame(frame);
    }
}

// One frame for several channels in a write run: the queues it starts take
// one clock reading between them (runs nest); outside a run, and in the
// next run, the clock is read again.
TEST_F(TxQueue, AWriteRunTakesOneClockReadingForTheQueuesItStarts) {
    ZB_L2CAP_CHANNEL* a = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ZB_L2CAP_CHANNEL* b = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ZB_L2CAP_CHANNEL* c = openChannel(link_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    gNowMs = 200000;
    BT_L2CAP_Queue_BeginWriteRun();
    ASSERT_EQ(sendFrame(link_, a->cid, 20), ZB_STATUS_SEND_COMPLETE);
    gNowMs += 7;
    BT_L2CAP_Queue_BeginWriteRun();
    ASSERT_EQ(sendFrame(link_, b->cid, 20), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_EndWriteRun();
    gNowMs += 5;
    ASSERT_EQ(sendFrame(link_, c->cid, 20), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_EndWriteRun();
    EXPECT_EQ(a->txQueue->lastService, 200000u);
    EXPECT_EQ(b->txQueue->lastService, 200000u);
    EXPECT_EQ(c->txQueue->lastService, 200000u);

    BT_L2CAP_Queue_Flush(a->cid);
    BT_L2CAP_Queue_Flush(b->cid);
    gNowMs = 300000;
    ASSERT_EQ(sendFrame(link_, a->cid, 20), ZB_STATUS_SEND_COMPLETE);
    EXPECT_EQ(a->txQueue->lastService, 300000u);
    gNowMs = 400000;
    BT_L2CAP_Queue_BeginWriteRun();
    ASSERT_EQ(sendFrame(link_, b->cid, 20), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_EndWriteRun();
    EXPECT_EQ(b->txQueue->lastService, 400000u);
}

} // namespace
