// Channel data: the write entry and its mode writers (frames as they reach
// the transmit queues), the one write in progress, and delivery to owners.
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

// Does nothing when the stack asks for a timer, so no time-out can interfere with these tests.
void noTimer(uint32_t) {}

struct Completion {
    uint16_t cid;
    // Compared by address only. It is untyped because a write made from a plain buffer reports the
    // caller's data pointer here and not a ZB_MBUF.
    const void* buffer;
    uint16_t length;
    ZB_STATUS status;
};
std::vector<Completion> g_done;
void writeDone(uint16_t cid, ZB_MBUF* buffer, uint16_t length, ZB_STATUS status) {
    g_done.push_back({cid, buffer, length, status});
}

Bytes pattern(size_t n) {
    Bytes b(n);
    // The bytes run 1, 8, 15 and so on. As 7 is odd, a value comes back only after 256 bytes, so a
    // lost, swapped or shifted piece shows up in a comparison.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
    return b;
}

// Every byte of a chain from its start.
Bytes bytesOf(ZB_MBUF* m) {
    // Reading moves the chain's position. Rewinding first gives the whole content wherever the
    // position was, and rewinding afterwards lets the chain be read again. The result is cut to
    // what was actually pulled.
    ZB_MBUF_Rewind(m);
    Bytes out(m->totalLen);
    const uint16_t got = ZB_MBUF_PullBytes(out.data(), m, uint16_t(out.size()));
    out.resize(got);
    ZB_MBUF_Rewind(m);
    return out;
}

// Reads a little-endian field; the caller makes sure that at + 1 is inside the vector.
uint16_t u16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

class Data : public ::testing::Test {
protected:
    void SetUp() override {
        g_done.clear();
        // No stack thread runs, so deferred work such as a write completion waits until a test
        // calls ZB_Dispatch_Run. That makes the moment of each callback predictable.
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        acl = ZB_HCI_AllocAclConnection(address, ZB_HCI_CONN_CONNECTED);
        ASSERT_NE(acl, nullptr);
        acl->acl.refCount = 1;
        const uint8_t t[7] = {0, 0, 0x1B, 0xDC, 0, 0, 2};
        le = ZB_HCI_AllocLeConnection(t);
        ASSERT_NE(le, nullptr);
    }
    void TearDown() override {
        // The wrapped chains go first, while the stack is still up. Links and transmit queues
        // follow, and L2CAP itself is shut down last.
        for (ZB_MBUF* m : chains) ZB_MBUF_Free(m);
        ZB_HCI_ReleaseAllConnections();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
    }

    // An open channel with its transmit queue.
    ZB_L2CAP_CHANNEL* openChannel(ZB_HCI_CONNECTION* c, uint8_t mode = ZB_L2CAP_MODE_BASIC, uint8_t depth = 15,
                                  bool leRange = false) {
        ZB_L2CAP_CHANNEL* ch = nullptr;
        EXPECT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, leRange), ZB_OK);
        if (ch == nullptr) return nullptr;
        ZB_L2CAP_DYNAMIC_INFO* d = ch->dynamicPart;
        d->connection = c;
        // State 4 is the open state: incoming data is delivered in it and dropped in state 3.
        d->state = 4;
        d->mode = mode;
        d->remoteCid = 0x0077;
        d->outMtu = 672;
        d->inMtu = 672;
        d->outFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
        ZB_L2CAP_TX_QUEUE* q = nullptr;
        // The queue is registered under the channel's own CID, and that is the key by which the
        // writers and queued() find it.
        EXPECT_EQ(BT_L2CAP_Queue_Register(ch->cid, depth, 5, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
        return ch;
    }

    // The chain borrows a copy kept until the end of the test.
    ZB_MBUF* chainOf(const Bytes& bytes) {
        // The chain points at these bytes without copying them, so they have to stay put. A deque
        // keeps references to its earlier elements valid as it grows.
        const Bytes& b = kept.emplace_back(bytes);
        ZB_MBUF* m = ZB_MBUF_Wrap(b.data(), uint16_t(b.size()), ZB_MBUF_REF);
        chains.push_back(m);
        return m;
    }

    // The frames queued for a CID: whole frame for basic queues, the payload
    // for retransmission queues.
    std::vector<ZB_L2CAP_TX_FRAME*> queued(uint16_t cid) {
        std::vector<ZB_L2CAP_TX_FRAME*> out;
        ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
        if (q == nullptr) return out;
        for (ZB_QueueNode* n = ZB_Queue_First(q->frames); n != nullptr; n = n->next)
            out.push_back(static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(n)));
        return out;
    }
    Bytes frameBytes(ZB_L2CAP_TX_FRAME* f) { return bytesOf(f->mbuf != nullptr ? f->mbuf : f->payloadMBuf); }

    const uint8_t address[6] = {0, 0x1B, 0xDC, 0, 0, 1};
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_HCI_CONNECTION* le = nullptr;
    std::vector<ZB_MBUF*> chains;
    std::deque<Bytes> kept;
};

