// The audio pipe with the plug-in's end opened in this process by key:
// slots reach the read handler, lateness is reported against a clock the
// test drives, and tear-down ends the loop.
#include "bluetooth/server/audio/pipe/audio_ductway_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/audio/pipe/audio_ductway_provider.h"

namespace kelp {
namespace {

using tessel::ductway::Channel;
using tessel::ductway::ChannelAttributes;

// Shared by the tests in this process and never deleted, so the provider is registered once and
// outlives each pipe made from it.
AudioDuctwayProvider& provider() {
    static auto* p = new AudioDuctwayProvider();
    return *p;
}

// Filled by the handlers on the pipe's loop thread and read by the test thread; mu guards both
// vectors.
struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> slots;
    std::vector<uint32_t> lateness;

    // The predicate is tested before sleeping, so slots that arrived earlier count at once.
    // Returns false if fewer than n have come after 30 seconds.
    bool waitForSlots(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return slots.size() >= n; });
    }
};

// Holds both ends of one pipe: the daemon's end with its loop running, and the plug-in's end
// opened with the pipe's instance identifier and key.
struct PipeTest : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(provider().registered());
        pipe = std::make_unique<AudioDuctwayPipe>(&provider(), 10000, true);
        ASSERT_TRUE(pipe->hasChannel());
        // Installed before start() because the loop calls it from its own thread; clock is atomic
        // since the test moves it meanwhile.
        pipe->setClockForTesting([this] { return clock.load(); });
        pipe->start(
            [this](const uint8_t* data, size_t n) {
                std::lock_guard<std::mutex> lock(got.mu);
                got.slots.emplace_back(reinterpret_cast<const char*>(data), n);
                got.cv.notify_all();
            },
            [this](uint32_t ms) {
                std::lock_guard<std::mutex> lock(got.mu);
                got.lateness.push_back(ms);
            });
        ChannelAttributes attributes;
        attributes.setKey(pipe->key());
        int error = 0;
        plugin = Channel::open(pipe->instanceIdentifier(), tessel::ductway::kClientPort, attributes, &error);
        ASSERT_TRUE(plugin) << error;
    }
    // The bytes must fit one slot buffer of 2048, as the copy does not check. The slot is filled
    // before it is committed, and the sync then passes it to the other end.
    void send(const std::string& bytes) {
        uint8_t* slot = plugin->txRing().nextFreeSlot();
        ASSERT_TRUE(slot);
        std::memcpy(slot, bytes.data(), bytes.size());
        plugin->txRing().commitSlot(static_cast<uint32_t>(bytes.size()));
        plugin->sync(Channel::Direction::Transmit);
    }
    // The slot arrives `ms` after the start of the test's clock.
    void sendAt(uint64_t ms, const std::string& bytes) {
        // The clock moves before the slot is sent, so the loop stamps the arrival with the new
        // time. Waiting for delivery then keeps a later step from changing the clock before this
        // slot is stamped. One tick counts as one nanosecond, so the lateness figures hold for a
        // 1:1 host timebase.
        clock = 1'000'000'000ull + ms * 1'000'000ull;
        const size_t before = got.slots.size();
        send(bytes);
        ASSERT_TRUE(got.waitForSlots(before + 1));
    }
    std::atomic<uint64_t> clock{1'000'000'000ull};
    // Members are destroyed in reverse order, so the pipe ends its loop while got and clock, which
    // its handlers and clock function use, still exist.
    Received got;
    std::unique_ptr<AudioDuctwayPipe> pipe;
    std::unique_ptr<Channel> plugin;
};

TEST_F(PipeTest, SlotsReachTheReadHandlerInOrder) {
    sendAt(0, "first");
    // A slot filled to its full 2048 bytes, the largest one the provider's rings carry.
    sendAt(10, std::string(2048, 'x'));
    sendAt(20, "third");
    ASSERT_EQ(got.slots.size(), 3u);
    EXPECT_EQ(got.slots[0], "first");
    EXPECT_EQ(got.slots[1].size(), 2048u);
    EXPECT_EQ(got.slots[2], "third");
}

TEST_F(PipeTest, LatenessOverTwentyMillisecondsIsReported) {
    // Interval 10 ms: 35 ms after the previous slot is 25 late, 25 ms after
    // it is 15 late (not reported).
    struct Step {
        uint64_t atMs;
        bool resetFirst;
    } steps[] = {{0, false}, {35, false}, {60, false}, {200, true}, {210, false}, {250, false}};
    // The slot at 60 sets the expectation to 70, so the one at 200 would be 130 late without the
    // reset. It then expects 210, which is met, and the slot at 250 is 30 late against 220.
    for (const auto& s : steps) {
        if (s.resetFirst) pipe->resetTiming();
        sendAt(s.atMs, "a");
    }
    // The loop reports lateness before it hands over the same slot, so once sendAt has seen the
    // last slot, its lateness is already recorded.
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.lateness, (std::vector<uint32_t>{25, 30}));
}

TEST_F(PipeTest, TearDownWhileWaitingReturnsAfterTheLoopEnded) {
    sendAt(0, "a");
    EXPECT_TRUE(pipe->loopRunning());
    // The destructor has to wake the loop through the stop trigger, as no further slot arrives to
    // do it.
    pipe.reset(); // the loop waits for data here
    // Nothing reaches the handlers once tear-down has returned.
    if (uint8_t* slot = plugin->txRing().nextFreeSlot()) {
        slot[0] = 1;
        plugin->txRing().commitSlot(1);
        plugin->sync(Channel::Direction::Transmit);
    }
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.slots.size(), 1u);
}

TEST(AudioDuctwayPipeKey, PortOpensOnlyWithThePipesKey) {
    AudioDuctwayPipe pipe(&provider(), 10000, false);
    ASSERT_TRUE(pipe.hasChannel());
    EXPECT_NE(pipe.key(), tessel::ductway::Uuid{});
    AudioDuctwayPipe other(&provider(), 10000, false);
    EXPECT_NE(pipe.key(), other.key()) << "a fresh key per pipe";
    // A key that is valid for another pipe must not open this one, and neither must a request
    // without a key.
    ChannelAttributes wrong;
    wrong.setKey(other.key());
    int error = 0;
    EXPECT_FALSE(Channel::open(pipe.instanceIdentifier(), tessel::ductway::kClientPort, wrong, &error));
    EXPECT_EQ(error, EPERM);
    EXPECT_FALSE(Channel::open(pipe.instanceIdentifier(), tessel::ductway::kClientPort, ChannelAttributes{}, &error));
}

// The two cases fail at different points: without a provider the constructor stops before opening
// a channel, while an interval of zero leaves a channel that start() refuses to serve.
TEST(AudioDuctwayPipeFailures, WithoutAChannelNothingStarts) {
    struct Case {
        const char* name;
        AudioDuctwayProvider* provider;
        uint64_t interval;
        bool channel;
    } cases[] = {{"no provider", nullptr, 10000, false}, {"interval zero", &provider(), 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDuctwayPipe pipe(c.provider, c.interval, false);
        EXPECT_EQ(pipe.hasChannel(), c.channel);
        pipe.start([](const uint8_t*, size_t) {}, [](uint32_t) {});
        EXPECT_FALSE(pipe.loopRunning());
        bool called = false;
        // The first case returns at the null channel; in the second the ring is empty because
        // nobody opened the plug-in's end. Neither reaches the handler.
        pipe.readOneSlotForTesting([&](const uint8_t*, size_t) { called = true; });
        EXPECT_FALSE(called);
    }
}

} // namespace
} // namespace kelp
