// The message list's multi-selection: the switch that turns the table's
// picking of many rows on and off, the selection model made for it (the
// list answers its questions about rows), the rows picked and unpicked, and
// the stack of cards standing for the picked messages in the detail column.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/mf_user_interaction_assertion.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

namespace {

constexpr const char* kRowDeletionAssertionReason =
    "setRowDeletionEnabled : [currentTableView setEditing:enabled animated:animated] ";
constexpr const char* kStackAnimationsAssertionReason = "Performing Stack View Animations";
// Both assertions made here get this limit. It matters where the transfer stack already sits in
// the detail column: no code there ends the assertion, so input comes back only when this time is
// up.
constexpr double kAssertionTimeout = 1.0;
// How long leaving edit mode takes on screen, before drag.
constexpr double kExitEditModeSeconds = 0.35;

// A run without a test name answers false, as does any name but these two, so ordinary use posts
// no test notification.
bool runsExitEditModeTest() {
    const auto name = MailListAppHooks::installed()->currentTestName();
    return name && (*name == "ExitEditMode" || *name == "ExitEditModeLandscape");
}

} // namespace

// ---- Switching multi-selection ------------------------------------------------------

void MailboxContentViewController::setRowDeletionEnabledAnimated(bool enabled, bool animated) {
    // User input waits while the table changes its editing.
    auto assertion = MFUserInteractionAssertion::interactionAssertionWithReasonTimeout(kRowDeletionAssertionReason,
                                                                                      kAssertionTimeout);
    // The completion may run after the list is gone, so it holds the list weakly. It holds the
    // assertion itself, which must be ended in either case.
    std::weak_ptr<MailboxContentViewController> weak = self();
    auto finished = [weak, assertion, enabled](bool done) {
        auto s = weak.lock();
        // The state is looked at again because edit mode may have been entered anew while the
        // table was still changing. The shown message gets its row selected only after a finished
        // switch off, with both columns in view and the table loaded.
        if (s && done && !enabled && !s->inEditMode() && s->splitViewIsExpanded() && s->isViewLoaded())
            s->_selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*s->tableView(), false, false);
        // This stands outside the condition: input must return even when the list has been
        // released or the batch reports that it did not finish.
        assertion->invalidate();
    };
    // Edit mode can be switched before the view exists. Asking for the table then is avoided, and
    // the branch below changes only the controller's own state.
    if (isViewLoaded()) {
        auto table = tableView();
        table->setAllowsMultipleSelectionDuringEditing(true);
        // The rows picked in edit mode are not kept past it.
        if (!enabled && table->isEditing())
            for (const auto& row : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPathAnimated(row, animated);
        // The change block captures by reference, so it has to run before this call returns. The
        // completion outlives the call and therefore captures by value.
        table->performBatchUpdatesCompletion([&] { setEditingAnimated(enabled, animated); }, finished);
    } else {
        // With no table there is no batch to wait for, so the completion is called by hand. That
        // ends the assertion at once; its selecting part is skipped because the view is not
        // loaded.
        setEditingAnimated(enabled, animated);
        finished(true);
    }

    navigationItem()->setHidesBackButtonAnimated(enabled, animated);
    // The cast gives null when the list sits in no split view or in one of another kind. The
    // detail column is then null too, and the code below has to cope with that.
    auto split = std::dynamic_pointer_cast<MFMessageListSplitView>(splitViewController());
    if (split) split->setPrimaryAlwaysVisible(enabled);

    // Other methods here read the presence of the model as multi-selection being on. Switching on
    // makes a new model, so nothing picked in an earlier round comes back; switching off drops it,
    // and selectedRowCount then answers 0.
    if (enabled) {
        selectionModel_ = std::make_shared<MailboxContentSelectionModel>(this);
    } else {
        // The picked table rows were deselected above, before their model goes. The title and bar
        // buttons are refreshed only after this, so they see the new state.
        selectionModel_.reset();
    }
    updateTitle();
    updateBarButtons();

    // A list out of view leaves the detail column alone. Edit mode can thus be on without the
    // stack ever having been pushed, a case the switch off has to allow for.
    if (viewIsVisible_) {
        auto stackAssertion = MFUserInteractionAssertion::interactionAssertionWithReasonTimeout(kStackAnimationsAssertionReason,
                                                                                               kAssertionTimeout);
        auto stack = _transferStackViewController();
        auto detail = split ? split->messageListDetailNavigationController() : nullptr;
        if (!stack) {
            // No stack installed: nothing is stacked or taken down.
            stackAssertion->invalidate();
        } else if (!enabled) {
            // The cards leave with an animation, and neither the column nor the stack is kept
            // alive just for its end.
            std::weak_ptr<tv::TVNavigationController> weakDetail = detail;
            std::weak_ptr<MFTransferStack> weakStack = stack;
            stack->removeStackedViewsAnimatedCompletion(true, [weakDetail, weakStack, stackAssertion] {
                // Only the stack leaves: a stack never pushed (edit mode began
                // out of view) must not take the shown message with it.
                auto d = weakDetail.lock();
                // The pop waits for the cards to have left and is itself not animated; done
                // earlier, it would take the stack off the screen in the middle of their movement.
                if (d && d->topViewController() == weakStack.lock()) d->popViewControllerAnimated(false);
                // Input returns whether or not anything was popped.
                stackAssertion->invalidate();
            });
        } else if (auto column = std::dynamic_pointer_cast<MFMessageListDetailColumn>(detail);
                   column && !column->containsTransferStackViewController()) {
            // The stack is pushed only if the column does not hold it yet, since one controller
            // cannot be in a navigation stack twice. Its back button is hidden because switching
            // multi-selection off is what takes it down.
            stack->navigationItem()->setHidesBackButton(true);
            detail->pushViewControllerAnimated(stack, false);
            // The stack starts with an empty set, as the model has just been made. Cards come
            // later, when _multiSelectDidSelectRowAtIndexPath hands over the picked messages.
            stack->displayStackedViewsForMessagesAnimated(std::set<mail::MFMailMessageRef>{}, true);
            stackAssertion->invalidate();
        }
        // Otherwise the stack is already there: the assertion runs out.
    }

    if (animated && runsExitEditModeTest()) {
        // The wait is stretched along with slowed animations: a coefficient of 1 gives 0.35
        // seconds, a coefficient of 10 gives 3.5.
        const double seconds = kExitEditModeSeconds * MailListAppHooks::installed()->animationDragCoefficient();
        // The block captures nothing, so the notification is posted even if the list is released
        // during the wait.
        dispatch::Queue::main()->asyncAfter(
            std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)), [] {
                gnd::GndNotificationCenter::defaultCenter().postNotificationName(kDidFinishExitEditModeTest);
            });
    }
}

