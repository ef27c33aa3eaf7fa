/*
 * Implements the view tree: geometry, coordinate conversion, margins, layout, hit testing, traits,
 * and the window that feeds touches into it. Center and bounds are the stored geometry and frame
 * is computed from them; setters store the new value first, let subviews and margins react, and
 * then pass old and new values to the animation code. Layout is lazy: a change marks a view, and
 * its window queues one pass on the main run loop. Tree walks that call overridable hooks copy the
 * subview list first, as a hook may change it. Touches reach gesture recognizers before the hit
 * view.
 */
#include "platform/touchviews/tv_view.h"

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_gesture_exclusion.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_view_animation.h"
#include "platform/touchviews/tv_view_controller.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace tessel::tv {

namespace {
const log::Logger kLog("com.corvex.touchviews", "view");
bool gAnimationsEnabled = true;
} // namespace

std::string TVColor::hexString() const {
    auto c = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    // Exactly '#', six digits and the terminator. The clamp above holds each component to two
    // digits, so 0.5 becomes 128 and prints as 80, and 1.7 prints as ff. Alpha is not part of the
    // string.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c(red), c(green), c(blue));
    return buf;
}

std::shared_ptr<TVImage> TVImage::imageNamed(const std::string& name, TVSize size) {
    if (name.empty()) return nullptr;
    return std::make_shared<TVImage>(name, size);
}

std::shared_ptr<TVImage> TVImage::imageWithParts(const std::string& name, TVSize size, std::vector<Part> parts) {
    auto image = std::make_shared<TVImage>(name, size);
    image->parts_ = std::move(parts);
    return image;
}

// ---- TVView ----

TVView::TVView() = default;

// During base construction window() resolves to this class's version, even for a TVWindow, so
// setNeedsLayout only sets its flag and does not ask for a shared_ptr that does not exist yet.
TVView::TVView(const TVRect& frame) { setFrame(frame); }

TVView::~TVView() = default;

// Animation state is created on first use, so code that only reads must test animations_ for null,
// as removeAllAnimations and the presentation getters do.
TVViewAnimations_& TVView::ensureAnimations_() {
    if (!animations_) animations_ = std::make_unique<TVViewAnimations_>();
    return *animations_;
}

void TVView::removeAllAnimations() {
    if (animations_ && animations_->layer) animations_->layer->removeAllAnimations();
}

namespace {

// Inside an animation block, each geometry value that changed animates
// from its old model value.
void animateGeometry(TVView& v, TVPoint oldCenter, const TVRect& oldBounds) {
    // Callers have already stored the new geometry, so the view itself supplies the end values and
    // only the old ones need passing in.
    if (!TVViewAnimationActive_()) return;
    const TVPoint c = v.center();
    const TVRect b = v.bounds();
    TVViewAnimateValue_(v, layers::kPositionX, oldCenter.x, c.x);
    TVViewAnimateValue_(v, layers::kPositionY, oldCenter.y, c.y);
    TVViewAnimateValue_(v, layers::kBoundsWidth, oldBounds.size.width, b.size.width);
    TVViewAnimateValue_(v, layers::kBoundsHeight, oldBounds.size.height, b.size.height);
    TVViewAnimateValue_(v, kTVBoundsOriginX, oldBounds.origin.x, b.origin.x);
    TVViewAnimateValue_(v, kTVBoundsOriginY, oldBounds.origin.y, b.origin.y);
}

double colorComponent(const std::optional<TVColor>& c, int i) {
    // No colour shows as clear.
    const TVColor k = c.value_or(TVColor::clearColor());
    const double parts[4] = {k.red, k.green, k.blue, k.alpha};
    return parts[i];
}

} // namespace

TVRect TVView::presentationBounds() const {
    return {TVViewPresentationValue_(*this, kTVBoundsOriginX, bounds_.origin.x),
            TVViewPresentationValue_(*this, kTVBoundsOriginY, bounds_.origin.y),
            TVViewPresentationValue_(*this, layers::kBoundsWidth, bounds_.size.width),
            TVViewPresentationValue_(*this, layers::kBoundsHeight, bounds_.size.height)};
}

// Works like frame(), but from the values on screen: a position of (100, 50) with size 40 x 20
// gives the origin (80, 40).
TVRect TVView::presentationFrame() const {
    const TVRect b = presentationBounds();
    const double x = TVViewPresentationValue_(*this, layers::kPositionX, center_.x);
    const double y = TVViewPresentationValue_(*this, layers::kPositionY, center_.y);
    return {x - b.size.width / 2, y - b.size.height / 2, b.size.width, b.size.height};
}

double TVView::presentationAlpha() const { return TVViewPresentationValue_(*this, layers::kOpacity, alpha_); }

TVTransform3D TVView::presentationTransform3D() const {
    // Without animation state the model value is the answer, which spares sixteen lookups and the
    // building of their key paths.
    if (!animations_) return transform3D_;
    TVTransform3D t = transform3D_;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = TVViewPresentationValue_(*this, TVTransformKeyPath(r, c), t.m[r][c]);
    return t;
}

std::optional<TVColor> TVView::presentationBackgroundColor() const {
    // With no animation under the alpha key the model colour is returned as it is, still optional,
    // so an unset colour stays unset instead of turning into a clear one.
    if (!animations_ || !animations_->layer || !animations_->layer->animationForKey(kTVBackgroundColorKeys[3]))
        return backgroundColor_;
    double parts[4];
    for (int i = 0; i < 4; ++i)
        parts[i] = TVViewPresentationValue_(*this, kTVBackgroundColorKeys[i], colorComponent(backgroundColor_, i));
    return TVColor{parts[0], parts[1], parts[2], parts[3]};
}

void TVView::setBackgroundColor(std::optional<TVColor> c) {
    const auto old = backgroundColor_;
    backgroundColor_ = c;
    // The colour is stored above in every case; an equal colour stops here so that no component
    // animations are requested for nothing.
    if (!TVViewAnimationActive_() || old == c) return;
    for (int i = 0; i < 4; ++i)
        TVViewAnimateValue_(*this, kTVBackgroundColorKeys[i], colorComponent(old, i), colorComponent(c, i));
}

