// Secure Simple Pairing and Secure Authentication in the simulated
// controller: the cipher functions against published sample data, then
// two controllers pairing by each association model over the air.
#include <gtest/gtest.h>

#include <string>

#include "platform/btcontroller/ssp.h"
#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

// Gives lower case digits without spaces, the form of the published vectors, whereas toHex gives
// the spaced upper case form used for HCI events.
std::string hexOf(std::span<const uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        // The high half goes first, so 0xB0 becomes "b0".
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

Bytes unhex(const std::string& s) {
    Bytes out;
    // Two digits make one byte. The bound i + 1 < size leaves out a lone last digit instead of
    // reading it as a byte.
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// RFC 4231, test cases 1, 2 and 4: HMAC-SHA-256 under f1, f2, f3, h4, h5.
TEST(SspCrypto, HmacSha256MatchesRfc4231) {
    // The array is not const because the data of its third case is completed below.
    struct Case {
        std::string key, data, mac;
    } cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"0102030405060708090a0b0c0d0e0f10111213141516171819", std::string(100, 'c'), // 50 × 0xcd
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    };
    // The string starts as 100 times 'c'. Putting 'd' at each odd position turns it into
    // "cdcd...", which unhex reads as 50 bytes of 0xCD.
    for (size_t i = 1; i < cases[2].data.size(); i += 2) cases[2].data[i] = 'd';
    for (const auto& c : cases) {
        Bytes key = unhex(c.key), data = unhex(c.data);
        EXPECT_EQ(hexOf(ssp::hmacSha256(key, data)), c.mac) << c.key;
    }
}

// The P-256 debug key pair of the Core Specification (Vol 3 Part H,
// 2.3.5.6.1): the public key follows from the private one.
TEST(SspCrypto, P256DebugPublicKeyFollowsFromItsPrivateKey) {
    // The private key and the expected coordinates are written most significant byte first, so a
    // change of byte order in the key code fails here.
    Bytes priv = unhex("3f49f6d4a3c55f3874c9b3e3d2103f504aff607beb40b7995899b8a6cd3c1abd");
    auto kp = ssp::keyPairFromPrivate(ssp::Curve::P256, priv);
    ASSERT_TRUE(kp);
    EXPECT_EQ(hexOf(kp->x), "20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6");
    EXPECT_EQ(hexOf(kp->y), "dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b");
}

TEST(SspCrypto, BothSidesAgreeOnTheDhKeyAndAPointOffTheCurveIsRefused) {
    // Both curves run through the same steps: P-192 for plain Secure Simple Pairing, P-256 for
    // Secure Connections.
    for (auto curve : {ssp::Curve::P192, ssp::Curve::P256}) {
        auto a = ssp::generateKeyPair(curve), b = ssp::generateKeyPair(curve);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->x.size(), ssp::coordSize(curve));
        // Each side joins its own private key with the other's public point. The two results have
        // to match because every later pairing value is built on them.
        auto ab = ssp::dhKey(*a, b->x, b->y), ba = ssp::dhKey(*b, a->x, a->y);
        ASSERT_TRUE(ab && ba);
        EXPECT_EQ(*ab, *ba);
        Bytes badY = b->y;
        // For a given x just y and its negative lie on the curve. Flipping the lowest bit moves y
        // by one, which leaves the curve except with negligible chance.
        badY.back() ^= 1;
        EXPECT_FALSE(ssp::dhKey(*a, b->x, badY)) << "a forged public key ends the pairing";
        // The point (0, 0) is on neither curve: with x = 0 the equation asks for y² = b, and b is
        // not zero.
        EXPECT_FALSE(ssp::dhKey(*a, Bytes(b->x.size(), 0), Bytes(b->y.size(), 0)));
    }
}

