// Ductway pipes of the pipe platform: the client is ductway_test_peer, a
// second process that opens the instance the platform made for its pid; the
// stack side is scripted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/tests/pipe_test_support.h"
#include "platform/base/paths.h"
#include "platform/ductway/test_peer.h"
#include "platform/ductway/tests/ductway_peer_driver.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::ductway::test_peer::PeerDriver;
using tessel::ductway::test_peer::pattern;

// Times given to the flush policy are in nanoseconds. Multiplying by this lets the tests state
// them in milliseconds.
constexpr uint64_t kMs = 1000000;

// ---- The transmit batching alone --------------------------------------------------------------

// Writes of `bytes` every `apartMs`, each taking `slots` slots: whether the
// last is synced at once, and the deadline of a held one.
struct FlushCase {
    const char* name;
    bool iso;
    uint64_t bytes;
    uint64_t apartMs;
    int writes;
    // The answer expected for the last write only. The answers to earlier writes steer the loop
    // but are not checked.
    bool flushed;
    // Zero means the deadline is not checked, either because the last write is synced or because
    // the case does not pin it.
    uint64_t deadlineMs;
};

// Each case replays evenly spaced writes against a fresh policy. Size and spacing both matter: at
// 10 ms apart 2496 bytes are synced and 2497 are held, while 3000 bytes are held at 10 ms but
// synced at 30 ms. A held write's deadline is twice the average spacing, so 10 ms gives 20 ms.
TEST(PipePlatformFlushPolicy, LargeFrequentWritesAreHeldTheRestSyncedAtOnce) {
    const FlushCase cases[] = {
        {"the first write", false, 3000, 10, 1, true, 0},
        {"3000 bytes 10 ms apart", false, 3000, 10, 2, false, 20},
        {"3000 bytes 10 ms apart, again", false, 3000, 10, 4, false, 20},
        {"3000 bytes 30 ms apart", false, 3000, 30, 2, true, 0},
        {"2496 bytes 10 ms apart", false, 2496, 10, 3, true, 0},
        {"2497 bytes 10 ms apart", false, 2497, 10, 2, false, 20},
        {"3000 bytes 2 ms apart: twice the average", false, 3000, 2, 12, false, 0},
        {"iso", true, 3000, 1, 5, true, 0},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.name);
        PipePlatform::FlushPolicy policy;
        policy.iso = c.iso;
        uint64_t now = 1000 * kMs;
        bool flushed = false;
        for (int i = 0; i < c.writes; ++i) {
            // The slots of the write being judged are counted before the policy is asked, so the
            // held count includes them.
            policy.heldPackets += 2;
            flushed = policy.shouldFlush(now, c.bytes);
            // The loop does the caller's part of a sync: it clears the held count and notes the
            // time, and the next writes are judged from there.
            if (flushed) {
                policy.heldPackets = 0;
                policy.lastFlushTime = now;
            }
            // Time moves on after the check, so four writes 10 ms apart are judged at 1000, 1010,
            // 1020 and 1030 ms.
            now += c.apartMs * kMs;
        }
        EXPECT_EQ(flushed, c.flushed);
        if (!c.flushed && c.deadlineMs != 0) EXPECT_EQ(policy.deadlineNs(), c.deadlineMs * kMs);
    }
}

// Every write here is 3000 bytes, 10 ms after the one before, which alone would be held. Whatever
// turns the answer to true is therefore the bound being tested: the held slots or the time since
// the last flush.
TEST(PipePlatformFlushPolicy, HeldSlotsAndTimeSinceTheLastFlushBoundTheHold) {
    PipePlatform::FlushPolicy policy;
    policy.txFlushThreshold = 16;
    uint64_t now = 1000 * kMs;
    ASSERT_TRUE(policy.shouldFlush(now, 3000));
    policy.lastFlushTime = now;
    now += 10 * kMs;
    policy.heldPackets = 2;
    EXPECT_FALSE(policy.shouldFlush(now, 3000));
    // Half the ring held.
    now += 10 * kMs;
    policy.heldPackets = 16;
    EXPECT_TRUE(policy.shouldFlush(now, 3000));
    // 250 ms since the last flush.
    policy.heldPackets = 2;
    policy.lastFlushTime = now;
    now += 10 * kMs;
    EXPECT_FALSE(policy.shouldFlush(now, 3000));
    // Only the flush time is moved back. With the 10 ms step that follows, the gap is 261 ms, past
    // the 250 ms limit, while two held slots stay well below the threshold.
    policy.lastFlushTime = now - 251 * kMs;
    now += 10 * kMs;
    EXPECT_TRUE(policy.shouldFlush(now, 3000));
    // The deadline stays within 1 to 20 ms.
    policy.ivalAvg = 100000;
    // The average is 0.1 ms, and twice that is 0.2 ms, which is raised to the 1 ms floor.
    EXPECT_EQ(policy.deadlineNs(), 1 * kMs);
    policy.ivalAvg = 7 * kMs;
    // Twice 7 ms lies inside the range and is used as it is.
    EXPECT_EQ(policy.deadlineNs(), 14 * kMs);
}

