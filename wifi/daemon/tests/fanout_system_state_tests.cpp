// Lock, display, first unlock, sleep and wake, and the auto-join rule.
#include "wifi/daemon/tests/fanout_support.h"

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/foredeck/foredeck.h"
#include "platform/lockvault/lockvault.h"
#include "platform/netstate/preferences.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"

using namespace tessel;
using namespace fanout_test;

namespace {

class FanoutSystemStateTest : public FanoutTest {
protected:
    // A device that was unlocked once and whose manager has passed the first unlock.
    void unlockedDevice() {
        // Sets the unlock flag by hand instead of going through the lock handler, so the
        // first-unlock steps and their commands stay out of the case's record.
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        m->unlockedSinceBoot = 1;
        // Without the setting the auto-join rule refuses each request, as the "setting off" row of
        // AutoJoinRule shows.
        m->enable.setting = 1;
    }
};

} // namespace

// Checks the rule one condition at a time: after the row where everything allows, each refusing
// row differs from it in the condition it names. The end of the test then covers re-applying the
// rule and turning auto-join off.
TEST_F(FanoutSystemStateTest, AutoJoinRule) {
    struct Case {
        const char* name;
        uint8_t requested, setting, unlocked;
        int32_t wakeMode;
        // Matters in wake mode 2, where the rows expect a refusal for 0 and permission once bit
        // 0x10 is set.
        uint64_t appState;
        bool disablingClient;
        // state is the request after the setting, unlock and wake-mode checks; active also needs
        // the list of disabling clients to be empty. The last row separates them: state 1 is
        // remembered while active stays 0.
        uint8_t state, active;
    } cases[] = {
        {"all allow", 1, 1, 1, 1, 0, false, 1, 1},
        {"not requested", 0, 1, 1, 1, 0, false, 0, 0},
        {"setting off", 1, 0, 1, 1, 0, false, 0, 0},
        {"never unlocked", 1, 1, 0, 1, 0, false, 0, 0},
        {"wake mode 2 without app bit", 1, 1, 1, 2, 0, false, 0, 0},
        {"wake mode 2 with app bit", 1, 1, 1, 2, 0x10, false, 1, 1},
        {"disabling client", 1, 1, 1, 1, 0, true, 1, 0},
    };
    auto client = prim::make<WiFiClient>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        // Wiping the whole record puts active back to 0. Left at 1 by the first row, it would make
        // the "not requested" row send command 11.
        m->enable = {};
        m->enable.setting = c.setting;
        m->unlockedSinceBoot = c.unlocked;
        m->wakeMode = c.wakeMode;
        m->appState = c.appState;
        m->autoJoinDisablingClients.clear();
        if (c.disablingClient) m->autoJoinDisablingClients.add(client.get());
        __WiFiManagerSetEnableState(m.get(), c.requested);
        EXPECT_EQ(m->enable.state, c.state);
        EXPECT_EQ(m->enable.active, c.active);
        // Command 2 marks the step of active from 0 to 1; a state that is accepted but held back
        // by a client sends nothing.
        EXPECT_EQ(count(2), c.active ? 1 : 0);
        EXPECT_EQ(count(11), 0); // it was off already
    }
    // The client leaving and the rule re-applied turns auto-join on.
    m->autoJoinDisablingClients.clear();
    // Passes the remembered state, still 1 from the last row, so the rule is evaluated again
    // without a new request.
    __WiFiManagerSetEnableState(m.get(), m->enable.state);
    EXPECT_EQ(m->enable.active, 1);
    // Turning off sends command 11 once; a repeat changes nothing.
    sent.clear();
    __WiFiManagerSetEnableState(m.get(), 0);
    __WiFiManagerSetEnableState(m.get(), 0);
    // Compares the whole list, so an extra command of another kind from the second call would fail
    // too.
    EXPECT_EQ(kinds(), std::vector<int32_t>{11});
    EXPECT_EQ(logCount("Disabling automatic association"), 1u);
}

