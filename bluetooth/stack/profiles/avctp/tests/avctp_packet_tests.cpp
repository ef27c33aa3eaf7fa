// How AVCTP cuts a message to the outgoing MTU: the packet count a start
// packet announces and each packet's payload.
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/profiles/avctp/avctp.h"

namespace {

struct Case {
    uint16_t length;
    uint16_t mtu;
    std::vector<uint16_t> payloads; // empty: cannot be sent
};

TEST(AvctpPackets, MessagesAreCutIntoAStartContinuesAndAnEnd) {
    const Case cases[] = {
        {100, 48, {44, 47, 9}},     // start M-4, continue M-1, end the rest
        {45, 48, {45}},             // exactly M-3: one single packet
        {46, 48, {44, 2}},          // one byte more: start and end
        {91, 48, {44, 47}},         // an end packet of M-1 bytes
        {92, 48, {44, 47, 1}},
        {0, 48, {0}},               // an empty message is a single packet
        {600, 128, {124, 127, 127, 127, 95}},
        {672, 672, {668, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes at MTU " << c.mtu);
        ASSERT_EQ(ZB_AVCTP_PacketCount(c.length, c.mtu), c.payloads.size());
        uint32_t total = 0;
        for (uint32_t i = 0; i < c.payloads.size(); ++i) {
            EXPECT_EQ(ZB_AVCTP_PacketPayload(c.length, c.mtu, i), c.payloads[i]) << "packet " << i;
            total += ZB_AVCTP_PacketPayload(c.length, c.mtu, i);
        }
        EXPECT_EQ(total, c.length);
        EXPECT_EQ(ZB_AVCTP_PacketPayload(c.length, c.mtu, uint32_t(c.payloads.size())), 0);
    }
}

TEST(AvctpPackets, ACountThatDoesNotFitItsByteOrATinyMtuCannotBeSent) {
    // 255 packets at MTU 48 carry 44 + 254 * 47 bytes; one more byte is too many.
    EXPECT_EQ(ZB_AVCTP_PacketCount(44 + 254 * 47, 48), 255u);
    EXPECT_EQ(ZB_AVCTP_PacketCount(44 + 254 * 47 + 1, 48), 0u);
    EXPECT_EQ(ZB_AVCTP_PacketCount(10, 4), 0u);
    EXPECT_EQ(ZB_AVCTP_PacketCount(1, 4), 1u);
}

} // namespace
