// The conversation's collapsible subject header: how scrolling, releasing
// and the spring move it, where its text sits, and what it looks like.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/keep_screen.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mail/app/conversation/mf_collapsible_header_view.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/kdebug/kdebug.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

// The two subjects stand on either side of a layout rule: the short one fits on a line and is
// centred, the long one wraps and starts at its margin.
constexpr const char* kShortSubject = "Lunch?";
constexpr const char* kLongSubject =
    "Planning the spring offsite: venues, travel, the agenda for both days and who brings what";

// The header's delegate. It owns the scroll view and logs each content height it is told, so
// heights.back() is the latest one reported.
struct Host : MFCollapsibleHeaderViewDelegate {
    std::shared_ptr<tv::TVScrollView> scrollView = std::make_shared<tv::TVScrollView>(tv::TVRect{0, 0, 375, 600});
    std::vector<double> heights;
    std::shared_ptr<tv::TVScrollView> hostScrollViewForCollapsibleHeader(MFCollapsibleHeaderView&) override {
        return scrollView;
    }
    void collapsibleHeaderDidChangeContentHeight(MFCollapsibleHeaderView&, double h) override { heights.push_back(h); }
};

// Drives a header without a window or a real finger: scroll events are passed on by hand and
// spring frames are fired by hand, so most tests depend on no clock.
class CollapsibleHeader : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        header = MFCollapsibleHeaderView::initWithFrame({0, 0, 375, 0});
        header->setLayoutMargins({0, 16, 0, 16});
        // Set before the titles, so the heights they lead to are reported to the host.
        header->setDelegate(host);
        header->setSuperTitle("3 Messages");
        header->setTitle(kLongSubject);
    }
    // Scrolls the host to `y` (content offset, no inset) as a finger would.
    void scrollTo(double y, bool tracking = true, double velocity = 1) {
        // Tracking and velocity go in before the header is notified, because it judges the new
        // offset by them. The scroll view does not notify the header itself in these tests; the
        // last line does.
        host->scrollView->setTracking_(tracking, velocity);
        host->scrollView->setContentOffset({0, y});
        header->hostScrollViewDidScroll(*host->scrollView);
    }
    // Each frame stands for 1/60 s, so the default of 120 is two simulated seconds and the 300
    // used elsewhere is five, enough to settle within 1e-6.
    void runSpring(int frames = 120) {
        for (int i = 0; i < frames; ++i) header->_displayLinkDidFire(1.0 / 60);
    }
    std::shared_ptr<Host> host = std::make_shared<Host>();
    MFCollapsibleHeaderViewPtr header;
};

// The spacing is defined from baselines, not from the text's frame: the first baseline lies one
// ascender below the top of the text. Measuring from there keeps the distances right when the font
// changes. The half point allows for rounding to the pixel grid.
TEST_F(CollapsibleHeader, BlocksPlaceTheirBaselinesWhateverTheFont) {
    for (const auto& block : {header->contentView(), header->collapsedContentView()}) {
        SCOPED_TRACE(block->font().pointSize);
        const auto text = block->textView()->frame();
        const double firstBaseline = text.minY() + block->font().ascender();
        EXPECT_NEAR(firstBaseline, block->topToFirstBaseline(), 0.5);
        const double lastBaseline = text.minY() + block->lastBaselineY();
        EXPECT_NEAR(block->bounds().height() - lastBaseline, block->lastBaselineToBottom(), 0.5);
    }
    EXPECT_EQ(header->collapsedContentView()->textView()->lines().size(), 1u);
    EXPECT_GT(header->contentView()->textView()->lines().size(), 1u);
    EXPECT_LE(header->contentView()->textView()->lines().size(), 3u);
    EXPECT_GT(header->maximumTravel(), 0);
    // The last height the delegate heard of must be the current one, or the host would reserve the
    // wrong space.
    EXPECT_EQ(host->heights.back(), header->contentHeight());
    // The collapsed line is shorter than the same characters in the big font.
    EXPECT_GT(header->xScale(), 0);
    EXPECT_LT(header->xScale(), 1);
    EXPECT_NEAR(header->height(), header->contentHeight(), 0.5); // expanded at first, on the pixel grid
}