TEST(SspCrypto, AssociationModels) {
    using ssp::Model;
    // IO capabilities are 0 DisplayOnly, 1 DisplayYesNo, 2 KeyboardOnly and 3 NoInputNoOutput. In
    // the authentication requirement an odd value asks for protection against a man in the middle.
    struct Case {
        uint8_t ioA, authA, ioB, authB;
        Model model;
    } cases[] = {
        {1, 1, 1, 1, Model::NumericComparison}, {1, 1, 3, 0, Model::JustWorks}, {3, 1, 1, 1, Model::JustWorks},
        {2, 1, 0, 1, Model::PasskeyEntry},      {0, 1, 2, 0, Model::PasskeyEntry}, {2, 1, 2, 1, Model::PasskeyEntry},
        {0, 1, 1, 1, Model::JustWorks},         {1, 0, 1, 0, Model::JustWorks} /* no MITM asked by either */,
        {2, 1, 3, 1, Model::JustWorks},         {3, 0, 3, 0, Model::JustWorks},
        // Protection asked by one side alone is enough.
        {1, 0, 1, 1, Model::NumericComparison}, {1, 1, 1, 0, Model::NumericComparison},
        {0, 0, 2, 1, Model::PasskeyEntry},
    };
    for (const auto& c : cases) {
        // The middle zero says that neither side has out-of-band data, so the model follows from
        // the capabilities and requirements alone.
        EXPECT_EQ(ssp::associationModel({c.ioA, 0, c.authA}, {c.ioB, 0, c.authB}), c.model)
            << int(c.ioA) << "/" << int(c.ioB);
    }
    // Without the out-of-band flag this pair would give just works, and the next one passkey
    // entry, so the flag has to be looked at before the capabilities.
    EXPECT_EQ(ssp::associationModel({3, 1, 0}, {3, 0, 0}), Model::OutOfBand) << "either side's OOB data decides";
    EXPECT_EQ(ssp::associationModel({1, 0, 1}, {2, 1, 1}), Model::OutOfBand);
}

TEST(SspCrypto, SecurityPdusAreCheckedForLength) {
    // 65 bytes are one curve byte and two coordinates of 32. The curve byte 1 stands for P-256,
    // and 0 with 49 bytes, 1 + 2 × 24, for P-192.
    Bytes p256(65, 0);
    p256[0] = 1;
    EXPECT_TRUE(ssp::wellFormed(ssp::pdu::kPublicKey, p256));
    EXPECT_TRUE(ssp::wellFormed(ssp::pdu::kPublicKey, Bytes(49, 0)));
    EXPECT_FALSE(ssp::wellFormed(ssp::pdu::kPublicKey, Bytes(65, 0))) << "P-192 with P-256 coordinates";
    EXPECT_FALSE(ssp::wellFormed(ssp::pdu::kPublicKey, Bytes{}));
    // 320 bytes are 20 values of 16, enough for passkey entry with its twenty rounds, one for each
    // bit of a number below 2^20 = 1048576.
    EXPECT_TRUE(ssp::wellFormed(ssp::pdu::kCommitment, Bytes(320, 0)));
    // 17 is no multiple of the 16-byte nonce, so the frame cannot be split into whole values.
    EXPECT_FALSE(ssp::wellFormed(ssp::pdu::kNonce, Bytes(17, 0)));
    EXPECT_FALSE(ssp::wellFormed(ssp::pdu::kAuthFinal, Bytes(5, 0)));
    // An unknown PDU type is refused whatever its length.
    EXPECT_FALSE(ssp::wellFormed(99, Bytes(1, 0)));
}

// ---- over the air --------------------------------------------------------------------------

