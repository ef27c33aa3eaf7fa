// The message list's toolbar and edit mode: the status bar and compose
// button outside edit mode; Mark, Move and Delete (or Trash, or Archive) in
// it, acting on the selected messages or, with nothing selected, on all;
// the delete or archive choice with its confirmation sheet, delete all, and
// bulk marking.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/mf_bar_button_items.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_transfer_screen.h"
#include "mail/app/conversation/transfer_options.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// Multi-button styles: Edit, Done, Cancel.
constexpr int64_t kEditButtonStyleEdit = 0;
constexpr int64_t kEditButtonStyleDone = 1;
// Used while the table is editing and no row is swiped open.
constexpr int64_t kEditButtonStyleCancel = 2;
// What the triage statistics call the list and a bulk action.
constexpr int32_t kTriageInViewList = 2;
// Set on bulk deletes and moves from the toolbar. A delete of the message on display leaves the
// source unset.
constexpr int32_t kTriageSourceBulk = 4;
// Bulk actions as the feature-engagement reports name them.
constexpr int32_t kBulkFeatureFlag = 0;
constexpr int32_t kBulkFeatureRead = 1;
constexpr int32_t kBulkFeatureJunk = 2;
constexpr int32_t kBulkFeatureDeleteAll = 5;
// Reported in place of the delete-all value when the chosen preference is to archive.
constexpr int32_t kBulkFeatureArchiveAll = 6;

tv::TVBarButtonItemPtr flexibleSpace() {
    return tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, {});
}

tv::TVBarButtonItemPtr fixedSpace(double width) {
    auto item = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, {});
    item->setWidth(width);
    return item;
}

// Between the bulk buttons when the search's Edit button shares the toolbar.
constexpr double kSearchEditSpacing = 3;

// Made without an action. The title and action of such a button are set each time the edit toolbar
// is updated, since both depend on the selection.
tv::TVBarButtonItemPtr plainItem(const std::string& key) {
    return tv::TVBarButtonItem::itemWithTitle(MFLocalizedString(key), tv::TVBarButtonItemStyle::Plain, {});
}


} // namespace

// ---- Buttons ---------------------------------------------------------------------

void MailboxContentViewController::updateBarButtons() {
    // One gate for both bars; when it says no, neither the toolbar nor the navigation bar is
    // touched.
    if (!_shouldUpdateBarButtons()) return;
    updateToolbarButtons();
    updateNavigationBarButtons();
}

void MailboxContentViewController::updateNavigationBarButtons() {
    // Updates the style and enabled state of the edit button in use. While the search has tokens
    // that is the toolbar's button, not the one set on the navigation bar on the next line.
    updateCurrentEditButton();
    navigationItem()->setRightBarButtonItem(multiEditButtonItem());
}

tv::TVBarButtonItemPtr MailboxContentViewController::multiEditButtonItem() {
    // Made once and kept, so later updates change the same item on screen. The search has an item
    // of its own because the two sit in different bars.
    if (!multiEditButtonItem_) multiEditButtonItem_ = newEditButton();
    return multiEditButtonItem_;
}

tv::TVBarButtonItemPtr MailboxContentViewController::searchEditButtonItem() {
    if (!searchEditButtonItem_) searchEditButtonItem_ = newEditButton();
    return searchEditButtonItem_;
}

tv::TVBarButtonItemPtr MailboxContentViewController::newEditButton() {
    // The controller owns the button and the button owns this action. A strong reference here
    // would keep both alive for good.
    std::weak_ptr<MailboxContentViewController> weak = self();
    return mf_newMultiBarButtonItemWithTargetAction([weak](tv::TVBarButtonItem&) {
        if (auto s = weak.lock()) s->editButtonClicked();
    });
}

bool MailboxContentViewController::shouldDisplaySearchEditButtons() {
    // A list on its way out reports no search buttons, so a late update does not rebuild the
    // toolbar for the search.
    if (isDismissing_ || isBeingDismissed()) return false;
    // It takes at least one token in the search field; typed text alone does not count.
    return searchBar_ && !searchBar_->representedObjects().empty();
}

tv::TVBarButtonItemPtr MailboxContentViewController::currentEditButtonItem() {
    return shouldDisplaySearchEditButtons() ? searchEditButtonItem() : multiEditButtonItem();
}

void MailboxContentViewController::updateCurrentEditButton() {
    auto item = currentEditButtonItem();
    int64_t style = kEditButtonStyleEdit;
    // The swipe is checked before edit mode, so an open swipe shows Done even if the table reports
    // that it is editing.
    if (isShowingSwipeDeleteConfirmation_) {
        style = kEditButtonStyleDone;
    } else if (isViewLoaded() && tableView()->isEditing()) {
        style = kEditButtonStyleCancel;
    }
    mf_configureMultiBarButtonItemUsingStyle(*item, style);
    // Starts from whether there is anything to edit; the checks below can only turn the button
    // off, not on.
    bool enabled = mall_->messageCount() > 0;
    auto fetcher = AutoFetchController::sharedController();
    // One account that may not use the network is enough to disable editing for the whole list.
    // Without a fetcher or its data source the check is skipped.
    if (auto gating = fetcher ? fetcher->dataSource() : nullptr) {
        for (const auto& source : mall_->sources()) {
            auto account = source->accountForAutoFetch();
            if (account && !gating->canPerformNetworkOperationOnAccount(account)) enabled = false;
        }
    }
    // While the outbox queue is being worked off, its messages must not be edited.
    if (isOutbox_ && deliveryQueueProcessing_) enabled = false;
    item->setEnabled(enabled);
}

