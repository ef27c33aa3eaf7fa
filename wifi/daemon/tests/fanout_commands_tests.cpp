// The command fan-out, the retry schedules and the application state.
#include "wifi/daemon/tests/fanout_support.h"

#include "wifi/daemon/manager/wifi_client_record.h"

using namespace tessel;
using namespace fanout_test;

namespace {

// Commands are driven in two ways. WiFiManagerSendDeviceManagerCommand goes through the manager to
// its device managers, while __WiFiManagerDeviceManagerApplier gives one device manager a command
// filled in by hand. The second way lets a test leave the manager out or choose the result
// beforehand.
class FanoutCommandsTest : public FanoutTest {};

} // namespace

TEST_F(FanoutCommandsTest, InitialResultsAndQueriesWithoutDeviceManagersAreZero) {
    struct Case {
        int32_t kind;
        intptr_t result;
    } cases[] = {{40, 0}, {41, 0}, {42, 0}, {43, 0}, {44, 0}, {45, 0}, {46, 0}, {62, 0}, {29, 0}, {31, 0},
                 {39, 0}, {74, 0}, {0, 1},  {22, 1}, {63, 1}, {79, 1}, {80, 1}, {-1, 1}};
    // With no device manager to change it, the result that comes back is the initial one, so both
    // calls must agree. The listed queries start at 0, because answers are ORed in and a start of
    // 1 would hide a no. The out-of-range kinds 80 and -1 start at 1.
    for (const auto& c : cases) {
        EXPECT_EQ(WiFiManagerCommandInitialResult(c.kind), c.result) << c.kind;
        EXPECT_EQ(WiFiManagerSendDeviceManagerCommand(m.get(), c.kind), c.result) << c.kind;
    }
}

TEST_F(FanoutCommandsTest, QueriesOrTheAnswersOfEveryDeviceManager) {
    auto* a = addDeviceManager("en0");
    auto* b = addDeviceManager("en1");
    EXPECT_EQ(WiFiManagerSendDeviceManagerCommand(m.get(), 45), 0);
    // One yes among two device managers is enough: 0 | 1 = 1.
    b->thqEnabled = true; // hosting
    EXPECT_EQ(WiFiManagerSendDeviceManagerCommand(m.get(), 45), 1);
    a->power = 1;
    EXPECT_EQ(WiFiManagerSendDeviceManagerCommand(m.get(), 40), 1);
    // A kind outside 0-79 touches nothing.
    WiFiManagerCommand c;
    c.manager = m.get();
    c.kind = 80;
    // 5 is neither of the initial results 0 and 1, so overwriting it with either would show.
    c.result = 5;
    __WiFiManagerDeviceManagerApplier(a, &c);
    EXPECT_EQ(c.result, 5);
}

// Kind 2 needs both the enable state and an opened manager, so each is taken away in turn before
// both are given. Kind 8 is tried with the enable state off and then on; its type 2 differs from
// the 0 the device manager starts with, so an applied reset shows.
TEST_F(FanoutCommandsTest, KindsNeedOpenedEnableStateOrManager) {
    auto* dm = addDeviceManager("en0");
    m->enable.state = 0;
    WiFiManagerSendDeviceManagerCommand(m.get(), 2);
    EXPECT_FALSE(dm->autoJoinEnabled);
    int32_t type = 2;
    WiFiManagerSendDeviceManagerCommand(m.get(), 8, &type);
    EXPECT_EQ(dm->lastRetryResetType, 0);

    m->enable.state = 1;
    m->opened = 0;
    WiFiManagerSendDeviceManagerCommand(m.get(), 2);
    EXPECT_FALSE(dm->autoJoinEnabled);
    m->opened = 1;
    WiFiManagerSendDeviceManagerCommand(m.get(), 2);
    EXPECT_TRUE(dm->autoJoinEnabled);
    WiFiManagerSendDeviceManagerCommand(m.get(), 8, &type);
    EXPECT_EQ(dm->lastRetryResetType, 2);

    // Without a manager, kinds that read its fields do nothing; argument-only kinds still apply.
    WiFiManagerCommand c;
    c.kind = 11;
    // The flag was true after the last kind 2, so finding it false afterwards shows that kind 11
    // took effect with no manager in the command.
    __WiFiManagerDeviceManagerApplier(dm, &c);
    EXPECT_FALSE(dm->autoJoinEnabled);
    c.kind = 19;
    // Kind 19 copies the manager's join mode. With no manager there is nothing to copy, and the 7
    // put here has to survive.
    dm->joinMode = 7;
    __WiFiManagerDeviceManagerApplier(dm, &c);
    EXPECT_EQ(dm->joinMode, 7);
}

