#include "bluetooth/stack/le/le_stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/le/tests/le_controller_with_le.h"
#include "bluetooth/stack/support/support.h"

namespace {

// No controller is initialised here.
class LeGap : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
    }

    le_test::ControllerWithLe controller_;
};

TEST_F(LeGap, InitTwiceAndTerminateStates) {
    EXPECT_EQ(LE_GAP_Terminate(), ZB_OK) << "never initialised";
    EXPECT_EQ(LE_GAP_Init(), ZB_OK);
    EXPECT_EQ(LE_GAP_Init(), ZB_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(LE_GAP_Terminate(), ZB_OK);
    EXPECT_EQ(LE_GAP_Terminate(), ZB_OK) << "state already cleared";
}

TEST_F(LeGap, TerminateWithStateButFlagClearedAnswersNotInitialized) {
    ASSERT_EQ(LE_GAP_Init(), ZB_OK);
    ZB_InitFlags_Clear();
    EXPECT_EQ(LE_GAP_Terminate(), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_GAP_Init(), ZB_OK);
    EXPECT_EQ(LE_GAP_Terminate(), ZB_OK);
}

TEST(LeUuid, WritesEachSizeInBothOrders) {
    ZB_UUID u16{};
    u16.size = 2;
    u16.value.uuid16 = 0x180D;
    ZB_UUID u32{};
    u32.size = 4;
    u32.value.uuid32 = 0x12345678;
    ZB_UUID u128{};
    u128.size = 16;
    for (int i = 0; i < 16; ++i) u128.value.uuid128[i] = static_cast<uint8_t>(i);

    uint8_t out[17];
    struct Case {
        const ZB_UUID* uuid;
        uint8_t order;
        std::vector<uint8_t> expected;
    } cases[] = {
        {&u16, ZB_UUID_BIG_ENDIAN, {0x18, 0x0D}},
        {&u16, ZB_UUID_LITTLE_ENDIAN, {0x0D, 0x18}},
        {&u32, ZB_UUID_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {&u32, ZB_UUID_LITTLE_ENDIAN, {0x78, 0x56, 0x34, 0x12}},
        {&u128, ZB_UUID_BIG_ENDIAN, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {&u128, ZB_UUID_LITTLE_ENDIAN, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        std::memset(out, 0xEE, sizeof out);
        ZB_UUID_Write(out, c.uuid, c.order);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0xEE) << "wrote past the UUID";
    }

    ZB_UUID bad{};
    bad.size = 3;
    std::memset(out, 0xEE, sizeof out);
    ZB_UUID_Write(out, &bad, ZB_UUID_BIG_ENDIAN);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(LeAddress, ReverseMovesTypeByteAndClearsEighth) {
    // type 1 first, then address bytes 0xA1..0xA6, junk in the eighth byte.
    uint64_t typed = 0xFF'A6A5A4A3A2A1'01ull;
    EXPECT_EQ(ZB_BdAddr_Reverse(typed), 0x00'01A1A2A3A4A5'A6ull);
    EXPECT_EQ(ZB_BdAddr_Reverse(ZB_BdAddr_Reverse(typed)), typed & 0x00FFFFFFFFFFFFFFull);
}

TEST(LeController, KeepsWhatTheInitialisationChainHandsOver) {
    const uint8_t states[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    LE_SetSupportedStates(states);
    LE_SetWhiteListSize(25);
    LE_SetAdvertisingTxPower(-4);
    EXPECT_EQ(LE_SetLocalDataLength(251, 2120, 251, 2120), ZB_OK);
    const LE_CONTROLLER_INFO* info = LE_GetControllerInfo();
    EXPECT_EQ(0, std::memcmp(info->supportedStates, states, 8));
    EXPECT_EQ(info->whiteListSize, 25);
    EXPECT_EQ(info->advertisingTxPower, -4);
    EXPECT_EQ(info->maxRxOctets, 251);
}

// The test commands check their arguments before anything is sent, and the
// end needs a running test.
TEST(LeTestMode, RefusesBadChannelsLengthsTypesAndAnEndWithoutATest) {
    LE_TestReset();
    EXPECT_EQ(LE_TestReceiverStart(40), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_TestTransmitterStart(40, 10, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_TestTransmitterStart(0, 38, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_TestTransmitterStart(0, 37, 8), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_TestEnd([](ZB_STATUS, uint16_t) {}), ZB_FAIL);
    EXPECT_EQ(LE_TestEnd(nullptr), ZB_FAIL);
}

} // namespace
