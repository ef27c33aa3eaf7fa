// Routine tables, servers on dispatch queues, dead-name sources and run-loop
// ports, all within one process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mach/mig.h"
#include "platform/mach/runloop_port.h"
#include "platform/mach/sources.h"
#include "platform/mach/space.h"
#include "platform/mach/tests/test_util.h"
#include "platform/testing/testing.h"

namespace tessel::mach {
namespace {
using namespace testing;
using namespace std::chrono_literals;

struct AddRequest {
    MessageHeader header;
    NDRRecord ndr;
    uint32_t a, b;
    uint8_t trailer[kMaxTrailerSize];
};
struct AddReply {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
    uint32_t sum;
    uint8_t trailer[kMaxTrailerSize];
};

constexpr MsgId kAdd = 1000, kNoReply = 1001, kFail = 1002, kWho = 1003, kLast = 1009;

void addStub(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkSimple(in, offsetof(AddRequest, trailer)); kr != kSuccess) return setReturnCode(out, kr);
    auto* req = reinterpret_cast<AddRequest*>(in);
    auto* rep = reinterpret_cast<AddReply*>(out);
    rep->sum = req->a + req->b;
    rep->header.size = offsetof(AddReply, trailer);
}
void noReplyStub(MessageHeader*, MessageHeader* out) { setReturnCode(out, kMigNoReply); }
void failStub(MessageHeader*, MessageHeader* out) { setReturnCode(out, kFailure); }
void whoStub(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkAuditTrailer(in); kr != kSuccess) return setReturnCode(out, kr);
    auto* rep = reinterpret_cast<AddReply*>(out);
    rep->sum = uint32_t(requestAuditToken(in).pid());
    rep->header.size = offsetof(AddReply, trailer);
}

const RoutineTable& table() {
    static const RoutineTable t(kAdd, kLast, {{kAdd, addStub}, {kNoReply, noReplyStub}, {kFail, failStub}, {kWho, whoStub}});
    return t;
}

TEST(RoutineTableTest, DemuxFillsTheReplyAndAnswersUnknownIds) {
    AddRequest req{};
    req.header.bits = msgBits(kPortSendOnce, kPortSend);
    req.header.size = offsetof(AddRequest, trailer);
    req.header.remotePort = 0x1234;
    req.header.localPort = 0x5600;
    req.a = 2;
    req.b = 3;
    // Ids at the ends of the 32-bit range are answered too; their reply ids wrap.
    const std::pair<MsgId, KernReturn> cases[] = {
        {kAdd, kSuccess},     {kLast, kMigBadId},      {kAdd - 1, kMigBadId},   {kLast + 1, kMigBadId},
        {1005, kMigBadId},    {INT32_MAX, kMigBadId},  {INT32_MAX - 99, kMigBadId}, {INT32_MIN, kMigBadId},
        {-1, kMigBadId}};
    for (auto [id, want] : cases) {
        req.header.id = id;
        AddReply rep{};
        bool handled = table().demux(&req.header, &rep.header);
        EXPECT_EQ(handled, want == kSuccess) << id;
        EXPECT_EQ(rep.retCode, want) << id;
        EXPECT_EQ(uint32_t(rep.header.id), uint32_t(id) + 100u) << id;
        EXPECT_EQ(rep.header.remotePort, 0x1234u);
        EXPECT_EQ(rep.header.localPort, kPortNull);
        EXPECT_EQ(rep.header.bits, msgBits(kPortSendOnce, 0));
        EXPECT_EQ(std::memcmp(&rep.ndr, &kNDRRecord, sizeof kNDRRecord), 0);
        if (want == kSuccess) EXPECT_EQ(rep.sum, 5u);
        else EXPECT_EQ(rep.header.size, 36u);
    }
}

