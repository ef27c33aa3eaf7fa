/*
 * Drives the idle sleep manager against the platform's backlight, idle timer, HID lock and power
 * assertions, and checks the state that reaches them. Much of that state belongs to the process
 * and not to one manager, so the fixture resets it before and after each test. Tests that need a
 * working idle timer first have the platform announce that it may be set, then build the manager.
 * Immediate effects are checked straight after a call, while delayed ones are awaited by running
 * the main loop. Local notifications are recorded separately, to check their order or their
 * absence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/reardeck/reardeck_user_events.h"
#include "platform/runloop/runloop.h"

namespace gantry {
namespace {

using namespace tessel;
using namespace std::chrono_literals;

// The local notifications of the manager, in the order posted.
class Posted {
public:
    // Records from construction on, so where a test makes it matters. Made before the manager it
    // catches the undim pair posted at start; made after, it leaves that pair out.
    Posted() {
        for (const char* name : {kGNTScreenWillDimNotification, kGNTScreenDidDimNotification,
                                 kGNTScreenWillUndimNotification, kGNTScreenDidUndimNotification,
                                 kGNTDidWakeFromSleepNotification})
            gnd::GndNotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const gnd::GndNotification& n) { names.push_back(n.name); });
    }
    // The observer block captures this object, so it has to be removed before the object goes.
    ~Posted() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> names;
};

// Asks the platform's own list, which checks the manager's noIdleSleepAssertionHeld() against an
// independent source.
bool assertionHeld(const std::string& name) {
    for (const auto& a : deviceports::listAssertions())
        if (a.name == name) return true;
    return false;
}

// Returns false when the limit passes first, so callers assert the result instead of hanging.
bool spin(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return runloop::RunLoop::main().runUntil(condition, limit);
}

class IdleSleepManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests run the main loop on their own thread, so that thread is declared the main one
        // before a manager exists.
        runloop::RunLoop::setMainThread();
        reardeck::resetUserEventsForTesting();
        GNTIdleSleepManager::resetProcessStateForTesting();
    }
    void TearDown() override {
        // The manager goes first, so that it cannot act on the state once it has been reset.
        manager.reset();
        GNTIdleSleepManager::resetProcessStateForTesting();
        reardeck::resetUserEventsForTesting();
    }
    // A manager the platform has said may set the idle timer.
    void makeReadyManager() {
        // Announced before the manager is made, so permission is there at once and no loop run is
        // needed. A manager that already exists learns of it only through the main loop, as the
        // test of the unset timer shows.
        ASSERT_TRUE(reardeck::announceSafeToResetIdleTimer());
        manager = std::make_unique<GNTIdleSleepManager>();
        ASSERT_TRUE(manager->allowIdleTimerToBeReset());
    }

    // Left empty by SetUp, so each test can arrange the platform's state before the manager is
    // made.
    std::unique_ptr<GNTIdleSleepManager> manager;
};

TEST_F(IdleSleepManagerTest, ItStartsLitWithIdleSleepPreventedAndTheUIUnlocked) {
    // Backlight, blanking and lock all start opposite to what is expected, so the checks can pass
    // only if making the manager changed them.
    reardeck::setBacklightFactor(0, 0, true);
    reardeck::setScreenBlanked(true);
    reardeck::setHIDUILockedState(true, 0);
    Posted posted;
    manager = std::make_unique<GNTIdleSleepManager>();
    EXPECT_FALSE(manager->isDisplayDim());
    EXPECT_FLOAT_EQ(reardeck::backlightFactor(), 1);
    EXPECT_FALSE(reardeck::isScreenBlanked());
    // Never locked by this process, yet the unlock reaches the platform.
    EXPECT_FALSE(reardeck::isHIDUILocked());
    EXPECT_EQ(GNTIdleSleepManager::idleSleepReasons(), std::set<std::string>{"backlight"});
    EXPECT_TRUE(GNTIdleSleepManager::noIdleSleepAssertionHeld());
    EXPECT_TRUE(assertionHeld(kGNTNoIdleSleepAssertionName));
    EXPECT_EQ(posted.names, (std::vector<std::string>{kGNTScreenWillUndimNotification, kGNTScreenDidUndimNotification}));
}

TEST_F(IdleSleepManagerTest, UntilThePlatformAllowsItTheIdleTimerStaysOff) {
    manager = std::make_unique<GNTIdleSleepManager>();
    EXPECT_FALSE(manager->allowIdleTimerToBeReset());
    // Before the announcement even an explicit reset leaves the timer in the off mode, with -1 for
    // the seconds.
    manager->resetIdleTimerAndUndim(true);
    EXPECT_EQ(reardeck::idleTimerSetting().mode, reardeck::kIdleTimerModeOff);
    EXPECT_EQ(reardeck::idleTimerSetting().seconds, -1);

    ASSERT_TRUE(reardeck::announceSafeToResetIdleTimer());
    ASSERT_TRUE(spin([&] { return manager->allowIdleTimerToBeReset(); }));
    // No second reset is requested here: the timer starts as a result of the announcement, and may
    // do so a little after permission shows.
    ASSERT_TRUE(spin([] { return reardeck::idleTimerSetting().running; }));
    EXPECT_EQ(reardeck::idleTimerSetting().mode, reardeck::kIdleTimerModeFromNow);
    EXPECT_EQ(reardeck::idleTimerSetting().seconds, GNTIdleSleepManager::kIdleTimerSeconds);
}

TEST_F(IdleSleepManagerTest, ResetModesFollowTheUndimRequest) {
    makeReadyManager();
    struct Case {
        bool undim;
        int32_t mode;
    };
    // A reset that undims counts the 30 seconds from now. One that does not undim counts from the
    // last user event, so time already spent idle is not given back.
    for (const auto& c : {Case{true, reardeck::kIdleTimerModeFromNow}, Case{false, reardeck::kIdleTimerModeFromLastUserEvent}}) {
        manager->resetIdleTimerAndUndim(c.undim);
        EXPECT_EQ(reardeck::idleTimerSetting().mode, c.mode) << c.undim;
        EXPECT_EQ(reardeck::idleTimerSetting().seconds, 30) << c.undim;
    }
}

TEST_F(IdleSleepManagerTest, DisabledReasonsKeepTheIdleTimerOff) {
    makeReadyManager();
    // Counting the calls is stricter than comparing settings: a needless repeat would leave the
    // same values but still raise the count.
    const auto resets = [] { return reardeck::idleTimerSetting().resets; };
    manager->setIdleTimerDisabledForReason(true, std::string("AppRequest"));
    EXPECT_EQ(reardeck::idleTimerSetting().seconds, -1);
    EXPECT_EQ(manager->idleTimerDisabledReasons(), std::set<std::string>{"AppRequest"});

    // The same reason again, an absent one removed, no reason at all:
    // nothing reaches the platform.
    const auto before = resets();
    manager->setIdleTimerDisabledForReason(true, std::string("AppRequest"));
    manager->setIdleTimerDisabledForReason(false, std::string("Other"));
    manager->setIdleTimerDisabledForReason(true, std::nullopt);
    EXPECT_EQ(resets(), before);

    // Removing the last reason starts the timer again, counting from now, without a separate
    // reset.
    manager->setIdleTimerDisabledForReason(false, std::string("AppRequest"));
    EXPECT_TRUE(manager->idleTimerDisabledReasons().empty());
    EXPECT_EQ(reardeck::idleTimerSetting().mode, reardeck::kIdleTimerModeFromNow);
    EXPECT_EQ(reardeck::idleTimerSetting().seconds, 30);
}

TEST_F(IdleSleepManagerTest, DimmingBlanksLocksAndLetsTheDeviceSleepASecondLater) {
    makeReadyManager();
    Posted posted;
    manager->dimDisplay();
    EXPECT_TRUE(manager->isDisplayDim());
    // Both notifications are posted within dimDisplay() itself, before the main loop runs. "Did
    // dim" therefore does not mean that the screen is blanked yet.
    EXPECT_EQ(posted.names, (std::vector<std::string>{kGNTScreenWillDimNotification, kGNTScreenDidDimNotification}));
    EXPECT_FLOAT_EQ(reardeck::backlightFactor(), 0);
    EXPECT_DOUBLE_EQ(reardeck::lastBacklightFadeSeconds(), GNTIdleSleepManager::kDimFadeSeconds);
    EXPECT_TRUE(reardeck::isHIDUILocked());
    // The timer is off while the display is dim; undimming starts it again.
    EXPECT_EQ(reardeck::idleTimerSetting().mode, reardeck::kIdleTimerModeOff);
    // Blanking waits a quarter of a second.
    EXPECT_FALSE(reardeck::isScreenBlanked());
    ASSERT_TRUE(spin([] { return reardeck::isScreenBlanked(); }));
    // The assertion is let go later than the blanking, so the device cannot idle-sleep until both
    // delays have passed.
    ASSERT_TRUE(spin([] { return !GNTIdleSleepManager::noIdleSleepAssertionHeld(); }));
    EXPECT_FALSE(assertionHeld(kGNTNoIdleSleepAssertionName));
    EXPECT_TRUE(GNTIdleSleepManager::idleSleepReasons().empty());

    // Dimming again does nothing.
    posted.names.clear();
    // The names were cleared first, so anything recorded now could come only from this second
    // call.
    manager->dimDisplay();
    EXPECT_TRUE(posted.names.empty());

    // Undimming has no delays: blanking, lock, backlight and assertion are all back before the
    // call returns.
    manager->undimDisplay();
    EXPECT_FALSE(manager->isDisplayDim());
    EXPECT_FALSE(reardeck::isScreenBlanked());
    EXPECT_FALSE(reardeck::isHIDUILocked());
    EXPECT_FLOAT_EQ(reardeck::backlightFactor(), 1);
    EXPECT_TRUE(GNTIdleSleepManager::noIdleSleepAssertionHeld());
}

TEST_F(IdleSleepManagerTest, UndimmingWithinTheSecondKeepsTheAssertion) {
    makeReadyManager();
    manager->dimDisplay();
    // Undims through the idle timer reset, where the previous test calls undimDisplay() directly.
    // Both the pending blanking and the pending release have to be called off.
    manager->resetIdleTimerAndUndim(true);
    EXPECT_FALSE(manager->isDisplayDim());
    // Past the blanking and the second: neither happens.
    runloop::RunLoop::main().runUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(GNTIdleSleepManager::noIdleSleepAssertionHeld());
    EXPECT_FALSE(reardeck::isScreenBlanked());
}

TEST_F(IdleSleepManagerTest, UndimmingWhileLitPostsNothing) {
    makeReadyManager();
    // Made after the manager, whose own start posts the undim pair and would spoil the check for
    // an empty list.
    Posted posted;
    manager->undimDisplay();
    EXPECT_TRUE(posted.names.empty());
}

TEST_F(IdleSleepManagerTest, UserEventsGoingIdleDimAndTheNextUndims) {
    // Set before the manager is made. With the usual 30 seconds the display would not dim within
    // the 10 seconds that spin() allows.
    GNTIdleSleepManager::setIdleTimerDurationForTesting(200ms);
    makeReadyManager();
    manager->resetIdleTimerAndUndim(true);
    ASSERT_TRUE(spin([&] { return manager->isDisplayDim(); }));
    EXPECT_TRUE(reardeck::isHIDUILocked());
    // One event both undims and starts the timer from now, with 200 ms given to the platform as
    // 0.2 seconds. That is why the display dims again with no further call.
    reardeck::userEventOccurred();
    ASSERT_TRUE(spin([&] { return !manager->isDisplayDim(); }));
    EXPECT_EQ(reardeck::idleTimerSetting().mode, reardeck::kIdleTimerModeFromNow);
    EXPECT_DOUBLE_EQ(reardeck::idleTimerSetting().seconds, 0.2);
    // And idle again 0.2 s later.
    ASSERT_TRUE(spin([&] { return manager->isDisplayDim(); }));
}

TEST_F(IdleSleepManagerTest, BootEnablesIdleSleepAndWakingIsAnnounced) {
    makeReadyManager();
    manager->enableIdleSleep();
    EXPECT_TRUE(manager->finishedBoot());
    EXPECT_NE(manager->rootDomainConnect(), 0u);
    // Read from the root domain itself, so these checks show that the values reached the platform
    // and not just the manager.
    auto root = deviceports::entryFromPath(deviceports::kRootDomainPath);
    ASSERT_TRUE(root.valid());
    EXPECT_TRUE(prim::equal(root.property("System Boot Complete"), prim::boolean(true)));
    EXPECT_EQ(root.intProperty("System Idle Seconds"), 1);
    EXPECT_TRUE(assertionHeld(kGNTEnableIdleSleepAssertionName));

    Posted posted;
    deviceports::SleepResult slept;
    // Sleeping runs on a thread of its own while this one keeps the main loop going, so the
    // manager can answer the sleep request. The empty notAnswered list shows that nobody was left
    // waiting.
    std::thread sleeper([&] { slept = deviceports::simulateSleep(deviceports::SleepKind::Forced, 10s); });
    ASSERT_TRUE(spin([&] { return deviceports::isSystemAsleep(); }));
    // The result is written by the other thread without a lock, so it may be read only after the
    // join.
    sleeper.join();
    EXPECT_TRUE(slept.slept);
    EXPECT_TRUE(slept.notAnswered.empty());
    std::thread waker([] { deviceports::simulateWake("test", 10s); });
    // The shell's shared manager, made by other cases of this program,
    // hears the same wake and may announce its own undim beside it.
    const auto woke = [&] {
        return std::count(posted.names.begin(), posted.names.end(), kGNTDidWakeFromSleepNotification) > 0;
    };
    EXPECT_TRUE(spin(woke)) << ::testing::PrintToString(posted.names);
    waker.join();
}

} // namespace
} // namespace gantry
