// The To, Cc and From badges (texts, shortening, geometry, the process-wide
// cache), the list's text colours, the simple label's shared layout, and
// the reply-all test against the account's own addresses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_simple_label.h"
#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/mf_mail_message_quillon.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_bundle.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {
namespace {

using tv::TVContentSizeCategory;

class RecipientBadgeTest : public ::testing::Test {
protected:
    void SetUp() override { tv::TVScreen::mainScreen().setScale(3); }
    static bool onPixelGrid(double v) { return std::abs(v * 3 - std::round(v * 3)) < 1e-9; }
};

TEST_F(RecipientBadgeTest, TextsByTypeAndTheShortFormWhenTheFullOneDoesNotFit) {
    auto& bundle = gnd::GndBundle::mainBundle();
    struct Case {
        int64_t type;
        double maxWidth;
        std::string text;
    } cases[] = {
        {kMailboxContentViewCellLabelTo, 0, "TO"},
        {kMailboxContentViewCellLabelCc, 0, "CC"},
        {kMailboxContentViewCellLabelFrom, 0, "FROM"},
        {kMailboxContentViewCellLabelTo, 100, "TO"},
        // 6 points of the allowed width are the badge's insets.
        {kMailboxContentViewCellLabelTo, 8, "T"},
        {kMailboxContentViewCellLabelCc, 8, "C"},
        // From has no short form: it is the full label, cut to the width.
        {kMailboxContentViewCellLabelFrom, 8, "FROM"},
        {kMailboxContentViewCellLabelNone, 0, ""},
        {7, 0, ""},
    };
    auto font = MFAddressLabelBadgeFont(TVContentSizeCategory::Large);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " width " << c.maxWidth);
        std::string chosen = "unset";
        auto size = MFAddressLabelBadgeTextSize(c.type, font, &chosen, bundle, c.maxWidth);
        EXPECT_EQ(chosen, c.text);
        if (c.maxWidth > 0) EXPECT_LE(size.width, 1.0 / 6 + c.maxWidth - 6);
    }
}

TEST_F(RecipientBadgeTest, TheBadgeRectangleSitsOnThePixelGridAroundTheCapHeight) {
    for (auto category : {TVContentSizeCategory::Small, TVContentSizeCategory::Large,
                          TVContentSizeCategory::AccessibilityExtraExtraExtraLarge}) {
        SCOPED_TRACE(static_cast<int>(category));
        auto font = MFAddressLabelBadgeFont(category);
        EXPECT_TRUE(font.isBold());
        double c = font.capHeight();
        double inset = std::round(std::min((c * 23 / 11 - c) / 2, 5.0) * 3) / 3;
        auto rect = MFAddressLabelBadgeRect(font, 10.2);
        EXPECT_EQ(rect.origin.x, 0);
        EXPECT_EQ(rect.origin.y, 0);
        EXPECT_TRUE(onPixelGrid(rect.size.width));
        EXPECT_TRUE(onPixelGrid(rect.size.height));
        EXPECT_NEAR(rect.size.width, 10.2 + 2 * inset, 1.0 / 6 + 1e-9);
        EXPECT_NEAR(rect.size.height, 2 * inset + c, 1.0 / 6 + 1e-9);
    }
    // Larger text makes larger badges.
    EXPECT_GT(MFAddressLabelBadgeWidth(kMailboxContentViewCellLabelTo, TVContentSizeCategory::AccessibilityLarge, 0),
              MFAddressLabelBadgeWidth(kMailboxContentViewCellLabelTo, TVContentSizeCategory::Large, 0));
}

