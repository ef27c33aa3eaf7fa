// The message list as its table's data source and delegate: sections and
// rows from the expanded-rows strategy with their spinner rows, each message
// cell's configuration and its display name, row heights, editing styles,
// separators, the empty-mailbox title, selecting and deselecting rows, and a
// swipe on a row holding the list model back until it ends.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include <algorithm>
#include <sstream>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_list_indicators.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/list/outbox_content_view_cell.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/list/mf_localization_list_formatter.h"
#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/support/mf_email_set.h"
#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// The name cache grows to this many entries. The name after that empties it first, so a long
// scroll cannot make it grow without end.
constexpr size_t kCommentCacheLimit = 100;
// The pause between the end of a swipe and the moment the suspended list model resumes. A new
// swipe that also ends within it makes the older pause end early.
constexpr auto kFetchResumptionDelay = std::chrono::milliseconds(700);
// Editing styles of rows.
constexpr int64_t kEditingStyleNone = 0;
constexpr int64_t kEditingStyleMultipleSelection = 3;
// Bit 37 of a message's flags: the outbox is delivering it.
constexpr uint64_t kMessageFlagDeliveryInProgress = 1ULL << 37;

// Puts the separator between parts and none at the ends: "a" and "b" with ", " give "a, b". An
// empty list gives an empty string, which the name cache below takes as having no addresses at
// all.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// The display name of "Name <a@b>" or "\"Name\" <a@b>"; empty without one.
std::string commentOfAddress(const std::string& text) {
    // The last '<' is taken as the start of the address, so a '<' inside the display name stays
    // part of the name. "First Last <a@b>" gives "First Last " here, and the loop below trims the
    // trailing blank.
    auto lt = text.rfind('<');
    if (lt == std::string::npos) return {};
    std::string name = text.substr(0, lt);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    // One pair of enclosing quotes is dropped. The size check keeps a lone quote character from
    // being taken as both ends; a name of just two quotes becomes empty and counts as no name.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name;
}

// Text from which no bare address can be taken comes back unchanged, so callers have a string to
// show or compare in either case.
std::string uncommented(const std::string& text) { return mail::mf_uncommentedAddress(text).value_or(text); }

// The address book's name for an address, else its own display name, else
// the bare address.
std::string compositeName(const std::string& text) {
    std::string comment = commentOfAddress(text);
    // No address book is offered to the list without the platform's
    // contacts switch; the names the messages carry stand in.
    if (!comment.empty()) return comment;
    return uncommented(text);
}

// A short name: the first word of the display name, else the address's
// local part.
std::string abbreviatedName(const std::string& text) {
    // "First Last <a@b>" becomes "First", and a plain "a@b" becomes "a". A quoted name that starts
    // with a space gives an empty string, because the first word ends at position 0; the caller
    // drops such results.
    std::string comment = commentOfAddress(text);
    if (!comment.empty()) {
        auto space = comment.find(' ');
        return space == std::string::npos ? comment : comment.substr(0, space);
    }
    std::string bare = uncommented(text);
    auto at = bare.find('@');
    return at == std::string::npos ? bare : bare.substr(0, at);
}

// Splits the search text at white space, so "  one  two " gives "one" and "two". A null context or
// a text of blanks gives no terms, and the cell code takes an empty result as not searching.
std::vector<std::string> searchTermsOf(const SourceSearchContextRef& context) {
    std::vector<std::string> terms;
    if (!context) return terms;
    std::istringstream in(context->searchText());
    for (std::string word; in >> word;) terms.push_back(word);
    return terms;
}

const MFLocalizationListFormatter& listFormatter() {
    // Built on first use and shared by later calls, so naming a row does not construct a formatter
    // again.
    static const MFLocalizationListFormatter kFormatter;
    return kFormatter;
}

bool isPad(const tv::TVViewController& controller) {
    return controller.traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad;
}

} // namespace

// ---- Sections and rows ----------------------------------------------------

int64_t MailboxContentViewController::numberOfSectionsInTableView(tv::TVTableView&) {
    return expandedCollectionHelper_->numberOfSections();
}

