// The context services as the manager uses them: metrics. The inputs'
// own tests are in context/tests.
#include <gtest/gtest.h>

#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// The uptime is set before each creating call, and the first-boot answer follows it: 12 gives
// true, 31 gives false.
TEST(CoreContextTest, MetricsManagerIsSharedAndKnowsFirstBoot) {
    int dummy = 0;
    // Only a non-null address is needed here; it points at an int, so nothing may read it as a
    // manager.
    auto* fake = reinterpret_cast<WiFiManager*>(&dummy);
    EXPECT_EQ(WiFiMetricsManagerCreate(nullptr, nullptr), nullptr); // none yet
    WiFiMetricsSetUptimeForTesting(12);
    auto m = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, fake));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->typeName(), "WiFiMetrics");
    // With an object alive, a null manager gets that same object instead of null.
    auto again = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, nullptr));
    EXPECT_EQ(again.get(), m.get());
    EXPECT_TRUE(WiFiMetricsManagerIsFirstBoot(m.get()));
    EXPECT_FALSE(WiFiMetricsManagerIsFirstBoot(nullptr));
    // Comparing with a prior count keeps earlier submissions from mattering.
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerSubmitSkeindAvailability();
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before + 1);
    // Both references go before the uptime changes, so the second half doesn't lean on the first
    // object.
    again.reset();
    m.reset();
    WiFiMetricsSetUptimeForTesting(31);
    m = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, fake));
    EXPECT_FALSE(WiFiMetricsManagerIsFirstBoot(m.get()));
}

} // namespace
