// The mailbox list: favourites, then each account's mailboxes, and a
// selected mailbox shown in the message list it pushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

TEST(MailboxPicker, ShowsAccountsAndTheirMailboxesAndPushesTheSelectedMailbox) {
    runloop::RunLoop::setMainThread();
    mail::MailAccount::resetForTesting();
    FavoritesManager::resetSharedInstanceForTesting();
    auto work = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                          {mail::MailAccountUniqueIdKey, "work"},
                                                          {mail::MFMailAccountDescription, "Work"},
                                                          {mail::MailAccountIsActive, "1"},
                                                          {mail::MailAccountHostname, "imap.invalid"},
                                                          {mail::MFMailAccountUsername, "user"}});
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    library->mailboxUidForAccountPath("work", "Projects", mail::kMFMailboxTypeOrdinary);
    library->mailboxUidForAccountPath("work", "INBOX", mail::kMFMailboxTypeInbox);

    auto picker = MailboxPickerController::initWithAccountsProvider(nullptr);
    auto nav = tv::TVNavigationController::create(picker);
    picker->loadViewIfNeeded();
    auto table = picker->tableView();
    table->reloadData();
    ASSERT_EQ(table->numberOfSections(), 2);
    // With one account All Inboxes is not shown: the account's inbox and
    // the VIP smart mailbox are the favourites a first start makes.
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(picker->tableViewTitleForHeaderInSection(*table, 1), "Work");
    ASSERT_EQ(table->numberOfRowsInSection(1), 2);
    auto row = [&](int64_t section, int64_t r) {
        return picker->tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(r, section))
            ->textLabel()
            ->text();
    };
    EXPECT_EQ(row(0, 0), "Inbox");
    EXPECT_EQ(row(0, 1), "VIP");
    EXPECT_EQ(row(1, 0), "Inbox"); // the inbox first
    EXPECT_EQ(row(1, 1), "Projects");

    picker->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(1, 1));
    auto content = picker->mailboxContentViewController();
    ASSERT_EQ(content->mailboxes().size(), 1u);
    EXPECT_EQ(content->mailboxes()[0]->path(), "Projects");
    EXPECT_EQ(nav->topViewController(), content);
    EXPECT_EQ(content->title(), "Projects");

    // The combined inbox replaces what the list shows, over every account.
    picker->selectCombinedInboxWithFavoriteItemAnimated(nullptr, false);
    ASSERT_EQ(content->mailboxes().size(), 1u);
    EXPECT_EQ(content->mailboxes()[0]->type(), mail::kMFMailboxTypeInbox);
    EXPECT_EQ(picker->selectedAccounts().size(), 1u);
}

} // namespace
} // namespace tessel::quillon
