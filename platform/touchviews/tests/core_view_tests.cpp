/*
 * Exercises the touch view library from the outside: geometry, margins, tint, hierarchy, layout,
 * hit testing, drawing, dates and snapshots. Views are built with literal frames, changed through
 * their setters, then read back directly or by way of an artefact: a text dump, an SVG string, a
 * PNG or a list of drawing operations. For pictures the path is view tree, encoded PNG, readPng
 * and then single pixels compared with worked-out colours. Layout order is observed through a
 * journal that CountingView writes into while the run loop or an explicit call drives it. Many
 * tests walk a table of cases, and some of those tables reuse one view from case to case, so their
 * order matters.
 */
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_date_label.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_icons.h"
#include "platform/touchviews/tv_png_compare.h"
#include "platform/touchviews/tv_snapshot_view.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"
#include "platform/touchviews/tests/core_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cairo.h>
#include <cmath>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <chrono>

using namespace tessel::tv;
using tessel::runloop::RunLoop;
using namespace std::chrono_literals;

namespace {

// A view that leaves a trace of its layout. Both the journal and the callback are optional, so a
// test can attach just the one it needs, and several views can share a journal to show their
// relative order.
class CountingView : public TVView {
public:
    using TVView::TVView;
    std::string className() const override { return "CountingView"; }
    void layoutSubviews() override {
        if (journal) journal->add(name + ".layoutSubviews");
        // Runs after the journal entry, so a layout set off by the callback is logged behind this
        // view's own.
        if (onLayout) onLayout();
    }
    // Borrowed, not owned: the journal has to outlive any layout of the view.
    tvtest::Journal* journal = nullptr;
    std::string name;
    std::function<void()> onLayout;
};

// The centre is origin plus half the size: 10 + 100/2 = 60 and 20 + 50/2 = 45. Moving the centre
// shifts the frame and keeps its size.
TEST(TVViewGeometryTest, FrameBoundsAndCenterStayConsistent) {
    auto v = std::make_shared<TVView>(TVRect{10, 20, 100, 50});
    EXPECT_EQ(v->center(), (TVPoint{60, 45}));
    EXPECT_EQ(v->bounds(), (TVRect{0, 0, 100, 50}));
    v->setCenter({100, 100});
    EXPECT_EQ(v->frame(), (TVRect{50, 75, 100, 50}));
    // Resizing through the bounds grows or shrinks around the centre: with (100, 100) fixed and a
    // size of 40x20 the frame starts at 100 - 20 = 80 and 100 - 10 = 90. The bounds origin (5, 5)
    // concerns the view's own coordinates and leaves the frame alone.
    v->setBounds({5, 5, 40, 20});
    EXPECT_EQ(v->frame(), (TVRect{80, 90, 40, 20}));
    EXPECT_EQ(v->center(), (TVPoint{100, 100}));
}

TEST(TVViewGeometryTest, ConvertsPointsThroughScrolledSuperviews) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto a = std::make_shared<TVView>(TVRect{10, 100, 300, 300});
    auto b = std::make_shared<TVView>(TVRect{20, 30, 50, 50});
    window->addSubview(a);
    a->addSubview(b);
    a->setBounds({0, 40, 300, 300}); // scrolled down by 40
    // With nullptr the other side is the window. Going up, (1, 2) gains b's origin to become (21,
    // 32) in a, loses a's bounds origin to become (21, -8), and gains a's frame origin to become
    // (31, 92). The next check walks the same steps backwards.
    EXPECT_EQ(b->convertPointToView({1, 2}, nullptr), (TVPoint{31, 92}));
    EXPECT_EQ(b->convertPointFromView({31, 92}, nullptr), (TVPoint{1, 2}));
    // From b into a the result is just b's frame origin. The scroll of 40 plays no part, because
    // a's bounds origin matters when leaving a's coordinates, not inside them.
    EXPECT_EQ(a->convertPointFromView({0, 0}, b.get()), (TVPoint{20, 30}));
}

// One mask and the child's frame on either side of a superview resize. The expected frames hold
// only for the growth of 100 across and 60 down that the test applies.
struct AutoresizeCase {
    const char* name;
    uint32_t mask;
    TVRect before;
    TVRect after; // superview grows from 200x100 to 300x160
};

