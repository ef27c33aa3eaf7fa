// The shared UI layer: bar items whose title follows the editing state, the
// small views' geometry, the cell's disabled state, the null transition
// coordinator, the back-button badge and the screen answers.
#include "mail/app/content/separator_layer.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mf_bar_button_items.h"
#include "mail/app/list/mf_list_indicators.h"
#include "mail/app/list/mf_progress_toolbar.h"
#include "mail/app/mailboxes/mf_table_view_cell.h"
#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/conversation/mf_arrow_controls_view.h"
#include "mail/app/scenes/cards/mf_null_animation_transition_coordinator.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/shell/mf_screen_answers.h"
#include "mail/app/shell/tests/screen_kept.h"

#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

using namespace tessel::tv;


// The item is one button with three faces, picked by an integer editing style: 0 for Edit, 1 for
// Done and 2 for Cancel. Another number leaves it with an empty title and the plain style.
TEST(MultiBarButtonItem, TitleAndStyleFollowTheEditingStyle) {
    bool pressed = false;
    auto item = mf_newMultiBarButtonItemWithTargetAction([&](TVBarButtonItem&) { pressed = true; });
    // A new item starts as the Edit button without being configured.
    EXPECT_EQ(item->title(), MFLocalizedString("EDIT"));
    EXPECT_EQ(item->style(), TVBarButtonItemStyle::Plain);
    // All three titles are declared up front, whichever one is showing.
    EXPECT_EQ(item->possibleTitles(), (std::vector<std::string>{MFLocalizedString("EDIT"), MFLocalizedString("DONE"), MFLocalizedString("CANCEL")}));
    EXPECT_TRUE(item->press());
    EXPECT_TRUE(pressed);

    struct Case { int64_t style; std::string title; TVBarButtonItemStyle itemStyle; };
    // The order matters, as one item goes through all the rows. Style 0 after 1 shows that Done is
    // undone, and 3 after 2 shows that an unknown style clears both the Cancel title and its Done
    // look instead of keeping the last state.
    const Case cases[] = {
        {1, MFLocalizedString("DONE"), TVBarButtonItemStyle::Done},
        {0, MFLocalizedString("EDIT"), TVBarButtonItemStyle::Plain},
        {2, MFLocalizedString("CANCEL"), TVBarButtonItemStyle::Done},
        {3, "", TVBarButtonItemStyle::Plain},
        {-1, "", TVBarButtonItemStyle::Plain},
    };
    for (const auto& c : cases) {
        mf_configureMultiBarButtonItemUsingStyle(*item, c.style);
        EXPECT_EQ(item->title(), c.title) << "style " << c.style;
        EXPECT_EQ(item->style(), c.itemStyle) << "style " << c.style;
    }
}

TEST(BarLabelItem, SetsAndClearsItsLabel) {
    // The last argument chooses the font: 1 gives a bold label, 0 a regular one.
    auto bold = BarLabelItem::initWithTitleWidthStyle("Updated Just Now", 500, 1);
    ASSERT_NE(bold->label(), nullptr);
    EXPECT_EQ(bold->label()->text(), "Updated Just Now");
    EXPECT_TRUE(bold->label()->font().bold);
    // The width argument is ignored: the label fits its text.
    EXPECT_LT(bold->label()->bounds().width(), 500);
    EXPECT_GT(bold->label()->bounds().width(), 0);
    // An empty title empties the label's text; the label itself stays and can still be read.
    bold->setTitle("");
    EXPECT_EQ(bold->label()->text(), "");
    auto plain = BarLabelItem::initWithTitleStyle("3 Unsent", 0);
    EXPECT_FALSE(plain->label()->font().bold);
    EXPECT_EQ(plain->label()->textColor(), TVColor::blackColor());
}

TEST(SmallViews, SeparatorSizesByAxis) {
    // The separator is one pixel thick, so the scale fixes the expected numbers: at 2 pixels a
    // point it measures 1 / 2 = 0.5 points.
    TVScreen::mainScreen().setScale(2);
    SeparatorLayer sep;
    struct Case { uint64_t axis; TVSize expected; };
    // Axis 0 keeps the offered width and thins the height, axis 1 does the reverse. Any thinning
    // is left out for 2, which returns the offered 100 by 30 unchanged.
    const Case cases[] = {{0, {100, 0.5}}, {1, {0.5, 30}}, {2, {100, 30}}};
    for (const auto& c : cases) {
        sep.setAxis(c.axis);
        EXPECT_EQ(sep.sizeThatFits({100, 30}), c.expected) << "axis " << c.axis;
    }
    // The loop leaves the axis at 2, so it is set back before the priorities are asked for.
    sep.setAxis(0);
    EXPECT_EQ(sep.compressionResistancePriority(1), 1000.f);
    EXPECT_EQ(sep.huggingPriority(0), 250.f);
    sep.setSeparatorTintColor(TVColor::redColor());
    // Setting the same colour again must not redraw: two calls, one redraw. The axis changes above
    // are not counted either.
    sep.setSeparatorTintColor(TVColor::redColor());
    EXPECT_EQ(sep.redrawCount(), 1u);
}

