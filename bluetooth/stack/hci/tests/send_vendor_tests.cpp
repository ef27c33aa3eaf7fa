// What the core relies on of the vendor-command layer: the family status
// hooks, the first family's matcher, and the controller object's contract
// while no chipset has vendor commands.
#include "bluetooth/stack/hci/zb_hci_vendor.h"

#include <gtest/gtest.h>

namespace {

TEST(VendorHooks, FirstFamilyCountsOnlySuccessOfCommandFieldZero) {
    struct {
        ZB_STATUS status;
        uint16_t opcode;
        uint8_t expected;
    } const cases[] = {
        {ZB_OK, 0xFC00, 1},
        {ZB_OK, 0xFC4E, 0},
        {ZB_OK, 0x0C00, 1},  // the command field alone decides
        {ZB_HCIERR_UNKNOWN_HCI_COMMAND, 0xFC00, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZB_VSC_FirstFamilyStatusHook(c.status, c.opcode, 0xFF), c.expected) << std::hex << c.opcode;
        EXPECT_EQ(ZB_VSC_SecondFamilyStatusHook(c.status, c.opcode, 0x01), 0);
    }
}

TEST(VendorHooks, FirstFamilyMatcherPeeksAtTheSubcodeOfFCE9Only) {
    uint8_t bytes[2] = {0x07, 0x00};
    ZB_ByteStream bs;
    ByteStream_Init(bs, bytes, sizeof bytes);
    ByteStream_Open(bs, BYTESTREAM_READ);
    EXPECT_TRUE(ZB_VSC_FirstFamilyMatcher(&bs, 0xFCE9, 0x07));
    EXPECT_FALSE(ZB_VSC_FirstFamilyMatcher(&bs, 0xFCE9, 0x08));
    EXPECT_EQ(ByteStream_GetPos(bs), 0) << "the decoder reads the same bytes afterwards";
    EXPECT_TRUE(ZB_VSC_FirstFamilyMatcher(&bs, 0xFC4E, 0x08));
    ByteStream_SetSize(bs, 0);
    EXPECT_FALSE(ZB_VSC_FirstFamilyMatcher(&bs, 0xFCE9, 0x07)) << "no return parameters";
    EXPECT_FALSE(ZB_VSC_FirstFamilyMatcher(nullptr, 0xFCE9, 0x07));
}

TEST(VendorController, ContractWithoutVendorCommands) {
    EXPECT_EQ(kelp::BluetoothController::instance(), nullptr);
    kelp::BluetoothController* c = kelp::BluetoothController::create(2000);
    ASSERT_EQ(kelp::BluetoothController::instance(), c);
    EXPECT_TRUE(c->isSecondFamily());
    EXPECT_FALSE(c->isFirstFamily());
    EXPECT_STREQ(kelp::BluetoothController::commandName(124), "Unknown VSC");
    EXPECT_EQ(c->writeHostLocalState(1, true), kelp::BT_VSC_RESULT_NOT_SUPPORTED);
    uint16_t stats[4] = {1, 1, 1, 1};
    EXPECT_EQ(c->readProfilingStats(false, stats), kelp::BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(stats[2], 0) << "outputs are cleared";
    EXPECT_NE(BT_VSC_SetTraceMode(3, nullptr), 0u);

    c->setCommandPending(kelp::kVscCoreDump);
    EXPECT_TRUE(c->isCommandPending(kelp::kVscCoreDump));
    c->clearCommandPending(kelp::kVscCoreDump);
    EXPECT_FALSE(c->isCommandPending(kelp::kVscCoreDump));
    EXPECT_FALSE(c->isCommandPending(500));

    struct {
        uint32_t chip;
        bool streams;
    } const chips[] = {{10, false}, {11, true}, {12, false}, {13, true}, {1999, true}, {2000, false}};
    for (const auto& k : chips) {
        EXPECT_EQ(kelp::BluetoothController(k.chip).supportsFirmwareLogStreaming(), k.streams) << k.chip;
    }

    const char* version = nullptr;
    EXPECT_EQ(kelp::ControllerPlatform::instance()->getFirmwareVersion(&version), 203);
    kelp::ControllerPlatform::instance()->setFirmwareVersion("22.3.1");
    EXPECT_EQ(kelp::ControllerPlatform::instance()->getFirmwareVersion(&version), 0);
    EXPECT_STREQ(version, "22.3.1");
}

} // namespace
