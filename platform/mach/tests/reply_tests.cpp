// Send-once reply rights on reply channels: a reply reaches only the caller
// whose request carried its right, once; rights destroyed, forwarded, moved
// or orphaned tell the reply port as their own sockets did.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/base/unix_socket.h"
#include "platform/mach/space.h"
#include "platform/mach/tests/test_util.h"

namespace tessel::mach {
namespace {
using namespace testing;

class ReplyTest : public SpaceTest {
protected:
    void SetUp() override {
        SpaceTest::SetUp();
        server_ = receiveRight();
        reply_ = receiveRight();
        ASSERT_EQ(portInsertRight(server_, server_, kMakeSend), kSuccess);
    }
    // A request to `dest` with a send-once reply right to `reply`.
    static KernReturn request(PortName dest, PortName reply, uint32_t value, MsgId id = 40) {
        WordMessage m = wordMessage(dest, kCopySend, id, value, reply, kMakeSendOnce);
        return msg(&m.header, kSendMsg | kSendTimeout, kWordSize, 0, kPortNull, 5000);
    }
    // Takes the next request on `port`; its reply right is req.header()->remotePort.
    static void take(PortName port, Received& req) {
        ASSERT_EQ(receive(port, req), kSuccess);
        ASSERT_EQ(remoteBits(req.header()->bits), kPortSendOnce);
    }
    static KernReturn answer(PortName right, uint32_t value) {
        WordMessage m = wordMessage(right, kMoveSendOnce, 140, value);
        return msg(&m.header, kSendMsg, kWordSize, 0, kPortNull);
    }
    // One whole call, so that the reply port's channel to the server is kept.
    void roundTrip(uint32_t value) {
        ASSERT_EQ(request(server_, reply_, value), kSuccess);
        Received req;
        take(server_, req);
        ASSERT_EQ(answer(req.header()->remotePort, req.as<WordMessage>()->value + 1), kSuccess);
        Received r;
        ASSERT_EQ(receive(reply_, r), kSuccess);
        ASSERT_EQ(r.as<WordMessage>()->value, value + 1);
    }
    PortName server_ = 0, reply_ = 0;
};

// The socket a send-once right writes to, and its token.
std::pair<int, uint64_t> channelOf(PortName right) {
    auto& sp = detail::Space::instance();
    std::lock_guard<std::mutex> lock(sp.mu);
    detail::Slot* s = sp.find(right);
    if (!s || !s->channel) return {-1, 0};
    return {s->sendFd.load(), s->replyToken};
}

// A reply record as a peer holding the channel could write it.
std::vector<uint8_t> forgedReply(uint32_t value, std::optional<uint64_t> token) {
    WordMessage m = wordMessage(0, 0, 140, value);
    m.header.bits = 0;
    detail::RecordHeader rh{detail::kRecordMagic, detail::kRecordVersion,
                            uint16_t(token ? detail::kRecordReplyToken : 0), kWordSize, 0, 0, 0};
    std::vector<uint8_t> bytes(sizeof rh + kWordSize);
    std::memcpy(bytes.data(), &rh, sizeof rh);
    std::memcpy(bytes.data() + sizeof rh, &m, kWordSize);
    if (token) {
        const auto* t = reinterpret_cast<const uint8_t*>(&*token);
        bytes.insert(bytes.end(), t, t + sizeof *token);
    }
    return bytes;
}

// A request as another process could write it into a server's connection:
// a send-once reply right that hands over the channel end `end`, and
// what a case adds or spoils.
struct HandOver {
    MessageHeader header{};
    std::vector<uint8_t> body; // after the header
    std::vector<detail::RecordSlot> slots;
    std::vector<uint8_t> extra;
    std::vector<UniqueFd> fds;

