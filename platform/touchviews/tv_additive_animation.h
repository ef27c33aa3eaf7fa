// Additive animations of a view's values: what shows is the view's model
// value at each frame plus an offset that moves to 0, so the model can be
// set to the end at once (and even changed while it runs) and the view
// still comes in from where it was. They run on the render loop's animator
// and clock (tv_view_animation.h). Main thread only.
#pragma once

#include "platform/touchviews/tv_view_animation.h"

#include <functional>
#include <memory>
#include <string>

namespace tessel::tv {

// How the offset goes to 0: a damped spring until it settles, or a basic
// animation of `duration` seconds along a straight line.
struct TVAdditiveTiming {
    bool spring = true;
    TVLayerSpring springParameters;
    double duration = 0.25; // basic animations only
};

// Adds an additive animation of `keyPath` (those of TVViewAddLayerSpring,
// or a transform element, TVTransformKeyPath) to the view's layer, from
// `fromOffset` above the model value to none. An empty key adds it beside
// every other, as an animation added without a key; one under the same
// key is replaced. `completion` runs on the main queue: true once it
// ended, false when replaced or removed, or when the view has no such
// value (nothing is added then).
std::shared_ptr<layers::Animation> TVViewAddAdditiveAnimation(TVView& view, const std::string& keyPath,
                                                              const std::string& key, double fromOffset,
                                                              const TVAdditiveTiming& timing,
                                                              std::function<void(bool)> completion);

// The view's position (centre) from `fromOffset` off its model centre to
// it; one completion for both coordinates (true on the next turn when the
// offset is zero).
void TVViewAddAdditivePositionAnimation(TVView& view, const std::string& key, TVPoint fromOffset,
                                        const TVAdditiveTiming& timing, std::function<void(bool)> completion);

// The view's transform from `from` to its model transform, additively (as
// a delta of `from` concatenated with the model's inverse, on top of the
// model): the offset is `from` minus the model, element by element, going
// to 0. `from` equal to the model adds nothing and completes with true on
// the next turn. One completion for the whole transform, run as the last
// element ends; one under the same key gives way whole.
void TVViewAddAdditiveTransformAnimation(TVView& view, const std::string& key, const TVTransform3D& from,
                                         const TVAdditiveTiming& timing, std::function<void(bool)> completion);

} // namespace tessel::tv
