// The swipe menu's dismissal tap: a touch that comes up in place, one that
// wanders, and the list's delegate refusing a touch.
#include "mail/app/list/mf_swipe_dismissal_gesture_recognizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessel::quillon {
namespace {

using tv::TVGestureRecognizerState;
using tv::TVPoint;

// Drives a recognizer with one touch, its location in window coordinates
// (the recognizer is not attached to a view).
struct Finger {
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
        EXPECT_EQ(reported, c.reported);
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
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(recognizer->state(), TVGestureRecognizerState::Failed);
}

} // namespace
} // namespace tessel::quillon
