// The cell configurator (kinds, sizes, metrics, expansion and its
// follow-up animation) and the rule naming the message being read.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/conversation_test_support.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/mf_conversation_cell_configurator.h"
#include "mail/app/conversation/mf_conversation_current_visible_message_strategy.h"
#include "mail/app/conversation/mf_conversation_view_flow_layout.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Builds a minimal plain-text message. The subject also serves as the Message-ID, so
// messageNamed("m0") carries <m0@x> and each different subject gives a message with its own ID.
// The empty line after Content-Type ends the headers; without it "Hi." would be read as part of
// them.
mail::MFMailMessageRef messageNamed(const std::string& subject) {
    std::string m = "From: ann@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
                    "@x>\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
    return mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
}

// ---- Current visible message ----

class PlainCell : public MFConversationViewCell {
public:
    using MFConversationViewCell::MFConversationViewCell;

protected:
    void _displayMetricsDidChange() override {}
};

// Data source and delegate for a list of rows with given heights. `heights` and `contexts` run in
// parallel by item, and the item count comes from `heights`, so a context must exist for each
// height before the collection view asks for a cell.
class Rows : public tv::TVCollectionViewDataSource, public tv::TVCollectionViewDelegate {
public:
    std::vector<double> heights;
    std::vector<compose::MFMessageLoadingContextRef> contexts;
    int64_t collectionViewNumberOfItemsInSection(tv::TVCollectionView&, int64_t) override { return int64_t(heights.size()); }
    tv::TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                     const tv::TVIndexPath& p) override {
        // The static cast is unchecked. It holds because the test registers PlainCell, and nothing
        // else, under "Cell".
        auto cell = std::static_pointer_cast<PlainCell>(cv.dequeueReusableCellWithReuseIdentifierForIndexPath("Cell", p));
        // The context links a cell to its message: contexts[i] wraps messages[i], which is how the
        // expected item number can stand for a message.
        cell->setMessageLoadingContext(contexts[size_t(p.item())]);
        return cell;
    }
    // The width equals the collection view's, so there is one item to a row and, with no line
    // spacing, a row starts at the sum of the heights before it.
    std::optional<tv::TVSize> collectionViewSizeForItemAtIndexPath(tv::TVCollectionView&, const tv::TVIndexPath& p) override {
        return tv::TVSize{375, heights[size_t(p.item())]};
    }
};

// What the strategy reads from its conversation. The visible bounds are a plain field, separate
// from the collection view's own bounds, so a case can pose any window over the rows without
// scrolling.
class Conversation : public MFConversationVisibleMessagesSource {
public:
    std::shared_ptr<tv::TVCollectionView> cv;
    tv::TVRect visible;
    int64_t sortOrder = 0;
    std::shared_ptr<tv::TVCollectionView> conversationCollectionView() override { return cv; }
    tv::TVRect conversationVisibleBounds() override { return visible; }
    int64_t conversationSortOrder() override { return sortOrder; }
};