// The setting is not prepared here: the first call itself brings it to 1 with the preferences
// cleared. The second call must leave auto-join as it finds it.
TEST_F(FanoutSystemStateTest, StartUpEnableRunsOnce) {
    m->unlockedSinceBoot = 1;
    WiFiManagerEnable(m.get());
    EXPECT_EQ(m->enable.setting, 1);
    EXPECT_EQ(m->enable.active, 1);
    // Turned off in between, since a second start-up enable that did run would show as active 1.
    __WiFiManagerSetEnableState(m.get(), 0);
    WiFiManagerEnable(m.get());
    EXPECT_EQ(m->enable.active, 0);
}

TEST_F(FanoutSystemStateTest, CompanionAssistedEnableArmsItsTimer) {
    m->unlockedSinceBoot = 1;
    m->enable.setting = 1;
    m->companionAssisted.active = 1;
    // A day ahead, the timer cannot fire during the test, and a fire time close to now can only
    // come from being armed again.
    const auto far = runloop::Clock::now() + std::chrono::hours(24);
    m->companionAssisted.timer = runloop::Timer::create(far, runloop::Duration::zero(), [](runloop::Timer&) {});
    __WiFiManagerSetEnableState(m.get(), 1);
    EXPECT_TRUE(logContains("__WiFiManagerSetEnableInternal: start the priority autojoin timer ###START_CAAJ"));
    const auto next = m->companionAssisted.timer->nextFireTime();
    // Both bounds read the clock again after the call. A delay of 30 seconds, for example, passes
    // below 31 and leaves about 5 seconds for a slow run before the lower bound fails.
    EXPECT_LT(next, runloop::Clock::now() + std::chrono::seconds(31));
    EXPECT_GT(next, runloop::Clock::now() + std::chrono::seconds(25));
    EXPECT_EQ(count(2), 1);
}

// Both helpers send their type as the command's argument, but each has a condition under which it
// stays silent: no auto-join request for the retries, type 0 for the problematic networks.
TEST_F(FanoutSystemStateTest, RetryResetAndProblematicClearing) {
    int32_t type = 2;
    __WiFiManagerResetAutoJoinRetries(m.get(), type);
    EXPECT_EQ(count(8), 0); // auto-join not requested
    // The remembered request is enough: active is still 0 here and the retry command goes out all
    // the same.
    m->enable.state = 1;
    __WiFiManagerResetAutoJoinRetries(m.get(), type);
    ASSERT_EQ(last(8).kind, 8);
    EXPECT_EQ(last(8).value, 2);
    __WiFiManagerClearProblematicNetworks(m.get(), 0);
    EXPECT_EQ(count(16), 0);
    // Starts from the running state so that the move to idle, made along with command 16, is
    // visible.
    m->disassociationTimerState = kWiFiDisassociationTimerRunning;
    __WiFiManagerClearProblematicNetworks(m.get(), 3);
    EXPECT_EQ(last(16).value, 3);
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);
}

// Before the first unlock even a forced call sends no command 63 and leaves auto-join off, yet the
// new lock state is recorded.
TEST_F(FanoutSystemStateTest, LockBeforeTheFirstUnlockOnlyLogs) {
    m->enable.setting = 1;
    setState(m->lockToken, 1);
    // The second argument forces handling of an unchanged state; here the state changes from 0 to
    // 1 as well.
    __WiFiManagerHandleLockState(m.get(), 1);
    EXPECT_TRUE(logContains("Device has not been unlocked since boot"));
    EXPECT_EQ(m->lockState, 1u);
    EXPECT_EQ(m->unlockedSinceBoot, 0);
    EXPECT_EQ(m->enable.active, 0);
    EXPECT_EQ(count(63), 0);
}

TEST_F(FanoutSystemStateTest, FirstUnlockStepsRunOnce) {
    m->enable.setting = 1;
    m->wakeMode = 0;
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // A live registration, so the test can see that the first unlock cancels it and does not just
    // forget the number.
    int token = 0;
    ASSERT_EQ(notify::registerCheck(lockvault::kLockStatusNotification, &token), notify::kOK);
    m->lockvaultStatusToken = token;
    setState(m->lockToken, 0);
    // A new manager's lock state is already 0 and the token reads 0, so nothing changes. The
    // first-unlock steps therefore depend on the unlock flag, not on a change of state; the second
    // call finds the flag set.
    __WiFiManagerHandleLockState(m.get(), 0);
    __WiFiManagerHandleLockState(m.get(), 0);
    EXPECT_EQ(logCount("First unlock since launch"), 1u);
    EXPECT_EQ(m->unlockedSinceBoot, 1);
    EXPECT_EQ(m->enable.active, 1);
    EXPECT_EQ(m->lockvaultStatusToken, 0); // no longer observed
    // Asks the notification service itself: the token is dead there too, not merely cleared in the
    // manager.
    EXPECT_FALSE(notify::isValidToken(token));
    ASSERT_EQ(last(8).kind, 8);
    EXPECT_EQ(last(8).value, 2);
    EXPECT_EQ(count(63), 0); // the state did not change and nothing was forced
}

