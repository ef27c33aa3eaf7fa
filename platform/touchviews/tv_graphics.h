// What views draw: a list of shapes, text runs and icons in the picture's
// coordinates, recorded by walking a view tree and then painted with cairo
// (the PNG) or written out as SVG. Views add to it in their own bounds'
// coordinates through TVView::drawContent. Main thread only.
#pragma once

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"

#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {

class TVBitmapImage;

// A colour at a place along a gradient, 0 at its start, 1 at its end.
struct TVGradientStop {
    double location = 0;
    TVColor color;
    bool operator==(const TVGradientStop&) const = default;
};

// A closed outline: a rectangle with elliptical corners (each radius pair
// horizontal, vertical; in the order top left, top right, bottom right,
// bottom left), run clockwise or, reversed, the other way. Filled with the
// non-zero rule, a reversed outline inside another cuts a hole in it.
struct TVShapeSubpath {
    TVRect rect;
    TVSize cornerRadii[4];
    bool reversed = false;
    bool operator==(const TVShapeSubpath&) const = default;
};

// One thing drawn, in the picture's coordinates.
struct TVDrawOp {
    enum class Kind {
        Fill,       // rect (rounded by radius) in color
        Stroke,     // its outline, lineWidth wide, inside the rect
        Ellipse,    // the ellipse of rect in color
        Line,       // from `from` to `to`, lineWidth wide
        Text,       // text from the baseline origin `from`, in font and color
        Icon,       // the icon file `path` aspect-fit in rect, in color
        Picture,    // the PNG file `path` as it is, scaled to rect
        BeginGroup, // what follows, up to its EndGroup, is composed at `alpha`, blended by `blend`
        EndGroup,
        PushClip,   // what follows, up to its PopClip, is clipped to rect (rounded by radius)
        PopClip,
        Bitmap,     // the pixels of `bitmap` scaled to rect
        Shadow,     // a soft shadow of rect (rounded by radius), blurred lineWidth wide, at alpha in color
        Gradient,   // rect filled with `stops` along the line from `from` to `to`
        Path,       // `subpaths` filled in color, non-zero rule
        PushTransform, // what follows, up to its PopTransform, is drawn through `matrix`
        PopTransform,
    };
    Kind kind = Kind::Fill;
    TVRect rect;
    double radius = 0;
    double lineWidth = 0;
    double alpha = 1;
    TVColor color;
    TVPoint from, to;
    std::string text;  // Text: the run; Icon: the image's name
    TVFont font;
    std::string path;  // Icon: the icon file
    std::string blend; // BeginGroup: a compositing filter (kTVFilter…), empty: laid over
    bool cutOut = false; // Text: clears what lies under the glyphs instead of painting them
    bool flipped = false; // Icon: mirrored left to right
    int emboldenSteps = 0; // Icon: heavier strokes for a heavier symbol weight
    // Fill, PushClip: which corners the radius rounds (TVRectCorner bits).
    uint32_t corners = 0xF;
    std::shared_ptr<const TVBitmapImage> bitmap; // Bitmap
    std::vector<TVGradientStop> stops;           // Gradient
    std::vector<TVShapeSubpath> subpaths;        // Path
    // PushTransform: x' = a x + c y + tx, y' = b x + d y + ty, as
    // {a, b, c, d, tx, ty}, in the picture's coordinates.
    double matrix[6] = {1, 0, 0, 1, 0, 0};
};

