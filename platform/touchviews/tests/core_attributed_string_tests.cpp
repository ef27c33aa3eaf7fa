// Attributed text and the string-drawing context: colour runs stay inside
// the text, lines break and truncate to the size asked for, and a kept
// layout is reused only for the same text, attributes and width.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/touchviews/tv_attributed_string.h"

namespace tessel::tv {
namespace {

TEST(AttributedStringTest, ColourRunsAreCutToTheText) {
    TVAttributedString s("hello world", {TVFont::systemFontOfSize(15), TVColor::grayColor()});
    s.addColorInRange(TVColor::blackColor(), {6, 100});
    s.addColorInRange(TVColor::redColor(), {50, 2}); // past the end: nothing
    s.addColorInRange(TVColor::redColor(), {0, 0});  // empty: nothing
    ASSERT_EQ(s.colorRuns().size(), 1u);
    EXPECT_EQ(s.colorRuns()[0].range, (TVTextRange{6, 5}));
    EXPECT_EQ(s.colorAtIndex(0), TVColor::grayColor());
    EXPECT_EQ(s.colorAtIndex(6), TVColor::blackColor());
}

TEST(AttributedStringTest, LinesBreakAtSpacesAndTheLastOneIsTruncated) {
    TVFont font = TVFont::systemFontOfSize(15);
    TVAttributedString s("one two three four five six seven eight nine ten", {font});
    TVStringDrawingContext context;
    context.setCachesLayout(true);
    uint32_t options = TVStringDrawingUsesLineFragmentOrigin | TVStringDrawingTruncatesLastVisibleLine;
    auto all = context.linesForDrawingInRect(s, {{0, 0}, {100, 0}}, options);
    ASSERT_GT(all.size(), 2u);
    for (const auto& l : all) EXPECT_LE(font.widthOfText(l), 100);
    EXPECT_EQ(context.layoutPasses(), 1u);
    // Same text and width: the kept layout answers.
    EXPECT_EQ(context.boundingRectWithSize(s, {100, 0}, options).size.height, std::ceil(font.lineHeight() * all.size()));
    EXPECT_EQ(context.layoutPasses(), 1u);
    auto two = context.linesForDrawingInRect(s, {{0, 0}, {100, 2 * font.lineHeight()}}, options);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], all[0]);
    EXPECT_NE(two[1].find("\xE2\x80\xA6"), std::string::npos);
    EXPECT_LE(font.widthOfText(two[1]), 100);
    EXPECT_EQ(context.layoutPasses(), 2u);
    // One line without wrapping, cut to the width.
    auto one = context.linesForDrawingInRect(s, {{0, 0}, {60, 0}}, TVStringDrawingTruncatesLastVisibleLine);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_LE(font.widthOfText(one[0]), 60);
}

TEST(AttributedStringTest, FontMetricsScaleWithTheTextSize) {
    EXPECT_DOUBLE_EQ(TVFontMetrics::scaledValueForValue(2, TVContentSizeCategory::Large), 2);
    EXPECT_GT(TVFontMetrics::scaledValueForValue(2, TVContentSizeCategory::AccessibilityLarge), 2);
    EXPECT_LT(TVFontMetrics::scaledValueForValue(2, TVContentSizeCategory::ExtraSmall), 2);
    EXPECT_STRNE(TVContentSizeCategoryName(TVContentSizeCategory::Large),
                 TVContentSizeCategoryName(TVContentSizeCategory::ExtraLarge));
}

} // namespace
} // namespace tessel::tv
