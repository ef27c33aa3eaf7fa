/*
 * Turns a vertical list of cards into a tilted stack drawn in perspective, and moves it between
 * that presented state and the flat dismissed one. State changes meet in layoutItemsAnimated,
 * which works out the geometry of the involved cards from the scroll offset, the selection and the
 * pressed, swiped or reordered card, then hands it to updateSpring. That places the views at their
 * final values and records additive springs from the old ones. The counted springs are ended by a
 * run loop timer, and when the count reaches zero _finishAnimations removes closed cards and tells
 * the delegate. Cards, snapshots and headers come from the delegate, which is also asked to close
 * or move items. Views must be created through make, because initializeViews needs an owning
 * shared pointer.
 */
#include "mail/app/scenes/tiltedtabs/mf_tilted_tab_view.h"

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_bitmap_image.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tessel::quillon {

using tv::TVEdgeInsets;
using tv::TVPoint;
using tv::TVRect;
using tv::TVSize;
using tv::TVTransform3D;
using tv::TVGestureRecognizerState;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTopMarginMany = 4.5, kTopMarginFew = 13.5;
// Together they form the smallest gap between card tops. A view 800 points high gives 0.07 * 800 +
// 77 = 133.
constexpr double kSpacingHeightFactor = 0.07, kSpacingBase = 77;
// When few cards share the view, the overscroll makes the content exactly 20 points taller than
// the view, so there is still a little to scroll.
constexpr double kBottomMargin = 44, kContentOverscroll = 20;
constexpr double kSlideBeyondEdge = 106;
constexpr double kPresentedDepth = -45;
// Applied to a card that is pressed, swiped, reordered or closing: it moves up 5 points, back 29,
// and loses 2 degrees of tilt.
constexpr double kHandledRaise = 5, kHandledDepth = 29, kHandledFlatten = 2;
constexpr double kChosenOthersDepth = 20;
constexpr double kStrayTilt = 55;
// Pulling down past the top stretches the stack: a pull of 90 points multiplies card positions by
// 1.05, so a card at 200 moves to 210.
constexpr double kPullSpread = 1800;
// In degrees per point of pull, so a pull of 90 points tilts the cards 4.5 degrees further.
constexpr double kPullTiltPerPoint = 0.05;
constexpr double kScrollDepthWeight = 0.2;
constexpr double kClosedStripScale = 0.8;
constexpr double kCloseHitSide = 44;
constexpr double kGradientMaxAlpha = 0.4, kGradientFadeHeight = 80;
constexpr double kHeaderFade = 0.22, kGradientFade = 0.25;
constexpr uint32_t kFadeOptions = 0x50000;
// While reordering, a finger closer than this to the top or bottom of the visible area scrolls the
// stack.
constexpr double kReorderEdge = 150;
// A slot still counts as visible while its start is less than 200 points above the top of the
// visible area.
constexpr double kVisibleSlotLead = 200;

// A programming error: stops the process with its description.
[[noreturn]] void invariantFailed(const char* what) {
    std::fprintf(stderr, "MFTiltedTabView: %s\n", what);
    std::abort();
}

// At scale 3, 10.4 becomes 31.2 pixels, rounds to 31 and comes back as about 10.33. A scale of
// zero or less returns the value untouched, which avoids the division.
double pixelRound(double v, double scale) { return scale > 0 ? std::round(v * scale) / scale : v; }

// Gives the point, as a fraction of the size, that a view turns and scales about. Cards and close
// button strips hinge on the middle of their top edge, clippers on their top left corner, other
// views on their centre. The strip and the clipper are recognised through their parent, so they
// must already be direct subviews of their card.
TVPoint anchorOf(const tv::TVView& view) {
    if (dynamic_cast<const MFTiltedTabItemView*>(&view)) return {0.5, 0};
    if (auto sup = view.superview()) {
        if (auto item = dynamic_cast<const MFTiltedTabItemView*>(sup.get())) {
            if (item->closeButtonWrapperView().get() == &view) return {0.5, 0};
            if (item->contentClipperView().get() == &view) return {0, 0};
        }
    }
    return {0.5, 0.5};
}

// The position is the anchor point in the parent's coordinates. A card with frame (0, 100, 400,
// 800) has position (200, 100), not its centre.
TVPoint positionOf(const tv::TVView& view) {
    const TVRect f = view.frame();
    const TVPoint a = anchorOf(view);
    return {f.origin.x + a.x * f.width(), f.origin.y + a.y * f.height()};
}

// The inverse of positionOf: it keeps the current size and moves the frame so that the anchor
// lands on p. Any size change must therefore come first.
void setPosition(tv::TVView& view, TVPoint p) {
    const TVRect f = view.frame();
    const TVPoint a = anchorOf(view);
    view.setFrame({p.x - a.x * f.width(), p.y - a.y * f.height(), f.width(), f.height()});
}

// The bounding box of a rectangle under the 2-D part of a transform.
TVRect mapRectAffine(const TVRect& r, const TVTransform3D& t) {
    // The infinite starting values let the first corner set all four limits.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (TVPoint c : {TVPoint{r.origin.x, r.origin.y}, TVPoint{r.maxX(), r.origin.y}, TVPoint{r.origin.x, r.maxY()},
                      TVPoint{r.maxX(), r.maxY()}}) {
        // Points are row vectors, so the translation sits in row 3. Depth and perspective are left
        // out: a quarter turn of a 400 by 800 rectangle yields one of 800 by 400.
        const double x = c.x * t.m[0][0] + c.y * t.m[1][0] + t.m[3][0];
        const double y = c.x * t.m[0][1] + c.y * t.m[1][1] + t.m[3][1];
        minX = std::min(minX, x); maxX = std::max(maxX, x);
        minY = std::min(minY, y); maxY = std::max(maxY, y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// Gauss-Jordan with partial pivoting; a singular matrix gives the identity
// (its animation then starts from the new value).
TVTransform3D inverse(const TVTransform3D& t) {
    // The left half holds the matrix and the right half the identity. The row steps that turn the
    // left half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? t.m[r][c] : (c - 4 == r ? 1 : 0);
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        // Taking the largest remaining entry in the column as pivot keeps the division accurate
        // and copes with a zero on the diagonal.
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-12) return {};
        if (pivot != c)
            for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
        const double d = a[c][c];
        for (int k = 0; k < 8; ++k) a[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            if (f != 0)
                for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    TVTransform3D out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = a[r][c + 4];
    return out;
}

// Row by row, giving sixteen numbers, the form in which a transform spring stores its starting
// value.
std::vector<double> flatten(const TVTransform3D& t) {
    std::vector<double> v;
    for (auto& row : t.m) v.insert(v.end(), std::begin(row), std::end(row));
    return v;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

} // namespace

// ---- Curves ----

double MFWayfarerTabsHeaderHeight() { return 30 * (1 - 45 * kMFTiltedTabPerspective); }

// Takes fractional counts so that the tilt can change smoothly: 2.5 lies halfway between 21 and 38
// and gives 29.5 degrees. Zero, negative and NaN counts give 16, and returning early from 4
// upwards keeps i + 1 inside the table.
double MFWayfarerTabsTiltAngleForTabCount(double c) {
    static const double at[] = {16, 16, 21, 38, 45};
    if (!(c > 0)) return at[0];
    if (c >= 4) return at[4];
    const int i = int(std::floor(c));
    return lerp(at[i], at[i + 1], c - i);
}

// At high quality one card gives 0.492, two or more give 1, and 1.5 gives 0.5 + 0.492 * 0.5 =
// 0.746. At lower quality the result is 1 whatever the count.
double MFWayfarerTabsContentShadowOpacityForTabCount(double c) {
    if (!MFWayfarerTabsUsesHighGraphicsQuality()) return 1;
    const double x = std::min(c - 1, 1.0);
    return x + 0.492 * (1 - x);
}

// p is the card's place in the visible area, 0 at the top and 1 at the bottom. The result is in
// radians and grows towards the bottom: almost nothing at 0.55, about -0.126 (7.2 degrees) at
// 0.85, and never beyond about -0.251.
double MFWayfarerTabsScrollingEffectTiltForOffset(double p) {
    const float e = ::exp2f(float((p - 0.85) * 10 / 0.3));
    return double(-0.16f * ::atanf(e));
}

// Pushes cards back as they leave through the top. With h = 799, k is 2000; at p = -0.2275 the
// sine is 0.707 and the result about -527. Towards the bottom the sine fades to almost nothing.
// The sign changes at p = 0.145, and h + 1 keeps the divisor above zero.
double MFWayfarerTabsScrollingEffectZPositionForOffset(double p, double h) {
    if (!(h >= 0)) invariantFailed("height >= 0");
    const float k = float(400000 / (h + 1) + 1500);
    const float e = ::exp2f(float(((1 - p) - 1.2275) * 10 / 0.745));
    const float s = ::sinf(::atanf(e));
    return double(float((float(p) - 0.145f) * s * k));
}

// ---- Construction ----

MFTiltedTabView::MFTiltedTabView(const TVRect& frame) : tv::TVView(frame) {}

// Two steps are needed because initializeViews calls shared_from_this, which does not work until a
// shared pointer owns the object.
std::shared_ptr<MFTiltedTabView> MFTiltedTabView::make(const TVRect& frame) {
    auto view = std::make_shared<MFTiltedTabView>(frame);
    view->initializeViews();
    return view;
}

// Builds the scroll view, the gradient and the recognizers, and leaves the view hidden. The
// callbacks capture a weak pointer, so the children this view owns do not keep it alive in turn.
void MFTiltedTabView::initializeViews() {
    auto self = std::static_pointer_cast<MFTiltedTabView>(shared_from_this());
    std::weak_ptr<MFTiltedTabView> weak = self;
    // An aliasing pointer: it shares this view's reference count but points at its delegate base,
    // so no second owner is created for the same object.
    std::shared_ptr<tv::TVGestureRecognizerDelegate> asDelegate(self, static_cast<tv::TVGestureRecognizerDelegate*>(this));

    scrollView_ = std::make_shared<MFTiltedTabScrollView>(bounds());
    scrollView_->alwaysBounceVertical = true;
    scrollView_->setClipsToBounds(false);
    scrollView_->showsScrollIndicators = false;
    scrollView_->didScroll = [weak] { if (auto v = weak.lock()) v->scrollViewDidScroll(); };
    // This entry divides by depth when the cards are drawn: at depth z a card is scaled by 1 / (1
    // + z * m34). setLayerTransform and the safe area step of the layout both read it back from
    // here.
    scrollView_->sublayerTransform.m[2][3] = kMFTiltedTabPerspective;
    addSubview(scrollView_);

    statusBarGradient_ = std::make_shared<TabGradientView>(TVRect{});
    MFWayfarerTabsClassConstants::configureStatusBarGradientLayer(statusBarGradient_->gradientLayer());
    // The gradient must lie above the scroll view, since it darkens the cards that slide under the
    // status bar.
    insertSubviewAboveSubview(statusBarGradient_, scrollView_.get());

    pressRecognizer_ = std::make_shared<MFTouchDownTapRecognizer>(
        [weak](tv::TVGestureRecognizer& g) { if (auto v = weak.lock()) v->_tabPressUpdated(g); });
    // The same handler serves the action and the touch count changes. It works out the pressed
    // card afresh, so it does not matter which of them called.
    pressRecognizer_->setTouchdownAction(
        [weak](tv::TVGestureRecognizer& g) { if (auto v = weak.lock()) v->_tabPressUpdated(g); });

    tabCloseRecognizer_ = std::make_shared<tv::TVPanGestureRecognizer>(
        [weak](tv::TVGestureRecognizer& g) { if (auto v = weak.lock()) v->_tabCloseRecognized(g); });
    tabCloseRecognizer_->setDelegate(asDelegate);
    tabCloseRecognizer_->_setHysteresis(25);
    tabCloseRecognizer_->_setCanPanVertically(false);

    tabReorderRecognizer_ = std::make_shared<MFTabLongPressRecognizer>(
        [weak](tv::TVGestureRecognizer& g) { if (auto v = weak.lock()) v->_tabReorderRecognized(g); });
    tabReorderRecognizer_->setDelegate(asDelegate);

    tabSelectionRecognizer_ = std::make_shared<MFTabTapRecognizer>(
        [weak](tv::TVGestureRecognizer& g) { if (auto v = weak.lock()) v->_tabSelectionRecognized(g); });
    tabSelectionRecognizer_->setDelegate(asDelegate);

    closeButtonImage_ = tv::TVImage::imageNamed("TiltedTabClose", {13, 13});
    animating_ = false;
    // With style 2 the cards are not turned to make up for a changed orientation and their content
    // resizes with them. Other values turn the content by the difference between captured and
    // current orientation, and 0 also turns off the snapshot blanking after a resize.
    rotationStyle_ = 2;
    addGestureRecognizer(pressRecognizer_);
    addGestureRecognizer(tabCloseRecognizer_);
    addGestureRecognizer(tabReorderRecognizer_);
    addGestureRecognizer(tabSelectionRecognizer_);
    // Hidden and untouchable until presented.
    pressRecognizer_->setEnabled(false);
    tabCloseRecognizer_->setEnabled(false);
    tabSelectionRecognizer_->setEnabled(false);
    tabReorderRecognizer_->setEnabled(false);
    setHidden(true);
}

// The alive flag is lowered first, because the spring timer and the display link hold a plain
// pointer to this view and check the flag before using it. The null checks cover a view whose
// initializeViews was not run.
MFTiltedTabView::~MFTiltedTabView() {
    *alive_ = false;
    for (auto* g : {static_cast<tv::TVGestureRecognizer*>(tabCloseRecognizer_.get()),
                    static_cast<tv::TVGestureRecognizer*>(tabReorderRecognizer_.get()),
                    static_cast<tv::TVGestureRecognizer*>(tabSelectionRecognizer_.get())})
        if (g) g->setDelegate({});
    if (pressRecognizer_) pressRecognizer_->setTouchdownAction({});
    if (scrollView_) scrollView_->didScroll = nullptr;
    if (reorderScrollDisplayLink_) reorderScrollDisplayLink_->invalidate();
}

// The wish is stored as well as applied, because setPresentedAnimated sets the recognizer from it
// again. Enabling it while dismissed starts nothing: no card is found at any location until the
// stack is presented.
void MFTiltedTabView::setReorderingEnabled(bool enabled) {
    reorderingEnabled_ = enabled;
    if (tabReorderRecognizer_) tabReorderRecognizer_->setEnabled(enabled);
}

// ---- Metrics ----

double MFTiltedTabView::scrollEffectFactor(double c) { return std::min(std::max(c - 2, 0.0), 1.0); }

// The distance from the top of the content to the first card. The blend factor is 0 up to two
// cards and 1 from three on.
double MFTiltedTabView::topArea(double c) const {
    const double f = scrollEffectFactor(c);
    return kTopMarginMany * f + kTopMarginFew * (1 - f) + statusBarHeight_;
}

double MFTiltedTabView::minimumSpacing() const { return kSpacingHeightFactor * bounds().height() + kSpacingBase; }

double MFTiltedTabView::spacing(double c) const {
    const double minimum = minimumSpacing();
    if (c < 1) return minimum;
    return std::max((bounds().height() - topArea(c) - kBottomMargin + kContentOverscroll) / c, minimum);
}

// With height 800 and status bar 20, two cards give 742.5 + 33.5 + 44 = 820, while ten at the
// minimum spacing give 1398.5.
TVSize MFTiltedTabView::contentSizeForCount(double c) const {
    return {bounds().width(), spacing(c) * c + topArea(c) + kBottomMargin};
}

// How far the other cards should close up during a swipe. The first 0.02 is ignored, so 0.5 gives
// 0.48, and a swipe to the right gives 0. Once the card is closing the result is 0 too, because by
// then it leaves the count itself.
double MFTiltedTabView::closeProgressForLayout() const {
    if (!interactivelyClosingItem_ || interactivelyClosingItem_->closing()) return 0;
    return std::max(interactiveCloseProgress_ - 0.02, 0.0);
}

// The slot's distance from the first card, without the top area. Callers add topArea when they
// need a position in the content.
double MFTiltedTabView::baseOffsetForItemAtIndex(uint64_t i, double n) const {
    const double L = std::max(n, 1.0);
    const double s = spacing(L);
    double offset = s * double(i);
    const double p = closeProgressForLayout();
    if (n > 1 && p > 0 && interactivelyClosingItem_) {
        const double maxY = scrollView_ ? scrollView_->bounds().maxY() : bounds().height();
        // The slack is how far the visible area reaches below the end of the content. The gap left
        // by the swiped card is shared out by it, so the stack does not jump at the end of the
        // scroll range.
        const double slack = std::max(maxY - contentSizeForCount(std::floor(L)).height, 0.0);
        const uint64_t swiped = visibleIndexOf(interactivelyClosingItem_.get());
        if (swiped != GndNotFound) {
            // With p = 0.48, s = 200 and slack = 50, cards after the swiped one move up 72 and
            // those before it move down 24. The distance between the two groups shrinks by p * s,
            // which comes to one whole slot at full progress.
            if (swiped < i) offset -= p * (s - slack);
            else if (swiped > i) offset += p * slack;
        }
    }
    return offset;
}

// A pinned index or count on the card wins over the live list. Without a pin the index is the
// card's place in the list, or the end for a card not in it, and the count is the list size less
// the swipe progress: four cards at progress 0.5 count as 3.52.
MFTiltedTabView::ItemOffset MFTiltedTabView::baseOffsetForItem(const MFTiltedTabItemView& item) const {
    uint64_t index = item.indexForLayout();
    if (index == GndNotFound) index = visibleIndexOf(&item);
    if (index == GndNotFound) index = visibleItems_.size();
    if (index == GndNotFound) invariantFailed("itemIndex != GndNotFound");
    const double count = item.countForLayout() != GndNotFound
                             ? double(item.countForLayout())
                             : double(visibleItems_.size()) - closeProgressForLayout();
    // The card being reordered follows the finger, while the others stay on their slots.
    const double offset = &item == interactivelyReorderingItem_.get() ? interactiveReorderOffset_
                                                                      : baseOffsetForItemAtIndex(index, count);
    return {offset, index, count};
}

// The distance that counts as a full swipe. For bounds ending at 390 it is 496.
double MFTiltedTabView::slideDistance() const { return kSlideBeyondEdge + bounds().maxX(); }

// Each step in the cycle is a quarter turn. From 1 to 4 gives a quarter turn, from 1 to 3 three
// quarters, which is not reduced to a quarter the other way. An unknown orientation gives no turn.
double MFTiltedTabView::orientationTurn(int64_t from, int64_t to) {
    // Positions in the turning cycle: portrait, landscape right, upside
    // down, landscape left.
    static const int64_t cycle[] = {1, 4, 2, 3};
    auto position = [](int64_t o) -> int {
        for (int i = 0; i < 4; ++i)
            if (cycle[i] == o) return i;
        return -1;
    };
    const int a = position(from), b = position(to);
    if (a < 0 || b < 0) return 0;
    return (b - a) * kPi / 2;
}

// Compares addresses without reading the item, so null simply gives GndNotFound.
uint64_t MFTiltedTabView::visibleIndexOf(const MFTiltedTabItemView* item) const {
    for (size_t i = 0; i < visibleItems_.size(); ++i)
        if (visibleItems_[i].get() == item) return i;
    return GndNotFound;
}

// Indexes past the end, GndNotFound among them, give null.
MFTiltedTabView::ItemPtr MFTiltedTabView::tabItemAtIndex(uint64_t index) const {
    return index < visibleItems_.size() ? visibleItems_[index] : nullptr;
}

// Without a running application the orientation counts as 1, portrait.
int64_t MFTiltedTabView::_currentOrientation() const {
    auto app = tv::TVApplication::sharedApplication();
    return app ? app->statusBarOrientation() : 1;
}

// Returns the transform as the layout set it, identity if none was set. The view's own transform
// cannot be used for this: it also contains the anchor shift and the perspective, which would be
// applied again on the next pass.
TVTransform3D MFTiltedTabView::layerTransformOf(const tv::TVView* view) const {
    auto it = layerTransforms_.find(view);
    return it == layerTransforms_.end() ? TVTransform3D{} : it->second;
}

void MFTiltedTabView::setLayerTransform(const tv::TVViewPtr& view, const TVTransform3D& t) {
    layerTransforms_[view.get()] = t;
    // The toolkit draws a view's transform about its centre: move the
    // anchor there, and give the cards the stack's perspective.
    const TVSize size = view->bounds().size;
    const TVPoint a = anchorOf(*view);
    // For a card of 400 by 800 the anchor (0.5, 0) gives ox = 0 and oy = -400. Shifting by 400
    // puts the top edge at the origin, the transform is applied there, and the last step shifts
    // back.
    const double ox = (a.x - 0.5) * size.width, oy = (a.y - 0.5) * size.height;
    TVTransform3D drawn = TVTransform3D::makeTranslation(-ox, -oy).concat(t);
    // Views inside a card take part in the card's own transform, so the perspective is added just
    // for direct children of the scroll view.
    if (view->superview() == scrollView_) drawn = drawn.concat(scrollView_->sublayerTransform);
    view->setTransform3D(drawn.concat(TVTransform3D::makeTranslation(ox, oy)));
}

// ---- Springs ----

double MFTiltedTabView::_velocityForSpringAnimations() const {
    const double slide = slideDistance();
    const double target = interactivelyClosingItem_ && interactivelyClosingItem_->closing() ? -slide : 0;
    const double current = -slide * interactiveCloseProgress_;
    if (target == current) return 0;
    return interactiveCloseVelocity_ / (target - current);
}

// The spring runs from 0 to 0 because the real starting offset is kept in the record made by
// addSpring. Key paths other than position.x get twice the velocity, or none while a card is
// limited to horizontal velocity.
std::shared_ptr<compose::MFSpringAnimation> MFTiltedTabView::_basicAnimationForViewWithKeyPath(const tv::TVView*,
                                                                                                const std::string& keyPath) {
    auto animation = compose::MFSpringAnimation::springAnimationWithKeyPathFromValueToValue(keyPath, 0, 0);
    animation->additive = true;
    const double v = _velocityForSpringAnimations();
    if (v != 0) {
        if (keyPath == "position.x") animation->velocity = v;
        else if (!applyVelocityOnlyToHorizontalPosition_) animation->velocity = 2 * v;
    }
    return animation;
}

void MFTiltedTabView::addSpring(const tv::TVViewPtr& view, const std::string& keyPath, std::vector<double> from,
                                bool counted, bool additive) {
    // A card without a borrowed view has nothing to animate: nothing is
    // counted, so a transition always ends.
    if (!view) return;
    MFTiltedTabSpring spring;
    spring.view = view;
    spring.keyPath = keyPath;
    spring.from = std::move(from);
    spring.additive = additive;
    // A counted spring holds back the end of the transition until it has finished. An uncounted
    // one is recorded in added_ but nothing waits for it.
    spring.counted = counted;
    spring.animation = _basicAnimationForViewWithKeyPath(view.get(), keyPath);
    spring.animation->additive = additive;
    spring.velocity = spring.animation->velocity;
    // Any transferred finger velocity selects linear timing for this spring.
    spring.linearTiming = _velocityForSpringAnimations() != 0;
    added_.push_back(spring);
    if (!counted) return;
    // The count and running_ must grow together, since finishRunningAnimations lowers the count
    // once for each entry it removes.
    ++activeAnimationCount_;
    running_.push_back(spring);
    scheduleSpringEnd();
}

void MFTiltedTabView::scheduleSpringEnd() {
    // One timer serves everything that runs. Springs added while it is pending are ended along
    // with the earlier ones.
    if (springEndScheduled_) return;
    springEndScheduled_ = true;
    // The springs run on the render side; their end comes back here once
    // the longest of them has settled.
    const double settle =
        compose::MFSpringAnimation::springAnimationWithKeyPathFromValueToValue("", 1, 0)->settlingDuration();
    std::weak_ptr<bool> alive = alive_;
    auto timer = runloop::Timer::create(
        runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(settle)),
        runloop::Duration::zero(), [this, alive](runloop::Timer&) {
            // The timer can outlive the view, so the flag is checked before any member is touched.
            if (alive.expired() || !*alive.lock()) return;
            // Lowered before finishing, so that springs added by a callback during the finish can
            // schedule a new timer.
            springEndScheduled_ = false;
            finishRunningAnimations();
        });
    runloop::RunLoop::main().addTimer(timer, runloop::kCommonModes);
}

// Hands over the recorded springs and empties the list, so each spring is returned once.
std::vector<MFTiltedTabSpring> MFTiltedTabView::takeAddedSprings() {
    std::vector<MFTiltedTabSpring> out;
    out.swap(added_);
    return out;
}

// Each entry leaves the list before its callbacks run, so a callback that adds springs or comes
// back here finds a consistent list.
void MFTiltedTabView::finishRunningAnimations() {
    while (!running_.empty()) {
        MFTiltedTabSpring spring = running_.front();
        running_.erase(running_.begin());
        if (spring.animation) spring.animation->finish(true);
        animationDidStopFinished(spring, true);
    }
}

void MFTiltedTabView::animationDidStopFinished(const MFTiltedTabSpring&, bool) {
    // Removed animations count like finished ones.
    if (activeAnimationCount_ == 0) return;
    if (--activeAnimationCount_ == 0) _finishAnimations();
}

void MFTiltedTabView::updateBounds(const tv::TVViewPtr& view, const TVRect& b, bool animated) {
    // Does nothing for a missing view or unchanged bounds, so repeated layout passes add no
    // springs here.
    if (!view) return;
    const TVRect old = view->bounds();
    if (old == b) return;
    // The bounds change about the anchor point: the position stays.
    const TVPoint position = positionOf(*view);
    view->setBounds(b);
    setPosition(*view, position);
    // The drawn transform contains anchor offsets that depend on the size, so it must be rebuilt
    // after the size changes.
    if (layerTransforms_.count(view.get())) setLayerTransform(view, layerTransforms_[view.get()]);
    if (animated) {
        // Additive offsets are old minus new: a height going from 800 to 600 starts at +200 and
        // runs down to 0 over the final value.
        addSpring(view, "bounds.origin", {old.origin.x - b.origin.x, old.origin.y - b.origin.y});
        addSpring(view, "bounds.size", {old.width() - b.width(), old.height() - b.height()});
    }
}

// Sets the final values at once and, if animated, records springs that start from the old look.
// The adjustment is the change in scroll offset during this pass; it keeps a card's starting point
// where it was on screen.
void MFTiltedTabView::updateSpring(const tv::TVViewPtr& view, const TVRect& frame, const TVTransform3D& transform,
                                   const TVTransform3D& userTransform, double opacity, double adjustment,
                                   bool animated) {
    if (!view) return;
    const TVPoint a = anchorOf(*view);
    const TVPoint old = positionOf(*view);
    const double scale = tv::TVScreen::mainScreen().scale();
    TVRect r = mapRectAffine(frame, userTransform);
    // The mapped size is kept around the frame's centre. Doubling a 100 by 50 frame at (10, 10)
    // gives 200 by 100 at (-40, -15).
    r.origin = {frame.midX() - r.width() / 2, frame.midY() - r.height() / 2};
    r = {pixelRound(r.origin.x, scale), pixelRound(r.origin.y, scale), pixelRound(r.width(), scale),
         pixelRound(r.height(), scale)};
    const TVPoint position{pixelRound(r.origin.x + a.x * r.width(), scale),
                           pixelRound(r.origin.y + a.y * r.height(), scale)};
    const TVTransform3D oldTransform = layerTransformOf(view.get());
    const double oldOpacity = view->alpha();
    const bool sameSize = view->bounds().size == frame.size;
    // Closer than the epsilon is unchanged: positions go through the frame
    // and back, which leaves rounding noise.
    auto same = [](double a, double b) { return std::fabs(a - b) < kMFSceneEpsilon; };
    if (sameSize && oldOpacity == opacity && same(old.x, position.x) && same(old.y + adjustment, position.y) &&
        oldTransform == transform) {
        // The card stays put on screen, but since the scroll offset has moved, its position in the
        // content must still follow.
        if (adjustment != 0) setPosition(*view, position);
        return;
    }
    // The size goes first, because both setPosition and setLayerTransform calculate with it.
    if (!sameSize) updateBounds(view, {view->bounds().origin, frame.size}, animated);
    setPosition(*view, position);
    setLayerTransform(view, transform);
    view->setAlpha(opacity);
    if (!animated) return;
    // If the scroll offset falls by 100 while the card goes from 500 to 450, dy is 500 - 100 - 450
    // = -50. The card thus starts where it was seen, 50 above its new place.
    const double dx = old.x - position.x, dy = old.y + adjustment - position.y;
    if (std::fabs(dx) >= kMFSceneEpsilon || std::fabs(dy) >= kMFSceneEpsilon) {
        // Split into two springs so that the finger's velocity reaches the horizontal one and not
        // the vertical one.
        if (applyVelocityOnlyToHorizontalPosition_ && _velocityForSpringAnimations() != 0) {
            addSpring(view, "position.x", {dx});
            addSpring(view, "position.y", {dy});
        } else {
            addSpring(view, "position", {dx, dy});
        }
    }
    // The old transform times the inverse of the new one: followed by the new transform it gives
    // the old one again, so the animation starts from the old look.
    if (!(oldTransform == transform)) addSpring(view, "transform", flatten(oldTransform.concat(inverse(transform))));
    if (oldOpacity != opacity) addSpring(view, "opacity", {oldOpacity - opacity});
}

// Changes just the place and size: the transform is kept and the opacity is set to 1.
void MFTiltedTabView::_updateSpringAnimationForView(const tv::TVViewPtr& view, const TVRect& frame,
                                                    double verticalScrollAdjustment, bool animated) {
    updateSpring(view, frame, layerTransformOf(view.get()), {}, 1, verticalScrollAdjustment, animated);
}

// ---- Layout pass ----

void MFTiltedTabView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    layoutItemsAnimated(false);
}

