// TVViewPropertyAnimator: an interruptible animation. Its blocks run at
// once (callers hand in blocks that capture by reference) inside an
// animation of what is left of its duration, with its damping ratio as a
// spring, so the model values change at once and the views move on the
// render loop (tv_view_animation.h). It stays running for its duration on
// the toolkit's clock; then its completions run with the end position.
// Animations added while it runs join it. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tessel::tv {

enum class TVViewAnimatingPosition { End = 0, Start = 1, Current = 2 };

class TVViewPropertyAnimator : public std::enable_shared_from_this<TVViewPropertyAnimator> {
public:
    TVViewPropertyAnimator(double duration, double dampingRatio) : duration_(duration), damping_(dampingRatio) {}
    ~TVViewPropertyAnimator();

    double duration() const { return duration_; }
    double dampingRatio() const { return damping_; }
    bool isRunning() const { return running_; }

    void addAnimations(const std::function<void()>& animations);
    void addCompletion(std::function<void(TVViewAnimatingPosition)> completion);
    // Running until the duration has passed; starting again while running
    // changes nothing.
    void startAnimation();
    // Ends at once at `position`: the views' animations it started stop
    // where their model values are, and the completions run.
    void finishAnimationAtPosition(TVViewAnimatingPosition position);

private:
    // The seconds of the duration still to run (all of it before the start).
    double remaining_() const;

    double duration_;
    double damping_;
    bool running_ = false;
    double startedAt_ = 0;
    std::vector<std::function<void(TVViewAnimatingPosition)>> completions_;
    // The end of the duration on the clock, and the views' animations the
    // blocks started (tv_view_animation.cpp).
    std::shared_ptr<void> endMark_;
    std::shared_ptr<void> started_;
};
using TVViewPropertyAnimatorPtr = std::shared_ptr<TVViewPropertyAnimator>;

} // namespace tessel::tv