// ---- Basic and fixed writers ---------------------------------------------------------

TEST_F(Data, BasicFrameCarriesTheHeaderAndTheMtuIsAHardLimit) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    ASSERT_NE(ch, nullptr);
    const Bytes sdu = pattern(672);
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ch->cid, nullptr, chainOf(sdu), false), ZB_OK);
    auto frames = queued(ch->cid);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes f = frameBytes(frames[0]);
    // 672 bytes of data plus the 4-byte basic header: the length field, which does not count the
    // header, and the peer's CID.
    ASSERT_EQ(f.size(), 676u);
    EXPECT_EQ(u16(f, 0), 672);
    EXPECT_EQ(u16(f, 2), 0x0077);
    EXPECT_EQ(Bytes(f.begin() + 4, f.end()), sdu);
    EXPECT_EQ(frames[0]->reliable, 1) << "infinite flush time-out: non-flushable";
    // Delivers the completion of the first write. Without it the next write would be refused as in
    // progress and the MTU check would not be reached.
    ZB_Dispatch_Run();

    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(673)), false), ZB_L2CAP_MTU_EXCEEDED);
    EXPECT_TRUE(logHas("MTU size (672) exceeded! - data length = 673"));
    EXPECT_EQ(queued(ch->cid).size(), 1u) << "nothing more queued";
    EXPECT_EQ(ch->writeCompleteCb, nullptr) << "a refused write is not in progress";
}

TEST_F(Data, FcsChannelAnnouncesTwoMoreBytes) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    ch->dynamicPart->fcs = 1;
    // Calls the mode writer directly, below the write-in-progress check, so the result is the
    // writer's own ZB_STATUS_SEND_COMPLETE and not ZB_OK.
    ASSERT_EQ(ZB_ConnectMan_WriteMBUF(ch, chainOf(pattern(10))) == ZB_STATUS_SEND_COMPLETE, true);
    auto frames = queued(ch->cid);
    ASSERT_EQ(frames.size(), 1u);
    // The length field counts the two FCS bytes as well as the data: 10 + 2 = 12.
    EXPECT_EQ(u16(frameBytes(frames[0]), 0), 12);
}

