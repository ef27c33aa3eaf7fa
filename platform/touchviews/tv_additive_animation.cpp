/*
 * Adds animations whose value is an offset shrinking to 0 on top of the view's model value.
 * Position and transform are split into one animation per coordinate or matrix element that
 * differs, each going through `TVViewAddAdditiveAnimation`. A shared `Join` turns their separate
 * ends into one completion, which reaches the caller through the main queue, never inside the call
 * itself.
 */
#include "platform/touchviews/tv_additive_animation.h"

#include <cmath>

#include "platform/dispatch/dispatch.h"

namespace tessel::tv {

namespace {

// The offset above the model value: from `fromValue()` down to 0.
class TVAdditiveAnimation : public layers::Animation {
public:
    // `share_` is a spring from 1 to 0 that gives the part of the offset still left, so one curve
    // serves offsets of any size.
    TVAdditiveAnimation(const std::string& keyPath, double offset, const TVAdditiveTiming& timing)
        : layers::Animation(keyPath, offset, 0), timing_(timing), share_("", 1, 0) {
        const auto& p = timing.springParameters;
        share_.mass = p.mass;
        share_.stiffness = p.stiffness;
        share_.damping = p.damping;
        share_.initialVelocity = std::isfinite(p.initialVelocity) ? p.initialVelocity : 0;
        // Written as a negation so that NaN is caught too. With duration 0 the whole offset shows
        // at time 0 and none after it.
        if (!(timing_.duration > 0) || !std::isfinite(timing_.duration)) timing_.duration = 0;
    }
    double duration() const override { return timing_.spring ? share_.duration() : timing_.duration; }
    // A basic animation of 0.25 seconds from offset 40 stands at 40 * (1 - 0.4) = 24 after 0.1
    // seconds.
    double valueAtTime(double seconds) const override { return fromValue() * remaining(seconds); }

private:
    double remaining(double t) const {
        if (timing_.spring) return share_.valueAtTime(t);
        if (t <= 0) return 1;
        if (t >= timing_.duration) return 0;
        return 1 - t / timing_.duration;
    }
    TVAdditiveTiming timing_;
    layers::SpringAnimation share_;
};

void post(const std::function<void(bool)>& completion, bool finished) {
    if (completion) dispatch::Queue::main()->async([completion, finished] { completion(finished); });
}

// Animations added without a key stand beside each other.
std::string keyOrUnique(const std::string& key) {
    static uint64_t next = 0;
    return key.empty() ? "tv.additive." + std::to_string(++next) : key;
}

} // namespace

std::shared_ptr<layers::Animation> TVViewAddAdditiveAnimation(TVView& view, const std::string& keyPath,
                                                              const std::string& key, double fromOffset,
                                                              const TVAdditiveTiming& timing,
                                                              std::function<void(bool)> completion) {
    const auto model = TVViewModelValue_(view, keyPath);
    // The view must be owned by a `shared_ptr`, or `weak_from_this` yields nothing and the
    // animation is refused.
    if (!model || !view.weak_from_this().lock() || !std::isfinite(fromOffset)) {
        post(completion, false);
        return nullptr;
    }
    auto& state = view.ensureAnimations_();
    if (!state.layer) state.layer = layers::LayerAnimator::shared().makeLayer();
    auto animation = std::make_shared<TVAdditiveAnimation>(keyPath, fromOffset, timing);
    animation->additive = true;
    animation->completion = [completion = std::move(completion)](bool finished) { post(completion, finished); };
    // The layer gets the model value first, as the additive offset is shown on top of it.
    state.layer->setModelValue(keyPath, *model);
    state.layer->addAnimationForKey(animation, keyOrUnique(key));
    TVRenderLoop::shared().animationAdded_();
    return animation;
}

namespace {

// One completion for several values that move: finished only when every
// one of them finished.
struct Join {
    int pending = 0;
    bool finished = true;
    std::function<void(bool)> completion;
    static std::shared_ptr<Join> make(std::function<void(bool)> completion) {
        auto join = std::make_shared<Join>();
        join->completion = std::move(completion);
        return join;
    }
    static std::function<void(bool)> part(const std::shared_ptr<Join>& join) {
        // Counts the part when it is handed out, not when it ends. This relies on `post`: were a
        // refused animation to report at once, the count could reach 0 before the next part is
        // added, and the completion would run too early.
        ++join->pending;
        return [join](bool finished) {
            // One replaced part makes the whole result false, yet the completion still waits for
            // the others.
            join->finished = join->finished && finished;
            if (--join->pending == 0 && join->completion) join->completion(join->finished);
        };
    }
    // Nothing moved: done on the next turn.
    static void ifNone(const std::shared_ptr<Join>& join) {
        // To be called after all parts are handed out, as a count of 0 is taken to mean that
        // nothing moves.
        if (join->pending == 0) post(join->completion, true);
    }
};

} // namespace

void TVViewAddAdditivePositionAnimation(TVView& view, const std::string& key, TVPoint fromOffset,
                                        const TVAdditiveTiming& timing, std::function<void(bool)> completion) {
    auto join = Join::make(std::move(completion));
    // Made once, so that both coordinates share the same base even when an empty key yields a
    // unique one.
    const std::string base = keyOrUnique(key);
    if (fromOffset.x != 0)
        TVViewAddAdditiveAnimation(view, layers::kPositionX, base + ".x", fromOffset.x, timing, Join::part(join));
    if (fromOffset.y != 0)
        TVViewAddAdditiveAnimation(view, layers::kPositionY, base + ".y", fromOffset.y, timing, Join::part(join));
    Join::ifNone(join);
}

void TVViewAddAdditiveTransformAnimation(TVView& view, const std::string& key, const TVTransform3D& from,
                                         const TVAdditiveTiming& timing, std::function<void(bool)> completion) {
    // Offsets are measured from the transform the view has now, so the end transform has to be set
    // before this call.
    const TVTransform3D model = view.transform3D();
    auto join = Join::make(std::move(completion));
    const std::string base = keyOrUnique(key);
    // One under the same key gives way whole, also where this one moves nothing.
    if (auto* state = view.animations_internal_(); state && state->layer && !key.empty())
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) state->layer->removeAnimationForKey(base + "." + TVTransformKeyPath(r, c));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Coming from half size in x and y to the identity, elements [0][0] and [1][1] get an
            // offset of -0.5 each; the other fourteen are 0 and skipped, so the completion waits
            // for two parts.
            const double offset = from.m[r][c] - model.m[r][c];
            if (offset == 0) continue;
            TVViewAddAdditiveAnimation(view, TVTransformKeyPath(r, c), base + "." + TVTransformKeyPath(r, c), offset,
                                       timing, Join::part(join));
        }
    Join::ifNone(join);
}

} // namespace tessel::tv
