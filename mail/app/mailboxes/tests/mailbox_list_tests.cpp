// One account's mailbox list: the rows as a person sees them (specials on
// top in their fixed order, folders indented by level, pending edits
// applied), the load throttle shared by all lists, listing changes coalesced
// into one load, disabled mailboxes and selection into the message list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/mailboxes/mailbox_editing_controller.h"
#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_operations.h"
#include "mail/app/conversation/compose_button_item.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing::addMailboxes;
using testing::mailboxAt;
using testing::rowsText;

// The paths come in an order that matches no screen order: Q1 stands before both of its parents
// and INBOX near the end, so a list that merely kept this order would fail. Lower-case avocado and
// the ç in Reçus put the name sorting to the test. The load tests also use the size, 12, as their
// starting count.
const std::vector<std::string> kWorkMailboxes = {"Projects/2026/Q1", "Archive", "Trash", "Projects", "Junk", "Sent",
                                                 "Projects/2026", "Drafts", "INBOX", "Zeitplan", "avocado", "Reçus"};

// One registered account with the mailboxes above. Tests show its list through shownList, or build
// their own navigation stack in nav and window when the list must not be the root.
class MailboxListTest : public ::testing::Test {
protected:
    // Old screen state is cleared before the account is made. The fatal assertion matters here:
    // when it fails in SetUp, gtest skips the test body, so no test runs without its account.
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work}).ok());
        addMailboxes("work", kWorkMailboxes);
    }
    // Makes a fresh list the root of a new stack and puts it in a window. Each call replaces nav
    // and window, so a test that calls it again, as the table of cases does, only has the newest
    // list on screen.
    std::shared_ptr<MailboxListViewControllerMail> shownList() {
        auto list = MailboxListViewControllerMail::initWithAccount(work);
        nav = tv::TVNavigationController::create(list);
        window = std::make_unique<testing::ScreenWindow>(nav);
        return list;
    }
    // These tests hold no favourites manager of their own, so an empty reference is handed over.
    void TearDown() override {
        FavoritesManagerRef none;
        testing::releaseFavorites(none);
    }
    // Members are destroyed in reverse order after TearDown: the window first, then the navigation
    // controller it shows, then the account.
    mail::MailAccountRef work;
    tv::TVNavigationControllerPtr nav;
    std::unique_ptr<testing::ScreenWindow> window;
};

// The expected text has one line per mailbox, with two spaces for each level and only the last
// part of the path, so Projects/2026/Q1 becomes four spaces and Q1. INBOX is shown as Inbox.
// Ordinary folders sort without regard to case, which is why avocado comes before Projects.
constexpr const char* kWorkRows =
    "Inbox\n"
    "Drafts\n"
    "Sent\n"
    "Junk\n"
    "Trash\n"
    "Archive\n"
    "avocado\n"
    "Projects\n"
    "  2026\n"
    "    Q1\n"
    "Reçus\n"
    "Zeitplan\n";

// One row of the table test. The prepare step runs before the list is created, so the list's first
// load already meets the pending edits or the text setting; rows is then compared with the whole
// text of the list.
struct ListCase {
    const char* name;
    std::function<void(MailboxListTest&)> prepare;
    const char* rows;
};

