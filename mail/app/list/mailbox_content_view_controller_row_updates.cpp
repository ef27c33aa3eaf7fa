// The message list's row updates: each report of the list model becomes a
// batch of deletions, insertions and reloads on the table, with the rows the
// user looks at kept in place, the selection kept, and a full reload where a
// batch would be unsafe or too large.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// From this many changed rows on, the table is reloaded instead.
constexpr size_t kMaxAnimatedRowChanges = 32;
// Rows of section 0 below this count as the top of the list.
constexpr int64_t kTopRows = 3;
// Bit 37 of a message's flags: the outbox is delivering it.
constexpr uint64_t kMessageFlagDeliveryInProgress = 1ULL << 37;

using Paths = std::set<tv::TVIndexPath>;

// An empty set gives "()". The size test is true once anything follows the opening bracket, which
// places a comma before the second and later paths.
std::string describe(const Paths& paths) {
    std::string out = "(";
    for (const auto& p : paths) out += (out.size() > 1 ? ", " : "") + p.description();
    return out + ")";
}

// Used for the error text of a failed batch. The counts are the table's own, which can differ from
// the mall's at that moment.
std::string sectionCounts(tv::TVTableView& table) {
    std::ostringstream out;
    for (int64_t s = 0; s < table.numberOfSections(); ++s) out << "\"section " << s << "\" = \"" << table.numberOfRowsInSection(s) << " rows\"; ";
    return out.str();
}

} // namespace

// ---- Model and strategy reports ------------------------------------------

void MailboxContentViewController::miniMallMessageCountWillChange(const MessageMiniMallNotification&) {
    // Pending layout must not mix with the batch that follows.
    if (isViewLoaded()) tableView()->layoutIfNeeded();
}

void MailboxContentViewController::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    // Reports of a mall other than the present one are ignored; their rows would not match this
    // table.
    if (!isViewLoaded() || notification.object != mall_.get()) return;
    auto table = tableView();
    // The helper for opened conversations sees the report first, and the context it returns is the
    // one applied to the table. Without a context there is no batch to build, and the table is
    // read again whole.
    auto context = expandedCollectionHelper_->cascadeMiniMallMessageCountDidChange(notification);
    if (context) {
        _messageCountDidChangeContextMallTableViewIsExpandedRowsUpdate(context, *mall_, *table, false);
    } else {
        _reloadTableData(*table);
    }
    // A conversation may now lie above or below the one being read.
    if (conversation_) conversation_->updateArrowControlsView();
}

void MailboxContentViewController::messageCollectionStrategyMessageCountDidChange(
    MFFlatExpandedMessageCollectionStrategy&, const std::shared_ptr<MMRowsChangedContext>& context) {
    // Passing true marks rows of a conversation opened or closed in place. Such a change skips the
    // size, search and interactive delete checks, inserts without animation and then keeps the
    // selected row in view.
    if (isViewLoaded() && context) _messageCountDidChangeContextMallTableViewIsExpandedRowsUpdate(context, *mall_, *tableView(), true);
}

void MailboxContentViewController::messageCollectionStrategyMessagesAtIndexPathsChanged(
    MFFlatExpandedMessageCollectionStrategy&, const std::shared_ptr<MMMessagesChangedContext>& context) {
    if (isViewLoaded() && context) _messagesAtIndexPathsChangedContextMallTableView(context, *mall_, *tableView());
}

void MailboxContentViewController::miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) {
    if (!isViewLoaded()) return;
    auto table = std::dynamic_pointer_cast<MFSwipableTableView>(tableView());
    // While a row stands open with its delete confirmation, change reports are dropped, not
    // queued, so no redraw disturbs that row.
    if (table && table->deleteConfirmationIndexPath()) return;
    if (auto context = notification.context<MMMessagesChangedContext>())
        _messagesAtIndexPathsChangedContextMallTableView(context, *mall_, *tableView());
}

