// The message list's view life cycle: what it keeps and restores as it
// leaves and comes back, its smart mailbox's exposure, the outbox's
// delivery queue, the refresh control, peeks, scroll indicators and the
// search bar as it comes and goes, a mailbox selection
// update under a list on screen, the
// empty thread list popping itself, and dismissal from a card.
#include <gtest/gtest.h>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/outbox_content_view_cell.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

class MessageListLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library lasts the whole run: each case's mailboxes belong to
        // accounts of its own, without the messages of earlier cases.
        static int cases = 0;
        const std::string tag = std::to_string(++cases);
        accountA = "lifecycle-a" + tag;
        inbox = library->mailboxUidForAccountPath(accountA, "INBOX", mail::kMFMailboxTypeInbox);
        list = MailboxContentViewController::init();
        root = std::make_shared<tv::TVViewController>();
        nav = tv::TVNavigationController::create(root);
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }

    void TearDown() override { window->setHidden(true); }

    std::string accountA;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    MailboxContentViewControllerRef list;
    tv::TVViewControllerPtr root;
    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(MessageListLifecycleTest, ComingBackRestoresTheScrollPositionLeft) {
    list->setMailboxes({inbox});
    nav->pushViewControllerAnimated(list, false);
    ASSERT_TRUE(list->viewIsVisible());
    EXPECT_TRUE(list->allowLoadingMoreMessages());
    list->tableView()->setContentOffset({0, 240});

    // Something pushed above the list: it leaves the screen and saves where it was.
    auto above = std::make_shared<tv::TVViewController>();
    nav->pushViewControllerAnimated(above, false);
    EXPECT_FALSE(list->viewIsVisible());
    EXPECT_FALSE(list->allowLoadingMoreMessages());
    EXPECT_EQ(list->savedContentOffset(), 240);
    EXPECT_TRUE(list->savedContentOffsetIsValid());

    // Back at the top of the table (a reload), the pop brings the place back.
    list->tableView()->setContentOffset({0, 0});
    nav->popViewControllerAnimated(false);
    EXPECT_TRUE(list->viewIsVisible());
    EXPECT_EQ(list->tableView()->contentOffset().y, 240);

    // A place the user scrolled to meanwhile is left alone.
    nav->pushViewControllerAnimated(above, false);
    list->tableView()->setContentOffset({0, 60});
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(list->tableView()->contentOffset().y, 60);
}

TEST_F(MessageListLifecycleTest, AppearingAndLeavingLookAfterRefreshingSearchAndActivity) {
    list->setMailboxes({inbox});
    nav->pushViewControllerAnimated(list, false);
    auto table = list->tableView();
    // The table is the source of the list's peeks.
    ASSERT_TRUE(list->viewControllerPreviewing());
    EXPECT_EQ(list->viewControllerPreviewing()->sourceView, table);

    // The scroll indicators flash once the list is on screen.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return table->scrollIndicatorFlashCount() == 1; }, 5s));
    // A pull refreshes through the table's refresh control.
    auto refresh = table->refreshControl();
    ASSERT_TRUE(refresh);
    refresh->sendActionsForControlEvents(tv::TVControlEventValueChanged);
    EXPECT_TRUE(list->isRefreshing());
    EXPECT_TRUE(refresh->isRefreshing());

    // Leaving ends the refresh and takes the keyboard away.
    ASSERT_TRUE(list->atomSearchBar());
    list->atomSearchBar()->_setEnabledAnimated(true, false);
    ASSERT_TRUE(list->atomSearchBar()->becomeFirstResponder());
    auto above = std::make_shared<tv::TVViewController>();
    nav->pushViewControllerAnimated(above, false);
    EXPECT_FALSE(refresh->isRefreshing());
    EXPECT_FALSE(list->isRefreshing());
    EXPECT_FALSE(list->atomSearchBar()->isFirstResponder());

    // Told not to, the next appearance does not flash the indicators.
    list->preventNextScrollbarFlash();
    nav->popViewControllerAnimated(false);
    bool flashed = false;
    dispatch::Queue::main()->async([&] { flashed = true; });
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return flashed; }, 5s));
    EXPECT_EQ(table->scrollIndicatorFlashCount(), 1u);
}

TEST_F(MessageListLifecycleTest, AMailboxSelectionUpdateRunsThePhasesWithoutRestoringTheScroll) {
    list->setMailboxes({inbox});
    nav->pushViewControllerAnimated(list, false);
    list->tableView()->setContentOffset({0, 120});
    list->refreshForMailboxSelectionUpdate();
    EXPECT_TRUE(list->viewIsVisible());
    EXPECT_FALSE(list->savedContentOffsetIsValid());
    EXPECT_EQ(list->tableView()->contentOffset().y, 120);
    EXPECT_TRUE(list->preventsScrollOnNextAppear());
}