// ---- Pipes with a client process --------------------------------------------------------------

// The scripted stack, with the transport's largest write and the iso tags.
struct DuctwayStack : pipe_test::ScriptedStack {
    // The status returned along with maxWrite. Change both under mu, because the callback reads
    // them under it.
    ZB_STATUS maxWriteStatus = ZB_OK;
    uint32_t maxWrite = 2031;
    // One entry for each call that sets the link priority, in call order: true for high, false for
    // normal.
    std::vector<bool> isoTags;
};

// The writer's lambdas capture nothing, so they reach the running test's stack through this
// pointer. It is set only from SetUp to TearDown.
DuctwayStack* g_stack = nullptr;

// Installs the scripted stack in the shared platform for one test and checks that the test leaves
// no pipe behind. Because the platform outlives each test, pipes are counted against a baseline
// and not against zero.
class PipePlatformDuctwayTest : public ::testing::Test {
protected:
    // Sets g_stack before installing the writer, so a callback always finds a stack to write to.
    void SetUp() override {
        g_stack = &stack_;
        PipeStackWriter writer;
        writer.sendPipeData = [](BT_CL_WRITE_COMPLETE_CB, ZB_HCI_CONNECTION*, uint16_t id, uint8_t* data,
                                 uint16_t size, uint8_t owned) { return g_stack->take(id, data, size, owned); };
        // Channel writes land in the same record as pipe data, with the channel id in place of the
        // pipe id.
        writer.writeChannel = [](ZB_L2CAP_WRITE_COMPLETE_CB, uint16_t cid, const uint8_t*, const uint8_t* data,
                                 uint16_t size) { return g_stack->take(cid, data, size, 0); };
        writer.maxWriteSize = [](ZB_HCI_CONNECTION*, uint32_t* size) {
            std::lock_guard<std::mutex> lock(g_stack->mu);
            *size = g_stack->maxWrite;
            return g_stack->maxWriteStatus;
        };
        writer.setIsoLinkPriority = [](ZB_HCI_CONNECTION*, bool high) {
            std::lock_guard<std::mutex> lock(g_stack->mu);
            g_stack->isoTags.push_back(high);
            return int32_t(0);
        };
        platform_->setStackWriterForTesting(&writer);
        before_ = platform_->pipeCount();
    }
    // The order matters: pipes go first, then the writer, then g_stack. Clearing the pointer
    // earlier would let a late callback follow a null pointer.
    void TearDown() override {
        // Some tests remove their pipes but leave the ids listed here, so removePipe also has to
        // accept an id that is already gone.
        for (uint16_t id : added_) platform_->removePipe(id);
        EXPECT_EQ(platform_->pipeCount(), before_);
        platform_->setStackWriterForTesting(nullptr);
        g_stack = nullptr;
    }

