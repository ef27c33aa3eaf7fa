// Geoposition stand-in: location objects (a coordinate in degrees, the
// horizontal accuracy in metres, the time of the fix) and the distance
// between two of them in metres, through GeographicLib.
#pragma once

#include <cstdint>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

namespace tessel::geoposition {

struct Coordinate2D {
    double latitude = 0;  // degrees, -90 to 90
    double longitude = 0; // degrees, -180 to 180
};

// Finite, latitude within [-90, 90] and longitude within [-180, 180].
bool isValidCoordinate(const Coordinate2D& coordinate);

// Sources of a fix.
inline constexpr int32_t kLocationTypeUnknown = 0;
inline constexpr int32_t kLocationTypeGPS = 1;
inline constexpr int32_t kLocationTypeCell = 6;
inline constexpr int32_t kLocationTypeWiFi = 4;

// A fix. Immutable; copies are cheap (the time stamp is shared).
class Location {
public:
    Location() = default;
    Location(double latitude, double longitude) : coordinate_{latitude, longitude} {}
    Location(const Coordinate2D& coordinate, double horizontalAccuracy, const prim::Date* timestamp);
    // `type`: the source of the fix (kLocationType*); `lifespan`: seconds
    // the fix stays current for its maker, -1 for ever, 0 none given.
    Location(const Coordinate2D& coordinate, double horizontalAccuracy, const prim::Date* timestamp, int32_t type,
             double lifespan);

    const Coordinate2D& coordinate() const { return coordinate_; }
    double horizontalAccuracy() const { return horizontalAccuracy_; }
    // Null when the fix carries no time.
    prim::Date* timestamp() const { return timestamp_.get(); }
    int32_t type() const { return type_; }
    // The client record of the fix: how long it stays current.
    struct ClientLocation {
        double lifespan = 0;
    };
    const ClientLocation& clientLocation() const { return client_; }

    // Metres along the great circle of the mean Earth sphere; the largest
    // finite double when either coordinate is not valid.
    double distanceFromLocation(const Location& other) const;

private:
    Coordinate2D coordinate_;
    double horizontalAccuracy_ = 0;
    prim::Ref<prim::Date> timestamp_;
    int32_t type_ = kLocationTypeUnknown;
    ClientLocation client_;
};

// The mean Earth radius (IUGG), metres.
inline constexpr double kMeanEarthRadius = 6371008.8;

} // namespace tessel::geoposition
