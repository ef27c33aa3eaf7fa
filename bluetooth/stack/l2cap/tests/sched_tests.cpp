// Transmit scheduler: starvation guard, controller buffer share, fragments
// kept together on their link, controller refusals, stall release, resume
// events, sniff exit on data and the enhanced-retransmission I-frame header.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/txq_sched_support.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

using namespace l2tx_test;

namespace {

uint16_t cidOf(const AclPacket& p) { return uint16_t(p.payload[2] | (p.payload[3] << 8)); }

class Scheduler : public TxFixture {
protected:
    void SetUp() override {
        TxFixture::SetUp();
        a_ = aclLink(0x01, 0x0010);
        b_ = aclLink(0x02, 0x0011);
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
    }
    ZB_HCI_CONNECTION* a_ = nullptr;
    ZB_HCI_CONNECTION* b_ = nullptr;
};

// A queue without service interval is due after more than 4000 ms.
TEST_F(Scheduler, StarvationGuardStartsAfterFourThousandMs) {
    for (uint64_t idle : {4000u, 4001u}) {
        gPackets.clear();
        ZB_L2CAP_CHANNEL* high = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 12);
        ZB_L2CAP_CHANNEL* low = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 3);
        ASSERT_EQ(sendFrame(a_, high->cid, 8), ZB_STATUS_SEND_COMPLETE);
        ASSERT_EQ(sendFrame(a_, low->cid, 8), ZB_STATUS_SEND_COMPLETE);
        low->txQueue->lastService = gNowMs - idle;
        BT_L2CAP_Queue_Service();
        ASSERT_EQ(gPackets.size(), 2u);
        EXPECT_EQ(cidOf(gPackets[0]), idle == 4000 ? high->cid : low->cid) << idle;
        EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_EMPTY);
        completePackets(0x0010, 2);
        BT_L2CAP_Queue_Deregister(high->cid);
        BT_L2CAP_Queue_Deregister(low->cid);
        ZB_ChanMan_FreeChannel(high);
        ZB_ChanMan_FreeChannel(low);
    }
}

struct ShareCase {
    const char* name;
    uint16_t outstanding;
    bool highOnOther; // a priority-11 channel on the other link
    bool allowed;
};

class SchedulerShare : public Scheduler, public ::testing::WithParamInterface<ShareCase> {};

