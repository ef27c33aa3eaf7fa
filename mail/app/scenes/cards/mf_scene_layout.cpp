/*
 * Turns a set of scene measurements into card geometry and applies part of it to views. The
 * MFSceneLayout methods only calculate from m_: the active card's frame feeds the shelf cards'
 * scale and centre, and the top padding feeds the pushed-back transform.
 * MFPrimaryProstration::setProstrated stores the new state, sets the primary view's transform and
 * then calls MFUpdatePrimaryActorMask, which may change the cutout's radii in several steps,
 * partly later on the main queue. MFWallpaperSuspension stands apart and tracks an asynchronous
 * request and the assertion it yields.
 */
#include "mail/app/scenes/cards/mf_scene_layout.h"

#include <algorithm>
#include <chrono>

#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_spring_animation.h"
#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

// An overlap of 20 gives 30, which is under 40, so the result is 35. From an overlap of 30 on, the
// sum is returned as it is: 44 gives 54.
double MFSceneLayout::activeActorTopPaddingForOverlap(double statusBarOverlap) {
    // Without a tall status bar the card needs a little more room to read
    // as lying below it.
    double s = statusBarOverlap + 10;
    return s < 40 ? s + 5 : s;
}

double MFSceneLayout::preferredWidthForActiveActorItem() const {
    return m_.preferredActiveWidth ? *m_.preferredActiveWidth : m_.width;
}

// A view 1000 wide with a preferred width of 600 puts the card at x 200. With a height of 800 and
// a top of 20 the card is 780 high. The shelf cards take their size from this frame, so a change
// here moves them as well.
tv::TVRect MFSceneLayout::activeViewControllerFrame() const {
    double top;
    if (!m_.verticallyCompact)
        top = activeActorTopPadding();
    else if (m_.tabletIdiom)
        top = m_.statusBarOverlap;
    else if (m_.regularWidth)
        top = 20;
    else
        top = m_.statusBarOverlap;
    double w = preferredWidthForActiveActorItem();
    return {m_.width / 2 - w / 2, top, w, m_.height - top};
}

void MFSceneLayout::getPrimaryViewBounds(bool constricted, tv::TVRect& bounds, tv::TVPoint& center) const {
    double h = m_.height - (constricted ? m_.shelfHeight : 0);
    bounds = {m_.boundsOrigin, {m_.width, h}};
    // Centring on the reduced height keeps the top edge at 0 while the bottom edge rises: height
    // 800 less a shelf of 60 gives 740 and a centre y of 370.
    center = {m_.width / 2, h / 2};
}

tv::TVRect MFSceneLayout::shelfCardBounds() const {
    tv::TVRect f = activeViewControllerFrame();
    return {0, 0, f.width(), f.height()};
}

MFShelfCardPlacement MFSceneLayout::shelfPlacement(size_t index, size_t count, bool isActive, bool exposeMode) const {
    MFShelfCardPlacement p;
    // Guards the unsigned subtraction below, which would wrap around for an index past the end.
    // Such a card gets the default placement: scale 1 and not hidden.
    if (count == 0 || index >= count) return p;
    tv::TVRect f = activeViewControllerFrame();
    p.depth = count - 1 - index;
    if (isActive) {
        p.hidden = exposeMode;
    } else {
        p.abovePrimary = p.depth == 0;
        p.hidden = p.depth >= kShelfVisibleCards || exposeMode;
    }
    // Cards deeper than the last visible level share that level's scale and position.
    double level = double(std::min<size_t>(p.depth, kShelfVisibleCards - 1));
    double shrink = m_.width > kShelfWideThreshold ? kShelfShrinkWide : kShelfShrinkNarrow;
    // Simplifies to 1 - shrink / width * level. A 400 wide card with a shrink of 22 scales to
    // 0.945 at level 1 and 0.89 at level 2, so each level is 22 narrower.
    p.scale = f.width() > 0 ? 1 - (1 - (f.width() - shrink) / f.width()) * level : 1;
    double shown = double(std::min(count, kShelfVisibleCards));
    p.center.x = m_.width / 2;
    // The card scales about its centre, so adding half the scaled height puts its visible top edge
    // at the shelf's top plus the offset. With three cards the newest sits 8 lower than that and
    // the next 4 times its scale, which lets the older ones show above it.
    p.center.y = p.scale * (f.height() / 2) + m_.height - m_.shelfHeight + kShelfTopOffset +
                 p.scale * ((shown - 1 - level) * kShelfVerticalStep);
    return p;
}