void MailboxContentViewController::miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) {
    // With a single column, a replacement is shown only if the conversation is on top of its
    // navigation stack. Otherwise the user is looking at something else, and no message should
    // open by itself.
    if (!splitViewIsExpanded()) {
        auto conversation = conversation_;
        auto nav = conversation ? conversation->navigationController() : nullptr;
        if (!nav || nav->topViewController() != conversation) return;
    }
    auto context = notification.context<MMCurrentMessageRemoved>();
    if (!context) return;
    // The helper's choice goes before the one the model sent along. Both can be null, and then
    // null is what gets passed on.
    auto next = expandedCollectionHelper_->messageToSelectAfterDeletedMessage(context->removedMessage);
    _displayMessageInPlaceOfRemovedMessage(next ? next : context->messageToSelect);
}

void MailboxContentViewController::_displayMessageInPlaceOfRemovedMessage(const mail::MFMailMessageRef& next) {
    // The option bits depend on whether the next message lies in a conversation opened in place.
    uint64_t options = expandedCollectionHelper_->hasExpandedCollectionContainingMessage(next) ? 0x800 : 0x600;
    displayMessageOptionsAnimated(std::dynamic_pointer_cast<mail::MFLibraryMessage>(next), options, false);
}

void MailboxContentViewController::miniMallFinishedFetch(const MessageMiniMallNotification&) {
    // This comes on the fetch's thread, maybe while the list is being
    // released on the main one: no strong reference is taken here, so the
    // list is only ever released on the main thread.
    std::weak_ptr<tv::TVResponder> responder = weak_from_this();
    onMainThread([responder] {
        // The strong reference is taken here, on the main thread, and dropped when the block ends.
        auto s = std::static_pointer_cast<MailboxContentViewController>(responder.lock());
        if (!s) return;
        std::weak_ptr<MailboxContentViewController> weak = s;
        // A fetch that this method itself asked for only clears the flag. Suppose one finished
        // fetch asks for more: the next one to finish ends that round, and only the one after it
        // may ask again. Without this stop each load would set off another.
        if (s->loadingMoreMessages_) {
            s->loadingMoreMessages_ = false;
            return;
        }
        if (!s->allowLoadingMoreMessages_) return;
        s->mall_->unreadCountWithCompletion([weak](uint64_t unread) {
            // The count may be answered on another thread, so the work returns to the main queue
            // before it touches the table. The list is locked anew because it may have gone in the
            // meantime.
            dispatch::Queue::main()->async([weak, unread] {
                auto t = weak.lock();
                // More is loaded only while the list holds fewer messages than are unread: 50
                // loaded with 60 unread goes on, 60 loaded stops.
                if (!t || !t->isViewLoaded() || t->mall_->messageCount() >= unread) return;
                auto visible = t->tableView()->indexPathsForVisibleRows();
                if (visible.empty()) return;
                // The mall counts in its own rows, so the last visible table row is translated
                // first. If it has no model row, the table row itself is used.
                auto root = t->expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(visible.back());
                t->mall_->loadMoreMessagesWithMaxVisibleIndexPath(root.value_or(visible.back()));
                // Set only once a load has really been asked for; the early returns above leave
                // the flag alone, so the next finished fetch is judged afresh.
                t->loadingMoreMessages_ = true;
            });
        });
    });
}

void MailboxContentViewController::mallDidChange() {
    if (isViewLoaded()) {
        _reloadTableData(*tableView());
    } else {
        // With no table to read again, the notification is posted directly, so that those waiting
        // for the data still hear of it.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMailboxContentViewControllerDidFinishLoadDataNotification, this);
    }
    if (ignoringForDraftRefresh_) {
        // The drafts are read again: the block ends here, the application
        // taking touches again too (its timed end finds nothing left to end).
        _endIgnoringUserInteractionForDraftRefresh();
        if (isViewLoaded()) view()->setUserInteractionEnabled(true);
    }
}

std::optional<int64_t> MailboxContentViewController::rowOfMessage(const mail::MFMailMessage& message) const {
    // The helper wants a shared pointer, so the message must already be owned by one;
    // shared_from_this throws otherwise. The const is cast away only to fit the helper's
    // parameter.
    auto ref = std::const_pointer_cast<mail::MFMailMessage>(message.shared_from_this());
    auto path = expandedCollectionHelper_->tableIndexPathOfMessage(ref);
    if (!path) return std::nullopt;
    // Only the row number is returned. The section is lost, so the result alone is not a full
    // table position.
    return path->row();
}

// ---- Applying a row-change record -----------------------------------------------

