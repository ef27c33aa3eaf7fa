// The PAN network interface: its hardware addresses and names, the packet
// queues, the destination rewrite, and, where the test may make TAP
// devices, the interface itself with frames crossing both ways between the
// stack's side (a test callback) and the system's (a packet socket on the
// interface).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/pan/network_provider_profile.h"
#include "bluetooth/server/services/pan/pan_network_interface.h"
#include "bluetooth/server/services/service.h"
#include "platform/deviceports/ethernet.h"
#include "platform/netstate/network_configuration.h"
#include "platform/netstate/network_services.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "platform/tethershare/testing/tetherd_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kLocal[6] = {0x00, 0x1B, 0xDC, 0x40, 0x41, 0x42};
// An experimental EtherType, so that the kernel's own frames (neighbour
// discovery on a link that comes up) are told apart.
constexpr uint16_t kTestType = 0x88B5;

// ---- Addresses and names ----

struct AddressCase {
    int32_t instance;
    uint8_t expected[6];
};

TEST(PanHardwareAddress, FollowsTheInstance) {
    const AddressCase cases[] = {
        {0, {0x00, 0x1B, 0xDC, 0x40, 0x41, 0x42}},      // the local address unchanged
        {1, {0x02, 0x1B, 0xDC, 0x40, 0x41, 0x42}},      // locally administered
        {2, {0x02, 0x00, 0x02, 0x40, 0x41, 0x42}},      // and the instance in octets 2 and 3
        {0x0102, {0x02, 0x01, 0x02, 0x40, 0x41, 0x42}}, // high octet first
        {0xABCD, {0x02, 0xAB, 0xCD, 0x40, 0x41, 0x42}},
    };
    for (const AddressCase& c : cases) {
        uint8_t out[6];
        PanNetworkInterface::hardwareAddress(kLocal, c.instance, out);
        EXPECT_EQ(Bytes(out, out + 6), Bytes(c.expected, c.expected + 6)) << "instance " << c.instance;
    }
    // A local address that is locally administered already keeps its bit.
    const uint8_t administered[6] = {0x02, 1, 2, 3, 4, 5};
    uint8_t out[6];
    PanNetworkInterface::hardwareAddress(administered, 1, out);
    EXPECT_EQ(out[0], 0x02);
}

// Only the locally administered bit is added: the rest of the first octet
// stays the controller's.
TEST(PanHardwareAddress, TheFirstOctetKeepsItsOtherBits) {
    const uint8_t local[6] = {0xA4, 0x1B, 0xDC, 0x40, 0x41, 0x42};
    for (const int32_t instance : {1, 2, 0x0102}) {
        uint8_t out[6];
        PanNetworkInterface::hardwareAddress(local, instance, out);
        EXPECT_EQ(out[0], 0xA6) << "instance " << instance;
        EXPECT_EQ(Bytes(out + 3, out + 6), Bytes(local + 3, local + 6));
    }
}

TEST(PanHardwareAddress, RoleNamesAndInterfaceNames) {
    EXPECT_STREQ(PanNetworkInterface::roleName(kPanRoleUser), "Bluetooth PAN");
    EXPECT_STREQ(PanNetworkInterface::roleName(kPanRoleAccessPoint), "Bluetooth PAN-NAP");
    EXPECT_STREQ(PanNetworkInterface::roleName(kPanRoleDeviceToDevice), "Bluetooth P2P");
    EXPECT_EQ(PanNetworkInterface::roleName(3), nullptr);
    ::unsetenv("TESSEL_ETHERNET_PREFIX");
    EXPECT_EQ(PanNetworkInterface::interfaceNameFor(kPanRoleDeviceToDevice, 1), "btp2p1");
    EXPECT_EQ(PanNetworkInterface::interfaceNameFor(kPanRoleAccessPoint, 2), "btnap2");
    ::setenv("TESSEL_ETHERNET_PREFIX", "averylongpre", 1);
    EXPECT_EQ(PanNetworkInterface::interfaceNameFor(kPanRoleUser, 0), "averylongprebtp") << "cut to 15";
    ::unsetenv("TESSEL_ETHERNET_PREFIX");
}

TEST(PanDestinationRewrite, OnlyUnicastDestinationsChange) {
    const uint8_t rewrite[6] = {0x0A, 1, 2, 3, 4, 5};
    struct Case {
        uint8_t destination0;
        bool changes;
    } cases[] = {{0x00, true}, {0x02, true}, {0x01, false}, {0x33, false}, {0xFF, false}};
    for (const Case& c : cases) {
        uint8_t frame[20] = {c.destination0, 9, 9, 9, 9, 9, 0xAA};
        PanNetworkInterface::rewriteDestination(frame, sizeof frame, rewrite);
        EXPECT_EQ(std::memcmp(frame, rewrite, 6) == 0, c.changes) << int(c.destination0);
        EXPECT_EQ(frame[6], 0xAA) << "the source stays";
    }
    uint8_t shortFrame[10] = {};
    PanNetworkInterface::rewriteDestination(shortFrame, sizeof shortFrame, rewrite);
    EXPECT_EQ(shortFrame[0], 0) << "a frame without a whole header is left alone";
}

