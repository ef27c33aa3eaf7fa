// msg(): layout of received messages, errors, time-outs, out-of-line
// memory and rights carried in messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mach/tests/test_util.h"

namespace tessel::mach {
namespace {
using namespace testing;

class MessageTest : public SpaceTest {
protected:
    void SetUp() override {
        SpaceTest::SetUp();
        ASSERT_EQ(portAllocateWithSend(&port_), kSuccess);
    }
    void TearDown() override {
        portDestroy(port_);
        SpaceTest::TearDown();
    }
    PortName port_ = 0;
};

TEST_F(MessageTest, ReceivedMessageNamesItsPortAndCarriesTheKernelsTrailer) {
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(sendWord(port_, 100 + MsgId(i), i, kCopySend), kSuccess);
    for (uint32_t i = 0; i < 3; ++i) {
        Received r;
        ASSERT_EQ(receive(port_, r), kSuccess);
        MessageHeader* h = r.header();
        EXPECT_EQ(h->id, 100 + MsgId(i));
        EXPECT_EQ(h->size, kWordSize);
        EXPECT_EQ(h->localPort, port_);
        EXPECT_EQ(h->remotePort, kPortNull);
        EXPECT_EQ(h->bits, msgBits(0, kPortSend));
        EXPECT_EQ(r.as<WordMessage>()->value, i);
        AuditTrailer t = r.trailer();
        EXPECT_EQ(t.type, kTrailerFormat0);
        EXPECT_EQ(t.size, sizeof(AuditTrailer));
        EXPECT_EQ(t.seqno, i);
        EXPECT_EQ(t.audit.val[5], uint32_t(::getpid()));
        EXPECT_EQ(t.sender.val[0], uint32_t(::geteuid()));
        EXPECT_EQ(toAuditToken(t.audit), *auditTokenForPid(::getpid()));
    }
}

TEST_F(MessageTest, TrailerSizeFollowsTheRequestedElements) {
    const std::pair<uint32_t, uint32_t> cases[] = {{kTrailerNull, 8}, {kTrailerSeqno, 12}, {kTrailerSender, 20},
                                                   {kTrailerAudit, 52}, {kTrailerContext, 60}};
    for (auto [elements, size] : cases) {
        ASSERT_EQ(sendWord(port_, 1, 1, kCopySend), kSuccess);
        Received r;
        ASSERT_EQ(receive(port_, r, 5000, rcvTrailerElements(elements)), kSuccess);
        EXPECT_EQ(r.trailer().size, size) << "elements " << elements;
    }
    ASSERT_EQ(sendWord(port_, 1, 1, kCopySend), kSuccess);
    Received r;
    EXPECT_EQ(receive(port_, r, 5000, rcvTrailerType(1)), kRcvInvalidTrailer);
}

TEST_F(MessageTest, BytesThatLookLikeATrailerDoNotBecomeOne) {
    struct {
        MessageHeader h;
        AuditTrailer fake;
    } m{};
    m.h.bits = msgBits(kCopySend, 0);
    m.h.remotePort = port_;
    m.fake.type = kTrailerFormat0;
    m.fake.size = sizeof(AuditTrailer);
    for (auto& v : m.fake.audit.val) v = 1;
    ASSERT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSuccess);
    Received r;
    ASSERT_EQ(receive(port_, r), kSuccess);
    EXPECT_EQ(r.header()->size, sizeof m);
    EXPECT_EQ(r.trailer().audit.val[5], uint32_t(::getpid()));
}

TEST_F(MessageTest, SendErrors) {
    PortName other = receiveRight();
    PortName dead;
    ASSERT_EQ(portAllocate(kRightDeadName, &dead), kSuccess);
    owned_.push_back(dead);
    struct Case {
        const char* what;
        WordMessage m;
        MsgSize size;
        KernReturn want;
    };
    auto badDescriptorType = [&] {
        PortMessage pm = portMessage(port_, other, kMakeSend);
        pm.port.type = 7;
        WordMessage w{};
        std::memcpy(&w, &pm, sizeof pm);
        return w;
    };
    auto badRight = [&] {
        PortMessage pm = portMessage(port_, other, kMoveSend);
        WordMessage w{};
        std::memcpy(&w, &pm, sizeof pm);
        return w;
    };
    auto descriptorsPastTheEnd = [&] {
        PortMessage pm = portMessage(port_, other, kMakeSend);
        pm.body.descriptorCount = 3;
        WordMessage w{};
        std::memcpy(&w, &pm, sizeof pm);
        return w;
    };
    Case cases[] = {
        {"shorter than a header", wordMessage(port_, kCopySend, 1, 1), 20, kSendMsgTooSmall},
        {"size not a multiple of 4", wordMessage(port_, kCopySend, 1, 1), 34, kSendMsgTooSmall},
        {"unknown destination", wordMessage(0x4242400, kCopySend, 1, 1), kWordSize, kSendInvalidDest},
        {"null destination", wordMessage(kPortNull, kCopySend, 1, 1), kWordSize, kSendInvalidDest},
        {"dead destination", wordMessage(dead, kCopySend, 1, 1), kWordSize, kSendInvalidDest},
        {"copy send without a send right", wordMessage(other, kCopySend, 1, 1), kWordSize, kSendInvalidDest},
        {"send-once from a receive right", wordMessage(other, kMoveSendOnce, 1, 1), kWordSize, kSendInvalidDest},
        {"receive right as destination", wordMessage(port_, kMoveReceive, 1, 1), kWordSize, kSendInvalidDest},
        {"reply port without right", wordMessage(port_, kCopySend, 1, 1, 0x4242400, kMakeSendOnce), kWordSize,
         kSendInvalidReply},
        {"reply port moved as a receive right", wordMessage(port_, kCopySend, 1, 1, other, kMoveReceive), kWordSize,
         kSendInvalidReply},
        {"unknown descriptor type", badDescriptorType(), sizeof(PortMessage), kSendInvalidType},
        {"moved right that is not there", badRight(), sizeof(PortMessage), kSendInvalidRight},
        {"descriptors past the end", descriptorsPastTheEnd(), sizeof(PortMessage), kSendMsgTooSmall},
    };
    for (auto& c : cases) EXPECT_EQ(msg(&c.m.header, kSendMsg, c.size, 0, kPortNull), c.want) << c.what;
    std::vector<uint8_t> huge(kMaxMessageSize + 4);
    auto* h = reinterpret_cast<MessageHeader*>(huge.data());
    *h = wordMessage(port_, kCopySend, 1, 1).header;
    EXPECT_EQ(msg(h, kSendMsg, MsgSize(huge.size()), 0, kPortNull), kSendTooLarge);
    Received r;
    EXPECT_EQ(receive(port_, r, 0), kRcvTimedOut) << "nothing was sent";
}

TEST_F(MessageTest, AFailedSendConsumesNothing) {
    PortName carried;
    ASSERT_EQ(portAllocateWithSend(&carried), kSuccess);
    owned_.push_back(carried);
    PortMessage m = portMessage(0x4242400, carried, kMoveSend);
    m.header.bits = msgBits(kCopySend, kMakeSendOnce) | kMsgBitsComplex;
    m.header.localPort = carried;
    EXPECT_EQ(msg(&m.header, kSendMsg, sizeof m, 0, kPortNull), kSendInvalidDest);
    uint32_t refs = 0;
    ASSERT_EQ(portGetRefs(carried, kRightSend, &refs), kSuccess);
    EXPECT_EQ(refs, 1u);
    PortStatus st;
    ASSERT_EQ(portGetStatus(carried, &st), kSuccess);
    EXPECT_EQ(st.sendOnceRights, 0u) << "no send-once right was made";
    // Moving one reference twice is refused whole.
    PortMessage twice = portMessage(port_, carried, kMoveSend);
    twice.header.bits = msgBits(kMoveSend, 0) | kMsgBitsComplex;
    twice.header.remotePort = carried;
    EXPECT_EQ(msg(&twice.header, kSendMsg, sizeof twice, 0, kPortNull), kSendInvalidRight);
    ASSERT_EQ(portGetRefs(carried, kRightSend, &refs), kSuccess);
    EXPECT_EQ(refs, 1u);
}

TEST_F(MessageTest, ReceiveErrorsAndTooLargeMessages) {
    Received r;
    EXPECT_EQ(receive(port_, r, 0), kRcvTimedOut);
    EXPECT_EQ(receive(0x4242400, r, 0), kRcvInvalidName);
    PortName dead;
    ASSERT_EQ(portAllocate(kRightDeadName, &dead), kSuccess);
    owned_.push_back(dead);
    EXPECT_EQ(receive(dead, r, 0), kRcvInvalidName);

    // Without kRcvLarge a message that does not fit is destroyed...
    ASSERT_EQ(sendWord(port_, 7, 7, kCopySend), kSuccess);
    EXPECT_EQ(msg(r.header(), kRcvMsg | kRcvTimeout, 0, 40, port_, 0), kRcvTooLarge);
    EXPECT_EQ(r.header()->size, kWordSize);
    EXPECT_EQ(receive(port_, r, 0), kRcvTimedOut);
    // ...with it, it stays first in line.
    ASSERT_EQ(sendWord(port_, 8, 8, kCopySend), kSuccess);
    ASSERT_EQ(sendWord(port_, 9, 9, kCopySend), kSuccess);
    EXPECT_EQ(msg(r.header(), kRcvMsg | kRcvTimeout | kRcvLarge, 0, 40, port_, 0), kRcvTooLarge);
    EXPECT_EQ(r.header()->size, kWordSize);
    ASSERT_EQ(receive(port_, r, 0), kSuccess);
    EXPECT_EQ(r.header()->id, 8);
    ASSERT_EQ(receive(port_, r, 0), kSuccess);
    EXPECT_EQ(r.header()->id, 9);
}

TEST_F(MessageTest, AFullPortTimesOutTheSender) {
    int sent = 0;
    KernReturn kr;
    while ((kr = sendWord(port_, 1, 1, kCopySend)) == kSuccess) ++sent;
    EXPECT_EQ(kr, kSendTimedOut);
    EXPECT_GT(sent, 5);
    // A blocked sender goes on once the receiver makes room.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        WordMessage m = wordMessage(port_, kCopySend, 2, 2);
        EXPECT_EQ(msg(&m.header, kSendMsg, kWordSize, 0, kPortNull), kSuccess);
        done = true;
    });
    Received r;
    for (int i = 0; i <= sent; ++i) ASSERT_EQ(receive(port_, r), kSuccess);
    sender.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(r.header()->id, 2);
}

