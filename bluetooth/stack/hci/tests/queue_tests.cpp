// The command queue and the expected-event queue, driven through a fake
// transport and a clock the test moves.
#include "bluetooth/stack/hci/zb_hci_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

// ---- Clock ----
uint64_t gNowNs = 0;
// The timebase is installed as 1/1, so a tick counts as one nanosecond and gNowNs needs no
// scaling.
uint64_t fakeTicks() { return gNowNs; }
// Moves the clock and nothing else: 100 ms adds 100,000,000 ns. A deadline that has passed is
// noticed when the test then runs the dispatcher.
void advanceMs(uint64_t ms) { gNowNs += ms * 1000000ull; }
// Reads the time through ZB_Time_Now instead of dividing gNowNs, so expected deadlines are
// computed on the stack's own scale of whole seconds.
uint32_t nowSeconds() {
    ZB_Time t{};
    ZB_Time_Now(&t);
    return t.seconds;
}

// ---- Fake transport ----
struct Sent {
    uint16_t opcode;
    std::vector<uint8_t> params;
};
std::vector<Sent> gSent;
std::vector<ZB_STATUS> gAnswers;  // next answers of sendRequest; 0 when empty

// Records the command before choosing the answer, so gSent also holds commands that the transport
// then refuses. length counts the parameters alone, and they must be copied out during this call.
// Scripted answers are used up from the front; after the last one the fake goes back to ZB_OK.
ZB_STATUS fakeSend(uint8_t packetType, uint16_t opcode, uint16_t length) {
    EXPECT_EQ(packetType, ZB_HCI_PKT_COMMAND);
    Sent s{opcode, std::vector<uint8_t>(length)};
    if (length) ZB_HciIfc_CopyPayload(s.params.data());
    gSent.push_back(s);
    if (gAnswers.empty()) return ZB_OK;
    ZB_STATUS answer = gAnswers.front();
    gAnswers.erase(gAnswers.begin());
    return answer;
}

int gSoftAsserts = 0;
// Installed as the driver's triggerCapture. A soft assert asks for a capture, so counting these
// calls counts soft asserts without ending the process.
ZB_STATUS countCapture(uint32_t) {
    ++gSoftAsserts;
    return ZB_OK;
}

// ---- Waiters ----
struct Delivery {
    ZB_STATUS status;
    int tag;
};
std::vector<Delivery> gDelivered;
// Only the addresses of these elements matter; their values are not read. Tags must stay within 0
// to 7.
int gTagOf[8];

// The callback slot carries a tag through the queue: the index into gTagOf.
void recordDecoder(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* reader) {
    // The waiters in this suite are told of failures, never of a real answer, so the reader must
    // be present but have no bytes left.
    EXPECT_EQ(ByteStream_NumReadBytesAvail(*reader), 0);
    // Undoes tagCallback by pointer subtraction: &gTagOf[3] minus gTagOf gives tag 3.
    int tag = int(reinterpret_cast<int*>(callback) - gTagOf);
    gDelivered.push_back({status, tag});
}

// The result points at an int, not at code. It may be carried and compared but must never be
// called, which is why these records need a decoder that treats it as data.
ZB_HCI_Callback tagCallback(int tag) { return reinterpret_cast<ZB_HCI_Callback>(&gTagOf[tag]); }

struct TimeoutCall {
    ZB_STATUS status;
    uint16_t opcode;
    uint8_t subcode;
};
std::vector<TimeoutCall> gTimeouts;
void timeoutHook(ZB_STATUS status, uint16_t opcode, uint8_t subcode) { gTimeouts.push_back({status, opcode, subcode}); }

// Given to the dispatcher as its timer function. Nothing is armed, so due work runs only when a
// case calls ZB_Dispatch_Run or ZB_Dispatch_RunPending.
void noTimer(uint32_t) {}

// The log is the process's: a test looks at what its case wrote.
using support_test::logCount;
std::string logText() { return support_test::caseLog(); }