TEST_F(MessageListLifecycleTest, ASmartMailboxIsExposedWhileItsListShows) {
    auto smart = SharedMailboxController::sharedInstanceForSourceType(kMailboxContentSourceTypeFlagged);
    ASSERT_TRUE(smart);
    list->setMailboxesSourceType({inbox}, kMailboxContentSourceTypeFlagged);
    nav->pushViewControllerAnimated(list, false);
    EXPECT_EQ(smart->exposure(), 2);

    // A push above keeps it counted as shown; leaving by a pop does not.
    auto above = std::make_shared<tv::TVViewController>();
    nav->pushViewControllerAnimated(above, false);
    EXPECT_EQ(smart->exposure(), 2);
    nav->popViewControllerAnimated(false);
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(smart->exposure(), 0);
    // Gone from its parent, a smart list rebuilds its sources next time.
    EXPECT_TRUE(list->shouldResetSources());
}

TEST_F(MessageListLifecycleTest, TheOutboxHoldsItsQueueWhileShown) {
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    queue->resume();
    list->setMailboxes({library->mailboxUidForAccountPath(accountA, "Outbox", mail::kMFMailboxTypeOutbox)});
    nav->pushViewControllerAnimated(list, false);
    EXPECT_TRUE(queue->isSuspended());
    nav->popViewControllerAnimated(false);
    EXPECT_FALSE(queue->isSuspended());
}

TEST_F(MessageListLifecycleTest, TheOutboxsRowsAreOutboxCells) {
    struct Case {
        const char* name;
        mail::MFMailboxUidRef mailbox;
        bool outboxCell;
    } cases[] = {
        {"outbox", library->mailboxUidForAccountPath(accountA, "Outbox", mail::kMFMailboxTypeOutbox), true},
        {"inbox", inbox, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = MailboxContentViewController::init();
        shown->setMailboxes({c.mailbox});
        nav->pushViewControllerAnimated(shown, false);
        auto table = shown->tableView();
        auto cell = shown->tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath(0, 0));
        EXPECT_EQ(std::dynamic_pointer_cast<OutboxContentViewCell>(cell) != nullptr, c.outboxCell);
        EXPECT_TRUE(std::dynamic_pointer_cast<MailboxContentViewCell>(cell));
        nav->popViewControllerAnimated(false);
    }
}

TEST_F(MessageListLifecycleTest, AnEmptyThreadListPopsItself) {
    auto thread = [&] {
        return ThreadedMiniMallSource::initWithSourceConversationID(std::make_shared<MailboxSource>(library, inbox), 42);
    };
    list->setIsThreadedMCVC(true);
    list->_setSources({thread()});
    nav->pushViewControllerAnimated(list, false);
    ASSERT_TRUE(list->mall()->shouldPopOnZeroMessages());
    // Appearing empty pops it.
    EXPECT_EQ(nav->topViewController(), root);

    // Emptied while on top, with a delay: interaction is held back until the pop.
    auto second = MailboxContentViewController::init();
    second->setMailboxes({inbox});
    nav->pushViewControllerAnimated(second, false);
    ASSERT_EQ(nav->topViewController(), second);
    second->setIsThreadedMCVC(true);
    second->_setSources({thread()});
    auto app = tv::TVApplication::sharedApplication();
    if (!app) app = tv::TVApplication::create();
    second->_popIfNecessaryWithDelay(0.05);
    EXPECT_TRUE(second->willPop());
    EXPECT_TRUE(app->isIgnoringInteractionEvents());
    EXPECT_EQ(nav->topViewController(), second);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return nav->topViewController() == root; }, 5s));
    EXPECT_FALSE(second->willPop());
    EXPECT_FALSE(app->isIgnoringInteractionEvents());
}

TEST_F(MessageListLifecycleTest, AListOfMailboxesNeverPopsItself) {
    list->setMailboxes({inbox});
    nav->pushViewControllerAnimated(list, false);
    list->_popIfNecessaryWithDelay(0.05);
    EXPECT_FALSE(list->willPop());
    EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(MessageListLifecycleTest, ACardInEditModeCannotBeDismissed) {
    list->setMailboxes({inbox});
    nav->pushViewControllerAnimated(list, false);
    list->setEditingAnimated(true, false);
    EXPECT_FALSE(list->canDismiss());
    EXPECT_FALSE(list->canResignFocus());

    list->willDismiss(false);
    EXPECT_FALSE(list->isEditing());
    EXPECT_TRUE(list->isDismissing());
    EXPECT_TRUE(list->canDismiss());
    list->didDismiss(false);
    EXPECT_TRUE(list->isDismissing()); // cleared on the next turn
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->isDismissing(); }, 5s));
}

} // namespace
} // namespace tessel::quillon
