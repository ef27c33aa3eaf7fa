// Loading contexts and their order, the hosting of message view controllers
// in expanded cells, the message view controllers' delegate, the most
// recent ancestor of a reply, and automatic mark-as-read.
#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_subject_prefix.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

// Single bits of the message flags. They are set and cleared with masks so that the other bits
// pass through unchanged.
constexpr uint64_t kFlagRead = 0x1;
constexpr uint64_t kFlagDeleted = 0x2;
constexpr uint64_t kFlagFlagged = 0x10;

// For a prefix length of 4, "Re: Lunch" becomes "Lunch"; a length of 0 returns the subject whole.
// The length must not exceed the subject's, or substr throws.
std::string subjectWithoutPrefix(const std::string& subject) { return subject.substr(mf_subjectPrefixLength(subject)); }

// The message ids of a header value ("<a@b> <c@d>"), in order.
std::vector<std::string> messageIDsInHeader(const std::string& value) {
    std::vector<std::string> ids;
    size_t at = 0;
    // The brackets stay part of each id. For "<a@b> <c@d>" the first id is taken from 0 to 4, the
    // search goes on at 5 and finds the next bracket at 6. Text between ids is skipped.
    while ((at = value.find('<', at)) != std::string::npos) {
        const auto end = value.find('>', at);
        // An id that is never closed ends the scan; those found before it are kept.
        if (end == std::string::npos) break;
        ids.push_back(value.substr(at, end - at + 1));
        at = end + 1;
    }
    return ids;
}

// Missing headers and a missing name give the same empty answer, so callers cannot tell a message
// without the header from one whose headers are not available.
std::optional<std::string> firstHeader(const mail::MFMailMessage& message, const std::string& name) {
    auto headers = message.headersIfAvailable();
    if (!headers) return std::nullopt;
    auto it = headers->find(name);
    if (it == headers->end()) return std::nullopt;
    return it->second;
}

} // namespace

// ---- Loading contexts ---------------------------------------------------------------------------

compose::MFMessageLoadingContextRef MFConversationViewController::_messageLoadingContextForMessage(
    const mail::MFMailMessageRef& message) {
    if (!message) return nullptr;
    // The search goes from the cache to the queue to the visible cells, and a new context is made
    // only when all three fail. This keeps one message from being loaded by two contexts.
    auto cached = loadingContextCache_.find(message);
    compose::MFMessageLoadingContextRef context;
    if (cached != loadingContextCache_.end()) {
        context = cached->second;
    } else {
        // One context serves the queue and the cell: a queued one is taken
        // out of the queue, a visible cell's is shared.
        for (const auto& queued : loadingContextQueue_->allObjects())
            if (queued->message() == message) {
                context = queued;
                // Taken out here because the end of the method queues it again if it has loaded
                // nothing yet.
                loadingContextQueue_->dequeueObject(queued);
                break;
            }
        if (!context && conversationView_) {
            // Asked while the view makes a cell: no layout pass here.
            for (const auto& c : conversationView_->placedCells()) {
                auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(c);
                auto ctx = cell ? cell->messageLoadingContext() : nullptr;
                if (ctx && ctx->message() == message) {
                    context = ctx;
                    break;
                }
            }
        }
        if (!context) {
            context = std::make_shared<compose::MFMessageLoadingContext>(message);
            // The observer is held by the context it watches, so a strong capture of that context
            // would keep it alive through itself. The weak coordinator likewise lets the
            // conversation go away while a load is still running.
            std::weak_ptr<MFConversationRelaytaskCoordinator> coordinator = relaytask_;
            std::weak_ptr<compose::MFMessageLoadingContext> weakContext = context;
            // Runs on the thread that loaded; the coordinator is asked there.
            context->addLoadObserver(nullptr, [coordinator, weakContext](const compose::MFContentItems&) {
                auto c = coordinator.lock();
                auto ctx = weakContext.lock();
                if (!c || !ctx || !ctx->message()) return;
                // The activity state is updated on the main queue. The message is captured
                // strongly and compared again there, since the coordinator may have moved on to
                // another message by the time the block runs.
                dispatch::Queue::main()->async([coordinator, message = ctx->message()] {
                    auto c = coordinator.lock();
                    if (c && c->relaytaskMessage() == message) c->updateUserActivityState();
                });
            });
        }
        // Contexts found in the queue or a cell are cached too, so the next request skips the
        // search.
        loadingContextCache_[message] = context;
    }
    // A context that already has some content is not queued, so asking for it again starts no
    // second load.
    if (!context->hasLoadedSomeContent()) loadingContextQueue_->enqueue(context);
    return context;
}

