// What the core relies on of the least controller object while no chipset
// has vendor command methods.
#include "bluetooth/stack/vsc/vsc.h"

#include <gtest/gtest.h>

namespace {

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
    ZB_VSC_FUNCTIONS = {};  // no chipset selected
    EXPECT_EQ(BT_VSC_SetTraceMode(3, nullptr), BT_VSC_NOT_IMPLEMENTED_ERROR);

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
