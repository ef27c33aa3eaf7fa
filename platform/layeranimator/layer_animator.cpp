/*
 * Evaluates animations as functions of time and runs them on layers against a shared clock.
 * Presentation values are computed when asked for, from the model value and the running
 * animations, so ticks do not move anything: they only find what has ended, remove it and run its
 * completion. Adding an animation schedules a tick on the main queue, and each tick schedules the
 * next while something runs; under a manual clock, advance takes that role. The animator holds its
 * layers weakly, so their owners must keep them alive.
 */
#include "platform/layeranimator/layer_animator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/dispatch/dispatch.h"

namespace tessel::layers {

namespace {

// Steady time in seconds; the run loop's frames are measured on it.
class RunLoopClock : public Clock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// A spring that never settles within tolerance (no damping) still ends.
constexpr double kLongestSpring = 60.0;
// Springs are sampled every millisecond, so a search over the longest spring takes some 60,000
// samples.
constexpr double kSettleStep = 1.0 / 1000.0;

} // namespace

double BasicAnimation::valueAtTime(double seconds) const {
    if (duration_ <= 0 || seconds >= duration_) return toValue();
    if (seconds <= 0) return fromValue();
    return fromValue() + (toValue() - fromValue()) * (seconds / duration_);
}

// Written as !(mass > 0) and not mass <= 0 so that NaN is caught too, since every ordered
// comparison with NaN is false.
bool SpringAnimation::degenerate() const {
    return !(mass > 0) || !(stiffness > 0) || !(damping >= 0) || !std::isfinite(mass) || !std::isfinite(stiffness) ||
           !std::isfinite(damping) || !std::isfinite(initialVelocity);
}

// Below 1 the spring swings past its end, at 1 or above it does not by itself. The defaults give
// 10 / (2 * sqrt(100 * 1)) = 0.5.
double SpringAnimation::dampingRatio() const {
    if (degenerate()) return 1;
    return damping / (2 * std::sqrt(stiffness * mass));
}

// Closed-form solution, so any time can be asked for without stepping up to it. The end value is
// the origin: from 0 to 100, x starts at -100, and an initialVelocity of 1 becomes v = +100.
// Callers must rule out degenerate springs first, as this divides by mass and takes roots.
void SpringAnimation::displacementAt(double t, double& x, double& v) const {
    const double x0 = fromValue() - toValue();
    const double v0 = initialVelocity * (toValue() - fromValue());
    const double w0 = std::sqrt(stiffness / mass);
    const double zeta = dampingRatio();
    // Close to critical damping the other two forms divide by a difference near zero (wd, or r1 -
    // r2), so a narrow band around 1 uses the critical form.
    if (std::abs(zeta - 1) < 1e-9) {
        const double e = std::exp(-w0 * t);
        const double b = v0 + w0 * x0;
        x = e * (x0 + b * t);
        v = e * (b - w0 * (x0 + b * t));
    } else if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double e = std::exp(-zeta * w0 * t);
        const double b = (v0 + zeta * w0 * x0) / wd;
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        x = e * (x0 * c + b * s);
        v = e * ((b * wd - zeta * w0 * x0) * c - (x0 * wd + zeta * w0 * b) * s);
    } else {
        const double root = w0 * std::sqrt(zeta * zeta - 1);
        const double r1 = -zeta * w0 + root, r2 = -zeta * w0 - root;
        const double a = (v0 - r2 * x0) / (r1 - r2);
        const double b = x0 - a;
        const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
        x = a * e1 + b * e2;
        v = a * r1 * e1 + b * r2 * e2;
    }
}

double SpringAnimation::valueAtTime(double seconds) const {
    // From the settling time on, the exact end value is returned, which drops the small
    // displacement still left within tolerance.
    if (degenerate() || seconds >= duration()) return toValue();
    if (seconds <= 0) return fromValue();
    double x = 0, v = 0;
    displacementAt(seconds, x, v);
    return toValue() + x;
}

double SpringAnimation::duration() const {
    // The parameters are public fields that can change at any time, so the kept duration is
    // checked against all of them on each call. The 0 is a placeholder until settleTime has run.
    const Settled key{mass, stiffness, damping, initialVelocity, tolerance, fromValue(), toValue(), 0};
    const auto& c = settled_;
    if (!c || c->mass != key.mass || c->stiffness != key.stiffness || c->damping != key.damping ||
        c->initialVelocity != key.initialVelocity || c->tolerance != key.tolerance || c->from != key.from ||
        c->to != key.to) {
        settled_ = key;
        settled_->duration = settleTime();
    }
    return settled_->duration;
}

double SpringAnimation::settleTime() const {
    if (degenerate()) return 0;
    const double distance = std::abs(toValue() - fromValue());
    const double w0 = std::sqrt(stiffness / mass);
    // A spring already at its end moving off it is measured against its
    // speed instead of a distance of zero.
    const double scale = distance > 0 ? distance : std::abs(initialVelocity) / w0;
    if (scale == 0) return 0;
    const double tol = (tolerance > 0 ? tolerance : 0.001) * scale;
    // The last sample outside the band; the spring settles one step later.
    double lastOutside = -kSettleStep;
    for (double t = 0; t <= kLongestSpring; t += kSettleStep) {
        double x = 0, v = 0;
        displacementAt(t, x, v);
        // Speed is tested as well because a swinging spring passes through its end value at full
        // speed without having settled. The search stops early only after more than one natural
        // period inside the band, about 0.63 s for the defaults, where w0 is 10.
        if (std::abs(x) > tol || std::abs(v) > tol * w0) lastOutside = t;
        else if (t - lastOutside > 2 * M_PI / w0 && std::abs(x) < tol / 4) break;
    }
    return std::min(kLongestSpring, lastOutside + kSettleStep);
}

