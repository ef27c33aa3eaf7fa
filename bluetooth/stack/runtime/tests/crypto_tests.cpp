// AES-128 both ways, AES-CMAC (RFC 4493), AES-SIV (RFC 5297), P-256 key
// pairs and key agreement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/runtime/zb_os.h"

namespace {

std::vector<uint8_t> hex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

const auto kKey = hex("2b7e1516 28aed2a6 abf71588 09cf4f3c");

TEST(AesTest, EncryptsOneBlock) {
    const auto in = hex("6bc1bee2 2e409f96 e93d7e11 7393172a");
    uint8_t out[16] = {};
    ASSERT_EQ(ZB_AES128_Encrypt(kKey.data(), 16, in.data(), 16, out, 16), ZB_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex("3ad77bb4 0d7a3660 a89ecaf3 2466ef97"));
}

// A prepared key gives the same blocks, block after block, as a fresh one.
TEST(AesTest, APreparedKeyEncryptsBlockAfterBlock) {
    ZB_AES128_PreparedKey* key = ZB_AES128_PrepareKey(kKey.data());
    ASSERT_NE(key, nullptr);
    const std::vector<std::pair<std::string, std::string>> blocks = {
        {"6bc1bee2 2e409f96 e93d7e11 7393172a", "3ad77bb4 0d7a3660 a89ecaf3 2466ef97"},
        {"ae2d8a57 1e03ac9c 9eb76fac 45af8e51", "f5d3d585 03b9699d e785895a 96fdbaaf"},
        {"6bc1bee2 2e409f96 e93d7e11 7393172a", "3ad77bb4 0d7a3660 a89ecaf3 2466ef97"},
    };
    for (const auto& [plain, cipher] : blocks) {
        uint8_t out[16] = {};
        ASSERT_EQ(ZB_AES128_EncryptPreparedBlock(key, hex(plain).data(), out), ZB_OK);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex(cipher)) << plain;
    }
    uint8_t out[16];
    EXPECT_EQ(ZB_AES128_EncryptPreparedBlock(nullptr, out, out), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_AES128_EncryptPreparedBlock(key, nullptr, out), ZB_STATUS_INVALID_PARAMETERS);
    ZB_AES128_FreePreparedKey(key);
    EXPECT_EQ(ZB_AES128_PrepareKey(nullptr), nullptr);
}

TEST(AesTest, Failures) {
    const auto in = hex("6bc1bee2 2e409f96 e93d7e11 7393172a 6bc1bee2 2e409f96 e93d7e11 7393172a");
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ZB_AES128_Encrypt(kKey.data(), 15, in.data(), 16, out, 16), ZB_OS_INTF_AES128_CREATE_ERROR);
    EXPECT_EQ(ZB_AES128_Encrypt(kKey.data(), 16, in.data(), 15, out, 15), ZB_OS_INTF_AES128_UPDATE_ERROR);
    // 32 bytes of output into room for 16: refused before anything is written.
    EXPECT_EQ(ZB_AES128_Encrypt(kKey.data(), 16, in.data(), 32, out, 16), ZB_OS_INTF_AES128_SIZE_ERROR);
    for (uint8_t b : out) EXPECT_EQ(b, 0xAA);
}

TEST(AesTest, DecryptsOneBlock) {
    // The first block of the ECB example of NIST SP 800-38A (F.1.2).
    const auto cipher = hex("3ad77bb4 0d7a3660 a89ecaf3 2466ef97");
    uint8_t out[16] = {};
    ASSERT_EQ(ZB_AES128_DecryptBlock(kKey.data(), 16, cipher.data(), out), ZB_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex("6bc1bee2 2e409f96 e93d7e11 7393172a"));
    EXPECT_EQ(ZB_AES128_DecryptBlock(kKey.data(), 32, cipher.data(), out), ZB_OS_INTF_AES128_CREATE_ERROR);
    EXPECT_EQ(ZB_AES128_DecryptBlock(nullptr, 16, cipher.data(), out), ZB_STATUS_INVALID_PARAMETERS);
}

