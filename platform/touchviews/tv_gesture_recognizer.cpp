/*
 * Runs the state machine shared by touch recognizers, and the tap and long press built on it.
 * Touch methods collect touches and call setState, which is the gate: going from Possible to Began
 * or Ended asks the exclusion rules, then the delegate, and only then runs the actions. A
 * recognizer told to wait stays Possible and keeps the wanted state in pending_ until
 * resumePending_ tries again. Touches stay collected until reset, which makes the recognizer ready
 * for the next sequence.
 */
#include "platform/touchviews/tv_gesture_recognizer.h"

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_gesture_exclusion.h"
#include "platform/touchviews/tv_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessel::tv {

namespace {
double distance(TVPoint a, TVPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

TVGestureRecognizer::TVGestureRecognizer(Action action) {
    if (action) actions_.push_back(std::move(action));
}

TVGestureRecognizer::~TVGestureRecognizer() = default;

void TVGestureRecognizer::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    if (!e) {
        // Cancelled is sent before the reset clears the touches, so actions can still read a
        // location. A recognizer that is merely Possible is reset without running any action.
        if (state_ == TVGestureRecognizerState::Began || state_ == TVGestureRecognizerState::Changed)
            setState(TVGestureRecognizerState::Cancelled);
        reset();
    }
}

TVPoint TVGestureRecognizer::locationInView(const TVView* v) const {
    // The result is the mean of the tracked touches, x = 10 and x = 30 giving 20; without touches
    // it is the origin, which avoids dividing by zero.
    if (touches_.empty()) return {};
    double x = 0, y = 0;
    for (auto& t : touches_) {
        TVPoint p = t->locationInView(v);
        x += p.x;
        y += p.y;
    }
    return {x / double(touches_.size()), y / double(touches_.size())};
}

void TVGestureRecognizer::touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent&) {
    // A touch tracked twice would weigh double in the mean of locationInView.
    for (auto& t : touches)
        if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
}

void TVGestureRecognizer::touchesMoved(const std::vector<TVTouchPtr>&, const TVEvent&) {}

void TVGestureRecognizer::touchesEnded(const std::vector<TVTouchPtr>&, const TVEvent&) {}

void TVGestureRecognizer::touchesCancelled(const std::vector<TVTouchPtr>&, const TVEvent&) {
    // After Ended or Failed a cancelled touch changes nothing.
    if (state_ == TVGestureRecognizerState::Began || state_ == TVGestureRecognizerState::Changed)
        setState(TVGestureRecognizerState::Cancelled);
    else if (state_ == TVGestureRecognizerState::Possible)
        setState(TVGestureRecognizerState::Failed);
}

void TVGestureRecognizer::reset() {
    // Assigned directly and not through setState, so going back to Possible runs no action.
    state_ = TVGestureRecognizerState::Possible;
    pending_.reset();
    touches_.clear();
}

void TVGestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<TVGestureRecognizer>& other) {
    // Requiring its own failure would leave a recognizer waiting for itself.
    if (other && other.get() != this) requiredToFail_.push_back(other);
}

bool TVGestureRecognizer::requiresFailureOfExplicitly_(const TVGestureRecognizer& other) const {
    // An entry whose recognizer is gone locks to null and matches nothing, so it no longer holds
    // this one back.
    for (const auto& weak : requiredToFail_)
        if (weak.lock().get() == &other) return true;
    return false;
}

void TVGestureRecognizer::failForExclusion_() {
    if (state_ != TVGestureRecognizerState::Possible) return;
    setState(TVGestureRecognizerState::Failed);
}

void TVGestureRecognizer::resumePending_() {
    if (!pending_ || state_ != TVGestureRecognizerState::Possible) return;
    // Copied and cleared before setState, which may store a pending state again if another
    // required recognizer is still possible.
    const auto next = *pending_;
    pending_.reset();
    setState(next);
}

void TVGestureRecognizer::setState(TVGestureRecognizerState s) {
    // A recognizer that failed hears of nothing more until it is reset.
    if (state_ == TVGestureRecognizerState::Failed && s != TVGestureRecognizerState::Possible) return;
    // The delegate, the actions and the exclusion steps may release the last other reference, and
    // members are still used after them; this one lasts until the return. It is null when no
    // shared_ptr owns the recognizer.
    auto keep = weak_from_this().lock();
    // Going straight from Possible to Ended is how a tap recognizes; it passes the same gate as a
    // press that begins.
    bool starting = state_ == TVGestureRecognizerState::Possible &&
                    (s == TVGestureRecognizerState::Began || s == TVGestureRecognizerState::Ended);
    if (starting) {
        switch (TVGestureExclusionMayStart_(*this)) {
        case TVGestureStart::Wait: pending_ = s; return;
        // Failed is not a start, so the nested call takes the other branch below and wakes the
        // recognizers waiting for this one.
        case TVGestureStart::Prevented: setState(TVGestureRecognizerState::Failed); return;
        case TVGestureStart::Go: break;
        }
        pending_.reset();
        // Asked after the exclusion rules, so the delegate hears nothing about a gesture that is
        // prevented or still waiting.
        if (auto d = delegate_.lock(); d && !d->gestureRecognizerShouldBegin(*this)) {
            setState(TVGestureRecognizerState::Failed);
            return;
        }
        // Set before the neighbours are failed: their failures can resume waiting recognizers,
        // which must already see this one holding the touches.
        state_ = s;
        TVGestureExclusionDidStart_(*this);
    } else {
        state_ = s;
        if (s == TVGestureRecognizerState::Failed) {
            pending_.reset();
            // Failure returns before the actions, so they do not hear of it; only the neighbours
            // waiting for it do.
            TVGestureExclusionDidFail_(*this);
            return;
        }
    }
    if (s == TVGestureRecognizerState::Began || s == TVGestureRecognizerState::Changed ||
        s == TVGestureRecognizerState::Ended || s == TVGestureRecognizerState::Cancelled) {
        // Iterates over a copy, so an action may change the list of actions while it runs.
        auto actions = actions_;
        for (auto& a : actions)
            if (a) a(*this);
    }
}

