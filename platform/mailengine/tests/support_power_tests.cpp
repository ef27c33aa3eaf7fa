// The power state the engine reads from the device's published power
// sources, and its observers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/deviceports/power.h"
#include "platform/deviceports/power_sources.h"
#include "platform/energyledger/energyledger.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/testing/testing.h"

using namespace tessel;

TEST(MFPowerControllerTest, PluggedInFollowsTheDevicesOwnBatteryAndIsToldToObservers) {
    auto& power = mail::MFPowerController::sharedInstance();
    EXPECT_TRUE(power.isPluggedIn()) << "no battery published: fixed power";

    std::atomic<int> pluggedReports{0}, unpluggedReports{0};
    const int token = power.addPowerObserver([&](bool plugged) { ++(plugged ? pluggedReports : unpluggedReports); });

    // An accessory's battery says nothing of the device's own power.
    deviceports::PowerSourceID accessory = 0, battery = 0;
    ASSERT_EQ(deviceports::createPowerSource(&accessory), deviceports::kReturnSuccess);
    ASSERT_EQ(deviceports::setPowerSourceDetails(
                  accessory, *prim::dict({{"Type", "Accessory Source"}, {"Power Source State", "Battery Power"}})),
              deviceports::kReturnSuccess);
    EXPECT_TRUE(power.isPluggedIn());

    ASSERT_EQ(deviceports::createPowerSource(&battery), deviceports::kReturnSuccess);
    ASSERT_EQ(deviceports::setPowerSourceDetails(
                  battery, *prim::dict({{"Type", "InternalBattery"}, {"Power Source State", "Battery Power"}})),
              deviceports::kReturnSuccess);
    EXPECT_FALSE(power.isPluggedIn());
    EXPECT_TRUE(tessel::testing::waitFor([&] { return unpluggedReports > 0; }));

    ASSERT_EQ(deviceports::setPowerSourceDetails(
                  battery, *prim::dict({{"Type", "InternalBattery"}, {"Power Source State", "AC Power"}})),
              deviceports::kReturnSuccess);
    EXPECT_TRUE(power.isPluggedIn());
    EXPECT_TRUE(tessel::testing::waitFor([&] { return pluggedReports > 0; }));

    // Removed: told nothing more.
    power.removePowerObserver(token);
    const int before = pluggedReports + unpluggedReports;
    ASSERT_EQ(deviceports::releasePowerSource(battery), deviceports::kReturnSuccess);
    ASSERT_EQ(deviceports::releasePowerSource(accessory), deviceports::kReturnSuccess);
    EXPECT_TRUE(power.isPluggedIn());
    EXPECT_EQ(pluggedReports + unpluggedReports, before);
}

TEST(MFPowerControllerTest, PowerLogEventsReachTheLedgerUnderTheMailCategoryInOrder) {
    const auto before = energyledger::readEvents().size();
    mail::MFPowerController::powerLog("AFC", prim::dict({{"account", "a1"}, {"rx", 12}}));
    mail::MFPowerController::powerLog("MBL", nullptr);
    auto events = energyledger::readEvents();
    ASSERT_EQ(events.size(), before + 2);
    const auto& afc = events[before];
    EXPECT_EQ(afc.category, mail::kMFPowerLogMailCategory);
    EXPECT_EQ(afc.name, "AFC");
    ASSERT_TRUE(afc.payload);
    EXPECT_EQ(afc.payload->getString("account"), "a1");
    EXPECT_EQ(events[before + 1].name, "MBL");
    ASSERT_TRUE(events[before + 1].payload) << "an event without payload carries an empty one";
    EXPECT_EQ(events[before + 1].payload->size(), 0u);
}

// The application's observer hears the sleep before the system sleeps (the
// sleep waits for it) and the wake once the system is on; unregistered, it
// hears nothing more and the system no longer waits for it.
TEST(MFPowerControllerTest, APowerObserverHearsSleepBeforeItAndWakeAfterItUntilUnregistered) {
    using namespace std::chrono_literals;
    if (deviceports::isSystemAsleep()) ASSERT_TRUE(deviceports::simulateWake("test start"));
    auto queue = dispatch::Queue::create("power observer test");
    std::mutex mutex;
    std::vector<std::string> heard;
    auto hear = [&](const char* what) {
        std::lock_guard lock(mutex);
        heard.push_back(what);
    };
    auto heardNow = [&] {
        std::lock_guard lock(mutex);
        return heard;
    };
    const int token = mail::MFRegisterPowerObserver(queue, {[&] { hear("sleep"); }, [&] { hear("wake"); }});
    ASSERT_NE(token, 0);
    EXPECT_EQ(mail::MFRegisterPowerObserver(nullptr, {}), 0) << "no queue, no registration";

    auto idle = deviceports::simulateSleep(deviceports::SleepKind::Idle, 10s);
    EXPECT_TRUE(idle.slept) << "an idle sleep is allowed";
    EXPECT_TRUE(idle.notAnswered.empty());
    EXPECT_EQ(heardNow(), std::vector<std::string>{"sleep"}) << "heard before the sleep was done";
    ASSERT_TRUE(deviceports::simulateWake("user", 10s));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return heardNow().size() == 2; }));
    EXPECT_EQ(heardNow(), (std::vector<std::string>{"sleep", "wake"}));

    mail::MFUnregisterPowerObserver(token);
    mail::MFUnregisterPowerObserver(token); // a second time changes nothing
    EXPECT_TRUE(deviceports::simulateSleep(deviceports::SleepKind::Forced, 10s).slept);
    ASSERT_TRUE(deviceports::simulateWake("user", 10s));
    queue->sync([] {});
    EXPECT_EQ(heardNow().size(), 2u);
}
