// The message list's multi-selection mode: edit mode makes the selection
// model and leaving it drops the model; a conversation row picks every
// message of its conversation; the picks stay on their messages when new
// mail moves the rows; the records handed to bulk actions; and, in the
// two-column layout, the stack of picked messages in the detail column.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing::addStoredMessage;

// Tests how the message list keeps three views of a multi-selection in step: the table's selected
// rows, the selection model's messages and the title. Entering edit mode creates the model, each
// pick or unpick changes the table and then tells the list, and leaving edit mode drops the model
// with its picks. The first fixture runs on a plain list window. The second builds a split view
// with a detail column, where the list also pushes a stack of the picked messages and looks for a
// reading view to share. Changes that arrive later are awaited on the main run loop.
tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

std::vector<std::string> subjectsOf(const std::vector<mail::MFMailMessageRef>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m->subject());
    // Sorting makes the comparison independent of the order in which the selection lists its
    // messages, so expected values must be written in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

class MessageListMultiSelectTest : public ListWindowTest {
protected:
    // The tag is added to both ids, so a reply still names its parent: with tag T, add("re-plans",
    // "plans") stores "re-plans.T" as a reply to "plans.T". An empty replyTo must stay empty, or
    // the message would refer to a parent called ".T".
    mail::MFLibraryMessageRef add(const std::string& id, const std::string& replyTo = {}) {
        return addStoredMessage(library, inbox, id + "." + tag, 0, replyTo.empty() ? std::string() : replyTo + "." + tag);
    }
    // Takes both steps of a tap: the table marks the row as selected, then the list is told as the
    // table's delegate. Tests read both sides, the rows through pickedRows and the messages
    // through the selection model.
    void pick(int64_t r) {
        list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(row(r), false, tv::TVTableViewScrollPosition::None);
        list->tableViewDidSelectRowAtIndexPath(*list->tableView(), row(r));
    }
    void unpick(int64_t r) {
        list->tableView()->deselectRowAtIndexPathAnimated(row(r), false);
        list->tableViewDidDeselectRowAtIndexPath(*list->tableView(), row(r));
    }
    // Reads the table's own selection, not the model's, so that a test can catch the two drifting
    // apart. Only row numbers are kept, which is enough while the rows are all in section 0.
    std::set<int64_t> pickedRows() {
        std::set<int64_t> out;
        for (const auto& p : list->tableView()->indexPathsForSelectedRows()) out.insert(p.row());
        return out;
    }
};

TEST_F(MessageListMultiSelectTest, EditModeMakesTheSelectionModelAndLeavingItDropsTheModelAndThePicks) {
    for (const char* id : {"a", "b", "c"}) add(id);
    showList(3);
    EXPECT_FALSE(list->selectionModel());
    list->editButtonClicked();
    ASSERT_TRUE(list->selectionModel());
    EXPECT_EQ(list->selectionModel()->dataSource(), list.get());
    EXPECT_TRUE(list->navigationItem()->hidesBackButton());
    EXPECT_TRUE(list->tableView()->isEditing());

    pick(0);
    pick(2);
    EXPECT_EQ(list->selectionModel()->messageCount(), 2u);
    // Two picks use the format with a number, while a single pick has a string of its own, so the
    // title is checked on both sides of that change.
    EXPECT_EQ(list->title(), gnd::GndStringWithFormat(MFLocalizedString("MESSAGES_SELECTED_N"), {"2"}));
    unpick(0);
    EXPECT_EQ(list->title(), MFLocalizedString("MESSAGES_SELECTED_1"));
    EXPECT_EQ(list->_currentSelection().messages.size(), 1u);

    list->cancelEditModeAnimated(false);
    EXPECT_FALSE(list->selectionModel());
    EXPECT_FALSE(list->navigationItem()->hidesBackButton());
    EXPECT_TRUE(pickedRows().empty());
    EXPECT_TRUE(list->_currentSelection().messages.empty());
    // A fresh edit mode starts with nothing picked.
    list->editButtonClicked();
    ASSERT_TRUE(list->selectionModel());
    // The count of 0 shows that the new model takes over nothing from the dropped one, in which
    // row 2 was still picked.
    EXPECT_EQ(list->selectionModel()->messageCount(), 0u);
}

