// The swipe menu's dismissal tap: a touch that comes up in place, one that
// wanders, and the list's delegate refusing a touch.
#include "mail/app/conversation/mf_swipe_dismissal_gesture_recognizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using tv::TVGestureRecognizerState;
using tv::TVPoint;

// Drives a recognizer with one touch, its location in window coordinates
// (the recognizer is not attached to a view).
struct Finger {
    // One touch object lasts as long as the Finger, so each call hands over the same pointer and
    // only the location changes between steps.
    tv::TVTouchPtr touch = std::make_shared<tv::TVTouch>();
    tv::TVEvent event;
    std::vector<tv::TVTouchPtr> touches() { return {touch}; }
    void at(TVPoint p) { touch->windowLocation_ = p; }
};

struct Step {
    enum Kind { Down, Move, Up, Cancel } kind;
    TVPoint at;
};

struct DismissalCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<TVGestureRecognizerState> reported;
};

TEST(SwipeDismissalGestureRecognizer, TapsAndWanderingTouches) {
    using S = TVGestureRecognizerState;
    // The limit holds for each axis on its own and includes its end. A move from (50, 50) to (60,
    // 40) is 10 points in x and 10 in y, about 14.1 in a straight line, and still ends as a tap,
    // while 10.5 in one axis cancels.
    const DismissalCase cases[] = {
        {"tap in place", {{Step::Down, {50, 50}}, {Step::Up, {50, 50}}}, {S::Began, S::Ended}},
        {"exactly ten points stays", {{Step::Down, {50, 50}}, {Step::Move, {60, 40}}, {Step::Up, {60, 40}}},
         {S::Began, S::Changed, S::Ended}},
        {"ten and a half across", {{Step::Down, {50, 50}}, {Step::Move, {60.5, 50}}, {Step::Up, {60.5, 50}}},
         {S::Began, S::Cancelled}},
        {"ten and a half down", {{Step::Down, {50, 50}}, {Step::Move, {50, 39.5}}}, {S::Began, S::Cancelled}},
        {"system cancel", {{Step::Down, {50, 50}}, {Step::Cancel, {50, 50}}}, {S::Began, S::Cancelled}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<S> reported;
        // The action runs for each state the recognizer reports, not just at the end, so the list
        // it fills is the history of the whole touch.
        auto recognizer = std::make_shared<MFSwipeDismissalGestureRecognizer>(
            [&](tv::TVGestureRecognizer& g) { reported.push_back(g.state()); });
        EXPECT_EQ(recognizer->allowableMovement(), 10.0);
        Finger finger;
        for (const auto& step : c.steps) {
            finger.at(step.at);
            switch (step.kind) {
            case Step::Down: recognizer->touchesBegan(finger.touches(), finger.event); break;
            case Step::Move: recognizer->touchesMoved(finger.touches(), finger.event); break;
            case Step::Up: recognizer->touchesEnded(finger.touches(), finger.event); break;
            case Step::Cancel: recognizer->touchesCancelled(finger.touches(), finger.event); break;
            }
        }
        // An Up after the cancelling move adds no report: "ten and a half across" sends three
        // steps and expects two states.
        EXPECT_EQ(reported, c.reported);
        // The starting point outlives the end or the cancellation of the touch. It goes back to
        // zero with reset, which also makes the recognizer Possible again.
        EXPECT_EQ(recognizer->originalTouchPoint(), c.steps.front().at);
        recognizer->reset();
        EXPECT_EQ(recognizer->originalTouchPoint(), (TVPoint{0, 0}));
        EXPECT_EQ(recognizer->state(), S::Possible);
    }
}

// The list's delegate decides whether a touch there closes the menu.
TEST(SwipeDismissalGestureRecognizer, DelegateRefusalFailsTheTouch) {
    struct Refuse : tv::TVGestureRecognizerDelegate {
        int asked = 0;
        bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer&) override {
            ++asked;
            return false;
        }
    };
    auto delegate = std::make_shared<Refuse>();
    int actions = 0;
    auto recognizer = std::make_shared<MFSwipeDismissalGestureRecognizer>([&](tv::TVGestureRecognizer&) { ++actions; });
    recognizer->setDelegate(delegate);
    Finger finger;
    finger.at({5, 5});
    recognizer->touchesBegan(finger.touches(), finger.event);
    recognizer->touchesEnded(finger.touches(), finger.event);
    // One touch puts the question once, though both the down and the up pass through the
    // recognizer. The refusal leaves it Failed, so not even a Began reaches the action.
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(recognizer->state(), TVGestureRecognizerState::Failed);
}

// A tap that closes the menu is the recognizer's alone: the row under it
// is not touched; a touch that wanders reaches the row whole.
TEST(SwipeDismissalGestureRecognizer, TheRowsUnderATapGetItOnlyWhenItIsNoDismissal) {
    // The overrides only note the call and do not pass it to the base class. Cancellation is not
    // recorded, so a cancelled touch would show as a missing "ended".
    struct Row : tv::TVView {
        using tv::TVView::TVView;
        void touchesBegan(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) override { seen.push_back("began"); }
        void touchesMoved(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) override { seen.push_back("moved"); }
        void touchesEnded(const std::vector<tv::TVTouchPtr>&, const tv::TVEvent&) override { seen.push_back("ended"); }
        std::vector<std::string> seen;
    };
    runloop::RunLoop::setMainThread();
    // Window and row share one frame at the origin, so a point means the same in both.
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 320, 480));
    auto row = std::make_shared<Row>(tv::TVRect(0, 0, 320, 480));
    window->addSubview(row);
    window->makeKeyAndVisible();
    int dismissals = 0;
    auto recognizer = std::make_shared<MFSwipeDismissalGestureRecognizer>([&](tv::TVGestureRecognizer& g) {
        // The action also runs for Began and Changed; counting Ended alone gives one per completed
        // tap.
        if (g.state() == TVGestureRecognizerState::Ended) ++dismissals;
    });
    // As the list's swipe handler installs it.
    recognizer->setCancelsTouchesInView(false);
    row->addGestureRecognizer(recognizer);
    tv::TVEventInjector inject(window);
    inject.tap({50, 50});
    inject.flush();
    EXPECT_EQ(dismissals, 1);
    // Not even a "began" may arrive, although cancelling touches in the view is switched off: the
    // touch has to be held back while it can still be a dismissal.
    EXPECT_TRUE(row->seen.empty());

    auto touch = inject.touchDown({50, 50});
    // Thirty points across is past the limit of 10, so the recognizer gives up and the count stays
    // at the 1 from the tap before.
    inject.touchMove(touch, {80, 50});
    inject.touchUp(touch);
    inject.flush();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(row->seen, (std::vector<std::string>{"began", "moved", "ended"}));
}

} // namespace
} // namespace tessel::quillon