TEST(SmallViews, ArrowImagesAndHitAreas) {
    auto superview = std::make_shared<TVView>(TVRect(0, 0, 300, 34));
    auto arrows = std::make_shared<MFArrowControlsView>();
    arrows->initWithFrame(TVRectZero);
    superview->addSubview(arrows);
    // The arrow frame has no size here or below, so the choice of icons can only come from the
    // superview's height. At 34 points the small icons are used.
    arrows->setArrowFrame(TVRect(10, 0, 0, 0));
    EXPECT_TRUE(arrows->isShowingSmallIcons());
    // 35 is the first whole height past the small icons. A height of 0 also gets the regular ones,
    // though it is below 34, so the rule is not a bare "34 or less".
    for (double h : {35.0, 0.0}) {
        superview->setFrame(TVRect(0, 0, 300, h));
        arrows->setArrowFrame(TVRect(10, 0, 0, 0));
        EXPECT_FALSE(arrows->isShowingSmallIcons()) << h;
    }
    TVRect up = arrows->upButton()->frame(), down = arrows->downButton()->frame();
    // Each button takes touches a little outside its frame: 5 points past the outer edge still
    // hits it, while 20 points past hits nothing.
    EXPECT_EQ(arrows->hitTest({down.maxX() + 5, down.midY()}, nullptr), arrows->downButton());
    EXPECT_EQ(arrows->hitTest({up.minX() - 5, up.midY()}, nullptr), arrows->upButton());
    // The down button's own left edge belongs to it, whatever the reach of the up button's widened
    // area.
    EXPECT_EQ(arrows->hitTest({down.minX(), down.midY()}, nullptr), arrows->downButton());
    EXPECT_EQ(arrows->hitTest({down.maxX() + 20, down.midY()}, nullptr), nullptr);
}