// 8 ACL buffers, two links: each may hold 7 (k = 2, share = 8 - 2 + 1); a
// priority-11 channel on the other link lowers this link's share to 5.
TEST_P(SchedulerShare, EachLinkKeepsBuffersForTheOthers) {
    if (GetParam().highOnOther) openChannel(b_, ZB_L2CAP_MODE_BASIC, 4, 11);
    a_->packetsInController = GetParam().outstanding;
    EXPECT_EQ(BT_L2CAP_Queue_MaySendOnLink(a_, 5), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerShare,
                         ::testing::Values(ShareCase{"six", 6, false, true}, ShareCase{"seven", 7, false, false},
                                           ShareCase{"fourHigh", 4, true, true}, ShareCase{"fiveHigh", 5, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The share follows the priority a queue has now: raised above 10 it holds
// buffers back from the other link; promoted (10) or gone, it no longer does.
TEST_F(Scheduler, TheShareFollowsPriorityChangesAndDeregistration) {
    ZB_L2CAP_CHANNEL* other = openChannel(b_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ASSERT_NE(other, nullptr);
    a_->packetsInController = 5;
    EXPECT_TRUE(BT_L2CAP_Queue_MaySendOnLink(a_, 5));
    ASSERT_EQ(BT_L2CAP_Queue_SetPriority(other->cid, 12, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
    EXPECT_FALSE(BT_L2CAP_Queue_MaySendOnLink(a_, 5));
    ASSERT_EQ(BT_L2CAP_Queue_Promote(other->cid), ZB_OK);
    EXPECT_TRUE(BT_L2CAP_Queue_MaySendOnLink(a_, 5));
    ASSERT_EQ(BT_L2CAP_Queue_SetPriority(other->cid, 25, ZB_L2CAP_TX_NO_SERVICE_INTERVAL), ZB_OK);
    EXPECT_FALSE(BT_L2CAP_Queue_MaySendOnLink(a_, 5));
    ASSERT_EQ(BT_L2CAP_Queue_Deregister(other->cid), ZB_OK);
    EXPECT_TRUE(BT_L2CAP_Queue_MaySendOnLink(a_, 5));
    EXPECT_EQ(other->txQueue, nullptr);
}

TEST_F(Scheduler, PassStopsAtTheShareAndResumesOnReturnedBuffers) {
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_BASIC, 12, 5);
    for (int i = 0; i < 10; ++i) ASSERT_NE(sendFrame(a_, ch->cid, 8), ZB_STATUS_WRITE_IN_PROGRESS);
    BT_L2CAP_Queue_Service();
    EXPECT_EQ(gPackets.size(), 7u);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_HALT);
    EXPECT_EQ(ch->bytesWritten, 7u * 12u);
    completePackets(0x0010, 7);
    BT_L2CAP_Queue_Resume(ZB_L2CAP_RESUME_BUFFERS, 1);
    EXPECT_EQ(gPackets.size(), 10u);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_EMPTY);
}

// A frame longer than one ACL packet goes out as first plus continuations,
// and nothing else on that link comes in between, not even from a higher
// priority queue; another link interleaves freely.
TEST_F(Scheduler, ContinuationsStayTogetherOnTheirLink) {
    ZB_L2CAP_CHANNEL* low = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 2);
    ZB_L2CAP_CHANNEL* high = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 15);
    ZB_L2CAP_CHANNEL* otherLink = openChannel(b_, ZB_L2CAP_MODE_BASIC, 4, 15);
    ASSERT_EQ(sendFrame(a_, low->cid, 2500, 0x11), ZB_STATUS_SEND_COMPLETE);
    gAnswers = {ZB_HCI_TX_COMPLETE, ZB_BUSY_FAIL}; // the first packet, then the transport is busy
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(gPackets.size(), 1u);
    EXPECT_EQ(gPackets[0].boundary, ZB_HCIFLOW_PB_FIRST_FLUSHABLE);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_HALT);
    EXPECT_EQ(ZB_Queue_Count(BT_L2CAP_Queue_GetSystem()->fragmentedQueue), 1u);

    ASSERT_EQ(sendFrame(a_, high->cid, 8, 0x22), ZB_STATUS_SEND_COMPLETE);
    ASSERT_EQ(sendFrame(b_, otherLink->cid, 8, 0x33), ZB_STATUS_SEND_COMPLETE);
    EXPECT_TRUE(BT_L2CAP_Queue_IsReady()); // the pass TxLoop would run now
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(gPackets.size(), 5u);
    std::vector<const AclPacket*> onA;
    for (const AclPacket& p : gPackets)
        if (p.handle == 0x0010) onA.push_back(&p);
    ASSERT_EQ(onA.size(), 4u);
    EXPECT_EQ(cidOf(*onA[0]), low->cid);
    EXPECT_EQ(onA[1]->boundary, ZB_HCIFLOW_PB_CONTINUING);
    EXPECT_EQ(onA[2]->boundary, ZB_HCIFLOW_PB_CONTINUING);
    EXPECT_EQ(onA[0]->payload.size() + onA[1]->payload.size() + onA[2]->payload.size(), 2504u);
    EXPECT_EQ(onA[3]->boundary, ZB_HCIFLOW_PB_FIRST_FLUSHABLE);
    EXPECT_EQ(cidOf(*onA[3]), high->cid);
    EXPECT_EQ(ZB_Queue_Count(BT_L2CAP_Queue_GetSystem()->fragmentedQueue), 0u);
}

TEST_F(Scheduler, OtherWriteFailuresCompleteTheFrame) {
    // A point-to-point write on a broadcast record is refused by HCI.
    ZB_HCI_CONNECTION* broadcast = ZB_HCI_PiconetBroadcastConnection();
    ZB_L2CAP_TX_QUEUE* cl = BT_L2CAP_Queue_Find(ZB_L2CAP_CID_CONNECTIONLESS);
    Request r;
    makeFrame(r, broadcast, ZB_L2CAP_CID_CONNECTIONLESS, 6);
    ASSERT_EQ(BT_L2CAP_Queue_Enqueue(&r.request), ZB_STATUS_SEND_COMPLETE);
    ZB_MBUF_Reset(&r.request.mbuf);
    ASSERT_EQ(sendFrame(a_, ZB_L2CAP_CID_CONNECTIONLESS, 6), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_Service();
    EXPECT_EQ(ZB_Queue_Count(cl->frames), 0u);
    ASSERT_EQ(gPackets.size(), 1u);
    EXPECT_EQ(gPackets[0].handle, 0x0010);
}

TEST_F(Scheduler, ClearingAStallReadiesTheQueueAndTheNextPassSends) {
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 5, ZB_L2CAP_CHANNEL_BRINDLE);
    BT_L2CAP_Queue_SetStalled(a_, 0, true);
    ASSERT_EQ(sendFrame(a_, ch->cid, 8), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_Service();
    EXPECT_TRUE(gPackets.empty());
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_HALT);
    EXPECT_FALSE(BT_L2CAP_Queue_IsReady());
    BT_L2CAP_Queue_SetStalled(a_, 0, false);
    EXPECT_TRUE(BT_L2CAP_Queue_IsReady());
    BT_L2CAP_Queue_Service();
    EXPECT_EQ(gPackets.size(), 1u);
}

struct ResumeCase {
    const char* name;
    bool fromHalt; // else READY
    uint8_t event;
    bool passRuns;
};

class SchedulerResume : public Scheduler, public ::testing::WithParamInterface<ResumeCase> {};

// Returned buffers act only in HALT; link events act unless READY.
TEST_P(SchedulerResume, ActsOnlyInItsStates) {
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 5, ZB_L2CAP_CHANNEL_BRINDLE);
    BT_L2CAP_Queue_SetStalled(a_, 0, true);
    ASSERT_EQ(sendFrame(a_, ch->cid, 8), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_HALT);
    ch->txQueue->stalled = 0;
    if (!GetParam().fromHalt) BT_L2CAP_Queue_SetReady();
    BT_L2CAP_Queue_Resume(GetParam().event, 1);
    EXPECT_EQ(gPackets.size(), GetParam().passRuns ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerResume,
                         ::testing::Values(ResumeCase{"buffersInHalt", true, 0, true},
                                           ResumeCase{"buffersInReady", false, 0, false},
                                           ResumeCase{"modeChangeInHalt", true, 3, true},
                                           ResumeCase{"securityInReady", false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sniff with exit on data: a packet within one sniff interval of the last
// one asks the controller to leave sniff and closes the gate until the mode
// change arrives.
TEST_F(Scheduler, DataWithinASniffIntervalExitsSniff) {
    for (uint64_t gap : {500u, 501u}) {
        gCommands.clear();
        a_->acl.mode = ZB_HCI_MODE_SNIFF;
        a_->acl.sniffExitOnTraffic = 1;
        a_->acl.sniffInterval = 800; // 500 ms
        a_->acl.lastPacketMs = gNowMs - gap;
        a_->acl.active = 0;
        BT_L2CAP_Queue_AclWillSend(a_);
        EXPECT_EQ(a_->acl.active, 1);
        EXPECT_EQ(a_->acl.lastPacketMs, gNowMs);
        const bool exits = gap == 500;
        EXPECT_EQ(gCommands.size(), exits ? 1u : 0u) << gap;
        if (exits) {
            EXPECT_EQ(gCommands[0], ZB_DHCI_EXIT_SNIFF_MODE_OPCODE);
            EXPECT_EQ(a_->acl.mode, ZB_HCI_MODE_SNIFF | ZB_HCI_MODE_CHANGE_PENDING);
        } else {
            EXPECT_EQ(a_->acl.mode, ZB_HCI_MODE_SNIFF);
        }
        ZB_HCIFlow_NumCmdPktsAllowed = 1;
    }
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 5);
    a_->acl.mode = ZB_HCI_MODE_SNIFF | ZB_HCI_MODE_CHANGE_PENDING;
    ASSERT_EQ(sendFrame(a_, ch->cid, 8), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_Service();
    EXPECT_TRUE(gPackets.empty());
    a_->acl.mode = ZB_HCI_MODE_ACTIVE;
    BT_L2CAP_Queue_Resume(ZB_L2CAP_RESUME_MODE_CHANGE, 1);
    EXPECT_EQ(gPackets.size(), 1u);
}

// The I-frame goes out with its header built when taken: length, the peer's
// CID, the control field, the SDU length of a start segment and the FCS.
TEST_F(Scheduler, IFrameHeaderIsBuiltWhenTaken) {
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_ERTM, 4, 5);
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(ch);
    info->fcs = 1;
    Request r;
    r.bytes.assign(30, 0x5C);
    r.request.connection = a_;
    r.request.cid = ch->cid;
    r.request.packetPosition = ZB_L2CAP_SAR_START;
    r.request.totalSize = 100; // the whole SDU
    ZB_MBUF_Init(&r.request.mbuf, 3);
    ZB_MBUF_Append(&r.request.mbuf, r.bytes.data(), 30, ZB_MBUF_REF);
    ASSERT_EQ(BT_L2CAP_Queue_Send(&r.request, a_, ZB_L2CAP_TX_POINT_TO_POINT, ch->cid), ZB_STATUS_SEND_COMPLETE);
    ZB_MBUF_Reset(&r.request.mbuf);
    const uint16_t txSeq = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(ch->txQueue->frames))->txSequence;
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(gPackets.size(), 1u);
    const std::vector<uint8_t>& p = gPackets[0].payload;
    ASSERT_EQ(p.size(), 4u + 2 + 2 + 30 + 2);
    EXPECT_EQ(p[0] | (p[1] << 8), 2 + 2 + 30 + 2);
    EXPECT_EQ(p[2] | (p[3] << 8), info->remoteCid);
    const uint16_t control = uint16_t(p[4] | (p[5] << 8));
    EXPECT_EQ(control & 1, 0);
    EXPECT_EQ((control >> 1) & 0x3F, txSeq & 0x3F);
    EXPECT_EQ(control >> 14, ZB_L2CAP_SAR_START);
    EXPECT_EQ(p[6] | (p[7] << 8), 100);
    EXPECT_EQ(p[8], 0x5C);
    const uint16_t fcs = uint16_t(p[p.size() - 2] | (p[p.size() - 1] << 8));
    EXPECT_TRUE(ZB_L2CAP_CheckFcs(p.data(), 8, p.data() + 8, 30, fcs));
    EXPECT_EQ(ch->bytesWritten, 100u);
}

// Supervisory frames go ahead of queued I-frames.
TEST_F(Scheduler, ErtmSendsSFramesAheadOfIFrames) {
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_ERTM, 4, 5);
    ASSERT_EQ(sendFrame(a_, ch->cid, 10, 0x44), ZB_STATUS_SEND_COMPLETE);
    Request s;
    makeFrame(s, a_, ch->cid, 2, 0x55);
    s.request.totalSize = 6;
    ASSERT_EQ(BT_L2CAP_Queue_SendSFrame(&s.request), ZB_OK);
    ZB_MBUF_Reset(&s.request.mbuf);
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(gPackets.size(), 2u);
    EXPECT_EQ(gPackets[0].payload.size(), 6u); // the S-frame as queued
    EXPECT_EQ(gPackets[0].payload[4], 0x55);
    EXPECT_EQ(ch->bytesWritten, 14u); // S-frames are not counted
}

TEST_F(Scheduler, DumpListsQueuesAndFrames) {
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_ERTM, 4, 5);
    ASSERT_EQ(sendFrame(a_, ch->cid, 10), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_DumpAll();
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    EXPECT_NE(log.find("TxQ State: READY"), std::string::npos);
    EXPECT_NE(log.find("\tnbQueues = 3"), std::string::npos);
    char line[64];
    std::snprintf(line, sizeof line, "\t cid : 0x%08X, address", ch->cid);
    EXPECT_NE(log.find(line), std::string::npos);
    EXPECT_NE(log.find("\t\t iFrames : "), std::string::npos);
    EXPECT_NE(log.find("\t\t dataQueues : "), std::string::npos);
    EXPECT_NE(log.find("\t\t\t payloadMBuf : "), std::string::npos);
    EXPECT_EQ(log.find("Bad format"), std::string::npos);
    if (HasFailure()) std::fprintf(stderr, "%s\n", log.c_str());
}

} // namespace