// ---- tap ----

void TVTapGestureRecognizer::touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& e) {
    // Must come before the base class adds the touches, since the empty list is what marks the
    // first finger.
    if (touches_.empty() && !touches.empty()) start_ = touches.front()->locationInView(nullptr);
    TVGestureRecognizer::touchesBegan(touches, e);
}

void TVTapGestureRecognizer::touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent&) {
    if (state() != TVGestureRecognizerState::Possible) return;
    // A distance of exactly 10 still passes: a move by (6, 8) keeps the tap possible, one by (8,
    // 8), about 11.3, fails it.
    for (auto& t : touches)
        if (distance(t->locationInView(nullptr), start_) > 10) setState(TVGestureRecognizerState::Failed);
}

void TVTapGestureRecognizer::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent&) {
    if (state() != TVGestureRecognizerState::Possible || touches.empty()) return;
    const auto& t = touches.front();
    // The lift may bring a position that no move reported, so the distance is tested once more.
    if (distance(t->locationInView(nullptr), start_) > 10) {
        setState(TVGestureRecognizerState::Failed);
        return;
    }
    // Earlier taps of a multi-tap leave the recognizer possible; the
    // touch's tap count says how far the sequence got.
    if (t->tapCount() >= numberOfTapsRequired()) setState(TVGestureRecognizerState::Ended);
}

// ---- long press ----

TVLongPressGestureRecognizer::~TVLongPressGestureRecognizer() { stopTimer_(); }

void TVLongPressGestureRecognizer::stopTimer_() {
    // Does nothing without a timer, so each way out of a press can call it.
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void TVLongPressGestureRecognizer::touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& e) {
    // Read before the base class adds the touches; a second finger neither restarts the timer nor
    // moves the start point.
    bool first = touches_.empty();
    TVGestureRecognizer::touchesBegan(touches, e);
    if (!first || touches.empty() || state() != TVGestureRecognizerState::Possible) return;
    start_ = touches.front()->locationInView(nullptr);
    // The timer's callback holds the recognizer weakly, so a scheduled timer does not keep it
    // alive. shared_from_this needs a shared_ptr owner and throws without one.
    std::weak_ptr<TVGestureRecognizer> weak = shared_from_this();
    auto fire = runloop::Clock::now() +
                std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(duration_));
    timer_ = runloop::Timer::create(fire, runloop::Duration::zero(), [weak](runloop::Timer&) {
        auto g = std::static_pointer_cast<TVLongPressGestureRecognizer>(weak.lock());
        // The press may have failed, ended or been reset by the time the timer fires; it begins
        // only if still possible with a touch down.
        if (g && g->state() == TVGestureRecognizerState::Possible && g->numberOfTouches() > 0)
            g->setState(TVGestureRecognizerState::Began);
    });
    runloop::RunLoop::main().addTimer(timer_, runloop::kCommonModes);
}

void TVLongPressGestureRecognizer::touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent&) {
    if (touches.empty()) return;
    auto s = state();
    if (s == TVGestureRecognizerState::Possible) {
        // The distance limits only a press that has not begun; after that each move is reported as
        // Changed, however far it goes.
        if (distance(touches.front()->locationInView(nullptr), start_) > movement_) {
            stopTimer_();
            setState(TVGestureRecognizerState::Failed);
        }
    } else if (s == TVGestureRecognizerState::Began || s == TVGestureRecognizerState::Changed) {
        setState(TVGestureRecognizerState::Changed);
    }
}

void TVLongPressGestureRecognizer::touchesEnded(const std::vector<TVTouchPtr>&, const TVEvent&) {
    // A lift before the timer fires fails the press, which wakes recognizers waiting for that
    // failure; a lift after it has begun ends it.
    stopTimer_();
    auto s = state();
    if (s == TVGestureRecognizerState::Began || s == TVGestureRecognizerState::Changed)
        setState(TVGestureRecognizerState::Ended);
    else if (s == TVGestureRecognizerState::Possible)
        setState(TVGestureRecognizerState::Failed);
}

void TVLongPressGestureRecognizer::touchesCancelled(const std::vector<TVTouchPtr>& t, const TVEvent& e) {
    stopTimer_();
    TVGestureRecognizer::touchesCancelled(t, e);
}

void TVLongPressGestureRecognizer::reset() {
    // Otherwise a timer left from this press could fire during the next one, find a touch down and
    // begin it too early.
    stopTimer_();
    TVGestureRecognizer::reset();
}

} // namespace tessel::tv