// ---- The stack of picked messages -------------------------------------------------------

std::shared_ptr<MFTransferStack> MailboxContentViewController::_transferStackViewController() {
    // The stack is made on first use and then kept, so later rounds of edit mode reuse the same
    // one. When making it fails the member stays null, the next call tries again, and callers must
    // test the result.
    if (!transferStackViewController_) {
        transferStackViewController_ = MFTransferStack::make();
        if (!transferStackViewController_) return nullptr;
        transferStackViewController_->setDelegate(this);
    }
    // The margins are copied on each call, not just at creation, because the conversation's may
    // have changed since. Without a conversation or its collection view the stack keeps the
    // margins it has.
    auto conversation = conversationViewController();
    if (auto collection = conversation ? conversation->collectionView() : nullptr)
        transferStackViewController_->view()->setLayoutMargins(collection->layoutMargins());
    return transferStackViewController_;
}

tv::TVViewPtr MailboxContentViewController::snapshotViewOfCurrentlySelectedMailMessageForStackViewController(
    MFTransferStack&) {
    // The loaded test comes before view() is asked for, so a request for a card does not itself
    // build the conversation's view. Null means there is no card to show.
    auto conversation = conversationViewController();
    if (!conversation || !conversation->isViewLoaded()) return nullptr;
    // A card the size of the message shown; TouchViews draws no snapshots.
    auto snapshot = std::make_shared<tv::TVView>();
    snapshot->setFrame(conversation->view()->frame());
    return snapshot;
}

mail::MFMailMessageRef MailboxContentViewController::currentlySelectedMailMessageForStackViewController(
    MFTransferStack&) {
    // Null when there is no conversation; the stack's side has to accept that.
    auto conversation = conversationViewController();
    return conversation ? conversation->referenceMessage() : nullptr;
}

// ---- Rows picked and unpicked ----------------------------------------------------------------

