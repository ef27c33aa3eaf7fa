#include "bluetooth/stack/transport/zb_h4ds.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/transport_test_support.h"
#include "bluetooth/stack/transport/zb_h4.h"

namespace {

using namespace kelp_tp_test;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t TICK = ZB_H4DS_MSG_TICK, ZERO = ZB_H4DS_MSG_ZERO, WU = ZB_H4DS_MSG_WU, IA = ZB_H4DS_MSG_IA,
                  YMS = ZB_H4DS_MSG_YMS, SYNC = ZB_H4DS_MSG_SYNC, SACK = ZB_H4DS_MSG_SACK,
                  CONF = ZB_H4DS_MSG_CONF, CACK = ZB_H4DS_MSG_CACK;
// A write that is not a message (an H4 packet).
constexpr int PACKET = -1;

Bytes message(uint8_t id) {
    Bytes m(ZB_H4DS_MESSAGE_SIZE);
    EXPECT_TRUE(ZB_H4DS_Message(id, m.data()));
    return m;
}

std::vector<int> wakeSequence() {
    std::vector<int> ids(10, TICK);
    ids.push_back(ZERO);
    ids.push_back(WU);
    return ids;
}

class H4DSTest : public ::testing::Test {
protected:
    const HciTransport_t* t_ = &ZB_H4DSTransport;

    void SetUp() override {
        installFakes(t_);
        ASSERT_EQ(t_->init(), ZB_STATUS_INITIALIZATION_PENDING);
    }
    void TearDown() override { removeFakes(); }

    // Runs what is due now, the sender's runs included.
    static void pump() {
        for (int i = 0; i < 64; ++i) ZB_Dispatch_Run();
    }
    void deliver(const Bytes& b) {
        EXPECT_EQ(t_->deliverBytes(b.data(), uint32_t(b.size())), ZB_STATUS_NONE);
        pump();
    }
    void peer(uint8_t id) { deliver(message(id)); }
    // The writes since the last call, as message ids (PACKET for others).
    std::vector<int> written() {
        std::vector<int> ids;
        for (; seen_ < rec().writes.size(); ++seen_) {
            const Bytes& w = rec().writes[seen_];
            int id = PACKET;
            for (uint8_t m = 2; m <= 10; ++m)
                if (w == message(m)) id = m;
            ids.push_back(id);
        }
        return ids;
    }
    ZB_H4DSSnapshot snap() const { return ZB_H4DS_Snapshot(); }
    // Wakes the controller and establishes the link, as a controller does.
    void establish() {
        pump();
        ASSERT_EQ(written(), wakeSequence());
        peer(IA);
        EXPECT_EQ(written(), (std::vector<int>{SYNC}));
        peer(SACK);
        EXPECT_EQ(written(), (std::vector<int>{CONF}));
        peer(CACK);
        ASSERT_EQ(snap().linkState, ZB_H4DS_LINK_ESTABLISHED);
        ASSERT_EQ(t_->isReady(), ZB_OK);
    }
    // Exits 99 when the wake-ups were not as expected, 98 when the daemon went on.
    void silentController() {
        for (int i = 0; i < 60 && snap().sleepState != ZB_H4DS_DS_PEER_IDLE; ++i) {
            pump();
            advanceMs(300);
        }
        pump();
        int wu = 0, ticks = 0;
        for (int id : written()) {
            wu += id == WU;
            ticks += id == TICK;
        }
        if (snap().sleepState != ZB_H4DS_DS_PEER_IDLE || wu != 50 || ticks != 500) std::_Exit(99);
        // Received bytes raise the event that ends the daemon.
        Bytes b = {0};
        t_->deliverBytes(b.data(), 1);
        pump();
        std::_Exit(98);
    }
    size_t seen_ = 0;
};

TEST_F(H4DSTest, LinkComesUpAfterWakingTheController) {
    EXPECT_EQ(t_->maxPacketSize(), 640);
    EXPECT_EQ(t_->isReady(), ZB_STATUS_INITIALIZATION_PENDING);
    EXPECT_EQ(snap().linkState, ZB_H4DS_LINK_SYNCING);
    // The pending sync needs the controller awake: it is woken first.
    pump();
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_WAKING_PEER);
    ASSERT_EQ(written(), wakeSequence());
    peer(IA);
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_AWAKE);
    // The controller's own sync is acknowledged while syncing.
    peer(SYNC);
    EXPECT_EQ(written(), (std::vector<int>{SYNC, SACK}));
    EXPECT_EQ(t_->isReady(), ZB_STATUS_INITIALIZATION_PENDING);
    peer(SACK);
    EXPECT_EQ(snap().linkState, ZB_H4DS_LINK_CONFIGURING);
    peer(CONF);
    EXPECT_EQ(written(), (std::vector<int>{CONF, CACK}));
    // Without Cack the conf goes again 300 ms later.
    advanceMs(300);
    pump();
    EXPECT_EQ(written(), (std::vector<int>{CONF}));
    peer(CACK);
    EXPECT_EQ(t_->isReady(), ZB_OK);
}

