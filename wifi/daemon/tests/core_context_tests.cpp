// The context services as the manager uses them: location validity and
// delivery, the location archive and metrics.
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

Ref<WiFiLocation> locationAged(double ageSeconds, double accuracy) {
    auto when = prim::date(prim::Date::now()->secondsSinceReferenceDate() - ageSeconds);
    return Ref<WiFiLocation>::adopt(WiFiLocationCreate(37.3, -122.0, accuracy, when.get()));
}

TEST(CoreContextTest, LocationValidity) {
    struct Case {
        double age, accuracy, seconds;
        bool high, valid;
    };
    const Case cases[] = {
        {10, 50, 60, true, true},    {10, 165, 60, true, true},   {10, 166, 60, true, false},
        {10, 900, 60, false, true},  {10, 1001, 60, false, false}, {61, 50, 60, true, false},
        {-30, 50, 60, true, false}, // in the future
    };
    for (const auto& c : cases)
        EXPECT_EQ(WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(locationAged(c.age, c.accuracy).get(),
                                                                              c.seconds, c.high),
                  c.valid)
            << c.age << " " << c.accuracy << " " << c.high;
    EXPECT_FALSE(WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(nullptr, 60, true));
    auto undated = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1, 2, 3, nullptr));
    EXPECT_FALSE(WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(undated.get(), 60, false));
}

TEST(CoreContextTest, LocationArchiveRoundTripsAndRefusesOtherData) {
    auto loc = locationAged(5, 20);
    auto archive = Ref<prim::Data>::adopt(WiFiLocationCopyArchive(loc.get()));
    ASSERT_TRUE(archive);
    auto back = Ref<WiFiLocation>::adopt(WiFiLocationCreateFromArchive(archive.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->latitude(), loc->latitude());
    EXPECT_EQ(back->horizontalAccuracy(), 20);
    EXPECT_TRUE(back->timestamp()->isEqual(*loc->timestamp()));
    for (const auto& bad : {Ref<prim::Value>(prim::bytes(std::string_view("nope"))), Ref<prim::Value>(prim::str("x")),
                            Ref<prim::Value>(prim::dict({{"latitude", 1}}))})
        EXPECT_EQ(WiFiLocationCreateFromArchive(bad.get()), nullptr);
}

int gCalls = 0;
int32_t gLastType = -1;
std::string gLastError;
void recordCallback(int32_t type, void* context, const prim::Error* error) {
    ++gCalls;
    gLastType = type;
    gLastError = error ? error->message() : "";
    EXPECT_EQ(context, &gCalls);
}

TEST(CoreContextTest, LocationEventsReachClientsOnTheirRunLoop) {
    gCalls = 0;
    auto lm = prim::make<WiFiLocationManager>();
    auto& loop = runloop::RunLoop::current();
    lm->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(recordCallback, &gCalls, &loop,
                                                                       runloop::kDefaultMode);
    lm->requestHighAccuracyLocationUpdate(); // not authorised: an error to every client
    EXPECT_EQ(gCalls, 0);                    // delivered on the run loop, not inline
    ASSERT_TRUE(loop.runUntil([] { return gCalls == 1; }, 2s));
    EXPECT_EQ(gLastType, kWiFiLocationCallbackError);
    EXPECT_EQ(gLastError, "Location services are not authorized.");
    EXPECT_FALSE(lm->highAccuracyRequested());

    lm->setAuthorizedForTesting(true);
    lm->requestHighAccuracyLocationUpdate();
    EXPECT_TRUE(lm->highAccuracyRequested());
    lm->simulateLocation(locationAged(1, 10).get());
    ASSERT_TRUE(loop.runUntil([] { return gCalls == 3; }, 2s));
    EXPECT_EQ(gLastType, kWiFiLocationCallbackLocationUpdate);
    auto latest = Ref<WiFiLocation>::adopt(lm->latestLocation());
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->horizontalAccuracy(), 10);

    lm->unregisterCallbacksWithContext(&gCalls);
    EXPECT_EQ(lm->clientCount(), 0u);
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