// A class C log file configured at boot cannot open before the first
// unlock; the first unlock applies the logging preferences again and opens it.
TEST_F(FanoutSystemStateTest, FirstUnlockOpensTheClassCLogFileConfiguredAtBoot) {
    // The same file as the "/Library/Logs/unlock-classc.log" written to the preferences below,
    // resolved under the root the tests use. The last checks compare the two.
    const std::filesystem::path file = tessel::paths::resolve("Library/Logs/unlock-classc.log");
    // A file left by an earlier run would make both existence checks meaningless.
    std::filesystem::remove(file);
    // File logging stays off for the other cases, which read the ring.
    struct LoggingOff {
        ~LoggingOff() { WiFiLoggingSetLogFile(nullptr, nullptr, false); }
    } off;
    // The guard above also runs when an ASSERT leaves the test early. This session is the
    // manager's own, the one the logging code is handed through the manager.
    m->wifiPreferences = netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
    ASSERT_TRUE(m->wifiPreferences);
    // A second session on the same file plays the program that changes the preferences; the commit
    // puts the keys where the manager's session can read them.
    auto writer = netstate::Preferences::create("other", kWiFiPreferencesFile);
    ASSERT_TRUE(writer->setValue("LoggingFileEnabled", true).ok());
    ASSERT_TRUE(writer->setValue("LoggingFileClassC", true).ok());
    ASSERT_TRUE(writer->setValue("LoggingFile", "/Library/Logs/unlock-classc.log").ok());
    ASSERT_TRUE(writer->commitChanges().ok());
    m->enable.setting = 1;
    m->wakeMode = 0;

    // At boot, before any unlock, the class C file is refused.
    WiFiLoggingApplyPreferences(m.get());
    EXPECT_FALSE(WiFiLoggingFileEnabledForTesting());
    EXPECT_FALSE(std::filesystem::exists(file));

    // The vault has to be unlocked before the handler runs, because the handler opens the log file
    // in the same call.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    setState(m->lockToken, 0);
    __WiFiManagerHandleLockState(m.get(), 0);
    EXPECT_EQ(m->unlockedSinceBoot, 1);
    EXPECT_TRUE(WiFiLoggingFileEnabledForTesting());
    EXPECT_EQ(WiFiLoggingCurrentFileForTesting(), file);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// In wake mode 0 a lock turns auto-join off unless wow is enabled. The retry intervals and
// schedule fall back to inactive either way.
TEST_F(FanoutSystemStateTest, LockingInWakeModeZero) {
    struct Case {
        uint8_t wow;
        uint8_t activeAfter;
    } cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.wow));
        unlockedDevice();
        m->wakeMode = 0;
        m->wow.enabled = c.wow;
        // The manager remembers unlocked while the token will read locked, so the call below sees
        // a real change and needs no force.
        m->lockState = 0;
        // Starts on the active pair; the fixture's default is the inactive one, which would hide
        // the switch.
        m->retryIntervals = m->retryIntervalsActive;
        m->retrySchedule = kWiFiRetryScheduleActive;
        // Auto-join has to be on beforehand, or activeAfter 0 would prove nothing for the first
        // row.
        __WiFiManagerSetEnableState(m.get(), 1);
        setState(m->lockToken, 1);
        __WiFiManagerHandleLockState(m.get(), 0);
        EXPECT_EQ(m->enable.active, c.activeAfter);
        EXPECT_EQ(m->retryIntervals.get(), m->retryIntervalsInactive.get());
        EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleInactive);
        // Command 63 carries the new lock state, here 1 for locked.
        EXPECT_EQ(last(63).value, 1);
        EXPECT_TRUE(logContains("User interaction DISABLED"));
    }
}

