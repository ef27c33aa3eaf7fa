/*
 * Turns a horizontal pan into target offsets for the swiped item, and its lift-off into
 * confirming, staying open or springing shut. A pan that finds no direction held asks the
 * configurator for a configuration; one that catches an open item goes on with the configuration
 * and offset already there. Moves leave as an MFSwipeInfo for the configurator to carry out. The
 * figures of a swipe last between callbacks until _clearSwipeInfo resets them together. A second
 * recognizer, enabled when an item is left open, closes it.
 */
#include "mail/app/conversation/mf_swipe_handler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

constexpr float kSingleFloatEpsilon = 1.1920929e-7f;
constexpr double kStiffness = 200;

// Forwards the recognizers' questions to the handler while it lives.
class HandlerDelegateLink : public tv::TVGestureRecognizerDelegate {
public:
    explicit HandlerDelegateLink(MFSwipeHandler* handler) : handler_(handler) {}
    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& r) override { return handler_->gestureRecognizerShouldBegin(r); }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const tv::TVGestureRecognizer& r,
                                                                            const tv::TVGestureRecognizer& other) const override {
        return handler_->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(r, other);
    }

private:
    MFSwipeHandler* handler_;
};

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

} // namespace

// ---- Records ----

std::string MFSwipeDirectionName(uint64_t direction) {
    switch (direction) {
    case MFSwipeDirectionNone: return "MFSwipeDirectionNone";
    case MFSwipeDirectionLeft: return "MFSwipeDirectionLeft";
    case MFSwipeDirectionRight: return "MFSwipeDirectionRight";
    default: return {};
    }
}

std::string MFSwipeStateName(uint64_t state) {
    switch (state) {
    case MFSwipeStateNormal: return "MFSwipeStateNormal";
    case MFSwipeStateMetConfirmationThreshold: return "MFSwipeStateMetConfirmationThreshold";
    case MFSwipeStatePerformingAction: return "MFSwipeStatePerformingAction";
    default: return {};
    }
}

double MFSwipeDirectionMultiplier(uint64_t direction) { return direction == MFSwipeDirectionLeft ? -1 : 1; }

std::string MFSwipeConfiguration::description() const {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "{ %s, destructive: %s, open: %f, confirm: %f}",
                  MFSwipeDirectionName(direction).c_str(), yesNo(destructive), openThreshold, confirmationThreshold);
    return buffer;
}

std::string MFSwipeInfo::description() const {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "{ %s, animated: %s, x: %f, velocity: %f, stiffness: %f}",
                  MFSwipeDirectionName(direction).c_str(), yesNo(animated), offset, initialVelocity, stiffness);
    return buffer;
}

// ---- Handler ----

MFSwipeHandler::MFSwipeHandler(MFSwipeActionUIConfigurator* configurator) : configurator_(configurator) { _setUp(); }

MFSwipeHandler::~MFSwipeHandler() {
    *alive_ = false;
    if (pan_)
        if (auto v = pan_->view()) v->removeGestureRecognizer(pan_.get());
    if (dismissal_)
        if (auto v = dismissal_->view()) v->removeGestureRecognizer(dismissal_.get());
}

// Makes both recognizers even when there is no view to add them to, because other methods use pan_
// and dismissal_ without a null check.
void MFSwipeHandler::_setUp() {
    delegateLink_ = std::make_shared<HandlerDelegateLink>(this);
    auto view = configurator_ && configurator_->swipeActionHost() ? configurator_->swipeActionHost()->gestureRecognizerView()
                                                                  : nullptr;
    // The callbacks capture this raw, so they need a token that expires with the handler. Whether
    // it locks is what counts, not the bool's value.
    std::weak_ptr<bool> alive = alive_;
    pan_ = std::make_shared<tv::TVPanGestureRecognizer>([this, alive](tv::TVGestureRecognizer& r) {
        if (alive.lock()) _swipeRecognizerDidRecognize(static_cast<tv::TVPanGestureRecognizer&>(r));
    });
    pan_->setDelegate(delegateLink_);
    pan_->_setCanPanVertically(false);
    pan_->_setHysteresis(25);
    dismissal_ = std::make_shared<MFSwipeDismissalGestureRecognizer>([this, alive](tv::TVGestureRecognizer& r) {
        if (alive.lock()) _dismissalRecognizerDidRecognize(r);
    });
    dismissal_->setDelegate(delegateLink_);
    dismissal_->setEnabled(false);
    dismissal_->setCancelsTouchesInView(false);
    if (view) {
        view->addGestureRecognizer(pan_);
        view->addGestureRecognizer(dismissal_);
    }
    active_ = true;
}

