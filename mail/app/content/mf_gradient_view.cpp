/*
 * Works out a linear gradient's stops and end points from the stored settings and the current
 * bounds on each draw.
 */
#include "mail/app/content/mf_gradient_view.h"

#include <algorithm>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

void MFGradientView::drawContent(tv::TVGraphics& graphics) const {
    if (colors_.empty()) return;
    const auto b = bounds();
    std::vector<tv::TVGradientStop> stops;
    for (size_t i = 0; i < colors_.size(); ++i) {
        // A colour past the end of the locations takes its even share: the third of five sits at 2
        // / 4 = 0.5. A lone colour sits at 0, which avoids 0 / 0.
        const double at = i < locations_.size() ? locations_[i]
                          : colors_.size() > 1 ? static_cast<double>(i) / static_cast<double>(colors_.size() - 1)
                                               : 0;
        auto color = colors_[i];
        // A layer takes components above 1 as 1.
        color.alpha = std::clamp(color.alpha, 0.0, 1.0);
        stops.push_back({std::clamp(at, 0.0, 1.0), color});
    }
    // Unit points scale with the bounds: x 0.5 in a view 200 wide lands 100 from its left edge.
    auto at = [&](tv::TVPoint unit) {
        return tv::TVPoint{b.origin.x + unit.x * b.size.width, b.origin.y + unit.y * b.size.height};
    };
    graphics.linearGradient(b, std::move(stops), at(start_), at(end_));
}

} // namespace tessel::quillon