// A flexible part absorbs the growth and the rest stays fixed. A flexible width turns 50 into 150,
// a flexible left margin moves x from 150 to 250, and with both side margins flexible the 100 is
// split, so x goes from 50 to 100 while the width stays 100. A flexible bottom margin looks like
// no mask at all, since the space below takes the change.
TEST(TVViewGeometryTest, AutoresizingSpreadsTheChangeOverFlexibleParts) {
    const AutoresizeCase cases[] = {
        {"none", TVViewAutoresizingNone, {10, 10, 50, 20}, {10, 10, 50, 20}},
        {"width", TVViewAutoresizingFlexibleWidth, {10, 10, 50, 20}, {10, 10, 150, 20}},
        {"width+height", TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight, {0, 0, 200, 100}, {0, 0, 300, 160}},
        {"left margin", TVViewAutoresizingFlexibleLeftMargin, {150, 0, 50, 20}, {250, 0, 50, 20}},
        {"both margins", TVViewAutoresizingFlexibleLeftMargin | TVViewAutoresizingFlexibleRightMargin, {50, 0, 100, 20}, {100, 0, 100, 20}},
        {"bottom margin", TVViewAutoresizingFlexibleBottomMargin, {0, 10, 20, 20}, {0, 10, 20, 20}},
        {"top margin", TVViewAutoresizingFlexibleTopMargin, {0, 70, 20, 30}, {0, 130, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = std::make_shared<TVView>(TVRect{0, 0, 200, 100});
        auto child = std::make_shared<TVView>(c.before);
        child->setAutoresizingMask(c.mask);
        // The child joins while the parent still has its old size, so that the resize on the next
        // line is what adjusts it.
        parent->addSubview(child);
        parent->setFrame({0, 0, 300, 160});
        EXPECT_EQ(child->frame(), c.after) << describe(child->frame());
    }
}

// A view preserving its superview's margins takes the side margins where
// they reach into it, follows them as the view moves, the superview's
// margins change or the view changes superview, and hears of each change.
TEST(TVViewGeometryTest, PreservedMarginsFollowTheSuperviewsSideMargins) {
    // Counts the margin callbacks, so the test can tell a margin that changed silently from one
    // that was announced.
    struct Listening : TVView {
        using TVView::TVView;
        int heard = 0;
        void layoutMarginsDidChange() override { ++heard; }
    };
    auto parent = std::make_shared<TVView>(TVRect(0, 0, 390, 600));
    // Insets read top, left, bottom, right. The child set up below spans x 6 to 384 of 390, so it
    // starts 6 points in on both sides, and the superview's margins reach into it by 22 - 6 = 16
    // on the left and 30 - 6 = 24 on the right.
    parent->setLayoutMargins({0, 22, 0, 30});
    auto child = std::make_shared<Listening>(TVRect(6, 100, 378, 64));
    parent->addSubview(child);
    EXPECT_EQ(child->layoutMargins(), (TVEdgeInsets{8, 8, 8, 8})) << "its own until it preserves";
    child->setPreservesSuperviewLayoutMargins(true);
    EXPECT_EQ(child->heard, 1);
    // The result on a side is the larger of the view's own margin and the part of the superview's
    // margin that reaches in. At x 20 with width 350 the left keeps its own 8, as 22 - 20 = 2 is
    // smaller, while the right gets 30 - 20 = 10. Top and bottom stay at the child's own values
    // here, because the child lies well away from those edges.
    struct Case {
        const char* name;
        std::function<void()> change;
        TVEdgeInsets margins;
    } cases[] = {
        {"as placed", [] {}, {8, 16, 8, 24}},
        {"moved right", [&] { child->setFrame({20, 100, 350, 64}); }, {8, 8, 8, 10}},
        {"its centre moved back", [&] { child->setCenter({6 + 175, 132}); }, {8, 16, 8, 8}},
        {"the superview's margins grew", [&] { parent->setLayoutMargins({40, 40, 40, 40}); }, {8, 34, 8, 8}},
        {"its own margins are larger", [&] { child->setLayoutMargins({2, 50, 2, 50}); }, {2, 50, 2, 50}},
        {"inside margins it does not preserve", [&] {
             child->setLayoutMargins({0, 0, 0, 0});
             child->setPreservesSuperviewLayoutMargins(false);
         }, {0, 0, 0, 0}},
    };
    // The changes pile up on the same two views, so a case starts from the frame and margins the
    // previous one left. Reordering them or adding one in the middle alters the numbers that
    // follow.
    for (const auto& c : cases) {
        const int before = child->heard;
        const auto old = child->layoutMargins();
        c.change();
        EXPECT_EQ(child->layoutMargins(), c.margins) << c.name;
        // A notification is demanded just where the margins really moved. The first case changes
        // nothing and is therefore exempt.
        if (!(old == c.margins)) EXPECT_GT(child->heard, before) << c.name << ": the change is told";
    }
    child->setPreservesSuperviewLayoutMargins(true);
    child->removeFromSuperview();
    EXPECT_EQ(child->layoutMargins(), (TVEdgeInsets{0, 0, 0, 0})) << "no superview, nothing to preserve";
    auto other = std::make_shared<TVView>(TVRect(0, 0, 390, 600));
    other->setLayoutMargins({0, 10, 0, 10});
    const int before = child->heard;
    other->addSubview(child);
    // The frame is still the one set by the centre case, x 6 and width 350. Of the new margin of
    // 10, 10 - 6 = 4 reaches in on the left; on the right the view ends 34 points from the edge,
    // so nothing does and its own 0 stands.
    EXPECT_EQ(child->layoutMargins(), (TVEdgeInsets{0, 4, 0, 0})) << "the new superview's";
    EXPECT_GT(child->heard, before);
}

// Dimmed, a view and everything under it take a grey of the tint's
// lightness; a subview set to normal keeps its colour; Automatic follows
// the superview again.
TEST(TVViewTintTest, DimmingGreysTheTintOfTheSubtree) {
    auto root = std::make_shared<TVView>();
    auto child = std::make_shared<TVView>();
    auto grandchild = std::make_shared<TVView>();
    root->addSubview(child);
    child->addSubview(grandchild);
    root->setTintColor(TVColor::systemRedColor());
    int changes = 0;
    // Counts into a variable of the test by reference, which must therefore live as long as the
    // view does.
    struct Counting : TVView {
        explicit Counting(int& n) : n_(n) {}
        void tintColorDidChange() override { ++n_; }
        int& n_;
    };
    auto counting = std::make_shared<Counting>(changes);
    // Joins after the tint colour was set, so the count below covers the dimming alone. It sits
    // three levels under the root, which shows that the news travels through the whole chain.
    grandchild->addSubview(counting);
    root->setTintAdjustmentMode(TVViewTintAdjustmentMode::Dimmed);
    EXPECT_EQ(changes, 1) << "the subtree hears of it";
    const TVColor red = TVColor::systemRedColor();
    // The usual luma weights for red, green and blue. They add up to 1, so a grey tint would keep
    // its lightness when dimmed.
    const double grey = 0.299 * red.red + 0.587 * red.green + 0.114 * red.blue;
    EXPECT_EQ(grandchild->tintColor(), TVColor::colorWithWhiteAlpha(grey, 1));
    EXPECT_EQ(root->tintColor(), grandchild->tintColor());
    // The nearest view with an explicit mode decides: the root is still dimmed here, yet the
    // grandchild, which follows its superview, gets the plain red back through the child.
    child->setTintAdjustmentMode(TVViewTintAdjustmentMode::Normal);
    EXPECT_EQ(grandchild->tintColor(), red);
    child->setTintAdjustmentMode(TVViewTintAdjustmentMode::Automatic);
    EXPECT_EQ(grandchild->tintColor(), TVColor::colorWithWhiteAlpha(grey, 1));
    root->setTintAdjustmentMode(TVViewTintAdjustmentMode::Normal);
    EXPECT_EQ(grandchild->tintColor(), red);
}

// Highlighted, a label draws in its highlighted text colour and an image
// view its highlighted image, each only when it has one.
TEST(TVViewHighlightTest, HighlightedLabelsAndImagesDrawTheirHighlightedLook) {
    auto label = std::make_shared<TVLabel>(TVRect{0, 0, 200, 30});
    label->setText("Hello");
    label->setTextColor(TVColor::blackColor());
    // Draws the tree afresh on each call and reports the first text operation. When no text is
    // drawn it returns the clear colour, which equals neither black nor white, so a label that
    // drew nothing fails the comparisons instead of slipping through.
    auto textColor = [&] {
        const TVGraphics g = TVDrawViewTree(*label);
        for (const auto& op : g.ops())
            if (op.kind == TVDrawOp::Kind::Text) return op.color;
        return TVColor::clearColor();
    };
    label->setHighlighted(true);
    EXPECT_EQ(textColor(), TVColor::blackColor()) << "no highlighted colour";
    label->setHighlightedTextColor(TVColor::whiteColor());
    EXPECT_EQ(textColor(), TVColor::whiteColor());
    label->setHighlighted(false);
    EXPECT_EQ(textColor(), TVColor::blackColor());

    auto imageView = std::make_shared<TVImageView>(TVRect{0, 0, 20, 20});
    imageView->setImage(TVImage::imageNamed("InboxMbox", {20, 20}));
    // The same idea for images: the text of an icon operation carries its name, and an empty
    // string means that no icon was drawn.
    auto drawnName = [&] {
        const TVGraphics g = TVDrawViewTree(*imageView);
        for (const auto& op : g.ops())
            if (op.kind == TVDrawOp::Kind::Icon) return op.text;
        return std::string();
    };
    const std::string plain = drawnName();
    // Stops the test if the first picture has no icon, as the later comparisons with this name
    // would then say nothing.
    ASSERT_FALSE(plain.empty());
    imageView->setHighlighted(true);
    EXPECT_EQ(drawnName(), plain);
    imageView->setHighlightedImage(TVImage::imageNamed("TrashMbox", {20, 20}));
    EXPECT_NE(drawnName(), plain);
    imageView->setHighlighted(false);
    EXPECT_EQ(drawnName(), plain);
}

TEST(TVViewHierarchyTest, MovesBetweenSuperviewsAndRefusesLoops) {
    auto a = std::make_shared<TVView>();
    auto b = std::make_shared<TVView>();
    auto c = std::make_shared<TVView>();
    a->addSubview(b);
    b->addSubview(c);
    a->addSubview(c); // moves, no duplicate
    EXPECT_EQ(b->subviews().size(), 0u);
    ASSERT_EQ(a->subviews().size(), 2u);
    EXPECT_EQ(c->superview(), a);
    // Accepting this would close a cycle a, c, a, with superviews that no longer lead to a root.
    // Refusing leaves both ends as they were: c gains no child and a no superview.
    c->addSubview(a); // a is c's ancestor: refused
    EXPECT_TRUE(c->subviews().empty());
    EXPECT_EQ(a->superview(), nullptr);
    // Adding a view to itself is the shortest loop. It is refused without disturbing the subviews
    // already there.
    a->addSubview(a);
    EXPECT_EQ(a->subviews().size(), 2u);
    // The list runs from back to front. c was last, hence in front of b, and moves to index 0
    // within the same parent, without being listed twice.
    a->insertSubviewBelowSubview(c, b.get());
    EXPECT_EQ(a->subviews().front(), c);
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(a->subviews().size(), 1u);
}

// A subview moved above or below a sibling of the same parent lands right
// next to it, from either side.
TEST(TVViewHierarchyTest, ReorderingWithinOneParentPlacesTheViewNextToTheSibling) {
    // Indices refer to the order in which the four views were added; the expected order lists
    // those same indices from back to front.
    struct Case {
        const char* name;
        int moved, sibling;
        bool above;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"forward above", 0, 2, true, {1, 2, 0, 3}},
        {"forward below", 0, 2, false, {1, 0, 2, 3}},
        {"backward above", 3, 1, true, {0, 1, 3, 2}},
        {"backward below", 3, 1, false, {0, 3, 1, 2}},
        {"above its own next", 1, 2, true, {0, 2, 1, 3}},
    };
    // Taking the moved view out shifts the siblings behind it, so the target place has to be
    // counted after the removal. For "forward above", {0, 1, 2, 3} without 0 is {1, 2, 3}, where 2
    // sits at index 1, and inserting after it gives {1, 2, 0, 3}.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = std::make_shared<TVView>(TVRect{0, 0, 100, 100});
        std::vector<std::shared_ptr<TVView>> views;
        for (int k = 0; k < 4; ++k) {
            views.push_back(std::make_shared<TVView>(TVRect{0, 0, 10, 10}));
            parent->addSubview(views.back());
        }
        if (c.above) parent->insertSubviewAboveSubview(views[c.moved], views[c.sibling].get());
        else parent->insertSubviewBelowSubview(views[c.moved], views[c.sibling].get());
        std::vector<int> order;
        // Turns the subviews back into their original indices by searching for the pointer. A view
        // that is not one of the four would show up as 4 and fail the comparison.
        for (const auto& v : parent->subviews())
            order.push_back(int(std::find(views.begin(), views.end(), v) - views.begin()));
        EXPECT_EQ(order, c.order);
    }
}

