// The telephony inputs as the manager hears them through the telephony
// stand-in: transmit state, fallback preference and Wi-Fi calling, and the
// defaults without a connection or after a read error.
#include <gtest/gtest.h>

#include "platform/telephony/telephony.h"
#include "wifi/daemon/context/wifi_cellular_notifications.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/tests/fanout_support.h"

using namespace tessel;
using namespace tessel::telephony;
using namespace fanout_test;

namespace {

class FanoutCellularInputsTest : public FanoutTest {
protected:
    void SetUp() override {
        FanoutTest::SetUp();
        // An empty error clears what was injected for that operation or notification, so each test
        // begins with reads and subscriptions that succeed.
        for (const char* op : {"transmitState", "rnfSettings", kCYCellularTransmitStateNotification,
                               kCYReliableNetworkFallbackToCellularChangedNotification,
                               kCYIMSConnectionChangedNotification})
            ASSERT_TRUE(setOperationError(op, {}));
        ASSERT_TRUE(setCellularTransmitState(nullptr, false));
        ASSERT_TRUE(setReliableNetworkFallbackSettings(nullptr, false));
        connection = WiFiManagerGetCellularServerConnection(m.get());
    }
    // Stops monitoring first, then gives the loop 20 ms, so tasks already queued run while the
    // manager still exists. The base teardown has to come last. Stopping must tolerate repetition,
    // since the transmit test has already stopped by itself.
    void TearDown() override {
        WiFiCellularNotificationsStopMonitoring(m.get(), connection);
        m->runLoop->runUntil([] { return false; }, std::chrono::milliseconds(20)); // drains queued tasks
        FanoutTest::TearDown();
    }
    // Returns as soon as the condition holds; the five seconds only bound a failing test.
    bool runUntil(const std::function<bool()>& condition) {
        return m->runLoop->runUntil(condition, std::chrono::seconds(5));
    }
    // Compares both flags at once, so a wait does not end on a half-matching pair.
    bool tx(int32_t started, uint8_t isShort) {
        return m->dualPower.cellularTxStarted == started && m->dualPower.cellularTxShort == isShort;
    }
    prim::Object* connection = nullptr;
};

} // namespace

TEST_F(FanoutCellularInputsTest, TransmitStateNotificationsReachTheDeviceManagers) {
    WiFiCellularNotificationsStartMonitoring(m.get(), connection);
    WiFiCellularNotificationsUpdateTxState(m.get(), connection);
    // Nothing recorded: the read gives no dictionary, so (YES, NO).
    ASSERT_TRUE(runUntil([&] { return tx(1, 0); }));
    EXPECT_TRUE(logContains("error getting cellular trnasmit state. error=0, domain=0"));
    EXPECT_EQ(count(7), 1);

    // The expected pairs run (1,1), (0,0), (1,0), (0,0) from a start of (1,0). Neighbouring pairs
    // always differ, so each step must send exactly one more command.
    struct Step {
        prim::Ref<prim::Dictionary> info;
        int32_t started;
        uint8_t isShort;
    } steps[] = {
        {prim::dict({{kKeyCYCellularTransmitState, kCYCellularTransmitStateConnected},
                     {kKeyCYCellularTransmitTrigger, kCYCellularShortTransmitStart}}),
         1, 1},
        {prim::dict({{kKeyCYCellularTransmitState, kCYCellularTransmitStateIdle}}), 0, 0},
        {prim::dict({{kKeyCYCellularTransmitState, kCYCellularTransmitStateConnected}}), 1, 0},
        {prim::dict({}), 0, 0}, // no state: the baseband seems dead
    };
    // Starts at 1 for the command that the initial read already sent.
    int commands = 1;
    for (const auto& s : steps) {
        ASSERT_TRUE(setCellularTransmitState(s.info.get()));
        ASSERT_TRUE(runUntil([&] { return tx(s.started, s.isShort); })) << s.info->description();
        EXPECT_EQ(count(7), ++commands);
    }
    // A notification without information is ignored; the same flags again send nothing.
    ASSERT_TRUE(setCellularTransmitState(steps[0].info.get(), false));
    ASSERT_TRUE(setCellularTransmitState(steps[3].info.get()));
    m->runLoop->runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(count(7), commands);
    EXPECT_TRUE(logContains("Baseband appears to be dead"));

    WiFiCellularNotificationsStopMonitoring(m.get(), connection);
    // Would turn the flags to (1,1) if the subscription were still active; they have to stay
    // (0,0).
    ASSERT_TRUE(setCellularTransmitState(steps[0].info.get()));
    m->runLoop->runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(tx(0, 0));
}

