// The footer under a message: the see-more title by attribution, where
// the two buttons sit in both directions, its height with large text, and
// the delegate told after every layout.
#include <gtest/gtest.h>

#include <string>

#include "mail/app/content/mf_conversation_item_footer_view.h"
#include "mail/app/content/mf_expandable_caption_view.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

// With these metrics a one-line title gives a footer of 24 + 16 = 40 points, the plain height the
// tests reckon with. The compact flag is what lets the title take a second line with large text;
// the height test passes the same two numbers without it and expects 40 again.
const MFConversationItemFooterMetrics kCompact{.footerTopToFirstBaselineInConversation = 24,
                                               .messageBottomPaddingInConversation = 16,
                                               .hasCompactLayout = true};

// lastHeight starts at -1, which no footer can have, so a delegate that was never told cannot pass
// for one told of a zero height. The height is read inside the call, so it is the one the footer
// had when it told its delegate.
struct Heights final : MFMessageFooterViewDelegate {
    int calls = 0;
    double lastHeight = -1;
    void footerViewDidChangeHeight(MFConversationItemFooterView& footer) override {
        ++calls;
        lastHeight = footer.bounds().size.height;
    }
};

class Footer : public ::testing::Test {
protected:
    // Large text is a process-wide switch, so it is turned off before the footer is built. The
    // side margins differ on purpose, 20 left and 16 right: a button laid out against the wrong
    // margin misses its expected edge by 4 points. The frame starts with no height because the
    // footer sets its own during layout.
    void SetUp() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        footer = std::make_shared<MFConversationItemFooterView>();
        footer->initWithFrame({0, 0, 375, 0});
        footer->setLayoutMargins({0, 20, 0, 16});
        footer->setDelegate(&heights);
        footer->setDisplayMetrics(kCompact);
    }
    // A failed ASSERT leaves the test body at once, so the switch is put back here and not at the
    // end of the test that turns it on.
    void TearDown() override { compose::MFSetAccessibilityLargeTextEnabled(false); }
    // Declared before the footer that is given its address, so it is destroyed after it.
    Heights heights;
    MFConversationItemFooterViewRef footer;
};

// An empty name counts as no name and gives the plain title. One footer goes through all the rows,
// so the last row also shows that the Unknown type hides the button and clears the title the row
// before had set. A value outside the listed types, the 7 further down, instead leaves both title
// and name as they were.
TEST_F(Footer, SeeMoreTitleByAttribution) {
    const std::string seeMore = MFLocalizedString("SEE_MORE");
    const std::string fromAnn = MFFormatLocalized(MFLocalizedString("SEE_MORE_FROM_SENDER %@"), {"Ann"});
    const std::string bold = MFLocalizedString("SEE_MORE_FROM_SENDER_BOLD_PORTION");
    struct Case {
        int64_t type;
        std::optional<std::string> name;
        bool shown;
        std::string text;
    } cases[] = {
        {MFQuotedContentAttributionTypeSender, "Ann", true, fromAnn},
        {MFQuotedContentAttributionTypeNone, std::nullopt, true, seeMore},
        {MFQuotedContentAttributionTypeSender, "", true, seeMore},
        {MFQuotedContentAttributionTypeUnknown, "Ann", false, ""},
    };
    for (const auto& c : cases) {
        footer->render(c.type, c.name);
        EXPECT_EQ(!footer->seeMoreButton()->isHidden(), c.shown) << c.type;
        EXPECT_EQ(footer->seeMoreTitleLabel()->text(), c.text) << c.type;
    }
    // The title's bold words are drawn in the prefix font, the rest in the name font.
    footer->render(MFQuotedContentAttributionTypeSender, "Ann");
    const auto& label = *footer->seeMoreTitleLabel();
    EXPECT_EQ(label.font(), MFConversationItemFooterView::nameFont());
    ASSERT_TRUE(label.rangeFont());
    EXPECT_EQ(label.rangeFont()->first, (tv::TVTextRange{fromAnn.find(bold), bold.size()}));
    EXPECT_EQ(label.rangeFont()->second, MFConversationItemFooterView::prefixFont());
    // An unknown type later changes nothing.
    footer->render(7, std::nullopt);
    EXPECT_EQ(footer->seeMoreTitleLabel()->text(), fromAnn);
    EXPECT_EQ(footer->senderName(), std::optional<std::string>("Ann"));

    // The title builder can be asked without a footer. Its bold range is an offset and a length,
    // which is why the pair goes straight into substr.
    const auto withName = MFConversationItemFooterView::_attributedButtonTitleWithSenderName("Ann");
    EXPECT_EQ(withName.font, MFConversationItemFooterView::nameFont());
    ASSERT_TRUE(withName.boldRange);
    EXPECT_EQ(withName.text.substr(withName.boldRange->first, withName.boldRange->second), bold);
    // Without a sender the whole title is bold.
    const auto plain = MFConversationItemFooterView::_attributedButtonTitleWithSenderName(std::nullopt);
    EXPECT_EQ(plain.font, MFConversationItemFooterView::prefixFont());
    EXPECT_EQ(plain.boldRange, (std::pair<size_t, size_t>{0, seeMore.size()}));
    EXPECT_TRUE(MFConversationItemFooterView::prefixFont().isBold());
    // A name holding the bold words still bolds their first occurrence only.
    const auto echo = MFConversationItemFooterView::_attributedButtonTitleWithSenderName(bold);
    ASSERT_TRUE(echo.boldRange);
    EXPECT_EQ(echo.boldRange->first, echo.text.find(bold));
}