MFConversationViewController::LoadingComparator MFConversationViewController::priorityLoadingComparatorForPinnedMessage(
    const mail::MFMailMessageRef& message) {
    // Paths are read under the model's lock from the loading queue's thread.
    std::weak_ptr<MessageMiniMall> weakMall = mall_;
    // The comparator can outlive the conversation's model, so both functions hold it weakly and
    // answer with no path once it is gone.
    auto pathOf = [weakMall](const compose::MFMessageLoadingContextRef& context) -> std::optional<tv::TVIndexPath> {
        auto mall = weakMall.lock();
        if (!mall || !context) return std::nullopt;
        return mall->tableIndexPathOfMessage(context->message());
    };
    // The pinned message itself is held strongly, and a null one means there is no pin.
    auto pinned = [weakMall, message]() -> std::optional<tv::TVIndexPath> {
        auto mall = weakMall.lock();
        if (!mall || !message) return std::nullopt;
        return mall->tableIndexPathOfMessage(message);
    };
    return LoadingQueue::comparatorAroundPinnedIndexPath(pathOf, pinned);
}

void MFConversationViewController::_setLoadingComparatorAroundMessage(const mail::MFMailMessageRef& message) {
    // A fresh comparator each time: the pinned path is computed once per
    // comparator, so a new pin needs a new one.
    loadingContextQueue_->setComparator(priorityLoadingComparatorForPinnedMessage(message), nullptr);
}

void MFConversationViewController::_resetLoadingContext() {
    // The queue is emptied first, so loads waiting for the previous conversation do not run ahead
    // of the new reference message.
    loadingContextQueue_->drain();
    if (referenceMessage_) {
        // The comparator is in place before the reference message is queued, so the messages
        // queued after it are ordered around it.
        _setLoadingComparatorAroundMessage(referenceMessage_);
        // Cleared before the context is requested, or the lookup would hand back the old cached
        // one. A visible cell's context for the same message can still be picked up again.
        loadingContextCache_.clear();
        _messageLoadingContextForMessage(referenceMessage_);
        loadingContextQueue_->immediatelyProcessQueue();
    } else {
        loadingContextCache_.clear();
    }
}

// Asks for the contexts of a window of messages around the given one, which also queues those with
// nothing loaded. A message the model does not know preloads nothing.
void MFConversationViewController::_preloadMessagesAdjacentToMessage(const mail::MFMailMessageRef& message) {
    if (!message) return;
    const uint64_t index = mall_->flattenedIndexOfMessage(message);
    if (index == mail::kMFNotFound) return;
    // The indices are unsigned, so subtracting near the start would wrap round to a huge number.
    // With 2 messages before and 5 in all, index 10 gives 8 to 12 and index 1 gives 0 to 4: the
    // window is moved, not shortened. At the end of the list it is cut off.
    const uint64_t start = index > kMFPreloadedMessagesBefore ? index - kMFPreloadedMessagesBefore : 0;
    const uint64_t count = mall_->messageCount();
    for (uint64_t i = start; i < start + kMFPreloadedMessageCount && i < count; ++i)
        if (auto m = mall_->messageAtFlattenedIndex(i)) _messageLoadingContextForMessage(m);
}

// ---- Hosting ------------------------------------------------------------------------------------------

