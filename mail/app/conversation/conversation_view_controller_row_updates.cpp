// The list model behind the conversation: its single source, the sort,
// growth and duplicate comparators, its notifications, and a batch of row
// changes turned into one collection view batch update that keeps the
// pinned message in place.
#include <algorithm>
#include <limits>

#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/content/mf_subject_prefix.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/gnd_index_path_additions.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/static_source.h"

namespace tessel::quillon {

namespace {

// Marks a message that a rule does not know. Real ranks are list positions from 0 up, where the
// lower one is preferred.
constexpr int64_t kNoRank = std::numeric_limits<int64_t>::max();

using RankFunction = std::function<int64_t(const mail::MFMessageInfo&)>;

// The list of sources or mailboxes a rank function searches, captured when
// the comparator is built.
RankFunction rankOfMailboxIn(std::vector<mail::MFMailboxUidRef> mailboxes) {
    return [mailboxes = std::move(mailboxes)](const mail::MFMessageInfo& info) -> int64_t {
        // The first match gives the rank. Null entries are skipped but still take up their
        // position.
        for (size_t i = 0; i < mailboxes.size(); ++i)
            if (mailboxes[i] && mailboxes[i]->mailboxID() == info.mailboxID()) return static_cast<int64_t>(i);
        return kNoRank;
    };
}

MFConversationViewController::ConversationSourceMaker& conversationSourceMaker() {
    // One maker serves every controller in the process. Being a local static, it is constructed on
    // first use.
    static MFConversationViewController::ConversationSourceMaker maker;
    return maker;
}

} // namespace

void MFConversationViewController::setConversationSourceMaker(ConversationSourceMaker maker) {
    // Controllers that already have their sources keep them until their next _updateSources.
    conversationSourceMaker() = std::move(maker);
}

// Gives the model one source for the reference message, or none without a reference, then sets the
// comparators, the current message and the loading context to match. It has to run again when the
// reference, the message sources or the related messages setting change, because the source and
// the duplicate comparator work on copies.
void MFConversationViewController::_updateSources() {
    MiniMallSourceRef source;
    if (referenceMessage_ && shownAsConversation_) {
        auto library = referenceMessage();
        if (!library) MFProgrammingError("_shownAsConversation must be NO for MFMailMessage");
        // The reference message's own library: the one its list reads.
        auto lib = library->library() ? library->library() : mail::MFMailMessageLibrary::defaultInstance();
        // Without a library or an installed maker the conversation falls back to the reference
        // message alone.
        if (lib && conversationSourceMaker())
            source = conversationSourceMaker()(lib, includeRelatedMessages_, library, messageSources_);
        else
            source = _sourceForSingleMessage(referenceMessage_);
    } else if (referenceMessage_) {
        source = _sourceForSingleMessage(referenceMessage_);
    }
    // While this is set, the model's notification handlers return at once. Otherwise they would
    // refresh the view from a model whose source is new but whose comparators and current message
    // are still old.
    isUpdatingSources_ = true;
    mall_->replaceAllSourcesWith(source ? std::vector<MiniMallSourceRef>{source} : std::vector<MiniMallSourceRef>{});
    // The comparator answers +1 for the preferred copy; the record set keeps
    // the copy that orders first (-1), so it gets the comparator reversed.
    mall_->setDuplicatePreferenceComparator(
        [prefer = _duplicatePreferenceComparator()](const mail::MFMessageInfo& a, const mail::MFMessageInfo& b) {
            return -prefer(a, b);
        });
    mall_->setCurrentMessage(referenceMessage_);
    isUpdatingSources_ = false;
    // Runs after the flag is cleared, so notifications caused by the new sort order are handled as
    // usual.
    _updateMallComparatorWithSortOrder(conversationSortOrder_);
    _resetLoadingContext();
    if (!referenceMessage_) return;
    // The rows load on the model's next turn; the scroll waits for them at
    // the next layout pass.
    scrollToReferenceOnNextAppearance_ = true;
    // If the view is not visible, the flag above stays set for the next appearance.
    if (viewIsVisible_) _scrollToReferenceMessage();
}

// Prefers a source that finds the message in its mailbox by its Message-ID header. A message that
// is not from a library, has no mailbox or has no Message-ID ends up in a static source holding
// just itself.
MiniMallSourceRef MFConversationViewController::_sourceForSingleMessage(const mail::MFMailMessageRef& message) {
    if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) {
        auto mailbox = library->mailbox();
        auto base = mailbox ? MailboxSource::initWithMailbox(mailbox, library->library()) : nullptr;
        if (base && !library->messageID().empty()) {
            auto criterion = std::make_shared<mail::MFMessageCriterion>(
                mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, library->messageID(), mail::H_MESSAGE_ID);
            // A null result falls through to the static source, so the caller gets a source in
            // either case.
            if (auto source = CriterionSource::initWithSourceCriterion(base, criterion)) return source;
        }
    }
    return StaticSource::initWithMessages({message});
}

