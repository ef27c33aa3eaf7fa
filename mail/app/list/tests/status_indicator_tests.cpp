// Status indicators: pictures per option combination and flag style, the
// tiers, the column with its eviction rule, the large-text row and the
// message view's list of views.
#include <gtest/gtest.h>

#include <vector>

#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Each test starts in colour style at a screen scale of 2. Flag style, large text and scale are
// shared by the process, so a test that changes the style or text size relies on TearDown to undo
// it.
class StatusIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        tv::TVScreen::mainScreen().setScale(2);
        setShapeStyle(false);
    }
    void TearDown() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        // The stored style goes first and the flag style is read again after it. In the other
        // order the value just removed would stay in effect for the next test.
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(FlagStyleKey);
        MFFlagStyleIsShape(true);
    }
    static void setShapeStyle(bool shape) {
        gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(shape ? FlagStyleShape : FlagStyleColor, FlagStyleKey);
        // Called for its effect, since the result is not used: it picks up the default written
        // just above. Without it a style change in the middle of a test would go unnoticed.
        MFFlagStyleIsShape(true);
    }
    // Which tier slots show an image (alpha 1), in slot order.
    static std::vector<int> shownSlots(const MessageListStatusIndicatorManager& m) {
        // The numbers are positions in the tier list, not option bits, and they shift with the
        // flag style. Attachment is slot 3 in shape style but slot 2 in colour style, where
        // flagged shares slot 0 with unread.
        std::vector<int> out;
        auto views = m.statusIndicatorViews();
        for (size_t i = 0; i < views.size(); ++i)
            if (views[i]->alpha() == 1) out.push_back(int(i));
        return out;
    }
    // A column with room for `n` full-size indicators (12 points high, 5 between).
    static tv::TVRect columnFor(int n) { return tv::TVRect(0, 10, 20, 12 * n + 5 * (n - 1)); }
};

TEST_F(StatusIndicatorTest, PicturesPerOptionsWithTheirTints) {
    MessageStatusIndicatorManager m;
    // Options are bits that can be added up. Unread and flagged share the dot picture and differ
    // only in tint, and 24 is replied (8) plus forwarded (16).
    struct Case {
        MessageStatusIndicatorOptions options;
        bool mini;
        const char* name;
        tv::TVColor tint;
    } cases[] = {
        {1, false, "MFStandaloneIndicatorDot", TVColorQuillon::mailInteractiveColor()},
        {1, true, "MFMiniStandaloneIndicatorDot", TVColorQuillon::mailInteractiveColor()},
        {2, false, "star", TVColorQuillon::mailTransparentLightGrayColor()},
        {4, false, "MFStandaloneIndicatorDot", TVColorQuillon::mailFlaggedColor()},
        // Replied and forwarded together show the replied picture.
        {24, false, "arrow-reply", TVColorQuillon::mailTransparentLightGrayColor()},
        {16, true, "MFMiniForwardIndicator", TVColorQuillon::mailTransparentLightGrayColor()},
        {32, false, "attachment", TVColorQuillon::mailTransparentLightGrayColor()},
        {64, true, "MFMiniNotifyMeIndicator", TVColorQuillon::mailTransparentLightGrayColor()},
        {128, true, "bell-mute-sm-outline", TVColorQuillon::mailTransparentLightGrayColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Has to come before the image is asked for, since the same option yields another picture
        // name in mini size.
        m.setUseMiniIcons(c.mini);
        auto image = m.statusIndicatorImageWithOptions(c.options);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->name(), c.name);
        ASSERT_TRUE(image->tintColor());
        EXPECT_EQ(*image->tintColor(), c.tint);
        // Made once and shared.
        EXPECT_EQ(m.statusIndicatorImageWithOptions(c.options), image);
    }
    // Combinations without a picture.
    for (MessageStatusIndicatorOptions o : {0ull, 3ull, 6ull, 33ull, 256ull}) EXPECT_FALSE(m.statusIndicatorImageWithOptions(o));
}

