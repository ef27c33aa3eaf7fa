#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/thermalbudget/thermalbudget.h"

namespace {

using namespace tessel;
using thermalbudget::Admission;
using thermalbudget::VoltraClient;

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
    EXPECT_FALSE(VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi"));
}

TEST(ThermalBudget, AdmissionByLevelAndBudgetNotifications) {
    ASSERT_TRUE(thermalbudget::configureService(50));
    auto client = VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi");
    ASSERT_TRUE(client);
    EXPECT_EQ(client, VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi"));
    auto queue = dispatch::Queue::create("thermalbudget-tests");
    // The answers' numbers are what clients act on: 1 admitted, 0 refused.
    struct Case {
        std::optional<uint32_t> level;
        int want;
    } cases[] = {{50, 1}, {100, 0}, {0, 1}, {std::nullopt, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or(999));
        std::atomic<int> answer{-1};
        prim::Ref<prim::Dictionary> info;
        ASSERT_TRUE(client->admissionCheckWithLevel(c.level, queue, [&](Admission a, prim::Ref<prim::Dictionary> i) {
            info = i;
            answer = int(a);
        }));
        ASSERT_TRUE(waitFor([&] { return answer != -1; }));
        EXPECT_EQ(answer, c.want);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getInt("AdmitUpToLevel"), 50);
    }
    // Without a service to decide, the answer is 2: no decision yet.
    thermalbudget::removeService();
    std::atomic<int> deferred{-1};
    ASSERT_TRUE(client->admissionCheckWithLevel(100, queue, [&](Admission a, prim::Ref<prim::Dictionary>) {
        deferred = int(a);
    }));
    ASSERT_TRUE(waitFor([&] { return deferred != -1; }));
    EXPECT_EQ(deferred, 2);
    ASSERT_TRUE(thermalbudget::configureService(50));

    std::atomic<int64_t> budget{-1};
    ASSERT_TRUE(client->registerForNotificationsWithHandler(queue, [&](prim::Ref<prim::Dictionary> info) {
        auto reason = info->getDict("TdqResourceAvailabilityKeyRetryReason");
        budget = reason ? reason->getInt("com.corvex.tandem.voltra-bgt.wifi").value_or(-2) : -3;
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
