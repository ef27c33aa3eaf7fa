// A pan: the translation and velocity of one touch since it began. It
// begins once the touch has moved `hysteresis` points (10 by default); with
// vertical panning off it fails instead when the movement is more vertical
// than horizontal at that moment.
#pragma once

#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_geometry.h"

namespace tessel::tv {

class TVPanGestureRecognizer : public TVGestureRecognizer {
public:
    using TVGestureRecognizer::TVGestureRecognizer;
    TVPoint translationInView(const TVView* view) const;
    // Points per second.
    TVPoint velocityInView(const TVView* view) const;
    TVPoint locationInViewOverride(const TVView* view) const;
    double hysteresis() const { return hysteresis_; }
    void _setHysteresis(double h) { hysteresis_ = h; }
    bool canPanVertically() const { return canPanVertically_; }
    void _setCanPanVertically(bool c) { canPanVertically_ = c; }
    // Tests set the gesture's figures directly (window coordinates).
    void setTestValues(TVPoint location, TVPoint translation, TVPoint velocity);
    void setTestState(TVGestureRecognizerState s) { setState(s); }
    void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void reset() override;

private:
    bool useTestValues_ = false;
    TVPoint start_, location_, translation_, velocity_;
    double lastTime_ = 0;
    double hysteresis_ = 10;
    bool canPanVertically_ = true;
};

} // namespace tessel::tv
