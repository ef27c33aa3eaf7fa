// A key-frame animation: from a starting value, a list of key frames each
// moving the value linearly to its own value over its share of the cycle
// (start and length relative to the cycle, 0 to 1), holding it in between.
// It repeats a number of times, or for ever (a repeat count of infinity),
// and then settles at the last key frame's value.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "platform/layeranimator/layer_animator.h"

namespace tessel::layers {

struct Keyframe {
    double relativeStart = 0;
    double relativeDuration = 0;
    double value = 0;
};

class KeyframeAnimation : public Animation {
public:
    // `keyframes` are taken in order of their relative start.
    KeyframeAnimation(std::string keyPath, double fromValue, double cycleDuration, std::vector<Keyframe> keyframes);

    static constexpr double kRepeatForever = std::numeric_limits<double>::infinity();
    double repeatCount = 1;

    double cycleDuration() const { return cycle_; }
    const std::vector<Keyframe>& keyframes() const { return keyframes_; }
    // The value within one cycle, at `seconds` from its start.
    double valueInCycle(double seconds) const;
    double valueAtTime(double seconds) const override;
    // Infinite while it repeats for ever.
    double duration() const override;

private:
    double cycle_;
    std::vector<Keyframe> keyframes_;
};

} // namespace tessel::layers
