// Rights, references and notifications of the port space.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/mach/tests/test_util.h"

namespace tessel::mach {
namespace {
using namespace testing;

// Drives the port space through its public calls and checks names, rights, reference counts and
// notifications from the outside. Tests make ports with receiveRight(), change their rights by
// insertion, reference deltas, deallocation or messages, then read the result back with typeOf(),
// portGetRefs() and portGetStatus(). Notifications are observed by receiving on a second port. A
// receive with timeout 0 that ends in kRcvTimedOut shows that nothing was queued at that moment,
// so its place between two steps matters. DeadNameTest swaps the port for a bare socket end, so
// that a test can decide when the port dies.
class PortTest : public SpaceTest {};

TEST_F(PortTest, ReceiveAndSendRightsShareOneNameAndCountReferences) {
    PortName p = receiveRight();
    EXPECT_TRUE(portValid(p));
    EXPECT_EQ(typeOf(p), kPortTypeReceive);
    // The order matters: kMakeSend works from the receive right, while kCopySend needs a send
    // right to exist already. Together they give 1 + 1 = 2 send references under the one name.
    ASSERT_EQ(portInsertRight(p, p, kMakeSend), kSuccess);
    ASSERT_EQ(portInsertRight(p, p, kCopySend), kSuccess);
    EXPECT_EQ(typeOf(p), kPortTypeReceive | kPortTypeSend);
    uint32_t refs = 0;
    ASSERT_EQ(portGetRefs(p, kRightSend, &refs), kSuccess);
    EXPECT_EQ(refs, 2u);
    // Takes the send references from 2 to 1 to 0. The send bit then goes from the type while the
    // receive right keeps the name alive.
    EXPECT_EQ(portDeallocate(p), kSuccess);
    EXPECT_EQ(portDeallocate(p), kSuccess);
    EXPECT_EQ(typeOf(p), kPortTypeReceive);
    // A receive right alone cannot be deallocated, only destroyed.
    EXPECT_EQ(portDeallocate(p), kInvalidRight);
    // A delta of -1 destroys the receive right. No other right is left under the name, so the name
    // goes with it and later lookups fail.
    ASSERT_EQ(portModRefs(p, kRightReceive, -1), kSuccess);
    PortType t;
    EXPECT_EQ(portGetType(p, &t), kInvalidName);
    // The name no longer exists, so it must not stay in the fixture's list.
    owned_.clear();
}

TEST_F(PortTest, ErrorCodesOfRightOperations) {
    PortName p = receiveRight();
    PortName dead;
    ASSERT_EQ(portAllocate(kRightDeadName, &dead), kSuccess);
    // Second in the list after p, so owned_[1] is the dead name. The later rows of the table use
    // that copy because an earlier row passes &dead as an output argument.
    owned_.push_back(dead);
    struct Case {
        const char* what;
        KernReturn got, want;
    };
    // The calls run from top to bottom while the array is filled, before the first result is
    // compared. They share p and dead, so a row relies on the failed calls above it having changed
    // nothing: p must still lack a send right when the copy-send row runs.
    const Case cases[] = {
        {"mod refs of an unknown name", portModRefs(0x12345600, kRightSend, 1), kInvalidName},
        {"send refs without a send right", portModRefs(p, kRightSend, 1), kInvalidRight},
        {"receive delta other than 0 or -1", portModRefs(p, kRightReceive, -2), kInvalidValue},
        {"port sets are not modelled", portModRefs(p, kRightPortSet, 0), kInvalidValue},
        {"copy send without a send right", portInsertRight(p, p, kCopySend), kInvalidRight},
        {"insert under another name", portInsertRight(p, dead, kMakeSend), kInvalidValue},
        {"make send from a dead name", portInsertRight(dead, dead, kMakeSend), kInvalidRight},
        {"negative dead-name references", portModRefs(dead, kRightDeadName, -2), kInvalidValue},
        {"allocate a send right", portAllocate(kRightSend, &dead), kInvalidValue},
        {"status without a result", portGetStatus(p, nullptr), kInvalidArgument},
        {"no-senders on a dead name", portRequestNotification(owned_[1], kNotifyNoSenders, 0, p, kMakeSendOnce, nullptr),
         kInvalidRight},
        {"notification to a name without receive right",
         portRequestNotification(p, kNotifyNoSenders, 0, owned_[1], kMakeSendOnce, nullptr), kInvalidCapability},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // Walks up to the limit. With 1 reference held, adding kMaxUrefs would exceed it and must
    // leave the count at 1; adding kMaxUrefs - 1 lands exactly on the limit; one more right then
    // overflows.
    ASSERT_EQ(portInsertRight(p, p, kMakeSend), kSuccess);
    EXPECT_EQ(portModRefs(p, kRightSend, int32_t(kMaxUrefs)), kUrefsOverflow);
    EXPECT_EQ(portModRefs(p, kRightSend, int32_t(kMaxUrefs) - 1), kSuccess);
    EXPECT_EQ(portInsertRight(p, p, kMakeSend), kUrefsOverflow);
}

TEST_F(PortTest, DestroyedNamesStayInvalidWhenTheirSlotIsReused) {
    PortName first;
    ASSERT_EQ(portAllocate(kRightReceive, &first), kSuccess);
    ASSERT_EQ(portDestroy(first), kSuccess);
    // Allocated straight after the destroy, so that it can take the freed slot. If the names were
    // equal, a stale holder of the first would act on the second port.
    PortName second = receiveRight();
    EXPECT_NE(first, second);
    EXPECT_EQ(portInsertRight(first, first, kMakeSend), kInvalidName);
    EXPECT_EQ(typeOf(second), kPortTypeReceive);
}

TEST_F(PortTest, NoSendersNotificationCarriesTheMakeSendCount) {
    PortName port = receiveRight();
    PortName notify = receiveRight();
    // Two rights made raise both the make-send count and the references to 2. Deallocation lowers
    // the references but not the make-send count, so the notification still reports 2.
    ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
    ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
    // Starts as a non-null value, so that reading kPortNull afterwards shows the call wrote it.
    PortName previous = 1;
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 0, notify, kMakeSendOnce, &previous), kSuccess);
    EXPECT_EQ(previous, kPortNull);
    Received r;
    EXPECT_EQ(receive(notify, r, 0), kRcvTimedOut) << "senders still exist";
    ASSERT_EQ(portDeallocate(port), kSuccess);
    EXPECT_EQ(receive(notify, r, 0), kRcvTimedOut) << "one reference is left";
    ASSERT_EQ(portDeallocate(port), kSuccess);
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifyNoSenders);
    // The notification arrives like a message sent to the notify port through the send-once right
    // made in the request.
    EXPECT_EQ(r.header()->localPort, notify);
    EXPECT_EQ(localBits(r.header()->bits), kPortSendOnce);
    EXPECT_EQ(r.as<NoSendersNotification>()->mscount, 2u);
    // Made by the port space: the kernel's token, all zero.
    EXPECT_EQ(r.trailer().audit.val[5], 0u);
}

