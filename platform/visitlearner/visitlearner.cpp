#include "platform/visitlearner/visitlearner.h"

#include <thread>

#include "platform/dispatch/dispatch.h"

namespace tessel::visitlearner {

struct Service {
    std::mutex mu;
    bool available = true;
    std::vector<VLLocationOfInterest> places;
    int failAt = 0; // the query count that fails
    int queries = 0;
    std::chrono::milliseconds delay{0};
    VLRoutineManager manager;

    static Service& shared() {
        static Service* s = new Service; // answers may come after main() returns
        return *s;
    }

    // Answers on a queue of the service's own, after the set delay.
    void answer(std::function<bool(const VLLocationOfInterest&)> matches, VLLocationsHandler handler) {
        std::vector<VLLocationOfInterest> found;
        bool fail = false;
        std::chrono::milliseconds late;
        {
            std::lock_guard<std::mutex> g(mu);
            fail = ++queries == failAt;
            late = delay;
            for (const auto& p : places)
                if (matches(p)) found.push_back(p);
        }
        static const auto queue = dispatch::Queue::create("com.corvex.visitlearner.replies",
                                                          dispatch::QueueKind::Concurrent);
        queue->asyncAfter(late, [found = std::move(found), fail, handler = std::move(handler)] {
            if (!handler) return;
            if (fail) {
                auto error = prim::Error::make(kVLErrorDomain, 1, "query failed");
                handler(nullptr, error.get());
            } else {
                handler(&found, nullptr);
            }
        });
    }
};

VLRoutineManager* VLRoutineManager::defaultManager() {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    return s.available ? &s.manager : nullptr;
}

void VLRoutineManager::fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(
    double metres, const geoposition::Location& location, VLLocationsHandler handler) {
    Service::shared().answer(
        [metres, location](const VLLocationOfInterest& p) { return p.location.distanceFromLocation(location) <= metres; },
        std::move(handler));
}

void VLRoutineManager::fetchLocationsOfInterestVisitedSinceDateWithHandler(const prim::Date* since,
                                                                           VLLocationsHandler handler) {
    const double from = since ? since->secondsSinceReferenceDate() : 0;
    Service::shared().answer([from](const VLLocationOfInterest& p) { return p.lastVisit >= from; },
                             std::move(handler));
}

namespace routine {

void setAvailable(bool available) {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.available = available;
}

void addPlace(const VLLocationOfInterest& place) {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.places.push_back(place);
}

void clearPlaces() {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.places.clear();
}

void failQuery(int n) {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.failAt = n > 0 ? s.queries + n : 0;
}

void setReplyDelay(std::chrono::milliseconds delay) {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.delay = delay;
}

int queryCount() {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    return s.queries;
}

void reset() {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.available = true;
    s.places.clear();
    s.failAt = 0;
    s.delay = std::chrono::milliseconds(0);
}

} // namespace routine
} // namespace tessel::visitlearner
