// The compact mailbox row of the editing screens: level and name from the
// change manager, the 12-point offset except at top level or for a root
// mailbox, the indentation of the text, large text and right to left.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mail/app/mailboxes/mailbox_grouped_picker_table_cell.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mail_change_manager.h"
#include "platform/composesheet/mf_accessibility.h"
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
        EXPECT_TRUE(cell->mailboxIcon()->image());
    }
    EXPECT_TRUE(row(root)->isRootMailbox());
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