// Builds a packet type byte, the opcode low byte first, a one-byte parameter count, then the
// parameters. Opcode 0x0C18 with {0x00, 0x20} becomes the type followed by 18 0C 02 00 20, with
// *length set to 6. The buffer comes from ZB_Malloc and belongs to the caller until it is handed
// to the queue.
uint8_t* makePacket(uint16_t opcode, std::vector<uint8_t> params, uint16_t* length) {
    *length = uint16_t(params.size() + 4);
    auto* p = static_cast<uint8_t*>(ZB_Malloc(*length));
    p[0] = ZB_HCI_PKT_COMMAND;
    p[1] = uint8_t(opcode);
    p[2] = uint8_t(opcode >> 8);
    // The count has one byte, so params must not exceed 255 entries.
    p[3] = uint8_t(params.size());
    if (!params.empty()) std::memcpy(p + 4, params.data(), params.size());
    return p;
}

// A waiter for Command Complete (0x0E) whose failure shows up in gDelivered under the given tag.
// Fields not set here stay zero.
ZB_HCI_EXPECTED_EVENT ccRecord(uint16_t opcode, int tag, uint8_t commandId = 0) {
    ZB_HCI_EXPECTED_EVENT r{};
    r.opcode = opcode;
    r.commandId = commandId;
    r.eventCode = 0x0E;
    r.complete.decoder = recordDecoder;
    r.complete.callback = tagCallback(tag);
    return r;
}

// A waiter without a decoder. Its fate leaves no trace in gDelivered, so cases using it look at
// the queue count, the returned record or the log.
ZB_HCI_EXPECTED_EVENT eventRecord(uint16_t opcode, uint8_t commandId, uint8_t eventCode) {
    ZB_HCI_EXPECTED_EVENT r{};
    r.opcode = opcode;
    r.commandId = commandId;
    r.eventCode = eventCode;
    return r;
}

// Each case starts with empty queues, one command credit and a transport that is ready, so the
// first command enqueued goes out at once unless the case takes the credit away.
class HciQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts at 1000 s exactly. On a whole second, a 3 s deadline falls at 1003 and the
        // elapsed times in the cases line up with it.
        gNowNs = 1000ull * 1000000000ull;
        // Comes before the init calls so that any time they read is already the fake one.
        ZB_Time_SetHostTimebaseForTesting(1, 1, fakeTicks);
        gSent.clear();
        gAnswers.clear();
        gDelivered.clear();
        gTimeouts.clear();
        gSoftAsserts = 0;
        driver_.name = "test";
        driver_.triggerCapture = countCapture;
        transport_.name = "test";
        transport_.sendRequest = fakeSend;
        ZB_Transport_Install(&driver_, &transport_);
        ZB_SoftAssert_ResetDriver();
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        // A failed ASSERT here ends SetUp and GoogleTest skips the case body, but TearDown still
        // runs.
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        ASSERT_EQ(ZB_HCI_InitConnections(), ZB_OK);
        ASSERT_EQ(ZB_HCIExpEvQ_Init(), ZB_OK);
        ASSERT_EQ(ZB_HCICmdQ_Init(), ZB_OK);
        ZB_HCI_SetExpectedEventTimeoutHook(timeoutHook);
    }
    // What the test set up goes with it: the links, the transport pair it
    // owns, the hook, a core dump, the timebase.
    void TearDown() override {
        ZB_HCI_ReleaseAllConnections();
        // Drops commands a case left queued, such as the one requeued during the reset flush. That
        // one carries recordDecoder, so being failed here does not queue yet another.
        ZB_HCICmdQ_Flush();
        ZB_HCI_SetExpectedEventTimeoutHook(nullptr);
        ZB_Transport_ClearInstall();
        ZB_OS_ResetCoreDumpForTesting();
        ZB_Time_SetHostTimebaseForTesting(1, 1, nullptr);
    }

    // The packet passes to the queue whether it is accepted or refused, so callers never free it.
    // The record is often a temporary that dies at the end of the calling statement; the queue has
    // to keep a copy, not the pointer.
    ZB_STATUS enqueue(uint16_t opcode, const ZB_HCI_EXPECTED_EVENT& record, std::vector<uint8_t> params = {}) {
        uint16_t length = 0;
        uint8_t* packet = makePacket(opcode, std::move(params), &length);
        return ZB_HCICmdQ_Enqueue(packet, length, &record);
    }

    HciDriver_t driver_{};
    HciTransport_t transport_{};
};

// ---- Command queue ----------------------------------------------------------------------