void MFConversationViewController::setConversationSortOrder(uint64_t order) {
    conversationSortOrder_ = order;
    _updateMallComparatorWithSortOrder(order);
}

void MFConversationViewController::_updateMallComparatorWithSortOrder(uint64_t order) {
    // MessageInfoComparator puts newer messages first. Order 1 keeps that, and order 0 flips the
    // sign to put the oldest first.
    const int sign = order != 0 ? 1 : -1;
    mall_->setComparator(
        [sign](const mail::MFMessageInfo& a, const mail::MFMessageInfo& b) { return sign * mail::MessageInfoComparator(a, b); },
        order != 0 ? &kMFPreloadedMessageCount : &kMFPreloadedMessagesBefore);
    // Sorting and growth have to change together, because the end at which older rows are added
    // depends on the order.
    mall_->setGrowthThresholdComparator(growthThresholdComparatorForSortOrder(order));
}

// Tells the model where the visible row stands relative to the point at which more rows should
// load: -1 before it, 0 on it, 1 past it.
MessageMiniMallGrowthThresholdComparator MFConversationViewController::growthThresholdComparatorForSortOrder(uint64_t order) {
    if (order == 1) {
        return [](const tv::TVIndexPath& visible, const tv::TVIndexPath& maximum, uint64_t) {
            // With newest first, the point lies at 80 percent of the maximum row. A maximum of 50
            // gives 40, so row 39 answers -1, row 40 answers 0 and row 41 answers 1.
            const int64_t threshold = static_cast<int64_t>(static_cast<double>(maximum.row()) * 0.8);
            if (visible.row() < threshold) return -1;
            return visible.row() == threshold ? 0 : 1;
        };
    }
    return [](const tv::TVIndexPath& visible, const tv::TVIndexPath& maximum, uint64_t total) {
        // With oldest first, the user nears the point by scrolling up, so the signs are mirrored.
        // A maximum row of 10 and a total of 52 give 20.4, cut to 20: row 21 answers -1, row 20
        // answers 0 and row 19 answers 1.
        const int64_t threshold =
            static_cast<int64_t>(static_cast<double>(maximum.row()) + static_cast<double>(total) * 0.19999999999999996);
        if (visible.row() > threshold) return -1;
        return visible.row() == threshold ? 0 : 1;
    };
}

void MFConversationViewController::_updateConversationSortOrder() {
    // 1 stands for newest at the top, 0 for oldest at the top.
    setConversationSortOrder(MFConversationViewShowsNewestAtTop(false) ? 1 : 0);
}

void MFConversationViewController::_updateIncludeRelatedMessages() {
    includeRelatedMessages_ = MFConversationViewIncludesRelatedMessages(false);
    // The setting is handed to the source when it is made, so changing it needs a new source.
    _updateSources();
}

