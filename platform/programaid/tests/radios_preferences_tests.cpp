// The airplane mode as a process sets it and another object hears it.
#include "platform/programaid/radios_preferences.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/testing/testing.h"

namespace {

using namespace tessel;

struct Counter : programaid::RadiosPreferencesDelegate {
    std::atomic<int> calls{0};
    void airplaneModeChanged() override { ++calls; }
};

TEST(RadiosPreferences, EveryAnnouncedChangeReachesTheDelegateOnItsQueue) {
    auto queue = dispatch::Queue::create("test.radios");
    EXPECT_FALSE(programaid::RadiosPreferences::initWithQueue(nullptr)) << "no queue to tell the delegate on";
    auto radios = programaid::RadiosPreferences::initWithQueue(queue);
    ASSERT_TRUE(radios);
    auto counter = std::make_shared<Counter>();
    radios->setDelegate(counter);

    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(true));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return counter->calls >= 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(radios->airplaneMode());
    // The same value announced again is still a call: the delegate decides.
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(true));
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(false));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return counter->calls >= 3; }, std::chrono::seconds(10)));
    EXPECT_FALSE(radios->airplaneMode());

    // Gone with its object: no call after it is released.
    radios.reset();
    const int before = counter->calls;
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(true));
    queue->sync([] {});
    EXPECT_EQ(counter->calls, before);
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(false));
}

} // namespace
