// Locations of interest over the VisitLearner stand-in, and the geohash.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/visitlearner/visitlearner.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/context/wifi_loi_manager.h"
#include "wifi/daemon/wifi_logging.h"

namespace geo = tessel::geoposition;
namespace prim = tessel::prim;
namespace vl = tessel::visitlearner;
using prim::Ref;
using namespace std::chrono_literals;

namespace {

constexpr double kMetresPerDegree = geo::kMeanEarthRadius * std::numbers::pi / 180;
constexpr double kLat = 48.1, kLon = 11.5;

// A point `metres` north of the test's place.
geo::Location north(double metres) { return geo::Location(kLat + metres / kMetresPerDegree, kLon); }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(GeohashTest, PublishedExamplesAndCellCentres) {
    struct Case {
        double latitude, longitude;
        uint64_t length;
        const char* geohash;
    } const cases[] = {
        {57.64911, 10.40744, 11, "u4pruydqqvj"},
        {42.605, -5.603, 5, "ezs42"},
        {-25.382708, -49.265506, 8, "6gkzwgjz"},
        {0, 0, 1, "s"},
        {37.8324, 112.5584, 9, "ww8p1r4t8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geohash);
        EXPECT_EQ(WiFiGeohashEncode({c.latitude, c.longitude}, c.length), c.geohash);
        auto l = Ref<WiFiLocation>::adopt(WiFiLocationCreate(c.latitude, c.longitude, 5, nullptr));
        const auto centre = WiFiLocationRoundCoordinateValuesToGeohashOfLength(l.get(), c.length);
        const auto decoded = WiFiLocationGeoHashToCoordinates(c.geohash);
        EXPECT_EQ(centre.latitude, decoded.latitude);
        EXPECT_EQ(centre.longitude, decoded.longitude);
        // The centre lies within half a cell of the point.
        const double lonBits = (5.0 * c.length + 1) / 2, latBits = 5.0 * c.length / 2;
        EXPECT_LE(std::abs(centre.longitude - c.longitude), 360 / std::pow(2, std::floor(lonBits)) / 2);
        EXPECT_LE(std::abs(centre.latitude - c.latitude), 180 / std::pow(2, std::floor(latBits)) / 2);
    }
    const auto ezs42 = WiFiLocationGeoHashToCoordinates("ezs42");
    EXPECT_NEAR(ezs42.latitude, 42.605, 0.0221);
    EXPECT_NEAR(ezs42.longitude, -5.603, 0.0221);
    const auto origin = WiFiLocationGeoHashToCoordinates("s");
    EXPECT_EQ(origin.latitude, 22.5);
    EXPECT_EQ(origin.longitude, 22.5);
    // A midpoint falls into the upper half.
    EXPECT_EQ(WiFiGeohashEncode({0, 0}, 1), "s");
    EXPECT_EQ(WiFiGeohashEncode({-0.000001, -0.000001}, 1), "7");
}

TEST(GeohashTest, TooLongAndInvalidInputGiveTheOrigin) {
    auto l = Ref<WiFiLocation>::adopt(WiFiLocationCreate(57.64911, 10.40744, 5, nullptr));
    const auto twelve = WiFiLocationRoundCoordinateValuesToGeohashOfLength(l.get(), 12);
    EXPECT_NEAR(twelve.latitude, 57.64911, 1e-6);
    WiFiLoggingResetBuffer();
    const auto thirteen = WiFiLocationRoundCoordinateValuesToGeohashOfLength(l.get(), 13);
    EXPECT_EQ(thirteen.latitude, 0);
    EXPECT_EQ(thirteen.longitude, 0);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Geohash length is too big (13), maximum is 12"), std::string::npos);
    for (const char* bad : {"abc", "u4pA", "ezs4i", "u4pruydqqvjxx"}) {
        SCOPED_TRACE(bad);
        const auto c = WiFiLocationGeoHashToCoordinates(bad);
        EXPECT_EQ(c.latitude, 0);
        EXPECT_EQ(c.longitude, 0);
    }
    WiFiLoggingResetBuffer();
    WiFiLocationGeoHashToCoordinates("abc");
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Invalid character in geohash abc: a"), std::string::npos);
}

class LOIManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vl::routine::reset();
        loi = WiFiLOIManager::sharedWiFiLOIManager();
        ASSERT_NE(loi, nullptr);
        lm = sharedWiFiLocationManager();
        WiFiLocationTestAuthorize(true);
        lm->clearLatestLocationForTesting();
        loi->setLastLocation(nullptr);
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        vl::routine::reset();
        WiFiLOIManager::setAnswerWaitForTesting(6s);
        WiFiLocationTestAuthorize(false);
        lm->clearLatestLocationForTesting();
        loi->deviceIsAssociated = false;
    }
    void beHere(double ageSeconds = 1, double lifespan = 0) {
        auto when = prim::date(prim::Date::now()->secondsSinceReferenceDate() - ageSeconds);
        geo::positioning::reportLocation(geo::Location({kLat, kLon}, 20, when.get(), 0, lifespan));
        WiFiLocationTestSettle();
    }
    WiFiLOIManager* loi = nullptr;
    WiFiLocationManager* lm = nullptr;
};

