// AES-128, AES-CMAC (RFC 4493), P-256 key pairs and key agreement.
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
