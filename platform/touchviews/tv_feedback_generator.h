// Haptic feedback. There is no actuator: a behaviour records the state
// transitions it was asked to play, so tests and the state dump can see
// them.
#pragma once

#include <string>
#include <vector>

namespace tessel::tv {

class TVView;

// Feedback for a control that moves through named states (a swipe's
// "open" and "confirm").
class TVStatesFeedbackBehavior {
public:
    struct Transition {
        std::string state;
        bool ended = false;
        bool operator==(const Transition&) const = default;
    };
    // The swipe-action configuration: states "open" and "confirm".
    static TVStatesFeedbackBehavior swipeActionBehaviorForView(const TVView* coordinateSpace);

    bool isActive() const { return active_; }
    void activate() { active_ = true; }
    void deactivate() { active_ = false; }
    // Plays only while active.
    void transitionToState(const std::string& state, bool ended = false);
    const std::vector<Transition>& transitions() const { return transitions_; }
    const std::string& currentState() const { return current_; }

private:
    bool active_ = false;
    std::string current_;
    std::vector<Transition> transitions_;
};

} // namespace tessel::tv
