/*
 * Wraps a platform fix in a value object and converts it to and from a binary property list.
 * Creation ends in WiFiLocationCreateWithPosition, whether the input is raw numbers, another
 * location or an archive. The archive writer and reader depend on the same key names, so those
 * must change together.
 */
#include "wifi/daemon/wifi_location.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/primlib/plist.h"

namespace geo = tessel::geoposition;
namespace prim = tessel::prim;

prim::TypeID WiFiLocation::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiLocation");
    return id;
}

std::string WiFiLocation::description() const {
    char buf[96];
    // Latitude 1.5, longitude -2 and accuracy 5 give "<+1.500000,-2.000000> +/- 5.00m @ "; the
    // sign is printed for positive values too, and snprintf cuts text that outgrows the buffer.
    std::snprintf(buf, sizeof buf, "<%+.6f,%+.6f> +/- %.2fm @ ", latitude(), longitude(), horizontalAccuracy());
    return std::string(buf) + (timestamp() ? timestamp()->description() : std::string("(no time)"));
}

WiFiLocation* WiFiLocationCreate(double latitude, double longitude, double horizontalAccuracy,
                                 const prim::Date* timestamp) {
    return WiFiLocationCreateWithPosition(geo::Location({latitude, longitude}, horizontalAccuracy, timestamp));
}

WiFiLocation* WiFiLocationCreateWithPosition(const geo::Location& position) {
    auto* l = new WiFiLocation;
    l->position = position;
    return l;
}

WiFiLocation* WiFiLocationCreateCopy(const WiFiLocation* location) {
    return location ? WiFiLocationCreateWithPosition(location->position) : nullptr;
}

double WiFiLocationGetDistanceFromLocation(const WiFiLocation* a, const WiFiLocation* b) {
    // A missing location counts as farthest away, so a "nearer than" test fails for it.
    if (!a || !b) return std::numeric_limits<double>::max();
    return a->position.distanceFromLocation(b->position);
}

prim::Data* WiFiLocationCopyArchive(const WiFiLocation* location) {
    if (!location) return nullptr;
    auto d = prim::dict({{"latitude", location->latitude()},
                         {"longitude", location->longitude()},
                         {"horizontalAccuracy", location->horizontalAccuracy()}});
    // The key is left out for a fix without a time, and the reader does not require it.
    if (location->timestamp()) d->set("timestamp", prim::Ref<prim::Date>::retain(location->timestamp()));
    auto w = prim::writePlist(*d, prim::PlistFormat::Binary);
    if (!w) return nullptr;
    return prim::Data::make(std::move(w.value())).detach();
}

WiFiLocation* WiFiLocationCreateFromArchive(const prim::Value* archive) {
    // The static_cast below checks nothing at run time, so the type must be compared first.
    if (!archive || archive->typeID() != prim::Data::staticTypeID()) return nullptr;
    auto r = prim::readPlist(static_cast<const prim::Data*>(archive)->bytes());
    if (!r) return nullptr;
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) return nullptr;
    const auto lat = d->getDouble("latitude");
    const auto lon = d->getDouble("longitude");
    const auto acc = d->getDouble("horizontalAccuracy");
    // All three numbers must be present, and a NaN or infinite coordinate rejects the archive.
    if (!lat || !lon || !acc || !std::isfinite(*lat) || !std::isfinite(*lon)) return nullptr;
    return WiFiLocationCreate(*lat, *lon, *acc, d->getDate("timestamp").get());
}
