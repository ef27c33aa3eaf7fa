// Additive animations: what shows is the model value plus an offset that
// goes to 0, following the model even when it changes while they run.
#include "platform/touchviews/tv_additive_animation.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::tv {
namespace {

// Gives each test a fresh view and holds a manual clock for the test's whole length, so animations
// move on when a test steps the render loop.
class AdditiveAnimation : public ::testing::Test {
protected:
    void SetUp() override { view = std::make_shared<TVView>(TVRect{0, 0, 100, 50}); }
    // The view goes first and the queue is drained after it, so a completion still posted by then
    // runs here and not in the next test.
    void TearDown() override {
        view.reset();
        drain();
    }
    // A failed ASSERT returns from this helper only; the calling test carries on.
    static void drain() { ASSERT_TRUE(TVRenderLoop::runPostedCompletions()); }
    // With the spring off the length is exact, so a test can name the value expected at a given
    // frame.
    static TVAdditiveTiming basic(double seconds) {
        TVAdditiveTiming t;
        t.spring = false;
        t.duration = seconds;
        return t;
    }
    TVManualClockScope stepped;
    TVViewPtr view;
};

TEST_F(AdditiveAnimation, TheOffsetRidesOnTheModelAndGoesToNothing) {
    std::vector<bool> done;
    view->setCenter({50, 25});
    TVViewAddAdditiveAnimation(*view, layers::kPositionY, "", 400, basic(0.5), [&](bool f) { done.push_back(f); });
    EXPECT_NEAR(view->presentationFrame().midY(), 425, 1e-9) << "starts at the model plus the offset";
    // 15 frames at 60 a second are 0.25 s, half the duration: the offset has gone from 400 to 200,
    // and 25 + 200 = 225.
    TVRenderLoop::shared().stepFrames(15);
    EXPECT_NEAR(view->presentationFrame().midY(), 225, 1e-6);
    // The model moves while it runs: the offset still goes on top of it.
    view->setCenter({50, 125});
    // The offset is still 200, now on a model of 125.
    EXPECT_NEAR(view->presentationFrame().midY(), 325, 1e-6);
    // Draining first shows that no completion was posted yet, not just that none has run.
    drain();
    EXPECT_TRUE(done.empty());
    // 15 + 16 = 31 frames, one more than the 30 that 0.5 s takes, so rounding at the end does not
    // matter.
    TVRenderLoop::shared().stepFrames(16);
    drain();
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(view->presentationFrame(), view->frame());
}

TEST_F(AdditiveAnimation, TwoWithoutAKeySumAndOneUnderAKeyIsReplaced) {
    view->setCenter({50, 25});
    std::vector<bool> keyed;
    TVViewAddAdditiveAnimation(*view, layers::kPositionX, "", 100, basic(1), nullptr);
    TVViewAddAdditiveAnimation(*view, layers::kPositionX, "", 20, basic(1), nullptr);
    // An empty key replaces nothing: 50 + 100 + 20 = 170.
    EXPECT_NEAR(view->presentationFrame().midX(), 170, 1e-9);
    TVViewAddAdditiveAnimation(*view, layers::kPositionX, "k", 10, basic(1), [&](bool f) { keyed.push_back(f); });
    // The second "k" takes the place of the first, whose 10 drops out: 170 + 5 = 175, not 185. The
    // first one's completion hears false.
    TVViewAddAdditiveAnimation(*view, layers::kPositionX, "k", 5, basic(1), nullptr);
    EXPECT_NEAR(view->presentationFrame().midX(), 175, 1e-9);
    drain();
    EXPECT_EQ(keyed, std::vector<bool>{false});
}

TEST_F(AdditiveAnimation, ASpringSettlesOnTheModel) {
    bool finished = false;
    view->setAlpha(0.5);
    // The default timing is the spring that basic() switches off. Model 0.5 plus offset 0.5 starts
    // at 1.
    TVViewAddAdditiveAnimation(*view, layers::kOpacity, "", 0.5, TVAdditiveTiming{}, [&](bool f) { finished = f; });
    EXPECT_NEAR(view->presentationAlpha(), 1, 1e-9);
    TVRenderLoop::shared().stepFrames(3);
    const double early = view->presentationAlpha();
    EXPECT_LT(early, 1);
    EXPECT_GT(early, 0.5);
    ASSERT_TRUE(TVRenderLoop::shared().advanceAndRunCompletions(5));
    EXPECT_TRUE(finished);
    // Compared exactly: once the spring has ended no remnant of the offset may stay on the model
    // value.
    EXPECT_EQ(view->presentationAlpha(), 0.5);
}

TEST_F(AdditiveAnimation, AKeyPathTheViewDoesNotHaveCompletesUnfinished) {
    std::vector<bool> done;
    // No animation comes back, but the completion is still owed and hears false, so a caller
    // waiting on it is not left hanging.
    EXPECT_EQ(TVViewAddAdditiveAnimation(*view, "cornerRadius", "", 1, basic(1), [&](bool f) { done.push_back(f); }),
              nullptr);
    drain();
    EXPECT_EQ(done, std::vector<bool>{false});
    EXPECT_FALSE(TVRenderLoop::shared().hasRunningAnimations());
}

TEST_F(AdditiveAnimation, ATransformComesInFromWhereItWas) {
    const TVTransform3D pushed = TVTransform3D::makeScale(0.5, 0.5);
    view->setTransform3D(pushed);
    std::vector<bool> done;
    // Identity minus the 0.5 scale leaves an offset of 0.5 on x and y and none on z, so the view
    // starts out looking unscaled.
    TVViewAddAdditiveTransformAnimation(*view, "push", TVTransform3D::identity(), basic(1),
                                        [&](bool f) { done.push_back(f); });
    EXPECT_NEAR(view->presentationTransform3D().m[0][0], 1, 1e-9);
    EXPECT_NEAR(view->presentationTransform3D().m[2][2], 1, 1e-9) << "z is not scaled by either";
    TVRenderLoop::shared().stepFrames(30);
    // 30 of 60 frames leave half the offset: 0.5 + 0.25 = 0.75.
    EXPECT_NEAR(view->presentationTransform3D().m[1][1], 0.75, 1e-6);
    drain();
    EXPECT_TRUE(done.empty()) << "one completion, when the last element ends";
    TVRenderLoop::shared().stepFrames(31);
    drain();
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(view->presentationTransform3D(), pushed);

    // Coming from where it is moves nothing and completes on the next turn.
    TVViewAddAdditiveTransformAnimation(*view, "push", pushed, basic(1),
                                        [&](bool f) { done.push_back(f); });
    // The first true is from the run above; the second comes without a single frame being stepped.
    drain();
    EXPECT_EQ(done, (std::vector<bool>{true, true}));
}

// A superview's sublayer transform draws its subviews through it, about
// the superview's centre: a perspective makes a view pushed back in depth
// smaller.
TEST(SublayerTransform, APerspectiveShrinksASubviewPushedBack) {
    auto root = std::make_shared<TVView>(TVRect{0, 0, 400, 800});
    auto far = std::make_shared<TVView>(TVRect{0, 0, 400, 800});
    far->setBackgroundColor(TVColor::redColor());
    root->addSubview(far);
    far->setTransform3D(TVTransform3D::makeTranslation(0, 0, -3000));
    // Gives the x scale of the first transform pushed while drawing, or 1 when none is pushed.
    auto scaleDrawn = [&] {
        const TVGraphics drawn = TVDrawViewTree(*root);
        for (const auto& op : drawn.ops())
            if (op.kind == TVDrawOp::Kind::PushTransform) return op.matrix[0];
        return 1.0;
    };
    EXPECT_EQ(scaleDrawn(), 1.0) << "depth alone draws nothing different";
    TVTransform3D perspective;
    // This term divides by 1 + z * m[2][3]. At z = -3000 that is about 3.726, so the subview is
    // drawn at about 0.268 of its size.
    perspective.m[2][3] = -0.000908711;
    root->setSublayerTransform(perspective);
    EXPECT_NEAR(scaleDrawn(), 1 / (1 + 3000 * 0.000908711), 1e-6);
    // About the superview's centre: a subview off that centre is drawn
    // towards it.
    far->setFrame({200, 400, 200, 400});
    const TVGraphics drawn = TVDrawViewTree(*root);
    for (const auto& op : drawn.ops())
        if (op.kind == TVDrawOp::Kind::PushTransform) {
            // The matrix takes x to k * x + matrix[4]. With k about 0.268, the centre at 300 is
            // drawn near 226.8.
            const double k = op.matrix[0];
            // The subview's centre (300, 600) lands on 200 + (300 - 200) k.
            EXPECT_NEAR(k * 300 + op.matrix[4], 200 + 100 * k, 1e-6);
        }
}

} // namespace
} // namespace tessel::tv
