/*
 * Draws and lays out the card's parts: a header with a title, a card view with its shadow, and a
 * cutout that paints around a rounded opening. Setters mostly ignore unchanged values and
 * otherwise pass into one refresh routine, _updateShadow for the card and _setPathNeedsUpdate for
 * the cutout. The cutout's path is rebuilt lazily in the layout pass, or at once for a radius
 * change without duration. Header and card create their subviews in initializeViews, which has to
 * run before the setters that reach into those subviews. The gradient functions at the end only
 * fill in a layer passed to them.
 */
#include "mail/app/scenes/cards/mf_scene_view.h"

#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/content/mf_view_debugging.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_graphics.h"

#include <chrono>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

namespace tessel::quillon {

using tv::TVColor;
using tv::TVRect;

// The layer is a temporary built from the view's current properties at each draw, so it holds no
// state between draws.
void MFPaintedGradientView::drawContent(tv::TVGraphics& graphics) const {
    tv::TVGradientLayer layer;
    layer.colors = gradientColors();
    layer.locations = locations();
    layer.startPoint = startPoint();
    layer.endPoint = endPoint();
    layer.drawInRect(graphics, bounds());
}

// ---- MFActorItemHeaderView ----

MFActorItemHeaderView::MFActorItemHeaderView(const TVRect& frame) : tv::TVView(frame) {
    setOpaque(false);
    setBackgroundColor(TVColor::clearColor());
}

// Kept apart from the constructor; setTitle, setCornerRadius and layoutSubviews use the views made
// here without checking for null.
void MFActorItemHeaderView::initializeViews() { _createPrimaryViews(); }

void MFActorItemHeaderView::_createPrimaryViews() {
    const TVRect b = bounds();
    backgroundView_ = tv::TVView::create(b);
    backgroundView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    // Only the top corners take the radius, so the header's lower edge stays straight where it
    // meets the content.
    backgroundView_->setMaskedCorners(tv::TVRectCornerTopLeft | tv::TVRectCornerTopRight);
    backgroundView_->setUserInteractionEnabled(false);
    backgroundView_->setBackgroundColor(TVColorQuillon::mailSortOfNavBarBackgroundColor());
    addSubview(backgroundView_);

    // Starts at the header's bottom edge and hangs 20 below it, outside the header's own bounds,
    // fading from the bar colour to nothing. The flexible top margin keeps it attached to that
    // edge when the header grows.
    auto extension = tv::TVView::create<MFPaintedGradientView>(TVRect{0, b.height(), b.width(), 20});
    extension->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleTopMargin);
    extension->setGradientColors({TVColorQuillon::mailSortOfNavBarBackgroundColor(),
                                  TVColor::whiteColor().colorWithAlphaComponent(0)});
    extension->setLocations({0, 1});
    bottomExtensionView_ = extension;
    addSubview(bottomExtensionView_);

    contentView_ = tv::TVView::create(b);
    addSubview(contentView_);

    titleLabel_ = tv::TVView::create<tv::TVLabel>(contentView_->bounds());
    titleLabel_->setFont(tv::TVFont::boldSystemFontOfSize(17));
    titleLabel_->setTextAlignment(tv::TVTextAlignment::Center);
    // The label fills contentView_ and follows it, so layoutSubviews only has to place
    // contentView_.
    titleLabel_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    contentView_->addSubview(titleLabel_);

    // Decided once, at creation. Without debug mode safeAreaView_ stays null, which is why
    // layoutSubviews tests it.
    if (mf_debugModeEnabled(*this)) {
        safeAreaView_ = tv::TVView::create(TVRect{});
        safeAreaView_->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0.5, 0, 0.5, 1));
        addSubview(safeAreaView_);
    }
}

void MFActorItemHeaderView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    mf_activateDebugModeIfEnabled(*this);
    const TVRect b = bounds();
    if (safeAreaView_) safeAreaView_->setFrame({0, b.height() - bottomInset_, b.width(), bottomInset_});
    const tv::TVEdgeInsets m = layoutMargins();
    // The content avoids the side margins and the bottom inset: a header of 400 by 44 with margins
    // of 16 and an inset of 4 gives a content frame at x 16, 368 wide and 40 high.
    contentView_->setFrame({b.minX() + m.left, 0, b.width() - (m.left + m.right), b.height() - bottomInset_});
}

void MFActorItemHeaderView::setCornerRadius(double radius) {
    if (radius == cornerRadius_) return;
    cornerRadius_ = radius;
    backgroundView_->setCornerRadius(radius);
    backgroundView_->setClipsToBounds(true);
}

