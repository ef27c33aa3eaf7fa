/*
 * Moves message cards in and out of a visual stack by driving each card through a small state
 * machine. The controller turns a list of items into a target state and depth per element, and
 * updateStackElements then starts the transitions that are possible now. An element animates its
 * view and reports back when it settles, which starts another pass for whatever had to wait.
 * Target changes are batched in transactions, so a group of them leads to one pass. The container
 * and default item are fetched when a stack starts and dropped when the last element leaves the
 * table.
 */
#include "mail/app/scenes/transfer/stack_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {

using Clock = std::chrono::steady_clock;

std::string stackElementStateName(StackElementState state) {
    switch (state) {
    case StackElementStateAnimating: return "animating";
    case StackElementStateInvisible: return "invisible";
    case StackElementStateFullsize: return "fullsize";
    case StackElementStateDimmed: return "dimmed";
    case StackElementStateStacked: return "stacked";
    case StackElementStateOffscreen: return "offscreen";
    case StackElementStateUnderneath: return "underneath";
    }
    return "unknown";
}

// ---- Geometry ----------------------------------------------------------------------------------

namespace {

// Snaps a length to whole device pixels: 655.3 at scale 2 becomes round(1310.6) / 2 = 655.5. A
// scale of zero or less leaves the value unrounded.
double roundToScale(double value, double scale) { return scale > 0 ? std::round(value * scale) / scale : value; }

// Falls back to 1 so that callers can divide by the result.
double mainScale() {
    const double s = tv::TVScreen::mainScreen().scale();
    return s > 0 ? s : 1;
}

bool isRightToLeft(const tv::TVView& view) {
    return view.traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
}

} // namespace

// Computes how a card that fills the area is shrunk and shifted at a depth, where 0 is the front
// card. For a 400 x 800 area at pixel scale 2, depth 0 is 336 x 672 and depth 1 is 328 x 656, so
// both scales at depth 1 are 0.82 and translateY is -(672 - 656) / 2 - 4 = -12. An area without
// width yields the default geometry.
StackCardGeometry stackCardGeometry(tv::TVSize area, int64_t depth, double pixelScale) {
    StackCardGeometry g;
    const double w = area.width, h = area.height;
    if ((w == 0 && h == 0) || w <= 0) return g;
    const double k = static_cast<double>(depth);
    const double w0 = w - 64;
    const double h0 = roundToScale(h * w0 / w, pixelScale);
    const double wk = w0 - 8 * k;
    const double hk = depth == 0 ? h0 : roundToScale(h * wk / w, pixelScale);
    g.scaleX = wk / w;
    g.scaleY = h > 0 ? hk / h : 1;
    g.translateX = 0;
    // The first term lines up the card's top edge with that of the front card, since scaling about
    // the centre lowers it by half the height difference. The second lifts it 4 points per depth.
    // In a 400 x 800 area the tops are at 64 for depth 0 and 60 for depth 1, so a strip of each
    // deeper card shows.
    g.translateY = -(h0 - hk) / 2 - 4 * k;
    return g;
}

double stackBorderAlphaForDepth(int64_t depth) {
    return 0.4 - 0.05 * static_cast<double>(std::clamp<int64_t>(depth, 0, 4));
}

// Times the fade so that it covers just the step past the last visible depth while the card moves
// for the whole transition. Going from 2 to 6 with a maximum of 4, the duration is a quarter of
// the transition and the delay is 2/4 of it, so the fade starts as an evenly moving card would
// pass depth 4.
StackFadeTiming stackFadeOutTiming(int64_t from, int64_t to, int64_t maximumDepth) {
    const double d = StackElement::kTransitionDuration;
    if (to > from) {
        const double span = static_cast<double>(to - from);
        return {d / span, d * std::fabs(static_cast<double>(maximumDepth - from)) / span};
    }
    // A card that does not get deeper crosses no boundary, so it fades over the whole transition
    // without delay.
    return {d, 0};
}

// Mirrors stackFadeOutTiming for a card coming forward. From 6 to 2 with a maximum of 4, the delay
// is |6 - 4 - 1| / 4, a quarter of the transition, and the fade lasts another quarter, which
// matches the step from depth 5 to depth 4.
StackFadeTiming stackFadeInTiming(int64_t from, int64_t to, int64_t maximumDepth) {
    const double d = StackElement::kTransitionDuration;
    if (to < from) {
        const double span = static_cast<double>(from - to);
        return {d / span, d * std::fabs(static_cast<double>(from - maximumDepth - 1)) / span};
    }
    return {d, 0};
}

// ---- Element -----------------------------------------------------------------------------------

StackElement::StackElement(StackItem item, StackElementState state)
    : item_(std::move(item)), previousState_(state), currentState_(state), nextState_(state), targetState_(state) {}

StackElement::~StackElement() = default;

std::string StackElement::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    char itemBuf[32];
    std::snprintf(itemBuf, sizeof itemBuf, "%p", item_.get());
    return "<StackElement: " + std::string(buf) + ", states: prev (" + stackElementStateName(previousState_) + ") cur (" +
           stackElementStateName(currentState_) + ") next (" + stackElementStateName(nextState_) + ") target (" +
           stackElementStateName(targetState_) + "), item: " + (item_ ? std::string(itemBuf) : std::string("(null)")) + ">";
}

// Settles the element: previous, current and next all become the same state. The delegate gets the
// old previousState_ rather than the old current state, because during a transition the current
// state is just "animating" and says nothing about where the card came from.
void StackElement::setCurrentState(StackElementState state) {
    if (state == currentState_) return;
    const StackElementState old = previousState_;
    previousState_ = currentState_ = nextState_ = state;
    if (delegate_) delegate_->stackElementCurrentStateDidChangeFromTo(*this, old, state);
}

