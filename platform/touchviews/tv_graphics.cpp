/*
 * Turns a view tree into a flat list of drawing operations; nothing here paints pixels. The
 * recording calls translate their coordinates through the current origin into picture coordinates,
 * append one operation, and mostly skip what could not be seen. A recursive walk moves that origin
 * from view to view and brackets operations with groups, clips and transforms, which have to be
 * closed in the reverse order they were opened. The walk reads presentation values, so a picture
 * taken during an animation shows the state in flight. Content mode placement is separate
 * arithmetic that shares no state with the recording.
 */
#include "platform/touchviews/tv_graphics.h"

#include "platform/touchviews/tv_shape_layer.h"
#include "platform/touchviews/tv_bitmap_image.h"

#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_icons.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessel::tv {

namespace {

const log::Logger& drawLog() {
    static const log::Logger logger("com.corvex.touchviews", "Drawing");
    return logger;
}

// A name without an icon is said once per process, however often it is drawn.
void reportMissing(const std::string& name) {
    static std::set<std::string> said;
    if (said.insert(name).second) drawLog().error("no icon for the image named %{public}s", name);
}

} // namespace

// The reference points into `ops_`, so it holds only until the next operation is appended. Callers
// fill it in completely before recording anything else.
TVDrawOp& TVGraphics::add(TVDrawOp::Kind kind) {
    ops_.emplace_back();
    ops_.back().kind = kind;
    return ops_.back();
}

// Copies each operation and shifts its rectangle and end points by this picture's origin, since
// the recording was made around its own. `recording` must be another object: appending to the list
// being walked would invalidate the loop.
void TVGraphics::drawRecording(const TVGraphics& recording) {
    for (TVDrawOp op : recording.ops_) {
        op.rect = toPicture(op.rect);
        op.from = toPicture(op.from);
        op.to = toPicture(op.to);
        ops_.push_back(std::move(op));
    }
}

void TVGraphics::fillRect(const TVRect& r, const TVColor& color, double cornerRadius) {
    if (color.alpha <= 0 || r.width() <= 0 || r.height() <= 0) return;
    auto& op = add(TVDrawOp::Kind::Fill);
    op.rect = toPicture(r);
    op.color = color;
    op.radius = std::max(0.0, cornerRadius);
}

void TVGraphics::strokeRect(const TVRect& r, const TVColor& color, double lineWidth, double cornerRadius) {
    if (color.alpha <= 0 || lineWidth <= 0 || r.width() <= 0 || r.height() <= 0) return;
    auto& op = add(TVDrawOp::Kind::Stroke);
    op.rect = toPicture(r);
    op.color = color;
    op.lineWidth = lineWidth;
    op.radius = std::max(0.0, cornerRadius);
}

void TVGraphics::fillEllipse(const TVRect& r, const TVColor& color) {
    if (color.alpha <= 0 || r.width() <= 0 || r.height() <= 0) return;
    auto& op = add(TVDrawOp::Kind::Ellipse);
    op.rect = toPicture(r);
    op.color = color;
}

void TVGraphics::line(TVPoint from, TVPoint to, const TVColor& color, double lineWidth) {
    if (color.alpha <= 0 || lineWidth <= 0) return;
    auto& op = add(TVDrawOp::Kind::Line);
    op.from = toPicture(from);
    op.to = toPicture(to);
    op.color = color;
    op.lineWidth = lineWidth;
}

// `origin` is the left end of the baseline, not the top left corner of the text; `textLines` adds
// the ascender before it calls this.
void TVGraphics::text(const std::string& utf8, TVPoint origin, const TVFont& font, const TVColor& color) {
    if (utf8.empty() || color.alpha <= 0 || font.pointSize <= 0) return;
    auto& op = add(TVDrawOp::Kind::Text);
    op.text = utf8;
    op.from = toPicture(origin);
    op.font = font;
    op.color = color;
}

void TVGraphics::cutOutText(const std::string& utf8, TVPoint origin, const TVFont& font) {
    if (utf8.empty() || font.pointSize <= 0) return;
    auto& op = add(TVDrawOp::Kind::Text);
    op.text = utf8;
    op.from = toPicture(origin);
    op.font = font;
    op.color = TVColor::blackColor();
    op.cutOut = true;
}

