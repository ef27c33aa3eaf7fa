// The location manager over the positioning service: validity of a fix by
// accuracy and age, requests and their states, the fix filter, time-outs,
// delivery to clients, and a missing positioning service.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/gnd_notification_center.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/wifi_logging.h"

namespace geo = tessel::geoposition;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using prim::Ref;
using namespace std::chrono_literals;

namespace {

geo::Location fixAged(double ageSeconds, double accuracy, double lifespan = 0, int32_t type = 0,
                      double latitude = 37.3) {
    auto when = prim::date(prim::Date::now()->secondsSinceReferenceDate() - ageSeconds);
    return geo::Location({latitude, -122.0}, accuracy, when.get(), type, lifespan);
}

Ref<WiFiLocation> locationAged(double ageSeconds, double accuracy, double lifespan = 0) {
    return Ref<WiFiLocation>::adopt(WiFiLocationCreateWithPosition(fixAged(ageSeconds, accuracy, lifespan)));
}

TEST(LocationValidityTest, ByAccuracyAgeAndLifespan) {
    struct Case {
        const char* name;
        double age, accuracy, lifespan, seconds;
        bool high, valid;
    } const cases[] = {
        {"fresh and accurate", 10, 50, 0, 60, true, true},
        {"exactly the high limit", 10, 165, 0, 60, true, true},
        {"just over the high limit", 10, 165.1, 0, 60, true, false},
        {"166 m high", 10, 166, 0, 60, true, false},
        {"900 m low", 10, 900, 0, 60, false, true},
        {"exactly the low limit", 10, 1000, 0, 60, false, true},
        {"over the low limit", 10, 1001, 0, 60, false, false},
        {"older than asked", 61, 50, 0, 60, true, false},
        {"just younger than asked", 59.5, 50, 0, 60, true, true},
        {"in the future", -30, 50, 0, 60, true, false},
        {"lifespan unlimited", 10000, 50, -1, 0, true, true},
        {"lifespan over, no freshness asked", 100, 50, 50, 0, false, false},
        {"lifespan over, freshness 300", 100, 50, 50, 300, false, true},
        {"within its lifespan", 40, 50, 50, 0, false, true},
        {"fresh but inaccurate", 1, 2000, -1, 60, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(
                      locationAged(c.age, c.accuracy, c.lifespan).get(), c.seconds, c.high),
                  c.valid);
    }
    EXPECT_FALSE(WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(nullptr, 60, true));
    auto undated = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1, 2, 3, nullptr));
    EXPECT_FALSE(WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(undated.get(), 60, false));
}

TEST(LocationValidityTest, ArchiveRoundTripsAndRefusesOtherData) {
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

TEST(LocationNamesTest, StatesCallbacksAndSources) {
    EXPECT_STREQ(WiFiLocationManager::getStringOfState(2), "Querying High Accuracy Loc");
    EXPECT_STREQ(WiFiLocationManager::getStringOfState(4), "Loc Not Authorized");
    EXPECT_STREQ(WiFiLocationManager::getStringOfState(9), "unknown state");
    EXPECT_STREQ(WiFiLocationManager::getStringOfCallbackType(3), "Auth Changed callback");
    EXPECT_STREQ(WiFiLocationManager::getStringOfCallbackType(0), "unknown callback");
    struct Case {
        int32_t type;
        const char* source;
    } const cases[] = {{9, "GPS"}, {1, "GPS"}, {7, "Cell"}, {10, "WiFi"}, {4, "WiFi"},
                       {5, "unknown"}, {0, "unknown"}, {11, "unknown"}, {-1, "unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        WiFiLoggingResetBuffer();
        auto l = Ref<WiFiLocation>::adopt(WiFiLocationCreateWithPosition(fixAged(1, 5, 0, c.type)));
        WiFiLocationManager::logLocationAddPrefixString(l.get(), "here");
        const std::string text = WiFiLoggingCopyBufferText();
        EXPECT_NE(text.find("here: latitude=+37.300000, longitude=-122.000000 Accuracy=5.000000"), std::string::npos);
        EXPECT_NE(text.find(std::string("source=") + c.source + "\n"), std::string::npos) << text;
    }
    WiFiLoggingResetBuffer();
    WiFiLocationManager::logLocationAddPrefixString(nullptr, "nothing");
    EXPECT_NE(WiFiLoggingCopyBufferText().find("nothing: Location is NULL"), std::string::npos);
}

int gCalls = 0;
std::vector<int32_t> gTypes;
std::vector<std::string> gErrors;
void recordCallback(int32_t type, void* context, const prim::Error* error) {
    ++gCalls;
    gTypes.push_back(type);
    gErrors.push_back(error ? error->message() : "");
    EXPECT_EQ(context, &gCalls);
}

class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        geo::positioning::reset();
        gCalls = 0;
        gTypes.clear();
        gErrors.clear();
        lm = prim::make<WiFiLocationManager>();
        lm->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(recordCallback, &gCalls, &loop(),
                                                                           runloop::kDefaultMode);
    }
    void TearDown() override {
        lm = nullptr;
        WiFiLocationManager::setRequestTimeOutForTesting(60s);
        geo::positioning::reset();
    }
    static runloop::RunLoop& loop() { return runloop::RunLoop::main(); }
    bool callsReach(int n) { return loop().runUntil([n] { return gCalls >= n; }, 5s); }
    void report(const geo::Location& l) {
        geo::positioning::reportLocation(l);
        WiFiLocationTestSettle();
    }
    Ref<WiFiLocationManager> lm;
};

