// The process allow-list for the life of the shell: a process outside it
// that the scene manager starts ends the diagnostics mode through the
// check-out (a recorded reboot), while the diagnostics application's
// service processes run. The check-out is once per process, so each case
// starts from none.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_system.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/runloop/runloop.h"

namespace gantry {
namespace {

using namespace std::chrono_literals;
using namespace tessel;

bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    return runloop::RunLoop::main().runUntil(condition, timeout);
}

// Starts `bundleID` the way the platform starts an application: through
// the scene manager, not through the shell.
foredeck::FDProcessPtr startThroughTheSceneManager(const std::string& bundleID) {
    EXPECT_TRUE(foredeck::registerApplication({bundleID, "/bin/sleep", {"30"}}));
    bool done = false, ok = false;
    auto tx = foredeck::FDApplicationSceneUpdateTransaction::create(bundleID, nullptr);
    tx->setCompletionBlock([&](bool success) {
        ok = success;
        done = true;
    });
    tx->begin();
    EXPECT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    return tx->process();
}

class AppAllowListSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        GNTSystem::resetCheckOutForTesting();
        GNTAppManager::sharedInstance();
    }
    void TearDown() override { foredeck::FDProcessManager::sharedInstance().resetForTesting(); }
};

TEST_F(AppAllowListSystemTest, ProcessOutsideTheAllowListChecksOutAndReboots) {
    ASSERT_FALSE(GNTSystem::checkedOut());
    auto intruder = startThroughTheSceneManager("com.example.intruder");
    ASSERT_TRUE(intruder);
    ASSERT_TRUE(runMainUntil([] { return GNTSystem::checkedOut(); }));
    EXPECT_TRUE(intruder->isRunning()) << "not killed first: the reboot ends everything";
    EXPECT_FALSE(intruder->termination().has_value());
}

TEST_F(AppAllowListSystemTest, ServiceProcessesOfTheDiagnosticsApplicationRun) {
    auto service = startThroughTheSceneManager("com.corvex.DiagnosticsService.logger");
    auto main = startThroughTheSceneManager(kGNTDiagnosticsBundleID);
    ASSERT_TRUE(service && main);
    // The process check has seen both once their additions reached the main queue.
    runloop::RunLoop::main().runUntil([] { return false; }, 500ms);
    EXPECT_FALSE(GNTSystem::checkedOut());
    EXPECT_TRUE(service->isRunning());
    EXPECT_TRUE(main->isRunning());
}

} // namespace
} // namespace gantry
