// A lock-state change after the first reading ends the diagnostics mode
// through the real check-out (a recorded reboot); the first reading never
// does. The check-out is once per process, so the case starts from none.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "diagmode/shell/gnt_status_bar_state_aggregator.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/lockvault/lockvault.h"
#include "platform/runloop/runloop.h"

namespace gantry {
namespace {

using namespace std::chrono_literals;
using namespace tessel;

TEST(StatusBarLockSystemTest, FirstReadingIsKeptAndAChangeChecksOut) {
    GNTSystem::resetCheckOutForTesting();
    for (auto first : {lockvault::kLockStateUnlocked, lockvault::kLockStateLocked}) {
        SCOPED_TRACE(int(first));
        ASSERT_TRUE(lockvault::setLockState(first));
        GNTWiFiManager wifi;
        auto aggregator = std::make_shared<GNTStatusBarStateAggregator>(wifi);
        aggregator->start();
        // The same state again is no change.
        ASSERT_TRUE(lockvault::setLockState(first));
        runloop::RunLoop::main().runUntil([] { return false; }, 300ms);
        EXPECT_FALSE(GNTSystem::checkedOut());
        if (first == lockvault::kLockStateLocked) {
            ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
            ASSERT_TRUE(runloop::RunLoop::main().runUntil([] { return GNTSystem::checkedOut(); }, 20s));
            EXPECT_FALSE(aggregator->statusBarData().itemIsEnabled[kGNTStatusBarItemLock]);
        }
    }
}

} // namespace
} // namespace gantry
