#include "bluetooth/stack/l2cap/l2cap.h"

#include <gtest/gtest.h>

#include <string>

#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_varstring.h"

namespace {

void indication(uint16_t, const uint8_t*, uint16_t) {}

struct InitCase {
    const char* name;
    ZB_STATUS (*init)(const void*);
};

class ModuleInit : public ::testing::TestWithParam<InitCase> {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
    }
};

// A second initialisation is refused; a stack restart (flags cleared) may
// initialise again.
TEST_P(ModuleInit, SecondInitAnswersAlreadyInitializedUntilFlagsAreCleared) {
    EXPECT_EQ(GetParam().init(nullptr), ZB_OK);
    EXPECT_EQ(GetParam().init(nullptr), ZB_STATUS_ALREADY_INITIALIZED);
    ZB_InitFlags_Clear();
    EXPECT_EQ(GetParam().init(nullptr), ZB_OK);
}

INSTANTIATE_TEST_SUITE_P(L2cap, ModuleInit,
                         ::testing::Values(InitCase{"L2CAP", ZB_L2CAP_Init},
                                           InitCase{"SDPServer", ZB_SDPServer_Init}),
                         [](const auto& info) { return std::string(info.param.name); });

class L2capRegister : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    }
};

TEST_F(L2capRegister, RefusesMissingCallbackDuplicatesAndOverflow) {
    EXPECT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_ATT, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_ATT, indication), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_ATT, indication), ZB_STATUS_PSM_ALREADY_REGISTERED);
    // The default configuration allows 32 PSMs.
    ZB_STATUS last = ZB_OK;
    int accepted = 1;
    for (uint16_t psm = 0x1001; last == ZB_OK && psm < 0x1101; psm += 2) {
        last = ZB_L2CAP_Register(psm, indication);
        if (last == ZB_OK) ++accepted;
    }
    EXPECT_EQ(last, ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(accepted, 32);
}

TEST_F(L2capRegister, RestartForgetsRegistrations) {
    ASSERT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_ATT, indication), ZB_OK);
    ZB_InitFlags_Clear();
    ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_ATT, indication), ZB_OK);
}

TEST(L2capTransmit, NothingQueuedAndWakeSucceeds) {
    EXPECT_FALSE(ZB_L2CAP_TxQueueHasData());
    EXPECT_EQ(ZB_L2CAP_WakeTxThread(), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_TerminateTx(ZB_STATUS_NOT_INITIALIZED), ZB_OK);
}

// --- Data element text ---------------------------------------------------------------

std::string print(const ZB_DataElement& e, int indent = 0, ZB_STATUS* status = nullptr) {
    ZB_VarString vs{};
    EXPECT_EQ(ZB_VarString_Alloc(&vs, 16), ZB_OK);
    ZB_STATUS s = ZB_DataElement_Print(&vs, &e, indent);
    if (status) *status = s;
    std::string text = ZB_VarString_GetString(&vs);
    ZB_VarString_Free(&vs);
    return text;
}

ZB_DataElement uuid16(uint16_t v) {
    ZB_DataElement e{};
    e.type = ZB_DE_UUID;
    e.size = 2;
    e.value.u16 = v;
    return e;
}

TEST(DataElementPrint, ScalarElements) {
    static const uint8_t base[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    static const uint8_t addr[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    ZB_DataElement u8{};
    u8.type = ZB_DE_UINT;
    u8.size = 1;
    u8.value.u8 = 0x2A;
    ZB_DataElement s16{};
    s16.type = ZB_DE_SINT;
    s16.size = 2;
    s16.value.u16 = 0xFFFE;
    ZB_DataElement u128{};
    u128.type = ZB_DE_UUID;
    u128.size = 16;
    u128.value.bytes = base;
    ZB_DataElement text{};
    text.type = ZB_DE_TEXT;
    text.size = 3;
    text.value.text = "abcdef"; // only size bytes count
    ZB_DataElement yes{};
    yes.type = ZB_DE_BOOL;
    yes.size = 1;
    yes.value.u8 = 1;
    ZB_DataElement nil{};
    ZB_DataElement bd{};
    bd.type = ZB_DE_BDADDR;
    bd.size = 6;
    bd.value.bytes = addr;

    struct Case {
        ZB_DataElement e;
        const char* expected;
    } cases[] = {
        {uuid16(0x1101), "<uuid16 0x1101/>\n"},
        {u8, "<uint8 0x2A/>\n"},
        {s16, "<sint16 -2/>\n"},
        {u128, "<uuid128 0000110100001000800000805F9B34FB/>\n"},
        {text, "<text \"abc\"/>\n"},
        {yes, "<true/>\n"},
        {nil, "<null/>\n"},
        {bd, "<bdaddr 00:1B:DC:01:02:03/>\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(print(c.e), c.expected);
    }
}

TEST(DataElementPrint, NestedSequenceIsIndented) {
    ZB_DataElement inner[2] = {uuid16(0x0100), uuid16(0x0003)};
    ZB_DataElement seq{};
    seq.type = ZB_DE_SEQ;
    seq.size = 2;
    seq.value.elements = inner;
    ZB_DataElement outer{};
    outer.type = ZB_DE_ALT;
    outer.size = 1;
    outer.value.elements = &seq;
    EXPECT_EQ(print(outer, 1),
              " <alt\n"
              "   <seq\n"
              "     <uuid16 0x0100/>\n"
              "     <uuid16 0x0003/>\n"
              "   />\n"
              " />\n");
}

TEST(DataElementPrint, RefusesBadInput) {
    ZB_DataElement bad{};
    bad.type = 42;
    ZB_STATUS status = ZB_OK;
    print(bad, 0, &status);
    EXPECT_EQ(status, ZB_DATAELEM_INVALID_TYPE_ERROR);

    ZB_DataElement badUuid = uuid16(1);
    badUuid.size = 3;
    print(badUuid, 0, &status);
    EXPECT_EQ(status, ZB_DATAELEM_INVALID_TYPE_ERROR);

    ZB_VarString vs{};
    ZB_DataElement ok = uuid16(1);
    EXPECT_EQ(ZB_DataElement_Print(nullptr, &ok, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_DataElement_Print(&vs, nullptr, 0), ZB_STATUS_INVALID_PARAMETERS);
}

// A fixed var-string stops taking characters when full; the print still
// succeeds and never writes past the buffer.
TEST(DataElementPrint, FixedBufferTruncates) {
    char buffer[8];
    ZB_VarString vs{};
    ZB_VarString_InitFixed(&vs, buffer, sizeof buffer);
    ZB_DataElement e = uuid16(0x1101);
    EXPECT_EQ(ZB_DataElement_Print(&vs, &e, 0), ZB_OK);
    EXPECT_EQ(std::string(ZB_VarString_GetString(&vs)), "<uuid16");
}

} // namespace