    static constexpr uint64_t kChannel = 0x7777, kToken = 0x8888;
    explicit HandOver(UniqueFd end) {
        header.bits = msgBits(kPortSendOnce, 0);
        header.remotePort = 1;
        header.id = 40;
        add(kNDRRecord);
        add(uint32_t(7));
        slots.push_back({detail::kSlotSendOnce, detail::kSlotReplyChannel | detail::kSlotKeepChannel, 1, 0, 99, 0, 0});
        addExtra(detail::ChannelRef{kChannel, kToken});
        fds.push_back(std::move(end));
    }
    template <class T>
    void add(const T& v) {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        body.insert(body.end(), b, b + sizeof v);
    }
    template <class T>
    uint32_t addExtra(const T& v) {
        const auto at = uint32_t(extra.size());
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        extra.insert(extra.end(), b, b + sizeof v);
        return at;
    }
    // Makes the message complex, with `descriptor` as its one descriptor.
    template <class T>
    void complexWith(const T& descriptor) {
        header.bits |= kMsgBitsComplex;
        body.clear();
        add(MessageBody{1});
        add(descriptor);
    }
    bool sendOn(int fd, bool sizeDisagrees = false) const {
        MessageHeader h = header;
        h.size = MsgSize(sizeof h + body.size()) + (sizeDisagrees ? 4 : 0);
        detail::RecordHeader rh{detail::kRecordMagic, detail::kRecordVersion, 0, uint32_t(sizeof h + body.size()),
                                uint32_t(slots.size()), uint32_t(extra.size()), uint32_t(fds.size())};
        std::vector<uint8_t> bytes(sizeof rh + sizeof h);
        std::memcpy(bytes.data(), &rh, sizeof rh);
        std::memcpy(bytes.data() + sizeof rh, &h, sizeof h);
        bytes.insert(bytes.end(), body.begin(), body.end());
        for (const auto& s : slots) {
            const auto* b = reinterpret_cast<const uint8_t*>(&s);
            bytes.insert(bytes.end(), b, b + sizeof s);
        }
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        std::vector<int> raw;
        for (const auto& f : fds) raw.push_back(f.get());
        return net::sendWithFds(fd, bytes, raw);
    }
};

// What the channel's reply-port end reads next: a control packet's
// operation and value, or 0 when nothing waits, or -1 once the other end
// closed.
std::pair<int, uint64_t> nextControl(int fd) {
    uint8_t buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return {-1, 0};
    if (n < ssize_t(sizeof(detail::RecordHeader) + sizeof(detail::ControlRecord))) return {0, 0};
    detail::ControlRecord c;
    std::memcpy(&c, buf + sizeof(detail::RecordHeader), sizeof c);
    return {int(c.op), c.value};
}

// A record the server does not take keeps nothing it brought: the channel
// end it hands over is not kept (and the reply port is not told it is),
// and its right tells the reply port it is gone.
TEST_F(ReplyTest, ARefusedRecordKeepsNoChannelItHandsOver) {
    struct Case {
        const char* what;
        std::function<void(HandOver&)> spoil;
        bool sizeDisagrees = false;
    };
    const Case cases[] = {
        {"well formed", nullptr},
        {"its header size disagrees with the image", [](HandOver&) {}, true},
        {"a slot nobody refers to",
         [](HandOver& r) {
             UniqueFd a, b;
             detail::makeRightPair(&a, &b);
             r.slots.push_back({detail::kSlotSend, 0, 1, 0, 5, 0, 0});
             r.fds.push_back(std::move(b));
         }},
        {"a region whose file is not sealed",
         [](HandOver& r) {
             r.complexWith(OOLDescriptor{2, 0, 0, 0, kOOLDescriptor, 64});
             r.slots.push_back({detail::kSlotMemoryFd, 0, 1, 64, 0, 0, 0});
             UniqueFd m(::memfd_create("unsealed", MFD_CLOEXEC));
             EXPECT_EQ(::ftruncate(m.get(), 64), 0);
             r.fds.push_back(std::move(m));
         }},
        {"a second right on a channel the connection never kept",
         [](HandOver& r) {
             r.complexWith(PortDescriptor{2, 0, 0, kPortSendOnce, kPortDescriptor});
             uint32_t at = r.addExtra(detail::ChannelRef{0x1234, 5});
             r.slots.push_back({detail::kSlotSendOnce, detail::kSlotReplyChannel, 0, 0, 98, at, 0});
         }},
    };
    for (const auto& c : cases) {
        UniqueFd conn = rawConnection(server_);
        UniqueFd replySide, end;
        ASSERT_TRUE(detail::makeRightPair(&replySide, &end));
        const size_t before = detail::openDescriptorCount();
        {
            HandOver r(std::move(end));
            if (c.spoil) c.spoil(r);
            ASSERT_TRUE(r.sendOn(conn.get(), c.sizeDisagrees)) << c.what;
        }
        // A plain request after it on the same connection: the server has read both once it has this one.
        WordMessage next = wordMessage(0, 0, 2, 2);
        next.header.bits = 0;
        std::vector<uint8_t> bytes(sizeof(detail::RecordHeader) + kWordSize);
        detail::RecordHeader rh{detail::kRecordMagic, detail::kRecordVersion, 0, kWordSize, 0, 0, 0};
        std::memcpy(bytes.data(), &rh, sizeof rh);
        std::memcpy(bytes.data() + sizeof rh, &next, kWordSize);
        ASSERT_EQ(::send(conn.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));

        Received got;
        ASSERT_EQ(receive(server_, got), kSuccess) << c.what;
        const bool delivered = got.header()->id == 40;
        EXPECT_EQ(delivered, c.spoil == nullptr) << c.what;
        if (delivered) {
            EXPECT_EQ(nextControl(replySide.get()), std::make_pair(int(detail::kControlKept), HandOver::kChannel))
                << c.what;
            msgDestroy(got.header());
            ASSERT_EQ(receive(server_, got), kSuccess) << c.what;
            EXPECT_EQ(nextControl(replySide.get()), std::make_pair(int(detail::kControlReleased), HandOver::kToken))
                << c.what;
            EXPECT_EQ(nextControl(replySide.get()).first, 0) << c.what << ": the server keeps the channel";
        } else {
            EXPECT_EQ(nextControl(replySide.get()), std::make_pair(int(detail::kControlReleased), HandOver::kToken))
                << c.what;
            EXPECT_EQ(nextControl(replySide.get()).first, -1) << c.what << ": the refused record's channel was kept";
            EXPECT_EQ(detail::openDescriptorCount(), before - 1) << c.what;
        }
        EXPECT_EQ(got.header()->id, 2) << c.what;
        // A connection that ends takes the channels it kept along.
        conn.reset();
        EXPECT_EQ(receive(server_, got, 0), kRcvTimedOut) << c.what;
        EXPECT_EQ(nextControl(replySide.get()).first, -1) << c.what;
    }
}

TEST_F(ReplyTest, RepliesReachOnlyTheirCaller) {
    // Two callers on one server, each with its own reply port, at once.
    PortName other = receiveRight();
    constexpr uint32_t kCalls = 200;
    std::atomic<bool> stop{false};
    std::thread server([&] {
        for (uint32_t i = 0; i < 2 * kCalls; ++i) {
            Received req;
            ASSERT_EQ(receive(server_, req), kSuccess);
            ASSERT_EQ(answer(req.header()->remotePort, req.as<WordMessage>()->value), kSuccess);
        }
        stop = true;
    });
    auto caller = [&](PortName reply, uint32_t tag) {
        for (uint32_t i = 0; i < kCalls; ++i) {
            WordMessage m = wordMessage(server_, kCopySend, 40, tag | i, reply, kMakeSendOnce);
            ASSERT_EQ(msg(&m.header, kSendMsg | kRcvMsg | kRcvTimeout, kWordSize, sizeof m, reply, 5000), kSuccess);
            ASSERT_EQ(m.value, tag | i) << "a reply reached another caller";
        }
    };
    std::thread first(caller, reply_, 0x10000u);
    std::thread second(caller, other, 0x20000u);
    first.join();
    second.join();
    server.join();
    EXPECT_TRUE(stop);
    Received r;
    EXPECT_EQ(receive(reply_, r, 0), kRcvTimedOut);
    EXPECT_EQ(receive(other, r, 0), kRcvTimedOut);
}

TEST_F(ReplyTest, ALateReplyToACallThatTimedOutNeverReachesALaterCall) {
    // A call that gives up before the server answers, as the first call of
    // its reply port (its right brings the channel) and on a kept channel.
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "on a kept channel" : "the channel's first call");
        PortName reply = receiveRight();
        if (kept) {
            reply = reply_;
            roundTrip(1);
        }
        WordMessage first = wordMessage(server_, kCopySend, 40, 2, reply, kMakeSendOnce);
        ASSERT_EQ(msg(&first.header, kSendMsg | kRcvMsg | kRcvTimeout, kWordSize, sizeof first, reply, 50),
                  kRcvTimedOut);
        Received late;
        take(server_, late);
        ASSERT_EQ(answer(late.header()->remotePort, 2), kSuccess);
        // The next call on the same reply port gets its own reply, not the late one.
        std::thread server([&] {
            Received req;
            take(server_, req);
            ASSERT_EQ(answer(req.header()->remotePort, req.as<WordMessage>()->value), kSuccess);
        });
        WordMessage second = wordMessage(server_, kCopySend, 40, 3, reply, kMakeSendOnce);
        ASSERT_EQ(msg(&second.header, kSendMsg | kRcvMsg | kRcvTimeout, kWordSize, sizeof second, reply, 5000),
                  kSuccess);
        server.join();
        EXPECT_EQ(second.value, 3u) << "a later call took the reply of one that timed out";
        Received r;
        EXPECT_EQ(receive(reply, r, 0), kRcvTimedOut);
        PortStatus st{};
        ASSERT_EQ(portGetStatus(reply, &st), kSuccess);
        EXPECT_EQ(st.sendOnceRights, 0u) << "the right of the call that gave up is not counted any more";
    }
}

