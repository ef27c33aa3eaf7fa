// The message list's row of the shown message: the initial message when a
// mailbox opens (with a guard against re-selecting its own last automatic
// choice), selecting, scrolling to and deselecting the row of a message, the
// tablet's quasi-selected cell, the focus while a search hides the shown
// message, and the answers the list gives the conversation view.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

constexpr const char* kLastViewedMessageIDKey = "LastViewedMessageID";
constexpr const char* kLastAutoselectedMessageIDKey = "LastAutoselectedMessageID";
// The list model's default message: before the first read one, walking forward.
constexpr uint64_t kInitialMessageStyle = 65537;
constexpr double kSelectionFade = 0.5;

mail::MFLibraryMessageRef libraryMessage(const mail::MFMailMessageRef& message) {
    return std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
}

} // namespace

// ---- The initial message -----------------------------------------------------

void MailboxContentViewController::_selectInitialMessageNowWithOptions(uint64_t options) {
    shouldSelectInitialMessage_ = allowsAutoSelectionOfInitialMessage();
    _selectInitialMessageIfNecessaryAndDisplayImmediatelyWithOptions(true, options);
}

void MailboxContentViewController::_selectInitialMessageIfNecessaryAndDisplayImmediatelyWithOptions(bool displayNow,
                                                                                                 uint64_t options) {
    if (!shouldSelectInitialMessage_) {
        if (isViewLoaded()) _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*tableView(), false, false);
        return;
    }
    if (isViewLoaded()) {
        auto table = tableView();
        auto displayed = _displayedMessage();
        if (table->numberOfSections() > 0 && table->numberOfRowsInSection(0) > 0 && !isThreadedMCVC_ && displayed &&
            mall_->flattenedIndexOfMessage(displayed) != mail::kMFNotFound) {
            shouldSelectInitialMessage_ = false;
            _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*table, false, false);
            return;
        }
        if ((table->numberOfSections() == 0 || table->numberOfRowsInSection(0) == 0) && mall_->messageCount() > 0) {
            _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*table, false, false);
            return;
        }
    }
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    mail::MFMailMessageRef message;
    if (auto lastViewed = defaults.stringForKey(kLastViewedMessageIDKey)) {
        message = mall_->messageForMessageID(*lastViewed);
        if (message && (message->messageFlags() & mail::kMFMessageFlagDeleted)) message = nullptr;
    }
    if (!message) message = mall_->defaultMessageForStyle(kInitialMessageStyle);
    if (message) shouldSelectInitialMessage_ = false;

    auto chosen = libraryMessage(message);
    auto lastAuto = defaults.stringForKey(kLastAutoselectedMessageIDKey);
    bool nothingShown = !conversation_ || !conversation_->referenceMessage();
    if (chosen && lastAuto && *lastAuto == chosen->messageID() && nothingShown) {
        // Showing it again would repeat what may have ended the last run.
        messageListLog().notice("#Warning Autoselection cancelled for message %{public}@", mcvcPublicDescription(chosen));
        chosen = nullptr;
    } else {
        if (chosen) {
            defaults.setObjectForKey(prim::str(chosen->messageID()), kLastAutoselectedMessageIDKey);
        } else {
            defaults.removeObjectForKey(kLastAutoselectedMessageIDKey);
        }
        defaults.synchronize();
    }
    if (displayNow) {
        displayMessageOptionsAnimated(chosen, options, false);
    } else {
        initialMessageToDisplay_ = chosen;
    }
    if (isViewLoaded()) _selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(chosen, *tableView(), true, 0, 0);
}

// ---- The row of a message ------------------------------------------------------

mail::MFMailMessageRef MailboxContentViewController::_displayedMessage() {
    if (splitViewIsExpanded() && isEditableMailbox_) return mall_->currentMailMessage();
    return conversation_ ? conversation_->referenceMessage() : nullptr;
}

void MailboxContentViewController::_selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(tv::TVTableView& table,
                                                                                                 bool scrollToVisible,
                                                                                                 bool animated,
                                                                                                 uint64_t options) {
    _selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(_displayedMessage(), table, scrollToVisible,
                                                                             animated ? kSelectionFade : 0, options);
}

