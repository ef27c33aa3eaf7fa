// Locations of interest: whether the device is at or near one of the
// user's significant places as VisitLearner knows them, as one small type
// code; and the geohash rounding of a position to the centre of its cell.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/geoposition/geoposition.h"
#include "wifi/daemon/context/wifi_location_manager.h"

// The answer of every query.
enum WiFiLOIType : int32_t {
    kWiFiLOITypeNone = 0,      // no usable location, nothing ever visited, or no answer in time
    kWiFiLOITypeKnownFar = 1,  // places of type 0 or 1 are known, none within the distance
    kWiFiLOITypeNearType0 = 2, // a type-0 place within the distance, no type-1 one
    kWiFiLOITypeNearType1 = 3, // a type-1 place within the distance, no type-0 one
    kWiFiLOITypeNearBoth = 4,
};

struct WiFiLOIManager {
    // Made on first use; null if that failed (the next call tries again).
    static WiFiLOIManager* sharedWiFiLOIManager();

    // Synchronous: each blocks the caller up to two VisitLearner waits.
    int32_t queryLOITypeAtLatestLocation();
    int32_t queryLOITypeAtLastLocation();
    int32_t queryLOITypeAtLocationAndMaxDistance(const WiFiLocation* location, double metres);
    // Runs the latest-location query on the manager's queue, then the
    // completion (if any) there.
    void asyncQueryLOITypeAtLatestLocationWithCompletion(std::function<void(int32_t type)> completion);
    // The core of every query.
    int32_t queryAndMaximumDistanceInMeters(const WiFiLocation* location, double metres);

    // Observer of the location manager's notification.
    void locationUpdateNotificationHandler(const WiFiLocation* location);
    bool ingestLocationUpdateWithLatAndLonAndAccuracy(double latitude, double longitude, double accuracy);

    // A copy, or null (a Create).
    WiFiLocation* lastLocation() const;
    void setLastLocation(const WiFiLocation* location);
    std::atomic<bool> deviceIsAssociated{false};
    // Written on the manager's queue; the two readings are also read on the
    // thread of the location handler, which tests them before it queues.
    std::atomic<double> bestLatitudeReading{0};
    std::atomic<double> bestLongitudeReading{0};
    double accuracyOfBestReading = 0;
    const tessel::dispatch::QueuePtr& dispatchQueue() const { return queue_; }

    // How long each VisitLearner answer is awaited (6 s); tests shorten it.
    static void setAnswerWaitForTesting(std::chrono::milliseconds wait);

private:
    WiFiLOIManager() = default;
    tessel::dispatch::QueuePtr queue_;
    mutable std::mutex lastLock_;
    tessel::prim::Ref<WiFiLocation> lastLocation_;
};

// Geohash (alphabet "0123456789bcdefghjkmnpqrstuvwxyz", longitude bit
// first, at most 12 characters). Empty text when `length` is above 12.
std::string WiFiGeohashEncode(const tessel::geoposition::Coordinate2D& coordinate, uint64_t length);
// The centre of the cell of that length holding the location's coordinate;
// (0, 0) when the length is above 12.
tessel::geoposition::Coordinate2D WiFiLocationRoundCoordinateValuesToGeohashOfLength(const WiFiLocation* location,
                                                                                     uint64_t length);
// The centre of the geohash's cell; (0, 0) for a character outside the alphabet.
tessel::geoposition::Coordinate2D WiFiLocationGeoHashToCoordinates(const std::string& geohash);
