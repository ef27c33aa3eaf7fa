// The hands-free send thread against a gateway stand-in that records SCO
// writes: packet sizes and periods by codec, the jitter state machine, the
// controller credit and the AAC packets. Periods are driven by hand.
#include "bluetooth/server/audio/devices/hfp_send_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "bluetooth/server/audio/devices/hfp_aac_send_thread.h"
#include "bluetooth/server/core/debug_settings.h"
#include "platform/kdebug/kdebug.h"

namespace kelp {
namespace {

// Stands in for everything a send thread asks of its gateway. Tests feed audio into ring, choose
// through recorded, present and sco what the thread is told, and inspect the copies collected in
// writes.
struct FakeGateway : HFPSendGateway {
    FakeGateway() : region(64 + 4096) {
        // The vector holds 64-bit words, which provides the alignment attach demands; its size is
        // therefore multiplied by 8 to get bytes.
        BT::AudioRingBuffer::initialize(reinterpret_cast<uint8_t*>(region.data()), region.size() * 8);
        ring.attach(reinterpret_cast<uint8_t*>(region.data()), region.size() * 8);
    }
    Mutex& gatewayMutex() override { return mutex; }
    bool sendThreadForDevice(uint32_t, HFPSendThread** t) override {
        *t = recorded;
        return present;
    }
    BT::AudioRingBuffer* outputRingForDevice(uint32_t) override { return &ring; }
    uint32_t scoConnectionForDevice(uint32_t) override { return sco; }
    void writeScoData(uint32_t connection, const uint8_t* bytes, uint8_t length) override {
        // The bytes are copied, so a packet can still be examined after the thread has reused its
        // buffer.
        writes.emplace_back(bytes, bytes + length);
        lastConnection = connection;
    }
    uint32_t chipsetId() override { return 8; }

    void put(size_t n) {
        std::vector<uint8_t> bytes(n, 0x5A);
        // A failed ASSERT returns only from this helper; the calling test carries on.
        ASSERT_EQ(ring.write(bytes.data(), n), n);
    }

