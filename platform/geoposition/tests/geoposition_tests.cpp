#include <gtest/gtest.h>
#include <limits>
#include <numbers>

#include "platform/geoposition/geoposition.h"

namespace geo = tessel::geoposition;
namespace prim = tessel::prim;

namespace {

constexpr double kMetresPerDegree = geo::kMeanEarthRadius * std::numbers::pi / 180;

TEST(GeopositionTest, DistancesOnTheMeanSphere) {
    constexpr double kFar = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        geo::Coordinate2D a, b;
        double metres;
    } cases[] = {
        {"same place", {48, 11}, {48, 11}, 0},
        {"one degree north", {0, 0}, {1, 0}, kMetresPerDegree},
        {"a quarter of the equator", {0, 0}, {0, 90}, kMetresPerDegree * 90},
        {"antipodes", {10, 20}, {-10, -160}, kMetresPerDegree * 180},
        {"across the antimeridian", {0, 179.9}, {0, -179.9}, kMetresPerDegree * 0.2},
        {"pole to pole", {90, 0}, {-90, 123}, kMetresPerDegree * 180},
        {"latitude out of range", {90.5, 0}, {0, 0}, kFar},
        {"longitude out of range", {0, 0}, {0, 181}, kFar},
        {"not a number", {std::numeric_limits<double>::quiet_NaN(), 0}, {0, 0}, kFar},
        {"infinite", {0, 0}, {0, std::numeric_limits<double>::infinity()}, kFar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geo::Location a(c.a, 5, nullptr), b(c.b, 5, nullptr);
        EXPECT_NEAR(a.distanceFromLocation(b), c.metres, 1e-6 * std::max(1.0, c.metres == kFar ? 0 : c.metres));
        EXPECT_EQ(a.distanceFromLocation(b), b.distanceFromLocation(a));
    }
}

// 160 m is a radius the store decides on: the distance must resolve well
// below a metre there.
TEST(GeopositionTest, ShortDistancesResolveBelowAMetre) {
    geo::Location here(48, 11);
    for (double metres : {1.0, 160.0, 160.5, 300.0}) {
        geo::Location north(48 + metres / kMetresPerDegree, 11);
        EXPECT_NEAR(here.distanceFromLocation(north), metres, 1e-6);
    }
}

TEST(GeopositionTest, LocationKeepsItsFix) {
    auto when = prim::Date::make(1000);
    geo::Location fix({-33.5, 151.25}, 65, when.get());
    EXPECT_EQ(fix.coordinate().latitude, -33.5);
    EXPECT_EQ(fix.coordinate().longitude, 151.25);
    EXPECT_EQ(fix.horizontalAccuracy(), 65);
    ASSERT_TRUE(fix.timestamp());
    EXPECT_EQ(fix.timestamp()->secondsSinceReferenceDate(), 1000);
    geo::Location copy = fix;
    EXPECT_EQ(copy.timestamp(), fix.timestamp());
    EXPECT_FALSE(geo::Location(1, 2).timestamp());
    EXPECT_TRUE(geo::isValidCoordinate({90, -180}));
    EXPECT_FALSE(geo::isValidCoordinate({-90.0001, 0}));
}

} // namespace
