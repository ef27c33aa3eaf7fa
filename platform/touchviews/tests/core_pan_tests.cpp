// The pan recognizer over injected touches: where it begins, its
// translation and velocity, and horizontal-only panning.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessel::tv {
namespace {

// Wires one pan recognizer to a view that fills its window. Each callback adds one entry to all
// three lists, so an index means the same callback in each of them.
struct PanFixture {
    PanFixture() {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<TVWindow>(TVRect(0, 0, 320, 480));
        view = std::make_shared<TVView>(TVRect(0, 0, 320, 480));
        window->addSubview(view);
        window->makeKeyAndVisible();
        // The block captures the fixture's address and reads its `pan` member, which is set only
        // once make_shared returns. That works because the block runs on touches, and it means a
        // fixture must not be copied or moved.
        pan = std::make_shared<TVPanGestureRecognizer>([this](TVGestureRecognizer& g) {
            states.push_back(g.state());
            translations.push_back(pan->translationInView(view.get()).x);
            velocities.push_back(pan->velocityInView(view.get()).x);
        });
        view->addGestureRecognizer(pan);
    }
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<TVView> view;
    std::shared_ptr<TVPanGestureRecognizer> pan;
    std::vector<TVGestureRecognizerState> states;
    std::vector<double> translations, velocities;
};

TEST(TVPanGestureRecognizerTest, BeginsPastItsHysteresisAndReportsTranslationAndVelocity) {
    PanFixture f;
    f.pan->_setHysteresis(25);
    TVEventInjector inject(f.window);
    auto touch = inject.touchDown({200, 100});
    // Five moves, to x = 190, 180, 170, 160 and 150, which are -10 to -50 from the touch at 200.
    for (double x = 190; x >= 150; x -= 10) inject.touchMove(touch, {x, 100});
    inject.touchUp(touch);
    inject.flush();
    // 10 and 20 points are within the hysteresis; 30 begins.
    ASSERT_EQ(f.states.size(), 4u);
    EXPECT_EQ(f.states[0], TVGestureRecognizerState::Began);
    EXPECT_EQ(f.translations[0], -30);
    EXPECT_EQ(f.states[1], TVGestureRecognizerState::Changed);
    // The last move, 150 - 200: translation counts from where the touch went down, not from where
    // the pan began.
    EXPECT_EQ(f.translations[2], -50);
    // The injector's touches are 10 ms apart: 10 points a step is 1,000 a second.
    EXPECT_NEAR(f.velocities[1], -1000, 1e-6);
    EXPECT_EQ(f.states[3], TVGestureRecognizerState::Ended);
    EXPECT_EQ(f.pan->state(), TVGestureRecognizerState::Possible) << "reset after the touch ended";
}

TEST(TVPanGestureRecognizerTest, WithVerticalPanningOffAMostlyVerticalMoveFails) {
    PanFixture f;
    f.pan->_setCanPanVertically(false);
    TVEventInjector inject(f.window);
    auto touch = inject.touchDown({100, 100});
    // 4 points across and 12 down, so mostly vertical.
    inject.touchMove(touch, {104, 112});
    // By now the touch is 50 points across and 12 down, but a recognizer that has failed stays
    // failed until the touch ends.
    inject.touchMove(touch, {150, 112});
    inject.touchUp(touch);
    inject.flush();
    EXPECT_TRUE(f.states.empty());
    // A mostly horizontal one begins.
    auto second = inject.touchDown({100, 100});
    // The first move mirrored: 12 points across and 4 down.
    inject.touchMove(second, {112, 104});
    inject.touchUp(second);
    inject.flush();
    ASSERT_FALSE(f.states.empty());
    EXPECT_EQ(f.states.front(), TVGestureRecognizerState::Began);
}

} // namespace
} // namespace tessel::tv
