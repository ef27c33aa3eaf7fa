// Shapes for layer masks: a rectangle path, optionally with some corners
// rounded, held by a shape layer. A view whose layer has a mask shows only
// what lies inside the mask's path (TVViewSetLayerMask); the picture
// clips to the path's rectangle, rounded when all four corners are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_view.h"

#include <vector>

namespace tessel::tv {

enum TVRectCorner : uint32_t {
    TVRectCornerTopLeft = 1u << 0,
    TVRectCornerTopRight = 1u << 1,
    TVRectCornerBottomLeft = 1u << 2,
    TVRectCornerBottomRight = 1u << 3,
    TVRectCornerAllCorners = 0xF,
};

struct TVBezierPath {
    TVRect rect;
    uint32_t roundedCorners = 0;
    TVSize cornerRadii;

    static TVBezierPath bezierPathWithRect(const TVRect& r) { return {r, 0, {0, 0}}; }
    static TVBezierPath bezierPathWithRoundedRectByRoundingCornersCornerRadii(const TVRect& r, uint32_t corners,
                                                                              TVSize radii) {
        return {r, corners & TVRectCornerAllCorners, radii};
    }
    bool operator==(const TVBezierPath&) const = default;
};

class TVShapeLayer {
public:
    static std::shared_ptr<TVShapeLayer> layer() { return std::make_shared<TVShapeLayer>(); }
    // Where the layer's position sits in its bounds, in units of its size.
    TVPoint anchorPoint{0.5, 0.5};
    // The layer's own rectangle; as a mask, placed at the masked layer's
    // origin with the anchor at the origin.
    TVRect bounds;
    std::optional<TVBezierPath> path;
};
using TVShapeLayerPtr = std::shared_ptr<TVShapeLayer>;

// A shape layer that paints: its path's outlines filled in its colour.
struct TVShapeLayerFill {
    std::vector<TVShapeSubpath> path;
    std::optional<TVColor> fillColor = TVColor::blackColor();
};

// A layer painted with a linear gradient: colours at locations (spread
// evenly when none are given) along the line from the start point to the end
// point, both in units of the layer's size.
struct TVGradientLayer {
    TVPoint anchorPoint{0.5, 0.5};
    TVPoint startPoint{0.5, 0};
    TVPoint endPoint{0.5, 1};
    std::vector<TVColor> colors;
    std::vector<double> locations;
    std::vector<TVGradientStop> stops() const;
    // Paints the gradient over `rect` (in the graphics' coordinates).
    void drawInRect(TVGraphics& graphics, const TVRect& rect) const;
};

// The mask of a view's layer; none: everything shows. Kept beside the view
// for as long as the view lives (views are always shared).
void TVViewSetLayerMask(const TVView& view, TVShapeLayerPtr mask);
TVShapeLayerPtr TVViewLayerMask(const TVView& view);

} // namespace tessel::tv
