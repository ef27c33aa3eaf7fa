// The message list against a real local IMAP server, driven through
// TouchViews: a full left swipe moves a message to the Trash and undo brings
// it back, a short one then Flag flags it and Unflag takes it off, and in edit mode
// both rows picked then Mark as Read (a conversation row is all its
// messages) reads every message; each as the server's maildir shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_swipe_action_pull_view.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

class ListSwipeServerTest : public ListServerWindowTest {
protected:
    void SetUp() override {
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(LeftSwipeActionKey);
        MFLeftSwipeAction(true);
        ListServerTest::SetUp();
        if (HasFatalFailure()) return;
        inboxCount = server->messageCount("INBOX");
        ASSERT_GE(inboxCount, 3u);

        ASSERT_NO_FATAL_FAILURE(showInboxList());
        window->layoutIfNeeded();
    }
    MFSwipableTableView& table() { return *std::dynamic_pointer_cast<MFSwipableTableView>(list->tableView()); }
    // The middle of a row, in the window.
    double rowY(int64_t r) {
        auto frame = list->tableView()->rectForRowAtIndexPath(row(r));
        return list->tableView()->convertPointToView({0, frame.midY()}, window.get()).y;
    }
    // The server's index of the message a row shows (its UID order).
    size_t serverIndexOfRow(int64_t r) {
        auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(list->mall()->messageAtTableIndexPath(row(r)));
        EXPECT_TRUE(message);
        return message ? static_cast<size_t>(std::stoul(message->remoteID()) - 1) : 0;
    }
    size_t inboxCount = 0;
};

TEST_F(ListSwipeServerTest, AShortSwipeThenFlagFlagsOnTheServerAndUnflagTakesItOff) {
    // The single message's row (the other is the lunch conversation).
    int64_t single = list->mall()->messageCountAtTableIndexPath(row(0)) == 1 ? 0 : 1;
    const size_t index = serverIndexOfRow(single);
    ASSERT_EQ(server->messageFlags("INBOX")[index].find('F'), std::string::npos);
    pan(370, 250, rowY(single));
    ASSERT_EQ(table().deleteConfirmationIndexPath(), row(single));
    auto pull = table().configurator().trailingPullView();
    ASSERT_TRUE(pull);
    // The buttons stand for the actions in order; the flag action's is tapped.
    const std::string flagTitle = MFLocalizedString("SWIPE_FLAG");
    std::shared_ptr<MFSwipeActionButton> flag;
    ASSERT_EQ(pull->buttons().size(), pull->actions().size());
    for (size_t i = 0; i < pull->actions().size(); ++i)
        if (pull->actions()[i]->title() == flagTitle) flag = pull->buttons()[i];
    ASSERT_TRUE(flag) << "the left swipe offers Flag by default";
    tap(*flag);
    EXPECT_TRUE(serverFlag("INBOX", index, 'F'));
    settle();

    // A flag change offers no undo: the same swipe now offers Unflag.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !table().deleteConfirmationIndexPath(); }, 5s));
    pan(370, 250, rowY(single));
    ASSERT_EQ(table().deleteConfirmationIndexPath(), row(single));
    std::shared_ptr<MFSwipeActionButton> unflag;
    for (size_t i = 0; i < pull->actions().size(); ++i)
        if (pull->actions()[i]->title() == MFLocalizedString("SWIPE_UNFLAG")) unflag = pull->buttons()[i];
    ASSERT_TRUE(unflag);
    tap(*unflag);
    EXPECT_TRUE(serverFlag("INBOX", index, 'F', false));
    EXPECT_EQ(server->messageCount("INBOX"), inboxCount);
}

TEST_F(ListSwipeServerTest, AFullLeftSwipeMovesTheMessageToTheTrashAndUndoBringsItBack) {
    int64_t single = list->mall()->messageCountAtTableIndexPath(row(0)) == 1 ? 0 : 1;
    const size_t trashBefore = server->messageCount("Trash");
    const int64_t rowsBefore = list->tableView()->numberOfRowsInSection(0);
    pan(385, 5, rowY(single));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return list->tableView()->numberOfRowsInSection(0) == rowsBefore - 1; }, 10s));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return server->messageCount("Trash") == trashBefore + 1 && server->messageCount("INBOX") == inboxCount - 1; }, 30s))
        << "Trash " << server->messageCount("Trash") << ", INBOX " << server->messageCount("INBOX");
    EXPECT_FALSE(list->interactivelyDeletedIndexPath());
    settle();

    // The move is undone: the message goes back to the inbox on the server.
    auto undo = MailChangeManager::sharedChangeManager()->undoManager();
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return server->messageCount("Trash") == trashBefore && server->messageCount("INBOX") == inboxCount; }, 30s))
        << "Trash " << server->messageCount("Trash") << ", INBOX " << server->messageCount("INBOX");
}

TEST_F(ListSwipeServerTest, BothRowsPickedThenMarkAsReadReadsEveryMessage) {
    for (size_t i = 0; i < inboxCount; ++i) ASSERT_EQ(server->messageFlags("INBOX")[i].find('S'), std::string::npos) << i;
    list->editButtonClicked();
    ASSERT_TRUE(list->selectionModel());
    for (int64_t r : {0, 1}) {
        list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(row(r), false, tv::TVTableViewScrollPosition::None);
        list->tableViewDidSelectRowAtIndexPath(*list->tableView(), row(r));
    }
    // The two top rows: the lunch conversation and the report, the fixture's
    // first three messages.
    EXPECT_EQ(list->selectionModel()->messageCount(), 3u) << "the conversation row brings both its messages";
    ASSERT_TRUE(list->markButtonItem()->press());
    std::shared_ptr<tv::TVAlertController> sheet;
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            sheet = std::dynamic_pointer_cast<tv::TVAlertController>(list->presentedViewController());
            return sheet && !sheet->isBeingPresented();
        },
        5s));
    ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString("MARK_EMAIL_READ_PLURAL")));
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(serverFlag("INBOX", i, 'S')) << i;
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->inEditMode(); }, 5s));
    settle();
    for (size_t i = 3; i < inboxCount; ++i)
        EXPECT_EQ(server->messageFlags("INBOX")[i].find('S'), std::string::npos) << i << " was not picked";
    EXPECT_FALSE(list->selectionModel());
}

} // namespace
} // namespace tessel::quillon