// The top of `r` is the top of the first line. Lines are neither wrapped nor clipped, and lines
// past the bottom of `r` are still recorded.
void TVGraphics::textLines(const std::vector<std::string>& lines, const TVRect& r, const TVFont& font,
                           const TVColor& color, int alignment, double lineHeight) {
    double baseline = r.minY() + font.ascender();
    for (const auto& line : lines) {
        double x = r.minX();
        if (alignment != 0) {
            // Alignment 0 starts at the left edge, 1 centres and any other value ends at the right
            // edge. A 60 point line in a width of 100 leaves 40, so it starts at 20 or at 40. A
            // line wider than `r` gives a negative slack and sticks out on both sides or on the
            // left.
            const double slack = r.width() - font.widthOfText(line);
            x += alignment == 1 ? slack / 2 : slack;
        }
        text(line, {x, baseline}, font, color);
        baseline += lineHeight;
    }
}

void TVGraphics::picture(const std::string& pngPath, const TVRect& r) {
    if (r.width() <= 0 || r.height() <= 0 || pngPath.empty()) return;
    auto& op = add(TVDrawOp::Kind::Picture);
    op.rect = toPicture(r);
    op.path = pngPath;
}

void TVGraphics::image(const TVImage& image, const TVRect& r, const TVColor& tint) {
    if (r.width() <= 0 || r.height() <= 0) return;
    // The image's own tint wins over the caller's. Three ways of drawing follow in order: the
    // image draws itself, its parts are drawn recursively, or its name is looked up as an icon.
    const TVColor color = image.tintColor().value_or(tint);
    if (image.drawInGraphics(*this, r, color)) return;
    if (!image.parts().empty()) {
        const TVSize s = image.size();
        // Parts are laid out in the image's own size and stretched to `r`. For a 20 by 20 image
        // drawn at 40 by 40, a part at (5, 5) sized 10 by 10 lands 10 in from the corner at 20 by
        // 20. A dimension of zero keeps scale 1 and avoids the division.
        const double sx = s.width > 0 ? r.width() / s.width : 1, sy = s.height > 0 ? r.height() / s.height : 1;
        for (const auto& part : image.parts()) {
            if (!part.image) continue;
            const TVRect pr = part.rect;
            // A part keeps its own colour; an untinted one takes the whole image's.
            this->image(*part.image,
                        TVRect(r.minX() + pr.minX() * sx, r.minY() + pr.minY() * sy, pr.width() * sx, pr.height() * sy),
                        color);
        }
        return;
    }
    const std::string file = TVIconFileForImageName(image.name());
    if (file.empty()) {
        // `missing_` collects each name once for this picture, while the log line is written once
        // for the process.
        if (std::find(missing_.begin(), missing_.end(), image.name()) == missing_.end()) missing_.push_back(image.name());
        reportMissing(image.name());
        return;
    }
    // Tested after the lookup, so that a missing icon is noted even when its tint is fully
    // transparent.
    if (color.alpha <= 0) return;
    auto& op = add(TVDrawOp::Kind::Icon);
    op.rect = toPicture(r);
    op.color = color;
    op.text = image.name();
    op.path = file;
    op.flipped = image.isFlippedHorizontally();
    op.emboldenSteps = static_cast<int>(image.symbolWeight());
}

void TVGraphics::beginGroup(double alpha, std::string blend) {
    auto& op = add(TVDrawOp::Kind::BeginGroup);
    op.alpha = std::clamp(alpha, 0.0, 1.0);
    op.blend = std::move(blend);
}

void TVGraphics::endGroup() { add(TVDrawOp::Kind::EndGroup); }

// Recorded even for an empty rectangle, unlike the fills: the caller's `popClip` follows
// regardless and needs a matching push.
void TVGraphics::pushClip(const TVRect& r, double cornerRadius, uint32_t corners) {
    auto& op = add(TVDrawOp::Kind::PushClip);
    op.rect = toPicture(r);
    op.radius = std::max(0.0, cornerRadius);
    op.corners = corners & 0xF;
}