// Tables at either end of the id range: slots and reply ids never overflow.
TEST(RoutineTableTest, TablesAtTheEndsOfTheIdRange) {
    for (auto [first, last] : {std::pair{INT32_MAX - 2, INT32_MAX}, std::pair{INT32_MIN, INT32_MIN + 2}}) {
        const RoutineTable t(first, last, {{last, addStub}});
        for (MsgId id : {first, last}) {
            AddRequest req{};
            req.header.bits = msgBits(kPortSendOnce, kPortSend);
            req.header.size = offsetof(AddRequest, trailer);
            req.header.id = id;
            req.a = 1;
            req.b = 2;
            AddReply rep{};
            EXPECT_EQ(t.demux(&req.header, &rep.header), id == last) << id;
            EXPECT_EQ(rep.retCode, id == last ? kSuccess : kMigBadId) << id;
            EXPECT_EQ(rep.header.id, replyIdFor(id));
        }
    }
    EXPECT_EQ(replyIdFor(INT32_MAX), MsgId(0x80000063));
    EXPECT_EQ(replyIdFor(-100), 0);
}

TEST(RoutineTableTest, StubChecks) {
    struct {
        MessageHeader h;
        MessageBody body;
        PortDescriptor port;
        OOLDescriptor ool;
        NDRRecord ndr;
        AuditTrailer trailer;
    } m{};
    m.h.bits = kMsgBitsComplex;
    m.h.size = offsetof(decltype(m), trailer);
    m.body.descriptorCount = 2;
    m.port = {0x100, 0, 0, uint8_t(kPortSend), kPortDescriptor};
    m.ool = {0, 0, 0, 0, kOOLDescriptor, 24};
    m.trailer.type = kTrailerFormat0;
    m.trailer.size = sizeof(AuditTrailer);
    for (uint32_t i = 0; i < 8; ++i) m.trailer.audit.val[i] = 100 + i;
    const MsgSize size = m.h.size;
    struct Case {
        const char* what;
        KernReturn got, want;
    };
    Case cases[] = {
        {"complex request of the right shape", checkComplex(&m.h, 2, size), kSuccess},
        {"complex request of another size", checkComplex(&m.h, 2, size + 4), kMigBadArguments},
        {"complex request with other descriptor count", checkComplex(&m.h, 1, size), kMigBadArguments},
        {"complex request where a simple one is due", checkSimple(&m.h, size), kMigBadArguments},
        {"size range", checkComplexRange(&m.h, 2, size - 8, size), kSuccess},
        {"port descriptor", checkPortDescriptor(&m.h, 28, kPortSend), kSuccess},
        {"port descriptor of another disposition", checkPortDescriptor(&m.h, 28, kPortSendOnce), kMigTypeError},
        {"port where a region is due", checkOOLDescriptor(&m.h, 28), kMigTypeError},
        {"region of the right size", checkOOLDescriptor(&m.h, 40, 24u), kSuccess},
        {"region of another size", checkOOLDescriptor(&m.h, 40, 16u), kMigTypeError},
        {"descriptor past the end", checkOOLDescriptor(&m.h, size - 8), kMigBadArguments},
        {"audit trailer", checkAuditTrailer(&m.h), kSuccess},
        {"complex request longer than the range", checkComplexRange(&m.h, 2, size - 16, size - 8), kMigBadArguments},
        {"port descriptor past the end", checkPortDescriptor(&m.h, size - 8, kPortSend), kMigBadArguments},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(requestAuditToken(&m.h), toAuditToken(m.trailer.audit));
    EXPECT_NE(requestAuditToken(&m.h), AuditToken{});
    m.trailer.size = 20;
    EXPECT_EQ(checkAuditTrailer(&m.h), kMigTrailerError);
    EXPECT_EQ(requestAuditToken(&m.h), AuditToken{}); // too short to hold one
    EXPECT_EQ(checkAuditTrailer(&m.h, 20), kSuccess);
    m.trailer.type = 1;
    EXPECT_EQ(checkAuditTrailer(&m.h, 20), kMigTrailerError);
    EXPECT_EQ(requestAuditToken(&m.h), AuditToken{});

    // A header too short for the descriptor count is refused whatever the
    // range allows, as is a simple request outside its range.
    m.h.size = sizeof(MessageHeader);
    EXPECT_EQ(checkComplexRange(&m.h, 2, 0, size), kMigBadArguments);
    m.h.bits = 0;
    m.h.size = 32;
    const struct {
        MsgSize min, max;
        KernReturn want;
    } kSimple[] = {{32, 32, kSuccess}, {24, 40, kSuccess}, {36, 40, kMigBadArguments}, {24, 28, kMigBadArguments}};
    for (const auto& c : kSimple)
        EXPECT_EQ(checkSimpleRange(&m.h, c.min, c.max), c.want) << c.min << ".." << c.max;
    EXPECT_EQ(checkComplex(&m.h, 0, 32), kMigBadArguments);
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(portAllocate(kRightReceive, &service_), kSuccess);
        ASSERT_EQ(portAllocate(kRightReceive, &reply_), kSuccess);
        ASSERT_EQ(portInsertRight(service_, service_, kMakeSend), kSuccess);
        queue_ = dispatch::Queue::create("mach.test.server");
        source_ = createServerSource(service_, queue_, 256, table().demuxer());
        ASSERT_TRUE(source_);
        source_->setCancelHandler([this] { cancelled_ = true; });
        source_->resume();
    }
    void TearDown() override {
        source_->cancel();
        EXPECT_TRUE(tessel::testing::waitFor([&] { return cancelled_.load(); }));
        portDestroy(service_);
        portDestroy(reply_);
    }
    KernReturn call(MsgId id, AddReply* out, MsgTimeout timeout = 5000) {
        AddRequest req{};
        req.header.bits = msgBits(kCopySend, kMakeSendOnce);
        req.header.remotePort = service_;
        req.header.localPort = reply_;
        req.header.id = id;
        req.a = 40;
        req.b = 2;
        KernReturn kr = msg(&req.header, kSendMsg, offsetof(AddRequest, trailer), 0, kPortNull);
        if (kr != kSuccess) return kr;
        return msg(&out->header, kRcvMsg | kRcvTimeout, 0, sizeof *out, reply_, timeout);
    }
    PortName service_ = 0, reply_ = 0;
    dispatch::QueuePtr queue_;
    dispatch::SourcePtr source_;
    std::atomic<bool> cancelled_{false};
};