TEST_F(StatusIndicatorTest, UnreadAndFlaggedAreOnePictureInColourStyleAndTwoTiersInShapeStyle) {
    MessageListStatusIndicatorManager m;
    // Together the two bits make 5, which in colour style gets one picture built from two parts.
    m.setIndicatorOptions(MessageStatusIndicatorOptionUnread | MessageStatusIndicatorOptionFlagged);
    auto combined = m.primaryStatusIndicatorImage();
    ASSERT_TRUE(combined);
    ASSERT_EQ(combined->parts().size(), 2u);
    // The ring fills the picture; the dot is centred on it.
    const auto& ring = combined->parts()[0];
    const auto& dot = combined->parts()[1];
    EXPECT_EQ(ring.rect.size, combined->size());
    EXPECT_EQ(*ring.image->tintColor(), TVColorQuillon::mailFlaggedColor());
    EXPECT_EQ(*dot.image->tintColor(), TVColorQuillon::mailInteractiveColor());
    EXPECT_DOUBLE_EQ(dot.rect.midX(), ring.rect.midX());
    EXPECT_DOUBLE_EQ(dot.rect.midY(), ring.rect.midY());
    // In colour style the flag belongs to the first tier with unread, which is why one picture has
    // to show both.
    EXPECT_EQ(m.tierForIndicator(MessageStatusIndicatorOptionFlagged), 0u);

    // The style changes under a manager that already exists and has its options set, so the
    // answers below show that it follows the style without being made again.
    setShapeStyle(true);
    // Seven tiers in order of rank. Flagged (4) now has its own tier after unread, while replied
    // and forwarded still share one as 24.
    EXPECT_EQ(MessageListStatusIndicatorManager::tiers(), (std::vector<MessageStatusIndicatorOptions>{1, 4, 2, 32, 24, 64, 128}));
    EXPECT_EQ(m.primaryStatusIndicatorImage()->name(), "MFStandaloneIndicatorDot");
    EXPECT_EQ(m.statusIndicatorImageWithOptionsMask(4)->name(), "list-flag");
    EXPECT_EQ(m.tierForIndicator(MessageStatusIndicatorOptionFlagged), 1u);
    // No option at all belongs to no tier, which has its own return value because 0 is a real
    // tier.
    EXPECT_EQ(m.tierForIndicator(0), MessageListStatusIndicatorManager::kNotFound);
}

TEST_F(StatusIndicatorTest, OptionsFromFlagsAndHiddenOptions) {
    using M = MessageStatusIndicatorManager;
    // Unread is the absence of a flag: a message with no flags set comes out as unread. In the
    // next case message bit 0 is among those set and the unread option is gone.
    EXPECT_EQ(M::statusIndicatorOptionsForMessageFlagsConversationFlags(0, 0), 1u);
    EXPECT_EQ(M::statusIndicatorOptionsForMessageFlagsConversationFlags(1 | (1 << 4) | (1 << 24) | (1 << 2), 3),
              2u | 4u | 64u | 128u);
    MessageStatusIndicatorManager m;
    m.setIndicatorOptions(1 | 2 | 32);
    m.setHidesUnreadIndicator(true);
    // Hiding does not touch the options that were set, 35 here. Only the effective set loses the
    // unread bit and becomes 34, so unread returns later without setting the options again.
    EXPECT_EQ(m.indicatorOptions(), 1u | 2u | 32u);
    EXPECT_EQ(m.effectiveIndicatorOptions(), 2u | 32u);
    EXPECT_TRUE(m.hidesUnreadIndicator());
    EXPECT_FALSE(m.statusIndicatorImageWithOptionsMask(1));
    m.setHidesUnreadIndicator(false);
    EXPECT_FALSE(m.hidesUnreadIndicator());
    EXPECT_TRUE(m.statusIndicatorImageWithOptionsMask(1));
}

// The outcomes rank unread first, then notify, attachment and replied. An option evicts only one
// that ranks below it, and forwarded does not push out replied, with which it shares a tier.
TEST_F(StatusIndicatorTest, EvictionOrder) {
    struct Case {
        MessageStatusIndicatorOptions newOption, placed;
        bool evicts;
    } cases[] = {
        {64, 24, true}, {32, 8, true}, {1, 32, true}, {64, 32, true},
        {8, 32, false}, {32, 1, false}, {64, 1, false}, {16, 8, false},
    };
    for (const auto& c : cases) EXPECT_EQ(OptionShouldEvictOption(c.newOption, c.placed), c.evicts) << c.newOption << "/" << c.placed;
}