// Rows that are wholly visible win over partly visible ones, and among several whole rows the
// newest is chosen: item 0 with sort order 1, the last item with sort order 0. With no whole row
// the larger visible share decides. Two 500-point rows seen through y 200 to 700 show 300 and 200
// points, so 60 % beats 40 % in either order. Through 250 to 750 each shows half, and the tie goes
// to the newest again.
TEST(CurrentVisibleMessage, NewestWholeMessageElseTheLargestShare) {
    struct Case {
        const char* name;
        std::vector<double> heights;
        int64_t sortOrder;
        tv::TVRect visible;
        int expected;  // item, -1 none
    } cases[] = {
        {"newest at the top, all whole", {200, 200, 200}, 1, {0, 0, 375, 600}, 0},
        {"oldest at the top, all whole", {200, 200, 200}, 0, {0, 0, 375, 600}, 2},
        {"60 % over 40 %, newest at the top", {500, 500}, 1, {0, 200, 375, 500}, 0},
        {"60 % over 40 %, oldest at the top", {500, 500}, 0, {0, 200, 375, 500}, 0},
        {"50 % each, newest at the top", {500, 500}, 1, {0, 250, 375, 500}, 0},
        {"50 % each, oldest at the top", {500, 500}, 0, {0, 250, 375, 500}, 1},
        {"nothing inside the visible bounds", {100, 100}, 0, {0, 300, 375, 200}, -1},
        {"no cells", {}, 0, {0, 0, 375, 600}, -1},
    };
    for (const auto& c : cases) {
        auto rows = std::make_shared<Rows>();
        rows->heights = c.heights;
        std::vector<mail::MFMailMessageRef> messages;
        for (size_t i = 0; i < c.heights.size(); ++i) {
            messages.push_back(messageNamed("m" + std::to_string(i)));
            rows->contexts.push_back(std::make_shared<compose::MFMessageLoadingContext>(messages.back()));
        }
        auto layout = std::make_shared<tv::TVCollectionViewFlowLayout>();
        // A gap between rows would move the second one away from y = 500 and upset the 60/40 and
        // 50/50 shares.
        layout->setMinimumLineSpacing(0);
        auto conversation = std::make_shared<Conversation>();
        // At 1000 points the view holds the rows of every case, so a row outside the posed visible
        // bounds is still inside the collection view. That makes the bounds, not a lack of cells,
        // the reason for "none" in the {100, 100} case.
        conversation->cv = std::make_shared<tv::TVCollectionView>(tv::TVRect{0, 0, 375, 1000}, layout);
        // Registration has to come before the first dequeue, which can happen as soon as the data
        // source is set and a layout runs.
        conversation->cv->registerClassForCellWithReuseIdentifier<PlainCell>("Cell");
        conversation->cv->setDataSource(rows);
        conversation->cv->setDelegate(rows);
        conversation->sortOrder = c.sortOrder;
        conversation->visible = c.visible;
        MFConversationCurrentVisibleMessageStrategy strategy(conversation);
        // The -1 is turned into null before the cast to size_t, which would otherwise make it a
        // huge index. The comparison is with the very message object given to the row's context.
        EXPECT_EQ(strategy.currentVisibleMessage(), c.expected < 0 ? nullptr : messages[size_t(c.expected)]) << c.name;
    }
}

using CurrentVisibleMessageDeathTest = ::testing::Test;

// A strategy without its conversation view is a programming error of the
// caller: it stops with the parameter assertion's words.
TEST_F(CurrentVisibleMessageDeathTest, AStrategyWithoutItsConversationViewStops) {
    // EXPECT_DEATH runs the constructor in a child process and matches the text against its error
    // output, so the test run itself goes on.
    EXPECT_DEATH(MFConversationCurrentVisibleMessageStrategy(nullptr), "Invalid parameter not satisfying: viewController");
}

// reset() drops the only reference the test holds. The strategy may therefore outlive its
// conversation, and must answer null then instead of failing.
TEST(CurrentVisibleMessage, NoAnswerOnceTheConversationViewIsGone) {
    auto conversation = std::make_shared<Conversation>();
    MFConversationCurrentVisibleMessageStrategy strategy(conversation);
    conversation.reset();
    EXPECT_EQ(strategy.currentVisibleMessage(), nullptr);
}

// ---- Configurator ----