TEST_F(MessageTest, OutOfLineRegionsArriveAsTheReceiversMemory) {
    struct {
        MessageHeader h;
        MessageBody body;
        OOLDescriptor big, small, empty;
    } m{};
    std::vector<uint8_t> big(1 << 20), small(100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + 7);
    for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i);
    m.h.bits = msgBits(kCopySend, 0) | kMsgBitsComplex;
    m.h.remotePort = port_;
    m.body.descriptorCount = 3;
    m.big = {reinterpret_cast<uint64_t>(big.data()), 0, kVirtualCopy, 0, kOOLDescriptor, uint32_t(big.size())};
    m.small = {reinterpret_cast<uint64_t>(small.data()), 0, kVirtualCopy, 0, kOOLDescriptor, uint32_t(small.size())};
    m.empty = {0, 0, kVirtualCopy, 0, kOOLDescriptor, 0};
    ASSERT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSuccess);
    big[0] ^= 0xff; // the message holds a copy
    Received r;
    ASSERT_EQ(receive(port_, r), kSuccess);
    auto* got = reinterpret_cast<decltype(m)*>(r.header());
    ASSERT_EQ(got->big.size, big.size());
    auto* data = reinterpret_cast<uint8_t*>(got->big.address);
    const uint64_t bigAddress = got->big.address, emptyAddress = got->empty.address;
    EXPECT_EQ(bigAddress % 4096, 0u);
    EXPECT_EQ(data[0], uint8_t(7));
    EXPECT_EQ(std::memcmp(data + 1, big.data() + 1, big.size() - 1), 0);
    data[5] = 0; // the receiver's own, writable
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(got->small.address), small.data(), small.size()), 0);
    EXPECT_EQ(emptyAddress, 0u);
    EXPECT_EQ(got->big.deallocate, 1);
    msgDestroy(r.header());
}

