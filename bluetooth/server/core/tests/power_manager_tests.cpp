// PowerManager over a scripted backend: boot and initialisation, power on
// and off, reset, shutdown, device-management refusals and airplane mode.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/work_queue.h"

namespace kelp {
namespace {

// Every call is logged by name; results come from per-name scripts (0 when
// the script is empty).
class FakeBackend : public PowerManagerBackend {
public:
    int32_t bootController() override { return next("boot"); }
    int32_t powerOnController() override { return next("powerOn"); }
    int32_t powerOffController() override { return next("powerOff"); }
    int32_t resetController() override { return next("reset"); }
    ZB_STATUS startStack() override { return ZB_STATUS(next("startStack")); }
    ZB_STATUS stopStack() override { return ZB_STATUS(next("stopStack")); }
    void setBlacklistMode(bool on) override { record(on ? "blacklist on" : "blacklist off"); }
    void recordBootFailure() override { record("bootFailure"); }
    int getPowerModes(bool& airplane, bool& lowPower) override {
        airplane = airplaneAtStart;
        lowPower = false;
        return 0;
    }
    bool defaultPoweredState() override { return poweredDefault; }
    void setDefaultPoweredState(bool on) override {
        poweredDefault = on;
        record(on ? "default on" : "default off");
    }
    bool defaultAirplaneModePowerState() override { return airplaneDefault; }
    void setDefaultAirplaneModePowerState(bool on) override {
        airplaneDefault = on;
        record(on ? "airplane default on" : "airplane default off");
    }
    bool isBluetoothModificationAllowed() override { return allowed; }
    void setDaemonPowerState(bool on) override { record(on ? "daemon on" : "daemon off"); }
    void addPowerModeListener(PowerModeListener*) override { record("join"); }
    void removePowerModeListener(PowerModeListener*) override { record("leave"); }
    void dumpAndAbort() override { record("abort"); }
    void dumpAndRestart() override { record("restart"); }

    void script(const std::string& op, std::vector<int32_t> results) {
        std::lock_guard<std::mutex> g(mu);
        for (int32_t r : results) scripts[op].push_back(r);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(mu);
        return std::exchange(calls, {});
    }

    bool airplaneAtStart = false;
    bool poweredDefault = true;
    bool airplaneDefault = false;
    bool allowed = true;

private:
    int32_t next(const std::string& op) {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(op);
        auto& s = scripts[op];
        if (s.empty()) return 0;
        int32_t r = s.front();
        s.pop_front();
        return r;
    }
    void record(const std::string& what) {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(what);
    }
    std::mutex mu;
    std::vector<std::string> calls;
    std::map<std::string, std::deque<int32_t>> scripts;
};

struct EventLog : PowerEventListener {
    void powerEvent(uint32_t event, int32_t value) override {
        std::lock_guard<std::mutex> g(mu);
        events.emplace_back(event, value);
    }
    std::vector<std::pair<uint32_t, int32_t>> take() {
        std::lock_guard<std::mutex> g(mu);
        return std::exchange(events, {});
    }
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> events;
};

using Calls = std::vector<std::string>;
using Events = std::vector<std::pair<uint32_t, int32_t>>;

class PowerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<FakeBackend>();
        manager = std::make_unique<PowerManager>(backend);
        manager->addListener(&events);
    }
    void TearDown() override {
        drain();
        manager->removeListener(&events);
    }
    // The bodies run on the root queue; the daemon-server update is posted
    // behind them.
    static void drain() {
        GetRootQueue()->sync([] {});
        GetRootQueue()->sync([] {});
    }
    // Starts and lets initialisation finish; forgets what it did.
    void startOn() {
        manager->start();
        drain();
        ASSERT_EQ(manager->getPowerState(), kPowerStateOn);
        backend->take();
        events.take();
    }
    void startOff() {
        backend->poweredDefault = false;
        manager->start();
        drain();
        ASSERT_EQ(manager->getPowerState(), kPowerStateOff);
        backend->take();
        events.take();
    }

    std::shared_ptr<FakeBackend> backend;
    std::unique_ptr<PowerManager> manager;
    EventLog events;
};