class ConversationView : public MFConversationCellConfiguratorDelegate,
                         public tv::TVCollectionViewDataSource,
                         public tv::TVCollectionViewDelegate,
                         public MFConversationViewCellSizeTrackerDelegate {
public:
    // Weak, so this object does not keep the configurator alive. The data source methods below use
    // lock() without a check, which means the configurator must exist whenever the collection view
    // asks for a cell or a size.
    std::weak_ptr<MFConversationCellConfigurator> configurator;
    // `contexts` and `shouldExpand` are both indexed by item; `contexts` also gives the number of
    // items, so `shouldExpand` needs at least as many entries.
    std::vector<compose::MFMessageLoadingContextRef> contexts;
    std::vector<bool> shouldExpand;
    // Counts the questions, so that a test can tell a recorded decision from one that was asked
    // for again.
    int askedShouldExpand = 0;
    std::vector<std::string> configured;
    int invalidatedAll = 0;
    double targetHeight = 0;

    // Items 0, 1 and 2 have the IDs "100", "101" and "102". The tests use these strings to ask the
    // configurator and its size tracker about a row.
    std::string cellConfiguratorMessageIdAtIndexPath(MFConversationCellConfigurator&, const tv::TVIndexPath& p) override {
        return std::to_string(100 + p.item());
    }
    bool cellConfiguratorMessageAtIndexPathShouldBeExpanded(MFConversationCellConfigurator&,
                                                            const tv::TVIndexPath& p) override {
        ++askedShouldExpand;
        return shouldExpand[size_t(p.item())];
    }
    void cellConfiguratorDidConfigureCellAtIndexPath(MFConversationCellConfigurator&, const MFConversationViewCellRef& cell,
                                                     const tv::TVIndexPath&) override {
        configured.push_back(cell->className());
        // The cell is configured in order: the context comes last.
        EXPECT_TRUE(cell->messageLoadingContext());
        EXPECT_TRUE(cell->displayMetrics());
    }
    void cellConfiguratorDidInvalidateConfigurationForCellsAtIndexPaths(
        MFConversationCellConfigurator&, const std::optional<std::vector<tv::TVIndexPath>>& paths) override {
        // Missing paths mean every cell is affected. Calls that name particular rows are not
        // counted.
        if (!paths) ++invalidatedAll;
    }
    double cellConfiguratorTargetHeightForExpandingCellAtIndexPath(MFConversationCellConfigurator&,
                                                                  const tv::TVIndexPath&) override {
        return targetHeight;
    }
    // The 12 points are chosen to be recognisable later: they turn up in the layout's animation
    // offset and in the starting height of the growing row.
    tv::TVSize cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(MFConversationCellConfigurator&,
                                                                         const tv::TVIndexPath&) override {
        return {0, 12};
    }

    int64_t collectionViewNumberOfItemsInSection(tv::TVCollectionView&, int64_t) override { return int64_t(contexts.size()); }
    tv::TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(tv::TVCollectionView&, const tv::TVIndexPath& p) override {
        return configurator.lock()->cellForItemAtIndexPathLoadingContext(p, contexts[size_t(p.item())]);
    }
    // Sizes come from the configurator too. That request is what makes it ask whether the message
    // should be expanded, so the kind of a cell is settled before the cell itself is made.
    std::optional<tv::TVSize> collectionViewSizeForItemAtIndexPath(tv::TVCollectionView&, const tv::TVIndexPath& p) override {
        return configurator.lock()->sizeForItemAtIndexPath(p);
    }

    // The size of an expanded cell that has no size of its own recorded yet, hence the 300 points
    // of item 1 in the first test.
    tv::TVSize defaultCellSizeForTracker(MFConversationViewCellSizeTracker&) override { return {375, 300}; }
    bool isDisplayingSingleMessageForTracker(MFConversationViewCellSizeTracker&) override { return false; }
    tv::TVPoint initialScrollOffsetForTracker(MFConversationViewCellSizeTracker&) override { return {0, 0}; }
    double collectionViewFrameHeightForTracker(MFConversationViewCellSizeTracker&) override { return 700; }
};

// Gives each test three laid-out rows: collapsed, expanded, collapsed. Members are destroyed in
// reverse order, so `view`, declared first, outlives the configurator whose size tracker was
// handed a raw pointer to it.
class CellConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests that wait for an animation run the main loop from this thread.
        runloop::RunLoop::setMainThread();
        // User defaults are shared by the whole process, so the setting is written for each test
        // instead of being taken as an earlier test left it.
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, CollapseReadConversationMessagesKey);
        MFCollapseReadConversationMessages(true);
        metrics = testing_support::phoneMetrics();
        layout = std::make_shared<MFConversationViewFlowLayout>();
        layout->setMinimumLineSpacing(0);
        // Set by the conversation view.
        layout->setDisplayMetrics(metrics);
        cv = std::make_shared<tv::TVCollectionView>(tv::TVRect{0, 0, 375, 700}, layout);
        configurator = MFConversationCellConfigurator::initWithCollectionView(cv);
        // Has to be set before the collection view gets its data source, because the callbacks go
        // through this pointer.
        view->configurator = configurator;
        configurator->setDelegate(view);
        configurator->sizeTracker().setDelegate(view.get());
        // Metrics must be in place before the first layout: the delegate expects each configured
        // cell to have them.
        configurator->setDisplayMetrics(metrics);
        for (int i = 0; i < 3; ++i)
            view->contexts.push_back(std::make_shared<compose::MFMessageLoadingContext>(messageNamed("m" + std::to_string(i))));
        view->shouldExpand = {false, true, false};
        cv->setDataSource(view);
        cv->setDelegate(view);
        // Runs the first round of size requests and cell configuration, so each test body starts
        // with those callbacks already counted.
        cv->layoutIfNeeded();
    }
    double collapsedHeight() const { return MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics); }

    std::shared_ptr<ConversationView> view = std::make_shared<ConversationView>();
    MFMessageDisplayMetricsRef metrics;
    MFConversationViewFlowLayoutRef layout;
    std::shared_ptr<tv::TVCollectionView> cv;
    MFConversationCellConfiguratorRef configurator;
};

