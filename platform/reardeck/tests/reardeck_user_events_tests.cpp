// User events, the idle timer, the display states and injected HID events.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/unix_socket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/reardeck/reardeck_hid_injection.h"
#include "platform/reardeck/reardeck_user_events.h"
#include "platform/runloop/runloop.h"

namespace tessel::reardeck {
namespace {

using namespace std::chrono_literals;

// Counts the posts of one name.
class Heard {
public:
    explicit Heard(const char* name) {
        EXPECT_EQ(notify::registerDispatch(name, &token_, dispatch::Queue::global(), [this](int) { ++count_; }),
                  notify::kOK);
    }
    ~Heard() { notify::cancel(token_); }
    int count() const { return count_.load(); }
    bool waitFor(int n, std::chrono::milliseconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count_.load() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    int token_ = 0;
    std::atomic<int> count_{0};
};

class UserEventsTest : public ::testing::Test {
protected:
    void SetUp() override { resetUserEventsForTesting(); }
    void TearDown() override { resetUserEventsForTesting(); }
};

TEST_F(UserEventsTest, TheIdleTimerRunsOutAfterItsSeconds) {
    Heard idled(kUserEventsIdledNotification);
    ASSERT_TRUE(resetUserEventTimer(kIdleTimerModeFromNow, 0.2));
    EXPECT_TRUE(idleTimerSetting().running);
    ASSERT_TRUE(idled.waitFor(1));
    const auto s = idleTimerSetting();
    EXPECT_TRUE(s.idle);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.mode, kIdleTimerModeFromNow);
    EXPECT_EQ(s.seconds, 0.2);
}

TEST_F(UserEventsTest, ModesAndDurationsThatStopTheTimer) {
    struct Case {
        int32_t mode;
        double seconds;
        bool accepted;
        bool running;
    };
    const std::vector<Case> cases = {
        {kIdleTimerModeOff, 30, true, false},  {kIdleTimerModeFromNow, -1, true, false},
        {kIdleTimerModeFromNow, 30, true, true}, {kIdleTimerModeFromLastUserEvent, 30, true, true},
        {1, 30, false, true},                     {7, 30, false, true},
        {kIdleTimerModeFromNow, std::numeric_limits<double>::infinity(), true, false},
        {kIdleTimerModeFromLastUserEvent, std::numeric_limits<double>::quiet_NaN(), true, false},
    };
    for (const auto& c : cases) {
        resetUserEventTimer(kIdleTimerModeFromNow, 30);
        EXPECT_EQ(resetUserEventTimer(c.mode, c.seconds), c.accepted) << c.mode << " " << c.seconds;
        EXPECT_EQ(idleTimerSetting().running, c.running) << c.mode << " " << c.seconds;
    }
}

TEST_F(UserEventsTest, FromTheLastUserEventATimerSetLateRunsOutAtOnce) {
    Heard idled(kUserEventsIdledNotification);
    userEventOccurred();
    std::this_thread::sleep_for(120ms);
    ASSERT_TRUE(resetUserEventTimer(kIdleTimerModeFromLastUserEvent, 0.1));
    ASSERT_TRUE(idled.waitFor(1, 2s));
}

TEST_F(UserEventsTest, AUserEventAfterIdleUnidlesAndRestartsTheTimer) {
    Heard idled(kUserEventsIdledNotification);
    Heard unidled(kUserEventsUnidledNotification);
    Heard present(kUserEventPresentNotification);
    Heard occurred(kUserEventOccurredNotification);
    ASSERT_TRUE(resetUserEventTimer(kIdleTimerModeFromNow, 0.1));
    ASSERT_TRUE(idled.waitFor(1));
    userEventOccurred();
    ASSERT_TRUE(unidled.waitFor(1));
    ASSERT_TRUE(present.waitFor(1));
    ASSERT_TRUE(occurred.waitFor(1));
    EXPECT_FALSE(idleTimerSetting().idle);
    // Counting again from the event.
    ASSERT_TRUE(idled.waitFor(2));
    // An event while not idle says nothing of un-idling.
    resetUserEventTimer(kIdleTimerModeFromNow, 30);
    userEventOccurred();
    ASSERT_TRUE(present.waitFor(2));
    EXPECT_EQ(unidled.count(), 1);
}

TEST_F(UserEventsTest, WhatTheShellSetIsReadBack) {
    EXPECT_FLOAT_EQ(backlightFactor(), 1);
    setBacklightFactor(0, 0.25, true);
    EXPECT_FLOAT_EQ(backlightFactor(), 0);
    EXPECT_DOUBLE_EQ(lastBacklightFadeSeconds(), 0.25);
    setBacklightFactor(1, 0.5, true);
    EXPECT_FLOAT_EQ(backlightFactor(), 1);
    setBacklightFactor(7, 0.5, true); // clamped
    EXPECT_FLOAT_EQ(backlightFactor(), 1);

    EXPECT_FALSE(isScreenBlanked());
    setScreenBlanked(true);
    EXPECT_TRUE(isScreenBlanked());
    EXPECT_FALSE(isHIDUILocked());
    setHIDUILockedState(true, 0);
    EXPECT_TRUE(isHIDUILocked());

    EXPECT_FALSE(isSafeToResetIdleTimer());
    Heard safe(kSafeToSetIdleTimerNotification);
    ASSERT_TRUE(announceSafeToResetIdleTimer());
    EXPECT_TRUE(isSafeToResetIdleTimer());
    ASSERT_TRUE(safe.waitFor(1));
}

TEST_F(UserEventsTest, EveryAcceptedSettingIsCountedAndAnOffTimerStaysOffAfterIdle) {
    Heard idled(kUserEventsIdledNotification);
    ASSERT_TRUE(resetUserEventTimer(kIdleTimerModeFromNow, 0.05));
    ASSERT_TRUE(idled.waitFor(1));
    ASSERT_TRUE(resetUserEventTimer(kIdleTimerModeOff, 30));
    ASSERT_TRUE(resetUserEventTimer(kIdleTimerModeOff, 30));
    EXPECT_EQ(idleTimerSetting().resets, 3u);
    // A user event un-idles, but a timer turned off is not started again.
    userEventOccurred();
    const auto s = idleTimerSetting();
    EXPECT_FALSE(s.idle);
    EXPECT_FALSE(s.running);
}

TEST_F(UserEventsTest, TheBacklightFactorIsKeptBetweenOffAndFull) {
    const struct {
        float set;
        float read;
    } cases[] = {
        {0.5f, 0.5f}, {0.25f, 0.25f}, {0.999999f, 0.999999f}, {-3, 0}, {7, 1}, {0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 1}, {-std::numeric_limits<float>::infinity(), 1},
    };
    for (const auto& c : cases) {
        setBacklightFactor(0.5f, 0, false); // something else first
        setBacklightFactor(c.set, 1.5, false);
        EXPECT_NEAR(backlightFactor(), c.read, 1e-6) << "set " << c.set;
    }
    EXPECT_DOUBLE_EQ(lastBacklightFadeSeconds(), 1.5);
}

foredeck::FDHIDEvent homeDown() { return foredeck::keyboardEvent(foredeck::kHIDPageConsumer, foredeck::kHIDUsageConsumerMenu, true); }

TEST(HIDRecordTest, RecordsDecodeOnlyWhenWellFormed) {
    auto event = homeDown();
    event.longPress = true;
    event.phase = foredeck::kHIDEventPhaseBegan;
    const auto record = encodeHIDEvent(event);
    auto decoded = decodeHIDEvent(record);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, foredeck::kHIDEventTypeKeyboard);
    EXPECT_EQ(decoded->usagePage, foredeck::kHIDPageConsumer);
    EXPECT_EQ(decoded->usage, foredeck::kHIDUsageConsumerMenu);
    EXPECT_TRUE(decoded->down);
    EXPECT_TRUE(decoded->longPress);
    EXPECT_EQ(decoded->phase, foredeck::kHIDEventPhaseBegan);

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const std::vector<Case> spoiled = {
        {"magic", 0, 'X'},
        {"usage page above 16 bits", 10, 1},
        {"usage above 16 bits", 14, 1},
        {"unknown flag", 20, 4},
        {"flag in a high byte", 23, 1},
    };
    for (const auto& c : spoiled) {
        auto bytes = record;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(decodeHIDEvent(bytes)) << c.what;
    }
    EXPECT_FALSE(decodeHIDEvent(std::span<const uint8_t>(record.data(), record.size() - 1)));
    std::vector<uint8_t> longer(record.begin(), record.end());
    longer.push_back(0);
    EXPECT_FALSE(decodeHIDEvent(longer));
    EXPECT_FALSE(decodeHIDEvent({}));
}

class RecordingSystemApp : public foredeck::FDSystemApplication {};

TEST(HIDInjectionTest, EventsFromAnotherProcessReachTheSystemApplicationInOrder) {
    runloop::RunLoop::setMainThread();
    resetUserEventsForTesting();
    auto app = std::make_shared<RecordingSystemApp>();
    tv::TVApplication::setSharedApplication(app);
    auto service = HIDInjectionService::start();
    ASSERT_TRUE(service);
    Heard occurred(kUserEventOccurredNotification);

    auto up = homeDown();
    up.down = false;
    up.phase = foredeck::kHIDEventPhaseEnded;
    const std::vector<foredeck::FDHIDEvent> events = {homeDown(), up};
    ASSERT_TRUE(sendHIDEvents(events));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->eventsPassedToFramework().size() == 2; }, 10s));
    EXPECT_TRUE(app->eventsPassedToFramework()[0].down);
    EXPECT_FALSE(app->eventsPassedToFramework()[1].down);
    EXPECT_TRUE(occurred.waitFor(2));

    // A record that is not one ends that connection and injects nothing.
    {
        UniqueFd fd = net::connectSeqpacket(hidInjectionSocketPath());
        ASSERT_TRUE(fd);
        const char junk[] = "not a record";
        ASSERT_GT(::send(fd.get(), junk, sizeof junk, MSG_NOSIGNAL), 0);
    }
    ASSERT_TRUE(sendHIDEvent(homeDown()));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->eventsPassedToFramework().size() == 3; }, 10s));

    service->stop();
    service.reset();
    tv::TVApplication::setSharedApplication(nullptr);
    resetUserEventsForTesting();
}

TEST(HIDInjectionTest, WithoutAServiceSendingFails) {
    EXPECT_FALSE(sendHIDEvent(homeDown()));
}

// The listening socket closes on the service's queue a moment after the
// stop; a sender in that moment must not be told its event went.
TEST(HIDInjectionTest, OnceStoppedTheServiceRefusesSendersAtOnce) {
    for (int round = 0; round < 20; ++round) {
        auto service = HIDInjectionService::start();
        ASSERT_TRUE(service);
        service->stop();
        EXPECT_FALSE(sendHIDEvent(homeDown())) << "round " << round;
        service.reset();
    }
}

} // namespace
} // namespace tessel::reardeck
