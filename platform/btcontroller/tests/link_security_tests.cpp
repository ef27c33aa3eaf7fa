// What a classic link's security lets each host do afterwards: only an
// authenticated link may be encrypted, at either side once paired; turning
// encryption off reaches the peer; a repeated capability frame in the middle
// of a pairing starts nothing again.
#include <gtest/gtest.h>

#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

class LinkSecurity : public TwoControllers {
protected:
    void SetUp() override {
        TwoControllers::SetUp();
        a->command(op::kWriteSimplePairingMode, hex("01"));
        b->command(op::kWriteSimplePairingMode, hex("01"));
        connectClassic();
    }
    // Alpha's host asks; both sides have no key; DisplayYesNo against
    // NoInputNoOutput pairs by just works, both hosts confirming.
    void pairBySsp() {
        a->command(op::kAuthenticationRequested, hex("01 00"));
        a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
        ASSERT_EQ(a->take(ev::kIoCapabilityRequest).size(), 1u);
        a->command(op::kIoCapabilityRequestReply, hex("0B 00 00 00 00 00 01 00 00"));
        air.pump();
        ASSERT_EQ(b->take(ev::kIoCapabilityRequest).size(), 1u);
        b->command(op::kIoCapabilityRequestReply, hex("0A 00 00 00 00 00 03 00 00"));
        air.pump();
        b->command(op::kUserConfirmationRequestReply, hex("0A 00 00 00 00 00"));
        a->command(op::kUserConfirmationRequestReply, hex("0B 00 00 00 00 00"));
        air.pump();
        ASSERT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");
        a->host.clear();
        b->host.clear();
    }
};

TEST_F(LinkSecurity, OnlyAnAuthenticatedLinkIsEncryptedAndEitherSideMayThenStartOrStopIt) {
    // A failed authentication leaves the link unauthenticated.
    a->command(op::kAuthenticationRequested, hex("01 00"));
    a->command(op::kLinkKeyRequestReply, hex("0B 00 00 00 00 00 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    air.pump();
    b->command(op::kLinkKeyRequestReply, hex("0A 00 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"));
    air.pump();
    ASSERT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "05 01 00");
    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kSetConnectionEncryption), 0x0C);
    b->command(op::kSetConnectionEncryption, hex("01 00 01"));
    EXPECT_EQ(statusOfAnswer(*b, ev::kCommandStatus, op::kSetConnectionEncryption), 0x0C)
        << "the responder never proved the key";

    // Paired, the responder's host may start encryption too.
    pairBySsp();
    b->command(op::kSetConnectionEncryption, hex("01 00 01"));
    EXPECT_EQ(statusOfAnswer(*b, ev::kCommandStatus, op::kSetConnectionEncryption), 0x00);
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");

    // Off again, from the other side: the peer's host hears it off.
    a->command(op::kSetConnectionEncryption, hex("01 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 00");
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 00");
    b->command(op::kReadEncryptionKeySize, hex("01 00"));
    EXPECT_EQ(statusOfAnswer(*b, ev::kCommandComplete, op::kReadEncryptionKeySize), 0x0C);
    a->acl(0x0001, hex("01 02 03"));
    air.pump();
    EXPECT_EQ(toHex(b->takeAcl().at(0)), "01 20 03 00 01 02 03") << "data crosses in the clear";
}

TEST_F(LinkSecurity, ACapabilityFrameRepeatedMidPairingStartsNothingAgain) {
    a->command(op::kAuthenticationRequested, hex("01 00"));
    a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
    a->command(op::kIoCapabilityRequestReply, hex("0B 00 00 00 00 00 01 00 00"));
    air.pump();
    ASSERT_EQ(b->take(ev::kIoCapabilityRequest).size(), 1u);
    ASSERT_EQ(b->take(ev::kIoCapabilityResponse).size(), 1u);
    auto frames = a->sentOf(AirType::PairIoCapability);
    ASSERT_FALSE(frames.empty());
    b->core.fromAir(encodeAirFrame(frames[0].type, frames[0].src, frames[0].dst, frames[0].payload));
    EXPECT_TRUE(b->take(ev::kIoCapabilityRequest).empty());
    EXPECT_TRUE(b->take(ev::kIoCapabilityResponse).empty());
    // The pairing under way still ends well.
    b->command(op::kIoCapabilityRequestReply, hex("0A 00 00 00 00 00 03 00 00"));
    air.pump();
    b->command(op::kUserConfirmationRequestReply, hex("0A 00 00 00 00 00"));
    a->command(op::kUserConfirmationRequestReply, hex("0B 00 00 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");
    EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "00 0A 00 00 00 00 00");
}

} // namespace
} // namespace tessel::btc::testing
