// The application's layer springs: at once without animations, from what
// shows to the model on the render loop, given values, replacement, and
// the bounds as a whole keeping the anchored edge.
#include "mail/app/content/mf_animations.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/touchviews/tv_layer_springs.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

using namespace tessel::tv;

TEST(LayerSprings, SpringWithAnimationsDisabledCompletesAtOnce) {
    TVView layer;
    bool finished = false;
    TVView::setAnimationsEnabled(false);
    mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(layer, 300, 0, [&](bool f) { finished = f; });
    TVView::setAnimationsEnabled(true);
    EXPECT_TRUE(finished);
    EXPECT_EQ(mf_animationForKey(layer, "position.xSpringAnimation"), nullptr);
}

// Without values the spring runs from what shows to the model value set
// right after the call, on the render loop, and completes once it settles.
TEST(LayerSprings, XPositionSpringMovesOnTheRenderLoopAndCompletesWhenItSettles) {
    TVManualClockScope stepped;
    auto view = std::make_shared<TVView>(TVRect(0, 0, 100, 40));
    std::vector<bool> heard;
    mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(*view, 300, 0,
                                                                         [&](bool f) { heard.push_back(f); });
    auto center = view->center();
    center.x = 250;
    view->setCenter(center);
    ASSERT_TRUE(TVRenderLoop::runPostedCompletions());
    EXPECT_TRUE(heard.empty());
    ASSERT_NE(mf_animationForKey(*view, "position.xSpringAnimation"), nullptr);
    EXPECT_EQ(mf_animationForKey(*view, "position.xSpringAnimation")->damping, 100);
    EXPECT_DOUBLE_EQ(view->presentationFrame().midX(), 50);
    double last = 50;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(0.1));
        const double x = view->presentationFrame().midX();
        EXPECT_GT(x, last) << "step " << i;
        EXPECT_LT(x, 250) << "step " << i;
        last = x;
    }
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(TVRenderLoop::kLongestSettle));
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_DOUBLE_EQ(view->presentationFrame().midX(), 250);
    EXPECT_EQ(mf_animationForKey(*view, "position.xSpringAnimation"), nullptr);
}

// Given values bound the way; a spring under the same key replaces it and
// the first hears false.
TEST(LayerSprings, KeyPathSpringFromValueToValueAndReplacement) {
    TVManualClockScope stepped;
    auto view = std::make_shared<TVView>(TVRect(0, 0, 100, 40));
    std::vector<bool> first, second;
    mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
        *view, "bounds.width", 10, 90, 200, 0, [&](bool f) { first.push_back(f); });
    EXPECT_DOUBLE_EQ(view->presentationBounds().width(), 10);
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(0.2));
    const double shown = view->presentationBounds().width();
    EXPECT_GT(shown, 10);
    EXPECT_LT(shown, 90);
    EXPECT_TRUE(first.empty());
    mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
        *view, "bounds.width", std::nullopt, 60, 200, 0, [&](bool f) { second.push_back(f); });
    ASSERT_TRUE(TVRenderLoop::runPostedCompletions());
    EXPECT_EQ(first, std::vector<bool>{false});
    // The new one starts where the old one had got to.
    EXPECT_DOUBLE_EQ(view->presentationBounds().width(), shown);
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(TVRenderLoop::kLongestSettle));
    EXPECT_EQ(second, std::vector<bool>{true});
    EXPECT_EQ(first.size(), 1u);
}

// The bounds spring by their width; a frame set after the call keeps its
// anchored edge where it is all the way, and the spring ends by its key.
TEST(LayerSprings, BoundsSpringKeepsTheAnchoredEdgeAndEndsByItsKey) {
    TVManualClockScope stepped;
    auto view = std::make_shared<TVView>(TVRect(375, 0, 0, 90));
    std::vector<bool> heard;
    mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
        *view, "bounds", std::nullopt, std::nullopt, 300, 0, [&](bool f) { heard.push_back(f); });
    view->setFrame(TVRect(227, 0, 148, 90));
    auto record = mf_animationForKey(*view, "boundsSpringAnimation");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->damping, 100);
    EXPECT_DOUBLE_EQ(view->presentationBounds().width(), 0);
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(0.05));
    const auto shown = view->presentationFrame();
    EXPECT_GT(shown.width(), 0);
    EXPECT_LT(shown.width(), 148);
    EXPECT_NEAR(shown.maxX(), 375, 1e-9) << "grows from the right edge";
    EXPECT_DOUBLE_EQ(shown.height(), 90);
    TVViewRemoveLayerSpring(*view, "boundsSpringAnimation");
    ASSERT_TRUE(TVRenderLoop::runPostedCompletions());
    EXPECT_EQ(heard, std::vector<bool>{false});
    EXPECT_EQ(mf_animationForKey(*view, "boundsSpringAnimation"), nullptr);
    EXPECT_EQ(view->presentationFrame(), view->frame()) << "nothing of it left running";
}

} // namespace
} // namespace tessel::quillon