void MFConversationViewController::_configureCellAtIndexPathLoadingContextCollapseQuotedContent(
    const std::shared_ptr<MFExpandedMessageCell>& cell, const tv::TVIndexPath& path,
    const compose::MFMessageLoadingContextRef& context, bool collapseQuotedContent) {
    if (!cell || !context) return;
    const bool single = _isDisplayingSingleMessage();
    // A controller is taken from the reuse queue only when the cell has none, so configuring a
    // cell again keeps its message view.
    if (!cell->messageViewController())
        cell->setMessageViewController(reuseQueue_.dequeueMessageViewControllerForLoadingContext(context));
    auto controller = cell->messageViewController();
    // The delegate, the scrolling and the participant options are set on every call, ahead of the
    // early return, because a reused controller may carry them over from another use.
    controller->setDelegate(self_<MFMessageViewControllerDelegate>());
    auto content = controller->messageContentView();
    // Inside the list the conversation does the scrolling, so only a message shown alone scrolls
    // by itself.
    content->setSuppressesScrolling(!single);
    auto participants = controller->participantHeaderForContactStore(contactStore_ ? contactStore_->cnStore() : nullptr);
    participants->setDisplayOptions(_headerDisplayOptionsForMessageDisplayedAsSingleMessage(context->message(), single));
    // The same message in the same mode needs no rebuild, and its context is not set a second
    // time. Anything added below this point is therefore skipped when a cell is merely configured
    // again.
    if (controller->messageLoadingContext() && controller->messageLoadingContext()->message() == context->message() &&
        cell->configuredForSingleMessageDisplay() == single)
        return;
    // A single message gets the participants and then the info block. In a conversation the
    // participants stand alone, or below the sash when the mailbox is to be shown.
    std::vector<MFMessageHeaderBlockRef> blocks{participants};
    std::shared_ptr<MFMessageSashHeaderBlock> sash;
    const bool showMailbox = _shouldShowMailboxForMessage(context->message());
    if (single) {
        auto info = MFMessageHeaderViewBlock::make<MFMessageHeaderMessageInfoBlock>({0, 0, 0, 44});
        info->setShowsSourceMailbox(showMailbox);
        blocks.push_back(info);
    } else if (showMailbox) {
        sash = MFMessageHeaderViewBlock::make<MFMessageSashHeaderBlock>({0, 0, 0, 44});
        blocks.insert(blocks.begin(), sash);
    }
    auto header = content->headerView();
    header->setHeaderBlocks(blocks);
    // Remembered for the comparison above, so that switching between the single and the
    // conversation display rebuilds the header.
    cell->setConfiguredForSingleMessageDisplay(single);
    controller->setMessageLoadingContext(context);
    controller->setAutomaticallyCollapseQuotedContent(collapseQuotedContent);
    _setFlagsForMessageAtIndexPathFlagReceiver(context->message(), path, *header);
    // Pinned last, once the sash is among the header's blocks.
    if (sash) header->setPinnedHeaderBlock(sash);
}

void MFConversationViewController::_flagsForMessageAtIndexPath(const mail::MFMailMessageRef& message,
                                                              const tv::TVIndexPath& path, uint64_t* flags,
                                                              uint64_t* conversationFlags) {
    // The read and flagged bits come from the state of the whole row, not from the message. Both
    // start as false, so a state left unset would read as read and flagged.
    bool hasUnread = false, hasUnflagged = false;
    mall_->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(path, &hasUnread, &hasUnflagged);
    uint64_t f = message ? message->messageFlags() : 0;
    // Flags of 0x3 in a row with something unread and nothing unflagged become 0x2 here and 0x12
    // on the next line. The deleted bit passes through.
    f = hasUnread ? (f & ~kFlagRead) : (f | kFlagRead);
    f = hasUnflagged ? (f & ~kFlagFlagged) : (f | kFlagFlagged);
    *flags = f;
    *conversationFlags = message ? message->conversationFlags() : 0;
}

// The setting wins over everything else; after it, a missing message or reference means no. If
// only one of the two has a mailbox they count as different, and if neither has one they count as
// the same.
bool MFConversationViewController::_shouldShowMailboxForMessage(const mail::MFMailMessageRef& message) {
    if (messagesShowSourceMailbox_) return true;
    if (!message || !referenceMessage_) return false;
    auto mine = message->mailbox();
    auto reference = referenceMessage_->mailbox();
    if (!mine || !reference) return mine != reference;
    return !mine->isEqual(*reference);
}

