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
    const int token = mail::MFRegisterPowerObserver(queue, {[&] { hear("sleep"); }, [&] { hear("wake"); }, nullptr});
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

// An assertion held past its allowance is taken back and the application's
// power observer hears of it; one released in time expires never, and the
// late releases of an expired one take nothing from a later holder.
TEST(MFPowerControllerTest, AnAssertionHeldPastItsAllowanceExpiresAndIsToldToThePowerObserver) {
    auto& power = mail::MFPowerController::sharedInstance();
    const double allowance = power.assertionAllowance();
    auto queue = dispatch::Queue::create("assertion expiry test");
    std::atomic<int> expired{0};
    const int token = mail::MFRegisterPowerObserver(queue, {nullptr, nullptr, [&] { ++expired; }});
    ASSERT_NE(token, 0);

    // Released well within a long allowance: never expires.
    power.setAssertionAllowance(0.3);
    power.retainAssertionWithIdentifier("test.inTime");
    power.releaseAssertionWithIdentifier("test.inTime");

    power.setAssertionAllowance(0.05);
    power.retainAssertionWithIdentifier("test.held");
    power.retainAssertionWithIdentifier("test.held");
    EXPECT_EQ(power.assertionCountForIdentifier("test.held"), 2);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return expired.load() > 0; }));
    EXPECT_EQ(power.assertionCountForIdentifier("test.held"), 0) << "the system took it back";

    // A new holder after the expiry keeps its own hold through the old
    // holders' two late releases.
    power.setAssertionAllowance(60);
    power.retainAssertionWithIdentifier("test.held");
    power.releaseAssertionWithIdentifier("test.held");
    power.releaseAssertionWithIdentifier("test.held");
    EXPECT_EQ(power.assertionCountForIdentifier("test.held"), 1);
    power.releaseAssertionWithIdentifier("test.held");
    EXPECT_EQ(power.assertionCountForIdentifier("test.held"), 0);

    // Past the short allowance of the one released in time: still one expiry.
    power.setAssertionAllowance(0.05);
    power.retainAssertionWithIdentifier("test.afterUnregister");
    mail::MFUnregisterPowerObserver(token);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return power.assertionCountForIdentifier("test.afterUnregister") == 0; }));
    queue->sync([] {});
    EXPECT_EQ(expired.load(), 1) << "only the assertion held too long, and nothing once unregistered";
    power.setAssertionAllowance(allowance);
}
