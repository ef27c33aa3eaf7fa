/*
 * Collects animation and completion blocks and runs them on request, with no real transition
 * behind them. Both registration methods feed the same two lists, which are created on first use.
 * Each run takes its list out of the member before calling the blocks, so a block may register
 * more work without disturbing the loop.
 */
#include "mail/app/scenes/cards/mf_null_animation_transition_coordinator.h"

#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

bool MFNullAnimationTransitionCoordinator::animateAlongsideTransitionCompletion(Block animation, Block completion) {
    return animateAlongsideTransitionInViewAnimationCompletion(nullptr, std::move(animation), std::move(completion));
}

bool MFNullAnimationTransitionCoordinator::animateAlongsideTransitionInViewAnimationCompletion(const tv::TVViewPtr& view,
                                                                                             Block animation,
                                                                                             Block completion) {
    (void)view;
    bool accepted = true;
    if (animation) {
        if (inFlight_) {
            // Only the animation is refused; a completion passed in the same call is still queued
            // below.
            accepted = false;   // too late to run alongside this run
        } else {
            if (!animations_) animations_ = std::make_unique<std::vector<Block>>();
            animations_->push_back(std::move(animation));
        }
    }
    if (completion) {
        if (!completions_) completions_ = std::make_unique<std::vector<Block>>();
        completions_->push_back(std::move(completion));
    }
    return accepted;
}

void MFNullAnimationTransitionCoordinator::_runAlongsideAnimations() {
    // Set before any block runs, so an animation registered from inside one is turned away.
    inFlight_ = true;
    for (int pass = 0; pass < 2; ++pass) {
        auto list = std::move(animations_);
        if (!list) break;
        for (auto& block : *list) block(*this);
    }
    animations_.reset();
    inFlight_ = false;
}

void MFNullAnimationTransitionCoordinator::_runAlongsideCompletionsAfterCommit() {
    auto run = [](MFNullAnimationTransitionCoordinator& c) {
        // The list is taken when the blocks run, not when they are scheduled, so completions added
        // in between are included.
        auto list = std::move(c.completions_);
        if (!list) return;
        for (auto& block : *list) block(c);
    };
    // The strong reference keeps the coordinator alive until the queued block runs. Without a
    // shared owner there is nothing to hold, so the completions run at once.
    auto self = weak_from_this().lock();
    if (!self) {
        run(*this);
        return;
    }
    // The platform runs these after the layer transaction commits: the end
    // of this turn of the main run loop.
    dispatch::Queue::main()->async([self, run] { run(*self); });
}

} // namespace tessel::quillon