void TVGraphics::fillRectCorners(const TVRect& r, const TVColor& color, double cornerRadius, uint32_t corners) {
    fillRect(r, color, cornerRadius);
    if (!ops_.empty() && ops_.back().kind == TVDrawOp::Kind::Fill && ops_.back().rect == toPicture(r))
        ops_.back().corners = corners & 0xF;
}

void TVGraphics::bitmap(std::shared_ptr<const TVBitmapImage> bitmap, const TVRect& r) {
    if (!bitmap || bitmap->pixelWidth() <= 0 || bitmap->pixelHeight() <= 0 || r.width() <= 0 || r.height() <= 0)
        return;
    auto& op = add(TVDrawOp::Kind::Bitmap);
    op.rect = toPicture(r);
    op.bitmap = std::move(bitmap);
}

void TVGraphics::shadow(const TVRect& r, double cornerRadius, double blurRadius, double opacity, const TVColor& color) {
    // Written as a negation so that a NaN opacity is turned away too.
    if (!(opacity > 0) || color.alpha <= 0 || r.width() <= 0 || r.height() <= 0) return;
    auto& op = add(TVDrawOp::Kind::Shadow);
    op.rect = toPicture(r);
    op.radius = std::max(0.0, cornerRadius);
    // The blur radius travels in the `lineWidth` field, which has no other use in a shadow.
    op.lineWidth = std::max(0.0, blurRadius);
    op.alpha = std::min(1.0, opacity);
    op.color = color;
}

void TVGraphics::fillPath(const std::vector<TVShapeSubpath>& subpaths, const TVColor& color) {
    if (subpaths.empty() || color.alpha <= 0) return;
    auto& op = add(TVDrawOp::Kind::Path);
    op.color = color;
    // Each subpath is copied, so the caller's list keeps its own coordinates. The position sits in
    // the subpaths; the operation's own `rect` stays unset.
    for (auto sub : subpaths) {
        sub.rect = toPicture(sub.rect);
        op.subpaths.push_back(sub);
    }
}

// `start` and `end` are points in the same coordinates as `r`, not fractions of it, as they go
// through the same origin shift.
void TVGraphics::linearGradient(const TVRect& r, std::vector<TVGradientStop> stops, TVPoint start, TVPoint end) {
    if (stops.empty() || r.width() <= 0 || r.height() <= 0) return;
    auto& op = add(TVDrawOp::Kind::Gradient);
    op.rect = toPicture(r);
    op.from = toPicture(start);
    op.to = toPicture(end);
    op.stops = std::move(stops);
}

void TVGraphics::popClip() { add(TVDrawOp::Kind::PopClip); }

// The matrix is stored as given and the origin is not applied, so it must already map picture
// coordinates to picture coordinates, as `transformMatrix` produces.
void TVGraphics::pushTransform(const double matrix[6]) {
    auto& op = add(TVDrawOp::Kind::PushTransform);
    for (int i = 0; i < 6; ++i) op.matrix[i] = matrix[i];
}

void TVGraphics::popTransform() { add(TVDrawOp::Kind::PopTransform); }