TEST_F(LocationManagerTest, UnauthorisedRequestsFailToEveryClient) {
    WiFiLocationTestSettle();
    EXPECT_FALSE(lm->isAuthorized());
    EXPECT_EQ(lm->locationManagerState(), kWiFiLocationStateNotAuthorized);
    lm->requestHighAccuracyLocationUpdate();
    EXPECT_EQ(gCalls, 0); // delivered on the run loop, not inline
    ASSERT_TRUE(callsReach(1));
    EXPECT_EQ(gTypes[0], kWiFiLocationCallbackError);
    EXPECT_EQ(gErrors[0], "Location services are not authorized.");
    EXPECT_EQ(lm->locationManagerState(), kWiFiLocationStateNotAuthorized);
}

TEST_F(LocationManagerTest, AuthorisationStartsPassiveUpdatesAndTellsClients) {
    WiFiLocationTestAuthorize(true);
    EXPECT_TRUE(lm->isAuthorized());
    EXPECT_EQ(lm->locationManagerState(), kWiFiLocationStateQueryingLeeched);
    EXPECT_TRUE(WiFiLocationTestRequested(geo::kLocationAccuracyLeech));
    ASSERT_TRUE(callsReach(1));
    EXPECT_EQ(gTypes[0], kWiFiLocationCallbackAuthorizationChange);
    EXPECT_EQ(gErrors[0], "");

    WiFiLocationTestAuthorize(false);
    ASSERT_TRUE(callsReach(2));
    EXPECT_EQ(gTypes[1], kWiFiLocationCallbackAuthorizationChange);
    EXPECT_EQ(gErrors[1], "Location services are not authorized.");
    EXPECT_EQ(lm->locationManagerState(), kWiFiLocationStateQueryingLeeched) << "the state is left as it was";
}

TEST_F(LocationManagerTest, RequestsMoveTheStateAsTheRulesSay) {
    WiFiLocationTestAuthorize(true);
    struct Step {
        const char* request;
        int32_t state;
        double accuracy;
    } const steps[] = {
        {"low", 1, geo::kLocationAccuracyKilometer},   {"low", 1, geo::kLocationAccuracyKilometer},
        {"high", 2, geo::kLocationAccuracyHundredMeters}, {"low", 2, geo::kLocationAccuracyHundredMeters},
        {"high", 2, geo::kLocationAccuracyHundredMeters}, {"leech", 3, geo::kLocationAccuracyLeech},
        {"leech", 3, geo::kLocationAccuracyLeech},     {"high", 2, geo::kLocationAccuracyHundredMeters},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.request);
        const std::string r = s.request;
        if (r == "low") lm->requestLowAccuracyLocationUpdate();
        if (r == "high") lm->requestHighAccuracyLocationUpdate();
        if (r == "leech") lm->requestLeechedAccuracyLocationUpdate();
        EXPECT_EQ(lm->locationManagerState(), s.state);
        EXPECT_TRUE(WiFiLocationTestRequested(s.accuracy));
    }
}

TEST_F(LocationManagerTest, AWorseFixSoonAfterAGoodOneIsDropped) {
    WiFiLocationTestAuthorize(true);
    struct Step {
        const char* name;
        double age, accuracy;
        bool taken;
    } const steps[] = {
        {"the first fix, whatever its accuracy", 40, 20, true},
        {"10 s newer, 100 m worse", 30, 120, false},
        {"10 s newer, 99 m worse", 30, 119, true},
        {"30 s newer, far worse", 0, 500, true},
    };
    double kept = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        report(fixAged(s.age, s.accuracy));
        if (s.taken) kept = s.accuracy;
        auto latest = Ref<WiFiLocation>::adopt(lm->latestLocation());
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->horizontalAccuracy(), kept);
        if (!s.taken) {
            // Compare to the kept fix, not the dropped one.
            lm->clearLatestLocationForTesting();
            report(fixAged(40, 20));
            kept = 20;
        }
    }
}