void TVView::setTransform3D(const TVTransform3D& t) {
    const TVTransform3D old = transform3D_;
    transform3D_ = t;
    if (!TVViewAnimationActive_() || old == t) return;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) TVViewAnimateValue_(*this, TVTransformKeyPath(r, c), old.m[r][c], t.m[r][c]);
}

// Uses only center and the bounds size; neither the transform nor the bounds origin enters. Center
// (50, 40) with size 20 x 10 gives the origin (40, 35).
TVRect TVView::frame() const {
    return {center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2, bounds_.size.width,
            bounds_.size.height};
}

void TVView::setFrame(const TVRect& f) {
    const TVPoint oldCenter = center_;
    const TVRect oldBounds = bounds_;
    TVSize old = bounds_.size;
    // Size and center are both stored before anything reacts, because autoresizing and margins
    // read them back through bounds_ and frame(). The bounds origin is left alone, so a scrolled
    // position survives a new frame.
    bounds_.size = f.size;
    center_ = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    if (!(old == f.size)) boundsSizeDidChange_(old);
    if (preservesSuperviewMargins_) refreshPreservedMargins_();
    // Only the width matters: preserved margins look at the left and right edges alone, and moving
    // this view leaves subview frames, which are in its own coordinates, as they were.
    if (!(old.width == f.size.width)) refreshPreservingSubviews_();
    animateGeometry(*this, oldCenter, oldBounds);
}

void TVView::setBounds(const TVRect& b) {
    TVRect old = bounds_;
    bounds_ = b;
    if (!(old.size == b.size)) boundsSizeDidChange_(old.size);
    if (preservesSuperviewMargins_) refreshPreservedMargins_();
    // Here the horizontal origin counts as well, since layoutMargins() measures a subview's frame
    // against the minX and maxX of these bounds, and both shift with the origin.
    if (old.origin.x != b.origin.x || old.size.width != b.size.width) refreshPreservingSubviews_();
    animateGeometry(*this, center_, old);
}

// A move keeps the size, so no autoresizing or layout is asked for; only margins that depend on
// where the view sits in its superview may change.
void TVView::setCenter(TVPoint c) {
    const TVPoint old = center_;
    center_ = c;
    if (preservesSuperviewMargins_) refreshPreservedMargins_();
    animateGeometry(*this, old, bounds_);
}

void TVView::boundsSizeDidChange_(TVSize oldSize) {
    // Autoresizing runs at once because it needs the old size to work out the trailing margins;
    // layoutSubviews comes in a later pass and can override the result.
    if (autoresizesSubviews_) autoresizeSubviews_(oldSize);
    setNeedsLayout();
}

// Spreads a change of the superview's length over the flexible parts of a
// subview (margins and length) in proportion to their current sizes.
static void resizeAxis(double delta, bool flexLead, bool flexLen, bool flexTrail, double lead, double len,
                       double trail, double& outLead, double& outLen) {
    outLead = lead;
    outLen = len;
    int n = int(flexLead) + int(flexLen) + int(flexTrail);
    if (n == 0 || delta == 0) return;
    // Example: lead 20, length 60, trail 20, growing by 40 with lead and length flexible. The
    // total is 80, so lead gains 10 and length gains 30, giving 30 + 90 + 20 = 140.
    double total = (flexLead ? lead : 0) + (flexLen ? len : 0) + (flexTrail ? trail : 0);
    auto share = [&](bool flex, double v) {
        if (!flex) return 0.0;
        // When the flexible parts add up to nothing there are no proportions to go by, so each
        // gets an equal part. This also avoids dividing by zero.
        return total > 0 ? delta * v / total : delta / n;
    };
    outLead = lead + share(flexLead, lead);
    // A shrinking superview can take a length down to zero but not below; the leading margin has
    // no such limit and may turn negative.
    outLen = std::max(0.0, len + share(flexLen, len));
}

void TVView::autoresizeSubviews_(TVSize old) {
    TVSize now = bounds_.size;
    for (auto& sub : subviews_) {
        uint32_t m = sub->autoresizingMask_;
        if (m == TVViewAutoresizingNone) continue;
        TVRect f = sub->frame();
        double x, w, y, h;
        // The subview still has the frame that fitted the old size, so its trailing margin must be
        // measured against old.width. Using the new width would count the change twice.
        resizeAxis(now.width - old.width, m & TVViewAutoresizingFlexibleLeftMargin,
                   m & TVViewAutoresizingFlexibleWidth, m & TVViewAutoresizingFlexibleRightMargin, f.origin.x,
                   f.size.width, old.width - f.origin.x - f.size.width, x, w);
        resizeAxis(now.height - old.height, m & TVViewAutoresizingFlexibleTopMargin,
                   m & TVViewAutoresizingFlexibleHeight, m & TVViewAutoresizingFlexibleBottomMargin, f.origin.y,
                   f.size.height, old.height - f.origin.y - f.size.height, y, h);
        // Going through setFrame carries the change further down: a subview whose size changed
        // autoresizes its own subviews in turn.
        sub->setFrame({x, y, w, h});
    }
}

// Converts a point in `v`'s coordinates to its superview's.
static TVPoint toSuper(const TVView& v, TVPoint p) {
    // The bounds origin is subtracted first, as it is the point shown at the frame's corner. With
    // bounds origin (0, 100) and frame origin (10, 20), the point (5, 130) becomes (15, 50).
    TVRect f = v.frame();
    TVRect b = v.bounds();
    return {p.x - b.origin.x + f.origin.x, p.y - b.origin.y + f.origin.y};
}

static TVPoint fromSuper(const TVView& v, TVPoint p) {
    TVRect f = v.frame();
    TVRect b = v.bounds();
    return {p.x - f.origin.x + b.origin.x, p.y - f.origin.y + b.origin.y};
}