TEST(TVViewLayoutTest, SetNeedsLayoutCoalescesIntoOnePassOnTheRunLoop) {
    tvtest::Journal j;
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 300, 300});
    auto parent = std::make_shared<CountingView>(TVRect{0, 0, 300, 300});
    auto child = std::make_shared<CountingView>(TVRect{0, 0, 100, 100});
    parent->journal = child->journal = &j;
    parent->name = "parent";
    child->name = "child";
    parent->addSubview(child);
    window->addSubview(parent);
    window->makeKeyAndVisible(); // lays out what is pending
    // Throws away what the first pass logged, so that the journal holds just what the requests
    // below cause.
    j.take();
    child->setNeedsLayout();
    parent->setNeedsLayout();
    child->setNeedsLayout();
    EXPECT_TRUE(j.lines.empty()) << "layout must wait for the run loop";
    // Spins the main run loop until both flags are clear, for two seconds at most, so a pass that
    // does not come fails the next check instead of hanging the test.
    RunLoop::main().runUntil([&] { return !parent->needsLayout() && !child->needsLayout(); }, 2s);
    // One entry for the child despite two requests, and the parent first although the child asked
    // first: the order comes from the tree, not from the requests.
    EXPECT_EQ(j.take(), (std::vector<std::string>{"parent.layoutSubviews", "child.layoutSubviews"}));
    // Gives the loop time to run a stray second pass, which would otherwise go unseen because the
    // wait above ends as soon as the flags clear.
    RunLoop::main().runInMode(tessel::runloop::kDefaultMode, 50ms);
    EXPECT_TRUE(j.lines.empty()) << "a second pass with nothing pending";
}

TEST(TVViewLayoutTest, LayoutIfNeededRunsNowTopDownAndOnlyWhereNeeded) {
    tvtest::Journal j;
    auto parent = std::make_shared<CountingView>(TVRect{0, 0, 300, 300});
    auto child = std::make_shared<CountingView>(TVRect{0, 0, 100, 100});
    auto other = std::make_shared<CountingView>(TVRect{0, 0, 100, 100});
    parent->journal = child->journal = other->journal = &j;
    parent->name = "parent";
    child->name = "child";
    other->name = "other";
    parent->addSubview(child);
    parent->addSubview(other);
    // A layout that resizes a subview lays that one out in the same pass.
    parent->onLayout = [&] { child->setFrame({0, 0, 150, 150}); };
    // The call is made on the child, but the parent is pending too, since new views start out
    // needing layout. Work therefore begins at the parent and takes in the sibling as well. The
    // resize done by the parent's callback falls before the child's turn, so the child is laid out
    // once, at its new size.
    child->layoutIfNeeded(); // from the topmost view that needs it
    EXPECT_EQ(j.take(), (std::vector<std::string>{"parent.layoutSubviews", "child.layoutSubviews", "other.layoutSubviews"}));
    child->layoutIfNeeded();
    EXPECT_TRUE(j.lines.empty());
    // With the callback gone the parent can no longer touch the child, so the next pass shows the
    // effect of the sibling's request alone.
    parent->onLayout = nullptr;
    other->setNeedsLayout();
    // The parent itself has nothing pending and is not laid out again, yet the call still descends
    // and finds the view below it that has.
    parent->layoutIfNeeded();
    EXPECT_EQ(j.take(), (std::vector<std::string>{"other.layoutSubviews"}));
    // The parent's callback already gave the child this size. A setter that marked the view
    // regardless would cause endless extra passes when a superview sets frames in its own layout.
    child->setFrame({0, 0, 150, 150}); // same size: nothing to do
    EXPECT_FALSE(child->needsLayout());
}

TEST(TVViewLayoutTest, ControllerHooksBracketItsViewsLayout) {
    tvtest::Journal j;
    auto vc = std::make_shared<tvtest::RecordingController>("vc", j);
    vc->logLayout = true;
    auto view = std::make_shared<CountingView>(TVRect{0, 0, 10, 10});
    view->journal = &j;
    view->name = "view";
    // Ties the view to the controller. From then on laying out the view, even by a direct call on
    // it, is enough to reach the controller's hooks on either side.
    vc->setView(view);
    view->layoutIfNeeded();
    EXPECT_EQ(j.take(), (std::vector<std::string>{"vc.viewWillLayoutSubviews", "view.layoutSubviews",
                                                  "vc.viewDidLayoutSubviews"}));
}

// The views overlap on purpose. In window coordinates back covers 0 to 100, front 50 to 150, and
// inner, placed at (10, 10) inside front, 60 to 80. So (55, 55) lies in back and front, and (65,
// 65) in all three.
TEST(TVViewHitTestTest, FindsTheFrontmostVisibleInteractiveView) {
    auto root = std::make_shared<TVWindow>(TVRect{0, 0, 200, 200});
    auto back = std::make_shared<TVView>(TVRect{0, 0, 100, 100});
    auto front = std::make_shared<TVView>(TVRect{50, 50, 100, 100});
    auto inner = std::make_shared<TVView>(TVRect{10, 10, 20, 20});
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);
    EXPECT_EQ(root->hitTest({60, 60}, nullptr), nullptr) << "a hidden window takes no touches";
    root->makeKeyAndVisible();
    EXPECT_EQ(root->hitTest({55, 55}, nullptr), front);
    EXPECT_EQ(root->hitTest({65, 65}, nullptr), inner);
    EXPECT_EQ(root->hitTest({20, 20}, nullptr), back);
    // Hiding front takes inner out as well, though inner itself is not hidden, so the touch falls
    // through to back. Switching off interaction, further down, has the same effect on the
    // subtree.
    front->setHidden(true);
    EXPECT_EQ(root->hitTest({65, 65}, nullptr), back);
    front->setHidden(false);
    front->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({65, 65}, nullptr), back);
    front->setUserInteractionEnabled(true);
    front->setAlpha(0);
    // No subview covers (160, 160), so the window answers for itself instead of returning null.
    EXPECT_EQ(root->hitTest({160, 160}, nullptr), root);
    EXPECT_EQ(root->hitTest({200, 0}, nullptr), nullptr); // right edge is outside
}

