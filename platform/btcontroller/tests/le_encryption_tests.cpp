// LE encryption between two controllers: the session key and the start
// PDU's MIC against the Core Specification's encryption sample data (Vol 6
// Part C), and the outcomes two hosts see: the same key encrypts both
// sides, a negative reply is Key Missing at the central. Also the host's own
// LE Encrypt command.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/btcontroller/le_encryption.h"
#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

namespace op = hci::opcode;
namespace ev = hci::event;

// A sample value (most significant first) least significant first.
template <size_t N>
std::array<uint8_t, N> lsbFirst(const std::string& text) {
    Bytes b = hex(text);
    std::array<uint8_t, N> out{};
    std::reverse_copy(b.begin(), b.end(), out.begin());
    return out;
}

TEST(LeEncryptionSample, SessionKeyAndStartPduMics) {
    const Key ltk = lsbFirst<16>("4C68384139F574D836BCF34E9DFB01BF");
    const Skd skdm = lsbFirst<8>("ACBDCEDFE0F10213"), skds = lsbFirst<8>("0213243546576879");
    const Key sk = leSessionKey(ltk, skdm, skds);
    EXPECT_EQ(toHex(sk), toHex(hex("99AD1B5226A37E3E058E3B8E27C2C666")));

    const InitVector ivm = lsbFirst<4>("BADCAB24"), ivs = lsbFirst<4>("DEAFBABE");
    struct Row {
        const char* name;
        bool fromCentral;
        const char* mic; // air order
    } rows[] = {
        {"LL_START_ENC_RSP from the central", true, "CD A7 F4 48"},
        {"LL_START_ENC_RSP from the peripheral", false, "4C 13 A4 15"},
    };
    for (const Row& r : rows) EXPECT_EQ(toHex(leControlPduMic(sk, ivm, ivs, 0, r.fromCentral, 0x06)), r.mic) << r.name;
}

// The host's LE Encrypt: key and plaintext in, the cipher text out, each
// least significant octet first on HCI. The rows are the sample's session
// key (e(LTK, SKDs || SKDm)) and the AES-128 example of FIPS-197, C.1.
TEST(LeEncryptCommand, AnswersTheCipherTextOfTheSamplesAndRefusesAWrongLength) {
    Harness h;
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } samples[] = {
        {"4C68384139F574D836BCF34E9DFB01BF", "0213243546576879ACBDCEDFE0F10213", "99AD1B5226A37E3E058E3B8E27C2C666"},
        {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
    };
    for (const auto& s : samples) {
        const Key key = lsbFirst<16>(s.key), plain = lsbFirst<16>(s.plain);
        Bytes params(key.begin(), key.end());
        params.insert(params.end(), plain.begin(), plain.end());
        h.command(op::kLeEncrypt, params);
        EXPECT_EQ(toHex(h.take(ev::kCommandComplete).at(0)), "01 17 20 00 " + toHex(lsbFirst<16>(s.cipher))) << s.key;
    }
    for (size_t length : {31u, 33u}) {
        h.command(op::kLeEncrypt, Bytes(length, 0x11));
        EXPECT_EQ(toHex(h.take(ev::kCommandComplete).at(0)), "01 17 20 12") << length << " octets";
    }
}

TEST(LeEncryptionSample, FreshDiversifiersGiveAFreshSessionKey) {
    const Key ltk = lsbFirst<16>("4C68384139F574D836BCF34E9DFB01BF");
    const Skd skdm = lsbFirst<8>("ACBDCEDFE0F10213");
    Skd other = lsbFirst<8>("0213243546576879");
    const Key first = leSessionKey(ltk, skdm, other);
    other[0] ^= 1;
    EXPECT_NE(toHex(leSessionKey(ltk, skdm, other)), toHex(first));
}

TEST_F(TwoControllers, LeNegativeKeyReplyIsKeyMissingAndTheLinkStays) {
    connectLe();
    const std::string ltk = "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00";
    a->command(op::kLeStartEncryption, hex("01 00 11 22 33 44 55 66 77 88 99 AA " + ltk));
    air.pump();
    ASSERT_EQ(b->take(ev::kLeMeta, hci::le_event::kLongTermKeyRequest).size(), 1u);
    b->command(op::kLeLongTermKeyRequestNegativeReply, hex("01 00"));
    EXPECT_EQ(toHex(b->take(ev::kCommandComplete).at(0)), "01 1B 20 00 01 00");
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "06 01 00 00");
    EXPECT_TRUE(a->take(ev::kDisconnectionComplete).empty());

    // The link still carries data and a later start with the shared key works.
    a->command(op::kLeStartEncryption, hex("01 00 11 22 33 44 55 66 77 88 99 AA " + ltk));
    air.pump();
    b->command(op::kLeLongTermKeyRequestReply, hex("01 00 " + ltk));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    air.pump();
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
}