// Builds a comparator that picks which copy of a duplicated message to keep: 1 prefers a, -1
// prefers b. The rules run in the order they are added, and the first one that knows either copy
// decides.
mail::MFMessageInfoComparator MFConversationViewController::_duplicatePreferenceComparator() {
    std::vector<RankFunction> ranks;
    // 1. The controller's own sources.
    auto sources = messageSources_;
    // The sources are captured by value, so the comparator does not see later changes to
    // messageSources_.
    ranks.push_back([sources](const mail::MFMessageInfo& info) -> int64_t {
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i] && sources[i]->representsMailboxID(info.mailboxID())) return static_cast<int64_t>(i);
        return kNoRank;
    });
    // 2 to 4. Favourite mailboxes, then the accounts' sent mailboxes of the
    // visible accounts, then the primary mailboxes of the hidden ones.
    // The favourites live above the conversation view: asked through the
    // background hooks the shell installs.
    auto favorites = MailBackgroundHooks::installed().favoriteMailboxRanking();
    ranks.push_back(rankOfMailboxIn(std::move(favorites.favoriteMailboxes)));
    ranks.push_back(rankOfMailboxIn(std::move(favorites.visibleAccountsSentMailboxes)));
    ranks.push_back(rankOfMailboxIn(std::move(favorites.hiddenAccountsInboxes)));
    return [ranks](const mail::MFMessageInfo& a, const mail::MFMessageInfo& b) {
        for (const auto& rank : ranks) {
            const int64_t ra = rank(a), rb = rank(b);
            // Neither copy is known to this rule, so the next one is asked.
            if (ra == kNoRank && rb == kNoRank) continue;
            // A copy the rule knows beats one it does not.
            if (ra == kNoRank) return -1;
            if (rb == kNoRank) return 1;
            // The lower position wins. With a in the second source and b in the first, the ranks
            // are 1 and 0 and the answer is -1, so b is kept.
            if (ra < rb) return 1;
            // Equal ranks end the search with a tie; later rules are not asked.
            return ra == rb ? 0 : -1;
        }
        // No rule knew either copy.
        return 0;
    };
}

// ---- Notifications ------------------------------------------------------------------------------------

void MFConversationViewController::miniMallDidLoadMessages(const MessageMiniMallNotification&) {
    if (isUpdatingSources_) return;
    if (referenceMessage_) {
        // Cached ancestors were worked out from the earlier rows.
        mostRecentAncestorCache_.clear();
        const uint64_t count = mall_->messageCount();
        // With no rows there is nothing to preload and no subject to take, so the last subject
        // stays. Returning here also keeps count - 1 below from wrapping around.
        if (count == 0) {
            _updateEverything();
            return;
        }
        _preloadMessagesAdjacentToMessage(referenceMessage_);
        // The oldest message is the last row with newest first and the first row otherwise. Its
        // subject names the conversation, without the prefix: a prefix length of 4 turns "Re:
        // Lunch" into "Lunch".
        auto oldest = mall_->messageAtFlattenedIndex(conversationSortOrder_ == 1 ? count - 1 : 0);
        conversationSubject_ = oldest ? std::optional<std::string>(oldest->subject().substr(
                                            mf_subjectPrefixLength(oldest->subject())))
                                      : std::nullopt;
    } else {
        conversationSubject_.reset();
    }
    _updateEverything();
    // The pass requested here is the one a waiting scroll to the reference message needs.
    if (auto view = viewIfLoaded()) view->setNeedsLayout();
    if (viewIsVisible_) updateArrowControlsView();
}

void MFConversationViewController::miniMallMessageCountWillChange(const MessageMiniMallNotification&) {
    if (isUpdatingSources_) return;
    // Pending layout is settled while the model still has its old rows, so the batch update that
    // follows starts from the counts the view knows.
    if (conversationView_) conversationView_->layoutIfNeeded();
}

// Keeps the rows of one section. The set is sorted, and the height sums below depend on that
// ascending order.
std::set<int64_t> MFConversationViewController::indexSetForRowsFromIndexPathsSection(const std::set<tv::TVIndexPath>& paths,
                                                                                    int64_t section) {
    std::set<int64_t> rows;
    for (const auto& p : paths)
        if (p.section() == section) rows.insert(p.row());
    return rows;
}

