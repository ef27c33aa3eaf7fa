// Battery, external power, battery saver, Bluetooth, cellular, audio and motion inputs.
#include "wifi/daemon/tests/fanout_support.h"

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/dispatch/dispatch.h"
#include "platform/kelpclient/kelpclient.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"

using namespace tessel;
using namespace fanout_test;

namespace {

class FanoutPowerInputsTest : public FanoutTest {
protected:
    void SetUp() override {
        FanoutTest::SetUp();
        kelpclient::resetForTesting();
    }
    void TearDown() override {
        kelpclient::resetForTesting();
        FanoutTest::TearDown();
    }
    void battery(int64_t current, int64_t max, bool external = false) {
        auto props = prim::dict({{"CurrentCapacity", current}, {"MaxCapacity", max}, {"ExternalConnected", external}});
        __WiFiManagerApplyBatteryProperties(m.get(), props.get(), kWiFiBatteryStatusChangedMessage);
    }
    double now() { return prim::Date::now()->secondsSinceReferenceDate(); }
    // Runs the run loop (which also serves the main queue) until `condition` holds.
    bool runUntil(const std::function<bool()>& condition) {
        return m->runLoop->runUntil(condition, std::chrono::seconds(5));
    }
};

} // namespace

TEST_F(FanoutPowerInputsTest, BatteryLevelAndNextRead) {
    struct Case {
        int64_t current, max;
        int32_t level;
        double wait; // seconds until the next read; 0 reads at every message
    } cases[] = {{95, 100, 95, 540}, {9, 100, 9, 0}, {50, 0, 0, 0}, {2500, 5000, 50, 300}, {100, 100, 100, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << "/" << c.max);
        m->batteryNextReadTime = 0;
        const double before = now();
        battery(c.current, c.max);
        EXPECT_EQ(m->batteryLevel, c.level);
        EXPECT_EQ(WiFiManagerGetDeviceBatteryLevel(m.get()), static_cast<uint32_t>(c.level));
        if (c.wait == 0) {
            EXPECT_LE(m->batteryNextReadTime - before, 1.0);
        } else {
            EXPECT_NEAR(m->batteryNextReadTime - before, c.wait, 2.0);
        }
    }
    // Missing properties and a failed read give 0 and force the next read.
    m->batteryNextReadTime = 0;
    auto partial = prim::dict({{"CurrentCapacity", 40}});
    __WiFiManagerApplyBatteryProperties(m.get(), partial.get(), 0);
    EXPECT_EQ(m->batteryLevel, 0);
    EXPECT_EQ(m->batteryNextReadTime, 0);
    battery(60, 100);
    __WiFiManagerApplyBatteryProperties(m.get(), nullptr, 0);
    EXPECT_EQ(m->batteryLevel, 60); // not due yet: nothing read
    m->batteryNextReadTime = 0;
    __WiFiManagerApplyBatteryProperties(m.get(), nullptr, 0);
    EXPECT_EQ(m->batteryLevel, 0);
    EXPECT_EQ(WiFiManagerGetDeviceBatteryLevel(nullptr), 0u);
}

TEST_F(FanoutPowerInputsTest, HighLevelIsNotReadAgainUntilDue) {
    battery(95, 100);
    battery(20, 100);
    EXPECT_EQ(m->batteryLevel, 95);
    m->batteryNextReadTime = now() - 1;
    battery(20, 100);
    EXPECT_EQ(m->batteryLevel, 20);
}

TEST_F(FanoutPowerInputsTest, CrossingTenPercentIsLogged) {
    battery(10, 100);
    EXPECT_EQ(logCount("Battery state has changed"), 1u); // from 0
    m->batteryNextReadTime = 0; // 10 % waits a minute
    battery(9, 100);
    battery(10, 100); // 9 % reads at every message
    EXPECT_EQ(logCount("Battery state has changed. Remaining 9 percent"), 1u);
    EXPECT_EQ(logCount("Battery state has changed. Remaining 10 percent"), 2u);
    m->batteryNextReadTime = 0;
    battery(50, 100);
    m->batteryNextReadTime = 0;
    WiFiLoggingResetBuffer();
    battery(40, 100);
    EXPECT_FALSE(logContains("Battery state has changed"));
}

TEST_F(FanoutPowerInputsTest, ExternalPower) {
    m->disassociationTimerState = kWiFiDisassociationTimerRunning;
    battery(50, 100, true);
    m->batteryNextReadTime = 0;
    battery(50, 100, true);
    EXPECT_EQ(logCount("External power source attached"), 1u);
    EXPECT_EQ(m->externalPowerConnected, 1);
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);
    // Only the battery-status message looks at external power.
    auto props = prim::dict({{"CurrentCapacity", 50}, {"MaxCapacity", 100}, {"ExternalConnected", false}});
    __WiFiManagerApplyBatteryProperties(m.get(), props.get(), 0);
    EXPECT_EQ(m->externalPowerConnected, 1);
    battery(50, 100, false);
    EXPECT_EQ(m->externalPowerConnected, 0);
    EXPECT_EQ(logCount("External power source removed"), 1u);
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerRunning);
}