// In edit mode a row's content moves in past the table's selection control,
// and the sender line 18 points further, clear of the unread column; the
// row gives the room back when edit mode ends.
TEST_F(MessageListMultiSelectTest, EditModeIndentsTheRowsPastTheirSelectionControls) {
    add("a");
    showList(1);
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(list->tableView()->cellForRowAtIndexPath(row(0)));
    ASSERT_TRUE(cell);
    // Lays the window out first, because the indent takes effect in layout. The position is
    // converted to the cell's coordinates, since both the label inside the content view and the
    // content view itself move; the label's own frame would miss the second shift.
    auto senderX = [&] {
        window->layoutIfNeeded();
        return cell->addressLabel()->convertRectToView(cell->addressLabel()->bounds(), cell.get()).minX();
    };
    const double before = senderX();
    EXPECT_EQ(cell->contentView()->frame().minX(), 0);
    list->editButtonClicked();
    const double editing = senderX();
    ASSERT_TRUE(cell->showsSelectionControl());
    const double control = cell->contentView()->frame().minX();
    EXPECT_GT(control, 0);
    // The right edge stays at the cell's edge, so the content gets narrower by the width of the
    // control instead of sliding out of the cell.
    EXPECT_EQ(cell->contentView()->frame().maxX(), cell->bounds().maxX());
    // The two shifts add up. With a sender line at 30 and a control 40 wide, for example, the line
    // ends at 30 + 40 + 18 = 88.
    EXPECT_DOUBLE_EQ(editing, before + control + 18);
    list->cancelEditModeAnimated(false);
    EXPECT_DOUBLE_EQ(senderX(), before);
    EXPECT_EQ(cell->contentView()->frame().minX(), 0);
}

TEST_F(MessageListMultiSelectTest, AConversationRowPicksItsWholeConversationAndThePicksFollowTheirMessages) {
    add("plans");
    add("re-plans", "plans");
    add("solo");
    // Three messages make two rows, as the reply shares the row of the message it answers.
    showList(2);
    ASSERT_TRUE(list->mall()->allSourcesThreadMessages());
    list->editButtonClicked();
    ASSERT_TRUE(list->selectionModel());
    // Row 0 is the newest row; pick the conversation, wherever it is.
    const int64_t thread = list->mall()->messageCountAtTableIndexPath(row(0)) == 2 ? 0 : 1;
    pick(thread);
    EXPECT_EQ(list->selectionModel()->messageCount(), 2u) << "a conversation row is all its messages";
    auto picked = list->_currentSelection();
    EXPECT_EQ(subjectsOf(picked.messages), (std::vector<std::string>{"plans." + tag, "re-plans." + tag}));
    // The selection state is a set of bits, so only the mark-read bit is tested and others may be
    // set as well.
    EXPECT_TRUE(picked.selectionState & kMFSelectionStateMarkRead) << "both are unread";

    // New mail lands above: the pick moves down with its conversation.
    auto newer = addStoredMessage(library, inbox, "newer." + tag);
    ASSERT_TRUE(newer);
    // The new message answers nothing and gets a row of its own, the third. The table takes it in
    // while the run loop turns, so the rows must not be read before the count is 3.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 3; }, 5s));
    std::optional<tv::TVIndexPath> threadRow;
    // Looks the conversation up again by its message count instead of assuming it sank by one row.
    // Of the three rows it is the only one with two messages.
    for (int64_t r = 0; r < 3; ++r)
        if (list->mall()->messageCountAtTableIndexPath(row(r)) == 2) threadRow = row(r);
    ASSERT_TRUE(threadRow);
    EXPECT_EQ(pickedRows(), (std::set<int64_t>{threadRow->row()}));
    EXPECT_EQ(list->selectionModel()->messageCount(), 2u);
    EXPECT_EQ(list->title(), MFLocalizedString("MESSAGES_SELECTED_1")) << "one row picked";
}