// Makes the cell of a removed single message invisible before the batch animates it away. The
// remembered path is used once and forgotten, whether or not it was among the removed ones.
void MFConversationViewController::_hideRemovedSingleMessageCellIfInRemovedIndexPaths(const std::set<tv::TVIndexPath>& paths) {
    if (removedSingleMessageIndexPath_ && paths.count(*removedSingleMessageIndexPath_) && conversationView_) {
        if (auto cell = conversationView_->cellForItemAtIndexPath(*removedSingleMessageIndexPath_)) cell->setAlpha(0);
    }
    removedSingleMessageIndexPath_.reset();
}

// Turns one change of the model into one batch update and works out how far the content must shift
// for the pinned message to stay where it is on screen.
void MFConversationViewController::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    if (isUpdatingSources_) return;
    mostRecentAncestorCache_.clear();
    auto context = notification.context<MMRowsChangedContext>();
    // Without details of the change, or without a view to animate, a full refresh has to do.
    if (!context || !conversationView_ || !cellConfigurator_) {
        _updateEverything();
        return;
    }
    // A moved row is treated as a removal at its old place and an insertion at its new one. A move
    // from row 5 to row 2 adds 2 to the inserts and 5 to the removes.
    std::set<tv::TVIndexPath> inserts = context->insertedIndexPaths;
    inserts.insert(context->destinationIndexPaths.begin(), context->destinationIndexPaths.end());
    std::set<tv::TVIndexPath> removes = context->removedIndexPaths;
    removes.insert(context->relocatedIndexPaths.begin(), context->relocatedIndexPaths.end());
    const auto& updates = context->updatedIndexPaths;
    if (inserts.empty() && removes.empty() && updates.empty()) {
        _updateEverything();
        return;
    }
    // The old path counts rows before the change and the adjusted one counts them after it. If the
    // adjustment yields no path, the offset is left alone.
    const auto oldPinned = pinnedIndexPath_;
    const auto adjustedPinned =
        oldPinned ? mf_indexPathByAdjustingForInsertionsRemovals(*oldPinned, inserts, removes) : std::nullopt;
    const auto removedRows = indexSetForRowsFromIndexPathsSection(removes, 0);
    const auto insertedRows = indexSetForRowsFromIndexPathsSection(inserts, 0);
    std::vector<std::string> removedIDs, addedIDs;
    for (const auto& info : context->removedMessageInfos) removedIDs.push_back(messageIdentifierForInfo(info));
    for (const auto& info : context->addedMessageInfos) addedIDs.push_back(messageIdentifierForInfo(info));
    auto& sizes = cellConfigurator_->sizeTracker();
    std::vector<double> removedHeights, addedHeights;
    // Removed heights are read before their sizes are reset. Added messages go the other way
    // round, reset first and then read, so a size left from an earlier stay in the list is not
    // used.
    for (const auto& s : sizes.intrinsicSizesForCellsWithMessageIDs(removedIDs)) removedHeights.push_back(s.height);
    sizes.resetCellSizesForCellsWithMessageIDs(removedIDs);
    sizes.resetCellSizesForCellsWithMessageIDs(addedIDs);
    for (const auto& s : sizes.intrinsicSizesForCellsWithMessageIDs(addedIDs)) addedHeights.push_back(s.height);

    // Has to come before the batch, while the old index paths still lead to the right cells.
    _hideRemovedSingleMessageCellIfInRemovedIndexPaths(removes);

    if (adjustedPinned && oldPinned) {
        // The rows above the pinned one, except the one right above it.
        auto sumAbove = [](const std::set<int64_t>& rows, int64_t pinnedRow, const std::vector<double>& heights) {
            // A pinned row of 5 gives a limit of 4, so rows 0 to 3 count. A pinned row of 0 or 1
            // gives 0, and no row counts.
            const int64_t length = pinnedRow > 0 ? pinnedRow - 1 : 0;
            size_t k = 0;
            for (int64_t r : rows)
                if (r < length) ++k;
            double sum = 0;
            // Adds the first k heights, which expects them to be in row order. The second bound
            // covers a list with fewer heights than counted rows.
            for (size_t i = 0; i < k && i < heights.size(); ++i) sum += heights[i];
            return sum;
        };
        // Removed rows are numbered as before the change and inserted ones as after it, so they
        // are measured against the old and the adjusted pinned row.
        const double a = sumAbove(removedRows, oldPinned->row(), removedHeights);
        const double c = sumAbove(insertedRows, adjustedPinned->row(), addedHeights);
        // If 80 points went away above the pinned row and 200 came in, the content offset has to
        // grow by 120.
        if (c - a != 0) updateContext_ = _MFConversationViewUpdateContext::contextWithContentOffsetAdjustment({0, c - a});
    }
    _setLoadingComparatorAroundMessage(referenceMessage_);

    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    const std::vector<tv::TVIndexPath> removeList(removes.begin(), removes.end());
    const std::vector<tv::TVIndexPath> insertList(inserts.begin(), inserts.end());
    const std::vector<tv::TVIndexPath> updateList(updates.begin(), updates.end());
    try {
        // Deletions, insertions and reloads share one batch, so the view checks its row counts
        // once, against the finished change.
        conversationView_->performBatchUpdatesCompletion(
            [&] {
                if (!removeList.empty()) conversationView_->deleteItemsAtIndexPaths(removeList);
                if (!insertList.empty()) conversationView_->insertItemsAtIndexPaths(insertList);
                if (!updateList.empty()) conversationView_->reloadItemsAtIndexPaths(updateList);
            },
            [weak](bool) {
                auto self = weak.lock();
                if (!self) return;
                // The pinned row is chosen afresh from what is now on screen, and the offset
                // adjustment is dropped so that it cannot shift a later update.
                self->setPinnedIndexPath(self->_indexPathForTopMostVisibleRow());
                self->updateContext_.reset();
            });
    } catch (const tv::TVInternalInconsistencyException&) {
        // A batch the view cannot apply leaves it as it was; the reload
        // below shows the model's rows.
        updateContext_.reset();
    }
    // Runs after a batch that was applied as well as after one that was refused.
    _updateEverything();
}