// To the coordinates of the topmost ancestor (the window for views in one).
static TVPoint toRoot(const TVView* v, TVPoint p) {
    // Stops at the view without a superview and does not apply that view's own frame, so the
    // result is in the root's bounds coordinates.
    for (auto s = v->superview(); s; v = s.get(), s = s->superview()) p = toSuper(*v, p);
    return p;
}

static TVPoint fromRoot(const TVView* v, TVPoint p) {
    std::vector<const TVView*> chain;
    // The chain leaves out the root and is collected from the bottom up, then applied from the top
    // down, because fromSuper expects a point already in the coordinates of that view's superview.
    for (const TVView* a = v; a && a->superview(); a = a->superview().get()) chain.push_back(a);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuper(**it, p);
    return p;
}

// A null target means root coordinates. The point passes from one root to the other unchanged, so
// the result has meaning only when both views are in the same tree.
TVPoint TVView::convertPointToView(TVPoint p, const TVView* to) const {
    TVPoint r = toRoot(this, p);
    return to ? fromRoot(to, r) : r;
}

TVPoint TVView::convertPointFromView(TVPoint p, const TVView* from) const {
    TVPoint r = from ? toRoot(from, p) : p;
    return fromRoot(this, r);
}

TVRect TVView::convertRectToView(const TVRect& r, const TVView* to) const {
    // Converting only shifts, with no scaling or turning, so the origin alone needs work and the
    // size carries over.
    return {convertPointToView(r.origin, to), r.size};
}

TVRect TVView::convertRectFromView(const TVRect& r, const TVView* from) const {
    return {convertPointFromView(r.origin, from), r.size};
}

void TVView::sizeToFit() {
    TVSize s = sizeThatFits(bounds_.size);
    TVRect f = frame();
    // Keeps the top left corner in place; the center moves when the size changes.
    setFrame({f.origin, s});
}

void TVView::setAlpha(double a) {
    const double old = alpha_;
    // NaN needs its own test, since every comparison with it is false and clamp would pass it
    // through; it counts as fully transparent.
    alpha_ = std::clamp(std::isnan(a) ? 0.0 : a, 0.0, 1.0);
    TVViewAnimateValue_(*this, layers::kOpacity, old, alpha_);
}

TVColor TVView::tintColor() const {
    TVColor tint = TVColor::systemBlueColor();
    for (const TVView* v = this; v; v = v->superview().get())
        if (v->tintColor_) {
            tint = *v->tintColor_;
            break;
        }
    // The mode is looked up separately from the colour, so a dimmed ancestor also greys a tint
    // that this view sets for itself.
    if (tintAdjustmentMode() != TVViewTintAdjustmentMode::Dimmed) return tint;
    // Dimmed: the same lightness, without its hue.
    const double grey = 0.299 * tint.red + 0.587 * tint.green + 0.114 * tint.blue;
    // Pure red (1, 0, 0) becomes a grey of 0.299; alpha is kept.
    return {grey, grey, grey, tint.alpha};
}

TVViewTintAdjustmentMode TVView::tintAdjustmentMode() const {
    // The nearest view with an explicit mode decides, starting with this one. Automatic means "ask
    // further up" and is never returned; if nobody decides, the answer is Normal.
    for (const TVView* v = this; v; v = v->superview().get())
        if (v->tintAdjustmentMode_ != TVViewTintAdjustmentMode::Automatic) return v->tintAdjustmentMode_;
    return TVViewTintAdjustmentMode::Normal;
}

static void tintChanged(TVView& v) {
    v.tintColorDidChange();
    // Subviews with a tint of their own are told too, as a change of adjustment mode may alter
    // what they show.
    for (auto& s : std::vector<TVViewPtr>(v.subviews())) tintChanged(*s);
}

void TVView::setTintColor(std::optional<TVColor> c) {
    tintColor_ = c;
    tintChanged(*this);
}

void TVView::setTintAdjustmentMode(TVViewTintAdjustmentMode mode) {
    if (mode == tintAdjustmentMode_) return;
    const TVViewTintAdjustmentMode before = tintAdjustmentMode();
    tintAdjustmentMode_ = mode;
    // Compares effective modes, not stored ones: going from Automatic to Normal under ancestors
    // that already resolve to Normal changes nothing visible, so nobody is told.
    if (tintAdjustmentMode() != before) tintChanged(*this);
}

// Searches depth first, this view before its subviews, so with duplicate tags the first in that
// order wins.
std::shared_ptr<TVView> TVView::viewWithTag(int64_t tag) {
    if (tag_ == tag) return sharedView();
    for (auto& s : subviews_)
        if (auto v = s->viewWithTag(tag)) return v;
    return nullptr;
}

void TVView::setLayoutMargins(TVEdgeInsets m) {
    if (layoutMargins_ == m) return;
    layoutMargins_ = m;
    // preservedMargins_ holds the effective margins last announced. Updating it here keeps the
    // next refreshPreservedMargins_ from announcing the same change again.
    preservedMargins_ = layoutMargins();
    layoutMarginsDidChange();
    setNeedsLayout();
    refreshPreservingSubviews_();
}

TVEdgeInsets TVView::layoutMargins() const {
    TVEdgeInsets m = layoutMargins_;
    auto s = preservesSuperviewMargins_ ? superview() : nullptr;
    if (!s) return m;
    const TVEdgeInsets theirs = s->layoutMargins();
    const TVRect sb = s->bounds();
    const TVRect f = frame();
    // Widens a margin until it also clears the superview's. With superview bounds from 0 to 320,
    // margins of 16 there, and this view from 10 to 310 with margins of 4, both sides become 6.
    // Top and bottom are not raised.
    m.left = std::max(m.left, sb.minX() + theirs.left - f.minX());
    m.right = std::max(m.right, f.maxX() - (sb.maxX() - theirs.right));
    return m;
}