void MailboxContentViewController::_multiSelectDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    // Without a model the tap changes no selection here, and only the title and bar buttons are
    // refreshed.
    if (selectionModel_) {
        // One tap can pick several rows: the model answers with the rows to be marked, and the
        // table follows it. No scroll position is asked for, so the list stays put under the
        // finger.
        for (const auto& row : selectionModel_->selectIndexPath(indexPath))
            table.selectRowAtIndexPathAnimatedScrollPosition(row, false, tv::TVTableViewScrollPosition::None);
        // Real picks replace the faint mark on the displayed message's row. The deselecting
        // counterpart puts it back when the count returns to 0.
        if (selectionModel_->messageCount() > 0) _setRowOfDisplayedMessageQuasiSelected(false);
        // The stack gets the whole set of picked messages, not the difference to the last one.
        if (auto stack = _transferStackViewController())
            stack->displayStackedViewsForMessagesAnimated(selectionModel_->selectedMessages(), true);
    }
    updateTitle();
    updateBarButtons();
}

void MailboxContentViewController::_multiSelectDidDeselectRowAtIndexPath(tv::TVTableView& table,
                                                                        const tv::TVIndexPath& indexPath) {
    if (selectionModel_) {
        for (const auto& row : selectionModel_->deselectIndexPath(indexPath)) table.deselectRowAtIndexPathAnimated(row, false);
        // The mark on the displayed message and the cards are brought up to date here only while
        // both columns are in view.
        if (splitViewIsExpanded()) {
            // With two messages picked, unpicking one leaves a count of 1 and no mark; unpicking
            // the other gives 0 and the mark returns.
            if (selectionModel_->messageCount() == 0) _setRowOfDisplayedMessageQuasiSelected(true);
            if (auto stack = _transferStackViewController())
                stack->displayStackedViewsForMessagesAnimated(selectionModel_->selectedMessages(), true);
        }
    }
    updateTitle();
    updateBarButtons();
}

// This counts rows, not messages. Say a conversation of five is picked whole, two messages are
// picked singly inside another open one, and one picked message has no row: the set holds 1 + 2
// rows, withoutRow is 1, and the answer is 4.
uint64_t MailboxContentViewController::selectedRowCount() {
    if (!selectionModel_) return 0;
    auto& model = *selectionModel_;
    std::set<tv::TVIndexPath> rows;
    uint64_t withoutRow = 0;
    for (const auto& info : model.selectedMessageInfos()) {
        // A conversation picked whole is its one row, open in place or not;
        // a message picked alone inside an open one is its own row.
        auto root = selectionModelRootIndexPathForCollectionContainingMessageInfo(model, info);
        // The root is tried first, and the set folds the records of one conversation into a single
        // entry. Asking for the message's own row first would count an open conversation picked
        // whole once per message.
        if (root && model.isPathSelected(*root)) rows.insert(*root);
        else if (auto row = selectionModelIndexPathForMessageInfo(model, info)) rows.insert(*row);
        else ++withoutRow;
    }
    return rows.size() + withoutRow;
}

// ---- What the selection model asks -------------------------------------------------------------

std::set<tv::TVIndexPath> MailboxContentViewController::_modelRowsForTableRows(const MFSelectionIndexPathSet& rows) {
    // The mall knows only its own rows, while the table also has rows for conversations opened in
    // place. Two picked rows inside one open conversation both become its root row, which the set
    // keeps once; rows without a root are dropped.
    std::set<tv::TVIndexPath> model;
    for (const auto& row : rows)
        if (auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(row)) model.insert(*root);
    return model;
}

std::vector<MiniMallSourceRef> MailboxContentViewController::sourcesForSelectionModel(MailboxContentSelectionModel&) {
    return sources();
}

MiniMallSourceRef MailboxContentViewController::selectionModelSourceForMessageInfo(MailboxContentSelectionModel&,
                                                                                  const mail::MFMessageInfoRef& info) {
    // A mailbox number of 0 is taken as no mailbox, so no source is searched for.
    if (!info || info->mailboxID() == 0) return nullptr;
    // The first matching source wins, so the order of sources() decides when several represent the
    // same mailbox.
    for (const auto& source : sources())
        if (source->representsMailboxID(info->mailboxID())) return source;
    return nullptr;
}

std::optional<tv::TVIndexPath> MailboxContentViewController::selectionModelIndexPathForMessageInfo(
    MailboxContentSelectionModel&, const mail::MFMessageInfoRef& info) {
    // The record is turned into a message first, as rows are looked up by message. No value comes
    // back for a null record, for one the mall cannot resolve, or for a message without a row;
    // selectedRowCount counts that last kind separately.
    auto message = info ? mall_->messageForMessageInfo(info) : nullptr;
    return message ? expandedCollectionHelper_->tableIndexPathOfMessage(message) : std::nullopt;
}