// Only records the wish and tells the delegate. The move itself starts when the controller calls
// setNextStateNextDepthAnimated, which may be later.
void StackElement::setTargetState(StackElementState state) {
    if (state == targetState_) return;
    const StackElementState old = targetState_;
    targetState_ = state;
    if (delegate_) delegate_->stackElementTargetStateDidChangeFromTo(*this, old, state);
}

// An element in transition counts as visible even if it started hidden. The transition methods
// therefore read this before beginAnimationToState changes the current state.
bool StackElement::isVisible() const {
    switch (currentState_) {
    case StackElementStateAnimating:
    case StackElementStateFullsize:
    case StackElementStateDimmed:
    case StackElementStateStacked: return true;
    default: return false;
    }
}

bool StackElement::isAnimating() const {
    if (currentState_ != StackElementStateAnimating) return false;
    // A cross-fade between full size and dimmed moves nothing.
    const bool crossFade = (previousState_ == StackElementStateFullsize && nextState_ == StackElementStateDimmed) ||
                           (previousState_ == StackElementStateDimmed && nextState_ == StackElementStateFullsize);
    return !crossFade;
}

// Asks the delegate for the view once and keeps it; a null answer is not remembered, so a later
// call asks again. The frame is captured here, before any card transform, because applyTransform
// computes from it.
tv::TVViewPtr StackElement::itemViewCreateIfNeeded(bool create) {
    if (!itemView_ && create && delegate_) {
        itemView_ = delegate_->viewForStackElement(*this);
        if (itemView_) {
            itemView_->setAllowsEdgeAntialiasing(true);
            baseFrame_ = itemView_->frame();
            transform_ = {};
        }
    }
    return itemView_;
}

// The dimming must go first, since removeDimmingFilter needs itemView_ and does nothing once that
// is reset.
void StackElement::removeView() {
    if (currentState_ == StackElementStateFullsize) removeDimmingFilter();
    removeItemView();
}

void StackElement::removeItemView() {
    if (!itemView_) return;
    auto view = itemView_;
    // The delegate hears of the removal while the view is still in its superview and itemView_ is
    // still set. The local copy keeps the view alive until the end of the method.
    if (delegate_) delegate_->stackElementWillRemoveView(*this, view);
    // A card goes back to the frame it came with: the default card is the
    // view that showed the message and stays in use.
    applyTransform(view, {});
    view->removeFromSuperview();
    itemView_.reset();
}

tv::TVColor StackElement::dimmingColor() {
    static const tv::TVColor color = tv::TVColor::colorWithWhiteAlpha(212.0 / 255.0, 1);
    return color;
}

void StackElement::removeDimmingOverlay_() {
    if (dimmingOverlayView_) dimmingOverlayView_->removeFromSuperview();
    dimmingOverlayView_.reset();
}

// Simulates multiplying the card by a grey with a black overlay. Only dimming may create the view;
// undimming a card without one has nothing to do. An animated call is meant to run inside an
// animation block, so that the alpha changes below are animated.
void StackElement::setDimmedAnimated(bool dimmed, bool animated) {
    if (!item_) return;
    auto view = itemViewCreateIfNeeded(dimmed);
    if (!view) return;
    // The overlay is black, so its alpha is the share of light to remove: 1 - 212/255 is about
    // 0.17, and white beneath it ends up at 212/255.
    const double dimmedAlpha = 1 - dimmingColor().red;
    // A dimming change without animation never finds the effect: it sets
    // the final colour at once.
    const bool hasFilter = animated && dimmingOverlayView_ && dimmingOverlayView_->superview() == view;
    if (!hasFilter && !dimmed) {
        dimmed_ = false;
        removeDimmingOverlay_();
        return;
    }
    if (!hasFilter) {
        removeDimmingOverlay_();
        auto overlay = std::make_shared<tv::TVView>(view->bounds());
        overlay->setBackgroundColor(tv::TVColor::blackColor());
        overlay->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
        overlay->setUserInteractionEnabled(false);
        // Animated, it starts from white (no effect) and goes to the colour.
        overlay->setAlpha(animated ? 0 : dimmedAlpha);
        view->addSubview(overlay);
        dimmingOverlayView_ = overlay;
        dimmed_ = true;
        // A dimmed card takes no touches. removeDimmingFilter turns interaction on again.
        view->setUserInteractionEnabled(false);
    }
    if (animated) {
        dimmed_ = dimmed;
        dimmingOverlayView_->setAlpha(dimmed ? dimmedAlpha : 0);
        // This view has zero size and draws nothing; its alpha just goes to 1 or 0 together with
        // the dimming.
        if (!dimmingAnimationView_) {
            dimmingAnimationView_ = std::make_shared<tv::TVView>(tv::TVRectZero);
            dimmingAnimationView_->setAlpha(0);
            view->addSubview(dimmingAnimationView_);
        }
        dimmingAnimationView_->setAlpha(dimmed ? 1 : 0);
    }
}

// Drops the effect at once and hands the view back ready for touches. It is called when a
// full-size card gives up its view.
void StackElement::removeDimmingFilter() {
    if (!itemView_) return;
    dimmed_ = false;
    removeDimmingOverlay_();
    itemView_->setUserInteractionEnabled(true);
    if (dimmingAnimationView_) {
        dimmingAnimationView_->removeFromSuperview();
        dimmingAnimationView_.reset();
    }
}

// The container's size less its edge insets. Without a delegate or container it is empty, which
// makes stackCardGeometry return its defaults.
tv::TVSize StackElement::stackContainerSize() const {
    if (!delegate_) return {};
    auto container = delegate_->stackContainerView();
    if (!container) return {};
    const auto insets = delegate_->stackContainerViewEdgeInsets();
    const auto size = container->frame().size;
    return {size.width - insets.left - insets.right, size.height - insets.top - insets.bottom};
}