// The one place where the spinner row is added to the model's rows: 10 messages in a section with
// a spinner give 11. Code that indexes the model must therefore use the helper's own count, not
// this one.
int64_t MailboxContentViewController::tableViewNumberOfRowsInSection(tv::TVTableView& table, int64_t section) {
    int64_t rows = expandedCollectionHelper_->numberOfRowsInSection(section);
    if (_isShowingSpinnerInSectionForTableView(section, table)) ++rows;
    // Counting rows also refreshes the empty-list title, so a change in the row count and the
    // title shown for it stay in step. Anything that asks for this count, the spinner check below
    // included, triggers that refresh too.
    updateNoContentViewForTableViewAnimated(table, tv::TVView::areAnimationsEnabled());
    return rows;
}

// Spinner state lives in the mall context. Without a context no section shows a spinner, and the
// setter below does nothing.
bool MailboxContentViewController::_isShowingSpinnerInSectionForTableView(int64_t section, tv::TVTableView&) const {
    return mallContext_ && mallContext_->sectionsShowingSpinner.count(section) > 0;
}

bool MailboxContentViewController::_isShowingSpinnerInAnySectionForTableView(tv::TVTableView&) const {
    return mallContext_ && !mallContext_->sectionsShowingSpinner.empty();
}

// Changes the bookkeeping alone. The table is not told here, so the caller has to have the
// section's rows inserted, removed or reloaded to match the new count.
void MailboxContentViewController::_setShowingSpinnerInSectionForTableView(bool showing, int64_t section, tv::TVTableView&) {
    if (!mallContext_) return;
    if (showing) {
        mallContext_->sectionsShowingSpinner.insert(section);
    } else {
        mallContext_->sectionsShowingSpinner.erase(section);
    }
}

bool MailboxContentViewController::_shouldShowSpinnerAtIndexPathForTableView(const tv::TVIndexPath& indexPath,
                                                                           tv::TVTableView& table) {
    // This test has to come first: without it the last message of a section that has no spinner
    // would be taken for the spinner. It also spares such sections the row count and the title
    // refresh that comes with it.
    if (!_isShowingSpinnerInSectionForTableView(indexPath.section(), table)) return false;
    // The spinner is the last row of its section. With 10 messages the count is 11, so row 10
    // matches (10 + 1 == 11) and row 9 does not.
    return indexPath.row() + 1 == tableViewNumberOfRowsInSection(table, indexPath.section());
}

tv::TVTableViewCellPtr MailboxContentViewController::_reusableCellInTableViewForRowAtIndexPath(tv::TVTableView& table,
                                                                                           const tv::TVIndexPath& indexPath) {
    // Outbox and mailbox cells are queued under different identifiers, so a reused cell has the
    // class this list expects. The identifier passed when a cell is made must be the same one that
    // is used to dequeue it.
    const char* identifier = isOutbox_ ? OutboxContentViewCell::kReuseIdentifier : kMailboxContentViewCellReuseIdentifier;
    if (auto cell = table.dequeueReusableCellWithIdentifier(identifier)) return cell;
    (void)indexPath;
    if (isOutbox_) return std::make_shared<OutboxContentViewCell>(identifier);
    return std::make_shared<MailboxContentViewCell>(identifier);
}

