// The search screen's small views: the token bar's scope buttons (equal
// widths, reversed right to left, value changes only for new selections),
// the scope strip of the lists (segments, keys, hairline, the mask while
// scrolled under) and the token plates (colours and corners by selection
// style, constraint sets switched by the token's image).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mail/app/content/separator_layer.h"
#include "mail/app/list/mf_atom_scope_control.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_atom_view.h"
#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/search_scope_control.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_png_compare.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {
namespace {

// The main screen's scale for one test, put back after it.
class ScreenScale {
public:
    // The initializer reads the old scale before the body sets the new one, so the order matters:
    // the screen is shared by the whole process. The destructor puts the old value back even when
    // a failed ASSERT returns from the test early.
    explicit ScreenScale(double scale) : was_(tv::TVScreen::mainScreen().scale()) {
        tv::TVScreen::mainScreen().setScale(scale);
    }
    ~ScreenScale() { tv::TVScreen::mainScreen().setScale(was_); }

private:
    double was_;
};

// Gives what was appended to the log after byte `before`, a length taken earlier with logSize(). A
// file no longer than that gives an empty string; substr would throw if `before` lay past the end.
std::string logSince(size_t before) {
    const std::string all = testing::readFile(log::logFilePath());
    return all.size() > before ? all.substr(before) : std::string();
}

size_t logSize() { return testing::readFile(log::logFilePath()).size(); }

// Each title's button is measured after layout, and positions are listed by title index, not from
// left to right. Under right to left, index 0 is therefore expected at the largest x.
TEST(AtomScopeControl, ButtonsShareTheWidthRoundedToPixelsAndReverseRightToLeft) {
    struct Case {
        size_t titles;
        double width;
        double scale;
        bool rightToLeft;
        std::vector<double> x; // by title index
        double buttonWidth;
    };
    // At scale 3, 320 points are 960 pixels, so three buttons get 320 pixels each, 320/3 points.
    // At scale 2, 640 pixels do not divide by three: 213.33 becomes 213 pixels, or 106.5 points,
    // and the three take 319.5 of the 320 points. Mirrored, the buttons keep these widths and the
    // order of x turns round.
    const std::vector<Case> cases = {
        {3, 320, 3, false, {0, 320.0 / 3, 640.0 / 3}, 320.0 / 3},
        {3, 320, 2, false, {0, 106.5, 213}, 106.5},
        {3, 320, 2, true, {213, 106.5, 0}, 106.5},
        {2, 375, 2, true, {187.5, 0}, 187.5},
        {1, 100, 3, false, {0}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.titles) + " titles, scale " + std::to_string(c.scale) +
                     (c.rightToLeft ? " rtl" : ""));
        // Lives for one pass of the loop, so the scale is back to its old value before the next
        // case sets its own.
        ScreenScale scale(c.scale);
        auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 400, 200});
        tv::TVTraitCollection traits;
        traits.layoutDirection = c.rightToLeft ? tv::TVUserInterfaceLayoutDirection::RightToLeft
                                               : tv::TVUserInterfaceLayoutDirection::LeftToRight;
        // The direction is set on the window before the control joins it, so the control already
        // has it when it is laid out.
        window->setTraitCollection(traits);
        auto control = MFAtomScopeControl::initWithFrame({0, 0, c.width, 44});
        window->addSubview(control);
        std::vector<std::string> titles;
        for (size_t i = 0; i < c.titles; ++i) titles.push_back("Scope " + std::to_string(i));
        control->setTitles(titles);
        control->layoutIfNeeded();
        // Must be an ASSERT: the loop below indexes the buttons by title and would run past the
        // end if there were fewer.
        ASSERT_EQ(control->buttons().size(), c.titles);
        for (size_t i = 0; i < c.titles; ++i) {
            const tv::TVRect f = control->buttons()[i]->frame();
            // Thirds have no exact binary value, so positions and widths are compared within a
            // tiny tolerance, while the top and height are compared exactly.
            EXPECT_NEAR(f.minX(), c.x[i], 1e-9) << i;
            EXPECT_NEAR(f.width(), c.buttonWidth, 1e-9) << i;
            EXPECT_EQ(f.minY(), 0);
            EXPECT_EQ(f.height(), 44);
            EXPECT_EQ(control->buttons()[i]->titleForState(tv::TVControlStateNormal), titles[i]);
            EXPECT_EQ(control->buttons()[i]->buttonType(), tv::TVButtonType::System);
        }
    }
}