// A pure move keeps the snapshots, because they depend on the size.
void MFTiltedTabView::setFrame(const TVRect& frame) {
    const TVSize old = bounds().size;
    tv::TVView::setFrame(frame);
    if (!(bounds().size == old)) _invalidateAllSnapshots();
}

// The layout pass changes the content size and may move the offset by doing so. Such changes are
// swallowed here, since reacting to them would lead back into the pass.
void MFTiltedTabView::scrollViewDidScroll() {
    if (suppressingScrollViewDidScroll_) return;
    if (delegate_) delegate_->tiltedTabViewDidScroll(*this);
    setNeedsLayout();
}

// The one place where cards get their geometry. It reads the interaction state and changes little
// of it, so callers set that state first and then call this, or ask for a plain layout.
void MFTiltedTabView::layoutItemsAnimated(bool animated) {
    if (suppressingScrollViewDidScroll_) invariantFailed("!_suppressingScrollViewDidScroll");
    if (!scrollView_) return;
    const double H = bounds().height(), W = bounds().width();
    // 1. The scroll view's frame and content size, without telling anyone.
    suppressingScrollViewDidScroll_ = true;
    if (!(scrollView_->frame() == bounds())) scrollView_->setFrame(bounds());
    const double n = double(visibleItems_.size());
    const double y0 = scrollView_->contentOffset().y;
    // A shorter content can pull the scroll offset back. The offsets before and after give the
    // scrollDelta that keeps cards steady on screen.
    scrollView_->setContentSize(contentSizeForCount(n));
    const double y1 = scrollView_->contentOffset().y;
    scrollView_->setScrollEnabled(presented_);
    suppressingScrollViewDidScroll_ = false;

    // 2.
    const uint64_t selectedIndex = selectedItem_ ? visibleIndexOf(selectedItem_) : GndNotFound;
    const double scrollDelta = y1 - y0;
    // A negative offset means the stack is pulled down past its top; 30 points of pull arrive as
    // -30.
    const double pull = std::max(-y1, 0.0);
    const double visibleBottom = H + y1;
    bool sorts = false;
    const double slide = slideDistance();
    const double m34 = scrollView_->sublayerTransform.m[2][3];
    auto sup = superview();

    // 3.
    const auto items = itemsInvolvedInAnimation_;
    for (const auto& card : items) {
        // Set for each card in turn, because the springs added for that card read it when they
        // choose their velocity.
        applyVelocityOnlyToHorizontalPosition_ = card == onlyHorizontalVelocityItem_;
        const uint64_t v = visibleIndexOf(card.get());
        // A card that is not closing but has left the list. It is sent to the lower edge of the
        // visible area at a steeper tilt.
        const bool stray = !card->closing() && v == GndNotFound;
        const ItemOffset io = baseOffsetForItem(*card);
        // A card the delegate no longer lists is asked nothing about.
        const bool askDelegate = delegate_ && !card->closing() && v != GndNotFound;

        TVTransform3D userTransform;
        TVEdgeInsets insets{};
        if (askDelegate) {
            insets = delegate_->tiltedTabViewEdgeInsetsForItemAtIndex(*this, presented_, v);
            userTransform = delegate_->tiltedTabViewLayerTransformForItemAtIndex(*this, presented_, v);
        } else if (!delegate_ && !card->closing()) {
            // The entries are zero rather than the default identity, so a frame mapped through
            // this in updateSpring has no width or height.
            for (auto& row : userTransform.m) std::fill(std::begin(row), std::end(row), 0.0);
        }
        card->setContentClippingInsets(insets);
        // The scroll effects are turned off for stray cards and in the dismissed state, and fade
        // in between two and three cards.
        const double factor = stray || !presented_ ? 0 : scrollEffectFactor(io.count);

        // 5.
        TVRect frame = card->bounds();
        if (askDelegate) {
            // The delegate gives the frame in the coordinates of the superview, or of this view if
            // there is none. The cards live in the scroll view's coordinates.
            const TVRect full = delegate_->tiltedTabViewFrameForItemAtIndex(*this, v);
            frame = scrollView_->convertRectFromView(full, sup ? sup.get() : this);
            if (!sup) frame = scrollView_->convertRectFromView(full, this);
        }
        if (rotationStyle_ != 2) {
            const TVTransform3D R =
                TVTransform3D::makeRotation(orientationTurn(card->capturedInterfaceOrientation(), _currentOrientation()),
                                            0, 0, 1);
            card->setContentTransform(R);
            const TVRect mapped = mapRectAffine(frame, R);
            // A quarter turn makes a 400 by 800 card 800 by 400. The old left edge can stay
            // because x is worked out again from the width below.
            frame = {frame.origin.x, mapped.origin.y, mapped.width(), mapped.height()};
        }
        const double w = frame.width(), h = frame.height(), fy = frame.origin.y;

        // 6.
        double x = (W - w) / 2;
        if (!presented_) x += insets.left;

        // 7. Borrowed content is re-centred on every pass.
        if (const auto& content = card->borrowedContentView()) {
            const TVRect cb = content->bounds();
            // The centre is relative to the clipper. With a top inset of 20, a 400 by 800 snapshot
            // is centred at (200, 380), so its top 20 points lie outside the clipper and are cut
            // off.
            const TVPoint c{cb.origin.x + cb.width() / 2 - insets.left, cb.origin.y + cb.height() / 2 - insets.top};
            const TVPoint old = positionOf(*content);
            addSpring(content, "position", {old.x - c.x, old.y - c.y});
            setPosition(*content, c);
        }
        // 8.
        const TVRect cardBounds = card->bounds();
        updateBounds(card->contentClipperView(),
                     {0, 0, cardBounds.width() - insets.left - insets.right,
                      cardBounds.height() - insets.top - insets.bottom},
                     animated);
        // 9.
        if (const auto& mask = card->maskCutoutView()) {
            // The mask copies the clipper's frame, so it has to come after the clipper has been
            // sized.
            mask->setFrame(card->contentClipperView()->frame());
            if (animated) addSpring(mask, "path", {}, false, false);
        }
        // 10.
        if (card == interactivelyReorderingItem_) sorts = true;
        // 11.
        double y = (stray ? visibleBottom : io.offset + topArea(io.count)) * (1 + pull / kPullSpread);
        // 12.
        double tilt = stray ? kStrayTilt : MFWayfarerTabsTiltAngleForTabCount(io.count);
        double z = presented_ ? kPresentedDepth : 0;
        // 13.
        if (card == pressedItem_ || card == interactivelyClosingItem_ || card == interactivelyReorderingItem_ ||
            card->closing()) {
            // With four cards this makes a pressed card tilt 43 degrees instead of 45 and puts it
            // at depth -74 instead of -45, before the scroll effects.
            tilt -= kHandledFlatten;
            y -= kHandledRaise;
            z -= kHandledDepth;
        }
        // 14.
        const double pos = (io.offset - y1) / H;
        // pos is 0 for a slot at the top of the visible area and 1 at the bottom. A fifth of the
        // curve is used: its value of -527 becomes about -105.
        if (presented_) z += factor * kScrollDepthWeight * MFWayfarerTabsScrollingEffectZPositionForOffset(pos, H);
        // 15.
        if (card->closing()) {
            // The card goes out to the left by its own width and the slide distance: 390 + 496
            // gives -886.
            x = -(w + slide);
            // The scroll changes since closing began are added up on the card, so it leaves
            // straight to the side even if the shorter list scrolls the content.
            const double adj = card->verticalScrollAdjustment() + scrollDelta;
            y += adj;
            card->setVerticalScrollAdjustment(adj);
            // Listed once, however many passes run while the card slides out. _finishAnimations
            // uses the list to take the cards away.
            if (std::find(itemsCurrentlyClosing_.begin(), itemsCurrentlyClosing_.end(), card) ==
                itemsCurrentlyClosing_.end())
                itemsCurrentlyClosing_.push_back(card);
        } else if (card == interactivelyClosingItem_) {
            // Progress is the finger's translation over the slide distance, so an undamped swipe
            // keeps the card exactly under the finger.
            x = -(slide * interactiveCloseProgress_);
        }
        // 16.
        const double frameY = presented_ ? y : fy;
        // 17.
        TVTransform3D transform = userTransform;
        if (presented_) {
            // Four untouched cards tilt 45 degrees, and a card at pos 0.85 gets 7.2 more, so it
            // turns by about -52.2 degrees. The angle is converted to radians.
            const double angle =
                factor * MFWayfarerTabsScrollingEffectTiltForOffset(pos) - (tilt + kPullTiltPerPoint * pull) * kPi / 180;
            transform = transform.concat(TVTransform3D::makeRotation(angle, 1, 0, 0));
        }
        // 18.
        if (selectedIndex != 0 && selectedItem_) {
            // The chosen card may come before its neighbours in the subview order, so it must be
            // sorted by depth to appear in front. Choosing the first card leaves the order as it
            // is.
            sorts = true;
            // Replaces the depth gathered so far instead of adding to it, so the chosen card lies
            // in front of the presented ones.
            if (card.get() == selectedItem_) z = 1;
            else if (io.index != 0) z -= kChosenOthersDepth;
        }
        // 19. Pushed back so the projected width fits the safe area.
        if (presented_) {
            const double wf = frame.width() > 0 ? this->frame().width() : 0;
            const TVEdgeInsets safe = safeAreaInsets();
            const double ws = wf - safe.left - safe.right;
            // Makes the perspective divisor grow to wf / ws. With m34 = -0.001, a width of 800 and
            // a safe width of 720, z changes by about -111 and the card is drawn at 0.9 of its
            // size. Without safe area insets nothing is added.
            if (ws > 0 && m34 != 0) z += (-1 / m34) * (1 - wf / ws);
        }
        // 20.
        if (z != 0) transform = transform.concat(TVTransform3D::makeTranslation(0, 0, z));
        // 21.
        updateSpring(card, {x, frameY, w, h}, transform, userTransform, 1, scrollDelta, animated);
        // Run at once rather than left for later, because the steps below read the sizes of the
        // card's subviews.
        card->layoutSubviews();
        // 22.
        const double hh = askDelegate ? delegate_->tiltedTabViewHeaderHeightForItemAtIndex(*this, v) : 0;
        card->closeButton()->setCloseImage(closeButtonImage_);
        // 23.
        const double Hs = MFWayfarerTabsHeaderHeight();
        // The strip keeps a fixed layout height and is stretched to the header's height: 33 over a
        // strip of 30 gives 1.1. That fixed height already allows for the shrinking at the
        // presented depth.
        const double sy = presented_ ? hh / Hs : kClosedStripScale;
        const double sy0 = presented_ ? 0 : hh / (2 * sy) - Hs / 2;
        const auto& strip = card->closeButtonWrapperView();
        const double stripWidth = strip->superview() ? strip->superview()->bounds().width() : w;
        updateSpring(strip, {0, sy0, stripWidth, Hs}, TVTransform3D::makeScale(1, sy, 1), {}, 1, 0, animated);
        // 24.
        const bool canClose = presented_ && askDelegate && delegate_->tiltedTabViewCanCloseItemAtIndex(*this, v);
        card->layoutHeaderViewAnimated(animated, canClose);
        // 25.
        if (canClose) {
            const auto& button = card->closeButton();
            const TVRect bf = button->frame();
            // Hit areas are kept in scroll view coordinates, the ones in which touches are looked
            // up. The strip must have been placed before this conversion.
            const TVPoint centre = scrollView_->convertPointFromView({bf.midX(), bf.midY()}, strip.get());
            card->setCloseButtonHitRect({centre.x - kCloseHitSide / 2, centre.y - kCloseHitSide / 2, kCloseHitSide,
                                         kCloseHitSide});
        } else {
            // Clears the area from an earlier pass, so a card that cannot be closed does not catch
            // touches there.
            card->setCloseButtonHitRect(MFTiltedTabItemView::nullRect());
        }
        // 26.
        updateSpring(card->contentShadowView(), {0, 0, w, h - insets.top}, {}, {},
                     presented_ ? MFWayfarerTabsContentShadowOpacityForTabCount(io.count) : 0, 0, animated);
        // 27.
        if (v != 0) {
            // The header comes to the front first and the strip after it, so the close button ends
            // up on top.
            if (card->headerView()) card->bringSubviewToFront(card->headerView().get());
            card->bringSubviewToFront(strip.get());
            // The headers are visible in the flat stack, unless a card other than the first was
            // chosen.
            const bool show = !presented_ && (!selectedItem_ || selectedIndex == 0);
            if (auto header = card->headerView()) {
                const double target = show ? 1 : 0;
                if (animated)
                    tv::TVView::animateWithDurationDelayOptions(kHeaderFade, 0, kFadeOptions,
                                                                [&] { header->setAlpha(target); });
                else
                    header->setAlpha(target);
            }
        }
    }
    // 4.
    applyVelocityOnlyToHorizontalPosition_ = false;
    // 5. Status bar gradient.
    const double gradientAlpha =
        presented_ ? kGradientMaxAlpha * std::min(std::max(y1 / topArea(n), 0.0), 1.0) : 0;
    if (animated)
        tv::TVView::animateWithDuration(kGradientFade, [&] { statusBarGradient_->setAlpha(gradientAlpha); });
    else
        statusBarGradient_->setAlpha(gradientAlpha);
    // Three times as wide as the view and centred on it, so the sides stay covered. Its lower edge
    // lies at 80 points less the status bar height.
    statusBarGradient_->setFrame({-W, kGradientFadeHeight - H - statusBarHeight_, 3 * W, H});
    if (H > 0) {
        // Gradient points are fractions of the height. For 800 points the ramp runs from 0.9 to 1,
        // the lowest 80 points.
        statusBarGradient_->gradientLayer().startPoint = {0.5, 1 - kGradientFadeHeight / H};
        statusBarGradient_->gradientLayer().endPoint = {0.5, 1};
    }
    // 6.
    scrollView_->sortsSublayersByDepth = sorts;
}

