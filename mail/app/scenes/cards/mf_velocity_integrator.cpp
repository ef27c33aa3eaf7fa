/*
 * Keeps a window of recent touch samples and divides the distance they cover by the time since the
 * oldest one to get a velocity. Each sample stores its step from the one before, and the
 * integrator carries a running sum of those steps, so that adding a touch and reading the velocity
 * need no pass over the window. The first location is held apart from the window, because the
 * offset still needs it once old samples have dropped out.
 */
#include "mail/app/scenes/cards/mf_velocity_integrator.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tessel::quillon {

MFVelocityClock MFVelocitySystemClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

std::shared_ptr<_MFVelocityIntegratorDataPoint> _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample(
    tv::TVPoint point, const std::shared_ptr<_MFVelocityIntegratorDataPoint>& previous, const MFVelocityClock& clock) {
    return std::make_shared<_MFVelocityIntegratorDataPoint>(point, previous.get(), clock);
}

// The first sample has no predecessor, so its translation stays zero and adds nothing to the sum.
_MFVelocityIntegratorDataPoint::_MFVelocityIntegratorDataPoint(tv::TVPoint point,
                                                               const _MFVelocityIntegratorDataPoint* previous,
                                                               const MFVelocityClock& clock)
    : timestamp_(clock()), point_(point) {
    if (previous) translation_ = {point.x - previous->point_.x, point.y - previous->point_.y};
}

// The axes are tested separately: from (100, 100), a touch at (104, 104) is the same location,
// while (105, 100) is distinct.
bool _MFVelocityIntegratorDataPoint::isSampleDistinctFromTouchLocation(tv::TVPoint location) const {
    return std::fabs(location.x - point_.x) >= kDistinctDistance || std::fabs(location.y - point_.y) >= kDistinctDistance;
}

void _MFVelocityIntegratorDataPoint::resetTimestamp(const MFVelocityClock& clock) { timestamp_ = clock(); }

std::string _MFVelocityIntegratorDataPoint::description() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "<_MFVelocityIntegratorDataPoint: %p> time: %.6f translation: %.4g,%.4g point: %s",
                  static_cast<const void*>(this), timestamp_, translation_.dx, translation_.dy,
                  tv::describe(point_).c_str());
    return buf;
}

MFVelocityIntegrator::MFVelocityIntegrator(MFVelocityClock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = MFVelocitySystemClock();
}

void MFVelocityIntegrator::addTouchLocation(tv::TVPoint location) {
    if (!initial_) initial_ = _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample(location, nullptr, clock_);
    // A finger held still only keeps the last sample fresh, so the window is
    // not filled with zero-length steps and the velocity decays.
    if (!samples_.empty() && !samples_.back()->isSampleDistinctFromTouchLocation(location)) {
        samples_.back()->resetTimestamp(clock_);
        return;
    }
    auto previous = samples_.empty() ? nullptr : samples_.back();
    auto sample = _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample(location, previous, clock_);
    total_.dx += sample->translation().dx;
    total_.dy += sample->translation().dy;
    // Dropping the oldest step along with its sample keeps total_ equal to the sum of the
    // translations in samples_. The 21st distinct sample pushes out the first.
    if (samples_.size() >= kMaximumSamples) {
        MFVector oldest = samples_.front()->translation();
        total_.dx -= oldest.dx;
        total_.dy -= oldest.dy;
        samples_.pop_front();
    }
    samples_.push_back(std::move(sample));
}

void MFVelocityIntegrator::reset() {
    total_ = {};
    samples_.clear();
    initial_.reset();
}

// Time runs up to now, not to the last sample, so the result falls while no new step arrives: 60
// points read after 0.1 s give 600 points per second, after 0.3 s only 200.
MFVector MFVelocityIntegrator::_computeVelocity() const {
    if (samples_.size() < 2) return {};
    double elapsed = clock_() - samples_.front()->timestamp();
    // Guards the division; two samples can share one clock reading.
    if (!(elapsed > 0)) return {};
    return {total_.dx / elapsed, total_.dy / elapsed};
}

MFVector MFVelocityIntegrator::offset() const {
    if (samples_.empty() || !initial_) return {};
    tv::TVPoint last = samples_.back()->point(), first = initial_->point();
    return {last.x - first.x, last.y - first.y};
}

} // namespace tessel::quillon
