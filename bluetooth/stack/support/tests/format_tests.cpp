#include "bluetooth/stack/runtime/zb_os_testing.h"
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/zb_bytestream.h"
#include "bluetooth/stack/support/zb_format.h"
#include "bluetooth/stack/support/zb_time.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"

namespace {

namespace prim = tessel::prim;

void setInternalBuild(bool internal) { ASSERT_TRUE(ZB_SetInternalBuildForTesting(internal)); }

// Formats into a managed var-string; the text, and the status in *status.
template <class... A>
std::string fmt(ZB_STATUS* status, const char* format, A... args) {
    ZB_VarString vs;
    EXPECT_EQ(ZB_VarString_Alloc(&vs, 16), ZB_OK);
    *status = ZB_VarString_Printf(&vs, format, args...);
    std::string text = ZB_VarString_GetString(&vs);
    ZB_VarString_Free(&vs);
    return text;
}

template <class... A>
std::string ok(const char* format, A... args) {
    ZB_STATUS status = 0xEEEE;
    std::string text = fmt(&status, format, args...);
    EXPECT_EQ(status, ZB_OK) << format;
    return text;
}

template <class... A>
ZB_STATUS fails(const char* format, A... args) {
    ZB_STATUS status = ZB_OK;
    fmt(&status, format, args...);
    return status;
}

TEST(FormatTest, Integers) {
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {ok("%02x", 300), "2C"},
        {ok("%x", 5), "00000005"},
        {ok("%#x", 5), "0x00000005"},
        {ok("%4x", 0xABCDEF), "CDEF"},
        {ok("%lx", 0xDEADBEEFu), "DEADBEEF"},
        {ok("%5d", -42), "  -42"},
        {ok("%05d", -42), "-0042"},
        {ok("%+d", 7), "+7"},
        {ok("%+d", -7), "-7"},
        {ok("%d", INT32_MIN), "-2147483648"},
        {ok("%020d", 1), "0000000000000001"}, // zero fill stops at 15
        {ok("%4u", 42u), "  42"},
        {ok("%u", 4294967295u), "4294967295"},
        {ok("%lu", 7u), "7"},
        {ok("%8b", 5u), "00000101"},
        {ok("%b", 1u), "00000000000000000000000000000001"},
        {ok("%?b", 6u, 3u), "110"},
        {ok("%c%c", 'o', 'k'), "ok"},
        {ok("100%%"), "100%"},
        {ok("%B %B", 0, 7), "FALSE TRUE"},
        {ok("%p", reinterpret_cast<void*>(0x1234)), "0x0000000000001234"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, Texts) {
    const uint16_t wide[] = {'h', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    const char raw[] = {'a', '\n', 0, 'b', '\r'};
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {ok("[%s]", "text"), "[text]"},
        {ok("%s", static_cast<const char*>(nullptr)), "(null)"},
        {ok("%?s", "abcdef", 3u), "abc"},
        {ok("%?s", "abcdef", 0u), "(empty)"},
        {ok("%S", wide), "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {ok("%ls", wide), "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {ok("%?S", wide, 2u), "h\xC3\xA9"},
        {ok("%?S", wide, 0u), "(empty)"},
        {ok("%S", static_cast<const uint16_t*>(nullptr)), "(null)"},
        {ok("%a", "one\ntwo\r"), "one<lf>two<cr>"},
        {ok("%?a", raw, 5u), "a<lf><null>b<cr>"},
        {ok("%?a", raw, 0u), "(empty)"},
        {ok("%/", "/var/log/kelpd.log"), "kelpd.log"},
        {ok("%/", "C:\\dir\\file.txt"), "file.txt"},
        {ok("%/", "plain"), "plain"},
        {ok("%[x%[", 'R', '?'), "\33[1;31mx\33[0;39;49m"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, ByteDumps) {
    const uint8_t three[] = {0x01, 0xA2, 0xFF};
    EXPECT_EQ(ok("%@", three, 3u), "01 A2 FF");
    EXPECT_EQ(ok("%-@", three, 3u), "01A2FF");
    EXPECT_EQ(ok("<%@>", three, 0u), "<>");
    EXPECT_EQ(ok("%@", static_cast<const uint8_t*>(nullptr), 3u), "(null)");

    std::vector<uint8_t> big(200, 0xAB);
    std::string dump = ok("%@", big.data(), 200u);
    EXPECT_EQ(dump.size(), 160u * 3 - 1 + 4);
    EXPECT_EQ(dump.substr(dump.size() - 7), " AB ...");

    std::vector<uint8_t> huge(32769);
    EXPECT_EQ(ok("%@", huge.data(), 32768u).size(), 160u * 3 - 1 + 4);
    EXPECT_EQ(fails("%@", huge.data(), 32769u), ZB_STATUS_INVALID_PARAMETERS);
}

TEST(FormatTest, StatusConversion) {
    setInternalBuild(true);
    EXPECT_EQ(ok("%!", 0), "ZB_OK");
    EXPECT_EQ(ok("%!", 101), "ZB_STATUS_INVALID_PARAMETERS");
    setInternalBuild(false);
    EXPECT_EQ(ok("%!", 0), "ZB_OK");
    EXPECT_EQ(ok("%!", 101), " STATUS 101");
}

TEST(FormatTest, AddressShownOnlyOnInternalBuilds) {
    const uint8_t address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x0B};
    setInternalBuild(true);
    EXPECT_EQ(ok("%:", address), "00:1A:7D:DA:71:0B");
    EXPECT_EQ(ok("%:", static_cast<const uint8_t*>(nullptr)), "(null)");
    setInternalBuild(false);
    EXPECT_EQ(ok("%:", address), "<private>");
}

TEST(FormatTest, Uuids) {
    ZB_UUID u16{};
    u16.size = 2;
    u16.value.uuid16 = 0x110B;
    EXPECT_EQ(ok("%*", &u16), "110B");
    ZB_UUID u32{};
    u32.size = 4;
    u32.value.uuid32 = 0x0000FE2C;
    EXPECT_EQ(ok("%*", &u32), "0000FE2C");
    ZB_UUID u128{};
    u128.size = 16;
    for (int i = 0; i < 16; ++i) u128.value.uuid128[i] = static_cast<uint8_t>(0x10 + i);
    EXPECT_EQ(ok("%*", &u128), "101112131415161718191A1B1C1D1E1F");
    EXPECT_EQ(ok("%*", static_cast<const ZB_UUID*>(nullptr)), "(null)");
}

TEST(FormatTest, Time) {
    ZB_Time t{8192 + 5, 7};
    EXPECT_EQ(ok("%T", &t), "5.007");
    std::string now = ok("%T", static_cast<const ZB_Time*>(nullptr));
    ASSERT_GE(now.size(), 5u);
    EXPECT_EQ(now[now.size() - 4], '.');
}

TEST(FormatTest, ByteStreamEncodings) {
    uint8_t utf8[] = {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC};
    uint8_t le16[] = {'A', 0, 0xE9, 0, 0xAC, 0x20};
    uint8_t be16[] = {0, 'A', 0xD8, 0x3D, 0xDE, 0x00};
    ZB_ByteStream s{};
    s.__data = utf8;
    s.__size = s.__trueSize = sizeof(utf8);
    EXPECT_EQ(ok("%~", &s, 1), "A\xE9\\0020AC");
    s.__data = le16;
    s.__size = s.__trueSize = sizeof(le16);
    EXPECT_EQ(ok("%~", &s, 2), "A\xE9\\0020AC");
    s.__data = be16;
    s.__size = s.__trueSize = sizeof(be16);
    EXPECT_EQ(ok("%~", &s, 3), "A\\01F600");
    EXPECT_EQ(ok("[%~]", &s, 4), "[]");
    s.__size = 0;
    EXPECT_EQ(ok("[%~]", &s, 1), "[]");
}

// Received text decoded at its edges: overlong and cut sequences stand for
// their bytes, nothing past the stream's end is read (each case's bytes
// sit in a block of exactly their size), and code points above 254 are
// escaped.
TEST(FormatTest, ByteStreamTextsAtTheirEdges) {
    struct Case {
        const char* name;
        uint32_t encoding;
        std::vector<uint8_t> bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"UTF-8 byte 254 as itself", 1, {0xFE}, "\xFE"},
        {"UTF-8 byte 255 escaped", 1, {0xFF}, "\\0000FF"},
        {"UTF-8 overlong two-byte form", 1, {0xC0, 0x80, 0xC1, 0xBF}, "\xC0\x80\xC1\xBF"},
        {"UTF-8 sequence cut by the end", 1, {'A', 0xE2, 0x82}, "A\xE2\x82"},
        {"UTF-8 four-byte sequence cut by the end", 1, {0xF0, 0x9F, 0x98}, "\xF0\x9F\x98"},
        {"UTF-16 high surrogate as the last unit", 2, {'A', 0, 0x3D, 0xD8}, "A\\00D83D"},
        {"UTF-16 odd last byte", 3, {0, 'A', 'B'}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> block(new uint8_t[c.bytes.size()]);
        std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
        ZB_ByteStream s{};
        s.__data = block.get();
        s.__size = s.__trueSize = uint16_t(c.bytes.size());
        EXPECT_EQ(ok("%~", &s, c.encoding), c.shown);
    }
}

TEST(FormatTest, Failures) {
    EXPECT_EQ(fails("%q", 1), ZB_STRING_FORMAT_ERROR);
    EXPECT_EQ(fails("%lp", nullptr), ZB_STRING_FORMAT_ERROR);
    EXPECT_EQ(fails("%33x", 1), ZB_STRING_FORMAT_ERROR);
    EXPECT_EQ(fails("%?b", 1u, 33u), ZB_STRING_FORMAT_ERROR);
    EXPECT_EQ(fails("ends in %"), ZB_STRING_FORMAT_ERROR);
    EXPECT_EQ(fails("%5"), ZB_STRING_FORMAT_ERROR);
    // What came before the failure stays.
    ZB_STATUS status = ZB_OK;
    EXPECT_EQ(fmt(&status, "ab%qcd", 1), "ab");
    EXPECT_EQ(status, ZB_STRING_FORMAT_ERROR);
    EXPECT_EQ(ok("%32x", 1u), "00000001");
}

TEST(FormatTest, FormatStringBounds) {
    char buffer[10];
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(ZB_FormatString(buffer, sizeof(buffer), "%s", "abcdefghijkl"), 8);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(buffer[9], 'X'); // nothing past the terminator

    EXPECT_EQ(ZB_FormatString(buffer, sizeof(buffer), "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");
    char one[1] = {'X'};
    EXPECT_EQ(ZB_FormatString(one, 1, "abc"), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(ZB_FormatString(nullptr, 10, "abc"), -1);
    EXPECT_EQ(ZB_FormatString(buffer, 0, "abc"), -1);
    EXPECT_EQ(ZB_FormatString(buffer, sizeof(buffer), "%q"), -1);
}

} // namespace