// ---- The packet queue ----

// Whether a thread of this process sleeps (waits in the kernel), read from
// its state in /proc.
bool threadSleeps(pid_t tid) {
    const std::string stat = tessel::testing::readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST(PanPacketQueue, KeepsOrderAndANinthFrameWaits) {
    auto queue = std::make_unique<PacketQueue>();
    queue->reset();
    for (uint8_t i = 0; i < PacketQueue::kSlots; ++i) {
        PacketQueue::Slot* slot = queue->reserve();
        ASSERT_NE(slot, nullptr);
        slot->bytes[0] = i;
        queue->commit(uint16_t(i + 1));
    }
    std::atomic<bool> ninthIn{false};
    std::atomic<pid_t> producerThread{0};
    std::thread producer([&] {
        producerThread = ::gettid();
        PacketQueue::Slot* slot = queue->reserve();
        ASSERT_NE(slot, nullptr);
        slot->bytes[0] = 8;
        queue->commit(9);
        ninthIn = true;
    });
    // Asleep in its reserve, or through it at once when the full queue
    // lets it pass.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return ninthIn.load() || (producerThread.load() != 0 && threadSleeps(producerThread.load())); }, 5s))
        << "the ninth writer neither slept nor got in";
    EXPECT_FALSE(ninthIn) << "all eight slots are full";
    // Past a wrong turn the reads below would wait for a frame never kept.
    const auto endProducer = [&] {
        queue->close();
        producer.join();
    };
    if (ninthIn) return endProducer();
    for (uint8_t i = 0; i <= PacketQueue::kSlots; ++i) {
        PacketQueue::Slot* slot = queue->front();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->bytes[0], i);
        EXPECT_EQ(slot->length, i + 1);
        queue->pop();
        if (i == 0 && !tessel::testing::waitFor([&] { return ninthIn.load(); }, 5s)) {
            ADD_FAILURE() << "the freed slot did not let the ninth writer in";
            return endProducer();
        }
    }
    producer.join();
    // Drained: the next frame is the one at the front.
    ASSERT_NE(queue->reserve(), nullptr);
    queue->commit(42);
    ASSERT_NE(queue->front(), nullptr);
    EXPECT_EQ(queue->front()->length, 42);
}

// The reader sleeps on an empty queue; only the first frame after it wakes
// it, and the frames behind that one are there without a wake of their own.
TEST(PanPacketQueue, AFrameIntoAnEmptyQueueWakesTheReader) {
    auto queue = std::make_unique<PacketQueue>();
    queue->reset();
    std::atomic<int> read{0};
    std::atomic<pid_t> readerThread{0};
    std::thread reader([&] {
        readerThread = ::gettid();
        for (int i = 0; i < 3; ++i) {
            PacketQueue::Slot* slot = queue->front();
            if (slot == nullptr || slot->length != i + 1) return;
            queue->pop();
            ++read;
        }
    });
    // The first frame must find the reader asleep, not on its way in.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return readerThread.load() != 0 && threadSleeps(readerThread.load()); }, 5s))
        << "the reader never slept at the empty queue";
    for (uint16_t length = 1; length <= 3; ++length) {
        ASSERT_NE(queue->reserve(), nullptr);
        queue->commit(length);
    }
    EXPECT_TRUE(tessel::testing::waitFor([&] { return read.load() == 3; }, 5s)) << "the reader was not woken";
    queue->close();
    reader.join();
    EXPECT_EQ(read, 3);
}

TEST(PanPacketQueue, CloseWakesWaitersAndHidesFilledSlots) {
    auto queue = std::make_unique<PacketQueue>();
    queue->reset();
    std::atomic<int> woken{0};
    std::atomic<pid_t> consumerThread{0};
    std::thread consumer([&] {
        consumerThread = ::gettid();
        if (queue->front() == nullptr) ++woken;
    });
    // The close must find the consumer asleep in its wait for a frame.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return consumerThread.load() != 0 && threadSleeps(consumerThread.load()); }, 5s))
        << "the consumer never slept at the empty queue";
    queue->close();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return woken.load() == 1; }, 5s)) << "the close did not wake it";
    if (woken.load() == 0) { // a frame frees it so that the join ends
        queue->reset();
        if (queue->reserve() != nullptr) queue->commit(1);
    }
    consumer.join();
    EXPECT_EQ(woken, 1);
    queue->reset();
    ASSERT_NE(queue->reserve(), nullptr);
    queue->commit(14);
    queue->close();
    EXPECT_EQ(queue->front(), nullptr) << "closed, even with a filled slot";
    EXPECT_EQ(queue->reserve(), nullptr);
    queue->reset();
    ASSERT_NE(queue->reserve(), nullptr) << "reset opens";
    queue->commit(3);
    ASSERT_NE(queue->front(), nullptr);
    EXPECT_EQ(queue->front()->length, 3) << "reset empties: the frame of 14 octets is gone";
}

