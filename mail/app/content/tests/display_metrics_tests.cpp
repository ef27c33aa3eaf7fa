/*
 * Checks the numbers that the message display metrics and the readable margin calculator give for
 * chosen traits, margins and text sizes. The metrics tests build their objects through the
 * fixture's factory helper and compare getters with tables of expected values. Two pieces of
 * process-wide state reach those results: the preferred content size category of TVFont and the
 * shared font metric cache, so the fixture resets both around its tests. The margin tests hand
 * width, minimum margins and safe area straight to static functions and work without the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/content/mf_readable_content_margin_calculator.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using C = tv::TVContentSizeCategory;
using I = tv::TVUserInterfaceIdiom;
using SC = tv::TVUserInterfaceSizeClass;

// An empty size is passed on as it is, so a case can build traits that name no text size; leaving
// the argument out gives Large.
tv::TVTraitCollection traits(I idiom, SC width, std::optional<C> size = C::Large) {
    tv::TVTraitCollection t;
    t.userInterfaceIdiom = idiom;
    t.horizontalSizeClass = width;
    t.preferredContentSizeCategory = size;
    return t;
}

class DisplayMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache keeps answering a stored value until it is invalidated, so a number computed
        // by an earlier test at another text size could turn up here. It is emptied explicitly
        // instead of relying on the category change to do that.
        tv::TVFont::setPreferredContentSizeCategory(C::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so tests on this fixture may change the category or
        // plant values in the cache without cleaning up themselves.
        tv::TVFont::setPreferredContentSizeCategory(C::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
    // Insets are written top, left, bottom, right. The default left margin of 20 lies below the 30
    // point limit for generous margins, so a test that passes none gets the plain distances. The
    // result can be null, namely for an unspecified idiom.
    static MFMessageDisplayMetricsRef make(I idiom, SC width, tv::TVEdgeInsets margins = {0, 20, 0, 20},
                                           std::optional<C> size = C::Large) {
        return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traits(idiom, width, size),
                                                                                      margins);
    }
};

// The idiom is looked at before the width: a phone stays compact even at regular width, while a
// pad is compact only when its width is. An unspecified pad width counts as regular.
TEST_F(DisplayMetricsTest, TheIdiomAndWidthPickTheKind) {
    struct Case {
        I idiom;
        SC width;
        const char* kind; // nullptr: no metrics
        bool compact;
    } cases[] = {
        {I::Unspecified, SC::Regular, nullptr, false},
        {I::Unspecified, SC::Compact, nullptr, false},
        {I::Phone, SC::Compact, "MFMessageDisplayMetricsCompact", true},
        {I::Phone, SC::Regular, "MFMessageDisplayMetricsCompact", true},
        {I::Pad, SC::Compact, "MFMessageDisplayMetricsCompact", true},
        {I::Pad, SC::Regular, "MFMessageDisplayMetricsRegular", false},
        {I::Pad, SC::Unspecified, "MFMessageDisplayMetricsRegular", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.idiom) << "/" << int(c.width));
        auto m = make(c.idiom, c.width);
        // Compares the two null checks with each other, so it fails both for missing metrics and
        // for unexpected ones. Past this line a null m means the case wanted none.
        ASSERT_EQ(m != nullptr, c.kind != nullptr);
        if (!m) continue;
        EXPECT_STREQ(m->className(), c.kind);
        EXPECT_EQ(m->hasCompactLayout(), c.compact);
        EXPECT_EQ(m->layoutMargins(), (tv::TVEdgeInsets{0, 20, 0, 20}));
        // The expected traits are built anew with the default size, so the metrics have to keep
        // idiom, width and text size unchanged.
        EXPECT_EQ(m->traitCollection(), traits(c.idiom, c.width));
    }
}

// At the default text size every scaled value is the value itself.
TEST_F(DisplayMetricsTest, NumbersAtTheDefaultTextSize) {
    auto compact = make(I::Phone, SC::Compact);
    auto regular = make(I::Pad, SC::Regular);
    using Getter = double (MFMessageDisplayMetrics::*)() const;
    struct Case {
        const char* name;
        // A pointer to a member of the base type; called on both objects below, it lets one row
        // check a getter in both kinds.
        Getter get;
        // The last row is written as a sum of earlier rows: sender distance plus baseline spacing
        // in a conversation, less the avatar diameter. That is 28 + 20 - 32 = 16 for compact and
        // 32 + 24 - 36 = 20 for regular, so changing one of those distances moves this padding as
        // well.
        double compact, regular;
    } cases[] = {
        {"avatarDiameter", &MFMessageDisplayMetrics::avatarDiameter, 32, 36},
        {"minHorizontalSpacing", &MFMessageDisplayMetrics::minHorizontalSpacing, 13, 18},
        {"topToSenderBaseline", &MFMessageDisplayMetrics::topToSenderBaseline, 32, 32},
        {"topToSenderBaselineInConversation", &MFMessageDisplayMetrics::topToSenderBaselineInConversation, 28, 32},
        {"baselineToBaselineSpacing", &MFMessageDisplayMetrics::baselineToBaselineSpacing, 20, 22},
        {"baselineToBaselineSpacingInConversation", &MFMessageDisplayMetrics::baselineToBaselineSpacingInConversation,
         20, 24},
        {"recipientBaselineToFirstSeparator", &MFMessageDisplayMetrics::recipientBaselineToFirstSeparator, 20, 20},
        {"recipientBaselineToFirstSeparatorInConversation",
         &MFMessageDisplayMetrics::recipientBaselineToFirstSeparatorInConversation, 15, 18},
        {"firstSeparatorToSubjectBaseline", &MFMessageDisplayMetrics::firstSeparatorToSubjectBaseline, 32, 56},
        {"statusIndicatorVerticalSpacing", &MFMessageDisplayMetrics::statusIndicatorVerticalSpacing, 22, 24},
        {"statusIndicatorHorizontalSpacing", &MFMessageDisplayMetrics::statusIndicatorHorizontalSpacing, 8, 8},
        {"footerTopToFirstBaselineInConversation", &MFMessageDisplayMetrics::footerTopToFirstBaselineInConversation,
         22, 22},
        {"avatarDiameterForCurrentContentSize", &MFMessageDisplayMetrics::avatarDiameterForCurrentContentSize, 32, 36},
        {"messageBottomPaddingInConversation", &MFMessageDisplayMetrics::messageBottomPaddingInConversation,
         28 + 20 - 32, 32 + 24 - 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(((*compact).*c.get)(), c.compact);
        EXPECT_DOUBLE_EQ(((*regular).*c.get)(), c.regular);
    }
    // Stands outside the table because the regular kind derives this padding from font metrics and
    // has its own test further down.
    EXPECT_DOUBLE_EQ(compact->headerBottomPadding(), 20);
}

// Each distance grows with its own text style: a style's size grows by the
// same points at every size, so small styles grow faster.
TEST_F(DisplayMetricsTest, DistancesFollowTheTextSizeByTheirStyle) {
    // make() still puts Large into the traits, so the growth seen below can come only from this
    // process-wide category. The avatar diameter works the other way round and follows the traits.
    tv::TVFont::setPreferredContentSizeCategory(C::ExtraExtraLarge);
    auto compact = make(I::Phone, SC::Compact);
    auto regular = make(I::Pad, SC::Regular);
    // Names the category in the call, so the reference value does not depend on the current one.
    auto by = [](double v, tv::TVFontTextStyle s) {
        return tv::TVFontMetrics::scaledValueForValueTextStyle(v, s, C::ExtraExtraLarge);
    };
    using S = tv::TVFontTextStyle;
    EXPECT_DOUBLE_EQ(compact->topToSenderBaseline(), by(32, S::Headline));
    EXPECT_DOUBLE_EQ(compact->baselineToBaselineSpacing(), by(20, S::Subheadline));
    EXPECT_DOUBLE_EQ(compact->baselineToBaselineSpacingInConversation(), by(20, S::Footnote));
    EXPECT_DOUBLE_EQ(regular->firstSeparatorToSubjectBaseline(), by(56, S::Title2));
    EXPECT_DOUBLE_EQ(regular->footerTopToFirstBaselineInConversation(), by(22, S::Caption2));
    // Both distances start from 20 points. Footnote is the smaller style, so the same added points
    // are a larger share of it and its 20 grows further.
    EXPECT_GT(compact->baselineToBaselineSpacingInConversation(), compact->baselineToBaselineSpacing());
    // The compact separator distance is the baseline spacing itself.
    EXPECT_DOUBLE_EQ(compact->recipientBaselineToFirstSeparator(), compact->baselineToBaselineSpacing());
}

TEST_F(DisplayMetricsTest, GenerousMarginsBeginAbove30Points) {
    struct Case {
        double left;
        bool generous, flush;
        // The additions are 0.4 times the left margin: 30.5 * 0.4 = 12.2 and 60 * 0.4 = 24. In a
        // conversation both generous margins give the same 42, however wide they are.
        double topToSender, topToSenderInConversation;
    } cases[] = {
        {30, false, true, 32, 32},
        {30.5, true, false, 32 + 12.2, 42},
        {60, true, false, 32 + 24, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        // Only the left margin varies while the right one stays at 20, so the left one alone
        // switches the result.
        auto regular = make(I::Pad, SC::Regular, {0, c.left, 0, 20});
        EXPECT_EQ(regular->hasGenerousMargins(), c.generous);
        EXPECT_EQ(regular->prefersFlushSeparator(), c.flush);
        EXPECT_DOUBLE_EQ(regular->topToSenderBaseline(), c.topToSender);
        EXPECT_DOUBLE_EQ(regular->topToSenderBaselineInConversation(), c.topToSenderInConversation);
        // Compact metrics always prefer a flush separator and ignore the margin.
        auto compact = make(I::Phone, SC::Compact, {0, c.left, 0, 20});
        // The flag follows the margin in the compact kind too, so it does not by itself tell that
        // the distances are larger.
        EXPECT_EQ(compact->hasGenerousMargins(), c.generous);
        EXPECT_TRUE(compact->prefersFlushSeparator());
        EXPECT_DOUBLE_EQ(compact->topToSenderBaseline(), 32);
    }
}

TEST_F(DisplayMetricsTest, TheAvatarGrowsWithTheTraitsTextSize) {
    struct Case {
        std::optional<C> size;
        // Sizes up to Large keep the plain diameter, three steps above it add 0.15 each, and the
        // accessibility sizes stay at 1.45. Traits without a text size give a diameter of 0, not
        // the plain 32 or 36. The factor is a float widened for the multiplication; 1.15f widened
        // is not quite the double 1.15.
        float factor;
    } cases[] = {
        {C::ExtraSmall, 1.0f},
        {C::Large, 1.0f},
        {C::ExtraLarge, 1.15f},
        {C::ExtraExtraLarge, 1.3f},
        {C::ExtraExtraExtraLarge, 1.45f},
        {C::AccessibilityMedium, 1.45f},
        {C::AccessibilityExtraExtraExtraLarge, 1.45f},
        {std::nullopt, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size ? tv::TVContentSizeCategoryName(*c.size) : "unspecified");
        auto compact = make(I::Phone, SC::Compact, {0, 20, 0, 20}, c.size);
        auto regular = make(I::Pad, SC::Regular, {0, 20, 0, 20}, c.size);
        EXPECT_DOUBLE_EQ(compact->avatarDiameterForCurrentContentSize(), MFRoundToScreenPixels(32 * double(c.factor)));
        EXPECT_DOUBLE_EQ(regular->avatarDiameterForCurrentContentSize(), MFRoundToScreenPixels(36 * double(c.factor)));
    }
    // The text size of the traits counts, not the process's current one.
    tv::TVFont::setPreferredContentSizeCategory(C::AccessibilityLarge);
    EXPECT_DOUBLE_EQ(make(I::Phone, SC::Compact)->avatarDiameterForCurrentContentSize(), 32);
    // 36.8 points before rounding, on the screen's pixels.
    const double scale = tv::TVScreen::mainScreen().scale() > 0 ? tv::TVScreen::mainScreen().scale() : 1;
    const double xl = make(I::Phone, SC::Compact, {0, 20, 0, 20}, C::ExtraLarge)->avatarDiameterForCurrentContentSize();
    // The bound is half a pixel, plus a little for floating point. At a scale of 2, 36.8 points
    // are 73.6 pixels; rounded to 74 pixels that makes 37 points, 0.2 away and within 0.25.
    EXPECT_NEAR(xl, 36.8, 0.5 / scale + 1e-9);
    // Times the scale, the diameter must be a whole number of pixels.
    EXPECT_DOUBLE_EQ(xl * scale, std::round(xl * scale));
}

TEST_F(DisplayMetricsTest, TheRegularHeaderPaddingIsCachedUnderItsKeys) {
    auto regular = make(I::Pad, SC::Regular);
    const tv::TVFont body = tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body,
                                                                           tv::TVFontSymbolicTraitLooseLeading);
    EXPECT_TRUE(body.looseLeading);
    const double padding = regular->headerBottomPadding();
    // The padding is the distance of 56 scaled with the body style, less one line of that font.
    // The font must carry loose leading as above, since the trait affects the line height being
    // subtracted.
    EXPECT_DOUBLE_EQ(padding, MFRoundToScreenPixels(body._scaledValueForValue(56) - body.lineHeight()));
    EXPECT_GT(padding, 0);
    // At Large the scaled 56 is still 56, so taking off a line height must leave less than that.
    EXPECT_LT(padding, 56);
    // Computed once: the cache answers until it is invalidated.
    auto& cache = compose::MFFontMetricCache::sharedFontMetricCache();
    // Needed before planting a value: the padding computed above is still stored and would be
    // answered in place of the block's 7.5.
    cache.invalidate();
    EXPECT_DOUBLE_EQ(cache.cachedFloatForKey("messageRegularDisplayMetrics.headerBottomPadding", [] { return 7.5; }), 7.5);
    // The getter can return the planted number only by asking under the same key and trusting the
    // answer. Renaming the key in the metrics breaks this line.
    EXPECT_DOUBLE_EQ(regular->headerBottomPadding(), 7.5);
    EXPECT_TRUE(cache.cachedFontForKey("messageRegularDisplayMetrics.bodyFont", [] { return tv::TVFont{}; }).looseLeading);
    cache.invalidate();
    EXPECT_DOUBLE_EQ(regular->headerBottomPadding(), padding);
}

TEST_F(DisplayMetricsTest, EqualityIsKindTraitsAndMargins) {
    auto a = make(I::Phone, SC::Compact);
    EXPECT_TRUE(MFDisplayMetricsEqual(a, make(I::Phone, SC::Compact)));
    // Equal metrics must have equal hashes. Different hashes for unequal metrics are not asked
    // for, as collisions are allowed.
    EXPECT_EQ(a->hash(), make(I::Phone, SC::Compact)->hash());
    // Each variant moves one inset by one point, so a comparison that left out a side would be
    // caught.
    for (const tv::TVEdgeInsets m : {tv::TVEdgeInsets{1, 20, 0, 20}, tv::TVEdgeInsets{0, 21, 0, 20},
                                     tv::TVEdgeInsets{0, 20, 1, 20}, tv::TVEdgeInsets{0, 20, 0, 21}})
        EXPECT_FALSE(MFDisplayMetricsEqual(a, make(I::Phone, SC::Compact, m)));
    EXPECT_FALSE(MFDisplayMetricsEqual(a, make(I::Phone, SC::Compact, {0, 20, 0, 20}, C::ExtraLarge)));
    EXPECT_FALSE(MFDisplayMetricsEqual(a, nullptr));
    // Two nulls are equal, while a null and an object are not, so callers can compare before they
    // have metrics.
    EXPECT_TRUE(MFDisplayMetricsEqual(nullptr, nullptr));
    // The same traits and margins in the other kind.
    auto regular = std::make_shared<MFMessageDisplayMetricsRegular>();
    // Built directly because the factory would choose the compact kind for these phone traits. The
    // kind is then the only difference, and it is checked from both sides.
    regular->setTraitCollection(a->traitCollection());
    regular->setLayoutMargins(a->layoutMargins());
    EXPECT_FALSE(a->isEqual(*regular));
    EXPECT_FALSE(regular->isEqual(*a));
}

TEST_F(DisplayMetricsTest, DescriptionNamesTheKindAndTraits) {
    auto m = make(I::Pad, SC::Regular);
    const std::string d = m->description();
    // rfind starting at position 0 can match only at the very beginning, so this is a prefix test;
    // the address after 0x is left open.
    EXPECT_EQ(d.rfind("<MFMessageDisplayMetricsRegular: 0x", 0), 0u) << d;
    EXPECT_NE(d.find("> traitCollection = " + m->traitCollection().description()), std::string::npos) << d;
    EXPECT_NE(d.find("TVContentSizeCategoryL"), std::string::npos) << d;
}

// ---- Readable margins ----

TEST(ReadableContentMargins, ContentIsCentredWhenAReadableColumnLeaves88Points) {
    // The column is centred when the width leaves at least 88 points beside it. 1024 - 672 = 352
    // gives 176 on each side, and 760 - 672 = 88 gives 44. 759 leaves 87, so the minimum margins
    // of 20 apply. A readable width of 665 becomes 84 * 8 = 672 first.
    struct Case {
        double width;
        tv::TVEdgeInsets minimum, safe;
        double readable;
        // With a left safe area the column shrinks by the minimum left margin: (1024 - (672 - 20))
        // / 2 = 186. With both sides inset, both minimum margins come off: (1024 - (672 - 20 -
        // 16)) / 2 = 194. The safe area's own 44 points do not enter these results.
        tv::TVEdgeInsets expected;
    } cases[] = {
        {1024, {0, 20, 0, 20}, {}, 672, {0, 176, 0, 176}},
        {700, {0, 20, 0, 20}, {}, 672, {0, 20, 0, 20}},
        // 88 points exactly beside the column: centred.
        {760, {0, 20, 0, 20}, {}, 672, {0, 44, 0, 44}},
        {759, {0, 20, 0, 20}, {}, 672, {0, 20, 0, 20}},
        // Rounded up to a multiple of 8.
        {1024, {0, 20, 0, 20}, {}, 665, {0, 176, 0, 176}},
        // A left safe area takes the minimum left margin off the column.
        {1024, {0, 20, 0, 20}, {0, 44, 0, 0}, 672, {0, 186, 0, 186}},
        {1024, {0, 20, 0, 16}, {0, 44, 0, 44}, 672, {0, 194, 0, 194}},
        // Negative minimum top and bottom are taken as 0; a width below the safe area.
        {10, {-4, 20, -2, 20}, {0, 30, 0, 30}, 672, {0, 25, 0, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " readable " << c.readable);
        // The readable width is an argument here, so the rows do not depend on the current text
        // size.
        const auto got = MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsetsReadableWidth(
            c.width, c.minimum, c.safe, c.readable);
        EXPECT_DOUBLE_EQ(got.top, c.expected.top);
        EXPECT_DOUBLE_EQ(got.left, c.expected.left);
        EXPECT_DOUBLE_EQ(got.bottom, c.expected.bottom);
        EXPECT_DOUBLE_EQ(got.right, c.expected.right);
    }
}

TEST(ReadableContentMargins, ThePlatformColumnWidensWithTheTextSize) {
    tv::TVFont::setPreferredContentSizeCategory(C::Large);
    const auto large = MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(
        1366, {0, 20, 0, 20}, {});
    tv::TVFont::setPreferredContentSizeCategory(C::ExtraExtraExtraLarge);
    const auto bigger = MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(
        1366, {0, 20, 0, 20}, {});
    // No fixture restores the category for this test, so it is put back by hand once both margins
    // are computed.
    tv::TVFont::setPreferredContentSizeCategory(C::Large);
    // More than the minimum of 20 shows that the column was centred; otherwise the next comparison
    // would say nothing about its width. A wider column at larger text leaves a smaller margin.
    EXPECT_GT(large.left, 20);
    EXPECT_LT(bigger.left, large.left);
    EXPECT_DOUBLE_EQ(large.left, large.right);
}

} // namespace
} // namespace tessel::quillon