// The delegate's wish counts once per message. Changing it to "expand all" and laying out again
// leaves the count at 3 and "100" collapsed, since the recorded kind is used. Only resetCaches()
// forgets the record; the next layout then asks three more times, making 6, and takes the new
// answer.
TEST_F(CellConfiguratorTest, TheFirstSizeRequestDecidesAndRecordsTheKindOfCell) {
    EXPECT_EQ(view->askedShouldExpand, 3);
    EXPECT_EQ(view->configured,
              (std::vector<std::string>{"MFCollapsedMessageCell", "MFExpandedMessageCell", "MFCollapsedMessageCell"}));
    EXPECT_EQ(cv->frameForItemAtIndexPath({0, 0}), tv::TVRect(0, 0, 375, collapsedHeight()));
    EXPECT_EQ(cv->frameForItemAtIndexPath({0, 1}), tv::TVRect(0, collapsedHeight(), 375, 300));
    view->shouldExpand = {true, true, true};
    layout->invalidateLayout();
    cv->layoutIfNeeded();
    EXPECT_EQ(view->askedShouldExpand, 3);
    EXPECT_FALSE(configurator->messageWithIdIsExpanded("100"));
    configurator->resetCaches();
    layout->invalidateLayout();
    cv->layoutIfNeeded();
    EXPECT_EQ(view->askedShouldExpand, 6);
    EXPECT_TRUE(configurator->messageWithIdIsExpanded("100"));
}

TEST_F(CellConfiguratorTest, EqualMetricsDoNotTouchTheCellsAndNewOnesReachEveryVisibleCell) {
    // Equal in value to the metrics in use. The check below compares references, so the cells must
    // still hold the object from SetUp.
    auto same = testing_support::phoneMetrics();
    configurator->setDisplayMetrics(same);
    configurator->enumerateVisibleCellsWithBlock(
        [&](const MFConversationViewCellRef& cell, size_t, bool&) { EXPECT_EQ(cell->displayMetrics(), metrics); });
    tv::TVTraitCollection pad;
    pad.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Pad;
    auto other = MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(pad, {0, 20, 0, 20});
    configurator->setDisplayMetrics(other);
    // The counter proves that the block ran. Expectations inside a block that is never called
    // would pass without checking anything.
    size_t seen = 0;
    configurator->enumerateVisibleCellsWithBlock([&](const MFConversationViewCellRef& cell, size_t, bool&) {
        EXPECT_EQ(cell->displayMetrics(), other);
        ++seen;
    });
    EXPECT_EQ(seen, 3u);
    std::vector<size_t> expanded;
    configurator->enumerateExpandedCellsWithBlock(
        [&](const MFConversationViewCellRef&, size_t index, bool&) { expanded.push_back(index); });
    EXPECT_EQ(expanded, std::vector<size_t>{1});
}