tv::TVTransform3D MFSceneLayout::prostrationTransform(bool prostrated) const {
    if (!prostrated || m_.regularWidth || m_.width <= 0) return tv::TVTransform3D::identity();
    // A width of 400 with margins of 16 on both sides gives a scale of 0.92. The guard above keeps
    // the division away from a zero width.
    double m = (m_.width - (m_.leadingMargin + m_.trailingMargin)) / m_.width;
    if (m <= 0) return tv::TVTransform3D::identity();
    // The translation comes before the scale, which therefore multiplies it; dividing by m makes
    // the padding term come out at full size.
    double ty = (m_.height * m - m_.height) * 0.5 + (activeActorTopPadding() - 10) / m;
    return tv::TVTransform3D::makeTranslation(0, ty, 0).concat(tv::TVTransform3D::makeScale(m, m, 1));
}

MFCornerRadii MFSceneLayout::primaryRadii(bool prostrated, bool atRest, const RadiiState& state) const {
    double r = MFSceneView::defaultCornerRadius();
    // Must come before the regular-width test: the overview without an active card rounds all four
    // corners in either width class.
    if (prostrated && state.exposeMode && !state.hasActiveCard) return {r, r, r, r};
    if (m_.regularWidth) return {};
    double display = std::max(0.0, m_.displayCornerRadius);
    double top = prostrated ? r : (atRest ? 0 : display);
    double bottom = state.hasCards ? r : (atRest ? 0 : display);
    return {top, top, bottom, bottom};
}

bool MFSceneLayout::cutoutFillIsBlack(bool prostrated, const RadiiState& state) const {
    if (!m_.regularWidth) return true;
    return prostrated && state.exposeMode && !state.hasActiveCard;
}

std::optional<int> MFSceneLayout::statusBarStyleForDimming(bool dimmed, bool exposeMode) const {
    if (exposeMode) return std::nullopt;
    return dimmed && !m_.regularWidth ? kMFStatusBarStyleLight : kMFStatusBarStyleDefault;
}

// Bounds and stacking order are not touched here; depth and abovePrimary are left to the caller.
void MFApplyShelfPlacement(tv::TVView& cardView, const MFShelfCardPlacement& placement) {
    cardView.setTransform3D(tv::TVTransform3D::makeScale(placement.scale, placement.scale, 1));
    cardView.setCenter(placement.center);
    cardView.setHidden(placement.hidden);
}

void MFApplyPrimaryCardAppearance(MFSceneView& primaryView, bool hasActiveCard) {
    primaryView.setUserInteractionEnabled(!hasActiveCard);
    primaryView.setFalseShadowEdge(MFSceneLayout::kPrimaryFalseShadowEdge);
    primaryView.setShadowRadius(MFSceneLayout::kShadowRadius);
    primaryView.setShadowOpacity(MFSceneLayout::kShadowOpacity);
    if (auto header = primaryView.headerView()) header->setHidden(true);
}

namespace {
// The cutout skips a change to the radii it already has, completion and
// all; the follow-up must still run then.
void setCutoutRadii(MFRoundedCornerCutoutView& cutout, const MFCornerRadii& radii, double duration,
                    std::function<void(bool)> completion) {
    if (cutout.radii() == radii) {
        if (completion) completion(true);
        return;
    }
    cutout.setRadiiDurationCompletion(radii, duration, std::move(completion));
}
} // namespace