TEST_F(H4DSTest, ScannerSplitMessagesZerosAndForeignBytes) {
    pump();
    written();
    // 0 bytes, then "ia" split 5 + 7, recognised.
    Bytes ia = message(IA);
    deliver({0, 0, 0});
    deliver(Bytes(ia.begin(), ia.begin() + 5));
    EXPECT_EQ(snap().rxState, ZB_H4DS_RX_MESSAGE);
    deliver(Bytes(ia.begin() + 5, ia.end()));
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_AWAKE);
    // A broken preamble: the mismatching byte is looked at again, so the
    // message right behind it still counts.
    Bytes broken = {0x40, 0x0A, 0xF0};
    Bytes sack = message(SACK);
    broken.insert(broken.end(), sack.begin(), sack.end());
    deliver(broken);
    EXPECT_EQ(snap().linkState, ZB_H4DS_LINK_CONFIGURING);
    EXPECT_TRUE(rec().received.empty());
}

TEST_F(H4DSTest, PacketsBeforeTheLinkAreSkippedByteByByte) {
    // Asleep and syncing: an ACL packet is skipped, the "wu" behind it is
    // honoured with "ia" after the wake-up sequence.
    Bytes b = {0x02, 0x01, 0x00, 0x01, 0x00, 0x99};
    Bytes wu = message(WU);
    b.insert(b.end(), wu.begin(), wu.end());
    EXPECT_EQ(t_->deliverBytes(b.data(), uint32_t(b.size())), ZB_STATUS_NONE);
    pump();
    EXPECT_TRUE(rec().received.empty());
    std::vector<int> ids = written();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), IA);
}

TEST_F(H4DSTest, PacketsFlowBothWaysOnceAwake) {
    establish();
    Bytes event = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    Bytes withZeros = {0, 0};
    withZeros.insert(withZeros.end(), event.begin(), event.end());
    deliver(withZeros);
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].type, 4);
    EXPECT_EQ(rec().received[0].bytes, Bytes(event.begin() + 1, event.end()));
    // A garbage byte while established is logged; the bytes behind it go to
    // the H4 machine, which resynchronises on a bad indicator.
    deliver({0x77, 0x09});
    EXPECT_TRUE(logHas("garbage received when searching for new packet identifier"));
    EXPECT_TRUE(ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4DS).resync);

    installFakes(t_);
    seen_ = 0;
    ASSERT_EQ(t_->init(), ZB_STATUS_INITIALIZATION_PENDING);
    establish();
    rec().payload = {0xAA};
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_OK);
    EXPECT_EQ(t_->sendRequest(2, 0x0041, 1), ZB_OK);
    EXPECT_EQ(written(), (std::vector<int>{PACKET, PACKET}));
    EXPECT_EQ(rec().writes.back(), (Bytes{0x02, 0x41, 0x00, 0x01, 0x00, 0xAA}));
    // The driver wrote at once; the completions still come later.
    EXPECT_TRUE(rec().completed.empty());
    pump();
    EXPECT_EQ(rec().completed.size(), 2u);
}