    // A Ductway pipe for the peer, which opens it.
    tessel::ductway::Uuid add(PeerDriver& peer, uint16_t id, uint32_t priority = 0, uint16_t* mtuOut = nullptr) {
        uint8_t instance[16] = {};
        uint16_t mtu = 0;
        // EXPECT is used and not ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failure the helper carries on.
        EXPECT_EQ(platform_->addDuctwayPipe(connection(), id, peer.pid(), instance, priority, &mtu, false, 0),
                  PipePlatform::kOk);
        // Listed before the client opens the instance, so TearDown removes the pipe even if the
        // open fails.
        added_.push_back(id);
        if (mtuOut != nullptr) *mtuOut = mtu;
        tessel::ductway::Uuid uuid;
        std::copy(instance, instance + 16, uuid.begin());
        // The open must follow the add, because the uuid is what addDuctwayPipe wrote into
        // instance.
        EXPECT_TRUE(peer.open(uuid));
        return uuid;
    }
    // Plays the stack handing over received data, the direction towards the client.
    void deliver(uint16_t id, const std::string& bytes) {
        platform_->deliverPipeData(id, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
    }
    // A made-up handle with no object behind it, so it must not be dereferenced; the scripted
    // callbacks ignore it. All pipes of the fixture share it, which lets hasIsoPipe be asked about
    // the same link.
    static ZB_HCI_CONNECTION* connection() { return reinterpret_cast<ZB_HCI_CONNECTION*>(0x1000); }

    PipePlatform* platform_ = PipePlatform::instance();
    DuctwayStack stack_;
    std::vector<uint16_t> added_;
    size_t before_ = 0;
};

TEST_F(PipePlatformDuctwayTest, BytesCrossBothWaysInOrder) {
    PeerDriver peer;
    uint16_t mtu = 0;
    add(peer, 0x60, 0, &mtu);
    EXPECT_EQ(mtu, 2031) << "no HDR on this link";
    // Packets of many sizes, some over one slot, the client echoing each.
    std::vector<std::string> packets;
    std::string sent;
    for (int i = 0; i < 120; ++i) {
        // The first argument is the offset in the stream, so the packets join into one continuous
        // pattern and a lost or swapped packet shows. Sizes wrap at 5000: i = 12 gives 4765 bytes,
        // i = 13 gives 162.
        packets.push_back(pattern(sent.size(), size_t(1 + (i * 397) % 5000)));
        sent += packets.back();
    }
    ASSERT_TRUE(peer.send("echo " + std::to_string(sent.size())));
    for (const std::string& packet : packets) deliver(0x60, packet);
    ASSERT_TRUE(stack_.waitBytes(sent.size()));
    EXPECT_EQ(peer.readLine(), "echoed " + std::to_string(sent.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
    EXPECT_TRUE(stack_.joined() == sent) << "bytes reordered or lost";
}

TEST_F(PipePlatformDuctwayTest, WritesToTheStackKeepToTheTransportsLargestWrite) {
    struct Case {
        const char* name;
        ZB_STATUS status;
        uint32_t size;
        size_t largest;
    };
    const Case cases[] = {
        {"the switch's size", ZB_OK, 1500, 1500},
        {"no other transport: the LE link's size", 5007, 700, 700},
        {"an error: 1015", ZB_STATUS_INVALID_PARAMETERS, 9000, 1015},
    };
    uint16_t id = 0x61;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(stack_.mu);
            stack_.writes.clear();
            // Set before the pipe is added, so the new pipe cannot pick up the answer of the
            // previous case.
            stack_.maxWriteStatus = c.status;
            stack_.maxWrite = c.size;
        }
        PeerDriver peer;
        add(peer, id, 0);
        const size_t total = 20000;
        ASSERT_TRUE(peer.send("send " + std::to_string(total)));
        ASSERT_TRUE(stack_.waitBytes(total));
        EXPECT_EQ(peer.readLine(), "sent " + std::to_string(total));
        EXPECT_TRUE(stack_.joined() == pattern(0, total));
        std::lock_guard<std::mutex> lock(stack_.mu);
        size_t largest = 0;
        for (auto& w : stack_.writes) largest = std::max(largest, w.size());
        // Equality checks both sides: no write exceeds the limit, and at least one reaches it. In
        // the error case the reported 9000 must be ignored in favour of 1015.
        EXPECT_EQ(largest, c.largest);
        platform_->removePipe(id);
        ++id;
    }
}

TEST_F(PipePlatformDuctwayTest, AnOutstandingStackWriteStopsTheClientUntilTheStackIsReady) {
    // ZB_OK leaves the first write outstanding until stackReady. ZB_STATUS_SEND_COMPLETE finishes
    // a write at once, so the single stackReady below is enough for all the rest.
    stack_.answers = {ZB_OK, ZB_STATUS_SEND_COMPLETE};
    PeerDriver peer;
    add(peer, 0x64);
    // Far more than the client's ring holds: it must wait for the platform.
    const size_t total = 32 * 2048 * 4;
    // Sent without waiting for the reply: the client cannot finish 262144 bytes while its ring is
    // not being emptied, so asking here would block.
    ASSERT_TRUE(peer.send("send " + std::to_string(total)));
    ASSERT_TRUE(stack_.waitBytes(1));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return platform_->readSuspendedForTesting(0x64); }));
    // Lets work already queued run first, so the count would show a second write if one had been
    // started.
    platform_->flushQueueForTesting();
    EXPECT_EQ(stack_.count(), 1u) << "nothing goes to the stack while its write is outstanding";

    PipePlatform::stackReady(0x64, nullptr, 0, ZB_OK);
    ASSERT_TRUE(stack_.waitBytes(total));
    EXPECT_EQ(peer.readLine(), "sent " + std::to_string(total));
    EXPECT_TRUE(stack_.joined() == pattern(0, total)) << "bytes reordered or lost";
    EXPECT_FALSE(platform_->readSuspendedForTesting(0x64));
}

