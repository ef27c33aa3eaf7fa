/*
 * Decides how touches on a stack of cards are handled, mostly through free functions that take
 * plain values and return a verdict without touching a view. MFCardDragTracker holds the state of
 * a single drag: began seeds it, changed turns each move into a card centre and an animation
 * offset, and ended grades the release speed. The start point saved by began is the base for every
 * later card position, so began has to come first. The remaining functions settle where a drag or
 * tap counts, plus the status bar, keyboard and title along the way.
 */
#include "mail/app/scenes/cards/mf_card_withdrawal_gestures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

using C = MFWithdrawalGestureConstants;

bool MFTapInGrayAreaToDismissCompose() {
    return gnd::GndUserDefaults::standardUserDefaults().boolForKey(kMFTapInGrayAreaToDismissComposeKey);
}

tv::TVRect MFEngagementRectForActor(const tv::TVView& actorView, const tv::TVView& sceneView,
                                    const MFWithdrawalGestureActor* actor) {
    std::optional<tv::TVRect> own = actor ? actor->withdrawalGestureEngagementRect() : std::nullopt;
    tv::TVRect bounds = actorView.bounds();
    tv::TVRect r = own ? *own : tv::TVRect{bounds.origin, {bounds.width(), C::kDefaultEngagementHeight}};
    // Conversion comes before the strip is added, so the strip is measured in scene units. With
    // the default 44 pt area and a card whose top sits at y 60, the result runs from 0 to 60 + 44
    // + 10 = 114.
    tv::TVRect converted = actorView.convertRectToView(r, &sceneView);
    // From the very top, so a drag may start on the status bar above the card.
    return {converted.minX(), 0, converted.width(), converted.minY() + converted.height() + C::kEngagementStrip};
}

bool MFEngagePanShouldBegin(const MFEngagePanContext& c) {
    if (c.verticallyCompact && c.splitViewCollapsed) return false;
    if (!c.hasActiveCard || !c.isEngagePan) return false;
    if (!c.engagementRect.containsPoint(c.location) || c.exposeMode) return false;
    // Exclusions win over the engagement rectangle, and an empty one blocks nothing.
    for (const auto& r : c.exclusionRects)
        if (!r.isEmpty() && r.containsPoint(c.location)) return false;
    return true;
}

bool MFHitIsOutsideActiveCard(const tv::TVView* hit, const tv::TVView& activeCardView) {
    // A null hit gives false, so a tap that found no view never withdraws the card.
    return hit && !hit->isDescendantOfView(&activeCardView);
}

MFEngageTapAction MFEngageTapActionFor(const MFEngageTapContext& c) {
    // While a card is active this branch always returns, so a tap in the shelf area cannot
    // activate drafts then.
    if (c.hasActiveCard)
        return c.tapInGrayAreaDismisses && c.hitOutsideActiveCard ? MFEngageTapAction::WithdrawActiveCard
                                                                  : MFEngageTapAction::None;
    // The shelf's top edge is included: with a view height of 800 and a shelf of 50, a tap at y
    // 750 counts.
    if (c.locationY >= c.viewHeight - c.shelfHeight) return MFEngageTapAction::ActivateDraftsFromShelf;
    return MFEngageTapAction::None;
}

MFShelfActivation MFActivateDraftsFromShelf(size_t cardCount) {
    if (cardCount == 0) return MFShelfActivation::None;
    return cardCount == 1 ? MFShelfActivation::ActivateOnlyCard : MFShelfActivation::ShowOverview;
}

namespace {
// Rounds to whole device pixels: 10.3 at scale 2 becomes 21 / 2 = 10.5. A scale of zero or less
// leaves the value as it is and avoids a division by zero.
double alignToScale(double v, double scale) { return scale > 0 ? std::round(v * scale) / scale : v; }
} // namespace

void MFCardDragTracker::began(tv::TVPoint location, tv::TVPoint cardCenter, double screenScale) {
    startCenter_ = cardCenter;
    // Cards are never laid out side by side, so the drag is always vertical.
    lockedAxis_ = AxisVertical;
    lastTouch_ = location;
    lastDirectionChange_ = location;
    lastDirectionChangeTime_ = 0;
    zone_ = {alignToScale(cardCenter.x - C::kAxisZoneWidth / 2, screenScale),
             alignToScale(cardCenter.y - C::kAxisZoneHeight / 2, screenScale), C::kAxisZoneWidth, C::kAxisZoneHeight};
    integrator_.reset();
    integrator_.addTouchLocation(location);
}

