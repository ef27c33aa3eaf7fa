// The media send path's time line, its RTP packets and the client's
// sequence counter for packets it cannot send.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_clock.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_packet.h"

namespace kelp {
namespace {

// One tick a nanosecond: a millisecond is 1,000,000 ticks.
constexpr HostTimebase kNanos{1, 1};
constexpr uint64_t kMs = 1000000;

TEST(A2DPMediaClock, ClockResultAnchorsTheTimeLine) {
    const struct {
        uint32_t clock;
        uint64_t delayMs;
        uint64_t adjusted;
    } cases[] = {
        {1000000, 5, 312505000},  // 312.5 s read 5 ms after the request
        {0, 0, 0},
        {1, 0, 312},              // half microseconds are cut
        {0x0FFFFFFF, 1, 83886080687ull}, // the largest 28-bit clock, exact to the microsecond
    };
    for (const auto& c : cases) {
        A2DPMediaClock clock(kNanos);
        clock.readRequested(100 * kMs);
        clock.readDone(c.clock, (100 + c.delayMs) * kMs);
        EXPECT_EQ(clock.adjustedClock(), c.adjusted) << c.clock;
        EXPECT_EQ(clock.requestTime(), (100 + c.delayMs) * kMs);
        EXPECT_EQ(clock.rawClock(), c.clock);
        EXPECT_EQ(clock.mediaTimestamp(), 0u) << "the next packet derives the time line again";
    }
}

TEST(A2DPMediaClock, PacketsWithoutAClockResultRunFromTheRequest) {
    A2DPMediaClock clock(kNanos);
    clock.reset();
    clock.readRequested(1000 * kMs);
    uint64_t elapsed = 0;
    for (uint64_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(clock.stamp((1000 + 20 * i) * kMs, &elapsed) / 1000, 20 * i);
        EXPECT_EQ(elapsed, 20000u);
    }
}

TEST(A2DPMediaClock, AResultReanchorsTheNextPacket) {
    A2DPMediaClock clock(kNanos);
    clock.readRequested(0);
    uint64_t elapsed = 0;
    EXPECT_EQ(clock.stamp(20 * kMs, &elapsed), 20000u);
    // 312.5 s at 5 ms after the request; the next packet 15 ms later.
    clock.readRequested(20 * kMs);
    clock.readDone(1000000, 25 * kMs);
    EXPECT_EQ(clock.stamp(40 * kMs, &elapsed), 312505000u + 15000u);
    EXPECT_EQ(elapsed, 15000u);
    EXPECT_EQ(clock.stamp(60 * kMs, &elapsed) / 1000, 312540u);
    // A start clears all three anchors.
    clock.reset();
    EXPECT_EQ(clock.adjustedClock(), 0u);
    EXPECT_EQ(clock.mediaTimestamp(), 0u);
    EXPECT_EQ(clock.requestTime(), 0u);
}

TEST(A2DPMediaClock, TimeBaseConversions) {
    const struct {
        HostTimebase base;
        uint64_t ticks;
        uint64_t micros;
    } cases[] = {
        {{1, 1}, 5 * kMs, 5000},
        {{125, 3}, 24000, 1000}, // 41.67 ns ticks
        {{1, 0}, 5 * kMs, 0},    // no denominator
        {{1, 1}, ~0ull, ~0ull / 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(A2DPMediaClock(c.base).microsBetween(0, c.ticks), c.micros);
    EXPECT_EQ(A2DPMediaClock(kNanos).microsBetween(10, 5), 0u) << "a span that runs backwards";
}

TEST(A2DPMediaPacket, HeaderAndPayloadHeader) {
    const uint8_t audio[3] = {0x9C, 1, 2};
    const struct {
        const char* name;
        uint16_t sequence;
        uint64_t micros;
        uint32_t frames;
        uint8_t header[12];
        uint8_t payloadHeader;
    } cases[] = {
        {"SBC, 7 frames", 1, 20320, 7, {0x80, 0x60, 0, 1, 0, 0, 0, 20, 0, 0, 0, 0}, 7},
        {"AAC carries no frame count", 0x1234, 312505000, 0, {0x80, 0x60, 0x12, 0x34, 0x00, 0x04, 0xC4, 0xB9, 0, 0, 0, 0}, 0},
        {"timestamp keeps its low 32 bits", 0xFFFF, (0x100000001ull) * 1000, 1,
         {0x80, 0x60, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        ZB_AVDTP_MEDIA_PACKET packet{};
        ASSERT_TRUE(A2DPMediaPacket::make(c.sequence, c.micros, c.frames, audio, sizeof audio, &packet)) << c.name;
        EXPECT_EQ(std::memcmp(packet.rtpHeader, c.header, 12), 0) << c.name;
        EXPECT_EQ(packet.payloadHeader, c.payloadHeader) << c.name;
        EXPECT_EQ(packet.length, sizeof audio);
        EXPECT_EQ(packet.payload, audio);
    }
}

TEST(A2DPMediaPacket, PayloadsThatDoNotFitAreRefused) {
    static uint8_t big[0x10000];
    ZB_AVDTP_MEDIA_PACKET packet{};
    EXPECT_FALSE(A2DPMediaPacket::make(1, 0, 1, big, sizeof big, &packet)) << "the length would be cut";
    EXPECT_TRUE(A2DPMediaPacket::make(1, 0, 1, big, 0xFFFF, &packet));
    EXPECT_FALSE(A2DPMediaPacket::make(1, 0, 256, big, 10, &packet)) << "the frame count would be cut";
    EXPECT_FALSE(A2DPMediaPacket::make(1, 0, 1, nullptr, 10, &packet));
}

// Packets the client cannot send still use up a sequence number, and the
// counter wraps from 65535 to 0.
TEST(A2DPMediaSend, UnsendablePacketsCountAndWrap) {
    A2DPClient* client = A2DPClient::instance();
    const uint8_t audio[4] = {0x9C, 0, 0, 0};
    const struct {
        uint16_t before;
        size_t size;
        int32_t result;
    } cases[] = {
        {1, 0, 0},                   // an empty packet is dropped silently
        {1, sizeof audio, 120},      // no published audio device for the handle
        {0xFFFF, sizeof audio, 120}, // wraps, and 0 is a multiple of the clock interval
        {468, 0, 0},
    };
    for (const auto& c : cases) {
        client->setRtpSequenceForTesting(c.before);
        EXPECT_EQ(client->sendMediaPacket(audio, c.size, 1, 0x4242), c.result);
        EXPECT_EQ(client->rtpSequence(), uint16_t(c.before + 1));
    }
    client->setRtpSequenceForTesting(0);
}

} // namespace
} // namespace kelp
