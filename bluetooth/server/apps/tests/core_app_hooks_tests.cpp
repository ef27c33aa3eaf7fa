// The core's debug settings, local device and stack manager reach the
// applications subsystem only through the core's application hooks.
#include "bluetooth/server/core/app_hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/stack/support/tests/log_since_case.h"

namespace kelp {
namespace {

using support_test::logCount;

class CoreAppHooksTest : public ::testing::Test {
protected:
    void SetUp() override { SetCoreAppHooks({}); }
    // As the test start left them, whatever the test did.
    void TearDown() override {
        InstallCoreAppHooks();
        AppManager::instance()->setBlacklist(false);
    }
};

TEST_F(CoreAppHooksTest, TheCoresCallsReachTheAppManagerOnlyOnceInstalled) {
    AppManager* apps = AppManager::instance();
    LocalDeviceBackend backend; // the local device's road to the prompt
    const std::string prompt = "Bluetooth power prompt for Sketchbook";
    const std::string report = "Controller problem report (kind 7): 3, component 12 Chip 1.2";

    CoreApps::setBlacklist(true);
    EXPECT_FALSE(apps->isBlacklist()) << "the blacklist reached the app manager without the hooks";
    EXPECT_FALSE(backend.showPowerPrompt("Sketchbook")) << "a prompt nobody offers is not shown";
    EXPECT_FALSE(CoreApps::reportControllerProblem(7, "3", "12", "Chip", "1.2"));
    EXPECT_EQ(logCount(prompt), 0u);
    EXPECT_EQ(logCount(report), 0u);

    InstallCoreAppHooks();
    CoreApps::setBlacklist(true);
    EXPECT_TRUE(apps->isBlacklist());
    CoreApps::setBlacklist(false);
    EXPECT_FALSE(apps->isBlacklist());
    EXPECT_TRUE(backend.showPowerPrompt("Sketchbook"));
    EXPECT_EQ(logCount(prompt), 1u);
    EXPECT_TRUE(CoreApps::reportControllerProblem(7, "3", "12", "Chip", "1.2"));
    EXPECT_EQ(logCount(report), 1u);
}

} // namespace
} // namespace kelp