namespace {

// The real thread: releasing the stack lock with work queued wakes TxLoop,
// which sends under the lock; termination waits until it has left.
TEST_F(Scheduler, TxLoopSendsAfterTheLockIsReleasedAndLeavesOnTerminate) {
    ZB_StackLock_Acquire();
    BT_L2CAP_Queue_Terminate();
    BT_L2CAP_Queue_SetThreadEnabledForTesting(true);
    ASSERT_EQ(BT_L2CAP_Queue_Init(), ZB_OK);
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, ZB_L2CAP_MODE_BASIC, 4, 5);
    ASSERT_EQ(sendFrame(a_, ch->cid, 8), ZB_STATUS_SEND_COMPLETE);
    ZB_StackLock_Release();
    size_t sent = 0;
    for (int i = 0; i < 400 && sent == 0; ++i) {
        ZB_SleepMs(5);
        ZB_StackLock_Acquire();
        sent = gPackets.size();
        ZB_StackLock_Release();
    }
    EXPECT_EQ(sent, 1u);
    ZB_StackLock_Acquire();
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_EMPTY);
    BT_L2CAP_Queue_Terminate();
    EXPECT_EQ(BT_L2CAP_Queue_GetSystem()->running, 0);
    // The fixture's own termination runs without the thread.
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
    ASSERT_EQ(BT_L2CAP_Queue_Init(), ZB_OK);
    ZB_StackLock_Release();
}

} // namespace

