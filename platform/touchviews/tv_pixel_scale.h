// Lengths on whole device pixels: a view's edges at the main screen's
// scale, so hairlines and shares of a width land on pixels.
#pragma once

#include <cmath>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

inline double TVRoundToScreenScale(double points) {
    const double scale = TVScreen::mainScreen().scale();
    return scale > 0 ? std::round(points * scale) / scale : points;
}

} // namespace tessel::tv
