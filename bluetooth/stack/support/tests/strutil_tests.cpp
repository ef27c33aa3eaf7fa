#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "bluetooth/stack/support/zb_strutil.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

using support_test::logHas;

TEST(StrUtilTest, WideStrings) {
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    const uint16_t abd[] = {'a', 'b', 'd', 0};
    const uint16_t ab[] = {'a', 'b', 0};
    const uint16_t high[] = {'a', 0xFFFF, 0};
    EXPECT_EQ(ZB_StrLenW(abc), 3u);
    EXPECT_EQ(ZB_StrCmpW(abc, abc), 0);
    EXPECT_EQ(ZB_StrCmpW(abc, abd), -1);
    EXPECT_EQ(ZB_StrCmpW(abd, abc), 1);
    EXPECT_EQ(ZB_StrCmpW(ab, abc), -1);
    EXPECT_EQ(ZB_StrCmpW(high, abc), 1); // unsigned units
    EXPECT_EQ(ZB_StrNCmpW(abc, abd, 2), 0);
    EXPECT_EQ(ZB_StrNCmpW(abc, abd, 3), -1);
    // Null arguments are soft assertions, never a crash.
    EXPECT_EQ(ZB_StrLenW(nullptr), 0u);
    EXPECT_EQ(ZB_StrCmpW(nullptr, abc), -1);
}

TEST(StrUtilTest, CaseInsensitiveCompare) {
    EXPECT_EQ(ZB_StrCaseCmp("Hello", "hELLO"), 0);
    EXPECT_EQ(ZB_StrCaseCmp("abc", "abd"), -1);
    EXPECT_EQ(ZB_StrCaseCmp("abc", "ab"), 1);
    EXPECT_NE(ZB_StrCaseCmp("\xE9", "\xC9"), 0); // only a-z fold
    EXPECT_EQ(ZB_StrCaseCmp("[", "{"), -1);       // '[' < '{' and neither folds
    EXPECT_EQ(ZB_StrNCaseCmp("abcX", "ABCY", 3), 0);
    EXPECT_EQ(ZB_StrNCaseCmp("abcX", "ABCY", 4), -1);
}

TEST(StrUtilTest, ParseNumbers) {
    struct Case {
        const char* text;
        int32_t value;
        size_t consumed;
    } cases[] = {
        {"  -0x1F", -31, 7}, {"12abc", 12, 2}, {"\t42 ", 42, 3}, {"0xfFz", 255, 4},
        {"0x", 0, 1},        {"-7", -7, 2},    {"007", 7, 3},
    };
    for (const Case& c : cases) {
        int32_t value = 1234;
        const char* end = ZB_ParseNumber(c.text, &value);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
        EXPECT_EQ(ZB_ParseInt(c.text), c.value) << c.text;
    }
    for (const char* none : {"abc", "", "  -", " - 5", "x12"}) {
        int32_t value = 1234;
        EXPECT_EQ(ZB_ParseNumber(none, &value), none);
        EXPECT_EQ(value, 1234);
        EXPECT_EQ(ZB_ParseInt(none), 0);
    }
}