MFCardDragTracker::Change MFCardDragTracker::changed(tv::TVPoint location, double translationY, double viewHeight) {
    Change change{{startCenter_.x, startCenter_.y + translationY}, 0, false};
    if (lockedAxis_ == AxisHorizontal) change.cardCenter.y = zone_.midY();
    tv::TVPoint previous = lastTouch_;
    lastTouch_ = location;
    if (lockedAxis_ != AxisNone) {
        // A reversal starts a fresh window, so the release speaks for the
        // latest direction only.
        const double eps = std::numeric_limits<double>::epsilon();
        double moved = location.y - previous.y;
        // Read before the new location is added below, so this is the speed of the movement up to
        // the previous touch. If that was downward and the finger now goes from y 300 to 290, the
        // signs differ and the window restarts at 290.
        double velocity = integrator_.velocity().dy;
        if (std::fabs(moved) > eps && std::fabs(velocity) > eps && std::signbit(moved) != std::signbit(velocity)) {
            lastDirectionChange_ = location;
            integrator_.reset();
            change.directionChanged = true;
        }
    }
    prefersSideLayout_ = false;
    double progress = viewHeight > 0 ? translationY / viewHeight : 0;
    // An upward or tiny drag still yields 0.057, so the offset never falls below about 0.032 s.
    // Dragging 400 in a view of 800 gives 0.5 * 0.57 = 0.285 s.
    progress = std::clamp(progress, C::kProgressMinimum, 1.0);
    change.animationOffset = progress * C::kAnimationDuration;
    integrator_.addTouchLocation(location);
    return change;
}

MFPanRelease MFCardDragTracker::ended(tv::TVPoint location, double cardFrameY, double viewHeight, double topPadding,
                                      double vy) {
    integrator_.addTouchLocation(location);
    MFPanRelease release;
    double distance = cardFrameY - (viewHeight - topPadding);
    // With a height of 800, padding of 20 and the card at y 300, distance is -480, so a vy of 1440
    // gives 3. A zero distance with some speed gives infinity, which the clamp turns into 20.
    double v = std::fabs(vy / distance);
    // A card released right at the reference line has no meaningful
    // ratio: no speed means the slowest settle, any speed the fastest.
    if (std::isnan(v)) v = C::kVelocityMinimum;
    v = std::clamp(v, C::kVelocityMinimum, C::kVelocityMaximum);
    release.normalizedVelocity = v;
    // The ratio has lost its sign, so vy supplies the direction. Exactly 2 is not a flick.
    release.withdraw = v > C::kFlickVelocity && vy > 0;
    release.upwardFlick = v > C::kFlickVelocity && vy < 0;
    release.settle.initialVelocity = v;
    return release;
}

void MFCardDragTracker::reset() {
    integrator_.reset();
    lockedAxis_ = AxisNone;
    prefersSideLayout_ = false;
}

std::optional<int> MFDragStatusBarStyle(const tv::TVRect& statusBarFrame, const tv::TVRect& primaryPresentationFrame,
                                        bool regularWidth) {
    tv::TVRect covered = statusBarFrame.intersection(primaryPresentationFrame);
    // The height check keeps a hidden, zero-height bar from counting as covered. For a bar 20 high
    // the overlap must exceed 8.
    if (statusBarFrame.height() > 0 && covered.height() > C::kDarkStatusBarOverlapRatio * statusBarFrame.height())
        return 0;
    if (regularWidth) return std::nullopt;
    return 1;
}

bool MFDragShouldHideKeyboard(double touchY, double viewHeight, double inputViewHeight) {
    return touchY >= viewHeight - inputViewHeight - C::kKeyboardHideMargin;
}

std::string MFWithdrawnCardTitle(const tv::TVViewControllerPtr& controller) {
    if (!controller) return {};
    if (auto nav = std::dynamic_pointer_cast<tv::TVNavigationController>(controller)) {
        auto top = nav->topViewController();
        // A navigation controller with no top controller, or a top without an item, yields an
        // empty title.
        auto item = top ? top->navigationItem() : nullptr;
        return item ? item->title() : std::string();
    }
    return controller->title();
}

MFSettleAnimation MFWithdrawalSettleAnimation(double initialVelocity) {
    MFSettleAnimation a;
    a.damping = C::kWithdrawDamping;
    a.initialVelocity = initialVelocity;
    a.options = kMFAnimationOptionBeginFromCurrentState;
    return a;
}

} // namespace tessel::quillon
