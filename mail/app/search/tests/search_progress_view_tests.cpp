// The search progress view: the characters' key frames (appearing at 0.40,
// 0.80 and 1.20 s of a 1.65-s cycle, vanishing together at its end), the
// values they take on the animator's clock, and showing and hiding with and
// without the fade.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mail/app/search/mf_search_progress_view.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

// The layer animator is shared by the whole process, so the fixture swaps its clock for a manual
// one and gives the old one back. Time for the characters then moves only when a test advances it,
// which makes exact opacities testable.
class SearchProgressView : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        previousClock_ = layers::LayerAnimator::shared().clock();
        clock_ = std::make_shared<layers::ManualClock>();
        layers::LayerAnimator::shared().setClock(clock_);
    }
    void TearDown() override {
        // The view goes first, while the manual clock is still installed, so that its animations
        // end on the clock they ran on.
        view.reset();
        tv::TVView::setAnimationDragCoefficient(1);
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        // Cached metrics could still be those of the large text size a test has set, so the cache
        // is emptied once the size category is back.
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
        layers::LayerAnimator::shared().setClock(previousClock_);
    }
    std::vector<double> opacities() const {
        std::vector<double> v;
        // Reads the presentation value, meaning what is on screen at the current time. The labels'
        // own alpha stays at 0 throughout and would show nothing of the animation.
        for (const auto& layer : view->characterLayers()) v.push_back(layer->presentationValue(layers::kOpacity));
        return v;
    }

    // Initialised with the fixture object, hence before SetUp installs the manual clock. The view
    // is not animating at that point.
    std::shared_ptr<MFSearchProgressView> view = MFSearchProgressView::initWithFrame({0, 0, 320, 44});
    std::shared_ptr<layers::ManualClock> clock_;
    std::shared_ptr<layers::Clock> previousClock_;
};

TEST_F(SearchProgressView, CharacterKeyframesFollowTheCycle) {
    struct Case {
        double drag, cycle;
    } cases[] = {{1, 1.65}, {2, 3.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drag);
        // Has to be set before the duration is asked for, since the duration takes the drag into
        // account: 1.65 s becomes 3.3 s at a drag of 2.
        tv::TVView::setAnimationDragCoefficient(c.drag);
        const double d = MFSearchProgressView::characterCycleDuration(3);
        EXPECT_NEAR(d, c.cycle, 1e-12);
        for (size_t i = 0; i < 3; ++i) {
            const auto k = MFSearchProgressView::characterKeyframes(i, d);
            ASSERT_EQ(k.size(), 2u);
            // Key frames are stored as fractions of the cycle, so multiplying by d gives seconds.
            // The second character (i = 1) appears at 0.8 s whether the cycle lasts 1.65 s or 3.3
            // s. Drag therefore stretches just the wait before the vanishing, which starts at 1.60
            // s or 3.25 s.
            EXPECT_NEAR(k[0].relativeStart * d, 0.4 * double(i + 1), 1e-12) << "appears " << i;
            EXPECT_NEAR(k[0].relativeDuration * d, 0.15, 1e-12);
            EXPECT_EQ(k[0].value, 1);
            EXPECT_NEAR(k[1].relativeStart * d, d - 0.05, 1e-12) << "all vanish in the last 0.05 s";
            EXPECT_NEAR(k[1].relativeDuration * d, 0.05, 1e-12);
            EXPECT_EQ(k[1].value, 0);
        }
    }
}

TEST_F(SearchProgressView, CharactersAppearOneAfterTheOtherAndVanishTogether) {
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_FALSE(view->isAnimating());
    ASSERT_EQ(view->characterLabels().size(), 3u);
    EXPECT_EQ(view->searchingLabel()->text(), "Searching");
    EXPECT_EQ(view->characterLabels()[1]->text(), ".");
    view->setAnimating(true);
    // The model value jumps to 1 at once although the fade is still running; presentationAlpha is
    // what moves gradually.
    EXPECT_EQ(view->alpha(), 1);
    // The characters start once the view has faded in.
    EXPECT_TRUE(view->characterLayers()[0]->animationKeys().empty());
    // Finishing the fade runs the completion that starts the characters, so this moment is t = 0
    // for the table below.
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(kMFSearchProgressFadeDuration));
    // Values between 0 and 1 lie halfway along a ramp: 0.475 is the middle of 0.40 to 0.55, and
    // 1.625 the middle of 1.60 to 1.65. The last three rows check the repeat: 1.66 is just inside
    // the second cycle, and 16.5 is ten whole cycles, so 16.5 + 1.35 must look like 1.35.
    struct Case {
        double t;
        std::vector<double> opacity;
    } cases[] = {
        {0.39, {0, 0, 0}},     {0.475, {0.5, 0, 0}}, {0.55, {1, 0, 0}},     {0.79, {1, 0, 0}},
        {0.95, {1, 1, 0}},     {1.275, {1, 1, 0.5}}, {1.35, {1, 1, 1}},     {1.60, {1, 1, 1}},
        {1.625, {0.5, 0.5, 0.5}}, {1.66, {0, 0, 0}}, {1.65 + 0.55, {1, 0, 0}}, {16.5 + 1.35, {1, 1, 1}},
    };
    double now = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        // The clock takes steps, not absolute times, so the cases must be in ascending order.
        // Going from 0.39 to 0.475 advances it by 0.085.
        layers::LayerAnimator::shared().advance(c.t - now);
        now = c.t;
        const auto v = opacities();
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.opacity[i], 1e-9) << "character " << i;
    }
    for (const auto& label : view->characterLabels()) EXPECT_EQ(label->alpha(), 0) << "the model stays hidden";
}