// The collection view asks for this offset during an update. With an adjustment of 120, a proposed
// y of 500 becomes 620; with no update context the proposal stands.
tv::TVPoint MFConversationViewController::collectionViewTargetContentOffsetForProposedContentOffset(tv::TVCollectionView&,
                                                                                                   tv::TVPoint proposed) {
    if (!updateContext_) return proposed;
    return {proposed.x + updateContext_->contentOffsetAdjustment.x, proposed.y + updateContext_->contentOffsetAdjustment.y};
}

// Changed flags are written straight into the visible cells, with no reload and no change in row
// heights. Messages without a row or off screen are skipped.
void MFConversationViewController::miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) {
    if (isUpdatingSources_ || !conversationView_) return;
    auto context = notification.context<MMMessagesChangedContext>();
    if (!context) return;
    auto visible = conversationView_->indexPathsForVisibleItems();
    for (const auto& message : context->messages) {
        auto path = mall_->tableIndexPathOfMessage(message);
        if (!path || std::find(visible.begin(), visible.end(), *path) == visible.end()) continue;
        if (auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(conversationView_->cellForItemAtIndexPath(*path)))
            cell->setMessageFlagsConversationFlags(message->messageFlags(), message->conversationFlags());
    }
}

void MFConversationViewController::miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) {
    if (isUpdatingSources_) return;
    auto context = notification.context<MMCurrentMessageRemoved>();
    // The model names the message to show next. If it names none, the reference becomes null,
    // while the display mode and sources stay the same.
    setReferenceMessageShowAsConversationMessageSourcesAnimated(context ? context->messageToSelect : nullptr,
                                                                shownAsConversation_, messageSources_, true);
    // Brings the model's current message in line with the reference the controller now has.
    mall_->setCurrentMessage(referenceMessage_);
}

} // namespace tessel::quillon