// The mirror of the lock case. Nothing requests auto-join beforehand, so active 1 at the end shows
// that the unlock itself asks for it.
TEST_F(FanoutSystemStateTest, UnlockInWakeModeZeroClearsDismissalAndSelectsActiveForForegroundApps) {
    unlockedDevice();
    m->wakeMode = 0;
    m->lockState = 1;
    // A non-zero application state at unlock selects the active intervals; the fixture starts on
    // the inactive ones.
    m->appState = 0x01;
    m->askToJoinDismissed = 1;
    setState(m->lockToken, 0);
    __WiFiManagerHandleLockState(m.get(), 0);
    EXPECT_EQ(m->askToJoinDismissed, 0u);
    EXPECT_EQ(m->enable.active, 1);
    EXPECT_EQ(m->retryIntervals.get(), m->retryIntervalsActive.get());
    // The unlock clears problematic networks with type 1 and resets the retries with type 2.
    EXPECT_EQ(last(16).value, 1);
    EXPECT_EQ(last(8).value, 2);
    EXPECT_TRUE(logContains("User interaction ENABLED"));
}

// Outside wake mode 0 the lock is still recorded and sent as command 63, but it clears no
// problematic networks. The unlock still sends 16 and 8.
TEST_F(FanoutSystemStateTest, LockIgnoredOutsideWakeModeZero) {
    unlockedDevice();
    m->wakeMode = 1;
    // The retry reset after the unlock is sent only while auto-join is requested, so the request
    // is set by hand.
    m->enable.state = 1;
    m->lockState = 0;
    setState(m->lockToken, 1);
    __WiFiManagerHandleLockState(m.get(), 0);
    EXPECT_EQ(last(63).value, 1);
    EXPECT_TRUE(logContains("Ignoring lock state manager->wakeMode 1"));
    EXPECT_EQ(count(16), 0);
    setState(m->lockToken, 0);
    __WiFiManagerHandleLockState(m.get(), 0);
    EXPECT_EQ(last(16).value, 1);
    EXPECT_EQ(last(8).value, 2);
    // An unchanged state without force does nothing more.
    sent.clear();
    __WiFiManagerHandleLockState(m.get(), 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(FanoutSystemStateTest, DisplayIgnoredInWakeModeZero) {
    unlockedDevice();
    m->wakeMode = 0;
    // The remembered display state is 0, so this is a change, and the missing commands come from
    // the wake mode alone.
    setState(m->displayToken, 1);
    __WiFiManagerHandleDisplayState(m.get(), 0);
    EXPECT_TRUE(logContains("Device display is ON"));
    EXPECT_TRUE(logContains("Ignoring display state"));
    EXPECT_TRUE(sent.empty());
}

// In wake mode 1 the display plays the part that the lock has in wake mode 0: off stops auto-join
// and selects the inactive schedule, on brings it back.
TEST_F(FanoutSystemStateTest, DisplayOffAndOnInWakeModeOne) {
    unlockedDevice();
    m->wakeMode = 1;
    // Remembered as on, so that reading 0 below counts as a change.
    m->displayState = 1;
    __WiFiManagerSetEnableState(m.get(), 1);
    setState(m->displayToken, 0);
    __WiFiManagerHandleDisplayState(m.get(), 0);
    EXPECT_TRUE(logContains("Device display is OFF"));
    EXPECT_EQ(m->enable.active, 0);
    EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleInactive);

    m->askToJoinDismissed = 1;
    setState(m->displayToken, 1);
    __WiFiManagerHandleDisplayState(m.get(), 0);
    EXPECT_EQ(m->enable.active, 1);
    EXPECT_EQ(m->askToJoinDismissed, 0u);
    EXPECT_EQ(last(8).value, 2);
    EXPECT_EQ(count(16), 0); // only wake mode 2 clears problematic networks here
    // Unchanged and not forced: nothing.
    sent.clear();
    __WiFiManagerHandleDisplayState(m.get(), 0);
    EXPECT_TRUE(sent.empty());
    // Forced in wake mode 2: problematic type 1, retry type 1.
    m->wakeMode = 2;
    // Not the 0x10 bit of the auto-join rule, so the retry type checked below belongs to a mode 2
    // display without it.
    m->appState = 0x02;
    // The display still reads 1, as before, so it is the force argument that makes the handler
    // act.
    __WiFiManagerHandleDisplayState(m.get(), 1);
    EXPECT_EQ(last(16).value, 1);
    EXPECT_EQ(last(8).value, 1);
}

// Sleep turns auto-join off and notes in autoJoinDisabledForSleep that it did so; power-on uses
// the note to turn it back on and then clears it.
TEST_F(FanoutSystemStateTest, SleepAndWake) {
    unlockedDevice();
    __WiFiManagerSetEnableState(m.get(), 1);
    ASSERT_EQ(m->enable.active, 1);
    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillSleep, 7);
    EXPECT_EQ(m->enable.active, 0);
    EXPECT_EQ(m->autoJoinDisabledForSleep, 1);
    ASSERT_EQ(last(58).kind, 58);
    // A command that was not sent would give an empty text, so "<null>" proves both that 77 went
    // out and that its string was null.
    EXPECT_EQ(last(77).text, "<null>");
    EXPECT_TRUE(logContains("System Sleep notification, Disabling auto-join"));

    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillPowerOn, 8);
    EXPECT_EQ(m->enable.active, 1);
    EXPECT_EQ(m->autoJoinDisabledForSleep, 0);
    EXPECT_TRUE(logContains("System Powered ON notification Re-enabling auto-join"));
    EXPECT_EQ(count(74), 1);
    EXPECT_EQ(last(57).text, std::string(m->wakeReason));
    auto k = kinds();
    // Positions in the list are send order: 74 has to precede the wake reason in 57.
    EXPECT_LT(std::find(k.begin(), k.end(), 74), std::find(k.begin(), k.end(), 57));
}

