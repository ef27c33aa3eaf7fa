// The views' render loop. An animation block (TVView::animateWithDuration…,
// the property animator) sets the model values at once; each animatable
// value it changed (frame, bounds and centre as position and bounds,
// alpha, transform, background colour) gets an animation on the view's
// layer of LayerAnimator (platform/layeranimator), so the presentation
// values move on that animator's clock. While any runs, a display link
// gives frames at 60 a second on the main queue and each frame ticks the
// animator, which ends what is done. A test installs a manual clock and
// steps it frame by frame. Main thread only.
#pragma once

#include "platform/layeranimator/display_link.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/touchviews/tv_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {

// Key paths of a view's animatable values on its layer.
inline constexpr const char* kTVBoundsOriginX = "bounds.origin.x";
inline constexpr const char* kTVBoundsOriginY = "bounds.origin.y";
inline constexpr const char* kTVBackgroundColorKeys[4] = {"backgroundColor.red", "backgroundColor.green",
                                                          "backgroundColor.blue", "backgroundColor.alpha"};
// "transform.m11" … "transform.m44", row by row.
std::string TVTransformKeyPath(int row, int column);

class TVRenderLoop {
public:
    static TVRenderLoop& shared();

    // The animator and clock the views' animations run on (the layers'
    // shared one: one clock for both).
    layers::LayerAnimator& animator() const { return layers::LayerAnimator::shared(); }
    // For tests: a manual clock on that animator, answered; frames then come
    // only from stepFrames / advance. The default clock comes back with
    // useDefaultClock.
    std::shared_ptr<layers::ManualClock> useManualClock();
    void useDefaultClock();
    // Moves a manual clock on by `count` frames, one frame at a time, each
    // a tick of the animator.
    void stepFrames(int count);
    // The same by `seconds`, in whole frames and what is left.
    void advance(double seconds);
    // advance, then runPostedCompletions.
    bool advanceAndRunCompletions(double seconds);
    // Runs the main run loop until what the main queue holds now has run
    // (the completions of what ended); false when it did not get there.
    static bool runPostedCompletions(double timeoutSeconds = kLongestSettle);

    bool hasRunningAnimations() const;
    // The display link fires while view animations run.
    bool isRunning() const { return link_ != nullptr; }
    uint64_t frameCount() const { return frames_; }
    // Runs the main run loop until no view animation runs and their
    // completions have run, or `timeoutSeconds` passed; answers whether
    // all ended. A picture of the screen waits for this.
    bool waitForAnimationsToEnd(double timeoutSeconds = kLongestSettle);
    // Longer than any animation of the toolkit's callers runs.
    static constexpr double kLongestSettle = 5;

    // Toolkit internals: an animation was added.
    void animationAdded_();

private:
    void frame_();
    layers::DisplayLinkPtr link_;
    uint64_t frames_ = 0;
};

// For tests: the main thread's run loop, with a manual clock on the views'
// animator for as long as this lives (the default clock again after it).
class TVManualClockScope {
public:
    TVManualClockScope();
    ~TVManualClockScope();
    TVManualClockScope(const TVManualClockScope&) = delete;
    TVManualClockScope& operator=(const TVManualClockScope&) = delete;
    const std::shared_ptr<layers::ManualClock> clock;
};

struct TVViewAnimationParameters {
    double duration = 0;
    double delay = 0;
    uint32_t options = 0;       // TVViewAnimationOptions
    bool spring = false;        // a damped spring rather than the curve of the options
    double dampingRatio = 1;
    double initialVelocity = 0; // a share of the distance per second
};

// The animations started by the blocks of one call.
class TVViewAnimationGroup;
using TVViewAnimationGroupPtr = std::shared_ptr<TVViewAnimationGroup>;

// Runs `animations` with the values they change animated as `parameters`
// say (at once when animations are disabled or the duration is not above
// 0). `done` runs on the main queue once every animation they started has
// ended: true unless one was replaced or removed; when they started none,
// with true on the next turn (at once, inside the call, when animations are
// off, as performWithoutAnimation callers expect).
TVViewAnimationGroupPtr TVRunViewAnimations(const TVViewAnimationParameters& parameters,
                                            const std::function<void()>& animations,
                                            std::function<void(bool)> done);
// Ends the group's running animations (their values show the model).
void TVRemoveViewAnimations(const TVViewAnimationGroupPtr& group);

// A damped spring of one of a view's values, added on its own rather than
// by an animation block (the application's layer springs).
struct TVLayerSpring {
    double mass = 1;
    double stiffness = 100;
    double damping = 10;
    double initialVelocity = 0; // a share of the distance per second
};

// Adds a spring of `keyPath` (kPositionX, kPositionY, kBoundsWidth,
// kBoundsHeight, kTVBoundsOriginX, kTVBoundsOriginY, kOpacity) to the
// view's layer under `key`, on the render loop's clock: from `from`, or
// what shows now; to `to`, or the view's model value at each frame, so a
// value set right after the call is where it comes to rest. One under the
// same key is replaced. `completion` runs on the main queue: true when the
// spring settles, false when it was replaced or removed, or when the view
// has no such value (nothing is added then). Answers the animation added.
std::shared_ptr<layers::Animation> TVViewAddLayerSpring(TVView& view, const std::string& keyPath,
                                                        const std::string& key, std::optional<double> from,
                                                        std::optional<double> to, const TVLayerSpring& spring,
                                                        std::function<void(bool)> completion);

// Toolkit internals, for the setters of tv_view.cpp: whether an animation
// block is running now, and one value's change inside it.
bool TVViewAnimationActive_();
void TVViewAnimateValue_(TVView& view, const std::string& keyPath, double from, double to);
// The view's model value of a key path (those of TVViewAddLayerSpring and
// the transform's elements); none for another key path.
std::optional<double> TVViewModelValue_(const TVView& view, const std::string& keyPath);
// The presentation value of one key path, the model value when none runs.
double TVViewPresentationValue_(const TVView& view, const std::string& keyPath, double model);
// Whether running animations keep the view from touches.
bool TVViewIgnoresTouchesWhileAnimating_(const TVView& view);

struct TVViewAnimations_ {
    std::shared_ptr<layers::Layer> layer;
    ~TVViewAnimations_();
};

} // namespace tessel::tv