void TVView::setPreservesSuperviewLayoutMargins(bool preserves) {
    if (preserves == preservesSuperviewMargins_) return;
    preservesSuperviewMargins_ = preserves;
    refreshPreservedMargins_();
}

void TVView::refreshPreservedMargins_() {
    const TVEdgeInsets now = layoutMargins();
    // Stopping when nothing changed ends the cascade early: subviews are refreshed further down
    // only if this view's effective margins really moved.
    if (now == preservedMargins_) return;
    preservedMargins_ = now;
    layoutMarginsDidChange();
    setNeedsLayout();
    refreshPreservingSubviews_();
}

void TVView::refreshPreservingSubviews_() {
    for (const auto& sub : subviews_)
        if (sub->preservesSuperviewMargins_) sub->refreshPreservedMargins_();
}

TVEdgeInsets TVView::safeAreaInsets() const {
    auto w = window();
    if (!w) return {};
    TVEdgeInsets in = w->windowSafeAreaInsets();
    TVRect safe = TVEdgeInsetsInsetRect(w->bounds(), in);
    // Compared in window coordinates, so each inset is just the part of this view under the unsafe
    // edge. With a top inset of 44, a view starting at y 20 gets 24, and one starting at 44 or
    // lower gets 0.
    TVRect mine = convertRectToView(bounds_, nullptr);
    return {std::max(0.0, safe.minY() - mine.minY()), std::max(0.0, safe.minX() - mine.minX()),
            std::max(0.0, mine.maxY() - safe.maxY()), std::max(0.0, mine.maxX() - safe.maxX())};
}

std::shared_ptr<TVWindow> TVView::window() const {
    const TVView* top = this;
    for (auto s = superview(); s; s = s->superview()) top = s.get();
    if (top == this) return nullptr; // a window answers itself through its override
    // Ends after one more step: a window on top returns itself, while a plain view on top finds no
    // superview and answers null. The topmost view decides, even when another window sits in
    // between.
    return top->window();
}

bool TVView::isDescendantOfView(const TVView* view) const {
    if (!view) return false;
    // Starts at this view, so a view counts as its own descendant; insertAt_ relies on that to
    // refuse adding a view to itself.
    for (const TVView* v = this; v; v = v->superview().get())
        if (v == view) return true;
    return false;
}

void TVView::addSubview(const std::shared_ptr<TVView>& view) { insertAt_(view, subviews_.size()); }

void TVView::insertSubviewAtIndex(const std::shared_ptr<TVView>& view, size_t index) { insertAt_(view, index); }

static size_t indexOf(const std::vector<TVViewPtr>& list, const TVView* v) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == v) return i;
    // The list's size stands for "not found", and callers must test for it before using the index.
    return list.size();
}

// The sibling's place once `view` is out of the list: a subview moved
// from before it takes its place from the list without itself.
static size_t siblingIndexWithout(const std::vector<TVViewPtr>& list, const TVView* sibling, const TVView* view) {
    const size_t i = indexOf(list, sibling);
    if (i == list.size()) return i;
    // In [A, B, C], moving A below C finds C at 2 and A before it, giving 1; once A is out,
    // inserting at 1 yields [B, A, C]. A view not yet in the list has index size(), so nothing is
    // subtracted.
    return indexOf(list, view) < i ? i - 1 : i;
}

void TVView::insertSubviewBelowSubview(const std::shared_ptr<TVView>& view, const TVView* sibling) {
    // An unknown or null sibling is no error: the view goes to the end of the list, as with
    // addSubview.
    if (indexOf(subviews_, sibling) == subviews_.size()) return insertAt_(view, subviews_.size());
    insertAt_(view, siblingIndexWithout(subviews_, sibling, view.get()));
}

void TVView::insertSubviewAboveSubview(const std::shared_ptr<TVView>& view, const TVView* sibling) {
    if (indexOf(subviews_, sibling) == subviews_.size()) return insertAt_(view, subviews_.size());
    insertAt_(view, siblingIndexWithout(subviews_, sibling, view.get()) + 1);
}

void TVView::bringSubviewToFront(const TVView* view) {
    size_t i = indexOf(subviews_, view);
    if (i == subviews_.size()) return;
    // This copy holds the view while it is out of the list, where the only reference may have
    // been. Reordering sends no callbacks and asks for no layout.
    auto v = subviews_[i];
    subviews_.erase(subviews_.begin() + long(i));
    subviews_.push_back(v);
}

void TVView::sendSubviewToBack(const TVView* view) {
    size_t i = indexOf(subviews_, view);
    if (i == subviews_.size()) return;
    auto v = subviews_[i];
    subviews_.erase(subviews_.begin() + long(i));
    subviews_.insert(subviews_.begin(), v);
}

void TVView::insertAt_(const std::shared_ptr<TVView>& view, size_t index) {
    // A view inside itself would make the tree a loop.
    if (!view || isDescendantOfView(view.get())) {
        kLog.fault("refusing to add %{public}s as a subview of itself or of its own subview",
                   view ? view->className() : std::string("null view"));
        return;
    }
    auto keep = view; // removal below may drop the last other reference
    // Already a subview here: only its place changes, so no move callbacks run and no layout is
    // requested. The index counts places in the list without the view.
    if (view->superview().get() == this) {
        size_t i = indexOf(subviews_, view.get());
        subviews_.erase(subviews_.begin() + long(i));
        // The clamp matters for addSubview, which passes the size from before the removal:
        // re-adding A to [A, B] gives index 2, which becomes 1 and puts A last.
        subviews_.insert(subviews_.begin() + long(std::min(index, subviews_.size())), view);
        return;
    }
    // Both windows are read before anything is detached, because afterwards the view could no
    // longer find its old one.
    auto newWindow = window();
    auto oldWindow = view->window();
    // A window answers itself even without a superview and would seem to be leaving itself, so its
    // own answer does not count as an old window.
    if (view.get() == static_cast<TVView*>(oldWindow.get())) oldWindow = nullptr; // a window added into a view
    // Moving within one window is not leaving it: no window callbacks, no
    // appearance changes.
    bool windowChanges = oldWindow != newWindow;
    // Passing windowChanges on means that a move within one window also keeps the first responder,
    // which detach_ would otherwise clear.
    if (view->superview()) view->detach_(windowChanges);
    view->willMoveToSuperview(this);
    // The old window is given as null because detach_ has already reported that departure. The
    // "will" round runs before the tree changes, the "did" round after it.
    if (windowChanges) view->notifyWindowChange_(nullptr, newWindow.get(), true);
    // Clamped against the list as it is now, since detaching and the callbacks above may have
    // changed it since the index was chosen.
    subviews_.insert(subviews_.begin() + long(std::min(index, subviews_.size())), view);
    view->superview_ = sharedView();
    view->didMoveToSuperview();
    // Has to wait until superview_ is set, as the effective margins are computed from the
    // superview. The trait notice below waits too: it looks up window() and inherited traits
    // through the new parent.
    if (view->preservesSuperviewMargins_) view->refreshPreservedMargins_();
    if (windowChanges) view->notifyWindowChange_(nullptr, newWindow.get(), false);
    if (windowChanges && newWindow) view->notifyTraitChange_();
    didAddSubview(view.get());
    setNeedsLayout();
    view->setNeedsLayout();
}