// Both buttons take touches a little around them, and the fonts are the
// shared cache's: the prefix font is the one cached under its key until the
// cache is cleared.
TEST_F(Footer, ButtonsHaveTheirChargeAndTheFontsComeFromTheSharedCache) {
    EXPECT_DOUBLE_EQ(footer->seeMoreButton()->charge(), -0.2);
    EXPECT_DOUBLE_EQ(footer->revealActionsButton()->charge(), -0.2);
    auto& cache = compose::MFFontMetricCache::sharedFontMetricCache();
    // An entry already cached under the key would win over the block that returns the marker, and
    // building the footer may have left one there, so the cache is emptied first.
    cache.invalidate();
    const tv::TVFont marker = tv::TVFont::systemFontOfSize(41);
    cache.cachedFontForKey("conversationItemFooterView.prefixFont", [&] { return marker; });
    EXPECT_EQ(MFConversationItemFooterView::prefixFont(), marker);
    EXPECT_EQ(MFConversationItemFooterView::_attributedButtonTitleWithSenderName(std::nullopt).font, marker);
    // The cache is shared by the whole process: this drops the marker, so later tests get the real
    // font again.
    cache.invalidate();
    EXPECT_NE(MFConversationItemFooterView::prefixFont(), marker);
    EXPECT_TRUE(MFConversationItemFooterView::prefixFont().isBold());
}

// Three hundred letters cannot fit between the margins, so the title is forced up against the
// reveal button. That button ends at 375 - 16 = 359 and rests 16 - 5 = 11 points above the
// footer's bottom.
TEST_F(Footer, ButtonsKeepTheirSidesAndALongNameStopsTenPointsShort) {
    footer->render(MFQuotedContentAttributionTypeSender, std::string(300, 'A'));
    footer->layoutIfNeeded();
    const auto reveal = footer->revealActionsButton()->frame();
    const auto seeMore = footer->seeMoreButton()->frame();
    EXPECT_DOUBLE_EQ(reveal.maxX(), 375 - 16);
    EXPECT_DOUBLE_EQ(seeMore.minX(), 20);
    // The ten points are a least gap, not an exact one; the 1e-9 only absorbs floating-point
    // rounding.
    EXPECT_LE(seeMore.maxX(), reveal.minX() - 10 + 1e-9);
    // The reveal button's bottom rests padding − 5 above the footer's bottom.
    EXPECT_NEAR(footer->bounds().size.height - reveal.maxY(), kCompact.messageBottomPaddingInConversation - 5, 0.5);
    // The title's first baseline sits at its metric below the top.
    EXPECT_NEAR(seeMore.minY() + MFLabelFirstBaselineOffset(*footer->seeMoreTitleLabel()),
                kCompact.footerTopToFirstBaselineInConversation, 0.5);
    // With large text off the long title is cut to a single line instead of wrapping, and that
    // line must carry the mark of the cut.
    const auto lines = footer->seeMoreTitleLabel()->linesToDraw();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\xE2\x80\xA6"), std::string::npos) << lines[0];
}

