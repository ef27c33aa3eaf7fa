// The conversation's collection view and flow layout: when item sizes are
// asked again, the margins kept in step with the frame, and where an
// expanding message's two cells start and end their animation.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/conversation_test_support.h"

#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/mf_conversation_view_collection_view.h"
#include "mail/app/conversation/mf_conversation_view_flow_layout.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_pinch_gesture_recognizer.h"

namespace tessel::quillon {
namespace {

// Puts the collection view through frame changes, margin changes, a batch update and injected
// touches, and checks what it asks of its data source and where its cells and offset end up. The
// fixture wires one row source and one margins delegate into a phone-wide view and lays it out
// once, so the first sizing is spent before a test starts counting. Rows are 100 points tall and
// stacked without spacing, so row n starts at y = 100n, which the expected frames and touch points
// rely on.
class Rows : public tv::TVCollectionViewDataSource, public tv::TVCollectionViewDelegate {
public:
    int64_t count = 3;
    int64_t collectionViewNumberOfItemsInSection(tv::TVCollectionView&, int64_t) override { return count; }
    tv::TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                     const tv::TVIndexPath& p) override {
        return cv.dequeueReusableCellWithReuseIdentifierForIndexPath("Row", p);
    }
    std::optional<tv::TVSize> collectionViewSizeForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                   const tv::TVIndexPath&) override {
        return tv::TVSize{cv.bounds().width(), 100};
    }
};

class Margins : public _MFConversationViewCollectionViewDelegate {
public:
    MFDirectionalEdgeInsets insets{0, 16, 0, 20};
    std::vector<MFDirectionalEdgeInsets> told;
    MFDirectionalEdgeInsets layoutMarginsForCollectionViewFrame(const tv::TVRect&) override { return insets; }
    void collectionViewMarginsDidChange(const MFDirectionalEdgeInsets& i) override { told.push_back(i); }
};

class ConversationLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        metrics = testing_support::phoneMetrics();
        layout = std::make_shared<MFConversationViewFlowLayout>();
        layout->setMinimumLineSpacing(0);
        layout->setDisplayMetrics(metrics);
        cv = std::make_shared<_MFConversationViewCollectionView>(tv::TVRect{0, 0, 375, 600}, layout);
        cv->registerClassForCellWithReuseIdentifier<tv::TVCollectionViewCell>("Row");
        cv->setDataSource(rows);
        cv->setDelegate(rows);
        cv->setMarginsDelegate(margins);
        // Margins and sizes settle here. Left undone, the initial sizing would fall into the first
        // count a test takes.
        cv->updateLayoutMargins();
        cv->layoutIfNeeded();
    }
    // Gives the rise of a running counter across the change and the layout pass after it. The pass
    // belongs inside the measurement, because a change may only mark the layout as stale and leave
    // the asking to the pass.
    uint64_t sizeQueriesAfter(const std::function<void()>& change) {
        const auto before = cv->itemSizeQueryCount();
        change();
        cv->layoutIfNeeded();
        return cv->itemSizeQueryCount() - before;
    }
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<Margins> margins = std::make_shared<Margins>();
    MFMessageDisplayMetricsRef metrics;
    MFConversationViewFlowLayoutRef layout;
    std::shared_ptr<_MFConversationViewCollectionView> cv;
};

TEST_F(ConversationLayoutTest, OnlyAWidthChangeAsksForItemSizesAgain) {
    // Each case starts from the frame the one before it left, so the order counts: "moved" keeps
    // the 700 height set by "taller", and the real change of width comes last. The step of 1e-8
    // gives a different double but the same float, since floats near 375 lie about 3e-5 apart. The
    // three queries of "wider" are one for each row.
    struct Case {
        const char* name;
        tv::TVRect frame;
        tv::TVPoint offset;
        uint64_t asked;
    } cases[] = {
        {"scroll", {0, 0, 375, 600}, {0, 50}, 0},
        {"taller", {0, 0, 375, 700}, {0, 50}, 0},
        {"moved", {10, 20, 375, 700}, {0, 50}, 0},
        {"below a float's precision", {10, 20, 375 + 1e-8, 700}, {0, 50}, 0},
        {"wider", {10, 20, 414, 700}, {0, 50}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sizeQueriesAfter([&] {
                      cv->setFrame(c.frame);
                      cv->setContentOffset(c.offset);
                  }),
                  c.asked)
            << c.name;
    }
    EXPECT_EQ(cv->frameForItemAtIndexPath({0, 1}), tv::TVRect(0, 100, 414, 100));
}