    Mutex mutex;
    std::vector<uint64_t> region;
    BT::AudioRingBuffer ring;
    HFPSendThread* recorded = nullptr;
    bool present = true;
    uint32_t sco = 0x0101;
    uint32_t lastConnection = 0;
    std::vector<std::vector<uint8_t>> writes;
};

TEST(HFPSendThreadFigures, PacketSizeAndIntervalByCodec) {
    struct Case {
        // The interval follows from the packet size and the codec: codec 1 takes 62.5 microseconds
        // a byte (60 gives 3750), codec 2 takes 31.25 (240 gives 7500) and codec 256 takes 125 (60
        // gives 7500).
        uint64_t hci, ota;
        uint32_t codec;
        uint64_t packet, interval;
    } cases[] = {
        {60, 0, 1, 60, 3750},    // no OTA length: the HCI length
        {120, 30, 1, 60, 3750},  // narrowband: OTA x 2
        {240, 60, 1, 120, 7500},
        {60, 30, 2, 60, 1875},   // wideband: OTA x 4, capped at the HCI length
        {240, 60, 2, 240, 7500},
        {120, 60, 256, 60, 7500}, // ultra-wideband: OTA unchanged
        {48, 30, 7, 48, 3000},    // another codec: the HCI length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hci << "/" << c.ota << "/" << c.codec);
        FakeGateway gw;
        HFPSendThread t(&gw, 1, c.hci, c.ota, 3, c.codec);
        EXPECT_EQ(t.packetSize(), c.packet);
        EXPECT_EQ(t.intervalMicros(), c.interval);
        EXPECT_EQ(t.packetsPerFill(), 3u);
        EXPECT_EQ(t.scoHandle(), 0x0101u);
    }
}

TEST(HFPSendThreadStates, StreamsRidesOutJitterAndRefills) {
    FakeGateway gw;
    HFPSendThread t(&gw, 1, 60, 0, 1, 1);
    // A period ends the thread unless the gateway names this very object as the device's send
    // thread, so each test that runs periods sets this first.
    gw.recorded = &t;
    EXPECT_TRUE(t.runPeriodForTesting());
    EXPECT_EQ(t.state(), HFPSendThread::Idle) << "not prepared yet";
    t.markPreparedForTesting();

    gw.put(120);
    EXPECT_TRUE(t.runPeriodForTesting()); // credit empty -> Streaming, one packet out
    EXPECT_EQ(t.state(), HFPSendThread::Streaming);
    ASSERT_EQ(gw.writes.size(), 1u);
    EXPECT_EQ(gw.writes[0].size(), 60u);
    EXPECT_EQ(gw.lastConnection, 0x0101u);
    // Bytes handed to the controller and not yet assumed played. Each later period takes one
    // packet off, and the thread judges by this figure whether the controller has run dry.
    EXPECT_EQ(t.outstanding(), 60);

    EXPECT_TRUE(t.runPeriodForTesting()); // the packet drained; 60 bytes ready: stays, sends
    EXPECT_EQ(t.state(), HFPSendThread::Streaming);
    EXPECT_EQ(gw.writes.size(), 2u);

    EXPECT_TRUE(t.runPeriodForTesting()); // drained with nothing ready -> Jitter
    EXPECT_EQ(t.state(), HFPSendThread::Jitter);
    EXPECT_EQ(gw.writes.size(), 2u);

    t.dataAvailable(); // still nothing
    EXPECT_EQ(t.state(), HFPSendThread::Jitter);
    // Twelve packets are waiting, more than the burst may send, so the limit seen below comes from
    // the controller credit and not from a lack of audio.
    gw.put(60 * 12);
    t.dataAvailable();
    EXPECT_EQ(t.state(), HFPSendThread::Streaming);
    // 576 / 60 is 9.6, and only whole packets count, hence 9 packets and 540 bytes outstanding.
    EXPECT_TRUE(t.runPeriodForTesting()); // refill burst: 576 / 60 = 9 packets
    EXPECT_EQ(gw.writes.size(), 2u + 9u);
    EXPECT_EQ(t.outstanding(), 540);
}

TEST(HFPSendThreadStates, JitterFactorFromTheSettings) {
    struct Case {
        // Zero and negative settings both end up as a factor of 1, so leaving Jitter always takes
        // at least one packet.
        int32_t setting;
        uint32_t factor;
    } cases[] = {{2, 2}, {3, 3}, {0, 1}, {-4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The cast stores -4 as 4294967292, so a factor of 1 comes out only if the value is
        // treated as signed again when read. The setting is made before the thread is constructed.
        DebugSettings::instance()->setUInt("HFP", "Jitter", static_cast<uint32_t>(c.setting));
        FakeGateway gw;
        HFPSendThread t(&gw, 1, 60, 0, 1, 1);
        EXPECT_EQ(t.jitterFactor(), c.factor);
        gw.recorded = &t;
        t.markPreparedForTesting();
        EXPECT_TRUE(t.runPeriodForTesting()); // Idle -> Streaming, nothing to send
        EXPECT_TRUE(t.runPeriodForTesting()); // drained, nothing ready -> Jitter
        ASSERT_EQ(t.state(), HFPSendThread::Jitter);
        // For a factor of 3 this is 179 bytes; the single byte added afterwards reaches 180, three
        // packets, and ends the jitter state.
        gw.put(60 * c.factor - 1);
        t.dataAvailable();
        EXPECT_EQ(t.state(), HFPSendThread::Jitter) << "one byte short of the factor's packets";
        gw.put(1);
        t.dataAvailable();
        EXPECT_EQ(t.state(), HFPSendThread::Streaming);
    }
    // The settings object is shared by the whole process, so the last value, -4, would otherwise
    // carry over into later tests.
    DebugSettings::instance()->setUInt("HFP", "Jitter", 1);
}

TEST(HFPSendThreadStates, NotEnoughAudioSendsNothing) {
    FakeGateway gw;
    HFPSendThread t(&gw, 1, 60, 0, 2, 1);
    gw.recorded = &t;
    t.markPreparedForTesting();
    // One byte less than a packet: the thread still goes to Streaming, but the audio stays in the
    // ring until a full packet is there.
    gw.put(59);
    EXPECT_TRUE(t.runPeriodForTesting());
    EXPECT_EQ(t.state(), HFPSendThread::Streaming);
    EXPECT_TRUE(gw.writes.empty());
    EXPECT_EQ(gw.ring.available(), 59u);
}

TEST(HFPSendThreadStates, MissingScoCountsTheDataAsSent) {
    FakeGateway gw;
    gw.sco = kNoScoConnection;
    HFPSendThread t(&gw, 1, 60, 0, 2, 1);
    gw.recorded = &t;
    t.markPreparedForTesting();
    gw.put(120);
    EXPECT_TRUE(t.runPeriodForTesting());
    EXPECT_TRUE(gw.writes.empty());
    // With no connection to write to, both packets still count towards the credit, so pacing goes
    // on as if they had been sent.
    EXPECT_EQ(t.outstanding(), 120);
}

TEST(HFPSendThreadStates, ShortLastPieceDrainsWithoutWrapping) {
    FakeGateway gw;
    HFPSendThread t(&gw, 1, 60, 0, 2, 1);
    gw.recorded = &t;
    t.markPreparedForTesting();
    // One full packet is enough to start a read, and the read may take up to two packets (120
    // bytes), so the short piece goes along with it.
    gw.put(90); // one packet and a 30-byte piece: read together
    EXPECT_TRUE(t.runPeriodForTesting());
    ASSERT_EQ(gw.writes.size(), 2u);
    EXPECT_EQ(gw.writes[1].size(), 30u);
    EXPECT_EQ(t.outstanding(), 90);
    EXPECT_TRUE(t.runPeriodForTesting()); // 90 -> 30
    EXPECT_EQ(t.outstanding(), 30);
    // Taking 60 from 30 in unsigned arithmetic would give a huge outstanding figure, and the
    // thread would wait on a controller that is in fact empty.
    EXPECT_TRUE(t.runPeriodForTesting()); // 30 is less than a packet: drained, not wrapped
    EXPECT_EQ(t.outstanding(), 0);
    EXPECT_EQ(t.state(), HFPSendThread::Jitter);
}

TEST(HFPSendThreadStates, EndsWhenReplacedOrGone) {
    FakeGateway gw;
    HFPSendThread t(&gw, 1, 60, 0, 1, 1);
    HFPSendThread other(&gw, 1, 60, 0, 1, 1);
    gw.recorded = &other;
    EXPECT_FALSE(t.runPeriodForTesting());
    // Recording t again leaves the missing device as the only reason for the second refusal.
    gw.recorded = &t;
    gw.present = false;
    EXPECT_FALSE(t.runPeriodForTesting());
}

TEST(HFPAACSendThread, OneRecordAPacketBehindSequenceAndLength) {
    FakeGateway gw;
    HFPAACSendThread t(&gw, 1, 60, 60, 1, 256);
    gw.recorded = &t;
    t.markPreparedForTesting();
    const uint8_t rec[5] = {1, 2, 3, 4, 5};
    // Records take 2 + 5 + 1 = 8 and 2 + 3 + 1 = 6 bytes in the ring.
    ASSERT_EQ(gw.ring.writeRecord(rec, 5), 8u);
    ASSERT_EQ(gw.ring.writeRecord(rec, 3), 6u);
    // Enough waiting behind them that the thread stays Streaming.
    std::vector<uint8_t> more(58, 9);
    // 58 bytes is the most that fits a 60-byte packet behind the sequence and length bytes. After
    // the first packet 66 bytes remain, still at least one packet's worth.
    ASSERT_EQ(gw.ring.writeRecord(more.data(), more.size()), 60u);
    EXPECT_TRUE(t.runPeriodForTesting());
    ASSERT_EQ(gw.writes.size(), 1u);
    ASSERT_EQ(gw.writes[0].size(), 60u) << "the whole packet goes out";
    EXPECT_EQ(gw.writes[0][0], 0);
    EXPECT_EQ(gw.writes[0][1], 5);
    EXPECT_EQ(std::memcmp(gw.writes[0].data() + 2, rec, 5), 0);
    EXPECT_TRUE(t.runPeriodForTesting());
    ASSERT_EQ(gw.writes.size(), 2u);
    EXPECT_EQ(gw.writes[1][0], 1);
    EXPECT_EQ(gw.writes[1][1], 3);
    // Packets 0 and 1 have gone out, so this is the number the next one will carry.
    EXPECT_EQ(t.sequenceNumber(), 2);
}

TEST(HFPAACSendThread, RecordLargerThanTheSendBufferIsRefused) {
    FakeGateway gw;
    HFPAACSendThread t(&gw, 1, 60, 60, 1, 256);
    gw.recorded = &t;
    t.markPreparedForTesting();
    std::vector<uint8_t> big(100, 7);
    // The record occupies 102 bytes, more than a packet, so the period does attempt to read it.
    // The refusal does not end the thread: the period still returns true.
    ASSERT_GT(gw.ring.writeRecord(big.data(), big.size()), 0u);
    EXPECT_TRUE(t.runPeriodForTesting());
    EXPECT_TRUE(gw.writes.empty());
    EXPECT_EQ(gw.ring.available(), 0u) << "refused and the ring reset";
}

// The run loop on a real thread: it prepares, runs its periods, reports an
// overrun of a slow period and deletes itself.
struct CountingThread : PeriodicAudioSendThread {
    CountingThread(std::shared_ptr<std::atomic<int>> done) : PeriodicAudioSendThread("CountingThread"), done_(done) {}
    // The object deletes itself, so its destructor is the one place that can report the final
    // count. The counter is held by shared_ptr because either side may let go first, for example
    // when the test gives up waiting.
    ~CountingThread() override { done_->store(periods_); }
    uint64_t intervalMicros() override { return 1000; }
    bool keepRunning() override {
        ++periods_;
        // Sleeping 25 ms in a loop with a 1 ms period makes the third period overrun by a wide
        // margin.
        if (periods_ == 3) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Periods 1 to 4 ask to continue and the fifth ends the loop, so the expected count is 5.
        return periods_ < 5;
    }
    int periods_ = 0;
    std::shared_ptr<std::atomic<int>> done_;
};

TEST(AudioSendThreadRun, RunsUntilToldAndReportsAnOverrun) {
    // Clears earlier traces, so an overrun left by another test cannot satisfy the check at the
    // end.
    tessel::kdebug::clearRecords();
    // Starts at -1, which no finished thread can store, so a negative value means it has not been
    // destroyed yet.
    auto done = std::make_shared<std::atomic<int>>(-1);
    // Not deleted here and not to be touched after start, since the object may already be gone.
    auto* t = new CountingThread(done);
    t->start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done->load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(done->load(), 5);
    bool overrun = false;
    // Read only after the destructor has reported, when the loop has finished tracing. One
    // matching record is enough, as a busy machine may overrun other periods too.
    for (const auto& r : tessel::kdebug::copyRecords())
        if (r.code == kAudioSendOverrunTrace && r.args[0] >= 20) overrun = true;
    EXPECT_TRUE(overrun);
}

} // namespace
} // namespace kelp
