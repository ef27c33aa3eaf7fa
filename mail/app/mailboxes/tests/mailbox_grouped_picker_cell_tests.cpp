// The compact mailbox row of the editing screens: level and name from the
// change manager, the 12-point offset except at top level or for a root
// mailbox, the indentation of the text, large text and right to left.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "mail/app/mailboxes/mailbox_grouped_picker_table_cell.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mail_account_image.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {
namespace {

using testing::addMailboxes;
using testing::mailboxAt;

class GroupedPickerCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
        addMailboxes("work", {"INBOX", "Projects", "Projects/2026"});
        // An inbox the server lists under other mailboxes.
        mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath("work", "Projects/2026/Eingang",
                                                                               mail::kMFMailboxTypeInbox);
        // The levels come from the account's tree as the lists last computed it.
        MailChangeManager::sharedChangeManager()->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
            work, true, nullptr, nullptr);
    }
    void TearDown() override { compose::MFSetAccessibilityLargeTextEnabled(false); }
    std::shared_ptr<MailMailboxGroupedPickerTableCell> row(const mail::MFMailboxUidRef& mailbox, bool top = false,
                                                          bool rtl = false) {
        auto cell = MailboxGroupedPickerTableCell::initWithStyleReuseIdentifier<MailMailboxGroupedPickerTableCell>(
            tv::TVTableViewCellStyle::Default, "Grouped");
        cell->setAlwaysDisplayAsTopLevel(top);
        cell->setRightToLeft(rtl);
        cell->setMailbox(mailbox);
        cell->setFrame({{0, 0}, {390, 44}});
        cell->layoutIfNeeded();
        return cell;
    }
    mail::MailAccountRef work;
};

TEST_F(GroupedPickerCellTest, LevelsNamesAndOffsets) {
    struct Case {
        const char* name;
        mail::MFMailboxUidRef mailbox;
        bool top;
        uint32_t level;
        double textX;
        std::string title;
    };
    auto root = std::make_shared<mail::MFMailboxUid>(0, "work", "", kMailboxTypeRoot);
    const Case cases[] = {
        {"a folder at level 2", mailboxAt("work", "Projects/2026"), false, 1, 12 + 55 + 31, "2026"},
        {"a nested inbox",
         mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath("work", "Projects/2026/Eingang",
                                                                                mail::kMFMailboxTypeInbox, false),
         false, 0, 12 + 55, "Inbox"},
        {"the top-level row of the editor", mailboxAt("work", "Projects/2026"), true, 0, 55, "2026"},
        {"a root mailbox", root, false, 0, 55, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cell = row(c.mailbox, c.top);
        EXPECT_EQ(cell->level(), c.level);
        EXPECT_DOUBLE_EQ(cell->textLabel()->frame().origin.x, c.textX);
        EXPECT_DOUBLE_EQ(cell->separatorMargin(), c.textX);
        if (!c.title.empty()) EXPECT_EQ(cell->textLabel()->text(), c.title);
        ASSERT_TRUE(cell->mailboxIcon());
        // The root stands for an account that names no image.
        EXPECT_EQ(cell->mailboxIcon()->image() != nullptr, c.mailbox != root);
    }
    EXPECT_TRUE(row(root)->isRootMailbox());
}

// A root mailbox shows its account's image: a Gmail account's own picture
// from the application's bundle, in the 29-point icon rendering, centred
// on the level-0 inset; an account naming none shows no image.
TEST_F(GroupedPickerCellTest, ARootMailboxShowsTheImageOfItsAccount) {
    auto gmail = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "GmailAccount"},
                                                           {mail::MailAccountUniqueIdKey, "mine"},
                                                           {mail::MFMailAccountDescription, "Mine"},
                                                           {mail::MailAccountIsActive, "1"},
                                                           {mail::MailAccountHostname, "imap.invalid"},
                                                           {mail::MFMailAccountUsername, "mine"}});
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, gmail}).ok());
    auto cell = row(std::make_shared<mail::MFMailboxUid>(0, "mine", "", kMailboxTypeRoot));
    ASSERT_TRUE(cell->mailboxIcon());
    auto image = cell->mailboxIcon()->image();
    ASSERT_TRUE(image) << "the bundle's " << mail::GmailAccount::kIconString << ".png";
    EXPECT_EQ(image->size().width, 29);
    const auto frame = cell->mailboxIcon()->frame();
    EXPECT_EQ(frame.size.width, 29);
    EXPECT_EQ(frame.size.height, 29);
    EXPECT_DOUBLE_EQ(frame.origin.x, std::round(MFMailboxSeparatorInsetForLevel(0) - 29.0 / 2));
    EXPECT_DOUBLE_EQ(frame.origin.y, std::round((cell->contentView()->frame().height() - 29) / 2));
    // Drawn: the picture's red inside the icon, its corner cut away.
    auto picture = tv::TVBitmapImageOfView(*cell->mailboxIcon(), 2);
    ASSERT_TRUE(picture);
    auto inside = picture->pixelColor(6, 29);
    EXPECT_GT(inside.red, 0.7);
    EXPECT_LT(inside.green, 0.4);
    EXPECT_LT(picture->pixelColor(0, 0).alpha, 0.1) << "the rounded corner";

    auto plain = row(std::make_shared<mail::MFMailboxUid>(0, "work", "", kMailboxTypeRoot));
    EXPECT_FALSE(plain->mailboxIcon()->image()) << "an IMAP account names no image";
}