void TVView::removeFromSuperview() { detach_(true); }

void TVView::detach_(bool notifyWindow) {
    auto s = superview();
    if (!s) return;
    // The superview's list may hold the last reference, and this object is still used after the
    // erase below.
    auto keep = sharedView();
    // A null oldWindow switches off the window callbacks and the first responder check together,
    // which is how insertAt_ moves a view quietly within one window.
    auto oldWindow = notifyWindow ? window() : nullptr;
    s->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    if (oldWindow) notifyWindowChange_(oldWindow.get(), nullptr, true);
    if (oldWindow) {
        // A first responder that leaves the window stops being one.
        auto fr = oldWindow->firstResponder();
        // The responder may be a view or a controller. A controller is judged by its view through
        // viewIfLoaded(), so the check does not load a view just to find that it was not shown.
        if (auto frView = std::dynamic_pointer_cast<TVView>(fr); frView && frView->isDescendantOfView(this))
            oldWindow->setFirstResponder_(nullptr);
        else if (auto frVC = std::dynamic_pointer_cast<TVViewController>(fr);
                 frVC && frVC->viewIfLoaded() && frVC->viewIfLoaded()->isDescendantOfView(this))
            oldWindow->setFirstResponder_(nullptr);
    }
    auto& list = s->subviews_;
    // Looked up after the callbacks, as they may have reordered the list or already taken this
    // view out; hence also the size test before erasing.
    size_t i = indexOf(list, this);
    if (i < list.size()) list.erase(list.begin() + long(i));
    superview_.reset();
    didMoveToSuperview();
    if (preservesSuperviewMargins_) refreshPreservedMargins_();
    if (oldWindow) notifyWindowChange_(oldWindow.get(), nullptr, false);
    s->setNeedsLayout();
}

void TVView::notifyWindowChange_(TVWindow* oldWindow, TVWindow* newWindow, bool will) {
    if (will) {
        willMoveToWindow(newWindow);
    } else {
        didMoveToWindow();
        // The controller hears only of the finished move. A hidden window is passed as not
        // visible; TVWindow::setHidden reports the appearance once it is shown.
        if (auto vc = viewController()) vc->viewDidMoveToWindow_(newWindow, newWindow && newWindow->isVisible());
    }
    for (auto& s : std::vector<TVViewPtr>(subviews_)) s->notifyWindowChange_(oldWindow, newWindow, will);
}

void TVView::setNeedsLayout() {
    needsLayout_ = true;
    // Only this view is marked, not its ancestors. Outside a window nothing is queued and the mark
    // waits until insertAt_ asks again inside one.
    if (auto w = window()) w->scheduleLayoutPass_();
}

void TVView::layoutIfNeeded() {
    TVView* top = this;
    // Does not stop at a clean ancestor, so the highest marked one wins: its layout may resize
    // everything between it and this view, which must be settled first.
    for (auto s = superview(); s; s = s->superview())
        if (s->needsLayout_) top = s.get();
    auto keep = top->sharedView();
    top->layoutBelow_();
}

void TVView::layoutBelow_() {
    if (needsLayout_) {
        // Cleared before the hooks run, so that a setNeedsLayout made during layout stays set for
        // another pass instead of being wiped.
        needsLayout_ = false;
        auto vc = viewController();
        if (vc) vc->viewWillLayoutSubviews();
        layoutSubviews();
        ++layoutCount_;
        if (vc) vc->viewDidLayoutSubviews();
    }
    // Descends even when this view was clean, because a marked subview leaves no trace on its
    // ancestors.
    for (auto& s : std::vector<TVViewPtr>(subviews_)) s->layoutBelow_();
}

void TVView::layoutSubviews() {}

bool TVView::pointInside(TVPoint p, const TVEvent*) const {
    // Near edges are inside and far edges outside, so a point on the border of two adjoining views
    // belongs to just one: with width 100 from 0, x = 0 hits and x = 100 does not.
    return p.x >= bounds_.origin.x && p.y >= bounds_.origin.y && p.x < bounds_.origin.x + bounds_.size.width &&
           p.y < bounds_.origin.y + bounds_.size.height;
}

std::shared_ptr<TVView> TVView::hitTest(TVPoint p, const TVEvent* event) {
    // Each of these tests rules out the whole subtree, not just this view.
    if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
    // A view moving without leave to take touches takes none.
    if (TVViewIgnoresTouchesWhileAnimating_(*this)) return nullptr;
    // Subviews are asked only for points inside this view, so a part of a subview that sticks out
    // takes no touches unless pointInside is overridden.
    if (!pointInside(p, event)) return nullptr;
    const auto order = subviewsInDrawingOrder();
    // Walks the drawing order backwards, so what is drawn last, on top, gets the first chance;
    // this view itself answers only when no subview does.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto& sub = *it;
        if (auto hit = sub->hitTest(fromSuper(*sub, p), event)) return hit;
    }
    return sharedView();
}