// ---- Presentation ----

MFTiltedTabView::ItemPtr MFTiltedTabView::_tabItem() {
    auto item = MFMakeView<MFTiltedTabItemView>(bounds());
    // This list keeps cards alive after they leave the visible one, until _finishAnimations has
    // cleaned up after a dismissal.
    allTabItems_.push_back(item);
    return item;
}

void MFTiltedTabView::_installMotionEffectOntoScrollView() {
    if (!parallaxGroup_) {
        parallaxGroup_ = std::make_shared<MFTabMotionEffectGroup>();
        // m31 (row 3, column 1) tilts horizontally, m32 vertically.
        auto axis = [](bool horizontal, int column, double range) {
            MFTabInterpolatingMotionEffect effect;
            effect.keyPath = "sublayerTransform";
            effect.horizontal = horizontal;
            // This row multiplies depth, so deeper cards shift more: at depth -45 the full
            // horizontal effect moves a card about 6 points. Opposite signs at the two ends make
            // it follow the device's tilt both ways.
            effect.minimumRelativeValue.m[2][column] = -range;
            effect.maximumRelativeValue.m[2][column] = range;
            return effect;
        };
        parallaxGroup_->motionEffects = {axis(true, 0, 0.135), axis(false, 1, 0.195)};
    }
    auto& effects = scrollView_->motionEffects;
    // Presenting again must not install the same group twice, or the shift would be doubled.
    if (std::find(effects.begin(), effects.end(), parallaxGroup_) == effects.end()) effects.push_back(parallaxGroup_);
    parallaxInstalled_ = true;
}