std::shared_ptr<LongPressableButtonItem> MailboxContentViewController::deleteButtonItem() {
    if (!deleteButtonItem_) {
        deleteButtonItem_ = std::make_shared<LongPressableButtonItem>();
        // A first title only; updating the edit toolbar replaces it with the one that fits the
        // selection.
        deleteButtonItem_->setTitle(MFLocalizedString("DELETE_BUTTON"));
    }
    return deleteButtonItem_;
}

tv::TVBarButtonItemPtr MailboxContentViewController::moveButtonItem() {
    if (!moveButtonItem_) moveButtonItem_ = plainItem("MOVE_BUTTON");
    return moveButtonItem_;
}

tv::TVBarButtonItemPtr MailboxContentViewController::markButtonItem() {
    if (!markButtonItem_) markButtonItem_ = plainItem("MARK_BUTTON");
    return markButtonItem_;
}

tv::TVBarButtonItemPtr MailboxContentViewController::composeButton() {
    if (!composeButton_) {
        auto compose = ComposeButtonItem::composeButtonItem();
        compose->setAction([](tv::TVBarButtonItem& item) {
            // The action hands the app hooks a shared pointer to the pressed item itself and
            // captures nothing, so the button holds no reference to the list.
            MailListAppHooks::installed()->composeButtonClicked(
                std::static_pointer_cast<tv::TVBarButtonItem>(item.shared_from_this()));
        });
        composeButton_ = compose;
    }
    return composeButton_;
}

bool MailboxContentViewController::allowDeleteAll() {
    auto sources = mall_->sources();
    // This check is needed because all_of is true for an empty range: a list without sources would
    // otherwise allow deleting everything.
    if (sources.empty()) return false;
    // Every source must support it, so one that cannot turns delete-all off for a combined mailbox
    // too.
    return std::all_of(sources.begin(), sources.end(), [](const MiniMallSourceRef& s) { return s->supportsDeleteAll(); });
}

void MailboxContentViewController::updateToolbarButtons() {
    // Two conditions give four layouts: search tokens or not, and edit mode or not. With tokens
    // the edit button sits in the toolbar, so each of those two layouts ends with it.
    const bool tokens = shouldDisplaySearchEditButtons();
    const bool editing = inEditMode();
    std::vector<tv::TVBarButtonItemPtr> items;
    bool showsCancel = true;
    if (tokens && editing) {
        items = {markButtonItem(),   flexibleSpace(), fixedSpace(kSearchEditSpacing), moveButtonItem(),
                 flexibleSpace(),    fixedSpace(kSearchEditSpacing), deleteButtonItem(), flexibleSpace(),
                 fixedSpace(kSearchEditSpacing), currentEditButtonItem()};
        showsCancel = false;
    } else if (tokens) {
        items = _additionalBarButtonItems();
        // Keeps an item at the leading end, so the flexible space and the edit button are not the
        // toolbar's sole content.
        if (items.empty()) items.push_back(MFToolbarFixedSpaceItem());
        items.push_back(flexibleSpace());
        items.push_back(currentEditButtonItem());
        // An open swipe turns the edit button into Done. The search field's Cancel is hidden for
        // that time, so two ways out are not offered side by side.
        showsCancel = !isShowingSwipeDeleteConfirmation_;
    } else if (editing) {
        items = {markButtonItem(), flexibleSpace(), moveButtonItem(), flexibleSpace(), deleteButtonItem()};
    } else {
        if (isMailboxFilterAvailable()) items.push_back(filterButtonItem());
        // With the filter on, the picker takes the centre that the status bar and the additional
        // items have otherwise.
        if (filterViewModel_ && filterViewModel_->isFilterEnabled()) {
            items.push_back(flexibleSpace());
            items.push_back(filterPickerButtonItem());
            items.push_back(flexibleSpace());
        } else {
            for (auto& item : _additionalBarButtonItems()) items.push_back(item);
            items.push_back(flexibleSpace());
            items.push_back(MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem());
            items.push_back(flexibleSpace());
        }
        if (splitViewIsExpanded()) {
            // Balances the filter button so the status bar stays centred.
            items.push_back(fixedSpace(filterButtonItem()->width()));
        } else {
            // The compose button appears here only when the split view is not expanded.
            items.push_back(composeButton());
        }
    }
    // Titles, actions and enabled states are set before the items are installed, so the toolbar
    // does not first show those of an earlier selection.
    if (editing) updateToolbarButtonTitles();
    setToolbarItemsAnimated(items, true);
    // Touches the search field just when the search is active and the wanted state differs, which
    // avoids starting an animation that changes nothing.
    if (searchBar_ && searchController_ && searchController_->isActive() && searchBar_->showsCancelButton() != showsCancel)
        searchBar_->setShowsCancelButtonAnimated(showsCancel, true);
    // Once edit mode is over, touches blocked for a delete are let through again. The flag makes
    // this happen once for each time it was set; a second end call without a begin would upset the
    // application's count.
    if (!editing && ignoringUserInteractionForDelete_) {
        if (auto application = tv::TVApplication::sharedApplication()) application->endIgnoringInteractionEvents();
        ignoringUserInteractionForDelete_ = false;
    }
}