// A writer that finds the queue full watches it before it sleeps; either
// way it must see every slot the reader frees, in order, and a close.
TEST(PanPacketQueue, AWriterAtAFullQueueTakesEachFreedSlotInOrder) {
    auto queue = std::make_unique<PacketQueue>();
    queue->reset();
    constexpr int kFrames = 20000;
    std::atomic<bool> written{false}, read{false};
    std::thread writer([&] {
        for (int i = 0; i < kFrames; ++i) {
            PacketQueue::Slot* slot = queue->reserve();
            if (slot == nullptr) return;
            std::memcpy(slot->bytes, &i, sizeof i);
            queue->commit(uint16_t(sizeof i));
        }
        written = true;
    });
    std::atomic<int> expected{0};
    std::thread reader([&] {
        for (; expected < kFrames; ++expected) {
            PacketQueue::Slot* slot = queue->front();
            if (slot == nullptr) break;
            int got = -1;
            std::memcpy(&got, slot->bytes, sizeof got);
            if (got != expected) break;
            queue->pop();
        }
        read = true;
    });
    // A missed wake holds a side for ever: the close ends both then.
    const bool done = tessel::testing::waitFor([&] { return written.load() && read.load(); }, 20s);
    queue->close();
    writer.join();
    reader.join();
    EXPECT_TRUE(done) << "a side still waits, the reader at frame " << expected.load();
    EXPECT_EQ(expected.load(), kFrames) << "a frame was lost or came out of order";
}

TEST(PanPacketQueue, CloseEndsTheWaitOfAWriterAtAFullQueue) {
    auto queue = std::make_unique<PacketQueue>();
    queue->reset();
    for (size_t i = 0; i < PacketQueue::kSlots; ++i) {
        ASSERT_NE(queue->reserve(), nullptr);
        queue->commit(1);
    }
    std::atomic<pid_t> writerThread{0};
    std::atomic<int> refused{0};
    std::thread writer([&] {
        writerThread = ::gettid();
        if (queue->reserve() == nullptr) ++refused;
    });
    // The close must find the writer asleep in its wait for room.
    const bool asleep = tessel::testing::waitFor(
        [&] { return writerThread.load() != 0 && refused.load() == 0 && threadSleeps(writerThread.load()); }, 5s);
    queue->close();
    EXPECT_TRUE(asleep) << "the writer never slept at the full queue";
    EXPECT_TRUE(tessel::testing::waitFor([&] { return refused.load() == 1; }, 5s)) << "the writer still waits";
    if (refused.load() == 0) queue->pop(); // free it so that the join ends
    writer.join();
}

// ---- The interface ----

ZB_STATUS localAddress(uint8_t out[6]) {
    std::memcpy(out, kLocal, 6);
    return ZB_OK;
}
ZB_STATUS noLocalAddress(uint8_t[6]) { return ZB_STATUS_NOT_INITIALIZED; }

// The stack's side: frames handed to it, and what it answers.
struct StackSide {
    std::mutex mutex;
    std::vector<Bytes> frames;
    std::atomic<ZB_STATUS> answer{ZB_OK};
};
StackSide* gStack = nullptr;

ZB_STATUS stackReceive(const uint8_t* frame, uint16_t length) {
    Bytes bytes(frame, frame + length);
    // Only the test's frames count; the kernel speaks on a link of its own.
    if (length < 14 || ((frame[12] << 8) | frame[13]) != kTestType) return ZB_OK;
    std::lock_guard<std::mutex> guard(gStack->mutex);
    gStack->frames.push_back(std::move(bytes));
    return gStack->answer.load();
}
ZB_STATUS otherReceive(const uint8_t*, uint16_t) { return ZB_OK; }