TEST_F(HciQueueTest, SendsOneCommandPerCreditAndTransportTurn) {
    ASSERT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 0), {}), ZB_OK);
    ASSERT_EQ(enqueue(0x0C18, ccRecord(0x0C18, 1), {0x00, 0x20}), ZB_OK);
    ASSERT_EQ(gSent.size(), 1u);  // the first goes out at once
    EXPECT_EQ(gSent[0].opcode, 0x0C14);
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 0);
    // The fake answered ZB_OK, which means accepted but still being written. The transport stays
    // busy until ZB_HCICmdQ_SendCompleted.
    EXPECT_FALSE(ZB_HCICmdQ_TransportReady());
    EXPECT_EQ(ZB_HCICmdQ_Count(), 1);
    // Only the command that was sent has a waiter; the queued one gets its waiter when it goes
    // out.
    ASSERT_EQ(ZB_HCIExpEvQ_Count(), 1);
    EXPECT_EQ(ZB_HCIExpEvQ_Get(0)->opcode, 0x0C14);

    // Transport done, but no credit: still waiting.
    ZB_HCICmdQ_SendCompleted();
    EXPECT_EQ(gSent.size(), 1u);
    // A Command Complete gives a credit back, then the event path pumps.
    ZB_HCIFlow_NumCmdPktsAllowed = 1;
    ZB_HCICmdQ_Pump(nullptr);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].opcode, 0x0C18);
    EXPECT_EQ(gSent[1].params, (std::vector<uint8_t>{0x00, 0x20}));
    EXPECT_EQ(ZB_HCICmdQ_Count(), 0);
    // The first command had left before the second arrived, so the queue never held two.
    EXPECT_EQ(ZB_HCICmdQ_HighWaterMark(), 1);
    EXPECT_EQ(gSoftAsserts, 0);
}

TEST_F(HciQueueTest, FullQueueRefusesAndFreesThePacket) {
    // Without a credit nothing can leave, so the 16 commands stay and fill the queue exactly. The
    // 17th is refused and does not raise the high-water mark.
    ZB_HCIFlow_NumCmdPktsAllowed = 0;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 0)), ZB_OK);
    // The refused packet is freed by the queue (the leak checker would see it).
    EXPECT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 0)), ZB_HCI_CMD_QUEUE_FULL);
    EXPECT_EQ(ZB_HCICmdQ_Count(), 16);
    EXPECT_EQ(ZB_HCICmdQ_HighWaterMark(), 16);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(HciQueueTest, NoRoomForTheAnswerRestartsTheDaemon) {
    ZB_SetInternalBuildForTesting(false);
    ZB_HCI_EXPECTED_EVENT r = eventRecord(0x0C14, 0, 0x0E);
    uint16_t index = 0;
    // Fills the expected-event queue directly and leaves the command queue empty with its credit.
    // The next command can therefore go out at once, and finds no slot for its waiter.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&r, &index), ZB_OK);
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test run. The
    // pattern is matched against the child's stderr, hence the mirrored log. Code 0 means an
    // orderly exit, not an abort.
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            enqueue(0x0C18, ccRecord(0x0C18, 0));
        },
        ::testing::ExitedWithCode(0), "Unable to add opcode 0x00000C18 to expected event queue.*restarting.*reason: 635, context: "
                                          "ZB_DHCI_WRITE_PAGE_TIMEOUT_OPCODE");
}

// The controller normally sends no event in reply to this command. A waiter would sit until its
// deadline, and a credit taken would not come back.
TEST_F(HciQueueTest, HostNumberOfCompletedPacketsTakesNoCreditAndNoWaiter) {
    ZB_HCI_EXPECTED_EVENT record = ccRecord(0x0C35, 0, ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS);
    record.complete.decoder = nullptr;
    // ZB_HCI_TX_COMPLETE says the write had finished when sendRequest returned, so the transport
    // is ready again without ZB_HCICmdQ_SendCompleted.
    gAnswers = {ZB_HCI_TX_COMPLETE};
    ASSERT_EQ(enqueue(0x0C35, record, {1, 0x10, 0x00, 0x01, 0x00}), ZB_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 1);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
    EXPECT_TRUE(ZB_HCICmdQ_TransportReady());
}