// Follows one counter through three ways of selecting: the setter that may notify, a tap on a
// button, and the plain setter. The count moves once, for the tap on a button that was not
// selected.
TEST(AtomScopeControl, ValueChangesOnlyForANewSelection) {
    auto control = MFAtomScopeControl::initWithFrame({0, 0, 300, 44});
    int changes = 0;
    control->addTargetActionForControlEvents([&](tv::TVControl&, const tv::TVEvent*) { ++changes; },
                                             tv::TVControlEventValueChanged);
    control->setTitles({"From", "To", "Content"});
    EXPECT_EQ(control->selectedScopeIndex(), 0);
    // The titles do not change after this, so these stay the control's buttons and their selected
    // state can be read again after each step.
    const auto& buttons = control->buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(buttons[0]->isSelected());

    // Asking for notification is not enough: index 0 is selected already, so neither this call nor
    // the tap on its button counts as a change.
    control->setSelectedScopeIndexNotify(0, true); // already selected
    buttons[0]->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(changes, 0);

    // Sending touch-up by hand takes the way of a real tap: the button's action selects index 2,
    // moves the selected mark from button 0 to button 2 and sends one value change.
    buttons[2]->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(control->selectedScopeIndex(), 2);
    EXPECT_FALSE(buttons[0]->isSelected());
    EXPECT_TRUE(buttons[2]->isSelected());

    control->setSelectedScopeIndex(1); // from code: no action
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(buttons[1]->isSelected());
    // The not-found index stands for no selection. It must clear the mark on each button and not
    // be used as a position in the list.
    control->setSelectedScopeIndex(gnd::kGndNotFound);
    for (const auto& b : buttons) EXPECT_FALSE(b->isSelected());
}

// Buttons are built when buttons() is called and dropped when the titles or the font change.
// hasButtons() tells which state the control is in without building them, so it has to be asked
// before buttons().
TEST(AtomScopeControl, NewTitlesOrFontRebuildTheButtonsFromTheStoredState) {
    auto control = MFAtomScopeControl::initWithFrame({0, 0, 300, 44});
    control->setTitles({"a", "b", "c"});
    control->setSelectedScopeIndex(2);
    // Takes its own copy of the list, so the old buttons stay alive after the control drops them
    // and can still be asked for their superview.
    auto first = control->buttons();
    control->setTitles({"a", "b", "c"}); // equal: kept
    EXPECT_EQ(control->buttons(), first);

    control->setTitles({"x", "y", "z", "w"});
    EXPECT_FALSE(control->hasButtons());
    EXPECT_EQ(first[0]->superview(), nullptr);
    // This call builds the four new buttons. Index 2 was stored by the control and not by the old
    // buttons, so the new third button comes up selected, and four subviews show that no old
    // button stayed behind.
    auto rebuilt = control->buttons();
    ASSERT_EQ(rebuilt.size(), 4u);
    EXPECT_TRUE(rebuilt[2]->isSelected());
    EXPECT_EQ(control->subviews().size(), 4u);

    // The font: the cache's until one is set; a new one reaches new buttons.
    EXPECT_EQ(control->font(), MFAtomScopeControl::defaultFont());
    EXPECT_TRUE(MFAtomScopeControl::defaultFont().isBold());
    const tv::TVFont big = tv::TVFont::systemFontOfSize(30);
    // Dropping the buttons is how a new font reaches them: the next buttons() call builds them
    // with it.
    control->setFont(big);
    EXPECT_FALSE(control->hasButtons());
    EXPECT_EQ(control->buttons()[0]->font(), big);

    // Disabled: the control and its buttons; buttons built later start enabled.
    control->setEnabled(false);
    EXPECT_FALSE(control->isUserInteractionEnabled());
    for (const auto& b : control->buttons()) EXPECT_FALSE(b->isEnabled());
    control->setTitles({"p"});
    EXPECT_TRUE(control->buttons()[0]->isEnabled());

    // No titles: nothing shown, still 44 high.
    control->setTitles({});
    control->layoutIfNeeded();
    EXPECT_TRUE(control->buttons().empty());
    // The proposed width comes back as it is, while the height is 44 although 0 was proposed.
    EXPECT_EQ(control->sizeThatFits({250, 0}), (tv::TVSize{250, 44}));
}

