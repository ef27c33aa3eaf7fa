// Legacy pairing: the SAFER+ functions and two controllers pairing by PIN,
// one of them pairing only so (--legacy-pairing).
#include <gtest/gtest.h>

#include <string>

#include "platform/btcontroller/legacy_crypto.h"
#include "platform/btcontroller/link_cipher.h"
#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

// Checks the pairing functions and the packet cipher by relations between their results instead of
// fixed vectors, then runs the same ground through two linked controllers. The fixture connects
// both sides before each test, and pairByPin() plays both hosts until the authentication ends. The
// key that a pairing yields is what later authentication and encryption rest on, so those steps
// must follow a successful pairing on the same link. Frames cross only when the air is pumped,
// which is why a pump stands between one host's reply and the other host's request.
Key block(uint8_t first) {
    Key k{};
    // The sum wraps at 256: block(1) runs 01, 12, 23 and so on to EF, then 00. Blocks with
    // different first values differ in every octet, so they serve as clearly distinct keys and
    // random numbers.
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(first + 17 * i);
    return k;
}

// What each function must take into account: changing any one input
// changes the result, and the PIN lengthening stops at 16 octets.
TEST(LegacyCrypto, EachFunctionDependsOnEveryInputItTakes) {
    const Key key = block(1), rand = block(2);
    const BdAddr a{0x0A, 0, 0, 0, 0, 0}, b{0x0B, 0, 0, 0, 0, 0};
    const uint8_t pin1234[] = {'1', '2', '3', '4'}, pin1235[] = {'1', '2', '3', '5'};
    // At 16 octets the PIN leaves no room for address octets, so changing the address must not
    // change E22. A 4-octet PIN is extended by the 6 address octets to 10, so there it must.
    const std::array<uint8_t, 16> longPin = block(3);
    // Both results are computed while the table is built; differ says whether they must be
    // unequal, which lets the one row expecting equality share the loop.
    struct Case {
        const char* name;
        Key one, other;
        bool differ;
    } cases[] = {
        {"Ar with another key", legacy::ar(key, rand), legacy::ar(block(9), rand), true},
        {"Ar of another block", legacy::ar(key, rand), legacy::ar(key, block(9)), true},
        {"Ar' is not Ar", legacy::ar(key, rand), legacy::arPrime(key, rand), true},
        {"E21 of another address", legacy::e21(rand, a), legacy::e21(rand, b), true},
        {"E21 of another LK_RAND", legacy::e21(rand, a), legacy::e21(block(9), a), true},
        {"E22 of another PIN", legacy::e22(rand, pin1234, a), legacy::e22(rand, pin1235, a), true},
        {"E22 of another IN_RAND", legacy::e22(rand, pin1234, a), legacy::e22(block(9), pin1234, a), true},
        {"E22 lengthens a short PIN with the address", legacy::e22(rand, pin1234, a), legacy::e22(rand, pin1234, b),
         true},
        {"E22 leaves a 16-octet PIN as it is", legacy::e22(rand, longPin, a), legacy::e22(rand, longPin, b), false},
        {"E3 of another COF", legacy::e3(key, rand, {}), legacy::e3(key, rand, {1}), true},
        {"E3 of another key", legacy::e3(key, rand, {}), legacy::e3(block(9), rand, {}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.one != c.other, c.differ) << c.name;
    // SRES and ACO both follow the claimant's address.
    const legacy::E1Result ra = legacy::e1(key, rand, a), rb = legacy::e1(key, rand, b);
    // Both halves are compared because SRES decides the authentication while ACO goes on into the
    // encryption key; either could lose the address unnoticed by a test of the other.
    EXPECT_NE(ra.sres, rb.sres);
    EXPECT_NE(ra.aco, rb.aco);
    EXPECT_EQ(legacy::e1(key, rand, a).sres, ra.sres) << "a function of its inputs alone";
}

// AES-CCM over one packet: only the same key, counter and direction open
// it; any changed octet fails the MIC.
TEST(LinkCipher, OnlyTheSameKeyCounterAndDirectionOpenAPacket) {
    const Key key = block(4);
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Counter 7 and direction 0 are the reference; each row below departs from this packet in one
    // respect.
    const Bytes sealed = link_cipher::seal(key, 7, 0, data);
    ASSERT_EQ(sealed.size(), data.size() + link_cipher::kMicSize);
    EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + long(data.size())), data) << "not in the clear";
    EXPECT_EQ(link_cipher::open(key, 7, 0, sealed), data);
    Bytes spoiled = sealed;
    // One flipped bit in the encrypted data, and below one in the last octet, which belongs to the
    // MIC.
    spoiled[2] ^= 0x01;
    Bytes badMic = sealed;
    badMic.back() ^= 0x80;
    // The two large counter steps catch a nonce that keeps only the low octets: 7 + 2^16 is 65543,
    // whose low 16 bits are again 7, and 7 + 2^24 has the same low 24 bits. The 3-octet packet has
    // to be refused before the MIC size is taken off its length.
    struct Case {
        const char* name;
        Key key;
        uint64_t counter;
        uint8_t direction;
        Bytes packet;
    } cases[] = {
        {"another key", block(5), 7, 0, sealed},
        {"another counter", key, 8, 0, sealed},
        {"a counter 2^16 on", key, 7 + (uint64_t(1) << 16), 0, sealed},
        {"a counter 2^24 on", key, 7 + (uint64_t(1) << 24), 0, sealed},
        {"the other direction", key, 7, 1, sealed},
        {"a changed octet", key, 7, 0, spoiled},
        {"a changed MIC", key, 7, 0, badMic},
        {"shorter than a MIC", key, 7, 0, Bytes(3, 0)},
        {"cut short by an octet", key, 7, 0, Bytes(sealed.begin(), sealed.end() - 1)},
        {"an octet added", key, 7, 0, [&] { Bytes b = sealed; b.push_back(0); return b; }()},
    };
    for (const Case& c : cases) EXPECT_FALSE(link_cipher::open(c.key, c.counter, c.direction, c.packet)) << c.name;
    const Bytes empty = link_cipher::seal(key, 0, 1, {});
    // Equality with an empty Bytes means the packet opened and held nothing, which differs from
    // the failed result checked in the loop above.
    EXPECT_EQ(link_cipher::open(key, 0, 1, empty), Bytes{}) << "an empty packet has its MIC too";
    // Swapping the two middle inputs changes the key, so both ends of a link must pass them in the
    // same order.
    EXPECT_NE(link_cipher::h3(key, {1}, {2}, Bytes(8, 0)), link_cipher::h3(key, {2}, {1}, Bytes(8, 0)));
    EXPECT_NE(link_cipher::h3(key, {1}, {2}, Bytes(8, 0)), link_cipher::h3(key, {1}, {2}, Bytes(8, 1)))
        << "the ACO of the authentication is in the key";
}