void MFActorItemHeaderView::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    titleLabel_->setText(title);
}

// ---- MFSceneView ----

MFSceneView::MFSceneView(const TVRect& frame) : tv::TVView(frame) { tv::TVView::setShadowOffset({0, 0}); }

void MFSceneView::initializeViews() {
    headerView_ = MFMakeView<MFActorItemHeaderView>(TVRect{0, 0, bounds().width(), 44});
    headerView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
    addSubview(headerView_);
    // Has to follow the creation of the header, because updateCornerRadii passes the radius
    // straight to headerView_.
    setCornerRadius(defaultCornerRadius());
}

void MFSceneView::setCornerRadius(double radius) {
    if (radius == cornerRadius_) return;
    cornerRadius_ = radius;
    updateCornerRadii();
}

void MFSceneView::updateCornerRadii() { headerView_->setCornerRadius(cornerRadius_); }

void MFSceneView::setShadowRadius(double radius) {
    if (radius == shadowRadius_) return;
    shadowRadius_ = radius;
    _updateShadow();
}

void MFSceneView::setShadowOpacity(double opacity) {
    if (opacity == shadowOpacity_) return;
    shadowOpacity_ = opacity;
    _updateShadow();
}

void MFSceneView::setFalseShadowEdge(uint64_t edge) {
    if (edge == falseShadowEdge_) return;
    falseShadowEdge_ = edge;
    _updateShadow();
}

// The old frame is read before the base class changes it, and the new one is read back afterwards,
// so the comparison uses what the view really holds.
void MFSceneView::setFrame(const TVRect& frame) {
    const TVRect old = this->frame();
    tv::TVView::setFrame(frame);
    _updateShadowPathIfNeededForChangeFromRectToRect(old, this->frame());
}

void MFSceneView::setBounds(const TVRect& b) {
    const TVRect old = bounds();
    tv::TVView::setBounds(b);
    _updateShadowPathIfNeededForChangeFromRectToRect(old, bounds());
}

void MFSceneView::_updateShadowPathIfNeededForChangeFromRectToRect(const TVRect& from, const TVRect& to) {
    // An invisible shadow is not worth rebuilding on each resize. Nothing goes stale, because
    // setShadowOpacity runs _updateShadow itself when the shadow is turned on.
    if (from != to && shadowOpacity_ > kMFSceneEpsilon) _updateShadow();
}

// Switches between two ways of drawing the shadow: the layer's own around all sides, or a gradient
// strip along one edge. Each branch switches the other one off, so the two are not shown together.
void MFSceneView::_updateShadow() {
    ++shadowUpdates_;
    const TVRect b = bounds();
    if (falseShadowEdge_ == MFSceneShadowEdgeNone) {
        setShadowPath(ShadowPath{b, cornerRadius_});
        tv::TVView::setShadowOpacity(double(float(shadowOpacity_)));
        tv::TVView::setShadowRadius(shadowRadius_);
        // Only taken out of the view tree; the pointer is kept, so a later change back to an edge
        // reuses the strip.
        if (falseEdgeShadowView_) falseEdgeShadowView_->removeFromSuperview();
        return;
    }
    tv::TVView::setShadowOpacity(0);
    tv::TVView::setShadowRadius(0);
    setShadowPath(std::nullopt);
    if (!falseEdgeShadowView_) {
        auto strip = tv::TVView::create<MFPaintedGradientView>(TVRect{});
        strip->setGradientColors({TVColor::blackColor(), TVColor::blackColor().colorWithAlphaComponent(0.5),
                                  TVColor::blackColor().colorWithAlphaComponent(0)});
        strip->setLocations({0, 0.33, 1});
        falseEdgeShadowView_ = strip;
    }
    // The strip is twice the shadow radius thick: a radius of 3 gives 6.
    const double t = 2 * shadowRadius_;
    TVRect frame;
    tv::TVPoint start, end;
    uint32_t mask = tv::TVViewAutoresizingNone;
    // The edge must equal one of the four values. Each case puts the strip just outside the
    // bounds, starts the gradient at the side touching the card so that it fades outwards, and
    // picks a mask that keeps it on that edge during a resize. For a bottom edge at 800 and a
    // thickness of 6, the strip covers 800 to 806.
    switch (falseShadowEdge_) {
    case MFSceneShadowEdgeTop:
        frame = {0, b.minY() - t, b.width(), t};
        start = {0.5, 1}, end = {0.5, 0};
        mask = tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleBottomMargin;
        break;
    case MFSceneShadowEdgeLeft:
        frame = {-t, 0, t, b.height()};
        start = {1, 0.5}, end = {0, 0.5};
        mask = tv::TVViewAutoresizingFlexibleHeight | tv::TVViewAutoresizingFlexibleRightMargin;
        break;
    case MFSceneShadowEdgeBottom:
        frame = {0, b.maxY(), b.width(), t};
        start = {0.5, 0}, end = {0.5, 1};
        mask = tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleTopMargin;
        break;
    case MFSceneShadowEdgeRight:
        frame = {b.maxX(), 0, t, b.height()};
        start = {0, 0.5}, end = {1, 0.5};
        mask = tv::TVViewAutoresizingFlexibleHeight | tv::TVViewAutoresizingFlexibleLeftMargin;
        break;
    default: break;
    }
    falseEdgeShadowView_->setFrame(frame);
    falseEdgeShadowView_->setStartPoint(start);
    falseEdgeShadowView_->setEndPoint(end);
    falseEdgeShadowView_->setAutoresizingMask(mask);
    // The gradient's colours are fixed, so the shadow opacity is applied as the alpha of the whole
    // strip.
    falseEdgeShadowView_->setAlpha(shadowOpacity_);
    addSubview(falseEdgeShadowView_);
}