void MFTiltedTabView::_uninstallMotionEffectOntoScrollView() {
    auto& effects = scrollView_->motionEffects;
    effects.erase(std::remove(effects.begin(), effects.end(), parallaxGroup_), effects.end());
    parallaxInstalled_ = false;
}

// Gives the lent views back with the index the card has now, so it must run before the list is
// cleared or changed.
void MFTiltedTabView::_relinquishBorrowedViews() {
    for (size_t k = 0; k < visibleItems_.size(); ++k) {
        const auto& card = visibleItems_[k];
        // A copy of the pointer, so the view stays alive while the delegate is told and the card
        // lets go of it.
        const auto borrowed = card->borrowedContentView();
        if (delegate_ && borrowed) {
            // Type 0 is live content and anything else a snapshot; the delegate has a separate
            // call for each.
            if (card->contentViewType() != 0) delegate_->tiltedTabViewRelinquishSnapshotView(*this, borrowed, k);
            else delegate_->tiltedTabViewRelinquishContentView(*this, borrowed, k);
        }
        card->setBorrowedContentView(nullptr);
    }
}

// Brings the scroll view's subviews in line with the visible list: new cards are added, and cards
// that have finished closing are taken out. It must run after the list changes and before the
// layout that should show the result.
void MFTiltedTabView::_updateItemsInvolvedInAnimation() {
    std::vector<ItemPtr> fresh = visibleItems_;
    auto isVisible = [&](const ItemPtr& c) {
        return std::find(visibleItems_.begin(), visibleItems_.end(), c) != visibleItems_.end();
    };
    for (const auto& old : itemsInvolvedInAnimation_) {
        if (isVisible(old)) {
            // A card already on screen is left alone. Setting it up again would add a second close
            // target to its button.
            fresh.erase(std::remove(fresh.begin(), fresh.end(), old), fresh.end());
        } else if (old->finishedClosing()) {
            old->removeFromSuperview();
            old->closeButton()->removeTargetForControlEvents(old->closeButton()->tag());
        }
    }
    // The button is owned by a card that this view owns, so a strong pointer in its handler would
    // form a cycle.
    std::weak_ptr<MFTiltedTabView> weak = std::static_pointer_cast<MFTiltedTabView>(shared_from_this());
    for (const auto& card : fresh) {
        scrollView_->addSubview(card);
        const uint64_t token = card->closeButton()->addTargetActionForControlEvents(
            [weak](tv::TVControl& sender, const tv::TVEvent*) {
                if (auto v = weak.lock()) v->_closeButtonPressed(&sender);
            },
            tv::TVControlEventTouchUpInside);
        // The tag stores the token with which the target is removed when the card goes.
        card->closeButton()->setTag(int64_t(token));
    }
    itemsInvolvedInAnimation_ = visibleItems_;
}

