// The message list's swipe actions: the two swipe settings (and the second
// right action) to the buttons of each edge in each kind of mailbox, unknown
// settings falling back, and a swipe through injected touches that opens a
// row's buttons and, past the threshold, runs its destructive action.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_swipe_action_pull_view.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing::addStoredMessage;
using testing::listedAndNotDeleted;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

std::vector<std::string> titlesOf(const std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>& actions) {
    std::vector<std::string> out;
    if (actions)
        for (const auto& a : *actions) out.push_back(a->title());
    return out;
}

std::string T(const char* key) { return MFLocalizedString(key); }

class ListSwipeActionsTest : public ListWindowTest {
protected:
    void TearDown() override {
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        for (const char* key : {RightSwipeActionKey, LeftSwipeActionKey, "ShowSecondRightAction"}) defaults.removeObjectForKey(key);
        MFRightSwipeAction(true);
        MFLeftSwipeAction(true);
        ListWindowTest::TearDown();
    }
    // The settings as the settings screen leaves them; the application
    // reads them again when its defaults change.
    void setSwipes(const std::optional<std::string>& right, const std::optional<std::string>& left, bool second = false) {
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        if (right) {
            (void)defaults.setObjectForKey(prim::str(*right), RightSwipeActionKey);
        } else {
            defaults.removeObjectForKey(RightSwipeActionKey);
        }
        if (left) {
            (void)defaults.setObjectForKey(prim::str(*left), LeftSwipeActionKey);
        } else {
            defaults.removeObjectForKey(LeftSwipeActionKey);
        }
        defaults.setBoolForKey(second, "ShowSecondRightAction");
        MFRightSwipeAction(true);
        MFLeftSwipeAction(true);
    }
    MFSwipableTableView& table() { return *std::dynamic_pointer_cast<MFSwipableTableView>(list->tableView()); }
    std::shared_ptr<MFSwipableTableViewCell> cell(int64_t r) {
        return std::dynamic_pointer_cast<MFSwipableTableViewCell>(list->tableView()->cellForRowAtIndexPath(row(r)));
    }
};

struct SwipeCase {
    const char* name;
    std::optional<std::string> right, left;
    bool second;
    int mailboxType;
    std::vector<std::string> leading, trailing;
};

TEST_F(ListSwipeActionsTest, TheSettingsAndTheMailboxGiveEachEdgeItsButtons) {
    // Titles of unread, unflagged single-message rows.
    const std::string read = T("SWIPE_MARK_AS_READ"), flag = T("SWIPE_FLAG"), more = T("SWIPE_MORE"), move = T("SWIPE_MOVE"),
                      trash = MFFormatLocalized(T("SWIPE_TRASH_FORMAT %lu"), {"1"}),
                      archive = MFFormatLocalized(T("SWIPE_ARCHIVE_FORMAT %lu"), {"1"}),
                      // In the trash deleting is for good.
                      del = MFFormatLocalized(T("SWIPE_DELETE_FORMAT %lu"), {"1"});
    const std::vector<SwipeCase> cases = {
        {"defaults", std::nullopt, std::nullopt, false, mail::kMFMailboxTypeInbox, {read}, {more, flag, trash}},
        {"second right action first", std::string(SwipeActionFlag), std::string(SwipeActionNone), true,
         mail::kMFMailboxTypeInbox, {move, flag}, {more, trash}},
        {"none on both", std::string(SwipeActionNone), std::string(SwipeActionNone), false, mail::kMFMailboxTypeInbox, {},
         {more, trash}},
        {"other destructive where deleting is the default", std::string(SwipeActionAlternateDestructiveAction),
         std::string(SwipeActionAlternateDestructiveAction), false, mail::kMFMailboxTypeInbox, {archive}, {more, archive, trash}},
        {"no other destructive in the trash", std::string(SwipeActionAlternateDestructiveAction), std::string(SwipeActionMove),
         false, mail::kMFMailboxTypeTrash, {}, {more, move, del}},
        {"no other destructive in an archive", std::string(SwipeActionAlternateDestructiveAction), std::nullopt, false,
         mail::kMFMailboxTypeArchive, {}, {more, flag, trash}},
        {"drafts offer only the destructive action", std::nullopt, std::nullopt, true, mail::kMFMailboxTypeDrafts, {}, {trash}},
        {"unknown settings fall back to the defaults", std::string("SwipeActionTeleport"), std::string("swipeactionflag"),
         false, mail::kMFMailboxTypeInbox, {read}, {more, flag, trash}},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = library->mailboxUidForAccountPath("acct-1", "Box" + std::to_string(++serial) + "/" + tag, c.mailboxType);
        const std::string id = "m" + std::to_string(serial) + "." + tag;
        addStoredMessage(library, box, id);
        if (serial == 1) {
            showList(box, 1);
        } else {
            list->setMailboxes({box});
        }
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] {
                auto m = list->tableView()->numberOfRowsInSection(0) == 1 ? list->mall()->messageAtTableIndexPath(row(0)) : nullptr;
                return m && m->subject() == id;
            },
            5s));
        setSwipes(c.right, c.left, c.second);
        EXPECT_EQ(titlesOf(list->tableViewLeadingSwipeActionsForRowAtIndexPath(table(), row(0))), c.leading);
        EXPECT_EQ(titlesOf(list->tableViewTrailingSwipeActionsForRowAtIndexPath(table(), row(0))), c.trailing);
    }
}