// A stack whose link is busy: like its send queue it keeps pointing at the
// frame it took, and puts it on the wire only once the link is free.
struct HeldFrame {
    std::atomic<const uint8_t*> data{nullptr};
    std::atomic<uint16_t> length{0};
};
HeldFrame gHeld;
ZB_STATUS holdingReceive(const uint8_t* frame, uint16_t length) {
    if (length >= 14 && ((frame[12] << 8) | frame[13]) == kTestType && gHeld.data.load() == nullptr) {
        gHeld.length = length;
        gHeld.data = frame;
    }
    return stackReceive(frame, length);
}

Bytes testFrame(const uint8_t destination[6], const uint8_t source[6], uint8_t tag, size_t payload = 46) {
    Bytes f(destination, destination + 6);
    f.insert(f.end(), source, source + 6);
    f.push_back(uint8_t(kTestType >> 8));
    f.push_back(uint8_t(kTestType));
    f.resize(14 + payload, tag);
    return f;
}

using StackReceiveCallbackForTest = PanNetworkInterface::StackReceiveCallback;

class PanInterface : public ::testing::Test {
protected:
    void SetUp() override {
        PanNetworkInterface::setLocalAddressSourceForTesting(localAddress);
        gStack = &stack_;
        // Each run its own interfaces, beside other tests running at once.
        ::setenv("TESSEL_ETHERNET_PREFIX", ("u" + std::to_string(::getpid() % 100000)).c_str(), 1);
    }
    void TearDown() override {
        if (net_ != nullptr) {
            (void)net_->stop();
            net_->release();
        }
        if (packet_ >= 0) ::close(packet_);
        PanNetworkInterface::setLocalAddressSourceForTesting(nullptr);
        gStack = nullptr;
        ::unsetenv("TESSEL_ETHERNET_PREFIX");
    }
    bool mayMakeInterfaces() {
        std::string why;
        if (tessel::deviceports::ethernetInterfacesAvailable(&why)) return true;
        skipReason_ = why;
        return false;
    }
    // A started device-to-device interface with its link up, and a packet
    // socket on it.
    void startInterface(StackReceiveCallbackForTest callback = stackReceive) {
        net_ = new PanNetworkInterface(kPanRoleDeviceToDevice, 1, nullptr);
        ASSERT_EQ(net_->start(callback), 0);
        ASSERT_TRUE(net_->linkUp());
        const std::string name = net_->interfaceName();
        ASSERT_FALSE(name.empty());
        packet_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kTestType));
        ASSERT_GE(packet_, 0);
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(kTestType);
        where.sll_ifindex = int(::if_nametoindex(name.c_str()));
        ASSERT_GT(where.sll_ifindex, 0);
        ASSERT_EQ(::bind(packet_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    }
    // The system sends a frame out of the interface (towards the stack).
    void systemSends(const Bytes& frame) {
        ASSERT_EQ(::send(packet_, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    }
    // The next frame of the test's type that reached the system, or none.
    Bytes systemReceives(std::chrono::milliseconds wait = 5000ms) {
        pollfd p{packet_, POLLIN, 0};
        for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[2048];
            sockaddr_ll from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(packet_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                         &fromLength);
            // Frames the system sent itself show as outgoing; skip them.
            if (n > 0 && from.sll_pkttype != PACKET_OUTGOING) return Bytes(buffer, buffer + n);
        }
        return {};
    }
    size_t stackFrames() {
        std::lock_guard<std::mutex> guard(stack_.mutex);
        return stack_.frames.size();
    }
    Bytes stackFrame(size_t i) {
        std::lock_guard<std::mutex> guard(stack_.mutex);
        return i < stack_.frames.size() ? stack_.frames[i] : Bytes();
    }

    StackSide stack_;
    PanNetworkInterface* net_ = nullptr;
    int packet_ = -1;
    std::string skipReason_;
};

TEST_F(PanInterface, StatusesWithoutAnInterface) {
    auto* net = new PanNetworkInterface(kPanRoleDeviceToDevice, 1, nullptr);
    EXPECT_EQ(net->start(nullptr), kPanCallbackError) << "no callback";
    EXPECT_EQ(net->stop(), kPanNotStarted);
    const uint8_t frame[14] = {};
    EXPECT_EQ(net->sendToNetwork(frame, sizeof frame), kPanFrameRefused) << "no interface";
    EXPECT_FALSE(net->linkUp());
    PanNetworkInterface::setLocalAddressSourceForTesting(noLocalAddress);
    EXPECT_EQ(net->start(stackReceive), kPanInterfaceFailed) << "no local address";
    EXPECT_EQ(net->stop(), kPanNotStarted) << "the failed start left nothing started";
    net->release();
}

TEST_F(PanInterface, StartTwiceStopTwiceAndStartAgain) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    net_ = new PanNetworkInterface(kPanRoleDeviceToDevice, 1, nullptr);
    ASSERT_EQ(net_->start(stackReceive), 0);
    EXPECT_EQ(net_->start(otherReceive), kPanCallbackError) << "a callback is set already";
    EXPECT_EQ(net_->addSharingHost(), 0) << "no sharing client on this role";
    EXPECT_EQ(net_->removeSharingHost(), 0);
    EXPECT_EQ(net_->stop(), 0);
    EXPECT_EQ(net_->stop(), kPanNotStarted);
    EXPECT_TRUE(net_->interfaceName().empty());
    ASSERT_EQ(net_->start(stackReceive), 0) << "started again with a new callback";
    EXPECT_FALSE(net_->interfaceName().empty());
}

