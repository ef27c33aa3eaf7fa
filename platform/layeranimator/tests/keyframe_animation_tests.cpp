#include "platform/layeranimator/keyframe_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tessel::layers {
namespace {

// One cycle of 2 s: up to 1 over [0.5, 1.0) s, held, down to 0 over the last
// 0.5 s.
KeyframeAnimation upHoldDown() {
    return KeyframeAnimation(kOpacity, 0, 2.0, {{0.25, 0.25, 1}, {0.75, 0.25, 0}});
}

TEST(KeyframeAnimationTest, ValuesWithinOneCycle) {
    const auto a = upHoldDown();
    const struct {
        double t, value;
    } cases[] = {{0, 0}, {0.25, 0}, {0.5, 0}, {0.75, 0.5}, {1.0, 1}, {1.25, 1}, {1.5, 1}, {1.75, 0.5}, {2.0, 0}};
    for (const auto& c : cases) EXPECT_NEAR(a.valueInCycle(c.t), c.value, 1e-9) << "t=" << c.t;
}

TEST(KeyframeAnimationTest, RepeatsAndSettles) {
    auto once = upHoldDown();
    EXPECT_DOUBLE_EQ(once.duration(), 2.0);
    EXPECT_DOUBLE_EQ(once.valueAtTime(5), 0);

    auto thrice = upHoldDown();
    thrice.repeatCount = 3;
    EXPECT_DOUBLE_EQ(thrice.duration(), 6.0);
    EXPECT_NEAR(thrice.valueAtTime(2.75), 0.5, 1e-9);
    EXPECT_NEAR(thrice.valueAtTime(5.25), 1, 1e-9);

    auto forever = upHoldDown();
    forever.repeatCount = KeyframeAnimation::kRepeatForever;
    EXPECT_TRUE(std::isinf(forever.duration()));
    EXPECT_NEAR(forever.valueAtTime(2000.75), 0.5, 1e-9);
}

TEST(KeyframeAnimationTest, KeyframesInAnyOrderAndNoCycle) {
    const KeyframeAnimation reversed(kOpacity, 0, 2.0, {{0.75, 0.25, 0}, {0.25, 0.25, 1}});
    EXPECT_NEAR(reversed.valueInCycle(1.25), 1, 1e-9);
    const KeyframeAnimation empty(kOpacity, 0.3, 0, {});
    EXPECT_DOUBLE_EQ(empty.valueAtTime(1), 0.3);
    EXPECT_DOUBLE_EQ(empty.duration(), 0);
}

// On a layer, a repeating animation never settles: it stays until removed,
// and removing it runs its completion with false.
TEST(KeyframeAnimationTest, RepeatingOnALayerRunsUntilRemoved) {
    LayerAnimator animator;
    animator.setClock(std::make_shared<ManualClock>());
    auto layer = animator.makeLayer();
    auto a = std::make_shared<KeyframeAnimation>(upHoldDown());
    a->repeatCount = KeyframeAnimation::kRepeatForever;
    int finished = -1;
    a->completion = [&](bool f) { finished = f; };
    layer->addAnimationForKey(a, "k");
    animator.advance(100.75);
    EXPECT_NEAR(layer->presentationValue(kOpacity), 0.5, 1e-9);
    EXPECT_EQ(finished, -1);
    layer->removeAnimationForKey("k");
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(animator.hasRunningAnimations());
}

} // namespace
} // namespace tessel::layers