TEST_F(FanoutCommandsTest, CountryCode) {
    addDeviceManager("en0");
    // A null code does not count as a refusal: the result stays 1, and the command ends before any
    // locale is set.
    EXPECT_EQ(WiFiManagerSendDeviceManagerCommand(m.get(), 9, nullptr), 1);
    EXPECT_TRUE(logContains("iso country code is null"));
    EXPECT_FALSE(logContains("setting locale to"));
    // The fixture's device has no driver behind it, so it refuses the code
    // and the command says so.
    auto empty = prim::str("");
    EXPECT_EQ(WiFiManagerSendDeviceManagerCommand(m.get(), 9, empty.get()), 0);
    EXPECT_TRUE(logContains("setting locale to XZ"));
    auto us = prim::str("US");
    WiFiManagerSendDeviceManagerCommand(m.get(), 9, us.get());
    EXPECT_TRUE(logContains("setting locale to US"));
    // Manager required.
    WiFiLoggingResetBuffer();
    WiFiManagerCommand c;
    c.kind = 9;
    c.argument = us.get();
    __WiFiManagerDeviceManagerApplier(m->deviceManagers.begin()->get(), &c);
    // This shorter text would also match the locale lines logged earlier in the test, so the check
    // relies on the buffer having been reset just before.
    EXPECT_FALSE(logContains("setting locale"));
}

TEST_F(FanoutCommandsTest, UserInteractionModeSetsTheFirstUnlockTimeOnce) {
    auto* dm = addDeviceManager("en0");
    m->userInteractionMode = 0;
    WiFiManagerSendDeviceManagerCommand(m.get(), 33);
    // Zero means that no unlock has been recorded yet, and mode 0 leaves it so. The non-zero mode
    // 2 then records the time.
    EXPECT_EQ(dm->metrics.firstUnlockTime, 0);
    m->userInteractionMode = 2;
    WiFiManagerSendDeviceManagerCommand(m.get(), 33);
    const double first = dm->metrics.firstUnlockTime;
    EXPECT_GT(first, 0);
    // 1 is far from the current time, so a second recording would show even if both calls fell
    // within one clock tick.
    dm->metrics.firstUnlockTime = 1; // a time already recorded stays
    m->userInteractionMode = 1;
    WiFiManagerSendDeviceManagerCommand(m.get(), 33);
    EXPECT_EQ(dm->metrics.firstUnlockTime, 1);
}

// Kind 22 is counted through the whole sequence: Active twice gives 1, Dim 2, an equal copy and
// Lpas still 2, none 3, and Lpas after none 4.
TEST_F(FanoutCommandsTest, RetryIntervalsAreSentOncePerChange) {
    auto* dm = addDeviceManager("en0");
    WiFiManagerSetRetryIntervals(m.get(), m->retryIntervalsActive.get(), kWiFiRetryScheduleActive);
    WiFiManagerSetRetryIntervals(m.get(), m->retryIntervalsActive.get(), kWiFiRetryScheduleActive);
    EXPECT_EQ(count(22), 1);
    // The pointers are equal, so the device manager shares the manager's array. Changing that
    // array in place would change it for both.
    EXPECT_EQ(dm->retryIntervals.get(), m->retryIntervalsActive.get());
    EXPECT_EQ(dm->retrySchedule, kWiFiRetryScheduleActive);
    // Arrays are compared by value: an equal copy sent again, or Lpas after
    // Dim (the same values), reaches no device manager.
    WiFiManagerSetRetryIntervals(m.get(), m->retryIntervalsDim.get(), kWiFiRetryScheduleDim);
    EXPECT_EQ(count(22), 2);
    auto copy = prim::Array::make();
    // Building a second array with the same elements gives a different pointer with equal
    // contents. Comparing pointers would send it as a change.
    for (size_t i = 0; i < m->retryIntervalsDim->size(); ++i) copy->append(m->retryIntervalsDim->at(i));
    WiFiManagerSetRetryIntervals(m.get(), copy.get(), kWiFiRetryScheduleDim);
    WiFiManagerSetRetryIntervals(m.get(), m->retryIntervalsLpas.get(), kWiFiRetryScheduleLpas);
    EXPECT_EQ(count(22), 2);
    // The schedule number changes only together with the array. Lpas was asked for, but its values
    // matched, so the number still says Dim; do not read it as the schedule last requested.
    EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleDim);
    // None: no array, the schedule number stays, the device managers are told.
    WiFiManagerSetRetryIntervals(m.get(), nullptr, kWiFiRetryScheduleActive);
    EXPECT_EQ(count(22), 3);
    EXPECT_FALSE(m->retryIntervals);
    EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleDim);
    EXPECT_FALSE(dm->retryIntervals);
    // From none, an array is sent whatever it holds.
    WiFiManagerSetRetryIntervals(m.get(), m->retryIntervalsLpas.get(), kWiFiRetryScheduleLpas);
    // The comparison is with the array in force, which was none, and not with the last one sent.
    // Lpas therefore goes out although it equals the earlier Dim values.
    EXPECT_EQ(count(22), 4);
    EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleLpas);
}