tv::TVTableViewCellPtr MailboxContentViewController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVIndexPath& indexPath) {
    // Handled before the model is touched, because the spinner row lies one past the section's
    // last message. Its cell is made anew each time and does not go through the reuse helper, so
    // it cannot come back as a message row.
    if (_shouldShowSpinnerAtIndexPathForTableView(indexPath, table)) {
        auto cell = std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Default, "");
        cell->setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
        auto spinner = std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray);
        // All four margins are flexible, so the spinner stays centred when the table resizes the
        // cell after this method returns.
        spinner->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin |
                                     tv::TVViewAutoresizingFlexibleTopMargin | tv::TVViewAutoresizingFlexibleBottomMargin);
        auto size = spinner->sizeThatFits({0, 0});
        auto frame = cell->frame();
        // Centres the spinner in the cell's current frame: a cell 320 wide and a spinner 20 wide
        // give x = 160 - 10 = 150.
        spinner->setFrame({frame.size.width / 2 - size.width / 2, frame.size.height / 2 - size.height / 2, size.width,
                           size.height});
        spinner->startAnimating();
        cell->contentView()->addSubview(spinner);
        return cell;
    }
    auto cell = _reusableCellInTableViewForRowAtIndexPath(table, indexPath);
    auto entry = std::dynamic_pointer_cast<MailboxContentViewCell>(cell);
    // A cell that is not a MailboxContentViewCell is handed back as it is; everything below needs
    // that class.
    if (!entry) return cell;
    entry->setCompact(useCompactRows_);
    const auto terms = searchTermsOf(mall_->searchContext());
    const bool searching = !terms.empty();

    // Filled by the helper below. When that call is skipped the list stays empty, and the row gets
    // the placeholder for a missing name unless the message's recipients are shown instead.
    std::vector<mail::MFAddress> addressList;
    // Rows asked for while rows are being deleted may be past the model's.
    if (!deselectingDeletedRow_ && indexPath.row() < expandedCollectionHelper_->numberOfRowsInSection(indexPath.section())) {
        expandedCollectionHelper_->updateEntryAtTableIndexPathAddressListOptions(*entry, indexPath, &addressList,
                                                                                searching ? 0 : 1);
    }
    // Read back from the cell after the helper has filled it. It may be null, so each use below
    // checks for that.
    auto message = entry->message();
    // A thread's own row gets its disclosure control when the thread is expanded; the rows
    // unfolded beneath it, which have the expanded style, do not.
    entry->setDisclosureEnabled(entry->entryStyle() != MailboxContentEntryStyleExpanded &&
                                expandedCollectionHelper_->hasExpandedCollectionContainingMessage(message));
    if (searching) {
        entry->setHighlightedTerms(terms);
        entry->setShowsBestMatchedAddress(!isThreadedMCVC_);
        entry->setPrefersToOverFrom(isOutgoingMailbox_);
        auto mailbox = message ? message->mailbox() : nullptr;
        entry->setMailboxName(mailbox ? MailChangeManager::sharedChangeManager()->displayNameUsingSpecialNamesForMailbox(mailbox)
                                      : std::string());
    } else {
        // Cells are reused, so each search setting is also put back outside a search. Otherwise a
        // cell last used for a search result would keep its highlighted terms and mailbox name.
        entry->setHighlightedTerms({});
        entry->setShowsBestMatchedAddress(false);
        entry->setPrefersToOverFrom(false);
        entry->setMailboxName({});
    }
    entry->setShowsAccessorySvcIsShowingDetail(!isEditableMailbox_, splitViewIsExpanded());
    entry->updateRecipientToCc(searching ? false : MFShowToCCIndicators(false));
    // The row count is passed as a function, so it is worked out when the strategy asks for it.
    // The function borrows this call's table and index path, and is valid only while this method
    // runs.
    prepareRelationshipAnnotationStrategyGivenCount(
        [this, &table, &indexPath] { return tableViewNumberOfRowsInSection(table, indexPath.section()); });
    if (message) _annotateCellForMessage(*entry, *message);
    // Dates match a search's date criterion only; none is offered yet.
    entry->setShouldHighlightDate(false);
    // Rows of the outbox and of drafts show neither the unread dot nor the VIP mark.
    const bool marks = !(isOutbox_ || isDraftsMailbox_);
    entry->setDisplayUnreadDot(marks);
    entry->setDisplayVIP(marks);

    std::vector<std::string> display;
    // An outgoing mailbox names the people a message went to; other lists name the addresses the
    // helper collected. An outgoing row without a message also falls back to the helper's list.
    const auto& shown = isOutgoingMailbox_ && message ? message->to() : addressList;
    for (const auto& address : shown) display.push_back(address.formatted());
    auto name = cachedAddressCommentForAddressList(display);
    // A missing name and an empty one are treated alike. The cell is told that no address is
    // present, besides being given the placeholder text, so it can tell the placeholder from a
    // real name.
    if (!name || name->empty()) {
        messageListLog().notice("Message has no sender: %@, addressList=%@", mcvcPublicDescription(message), joined(display, ", "));
        entry->setAddress(MFLocalizedString(isOutgoingMailbox_ ? "NO_TO" : "NO_FROM"));
        entry->setAddressIsPresent(false);
    } else {
        entry->setAddressIsPresent(true);
        entry->setAddress(*name);
    }

    if (isPad(*this) && message && quasiSelectedMessage_) {
        // On an iPad the cell of the message on display is remembered. A thread's row counts as
        // that cell when it has the same conversation, even if the row's own message is a
        // different one of the thread.
        bool sameThread = entry->entryStyle() == MailboxContentEntryStyleThreaded &&
                          message->conversationID() == quasiSelectedMessage_->conversationID();
        if (message == quasiSelectedMessage_ || sameThread) quasiSelectedCell_ = cell;
    }
    // A cell coming into view does not know the selection, so it is applied again from the
    // selection model, without animation or scrolling.
    if (selectionModel_ && selectionModel_->isPathSelected(indexPath))
        table.selectRowAtIndexPathAnimatedScrollPosition(indexPath, false, tv::TVTableViewScrollPosition::None);
    return cell;
}

