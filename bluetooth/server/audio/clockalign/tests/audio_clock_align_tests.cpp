// Time synchronisation against a host the test drives: its clock, its
// queue's delayed blocks and what the manager asks of it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bluetooth/server/audio/clockalign/audio_clock_align_manager.h"

namespace kelp {
namespace {

// One host tick a microsecond; domain units of a microsecond too.
constexpr uint64_t kMs = 1000;
// The link the fake host reports as its own; entries carrying another id belong to some other
// connection.
constexpr uint16_t kLink = 0x0042;

// A host where nothing happens on its own: time moves when a test adds to clock, and a delayed
// step runs when runLater is called. What the manager asks for is recorded in speeds, syncReports
// and stats.
struct FakeHost : AudioClockAlignHost {
    uint64_t clock = 1000 * kMs;
    bool lowLatency = false;
    uint64_t currentContext = 7;
    std::vector<float> speeds;
    std::vector<std::vector<int>> syncReports;
    std::vector<std::pair<uint64_t, std::function<void()>>> later;
    int stats = 0;

    uint64_t now() override { return clock; }
    // Units follow the microsecond tick: 250000 ticks are 0.25 s for unit 0, 250 ms for unit 1 and
    // 250000 us for unit 2.
    float ticksToTime(uint64_t ticks, uint32_t unit) override {
        switch (unit) {
            case 0: return float(ticks) / 1e6f;
            case 1: return float(ticks) / 1e3f;
            case 2: return float(ticks);
            default: return 0;
        }
    }
    uint16_t linkHandle() override { return kLink; }
    void configureAudioSyncReport(uint8_t e, uint8_t m, uint16_t h, uint8_t a, uint8_t b) override {
        syncReports.push_back({e, m, h, a, b});
    }
    void setDeliverySpeed(uint16_t, float modifier) override { speeds.push_back(modifier); }
    void addDeliveryStats(float, float) override { ++stats; }
    bool lowLatencyMode() override { return lowLatency; }
    bool isCurrentClockAlignContext(uint64_t id) override { return id == currentContext; }
    void runAfter(uint64_t ms, std::function<void()> block) override { later.emplace_back(ms, std::move(block)); }
    // Runs the delayed blocks queued so far, in order.
    void runLater() {
        // The list is taken away before the blocks run, so a step queued by a running block waits
        // for the next call. Tests rely on this to stop between the slow-down and the speed-up.
        auto blocks = std::move(later);
        later.clear();
        for (auto& [ms, block] : blocks) {
            clock += ms * kMs;
            block();
        }
    }
};

// Members are built in declaration order: host_ comes before manager_, whose constructor and
// destructor both call the host. The manager's context id 7 equals the host's currentContext, so
// its delayed steps count as current until a test changes that.
class AudioClockAlignTest : public ::testing::Test {
protected:
    AudioClockAlignTest() : manager_(host_, 5, 7, tessel::clockalign::ClockManager::sharedClockManager()) {}

    // Regular toggles 250 ms apart until the engine is ready.
    void lock() {
        // Eight toggles are the ceiling, so an engine that does not lock fails the assertion
        // instead of looping.
        for (int i = 0; i < 8 && !manager_.engine().readiness(); ++i) toggle();
        ASSERT_TRUE(manager_.engine().readiness());
    }
    void toggle(uint64_t gapMs = 250) {
        host_.clock += gapMs * kMs;
        domain_ += gapMs * kMs;
        manager_.gpioToggle(host_.clock, domain_, 0);
    }
    // A report of `count` packets leaving `spacingUs` apart after the last.
    void report(int count, uint64_t spacingUs, uint16_t link = kLink, uint8_t flags = 0) {
        std::vector<AudioTxCompleteEntry> entries;
        for (int i = 0; i < count; ++i) {
            // Advanced before use and kept between reports: from 5000 ms, report(3, 20 * kMs)
            // gives 5020, 5040 and 5060 ms, and the next such report starts at 5080 ms.
            txDomain_ += spacingUs;
            entries.push_back({txDomain_, link, 0});
        }
        manager_.transmitComplete(uint8_t(count), flags, entries);
    }
    // A locked clock, the counts in sync, and reports of packets leaving
    // 20 ms apart: the previous average. (The first report spans only from
    // its own first packet; the mean of the next two is exact.)
    void steadyStream() {
        ASSERT_NO_FATAL_FAILURE(lock());
        enqueue(3);
        report(3, 20 * kMs);
        for (int i = 0; i < 4; ++i) {
            enqueue(3);
            report(3, 20 * kMs);
        }
        ASSERT_NEAR(manager_.previousAverage(), 20000.0f, 50.0f);
        ASSERT_EQ(manager_.pendingPackets(), 0);
    }
    void enqueue(int n) {
        for (int i = 0; i < n; ++i) manager_.packetEnqueued();
    }

