// The mailbox picker's edit mode: check marks choose which favourites the
// mailboxes collection shows, rows reorder, the add-mailbox row opens the
// favourites editor, and mailboxes are made or edited in the mailbox editor.
#include <algorithm>

#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

namespace {

constexpr int64_t kEditingStyleNone = 0;
constexpr int64_t kEditingStyleDelete = 1;
constexpr int64_t kEditingStyleMultiSelect = 3;

// A clear 64 x 64 icon, so that the add row's title lines up with the rows'.
tv::TVImagePtr clearIcon() {
    // The image is looked up on the first call and shared by later ones.
    static const tv::TVImagePtr icon = tv::TVImage::imageNamed("MFClearPlaceholderIcon", {64, 64});
    return icon;
}

// A missing collection counts as an empty one, so callers can compare and count rows without a
// null check of their own.
std::vector<FavoriteItemRef> visibleItemsOf(const FavoritesCollectionRef& c) {
    return c ? c->visibleItems() : std::vector<FavoriteItemRef>{};
}

// Items are matched with isEqual rather than by pointer, so a favourite counts as the same row
// even when the two lists hold different objects for it.
bool containsEqual(const std::vector<FavoriteItemRef>& items, const FavoriteItem& item) {
    return std::any_of(items.begin(), items.end(), [&](const FavoriteItemRef& other) { return other->isEqual(item); });
}

} // namespace

// The add row has no item behind it; it is recognised by standing just past the last visible
// favourite of section 0. With 4 visible favourites it is row 4. The answer depends on
// showingAddButton_ and on the collection's current visible items, so both have to change within
// the same table update.
bool MailboxPickerController::isAddMailboxRow(const tv::TVIndexPath& indexPath) {
    if (!showingAddButton_ || indexPath.section() != 0) return false;
    auto mailboxes = FavoritesManager::sharedInstance()->mailboxesCollection();
    return indexPath.row() == int64_t(visibleItemsOf(mailboxes).size());
}

tv::TVTableViewCellPtr MailboxPickerController::addMailboxCell() {
    // Never reused: it is made for each request.
    auto cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, "");
    cell->setTitle(MFLocalizedString("ADD_MAILBOX_BUTTON"));
    cell->textLabel()->setTextColor(tableView()->tintColor());
    cell->setIcon(clearIcon());
    return cell;
}

// Builds the edit mode toolbar on first use and keeps it. The flexible space comes first and
// pushes the new-mailbox button to the trailing end.
const std::vector<std::shared_ptr<tv::TVBarButtonItem>>& MailboxPickerController::editingToolbarItems() {
    if (editingToolbarItems_.empty()) {
        // The button's handler is stored in items this controller owns, so it holds the controller
        // weakly; a strong reference would form a cycle and keep both alive.
        std::weak_ptr<TVViewController> weak = sharedController();
        editingToolbarItems_ = {
            tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, nullptr),
            tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("NEW_MAILBOX"), tv::TVBarButtonItemStyle::Plain,
                                               [weak](tv::TVBarButtonItem&) {
                                                   if (auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock()))
                                                       self->newMailboxClicked();
                                               })};
    }
    return editingToolbarItems_;
}