void MFSceneView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    // The strip outlives its removal, so the superview test keeps a detached one out of this.
    if (falseEdgeShadowView_ && falseEdgeShadowView_->superview().get() == this)
        bringSubviewToFront(falseEdgeShadowView_.get());
    // Comes last so that the header ends up above the shadow strip.
    bringSubviewToFront(headerView_.get());
}

void MFSceneView::installMaskCutoutView(const tv::TVViewPtr& cutout) {
    // A cutout with extension insets paints beyond the card's bounds, and clipping would cut that
    // part off.
    setClipsToBounds(false);
    cutout->setFrame(bounds());
    addSubview(cutout);
}

// ---- MFRoundedCornerCutoutView ----

MFRoundedCornerCutoutView::MFRoundedCornerCutoutView(const TVRect& frame) : tv::TVView(frame) {
    setUserInteractionEnabled(false);
    setClipsToBounds(false);
    setOpaque(false);
    // Copied by hand, because setFillColor returns early for the colour already stored and would
    // leave the shape without a fill.
    shape_.fillColor = fillColor_;
    _setPathNeedsUpdate();
}

void MFRoundedCornerCutoutView::drawContent(tv::TVGraphics& graphics) const {
    if (shape_.fillColor) graphics.fillPath(shape_.path, *shape_.fillColor);
}

void MFRoundedCornerCutoutView::setFillColor(const TVColor& color) {
    if (color == fillColor_) return;
    fillColor_ = color;
    shape_.fillColor = color;
}

namespace {

struct HSB {
    double hue, saturation, brightness, alpha;
};

// Hue is scaled to 0 up to 1, not to degrees. Greys have no spread between channels and get hue 0
// and saturation 0.
HSB toHSB(const TVColor& c) {
    const double mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
    const double d = mx - mn;
    double h = 0;
    if (d > 0) {
        if (mx == c.red) h = std::fmod((c.green - c.blue) / d, 6.0);
        else if (mx == c.green) h = (c.blue - c.red) / d + 2;
        else h = (c.red - c.green) / d + 4;
        h /= 6;
        // Reds leaning to blue come out negative and wrap round: (1, 0, 0.5) gives -0.5 / 6, about
        // -0.083, which becomes 0.917.
        if (h < 0) h += 1;
    }
    return {h, mx > 0 ? d / mx : 0, mx, c.alpha};
}

// Inverse of toHSB. For orange (1, 0.5, 0) the hue is 0.083, so h is 0.5, c is 1 and k is 0.5;
// sector 0 then gives red 1 and green 0.5 again. The modulo maps a hue of exactly 1 back to sector
// 0.
TVColor fromHSB(const HSB& x) {
    const double h = x.hue * 6, c = x.brightness * x.saturation;
    const double k = c * (1 - std::abs(std::fmod(h, 2.0) - 1)), m = x.brightness - c;
    double r = 0, g = 0, b = 0;
    switch (int(h) % 6) {
    case 0: r = c, g = k; break;
    case 1: r = k, g = c; break;
    case 2: g = c, b = k; break;
    case 3: g = k, b = c; break;
    case 4: r = k, b = c; break;
    default: r = c, b = k; break;
    }
    return {r + m, g + m, b + m, x.alpha};
}

} // namespace

