// Fonts of text styles: the user's text size moves every style, headlines
// are bold (semibold), and tight leading narrows the line distance only.
#include <gtest/gtest.h>

#include <string>

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_trait_collection.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {
namespace {

// The text size category is static state shared by the whole program. The tests that do not set it
// count on Large, for example for a 22 point Title2, so each test puts it back.
class FontTest : public ::testing::Test {
protected:
    void TearDown() override { TVFont::setPreferredContentSizeCategory(TVContentSizeCategory::Large); }
};

TEST_F(FontTest, TextStylesFollowTheTextSize) {
    struct Case {
        TVContentSizeCategory category;
        // Point sizes expected for the category. The subheadline stays 2 points below the headline
        // in each row, as with 17 and 15 at Large.
        double headline, subheadline;
        bool accessibility;
    } cases[] = {
        {TVContentSizeCategory::ExtraSmall, 14, 12, false},
        {TVContentSizeCategory::Large, 17, 15, false},
        {TVContentSizeCategory::ExtraExtraExtraLarge, 23, 21, false},
        {TVContentSizeCategory::AccessibilityMedium, 27, 25, true},
    };
    for (const auto& c : cases) {
        TVFont::setPreferredContentSizeCategory(c.category);
        EXPECT_EQ(TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline).pointSize, c.headline);
        EXPECT_EQ(TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline).pointSize, c.subheadline);
        // Asks about the category passed in, not the one currently set.
        EXPECT_EQ(TVFont::isAccessibilityCategory(c.category), c.accessibility);
    }
}

TEST_F(FontTest, TraitsChangeTheFaceOrTheLeadingOnly) {
    auto headline = TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline);
    auto sub = TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline);
    EXPECT_TRUE(headline.isBold());
    EXPECT_FALSE(sub.isBold());
    auto tight = TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle::Headline1, TVFontSymbolicTraitTightLeading);
    EXPECT_EQ(tight.pointSize, headline.pointSize);
    EXPECT_TRUE(tight.isBold());
    // Tight leading is taken off the body leading by 2 points while point size and weight stay
    // put. Without the trait, as the next line shows, body leading and line height are equal.
    EXPECT_DOUBLE_EQ(tight._bodyLeading(), tight.lineHeight() - 2);
    EXPECT_DOUBLE_EQ(headline._bodyLeading(), headline.lineHeight());
    // The headline is both larger and heavier than the subheadline, so the same text must come out
    // wider.
    EXPECT_GT(headline.widthOfText("Quarterly report"), sub.widthOfText("Quarterly report"));
    EXPECT_GT(sub.lineHeight(), sub.pointSize);
    EXPECT_LT(sub.capHeight(), sub.ascender());
}

TEST_F(FontTest, LooseLeadingAddsToTheLineAndTheReadableColumnGrows) {
    auto body = TVFont::preferredFontForTextStyle(TVFontTextStyle::Body);
    auto loose = TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle::Body, TVFontSymbolicTraitLooseLeading);
    // Unlike tight leading, the loose trait shows in lineHeight itself, which grows by 2.
    EXPECT_DOUBLE_EQ(loose.lineHeight(), body.lineHeight() + 2);
    EXPECT_EQ(loose.symbolicTraits() & TVFontSymbolicTraitLooseLeading, TVFontSymbolicTraitLooseLeading);
    // At Large, scaling leaves a value as it is: 56 stays 56. The last check of this test has the
    // enlarged case, where 17 becomes 23.
    EXPECT_DOUBLE_EQ(body._scaledValueForValue(56), 56);
    EXPECT_DOUBLE_EQ(TVFont::preferredFontForTextStyle(TVFontTextStyle::Title2).pointSize, 22);
    // Has to be read before the category changes, as the function takes no argument and answers
    // for the current text size.
    const double readable = TVFont::_readableWidth();
    TVFont::setPreferredContentSizeCategory(TVContentSizeCategory::ExtraExtraExtraLarge);
    EXPECT_GT(TVFont::_readableWidth(), readable);
    EXPECT_DOUBLE_EQ(TVFont::preferredFontForTextStyle(TVFontTextStyle::Body)._scaledValueForValue(17), 23);
}