// The two examples of RFC 5297's appendix, both ways.
TEST(AesSivTest, Rfc5297Examples) {
    struct Case {
        const char* name;
        const char* key;
        std::vector<const char*> associated;
        const char* plaintext;
        const char* output;
    } cases[] = {
        {"A.1 deterministic", "fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff",
         {"10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627"}, "11223344 55667788 99aabbcc ddee",
         "85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a fe5c"},
        {"A.2 nonce-based", "7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b 4c4d4e4f",
         {"00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc bbaa9988 77665544 33221100",
          "10203040 50607080 90a0", "09f91102 9d74e35b d84156c5 635688c0"},
         "74686973 20697320 736f6d65 20706c61 696e7465 78742074 6f20656e 63727970 74207573 696e6720 5349562d 414553",
         "7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 c889bf17 dba77ceb 094fa663 b7a3f748 "
         "ba8af829 ea64ad54 4a272e9c 485b62a3 fd5c0d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = hex(c.key), plain = hex(c.plaintext), expected = hex(c.output);
        std::vector<std::vector<uint8_t>> bytes;
        for (const char* a : c.associated) bytes.push_back(hex(a));
        std::vector<ZB_AES_SIV_DATA> associated;
        for (const auto& b : bytes) associated.push_back({b.data(), b.size()});
        std::vector<uint8_t> sealed(plain.size() + 16);
        ASSERT_EQ(ZB_AES_SIV_Encrypt(key.data(), key.size(), associated.data(), associated.size(), plain.data(),
                                     plain.size(), sealed.data(), sealed.size()),
                  ZB_OK);
        EXPECT_EQ(sealed, expected);
        std::vector<uint8_t> opened(plain.size());
        ASSERT_EQ(ZB_AES_SIV_Decrypt(key.data(), key.size(), associated.data(), associated.size(), sealed.data(),
                                     sealed.size(), opened.data(), opened.size()),
                  ZB_OK);
        EXPECT_EQ(opened, plain);
        // Any changed byte, in the IV or the ciphertext, fails verification
        // and hands back no plaintext.
        for (size_t at : {size_t(0), size_t(15), sealed.size() - 1}) {
            std::vector<uint8_t> tampered = sealed;
            tampered[at] ^= 0x01;
            std::vector<uint8_t> out(plain.size(), 0xAA);
            EXPECT_EQ(ZB_AES_SIV_Decrypt(key.data(), key.size(), associated.data(), associated.size(),
                                         tampered.data(), tampered.size(), out.data(), out.size()),
                      ZB_OS_INTF_AES_SIV_VERIFY_ERROR);
            EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0));
        }
        // The associated data takes part: without it the IV does not verify.
        EXPECT_EQ(ZB_AES_SIV_Decrypt(key.data(), key.size(), nullptr, 0, sealed.data(), sealed.size(), opened.data(),
                                     opened.size()),
                  ZB_OS_INTF_AES_SIV_VERIFY_ERROR);
    }
}

TEST(AesSivTest, RefusesBadArguments) {
    const std::vector<uint8_t> key(32, 0x42), msg(20, 0x17);
    uint8_t out[64];
    EXPECT_EQ(ZB_AES_SIV_Encrypt(key.data(), 16, nullptr, 0, msg.data(), msg.size(), out, sizeof out),
              ZB_STATUS_INVALID_PARAMETERS);
    // Room for the ciphertext but not the IV.
    EXPECT_EQ(ZB_AES_SIV_Encrypt(key.data(), 32, nullptr, 0, msg.data(), msg.size(), out, msg.size()),
              ZB_STATUS_INVALID_PARAMETERS);
    // Nothing past the IV, and an empty message.
    EXPECT_EQ(ZB_AES_SIV_Decrypt(key.data(), 32, nullptr, 0, msg.data(), 16, out, sizeof out),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_AES_SIV_Encrypt(key.data(), 32, nullptr, 0, msg.data(), 0, out, sizeof out),
              ZB_STATUS_INVALID_PARAMETERS);
    // No components and empty ones seal alike.
    uint8_t a[36], b[36];
    const uint8_t empty[1] = {0};
    const ZB_AES_SIV_DATA blank[2] = {{empty, 0}, {nullptr, 0}};
    ASSERT_EQ(ZB_AES_SIV_Encrypt(key.data(), 32, nullptr, 0, msg.data(), msg.size(), a, sizeof a), ZB_OK);
    ASSERT_EQ(ZB_AES_SIV_Encrypt(key.data(), 32, blank, 2, msg.data(), msg.size(), b, sizeof b), ZB_OK);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // A component without bytes is refused.
    const ZB_AES_SIV_DATA missing = {nullptr, 4};
    EXPECT_EQ(ZB_AES_SIV_Encrypt(key.data(), 32, &missing, 1, msg.data(), msg.size(), a, sizeof a),
              ZB_STATUS_INVALID_PARAMETERS);
}

