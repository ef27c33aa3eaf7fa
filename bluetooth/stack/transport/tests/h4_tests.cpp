/*
 * Runs the H4 transports against fakes: bytes go in through deliverBytes, packets go out through
 * sendRequest, and the shared recorder rec() shows what reached HCI, the driver, the trace or the
 * completion path. The parameterized H4Test cases check behavior common to three transports and
 * branch where H4 differs from H4BC and VIRT, mainly in error recovery. The plain fixtures below
 * pick a transport themselves for queueing, segmentation, repeated resets, tracing and wake
 * signalling. Time moves through advanceMs, which also lets queued completions arrive, and a few
 * cases sleep in real time too. A transport has to be initialized after its fakes are installed.
 */
#include "bluetooth/stack/transport/zb_h4.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bluetooth/stack/transport/tests/transport_test_support.h"

namespace {

using namespace kelp_tp_test;
using Bytes = std::vector<uint8_t>;

// HCI_Command_Complete as it arrives on the line: indicator 4, event 0x0E, 4 parameter bytes, then
// one command credit, opcode 0x0C03 low byte first, and status 0. The recorder keeps packets
// without the indicator, so comparisons start at 0x0E.
const Bytes kResetComplete = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
// Differs from kResetComplete only in the last byte, the status, which is what decides whether a
// resync ends.
const Bytes kResetFailed = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x01};
const Bytes kResetCommand = {0x01, 0x03, 0x0C, 0x00};

// Each TEST_P body runs once per transport, with t_ already past initialization when the body
// starts.
class H4Test : public ::testing::TestWithParam<const HciTransport_t*> {
protected:
    void SetUp() override { start(GetParam()); }
    void TearDown() override {
        removeFakes();
        setFakeTxSize(4096);
    }
    // Checks the startup rule on the way: init answers pending, isReady stays pending, and 500 ms
    // later it turns to ZB_OK. A failed ASSERT only leaves this function, but since SetUp calls
    // it, GoogleTest then skips the test body.
    void start(const HciTransport_t* t) {
        t_ = t;
        installFakes(t);
        ASSERT_EQ(t_->init(), ZB_STATUS_INITIALIZATION_PENDING);
        EXPECT_EQ(t_->isReady(), ZB_STATUS_INITIALIZATION_PENDING);
        advanceMs(500);
        ASSERT_EQ(t_->isReady(), ZB_OK);
    }
    // The result is the number of bytes the receiver wants next. Inside a payload that is what is
    // still missing; at a packet boundary, and after a rejected header or indicator, it is 5.
    uint16_t deliver(const Bytes& b) { return t_->deliverBytes(b.data(), uint32_t(b.size())); }
    ZB_H4RxSnapshot snap() const { return ZB_H4_Snapshot(t_->kind); }
    // H4 resynchronizes by sending HCI_Reset itself, while H4BC and VIRT report a Hardware Error
    // event and wait for the stack to send the reset. Tests branch on this.
    bool recovers() const { return t_->kind != ZB_TRANSPORT_KIND_H4; }
    const HciTransport_t* t_ = nullptr;
};