// When auto-join was off before the sleep there is nothing to restore: the note stays 0 and the
// return from sleep leaves it off. An active LPAS turns it on at power-on regardless.
TEST_F(FanoutSystemStateTest, SleepWhileOffStaysOffUnlessLpas) {
    unlockedDevice();
    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillSleep, 1);
    EXPECT_EQ(m->autoJoinDisabledForSleep, 0);
    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillNotSleep, 2);
    EXPECT_EQ(m->enable.active, 0);
    // A sleep that was called off has no wake reason, so 57 carries a null string.
    EXPECT_EQ(last(57).text, "<null>");
    m->lpasActive = 1;
    // Requested but not active, so the sleep has nothing to turn off and the enabling at power-on
    // comes from LPAS.
    m->enable.state = 1;
    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillSleep, 3);
    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillPowerOn, 4);
    EXPECT_EQ(m->enable.active, 1);
    EXPECT_TRUE(logContains("Enabling auto-join for LPAS"));
}

TEST_F(FanoutSystemStateTest, WakeReasonIsKeptAndBounded) {
    ASSERT_TRUE(deviceports::simulateSleep(deviceports::SleepKind::Forced).slept);
    // 300 characters exceed what the manager keeps: the reason is cut to 255 and still terminated,
    // since std::string below stops at the terminator.
    ASSERT_TRUE(deviceports::simulateWake(std::string(300, 'w')));
    __WiFiManagerSystemPowerCallback(m.get(), deviceports::kMessageSystemWillPowerOn, 1);
    EXPECT_EQ(std::string(m->wakeReason), std::string(255, 'w'));
    EXPECT_EQ(last(57).text, std::string(255, 'w'));
}

// The callback compares the layout's cellular policy with the one the manager holds and queues
// work for the run loop if they differ. Command 73 counts how often that work ran.
TEST_F(FanoutSystemStateTest, DisplayLayout) {
    unlockedDevice();
    __WiFiManagerForedeckDisplayCallback(m.get(), nullptr);
    EXPECT_TRUE(logContains("Foredeck Display Layout is Null!"));
    foredeck::DisplayLayout layout;
    layout.elements = {{"com.example.maps"}};
    __WiFiManagerForedeckDisplayCallback(nullptr, &layout);
    EXPECT_TRUE(logContains("null manager."));

    // A new policy (every application allowed) is performed on the run loop.
    __WiFiManagerForedeckDisplayCallback(m.get(), &layout);
    // Nothing may happen inside the callback itself; the command appears after the loop has run.
    EXPECT_EQ(count(73), 0);
    drainRunLoop();
    EXPECT_EQ(count(73), 1);
    EXPECT_EQ(m->appCellularDataPolicy, 1);
    // The same layout again: no work.
    __WiFiManagerForedeckDisplayCallback(m.get(), &layout);
    // Drained again so that work queued by mistake would have run and been counted.
    drainRunLoop();
    EXPECT_EQ(count(73), 1);
    // The control centre always re-runs the display handler.
    layout.elements.push_back({"com.corvex.control-center"});
    __WiFiManagerForedeckDisplayCallback(m.get(), &layout);
    drainRunLoop();
    EXPECT_EQ(count(73), 2);
    EXPECT_TRUE(logContains("Control Center launched"));
}