// The title counts the rows a person picked, not the messages behind them:
// a conversation row of two and a single message are two rows.
TEST_F(MessageListMultiSelectTest, TheTitleCountsPickedRowsNotTheirMessages) {
    add("plans");
    add("re-plans", "plans");
    add("solo");
    showList(2);
    ASSERT_TRUE(list->mall()->allSourcesThreadMessages());
    // With exactly two rows, the conversation is in row 0 or row 1, and 1 - thread is always the
    // other one. The cases below rely on this.
    const int64_t thread = list->mall()->messageCountAtTableIndexPath(row(0)) == 2 ? 0 : 1;
    // Each case gives messages and title separately because they count different things: picking
    // both rows takes 2 + 1 = 3 messages, yet the title says 2.
    struct Case {
        const char* what;
        std::vector<int64_t> rows;
        uint64_t messages;
        std::string title;
    } const cases[] = {
        {"the conversation", {thread}, 2, MFLocalizedString("MESSAGES_SELECTED_1")},
        {"the single message", {1 - thread}, 1, MFLocalizedString("MESSAGES_SELECTED_1")},
        {"both rows", {0, 1}, 3, gnd::GndStringWithFormat(MFLocalizedString("MESSAGES_SELECTED_N"), {"2"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list->editButtonClicked();
        ASSERT_TRUE(list->selectionModel());
        for (int64_t r : c.rows) pick(r);
        EXPECT_EQ(list->selectionModel()->messageCount(), c.messages) << "bulk actions still take every message";
        EXPECT_EQ(list->title(), c.title);
        // Leaving edit mode here drops the picks, so the next case starts from an empty model;
        // otherwise its counts would include the rows of this one.
        list->cancelEditModeAnimated(false);
    }
}

TEST_F(MessageListMultiSelectTest, AWholeReloadKeepsThePicks) {
    for (const char* id : {"a", "b", "c"}) add(id);
    showList(3);
    list->editButtonClicked();
    pick(1);
    list->_reloadTableData(*list->tableView());
    // The reload has to leave both sides intact: the table's marked row and the model's message.
    // Checking only one would miss a row that looks unpicked but is still acted on.
    EXPECT_EQ(pickedRows(), (std::set<int64_t>{1}));
    EXPECT_EQ(list->selectionModel()->messageCount(), 1u);
}

TEST_F(MessageListMultiSelectTest, MarkingAllIsPluralAndSelectedRecordsNeedASelection) {
    add("only");
    showList(1);
    // Records for all messages count none; selected records need a model.
    auto all = MFDeleteMessagesSelectionInteraction::interactionWithAllMessages();
    EXPECT_TRUE(all->isSelectAll());
    // A count of 0 here does not mean that there is nothing to act on: for a record of all
    // messages, isSelectAll tells the scope and must be asked before the count is used.
    EXPECT_EQ(all->messageCount(), 0u);
    EXPECT_EQ(all->preference(), kMFDeletePreferenceDefault);
    EXPECT_FALSE(MFMessagesSelectionInteraction::interactionWithSelectedMessages(MailboxContentSelectionModelRef()));
    EXPECT_FALSE(MFDeleteMessagesSelectionInteraction::interactionWithSelectedMessages(MailboxContentSelectionModelRef()));

    list->editButtonClicked();
    pick(0);
    auto selected = MFMessagesSelectionInteraction::interactionWithSelectedMessages(list->selectionModel());
    ASSERT_TRUE(selected);
    // Compares pointers: the record refers to the list's own model, not to a copy.
    EXPECT_EQ(selected->selectionModel(), list->selectionModel());
    EXPECT_EQ(selected->messageCount(), 1u);
    EXPECT_FALSE(selected->isSelectAll());
    // With nothing picked, the mark button speaks for the whole list, which is the case tested
    // next.
    unpick(0);

    // Mark all in a list of one message still speaks of all of them.
    ASSERT_TRUE(list->markButtonItem()->press());
    std::shared_ptr<tv::TVAlertController> sheet;
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] {
        sheet = std::dynamic_pointer_cast<tv::TVAlertController>(list->presentedViewController());
        return sheet && !sheet->isBeingPresented();
    }, 5s));
    std::vector<std::string> titles;
    for (const auto& action : sheet->actions()) titles.push_back(action->title());
    EXPECT_NE(std::find(titles.begin(), titles.end(), MFLocalizedString("MARK_EMAIL_READ_PLURAL")), titles.end());
    // The sheet is cancelled and its closing awaited, so that nothing is marked and no sheet is
    // still open over the list when the fixture is torn down.
    ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString("CANCEL")));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
}

// ---- The two-column layout -------------------------------------------------------------

class MessageListMultiSelectSplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The process id keeps test programs that run side by side apart: process 4321 uses
        // mailbox INBOX/split4321 and the ids x.split4321 and y.split4321.
        tag = "split" + std::to_string(::getpid());
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX/" + tag, mail::kMFMailboxTypeInbox);
        for (const char* id : {"x", "y"}) addStoredMessage(library, inbox, std::string(id) + "." + tag);

        const tv::TVRect bounds(0, 0, 1366, 1024);
        tv::TVScreen::mainScreen().setBounds(bounds);
        list = MailboxContentViewController::init();
        list->setMailboxes({inbox});
        nav = std::make_shared<MailNavigationController>();
        // Both navigation controllers get a plain root controller, so the list is pushed above
        // something and the detail column still has a screen when the stack of picked messages
        // leaves.
        nav->initWithRootViewController(std::make_shared<tv::TVViewController>());
        detail = std::make_shared<MailDetailNavigationController>();
        detail->initWithRootViewController(std::make_shared<tv::TVViewController>());
        columns = std::make_shared<tv::TVMultiColumnViewController>();
        columns->initWithNavigationControllerColumnWidths(nav, {320, 320});
        split = std::make_shared<MailSplitViewController>();
        split->initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
            columns, nav, detail, 1);
        window = std::make_shared<tv::TVWindow>(bounds);
        // Regular size classes and the pad idiom give the window the traits of the two-column
        // layout. They are set before the split view becomes the root, so that it meets them from
        // the start.
        tv::TVTraitCollection traits;
        traits.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
        traits.verticalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
        traits.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Pad;
        window->setTraitCollection(traits);
        window->setRootViewController(split);
        window->makeKeyAndVisible();
        nav->pushViewControllerAnimated(list, false);
        window->layoutIfNeeded();
        // The tests need both conditions: a list that is out of view pushes no stack, and row 1
        // exists only once both messages have been loaded.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return list->viewIsVisible() && list->tableView()->numberOfRowsInSection(0) == 2; }, 5s));
    }
    void TearDown() override { window->setHidden(true); }

    // Searches the whole detail stack, not just its top, so a second stack pushed twice or one
    // left under another controller is counted too. The comparison adds 1 for a match and 0
    // otherwise.
    int stacksInDetail() {
        int n = 0;
        for (const auto& vc : detail->viewControllers()) n += dynamic_cast<MFTransferStackViewController*>(vc.get()) != nullptr;
        return n;
    }

    std::string tag;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    MailboxContentViewControllerRef list;
    std::shared_ptr<MailNavigationController> nav;
    std::shared_ptr<MailDetailNavigationController> detail;
    std::shared_ptr<tv::TVMultiColumnViewController> columns;
    std::shared_ptr<MailSplitViewController> split;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(MessageListMultiSelectSplitTest, TheStackIsPushedOnceShowsThePicksAndLeavesWithEditMode) {
    list->setRowDeletionEnabledAnimated(true, false);
    EXPECT_TRUE(split->isPrimaryAlwaysVisible());
    EXPECT_EQ(stacksInDetail(), 1);
    // The scenes' stack, as every mail test program installs it.
    auto stack = std::dynamic_pointer_cast<MFTransferStackViewController>(list->_transferStackViewController());
    ASSERT_TRUE(stack);
    EXPECT_EQ(detail->topViewController(), stack);
    EXPECT_TRUE(stack->navigationItem()->hidesBackButton());
    EXPECT_EQ(stack->delegate(), list.get());
    EXPECT_TRUE(stack->stackedMessages().empty());
    // Switching on again leaves the one stack.
    list->setRowDeletionEnabledAnimated(true, false);
    EXPECT_EQ(stacksInDetail(), 1);

    list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(row(1), false, tv::TVTableViewScrollPosition::None);
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), row(1));
    // The stack holds messages where the table holds rows. Here each row is a single message, so
    // one picked row gives one stacked message, and unpicking it empties the stack again.
    ASSERT_EQ(stack->stackedMessages().size(), 1u);
    EXPECT_EQ((*stack->stackedMessages().begin())->subject(), list->_currentSelection().messages.at(0)->subject());
    list->tableView()->deselectRowAtIndexPathAnimated(row(1), false);
    list->tableViewDidDeselectRowAtIndexPath(*list->tableView(), row(1));
    EXPECT_TRUE(stack->stackedMessages().empty());

    list->setRowDeletionEnabledAnimated(false, false);
    EXPECT_FALSE(list->selectionModel());
    EXPECT_FALSE(split->isPrimaryAlwaysVisible());
    EXPECT_EQ(stacksInDetail(), 0);
    // Leaving edit mode takes the stack out of the detail column, but the list still holds the
    // same object.
    EXPECT_EQ(list->_transferStackViewController(), stack) << "kept for the list's life";
}