void MailboxContentViewController::updateToolbarButtonTitles() {
    // Empty outside edit mode, so the code below then takes the branch for acting on all messages.
    auto selection = _currentSelection();
    const uint64_t n = selection.messages.size();
    // Drafts and outbox messages can be deleted but neither moved nor marked, so this flag turns
    // off the two other buttons in both branches below.
    const bool d = isDraftsMailbox_ || isOutbox_;
    // Beside the search's Edit button the titles are the short ones.
    const bool shortTitles = shouldDisplaySearchEditButtons();
    // Builds the string key: "MOVE_BUTTON" becomes "MOVE_BUTTON_SHORT" beside the search's edit
    // button and is used as it is elsewhere.
    auto plain = [shortTitles](const std::string& key) { return MFLocalizedString(shortTitles ? key + "_SHORT" : key); };
    // Puts the number of selected messages into the title. For "MOVE_BUTTON" and 3 messages it
    // formats the string "MOVE_BUTTON_COUNT_FORMAT_SHORT" with "3".
    auto counted = [n](const std::string& key) {
        return gnd::GndStringWithFormat(MFLocalizedString(key + "_COUNT_FORMAT_SHORT"), {std::to_string(n)});
    };
    std::weak_ptr<MailboxContentViewController> weak = self();
    bool deleteEnabled = false, moveEnabled = false, markEnabled = false, longPress = false;
    std::string deleteTitle, moveTitle, markTitle;
    tv::TVBarButtonItem::Action deleteAction, moveAction, markAction;
    if (n > 0) {
        // The same three buttons serve both branches, so their actions are exchanged along with
        // their titles. Each holds the controller weakly, because the controller owns the buttons.
        deleteAction = [weak](tv::TVBarButtonItem&) { if (auto s = weak.lock()) s->deleteButtonPressed(); };
        moveAction = [weak](tv::TVBarButtonItem&) { if (auto s = weak.lock()) s->transferButtonPressed(); };
        markAction = [weak](tv::TVBarButtonItem&) { if (auto s = weak.lock()) s->bulkMarkButtonPressed(); };
        deleteEnabled = true;
        longPress = true;
        const uint64_t state = selection.deleteSelectionState;
        // Archiving comes first, then the trash, then plain deletion. A selection with both the
        // archive and the trash bit is labelled Archive.
        const std::string choice = (state & kMFDeleteSelectionStateArchivesByDefault) ? "ARCHIVE_BUTTON"
                                   : (state & kMFDeleteSelectionStateMovesToTrash)   ? "TRASH_BUTTON"
                                                                                     : "DELETE_BUTTON";
        if (shortTitles) {
            deleteTitle = counted(choice);
            // For drafts and the outbox the move and mark titles stay empty here and are given
            // their plain form further down.
            if (!d) {
                moveTitle = counted("MOVE_BUTTON");
                markTitle = counted("MARK_BUTTON");
            }
        } else {
            // Away from the search's edit button the delete title carries no count, and the other
            // two titles fall through to the plain ones below.
            deleteTitle = MFLocalizedString(choice);
        }
        moveEnabled = markEnabled = !d;
    } else {
        deleteAction = [weak](tv::TVBarButtonItem&) { if (auto s = weak.lock()) s->deleteAllButtonPressed(); };
        moveAction = [weak](tv::TVBarButtonItem&) { if (auto s = weak.lock()) s->transferAllButtonPressed(); };
        markAction = [weak](tv::TVBarButtonItem&) { if (auto s = weak.lock()) s->bulkMarkAllButtonPressed(); };
        // With nothing selected the button acts on the whole list, which takes the support of
        // every source.
        deleteEnabled = allowDeleteAll();
        // Trash is looked at only when archiving is not the default, so at most one of the two is
        // true and the titles below cannot conflict.
        const bool archive = mall_->archivesByDefault(), trash = !archive && mall_->deleteMovesToTrash();
        if (deleteEnabled) {
            deleteTitle = MFLocalizedString(archive ? "ARCHIVE_ALL_BUTTON" : trash ? "TRASH_ALL_BUTTON" : "DELETE_ALL_BUTTON");
        } else {
            // A disabled button does not promise to act on everything: it shows the plain title,
            // without "all".
            deleteTitle = plain(archive ? "ARCHIVE_BUTTON" : trash ? "TRASH_BUTTON" : "DELETE_BUTTON");
        }
    auto sources = mall_->sources();
        // An empty source list is ruled out first, since all_of would be true for it. The mark
        // test below follows the same rule.
        bool moveAll = !d && !sources.empty() &&
                       std::all_of(sources.begin(), sources.end(), [](const MiniMallSourceRef& s) { return s->supportsMoveAll(); });
        bool markAll = !d && !sources.empty() &&
                       std::all_of(sources.begin(), sources.end(), [](const MiniMallSourceRef& s) { return s->supportsMarkAll(); });
        moveEnabled = moveAll;
        markEnabled = markAll;
        if (moveAll) moveTitle = MFLocalizedString("MOVE_ALL_BUTTON");
        if (markAll) markTitle = MFLocalizedString("MARK_ALL_BUTTON");
    }
    // Covers each case that set no title above: a move or mark button that is disabled, and a
    // selection whose titles carry no count.
    if (moveTitle.empty()) moveTitle = plain("MOVE_BUTTON");
    if (markTitle.empty()) markTitle = plain("MARK_BUTTON");
    auto del = deleteButtonItem();
    auto move = moveButtonItem();
    auto mark = markButtonItem();
    // All three buttons are written in full on each update, so nothing from the previous selection
    // stays behind.
    del->setEnabled(deleteEnabled);
    move->setEnabled(moveEnabled);
    mark->setEnabled(markEnabled);
    del->setTitle(deleteTitle);
    move->setTitle(moveTitle);
    mark->setTitle(markTitle);
    del->setAction(deleteAction);
    move->setAction(moveAction);
    mark->setAction(markAction);
    // The long press leads to the sheet with the choices. It is enabled for a selection alone;
    // with nothing selected, the plain press on delete-all already shows the sheet.
    del->setLongPressTargetAction(nullptr, [weak](const std::shared_ptr<tv::TVBarButtonItem>&) {
        if (auto s = weak.lock()) s->deleteButtonLongPressed();
    });
    del->setLongPressEnabled(longPress);
}