class SecureSimplePairing : public TwoControllers {
protected:
    // Sets the modes at both hosts before the link comes up, so that the link is made with them in
    // force. Secure Connections needs the support of both sides and moves the pairing to P-256;
    // without it P-192 is used.
    void enable(bool secureConnections) {
        for (Harness* h : {a, b}) {
            h->command(op::kWriteSimplePairingMode, hex("01"));
            if (secureConnections) h->command(op::kWriteSecureConnectionsHostSupport, hex("01"));
        }
        connectClassic();
    }
    // A (...0A) asks, has no key; both answer their IO capabilities.
    void exchangeIoCapabilities(const std::string& ioA, const std::string& ioB) {
        a->command(op::kAuthenticationRequested, hex("01 00"));
        a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
        // An ASSERT in a helper returns from the helper alone. The test itself goes on, and its
        // later checks then fail as well.
        ASSERT_EQ(a->take(ev::kIoCapabilityRequest).size(), 1u);
        // After the address come the IO capability, the out-of-band flag and the authentication
        // requirement, which is what the three bytes in ioA and ioB hold.
        a->command(op::kIoCapabilityRequestReply, hex("0B 00 00 00 00 00 " + ioA));
        air.pump();
        // B's host is asked once A's capabilities have crossed the air, hence the pump before this
        // check.
        ASSERT_EQ(b->take(ev::kIoCapabilityRequest).size(), 1u);
        b->command(op::kIoCapabilityRequestReply, hex("0A 00 00 00 00 00 " + ioB));
        air.pump();
    }
    // The six digits each host was asked to confirm.
    std::pair<uint32_t, uint32_t> comparisonValues() {
        // Taking the requests also removes them, so a caller may use this just to check that both
        // hosts were asked and drop the numbers.
        auto ca = a->take(ev::kUserConfirmationRequest), cb = b->take(ev::kUserConfirmationRequest);
        EXPECT_EQ(ca.size(), 1u);
        EXPECT_EQ(cb.size(), 1u);
        // A missing request gives 2147483648 and 0, which are unequal and not below a million, so
        // the caller's own checks fail too instead of passing by accident.
        if (ca.empty() || cb.empty()) return {1u << 31, 0};
        // Six address bytes come before the number in each event.
        Reader ra(std::span<const uint8_t>(ca[0]).subspan(6)), rb(std::span<const uint8_t>(cb[0]).subspan(6));
        return {ra.u32(), rb.u32()};
    }
    // Each side's Link Key Notification: key and type.
    std::pair<Bytes, Bytes> keys() {
        auto ka = a->take(ev::kLinkKeyNotification), kb = b->take(ev::kLinkKeyNotification);
        EXPECT_EQ(ka.size(), 1u);
        EXPECT_EQ(kb.size(), 1u);
        // Two empty keys would compare equal, so callers assert a size of 17 before they compare
        // keys or read the last byte.
        if (ka.empty() || kb.empty()) return {};
        // What follows the address is the 16-byte key and one byte for its type, 17 in all.
        return {Bytes(ka[0].begin() + 6, ka[0].end()), Bytes(kb[0].begin() + 6, kb[0].end())};
    }
    // Authentication with a stored key on each side; the result at A.
    std::string authenticate(const std::string& keyA, const std::string& keyB) {
        // Events left from an earlier round would spoil the counts below, so this can be called
        // again and again on one link.
        a->host.clear();
        b->host.clear();
        a->command(op::kAuthenticationRequested, hex("01 00"));
        // A's own controller asks its host for the key at once, so the reply can follow without a
        // pump. B is asked after the exchange has crossed the air.
        a->command(op::kLinkKeyRequestReply, hex("0B 00 00 00 00 00 " + keyA));
        air.pump();
        EXPECT_EQ(b->take(ev::kLinkKeyRequest).size(), 1u);
        // An empty keyB plays a host that has lost its key.
        if (keyB.empty()) b->command(op::kLinkKeyRequestNegativeReply, hex("0A 00 00 00 00 00"));
        else b->command(op::kLinkKeyRequestReply, hex("0A 00 00 00 00 00 " + keyB));
        air.pump();
        auto done = a->take(ev::kAuthenticationComplete);
        // Anything but exactly one completion comes back as "none", which matches no expected
        // event text.
        return done.size() == 1 ? toHex(done[0]) : "none";
    }
};