void MailboxContentViewController::_messageCountDidChangeContextMallTableViewIsExpandedRowsUpdate(
    const std::shared_ptr<MMRowsChangedContext>& context, MessageMiniMall& mall, tv::TVTableView& table,
    bool isExpandedRowsUpdate) {
    if (!isExpandedRowsUpdate) {
        // Relocated rows are not part of this sum. With 20 insertions and 12 removals it is 32 and
        // the table is reloaded; with 11 removals it is 31 and a batch is made.
        size_t changed = context->insertedIndexPaths.size() + context->removedIndexPaths.size() +
                         context->updatedIndexPaths.size();
        if (isSearching() || changed >= kMaxAnimatedRowChanges) {
            _reloadTableData(table);
            return;
        }
        // A batch must not run into a deletion the user is still carrying out by hand, so the
        // table is read whole. The messages waiting for a redraw are forgotten, since the reload
        // covers them.
        if (_isPerformingInteractiveDelete()) {
            _reloadTableData(table);
            _popIfNecessary();
            if (mallContext_) mallContext_->messagesPendingReload.clear();
            return;
        }
    }
    // Copies are taken because the sets are changed below, while the context is shared with
    // others.
    Paths inserted = context->insertedIndexPaths;
    Paths removed = context->removedIndexPaths;
    Paths updated = context->updatedIndexPaths;
    // One row relocated onto itself with nothing added is only redrawn.
    if (context->relocatedIndexPaths.size() == 1 && context->relocatedIndexPaths == context->destinationIndexPaths &&
        context->addedMessageInfos.empty()) {
        // For example, a relocation from row 4 to row 4 with no added records puts row 4 among the
        // updated ones. Deleting and inserting it would animate a row that never moved.
        updated.insert(*context->relocatedIndexPaths.begin());
    } else {
        // Any other relocation becomes a deletion at the old place and an insertion at the new
        // one.
        removed.insert(context->relocatedIndexPaths.begin(), context->relocatedIndexPaths.end());
        inserted.insert(context->destinationIndexPaths.begin(), context->destinationIndexPaths.end());
    }
    if (mallContext_) {
        // These messages changed while redrawing was put off in
        // _messagesAtIndexPathsChangedContextMallTableView. Their rows are looked up only now, as
        // positions may have shifted since; a message without a row is skipped.
        for (const auto& message : mallContext_->messagesPendingReload) {
            if (auto row = expandedCollectionHelper_->tableIndexPathOfMessage(message)) updated.insert(*row);
        }
        mallContext_->messagesPendingReload.clear();
    }

    if (!inserted.empty() || !removed.empty() || !updated.empty()) {
        // Read before the batch, because the table may move its offset while applying it. The
        // anchor arithmetic below starts from this value.
        const double oldOffset = table.contentOffset().y;
        auto nav = navigationController();
        if (selectionModel_) {
            // The picked rows are read again from their records after the batch.
            selectionModel_->deselectAllIndexPathsInTableView(table);
            // The deselecting has to precede the batch, as the paths are valid only until the rows
            // shift. This loop also clears rows the table has marked beyond those the model knew.
            for (const auto& row : table.indexPathsForSelectedRows()) table.deselectRowAtIndexPathAnimated(row, false);
            // The model follows the message records, not the paths, so picks survive the shifting
            // of rows. The table gets its marks back from reselectIndexPathsWithTableView at the
            // end.
            selectionModel_->updateSelectionWithAddedMessageInfosRemovedMessageInfosMergedConversations(
                context->addedMessageInfos, context->removedMessageInfos, context->mergedConversations);
        } else if (nav && nav->topViewController().get() != this) {
            // While another controller covers the list, its selected row is let go instead of
            // being carried through the batch.
            if (auto selected = table.indexPathForSelectedRow()) table.deselectRowAtIndexPathAnimated(*selected, false);
        }
        auto header = table.tableHeaderView();
        const double headerHeight = header ? header->bounds().size.height : 0;
        // With a header 44 high, an offset of 30 counts as in view and one of 60 does not. In
        // view, no anchor is sought unless a row is swiped open.
        const bool headerInView = header && oldOffset <= headerHeight;

        // A row swiped open follows its message.
        auto* swipable = dynamic_cast<MFSwipableTableView*>(&table);
        std::optional<tv::TVIndexPath> swiped = swipable ? swipable->deleteConfirmationIndexPath() : std::nullopt;
        std::optional<tv::TVIndexPath> swipedAdjusted;
        if (swiped) {
            // The sets still hold every row of the batch here; the interactively deleted one is
            // taken out only further down.
            swipedAdjusted = mf_indexPathByAdjustingForInsertionsRemovals(*swiped, inserted, removed);
            swipable->setSwipedIndexPathAnimatedCompletion(swipedAdjusted, false, nullptr);
        }
        std::optional<tv::TVIndexPath> selectedAdjusted;
        if (auto selected = table.indexPathForSelectedRow()) {
            auto visible = table.indexPathsForVisibleRows();
            // Only a selected row that is on screen is followed. One scrolled out of view must not
            // pull the list back to itself.
            if (std::find(visible.begin(), visible.end(), *selected) != visible.end())
                selectedAdjusted = mf_indexPathByAdjustingForInsertionsRemovals(*selected, inserted, removed);
        }

        // Where the scroll position stays.
        std::optional<tv::TVIndexPath> anchor;
        bool keepAtTop = false;
        // Without insertions or removals the rows keep their places, and while messages are being
        // deleted the offset is not corrected by an anchor. Both flags stay unset in these cases.
        if ((inserted.empty() && removed.empty()) || isDeletingMessages()) {
        } else if (headerInView || swipedAdjusted) {
            if (swipedAdjusted) anchor = swiped;
        } else {
            auto visible = table.indexPathsForVisibleRows();
            // If the first visible row is 0, 1 or 2, the list goes back to its top, so that new
            // messages come into view. From row 3 on, the user is taken to be reading further down
            // and an anchor is chosen.
            if (!visible.empty() && visible.front().section() == 0 && visible.front().row() < kTopRows) {
                keepAtTop = true;
            } else {
                for (const auto& row : visible) {
                    if (removed.count(row)) continue;
                    double height = tableViewHeightForRowAtIndexPath(table, row).value_or(table.rowHeight());
                    // The anchor is the first surviving row with less than half of it hidden above
                    // the edge. At an offset of 1000 and a height of 80, a row starting at 970
                    // hides 30 and is taken; one starting at 960 hides 40 and is passed over.
                    if (oldOffset - table.rectForRowAtIndexPath(row).origin.y < 0.5 * height) {
                        anchor = row;
                        break;
                    }
                }
            }
        }

        std::vector<tv::TVIndexPath> deleteWithoutAnimation;
        // The user has already swiped this row away, so it is deleted without a second animation.
        // It leaves the removed set because the same row may not be deleted twice in one batch,
        // and the member is reset so that later batches do not match it.
        if (interactivelyDeletedIndexPath_ && removed.count(*interactivelyDeletedIndexPath_)) {
            removed.erase(*interactivelyDeletedIndexPath_);
            deleteWithoutAnimation.push_back(*interactivelyDeletedIndexPath_);
            interactivelyDeletedIndexPath_.reset();
        }
        // The count is fixed here for the completion and for the choice of offset, so both judge
        // the same state.
        const uint64_t newCount = mall.messageCount();
        const bool spinnerBefore = _isShowingSpinnerInSectionForTableView(0, table);
        const double rowHeight = useCompactRows_ ? MailboxContentViewCell::compactRowHeight() : MailboxContentViewCell::defaultRowHeight();
        std::weak_ptr<MailboxContentViewController> weak = self();
        try {
            // The change block works on local variables by reference and must run within the call;
            // the completion runs later and takes only a weak reference and the count. Leaving an
            // emptied list waits for that completion, so that the last rows can finish their
            // animation.
            table.performBatchUpdatesCompletion(
                [&] {
                    if (!deleteWithoutAnimation.empty())
                        table.deleteRowsAtIndexPaths(deleteWithoutAnimation, tv::TVTableViewRowAnimation::None);
                    if (!removed.empty())
                        table.deleteRowsAtIndexPaths({removed.begin(), removed.end()}, tv::TVTableViewRowAnimation::Top);
                    if (!inserted.empty())
                        table.insertRowsAtIndexPaths({inserted.begin(), inserted.end()},
                                                     isExpandedRowsUpdate ? tv::TVTableViewRowAnimation::None
                                                                          : tv::TVTableViewRowAnimation::Top);
                    if (!updated.empty())
                        table.reloadRowsAtIndexPaths({updated.begin(), updated.end()}, tv::TVTableViewRowAnimation::None);
                },
                [weak, newCount](bool) {
                    if (auto s = weak.lock(); s && newCount == 0) s->_popIfNecessary();
                });
        } catch (const std::exception& e) {
            // An inconsistent batch leaves the table as it was: it is read
            // again whole rather than ending the application.
            std::ostringstream requested;
            requested << "insert = " << describe(inserted) << "; remove = " << describe(removed)
                      << "; remove-noneAnimation = " << deleteWithoutAnimation.size() << " rows; update = " << describe(updated);
            messageListLog().error("Failed row update:\nCurrent tableView state: %@\nRequested update: %@\nState after update attempt: %@\n%s",
                           sectionCounts(table) + "\"Showing Spinner Cell\" = " + (spinnerBefore ? "1" : "0"),
                           requested.str(),
                           sectionCounts(table) + "\"Showing Spinner Cell\" = " +
                               (_isShowingSpinnerInSectionForTableView(0, table) ? "1" : "0") +
                               "; \"Mall Message Count\" = " + std::to_string(mall.messageCount()),
                           std::string(e.what()));
            // The reload restores the selection and posts its notification itself, so the rest of
            // this method is skipped. The offsets worked out for the failed batch would no longer
            // fit either.
            _reloadTableData(table);
            return;
        }

        // The new offset: the anchor row stays where it was on screen.
        std::optional<tv::TVPoint> target;
        // Gives no value when no visible row was selected or when its adjusted path lies outside
        // the table; the offset is then left as the table has it.
        auto selectedVisible = [&]() -> std::optional<tv::TVPoint> {
            tv::TVPoint p;
            if (getContentOffsetEnsuringIndexPathVisibleInTableView(&p, selectedAdjusted, table)) return p;
            return std::nullopt;
        };
        // The order of these cases is their priority. An emptied list needs no offset, and a
        // selected row in view goes before the anchor when both columns show or when a
        // conversation was opened in place.
        if (newCount == 0) {
        } else if (isExpandedRowsUpdate || (splitViewIsExpanded() && selectedAdjusted)) {
            target = selectedVisible();
        } else if (anchor) {
            if (auto adjusted = mf_indexPathByAdjustingForInsertionsRemovals(*anchor, inserted, removed)) {
                // Suppose the anchor goes from row 10 to row 12 with rows 80 high: the shift is 80
                // * (10 - 12) = -160, and an old offset of 800 becomes 960. If it goes to row 8
                // instead, the shift is 160 and the offset becomes 640.
                double shift = rowHeight * static_cast<double>(anchor->row() - adjusted->row());
                double y = oldOffset - shift;
                if (y >= 0) {
                    if (shift != 0) target = tv::TVPoint{0, y};
                } else {
                    // A negative offset would lie above the first row, as with an old offset of
                    // 100 and a shift of 160. The selected row, if there is one, then decides.
                    target = selectedVisible();
                }
            }
        } else if (keepAtTop) {
            // The top lies above zero by the inset: with an inset of 64 the offset is -64, which
            // keeps the first row clear of what covers the edge.
            target = tv::TVPoint{0, -table.contentInset().top};
        }
        if (target) table.setContentOffset(*target);
        // This is the counterpart of the deselecting before the batch, and only now are the new
        // paths valid.
        if (selectionModel_) selectionModel_->reselectIndexPathsWithTableView(table);
        updateTitle();
        // Those waiting for the rows to settle hear of a batch as of a reload.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMailboxContentViewControllerDidFinishLoadDataNotification, this);
    }
    // Edit mode has nothing to work on in an empty list. This stands outside the block above, so
    // it also holds for a report that changed no row.
    if (mall.messageCount() == 0) cancelEditModeAnimated(true);
    updateBarButtons();
}