void MFRoundedCornerCutoutView::setFillColorAnimated(const TVColor& color, bool animated) {
    HSB hsb = toHSB(color);
    // Dimming lowers the brightness by a fixed amount, not in proportion: with a factor of 0.2
    // white drops to 0.8, while black is held at 0 by the clamp. Hue and alpha are kept.
    hsb.brightness = std::clamp(hsb.brightness - dimmingFactor_, 0.0, 1.0);
    setFillColor(fromHSB(hsb));
    // The colour change is drawn at once here; the animation is recorded
    // under its key for the callers that look for it.
    if (animated) animationKeys_.push_back("keyPath");
}

void MFRoundedCornerCutoutView::setExtensionInsets(tv::TVEdgeInsets insets) {
    if (insets == extensionInsets_) return;
    extensionInsets_ = insets;
    _setPathNeedsUpdate();
}

void MFRoundedCornerCutoutView::setRadiiDurationCompletion(const MFCornerRadii& radii, double duration,
                                                           std::function<void(bool)> completion) {
    auto near = [](double a, double b) { return std::abs(a - b) <= kMFSceneEpsilon; };
    // Radii within the tolerance count as unchanged: no path update, no animation and no call of
    // the completion.
    if (near(radii.topLeft, radii_.topLeft) && near(radii.topRight, radii_.topRight) &&
        near(radii.bottomRight, radii_.bottomRight) && near(radii.bottomLeft, radii_.bottomLeft))
        return;
    radii_ = radii;
    // Must precede both branches, since _updatePathIfNeeded does nothing unless the path is
    // marked.
    _setPathNeedsUpdate();
    if (duration > 0) {
        // The next layout pass computes the new path; the compose
        // framework's spring moves from the path on screen to it and ends
        // with the completion. A spring still running is replaced.
        if (radiusAnimation_) radiusAnimation_->finish(false);
        auto spring = compose::MFSpringAnimation::springAnimationWithKeyPathFromValueToValue("path", 0, 1);
        spring->additive = false;
        spring->completion = std::move(completion);
        radiusAnimation_ = spring;
        animationKeys_.push_back("radiusAnimation");
        // Weak references keep the pending timer from prolonging the life of the view or of a
        // replaced spring.
        std::weak_ptr<compose::MFSpringAnimation> weak = spring;
        auto self = std::static_pointer_cast<MFRoundedCornerCutoutView>(sharedView());
        std::weak_ptr<MFRoundedCornerCutoutView> weakSelf = self;
        dispatch::Queue::main()->asyncAfter(
            std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(duration)), [weak, weakSelf] {
                auto running = weak.lock();
                auto view = weakSelf.lock();
                // A newer radius change may have put another spring in place; this timer then
                // belongs to the old one and must not end the new one.
                if (!running || !view || view->radiusAnimation_ != running) return;
                // Cleared before finishing, so that a completion which starts another radius
                // change does not find this spring still registered.
                view->radiusAnimation_ = nullptr;
                running->finish(true);
            });
        return;
    }
    // Without a duration the path is rebuilt here and not in the next layout pass, so the
    // completion already sees the new shape.
    _updatePathIfNeeded();
    if (completion) completion(true);
}

void MFRoundedCornerCutoutView::setRadiusDurationCompletion(double radius, double duration,
                                                            std::function<void(bool)> completion) {
    setRadiiDurationCompletion({radius, radius, radius, radius}, duration, std::move(completion));
}

void MFRoundedCornerCutoutView::setFrame(const TVRect& frame) {
    const tv::TVSize old = this->frame().size;
    tv::TVView::setFrame(frame);
    // The path is built from the bounds, so a mere move leaves it valid and only a new size marks
    // it.
    if (this->frame().size != old) _setPathNeedsUpdate();
}

void MFRoundedCornerCutoutView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    _updatePathIfNeeded();
}

void MFRoundedCornerCutoutView::_setPathNeedsUpdate() {
    pathNeedsUpdate_ = true;
    setNeedsLayout();
}

