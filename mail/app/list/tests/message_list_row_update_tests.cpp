// The message list's row updates against a real list model: new and
// removed messages keep the rows the user looks at in place, big batches and
// batches during a swipe deletion reload the table, changed rows wait while
// reloads are held back, and an open swipe follows its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/conversation/mf_arrow_controls_view.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

TEST(IndexPathAdjusting, RemovalsAboveLowerAndInsertionsAtOrAboveRaise) {
    using Paths = std::set<tv::TVIndexPath>;
    struct Case {
        int64_t path;
        Paths inserted, removed;
        std::optional<int64_t> adjusted;
    } cases[] = {
        {5, {}, {}, 5},
        {5, {}, {row(5)}, std::nullopt},
        {5, {}, {row(1), row(2)}, 3},
        {5, {}, {row(6)}, 5},
        {5, {row(0)}, {}, 6},
        {5, {row(5)}, {}, 6},
        {5, {row(6)}, {}, 5},
        // Lowered first (to 4), then raised by the insertions at or above 4.
        {5, {row(4), row(9)}, {row(0)}, 5},
        {5, {tv::TVIndexPath::indexPathForRowInSection(0, 1)}, {tv::TVIndexPath::indexPathForRowInSection(0, 1)}, 5},
    };
    for (const auto& c : cases) {
        auto adjusted = mf_indexPathByAdjustingForInsertionsRemovals(row(c.path), c.inserted, c.removed);
        EXPECT_EQ(adjusted.has_value(), c.adjusted.has_value());
        if (adjusted && c.adjusted) EXPECT_EQ(adjusted->row(), *c.adjusted);
    }
}

// Offers one trailing action, so that a row can be swiped open, and asks
// the list for row heights. (The list's own swipe actions are not here.)
class SwipeActionsDelegate : public tv::TVTableViewDelegate, public MFSwipableTableViewDelegate {
public:
    explicit SwipeActionsDelegate(MailboxContentViewControllerRef list) : list_(std::move(list)) {}
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& path) override {
        return list_->tableViewHeightForRowAtIndexPath(table, path);
    }
    std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) override {
        return std::vector<std::shared_ptr<MFSwipeAction>>{
            MFSwipeAction::swipeActionWithTitleColorIconHandler("More", tv::TVColor::whiteColor(), nullptr, nullptr)};
    }

private:
    MailboxContentViewControllerRef list_;
};

class MessageListRowUpdateTest : public ListWindowTest {
protected:
    void SetUp() override {
        ListWindowTest::SetUp();
        height = MailboxContentViewCell::defaultRowHeight();
    }

    // `count` messages, the newest at `firstDay`, in one store change.
    std::vector<mail::MFLibraryMessageRef> add(int count, int firstDay) {
        std::vector<mail::MFMessageImport> imports;
        for (int i = 0; i < count; ++i) {
            int day = firstDay - i;
            std::string id = std::to_string(day) + "." + std::to_string(i) + "@x";
            char date[64];
            std::snprintf(date, sizeof date, "%02d Jan 2026 %02d:%02d:00 +0000", 1 + day / 1440, day / 60 % 24, day % 60);
            std::string m = "From: Sender <s@example.com>\r\nSubject: Day " + std::to_string(day) + "\r\nDate: " + date +
                            "\r\nMessage-ID: <" + id + ">\r\n\r\nHello.\r\n";
            imports.push_back({std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt});
        }
        auto added = library->addMessages(imports, *inbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    std::string subjectAt(int64_t r) {
        auto message = list->expandedCollectionHelper()->messageAtTableIndexPath(row(r));
        return message ? message->subject() : "none";
    }

    // A case of a table loop: the fixture set up again, a list of 40
    // messages shown and scrolled by `rows` rows.
    tv::TVTableViewPtr freshListOf40ScrolledBy(double rows) {
        SetUp();
        add(40, 1000);
        showList(40);
        auto table = list->tableView();
        table->setContentOffset({0, rows * height});
        table->layoutIfNeeded();
        return table;
    }

    double height = 0;
};

// The reading view's arrows follow the list: a conversation that arrives
// below the one being read can be stepped to.
TEST_F(MessageListRowUpdateTest, TheReadingViewsArrowsFollowNewRows) {
    auto shown = add(1, 1000);
    showList(1);
    ASSERT_EQ(shown.size(), 1u);
    list->displayMessageAnimated(shown[0], false);
    auto conversation = list->conversationViewController();
    conversation->updateArrowControlsView();
    auto down = conversation->arrowControlsView()->downButton();
    ASSERT_TRUE(down);
    ASSERT_FALSE(down->isEnabled()) << "nothing below the only row";
    add(1, 900);
    waitForRows(2);
    EXPECT_TRUE(down->isEnabled());
}

// Older messages are asked for only while the user scrolls down.
TEST_F(MessageListRowUpdateTest, ScrollingDownUnderTheFingerLoadsMoreMessages) {
    add(40, 1000);
    showList(40);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->allowLoadingMoreMessages(); }, 5s));
    auto table = list->tableView();
    table->setContentOffset({0, 5 * height});
    EXPECT_FALSE(list->loadingMoreMessages()) << "not scrolled by the user";
    table->setTracking_(true);
    table->setContentOffset({0, 3 * height});
    EXPECT_FALSE(list->loadingMoreMessages()) << "scrolled up";
    table->setContentOffset({0, 6 * height});
    EXPECT_TRUE(list->loadingMoreMessages()) << "scrolled down";
    table->setTracking_(false);
}

