// MFConversationCellExpansionGestureRecognizer: tells the conversation view
// of every phase of every touch on its collection view (the view decides
// what a touch expands); it never fails and never takes touches from the
// cells' own controls. Cancelling it ends a touch sequence under way.
#pragma once

#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

class MFConversationCellExpansionGestureRecognizer : public tv::TVGestureRecognizer, public mail::MFCancelable {
public:
    explicit MFConversationCellExpansionGestureRecognizer(Action action);
    void touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesMoved(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void cancel() override;
};

} // namespace tessel::quillon
