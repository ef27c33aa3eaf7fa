// Ductway channels: this process provides the instance, ductway_test_peer
// opens its client port from a second process.
#include "platform/ductway/ductway.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ductway/test_peer.h"
#include "platform/ductway/tests/ductway_peer_driver.h"
#include "platform/testing/testing.h"

namespace tessel::ductway {
namespace {

using test_peer::PeerDriver;

// With the default timeout of 0 this is a snapshot of the descriptor, not a wait. poll may also
// report hangup or error bits nobody asked for, so only the requested bits count as ready; a
// failed poll reads as not ready too.
bool ready(int fd, short events, int timeoutMs = 0) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & events) != 0;
}

TEST(DuctwayIds, TextRoundTripsAndBadTextIsRefused) {
    Uuid id{};
    // The bytes run from 0xA0 to 0xAF, all different, so a swapped or dropped byte shows up in the
    // text.
    for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(0xA0 + i);
    const std::string text = uuidText(id);
    EXPECT_EQ(text, "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
    EXPECT_EQ(parseUuid(text), id);
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(c));
    EXPECT_EQ(parseUuid(lower), id);
    // In order: empty, one digit short, a missing first hyphen with an extra digit that keeps the
    // length at 36, a letter past F, and '/', the character just before '0' in ASCII.
    for (const char* bad : {"", "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEA", "A0A1A2A3A4A5-A6A7-A8A9-AAABACADAEAF0",
                            "G0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF", "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAE/F"})
        EXPECT_FALSE(parseUuid(bad)) << bad;
}

class DuctwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = Controller::create();
        // A fatal assertion, because the next lines call through the pointer.
        ASSERT_NE(controller_, nullptr);
        NexusAttributes attributes;
        attributes.slotBufferSize = kSlotSize;
        attributes.txSlots = kSlots;
        attributes.rxSlots = kSlots;
        ASSERT_EQ(controller_->registerProvider(attributes, "com.corvex.test.Pipe", 0, &provider_), 0);
    }
    // A test body's local channels and peers are destroyed before this runs, so the controller
    // goes last.
    void TearDown() override { controller_.reset(); }

    // An instance whose provider port is bound to this process and whose
    // client port is bound to `clientPid`.
    Uuid bindInstance(pid_t clientPid) {
        // EXPECT rather than ASSERT throughout, since ASSERT can only be used in a function
        // returning void. A failure is recorded and the instance is still returned.
        Uuid instance{};
        EXPECT_EQ(controller_->allocInstance(provider_, &instance), 0);
        EXPECT_EQ(controller_->bindPortToPid(instance, kProviderPort, ::getpid()), 0);
        EXPECT_EQ(controller_->bindPortToPid(instance, kClientPort, clientPid), 0);
        return instance;
    }

    // The same and the provider's channel on it (explicit syncs unless
    // `autoSync`).
    std::unique_ptr<Channel> openInstance(pid_t clientPid, Uuid* instance, bool autoSync = false) {
        *instance = bindInstance(clientPid);
        ChannelAttributes attributes;
        // The attribute is a negative: explicit syncs need NoAutoSync set to 1, automatic ones
        // need 0.
        EXPECT_EQ(attributes.set(ChannelAttribute::NoAutoSync, autoSync ? 0 : 1), 0);
        int error = 0;
        auto channel = Channel::open(*instance, kProviderPort, attributes, &error);
        EXPECT_NE(channel, nullptr) << error;
        return channel;
    }

    // The same, with the peer's channel open on it; null when either side
    // failed.
    std::unique_ptr<Channel> openWithPeer(PeerDriver& peer) {
        Uuid instance{};
        auto channel = openInstance(peer.pid(), &instance);
        // The peer's process id is known as soon as the driver exists, so the port can be bound
        // first and the instance handed over afterwards. On failure the provider's channel is
        // closed on return.
        if (!channel || !peer.open(instance)) return nullptr;
        return channel;
    }

    // Everything the peer sent, slot by slot, giving the slots back as it
    // goes; stops at `wanted` bytes or after 20 s without progress.
    static std::string drain(Channel& channel, size_t wanted) {
        std::string got;
        // Whole slots are appended, so the result can be longer than `wanted` when the peer sent
        // more; callers compare the full text and would notice.
        while (got.size() < wanted) {
            uint32_t length = 0;
            const uint8_t* slot = channel.rxRing().filledSlot(0, &length);
            if (slot == nullptr) {
                // The peer is checked for only once the ring is empty, so data left by a dead peer
                // is still collected. A gone peer keeps the descriptor readable, and without the
                // peerGone test this loop would spin.
                if (!ready(channel.descriptor(), POLLIN, 20000) || channel.peerGone()) break;
                continue;
            }
            // The bytes are copied out before the slot is given back, because the peer may refill
            // it after the sync.
            got.append(reinterpret_cast<const char*>(slot), length);
            channel.rxRing().consume(1);
            // consume alone does not free the slot for the peer. Without this sync a sender with
            // more than one ring of data would stall.
            channel.sync(Channel::Direction::Receive);
        }
        return got;
    }

    // With eight slots of 512 bytes a full ring holds 4096 bytes; the tests work out their sizes
    // from these two.
    static constexpr uint32_t kSlotSize = 512;
    static constexpr uint32_t kSlots = 8;
    std::unique_ptr<Controller> controller_;
    Uuid provider_{};
};