TEST_F(ServerTest, RoutinesAnswerOnTheQueue) {
    AddReply rep{};
    ASSERT_EQ(call(kAdd, &rep), kSuccess);
    EXPECT_EQ(rep.header.id, kAdd + 100);
    EXPECT_EQ(rep.retCode, kSuccess);
    EXPECT_EQ(rep.sum, 42u);
    ASSERT_EQ(call(kWho, &rep), kSuccess);
    EXPECT_EQ(rep.sum, uint32_t(::getpid()));
    ASSERT_EQ(call(1005, &rep), kSuccess);
    EXPECT_EQ(rep.retCode, kMigBadId);
    EXPECT_EQ(rep.header.size, 36u);
    ASSERT_EQ(call(kFail, &rep), kSuccess);
    EXPECT_EQ(rep.retCode, kFailure);
}

TEST_F(ServerTest, NoReplyMeansNoReplyButTheRightStaysWithTheRoutine) {
    AddReply rep{};
    EXPECT_EQ(call(kNoReply, &rep, 200), kRcvTimedOut);
    // The server still serves.
    ASSERT_EQ(call(kAdd, &rep), kSuccess);
    EXPECT_EQ(rep.sum, 42u);
}

TEST_F(ServerTest, AFailedRoutineReleasesTheRightsOfItsRequest) {
    PortName carried, notify;
    ASSERT_EQ(portAllocate(kRightReceive, &carried), kSuccess);
    ASSERT_EQ(portAllocate(kRightReceive, &notify), kSuccess);
    ASSERT_EQ(portRequestNotification(carried, kNotifyNoSenders, 1, notify, kMakeSendOnce, nullptr), kSuccess);
    struct {
        MessageHeader h;
        MessageBody body;
        PortDescriptor port;
    } req{};
    req.h.bits = msgBits(kCopySend, kMakeSendOnce) | kMsgBitsComplex;
    req.h.remotePort = service_;
    req.h.localPort = reply_;
    req.h.id = kFail;
    req.body.descriptorCount = 1;
    req.port = {carried, 0, 0, uint8_t(kMakeSend), kPortDescriptor};
    ASSERT_EQ(msg(&req.h, kSendMsg, sizeof req, 0, kPortNull), kSuccess);
    AddReply rep{};
    ASSERT_EQ(msg(&rep.header, kRcvMsg | kRcvTimeout, 0, sizeof rep, reply_, 5000), kSuccess);
    EXPECT_EQ(rep.retCode, kFailure);
    // The server dropped the send right it was given. Nobody receives on
    // `carried`, so its hang-ups are noticed at status calls.
    Received r;
    KernReturn got = kRcvTimedOut;
    for (int i = 0; i < 50 && got == kRcvTimedOut; ++i) {
        PortStatus status;
        portGetStatus(carried, &status);
        got = receive(notify, r, 100);
    }
    ASSERT_EQ(got, kSuccess);
    EXPECT_EQ(r.header()->id, kNotifyNoSenders);
    portDestroy(carried);
    portDestroy(notify);
}

