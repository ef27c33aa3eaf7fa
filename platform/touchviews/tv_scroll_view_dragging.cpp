// A scroll view's own pan: the finger moves the content within its range;
// past an end a bouncing view follows by a share of the move and springs
// back when the finger lifts, one that does not bounce stops there. A
// flick goes on for a fixed share of its speed on the next turn of the
// main run loop (stopping at the ends) and then ends.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_text_field.h"

#include <algorithm>
#include <cmath>

namespace tessel::tv {

namespace {
// Below this speed (points per second) a drag stops with the finger.
constexpr double kFlickSpeed = 250;
// How far a flick carries on, in seconds of its speed at lift-off.
constexpr double kFlickCarry = 0.2;
// Past an end the content follows this share of the finger's move.
constexpr double kBounceShare = 0.5;
// The spring back to the end when the finger lifts past it.
constexpr double kBounceBackDuration = 0.4;

void dismissKeyboard() {
    if (auto* keyboard = TVKeyboard::activeKeyboard())
        if (auto field = keyboard->textField()) field->resignFirstResponder();
}

// Whether a point of the window lies on the keyboard (which stands at the
// bottom of the screen while it is shown).
bool overKeyboard(TVPoint windowPoint) {
    auto* keyboard = TVKeyboard::activeKeyboard();
    if (!keyboard || keyboard->inputViewHeight() <= 0) return false;
    return windowPoint.y >= TVScreen::mainScreen().bounds().height() - keyboard->inputViewHeight();
}
} // namespace

struct TVScrollView::Dragging : TVGestureRecognizerDelegate {
    explicit Dragging(TVScrollView* owner) : view(owner) {}
    ~Dragging() override {
        if (flick) flick->invalidate();
    }

    // Only a mostly vertical move over content that can scroll drags it;
    // others are left to the recognizers and views under the finger.
    bool gestureRecognizerShouldBegin(TVGestureRecognizer& g) override {
        auto& p = static_cast<TVPanGestureRecognizer&>(g);
        const TVPoint t = p.translationInView(view);
        const bool scrolls = maxOffsetY() > minOffsetY() || (view->bounces() && view->alwaysBounceVertical());
        return view->isScrollEnabled() && std::abs(t.y) >= std::abs(t.x) && scrolls;
    }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const TVGestureRecognizer& own,
                                                                            const TVGestureRecognizer& other) const override {
        return view->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(own, other);
    }
    double minOffsetY() const { return view->minimumContentOffsetY_(); }
    double maxOffsetY() const { return view->maximumContentOffsetY_(); }
    void setOffsetY(double y) {
        TVPoint o = view->contentOffset();
        o.y = std::clamp(y, minOffsetY(), maxOffsetY());
        view->setContentOffset(o);
    }
    // Where the finger puts the content: past an end, a share of the way.
    void dragOffsetY(double y) {
        if (!view->bounces()) return setOffsetY(y);
        const double lo = minOffsetY(), hi = maxOffsetY();
        if (y < lo) y = lo - (lo - y) * kBounceShare;
        else if (y > hi) y = hi + (y - hi) * kBounceShare;
        TVPoint o = view->contentOffset();
        o.y = y;
        view->setContentOffset(o);
    }
    void springBack(double rest);
    void endDecelerating();

    TVScrollView* view;
    std::shared_ptr<TVPanGestureRecognizer> pan;
    std::shared_ptr<runloop::Timer> flick;
    // Which spring back is the current one (a finger may catch it).
    uint64_t springGeneration = 0;
    double startY = 0;
};

void TVScrollView::Dragging::springBack(double rest) {
    const uint64_t generation = ++springGeneration;
    view->setScrollState_(true, view->isBouncingHorizontally(), true);
    std::weak_ptr<Dragging> weak = view->drag_;
    TVScrollView* v = view;
    TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        kBounceBackDuration, 0, 1, 0, 0, [v, rest] { v->setContentOffset({v->contentOffset().x, rest}); },
        [weak, generation](bool) {
            auto d = weak.lock();
            if (!d || d->springGeneration != generation) return;
            auto keepView = d->view->sharedView();
            d->endDecelerating();
        });
}