// A user scroll holds background body loading back: from the start of the
// drag until the finger stops, or, after a flick, until the list stops.
TEST_F(MessageListRowUpdateTest, BodyLoadingWaitsWhileTheUserScrolls) {
    auto account = mail::MailAccount::accountWithProperties(
        {{mail::MailAccountTypeKey, "IMAPAccount"}, {mail::MailAccountUniqueIdKey, "scroll-" + tag}});
    auto loader = MessageBodyLoader::create("scroll-" + tag);
    MessageBodyLoader::setSharedLoaderForTesting(loader, account);
    add(40, 1000);
    showList(40);
    auto table = list->tableView();
    const double top = table->contentOffset().y;
    tv::TVEventInjector inject(window);
    auto finger = inject.touchDown({200, 600});
    for (int i = 1; i <= 30; ++i) inject.touchMove(finger, {200, 600 - 4.0 * i});
    inject.flush();
    EXPECT_TRUE(table->isDragging());
    EXPECT_TRUE(loader->isPaused());
    EXPECT_DOUBLE_EQ(table->contentOffset().y, top + 120);
    // Held still, then lifted: no flick, loading goes on.
    inject.touchMove(finger, {200, 480});
    inject.touchUp(finger);
    inject.flush();
    EXPECT_FALSE(table->isDragging());
    EXPECT_FALSE(loader->isPaused());

    // After a flick the list still moves: loading waits for it to stop.
    list->scrollViewWillBeginDragging(*table);
    list->scrollViewDidEndDraggingWillDecelerate(*table, true);
    EXPECT_TRUE(loader->isPaused());
    list->scrollViewDidEndDecelerating(*table);
    EXPECT_FALSE(loader->isPaused());
    MessageBodyLoader::resetForTesting();
}

TEST_F(MessageListRowUpdateTest, NewMailAboveTheRowsInViewKeepsThemInPlaceUpTo31Rows) {
    struct Case {
        int arriving;
        int64_t firstVisibleRow;
        double expectedShiftRows; // of the offset, in rows
    } cases[] = {
        {1, 10, 1},
        {31, 10, 31},
        // 32 rows reload the table: the offset is left alone.
        {32, 10, 0},
        // At the top of the list the list stays at the very top.
        {2, 0, 0},
    };
    for (const auto& c : cases) {
        auto table = freshListOf40ScrolledBy(double(c.firstVisibleRow));
        std::string anchorSubject = subjectAt(c.firstVisibleRow);
        double before = table->contentOffset().y;
        add(c.arriving, 2000);
        waitForRows(40 + c.arriving);
        EXPECT_DOUBLE_EQ(table->contentOffset().y, before + c.expectedShiftRows * height) << c.arriving;
        if (c.expectedShiftRows != 0)
            EXPECT_EQ(subjectAt(c.firstVisibleRow + c.arriving), anchorSubject) << "the anchor row moved down by the new rows";
        TearDown();
    }
}

// A list scrolled only a little (its first row in view one of the top three)
// goes to the very top when mail arrives above, so that the new mail shows;
// from the fourth row down the rows in view stay where they are.
TEST_F(MessageListRowUpdateTest, AListNearTheTopGoesToTheVeryTopWhenMailArrives) {
    struct Case {
        double offsetRows;              // of the list before the mail arrives
        std::optional<double> afterRows; // none: the very top
    } cases[] = {
        {0.5, std::nullopt},
        {1, std::nullopt},
        {2.5, std::nullopt},
        {3, 3 + 2},
    };
    for (const auto& c : cases) {
        auto table = freshListOf40ScrolledBy(c.offsetRows);
        add(2, 2000);
        waitForRows(42);
        const double expected = c.afterRows ? *c.afterRows * height : -table->contentInset().top;
        EXPECT_DOUBLE_EQ(table->contentOffset().y, expected) << "scrolled by " << c.offsetRows << " rows";
        if (!c.afterRows) EXPECT_EQ(subjectAt(0), "Day 2000") << "the newest mail is the first row";
        TearDown();
    }
}