// Once encrypted, LE data crosses the air sealed under the session key both
// ways: the peripheral's packets sent as soon as it answered with its key,
// and the central's sent while a key refresh runs, open at the other side.
// A packet altered on the air ends the link at both with MIC Failure.
TEST_F(TwoControllers, EncryptedLeDataCrossesSealedBothWaysAndATamperedPacketEndsTheLink) {
    connectLe();
    std::vector<Bytes> onAir; // AclData payloads
    bool tamper = false;
    air.onFrame = [&](Bytes& f) {
        auto frame = decodeAirFrame(f);
        if (!frame || frame->type != AirType::AclData) return;
        if (tamper) f.back() ^= 0x01; // the MIC's last octet
        onAir.push_back(frame->payload);
    };
    const std::string ltk = "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00";
    auto start = [&](bool sendFirst) {
        a->command(op::kLeStartEncryption, hex("01 00 11 22 33 44 55 66 77 88 99 AA " + ltk));
        if (sendFirst) a->acl(0x0001, hex("02 00 04 00 C1 C2"), 0x00);
        air.pump();
        EXPECT_EQ(b->take(ev::kLeMeta, hci::le_event::kLongTermKeyRequest).size(), 1u);
        b->command(op::kLeLongTermKeyRequestReply, hex("01 00 " + ltk));
        b->acl(0x0001, hex("02 00 04 00 D1 D2"), 0x00); // before it hears that encryption is on
        air.pump();
    };
    auto sealedCount = [&] {
        size_t n = 0;
        for (const Bytes& p : onAir) n += (p.at(0) & 0x80) != 0;
        return n;
    };
    start(false);
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    EXPECT_EQ(toHex(b->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    EXPECT_EQ(toHex(a->takeAcl().at(0)), "01 20 06 00 02 00 04 00 D1 D2");
    for (int i = 0; i < 3; ++i) {
        a->acl(0x0001, hex("03 00 04 00 68 69 21"), 0x00);
        b->acl(0x0001, hex("01 00 04 00 6B"), 0x00);
        air.pump();
        EXPECT_EQ(toHex(b->takeAcl().at(0)), "01 20 07 00 03 00 04 00 68 69 21");
        EXPECT_EQ(toHex(a->takeAcl().at(0)), "01 20 05 00 01 00 04 00 6B");
    }
    EXPECT_EQ(sealedCount(), onAir.size()) << "every packet since the start sealed";
    const Bytes& last = onAir.back();
    ASSERT_EQ(last.size(), 2u + 4 + 6 + 5 + 4) << "counter, the link's address, data and MIC";
    EXPECT_EQ(toHex(Bytes(last.begin() + 6, last.begin() + 12)), "0A 00 00 00 00 00") << "the central's address on the link";
    EXPECT_NE(toHex(Bytes(last.begin() + 12, last.begin() + 17)), "01 00 04 00 6B") << "not in the clear";

    // A key refresh with data on the way both ways.
    start(true);
    EXPECT_EQ(toHex(b->takeAcl().at(0)), "01 20 06 00 02 00 04 00 C1 C2");
    EXPECT_EQ(toHex(a->takeAcl().at(0)), "01 20 06 00 02 00 04 00 D1 D2");
    EXPECT_EQ(toHex(a->take(ev::kEncryptionKeyRefreshComplete).at(0)), "00 01 00");
    EXPECT_EQ(toHex(b->take(ev::kEncryptionKeyRefreshComplete).at(0)), "00 01 00");
    a->acl(0x0001, hex("01 00 04 00 EE"), 0x00);
    air.pump();
    EXPECT_EQ(toHex(b->takeAcl().at(0)), "01 20 05 00 01 00 04 00 EE");
    EXPECT_TRUE(a->take(ev::kDisconnectionComplete).empty());

    tamper = true;
    b->acl(0x0001, hex("01 00 04 00 99"), 0x00);
    air.pump();
    EXPECT_TRUE(a->takeAcl().empty()) << "nothing altered is delivered";
    EXPECT_EQ(toHex(a->take(ev::kDisconnectionComplete).at(0)), "00 01 00 3D");
    EXPECT_EQ(toHex(b->take(ev::kDisconnectionComplete).at(0)), "00 01 00 3D");
}

// The peripheral's start answer heard a second time, once the start is over,
// starts nothing again at the central.
TEST_F(TwoControllers, ARepeatedLeStartAnswerChangesNothing) {
    connectLe();
    const std::string ltk = "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00";
    a->command(op::kLeStartEncryption, hex("01 00 11 22 33 44 55 66 77 88 99 AA " + ltk));
    air.pump();
    b->command(op::kLeLongTermKeyRequestReply, hex("01 00 " + ltk));
    air.pump();
    ASSERT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");
    auto answers = b->sentOf(AirType::AuthResponse);
    ASSERT_FALSE(answers.empty());
    const AirFrame& answer = answers.back();
    a->host.clear();
    b->host.clear();
    a->core.fromAir(encodeAirFrame(answer.type, answer.src, answer.dst, answer.payload));
    air.pump();
    EXPECT_TRUE(a->take(ev::kEncryptionKeyRefreshComplete).empty());
    EXPECT_TRUE(a->take(ev::kEncryptionChange).empty());
    EXPECT_TRUE(b->take(ev::kEncryptionKeyRefreshComplete).empty());
    // Data still crosses under the session key.
    a->acl(0x0001, hex("01 00 04 00 EE"), 0x00);
    air.pump();
    EXPECT_EQ(toHex(b->takeAcl().at(0)), "01 20 05 00 01 00 04 00 EE");
}

} // namespace
} // namespace tessel::btc::testing