bool MailboxContentViewController::getContentOffsetEnsuringIndexPathVisibleInTableView(
    tv::TVPoint* offset, const std::optional<tv::TVIndexPath>& indexPath, tv::TVTableView& table) {
    if (!offset || !indexPath) return false;
    // A path that no longer exists after a change is refused here, before the table is asked for
    // its rectangle.
    if (indexPath->section() >= table.numberOfSections() || indexPath->row() >= table.numberOfRowsInSection(indexPath->section()))
        return false;
    auto rect = table.rectForRowAtIndexPath(*indexPath);
    auto bounds = table.bounds();
    // The offset moves by the least amount needed. With bounds starting at 100 and 500 high, a row
    // from 580 to 660 gives 160, a row starting at 60 gives 60, and a row wholly in view leaves
    // 100. True is returned in that last case as well.
    double y = bounds.origin.y;
    if (rect.origin.y < y) {
        y = rect.origin.y;
    } else if (rect.origin.y + rect.size.height > y + bounds.size.height) {
        y = rect.origin.y + rect.size.height - bounds.size.height;
    }
    *offset = {bounds.origin.x, y};
    return true;
}

void MailboxContentViewController::_ensureIndexPathVisibleWithTableViewAnimated(const tv::TVIndexPath& indexPath,
                                                                                tv::TVTableView& table, bool animated) {
    tv::TVPoint offset;
    // A path outside the table leaves the scroll position as it is.
    if (getContentOffsetEnsuringIndexPathVisibleInTableView(&offset, indexPath, table)) table.setContentOffsetAnimated(offset, animated);
}