void MFSwipeHandler::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    pan_->setEnabled(active);
    if (!active) dismissal_->setEnabled(false);
}

bool MFSwipeHandler::gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) {
    if (!configurator_) return true;
    tv::TVPoint location = recognizer.locationInView(recognizer.view().get());
    if (&recognizer == pan_.get()) {
        location = pan_->locationInViewOverride(recognizer.view().get());
        return configurator_->swipeHandlerMayBeginSwipeAtLocation(*this, location);
    }
    // A touch on the open item itself is refused on its way down but closes
    // the item when it comes up, so either answer lets the recognizer begin.
    if (&recognizer == dismissal_.get())
        return configurator_->touchAtLocationShouldDismissSwipedItemIsTouchUp(location, true) ||
               configurator_->touchAtLocationShouldDismissSwipedItemIsTouchUp(location, false);
    return true;
}

bool MFSwipeHandler::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    const tv::TVGestureRecognizer& recognizer, const tv::TVGestureRecognizer& other) const {
    // The dismissal recognizer alone shares touches, so that waiting for a closing touch does not
    // shut out the pan or the container's own recognizers.
    if (&recognizer != dismissal_.get()) return false;
    if (&other == pan_.get()) return true;
    auto container = configurator_ && configurator_->swipeActionHost() ? configurator_->swipeActionHost()->itemContainerView()
                                                                       : nullptr;
    // Without the container test, a recognizer with no view would match a missing container, null
    // against null.
    return container && other.view() == container;
}

void MFSwipeHandler::_swipeRecognizerDidRecognize(tv::TVPanGestureRecognizer& pan) {
    switch (pan.state()) {
    case tv::TVGestureRecognizerState::Began: _swipeRecognizerBegan(pan); break;
    case tv::TVGestureRecognizerState::Changed: _swipeRecognizerChanged(pan); break;
    case tv::TVGestureRecognizerState::Ended: _swipeRecognizerEndedWasCancelled(pan, false); break;
    case tv::TVGestureRecognizerState::Cancelled: _swipeRecognizerEndedWasCancelled(pan, true); break;
    default: break;
    }
}

void MFSwipeHandler::_swipeRecognizerBegan(tv::TVPanGestureRecognizer& pan) {
    auto view = pan.view();
    // A direction still held belongs to an item already swiped, so its configuration and
    // initialTranslation_ stay and the pan goes on from there. Otherwise the sign of the velocity
    // picks the side, and exactly 0 counts as right.
    if (configuration_.direction == MFSwipeDirectionNone) {
        const double vx = pan.velocityInView(view.get()).x;
        initiateSwipeWithDirectionLocationUserInitiated(vx < 0 ? MFSwipeDirectionLeft : MFSwipeDirectionRight,
                                                        pan.locationInViewOverride(view.get()), true);
    }
    if (configurator_) configurator_->swipeHandlerDidBeginSwipe(*this);
    if (!feedback_) {
        auto host = configurator_ ? configurator_->swipeActionHost() : nullptr;
        auto space = host ? host->gestureRecognizerView() : nullptr;
        feedback_ = tv::TVStatesFeedbackBehavior::swipeActionBehaviorForView(space.get());
    }
    feedback_->activate();
    // Off while the finger drags, or the same touch could close the item; lift-off enables it
    // again if the item stays open.
    dismissal_->setEnabled(false);
}

void MFSwipeHandler::initiateSwipeWithDirectionLocationUserInitiated(uint64_t direction, tv::TVPoint location,
                                                                     bool userInitiated) {
    configuration_ = configurator_ ? configurator_->configureForSwipeDirectionStartingAtTouchLocation(direction, location)
                                   : MFSwipeConfiguration{};
    // A swipe opened by code has no pan translation, so the open threshold is recorded as the
    // resting offset. The item is not moved here.
    if (!userInitiated) {
        dismissal_->setEnabled(true);
        initialTranslation_ = configuration_.openThreshold;
    }
}

// Moves the item without a spring: if the threshold goes from -80 to -160, it jumps to -160 and
// the next pan is measured from there.
void MFSwipeHandler::updateSwipeConfiguration(const MFSwipeConfiguration& configuration) {
    configuration_ = configuration;
    initialTranslation_ = configuration.openThreshold;
    _moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(configuration.openThreshold, false, 0);
}

