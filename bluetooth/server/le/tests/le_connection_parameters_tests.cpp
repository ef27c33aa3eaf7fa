// LE connection parameters: latency classes, the validation of remote
// requests and its answer, profile requests, the prioritisation threshold.
#include "bluetooth/server/le/le_connection_parameters.h"

#include <gtest/gtest.h>

#include "bluetooth/server/le/tests/le_connection_fake.h"

namespace kelp {
namespace {

struct LeConnectionParametersTest : testing::LeConnectionFixture {
    // A ready outgoing link of device 1, the calls of its set-up dropped.
    LeDeviceUuid linked() {
        const LeDeviceUuid d = known(1);
        bringUp(1, d);
        stack.takeCalls();
        stack.thresholds.clear();
        return d;
    }
};

TEST(LePrioritizationThreshold, ThreeQuartersOfTheTimeoutInIntervals) {
    EXPECT_EQ(LePrioritizationThreshold(24, 200), 50);  // 30 ms, 2 s
    EXPECT_EQ(LePrioritizationThreshold(6, 3200), 255); // 3200 events, capped
    EXPECT_EQ(LePrioritizationThreshold(800, 10), 0);
}

TEST_F(LeConnectionParametersTest, LatencyClassesByNumberAndRole) {
    const LeDeviceUuid d = linked();
    struct Case {
        int number;
        bool asPeripheral, slave;
        int32_t result;
        const char* sent; // nullptr: nothing
    };
    const Case cases[] = {
        {-4, false, false, 0, "update 12/12 lat 0 to 200 ce 6/6"},   // vantrel
        {-1, false, false, 0, "update 12/12 lat 0 to 200 ce 6/6"},   // midi
        {-5, false, false, 0, "update 24/24 lat 0 to 200 ce 2/8"},   // dwellnet
        {1, false, false, 0, "update 80/104 lat 1 to 200 ce 2/12"},  // medium
        {2, true, true, 0, "update 232/256 lat 1 to 200 ce 2/12"},   // high, as the peripheral
        {0, false, true, 0, nullptr},                                // the local side is slave
        {0, true, false, 0, nullptr},                                // the local side is master
        {3, false, false, 3, nullptr},                               // unknown class
        {-6, false, false, 3, nullptr},
    };
    for (const Case& k : cases) {
        stack.slave = k.slave;
        EXPECT_EQ(manager->setConnectionLatency(d, k.number, k.asPeripheral), k.result) << k.number;
        const auto calls = stack.takeCalls();
        if (k.sent == nullptr)
            EXPECT_TRUE(calls.empty()) << k.number;
        else
            EXPECT_EQ(calls, std::vector<std::string>{k.sent}) << k.number;
    }
    stack.slave = false;
    EXPECT_EQ(manager->setConnectionLatency(known(9), 0, false), 3) << "not connected";
    stack.updateStatus = ZB_STATUS_INVALID_STATE;
    EXPECT_EQ(manager->setConnectionLatency(d, 0, false), kLeConnectionUpdateRefused);
    auto record = manager->connectionParameters(d);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->minIntervalMs, 10.f) << "the record keeps the refused class";
    EXPECT_EQ(record->preferredIntervalMs, 30.f);
    EXPECT_EQ(record->pairs, 6) << "kept from the record's creation";
    EXPECT_EQ(record->supervisionTimeoutMs, 2000);
}

TEST(LeConnectionParameterValidation, RemoteRequestsWithAndWithoutARecord) {
    ConnectionParameters record;
    record.minIntervalMs = 30;
    record.preferredIntervalMs = 45;
    record.pairs = 9;
    struct Case {
        const char* what;
        uint16_t min, max, latency, timeout;
        bool withRecord;
        bool accept;
        uint16_t newMin, newMax, ceMax;
    };
    const Case cases[] = {
        {"7.5 to 10 ms is raised to 15 to 30 ms", 6, 8, 0, 200, false, true, 12, 24, 12},
        {"15/15 ms stays", 12, 12, 0, 200, false, true, 12, 12, 12},
        {"minimum below 7.5 ms", 5, 12, 0, 200, false, false, 5, 12, 12},
        {"maximum above 4 s", 12, 3201, 0, 200, false, false, 12, 3201, 12},
        {"maximum below minimum", 40, 30, 0, 200, false, false, 40, 30, 12},
        {"latency above 500", 12, 24, 501, 200, false, false, 12, 24, 12},
        {"timeout below 100 ms", 12, 24, 0, 9, false, false, 12, 24, 12},
        {"400 ms with latency 5: syncs over 2 s", 240, 320, 5, 3200, false, false, 240, 320, 12},
        {"latency 31 without a record", 12, 12, 31, 200, false, false, 12, 12, 12},
        {"latency 30 without a record", 12, 12, 30, 200, false, true, 12, 12, 12},
        {"latency 31 with a record", 24, 40, 31, 500, true, true, 24, 36, 9},
        {"timeout over 6 s", 12, 12, 0, 601, false, false, 12, 12, 12},
        {"timeout of 6 s", 12, 12, 0, 600, false, true, 12, 12, 12},
        {"30 to 50 ms, latency 10, 1.5 s: timeouts under bad conditions", 24, 40, 10, 150, false, false, 24, 40, 12},
        {"below the record's minimum", 16, 40, 0, 200, true, false, 16, 40, 12},
        {"at the record's minimum: its preferred interval and pairs", 24, 40, 0, 200, true, true, 24, 36, 9},
        {"above the record's preferred interval", 40, 48, 0, 300, true, true, 40, 48, 9},
    };
    for (const Case& k : cases) {
        uint16_t min = k.min, max = k.max, ceMax = 12;
        EXPECT_EQ(LeConnectionManager::validateConnectionParameters(&min, &max, k.latency, k.timeout,
                                                                    k.withRecord ? &record : nullptr, &ceMax),
                  k.accept)
            << k.what;
        EXPECT_EQ(min, k.newMin) << k.what;
        EXPECT_EQ(max, k.newMax) << k.what;
        EXPECT_EQ(ceMax, k.ceMax) << k.what;
    }
}

TEST_F(LeConnectionParametersTest, RemoteRequestAnsweredWithTheDevicesCeLengths) {
    const LeDeviceUuid d = linked();
    manager->handleRemoteConnectionParameterRequest(link(1), 7, 6, 8, 0, 200);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"accept 12/24 lat 0 to 200 ce 2/12"});
    manager->addLowLatencyDevice(d);
    manager->handleRemoteConnectionParameterRequest(link(1), 8, 24, 40, 10, 150);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"reject 24/40 lat 10 to 150 ce 6/6"});
    manager->removeLowLatencyDevice(d);
    ASSERT_TRUE(devices->addTag(d, "HasTS"));
    stack.updatesDisabled = true;
    manager->handleRemoteConnectionParameterRequest(link(1), 9, 12, 12, 0, 200);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"reject 12/12 lat 0 to 200 ce 12/12"});
}