// A peer that drops and comes back at once: the interface of the stopped
// run is gone when stop returns, so the next start can make it again.
TEST_F(PanInterface, AStartRightAfterAStopMakesTheInterfaceAgain) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    net_ = new PanNetworkInterface(kPanRoleDeviceToDevice, 1, nullptr);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(net_->start(stackReceive), 0) << "round " << round;
        const std::string name = net_->interfaceName();
        ASSERT_NE(::if_nametoindex(name.c_str()), 0u) << name;
        ASSERT_EQ(net_->stop(), 0);
        ASSERT_EQ(::if_nametoindex(name.c_str()), 0u) << name << " is still there after the stop of round " << round;
    }
}

TEST_F(PanInterface, AnAccessPointWithoutTheSharingServiceDoesNotStart) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    auto* net = new PanNetworkInterface(kPanRoleAccessPoint, 2, nullptr);
    EXPECT_EQ(net->start(stackReceive), kPanSharingUnavailable);
    EXPECT_EQ(net->stop(), kPanNotStarted);
    net->release();
}

TEST_F(PanInterface, FramesCrossBothWaysWithOneFrameAtATimeTowardsTheStack) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startInterface());
    const uint8_t peer[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x5B};
    uint8_t own[6];
    PanNetworkInterface::hardwareAddress(kLocal, 1, own);

    // From the remote device to the system; an empty frame and one longer
    // than a slot go nowhere.
    EXPECT_EQ(net_->sendToNetwork(nullptr, 0), kPanFrameRefused);
    const Bytes tooLong = testFrame(own, peer, 0xEE, 1520 - 14 + 1);
    EXPECT_EQ(net_->sendToNetwork(tooLong.data(), uint16_t(tooLong.size())), 0);
    const Bytes in = testFrame(own, peer, 0x11);
    ASSERT_EQ(net_->sendToNetwork(in.data(), uint16_t(in.size())), 0);
    EXPECT_EQ(systemReceives(), in) << "the frame reached the system as it was";
    EXPECT_TRUE(systemReceives(300ms).empty()) << "the over-long frame was dropped";

    // From the system to the stack: the first goes at once, the second
    // waits for the stack's ready signal.
    const Bytes out1 = testFrame(peer, own, 0x21), out2 = testFrame(peer, own, 0x22);
    systemSends(out1);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 1; }, 5s));
    EXPECT_EQ(stackFrame(0), out1);
    systemSends(out2);
    // The second queued behind the one the stack holds (the kernel may have
    // queued one of its own too): the sender looks at it only once the
    // first is done with.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return net_->framesForStackForTesting() >= 2; }, 5s))
        << "the second frame did not wait behind the first; " << net_->framesForStackForTesting() << " queued";
    EXPECT_EQ(stackFrames(), 1u) << "the stack has not said it is ready";
    net_->stackReady();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 2; }, 5s));
    EXPECT_EQ(stackFrame(1), out2);

    // A frame the stack refuses does not hold the next one back.
    net_->stackReady();
    stack_.answer = ZB_STATUS_INVALID_PARAMETERS;
    systemSends(testFrame(peer, own, 0x23));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 3; }, 5s));
    stack_.answer = ZB_OK;
    systemSends(testFrame(peer, own, 0x24));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 4; }, 5s)) << "refused, then the next";
}

