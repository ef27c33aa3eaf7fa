/*
 * Drives the swipe menu of a list item: it picks the pull view to uncover, places it beneath the
 * item, moves the two together and performs the chosen action. setUp creates the handler, whose
 * events start, move, confirm and end a swipe, while taps arrive from the pull views. The host
 * supplies paths, views and actions, and hears when an item starts and stops being swiped.
 * swipedIndexPath_ ties these together: configuring a swipe sets it, and closing or a dismissing
 * action clears it before the item moves, so a late completion can tell whether another swipe has
 * begun.
 */
#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_animations.h"
#include "mail/app/content/mf_interface_direction.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_layer_springs.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

namespace {

// The key of a swiped item's spring along x.
const std::string kItemSpringKey = std::string(tessel::layers::kPositionX) + "SpringAnimation";

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Swipe");
    return kLog;
}

// Used for opening by program and for the slide that ends a non-destructive action that dismisses
// its row. The softer value below serves an animated close and is the starting value for a tapped
// action.
constexpr double kOpenStiffness = 400;
constexpr double kCloseStiffness = 200;

} // namespace

// The layout direction is read once, here, and fixes the edge of each pull view: leading sits left
// in a left-to-right list and right in a right-to-left one. self_ holds a pointer to this object;
// callbacks keep a weak reference to it, so they can outlive the configurator without keeping it
// alive.
MFSwipeActionUIConfigurator::MFSwipeActionUIConfigurator(MFSwipeActionHost* host, int64_t style)
    : host_(host), style_(style), self_(std::make_shared<MFSwipeActionUIConfigurator*>(this)) {
    prefersRTL_ = MFListPrefersRightToLeft();
    const uint64_t pullStyle = static_cast<uint64_t>(style);
    leadingPullView_ = std::make_shared<MFSwipeActionPullView>(prefersRTL_ ? MFRectEdgeRight : MFRectEdgeLeft, pullStyle);
    trailingPullView_ = std::make_shared<MFSwipeActionPullView>(prefersRTL_ ? MFRectEdgeLeft : MFRectEdgeRight, pullStyle);
    leadingPullView_->setDelegate(this);
    trailingPullView_->setDelegate(this);
}

MFSwipeActionUIConfigurator::~MFSwipeActionUIConfigurator() {
    // Dismissal blocks still held by actions find nothing.
    *self_ = nullptr;
    // The pull views are shared and may still be held by a parent view or a closing animation, so
    // their delegate pointers are cleared before this object goes.
    if (contentOffsetObservation_) contentOffsetObservation_->cancel();
    leadingPullView_->setDelegate(nullptr);
    trailingPullView_->setDelegate(nullptr);
}

// Must run before a swipe can be opened by program or enabled, since those paths need handler_. A
// second call changes nothing. The observation is tied to the container the host returns at this
// moment, and is made only if that is a scroll view.
void MFSwipeActionUIConfigurator::setUp() {
    if (handler_) return;
    handler_ = std::make_unique<MFSwipeHandler>(this);
    // Whatever the host, scrolling its container under an open item closes it.
    if (auto scroll = std::dynamic_pointer_cast<tv::TVScrollView>(_itemContainerView())) {
        std::weak_ptr<MFSwipeActionUIConfigurator*> weak = self_;
        contentOffsetObservation_ = scroll->observeContentOffset([weak](tv::TVPoint) {
            auto self = weak.lock();
            if (self && *self) (*self)->containerBoundsDidChange();
        });
    }
}

// Either way a leftward swipe gets the view on the right edge: trailing when left to right,
// leading when right to left. None, or an unknown value, gives null, which callers have to check.
std::shared_ptr<MFSwipeActionPullView> MFSwipeActionUIConfigurator::_pullViewForSwipeDirection(uint64_t direction) const {
    // Left to right, a leftward swipe uncovers the trailing side.
    switch (direction) {
    case MFSwipeDirectionLeft: return prefersRTL_ ? leadingPullView_ : trailingPullView_;
    case MFSwipeDirectionRight: return prefersRTL_ ? trailingPullView_ : leadingPullView_;
    default: return nullptr;
    }
}