namespace {

// One LE buffer; the LE audio path's exempt link skips the readiness gates,
// so the controller refusal 613 reaches the scheduler.
class SchedulerOneLeBuffer : public TxFixture {
protected:
    SchedulerOneLeBuffer() { leCount_ = 1; }
    void SetUp() override {
        TxFixture::SetUp();
        le_ = leLink(0x07, 0x0030);
        ASSERT_NE(le_, nullptr);
        le_->le.audioExempt = 1;
        ch_ = openChannel(le_, ZB_L2CAP_MODE_BASIC, 4, 5);
        ASSERT_NE(ch_, nullptr);
    }
    ZB_HCI_CONNECTION* le_ = nullptr;
    ZB_L2CAP_CHANNEL* ch_ = nullptr;
};

// With an LE packet still in the controller the refusal ends the pass and
// the frame goes out whole in a later pass.
TEST_F(SchedulerOneLeBuffer, RefusalWithLePacketsOutstandingWaitsForBuffers) {
    ASSERT_EQ(sendFrame(le_, ch_->cid, 8, 0x01), ZB_STATUS_SEND_COMPLETE);
    ASSERT_EQ(sendFrame(le_, ch_->cid, 8, 0x02), ZB_STATUS_SEND_COMPLETE);
    BT_L2CAP_Queue_Service();
    ASSERT_EQ(gPackets.size(), 1u);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_HALT);
    EXPECT_EQ(BT_L2CAP_Queue_Count(ch_->cid), 1u);
    completePackets(0x0030, 1);
    BT_L2CAP_Queue_Resume(ZB_L2CAP_RESUME_BUFFERS, 3);
    ASSERT_EQ(gPackets.size(), 2u);
    EXPECT_NE(gPackets[1].boundary, ZB_HCIFLOW_PB_CONTINUING);
    EXPECT_EQ(gPackets[1].payload.size(), 12u);
    EXPECT_EQ(gPackets[1].payload[4], 0x02);
    EXPECT_EQ(BT_L2CAP_Queue_GetState(), ZB_L2CAP_TXQ_EMPTY);
}