TEST_F(RecipientBadgeTest, BadgesWithoutAWidthLimitAreMadeOncePerTypeAndTextSize) {
    auto& bundle = gnd::GndBundle::mainBundle();
    auto red = tv::TVColor::redColor();
    auto blue = tv::TVColor::systemBlueColor();
    auto first = MFAddressLabelBadgeImage(kMailboxContentViewCellLabelCc, TVContentSizeCategory::ExtraLarge, bundle,
                                          red, 0);
    ASSERT_TRUE(first);
    auto again = MFAddressLabelBadgeImage(kMailboxContentViewCellLabelCc, TVContentSizeCategory::ExtraLarge, bundle,
                                          blue, 0);
    EXPECT_EQ(again, first);
    auto* badge = dynamic_cast<MFAddressLabelBadge*>(again.get());
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->fillColor(), red); // the colour is not part of the key
    EXPECT_EQ(badge->text(), "CC");
    EXPECT_GE(badge->cornerRadius(), 2);
    EXPECT_LE(badge->cornerRadius(), 4);
    EXPECT_DOUBLE_EQ(badge->size().width,
                     MFAddressLabelBadgeWidthInBundle(kMailboxContentViewCellLabelCc, TVContentSizeCategory::ExtraLarge,
                                                      bundle, 0));
    // Another text size is another badge.
    EXPECT_NE(MFAddressLabelBadgeImage(kMailboxContentViewCellLabelCc, TVContentSizeCategory::Small, bundle, red, 0),
              first);
    // A width limit is never cached, and may shorten the text.
    auto narrow1 = MFAddressLabelBadgeImage(kMailboxContentViewCellLabelTo, TVContentSizeCategory::ExtraLarge, bundle,
                                            red, 8);
    auto narrow2 = MFAddressLabelBadgeImage(kMailboxContentViewCellLabelTo, TVContentSizeCategory::ExtraLarge, bundle,
                                            red, 8);
    ASSERT_TRUE(narrow1 && narrow2);
    EXPECT_NE(narrow1, narrow2);
    EXPECT_EQ(dynamic_cast<MFAddressLabelBadge*>(narrow1.get())->text(), "T");
    // Unknown types give no badge, cached or not.
    for (int64_t type : {int64_t(0), int64_t(4), int64_t(-1)}) {
        EXPECT_FALSE(MFDefaultAddressLabelBadgeImage(type, std::nullopt, 0));
        EXPECT_FALSE(MFDefaultAddressLabelBadgeImage(type, std::nullopt, 0));
        EXPECT_FALSE(MFDefaultAddressLabelBadgeImage(type, std::nullopt, 20));
    }
    // The list's default: the transparent light grey at the user's text size.
    auto def = MFDefaultAddressLabelBadgeImage(kMailboxContentViewCellLabelFrom, std::nullopt, 0);
    ASSERT_TRUE(def);
    EXPECT_EQ(dynamic_cast<MFAddressLabelBadge*>(def.get())->fillColor(),
              TVColorQuillon::mailTransparentLightGrayColor());
}

