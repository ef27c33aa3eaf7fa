// TVViewPropertyAnimator: an interruptible animation whose blocks apply at
// once (as the views' animations do) while the animator stays running for
// its duration on the main run loop; then its completions run with the
// end position. Animations added while it runs join it. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tessel::tv {

enum class TVViewAnimatingPosition { End = 0, Start = 1, Current = 2 };

class TVViewPropertyAnimator : public std::enable_shared_from_this<TVViewPropertyAnimator> {
public:
    TVViewPropertyAnimator(double duration, double dampingRatio) : duration_(duration), damping_(dampingRatio) {}

    double duration() const { return duration_; }
    double dampingRatio() const { return damping_; }
    bool isRunning() const { return running_; }

    void addAnimations(const std::function<void()>& animations);
    void addCompletion(std::function<void(TVViewAnimatingPosition)> completion);
    // Running until the duration has passed; starting again while running
    // changes nothing.
    void startAnimation();
    // Ends at once at `position`, running the completions.
    void finishAnimationAtPosition(TVViewAnimatingPosition position);

private:
    double duration_;
    double damping_;
    bool running_ = false;
    uint64_t generation_ = 0;
    std::vector<std::function<void(TVViewAnimatingPosition)>> completions_;
};
using TVViewPropertyAnimatorPtr = std::shared_ptr<TVViewPropertyAnimator>;

} // namespace tessel::tv
