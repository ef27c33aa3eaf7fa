/*
 * Follows one touch from its start to its end, cancelling when it strays too far from where it
 * went down. The start point saved in touchesBegan is what later moves are measured against, and
 * reset clears it for the next touch.
 */
#include "mail/app/conversation/mf_swipe_dismissal_gesture_recognizer.h"

#include <cmath>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

using tv::TVGestureRecognizerState;

MFSwipeDismissalGestureRecognizer::MFSwipeDismissalGestureRecognizer(Action action)
    : TVGestureRecognizer(std::move(action)) {
    // The views under the touch get it only when this is no dismissal tap.
    setDelaysTouchesBegan(true);
    setDelaysTouchesEnded(true);
}

// Without a usable touch it returns the saved start point, so such a move measures as no movement
// at all.
tv::TVPoint MFSwipeDismissalGestureRecognizer::locationOfAnyTouch(const std::vector<tv::TVTouchPtr>& touches) const {
    if (touches.empty() || !touches.front()) return originalTouchPoint_;
    auto v = view();
    return touches.front()->locationInView(v.get());
}

void MFSwipeDismissalGestureRecognizer::touchesBegan(const std::vector<tv::TVTouchPtr>& touches,
                                                     const tv::TVEvent& event) {
    TVGestureRecognizer::touchesBegan(touches, event);
    // Saved before the state changes, so that code reacting to Began can already read this touch's
    // start point.
    originalTouchPoint_ = locationOfAnyTouch(touches);
    setState(TVGestureRecognizerState::Began);
}

void MFSwipeDismissalGestureRecognizer::touchesMoved(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent&) {
    // Only a live recognizer moves on; one that failed or was cancelled
    // waits for its reset.
    if (state() != TVGestureRecognizerState::Began && state() != TVGestureRecognizerState::Changed) return;
    tv::TVPoint p = locationOfAnyTouch(touches);
    // Each axis is checked by itself: with the default of 10, a move of 9 across and 9 down is
    // still allowed, as is exactly 10, while 10.5 on one axis cancels.
    bool wandered = std::fabs(p.x - originalTouchPoint_.x) > allowableMovement_ ||
                    std::fabs(p.y - originalTouchPoint_.y) > allowableMovement_;
    setState(wandered ? TVGestureRecognizerState::Cancelled : TVGestureRecognizerState::Changed);
}

void MFSwipeDismissalGestureRecognizer::touchesEnded(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) {
    // A touch that already wandered off was cancelled, and lifting the finger must not turn it
    // into a tap.
    if (state() != TVGestureRecognizerState::Began && state() != TVGestureRecognizerState::Changed) return;
    setState(TVGestureRecognizerState::Ended);
}

void MFSwipeDismissalGestureRecognizer::touchesCancelled(const std::vector<tv::TVTouchPtr>& touches,
                                                         const tv::TVEvent& event) {
    // A live recognizer is cancelled; one still possible fails.
    TVGestureRecognizer::touchesCancelled(touches, event);
}

void MFSwipeDismissalGestureRecognizer::reset() {
    originalTouchPoint_ = {};
    TVGestureRecognizer::reset();
}

} // namespace tessel::quillon