double MailboxContentViewController::tableViewEstimatedHeightForRowAtIndexPath(tv::TVTableView&,
                                                                              const tv::TVIndexPath& indexPath) {
    // The order of the tests matches the exact height method below, but the text is not measured
    // here. With large accessibility text the estimate can therefore differ from the final height.
    if (useCompactRows_) return MailboxContentViewCell::compactRowHeight();
    if (expandedCollectionHelper_->isExpandedIndexPath(indexPath)) return MailboxContentViewCell::expandedRowHeight();
    return MailboxContentViewCell::defaultRowHeight();
}

std::optional<double> MailboxContentViewController::tableViewHeightForRowAtIndexPath(tv::TVTableView& table,
                                                                                    const tv::TVIndexPath& indexPath) {
    // Compact rows win over everything else, then expanded rows. The summary is measured only when
    // neither applies and large text is on.
    if (useCompactRows_) return MailboxContentViewCell::compactRowHeight();
    if (expandedCollectionHelper_->isExpandedIndexPath(indexPath)) return MailboxContentViewCell::expandedRowHeight();
    // The spinner row is left out because it has no message to measure, and it takes the default
    // height.
    if (compose::MFAccessibilityLargeTextEnabled() && !_shouldShowSpinnerAtIndexPathForTableView(indexPath, table)) {
        std::string summary;
        if (auto message = expandedCollectionHelper_->messageAtTableIndexPath(indexPath)) summary = message->summary().value_or("");
        // An absent message and an empty summary both measure the placeholder text, so the row has
        // room for what stands in for the body.
        if (summary.empty()) summary = MFLocalizedString("NO_BODY");
        return MailboxContentViewCell::dynamicRowHeightWithSummaryBounds(summary, table.bounds());
    }
    return MailboxContentViewCell::defaultRowHeight();
}

// ---- Editing and highlighting -----------------------------------------------

bool MailboxContentViewController::tableViewCanEditRowAtIndexPath(MFSwipableTableView& table, const tv::TVIndexPath& indexPath) {
    return !_shouldShowSpinnerAtIndexPathForTableView(indexPath, table);
}

bool MailboxContentViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(tv::TVTableView& table,
                                                                                 const tv::TVIndexPath& indexPath) {
    return !_shouldShowSpinnerAtIndexPathForTableView(indexPath, table);
}

int64_t MailboxContentViewController::tableViewEditingStyleForRowAtIndexPath(tv::TVTableView& table,
                                                                            const tv::TVIndexPath& indexPath) {
    // The order matters: the spinner row has no message behind it, so it is settled before the
    // model is asked.
    if (_shouldShowSpinnerAtIndexPathForTableView(indexPath, table)) return kEditingStyleNone;
    auto message = expandedCollectionHelper_->messageAtTableIndexPath(indexPath);
    // A message that cannot be triaged: gone, or already deleted.
    if (!message || (message->messageFlags() & mail::kMFMessageFlagDeleted)) return kEditingStyleNone;
    // A message being delivered cannot be picked for deletion or other triage until the delivery
    // flag is gone.
    if (isOutbox_ && (message->messageFlags() & kMessageFlagDeliveryInProgress)) return kEditingStyleNone;
    return isEditing() ? kEditingStyleMultipleSelection : kEditingStyleNone;
}

