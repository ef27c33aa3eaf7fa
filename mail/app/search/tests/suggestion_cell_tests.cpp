// The suggestion cell: its baselines and least height at several text
// sizes, with and without a subtitle; the glyph kept on the title's cap
// height across a text-size change; the line rules of large accessibility
// text; and setting the same suggestion again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_table_view_cell.h"
#include "mail/app/search/mf_search_suggestions_view_controller.h"
#include "mail/app/search/tests/suggestions_list_test_support.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Each call makes a new object, so two calls with equal texts give suggestions that differ by
// identity. The last test relies on this.
MFSearchAtomSuggestionRef shown(std::string title, std::string subtitle = {}) {
    return std::make_shared<ShownSuggestion>(std::move(title), std::move(subtitle));
}

// Looked up anew on each call, so the font is the one for the text size in force at that moment.
// Call it after setTextSize, never before.
tv::TVFont body() { return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body, 0); }
tv::TVFont caption() { return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Caption1, 0); }

// TouchViews posts its text-size change notification.
void setTextSize(tv::TVContentSizeCategory category) { tv::TVFont::setPreferredContentSizeCategory(category); }

class SuggestionCell : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // One device pixel in points: at a screen scale of 2 this is 0.5. The expected title
        // baselines are all one pixel higher than the scaled distance.
        pixel = 1 / tv::TVScreen::mainScreen().scale();
    }
    void TearDown() override {
        // The large text switch and the text size are process-wide, so they are put back for the
        // next test. Two tests build their first cell without choosing a size and count on Large.
        // The font metrics are dropped last, once the size is restored.
        compose::MFSetAccessibilityLargeTextEnabled(false);
        setTextSize(tv::TVContentSizeCategory::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
    // Layout is forced here, so callers can read frames and the least height at once, and no
    // constraint update is left pending. The width of 375 decides whether a title fits on one
    // line.
    std::shared_ptr<MFSearchSuggestionsTableViewCell> cellShowing(const MFSearchAtomSuggestionRef& s) {
        auto cell = std::make_shared<MFSearchSuggestionsTableViewCell>(tv::TVTableViewCellStyle::Default,
                                                                       MFSearchSuggestionsCellIdentifier);
        cell->setFrame({0, 0, 375, 44});
        cell->setSuggestion(s);
        cell->layoutIfNeeded();
        return cell;
    }
    double pixel = 1;
};

TEST_F(SuggestionCell, BaselinesAndLeastHeightScaleWithTheTextSize) {
    // The sizes below run from small to large, and each single-line cell must be strictly taller
    // than the one before. Reordering the list breaks that check.
    double lastHeight = 0;
    for (auto category : {tv::TVContentSizeCategory::Small, tv::TVContentSizeCategory::Large,
                          tv::TVContentSizeCategory::ExtraExtraExtraLarge}) {
        SCOPED_TRACE(tv::TVContentSizeCategoryName(category));
        setTextSize(category);
        const tv::TVFont title = body(), subtitle = caption();

        auto single = cellShowing(shown("Budget"));
        EXPECT_NEAR(single->titleFirstBaseline(), title._scaledValueForValue(28) - pixel, 1e-9);
        // Where the font leaves 28 and 16 unscaled and a pixel is 0.5, the baseline is at 27.5 and
        // the least height is 43.5.
        EXPECT_NEAR(single->minimumContentHeight(), title._scaledValueForValue(28) - pixel + title._scaledValueForValue(16), 1e-9)
            << "a single title line: the title baseline plus the bottom distance";
        EXPECT_NEAR(single->subtitleLabel()->frame().midY(), single->titleLabel()->frame().midY(), 1e-9)
            << "the empty subtitle sits on the title's centre line";
        // The two title baseline constraints are alternatives: 28 from the top without a subtitle,
        // 21 with one. Both active at once would conflict.
        EXPECT_TRUE(single->singleLineTitleBaselineConstraint()->active);
        EXPECT_FALSE(single->titleBaselineConstraint()->active);

        auto two = cellShowing(shown("Dana Partner", "dana@example.com"));
        const double titleBaseline = title._scaledValueForValue(21) - pixel;
        // This step scales with the subtitle's font, while the distances above and below it scale
        // with the title's. Unscaled, with a pixel of 0.5, the baselines are 20.5 and 36.5 and the
        // height is 43.5, the same as for a single line.
        const double subtitleBaseline = titleBaseline + subtitle._scaledValueForValue(16);
        EXPECT_NEAR(two->titleFirstBaseline(), titleBaseline, 1e-9);
        EXPECT_NEAR(two->subtitleLabel()->frame().minY() + subtitle.ascender(), subtitleBaseline, 1e-9);
        EXPECT_NEAR(two->minimumContentHeight(), subtitleBaseline + title._scaledValueForValue(7), 1e-9);
        EXPECT_TRUE(two->subtitleBaselineConstraint()->active);
        EXPECT_FALSE(two->singleLineBottomBaselineConstraint()->active);
        for (const auto& c : two->defaultConstraints()) EXPECT_TRUE(c->active) << c->name;

        EXPECT_GT(single->minimumContentHeight(), lastHeight);
        lastHeight = single->minimumContentHeight();
        // The 9 and 28 points from the left margin are fixed: the same values hold at all three
        // text sizes, unlike the vertical distances.
        EXPECT_NEAR(two->glyphView()->frame().midX(), two->contentView()->layoutMargins().left + 9, 1e-9);
        EXPECT_NEAR(two->titleLabel()->frame().minX(), two->contentView()->layoutMargins().left + 28, 1e-9);
    }
}

TEST_F(SuggestionCell, GlyphStaysOnTheTitlesCapHeightAcrossATextSizeChange) {
    auto cell = cellShowing(shown("Budget"));
    // Reads the baseline and the font when called, so the same lambda gives the expected centre
    // before and after the size change. Since y grows downwards, half the cap height is subtracted
    // from the baseline.
    auto centred = [&] {
        const tv::TVFont title = MFSearchSuggestionsTableViewCell::_titleFont();
        return cell->titleFirstBaseline() - title.capHeight() / 2;
    };
    EXPECT_NEAR(cell->glyphView()->frame().midY(), centred(), 1e-9);
    const double before = cell->glyphVerticalConstraint()->constant;
    // The suggestion is not set again: the existing cell has to pick up the new fonts and
    // constants itself, with only a layout pass to follow.
    setTextSize(tv::TVContentSizeCategory::AccessibilityLarge);
    cell->layoutIfNeeded();
    EXPECT_NEAR(cell->glyphVerticalConstraint()->constant, -body().capHeight() / 2, 1e-9);
    // The constant is negative, so larger text makes it smaller: a cap height going from 12 to 20
    // moves it from -6 to -10.
    EXPECT_LT(cell->glyphVerticalConstraint()->constant, before);
    EXPECT_EQ(cell->titleLabel()->font(), body());
    EXPECT_NEAR(cell->singleLineTitleBaselineConstraint()->constant, body()._scaledValueForValue(28) - pixel, 1e-9);
    EXPECT_NEAR(cell->glyphView()->frame().midY(), centred(), 1e-9);
}

TEST_F(SuggestionCell, LargeTextWrapsWithHyphenationOtherwiseOneTruncatedLine) {
    const std::string longTitle = "Quarterly planning of the regional distribution budget and its review";
    auto plain = cellShowing(shown(longTitle, "planning@example.com"));
    EXPECT_EQ(plain->titleLabel()->numberOfLines(), 1);
    EXPECT_EQ(plain->titleLabel()->lineBreakMode(), tv::TVLineBreakMode::TruncatingTail);
    EXPECT_EQ(plain->titleAttributedText().attributes().lineBreakMode, tv::TVLineBreakMode::TruncatingTail);
    EXPECT_EQ(plain->titleAttributedText().attributes().hyphenationFactor, 0);
    EXPECT_EQ(plain->titleLabel()->linesToDraw().size(), 1u);

    // Both the switch and an accessibility size are in force before the second cell is made.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    setTextSize(tv::TVContentSizeCategory::AccessibilityMedium);
    auto large = cellShowing(shown(longTitle, "planning@example.com"));
    EXPECT_EQ(large->titleLabel()->numberOfLines(), 0);
    EXPECT_EQ(large->subtitleLabel()->numberOfLines(), 0);
    EXPECT_EQ(large->titleAttributedText().attributes().lineBreakMode, tv::TVLineBreakMode::WordWrapping);
    EXPECT_EQ(large->titleAttributedText().attributes().hyphenationFactor, 1.0);
    EXPECT_GT(large->titleLabel()->linesToDraw().size(), 1u);
    // The least height this cell would have if its title took one line: title baseline, step to
    // the subtitle, bottom distance. The wrapped title must add at least one line height to it,
    // and a third line may add more.
    const double oneTitleLine = large->titleBaselineConstraint()->constant + large->interLabelBaselineConstraint()->constant +
                                large->subtitleBaselineConstraint()->constant;
    EXPECT_GE(large->minimumContentHeight(), oneTitleLine + body().lineHeight() - 1e-9)
        << "each further title line lowers the subtitle";
}

TEST_F(SuggestionCell, SameSuggestionAgainChangesNothing) {
    auto s = shown("Budget");
    auto cell = cellShowing(s);
    // The flag has to be clear at this point, or the check after the repeated call would prove
    // nothing.
    EXPECT_FALSE(cell->needsUpdateConstraints());
    cell->setSuggestion(s);
    EXPECT_FALSE(cell->needsUpdateConstraints());
    cell->setSuggestion(shown("Budget"));
    EXPECT_TRUE(cell->needsUpdateConstraints()) << "another object with the same texts is shown anew";
    EXPECT_EQ(cell->titleLabel()->text(), "Budget");
    // Null empties the cell: the title and glyph of the previous suggestion must not stay behind.
    cell->setSuggestion(nullptr);
    EXPECT_EQ(cell->titleLabel()->text(), "");
    EXPECT_EQ(cell->glyphView()->image(), nullptr);
}

} // namespace
} // namespace tessel::quillon