// ---- The selection ------------------------------------------------------------------

MFMessageListSelection MailboxContentViewController::_currentSelection() {
    // Outside edit mode the selection counts as empty even if the model still holds messages, so a
    // leftover selection cannot be acted on.
    if (!selectionModel_ || !inEditMode()) return {};
    return MFMessageListSelectionOfModel(*selectionModel_);
}

uint64_t MailboxContentViewController::_selectionStateForAllMessages() {
    bool unread = false, unflagged = false, flagging = false;
    mall_->getSourceStateHasUnreadHasUnflagged(&unread, &unflagged);
    // One source that supports flagging is enough for the flag action to be offered.
    for (const auto& source : mall_->sources()) flagging = flagging || source->supportsFlagging();
    // Combines the bits the mark sheet reads. Unread mail in a list that can be flagged, with
    // nothing unflagged, gives the mark-read and flag-action bits, so the sheet offers Read and
    // Unflag.
    return (unread ? kMFSelectionStateMarkRead : 0) | (unflagged ? kMFSelectionStateFlag : 0) |
           (flagging ? kMFSelectionStateFlagAction : 0);
}

// ---- Edit mode ------------------------------------------------------------------------

void MailboxContentViewController::editButtonClicked() {
    auto swipable = isViewLoaded() ? std::dynamic_pointer_cast<MFSwipableTableView>(tableView()) : nullptr;
    // With a row swiped open the button reads Done, and a press closes the swipe and does nothing
    // more. Edit mode is neither entered nor left.
    if (swipable && swipable->deleteConfirmationIndexPath()) {
        swipable->resetSwipedIndexPathAnimatedWithCompletion(true, nullptr);
        return;
    }
    if (isDismissing_ || isBeingDismissed()) return;
    const bool editing = !inEditMode();
    // The controller's own state changes before row deletion is switched on or off, so code
    // reached from the second call already sees the new mode.
    _setInEditModeAnimated(editing, true);
    setRowDeletionEnabledAnimated(editing, true);
}

void MailboxContentViewController::setToolbarItemsAnimated(const std::vector<tv::TVBarButtonItemPtr>& items, bool animated) {
    // The items are kept in any case but put on the shared toolbar only when the list is the top
    // controller. A list covered by another screen must not replace that screen's buttons.
    toolbarItems_ = items;
    if (auto nav = navigationController(); nav && nav->topViewController().get() == this)
        nav->toolbar()->setItemsAnimated(items, animated);
}

void MailboxContentViewController::_setInEditModeAnimated(bool editing, bool animated) {
    // Set first, because the calls below may ask inEditMode and have to see the new value.
    inEditMode_ = editing;
    if (splitViewIsExpanded() && !searchAtoms_.empty()) _updateCurrentMessageOutsideSearchResultsAnimated(animated);
    if (editing) {
        focus(*this, animated);
    } else {
        unfocus(*this, animated);
    }
    if (editing && isViewLoaded()) {
        auto table = tableView();
        // Cells already on screen do not pass through the data source again, so their separator
        // insets are brought up to date by hand. Rows that need no separator are skipped.
        for (const auto& indexPath : table->indexPathsForVisibleRows()) {
            if (!expandedCollectionHelper_->needsSeparatorForIndexPath(indexPath)) continue;
            if (auto cell = table->cellForRowAtIndexPath(indexPath)) cell->setSeparatorInset(_separatorInsetForIndexPath(indexPath));
        }
        MFMailAppSetShowWallpaperBackground(true);
    }
    // During edit mode the search field is disabled and the split view's swipe is off, so neither
    // can take the list away from under a selection. Both come back when edit mode ends.
    if (searchBar_) searchBar_->_setEnabledAnimated(!editing, animated);
    if (auto split = splitViewController()) split->setPresentsWithGesture(!editing);
}

void MailboxContentViewController::cancelEditModeAnimated(bool animated) {
    auto swipable = isViewLoaded() ? std::dynamic_pointer_cast<MFSwipableTableView>(tableView()) : nullptr;
    // An open swipe is closed first and the method returns there, so a call made in that state
    // does not leave edit mode. In neither state the method does nothing, which makes repeated
    // calls harmless.
    if (swipable && swipable->deleteConfirmationIndexPath()) {
        swipable->resetSwipedIndexPathAnimatedWithCompletion(animated, nullptr);
        return;
    }
    if (inEditMode()) {
        _setInEditModeAnimated(false, animated);
        setRowDeletionEnabledAnimated(false, animated);
    }
}

// ---- Delete and archive ---------------------------------------------------------------------

void MailboxContentViewController::deleteButtonPressed() {
    messageListLog().info("User Tap on Delete button");
    // A plain press asks for no choices, so the messages go at once unless the user has turned
    // confirmation on.
    deleteActionInteractionShowChoices(deleteButtonItem(),
                                       MFDeleteMessagesSelectionInteraction::interactionWithSelectedMessages(selectionModel_),
                                       false);
}

void MailboxContentViewController::deleteButtonLongPressed() {
    messageListLog().info("User Tap on Delete (with long press) button");
    // The same selection as for a plain press, but the sheet is shown whatever the confirmation
    // setting.
    deleteActionInteractionShowChoices(deleteButtonItem(),
                                       MFDeleteMessagesSelectionInteraction::interactionWithSelectedMessages(selectionModel_),
                                       true);
}

void MailboxContentViewController::deleteAllButtonPressed() {
    messageListLog().info("User Tap on Delete All button");
    // Acting on the whole list goes through the sheet, with no way past it from this button.
    deleteActionInteractionShowChoices(deleteButtonItem(),
                                       MFDeleteMessagesSelectionInteraction::interactionWithAllMessages(),
                                       true);
}