// The layout's failure and control-centre lines also reach the system log.
TEST_F(FanoutSystemStateTest, DisplayLayoutLinesAreCopiedToTheSystemLog) {
    unlockedDevice();
    using wifi_core_test::systemLogCount;
    // The fixture does not reset the system log, so the counts before the calls are the baseline.
    // The leading "]: " ties the message to the start of its text in the line.
    const size_t nullLayout = systemLogCount("]: Foredeck Display Layout is Null!");
    const size_t controlCenter = systemLogCount("]: Control Center launched");
    __WiFiManagerForedeckDisplayCallback(m.get(), nullptr);
    foredeck::DisplayLayout layout;
    layout.elements = {{"com.corvex.control-center"}};
    __WiFiManagerForedeckDisplayCallback(m.get(), &layout);
    drainRunLoop();
    EXPECT_EQ(systemLogCount("]: Foredeck Display Layout is Null!"), nullLayout + 1);
    EXPECT_EQ(systemLogCount("]: Control Center launched"), controlCenter + 1);
}

// An application whose cellular data policy denies data makes the policy 0;
// one with no recorded policy counts as allowed.
TEST_F(FanoutSystemStateTest, DisplayLayoutFollowsTheRecordedCellularPolicy) {
    unlockedDevice();
    auto server = prim::make<WiFiCellularServerConnection>();
    // The recorded policies are looked up through this connection, which the bare manager of the
    // fixture does not have.
    server->connection = telephony::ServerConnection::create("skeind", {});
    ASSERT_TRUE(server->connection);
    m->cellularServerConnection = server;
    ASSERT_TRUE(telephony::setAppCellularDataPolicy("com.example.video", false));
    foredeck::DisplayLayout layout;
    // One denied application is enough: maps counts as allowed, video is denied, and the result is
    // 0.
    layout.elements = {{"com.example.maps"}, {"com.example.video"}};
    // Starts at allowed so that the denial is a change.
    m->appCellularDataPolicy = 1;
    __WiFiManagerForedeckDisplayCallback(m.get(), &layout);
    drainRunLoop();
    EXPECT_EQ(m->appCellularDataPolicy, 0);
    EXPECT_EQ(count(73), 1);
    // Allowed again: back to 1.
    ASSERT_TRUE(telephony::setAppCellularDataPolicy("com.example.video", true));
    // The layout is the same object as before, yet the work runs again: it is the resulting policy
    // that is compared, not the list of applications.
    __WiFiManagerForedeckDisplayCallback(m.get(), &layout);
    drainRunLoop();
    EXPECT_EQ(m->appCellularDataPolicy, 1);
    EXPECT_EQ(count(73), 2);
}

TEST_F(FanoutSystemStateTest, KeyStoreStatusRunsTheLockHandlerOnTheRunLoop) {
    __WiFiManagerHandleLockvaultLockStatus(nullptr);
    EXPECT_TRUE(logContains("__WiFiManagerHandleLockvaultLockStatus: null manager."));
    m->enable.setting = 1;
    m->wakeMode = 0;
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    setState(m->lockToken, 0);
    // Called from a notification, this only queues the lock handler. The flag is still 0 right
    // after the call and becomes 1 once the loop has run.
    __WiFiManagerHandleLockvaultLockStatus(m.get());
    EXPECT_EQ(m->unlockedSinceBoot, 0);
    drainRunLoop();
    EXPECT_EQ(m->unlockedSinceBoot, 1);
}
