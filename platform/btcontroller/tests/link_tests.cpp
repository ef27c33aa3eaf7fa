// What each host and the peer controller see of a classic link's life:
// roles at paging and after a switch, a cancelled or repeated page, hold
// and sniff, synchronous links ending on their own.
#include <gtest/gtest.h>

#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

// The codes of the events a host has, in order, without command answers.
std::vector<uint8_t> eventCodes(const Harness& h) {
    // The harness is const, so the events stay stored and the take() calls after a comparison
    // still find them.
    std::vector<uint8_t> out;
    // Commands are answered at once and would mix with the events that matter here, so both kinds
    // of answer are filtered out. An event with no bytes is passed over before its code is read.
    for (const HostPacket& p : h.host)
        if (p.type == hci::kEvent && !p.bytes.empty() && p.bytes[0] != ev::kCommandStatus &&
            p.bytes[0] != ev::kCommandComplete)
            out.push_back(p.bytes[0]);
    return out;
}

TEST_F(TwoControllers, AnAcceptorTakingTheCentralRoleSwitchesRolesAtBothHosts) {
    // Scan enable 03 is inquiry and page scan together. Page scan is the part that lets B hear the
    // page.
    b->command(op::kWriteScanEnable, hex("03"));
    // The last byte, 01, lets the acceptor ask for a role switch during setup.
    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    air.pump();
    ASSERT_EQ(b->take(ev::kConnectionRequest).size(), 1u);
    // Dropping what is stored so far makes the exact event list below start at the accept.
    b->host.clear();
    // Role 00 in the accept means that B wants to be central, the role the pager holds until then.
    b->command(op::kAcceptConnectionRequest, hex("0A 00 00 00 00 00 00"));
    air.pump();
    // The switch comes before the link's completion at both sides.
    EXPECT_EQ(eventCodes(*b), (std::vector<uint8_t>{ev::kRoleChange, ev::kConnectionComplete}));
    EXPECT_EQ(eventCodes(*a), (std::vector<uint8_t>{ev::kRoleChange, ev::kConnectionComplete}));
    // Role Change carries status, peer address and the host's own new role: 00 central at B, 01
    // peripheral at A.
    EXPECT_EQ(toHex(b->take(ev::kRoleChange).at(0)), "00 0A 00 00 00 00 00 00");
    EXPECT_EQ(toHex(a->take(ev::kRoleChange).at(0)), "00 0B 00 00 00 00 00 01");
    EXPECT_EQ(b->take(ev::kConnectionComplete).at(0)[0], 0x00);
    EXPECT_EQ(a->take(ev::kConnectionComplete).at(0)[0], 0x00);

    // The pager asks for the central role back: each host hears its own new role.
    a->command(op::kSwitchRole, hex("0B 00 00 00 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kRoleChange).at(0)), "00 0B 00 00 00 00 00 00");
    EXPECT_EQ(toHex(b->take(ev::kRoleChange).at(0)), "00 0A 00 00 00 00 00 01");
    a->command(op::kRoleDiscovery, hex("01 00"));
    b->command(op::kRoleDiscovery, hex("01 00"));
    // Earlier command answers may still be stored, so back() picks the latest. It reads as one
    // free command slot, opcode 0x0809 low byte first, status 00, handle 0001, then role 00 for
    // central.
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).back()), "01 09 08 00 01 00 00");
    EXPECT_EQ(toHex(b->take(ev::kCommandComplete).back()), "01 09 08 00 01 00 01");
}

TEST_F(TwoControllers, ACancelledPageEndsAtBothSidesWithTheirOwnStatus) {
    b->command(op::kWriteScanEnable, hex("02"));
    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    air.pump();
    ASSERT_EQ(b->take(ev::kConnectionRequest).size(), 1u);
    // The cancel comes while B's host still holds the unanswered request, so both sides have
    // something to end.
    a->command(op::kCreateConnectionCancel, hex("0B 00 00 00 00 00"));
    air.pump();
    // The pager sees 02, unknown connection identifier, and the acceptor 04, page timeout. Handle
    // 0000 shows that no link came up.
    EXPECT_EQ(toHex(a->take(ev::kConnectionComplete).at(0)), "02 00 00 0B 00 00 00 00 00 01 00");
    EXPECT_EQ(toHex(b->take(ev::kConnectionComplete).at(0)), "04 00 00 0A 00 00 00 00 00 01 00");
    // Nothing is left waiting at the acceptor.
    b->command(op::kAcceptConnectionRequest, hex("0A 00 00 00 00 00 01"));
    EXPECT_EQ(statusOfAnswer(*b, ev::kCommandStatus, op::kAcceptConnectionRequest), 0x02);
}

TEST_F(TwoControllers, APageFromAnAlreadyLinkedPeerIsRefusedOnTheAir) {
    connectClassic();
    // The page that made the link is taken from A's record and played again, which gives a valid
    // frame without A's host asking for a second connection.
    auto pages = a->sentOf(AirType::Page);
    ASSERT_FALSE(pages.empty());
    // Clearing the record leaves just what B sends in answer to the repeated page, so the count of
    // one holds.
    b->sentToAir.clear();
    b->core.fromAir(encodeAirFrame(pages[0].type, pages[0].src, pages[0].dst, pages[0].payload));
    EXPECT_TRUE(b->take(ev::kConnectionRequest).empty());
    auto refusals = b->sentOf(AirType::PageReject);
    ASSERT_EQ(refusals.size(), 1u);
    // 0B is the error code for a connection that already exists.
    EXPECT_EQ(toHex(refusals[0].payload), "0B");
}