// A button's charge moves the edge of its hit area: a negative one takes
// touches that far around it, a positive one only that far inside.
TEST(TVViewHitTestTest, AButtonsChargeMovesTheEdgeOfItsHitArea) {
    auto root = std::make_shared<TVWindow>(TVRect{0, 0, 200, 200});
    auto button = TVButton::buttonWithType(TVButtonType::System);
    button->setFrame({50, 50, 40, 20});
    root->addSubview(button);
    root->makeKeyAndVisible();
    struct Case {
        double charge;
        TVPoint point;
        bool hits;
    };
    // The button covers x 50 to 90 and y 50 to 70. A charge of -1 takes the left edge to 49, so
    // 49.5 hits and 48.5 misses; -16 takes the right edge to 106, so 106.5 misses; 2 pulls the
    // left edge in to 52, where 52 hits and 51 does not. Fractions count too: with -0.2 the bottom
    // lies at 70.2 and 70.1 still hits.
    const Case cases[] = {
        {0, {50, 50}, true},       {0, {49.5, 60}, false},    {-1, {49.5, 60}, true},  {-1, {90.5, 69.5}, true},
        {-1, {48.5, 60}, false},   {-16, {40, 40}, true},     {-16, {106.5, 60}, false}, {2, {51, 60}, false},
        {2, {52, 60}, true},       {-0.2, {49.9, 60}, true},  {-0.2, {89.9, 70.1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "charge " << c.charge << " at " << c.point.x << "," << c.point.y);
        button->setCharge(c.charge);
        // Compares with the button itself, not with null, because a touch that misses it is still
        // taken by the window underneath.
        EXPECT_EQ(root->hitTest(c.point, nullptr) == button, c.hits);
    }
}

// A small screen: a window with a header label, an icon, a button and a
// hidden badge.
std::shared_ptr<TVWindow> smallTree() {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 320, 200});
    auto header = std::make_shared<TVLabel>(TVRect{10, 10, 300, 20});
    // Holds an angle bracket, an ampersand and quotes, so the same text tests the quoting of the
    // dump and the escaping of the SVG.
    header->setText("Inbox <3 & \"you\"");
    auto icon = std::make_shared<TVImageView>(TVImage::imageNamed("star", {16, 16}));
    // Replaces the 16x16 the image view got from its image; the dump and the SVG expect 24x24.
    icon->setFrame({10, 40, 24, 24});
    auto card = std::make_shared<TVView>(TVRect{40, 40, 200, 100});
    card->setBackgroundColor(TVColor::whiteColor());
    card->setAlpha(0.5);
    auto button = TVButton::buttonWithType(TVButtonType::System);
    button->setTitleForState("Send", TVControlStateNormal);
    // In the card's coordinates, which puts the button at (50, 100) in the window. The dump prints
    // frames as they are set, whereas the pictures draw in window coordinates.
    button->setFrame({10, 60, 80, 30});
    auto badge = std::make_shared<TVLabel>(TVRect{150, 5, 40, 20});
    badge->setText("3");
    // Tells the two outputs apart: the dump lists a hidden view and marks it, the pictures leave
    // it out.
    badge->setHidden(true);
    window->addSubview(header);
    window->addSubview(icon);
    window->addSubview(card);
    card->addSubview(button);
    card->addSubview(badge);
    window->makeKeyAndVisible();
    return window;
}

TEST(TVViewDumpTest, DumpsOneLinePerViewWithFramesStateAndText) {
    auto window = smallTree();
    // Depth shows as two spaces of indent and siblings follow subview order. State is printed
    // where it differs from the usual, such as alpha=0.5 or hidden, so plain views have short
    // lines.
    EXPECT_EQ(TVViewTreeDump(*window),
              "TVWindow frame={{0, 0}, {320, 200}}\n"
              "  TVLabel frame={{10, 10}, {300, 20}} text=\"Inbox <3 & \\\"you\\\"\"\n"
              "  TVImageView frame={{10, 40}, {24, 24}} text=\"image=star\"\n"
              "  TVView frame={{40, 40}, {200, 100}} alpha=0.5\n"
              "    TVButton frame={{10, 60}, {80, 30}} text=\"Send\"\n"
              "    TVLabel frame={{150, 5}, {40, 20}} hidden text=\"3\"\n");
    // A view without a window can be dumped as a root of its own. Fractions survive, a line break
    // becomes \n and other control characters a hex escape, which keeps the promise of one line
    // per view.
    auto label = std::make_shared<TVLabel>(TVRect{0, 0, 1.25, 2});
    label->setText("two\nlines\x01");
    EXPECT_EQ(TVViewTreeDump(*label), "TVLabel frame={{0, 0}, {1.25, 2}} text=\"two\\nlines\\x01\"\n");
}

TEST(TVViewDumpTest, SvgDrawsVisibleViewsInWindowCoordinatesAndEscapesText) {
    auto window = smallTree();
    const std::string svg = TVViewTreeSVG(*window);
    // Searching backwards from position 0 can match just at the start, so this is a check that the
    // SVG begins with the header.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"200\" viewBox=\"0 0 320 200\">\n", 0), 0u)
        << svg;
    EXPECT_EQ(svg.find("stroke"), std::string::npos) << "no view asks for a border: " << svg;
    // The label's text in its font, escaped; the card at half opacity in
    // window coordinates, with the button's title in the tint colour.
    EXPECT_NE(svg.find("font-size=\"17\" font-weight=\"400\" fill=\"#000000\" xml:space=\"preserve\">Inbox &lt;3 &amp; "
                       "&quot;you&quot;</text>"),
              std::string::npos)
        << svg;
    // Opacity sits on a group around the card and not on its rectangle, so the button inside fades
    // along with it as one picture.
    EXPECT_NE(svg.find("<g opacity=\"0.5\">\n    <rect x=\"40\" y=\"40\" width=\"200\" height=\"100\" fill=\"#ffffff\"/>"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("fill=\"#007aff\" xml:space=\"preserve\">Send</text>"), std::string::npos) << svg;
    // The image is its icon, tinted, named in its title; the hidden badge is left out.
    EXPECT_NE(svg.find("<image x=\"10\" y=\"40\" width=\"24\" height=\"24\" href=\"file:///usr/share/icons/Adwaita/"
                       "scalable/status/starred-symbolic.svg\""),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("<title>star</title></image>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<feFlood flood-color=\"#007aff\""), std::string::npos) << svg;
    EXPECT_EQ(svg.find(">3</text>"), std::string::npos) << svg;
}

TEST(TVViewDumpTest, WritesTheSvgUnderTheRootOnly) {
    auto window = smallTree();
    ASSERT_TRUE(TVWriteViewTreeSVG(*window, "screens/inbox.svg"));
    EXPECT_EQ(tessel::testing::readFile(tessel::testing::testRoot() / "screens/inbox.svg"), TVViewTreeSVG(*window));
    // Paths are taken relative to the test root. Climbing out with ".." and absolute paths both
    // make the write report failure.
    EXPECT_FALSE(TVWriteViewTreeSVG(*window, "../outside.svg"));
    EXPECT_FALSE(TVWriteViewTreeSVG(*window, "/tmp/outside.svg"));
}

} // namespace