TEST_F(H4DSTest, PacketLimitIs640AndResyncGoesThroughTheLink) {
    establish();
    written();
    // 636 payload bytes (640 in all) fit; 637 do not.
    Bytes ok = {0x02, 0x01, 0x00, 0x7C, 0x02};
    ok.resize(5 + 636, 0x55);
    deliver(ok);
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].bytes.size(), 640u);
    deliver({0x02, 0x01, 0x00, 0x7D, 0x02});
    EXPECT_TRUE(logHas("RxPacketHeader - bogus packet length (641)"));
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_STATUS_RESET_IN_PROGRESS);
    // 500 ms later HCI_Reset goes out through H4DS; its answer ends the resync.
    advanceMs(500);
    pump();
    ASSERT_FALSE(rec().writes.empty());
    EXPECT_EQ(rec().writes.back(), (Bytes{0x01, 0x03, 0x0C, 0x00}));
    deliver({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    EXPECT_EQ(rec().resets, 1);
    EXPECT_FALSE(ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4DS).resync);
}

TEST_F(H4DSTest, PacketUnfinishedAfterOneSecondResynchronises) {
    establish();
    deliver({0x04, 0x0E});
    advanceMs(900);
    pump();
    EXPECT_FALSE(ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4DS).resync);
    advanceMs(100);
    pump();
    EXPECT_TRUE(logHas("Timed out while receiving a packet"));
    EXPECT_TRUE(ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4DS).resync);
    EXPECT_EQ(ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4DS).state, ZB_H4_STATE_ERROR);
}

TEST_F(H4DSTest, BacklogWhileAsleepThenResumeOnIa) {
    establish();
    ASSERT_EQ(t_->prepareForSleep(), ZB_BUSY_FAIL);
    peer(YMS);
    advanceMs(300);
    pump();
    ASSERT_EQ(snap().sleepState, ZB_H4DS_DS_ASLEEP);
    written();
    // Offered while asleep: two wait, the third is refused.
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_OK);
    EXPECT_EQ(t_->sendRequest(1, 0x1001, 0), ZB_OK);
    EXPECT_EQ(t_->sendRequest(1, 0x1002, 0), ZB_BUSY_FAIL);
    EXPECT_TRUE(logHas("ZB_HCIIfc_Send_Req, backlog queue is full, busy fail"));
    EXPECT_TRUE(snap().backlogUsed[0] && snap().backlogUsed[1]);
    pump();
    EXPECT_EQ(written(), wakeSequence());
    EXPECT_TRUE(rec().completed.empty());
    // "ia" resumes transmission: both go out in their order, and complete.
    peer(IA);
    EXPECT_EQ(written(), (std::vector<int>{PACKET, PACKET}));
    EXPECT_EQ(rec().writes[rec().writes.size() - 2], (Bytes{0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(rec().writes.back(), (Bytes{0x01, 0x01, 0x10, 0x00}));
    EXPECT_EQ(rec().completed.size(), 2u);
    EXPECT_FALSE(snap().backlogUsed[0] || snap().backlogUsed[1]);
    // Nothing more for one activity period after "ia": sleep is offered.
    advanceMs(300);
    pump();
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_OFFERED_SLEEP);
    EXPECT_EQ(written(), (std::vector<int>{YMS}));
}

TEST_F(H4DSTest, PeerOffersSleepAndWeSettle) {
    establish();
    written();
    peer(YMS);
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_PEER_OFFERED_SLEEP);
    // Quiet for the activity period: "yms" back, settling, asleep within 200 ms.
    for (int i = 0; i < 6 && snap().sleepState == ZB_H4DS_DS_PEER_OFFERED_SLEEP; ++i) {
        advanceMs(100);
        pump();
    }
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_SETTLING);
    EXPECT_EQ(written(), (std::vector<int>{YMS}));
    advanceMs(200);
    pump();
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_ASLEEP);
    // Host data wakes the controller again.
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_OK);
    pump();
    EXPECT_EQ(written(), wakeSequence());
    peer(IA);
    EXPECT_EQ(written(), (std::vector<int>{PACKET}));
}