// Switches the picker between browsing and editing. The favourites collections change which items
// they show, and the table is told the difference as row insertions and deletions, so the
// collections, showingAddButton_ and the table's rows have to change together.
void MailboxPickerController::setEditingAnimated(bool editing, bool animated) {
    // Without a change of state there are no rows to add or remove, so the call just goes to the
    // base class and the toolbar is left alone.
    if (editing == isEditing()) {
        TVTableViewController::setEditingAnimated(editing, animated);
        return;
    }
    // The toolbar follows the state: built again and shown once the state
    // has switched, whichever way this returns.
    defaultToolbarItems_.clear();
    struct ToolbarRebuild {
        MailboxPickerController& picker;
        bool animated;
        ~ToolbarRebuild() { picker.updateToolbarItemsAnimated(animated); }
    } rebuild{*this, animated};
    if (editButtonItem_) updateMailboxScreenEditButtonItem(*editButtonItem_, editing);
    if (auto services = MailAppServices::shared()) services->setViewControllerFocused(*this, editing, animated);
    // The buttons on the left of the navigation bar are disabled for as long as editing lasts.
    for (const auto& item : navigationItem()->leftBarButtonItems()) item->setEnabled(!editing);
    // Before the view is loaded there are no rows to animate. The collections and the add row's
    // flag are still switched, so that a table loaded later counts its rows for the right state.
    if (!isViewLoaded()) {
        TVTableViewController::setEditingAnimated(editing, animated);
        auto manager = FavoritesManager::sharedInstance();
        if (auto c = manager->mailboxesCollection()) c->setEditing(editing);
        if (auto c = manager->accountsCollection()) c->setEditing(editing);
        showingAddButton_ = editing;
        return;
    }
    auto table = tableView();
    auto manager = FavoritesManager::sharedInstance();
    auto mailboxes = manager->mailboxesCollection();
    auto accounts = manager->accountsCollection();
    // Where the accounts stand among the visible collections (after the outbox, when shown).
    auto collections = manager->visibleMailboxCollections();
    // Stays -1 when the accounts collection is not among the visible ones; its row changes are
    // then left out of the table update.
    int64_t accountsSection = -1;
    for (size_t i = 0; i < collections.size(); ++i)
        if (collections[i] == accounts) accountsSection = int64_t(i);

    const auto visible = table->indexPathsForVisibleRows();
    // True when the topmost visible row lies below section 0. The favourites' rows are then out of
    // sight above, and adding or removing them would push the visible rows up or down.
    const bool compensate = !visible.empty() && visible.front().section() > 0;
    const auto rowAnimation = compensate ? tv::TVTableViewRowAnimation::None : tv::TVTableViewRowAnimation::Top;
    // When editing starts with section 0 in view, the base class enters edit mode before the batch
    // of row changes. In the other cases it switches inside the batch, together with the rows.
    const bool editFirst = editing && !compensate;
    if (editFirst) TVTableViewController::setEditingAnimated(editing, animated);

    // Kept as a closure because the same batch runs in two ways: plainly, or without animation and
    // followed by a scroll correction.
    auto update = [&] {
        table->beginUpdates();
        if (!editFirst) TVTableViewController::setEditingAnimated(editing, animated);
        // The old items have to be read before setEditing, which changes what visibleItems
        // returns. Reading them later would make both lists equal, and the table would miss its
        // row changes.
        const auto oldMailboxes = visibleItemsOf(mailboxes);
        if (mailboxes) mailboxes->setEditing(editing);
        const auto newMailboxes = visibleItemsOf(mailboxes);
        const auto oldAccounts = visibleItemsOf(accounts);
        if (accounts) accounts->setEditing(editing);
        const auto newAccounts = visibleItemsOf(accounts);

        // Deletions are numbered by the rows before the update and insertions by the rows after
        // it. If favourites A, C become A, B, C on entering edit mode, B is inserted at row 1 and
        // nothing is deleted.
        std::vector<tv::TVIndexPath> inserted, deleted;
        for (size_t i = 0; i < newMailboxes.size(); ++i)
            if (!containsEqual(oldMailboxes, *newMailboxes[i])) inserted.push_back(tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0));
        for (size_t i = 0; i < oldMailboxes.size(); ++i)
            if (!containsEqual(newMailboxes, *oldMailboxes[i])) deleted.push_back(tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0));
        // The flag keeps the add row from being inserted or deleted twice. Going from 3 visible
        // favourites to 5, the add row is inserted at row 5, after the new list; on leaving, it is
        // deleted at row 5 again, counted by the old list.
        if (editing && !showingAddButton_) {
            showingAddButton_ = true;
            inserted.push_back(tv::TVIndexPath::indexPathForRowInSection(int64_t(newMailboxes.size()), 0));
        } else if (!editing && showingAddButton_) {
            showingAddButton_ = false;
            deleted.push_back(tv::TVIndexPath::indexPathForRowInSection(int64_t(oldMailboxes.size()), 0));
        }
        // The accounts' differences use the section found above, since that collection's place
        // varies with what else is visible.
        if (accountsSection >= 0) {
            for (size_t i = 0; i < newAccounts.size(); ++i)
                if (!containsEqual(oldAccounts, *newAccounts[i]))
                    inserted.push_back(tv::TVIndexPath::indexPathForRowInSection(int64_t(i), accountsSection));
            for (size_t i = 0; i < oldAccounts.size(); ++i)
                if (!containsEqual(newAccounts, *oldAccounts[i]))
                    deleted.push_back(tv::TVIndexPath::indexPathForRowInSection(int64_t(i), accountsSection));
        }
        table->deleteRowsAtIndexPaths(deleted, rowAnimation);
        table->insertRowsAtIndexPaths(inserted, rowAnimation);
        table->endUpdates();
    };
    if (compensate) {
        // The rows on screen stay where they are: the offset follows the
        // change of content height above them.
        const auto offset = table->contentOffset();
        // The height is taken before the update so that the difference can be added to the offset.
        // If the content grows from 900 to 1030 points, an offset of 400 becomes 530 and the same
        // rows stay in view.
        const double height = table->contentSize().height;
        tv::TVView::performWithoutAnimation(update);
        // The new content height is read right after this, so the layout has to be brought up to
        // date first.
        table->layoutIfNeeded();
        table->setContentOffset({offset.x, offset.y + table->contentSize().height - height});
    } else {
        update();
    }

    // The block queued below may run after the picker has gone, so it gets a weak reference and
    // does nothing in that case.
    std::weak_ptr<TVViewController> weak = sharedController();
    if (editing) {
        // The selection is set after the batch because the row numbers it uses are those of the
        // edit mode list.
        selectRowsOfSelectedItemsAndUpdateCheckmarkColor();
    } else {
        // The favourites left marked become the collection's wanted items,
        // once the table's animation has been set up.
        dispatch::Queue::main()->async([weak] {
            auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock());
            if (!self) return;
            // The collection is fetched again when the block runs, not captured, so the items
            // stored are those visible at that moment.
            auto manager = FavoritesManager::sharedInstance();
            if (auto collection = manager->mailboxesCollection())
                manager->updateCollectionsWithItems({collection}, {collection->visibleItems()});
        });
    }
}