TEST_F(Data, FixedWriterChecksKindAndMtuAndLeavesLeAudioBare) {
    ZB_L2CAP_CHANNEL* dynamic = openChannel(acl);
    EXPECT_EQ(ZB_ConnectMan_WriteFixedMBUF(dynamic, acl, chainOf(pattern(4))), ZB_L2CAP_FIXCHAN_WRONG_TYPE);

    ZB_L2CAP_CHANNEL* att = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_ATT, ZB_L2CAP_LINK_MASK_LE, 15, 5, &att, nullptr), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ZB_L2CAP_CID_ATT, le, chainOf(pattern(673)), false), ZB_L2CAP_MTU_EXCEEDED);
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ZB_L2CAP_CID_ATT, le, chainOf(pattern(5)), false), ZB_OK);
    auto frames = queued(ZB_L2CAP_CID_ATT);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes f = frameBytes(frames[0]);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(u16(f, 0), 5);
    EXPECT_EQ(u16(f, 2), ZB_L2CAP_CID_ATT);
    // A fixed channel has one CID for all links, so the frame itself has to carry the link it is
    // meant for.
    EXPECT_EQ(frames[0]->handle, le);

    ZB_L2CAP_CHANNEL* audio = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_LE_AUDIO, ZB_L2CAP_LINK_MASK_LE, 15, 5, &audio, nullptr),
              ZB_OK);
    le->le.audioNoFlush = 1;
    ASSERT_EQ(ZB_ConnectMan_WriteFixedMBUF(audio, le, chainOf(pattern(5))) == ZB_STATUS_SEND_COMPLETE, true);
    // The flag is read when a frame is written. Clearing it between the two writes leaves the
    // first frame reliable and makes the second one flushable.
    le->le.audioNoFlush = 0;
    ASSERT_EQ(ZB_ConnectMan_WriteFixedMBUF(audio, le, chainOf(pattern(5))) == ZB_STATUS_SEND_COMPLETE, true);
    frames = queued(ZB_L2CAP_CID_LE_AUDIO);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frameBytes(frames[0]), pattern(5)) << "no L2CAP header";
    EXPECT_EQ(frames[0]->reliable, 1);
    EXPECT_EQ(frames[1]->reliable, 0);
}

// ---- Segmenting writers ---------------------------------------------------------------

TEST_F(Data, LeSduIsCutIntoKFramesOfThePeersPduSize) {
    ZB_L2CAP_CHANNEL* ch = openChannel(le, ZB_L2CAP_MODE_LE_CREDIT, 15, true);
    ASSERT_NE(ch, nullptr);
    // The limit covers the 4-byte header, leaving 19 bytes per frame, and the first frame gives 2
    // of them to the SDU length. 100 bytes therefore become 17 + 4 * 19 + 7, which is six frames.
    ch->dynamicPart->localParams.maxPduSize = 23;
    ch->packetAttribute = 0x55; // one-shot: the first frame takes it
    const Bytes sdu = pattern(100);
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ch->cid, nullptr, chainOf(sdu), false), ZB_OK);
    auto frames = queued(ch->cid);
    EXPECT_EQ(ch->packetAttribute, 0u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0]->packetAttribute, 0x55u);
    EXPECT_EQ(frames.back()->packetAttribute, 0u);
    const std::vector<uint16_t> dataLengths = {17, 19, 19, 19, 19, 7};
    ASSERT_EQ(frames.size(), dataLengths.size());
    Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes f = frameBytes(frames[i]);
        // The first frame has 6 bytes before its data: length, CID and SDU length. Its length
        // field counts the SDU length too, so it reads 17 + 2 = 19 like the full frames after it.
        const size_t head = i == 0 ? 6 : 4;
        ASSERT_EQ(f.size(), head + dataLengths[i]);
        EXPECT_EQ(u16(f, 0), dataLengths[i] + (i == 0 ? 2 : 0));
        EXPECT_EQ(u16(f, 2), 0x0077);
        if (i == 0) EXPECT_EQ(u16(f, 4), 100);
        joined.insert(joined.end(), f.begin() + long(head), f.end());
    }
    EXPECT_EQ(joined, sdu);

    // Finishes the write above, so that the two refusals below come from the size checks and not
    // from a write in progress.
    ZB_Dispatch_Run();
    // An empty SDU is refused and not sent as a frame without data; one of 673 bytes is over the
    // outgoing MTU of 672.
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ch->cid, nullptr, chainOf(Bytes{}), false), ZB_L2CAP_CONMAN_DEFAULT);
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ch->cid, nullptr, chainOf(pattern(673)), false), ZB_L2CAP_MTU_EXCEEDED);
    EXPECT_TRUE(logHas("Error, packet too large"));
}

