// Exclusive recognition among the gesture recognizers that share touches.
// A recognizer about to begin (or to recognize at once) is prevented by one
// of its touches' recognizers that has begun or recognized already, waits
// while one it must see fail is still possible, and otherwise begins and
// makes every other recognizer still possible on its touches fail. Two
// recognizers recognize together when the delegate of either says so; a
// recognizer may decline to prevent or to be prevented. Toolkit internals,
// for the recognizers and the window.
#pragma once

#include "platform/touchviews/tv_gesture_recognizer.h"

#include <vector>

namespace tessel::tv {

enum class TVGestureStart { Go, Wait, Prevented };

// Whether the two may recognize at the same time (either delegate agrees).
bool TVGestureRecognizersMayRecognizeTogether_(const TVGestureRecognizer& a, const TVGestureRecognizer& b);
// Whether `waiting` must see `other` fail before it begins.
bool TVGestureRecognizerRequiresFailure_(const TVGestureRecognizer& waiting, const TVGestureRecognizer& other);

TVGestureStart TVGestureExclusionMayStart_(const TVGestureRecognizer& starting);
void TVGestureExclusionDidStart_(TVGestureRecognizer& started);
void TVGestureExclusionDidFail_(TVGestureRecognizer& failed);
// The window, as a touch goes down: whether `g` is fed with it (its
// delegate's answer).
bool TVGestureRecognizerReceivesTouch_(TVGestureRecognizer& g, const TVTouch& touch);
// The window, as a touch ends: recognizers of it still possible have failed,
// so that those waiting for them decide before everything is reset.
void TVGestureExclusionTouchEnded_(const std::vector<TVGestureRecognizerPtr>& recognizers);

} // namespace tessel::tv