// With nothing outstanding anywhere the controller's refusal means the flow
// accounting is broken: a fatal stack error.
TEST_F(SchedulerOneLeBuffer, RefusalWithNothingOutstandingIsFatal) {
    ASSERT_EQ(sendFrame(le_, ch_->cid, 8), ZB_STATUS_SEND_COMPLETE);
    ASSERT_EQ(sendFrame(le_, ch_->cid, 8), ZB_STATUS_SEND_COMPLETE);
    EXPECT_DEATH(
        {
            BT_L2CAP_Queue_Service(); // the first frame takes the one buffer
            le_->packetsInController = 0;
            BT_L2CAP_Queue_SetReady();
            BT_L2CAP_Queue_Service();
        },
        "");
}

} // namespace

namespace {

std::vector<ZB_HCI_CONNECTION*> gHookCalls;
void transmitHook(ZB_HCI_CONNECTION* connection) { gHookCalls.push_back(connection); }

} // namespace

// The one-shot hook rides on the next frame of its channel only, and runs
// from the dispatcher once that frame went to the controller.
TEST_F(Scheduler, TheTransmitHookRunsOnceAfterItsFrameWasSent) {
    gHookCalls.clear();
    ZB_L2CAP_CHANNEL* ch = openChannel(a_, 0, 8, 5);
    ASSERT_NE(ch, nullptr);
    Request first;
    makeFrame(first, a_, ch->cid, 10);
    first.request.transmitHook = transmitHook;
    ASSERT_NE(BT_L2CAP_Queue_Enqueue(&first.request), ZB_STATUS_WRITE_IN_PROGRESS);
    ZB_MBUF_Reset(&first.request.mbuf);
    ASSERT_EQ(sendFrame(a_, ch->cid, 10), ZB_STATUS_SEND_COMPLETE);
    runDispatcher();
    EXPECT_TRUE(gHookCalls.empty()) << "nothing was sent yet";
    BT_L2CAP_Queue_Service();
    EXPECT_TRUE(gHookCalls.empty()) << "not from inside the scheduler's pass";
    runDispatcher();
    ASSERT_EQ(gHookCalls.size(), 1u);
    EXPECT_EQ(gHookCalls[0], a_);
    EXPECT_EQ(gPackets.size(), 2u);
}