// ---- Changed messages ---------------------------------------------------------------

void MailboxContentViewController::_messagesAtIndexPathsChangedContextMallTableView(
    const std::shared_ptr<MMMessagesChangedContext>& context, MessageMiniMall&, tv::TVTableView& table) {
    auto visible = table.indexPathsForVisibleRows();
    for (const auto& path : context->indexPaths) {
        // The path is checked against the counts this controller gives as data source, since a
        // report may name rows that are already gone.
        if (path.section() >= numberOfSectionsInTableView(table) || path.row() >= tableViewNumberOfRowsInSection(table, path.section()))
            continue;
        // While redrawing is put off, the messages are remembered instead of their paths, which
        // could be wrong by the time they are used. The next batch takes them up.
        if ((mallContext_ && mallContext_->delayingReloadingMessages) || _isPerformingInteractiveDelete()) {
            if (mallContext_) {
                auto& pending = mallContext_->messagesPendingReload;
                for (const auto& m : context->messages) {
                    // All messages of the context are added for each such path, so the search
                    // keeps a message from being listed twice.
                    if (std::find(pending.begin(), pending.end(), m) == pending.end()) pending.push_back(m);
                }
            }
        } else if (std::find(visible.begin(), visible.end(), path) != visible.end()) {
            // Reloading a row clears its selection, so the selected path is noted first and set
            // again afterwards. Rows out of view are not reloaded; they are filled when they
            // scroll in.
            auto selected = table.indexPathForSelectedRow();
            try {
                table.reloadRowsAtIndexPaths({path}, tv::TVTableViewRowAnimation::None);
            } catch (const std::exception& e) {
                messageListLog().notice("#Warning Caught exception while reloading message at index path %@: %@", path.description(),
                             std::string(e.what()));
                // The full reload covers the remaining paths too, so the loop ends here.
                _reloadTableData(table);
                return;
            }
            if (selected && *selected == path)
                table.selectRowAtIndexPathAnimatedScrollPosition(path, false, tv::TVTableViewScrollPosition::None);
            updateTitle();
        }
        // In the outbox the list scrolls to the message being delivered. This comes after the
        // visibility test and outside it, so that a row out of view is brought in too.
        if (isOutbox_) {
            auto message = expandedCollectionHelper_->messageAtTableIndexPath(path);
            if (message && (message->messageFlags() & kMessageFlagDeliveryInProgress))
                _ensureIndexPathVisibleWithTableViewAnimated(path, table, true);
        }
    }
}