void MFUpdatePrimaryActorMask(const std::shared_ptr<MFRoundedCornerCutoutView>& cutout, const MFSceneLayout& layout,
                              bool prostrated, bool animated, const MFSceneLayout::RadiiState& state) {
    if (!cutout) return;
    cutout->setFillColorAnimated(layout.cutoutFillIsBlack(prostrated, state) ? tv::TVColor::blackColor()
                                                                            : TVColorQuillon::mailSystemLightGrayColor(),
                                 animated);
    std::weak_ptr<MFRoundedCornerCutoutView> weak = cutout;
    // The block may run after this function has returned, so it copies the layout and state and
    // holds the cutout weakly.
    auto round = [weak, layout, prostrated, animated, state] {
        auto view = weak.lock();
        if (!view) return;
        double duration = animated ? MFSceneLayout::kCornerRadiusAnimationDuration : 0;
        // Restoring takes two steps: first to the display's radius, then, on completion, to the
        // resting shape. With a display radius of 39 and no cards, the corners go to 39 and then
        // to 0.
        setCutoutRadii(*view, layout.primaryRadii(prostrated, false, state), duration, [weak, layout, prostrated, state](bool) {
            if (prostrated) return;
            if (auto v = weak.lock()) setCutoutRadii(*v, layout.primaryRadii(false, true, state), 0, nullptr);
        });
    };
    if (prostrated && animated) {
        // Set without a duration, so that the delayed rounding starts from the display's shape.
        setCutoutRadii(*cutout, layout.primaryRadii(false, false, state), 0, nullptr);
        dispatch::Queue::main()->asyncAfter(
            std::chrono::duration_cast<dispatch::Duration>(
                std::chrono::duration<double>(MFSceneLayout::kCornerRadiusAnimationDelay)),
            round);
    } else {
        round();
    }
}

tv::TVAdditiveTiming MFSceneAdditiveSpring() {
    // This spring is never run; it is only read for its parameters.
    const auto factory = compose::MFSpringAnimation::springAnimationWithKeyPathFromValueToValue("", 1, 0);
    tv::TVAdditiveTiming timing;
    timing.spring = true;
    timing.springParameters = {factory->mass, factory->stiffness, factory->damping, factory->velocity};
    return timing;
}

bool MFPrimaryProstration::setProstrated(bool prostrated, bool animated, bool force, tv::TVView& primaryView,
                                         const std::shared_ptr<MFRoundedCornerCutoutView>& cutout,
                                         const MFSceneLayout& layout, const MFSceneLayout::RadiiState& state) {
    if (!force && prostrated == prostrated_) return false;
    prostrated_ = prostrated;
    tv::TVTransform3D target = layout.prostrationTransform(prostrated);
    // Read before the new transform is set, since the additive animation starts from it.
    const tv::TVTransform3D old = primaryView.transform3D();
    if (!(old == target)) {
        primaryView.setTransform3D(target);
        // Springs in from the old transform, additively on top of the new one.
        if (animated)
            tv::TVViewAddAdditiveTransformAnimation(primaryView, kMFProstrationAnimationKey, old,
                                                    MFSceneAdditiveSpring(), nullptr);
    }
    // Runs even when the transform is unchanged, because the state may still alter fill or radii.
    // Expose mode gives the cutout its pushed-back shape even if the card itself is not pushed
    // back.
    MFUpdatePrimaryActorMask(cutout, layout, prostrated || state.exposeMode, animated, state);
    return true;
}

void MFWallpaperSuspension::suspendWallpaperAnimationIfNecessary(bool applicationSuspended) {
    if (applicationSuspended) {
        assertion_ = nullptr;
        requested_ = false;
        return;
    }
    if (assertion_ || requested_) return;
    // Set before the call, so that a grant delivered at once is not taken for a stale one. Until
    // the answer comes, the flag also stops repeated calls from asking again.
    requested_ = true;
    std::weak_ptr<MFWallpaperSuspension> weak = weak_from_this();
    homedeck::HDSAcquireWallpaperAnimationSuspensionAssertion(kReason, [weak](homedeck::HDSAssertionPtr granted) {
        auto self = weak.lock();
        // Left the foreground while the answer was on its way: the grant
        // is dropped, and with it the suspension.
        if (!self || !self->requested_) return;
        self->requested_ = false;
        // If the grant is null, both fields are clear again and the next foreground call makes a
        // new request.
        self->assertion_ = std::move(granted);
    });
}

} // namespace tessel::quillon