// Finds the direction by trying the forward mapping, so the right-to-left rule lives in one place.
// A view that is neither of the two gives None.
uint64_t MFSwipeActionUIConfigurator::_swipeDirectionForPullView(const MFSwipeActionPullView& pullView) const {
    for (uint64_t direction : {MFSwipeDirectionLeft, MFSwipeDirectionRight}) {
        if (_pullViewForSwipeDirection(direction).get() == &pullView) return direction;
    }
    return MFSwipeDirectionNone;
}

// Falls back to the trailing view even when neither is on screen, so a result here does not prove
// that a menu is open.
std::shared_ptr<MFSwipeActionPullView> MFSwipeActionUIConfigurator::activePullView() const {
    return leadingPullView_->superview() ? leadingPullView_ : trailingPullView_;
}

std::shared_ptr<tv::TVView> MFSwipeActionUIConfigurator::_itemContainerView() const {
    return host_ ? host_->itemContainerView() : nullptr;
}

std::shared_ptr<tv::TVView> MFSwipeActionUIConfigurator::swipedItemView() {
    if (!host_ || !swipedIndexPath_) return nullptr;
    return host_->viewForItemAtIndexPath(*swipedIndexPath_);
}

// Going from row A to row B tells the host that A ended, then that B begins; setting the same path
// again tells it nothing. The field changes before either call, so a host that calls back in sees
// the new path, and the old one has to be kept in a local.
void MFSwipeActionUIConfigurator::setSwipedIndexPath(const std::optional<tv::TVIndexPath>& indexPath) {
    if (indexPath == swipedIndexPath_) return;
    auto previous = swipedIndexPath_;
    swipedIndexPath_ = indexPath;
    if (!host_) return;
    if (previous) host_->swipeDidEndForItemAtIndexPath(*previous);
    if (indexPath) host_->swipeWillBeginForItemAtIndexPath(*indexPath);
}

// The copy comes first because clearing erases the path. The host therefore hears that the swipe
// ended before the caller starts moving the item.
std::optional<tv::TVIndexPath> MFSwipeActionUIConfigurator::_clearAndCopySwipedIndexPath() {
    auto copy = swipedIndexPath_;
    setSwipedIndexPath(std::nullopt);
    return copy;
}

void MFSwipeActionUIConfigurator::_resetSwipeViewsImmediately() {
    for (const auto& view : {leadingPullView_, trailingPullView_}) {
        view->resetView();
        view->removeFromSuperview();
    }
}

void MFSwipeActionUIConfigurator::setSwipeEnabled(bool enabled) {
    if (handler_) handler_->setActive(enabled);
}

// ---- Start of a swipe ----

tv::TVRect MFSwipeActionUIConfigurator::_frameForPullViewInSwipedItemWithContainer(const MFSwipeActionPullView& pullView,
                                                                                   const tv::TVView& item,
                                                                                   const tv::TVView& container) const {
    const tv::TVRect itemBounds = item.bounds();
    // One device pixel shorter than the item: at scale 2, an item 80 points high gives 79.5.
    double height = itemBounds.height() - 1 / tv::TVScreen::mainScreen().scale();
    double y = 0;
    if (style_ == MFSwipeActionPullViewStyleCircular) {
        // Centred on the visible part of a card taller than the screen.
        tv::TVRect visible = container.bounds();
        if (auto scroll = dynamic_cast<const tv::TVScrollView*>(&container))
            visible = tv::TVEdgeInsetsInsetRect(visible, scroll->contentInset());
        // Brought into the item's coordinates so that it can be intersected with the item's bounds
        // below.
        visible = item.convertRectFromView(visible, &container);
        const double top = std::max(visible.minY(), itemBounds.minY());
        const double bottom = std::min(visible.maxY(), itemBounds.maxY());
        height = std::min(height, MFCircularSwipeActionButton::maximumButtonHeight);
        // With no visible overlap, bottom lies above top; the max then makes the middle equal top
        // instead of a point between the two.
        const double middle = (top + std::max(top, bottom)) / 2;
        // Example: an item 1000 high, visible from 300 to 900, with a height of 100 has its middle
        // at 600 and y at 550. The clamp keeps the view inside the item, and the inner max keeps
        // the upper limit from dropping below 0, which std::clamp requires.
        y = MFRoundToScreenScale(std::clamp(middle - height / 2, 0.0, std::max(0.0, itemBounds.height() - height)));
    }
    // The view starts with zero width at its edge, so it covers nothing until it is moved.
    const double x = pullView.cellEdge() == MFRectEdgeLeft ? 0 : MFRoundToScreenScale(itemBounds.width());
    return tv::TVRect(x, y, 0, height);
}