bool MailboxContentViewController::tableViewShouldHighlightRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath&) {
    // While a row shows its delete confirmation no row highlights, so a tap then does not begin a
    // selection. A table of another class has no such state and highlights as usual.
    auto swipable = dynamic_cast<MFSwipableTableView*>(&table);
    return !(swipable && swipable->deleteConfirmationIndexPath());
}

// ---- Separators and the empty list ------------------------------------------

tv::TVEdgeInsets MailboxContentViewController::_separatorInsetForIndexPath(const tv::TVIndexPath& indexPath) {
    return _separatorInsetWithFlushLeadingEdge(expandedCollectionHelper_->needsSeparatorForIndexPath(indexPath));
}

tv::TVEdgeInsets MailboxContentViewController::_separatorInsetWithFlushLeadingEdge(bool flush) {
    auto insets = MFSwipableTableView::MFAutomaticHorizontalEdgeInsets();
    if (flush && isViewLoaded()) {
        auto margins = tableView()->layoutMargins();
        insets.left = -(MFListPrefersRightToLeft() ? margins.left : margins.right);
    }
    return insets;
}

void MailboxContentViewController::updateNoContentViewForTableViewAnimated(tv::TVTableView& table, bool animated) {
    auto swipable = dynamic_cast<MFSwipableTableView*>(&table);
    size_t rows;
    {
        // The lock covers just the read of the row count. It is released before the title is asked
        // for, so the calls on the mall below run without this scope's lock.
        MessageMiniMallLock lock(*mall_);
        rows = mall_->_nts_rowCount();
    }
    // All three must hold: no rows, no spinner in any section, and a mall that wants the title
    // shown. A list that is still loading therefore does not claim to be empty.
    bool empty = rows == 0 && !_isShowingSpinnerInAnySectionForTableView(table) && mall_->shouldShowEmptyMailboxString();
    std::optional<std::string> title;
    if (empty) title = mall_->emptyMailboxString();
    // Called in both cases. A list that is not empty passes no title, which is how a title shown
    // earlier is taken away.
    if (swipable) swipable->setContentUnavailableTitleAnimated(title, animated);
    navigationItem()->setLargeTitleDisplayMode(empty ? tv::TVNavigationItemLargeTitleDisplayMode::Never
                                                     : tv::TVNavigationItemLargeTitleDisplayMode::Automatic);
}

bool MailboxContentViewController::_needsStatusBarHeightOffset() const {
    // False just for a phone with a compact height; every other combination needs the offset.
    const auto traits = traitCollection();
    return !(traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Phone &&
             traits.verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact);
}

// ---- Selection --------------------------------------------------------------------

void MailboxContentViewController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    if (_shouldShowSpinnerAtIndexPathForTableView(indexPath, table)) return;
    if (isEditing()) {
        _multiSelectDidSelectRowAtIndexPath(table, indexPath);
    } else {
        // The keyboard is put away before a message opens. In edit mode this is not done, since
        // picking rows does not leave the list.
        if (searchBar_ && searchBar_->isFirstResponder()) searchBar_->resignFirstResponder();
        auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(expandedCollectionHelper_->messageAtTableIndexPath(indexPath));
        auto split = splitViewController();
        // Opening is animated when the message replaces the list on screen, that is without a
        // split view or with a collapsed one. Side by side, the message just changes in place.
        const bool animated = split ? split->isCollapsed() : true;
        // An unfolded thread message is tested before the editable mailbox, so in a drafts list
        // such a row displays its message and does not open the composer.
        if (expandedCollectionHelper_->isExpandedIndexPath(indexPath)) {
            displayMessageOptionsAnimated(message, 0x1A00, animated);
            updateBarButtons();
        } else if (isEditableMailbox_) {
            // A draft or an outbox message goes straight back to the composer.
            restoreDraftOrOutboxMessage(message);
            if (splitViewIsExpanded()) {
                // Beside the list, the displayed message is cleared first. The focus is then set
                // to the draft and its row selected, so the list still marks what is being edited.
                displayMessageOptionsAnimated(nullptr, 0x1000, animated);
                _setCurrentFocusedMessage(message);
                _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(table, true, animated, 0);
            }
        } else {
            // The display options differ when the message belongs to a thread that is unfolded in
            // the list.
            bool inThread = expandedCollectionHelper_->hasExpandedCollectionContainingMessage(message);
            displayMessageOptionsAnimated(message, inThread ? 0x1400 : 0x1000, animated);
        }
    }
    // Tells the mall which way the user moves: from row 5 to row 3 gives -1, from row 5 to row 8
    // gives 1. Choosing the same row again also gives 1. Rows of different sections are not
    // compared, and the direction then stays as it was.
    if (previouslySelectedIndexPath_ && previouslySelectedIndexPath_->section() == indexPath.section()) {
        mall_->setLastChangeDirection(indexPath.row() < previouslySelectedIndexPath_->row() ? -1 : 1);
    }
    // Recorded in edit mode as well, so the next selection is compared with the last row chosen in
    // either mode.
    previouslySelectedIndexPath_ = indexPath;
}

