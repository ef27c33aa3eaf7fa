#include "wifi/daemon/context/wifi_loi_manager.h"

#include <cstring>
#include <memory>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/visitlearner/visitlearner.h"
#include "wifi/daemon/wifi_logging.h"

namespace dispatch = tessel::dispatch;
namespace geo = tessel::geoposition;
namespace prim = tessel::prim;
namespace vl = tessel::visitlearner;
using prim::Ref;

namespace {

constexpr double kLatestLocationDistance = 200.0;
constexpr double kLastLocationDistance = 100.1;
constexpr double kLatestLocationFreshness = 300.0;
constexpr double kIngestAccuracyLimit = 100.1;
std::atomic<int64_t> gAnswerWaitMs{6000};

constexpr const char kGeohashAlphabet[] = "0123456789bcdefghjkmnpqrstuvwxyz";
constexpr uint64_t kGeohashMaxLength = 12;

std::mutex gSharedLock;
WiFiLOIManager* gShared = nullptr;

// What the two VisitLearner handlers found. Shared with them: they may
// answer after the query has stopped waiting.
struct QueryFlags {
    std::atomic<bool> nearType0{false}, nearType1{false}, timedOut1{false}, everVisited{false}, timedOut2{false};
};

} // namespace

WiFiLOIManager* WiFiLOIManager::sharedWiFiLOIManager() {
    std::lock_guard<std::mutex> g(gSharedLock);
    if (gShared) return gShared;
    auto* m = new WiFiLOIManager; // lives as long as the process
    m->queue_ = dispatch::Queue::create("com.corvex.skeind.wifiloimanagerq");
    if (!m->queue_) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null _dispatchQueue\n", "-[WiFiLOIManager init]");
        delete m;
        return nullptr;
    }
    tessel::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kWiFiLocationUpdateNotification, nullptr, nullptr, [m](const tessel::gnd::GndNotification& n) {
            m->locationUpdateNotificationHandler(static_cast<const WiFiLocation*>(n.object));
        });
    gShared = m;
    return m;
}

void WiFiLOIManager::setAnswerWaitForTesting(std::chrono::milliseconds wait) { gAnswerWaitMs = wait.count(); }

WiFiLocation* WiFiLOIManager::lastLocation() const {
    std::lock_guard<std::mutex> g(lastLock_);
    return WiFiLocationCreateCopy(lastLocation_.get());
}

void WiFiLOIManager::setLastLocation(const WiFiLocation* location) {
    std::lock_guard<std::mutex> g(lastLock_);
    lastLocation_ = Ref<WiFiLocation>::adopt(WiFiLocationCreateCopy(location));
}

int32_t WiFiLOIManager::queryLOITypeAtLatestLocation() {
    static const char* const fn = "-[WiFiLOIManager queryLOITypeAtLatestLocation]";
    WiFiLocationManager* lm = sharedWiFiLocationManager();
    auto latest = Ref<WiFiLocation>::adopt(lm ? lm->latestLocation() : nullptr);
    if (!latest) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Location unavailable for LOI query\n", fn);
        return kWiFiLOITypeNone;
    }
    if (!WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(latest.get(), kLatestLocationFreshness,
                                                                       false)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Current location is stale\n", fn);
        return kWiFiLOITypeNone;
    }
    return queryAndMaximumDistanceInMeters(latest.get(), kLatestLocationDistance);
}

int32_t WiFiLOIManager::queryLOITypeAtLastLocation() {
    auto last = Ref<WiFiLocation>::adopt(lastLocation());
    if (!last) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s can't determine current location to query VQ LOIs with\n",
                         "-[WiFiLOIManager queryLOITypeAtLastLocation]");
        return kWiFiLOITypeNone;
    }
    return queryAndMaximumDistanceInMeters(last.get(), kLastLocationDistance);
}

int32_t WiFiLOIManager::queryLOITypeAtLocationAndMaxDistance(const WiFiLocation* location, double metres) {
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Location NULL\n",
                         "-[WiFiLOIManager queryLOITypeAtLocation:andMaximumDistanceInMeters:]");
        return kWiFiLOITypeNone;
    }
    return queryAndMaximumDistanceInMeters(location, metres);
}

void WiFiLOIManager::asyncQueryLOITypeAtLatestLocationWithCompletion(std::function<void(int32_t)> completion) {
    queue_->async([this, completion = std::move(completion)] {
        const int32_t type = queryLOITypeAtLatestLocation();
        if (completion) completion(type);
    });
}