// All cases share one fixture and one account, and the stored mailboxes are never reset between
// them. Each case therefore has to undo what it changed before the next one starts.
TEST_F(MailboxListTest, RowsOverATableOfCases) {
    auto manager = MailChangeManager::sharedChangeManager();
    const std::vector<ListCase> cases = {
        {"one account", [](MailboxListTest&) {}, kWorkRows},
        {"pending rename and removal",
         [manager](MailboxListTest&) {
             // Pausing comes before the changes are added, so they stay pending and the list has
             // to apply them itself on top of the stored mailboxes.
             manager->pause();
             // Zeitplan is the last row; as Agenda it moves up to stand before avocado.
             manager->addChange(MailMailboxChangeSet::initWithOperation(
                 MCSRenameMailboxOperation::initWithMailboxToRenameToName(mailboxAt("work", "Zeitplan"), "Agenda")));
             // Only Projects/2026 is named, yet Q1 disappears as well, leaving 10 rows of the 12.
             manager->addChange(MailMailboxChangeSet::initWithOperation(
                 MCSDeleteMailboxOperation::initWithMailboxToDelete(mailboxAt("work", "Projects/2026"))));
         },
         // The renamed folder sorts under its new name; the removed one goes with its children.
         "Inbox\nDrafts\nSent\nJunk\nTrash\nArchive\nAgenda\navocado\nProjects\nReçus\n"},
        {"pending move",
         [manager](MailboxListTest&) {
             manager->pause();
             // The folder goes from level 0 to level 2, so its row gains four spaces and sorts
             // before its new sibling Q1. The number of rows stays 12.
             manager->addChange(MailMailboxChangeSet::initWithOperation(MCSMoveMailboxOperation::initWithMailboxToMoveToParent(
                 mailboxAt("work", "avocado"), mailboxAt("work", "Projects/2026"))));
         },
         "Inbox\nDrafts\nSent\nJunk\nTrash\nArchive\nProjects\n  2026\n    avocado\n    Q1\nReçus\nZeitplan\n"},
        {"large text", [](MailboxListTest&) { compose::MFSetAccessibilityLargeTextEnabled(true); }, kWorkRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The throttle is shared by all lists, so the load made for the previous case would
        // otherwise still count against this one.
        MailboxListViewControllerBase::resetLoadThrottleForTesting();
        c.prepare(*this);
        auto list = shownList();
        EXPECT_EQ(rowsText(*list), c.rows) << window->dump();
        if (std::string(c.name) == "large text") {
            // With large text the method gives no height at all, in contrast to the fixed default
            // height of the other cases. The rows themselves read the same.
            EXPECT_FALSE(list->tableViewHeightForRowAtIndexPath(*list->tableView(), tv::TVIndexPath::indexPathForRowInSection(0, 0)));
            // The setting is global and would otherwise reach the tests that run after this one.
            compose::MFSetAccessibilityLargeTextEnabled(false);
        } else {
            EXPECT_EQ(list->tableViewHeightForRowAtIndexPath(*list->tableView(), tv::TVIndexPath::indexPathForRowInSection(0, 0)),
                      MailboxTableCell::defaultRowHeight());
        }
        if (std::string(c.name) == "one account") window->pictures("quillon/mailbox-list");
        // Pending edits stay out of the next case.
        if (manager->pauseCount() > 0) {
            // Only the two cases that paused the manager get here, so this one resume balances one
            // pause. Waiting for idle keeps the next list from being built while the manager is
            // still at work.
            manager->pendingChanges();
            manager->resume();
            manager->waitUntilIdle(30);
        }
    }
}

TEST_F(MailboxListTest, UnforcedLoadsAreThrottledAcrossListsAndForcedOnesAlwaysLoad) {
    auto first = shownList();
    ASSERT_EQ(first->sortedMailboxes().size(), kWorkMailboxes.size());
    // Nothing is posted for the new folder, so a list learns of it only by loading again: 12 rows
    // mean no load took place, 13 mean one did.
    addMailboxes("work", {"Later"});
    auto second = MailboxListViewControllerMail::initWithAccount(work);
    second->loadMailboxesForcibly(false); // nothing shown yet: loads
    EXPECT_EQ(second->sortedMailboxes().size(), kWorkMailboxes.size() + 1);
    // This list already shows rows, and the second list has just loaded, so the call is skipped
    // and the count stays 12.
    first->loadMailboxesForcibly(false); // within 5 s of the last load of any list
    EXPECT_EQ(first->sortedMailboxes().size(), kWorkMailboxes.size());
    // The notification forces a load despite the throttle. The load happens during the post, since
    // the count is checked without running the main loop.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MVMailboxListHasPendingChangesNotification);
    EXPECT_EQ(first->sortedMailboxes().size(), kWorkMailboxes.size() + 1);
}

TEST_F(MailboxListTest, ABurstOfListingChangesMakesOneLoadAndOnlyForItsAccount) {
    auto list = shownList();
    // Stored before any notification, so that any load, even a wrong one, would show as 13 rows
    // instead of 12.
    addMailboxes("work", {"Burst"});
    auto inbox = mailboxAt("work", "INBOX");
    auto post = [](const mail::MFMailboxUidRef& object) {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kAccountMailboxListingDidChange, object.get());
    };
    // Another account's change loads nothing.
    addMailboxes("other", {"INBOX"});
    post(mailboxAt("other", "INBOX"));
    // The condition never holds, so the loop runs for the full 500 ms and gives a wrongly
    // scheduled load time to show itself.
    runloop::RunLoop::main().runUntil([] { return false; }, 500ms);
    EXPECT_EQ(list->sortedMailboxes().size(), kWorkMailboxes.size());

    // The loop does not run between the posts and the next check, so the count is still 12 there;
    // it reaches 13 only once the delayed load has had its turn.
    for (int i = 0; i < 3; ++i) post(inbox);
    EXPECT_EQ(list->sortedMailboxes().size(), kWorkMailboxes.size()) << "the load waits for the burst to end";
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->sortedMailboxes().size() == kWorkMailboxes.size() + 1; }, 10s));
}