void MailboxContentViewController::tableViewDidDeselectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    // Deselecting matters in edit mode alone, where it takes a message out of the selection.
    // Elsewhere the displayed message stays.
    if (!isEditing() || _shouldShowSpinnerAtIndexPathForTableView(indexPath, table)) return;
    _multiSelectDidDeselectRowAtIndexPath(table, indexPath);
}

// ---- A swipe on a row -----------------------------------------------------------------

void MailboxContentViewController::tableViewWillBeginEditingRowAtIndexPath(MFSwipableTableView& table,
                                                                          const tv::TVIndexPath& indexPath) {
    // In edit mode the whole table is being edited, and none of the steps for a single swiped row
    // apply.
    if (isEditing()) return;
    // Set before the buttons are updated, because the edit button reads this flag to show its Done
    // style.
    isShowingSwipeDeleteConfirmation_ = true;
    updateBarButtons();
    // New mail must not move rows under an open swipe. This suspend is matched by one resume, made
    // when the pause after the swipe ends.
    _suspendMalls();
    if (splitViewIsExpanded()) {
        auto current = mall_->currentMessage();
        auto row = current ? expandedCollectionHelper_->tableIndexPathOfMessage(current) : std::nullopt;
        // The displayed message's row loses its selection while it is swiped. The end of the swipe
        // selects it again.
        if (row && *row == indexPath) table.deselectRowAtIndexPathAnimated(indexPath, false);
    }
}

void MailboxContentViewController::tableViewDidEndEditingRowAtIndexPath(MFSwipableTableView& table,
                                                                        const tv::TVIndexPath& indexPath) {
    if (isEditing()) return;
    isShowingSwipeDeleteConfirmation_ = false;
    updateTitle();
    updateBarButtons();
    // A swipe that ends before the last one's pause is over lets that pause
    // end now: the model resumes exactly as often as it was suspended.
    _invalidateFetchResumptionTimerShouldFire(true);
    // Two quick swipes suspend twice. When the second ends, the first pause is cut short and
    // resumes once, then this timer starts and resumes the second time, so the counts match.
    _createFetchResumptionTimer();
    // During an interactive delete the row is on its way out, so it is not selected again.
    if (splitViewIsExpanded() && !_isPerformingInteractiveDelete()) {
        auto current = mall_->currentMessage();
        auto row = current ? expandedCollectionHelper_->tableIndexPathOfMessage(current) : std::nullopt;
        if (row && *row == indexPath)
            table.selectRowAtIndexPathAnimatedScrollPosition(indexPath, false, tv::TVTableViewScrollPosition::None);
    }
}

void MailboxContentViewController::_suspendMalls() { mall_->suspend(); }

void MailboxContentViewController::_resumeMalls() {
    // Clears the timer without firing. Passing true here would resume the mall in that call and
    // again on the next line, once more than it was suspended.
    _invalidateFetchResumptionTimerShouldFire(false);
    mall_->resume();
}

void MailboxContentViewController::_invalidateFetchResumptionTimerShouldFire(bool fire) {
    // The member is emptied before anything else happens, so a timer can be used up once only.
    // With no timer pending the method does nothing, even when asked to fire.
    auto timer = std::move(fetchResumptionTimer_);
    fetchResumptionTimer_ = nullptr;
    if (!timer) return;
    timer->invalidate();
    // Stands in for the handler that the invalidated timer will no longer run.
    if (fire) mall_->resume();
}