// Presenting builds the cards and dismissing reuses them. An animated change first lays out the
// old state without animation, then flips presented_ and lays out again, so the springs start from
// the old geometry. A call with the current state does nothing.
void MFTiltedTabView::setPresentedAnimated(bool presented, bool animated) {
    if (presented == presented_) return;
    if (presented) {
        setHidden(false);
        _installMotionEffectOntoScrollView();
        selectedItem_ = nullptr;
        sentDidPresentToDelegate_ = false;
        // Views lent to the previous cards go back before the delegate is asked for new ones.
        _relinquishBorrowedViews();
        visibleItems_.clear();
        const uint64_t n = delegate_ ? delegate_->numberOfItemsInTiltedTabView(*this) : 0;
        for (uint64_t i = 0; i < n; ++i) {
            auto snapshot = delegate_->tiltedTabViewSnapshotViewForItemAtIndex(*this, i);
            auto card = _tabItem();
            card->setIndexForLayout(i);
            card->setCountForLayout(n);
            card->setBorrowedContentView(snapshot);
            // Marks the view as a snapshot, so that it is later returned as one.
            card->setContentViewType(1);
            card->setCapturedInterfaceOrientation(_currentOrientation());
            card->setAutoresizesContentView(rotationStyle_ == 2);
            if (snapshot) card->contentClipperView()->setBounds(snapshot->bounds());
            // The first card gets no header from the delegate; headers start with the second one.
            if (i >= 1) {
                if (auto header = delegate_->tiltedTabViewHeaderViewForItemAtIndex(*this, i)) {
                    auto own = card->headerView();
                    const TVRect f = own->frame();
                    own->setFrame({f.origin.x, f.origin.y, f.width(), header->frame().height()});
                    own->setTitle(header->title());
                    own->setBottomInset(header->bottomInset());
                }
            }
            visibleItems_.push_back(card);
        }
        if (delegate_) delegate_->tiltedTabViewWillPresent(*this);
        // The cards must be in the scroll view and in the list of involved cards, or the next
        // layout pass would not place them.
        _updateItemsInvolvedInAnimation();
        if (animated) {
            animating_ = true;
            // First placed at full size, from where the animated pass tilts them.
            layoutItemsAnimated(false);
        }
    } else {
        _uninstallMotionEffectOntoScrollView();
        sentDidDismissToDelegate_ = false;
        if (delegate_) delegate_->tiltedTabViewWillDismiss(*this);
        if (animated) {
            animating_ = true;
            layoutItemsAnimated(false);
        }
    }
    // Both directions.
    if (!presented && (!selectedItem_ || visibleIndexOf(selectedItem_) == 0)) {
        // With five cards, numbers 0, 3 and 4 get a shadow for the way back; _finishAnimations
        // takes it away again.
        const uint64_t count = visibleItems_.size();
        for (uint64_t k = 0; k < count; ++k) {
            const auto& card = visibleItems_[k];
            if (k == 0) card->setFalseShadowEdge(MFSceneShadowEdgeBottom);
            // Unsigned on purpose: with fewer than three cards only card 0.
            if (k == 0 || k > count - 3) {
                card->setShadowOpacity(0.2);
                card->setShadowRadius(3);
            }
        }
    }
    // Flipped between the two layout passes: the one above still used the old state, the one below
    // uses the new.
    presented_ = presented;
    if (delegate_) delegate_->tiltedTabViewDidLayoutItems(*this);
    if (presented && delegate_ && !visibleItems_.empty()) {
        if (auto mask = delegate_->tiltedTabViewMaskCutoutViewForItemAtIndex(*this, 0))
            visibleItems_.front()->installMaskCutoutView(mask);
    }
    layoutItemsAnimated(animated);
    // If the pass added no counted springs, no timer will end the transition, so it ends here.
    if (activeAnimationCount_ == 0) _finishAnimations();
    pressRecognizer_->setEnabled(presented_);
    tabCloseRecognizer_->setEnabled(presented_);
    tabSelectionRecognizer_->setEnabled(presented_);
    tabReorderRecognizer_->setEnabled(reorderingEnabled_);
}

