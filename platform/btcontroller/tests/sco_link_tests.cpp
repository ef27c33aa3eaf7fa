// The link type of a synchronous link request, and two controllers setting
// up an EDR-only eSCO link (the packet types of wide band speech).
#include <gtest/gtest.h>

#include "platform/btcontroller/sco_link.h"
#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

TEST(ScoLinkType, PacketTypesGiveTheLinkType) {
    struct Case {
        uint16_t packetTypes;
        bool legacy;
        uint8_t linkType;
    };
    const Case cases[] = {
        {0x003F, false, 2}, // HV and EV types, EDR allowed
        {0x02BE, false, 2}, // EV3 to EV5, 3-EV3 and 3-EV5 excluded
        {0x0380, false, 2}, // 2-EV3 only
        {0x03C8, false, 2}, // EV3 only
        {0x03D0, false, 2}, // EV4 only
        {0x03E0, false, 2}, // EV5 only
        {0x0387, false, 2}, // HV types and 2-EV3 (an EDR type is allowed when its bit is clear)
        {0x0347, false, 2}, // HV types and 3-EV3
        {0x02C7, false, 2}, // HV types and 2-EV5
        {0x01C7, false, 2}, // HV types and 3-EV5
        {0x03C7, false, 0}, // HV1 to HV3, every EDR type excluded
        {0x03C6, false, 0},
        {0x003F, true, 0},  // Add SCO Connection
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncLinkTypeFor(c.packetTypes, c.legacy), c.linkType) << std::hex << c.packetTypes << " " << c.legacy;
}

TEST_F(TwoControllers, AnEdrOnlySynchronousRequestIsEsco) {
    connectClassic();
    a->command(op::kSetupSynchronousConnection, hex("01 00 40 1F 00 00 40 1F 00 00 0C 00 63 00 02 80 03"));
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kConnectionRequest).at(0)), "0A 00 00 00 00 00 0C 02 5A 02");
}

} // namespace
} // namespace tessel::btc::testing