// A single message gets 1. In a conversation the choice is between 7 and 3, where 3 is used for a
// message whose subject would only repeat the one in the conversation header.
uint64_t MFConversationViewController::_headerDisplayOptionsForMessageDisplayedAsSingleMessage(
    const mail::MFMailMessageRef& message, bool single) {
    if (single) return 1;
    if (!_shouldShowConversationHeader() || !message) return 7;
    const auto stripped = subjectWithoutPrefix(message->subject());
    const auto& conversation = conversationSubject_.value_or("");
    // With the conversation subject "Lunch", a message titled "Re: Lunch" is stripped to "Lunch"
    // and gets 3, while "Dinner" gets 7. Without a conversation subject, a message whose own
    // subject has no prefix gets 3.
    if (!conversation.empty()) return stripped == conversation ? 3 : 7;
    return message->subject() == stripped ? 3 : 7;
}

bool MFConversationViewController::_shouldAutomaticallyCollapseQuotedContentForCellAtIndex(int64_t row) {
    const auto count = static_cast<int64_t>(mall_->messageCount());
    // The oldest message has nothing earlier to quote from the conversation, so its quoted text
    // stays open. With 5 messages that is row 4 under sort order 1 and row 0 under any other.
    const int64_t oldest = conversationSortOrder_ == 1 ? count - 1 : 0;
    return row != oldest;
}

void MFConversationViewController::collectionViewWillDisplayCellForItemAtIndexPath(tv::TVCollectionView&,
                                                                                  tv::TVCollectionViewCell& cell,
                                                                                  const tv::TVIndexPath& indexPath) {
    _toggleCellGroupOpacityIfNeededDisplaying(cell, true);
    auto* expanded = dynamic_cast<MFExpandedMessageCell*>(&cell);
    if (!expanded || !expanded->messageViewController()) return;
    auto controller = expanded->messageViewController();
    // Cells can be shown again with a controller that is already a child, so it is added only when
    // its parent is another controller or none.
    if (controller->parentViewController().get() != this) {
        addChildViewController(controller);
        controller->didMoveToParentViewController(this);
    }
    controller->messageContentView()->setContentPaddingFollowsLayoutMargins(resizingState_ != 2);
    // The expanding cell fades in over the collapsed one it replaces; grouped,
    // it would fade as one flat picture of its header and body.
    if (conversationLayout_ && conversationLayout_->expandingIndexPath() == indexPath &&
        conversationLayout_->animationOffset().height != 0)
        cell.layer().allowsGroupOpacity = false;
}

// Undoes what displaying the cell did: the controller leaves this parent and goes back to the
// reuse queue for another cell. A cell without a controller is left as it is.
void MFConversationViewController::_dropMessageViewControllerOfCell(MFExpandedMessageCell& cell,
                                                                     tv::TVCollectionView* collectionView) {
    auto controller = cell.messageViewController();
    if (!controller) return;
    // The controller may have another parent by now, and then the containment is not this
    // conversation's to end.
    if (controller->parentViewController().get() == this) {
        controller->willMoveToParentViewController(nullptr);
        controller->removeFromParentViewController();
    }
    // A cell kept alive for the keyboard stays where its item is now.
    if (collectionView && collectionView->firstResponderViewType() == 1)
        if (auto kept = collectionView->firstResponderView())
            if (auto path = collectionView->firstResponderIndexPath())
                if (auto attributes = collectionView->layoutAttributesForItemAtIndexPath(*path))
                    tv::TVView::performWithoutAnimation([&] {
                        kept->setFrame(attributes->frame);
                        if (auto keptCell = std::dynamic_pointer_cast<tv::TVCollectionViewCell>(kept))
                            keptCell->applyLayoutAttributes(*attributes);
                    });
    // The controller goes into the queue before the cell lets go of it, and the cell must let go,
    // or two cells could end up with the same message view.
    reuseQueue_.enqueueMessageViewController(controller);
    cell.setMessageViewController(nullptr);
}