TEST_F(Data, EnhancedRetransmissionSduIsSegmentedWithSarCodes) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl, ZB_L2CAP_MODE_ERTM);
    ASSERT_NE(ch, nullptr);
    ch->dynamicPart->peerParams.maxPduSize = 100; // segments of 94 bytes without FCS
    ch->dynamicPart->peerParams.txWindow = 3;
    const Bytes sdu = pattern(250);
    ASSERT_EQ(ZB_L2CAP_SegmentWriteMBUF(ch, chainOf(sdu)) == ZB_STATUS_SEND_COMPLETE, true);
    auto frames = queued(ch->cid);
    ASSERT_EQ(frames.size(), 3u);
    const uint8_t sar[3] = {ZB_L2CAP_SAR_START, ZB_L2CAP_SAR_CONTINUATION, ZB_L2CAP_SAR_END};
    // The first segment loses 2 of the 94 bytes to the SDU length, so 250 splits into 92, 94 and
    // 64. The queued payload holds just the data; the total of 250 travels beside it in each
    // frame's totalSize.
    const size_t lengths[3] = {92, 94, 64};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i]->packetPosition, sar[i]);
        EXPECT_EQ(frames[i]->totalSize, 250);
        const Bytes f = frameBytes(frames[i]);
        EXPECT_EQ(f.size(), lengths[i]);
        joined.insert(joined.end(), f.begin(), f.end());
    }
    EXPECT_EQ(joined, sdu);

    // 94 bytes are the most that fit in one frame. An unsegmented SDU carries no SDU length, so
    // the 2 bytes taken from a first segment are free for data here.
    const Bytes small = pattern(94);
    ASSERT_EQ(ZB_L2CAP_SegmentWriteMBUF(ch, chainOf(small)) == ZB_STATUS_SEND_COMPLETE, true);
    frames = queued(ch->cid);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3]->packetPosition, ZB_L2CAP_SAR_UNSEGMENTED);

    // The limit here is the PDU size times the peer's window, 100 * 3 = 300. 301 bytes are refused
    // although the channel's outgoing MTU is 672.
    EXPECT_EQ(ZB_L2CAP_SegmentWriteMBUF(ch, chainOf(pattern(301))), ZB_L2CAP_MTU_EXCEEDED);
    EXPECT_TRUE(logHas("Error, packet too large (exceeds MaxPDUSize * window)"));
    EXPECT_EQ(ZB_L2CAP_SegmentWriteMBUF(ch, chainOf(Bytes{})), ZB_L2CAP_CONMAN_DEFAULT);
}

// ---- Write in progress and completion ---------------------------------------------------

TEST_F(Data, WriteIsRefusedOnMissingOrClosedChannels) {
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, 0x0140, nullptr, chainOf(pattern(4)), false), ZB_STATUS_CID_NOT_FOUND);
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    for (uint8_t state : {0, 1, 2, 6, 7}) {
        ch->dynamicPart->state = state;
        EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(4)), false),
                  ZB_STATUS_CID_NOT_FOUND)
            << int(state);
    }
    EXPECT_TRUE(logHas("ZB_L2CAP_WriteMBUF, channel is not OPEN (6)"));
    // Writing is possible in states 3 and 5 as well as in the open state 4, which is wider than
    // delivery: state 3 drops incoming data.
    for (uint8_t state : {3, 4, 5}) {
        ch->dynamicPart->state = state;
        // Taken at once: with report-immediate that is 412 and nothing stays pending.
        EXPECT_EQ(ZB_L2CAP_WriteMBUF(nullptr, ch->cid, nullptr, chainOf(pattern(4)), true), ZB_STATUS_SEND_COMPLETE)
            << int(state);
        // Empties the queue, so that each state starts with the same room.
        BT_L2CAP_Queue_Flush(ch->cid);
    }
    // The refused writes were given writeDone, and it must not be called for them: the return
    // value is the whole answer.
    EXPECT_TRUE(g_done.empty());
}