TEST_F(MailboxListTest, AVanishedSelectedFolderPopsBackAndEmptiesTheMessageList) {
    auto list = shownList();
    auto projects = mailboxAt("work", "Projects");
    auto row = list->indexPathForMailbox(projects);
    ASSERT_TRUE(row);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), *row);
    auto content = list->mailboxContentViewController();
    ASSERT_EQ(nav->topViewController(), content);
    ASSERT_EQ(content->mailboxes().size(), 1u);

    // The server no longer lists the folder.
    ASSERT_TRUE(mail::MFMailMessageLibrary::defaultInstance()->removeMailbox(*projects));
    auto info = prim::Dictionary::make();
    auto old = prim::Array::make();
    // The folder's URL is among the old children and the new children are empty; the difference
    // between the two tells which mailbox is gone. The post itself carries no object.
    old->append(prim::String::make(projects->URLString()));
    info->set(kAccountMailboxListingOldChildrenKey, old);
    info->set(kAccountMailboxListingNewChildrenKey, prim::Array::make());
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kAccountMailboxListingDidChange, nullptr, info);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return nav->topViewController() == list; }, 10s));
    // Popping back and dropping the row are waited for separately, because both happen later on
    // the run loop. The content controller stays alive through the local reference and can still
    // be checked after the pop.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->indexPathForMailbox(projects); }, 10s));
    EXPECT_FALSE(list->selectedMailbox());
    EXPECT_TRUE(content->mailboxes().empty());
}

TEST_F(MailboxListTest, DisabledMailboxesAndTypesIgnoreTapsButTheSelectedRowStaysEnabled) {
    auto list = shownList();
    auto projects = mailboxAt("work", "Projects");
    auto inbox = mailboxAt("work", "INBOX");
    // Selecting the inbox opens it; the list is shown again.
    list->setSelectedMailbox(inbox);
    // Going back keeps the inbox selected, which is the state the disabling below has to respect.
    nav->popToViewControllerAnimated(list, false);
    list->disableMailboxes({projects});
    // The inbox type is disabled too, but its row is the selected one and stays enabled; Trash
    // shows the normal effect of disabling a type.
    list->disableMailboxTypes({mail::kMFMailboxTypeInbox, mail::kMFMailboxTypeTrash});
    auto rows = rowsText(*list);
    EXPECT_NE(rows.find("Inbox\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Trash (disabled)\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Projects (disabled)\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("  2026\n"), std::string::npos) << "only the folder itself is disabled";

    // A tap on the disabled parent leaves the stack as it was, while the same tap on its child
    // below opens the message list.
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), *list->indexPathForMailbox(projects));
    EXPECT_EQ(nav->topViewController(), list);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), *list->indexPathForMailbox(mailboxAt("work", "Projects/2026")));
    EXPECT_EQ(nav->topViewController(), list->mailboxContentViewController());
}