TEST_F(DuctwayTest, ProvidersAndInstancesRefuseWhatTheyCannotHold) {
    Uuid id{};
    NexusAttributes attributes;
    // 64 characters are refused here and 63 accepted below, which pins the longest provider name.
    EXPECT_EQ(controller_->registerProvider(attributes, std::string(64, 'n'), 0, &id), EINVAL);
    NexusAttributes noSlots;
    noSlots.txSlots = 0;
    EXPECT_EQ(controller_->registerProvider(noSlots, "p", 0, &id), EINVAL);
    NexusAttributes twoRings;
    twoRings.rxRings = 2;
    EXPECT_EQ(controller_->registerProvider(twoRings, "p", 0, &id), EINVAL);
    EXPECT_EQ(controller_->registerProvider(attributes, std::string(63, 'n'), 0, &id), 0);
    EXPECT_EQ(controller_->deregisterProvider(id), 0);
    EXPECT_EQ(controller_->allocInstance(id, &id), ENOENT);

    Uuid instance{};
    ASSERT_EQ(controller_->allocInstance(provider_, &instance), 0);
    EXPECT_EQ(controller_->bindPortToPid(instance, 2, ::getpid()), EINVAL);
    EXPECT_EQ(controller_->bindPortToPid(instance, kClientPort, 0), EINVAL) << "no process";
    EXPECT_EQ(controller_->bindPortToPid(instance, kClientPort, -1), EINVAL);
    // The refused binds above neither removed the instance nor added another.
    EXPECT_EQ(controller_->instanceCount(), 1u);
    EXPECT_EQ(controller_->freeInstance(instance), 0);
    EXPECT_EQ(controller_->freeInstance(instance), ENOENT);
    // The port and process id are both acceptable here, so ENOENT can only come from the freed
    // instance.
    EXPECT_EQ(controller_->bindPortToPid(instance, kClientPort, ::getpid()), ENOENT);
}

