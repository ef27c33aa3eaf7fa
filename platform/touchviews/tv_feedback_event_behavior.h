// Haptic feedback by event number, from the framework's private feedback
// configuration. There is no actuator: the events reported are recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessel::tv {

class TVView;

class TVFeedbackEventBehavior {
public:
    // A behaviour with `coordinateSpace` (the key window; may be null).
    static std::shared_ptr<TVFeedbackEventBehavior> behaviorWithPrivateConfiguration(const TVView* coordinateSpace);
    void _privateReportFeedbackEvent(int64_t event) { events_.push_back(event); }
    const std::vector<int64_t>& reportedEvents() const { return events_; }
    const TVView* coordinateSpace() const { return coordinateSpace_; }

private:
    const TVView* coordinateSpace_ = nullptr;
    std::vector<int64_t> events_;
};

} // namespace tessel::tv
