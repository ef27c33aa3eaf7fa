// The edit-mode toolbar's Move and Move all against a real local IMAP
// server: the move screen opens over the list, the chosen mailbox gets the
// messages on the server, and the screen and edit mode end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Drives the message list's move paths end to end and proves each one by message counts on the
// server rather than by what the list shows. The fixture logs the starting counts of INBOX and
// Archive once the account is idle, and the tests wait until those counts have shifted by the
// number of messages moved. Toolbar moves go from edit mode through the move screen and its
// mailbox picker, while the drop test hands dragged items straight to a second list that shows
// Archive. Work runs on the main run loop, so results are awaited with a time limit.
tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

class MessageListMoveServerTest : public ListServerWindowTest {
protected:
    void SetUp() override {
        // A fatal assertion only returns from the function it stands in, so the wrapper is what
        // stops this setup when the inner one fails. Without it the next line would go on to use
        // an account that may not be there.
        ASSERT_NO_FATAL_FAILURE(ListServerTest::SetUp());
        archive = account->mailboxUidForPath("Archive");
        ASSERT_TRUE(archive);
        // Pending account work must end before the counts are read: they are the baselines for the
        // tests' sums, and a late change would shift them.
        account->waitForPendingWork();
        inboxCount = server->messageCount("INBOX");
        archiveCount = server->messageCount("Archive");
        ASSERT_GE(inboxCount, 3u);

        ASSERT_NO_FATAL_FAILURE(showInboxList());
    }
    // gtest runs this even when SetUp stopped at a failed assertion, hence the null checks on
    // account and window. Changes still under way are waited for first, while the accounts they
    // need are still set.
    void TearDown() override {
        MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
        if (account) account->waitForPendingWork();
        if (window) window->setHidden(true);
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        list.reset();
        nav.reset();
        window.reset();
    }

    // The move screen once it is on screen over the list.
    std::shared_ptr<MFTransferSplitViewController> shownTransferScreen() {
        std::shared_ptr<MFTransferSplitViewController> screen;
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] {
                screen = std::dynamic_pointer_cast<MFTransferSplitViewController>(list->presentedViewController());
                // A screen still in its opening transition does not count yet, so callers act on
                // it only after the transition is over.
                return screen && !screen->isBeingPresented();
            },
            10s));
        // ASSERT macros cannot be used in a function that returns a value, so a timeout is
        // recorded by EXPECT and callers check the pointer themselves before using it.
        return screen;
    }
    // Both counts must hold in the same poll. Moving 2 messages from an inbox of 5 to an archive
    // of 1 waits for 3 and 3; a copy without the removal, 5 and 3, keeps waiting and gives false
    // after 30 seconds.
    bool serverCounts(size_t inInbox, size_t inArchive) {
        return runloop::RunLoop::main().runUntil(
            [&] { return server->messageCount("INBOX") == inInbox && server->messageCount("Archive") == inArchive; }, 30s);
    }

    mail::MFMailboxUidRef archive;
    size_t inboxCount = 0, archiveCount = 0;
};

TEST_F(MessageListMoveServerTest, MoveTakesTheSelectedRowsToThePickedMailbox) {
    list->editButtonClicked();
    ASSERT_TRUE(list->inEditMode());
    for (int64_t r : {0, 1}) {
        list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(row(r), false, tv::TVTableViewScrollPosition::None);
        list->tableViewDidSelectRowAtIndexPath(*list->tableView(), row(r));
    }
    // Counted before the button is pressed, because the selection goes when edit mode ends. A
    // conversation row stands for several messages, so two rows give at least two.
    const size_t moving = list->_currentSelection().messages.size();
    ASSERT_GE(moving, 2u);

    // Nothing predicted: the move screen opens at once.
    list->transferButtonPressed();
    auto screen = shownTransferScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(list->transferController(), screen);
    EXPECT_EQ(screen->messages().size(), moving);
    // A list (76) that deletes into the trash (32), moving with the prediction (2).
    ASSERT_FALSE(list->mall()->archivesByDefault());
    ASSERT_TRUE(list->mall()->deleteMovesToTrash());
    EXPECT_EQ(screen->options(), 76u + 32u + 2u);
    EXPECT_FALSE(list->inEditMode()) << "edit mode ends once the screen is up";
    auto picker = screen->mailboxPicker();
    const auto& offered = picker->mailboxes();
    // A mailbox is the same by its URL: a new listing makes new objects.
    EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [&](const auto& m) { return m->URLString() == archive->URLString(); }));
    for (const auto& mailbox : offered) EXPECT_NE(mailbox->type(), mail::kMFMailboxTypeOutbox);
    screen->view()->setFrame(window->bounds());
    screen->view()->layoutIfNeeded();
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*screen->view(), "var/tessel/quillon/tests/move-screen.png"));

    picker->initiateTransferToMailbox(archive);
    EXPECT_TRUE(serverCounts(inboxCount - moving, archiveCount + moving));
    // The server may be done before the screen has closed, so the closing is awaited by itself.
    // Only then is the list expected to have let go of its transfer controller.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 10s));
    EXPECT_FALSE(list->transferController());
}

TEST_F(MessageListMoveServerTest, MoveAllTakesTheWholeMailboxAndCancelMovesNothing) {
    list->editButtonClicked();
    // A cancelled screen moves nothing.
    list->transferAllButtonPressed();
    auto screen = shownTransferScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(list->isMovingAllMessages());
    EXPECT_EQ(screen->options(), 2u + 256u);
    screen->mailboxPicker()->cancel();
    // The cancelled screen has to be gone before Move all is pressed again below, or the helper
    // could find the old screen instead of the new one.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 10s));
    EXPECT_FALSE(list->isMovingAllMessages());
    EXPECT_FALSE(list->inEditMode());
    EXPECT_EQ(server->messageCount("INBOX"), inboxCount);

    // Outside edit mode the buttons do nothing.
    list->transferAllButtonPressed();
    list->transferButtonPressed();
    EXPECT_FALSE(list->presentedViewController());

    list->editButtonClicked();
    list->transferAllButtonPressed();
    screen = shownTransferScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->messages().size(), list->mall()->copyAllMessages().size());
    screen->mailboxPicker()->initiateTransferToMailbox(archive);
    EXPECT_TRUE(serverCounts(0, archiveCount + inboxCount));
    // The server's counts say nothing about the local list, which empties in its own time, so its
    // rows are awaited separately.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 0; }, 30s));
}

TEST_F(MessageListMoveServerTest, ARowDroppedOnTheArchiveListMovesOnTheServer) {
    tv::TVDragSession session;
    session.items = list->tableViewItemsForBeginningDragSessionAtIndexPath(*list->tableView(), session, row(0));
    ASSERT_FALSE(session.items.empty());
    // The expected shift comes from the dragged items, not from the one row, since a conversation
    // row may bring several.
    const size_t moving = session.items.size();
    auto target = MailboxContentViewController::init();
    target->setMailboxes({archive});
    target->loadViewIfNeeded();
    tv::TVDropSession drop;
    drop.items = session.items;
    drop.startedInApplication = true;
    ASSERT_TRUE(target->tableViewCanHandleDropSession(*target->tableView(), drop));
    tv::TVTableViewDropCoordinator coordinator;
    for (const auto& item : drop.items) coordinator.items.push_back({item, std::nullopt});
    target->tableViewPerformDropWithCoordinator(*target->tableView(), coordinator);
    EXPECT_TRUE(serverCounts(inboxCount - moving, archiveCount + moving));
}

} // namespace
} // namespace tessel::quillon