// Carries the items' own selected state over to the table's selection, which draws the check
// marks. It does nothing outside edit mode or before the view is loaded, so it can be called at
// any time.
void MailboxPickerController::selectRowsOfSelectedItemsAndUpdateCheckmarkColor() {
    if (!isViewLoaded() || !isEditing()) return;
    auto table = tableView();
    const auto items = visibleItemsOf(FavoritesManager::sharedInstance()->mailboxesCollection());
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->isSelected()) continue;
        // The selection is neither animated nor scrolled to, so marking several rows does not move
        // the table.
        table->selectRowAtIndexPathAnimatedScrollPosition(tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0), false,
                                                          tv::TVTableViewScrollPosition::None);
    }
    updateCheckmarkColor();
}

// With exactly one favourite marked the check mark turns light grey, matching
// tableViewWillDeselectRowAtIndexPath, which refuses to unmark the last one. With two or more, or
// none, it has the interactive colour.
void MailboxPickerController::updateCheckmarkColor() {
    const auto items = visibleItemsOf(FavoritesManager::sharedInstance()->mailboxesCollection());
    const auto selected = std::count_if(items.begin(), items.end(), [](const FavoriteItemRef& i) { return i->isSelected(); });
    const tv::TVColor color = selected == 1 ? tv::TVColor::lightGrayColor() : TVColorQuillon::mailInteractiveColor();
    auto table = isViewLoaded() ? tableView() : nullptr;
    // The colour is set only when it differs, which spares the table a needless change on each
    // tap.
    if (table && table->multiselectCheckmarkColor() != color) table->setMultiselectCheckmarkColor(color);
}

