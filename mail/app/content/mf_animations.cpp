/*
 * Describes springs and timing curves and runs springs on a view's layer. The key-path function
 * fills an MFAnimation, hands its numbers to TouchViews as a TVLayerSpring, and files the
 * description in a side table by view and key, where the lookup finds it again. The callback given
 * to the layer holds the description and ends by calling the completion stored in it.
 */
#include "mail/app/content/mf_animations.h"

#include "mail/app/content/mf_side_table.h"
#include "platform/touchviews/tv_layer_springs.h"

#include <map>

namespace tessel::quillon {

using namespace tessel::tv;

namespace {
// Entries are not erased here when a spring ends, so a reader has to check `running` before using
// one.
MFSideTable<TVView, std::map<std::string, MFAnimationPtr>>& animationTable() {
    static MFSideTable<TVView, std::map<std::string, MFAnimationPtr>> t;
    return t;
}
} // namespace

MFAnimationPtr mf_animationWithKeyPathType(const std::string& keyPath, int64_t type) {
    if (type != 0 && type != 1) return nullptr;
    auto a = std::make_shared<MFAnimation>();
    a->keyPath = keyPath;
    if (type == 1) {
        a->kind = MFAnimation::Kind::Spring;
        a->mass = 2;
        a->stiffness = 300;
        a->damping = 400;
    }
    return a;
}

std::string shortDescriptionWithAnimationType(int64_t type) {
    if (type == 0) return "Basic";
    if (type == 1) return "Weave Spring";
    return {};
}

void mf_setAnimationCompletion(MFAnimation& animation, std::function<void(bool)> completion) {
    // An empty function leaves a completion set earlier in place.
    if (completion) animation.completion = std::move(completion);
}

void mf_executeAnimationCompletionFinished(const MFAnimation& animation, bool finished) {
    if (animation.completion) animation.completion(finished);
}

MFMediaTimingFunction mf_functionWithName(const std::string& name) {
    // The empty name marks a curve given by its control points; any other name is passed on with
    // the default points.
    if (name == "MediaTimingFunctionMailWeave") return {std::string(), 0.2236f, 0.002f, 0.5534f, 0.9529f};
    MFMediaTimingFunction f;
    f.name = name;
    return f;
}

void mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
    TVView& layer, const std::string& keyPath, std::optional<double> fromValue, std::optional<double> toValue,
    double stiffness, double initialVelocity, std::function<void(bool)> completion) {
    // The completion runs before this function returns, and no record is filed.
    if (!TVView::areAnimationsEnabled()) {
        if (completion) completion(true);
        return;
    }
    auto a = std::make_shared<MFAnimation>();
    a->kind = MFAnimation::Kind::MailSpring;
    a->keyPath = keyPath;
    a->fromValue = fromValue;
    a->toValue = toValue;
    a->velocity = initialVelocity;
    a->stiffness = stiffness;
    a->damping = 100;
    a->additive = false;
    mf_setAnimationCompletion(*a, std::move(completion));
    const std::string key = keyPath + "SpringAnimation";
    TVLayerSpring spring;
    // Mass is not a parameter, so it keeps the description's default of 1.
    spring.mass = a->mass;
    spring.stiffness = a->stiffness;
    spring.damping = a->damping;
    spring.initialVelocity = a->velocity;
    // The layer runs the spring (and keeps the record for its completion);
    // the record answers for it while it runs.
    auto finish = [a](bool finished) { mf_executeAnimationCompletionFinished(*a, finished); };
    // The bounds as a whole spring their width, the one size a swipe moves.
    a->running = keyPath == kTVBounds
                     ? TVViewAddLayerBoundsSpring(layer, key, fromValue, toValue, spring, std::move(finish))
                     : TVViewAddLayerSpring(layer, keyPath, key, fromValue, toValue, spring, std::move(finish));
    // `running` is weak, as the layer's callback already holds the description. It is filed only
    // if the layer really started a spring; a second spring on the same key replaces the first
    // one's entry.
    if (a->running.lock()) animationTable().obtain(mf_sharedOf(layer))[key] = a;
}

void mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(TVView& layer, double stiffness,
                                                                         double initialVelocity,
                                                                         std::function<void(bool)> completion) {
    mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
        layer, "position.x", std::nullopt, std::nullopt, stiffness, initialVelocity, std::move(completion));
}

MFAnimationPtr mf_animationForKey(const TVView& layer, const std::string& key) {
    auto* m = animationTable().find(&layer);
    if (!m) return nullptr;
    auto it = m->find(key);
    // An ended spring counts as absent even though its entry is still in the table.
    if (it == m->end() || it->second->running.expired()) return nullptr;
    return it->second;
}

} // namespace tessel::quillon
