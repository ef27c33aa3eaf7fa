// A pinch: two touches moving apart or together. It begins once both are
// down and the distance between them has changed by `hysteresis` points
// (8 unless set); the scale is that distance over the distance when the
// second touch came down (times the scale last set), the velocity the
// scale's change per second. It ends when either touch lifts, and fails
// when a touch lifts before it began.
#pragma once

#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_geometry.h"

namespace tessel::tv {

class TVPinchGestureRecognizer : public TVGestureRecognizer {
public:
    using TVGestureRecognizer::TVGestureRecognizer;
    double scale() const { return scale_; }
    // Goes on from `scale` with the touches where they are now (an action
    // resets it to 1 to hear each change on its own).
    void setScale(double scale);
    double velocity() const { return velocity_; }
    double hysteresis() const { return hysteresis_; }
    void setHysteresis(double h) { hysteresis_ = h; }

    void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void reset() override;

private:
    bool tracks_(const std::vector<TVTouchPtr>& touches) const;
    double span_() const;
    double startSpan_ = 0, baseScale_ = 1, scale_ = 1, velocity_ = 0, lastTime_ = 0;
    double hysteresis_ = 8;
};

} // namespace tessel::tv