tv::TVAffineTransform StackElement::stackTransformWithDepth(int64_t depth, tv::TVPoint translation) const {
    const auto g = stackCardGeometry(stackContainerSize(), depth, mainScale());
    return {g.scaleX, g.scaleY, g.translateX + translation.x, g.translateY + translation.y};
}

// Shifts a card sideways by one full container width, to the left in left-to-right layouts and to
// the right otherwise. In a 400 point wide container a 328 point card at x = 36 goes to x = -364,
// so its right edge is at -36, out of sight.
tv::TVPoint StackElement::offStackTranslation() const {
    const double width = stackContainerSize().width;
    auto container = delegate_ ? delegate_->stackContainerView() : nullptr;
    const bool rtl = container && isRightToLeft(*container);
    return {rtl ? width : -width, 0};
}

double StackElement::borderWidthWithStackDepth(int64_t depth) const {
    const auto g = stackCardGeometry(stackContainerSize(), depth, mainScale());
    return (1.0 / mainScale()) / g.scaleX;
}

tv::TVColor StackElement::borderColorWithStackDepth(int64_t depth) const {
    return tv::TVColor::colorWithRedGreenBlueAlpha(0, 0, 0, stackBorderAlphaForDepth(depth));
}

// Sets the frame from baseFrame_ and not from the view's present frame, so repeated calls do not
// add up and an empty transform restores the original frame. With a base of 400 x 800 at the
// origin, a scale of 0.82 and a shift of -12, the centre is (200, 388) and the frame is (36, 60,
// 328, 656).
void StackElement::applyTransform(const tv::TVViewPtr& view, const tv::TVAffineTransform& transform) {
    if (!view) return;
    transform_ = transform;
    // The card is drawn at its frame scaled about its centre and moved by
    // the translation.
    const double cx = baseFrame_.origin.x + baseFrame_.size.width / 2 + transform.tx;
    const double cy = baseFrame_.origin.y + baseFrame_.size.height / 2 + transform.ty;
    const double w = baseFrame_.size.width * transform.a, h = baseFrame_.size.height * transform.d;
    view->setFrame({cx - w / 2, cy - h / 2, w, h});
}

// Places a card at a depth, either in the stack or beside it. The transition methods call it with
// adjustSubviewIndex before an animation to set the starting place and z-order, and without it
// inside the animation to set the end place.
void StackElement::updateItemView(const tv::TVViewPtr& view, bool onStack, bool adjustSubviewIndex, int64_t depth) {
    if (!view) return;
    const auto translation = onStack ? tv::TVPoint{} : offStackTranslation();
    applyTransform(view, stackTransformWithDepth(depth, translation));
    view->setBorderWidth(borderWidthWithStackDepth(depth));
    view->setBorderColor(borderColorWithStackDepth(depth));
    if (adjustSubviewIndex) {
        auto superview = view->superview();
        if (!superview) return;
        // The card goes directly above the nearest older card that has a view in the same
        // superview. With no such card it goes to the back.
        auto below = delegate_ ? delegate_->viewBelowStackElement(*this) : nullptr;
        if (below && below->superview() == superview) {
            superview->insertSubviewAboveSubview(view, below.get());
        } else {
            superview->sendSubviewToBack(view.get());
        }
    }
}

// Common frame of the transitions: marks the element as animating, runs the changes and settles
// the state at the end. Without animation all of this happens before the call returns, including
// the delegate's callback, so callers must be ready for the controller to react in the middle.
void StackElement::beginAnimationToState(StackElementState state, double duration, bool beginsFromCurrentState, bool animated,
                                         const std::function<void()>& animations,
                                         const std::function<void(bool)>& completion) {
    (void)beginsFromCurrentState;
    currentState_ = StackElementStateAnimating;
    std::weak_ptr<StackElement> weak = weak_from_this();
    auto finish = [weak, state, completion](bool) {
        auto self = weak.lock();
        if (!self) return;
        // The transition settles the element only if it is still the one wanted. If a card on its
        // way to stacked is redirected offscreen, nextState_ no longer matches when the first
        // animation ends, so completion gets false and the state is left to the second animation.
        const bool ok = self->currentState_ == StackElementStateAnimating && self->nextState_ == state;
        if (completion) completion(ok);
        if (ok) self->setCurrentState(state);
    };
    if (animated) {
        tv::TVView::animateWithDuration(duration, animations, finish);
    } else {
        if (animations) animations();
        finish(true);
    }
}

// Fades the card out where it stands. A view is requested only if the element was visible, as a
// hidden one has nothing to fade.
void StackElement::hide(bool animated) {
    const bool wasVisible = isVisible();
    auto view = itemViewCreateIfNeeded(wasVisible);
    beginAnimationToState(StackElementStateInvisible, kTransitionDuration, true, animated, [view, wasVisible] {
        if (wasVisible && view) view->setAlpha(0);
    });
}

// Brings the card to its own frame without dimming. A hidden card is first put there transparent
// and then fades in, while a visible one moves from where it is and loses its dimming along the
// way.
void StackElement::showFullsize(bool animated) {
    const bool wasVisible = isVisible();
    auto view = itemViewCreateIfNeeded(false);
    if (!wasVisible && view) {
        if (auto superview = view->superview()) {
            // While the stack is being taken down, the full-size card must cover the cards that
            // are fading out. Otherwise it belongs behind them.
            if (delegate_ && delegate_->stackIsTerminating()) superview->bringSubviewToFront(view.get());
            else superview->sendSubviewToBack(view.get());
        }
        applyTransform(view, {});
        view->setAlpha(0);
        setDimmedAnimated(false, false);
    }
    beginAnimationToState(StackElementStateFullsize, kTransitionDuration, wasVisible, animated,
                          [this, view, wasVisible, animated] {
                              if (!view) return;
                              applyTransform(view, {});
                              view->setAlpha(1);
                              if (wasVisible) setDimmedAnimated(false, animated);
                          });
}

