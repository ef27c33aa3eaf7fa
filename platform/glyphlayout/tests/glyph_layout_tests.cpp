// Metrics and widths of the interface faces: proportional to the size,
// heavier weights wider, glyph runs that add up to the measured widths, and
// malformed text measured without reading past it.
#include <gtest/gtest.h>

#include <string>

#include "platform/glyphlayout/glyph_layout.h"

namespace tessel::glyph {
namespace {

// Size 10 is compared with size 20 so that any rounding to whole units would show as broken
// proportions.
TEST(GlyphLayout, MetricsScaleWithTheSizeAndKeepTheirOrder) {
    auto m10 = metricsForFace(GlyphWeight::Regular, 10);
    auto m20 = metricsForFace(GlyphWeight::Regular, 20);
    ASSERT_TRUE(m10 && m20);
    EXPECT_GT(m10->ascender, m10->capHeight);
    EXPECT_GT(m10->capHeight, 0);
    EXPECT_LT(m10->descender, 0);
    // The descender is below zero, so subtracting it adds the depth under the baseline. The line
    // must hold both parts, and 1e-9 allows for floating-point error only.
    EXPECT_GE(m10->lineHeight, m10->ascender - m10->descender - 1e-9);
    EXPECT_NEAR(m20->lineHeight, 2 * m10->lineHeight, 1e-9);
    // Unrounded cap heights are about 7.27 at size 10 and 14.55 at size 20. Rounded to 7 and 15
    // they would fail this doubling.
    EXPECT_NEAR(m20->capHeight, 2 * m10->capHeight, 1e-9);
    // Inter: 2816 units to the em, cap height 2048.
    EXPECT_NEAR(m20->capHeight, 20.0 * 2048 / 2816, 0.01);
}

TEST(GlyphLayout, EachWeightHasItsOwnInterFace) {
    const struct {
        GlyphWeight weight;
        const char* file;
    } cases[] = {{GlyphWeight::Regular, "Inter-Regular.otf"},
                 {GlyphWeight::Medium, "Inter-Medium.otf"},
                 {GlyphWeight::Semibold, "Inter-SemiBold.otf"},
                 {GlyphWeight::Bold, "Inter-Bold.otf"}};
    // Each width must beat the previous one, so the table has to run from lightest to heaviest.
    // Starting at 0 makes the first face prove that it measures something.
    double lighter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = facePath(c.weight);
        // An empty or short path must stop the test here, because the unsigned subtraction below
        // would wrap and substr would throw.
        ASSERT_GE(path.size(), std::string(c.file).size());
        EXPECT_EQ(path.substr(path.size() - std::string(c.file).size()), c.file);
        const double width = advanceWidth("Quarterly report", c.weight, 15);
        EXPECT_GT(width, lighter) << "each weight sets wider than the one below it";
        lighter = width;
    }
}

TEST(GlyphLayout, GlyphRunsStandWhereTheWidthsPutThem) {
    const std::string text = "Lunch on Friday";
    const auto run = placeGlyphs(text, GlyphWeight::Semibold, 17);
    // The text is plain ASCII, one byte to a character, so byte counts equal glyph counts and
    // substr(0, i) below never splits a character.
    ASSERT_EQ(run.size(), text.size());
    EXPECT_EQ(run.front().x, 0);
    for (size_t i = 1; i < run.size(); ++i) {
        // Glyph i stands at the width of the i characters before it: glyph 5, the space, starts
        // where "Lunch" ends.
        EXPECT_NEAR(run[i].x, advanceWidth(text.substr(0, i), GlyphWeight::Semibold, 17), 1e-9) << i;
        // Index 0 is the font's missing-glyph box.
        EXPECT_NE(run[i].index, 0u) << "every character has a glyph of its own";
    }
    // A lookup giving one non-zero index for every character would pass the loop, but not this.
    EXPECT_NE(run[0].index, run[1].index);
    EXPECT_TRUE(placeGlyphs("", GlyphWeight::Regular, 17).empty());
}

TEST(GlyphLayout, CharactersThatAreNeverDrawnTakeNoGlyphAndNoRoom) {
    const std::string name = "Rui Costa";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"first-strong isolate", "\u2068" + name + "\u2069"},
        {"direction marks", "\u200F" + name + "\u200E"},
        {"zero-width joiner and space", "Rui\u200D \u200BCosta"},
        {"byte order mark", "\uFEFF" + name},
    };
    const auto bare = placeGlyphs(name, GlyphWeight::Bold, 17);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = placeGlyphs(c.text, GlyphWeight::Bold, 17);
        // Equal sizes keep bare[i] in range below.
        ASSERT_EQ(run.size(), bare.size());
        for (size_t i = 0; i < run.size(); ++i) {
            EXPECT_EQ(run[i].index, bare[i].index) << i;
            EXPECT_NEAR(run[i].x, bare[i].x, 1e-9) << i;
        }
        // Pen positions leave out the last glyph's advance, so the total is compared on its own.
        EXPECT_NEAR(advanceWidth(c.text, GlyphWeight::Bold, 17), advanceWidth(name, GlyphWeight::Bold, 17), 1e-9);
    }
}

TEST(GlyphLayout, WidthsAddUpAndBoldIsWider) {
    double a = advanceWidth("Hello", GlyphWeight::Regular, 15);
    double b = advanceWidth("Hello, world", GlyphWeight::Regular, 15);
    EXPECT_GT(a, 0);
    // Doubling holds exactly because advances are summed alone, with no kerning where "o" meets
    // "H".
    EXPECT_NEAR(advanceWidth("HelloHello", GlyphWeight::Regular, 15), 2 * a, 1e-9);
    EXPECT_GT(b, a);
    EXPECT_GT(advanceWidth("Hello", GlyphWeight::Bold, 15), a);
    EXPECT_EQ(advanceWidth("", GlyphWeight::Regular, 15), 0);
}

TEST(GlyphLayout, MalformedTextMeasuresAsReplacementCharacters) {
    // These three bytes are U+FFFD in UTF-8, the yardstick for the malformed cases.
    double replacement = advanceWidth("\xEF\xBF\xBD", GlyphWeight::Regular, 12);
    struct Case {
        std::string text;
        int replacements;
    } cases[] = {
        {"\xFF", 1},             // never a UTF-8 byte
        {"\xC3", 1},             // cut short at the end
        {"\xE2\x82", 2},         // cut short: two lone bytes
        {"\xC3\x28", 1},         // a lead byte before ASCII
        {std::string("\x00", 1), 0}, // NUL is a character of its own
    };
    for (const auto& c : cases) {
        double w = advanceWidth(c.text, GlyphWeight::Regular, 12);
        // The "(" after the broken lead byte must survive as itself. Taking off its width leaves
        // one replacement.
        if (c.text == "\xC3\x28") w -= advanceWidth("(", GlyphWeight::Regular, 12);
        if (c.replacements > 0) EXPECT_NEAR(w, c.replacements * replacement, 1e-9) << c.text.size();
        else EXPECT_GE(w, 0);
    }
}

} // namespace
} // namespace tessel::glyph