// A message carrying one out-of-line region.
struct RegionMessage {
    MessageHeader h;
    MessageBody body;
    OOLDescriptor region;
};

RegionMessage regionMessage(PortName port, MsgId id, const void* data, uint32_t size, bool deallocate = false) {
    RegionMessage m{};
    m.h.bits = msgBits(kCopySend, 0) | kMsgBitsComplex;
    m.h.remotePort = port;
    m.h.id = id;
    m.body.descriptorCount = 1;
    m.region = {reinterpret_cast<uint64_t>(data), uint8_t(deallocate), kVirtualCopy, 0, kOOLDescriptor, size};
    return m;
}

std::vector<uint8_t> regionPattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + seed + (i >> 12));
    return bytes;
}

// What a received region must be: the bytes sent, page-aligned, writable,
// and zeros from its end to the end of its last page.
void expectRegion(const OOLDescriptor& d, const std::vector<uint8_t>& want, const std::string& what) {
    ASSERT_EQ(d.size, want.size()) << what;
    EXPECT_EQ(d.deallocate, 1) << what;
    ASSERT_EQ(d.address % 4096, 0u) << what;
    auto* data = reinterpret_cast<uint8_t*>(d.address);
    EXPECT_EQ(std::memcmp(data, want.data(), want.size()), 0) << what;
    const size_t pageEnd = (want.size() + 4095) & ~size_t(4095);
    EXPECT_EQ(size_t(std::count(data + want.size(), data + pageEnd, 0)), pageEnd - want.size())
        << what << ": bytes past the region's end";
    data[want.size() - 1] ^= 0x5a; // the receiver's own
}