// ---- Layer ----

double Layer::modelValue(const std::string& keyPath) const {
    auto it = model_.find(keyPath);
    if (it != model_.end()) return it->second;
    // A layer that was never given an opacity is fully opaque; other key paths start at 0.
    return keyPath == kOpacity ? 1.0 : 0.0;
}

void Layer::setModelValue(const std::string& keyPath, double value) { model_[keyPath] = value; }

double Layer::localTime() const { return convertTimeFromGlobal(animator_->now()); }

double Layer::presentationValue(const std::string& keyPath) const {
    const double now = localTime();
    // In the order added: a non-additive animation sets the value, an
    // additive one adds its move to what is below it.
    double value = modelValue(keyPath);
    for (const auto& r : running_) {
        if (r.animation->keyPath() != keyPath) continue;
        const double v = r.animation->valueAtTime(now - r.start);
        // Order matters: over a model value of 10, a plain animation at 4 followed by an additive
        // one at 3 shows 7, while the reverse order shows 4.
        value = r.animation->additive ? value + v : v;
    }
    return value;
}

void Layer::addAnimationForKey(std::shared_ptr<Animation> animation, const std::string& key) {
    if (!animation) return;
    // The replaced animation's completion runs inside this call, before the new animation is in
    // the list.
    removeAnimationForKey(key);
    running_.push_back({key, std::move(animation), localTime()});
    animator_->scheduleTick();
}

void Layer::removeAnimationForKey(const std::string& key) {
    auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
    if (it == running_.end()) return;
    // The completion is taken out and the entry erased before it is called, because it may add or
    // remove animations on this layer and so invalidate the iterator. Clearing it on the animation
    // keeps it from running a second time.
    auto completion = std::move(it->animation->completion);
    it->animation->completion = nullptr;
    running_.erase(it);
    if (completion) completion(false);
}

void Layer::removeAllAnimations() {
    while (!running_.empty()) removeAnimationForKey(running_.front().key);
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const {
    for (const auto& r : running_) {
        if (r.key == key) return r.animation;
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : running_) keys.push_back(r.key);
    return keys;
}

// ---- LayerAnimator ----

LayerAnimator& LayerAnimator::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static LayerAnimator* animator = new LayerAnimator();
    return *animator;
}

LayerAnimator::LayerAnimator() : clock_(std::make_shared<RunLoopClock>()) {}

LayerAnimator::~LayerAnimator() = default;

std::shared_ptr<Layer> LayerAnimator::makeLayer() {
    auto layer = std::make_shared<Layer>(*this);
    std::erase_if(layers_, [](const std::weak_ptr<Layer>& l) { return l.expired(); });
    layers_.push_back(layer);
    return layer;
}

void LayerAnimator::setClock(std::shared_ptr<Clock> clock) {
    // Times already taken are on the old clock: restart what runs.
    const double now = clock ? clock->now() : 0;
    clock_ = clock ? std::move(clock) : std::make_shared<RunLoopClock>();
    for (auto& weak : layers_) {
        if (auto layer = weak.lock()) {
            for (auto& r : layer->running_) r.start = layer->convertTimeFromGlobal(now);
        }
    }
}

void LayerAnimator::advance(double seconds) {
    // With any other clock the time cannot be pushed on, and this is a plain tick.
    if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock_)) manual->set(manual->now() + seconds);
    tick();
}

void LayerAnimator::tick() {
    struct Done {
        double end;
        size_t order;
        std::function<void(bool)> completion;
    };
    // Completions are collected first and run after the loops, since they may create layers or add
    // animations, which would invalidate the iterators in use here.
    std::vector<Done> done;
    const double now = clock_->now();
    size_t order = 0;
    for (auto& weak : layers_) {
        auto layer = weak.lock();
        if (!layer) continue;
        auto& running = layer->running_;
        // A frozen layer's animations wait for it to run again.
        if (layer->speed_ == 0) continue;
        const double local = layer->convertTimeFromGlobal(now);
        for (auto it = running.begin(); it != running.end();) {
            const double localEnd = it->start + it->animation->duration();
            if (localEnd <= local) {
                // The local overshoot is turned back into global time so that ends on layers of
                // different speeds can be compared. At speed 2, an animation that ended 2 local
                // seconds ago ended 1 second before now. The skip of speed 0 above keeps this
                // division valid.
                const double end = now - (local - localEnd) / layer->speed_;
                done.push_back({end, order++, std::move(it->animation->completion)});
                it->animation->completion = nullptr;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::stable_sort(done.begin(), done.end(), [](const Done& a, const Done& b) { return a.end < b.end; });
    for (auto& d : done) {
        if (d.completion) d.completion(true);
    }
    // Animations on frozen layers count as running, so ticks go on and a layer set moving again
    // needs no scheduling of its own.
    if (hasRunningAnimations()) scheduleTick();
}

bool LayerAnimator::hasRunningAnimations() const {
    for (const auto& weak : layers_) {
        if (auto layer = weak.lock(); layer && !layer->running_.empty()) return true;
    }
    return false;
}

void LayerAnimator::scheduleTick() {
    // At most one tick is queued at a time, however many animations are added within a frame. A
    // manual clock queues none.
    if (clock_->isManual() || tickScheduled_) return;
    tickScheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    dispatch::Queue::main()->asyncAfter(kFrameInterval, [this, alive] {
        // The weak pointer expires with the animator, so a tick that outlives it returns before
        // touching this.
        if (!alive.lock()) return;
        // Cleared before tick(), which could not schedule the next frame otherwise.
        tickScheduled_ = false;
        tick();
    });
}

} // namespace tessel::layers
