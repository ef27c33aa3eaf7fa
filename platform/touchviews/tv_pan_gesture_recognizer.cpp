/*
 * Turns the movement of one touch into a translation, a velocity and a gesture state. The first
 * touch down sets the start point; moves are measured from it in window coordinates, and lifting
 * or cancelling closes the gesture. Each handler calls the base class first, then reads the state
 * and the shared touch list.
 */
#include "platform/touchviews/tv_pan_gesture_recognizer.h"

#include "platform/touchviews/tv_view.h"

#include <cmath>

namespace tessel::tv {

// The view is ignored: the result is in window coordinates whichever view is passed.
TVPoint TVPanGestureRecognizer::translationInView(const TVView* view) const {
    (void)view;
    return translation_;
}

TVPoint TVPanGestureRecognizer::velocityInView(const TVView* view) const {
    (void)view;
    return velocity_;
}

// Test values are held in window coordinates, so they are converted into the view, or returned as
// they stand for null.
TVPoint TVPanGestureRecognizer::locationInViewOverride(const TVView* view) const {
    if (!useTestValues_) return locationInView(view);
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}

void TVPanGestureRecognizer::setTestValues(TVPoint location, TVPoint translation, TVPoint velocity) {
    useTestValues_ = true;
    location_ = location;
    translation_ = translation;
    velocity_ = velocity;
}

void TVPanGestureRecognizer::touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    // Read before the base call, so that it tells whether any touch was down before this event.
    const bool first = touches_.empty();
    TVGestureRecognizer::touchesBegan(touches, event);
    if (touches.empty() || !first) return;
    useTestValues_ = false;
    start_ = location_ = touches.front()->locationInView(nullptr);
    translation_ = velocity_ = {};
    lastTime_ = touches.front()->timestamp();
}

void TVPanGestureRecognizer::touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    TVGestureRecognizer::touchesMoved(touches, event);
    // It follows the touch it began with; a second finger moves nothing.
    if (touches.empty() || (!touches_.empty() && touches.front() != touches_.front())) return;
    TVPoint p = touches.front()->locationInView(nullptr);
    double dt = touches.front()->timestamp() - lastTime_;
    // Taken from the latest step alone: 5 points in 0.01 s gives 500. With equal timestamps the
    // previous velocity stays, which avoids dividing by zero.
    if (dt > 0) velocity_ = {(p.x - location_.x) / dt, (p.y - location_.y) / dt};
    lastTime_ = touches.front()->timestamp();
    location_ = p;
    translation_ = {p.x - start_.x, p.y - start_.y};
    if (state() == TVGestureRecognizerState::Possible) {
        // The straight-line distance counts, so (6, 8) reaches 10 and begins. The translation is
        // not rebased then, so it starts at (6, 8), not zero.
        if (std::hypot(translation_.x, translation_.y) < hysteresis_) return;
        // A tie counts as horizontal: (8, 8) still begins.
        if (!canPanVertically_ && std::abs(translation_.y) > std::abs(translation_.x)) {
            setState(TVGestureRecognizerState::Failed);
            return;
        }
        setState(TVGestureRecognizerState::Began);
    } else if (state() == TVGestureRecognizerState::Began || state() == TVGestureRecognizerState::Changed) {
        setState(TVGestureRecognizerState::Changed);
    }
}

void TVPanGestureRecognizer::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    TVGestureRecognizer::touchesEnded(touches, event);
    if (state() == TVGestureRecognizerState::Began || state() == TVGestureRecognizerState::Changed)
        setState(TVGestureRecognizerState::Ended);
    else if (state() == TVGestureRecognizerState::Possible)
        setState(TVGestureRecognizerState::Failed);
}

void TVPanGestureRecognizer::touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    TVGestureRecognizer::touchesCancelled(touches, event);
    if (state() == TVGestureRecognizerState::Began || state() == TVGestureRecognizerState::Changed)
        setState(TVGestureRecognizerState::Cancelled);
}

void TVPanGestureRecognizer::reset() {
    TVGestureRecognizer::reset();
    translation_ = velocity_ = {};
}

} // namespace tessel::tv