TEST_F(SearchProgressView, ShowingTwiceStartsOnceAndHidingLeavesNothingRunning) {
    view->setAnimatingFade(true, false);
    EXPECT_EQ(view->alpha(), 1) << "without the fade, opaque at once";
    EXPECT_TRUE(view->isAnimating());
    // Keeps the animation objects themselves, so that the second call can be shown to leave them
    // in place and not to add equal new ones.
    std::vector<std::shared_ptr<layers::Animation>> first;
    for (const auto& layer : view->characterLayers()) first.push_back(layer->animationForKey(kMFSearchProgressCharacterAnimationKey));
    ASSERT_TRUE(first[0]);
    // Past 0.55 s, where the first character is fully opaque. Had the second call restarted the
    // cycle, its opacity would be back at 0.
    layers::LayerAnimator::shared().advance(0.6);
    view->setAnimating(true);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(view->characterLayers()[i]->animationForKey(kMFSearchProgressCharacterAnimationKey), first[i]);
    EXPECT_NEAR(opacities()[0], 1, 1e-9) << "the running cycle went on";

    view->setAnimating(false);
    // The state flips immediately; the fade-out still has to run before the character animations
    // are removed.
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_FALSE(view->isAnimating());
    // The characters stop once the view has faded out.
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(kMFSearchProgressFadeDuration));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(view->characterLayers()[i]->animationKeys().empty());
        EXPECT_EQ(view->characterLabels()[i]->alpha(), 0);
    }
    EXPECT_EQ(opacities(), (std::vector<double>{0, 0, 0}));
    EXPECT_FALSE(layers::LayerAnimator::shared().hasRunningAnimations());
}

TEST_F(SearchProgressView, HidingInTheMiddleOfTheFadeInLeavesNothingShown) {
    view->setAnimating(true);
    // Half the duration leaves the fade-in unfinished, so the follow-up that would start the
    // characters is still pending when the view is hidden.
    tv::TVRenderLoop::shared().advance(kMFSearchProgressFadeDuration / 2);
    const double cut = view->presentationAlpha();
    EXPECT_GT(cut, 0);
    EXPECT_LT(cut, 1) << "the fade-in is under way when it is cut";

    view->setAnimating(false);
    EXPECT_EQ(view->alpha(), 0);
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(kMFSearchProgressFadeDuration));
    // Checked again after time has passed, because a follow-up of the cut fade-in could have set
    // the alpha or started the characters in the meantime.
    EXPECT_EQ(view->alpha(), 0) << "the cut fade-in's follow-up does not leave the view shown";
    EXPECT_EQ(view->presentationAlpha(), 0);
    EXPECT_FALSE(view->isAnimating());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(view->characterLayers()[i]->animationKeys().empty());
        EXPECT_EQ(view->characterLabels()[i]->alpha(), 0);
    }
    EXPECT_EQ(opacities(), (std::vector<double>{0, 0, 0}));
    EXPECT_FALSE(tv::TVRenderLoop::shared().hasRunningAnimations());
}

TEST_F(SearchProgressView, ReleasingTheViewEndsTheAnimation) {
    view->setAnimating(true);
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(kMFSearchProgressFadeDuration));
    // The test holds its own reference, so the layer outlives the view and can be asked whether
    // its animations were removed.
    auto layer = view->characterLayers()[0];
    ASSERT_FALSE(layer->animationKeys().empty());
    view.reset();
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(SearchProgressView, WordStaysCentredAndLabelsFollowTheTextSize) {
    // Frames are valid only after a layout pass, so one is forced before they are read.
    view->layoutIfNeeded();
    // The label's frame is in the stack view's coordinates and is converted to the view's. The
    // view is 320 wide, so 160 is its middle: the word itself is centred, not the word together
    // with its dots.
    EXPECT_NEAR(view->convertRectFromView(view->searchingLabel()->frame(), view->stackView().get()).midX(), 160, 1e-9);
    EXPECT_GT(view->characterLabels()[0]->frame().minX(), view->searchingLabel()->frame().maxX() - 1e-9);

    const tv::TVFont before = MFSearchProgressView::searchingFont();
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraExtraLarge);
    // The new size category alone is not enough for this test: it is the invalidation that has the
    // labels take up the new font.
    view->invalidateLayout();
    const tv::TVFont after = MFSearchProgressView::searchingFont();
    EXPECT_GT(after.pointSize, before.pointSize);
    EXPECT_EQ(after, tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline));
    EXPECT_EQ(view->searchingLabel()->font(), after);
    for (const auto& label : view->characterLabels()) EXPECT_EQ(label->font(), after);
}

} // namespace
} // namespace tessel::quillon