    FakeHost host_;
    AudioClockAlignManager manager_;
    uint64_t domain_ = 5000 * kMs;
    uint64_t txDomain_ = 5000 * kMs;
};

TEST_F(AudioClockAlignTest, TheSyncReportIsOnWhileTheManagerLives) {
    {
        // The inner scope destroys this manager before the checks: report 0 is the fixture's
        // manager starting, report 1 this one starting, report 2 this one ending.
        AudioClockAlignManager other(host_, 9, 8, nullptr);
        EXPECT_FALSE(other.engine().hasClock());
    }
    ASSERT_EQ(host_.syncReports.size(), 3u);
    EXPECT_EQ(host_.syncReports[0], (std::vector<int>{1, 2, kLink, 2, 2}));
    EXPECT_EQ(host_.syncReports[2], (std::vector<int>{0, 2, kLink, 0, 0}));
}

TEST_F(AudioClockAlignTest, PendingCountsFallBackInsteadOfPassing99) {
    enqueue(99);
    EXPECT_EQ(manager_.pendingPackets(), 99);
    enqueue(1);
    EXPECT_EQ(manager_.pendingPackets(), 0);
}

TEST_F(AudioClockAlignTest, FirstReportOnlySynchronises) {
    ASSERT_NO_FATAL_FAILURE(lock());
    report(3, 20 * kMs); // nothing pending: ignored
    EXPECT_FALSE(manager_.inSync());
    enqueue(5);
    report(3, 20 * kMs);
    EXPECT_TRUE(manager_.inSync());
    // The synchronising report sets the count to zero; taking 3 from 5 would have left 2.
    EXPECT_EQ(manager_.pendingPackets(), 0);
    EXPECT_EQ(host_.speeds, std::vector<float>({1.0f})) << "the failed first average resets the modifier";
}

TEST_F(AudioClockAlignTest, ReportsWithoutAClockOrWithOverflowAreNotProcessed) {
    enqueue(5);
    report(3, 20 * kMs);
    EXPECT_FALSE(manager_.inSync()) << "no clock yet";
    EXPECT_EQ(manager_.pendingPackets(), 0);
    ASSERT_NO_FATAL_FAILURE(lock());
    enqueue(5);
    // Flag 0x80 marks the report as overflowed: the pending packets are still dropped to zero, but
    // the counts stay out of sync.
    report(3, 20 * kMs, kLink, 0x80);
    EXPECT_FALSE(manager_.inSync()) << "overflow";
    EXPECT_EQ(manager_.pendingPackets(), 0);
}

TEST_F(AudioClockAlignTest, PilingUpSlowsDownThenSpeedsUpThenReturns) {
    ASSERT_NO_FATAL_FAILURE(steadyStream());
    // steadyStream leaves the 1.0 of its first report behind, which would otherwise lead the list
    // compared below.
    host_.speeds.clear();
    // Packets pile up (12 pending) and take 24 ms each: slow down by 1.2,
    // sent as 1.1, then 0.9 for 500 ms, then back to 1.0.
    enqueue(15);
    report(3, 24 * kMs);
    ASSERT_EQ(manager_.speedChangeState(), 1);
    EXPECT_EQ(host_.speeds, std::vector<float>({1.1f}));
    // The first call runs the step that turns to 0.9; that step queues the return to 1.0, which
    // the second call runs.
    host_.runLater();
    EXPECT_EQ(manager_.speedChangeState(), 2);
    host_.runLater();
    EXPECT_EQ(manager_.speedChangeState(), 0);
    EXPECT_EQ(host_.speeds, std::vector<float>({1.1f, 0.9f, 1.0f}));
    EXPECT_GT(host_.stats, 0);
}

TEST_F(AudioClockAlignTest, NoSlowDownInLowLatencyModeOrForFewPackets) {
    ASSERT_NO_FATAL_FAILURE(steadyStream());
    host_.speeds.clear();
    enqueue(8); // 5 pending after the report: too few
    report(3, 30 * kMs);
    EXPECT_EQ(manager_.speedChangeState(), 0);
    host_.lowLatency = true;
    // 17 are pending after this report (5 + 15 - 3), well over the threshold of 9, and the packets
    // take longer again: low latency mode is what holds the change back.
    enqueue(15);
    report(3, 40 * kMs);
    EXPECT_EQ(manager_.speedChangeState(), 0);
    EXPECT_TRUE(host_.speeds.empty());
}

TEST_F(AudioClockAlignTest, AStepOfAnEndedContextIsDropped) {
    ASSERT_NO_FATAL_FAILURE(steadyStream());
    enqueue(15);
    report(3, 24 * kMs);
    ASSERT_EQ(manager_.speedChangeState(), 1);
    host_.currentContext = 99; // the stream stopped and started again
    // The block was queued for context 7 and finds 99 current, so the state stays 1 instead of
    // moving to 2.
    host_.runLater();
    EXPECT_EQ(manager_.speedChangeState(), 1);
}

TEST_F(AudioClockAlignTest, OtherLinksAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(lock());
    enqueue(3);
    report(3, 20 * kMs, 0x0099);
    EXPECT_TRUE(manager_.inSync()) << "no entry of ours: counted as the sync report";
    EXPECT_EQ(manager_.pendingPackets(), 0);
}

TEST_F(AudioClockAlignTest, MissedTogglesAreFilledIn) {
    ASSERT_NO_FATAL_FAILURE(lock());
    EXPECT_EQ(manager_.engine().expectedHostDelta(), 250 * kMs);
    // 800 ms later: steps at +250 and +500 before the real toggle; the
    // clock stays locked on the filled-in line.
    toggle(800);
    EXPECT_TRUE(manager_.engine().readiness());
    // Host and domain advance together, so the line keeps slope 1 and an offset of 4000 ms; a time
    // 100 ms past the last toggle must translate exactly.
    EXPECT_EQ(manager_.engine().translate(domain_ + 100 * kMs), host_.clock + 100 * kMs);
}

TEST_F(AudioClockAlignTest, StoppedTogglesReleaseTheClockAndCloseOnesMakeANewOne) {
    ASSERT_NO_FATAL_FAILURE(lock());
    const auto first = manager_.engine().clockIdentifier();
    host_.clock += 10001 * kMs;
    // The host clock alone has moved, with no toggle to tell the engine; readiness is asked before
    // hasClock so that the gap is noticed.
    EXPECT_FALSE(manager_.engine().readiness());
    EXPECT_FALSE(manager_.engine().hasClock());
    EXPECT_FALSE(tessel::clockalign::ClockManager::sharedClockManager()->clockWithClockIdentifier(first));
    // The domain catches up by the same 10001 ms, so the new toggles lie on the old line and the
    // new identifier comes from the gap, not from a changed offset.
    domain_ += 10001 * kMs;
    ASSERT_NO_FATAL_FAILURE(lock());
    EXPECT_NE(manager_.engine().clockIdentifier(), first);
}

TEST_F(AudioClockAlignTest, DomainWrapsAddOnePeriod) {
    ASSERT_NO_FATAL_FAILURE(lock());
    const uint64_t before = manager_.engine().toggleWrapOffset();
    host_.clock += 250 * kMs;
    manager_.gpioToggle(host_.clock, 10, 0); // below the last domain time
    EXPECT_EQ(manager_.engine().toggleWrapOffset(), before + AudioClockAlignEngine::kWrapPeriod);
}

TEST(AudioTxCompleteEntry, PackedRecords) {
    const uint8_t bytes[22] = {1, 2, 3, 4, 5, 6, 7, 8, 0x42, 0x00, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x12};
    std::vector<AudioTxCompleteEntry> entries;
    ASSERT_TRUE(AudioTxCompleteEntry::parse(bytes, sizeof bytes, 2, &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].domainTime, 0x0807060504030201ull);
    EXPECT_EQ(entries[0].linkId, 0x42);
    EXPECT_EQ(entries[1].domainTime, 0xFFull);
    EXPECT_EQ(entries[1].linkId, 0x0101);
    EXPECT_EQ(entries[1].status, 0x12);
    entries.clear();
    // 21 bytes hold one whole record and 10 bytes of the second; the whole list is refused, not
    // just the cut record.
    EXPECT_FALSE(AudioTxCompleteEntry::parse(bytes, sizeof bytes - 1, 2, &entries)) << "a record cut short";
    EXPECT_TRUE(entries.empty());
}

} // namespace
} // namespace kelp