void MFSwipeActionUIConfigurator::_updateInsetsForPullViewInSwipedItemDirection(MFSwipeActionPullView& pullView,
                                                                                const tv::TVView& item,
                                                                                uint64_t direction) const {
    auto container = _itemContainerView();
    const auto safe = container ? container->safeAreaInsets() : tv::TVEdgeInsets{};
    // A rightward swipe uncovers the left side, so it is the left safe area that the buttons must
    // clear.
    const double inset = direction == MFSwipeDirectionRight ? safe.left : safe.right;
    if (style_ == MFSwipeActionPullViewStyleStandard) {
        pullView.setContentInsets({0, inset, 0, 0});
        return;
    }
    // The margin on each side of a centred card. In a container 400 wide, a card of 340 gives 30
    // and takes the underlap branch; a card of 380 gives 10, which is added to the safe area.
    // Exactly 20 still counts as a margin to add.
    const double half = container ? std::abs(container->bounds().width() - item.bounds().width()) / 2 : 0;
    if (half > 20) {
        // A card narrower than its container: the buttons go under it.
        pullView.setContentInsets({});
        pullView.setButtonsUnderlapSwipedView(true);
    } else {
        pullView.setContentInsets({0, inset + half, 0, 0});
        pullView.setButtonsUnderlapSwipedView(false);
    }
}

// More than a query: it records the swiped path, empties both pull views, then fills and inserts
// the one for this direction. Without a host, a path or a pull view it returns a default
// configuration; when the item or container is lacking, the path stays recorded but the
// configuration is still the default.
MFSwipeConfiguration MFSwipeActionUIConfigurator::configureForSwipeDirectionStartingAtTouchLocation(uint64_t direction,
                                                                                                   tv::TVPoint location) {
    MFSwipeConfiguration configuration;
    if (!host_) return configuration;
    auto path = host_->indexPathForTouchLocation(location);
    if (!path) return configuration;
    // Has to come before swipedItemView, which looks the item up through this path.
    setSwipedIndexPath(path);
    // Both sides are cleared, as the previous swipe may have used the other one or belonged to
    // another item.
    for (const auto& view : {leadingPullView_, trailingPullView_}) {
        view->removeFromSuperview();
        view->resetView();
    }
    auto pullView = _pullViewForSwipeDirection(direction);
    if (!pullView) return configuration;
    // The actions go in before the primary action and the thresholds are read from the view
    // further down.
    pullView->configureWithSwipeActions(pullView == leadingPullView_ ? host_->leadingSwipeActionsForItemAtIndexPath(*path)
                                                                     : host_->trailingSwipeActionsForItemAtIndexPath(*path));
    auto item = swipedItemView();
    auto container = _itemContainerView();
    if (item && container) {
        pullView->setFrame(_frameForPullViewInSwipedItemWithContainer(*pullView, *item, *container));
        _updateInsetsForPullViewInSwipedItemDirection(*pullView, *item, direction);
        // Beneath the item as a sibling, so that sliding the item aside uncovers the buttons.
        if (auto parent = item->superview()) parent->insertSubviewBelowSubview(pullView, item.get());
        auto primary = pullView->primarySwipeAction();
        configuration.direction = direction;
        configuration.destructive = pullView->primaryActionIsDestructive();
        configuration.canBeTriggeredBySwipe = primary && primary->canBeTriggeredBySwipe();
        configuration.openThreshold = pullView->openThreshold();
        configuration.confirmationThreshold = pullView->confirmationThreshold();
    }
    logger().debug("Began swipe with configuration: %{public}s", configuration.description());
    return configuration;
}

void MFSwipeActionUIConfigurator::updateConfiguration() {
    if (!handler_ || !swipedIndexPath_ || handler_->currentSwipeConfiguration().direction == MFSwipeDirectionNone) return;
    auto container = _itemContainerView();
    auto item = swipedItemView();
    if (!item || !container) return;
    const auto location = item->convertPointToView({item->bounds().midX(), item->bounds().midY()}, container.get());
    handler_->updateSwipeConfiguration(
        configureForSwipeDirectionStartingAtTouchLocation(handler_->currentSwipeConfiguration().direction, location));
}