TEST_F(PortTest, NoSendersFiresAtOnceWhenThereAreNone) {
    PortName port = receiveRight();
    PortName notify = receiveRight();
    // Sync count 0 is already met by a make-send count of 0, and no sender exists, so the request
    // is answered without any further event.
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 0, notify, kMakeSendOnce, nullptr), kSuccess);
    Received r;
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifyNoSenders);
    // A sync count above the make-send count waits for that many.
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 1, notify, kMakeSendOnce, nullptr), kSuccess);
    EXPECT_EQ(receive(notify, r, 0), kRcvTimedOut);
    // Raises the make-send count from 0 to 1, which meets the sync count. Dropping that one
    // reference then leaves no senders and fires the request with a count of 1.
    ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
    ASSERT_EQ(portDeallocate(port), kSuccess);
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.as<NoSendersNotification>()->mscount, 1u);
}

TEST_F(PortTest, CancellingARequestReturnsOrDestroysItsSendOnceRight) {
    PortName port = receiveRight();
    PortName notify = receiveRight();
    ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 0, notify, kMakeSendOnce, nullptr), kSuccess);
    PortName previous = kPortNull;
    // A null notify port cancels the request. The unused send-once right comes back through
    // previous, and the caller then owns it.
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 0, kPortNull, 0, &previous), kSuccess);
    ASSERT_TRUE(portValid(previous));
    EXPECT_EQ(typeOf(previous), kPortTypeSendOnce);
    // Destroying that right unused tells the notify port so.
    ASSERT_EQ(portDeallocate(previous), kSuccess);
    Received r;
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifySendOnce);
    // Drops the last send right, the event that would have fired the request had it still been
    // registered.
    ASSERT_EQ(portDeallocate(port), kSuccess);
    EXPECT_EQ(receive(notify, r, 0), kRcvTimedOut) << "the request was cancelled";
}