// Joins a controller that can do Simple Pairing with one limited to PIN pairing and connects them,
// so that each test starts with a classic link on handle 0x0001.
class LegacyPairing : public TwoControllers {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig c = configWith(address, name);
        // The choice hangs on the name alone: a controller called anything but "Beta" keeps the
        // ordinary setting.
        c.legacyPairing = name == "Beta";
        return c;
    }
    void SetUp() override {
        TwoControllers::SetUp();
        // Hosts of today on both: Beta still pairs by PIN and has no Secure Connections.
        for (Harness* h : {a, b}) {
            h->command(op::kWriteSimplePairingMode, hex("01"));
            h->command(op::kWriteSecureConnectionsHostSupport, hex("01"));
        }
        connectClassic();
    }
    // Builds the reply's parameters as hex text: address, PIN length, then the PIN padded to 16
    // octets. The length is taken before padding, so "1234" gives 04 31 32 33 34 and twelve zeros.
    // The PIN must have at most 16 characters, or the resize cuts it.
    static std::string pinReply(const std::string& address, const std::string& pin) {
        std::string h = address + " " + toHex(Bytes{uint8_t(pin.size())});
        Bytes bytes(pin.begin(), pin.end());
        bytes.resize(16, 0);
        return h + " " + toHex(bytes);
    }
    // A (...0A) asks, has no key; each host answers its PIN Code Request
    // (empty: refuses). The status of A's Authentication Complete.
    std::string pairByPin(const std::string& pinA, const std::string& pinB) {
        a->command(op::kAuthenticationRequested, hex("01 00"));
        // Saying that no key is stored is what turns the authentication into a pairing.
        a->command(op::kLinkKeyRequestNegativeReply, hex("0B 00 00 00 00 00"));
        EXPECT_EQ(a->take(ev::kIoCapabilityRequest).size(), 0u) << "no Simple Pairing with this peer";
        EXPECT_EQ(toHex(a->take(ev::kPinCodeRequest).at(0)), "0B 00 00 00 00 00");
        a->command(op::kPinCodeRequestReply, hex(pinReply("0B 00 00 00 00 00", pinA)));
        // Beta's host is asked for its PIN only after Alpha's answer has crossed, so the pump has
        // to come before Beta's request is read.
        air.pump();
        EXPECT_EQ(toHex(b->take(ev::kPinCodeRequest).at(0)), "0A 00 00 00 00 00");
        if (pinB.empty()) b->command(op::kPinCodeRequestNegativeReply, hex("0A 00 00 00 00 00"));
        else b->command(op::kPinCodeRequestReply, hex(pinReply("0A 00 00 00 00 00", pinB)));
        air.pump();
        auto done = a->take(ev::kAuthenticationComplete);
        // Gives the status octet alone, or "none" unless exactly one completion arrived, so a
        // missing or repeated event fails the caller's comparison.
        return done.size() == 1 ? toHex(Bytes{done[0][0]}) : "none";
    }
};

