/*
 * Checks the codec tables against written-out values and against the rules that hold across their
 * entries. The lookup test covers known and unknown pairs of packet size and codec; the second
 * test walks the table of each size.
 */
#include <gtest/gtest.h>

#include "bluetooth/server/audio/lea/lea_codec.h"

namespace kelp {
namespace {

struct CodecCase {
    size_t maxPacketSize;
    uint8_t codecId;
    bool found;
    uint8_t interval, width, frame, packed, variable, fragmented;
    uint32_t channelMode;
};

// The codec is looked up in the table of the pair's maximum packet size.
TEST(LEACodecTable, CodecsAreChosenByMaximumPacketSize) {
    // The same codec number differs by size: codec 5 has a 156-byte frame at 40 and a 165-byte one
    // at 56. Size 50 has no table, and codec 0 must not be found.
    const CodecCase cases[] = {
        {40, 1, true, 2, 8, 40, 40, 0, 0, 1},   {40, 4, true, 2, 6, 40, 30, 0, 0, 1},
        {40, 5, true, 3, 8, 156, 0, 1, 1, 2},   {40, 8, true, 2, 8, 92, 0, 1, 1, 0},
        {40, 10, true, 3, 8, 40, 40, 1, 0, 1},  {40, 11, false, 0, 0, 0, 0, 0, 0, 0},
        {56, 4, true, 3, 6, 60, 45, 0, 0, 1},   {56, 5, true, 2, 8, 165, 0, 1, 1, 2},
        {56, 7, true, 4, 8, 110, 0, 1, 1, 2},   {56, 1, false, 0, 0, 0, 0, 0, 0, 0},
        {60, 2, true, 6, 4, 120, 60, 0, 0, 1},  {60, 6, true, 2, 8, 236, 0, 1, 1, 2},
        {60, 15, true, 4, 8, 88, 0, 1, 1, 2},   {60, 16, true, 6, 8, 60, 60, 1, 0, 1},
        {60, 10, false, 0, 0, 0, 0, 0, 0, 0},   {50, 1, false, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, false, 0, 0, 0, 0, 0, 0, 0},     {60, 0, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.maxPacketSize << " codec " << int(c.codecId));
        const LEACodecDescriptor* codec = LEAFindCodec(c.maxPacketSize, c.codecId);
        ASSERT_EQ(codec != nullptr, c.found);
        // A pair expected to be absent has no descriptor to compare.
        if (!codec) continue;
        EXPECT_EQ(codec->interval, c.interval);
        EXPECT_EQ(codec->sampleWidth, c.width);
        EXPECT_EQ(codec->frameSize, c.frame);
        EXPECT_EQ(codec->packedSize, c.packed);
        EXPECT_EQ(codec->variable, c.variable);
        EXPECT_EQ(codec->fragmented, c.fragmented);
        EXPECT_EQ(codec->channelMode, c.channelMode);
    }
}

// Every fragmented frame fits four fragments behind their header byte, and
// the send period follows the interval.
TEST(LEACodecTable, FragmentedFramesFitFourFragmentsAndPeriodsFollowTheInterval) {
    for (size_t size : {40u, 56u, 60u}) {
        // An entry with codec number 0 ends the table; without it this walk would run past the
        // end.
        for (const LEACodecDescriptor* c = LEACodecTable(size); c->codecId != 0; ++c) {
            SCOPED_TRACE(testing::Message() << "size " << size << " codec " << int(c->codecId));
            if (c->fragmented) {
                // One byte of each packet goes to the header: size 40 leaves 4 * 39 = 156 bytes,
                // which codec 5 fills exactly.
                EXPECT_LE(c->frameSize, 4 * (size - 1));
                EXPECT_NE(c->channelMode, 1u);
            }
            EXPECT_EQ(LEACodecIntervalMicros(*c), c->interval * 2500u);
        }
    }
    // Interval 6 gives 6 * 2500 = 15000 microseconds.
    EXPECT_EQ(LEACodecIntervalMicros(*LEAFindCodec(60, 2)), 15000u);
    EXPECT_EQ(LEACodecIntervalMicros(*LEAFindCodec(40, 1)), 5000u);
}

} // namespace
} // namespace kelp