namespace {

// Draws `v` with its bounds' origin at `origin` in the picture, then its
// subviews over it.
// The affine map of picture coordinates that best fits where the view's
// transform, about its centre at `centre`, puts its corners; false when
// it puts them nowhere (a degenerate map).
bool transformMatrix(const TVView& v, const TVTransform3D& t, TVPoint centre, double out[6]) {
    const TVRect pb = v.presentationBounds();
    const double w = pb.width(), h = pb.height();
    if (!(w > 0) || !(h > 0)) return false;
    const TVPoint tl = t.apply({-w / 2, -h / 2}), tr = t.apply({w / 2, -h / 2});
    const TVPoint bl = t.apply({-w / 2, h / 2}), br = t.apply({w / 2, h / 2}), c = t.apply({0, 0});
    // Each column is the mean of two opposite edges per point of length, which matters when
    // perspective makes them differ. Scaling a 100 wide view by 2 gives two edges of 200, so `a`
    // is (200 + 200) / 2 / 100 = 2.
    const double a = ((tr.x - tl.x) + (br.x - bl.x)) / 2 / w, b = ((tr.y - tl.y) + (br.y - bl.y)) / 2 / w;
    const double cc = ((bl.x - tl.x) + (br.x - tr.x)) / 2 / h, d = ((bl.y - tl.y) + (br.y - tr.y)) / 2 / h;
    // A determinant near zero means the view is flattened to a line or a point, for example turned
    // edge on.
    if (!(std::abs(a * d - b * cc) > 1e-9)) return false;
    // Picture point p: centre + M (p - centre) + c.
    out[0] = a, out[1] = b, out[2] = cc, out[3] = d;
    // The offset makes the linear part act about `centre`. With scale 2, centre x 100 and no
    // translation it is 100 - 200 = -100, so x 100 maps to 200 - 100 and stays put.
    out[4] = centre.x + c.x - (a * centre.x + cc * centre.y);
    out[5] = centre.y + c.y - (b * centre.x + d * centre.y);
    return true;
}

// The superview's sublayer transform and its centre in the picture, for
// its subviews.
struct TVSublayer {
    // Borrowed from the superview for the length of the recursive call; null means there is no
    // sublayer transform.
    const TVTransform3D* transform = nullptr;
    TVPoint centre;
};

// `inherited`: the alpha of ancestors that do not group their opacity,
// which this view's drawing takes on.
void drawView(const TVView& v, TVPoint origin, TVGraphics& g, bool evenHidden = false, double inherited = 1,
              TVSublayer sublayer = {});

void drawViewTransformed(const TVView& v, TVPoint origin, TVGraphics& g, bool evenHidden, double inherited);

void drawView(const TVView& v, TVPoint origin, TVGraphics& g, bool evenHidden, double inherited, TVSublayer sublayer) {
    // What is on screen: the model values, or where running animations
    // have got to.
    if ((v.isHidden() && !evenHidden) || v.presentationAlpha() <= 0) return;
    const TVRect vb = v.presentationBounds();
    const TVPoint centre{origin.x + vb.midX(), origin.y + vb.midY()};
    TVTransform3D t = v.presentationTransform3D();
    if (sublayer.transform) {
        // Its own transform, then the superview's sublayer one about the
        // superview's centre.
        const double dx = centre.x - sublayer.centre.x, dy = centre.y - sublayer.centre.y;
        // `t` works relative to the view's own centre, so the point is moved to superview-centred
        // coordinates and back. With a centre 30 to the right and a sublayer scale of 2, 0 becomes
        // 30, then 60, then 30: the view ends up 60 from the superview's centre.
        t = t.concat(TVTransform3D::makeTranslation(dx, dy))
                .concat(*sublayer.transform)
                .concat(TVTransform3D::makeTranslation(-dx, -dy));
    }
    if (!t.isIdentity()) {
        double m[6];
        // Returning before the push keeps pushes and pops paired; the view and its whole subtree
        // are left out.
        if (!transformMatrix(v, t, centre, m)) return;
        g.pushTransform(m);
        drawViewTransformed(v, origin, g, evenHidden, inherited);
        g.popTransform();
        return;
    }
    drawViewTransformed(v, origin, g, evenHidden, inherited);
}

void drawViewTransformed(const TVView& v, TVPoint origin, TVGraphics& g, bool evenHidden, double inherited) {
    (void)evenHidden;
    const TVRect b = v.presentationBounds();
    const double alpha = v.presentationAlpha() * inherited;
    const auto& layer = v.layer();
    // A view that does not group its opacity hands its alpha down: it and
    // each subview are composed at it one by one.
    const bool grouped = layer.allowsGroupOpacity;
    // A compositing filter needs a group even at full alpha, because it applies to the finished
    // result of the view and its subviews.
    const bool group = (grouped && alpha < 1) || !layer.compositingFilter.empty();
    if (group) g.beginGroup(grouped ? alpha : 1, layer.compositingFilter);
    // A group already applies the alpha, so 1 is handed down to avoid applying it twice. Without
    // grouping, a view at 0.5 hands down 0.5, and a subview at 0.5 is drawn at 0.25.
    const double handedDown = grouped ? 1 : alpha;
    const bool ownGroup = handedDown < 1;
    g.setOrigin(origin);
    // A layer mask clips the view and everything under it to its path.
    const auto mask = TVViewLayerMask(v);
    if (mask) {
        const TVBezierPath path = mask->path.value_or(TVBezierPath{});
        // The mask sits with its anchor at the layer's origin: its own
        // bounds' origin lands there.
        const TVRect r = path.rect.offsetBy(-mask->bounds.minX(), -mask->bounds.minY());
        // The mask's radius is used only when all its corners are rounded; otherwise the clip is
        // square.
        g.pushClip(r, path.roundedCorners == TVRectCornerAllCorners ? path.cornerRadii.width : 0);
    }
    // Closed again before the subviews, which take `handedDown` on themselves, and reopened for
    // what is drawn above them.
    if (ownGroup) g.beginGroup(handedDown);
    // The shadow comes first so that it lies under the background, and before the bounds clip is
    // pushed, so `clipsToBounds` does not cut off the view's own shadow.
    if (v.shadowOpacity() > 0) {
        const auto path = v.shadowPath().value_or(TVView::ShadowPath{b, v.cornerRadius()});
        g.shadow(path.rect.offsetBy(v.shadowOffset().width, v.shadowOffset().height), path.cornerRadius,
                 v.shadowRadius(), v.shadowOpacity(), v.shadowColor());
    }
    if (auto c = v.drawnBackgroundColor()) g.fillRectCorners(b, *c, v.cornerRadius(), v.maskedCorners());
    if (v.borderWidth() > 0) g.strokeRect(b, v.borderColor(), v.borderWidth(), v.cornerRadius());
    v.drawContent(g);
    if (ownGroup) g.endGroup();
    const bool clip = v.clipsToBounds();
    if (clip) {
        // `drawContent` was handed `g` and may have left another origin behind.
        g.setOrigin(origin);
        g.pushClip(b, v.cornerRadius(), v.maskedCorners());
    }
    TVSublayer sublayer;
    if (!v.sublayerTransform().isIdentity()) sublayer = {&v.sublayerTransform(), {origin.x + b.midX(), origin.y + b.midY()}};
    for (const auto& s : v.subviewsInDrawingOrder()) {
        const TVRect f = s->presentationFrame(), sb = s->presentationBounds();
        // Subtracting the subview's bounds origin is what makes scrolling work. With this origin
        // at 10, a frame at 20 and bounds starting at 100, the subview's origin is -70, so its
        // content at 100 appears at 30.
        drawView(*s, {origin.x + f.minX() - sb.minX(), origin.y + f.minY() - sb.minY()}, g, false, handedDown, sublayer);
    }
    // The subviews moved the shared origin. The bounds clip is still in force here, so content
    // above the subviews is clipped as well.
    g.setOrigin(origin);
    if (ownGroup) g.beginGroup(handedDown);
    v.drawAboveSubviews(g);
    if (ownGroup) g.endGroup();
    if (clip) g.popClip();
    if (mask) g.popClip();
    if (group) g.endGroup();
}

// The phone's own marks over the application: the status bar (a fixed
// time, full signal and battery) in the top safe area and the home
// indicator in the bottom one.
void drawScreenMarks(const TVWindow& window, TVGraphics& g) {
    const TVEdgeInsets safe = window.windowSafeAreaInsets();
    const TVRect b = window.bounds();
    auto app = TVApplication::sharedApplication();
    // Without an application object the marks are dark.
    const bool lightMarks = app && app->statusBarStyle() == 1;
    g.setOrigin({0, 0});
    if (safe.top >= 20) {
        const TVColor ink = lightMarks ? TVColor::whiteColor() : TVColor::blackColor();
        const TVFont font = TVFont::systemFontOfSizeWeight(17, TVFontWeight::Semibold);
        const std::string time = "9:41";
        const double mid = safe.top / 2 + 3;
        g.text(time, {b.minX() + 74 - font.widthOfText(time) / 2, mid + font.capHeight() / 2}, font, ink);
        double x = b.maxX() - 26;
        const struct {
            const char* name;
            double width;
        } marks[] = {{"TVStatusBarBattery", 27}, {"TVStatusBarWiFi", 17}, {"TVStatusBarSignal", 18}};
        for (const auto& m : marks) {
            // The marks are laid out from the right with gaps of 6. In a window 390 wide the
            // battery spans 337 to 364, the next mark 314 to 331 and the last 290 to 308.
            x -= m.width;
            auto image = TVImage::imageNamed(m.name, {m.width, 13});
            g.image(*image, {x, mid - 7, m.width, 14}, ink);
            x -= 6;
        }
    }
    if (safe.bottom >= 20) {
        const double w = 134, h = 5;
        g.fillRect({b.minX() + (b.width() - w) / 2, b.maxY() - 8 - h, w, h}, TVColor::blackColor(), h / 2);
    }
}

} // namespace

