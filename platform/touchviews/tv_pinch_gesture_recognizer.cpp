/*
 * Derives a scale and its velocity from the distance between the first two touches. The second
 * touch records the starting distance, moves compare the current distance with it, and the gesture
 * begins once the distance has changed enough. Setting the scale midway restarts the measurement
 * from the fingers' present distance.
 */
#include "platform/touchviews/tv_pinch_gesture_recognizer.h"

#include <algorithm>
#include <cmath>

namespace tessel::tv {

namespace {
using State = TVGestureRecognizerState;
bool underWay(State s) { return s == State::Began || s == State::Changed; }
} // namespace

// Zero with fewer than two touches, which the move handler treats as nothing to measure against.
double TVPinchGestureRecognizer::span_() const {
    if (touches_.size() < 2) return 0;
    const TVPoint a = touches_[0]->locationInView(nullptr), b = touches_[1]->locationInView(nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool TVPinchGestureRecognizer::tracks_(const std::vector<TVTouchPtr>& touches) const {
    // Caps the search at the first two touches, and keeps it within the list when there are fewer.
    const size_t pair = std::min<size_t>(touches_.size(), 2);
    for (const auto& t : touches)
        if (std::find(touches_.begin(), touches_.begin() + long(pair), t) != touches_.begin() + long(pair)) return true;
    return false;
}

// Later moves multiply the given scale. If the fingers go from 100 to 150 points apart the scale
// is 1.5; after setting it to 1 there, moving to 180 gives 180 / 150 = 1.2.
void TVPinchGestureRecognizer::setScale(double scale) {
    baseScale_ = scale_ = scale;
    startSpan_ = span_();
}

void TVPinchGestureRecognizer::touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    const size_t before = touches_.size();
    TVGestureRecognizer::touchesBegan(touches, event);
    // The second finger sets the distance the scale is measured against; a
    // third is carried along without counting.
    if (before < 2 && touches_.size() >= 2) {
        startSpan_ = span_();
        baseScale_ = scale_ = 1;
        velocity_ = 0;
        lastTime_ = touches_[1]->timestamp();
    }
}

void TVPinchGestureRecognizer::touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    TVGestureRecognizer::touchesMoved(touches, event);
    // A starting distance of zero can't be divided by, so such moves are ignored.
    if (touches_.size() < 2 || !tracks_(touches) || startSpan_ <= 0) return;
    const double span = span_();
    const double now = touches.front()->timestamp();
    const double next = baseScale_ * span / startSpan_;
    // Change of scale per second: from 1 to 1.5 in 0.1 s gives 5. This must run before scale_ and
    // lastTime_ are overwritten.
    if (now > lastTime_) velocity_ = (next - scale_) / (now - lastTime_);
    lastTime_ = now;
    scale_ = next;
    if (state() == State::Possible) {
        // Spreading and closing count alike. The scale is already updated here, so it need not be
        // 1 when the gesture begins.
        if (std::abs(span - startSpan_) < hysteresis_) return;
        setState(State::Began);
    } else if (underWay(state())) {
        setState(State::Changed);
    }
}

void TVPinchGestureRecognizer::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    TVGestureRecognizer::touchesEnded(touches, event);
    if (!tracks_(touches)) return;
    if (underWay(state())) setState(State::Ended);
    else if (state() == State::Possible) setState(State::Failed);
}

void TVPinchGestureRecognizer::touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    if (!tracks_(touches)) return;
    TVGestureRecognizer::touchesCancelled(touches, event);
}

void TVPinchGestureRecognizer::reset() {
    TVGestureRecognizer::reset();
    startSpan_ = velocity_ = lastTime_ = 0;
    baseScale_ = scale_ = 1;
}

} // namespace tessel::tv
