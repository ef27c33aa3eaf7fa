// MFSpringAnimation: a damped spring from one value to another. Headless:
// the animation is a record a layer holds under a key, with the spring's
// value at any time so that a test can step it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tessel::compose {

class MFSpringAnimation {
public:
    static std::shared_ptr<MFSpringAnimation> springAnimationWithKeyPathFromValueToValue(std::string keyPath,
                                                                                        double fromValue,
                                                                                        double toValue);

    const std::string& keyPath() const { return keyPath_; }
    double fromValue() const { return from_; }
    double toValue() const { return to_; }

    double mass = 1.0;
    double stiffness = 100.0;
    double damping = 10.0;
    double velocity = 0.0;
    bool additive = false;
    std::function<void(bool finished)> completion;

    // The spring's value `seconds` after it starts (never NaN; a spring
    // without positive mass and stiffness is at its end at once).
    double valueAtTime(double seconds) const;
    // Time until it stays within 0.1% of the distance from its end.
    double settlingDuration() const;
    // Runs the completion once.
    void finish(bool finished);

    MFSpringAnimation(std::string keyPath, double from, double to)
        : keyPath_(std::move(keyPath)), from_(from), to_(to) {}

private:
    std::string keyPath_;
    double from_, to_;
    bool finishedCalled_ = false;
};

} // namespace tessel::compose