TEST(ListTextColorsTest, BlendsTowardWhite) {
    struct Case {
        float fraction, r, g, b;
        double expect; // every component
    } cases[] = {
        {0, 0, 0, 0, 0},
        {1, 12, 200, 7, 1},
        {0.5, 0, 0, 0, 127.5 / 255},
        {0, 142, 142, 142, 142.0 / 255},
        {0.25, 255, 255, 255, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        auto color = MFColorTowardWhite(c.fraction, c.r, c.g, c.b);
        EXPECT_NEAR(color.red, c.expect, 1e-6);
        EXPECT_NEAR(color.green, c.expect, 1e-6);
        EXPECT_NEAR(color.blue, c.expect, 1e-6);
        EXPECT_EQ(color.alpha, 1);
    }
    EXPECT_EQ(MFBlackColorTowardWhite(0), tv::TVColor::blackColor());
    auto gray = MFDefaultGrayTextColor();
    EXPECT_EQ(gray.red, double(0.5568627715110779f));
    EXPECT_EQ(gray.red, gray.blue);
    EXPECT_NEAR(MFGrayColorTowardWhite(0.5f).red, (255 - 0.5 * 113) / 255, 1e-6);
}

std::shared_ptr<tv::TVAttributedString> text(std::string s, double size = 15) {
    return std::make_shared<tv::TVAttributedString>(std::move(s), tv::TVTextAttributes{tv::TVFont::systemFontOfSize(size)});
}

TEST(SimpleLabelTest, MeasuringAndDrawingShareOneLayoutUntilTheTextChanges) {
    auto label = std::make_shared<MFSimpleLabel>();
    label->setAttributedText(text("Quarterly figures for the board"));
    tv::TVRect bounds{{4, 2}, {300, 40}};
    auto rect = label->textRectForBounds(bounds);
    EXPECT_EQ(rect.origin.x, 4);
    EXPECT_GT(rect.size.width, 0);
    auto lines = label->drawTextInRect(bounds);
    EXPECT_EQ(lines, (std::vector<std::string>{"Quarterly figures for the board"}));
    EXPECT_EQ(label->layoutPasses(), 1u);
    EXPECT_EQ(label->text(), "Quarterly figures for the board");
    // An equal text keeps the layout; a different one drops it.
    label->setAttributedText(text("Quarterly figures for the board"));
    EXPECT_TRUE(label->layout());
    label->drawTextInRect(bounds);
    EXPECT_EQ(label->layoutPasses(), 1u);
    label->setAttributedText(text("Something else"));
    EXPECT_FALSE(label->layout());
    label->drawTextInRect(bounds);
    EXPECT_EQ(label->layoutPasses(), 2u);
    label->setAttributedText(nullptr);
    EXPECT_FALSE(label->layout());
    EXPECT_EQ(label->textRectForBounds(bounds).size.width, 0);
}

TEST(SimpleLabelTest, HostileTextStaysInsideItsLines) {
    // Over-long words, line ends and direction overrides.
    std::string cases[] = {
        std::string(400, 'W'),
        "line one\nline two\r\nline three\tand\x01more",
        "\xE2\x80\xAE" "evil override subject " + std::string(50, 'x'),
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(s.substr(0, 20));
        const tv::TVFont font = tv::TVFont::systemFontOfSize(15);
        auto label = std::make_shared<MFSimpleLabel>();
        label->setAttributedText(text(s));
        tv::TVRect bounds{{0, 0}, {120, 40}};
        auto rect = label->textRectForBounds(bounds);
        EXPECT_LE(rect.size.width, 120);
        EXPECT_LE(rect.size.height, 40);
        auto lines = label->drawTextInRect(bounds);
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.size(), size_t(40 / font.lineHeight()));
        for (const auto& line : lines) {
            EXPECT_LE(font.widthOfText(line), 120);
            EXPECT_EQ(line.find('\n'), std::string::npos);
        }
    }
}

class ReplyAllTest : public ::testing::Test {
protected:
    void SetUp() override {
        mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, "acct"},
                                        {mail::MailAccountIsActive, "1"},
                                        {mail::MailAccountHostname, "mail.example.net"},
                                        {mail::MFMailAccountUsername, "me"},
                                        {mail::MailAccountEmailAddresses, "me@example.org,Me@Alias.example"},
                                        {mail::MailAccountTypeKey, "IMAPAccount"}};
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::MailAccount::accountWithProperties(p)}).ok());
    }
    void TearDown() override { quillon::testing::forgetMailAccounts(); }
    static std::shared_ptr<mail::MFMailMessage> message(const std::string& headers) {
        std::string t = headers + "Subject: s\r\n\r\nbody\r\n";
        return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(t.begin(), t.end()));
    }
};

TEST_F(ReplyAllTest, TheAccountsOwnAddressesDoNotCount) {
    struct Case {
        const char* headers;
        bool canReplyAll;
    } cases[] = {
        {"From: Ann <ann@example.com>\r\nTo: me@example.org\r\n", false},
        {"From: Ann <ann@example.com>\r\nTo: me@example.org, bob@example.com\r\n", true},
        {"From: Ann <ann@example.com>\r\nTo: ME@example.org\r\nCc: me@alias.example\r\n", false},
        {"From: Ann <ann@example.com>\r\nTo: me@example.org\r\nCc: Carl <carl@example.com>\r\n", true},
        // The same address twice is one address.
        {"From: ann@example.com\r\nTo: Ann <ANN@example.com>\r\n", false},
        {"From: me@example.org\r\nTo: a@example.com, b@example.com\r\n", true},
        {"To: me@example.org\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        auto m = message(c.headers);
        ASSERT_TRUE(m);
        // A message outside any mailbox is checked against the delivery account.
        EXPECT_EQ(MFMailMessageQuillon::canReplyAll(*m), c.canReplyAll);
    }
}

} // namespace
} // namespace tessel::quillon
