/*
 * Creates a swipe recorder that starts inactive in the state "open" and logs state changes only
 * while active; others are dropped, leaving the current state alone.
 */
#include "platform/touchviews/tv_feedback_generator.h"

namespace tessel::tv {

TVStatesFeedbackBehavior TVStatesFeedbackBehavior::swipeActionBehaviorForView(const TVView* coordinateSpace) {
    (void)coordinateSpace;
    TVStatesFeedbackBehavior behavior;
    behavior.current_ = "open";
    return behavior;
}

void TVStatesFeedbackBehavior::transitionToState(const std::string& state, bool ended) {
    if (!active_) return;
    current_ = state;
    transitions_.push_back({state, ended});
}

} // namespace tessel::tv