// Builds the path from an outer rectangle, grown by the extension insets, and two inner slices
// that together cover the bounds. Bounds of 400 by 800 with insets of 10 on all sides give an
// outer rectangle at (-10, -10) of 420 by 820, and slices of 400 each in height.
void MFRoundedCornerCutoutView::_updatePathIfNeeded() {
    if (!pathNeedsUpdate_) return;
    pathNeedsUpdate_ = false;
    const TVRect b = bounds();
    const tv::TVEdgeInsets e = extensionInsets_;
    const TVRect outer{b.minX() - e.left, b.minY() - e.top, b.width() + e.left + e.right,
                       b.height() + e.top + e.bottom};
    // The upper slice reaches down to the vertical middle; the rest below.
    const double split = b.midY() - b.minY();
    const TVRect upper{b.minX(), b.minY(), b.width(), split};
    // Takes the remaining height instead of a second half, so the two slices meet and end exactly
    // at the bottom edge.
    const TVRect lower{b.minX(), b.minY() + split, b.width(), b.height() - split};
    // Raises zero or negative radii to 0.001; a radius of 39 passes unchanged.
    auto atLeast = [](double v) { return std::max(v, 0.001); };
    tv::TVShapeSubpath top{upper, {}, true}, bottom{lower, {}, true};
    top.cornerRadii[0] = top.cornerRadii[1] = {atLeast(radii_.topLeft), atLeast(radii_.topRight)};
    bottom.cornerRadii[2] = bottom.cornerRadii[3] = {atLeast(radii_.bottomLeft), atLeast(radii_.bottomRight)};
    tv::TVShapeSubpath whole{outer, {}, false};
    shape_.path = {whole, top, bottom};
}

std::string MFRoundedCornerCutoutView::debugDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    std::string base = "<" + className() + ": " + address + "; baseClass = TVView; frame = (" +
                       std::to_string(frame().minX()) + " " + std::to_string(frame().minY()) + "; " +
                       std::to_string(frame().width()) + " " + std::to_string(frame().height()) + ")>";
    // Drops the base class entry, so only the class name, address and frame remain before the
    // radii are added.
    base = std::regex_replace(base, std::regex("baseClass = ([^;]*); "), "");
    char radii[160];
    std::snprintf(radii, sizeof radii, "; radii = {%g, %g, %g, %g}", radii_.topLeft, radii_.topRight,
                  radii_.bottomRight, radii_.bottomLeft);
    // Inserts before the closing bracket, which must therefore stay the last character of base.
    // The radii run clockwise from the top left.
    base.insert(base.size() - 1, radii);
    return base;
}

// ---- MFWayfarerTabsClassConstants ----

void MFWayfarerTabsClassConstants::configureTabContentGradientLayer(tv::TVGradientLayer& layer) {
    layer.anchorPoint = {0.5, 0};
    layer.startPoint = {0.5, 0};
    layer.endPoint = {0.5, 1};
    layer.colors = {TVColor::clearColor()};
    // Adds 15 steps after the clear first colour, which makes 16 colours for the 16 locations
    // below. Adding a step needs a location as well.
    for (double a : {0.01, 0.02, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65})
        layer.colors.push_back(TVColor::blackColor().colorWithAlphaComponent(a));
    layer.locations = {0.053,  0.0878, 0.1128, 0.1566, 0.2083, 0.2531, 0.299,  0.3469,
                       0.4081, 0.4691, 0.5297, 0.5961, 0.6819, 0.7779, 0.8928, 1};
}

// Runs the opposite way to the tab content gradient: from opaque black to almost clear. It sets no
// start or end point, so the layer keeps the ones it has.
void MFWayfarerTabsClassConstants::configureStatusBarGradientLayer(tv::TVGradientLayer& layer) {
    // The colours are appended one by one, so a layer configured before would otherwise end up
    // with more colours than its 16 locations.
    layer.colors.clear();
    for (double a : {1.0, 0.994603225016297, 0.9785870232666364, 0.9524644346511041, 0.9170601240054269,
                     0.8229909732172755, 0.7072797738912393, 0.4587544469492926, 0.3462367548197297,
                     0.25024473842323824, 0.1732030941189444, 0.11480088657732306, 0.0728674787258538,
                     0.0442915775003906, 0.0143711881194623, 0.00392156862745098})
        layer.colors.push_back(TVColor::blackColor().colorWithAlphaComponent(a));
    layer.locations = {0,   0.03125, 0.0625, 0.09375, 0.125, 0.1875, 0.25, 0.375,
                       0.4375, 0.5, 0.5625, 0.625, 0.6875, 0.75, 0.875, 1};
}

} // namespace tessel::quillon
