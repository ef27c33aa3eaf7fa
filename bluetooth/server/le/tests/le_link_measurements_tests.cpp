// LE link measurements over a scripted stack: RSSI reads merged per device
// with their one-second follow-up, the answers of the time sync and the
// channel map, and the controller's link events reaching the listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/tests/le_connection_fake.h"

namespace kelp {
namespace {

struct Measurement {
    std::string what;
    void* requester = nullptr;
    LeDeviceUuid device{};
    bool flag = false;
    int value = 0;
    bool operator==(const Measurement&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Measurement& m) {
    return out << m.what << " " << m.requester << " " << LeDeviceUuidString(m.device) << " " << m.flag << " "
               << m.value;
}

struct MeasurementListener : LeConnectionManagerListener {
    void rssiRead(void* requester, const LeDeviceUuid& device, bool failed, int8_t rssi) override {
        heard.push_back({"rssi", requester, device, failed, rssi});
    }
    void timeSyncCompleted(uint64_t context, const LeDeviceUuid& device, const uint64_t times[4],
                           uint32_t value) override {
        heard.push_back({"time sync", reinterpret_cast<void*>(uintptr_t(context)), device, times[3] == 4,
                         int(value)});
    }
    void sleepStateChanged(const LeDeviceUuid& device, bool awake) override {
        heard.push_back({"sleep", nullptr, device, awake, 0});
    }
    void rssiThresholdCrossed(const LeDeviceUuid& device, bool low, int8_t rssi) override {
        heard.push_back({"threshold", nullptr, device, low, rssi});
    }
    std::vector<Measurement> take() { return std::exchange(heard, {}); }
    std::vector<Measurement> heard;
};

struct LeLinkMeasurementsTest : testing::LeConnectionFixture {
    void SetUp() override {
        LeConnectionFixture::SetUp();
        manager->addListener(&heard, true);
        device = known(1);
        bringUp(1, device);
        stack.takeCalls();
    }
    void* requester(int n) { return reinterpret_cast<void*>(uintptr_t(0x100 * n)); }
    Measurement rssi(int n, bool failed, int value) { return {"rssi", requester(n), device, failed, value}; }

    MeasurementListener heard;
    LeDeviceUuid device{};
};

TEST_F(LeLinkMeasurementsTest, RequestersWithinASecondShareOneReadAndTheFollowUp) {
    ASSERT_EQ(manager->readRssi(requester(1), device, false), 0);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"read rssi 1"});
    manager->handleRssiResult(0, link(1), -50);
    EXPECT_EQ(heard.take(), std::vector<Measurement>{rssi(1, false, -50)});

    ASSERT_EQ(manager->readRssi(requester(2), device, false), 0);
    EXPECT_TRUE(stack.takeCalls().empty()) << "within a second of the result: no read yet";
    stack.advance(999);
    EXPECT_TRUE(stack.takeCalls().empty());
    stack.advance(1);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"read rssi 1"}) << "the follow-up read";
    manager->handleRssiResult(0, link(1), -60);
    EXPECT_EQ(heard.take(), std::vector<Measurement>{rssi(2, false, -60)}) << "only the one who joined";

    stack.advance(1000);
    EXPECT_TRUE(stack.takeCalls().empty()) << "nobody joined: no read";
    EXPECT_TRUE(manager->rssiRequestDevices().empty()) << "a quiet follow-up ends the entry";
    ASSERT_EQ(manager->readRssi(requester(1), device, false), 0);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"read rssi 1"}) << "a fresh read again";
}

TEST_F(LeLinkMeasurementsTest, JoiningAReadInFlightOrForcingOne) {
    ASSERT_EQ(manager->readRssi(requester(1), device, false), 0);
    ASSERT_EQ(manager->readRssi(requester(2), device, false), 0);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"read rssi 1"}) << "the second joins the read in flight";
    ASSERT_EQ(manager->readRssi(requester(3), device, true), 0);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"read rssi 1"}) << "a forced read goes at once";
    manager->handleRssiResult(0, link(1), -40);
    std::vector<Measurement> first = heard.take();
    std::sort(first.begin(), first.end(), [](auto& a, auto& b) { return a.requester < b.requester; });
    EXPECT_EQ(first, (std::vector<Measurement>{rssi(1, false, -40), rssi(2, false, -40), rssi(3, false, -40)}));
    manager->handleRssiResult(0, link(1), -41);
    EXPECT_TRUE(heard.take().empty()) << "the second result finds nobody waiting";
}

