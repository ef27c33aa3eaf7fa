#include "platform/geoposition/geoposition.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <limits>

namespace tessel::geoposition {

namespace {
// A flattening of 0 makes the geodesic the great circle of the sphere.
const GeographicLib::Geodesic& meanSphere() {
    static const GeographicLib::Geodesic sphere(kMeanEarthRadius, 0);
    return sphere;
}
} // namespace

bool isValidCoordinate(const Coordinate2D& c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
           c.longitude >= -180 && c.longitude <= 180;
}

Location::Location(const Coordinate2D& coordinate, double horizontalAccuracy, const prim::Date* timestamp)
    : coordinate_(coordinate), horizontalAccuracy_(horizontalAccuracy),
      timestamp_(prim::Ref<prim::Date>::retain(const_cast<prim::Date*>(timestamp))) {}

Location::Location(const Coordinate2D& coordinate, double horizontalAccuracy, const prim::Date* timestamp,
                   int32_t type, double lifespan)
    : Location(coordinate, horizontalAccuracy, timestamp) {
    type_ = type;
    client_.lifespan = lifespan;
}

double Location::distanceFromLocation(const Location& other) const {
    if (!isValidCoordinate(coordinate_) || !isValidCoordinate(other.coordinate_))
        return std::numeric_limits<double>::max();
    double metres = 0;
    meanSphere().Inverse(coordinate_.latitude, coordinate_.longitude, other.coordinate_.latitude,
                         other.coordinate_.longitude, metres);
    return metres;
}

} // namespace tessel::geoposition