// The very top of a list under a bar (a top inset, as the search results
// have) is the inset's height above the first row: a list at or near the
// top goes there when mail arrives, the first row not hidden under the bar.
TEST_F(MessageListRowUpdateTest, AListUnderATopInsetGoesToItsVeryTopWhenMailArrives) {
    struct Case {
        double inset;      // of the table's top
        double offsetRows; // from the very top, before the mail arrives
    } cases[] = {
        {0, 0},
        {44, 0},
        {44, 1.5},
        {120, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        add(40, 1000);
        showList(40);
        auto table = list->tableView();
        table->setContentInset({c.inset, 0, 0, 0});
        table->setContentOffset({0, -c.inset + c.offsetRows * height});
        table->layoutIfNeeded();
        add(2, 2000);
        waitForRows(42);
        EXPECT_DOUBLE_EQ(table->contentOffset().y, -c.inset) << "inset " << c.inset << ", scrolled by " << c.offsetRows;
        EXPECT_EQ(subjectAt(0), "Day 2000") << "inset " << c.inset;
        TearDown();
    }
}

// Rows removed from above the rows in view may take the list exactly to
// its top: the first row in view is then the first row of the list.
TEST_F(MessageListRowUpdateTest, RemovingEveryRowAboveTheRowsInViewEndsAtTheTop) {
    auto messages = add(40, 1000);
    showList(40);
    auto table = list->tableView();
    table->setContentOffset({0, 3 * height});
    table->layoutIfNeeded();
    std::string anchor = subjectAt(3);
    ASSERT_TRUE(library->compactMessages({messages[0], messages[1], messages[2]}));
    waitForRows(37);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    EXPECT_EQ(subjectAt(0), anchor) << "the row first in view stays first in view";
}

TEST_F(MessageListRowUpdateTest, RemovedRowsAboveTheAnchorMoveTheOffsetUpByARowEach) {
    auto messages = add(40, 1000);
    showList(40);
    auto table = list->tableView();
    table->setContentOffset({0, 12 * height});
    table->layoutIfNeeded();
    std::string anchor = subjectAt(12);
    // Rows 3 and 4 go; the model reports them in one batch.
    ASSERT_TRUE(library->compactMessages({messages[3], messages[4]}));
    waitForRows(38);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 10 * height);
    EXPECT_EQ(subjectAt(10), anchor);
}

TEST_F(MessageListRowUpdateTest, DuringASwipeDeletionACountChangeReloadsAndForgetsPendingReloads) {
    auto messages = add(10, 1000);
    showList(10);
    auto table = list->tableView();
    table->setContentOffset({0, 5 * height});
    table->layoutIfNeeded();
    list->setInteractivelyDeletedIndexPath(row(4));

    // Changed rows wait for the next row update.
    auto changed = std::make_shared<MMMessagesChangedContext>();
    changed->messages = {messages[6]};
    changed->indexPaths = {row(6)};
    list->miniMallMessagesAtIndexPathsChanged({kMiniMallMessagesAtIndexesChanged, list->mall().get(), changed});
    ASSERT_EQ(list->mallContext()->messagesPendingReload.size(), 1u);

    add(1, 2000);
    waitForRows(11);
    EXPECT_FALSE(list->interactivelyDeletedIndexPath()) << "a full reload ends the deletion";
    EXPECT_TRUE(list->mallContext()->messagesPendingReload.empty());
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 5 * height) << "a reload does not anchor";
}