// A demultiplexer of the caller's own that refuses a request without
// filling the reply: the client still hears kMigBadId rather than nothing.
TEST(ServeOnceTest, ARefusalWithoutAReplyStillAnswersBadId) {
    PortName service = 0, reply = 0;
    ASSERT_EQ(portAllocate(kRightReceive, &service), kSuccess);
    ASSERT_EQ(portAllocate(kRightReceive, &reply), kSuccess);
    ASSERT_EQ(portInsertRight(service, service, kMakeSend), kSuccess);
    AddRequest req{};
    req.header.bits = msgBits(kCopySend, kMakeSendOnce);
    req.header.remotePort = service;
    req.header.localPort = reply;
    req.header.id = 4242;
    ASSERT_EQ(msg(&req.header, kSendMsg, offsetof(AddRequest, trailer), 0, kPortNull), kSuccess);
    EXPECT_EQ(serveOnce(service, 256, [](MessageHeader*, MessageHeader*) { return false; }, 5000), kSuccess);
    AddReply rep{};
    ASSERT_EQ(msg(&rep.header, kRcvMsg | kRcvTimeout, 0, sizeof rep, reply, 5000), kSuccess);
    EXPECT_EQ(rep.header.id, replyIdFor(4242));
    EXPECT_EQ(rep.retCode, kMigBadId);
    portDestroy(service);
    portDestroy(reply);
}

TEST_F(ServerTest, ATooLargeRequestIsDestroyed) {
    std::vector<uint64_t> big(1024 / 8);
    auto* h = reinterpret_cast<MessageHeader*>(big.data());
    h->bits = msgBits(kCopySend, kMakeSendOnce);
    h->remotePort = service_;
    h->localPort = reply_;
    h->id = kAdd;
    ASSERT_EQ(msg(h, kSendMsg, 1024, 0, kPortNull), kSuccess);
    Received r;
    ASSERT_EQ(receive(reply_, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifySendOnce) << "destroyed unanswered";
    AddReply rep{};
    ASSERT_EQ(call(kAdd, &rep), kSuccess);
    EXPECT_EQ(rep.sum, 42u);
}

TEST(ServeOnceTest, ServesOneRequestOrTimesOut) {
    PortName service, reply;
    ASSERT_EQ(portAllocateWithSend(&service), kSuccess);
    ASSERT_EQ(portAllocate(kRightReceive, &reply), kSuccess);
    EXPECT_EQ(serveOnce(service, 256, table().demuxer(), 0), kRcvTimedOut);
    AddRequest req{};
    req.header.bits = msgBits(kCopySend, kMakeSendOnce);
    req.header.remotePort = service;
    req.header.localPort = reply;
    req.header.id = kAdd;
    req.a = 1;
    req.b = 1;
    ASSERT_EQ(msg(&req.header, kSendMsg, offsetof(AddRequest, trailer), 0, kPortNull), kSuccess);
    ASSERT_EQ(serveOnce(service, 256, table().demuxer(), 1000), kSuccess);
    AddReply rep{};
    ASSERT_EQ(msg(&rep.header, kRcvMsg | kRcvTimeout, 0, sizeof rep, reply, 1000), kSuccess);
    EXPECT_EQ(rep.sum, 2u);
    portDestroy(service);
    portDestroy(reply);
}

TEST(ReceiveSourceTest, CancelsItselfWhenThePortIsDestroyed) {
    PortName port;
    ASSERT_EQ(portAllocateWithSend(&port), kSuccess);
    auto queue = dispatch::Queue::create("mach.test.receive");
    std::atomic<int> got{0};
    std::atomic<bool> cancelled{false};
    auto source = createReceiveSource(port, queue, 64, [&](MessageHeader* m) {
        EXPECT_EQ(m->localPort, port);
        ++got;
    });
    ASSERT_TRUE(source);
    source->setCancelHandler([&] { cancelled = true; });
    source->resume();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(sendWord(port, i, 0, kCopySend), kSuccess);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return got == 100; }));
    ASSERT_EQ(portDestroy(port), kSuccess);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return cancelled.load(); }));
    EXPECT_EQ(createReceiveSource(port, queue, 64, [](MessageHeader*) {}), nullptr);
    // The source lets its descriptors go on its queue: gone before the
    // next case counts the process's descriptors.
    source.reset();
    queue->sync([] {});
}

