// Lets several views animate in step with one change: the owner of the
// change plays the animations registered with it inside its animation
// block and the completions when that ends. TouchViews applies animations
// at once, so `isAnimated` only says what the change asked for.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tessel::compose {

class MFSimpleAnimationCoordinator {
public:
    explicit MFSimpleAnimationCoordinator(bool animated) : animated_(animated) {}
    static std::shared_ptr<MFSimpleAnimationCoordinator> initCoordinatorAnimated(bool animated) {
        return std::make_shared<MFSimpleAnimationCoordinator>(animated);
    }

    bool isAnimated() const { return animated_; }
    void addAnimations(std::function<void()> animations) { animations_.push_back(std::move(animations)); }
    void addCompletion(std::function<void(bool finished)> completion) { completions_.push_back(std::move(completion)); }

    // Each runs once, in the order added.
    void performAnimations() {
        auto animations = std::move(animations_);
        animations_.clear();
        for (auto& a : animations) a();
    }
    void performCompletionsFinished(bool finished) {
        auto completions = std::move(completions_);
        completions_.clear();
        for (auto& c : completions) c(finished);
    }

private:
    bool animated_;
    std::vector<std::function<void()>> animations_;
    std::vector<std::function<void(bool)>> completions_;
};
using MFSimpleAnimationCoordinatorRef = std::shared_ptr<MFSimpleAnimationCoordinator>;

} // namespace tessel::compose