TEST_F(LeConnectionParametersTest, ProfileRequestsAndTheirRecord) {
    const LeDeviceUuid d = linked();
    manager->setProfileConnectionParameters(d, 4, 2, 6, 0, 0, 30, 45, 60);
    EXPECT_TRUE(stack.takeCalls().empty()) << "a zero timeout changes nothing";
    EXPECT_FALSE(manager->connectionParameters(d));
    manager->setProfileConnectionParameters(known(9), 4, 2, 6, 2005, 0, 30, 45, 60);
    EXPECT_TRUE(stack.takeCalls().empty()) << "not connected";

    manager->setProfileConnectionParameters(d, 4, 2, 6, 2005, 0, 30, 45, 60);
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"update 24/36 lat 2 to 201 ce 4/4", "high priority link"}));
    auto record = manager->connectionParameters(d);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->minIntervalMs, 30.f);
    EXPECT_EQ(record->preferredIntervalMs, 45.f);
    EXPECT_EQ(record->pairs, 4);
    // A remote request is now held to the record.
    manager->handleRemoteConnectionParameterRequest(link(1), 1, 24, 40, 0, 200);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"accept 24/36 lat 0 to 200 ce 2/4"});
    // The record outlives the link.
    manager->handleDisconnectionCompleteCallback(addressOf(1), link(1), 0, ZB_HCIERR_CONNECTION_TERMINATED_LOCALLY);
    EXPECT_TRUE(manager->connectionParameters(d));
}

TEST_F(LeConnectionParametersTest, ThresholdsAndTheBoostOfLowLatencyDevices) {
    const LeDeviceUuid d = known(1);
    manager->addLowLatencyDevice(d);
    ASSERT_EQ(manager->connect(d), 0);
    stack.runPosted();
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"add Public 00:11:22:33:44:01",
                                                           "add with parameters Public 00:11:22:33:44:01",
                                                           "auto 48/48"}));
    manager->handleConnectionCompleteCallback(addressOf(1), false, link(1), 0);
    EXPECT_EQ(stack.thresholds, std::vector<uint8_t>{50});
    EXPECT_EQ(stack.takeCalls(), (std::vector<std::string>{"remove Public 00:11:22:33:44:01",
                                                           "update 12/12 lat 0 to 200 ce 6/6"}))
        << "30 ms is boosted to vantrel";
    manager->handleLinkReady(link(1), 0);

    struct Updated : LeConnectionManagerListener {
        void connectionParametersUpdated(const LeDeviceUuid&, uint16_t i, uint16_t l, uint16_t t) override {
            seen.push_back({i, l, t});
        }
        std::vector<std::array<uint16_t, 3>> seen;
    } updated;
    manager->addListener(&updated, true);
    stack.interval = 6, stack.timeout = 3200;
    manager->handleConnectionParametersUpdated(link(1), 6, 0, 3200);
    manager->handleConnectionParametersUpdated(link(7), 6, 0, 3200); // no such link
    EXPECT_EQ(updated.seen, (std::vector<std::array<uint16_t, 3>>{{6, 0, 3200}}));
    manager->setVoicePrioritizationThreshold();
    EXPECT_EQ(stack.thresholds, (std::vector<uint8_t>{50, 255, 255}));
    manager->removeListener(&updated);
}

} // namespace
} // namespace kelp
