// Exclusive recognition over injected touches: the first recognizer of a
// touch to begin makes the others fail unless a delegate lets them
// recognize together, failure requirements make one wait for another, and
// delegates may keep a touch from a recognizer. And the pinch.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_pinch_gesture_recognizer.h"
#include "platform/touchviews/tv_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

using State = TVGestureRecognizerState;

// Answers as a test sets it.
struct Delegate : TVGestureRecognizerDelegate {
    bool together = false, begin = true, receive = true;
    const TVGestureRecognizer* waitFor = nullptr;
    const TVGestureRecognizer* waitedForBy = nullptr;
    bool gestureRecognizerShouldBegin(TVGestureRecognizer&) override { return begin; }
    bool gestureRecognizerShouldReceiveTouch(TVGestureRecognizer&, const TVTouch&) override { return receive; }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const TVGestureRecognizer&,
                                                                            const TVGestureRecognizer&) const override {
        return together;
    }
    bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(const TVGestureRecognizer&,
                                                                 const TVGestureRecognizer& other) const override {
        return &other == waitFor;
    }
    bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(const TVGestureRecognizer&,
                                                                   const TVGestureRecognizer& other) const override {
        return &other == waitedForBy;
    }
};

// An outer view holding an inner one; the window feeds the inner view's
// recognizers first.
struct Fixture {
    Fixture() {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<TVWindow>(TVRect(0, 0, 320, 480));
        outer = std::make_shared<TVView>(TVRect(0, 0, 320, 480));
        inner = std::make_shared<TVView>(TVRect(0, 0, 320, 480));
        outer->addSubview(inner);
        window->addSubview(outer);
        window->makeKeyAndVisible();
        inject = std::make_unique<TVEventInjector>(window);
    }
    // A recognizer whose actions are logged as "<name> <state>".
    template <class R> std::shared_ptr<R> add(const std::shared_ptr<TVView>& view, const std::string& name) {
        auto r = std::make_shared<R>([this, name](TVGestureRecognizer& g) {
            log.push_back(name + " " + std::to_string(int(g.state())));
        });
        view->addGestureRecognizer(r);
        return r;
    }
    void drag(TVPoint from, TVPoint to) {
        auto t = inject->touchDown(from);
        inject->touchMove(t, {(from.x + to.x) / 2, (from.y + to.y) / 2});
        inject->touchMove(t, to);
        inject->touchUp(t);
        inject->flush();
    }
    void tap(TVPoint p) {
        inject->tap(p);
        inject->flush();
    }
    bool heard(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<TVView> outer, inner;
    std::unique_ptr<TVEventInjector> inject;
    std::vector<std::string> log;
};

// "1" Began, "3" Ended.
TEST(TVGestureExclusionTest, OnlyOneRecognizerOfATouchBeginsUnlessADelegateLetsBoth) {
    struct Case {
        const char* name;
        bool innerTogether, outerTogether;
        bool outerBegins;
    } cases[] = {
        {"no delegate agrees", false, false, false},
        {"the first one's delegate agrees", true, false, true},
        {"the other one's delegate agrees", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A horizontal-only swipe pan inside, a plain pan outside: one
        // horizontal drag would begin both.
        auto swipe = f.add<TVPanGestureRecognizer>(f.inner, "swipe");
        swipe->_setCanPanVertically(false);
        auto pan = f.add<TVPanGestureRecognizer>(f.outer, "pan");
        auto innerDelegate = std::make_shared<Delegate>(), outerDelegate = std::make_shared<Delegate>();
        innerDelegate->together = c.innerTogether;
        outerDelegate->together = c.outerTogether;
        swipe->setDelegate(innerDelegate);
        pan->setDelegate(outerDelegate);
        f.drag({200, 100}, {140, 100});
        EXPECT_TRUE(f.heard("swipe 1"));
        EXPECT_TRUE(f.heard("swipe 3"));
        EXPECT_EQ(f.heard("pan 1"), c.outerBegins);
        EXPECT_EQ(f.heard("pan 3"), c.outerBegins);
    }
}

TEST(TVGestureExclusionTest, ARecognizerThatRefusesToBeginLeavesTheTouchToTheNext) {
    Fixture f;
    auto swipe = f.add<TVPanGestureRecognizer>(f.inner, "swipe");
    auto pan = f.add<TVPanGestureRecognizer>(f.outer, "pan");
    auto refusing = std::make_shared<Delegate>();
    refusing->begin = false;
    swipe->setDelegate(refusing);
    f.drag({200, 100}, {140, 100});
    EXPECT_FALSE(f.heard("swipe 1"));
    EXPECT_TRUE(f.heard("pan 1"));
    // A vertical drag fails the horizontal-only one; the other has it.
    Fixture g;
    auto horizontal = g.add<TVPanGestureRecognizer>(g.inner, "swipe");
    horizontal->_setCanPanVertically(false);
    g.add<TVPanGestureRecognizer>(g.outer, "pan");
    g.drag({100, 100}, {100, 200});
    EXPECT_FALSE(g.heard("swipe 1"));
    EXPECT_TRUE(g.heard("pan 1"));
}

TEST(TVGestureExclusionTest, ARecognizerRequiredToFailIsWaitedFor) {
    // The inner tap comes first but waits for the outer one, by each of the
    // three ways of saying so.
    enum class How { Explicit, WaitingDelegate, WaitedForDelegate };
    for (How how : {How::Explicit, How::WaitingDelegate, How::WaitedForDelegate}) {
        SCOPED_TRACE(int(how));
        Fixture f;
        auto first = f.add<TVTapGestureRecognizer>(f.inner, "first");
        auto second = f.add<TVTapGestureRecognizer>(f.outer, "second");
        auto firstDelegate = std::make_shared<Delegate>(), secondDelegate = std::make_shared<Delegate>();
        first->setDelegate(firstDelegate);
        second->setDelegate(secondDelegate);
        if (how == How::Explicit) first->requireGestureRecognizerToFail(second);
        if (how == How::WaitingDelegate) firstDelegate->waitFor = second.get();
        if (how == How::WaitedForDelegate) secondDelegate->waitedForBy = first.get();
        // The one waited for recognizes: the waiting one fails.
        f.tap({100, 100});
        EXPECT_EQ(f.log, (std::vector<std::string>{"second 3"}));
        // It refuses to begin: the waiting one recognizes after all.
        f.log.clear();
        secondDelegate->begin = false;
        f.tap({100, 100});
        EXPECT_EQ(f.log, (std::vector<std::string>{"first 3"}));
    }
    // Without a requirement the first one in line has the tap.
    Fixture f;
    f.add<TVTapGestureRecognizer>(f.inner, "first");
    f.add<TVTapGestureRecognizer>(f.outer, "second");
    f.tap({100, 100});
    EXPECT_EQ(f.log, (std::vector<std::string>{"first 3"}));
}

TEST(TVGestureExclusionTest, AWaitingPanBeginsOnTheMoveThatFailsTheOther) {
    Fixture f;
    auto waiting = f.add<TVPanGestureRecognizer>(f.inner, "waiting");
    auto other = f.add<TVPanGestureRecognizer>(f.outer, "other");
    waiting->requireGestureRecognizerToFail(other);
    auto refusing = std::make_shared<Delegate>();
    refusing->begin = false;
    other->setDelegate(refusing);
    f.drag({200, 100}, {140, 100});
    ASSERT_FALSE(f.log.empty());
    EXPECT_EQ(f.log.front(), "waiting 1");
    EXPECT_FALSE(f.heard("other 1"));
    // A waiting pan whose touch lifts before the other failed never began.
    Fixture g;
    auto pan = g.add<TVPanGestureRecognizer>(g.inner, "waiting");
    auto press = g.add<TVLongPressGestureRecognizer>(g.outer, "press");
    press->setAllowableMovement(100);
    pan->requireGestureRecognizerToFail(press);
    g.drag({200, 100}, {140, 100});
    EXPECT_FALSE(g.heard("waiting 1"));
}

TEST(TVGestureExclusionTest, ARecognizerThatCannotPreventLetsTheOtherGoOn) {
    struct Lenient : TVTapGestureRecognizer {
        using TVTapGestureRecognizer::TVTapGestureRecognizer;
        bool canPreventGestureRecognizer(const TVGestureRecognizer&) const override { return false; }
    };
    Fixture f;
    f.add<Lenient>(f.inner, "lenient");
    f.add<TVTapGestureRecognizer>(f.outer, "tap");
    f.tap({100, 100});
    EXPECT_EQ(f.log, (std::vector<std::string>{"lenient 3", "tap 3"}));
}

TEST(TVGestureExclusionTest, ADelegateThatRefusesTheTouchKeepsItFromTheRecognizer) {
    Fixture f;
    auto tap = f.add<TVTapGestureRecognizer>(f.inner, "refused");
    f.add<TVTapGestureRecognizer>(f.outer, "tap");
    auto refusing = std::make_shared<Delegate>();
    refusing->receive = false;
    tap->setDelegate(refusing);
    f.tap({100, 100});
    EXPECT_EQ(f.log, (std::vector<std::string>{"tap 3"}));
}

TEST(TVPinchGestureRecognizerTest, TwoTouchesMovingApartScaleByTheirDistance) {
    Fixture f;
    std::vector<double> scales, velocities;
    std::vector<State> states;
    auto pinch = std::make_shared<TVPinchGestureRecognizer>([&](TVGestureRecognizer& g) {
        auto& p = static_cast<TVPinchGestureRecognizer&>(g);
        states.push_back(g.state());
        scales.push_back(p.scale());
        velocities.push_back(p.velocity());
    });
    f.inner->addGestureRecognizer(pinch);
    auto a = f.inject->touchDown({100, 200});
    auto b = f.inject->touchDown({200, 200});
    f.inject->touchMove(b, {204, 200}); // within the hysteresis
    f.inject->touchMove(b, {250, 200});
    f.inject->touchMove(b, {300, 200});
    f.inject->touchUp(b);
    f.inject->touchMove(a, {50, 200}); // the pinch is over: nothing more
    f.inject->touchUp(a);
    f.inject->flush();
    ASSERT_EQ(states, (std::vector<State>{State::Began, State::Changed, State::Ended}));
    EXPECT_DOUBLE_EQ(scales[0], 1.5);
    EXPECT_DOUBLE_EQ(scales[1], 2.0);
    EXPECT_DOUBLE_EQ(scales[2], 2.0);
    // 0.5 of scale in the injector's 10 ms between moves.
    EXPECT_NEAR(velocities[1], 50, 1e-6);
    EXPECT_EQ(pinch->state(), State::Possible);
    EXPECT_DOUBLE_EQ(pinch->scale(), 1);
}

TEST(TVPinchGestureRecognizerTest, OneFingerOrFingersLiftedEarlyNeverBegin) {
    Fixture f;
    auto pinch = f.add<TVPinchGestureRecognizer>(f.inner, "pinch");
    // One finger, however far it moves.
    f.drag({100, 100}, {300, 300});
    // Two fingers, one lifting before they moved apart.
    auto a = f.inject->touchDown({100, 200});
    auto b = f.inject->touchDown({200, 200});
    f.inject->touchMove(b, {203, 200});
    f.inject->touchUp(b);
    f.inject->touchUp(a);
    f.inject->flush();
    EXPECT_TRUE(f.log.empty());
}

TEST(TVPinchGestureRecognizerTest, APinchAndAPanOfItsFirstFingerShareOnlyWhenAllowed) {
    for (bool together : {false, true}) {
        SCOPED_TRACE(together);
        Fixture f;
        auto pinch = f.add<TVPinchGestureRecognizer>(f.inner, "pinch");
        auto pan = f.add<TVPanGestureRecognizer>(f.outer, "pan");
        auto d = std::make_shared<Delegate>();
        d->together = together;
        pan->setDelegate(d);
        // The fingers move apart vertically: the pan, fed with the first
        // finger only, begins on it too.
        auto a = f.inject->touchDown({100, 200});
        auto b = f.inject->touchDown({100, 300});
        f.inject->touchMove(b, {100, 340});
        f.inject->touchMove(a, {100, 150});
        f.inject->touchUp(a);
        f.inject->touchUp(b);
        f.inject->flush();
        EXPECT_TRUE(f.heard("pinch 1"));
        EXPECT_EQ(f.heard("pan 1"), together);
    }
}

} // namespace
} // namespace tessel::tv