void MFTiltedTabView::selectItemAtIndexAnimated(uint64_t i, bool) {
    // This also takes in GndNotFound, which is what a tap beside the cards passes.
    if (i >= visibleItems_.size()) return;
    auto card = visibleItems_[i];
    // Set before the dismissal starts, because the layout and the shadow choice both depend on the
    // selected card.
    selectedItem_ = card.get();
    if (delegate_) {
        // The snapshot is returned before the live content is borrowed. The content starts without
        // a transform, since the card supplies its own.
        if (card->borrowedContentView())
            delegate_->tiltedTabViewRelinquishSnapshotView(*this, card->borrowedContentView(), i);
        auto content = delegate_->tiltedTabViewContentViewForItemAtIndex(*this, i);
        if (content) content->setTransform3D({});
        card->setBorrowedContentView(content);
        card->setContentViewType(0);
        delegate_->tiltedTabViewDidSelectItemAtIndex(*this, i);
    }
    // Always animated: the chosen card flies forward.
    setPresentedAnimated(false, true);
}

// The end of any transition, including the closing of a single card while the stack stays
// presented.
void MFTiltedTabView::_finishAnimations() {
    for (const auto& card : visibleItems_) card->setShadowOpacity(0);
    if (!presented_) {
        // The lent views go back first, because that walk runs over the list cleared below. After
        // a dismissal the cards are then handled like closed ones.
        _relinquishBorrowedViews();
        for (const auto& card : visibleItems_) itemsCurrentlyClosing_.push_back(card);
        visibleItems_.clear();
    }
    for (const auto& card : itemsCurrentlyClosing_) {
        card->uninstallMaskCutoutView();
        // Must be set before the update below, which takes out just those cards that carry this
        // mark.
        card->setFinishedClosing(true);
    }
    _updateItemsInvolvedInAnimation();
    if (presented_ && !itemsCurrentlyClosing_.empty() && delegate_) delegate_->tiltedTabViewDidScroll(*this);
    itemsCurrentlyClosing_.clear();
    selectedItem_ = nullptr;
    animating_ = false;
    _sendPresentedStateDidChangeToDelegateIfNeeded();
    if (!presented_) {
        for (const auto& card : allTabItems_) {
            // Transforms are stored under the view's address. The entries for the card and its
            // strip are dropped before the card is freed, so that a later view at the same address
            // does not inherit them.
            layerTransforms_.erase(card.get());
            layerTransforms_.erase(card->closeButtonWrapperView().get());
            card->removeFromSuperview();
        }
        allTabItems_.clear();
        setHidden(true);
    }
}

// Cards can close while the stack is presented, and each time _finishAnimations comes through
// here. The flags, reset when a transition starts, limit the message to one for each transition.
void MFTiltedTabView::_sendPresentedStateDidChangeToDelegateIfNeeded() {
    if (presented_ && !sentDidPresentToDelegate_) {
        sentDidPresentToDelegate_ = true;
        if (delegate_) delegate_->tiltedTabViewDidPresent(*this);
    } else if (!presented_ && !sentDidDismissToDelegate_) {
        sentDidDismissToDelegate_ = true;
        if (delegate_) delegate_->tiltedTabViewDidDismiss(*this);
    }
}

std::set<uint64_t> MFTiltedTabView::visibleIndexSet() const {
    std::set<uint64_t> out;
    const double y = scrollView_->contentOffset().y, h = scrollView_->bounds().height();
    const uint64_t n = visibleItems_.size();
    for (uint64_t i = 0; i < n; ++i) {
        const double o = baseOffsetForItemAtIndex(i, double(n));
        // With the offset at 150, a slot at 0 is included since 0 + 200 > 150; at 200 it no longer
        // is.
        if (o < y + h && o + kVisibleSlotLead > y) out.insert(i);
    }
    return out;
}

// After a resize, hides the snapshots that no longer fit and shows white in their place.
// updateSnapshotsIfNecessary later brings in new ones.
void MFTiltedTabView::_invalidateAllSnapshots() {
    if (!presented_ || itemsInvolvedInAnimation_.empty() || !delegate_ || rotationStyle_ == 0) return;
    for (const auto& card : itemsInvolvedInAnimation_) {
        const uint64_t v = visibleIndexOf(card.get());
        if (v == GndNotFound) continue;
        const TVRect full = delegate_->tiltedTabViewFrameForItemAtIndex(*this, v);
        // A card whose width already matches keeps its picture.
        if (full.width() == card->frame().width()) continue;
        if (card->borrowedContentView()) card->borrowedContentView()->setAlpha(0);
        card->contentClipperView()->setBackgroundColor(tv::TVColor::whiteColor());
    }
}