TEST_F(FanoutCellularInputsTest, FallbackPreferenceOnlyForTheBooleanTrue) {
    WiFiCellularNotificationsStartMonitoring(m.get(), connection);
    // The integer 1 sits between two boolean trues, so its expected 0 cannot be left over from the
    // case before.
    const std::pair<prim::Ref<prim::Dictionary>, uint8_t> cases[] = {
        {prim::dict({{kCYReliableNetworkFallbackToCellularUserPreferenceKey, true}}), 1},
        {prim::dict({{kCYReliableNetworkFallbackToCellularUserPreferenceKey, 1}}), 0},
        {prim::dict({{kCYReliableNetworkFallbackToCellularUserPreferenceKey, true}}), 1},
        {prim::dict({}), 0},
    };
    int commands = 0;
    for (const auto& [info, want] : cases) {
        ASSERT_TRUE(setReliableNetworkFallbackSettings(info.get()));
        // Waits for the command as well as the state. The init-capture copies `want` because a
        // structured binding can't be captured directly before C++20.
        ASSERT_TRUE(runUntil([&, want = want] { return count(36) == commands + 1 && m->rnfState == want; }))
            << info->description();
        ++commands;
    }
    // The value is recorded as true but the notification carries no information, so the state
    // stays 0. The later explicit read does find the recorded value and gives 1.
    ASSERT_TRUE(setReliableNetworkFallbackSettings(cases[0].first.get(), false));
    ASSERT_TRUE(runUntil([&] { return logContains("No Info from CY for RNF State Change !"); }));
    EXPECT_EQ(m->rnfState, 0);

    // The current value, read after scheduling.
    WiFiCellularNotificationsUpdateRNFState(m.get(), connection);
    ASSERT_TRUE(runUntil([&] { return m->rnfState == 1; }));
    // Domain comes first and code second: {4, 9} is logged as error=9, domain=4. The failed read
    // drops the state from 1 to 0.
    ASSERT_TRUE(setOperationError("rnfSettings", {4, 9}));
    WiFiCellularNotificationsUpdateRNFState(m.get(), connection);
    ASSERT_TRUE(runUntil([&] { return m->rnfState == 0; }));
    EXPECT_TRUE(logContains("error getting RNF state. error=9, domain=4"));
}

TEST_F(FanoutCellularInputsTest, WiFiCallingRegistration) {
    WiFiCellularNotificationsStartMonitoring(m.get(), connection);
    // The last case has a WiFi type but no connection-up key, which counts as inactive.
    const std::pair<prim::Ref<prim::Dictionary>, const char*> cases[] = {
        {prim::dict({{kCYIMSIsConnectionUp, true}, {kCYIMSConnectionType, kCYIMSConnectionTypeWifi}}),
         "registration Active on WiFi"},
        {prim::dict({{kCYIMSIsConnectionUp, true}, {kCYIMSConnectionType, "kCYIMSConnectionTypeCellular"}}),
         "registration Active on Cellular"},
        {prim::dict({{kCYIMSConnectionType, kCYIMSConnectionTypeWifi}}), "registration Inactive on WiFi"},
    };
    for (const auto& [info, line] : cases) {
        // Clears the log so a line from an earlier case can't satisfy this wait.
        WiFiLoggingResetBuffer();
        ASSERT_TRUE(postIMSConnection(info.get()));
        EXPECT_TRUE(runUntil([line = line] { return logContains(line); })) << line;
    }
}

TEST_F(FanoutCellularInputsTest, NoConnectionOrFailedReadsGiveTheDefaults) {
    WiFiCellularNotificationsStartMonitoring(m.get(), nullptr);
    EXPECT_TRUE(logContains("error creating CYServer reference"));
    // Set to 1 so that the fallback to 0 is visible.
    m->rnfState = 1;
    WiFiCellularNotificationsUpdateTxState(m.get(), nullptr);
    WiFiCellularNotificationsUpdateRNFState(m.get(), nullptr);
    ASSERT_TRUE(runUntil([&] { return tx(1, 0) && m->rnfState == 0; }));
    EXPECT_TRUE(logContains("WiFiCellularNotificationsUpdateTxState: no CYServer reference"));

    // A successful read of this idle state would give (0,0), so (1,0) below can only come from the
    // error default.
    ASSERT_TRUE(setCellularTransmitState(prim::dict({{kKeyCYCellularTransmitState, kCYCellularTransmitStateIdle}}).get()));
    ASSERT_TRUE(setOperationError("transmitState", {2, 5}));
    // Undoes the earlier default; otherwise the wait would pass before the read had run.
    m->dualPower.cellularTxStarted = 0;
    WiFiCellularNotificationsUpdateTxState(m.get(), connection);
    ASSERT_TRUE(runUntil([&] { return tx(1, 0); }));
    EXPECT_TRUE(logContains("error getting cellular trnasmit state. error=5, domain=2"));

    // A refused subscription is logged and the others are still made.
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(setOperationError(kCYCellularTransmitStateNotification, {1, 13}));
    WiFiCellularNotificationsStartMonitoring(m.get(), connection);
    EXPECT_TRUE(logContains("error subscribing to com.corvex.telephony.cellularTransmitState notification error=13, domain=1"));
    // Counts from here, since earlier parts of the test may have sent this command too.
    const int before = count(36);
    ASSERT_TRUE(setReliableNetworkFallbackSettings(
        prim::dict({{kCYReliableNetworkFallbackToCellularUserPreferenceKey, true}}).get()));
    EXPECT_TRUE(runUntil([&] { return count(36) == before + 1; }));
}