TEST_F(ConversationLayoutTest, MarginsFollowTheFrameAndTheSameMarginsDoNotInvalidate) {
    // SetUp already updated the margins, so its reports are dropped to make the counts below start
    // at zero.
    margins->told.clear();
    EXPECT_EQ(sizeQueriesAfter([&] { cv->updateLayoutMargins(); }), 0u);
    // The delegate hears of an update even when the margins are equal; it is the size queries that
    // equal margins spare.
    ASSERT_EQ(margins->told.size(), 1u);
    EXPECT_EQ(cv->layoutMargins(), (tv::TVEdgeInsets{0, 16, 0, 20}));
    margins->insets = {0, 24, 0, 24};
    EXPECT_EQ(sizeQueriesAfter([&] { cv->updateLayoutMargins(); }), 3u);
    EXPECT_EQ(margins->told.size(), 2u);
    EXPECT_EQ(margins->told.back(), (MFDirectionalEdgeInsets{0, 24, 0, 24}));
    EXPECT_NE(cv->description().find("layoutMargins<t:0.000000 l:24.000000 b:0.000000 r:24.000000>"),
              std::string::npos)
        << cv->description();
}

TEST_F(ConversationLayoutTest, AnExpandingMessageFadesInBeneathTheRowItReplaces) {
    // Both values are in place before the batch, as the start and end attributes of row 1 rest on
    // them. Row 2 is reloaded in the same batch to show that they touch row 1 alone.
    layout->setExpandingIndexPath(tv::TVIndexPath(0, 1));
    layout->setAnimationOffset({0, 30});
    cv->performBatchUpdatesCompletion([&] { cv->reloadItemsAtIndexPaths({{0, 1}, {0, 2}}); });
    const auto& animation = cv->lastBatchAnimation();
    ASSERT_EQ(animation.appearing.size(), 2u);
    ASSERT_EQ(animation.disappearing.size(), 2u);
    const double collapsed = MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics);

    const auto& in = animation.appearing[0];
    EXPECT_EQ(in.indexPath, tv::TVIndexPath(0, 1));
    EXPECT_EQ(in.alpha, 0);
    EXPECT_EQ(in.zIndex, MFConversationViewFlowLayout::kAppearingZIndex);
    EXPECT_EQ(in.transformScale, 0.98);
    // The new cell's top starts 30 higher, at 70, and its height grows by the same 30, so its
    // bottom edge is at 100 + collapsed, where a collapsed row in this place would end.
    EXPECT_EQ(in.frame, tv::TVRect(0, 100 - 30, 375, collapsed + 30));

    const auto& out = animation.disappearing[0];
    EXPECT_EQ(out.indexPath, tv::TVIndexPath(0, 1));
    EXPECT_EQ(out.zIndex, MFConversationViewFlowLayout::kDisappearingZIndex);
    // The old row's top drops to 130 and its height shrinks to 70, so its bottom edge stays at 200
    // and does not run into row 2.
    EXPECT_EQ(out.frame, tv::TVRect(0, 100 + 30, 375, 100 - 30));
    EXPECT_GT(out.zIndex, in.zIndex);

    // Any other item: the flow layout's own place.
    for (const auto* other : {&animation.appearing[1], &animation.disappearing[1]}) {
        EXPECT_EQ(other->indexPath, tv::TVIndexPath(0, 2));
        EXPECT_EQ(other->alpha, 1);
        EXPECT_EQ(other->zIndex, 0);
        EXPECT_EQ(other->frame, tv::TVRect(0, 200, 375, 100));
    }
}