// Sends a send right made from `target` to `carrier` and returns the name
// it arrives under.
PortName sendRightVia(PortName target, PortName carrier) {
    struct {
        MessageHeader h;
        MessageBody body;
        PortDescriptor port;
    } m{};
    // The destination right is made from the carrier's receive right, so the caller needs no send
    // right to it. The complex bit announces that a body and descriptors follow the header.
    m.h.bits = msgBits(kMakeSend, 0) | kMsgBitsComplex;
    m.h.remotePort = carrier;
    m.body.descriptorCount = 1;
    m.port = {target, 0, 0, uint8_t(kMakeSend), kPortDescriptor};
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSuccess);
    Received r;
    EXPECT_EQ(receive(carrier, r), kSuccess);
    // The descriptor starts 28 bytes in, after the header and the body. The reference that arrived
    // belongs to the caller, who has to give it up.
    return reinterpret_cast<PortDescriptor*>(reinterpret_cast<uint8_t*>(r.header()) + 28)->name;
}

TEST_F(PortTest, ASendRightToOurOwnPortJoinsItsName) {
    PortName port = receiveRight();
    PortName send = sendRightVia(port, receiveRight());
    EXPECT_EQ(send, port);
    EXPECT_EQ(typeOf(port), kPortTypeReceive | kPortTypeSend);
    ASSERT_EQ(portDeallocate(port), kSuccess);
}

// A server's only send right, moved to a client of the same process, comes
// back under the receive right's name while the server waits on the port:
// the waiter reaps the socket the right came on as soon as it closes, and
// must find the name holding the right by then, or the port looks
// abandoned and the server drops its client.
TEST_F(PortTest, AMovedSendRightJoiningItsPortIsASenderAllAlong) {
    PortName port = receiveRight();
    PortName carrier = receiveRight();
    PortName notify = receiveRight();
    // Sync count 1 keeps the request quiet until the right below is made; with 0 it would fire
    // here, as no sender exists yet.
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 1, notify, kMakeSendOnce, nullptr), kSuccess);
    ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
    std::atomic<bool> stop{false};
    // Nothing is sent to the port, so the receive keeps timing out, which lets the loop look at
    // stop again.
    std::thread waiter([&] {
        Received w;
        while (!stop.load()) receive(port, w, 100);
    });
    // The window is narrow: many rounds, so that a loaded machine hits it.
    constexpr int kRounds = 5000;
    Received r;
    // Stays -1 while no notification has come, otherwise holds the round that saw one, or kRounds
    // if it turned up after the loop.
    int lostAt = -1;
    std::string failure;
    // Failures are noted in a string instead of asserted: a fatal assertion would return with the
    // waiter still joinable, and destroying such a thread ends the process.
    for (int i = 0; i < kRounds && lostAt < 0 && failure.empty(); ++i) {
        // kMoveSend takes the send right out of the name, so while the message is under way the
        // right exists in transit alone. Receiving on the carrier puts it back.
        PortMessage m = portMessage(carrier, port, kMoveSend);
        if (msg(&m.header, kSendMsg, sizeof m, 0, kPortNull) != kSuccess || receive(carrier, r) != kSuccess)
            failure = "round trip failed";
        else if (r.as<PortMessage>()->port.name != port)
            failure = "the right came back under another name";
        else if (receive(notify, r, 0) != kRcvTimedOut)
            lostAt = i;
    }
    stop.store(true);
    waiter.join();
    EXPECT_EQ(failure, "");
    if (lostAt < 0 && receive(notify, r, 0) != kRcvTimedOut) lostAt = kRounds;
    EXPECT_EQ(lostAt, -1) << "no-senders while the port's send right was held";
    EXPECT_EQ(typeOf(port), kPortTypeReceive | kPortTypeSend);
    // The request is still live: giving up the right fires it.
    ASSERT_EQ(portDeallocate(port), kSuccess);
    // A request is used up by its one notification, so a round that already consumed it would
    // leave nothing to wait for here.
    if (lostAt < 0) {
        ASSERT_EQ(receive(notify, r), kSuccess);
        EXPECT_EQ(r.header()->id, kNotifyNoSenders);
    }
}

// Fixture for send rights whose port can die. A right to a port of this same space would join the
// receive right's name, so a socket pair is used to get a name with a send right alone. The tests
// give up send_ themselves.
class DeadNameTest : public PortTest {
protected:
    // A send right to a port that lives elsewhere: its receiving end is a
    // bare socket here, and closing it is the port's death.
    void SetUp() override {
        PortTest::SetUp();
        UniqueFd send;
        ASSERT_TRUE(detail::makeRightPair(&peer_, &send));
        // Ownership of the sending end passes to the space, which returns the name holding one
        // send reference.
        ASSERT_EQ(detail::insertSendSocket(std::move(send), &send_), kSuccess);
        EXPECT_EQ(typeOf(send_), kPortTypeSend);
    }
    void killPort() { peer_.reset(); }
    // Must stay open for as long as the port is meant to live.
    UniqueFd peer_;
    PortName send_ = 0;
};