// The transport's own name becomes the test suffix, so it must be unique and made of characters
// GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Family, H4Test,
                         ::testing::Values(&ZB_H4Transport, &ZB_H4BCTransport, &ZB_VirtTransport),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_P(H4Test, TwoPacketsAndHalfAThirdInOneDelivery) {
    Bytes b = {0x04, 0x0E, 0x01, 0x05,                   // event, 1 parameter
               0x02, 0x41, 0x20, 0x02, 0x00, 0xAA, 0xBB, // ACL, 2 bytes
               0x02, 0x41, 0x20, 0x0A, 0x00, 0x01, 0x02}; // ACL, 2 of 10 bytes
    // The third packet announces 10 payload bytes and brings 2, hence 8. The two complete ones are
    // handed up within the same call.
    EXPECT_EQ(deliver(b), 8);
    ASSERT_EQ(rec().received.size(), 2u);
    EXPECT_EQ(rec().received[0].type, 4);
    EXPECT_EQ(rec().received[0].bytes, (Bytes{0x0E, 0x01, 0x05}));
    EXPECT_EQ(rec().received[1].type, 2);
    EXPECT_EQ(rec().received[1].bytes, (Bytes{0x41, 0x20, 0x02, 0x00, 0xAA, 0xBB}));
    // Byte by byte, the rest completes the third.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(deliver({uint8_t(i)}), 7 - i);
    // The eighth missing byte closes the packet and the count returns to 5. The recorded size is 4
    // header bytes plus 10 of payload, 14.
    EXPECT_EQ(deliver({0x07}), 5);
    ASSERT_EQ(rec().received.size(), 3u);
    EXPECT_EQ(rec().received[2].bytes.size(), 14u);
}

TEST_P(H4Test, AclLengthLimit) {
    // 2028 payload bytes (total 2032) fit.
    Bytes ok = {0x02, 0x01, 0x00, 0xEC, 0x07};
    // The length field EC 07 is low byte first, 0x07EC = 2028. The 5 bytes before the payload are
    // the indicator and the 4-byte header; the limit counts the header but not the indicator.
    ok.resize(5 + 2028, 0x55);
    EXPECT_EQ(deliver(ok), 5);
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].bytes.size(), 2032u);
    // 2029 is a bogus length.
    EXPECT_EQ(deliver({0x02, 0x01, 0x00, 0xED, 0x07}), 5);
    EXPECT_EQ(snap().state, ZB_H4_STATE_ERROR);
    EXPECT_TRUE(logHas("RxPacketHeader - bogus packet length (2033)"));
}

// Every packet type has its own header and length field: each one comes
// out whole, and the event behind it in the same delivery still parses.
TEST_P(H4Test, EachPacketTypeIsCutByItsOwnLengthField) {
    struct Case {
        const char* name;
        Bytes packet; // indicator, header, payload
    };
    const std::vector<Case> cases = {
        {"command: 3-byte header, length in its third byte", {0x01, 0x03, 0x0C, 0x02, 0xAA, 0xBB}},
        {"ACL: 4-byte header, 16-bit length", {0x02, 0x41, 0x20, 0x03, 0x00, 0x01, 0x02, 0x03}},
        {"SCO: 3-byte header, length in its third byte", {0x03, 0x06, 0x00, 0x03, 0x11, 0x22, 0x33}},
        {"event: 2-byte header, length in its second byte", {0x04, 0x13, 0x02, 0x01, 0x00}},
    };
    const Bytes event = {0x04, 0x0E, 0x01, 0x05};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the recorder is emptied for each; otherwise the count of
        // 2 would hold only for the first.
        rec().received.clear();
        Bytes line = c.packet;
        line.insert(line.end(), event.begin(), event.end());
        EXPECT_EQ(deliver(line), 5);
        ASSERT_EQ(rec().received.size(), 2u);
        EXPECT_EQ(rec().received[0].type, c.packet[0]);
        EXPECT_EQ(rec().received[0].bytes, Bytes(c.packet.begin() + 1, c.packet.end()));
        EXPECT_EQ(rec().received[1].bytes, (Bytes{0x0E, 0x01, 0x05}));
    }
}

TEST_P(H4Test, ZeroLengthEventCompletesAtOnce) {
    // With no payload to wait for, the packet has to be finished by its header; the result 5 shows
    // that the receiver is already looking for the next indicator.
    EXPECT_EQ(deliver({0x04, 0x3E, 0x00}), 5);
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].bytes, (Bytes{0x3E, 0x00}));
}