TEST_F(LocationManagerTest, AnAcceptedFixIsPostedAndEndsARequest) {
    WiFiLocationTestAuthorize(true);
    ASSERT_TRUE(callsReach(1)); // the authorisation
    int posted = 0;
    auto& nc = tessel::gnd::GndNotificationCenter::defaultCenter();
    auto token = nc.addObserverForName(kWiFiLocationUpdateNotification, nullptr, nullptr,
                                       [&](const tessel::gnd::GndNotification& n) {
                                           ++posted;
                                           EXPECT_NE(n.object, nullptr);
                                       });
    report(fixAged(1, 10));
    const int perFix = posted; // every live manager of the process posts its own
    EXPECT_GE(perFix, 1);
    EXPECT_EQ(gCalls, 1) << "passive updates reach no client";

    lm->requestHighAccuracyLocationUpdate();
    WiFiLocationTestSettle();
    report(fixAged(0, 8));
    EXPECT_EQ(posted, 2 * perFix);
    ASSERT_TRUE(callsReach(2));
    EXPECT_EQ(gTypes[1], kWiFiLocationCallbackLocationUpdate);
    EXPECT_EQ(lm->locationManagerState(), kWiFiLocationStateQueryingLeeched);
    EXPECT_TRUE(WiFiLocationTestRequested(geo::kLocationAccuracyLeech));
    nc.removeObserver(token);
}

TEST_F(LocationManagerTest, ARequestWithoutAFixTimesOutIntoPassiveUpdates) {
    WiFiLocationManager::setRequestTimeOutForTesting(50ms);
    WiFiLocationTestAuthorize(true);
    ASSERT_TRUE(callsReach(1));
    lm->requestLowAccuracyLocationUpdate();
    lm->requestLeechedAccuracyLocationUpdate(); // does not cancel the pending time-out
    ASSERT_TRUE(callsReach(2));
    EXPECT_EQ(gTypes[1], kWiFiLocationCallbackError);
    EXPECT_EQ(gErrors[1], "Location request timed out.");
    EXPECT_TRUE(WiFiLocationTestRequested(geo::kLocationAccuracyLeech));

    lm->requestHighAccuracyLocationUpdate();
    ASSERT_TRUE(callsReach(3));
    EXPECT_EQ(gErrors[2], "Location request timed out.");
    EXPECT_EQ(lm->locationManagerState(), kWiFiLocationStateQueryingHighAccuracy) << "kept after a time-out";
}

TEST_F(LocationManagerTest, ClientsWithoutARunLoopOrModeAreSkippedAndDuplicatesBothHear) {
    static int other = 0;
    other = 0;
    auto count = [](int32_t, void*, const prim::Error*) { ++other; };
    lm->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(count, nullptr, &loop(), "");
    lm->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(count, nullptr, nullptr,
                                                                       runloop::kDefaultMode);
    lm->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(recordCallback, &gCalls, &loop(),
                                                                       runloop::kDefaultMode);
    lm->requestLowAccuracyLocationUpdate(); // not authorised
    ASSERT_TRUE(callsReach(2));
    WiFiLocationTestSettle();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(gCalls, 2);
}

TEST_F(LocationManagerTest, AMissingPositioningServiceLeavesLocationUnauthorised) {
    lm = nullptr;
    geo::positioning::setAuthorizationStatus(kWiFiLocationEffectiveBundle, geo::kAuthorizationStatusAuthorizedAlways);
    geo::positioning::setAvailable(false);
    WiFiLoggingResetBuffer();
    lm = prim::make<WiFiLocationManager>();
    lm->registerCallbackFunctionPtrWithContextOnRunLoopWithRunLoopMode(recordCallback, &gCalls, &loop(),
                                                                       runloop::kDefaultMode);
    WiFiLocationTestSettle();
    const std::string lines = WiFiLoggingCopyBufferText();
    EXPECT_NE(lines.find("no location service"), std::string::npos);
    EXPECT_NE(lines.find("WiFi is not authorized for location"), std::string::npos);
    EXPECT_FALSE(lm->isAuthorized());
    lm->requestHighAccuracyLocationUpdate();
    ASSERT_TRUE(callsReach(1));
    EXPECT_EQ(gErrors[0], "Location services are not authorized.");
    EXPECT_FALSE(WiFiLocationManager::isAnalyticsAuthorizedForLocation());
}

} // namespace
