// Recognizes a touch that goes down and comes up again in place. The
// message list enables it while a row shows its swipe actions, and closes
// the open menu when the user touches elsewhere (its delegate decides, on
// touch down and on touch up, whether a touch at that location does).
// A touch that wanders further than the allowed movement is no tap and
// cancels the recognizer.
#pragma once

#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

class MFSwipeDismissalGestureRecognizer : public tv::TVGestureRecognizer {
public:
    static constexpr double kDefaultAllowableMovement = 10.0;

    explicit MFSwipeDismissalGestureRecognizer(Action action = {});

    void touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesMoved(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void reset() override;

    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double movement) { allowableMovement_ = movement; }
    tv::TVPoint originalTouchPoint() const { return originalTouchPoint_; }
    void setOriginalTouchPoint(tv::TVPoint point) { originalTouchPoint_ = point; }

private:
    tv::TVPoint locationOfAnyTouch(const std::vector<tv::TVTouchPtr>& touches) const;

    double allowableMovement_ = kDefaultAllowableMovement;
    tv::TVPoint originalTouchPoint_;
};

} // namespace tessel::quillon