namespace {

TEST(TVStackViewTest, ArrangesShownSubviewsAlongTheAxis) {
    using A = TVStackViewAlignment;
    using D = TVStackViewDistribution;
    // A label of "abcdef" in the system font of 10 points (its measured
    // size L) and a 20x20 view; a hidden label between them takes no room.
    auto probe = std::make_shared<TVLabel>();
    probe->setFont(TVFont::systemFontOfSize(10));
    probe->setText("abcdef");
    const TVSize L = probe->intrinsicContentSize();
    // Pins the measured size to the text metrics rounded up, since the table below is built on it.
    // A wrong measurement then fails here and not as a puzzling frame.
    ASSERT_DOUBLE_EQ(L.width, std::ceil(TVFont::systemFontOfSize(10).widthOfText("abcdef")));
    ASSERT_DOUBLE_EQ(L.height, std::ceil(TVFont::systemFontOfSize(10).lineHeight()));
    // The stack is 100x40 with a spacing of 5. Under Fill the label keeps its width and the box
    // stretches over the remaining 100 - L.width - 5. FillEqually gives both (100 - 5) / 2 = 47.5,
    // so the box starts at 47.5 + 5 = 52.5. Trailing in a column lines up the right edges, hence
    // 100 - 20 = 80 for the box.
    const struct {
        const char* name;
        TVLayoutConstraintAxis axis;
        A alignment;
        D distribution;
        TVRect label, box;
    } cases[] = {
        {"row fill", TVLayoutConstraintAxis::Horizontal, A::Fill, D::Fill, {0, 0, L.width, 40},
         {L.width + 5, 0, 100 - L.width - 5, 40}},
        {"row centre", TVLayoutConstraintAxis::Horizontal, A::Center, D::Fill, {0, (40 - L.height) / 2, L.width, L.height},
         {L.width + 5, 10, 100 - L.width - 5, 20}},
        {"row equal", TVLayoutConstraintAxis::Horizontal, A::Leading, D::FillEqually, {0, 0, 47.5, L.height},
         {52.5, 0, 47.5, 20}},
        {"column trailing", TVLayoutConstraintAxis::Vertical, A::Trailing, D::EqualSpacing,
         {100 - L.width, 0, L.width, L.height}, {80, L.height + 5, 20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = std::make_shared<TVStackView>(TVRect{0, 0, 100, 40});
        stack->setAxis(c.axis);
        stack->setAlignment(c.alignment);
        stack->setDistribution(c.distribution);
        stack->setSpacing(5);
        auto label = std::make_shared<TVLabel>();
        label->setFont(TVFont::systemFontOfSize(10));
        label->setText("abcdef");
        auto hidden = std::make_shared<TVLabel>();
        hidden->setText("gone");
        // If the hidden label still counted, a second gap of 5 and its own width would push the
        // box further along.
        hidden->setHidden(true);
        auto box = std::make_shared<TVView>(TVRect{0, 0, 20, 20});
        stack->addArrangedSubview(label);
        stack->addArrangedSubview(hidden);
        stack->addArrangedSubview(box);
        stack->layoutIfNeeded();
        EXPECT_EQ(label->frame(), c.label) << describe(label->frame());
        EXPECT_EQ(box->frame(), c.box) << describe(box->frame());
    }
}

TEST(TVSwitchTest, TapTogglesAndReportsValueChanged) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 200, 200});
    window->makeKeyAndVisible();
    auto sw = std::make_shared<TVSwitch>(TVRect{10, 10, 51, 31});
    window->addSubview(sw);
    int changes = 0;
    sw->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { ++changes; }, TVControlEventValueChanged);
    // Touches are injected at window coordinates, so they pass through hit testing as real ones
    // would. Results are read after flush.
    TVEventInjector inject(window);
    inject.tap({20, 20});
    inject.flush();
    EXPECT_TRUE(sw->isOn());
    inject.tap({20, 20});
    // Lands outside the switch, which spans 10 to 61 by 10 to 41, and must not toggle it. The two
    // taps on the switch account for both reported changes.
    inject.tap({150, 150});
    inject.flush();
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(TVViewTreeDump(*sw), "TVSwitch frame={{10, 10}, {51, 31}} text=\"off\"\n");
}

// The PNG read back: its size and the colour of one pixel (0xRRGGBB).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Masks off the top byte, which holds alpha or is unused, so colours compare as plain
    // 0xRRGGBB. The index is not checked: x and y have to lie within the picture, which is why
    // tests look at the size first when it is in doubt.
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF; }
};

// Decodes from memory by letting cairo pull the bytes through a callback. Data that cannot be
// decoded yields a picture of size 0 by 0 with no pixels, so a check of the width fails cleanly.
Picture readPng(const std::string& png) {
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&png, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // Cairo wants exactly the requested number of bytes, so a picture cut short has to end
            // in an error and not in a partial copy. Since the position stays within the string,
            // the subtraction cannot wrap around.
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    Picture p;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Cairo asks for a flush before the pixel memory is read directly.
        cairo_surface_flush(surface);
        p.width = cairo_image_surface_get_width(surface);
        p.height = cairo_image_surface_get_height(surface);
        // Rows may be padded, so a row is found by the stride and not by width times 4.
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                uint32_t v;
                // Cairo stores a pixel as a 32-bit number in the machine's own byte order, so
                // copying it whole puts red, green and blue in the same bits everywhere. The copy
                // also avoids reading the byte buffer through a pointer of another type.
                std::memcpy(&v, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
                p.pixels.push_back(v);
            }
    }
    // Needed after a failed read too, as cairo hands back an error surface that may be destroyed
    // like any other.
    cairo_surface_destroy(surface);
    return p;
}

TEST(TVViewDumpTest, PngDrawsTheSvgAtTheScreensScale) {
    auto window = smallTree();
    auto strip = std::make_shared<TVView>(TVRect{260, 150, 40, 30});
    strip->setBackgroundColor(TVColor::redColor());
    window->addSubview(strip);
    // Without a scale argument the picture has two pixels per point, so 320x200 points become
    // 640x400. The strip at (260, 150) covers pixels 520 to 600 by 300 to 360, and (560, 330) is
    // its middle.
    const Picture p = readPng(TVViewTreePNG(*window));
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    EXPECT_EQ(p.at(560, 330), 0xFF0000u) << "the red view, at twice its points";
    EXPECT_EQ(p.at(630, 10), 0xFFFFFFu) << "the page behind the views";
    // The header's text leaves dark pixels inside its label.
    bool inked = false;
    // The label covers pixels 20 to 620 by 20 to 60. The scan stays a little inside it and stops
    // at the first pixel whose blue is below half, which is enough to prove black text on white
    // without depending on glyph shapes.
    for (int y = 24; y < 56 && !inked; ++y)
        for (int x = 24; x < 200 && !inked; ++x) inked = (p.at(x, y) & 0xFF) < 0x80;
    EXPECT_TRUE(inked);
    EXPECT_EQ(readPng(TVViewTreePNG(*window, 1)).width, 320);
}

TEST(TVViewDumpTest, PngRefusesEmptyAndHugePicturesAndPathsOutsideTheRoot) {
    // Refusal shows as an empty string: for a view without area, for a side that gets too long
    // once scaled, and for a scale of 0.
    EXPECT_TRUE(TVViewTreePNG(TVView(TVRect{0, 0, 0, 10})).empty());
    EXPECT_TRUE(TVViewTreePNG(TVView(TVRect{0, 0, 5000, 10})).empty()) << "10,000 pixels at scale 2";
    EXPECT_TRUE(TVViewTreePNG(TVView(TVRect{0, 0, 10, 10}), 0).empty());
    auto window = smallTree();
    ASSERT_TRUE(TVWriteViewTreePNG(*window, "screens/inbox.png"));
    // Reads the written file back and decodes it, which proves a whole PNG landed on disk at the
    // default scale.
    EXPECT_EQ(readPng(tessel::testing::readFile(tessel::testing::testRoot() / "screens/inbox.png")).width, 640);
    EXPECT_FALSE(TVWriteViewTreePNG(*window, "../outside.png"));
    EXPECT_FALSE(TVWriteViewTreePNG(*window, "/tmp/outside.png"));
}

// One channel of a pixel, 0...255.
int channel(uint32_t rgb, int shift) { return int((rgb >> shift) & 0xFF); }

// Allows 2 steps per channel, since a half-transparent blend may round to 127 or 128 depending on
// how it is computed.
void expectNear(uint32_t rgb, int r, int g, int b, const char* what) {
    EXPECT_NEAR(channel(rgb, 16), r, 2) << what;
    EXPECT_NEAR(channel(rgb, 8), g, 2) << what;
    EXPECT_NEAR(channel(rgb, 0), b, 2) << what;
}

// A view of one flat colour, so that a pixel sampled inside it has a known value before blending.
std::shared_ptr<TVView> square(const TVRect& frame, const TVColor& color) {
    auto v = std::make_shared<TVView>(frame);
    v->setBackgroundColor(color);
    return v;
}