void MFTiltedTabView::updateSnapshotsIfNecessary() {
    if (!delegate_) return;
    for (const auto& card : itemsInvolvedInAnimation_) {
        const uint64_t v = visibleIndexOf(card.get());
        if (v == GndNotFound) continue;
        const auto& clipper = card->contentClipperView();
        // The old picture stays over the clipper while the new one fades in.
        auto bitmap = tv::TVBitmapImageOfView(*clipper, tv::TVScreen::mainScreen().scale());
        auto old = std::make_shared<tv::TVImageView>(clipper->frame());
        old->setImage(bitmap);
        old->setTransform3D(clipper->transform3D());
        card->insertSubviewAboveSubview(old, clipper.get());
        // The swap itself must be instant. What the user sees change is the fade started below.
        tv::TVView::performWithoutAnimation([&] {
            if (card->borrowedContentView())
                delegate_->tiltedTabViewRelinquishSnapshotView(*this, card->borrowedContentView(), v);
            auto snapshot = delegate_->tiltedTabViewSnapshotViewForItemAtIndex(*this, v);
            card->setContentViewType(1);
            card->setBorrowedContentView(snapshot);
            if (rotationStyle_ != 2) {
                // Worked out before the captured orientation is updated two steps down, because
                // afterwards the turn would be zero.
                const TVRect turned = mapRectAffine(
                    clipper->bounds(),
                    TVTransform3D::makeRotation(orientationTurn(card->capturedInterfaceOrientation(), _currentOrientation()),
                                                0, 0, 1));
                card->setCapturedInterfaceOrientation(_currentOrientation());
                card->setContentTransform({});
                card->layoutSubviews();
                clipper->setFrame({0, 0, turned.width(), turned.height()});
            }
            if (auto header = delegate_->tiltedTabViewHeaderViewForItemAtIndex(*this, v)) {
                card->headerView()->setFrame(header->frame());
                card->headerView()->setTitle(header->title());
            }
        });
        const TVRect full = delegate_->tiltedTabViewFrameForItemAtIndex(*this, v);
        // The card owns the old picture, so the completion block needs no more than a weak pointer
        // to it.
        std::weak_ptr<tv::TVView> weakOld = old;
        tv::TVView::animateWithDuration(
            kHeaderFade,
            [&] {
                old->setAlpha(0);
                if (card->borrowedContentView()) card->borrowedContentView()->setAlpha(1);
                clipper->setBackgroundColor(tv::TVColor::clearColor());
                if (!card->autoresizesContentView()) clipper->setFrame({0, 0, full.width(), full.height()});
            },
            [weakOld](bool finished) {
                if (auto o = weakOld.lock(); o && finished) o->removeFromSuperview();
            });
    }
    layoutItemsAnimated(false);
}

// ---- Gestures ----

TVPoint MFTiltedTabView::locationOf(const tv::TVGestureRecognizer& g) const {
    // A location set for tests comes before the real one. Pan recognizers are asked through their
    // own location call.
    if (testTouchLocation_) return *testTouchLocation_;
    if (auto pan = dynamic_cast<const tv::TVPanGestureRecognizer*>(&g)) return pan->locationInViewOverride(this);
    return g.locationInView(this);
}

TVRect MFTiltedTabView::_hitRectForItem(const MFTiltedTabItemView& item) const {
    const ItemOffset io = baseOffsetForItem(item);
    const bool last = !visibleItems_.empty() && visibleItems_.back().get() == &item;
    const double height = last ? io.offset : spacing(io.count);
    // In scroll view coordinates and starting at the card's slot. The tilt is not taken into
    // account, so a touch is matched to the slot rather than to the drawn outline.
    return {0, io.offset + topArea(io.count), bounds().width(), height};
}

MFTiltedTabView::ItemPtr MFTiltedTabView::_tiltedTabItemForLocation(TVPoint p) const {
    if (!presented_) return nullptr;
    // A touch in a close area belongs to the button, so no card is reported and the tap, swipe and
    // reorder recognizers stay out of it.
    for (const auto& card : visibleItems_)
        if (!MFTiltedTabItemView::isNullRect(card->closeButtonHitRect()) && card->closeButtonHitRect().containsPoint(p))
            return nullptr;
    for (const auto& card : visibleItems_)
        if (_hitRectForItem(*card).containsPoint(p)) return card;
    return nullptr;
}

tv::TVViewPtr MFTiltedTabView::hitTest(TVPoint p, const tv::TVEvent* event) {
    if (scrollView_) {
        const TVPoint s = convertPointToView(p, scrollView_.get());
        // Checked ahead of the normal search, so the full 44 point square leads to the button even
        // where the button itself is drawn smaller.
        for (const auto& card : visibleItems_)
            if (!MFTiltedTabItemView::isNullRect(card->closeButtonHitRect()) &&
                card->closeButtonHitRect().containsPoint(s))
                return card->closeButton();
    }
    auto hit = tv::TVView::hitTest(p, event);
    // Touches that would land on this view go to the scroll view, so dragging on empty space still
    // scrolls.
    if (hit.get() == this) return scrollView_;
    return hit;
}

bool MFTiltedTabView::_gestureRecognizerShouldInteractWithItem(const tv::TVGestureRecognizer& g,
                                                               const ItemPtr& item) const {
    const bool ours = &g == tabSelectionRecognizer_.get() || &g == tabCloseRecognizer_.get() ||
                      &g == tabReorderRecognizer_.get();
    if (!ours)
        invariantFailed("gestureRecognizer == _tabSelectionRecognizer || gestureRecognizer == _tabCloseRecognizer || "
                        "gestureRecognizer == _tabReorderRecognizer");
    if (!item) return false;
    // Reordering needs at least two cards, since a single one has nowhere to go.
    if (&g == tabReorderRecognizer_.get()) return visibleItems_.size() >= 2;
    return true;
}

bool MFTiltedTabView::gestureRecognizerShouldReceiveTouch(tv::TVGestureRecognizer& g, const tv::TVTouch& touch) {
    if (!isUserInteractionEnabled()) return false;
    const TVPoint p = testTouchLocation_ ? *testTouchLocation_ : touch.locationInView(this);
    return _gestureRecognizerShouldInteractWithItem(g, _tiltedTabItemForLocation(convertPointToView(p, scrollView_.get())));
}

// Asked again when the gesture is about to begin, because the finger or the cards may have moved
// since the touch was accepted.
bool MFTiltedTabView::gestureRecognizerShouldBegin(tv::TVGestureRecognizer& g) {
    return _gestureRecognizerShouldInteractWithItem(
        g, _tiltedTabItemForLocation(convertPointToView(locationOf(g), scrollView_.get())));
}

// When the last finger lifts or the recognizer fails, the item stays null and the pressed card
// goes back to its normal place.
void MFTiltedTabView::_tabPressUpdated(tv::TVGestureRecognizer& g) {
    ItemPtr item;
    if (pressRecognizer_->numberOfTouches() >= 1 && !pressRecognizer_->isFailed() &&
        g.state() != TVGestureRecognizerState::Failed) {
        const TVPoint p = pressRecognizer_->hasTestLocation() ? pressRecognizer_->testLocation() : locationOf(g);
        item = _tiltedTabItemForLocation(convertPointToView(p, scrollView_.get()));
    }
    _setPressedItemAnimated(item, true);
}

void MFTiltedTabView::_setPressedItemAnimated(const ItemPtr& item, bool animated) {
    if (animated) {
        if (item == pressedItem_) return;
        // Pending layout is done first, so the animation starts from up to date positions and
        // moves just what the press changes.
        layoutIfNeeded();
        pressedItem_ = item;
        layoutItemsAnimated(true);
    } else {
        pressedItem_ = item;
        setNeedsLayout();
    }
}

void MFTiltedTabView::_tabSelectionRecognized(tv::TVGestureRecognizer& g) {
    if (&g != tabSelectionRecognizer_.get()) invariantFailed("gestureRecognizer == _tabSelectionRecognizer");
    if (g.state() != TVGestureRecognizerState::Ended) return;
    auto item = _tiltedTabItemForLocation(convertPointToView(locationOf(g), scrollView_.get()));
    // Without a card under the finger the index is GndNotFound, which selectItemAtIndexAnimated
    // ignores.
    selectItemAtIndexAnimated(item ? visibleIndexOf(item.get()) : GndNotFound, true);
}

void MFTiltedTabView::_tabCloseRecognized(tv::TVGestureRecognizer& g) {
    if (&g != tabCloseRecognizer_.get()) invariantFailed("gestureRecognizer == _tabCloseRecognizer");
    const double translation = tabCloseRecognizer_->translationInView(this).x;
    const double velocity = tabCloseRecognizer_->velocityInView(this).x;
    const double slide = slideDistance();
    switch (g.state()) {
    case TVGestureRecognizerState::Began: {
        auto item = _tiltedTabItemForLocation(convertPointToView(locationOf(g), scrollView_.get()));
        if (!item) invariantFailed("tabItemForLocation");
        if (interactivelyClosingItem_) invariantFailed("!_interactivelyClosingItem");
        interactivelyClosingItem_ = item;
        // Pins the card's own slot, so it does not drift while the swipe progress changes the
        // count for unpinned cards.
        item->setCountForLayout(visibleItems_.size());
        item->setIndexForLayout(visibleIndexOf(item.get()));
        return;
    }
    case TVGestureRecognizerState::Changed: {
        if (!interactivelyClosingItem_) return;
        // Leftward translation is negative, so -248 over a slide of 496 gives a progress of 0.5.
        double p = -translation / slide;
        if (p < 0) {
            // Swiping right meets growing resistance: a full slide of 496 points gives 1 - 1 /
            // 1.55, or 0.355, so the card moves about 176.
            p = -(1 - 1 / (1 + 0.55 * std::fabs(p)));
        } else if (delegate_ &&
                   !delegate_->tiltedTabViewCanCloseItemAtIndex(*this, visibleIndexOf(interactivelyClosingItem_.get()))) {
            // The same resistance applies to the left when the delegate does not let the card
            // close.
            p = 1 - 1 / (1 + 0.55 * p);
        }
        interactiveCloseProgress_ = p;
        setNeedsLayout();
        return;
    }
    case TVGestureRecognizerState::Ended:
    case TVGestureRecognizerState::Cancelled: break;
    default: return;
    }
    auto item = interactivelyClosingItem_;
    if (!item) return;
    bool close = false;
    // The card closes if one more second at this speed would take it past three quarters of the
    // slide. For 496 the limit is -372: -100 points with a velocity of -300 closes. A cancelled
    // gesture does not close it.
    if (g.state() == TVGestureRecognizerState::Ended)
        close = translation + velocity < -0.75 * slide && delegate_ &&
                delegate_->tiltedTabViewCanCloseItemAtIndex(*this, visibleIndexOf(item.get()));
    // Stored before _closeItem, because the layout inside it reads the velocity for its springs.
    interactiveCloseVelocity_ = velocity;
    if (close) _closeItem(item);
    // The closing flag shows whether _closeItem went through, since it can still refuse.
    if (item->closing()) {
        onlyHorizontalVelocityItem_ = item;
        interactivelyClosingItem_.reset();
    } else {
        // The pins are released so that the card returns to its slot in the live list.
        item->setCountForLayout(GndNotFound);
        item->setIndexForLayout(GndNotFound);
        onlyHorizontalVelocityItem_ = item;
        interactivelyClosingItem_.reset();
        layoutItemsAnimated(true);
    }
    // Cleared after the layout, because the springs work out the remaining distance from the
    // progress.
    interactiveCloseProgress_ = 0;
    interactiveCloseVelocity_ = 0;
    onlyHorizontalVelocityItem_.reset();
}

