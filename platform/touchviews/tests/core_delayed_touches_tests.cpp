// Recognizers that delay touches: the view under the touch gets it only
// once they fail, and never when they recognize.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {
namespace {

// Logs one word per call, however many touches it carries, and does not call the base, so the log
// is exactly what was delivered to this view.
class TouchLog : public TVView {
public:
    using TVView::TVView;
    void touchesBegan(const std::vector<TVTouchPtr>&, const TVEvent&) override { log.push_back("began"); }
    void touchesMoved(const std::vector<TVTouchPtr>&, const TVEvent&) override { log.push_back("moved"); }
    void touchesEnded(const std::vector<TVTouchPtr>&, const TVEvent&) override { log.push_back("ended"); }
    void touchesCancelled(const std::vector<TVTouchPtr>&, const TVEvent&) override { log.push_back("cancelled"); }
    std::vector<std::string> log;
};

// Begins on touch down, cancels past 10 points, ends on touch up: the
// shape of a tap that dismisses something.
class DownUp : public TVGestureRecognizer {
public:
    using TVGestureRecognizer::TVGestureRecognizer;
    void touchesBegan(const std::vector<TVTouchPtr>& t, const TVEvent& e) override {
        TVGestureRecognizer::touchesBegan(t, e);
        // Both this point and the later one are taken with a null view, so they share one
        // coordinate space and can be subtracted.
        start = t.front()->locationInView(nullptr);
        setState(TVGestureRecognizerState::Began);
    }
    void touchesMoved(const std::vector<TVTouchPtr>& t, const TVEvent&) override {
        // After a cancel, later moves of the same touch must not bring the recognizer back to
        // Changed.
        if (!underWay()) return;
        const TVPoint p = t.front()->locationInView(nullptr);
        // Only sideways distance counts. From x 100, a move to 104 is 4 points and gives Changed,
        // a move to 140 is 40 and gives Cancelled; exactly 10 is still Changed.
        setState(std::abs(p.x - start.x) > 10 ? TVGestureRecognizerState::Cancelled : TVGestureRecognizerState::Changed);
    }
    void touchesEnded(const std::vector<TVTouchPtr>&, const TVEvent&) override {
        // A lift after a cancel reports nothing, so a cancelled gesture cannot end as recognized.
        if (underWay()) setState(TVGestureRecognizerState::Ended);
    }
    bool underWay() const {
        return state() == TVGestureRecognizerState::Began || state() == TVGestureRecognizerState::Changed;
    }
    TVPoint start;
};

class Refusing : public TVGestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldBegin(TVGestureRecognizer&) override { return false; }
};

struct Fixture {
    Fixture() {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<TVWindow>(TVRect(0, 0, 320, 480));
        // Fills the window, so the injected points all land on it.
        view = std::make_shared<TouchLog>(TVRect(0, 0, 320, 480));
        window->addSubview(view);
        window->makeKeyAndVisible();
        // The action captures this fixture's address, so a Fixture must not be copied or moved.
        recognizer = std::make_shared<DownUp>([this](TVGestureRecognizer&) { ++actions; });
        // With this on, recognition alone could cancel the view's touches. Off, what the view
        // misses comes from the delay flags.
        recognizer->setCancelsTouchesInView(false);
        view->addGestureRecognizer(recognizer);
    }
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<TouchLog> view;
    std::shared_ptr<DownUp> recognizer;
    int actions = 0;
};

TEST(DelayedTouches, TheViewGetsTheTouchOnlyWhenTheRecognizerFails) {
    using Log = std::vector<std::string>;
    // Each row turns on the two delays, the long move and the refusing delegate separately. In the
    // wandering row, began and the move to 104 are held until the move to 140 cancels the
    // recognizer; all three are then delivered in order, followed by the end.
    struct Case {
        const char* what;
        bool delaysBegan, delaysEnded, wander, refuse;
        Log seen;
    } cases[] = {
        {"no delays: the view sees everything", false, false, false, false, {"began", "moved", "ended"}},
        {"recognized: the view never sees it", true, true, false, false, {}},
        {"wandering cancels it: all is delivered, in order", true, true, true, false, {"began", "moved", "moved", "ended"}},
        {"refused by its delegate: delivered as it comes", true, true, false, true, {"began", "moved", "ended"}},
        {"only the end delayed: began seen, then cancelled", false, true, false, false, {"began", "moved", "cancelled"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto refusing = std::make_shared<Refusing>();
        if (c.refuse) f.recognizer->setDelegate(refusing);
        f.recognizer->setDelaysTouchesBegan(c.delaysBegan);
        f.recognizer->setDelaysTouchesEnded(c.delaysEnded);
        TVEventInjector inject(f.window);
        auto touch = inject.touchDown({100, 100});
        inject.touchMove(touch, {104, 100});
        if (c.wander) inject.touchMove(touch, {140, 100});
        inject.touchUp(touch);
        // Flushed before the log is read, so that all injected touches have been handled.
        inject.flush();
        EXPECT_EQ(f.view->log, c.seen) << c.what;
    }
}

TEST(DelayedTouches, AHeldTouchWaitsWhileTheRecognizerDecides) {
    Fixture f;
    f.recognizer->setDelaysTouchesBegan(true);
    TVEventInjector inject(f.window);
    auto touch = inject.touchDown({100, 100});
    // Flushing in mid-touch makes the empty log mean something: the touch was processed and held
    // back, not merely still queued.
    inject.flush();
    EXPECT_TRUE(f.view->log.empty()) << "held while the recognizer is under way";
    // 100 points sideways cancels the recognizer. The held began comes out first, then the move
    // that caused the failure.
    inject.touchMove(touch, {200, 100});
    inject.flush();
    EXPECT_EQ(f.view->log, (std::vector<std::string>{"began", "moved"}));
    // Nothing is left to wait for, so the end goes straight to the view.
    inject.touchUp(touch);
    inject.flush();
    EXPECT_EQ(f.view->log, (std::vector<std::string>{"began", "moved", "ended"}));
}

} // namespace
} // namespace tessel::tv
