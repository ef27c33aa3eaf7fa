// Geoposition stand-in: location objects (a coordinate in degrees, the
// horizontal accuracy in metres, the time of the fix) and the distance
// between two of them in metres, through GeographicLib.
#pragma once

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

namespace tessel::geoposition {

struct Coordinate2D {
    double latitude = 0;  // degrees, -90 to 90
    double longitude = 0; // degrees, -180 to 180
};

// Finite, latitude within [-90, 90] and longitude within [-180, 180].
bool isValidCoordinate(const Coordinate2D& coordinate);

// A fix. Immutable; copies are cheap (the time stamp is shared).
class Location {
public:
    Location() = default;
    Location(double latitude, double longitude) : coordinate_{latitude, longitude} {}
    Location(const Coordinate2D& coordinate, double horizontalAccuracy, const prim::Date* timestamp);

    const Coordinate2D& coordinate() const { return coordinate_; }
    double horizontalAccuracy() const { return horizontalAccuracy_; }
    // Null when the fix carries no time.
    prim::Date* timestamp() const { return timestamp_.get(); }

    // Metres along the great circle of the mean Earth sphere; the largest
    // finite double when either coordinate is not valid.
    double distanceFromLocation(const Location& other) const;

private:
    Coordinate2D coordinate_;
    double horizontalAccuracy_ = 0;
    prim::Ref<prim::Date> timestamp_;
};

// The mean Earth radius (IUGG), metres.
inline constexpr double kMeanEarthRadius = 6371008.8;

} // namespace tessel::geoposition