TEST_F(LeLinkMeasurementsTest, ResultsAsTheRequestersHearThem) {
    struct Case {
        ZB_STATUS status;
        int8_t rssi;
        bool failed;
        int heard;
    };
    const Case cases[] = {
        {0, -70, false, -70}, // a value
        {0, 127, true, 0},    // no value available
        {0x0C, -70, true, -70},
        {0x0C, 127, true, 127},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(manager->readRssi(requester(1), device, true), 0);
        manager->handleRssiResult(k.status, link(1), k.rssi);
        EXPECT_EQ(heard.take(), std::vector<Measurement>{rssi(1, k.failed, k.heard)})
            << "status " << k.status << " rssi " << int(k.rssi);
    }
}

TEST_F(LeLinkMeasurementsTest, ReadsThatCannotBeMadeLeaveNoEntry) {
    const LeDeviceUuid idle = known(2);
    EXPECT_EQ(manager->readRssi(requester(1), idle, false), kLeConnectionNotConnected);
    stack.rssiStatus = 0x0C;
    EXPECT_EQ(manager->readRssi(requester(1), device, false), 7);
    EXPECT_TRUE(manager->rssiRequestDevices().empty());
    manager->handleRssiResult(0, link(1), -40);
    manager->handleRssiResult(0, link(9), -40);
    EXPECT_TRUE(heard.take().empty()) << "no entry, unknown link: nobody hears";
}

TEST_F(LeLinkMeasurementsTest, ADisconnectionDropsTheWaitingRequesters) {
    ASSERT_EQ(manager->readRssi(requester(1), device, false), 0);
    manager->handleDisconnectionCompleteCallback(addressOf(1), link(1), 0, ZB_HCIERR_OTHER_END_USER_DISCONNECT);
    EXPECT_TRUE(manager->rssiRequestDevices().empty());
    manager->handleRssiResult(0, link(1), -40);
    stack.advance(1000);
    EXPECT_TRUE(heard.take().empty());
}

TEST_F(LeLinkMeasurementsTest, TimeSyncAnswersByStackStatus) {
    struct Case {
        ZB_STATUS stack;
        int32_t answer;
    };
    const Case cases[] = {{0, 0}, {116, 10}, {414, 409}, {122, 1}, {101, 1}};
    for (const Case& k : cases) {
        stack.clockSyncStatus = k.stack;
        EXPECT_EQ(manager->requestClockSync(77, device), k.answer) << "stack " << k.stack;
        EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"clock sync 77"});
    }
    EXPECT_EQ(manager->requestClockSync(77, known(2)), kLeConnectionNotConnected);
    EXPECT_TRUE(stack.takeCalls().empty());

    const uint64_t times[4] = {1, 2, 3, 4};
    manager->handleClockSyncResult(link(1), times, 9, 77);
    manager->handleClockSyncResult(link(9), times, 9, 77);
    EXPECT_EQ(heard.take(),
              (std::vector<Measurement>{{"time sync", reinterpret_cast<void*>(uintptr_t(77)), device, true, 9}}));
}

TEST(LeClockSyncDefault, NoCompanionLinkPeerIsAFailureNotASync) {
    LeConnectionManager::Environment environment;
    EXPECT_EQ(environment.requestClockSync(nullptr, 1), 122);
}

TEST_F(LeLinkMeasurementsTest, ControllerEventsOfKnownLinksOnly) {
    manager->handleDeviceSleepState(link(1), false);
    manager->handleDeviceSleepState(link(1), true);
    manager->handleRssiThresholdCrossed(link(1), true, -90);
    manager->handleRssiThresholdCrossed(link(1), false, -30);
    manager->handleDeviceSleepState(link(9), true);
    manager->handleRssiThresholdCrossed(link(9), true, -90);
    EXPECT_EQ(heard.take(), (std::vector<Measurement>{{"sleep", nullptr, device, false, 0},
                                                      {"sleep", nullptr, device, true, 0},
                                                      {"threshold", nullptr, device, true, -90},
                                                      {"threshold", nullptr, device, false, -30}}));
}

TEST_F(LeLinkMeasurementsTest, ChannelMapNeedsALinkAndASentCommand) {
    const uint8_t map[5] = {0xFF, 0x00, 0xFF, 0x00, 0x1F};
    EXPECT_EQ(manager->setConnectionAFHMap(known(2), map), 3);
    EXPECT_TRUE(stack.takeCalls().empty());
    EXPECT_EQ(manager->setConnectionAFHMap(device, map), 0);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"channel map ff00ff001f"});
    stack.channelMapStatus = 611;
    EXPECT_EQ(manager->setConnectionAFHMap(device, map), 1);
}

} // namespace
} // namespace kelp