TEST(StrUtilTest, ParseDeviceAddresses) {
    const uint8_t want[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x0B};
    for (const char* text : {"00:1A:7D:DA:71:0B", " 001a7dda710b", "\t00:1a:7D:da:71:0B:", "001A7DDA710Brest"}) {
        uint8_t address[6] = {};
        const char* end = ZB_ParseBdAddr(text, address);
        EXPECT_NE(end, text) << text;
        EXPECT_EQ(std::memcmp(address, want, 6), 0) << text;
        EXPECT_TRUE(ZB_IsBdAddrText(text, address));
    }
    const char* rest = "001A7DDA710Brest";
    EXPECT_STREQ(ZB_ParseBdAddr(rest, nullptr), "rest");
    for (const char* bad : {"00:1A:7D", "00:1A:7D:DA:71:0", "zz:1A:7D:DA:71:0B", ""}) {
        uint8_t address[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(ZB_ParseBdAddr(bad, address), bad) << bad;
        EXPECT_EQ(address[0], 9) << bad;
        EXPECT_FALSE(ZB_IsBdAddrText(bad, address));
    }
}

TEST(StrUtilTest, ConverterResultsAndCursors) {
    const uint16_t text[] = {'a', 0xD83D, 0xDE00, 0xDC00, 'b'};
    uint8_t out[16];
    const uint16_t* s = text;
    uint8_t* t = out;
    // Strict: stops at the lone low surrogate, both cursors on it.
    EXPECT_EQ(ZB_ConvertUtf16ToUtf8(&s, text + 5, &t, out + sizeof(out), true), ZB_CONVERSION_SOURCE_ILLEGAL);
    EXPECT_EQ(s, text + 3);
    EXPECT_EQ(t - out, 5);
    // Lenient: encodes it as it stands.
    s = text;
    t = out;
    EXPECT_EQ(ZB_ConvertUtf16ToUtf8(&s, text + 5, &t, out + sizeof(out), false), ZB_CONVERSION_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), t - out), "a\xF0\x9F\x98\x80\xED\xB0\x80" "b");
    // Target too small: nothing of the pair is written.
    s = text;
    t = out;
    EXPECT_EQ(ZB_ConvertUtf16ToUtf8(&s, text + 5, &t, out + 4, true), ZB_CONVERSION_TARGET_EXHAUSTED);
    EXPECT_EQ(s, text + 1);
    EXPECT_EQ(t - out, 1);
    // Source ends inside a pair.
    s = text;
    t = out;
    EXPECT_EQ(ZB_ConvertUtf16ToUtf8(&s, text + 2, &t, out + sizeof(out), true), ZB_CONVERSION_SOURCE_EXHAUSTED);
    EXPECT_EQ(s, text + 1);
}

// The first and last code points of each UTF-8 length, the last one a pair.
TEST(StrUtilTest, EachEncodedLengthToItsLastCodePoint) {
    struct Case {
        std::vector<uint16_t> units;
        std::string utf8;
    } cases[] = {
        {{0x7F}, "\x7F"},
        {{0x80}, "\xC2\x80"},
        {{0x7FF}, "\xDF\xBF"},
        {{0x800}, "\xE0\xA0\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8.size());
        uint8_t out[8];
        const uint16_t* s = c.units.data();
        uint8_t* t = out;
        ASSERT_EQ(ZB_ConvertUtf16ToUtf8(&s, s + c.units.size(), &t, out + sizeof(out), true), ZB_CONVERSION_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), t - out), c.utf8);
    }
}

TEST(StrUtilTest, Utf16ToUtf8) {
    const uint16_t hello[] = {'h', 0xE9, 'l', 'l', 'o'};
    char out[16];
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 5, out, sizeof(out)), ZB_OK);
    EXPECT_STREQ(out, "h\xC3\xA9llo");

    const uint16_t loneHigh[] = {'a', 0xD800};
    EXPECT_EQ(ZB_Utf16ToUtf8(loneHigh, 2, out, sizeof(out)), ZB_UNICODE_SOURCE_EXHAUSTED);
    const uint16_t loneLow[] = {'a', 0xDC00};
    EXPECT_EQ(ZB_Utf16ToUtf8(loneLow, 2, out, sizeof(out)), ZB_UNICODE_INVALID_SOURCE);

    // Exactly full: fine only when the last byte is the terminator.
    char six[6];
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 5, six, 6), ZB_UNICODE_DESTINATION_EXHAUSTED);
    char seven[7];
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 5, seven, 7), ZB_OK);
    EXPECT_STREQ(seven, "h\xC3\xA9llo");
    const uint16_t withZero[] = {'a', 'b', 0};
    char three[3];
    EXPECT_EQ(ZB_Utf16ToUtf8(withZero, 3, three, 3), ZB_OK);
    EXPECT_STREQ(three, "ab");
    char two[2];
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 2, two, 2), ZB_UNICODE_DESTINATION_EXHAUSTED);

    EXPECT_EQ(ZB_Utf16ToUtf8(nullptr, 1, out, 16), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 1, nullptr, 16), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 1, out, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_Utf16ToUtf8(hello, 1, out, -4), ZB_STATUS_INVALID_PARAMETERS);
}