// Alignment depends on the subject, so it has to be worked out again with each setTitle. Only the
// expanded block changes; the collapsed line keeps its centring in every case.
TEST_F(CollapsibleHeader, ShortSubjectsAreCentredLongOnesStartAtTheirMargin) {
    struct Case {
        const char* subject;
        tv::TVTextAlignment expected;
    } cases[] = {
        {kShortSubject, tv::TVTextAlignment::Center},
        {kLongSubject, tv::TVTextAlignment::Left},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\x9C\xD7\x9B\xD7\x95\xD7\x9C\xD7\x9D \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
         "\xD7\x9C\xD7\x9B\xD7\x95\xD7\x9C\xD7\x9D \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\x9C\xD7\x9B\xD7\x95\xD7\x9C"
         "\xD7\x9D \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\x9C\xD7\x9B\xD7\x95\xD7\x9C\xD7\x9D \xD7\xA9\xD7\x9C\xD7\x95"
         "\xD7\x9D \xD7\x9C\xD7\x9B\xD7\x95\xD7\x9C\xD7\x9D",
         tv::TVTextAlignment::Right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        header->setTitle(c.subject);
        EXPECT_EQ(header->contentView()->textView()->textAlignment(), c.expected);
        // The collapsed line is always centred.
        EXPECT_EQ(header->collapsedContentView()->textView()->textAlignment(), tv::TVTextAlignment::Center);
    }
    // A centred subject's first character moves in from the margin.
    header->setTitle(kShortSubject);
    // The margin is 16, so the first character has to start more than 20 points inside it. A
    // left-aligned subject would start near 16 and fail.
    EXPECT_GT(header->contentView()->firstCharacterPosition().x, 16 + 20);
}

// While the finger moves on, the target is the larger of its old value and the scrolled share;
// while it moves back, the smaller; once lifted, the smaller too. Traced through the steps: max(0,
// 0.5) = 0.5, max(0.5, 0.25) = 0.5, min(0.5, 0.75) = 0.5, min(0.5, 0.3) = 0.3, min(0.3, 0.6) =
// 0.3, min(0.3, 0.1) = 0.1. The steps build on one another, so their order cannot be changed.
TEST_F(CollapsibleHeader, ScrollingMovesTheTargetOnlyTheWayTheFingerGoes) {
    const double travel = header->maximumTravel();
    // Guards the shares used below, which would mean nothing with a travel near zero.
    ASSERT_GT(travel, 10);
    header->hostScrollViewWillBeginDragging(*host->scrollView);
    struct Step {
        double offset;
        bool tracking;
        double velocity;
        double expected; // target after the step, as a share of the travel
    } steps[] = {
        {0.5, true, 1, 0.5},   // towards the end: collapses with the content
        {0.25, true, 1, 0.5},  // a small reversal while still moving on: no change
        {0.75, true, -1, 0.5}, // moving back: only expands
        {0.3, true, -1, 0.3},
        {0.6, false, 0, 0.3},  // lifted: only the smaller of the two
        {0.1, false, 0, 0.1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.offset);
        scrollTo(s.offset * travel, s.tracking, s.velocity);
        EXPECT_NEAR(header->targetProgress(), s.expected, 1e-9);
    }
    // Coasting on its own is ignored.
    host->scrollView->setScrollState_(true, false, false);
    scrollTo(0.9 * travel, false, 1);
    EXPECT_NEAR(header->targetProgress(), 0.1, 1e-9);
    // Ends the coasting state again; otherwise the next scroll would not be a plain drag.
    host->scrollView->setScrollState_(false, false, false);
    // Past the travel the target is clamped to fully collapsed.
    scrollTo(3 * travel, true, 1);
    EXPECT_DOUBLE_EQ(header->targetProgress(), 1);
}