TEST_F(ReplyTest, ALateReplyThroughARightOfItsOwnConnectionNeverReachesALaterCall) {
    // Two calls give up before the server took the first: the channel is not
    // kept yet, so the second call's right is a connection of its own.
    PortName reply = receiveRight();
    for (uint32_t value : {1u, 2u}) {
        WordMessage m = wordMessage(server_, kCopySend, 40, value, reply, kMakeSendOnce);
        ASSERT_EQ(msg(&m.header, kSendMsg | kRcvMsg | kRcvTimeout, kWordSize, sizeof m, reply, 50), kRcvTimedOut);
    }
    PortStatus st{};
    ASSERT_EQ(portGetStatus(reply, &st), kSuccess);
    EXPECT_EQ(st.sendOnceRights, 0u) << "the rights of the calls that gave up are not counted any more";
    Received first, second;
    take(server_, first);
    take(server_, second);
    ASSERT_EQ(channelOf(second.header()->remotePort).first, -1) << "the second right went on the channel";
    EXPECT_EQ(answer(first.header()->remotePort, 1), kSuccess);
    // Its connection is gone: the answer cannot be sent, and is destroyed.
    EXPECT_EQ(answer(second.header()->remotePort, 2), kSendInvalidDest);
    EXPECT_EQ(portDeallocate(second.header()->remotePort), kSuccess); // its dead name
    std::thread server([&] {
        Received req;
        take(server_, req);
        ASSERT_EQ(answer(req.header()->remotePort, req.as<WordMessage>()->value), kSuccess);
    });
    WordMessage third = wordMessage(server_, kCopySend, 40, 3, reply, kMakeSendOnce);
    ASSERT_EQ(msg(&third.header, kSendMsg | kRcvMsg | kRcvTimeout, kWordSize, sizeof third, reply, 5000), kSuccess);
    server.join();
    EXPECT_EQ(third.value, 3u) << "a later call took the reply of one that timed out";
    Received r;
    EXPECT_EQ(receive(reply, r, 0), kRcvTimedOut);
}