bool TVContentModeKeepsSize(TVViewContentMode mode) {
    switch (mode) {
    case TVViewContentMode::ScaleToFill:
    case TVViewContentMode::ScaleAspectFit:
    case TVViewContentMode::ScaleAspectFill:
    case TVViewContentMode::Redraw:
        return false;
    default:
        return true;
    }
}

TVRect TVContentModeRect(TVViewContentMode mode, TVSize size, const TVRect& bounds) {
    // A negative dimension stands for no size of its own and is taken from the bounds, each
    // dimension separately.
    if (size.width < 0) size.width = bounds.width();
    if (size.height < 0) size.height = bounds.height();
    using M = TVViewContentMode;
    if (mode == M::ScaleAspectFit || mode == M::ScaleAspectFill) {
        // An empty size has no aspect ratio, and dividing by it would give no usable scale.
        if (!(size.width > 0) || !(size.height > 0)) return bounds;
        const double sx = bounds.width() / size.width, sy = bounds.height() / size.height;
        // A 200 by 100 size in 100 by 100 bounds has scales 0.5 and 1. Fitting takes 0.5 and gives
        // 100 by 50, placed 25 down; filling takes 1 and keeps 200 by 100, starting at -50 across.
        const double s = mode == M::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        size = {size.width * s, size.height * s};
    } else if (!TVContentModeKeepsSize(mode)) {
        return bounds;
    }
    // Across: 0 leading edge, 1 centre, 2 trailing edge; the same down.
    int across = 1, down = 1;
    // Modes not listed stay centred both ways, including the two aspect modes, whose size was
    // scaled above.
    switch (mode) {
    case M::Top: down = 0; break;
    case M::Bottom: down = 2; break;
    case M::Left: across = 0; break;
    case M::Right: across = 2; break;
    case M::TopLeft: across = 0, down = 0; break;
    case M::TopRight: across = 2, down = 0; break;
    case M::BottomLeft: across = 0, down = 2; break;
    case M::BottomRight: across = 2, down = 2; break;
    default: break;
    }
    const double x = bounds.minX() + (bounds.width() - size.width) * across / 2;
    const double y = bounds.minY() + (bounds.height() - size.height) * down / 2;
    return {x, y, size.width, size.height};
}

TVGraphics TVDrawViewTree(const TVView& root) {
    TVGraphics g;
    // A window is hidden until shown; its picture is still wanted.
    const auto* window = dynamic_cast<const TVWindow*>(&root);
    const TVRect b = root.bounds();
    // The negated bounds origin puts the top left corner of the root's bounds at (0, 0) in the
    // picture. Only the root may be drawn while hidden; the walk passes false for every subview.
    drawView(root, {-b.minX(), -b.minY()}, g, window != nullptr);
    // Recorded last, so the marks lie over everything the window draws.
    if (window) drawScreenMarks(*window, g);
    return g;
}

} // namespace tessel::tv