TEST_F(MessageTest, RegionsOfEverySizeAreTheReceiversOwnCopyOfWhatWasSent) {
    // In line, streamed (up to 1 MiB), in a memory file (larger); each
    // twice, the second a little shorter in as many pages, so that a reused
    // receive region must not show the first's bytes.
    const size_t sizes[] = {16 * 1024 + 1, 64 * 1024 + 3, 1 << 20, (1 << 20) + 1, (3 << 20) - 5};
    for (size_t size : sizes)
        for (size_t round = 0; round < 2; ++round) {
            const std::string what = std::to_string(size) + " bytes, round " + std::to_string(round);
            const size_t n = round ? size - 7 : size;
            const auto want = regionPattern(n, uint8_t(round + 1));
            auto sent = want;
            RegionMessage m = regionMessage(port_, 5, sent.data(), uint32_t(n));
            ASSERT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSuccess) << what;
            std::fill(sent.begin(), sent.end(), 0xee); // right after the send: the message holds a copy
            Received r;
            ASSERT_EQ(receive(port_, r), kSuccess) << what;
            expectRegion(r.as<RegionMessage>()->region, want, what);
            msgDestroy(r.header());
        }
}

TEST_F(MessageTest, LargeRegionsQueueWhileNobodyReceives) {
    // The sender must not wait for a receiver: all of them go before any is read.
    constexpr int kCount = 6;
    std::vector<std::vector<uint8_t>> wants;
    for (int i = 0; i < kCount; ++i) {
        wants.push_back(regionPattern((1 << 20) - size_t(i) * 1000, uint8_t(i * 7)));
        auto sent = wants.back();
        RegionMessage m = regionMessage(port_, i, sent.data(), uint32_t(sent.size()));
        ASSERT_EQ(msg(&m.h, kSendMsg | kSendTimeout, sizeof m, 0, kPortNull, 0), kSuccess) << i;
        std::fill(sent.begin(), sent.end(), 0);
    }
    for (int i = 0; i < kCount; ++i) {
        Received r;
        ASSERT_EQ(receive(port_, r), kSuccess) << i;
        const MsgId id = r.header()->id;
        ASSERT_TRUE(id >= 0 && id < kCount);
        expectRegion(r.as<RegionMessage>()->region, wants[size_t(id)], "message " + std::to_string(id));
        msgDestroy(r.header());
    }
}

TEST_F(MessageTest, DeallocateOnSendReleasesTheSendersRegionOfEverySize) {
    for (uint32_t size : {100u, 200u * 1024, 1u << 20, 2u << 20}) {
        const std::string what = std::to_string(size) + " bytes";
        uint64_t address = 0;
        ASSERT_EQ(vmAllocate(&address, size), kSuccess);
        const auto want = regionPattern(size, 3);
        std::memcpy(reinterpret_cast<void*>(address), want.data(), size);
        RegionMessage m = regionMessage(port_, 5, reinterpret_cast<void*>(address), size, true);
        ASSERT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSuccess) << what;
        unsigned char resident[512];
        EXPECT_NE(::mincore(reinterpret_cast<void*>(address), std::min<size_t>(size, 4096 * 512), resident), 0)
            << what << ": the sender's region is still mapped";
        Received r;
        ASSERT_EQ(receive(port_, r), kSuccess) << what;
        expectRegion(r.as<RegionMessage>()->region, want, what);
        msgDestroy(r.header());
    }
}