TEST_F(MailboxListTest, EditModeOpensNothingForTheInboxAndShowsTheNewMailboxButton) {
    auto list = shownList();
    // The account edits mailboxes: its list offers Edit, which enters edit mode.
    auto edit = list->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit, list->editButtonItem());
    EXPECT_EQ(edit->title(), "Edit");
    edit->press();
    ASSERT_TRUE(list->isEditing());
    EXPECT_EQ(edit->title(), "Done");
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), *list->indexPathForMailbox(mailboxAt("work", "INBOX")));
    EXPECT_EQ(nav->topViewController(), list);
    ASSERT_EQ(list->toolbarItems().size(), 2u);
    EXPECT_EQ(list->toolbarItems()[1]->title(), "New Mailbox");
    edit->press();
    EXPECT_FALSE(list->isEditing());
    // Outside edit mode: the status bar's item between flexible spaces, compose last on a phone.
    ASSERT_EQ(list->toolbarItems().size(), 5u);
    EXPECT_EQ(list->toolbarItems()[2], MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem());
    EXPECT_TRUE(std::dynamic_pointer_cast<ComposeButtonItem>(list->toolbarItems()[4]));
}

// The navigation controller's bar shows the list's own items, not those of
// the screen under it: the status bar's item between flexible spaces and
// compose last on a phone; in edit mode the New Mailbox button; back on top
// after its message list, its items again.
TEST_F(MailboxListTest, TheBarShowsTheListsItemsAndFollowsEditMode) {
    auto under = std::make_shared<tv::TVViewController>();
    nav = tv::TVNavigationController::create(under);
    nav->setToolbarHidden(false);
    window = std::make_unique<testing::ScreenWindow>(nav);
    const auto underItem = tv::TVBarButtonItem::itemWithTitle("Under", tv::TVBarButtonItemStyle::Plain, nullptr);
    // The item is put straight on the shared toolbar, so it would still be there if the pushed
    // list failed to bring its own items.
    nav->toolbar()->setItems({underItem});
    auto list = MailboxListViewControllerMail::initWithAccount(work);
    nav->pushViewControllerAnimated(list, false);
    window->layout();
    const auto& bar = nav->toolbar()->items();
    ASSERT_EQ(bar.size(), 5u);
    EXPECT_EQ(bar, list->toolbarItems());
    EXPECT_EQ(bar[2], MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem());
    EXPECT_TRUE(std::dynamic_pointer_cast<ComposeButtonItem>(bar[4]));
    // Copied, so that later checks compare with the first five items whatever the toolbar holds by
    // then. The items are shared pointers, so equality means the very same objects and not merely
    // similar ones.
    const auto defaults = bar;

    list->setEditingAnimated(true, false);
    ASSERT_EQ(nav->toolbar()->items().size(), 2u);
    EXPECT_EQ(nav->toolbar()->items()[1]->title(), "New Mailbox");
    list->setEditingAnimated(false, false);
    EXPECT_EQ(nav->toolbar()->items(), defaults) << "the same items again";

    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), *list->indexPathForMailbox(mailboxAt("work", "INBOX")));
    ASSERT_EQ(nav->topViewController(), list->mailboxContentViewController());
    nav->popViewControllerAnimated(false);
    window->layout();
    EXPECT_EQ(nav->toolbar()->items(), defaults);
    EXPECT_FALSE(nav->isToolbarHidden());
}

// In edit mode the table takes a tap on a row: a folder that may be edited
// opens its editor.
TEST_F(MailboxListTest, ATapOnAFolderInEditModeOpensItsEditor) {
    auto list = shownList();
    list->setEditingAnimated(true, false);
    ASSERT_TRUE(list->tableView()->isEditing());
    // The tap goes through the table instead of calling the picker-side method directly, so the
    // test also fails if the table refuses selection while editing.
    list->tableView()->userSelectRowAtIndexPath(*list->indexPathForMailbox(mailboxAt("work", "Projects")));
    EXPECT_TRUE(std::dynamic_pointer_cast<MailboxEditingController>(nav->topViewController()));
}