// Two large writes back to back: the second is held in the ring, and only
// the flush timer can hand it over, since nothing else follows.
TEST_F(PipePlatformDuctwayTest, AHeldWriteReachesTheClientByTheFlushTimer) {
    PeerDriver peer;
    add(peer, 0x6D);
    // The client is told to expect all 6000 bytes, so its reply cannot come until the held second
    // half has been synced.
    ASSERT_TRUE(peer.send("recv 6000"));
    deliver(0x6D, pattern(0, 3000));
    deliver(0x6D, pattern(3000, 3000));
    EXPECT_EQ(peer.readLine(), "received 6000 ok");
    // Polled, because the client may see the bytes before the platform has finished its own
    // bookkeeping for the flush.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !platform_->flushTimerArmedForTesting(0x6D); }));
    EXPECT_EQ(platform_->heldPacketsForTesting(0x6D), 0u);
}

TEST_F(PipePlatformDuctwayTest, AClientThatDoesNotReadGetsEveryPacketOnceItReads) {
    PeerDriver peer;
    add(peer, 0x65);
    // Far more than the ring holds: packets queue behind a full ring.
    const size_t total = 150 * 3001;
    std::string all = pattern(0, total);
    for (size_t offset = 0; offset < total; offset += 3001) deliver(0x65, all.substr(offset, 3001));
    // All 150 packets are processed before the client starts reading, which makes sure the full
    // ring and the queue behind it are really used.
    platform_->flushQueueForTesting();
    EXPECT_EQ(peer.ask("recv " + std::to_string(total)), "received " + std::to_string(total) + " ok");
}

// A client killed, or one that publishes a ring counter it cannot have.
TEST_F(PipePlatformDuctwayTest, AClientThatGoesAwayLeavesWhatItSentAndStopsTheReads) {
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "breaks the ring's rules");
        {
            std::lock_guard<std::mutex> lock(stack_.mu);
            stack_.writes.clear();
        }
        PeerDriver peer;
        const auto instance = add(peer, 0x66);
        // The reply and the wait below make sure all 5000 bytes have arrived before the client is
        // killed or breaks the ring, so the later comparison does not depend on timing.
        ASSERT_EQ(peer.ask("send 5000"), "sent 5000");
        ASSERT_TRUE(stack_.waitBytes(5000));
        if (killed)
            peer.kill();
        else
            ASSERT_EQ(peer.ask("break"), "broken");
        // Suspended reads are the visible sign that the platform has noticed the client is gone or
        // its counter is wrong.
        ASSERT_TRUE(tessel::testing::waitFor([&] { return platform_->readSuspendedForTesting(0x66); }, 20s));
        EXPECT_TRUE(stack_.joined() == pattern(0, 5000));
        // Data for it fills the ring and waits; nothing breaks.
        const std::string more = pattern(0, 100000);
        for (size_t offset = 0; offset < more.size(); offset += 2500) deliver(0x66, more.substr(offset, 2500));
        platform_->flushQueueForTesting();
        EXPECT_TRUE(stack_.joined() == pattern(0, 5000));
        platform_->removePipe(0x66);
        // The same id is added again in the second round, and TearDown has nothing left to remove.
        added_.clear();
        // The instance went with the pipe: it can no longer be opened.
        EXPECT_TRUE(tessel::testing::waitFor([&] {
            return !std::filesystem::exists(tessel::paths::runDir() / "ductway" /
                                            tessel::ductway::uuidText(instance));
        }));
    }
}