void TVView::addGestureRecognizer(const std::shared_ptr<TVGestureRecognizer>& g) {
    if (!g) return;
    // A recognizer has one view at a time. Adding it again to the same view moves it to the end
    // instead of listing it twice.
    if (auto old = g->view()) old->removeGestureRecognizer(g.get());
    g->setView_(sharedView());
    gestureRecognizers_.push_back(g);
}

void TVView::removeGestureRecognizer(const TVGestureRecognizer* g) {
    for (auto it = gestureRecognizers_.begin(); it != gestureRecognizers_.end(); ++it) {
        if (it->get() == g) {
            (*it)->setView_(nullptr);
            // Erased last, since the list may hold the only reference and setView_ needs the
            // recognizer alive.
            gestureRecognizers_.erase(it);
            return;
        }
    }
}

TVTraitCollection TVView::traitCollection() const {
    // The view's own controller comes first, then the superview chain, then the screen; TVWindow
    // overrides this to mix in its own traits.
    if (auto vc = viewController()) return vc->traitCollection();
    if (auto s = superview()) return s->traitCollection();
    return TVScreen::mainScreen().traitCollection();
}

void TVView::notifyTraitChange_() {
    if (window()) {
        TVTraitCollection now = traitCollection();
        // The first notice in a window has no earlier traits, hence the null. Later ones fire only
        // on a difference, so re-adding a view under the same traits stays quiet.
        if (!lastTraits_) {
            lastTraits_ = now;
            traitCollectionDidChange(nullptr);
        } else if (!(*lastTraits_ == now)) {
            TVTraitCollection prev = *lastTraits_;
            lastTraits_ = now;
            traitCollectionDidChange(&prev);
        }
    }
    for (auto& s : std::vector<TVViewPtr>(subviews_)) s->notifyTraitChange_();
}

void TVView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 const std::function<void(bool)>& completion) {
    animateWithDurationDelayOptions(duration, 0, 0, animations, completion);
}

void TVView::animateWithDurationDelayOptions(double duration, double delay, uint32_t options,
                                             const std::function<void()>& animations,
                                             const std::function<void(bool)>& completion) {
    TVViewAnimationParameters p;
    p.duration = duration;
    p.delay = delay;
    p.options = options;
    TVRunViewAnimations(p, animations, completion);
}

void TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
    double duration, double delay, double dampingRatio, double velocity, uint32_t options,
    const std::function<void()>& animations, const std::function<void(bool)>& completion) {
    TVViewAnimationParameters p;
    p.duration = duration;
    p.delay = delay;
    p.options = options;
    p.spring = true;
    p.dampingRatio = dampingRatio;
    p.initialVelocity = velocity;
    TVRunViewAnimations(p, animations, completion);
}

void TVView::performWithoutAnimation(const std::function<void()>& actions) {
    bool was = gAnimationsEnabled;
    gAnimationsEnabled = false;
    if (actions) actions();
    // Restores the earlier value rather than true, so a nested call does not switch animations
    // back on for the outer one. A setAnimationsEnabled made inside actions is undone here as
    // well.
    gAnimationsEnabled = was;
}

void TVView::setAnimationsEnabled(bool enabled) { gAnimationsEnabled = enabled; }
bool TVView::areAnimationsEnabled() { return gAnimationsEnabled; }

namespace {
std::atomic<double> gAnimationDragCoefficient{1.0};
}
double TVView::animationDragCoefficient() { return gAnimationDragCoefficient.load(); }
void TVView::setAnimationDragCoefficient(double coefficient) { gAnimationDragCoefficient.store(coefficient); }

std::shared_ptr<TVResponder> TVView::nextResponder() const {
    // A controller sits in the responder chain between its view and that view's superview.
    if (auto vc = viewController()) return vc;
    return superview();
}

// ---- TVScreen, TVDevice ----

TVScreen& TVScreen::mainScreen() {
    static TVScreen screen;
    return screen;
}

TVTraitCollection TVScreen::traitCollection() const {
    TVTraitCollection t;
    t.userInterfaceIdiom = idiom_;
    t.displayScale = scale_;
    t.preferredContentSizeCategory = TVFont::preferredContentSizeCategory();
    // A phone of 844 x 390 is Regular across and Compact down, 667 x 375 is Compact both ways, and
    // 390 x 844 is Compact across and Regular down. Equal sides count as upright.
    bool wide = bounds_.size.width > bounds_.size.height;
    if (idiom_ == TVUserInterfaceIdiom::Pad) {
        t.horizontalSizeClass = TVUserInterfaceSizeClass::Regular;
        t.verticalSizeClass = TVUserInterfaceSizeClass::Regular;
    } else {
        // A phone is compact across, except the large ones on their side.
        t.horizontalSizeClass = wide && bounds_.size.width >= 736 ? TVUserInterfaceSizeClass::Regular
                                                                  : TVUserInterfaceSizeClass::Compact;
        t.verticalSizeClass = wide ? TVUserInterfaceSizeClass::Compact : TVUserInterfaceSizeClass::Regular;
    }
    return t;
}

TVDevice& TVDevice::currentDevice() {
    static TVDevice device;
    return device;
}

std::string TVDevice::modelSpecificLocalizedStringKeyForKey(const std::string& key) const {
    return key + (userInterfaceIdiom() == TVUserInterfaceIdiom::Pad ? "_PAD" : "_PHONE");
}

// ---- TVWindow ----

TVWindow::TVWindow() : TVWindow(TVScreen::mainScreen().bounds()) {}

TVWindow::TVWindow(const TVRect& frame) : TVView(frame) {
    // Windows start hidden until setHidden(false). The base version is called because the window's
    // own reports to the application through sharedWindow(), and no shared_ptr owns the object
    // yet.
    TVView::setHidden(true);
}