// Check circles belong to the favourites in section 0. The add row and the rows of the other
// sections have no editing control.
int64_t MailboxPickerController::editingStyleForRowAtIndexPath(const tv::TVIndexPath& indexPath) {
    if (indexPath.section() != 0 || isAddMailboxRow(indexPath)) return kEditingStyleNone;
    return kEditingStyleMultiSelect;
}

// Finds the mailboxes collection by identity instead of by section number, and answers false for a
// section outside the visible collections.
bool MailboxPickerController::shouldIndentWhileEditingRowAtIndexPath(const tv::TVIndexPath& indexPath) {
    auto collections = FavoritesManager::sharedInstance()->visibleMailboxCollections();
    return indexPath.section() >= 0 && size_t(indexPath.section()) < collections.size() &&
           collections[size_t(indexPath.section())] == FavoritesManager::sharedInstance()->mailboxesCollection();
}

// A favourite moves if its item allows it. In the accounts section a row moves only if it is a
// collapsed account, which is a single row; an expanded account would have to take its mailbox
// rows along.
bool MailboxPickerController::canMoveRowAtIndexPath(const tv::TVIndexPath& indexPath) {
    if (isAddMailboxRow(indexPath)) return false;
    auto manager = FavoritesManager::sharedInstance();
    auto collections = manager->visibleMailboxCollections();
    auto item = manager->itemAtIndexPath(indexPath);
    if (!item || indexPath.section() < 0 || size_t(indexPath.section()) >= collections.size()) return false;
    if (collections[size_t(indexPath.section())]->isAccountsCollection())
        return item->type() == ItemTypeAccount && !item->isExpanded();
    return item->isMovable();
}

// Adjusts where a dragged row may land. Returning the source path means the row goes back: this
// happens for another section, for the add row and for a section that no longer exists. Favourites
// may land on any other row of their section.
tv::TVIndexPath MailboxPickerController::targetIndexPathForMoveFromRowAtIndexPath(const tv::TVIndexPath& source,
                                                                                 const tv::TVIndexPath& proposed) {
    if (proposed.section() != source.section() || isAddMailboxRow(proposed)) return source;
    auto manager = FavoritesManager::sharedInstance();
    auto collections = manager->visibleMailboxCollections();
    if (source.section() < 0 || size_t(source.section()) >= collections.size()) return source;
    const auto& collection = collections[size_t(source.section())];
    if (!collection->isAccountsCollection()) return proposed;
    // Accounts move between whole blocks: an account and its expanded mailboxes.
    const auto items = collection->visibleItems();
    const int64_t last = int64_t(items.size()) - 1;
    auto isAccount = [&](int64_t row) { return row >= 0 && row <= last && items[size_t(row)]->type() == ItemTypeAccount; };
    int64_t row = proposed.row();
    // Moving up, the target slides to the account that heads the block. With rows A, a1, a2, B, C,
    // dragging C onto a2 (row 2) gives row 0, in front of A and not between its mailboxes.
    if (row < source.row()) {
        while (row > 0 && !isAccount(row)) --row;
        return tv::TVIndexPath::indexPathForRowInSection(std::max<int64_t>(row, 0), source.section());
    }
    // Moving down, the target is the last row of the block under the finger. With rows A, B, b1,
    // b2, C, dragging A onto b1 (row 2) finds the next account at row 4 and gives row 3, after b2.
    // With no further account it is the last row.
    int64_t next = row + 1;
    while (next <= last && !isAccount(next)) ++next;
    return tv::TVIndexPath::indexPathForRowInSection(next <= last ? next - 1 : last, source.section());
}

// Only the section of the source is looked up. The destination is taken to be in the same section,
// which targetIndexPathForMoveFromRowAtIndexPath ensures by sending other proposals back.
void MailboxPickerController::moveRowAtIndexPathToIndexPath(const tv::TVIndexPath& from, const tv::TVIndexPath& to) {
    auto manager = FavoritesManager::sharedInstance();
    auto collections = manager->visibleMailboxCollections();
    if (from.section() < 0 || size_t(from.section()) >= collections.size()) return;
    manager->moveItemOfCollectionFromIndexToIndex(collections[size_t(from.section())], size_t(from.row()), size_t(to.row()));
}