TEST_F(MessageTest, ARegionWithAnUnreadablePageFailsToSendAndSendsNothing) {
    for (size_t size : {size_t(64) * 1024, size_t(2) << 20}) {
        const std::string what = std::to_string(size) + " bytes";
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        ASSERT_EQ(::mprotect(static_cast<uint8_t*>(p) + size / 2, 4096, PROT_NONE), 0);
        RegionMessage m = regionMessage(port_, 5, p, uint32_t(size));
        EXPECT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSendInvalidMemory) << what;
        Received r;
        EXPECT_EQ(receive(port_, r, 0), kRcvTimedOut) << what;
        ::munmap(p, size);
    }
}

TEST_F(MessageTest, ASenderOfLargeRegionsGoesOnWhenTheirPortDiesMidTransfer) {
    // The port goes while regions are on their way: the sender neither dies
    // of a broken stream nor waits for a reader, and soon finds the port gone.
    PortName target = kPortNull;
    ASSERT_EQ(portAllocateWithSend(&target), kSuccess);
    const auto bytes = regionPattern(1 << 20, 9);
    std::atomic<int> sent{0};
    KernReturn last = kSuccess;
    std::thread sender([&] {
        for (int i = 0; i < 1000 && last == kSuccess; ++i) {
            RegionMessage m = regionMessage(target, i, bytes.data(), uint32_t(bytes.size()));
            last = msg(&m.h, kSendMsg | kSendTimeout, sizeof m, 0, kPortNull, 5000);
            if (last == kSuccess) ++sent;
        }
    });
    Received r;
    ASSERT_EQ(receive(target, r), kSuccess);
    expectRegion(r.as<RegionMessage>()->region, bytes, "the first");
    msgDestroy(r.header());
    while (sent < 2) std::this_thread::yield();
    ASSERT_EQ(portDestroy(target), kSuccess);
    sender.join();
    EXPECT_NE(last, kSuccess) << "every send succeeded after the port died";
    EXPECT_NE(last, kSendTimedOut);
    PortType type;
    if (portGetType(target, &type) == kSuccess) portDeallocate(target);
}

TEST_F(MessageTest, AReleasedRegionIsReusedWhateverItsReceiverDidToIt) {
    // Made read-only, released twice, or partly unmapped before release:
    // the next region of its size still arrives whole and writable.
    constexpr uint32_t kSize = 1 << 20;
    const std::vector<std::function<void(uint64_t)>> treatments = {
        [](uint64_t a) { ASSERT_EQ(::mprotect(reinterpret_cast<void*>(a), kSize, PROT_READ), 0); },
        [](uint64_t a) { EXPECT_EQ(vmDeallocate(a, kSize), kSuccess); },
        [](uint64_t a) { ASSERT_EQ(::munmap(reinterpret_cast<void*>(a + kSize / 2), 4096), 0); },
    };
    for (size_t t = 0; t < treatments.size(); ++t)
        for (uint8_t round = 0; round < 2; ++round) {
            const std::string what = "treatment " + std::to_string(t) + ", round " + std::to_string(round);
            const auto want = regionPattern(kSize, uint8_t(t * 2 + round));
            RegionMessage m = regionMessage(port_, 5, want.data(), kSize);
            ASSERT_EQ(msg(&m.h, kSendMsg, sizeof m, 0, kPortNull), kSuccess) << what;
            Received r;
            ASSERT_EQ(receive(port_, r), kSuccess) << what;
            const OOLDescriptor d = r.as<RegionMessage>()->region;
            expectRegion(d, want, what);
            treatments[t](d.address);
            EXPECT_EQ(vmDeallocate(d.address, d.size), kSuccess) << what;
        }
}