void MailboxContentViewController::deleteActionInteractionShowChoices(
    const tv::TVBarButtonItemPtr& sender, const std::shared_ptr<MFDeleteMessagesSelectionInteraction>& interaction,
    bool showChoices) {
    if (sender) deleteButtonView_ = sender;
    if (!interaction) return;
    // An interaction on all messages is treated as such only while every source allows it.
    // Otherwise the state is read from the interaction's selection.
    const bool all = interaction->isSelectAll() && allowDeleteAll();
    const bool confirm = gnd::GndUserDefaults::standardUserDefaults().boolForKey(ShowMessageDeleteConfirmationKey);
    // The one path without a sheet: not all messages, confirmation turned off, and no choices
    // asked for. The interaction's preference is then used as it stands.
    if (!all && !confirm && !showChoices) {
        _deleteMessagesWithInteraction(interaction);
        return;
    }
    bool trash, canArchive, archiveDefault;
    // For the whole list the mall answers; for selected messages the answers come from the
    // selection's state bits, which describe the messages picked and not the mailbox as a whole.
    if (all) {
        trash = mall_->deleteMovesToTrash();
        canArchive = mall_->supportsArchiving();
        archiveDefault = mall_->archivesByDefault();
    } else {
        const uint64_t state = interaction->selection().deleteSelectionState;
        trash = state & kMFDeleteSelectionStateMovesToTrash;
        canArchive = state & kMFDeleteSelectionStateSupportsArchiving;
        archiveDefault = state & kMFDeleteSelectionStateArchivesByDefault;
    }
    const uint64_t count = interaction->messageCount();
    std::string deleteKey, archiveKey;
    // Picks the wording. Three selected messages bound for the trash give "TRASH_SELECTED_EMAILS"
    // and a single one "TRASH_EMAIL". The "ALL" forms are used when acting on everything and the
    // interaction's count is not above 1.
    if (count > 1) {
        deleteKey = trash ? "TRASH_SELECTED_EMAILS" : "DELETE_SELECTED_EMAILS";
        archiveKey = "ARCHIVE_SELECTED_EMAILS";
    } else {
        deleteKey = trash ? (all ? "TRASH_ALL_CONFIRMATION" : "TRASH_EMAIL") : (all ? "DELETE_ALL_CONFIRMATION" : "DELETE_EMAIL");
        archiveKey = all ? "ARCHIVE_ALL_CONFIRMATION" : "ARCHIVE_EMAIL";
    }
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("", "", tv::TVAlertControllerStyle::ActionSheet);
    std::weak_ptr<MailboxContentViewController> weak = self();
    // Makes one handler for each button. The interaction is held strongly, so it lives until the
    // sheet is answered; the list is held weakly. The preference is stored before the delete
    // starts, because that method reads it from the interaction.
    auto choose = [weak, interaction](uint64_t preference) {
        return [weak, interaction, preference](tv::TVAlertAction&) {
            interaction->setPreference(preference);
            messageListLog().info("User confirm %@", MFDeletePreferenceName(preference));
            if (auto s = weak.lock()) s->_deleteMessagesWithInteraction(interaction);
        };
    };
    // When archiving is the default, a plain press that needs confirming does not offer deletion.
    // A long press adds it, provided archiving is supported. When archiving is not the default,
    // deletion is offered in either case.
    if ((canArchive && showChoices) || !archiveDefault)
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString(deleteKey), tv::TVAlertActionStyle::Destructive,
                                                                        choose(kMFDeletePreferenceDelete)));
    if (archiveDefault)
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString(archiveKey), tv::TVAlertActionStyle::Default,
                                                                        choose(kMFDeletePreferenceArchive)));
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel));
    _presentSheetFromBarButtonItem(sheet, deleteButtonItem(), false);
}

void MailboxContentViewController::_presentSheetFromBarButtonItem(const tv::TVAlertControllerPtr& sheet,
                                                                  const tv::TVBarButtonItemPtr& item,
                                                                  bool ignoreSiblings) {
    // The style is set before the popover controller is fetched, since the popover's settings
    // belong to that presentation.
    sheet->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    auto popover = mf_popoverPresentationController(*sheet);
    popover->delegate = self();
    popover->permittedArrowDirections = MFPopoverPresentationController::kArrowUp | MFPopoverPresentationController::kArrowDown;
    // The sheet is anchored to the button, so the popover points at what was pressed. The arrows
    // are limited to up and down because the button sits in a bar.
    popover->barButtonItem = item;
    popover->ignoreBarButtonItemSiblings = ignoreSiblings;
    presentViewControllerAnimatedCompletion(sheet, true);
}

void MailboxContentViewController::_deleteMessagesWithInteraction(
    const std::shared_ptr<MFDeleteMessagesSelectionInteraction>& interaction) {
    if (!interaction) {
        messageListLog().fault("Invalid parameter not satisfying: %@", std::string("interaction"));
        return;
    }
    // A sheet can be answered after edit mode has ended, and then nothing is deleted.
    if (!inEditMode()) return;
    messageListLog().info("Delete/Archive messages with interaction: %@ (count: %ld)", interaction->typeName(),
                          static_cast<long>(interaction->messageCount()));
    if (interaction->type() == MFMessagesSelectionInteraction::kSelectedMessages) {
        // The factory may return nothing, in which case no triage runs; edit mode still ends
        // below.
        if (auto triage = MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(
                interaction->selection().messages, mall_, interaction->preference())) {
            triage->setInView(kTriageInViewList);
            triage->setSourceType(kTriageSourceBulk);
            triage->performInteraction();
        }
    } else if (interaction->isSelectAll() && allowDeleteAll()) {
        // The flag is raised for just the length of this call, so code that runs during it can
        // tell that the list itself is deleting.
        isDeletingMessages_ = true;
        mall_->markAllMessagesAsDeletedOrArchived(interaction->preference());
        isDeletingMessages_ = false;
        MFDiagnostic::sharedManager()->submitFeatureEngagementReportOfMultipleConversationsForFeature(
            interaction->preference() == kMFDeletePreferenceArchive ? kBulkFeatureArchiveAll : kBulkFeatureDeleteAll);
    }
    // Leaves edit mode on each path that gets this far. The change is animated only with the list
    // and the message side by side.
    cancelEditModeAnimated(splitViewIsExpanded());
}