// ---- Moving ----

void MFSwipeActionUIConfigurator::_moveItemAtIndexPathWithSwipeInfoCompletion(const tv::TVIndexPath& indexPath,
                                                                               const MFSwipeInfo& info,
                                                                               Completion completion) {
    auto item = host_ ? host_->viewForItemAtIndexPath(indexPath) : nullptr;
    if (!item) return;
    // The item tracked before may still be springing. Its spring is removed before the new item
    // takes its place, as later steps look at itemLayerView_ alone.
    if (auto last = itemLayerView_.lock(); last && last != item) tv::TVViewRemoveLayerSpring(*last, kItemSpringKey);
    itemLayerView_ = item;
    // From where the item shows to the place set next.
    if (info.animated)
        mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(*item, info.stiffness, info.initialVelocity,
                                                                            std::exchange(completion, nullptr));
    else
        tv::TVViewRemoveLayerSpring(*item, kItemSpringKey);
    auto center = item->center();
    // The offset is measured from rest, where the item's left edge is at 0. An item 400 wide moved
    // by -150 gets its centre at 50.
    center.x = info.offset + item->bounds().width() / 2;
    item->setCenter(center);
    auto pullView = _pullViewForSwipeDirection(info.direction);
    // Logged but not fatal: the item has already been moved, and the pull view is skipped when
    // there is none.
    if (!pullView || info.direction == MFSwipeDirectionNone) {
        logger().error("Attempting to animate swipe with corrupt state. pullView = %{public}s, swipe direction = %{public}s",
                       pullView ? pullView->description() : std::string("(null)"), MFSwipeDirectionName(info.direction));
    }
    if (pullView) {
        pullView->setState(info.state);
        pullView->moveToOffsetAnimatedUsingSpringWithStiffnessInitialVelocity(info.offset, info.animated, info.stiffness,
                                                                             info.initialVelocity);
    }
    // Not animated: moved already.
    if (completion) completion(true);
}

// Reads the frame as displayed, which during a spring differs from the centre already set as its
// target.
double MFSwipeActionUIConfigurator::presentationCenterXOfItem(const tv::TVView& item) const {
    return item.presentationFrame().midX();
}

// A path opens that item and nullopt closes the current one; asking for the state already in place
// returns at once, without running the completion. Opening by program uncovers the trailing side
// in both layouts, because the direction is chosen by prefersRTL_.
void MFSwipeActionUIConfigurator::setSwipedIndexPathAnimatedCompletion(const std::optional<tv::TVIndexPath>& indexPath,
                                                                       bool animated, Completion completion) {
    if (indexPath == swipedIndexPath_) return;
    if (indexPath) {
        auto item = host_ ? host_->viewForItemAtIndexPath(*indexPath) : nullptr;
        auto container = _itemContainerView();
        if (!item || !container || !handler_) return;
        const auto location = item->convertPointToView({item->bounds().midX(), item->bounds().midY()}, container.get());
        handler_->initiateSwipeWithDirectionLocationUserInitiated(prefersRTL_ ? MFSwipeDirectionRight : MFSwipeDirectionLeft,
                                                                  location, false);
        const auto configuration = handler_->currentSwipeConfiguration();
        // The path is stored by configureForSwipeDirectionStartingAtTouchLocation, not here. If it
        // is still empty after the handler was started, there is nothing to move.
        if (!swipedIndexPath_) return;
        _moveItemAtIndexPathWithSwipeInfoCompletion(
            *swipedIndexPath_,
            MFSwipeInfo{configuration.direction, MFSwipeStateNormal, animated, configuration.openThreshold, 0, kOpenStiffness},
            std::move(completion));
        return;
    }
    auto leading = leadingPullView_, trailing = trailingPullView_;
    // Captures the two views themselves rather than this object, so they are detached even if the
    // configurator is gone by then. The finished flag is ignored: an interrupted close still
    // detaches them and reports true.
    Completion closed = [leading, trailing, completion](bool) {
        leading->removeFromSuperview();
        trailing->removeFromSuperview();
        if (completion) completion(true);
    };
    if (swipedIndexPath_) {
        // Read before cancelSwipe at the end, while the handler's configuration still tells which
        // pull view has to move back with the item.
        const uint64_t direction = handler_ ? handler_->currentSwipeConfiguration().direction : MFSwipeDirectionNone;
        auto path = _clearAndCopySwipedIndexPath();
        _moveItemAtIndexPathWithSwipeInfoCompletion(
            *path, MFSwipeInfo{direction, MFSwipeStateNormal, animated, 0, 0, animated ? kCloseStiffness : 0}, closed);
    } else {
        closed(true);
    }
    if (handler_) handler_->cancelSwipe();
}