// The order matters here. The expanded state, the target size and the layout's expanding row are
// all set before the call returns, while the highlight still has to run. The growth comes next,
// and the layout's animation values are cleared only when the animator has ended.
TEST_F(CellConfiguratorTest, ExpandingGrowsTheCellThenClearsTheLayoutsAnimationWhenTheAnimatorEnds) {
    view->targetHeight = 420;
    configurator->expandCellAtIndexPathAnimatedHighlightFirst({0, 2}, true, true);
    EXPECT_TRUE(configurator->messageWithIdIsExpanded("102"));
    // The delegate's target height is recorded as the message's size, so the layout can use 420
    // before the new cell has measured itself.
    EXPECT_EQ(configurator->sizeTracker().intrinsicSizeForCellWithMessageID("102"), (tv::TVSize{375, 420}));
    EXPECT_EQ(layout->expandingIndexPath(), tv::TVIndexPath(0, 2));
    EXPECT_EQ(layout->animationOffset(), (tv::TVSize{0, 12}));
    EXPECT_TRUE(configurator->animatingHeightChange());
    // The growth follows the highlight's animation, on its completion.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return configurator->lastAnimatedExpansionTimestamp().has_value(); }, 10s));
    EXPECT_EQ(cv->cellForItemAtIndexPath({0, 2})->className(), "MFExpandedMessageCell");
    EXPECT_EQ(cv->frameForItemAtIndexPath({0, 2}).height(), 420);
    // The growth's animation started at the collapsed row's height.
    ASSERT_EQ(cv->lastBatchAnimation().appearing.size(), 1u);
    // The row appears at its old collapsed height plus the 12 points of the delegate's offset, and
    // grows from there to 420.
    EXPECT_EQ(cv->lastBatchAnimation().appearing[0].frame.height(), collapsedHeight() + 12);
    // While the animator runs, every height change joins it.
    EXPECT_TRUE(configurator->animatePendingHeightChangesIfNecessary());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !configurator->animatingHeightChange(); }, 10s));
    // If these values stayed set, a later layout change would still treat row 2 as the one
    // expanding.
    EXPECT_EQ(layout->expandingIndexPath(), std::nullopt);
    EXPECT_EQ(layout->animationOffset(), (tv::TVSize{0, 0}));
}

// No animator runs in this test, so the timestamp alone decides: 500 ms after an expansion a
// height change is animated, after 1500 ms it is not, and without any expansion it never is.
TEST_F(CellConfiguratorTest, HeightChangesFollowAnExpansionForOneSecond) {
    struct Case {
        std::optional<std::chrono::milliseconds> ago;
        bool animates;
    } cases[] = {{std::nullopt, false}, {500ms, true}, {1500ms, false}};
    for (const auto& c : cases) {
        // Backdating the timestamp avoids sleeping. The half second of margin on either side of
        // the limit keeps a slow run from changing the result.
        configurator->setLastAnimatedExpansionTimestamp(
            c.ago ? std::optional(MFConversationCellConfigurator::Clock::now() - *c.ago) : std::nullopt);
        EXPECT_EQ(configurator->animatePendingHeightChangesIfNecessary(), c.animates)
            << (c.ago ? c.ago->count() : -1);
    }
}

TEST_F(CellConfiguratorTest, HighlightScalesAVisibleCellAndIgnoresOneOffScreen) {
    // Not animated, so the scale of 0.98 can be checked at once.
    configurator->setCellAtIndexPathHighlightedAnimated({0, 0}, true, false);
    auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(cv->cellForItemAtIndexPath({0, 0}));
    EXPECT_TRUE(cell->isHighlighted());
    EXPECT_EQ(cell->transformScale(), 0.98);
    bool called = false;
    // Animated this time, so the completion arrives through the run loop and the scale is back at
    // 1 by then.
    configurator->_setCellAtIndexPathHighlightedAnimatedCompletion({0, 0}, false, true, [&](bool) { called = true; });
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return called; }, 10s)) << "once the animation has run";
    EXPECT_EQ(cell->transformScale(), 1);
    called = false;
    // There are only items 0 to 2, so item 9 has no cell. The completion is not called either:
    // work that must happen in any case cannot depend on it.
    configurator->_setCellAtIndexPathHighlightedAnimatedCompletion({0, 9}, true, false, [&](bool) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(CellConfiguratorTest, ChangingTheCollapseSettingReconfiguresEveryCell) {
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, CollapseReadConversationMessagesKey);
    MFCollapseReadConversationMessages(true);
    // Called directly, so the test does not depend on how a change of the setting is announced.
    configurator->expansionTracker()._updateCollapsingAllowed();
    EXPECT_EQ(view->invalidatedAll, 1);
    // Puts the shared setting back to the value the other tests start from.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, CollapseReadConversationMessagesKey);
    MFCollapseReadConversationMessages(true);
}

} // namespace
} // namespace tessel::quillon
