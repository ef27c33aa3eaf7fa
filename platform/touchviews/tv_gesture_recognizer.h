// Gesture recognizers fed by the window with the touches of their view.
#pragma once

#include "platform/touchviews/tv_responder.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessel::runloop { class Timer; }

namespace tessel::tv {

class TVView;

enum class TVGestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
constexpr TVGestureRecognizerState TVGestureRecognizerStateRecognized = TVGestureRecognizerState::Ended;

class TVGestureRecognizer;

class TVGestureRecognizerDelegate {
public:
    virtual ~TVGestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(TVGestureRecognizer&) { return true; }
    virtual bool gestureRecognizerShouldReceiveTouch(TVGestureRecognizer&, const TVTouch&) { return true; }

    // Recognition is exclusive (tv_gesture_exclusion.h): once one recognizer
    // of a touch begins or recognizes, the others fail, unless the delegate
    // of either answers that the two may recognize together.
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const TVGestureRecognizer&,
                                                                                    const TVGestureRecognizer&) const {
        return false;
    }
    // The first recognizer waits for the other to fail before it begins.
    virtual bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(const TVGestureRecognizer&,
                                                                         const TVGestureRecognizer&) const {
        return false;
    }
    // The other recognizer waits for the first to fail; the private form is
    // asked as well.
    virtual bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(const TVGestureRecognizer&,
                                                                           const TVGestureRecognizer&) const {
        return false;
    }
    virtual bool _gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(const TVGestureRecognizer&,
                                                                            const TVGestureRecognizer&) const {
        return false;
    }
};

class TVGestureRecognizer : public std::enable_shared_from_this<TVGestureRecognizer> {
public:
    using Action = std::function<void(TVGestureRecognizer&)>;
    explicit TVGestureRecognizer(Action action = {});
    virtual ~TVGestureRecognizer();
    void addTarget(Action action) { actions_.push_back(std::move(action)); }

    TVGestureRecognizerState state() const { return state_; }
    std::shared_ptr<TVView> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    // When true (the default), a recognized gesture cancels the touches in
    // the view, so the view's own touch handling sees touchesCancelled.
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    // Delayed touches reach the view only once the recognizer fails (or is
    // cancelled, or the touch ends while it has not begun); when it
    // recognizes, the view never sees them (a view that saw the touch
    // begin hears touchesCancelled). Began: the whole touch waits from its
    // start; Ended: its end waits.
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool d) { delaysTouchesBegan_ = d; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool d) { delaysTouchesEnded_ = d; }
    void setDelegate(std::weak_ptr<TVGestureRecognizerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TVGestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    TVPoint locationInView(const TVView* view) const;
    size_t numberOfTouches() const { return touches_.size(); }

    // Fed by the window.
    virtual void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void reset();

    // ---- Exclusion (tv_gesture_exclusion.cpp) ----
    // This recognizer begins only once `other` has failed, and fails when
    // `other` begins or recognizes.
    void requireGestureRecognizerToFail(const std::shared_ptr<TVGestureRecognizer>& other);
    // Whether this recognizer, beginning, makes `other` fail, and whether
    // `other`, beginning, makes this one fail (both must agree).
    virtual bool canPreventGestureRecognizer(const TVGestureRecognizer&) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const TVGestureRecognizer&) const { return true; }
    // Failure requirements a subclass states for itself.
    virtual bool shouldRequireFailureOfGestureRecognizer(const TVGestureRecognizer&) const { return false; }
    virtual bool shouldBeRequiredToFailByGestureRecognizer(const TVGestureRecognizer&) const { return false; }

    // Toolkit internals.
    void setView_(const std::shared_ptr<TVView>& v) { view_ = v; }
    const std::vector<TVTouchPtr>& trackedTouches_() const { return touches_; }
    bool requiresFailureOfExplicitly_(const TVGestureRecognizer& other) const;
    // The state it moves to once the recognizers it waits for have failed.
    const std::optional<TVGestureRecognizerState>& pendingState_() const { return pending_; }
    // Fails it (an exclusion or the end of its touches), then lets those
    // waiting for it go on.
    void failForExclusion_();
    // Tries the waiting transition again.
    void resumePending_();

protected:
    // Moves to `s`, asks the delegate before Began/Ended-from-Possible,
    // and sends the actions for Began, Changed, Ended and Cancelled.
    void setState(TVGestureRecognizerState s);
    std::vector<TVTouchPtr> touches_;

private:
    std::vector<Action> actions_;
    TVGestureRecognizerState state_ = TVGestureRecognizerState::Possible;
    std::optional<TVGestureRecognizerState> pending_;
    std::vector<std::weak_ptr<TVGestureRecognizer>> requiredToFail_;
    std::weak_ptr<TVView> view_;
    std::weak_ptr<TVGestureRecognizerDelegate> delegate_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    bool delaysTouchesEnded_ = false;
};
using TVGestureRecognizerPtr = std::shared_ptr<TVGestureRecognizer>;

// Toolkit internals, for the window: what becomes of a touch's phase once
// its recognizers have seen it, as far as those that delay touches decide.
enum class TVTouchDelivery { Deliver, Hold, Drop };
TVTouchDelivery TVTouchDeliveryFor_(const TVTouch& touch, const std::vector<TVGestureRecognizerPtr>& recognizers);

// Recognized when `numberOfTapsRequired` touches end within 10 points of
// where they began.
class TVTapGestureRecognizer : public TVGestureRecognizer {
public:
    using TVGestureRecognizer::TVGestureRecognizer;
    unsigned numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(unsigned n) { taps_ = n ? n : 1; }
    void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;

private:
    unsigned taps_ = 1;
    TVPoint start_;
};

// Begins when a touch stays down for `minimumPressDuration` seconds (a
// main run loop timer) without moving more than `allowableMovement`.
class TVLongPressGestureRecognizer : public TVGestureRecognizer {
public:
    using TVGestureRecognizer::TVGestureRecognizer;
    ~TVLongPressGestureRecognizer() override;
    double minimumPressDuration() const { return duration_; }
    void setMinimumPressDuration(double d) { duration_ = d; }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double m) { movement_ = m; }
    void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void reset() override;

private:
    void stopTimer_();
    double duration_ = 0.5;
    double movement_ = 10;
    TVPoint start_;
    std::shared_ptr<runloop::Timer> timer_;
};

} // namespace tessel::tv