TEST_F(Data, ImmediateCompletionComesAfterTheWriteReturnedAndBlocksASecondWrite) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    ZB_MBUF* m = chainOf(pattern(30));
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, m, false), ZB_OK);
    // The frame is already queued, but the completion is deferred, so an owner may write again
    // from its callback without nesting inside its own call. Until the callback has run the
    // channel counts as busy, which the next write shows.
    EXPECT_TRUE(g_done.empty()) << "not from inside the write call";
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(4)), false),
              ZB_STATUS_WRITE_IN_PROGRESS);
    ZB_Dispatch_Run();
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].cid, ch->cid);
    EXPECT_EQ(g_done[0].buffer, m);
    // Counts the caller's 30 bytes without the 4-byte header, and so does bytesWritten.
    EXPECT_EQ(g_done[0].length, 30);
    EXPECT_EQ(g_done[0].status, ZB_OK);
    EXPECT_EQ(ch->bytesWritten, 30u);
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(4)), false), ZB_OK);
}

TEST_F(Data, ReportImmediateAnswers412WithoutCompletionAndAFullQueueStillCompletesLater) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl, ZB_L2CAP_MODE_BASIC, 2);
    // The queue holds two frames. After this one there is still room, so the write is finished on
    // return and leaves nothing pending, which is why the next write is accepted without a
    // completion in between.
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(8)), true), ZB_STATUS_SEND_COMPLETE);
    ZB_Dispatch_Run();
    EXPECT_TRUE(g_done.empty()) << "412 is the completion";
    // The second frame fills the queue: the write is pending and completes.
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(8)), true), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(8)), true), ZB_STATUS_WRITE_IN_PROGRESS);
    // Stands in for the queue's notice that there is room again. Exactly one completion results,
    // for the second write; the first was answered by its return value.
    EXPECT_EQ(ZB_ChanMan_CompleteWrite(ch->cid), ZB_OK);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].length, 8);
}

TEST_F(Data, FullQueueKeepsTheWritePendingUntilTheRoomNotification) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl, ZB_L2CAP_MODE_BASIC, 1);
    // The only slot is now taken. The write succeeds, but its completion is held back to stop the
    // owner from writing into a full queue.
    ASSERT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(8)), false), ZB_OK);
    ZB_Dispatch_Run();
    EXPECT_TRUE(g_done.empty()) << "queue now full: completes when a frame leaves";
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(8)), false),
              ZB_STATUS_WRITE_IN_PROGRESS);
    // Completes the write without removing the frame. The queue is therefore still full for the
    // next write, which passes the pending check and fails in the writer.
    EXPECT_EQ(ZB_ChanMan_CompleteWrite(ch->cid), ZB_OK);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].length, 8);
    // Queue still full: the writer's frame is refused and nothing stays pending.
    EXPECT_EQ(ZB_L2CAP_WriteMBUF(writeDone, ch->cid, nullptr, chainOf(pattern(8)), false),
              ZB_STATUS_WRITE_IN_PROGRESS);
    // The status is the same as for a second write during a pending one. The cleared callback
    // tells them apart: this write was undone, so no completion will follow.
    EXPECT_EQ(ch->writeCompleteCb, nullptr);
    EXPECT_EQ(ZB_ChanMan_CompleteWrite(0x0140), ZB_STATUS_CID_NOT_FOUND);
    // Clearing on an unknown CID only logs, and the log shows the CID in decimal: 0x0140 is 320.
    ZB_ChanMan_ClearPendingWrite(0x0140);
    EXPECT_TRUE(logHas("Invalid CID 320"));
}