void MailboxContentViewController::_deselectRowOfDisplayedMessageInTableViewAnimated(tv::TVTableView& table, bool animated) {
    _deselectRowOfDisplayedMessageInTableViewSelectionFadeDuration(table, animated ? kSelectionFade : 0);
}

void MailboxContentViewController::_deselectRowOfDisplayedMessageInTableViewSelectionFadeDuration(tv::TVTableView& table,
                                                                                                 double fade) {
    if (auto selected = table.indexPathForSelectedRow()) {
        if (fade > 0) lastSelectionFadeDuration_ = fade;
        table.deselectRowAtIndexPathAnimated(*selected, fade > 0);
    }
}

void MailboxContentViewController::_selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(
    const mail::MFMailMessageRef& message, tv::TVTableView& table, bool scrollToVisible, double fade, uint64_t options) {
    const bool pad = traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad;
    std::optional<tv::TVIndexPath> row;
    if (message) {
        if (options & kMailboxContentDisplayOptionSelectConversationRow) {
            row = expandedCollectionHelper_->indexPathOfRootMessageForCollectionContainingMessage(message);
        } else {
            row = expandedCollectionHelper_->tableIndexPathOfMessage(message);
        }
    }
    auto* swipable = dynamic_cast<MFSwipableTableView*>(&table);
    auto swiped = swipable ? swipable->deleteConfirmationIndexPath() : std::nullopt;
    if (row && (row->section() >= table.numberOfSections() || row->row() >= table.numberOfRowsInSection(row->section())))
        row.reset();
    if (!row || (swiped && *swiped == *row)) {
        if (pad) setQuasiSelectedCell(nullptr);
        _deselectRowOfDisplayedMessageInTableViewSelectionFadeDuration(table, fade);
    } else {
        auto cell = table.cellForRowAtIndexPath(*row);
        if (pad) {
            setQuasiSelectedCell(cell);
            if (!cell) quasiSelectedMessage_ = message;
        }
        if (fade > 0) lastSelectionFadeDuration_ = fade;
        table.selectRowAtIndexPathAnimatedScrollPosition(*row, fade > 0 && !scrollToVisible, tv::TVTableViewScrollPosition::None);
        if (scrollToVisible) _ensureIndexPathVisibleWithTableViewAnimated(*row, table, fade > 0);
    }
    auto nav = navigationController();
    // Back from a thread with nothing selected: the thread's row flashes.
    if (nav && isPopping(*nav) && !table.indexPathForSelectedRow() && threadViewController_) {
        auto messages = threadViewController_->mall()->copyAllMessages();
        if (!messages.empty()) {
            if (auto thread = expandedCollectionHelper_->indexPathOfRootMessageForCollectionContainingMessage(messages.front())) {
                table.selectRowAtIndexPathAnimatedScrollPosition(*thread, false, tv::TVTableViewScrollPosition::None);
                lastSelectionFadeDuration_ = kSelectionFade;
                table.deselectRowAtIndexPathAnimated(*thread, true);
            }
        }
    }
    if (nav && nav->lastOperation() == tv::TVNavigationControllerOperation::None) {
        _setCurrentMessageOutsideSearchResults(message && searching_ && !row && !searchAtoms_.empty());
    }
    if (scrollToVisible) {
        double offset = table.contentOffset().y + table.contentInset().top;
        savedContentOffset_ = offset > 0 ? offset : 0;
        savedContentOffsetIsValid_ = true;
    }
}

void MailboxContentViewController::_setRowOfDisplayedMessageQuasiSelected(bool quasiSelected) {
    if (traitCollection().userInterfaceIdiom != tv::TVUserInterfaceIdiom::Pad || !isViewLoaded()) return;
    auto displayed = _displayedMessage();
    auto row = displayed ? mall_->tableIndexPathOfMessageOrMessageCollection(displayed) : std::nullopt;
    if (!row) return;
    setQuasiSelectedCell(quasiSelected ? tableView()->cellForRowAtIndexPath(*row) : nullptr);
}

void MailboxContentViewController::setQuasiSelectedCell(const tv::TVTableViewCellPtr& cell) {
    if (cell == quasiSelectedCell_) return;
    // The cell left behind draws itself unselected at once.
    if (auto previous = std::dynamic_pointer_cast<MailboxContentViewCell>(quasiSelectedCell_)) {
        previous->setNeedsLayout();
        previous->layoutIfNeeded();
    }
    quasiSelectedCell_ = cell;
    auto entry = std::dynamic_pointer_cast<MailboxContentViewCell>(cell);
    quasiSelectedMessage_ = entry ? entry->message() : nullptr;
}