TEST(AtomScopeControl, SelectedButtonMarksAFaintInsetPlate) {
    auto button = MFAtomScopeButton::buttonWithType(tv::TVButtonType::System);
    button->setFrame({0, 0, 100, 44});
    EXPECT_EQ(button->_selectedIndicatorInsets(), (tv::TVEdgeInsets{9, 5, 7, 5}));
    // The plate is the 100 by 44 button less its insets, given as top, left, bottom, right. It
    // starts at x 5 and y 9, is 100 - 5 - 5 = 90 wide and 44 - 9 - 7 = 28 high.
    EXPECT_EQ(button->_selectedIndicatorBounds(), (tv::TVRect{5, 9, 90, 28}));
    EXPECT_DOUBLE_EQ(button->_selectedIndicatorAlpha(), 0.07);
    EXPECT_FALSE(button->_textNeedsCompositingModeWhenSelected());
}

TEST(SearchScopeControl, FactoryTitlesKeysAndSegments) {
    auto table = std::make_shared<tv::TVTableView>();
    // A colour chosen here makes the comparison below show that the control copies the table's
    // background.
    table->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.9, 1));
    int changes = 0;
    auto control = SearchScopeControl::searchScopeControlForTableViewTargetAction(
        *table, [&](tv::TVControl&, const tv::TVEvent*) { ++changes; });
    EXPECT_EQ(control->backgroundColor(), table->backgroundColor());
    EXPECT_EQ(control->scopeTitles(),
              (std::vector<std::string>{MFLocalizedString("ALL_MAILBOXES"), MFLocalizedString("CURRENT_MAILBOX")}));
    // A lookup that finds no text may hand back the key itself, and the comparison above would
    // still pass with keys on both sides. This line shows that a real title was found.
    EXPECT_NE(control->scopeTitles()[0], "ALL_MAILBOXES");
    EXPECT_EQ(control->segments()->numberOfSegments(), 2u);
    EXPECT_EQ(control->selectedScopeIndex(), 0);
    EXPECT_EQ(control->frame().size.height, 44);
    // Masks out the one flag under test, so other resizing flags may be set as well.
    EXPECT_EQ(control->autoresizingMask() & tv::TVViewAutoresizingFlexibleWidth, tv::TVViewAutoresizingFlexibleWidth);

    // A segment change is the control's own; setting from code sends nothing.
    control->segments()->setSelectedSegmentIndex(1);
    // The index set above from code is not reported by itself. The event is sent by hand, as a
    // touch on the segment would send it, and the control passes it on to its own target once.
    control->segments()->sendActionsForControlEvents(tv::TVControlEventValueChanged);
    EXPECT_EQ(changes, 1);
    control->setSelectedScopeIndex(0);
    EXPECT_EQ(changes, 1);

    struct KeyCase {
        int64_t before;
        const char* key;
        int64_t after;
        const char* answered;
    };
    // A known key selects its index and an unknown or empty one leaves the index alone. The key
    // read back comes from the index: 1 gives "currentMailbox", anything else here gives
    // "allMailboxes". So "mailbox" at index 1 stays at 1 and answers "currentMailbox", and "other"
    // at -1 stays at -1 and answers "allMailboxes".
    for (const auto& c : {KeyCase{0, "currentMailbox", 1, "currentMailbox"}, KeyCase{1, "allMailboxes", 0, "allMailboxes"},
                          KeyCase{1, "mailbox", 1, "currentMailbox"}, KeyCase{0, "", 0, "allMailboxes"},
                          KeyCase{-1, "other", -1, "allMailboxes"}}) {
        SCOPED_TRACE(c.key);
        control->setSelectedScopeIndex(c.before);
        control->setSelectedScopeKey(c.key);
        EXPECT_EQ(control->selectedScopeIndex(), c.after);
        EXPECT_EQ(control->selectedScopeKey(), c.answered);
    }

    // The same titles keep the selection; others select the first.
    control->setSelectedScopeIndex(1);
    control->setScopeTitles(control->scopeTitles());
    EXPECT_EQ(control->selectedScopeIndex(), 1);
    // Starts from index 1, so the 0 expected next shows a real reset. That matters when the new
    // list is shorter, where an old index could lie past its end.
    control->setScopeTitlesAnimated({"One", "Two", "Three"}, true);
    EXPECT_EQ(control->selectedScopeIndex(), 0);
    EXPECT_EQ(control->segments()->titleForSegmentAtIndex(2), "Three");

    control->setEnabled(false);
    EXPECT_FALSE(control->isEnabled());
    EXPECT_FALSE(control->segments()->isEnabled());
}