TEST_F(DeadNameTest, DestroyingThePortTurnsSendRightsIntoDeadNames) {
    PortName notify = receiveRight();
    ASSERT_EQ(portRequestNotification(send_, kNotifyDeadName, 0, notify, kMakeSendOnce, nullptr), kSuccess);
    // A pending dead-name request shows up as an extra bit in the type.
    EXPECT_EQ(typeOf(send_), kPortTypeSend | kPortTypeDeadNameRequest);
    killPort();
    Received r;
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifyDeadName);
    EXPECT_EQ(r.as<DeadNameNotification>()->name, send_);
    EXPECT_EQ(typeOf(send_), kPortTypeDeadName);
    // One reference from the right, one that came with the notification.
    uint32_t refs = 0;
    ASSERT_EQ(portGetRefs(send_, kRightDeadName, &refs), kSuccess);
    EXPECT_EQ(refs, 2u);
    // A dead name still occupies its place but can no longer be sent to.
    EXPECT_EQ(sendWord(send_, 1, 1, kCopySend), kSendInvalidDest);
    EXPECT_EQ(portDeallocate(send_), kSuccess);
    EXPECT_EQ(portDeallocate(send_), kSuccess);
}

TEST_F(DeadNameTest, DeallocatingFirstSendsPortDeleted) {
    PortName notify = receiveRight();
    ASSERT_EQ(portRequestNotification(send_, kNotifyDeadName, 0, notify, kMakeSendOnce, nullptr), kSuccess);
    // Drops the last reference while the port is alive. The name disappears, so the request is
    // answered with port-deleted instead of dead-name.
    ASSERT_EQ(portDeallocate(send_), kSuccess);
    Received r;
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifyPortDeleted);
    EXPECT_EQ(r.as<PortDeletedNotification>()->name, send_);
    killPort();
    // Waits a while rather than polling with 0, to give a stray notification time to arrive.
    EXPECT_EQ(receive(notify, r, 100), kRcvTimedOut) << "no dead-name notification after the name went";
}

TEST_F(DeadNameTest, RequestOnADeadNameIsAnsweredAtOnce) {
    killPort();
    EXPECT_EQ(typeOf(send_), kPortTypeDeadName);
    PortName notify = receiveRight();
    ASSERT_EQ(portRequestNotification(send_, kNotifyDeadName, 0, notify, kMakeSendOnce, nullptr), kSuccess);
    Received r;
    ASSERT_EQ(receive(notify, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifyDeadName);
    // Removes the name whatever its count, including the reference that came with the
    // notification.
    EXPECT_EQ(portDestroy(send_), kSuccess);
}

TEST_F(PortTest, StatusOfAReceiveRight) {
    PortName port = receiveRight();
    PortStatus st;
    ASSERT_EQ(portGetStatus(port, &st), kSuccess);
    EXPECT_FALSE(st.hasSendRights);
    EXPECT_EQ(st.mscount, 0u);
    ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
    // Copying the send right for the destination leaves the make-send count at 1, while the
    // message that passes through takes the sequence number to 1.
    ASSERT_EQ(sendWord(port, 1, 1, kCopySend), kSuccess);
    Received r;
    ASSERT_EQ(receive(port, r), kSuccess);
    ASSERT_EQ(portGetStatus(port, &st), kSuccess);
    EXPECT_TRUE(st.hasSendRights);
    EXPECT_EQ(st.mscount, 1u);
    EXPECT_EQ(st.seqno, 1u);
    EXPECT_FALSE(st.hasListener);
    PortName notify = receiveRight();
    EXPECT_EQ(portGetStatus(notify, &st), kSuccess);
    ASSERT_EQ(portRequestNotification(port, kNotifyNoSenders, 0, notify, kMakeSendOnce, nullptr), kSuccess);
    ASSERT_EQ(portGetStatus(port, &st), kSuccess);
    EXPECT_TRUE(st.noSendersRequested);
    EXPECT_EQ(portGetStatus(0x7777700, &st), kInvalidName);
}

TEST_F(PortTest, ManyPortsComeAndGoWithoutLeaks) {
    // All 300 ports are alive together before the first is destroyed, so the space has to hold
    // that many names at once.
    std::vector<PortName> names;
    for (int i = 0; i < 300; ++i) {
        PortName n;
        ASSERT_EQ(portAllocateWithSend(&n), kSuccess);
        names.push_back(n);
    }
    // One destroy gives up the receive and the send right together, so no deallocation is needed
    // first.
    for (PortName n : names) ASSERT_EQ(portDestroy(n), kSuccess);
}

} // namespace
} // namespace tessel::mach