TEST_F(PowerManagerTest, InitialisationBootsRetriesAndPowersOnByDefault) {
    EXPECT_EQ(manager->getPowerState(), kPowerStateTransitioning);
    backend->script("boot", {1, 5, 0});
    manager->start();
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
    EXPECT_EQ(backend->take(), (Calls{"join", "boot", "bootFailure", "boot", "bootFailure", "boot", "powerOn",
                                      "startStack", "blacklist off", "daemon on"}));
    EXPECT_EQ(events.take(), (Events{{kPowerEventPowerStateChanged, kPowerStateOn}}));
    manager->stop();
    EXPECT_EQ(backend->take(), (Calls{"leave"}));
}

TEST_F(PowerManagerTest, InitialisationWithDefaultOffLeavesControllerInDeepSleep) {
    backend->airplaneAtStart = true;
    backend->airplaneDefault = false;
    manager->start();
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);
    EXPECT_TRUE(manager->getAirplaneMode());
    EXPECT_EQ(backend->take(), (Calls{"join", "boot", "powerOn", "powerOff", "daemon off"}));
    EXPECT_EQ(events.take(), (Events{{kPowerEventPowerStateChanged, kPowerStateOff}}));
}

TEST_F(PowerManagerTest, BootWithoutHardwareMatchIsFinal) {
    backend->script("boot", {2});
    manager->start();
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateUnsupported);
    EXPECT_EQ(ModulePowerForState(manager->getPowerState()), 0xDEADBEEFu);
    EXPECT_EQ(manager->powerOn(), kPowerResultUnsupported);
    EXPECT_EQ(manager->powerOff(true), kPowerResultUnsupported);
    drain();
    EXPECT_EQ(backend->take(), (Calls{"join", "boot", "bootFailure"}));
    EXPECT_TRUE(events.take().empty());
}

TEST_F(PowerManagerTest, RequestsRefusedByDeviceManagementChangeNothing) {
    startOn();
    backend->allowed = false;
    EXPECT_EQ(manager->powerOff(), kPowerResultNotAllowed);
    EXPECT_EQ(manager->powerOn(false), kPowerResultNotAllowed);
    drain();
    EXPECT_TRUE(backend->take().empty());
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
    // The device-management daemon's own request is forced through.
    EXPECT_EQ(manager->powerOff(true), 0);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);
    EXPECT_EQ(backend->take(), (Calls{"default off", "stopStack", "powerOff", "daemon off"}));
}

TEST_F(PowerManagerTest, PowerCycleStoresTheChoiceOfTheCurrentMode) {
    startOn();
    ASSERT_EQ(manager->powerOff(), 0);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);
    EXPECT_EQ(backend->take(), (Calls{"default off", "stopStack", "powerOff", "daemon off"}));
    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
    EXPECT_EQ(backend->take(), (Calls{"default on", "powerOn", "startStack", "daemon on"}));
    EXPECT_EQ(events.take(), (Events{{1, kPowerStateOff}, {1, kPowerStateOn}}));

    // Already on: the event again, nothing else.
    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    EXPECT_EQ(backend->take(), (Calls{"default on", "daemon on"}));
    EXPECT_EQ(events.take(), (Events{{1, kPowerStateOn}}));
}

TEST_F(PowerManagerTest, PowerOffWhileOffSendsTheEventWithoutTouchingTheController) {
    startOff();
    ASSERT_EQ(manager->powerOff(), 0);
    drain();
    EXPECT_EQ(backend->take(), (Calls{"default off", "daemon off"}));
    EXPECT_EQ(events.take(), (Events{{1, kPowerStateOff}}));
}

TEST_F(PowerManagerTest, FailuresOnTheWayUpAndDown) {
    startOff();
    // Power-on fails once: boot again, then the stack does not start and
    // the clean power-off fails too: the daemon aborts.
    backend->script("powerOn", {1});
    backend->script("startStack", {110});
    backend->script("powerOff", {1});
    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    EXPECT_EQ(backend->take(), (Calls{"default on", "powerOn", "boot", "powerOn", "startStack", "powerOff", "abort",
                                      "daemon off"}));
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);

    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    ASSERT_EQ(manager->getPowerState(), kPowerStateOn);
    backend->take();
    // A stack that will not stop keeps the controller powered.
    backend->script("stopStack", {118});
    ASSERT_EQ(manager->powerOff(), 0);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
    EXPECT_EQ(backend->take(), (Calls{"default off", "stopStack", "daemon on"}));
    // A stopped stack whose controller will not power off restarts the daemon.
    backend->script("powerOff", {1});
    ASSERT_EQ(manager->powerOff(), 0);
    drain();
    EXPECT_EQ(backend->take(), (Calls{"default off", "stopStack", "powerOff", "restart", "daemon off"}));
}