TEST(SmallViews, CellAccessoryWidthAndDisabledColour) {
    auto cellRef = std::make_shared<MFTableViewCell>();
    auto& cell = *cellRef;
    cell.setEditing(true);
    cell.setShowsReorderControl(true);
    // The reorder control accounts for 35 points while editing; the disclosure indicator set next
    // adds 25, which makes 60.
    EXPECT_DOUBLE_EQ(cell.accessoryWidth(), 35);
    cell.setEditingAccessoryType(TVTableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_DOUBLE_EQ(cell.accessoryWidth(), 60);

    cell.textLabel()->setTextColor(TVColor::redColor());
    cell.setDisabled(true);
    cell.setDisabled(true);   // keeps the grey of the first call
    cell.setDisabled(false);
    // The red does not come back: after two disabling calls in a row, grey is the colour that
    // enabling restores.
    EXPECT_EQ(cell.textLabel()->textColor(), TVColor::grayColor());
    EXPECT_FALSE(cell.disabled());
    EXPECT_EQ(cell.selectionStyle(), TVTableViewCellSelectionStyle::Blue);

    cell.willTransitionToState(1);   // ignored unless asked for
    EXPECT_FALSE(cell.disabled());
    // The cell follows the editing state only with this flag set; the same transition to state 1
    // was ignored without it.
    cell.setShouldDisableWhileEditing(true);
    cell.willTransitionToState(1);
    EXPECT_TRUE(cell.disabled());
    // Reuse enables the cell again, so a row that recycles it does not begin disabled.
    cell.prepareForReuse();
    EXPECT_FALSE(cell.disabled());
}

TEST(SmallViews, ProgressToolbarHandsItselfToStatusViews) {
    auto toolbar = std::make_shared<MFProgressToolbar>();
    auto status = std::make_shared<MailStatusBarView>();
    toolbar->setItemsAnimated({TVBarButtonItem::itemWithCustomView(status)}, false);
    // Setting the items is enough for the status view to learn its toolbar; the test never passes
    // it on itself.
    EXPECT_EQ(status->toolbarView(), toolbar);
    // Progress may be set before the bar is visible, and showing it keeps the 0.5.
    toolbar->updateProgress(0.5f);
    toolbar->showProgress(true);
    EXPECT_DOUBLE_EQ(toolbar->progressView()->alpha(), 1);
    EXPECT_FLOAT_EQ(toolbar->progressView()->progress(), 0.5f);
    toolbar->showProgress(false);
    EXPECT_DOUBLE_EQ(toolbar->progressView()->alpha(), 0);
    // Hiding also resets the progress, so the next showing does not start from the old value. The
    // view is only made transparent and remains in the toolbar.
    EXPECT_FLOAT_EQ(toolbar->progressView()->progress(), 0);
    EXPECT_EQ(toolbar->progressView()->superview(), toolbar);
}

// Work goes through in two phases: the animations run at once, the completions wait for a later
// turn of the run loop. The log records the order, and the "late" entry would appear in it if the
// refused animation ran after all.
TEST(NullTransitionCoordinator, RunsAnimationsOnceAndDropsLateOnes) {
    auto c = std::make_shared<MFNullAnimationTransitionCoordinator>();
    std::vector<std::string> log;
    EXPECT_TRUE(c->animateAlongsideTransitionCompletion(
        [&](MFNullAnimationTransitionCoordinator& co) {
            log.push_back("animation");
            // During the run: an animation is refused, a completion queued.
            EXPECT_FALSE(co.animateAlongsideTransitionCompletion([&](auto&) { log.push_back("late"); }, {}));
            EXPECT_TRUE(co.animateAlongsideTransitionCompletion({}, [&](auto&) { log.push_back("completion"); }));
        },
        {}));
    c->_runAlongsideAnimations();
    // The transition is over once its animations have run, although the completion is still
    // pending.
    EXPECT_FALSE(c->transitionIsInFlight());
    EXPECT_EQ(c->pendingCompletionCount(), 1u);
    c->_runAlongsideCompletionsAfterCommit();
    // The completion needs the run loop to turn. Both conditions are awaited, the emptied queue
    // and the second log entry, for a second at most.
    runloop::RunLoop::main().runUntil([&] { return c->pendingCompletionCount() == 0 && log.size() == 2; },
                                      std::chrono::seconds(1));
    EXPECT_EQ(log, (std::vector<std::string>{"animation", "completion"}));
    EXPECT_FALSE(c->isAnimated());
    EXPECT_EQ(c->presentationStyle(), TVModalPresentationStyle::None);
}

TEST(SharedUI, BadgeIsACircleForShortCountsElseItsMeasuredTextAndTwelvePointsWide) {
    // The count is set in the 12-point medium system font (the heaviest face
    // with bold text) and measured by it, at most 40 points.
    const TVFont medium = TVFont::systemFontOfSizeWeight(12, TVFontWeight::Medium);
    const TVFont heavy = TVFont::systemFontOfSizeWeight(12, TVFontWeight::Bold);
    // Guards the "999" rows: a width above 9 plus the 12 points of padding exceeds 21, the larger
    // of the two circles, so those badges must come out wider than they are high.
    ASSERT_GT(medium.widthOfText("999"), 9);
    struct Case { const char* text; bool bold; TVSize size; TVFont font; };
    // The first row also shows that surrounding white space is dropped. Bold text raises the
    // height from 19 to 21. The long count is cut off at 40 points of text, so its badge is 40 +
    // 12 = 52 wide.
    const Case cases[] = {
        {" 7\n", false, {19, 19}, medium},
        {"7", true, {21, 21}, heavy},
        {"999", false, {medium.widthOfText("999") + 12, 19}, medium},
        {"999", true, {heavy.widthOfText("999") + 12, 21}, heavy},
        {"1,234,567,890", false, {52, 19}, medium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Set before the badge is made, because the font and the size are chosen from it then.
        mf_setBoldTextEnabledForTesting(c.bold);
        auto badge = std::dynamic_pointer_cast<MFAddressLabelBadge>(MFBackButtonBadgeImage(c.text));
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->size(), c.size);
        // The text is centred on whole pixels.
        const double scale = TVScreen::mainScreen().scale();
        // Converted from points to pixels, where a whole number means that the text begins on a
        // pixel boundary.
        const double x = badge->textOrigin().x * scale, y = badge->textOrigin().y * scale;
        EXPECT_DOUBLE_EQ(x, std::round(x));
        EXPECT_DOUBLE_EQ(y, std::round(y));
        // Rounding to a pixel can shift the text by half a pixel at most, which is 0.5 / scale
        // points, or 0.25 at scale 2. The tiny addition absorbs floating-point error.
        EXPECT_NEAR(badge->textOrigin().x, (c.size.width - std::min(40.0, c.font.widthOfText(badge->text()))) / 2,
                    0.5 / scale + 1e-9);
    }
    // The setting is shared by the process, and the drawing checks below expect the regular
    // 19-point height.
    mf_setBoldTextEnabledForTesting(false);
    // Drawn as its capsule in the view's tint with the count cut out of it.
    auto view = std::make_shared<TVImageView>(MFBackButtonBadgeImage("12"));
    view->setTintColor(TVColor::redColor());
    const TVGraphics g = TVDrawViewTree(*view);
    std::vector<TVDrawOp::Kind> kinds;
    for (const auto& op : g.ops()) kinds.push_back(op.kind);
    // The fill has to precede the text, since the text is cut out of what is already drawn. ASSERT
    // is used because the checks below index into the operations.
    ASSERT_EQ(kinds, (std::vector<TVDrawOp::Kind>{TVDrawOp::Kind::BeginGroup, TVDrawOp::Kind::Fill, TVDrawOp::Kind::Text,
                                                  TVDrawOp::Kind::EndGroup}));
    EXPECT_EQ(g.ops()[1].color, TVColor::redColor());
    // Half of the 19-point height, which rounds the ends fully.
    EXPECT_EQ(g.ops()[1].radius, 9.5);
    EXPECT_EQ(g.ops()[2].text, "12");
    EXPECT_TRUE(g.ops()[2].cutOut);
    EXPECT_TRUE(g.missingImages().empty());
}

// The navigation bar takes the controller's system margins plus its extra
// content margins (the bottom replaced), 2 points less leading under a large
// title; with large accessibility text, the system margins alone.
TEST(SharedUI, NavigationBarMarginsAddTheExtraMarginsUnlessTextIsLarge) {
    struct Case {
        const char* what;
        bool largeText;
        TVNavigationItemLargeTitleDisplayMode mode;
        TVEdgeInsets expected;
    };
    // Insets run top, left, bottom, right. From {8, 16, 6, 16} and the extra {1, 30, 4, 2} the
    // plain case gets 8 + 1 = 9, 16 + 30 = 46, 4 in place of 6, and 16 + 2 = 18. The large title
    // takes 46 - 2 = 44 on the left.
    const Case cases[] = {
        {"plain", false, TVNavigationItemLargeTitleDisplayMode::Never, {9, 46, 4, 18}},
        {"large title", false, TVNavigationItemLargeTitleDisplayMode::Always, {9, 44, 4, 18}},
        {"large text", true, TVNavigationItemLargeTitleDisplayMode::Always, {8, 16, 6, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        compose::MFSetAccessibilityLargeTextEnabled(c.largeText);
        auto vc = std::make_shared<TVViewController>();
        auto nav = std::make_shared<TVNavigationController>();
        // The controller must be inside the navigation controller before the update, as the
        // margins end up on that controller's bar.
        nav->setViewControllers({vc});
        vc->view()->setLayoutMargins({8, 16, 6, 16});
        vc->navigationItem()->setLargeTitleDisplayMode(c.mode);
        mf_updateExtraNavigationBarMargins(*vc, {1, 30, 4, 2});
        EXPECT_EQ(nav->navigationBar()->layoutMargins(), c.expected);
    }
    compose::MFSetAccessibilityLargeTextEnabled(false);
}

TEST(SharedUI, LargeFormatPadNeedsMoreThan1200Points) {
    struct Case { TVUserInterfaceIdiom idiom; double w, h; bool large; };
    // The longer side decides: 1024 by 1366 is large through its height, and exactly 1200 is not
    // enough. A phone is never large here, even at 1366 points.
    const Case cases[] = {{TVUserInterfaceIdiom::Pad, 1200, 834, false},
                          {TVUserInterfaceIdiom::Pad, 1024, 1366, true},
                          {TVUserInterfaceIdiom::Phone, 1366, 1024, false}};
    // Puts the screen back when the test ends, so the pad's idiom and bounds do not reach later
    // cases.
    testing::ScreenKept screen;
    for (const auto& c : cases) {
        TVScreen::mainScreen().setIdiom(c.idiom);
        TVScreen::mainScreen().setBounds(TVRect(0, 0, c.w, c.h));
        EXPECT_EQ(mf_isLargeFormatPad(), c.large) << c.w << "x" << c.h;
    }
}

TEST(SharedUI, FocusWithoutParentOrSplitViewGoesNowhere) {
    auto lonely = std::make_shared<TVViewController>();
    // There is no result to check; the case passes this step by returning normally.
    focus(*lonely, true);   // nothing to receive it
    EXPECT_TRUE(canResignFocus(*lonely));
    // Now the same controller is the root of a navigation controller, and the container is asked
    // instead.
    auto nav = TVNavigationController::create(lonely);
    EXPECT_TRUE(canResignFocus(*nav));
}

TEST(SharedUI, ChevronBoxAndSelectedCellShareAColourAndTheLightGreyIsTranslucent) {
    EXPECT_EQ(TVColorQuillon::mailExpandedChevronBoxColor(), TVColorQuillon::mailSelectedCellColor());
    EXPECT_TRUE(mf_isTranslucent(TVColorQuillon::mailTransparentLightGrayColor()));
}

} // namespace
} // namespace tessel::quillon
