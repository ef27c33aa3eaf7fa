// The daemon's selection of its controller: BT_CHIP, else the device
// type's questions, once per process.
#include "bluetooth/server/controller/bluetooth_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

using namespace tessel;

// ---- Controller selection ----------------------------------------------------------------------

void describeProduct(const char* productType) {
    auto traits = prim::dict({});
    if (productType) traits->set("ProductType", productType);
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", traits}})));
}

TEST(ControllerSelection, EnvironmentAndDeviceType) {
    struct Case {
        const char* btChip;
        const char* productType;
        std::optional<uint32_t> chipset;
    };
    const Case cases[] = {
        {"QMX BT", "Phone9,1", 2000},  // the override wins on any hardware
        {"QMX BT", nullptr, 2000},
        {"qmx bt", "Phone9,1", 3},     // any other value is ignored
        {"QMX", "Phone7,2", 1},
        {nullptr, "Phone12,1", 11},
        {nullptr, "Watch6,1", 13},
        {nullptr, "Watch5,1", 11},     // late question, after the 13s
        {nullptr, "Toaster1,1", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.btChip)
            ::setenv("BT_CHIP", c.btChip, 1);
        else
            ::unsetenv("BT_CHIP");
        describeProduct(c.productType);
        EXPECT_EQ(SelectControllerChipset(), c.chipset)
            << (c.btChip ? c.btChip : "-") << " / " << (c.productType ? c.productType : "-");
    }
    ::unsetenv("BT_CHIP");
    // The product type would pick the controller of every fresh process
    // that a later case starts in this root.
    describeProduct(nullptr);
}

// The controller is picked once a process: these cases run in processes of
// their own, since other cases make the controller too.
TEST(ControllerSelection, UnknownHardwareGivesNoControllerEveryTime) {
    testing::inFreshProcess([] {
        ::unsetenv("BT_CHIP");
        describeProduct("Toaster1,1");
        EXPECT_EQ(BluetoothController::create(), nullptr);
        EXPECT_EQ(BluetoothController::create(), nullptr);
        EXPECT_FALSE(ControllerChipsetId().has_value());
    });
}

TEST(ControllerSelection, CreatesTheSelectedControllerOnce) {
    testing::inFreshProcess([] {
        ::setenv("BT_CHIP", "QMX BT", 1);
        BluetoothController* c = BluetoothController::create();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->chipsetId, 2000u);
        EXPECT_EQ(BluetoothController::instance(), c);
        ::unsetenv("BT_CHIP");
        describeProduct("Phone9,1");
        // The selection ran once: the chipset never changes in the process.
        EXPECT_EQ(BluetoothController::create(), c);
        EXPECT_EQ(ControllerChipsetId(), 2000u);
    });
}

} // namespace
} // namespace kelp