// A source reads the connection of the port's last message before asking
// epoll: one that always has more must not hold another back, and neither
// loses a message.
TEST(ReceiveSourceTest, AConnectionAlwaysFullHoldsNoOtherBack) {
    PortName port;
    ASSERT_EQ(portAllocateWithSend(&port), kSuccess);
    // A second connection into the port, written to by hand.
    UniqueFd receiving, other;
    ASSERT_TRUE(detail::makeRightPair(&receiving, &other));
    {
        auto r = detail::receiverOf(port);
        std::lock_guard<std::mutex> lock(r->mu);
        ASSERT_TRUE(r->addConnectionLocked(std::move(receiving), 0));
    }
    auto sendOther = [&](MsgId id) {
        WordMessage m = wordMessage(kPortNull, 0, id, 0);
        m.header.bits = 0;
        detail::RecordHeader rh{detail::kRecordMagic, detail::kRecordVersion, 0, kWordSize, 0, 0, 0};
        uint8_t bytes[sizeof rh + kWordSize];
        std::memcpy(bytes, &rh, sizeof rh);
        std::memcpy(bytes + sizeof rh, &m, kWordSize);
        return ::send(other.get(), bytes, sizeof bytes, MSG_NOSIGNAL) == ssize_t(sizeof bytes);
    };
    constexpr MsgId kLoopback = 100, kOther = 200;
    constexpr int kMany = 100, kFew = 5;
    auto queue = dispatch::Queue::create("mach.test.fair");
    std::mutex mu;
    std::vector<MsgId> order;
    auto source = createReceiveSource(port, queue, 64, [&](MessageHeader* m) {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(m->id);
    });
    ASSERT_TRUE(source);
    source->resume();
    // The loopback is the connection of the last message...
    ASSERT_EQ(sendWord(port, kLoopback, 0, kCopySend), kSuccess);
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(mu);
        return order.size() == 1;
    }));
    // ...and then has many more, while the other has a few.
    source->suspend();
    for (int i = 0; i < kMany; ++i) ASSERT_EQ(sendWord(port, kLoopback, 0, kCopySend), kSuccess);
    for (int i = 0; i < kFew; ++i) ASSERT_TRUE(sendOther(kOther));
    source->resume();
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(mu);
        return order.size() == size_t(1 + kMany + kFew);
    }));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(std::count(order.begin(), order.end(), kOther), kFew);
    auto firstOther = std::find(order.begin(), order.end(), kOther) - order.begin();
    auto lastLoopback = std::find(order.rbegin(), order.rend(), kLoopback).base() - order.begin() - 1;
    EXPECT_LT(firstOther, lastLoopback) << "the full connection held the other back";
    std::atomic<bool> cancelled{false};
    source->setCancelHandler([&] { cancelled = true; });
    source->cancel();
    portDestroy(port);
    // The source lets its descriptors go on its queue: gone before the
    // next case counts the process's descriptors.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return cancelled.load(); }));
    source.reset();
    queue->sync([] {});
}