TEST_F(H4DSTest, WeOfferSleepWhenIdle) {
    establish();
    written();
    for (int i = 0; i < 10 && snap().sleepState == ZB_H4DS_DS_AWAKE; ++i) {
        advanceMs(100);
        pump();
    }
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_OFFERED_SLEEP);
    EXPECT_EQ(written(), (std::vector<int>{YMS}));
    peer(YMS);
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_SETTLING);
    // Nothing waits to be sent: drained after 100 ms.
    advanceMs(100);
    pump();
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_ASLEEP);
    // A wake request while asleep: the wake-up sequence, then "ia".
    peer(WU);
    std::vector<int> expected = wakeSequence();
    expected.push_back(IA);
    EXPECT_EQ(written(), expected);
}

TEST_F(H4DSTest, PrepareForSleep) {
    // Waking the controller: nothing to do.
    EXPECT_EQ(t_->prepareForSleep(), ZB_OK);
    establish();
    written();
    EXPECT_EQ(t_->prepareForSleep(), ZB_BUSY_FAIL);
    EXPECT_EQ(written(), (std::vector<int>{YMS}));
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_OFFERED_SLEEP);
    peer(YMS);
    advanceMs(300);
    pump();
    ASSERT_EQ(snap().sleepState, ZB_H4DS_DS_ASLEEP);
    EXPECT_EQ(t_->prepareForSleep(), ZB_OK);
    EXPECT_TRUE(written().empty());
}

TEST_F(H4DSTest, SyncWhileEstablishedRestartsTheLink) {
    establish();
    peer(SYNC);
    EXPECT_EQ(snap().linkState, ZB_H4DS_LINK_DEAD);
    EXPECT_EQ(t_->isReady(), ZB_STATUS_INITIALIZATION_PENDING);
}

// Messages from the controller are activity: while it keeps talking, no
// sleep is offered.
TEST_F(H4DSTest, ControllerMessagesKeepTheLinkAwake) {
    establish();
    written();
    for (int i = 0; i < 10; ++i) {
        advanceMs(100);
        pump();
        if (i % 2) peer(TICK);
    }
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_AWAKE);
    EXPECT_TRUE(written().empty()) << "sleep was offered to a controller that kept talking";
}

// The fiftieth wake-up is the last: when its period ends unanswered, the
// controller counts as gone (the next bytes from it end the daemon); there
// is no fifty-first.
TEST_F(H4DSTest, SilentControllerGetsFiftyWakeUpsThenCountsAsGone) {
    for (int i = 0; i < 200 && snap().wakeAttempts < 50; ++i) {
        pump();
        advanceMs(100);
    }
    pump();
    ASSERT_EQ(snap().wakeAttempts, 50);
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_WAKING_PEER);
    for (int i = 0; i < 3; ++i) {
        advanceMs(100);
        pump();
    }
    EXPECT_EQ(snap().sleepState, ZB_H4DS_DS_PEER_IDLE);
    int wu = 0;
    for (int id : written()) wu += id == WU;
    EXPECT_EQ(wu, 50);
}

TEST_F(H4DSTest, SilentControllerEndsTheDaemonAfterFiftyWakeUps) {
    auto ended = [](int status) {
        return !(WIFEXITED(status) && (WEXITSTATUS(status) == 99 || WEXITSTATUS(status) == 98));
    };
    EXPECT_EXIT(silentController(), ended, "");
}

} // namespace
