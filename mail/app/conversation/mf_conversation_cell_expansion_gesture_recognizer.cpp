/*
 * Maps each touch callback directly to a recognizer state without looking at the touches, so the
 * action hears of a sequence from first contact to end or cancellation.
 */
#include "mail/app/conversation/mf_conversation_cell_expansion_gesture_recognizer.h"

namespace tessel::quillon {

MFConversationCellExpansionGestureRecognizer::MFConversationCellExpansionGestureRecognizer(Action action)
    : tv::TVGestureRecognizer(std::move(action)) {
    // If this stayed on, recognizing a touch would cancel it in the view beneath, and controls
    // inside cells would miss their taps.
    setCancelsTouchesInView(false);
}

// Begins at once, with no minimum distance or delay.
void MFConversationCellExpansionGestureRecognizer::touchesBegan(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) {
    setState(tv::TVGestureRecognizerState::Began);
}
void MFConversationCellExpansionGestureRecognizer::touchesMoved(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) {
    setState(tv::TVGestureRecognizerState::Changed);
}
void MFConversationCellExpansionGestureRecognizer::touchesEnded(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) {
    setState(tv::TVGestureRecognizerState::Ended);
}
void MFConversationCellExpansionGestureRecognizer::touchesCancelled(const std::vector<tv::TVTouchPtr>&,
                                                                    const tv::TVEvent&) {
    setState(tv::TVGestureRecognizerState::Cancelled);
}

// Turning it off and on again is how a recognizer drops its touches.
void MFConversationCellExpansionGestureRecognizer::cancel() {
    // The order matters: the recognizer has to end up enabled to see the next touch.
    setEnabled(false);
    setEnabled(true);
}

} // namespace tessel::quillon
