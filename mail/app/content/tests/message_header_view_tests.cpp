/*
 * Puts recording blocks into a message header view and checks their order, pinning, separators and
 * frames, and what the header passes on to them; the block base class is then tested by itself.
 * The header keeps a list of blocks that must agree with the views its stack arranges, and a
 * pinned block holds the top of both. Message context, flags and display metrics go from the
 * header down to its blocks. Metrics have to be set before a layout pass places the blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/separator_layer.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using Block = MFMessageHeaderViewBlockRef;

// Records what the header view tells its blocks.
class RecordingBlock : public MFMessageHeaderViewBlock {
public:
    std::string className() const override { return "RecordingBlock"; }
    void setMessageFlagsConversationFlags(uint64_t m, uint64_t c) override { flags.push_back({m, c}); }
    // The base runs first because it stores the context, which the cases read back; the count then
    // shows how often the header really passed one on.
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override {
        MFMessageHeaderViewBlock::displayMessage(context);
        ++displays;
    }
    // The base version must still run, as the accessory column's constraints are its work; only
    // the number of passes is added.
    void updateConstraints() override {
        MFMessageHeaderViewBlock::updateConstraints();
        ++constraintUpdates;
    }
    std::vector<std::pair<uint64_t, uint64_t>> flags;
    int displays = 0;
    int constraintUpdates = 0;
};

class Delegate : public MFMessageHeaderViewDelegate {
public:
    void headerViewDidChangeHeight(MFMessageHeaderView&) override { ++calls; }
    int calls = 0;
};

// Returns a new object on each call. Two calls with the same arguments give metrics that are equal
// in value but not the same pointer, and the cases use this to see whether equal metrics are
// passed on. The right margin stays at 20 whatever the left one is.
MFMessageDisplayMetricsRef metrics(tv::TVUserInterfaceIdiom idiom, double left = 20) {
    tv::TVTraitCollection t;
    t.userInterfaceIdiom = idiom;
    t.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    t.preferredContentSizeCategory = tv::TVContentSizeCategory::Large;
    return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(t, {0, left, 0, 20});
}

class HeaderViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        header = std::make_shared<MFMessageHeaderView>();
        header->setFrame({0, 0, 375, 200});
        // Four equal blocks, 40 points high. Laid out from the top they start at 0, 40, 80 and so
        // on, which gives the positions expected below.
        for (int i = 0; i < 4; ++i) blocks.push_back(MFMessageHeaderViewBlock::make<RecordingBlock>({0, 0, 375, 40}));
    }
    // The unchecked cast is valid because SetUp makes every block in the vector a RecordingBlock.
    // The index must stay below 4.
    RecordingBlock& rec(size_t i) { return static_cast<RecordingBlock&>(*blocks[i]); }
    // The list and the stack's arranged views agree.
    void expectOrder(const std::vector<Block>& expected) {
        EXPECT_EQ(header->headerBlocks(), expected);
        // The sizes must match before the loop indexes the arranged views. A failure here leaves
        // this helper only, not the calling test.
        ASSERT_EQ(header->arrangedSubviews().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(header->arrangedSubviews()[i], expected[i]) << i;
    }
    std::shared_ptr<MFMessageHeaderView> header;
    std::vector<Block> blocks;
};

TEST_F(HeaderViewTest, InsertionGoesBelowThePinnedBlock) {
    auto a = blocks[0], b = blocks[1], c = blocks[2], d = blocks[3];
    header->addHeaderBlockAnimated(a, false);
    // With nothing pinned, index 0 is really the top.
    header->insertHeaderBlockAtIndexAnimated(b, 0, false);
    expectOrder({b, a});
    header->setPinnedBlock(a);
    expectOrder({a, b});
    // Index 0 is asked for, but the pinned block keeps the top, so c lands at 1.
    header->insertHeaderBlockAtIndexAnimated(c, 0, true);
    expectOrder({a, c, b});
    // The index counts the pinned block: 3 is the end of the three blocks already there.
    header->insertHeaderBlockAtIndexAnimated(d, 3, false);
    expectOrder({a, c, b, d});
    // A block already there is ignored.
    header->insertHeaderBlockAtIndexAnimated(b, 0, false);
    expectOrder({a, c, b, d});
}

TEST_F(HeaderViewTest, PinningMovesABlockToTheTop) {
    auto a = blocks[0], b = blocks[1], c = blocks[2];
    header->setHeaderBlocks({a, b, c});
    header->setPinnedBlock(c);
    expectOrder({c, a, b});
    EXPECT_EQ(header->pinnedBlock(), c);
    // Pinning the block that is already pinned changes nothing.
    header->setPinnedBlock(c);
    expectOrder({c, a, b});
    // Unpinning only drops the mark; the block stays at the top where pinning had put it.
    header->setPinnedBlock(nullptr);
    EXPECT_FALSE(header->pinnedBlock());
    expectOrder({c, a, b});
    header->setPinnedBlock(c);
    // Removing the pinned block unpins it.
    header->removeHeaderBlockAnimated(c, false);
    EXPECT_FALSE(header->pinnedBlock());
    expectOrder({a, b});
    EXPECT_FALSE(c->superview());
    // The block is already gone, so a second removal leaves the list as it is, animated or not.
    header->removeHeaderBlockAnimated(c, true);
    expectOrder({a, b});
    header->removeHeaderBlockAnimated(a, true);
    // The list and the arranged views lose the block at once, even though its view is still
    // moving.
    expectOrder({b});
    // Its view leaves once it has moved out.
    runloop::RunLoop::setMainThread();
    // The view leaves its parent only when the animation finishes, which takes a running run loop.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !a->superview(); }, std::chrono::seconds(10)));
}

TEST_F(HeaderViewTest, ReplacingTheListKeepsSurvivorsInOrderAndAppendsTheRest) {
    auto a = blocks[0], b = blocks[1], c = blocks[2], s = blocks[3];
    // The fixture's four blocks are all in use here, so the fifth is made separately; a plain
    // block will do.
    auto t = MFMessageHeaderViewBlock::make({0, 0, 375, 40});
    struct Case {
        std::vector<Block> before, after, expected;
    } cases[] = {
        {{a, b}, {a, c}, {a, c}},
        {{s, a}, {t, a}, {a, t}},
        {{a, b, c}, {c}, {c}},
        {{}, {b, a}, {b, a}},
        {{a, b}, {b, a}, {b, a}},
    };
    for (const auto& cs : cases) {
        header->removeAllHeaderBlocksAnimated(true);
        header->setHeaderBlocks(cs.before);
        header->setHeaderBlocksAnimated(cs.after, true);
        expectOrder(cs.expected);
    }
    // Replacing the list drops the pinned s and would leave t behind a, as in the second case
    // above. Pinning t afterwards is what brings it to the top.
    header->setHeaderBlocks({s, a});
    header->setPinnedBlock(s);
    header->setHeaderBlocks({t, a});
    header->setPinnedBlock(t);
    expectOrder({t, a});
}

TEST_F(HeaderViewTest, RemovingAllUnpinsAndEmpties) {
    header->setHeaderBlocks({blocks[0], blocks[1]});
    header->setPinnedBlock(blocks[1]);
    header->removeAllHeaderBlocksAnimated(true);
    expectOrder({});
    EXPECT_FALSE(header->pinnedBlock());
    EXPECT_FALSE(blocks[0]->superview());
}

TEST_F(HeaderViewTest, BlocksShareTheMessageFlagsAndMetrics) {
    // A context without a message is enough, as the blocks here only store it.
    auto context = std::make_shared<compose::MFMessageLoadingContext>(nullptr);
    header->setHeaderBlocks({blocks[0], blocks[1]});
    header->displayMessage(context);
    // The same context again is not passed on, so the block's count stays at 1.
    header->displayMessage(context);
    EXPECT_EQ(rec(0).displays, 1);
    EXPECT_EQ(blocks[1]->messageLoadingContext(), context);
    // A block inserted later is told at once.
    header->addHeaderBlockAnimated(blocks[2], false);
    EXPECT_EQ(blocks[2]->messageLoadingContext(), context);
    header->setMessageFlagsConversationFlags(0x11, 0x2);
    // The late block has exactly one entry: it got the flags set after it joined and nothing
    // before.
    EXPECT_EQ(rec(2).flags, (std::vector<std::pair<uint64_t, uint64_t>>{{0x11, 0x2}}));
    auto m = metrics(tv::TVUserInterfaceIdiom::Phone);
    header->setDisplayMetrics(m);
    EXPECT_EQ(blocks[0]->displayMetrics(), m);
    // Equal metrics are not passed on again.
    header->setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Phone));
    // Compares pointers: the block still holds the first object and not its equal twin.
    EXPECT_EQ(blocks[0]->displayMetrics(), m);
    // Reuse drops the header's context; the blocks keep theirs.
    header->prepareForReuse();
    EXPECT_FALSE(header->messageLoadingContext());
    EXPECT_EQ(blocks[0]->messageLoadingContext(), context);
    blocks[0]->prepareForReuse();
    EXPECT_FALSE(blocks[0]->messageLoadingContext());
}

TEST_F(HeaderViewTest, NoLayoutWithoutMetrics) {
    header->setHeaderBlocks({blocks[0], blocks[1]});
    // A width of 10 that no layout would give, so a layout pass that touches the block is noticed.
    blocks[1]->setFrame({0, 0, 10, 40});
    header->layoutSubviews();
    EXPECT_DOUBLE_EQ(blocks[1]->frame().width(), 10);
    header->setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Phone));
    header->layoutSubviews();
    // The same call now stretches the block to the header's 375 and puts it below the first one,
    // at 40.
    EXPECT_DOUBLE_EQ(blocks[1]->frame().width(), 375);
    EXPECT_DOUBLE_EQ(blocks[1]->frame().minY(), 40);
}

TEST_F(HeaderViewTest, SeparatorPolicy) {
    using C = tv::TVColor;
    struct Case {
        const char* name;
        tv::TVUserInterfaceIdiom idiom;
        double leftMargin;
        bool bottomFlush;
        std::optional<C> afterPinned;
        bool pinnedHidden, lastHidden, middleFlushTrailing, lastFlushTrailing;
    } cases[] = {
        {"compact, white", tv::TVUserInterfaceIdiom::Phone, 20, false, C::whiteColor(), true, false, true, true},
        {"compact, grey", tv::TVUserInterfaceIdiom::Phone, 20, false, C::grayColor(), false, false, true, true},
        {"compact, none", tv::TVUserInterfaceIdiom::Phone, 20, false, std::nullopt, true, false, true, true},
        {"compact, clear", tv::TVUserInterfaceIdiom::Phone, 20, false, C::clearColor(), true, false, true, true},
        {"regular", tv::TVUserInterfaceIdiom::Pad, 40, false, C::redColor(), false, true, false, false},
        {"regular, bottom flush", tv::TVUserInterfaceIdiom::Pad, 40, true, C::redColor(), false, false, false, false},
        {"regular, narrow margins", tv::TVUserInterfaceIdiom::Pad, 30, false, C::redColor(), false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The blocks are shared by all cases, so the list and the pin are rebuilt for each one.
        header->removeAllHeaderBlocksAnimated(false);
        header->setHeaderBlocks({blocks[0], blocks[1], blocks[2]});
        header->setPinnedBlock(blocks[0]);
        blocks[1]->setBackgroundColor(c.afterPinned);
        header->setBottomSeparatorDrawsFlushWithLeadingEdge(c.bottomFlush);
        header->setDisplayMetrics(metrics(c.idiom, c.leftMargin));
        // The separators are judged after a layout pass, once colour, margins and metrics are all
        // in place.
        header->layoutSubviews();
        EXPECT_EQ(blocks[0]->separatorIsHidden(), c.pinnedHidden);
        // The block's own answer and the state of its separator layer have to agree.
        EXPECT_EQ(blocks[0]->separator()->isHidden(), c.pinnedHidden);
        EXPECT_TRUE(blocks[0]->separatorDrawsFlushWithTrailingEdge());
        EXPECT_FALSE(blocks[1]->separatorIsHidden());
        EXPECT_EQ(blocks[1]->separatorDrawsFlushWithTrailingEdge(), c.middleFlushTrailing);
        EXPECT_EQ(blocks[2]->separatorIsHidden(), c.lastHidden);
        EXPECT_EQ(blocks[2]->separatorDrawsFlushWithTrailingEdge(), c.lastFlushTrailing);
    }
}

TEST_F(HeaderViewTest, AnAnimatedBlockStartsBehindItsPredecessor) {
    header->setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Phone));
    header->setHeaderBlocks({blocks[0], blocks[1]});
    header->layoutSubviews();
    // At index 0 there is no predecessor, so the start lies one block height above the header: y =
    // -40. At index 1 it is the frame of the first block, y = 0, from behind which the new block
    // slides out.
    EXPECT_EQ(header->animationFrameForBlockAtIndex(*blocks[2], 0), (tv::TVRect{0, -40, 375, 40}));
    EXPECT_EQ(header->animationFrameForBlockAtIndex(*blocks[2], 1), (tv::TVRect{0, 0, 375, 40}));
    // Nothing shows through a translucent predecessor (the sash).
    blocks[0]->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.564, 0.145));
    // A block waiting behind a see-through one would be visible, so it starts with no height at
    // all.
    EXPECT_DOUBLE_EQ(header->animationFrameForBlockAtIndex(*blocks[2], 1).height(), 0);
    blocks[0]->setBackgroundColor(tv::TVColor::clearColor());
    EXPECT_DOUBLE_EQ(header->animationFrameForBlockAtIndex(*blocks[2], 1).height(), 0);
    // Inserted animated, it ends in its place.
    header->insertHeaderBlockAtIndexAnimated(blocks[2], 1, true);
    expectOrder({blocks[0], blocks[2], blocks[1]});
    // Below the first block's 40 points. The final frame is already set when the call returns,
    // without waiting for the animation.
    EXPECT_DOUBLE_EQ(blocks[2]->frame().minY(), 40);
}

TEST_F(HeaderViewTest, EveryBoundsChangeTellsTheDelegate) {
    Delegate delegate;
    header->setDelegate(&delegate);
    // Setting the same bounds counts as well: two calls without any change in size give 2. The
    // frame change further down adds one more.
    header->setBounds(header->bounds());
    header->setBounds(header->bounds());
    EXPECT_EQ(delegate.calls, 2);
    header->setFrame({0, 0, 375, 120});
    EXPECT_EQ(delegate.calls, 3);
}

TEST_F(HeaderViewTest, PinningABlockNeverAddedStopsTheProcess) {
    // The death test runs the statement in a child process, so this one lives on. The text is a
    // regular expression, hence the escaped full stop.
    EXPECT_DEATH(header->setPinnedBlock(blocks[0]),
                 "Blocks must be added to MFMessageHeaderViewBlock before they can be pinned\\.");
}

// ---- The block base ----

TEST(HeaderViewBlock, StartsWhiteWithItsSeparatorInsetAtTheLeadingEndOnly) {
    // The switch is global and is on only while the block is built. The block keeps what it read
    // then, so it still uses the large layout after the switch is off, until a trait change makes
    // it read again.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    auto block = MFMessageHeaderViewBlock::make({0, 0, 375, 60});
    compose::MFSetAccessibilityLargeTextEnabled(false);
    EXPECT_TRUE(block->usingLargeTextLayout());
    block->traitCollectionDidChange(nullptr);
    EXPECT_FALSE(block->usingLargeTextLayout());
    EXPECT_EQ(block->backgroundColor(), tv::TVColor::whiteColor());
    EXPECT_FALSE(block->separatorDrawsFlushWithLeadingEdge());
    EXPECT_TRUE(block->separatorDrawsFlushWithTrailingEdge());
    block->setLayoutMargins({0, 16, 0, 12});
    block->layoutSubviews();
    const auto sep = block->separator()->frame();
    // The leading end lies one point past the margin of 16. The trailing end ignores its margin of
    // 12 and reaches the edge at 375, and the line sits on the block's bottom at 60.
    EXPECT_DOUBLE_EQ(sep.minX(), 17);
    EXPECT_DOUBLE_EQ(sep.maxX(), 375);
    EXPECT_DOUBLE_EQ(sep.maxY(), 60);
    EXPECT_DOUBLE_EQ(sep.height(), SeparatorLayer::separatorHeight());
    // Both ends swapped: the leading one goes to 0 and the trailing one stops at the margin, 375 -
    // 12 = 363. The new values show after the next layout pass.
    block->setSeparatorDrawsFlushWithLeadingEdge(true);
    block->setSeparatorDrawsFlushWithTrailingEdge(false);
    block->layoutSubviews();
    EXPECT_DOUBLE_EQ(block->separator()->frame().minX(), 0);
    EXPECT_DOUBLE_EQ(block->separator()->frame().maxX(), 375 - 12);
    block->setSeparatorIsHidden(true);
    EXPECT_TRUE(block->separator()->isHidden());
}

TEST(HeaderViewBlock, TheAccessoryColumnFollowsTheMetrics) {
    auto blockRef = MFMessageHeaderViewBlock::make<RecordingBlock>({0, 0, 375, 60});
    auto& block = *blockRef;
    block.setLayoutMargins({0, 16, 0, 16});
    block.layoutSubviews();
    // Without any metrics the column is 32 points wide.
    EXPECT_DOUBLE_EQ(block.trailingAccessoryViewLayoutGuideWidth(), 32);
    // The first layout pass may have updated the constraints already, so later counts are compared
    // with this one.
    const int before = block.constraintUpdates;
    // Compact metrics prefer a flush separator: max(13, 16 - 10).
    block.setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Phone));
    // New metrics only mark the constraints; the layout pass below does the update, once, and
    // clears the mark.
    EXPECT_TRUE(block.needsUpdateConstraints());
    block.layoutSubviews();
    EXPECT_EQ(block.constraintUpdates, before + 1);
    EXPECT_DOUBLE_EQ(block.trailingAccessoryViewLayoutGuideWidth(), 32);
    // Negative because it is measured inward from the trailing edge. With 13 points off and 32 of
    // width the column starts at 375 - 13 - 32 = 330 and takes the full height of 60.
    EXPECT_DOUBLE_EQ(block.trailingAccessoryViewLayoutGuideTrailing(), -13);
    EXPECT_EQ(block.trailingAccessoryViewLayoutGuide(), (tv::TVRect{375 - 13 - 32, 0, 32, 60}));
    // Equal metrics change nothing.
    block.setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Phone));
    EXPECT_FALSE(block.needsUpdateConstraints());
    // Regular metrics with generous margins: the trailing margin itself.
    block.setDisplayMetrics(metrics(tv::TVUserInterfaceIdiom::Pad, 40));
    block.layoutSubviews();
    // These metrics also widen the column, from 32 to 36.
    EXPECT_DOUBLE_EQ(block.trailingAccessoryViewLayoutGuideWidth(), 36);
    EXPECT_DOUBLE_EQ(block.trailingAccessoryViewLayoutGuideTrailing(), -16);
}

} // namespace
} // namespace tessel::quillon
