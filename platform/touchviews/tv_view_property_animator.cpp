#include "platform/touchviews/tv_view_property_animator.h"

#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace tessel::tv {

void TVViewPropertyAnimator::addAnimations(const std::function<void()>& animations) {
    if (animations) animations();
}

void TVViewPropertyAnimator::addCompletion(std::function<void(TVViewAnimatingPosition)> completion) {
    if (completion) completions_.push_back(std::move(completion));
}

void TVViewPropertyAnimator::startAnimation() {
    if (running_) return;
    running_ = true;
    const uint64_t generation = ++generation_;
    std::weak_ptr<TVViewPropertyAnimator> weak = weak_from_this();
    dispatch::Queue::main()->asyncAfter(
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(duration_)), [weak, generation] {
            auto self = weak.lock();
            if (self && self->running_ && self->generation_ == generation)
                self->finishAnimationAtPosition(TVViewAnimatingPosition::End);
        });
}

void TVViewPropertyAnimator::finishAnimationAtPosition(TVViewAnimatingPosition position) {
    running_ = false;
    auto completions = std::move(completions_);
    completions_.clear();
    for (auto& c : completions) c(position);
}

} // namespace tessel::tv
