#include "platform/touchviews/tv_view_property_animator.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::tv {

namespace {
// The animator's own time on the views' clock: a value that runs for the
// duration and whose end is the animator's.
constexpr const char* kEndMarkKey = "propertyAnimator.end";
} // namespace

TVViewPropertyAnimator::~TVViewPropertyAnimator() {
    if (auto layer = std::static_pointer_cast<layers::Layer>(endMark_)) {
        if (auto a = layer->animationForKey(kEndMarkKey)) a->completion = nullptr;
    }
}

double TVViewPropertyAnimator::remaining_() const {
    if (!running_) return duration_;
    return std::max(0.0, duration_ - (TVRenderLoop::shared().animator().now() - startedAt_));
}

void TVViewPropertyAnimator::addAnimations(const std::function<void()>& animations) {
    TVViewAnimationParameters p;
    p.duration = remaining_();
    p.spring = true;
    p.dampingRatio = damping_;
    // Its end is the animator's own, heard through the end mark.
    auto group = TVRunViewAnimations(p, animations, nullptr);
    auto started = std::static_pointer_cast<std::vector<TVViewAnimationGroupPtr>>(started_);
    if (!started) {
        started = std::make_shared<std::vector<TVViewAnimationGroupPtr>>();
        started_ = started;
    }
    started->push_back(std::move(group));
}

void TVViewPropertyAnimator::addCompletion(std::function<void(TVViewAnimatingPosition)> completion) {
    if (completion) completions_.push_back(std::move(completion));
}

void TVViewPropertyAnimator::startAnimation() {
    if (running_) return;
    running_ = true;
    auto& animator = TVRenderLoop::shared().animator();
    startedAt_ = animator.now();
    auto layer = std::static_pointer_cast<layers::Layer>(endMark_);
    if (!layer) {
        layer = animator.makeLayer();
        endMark_ = layer;
    }
    auto mark = std::make_shared<layers::BasicAnimation>(kEndMarkKey, 0, 1, duration_);
    std::weak_ptr<TVViewPropertyAnimator> weak = weak_from_this();
    mark->completion = [weak](bool finished) {
        if (!finished) return;
        // On the main queue, as the platform tells of an animation's end.
        dispatch::Queue::main()->async([weak] {
            auto self = weak.lock();
            if (self && self->running_) self->finishAnimationAtPosition(TVViewAnimatingPosition::End);
        });
    };
    layer->addAnimationForKey(mark, kEndMarkKey);
    TVRenderLoop::shared().animationAdded_();
}

void TVViewPropertyAnimator::finishAnimationAtPosition(TVViewAnimatingPosition position) {
    running_ = false;
    if (auto layer = std::static_pointer_cast<layers::Layer>(endMark_)) {
        if (auto a = layer->animationForKey(kEndMarkKey)) a->completion = nullptr;
        layer->removeAnimationForKey(kEndMarkKey);
    }
    if (auto started = std::static_pointer_cast<std::vector<TVViewAnimationGroupPtr>>(started_)) {
        auto groups = std::move(*started);
        started->clear();
        // The views show their model values: the end, or where a caller
        // has put them back.
        for (const auto& g : groups) TVRemoveViewAnimations(g);
    }
    auto completions = std::move(completions_);
    completions_.clear();
    for (auto& c : completions) c(position);
}

} // namespace tessel::tv