// Runs for each change of the content offset. The first one made by a finger closes the item and
// clears the path, so the changes that follow return early.
void MFSwipeActionUIConfigurator::containerBoundsDidChange() {
    auto scroll = std::dynamic_pointer_cast<tv::TVScrollView>(_itemContainerView());
    if (!scroll || !swipedIndexPath_) return;
    // A scroll set by the program (no finger, no scroll animation) leaves it open.
    if (scroll->isTracking() || scroll->isDecelerating()) setSwipedIndexPathAnimatedCompletion(std::nullopt, true, nullptr);
}

// ---- Handler events ----

bool MFSwipeActionUIConfigurator::swipeHandlerMayBeginSwipeAtLocation(MFSwipeHandler&, tv::TVPoint location) {
    if (!host_) return false;
    auto path = host_->indexPathForTouchLocation(location);
    if (!path) return false;
    // While one item is open, a swipe may begin on that item but not on another. The host has the
    // last word.
    if (swipedIndexPath_ && path != swipedIndexPath_) return false;
    return host_->swipeMayBeginForItemAtIndexPath(*path);
}

void MFSwipeActionUIConfigurator::swipeHandlerDidBeginSwipe(MFSwipeHandler&) {
    if (!swipedIndexPath_) return;
    // Stopped where it shows: a springing item stays where the spring had it.
    if (auto item = itemLayerView_.lock(); item && mf_animationForKey(*item, kItemSpringKey)) {
        auto center = item->center();
        // The displayed position must be read before the spring is removed; afterwards the item
        // would show at its target, and the finger would pick it up with a jump.
        center.x = presentationCenterXOfItem(*item);
        tv::TVViewRemoveLayerSpring(*item, kItemSpringKey);
        item->setCenter(center);
    }
    leadingPullView_->freeze();
    trailingPullView_->freeze();
}

void MFSwipeActionUIConfigurator::swipeHandlerDidGenerateSwipeWithInfo(MFSwipeHandler&, const MFSwipeInfo& info) {
    if (swipedIndexPath_) _moveItemAtIndexPathWithSwipeInfoCompletion(*swipedIndexPath_, info, nullptr);
}

// The info here carries a direction, so the action continues from the swipe's own offset and
// velocity instead of the values made up for a tap.
void MFSwipeActionUIConfigurator::swipeHandlerDidConfirmSwipeWithInfo(MFSwipeHandler&, const MFSwipeInfo& info) {
    auto pullView = _pullViewForSwipeDirection(info.direction);
    if (!pullView) return;
    auto primary = pullView->primarySwipeAction();
    if (primary) _performSwipeActionInPullviewSwipeInfo(primary, *pullView, info);
}

void MFSwipeActionUIConfigurator::swipeHandlerDidEndSwipe(MFSwipeHandler&) { setSwipedIndexPath(std::nullopt); }

// On touch up, the menu closes unless the touch hit the active pull view or something inside it.
// On touch down, only the height counts: for an item 80 high, y from 0 to 80 keeps it open
// wherever the touch is sideways, and 81 closes it. Without an item, touch down dismisses.
bool MFSwipeActionUIConfigurator::touchAtLocationShouldDismissSwipedItemIsTouchUp(tv::TVPoint location, bool touchUp) {
    auto container = _itemContainerView();
    if (touchUp) {
        auto hit = container ? container->hitTest(location, nullptr) : nullptr;
        auto active = activePullView();
        return !(hit && (hit.get() == active.get() || hit->isDescendantOfView(active.get())));
    }
    auto item = swipedItemView();
    auto space = host_ ? host_->gestureRecognizerView() : nullptr;
    if (!item) return true;
    const auto p = item->convertPointFromView(location, space.get());
    return p.y < 0 || p.y > item->bounds().height();
}