TEST(TVViewLayerTest, ZPositionOrdersSiblingsInPicturesAndTouches) {
    auto root = square({0, 0, 40, 40}, TVColor::whiteColor());
    auto red = square({0, 0, 20, 20}, TVColor::redColor());
    auto blue = square({0, 0, 20, 20}, TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    root->addSubview(red);
    root->addSubview(blue);
    const struct {
        double red, blue;
        uint32_t shown;
        const TVView* touched;
    } cases[] = {
        {0, 0, 0x0000FF, blue.get()},   // subview order
        {1, 0, 0xFF0000, red.get()},    // higher in front
        {0, -1, 0xFF0000, red.get()},   // below zero goes behind
        {2, 2, 0x0000FF, blue.get()},   // equal: subview order again
    };
    // The same pair is re-stacked by z position alone, with the subview order left untouched.
    // Picture and touch are checked at the same point, (10, 10) inside both squares, so what is
    // seen in front is also what takes the touch.
    for (const auto& c : cases) {
        red->layer().zPosition = c.red;
        blue->layer().zPosition = c.blue;
        EXPECT_EQ(readPng(TVViewTreePNG(*root, 1)).at(10, 10), c.shown) << c.red << " " << c.blue;
        EXPECT_EQ(root->hitTest({10, 10}, nullptr).get(), c.touched) << c.red << " " << c.blue;
    }
}

TEST(TVViewLayerTest, WithoutGroupOpacityOverlappingSubviewsShowThroughOneAnother) {
    auto window = square({0, 0, 40, 40}, TVColor::whiteColor());
    auto faded = std::make_shared<TVView>(TVRect{0, 0, 40, 40});
    faded->setAlpha(0.5);
    faded->addSubview(square({0, 0, 30, 30}, TVColor::redColor()));
    faded->addSubview(square({10, 10, 30, 30}, TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1)));
    // Red covers 0 to 30 and blue 10 to 40 on both axes. (20, 20) therefore lies in the overlap,
    // (5, 5) in red alone and (35, 35) in blue alone.
    window->addSubview(faded);
    // Grouped: the blue square covers the red one, then the whole fades.
    Picture p = readPng(TVViewTreePNG(*window, 1));
    expectNear(p.at(20, 20), 127, 127, 255, "grouped overlap");
    expectNear(p.at(5, 5), 255, 127, 127, "grouped red alone");
    faded->layer().allowsGroupOpacity = false;
    p = readPng(TVViewTreePNG(*window, 1));
    // Each at half: red over white, then blue over that.
    expectNear(p.at(20, 20), 128, 64, 191, "ungrouped overlap");
    expectNear(p.at(5, 5), 255, 127, 127, "ungrouped red alone");
    expectNear(p.at(35, 35), 127, 127, 255, "ungrouped blue alone");
}

TEST(TVViewLayerTest, CompositingFiltersBlendAViewOntoWhatLiesBehind) {
    // The back is a mid grey of 0.5, about 128. The dodge adds the front's colour and the other
    // filter adds it and subtracts 1, clamped at black. The front's alpha scales the effect: 0.5
    // at alpha 0.5 shifts the back by 0.25, giving 191 upwards and 64 downwards.
    const struct {
        const char* filter;
        TVColor front;
        int shown;
    } cases[] = {
        {"", TVColor::colorWithWhiteAlpha(0.25, 1), 64},
        {kTVFilterLinearDodgeBlendMode, TVColor::colorWithWhiteAlpha(0.25, 1), 191},   // 0.5 + 0.25
        {kTVFilterPlusD, TVColor::colorWithWhiteAlpha(0.75, 1), 64},                   // 0.5 + 0.75 - 1
        {kTVFilterPlusD, TVColor::colorWithWhiteAlpha(0.25, 1), 0},                    // never below black
        {kTVFilterLinearDodgeBlendMode, TVColor::colorWithWhiteAlpha(0.5, 0.5), 191},  // adds a quarter
        {kTVFilterPlusD, TVColor::colorWithWhiteAlpha(0.5, 0.5), 64},                  // takes a quarter
    };
    for (const auto& c : cases) {
        auto back = square({0, 0, 20, 20}, TVColor::colorWithWhiteAlpha(0.5, 1));
        auto front = square({0, 0, 10, 20}, c.front);
        front->layer().compositingFilter = c.filter;
        back->addSubview(front);
        const Picture p = readPng(TVViewTreePNG(*back, 1));
        expectNear(p.at(5, 10), c.shown, c.shown, c.shown, c.filter);
        // The front is 10 wide, so x 15 shows the bare back. A filter that leaked past its view's
        // frame would change it.
        expectNear(p.at(15, 10), 128, 128, 128, "beside the front view");
    }
}

} // namespace

TEST(TVViewDumpTest, FlatImagesAreTintedInTheirColourAndComposedOnesDrawTheirParts) {
    auto dot = TVImage::imageNamed("TVImageNameIndicatorDot", {10, 10})->_flatImageWithColor(TVColor::colorWithWhiteAlpha(0, 0.2));
    auto ring = TVImage::imageNamed("TVImageNameIndicatorRing", {20, 20})->_flatImageWithColor(TVColor::redColor());
    // Parts are drawn in list order, so the dot lands on top of the ring.
    auto both = TVImage::imageWithParts("both", {20, 20}, {{ring, TVRect(0, 0, 20, 20)}, {dot, TVRect(5, 5, 10, 10)}});
    // The flipped copy keeps the colour and the parts.
    EXPECT_EQ(dot->imageWithHorizontallyFlippedOrientation()->tintColor(), dot->tintColor());
    EXPECT_EQ(both->imageWithHorizontallyFlippedOrientation()->parts().size(), 2u);
    auto view = std::make_shared<TVImageView>(both);
    // Twice the image's 20x20, so the parts must scale with it: the dot's {5, 5, 10, 10} becomes
    // {10, 10, 20, 20}.
    view->setFrame(TVRect(0, 0, 40, 40));
    const TVGraphics g = TVDrawViewTree(*view);
    // Stops the test here on a wrong count, as the loop below indexes the operations directly.
    ASSERT_EQ(g.ops().size(), 2u);
    const struct {
        TVRect rect;
        TVColor color;
        const char* name;
    } expected[] = {{{0, 0, 40, 40}, TVColor::redColor(), "TVImageNameIndicatorRing"},
                    {{10, 10, 20, 20}, TVColor::colorWithWhiteAlpha(0, 0.2), "TVImageNameIndicatorDot"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& op = g.ops()[i];
        EXPECT_EQ(op.kind, TVDrawOp::Kind::Icon);
        EXPECT_EQ(op.rect, expected[i].rect) << describe(op.rect);
        EXPECT_EQ(op.color, expected[i].color);
        EXPECT_EQ(op.text, expected[i].name);
        EXPECT_EQ(op.path, TVIconFileForImageName(expected[i].name));
    }
    // An image whose name has no icon draws nothing, and says so.
    auto unknown = std::make_shared<TVImageView>(TVImage::imageNamed("no-such-image", {10, 10}));
    const TVGraphics none = TVDrawViewTree(*unknown);
    EXPECT_TRUE(none.ops().empty());
    EXPECT_EQ(none.missingImages(), std::vector<std::string>{"no-such-image"});
}

TEST(TVDateLabelTest, TextsRelativeToNowAndRealWidths) {
    // 2026-06-10 12:00 UTC, seen from the reference date.
    const double now = 1781092800 - TVTimeIntervalSince1970OfReferenceDate;
    // Clock times and day boundaries depend on the local zone. Setting it to UTC, with tzset to
    // make the C library take it up, keeps "11:00" true on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The wording depends on the distance: the time today, then "Yesterday", then the weekday,
    // then a date with the day first. 2026-06-10 is a Wednesday, so three days back is Sunday, and
    // thirty days back is 11 May.
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 3600, now), "11:00");
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 86400, now), "Yesterday");
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 3 * 86400, now), "Sunday");
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 30 * 86400, now), "11/05/2026");
    // A date in the future is written out.
    EXPECT_EQ(TVDateLabel::relativeDateText(now + 2 * 86400, now), "12/06/2026");
    // Set through a static call, so it is not tied to one label; the test clears it again at its
    // end. A fixed clock makes a time 60 seconds earlier read 11:59.
    TVDateLabel::setNowProviderForTesting([now] { return now; });
    auto label = std::make_shared<TVDateLabel>();
    label->setFont(TVFont::systemFontOfSize(15));
    label->setTimeInterval(now - 60);
    EXPECT_EQ(label->text(), "11:59");
    EXPECT_DOUBLE_EQ(label->sizeThatFits({}).width, std::ceil(TVFont::systemFontOfSize(15).widthOfText("11:59")));
    TVDateLabel::setNowProviderForTesting(nullptr);
}

