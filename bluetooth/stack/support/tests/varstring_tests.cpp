#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/support/zb_varstring.h"

namespace {

class ManagedVarString : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZB_VarString_Alloc(&vs, 8), ZB_OK); }
    void TearDown() override { ZB_VarString_Free(&vs); }
    std::string text() { return ZB_VarString_GetString(&vs); }
    ZB_VarString vs{};
};

TEST_F(ManagedVarString, GrowsBy32WhenFull) {
    EXPECT_EQ(vs.managed, 1);
    EXPECT_EQ(vs.capacity, 8);
    ASSERT_EQ(ZB_VarString_PutStr(&vs, "1234567"), ZB_OK);
    EXPECT_EQ(vs.capacity, 8); // 7 characters and room for the terminator
    ASSERT_EQ(ZB_VarString_PutStr(&vs, "8"), ZB_OK);
    EXPECT_EQ(vs.capacity, 40);
    std::string long_(100, 'z');
    ASSERT_EQ(ZB_VarString_PutStr(&vs, long_.c_str()), ZB_OK);
    EXPECT_EQ(vs.length, 108);
    EXPECT_EQ(vs.capacity, 136);
    EXPECT_EQ(text(), "12345678" + long_);
}

TEST_F(ManagedVarString, StopsGrowingAtSixteenBitCapacity) {
    std::string chunk(1000, 'a');
    ZB_STATUS status = ZB_OK;
    for (int i = 0; i < 70 && status == ZB_OK; ++i) status = ZB_VarString_PutStr(&vs, chunk.c_str());
    EXPECT_EQ(status, ZB_STATUS_OUT_OF_MEMORY);
    EXPECT_LT(static_cast<uint32_t>(vs.length), static_cast<uint32_t>(vs.capacity));
    EXPECT_EQ(std::strlen(ZB_VarString_GetString(&vs)), vs.length);
}

// However it starts, growth stops at the last step below 64 KiB: the
// 16-bit capacity never wraps.
TEST(ManagedVarStringGrowth, StopsBelowSixtyFourKilobytesFromAnyStart) {
    const std::string chunk(1000, 'a');
    for (uint16_t start : {uint16_t(0), uint16_t(8), uint16_t(32)}) {
        SCOPED_TRACE(start);
        ZB_VarString vs{};
        ASSERT_EQ(ZB_VarString_Alloc(&vs, start), ZB_OK);
        ZB_STATUS status = ZB_OK;
        for (int i = 0; i < 70 && status == ZB_OK; ++i) status = ZB_VarString_PutStr(&vs, chunk.c_str());
        EXPECT_EQ(status, ZB_STATUS_OUT_OF_MEMORY);
        EXPECT_GT(vs.capacity, 0xFFFF - ZB_VARSTRING_GROWTH);
        EXPECT_EQ(vs.length, vs.capacity - 1);
        EXPECT_EQ(std::strlen(ZB_VarString_GetString(&vs)), vs.length);
        ZB_VarString_Free(&vs);
    }
}

// Decimals of both signs and none: zero has no sign.
TEST_F(ManagedVarString, DecimalsOfEverySign) {
    for (int32_t v : {0, 7, -7, 2147483647, -2147483647 - 1}) {
        ZB_VarString_PutDecimal(&vs, v);
        ZB_VarString_PutChar(&vs, ' ');
    }
    EXPECT_EQ(text(), "0 7 -7 2147483647 -2147483648 ");
}

// Space runs count modulo 256.
TEST_F(ManagedVarString, SpaceRunsCountModulo256) {
    for (uint32_t n : {0u, 5u, 200u, 255u, 256u, 300u}) {
        ZB_VarString_PutSpaces(&vs, n);
        ZB_VarString_PutChar(&vs, '|');
    }
    EXPECT_EQ(text(), "|" + std::string(5, ' ') + "|" + std::string(200, ' ') + "|" + std::string(255, ' ') + "||" +
                          std::string(44, ' ') + "|");
}