TEST_F(SecureSimplePairing, NumericComparisonOnP256ShowsOneNumberAndGivesAnAuthenticatedKey) {
    // With Secure Connections on at both hosts the pairing runs on P-256.
    enable(true);
    exchangeIoCapabilities("01 00 03", "01 00 03"); // DisplayYesNo, MITM, general bonding
    auto [va, vb] = comparisonValues();
    EXPECT_EQ(va, vb) << "both users see the same six digits";
    EXPECT_LT(va, 1000000u);
    // The responder confirms before the initiator here, and nothing is pumped between, so the
    // pairing must not depend on the initiator answering first.
    b->command(op::kUserConfirmationRequestReply, hex("0A 00 00 00 00 00"));
    a->command(op::kUserConfirmationRequestReply, hex("0B 00 00 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kSimplePairingComplete).at(0)), "00 0B 00 00 00 00 00");
    EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "00 0A 00 00 00 00 00");
    auto [ka, kb] = keys();
    // This stops the test before back() and end() - 1 below, which need a key that is not empty.
    ASSERT_EQ(ka.size(), 17u);
    EXPECT_EQ(ka, kb) << "both sides derive the same link key";
    EXPECT_EQ(ka.back(), 0x08) << "authenticated combination key (P-256)";
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");

    // The key now authenticates the link by Secure Authentication; another
    // key or none fails.
    std::string key = toHex(Bytes(ka.begin(), ka.end() - 1));
    // The type byte has been cut off, since a Link Key Request Reply takes the 16 key bytes alone.
    EXPECT_EQ(authenticate(key, key), "00 01 00");
    Bytes other(ka.begin(), ka.end() - 1);
    // One changed bit is enough to make a different key.
    other[0] ^= 0x01;
    EXPECT_EQ(authenticate(key, toHex(other)), "05 01 00") << "Authentication Failure";
    EXPECT_EQ(authenticate(key, ""), "06 01 00") << "PIN or Key Missing";
    // The round before this one failed. A good one has to follow, because encryption is asked for
    // next and needs an authenticated link.
    EXPECT_EQ(authenticate(key, key), "00 01 00");
    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    air.pump();
    // Encryption_Enabled 0x02: AES-CCM on a BR/EDR link with Secure Connections.
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 02");
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 02");
    // Data crosses under the key h3 made on both sides.
    a->acl(0x0001, hex("02 00 40 00 6F 6B"));
    air.pump();
    const auto atB = b->takeAcl();
    ASSERT_EQ(atB.size(), 1u);
    // The four bytes skipped are the ACL header. The rest must equal what A sent, which it does
    // just when both sides encrypt and decrypt with the same key.
    EXPECT_EQ(toHex(Bytes(atB[0].begin() + 4, atB[0].end())), "02 00 40 00 6F 6B");
}

// Each test gives the parameter its own meaning: the curve, who refuses, or whether the passkey or
// out-of-band data is right.
class SecureSimplePairingBoth : public SecureSimplePairing, public ::testing::WithParamInterface<bool> {};
// Bool() runs every TEST_P of the class twice, with false and with true.
INSTANTIATE_TEST_SUITE_P(Ssp, SecureSimplePairingBoth, ::testing::Bool());

// Param: Secure Connections on both hosts (P-256) or not (P-192).
TEST_P(SecureSimplePairingBoth, JustWorksGivesAnUnauthenticatedKeyOnEachCurve) {
    {
        bool sc = GetParam();
        // The parameter picks the curve here, P-256 when true and P-192 when false.
        enable(sc);
        exchangeIoCapabilities("03 00 00", "01 00 02"); // NoInputNoOutput asks; no MITM on either
        // The numbers are dropped, since just works has nobody compare them. The call still checks
        // that each host was asked to confirm.
        comparisonValues();
        a->command(op::kUserConfirmationRequestReply, hex("0B 00 00 00 00 00"));
        b->command(op::kUserConfirmationRequestReply, hex("0A 00 00 00 00 00"));
        air.pump();
        auto [ka, kb] = keys();
        ASSERT_EQ(ka.size(), 17u);
        EXPECT_EQ(ka, kb);
        // 07 is an unauthenticated combination key from P-256 and 04 the same from P-192. Just
        // works gives no proof against a man in the middle, so neither may be an authenticated
        // type.
        EXPECT_EQ(ka.back(), sc ? 0x07 : 0x04);
        // Encryption under the new key: AES-CCM (0x02) with Secure
        // Connections, E0 (0x01) without; either side hears it.
        a->host.clear();
        b->host.clear();
        a->command(op::kSetConnectionEncryption, hex("01 00 01"));
        air.pump();
        const std::string on = sc ? "00 01 00 02" : "00 01 00 01";
        EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), on);
        EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), on);
        a->command(op::kSetConnectionEncryption, hex("01 00 00"));
        air.pump();
        EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 00") << "off is 0x00 on both";
    }
}