TEST_F(ListSwipeActionsTest, ActionsOutsideTheSwipesGiveNoneAndDestructiveOnesMarkTheirRow) {
    addStoredMessage(library, inbox, "a." + tag);
    showList(1);
    EXPECT_FALSE(list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionNone, table(), row(0)));
    EXPECT_FALSE(list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionAlternateDestructive, table(), row(0)));
    EXPECT_FALSE(list->_swipeActionForTriageActionInTableViewIndexPath(99, table(), row(0)));
    for (uint64_t action = MFTriageActionMore; action <= MFTriageActionJunk; ++action)
        EXPECT_TRUE(list->_swipeActionForTriageActionInTableViewIndexPath(action, table(), row(0))) << action;
    auto more = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionMore, table(), row(0));
    EXPECT_FALSE(more->dismissesSwipedRow()) << "the menu keeps its row open";

    auto trash = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionTrash, table(), row(0));
    ASSERT_TRUE(trash->isDestructive());
    EXPECT_FALSE(list->interactivelyDeletedIndexPath());
    trash->executePreHandler();
    EXPECT_EQ(list->interactivelyDeletedIndexPath(), row(0));
    list->setInteractivelyDeletedIndexPath(std::nullopt);
}

// A swiped Move with no mailbox to predict opens the mailbox picker.
TEST_F(ListSwipeActionsTest, ASwipedMoveWithoutAPredictionOpensTheTransferScreen) {
    addStoredMessage(library, inbox, "moved." + tag);
    showList(1);
    auto move = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionMove, table(), row(0));
    ASSERT_TRUE(move);
    ASSERT_FALSE(list->transferController());
    move->executePreHandler();
    move->performFromView(list->view());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->transferController() != nullptr; }, 5s));
}

TEST_F(ListSwipeActionsTest, AShortSwipeOpensTheButtonsAndAFullOneDeletesTheRow) {
    setSwipes(std::nullopt, std::nullopt);
    addStoredMessage(library, inbox, "older." + tag);
    addStoredMessage(library, inbox, "newer." + tag);
    showList(2);
    window->layoutIfNeeded();
    auto frame = list->tableView()->rectForRowAtIndexPath(row(0));
    const double y = list->tableView()->convertPointToView({0, frame.midY()}, window.get()).y;

    // A short pan leftwards opens the trailing buttons and runs nothing.
    tv::TVEventInjector inject(window);
    auto touch = inject.touchDown({370, y});
    for (double x = 360; x >= 250; x -= 10) inject.touchMove(touch, {x, y + 1});
    inject.touchUp(touch);
    inject.flush();
    ASSERT_EQ(table().deleteConfirmationIndexPath(), row(0));
    auto pull = table().configurator().trailingPullView();
    ASSERT_TRUE(pull);
    std::vector<std::string> shown;
    for (const auto& button : pull->buttons()) shown.push_back(button->titleLabel()->text());
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    inject.tap({200, 700});
    inject.flush();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !table().deleteConfirmationIndexPath(); }, 5s));

    // A pan across the whole row runs the destructive action.
    touch = inject.touchDown({385, y});
    for (double x = 370; x >= 5; x -= 15) inject.touchMove(touch, {x, y + 1});
    inject.touchUp(touch);
    inject.flush();
    waitForRows(1);
    EXPECT_FALSE(list->interactivelyDeletedIndexPath()) << "cleared when the row left the table";
    MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
    EXPECT_EQ(listedAndNotDeleted(library, inbox, "newer." + tag) + listedAndNotDeleted(library, inbox, "older." + tag), 1);
}