void MailboxContentViewController::deleteOrArchivePreference(uint64_t preference) {
    // Acts on the message marked as displayed, not on the edit selection, so it works outside edit
    // mode and does nothing when no message is marked.
    if (!quasiSelectedMessage_) return;
    std::vector<mail::MFMailMessageRef> messages{quasiSelectedMessage_};
    auto conversation = conversation_;
    auto reference = conversation ? conversation->referenceMessage() : nullptr;
    // A conversation of two or more messages is handled whole when the list shows it as one row.
    // If its thread is unfolded, the messages have rows of their own and just the displayed one is
    // affected.
    if (conversation && conversation->mall() && conversation->mall()->messageCount() >= 2 &&
        !expandedCollectionHelper_->hasExpandedCollectionContainingMessage(reference))
        messages = conversation->mall()->copyAllMessages();
    if (auto triage = MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(messages, mall_, preference)) {
        triage->setInView(kTriageInViewList);
        triage->performInteraction();
    }
}

// ---- Moving ------------------------------------------------------------------------------------

// What the move through the prediction reports back to: the list presents
// its picker and its sheets.
class MCVCMovePresenter : public MFTriageInteractionDelegate, public MFMoveToPredictionTriageInteractionDelegate {
public:
    explicit MCVCMovePresenter(std::weak_ptr<MailboxContentViewController> list) : list_(std::move(list)) {}
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction&) override {
        // The presenter may outlive the list, as a move holds on to it. With the list gone there
        // is no controller to present from, and the move gets null.
        auto list = list_.lock();
        return list ? list->presentingViewControllerForTriageInteraction() : nullptr;
    }
    void presentTransferUIWithMoveInteractionPredictionFromViewController(
        MFMoveToPredictionTriageInteraction& interaction, const std::shared_ptr<MFMailboxPrediction>& prediction,
        const tv::TVViewControllerPtr& presenter) override {
        auto list = list_.lock();
        // The interaction arrives as a reference, but the picker has to keep it until a mailbox is
        // chosen, so a shared pointer is taken from it. This requires that the interaction is
        // already owned by one.
        auto move = std::dynamic_pointer_cast<MFMoveToPredictionTriageInteraction>(interaction.shared_from_this());
        if (list && move) list->presentTransferUIWithMoveInteractionPredictionFromViewController(move, prediction, presenter);
    }

private:
    // Weak because the list owns this object through movePresenter_; a strong reference back would
    // keep both alive.
    std::weak_ptr<MailboxContentViewController> list_;
};

namespace {

constexpr uint64_t kMovePredictionContextList = 1;

void presentFromList(MailboxContentViewController& list, const tv::TVViewControllerPtr& controller) {
    // Tries to present above all scenes first and uses the list itself when that is refused. The
    // dismissal further down follows the same two steps.
    if (!MFMailAppPresentOverScenes(controller, true)) list.presentViewControllerAnimatedCompletion(controller, true);
}

} // namespace

std::shared_ptr<MFTriageInteractionDelegate> MailboxContentViewController::_movePresenter() {
    // Made on first use and then shared by all moves from this list; it holds no state of a single
    // move.
    if (!movePresenter_) movePresenter_ = std::make_shared<MCVCMovePresenter>(self());
    return movePresenter_;
}

void MailboxContentViewController::transferButtonPressed() {
    if (!inEditMode()) return;
    // The messages are taken when the button is pressed, so later changes of the selection do not
    // affect this move.
    auto messages = _currentSelection().messages;
    auto button = moveButtonItem();
    auto move = MFMoveToPredictionTriageInteraction::
        interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
            messages, mall_, kMovePredictionContextList, nullptr, button ? button->customView() : nullptr, _movePresenter(),
            self());
    move->setInView(kTriageInViewList);
    move->setSourceType(kTriageSourceBulk);
    std::weak_ptr<MailboxContentViewController> weak = self();
    move->performInteractionWithCompletion([weak](MFTriageInteraction&, bool performed) {
        auto s = weak.lock();
        // Edit mode ends only if the move was carried out. After a cancelled one the selection is
        // still there to try again.
        if (s && performed) s->cancelEditModeAnimated(true);
    });
}

void MailboxContentViewController::transferAllButtonPressed() {
    if (!inEditMode()) return;
    // Moving everything skips the predicted mailbox and goes straight to the transfer screen.
    _transferMessagesWithInteraction(MFMessagesSelectionInteraction::interactionWithAllMessages());
}


std::shared_ptr<MFTransferScreen> MailboxContentViewController::_transferControllerWithMessagesOptions(
    const std::vector<mail::MFMailMessageRef>& messages, uint64_t options) {
    // No move screen installed: the messages stay where they are.
    auto controller = MFTransferScreen::make(messages, options);
    if (!controller) return nullptr;
    // The stack of messages shown on the screen is shared with the controller, which clears its
    // own reference once the screen is dismissed.
    controller->setTransferStack(_transferStackViewController());
    if (splitViewIsExpanded()) controller->setUsePushFromLeftPresentation(true);
    return controller;
}