// ---- What views draw ---------------------------------------------------------

namespace {

using Kind = TVDrawOp::Kind;

// Returns copies, so the result remains usable after the graphics object is gone.
std::vector<TVDrawOp> opsOfKind(const TVGraphics& g, Kind kind) {
    std::vector<TVDrawOp> out;
    for (const auto& op : g.ops())
        if (op.kind == kind) out.push_back(op);
    return out;
}

// Finds a text operation by its exact text. The pointer leads into the operations of g, so it is
// good only while g lives and is not assigned anew; null means that no such text was drawn.
const TVDrawOp* textOp(const TVGraphics& g, const std::string& text) {
    for (const auto& op : g.ops())
        if (op.kind == Kind::Text && op.text == text) return &op;
    return nullptr;
}

TEST(TVGraphicsTest, ViewsDrawNoOutlineUnlessTheyAskForABorder) {
    // The border colour is set in all four cases, so the first three show that a colour without a
    // width draws no outline.
    const struct {
        const char* name;
        std::optional<TVColor> background;
        double radius, border;
        std::vector<Kind> kinds;
    } cases[] = {
        {"plain", std::nullopt, 0, 0, {}},
        {"coloured", TVColor::redColor(), 0, 0, {Kind::Fill}},
        {"rounded", TVColor::redColor(), 6, 0, {Kind::Fill}},
        {"bordered", std::nullopt, 4, 1, {Kind::Stroke}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<TVView>(TVRect{5, 5, 40, 30});
        view->setBackgroundColor(c.background);
        view->setCornerRadius(c.radius);
        view->setBorderWidth(c.border);
        view->setBorderColor(TVColor::grayColor());
        const TVGraphics g = TVDrawViewTree(*view);
        ASSERT_EQ(g.ops().size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(g.ops()[i].kind, c.kinds[i]);
            // The view's own position (5, 5) is dropped when it is the root of the picture.
            EXPECT_EQ(g.ops()[i].rect, (TVRect{0, 0, 40, 30})) << "the root draws at the picture's origin";
            EXPECT_EQ(g.ops()[i].radius, c.radius);
        }
    }
}

TEST(TVGraphicsTest, ScrollViewsClipWhatLiesOutsideThem) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 100, 200});
    auto scroll = std::make_shared<TVScrollView>(TVRect{0, 0, 100, 100});
    auto content = std::make_shared<TVView>(TVRect{0, 80, 100, 60});
    content->setBackgroundColor(TVColor::redColor());
    scroll->addSubview(content);
    window->addSubview(scroll);
    // Clipping is on for a scroll view without being asked for. The content spans y 80 to 140
    // while the view ends at 100, so 90 shows red and 120 shows the page.
    EXPECT_TRUE(scroll->clipsToBounds());
    const Picture p = readPng(TVViewTreePNG(*window, 1));
    ASSERT_EQ(p.height, 200);
    EXPECT_EQ(p.at(50, 90), 0xFF0000u) << "inside the scroll view";
    EXPECT_EQ(p.at(50, 120), 0xFFFFFFu) << "below it, cut off";
    // Scrolled by 50, the content moves up with the bounds.
    scroll->setContentOffset({0, 50});
    const Picture scrolled = readPng(TVViewTreePNG(*window, 1));
    // At offset 50 the content lies at 30 to 90, hence red at 40 and 85 and white at 95.
    EXPECT_EQ(scrolled.at(50, 40), 0xFF0000u);
    EXPECT_EQ(scrolled.at(50, 85), 0xFF0000u);
    EXPECT_EQ(scrolled.at(50, 95), 0xFFFFFFu) << "the content ends at 140 - 50";
}

TEST(TVGraphicsTest, LabelsSetTheirLinesInTheirFontAsAligned) {
    const TVFont font = TVFont::systemFontOfSize(15);
    auto label = std::make_shared<TVLabel>(TVRect{0, 0, 200, 40});
    label->setFont(font);
    label->setText("Quarterly report");
    label->setTextAlignment(TVTextAlignment::Right);
    const TVGraphics g = TVDrawViewTree(*label);
    const TVDrawOp* op = textOp(g, "Quarterly report");
    ASSERT_TRUE(op);
    // Right alignment ends the text at the label's edge, so it starts at 200 minus its width.
    // Vertically the operation gives the baseline: the line box is centred in 40 points and the
    // ascender leads from its top down to the baseline.
    EXPECT_DOUBLE_EQ(op->from.x, 200 - font.widthOfText("Quarterly report"));
    EXPECT_DOUBLE_EQ(op->from.y, (40 - font.lineHeight()) / 2 + font.ascender()) << "centred top to bottom";
    EXPECT_EQ(op->font, font);
    // Too long for one line: truncated with an ellipsis; with room for more
    // lines and no limit, broken at spaces.
    label->setText("The mail servers will be down from 22:00 to 23:00 on Saturday.");
    const auto one = label->linesToDraw();
    ASSERT_EQ(one.size(), 1u);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the line. The text is
    // shortened enough for the ellipsis to fit in the width too.
    EXPECT_EQ(one[0].substr(one[0].size() - 3), "\xE2\x80\xA6");
    EXPECT_LE(font.widthOfText(one[0]), 200);
    // Zero lifts the limit on lines. The label also grows to 60 points so that three lines have
    // room.
    label->setNumberOfLines(0);
    label->setFrame({0, 0, 200, 60});
    EXPECT_EQ(label->linesToDraw().size(), 3u);
    // A label that shrinks its text to fit draws it smaller, down to its limit.
    auto title = std::make_shared<TVLabel>(TVRect{0, 0, 60, 20});
    title->setFont(font);
    title->setText("Archive all");
    title->setAdjustsFontSizeToFitWidth(true);
    title->setMinimumScaleFactor(0.5);
    // Filled in with the font actually used. The text has to stay whole, so just the size may give
    // way, and the width check allows a hair for rounding in the arithmetic.
    TVFont used;
    EXPECT_EQ(title->linesToDraw(&used), std::vector<std::string>{"Archive all"});
    EXPECT_LT(used.pointSize, font.pointSize);
    EXPECT_LE(used.widthOfText("Archive all"), 60 + 1e-9);
}

// A range font draws its bytes in it between the label font's words, on
// one baseline; one line is measured with both fonts, and a new text drops
// the range.
TEST(TVGraphicsTest, ARangeFontDrawsItsWordsInItsFontOnTheLinesBaseline) {
    const TVFont font = TVFont::systemFontOfSize(12);
    const TVFont bold = TVFont::boldSystemFontOfSize(12);
    auto label = std::make_shared<TVLabel>(TVRect{0, 0, 300, 20});
    label->setFont(font);
    label->setText("See More from Dana");
    // The range is a start and a length in bytes, so {0, 8} covers "See More". The space after it
    // belongs to the rest and is drawn in the label's font.
    label->setFontInRange(bold, {0, 8});
    TVGraphics g = TVDrawViewTree(*label);
    const TVDrawOp* head = textOp(g, "See More");
    const TVDrawOp* rest = textOp(g, " from Dana");
    ASSERT_TRUE(head && rest);
    EXPECT_EQ(head->font, bold);
    EXPECT_EQ(rest->font, font);
    EXPECT_DOUBLE_EQ(head->from.x, 0);
    EXPECT_DOUBLE_EQ(rest->from.x, bold.widthOfText("See More"));
    EXPECT_DOUBLE_EQ(rest->from.y, head->from.y);
    // The two widths are added first and rounded up once. Rounding them separately could make the
    // label a point too wide.
    EXPECT_DOUBLE_EQ(label->sizeThatFits({0, 0}).width,
                     std::ceil(bold.widthOfText("See More") + font.widthOfText(" from Dana")));
    // In the middle, centred, the segments still follow each other.
    label->setText("Only Dana today");
    label->setTextAlignment(TVTextAlignment::Center);
    // Set after the new text, because changing the text drops the range. "Dana" starts at byte 5
    // and is 4 long.
    label->setFontInRange(bold, {5, 4});
    // Replaces the operations that head and rest point into, so the checks below work with freshly
    // found pointers.
    g = TVDrawViewTree(*label);
    const TVDrawOp* before = textOp(g, "Only ");
    const TVDrawOp* name = textOp(g, "Dana");
    const TVDrawOp* after = textOp(g, " today");
    ASSERT_TRUE(before && name && after);
    const double width = font.widthOfText("Only ") + bold.widthOfText("Dana") + font.widthOfText(" today");
    // The three segments are centred as one line: the sum of their widths, with the middle one
    // measured in bold, decides where the first starts, and the others follow end to end.
    EXPECT_DOUBLE_EQ(before->from.x, (300 - width) / 2);
    EXPECT_DOUBLE_EQ(name->from.x, before->from.x + font.widthOfText("Only "));
    EXPECT_EQ(name->font, bold);
    EXPECT_DOUBLE_EQ(after->from.x, name->from.x + bold.widthOfText("Dana"));
    // A range past the end is cut to it; an empty one is none.
    label->setFontInRange(bold, {10, 100});
    ASSERT_TRUE(label->rangeFont());
    EXPECT_EQ(label->rangeFont()->first, (TVTextRange{10, 5}));
    label->setFontInRange(bold, {20, 3});
    EXPECT_FALSE(label->rangeFont());
    label->setFontInRange(bold, {0, 4});
    label->setText("Other");
    EXPECT_FALSE(label->rangeFont());
}