// The account image: one account naming an image of the bundle; kept by
// name, and a name the bundle lacks is looked up once.
TEST_F(GroupedPickerCellTest, AccountImagesAreReadOncePerName) {
    const auto dir = tessel::testing::testRoot() / "account-image";
    std::filesystem::create_directories(dir);
    gnd::GndBundle bundle(dir);
    auto picture = tv::TVBitmapImage::blank(58, 58, 2);
    ASSERT_TRUE(tv::TVWriteBitmapPNG(*picture, dir / "PickerCellTestIcon.png"));
    auto named = [](const std::string& id, const std::string& icon) {
        return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                         {mail::MailAccountUniqueIdKey, id},
                                                         {mail::MailAccountIconString, icon}});
    };
    auto drawn = named("drawn", "PickerCellTestIcon");
    auto missing = named("missing", "PickerCellTestMissingIcon");
    auto image = accountImageForAccountsBundle({drawn}, bundle);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 29) << "the settings icon format";
    EXPECT_EQ(accountImageForAccountsBundle({drawn}, bundle), image) << "the same image object for the same name";
    EXPECT_EQ(accountImageForAccountsBundle({named("other", "PickerCellTestIcon")}, bundle), image);
    EXPECT_FALSE(accountImageForAccountsBundle({drawn, missing}, bundle)) << "several accounts have no one image";
    EXPECT_FALSE(accountImageForAccountsBundle({}, bundle));
    EXPECT_FALSE(accountImageForAccountsBundle({work}, bundle)) << "an account naming no image";
    EXPECT_FALSE(accountImageForAccountsBundle({missing}, bundle));
    ASSERT_TRUE(tv::TVWriteBitmapPNG(*picture, dir / "PickerCellTestMissingIcon.png"));
    EXPECT_FALSE(accountImageForAccountsBundle({missing}, bundle)) << "a missing image is looked up once";
    EXPECT_FALSE(accountImageForAccountsBundle({named("climber", "../PickerCellTestIcon")}, bundle))
        << "a name is a file of the bundle, never a path";
}

TEST_F(GroupedPickerCellTest, AGenericFolderAtLevelTwoStands128PointsIn) {
    addMailboxes("work", {"Projects/2026/Q1"});
    MailChangeManager::sharedChangeManager()->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
        work, true, nullptr, nullptr);
    auto cell = row(mailboxAt("work", "Projects/2026/Q1"));
    EXPECT_EQ(cell->level(), 2u);
    EXPECT_DOUBLE_EQ(cell->textLabel()->frame().origin.x, 128);
}

TEST_F(GroupedPickerCellTest, LargeTextDropsTheIconAndAllowsTwoLines) {
    auto cell = row(mailboxAt("work", "Projects"));
    ASSERT_TRUE(cell->mailboxIcon()->image());
    // The row hears of the new text size itself.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    bool followed = runloop::RunLoop::main().runUntil([&] { return cell->textLabel()->numberOfLines() == 2; },
                                                      std::chrono::seconds(10));
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    ASSERT_TRUE(followed);
    EXPECT_FALSE(cell->mailboxIcon()->image());
    cell->setMailbox(mailboxAt("work", "Projects/2026"));
    EXPECT_FALSE(cell->mailboxIcon()->image()) << "no icon for mailboxes shown afterwards";
}

TEST_F(GroupedPickerCellTest, RightToLeftMirrorsIconAndTextAndKeepsTheSeparatorMargin) {
    auto ltr = row(mailboxAt("work", "Projects/2026"));
    auto rtl = row(mailboxAt("work", "Projects/2026"), false, true);
    const double width = rtl->contentView()->frame().width();
    auto l = ltr->textLabel()->frame(), r = rtl->textLabel()->frame();
    EXPECT_DOUBLE_EQ(r.origin.x, width - l.origin.x - l.width());
    auto li = ltr->mailboxIcon()->frame(), ri = rtl->mailboxIcon()->frame();
    EXPECT_DOUBLE_EQ(ri.origin.x, width - li.origin.x - li.width());
    EXPECT_DOUBLE_EQ(rtl->separatorMargin(), ltr->separatorMargin());
}

} // namespace
} // namespace tessel::quillon
