// Turns the touch locations of a card drag into a velocity over a short
// sliding window, and an offset from where the drag started. The scene
// controller reads the velocity when the finger lifts to decide whether
// the drag was a flick.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/touchviews/tv_geometry.h"

namespace tessel::quillon {

struct MFVector {
    double dx = 0, dy = 0;
    bool operator==(const MFVector&) const = default;
};

// Seconds on a monotonic clock. Tests set their own to control time.
using MFVelocityClock = std::function<double()>;
MFVelocityClock MFVelocitySystemClock();

// One touch sample.
class _MFVelocityIntegratorDataPoint {
public:
    // Samples closer than this in both axes count as the same location.
    static constexpr double kDistinctDistance = 5.0;

    static std::shared_ptr<_MFVelocityIntegratorDataPoint> sampleWithPointPreviousSample(
        tv::TVPoint point, const std::shared_ptr<_MFVelocityIntegratorDataPoint>& previous,
        const MFVelocityClock& clock = MFVelocitySystemClock());
    _MFVelocityIntegratorDataPoint() : _MFVelocityIntegratorDataPoint(tv::TVPoint{}, nullptr) {}
    _MFVelocityIntegratorDataPoint(tv::TVPoint point, const _MFVelocityIntegratorDataPoint* previous,
                                   const MFVelocityClock& clock = MFVelocitySystemClock());

    bool isSampleDistinctFromTouchLocation(tv::TVPoint location) const;
    void resetTimestamp(const MFVelocityClock& clock = MFVelocitySystemClock());
    std::string description() const;

    double timestamp() const { return timestamp_; }
    void setTimestamp(double t) { timestamp_ = t; }
    MFVector translation() const { return translation_; }
    void setTranslation(MFVector t) { translation_ = t; }
    tv::TVPoint point() const { return point_; }
    void setPoint(tv::TVPoint p) { point_ = p; }

private:
    double timestamp_ = 0;
    MFVector translation_;
    tv::TVPoint point_;
};
using MFVelocityDataPointPtr = std::shared_ptr<_MFVelocityIntegratorDataPoint>;

class MFVelocityIntegrator {
public:
    static constexpr size_t kMaximumSamples = 20;

    explicit MFVelocityIntegrator(MFVelocityClock clock = MFVelocitySystemClock());

    void addTouchLocation(tv::TVPoint location);
    void reset();
    // Points per second over the window; zero until two distinct samples.
    MFVector velocity() const { return _computeVelocity(); }
    // From the first location since the last reset to the latest sample.
    MFVector offset() const;

    // The window, oldest first (tests and the state dump).
    const std::deque<MFVelocityDataPointPtr>& samples() const { return samples_; }
    MFVector totalTranslation() const { return total_; }

private:
    MFVector _computeVelocity() const;

    MFVelocityClock clock_;
    MFVelocityDataPointPtr initial_;
    std::deque<MFVelocityDataPointPtr> samples_;
    MFVector total_;
};

} // namespace tessel::quillon