void MFConversationViewController::collectionViewDidEndDisplayingCellForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                                       tv::TVCollectionViewCell& cell,
                                                                                       const tv::TVIndexPath&) {
    if (auto* expanded = dynamic_cast<MFExpandedMessageCell*>(&cell)) {
        // A row scrolled away before the delay is over must not be marked as read. The message is
        // taken from the cell while its controller is still in place.
        if (auto message = expanded->message()) cancelAutomaticMarkAsReadForMessage(message);
        _dropMessageViewControllerOfCell(*expanded, &cv);
        // Restores what the expanding animation may have switched off, since the cell can be
        // reused for another row.
        cell.layer().allowsGroupOpacity = true;
    }
    _toggleCellGroupOpacityIfNeededDisplaying(cell, false);
}

// ---- Message view controller delegate ---------------------------------------------------------------------

void MFConversationViewController::messageViewControllerDidFinishFirstPaint(MFMessageViewController&) {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailConversationViewDidShow, this);
}

void MFConversationViewController::messageViewControllerDidDisplayContent(MFMessageViewController& vc) {
    // The countdown starts when content is displayed, not when the cell appears, so a message that
    // is still loading is not marked.
    if (auto message = vc.message()) scheduleAutomaticMarkAsReadForMessage(message);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailConversationViewChildMessageViewDidDisplayContent,
                                                                     &vc);
}

void MFConversationViewController::messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(
    MFMessageViewController& vc, tv::TVPoint collapsed, tv::TVPoint expanded) {
    _showSingleMessageAnimationOffsetInitialScrollOffset(vc.message(), collapsed, expanded);
}

// Opens the message alone just as the show-more tap does, but with no offset to animate from or
// scroll to.
void MFConversationViewController::messageViewControllerDidTapToExpand(MFMessageViewController& vc) {
    _showSingleMessageAnimationOffsetInitialScrollOffset(vc.message(), {0, 0}, {0, 0});
}

void MFConversationViewController::messageViewControllerDidChangeSelectedHTML(MFMessageViewController&,
                                                                             const std::string& html) {
    // A cleared selection with no handler has nothing to reset (the message
    // views report one as they go with the view).
    if (!conversationView_ || (!textSelectionScrollHandler_ && html.empty())) return;
    // The handler is made at the first real selection and then kept, so a later empty selection
    // reaches it and can end what it started.
    if (!textSelectionScrollHandler_)
        textSelectionScrollHandler_ = std::make_shared<MFTextSelectionScrollHandler>(conversationView_);
    textSelectionScrollHandler_->handleTextSelectionChanged(html);
}

void MFConversationViewController::messageViewControllerContentViewDidEndZoomingMessageWithOffset(MFMessageViewController&,
                                                                                                 tv::TVPoint offset) {
    layoutInvalidationContentOffset_ = offset;
}

std::string MFConversationViewController::messageViewControllerDisplayNameForEmailAddressAbbreviated(
    MFMessageViewController&, const std::string& address, bool abbreviated) {
    // The address itself is the fallback, both without a contact store and for an address the
    // store has no name for.
    if (!contactStore_) return address;
    return contactStore_->displayNameForEmailAddressAbbreviated(address, abbreviated).value_or(address);
}

mail::MFMailMessageRef MFConversationViewController::messageViewControllerMostRecentAncestorMessageForMessage(
    MFMessageViewController&, const mail::MFMailMessageRef& message) {
    if (!message) return nullptr;
    // The cache is the main thread's; another thread asks through it.
    auto lookUp = [this, message]() -> mail::MFMailMessageRef {
        // Null answers are cached as well, so a message found to have no ancestor is not searched
        // for again.
        auto it = mostRecentAncestorCache_.find(message);
        if (it != mostRecentAncestorCache_.end()) return it->second;
        auto ancestor = _mostRecentAncestorMessageForMessage(message);
        mostRecentAncestorCache_[message] = ancestor;
        return ancestor;
    };
    // The check is needed because a synchronous call to the main queue from the main thread would
    // wait for itself. For the same reason the main thread must not be blocked on a thread that
    // asks here.
    if (runloop::RunLoop::isMainThread()) return lookUp();
    mail::MFMailMessageRef answer;
    dispatch::Queue::main()->sync([&] { answer = lookUp(); });
    return answer;
}