TEST(SearchScopeControl, SegmentsInsideTheMarginsOverABottomHairline) {
    ScreenScale scale(2);
    auto control = SearchScopeControl::initWithFrame({0, 0, 320, 44});
    control->setLayoutMargins({0, 16, 0, 20});
    control->layoutIfNeeded();
    // The margins are top 0, left 16, bottom 0, right 20, so the width is 320 - 16 - 20 = 284. The
    // 22-point segments are centred in the 44 points, which puts them at y 11.
    EXPECT_EQ(control->segments()->frame(), (tv::TVRect{16, 11, 284, 22}));
    // One pixel at scale 2 is 0.5 points, so the line sits at 44 - 0.5 = 43.5. It runs the full
    // width and ignores the margins.
    EXPECT_EQ(control->separator()->frame(), (tv::TVRect{0, 43.5, 320, 0.5}));
    // Subviews are drawn from first to last, so the hairline lies over the segments.
    EXPECT_EQ(control->subviews().front(), control->segments());
    EXPECT_EQ(control->subviews().back(), control->separator());
}

// The list's visible top is offset plus inset, and the hidden height is that sum less the
// control's y. For "10 under" it is -54 + 64 - 0 = 10, which leaves 34 of 44 points from y 10. At
// 44 hidden the rectangle has no height but keeps its place, and at 100 - 20 = 80, more than the
// control's height, it is empty. Zero or less needs no mask.
TEST(SearchScopeControl, MaskHidesWhatIsScrolledUnderTheTopEdge) {
    struct Case {
        const char* what;
        double inset, offset, y;
        bool masked;
        tv::TVRect visible;
    };
    const std::vector<Case> cases = {
        {"at the visible top", 64, -64, 0, false, {}},
        {"below the top", 0, 0, 20, false, {}},
        {"10 under", 64, -54, 0, true, {0, 10, 320, 34}},
        {"exactly its height under", 0, 44, 0, true, {0, 44, 320, 0}},
        {"all of it under", 0, 100, 20, true, {}},
    };
    // One table serves all the cases. Each case sets both inset and offset and takes its control
    // out again at the end, so nothing carries over.
    auto table = std::make_shared<tv::TVTableView>(tv::TVRect{0, 0, 320, 600});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto control = SearchScopeControl::initWithFrame({0, c.y, 320, 44});
        table->setContentInset({c.inset, 0, 0, 0});
        table->setContentOffset({0, c.offset});
        table->addSubview(control);
        EXPECT_EQ(control->enclosingScrollView(), table);
        control->_updateMaskIfNecessary();
        ASSERT_EQ(bool(control->layerMask()), c.masked);
        if (c.masked) {
            ASSERT_TRUE(control->layerMask()->path);
            EXPECT_EQ(control->layerMask()->path->rect, c.visible);
            // One mask, reused as the list scrolls on; gone once nothing is under.
            const auto mask = control->layerMask();
            // One point further is still under the edge, so the same mask object must be kept and
            // only its path may change.
            table->setContentOffset({0, c.offset + 1});
            control->_updateMaskIfNecessary();
            EXPECT_EQ(control->layerMask(), mask);
            // With this offset the visible top lies at -100 whatever the inset, above each
            // control, so the mask must go.
            table->setContentOffset({0, -c.inset - 100});
            control->_updateMaskIfNecessary();
            EXPECT_FALSE(control->layerMask());
        }
        control->removeFromSuperview();
    }
    // Without a scroll view inset and offset are 0: a control at y >= 0 has no mask.
    auto loose = SearchScopeControl::initWithFrame({0, 5, 320, 44});
    auto plain = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 320, 100});
    plain->addSubview(loose);
    EXPECT_FALSE(loose->enclosingScrollView());
    // The hidden height is 0 + 0 - 5, below zero, so layout leaves the control without a mask.
    loose->layoutIfNeeded();
    EXPECT_FALSE(loose->layerMask());
}

