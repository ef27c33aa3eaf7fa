#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thermalbudget/thermalbudget.h"

namespace {

using namespace tessel;
using thermalbudget::Admission;
using thermalbudget::PPMClient;

template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ThermalBudget, NoServiceNoClient) {
    thermalbudget::removeService();
    EXPECT_FALSE(PPMClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.ppm-attr.wifi"));
}

TEST(ThermalBudget, AdmissionByLevelAndBudgetNotifications) {
    ASSERT_TRUE(thermalbudget::configureService(50));
    auto client = PPMClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.ppm-attr.wifi");
    ASSERT_TRUE(client);
    EXPECT_EQ(client, PPMClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.ppm-attr.wifi"));
    auto queue = dispatch::Queue::create("thermalbudget-tests");
    struct Case {
        uint32_t level;
        Admission want;
    } cases[] = {{50, Admission::Admitted}, {100, Admission::Refused}, {0, Admission::Admitted}};
    for (const auto& c : cases) {
        std::atomic<int> answer{0};
        ASSERT_TRUE(client->admissionCheckWithLevel(c.level, queue, [&](Admission a) { answer = int(a); }));
        ASSERT_TRUE(waitFor([&] { return answer != 0; }));
        EXPECT_EQ(answer, int(c.want)) << c.level;
    }

    std::atomic<int64_t> budget{-1};
    ASSERT_TRUE(client->registerForNotificationsWithHandler(queue, [&](prim::Ref<prim::Dictionary> info) {
        auto reason = info->getDict(thermalbudget::kRetryReasonKey);
        budget = reason ? reason->getInt(thermalbudget::kWiFiBudgetKey).value_or(-2) : -3;
    }));
    ASSERT_TRUE(thermalbudget::postWiFiBudget(0));
    EXPECT_TRUE(waitFor([&] { return budget == 0; }));
    ASSERT_TRUE(thermalbudget::postWiFiBudget(100));
    EXPECT_TRUE(waitFor([&] { return budget == 100; }));
    EXPECT_TRUE(client->activityStoppedWithLevel(0));
    EXPECT_EQ(client->activitiesStopped(), 1u);
    thermalbudget::removeService();
}

} // namespace
