/*
 * Feeds hand-made packets to an LEAReceiveBuffer and checks when it reports a delivery, how long
 * the result is and which bytes it holds. Each test looks up a codec descriptor by packet size and
 * codec id, builds a buffer from it and passes the same descriptor with each packet. The buffer
 * carries state from one packet to the next, so the order of the receive() calls is part of each
 * case. Refused input shows in the reported length, in assembledLength() or in the log.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/server/audio/lea/lea_codec.h"
#include "bluetooth/server/audio/lea/lea_receive_buffer.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// The header byte holds the frame id above two bits of fragment count less one: fragment(7, 3, 39,
// x) starts with 7 x 4 + 3 = 31. The argument n counts only the bytes behind the header, so the
// packet is n + 1 long. A countLessOne above 3 would spill into the frame id.
std::vector<uint8_t> fragment(uint8_t frameId, uint8_t countLessOne, size_t n, uint8_t fill) {
    std::vector<uint8_t> f(n + 1, fill);
    f[0] = uint8_t(frameId << 2 | countLessOne);
    return f;
}

struct Delivery {
    bool delivered;
    size_t length;
};

Delivery receive(LEAReceiveBuffer& buffer, const LEACodecDescriptor& codec, const std::vector<uint8_t>& bytes) {
    size_t length = 0;
    const bool delivered = buffer.receive(codec, bytes.data(), bytes.size(), &length);
    return {delivered, length};
}

// Codec 5 at 40 bytes: frames of 156 bytes in four fragments of 39.
TEST(LEAReceiveBuffer, FragmentsOfAFrameAreAssembledBehindTheLengthPrefix) {
    const LEACodecDescriptor& codec = *LEAFindCodec(40, 5);
    LEAReceiveBuffer buffer(codec);
    // Each fragment has its own fill value, so the byte check at the end also proves their order.
    for (uint8_t i = 0; i < 3; ++i) {
        const Delivery d = receive(buffer, codec, fragment(7, 3, 39, uint8_t(0xA0 + i)));
        EXPECT_FALSE(d.delivered) << "fragment " << int(i);
    }
    const Delivery d = receive(buffer, codec, fragment(7, 3, 39, 0xA3));
    ASSERT_TRUE(d.delivered);
    EXPECT_EQ(d.length, 2u + 156u);
    EXPECT_EQ(buffer.data()[0], 0);
    EXPECT_EQ(buffer.data()[1], uint8_t(156));
    // Byte i belongs to fragment i / 39: byte 38 is still 0xA0, byte 39 is 0xA1 and byte 155 is
    // 0xA3.
    for (size_t i = 0; i < 156; ++i) ASSERT_EQ(buffer.data()[2 + i], 0xA0 + i / 39) << i;
    EXPECT_TRUE(buffer.frameComplete());
}

TEST(LEAReceiveBuffer, ANewFrameIdAfterMissingFragmentsIsLoggedAndStartsTheNewFrame) {
    const LEACodecDescriptor& codec = *LEAFindCodec(40, 5);
    LEAReceiveBuffer buffer(codec);
    // A complete frame first: the next frame's first fragment resets silently.
    for (int i = 0; i < 4; ++i) receive(buffer, codec, fragment(1, 3, 39, 1));
    tessel::testing::FileMark log(tessel::log::logFilePath());
    EXPECT_FALSE(receive(buffer, codec, fragment(2, 3, 39, 2)).delivered);
    EXPECT_FALSE(log.has("Only received")) << log.text();
    EXPECT_FALSE(receive(buffer, codec, fragment(2, 3, 39, 2)).delivered);
    // Frame 2 lacks two fragments when frame 3 begins.
    EXPECT_FALSE(receive(buffer, codec, fragment(3, 1, 10, 3)).delivered);
    EXPECT_TRUE(log.has("Only received 2 packets for frameId 2")) << log.text();
    // Only the new frame's ten bytes count; the 78 bytes of frame 2 are gone. The length leaves
    // out the header byte and the prefix.
    EXPECT_EQ(buffer.assembledLength(), 10u);
    // A count of 1 in the header means two fragments, so this one completes the frame. They need
    // not be equally long: 10 + 5 = 15.
    const Delivery d = receive(buffer, codec, fragment(3, 1, 5, 4));
    ASSERT_TRUE(d.delivered);
    EXPECT_EQ(d.length, 2u + 15u);
    EXPECT_EQ(buffer.data()[1], 15);
}

// The size n is that of the whole packet, so it includes the header byte of a fragmented codec,
// while delivered includes the two prefix bytes: 33 in gives 35 out.
struct PayloadCase {
    size_t maxPacketSize;
    uint8_t codecId;
    size_t n;
    size_t delivered; // bytes delivered
    bool prefixed;
};

TEST(LEAReceiveBuffer, PayloadsTakeThePrefixOfVariableCodecsAndRefusedOnesDeliverNothing) {
    const PayloadCase cases[] = {
        {40, 1, 40, 40, false},  // a byte-stream codec: as it came
        {40, 9, 33, 35, true},   // variable: 0, length, payload
        {40, 9, 41, 0, false},   // longer than the frame
        {40, 1, 0, 0, false},    // empty
        {60, 15, 1 + 20, 20, false}, // codec 15: fragments, no prefix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << int(c.codecId) << " n " << c.n);
        const LEACodecDescriptor& codec = *LEAFindCodec(c.maxPacketSize, c.codecId);
        LEAReceiveBuffer buffer(codec);
        std::vector<uint8_t> bytes(c.n, 0x5A);
        // Left at 0x5A, the header would announce three fragments (0x5A & 3 is 2) and this single
        // packet would not complete the frame.
        if (codec.fragmented && !bytes.empty()) bytes[0] = 0; // one fragment, frame 0
        tessel::testing::FileMark log(tessel::log::logFilePath());
        // No case expects 99, so a length of 0 must have been written by receive() itself.
        size_t length = 99;
        // A refused payload also returns true, with length 0; false means that a frame still waits
        // for fragments. A caller has to look at both.
        ASSERT_TRUE(buffer.receive(codec, bytes.data(), bytes.size(), &length));
        EXPECT_EQ(length, c.delivered);
        if (c.prefixed) {
            EXPECT_EQ(buffer.data()[0], 0);
            EXPECT_EQ(buffer.data()[1], uint8_t(c.n));
        } else if (c.delivered > 0) {
            EXPECT_EQ(buffer.data()[0], 0x5A);
        } else {
            EXPECT_TRUE(log.has("Invalid audio playload of size " + std::to_string(c.n) + " received")) << log.text();
        }
    }
}

// Fragments whose sum runs past the frame never write past the buffer.
TEST(LEAReceiveBuffer, FragmentsLongerThanTheFrameAreDropped) {
    const LEACodecDescriptor& codec = *LEAFindCodec(40, 7); // 78-byte frames
    LEAReceiveBuffer buffer(codec);
    EXPECT_FALSE(receive(buffer, codec, fragment(1, 3, 39, 1)).delivered);
    EXPECT_FALSE(receive(buffer, codec, fragment(1, 3, 39, 1)).delivered);
    // Two fragments fill the 78 bytes exactly, but the header promises four. The third would make
    // 117, so the whole frame is given up and the assembled length returns to 0.
    EXPECT_FALSE(receive(buffer, codec, fragment(1, 3, 39, 1)).delivered);
    EXPECT_EQ(buffer.assembledLength(), 0u);
    EXPECT_LE(2 + buffer.assembledLength(), buffer.capacity());
    // The stream goes on with the next good frame.
    EXPECT_FALSE(receive(buffer, codec, fragment(2, 1, 39, 2)).delivered);
    EXPECT_TRUE(receive(buffer, codec, fragment(2, 1, 39, 2)).delivered);

    // Codec 15 has no prefix: its frame, not its buffer, is the bound.
    const LEACodecDescriptor& unprefixed = *LEAFindCodec(60, 15); // 88-byte frames
    LEAReceiveBuffer other(unprefixed);
    EXPECT_FALSE(receive(other, unprefixed, fragment(1, 1, 59, 1)).delivered);
    // 59 + 30 = 89 is one byte more than the frame holds; 59 + 29 = 88 below just fits, so the
    // bound itself is allowed.
    EXPECT_FALSE(receive(other, unprefixed, fragment(1, 1, 30, 1)).delivered);
    EXPECT_EQ(other.assembledLength(), 0u);
    EXPECT_FALSE(receive(other, unprefixed, fragment(2, 1, 59, 2)).delivered);
    const Delivery d = receive(other, unprefixed, fragment(2, 1, 29, 2));
    ASSERT_TRUE(d.delivered);
    EXPECT_EQ(d.length, 88u);
}

} // namespace
} // namespace kelp