int32_t WiFiLOIManager::queryAndMaximumDistanceInMeters(const WiFiLocation* location, double metres) {
    static const char* const fn = "-[WiFiLOIManager query:andMaximumDistanceInMeters:]";
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s location required to query VQ LOIs with\n", fn);
        return kWiFiLOITypeNone;
    }
    vl::VLRoutineManager* routine = vl::VLRoutineManager::defaultManager();
    if (!routine) {
        WiFiLoggingPrint(kWiFiLogError, "%s: no VisitLearner service\n", fn);
        return kWiFiLOITypeNone;
    }
    auto flags = std::make_shared<QueryFlags>();
    const auto wait = std::chrono::milliseconds(gAnswerWaitMs.load());

    auto nearDone = dispatch::Semaphore::create(0);
    routine->fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(
        metres, location->position,
        [flags, nearDone](const std::vector<vl::VLLocationOfInterest>* places, const prim::Error* error) {
            if (!error && places)
                for (const auto& p : *places) {
                    if (p.type == 0) flags->nearType0 = true;
                    if (p.type == 1) flags->nearType1 = true;
                }
            if (!flags->timedOut1) nearDone->signal();
        });
    if (!nearDone->wait(dispatch::timeFromNow(wait))) {
        flags->timedOut1 = true;
        WiFiLoggingPrint(kWiFiLogNotice, "%s gave up waiting for a VisitLearner. Bailing to avoid a hang\n", fn);
    }

    auto visitedDone = dispatch::Semaphore::create(0);
    auto since = prim::Date::make(-prim::Date::kReferenceToUnix); // the start of 1970
    routine->fetchLocationsOfInterestVisitedSinceDateWithHandler(
        since.get(), [flags, visitedDone](const std::vector<vl::VLLocationOfInterest>* places, const prim::Error* error) {
            if (!error && places)
                for (const auto& p : *places)
                    if (p.type == 0 || p.type == 1) flags->everVisited = true;
            if (!flags->timedOut2) visitedDone->signal();
        });
    if (!visitedDone->wait(dispatch::timeFromNow(wait))) {
        flags->timedOut2 = true;
        WiFiLoggingPrint(kWiFiLogNotice, "%s gave up waiting for a VisitLearner. Bailing to avoid a hang\n", fn);
    }

    if (!flags->everVisited) return kWiFiLOITypeNone;
    if (flags->nearType0 && flags->nearType1) return kWiFiLOITypeNearBoth;
    if (flags->nearType0) return kWiFiLOITypeNearType0;
    if (flags->nearType1) return kWiFiLOITypeNearType1;
    return kWiFiLOITypeKnownFar;
}

void WiFiLOIManager::locationUpdateNotificationHandler(const WiFiLocation* location) {
    if (!location) return;
    WiFiLOIManager* shared = sharedWiFiLOIManager();
    if (!shared) return;
    if (shared->ingestLocationUpdateWithLatAndLonAndAccuracy(location->latitude(), location->longitude(),
                                                             location->horizontalAccuracy()))
        setLastLocation(location);
}

bool WiFiLOIManager::ingestLocationUpdateWithLatAndLonAndAccuracy(double latitude, double longitude,
                                                                  double accuracy) {
    // Read here and written on the queue, as the readings always were.
    if (!deviceIsAssociated) return false;
    if (bestLatitudeReading != 0 && bestLongitudeReading != 0) return false;
    if (!(accuracy < kIngestAccuracyLimit) || accuracy == 0 || longitude == 0) return false;
    queue_->async([this, latitude, longitude, accuracy] {
        accuracyOfBestReading = accuracy;
        bestLatitudeReading = latitude;
        bestLongitudeReading = longitude;
    });
    return true;
}

// ---- Geohash -------------------------------------------------------------------------

std::string WiFiGeohashEncode(const geo::Coordinate2D& c, uint64_t length) {
    if (length > kGeohashMaxLength) return {};
    double lon[2] = {-180, 180}, lat[2] = {-90, 90};
    uint64_t code = 0;
    for (uint64_t bit = 0; bit < 5 * length; ++bit) {
        double* range = bit % 2 == 0 ? lon : lat;
        const double value = bit % 2 == 0 ? c.longitude : c.latitude;
        const double mid = range[0] + (range[1] - range[0]) * 0.5;
        code <<= 1;
        if (value >= mid) {
            code |= 1;
            range[0] = mid;
        } else {
            range[1] = mid;
        }
    }
    std::string out(length, '0');
    for (uint64_t i = 0; i < length; ++i) out[i] = kGeohashAlphabet[(code >> (5 * (length - 1 - i))) & 31];
    return out;
}

geo::Coordinate2D WiFiLocationRoundCoordinateValuesToGeohashOfLength(const WiFiLocation* location, uint64_t length) {
    if (length > kGeohashMaxLength) {
        WiFiLoggingPrint(kWiFiLogNotice, "Geohash length is too big (%lu), maximum is 12\n",
                         static_cast<unsigned long>(length));
        return {};
    }
    if (!location) return {};
    return WiFiLocationGeoHashToCoordinates(WiFiGeohashEncode(location->position.coordinate(), length));
}

geo::Coordinate2D WiFiLocationGeoHashToCoordinates(const std::string& geohash) {
    const size_t n = geohash.size();
    if (n > kGeohashMaxLength) return {}; // more bits than the code holds
    uint64_t code = 0;
    for (size_t i = 0; i < n; ++i) {
        const char* at = geohash[i] ? std::strchr(kGeohashAlphabet, geohash[i]) : nullptr;
        if (!at) {
            WiFiLoggingPrint(kWiFiLogNotice, "Invalid character in geohash %s: %c\n", geohash.c_str(), geohash[i]);
            return {};
        }
        code |= static_cast<uint64_t>(at - kGeohashAlphabet) << (5 * (n - 1 - i));
    }
    double lon[2] = {-180, 180}, lat[2] = {-90, 90};
    for (size_t bit = 0; bit < 5 * n; ++bit) {
        double* range = bit % 2 == 0 ? lon : lat;
        const double mid = range[0] + (range[1] - range[0]) * 0.5;
        if ((code >> (5 * n - 1 - bit)) & 1)
            range[0] = mid;
        else
            range[1] = mid;
    }
    return {lat[0] + (lat[1] - lat[0]) * 0.5, lon[0] + (lon[1] - lon[0]) * 0.5};
}