TEST_F(ReplyTest, AReplyChannelTakesOnlyTheTokensItIssuedAndEachOnce) {
    roundTrip(1); // the channel is kept from now on: later rights share its socket
    ASSERT_EQ(request(server_, reply_, 2), kSuccess);
    Received req;
    take(server_, req);
    auto [fd, token] = channelOf(req.header()->remotePort);
    ASSERT_GE(fd, 0) << "the right is a token on the reply port's channel";
    const auto send = [fd = fd](const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    };
    // Whoever holds the channel cannot answer for a right it was not given.
    send(forgedReply(666, std::nullopt));
    send(forgedReply(666, token ^ 1));
    Received r;
    EXPECT_EQ(receive(reply_, r, 100), kRcvTimedOut);
    ASSERT_EQ(answer(req.header()->remotePort, 3), kSuccess);
    ASSERT_EQ(receive(reply_, r), kSuccess);
    EXPECT_EQ(r.as<WordMessage>()->value, 3u);
    EXPECT_EQ(localBits(r.header()->bits), kPortSendOnce);
    // Nor answer a right twice.
    send(forgedReply(666, token));
    EXPECT_EQ(receive(reply_, r, 100), kRcvTimedOut);
    roundTrip(4);
}

TEST_F(ReplyTest, ARightDestroyedUnusedTellsTheReplyPort) {
    // The first request brings the channel, later ones only name it.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(request(server_, reply_, 1), kSuccess);
        Received req;
        take(server_, req);
        msgDestroy(req.header());
        Received r;
        ASSERT_EQ(receive(reply_, r), kSuccess) << "round " << round;
        EXPECT_EQ(r.header()->id, kNotifySendOnce) << "round " << round;
    }
    // A request too large for its receiver is destroyed with its right.
    ASSERT_EQ(request(server_, reply_, 1), kSuccess);
    Received req;
    EXPECT_EQ(msg(req.header(), kRcvMsg | kRcvTimeout, 0, 40, server_, 5000), kRcvTooLarge);
    Received r;
    ASSERT_EQ(receive(reply_, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifySendOnce);
    roundTrip(5);
}