// A list taken off its stack gives its view back, and its toolbar with it;
// shown again, it makes both afresh.
TEST_F(MailboxListTest, AListTakenOffItsStackUnloadsItsViewAndToolbar) {
    nav = tv::TVNavigationController::create(std::make_shared<tv::TVViewController>());
    window = std::make_unique<testing::ScreenWindow>(nav);
    auto list = MailboxListViewControllerMail::initWithAccount(work);
    nav->pushViewControllerAnimated(list, false);
    window->layout();
    ASSERT_EQ(list->toolbarItems().size(), 5u);
    const auto table = list->tableView();
    nav->popViewControllerAnimated(false);
    window->layout();
    EXPECT_FALSE(list->isViewLoaded());
    EXPECT_TRUE(list->toolbarItems().empty());
    nav->pushViewControllerAnimated(list, false);
    window->layout();
    EXPECT_NE(list->tableView(), table);
    EXPECT_EQ(rowsText(*list), kWorkRows);
    EXPECT_EQ(list->toolbarItems().size(), 5u);
}

TEST_F(MailboxListTest, TheLocalAccountsListOffersNoEditButton) {
    auto local = mail::LocalAccount::localAccount();
    ASSERT_TRUE(local);
    auto list = MailboxListViewControllerMail::initWithAccount(local);
    nav = tv::TVNavigationController::create(list);
    window = std::make_unique<testing::ScreenWindow>(nav);
    EXPECT_FALSE(list->navigationItem()->rightBarButtonItem());
}

TEST_F(MailboxListTest, APullToRefreshSpinsUntilTheStatusBarShowsNoRefresh) {
    // The status bar's refresh ends when its bit 1 clears.
    testing::expectPullToRefreshSpinsUntilTheRefreshEnds(*shownList());

    auto quiet = MailboxListViewControllerMail::initWithAccount(work);
    // Set before the view is first asked for, since loading the view is what would add the
    // control.
    quiet->setShowsRefreshControl(false);
    (void)quiet->view();
    EXPECT_FALSE(quiet->tableView()->refreshControl());
}

TEST_F(MailboxListTest, ANewTextSizeGivesTheRowsTheirNewHeight) {
    auto list = shownList();
    const auto row = tv::TVIndexPath::indexPathForRowInSection(0, 0);
    const double before = *list->tableViewHeightForRowAtIndexPath(*list->tableView(), row);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraExtraLarge);
    auto after = list->tableViewHeightForRowAtIndexPath(*list->tableView(), row);
    // The text size is global. It is set back before the assertions, so a failure here cannot
    // leave the large size to later tests.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    ASSERT_TRUE(after);
    EXPECT_GT(*after, before);
}

TEST_F(MailboxListTest, ANewTextSizeRenewsTheMessageRowLayoutToo) {
    testing::expectANewTextSizeRenewsTheMessageRowLayout(*shownList());
}

TEST_F(MailboxListTest, ASelectionTargetIsToldInsteadOfOpeningTheMailbox) {
    struct Target : MailboxListSelectionTarget {
        void mailboxListDidSelectMailbox(MailboxListViewControllerBase&, const mail::MFMailboxUidRef& m) override {
            chosen.push_back(m->path());
        }
        std::vector<std::string> chosen;
    };
    auto target = std::make_shared<Target>();
    auto list = shownList();
    MailboxListViewingContext context;
    context.setAccount(work);
    context.setSelectionTarget(target);
    // The target is set on a list already on screen. From then on a tap is reported to the target
    // once, and the list stays on top of the stack.
    list->setViewingContext(context);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), *list->indexPathForMailbox(mailboxAt("work", "Sent")));
    EXPECT_EQ(target->chosen, (std::vector<std::string>{"Sent"}));
    EXPECT_EQ(nav->topViewController(), list);
}

} // namespace
} // namespace tessel::quillon