TEST_F(HciQueueTest, SynchronousWritePumpsTheNextThroughTheDispatcher) {
    // Holds both commands back until they are queued, so that a single pump meets two commands and
    // two credits.
    ZB_HCIFlow_NumCmdPktsAllowed = 0;
    ASSERT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 0)), ZB_OK);
    ASSERT_EQ(enqueue(0x0C23, ccRecord(0x0C23, 1)), ZB_OK);
    ZB_HCIFlow_NumCmdPktsAllowed = 2;
    gAnswers = {ZB_HCI_TX_COMPLETE, ZB_HCI_TX_COMPLETE};
    ZB_HCICmdQ_Pump(nullptr);
    ASSERT_EQ(gSent.size(), 1u);  // not inline: the next waits for the dispatcher
    ZB_Dispatch_RunPending();
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].opcode, 0x0C23);
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 0);
    EXPECT_TRUE(ZB_HCICmdQ_TransportReady());
    // A finished write is not an answer: both commands still wait for their Command Complete.
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 2);
}

TEST_F(HciQueueTest, RefusedCommandFailsItsWaiterWithTheTransportStatus) {
    gAnswers = {ZB_HCI_TX_ERROR};
    // Enqueue reports ZB_OK even though the transport refused the command. The sender learns of
    // the failure through its decoder, which has already run when this call returns.
    ASSERT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 3)), ZB_OK);
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].status, ZB_HCI_TX_ERROR);
    EXPECT_EQ(gDelivered[0].tag, 3);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 1);  // no credit used
    EXPECT_TRUE(ZB_HCICmdQ_TransportReady());
    EXPECT_EQ(ZB_HCICmdQ_Count(), 0);
    // The time-out hook is not told of a transport refusal.
    EXPECT_TRUE(gTimeouts.empty());
}

// A waiter that queues a new command while it is told of the reset.
void requeueDecoder(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* reader) {
    recordDecoder(status, callback, reader);
    uint16_t length = 0;
    uint8_t* packet = makePacket(0x0C23, {}, &length);
    ZB_HCI_EXPECTED_EVENT r = ccRecord(0x0C23, 7);
    ZB_HCICmdQ_Enqueue(packet, length, &r);
}

TEST_F(HciQueueTest, ResetFlushFailsQueuedCommandsExceptHostNumCompleted) {
    // Keeps the three commands queued. None was sent, so the failures below come from the command
    // queue and not from the expected-event queue.
    ZB_HCIFlow_NumCmdPktsAllowed = 0;
    ZB_HCI_EXPECTED_EVENT first = ccRecord(0x0C14, 0);
    first.complete.decoder = requeueDecoder;
    ASSERT_EQ(enqueue(0x0C14, first), ZB_OK);
    ZB_HCI_EXPECTED_EVENT hnc = ccRecord(0x0C35, 1, ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS);
    ASSERT_EQ(enqueue(0x0C35, hnc), ZB_OK);
    ASSERT_EQ(enqueue(0x0C18, ccRecord(0x0C18, 2)), ZB_OK);

    ZB_HCICmdQ_Flush();
    ASSERT_EQ(gDelivered.size(), 2u);
    EXPECT_EQ(gDelivered[0].tag, 0);
    EXPECT_EQ(gDelivered[0].status, ZB_STATUS_RESET_IN_PROGRESS);
    // Tag 1, the Host Number Of Completed Packets command, is dropped without its decoder being
    // called.
    EXPECT_EQ(gDelivered[1].tag, 2);
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 1);
    EXPECT_TRUE(ZB_HCICmdQ_TransportReady());
    // The command queued from inside the flush survives it (and is not leaked).
    EXPECT_EQ(ZB_HCICmdQ_Count(), 1);
    // The flush gives back a credit and a ready transport but does not send the requeued command
    // itself.
    EXPECT_TRUE(gSent.empty());
}

