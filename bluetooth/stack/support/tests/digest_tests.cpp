#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/support/zb_digest.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

std::string md5(const std::string& text, size_t piece) {
    ZB_MD5_CTX ctx;
    ZB_MD5_Init(&ctx);
    for (size_t at = 0; at < text.size(); at += piece)
        ZB_MD5_Update(&ctx, reinterpret_cast<const uint8_t*>(text.data()) + at,
                      static_cast<uint32_t>(std::min(piece, text.size() - at)));
    uint8_t digest[16];
    ZB_MD5_Final(digest, &ctx);
    // Final clears the whole context.
    ZB_MD5_CTX zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
    return hex(digest, 16);
}

TEST(DigestTest, Rfc1321TestSuite) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        // Whole, byte by byte, and in pieces that straddle block boundaries.
        for (size_t piece : {size_t(1000), size_t(1), size_t(7), size_t(63)})
            EXPECT_EQ(md5(c.text, piece), c.digest) << '"' << c.text << "\" piece " << piece;
    }
}

TEST(DigestTest, PaddingBoundaries) {
    // 55, 56 and 64 bytes: the length fits the last block, or needs another.
    EXPECT_EQ(md5(std::string(55, 'a'), 100), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(md5(std::string(56, 'a'), 100), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5(std::string(64, 'a'), 100), "014842d480b571495a4a0363793f7367");
}

} // namespace
