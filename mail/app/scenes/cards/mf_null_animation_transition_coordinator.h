// A transition coordinator for views that expect one when no animated
// transition runs: fixed neutral answers, alongside animations run at once
// by _runAlongsideAnimations, completions after the next commit. Main
// thread only.
#pragma once

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::quillon {

class MFNullAnimationTransitionCoordinator
    : public std::enable_shared_from_this<MFNullAnimationTransitionCoordinator> {
public:
    using Block = std::function<void(MFNullAnimationTransitionCoordinator&)>;

    bool isAnimated() const { return false; }
    tv::TVModalPresentationStyle presentationStyle() const { return tv::TVModalPresentationStyle::None; }
    bool initiallyInteractive() const { return true; }
    bool isInteractive() const { return false; }
    bool isCancelled() const { return false; }
    bool isInterruptible() const { return false; }
    bool isRotating() const { return false; }
    double transitionDuration() const { return 0; }
    double percentComplete() const { return 0; }
    double completionVelocity() const { return 1; }
    int64_t completionCurve() const { return 0; }
    tv::TVViewControllerPtr viewControllerForKey(const std::string& key) const { (void)key; return nullptr; }
    tv::TVViewPtr viewForKey(const std::string& key) const { (void)key; return nullptr; }
    // The identity transform (a, b, c, d, tx, ty).
    std::vector<double> targetTransform() const { return {1, 0, 0, 1, 0, 0}; }
    void notifyWhenInteractionEndsUsingBlock(Block) {}
    void notifyWhenInteractionChangesUsingBlock(Block) {}

    tv::TVViewPtr containerView() const { return containerView_.lock(); }
    void setContainerView(const tv::TVViewPtr& v) { containerView_ = v; }

    // False only when an animation arrives during a run (it is dropped).
    bool animateAlongsideTransitionCompletion(Block animation, Block completion);
    bool animateAlongsideTransitionInViewAnimationCompletion(const tv::TVViewPtr& view, Block animation,
                                                             Block completion);
    void _runAlongsideAnimations();
    // Queues the completions to run after the current transaction commits
    // (the next turn of the main run loop).
    void _runAlongsideCompletionsAfterCommit();

    bool transitionIsInFlight() const { return inFlight_; }
    size_t pendingAnimationCount() const { return animations_ ? animations_->size() : 0; }
    size_t pendingCompletionCount() const { return completions_ ? completions_->size() : 0; }

private:
    bool inFlight_ = false;
    std::unique_ptr<std::vector<Block>> animations_, completions_;
    std::weak_ptr<tv::TVView> containerView_;
};
using MFNullAnimationTransitionCoordinatorPtr = std::shared_ptr<MFNullAnimationTransitionCoordinator>;

} // namespace tessel::quillon