void MFSwipeHandler::_swipeRecognizerChanged(tv::TVPanGestureRecognizer& pan) {
    auto view = pan.view();
    const double t = pan.translationInView(view.get()).x;
    const double x = pan.locationInViewOverride(view.get()).x;
    const double v = pan.velocityInView(view.get()).x;
    const double conf = configuration_.confirmationThreshold, open = configuration_.openThreshold;
    auto host = configurator_ ? configurator_->swipeActionHost() : nullptr;
    auto container = host ? host->itemContainerView() : nullptr;
    const double W = container ? container->frame().width() : 0;
    const uint64_t direction = configuration_.direction;

    // The pan's translation does not include the resting offset, so that is added: an item open at
    // -80 and dragged 30 to the right comes to -50.
    double offset = t + initialTranslation_ + confirmationTranslationAdjustment_;
    bool animated = false;
    if (std::abs(conf) > 0) {
        uint64_t next = MFSwipeStateNormal;
        if (configuration_.canBeTriggeredBySwipe &&
            ((direction == MFSwipeDirectionRight && offset >= conf) || (direction == MFSwipeDirectionLeft && offset <= conf))) {
            next = MFSwipeStateMetConfirmationThreshold;
        } else if (configuration_.destructive) {
            // Near the screen edge a quick destructive swipe confirms early.
            const double zone = W >= 414 ? 90 : (W == 375 ? 75 : 50);
            // The factor is the share of the confirmation distance required, and it rises with
            // speed. At width 414, a speed of 1000 gives 0.4, raised to 0.5; 1500 gives 0.6; 2500
            // gives 1, held to 0.75.
            const double factor = W >= 414 ? std::clamp(std::abs(v) / 2500, 0.5, 0.75) : std::clamp(std::abs(v) / 2500, 0.66, 0.8);
            const bool inZone = (direction == MFSwipeDirectionLeft && x < zone) || (direction == MFSwipeDirectionRight && x > W - zone);
            if (inZone && std::abs(offset) - std::abs(conf) * factor > kSingleFloatEpsilon) {
                next = MFSwipeStateMetConfirmationThreshold;
                // The item springs to the threshold, and the gap is kept so that later changes go
                // on from there. With a threshold of -300 and an offset of -200 the adjustment is
                // -100; five points further left then gives -305 before damping, not a jump back
                // to -205.
                if (confirmationTranslationAdjustment_ == 0) {
                    confirmationTranslationAdjustment_ = conf - offset;
                    offset = conf;
                    animated = true;
                }
            }
        }
        // Feedback belongs to the crossing, so it is sent on a change of state and not for each
        // movement beyond the threshold.
        if (next != state_) {
            if (feedback_) {
                if (next == MFSwipeStateMetConfirmationThreshold) feedback_->transitionToState("confirm");
                else if (state_ == MFSwipeStateMetConfirmationThreshold) feedback_->transitionToState("open", true);
            }
            state_ = next;
        }
    }
    // A swipe that can trigger the action follows the finger up to the confirmation threshold, any
    // other only up to the open one.
    const double limit = configuration_.canBeTriggeredBySwipe ? conf : open;
    // One bound is always 0, so a pull against the swipe's direction meets resistance too. With a
    // limit of -80, an offset of -180 is 100 too far; 100 to the power 0.7 is about 25.1, so the
    // item goes to about -105.1.
    const double hi = std::max(limit, 0.0), lo = std::min(limit, 0.0);
    if (offset > hi) offset = hi + static_cast<double>(std::pow(static_cast<float>(offset - hi), 0.7f));
    else if (offset < lo) offset = lo - static_cast<double>(std::pow(static_cast<float>(std::abs(offset - lo)), 0.7f));
    _moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(offset, animated, kStiffness);
}