// The item leaves the model before its row leaves the table, so that the row count the table then
// asks for already matches the deletion.
void MailboxPickerController::commitEditingStyleForRowAtIndexPath(int64_t style, const tv::TVIndexPath& indexPath) {
    if (style != kEditingStyleDelete) return;
    FavoritesManager::sharedInstance()->removeItemAtIndexPath(indexPath);
    if (isViewLoaded()) tableView()->deleteRowsAtIndexPaths({indexPath}, tv::TVTableViewRowAnimation::Automatic);
}

// Returning the path allows the row to lose its mark, and nullopt refuses it. Outside edit mode
// and in other sections it is allowed. In section 0 another marked favourite has to remain; a
// selected add row does not count as one.
std::optional<tv::TVIndexPath> MailboxPickerController::tableViewWillDeselectRowAtIndexPath(tv::TVTableView& table,
                                                                                          const tv::TVIndexPath& indexPath) {
    if (!isEditing() || indexPath.section() != 0) return indexPath;
    // The last marked favourite stays: the collection never leaves edit mode empty.
    for (const auto& selected : table.indexPathsForSelectedRows())
        if (selected.section() == 0 && selected != indexPath && !isAddMailboxRow(selected)) return indexPath;
    return std::nullopt;
}

// The table has already dropped its selection here; this passes the change to the item, then
// recolours the check marks, since one fewer may leave just a single mark.
void MailboxPickerController::tableViewDidDeselectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    if (!isEditing()) return;
    if (auto item = FavoritesManager::sharedInstance()->itemAtIndexPath(indexPath)) item->setSelected(false);
    updateCheckmarkColor();
}

// With neither account nor mailbox given, the editor is offered the accounts listed in the picker.
void MailboxPickerController::newMailboxClicked() { presentMailboxEditControllerForAccountMailboxAnimated(nullptr, nullptr, true); }

// Opens the mailbox editor. A given mailbox without an account supplies the account through its
// identifier. A known account becomes the single valid choice; otherwise the valid ones are
// gathered from the accounts collection, where rows of other types and items without an account
// are skipped.
void MailboxPickerController::presentMailboxEditControllerForAccountMailboxAnimated(mail::MailAccountRef account,
                                                                                   const mail::MFMailboxUidRef& mailbox,
                                                                                   bool animated) {
    if (!account && mailbox) account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    std::vector<mail::MailAccountRef> valid;
    if (account) {
        valid.push_back(account);
    } else if (auto accounts = FavoritesManager::sharedInstance()->accountsCollection()) {
        for (const auto& item : accounts->visibleItems())
            if (item->type() == ItemTypeAccount && item->account()) valid.push_back(item->account());
    }
    // The account may still be null here, in which case the editor gets the list of valid accounts
    // without a preset one.
    auto editor = MailboxEditingController::initWithMailboxAccountValidAccounts(mailbox, account, std::move(valid));
    editor->setDelegate(std::static_pointer_cast<MailboxPickerController>(sharedController()));
    presentViewControllerOverCurrentContextAnimated(editor, animated);
}

// The flag stays set until editFavoritesControllerDidFinish clears it, so it covers the whole time
// the editor is up.
void MailboxPickerController::addFavoriteButtonClicked() {
    showingFavoritesEditor_ = true;
    auto editor = EditFavoritesController::initWithAccountsProvider(accountsProvider_);
    editor->setDelegate(std::static_pointer_cast<MailboxPickerController>(sharedController()));
    editor->navigationItem()->setHidesBackButtonAnimated(true, false);
    presentViewControllerOverCurrentContextAnimated(editor, true);
}

// The controller is wrapped in a navigation controller of its own, so the editors have a
// navigation bar although they are presented and not pushed.
void MailboxPickerController::presentViewControllerOverCurrentContextAnimated(const tv::TVViewControllerPtr& viewController,
                                                                             bool animated) {
    auto nav = tv::TVNavigationController::create(viewController);
    nav->setModalPresentationStyle(tv::TVModalPresentationStyle::OverCurrentContext);
    presentViewControllerAnimatedCompletion(nav, animated);
}

