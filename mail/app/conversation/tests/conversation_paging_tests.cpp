// Paging and scrolling the conversation: page targets near both ends,
// scrolling to a message under the insets, bouncing at the edges.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mail/app/conversation/mf_collection_view_paging_animator.h"
#include "mail/app/conversation/tv_collection_view_mf_pagination.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon {
namespace {

// Records every offset the content passes through.
class RecordingCollectionView : public tv::TVCollectionView {
public:
    using tv::TVCollectionView::TVCollectionView;
    // Holds the offsets the content is set to, not the in-between positions of an animation. A
    // whole bounce therefore leaves two entries, the pulled offset and the resting one.
    std::vector<double> offsets;
    void scrollViewDidScroll_() override { offsets.push_back(contentOffset().y); }
};

// With the default insets the content rests at the top at offset -64, not 0, because the top inset
// shifts it down. The cases that start at 0 are therefore already 64 points into the content.
std::shared_ptr<RecordingCollectionView> makeView(double contentHeight, double offsetY,
                                                  tv::TVEdgeInsets inset = {64, 0, 44, 0}) {
    auto view = std::make_shared<RecordingCollectionView>(tv::TVRect{0, 0, 375, 600},
                                                          std::make_shared<tv::TVCollectionViewFlowLayout>());
    view->setContentInset(inset);
    view->setContentSize({375, contentHeight});
    view->setContentOffset({0, offsetY});
    // The set-up moves the content too, so the record is emptied last. A test then sees just the
    // offsets its own calls produce.
    view->offsets.clear();
    return view;
}

TEST(ConversationPaging, PageTargetsOverlapByTwentyAndStopAtTheEnds) {
    // Visible height: 600 − 64 − 44 = 492; a page moves 472.
    struct Case {
        double contentHeight;
        double offset;
        // 0 pages towards the end and 1 back towards the start. Another value leaves the offset as
        // it is, as the case with 2 shows.
        int64_t direction;
        // The step of 472 is clamped at both ends: 2400 + 472 = 2872 is cut to 3000 − 492 = 2508,
        // and 300 − 472 = −172 is cut to −64.
        double target;
    } cases[] = {
        {3000, 0, 0, 472},
        {3000, 472, 0, 944},
        {3000, 2400, 0, 3000 - 492},  // the last screenful exactly
        {3000, 2508, 0, 2508},
        {3000, 1000, 1, 528},
        {3000, 300, 1, -64},          // the top inset exactly
        {3000, -64, 1, -64},
        {400, -64, 0, -64},           // shorter than a screen: stays at the top
        {3000, 1000, 2, 1000},        // no such direction
    };
    for (const auto& c : cases) {
        auto view = makeView(c.contentHeight, c.offset);
        EXPECT_DOUBLE_EQ(mf_pageTargetOffsetY(*view, c.direction), c.target)
            << c.contentHeight << " " << c.offset << " " << c.direction;
    }
    auto view = makeView(3000, 0);
    mf_pageDown(*view);
    EXPECT_DOUBLE_EQ(view->contentOffset().y, 472);
    mf_pageUp(*view);
    EXPECT_DOUBLE_EQ(view->contentOffset().y, 0);
    EXPECT_DOUBLE_EQ(mf_visibleHeight(*view), 492);
}

TEST(ConversationPaging, ScrollingToAMessagePutsItUnderTheInsets) {
    // With the clock stepped by hand, animations move on only through advanceAndRunCompletions, so
    // the checks between two steps don't depend on how fast the test runs.
    tv::TVManualClockScope stepped;
    auto view = makeView(3000, 0);
    // Only items 1 and 2 have a frame. Item 0 goes to the top inset without needing one, and item
    // 5 gets no frame from the lookup, which sends the content to offset 0.
    std::map<int64_t, tv::TVRect> frames = {{1, {0, 400, 375, 300}}, {2, {0, 700, 375, 300}}};
    MFCollectionViewPagingAnimator animator(view, [&](const tv::TVIndexPath& path) -> std::optional<tv::TVRect> {
        auto it = frames.find(path.item());
        if (it == frames.end()) return std::nullopt;
        return it->second;
    });
    animator.setAutoScrollOffsetAdjustment(12);
    struct Case {
        int64_t item;
        double target;
    } cases[] = {
        {0, -64},            // the first message ignores the adjustment
        {1, 400 - 64 - 12},
        {2, 700 - 64 - 12},
        {5, 0},              // no attributes
    };
    for (const auto& c : cases) {
        bool done = false;
        // Odd items scroll with animation and even ones jump, so for items 0 and 2 the completion
        // must have run by the time the call returns.
        const bool animated = c.item % 2 == 1;
        const double shown = view->presentationBounds().minY();
        animator.scrollToItemAtIndexPathAnimatedCompletion(tv::TVIndexPath::indexPathForItemInSection(c.item, 0),
                                                           animated, [&] { done = true; });
        EXPECT_DOUBLE_EQ(view->contentOffset().y, c.target) << c.item;
        if (animated) {
            // A spring of 0.45 s: on its way until then.
            EXPECT_TRUE(animator.isAnimatingScroll());
            // The content offset takes its target at once while the picture on screen still stands
            // where it was. That is why the start is read from the presentation bounds before the
            // call.
            EXPECT_DOUBLE_EQ(view->presentationBounds().minY(), shown);
            ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(0.2));
            EXPECT_FALSE(done);
            // The two steps add up to 0.5 s, past the 0.45 s of the spring, so the completion has
            // to come in this second step.
            ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(0.3));
        }
        EXPECT_TRUE(done);
        EXPECT_FALSE(animator.isAnimatingScroll());
        EXPECT_DOUBLE_EQ(view->presentationBounds().minY(), c.target) << c.item;
    }
}

