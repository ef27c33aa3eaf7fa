// MFSpringAnimation: a damped spring from one value to another. Headless:
// the animation is a record a layer holds under a key, with the spring's
// value at any time so that a test can step it. It is a layer animation,
// so it can be added to a layer and run on the layer's clock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/layeranimator/layer_animator.h"

namespace tessel::compose {

class MFSpringAnimation : public layers::Animation {
public:
    static std::shared_ptr<MFSpringAnimation> springAnimationWithKeyPathFromValueToValue(std::string keyPath,
                                                                                        double fromValue,
                                                                                        double toValue);

    double mass = 1.0;
    double stiffness = 100.0;
    double damping = 10.0;
    double velocity = 0.0;

    // The spring's value `seconds` after it starts (never NaN; a spring
    // without positive mass and stiffness is at its end at once).
    double valueAtTime(double seconds) const override;
    // Time until it stays within 0.1% of the distance from its end.
    double settlingDuration() const;
    // How long it runs on a layer: the duration set, or until it settles
    // when none (0) was set. A spring cut short ends at its end value.
    double duration() const override { return duration_ > 0 ? duration_ : settlingDuration(); }
    void setDuration(double seconds) { duration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0; }
    // Runs the completion once.
    void finish(bool finished);

    MFSpringAnimation(std::string keyPath, double from, double to) : layers::Animation(std::move(keyPath), from, to) {}

private:
    double duration_ = 0;
    bool finishedCalled_ = false;
};

} // namespace tessel::compose