void MFTiltedTabView::_closeItem(const ItemPtr& item) {
    if (!item || !delegate_) return;
    const uint64_t i = visibleIndexOf(item.get());
    if (i == GndNotFound || !delegate_->tiltedTabViewCanCloseItemAtIndex(*this, i)) return;
    const uint64_t n = visibleItems_.size();
    // Marked before the delegate is called, so a layout triggered from inside that call already
    // treats the card as leaving.
    item->setClosing(true);
    delegate_->tiltedTabViewCloseItemAtIndex(*this, i);
    const uint64_t m = delegate_->numberOfItemsInTiltedTabView(*this);
    // The delegate must have removed the item from its data by the time its close call returns.
    if (!(m < n)) invariantFailed("Number of items should be less than before when closing tabs.");
    // The card leaves the visible list but stays among the involved ones, so the layout below can
    // still slide it out.
    visibleItems_.erase(visibleItems_.begin() + long(i));
    for (size_t k = 0; k < visibleItems_.size(); ++k) {
        // The remaining cards are pinned to their new places. The closing card is no longer in
        // this list and keeps its own pins.
        visibleItems_[k]->setCountForLayout(m);
        visibleItems_[k]->setIndexForLayout(k);
    }
    layoutItemsAnimated(true);
}

// A press from the button of a card that has already left the list finds no match and is ignored.
void MFTiltedTabView::_closeButtonPressed(const tv::TVView* sender) {
    for (const auto& card : visibleItems_) {
        if (card->closeButton().get() == sender) {
            _closeItem(card);
            return;
        }
    }
}

void MFTiltedTabView::_tabReorderRecognized(tv::TVGestureRecognizer& g) {
    if (&g != tabReorderRecognizer_.get()) invariantFailed("gestureRecognizer == _tabReorderRecognizer");
    if (!reorderingEnabled_) return;
    const TVPoint scrollPoint = convertPointToView(locationOf(g), scrollView_.get());
    switch (g.state()) {
    case TVGestureRecognizerState::Began: {
        auto item = _tiltedTabItemForLocation(scrollPoint);
        if (!item) invariantFailed("tabItemForLocation");
        if (interactivelyReorderingItem_) invariantFailed("!_interactivelyReorderingItem");
        interactivelyReorderingItem_ = item;
        // Must come before the layout, which places the reordered card by this offset instead of
        // by its slot.
        _resetInteractiveReorderOffsetAtLocation(scrollPoint);
        layoutItemsAnimated(true);
        // The distance to the finger is measured again on the first move, so that finger movement
        // up to that point does not make the card jump.
        reorderOffsetNeedsReset_ = true;
        return;
    }
    case TVGestureRecognizerState::Changed: _updateReorderGesture(); return;
    case TVGestureRecognizerState::Ended:
    case TVGestureRecognizerState::Cancelled:
        // Cleared before the layout, so the card is animated from under the finger into its slot.
        interactivelyReorderingItem_.reset();
        interactiveReorderOffset_ = 0;
        interactiveReorderOffsetDistanceFromTouch_ = 0;
        layoutItemsAnimated(true);
        _setReorderScrollVelocity(0);
        reorderScrollOffsetError_ = 0;
        return;
    default: return;
    }
}

// Remembers where in the slot the finger holds the card. With a spacing of 133, card 2 and a touch
// at 300, the offset is 266 and the distance 34; moving the finger to 350 then gives 316.
void MFTiltedTabView::_resetInteractiveReorderOffsetAtLocation(TVPoint p) {
    const double s = spacing(double(visibleItems_.size()));
    const uint64_t i = visibleIndexOf(interactivelyReorderingItem_.get());
    if (i == GndNotFound) invariantFailed("itemIndex != GndNotFound");
    interactiveReorderOffset_ = s * double(i);
    interactiveReorderOffsetDistanceFromTouch_ = p.y - s * double(i);
}

void MFTiltedTabView::_updateReorderGesture() {
    if (!interactivelyReorderingItem_) return;
    const uint64_t n = visibleItems_.size();
    const double s = spacing(double(n));
    const TVPoint finger = convertPointToView(locationOf(*tabReorderRecognizer_), scrollView_.get());
    const double y = finger.y;
    if (reorderOffsetNeedsReset_) {
        _resetInteractiveReorderOffsetAtLocation(finger);
        reorderOffsetNeedsReset_ = false;
    } else {
        interactiveReorderOffset_ = y - interactiveReorderOffsetDistanceFromTouch_;
    }
    // Half a slot past the last card the drag starts to resist. With s = 100 and four cards the
    // limit is 350: an offset of 450 is drawn back to about 385, and no drag gets beyond 450.
    const double limit = s * (double(n) - 0.5);
    if (interactiveReorderOffset_ > limit)
        interactiveReorderOffset_ = limit + s * (1 - 1 / ((interactiveReorderOffset_ - limit) / s * 0.55 + 1));
    const uint64_t i = visibleIndexOf(interactivelyReorderingItem_.get());
    if (i == GndNotFound) invariantFailed("itemIndex != GndNotFound");
    const double q = interactiveReorderOffset_ / s;
    // The nearest slot: 2.6 rounds to 3. Negative values are caught first because they do not fit
    // an unsigned index, and a target past the end is ignored below.
    const uint64_t target = q < 0 ? 0 : uint64_t(std::round(q));
    if (target != i && target < n && delegate_) delegate_->tiltedTabViewDidMoveItemAtIndex(*this, i, target);
    const TVRect b = scrollView_->bounds();
    const double top = 1.5 * bounds().height();
    double velocity = 0;
    // The speed grows evenly towards the edge and is negative for scrolling up. In a view of 800
    // points the value at the edge is 1200 per second, so 75 points from the top gives -600.
    if (y - b.origin.y < kReorderEdge) velocity = top * ((y - b.origin.y) - kReorderEdge) / kReorderEdge;
    else if (b.maxY() - y < kReorderEdge) velocity = top * (kReorderEdge - (b.maxY() - y)) / kReorderEdge;
    _setReorderScrollVelocity(velocity);
    setNeedsLayout();
}

void MFTiltedTabView::_setReorderScrollVelocity(double v) {
    // A speed near zero stops the scrolling and releases the display link, so no frames are
    // requested while the finger is away from the edges.
    if (std::fabs(v) < 0.01) {
        if (reorderScrollDisplayLink_) reorderScrollDisplayLink_->invalidate();
        reorderScrollDisplayLink_.reset();
        return;
    }
    if (!reorderScrollDisplayLink_) {
        std::weak_ptr<bool> alive = alive_;
        reorderScrollDisplayLink_ = layers::DisplayLink::displayLinkWithCallback([this, alive](layers::DisplayLink& link) {
            // The link holds a plain pointer to the view, so the flag is checked before each step.
            if (auto a = alive.lock(); a && *a) _reorderScroll(link.duration());
        });
        reorderScrollDisplayLink_->addToMainRunLoop();
    }
    // A running link picks up the new speed on its next frame.
    reorderScrollVelocity_ = v;
}

void MFTiltedTabView::_reorderScroll(double frameDuration) {
    const double d = frameDuration * reorderScrollVelocity_ + reorderScrollOffsetError_;
    const double k = tv::TVScreen::mainScreen().scale() > 0 ? tv::TVScreen::mainScreen().scale() : 1;
    const double pixels = std::trunc(d * k);
    // Scrolling moves by whole pixels and the rest is carried over. At scale 3, half a point is
    // 1.5 pixels: one is scrolled and about 0.17 points wait for the next frame. Otherwise slow
    // speeds would be lost to rounding.
    reorderScrollOffsetError_ = (d * k - pixels) / k;
    const TVPoint offset = scrollView_->contentOffset();
    const TVEdgeInsets inset = scrollView_->contentInset();
    double y = offset.y + pixels / k;
    y = std::max(y, -inset.top);
    // Applied after the upper limit, so if the content is too short to scroll, this bound decides.
    y = std::min(y, inset.bottom + scrollView_->contentSize().height - scrollView_->bounds().height());
    scrollView_->setContentOffset({offset.x, y});
    // A finger resting on the glass still passes over new content as it scrolls, so the card's
    // offset, its target slot and the speed are worked out again.
    _updateReorderGesture();
}

} // namespace tessel::quillon