TEST_F(FanoutPowerInputsTest, BatterySaverAppliesOnlyChanges) {
    __WiFiManagerApplyBatterySaverState(m.get(), 0);
    EXPECT_TRUE(sent.empty());
    __WiFiManagerApplyBatterySaverState(m.get(), 1);
    __WiFiManagerApplyBatterySaverState(m.get(), 1);
    EXPECT_EQ(count(64), 1);
    EXPECT_EQ(last(64).value, 1);
    EXPECT_TRUE(logContains("battery saver mode is now enabled"));
    __WiFiManagerNotifyBatterySaverModeConfiguration(m.get(), 987654);
    EXPECT_TRUE(logContains("invalid token 987654"));
}

TEST_F(FanoutPowerInputsTest, BatterySaverRegistrationReadsTheNotificationState) {
    int poster = 0;
    ASSERT_EQ(notify::registerCheck("com.corvex.system.batterysavermode", &poster), notify::kOK);
    setState(poster, 1);
    WiFiBatterySaveModeConfiguration(m.get());
    EXPECT_GE(m->batterySaverToken, 0);
    EXPECT_TRUE(logContains("battery save mode registered. Token="));
    ASSERT_TRUE(runUntil([&] { return m->batterySaverState == 1; }));
    EXPECT_EQ(last(64).value, 1);
    setState(poster, 0);
    ASSERT_EQ(notify::post("com.corvex.system.batterysavermode"), notify::kOK);
    ASSERT_TRUE(runUntil([&] { return m->batterySaverState == 0; }));
    __WiFiManagerCancelBatterySaverNotification(m.get());
    EXPECT_EQ(m->batterySaverToken, -1);
    notify::cancel(poster);
}

TEST_F(FanoutPowerInputsTest, BluetoothStatePair) {
    __WiFiManagerSetBluetoothState(m.get(), 102, 0x2);
    __WiFiManagerSetBluetoothState(m.get(), 102, 0x2);
    EXPECT_EQ(count(17), 1);
    // Power on with unchanged flags still changes the pair (kind 104).
    m->bluetoothFlags = 0x2;
    __WiFiManagerSetBluetoothState(m.get(), 104, 1);
    EXPECT_EQ(count(17), 2);
    EXPECT_EQ(m->bluetoothStateKind, 104);
    EXPECT_EQ(m->bluetoothStateValue, 1);
}

TEST_F(FanoutPowerInputsTest, BluetoothSessionServicesAndLocalDevice) {
    ASSERT_EQ(__WiFiManagerAttachBluetoothSession(m.get()), BT_SUCCESS);
    ASSERT_TRUE(runUntil([&] { return m->bluetoothSession != nullptr; }));
    EXPECT_NE(m->bluetoothLocalDevice, nullptr);

    kelpclient::simulateServiceEvent(0x20, 0, 0); // paging start needs all service bits
    kelpclient::simulateServiceEvent(0xFFFFFFFFu, 0, 0);
    ASSERT_TRUE(runUntil([&] { return m->bluetoothFlags == 0x8; }));
    EXPECT_EQ(logCount("Bluetooth Paging Started."), 1u);
    kelpclient::simulateServiceEvent(0x20, 0, 11);
    kelpclient::simulateServiceEvent(0x02, 2, 201);
    ASSERT_TRUE(runUntil([&] { return m->bluetoothFlags == 0x2; }));
    EXPECT_TRUE(logContains("Bluetooth Paging Stopped."));
    EXPECT_TRUE(logContains("Bluetooth A2DP device connected."));
    EXPECT_EQ(m->bluetoothStateKind, 102);
    EXPECT_EQ(m->bluetoothStateValue, 0x2);

    kelpclient::simulateLocalDevicePower(true);
    ASSERT_TRUE(runUntil([&] { return m->bluetoothStateKind == 104; }));
    EXPECT_EQ(m->bluetoothStateValue, 1);
    kelpclient::simulateLocalDeviceEvent(kelpclient::kBTLocalDeviceInquiryStarted);
    ASSERT_TRUE(runUntil([&] { return m->bluetoothFlags == 0x6; }));
    EXPECT_EQ(m->bluetoothStateKind, 102);

    // The server restarting: flags cleared, and attached again.
    kelpclient::simulateSessionEvent(kelpclient::kBTSessionTerminatedReattach);
    ASSERT_TRUE(runUntil([&] { return logContains("Kelp Client session terminated"); }));
    ASSERT_TRUE(runUntil([&] { return m->bluetoothSession != nullptr && m->bluetoothFlags == 0; }));
    EXPECT_EQ(kelpclient::attachedSessionCount(), 1);
}