TEST_F(ConversationLayoutTest, ScrollingGoesOnWithPanningInsideAWebViewOnly) {
    class WebView : public tv::TVView {
    public:
        std::string className() const override { return "WKWebView"; }
    };
    auto web = std::make_shared<WebView>();
    auto inner = std::make_shared<tv::TVView>();
    // The recognizers sit on a child of the web view, so the answer has to come from looking up
    // through the superviews.
    web->addSubview(inner);
    auto plain = std::make_shared<tv::TVView>();
    auto panInWeb = std::make_shared<tv::TVPanGestureRecognizer>();
    inner->addGestureRecognizer(panInWeb);
    auto panElsewhere = std::make_shared<tv::TVPanGestureRecognizer>();
    plain->addGestureRecognizer(panElsewhere);
    // In the same place as the pan that is allowed, so the refusal comes from its kind alone.
    auto tapInWeb = std::make_shared<tv::TVTapGestureRecognizer>();
    inner->addGestureRecognizer(tapInWeb);
    auto own = std::make_shared<tv::TVPanGestureRecognizer>();
    EXPECT_TRUE(cv->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*own, *panInWeb));
    EXPECT_FALSE(cv->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*own, *panElsewhere));
    EXPECT_FALSE(cv->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*own, *tapInWeb));
}

// Two fingers on a message body pinch it, and the first one drags the list
// as well, but only where the pinch is a web view's.
TEST_F(ConversationLayoutTest, AListDragAndAPinchInsideAWebViewGoOnTogether) {
    class WebView : public tv::TVView {
    public:
        std::string className() const override { return "WKWebView"; }
    };
    for (bool inWebView : {true, false}) {
        SCOPED_TRACE(inWebView);
        // Ten rows make 1000 points of content in a 600-point view. Three would make 300 and leave
        // nothing to scroll.
        rows->count = 10;
        cv->reloadData();
        auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 375, 600});
        window->addSubview(cv);
        window->makeKeyAndVisible();
        cv->setContentOffset({0, 0});
        cv->layoutIfNeeded();
        // Row 1 spans y 100 to 200 at offset zero, so both fingers, at 120 and 180, land in it.
        auto cell = cv->cellForItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(1, 0));
        ASSERT_TRUE(cell);
        std::shared_ptr<tv::TVView> body = inWebView ? std::make_shared<WebView>() : std::make_shared<tv::TVView>();
        body->setFrame(cell->bounds());
        auto content = std::make_shared<tv::TVView>(body->bounds());
        body->addSubview(content);
        cell->addSubview(body);
        double scale = 0;
        auto pinch = std::make_shared<tv::TVPinchGestureRecognizer>([&](tv::TVGestureRecognizer& g) {
            scale = static_cast<tv::TVPinchGestureRecognizer&>(g).scale();
        });
        content->addGestureRecognizer(pinch);

        tv::TVEventInjector inject(window);
        // The fingers start 60 points apart and end 140 apart, at y 80 and 220, which gives the
        // scale of 140 / 60. The first finger has then gone up by 40, the offset expected of the
        // list beside a web view.
        auto upper = inject.touchDown({150, 120});
        auto lower = inject.touchDown({150, 180});
        inject.touchMove(upper, {150, 100});
        inject.touchMove(lower, {150, 220});
        inject.touchMove(upper, {150, 80});
        inject.touchMove(upper, {150, 80}); // at rest: no flick
        inject.touchUp(upper);
        inject.touchUp(lower);
        inject.flush();
        // The pinch begins first; the list follows the first finger only
        // beside a web view's pinch.
        EXPECT_DOUBLE_EQ(scale, 140.0 / 60.0);
        EXPECT_DOUBLE_EQ(cv->contentOffset().y, inWebView ? 40 : 0);
        // Detached so that the next pass starts afresh: a cell used again must not carry this
        // pass's body and pinch.
        body->removeFromSuperview();
        cv->removeFromSuperview();
    }
}

} // namespace
} // namespace tessel::quillon
