// The media send path's time line, its RTP packets and the client's
// sequence counter for packets it cannot send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_clock.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_packet.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/tests/l2cap_open_channel.h"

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
        {{125, 3}, 1ull << 57, 6004799503160661ull}, // ticks times 125 just fits 64 bits
        {{125, 3}, 1ull << 58, 12009599006321322ull}, // it does not: exact all the same
        {{125, 3}, ~0ull, 768614336404564650ull},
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


// A sink whose media channel runs enhanced retransmission: its transmit
// queue cannot drop its oldest packet, so a full queue is emptied instead
// (what waited there would only go out late) and the packets after the
// refused one are taken again.
namespace retransmission {

constexpr uint8_t kAddress[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x42};
constexpr uint16_t kSignallingCid = 0x0041;

void none() {}
void connectInd(const uint8_t*, uint16_t) {}
void connectCfm(const uint8_t*, uint16_t, ZB_STATUS) {}
void discoverCfm(uint8_t, uint16_t, const ZB_AVDTP_DISCOVER_ENTRY*, uint8_t, uint8_t) {}
void getCapsCfm(uint8_t, uint16_t, uint8_t, const ZB_AVDTP_CAP*, uint8_t, uint8_t) {}
void setConfigInd(uint8_t, uint16_t, uint8_t, uint8_t, uint16_t, const ZB_AVDTP_CAP*, uint8_t) {}
void setConfigCfm(uint8_t, uint16_t, uint8_t, uint8_t) {}
void getConfigCfm(uint8_t, uint16_t, const ZB_AVDTP_CAP*, uint8_t, uint8_t) {}
void openCfm(uint8_t, uint16_t, uint16_t, uint8_t) {}
void streamInd(uint8_t, uint16_t) {}
void streamCfm(uint8_t, uint16_t, uint8_t) {}
void startInd(uint8_t, const uint16_t*, uint8_t) {}
void startCfm(uint8_t, const uint16_t*, uint8_t, uint16_t, uint8_t) {}
void media(uint16_t, uint16_t, uint32_t, const uint8_t*, uint16_t, uint8_t, uint8_t, uint8_t) {}

const ZB_AVDTP_CALLBACKS kCallbacks = {
    connectInd, connectCfm, connectCfm, discoverCfm, getCapsCfm, setConfigInd, setConfigCfm, getConfigCfm,
    openCfm,    streamInd,  streamInd,  streamCfm,   startInd,   startCfm,     nullptr,      nullptr,
    nullptr,    nullptr,    nullptr,    nullptr,     streamInd,  streamCfm,    media,        none,
    nullptr,    nullptr,    nullptr,
};

void pump() {
    for (int i = 0; i < 100; ++i) ZB_Dispatch_Run();
}

TEST(A2DPMediaSend, AFullRetransmissionQueueIsEmptiedAndSendingGoesOn) {
    ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(nullptr), ZB_OK);
    ASSERT_EQ(AVDTP_Register(&kCallbacks, true, nullptr, nullptr), ZB_OK);
    uint8_t codec[4] = {0x2F, 0xFF, 0x02, 0x35};
    ZB_AVDTP_CAP caps[2] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                            {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, codec}};
    uint8_t seid = 0;
    ASSERT_EQ(AVDTP_RegisterMultipoint(0x00, 0, caps, 2, 1, &seid), ZB_OK);
    uint16_t a2dpHandle = 0;
    ASSERT_EQ(ZB_AVDTP_AttachSignallingForTesting(kSignallingCid, kAddress, 48, &a2dpHandle), ZB_OK);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kAddress, ZB_HCI_CONN_CONNECTED);
    ASSERT_NE(acl, nullptr);
    acl->acl.refCount = 1;
    // Two packets fill the channel's queue, which nothing services.
    const uint16_t mediaCid = l2cap_test::openBasicChannelForTesting(acl, 0x0077, 895, 2);
    ASSERT_NE(mediaCid, 0);
    ASSERT_EQ(l2cap_test::switchToErtmForTesting(mediaCid, {1, 3, 1000, 4000, 895, 0}), ZB_OK);
    uint16_t stream = 0;
    ASSERT_EQ(ZB_AVDTP_FastConnectSetConfig(a2dpHandle, 2, seid, caps, 2, &stream, mediaCid), ZB_OK);
    const uint8_t start[3] = {0x10, 0x07, uint8_t(seid << 2)};
    ZB_AVDTP_SignalingRecvIndForTesting(kSignallingCid, start, sizeof start);
    pump();
    ASSERT_EQ(ZB_AVDTP_StreamStateForTesting(stream), 4) << "STREAMING";

    A2DPClient* client = A2DPClient::instance();
    client->setMediaRouteForTesting(a2dpHandle, stream, BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x42});
    client->setRtpSequenceForTesting(1);
    const uint8_t audio[40] = {0x9C};
    std::vector<int32_t> results;
    for (int i = 0; i < 4; ++i) results.push_back(client->sendMediaPacket(audio, sizeof audio, 1, a2dpHandle));
    // The queue was full and its head could not be dropped: that packet is
    // lost, and the queue is emptied so that what waited there does not go
    // out late.
    EXPECT_NE(std::find(results.begin(), results.end(), int32_t(485)), results.end());
    EXPECT_EQ(BT_L2CAP_Queue_Count(mediaCid), 0u) << "the stale packets left with the emptied queue";
    pump();
    const int32_t after = client->sendMediaPacket(audio, sizeof audio, 1, a2dpHandle);
    EXPECT_TRUE(after == ZB_OK || after == ZB_STATUS_SEND_COMPLETE) << "the packet after the refused one: " << after;

    client->removeMediaRouteForTesting(a2dpHandle);
    client->setRtpSequenceForTesting(0);
    ZB_AVDTP_cleanFastConnectA2DP(kAddress, 0, mediaCid, seid);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(mediaCid, &channel) == ZB_OK && channel != nullptr) ZB_ChanMan_FreeChannel(channel);
    ZB_HCI_ReleaseConnection(acl);
    pump();
    for (uint8_t s = 1; s < 63; ++s) AVDTP_DeregisterEndpoint(s);
    AVDTP_Deregister();
    ZB_L2CAP_Shutdown();
}

} // namespace retransmission
} // namespace
} // namespace kelp