TEST_F(Data, WriteToAddrWrapsAPlainBuffer) {
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    const Bytes b = pattern(12);
    struct Case {
        ZB_L2CAP_WRITE_COMPLETE_CB cb;
        const uint8_t* buffer;
        uint16_t length;
    };
    // Each case leaves out one thing that the call requires: the callback, the buffer, or a length
    // above zero.
    for (const Case& c : {Case{nullptr, b.data(), 12}, Case{writeDone, nullptr, 12}, Case{writeDone, b.data(), 0}})
        EXPECT_EQ(ZB_L2CAP_WriteMBUFToAddr(c.cb, ch->cid, nullptr, c.buffer, c.length), ZB_STATUS_INVALID_PARAMETERS);
    const uint8_t stranger[6] = {9, 9, 9, 9, 9, 9};
    // An address without a link is refused before the CID is looked at. A null address skips that
    // step, so the call after it fails on the CID instead.
    EXPECT_EQ(ZB_L2CAP_WriteMBUFToAddr(writeDone, ch->cid, stranger, b.data(), 12), ZB_STATUS_NOT_CONNECTED);
    EXPECT_TRUE(logHas("Invalid address."));
    EXPECT_EQ(ZB_L2CAP_WriteMBUFToAddr(writeDone, 0x0140, nullptr, b.data(), 12), ZB_STATUS_CID_NOT_FOUND);

    ASSERT_EQ(ZB_L2CAP_WriteMBUFToAddr(writeDone, ch->cid, address, b.data(), 12), ZB_OK);
    ZB_Dispatch_Run();
    ASSERT_EQ(g_done.size(), 1u);
    // The owner gets back the pointer it passed in and never sees the buffer that was wrapped
    // around it.
    EXPECT_EQ(g_done[0].buffer, b.data());
    EXPECT_EQ(g_done[0].length, 12);
    auto frames = queued(ch->cid);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes f = frameBytes(frames[0]);
    EXPECT_EQ(Bytes(f.begin() + 4, f.end()), b);
}

// ---- Delivery ---------------------------------------------------------------------------------

struct Delivered {
    uint16_t cid;
    Bytes data;
    void* extra;
    // Tells which callback delivered the data, as the plain and the extended one record into the
    // same list.
    bool ex;
};
std::vector<Delivered> g_rx;
void rxCb(uint16_t cid, const uint8_t* d, uint16_t n) { g_rx.push_back({cid, Bytes(d, d + n), nullptr, false}); }
void rxExCb(uint16_t cid, const uint8_t* d, uint16_t n, void* extra) {
    g_rx.push_back({cid, Bytes(d, d + n), extra, true});
}
// This callback is given the link but no CID, so 0 is recorded. The group callback below stores
// its PSM in the same field.
void fixedRxCb(ZB_HCI_CONNECTION*, const uint8_t* d, uint16_t n) { g_rx.push_back({0, Bytes(d, d + n), nullptr, false}); }
void groupRx(uint16_t psm, const uint8_t* d, uint16_t n) { g_rx.push_back({psm, Bytes(d, d + n), nullptr, false}); }