TEST_F(HciQueueTest, DumpPrintsTheQueueState) {
    ZB_HCIFlow_NumCmdPktsAllowed = 0;
    ASSERT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 0)), ZB_OK);
    ZB_HCICmdQ_Dump();
    // Each text's own newline ends its entry in the log file.
    const std::string text = logText();
    // Matching from the bracket before each text to the newline after it makes extra words in an
    // entry fail the case. The transport is ready because, without a credit, nothing was sent.
    for (const char* line : {"] HciCmdQueue:\n", "]    1 cmds queued: \n", "]    queueHighWaterMark = 1\n",
                             "]    Command Transport Ready = TRUE\n", "]    ZB_HCIFlow_NumCmdPktsAllowed = 0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// ---- Deadlines and time-outs ----------------------------------------------------------------

TEST_F(HciQueueTest, DeadlinesByAwaitedEvent) {
    ZB_HCI_SetInquiryWatchdog(11);  // L = 8: 8 + 2 + 1
    // The event code alone does not settle the wait: 0x0E gives 3, 16 or 10 seconds depending on
    // the opcode. Vendor opcodes are those with 0x3F in the top six bits, as in 0xFC00 and 0xFC1E.
    struct Case {
        const char* what;
        uint16_t opcode;
        uint8_t eventCode;
        uint32_t seconds;
    } cases[] = {
        {"Write Class Of Device", 0x0C24, 0x0E, 3},
        {"vendor command", 0xFC1E, 0x0E, 16},
        {"vendor pass-through", 0xFC00, 0x0E, 16},
        {"other Command Complete", 0x0C14, 0x0E, 10},
        {"Command Status", 0x0405, 0x0F, 10},
        {"completion event", 0x0411, 0x06, 45},
        {"Inquiry Complete", 0x0401, 0x01, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZB_HCI_EXPECTED_EVENT r = eventRecord(c.opcode, 0, c.eventCode);
        // A value the queue would not return here, so the check for 0 proves that index was
        // written.
        uint16_t index = 99;
        ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&r, &index), ZB_OK);
        EXPECT_EQ(index, 0);
        // The clock stands still in this case at 1000 s, so Write Class Of Device must get
        // deadline 1003.
        EXPECT_EQ(ZB_HCIExpEvQ_Get(0)->deadline, nowSeconds() + c.seconds);
        // Empties the queue again, so that the next record also lands at index 0.
        ASSERT_EQ(ZB_HCIExpEvQ_RemoveEvent(0), ZB_OK);
    }
}

TEST_F(HciQueueTest, TimeOutsFireAtTheirDeadlinesInformTheHook) {
    ZB_HCI_EXPECTED_EVENT cod = ccRecord(0x0C24, 0);
    ZB_HCI_EXPECTED_EVENT vendor = ccRecord(0xFC00, 1);
    vendor.vendorSubcode = 0x42;
    ZB_HCI_EXPECTED_EVENT other = ccRecord(0x0C14, 2);
    uint16_t index = 0;
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&cod, &index), ZB_OK);
    // Added second but due last: the deadlines are 3, 16 and 10 seconds. Expiry must follow the
    // deadline and not the place in the queue.
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&vendor, &index), ZB_OK);
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&other, &index), ZB_OK);

    struct Step {
        uint64_t atMs;  // since the start; deadlines are whole seconds, the timer may lag by one
        std::vector<int> failedTags;
    } steps[] = {{2900, {}}, {3900, {0}}, {9800, {0}}, {10900, {0, 2}}, {15800, {0, 2}}, {16900, {0, 2, 1}}};
    // Carries over from step to step, because atMs counts from the start of the case.
    uint64_t elapsed = 0;
    for (const Step& s : steps) {
        // The stack thread runs the dispatcher when its timer is due.
        for (; elapsed < s.atMs; elapsed += 100) {
            // Small steps keep the expiries apart. One jump to 16.9 s would pass the three
            // deadlines together and show nothing about when each fires.
            advanceMs(100);
            ZB_Dispatch_Run();
            ZB_Dispatch_RunPending();
        }
        // Built from all deliveries so far, so failedTags is cumulative: {0, 2} at 10900 ms
        // includes the failure first seen at 3900 ms.
        std::vector<int> tags;
        for (const Delivery& d : gDelivered) {
            EXPECT_EQ(d.status, ZB_HCI_EXPECTED_EVENT_TIMEOUT);
            tags.push_back(d.tag);
        }
        EXPECT_EQ(tags, s.failedTags) << "at " << s.atMs << " ms";
    }
    ASSERT_EQ(gTimeouts.size(), 3u);
    EXPECT_EQ(gTimeouts[0].opcode, 0x0C24);
    EXPECT_EQ(gTimeouts[0].subcode, 0);
    EXPECT_EQ(gTimeouts[2].status, ZB_HCI_EXPECTED_EVENT_TIMEOUT);
    EXPECT_EQ(gTimeouts[2].opcode, 0xFC00);
    // The vendor sub-code reaches the hook along with the opcode; the entry for the ordinary
    // command above carries 0.
    EXPECT_EQ(gTimeouts[2].subcode, 0x42);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
    EXPECT_EQ(logCount("timedout, reason is"), 3u);
}