void MailboxContentViewController::_setCurrentFocusedMessage(const mail::MFMailMessageRef& message) {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFUIFocusedMessageDidChange, message.get());
    mall_->setCurrentMessage(message);
}

void MailboxContentViewController::_setCurrentMessageOutsideSearchResults(bool outside) {
    bool value = viewIsVisible_ && outside;
    if (value == currentMessageOutsideSearchResults_) return;
    currentMessageOutsideSearchResults_ = value;
    // One pending update at a time: a newer value replaces the older one.
    auto generation = ++outsideSearchResultsGeneration_;
    std::weak_ptr<MailboxContentViewController> weak = self();
    dispatch::Queue::main()->async([weak, generation] {
        auto s = weak.lock();
        if (s && s->outsideSearchResultsGeneration_ == generation) s->_updateCurrentMessageOutsideSearchResultsAnimated(false);
    });
}

void MailboxContentViewController::_updateCurrentMessageOutsideSearchResultsAnimated(bool animated) {
    if (currentMessageOutsideSearchResults_ && !isEditing() && !isDismissing_) {
        focus(*this, animated);
    } else {
        unfocus(*this, animated);
    }
}

// ---- Outside requests and scripted runs ---------------------------------------------

void MailboxContentViewController::displayMessageFromExternalEvent(const mail::MFLibraryMessageRef& message) {
    if (searching_) dismissSearchResultsAnimated(false);
    if (message && mall_->tableIndexPathOfMessageOrMessageCollection(message)) {
        displayMessageOptionsAnimated(message, 2, false);
        if (splitViewIsExpanded() && viewIsVisible_ && isViewLoaded())
            _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*tableView(), true, false);
    } else {
        messageListLog().info("failed to locate message %{public}@ in mall %@", mcvcPublicDescription(message),
                      std::to_string(reinterpret_cast<uintptr_t>(mall_.get())));
    }
}

mail::MFMailMessageRef MailboxContentViewController::referenceMessageForFirstConversationWithSingleMessageMarkAsRead(
    bool singleMessage, bool markAsRead) {
    const uint64_t count = mall_->messageCount();
    for (uint64_t r = 0; r < count; ++r) {
        auto path = tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(r), 0);
        uint64_t inRow = mall_->messageCountAtTableIndexPath(path);
        if (singleMessage ? inRow != 1 : inRow <= 1) continue;
        if (markAsRead) mall_->markMessagesAsViewed(mall_->messagesAtTableIndexPath(path));
        return mall_->messageAtTableIndexPath(path);
    }
    return nullptr;
}

void MailboxContentViewController::scrollToMessageVisible(const mail::MFLibraryMessageRef& message) {
    if (!message || !isViewLoaded()) return;
    if (auto row = expandedCollectionHelper_->indexPathOfRootMessageForCollectionContainingMessage(message)) {
        tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(*row, tv::TVTableViewScrollPosition::Middle, true);
    }
}

// ---- The conversation view's delegate -------------------------------------------------

bool MailboxContentViewController::_shouldShowMessageAsConversation(const mail::MFMailMessageRef&) {
    if (isEditableMailbox_) return false;
    return mall_->allSourcesThreadMessages();
}

bool MailboxContentViewController::conversationViewControllerAdvanceToConversationInDirection(
    MFConversationViewController& controller, int64_t direction) {
    if (splitViewIsExpanded() && presentedViewController()) {
        dismissViewControllerAnimatedCompletion(true);
        return false;
    }
    bool asConversation = false;
    auto message = expandedCollectionHelper_->messageToSelectFromMessageWithDirection(
        controller.referenceMessage(), static_cast<int32_t>(direction));
    if (message) asConversation = !expandedCollectionHelper_->hasExpandedCollectionContainingMessage(message);
    uint64_t options = _shouldShowMessageAsConversation(message) && asConversation ? kMailboxContentDisplayOptionSelectConversationRow
                                                                                   : kMailboxContentDisplayOptionSingleMessage;
    return _conversationViewWantsToSelectMessageOptionsDirection(message, options, direction);
}