// The stack may keep pointing at a frame it took until its link is free;
// the system's further frames must not land in that frame's bytes, however
// many of them arrive meanwhile.
TEST_F(PanInterface, AFrameTheStackHoldsKeepsItsBytesUntilTheStackIsReady) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    gHeld.data = nullptr;
    ASSERT_NO_FATAL_FAILURE(startInterface(holdingReceive));
    const uint8_t peer[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x5B};
    uint8_t own[6];
    PanNetworkInterface::hardwareAddress(kLocal, 1, own);
    const Bytes first = testFrame(peer, own, 0x40);
    systemSends(first);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return gHeld.data.load() != nullptr; }, 5s));
    // More frames than the queue has slots, while the link is still busy.
    constexpr int kMore = 8;
    for (int i = 1; i <= kMore; ++i) systemSends(testFrame(peer, own, uint8_t(0x40 + i)));
    const auto onTheWire = [&] { return Bytes(gHeld.data.load(), gHeld.data.load() + gHeld.length.load()); };
    EXPECT_FALSE(tessel::testing::waitFor([&] { return onTheWire() != first; }, 1s))
        << "a later frame was read into the bytes the stack still holds";
    EXPECT_EQ(onTheWire(), first);
    // Once the link is free every frame follows, in order and whole.
    for (int i = 1; i <= kMore; ++i) {
        net_->stackReady();
        ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == size_t(i + 1); }, 5s)) << i;
        EXPECT_EQ(stackFrame(size_t(i)), testFrame(peer, own, uint8_t(0x40 + i)));
    }
    gHeld.data = nullptr;
}

TEST_F(PanInterface, TheDestinationRewriteAddressesTheLastUnicastSource) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startInterface());
    net_->setDestinationRewrite(true);
    const uint8_t peer[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x5B};
    const uint8_t systemSource[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    // The system sends a unicast from an address of its own...
    systemSends(testFrame(peer, systemSource, 0x31));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 1; }, 5s));
    // ...and a unicast from the remote to anywhere reaches it at that address.
    const uint8_t elsewhere[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    const Bytes unicast = testFrame(elsewhere, peer, 0x32);
    ASSERT_EQ(net_->sendToNetwork(unicast.data(), uint16_t(unicast.size())), 0);
    const Bytes got = systemReceives();
    ASSERT_EQ(got.size(), unicast.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(systemSource, systemSource + 6));
    EXPECT_EQ(Bytes(got.begin() + 6, got.end()), Bytes(unicast.begin() + 6, unicast.end()));
    // Broadcast and multicast frames are left as they are.
    for (const uint8_t* group : {broadcast, multicast}) {
        const Bytes frame = testFrame(group, peer, 0x33);
        ASSERT_EQ(net_->sendToNetwork(frame.data(), uint16_t(frame.size())), 0);
        EXPECT_EQ(systemReceives(), frame);
    }
}

// The largest frame the system takes (a tagged frame of a full payload)
// reaches it whole.
TEST_F(PanInterface, TheLargestFrameTheSystemTakesReachesIt) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startInterface());
    const uint8_t peer[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x5B};
    uint8_t own[6];
    PanNetworkInterface::hardwareAddress(kLocal, 1, own);
    const Bytes whole = testFrame(own, peer, 0x5A, tessel::deviceports::EthernetInterface::kMaxFrame - 14);
    ASSERT_EQ(net_->sendToNetwork(whole.data(), uint16_t(whole.size())), 0);
    EXPECT_EQ(systemReceives(), whole);
}

// The rewrite follows the system's unicast senders only: a broadcast from
// another of its addresses does not move where the remote's frames go.
TEST_F(PanInterface, TheDestinationRewriteIgnoresTheSystemsGroupFrames) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startInterface());
    net_->setDestinationRewrite(true);
    const uint8_t peer[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x5B};
    const uint8_t systemSource[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const uint8_t otherSource[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x77};
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    systemSends(testFrame(peer, systemSource, 0x61));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 1; }, 5s));
    net_->stackReady();
    systemSends(testFrame(broadcast, otherSource, 0x62));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return stackFrames() == 2; }, 5s));
    const uint8_t elsewhere[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    const Bytes unicast = testFrame(elsewhere, peer, 0x63);
    ASSERT_EQ(net_->sendToNetwork(unicast.data(), uint16_t(unicast.size())), 0);
    const Bytes got = systemReceives();
    ASSERT_EQ(got.size(), unicast.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(systemSource, systemSource + 6));
}

TEST_F(PanInterface, AnUnknownRoleMakesNoInterface) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    auto* net = new PanNetworkInterface(3, 1, nullptr);
    EXPECT_EQ(net->start(stackReceive), kPanInterfaceFailed);
    EXPECT_TRUE(net->interfaceName().empty());
    EXPECT_EQ(net->stop(), kPanNotStarted);
    net->release();
}

TEST_F(PanInterface, ANinthFrameFromTheStackWaitsForTheWriter) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startInterface());
    const uint8_t peer[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x5B};
    uint8_t own[6];
    PanNetworkInterface::hardwareAddress(kLocal, 1, own);
    // Many frames at once: none is lost, whatever the writer's pace.
    constexpr int kFrames = 40;
    std::thread stackThread([&] {
        for (int i = 0; i < kFrames; ++i) {
            const Bytes f = testFrame(own, peer, uint8_t(i));
            EXPECT_EQ(net_->sendToNetwork(f.data(), uint16_t(f.size())), 0);
        }
    });
    int received = 0;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes got = systemReceives();
        if (got.size() < 15) break;
        EXPECT_EQ(got[14], uint8_t(i)) << "in order";
        ++received;
    }
    stackThread.join();
    EXPECT_EQ(received, kFrames);
}

