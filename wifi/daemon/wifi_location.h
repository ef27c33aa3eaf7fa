// A device location as the daemon keeps it: the platform's fix in a value
// that arrays and preference files can hold. The shared records (the
// network-history store, the maintenance tasks) and the location manager in
// context/ use it.
#pragma once

#include <string>

#include "platform/geoposition/geoposition.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

// A value (so arrays can hold it); never changed once made.
struct WiFiLocation final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::string description() const override;
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override {
        return tessel::prim::Ref<tessel::prim::Value>::retain(const_cast<WiFiLocation*>(this));
    }

    // The platform's location object, which owns the fix.
    tessel::geoposition::Location position;
    double latitude() const { return position.coordinate().latitude; }
    double longitude() const { return position.coordinate().longitude; }
    double horizontalAccuracy() const { return position.horizontalAccuracy(); } // metres
    // Null when the fix carries no time.
    tessel::prim::Date* timestamp() const { return position.timestamp(); }
};
WiFiLocation* WiFiLocationCreate(double latitude, double longitude, double horizontalAccuracy,
                                 const tessel::prim::Date* timestamp);
WiFiLocation* WiFiLocationCreateWithPosition(const tessel::geoposition::Location& position);
WiFiLocation* WiFiLocationCreateCopy(const WiFiLocation* location);
// The platform's distance in metres (the great circle of the mean Earth
// sphere); the largest finite double when either is null.
double WiFiLocationGetDistanceFromLocation(const WiFiLocation* a, const WiFiLocation* b);
// The archive kept in preference files (a binary property list), and back;
// null for anything that is not such an archive.
tessel::prim::Data* WiFiLocationCopyArchive(const WiFiLocation* location);
WiFiLocation* WiFiLocationCreateFromArchive(const tessel::prim::Value* archive);