// Param: the initiator's user refuses (else the responder's).
TEST_P(SecureSimplePairingBoth, ARejectedComparisonFailsOnBothSides) {
    {
        // The curve stays P-256 in both runs, as the parameter is used to choose who refuses.
        enable(true);
        exchangeIoCapabilities("01 00 03", "01 00 03");
        comparisonValues();
        bool aRefuses = GetParam();
        // The other side confirms first in both branches, so one agreement is already in when the
        // refusal comes, and it must not be enough.
        if (aRefuses) {
            b->command(op::kUserConfirmationRequestReply, hex("0A 00 00 00 00 00"));
            a->command(op::kUserConfirmationRequestNegativeReply, hex("0B 00 00 00 00 00"));
        } else {
            a->command(op::kUserConfirmationRequestReply, hex("0B 00 00 00 00 00"));
            b->command(op::kUserConfirmationRequestNegativeReply, hex("0A 00 00 00 00 00"));
        }
        air.pump();
        // Both sides end with 05, authentication failure, whichever user refused.
        EXPECT_EQ(toHex(a->take(ev::kSimplePairingComplete).at(0)), "05 0B 00 00 00 00 00");
        EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "05 0A 00 00 00 00 00");
        EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "05 01 00");
        // A failed pairing must leave no key that a host could store.
        EXPECT_TRUE(a->take(ev::kLinkKeyNotification).empty());
        EXPECT_TRUE(b->take(ev::kLinkKeyNotification).empty());
    }
}

// Param: the typed passkey is the one shown (else another).
TEST_P(SecureSimplePairingBoth, PasskeyEntryPairsWithTheShownPasskeyAndFailsWithAnother) {
    {
        bool right = GetParam();
        enable(true);
        exchangeIoCapabilities("00 00 03", "02 00 03"); // A displays, B types
        auto shown = a->take(ev::kUserPasskeyNotification);
        ASSERT_EQ(shown.size(), 1u);
        // The typing side gets a request without a number, so the test has to carry the passkey
        // over as a user would.
        ASSERT_EQ(b->take(ev::kUserPasskeyRequest).size(), 1u);
        // The passkey follows the six address bytes, as in a confirmation request.
        Reader r(std::span<const uint8_t>(shown[0]).subspan(6));
        uint32_t passkey = r.u32();
        EXPECT_LT(passkey, 1000000u);
        // Flipping bit 4 always moves the number by 16, so it cannot stay the same: 123456 becomes
        // 123472, and 999999 becomes 999983, still six digits.
        uint32_t typed = right ? passkey : (passkey ^ 0x10) % 1000000u;
        Writer w;
        // The reply holds the address of the peer, then the passkey as 32 bits.
        w.bytes(hex("0A 00 00 00 00 00")).u32(typed);
        b->command(op::kUserPasskeyRequestReply, w.take());
        air.pump();
        if (right) {
            auto [ka, kb] = keys();
            ASSERT_EQ(ka.size(), 17u);
            EXPECT_EQ(ka, kb);
            // 08 is the authenticated type for P-256, as after a numeric comparison.
            EXPECT_EQ(ka.back(), 0x08);
            EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");
        } else {
            EXPECT_EQ(toHex(a->take(ev::kSimplePairingComplete).at(0)), "05 0B 00 00 00 00 00");
            EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "05 0A 00 00 00 00 00");
            EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "05 01 00");
        }
    }
}