void MFSwipeHandler::_swipeRecognizerEndedWasCancelled(tv::TVPanGestureRecognizer& pan, bool cancelled) {
    auto view = pan.view();
    const double v = pan.velocityInView(view.get()).x;
    const double t = pan.translationInView(view.get()).x;
    const double open = configuration_.openThreshold;
    const uint64_t direction = configuration_.direction;
    confirmationTranslationAdjustment_ = 0;
    // A cancelled pan does not confirm, though it can still leave the item open by the tests
    // further down.
    if (!cancelled && state_ == MFSwipeStateMetConfirmationThreshold) {
        // Set before the info is built, because the info copies state_.
        state_ = MFSwipeStatePerformingAction;
        auto host = configurator_ ? configurator_->swipeActionHost() : nullptr;
        auto container = host ? host->itemContainerView() : nullptr;
        const double W = container ? container->frame().width() : 0;
        double target = 0;
        // One and a half widths carries the item past the edge: at width 400, a left swipe targets
        // -600. A swipe that is not destructive returns to 0.
        if (configuration_.destructive) target = direction == MFSwipeDirectionLeft ? -1.5 * W : 1.5 * W;
        auto info = _currentSwipeInfoWithTargetOffsetAnimatedUsingSpringWithStiffness(target, true, kStiffness);
        if (configurator_) configurator_->swipeHandlerDidConfirmSwipeWithInfo(*this, info);
        // Clearing comes after the report, so the configurator can still read the configuration
        // during it.
        _clearSwipeInfo();
        deactivateFeedback();
        return;
    }
    bool shouldOpen = false;
    if (std::abs(open) > 0) {
        // Above a speed of 50 the flick's direction decides alone, so a flick back closes the item
        // however far out it is. Slower lift-offs must pass half the threshold: with -80, ending
        // at -50 opens, while -30 or exactly -40 closes.
        if (std::abs(v) > 50) {
            shouldOpen = (direction == MFSwipeDirectionLeft && v < -50) || (direction == MFSwipeDirectionRight && v > 50);
        } else {
            const double cur = t + initialTranslation_;
            shouldOpen = (direction == MFSwipeDirectionLeft && cur < open * 0.5) ||
                         (direction == MFSwipeDirectionRight && cur > open * 0.5);
        }
    }
    if (shouldOpen) {
        _moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(open, true, kStiffness);
        dismissal_->setEnabled(true);
        initialTranslation_ = open;
        deactivateFeedback();
        return;
    }
    // The move must go out before the clear, which wipes the direction that the info carries.
    _moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(0, true, kStiffness);
    _clearSwipeInfo();
    deactivateFeedback();
}

void MFSwipeHandler::_dismissalRecognizerDidRecognize(tv::TVGestureRecognizer& recognizer) {
    if (configuration_.direction == MFSwipeDirectionNone || !configurator_) return;
    const tv::TVPoint location = recognizer.locationInView(recognizer.view().get());
    bool agreed = false;
    if (recognizer.state() == tv::TVGestureRecognizerState::Began)
        agreed = configurator_->touchAtLocationShouldDismissSwipedItemIsTouchUp(location, false);
    else if (recognizer.state() == tv::TVGestureRecognizerState::Ended)
        agreed = configurator_->touchAtLocationShouldDismissSwipedItemIsTouchUp(location, true);
    if (!agreed) return;
    _moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(0, true, kStiffness);
    std::weak_ptr<bool> alive = alive_;
    // The spring back is sent at once and the reset 80 ms later; until then the direction,
    // thresholds and resting offset stay as they were for the open item.
    dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(80), [this, alive] {
        if (alive.lock()) _clearSwipeInfo();
    });
}

MFSwipeInfo MFSwipeHandler::_currentSwipeInfoWithTargetOffsetAnimatedUsingSpringWithStiffness(double o, bool animated,
                                                                                             double k) {
    MFSwipeInfo info;
    info.direction = configuration_.direction;
    info.state = state_;
    info.animated = animated;
    auto item = configurator_ ? configurator_->swipedItemView() : nullptr;
    // Without an item the offset, velocity and stiffness stay 0, whatever target was asked for.
    if (!item) return info;
    const double w = item->frame().width();
    // Where the item shows, which is mid-spring when a swipe catches it.
    const double p = configurator_->presentationCenterXOfItem(*item);
    const double vx = pan_->velocityInView(pan_->view().get()).x;
    // The way still to go for the item's centre, taking its left edge to rest at 0. At width 400,
    // centre 200 and target -80 it is 200 - 80 - 200 = -80, so a pan velocity of -400 gives 5.
    // Near 0 the division would blow up, and the velocity is set to 0 instead.
    const double distance = w * 0.5 + o - p;
    info.offset = o;
    info.initialVelocity = std::abs(distance) > kSingleFloatEpsilon ? vx / distance : 0;
    info.stiffness = k;
    return info;
}

void MFSwipeHandler::_moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(double offset, bool animated, double stiffness) {
    auto info = _currentSwipeInfoWithTargetOffsetAnimatedUsingSpringWithStiffness(offset, animated, stiffness);
    if (configurator_) configurator_->swipeHandlerDidGenerateSwipeWithInfo(*this, info);
}

// Resets the figures before telling the configurator, which so finds the handler at rest. The item
// is not moved; callers that want it closed send that move first.
void MFSwipeHandler::_clearSwipeInfo() {
    configuration_ = {};
    state_ = MFSwipeStateNormal;
    initialTranslation_ = 0;
    confirmationTranslationAdjustment_ = 0;
    dismissal_->setEnabled(false);
    if (configurator_) configurator_->swipeHandlerDidEndSwipe(*this);
}

void MFSwipeHandler::deactivateFeedback() {
    if (feedback_) feedback_->deactivate();
}

} // namespace tessel::quillon