// The user and device-to-device roles configure the interface's network
// service: a service in the current set, its addresses link-local (device
// to device) or from DHCP and automatic (user), and every set using it.
TEST_F(PanInterface, TheUserAndDeviceToDeviceRolesConfigureTheirNetworkService) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    namespace ns = tessel::netstate;
    struct Case {
        int32_t role, instance;
        const char* ipv4;
        const char* ipv6;
    } cases[] = {{kPanRoleDeviceToDevice, 1, "LinkLocal", "LinkLocal"}, {kPanRoleUser, 0, "DHCP", "Automatic"}};
    for (const Case& c : cases) {
        auto prefs = ns::Preferences::create("tests");
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->lock(true));
        ASSERT_TRUE(prefs->setValue("Sets", tessel::prim::dict({{"S1", tessel::prim::Dictionary::make()},
                                                                {"S2", tessel::prim::Dictionary::make()}})));
        ASSERT_TRUE(prefs->setValue("NetworkServices", tessel::prim::Dictionary::make()));
        ASSERT_TRUE(prefs->setValue("CurrentSet", ns::networkSetPath("S1")));
        ASSERT_TRUE(prefs->commitChanges());
        (void)prefs->unlock();

        auto* net = new PanNetworkInterface(c.role, c.instance, nullptr);
        ASSERT_EQ(net->start(stackReceive), 0);
        const std::string name = net->interfaceName();
        std::string service;
        auto configured = [&]() -> bool {
            prefs->synchronize();
            auto services = tessel::prim::cast<tessel::prim::Dictionary>(prefs->getValue("NetworkServices"));
            auto sets = tessel::prim::cast<tessel::prim::Dictionary>(prefs->getValue("Sets"));
            if (!services || !sets) return false;
            for (const auto& key : services->keys()) {
                auto id = tessel::prim::cast<tessel::prim::String>(key);
                auto entry = id ? services->getDict(id->view()) : nullptr;
                auto interface = entry ? entry->getDict("Interface") : nullptr;
                if (!interface || interface->getString("DeviceName") != std::optional<std::string>(name)) continue;
                auto ipv4 = entry->getDict("IPv4"), ipv6 = entry->getDict("IPv6");
                if (!ipv4 || !ipv6) return false;
                service = std::string(id->view());
                return ipv4->getString("ConfigMethod") == std::optional<std::string>(c.ipv4) &&
                       ipv6->getString("ConfigMethod") == std::optional<std::string>(c.ipv6) &&
                       ns::setContainsService(*prefs, "S1", service) && ns::setContainsService(*prefs, "S2", service);
            }
            return false;
        };
        EXPECT_TRUE(tessel::testing::waitFor(configured, 10s)) << "role " << c.role << " " << name;
        EXPECT_EQ(net->stop(), 0);
        net->release();
    }
}

// ---- The access point with the sharing service ----

// The owner the interface reports sharing failures to.
class OwnerService : public Service {
public:
    OwnerService() : Service("PanOwner", 0x100) {}
    void updateServiceSupport(Device*) override {}
    bool disconnectAll() override {
        disconnected = true;
        return false;
    }
    std::atomic<bool> disconnected{false};
};

class PanSharing : public PanInterface {
protected:
    void startDaemon(std::vector<std::string> args) { ASSERT_TRUE(daemon_.start(std::move(args))); }
    std::string daemonLine(const std::string& prefix) { return daemon_.line(prefix); }
    tessel::tethershare::testing::TetherdProcess daemon_;
};

TEST_F(PanSharing, TheAccessPointSharesItsInterfaceAndCountsItsHosts) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startDaemon({"--max-hosts", "2"}));
    net_ = new PanNetworkInterface(kPanRoleAccessPoint, 2, nullptr);
    ASSERT_EQ(net_->start(stackReceive), 0);
    // The interface thread starts sharing on the interface and counts the
    // first link's host.
    const std::string started = daemonLine("started ");
    EXPECT_NE(started.find(" " + net_->interfaceName() + " 201 302 500"), std::string::npos) << started;
    EXPECT_EQ(daemonLine("hosts "), "hosts 1");
    EXPECT_EQ(net_->addSharingHost(), 0);
    EXPECT_EQ(daemonLine("hosts "), "hosts 2");
    EXPECT_EQ(net_->addSharingHost(), kPanSharingFull) << "the service allows two";
    EXPECT_EQ(net_->removeSharingHost(), 0);
    EXPECT_EQ(daemonLine("hosts "), "hosts 1");
    // Stopping gives the hosts back and stops the service.
    EXPECT_EQ(net_->stop(), 0);
    EXPECT_EQ(daemonLine("hosts "), "hosts 0");
    EXPECT_NE(daemonLine("stopped "), "");
}