// The failures come first and the link has to outlive them, as the last row pairs on it. That row
// also leaves the key used by the second half of the test.
TEST_F(LegacyPairing, APinPairsBothSidesToOneCombinationKeyAndAWrongOneFails) {
    struct Case {
        const char* name;
        const char* pinA;
        const char* pinB;
        const char* status;
    } cases[] = {
        {"a wrong PIN: Authentication Failure", "1234", "1243", "05"},
        {"a refused PIN: PIN or Key Missing", "1234", "", "06"},
        {"the same PIN pairs", "0000", "0000", "00"},
    };
    Bytes key;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->host.clear();
        b->host.clear();
        EXPECT_EQ(pairByPin(c.pinA, c.pinB), c.status);
        auto ka = a->take(ev::kLinkKeyNotification), kb = b->take(ev::kLinkKeyNotification);
        // Compared as std::string, since comparing the two character pointers would not compare
        // the text.
        if (std::string(c.status) != "00") {
            EXPECT_TRUE(ka.empty() && kb.empty()) << "no key";
            continue;
        }
        ASSERT_EQ(ka.size(), 1u);
        ASSERT_EQ(kb.size(), 1u);
        // The first 6 octets name the other device and so differ between the sides. What follows,
        // 16 octets of key and one of key type, must be the same.
        EXPECT_EQ(Bytes(ka[0].begin() + 6, ka[0].end()), Bytes(kb[0].begin() + 6, kb[0].end())) << "one key";
        EXPECT_EQ(ka[0].back(), 0x00) << "a combination key";
        // Drops the address in front and the type octet behind, which leaves the 16 octets that a
        // Link Key Request Reply needs.
        key.assign(ka[0].begin() + 6, ka[0].end() - 1);
    }
    ASSERT_EQ(key.size(), 16u);

    // The key authenticates the next time by E1; another key fails.
    auto authenticate = [&](const Bytes& keyA, const Bytes& keyB) {
        a->host.clear();
        b->host.clear();
        a->command(op::kAuthenticationRequested, hex("01 00"));
        a->command(op::kLinkKeyRequestReply, hex("0B 00 00 00 00 00 " + toHex(keyA)));
        air.pump();
        EXPECT_EQ(b->take(ev::kLinkKeyRequest).size(), 1u);
        b->command(op::kLinkKeyRequestReply, hex("0A 00 00 00 00 00 " + toHex(keyB)));
        air.pump();
        auto done = a->take(ev::kAuthenticationComplete);
        return done.size() == 1 ? toHex(done[0]) : "none";
    };
    EXPECT_EQ(authenticate(key, key), "00 01 00");
    Bytes other = key;
    // A single changed bit on Beta's side must be enough to fail.
    other[5] ^= 0x40;
    EXPECT_EQ(authenticate(key, other), "05 01 00");
}

