/*
 * Settles which of the recognizers sharing touches may recognize. One that wants to leave Possible
 * asks for a verdict, reached by looking at its neighbours through the touches it tracks. If it
 * goes ahead, the neighbours that lose to it are failed, and a failure in turn wakes those that
 * were waiting with a pending state, which then ask again. Nothing is stored here; the state lives
 * in the recognizers and touches.
 */
#include "platform/touchviews/tv_gesture_exclusion.h"

#include "platform/touchviews/tv_responder.h"

#include <algorithm>

namespace tessel::tv {

namespace {

using State = TVGestureRecognizerState;

// Every other recognizer fed with any touch `g` tracks, each once.
std::vector<TVGestureRecognizerPtr> neighbours(const TVGestureRecognizer& g) {
    std::vector<TVGestureRecognizerPtr> out;
    for (const auto& touch : g.trackedTouches_()) {
        if (!touch) continue;
        // Touches refer to their recognizers weakly, so one that is gone is skipped. The result
        // holds strong references, which keep the neighbours alive while later callbacks run.
        // Recognizers sharing two touches meet twice, hence the search.
        for (const auto& weak : touch->gestureRecognizers_) {
            auto other = weak.lock();
            if (!other || other.get() == &g) continue;
            if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
        }
    }
    return out;
}

// Begun, under way, or recognized at once: it holds the touches.
bool holdsTouches(const TVGestureRecognizer& g) {
    const auto s = g.state();
    // Ended counts until the reset, so a tap that has recognized still holds off others on its
    // touches.
    return s == State::Began || s == State::Changed || s == State::Ended;
}

// Consent to recognize together from either delegate rules prevention out; otherwise both the
// winner and the other recognizer must accept it.
bool prevents(const TVGestureRecognizer& winner, const TVGestureRecognizer& other) {
    return !TVGestureRecognizersMayRecognizeTogether_(winner, other) && winner.canPreventGestureRecognizer(other) &&
           other.canBePreventedByGestureRecognizer(winner);
}

} // namespace

bool TVGestureRecognizersMayRecognizeTogether_(const TVGestureRecognizer& a, const TVGestureRecognizer& b) {
    if (auto d = a.delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b))
        return true;
    auto d = b.delegate();
    return d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(b, a);
}

bool TVGestureRecognizerRequiresFailure_(const TVGestureRecognizer& waiting, const TVGestureRecognizer& other) {
    // One yes is enough, whichever side it comes from. The order of the arguments matters: the
    // waiting side is asked whether it requires the failure, the other side whether it must be the
    // one to fail.
    if (waiting.requiresFailureOfExplicitly_(other) || waiting.shouldRequireFailureOfGestureRecognizer(other) ||
        other.shouldBeRequiredToFailByGestureRecognizer(waiting))
        return true;
    if (auto d = waiting.delegate(); d && d->gestureRecognizerShouldRequireFailureOfGestureRecognizer(waiting, other))
        return true;
    auto d = other.delegate();
    return d && (d->gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(other, waiting) ||
                 d->_gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(other, waiting));
}

bool TVGestureRecognizerReceivesTouch_(TVGestureRecognizer& g, const TVTouch& touch) {
    auto d = g.delegate();
    return !d || d->gestureRecognizerShouldReceiveTouch(g, touch);
}

TVGestureStart TVGestureExclusionMayStart_(const TVGestureRecognizer& starting) {
    const auto others = neighbours(starting);
    bool wait = false;
    for (const auto& other : others) {
        if (holdsTouches(*other)) {
            // A required recognizer that already holds the touches means refusal, not a wait.
            // Refusal returns at once, while a wait is only noted, since a later neighbour may
            // still prevent the start.
            if (prevents(*other, starting) || TVGestureRecognizerRequiresFailure_(starting, *other))
                return TVGestureStart::Prevented;
        } else if (other->state() == State::Possible && TVGestureRecognizerRequiresFailure_(starting, *other)) {
            wait = true;
        }
    }
    // A required recognizer that shares no touch with this one never sees
    // these touches: as good as failed.
    return wait ? TVGestureStart::Wait : TVGestureStart::Go;
}

void TVGestureExclusionDidStart_(TVGestureRecognizer& started) {
    // Failing the neighbours can run callbacks that drop the last other reference; this one keeps
    // the recognizer alive until the return.
    auto keep = started.weak_from_this().lock();
    for (const auto& other : neighbours(started)) {
        // Tested afresh on each pass, because failing one neighbour may have resumed or failed
        // another.
        if (other->state() != State::Possible) continue;
        if (TVGestureRecognizerRequiresFailure_(*other, started) || prevents(started, *other)) other->failForExclusion_();
    }
}

void TVGestureExclusionDidFail_(TVGestureRecognizer& failed) {
    auto keep = failed.weak_from_this().lock();
    for (const auto& other : neighbours(failed))
        if (other->state() == State::Possible && other->pendingState_()) other->resumePending_();
}

void TVGestureExclusionTouchEnded_(const std::vector<TVGestureRecognizerPtr>& recognizers) {
    // Those without a pending state fail first, and each failure may already wake a waiter: a
    // single tap waiting for a double tap goes ahead here.
    for (const auto& g : recognizers)
        if (g->state() == State::Possible && !g->pendingState_()) g->failForExclusion_();
    // Any still waiting waited for one that holds no touch of these.
    for (const auto& g : recognizers)
        if (g->state() == State::Possible && g->pendingState_()) g->resumePending_();
}

} // namespace tessel::tv
