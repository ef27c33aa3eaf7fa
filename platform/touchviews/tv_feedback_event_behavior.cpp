/*
 * Creates a feedback recorder bound to a coordinate space, which it keeps as a bare pointer
 * without owning it.
 */
#include "platform/touchviews/tv_feedback_event_behavior.h"

namespace tessel::tv {

std::shared_ptr<TVFeedbackEventBehavior> TVFeedbackEventBehavior::behaviorWithPrivateConfiguration(
    const TVView* coordinateSpace) {
    auto b = std::make_shared<TVFeedbackEventBehavior>();
    b->coordinateSpace_ = coordinateSpace;
    return b;
}

} // namespace tessel::tv