TEST_F(MessageTest, ARequestWithASendOnceReplyPort) {
    PortName reply = receiveRight();
    std::thread server([&] {
        Received req;
        ASSERT_EQ(receive(port_, req), kSuccess);
        MessageHeader* h = req.header();
        EXPECT_EQ(remoteBits(h->bits), kPortSendOnce);
        EXPECT_EQ(typeOf(h->remotePort), kPortTypeSendOnce);
        WordMessage answer = wordMessage(h->remotePort, kMoveSendOnce, h->id + 100,
                                         req.as<WordMessage>()->value * 2);
        ASSERT_EQ(msg(&answer.header, kSendMsg, kWordSize, 0, kPortNull), kSuccess);
        // The send-once right went with the answer.
        PortType t;
        EXPECT_EQ(portGetType(h->remotePort, &t), kInvalidName);
    });
    WordMessage m = wordMessage(port_, kCopySend, 40, 21, reply, kMakeSendOnce);
    ASSERT_EQ(msg(&m.header, kSendMsg | kRcvMsg | kRcvTimeout, kWordSize, sizeof m, reply, 5000), kSuccess);
    server.join();
    EXPECT_EQ(m.header.id, 140);
    EXPECT_EQ(m.value, 42u);
    EXPECT_EQ(localBits(m.header.bits), kPortSendOnce);
}

TEST_F(MessageTest, ADestroyedRequestTellsTheReplyPort) {
    PortName reply = receiveRight();
    WordMessage m = wordMessage(port_, kCopySend, 40, 21, reply, kMakeSendOnce);
    ASSERT_EQ(msg(&m.header, kSendMsg, kWordSize, 0, kPortNull), kSuccess);
    Received req;
    ASSERT_EQ(receive(port_, req), kSuccess);
    msgDestroy(req.header());
    Received r;
    ASSERT_EQ(receive(reply, r), kSuccess);
    EXPECT_EQ(r.header()->id, kNotifySendOnce);
}

TEST_F(MessageTest, AMovedReceiveRightKeepsItsQueuedMessages) {
    PortName moved = receiveRight();
    owned_.pop_back();
    ASSERT_EQ(sendWord(moved, 77, 1), kSuccess);
    PortMessage m = portMessage(port_, moved, kMoveReceive);
    ASSERT_EQ(msg(&m.header, kSendMsg, sizeof m, 0, kPortNull), kSuccess);
    PortType t;
    EXPECT_EQ(portGetType(moved, &t), kInvalidName) << "the right left with the message";
    Received r;
    ASSERT_EQ(receive(port_, r), kSuccess);
    auto* got = r.as<PortMessage>();
    EXPECT_EQ(got->port.disposition, kPortReceive);
    PortName again = got->port.name;
    owned_.push_back(again);
    EXPECT_EQ(typeOf(again), kPortTypeReceive);
    Received queued;
    ASSERT_EQ(receive(again, queued), kSuccess);
    EXPECT_EQ(queued.header()->id, 77);
    EXPECT_EQ(queued.header()->localPort, again);
}

TEST_F(MessageTest, DestroyingAPortWakesItsReceiver) {
    PortName doomed;
    ASSERT_EQ(portAllocate(kRightReceive, &doomed), kSuccess);
    std::atomic<KernReturn> result{kSuccess};
    std::thread waiter([&] {
        Received r;
        result = msg(r.header(), kRcvMsg, 0, MsgSize(r.storage.size() * 8), doomed);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(portDestroy(doomed), kSuccess);
    waiter.join();
    EXPECT_EQ(result.load(), kRcvPortDied);
}

PortName g_signalPort = kPortNull;
void onSignal(int signo) {
    MessageHeader h{};
    h.bits = msgBits(kCopySend, 0);
    h.size = sizeof h;
    h.remotePort = g_signalPort;
    h.id = signo;
    msg(&h, kSendMsg, sizeof h, 0, kPortNull);
}

TEST_F(MessageTest, AHeaderOnlyMessageFromASignalHandler) {
    g_signalPort = port_;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    ::raise(SIGUSR1);
    ::sigaction(SIGUSR1, &old, nullptr);
    Received r;
    ASSERT_EQ(receive(port_, r), kSuccess);
    EXPECT_EQ(r.header()->id, SIGUSR1);
    EXPECT_EQ(r.header()->size, sizeof(MessageHeader));
}

} // namespace
} // namespace tessel::mach