TEST_F(LegacyPairing, PinRepliesAreCheckedAndOnlyAnswerARequest) {
    // No request outstanding: unknown connection.
    a->command(op::kPinCodeRequestReply, hex(pinReply("0B 00 00 00 00 00", "1234")));
    // The link exists, yet without a PIN request pending the reply gets status 02, unknown
    // connection, followed by the address. 0D 04 is the opcode 0x040D, low octet first.
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).back()), "01 0D 04 02 0B 00 00 00 00 00");
    // A PIN of 0 or 17 octets is no PIN.
    std::string zero = pinReply("0B 00 00 00 00 00", "1234");
    // The address takes 17 characters and a space follows, so the two length digits start at index
    // 18.
    zero.replace(18, 2, "00");
    a->command(op::kPinCodeRequestReply, hex(zero));
    // Still no request is pending, but the status is 12, invalid parameters, and not 02: the
    // length is checked first.
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).back()), "01 0D 04 12");
    std::string seventeen = pinReply("0B 00 00 00 00 00", "1234");
    // Hex 11 is 17, one more than the PIN field can hold.
    seventeen.replace(18, 2, "11");
    a->command(op::kPinCodeRequestReply, hex(seventeen));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).back()), "01 0D 04 12");
}

// Encrypted by the key the pairing made, ACL data crosses both ways under
// it; a link whose sides hold different keys and is encrypted all the same
// goes with MIC Failure at the first packet.
TEST_F(LegacyPairing, EncryptedDataCrossesUnderTheLinksKeyAndAWrongKeyEndsInMicFailure) {
    ASSERT_EQ(pairByPin("8765", "8765"), "00");
    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    // Repeating the exchange makes the packet counters move on in both directions; sides that fell
    // out of step would pass the first round and fail a later one.
    for (int i = 0; i < 3; ++i) {
        a->acl(0x0001, hex("05 00 40 00 68 65 6C 6C 6F"));
        b->acl(0x0001, hex("03 00 41 00 61 62 63"));
        air.pump();
        const auto atB = b->takeAcl(), atA = a->takeAcl();
        ASSERT_EQ(atB.size(), 1u);
        ASSERT_EQ(atA.size(), 1u);
        // Skips the 4-octet ACL header (handle with flags, then length). The rest must come out
        // exactly as sent: length 5, channel 0x0040 and "hello".
        EXPECT_EQ(toHex(Bytes(atB[0].begin() + 4, atB[0].end())), "05 00 40 00 68 65 6C 6C 6F");
        EXPECT_EQ(toHex(Bytes(atA[0].begin() + 4, atA[0].end())), "03 00 41 00 61 62 63");
    }

    // The peer's host answers with another key: authentication fails, and
    // a host that encrypts anyway gets a link that cannot carry data.
    a->host.clear();
    b->host.clear();
    a->command(op::kAuthenticationRequested, hex("01 00"));
    // Each host now gives a different key, and neither is the one the pairing made, so the two
    // controllers end up holding keys that do not match.
    a->command(op::kLinkKeyRequestReply, hex("0B 00 00 00 00 00 00112233445566778899AABBCCDDEEFF"));
    air.pump();
    b->command(op::kLinkKeyRequestReply, hex("0A 00 00 00 00 00 FFEEDDCCBBAA99887766554433221100"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kAuthenticationComplete).at(0)), "05 01 00");
    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    air.pump();
    // One packet is enough: its MIC fails at Beta, which must drop the data and end the link.
    a->acl(0x0001, hex("01 00 40 00 7A"));
    air.pump();
    EXPECT_TRUE(b->takeAcl().empty()) << "nothing delivered in the clear or garbled";
    // Success status, handle 0x0001 and reason 3D, MIC failure; both hosts are told the same
    // reason.
    EXPECT_EQ(toHex(b->take(ev::kDisconnectionComplete).at(0)), "00 01 00 3D");
    EXPECT_EQ(toHex(a->take(ev::kDisconnectionComplete).at(0)), "00 01 00 3D");
}

} // namespace
} // namespace tessel::btc::testing
