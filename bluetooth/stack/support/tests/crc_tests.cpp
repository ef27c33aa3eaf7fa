#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/zb_crc.h"
#include "bluetooth/stack/support/zb_mbuf.h"

namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Frames with their check sequence from the L2CAP chapter of the Bluetooth
// Core Specification (FCS examples): an I-frame and an RR S-frame on
// channel 0x0040; the FCS travels least significant byte first.
const std::vector<uint8_t> kIFrame = {0x0E, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02,
                                      0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x38, 0x61};
const std::vector<uint8_t> kSFrame = {0x04, 0x00, 0x40, 0x00, 0x01, 0x01, 0xD4, 0x14};

uint16_t fcsOf(const std::vector<uint8_t>& frame) {
    return static_cast<uint16_t>(frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
}

TEST(CrcTest, Crc16CheckValue) {
    uint16_t crc = 0;
    ASSERT_EQ(ZB_CRC16_Update(kCheck, sizeof(kCheck), &crc), ZB_OK);
    EXPECT_EQ(crc, 0xBB3D);
}

TEST(CrcTest, Crc16OfCoreSpecificationFrames) {
    for (const auto* frame : {&kIFrame, &kSFrame}) {
        uint16_t crc = 0;
        ASSERT_EQ(ZB_CRC16_Update(frame->data(), static_cast<uint32_t>(frame->size() - 2), &crc), ZB_OK);
        EXPECT_EQ(crc, fcsOf(*frame));
    }
    EXPECT_EQ(fcsOf(kIFrame), 0x6138);
    EXPECT_EQ(fcsOf(kSFrame), 0x14D4);
}

TEST(CrcTest, Crc16InPiecesEqualsWhole) {
    uint16_t whole = 0, pieces = 0;
    ZB_CRC16_Update(kCheck, 9, &whole);
    ZB_CRC16_Update(kCheck, 4, &pieces);
    ZB_CRC16_Update(kCheck + 4, 5, &pieces);
    EXPECT_EQ(whole, pieces);
}

TEST(CrcTest, MissingArgumentsLeaveCrcAlone) {
    uint16_t crc = 0x1234;
    EXPECT_EQ(ZB_CRC16_Update(nullptr, 9, &crc), 22);
    EXPECT_EQ(crc, 0x1234);
    EXPECT_EQ(ZB_CRC16_Update(kCheck, 9, nullptr), 22);
    EXPECT_EQ(ZB_CRC_CCITT_Update(nullptr, 9, &crc), 22);
    EXPECT_EQ(crc, 0x1234);
}

TEST(CrcTest, CcittCheckValueAndReversal) {
    uint16_t crc = 0xFFFF;
    ASSERT_EQ(ZB_CRC_CCITT_Update(kCheck, sizeof(kCheck), &crc), ZB_OK);
    EXPECT_EQ(crc, 0x6F91);
    uint8_t out[2];
    ZB_CRC_CCITT_PutReversed(crc, out);
    EXPECT_EQ(out[0], 0x89);
    EXPECT_EQ(out[1], 0xF6);
    ZB_CRC_CCITT_PutReversed(0x0001, out);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x00);
}

TEST(CrcTest, CheckFcsOverHeaderAndPayload) {
    const uint8_t* header = kIFrame.data();
    const uint8_t* payload = kIFrame.data() + 4;
    uint32_t payloadLength = static_cast<uint32_t>(kIFrame.size() - 6);
    EXPECT_TRUE(ZB_L2CAP_CheckFcs(header, 4, payload, payloadLength, 0x6138));
    EXPECT_FALSE(ZB_L2CAP_CheckFcs(header, 4, payload, payloadLength, 0x3861)); // byte order matters
    std::vector<uint8_t> corrupted(kIFrame);
    corrupted[9] ^= 0x01;
    EXPECT_FALSE(ZB_L2CAP_CheckFcs(corrupted.data(), 4, corrupted.data() + 4, payloadLength, 0x6138));
    EXPECT_FALSE(ZB_L2CAP_CheckFcs(nullptr, 4, payload, payloadLength, 0x6138));
    EXPECT_FALSE(ZB_L2CAP_CheckFcs(header, 4, nullptr, payloadLength, 0x6138));
}

TEST(CrcTest, ComputeFcsOverChainAndRewinds) {
    ZB_MBUF* chain = ZB_MBUF_Alloc(4);
    ASSERT_NE(chain, nullptr);
    // Header and payload in separate cells, as L2CAP builds its frames.
    ASSERT_EQ(ZB_MBUF_Append(chain, kIFrame.data(), 4, ZB_MBUF_REF), ZB_OK);
    ASSERT_EQ(ZB_MBUF_Append(chain, kIFrame.data() + 4, 12, ZB_MBUF_REF), ZB_OK);
    uint16_t fcs = 0;
    EXPECT_EQ(ZB_L2CAP_ComputeFcs(chain, &fcs), ZB_OK);
    EXPECT_EQ(fcs, 0x6138);
    EXPECT_EQ(chain->totalLen, 16); // rewound: the whole packet again
    fcs = 0;
    EXPECT_EQ(ZB_L2CAP_ComputeFcs(chain, &fcs), ZB_OK);
    EXPECT_EQ(fcs, 0x6138);
    ZB_MBUF_Free(chain);
}

} // namespace
