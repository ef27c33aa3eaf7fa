// The rules of dynamic latency: levels, corrections and speeds.
#include "bluetooth/server/audio/a2dp/a2dp_dynamic_latency.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

// Levels are matched exactly and not by range: 300, 150 and 60 are known, while 301 and 100 are
// not. Flush timeouts are counted in slots of 0.625 ms, so 300 ms are 480 units, 200 ms are 320
// and 60 ms are 96. Level 150 flushes at 200 ms, not at its own number.
TEST(A2DPDynamicLatency, Levels) {
    const struct {
        uint16_t level;
        bool known;
        bool lowLatency;
        uint32_t flushMs;
        uint32_t units;
        bool limited;
    } cases[] = {
        {300, true, false, 300, 480, false},
        {150, true, false, 200, 320, false},
        {60, true, true, 60, 96, true},
        {0, false, false, 0, 0, false},
        {100, false, false, 0, 0, false},
        {301, false, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto level = A2DPDynamicLatency::level(c.level);
        ASSERT_EQ(level.has_value(), c.known) << c.level;
        // Unknown levels end here, because the optional is empty and must not be dereferenced.
        if (!level) continue;
        EXPECT_EQ(level->lowLatencyMode, c.lowLatency) << c.level;
        EXPECT_EQ(level->flushTimeoutMs, c.flushMs) << c.level;
        EXPECT_EQ(A2DPDynamicLatency::flushTimeoutUnits(level->flushTimeoutMs), c.units) << c.level;
        EXPECT_EQ(level->limitPacketTypes, c.limited) << c.level;
    }
    // 320 units are 200 ms, the same timeout as that of level 150.
    EXPECT_EQ(A2DPDynamicLatency::flushTimeoutUnits(A2DPDynamicLatency::kStoppedFlushTimeoutMs), 320u);
}

// The target is the size of the gap between level and delay, without a sign; the direction is in
// down and the speed. For levels 60 and 300 a gap of 11 or more loses 10: a delay of 311 against
// 300 leaves 1, but 310 keeps its full 10. A delay equal to the level counts as down, with a
// target of 0.
TEST(A2DPDynamicLatency, CorrectionAfterTheDelayReport) {
    const struct {
        uint16_t level;
        uint32_t delayMs;
        int32_t target;
        float speed;
        bool down;
    } cases[] = {
        {150, 17, 133, 0.9f, false}, // the middle level is never reduced
        {60, 65, 5, 1.1f, true},
        {60, 30, 20, 0.9f, false},   // 30 less the sink's 10
        {300, 300, 0, 1.1f, true},   // nothing to correct: done at once
        {300, 311, 1, 1.1f, true},
        {300, 310, 10, 1.1f, true},  // under 11 nothing is taken off
    };
    for (const auto& c : cases) {
        const auto k = A2DPDynamicLatency::correction(c.level, c.delayMs, 1.0f);
        EXPECT_EQ(k.target, c.target) << c.level << " " << c.delayMs;
        EXPECT_FLOAT_EQ(k.speed, c.speed) << c.level << " " << c.delayMs;
        EXPECT_EQ(k.down, c.down) << c.level << " " << c.delayMs;
    }
}

TEST(A2DPDynamicLatency, SpeedsStayWithinTenPercent) {
    const struct {
        float in, out;
    } cases[] = {{1.25f, 1.1f}, {0.5f, 0.9f}, {1.0f, 1.0f}, {1.1f, 1.1f}, {0.95f, 0.95f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(A2DPDynamicLatency::clampSpeed(c.in), c.out) << c.in;
    EXPECT_TRUE(A2DPDynamicLatency::speedOnlyStored(false, 60));
    EXPECT_TRUE(A2DPDynamicLatency::speedOnlyStored(true, 300));
    // With the same first argument as the first of these checks, the level alone decides: 60 is
    // only stored, 150 is not.
    EXPECT_FALSE(A2DPDynamicLatency::speedOnlyStored(false, 150));
}

} // namespace
} // namespace kelp

#include "bluetooth/server/audio/a2dp/a2dp_client.h"

namespace kelp {
namespace {

// A count rather than a flag, so that a missing and a repeated finish both fail the comparison
// with 1.
struct FinishedCounter : A2DPClientListener {
    int finished = 0;
    void a2dpStreamingChanged(Device*, uint16_t, bool, bool, uint16_t) override {}
    void a2dpLinkAdaptationStarted(Device*, uint16_t, uint16_t, uint32_t) override {}
    void a2dpLinkAdaptationStopped(Device*, uint16_t) override {}
    void a2dpGameModeChanged(uint16_t, bool) override {}
    void a2dpScreenspeakChanged(uint16_t, bool) override {}
    void a2dpDynamicLatencyChangeFinished() override { ++finished; }
    void a2dpAudioPipeLate(uint16_t, uint32_t) override {}
};

// A request the client cannot carry out still ends, so that the audio link
// manager never waits for an answer.
TEST(A2DPDynamicLatencyClient, RequestsForUnknownSinksEndAtOnce) {
    A2DPClient* client = A2DPClient::instance();
    FinishedCounter counter;
    // The client is shared and outlives this test, while the counter is on the stack. It has to be
    // removed before the test returns, so nothing in between may leave early, as a failing ASSERT
    // would.
    client->addListener(&counter);
    client->configureJitterBuffer(0x4242, 60);
    // There is no wait before this check, so the finish must be reported before
    // configureJitterBuffer returns.
    EXPECT_EQ(counter.finished, 1);
    EXPECT_TRUE(client->setDeliverySpeed(0x4242, 1.05f)) << "nothing to tell: only stored";
    client->setDynamicPacketType(0x4242, true); // nothing to change
    client->removeListener(&counter);
}

} // namespace
} // namespace kelp
