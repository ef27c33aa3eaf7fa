/*
 * Runs the send path by hand: a test starts a stream, writes audio into the output ring as the
 * plug-in would, calls cycle() on the send thread once per period and reads the recorded packets
 * from env_->audio. No real thread or clock is involved, so the number of cycles decides exactly
 * what has been sent. The stream has to be running before thread() is used, and the records are
 * cleared after the set-up so that indexes start at the first packet under test. Sample packing is
 * checked directly, and one test follows audio the other way, from handleAudio() into the input
 * ring.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "bluetooth/server/audio/lea/tests/lea_fixture.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp::lea_testing {
namespace {


// Each byte tells its own position, so a lost or moved fragment shows in the values. They wrap
// after 255.
std::vector<uint8_t> ramp(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

class LEASendThreadTest : public LEAProfileTest {
protected:
    // One mono earpiece streaming `codec` at the packet size.
    void streamMono(uint32_t maxPacketSize, uint8_t codecId) {
        // The controller's buffer, the earpiece's check-in and the codec lookup all use the same
        // size, so the packet size of the stream is the one the case names.
        env_->leAudioBufferSize = maxPacketSize;
        checkIn(1, uint8_t(maxPacketSize), kOutput);
        const LEACodecDescriptor* codec = LEAFindCodec(maxPacketSize, codecId);
        ASSERT_NE(codec, nullptr);
        stream({1}, codecId, codec->interval);
        ASSERT_TRUE(session(1)->streaming());
        ASSERT_NE(thread(), nullptr);
    }
    // Records keep the bounds of a frame, which the codecs with frames of varying length need. The
    // byte-stream codecs (1 and 4 here) take plain bytes through writeBytes() and are cut by size.
    void writeRecord(const std::vector<uint8_t>& bytes) {
        ASSERT_GT(memory_.outputRing.writeRecord(bytes.data(), bytes.size()), 0u);
    }
    void writeBytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(memory_.outputRing.write(bytes.data(), bytes.size()), bytes.size());
    }
};

// The packet lengths less one header byte each add up to the frame: {40, 2} carries 39 + 1 = 40
// bytes.
struct FragmentCase {
    uint32_t maxPacketSize;
    uint8_t codec;
    size_t frame;
    std::vector<size_t> packets; // lengths with the header byte
};

// One packet per period: a frame of n bytes goes out in ceil(n / (size-1))
// fragments, each behind the same header (frame id x 4 + fragments - 1).
TEST_F(LEASendThreadTest, FramesGoOutInFragmentsOnePerPeriod) {
    const FragmentCase cases[] = {
        {40, 5, 156, {40, 40, 40, 40}},
        {40, 5, 39, {40}},
        {40, 5, 40, {40, 2}},
        {56, 5, 165, {56, 56, 56}},
        {60, 6, 236, {60, 60, 60, 60}},
        {60, 15, 88, {60, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.maxPacketSize << " frame " << c.frame);
        // Every case needs a new fixture, because the checks below expect its first packet to have
        // frame id 0 and sequence number 1.
        TearDown();
        SetUp();
        streamMono(c.maxPacketSize, c.codec);
        const std::vector<uint8_t> frame = ramp(c.frame);
        writeRecord(frame);
        // With a second record waiting, a cycle that ran on into the next frame after a short last
        // fragment would show up as an extra packet.
        writeRecord(ramp(10, 100)); // the next frame
        env_->audio.clear();
        for (size_t i = 0; i < c.packets.size(); ++i) {
            ASSERT_TRUE(thread()->cycle());
            ASSERT_EQ(env_->audio.size(), i + 1) << "one packet per period";
        }
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const SentAudio& packet = env_->audio[i];
            EXPECT_EQ(packet.payload.size(), c.packets[i]);
            // Frame id 0 leaves only the fragment count less one: 3 for four fragments, 0 for a
            // single one. All fragments of a frame repeat the same header.
            EXPECT_EQ(packet.payload[0], uint8_t(0 * 4 + c.packets.size() - 1));
            EXPECT_EQ(packet.sequence, uint8_t(i + 1));
            EXPECT_TRUE(packet.throughQueue);
            joined.insert(joined.end(), packet.payload.begin() + 1, packet.payload.end());
        }
        EXPECT_EQ(joined, frame);
        // The next frame carries frame id 1.
        ASSERT_TRUE(thread()->cycle());
        ASSERT_EQ(env_->audio.size(), c.packets.size() + 1);
        // Ten bytes fit one packet, so the header is 1 x 4 + 0.
        EXPECT_EQ(env_->audio.back().payload[0], 4);
    }
}

TEST_F(LEASendThreadTest, FrameIdsWrapInTheirSixBitsAndSequenceNumbersAfter256) {
    streamMono(40, 5);
    env_->audio.clear();
    for (int frame = 0; frame < 300; ++frame) {
        // Twenty bytes make one fragment, so each cycle sends one whole frame and the index into
        // audio equals the number of the frame.
        writeRecord(ramp(20));
        ASSERT_TRUE(thread()->cycle());
    }
    ASSERT_EQ(env_->audio.size(), 300u);
    EXPECT_EQ(env_->audio[63].payload[0], 63 * 4);
    EXPECT_EQ(env_->audio[64].payload[0], 0); // frame id 64 keeps its low six bits
    // Sequence numbers start at 1, so packet i carries i + 1 in eight bits: packet 254 has 255 and
    // packet 255 wraps to 0.
    EXPECT_EQ(env_->audio[254].sequence, 255);
    EXPECT_EQ(env_->audio[255].sequence, 0);
    EXPECT_EQ(env_->audio[256].sequence, 1);
}

TEST_F(LEASendThreadTest, AFullAudioQueueDropsThePacketAndTheNextPeriodGoesOn) {
    streamMono(40, 5);
    writeRecord(ramp(156));
    env_->audio.clear();
    env_->calls.clear();
    tessel::testing::FileMark log(tessel::log::logFilePath());
    ASSERT_TRUE(thread()->cycle());
    env_->queueRoom = false;
    ASSERT_TRUE(thread()->cycle());
    EXPECT_TRUE(log.has("Legacy audio queue full")) << log.text();
    env_->queueRoom = true;
    ASSERT_TRUE(thread()->cycle());
    ASSERT_TRUE(thread()->cycle());
    // Room is asked for once in each of the four cycles, the one that drops its packet included,
    // but only three packets go out.
    EXPECT_EQ(env_->count("room 1"), 4u);
    ASSERT_EQ(env_->audio.size(), 3u);
    // The dropped second fragment is not sent again: the third follows.
    EXPECT_EQ(env_->audio[1].sequence, 3);
    // The third fragment starts at byte 2 x 39 = 78 of the ramp. Its sequence number is 3 because
    // the dropped packet used up number 2, which leaves a gap the receiver can notice.
    EXPECT_EQ(env_->audio[1].payload[1], 78);
}

TEST_F(LEASendThreadTest, AControllerThatSendsDirectlySkipsTheQueue) {
    env_->bcm = true;
    streamMono(40, 1);
    writeBytes(ramp(40));
    env_->calls.clear();
    env_->audio.clear();
    ASSERT_TRUE(thread()->cycle());
    EXPECT_EQ(env_->count("room 1"), 0u);
    ASSERT_EQ(env_->audio.size(), 1u);
    EXPECT_FALSE(env_->audio[0].throughQueue);
    // This codec is not fragmented: the 40 bytes go out as written, with no header byte.
    EXPECT_EQ(env_->audio[0].payload, ramp(40));
}

TEST_F(LEASendThreadTest, AByteStreamFrameWaitsUntilTheRingHoldsAllOfIt) {
    streamMono(40, 4); // width 6, 40 bytes packed into 30
    env_->audio.clear();
    writeBytes(std::vector<uint8_t>(25, 0xFC));
    // With 25 of 40 bytes in the ring the cycle sends nothing, but still returns true: too little
    // audio does not end the thread. The bytes stay in the ring and count towards the next period.
    ASSERT_TRUE(thread()->cycle());
    EXPECT_TRUE(env_->audio.empty());
    writeBytes(std::vector<uint8_t>(15, 0xFC));
    ASSERT_TRUE(thread()->cycle());
    ASSERT_EQ(env_->audio.size(), 1u);
    // 0xFC has its upper six bits set, so 40 samples give 240 one bits, which are 30 bytes of
    // 0xFF.
    EXPECT_EQ(env_->audio[0].payload, std::vector<uint8_t>(30, 0xFF));
}

struct PackCase {
    uint8_t width;
    size_t in;
    uint8_t packed;
    size_t out;
};

TEST(LEASamplePacking, SamplesArePackedToTheirWidth) {
    // The output length is in x width / 8, for instance 80 x 6 / 8 = 60. Width 8 keeps its length.
    const PackCase cases[] = {{6, 40, 30, 30}, {6, 80, 60, 60}, {4, 80, 40, 40}, {8, 40, 40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << int(c.width) << " in " << c.in);
        std::vector<uint8_t> buffer(c.in, 0);
        EXPECT_EQ(LEAPackSamples(buffer.data(), c.in, c.width, c.packed), c.out);
    }
    // Width 4: low nibbles, two to a byte.
    std::vector<uint8_t> nibbles = {0x1, 0x2, 0x3, 0x4};
    // Packing is done in place, and the earlier sample takes the high nibble: 0x1 and 0x2 become
    // 0x12.
    EXPECT_EQ(LEAPackSamples(nibbles.data(), 4, 4, 2), 2u);
    EXPECT_EQ(nibbles[0], 0x12);
    EXPECT_EQ(nibbles[1], 0x34);
    // Width 6: upper six bits, most significant first; four samples in three bytes.
    std::vector<uint8_t> six = {0b1111'1100, 0b0000'0000, 0b1010'1000, 0b0101'0100};
    // The six-bit values 111111, 000000, 101010 and 010101 are joined without gaps and cut again
    // into bytes: 11111100, 00001010, 10010101.
    EXPECT_EQ(LEAPackSamples(six.data(), 4, 6, 3), 3u);
    EXPECT_EQ(six[0], 0b1111'1100);
    EXPECT_EQ(six[1], 0b0000'1010);
    EXPECT_EQ(six[2], 0b1001'0101);
}

TEST_F(LEASendThreadTest, AStereoPairGetsTheLeftAndRightChannelsOfEachFrame) {
    checkIn(1, 60, kOutput | kStereo);
    checkIn(2, 60, kOutput | kStereo | kRight);
    stream({1, 2}, 1, 3); // channel mode 1, frames of 60 bytes
    ASSERT_TRUE(session(1)->streaming() && session(2)->streaming());
    ASSERT_NE(thread(), nullptr);
    std::vector<uint8_t> interleaved(120);
    for (size_t i = 0; i < 60; ++i) {
        interleaved[2 * i] = uint8_t(i);         // left
        // Right samples run from 200 to 229 and left ones from 0 to 59, so a swapped channel fails
        // at the first byte.
        interleaved[2 * i + 1] = uint8_t(200 + i / 2); // right
    }
    writeBytes(interleaved);
    env_->audio.clear();
    env_->calls.clear();
    ASSERT_TRUE(thread()->cycle());
    // Room is asked for both packets of the pair in one question, not once per earpiece.
    EXPECT_TRUE(env_->called("room 2"));
    ASSERT_EQ(env_->audio.size(), 2u);
    for (const SentAudio& packet : env_->audio) {
        ASSERT_EQ(packet.payload.size(), 60u);
        // The packets are told apart by their link, so the test does not depend on which earpiece
        // is served first.
        const bool right = packet.link == link(2);
        for (size_t i = 0; i < 60; ++i)
            ASSERT_EQ(packet.payload[i], right ? uint8_t(200 + i / 2) : uint8_t(i)) << i;
    }
}

TEST_F(LEASendThreadTest, AThreadEndsOnceItIsNoLongerTheCurrentOne) {
    streamMono(40, 1);
    // The pointer is taken before the restart, since thread() gives the newer thread afterwards.
    // The old object stays alive in env_->threads.
    LEASendThread* first = thread();
    // A newer start makes a new thread; the old one ends on its next cycle.
    memory_.startIO(device());
    ASSERT_EQ(env_->threads.size(), 2u);
    EXPECT_FALSE(first->cycle());
    EXPECT_TRUE(thread()->cycle());
    // Stopping the stream leaves no current thread, so even the newest one ends at its next cycle.
    profile_->streamDidStop(device());
    EXPECT_FALSE(thread()->cycle());
}

TEST_F(LEASendThreadTest, AudioFromAStreamingEarpieceReachesTheInputRing) {
    streamMono(40, 9); // variable, not fragmented: 0, length, payload
    // The plug-in reads input: the receive buffer comes with a select codec.
    device()->setDirection(3);
    profile_->selectCodec(device(), 9);
    const std::vector<uint8_t> bytes = ramp(33, 7);
    profile_->handleAudio(link(1), bytes.data(), bytes.size());
    uint8_t record[64] = {};
    // Two prefix bytes and 33 of payload make one record of 35.
    ASSERT_EQ(memory_.inputRing.readRecord(record, sizeof record), 35u);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 33);
    EXPECT_EQ(std::vector<uint8_t>(record + 2, record + 35), bytes);

    // Not streaming: nothing reaches the ring.
    profile_->streamDidStop(device());
    profile_->handleAudio(link(1), bytes.data(), bytes.size());
    // A result of 0 means an empty ring, which also shows that the first packet left just one
    // record.
    EXPECT_EQ(memory_.inputRing.readRecord(record, sizeof record), 0u);
}

} // namespace
} // namespace kelp::lea_testing