// Shows the card at its own frame as a darkened backdrop without a border. A hidden card is sent
// to the back already dimmed, so only its alpha animates; a visible one is dimmed during the
// animation.
void StackElement::showDimmed(bool animated) {
    const bool wasVisible = isVisible();
    auto view = itemView();
    if (!wasVisible && view) {
        if (auto superview = view->superview()) superview->sendSubviewToBack(view.get());
        applyTransform(view, {});
        view->setBorderWidth(0);
        view->setAlpha(0);
        setDimmedAnimated(true, false);
    }
    beginAnimationToState(StackElementStateDimmed, kTransitionDuration, wasVisible, animated,
                          [this, view, wasVisible, animated] {
                              if (!view) return;
                              applyTransform(view, {});
                              view->setBorderWidth(0);
                              view->setAlpha(1);
                              if (wasVisible) setDimmedAnimated(true, animated);
                          });
}

// A hidden card starts beside the stack, already at the size of its destination depth, and slides
// in. A card that is already visible moves straight from its present place, which also covers
// shifts from one depth to another.
void StackElement::moveIntoStack(bool animated) {
    const bool wasVisible = isVisible();
    auto view = itemView();
    if (!wasVisible && view) {
        updateItemView(view, false, true, nextDepth_);
        // Needed because stackedViewForItem adds new cards with alpha 0 to keep them unseen until
        // they are placed.
        view->setAlpha(1);
        setDimmedAnimated(false, false);
    }
    beginAnimationToState(StackElementStateStacked, kTransitionDuration, wasVisible, animated,
                          [this, view, wasVisible, animated] {
                              updateItemView(view, true, false, nextDepth_);
                              if (wasVisible) setDimmedAnimated(false, animated);
                          });
}

// Slides the card sideways out of the stack. A card without a visible place, such as one
// underneath, is first put into the stack at nextDepth_, so that it leaves from there and does not
// appear from nowhere.
void StackElement::moveOutFromStack(bool animated) {
    const bool wasVisible = isVisible();
    auto view = itemView();
    if (!wasVisible && view) {
        updateItemView(view, true, true, nextDepth_);
        view->setAlpha(1);
    }
    beginAnimationToState(StackElementStateOffscreen, kTransitionDuration, wasVisible, animated, [this, view, animated] {
        updateItemView(view, false, false, nextDepth_);
        setDimmedAnimated(false, animated);
    });
}

// Moves the card to its deeper place and fades it with a second animation, because the fade has
// its own duration and delay. When the state settles, the controller removes the view but keeps
// the element as long as its item is stacked.
void StackElement::fadeOutUnderneathStack(bool animated, int64_t previousDepth) {
    const bool wasVisible = isVisible();
    auto view = itemViewCreateIfNeeded(false);
    beginAnimationToState(StackElementStateUnderneath, kTransitionDuration, true, animated, [this, view, wasVisible] {
        if (wasVisible) updateItemView(view, true, false, nextDepth_);
    });
    if (wasVisible && view) {
        const auto timing = stackFadeOutTiming(previousDepth, nextDepth_, delegate_ ? delegate_->maximumStackElementDepth() : 4);
        tv::TVView::animateWithDurationDelayOptions(timing.duration, timing.delay, 0, [view] { view->setAlpha(0); });
    }
}

void StackElement::fadeInUnderneathStack(bool animated, int64_t previousDepth) {
    const bool wasVisible = isVisible();
    // True also when a fade-out is reversed midway: setNextStateNextDepthAnimated has then swapped
    // "underneath" into previousState_. Such a card counts as visible, yet it starts again from
    // the previous depth with alpha 0, as if it had arrived there.
    const bool fromUnderneath = previousState_ == StackElementStateUnderneath;
    auto view = itemView();
    if ((!wasVisible || fromUnderneath) && view) {
        updateItemView(view, true, true, previousDepth);
        view->setAlpha(0);
        setDimmedAnimated(false, false);
    }
    beginAnimationToState(StackElementStateStacked, kTransitionDuration, wasVisible && !fromUnderneath, animated,
                          [this, view, wasVisible, fromUnderneath, animated] {
                              updateItemView(view, true, false, nextDepth_);
                              if (wasVisible && !fromUnderneath) setDimmedAnimated(false, animated);
                          });
    if (view) {
        const auto timing = stackFadeInTiming(previousDepth, nextDepth_, delegate_ ? delegate_->maximumStackElementDepth() : 4);
        tv::TVView::animateWithDurationDelayOptions(timing.duration, timing.delay, 0, [view] { view->setAlpha(1); });
    }
}

// Starts the transition to a state and depth and does nothing if both are already set. The old
// state and depth are saved first, since the fades need the depth the card comes from. The element
// must be owned by a shared_ptr because of shared_from_this.
void StackElement::setNextStateNextDepthAnimated(StackElementState state, int64_t depth, bool animated) {
    if (state == nextState_ && depth == nextDepth_) return;
    const StackElementState oldState = nextState_;
    const int64_t oldDepth = nextDepth_;
    nextState_ = state;
    nextDepth_ = depth;
    // Going back where a running transition started.
    if (state == previousState_) previousState_ = oldState;
    // The element may be dropped by its controller while a transition
    // settles: keep it alive to the end of this call.
    auto keep = shared_from_this();
    switch (state) {
    case StackElementStateInvisible: hide(animated); break;
    case StackElementStateFullsize: showFullsize(animated); break;
    case StackElementStateDimmed: showDimmed(animated); break;
    case StackElementStateStacked:
        if (oldState == StackElementStateUnderneath) fadeInUnderneathStack(animated, oldDepth);
        else moveIntoStack(animated);
        break;
    case StackElementStateOffscreen: moveOutFromStack(animated); break;
    case StackElementStateUnderneath: fadeOutUnderneathStack(animated, oldDepth); break;
    case StackElementStateAnimating: break;
    }
    // The non-animated transitions have normally settled the state by now, in which case this call
    // returns at its equality check.
    if (!animated) setCurrentState(state);
}