TEST_F(FanoutPowerInputsTest, BluetoothCallbacksCheckTheirInput) {
    struct Case {
        int32_t result;
        void* userData;
        const char* log;
    };
    auto other = prim::str("not a manager");
    Case cases[] = {{5, m.get(), "BT callback failure, result 5"},
                    {0, nullptr, "BT callback failure, null userData"},
                    {0, other.get(), "BT callback failure, invalid userData type"}};
    for (const auto& c : cases) {
        __WiFiManagerBluetoothServiceCallback(nullptr, 0xFFFFFFFFu, 0, 0, c.result, c.userData);
        EXPECT_TRUE(logContains(c.log)) << c.log;
    }
    m->runLoopMode.clear();
    __WiFiManagerBluetoothLocalDeviceCallback(nullptr, 6, 0, m.get());
    EXPECT_TRUE(logContains("manager runloop mode null"));
    m->runLoop = nullptr;
    __WiFiManagerBluetoothCallback(nullptr, 0, 0, m.get());
    EXPECT_TRUE(logContains("manager runloop null"));
    EXPECT_EQ(m->bluetoothFlags, 0);
}

TEST_F(FanoutPowerInputsTest, BluetoothAttachFailuresStopTheSequence) {
    kelpclient::failNext("localdevice", 0x1F);
    ASSERT_EQ(__WiFiManagerAttachBluetoothSession(m.get()), BT_SUCCESS);
    ASSERT_TRUE(runUntil([&] { return logContains("Failed to obtain Bluetooth Local Device. result=0x1F"); }));
    drainRunLoop();
    EXPECT_EQ(m->bluetoothSession, nullptr);
}

TEST_F(FanoutPowerInputsTest, CellularBearer) {
    struct Step {
        const char* indicator;
        uint8_t low;
        int sends; // command 32 so far
    } steps[] = {{"4G", 0, 0}, {"5G", 0, 0}, {"2G", 1, 1}, {"none", 1, 1}, {"3G", 0, 2}};
    for (const auto& s : steps) {
        __WiFiManagerEvaluateCellularDataIndicator(m.get(), prim::str(s.indicator).get());
        EXPECT_EQ(m->lowBandwidthCellular, s.low) << s.indicator;
        EXPECT_EQ(count(32), s.sends) << s.indicator;
    }
    m->cellularDataIndicator = nullptr;
    __WiFiManagerCellularIndicatorPerform(m.get());
    EXPECT_TRUE(logContains("Cellular Data Indicator is NULL!"));
}

TEST_F(FanoutPowerInputsTest, CellularRegistrationFollowsTheDataStatus) {
    m->cellularIndicatorSource = runloop::Source::create([this] { __WiFiManagerCellularIndicatorPerform(m.get()); });
    m->runLoop->addSource(m->cellularIndicatorSource, m->runLoopMode);
    ASSERT_TRUE(telephony::setDataIndicator(telephony::kDataIndicator2G));
    __WiFiManagerSetupCellularRegistration(m.get());
    ASSERT_TRUE(runUntil([&] { return m->lowBandwidthCellular == 1; }));
    EXPECT_TRUE(m->cellularRegistrationCenter);
    ASSERT_TRUE(telephony::setDataIndicator(telephony::kDataIndicator4G));
    ASSERT_TRUE(runUntil([&] { return m->lowBandwidthCellular == 0; }));
    ASSERT_TRUE(telephony::postDataStatusWithoutIndicator());
    ASSERT_TRUE(runUntil([&] { return logContains("Cellular Data Indicator NULL!"); }));
    EXPECT_EQ(m->lowBandwidthCellular, 0);
    __WiFiManagerRemoveCellularRegistration(m.get());
    EXPECT_FALSE(m->cellularRegistrationCenter);
    m->runLoop->removeSource(m->cellularIndicatorSource, m->runLoopMode);
}

TEST_F(FanoutPowerInputsTest, CellularServerConnectionIsMadeOnce) {
    EXPECT_EQ(WiFiManagerGetCellularServerConnection(nullptr), nullptr);
    auto* a = WiFiManagerGetCellularServerConnection(m.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->connection->clientIdentifier(), "com.corvex.skeind");
    EXPECT_EQ(WiFiManagerGetCellularServerConnection(m.get()), a);
}