// Param: the OOB data handed over is the one read (else its hash is changed).
TEST_P(SecureSimplePairingBoth, OutOfBandDataAuthenticatesThePairing) {
    bool right = GetParam();
    enable(false); // P-192, as Read Local OOB Data gives it
    // B's host reads its own data, which then reaches A by this test instead of over the air.
    b->command(op::kReadLocalOobData, {});
    auto done = b->take(ev::kCommandComplete);
    ASSERT_EQ(done.size(), 1u);
    // Four bytes come before the data: the free command slots, two for the opcode and the status.
    // Then follow two values of 16.
    ASSERT_EQ(done[0].size(), 4u + 32u);
    // Bytes 4 to 19 are the hash C and bytes 20 to 35 the random number R.
    Bytes c(done[0].begin() + 4, done[0].begin() + 20), r(done[0].begin() + 20, done[0].end());
    // The changed hash no longer fits B's public key and R, so A has to notice when it checks
    // them.
    if (!right) c[3] ^= 0x40;
    exchangeIoCapabilities("03 01 00", "03 00 00"); // A holds B's OOB data
    // The flag 01 in A's capabilities makes its controller ask for the data. With NoInputNoOutput
    // on both sides it would otherwise be just works.
    ASSERT_EQ(a->take(ev::kRemoteOobDataRequest).size(), 1u);
    EXPECT_TRUE(a->take(ev::kUserConfirmationRequest).empty()) << "nobody is asked to compare";
    Bytes reply = hex("0B 00 00 00 00 00");
    // C goes before R, the order in which they were read.
    reply.insert(reply.end(), c.begin(), c.end());
    reply.insert(reply.end(), r.begin(), r.end());
    a->command(op::kRemoteOobDataRequestReply, reply);
    air.pump();
    if (right) {
        auto [ka, kb] = keys();
        ASSERT_EQ(ka.size(), 17u);
        EXPECT_EQ(ka, kb);
        // An out-of-band pairing earns an authenticated key although neither device has a display
        // or keys.
        EXPECT_EQ(ka.back(), 0x05) << "authenticated combination key (P-192)";
        EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "00 01 00");
    } else {
        // The mismatch is found at A, yet both hosts must hear the pairing fail.
        EXPECT_EQ(toHex(a->take(ev::kSimplePairingComplete).at(0)), "05 0B 00 00 00 00 00");
        EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "05 0A 00 00 00 00 00");
    }
}

TEST_F(SecureSimplePairing, AResponderThatRefusesItsCapabilitiesEndsPairingWithItsReason) {
    enable(true);
    // The steps are written out because exchangeIoCapabilities would have B accept.
    a->command(op::kAuthenticationRequested, hex("01 00"));
    a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
    a->command(op::kIoCapabilityRequestReply, hex("0B 00 00 00 00 00 01 00 04"));
    air.pump();
    ASSERT_EQ(b->take(ev::kIoCapabilityRequest).size(), 1u);
    // The last byte, 18, is the reason B's host gives for refusing.
    b->command(op::kIoCapabilityRequestNegativeReply, hex("0A 00 00 00 00 00 18")); // pairing not allowed
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "18 0A 00 00 00 00 00");
    // The reason crosses the air unchanged, and A's host sees it both in the pairing result and in
    // the completed authentication below.
    EXPECT_EQ(toHex(a->take(ev::kSimplePairingComplete).at(0)), "18 0B 00 00 00 00 00");
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "18 01 00");
}

TEST_F(SecureSimplePairing, AForgedPublicKeyFailsThePairing) {
    enable(true);
    a->command(op::kAuthenticationRequested, hex("01 00"));
    a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
    // A's capabilities have to reach B first, so that a pairing is under way there when the public
    // key comes.
    a->command(op::kIoCapabilityRequestReply, hex("0B 00 00 00 00 00 01 00 03"));
    air.pump();
    // B's controller hears a public key that is not on the curve, as from
    // a third party on the air, in place of A's.
    b->command(op::kIoCapabilityRequestReply, hex("0A 00 00 00 00 00 01 00 03"));
    Writer w;
    // After the type byte come curve 1 and 64 zero bytes, 65 in all, which is the right length for
    // P-256. The frame therefore passes the length check and fails because (0, 0) is not on the
    // curve.
    w.u8(ssp::pdu::kPublicKey).u8(1).zeros(64);
    // The frame bears A's address as its source and goes straight into B's controller. No pump
    // runs after B's reply, so A has not yet answered with its own key.
    b->core.fromAir(encodeAirFrame(AirType::SecurityPdu, a->core.config().address, b->core.config().address,
                                   w.data()));
    EXPECT_EQ(toHex(b->take(ev::kSimplePairingComplete).at(0)), "05 0A 00 00 00 00 00");
    // B must not hand its host a key from a pairing that ended this way.
    EXPECT_TRUE(b->take(ev::kLinkKeyNotification).empty());
}

} // namespace
} // namespace tessel::btc::testing