TEST_F(LOIManagerTest, TheTypeCodeFromNearbyAndVisitedPlaces) {
    struct Place {
        int64_t type;
        double metres;
    };
    struct Case {
        const char* name;
        std::vector<Place> places;
        int failQuery; // 0 none, 1 the nearby query, 2 the visited one
        int32_t code;
    } const cases[] = {
        {"nothing learned", {}, 0, 0},
        {"type 0 at 150 m, type 1 at 5 km", {{0, 150}, {1, 5000}}, 0, 2},
        {"type 0 at 250 m", {{0, 250}, {1, 5000}}, 0, 1},
        {"type 1 near", {{1, 100}}, 0, 3},
        {"both near", {{0, 10}, {1, 190}}, 0, 4},
        {"a type-2 place near changes nothing", {{2, 10}, {1, 5000}}, 0, 1},
        {"only type 2 known", {{2, 10}}, 0, 0},
        {"the visited query fails", {{0, 10}}, 2, 0},
        {"the nearby query fails", {{0, 10}}, 1, 1},
    };
    beHere();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vl::routine::clearPlaces();
        for (const auto& p : c.places) vl::routine::addPlace({p.type, north(p.metres), 0});
        vl::routine::failQuery(c.failQuery);
        EXPECT_EQ(loi->queryLOITypeAtLatestLocation(), c.code);
    }
}

TEST_F(LOIManagerTest, NoOrStaleLocationAsksNobody) {
    vl::routine::addPlace({0, north(0), 0});
    const int before = vl::routine::queryCount();
    EXPECT_EQ(loi->queryLOITypeAtLatestLocation(), 0);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Location unavailable for LOI query"), std::string::npos);
    beHere(600, 60); // ten minutes old, its lifespan over
    EXPECT_EQ(loi->queryLOITypeAtLatestLocation(), 0);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Current location is stale"), std::string::npos);
    EXPECT_EQ(loi->queryLOITypeAtLocationAndMaxDistance(nullptr, 100), 0);
    EXPECT_EQ(loi->queryLOITypeAtLastLocation(), 0) << "nothing was ingested";
    EXPECT_EQ(vl::routine::queryCount(), before);
}

TEST_F(LOIManagerTest, LateAnswersGiveUpAndAsyncQueriesComplete) {
    WiFiLOIManager::setAnswerWaitForTesting(50ms);
    vl::routine::addPlace({0, north(0), 0});
    vl::routine::setReplyDelay(400ms);
    beHere();
    EXPECT_EQ(loi->queryLOITypeAtLatestLocation(), 0);
    EXPECT_EQ(count(WiFiLoggingCopyBufferText(), "gave up waiting for a VisitLearner"), 2u);

    vl::routine::setReplyDelay(0ms);
    WiFiLOIManager::setAnswerWaitForTesting(6s);
    auto done = tessel::dispatch::Semaphore::create(0);
    std::atomic<int32_t> answer{-1};
    loi->asyncQueryLOITypeAtLatestLocationWithCompletion([&](int32_t type) {
        EXPECT_TRUE(loi->dispatchQueue()->isCurrent());
        answer = type;
        done->signal();
    });
    ASSERT_TRUE(done->wait(tessel::dispatch::timeFromNow(10s)));
    EXPECT_EQ(answer, 2);
}

TEST_F(LOIManagerTest, AMissingVisitLearnerAnswersNone) {
    vl::routine::setAvailable(false);
    beHere();
    EXPECT_EQ(loi->queryLOITypeAtLatestLocation(), 0);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("no VisitLearner service"), std::string::npos);
}

TEST_F(LOIManagerTest, IngestionLimits) {
    struct Case {
        const char* name;
        bool associated;
        double latitude, longitude, accuracy;
        bool accepted;
    } const cases[] = {
        {"accuracy 100.0", true, 1, 2, 100.0, true},
        {"accuracy 100.1", true, 1, 2, 100.1, false},
        {"accuracy 0", true, 1, 2, 0, false},
        {"longitude 0", true, 1, 0, 10, false},
        {"latitude 0", true, 0, 2, 10, true},
        {"not associated", false, 1, 2, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loi->deviceIsAssociated = c.associated;
        loi->dispatchQueue()->sync([&] { loi->bestLatitudeReading = loi->bestLongitudeReading = 0; });
        EXPECT_EQ(loi->ingestLocationUpdateWithLatAndLonAndAccuracy(c.latitude, c.longitude, c.accuracy), c.accepted);
        loi->dispatchQueue()->sync([&] {
            EXPECT_EQ(loi->bestLongitudeReading.load(), c.accepted ? c.longitude : 0);
            if (c.accepted) EXPECT_EQ(loi->accuracyOfBestReading, c.accuracy);
        });
    }
    // A complete best reading stops further ingestion.
    loi->dispatchQueue()->sync([&] { loi->bestLatitudeReading = 1, loi->bestLongitudeReading = 2; });
    loi->deviceIsAssociated = true;
    EXPECT_FALSE(loi->ingestLocationUpdateWithLatAndLonAndAccuracy(3, 4, 10));
}

TEST_F(LOIManagerTest, AnIngestedFixIsTheLastLocationQueried) {
    loi->dispatchQueue()->sync([&] { loi->bestLatitudeReading = loi->bestLongitudeReading = 0; });
    loi->deviceIsAssociated = true;
    vl::routine::addPlace({1, north(50), 0});
    beHere(); // the location notification ingests it
    auto last = Ref<WiFiLocation>::adopt(loi->lastLocation());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->latitude(), kLat);
    EXPECT_EQ(loi->queryLOITypeAtLastLocation(), 3);
}

} // namespace
