// The RFCOMM FCS against the worked example of TS 07.10 (Annex B, carried
// into TS 27.010): address 0x07, control 0x3F gives FCS 0x89 through the
// running values 0xBA and 0x76, and the receiver's check over the frame
// with its FCS ends on 0xCF. Also the first rows of its reversed CRC table.
#include "bluetooth/stack/rfcomm/zb_rfcomm_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The running CRC after `data` (before the ones complement).
uint8_t running(const Bytes& data) { return uint8_t(0xFF - ZB_RFCOMM_ComputeFcs(data.data(), data.size())); }

TEST(RfcommFcsVector, WorkedExample) {
    struct Step {
        Bytes data;
        uint8_t crc;
    } steps[] = {
        {{0x07}, 0xBA},
        {{0x07, 0x3F}, 0x76},
        {{0x07, 0x3F, 0x89}, 0xCF}, // receiver side: FCS included
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.data.size());
        EXPECT_EQ(running(s.data), s.crc);
    }
    const uint8_t frame[] = {0x07, 0x3F};
    EXPECT_EQ(ZB_RFCOMM_ComputeFcs(frame, sizeof frame), 0x89);
}

// table[x] is the running CRC after the one byte x ^ 0xFF (the CRC starts
// at 0xFF).
TEST(RfcommFcsVector, ReversedTableFirstRows) {
    const uint8_t table[32] = {0x00, 0x91, 0xE3, 0x72, 0x07, 0x96, 0xE4, 0x75, 0x0E, 0x9F, 0xED,
                               0x7C, 0x09, 0x98, 0xEA, 0x7B, 0x1C, 0x8D, 0xFF, 0x6E, 0x1B, 0x8A,
                               0xF8, 0x69, 0x12, 0x83, 0xF1, 0x60, 0x15, 0x84, 0xF6, 0x67};
    for (unsigned x = 0; x < 32; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(running({uint8_t(x ^ 0xFF)}), table[x]);
    }
    // The entries the worked example used.
    EXPECT_EQ(running({uint8_t(0xF8 ^ 0xFF)}), 0xBA);
    EXPECT_EQ(running({uint8_t(0x85 ^ 0xFF)}), 0x76);
    EXPECT_EQ(running({uint8_t(0xFF ^ 0xFF)}), 0xCF);
}

// Every frame that passes the receiver's check ends on 0xCF, whatever its
// content: the FCS the stack computes always verifies.
TEST(RfcommFcsVector, OwnFcsAlwaysChecksTo0xCF) {
    Bytes data;
    for (unsigned n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        Bytes withFcs = data;
        withFcs.push_back(ZB_RFCOMM_ComputeFcs(data.data(), data.size()));
        EXPECT_EQ(running(withFcs), 0xCF);
        data.push_back(uint8_t(n * 37 + 11));
    }
}

// Frames on DLCI 0 as the builder writes them. The UIH FCS covers address
// and control only, so its information does not change it.
TEST(RfcommFcsVector, BuiltFramesCarryTheFcsOverTheirHeader) {
    struct Case {
        const char* name;
        uint8_t control;
        Bytes frame;
    } cases[] = {
        {"SABM", 0x3F, {0x03, 0x3F, 0x01, 0x1C}},
        {"UA", 0x73, {0x03, 0x73, 0x01, 0xD7}},
        {"DISC", 0x53, {0x03, 0x53, 0x01, 0xFD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[ZB_RFCOMM_MAX_HEADER + 1] = {};
        const size_t n = ZB_RFCOMM_BuildFrame(out, 0, 1, c.control, nullptr, 0, -1);
        EXPECT_EQ(Bytes(out, out + n), c.frame);
    }
    const uint8_t header[] = {0x03, 0xEF};
    const uint8_t fcs = ZB_RFCOMM_ComputeFcs(header, 2);
    for (uint16_t length : {uint16_t(0), uint16_t(3), uint16_t(200)}) {
        SCOPED_TRACE(length);
        Bytes info(length, 0x5A);
        Bytes out(length + ZB_RFCOMM_MAX_HEADER + 1);
        const size_t n = ZB_RFCOMM_BuildFrame(out.data(), 0, 1, 0xEF, info.data(), length, -1);
        ASSERT_GE(n, 4u);
        EXPECT_EQ(out[n - 1], fcs);
    }
}

} // namespace
