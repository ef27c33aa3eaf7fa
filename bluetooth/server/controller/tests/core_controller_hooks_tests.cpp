// The core's managers reach the controller object, its selection and the
// controller platform only through the core's controller hooks.
#include "bluetooth/server/core/controller_hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/singletons.h"
#include "platform/prefs/prefs.h"

namespace kelp {
namespace {

using namespace tessel;

// Without the hooks the core sees no controller and a platform with no
// hardware; installed, the answers are the controller's own.
TEST(CoreControllerHooks, TheCoresCallsReachTheControllerOnlyOnceInstalled) {
    // The daemon's selection runs once a process; run it first, so that it
    // cannot replace the controller made here.
    BluetoothController::create();
    BluetoothController* controller = BluetoothController::create(2000);
    ASSERT_NE(controller, nullptr);
    ControllerPlatform* platform = ControllerPlatform::instance();
    platform->setFirmwareText("22.3.1");
    auto domain = prefs::Domain::open(kKelpservDomain).value();
    ASSERT_TRUE(domain->setValue(kDefaultPoweredStateKey, "on"));
    ASSERT_TRUE(domain->synchronize());
    std::string firmware;

    SetCoreControllerHooks({});
    EXPECT_EQ(CoreControllers::instance(), nullptr);
    EXPECT_EQ(CoreControllers::create(), nullptr);
    EXPECT_FALSE(ControllerChipsetId().has_value());
    EXPECT_STREQ(CoreControllers::vscName(kVscCoreDump), "Unknown VSC");
    // No hardware to boot, so the power manager's boot loop ends.
    EXPECT_EQ(CoreControllers::boot(), kScriptNoHardwareMatch);
    EXPECT_EQ(CoreControllers::powerOn(), kScriptFailed);
    EXPECT_EQ(CoreControllers::powerOff(), kScriptFailed);
    EXPECT_EQ(CoreControllers::reset(), kScriptFailed);
    EXPECT_EQ(CoreControllers::firmwareVersion(firmware), kControllerPlatformUnsupported);
    EXPECT_EQ(firmware, "");
    EXPECT_FALSE(CoreControllers::defaultPoweredState());
    EXPECT_NE(CoreControllers::setDefaultPoweredState(0), 0);
    EXPECT_EQ(domain->getString(kDefaultPoweredStateKey), "on") << "the state was stored without the hooks";
    EXPECT_NE(CoreControllers::setDefaultAirplaneModePowerState(1), 0);
    EXPECT_FALSE(CoreControllers::defaultAirplaneModePowerState());
    // Fault recovery's answer of a command leaves the controller's pending
    // mark alone when it cannot reach the controller.
    controller->markPending(kVscCoreDump);
    VscCommandCompleted(ZB_OK, kVscCoreDump);
    EXPECT_TRUE(controller->isPending(kVscCoreDump));

    InstallCoreControllerHooks();
    EXPECT_EQ(CoreControllers::instance(), controller);
    EXPECT_EQ(ControllerChipsetId(), 2000u);
    EXPECT_STREQ(CoreControllers::vscName(kVscCoreDump), BluetoothController::vscName(kVscCoreDump));
    EXPECT_STRNE(CoreControllers::vscName(kVscCoreDump), "Unknown VSC");
    ASSERT_EQ(CoreControllers::firmwareVersion(firmware), 0);
    EXPECT_EQ(firmware, "22.3.1");
    EXPECT_TRUE(CoreControllers::defaultPoweredState());
    EXPECT_EQ(CoreControllers::setDefaultPoweredState(0), 0);
    EXPECT_EQ(domain->getString(kDefaultPoweredStateKey), "off");
    EXPECT_FALSE(platform->defaultPoweredState());
    EXPECT_EQ(CoreControllers::setDefaultAirplaneModePowerState(1), 0);
    EXPECT_TRUE(platform->defaultAirplaneModePowerState());
    VscCommandCompleted(ZB_OK, kVscCoreDump);
    EXPECT_FALSE(controller->isPending(kVscCoreDump));

    // Any other value removes the keys, as the test found them.
    CoreControllers::setDefaultPoweredState(2);
    CoreControllers::setDefaultAirplaneModePowerState(2);
    platform->setFirmwareText("");
}

} // namespace
} // namespace kelp