// A release inside the travel goes by position alone: beyond half collapses, exactly half expands,
// and the velocity of 3 at 0.2 changes nothing. Outside it, a fling onward collapses and a fling
// back keeps the state from before the drag, while a slow release goes to the nearer end of the
// drawn progress, exactly half counting as expanded. The pair -0.25 and -0.2 brackets the speed at
// which a backward movement becomes a fling.
TEST_F(CollapsibleHeader, ReleasingSettlesOnAnEnd) {
    const double travel = header->maximumTravel();
    const double inset = 20;
    // With an inset the content rests at offset -20, so the two ends are -inset and travel -
    // inset, not 0 and travel.
    host->scrollView->setContentInset({inset, 0, 0, 0});
    struct Case {
        const char* name;
        double releaseAt;    // y of the proposed offset (with the inset), as a share of the travel
        double velocity;
        bool wasCollapsed;
        double current;      // drawn progress at release
        bool collapses;
        double movedOffset;  // where the offset is moved to, or NaN when left
    } cases[] = {
        {"inside, past half", 0.6, 0, false, 0.6, true, travel - inset},
        {"inside, exactly half", 0.5, 0, true, 0.5, false, -inset},
        {"inside, near top", 0.2, 3, true, 0.2, false, -inset},
        {"outside, fling on", 4, 0.3, false, 0.2, true, NAN},
        {"outside, fling back keeps expanded", 4, -0.3, false, 0.9, false, NAN},
        {"outside, fling back keeps collapsed", 4, -0.25, true, 0.1, true, NAN},
        {"outside, slow, more than half", 4, 0.1, false, 0.51, true, NAN},
        {"outside, slow, half", 4, -0.2, true, 0.5, false, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state before the drag is set first, since beginning the drag comes after it and the
        // fling-back cases depend on it. The drawn progress is then moved separately, which allows
        // cases such as "was collapsed, but drawn at 0.1".
        header->setCollapsedAnimated(c.wasCollapsed, false);
        header->hostScrollViewWillBeginDragging(*host->scrollView);
        // Move the drawn progress to where the case says.
        header->setTargetProgress(c.current);
        runSpring(300);
        ASSERT_NEAR(header->currentProgress(), c.current, 1e-6);
        tv::TVPoint target{0, c.releaseAt * travel - inset};
        // `target` goes in as the proposed resting offset and may be changed by the header. With a
        // travel of 100, the first case proposes 0.6 * 100 - 20 = 40 and gets 80 back.
        header->hostScrollViewWillEndDraggingWithVelocityTargetContentOffset(*host->scrollView, {0, c.velocity},
                                                                             &target);
        EXPECT_EQ(header->isCollapsed(), c.collapses);
        EXPECT_DOUBLE_EQ(header->targetProgress(), c.collapses ? 1 : 0);
        // The end of a drag must clear its start position, so the next drag does not measure from
        // an old one.
        EXPECT_EQ(header->initialScrollPosition(), MFCollapsibleHeaderView::kNoDrag);
        // NaN marks "left alone" and is unequal even to itself, so it needs isnan() and a separate
        // check that the proposal came back unchanged.
        if (std::isnan(c.movedOffset)) EXPECT_DOUBLE_EQ(target.y, c.releaseAt * travel - inset);
        else EXPECT_DOUBLE_EQ(target.y, c.movedOffset);
    }
}

// Animated collapsing only sets the target; frames do the moving. The progress must land on
// exactly 1, since an endless approach would keep the loop, and the display link's work, going.
TEST_F(CollapsibleHeader, SpringCarriesTheProgressSmoothlyAndTheHeightFollows) {
    const double expandedHeight = header->height();
    header->setCollapsedAnimated(true, true);
    EXPECT_DOUBLE_EQ(header->currentProgress(), 0); // nothing moves before a frame
    double last = 0;
    int frames = 0;
    // The limit of 600 frames turns a spring that never settles into a failed check instead of a
    // hang.
    while (header->currentProgress() < 1 && frames < 600) {
        header->_displayLinkDidFire(1.0 / 60);
        EXPECT_GE(header->currentProgress(), last); // from one side, no overshoot
        last = header->currentProgress();
        ++frames;
    }
    EXPECT_DOUBLE_EQ(header->currentProgress(), 1);
    EXPECT_LT(frames, 120);
    EXPECT_NEAR(header->height(), header->collapsedContentView()->bounds().height(), 0.5);
    EXPECT_LT(header->height(), expandedHeight);
    // Drawn collapsed: only the small line shows, both untransformed at the end.
    header->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(header->contentView()->alpha(), 0);
    EXPECT_DOUBLE_EQ(header->collapsedContentView()->alpha(), 1);
    EXPECT_TRUE(header->collapsedContentView()->transform().isIdentity());
    // The super title shrinks from 17 to 15 points as the header collapses, a scale of about 0.88.
    // Its rise shrinks with it: 9 * 15 / 17 is about 7.9 points.
    EXPECT_NEAR(header->superTitleTransform().a, 15.0 / 17, 1e-9);
    // Drawn as 15 points, raised by the scaled 9 points.
    EXPECT_NEAR(header->superTitleLabel()->font().pointSize, 15, 1e-9);
    EXPECT_NEAR(header->superTitleLabel()->frame().midY(), header->superTitleFrame().midY() - 9 * 15.0 / 17, 1e-9);
}

TEST_F(CollapsibleHeader, HalfWayBothTextsTravelTogether) {
    header->setTargetProgress(0.5);
    header->setCollapsedAnimated(false, false);
    // Snapping to the expanded end also moves the target to 0, so the half has to be asked for
    // again before the spring runs.
    header->setTargetProgress(0.5);
    runSpring(300);
    header->layoutIfNeeded();
    const auto e = header->contentView()->transform();
    const auto c = header->collapsedContentView()->transform();
    EXPECT_NEAR(header->contentView()->alpha(), 0.5, 1e-6);
    // Each is half way to the other's size and place.
    EXPECT_NEAR(e.a, 1 - (1 - header->xScale()) / 2, 1e-6);
    EXPECT_NEAR(c.a, 1 - (1 - 1 / header->xScale()) / 2, 1e-6);
    EXPECT_NEAR(e.ty, -c.ty, 1e-6);
    EXPECT_LT(e.ty, 0); // the big text rises towards the small line
}

TEST_F(CollapsibleHeader, NoTravelIgnoresScrolling) {
    // The expanded block set like the collapsed one: the same height.
    const auto& big = header->contentView();
    const auto& small = header->collapsedContentView();
    // With font and baseline distances the same and a title of one line, both blocks come out
    // equally high, which is the one way here to get a travel of exactly 0.
    big->setFont(small->font());
    big->setTopToFirstBaseline(small->topToFirstBaseline());
    big->setLastBaselineToBottom(small->lastBaselineToBottom());
    header->setTitle("x");
    ASSERT_DOUBLE_EQ(header->maximumTravel(), 0);
    header->hostScrollViewWillBeginDragging(*host->scrollView);
    // A share of a zero travel is undefined, so the header must leave its target alone and not
    // divide by it.
    scrollTo(200);
    EXPECT_DOUBLE_EQ(header->targetProgress(), 0);
}

// Two ways back to expanded that differ in the drawn progress: a new title puts it at 0 at once, a
// tap changes only the state and the target and leaves the movement to the spring.
TEST_F(CollapsibleHeader, ANewSubjectSnapsExpandedAndATapExpandsWithTheSpring) {
    header->setCollapsedAnimated(true, false);
    EXPECT_DOUBLE_EQ(header->currentProgress(), 1);
    header->setTitle(kShortSubject);
    EXPECT_FALSE(header->isCollapsed());
    EXPECT_DOUBLE_EQ(header->currentProgress(), 0);

    header->setCollapsedAnimated(true, false);
    // Emptied just before the tap, so the record checked at the end cannot come from the earlier
    // collapsing or the new title.
    kdebug::clearRecords();
    header->touchesEnded({}, tv::TVEvent{});
    EXPECT_FALSE(header->isCollapsed());
    EXPECT_DOUBLE_EQ(header->targetProgress(), 0);
    EXPECT_DOUBLE_EQ(header->currentProgress(), 1); // the spring carries it from here
    runSpring();
    EXPECT_DOUBLE_EQ(header->currentProgress(), 0);
    const auto records = kdebug::copyRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().code, 0x2B8E14E4u);
}