void TVScrollView::Dragging::endDecelerating() {
    if (flick) flick->invalidate();
    flick.reset();
    ++springGeneration;
    if (!view->isDecelerating()) return;
    view->setScrollState_(false, view->isBouncingHorizontally(), false);
    if (auto d = view->scrollDelegate()) d->scrollViewDidEndDecelerating(*view);
}

std::shared_ptr<TVGestureRecognizer> TVScrollView::panGestureRecognizer() {
    if (drag_) return drag_->pan;
    drag_ = std::make_shared<Dragging>(this);
    std::weak_ptr<Dragging> weak = drag_;
    drag_->pan = std::make_shared<TVPanGestureRecognizer>([weak](TVGestureRecognizer& g) {
        auto drag = weak.lock();
        if (!drag) return;
        auto keep = drag->view->sharedView();
        auto& pan = static_cast<TVPanGestureRecognizer&>(g);
        TVScrollView& view = *drag->view;
        const TVPoint t = pan.translationInView(&view);
        switch (g.state()) {
        case TVGestureRecognizerState::Began: {
            // A finger that catches a flick stops it first.
            drag->endDecelerating();
            drag->startY = view.contentOffset().y;
            view.dragging_ = true;
            view.setTracking_(true);
            if (view.keyboardDismissMode_ == TVScrollViewKeyboardDismissMode::OnDrag) dismissKeyboard();
            if (auto d = view.scrollDelegate()) d->scrollViewWillBeginDragging(view);
            drag->dragOffsetY(drag->startY - t.y);
            break;
        }
        case TVGestureRecognizerState::Changed:
            view.setTracking_(true, -pan.velocityInView(&view).y);
            drag->dragOffsetY(drag->startY - t.y);
            break;
        case TVGestureRecognizerState::Ended:
        case TVGestureRecognizerState::Cancelled: {
            const bool ended = g.state() == TVGestureRecognizerState::Ended;
            const double speed = ended ? -pan.velocityInView(&view).y : 0;
            const double y = view.contentOffset().y;
            const double rest = std::clamp(y, drag->minOffsetY(), drag->maxOffsetY());
            // Let go past an end: the content springs back instead of flicking.
            const bool bounceBack = rest != y;
            const bool decelerate = bounceBack || (std::abs(speed) >= kFlickSpeed && ((speed > 0 && y < drag->maxOffsetY()) ||
                                                                                     (speed < 0 && y > drag->minOffsetY())));
            view.dragging_ = false;
            view.setTracking_(false);
            if (ended && view.keyboardDismissMode_ == TVScrollViewKeyboardDismissMode::Interactive &&
                overKeyboard(pan.locationInView(nullptr)))
                dismissKeyboard();
            if (decelerate)
                view.setScrollState_(true, view.isBouncingHorizontally(), view.isBouncingVertically());
            if (auto d = view.scrollDelegate()) d->scrollViewDidEndDraggingWillDecelerate(view, decelerate);
            if (bounceBack) {
                drag->springBack(rest);
                break;
            }
            if (!decelerate) break;
            drag->flick = runloop::Timer::create(runloop::Clock::now(), runloop::Duration::zero(),
                                                 [weak, target = y + speed * kFlickCarry](runloop::Timer&) {
                                                     auto d = weak.lock();
                                                     if (!d || !d->view->isDecelerating()) return;
                                                     auto keepView = d->view->sharedView();
                                                     d->setOffsetY(target);
                                                     d->endDecelerating();
                                                 });
            runloop::RunLoop::main().addTimer(drag->flick, runloop::kCommonModes);
            break;
        }
        default:
            break;
        }
    });
    drag_->pan->setDelegate(drag_);
    return drag_->pan;
}

void TVScrollView::didMoveToWindow() {
    TVView::didMoveToWindow();
    if (window() && !drag_) addGestureRecognizer(panGestureRecognizer());
    addPinchIfZoomable_();
}

} // namespace tessel::tv