// ---- Controller --------------------------------------------------------------------------------

StackController::StackController() {
    // Callbacks that may outlive the controller hold this weak pointer and test whether it still
    // locks. What counts is that alive_ itself has been destroyed, not the value of the bool.
    std::weak_ptr<bool> alive = alive_;
    loadObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kStackDataSourceDidLoadItemData, nullptr, nullptr, [this, alive](const gnd::GndNotification& n) {
            if (alive.lock()) stackDataSourceDidLoadItemData(n.object);
        });
}

StackController::~StackController() {
    *alive_ = false;
    gnd::GndNotificationCenter::defaultCenter().removeObserver(loadObserver_);
    if (displayTimer_) displayTimer_->invalidate();
    if (elementsTimer_) elementsTimer_->invalidate();
    // Elements can outlive the controller through other shared pointers, so their pointer back to
    // it is cleared.
    for (auto& [key, element] : elements_) {
        if (element->delegate() == this) element->setDelegate(nullptr);
    }
}

// Runs fn once on the main run loop after the delay, unless the controller is gone. The caller
// keeps the returned timer in order to cancel it.
runloop::TimerPtr StackController::schedule(double seconds, std::function<void()> fn, const runloop::Mode& mode) {
    std::weak_ptr<bool> alive = alive_;
    auto timer = runloop::Timer::create(
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
        runloop::Duration::zero(), [alive, fn = std::move(fn)](runloop::Timer&) {
            if (alive.lock()) fn();
        });
    runloop::RunLoop::main().addTimer(timer, mode);
    return timer;
}

StackElementPtr StackController::stackElementForItem(const StackItem& item) const {
    auto it = elements_.find(keyForItem(item));
    return it == elements_.end() ? nullptr : it->second;
}

StackElementPtr StackController::stackElementForItemCreateIfNeeded(const StackItem& item, bool create) {
    if (auto found = stackElementForItem(item)) return found;
    if (!create) return nullptr;
    // The default item's card is already on screen at full size, so its element starts in that
    // state. Other cards start invisible, which makes them enter from the side when they are
    // stacked.
    auto element = std::make_shared<StackElement>(item, isDefaultItem(item) ? StackElementStateFullsize : StackElementStateInvisible);
    element->setDelegate(this);
    elements_[keyForItem(item)] = element;
    return element;
}

void StackController::displayStackedViewsForItemsAnimated(std::vector<StackItem> items, bool animated) {
    isTerminating_ = false;
    bool fetched = false;
    // A missing container means that no stack is running. The container, insets and default item
    // are read once here and kept until removeStackElement ends the stack; a first display is also
    // carried out at once, without waiting for a timer.
    if (!container_ && dataSource_) {
        if (delegate_) delegate_->stackControllerWillStartStackingViews(*this);
        container_ = dataSource_->stackContainerViewForStackController(*this);
        if (container_) {
            const auto bounds = tv::TVScreen::mainScreen().bounds();
            // When the screen is wider than tall, cards that slide in or out are cut off at the
            // container's edge. removeStackElement undoes this at the end.
            if (bounds.size.width > bounds.size.height) container_->setClipsToBounds(true);
        }
        insets_ = dataSource_->stackContainerViewEdgeInsetsForStackController(*this);
        defaultItem_ = dataSource_->defaultItemForStackController(*this);
        fetched = true;
    }
    animateStateTransitions_ = animated;
    itemsToDisplay_ = std::move(items);
    setNeedsToUpdateDisplayedItemsImmediately(true, fetched);
}

// Replaces any pending update, so the latest list wins. Passing needed as false just cancels. Even
// a delay of 0 goes through the run loop, so several requests in one turn lead to a single update.
void StackController::setNeedsToUpdateDisplayedItemsImmediately(bool needed, bool immediately) {
    if (displayTimer_) {
        displayTimer_->invalidate();
        displayTimer_.reset();
    }
    if (!needed) return;
    if (immediately) {
        updateDisplayedItems();
        return;
    }
    double delay = 0;
    if (animateStateTransitions_) {
        const auto now = Clock::now();
        if (lastDisplayedItemsUpdateRequest_ &&
            std::chrono::duration<double>(now - *lastDisplayedItemsUpdateRequest_).count() < kCoalesceWindow) {
            // A request that closely follows another holds back element passes until the delayed
            // update runs. updateDisplayedItems lifts the suspension, so code that cancels this
            // timer must lift it too, as removeStackedViews does.
            isSuspended_ = true;
            delay = kCoalesceDelay;
        }
        lastDisplayedItemsUpdateRequest_ = now;
    }
    displayTimer_ = schedule(delay, [this] {
        displayTimer_.reset();
        updateDisplayedItems();
    }, runloop::kCommonModes);
}

// Keeps stackedItems_ in the same order as orderedItems_, which also holds cards that are still
// leaving. With A, B, C ordered and A, C stacked, a returning B has position 1; the first stacked
// item after that is C, so B goes in before it. If none comes later, the item is appended.
void StackController::addStackedItem(const StackItem& item) {
    auto ordered = std::find(orderedItems_.begin(), orderedItems_.end(), item);
    if (ordered == orderedItems_.end()) {
        stackedItems_.push_back(item);
        orderedItems_.push_back(item);
        return;
    }
    // Its card is still leaving: it goes back to its old place.
    const auto position = ordered - orderedItems_.begin();
    auto at = std::find_if(stackedItems_.begin(), stackedItems_.end(), [&](const StackItem& stacked) {
        auto p = std::find(orderedItems_.begin(), orderedItems_.end(), stacked);
        return p - orderedItems_.begin() > position;
    });
    stackedItems_.insert(at, item);
}

