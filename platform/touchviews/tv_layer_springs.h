// Layer springs by key: the bounds as a whole, and removing one by its key.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::tv {

// The key path of the bounds as a whole.
inline constexpr const char* kTVBounds = "bounds";

// A spring of the view's bounds under `key`: the width from `fromWidth` (or
// what shows) to `toWidth` (or the model width). Our layers have no anchor
// point of their own: a frame set after the call keeps whichever edge it
// keeps all the way, because the height and the centre follow from what shows
// to their model values on the same spring (companions under the same key,
// added and removed with it). The completion is the width's; answers the
// width's animation.
std::shared_ptr<layers::Animation> TVViewAddLayerBoundsSpring(TVView& view, const std::string& key,
                                                              std::optional<double> fromWidth,
                                                              std::optional<double> toWidth, const TVLayerSpring& spring,
                                                              std::function<void(bool)> completion);

// Ends the layer spring added under `key`, with its companions (its
// completion hears false); nothing when none runs under it.
void TVViewRemoveLayerSpring(TVView& view, const std::string& key);

} // namespace tessel::tv