TEST_F(ListSwipeActionsTest, ASwipeOnARowRemovedMeanwhileActsOnNothing) {
    auto older = addStoredMessage(library, inbox, "older." + tag);
    auto newer = addStoredMessage(library, inbox, "newer." + tag);
    showList(2);
    // The buttons of the newest row are made; then the row goes.
    auto trash = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionTrash, table(), row(0));
    auto flag = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionFlag, table(), row(0));
    ASSERT_TRUE(trash && flag);
    auto gone = list->mall()->messageAtTableIndexPath(row(0));
    auto kept = list->mall()->messageAtTableIndexPath(row(1));
    ASSERT_TRUE(gone && kept);
    ASSERT_TRUE(library->compactMessages({std::dynamic_pointer_cast<mail::MFLibraryMessage>(gone)}));
    waitForRows(1);
    trash->executePreHandler();
    trash->executeHandler();
    flag->executePreHandler();
    flag->executeHandler();
    EXPECT_FALSE(list->interactivelyDeletedIndexPath()) << "the row left now is another message's";
    MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_FALSE(kept->messageFlags() & (mail::kMFMessageFlagDeleted | mail::kMFMessageFlagFlagged));
}

TEST_F(ListSwipeActionsTest, ADestructiveSwipeOnAnExpandedThreadsRowCollapsesTheThreadFirst) {
    addStoredMessage(library, inbox, "plans." + tag);
    addStoredMessage(library, inbox, "re-plans." + tag, 0, "plans." + tag);
    showList(1);
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(list->tableView()->cellForRowAtIndexPath(row(0)));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(list->tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*list->tableView(), *cell, row(0)));
    waitForRows(3);
    auto helper = list->expandedCollectionHelper();
    ASSERT_TRUE(helper->hasExpandedCollections());
    // A message row inside the open thread keeps it open.
    auto inner = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionTrash, table(), row(1));
    inner->executePreHandler();
    EXPECT_TRUE(helper->hasExpandedCollections());
    EXPECT_EQ(list->interactivelyDeletedIndexPath(), row(1));
    list->setInteractivelyDeletedIndexPath(std::nullopt);
    // The thread's own row closes it before its messages go.
    auto root = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionArchive, table(), row(0));
    root->executePreHandler();
    EXPECT_FALSE(helper->hasExpandedCollections());
    EXPECT_EQ(list->interactivelyDeletedIndexPath(), row(0));
    list->setInteractivelyDeletedIndexPath(std::nullopt);
}

TEST_F(ListSwipeActionsTest, AMarkingSwipePreviewsTheRowsIndicatorBeforeItRuns) {
    addStoredMessage(library, inbox, "a." + tag);
    showList(1);
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(list->tableView()->cellForRowAtIndexPath(row(0)));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->isUnread());
    ASSERT_FALSE(cell->isFlagged());
    auto read = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionRead, table(), row(0));
    auto flag = list->_swipeActionForTriageActionInTableViewIndexPath(MFTriageActionFlag, table(), row(0));
    read->executePreHandler();
    EXPECT_FALSE(cell->isUnread()) << "shown read before the change reaches the message";
    flag->executePreHandler();
    EXPECT_TRUE(cell->isFlagged());
    EXPECT_FALSE(list->interactivelyDeletedIndexPath()) << "marking deletes no row";
}

TEST_F(ListSwipeActionsTest, BesideTheListTheReadingViewStopsMarkingASwipedMessageRead) {
    auto message = addStoredMessage(library, inbox, "beside." + tag);
    ASSERT_TRUE(message);
    showList(1);
    auto conversation = list->conversationViewController();
    // On the phone the reading view is not beside the list: nothing changes there.
    list->tableViewWillPerformSwipeActionAtIndexPath(*list->tableView(), MFTriageActionRead, row(0));
    EXPECT_FALSE(conversation->automaticMarkAsReadIsDisabledForMessage(message));

    auto split = std::make_shared<tv::TVSplitViewController>();
    split->setViewControllers({nav, std::make_shared<tv::TVViewController>()});
    auto wide = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 1024, 768));
    tv::TVTraitCollection traits;
    traits.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    wide->setTraitCollection(traits);
    window->setHidden(true);
    wide->setRootViewController(split);
    wide->makeKeyAndVisible();
    ASSERT_FALSE(split->isCollapsed());
    // A flag swipe previews only; a read swipe also keeps the message as it is.
    list->tableViewWillPerformSwipeActionAtIndexPath(*list->tableView(), MFTriageActionFlag, row(0));
    EXPECT_FALSE(conversation->automaticMarkAsReadIsDisabledForMessage(message));
    list->tableViewWillPerformSwipeActionAtIndexPath(*list->tableView(), MFTriageActionRead, row(0));
    EXPECT_TRUE(conversation->automaticMarkAsReadIsDisabledForMessage(message));
    wide->setHidden(true);
}

} // namespace
} // namespace tessel::quillon