TEST_F(HciQueueTest, LostAnswerRestoresTheCreditAndTheNextCommandGoesOut) {
    ASSERT_EQ(enqueue(0x0C14, ccRecord(0x0C14, 0)), ZB_OK);
    // Frees the transport, so the missing credit is the one thing holding back the second command.
    ZB_HCICmdQ_SendCompleted();
    ASSERT_EQ(enqueue(0x0C18, ccRecord(0x0C18, 1)), ZB_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 0);

    // 100 ms past the 10 s deadline of the first command. The second has not been sent and so has
    // no waiter that could expire with it.
    advanceMs(10100);
    ZB_Dispatch_Run();
    ZB_Dispatch_RunPending();
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].tag, 0);
    // No answer ever came, so the credit for this send was given back by the time-out, which also
    // got the queue moving again.
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].opcode, 0x0C18);
}

// ---- Matching ---------------------------------------------------------------------------------

TEST_F(HciQueueTest, WaitersForTheSameEventAnswerInInsertionOrder) {
    // The two records differ only in commandId, which lets the case tell which one was taken.
    ZB_HCI_EXPECTED_EVENT a = eventRecord(0x0C14, 1, 0x0E);
    ZB_HCI_EXPECTED_EVENT b = eventRecord(0x0C14, 2, 0x0E);
    ZB_HCI_EXPECTED_EVENT status = eventRecord(0x0405, 4, 0x0F);
    // One waiter can be found by either of two events, here 0x0F or 0x03.
    status.altEventCode = 0x03;
    uint16_t index = 0;
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&status, &index), ZB_OK);
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&a, &index), ZB_OK);
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&b, &index), ZB_OK);

    uint16_t found = 0;
    ASSERT_TRUE(ZB_HCIExpEvQ_FindFirst(0x0E, &found));
    EXPECT_EQ(found, 1);
    // Takes the index in found as the place to continue after and overwrites it with the next
    // match: 1 becomes 2.
    ASSERT_TRUE(ZB_HCIExpEvQ_FindNext(0x0E, &found));
    EXPECT_EQ(found, 2);
    EXPECT_FALSE(ZB_HCIExpEvQ_FindNext(0x0E, &found));
    ASSERT_TRUE(ZB_HCIExpEvQ_FindFirst(0x03, &found));  // through altEventCode
    EXPECT_EQ(found, 0);

    ZB_HCI_EXPECTED_EVENT out{};
    // A refused opcode leaves the queue as it was; the two waiters for 0x0C14 are still there to
    // be taken below.
    EXPECT_FALSE(ZB_HCIExpEvQ_TakeCommandComplete(nullptr, 0x0C18, &out));
    ASSERT_TRUE(ZB_HCIExpEvQ_TakeCommandComplete(nullptr, 0x0C14, &out));
    EXPECT_EQ(out.commandId, 1);
    // Taking removes the waiter, so the same call now yields the second one.
    ASSERT_TRUE(ZB_HCIExpEvQ_TakeCommandComplete(nullptr, 0x0C14, &out));
    EXPECT_EQ(out.commandId, 2);
    EXPECT_FALSE(ZB_HCIExpEvQ_TakeCommandStatus(nullptr, 0x0406, &out));
    ASSERT_TRUE(ZB_HCIExpEvQ_TakeEvent(0x03, nullptr, 0x0405, &out));
    EXPECT_EQ(out.commandId, 4);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
    EXPECT_EQ(ZB_HCIExpEvQ_RemoveEvent(0), ZB_HCI_EXPECTED_EVENT_NOT_FOUND);
}

uint8_t gWantedSubcode = 0;
// Consumes a byte even when it then says no, so the queue has to put the reader back before it
// asks about the next waiter. The checks for null and remaining bytes must come before the read.
bool subcodeMatcher(ZB_ByteStream* params, uint16_t, uint8_t subcode) {
    // Reads the first return parameter, as a vendor layer does.
    return params != nullptr && ByteStream_NumReadBytesAvail(*params) > 0 &&
           ByteStream_GetUINT8(*params) == subcode && subcode == gWantedSubcode;
}