TEST_F(Data, DynamicDeliveryNeedsAnOpenChannelAndPrefersTheExtendedCallback) {
    g_rx.clear();
    const Bytes b = pattern(9);
    ZB_L2CAP_DeliverData(0x0140, b.data(), 9);
    EXPECT_TRUE(logHas("Data received for invalid CID 320, ignoring packet"));
    ZB_L2CAP_CHANNEL* ch = openChannel(acl);
    ch->receiveCb = rxCb;
    ch->dynamicPart->state = 3;
    ZB_L2CAP_DeliverData(ch->cid, b.data(), 9);
    ZB_L2CAP_DeliverDataEx(ch->cid, b.data(), 9, nullptr);
    EXPECT_TRUE(logHas("Data received for connection not in OPEN state, ignoring packet with cid"));
    EXPECT_TRUE(g_rx.empty());
    // Dropped packets are not counted either; the total of 18 at the end is the two accepted
    // deliveries of 9 bytes each.
    EXPECT_EQ(ch->bytesReceived, 0u);

    ch->dynamicPart->state = 4;
    ZB_L2CAP_DeliverData(ch->cid, b.data(), 9);
    // receiveCb stays set, so the delivery below could use either of the two. The extended one is
    // chosen and gets the extra pointer unchanged.
    ch->receiveCbEx = rxExCb;
    int marker = 0;
    ZB_L2CAP_DeliverDataEx(ch->cid, b.data(), 9, &marker);
    ASSERT_EQ(g_rx.size(), 2u);
    EXPECT_FALSE(g_rx[0].ex);
    EXPECT_TRUE(g_rx[1].ex);
    EXPECT_EQ(g_rx[1].extra, &marker);
    EXPECT_EQ(g_rx[1].data, b);
    EXPECT_EQ(ch->bytesReceived, 18u);
}

TEST_F(Data, FixedDataOnALinkTheChannelDoesNotAllowDisconnectsIt) {
    g_rx.clear();
    ZB_L2CAP_CHANNEL* att = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_ATT, ZB_L2CAP_LINK_MASK_LE, 15, 5, &att, fixedRxCb), ZB_OK);
    const Bytes b = pattern(5);
    ZB_L2CAP_DeliverFixedData(le, ZB_L2CAP_CID_ATT, b.data(), 5);
    ASSERT_EQ(g_rx.size(), 1u);
    // The channel was allocated for LE links only, mask 2, and this link is of kind 1. The data is
    // dropped before the callback, and a disconnect of the link is attempted.
    ZB_L2CAP_DeliverFixedData(acl, ZB_L2CAP_CID_ATT, b.data(), 5);
    EXPECT_EQ(g_rx.size(), 1u);
    EXPECT_TRUE(logHas("Fixed Channel 0x00000004 on wrong physical link 0x00000001, should be 0x00000002"));
    // HCI is not running here, so the disconnect cannot be issued.
    EXPECT_TRUE(logHas("Disconnect failed with status"));
    ZB_L2CAP_DeliverFixedData(le, 0x0030, b.data(), 5);
    EXPECT_TRUE(logHas("Can't find channel 48, dropping packet."));
}

TEST_F(Data, ConnectionlessDataGoesToEveryEntryOfItsPsm) {
    g_rx.clear();
    uint16_t count = 0;
    ZB_L2CAP_GROUP_ENTRY* table = ZB_GroupMan_GetTable(&count);
    ASSERT_GE(count, 3);
    // Fills the live table directly. Slots 0 and 2 share a PSM with another one between them, so
    // the search has to go on after its first match and skip the entry that differs.
    table[0] = {0x1001, groupRx};
    table[1] = {0x1003, groupRx};
    table[2] = {0x1001, groupRx};
    // The first two bytes are the PSM 0x1001, low byte first. With three bytes of data the packet
    // is just below the accepted size, and one more byte gets it through.
    const Bytes five = {0x01, 0x10, 1, 2, 3};
    ZB_GroupMan_Recv(five.data(), 5);
    EXPECT_TRUE(g_rx.empty()) << "5 bytes or less are ignored";
    const Bytes six = {0x01, 0x10, 1, 2, 3, 4};
    ZB_GroupMan_Recv(six.data(), 6);
    ASSERT_EQ(g_rx.size(), 2u);
    EXPECT_EQ(g_rx[0].cid, 0x1001);
    // The PSM is taken off before delivery, so of the six bytes each of the two owners gets the
    // last four.
    EXPECT_EQ(g_rx[0].data, (Bytes{1, 2, 3, 4}));
}

} // namespace