// Closes the editor in the way it was opened, by dismissing a presented controller or popping a
// pushed one, and then makes its choices the new contents of the mailboxes collection.
void MailboxPickerController::editFavoritesControllerDidFinish(EditFavoritesController& editor) {
    if (presentedViewController()) dismissViewControllerAnimatedCompletion(true);
    else if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
    showingFavoritesEditor_ = false;
    // The order matters: the smart mailboxes come first in the stored list and the favourite
    // mailboxes follow.
    std::vector<FavoriteItemRef> items = editor.selectedSmartMailboxes();
    items.insert(items.end(), editor.selectedFavoriteMailboxes().begin(), editor.selectedFavoriteMailboxes().end());
    std::weak_ptr<TVViewController> weak = sharedController();
    // The chosen items are captured by value, so the block does not depend on the editor still
    // being alive when it runs.
    dispatch::Queue::main()->async([weak, items] {
        auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock());
        if (!self) return;
        auto manager = FavoritesManager::sharedInstance();
        if (auto collection = manager->mailboxesCollection()) manager->updateCollectionsWithItems({collection}, {items});
        // A change without details: the whole table reloads.
        self->favoritesDidChange(gnd::GndNotification{});
    });
}

// There is no result to apply here; the editor is just dismissed or popped, whichever fits how it
// was shown.
void MailboxPickerController::mailboxEditingControllerDidFinish(MailboxEditingController&) {
    if (presentedViewController()) dismissViewControllerAnimatedCompletion(true);
    else if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- Dropping messages ----------------------------------------------------------

namespace {

std::shared_ptr<MFMoveMessageTriageInteraction> moveOf(const tv::TVDragItemPtr& item) {
    // Drag items made by the message list hold their move; nothing else is
    // taken for one.
    if (!item) return nullptr;
    // The pointer form of any_cast yields null for an object of another type instead of throwing,
    // so a foreign drag item simply has no move.
    auto* move = std::any_cast<std::shared_ptr<MFMoveMessageTriageInteraction>>(&item->localObject);
    return move ? *move : nullptr;
}

} // namespace

bool MailboxPickerController::dragItemsAreAllMessages(const std::vector<tv::TVDragItemPtr>& items) {
    // A dragged row's move rides on its first item only; the others hand over their message.
    return MailboxContentViewController::dragItemsAreAllMessages(items);
}

// While a drag of messages is over the table, its items are previewed as a small rounded message
// image. The provider is a closure, so the view is made when the preview is asked for. Drags
// holding anything else keep their own preview.
void MailboxPickerController::tableViewDropSessionDidEnter(tv::TVTableView&, tv::TVDropSession& session) {
    if (!dragItemsAreAllMessages(session.items)) return;
    for (const auto& item : session.items) {
        item->previewProvider = [] {
            auto image = tv::TVImage::imageNamed("MFMailMessageDragPreview", {60, 40});
            auto view = std::make_shared<tv::TVImageView>(image);
            tv::TVDragPreviewParameters parameters;
            parameters.visiblePath = tv::TVBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(
                {{0, 0}, image->size()}, tv::TVRectCornerAllCorners, {4, 4});
            return std::make_shared<tv::TVDragPreview>(std::move(view), std::move(parameters));
        };
    }
}

// Undoes what tableViewDropSessionDidEnter set, under the same condition, so that a drag leaving
// the picker no longer carries its preview.
void MailboxPickerController::tableViewDropSessionDidExit(tv::TVTableView&, tv::TVDropSession& session) {
    if (!dragItemsAreAllMessages(session.items)) return;
    for (const auto& item : session.items) item->previewProvider = nullptr;
}

// Decides what a drop at the current position would do. Drags from other applications and
// positions without a row are refused. A row of this table is inserted between rows, while
// messages go into the row, provided that its item accepts transfers.
tv::TVTableViewDropProposal MailboxPickerController::tableViewDropSessionDidUpdateWithDestinationIndexPath(
    tv::TVTableView& table, const tv::TVDropSession& session, const std::optional<tv::TVIndexPath>& destination) {
    const tv::TVTableViewDropProposal forbidden{tv::TVDropOperation::Forbidden, tv::TVTableViewDropIntent::Automatic};
    if (!destination || !session.startedInApplication) return forbidden;
    // A row of the picker itself being dragged: a move between rows.
    if (table.hasActiveDrag()) return {tv::TVDropOperation::Move, tv::TVTableViewDropIntent::InsertAtDestinationIndexPath};
    if (!dragItemsAreAllMessages(session.items)) return forbidden;
    auto item = FavoritesManager::sharedInstance()->itemAtIndexPath(*destination);
    if (item && item->acceptsMessageTransfers())
        return {tv::TVDropOperation::Move, tv::TVTableViewDropIntent::InsertIntoDestinationIndexPath};
    return forbidden;
}

// Names the owner of the data a drop would reach. Positions where the drop would not be a message
// transfer, and items without an account, count as shared; otherwise the destination's account
// decides.
int64_t MailboxPickerController::tableViewDataOwnerForDropSessionWithDestinationIndexPath(
    tv::TVTableView& table, const tv::TVDropSession& session, const std::optional<tv::TVIndexPath>& destination) {
    constexpr int64_t kShared = 3, kManaged = 2, kUnmanaged = 1;
    if (!destination || !session.startedInApplication || table.hasActiveDrag() || !dragItemsAreAllMessages(session.items))
        return kShared;
    auto item = FavoritesManager::sharedInstance()->itemAtIndexPath(*destination);
    if (!item || !item->acceptsMessageTransfers() || !item->account()) return kShared;
    // The engine's accounts are never managed ones.
    return item->account()->isManaged() ? kManaged : kUnmanaged;
}

// Carries out the drop by running the move attached to the dragged items. The target row is looked
// up once and serves them all; without a row or an item behind it nothing is moved.
void MailboxPickerController::tableViewPerformDropWithCoordinator(tv::TVTableView& table, tv::TVTableViewDropCoordinator& coordinator) {
    if (!coordinator.destinationIndexPath) return;
    const auto destination = *coordinator.destinationIndexPath;
    auto item = FavoritesManager::sharedInstance()->itemAtIndexPath(destination);
    if (!item) return;
    const auto rect = table.rectForRowAtIndexPath(destination);
    // An empty rectangle at the middle of the row, measured from the row's own corner: for a row
    // of 320 by 44 points it lies at 160, 22. The dropped preview shrinks into that point.
    const tv::TVRect landing{rect.width() / 2, rect.height() / 2, 0, 0};
    for (const auto& dropItem : coordinator.items) {
        if (dropItem.sourceIndexPath) continue; // a row of this table
        auto move = moveOf(dropItem.dragItem);
        // Items without a move are passed over. A dragged message row may consist of several items
        // of which just the first holds the move, so this is normal and keeps the move from
        // running twice.
        if (!move) continue;
        // A unified mailbox stands for several accounts and has no single target, so the move gets
        // the kind of mailbox instead. Other items supply the mailbox they represent.
        if (item->type() == ItemTypeUnifiedMailbox) {
            move->setSpecialDestination(item->unifiedMailboxType());
        } else if (auto mailbox = item->representingMailbox()) {
            move->setTargetMailbox(mailbox);
        } else {
            // A favourite whose mailbox is gone: the move is not attempted.
            favoritesLog().info("#Favorites drop on an item without a mailbox; not moving");
            continue;
        }
        // The destination has to be set before the move runs, and the drop animation is started
        // only for items whose move was run.
        move->performInteraction();
        coordinator.dropItemToRowAtIndexPathWithRect(dropItem.dragItem, destination, landing);
    }
}

// Holding a drag over a row opens it only if it can expand, so that messages can be dropped on the
// mailboxes inside.
bool MailboxPickerController::tableViewShouldSpringLoadRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    auto item = FavoritesManager::sharedInstance()->itemAtIndexPath(indexPath);
    return item && item->isExpandable();
}

} // namespace tessel::quillon