TEST(TVGraphicsTest, IconsAreDrawnInTheTintOfTheirView) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 60, 40});
    auto icon = std::make_shared<TVImageView>(TVImage::imageNamed("star", {20, 20}));
    icon->setFrame({10, 10, 20, 20});
    icon->setTintColor(TVColor::redColor());
    window->addSubview(icon);
    // At two pixels per point the icon covers pixels 20 to 60 on both axes, the same box the loop
    // tests.
    const Picture p = readPng(TVViewTreePNG(*window, 2));
    int red = 0, other = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.at(x, y);
            if (c == 0xFFFFFFu) continue;
            const bool inside = x >= 20 && x < 60 && y >= 20 && y < 60;
            // Anti-aliased edges blend the red with the white page.
            if (inside && ((c >> 16) & 0xFF) == 0xFF) ++red;
            else ++other;
        }
    EXPECT_GT(red, 300) << "the star, filled red";
    EXPECT_EQ(other, 0) << "nothing but the star";
}

TEST(TVGraphicsTest, AWindowShowsTheStatusBarAndTheHomeIndicatorInItsSafeAreas) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 390, 844});
    // The graphics object is a temporary, so the pointer is good for nothing more than this test
    // against null.
    EXPECT_FALSE(textOp(TVDrawViewTree(*window), "9:41")) << "no safe area, no status bar";
    window->setSafeAreaInsets(TVScreen::mainScreen().safeAreaInsets());
    const TVGraphics g = TVDrawViewTree(*window);
    const TVDrawOp* time = textOp(g, "9:41");
    ASSERT_TRUE(time);
    EXPECT_LT(time->from.y, 47) << "in the top safe area";
    EXPECT_EQ(opsOfKind(g, Kind::Icon).size(), 3u) << "signal, Wi-Fi and battery";
    const auto fills = opsOfKind(g, Kind::Fill);
    ASSERT_EQ(fills.size(), 1u);
    // Centred across, (390 - 134) / 2 = 128, and 844 - 8 - 5 = 831 from the top. It is the single
    // fill, since the window has no background of its own here.
    EXPECT_EQ(fills[0].rect, (TVRect{128, 831, 134, 5})) << "the home indicator, 8 points above the bottom";
}

TEST(TVGraphicsTest, ComparingPicturesCountsThePixelsThatDiffer) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 20, 10});
    // Rendered before the dot joins the window, so the two pictures differ by the dot and nothing
    // else.
    const std::string blank = TVViewTreePNG(*window, 1);
    auto dot = std::make_shared<TVView>(TVRect{2, 2, 3, 2});
    dot->setBackgroundColor(TVColor::redColor());
    window->addSubview(dot);
    const std::string marked = TVViewTreePNG(*window, 1);
    const auto same = TVComparePNG(blank, blank, 0);
    EXPECT_TRUE(same.readable && same.sameSize);
    EXPECT_EQ(same.differing, 0);
    EXPECT_TRUE(same.diffPng.empty());
    const auto changed = TVComparePNG(marked, blank, 8);
    // The dot is 3x2 points at scale 1, so 6 pixels differ out of 20 * 10 = 200.
    EXPECT_EQ(changed.differing, 6);
    EXPECT_DOUBLE_EQ(changed.differingFraction, 6.0 / 200);
    const Picture diff = readPng(changed.diffPng);
    EXPECT_EQ(diff.at(3, 3), 0xFF0000u) << "the differing pixels in red";
    EXPECT_NE(diff.at(10, 8), 0xFF0000u);
    // One more pixel of width is enough to make the sizes differ, and bytes that are no picture
    // are reported as unreadable, so a caller can tell the two failures apart.
    window->setFrame({0, 0, 21, 10});
    EXPECT_FALSE(TVComparePNG(TVViewTreePNG(*window, 1), blank, 8).sameSize);
    EXPECT_FALSE(TVComparePNG("not a picture", blank, 8).readable);
}

} // namespace

namespace {

// A snapshot draws what its view drew when taken: the same picture, kept
// when the view changes afterwards; only an after-updates snapshot waits
// for the pending layout.
TEST(SnapshotView, DrawsTheViewAsItWasWhenTaken) {
    auto view = std::make_shared<CountingView>(TVRect{40, 60, 200, 80});
    view->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0.9, 0.9, 1, 1));
    auto label = std::make_shared<TVLabel>(TVRect{10, 10, 180, 24});
    label->setText("Dana Partner");
    view->addSubview(label);
    auto box = std::make_shared<TVView>(TVRect{10, 44, 60, 24});
    box->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0, 0.48, 1, 1));
    view->addSubview(box);
    // The reference for the rest of the test. Pictures are compared as encoded bytes, so even one
    // deviating pixel would count.
    const std::string before = TVViewTreePNG(*view);
    ASSERT_FALSE(before.empty());

    auto snapshot = TVSnapshotView::snapshotOfViewAfterScreenUpdates(*view, false);
    EXPECT_EQ(snapshot->frame(), (TVRect{0, 0, 200, 80})) << "the view's size, at the origin";
    EXPECT_EQ(TVViewTreePNG(*snapshot), before);

    // Laid over a container somewhere else, it draws there.
    auto container = std::make_shared<TVView>(TVRect{0, 0, 300, 200});
    snapshot->setFrame({50, 40, 200, 80});
    container->addSubview(snapshot);
    // Compared with an empty container of the same size, so a difference can come only from what
    // the snapshot draws.
    EXPECT_NE(TVViewTreePNG(*container), TVViewTreePNG(*std::make_shared<TVView>(TVRect{0, 0, 300, 200})));

    label->setText("Someone else");
    box->setHidden(true);
    // Back to the original size at the origin, so that the picture can be compared byte for byte
    // with the first one.
    snapshot->setFrame({0, 0, 200, 80});
    EXPECT_EQ(TVViewTreePNG(*snapshot), before) << "later changes stay out";
    // Proves that the two edits do alter the view's picture; without this the check above would
    // pass even if they had no visible effect.
    EXPECT_NE(TVViewTreePNG(*view), before);

    // Pending layout: skipped unless asked for.
    tvtest::Journal journal;
    // Attached this late so that layouts from the earlier drawing are not in the journal.
    view->journal = &journal;
    view->name = "view";
    view->setNeedsLayout();
    TVSnapshotView::snapshotOfViewAfterScreenUpdates(*view, false);
    EXPECT_TRUE(journal.lines.empty());
    // The call before left the layout pending, so this one finds it and runs it exactly once.
    TVSnapshotView::snapshotOfViewAfterScreenUpdates(*view, true);
    EXPECT_EQ(journal.lines, std::vector<std::string>{"view.layoutSubviews"});
}

} // namespace