TEST_F(ReplyTest, StatusCountsTheRightsStillOut) {
    roundTrip(1);
    ASSERT_EQ(request(server_, reply_, 2), kSuccess);
    ASSERT_EQ(request(server_, reply_, 3), kSuccess);
    PortStatus st;
    ASSERT_EQ(portGetStatus(reply_, &st), kSuccess);
    EXPECT_EQ(st.sendOnceRights, 2u);
    Received a, b, r;
    take(server_, a);
    take(server_, b);
    ASSERT_EQ(answer(a.header()->remotePort, 2), kSuccess);
    ASSERT_EQ(receive(reply_, r), kSuccess);
    ASSERT_EQ(portGetStatus(reply_, &st), kSuccess);
    EXPECT_EQ(st.sendOnceRights, 1u);
    msgDestroy(b.header());
    ASSERT_EQ(receive(reply_, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifySendOnce);
    ASSERT_EQ(portGetStatus(reply_, &st), kSuccess);
    EXPECT_EQ(st.sendOnceRights, 0u);
}

KernReturn carry(PortName dest, PortName right, Disposition d) {
    PortMessage m = portMessage(dest, right, d);
    return msg(&m.header, kSendMsg, sizeof m, 0, kPortNull);
}

PortName carried(PortName port) {
    Received r;
    EXPECT_EQ(receive(port, r), kSuccess);
    return r.as<PortMessage>()->port.name;
}

TEST_F(ReplyTest, AForwardedRightAnswersOrTellsTheReplyPort) {
    roundTrip(1);
    PortName helper = receiveRight();
    for (bool answered : {true, false}) {
        ASSERT_EQ(request(server_, reply_, 7), kSuccess);
        Received req;
        take(server_, req);
        // The server hands the right on; whoever holds it now answers once.
        ASSERT_EQ(carry(helper, req.header()->remotePort, kMoveSendOnce), kSuccess);
        EXPECT_EQ(typeOf(req.header()->remotePort), kPortTypeNone);
        PortName right = carried(helper);
        ASSERT_EQ(typeOf(right), kPortTypeSendOnce);
        if (answered)
            ASSERT_EQ(answer(right, 8), kSuccess);
        else
            ASSERT_EQ(portDeallocate(right), kSuccess);
        Received r;
        ASSERT_EQ(receive(reply_, r), kSuccess);
        EXPECT_EQ(r.header()->id, answered ? 140 : kNotifySendOnce);
        EXPECT_EQ(receive(reply_, r, 50), kRcvTimedOut);
    }
}

TEST_F(ReplyTest, ADeadNameRequestOnAReplyRightFiresWhenTheCallerGoes) {
    PortName caller = receiveRight();
    owned_.pop_back(); // destroyed below
    PortName notify = receiveRight();
    // Two rights at once on the caller's one channel, each watched.
    for (uint32_t v : {1u, 2u}) ASSERT_EQ(request(server_, caller, v), kSuccess);
    Received a, b;
    take(server_, a);
    take(server_, b);
    for (Received* req : {&a, &b}) {
        PortName previous = kPortNull;
        ASSERT_EQ(portRequestNotification(req->header()->remotePort, kNotifyDeadName, 0, notify, kMakeSendOnce,
                                          &previous),
                  kSuccess);
    }
    ASSERT_EQ(portDestroy(caller), kSuccess);
    for (Received* req : {&a, &b}) {
        Received n;
        ASSERT_EQ(receive(notify, n), kSuccess);
        EXPECT_EQ(n.header()->id, kNotifyDeadName);
        EXPECT_EQ(typeOf(req->header()->remotePort), kPortTypeDeadName);
        EXPECT_EQ(answer(req->header()->remotePort, 0), kSendInvalidDest);
    }
    // The notifications carried a reference of each dead name, and so did the request.
    for (Received* req : {&a, &b}) {
        ASSERT_EQ(portModRefs(req->header()->remotePort, kRightDeadName, -2), kSuccess);
        EXPECT_EQ(typeOf(req->header()->remotePort), kPortTypeNone);
    }
}

TEST_F(ReplyTest, MovedPortsKeepTheirChannelsAndTheRightsStillOut) {
    // A send right of its own into the server port, as another process
    // would hold one, so that the channel stays with that connection.
    PortName send = kPortNull;
    ASSERT_EQ(detail::insertSendSocket(rawConnection(server_), &send), kSuccess);
    auto call = [&](PortName server, PortName reply, uint32_t value) {
        ASSERT_EQ(request(send, reply, value), kSuccess);
        Received req;
        take(server, req);
        ASSERT_EQ(answer(req.header()->remotePort, value + 1), kSuccess);
        Received r;
        ASSERT_EQ(receive(reply, r), kSuccess);
        EXPECT_EQ(r.as<WordMessage>()->value, value + 1);
    };
    call(server_, reply_, 1);
    call(server_, reply_, 2);
    // The server's receive right moves on, with the channel its connection keeps.
    PortName box = receiveRight();
    ASSERT_EQ(carry(box, server_, kMoveReceive), kSuccess);
    owned_.erase(std::find(owned_.begin(), owned_.end(), server_));
    PortName server = carried(box);
    owned_.push_back(server);
    call(server, reply_, 3);
    // The reply port moves with a right still out; the reply follows it.
    ASSERT_EQ(request(send, reply_, 4), kSuccess);
    ASSERT_EQ(carry(box, reply_, kMoveReceive), kSuccess);
    owned_.erase(std::find(owned_.begin(), owned_.end(), reply_));
    PortName reply = carried(box);
    owned_.push_back(reply);
    PortStatus st;
    ASSERT_EQ(portGetStatus(reply, &st), kSuccess);
    EXPECT_EQ(st.sendOnceRights, 1u);
    Received req;
    take(server, req);
    ASSERT_EQ(answer(req.header()->remotePort, 5), kSuccess);
    Received r;
    ASSERT_EQ(receive(reply, r), kSuccess);
    EXPECT_EQ(r.as<WordMessage>()->value, 5u);
    call(server, reply, 6);
    ASSERT_EQ(portDeallocate(send), kSuccess);
}

} // namespace
} // namespace tessel::mach