// ---- Application state ---------------------------------------------------------------

TEST_F(FanoutCommandsTest, ShellStateOverridesTheForegroundApplication) {
    addDeviceManager("en0");
    // 0x05 is 0x04 | 0x01. The shell bit 0x04 wins and the foreground bit 0x01 is dropped, leaving
    // 0x04 both in the manager and in the command.
    setState(m->appStateToken, 0x05);
    __WiFiManagerUpdateAppState(m.get(), 0);
    EXPECT_EQ(m->appState, 0x04u);
    EXPECT_FALSE(logContains("Foreground Network Application"));
    ASSERT_EQ(last(59).kind, 59);
    EXPECT_EQ(last(59).value, 0x04);
}

TEST_F(FanoutCommandsTest, UsageIsZeroWhileLocked) {
    addDeviceManager("en0");
    m->lockState = 1;
    setState(m->appStateToken, 0x03);
    __WiFiManagerUpdateAppState(m.get(), 0);
    // The manager still keeps the real state, 0x01 | 0x02. The lock only changes the usage sent
    // with kind 59, which becomes 0.
    EXPECT_EQ(m->appState, 0x03u);
    ASSERT_EQ(last(59).kind, 59);
    EXPECT_EQ(last(59).value, 0);
}

TEST_F(FanoutCommandsTest, ForcedRunLogsTheForegroundLineAndSelectsASchedule) {
    addDeviceManager("en0");
    m->displayState = 1; // wake mode 1, display on: not quiet
    setState(m->appStateToken, 0x01);
    m->appState = 0x01; // unchanged, but forced
    __WiFiManagerUpdateAppState(m.get(), 1);
    // Bit 0x01 was already set, so the forced pass logs an entry without any real transition.
    EXPECT_TRUE(logContains("Foreground Network Application entered."));
    EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleActive);
    EXPECT_EQ(count(22), 1);
}

TEST_F(FanoutCommandsTest, ClientSetsSetTheirBits) {
    auto bg = prim::make<WiFiClient>();
    // The client goes directly into the set, and the published state is 0, so the 0x08 below can
    // come only from the set having a member.
    m->backgroundClients.add(bg.get());
    setState(m->appStateToken, 0);
    __WiFiManagerUpdateAppState(m.get(), 0);
    EXPECT_EQ(m->appState, 0x08u);
    EXPECT_TRUE(logContains("Background Network Application entered"));
    EXPECT_TRUE(logContains("BG Application: Not Present, BG Daemon: Present."));
    m->backgroundClients.clear();
    __WiFiManagerUpdateAppState(m.get(), 0);
    // The bits are worked out afresh on each pass, so emptying the set is enough to drop 0x08.
    EXPECT_EQ(m->appState, 0u);
    EXPECT_TRUE(logContains("Background Network Application exited"));
}

TEST_F(FanoutCommandsTest, FailedReadChangesNothing) {
    m->appState = 0x02;
    m->appStateToken = 999999; // never registered
    // The pass is forced, yet a failed read still ends it before the state is touched or a command
    // is sent.
    __WiFiManagerUpdateAppState(m.get(), 1);
    EXPECT_EQ(m->appState, 0x02u);
    EXPECT_TRUE(sent.empty());
}