mail::MFMailMessageRef MFConversationViewController::_mostRecentAncestorMessageForMessage(const mail::MFMailMessageRef& message) {
    // A subject without a prefix does not look like a reply, so the headers are not consulted at
    // all.
    if (!message || mf_subjectPrefixLength(message->subject()) == 0) return nullptr;
    const auto inReplyTo = firstHeader(*message, "in-reply-to");
    const auto replyIDs = inReplyTo ? messageIDsInHeader(*inReplyTo) : std::vector<std::string>{};
    if (!replyIDs.empty()) {
        // With an In-Reply-To header only that message counts.
        auto found = mall_->messageForMessageID(replyIDs.front());
        return found;
    }
    if (auto references = firstHeader(*message, "references")) {
        auto ids = messageIDsInHeader(*references);
        // References list the oldest message first, so they are read from the back to meet the
        // nearest ancestor first. Deleted messages are passed over in favour of an earlier one.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it)
            if (auto found = mall_->messageForMessageID(*it); found && !(found->messageFlags() & kFlagDeleted)) return found;
    }
    // Walk towards older messages for one the sender wrote to, or wrote.
    const auto sender = message->firstSender();
    if (!sender) return nullptr;
    const uint64_t index = mall_->flattenedIndexOfMessage(message);
    const uint64_t count = mall_->messageCount();
    if (index == mail::kMFNotFound || index >= count) return nullptr;
    // Older messages have higher indices under sort order 1 and lower ones otherwise, so the step
    // always leads back in time.
    const int64_t step = conversationSortOrder_ == 1 ? 1 : -1;
    // The counter is signed so that walking down can end: from index 0 with a step of -1 it
    // becomes -1 and the loop stops, where an unsigned value would wrap. The walk starts beside
    // the message, which so never finds itself.
    for (int64_t i = static_cast<int64_t>(index) + step; i >= 0 && i < static_cast<int64_t>(count); i += step) {
        auto candidate = mall_->messageAtFlattenedIndex(static_cast<uint64_t>(i));
        if (!candidate) continue;
        // Addresses are compared exactly, and only the To recipients and the first sender count.
        for (const auto& to : candidate->to())
            if (to.address == sender->address) return candidate;
        if (auto from = candidate->firstSender(); from && from->address == sender->address) return candidate;
    }
    return nullptr;
}

// ---- Automatic mark-as-read -------------------------------------------------------------------------------

tv::TVRect MFConversationViewController::_visibleBodyRectOfCell(MFConversationViewCell& cell) {
    auto* expanded = dynamic_cast<MFExpandedMessageCell*>(&cell);
    // A collapsed row or a cell without a message view has no body to show and answers the zero
    // rectangle.
    if (!expanded || !expanded->messageViewController()) return tv::TVRectZero;
    auto content = expanded->messageViewController()->messageContentView();
    const auto bounds = content->bounds();
    const double header = content->headerHeight();
    // Bounds of 320 by 500 at the origin with a header of 120 leave a body from 120, 380 high. A
    // header taller than the view gives a height of 0, not a negative one.
    tv::TVRect body{bounds.minX(), bounds.minY() + header, bounds.width(), std::max(0.0, bounds.height() - header)};
    body = content->convertRectToView(body, conversationView_.get());
    // The first lines of text, not the space under the header, must show,
    // at the user's text size. The stand-in's fonts carry no leading of
    // their own beyond the line height.
    const double firstLines = 1.25 * tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body).lineHeight();
    body.origin.y += firstLines;
    // With a line height of 20 the 1.25 lines come to 25, so a body from 120 to 500 shrinks to 145
    // to 480, which also takes 20 off the bottom. The height stays at 1 or more so that a very
    // short message can still meet the visible area.
    body.size.height = std::max(1.0, body.size.height - firstLines - 20);
    return body;
}