// Each side's inset is the furthest reach of the items there, but at least the margin of 16. Items
// starting at x = 300 and 330 in a 375-point header reach 75 and 45 points in, so the right inset
// is 75. Uniform insets use the larger side for both, which keeps the centred line in the middle
// of the bar.
TEST_F(CollapsibleHeader, BarItemsPushTheCollapsedLineInwardsSymmetrically) {
    struct Case {
        const char* name;
        std::vector<tv::TVRect> rects;
        bool uniform;
        double left, right;
    } cases[] = {
        {"none", {}, false, 16, 16},
        {"back button", {{0, 0, 80, 44}}, false, 80, 16},
        {"back button, uniform", {{0, 0, 80, 44}}, true, 80, 80},
        {"two right items", {{300, 0, 30, 44}, {330, 0, 45, 44}}, true, 75, 75},
        {"both sides", {{0, 0, 60, 44}, {340, 0, 35, 44}}, false, 60, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto insets = header->_contentInsetsWithExclusionRectsWantsUniformHorizontalInsets(c.rects, c.uniform);
        EXPECT_DOUBLE_EQ(insets.left, c.left);
        EXPECT_DOUBLE_EQ(insets.right, c.right);
        EXPECT_EQ(insets.top, 0);
        EXPECT_EQ(insets.bottom, 0);
    }
    header->setContentOverlayRects_({{300, 0, 75, 44}});
    // Not in a window: the bar's changes wait.
    EXPECT_DOUBLE_EQ(header->collapsedContentView()->layoutMargins().left, 16);
    // Applies the waiting rectangles. The collapsed line gets 75 on both sides although the item
    // is on the right only, while the expanded block keeps its 16, as it lies below the bar items.
    header->layoutMarginsDidChange();
    EXPECT_DOUBLE_EQ(header->collapsedContentView()->layoutMargins().left, 75);
    EXPECT_DOUBLE_EQ(header->collapsedContentView()->layoutMargins().right, 75);
    EXPECT_DOUBLE_EQ(header->contentView()->layoutMargins().left, 16);
    // The super title shares the bar with the items, so it loses the uniform inset twice: 375 -
    // 150 = 225 points.
    EXPECT_DOUBLE_EQ(header->_maximumSuperTitleWidthForViewBounds(header->bounds()), 375 - 2 * 75);
}

TEST_F(CollapsibleHeader, TheSuperTitleSitsCentredOnItsBaseline) {
    const auto label = header->superTitleLabel();
    EXPECT_EQ(label->text(), "3 Messages");
    const auto f = label->frame();
    EXPECT_NEAR(f.midX(), 375.0 / 2, 0.5);
    // The line of text is centred in the label's frame, so half of the spare height comes before
    // the ascender. The resulting baseline is 28 points from the header's top.
    EXPECT_NEAR(f.minY() + (f.height() - label->font().lineHeight()) / 2 + label->font().ascender(), 28, 0.5);
    // The back button may reach up to 24 points before the super title, so its limit moves with
    // the width of that text.
    EXPECT_NEAR(header->backButtonMaximumWidth(), f.minX() - 24, 1e-9);
    EXPECT_TRUE(header->hidesStandardTitle());
}

TEST_F(CollapsibleHeader, NavigationTransitionsSlideAndFade) {
    // Taken before any transition, because the shifts below are measured from the label's resting
    // place.
    const auto label = header->superTitleFrame();
    header->_navigationBarTransitionWillBegin(1, true); // pushed on
    EXPECT_DOUBLE_EQ(header->alpha(), 0);
    // The shift puts the label's left edge on the leading margin at 16. The perform step then
    // removes both shift and transparency, so the header slides in while it fades in.
    EXPECT_DOUBLE_EQ(header->transform().tx, 16 - label.minX());
    header->_performNavigationBarTransition(1, true);
    EXPECT_DOUBLE_EQ(header->alpha(), 1);
    EXPECT_TRUE(header->transform().isIdentity());
    header->_performNavigationBarTransition(1, false); // pushed off: to the trailing side
    EXPECT_DOUBLE_EQ(header->alpha(), 0);
    // Here the label's left edge ends at the trailing margin, x = 359.
    EXPECT_DOUBLE_EQ(header->transform().tx, (375 - 16) - label.minX());
    // Leaving ends with the header transparent and shifted. Completion has to undo both, or it
    // would stay invisible when shown again.
    header->_navigationBarTransitionCompleted(1, false);
    EXPECT_DOUBLE_EQ(header->alpha(), 1);
    EXPECT_TRUE(header->transform().isIdentity());
}

TEST_F(CollapsibleHeader, ATextSizeChangeReLaysBothBlocks) {
    const double before = header->contentHeight();
    const auto category = tv::TVFont::preferredContentSizeCategory();
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    // Invalidating the cache is what reaches the header: the test neither sets the title again nor
    // asks for a layout, yet the height has changed right after this call.
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    EXPECT_GT(header->contentHeight(), before);
    EXPECT_GT(header->contentView()->font().pointSize, 17);
    // The text size category is shared by the whole process, so it is restored for later tests.
    // The height must return to exactly its old value, with nothing left over from the large
    // fonts.
    tv::TVFont::setPreferredContentSizeCategory(category);
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    EXPECT_DOUBLE_EQ(header->contentHeight(), before);
}

// The link exists only while the header has a superview, so a header that is not shown costs no
// frames. This is the one test where the run loop fires the frames in real time, hence the
// generous limit of 20 seconds.
TEST_F(CollapsibleHeader, TheDisplayLinkRunsOnlyInAViewTree) {
    auto bar = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 375, 200});
    EXPECT_FALSE(header->displayLink());
    bar->addSubview(header);
    ASSERT_TRUE(header->displayLink());
    header->setCollapsedAnimated(true, true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return header->currentProgress() == 1; },
                                                  std::chrono::seconds(20)));
    // Kept in a local so it can still be examined after removal: the header must invalidate the
    // link as well as let go of it, since a run loop could otherwise go on firing it.
    const auto link = header->displayLink();
    header->removeFromSuperview();
    EXPECT_FALSE(link->isValid());
    EXPECT_FALSE(header->displayLink());
}