class TVGraphics {
public:
    // Shapes, in the coordinates of the view being drawn.
    void fillRect(const TVRect& r, const TVColor& color, double cornerRadius = 0);
    void strokeRect(const TVRect& r, const TVColor& color, double lineWidth, double cornerRadius = 0);
    void fillEllipse(const TVRect& r, const TVColor& color);
    void line(TVPoint from, TVPoint to, const TVColor& color, double lineWidth);
    // One line of text, its baseline starting at `origin`.
    void text(const std::string& utf8, TVPoint origin, const TVFont& font, const TVColor& color);
    // The same, clearing what lies under the glyphs (a badge's letters).
    void cutOutText(const std::string& utf8, TVPoint origin, const TVFont& font);
    // Text lines in `r`, one per `lineHeight` from the top, the first
    // baseline at the font's ascender; aligned 0 left, 1 centre, 2 right.
    void textLines(const std::vector<std::string>& lines, const TVRect& r, const TVFont& font, const TVColor& color,
                   int alignment, double lineHeight);
    // An image in `r`: its parts, its own drawing, or its icon aspect-fit
    // and tinted by its flat colour or else by `tint`. An image whose name
    // has no icon is logged once and draws nothing.
    void image(const TVImage& image, const TVRect& r, const TVColor& tint);
    // A picture of pixels (a PNG file, for example a web page's snapshot)
    // scaled to `r`, untinted.
    void picture(const std::string& pngPath, const TVRect& r);
    // Only the `corners` (TVRectCorner bits) rounded.
    void fillRectCorners(const TVRect& r, const TVColor& color, double cornerRadius, uint32_t corners);
    // Pixels of a bitmap scaled to `r`.
    void bitmap(std::shared_ptr<const TVBitmapImage> bitmap, const TVRect& r);
    // A shadow under a rounded rectangle: `color` at `opacity`, fading out
    // over `blurRadius` outside it.
    void shadow(const TVRect& r, double cornerRadius, double blurRadius, double opacity, const TVColor& color);
    // `r` filled with a linear gradient from `start` to `end` (points in
    // the same coordinates as `r`).
    void linearGradient(const TVRect& r, std::vector<TVGradientStop> stops, TVPoint start, TVPoint end);
    // The outlines filled with `color` (non-zero rule).
    void fillPath(const std::vector<TVShapeSubpath>& subpaths, const TVColor& color);
    // Draws what follows through an affine map of the picture's
    // coordinates ({a, b, c, d, tx, ty}); each push has its pop.
    void pushTransform(const double matrix[6]);
    void popTransform();
    // Groups composed at an opacity (and blended by a compositing filter),
    // and clips; each begin has its end.
    void beginGroup(double alpha, std::string blend = {});
    void endGroup();
    void pushClip(const TVRect& r, double cornerRadius = 0, uint32_t corners = 0xF);
    void popClip();

    // Everything another recording drew, placed at the current origin (a
    // snapshot drawing what its view drew when it was taken).
    void drawRecording(const TVGraphics& recording);
    // The views' origin in the picture while one is drawn.
    void setOrigin(TVPoint origin) { origin_ = origin; }
    TVPoint origin() const { return origin_; }
    const std::vector<TVDrawOp>& ops() const { return ops_; }
    // The names drawn that have no icon (each once).
    const std::vector<std::string>& missingImages() const { return missing_; }

private:
    TVRect toPicture(const TVRect& r) const { return r.offsetBy(origin_.x, origin_.y); }
    TVPoint toPicture(TVPoint p) const { return {p.x + origin_.x, p.y + origin_.y}; }
    TVDrawOp& add(TVDrawOp::Kind kind);
    TVPoint origin_;
    std::vector<TVDrawOp> ops_;
    std::vector<std::string> missing_;
};

// What a view tree draws: each visible view's background (its colour, with
// its corner radius), border, content and, clipped when it clips to its
// bounds, its subviews; a window adds the status bar and the home indicator
// in its safe areas. Hidden views and views at alpha 0 draw nothing.
TVGraphics TVDrawViewTree(const TVView& root);

// Where drawn content of `size` lands in `bounds` under `mode`: over the
// whole bounds (scale to fill; redraw, for content drawn afresh for them),
// scaled whole into or over them (aspect fit, aspect fill), or at its own
// size at their centre, an edge or a corner. A side of `size` below 0
// takes the bounds' side.
TVRect TVContentModeRect(TVViewContentMode mode, TVSize size, const TVRect& bounds);
// Whether `mode` keeps content at its own size (centre, edges, corners).
bool TVContentModeKeepsSize(TVViewContentMode mode);

} // namespace tessel::tv