TEST(DeadNameSourceTest, FiresOnceWhenThePortDiesAndCancelsCleanly) {
    UniqueFd peer, send;
    ASSERT_TRUE(detail::makeRightPair(&peer, &send));
    PortName name;
    ASSERT_EQ(detail::insertSendSocket(std::move(send), &name), kSuccess);
    auto queue = dispatch::Queue::create("mach.test.death");
    std::atomic<int> fired{0};
    std::atomic<bool> released{false};
    auto source = createDeadNameSource(name, queue);
    ASSERT_TRUE(source);
    source->setEventHandler([&] { ++fired; });
    source->setCancelHandler([&] {
        EXPECT_EQ(portDeallocate(name), kSuccess);
        released = true;
    });
    source->resume();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired, 0);
    peer.reset(); // the port dies
    EXPECT_TRUE(tessel::testing::waitFor([&] { return fired == 1; }));
    EXPECT_EQ(typeOf(name), kPortTypeDeadName);
    source->cancel();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return released.load(); }));
    EXPECT_EQ(fired, 1);
    PortType t;
    EXPECT_EQ(portGetType(name, &t), kInvalidName);

    // A name that is dead already fires as soon as it is resumed.
    PortName dead;
    ASSERT_EQ(portAllocate(kRightDeadName, &dead), kSuccess);
    auto late = createDeadNameSource(dead, queue);
    ASSERT_TRUE(late);
    std::atomic<bool> lateFired{false};
    late->setEventHandler([&] { lateFired = true; });
    late->resume();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return lateFired.load(); }));
    late->cancel();
    portDestroy(dead);
    PortName receiveOnly;
    ASSERT_EQ(portAllocate(kRightReceive, &receiveOnly), kSuccess);
    EXPECT_EQ(createDeadNameSource(receiveOnly, queue), nullptr);
    portDestroy(receiveOnly);
}

TEST(RunLoopPortTest, DeliversOnTheRunLoopUntilInvalidated) {
    auto& loop = runloop::RunLoop::current();
    std::vector<MsgId> ids;
    std::thread::id deliveredOn;
    auto port = RunLoopPort::create([&](RunLoopPort& p, MessageHeader* m) {
        EXPECT_EQ(m->localPort, p.port());
        deliveredOn = std::this_thread::get_id();
        ids.push_back(m->id);
        msgDestroy(m);
    });
    ASSERT_TRUE(port);
    EXPECT_EQ(typeOf(port->port()), kPortTypeReceive | kPortTypeSend);
    bool invalidated = false;
    port->setInvalidationCallback([&](RunLoopPort&) { invalidated = true; });
    auto source = port->createRunLoopSource(1);
    loop.addFdSource(source);
    const PortName name = port->port();
    std::thread sender([name] {
        for (MsgId i = 1; i <= 3; ++i) EXPECT_EQ(sendWord(name, i, 0, kCopySend), kSuccess);
        // Larger than the first buffer: the port grows it.
        std::vector<uint64_t> big(10000 / 8);
        auto* h = reinterpret_cast<MessageHeader*>(big.data());
        h->bits = msgBits(kCopySend, 0);
        h->remotePort = name;
        h->id = 4;
        EXPECT_EQ(msg(h, kSendMsg, 10000, 0, kPortNull), kSuccess);
    });
    EXPECT_TRUE(loop.runUntil([&] { return ids.size() == 4; }, 5s));
    sender.join();
    EXPECT_EQ(ids, (std::vector<MsgId>{1, 2, 3, 4}));
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    port->invalidate();
    EXPECT_TRUE(invalidated);
    EXPECT_FALSE(port->isValid());
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(sendWord(name, 5, 0, kCopySend), kSendInvalidDest) << "the owned right went with it";
    EXPECT_EQ(RunLoopPort::createWithPort(name, nullptr), nullptr);
}

TEST(RunLoopPortTest, WrapsAPortItDoesNotOwn) {
    PortName name;
    ASSERT_EQ(portAllocateWithSend(&name), kSuccess);
    int got = 0;
    auto port = RunLoopPort::createWithPort(name, [&](RunLoopPort&, MessageHeader*) { ++got; });
    ASSERT_TRUE(port);
    auto& loop = runloop::RunLoop::current();
    auto source = port->createRunLoopSource();
    loop.addFdSource(source);
    ASSERT_EQ(sendWord(name, 1, 0, kCopySend), kSuccess);
    EXPECT_TRUE(loop.runUntil([&] { return got == 1; }, 5s));
    loop.removeFdSource(source);
    port->invalidate();
    EXPECT_EQ(typeOf(name), kPortTypeReceive | kPortTypeSend) << "the caller's right is untouched";
    portDestroy(name);
}

} // namespace
} // namespace tessel::mach