// Style 0 is the unselected plate and 1 a selected one with four round corners. 4 rounds only the
// right side, 8 only the left, and 12, which is 4 and 8 together, neither. Other values, such as 5
// and -1, are logged but still painted in the tint, with no mask.
TEST(SearchAtomPlate, ColoursAndCornersBySelectionStyle) {
    const tv::TVColor grey = tv::TVColor::colorWithWhiteAlpha(142.0 / 255, 1);
    const tv::TVColor tint = tv::TVColor::systemRedColor();
    const uint32_t all = tv::TVRectCornerAllCorners;
    const uint32_t right = tv::TVRectCornerTopRight | tv::TVRectCornerBottomRight;
    const uint32_t left = tv::TVRectCornerTopLeft | tv::TVRectCornerBottomLeft;
    struct Case {
        int64_t style;
        bool tinted;
        uint32_t corners; // 0: no mask
        bool warns;
    };
    const std::vector<Case> cases = {{0, false, all, false}, {1, true, all, false}, {4, true, right, false},
                                     {8, true, left, false}, {12, true, 0, false},  {5, true, 0, true},
                                     {-1, true, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        auto plate = _MFSearchAtomBackgroundView::initWithFrame({0, 0, 60, 24});
        plate->setTintColor(tint);
        // A disabled plate is painted in half-opaque grey, so it has to be enabled before its
        // style colours can be compared.
        plate->setEnabled(true);
        // The length is taken just before the style is set, so a warning from an earlier case
        // cannot be found in this one.
        const size_t before = logSize();
        plate->setSelectionStyle(c.style);
        EXPECT_EQ(plate->backgroundColor(), c.tinted ? tint : grey);
        ASSERT_EQ(bool(plate->layerMask()), c.corners != 0);
        if (c.corners) {
            const auto& path = plate->layerMask()->path;
            ASSERT_TRUE(path);
            EXPECT_EQ(path->roundedCorners, c.corners);
            EXPECT_EQ(path->rect, plate->bounds());
            EXPECT_EQ(path->cornerRadii, (tv::TVSize{4, 4}));
            // With the anchor at the mask's own corner, its position means its top left point, and
            // a change of size does not shift it.
            EXPECT_EQ(plate->layerMask()->anchorPoint, (tv::TVPoint{0, 0}));
        }
        char expected[64];
        // The style is printed as an unsigned hexadecimal number, so -1 becomes a run of f digits.
        // The fixed text takes 37 characters and a 64-bit value up to 16, which fits the buffer.
        std::snprintf(expected, sizeof expected, "#Warning unexpected selection style: %lx", (unsigned long)c.style);
        // Compares in both directions: an unexpected style must be logged, and an expected one
        // must not.
        EXPECT_EQ(logSince(before).find(expected) != std::string::npos, c.warns);
        // Laid out again, the mask follows the style still.
        plate->setFrame({0, 0, 80, 24});
        plate->layoutIfNeeded();
        EXPECT_EQ(bool(plate->layerMask()), c.corners != 0);
    }
}

TEST(SearchAtomPlate, PicturesRoundOnlyTheMaskedCorners) {
    // The top pixel row of a 40-point plate at 2 pixels a point: full where
    // both top corners are square, shorter by a rounded corner's cut on
    // each rounded side.
    auto topRowInk = [](int64_t style) {
        auto page = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 200, 30});
        page->setBackgroundColor(tv::TVColor::whiteColor());
        auto plate = _MFSearchAtomBackgroundView::initWithFrame({10, 5, 40, 20});
        plate->setTintColor(tv::TVColor::systemRedColor());
        plate->setEnabled(true);
        plate->setSelectionStyle(style);
        page->addSubview(plate);
        page->layoutIfNeeded();
        // The plate begins 5 points down, which is pixel row 10 at scale 2, so rows 10 up to 11
        // hold its top edge.
        return tv::TVPNGInkInRows(tv::TVViewTreePNG(*page, 2), 10, 11, 40);
    };
    const int64_t square = topRowInk(12), all = topRowInk(1), right = topRowInk(4), left = topRowInk(8);
    // 40 points at two pixels each give 80 inked pixels when nothing is cut.
    EXPECT_NEAR(double(square), 80, 1);
    EXPECT_LT(all, right);
    EXPECT_EQ(right, left);
    EXPECT_LT(right, square);
    // Each corner cuts the same amount, so going from none to one rounded top corner loses as much
    // as going from one to two.
    EXPECT_NEAR(double(square - right), double(right - all), 1);
}