// The split view's swipe to show the mailboxes would leave a half-edited
// list behind: it is off while the list is edited.
TEST_F(MessageListMultiSelectSplitTest, TheSplitViewPresentsWithGestureOnlyOutsideEditMode) {
    // Makes sure that the list really finds this split view; otherwise the flag read below would
    // belong to one the list never touches.
    ASSERT_EQ(list->splitViewController(), split);
    EXPECT_TRUE(split->presentsWithGesture());
    list->editButtonClicked();
    ASSERT_TRUE(list->inEditMode());
    EXPECT_FALSE(split->presentsWithGesture());
    // The edit button is a toggle: the second click leaves edit mode and must bring the gesture
    // back.
    list->editButtonClicked();
    ASSERT_FALSE(list->inEditMode());
    EXPECT_TRUE(split->presentsWithGesture());
}

TEST_F(MessageListMultiSelectSplitTest, SwitchingOnOutOfViewMakesTheModelButPushesNoStack) {
    // The appearance calls are made by hand to put the list out of view while it stays in the
    // navigation stack. That separates the two effects of switching on: the model is made
    // regardless, the stack only for a visible list.
    list->viewWillDisappear(false);
    list->viewDidDisappear(false);
    ASSERT_FALSE(list->viewIsVisible());
    list->setRowDeletionEnabledAnimated(true, false);
    EXPECT_TRUE(list->selectionModel());
    EXPECT_EQ(stacksInDetail(), 0);

    // Back in view with a message shown beside it: leaving edit mode takes
    // away no stack, and so not the message either.
    auto message = std::make_shared<tv::TVViewController>();
    detail->pushViewControllerAnimated(message, false);
    list->viewWillAppear(false);
    list->viewDidAppear(false);
    ASSERT_TRUE(list->viewIsVisible());
    list->setRowDeletionEnabledAnimated(false, false);
    // If leaving edit mode simply popped the detail column's top controller, this message would be
    // the one lost, because no stack was pushed in this run.
    EXPECT_EQ(detail->topViewController(), message);
}

TEST_F(MessageListMultiSelectSplitTest, LeavingEditModeSelectsTheShownMessagesRowAgain) {
    auto shown = std::dynamic_pointer_cast<mail::MFLibraryMessage>(list->mall()->messageAtTableIndexPath(row(1)));
    ASSERT_TRUE(shown);
    list->displayMessageOptionsAnimated(shown, 0, false);
    // The shown message becomes the list's current one while the run loop turns. Edit mode must
    // not start earlier, as the current message decides which row is selected at the end.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->mall()->currentMessage() == shown; }, 5s));
    list->_setInEditModeAnimated(true, false);
    list->setRowDeletionEnabledAnimated(true, false);
    // Clears the selection on the shown message's row, so that finding row 1 selected at the end
    // can only come from leaving edit mode and not from a selection that was there all along.
    list->tableView()->deselectRowAtIndexPathAnimated(row(1), false);
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    list->_setInEditModeAnimated(false, false);
    list->setRowDeletionEnabledAnimated(false, false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->tableView()->indexPathForSelectedRow().has_value(); }, 5s));
    EXPECT_EQ(list->tableView()->indexPathForSelectedRow(), row(1));
}

// ---- The shared reading view ----

TEST_F(MessageListMultiSelectSplitTest, ANewListTakesTheDetailColumnsBottomMostConversationView) {
    auto lower = MFConversationViewController::init();
    auto upper = MFConversationViewController::init();
    // The controllers are given from bottom to top: a plain root, then lower, then upper. The
    // search must pass over the root, which is no conversation view, and stop at lower although
    // upper is the one on screen.
    detail->setViewControllers({std::make_shared<tv::TVViewController>(), lower, upper});
    auto other = MailboxContentViewController::init();
    other->setMailboxes({inbox});
    nav->pushViewControllerAnimated(other, false);
    window->layoutIfNeeded();
    EXPECT_EQ(other->conversationViewController(), lower) << "the one nearest the bottom of the detail stack";
    // Asking a second time must give the same view.
    EXPECT_EQ(other->conversationViewController(), lower);

    // None in the detail column: the list makes its own, once.
    detail->setViewControllers({std::make_shared<tv::TVViewController>()});
    // A new list is needed here, since the previous one has already been given its conversation
    // view.
    auto third = MailboxContentViewController::init();
    third->setMailboxes({inbox});
    nav->pushViewControllerAnimated(third, false);
    window->layoutIfNeeded();
    auto made = third->conversationViewController();
    ASSERT_TRUE(made);
    EXPECT_NE(made, lower);
    EXPECT_NE(made, upper);
    EXPECT_TRUE(made->isPrimary());
    // The second call returns the view made by the first, so the list does not build a new reading
    // view each time it is asked.
    EXPECT_EQ(third->conversationViewController(), made);
}

} // namespace
} // namespace tessel::quillon