TEST_F(ManagedVarString, Puts) {
    ZB_VarString_PutStrN(&vs, "abcdef", 3);
    ZB_VarString_PutStrN(&vs, "xy", 10); // stops at the zero byte
    ZB_VarString_PutStr(&vs, nullptr);
    ZB_VarString_PutStrN(&vs, "q", 0);
    ZB_VarString_PutChar(&vs, '|');
    ZB_VarString_PutStrEscaped(&vs, "a\nb\r");
    ZB_VarString_PutChar(&vs, '|');
    const uint8_t bytes[] = {0, '\n', 'c', '\r'};
    ZB_VarString_PutBytesEscaped(&vs, bytes, 4);
    ZB_VarString_PutChar(&vs, '|');
    ZB_VarString_PutSpaces(&vs, 258); // modulo 256
    ZB_VarString_PutSpaces(&vs, 256);
    ZB_VarString_PutChar(&vs, '|');
    ZB_VarString_PutHex(&vs, 0x12345678, 3);
    ZB_VarString_PutChar(&vs, ' ');
    ZB_VarString_PutHex(&vs, 0xAB, 0);
    ZB_VarString_PutChar(&vs, ' ');
    ZB_VarString_PutHex(&vs, 0xAB, 9);
    ZB_VarString_PutChar(&vs, ' ');
    ZB_VarString_PutDecimal(&vs, INT32_MIN);
    ZB_VarString_PutChar(&vs, ' ');
    ZB_VarString_PutUnsigned(&vs, 4000000000u);
    EXPECT_EQ(text(), "abcxy|a<lf>b<cr>|<null><lf>c<cr>|  |678 000000AB 000000AB -2147483648 4000000000");
}

TEST_F(ManagedVarString, WideTextGrowsAcrossConversions) {
    // 40 three-byte characters: the converter runs out of room several times.
    std::u16string wide(40, u'\u20AC');
    ASSERT_EQ(ZB_VarString_PutWideStr(&vs, reinterpret_cast<const uint16_t*>(wide.c_str()), 1000), ZB_OK);
    std::string want;
    for (int i = 0; i < 40; ++i) want += "\xE2\x82\xAC";
    EXPECT_EQ(text(), want);
}

TEST(FixedVarString, CutsSilentlyAtCapacity) {
    char buffer[8];
    std::memset(buffer, 'X', sizeof(buffer));
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, buffer, 6);
    EXPECT_EQ(ZB_VarString_PutStr(&vs, "abcdefgh"), ZB_OK);
    EXPECT_EQ(vs.length, 5);
    EXPECT_EQ(ZB_VarString_PutChar(&vs, 'z'), ZB_OK);
    EXPECT_EQ(ZB_VarString_Printf(&vs, "%d", 12345), ZB_OK);
    EXPECT_STREQ(ZB_VarString_GetString(&vs), "abcde");
    EXPECT_EQ(buffer[6], 'X');
}

TEST(FixedVarString, WideTextIsCutWholeCharacters) {
    char buffer[6];
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, buffer, sizeof(buffer));
    const uint16_t wide[] = {'a', 0x20AC, 0x20AC, 0};
    EXPECT_EQ(ZB_VarString_PutWideStr(&vs, wide, 10), ZB_OK);
    EXPECT_STREQ(ZB_VarString_GetString(&vs), "a\xE2\x82\xAC");
}

TEST(FixedVarString, GetStringNeverWritesPastTheBuffer) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    char guard = 'G';
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, buffer, sizeof(buffer));
    vs.length = 4; // corrupted by a caller: not below capacity
    char* text = ZB_VarString_GetString(&vs);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(guard, 'G');
}

TEST(FixedVarString, FreeOfFixedLeavesBufferAlone) {
    char buffer[4];
    ZB_VarString vs;
    ZB_VarString_InitFixed(&vs, buffer, sizeof(buffer));
    ZB_VarString_Free(&vs);
    EXPECT_EQ(vs.buffer, nullptr);
    EXPECT_EQ(vs.capacity, 0);
    EXPECT_EQ(ZB_VarString_GetString(&vs), nullptr);
}

} // namespace