TEST(SearchAtomPlate, DisabledAndTintChanges) {
    const tv::TVColor grey = tv::TVColor::colorWithWhiteAlpha(142.0 / 255, 1);
    auto plate = _MFSearchAtomBackgroundView::initWithFrame({0, 0, 60, 24});
    EXPECT_FALSE(plate->isEnabled());
    EXPECT_EQ(plate->backgroundColor(), grey.colorWithAlphaComponent(0.5));
    plate->setEnabled(true);
    EXPECT_EQ(plate->backgroundColor(), grey);
    plate->setSelectionStyle(1);
    // Being disabled wins over being selected: the style is still 1, yet the plate turns
    // half-opaque grey. The final colour can be read at once although the change is animated.
    plate->setEnabledAnimated(false, true);
    EXPECT_EQ(plate->backgroundColor(), grey.colorWithAlphaComponent(0.5));
    // A new tint recolours a selected plate even while disabled.
    plate->setTintColor(tv::TVColor::systemRedColor());
    plate->tintColorDidChange();
    EXPECT_EQ(plate->backgroundColor(), tv::TVColor::systemRedColor());
    // A new default colour paints an unselected plate, enabled or not.
    plate->setSelectionStyle(0);
    const tv::TVColor blue = tv::TVColor::systemBlueColor();
    plate->setDefaultColor(blue);
    EXPECT_EQ(plate->backgroundColor(), blue);
    // Disabled, the default colour is shown at half opacity, whatever its own.
    const tv::TVColor faint = blue.colorWithAlphaComponent(0.6);
    plate->setDefaultColor(faint);
    plate->setEnabled(true);
    EXPECT_EQ(plate->backgroundColor(), faint);
    plate->setEnabled(false);
    // The half opacity replaces the colour's own 0.6 and is not multiplied with it, which would
    // give 0.3.
    EXPECT_EQ(plate->backgroundColor(), blue.colorWithAlphaComponent(0.5));
    EXPECT_TRUE(plate->shouldRasterize());
    // A rasterised layer is drawn from a bitmap, so the bitmap needs the screen's scale to stay
    // sharp.
    EXPECT_EQ(plate->rasterizationScale(), tv::TVScreen::mainScreen().scale());
}