TEST_F(DuctwayTest, APortOpensOnceAndOnlyForTheProcessBoundToIt) {
    Uuid instance{};
    ASSERT_EQ(controller_->allocInstance(provider_, &instance), 0);
    int error = 0;
    // The instance exists but the port has no process bound yet: ENXIO, as opposed to EPERM for a
    // port bound to some other process.
    EXPECT_EQ(Channel::open(instance, kProviderPort, {}, &error), nullptr);
    EXPECT_EQ(error, ENXIO);
    ASSERT_EQ(controller_->bindPortToPid(instance, kProviderPort, ::getpid()), 0);
    // Any id other than this process's own will do; the open below has to fail on the mismatch.
    ASSERT_EQ(controller_->bindPortToPid(instance, kClientPort, ::getpid() + 100000), 0);
    EXPECT_EQ(Channel::open(instance, kClientPort, {}, &error), nullptr);
    EXPECT_EQ(error, EPERM);
    auto channel = Channel::open(instance, kProviderPort, {}, &error);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(Channel::open(instance, kProviderPort, {}, &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    // While the channel is open its port cannot be bound again either, so a port in use cannot
    // change hands.
    EXPECT_EQ(controller_->bindPortToPid(instance, kProviderPort, 1), EBUSY);
    EXPECT_EQ(channel->txSlotCount(), kSlots);
    EXPECT_EQ(channel->txRing().slotBufferSize(), kSlotSize);
    // Nobody sent anything: writable, not readable.
    EXPECT_TRUE(ready(channel->descriptor(), POLLOUT));
    EXPECT_FALSE(ready(channel->descriptor(), POLLIN));
}

// The other process is checked by the kernel's word on its process id.
TEST_F(DuctwayTest, AnotherProcessOpensOnlyAPortBoundToItsOwnPid) {
    struct Case {
        const char* name;
        bool bindToPeer;
        bool freeFirst;
        std::string answer;
    };
    const Case cases[] = {
        {"bound to the peer", true, false, "opened"},
        {"bound to this test", false, false, "open failed " + std::to_string(EPERM)},
        {"freed before the open", true, true, "open failed " + std::to_string(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case, since each case needs the answer to a first open.
        PeerDriver peer;
        Uuid instance{};
        // The provider's channel is open in all three cases, so the answer depends only on the
        // client port's binding and on whether the instance still exists.
        auto channel = openInstance(c.bindToPeer ? peer.pid() : ::getpid(), &instance);
        if (c.freeFirst) controller_->freeInstance(instance);
        EXPECT_EQ(peer.openAnswer(instance), c.answer);
    }
}

TEST_F(DuctwayTest, AFullTransmitRingReachesThePeerOnlyBySyncAndComesBackDrained) {
    PeerDriver peer;
    auto channel = openWithPeer(peer);
    ASSERT_NE(channel, nullptr);

    Ring& tx = channel->txRing();
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint8_t* slot = tx.nextFreeSlot();
        ASSERT_NE(slot, nullptr) << i;
        // Slot i starts at stream offset i * 512, so the eight slots form one continuous 4096-byte
        // pattern that the peer can check as a whole.
        const std::string bytes = test_peer::pattern(uint64_t(i) * kSlotSize, kSlotSize);
        std::memcpy(slot, bytes.data(), bytes.size());
        tx.commitSlot(kSlotSize);
    }
    EXPECT_EQ(tx.nextFreeSlot(), nullptr);
    EXPECT_EQ(tx.availableSlotCount(), 0u);
    EXPECT_FALSE(ready(channel->descriptor(), POLLOUT));

    // The peer waits for data that is committed but not synced.
    ASSERT_TRUE(peer.send("recv " + std::to_string(kSlots * kSlotSize)));
    // If committing alone handed slots over, the waiting peer would drain them and the descriptor
    // would turn writable within these 200 ms.
    EXPECT_FALSE(ready(channel->descriptor(), POLLOUT, 200));
    EXPECT_EQ(channel->sync(Channel::Direction::Transmit), 0);
    EXPECT_EQ(peer.readLine(), "received " + std::to_string(kSlots * kSlotSize) + " ok");
    // Its receive syncs gave the slots back and woke this side.
    EXPECT_TRUE(ready(channel->descriptor(), POLLOUT, 20000));
    // The descriptor may turn writable before all eight slots are back, so the full count is
    // waited for.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return tx.availableSlotCount() == kSlots; }));
}

TEST_F(DuctwayTest, ThePeersBytesArriveInOrderThroughSlotsGivenBack) {
    PeerDriver peer;
    auto channel = openWithPeer(peer);
    ASSERT_NE(channel, nullptr);
    // Eight rings' worth: the peer waits for every slot this side gives back.
    const size_t total = size_t(kSlots) * kSlotSize * 8 + 100;
    // The answer is read only after draining. The 32868 bytes do not fit in the 4096-byte ring, so
    // waiting for "sent" first would block both sides.
    ASSERT_TRUE(peer.send("send " + std::to_string(total)));
    EXPECT_EQ(drain(*channel, total), test_peer::pattern(0, total));
    EXPECT_EQ(peer.readLine(), "sent " + std::to_string(total));
    // The ring is empty again, so nothing arrived beyond the requested total.
    EXPECT_FALSE(ready(channel->descriptor(), POLLIN));
}

TEST_F(DuctwayTest, ConsumedSlotsStayHeldUntilTheReceiveSync) {
    PeerDriver peer;
    auto channel = openWithPeer(peer);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(peer.send("send " + std::to_string(kSlots * kSlotSize)));
    Ring& rx = channel->rxRing();
    // The ring's own count is polled because the peer's "sent" line is left unread until later.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return rx.availableSlotCount() == kSlots; }));
    // The descriptor follows once this side's agent has taken the doorbell.
    EXPECT_TRUE(ready(channel->descriptor(), POLLIN, 20000));
    EXPECT_EQ(rx.peerFreeSlotCount(), 0u);
    rx.consume(kSlots);
    EXPECT_EQ(rx.availableSlotCount(), 0u);
    EXPECT_FALSE(ready(channel->descriptor(), POLLIN));
    // Consuming has emptied this side's view, yet the peer still sees no free slot until the sync
    // below.
    EXPECT_EQ(rx.peerFreeSlotCount(), 0u);
    EXPECT_EQ(peer.readLine(), "sent " + std::to_string(kSlots * kSlotSize));
    EXPECT_EQ(channel->sync(Channel::Direction::Receive), 0);
    EXPECT_EQ(rx.peerFreeSlotCount(), kSlots);
}

TEST_F(DuctwayTest, ConsumingMoreThanIsFilledTakesOnlyWhatIsThere) {
    PeerDriver peer;
    auto channel = openWithPeer(peer);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(peer.ask("send " + std::to_string(kSlotSize)), "sent " + std::to_string(kSlotSize));
    Ring& rx = channel->rxRing();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return rx.availableSlotCount() == 1; }));
    // Asks for 11 slots with one filled. Only that one may be taken; otherwise this side's
    // position would run ahead of the peer's.
    rx.consume(kSlots + 3);
    EXPECT_EQ(rx.availableSlotCount(), 0u);
    EXPECT_EQ(channel->sync(Channel::Direction::Receive), 0);
    EXPECT_FALSE(channel->peerGone()) << "this side's own consume broke its ring";
    EXPECT_EQ(rx.peerFreeSlotCount(), kSlots);
    // The stream goes on where it was.
    ASSERT_TRUE(peer.send("send 100"));
    uint32_t length = 0;
    ASSERT_TRUE(tessel::testing::waitFor([&] { return rx.filledSlot(0, &length) != nullptr; }));
    // The second send continues the pattern at offset 512, so a match shows that the oversized
    // consume skipped nothing.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rx.filledSlot(0, &length)), length),
              test_peer::pattern(kSlotSize, 100));
}