// Each row runs two passes: a background application appears while quiet, then leaves. If neither
// LPAS nor wake-on-wireless is on, the schedule goes to Inactive and automatic association stops.
// With either one on, Dim and association both stay.
TEST_F(FanoutCommandsTest, BackgroundLeavingWhileQuiet) {
    struct Case {
        uint8_t lpasActive, wowEnabled;
        int32_t schedule;
        uint8_t activeAfter;
    } cases[] = {
        // Lpas holds Dim's values, so the Dim schedule stays in force.
        {1, 0, kWiFiRetryScheduleDim, 1},
        {0, 0, kWiFiRetryScheduleInactive, 0},
        {0, 1, kWiFiRetryScheduleDim, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lpas " << int(c.lpasActive) << " wow " << int(c.wowEnabled));
        m->enable.setting = 1;
        m->unlockedSinceBoot = 1;
        m->enable.state = 1;
        // The second row ends with active at 0, so it is set again here; otherwise the third row
        // would not start from the same state as the others.
        m->enable.active = 1;
        m->displayState = 0; // wake mode 1 with the display off: quiet
        m->lpasActive = c.lpasActive;
        m->wow.enabled = c.wowEnabled;
        m->appState = 0;
        setState(m->appStateToken, 0x02);
        __WiFiManagerUpdateAppState(m.get(), 0); // background present, quiet: Dim
        EXPECT_EQ(m->retrySchedule, kWiFiRetryScheduleDim);
        setState(m->appStateToken, 0);
        __WiFiManagerUpdateAppState(m.get(), 0);
        EXPECT_EQ(m->retrySchedule, c.schedule);
        EXPECT_EQ(m->enable.active, c.activeAfter);
    }
}

TEST_F(FanoutCommandsTest, KindsPassTheFieldsTheyName) {
    auto* dm = addDeviceManager("en0");
    // The numbers differ from one another, so a kind that copied the wrong field would be noticed.
    m->joinMode = 4;
    m->wakeMode = 2;
    m->fallbackPreference = 7;
    m->multiStageAutoJoin = 1;
    m->retryCap = 9;
    m->adjustedKnownNetworks = prim::array({"known"});
    m->priorityNetworks = prim::array({"priority"});
    for (int32_t kind : {19, 20, 21, 23, 28, 3}) WiFiManagerSendDeviceManagerCommand(m.get(), kind);
    EXPECT_EQ(dm->joinMode, 4);
    EXPECT_EQ(dm->wakeMode, 2);
    EXPECT_EQ(dm->fallbackPreference, 7u);
    EXPECT_EQ(dm->multiStageAutoJoin, 1);
    EXPECT_EQ(dm->retryCap, 9);
    ASSERT_TRUE(dm->networks);
    EXPECT_TRUE(dm->networks->isEqual(*m->adjustedKnownNetworks));
    // Dashlink (or companion-assisted) mode offers the priority network alone.
    m->dashlink.active = 1;
    WiFiManagerSendDeviceManagerCommand(m.get(), 3);
    ASSERT_TRUE(dm->networks);
    EXPECT_TRUE(dm->networks->isEqual(*m->priorityNetworks));

    // Kinds that carry their argument.
    auto policies = prim::array({prim::dict({{"PolicyUUID", "p"}})});
    WiFiManagerSendDeviceManagerCommand(m.get(), 67, policies.get());
    EXPECT_TRUE(logContains("set policies"));
    ASSERT_TRUE(dm->policies);
    EXPECT_EQ(dm->policies->size(), 1u);
    // The argument travels as an untyped pointer, so the variable must have the width the kind
    // reads: 64 bits here, 32 for the reset type and the trigger. It must also outlive the call.
    uint64_t usage = 0x11;
    WiFiManagerSendDeviceManagerCommand(m.get(), 59, &usage);
    EXPECT_EQ(dm->appNetworkUsageState, 0x11u);
    int32_t trigger = 6;
    // This command is built by hand because its result field carries input. The send function
    // starts from the kind's own initial result, which would leave no room for the 2.
    WiFiManagerCommand c;
    c.manager = m.get();
    c.kind = 72;
    c.argument = &trigger;
    c.result = 2; // the location state travels in the result
    c.state = 1;
    __WiFiManagerDeviceManagerApplier(dm, &c);
    EXPECT_EQ(dm->userAutoJoinState, 1);
    EXPECT_EQ(dm->userAutoJoinTrigger, 6);
    EXPECT_EQ(dm->userAutoJoinLocationState, 2);
}
