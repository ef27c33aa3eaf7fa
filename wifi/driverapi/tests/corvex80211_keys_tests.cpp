// Key material: the passphrase hash against the IEEE 802.11i test vectors,
// WEP key-text forms, and the WAPI library calls without a library.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_keys.h"

namespace {

std::vector<uint8_t> hex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> hash(const std::string& passphrase, const std::string& ssid) {
    std::vector<uint8_t> key(32);
    IEEE80211iPasswordHash(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                           reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size(), key.data());
    return key;
}

} // namespace

TEST(PassphraseHash, IEEE80211iTestVectors) {
    struct Case {
        std::string passphrase, ssid, psk;
    };
    const Case cases[] = {
        {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        {std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passphrase);
        EXPECT_EQ(hash(c.passphrase, c.ssid), hex(c.psk));
    }
}

TEST(PassphraseHash, AgreesWithOpenSSLAtTheLengthLimits) {
    // 63 characters (the longest passphrase) and a 32-byte SSID with bytes
    // of every value the salt buffer must carry.
    const std::string passphrase(63, '~');
    std::string ssid;
    for (int i = 0; i < 32; ++i) ssid.push_back(static_cast<char>(i * 8));
    std::vector<uint8_t> expected(32);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                                     reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()),
                                     4096, 32, expected.data()),
              1);
    EXPECT_EQ(hash(passphrase, ssid), expected);
    // An empty SSID is a valid salt too.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1("12345678", 8, nullptr, 0, 4096, 32, expected.data()), 1);
    EXPECT_EQ(hash("12345678", ""), expected);
}

TEST(WepKey, Forms) {
    struct Case {
        const char* name;
        std::string text;
        int32_t type;
        bool plainAllowed;
        int32_t rc;
        std::vector<uint8_t> key; // empty: hashed (checked below) or none
    };
    const std::vector<uint8_t> k5{0x01, 0x23, 0x45, 0x67, 0x89};
    const std::vector<uint8_t> k13 = hex("0123456789abcdef0123456789");
    const Case cases[] = {
        {"plain 5", "abcde", 1, true, 0, {'a', 'b', 'c', 'd', 'e'}},
        {"hex 10", "0123456789", 1, true, 0, k5},
        {"hex 10 without plain forms", "0123456789", 1, false, 0, k5},
        {"quoted 7", "\"abcde\"", 1, false, 0, {'a', 'b', 'c', 'd', 'e'}},
        {"dollar 11", "$0123456789", 1, true, 0, k5},
        {"0X 12", "0X0123456789", 1, true, 0, k5},
        {"0x 12 with a bad digit", "0x012345678g", 1, true, kCorvex80211ErrAuthParam, {}},
        {"26 hex as 40-bit, plain allowed", "0123456789abcdef0123456789", 1, true, kCorvex80211ErrAuthParam, {}},
        {"hex 26", "0123456789abcdef0123456789", 2, true, 0, k13},
        {"quoted 15", "\"abcdefghijklm\"", 2, true, 0,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'}},
        {"plain 13", "abcdefghijklm", 2, true, 0, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'}},
        {"dollar 27 upper case", "$0123456789ABCDEF0123456789", 2, true, 0, k13},
        {"empty", "", 1, false, kCorvex80211ErrAuthParam, {}},
        {"no form, plain allowed", "abcdef", 1, true, kCorvex80211ErrAuthParam, {}},
        {"other type", "abcde", 4, true, kCorvex80211ErrUnsupported, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t area[64];
        std::memset(area, 0xEE, sizeof area);
        EXPECT_EQ(_parseWepKey(c.text.c_str(), c.type, area, nullptr, c.plainAllowed), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::vector<uint8_t>(area, area + c.key.size()), c.key);
            for (size_t i = c.key.size(); i < 64; ++i) EXPECT_EQ(area[i], 0) << i; // cleared first
        }
    }
}

TEST(WepKey, HashedWhenNoFormMatchesAndPlainFormsAreOff) {
    struct Case {
        std::string text;
        int32_t type;
        size_t length;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789", 1, 5}, // 26 hex digits have no 40-bit form
        {"abcdefghijklm", 2, 13},             // a plain 13 is hashed without plain forms
        {"a longer passphrase", 2, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t first[64], again[64], other[64];
        ASSERT_EQ(_parseWepKey(c.text.c_str(), c.type, first, nullptr, false), 0);
        ASSERT_EQ(_parseWepKey(c.text.c_str(), c.type, again, nullptr, false), 0);
        ASSERT_EQ(_parseWepKey((c.text + "!").c_str(), c.type, other, nullptr, false), 0);
        EXPECT_EQ(0, std::memcmp(first, again, 64));
        EXPECT_NE(0, std::memcmp(first, other, c.length));
        const std::vector<uint8_t> zeros(64 - c.length, 0);
        EXPECT_EQ(std::vector<uint8_t>(first + c.length, first + 64), zeros);
        EXPECT_NE(std::vector<uint8_t>(first, first + c.length), std::vector<uint8_t>(c.length, 0));
    }
}

TEST(WepKey, PassphraseTypeAndBadArguments) {
    uint8_t area[64];
    ASSERT_EQ(_parseWepKey("password", kCorvex80211WepKeyPassphrase, area, "IEEE", false), 0);
    EXPECT_EQ(std::vector<uint8_t>(area, area + 32), hex("f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"));
    EXPECT_EQ(_parseWepKey("password", kCorvex80211WepKeyPassphrase, area, nullptr, false), kCorvex80211ErrParameter);
    EXPECT_EQ(_parseWepKey("short", kCorvex80211WepKeyPassphrase, area, "IEEE", false), kCorvex80211ErrAuthParam);
    EXPECT_EQ(_parseWepKey(nullptr, 1, area, nullptr, true), kCorvex80211ErrParameter);
    EXPECT_EQ(_parseWepKey("abcde", 1, nullptr, nullptr, true), kCorvex80211ErrParameter);
}

TEST(WepKey, Recognisers) {
    struct Case {
        std::string text;
        bool wep40, wep104;
    };
    const Case cases[] = {
        {"abcde", true, false},
        {"\"abcde\"", true, false},
        {"0123456789", true, false},
        {"$0123456789", true, false},
        {"0x0123456789", true, false},
        {"0x012345678z", false, false},
        {"abcdef", false, false},
        {"any 13 chars!", false, true},
        {"\"abcdefghijklm\"", false, true},
        {"0123456789abcdef0123456789", false, true},
        {"$0123456789abcdef0123456789", false, true},
        {"0X0123456789abcdef0123456789", false, true},
        {"0123456789abcdef012345678g", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_isWep40KeyText(c.text.c_str()), c.wep40);
        EXPECT_EQ(_isWep104KeyText(c.text.c_str()), c.wep104);
    }
    EXPECT_FALSE(_isWep40KeyText(nullptr));
}

TEST(WAPILibrary, MissingLibrary) {
    // Nothing loaded yet: stopping loads nothing and succeeds.
    EXPECT_EQ(_callWAPIStop("en0"), 0);
    auto network = tessel::prim::dict({{"PSK", "secret"}});
    EXPECT_EQ(_callWAPIStart("en0", network.get()), -1);
    EXPECT_EQ(_loadWAPISymbol("WAPIStart"), nullptr);
    EXPECT_EQ(_callWAPIStop("en0"), 0);
}
