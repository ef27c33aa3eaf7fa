// VisitLearner stand-in: the user's significant places (locations of
// interest) as the platform's routine service learns them. A place has a
// type (0 and 1 are the two kinds the service learns first) and a
// position; queries answer on a thread of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/geoposition/geoposition.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::visitlearner {

inline constexpr const char* kVLErrorDomain = "com.corvex.visitlearner";

struct VLLocationOfInterest {
    int64_t type = 0;
    geoposition::Location location;
    // When the user was last there (seconds since the reference date).
    double lastVisit = 0;
};

using VLLocationsHandler =
    std::function<void(const std::vector<VLLocationOfInterest>* places, const prim::Error* error)>;

class VLRoutineManager {
public:
    // Null while the service is missing.
    static VLRoutineManager* defaultManager();

    // The places within `metres` of `location`.
    void fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(double metres,
                                                                     const geoposition::Location& location,
                                                                     VLLocationsHandler handler);
    // The places visited at or after `since`.
    void fetchLocationsOfInterestVisitedSinceDateWithHandler(const prim::Date* since, VLLocationsHandler handler);

private:
    VLRoutineManager() = default;
    friend struct Service;
};

// What the service has learned, and how it answers; tests drive it.
namespace routine {
void setAvailable(bool available);
void addPlace(const VLLocationOfInterest& place);
void clearPlaces();
// The n-th query from now (1: the next) fails with an error; 0: none do.
void failQuery(int n);
// Each answer comes this late.
void setReplyDelay(std::chrono::milliseconds delay);
// Queries asked so far.
int queryCount();
// Back to an available service with nothing learned.
void reset();
} // namespace routine

} // namespace tessel::visitlearner
