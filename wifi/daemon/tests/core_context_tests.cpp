// The context services as the manager uses them: motion, audio route and
// metrics.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_context.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using prim::Ref;
using namespace std::chrono_literals;

namespace {

int gMotion = 0;
void motionCallback(WiFiManager*, int32_t state, const prim::Date* date) {
    gMotion = state;
    EXPECT_NE(date, nullptr);
}

TEST(CoreContextTest, MotionServicesReportUntilEnded) {
    auto* s = WiFiManagerMotionServicesInitialize(nullptr, motionCallback);
    ASSERT_NE(s, nullptr);
    s->simulateMotionState(4);
    EXPECT_EQ(gMotion, 4);
    s->retain();
    WiFiManagerMotionServicesEnd(s);
    s->simulateMotionState(2); // stopped: not reported
    EXPECT_EQ(gMotion, 4);
    s->release();
    WiFiLoggingResetBuffer();
    WiFiManagerMotionServicesEnd(nullptr);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("WiFiManagerMotionServicesEnd: null motionServices"), std::string::npos);
    const std::pair<int32_t, const char*> names[] = {{1, "stationary"}, {2, "walking"}, {3, "running"},
                                                     {4, "driving"},    {5, "moving"},  {0, "unknown"}, {9, "unknown"}};
    for (const auto& [state, name] : names) EXPECT_STREQ(WiFiMotionStateToString(state), name);
}

TEST(CoreContextTest, MetricsManagerIsSharedAndKnowsFirstBoot) {
    int dummy = 0;
    auto* fake = reinterpret_cast<WiFiManager*>(&dummy);
    EXPECT_EQ(WiFiMetricsManagerCreate(nullptr, nullptr), nullptr); // none yet
    WiFiMetricsSetUptimeForTesting(12);
    auto m = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, fake));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->typeName(), "WiFiMetrics");
    auto again = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, nullptr));
    EXPECT_EQ(again.get(), m.get());
    EXPECT_TRUE(WiFiMetricsManagerIsFirstBoot(m.get()));
    EXPECT_FALSE(WiFiMetricsManagerIsFirstBoot(nullptr));
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerSubmitSkeindAvailability();
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before + 1);
    again.reset();
    m.reset();
    WiFiMetricsSetUptimeForTesting(31);
    m = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, fake));
    EXPECT_FALSE(WiFiMetricsManagerIsFirstBoot(m.get()));
}

} // namespace
