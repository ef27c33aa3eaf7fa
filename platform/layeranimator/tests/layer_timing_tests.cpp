#include "platform/layeranimator/layer_animator.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace tessel::layers {
namespace {

struct TimingFixture : ::testing::Test {
    LayerAnimator animator;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Layer> layer;
    void SetUp() override {
        clock->set(100);
        animator.setClock(clock);
        layer = animator.makeLayer();
    }
};

// The interactive card animation: frozen at its start, scrubbed by a time
// offset, then run on from where it was left.
TEST_F(TimingFixture, AFrozenLayerIsScrubbedByItsTimeOffsetAndRunsOnFromThere) {
    layer->setSpeed(0);
    layer->setTimeOffset(0);
    layer->setBeginTime(0);
    bool finished = false, called = false;
    auto move = std::make_shared<BasicAnimation>(kPositionY, 0, 100, 1.0);
    move->completion = [&](bool f) { called = true; finished = f; };
    layer->addAnimationForKey(move, "move");

    animator.advance(5); // frozen: time passing moves nothing and ends nothing
    EXPECT_DOUBLE_EQ(layer->presentationValue(kPositionY), 0);
    EXPECT_FALSE(called);
    const struct {
        double offset, value;
    } scrub[] = {{0.25, 25}, {0.8, 80}, {0.4, 40}};
    for (const auto& s : scrub) {
        layer->setTimeOffset(s.offset);
        animator.advance(1);
        EXPECT_DOUBLE_EQ(layer->presentationValue(kPositionY), s.value) << s.offset;
    }
    EXPECT_FALSE(called);

    layer->setDuration(std::numeric_limits<double>::max());
    layer->setSpeed(1);
    layer->setBeginTime(layer->convertTimeFromGlobal(animator.now()) - layer->timeOffset());
    EXPECT_NEAR(layer->presentationValue(kPositionY), 40, 1e-9);
    animator.advance(0.3);
    EXPECT_NEAR(layer->presentationValue(kPositionY), 70, 1e-9);
    EXPECT_FALSE(called);
    animator.advance(0.31);
    EXPECT_TRUE(called);
    EXPECT_TRUE(finished);
}

TEST_F(TimingFixture, ALayerAtDoubleSpeedEndsItsAnimationsInHalfTheTime) {
    layer->setSpeed(2);
    bool called = false;
    auto fade = std::make_shared<BasicAnimation>(kOpacity, 1, 0, 1.0);
    fade->completion = [&](bool) { called = true; };
    layer->addAnimationForKey(fade, "fade");
    animator.advance(0.25);
    EXPECT_NEAR(layer->presentationValue(kOpacity), 0.5, 1e-9);
    animator.advance(0.26);
    EXPECT_TRUE(called);
}

TEST_F(TimingFixture, AdditiveAnimationsAddTheirMovesToWhatLiesBelow) {
    layer->setModelValue(kPositionX, 10);
    auto a = std::make_shared<BasicAnimation>(kPositionX, -10, 0, 1.0);
    a->additive = true;
    auto b = std::make_shared<BasicAnimation>(kPositionX, 4, 0, 2.0);
    b->additive = true;
    layer->addAnimationForKey(a, "a");
    layer->addAnimationForKey(b, "b");
    animator.advance(0.5);
    EXPECT_NEAR(layer->presentationValue(kPositionX), 10 - 5 + 3, 1e-9);
    // A plain animation added later sets the value outright.
    layer->addAnimationForKey(std::make_shared<BasicAnimation>(kPositionX, 50, 50, 1.0), "plain");
    EXPECT_NEAR(layer->presentationValue(kPositionX), 50, 1e-9);
    animator.advance(3);
    EXPECT_FALSE(animator.hasRunningAnimations());
    EXPECT_DOUBLE_EQ(layer->presentationValue(kPositionX), 10);
}

} // namespace
} // namespace tessel::layers