TEST_F(TwoControllers, HoldEndsByItselfAfterItsIntervalAndSniffReachesThePeer) {
    connectClassic();
    // Hold for 0x0640 slots (1 s), both sides told.
    a->command(op::kHoldMode, hex("01 00 40 06 20 00"));
    air.pump();
    // Mode 01 is hold. The interval reported is the maximum asked for, 0x0640, not the minimum,
    // 0x0020.
    EXPECT_EQ(toHex(a->take(ev::kModeChange).at(0)), "00 01 00 01 40 06");
    EXPECT_EQ(toHex(b->take(ev::kModeChange).at(0)), "00 01 00 01 40 06");
    // 1600 slots of 0.625 ms make 1000 ms. The clock stops at 990 ms, just short of the end, and
    // the next step takes it to 1010 ms.
    air.advanceBy(990);
    EXPECT_TRUE(a->take(ev::kModeChange).empty()) << "hold ended before its interval";
    air.advanceBy(20);
    EXPECT_EQ(toHex(a->take(ev::kModeChange).at(0)), "00 01 00 00 00 00");
    EXPECT_EQ(toHex(b->take(ev::kModeChange).at(0)), "00 01 00 00 00 00");

    a->command(op::kSniffMode, hex("01 00 20 03 10 00 04 00 01 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kModeChange).at(0)), "00 01 00 02 20 03");
    EXPECT_EQ(toHex(b->take(ev::kModeChange).at(0)), "00 01 00 02 20 03");
    // The sniff interval 0x0320 is 800 slots, or 500 ms, so four intervals pass without a mode
    // change.
    air.advanceBy(2000);
    EXPECT_TRUE(a->take(ev::kModeChange).empty()) << "sniff lasts until it is left";
    // B leaves sniff although A started it, which shows that either end may do so and that both
    // hosts hear of it.
    b->command(op::kExitSniffMode, hex("01 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kModeChange).at(0)), "00 01 00 00 00 00");
    EXPECT_EQ(toHex(b->take(ev::kModeChange).at(0)), "00 01 00 00 00 00");
}

TEST_F(TwoControllers, ASynchronousLinkEndsAloneAndAnAcceptAfterItsAclWentFails) {
    connectClassic();
    a->command(op::kSetupSynchronousConnection, hex("01 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    air.pump();
    ASSERT_EQ(b->take(ev::kConnectionRequest).size(), 1u);
    b->command(op::kAcceptSynchronousConnectionRequest,
               hex("0A 00 00 00 00 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    air.pump();
    ASSERT_EQ(a->take(ev::kSynchronousConnectionComplete).at(0)[0], 0x00);
    ASSERT_EQ(b->take(ev::kSynchronousConnectionComplete).at(0)[0], 0x00);
    // Ending the synchronous link alone leaves the ACL at both sides.
    a->command(op::kDisconnect, hex("02 00 13"));
    air.pump();
    // The side that disconnects sees 16, ended by the local host, while the peer sees the reason
    // that was given, 13.
    EXPECT_EQ(toHex(a->take(ev::kDisconnectionComplete).at(0)), "00 02 00 16");
    auto atB = b->take(ev::kDisconnectionComplete);
    // A second completion at B would mean that the ACL had been reported as gone too.
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(toHex(atB[0]), "00 02 00 13");
    a->acl(0x0001, hex("01 02"));
    air.pump();
    EXPECT_EQ(b->takeAcl().size(), 1u) << "the ACL went with its synchronous link";

    // The peer asks again, then takes its ACL down before the answer.
    a->command(op::kSetupSynchronousConnection, hex("01 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    air.pump();
    ASSERT_EQ(b->take(ev::kConnectionRequest).size(), 1u);
    // Ending handle 0001 while B's host has not yet answered leaves that request without a link to
    // stand on.
    a->command(op::kDisconnect, hex("01 00 13"));
    air.pump();
    b->host.clear();
    b->command(op::kAcceptSynchronousConnectionRequest,
               hex("0A 00 00 00 00 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00"));
    // The refusal is read from the completion event, with status 02, unknown connection
    // identifier. No pump is needed because B's controller answers by itself.
    EXPECT_EQ(b->take(ev::kSynchronousConnectionComplete).at(0)[0], 0x02);
}

TEST_F(TwoControllers, AnAclPacketOfTheFullBufferSizeCrosses) {
    connectClassic();
    Bytes full(1021, 0x5A);
    a->acl(0x0001, full);
    air.pump();
    auto got = b->takeAcl();
    ASSERT_EQ(got.size(), 1u);
    // The host packet adds four header bytes, two for handle and flags and two for the length, so
    // 1021 bytes of data arrive as 1025.
    EXPECT_EQ(got[0].size(), 4u + full.size());
}

} // namespace
} // namespace tessel::btc::testing