// ---- Pull view delegate ----

void MFSwipeActionUIConfigurator::swipeActionPullViewTappedAction(MFSwipeActionPullView& pullView,
                                                                  const MFSwipeActionRef& action) {
    // An info without a direction marks a tap; the direction is then worked out from the pull
    // view.
    if (action) _performSwipeActionInPullviewSwipeInfo(action, pullView, MFSwipeInfo{});
}

// In a container 400 wide, a destructive action needs 371 points to the left or 336 to the right,
// nearly the full width; other actions need 210.
double MFSwipeActionUIConfigurator::confirmationDistanceForPrimaryActionInSwipeActionPullView(MFSwipeActionPullView& pullView) {
    auto container = _itemContainerView();
    const double width = container ? container->bounds().width() : 0;
    if (pullView.primaryActionIsDestructive())
        return width - (_swipeDirectionForPullView(pullView) == MFSwipeDirectionLeft ? 29 : 64);
    return 0.525 * width;
}

// ---- Performing an action ----

void MFSwipeActionUIConfigurator::_performSwipeActionInPullviewSwipeInfo(const MFSwipeActionRef& action,
                                                                          MFSwipeActionPullView& pullView,
                                                                          const MFSwipeInfo& given) {
    // Runs first on every route, even when the row turns out below to be no longer swiped.
    action->executePreHandler();
    MFSwipeInfo info = given;
    if (info.direction == MFSwipeDirectionNone) {
        // A tap: the row closes, or flies out for a destructive action.
        auto container = _itemContainerView();
        const double width = container ? container->bounds().width() : 0;
        info = MFSwipeInfo{_swipeDirectionForPullView(pullView), MFSwipeStateNormal, true, 0, 0, kCloseStiffness};
        if (action->isDestructive()) {
            // One and a half widths takes the row fully out of sight: -600 for a leftward swipe in
            // a container 400 wide.
            info.offset = (info.direction == MFSwipeDirectionLeft ? -1 : 1) * 1.5 * width;
            info.state = MFSwipeStatePerformingAction;
        }
    }
    if (!action->isDestructive() && !action->dismissesSwipedRow()) {
        // The row stays open until the action closes it.
        std::weak_ptr<MFSwipeActionUIConfigurator*> weak = self_;
        // Set before the handler runs, since the handler may ask for the dismissal straight away.
        // The action may outlive the configurator, hence the weak reference.
        action->_setSwipeDismissal([weak] {
            auto self = weak.lock();
            if (self && *self) (*self)->setSwipedIndexPathAnimatedCompletion(std::nullopt, true, nullptr);
        });
        action->executeHandler();
        return;
    }
    // Cleared before anything moves, so that a path found by the completion belongs to a newer
    // swipe.
    auto path = _clearAndCopySwipedIndexPath();
    if (handler_) handler_->cancelSwipe();
    std::weak_ptr<MFSwipeActionUIConfigurator*> weak = self_;
    const bool destructive = action->isDestructive();
    // An interrupted slide still performs a non-destructive action, whereas a destructive one runs
    // only when its animation finished. The pull views are reset only if no new swipe has started
    // meanwhile, as that swipe would be using them.
    Completion completion = [weak, action, destructive](bool finished) {
        if (finished) {
            action->executeHandler();
            auto self = weak.lock();
            if (self && *self && !(*self)->swipedIndexPath_) (*self)->_resetSwipeViewsImmediately();
        } else if (!destructive) {
            action->executeHandler();
        }
    };
    if (!path) {
        // The row went meanwhile: nothing to move, and nothing to act on.
        logger().info("Swipe action on a row that is no longer swiped: %{public}s", action->title());
        return;
    }
    if (destructive) {
        // Moved first: the host's removal may finish at once here.
        _moveItemAtIndexPathWithSwipeInfoCompletion(*path, info, nullptr);
        if (host_) host_->animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(action, *path, info, completion);
        return;
    }
    // Replaces the softer value set for a tap, and whatever stiffness a confirmed swipe brought
    // along.
    info.stiffness = kOpenStiffness;
    _moveItemAtIndexPathWithSwipeInfoCompletion(*path, info, completion);
}

} // namespace tessel::quillon