void MailboxContentViewController::_createFetchResumptionTimer() {
    // The handler holds the controller weakly, so a pending timer does not keep a closed list
    // alive. If the list is gone, the handler does nothing.
    std::weak_ptr<MailboxContentViewController> weak = self();
    fetchResumptionTimer_ = runloop::Timer::create(runloop::Clock::now() + kFetchResumptionDelay, runloop::Duration::zero(),
                                                   [weak](runloop::Timer&) {
                                                       if (auto s = weak.lock()) s->_resumeMalls();
                                                   });
    runloop::RunLoop::current().addTimer(fetchResumptionTimer_);
}

// ---- Display names of addresses ---------------------------------------------------------

std::optional<std::string> MailboxContentViewController::cachedAddressCommentForAddressList(
    const std::vector<std::string>& addresses) {
    // The key keeps the order of the addresses, so the same people in another order make a
    // separate entry. That is needed, as the first address is treated differently from the rest
    // when the name is built.
    std::string key = joined(addresses, ", ");
    if (key.empty()) return std::nullopt;
    if (auto it = commentCache_.find(key); it != commentCache_.end()) return it->second;
    auto comment = addressCommentForAddressList(addresses);
    if (comment) {
        // The whole cache is dropped at the limit, not its oldest entry; names still in use are
        // simply worked out again. An absent name is not stored, so it is looked up each time.
        if (commentCache_.size() >= kCommentCacheLimit) commentCache_.clear();
        commentCache_[key] = *comment;
    }
    return comment;
}

std::optional<std::string> MailboxContentViewController::addressCommentForAddressList(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return std::nullopt;
    // A single address gets its full name, even when it is one of the user's own.
    if (addresses.size() == 1) return compositeName(addresses.back());
    mail::MFEmailSet own;
    // Without a profile the set stays empty and no address is left out.
    if (auto profile = MFMailUserProfileProvider::defaultProfile()) own = profile->allEmailAddresses();
    // The first address is kept without a check, so the list of names cannot end up empty just
    // because the user takes part. The user's own addresses are dropped from the rest.
    std::vector<std::string> kept{addresses.front()};
    for (size_t i = 1; i < addresses.size(); ++i) {
        // Compared by bare address, because the same mailbox may appear with different display
        // names.
        if (!own.containsObject(uncommented(addresses[i]))) kept.push_back(addresses[i]);
    }
    // When all the others were the user's own, the one left gets its full name: "First Last <a@b>"
    // plus an own address gives "First Last", not "First".
    if (kept.size() == 1) return compositeName(kept.front());
    // Without an address book no contact record comes back for a name, so
    // every kept address is named by its short name.
    std::vector<std::string> names;
    for (const auto& address : kept) {
        std::string abbreviated = abbreviatedName(address);
        // An empty short name is skipped, as it would leave a gap between separators in the
        // formatted list.
        if (!abbreviated.empty()) names.push_back(abbreviated);
    }
    return listFormatter().localizedStringFromList(names);
}

void MailboxContentViewController::cardfileManagerDidChange() {
    // Moves to the main thread, since the cache is cleared and the table reloaded there. The weak
    // reference lets the list go away before the block runs.
    std::weak_ptr<MailboxContentViewController> weak = self();
    onMainThread([weak] {
        if (auto s = weak.lock()) s->invalidateCommentCache();
    });
}

void MailboxContentViewController::invalidateCommentCache() {
    // The cache has no lock, so it belongs to the main thread. A call from elsewhere is logged and
    // ignored, which leaves the old names in place.
    if (!gnd::GndThread::isMainThread()) {
        messageListLog().fault("invalidateCommentCache off the main thread");
        return;
    }
    // Cleared before the reload, because the reloaded cells look their names up in this cache.
    commentCache_.clear();
    bool select = shouldSelectInitialMessage_;
    // Switched off for the reload and put back afterwards, so that a change of names does not make
    // the list select its initial message.
    shouldSelectInitialMessage_ = false;
    if (isViewLoaded()) _reloadTableData(*tableView());
    shouldSelectInitialMessage_ = select;
}


} // namespace tessel::quillon