// The footer's own layout sets its height: it starts at 0 and becomes 24 + 16 = 40. Wrapped large
// text adds one line height of the title's font to that, and only in the compact layout.
TEST_F(Footer, HeightFromTheMetricsGrowingOnlyForWrappedLargeTextInTheCompactLayout) {
    footer->render(MFQuotedContentAttributionTypeSender, "Ann Example of the Very Long Family Name Society");
    footer->layoutIfNeeded();
    const double plain = kCompact.footerTopToFirstBaselineInConversation + kCompact.messageBottomPaddingInConversation;
    EXPECT_DOUBLE_EQ(footer->bounds().size.height, plain);
    EXPECT_GE(heights.calls, 1);
    EXPECT_DOUBLE_EQ(heights.lastHeight, plain);

    compose::MFSetAccessibilityLargeTextEnabled(true);
    // The footer hears of the text size change from the font-metric cache.
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    // The second line is allowed as soon as the cache's notice arrives, before any layout has run.
    EXPECT_EQ(footer->seeMoreTitleLabel()->numberOfLines(), 2);
    // At 200 points the title needs both its lines. The frame keeps the old height, so the growth
    // checked below can only come from the layout.
    footer->setFrame({0, 0, 200, footer->bounds().size.height});
    footer->layoutIfNeeded();
    ASSERT_EQ(footer->seeMoreTitleLabel()->linesToDraw().size(), 2u);
    // On the screen's pixels.
    EXPECT_NEAR(footer->bounds().size.height, plain + footer->seeMoreTitleLabel()->font().lineHeight(), 0.5);

    // A regular width keeps its height with large text.
    footer->setDisplayMetrics(MFConversationItemFooterMetrics{24, 16, false});
    // The handler is called directly, leaving the cache as it is. Large text is still on here, so
    // the single line comes from the metrics no longer being compact.
    footer->_fontMetricCacheDidInvalidate();
    EXPECT_EQ(footer->seeMoreTitleLabel()->numberOfLines(), 1);
    footer->setNeedsLayout();
    footer->layoutIfNeeded();
    // The width is still the 200 points at which the title wrapped before, and the height has gone
    // back from the grown value to 40.
    EXPECT_DOUBLE_EQ(footer->bounds().size.height, plain);
}

// The buttons change sides but the margins stay where they are: the reveal button now starts at
// the left margin, 20, and the see-more button ends at 375 - 16 = 359. The reset of the preferred
// direction takes no view, so what it clears is shared by the process; it runs once the window's
// traits are set and again at the end, for the tests that follow.
TEST_F(Footer, RightToLeftSwapsTheSidesAndMirrorsTheIcon) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 375, 200));
    auto traits = window->traitCollection();
    traits.layoutDirection = tv::TVUserInterfaceLayoutDirection::RightToLeft;
    window->setTraitCollection(traits);
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
    window->addSubview(footer);
    footer->_fontMetricCacheDidInvalidate();
    footer->render(MFQuotedContentAttributionTypeSender, std::string(300, 'A'));
    footer->layoutIfNeeded();
    const auto reveal = footer->revealActionsButton()->frame();
    const auto seeMore = footer->seeMoreButton()->frame();
    EXPECT_DOUBLE_EQ(reveal.minX(), 20);
    EXPECT_NEAR(seeMore.maxX(), 375 - 16, 0.5);
    EXPECT_GE(seeMore.minX(), reveal.maxX() + 10 - 0.5);
    EXPECT_TRUE(footer->revealActionsButton()->currentImage()->isFlippedHorizontally());
    // The footer belongs to the fixture and outlives this local window, so it is taken out first.
    footer->removeFromSuperview();
    mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
}

// The first layout settles what SetUp left pending, so the count starts from rest. The second pass
// changes no height and still has to bring exactly one more call, despite the delegate method's
// name.
TEST_F(Footer, EveryLayoutPassTellsTheDelegate) {
    footer->layoutIfNeeded();
    const int before = heights.calls;
    footer->setNeedsLayout();
    footer->layoutIfNeeded();
    EXPECT_EQ(heights.calls, before + 1);
}

TEST_F(Footer, Screen) {
    footer->render(MFQuotedContentAttributionTypeSender, "Ann Example");
    footer->layoutIfNeeded();
    const std::string dump = tv::TVViewTreeDump(*footer);
    ASSERT_NE(footer->revealActionsButton()->currentImage(), nullptr);
    EXPECT_EQ(footer->revealActionsButton()->currentImage()->name(), "MFRevealMessageActionsIcon");
    EXPECT_FALSE(footer->revealActionsButton()->currentImage()->isFlippedHorizontally());
    EXPECT_NE(dump.find("Ann Example"), std::string::npos) << dump;
    const std::string png = tv::TVViewTreePNG(*footer, 2);
    // The size is only a floor that an empty picture would miss; the pixels themselves are not
    // compared.
    EXPECT_GT(png.size(), 500u);
    // The picture is written only when the variable names a path. A path that cannot be opened is
    // passed over without failing the test.
    if (const char* out = std::getenv("QUILLON_FOOTER_PNG")) {
        if (FILE* f = std::fopen(out, "wb")) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
    }
}

} // namespace
} // namespace tessel::quillon