TEST(CmacTest, Rfc4493Examples) {
    const std::string msg =
        "6bc1bee2 2e409f96 e93d7e11 7393172a ae2d8a57 1e03ac9c 9eb76fac 45af8e51 "
        "30c81c46 a35ce411 e5fbc119 1a0a52ef f69f2445 df4f9b17 ad2b417b e66c3710";
    const auto m = hex(msg);
    struct Case {
        size_t length;
        const char* mac;
    } cases[] = {
        {0, "bb1d6929 e9593728 7fa37d12 9b756746"},
        {16, "070a16b4 6b4d4144 f79bdd9d d04a287c"},
        {40, "dfa66747 de9ae630 30ca3261 1497c827"},
        {64, "51f0bebf 7e3b9d92 fc497417 79363cfe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        uint8_t out[16] = {};
        ASSERT_EQ(ZB_AES_CMAC(kKey.data(), 16, c.length ? m.data() : nullptr, c.length, out, 16), ZB_OK);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex(c.mac));
        // A shorter MAC is its first bytes.
        uint8_t shortMac[4] = {};
        ASSERT_EQ(ZB_AES_CMAC(kKey.data(), 16, m.data(), c.length, shortMac, 4), ZB_OK);
        EXPECT_EQ(std::vector<uint8_t>(shortMac, shortMac + 4), std::vector<uint8_t>(out, out + 4));
    }
    uint8_t out[17];
    EXPECT_EQ(ZB_AES_CMAC(kKey.data(), 15, m.data(), 16, out, 16), ZB_OS_INTF_MAC_SUBKEY_ERROR);
    EXPECT_EQ(ZB_AES_CMAC(kKey.data(), 16, m.data(), 16, out, 17), ZB_STATUS_INVALID_PARAMETERS);
}

TEST(P256Test, KeyAgreementIsSymmetric) {
    uint8_t pubA[64], pairA[96], pubB[64], pairB[96];
    ASSERT_EQ(ZB_P256_GenerateKeyPair(pubA, pairA), ZB_OK);
    ASSERT_EQ(ZB_P256_GenerateKeyPair(pubB, pairB), ZB_OK);
    EXPECT_EQ(std::memcmp(pubA, pairA, 64), 0);
    EXPECT_NE(std::memcmp(pubA, pubB, 64), 0);
    uint8_t ab[32], ba[32];
    ASSERT_EQ(ZB_P256_ComputeDHKey(pubB, 64, pairA, 96, ab), ZB_OK);
    ASSERT_EQ(ZB_P256_ComputeDHKey(pubA, 64, pairB, 96, ba), ZB_OK);
    EXPECT_EQ(std::memcmp(ab, ba, 32), 0);
}

TEST(P256Test, DebugKeysAreAConsistentPair) {
    ZB_P256_SetDebugKeys(true);
    uint8_t pubD[64], pairD[96];
    ASSERT_EQ(ZB_P256_GenerateKeyPair(pubD, pairD), ZB_OK);
    ZB_P256_SetDebugKeys(false);
    EXPECT_EQ(std::vector<uint8_t>(pairD + 64, pairD + 96),
              hex("3f49f6d4 a3c55f38 74c9b3e3 d2103f50 4aff607b eb40b799 5899b8a6 cd3c1abd"));
    EXPECT_EQ(std::vector<uint8_t>(pubD, pubD + 32),
              hex("20b003d2 f297be2c 5e2c83a7 e9f9a5b9 eff49111 acf4fddb cc030148 0e359de6"));
    // Agreement with a random pair works both ways only when the public key
    // belongs to the private key.
    uint8_t pubR[64], pairR[96], a[32], b[32];
    ASSERT_EQ(ZB_P256_GenerateKeyPair(pubR, pairR), ZB_OK);
    ASSERT_EQ(ZB_P256_ComputeDHKey(pubR, 64, pairD, 96, a), ZB_OK);
    ASSERT_EQ(ZB_P256_ComputeDHKey(pubD, 64, pairR, 96, b), ZB_OK);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
}

TEST(P256Test, Failures) {
    uint8_t pub[64], pair[96], out[32];
    ASSERT_EQ(ZB_P256_GenerateKeyPair(pub, pair), ZB_OK);
    EXPECT_EQ(ZB_P256_ComputeDHKey(pub, 63, pair, 96, out), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_P256_ComputeDHKey(pub, 64, pair, 64, out), ZB_STATUS_INVALID_PARAMETERS);
    uint8_t offCurve[64];
    std::memset(offCurve, 0x01, sizeof offCurve);
    EXPECT_EQ(ZB_P256_ComputeDHKey(offCurve, 64, pair, 96, out), ZB_OS_INTF_DHKEY_PUB_ERROR);
    uint8_t badPair[96];
    std::memcpy(badPair, pair, 96);
    std::memset(badPair + 64, 0, 32); // private key 0
    EXPECT_EQ(ZB_P256_ComputeDHKey(pub, 64, badPair, 96, out), ZB_OS_INTF_DHKEY_PRIV_ERROR);
}

TEST(RandomTest, FillsTheBuffer) {
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_EQ(ZB_RandomBytes(a, sizeof a), 0);
    EXPECT_EQ(ZB_RandomBytes(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(ZB_RandomBytes(nullptr, 0), 0);
}

} // namespace
