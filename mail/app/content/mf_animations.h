// The application's spring animations and timing curves (CAAnimation,
// CAMediaTimingFunction, CALayer (Quillon)). Main thread only.
#pragma once

#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_animation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessel::quillon {

// An animation's description. The layer springs run on the view's layer
// through TouchViews' render loop; the description stays on the view
// under its key while the spring runs.
struct MFAnimation {
    enum class Kind { Basic, Spring, MailSpring };
    Kind kind = Kind::Basic;
    std::string keyPath;
    std::optional<double> fromValue, toValue;
    double mass = 1, stiffness = 100, damping = 10, velocity = 0;
    bool additive = false;
    std::function<void(bool)> completion;   // "MFAnimationCompletionKey"
    std::weak_ptr<layers::Animation> running; // on the view's layer, while it runs
};
using MFAnimationPtr = std::shared_ptr<MFAnimation>;
// Type 0 basic, 1 spring (mass 2, stiffness 300, damping 400), else null.
MFAnimationPtr mf_animationWithKeyPathType(const std::string& keyPath, int64_t type);
// "Basic", "Weave Spring", else empty.
std::string shortDescriptionWithAnimationType(int64_t type);
void mf_setAnimationCompletion(MFAnimation& animation, std::function<void(bool)> completion);
void mf_executeAnimationCompletionFinished(const MFAnimation& animation, bool finished);

struct MFMediaTimingFunction {
    std::string name;           // a named platform curve, or empty for a cubic one
    float c1x = 0, c1y = 0, c2x = 1, c2y = 1;
};
MFMediaTimingFunction mf_functionWithName(const std::string& name);

// A spring of the key path on the view's layer (from the value shown, to
// the model value when none are given), keyed "<keyPath>SpringAnimation";
// its completion runs on the main queue when it settles (false when
// replaced or removed). With animations disabled it completes at once.
// "bounds" springs the width (values are widths), the frame keeping its
// anchored edge.
void mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
    tv::TVView& layer, const std::string& keyPath, std::optional<double> fromValue, std::optional<double> toValue,
    double stiffness, double initialVelocity, std::function<void(bool)> completion);
void mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(tv::TVView& layer, double stiffness,
                                                                         double initialVelocity,
                                                                         std::function<void(bool)> completion);
// The animations running on a view, by key (tests and diagnostics).
MFAnimationPtr mf_animationForKey(const tv::TVView& layer, const std::string& key);

} // namespace tessel::quillon