std::optional<tv::TVIndexPath> MailboxContentViewController::selectionModelRootIndexPathForCollectionContainingMessageInfo(
    MailboxContentSelectionModel&, const mail::MFMessageInfoRef& info) {
    auto message = info ? mall_->messageForMessageInfo(info) : nullptr;
    return message ? _rootOrThreadRowOfMessage(message) : std::nullopt;
}

MFSelectionIndexPathSet MailboxContentViewController::selectionModelExpandedIndexPathsForRootIndexPath(
    MailboxContentSelectionModel&, const tv::TVIndexPath& root) {
    auto rows = expandedCollectionHelper_->expandedIndexPathsForRootIndexPath(root);
    return {rows.begin(), rows.end()};
}

std::vector<mail::MFMessageInfoRef> MailboxContentViewController::selectionModelMessageInfosAtTableIndexPath(
    MailboxContentSelectionModel&, const tv::TVIndexPath& indexPath) {
    // A message row inside an expanded conversation is that message alone;
    // any other row every record of its model row.
    if (expandedCollectionHelper_->isExpandedIndexPath(indexPath)) {
        auto message = expandedCollectionHelper_->messageAtTableIndexPath(indexPath);
        if (!message) return {};
        return {message->copyMessageInfo()};
    }
    // The table row is translated before the mall is asked, since rows opened further up shift the
    // numbering. A row with no model row gives an empty list.
    auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(indexPath);
    return root ? mall_->messageInfosAtTableIndexPath(*root) : std::vector<mail::MFMessageInfoRef>();
}

MFSelectionMessageSet MailboxContentViewController::selectionModelMessagesForMessageInfos(
    MailboxContentSelectionModel&, const std::vector<mail::MFMessageInfoRef>& infos) {
    MFSelectionMessageSet messages;
    // Records that resolve to no message are left out and equal messages merge, so the result can
    // be smaller than the list passed in.
    for (const auto& info : infos)
        if (auto message = info ? mall_->messageForMessageInfo(info) : nullptr) messages.insert(message);
    return messages;
}

bool MailboxContentViewController::selectionModelIsRootIndexPath(MailboxContentSelectionModel&, const tv::TVIndexPath& indexPath) {
    return expandedCollectionHelper_->isRootIndexPath(indexPath);
}

bool MailboxContentViewController::selectionModelIsExpandedIndexPath(MailboxContentSelectionModel&,
                                                                     const tv::TVIndexPath& indexPath) {
    return expandedCollectionHelper_->isExpandedIndexPath(indexPath);
}

bool MailboxContentViewController::selectionModelDeleteMovesToTrashForTableIndexPaths(MailboxContentSelectionModel&,
                                                                                     const MFSelectionIndexPathSet& rows) {
    // This and the two archiving questions below go to the mall, so the picked table rows are
    // first reduced to model rows.
    return mall_->deleteMovesToTrashForTableIndexPaths(_modelRowsForTableRows(rows));
}

bool MailboxContentViewController::selectionModelSupportsArchivingForTableIndexPaths(MailboxContentSelectionModel&,
                                                                                    const MFSelectionIndexPathSet& rows) {
    return mall_->supportsArchivingForTableIndexPaths(_modelRowsForTableRows(rows));
}

bool MailboxContentViewController::selectionModelShouldArchiveByDefaultForTableIndexPaths(MailboxContentSelectionModel&,
                                                                                         const MFSelectionIndexPathSet& rows) {
    return mall_->shouldArchiveByDefaultForTableIndexPaths(_modelRowsForTableRows(rows));
}

void MailboxContentViewController::selectionModelGetConversationStateAtTableIndexPath(MailboxContentSelectionModel&,
                                                                                      const tv::TVIndexPath& indexPath,
                                                                                      bool& hasUnread, bool& hasUnflagged) {
    // When the row has no model row neither flag is written, so the caller must have set both
    // beforehand.
    if (auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(indexPath))
        mall_->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(*root, &hasUnread, &hasUnflagged);
}

void MailboxContentViewController::selectionModelGetSourceState(MailboxContentSelectionModel&, bool& hasUnread,
                                                               bool& hasUnflagged) {
    mall_->getSourceStateHasUnreadHasUnflagged(&hasUnread, &hasUnflagged);
}

} // namespace tessel::quillon
