// LayerAnimator: layers whose values animate on a clock. A layer keeps
// model values (what was last set) under key paths ("position.x",
// "position.y", "bounds.width", "bounds.height", "opacity"); animations
// added under a key make its presentation value move from one value to
// another over time, on the animator's clock. An animation that settles
// is removed and its completion runs with true; one replaced or removed
// by key runs it with false. Main thread only; nothing here locks.
//
// The clock is the main run loop's (ticks scheduled on the main queue
// while anything runs) unless a test installs a manual one and steps it.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::layers {

inline constexpr const char* kPositionX = "position.x";
inline constexpr const char* kPositionY = "position.y";
inline constexpr const char* kBoundsWidth = "bounds.width";
inline constexpr const char* kBoundsHeight = "bounds.height";
inline constexpr const char* kOpacity = "opacity";

class Animation {
public:
    Animation(std::string keyPath, double fromValue, double toValue)
        : keyPath_(std::move(keyPath)), from_(fromValue), to_(toValue) {}
    virtual ~Animation() = default;

    const std::string& keyPath() const { return keyPath_; }
    double fromValue() const { return from_; }
    double toValue() const { return to_; }
    // The value `seconds` after the start, and how long until it settles.
    virtual double valueAtTime(double seconds) const = 0;
    virtual double duration() const = 0;

    std::function<void(bool finished)> completion;
    // An additive animation's values are added to the value under it (the
    // model value, or the last non-additive animation of its key path),
    // so several can run on one key path and their moves sum.
    bool additive = false;

private:
    std::string keyPath_;
    double from_, to_;
};

// Linear from one value to the other over `duration` seconds.
class BasicAnimation : public Animation {
public:
    BasicAnimation(std::string keyPath, double fromValue, double toValue, double duration)
        : Animation(std::move(keyPath), fromValue, toValue), duration_(duration > 0 ? duration : 0) {}
    double valueAtTime(double seconds) const override;
    double duration() const override { return duration_; }

private:
    double duration_;
};

// A damped spring: m x'' + c x' + k x = 0 about the end value. The initial
// velocity is a share of the distance per second (1 covers the distance in
// a second), positive towards the end value.
class SpringAnimation : public Animation {
public:
    SpringAnimation(std::string keyPath, double fromValue, double toValue)
        : Animation(std::move(keyPath), fromValue, toValue) {}

    double mass = 1.0;
    double stiffness = 100.0;
    double damping = 10.0;
    double initialVelocity = 0.0;
    // Settled once value and speed stay within this share of the distance
    // (the speed scaled by the spring's natural frequency).
    double tolerance = 0.001;

    // Never NaN: a spring without positive mass and stiffness, or with
    // negative damping, is at its end at once.
    double valueAtTime(double seconds) const override;
    double duration() const override;
    double dampingRatio() const;

private:
    bool degenerate() const;
    // Displacement from the end value and its rate of change.
    void displacementAt(double seconds, double& x, double& v) const;
    double settleTime() const;

    // The settling time steps the spring through up to a minute, and the
    // animator asks for it every frame: it is kept for the parameters it
    // was found for.
    struct Settled {
        double mass, stiffness, damping, initialVelocity, tolerance, from, to, duration;
    };
    mutable std::optional<Settled> settled_;
};

class LayerAnimator;

// A layer has its own time: local time = (global time - beginTime) x speed
// + timeOffset. Animations start at the local time they were added and run
// on it, so speed 0 freezes them and timeOffset scrubs through them.
class Layer {
public:
    explicit Layer(LayerAnimator& animator) : animator_(&animator) {}

    double speed() const { return speed_; }
    void setSpeed(double s) { speed_ = std::isfinite(s) ? s : 0; }
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double t) { timeOffset_ = std::isfinite(t) ? t : 0; }
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t) { beginTime_ = std::isfinite(t) ? t : 0; }
    // Kept for the callers that set them; the layer's own timing does not
    // end or repeat.
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    const std::string& fillMode() const { return fillMode_; }
    void setFillMode(std::string mode) { fillMode_ = std::move(mode); }
    // A global time (the animator's clock) in the layer's time.
    double convertTimeFromGlobal(double globalTime) const {
        return (globalTime - beginTime_) * speed_ + timeOffset_;
    }
    double localTime() const;

    double modelValue(const std::string& keyPath) const;
    void setModelValue(const std::string& keyPath, double value);
    // The running animation of that key path added last, at the clock's
    // time; the model value when none runs.
    double presentationValue(const std::string& keyPath) const;

    // Replaces (completion false) an animation under the same key.
    void addAnimationForKey(std::shared_ptr<Animation> animation, const std::string& key);
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

private:
    friend class LayerAnimator;
    struct Running {
        std::string key;
        std::shared_ptr<Animation> animation;
        double start;
    };
    LayerAnimator* animator_;
    double speed_ = 1, timeOffset_ = 0, beginTime_ = 0, duration_ = 0;
    std::string fillMode_ = "removed";
    std::map<std::string, double> model_;
    std::vector<Running> running_;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual bool isManual() const { return false; }
};

// Stepped by a test; advancing runs the animator's settled completions.
class ManualClock : public Clock {
public:
    double now() const override { return now_; }
    bool isManual() const override { return true; }
    void set(double seconds) { now_ = seconds; }

private:
    double now_ = 0;
};

class LayerAnimator {
public:
    // The main thread's animator (on the run loop's clock unless set).
    static LayerAnimator& shared();
    LayerAnimator();
    ~LayerAnimator();

    std::shared_ptr<Layer> makeLayer();
    void setClock(std::shared_ptr<Clock> clock);
    const std::shared_ptr<Clock>& clock() const { return clock_; }
    double now() const { return clock_->now(); }
    // A manual clock moves on by `seconds`, then tick().
    void advance(double seconds);
    // Removes what settled by now and runs their completions, earliest end
    // first (ties in the order they were added).
    void tick();
    bool hasRunningAnimations() const;

private:
    friend class Layer;
    void scheduleTick();

    std::shared_ptr<Clock> clock_;
    std::vector<std::weak_ptr<Layer>> layers_;
    bool tickScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessel::layers