uint64_t MailboxContentViewController::_stackViewTransferOptions() {
    // The two lists differ in one option: the stacked cards are left out in a threaded one.
    uint64_t options = isThreadedMCVC_ ? kMFTransferOptionThreadList | kMFTransferOptionShowMessages
                                       : kMFTransferOptionThreadList | kMFTransferOptionStackCards | kMFTransferOptionShowMessages;
    // At most one of the two is added, and archiving wins, in line with the titles of the delete
    // button.
    if (mall_->archivesByDefault()) options += kMFTransferOptionArchivesByDefault;
    else if (mall_->deleteMovesToTrash()) options += kMFTransferOptionDeleteMovesToTrash;
    return options;
}

void MailboxContentViewController::presentTransferUIWithMoveInteractionPredictionFromViewController(
    const std::shared_ptr<MFMoveToPredictionTriageInteraction>& interaction,
    const std::shared_ptr<MFMailboxPrediction>& prediction, const tv::TVViewControllerPtr&) {
    if (!interaction) return;
    auto controller = _transferControllerWithMessagesOptions(interaction->messages(), _stackViewTransferOptions() + kMFTransferOptionShowPrediction);
    // Without a screen the method stops before edit mode is ended, so the selection is kept.
    if (!controller) return;
    controller->setMailboxPrediction(prediction);
    // The callback owns the interaction, which keeps it alive as long as the screen may still
    // report a mailbox.
    controller->setOnSelectMailbox([interaction](const mail::MFMailboxUidRef& mailbox, const std::vector<mail::MFMailMessageRef>&) {
        interaction->moveToTargetMailbox(mailbox);
    });
    std::weak_ptr<MailboxContentViewController> weak = self();
    controller->setOnFinish([weak](bool animated) {
        if (auto s = weak.lock()) s->_transferControllerDidFinish(animated);
    });
    // Kept before presenting, because the finish handler looks here for the screen it has to
    // dismiss.
    transferController_ = controller;
    presentFromList(*this, controller);
    // Edit mode ends as soon as the picker is up, since the interaction already carries its own
    // messages. The finish handler's later request to end it then finds nothing left to do.
    cancelEditModeAnimated(false);
}

void MailboxContentViewController::_transferMessagesWithInteraction(
    const std::shared_ptr<MFMessagesSelectionInteraction>& interaction) {
    if (!interaction) return;
    // Set before the early return below, so a move of selected messages also clears a value left
    // by an earlier move of everything.
    isMovingAllMessages_ = interaction->isSelectAll();
    // An empty selection has nothing to move. A move of everything is let through with a count of
    // 0, because its messages come from the mall on the next line.
    if (interaction->messageCount() == 0 && !interaction->isSelectAll()) return;
    const auto messages = isMovingAllMessages_ ? mall_->copyAllMessages() : interaction->selection().messages;
    auto controller = _transferControllerWithMessagesOptions(
        messages, kMFTransferOptionShowPrediction + (isMovingAllMessages_ ? kMFTransferOptionMoveAll : 0));
    if (!controller) {
        // Without a screen no finish handler will run, so the flag is put back here.
        isMovingAllMessages_ = false;
        return;
    }
    std::weak_ptr<MailboxContentViewController> weak = self();
    // Moves the messages the screen hands back, not the ones it was given. The target is set
    // before the interaction is performed.
    controller->setOnSelectMailbox([weak](const mail::MFMailboxUidRef& mailbox, const std::vector<mail::MFMailMessageRef>& moved) {
        auto s = weak.lock();
        if (!s) return;
        auto move = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>(moved, s->mall_);
        move->setTargetMailbox(mailbox);
        move->performInteraction();
    });
    controller->setOnFinish([weak](bool animated) {
        if (auto s = weak.lock()) s->_transferControllerDidFinish(animated);
    });
    transferController_ = controller;
    presentFromList(*this, controller);
}

void MailboxContentViewController::_transferControllerDidFinish(bool animated) {
    // Edit mode ends whether or not a mailbox was chosen; the finish callback does not say which.
    cancelEditModeAnimated(animated);
    // A local copy keeps the screen alive through the animations below, while the member is reset
    // at the end.
    auto controller = transferController_;
    if (!controller) return;
    std::weak_ptr<MailboxContentViewController> weak = self();
    // Runs once the screen is gone. Until then the screen, its stack and the moving-all flag stay
    // in place, so code running during the dismissal still sees a transfer in progress.
    auto dismissed = [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->transferController_.reset();
        s->isMovingAllMessages_ = false;
        s->transferStackViewController_.reset();
    };
    auto stack = controller->transferStack();
    auto dismiss = [weak, controller, animated, dismissed] {
        auto s = weak.lock();
        if (!s) return;
        // Mirrors the way the screen was presented. When the dismissal over the scenes succeeds,
        // the state is cleared at once; otherwise the list dismisses the screen and clears it on
        // completion.
        if (MFMailAppDismissOverScenes(controller, animated)) {
            dismissed();
        } else {
            s->dismissViewControllerAnimatedCompletion(animated, dismissed);
        }
    };
    // The stacked messages are removed first and the screen is dismissed when their animation
    // ends. Without a stack the dismissal starts right away.
    if (stack) stack->removeStackedViewsAnimatedCompletion(animated, dismiss);
    else dismiss();
}

// ---- Bulk marking ----------------------------------------------------------------------------------