using testing_support::keepScreen;

TEST_F(CollapsibleHeader, LooksExpandedAndCollapsed) {
    auto bar = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 375, header->height()});
    bar->setBackgroundColor(tv::TVColor::whiteColor());
    // The header works out its height but is given its frame from outside, so both frames are set
    // by hand here and again after collapsing.
    header->setFrame({0, 0, 375, header->height()});
    bar->addSubview(header);
    header->layoutIfNeeded();
    std::string dump = tv::TVViewTreeDump(*bar);
    EXPECT_NE(dump.find("MFCollapsibleHeaderView"), std::string::npos) << dump;
    EXPECT_NE(dump.find("3 Messages"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Planning the spring offsite"), std::string::npos) << dump;
    const std::string expanded = tv::TVViewTreePNG(*bar, 2);
    // A PNG file begins with one non-text byte followed by the letters "PNG", so the comparison
    // starts at index 1.
    ASSERT_EQ(expanded.substr(1, 3), "PNG");
    keepScreen("collapsible-header-expanded.png", expanded);

    header->setCollapsedAnimated(true, false);
    header->setFrame({0, 0, 375, header->height()});
    bar->setFrame({0, 0, 375, header->height()});
    header->layoutIfNeeded();
    dump = tv::TVViewTreeDump(*bar);
    // The expanded block stays in the tree when collapsed and is only made transparent, so the
    // dump shows its alpha of 0.
    EXPECT_NE(dump.find("alpha=0"), std::string::npos) << dump;
    const std::string collapsed = tv::TVViewTreePNG(*bar, 2);
    ASSERT_EQ(collapsed.substr(1, 3), "PNG");
    keepScreen("collapsible-header-collapsed.png", collapsed);
    // A rough check that the picture really changed: the collapsed header covers fewer pixels and
    // less text, and so compresses to fewer bytes.
    EXPECT_LT(collapsed.size(), expanded.size());
}

} // namespace
} // namespace tessel::quillon