TEST_F(MessageListRowUpdateTest, ChangedRowsWaitWhileReloadsAreHeldBackAndNotWhileASwipeIsOpen) {
    auto messages = add(6, 1000);
    showList(6);
    auto& table = dynamic_cast<MFSwipableTableView&>(*list->tableView());
    auto swipes = std::make_shared<SwipeActionsDelegate>(list);
    table.setDelegate(swipes);
    struct Case {
        bool delaying, swipeOpen;
        size_t pending;
    } cases[] = {
        {false, false, 0},
        {true, false, 1},
        // An open delete confirmation ignores the report altogether.
        {true, true, 0},
    };
    for (const auto& c : cases) {
        list->mallContext()->messagesPendingReload.clear();
        list->setDelayingReloadingMessages(c.delaying);
        if (c.swipeOpen) table.setSwipedIndexPathAnimatedCompletion(row(1), false, nullptr);
        ASSERT_EQ(table.deleteConfirmationIndexPath().has_value(), c.swipeOpen);
        auto changed = std::make_shared<MMMessagesChangedContext>();
        changed->messages = {messages[2]};
        changed->indexPaths = {row(2)};
        list->miniMallMessagesAtIndexPathsChanged({kMiniMallMessagesAtIndexesChanged, list->mall().get(), changed});
        EXPECT_EQ(list->mallContext()->messagesPendingReload.size(), c.pending) << c.delaying << c.swipeOpen;
    }
    table.resetSwipedIndexPathAnimatedWithCompletion(false, nullptr);
    table.setDelegate(list);

    // The next batch reloads the waiting row and empties the set.
    list->setDelayingReloadingMessages(true);
    auto changed = std::make_shared<MMMessagesChangedContext>();
    changed->messages = {messages[2]};
    changed->indexPaths = {row(2)};
    list->miniMallMessagesAtIndexPathsChanged({kMiniMallMessagesAtIndexesChanged, list->mall().get(), changed});
    ASSERT_EQ(list->mallContext()->messagesPendingReload.size(), 1u);
    list->setDelayingReloadingMessages(false);
    add(1, 2000);
    waitForRows(7);
    EXPECT_TRUE(list->mallContext()->messagesPendingReload.empty());
}

TEST_F(MessageListRowUpdateTest, AnOpenSwipeFollowsItsRowAndTheListEmptiedEndsEditMode) {
    add(5, 1000);
    showList(5);
    auto& table = dynamic_cast<MFSwipableTableView&>(*list->tableView());
    auto swipes = std::make_shared<SwipeActionsDelegate>(list);
    table.setDelegate(swipes);
    table.setSwipedIndexPathAnimatedCompletion(row(2), false, nullptr);
    add(2, 2000);
    waitForRows(7);
    ASSERT_TRUE(table.deleteConfirmationIndexPath());
    EXPECT_EQ(table.deleteConfirmationIndexPath()->row(), 4);
    table.resetSwipedIndexPathAnimatedWithCompletion(false, nullptr);
    table.setDelegate(list);

    list->setEditingAnimated(true, false);
    auto all = list->mall()->copyAllMessages();
    std::vector<mail::MFLibraryMessageRef> gone;
    for (const auto& m : all) gone.push_back(std::dynamic_pointer_cast<mail::MFLibraryMessage>(m));
    ASSERT_TRUE(library->compactMessages(gone));
    waitForRows(0);
    EXPECT_FALSE(list->isEditing());
}

TEST_F(MessageListRowUpdateTest, TurningThreadingOffDropsAThreadListFromTheStack) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    auto messages = add(1, 1000);
    ASSERT_EQ(messages.size(), 1u);
    auto mailboxList = MailboxContentViewController::init();
    mailboxList->setMailboxes({inbox});
    nav->pushViewControllerAnimated(mailboxList, false);
    list->setIsThreadedMCVC(true);
    list->_setSources({ThreadedMiniMallSource::initWithSourceConversationID(std::make_shared<MailboxSource>(library, inbox),
                                                                                messages[0]->conversationID())});
    nav->pushViewControllerAnimated(list, false);
    ASSERT_EQ(nav->topViewController(), list) << "a thread list with messages stays";

    // Another preference, or threading still on, keeps everything.
    EXPECT_EQ(list->propagateChangeDownwards("SomethingElse"), kMFPropagateChangeKeep);
    defaults.setObjectForKey(prim::boolean(false), "DisableThreadingKey");
    EXPECT_EQ(list->propagateChangeDownwards("DisableThreadingKey"), kMFPropagateChangeKeep);
    EXPECT_EQ(list->sources().size(), 1u);

    defaults.setObjectForKey(prim::boolean(true), "DisableThreadingKey");
    // The thread list above a list of its class goes; the list below stays.
    EXPECT_EQ(list->propagateChangeDownwards("DisableThreadingKey"), kMFPropagateChangeDropSelf);
    EXPECT_TRUE(list->sources().empty());
    EXPECT_EQ(mailboxList->propagateChangeDownwards("DisableThreadingKey"), kMFPropagateChangeKeep);
    EXPECT_EQ(mailboxList->sources().size(), 1u);
    defaults.removeObjectForKey("DisableThreadingKey");
}

} // namespace
} // namespace tessel::quillon