TEST(ConversationPaging, BouncesPullSeventyPastTheEdgeAndComeBack) {
    tv::TVManualClockScope stepped;
    auto view = makeView(3000, -64);
    MFCollectionViewPagingAnimator animator(view, nullptr);
    animator.bounceAlongEdge(kMFRectEdgeTop);
    // Out in 0.2 s, then back on a spring of 0.5 s.
    EXPECT_EQ(view->offsets, (std::vector<double>{-134}));
    // A quarter of a second ends the pull of 0.2 s and starts the return. The offset is then
    // already −64, though the spring still runs and the animator still reports a scroll.
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(0.25));
    EXPECT_EQ(view->offsets, (std::vector<double>{-134, -64}));
    EXPECT_TRUE(animator.isAnimatingScroll());
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(0.55));
    EXPECT_FALSE(animator.isAnimatingScroll());

    // Bottom: rest is the last screenful (3000 − (600 − 44)), or where the content already is beyond it.
    view = makeView(3000, 2444);
    MFCollectionViewPagingAnimator bottom(view, nullptr);
    // The pair is the resting offset and the pulled one, 70 points apart: 2444 and 2514. At the
    // top the pull goes the other way, from −64 to −134.
    EXPECT_EQ(bottom.bounceOffsetsForEdge(kMFRectEdgeBottom), (std::pair<double, double>{2444, 2514}));
    bottom.bounceAlongEdge(kMFRectEdgeBottom);
    // One step of 0.8 s covers the pull and the spring back together, 0.2 + 0.5 s.
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(0.8));
    EXPECT_EQ(view->offsets, (std::vector<double>{2514, 2444}));
    view = makeView(3000, 2500);
    MFCollectionViewPagingAnimator beyond(view, nullptr);
    EXPECT_EQ(beyond.bounceOffsetsForEdge(kMFRectEdgeBottom), (std::pair<double, double>{2500, 2570}));
}

TEST(ConversationPagingDeathTest, OnlyTopAndBottomBounce) {
    auto view = makeView(3000, 0);
    MFCollectionViewPagingAnimator animator(view, nullptr);
    // The death test runs the call in a child process, so the abort ends that process and the test
    // program goes on. The edge 2 is neither of the two supported ones.
    EXPECT_DEATH(animator.bounceAlongEdge(2), "bounceOnEdge currently only supports TVRectEdgeTop and TVRectEdgeBottom");
}

} // namespace
} // namespace tessel::quillon
