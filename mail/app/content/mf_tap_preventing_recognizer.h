// A tap recognizer without an action that takes taps of its own count away
// from the other recognizers (the content view's double-tap guard).
#pragma once

#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

class MFTapPreventingRecognizer : public tv::TVTapGestureRecognizer {
public:
    MFTapPreventingRecognizer() : tv::TVTapGestureRecognizer() {}
    // Whether it keeps `other` from recognizing: every tap recognizer of the
    // same number of taps.
    bool canPreventGestureRecognizer(const tv::TVGestureRecognizer& other) const override { return matches(other); }
    // Only recognizers that do not match may keep it from recognizing.
    bool canBePreventedByGestureRecognizer(const tv::TVGestureRecognizer& other) const override { return !matches(other); }

private:
    bool matches(const tv::TVGestureRecognizer& other) const {
        auto* tap = dynamic_cast<const tv::TVTapGestureRecognizer*>(&other);
        return tap && tap->numberOfTapsRequired() == numberOfTapsRequired();
    }
};

} // namespace tessel::quillon