TEST_F(HciQueueTest, VendorWaitersNeedTheVendorMatcher) {
    ZB_HCI_EXPECTED_EVENT first = eventRecord(0xFCE9, 198, 0x0E);
    first.vendorSubcode = 1;
    ZB_HCI_EXPECTED_EVENT second = eventRecord(0xFCE9, 198, 0x0E);
    second.vendorSubcode = 2;
    uint16_t index = 0;
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&first, &index), ZB_OK);
    ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&second, &index), ZB_OK);
    // With the answer starting with 2, the matcher reads 2 and refuses the waiter with sub-code 1.
    // The reader returns to position 0, the waiter with sub-code 2 is accepted, and the position
    // stays at 1.
    ZB_HCIExpEvQ_SetVendorMatcher(subcodeMatcher);

    uint8_t answer[] = {2, 0xAA};
    ZB_ByteStream params;
    ByteStream_Init(params, answer, sizeof answer);
    ByteStream_Open(params, BYTESTREAM_READ);
    gWantedSubcode = 2;
    ZB_HCI_EXPECTED_EVENT out{};
    ASSERT_TRUE(ZB_HCIExpEvQ_TakeCommandComplete(&params, 0xFCE9, &out));
    EXPECT_EQ(out.vendorSubcode, 2);
    // The refused first waiter left the reader alone; the accepted one's
    // read of the sub-code stays consumed for the decoder.
    EXPECT_EQ(ByteStream_GetPos(params), 1);
    ByteStream_SetPos(params, 0);
    // Without a matcher the sub-codes are not compared: the waiter with sub-code 1 is taken
    // although the answer starts with 2. Clearing it also keeps it out of later cases.
    ZB_HCIExpEvQ_SetVendorMatcher(nullptr);
    ASSERT_TRUE(ZB_HCIExpEvQ_TakeCommandComplete(&params, 0xFCE9, &out));
    EXPECT_EQ(out.vendorSubcode, 1);
}

TEST_F(HciQueueTest, FullExpectedEventQueueRefuses) {
    ZB_HCI_EXPECTED_EVENT r = eventRecord(0x0C14, 0, 0x0E);
    uint16_t index = 0;
    // Adding the same record again is allowed; each copy takes a slot of its own, from index 0 to
    // 15.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&r, &index), ZB_OK);
    EXPECT_EQ(index, 15);
    // Called directly, a full queue just returns a status. Sending a command with the queue full
    // is what restarts the daemon.
    EXPECT_EQ(ZB_HCIExpEvQ_AddEvent(&r, &index), ZB_HCI_CB_LIST_FULL);
}

// ---- Failing waiters ------------------------------------------------------------------------------

TEST_F(HciQueueTest, ResetFailsEveryWaiterLastFirst) {
    uint16_t index = 0;
    for (int tag = 0; tag < 3; ++tag) {
        ZB_HCI_EXPECTED_EVENT r = ccRecord(0x0C14, tag);
        ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(&r, &index), ZB_OK);
    }
    ZB_HCIExpEvQ_FailAll();
    ASSERT_EQ(gDelivered.size(), 3u);
    EXPECT_EQ(gDelivered[0].tag, 2);
    EXPECT_EQ(gDelivered[1].tag, 1);
    EXPECT_EQ(gDelivered[2].tag, 0);
    for (const Delivery& d : gDelivered) EXPECT_EQ(d.status, ZB_STATUS_RESET_IN_PROGRESS);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
    // A reset reaches the decoders but not the time-out hook.
    EXPECT_TRUE(gTimeouts.empty());
}

TEST_F(HciQueueTest, NothingIsDeliveredWhileTheControllerDumpsItsCore) {
    ZB_OS_SetCoreDumpEnabled(true);
    const uint8_t chunk[] = {0xFF, 0x05, 0x1B, 0x01, 0x00, 0x00, 0x00, 0x00};
    ZB_OS_CoreDumpChunk(chunk, sizeof chunk);
    // Without this check the case could pass for the wrong reason if the chunk had not started a
    // dump.
    ASSERT_TRUE(ZB_OS_CoreDumpInProgress());
    ZB_HCI_EXPECTED_EVENT r = ccRecord(0x0C14, 0);
    // Calls the time-out handler directly with a record that is in no queue, so no clock or
    // dispatcher is involved.
    ZB_HCIExpEvQ_Timeout(&r);
    EXPECT_TRUE(gDelivered.empty());
    EXPECT_TRUE(gTimeouts.empty());
    EXPECT_EQ(logCount("Controller core dump is in progress, don't trigger expected event timeouts"), 1u);
}