TEST_F(DuctwayTest, APeerThatDiesLeavesItsDataAndWakesThisSide) {
    PeerDriver peer;
    auto channel = openWithPeer(peer);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(peer.send("send 700"));
    // The kill must come after this answer, or the data might not have been synced yet. 700 bytes
    // need at least two 512-byte slots, so more than one has to survive the peer.
    ASSERT_EQ(peer.readLine(), "sent 700");
    peer.kill();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return channel->peerGone(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(ready(channel->descriptor(), POLLIN));
    // What it synced before it died is still there.
    EXPECT_EQ(drain(*channel, 700), test_peer::pattern(0, 700));
    // Received data outlives the peer, but there is nobody left to transmit to.
    EXPECT_EQ(channel->sync(Channel::Direction::Transmit), EPIPE);
}

TEST_F(DuctwayTest, APeerThatBreaksTheRingsRulesIsCutOff) {
    PeerDriver peer;
    auto channel = openWithPeer(peer);
    ASSERT_NE(channel, nullptr);
    // Some proper traffic comes first, so the ring's counters have moved from their starting
    // values when the peer breaks them.
    ASSERT_EQ(peer.ask("send 600"), "sent 600");
    ASSERT_EQ(drain(*channel, 600), test_peer::pattern(0, 600));
    ASSERT_EQ(peer.ask("break"), "broken");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return channel->peerGone(); }));
    // Nothing of the counter it claims is read.
    EXPECT_EQ(channel->rxRing().availableSlotCount(), 0u);
    // The length pointer may be null when only the slot is of interest.
    EXPECT_EQ(channel->rxRing().filledSlot(0, nullptr), nullptr);
    EXPECT_EQ(channel->rxRing().peerFreeSlotCount(), 0u);
    EXPECT_TRUE(ready(channel->descriptor(), POLLIN));
    EXPECT_EQ(channel->sync(Channel::Direction::Receive), EPIPE);
}

TEST_F(DuctwayTest, ThePeerLearnsWhenTheProviderClosesOrFreesItsInstance) {
    for (bool closeChannel : {true, false}) {
        SCOPED_TRACE(closeChannel ? "channel closed" : "instance freed before the provider opened");
        PeerDriver peer;
        const Uuid instance = bindInstance(peer.pid());
        std::unique_ptr<Channel> channel;
        // In the second case the provider never opens its port, so the peer has to learn of the
        // end from the instance being freed, not from a channel closing.
        if (closeChannel) channel = Channel::open(instance, kProviderPort, {});
        ASSERT_TRUE(peer.open(instance));
        ASSERT_TRUE(peer.send("waitgone"));
        if (closeChannel)
            channel.reset();
        else
            controller_->freeInstance(instance);
        EXPECT_EQ(peer.readLine(), "gone");
    }
}

TEST_F(DuctwayTest, AutomaticSyncHandsEachSlotOverAtOnce) {
    PeerDriver peer;
    Uuid instance{};
    auto channel = openInstance(peer.pid(), &instance, true);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(peer.open(instance));
    ASSERT_TRUE(peer.send("echo 300"));
    uint8_t* slot = channel->txRing().nextFreeSlot();
    ASSERT_NE(slot, nullptr);
    std::memset(slot, 'e', 300);
    // No transmit sync follows: the commit itself has to hand the slot over, or the peer would
    // never echo.
    channel->txRing().commitSlot(300);
    EXPECT_EQ(peer.readLine(), "echoed 300");
    // Only the transmit side is shown to be automatic, since drain makes its own receive sync
    // after each slot.
    EXPECT_EQ(drain(*channel, 300), std::string(300, 'e'));
}

} // namespace
} // namespace tessel::ductway