TVWindow::~TVWindow() = default;

std::shared_ptr<TVWindow> TVWindow::window() const {
    // The window must be owned by a shared_ptr; otherwise shared_from_this() throws
    // std::bad_weak_ptr.
    return std::static_pointer_cast<TVWindow>(std::const_pointer_cast<TVResponder>(shared_from_this()));
}

void TVWindow::setRootViewController(const std::shared_ptr<TVViewController>& vc) {
    if (vc == rootViewController_) return;
    auto old = rootViewController_;
    if (old && old->viewIfLoaded() && old->viewIfLoaded()->superview().get() == this)
        old->viewIfLoaded()->removeFromSuperview();
    // Stored before the view is added, so callbacks run by addSubview already find the new root
    // controller.
    rootViewController_ = vc;
    if (vc) {
        auto v = vc->view();
        // Filling the bounds leaves both margins at zero, so with flexible width and height
        // resizeAxis gives every later size change wholly to the view, which keeps filling the
        // window.
        v->setFrame(bounds());
        v->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
        addSubview(v);
    }
}

void TVWindow::makeKeyAndVisible() {
    makeKeyWindow();
    setHidden(false);
}

void TVWindow::makeKeyWindow() {
    if (auto app = TVApplication::sharedApplication()) app->windowBecameKey_(sharedWindow());
}

bool TVWindow::isKeyWindow() const {
    auto app = TVApplication::sharedApplication();
    return app && app->keyWindow().get() == this;
}

void TVWindow::setHidden(bool hidden) {
    bool was = isVisible();
    TVView::setHidden(hidden);
    // Setting the same state again must not make controllers appear or disappear twice.
    if (was == isVisible()) return;
    if (auto app = TVApplication::sharedApplication()) app->windowVisibilityChanged_(sharedWindow(), isVisible());
    // Controllers that own themselves on screen (root, presented) appear or
    // disappear; their children follow through forwarding.
    std::vector<TVViewControllerPtr> tops;
    for (auto vc = rootViewController_; vc; vc = vc->presentedViewController()) tops.push_back(vc);
    if (isVisible()) {
        for (auto& vc : tops) vc->viewDidMoveToWindow_(this, true);
        // Traits go out before the first layout, so that layoutSubviews already works with the
        // ones valid on screen.
        propagateTraits_();
        layoutPass();
    } else {
        // Reversed, so the controller presented last disappears first and the root last.
        for (auto it = tops.rbegin(); it != tops.rend(); ++it) (*it)->viewDidMoveToWindow_(this, false);
    }
}

TVTouchDelivery TVTouchDeliveryFor_(const TVTouch& touch, const std::vector<TVGestureRecognizerPtr>& recognizers) {
    const bool ending = touch.phase_ == TVTouchPhase::Ended || touch.phase_ == TVTouchPhase::Cancelled;
    // True while the view has not heard of the touch: it begins right now, or its earlier phases
    // are still held back.
    const bool notYetBegun = touch.phase_ == TVTouchPhase::Began || !touch.heldPhases_.empty();
    TVTouchDelivery answer = TVTouchDelivery::Deliver;
    for (const auto& g : recognizers) {
        // Recognizers that delay neither begin nor end have no say here; sendEvent handles their
        // claim through cancelsTouchesInView.
        if (!g->delaysTouchesBegan() && !g->delaysTouchesEnded()) continue;
        const auto s = g->state();
        if (s == TVGestureRecognizerState::Ended) return TVTouchDelivery::Drop; // recognized: the touch is its
        const bool underWay = s == TVGestureRecognizerState::Began || s == TVGestureRecognizerState::Changed;
        if (ending) {
            // Still under way as the touch ends, it has the touch; one that
            // never began has failed.
            if (underWay && (g->delaysTouchesEnded() || notYetBegun)) return TVTouchDelivery::Drop;
        } else if (g->delaysTouchesBegan() && notYetBegun && (underWay || s == TVGestureRecognizerState::Possible)) {
            // Only provisional: the loop goes on, because a later recognizer that has already
            // recognized turns the answer into Drop.
            answer = TVTouchDelivery::Hold;
        }
    }
    // A quick tap shows the usual course: Began is held while a delaying recognizer is Possible;
    // if that one is still not under way at Ended, the answer is Deliver and the view gets both
    // phases.
    return answer;
}