// The text size is a trait: the screen's carry the user's, a collection
// without one takes another's, and it counts for equality and the hash.
TEST_F(FontTest, TheTextSizeIsATrait) {
    // Set on the font class, yet expected in the screen's traits: the two must agree without being
    // synchronised by hand.
    TVFont::setPreferredContentSizeCategory(TVContentSizeCategory::ExtraLarge);
    EXPECT_EQ(TVScreen::mainScreen().traitCollection().preferredContentSizeCategory, TVContentSizeCategory::ExtraLarge);
    TVTraitCollection none, large, xl;
    large.preferredContentSizeCategory = TVContentSizeCategory::Large;
    xl.preferredContentSizeCategory = TVContentSizeCategory::ExtraLarge;
    // Later collections win, but an unspecified field overwrites nothing: large then none stays
    // Large, while large then xl gives ExtraLarge.
    EXPECT_EQ(TVTraitCollection::traitCollectionWithTraitsFromCollections(large, none).preferredContentSizeCategory,
              TVContentSizeCategory::Large);
    EXPECT_EQ(TVTraitCollection::traitCollectionWithTraitsFromCollections(large, xl).preferredContentSizeCategory,
              TVContentSizeCategory::ExtraLarge);
    // An unspecified field asks for nothing, so any collection contains `none`; a different size
    // is a real mismatch.
    EXPECT_TRUE(large.containsTraitsInCollection(none));
    EXPECT_FALSE(large.containsTraitsInCollection(xl));
    EXPECT_FALSE(large == xl);
    EXPECT_FALSE(none == large);
    TVTraitCollection large2 = large;
    // Equal collections must hash alike. Unequal ones are not compared by hash, since they may
    // collide.
    EXPECT_EQ(large.hash(), large2.hash());
    EXPECT_NE(large.description().find("TVContentSizeCategoryL"), std::string::npos);
    EXPECT_NE(none.description().find("content size: unspecified"), std::string::npos);
}

// Every weight has a face of its own: a weight keeps what was asked for,
// sets wider than the one below it, and semibold and up count as bold.
TEST_F(FontTest, EachWeightIsMeasuredWithItsOwnFace) {
    const std::string text = "Archive";
    const auto regular = TVFont::systemFontOfSize(15);
    const auto bold = TVFont::boldSystemFontOfSize(15);
    EXPECT_EQ(regular.fontWeight(), TVFontWeight::Regular);
    EXPECT_EQ(bold.fontWeight(), TVFontWeight::Bold);
    struct Case {
        TVFontWeight weight;
        bool bold;
    };
    // The rows must run from lightest to heaviest, because each width is compared with that of the
    // row before.
    const Case cases[] = {{TVFontWeight::Regular, false}, {TVFontWeight::Medium, false},
                          {TVFontWeight::Semibold, true}, {TVFontWeight::Bold, true}};
    // Starts at zero so that the first weight passes with any positive width.
    double lighter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.weight));
        const auto font = TVFont::systemFontOfSizeWeight(15, c.weight);
        EXPECT_EQ(font.fontWeight(), c.weight);
        EXPECT_EQ(font.isBold(), c.bold);
        // The trait bit has to agree with isBold(), so Semibold sets it and Medium does not.
        EXPECT_EQ((font.symbolicTraits() & TVFontSymbolicTraitBold) != 0, c.bold);
        EXPECT_GT(font.widthOfText(text), lighter);
        lighter = font.widthOfText(text);
    }
    EXPECT_DOUBLE_EQ(TVFont::systemFontOfSizeWeight(15, TVFontWeight::Regular).widthOfText(text), regular.widthOfText(text));
    EXPECT_DOUBLE_EQ(TVFont::systemFontOfSizeWeight(15, TVFontWeight::Bold).widthOfText(text), bold.widthOfText(text));
    // Same size, different weight: weight has to take part in equality, or fonts that measure
    // differently would compare equal.
    EXPECT_NE(TVFont::systemFontOfSizeWeight(15, TVFontWeight::Medium), regular);
    EXPECT_EQ(TVFont::systemFontOfSizeWeight(15, TVFontWeight::Bold), bold);
    // The headlines are semibold; a bold trait on another style is bold.
    EXPECT_EQ(TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline).fontWeight(), TVFontWeight::Semibold);
    // The trait gives full Bold on Body, not the Semibold that the headline style has by default.
    const auto boldBody = TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle::Body, TVFontSymbolicTraitBold);
    EXPECT_EQ(boldBody.fontWeight(), TVFontWeight::Bold);
}

} // namespace
} // namespace tessel::tv