TEST_F(PowerManagerTest, AControllerThatNeverPowersOnLeavesBluetoothOff) {
    startOff();
    backend->script("powerOn", {1, 1, 1, 1, 1});
    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    EXPECT_EQ(backend->take(), (Calls{"default on", "powerOn", "boot", "powerOn", "boot", "powerOn", "boot", "powerOn",
                                      "boot", "powerOn", "daemon off"}));
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);
    EXPECT_EQ(events.take(), (Events{{kPowerEventPowerStateChanged, kPowerStateOff}}));
    // A later request tries again.
    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
}

TEST_F(PowerManagerTest, ResetAndShutdown) {
    startOn();
    manager->reset();
    drain();
    EXPECT_EQ(backend->take(), (Calls{"stopStack", "reset", "startStack", "daemon on"}));
    EXPECT_EQ(events.take(), (Events{{1, kPowerStateOn}}));

    backend->script("reset", {1});
    manager->reset();
    drain();
    EXPECT_EQ(backend->take(), (Calls{"stopStack", "reset"}));
    EXPECT_TRUE(events.take().empty());

    backend->script("startStack", {110});
    manager->reset();
    drain();
    EXPECT_EQ(backend->take(), (Calls{"stopStack", "reset", "startStack", "powerOff"}));
    EXPECT_TRUE(events.take().empty());

    manager->shutdown();
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateShutDown);
    EXPECT_EQ(ModulePowerForState(kPowerStateShutDown), 0xBD15DEADu);
    EXPECT_EQ(backend->take(), (Calls{"stopStack"}));
    EXPECT_EQ(events.take(), (Events{{1, kPowerStateShutDown}}));
}

// Power-mode changes are delivered on the root queue.
void modes(PowerManager& m, bool airplane, bool lowPower) {
    GetRootQueue()->sync([&] { m.powerModesChanged(airplane, lowPower); });
}

TEST_F(PowerManagerTest, EnteringAirplaneModeWhileOffChangesNothing) {
    startOff();
    modes(*manager, true, false);
    EXPECT_TRUE(backend->take().empty());
    EXPECT_TRUE(manager->getAirplaneMode());
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);
}

TEST_F(PowerManagerTest, EnteringAirplaneModeWhileOnFollowsTheAirplaneDefault) {
    startOn();
    backend->airplaneDefault = false;
    modes(*manager, true, false);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOff);
    EXPECT_EQ(backend->take(), (Calls{"stopStack", "powerOff", "daemon off"}));

    // A choice made in airplane mode is that mode's default.
    ASSERT_EQ(manager->powerOn(), 0);
    drain();
    EXPECT_TRUE(backend->airplaneDefault);
    backend->take();

    // Unchanged flags: nothing at all.
    modes(*manager, true, false);
    EXPECT_TRUE(backend->take().empty());
}

TEST_F(PowerManagerTest, LeavingAirplaneModeWhileOnKeepsPowerAndRemembersOn) {
    backend->airplaneAtStart = true;
    backend->airplaneDefault = true;
    backend->poweredDefault = false;
    manager->start();
    drain();
    ASSERT_EQ(manager->getPowerState(), kPowerStateOn);
    backend->take();
    modes(*manager, false, true);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
    EXPECT_TRUE(backend->poweredDefault);
    EXPECT_EQ(backend->take(), (Calls{"default on", "blacklist off"}));
    EXPECT_TRUE(manager->getLowPowerMode());
}

TEST_F(PowerManagerTest, LeavingAirplaneModeWhileOffPowersOnWhenTheDefaultIsOn) {
    backend->airplaneAtStart = true;
    backend->airplaneDefault = false;
    backend->poweredDefault = true;
    manager->start();
    drain();
    ASSERT_EQ(manager->getPowerState(), kPowerStateOff);
    backend->take();
    modes(*manager, false, false);
    drain();
    EXPECT_EQ(manager->getPowerState(), kPowerStateOn);
    EXPECT_EQ(backend->take(), (Calls{"powerOn", "startStack", "blacklist off", "daemon on"}));
}

} // namespace
} // namespace kelp