void MailboxContentViewController::bulkMarkButtonPressed() {
    // The state bits come from the same model as the messages, so the sheet's wording matches what
    // is selected.
    if (!selectionModel_) return;
    bulkMarkInteractionSelectionState(MFMessagesSelectionInteraction::interactionWithSelectedMessages(selectionModel_),
                                      selectionModel_->selectionState());
}

void MailboxContentViewController::bulkMarkAllButtonPressed() {
    // For the whole list the bits are worked out from the mall. They never include the junk bit,
    // and the sheet also refuses junk for everything.
    bulkMarkInteractionSelectionState(MFMessagesSelectionInteraction::interactionWithAllMessages(),
                                      _selectionStateForAllMessages());
}

void MailboxContentViewController::bulkMarkInteractionSelectionState(
    const std::shared_ptr<MFMessagesSelectionInteraction>& interaction, uint64_t state) {
    if (!interaction) return;
    const bool one = interaction->messageCount() == 1;
    // One message uses the base string and any other count, 0 included, the plural:
    // "MARK_EMAIL_READ" becomes "MARK_EMAIL_READ_PLURAL".
    auto key = [one](const std::string& base) { return MFLocalizedString(one ? base : base + "_PLURAL"); };
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("", "", tv::TVAlertControllerStyle::ActionSheet);
    std::weak_ptr<MailboxContentViewController> weak = self();
    // Wraps each marking action so that all of them end the same way: mark first, then finish edit
    // mode. If the list is gone by the time the sheet is answered, nothing is marked.
    auto then = [weak](std::function<void(MailboxContentViewController&)> mark) {
        return [weak, mark](tv::TVAlertAction&) {
            auto s = weak.lock();
            if (!s) return;
            mark(*s);
            s->_finishBulkMarkWhilePausingReloadingMessagesForMallShouldPause(*s->mall_, true);
        };
    };
    // No flag button appears unless flagging is supported; the second bit then decides its
    // direction. If something is still unflagged the button flags, otherwise it removes the flags.
    if (state & kMFSelectionStateFlagAction) {
        const bool flag = state & kMFSelectionStateFlag;
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            key(flag ? "MARK_EMAIL_FLAGGED" : "MARK_EMAIL_UNFLAGGED"), tv::TVAlertActionStyle::Default,
            then([interaction, flag](MailboxContentViewController& s) { s._bulkMarkSelectionInteractionAsFlagged(*interaction, flag); })));
    }
    // This button is present in every case. If something is unread it marks as read, otherwise as
    // unread, so one press gives all the messages the same state.
    const bool read = state & kMFSelectionStateMarkRead;
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        key(read ? "MARK_EMAIL_READ" : "MARK_EMAIL_UNREAD"), tv::TVAlertActionStyle::Default,
        then([interaction, read](MailboxContentViewController& s) { s._bulkMarkSelectionInteractionAsRead(*interaction, read); })));
    // Junk is offered for picked messages only, not for a whole mailbox.
    if ((state & kMFSelectionStateJunk) && !interaction->isSelectAll()) {
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            key("MARK_EMAIL_JUNK"), tv::TVAlertActionStyle::Default,
            then([interaction](MailboxContentViewController& s) { s._bulkMarkSelectionInteractionAsJunk(*interaction, true); })));
    }
    sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel));
    _presentSheetFromBarButtonItem(sheet, markButtonItem(), true);
}

void MailboxContentViewController::_bulkMarkSelectionInteractionAsRead(const MFMessagesSelectionInteraction& interaction, bool read) {
    // The whole list is marked through the mall's own calls, which need no message list. Otherwise
    // the selected messages are passed, and an empty selection changes nothing. The report is sent
    // in each case.
    if (interaction.isSelectAll()) {
        read ? mall_->markAllMessagesAsViewed() : mall_->markAllMessagesAsNotViewed();
    } else if (!interaction.selection().messages.empty()) {
        read ? mall_->markMessagesAsViewed(interaction.selection().messages)
             : mall_->markMessagesAsNotViewed(interaction.selection().messages);
    }
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportOfMultipleConversationsForFeature(kBulkFeatureRead);
}

void MailboxContentViewController::_bulkMarkSelectionInteractionAsFlagged(const MFMessagesSelectionInteraction& interaction,
                                                                          bool flagged) {
    if (interaction.isSelectAll()) {
        flagged ? mall_->markAllMessagesAsFlagged() : mall_->markAllMessagesAsNotFlagged();
    } else if (!interaction.selection().flaggableMessages.empty()) {
        flagged ? mall_->markMessagesAsFlagged(interaction.selection().flaggableMessages)
                : mall_->markMessagesAsNotFlagged(interaction.selection().flaggableMessages);
    }
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportOfMultipleConversationsForFeature(kBulkFeatureFlag);
}

void MailboxContentViewController::_bulkMarkSelectionInteractionAsJunk(const MFMessagesSelectionInteraction& interaction, bool junk) {
    // There is no branch for all messages, in keeping with the sheet, which does not offer junk
    // for them.
    if (!interaction.isSelectAll() && !interaction.selection().messages.empty())
        junk ? mall_->markMessagesAsJunk(interaction.selection().messages)
             : mall_->markMessagesAsNotJunk(interaction.selection().messages);
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportOfMultipleConversationsForFeature(kBulkFeatureJunk);
}

void MailboxContentViewController::_finishBulkMarkWhilePausingReloadingMessagesForMallShouldPause(MessageMiniMall&, bool) {
    // One short turn lets the marked rows redraw before edit mode ends.
    runloop::RunLoop::current().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(10));
    // Comes after the marking, because ending edit mode drops the selection that the marking works
    // on.
    cancelEditModeAnimated(true);
}

} // namespace tessel::quillon