TEST_F(HciQueueTest, ReleasedLinkFailsItsWaitersButNotConnectionSetUp) {
    const uint8_t peer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t otherPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    ZB_HCI_CONNECTION* link = ZB_HCI_AllocAclConnection(peer, ZB_HCI_CONN_CONNECTED);
    ZB_HCI_CONNECTION* other = ZB_HCI_AllocAclConnection(otherPeer, ZB_HCI_CONN_CONNECTED);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(other, nullptr);
    link->lmHandle = 0x0010;
    other->lmHandle = 0x0011;

    // Authentication Requested, waiting for Authentication Complete on the handle.
    ZB_HCI_EXPECTED_EVENT auth = eventRecord(0x0411, ZB_HCI_CMD_ID_AUTHENT_REQ, 0x06);
    auth.matchHandle = 0x0010;
    // Same opcode and event as auth; the handle alone decides which of the two goes with the
    // released link.
    ZB_HCI_EXPECTED_EVENT authOther = auth;
    authOther.matchHandle = 0x0011;
    // Create Connection, by address: its Command Status and its Connection Complete.
    ZB_HCI_EXPECTED_EVENT createStatus = eventRecord(0x0405, ZB_HCI_CMD_ID_CREATE_CNCT, 0x0F);
    // Matched by address, because a connection being set up has no handle until Connection
    // Complete brings one.
    std::memcpy(createStatus.matchAddr, peer, 6);
    ZB_HCI_EXPECTED_EVENT createComplete = createStatus;
    createComplete.eventCode = 0x03;
    uint16_t index = 0;
    for (const ZB_HCI_EXPECTED_EVENT* r : {&auth, &authOther, &createStatus, &createComplete}) {
        ASSERT_EQ(ZB_HCIExpEvQ_AddEvent(r, &index), ZB_OK);
    }

    // Releasing the link flushes its waiters. Three of the four go: auth by its handle, and both
    // Create Connection records by the peer address.
    ZB_HCI_ReleaseConnection(link);
    ASSERT_EQ(ZB_HCIExpEvQ_Count(), 1);
    EXPECT_EQ(ZB_HCIExpEvQ_Get(0)->matchHandle, 0x0011);
    // The log prints the handle in decimal, so 0x0010 appears as 16, once for each waiter removed.
    EXPECT_EQ(logCount("Handle disconnected: 16"), 3u);
    EXPECT_EQ(logCount("HCI expected event 6 with opcode"), 1u);
    // The Create Connection waiters (events 3 and 15) leave the queue without being reported as
    // failed; only the authentication waiter (event 6) is.
    EXPECT_EQ(logCount("HCI expected event 3 with opcode"), 0u);
    EXPECT_EQ(logCount("HCI expected event 15 with opcode"), 0u);
    EXPECT_EQ(gSoftAsserts, 0);

    // A record that is in no list flushes nothing.
    ZB_HCI_CONNECTION stray{};
    // Has the handle of the waiter still queued. That waiter must survive, so a matching handle is
    // not enough when the record is not a listed link.
    stray.lmHandle = 0x0011;
    ZB_HCIExpEvQ_Flush(&stray);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 1);
    EXPECT_EQ(logCount("ZB_HCIExpEvQ_Flush: "), 1u);
}

TEST_F(HciQueueTest, FailedCommandStatusBecomesAFailedCompletionEvent) {
    // Authentication Requested refused by its Command Status: the consumer of
    // Authentication Complete is told, with the link of the handle.
    ZB_HCI_EXPECTED_EVENT auth = eventRecord(0x0411, ZB_HCI_CMD_ID_AUTHENT_REQ, 0x0F);
    auth.matchHandle = 0x0010;
    // The status is 700 plus the HCI error: 0x0C is 12, giving 712. The record is passed directly
    // and never enters the queue.
    ZB_HCIExpEvQ_ReportFailure(712, &auth);  // HCI error 0x0C
    EXPECT_EQ(logCount("HCI expected event 15 with opcode"), 1u);
    EXPECT_EQ(logCount("Failed to find event descriptor"), 0u);
    EXPECT_EQ(gSoftAsserts, 0);

    // No completion event for a command answered by Command Complete.
    ZB_HCI_EXPECTED_EVENT bogus = eventRecord(0x0C14, ZB_HCI_CMD_ID_READ_LOCAL_NAME, 0x0F);
    // Read Local Name is answered by Command Complete and has no later event to fail, so the call
    // ends in one soft assert, counted by countCapture.
    ZB_HCIExpEvQ_FailCompletionEvent(&bogus, ZB_HCI_TX_ERROR);
    EXPECT_EQ(gSoftAsserts, 1);
}

} // namespace