// Compares the requested items with the stacked ones and sets targets for the difference. The last
// stacked item is the front card at depth 0. A duplicate in the request is added once, because the
// second one is already found in stackedItems_.
void StackController::updateDisplayedItems() {
    isSuspended_ = false;
    const auto items = itemsToDisplay_;
    const auto old = stackedItems_;
    const auto def = defaultItem_;
    bool hasDefault = false;
    std::vector<StackItem> added, removed;
    auto contains = [](const std::vector<StackItem>& list, const StackItem& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (const auto& item : items) {
        if (item == def) hasDefault = true;
        if (!contains(stackedItems_, item)) {
            addStackedItem(item);
            added.push_back(item);
        }
    }
    for (const auto& item : old) {
        if (item == def) hasDefault = true;
        if (!contains(items, item)) {
            stackedItems_.erase(std::find(stackedItems_.begin(), stackedItems_.end(), item));
            removed.push_back(item);
        }
    }
    beginTransaction();
    if (!items.empty()) {
        // New cards are marked stacked even if the loop below puts them underneath: this step from
        // invisible to stacked is what makes stackElementTargetStateDidChangeFromTo announce them
        // to the delegate.
        for (const auto& item : added) stackElementForItemCreateIfNeeded(item, true)->setTargetState(StackElementStateStacked);
        for (const auto& item : removed) {
            if (auto e = stackElementForItemCreateIfNeeded(item, false)) e->setTargetState(StackElementStateOffscreen);
        }
        // The default card is hidden behind the stack, unless it is or just was one of the stacked
        // cards and is handled as such.
        if (!hasDefault) stackElementForItemCreateIfNeeded(def, true)->setTargetState(StackElementStateInvisible);
        int64_t k = 0, marked = 0;
        for (auto it = stackedItems_.rbegin(); it != stackedItems_.rend(); ++it, ++k) {
            auto e = stackElementForItemCreateIfNeeded(*it, false);
            if (!e) continue;
            e->setTargetDepth(k);
            // With room for three visible cards, five items get depths 0 to 4 from the newest
            // back; the first three are stacked and the other two go underneath.
            if (marked < maximumNumberOfVisibleStackElements()) {
                e->setTargetState(StackElementStateStacked);
                ++marked;
            } else {
                e->setTargetState(StackElementStateUnderneath);
            }
        }
    } else {
        // An empty list leaves the default card as a dimmed backdrop while the others slide out.
        // It is skipped in the loop below so that it does not get sent offscreen itself.
        stackElementForItemCreateIfNeeded(def, true)->setTargetState(StackElementStateDimmed);
        for (const auto& item : removed) {
            if (item == def) continue;
            if (auto e = stackElementForItemCreateIfNeeded(item, false)) e->setTargetState(StackElementStateOffscreen);
        }
    }
    endTransaction();
}

void StackController::endTransaction() {
    if (transactionCount_ > 0) --transactionCount_;
    if (transactionCount_ == 0 && updateNeeded_) {
        // Cleared before the pass, so that a request made during the pass is not lost.
        updateNeeded_ = false;
        updateStackElements();
    }
}

void StackController::setNeedsToUpdateStackElements() {
    if (transactionCount_ == 0) updateStackElements();
    else updateNeeded_ = true;
}

// Gives each element a chance to move towards its target. The transaction around the loop is
// needed because an unanimated transition calls back at once: the request is then noted and leads
// to another pass in endTransaction, not to a nested one in the middle of the loop.
void StackController::updateStackElements() {
    if (isSuspended_) return;
    auto keep = shared_from_this();
    loadingData_ = false;
    itemsBecameStacked_ = false;
    if (!elements_.empty()) {
        beginTransaction();
        // Elements may leave the table while they are updated.
        std::vector<StackElementPtr> all;
        for (const auto& [key, element] : elements_) all.push_back(element);
        for (const auto& element : all) {
            // The check skips elements that an earlier step of this loop has removed from the
            // table.
            if (stackElementForItem(element->item()) == element) updateStackElement(*element);
        }
        // As soon as a card begins to enter, the default card behind it can go, unless it is part
        // of the stack or already leaving.
        if (itemsBecameStacked_ && std::find(stackedItems_.begin(), stackedItems_.end(), defaultItem_) == stackedItems_.end()) {
            auto def = stackElementForItem(defaultItem_);
            if (def && def->targetState() != StackElementStateOffscreen) def->setTargetState(StackElementStateInvisible);
        }
        endTransaction();
    }
    if (elementsTimer_) {
        elementsTimer_->invalidate();
        elementsTimer_.reset();
    }
    if (loadingData_) {
        // Ensures another pass if the data never arrives. The request time was noted before this
        // timer was set, so when it fires the timeout in
        // isDataAvailableForStackElementLoadIfNeeded has been reached and the card enters anyway.
        elementsTimer_ = schedule(kDataLoadTimeout, [this] {
            elementsTimer_.reset();
            setNeedsToUpdateStackElements();
        }, runloop::kDefaultMode);
    }
    updateIsAnimating();
}

// Decides what one element may do now. An empty g means that it must wait, and g equal to n means
// that its state stays. In both cases the last line can still move it to a new depth.
void StackController::updateStackElement(StackElement& element) {
    const auto n = element.nextState(), t = element.targetState();
    const auto d = element.nextDepth(), D = element.targetDepth();
    const bool a = animateStateTransitions_;
    if (n == t && d == D) return;
    // A moving card keeps its depth for now. When it settles in its target state another pass is
    // requested, and that pass applies the new depth.
    int64_t f = element.isAnimating() ? d : D;
    std::optional<StackElementState> g;
    switch (t) {
    // The backdrop is not dimmed while cards are still moving into or within the stack; the pass
    // after they settle takes it up again.
    case StackElementStateDimmed: g = isAnyStackElementBeingStacked() ? n : StackElementStateDimmed; break;
    case StackElementStateStacked:
        if (isDataAvailableForStackElementLoadIfNeeded(element, true)) g = StackElementStateStacked;
        else loadingData_ = true;
        break;
    case StackElementStateOffscreen:
        g = StackElementStateOffscreen;
        // A card hidden deep underneath leaves from the deepest visible place. With a maximum
        // depth of 4, one at depth 6 slides out from 4.
        if (n == StackElementStateUnderneath && f > maximumStackElementDepth()) f = maximumStackElementDepth();
        break;
    default: g = t; break;
    }
    if (g && *g != n) {
        if (t == StackElementStateStacked && *g == StackElementStateStacked) {
            itemsBecameStacked_ = true;
            // Announced before the transition starts, so the delegate can still prepare the view.
            if (delegate_) delegate_->stackControllerWillDisplayViewForItem(*this, element.itemView(), element.item());
        }
        element.setNextStateNextDepthAnimated(*g, f, a);
        return;
    }
    // With animation, only stacked cards react to a change of depth alone. Without it the call is
    // made regardless, and the element ignores it if nothing has changed.
    if ((n == StackElementStateStacked && f != d) || !a) element.setNextStateNextDepthAnimated(n, f, a);
}

// Tells whether a card may enter. The first query notes the time and answers with the loaded
// state; later ones also say yes once kDataLoadTimeout has passed since then, after telling the
// delegate. The loaded state is read before loading is requested, so data that arrives during the
// request counts from the next pass on.
bool StackController::isDataAvailableForStackElementLoadIfNeeded(StackElement& element, bool load) {
    // Only the newest card waits for its content.
    if (orderedItems_.empty() || orderedItems_.back() != element.item()) return true;
    auto view = element.itemView();
    const bool loaded = dataSource_ && dataSource_->stackControllerIsDataLoadedForItemInView(*this, element.item(), view);
    if (!loaded && load && dataSource_) dataSource_->stackControllerLoadDataForItemInView(*this, element.item(), view);
    auto key = keyForItem(element.item());
    auto date = loadRequestDates_.find(key);
    if (date == loadRequestDates_.end()) {
        loadRequestDates_[key] = Clock::now();
        return loaded;
    }
    if (loaded) return true;
    if (std::chrono::duration<double>(Clock::now() - date->second).count() >= kDataLoadTimeout) {
        if (delegate_) delegate_->stackControllerDataLoadTimedOutInViewForItem(*this, view, element.item());
        return true;
    }
    return false;
}

// Cards that merely shift to another depth count as well, since they too are animating with
// stacked as their next state.
bool StackController::isAnyStackElementBeingStacked() const {
    for (const auto& item : stackedItems_) {
        auto e = stackElementForItem(item);
        if (e && e->nextState() == StackElementStateStacked && e->currentState() == StackElementStateAnimating) return true;
    }
    return false;
}

// Tells the delegate only about changes, so repeated passes in the same condition stay silent.
void StackController::setIsAnimating(bool animating) {
    if (animating == isAnimating_) return;
    isAnimating_ = animating;
    if (!delegate_) return;
    if (animating) delegate_->stackControllerWillStartAnimatingViews(*this);
    else delegate_->stackControllerDidStopAnimatingViews(*this);
}

void StackController::updateIsAnimating() {
    bool animating = false;
    // While the stack is being taken down this reports no animation, even though cards are still
    // fading.
    if (!isTerminating_) {
        for (const auto& [key, element] : elements_) animating = animating || element->isAnimating();
    }
    setIsAnimating(animating);
}

// Ends the stack by bringing the default card back to full size and fading out the rest. The
// controller is kept alive throughout, because the delegate may let go of it when it hears that
// stacking has stopped.
void StackController::removeStackedViews(bool animated) {
    auto keep = shared_from_this();
    const bool wasStacking = container_ != nullptr;
    isTerminating_ = true;
    const auto formerlyStacked = stackedItems_;
    // Must come before the targets are set: the state callback removes an element only if its item
    // is no longer stacked.
    stackedItems_.clear();
    animateStateTransitions_ = animated;
    itemsToDisplay_.clear();
    setNeedsToUpdateDisplayedItemsImmediately(false, false);
    isSuspended_ = false;
    beginTransaction();
    // A stack that never started has no default card to bring back.
    if (container_) stackElementForItemCreateIfNeeded(defaultItem_, true)->setTargetState(StackElementStateFullsize);
    for (const auto& item : formerlyStacked) {
        if (isDefaultItem(item)) continue;
        auto element = stackElementForItem(item);
        if (!element) continue;
        element->setTargetState(StackElementStateInvisible);
        // A card that was still waiting for its data never left the invisible state, so no change
        // of state would follow. The callback is made by hand to clean it up, after the target is
        // set, since it ignores states that differ from the target.
        if (element->currentState() == StackElementStateInvisible)
            stackElementCurrentStateDidChangeFromTo(*element, StackElementStateInvisible, StackElementStateInvisible);
    }
    endTransaction();
    // Nothing stacked: stopping is announced at once, unless the last
    // element leaving already announced it.
    const bool alreadyStopped = wasStacking && !container_;
    if (formerlyStacked.empty() && !alreadyStopped && delegate_) delegate_->stackControllerDidStopStackingViews(*this);
}

void StackController::stackElementTargetStateDidChangeFromTo(StackElement& element, StackElementState from, StackElementState to) {
    if (from == StackElementStateInvisible && to == StackElementStateStacked && delegate_)
        delegate_->stackControllerWillStackViewForItem(*this, element.itemView(), element.item());
    setNeedsToUpdateStackElements();
}

// Cleans up after a transition and asks for the next pass. The controller and element are held
// because removing the element can release both. A state that is not the target is a stopover and
// is ignored.
void StackController::stackElementCurrentStateDidChangeFromTo(StackElement& element, StackElementState from, StackElementState to) {
    auto keep = shared_from_this();
    auto held = element.shared_from_this();
    if (to != element.targetState()) return;
    const auto item = element.item();
    const bool stillStacked = std::find(stackedItems_.begin(), stackedItems_.end(), item) != stackedItems_.end();
    switch (to) {
    case StackElementStateInvisible:
    case StackElementStateOffscreen:
    case StackElementStateUnderneath:
        // The default card keeps its view here. Other cards lose theirs, but one that is stacked
        // underneath keeps its element and its place in orderedItems_, so it can come back later.
        if (!isDefaultItem(item)) {
            element.removeView();
            if (!stillStacked && stackElementForItem(item) == held) removeStackElement(held);
        }
        if (item && !stillStacked) orderedItems_.erase(std::remove(orderedItems_.begin(), orderedItems_.end(), item), orderedItems_.end());
        break;
    case StackElementStateFullsize: {
        std::weak_ptr<bool> alive = alive_;
        auto timer = runloop::Timer::create(Clock::now(), runloop::Duration::zero(), [held, alive](runloop::Timer&) {
            // This element has already left the table, so the controller's destructor cannot clear
            // its delegate. That is done here before removeView would call it.
            if (!alive.lock()) held->setDelegate(nullptr);
            held->removeView();
        });
        // The element goes now; its view one turn later, so the card is
        // drawn at full size before it leaves the container.
        runloop::RunLoop::main().addTimer(timer, runloop::kCommonModes);
        if (stackElementForItem(item) == held) removeStackElement(held);
        break;
    }
    case StackElementStateStacked:
        // Covers the newest card entering without its content, for instance after the timeout:
        // loading is requested once more.
        if ((from == StackElementStateInvisible || from == StackElementStateOffscreen) && !orderedItems_.empty() &&
            orderedItems_.back() == item && dataSource_) {
            auto view = element.itemViewCreateIfNeeded(false);
            if (!dataSource_->stackControllerIsDataLoadedForItemInView(*this, item, view))
                dataSource_->stackControllerLoadDataForItemInView(*this, item, view);
        }
        break;
    default: break;
    }
    setNeedsToUpdateStackElements();
}

// Taking out the last element ends the stack. The container is dropped before the delegate is
// told, so a new stack started from that callback fetches everything afresh, and
// removeStackedViews can tell from the missing container that the stop was announced.
void StackController::removeStackElement(const StackElementPtr& element) {
    elements_.erase(keyForItem(element->item()));
    if (!elements_.empty()) return;
    auto keep = shared_from_this();
    if (container_) container_->setClipsToBounds(false);
    container_.reset();
    defaultItem_.reset();
    if (delegate_) delegate_->stackControllerDidStopStackingViews(*this);
}

void StackController::stackElementWillRemoveView(StackElement& element, const tv::TVViewPtr&) {
    if (delegate_) delegate_->stackControllerWillRemoveViewForItem(*this, element.item());
    // A card that is still stacked merely goes underneath and keeps its place in the order.
    if (std::find(stackedItems_.begin(), stackedItems_.end(), element.item()) != stackedItems_.end()) return;
    orderedItems_.erase(std::remove(orderedItems_.begin(), orderedItems_.end(), element.item()), orderedItems_.end());
    if (stackedItems_.empty() || !dataSource_) return;
    // With the leaving card gone from the order, the top of the remaining stack may be the card in
    // view, so its data is requested if missing.
    const auto& top = stackedItems_.back();
    auto topElement = stackElementForItem(top);
    if (!topElement) return;
    auto view = topElement->itemViewCreateIfNeeded(false);
    if (!dataSource_->stackControllerIsDataLoadedForItemInView(*this, top, view))
        dataSource_->stackControllerLoadDataForItemInView(*this, top, view);
}

// Walks from the newest item back past the given one and returns the first existing view of an
// older card, without creating any. Leaving cards are included, so the z-order stays right while
// they slide out. The result is null if the element is not in the order or has nothing below it.
tv::TVViewPtr StackController::viewBelowStackElement(StackElement& element) {
    bool passed = false;
    for (auto it = orderedItems_.rbegin(); it != orderedItems_.rend(); ++it) {
        if (!passed) {
            passed = it->get() == element.item().get();
            continue;
        }
        if (auto e = stackElementForItem(*it)) {
            if (auto view = e->itemViewCreateIfNeeded(false)) return view;
        }
    }
    return nullptr;
}

tv::TVViewPtr StackController::stackedViewForItem(const StackItem& item) {
    if (!dataSource_) return nullptr;
    auto view = dataSource_->stackControllerViewForItem(*this, item);
    // A view that already has a superview is left where it is. A new one is added transparent, so
    // that it does not flash at its original frame before a transition places it.
    if (view && !view->superview() && container_) {
        container_->addSubview(view);
        if (!isDefaultItem(item)) view->setAlpha(0);
    }
    return view;
}

// Starts a pass when the loaded item has an element, which lets a waiting card enter before its
// timeout. The object is only compared with the table's keys, and other items are ignored.
void StackController::stackDataSourceDidLoadItemData(const void* object) {
    for (const auto& [key, element] : elements_) {
        if (key == object) {
            setNeedsToUpdateStackElements();
            return;
        }
    }
}

} // namespace tessel::quillon