// ---- Full reload ------------------------------------------------------------------------

void MailboxContentViewController::_reloadTableDataSections(tv::TVTableView& table,
                                                            const std::optional<std::set<int64_t>>& sections) {
    // The return comes before anything is reset: the table keeps its rows and no notification is
    // posted, so those waiting for one must wait for a later reload.
    if (!MailListAppHooks::installed()->isProtectedDataAvailable()) {
        messageListLog().notice("not reloading table view because protected data is not available");
        return;
    }
    // After a full read the remembered path may belong to another message, and a later batch could
    // wrongly match it against its removals.
    interactivelyDeletedIndexPath_.reset();
    auto* swipable = dynamic_cast<MFSwipableTableView*>(&table);
    mail::MFMailMessageRef swipedMessage;
    if (swipable) {
        if (auto swiped = swipable->deleteConfirmationIndexPath()) {
            // The swiped row is remembered by its message, as its path may mean something else
            // after the reload. It is closed before the table is read again.
            swipedMessage = expandedCollectionHelper_->messageAtTableIndexPath(*swiped);
            swipable->resetSwipedIndexPathAnimatedWithCompletion(false, nullptr);
        }
    }
    // The opened conversations are brought up to date before the table asks for its rows, so that
    // counts and cells come from the same state.
    expandedCollectionHelper_->reloadExpandedCollections();
    if (selectionModel_) selectionModel_->deselectAllIndexPathsInTableView(table);
    if (sections) {
        std::string list;
        for (auto s : *sections) list += (list.empty() ? "" : ",") + std::to_string(s);
        messageListLog().info("#ChangeSetActions reloadSections:(%@) withRowAnimation: called on the TVTableView representing mall <%p>",
                      list, static_cast<const void*>(mall_.get()));
        table.reloadSections(*sections, tv::TVTableViewRowAnimation::None);
    } else {
        messageListLog().info("#ChangeSetActions reloadData called on the TVTableView representing mall <%p>",
                      static_cast<const void*>(mall_.get()));
        table.reloadData();
    }
    if (swipable && swipedMessage) {
        // The row is opened again wherever its message now lies. If the message has gone, it stays
        // closed.
        if (auto row = mall_->tableIndexPathOfMessage(swipedMessage)) swipable->setSwipedIndexPathAnimatedCompletion(*row, false, nullptr);
    }
    updateBarButtons();
    updateTitle();
    // A reload by itself only marks the table for layout. Forcing it here gives the table its new
    // rows before the selection is put back and an initial message is chosen.
    table.layoutIfNeeded();
    if (selectionModel_) selectionModel_->reselectIndexPathsWithTableView(table);
    // While editing, the rows belong to the multi-selection, and with a single column choosing a
    // message would open it over the list. In both cases nothing is selected here.
    if (!isEditing() && splitViewIsExpanded()) _selectInitialMessageIfNecessaryAndDisplayImmediatelyWithOptions(true, 0);
    // Posted last, so that listeners find rows, selection and title already settled.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailboxContentViewControllerDidFinishLoadDataNotification,
                                                                     this);
}