void TVWindow::sendEvent(const TVEvent& event) {
    // Touch handlers may drop the last outside reference to this window while the loop still uses
    // it.
    auto keep = sharedWindow();
    for (const auto& touch : event.allTouches()) {
        if (touch->window_.lock().get() != this) continue;
        // Hit testing happens once, as the touch begins; later phases go to the same view even
        // when the finger has left it.
        if (touch->phase_ == TVTouchPhase::Began && !touch->view_.lock()) {
            auto hit = hitTest(touch->windowLocation_, &event);
            if (!hit) continue;
            touch->view_ = hit;
            touch->gestureRecognizers_.clear();
            // Climbs from the hit view to the root, so recognizers of ancestors hear the touch
            // too, after those of inner views.
            for (TVView* v = hit.get(); v; v = v->superview().get())
                for (auto& g : v->gestureRecognizers())
                    if (g->isEnabled() && TVGestureRecognizerReceivesTouch_(*g, *touch))
                        touch->gestureRecognizers_.push_back(g);
        }
        auto view = touch->view_.lock();
        // The touch holds its view weakly; once that is gone, neither the recognizers nor any
        // other view hears the rest of the touch.
        if (!view) continue;
        std::vector<TVTouchPtr> one{touch};
        // Locked copies, so a recognizer removed by a handler during this phase stays alive until
        // the loops below are done.
        std::vector<TVGestureRecognizerPtr> recognizers;
        for (auto& w : touch->gestureRecognizers_)
            if (auto g = w.lock()) recognizers.push_back(g);
        for (auto& g : recognizers) {
            // One that failed (an exclusion among them) hears no more.
            if (g->state() == TVGestureRecognizerState::Failed) continue;
            switch (touch->phase_) {
            case TVTouchPhase::Began: g->touchesBegan(one, event); break;
            case TVTouchPhase::Moved:
            case TVTouchPhase::Stationary: g->touchesMoved(one, event); break;
            case TVTouchPhase::Ended: g->touchesEnded(one, event); break;
            case TVTouchPhase::Cancelled: g->touchesCancelled(one, event); break;
            }
        }
        // States are read only after every recognizer has seen this phase, since handling one may
        // change the state of another.
        bool takenOver = false;
        for (auto& g : recognizers) {
            auto s = g->state();
            if (g->cancelsTouchesInView() && (s == TVGestureRecognizerState::Began || s == TVGestureRecognizerState::Changed ||
                                              s == TVGestureRecognizerState::Ended))
                takenOver = true;
        }
        const TVTouchDelivery delivery = TVTouchDeliveryFor_(*touch, recognizers);
        if ((takenOver || delivery == TVTouchDelivery::Drop) && !touch->cancelledInView_) {
            // Set once and tested in every branch, so the view is cancelled at most once and hears
            // no later phase of this touch.
            touch->cancelledInView_ = true;
            touch->heldPhases_.clear();
            // A view that never saw the touch begin has nothing to cancel.
            if (touch->beganInView_) view->touchesCancelled(one, event);
        } else if (!touch->cancelledInView_ && delivery == TVTouchDelivery::Hold) {
            touch->heldPhases_.push_back(touch->phase_);
        } else if (!touch->cancelledInView_) {
            // What was held back first, in its order, then this phase.
            const TVTouchPhase now = touch->phase_;
            // Began and Moved held back, followed by Ended, reach the view as three calls in a row
            // here.
            auto held = std::move(touch->heldPhases_);
            touch->heldPhases_.clear();
            held.push_back(now);
            for (TVTouchPhase phase : held) {
                // The touch shows the phase being replayed, so a view that reads it finds what it
                // was called for. The real phase is put back below, because the ending test
                // depends on it.
                touch->phase_ = phase;
                switch (phase) {
                case TVTouchPhase::Began:
                    touch->beganInView_ = true;
                    view->touchesBegan(one, event);
                    break;
                case TVTouchPhase::Moved:
                case TVTouchPhase::Stationary: view->touchesMoved(one, event); break;
                case TVTouchPhase::Ended: view->touchesEnded(one, event); break;
                case TVTouchPhase::Cancelled: view->touchesCancelled(one, event); break;
                }
            }
            touch->phase_ = now;
        }
        if (touch->phase_ == TVTouchPhase::Ended || touch->phase_ == TVTouchPhase::Cancelled) {
            // Runs before reset, while the recognizers still have the states this touch left them
            // in.
            TVGestureExclusionTouchEnded_(recognizers);
            for (auto& g : recognizers) g->reset();
        }
    }
}

TVTraitCollection TVWindow::traitCollection() const {
    TVTraitCollection screen = TVScreen::mainScreen().traitCollection();
    // Window traits are laid over the screen's; without any, the window simply follows the screen.
    return traits_ ? TVTraitCollection::traitCollectionWithTraitsFromCollections(screen, *traits_) : screen;
}

void TVWindow::setTraitCollection(const TVTraitCollection& traits) {
    TVTraitCollection next = TVTraitCollection::traitCollectionWithTraitsFromCollections(
        TVScreen::mainScreen().traitCollection(), traits);
    TVViewControllerTransitionCoordinator coordinator(false);
    // Asked before traits_ is stored, as traitCollection() must still give the old value for the
    // comparison and for the controller being warned.
    if (!(next == traitCollection()) && rootViewController_)
        rootViewController_->willTransitionToTraitCollectionWithTransitionCoordinator(next, coordinator);
    traits_ = traits;
    propagateTraits_();
    coordinator.finish();
}

void TVWindow::propagateTraits_() {
    // Controllers hear of new traits before the views do.
    if (rootViewController_) rootViewController_->notifyTraitChange_();
    notifyTraitChange_();
}

void TVWindow::transitionToSize(TVSize size, const std::optional<TVTraitCollection>& traits) {
    TVViewControllerTransitionCoordinator coordinator(false);
    // Told before the frame changes, so the controller can still read the old size from its view.
    if (rootViewController_) rootViewController_->viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    TVRect f = frame();
    setFrame({f.origin, size});
    // The root's view follows the window by autoresizing; views of presented controllers are set
    // explicitly so that they fill it too.
    for (auto vc = rootViewController_ ? rootViewController_->presentedViewController() : nullptr; vc;
         vc = vc->presentedViewController())
        if (auto v = vc->viewIfLoaded()) v->setFrame(bounds());
    if (traits) setTraitCollection(*traits);
    // Lays out at once instead of waiting for the run loop, so the new size and traits are in
    // place before the coordinator finishes.
    layoutPass();
    coordinator.finish();
}

void TVWindow::setSafeAreaInsets(TVEdgeInsets insets) {
    safeArea_ = insets;
    setNeedsLayout();
}

std::shared_ptr<TVResponder> TVWindow::nextResponder() const { return TVApplication::sharedApplication(); }

void TVWindow::layoutPass() {
    // Cleared before laying out, so a setNeedsLayout made during the pass can queue another one.
    layoutScheduled_ = false;
    layoutBelow_();
}

void TVWindow::scheduleLayoutPass_() {
    if (layoutScheduled_) return;
    layoutScheduled_ = true;
    // Weak, so a queued pass does not keep a discarded window alive.
    std::weak_ptr<TVWindow> weak = sharedWindow();
    runloop::RunLoop::main().perform([weak] {
        // A direct layoutPass() in the meantime has cleared the flag, and the queued call then
        // does nothing.
        if (auto w = weak.lock(); w && w->layoutScheduled_) w->layoutPass();
    });
}

} // namespace tessel::tv