TEST(StrUtilTest, SanitizeUtf8) {
    EXPECT_EQ(SanitizeUtf8String("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_FALSE(logHas("Sanitized"));
    EXPECT_EQ(SanitizeUtf8String("bad\xFF\xFEname\xC3"), "badname");
    EXPECT_TRUE(logHas("[com.corvex.bluetooth:Server.Core] Sanitized invalid UTF-8 string"));
    EXPECT_EQ(SanitizeUtf8String(""), "");
}

TEST(StrUtilTest, XmlEscape) {
    EXPECT_EQ(XmlEscapeString("a<b&c"), "a&lt;b&amp;c");
    EXPECT_EQ(XmlEscapeString("\"'>"), "&quot;&apos;&gt;");
    EXPECT_EQ(XmlEscapeString("&amp;"), "&amp;amp;");
    EXPECT_EQ(XmlEscapeString("plain text"), "plain text");
}

// One row for each of the hash's paths: empty, 1-3, 4-7, 8-16, 17-32,
// 33-64 bytes and the 64-byte rounds (one and several). The expected values
// come from an independent CityHash64 (1.0.2) implementation, not from this code;
// the empty text's is the algorithm's constant k2.
TEST(StrUtilTest, HashStringTable) {
    struct Row {
        std::string text;
        uint64_t hash;
    };
    const Row rows[] = {
        {"", 0x9ae16a3b2f90404fULL},
        {"a", 0x2420662cd003acfaULL},
        {"abc", 0x3a912f483a4ece31ULL},
        {"kelp", 0x06316bdeaea422caULL},
        {"Kitchen", 0xb51adeb4d37e6032ULL},
        {"hello world", 0xabe4036b6bb6a0a5ULL},
        {"com.corvex.localdevice-4242", 0x5ae1adad754faab6ULL},
        {"The quick brown fox jumps over", 0x63efffe9741fb54dULL},
        {"The quick brown fox jumps over the lazy dog!!!!", 0x9d8783864ce163b1ULL},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789", 0x99b0fe95b95c94dbULL},
        {std::string(200, 'x'), 0x876d2ee529486f3eULL},
    };
    for (const Row& row : rows) EXPECT_EQ(HashString(row.text), row.hash) << "\"" << row.text << "\"";
    // The bytes are hashed, not a terminated copy: an embedded zero counts.
    EXPECT_NE(HashString(std::string("ab\0c", 4)), HashString("ab"));
}

TEST(StrUtilTest, SmallServices) {
    EXPECT_STREQ(ZB_GetStackVersion(), "5.0");
    const void* list = &list;
    uint32_t count = 7;
    EXPECT_EQ(ZB_TS_GetExtraCapabilities(&list, &count), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
}

void ignoreInterest(uint32_t, uint64_t, const void*) {}

TEST(StrUtilTest, ModuleInterestFailures) {
    EXPECT_EQ(ZB_RegisterModuleInterest(nullptr, ignoreInterest), 0);
    EXPECT_TRUE(logHas("Invalid parameter"));
    auto queue = tessel::dispatch::Queue::create("test.interest");
    EXPECT_EQ(ZB_RegisterModuleInterest(queue, nullptr), 0);
    // This device has no Bluetooth module driver service.
    EXPECT_EQ(ZB_RegisterModuleInterest(queue, ignoreInterest), 0);
    EXPECT_TRUE(logHas("Cannot find CorvexBluetoothModule service"));
}

TEST(StrUtilTest, SharedRegionRelease) {
    ZB_SharedRegion* region = ZB_SharedRegion_Get();
    EXPECT_EQ(region->descriptor, -1);
    region->stagingBuffer = std::malloc(64);
    ZB_SharedRegion_Release();
    EXPECT_EQ(region->stagingBuffer, nullptr);
    ZB_SharedRegion_Release(); // twice is harmless
}


TEST(StrUtilTest, ObexContextByCid) {
    ZB_OBEXSRV_CONTEXT a{}, b{};
    for (auto [context, cid] : {std::pair{&a, 0x41}, std::pair{&b, 0x47}}) {
        context->common.transport = ZB_OBEX_TRANSPORT_L2CAP;
        context->common.linkHandle = uint16_t(cid);
    }
    ZB_OBEXSRV_ConnectionSlots[3] = &a;
    ZB_OBEXSRV_ConnectionSlots[15] = &b;
    EXPECT_EQ(GetConnectionByCid(0x47), &b);
    EXPECT_EQ(GetConnectionByCid(0x41), &a);
    EXPECT_EQ(GetConnectionByCid(0x99), nullptr);
    EXPECT_TRUE(logHas("[com.corvex.bluetooth:Stack.OBEX] GetConnectionByCid - context not found"));
    ZB_OBEXSRV_ConnectionSlots[3] = nullptr;
    ZB_OBEXSRV_ConnectionSlots[15] = nullptr;
}

} // namespace