TEST_F(FanoutPowerInputsTest, AudioRouteAndMotion) {
    __WiFiManagerAudioRouteCallback(nullptr, false, m.get());
    __WiFiManagerAudioRouteCallback(nullptr, false, m.get());
    EXPECT_EQ(count(7), 1); // -1 until known, then unchanged
    EXPECT_TRUE(logContains("builtInReceiver = FALSE"));
    __WiFiManagerAudioRouteCallback(nullptr, true, m.get());
    EXPECT_EQ(count(7), 2);
    EXPECT_EQ(m->dualPower.callInProgress, 1);

    __WiFiManagerMotionStateCallback(m.get(), 3, nullptr);
    EXPECT_EQ(count(60), 0);
    auto date = prim::Date::make(1000);
    __WiFiManagerMotionStateCallback(m.get(), 3, date.get());
    EXPECT_EQ(count(60), 1);
    EXPECT_EQ(m->motionState, 3);
    EXPECT_EQ(m->motionStateTime, 1000);
}

TEST_F(FanoutPowerInputsTest, SleepIsAcknowledgedAfterTheDeviceManagersWereTold) {
    m->unlockedSinceBoot = 1;
    m->enable.setting = 1;
    __WiFiManagerSetEnableState(m.get(), 1);
    auto queue = dispatch::Queue::create("power.test");
    std::atomic<bool> handled{false};
    WiFiManager* raw = m.get();
    m->systemPowerPort = deviceports::registerForSystemPower(deviceports::Target::queue(queue),
                                                              [raw, &handled](uint32_t type, uint32_t id) {
                                                                  __WiFiManagerSystemPowerCallback(raw, type, id);
                                                                  if (type == deviceports::kMessageSystemWillSleep)
                                                                      handled = true;
                                                              });
    ASSERT_TRUE(m->systemPowerPort);
    auto result = deviceports::simulateSleep(deviceports::SleepKind::Forced, std::chrono::seconds(10));
    EXPECT_TRUE(result.slept);
    EXPECT_TRUE(result.notAnswered.empty());
    queue->sync([] {}); // the handler acknowledges before it returns
    EXPECT_TRUE(handled);
    EXPECT_EQ(m->enable.active, 0);
    EXPECT_EQ(count(58), 1);
    m->systemPowerPort->deregister();
    m->systemPowerPort.reset();
    EXPECT_TRUE(deviceports::simulateWake()); // the system this root keeps is awake for the next case
}

TEST_F(FanoutPowerInputsTest, RegistryServicesAndTheirInterest) {
    auto battery = prim::dict({{"name", "battery"},
                               {"class", "IOPMPowerSource"},
                               {"properties", prim::dict({{"CurrentCapacity", 80},
                                                          {"MaxCapacity", 100},
                                                          {"ExternalConnected", true}})}});
    auto nameless = prim::dict({{"name", "wl"}, {"superclasses", prim::array({"IO80211Interface"})}});
    auto root = prim::dict({{"name", "soc"}, {"services", prim::array({battery, nameless})}});
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({root})}})}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());

    auto sources = deviceports::matchingServices(deviceports::Matching::byClass("IOPMPowerSource"));
    ASSERT_EQ(sources.size(), 1u);
    m->ioNotifyPort = deviceports::NotificationPort::create(deviceports::Target::runLoop(*m->runLoop));
    ASSERT_TRUE(m->ioNotifyPort);
    __WiFiManagerPowerSourceAdded(m.get(), sources);
    EXPECT_EQ(m->batteryLevel, 80);
    EXPECT_EQ(m->externalPowerConnected, 1);
    EXPECT_NE(m->powerSourceNotification, 0u);

    auto interfaces = deviceports::matchingServices(deviceports::Matching::byClass("IO80211Interface"));
    ASSERT_EQ(interfaces.size(), 1u);
    __WiFiManagerInterfaceAdded(m.get(), interfaces);
    EXPECT_TRUE(logContains("No interface name for IOService"));
    EXPECT_TRUE(m->devices.empty());
    // An invalid service is ignored.
    __WiFiManagerGetBatteryLevel(m.get(), deviceports::Entry(), kWiFiBatteryStatusChangedMessage);
    EXPECT_EQ(m->batteryLevel, 80);
    m->ioNotifyPort->destroy();
    m->ioNotifyPort.reset();
}

TEST_F(FanoutPowerInputsTest, SignificantTimeChangeSignalsTheExpirySource) {
    int performed = 0;
    m->timeChangeSource = runloop::Source::create([&] { ++performed; });
    __WiFiManagerSignificantTimeChangeCallback(m.get());
    ASSERT_TRUE(runUntil([&] { return performed == 1; }));
    m->runLoop->removeSource(m->timeChangeSource, m->runLoopMode);
}
