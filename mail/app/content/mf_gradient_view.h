// A view drawn as a linear gradient.
#pragma once

#include <string>
#include <vector>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// A view drawn as a gradient (the properties the gradient layer would hold).
class MFGradientView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "MFGradientView"; }
    // The layer's gradient over the bounds: the colours at `locations` (evenly
    // spread without them), along the line between the unit points.
    void drawContent(tv::TVGraphics& graphics) const override;
    const std::vector<tv::TVColor>& gradientColors() const { return colors_; }
    void setGradientColors(std::vector<tv::TVColor> c) { colors_ = std::move(c); }
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> l) { locations_ = std::move(l); }
    tv::TVPoint startPoint() const { return start_; }
    void setStartPoint(tv::TVPoint p) { start_ = p; }
    tv::TVPoint endPoint() const { return end_; }
    void setEndPoint(tv::TVPoint p) { end_ = p; }

private:
    std::vector<tv::TVColor> colors_;
    std::vector<double> locations_;
    tv::TVPoint start_{0.5, 0}, end_{0.5, 1};
};

} // namespace tessel::quillon