TEST_F(PipePlatformDuctwayTest, RemovingThePipeTellsTheClientAndASecondAddAnswers103) {
    PeerDriver peer;
    add(peer, 0x67);
    uint8_t instance[16] = {};
    uint16_t mtu = 7;
    EXPECT_EQ(platform_->addDuctwayPipe(connection(), 0x67, peer.pid(), instance, 0, &mtu, false, 0),
              PipePlatform::kExists);
    int socket = -1;
    // Both kinds of pipe share one set of ids, so a socket pipe is refused as well.
    EXPECT_EQ(platform_->addPipe(connection(), 0x67, &socket, 0, false), PipePlatform::kExists);
    // The first pipe still carries.
    ASSERT_TRUE(peer.send("recv 10"));
    deliver(0x67, pattern(0, 10));
    EXPECT_EQ(peer.readLine(), "received 10 ok");
    platform_->stateDump();
    // Sent before the removal, so that the client can already be waiting when the pipe goes.
    ASSERT_TRUE(peer.send("waitgone"));
    platform_->removePipe(0x67);
    added_.clear();
    EXPECT_EQ(peer.readLine(), "gone");
}

TEST_F(PipePlatformDuctwayTest, TheOutgoingMtuComesFromTheOverrideOnlyWithinRange) {
    struct Case {
        uint32_t override;
        uint16_t mtu;
    };
    // Zero and 65536 lie outside the range and leave the default. The value 65536 would also
    // become 0 if it were cut to 16 bits. The other two are the ends of the range, 65535 and 1.
    const Case cases[] = {{0, 2031}, {65536, 2031}, {65535, 65535}, {1, 1}};
    uint16_t id = 0x68;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override);
        // Set before the pipe is added, since the MTU checked is the one that the add returns.
        DebugSettings::instance()->setUInt("Pipe", "overrideMTUSize", c.override);
        PeerDriver peer;
        uint16_t mtu = 0;
        add(peer, id, 0, &mtu);
        EXPECT_EQ(mtu, c.mtu);
        platform_->removePipe(id++);
    }
    // The settings object is shared, so the override is put back to zero for the tests that
    // follow.
    DebugSettings::instance()->setUInt("Pipe", "overrideMTUSize", 0);
}

TEST_F(PipePlatformDuctwayTest, AnIsoPipeTagsItsLinkAndSendsOneSlotPerStackWrite) {
    PeerDriver peer;
    uint16_t mtu = 0;
    add(peer, 0x6C, PipePlatform::kPriorityIso, &mtu);
    EXPECT_EQ(mtu, 675);
    EXPECT_TRUE(platform_->hasIsoPipe(connection()));
    // Three slots the client syncs together still make three writes; a slot
    // over the iso buffer is dropped and the rest flows on.
    for (const char* command : {"send 600", "send 600", "send 1000", "send 600"})
        ASSERT_EQ(peer.ask(command), std::string("sent ") + (command + 5));
    // Three writes of 600 bytes; the 1000-byte slot never arrives and must not be waited for.
    ASSERT_TRUE(stack_.waitBytes(1800));
    {
        std::lock_guard<std::mutex> lock(stack_.mu);
        ASSERT_EQ(stack_.writes.size(), 3u);
        EXPECT_EQ(stack_.writes[0], pattern(0, 600));
        EXPECT_EQ(stack_.writes[1], pattern(600, 600));
        // The pattern runs on across the sends, so the dropped slot leaves a gap: 600 + 600 + 1000
        // puts the last write at offset 2200.
        EXPECT_EQ(stack_.writes[2], pattern(2200, 600));
    }
    // Every write to the client is synced at once: nothing held.
    ASSERT_TRUE(peer.send("recv 3000"));
    deliver(0x6C, pattern(0, 3000));
    EXPECT_EQ(peer.readLine(), "received 3000 ok");
    EXPECT_EQ(platform_->heldPacketsForTesting(0x6C), 0u);
    EXPECT_FALSE(platform_->flushTimerArmedForTesting(0x6C));
    platform_->removePipe(0x6C);
    added_.clear();
    EXPECT_FALSE(platform_->hasIsoPipe(connection()));
    std::lock_guard<std::mutex> lock(stack_.mu);
    // Exactly two calls: high when the pipe was added and normal when it was removed, so this
    // check has to come after removePipe.
    EXPECT_EQ(stack_.isoTags, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace kelp