bool MailboxContentViewController::_conversationViewWantsToSelectMessageOptionsDirection(const mail::MFMailMessageRef& message,
                                                                                       uint64_t options, int64_t direction) {
    auto library = libraryMessage(message);
    if (!library) return false;
    // The library is readable whenever the list has rows: protected data is
    // available by then.
    if (direction != 0) mall_->setLastChangeDirection(static_cast<int32_t>(direction));
    displayMessageOptionsAnimated(library, options, false);
    return true;
}

bool MailboxContentViewController::conversationViewControllerCanAdvanceToNextConversationWithDirection(
    MFConversationViewController& controller, int64_t direction) {
    auto reference = controller.referenceMessage();
    if (!reference) return false;
    return expandedCollectionHelper_->canAdvanceToNextMessageFromMessageWithDirection(reference, static_cast<int32_t>(direction));
}

std::optional<std::vector<mail::MFMailMessageRef>> MailboxContentViewController::conversationViewControllerMessagesToActOnForReferenceMessage(
    MFConversationViewController&, const mail::MFMailMessageRef& reference) {
    if (auto row = mall_->tableIndexPathOfMessageOrMessageCollection(reference)) return mall_->messagesAtTableIndexPath(*row);
    return std::vector<mail::MFMailMessageRef>{};
}

mail::MFMailMessageRef MailboxContentViewController::_messageToShowAfterRemovingMessages(
    const std::vector<mail::MFMailMessageRef>& messages) {
    if (messages.empty() || mall_->messageCount() == 0) return nullptr;
    // This list's own copy of the message it shows, when it is one of them.
    auto removed = messages.back();
    auto current = mall_->currentMailMessage();
    for (const auto& m : messages)
        if (current && m && m->messageIDHash() == current->messageIDHash()) removed = current;
    auto next = expandedCollectionHelper_->messageToSelectAfterDeletedMessage(removed);
    if (!next) next = mall_->messageToSelectAfterDeletedMessage(removed);
    const bool wasRemoved = next && std::any_of(messages.begin(), messages.end(), [&](const mail::MFMailMessageRef& m) {
        return m && m->messageIDHash() == next->messageIDHash();
    });
    return wasRemoved ? nullptr : next;
}

void MailboxContentViewController::conversationViewControllerWillRemoveAllVisibleMessages(
    MFConversationViewController&, const std::vector<mail::MFMailMessageRef>& messages) {
    nextAfterRemoval_ = _messageToShowAfterRemovingMessages(messages);
}

void MailboxContentViewController::conversationViewControllerDidRemoveAllVisibleMessages(
    MFConversationViewController& controller, const std::vector<mail::MFMailMessageRef>& messages) {
    auto found = std::exchange(nextAfterRemoval_, nullptr);
    if (!_shouldPopToMailboxContentViewControllerFromConversationViewController(controller)) return;
    // The conversation view's own list model lets the messages go before
    // this one hears of it: the message after them takes their place, and
    // only without one does the list come back. The list may have let them
    // go too by now (their removal came back from the server while the
    // view shrank): then the message found before stands.
    auto next = _messageToShowAfterRemovingMessages(messages);
    if (!next && !messages.empty()) next = found;
    if (next && mall_->messageCount() > 0) {
        _displayMessageInPlaceOfRemovedMessage(next);
        if (controller.referenceMessage()) return;
    }
    if (auto nav = navigationController()) nav->popToViewControllerAnimated(_viewControllerToPopToFromConversationView(), true);
}

bool MailboxContentViewController::_shouldPopToMailboxContentViewControllerFromConversationViewController(
    MFConversationViewController& controller) {
    if (splitViewIsExpanded() || controller.referenceMessage()) return false;
    return true;
}

void MailboxContentViewController::selectInitialMessageForConversationViewController(MFConversationViewController&) {
    _doInitialMessageSelection();
}

std::set<std::string> MailboxContentViewController::currentAlertContextsForConversationViewController(
    MFConversationViewController&) {
    return mf_currentApplicationContexts();
}

bool MailboxContentViewController::canUpdateBackgroundWallpaperVisibilityForConversationViewController(
    MFConversationViewController&) {
    return !isEditing() && !presentedViewController();
}

} // namespace tessel::quillon