bool MFConversationViewController::_shouldAutomaticallyMarkAsReadMessage(const mail::MFMailMessageRef& message) {
    // A message with a countdown already running is refused, so a second display neither restarts
    // it nor replaces its token.
    if (!message || delayedReadCancelables_.count(message)) return false;
    auto path = mall_->tableIndexPathOfMessage(message);
    if (!path || beingPreviewed_) return false;
    bool hasUnread = false, hasUnflagged = false;
    mall_->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(*path, &hasUnread, &hasUnflagged);
    // The unread state is that of the whole row, so a row standing for several messages qualifies
    // while one of them is unread.
    if (!hasUnread) return false;
    if (disabledMarkAsReadMessageHashes_ && disabledMarkAsReadMessageHashes_->count(message->messageIDHash())) return false;
    if (!conversationView_) return false;
    // The list's bounds move with its scrolling, so they are the visible part in the same
    // coordinates as the item frames.
    const auto visible = conversationView_->bounds();
    auto attributes = _layoutAttributesForItemAtIndexPath(*path);
    // The item's frame is tested first, which spares rows off the screen the search for a cell and
    // the body conversion.
    if (!attributes || !attributes->frame.intersects(visible)) return false;
    auto cell = _cellForMessage(message);
    if (!cell) return false;
    return _visibleBodyRectOfCell(*cell).intersects(visible);
}

bool MFConversationViewController::hasPendingAutomaticMarkAsReadForMessage(const mail::MFMailMessageRef& message) const {
    return delayedReadCancelables_.count(message) != 0;
}

void MFConversationViewController::scheduleAutomaticMarkAsReadForMessage(const mail::MFMailMessageRef& message) {
    // Visibility is judged here, at the start. When the delay ends only the token is looked at, so
    // whatever should stop the marking has to cancel it.
    if (!_shouldAutomaticallyMarkAsReadMessage(message)) return;
    auto token = std::make_shared<mail::MFCancelationToken>();
    // Weak, so a waiting countdown does not keep a closed conversation alive.
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    dispatch::Queue::main()->asyncAfter(kMFAutomaticMarkAsReadDelay, [weak, token, message] {
        auto self = weak.lock();
        // Cancelling does not take the block off the queue. It still runs after the delay and
        // leaves here.
        if (!self || token->isCanceled()) return;
        self->mall_->markMessagesAsViewed({message});
        // With the entry gone the message no longer counts as pending and can be scheduled again
        // if it becomes unread.
        self->delayedReadCancelables_.erase(message);
    });
    delayedReadCancelables_[message] = token;
}

void MFConversationViewController::cancelAutomaticMarkAsReadForMessage(const mail::MFMailMessageRef& message) {
    auto it = delayedReadCancelables_.find(message);
    if (it == delayedReadCancelables_.end()) return;
    // The block holds the token too, so erasing the entry alone would not stop it; the token has
    // to be cancelled first.
    it->second->cancel();
    delayedReadCancelables_.erase(it);
}

void MFConversationViewController::invalidateAutomaticMarkAsReadForAllMessages() {
    if (disabledMarkAsReadMessageHashes_) disabledMarkAsReadMessageHashes_.emplace();
    // Each token is cancelled before the map is cleared, since the waiting blocks keep their own
    // references.
    for (auto& [message, token] : delayedReadCancelables_) token->cancel();
    delayedReadCancelables_.clear();
}

// Messages are remembered by the hash of their id, so another object for the same message is
// covered too. The set is read only when a countdown is about to start; one already running goes
// on until it is cancelled.
void MFConversationViewController::disableAutomaticMarkAsReadForMessages(const std::vector<mail::MFMailMessageRef>& messages) {
    if (!disabledMarkAsReadMessageHashes_) disabledMarkAsReadMessageHashes_.emplace();
    for (const auto& m : messages)
        if (m) disabledMarkAsReadMessageHashes_->insert(m->messageIDHash());
}

} // namespace tessel::quillon