void MailboxContentViewController::_dumpAndReloadSourcesForMallShouldThread(MessageMiniMall& mall, bool shouldThread) {
    // This is a copy of the list, which has to outlast the removal on the next line.
    auto sources = mall.sources();
    mall.removeAllSources();
    for (const auto& source : sources) {
        // Preferences are read while the source is outside the mall, so that it is added back with
        // its new settings. The others return in their old order.
        source->reloadPreferences();
        // A thread's own source means nothing once threading is off.
        if (!shouldThread && std::dynamic_pointer_cast<ThreadedMiniMallSource>(source)) continue;
        mall.addSource(source);
    }
}

void MailboxContentViewController::tableViewDidEndDisplayingCellForRowAtIndexPath(tv::TVTableView&, tv::TVTableViewCell& cell,
                                                                                 const tv::TVIndexPath&) {
    // Cells of other kinds fail the cast and are left alone.
    if (auto entry = dynamic_cast<MailboxContentViewCell*>(&cell)) entry->invalidateContents();
}

void MailboxContentViewController::didReceiveMemoryWarning() {
    commentCache_.clear();
    mall_->flushCaches();
}

void MailboxContentViewController::purgeForMemoryReclamation() {
    // Only a list without sources has its table read again, which lets go of rows it no longer
    // needs. With sources present the table stays as it is, and a view not yet loaded is not built
    // for this.
    if (mall_->sources().empty() && isViewLoaded()) tableView()->reloadData();
}

} // namespace tessel::quillon
