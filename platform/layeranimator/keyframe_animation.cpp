/*
 * Computes the value of a repeating key-frame animation at a given time. valueAtTime deals with
 * the ends of the whole run, reduces other times to a place within one cycle and leaves the rest
 * to valueInCycle, which walks the key frames in order of start.
 */
#include "platform/layeranimator/keyframe_animation.h"

#include <algorithm>
#include <cmath>

namespace tessel::layers {

namespace {

double lastValue(double from, const std::vector<Keyframe>& keyframes) {
    return keyframes.empty() ? from : keyframes.back().value;
}

} // namespace

// The base class is initialised before the members, so lastValue reads the list before it is moved
// from.
KeyframeAnimation::KeyframeAnimation(std::string keyPath, double fromValue, double cycleDuration,
                                     std::vector<Keyframe> keyframes)
    : Animation(std::move(keyPath), fromValue, lastValue(fromValue, keyframes)),
      cycle_(cycleDuration > 0 ? cycleDuration : 0), keyframes_(std::move(keyframes)) {
    // The early break in valueInCycle relies on this order; key frames with equal starts keep the
    // order they were given in.
    std::stable_sort(keyframes_.begin(), keyframes_.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.relativeStart < b.relativeStart; });
}

double KeyframeAnimation::valueInCycle(double seconds) const {
    if (cycle_ <= 0) return toValue();
    const double t = std::clamp(seconds / cycle_, 0.0, 1.0);
    double value = fromValue();
    // From 0, with frames (0, 0.5, 10) and (0.5, 0.5, 20), t = 0.75 completes the first at 10 and
    // is halfway through the second: 10 + 10 * 0.25 / 0.5 = 15.
    for (const auto& k : keyframes_) {
        if (t < k.relativeStart) break;
        const double end = k.relativeStart + k.relativeDuration;
        // A key frame of no length jumps to its value, which also keeps the division below away
        // from zero.
        if (k.relativeDuration <= 0 || t >= end) {
            value = k.value;
            continue;
        }
        // Inside this key frame: from where the last one left the value.
        value = value + (k.value - value) * (t - k.relativeStart) / k.relativeDuration;
        break;
    }
    return value;
}

double KeyframeAnimation::valueAtTime(double seconds) const {
    if (seconds <= 0) return valueInCycle(0);
    if (seconds >= duration()) return toValue();
    // Reached only when an empty cycle repeats for ever, as its duration is otherwise 0; fmod by
    // zero would give NaN.
    if (cycle_ <= 0) return toValue();
    const double inCycle = std::fmod(seconds, cycle_);
    // The end of a cycle shows its last value, not the next one's start.
    if (inCycle == 0) return valueInCycle(cycle_);
    return valueInCycle(inCycle);
}

double KeyframeAnimation::duration() const {
    if (std::isinf(repeatCount)) return std::numeric_limits<double>::infinity();
    return cycle_ * std::max(0.0, repeatCount);
}

} // namespace tessel::layers