TEST_F(StatusIndicatorTest, ColumnPlacesInTierOrderAndEvictsOnlyAmongTheFirstPlacedSlots) {
    auto contentView = std::make_shared<tv::TVView>();
    tv::TVView& content = *contentView;
    {
        // Shape style, room for two: unread (slot 0) and attachment (slot 3);
        // replied does not fit, and slot 1 (empty) is all it may look at.
        setShapeStyle(true);
        MessageListStatusIndicatorManager m;
        // Three options for two places. The dot takes y 10 to 20 and the attachment y 25 to 37, so
        // a third could start only at 42, past the column's end at 39.
        m.setIndicatorOptions(1 | 32 | 8);
        m.layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(columnFor(2), content, nullptr);
        EXPECT_EQ(shownSlots(m), (std::vector<int>{0, 3}));
        auto views = m.statusIndicatorViews();
        // There is a view for each tier even if only two of them show. The hidden ones keep their
        // slots, so a slot index still matches the tier list.
        EXPECT_EQ(views.size(), 7u);
        EXPECT_EQ(views[0]->frame(), tv::TVRect(5, 10, 10, 10));  // dot 10 wide, centred in 20
        EXPECT_EQ(views[3]->frame(), tv::TVRect(4, 25, 12, 12)); // after the 5-point gap
        EXPECT_EQ(views[0]->superview().get(), &content);
    }
    {
        // Colour style, room for four: unread, VIP, attachment, replied placed;
        // notify evicts replied (before attachment) and takes its place.
        setShapeStyle(false);
        MessageListStatusIndicatorManager m;
        // Five options for a column with four places. Replied sits in slot 3 and notify in slot 4,
        // so the missing 3 in the result is the eviction.
        m.setIndicatorOptions(1 | 2 | 32 | 8 | 64);
        m.layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(columnFor(4), content, nullptr);
        EXPECT_EQ(shownSlots(m), (std::vector<int>{0, 1, 2, 4}));
        EXPECT_EQ(m.statusIndicatorViews()[4]->image()->name(), "bell-sm-filled");
    }
}

TEST_F(StatusIndicatorTest, NoOptionsHideEveryViewAndLayOutNoRow) {
    auto contentView = std::make_shared<tv::TVView>();
    tv::TVView& content = *contentView;
    MessageListStatusIndicatorManager m;
    // Two indicators are shown first, so that the later layout has something to hide.
    m.setIndicatorOptions(1 | 2);
    m.layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(columnFor(3), content, nullptr);
    EXPECT_EQ(shownSlots(m), (std::vector<int>{0, 1}));
    // Large text is what brings in the row, so it has to be on for the unasked generator to mean
    // anything.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    m.setIndicatorOptions(0);
    bool asked = false;
    m.layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(columnFor(3), content, [&] {
        asked = true;
        return std::optional<tv::TVRect>();
    });
    EXPECT_TRUE(shownSlots(m).empty());
    EXPECT_FALSE(asked);
}

TEST_F(StatusIndicatorTest, LargeTextKeepsOnlyUnreadInTheColumnAndRowsTheOthersFromTheTrailingEdge) {
    compose::MFSetAccessibilityLargeTextEnabled(true);
    auto contentView = std::make_shared<tv::TVView>();
    tv::TVView& content = *contentView;
    MessageListStatusIndicatorManager m;
    m.setIndicatorOptions(1 | 2 | 32);
    // The row rectangle ends at x 172 and is centred on y 60. VIP starts at 172 - 12 = 160,
    // attachment one gap and one width further left at 143, and both at y 60 - 6 = 54.
    m.layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(
        columnFor(3), content, [] { return std::optional<tv::TVRect>(tv::TVRect(100, 50, 72, 20)); });
    auto views = m.statusIndicatorViews();
    EXPECT_EQ(shownSlots(m), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(views[0]->frame().origin.x, 5);
    // VIP then attachment, right to left from x 172, centred on y 60.
    EXPECT_EQ(views[1]->frame(), tv::TVRect(160, 54, 12, 12));
    EXPECT_EQ(views[2]->frame(), tv::TVRect(143, 54, 12, 12));
}

TEST_F(StatusIndicatorTest, MessageViewListsViewsInTierOrderAndKeepsItsCountWhenEmptied) {
    MessageViewStatusIndicatorManager m;
    m.setHidesVIPIndicator(true);
    m.setUseMiniIcons(true);
    // Four options are set but VIP is hidden, so three views remain, still in tier order: unread,
    // replied, muted.
    m.setIndicatorOptions(1 | 2 | 8 | 128);
    m.updateImageViews();
    auto views = m.statusIndicatorImageViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0]->image()->name(), "MFMiniStandaloneIndicatorDot");
    EXPECT_EQ(views[1]->image()->name(), "MFMiniReplyIndicator");
    EXPECT_EQ(views[2]->image()->name(), "bell-mute-sm-outline");
    EXPECT_EQ(views[1]->frame().size, views[1]->image()->size());
    m.setIndicatorOptions(0);
    // The options alone do not change the views; this call brings them up to date. With no options
    // left the three views stay in the list and are hidden, so the count is no sign of what shows.
    m.updateImageViews();
    EXPECT_EQ(m.statusIndicatorImageViewsSize(), 3u);
    for (auto& v : m.statusIndicatorImageViews()) EXPECT_TRUE(v->isHidden());
}

} // namespace
} // namespace tessel::quillon