TEST_F(PanSharing, AFullServiceRefusesTheStart) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startDaemon({"--max-hosts", "0"}));
    auto* net = new PanNetworkInterface(kPanRoleAccessPoint, 2, nullptr);
    EXPECT_EQ(net->start(stackReceive), kPanSharingUnavailable);
    EXPECT_EQ(net->stop(), kPanNotStarted);
    net->release();
}

TEST_F(PanSharing, ASharingServiceThatWillNotStartDisconnectsTheOwnersDevices) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    // On but not available: a start is refused.
    ASSERT_NO_FATAL_FAILURE(startDaemon({"--state", "1022"}));
    // Services live for the process.
    static OwnerService* const owner = new OwnerService();
    net_ = new PanNetworkInterface(kPanRoleAccessPoint, 2, owner);
    ASSERT_EQ(net_->start(stackReceive), 0);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return owner->disconnected.load(); }, 10s))
        << "the failure reached the owner";
    EXPECT_EQ(net_->stop(), 0);
}

// The access point's links through the callbacks the stack calls, in its
// order: a link opens its use of the interface, then is confirmed; at its
// end the stack closes that use, then tells of the disconnection. Each link
// is one host of the sharing service while it lasts.
TEST_F(PanSharing, EachAccessPointLinkIsOneHostUntilItEnds) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startDaemon({"--max-hosts", "3"}));
    const PAN_CONNECTION_CALLBACKS* link = PanCallbacksOf<NetworkProviderProfile>();
    NetworkProviderProfile* profile = NetworkProviderProfile::instance();
    const uint8_t first[6] = {0x00, 0x1B, 0xDC, 0x71, 0x00, 0x01};
    const uint8_t second[6] = {0x00, 0x1B, 0xDC, 0x71, 0x00, 0x02};
    for (const uint8_t* address : {first, second}) {
        BdAddr bd;
        std::copy(address, address + 6, bd.begin());
        ASSERT_NE(DeviceManager::instance()->getDevice(bd, true), nullptr);
    }
    auto opens = [&](uint16_t handle, const uint8_t* address) {
        StackLockGuard stack;
        ASSERT_EQ(link->open(stackReceive), ZB_OK);
        link->connectCfm(handle, address, ZB_OK);
    };
    auto ends = [&](uint16_t handle) {
        StackLockGuard stack;
        EXPECT_EQ(link->close(), ZB_OK);
        link->disconnectInd(handle, ZB_OK);
    };
    ASSERT_NO_FATAL_FAILURE(opens(0x41, first));
    EXPECT_EQ(daemonLine("hosts "), "hosts 1") << "the first link's host, counted by the interface's start";
    ASSERT_NO_FATAL_FAILURE(opens(0x42, second));
    EXPECT_EQ(daemonLine("hosts "), "hosts 2");
    EXPECT_EQ(profile->interfaceUsers(), 2);
    ends(0x42);
    EXPECT_EQ(daemonLine("hosts "), "hosts 1") << "the link that ended while another remains gave its host back";
    ASSERT_NE(profile->networkInterface(), nullptr) << "the other link still uses the interface";
    ends(0x41);
    EXPECT_EQ(daemonLine("hosts "), "hosts 0");
    EXPECT_NE(daemonLine("stopped "), "");
    EXPECT_EQ(profile->networkInterface(), nullptr);
    EXPECT_EQ(profile->interfaceUsers(), 0);
}

// A link whose interface cannot start is not counted, so the next link
// makes the interface afresh and its end stops it; the access point never
// connects outwards.
TEST_F(PanSharing, AnAccessPointLinkWhoseInterfaceCannotStartIsNotCounted) {
    if (!mayMakeInterfaces()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(startDaemon({"--max-hosts", "0"}));
    const PAN_CONNECTION_CALLBACKS* link = PanCallbacksOf<NetworkProviderProfile>();
    NetworkProviderProfile* profile = NetworkProviderProfile::instance();
    {
        StackLockGuard stack;
        EXPECT_EQ(link->open(stackReceive), ZB_STATUS(kPanSharingUnavailable));
    }
    EXPECT_EQ(profile->interfaceUsers(), 0);
    EXPECT_EQ(profile->networkInterface(), nullptr);
    EXPECT_EQ(profile->connectDevice(nullptr), kServiceNotSupportedByDevice);
}

} // namespace
} // namespace kelp
