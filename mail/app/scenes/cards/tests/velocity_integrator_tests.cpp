// The card drag's velocity window and the swipe menu's dismissal tap.
#include "mail/app/scenes/cards/mf_swipe_dismissal_gesture_recognizer.h"
#include "mail/app/scenes/cards/mf_velocity_integrator.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessel::quillon {
namespace {

using tv::TVGestureRecognizerState;
using tv::TVPoint;

struct FakeClock {
    double now = 100.0;
    MFVelocityClock clock() {
        return [this] { return now; };
    }
};

struct WindowCase {
    const char* name;
    std::vector<TVPoint> points; // one per step
    double step;                 // seconds between samples
    double afterLast;            // seconds from the last sample to the read
    size_t samples;
    MFVector velocity;
    MFVector offset;
};

TEST(VelocityIntegrator, WindowsAndVelocities) {
    std::vector<TVPoint> many;
    for (int i = 0; i < 25; ++i) many.push_back({0, double(i * 10)});
    const WindowCase cases[] = {
        {"empty", {}, 0.1, 0.0, 0, {0, 0}, {0, 0}},
        {"one sample", {{10, 10}}, 0.1, 1.0, 1, {0, 0}, {0, 0}},
        // Two samples 0.1 s apart read at once: 10 pt over 0.1 s. The first
        // sample has no predecessor, so only the second step counts.
        {"two samples", {{0, 0}, {0, 10}}, 0.1, 0.0, 2, {0, 100}, {0, 10}},
        // Near-duplicates refresh the last sample only.
        // The oldest sample was refreshed at 0.1 s, so 20 pt over 0.2 s.
        {"duplicates kept out", {{0, 0}, {4, 4}, {0, 20}, {4.9, 24.9}}, 0.1, 0.0, 2, {0, 100}, {0, 20}},
        {"exactly five counts", {{0, 0}, {5, 0}}, 0.5, 0.0, 2, {10, 0}, {5, 0}},
        // 25 samples: the window holds the last 20 (y = 50 .. 240); its
        // total is the last point minus the one before the oldest (240 - 40).
        {"window of twenty", many, 0.01, 0.0, 20, {0, 200 / 0.19}, {0, 240}},
        // The finger stops: the oldest timestamp ages and the velocity falls.
        {"held still decays", {{0, 0}, {0, 50}}, 0.1, 0.9, 2, {0, 50.0}, {0, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MFVelocityIntegrator integrator(clock.clock());
        for (size_t i = 0; i < c.points.size(); ++i) {
            if (i) clock.now += c.step;
            integrator.addTouchLocation(c.points[i]);
        }
        clock.now += c.afterLast;
        EXPECT_EQ(integrator.samples().size(), c.samples);
        EXPECT_NEAR(integrator.velocity().dx, c.velocity.dx, 1e-6);
        EXPECT_NEAR(integrator.velocity().dy, c.velocity.dy, 1e-6);
        EXPECT_NEAR(integrator.offset().dx, c.offset.dx, 1e-9);
        EXPECT_NEAR(integrator.offset().dy, c.offset.dy, 1e-9);
    }
}

TEST(VelocityIntegrator, SameInstantGivesNoVelocity) {
    FakeClock clock;
    MFVelocityIntegrator integrator(clock.clock());
    integrator.addTouchLocation({0, 0});
    integrator.addTouchLocation({0, 40});
    EXPECT_EQ(integrator.velocity(), (MFVector{0, 0}));
}

TEST(VelocityIntegrator, DuplicateRefreshesTimestampOnly) {
    FakeClock clock;
    MFVelocityIntegrator integrator(clock.clock());
    integrator.addTouchLocation({10, 10});
    clock.now += 2;
    integrator.addTouchLocation({12, 13});
    ASSERT_EQ(integrator.samples().size(), 1u);
    EXPECT_EQ(integrator.samples().front()->timestamp(), clock.now);
    EXPECT_EQ(integrator.samples().front()->point(), (TVPoint{10, 10}));
    EXPECT_EQ(integrator.totalTranslation(), (MFVector{0, 0}));
}

TEST(VelocityIntegrator, ResetStartsOver) {
    FakeClock clock;
    MFVelocityIntegrator integrator(clock.clock());
    integrator.addTouchLocation({0, 0});
    clock.now += 0.1;
    integrator.addTouchLocation({0, 100});
    integrator.reset();
    EXPECT_EQ(integrator.offset(), (MFVector{0, 0}));
    EXPECT_EQ(integrator.velocity(), (MFVector{0, 0}));
    EXPECT_EQ(integrator.totalTranslation(), (MFVector{0, 0}));
    // The offset now measures from the first location after the reset, and
    // the step from the old samples is not carried over.
    integrator.addTouchLocation({0, 300});
    EXPECT_EQ(integrator.velocity(), (MFVector{0, 0}));
    clock.now += 0.5;
    integrator.addTouchLocation({0, 320});
    EXPECT_EQ(integrator.offset(), (MFVector{0, 20}));
    EXPECT_NEAR(integrator.velocity().dy, 40.0, 1e-9);
}

TEST(VelocityIntegratorDataPoint, TranslationDistinctnessAndDescription) {
    FakeClock clock;
    auto first = _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample({3, 4}, nullptr, clock.clock());
    EXPECT_EQ(first->translation(), (MFVector{0, 0}));
    auto second = _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample({10, -6}, first, clock.clock());
    EXPECT_EQ(second->translation(), (MFVector{7, -10}));
    EXPECT_TRUE(first->isSampleDistinctFromTouchLocation({8, 4}));
    EXPECT_TRUE(first->isSampleDistinctFromTouchLocation({3, -1}));
    EXPECT_FALSE(first->isSampleDistinctFromTouchLocation({7.9, 8.9}));
    EXPECT_NE(second->description().find("translation: 7,-10 point: {10, -6}"), std::string::npos)
        << second->description();
    _MFVelocityIntegratorDataPoint plain;
    EXPECT_EQ(plain.point(), (TVPoint{0, 0}));
    EXPECT_EQ(plain.translation(), (MFVector{0, 0}));
}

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