TEST(SearchAtomView, TitleAndImageLayoutByTheInstalledConstraints) {
    auto view = MFSearchAtomView::initWithFrame({});
    EXPECT_FALSE(view->isEnabled());
    EXPECT_EQ(view->textLabel()->textColor(), tv::TVColor::colorWithWhiteAlpha(1, 0.5));
    EXPECT_EQ(view->defaultConstraints().size(), 9u);
    EXPECT_EQ(view->subviews().size(), 3u);
    // The plate is the first subview, so it is drawn beneath the title and the image.
    EXPECT_EQ(view->subviews()[0], view->backgroundView());
    EXPECT_EQ(view->viewForLastBaselineLayout(), view->textLabel());

    // A raw phrase's category has no token image here: the title sits 4
    // points from the leading edge.
    auto raw = _MFRawSuggestion::rawSuggestionForPhrase("dana");
    view->setSuggestion(raw);
    // Taking the image away and then running the constraint update by hand puts the view in its
    // no-image state. The two constraint sets exclude each other, and the first constraint of each
    // stands for its set.
    view->leadingImage()->setImage(nullptr);
    view->updateConstraints();
    EXPECT_TRUE(view->withoutImageConstraints()[0].active);
    EXPECT_FALSE(view->withImageConstraints()[0].active);
    const tv::TVFont font = MFSearchAtomView::_font();
    const double text = std::ceil(font.widthOfText("dana"));
    tv::TVSize size = view->intrinsicContentSize();
    // 4 points before the text and 6 after it, with the text width rounded up to a whole point.
    EXPECT_NEAR(size.width, 4 + text + 6, 1e-9);
    EXPECT_NEAR(size.height, MFSearchAtomView::_topToBaselineDelta() + MFSearchAtomView::_bottomMargin(), 1e-9);
    view->setFrame({{0, 0}, size});
    view->layoutIfNeeded();
    EXPECT_NEAR(view->textLabel()->frame().minX(), 4, 1e-9);
    // Its baseline on the top-to-baseline rule.
    EXPECT_NEAR(view->textLabel()->frame().minY() + font.ascender(), MFSearchAtomView::_topToBaselineDelta(), 1e-9);
    EXPECT_EQ(view->backgroundView()->frame(), view->bounds());

    // With an image: image + 4 + title, on the next constraint pass.
    view->leadingImage()->setImage(tv::TVImage::imageNamed("MFSearchAtomPeople", {14, 14}));
    view->setNeedsUpdateConstraints();
    // Asking for the size must run the pending constraint update first. Otherwise the old set
    // would still be active and the image's 14 + 4 points would be missing from the width.
    size = view->intrinsicContentSize();
    EXPECT_TRUE(view->withImageConstraints()[0].active);
    EXPECT_FALSE(view->withoutImageConstraints()[0].active);
    EXPECT_NEAR(size.width, 4 + 14 + 4 + text + 6, 1e-9);
    view->setFrame({{0, 0}, size});
    view->layoutIfNeeded();
    EXPECT_NEAR(view->leadingImage()->frame().minX(), 4, 1e-9);
    // The title starts after 4 points of margin, 14 of image and a gap of 4.
    EXPECT_NEAR(view->textLabel()->frame().minX(), 22, 1e-9);
    EXPECT_NEAR(view->leadingImage()->frame().midY(), view->textLabel()->frame().midY(), 1e-9);

    // A long title stops at 157 points and truncates.
    view->setSuggestion(_MFRawSuggestion::rawSuggestionForPhrase(std::string(80, 'w')));
    EXPECT_EQ(view->intrinsicContentSize().width, 157);

    // Enabling reaches the plate first, then the title and image turn white.
    view->setEnabledAnimated(true, true);
    EXPECT_TRUE(view->backgroundView()->isEnabled());
    EXPECT_EQ(view->textLabel()->textColor(), tv::TVColor::whiteColor());
    view->setSelectionStyle(8);
    EXPECT_EQ(view->selectionStyle(), 8);
    EXPECT_EQ(view->backgroundView()->selectionStyle(), 8);
}

TEST(SearchAtomView, ATitleThatFitsIsDrawnWholeAtItsOwnSize) {
    // Widths whose sums do not come out even in binary fractions must not
    // leave the label a hair short of its text.
    // (Titles under the 157-point cap; longer ones truncate by design.)
    for (const char* title : {"Dana Partner", "dana", "Ingrid Øster", "Flagged", "x"}) {
        auto view = MFSearchAtomView::initWithFrame({});
        view->setSuggestion(_MFRawSuggestion::rawSuggestionForPhrase(title));
        // 0 stands for no image. The same view goes from none to a 20-point image, so the switch
        // of constraint sets is covered as well.
        for (const double image : {0.0, 20.0}) {
            view->leadingImage()->setImage(image > 0 ? tv::TVImage::imageNamed("MFSearchAtomVIP", {image, image}) : nullptr);
            view->setNeedsUpdateConstraints();
            // The frame is exactly the view's own size, away from the origin, so the label has no
            // spare width to hide a rounding error. A label even slightly too narrow would
            // truncate the title, and its drawn line would then differ.
            view->setFrame({{24, 6}, view->intrinsicContentSize()});
            view->layoutIfNeeded();
            EXPECT_EQ(view->textLabel()->linesToDraw(), std::vector<std::string>{title}) << title << " image " << image;
        }
    }
}

TEST(SearchAtomView, MetricsComeFromTheSharedCache) {
    const tv::TVFont font = MFSearchAtomView::_font();
    EXPECT_TRUE(font.tightLeading);
    // Both distances go through the font's own scaling, from base values of 18 and 6, so they grow
    // with the text size.
    EXPECT_NEAR(MFSearchAtomView::_topToBaselineDelta(), font._scaledValueForValue(18), 1e-9);
    EXPECT_NEAR(MFSearchAtomView::_bottomMargin(), font._scaledValueForValue(6), 1e-9);
    auto flagged = MFSearchMessageFlaggedStatusSuggestion::suggestion();
    auto view = MFSearchAtomView::initWithFrame({});
    view->setSuggestion(flagged);
    EXPECT_EQ(view->textLabel()->text(), flagged->atomTitle());
    EXPECT_EQ(view->textLabel()->font(), font);
}

} // namespace
} // namespace tessel::quillon
