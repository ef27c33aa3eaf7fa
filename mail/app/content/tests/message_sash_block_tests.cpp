/*
 * Checks the header block that draws a translucent band with a title and a folder icon: its
 * colours, its height, its layout and its choice of icon. The tests build the block through the
 * factory at 375 by 30 points, give it a text size, a title or a message, and read back the
 * labels, frames and images. The text size category is shared by the whole process, and so is the
 * font metric cache, so the fixture resets both before and after each test.
 */
#include <gtest/gtest.h>

#include "mail/app/content/mf_message_sash_header_block.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_icons.h"

namespace tessel::quillon {
namespace {

class SashBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
    // The icon test ends with the largest accessibility size still set, so without this reset the
    // tests that run later in the process would measure at that size.
    void TearDown() override {
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
};

TEST_F(SashBlockTest, ATranslucentBandWithoutASeparator) {
    auto sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 375, 30});
    EXPECT_EQ(sash->backgroundColor(), tv::TVColor::clearColor());
    EXPECT_TRUE(sash->separatorIsHidden());
    EXPECT_TRUE(sash->separatorDrawsFlushWithLeadingEdge());
    EXPECT_TRUE(sash->separatorDrawsFlushWithTrailingEdge());
    EXPECT_EQ(sash->backgroundView()->backgroundColor(), TVColorQuillon::mailVibrantLightColor());
    EXPECT_EQ(sash->titleLabel()->textColor(), TVColorQuillon::mailVibrantDarkColor());
    EXPECT_EQ(sash->titleLabel()->font(), MFMessageSashHeaderBlock::titleFont());
    EXPECT_TRUE(MFMessageSashHeaderBlock::titleFont().bold);
}

TEST_F(SashBlockTest, HeightFollowsTheTextSize) {
    const auto font = MFMessageSashHeaderBlock::titleFont();
    const double large = MFMessageSashHeaderBlock::heightForCurrentFontMetrics();
    // The height is the sum of two values scaled separately at the title font, 20 and 11, so it
    // grows with the text size and is not tied to the frame height of 30 the block was made with.
    EXPECT_DOUBLE_EQ(large, font._scaledValueForValue(20) + font._scaledValueForValue(11));
    auto sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 375, 30});
    EXPECT_DOUBLE_EQ(sash->intrinsicContentSize().height, large);
    // The block hears the size change itself, before anyone asks the cache.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraLarge);
    const auto shown = sash->titleLabel()->font();
    EXPECT_EQ(shown, tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Footnote,
                                                                     tv::TVFontSymbolicTraitBold));
    EXPECT_GT(shown.pointSize, font.pointSize);
    const double bigger = MFMessageSashHeaderBlock::heightForCurrentFontMetrics();
    EXPECT_GT(bigger, large);
    sash->layoutSubviews();
    EXPECT_DOUBLE_EQ(sash->intrinsicContentSize().height, bigger);
    // The constraint is an offset from the title's baseline. Minus half the cap height lifts the
    // icon's centre to the middle of the capitals: a cap height of 10 would give -5.
    EXPECT_DOUBLE_EQ(sash->iconVerticalConstraint(), -MFMessageSashHeaderBlock::titleFont().capHeight() / 2);
}

TEST_F(SashBlockTest, TheIconStandsInTheAccessoryColumnBesideTheTitle) {
    auto sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 375, 30});
    sash->setLayoutMargins({0, 16, 0, 16});
    // 400 wide letters cannot fit in 375 points, so the title has to stop at the icon. A short
    // title would meet the gap check below whatever the layout did.
    sash->titleLabel()->setText(std::string(400, 'W'));
    sash->layoutSubviews();
    const auto icon = sash->iconImageView()->frame();
    EXPECT_DOUBLE_EQ(icon.width(), 22);
    EXPECT_DOUBLE_EQ(icon.midX(), sash->trailingAccessoryViewLayoutGuide().midX());
    EXPECT_NEAR(icon.midY(), sash->titleLabelFirstBaseline() + sash->iconVerticalConstraint(), 1e-9);
    EXPECT_LE(sash->titleLabel()->frame().maxX(), icon.minX() - 14 + 1e-9);
    EXPECT_DOUBLE_EQ(sash->titleLabel()->frame().minX(), 16);
}

TEST_F(SashBlockTest, AMessageWithoutAMailboxLeavesTheTitleEmpty) {
    auto sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 375, 30});
    // The context wraps a null message, so there is no mailbox to take a name or an icon from.
    sash->displayMessage(std::make_shared<compose::MFMessageLoadingContext>(nullptr));
    EXPECT_EQ(sash->titleLabel()->text(), "");
    EXPECT_FALSE(sash->iconImageView()->image());
}

// A message standing in a mailbox of the given type.
class MessageInMailbox final : public mail::MFMailMessage {
public:
    // The number, account and name are the same for each case, so only the type can change which
    // icon is chosen.
    explicit MessageInMailbox(int type)
        : mailbox_(std::make_shared<mail::MFMailboxUid>(9, "sash-account", "Box", type)) {}
    mail::MFMailboxUidRef mailbox() const override { return mailbox_; }

private:
    mail::MFMailboxUidRef mailbox_;
};

// The folder icon is drawn larger for the accessibility text sizes.
TEST_F(SashBlockTest, TheIconFollowsTheMailboxTypeAndTheTextSize) {
    // The rows sit on both sides of the switch: ExtraExtraExtraLarge is the last ordinary size and
    // keeps the small icon, AccessibilityMedium is the first that takes the large one. Sent has an
    // icon of its own, while trash and inbox share the general folder.
    struct Case {
        int type;
        tv::TVContentSizeCategory size;
        const char* image;
    } cases[] = {
        {mail::kMFMailboxTypeSent, tv::TVContentSizeCategory::Large, "MFSentFolderIcon"},
        {mail::kMFMailboxTypeSent, tv::TVContentSizeCategory::AccessibilityMedium, "MFSentFolderIconLarge"},
        {mail::kMFMailboxTypeTrash, tv::TVContentSizeCategory::ExtraExtraExtraLarge, "MFFolderIcon"},
        {mail::kMFMailboxTypeInbox, tv::TVContentSizeCategory::AccessibilityExtraExtraExtraLarge, "MFFolderIconLarge"},
    };
    for (const auto& c : cases) {
        tv::TVFont::setPreferredContentSizeCategory(c.size);
        auto sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 375, 30});
        sash->displayMessage(std::make_shared<compose::MFMessageLoadingContext>(std::make_shared<MessageInMailbox>(c.type)));
        auto image = sash->iconImageView()->image();
        ASSERT_TRUE(image) << c.image;
        EXPECT_EQ(image->name(), c.image);
        EXPECT_FALSE(tv::TVIconFileForImageName(image->name()).empty()) << c.image << " has a drawing";
    }
}

} // namespace
} // namespace tessel::quillon