TEST_P(H4Test, SendFraming) {
    // The payload is set once for all requests, and the third argument of sendRequest says how
    // much of it is used: 0 for the command, 2 for the ACL and SCO packets.
    rec().payload = {0x11, 0x22};
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
    // The second argument goes out low byte first, so 0x2041 becomes 41 20. ACL then carries a
    // two-byte length (02 00), SCO a single byte (02).
    EXPECT_EQ(t_->sendRequest(2, 0x2041, 2), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(t_->sendRequest(3, 0x0006, 2), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(t_->sendRequest(7, 0x01F0, 0), ZB_HCI_TX_COMPLETE);
    ASSERT_EQ(rec().writes.size(), 4u);
    EXPECT_EQ(rec().writes[0], kResetCommand);
    EXPECT_EQ(rec().writes[1], (Bytes{0x02, 0x41, 0x20, 0x02, 0x00, 0x11, 0x22}));
    EXPECT_EQ(rec().writes[2], (Bytes{0x03, 0x06, 0x00, 0x02, 0x11, 0x22}));
    // The QMX size-limit packet: 3 bytes on H4BC, 4 elsewhere.
    if (t_->kind == ZB_TRANSPORT_KIND_H4BC)
        EXPECT_EQ(rec().writes[3], (Bytes{0x07, 0xF0, 0x01}));
    else
        EXPECT_EQ(rec().writes[3], (Bytes{0x07, 0xF0, 0x01, 0x00}));
    // A failing write is handed back unchanged.
    rec().writeAnswer = ZB_HCITRANS_IO_ERROR;
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_HCITRANS_IO_ERROR);
}

TEST_P(H4Test, UnknownIndicator) {
    // The four bytes behind the bad indicator form a valid event, yet it is discarded with the
    // rest of the delivery and never reaches HCI.
    EXPECT_EQ(deliver({0x05, 0x04, 0x0E, 0x01, 0x05}), 5);
    EXPECT_TRUE(logHas("unknown packet type received 5"));
    EXPECT_EQ(snap().state, ZB_H4_STATE_ERROR);
    if (!recovers()) {
        // Nothing reaches HCI; 500 ms later HCI_Reset goes out.
        EXPECT_TRUE(rec().received.empty());
        EXPECT_TRUE(snap().resync);
        EXPECT_EQ(t_->sendRequest(2, 0x0001, 0), ZB_STATUS_RESET_IN_PROGRESS);
        advanceMs(500);
        ASSERT_EQ(rec().writes.size(), 1u);
        EXPECT_EQ(rec().writes[0], kResetCommand);
        // A failed reset is dropped; the reset is sent again 500 ms later.
        deliver(kResetFailed);
        EXPECT_EQ(rec().resets, 0);
        EXPECT_TRUE(rec().received.empty());
        advanceMs(500);
        EXPECT_EQ(rec().writes.size(), 2u);
        // This reset was the transport's own, so its answer is consumed: resets counts it, HCI
        // receives nothing, and requests are accepted again.
        deliver(kResetComplete);
        EXPECT_EQ(rec().resets, 1);
        EXPECT_TRUE(rec().received.empty());
        EXPECT_FALSE(snap().resync);
        EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
        return;
    }
    // H4BC and VIRT: a Hardware Error event with code 240 goes to HCI.
    ASSERT_EQ(rec().received.size(), 1u);
    EXPECT_EQ(rec().received[0].type, 4);
    EXPECT_EQ(rec().received[0].bytes, (Bytes{0x10, 0x01, 0xF0}));
    EXPECT_TRUE(snap().recovering);
    EXPECT_TRUE(logHas("RxErrorDetected:240"));
    // Only commands pass while recovering; the stack's reset resumes reception.
    EXPECT_EQ(t_->sendRequest(2, 0x0001, 0), ZB_STATUS_RESET_IN_PROGRESS);
    // Accepting the command is also what moves the receiver from the error state back to waiting
    // for an indicator. Recovery itself lasts until the reset's answer arrives.
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(snap().state, ZB_H4_STATE_INDICATOR);
    // An ACL packet is dropped and the next packet still parsed.
    deliver({0x02, 0x01, 0x00, 0x01, 0x00, 0x99});
    EXPECT_EQ(rec().received.size(), 1u);
    // Here the stack sent the reset, so unlike on H4 its answer is passed up. The same ACL packet
    // that was dropped before is then delivered as the third.
    deliver(kResetComplete);
    ASSERT_EQ(rec().received.size(), 2u);
    EXPECT_EQ(rec().received[1].bytes, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_FALSE(snap().recovering);
    deliver({0x02, 0x01, 0x00, 0x01, 0x00, 0x99});
    EXPECT_EQ(rec().received.size(), 3u);
}

TEST_P(H4Test, PacketTimeout) {
    // Stops halfway through the two-byte event header, so the packet can end only by timeout: 1000
    // ms on H4, 2000 ms on the recovering transports, which report it with code 241 instead of
    // 240.
    deliver({0x04, 0x0E});
    advanceMs(recovers() ? 2000 : 1000);
    if (!recovers()) {
        EXPECT_TRUE(logHas("Timed out while receiving a packet"));
        EXPECT_TRUE(snap().resync);
    } else {
        EXPECT_TRUE(logHas("Timed out while receiving a packet. Current state:2"));
        ASSERT_EQ(rec().received.size(), 1u);
        EXPECT_EQ(rec().received[0].bytes, (Bytes{0x10, 0x01, 241}));
    }
}

TEST_P(H4Test, RoutingSuspended) {
    // The operation is optional and its pointer may be null, so it is tested before the call.
    if (!t_->suspendRxRouting) GTEST_SKIP() << "no such operation";
    t_->suspendRxRouting();
    deliver({0x04, 0x0E, 0x01, 0x05});
    EXPECT_TRUE(rec().received.empty());
    // Suspension withholds packets but does not stop parsing: the event was consumed up to its
    // end, so reception stays aligned.
    EXPECT_EQ(snap().state, ZB_H4_STATE_INDICATOR);
}

TEST_P(H4Test, CompletionsAreQueued) {
    // txDone of an asynchronous write is reported through the dispatcher.
    rec().writeAnswer = ZB_OK;
    EXPECT_EQ(t_->sendRequest(1, 0x0C03, 0), ZB_OK);
    static uint8_t buffer[4096];
    t_->txDone(buffer, sizeof buffer, ZB_OK);
    EXPECT_TRUE(rec().completed.empty());
    advanceMs(100);
    ASSERT_EQ(rec().completed.size(), 1u);
    EXPECT_EQ(rec().completed[0], std::make_pair(uint8_t(1), ZB_STATUS(ZB_OK)));
}

class H4BacklogTest : public FakesTest {};
class H4BCTest : public FakesTest {};
class H4ResyncTest : public FakesTest {};

// A quiet line costs nothing: no reset goes out however long it stays idle.
// A reset that gets no answer within 2 s is sent again.
TEST_F(H4ResyncTest, QuietLineSendsNothingAndAnUnansweredResetIsRepeated) {
    installFakes(&ZB_H4Transport);
    ASSERT_EQ(ZB_H4Transport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    advanceMs(500);
    // Goes 100 ms beyond the idle timer, whose constant is multiplied by 100 to get milliseconds.
    advanceMs(uint32_t(ZB_H4_TIMER_IDLE) * 100 + 100);
    EXPECT_TRUE(rec().writes.empty()) << "an idle line was reset";
    EXPECT_EQ(ZB_H4Transport.isReady(), ZB_OK);

    const uint8_t bad = 0x09;
    ZB_H4Transport.deliverBytes(&bad, 1);
    advanceMs(500);
    ASSERT_EQ(rec().writes.size(), 1u);
    EXPECT_EQ(rec().writes[0], kResetCommand);
    // Separate from the 500 ms retry after a failed answer: here no answer comes at all. Although
    // two resets went out, the single answer below ends the resync and is counted once.
    advanceMs(2000);
    ASSERT_EQ(rec().writes.size(), 2u) << "the unanswered reset was not repeated";
    EXPECT_EQ(rec().writes[1], kResetCommand);
    ZB_H4Transport.deliverBytes(kResetComplete.data(), uint32_t(kResetComplete.size()));
    EXPECT_EQ(rec().resets, 1);
    ZB_H4_SetCallsForTesting(nullptr);
}

TEST_F(H4BacklogTest, AsynchronousDriverQueuesTwoPackets) {
    installFakes(&ZB_H4Transport);
    ASSERT_EQ(ZB_H4Transport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    advanceMs(500);
    rec().writeAnswer = ZB_OK;
    rec().payload = {0xAB};
    // The first request occupies the driver, the next two wait in the backlog, and the fourth
    // finds it full. Only one write has been made so far.
    EXPECT_EQ(ZB_H4Transport.sendRequest(1, 0x0C03, 0), ZB_OK);
    EXPECT_EQ(ZB_H4Transport.sendRequest(2, 0x0001, 1), ZB_OK);
    EXPECT_EQ(ZB_H4Transport.sendRequest(3, 0x0002, 1), ZB_OK);
    EXPECT_EQ(ZB_H4Transport.sendRequest(2, 0x0001, 1), ZB_BUSY_FAIL);
    EXPECT_TRUE(logHas("ZB_HCIIfc_Send_Req, busy fail"));
    ASSERT_EQ(rec().writes.size(), 1u);
    static uint8_t buffer[4096];
    // Each txDone finishes the current packet and lets the next waiting one out: the first
    // releases the ACL packet, the second the SCO packet, and the third completes the last. Order
    // is kept in both writes and completions.
    ZB_H4Transport.txDone(buffer, sizeof buffer, ZB_OK);
    ZB_H4Transport.txDone(buffer, sizeof buffer, ZB_OK);
    ZB_H4Transport.txDone(buffer, sizeof buffer, ZB_OK);
    ASSERT_EQ(rec().writes.size(), 3u);
    EXPECT_EQ(rec().writes[1], (Bytes{0x02, 0x01, 0x00, 0x01, 0x00, 0xAB}));
    EXPECT_EQ(rec().writes[2], (Bytes{0x03, 0x02, 0x00, 0x01, 0xAB}));
    advanceMs(100);
    ASSERT_EQ(rec().completed.size(), 3u);
    EXPECT_EQ(rec().completed[1].first, 2);
    EXPECT_EQ(rec().completed[2].first, 3);
    ZB_H4_SetCallsForTesting(nullptr);
}

TEST_F(H4BacklogTest, PacketLargerThanDriverBufferIsSegmented) {
    setFakeTxSize(8);
    installFakes(&ZB_H4Transport);
    ASSERT_EQ(ZB_H4Transport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    rec().payload = Bytes(12, 0x33);
    // Synchronous driver: every chunk goes out within the call.
    EXPECT_EQ(ZB_H4Transport.sendRequest(2, 0x0001, 12), ZB_HCI_TX_COMPLETE);
    // The packet has 1 + 4 + 12 = 17 bytes and the driver takes 8 at a time. The indicator goes
    // alone, and the remaining 16 bytes fill two writes of 8.
    ASSERT_EQ(rec().writes.size(), 3u);
    EXPECT_EQ(rec().writes[0], Bytes{0x02});
    EXPECT_EQ(rec().writes[1].size(), 8u);
    EXPECT_EQ(rec().writes[2].size(), 8u);
    // H4BC does not segment.
    installFakes(&ZB_H4BCTransport);
    ASSERT_EQ(ZB_H4BCTransport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    advanceMs(500);
    EXPECT_EQ(ZB_H4BCTransport.sendRequest(2, 0x0001, 12), ZB_STATUS_INTERNAL_ERROR);
    // The size outlives installFakes, as the H4BC part relies on, so it is put back for the tests
    // that follow.
    setFakeTxSize(4096);
    ZB_H4_SetCallsForTesting(nullptr);
}

TEST_F(H4BCTest, QmxPacketsGoToTheTrace) {
    installFakes(&ZB_H4BCTransport);
    ASSERT_EQ(ZB_H4BCTransport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    advanceMs(500);
    // The byte after the indicator selects the trace type: 1 is traced as 8, 0 as 7. Either way
    // the packet ends after 63 bytes behind the indicator, and HCI sees none of it.
    for (uint8_t first : {uint8_t(1), uint8_t(0)}) {
        Bytes b = {0x07, first};
        b.resize(1 + 63, 0x42);
        EXPECT_EQ(ZB_H4BCTransport.deliverBytes(b.data(), uint32_t(b.size())), 5);
    }
    EXPECT_TRUE(rec().received.empty());
    ASSERT_EQ(rec().traced.size(), 2u);
    EXPECT_EQ(rec().traced[0].type, 8);
    EXPECT_EQ(rec().traced[1].type, 7);
    EXPECT_EQ(rec().traced[0].bytes.size(), 63u);
    // VIRT does not know type 7.
    installFakes(&ZB_VirtTransport);
    ASSERT_EQ(ZB_VirtTransport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    advanceMs(500);
    const uint8_t seven = 0x07;
    ZB_VirtTransport.deliverBytes(&seven, 1);
    EXPECT_TRUE(logHas("VirtualCTRL: unknown packet type received 7"));
    ZB_H4_SetCallsForTesting(nullptr);
}

TEST_F(H4BCTest, WakeLineFollowsTraffic) {
    installFakes(&ZB_H4BCTransport);
    ASSERT_EQ(ZB_H4BCTransport.init(), ZB_STATUS_INITIALIZATION_PENDING);
    EXPECT_TRUE(logHas("Unable to turn on BT)_WAKE signal")); // no wake device here
    advanceMs(500);
    EXPECT_EQ(ZB_H4BCTransport.sendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
    ASSERT_EQ(rec().notes.size(), 1u);
    EXPECT_EQ(rec().notes[0], "H4 wake");
    EXPECT_TRUE(ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4BC).awake);
    // The quiet period consists of 250 ms of real time followed by 200 ms through advanceMs, after
    // which one sleep note has been added.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    advanceMs(200);
    ASSERT_EQ(rec().notes.size(), 2u);
    EXPECT_EQ(rec().notes[1], "H4 sleep");
    EXPECT_EQ(ZB_H4BCTransport.sendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
    ASSERT_EQ(rec().notes.size(), 3u);
    EXPECT_EQ(rec().notes[2], "H4 wake");
    // AP sleep only on the wake-line models.
    EXPECT_EQ(ZB_H4BCTransport.prepareForSleep(), ZB_OK);
    EXPECT_EQ(rec().notes.size(), 3u);
    // prepareForSleep answers ZB_OK in both cases, so only the added note shows that this model
    // setting took effect.
    rec().wakeLineModel = true;
    EXPECT_EQ(ZB_H4BCTransport.prepareForSleep(), ZB_OK);
    ASSERT_EQ(rec().notes.size(), 4u);
    EXPECT_EQ(rec().notes[3], "H4/AP sleep");
    ZB_H4_SetCallsForTesting(nullptr);
}


TEST(H4BCRecoveryDeathTest, UnfinishedRecoveryEndsTheDaemon) {
    // The statement runs in a child process, which keeps the fakes and the exit away from the
    // other tests. The bad indicator starts a recovery that no reset finishes; after 5.1 s of real
    // time, the next received byte is expected to end the process.
    EXPECT_DEATH(
        {
            installFakes(&ZB_H4BCTransport);
            ZB_H4BCTransport.init();
            advanceMs(500);
            const uint8_t bad = 0x05;
            ZB_H4BCTransport.deliverBytes(&bad, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5100));
            const uint8_t event = 0x04;
            ZB_H4BCTransport.deliverBytes(&event, 1);
        },
        "");
}

} // namespace
