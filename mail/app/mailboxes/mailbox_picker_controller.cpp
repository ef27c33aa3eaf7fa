/*
 * Drives the table of favourite and account mailboxes and opens the message list for the row the
 * user picks. Sections, rows and the last selected item come from the shared FavoritesManager,
 * while this controller keeps view state such as column count, edit mode, cached toolbars and
 * scroll offset. Notifications are moved to the main thread and end in row reloads, full reloads
 * or toolbar rebuilds. A tap goes to the favourite item, which is handed this picker to act on;
 * the select methods here then set the application's accounts, load one shared content controller
 * and show it. Appearing and disappearing must stay paired, since they start and stop status bar
 * following and smart mailbox badge counting.
 */
#include "mail/app/mailboxes/mailbox_picker_controller.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_message_quillon.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/mf_vip_senders_list_view_controller.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/services/watch/mf_bangle_account_handler.h"
#include "mail/app/services/watch/mf_bangle_server.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {

namespace {

// State 2 of the status bar: a status message (checking for mail) shows.
constexpr int64_t kStatusBarShowsStatusMessage = 2;
// Event mask with bit 6 set, which is 64; the info button on the VIP row registers its handler
// under it.
constexpr uint32_t kControlEventTouchUpInside = 1u << 6;

// Builds the key under which a row's cell is pooled: the collection's id, then one digit for
// expandable and one for a selectable mailbox. An expandable item without a selectable mailbox in
// collection X gives "X-1-0". A recycled cell therefore comes from a row that agreed on both
// points, which matters because the branches of applyRowSettings do not set the same properties.
std::string reuseIdentifier(const FavoritesCollection& collection, FavoriteItem& item) {
    auto mailbox = item.representingMailbox();
    char suffix[32];
    // An item that represents no mailbox counts as not selectable, so the null check has to come
    // before mv_isSelectable.
    std::snprintf(suffix, sizeof suffix, "-%d-%d", item.isExpandable() ? 1 : 0, mailbox && mv_isSelectable(*mailbox) ? 1 : 0);
    return collection.uniqueId() + suffix;
}

} // namespace

// Creates the picker, subscribes it and loads the favourites, in that order, so changes announced
// during the load already reach it. A null provider is accepted; the accounts then come from
// MailAccount directly.
std::shared_ptr<MailboxPickerController> MailboxPickerController::initWithAccountsProvider(
    std::shared_ptr<MFAccountsProvider> accountsProvider) {
    // The shared_ptr has to own the picker before observeNotifications runs, because that method
    // takes a weak reference from sharedController(). The constructor is too early for this.
    auto picker = std::shared_ptr<MailboxPickerController>(new MailboxPickerController());
    picker->accountsProvider_ = std::move(accountsProvider);
    picker->setTitle(MFLocalizedString("MAILBOXES"));
    picker->observeNotifications();
    // The favourites follow the displayed accounts from here on.
    std::vector<mail::MailAccountRef> accounts;
    if (picker->accountsProvider_) accounts = picker->accountsProvider_->mailAccounts();
    else accounts = mail::MailAccount::mailAccounts();
    auto manager = FavoritesManager::sharedInstance();
    manager->reloadWithAccounts(accounts);
    manager->reloadAccountMailboxItems();
    return picker;
}

MailboxPickerController::MailboxPickerController() : TVTableViewController(tv::TVTableViewStyle::Grouped) {}

// Observers are registered under this as their key, so one call removes them. A handler still
// waiting on the main queue holds only a weak reference and does nothing once the picker is gone.
MailboxPickerController::~MailboxPickerController() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.removeObserver(this);
}

// Registers the handlers that keep the table and toolbars current. Each one reaches the picker
// through a weak reference, so the notification center does not keep it alive.
void MailboxPickerController::observeNotifications() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<TVViewController> weak = sharedController();
    auto self = [weak] { return std::dynamic_pointer_cast<MailboxPickerController>(weak.lock()); };
    // Wraps work that needs nothing from the notification. On the main thread it runs at once,
    // before the post returns; from another thread it is queued, so it may run after later changes
    // have already been made.
    auto onMain = [self](std::function<void(MailboxPickerController&)> work) {
        return [self, work](const gnd::GndNotification&) {
            auto run = [self, work] {
                if (auto picker = self()) work(*picker);
            };
            if (gnd::GndThread::isMainThread()) run();
            else dispatch::Queue::main()->async(run);
        };
    };
    // This handler is written out instead of using onMain because the notification's content is
    // needed later. It captures a copy, since the original reference may be gone when the queued
    // block runs.
    center.addObserver(this, kMailApplicationFavoritesDidChange, nullptr, [self](const gnd::GndNotification& n) {
        auto run = [self, n] {
            if (auto picker = self()) picker->favoritesDidChange(n);
        };
        if (gnd::GndThread::isMainThread()) run();
        else dispatch::Queue::main()->async(run);
    });
    // Rows may have come or gone, so index paths worked out later may not fit what the table last
    // loaded. The flag makes the next reloadRowsAtIndexPaths call reload the whole table; nothing
    // is redrawn here.
    center.addObserver(this, kFavoritesCollectionDidInvalidateVisibleItemsNotification, nullptr,
                       onMain([](MailboxPickerController& p) { p.nextTableViewUpdateRequiresReload_ = true; }));
    center.addObserver(this, SharedMailboxControllerBadgeCountDidChange, nullptr, [self](const gnd::GndNotification& n) {
        const auto* controller = static_cast<const SharedMailboxController*>(n.object);
        if (!controller) return;
        // The source type is read before any hop to the main queue, because the notification
        // carries a plain pointer that does not keep the controller alive.
        uint64_t sourceType = controller->sourceType();
        auto run = [self, sourceType] {
            if (auto picker = self()) picker->reloadSharedMailboxRow(sourceType);
        };
        if (gnd::GndThread::isMainThread()) run();
        else dispatch::Queue::main()->async(run);
    });
    center.addObserver(this, MFVIPSendersDidChangeNotification, nullptr,
                       onMain([](MailboxPickerController& p) { p.reloadSharedMailboxRow(kSharedMailboxSourceTypeVIP); }));
    // The flagged icon follows the flag style, the today icon the date.
    center.addObserver(this, MailApplicationDidChangeFlagStyleNotification, nullptr,
                       onMain([](MailboxPickerController& p) { p.invalidateSharedMailboxIconAndReload(2); }));
    center.addObserver(this, tv::TVApplicationSignificantTimeChangeNotification, nullptr,
                       onMain([](MailboxPickerController& p) { p.invalidateSharedMailboxIconAndReload(7); }));
    center.addObserver(this, tv::TVContentSizeCategoryDidChangeNotification, nullptr,
                       onMain([](MailboxPickerController& p) { p.contentSizeCategoryChanged(); }));
    // Which favourites the watch shows decides which may be unmarked.
    center.addObserver(this, kMFBangleServerWatchedMailboxesDidChange, nullptr, onMain([](MailboxPickerController& p) {
                           if (p.isViewLoaded()) p.tableView()->reloadData();
                       }));
    // Drops the cached edit toolbar when the accounts change. The normal toolbar has its own cache
    // and is left alone here.
    center.addObserver(this, MailApplicationDidChangeAccounts, nullptr,
                       onMain([](MailboxPickerController& p) { p.editingToolbarItems_.clear(); }));
    // Collapsing or separating the split view decides the compose button.
    center.addObserver(this, tv::TVViewControllerShowDetailTargetDidChangeNotification, nullptr,
                       onMain([](MailboxPickerController& p) {
                           // The cache must be emptied first: toolbarItems() rebuilds the normal
                           // toolbar only when the cached list is empty, so without this the old
                           // compose button choice would be shown again.
                           p.defaultToolbarItems_.clear();
                           p.updateToolbarItemsAnimated(true);
                       }));
}

// The icon is invalidated even when the view is not loaded, so a view loaded later does not start
// from the old one. The controller may be absent for a source type; the table is reloaded all the
// same.
void MailboxPickerController::invalidateSharedMailboxIconAndReload(uint64_t sourceType) {
    if (auto controller = SharedMailboxController::sharedInstanceForSourceType(sourceType)) controller->invalidateIcon();
    if (isViewLoaded()) tableView()->reloadData();
}

// Passes the exposure value to the shared controllers whose smart mailbox is among the visible
// favourites. viewWillAppear passes 1 and viewWillDisappear passes 0.
void MailboxPickerController::updateSharedMailboxesExposure(int32_t exposure) {
    auto collection = FavoritesManager::sharedInstance()->mailboxesCollection();
    if (!collection) return;
    // Source types are gathered first, so each controller needs one lookup instead of a walk
    // through the visible items.
    std::set<uint64_t> shown;
    for (const auto& item : collection->visibleItems())
        if (item && item->type() == kFavoriteItemTypeSmartMailbox) shown.insert(item->sourceType());
    for (const auto& controller : SharedMailboxController::allSharedInstances())
        if (controller && shown.count(controller->sourceType())) controller->setExposure(exposure);
}

// Creates the message list controller on first use and returns the same one from then on.
// Selecting another mailbox gives it new content instead of replacing it, which is why
// showMessageListPopAnimated can look for it in the navigation stacks.
MailboxContentViewControllerRef MailboxPickerController::mailboxContentViewController() {
    if (!content_) {
        content_ = MailboxContentViewController::init();
        // Its unread count is the exact badge of the smart mailbox it shows.
        content_->setObservesUnreadCountChanges(true);
    }
    return content_;
}

// Prefers a message list lying on top of the shared one in its navigation stack. If the top is
// another kind of controller, or there is no navigation controller, the shared one is returned, so
// the result is not null.
MailboxContentViewControllerRef MailboxPickerController::topMailboxContentViewController() {
    auto content = mailboxContentViewController();
    if (auto nav = content->navigationController()) {
        if (auto top = std::dynamic_pointer_cast<MailboxContentViewController>(nav->topViewController())) return top;
    }
    return content;
}

// The provider's ordered list is returned unfiltered. Without a provider, local and inactive
// accounts are left out, so callers that must not see local accounts still check for themselves,
// as viewWillAppear does.
std::vector<mail::MailAccountRef> MailboxPickerController::displayedAccounts() const {
    std::vector<mail::MailAccountRef> accounts;
    if (accountsProvider_) return accountsProvider_->orderedAccounts();
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        if (account && !account->isLocalAccount() && account->isActive()) accounts.push_back(account);
    }
    return accounts;
}

// Keeps a copy here as well as in the application services. updateMailboxSelectionAnimated falls
// back on the local copy when no item has been selected yet.
void MailboxPickerController::setApplicationSelectedAccounts(std::vector<mail::MailAccountRef> accounts) {
    selectedAccounts_ = accounts;
    if (auto services = MailAppServices::shared()) services->setSelectedAccounts(accounts);
}

// ---- Table ----

int64_t MailboxPickerController::numberOfSectionsInTableView(tv::TVTableView&) {
    return static_cast<int64_t>(FavoritesManager::sharedInstance()->visibleMailboxCollections().size());
}

// The add row is an extra last row of section 0 and has no favourite item behind it. With three
// visible items and the add button showing, the section has four rows and the add row is row 3. A
// section out of range has no rows.
int64_t MailboxPickerController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    auto collections = FavoritesManager::sharedInstance()->visibleMailboxCollections();
    if (section < 0 || static_cast<size_t>(section) >= collections.size()) return 0;
    auto rows = static_cast<int64_t>(collections[static_cast<size_t>(section)]->visibleItems().size());
    return rows + (section == 0 && showingAddButton_ ? 1 : 0);
}

std::optional<std::string> MailboxPickerController::tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) {
    auto collections = FavoritesManager::sharedInstance()->visibleMailboxCollections();
    if (section < 0 || static_cast<size_t>(section) >= collections.size()) return std::nullopt;
    const auto& collection = collections[static_cast<size_t>(section)];
    // Hidden headers stay blank spacers between the sections.
    if (collection->hidesHeader()) return std::nullopt;
    auto name = collection->displayName();
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // plain char can hold for bytes above 127. The conversion goes byte by byte, so multibyte
    // letters are not treated as whole characters.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

// Sets what depends on the row's place, the column count and edit mode, after the item has
// configured its own content. Outside the accounts collection a row is flat. Inside it there are
// three cases: an expandable account, a plain account, which is also flat, and a mailbox listed
// below an account.
void MailboxPickerController::applyRowSettings(MailboxTableCell& cell, const FavoritesCollection& collection,
                                               FavoriteItem& item, const tv::TVIndexPath& indexPath) {
    const bool twoColumns = numVisibleColumns_ == 2;
    // The look of a row without indentation. Cells are recycled, so accessories and buttons are
    // cleared explicitly; otherwise a row could keep the info button of the VIP row that used the
    // cell before.
    auto flat = [&] {
        cell.setFlattenHierarchy(true);
        cell.setHideUnreadCountForEditing(true);
        cell.setAccessoryView(nullptr);
        cell.setEditingAccessoryType(tv::TVTableViewCellAccessoryType::None);
        // With two columns the message list stands beside the picker and nothing is pushed, so the
        // disclosure arrow is left out.
        cell.setAccessoryType(twoColumns ? tv::TVTableViewCellAccessoryType::None
                                         : tv::TVTableViewCellAccessoryType::DisclosureIndicator);
        if (item.type() == ItemTypeSharedMailbox && item.sourceType() == kSharedMailboxSourceTypeVIP &&
            MFVIPSendersLibrary::defaultInstance()->hasVIPSenders()) {
            auto button = tv::TVButton::buttonWithType(tv::TVButtonType::InfoLight);
            // The button's handler holds the picker and the item weakly, since the cell keeps the
            // button and the table keeps the cell. The index path is the one from the time of
            // configuring, so the row has to be configured again if it moves.
            std::weak_ptr<TVViewController> weak = sharedController();
            std::weak_ptr<FavoriteItem> weakItem = item.shared_from_this();
            button->addTargetActionForControlEvents(
                [weak, weakItem, indexPath](tv::TVControl&, const tv::TVEvent*) {
                    auto picker = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock());
                    auto tapped = weakItem.lock();
                    // The last argument tells the item that its accessory was tapped; ordinary row
                    // taps elsewhere pass false.
                    if (picker && tapped) tapped->wasSelectedIndexPathAccessoryTapped(*picker, indexPath, true);
                },
                kControlEventTouchUpInside);
            cell.setDetailsDisclosureButton(button);
        } else {
            cell.setDetailsDisclosureButton(nullptr);
        }
    };
    // Account rows leave early, so the watch rule at the end applies to rows of other collections
    // only.
    if (collection.isAccountsCollection()) {
        if (item.type() == ItemTypeAccount && item.isExpandable()) {
            cell.setAccessoryType(tv::TVTableViewCellAccessoryType::None);
            cell.setAccessoryView(nullptr);
            cell.setEditingAccessoryType(tv::TVTableViewCellAccessoryType::None);
            cell.setDetailsDisclosureButton(nullptr);
            cell.setExpandable(true);
            // Takes the state from the item, so a recycled cell does not show the arrow position
            // of another account.
            cell.setExpanded(item.isExpanded());
            cell.setHideUnreadCountForEditing(true);
            if (auto table = tableView()) cell.setBackgroundColor(table->backgroundColor());
        } else if (item.type() == ItemTypeAccount) {
            flat();
        } else {
            auto mailbox = item.representingMailbox();
            cell.setAccessoryView(nullptr);
            cell.setSubtitle(std::nullopt);
            // In edit mode a mailbox row leads to editing that mailbox, so a row with no mailbox
            // or one that cannot be edited is disabled.
            cell.setDisabledForEditing(!mailbox || !mv_isEditable(*mailbox));
            cell.setEditingAccessoryType(tv::TVTableViewCellAccessoryType::None);
            cell.setFlattenHierarchy(false);
            // The arrow needs both a single column and a selectable mailbox; a mailbox that merely
            // contains others gets none.
            cell.setAccessoryType(!twoColumns && mailbox && mv_isSelectable(*mailbox)
                                      ? tv::TVTableViewCellAccessoryType::DisclosureIndicator
                                      : tv::TVTableViewCellAccessoryType::None);
            // Looks one row ahead to find the end of an account's mailboxes. If row 4 is a mailbox
            // and row 5 an account, row 4 gets a full-width separator. When no item follows, the
            // separator keeps its normal inset.
            auto next = FavoritesManager::sharedInstance()->itemAtIndexPath(
                tv::TVIndexPath::indexPathForRowInSection(indexPath.row() + 1, indexPath.section()));
            cell.setForceZeroSeparatorInset(next && next->type() == ItemTypeAccount);
        }
        return;
    }
    flat();
    // A favourite mailbox the paired watch shows cannot be marked or unmarked.
    if (auto mailbox = item.type() == ItemTypeMailbox ? item.representingMailbox() : nullptr;
        mailbox && mailbox->type() != mail::kMFMailboxTypeInbox) {
        // Without a watch server the list is empty, any_of yields false and the row stays enabled.
        // Inboxes do not get this far, so a watched inbox is not disabled by this check.
        auto server = MFBangleServer::sharedInstance();
        const auto watched = server ? server->watchedMailboxes() : std::vector<mail::MFMailboxUidRef>{};
        cell.setDisabledForEditing(std::any_of(watched.begin(), watched.end(),
                                               [&](const mail::MFMailboxUidRef& w) { return w && w->isEqual(*mailbox); }));
    }
}

// The add row is handled first because its index lies past the visible items and no favourite
// would be found for it. Otherwise the cell is dequeued by the item's reuse key, filled by the
// item and then adjusted for its place in the table.
tv::TVTableViewCellPtr MailboxPickerController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                             const tv::TVIndexPath& indexPath) {
    if (isAddMailboxRow(indexPath)) return addMailboxCell();
    auto manager = FavoritesManager::sharedInstance();
    auto collections = manager->visibleMailboxCollections();
    auto item = manager->itemAtIndexPath(indexPath);
    // The table may ask for a row that the favourites no longer hold. It still needs a cell, so it
    // gets an empty disabled one, which tableViewWillSelectRowAtIndexPath then refuses to select.
    if (!item || indexPath.section() < 0 || static_cast<size_t>(indexPath.section()) >= collections.size()) {
        auto cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, "MailboxPickerEmpty");
        cell->setCellEnabled(false);
        return cell;
    }
    const auto& collection = *collections[static_cast<size_t>(indexPath.section())];
    auto identifier = reuseIdentifier(collection, *item);
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(table.dequeueReusableCellWithIdentifier(identifier));
    if (!cell) cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, identifier);
    item->configureCell(*cell);
    // Must follow configureCell, so that settings tied to the row's place and the column count
    // have the last word.
    applyRowSettings(*cell, collection, *item, indexPath);
    return cell;
}

// With large accessibility text no fixed height is given, which leaves the height to the table;
// otherwise every row shares the default height.
std::optional<double> MailboxPickerController::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    if (compose::MFAccessibilityLargeTextEnabled()) return std::nullopt;
    return MailboxTableCell::defaultRowHeight();
}

// Permits selection only for enabled cells. The add row is let through before the cell is looked
// at, because its cell comes from addMailboxCell and need not pass the checks below.
std::optional<tv::TVIndexPath> MailboxPickerController::tableViewWillSelectRowAtIndexPath(tv::TVTableView& table,
                                                                                       const tv::TVIndexPath& indexPath) {
    if (indexPath.section() == 0 && showingAddButton_ &&
        indexPath.row() == tableViewNumberOfRowsInSection(table, 0) - 1)
        return indexPath;
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(table.cellForRowAtIndexPath(indexPath));
    // A row that is off screen has no live cell, so one is built just to learn whether it is
    // enabled. That keeps the answer the same for visible and hidden rows.
    if (!cell) cell = std::dynamic_pointer_cast<MailboxTableCell>(tableViewCellForRowAtIndexPath(table, indexPath));
    if (!cell || !cell->isCellEnabled()) return std::nullopt;
    return indexPath;
}

// In edit mode a tap does one of three things: the add row opens the favourites editor step, a row
// in the mailboxes collection is marked, and a row in an accounts collection is passed to its
// item. Rows of other collections are ignored. Outside edit mode the item handles the tap.
void MailboxPickerController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    if (isEditing()) {
        if (isAddMailboxRow(indexPath)) {
            addFavoriteButtonClicked();
            return;
        }
        auto manager = FavoritesManager::sharedInstance();
        auto collections = manager->visibleMailboxCollections();
        auto item = manager->itemAtIndexPath(indexPath);
        if (!item || indexPath.section() < 0 || size_t(indexPath.section()) >= collections.size()) return;
        const auto& collection = collections[size_t(indexPath.section())];
        if (collection == manager->mailboxesCollection()) {
            item->setSelected(true);
            updateCheckmarkColor();
        } else if (collection->isAccountsCollection()) {
            item->wasSelectedIndexPathAccessoryTapped(*this, indexPath, false);
            // Selected rows stand for marked favourites in edit mode, so an account row must not
            // stay selected after its tap was handled.
            table.deselectRowAtIndexPathAnimated(indexPath, true);
        }
        return;
    }
    auto item = FavoritesManager::sharedInstance()->itemAtIndexPath(indexPath);
    if (!item) return;
    // Tapping an expandable item can insert or delete rows. Outstanding layout is finished first,
    // so the animation starts from the rows as they now stand.
    if (item->isExpandable() && isViewLoaded()) tableView()->layoutIfNeeded();
    item->wasSelectedIndexPathAccessoryTapped(*this, indexPath, false);
}

// ---- Keeping rows current ----

void MailboxPickerController::favoritesDidChange(const gnd::GndNotification& notification) {
    auto manager = FavoritesManager::sharedInstance();
    // Done before the check for a loaded view, so the collection agrees with edit mode even when
    // there is no table to update.
    if (auto mailboxes = manager->mailboxesCollection()) mailboxes->setEditing(isEditing());
    if (!isViewLoaded()) return;
    // A notification without user info, or without an array under this key, leaves the path list
    // empty, and reloadRowsAtIndexPaths then reloads the whole table.
    auto changed = notification.userInfo ? prim::cast<prim::Array>(notification.userInfo->get("changed")) : nullptr;
    // The changed items come as item records; only their rows are drawn again.
    std::vector<tv::TVIndexPath> paths;
    for (size_t i = 0; changed && i < changed->size(); ++i) {
        auto record = prim::cast<prim::Dictionary>(changed->at(i));
        auto item = record ? FavoriteItem::itemFromDictionary(*record) : nullptr;
        // Changed items without a row are skipped. If three items changed and one is hidden, two
        // rows are redrawn.
        if (auto path = item ? manager->indexPathForItem(*item) : std::nullopt) paths.push_back(*path);
    }
    reloadRowsAtIndexPaths(paths);
    // The marks live in the items, so after redrawing rows the table's selection is set again from
    // them.
    if (isEditing()) selectRowsOfSelectedItemsAndUpdateCheckmarkColor();
}

// Redraws single rows while the set of rows is unchanged. An empty list does not mean nothing to
// do: it means the changed rows are unknown, so the whole table is reloaded, just as when the
// visible items were invalidated.
void MailboxPickerController::reloadRowsAtIndexPaths(const std::vector<tv::TVIndexPath>& paths) {
    if (!isViewLoaded()) return;
    auto table = tableView();
    if (nextTableViewUpdateRequiresReload_ || paths.empty()) {
        // A full reload satisfies the pending request; left set, the flag would turn the next
        // single-row update into another full reload.
        nextTableViewUpdateRequiresReload_ = false;
        table->reloadData();
        return;
    }
    table->beginUpdates();
    table->reloadRowsAtIndexPaths(paths, tv::TVTableViewRowAnimation::None);
    table->endUpdates();
}

// The item made here serves only as a key to find the row. A smart mailbox that is not listed has
// no path, and nothing is reloaded. In edit mode the call returns early, which leaves the user's
// marks undisturbed by badge changes.
void MailboxPickerController::reloadSharedMailboxRow(uint64_t sourceType) {
    MF_MAIN_THREAD_ASSERT();
    if (isEditing()) return;
    auto item = FavoriteItem::itemForSharedMailboxWithTypeSelected(sourceType, false);
    if (!item) return;
    if (auto path = FavoritesManager::sharedInstance()->indexPathForItem(*item)) reloadRowsAtIndexPaths({*path});
}

// The cached measurements are dropped before defaultRowHeight is read again; in the other order
// the table could receive the height for the old text size.
void MailboxPickerController::contentSizeCategoryChanged() {
    MailboxTableCell::invalidateCachedLayoutInformation();
    // Message rows measured before may outlive their list: renew theirs too.
    MailboxContentViewCell::invalidateCachedLayoutInformation();
    if (!isViewLoaded()) return;
    tableView()->setRowHeight(MailboxTableCell::defaultRowHeight());
    tableView()->reloadData();
}

// ---- Lifecycle ----

void MailboxPickerController::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    auto table = tableView();
    table->setRowHeight(MailboxTableCell::defaultRowHeight());
    table->setEstimatedRowHeight(MailboxTableCell::defaultRowHeight());
    // Edit mode marks any number of favourites.
    table->setAllowsMultipleSelectionDuringEditing(true);
    // Messages dragged from the list drop on rows; hovering opens accounts.
    table->setSpringLoaded(true);
    table->setDropDelegate(std::static_pointer_cast<MailboxPickerController>(sharedController()));
    table->reloadData();
    // The reload just made covers whatever was invalidated before the view existed.
    nextTableViewUpdateRequiresReload_ = false;
    // Restored after the reload, since the offset refers to content the table must already have.
    // It was saved in viewWillDisappear, so a view that is loaded again returns to its former
    // place.
    table->setContentOffset(savedContentOffset_);
    std::weak_ptr<TVViewController> weak = sharedController();
    // The table keeps this callback and the picker keeps the table, so a strong reference here
    // would form a cycle.
    MailboxRefreshLatch::installRefreshControl(*table, [weak] {
        if (auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock())) self->pulledToRefresh();
    });
    setEditingAnimated(false, false);
}

tv::TVBarButtonItemPtr MailboxPickerController::editButtonItem() {
    if (!editButtonItem_) editButtonItem_ = mailboxScreenEditButtonItem(sharedController());
    return editButtonItem_;
}

void MailboxPickerController::forceFetchMailboxListsOfDisplayedAccounts() {
    for (const auto& account : displayedAccounts()) forceFetchMailboxList(account);
}

// Brings refresh state, toolbar, badges, selection and status bar up to date each time the picker
// is about to show. It still relies on the flags for the VIP settings and the favourites editor,
// which viewDidAppear clears afterwards.
void MailboxPickerController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    updateIsRefreshing();
    auto bar = MailStatusBar::sharedStatusBar();
    std::weak_ptr<TVViewController> weak = sharedController();
    // Following lasts until viewDidDisappear stops it. The state was read once above, because a
    // change made while the picker was off screen did not reach it.
    refresh_.followStatusBar([weak] {
        if (auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock())) self->updateIsRefreshing();
    });
    // On a return the normal toolbar is rebuilt, since the split view may have collapsed or
    // expanded meanwhile. The first appearance starts outside edit mode instead.
    if (appearedBefore_) defaultToolbarItems_.clear();
    else setEditingAnimated(false, false);
    appearedBefore_ = true;
    updateToolbarItemsAnimated(animated);
    navigationItem()->setRightBarButtonItem(editButtonItem());
    // Listed smart mailboxes count their badges while the picker shows them.
    if (!showingFavoritesEditor_) updateSharedMailboxesExposure(1);
    updateMailboxSelectionAnimated(animated);
    // updateMailboxSelectionAnimated has just selected the row of the last opened item, so in edit
    // mode the marks must be applied after it.
    if (isEditing()) selectRowsOfSelectedItemsAndUpdateCheckmarkColor();
    std::vector<mail::MFMailboxUidRef> visible;
    for (const auto& account : displayedAccounts()) {
        // Local accounts are tested again because a provider's account list arrives unfiltered.
        // Accounts without an inbox are skipped.
        if (!account->isLocalAccount())
            if (auto inbox = account->mailboxUidOfType(mail::kMFMailboxTypeInbox)) visible.push_back(inbox);
    }
    bar->setDelegateWithVisibleMailboxes(std::dynamic_pointer_cast<MailStatusBarDelegate>(sharedController()), visible);
    forceFetchMailboxListsOfDisplayedAccounts();
}

// Clears the two flags only now, because viewWillAppear had to see whether the picker was
// returning from the VIP settings or the favourites editor.
void MailboxPickerController::viewDidAppear(bool animated) {
    TVTableViewController::viewDidAppear(animated);
    mf_updateAlertSuppressionContextsForReason(*this, "mailbox picker did appear");
    viewIsVisible_ = true;
    showingVIPSettings_ = false;
    showingFavoritesEditor_ = false;
}

// Ends the pull control before the scroll offset is saved, and withdraws the exposure given to the
// listed smart mailboxes when the picker appeared.
void MailboxPickerController::viewWillDisappear(bool animated) {
    TVTableViewController::viewWillDisappear(animated);
    if (isViewLoaded()) MailboxRefreshLatch::endRefreshControl(tableView());
    viewIsVisible_ = false;
    if (isViewLoaded()) savedContentOffset_ = tableView()->contentOffset();
    updateSharedMailboxesExposure(0);
}

void MailboxPickerController::viewDidDisappear(bool animated) {
    TVTableViewController::viewDidDisappear(animated);
    // The refresh state is cleared while leaving the screen; viewWillAppear reads it afresh from
    // the status bar.
    setIsRefreshing(false);
    refresh_.stopFollowingStatusBar();
}

std::string MailboxPickerController::mailboxQualifier() { return MFLocalizedString("UNREAD_FORMAT"); }

// Returns the edit toolbar or the cached normal one. The result refers to a member, so it must not
// be held across a call that clears the cache. Collapsed in one column, the order is fixed space,
// flexible space, status, flexible space, compose. Expanded in two columns the list is empty and
// is simply worked out again next time.
const std::vector<std::shared_ptr<tv::TVBarButtonItem>>& MailboxPickerController::toolbarItems() {
    if (isEditing()) return editingToolbarItems();
    if (defaultToolbarItems_.empty()) {
        auto services = MailAppServices::shared();
        if (numVisibleColumns_ < 2) {
            auto flexible = [] { return tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, nullptr); };
            auto fixed = services ? services->toolbarFixedSpaceItem() : nullptr;
            // The shared spacer may be missing when there are no services, so a plain one takes
            // its place and the status item keeps its position.
            if (!fixed) fixed = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, nullptr);
            defaultToolbarItems_ = {fixed, flexible(), MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem(), flexible()};
        }
        // Collapsed, no message list stands beside the picker to offer compose.
        if (services && !services->isInExpandedEnvironment()) defaultToolbarItems_.push_back(composeButton());
    }
    return defaultToolbarItems_;
}

// One button is kept across toolbar rebuilds, so clearing the cached items does not create a new
// one each time.
tv::TVBarButtonItemPtr MailboxPickerController::composeButton() {
    if (!composeButton_) composeButton_ = ComposeButtonItem::composeButtonItem();
    return composeButton_;
}

// Goes on to unhide the navigation controller's toolbar only when the helper reports that it
// showed the items.
void MailboxPickerController::updateToolbarItemsAnimated(bool animated) {
    if (!showMailboxScreenToolbarItems(*this, toolbarItems(), animated)) return;
    auto nav = navigationController();
    if (nav->isToolbarHidden()) nav->setToolbarHiddenAnimated(false, animated);
}

bool MailboxPickerController::isRefreshing() const { return refresh_.isRefreshing(); }
// The pull control is ended only on the change from refreshing to idle. The new state is read back
// from refresh_ instead of being taken from the argument, so the latch decides whether refreshing
// is really over.
void MailboxPickerController::setIsRefreshing(bool refreshing) {
    bool was = refresh_.isRefreshing();
    refresh_.setIsRefreshing(refreshing);
    if (was && !refresh_.isRefreshing() && isViewLoaded()) MailboxRefreshLatch::endRefreshControl(tableView());
}

// Refreshing is derived from the status bar: state 2 counts as refreshing and any other state as
// idle.
void MailboxPickerController::updateIsRefreshing() {
    setIsRefreshing(MailStatusBar::sharedStatusBar()->state() == kStatusBarShowsStatusMessage);
}

// Starts the refresh through the latch and also fetches the mailbox lists of the displayed
// accounts, so a pull renews the rows as well as the mail.
void MailboxPickerController::pulledToRefresh() {
    std::weak_ptr<TVViewController> weak = sharedController();
    refresh_.pulledToRefresh(this, [weak] {
        if (auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock())) self->updateIsRefreshing();
    });
    forceFetchMailboxListsOfDisplayedAccounts();
}

// ---- Selection and navigation ----

void MailboxPickerController::popToPickerAnimated(bool animated) {
    auto nav = navigationController();
    if (nav && nav->topViewController() != sharedController()) nav->popToViewControllerAnimated(sharedController(), animated);
}

// Brings the shared message list on screen without showing it twice. It looks through the
// navigation stacks of each column, or through the picker's own when there is no multi-column
// controller, and shows or pushes the list only if no stack holds it.
void MailboxPickerController::showMessageListPopAnimated(bool pop, bool animated) {
    if (pop) popToPickerAnimated(animated);
    auto content = mailboxContentViewController();
    auto multi = multiColumn_.lock();
    std::vector<tv::TVNavigationControllerPtr> navs;
    if (multi) navs = multi->navigationControllers();
    else if (auto nav = navigationController()) navs.push_back(nav);
    for (const auto& nav : navs) {
        const auto& stack = nav->viewControllers();
        if (std::find(stack.begin(), stack.end(), content) == stack.end()) continue;
        // The list already stands in another column, so it is refreshed for the new mailbox
        // instead of being shown again. In the picker's own stack it is left as it is.
        if (nav != navigationController()) content->refreshForMailboxSelectionUpdate();
        return;
    }
    auto show = [&] {
        if (multi) multi->showContentViewControllerAnimated(content, animated);
        else if (auto nav = navigationController()) nav->pushViewControllerAnimated(content, animated);
    };
    // Showing the list goes through performWithoutAnimation as well as the animated argument, so
    // view changes made along the way do not animate either.
    if (animated) show();
    else tv::TVView::performWithoutAnimation(show);
}

// Opens a single mailbox. The account is settled before any state changes, so a failed lookup
// leaves the current selection alone. Then come the application's accounts, the list's content,
// the back title and the remembered item. The message list is brought forward only if pop is true;
// otherwise just its content changes.
void MailboxPickerController::selectMailboxItemAndPopToMailboxControllerAnimated(const mail::MFMailboxUidRef& mailbox,
                                                                                 const FavoriteItemRef& item, bool pop,
                                                                                 bool animated) {
    if (isEditing()) {
        // In edit mode a mailbox row opens the mailbox for editing.
        if (mailbox) presentMailboxEditControllerForAccountMailboxAnimated(nullptr, mailbox, animated);
        return;
    }
    if (!mailbox) {
        MFProgrammingError("Unable to select a mailbox item without a valid mailbox to select");
        return;
    }
    // The outbox belongs to no account: it stands for the one mail goes out from.
    auto account = mailbox->type() == mail::kMFMailboxTypeOutbox
                       ? mail::MailAccount::defaultMailAccountForDelivery()
                       : [&] {
                             // The displayed accounts first: the provider may know accounts the engine lists elsewhere.
                             for (const auto& a : displayedAccounts())
                                 if (a && a->uniqueId() == mailbox->accountIdentifier()) return a;
                             // Reached when no displayed account has the mailbox's account
                             // identifier, for instance when the account is inactive.
                             return mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
                         }();
    if (!account) {
        MFProgrammingError("Unable to select a mailbox item without a valid account for the mailbox selection");
        return;
    }
    auto content = mailboxContentViewController();
    // Editing in the message list refers to the messages of the old mailbox, so it ends before the
    // content is replaced.
    if (content->isEditing()) content->setEditingAnimated(false, false);
    setApplicationSelectedAccounts({account});
    if (pop) popToPickerAnimated(animated);
    selectedMailbox_ = mailbox;
    // Source type 0 goes with a single mailbox here; a combined selection passes the type of its
    // item instead.
    content->setMailboxesSourceType({mailbox}, 0);
    // With several accounts, an inbox gets its account's name as the back title, since several
    // inboxes would otherwise look alike. Any other mailbox, or a lone account, gets the general
    // title.
    navigationItem()->setBackButtonTitle(containsMultipleAccounts() && mailbox->type() == mail::kMFMailboxTypeInbox
                                             ? account->displayName()
                                             : MFLocalizedString("MAILBOXES_BACK_BUTTON"));
    auto chosen = item;
    // Callers may pass no item. One is made to match the mailbox, because the remembered item is
    // what later finds the row to highlight.
    if (!chosen) {
        chosen = mailbox->type() == mail::kMFMailboxTypeInbox ? FavoriteItem::itemForInboxWithAccountSelected(account, false)
                                                              : FavoriteItem::itemForMailboxSelected(mailbox, false);
    }
    FavoritesManager::sharedInstance()->setLastSelectedItem(chosen);
    updateMailboxSelectionAnimated(false);
    if (pop) showMessageListPopAnimated(true, animated);
}

// Opens one kind of mailbox across the displayed accounts. The accounts' mailboxes are collected
// into one list, so with three accounts of which one lacks that kind, the list shows two
// mailboxes.
void MailboxPickerController::selectCombinedMailboxWithTypeItemAnimated(int mailboxType, const FavoriteItemRef& item,
                                                                        bool animated) {
    auto accounts = displayedAccounts();
    setApplicationSelectedAccounts(accounts);
    std::vector<mail::MFMailboxUidRef> mailboxes;
    for (const auto& account : accounts) {
        // The false argument asks not to create a missing mailbox; such an account is skipped.
        if (auto mailbox = account->mailboxUidOfTypeCreateIfNeeded(mailboxType, false)) mailboxes.push_back(mailbox);
    }
    auto chosen = item ? item : FavoriteItem::itemForUnifiedMailboxWithTypeSelected(mailboxType, false);
    // A combined list has no single selected mailbox, so the one from an earlier selection is
    // cleared.
    selectedMailbox_ = nullptr;
    mailboxContentViewController()->setMailboxesSourceType(mailboxes, chosen->sourceType());
    FavoritesManager::sharedInstance()->setLastSelectedItem(chosen);
    navigationItem()->setBackButtonTitle(MFLocalizedString("MAILBOXES_BACK_BUTTON"));
    showMessageListPopAnimated(true, animated);
}

// Opens or closes an expandable account in place and then makes the account the application's
// selection. An account that is not expandable takes only the last step. Without a loaded view or
// an index path the item's state still changes, but no rows are animated.
void MailboxPickerController::selectAccountItemIndexPathAnimated(const mail::MailAccountRef& account,
                                                                 const FavoriteItemRef& item,
                                                                 const std::optional<tv::TVIndexPath>& indexPath,
                                                                 bool animated) {
    if (item && item->isExpandable()) {
        auto manager = FavoritesManager::sharedInstance();
        auto accounts = manager->accountsCollection();
        item->setExpanded(!item->isExpanded());
        // The two lists must be taken on either side of the refresh and invalidation. Their
        // difference tells which rows to insert or delete, so the first has to match what the
        // table shows now.
        auto before = accounts->visibleItems();
        manager->refreshCollectionForItemExpansion(item);
        accounts->invalidateVisibleItems();
        auto after = accounts->visibleItems();
        // Invalidation may have requested a full reload through the notification. The batch below
        // already makes the change, and a leftover flag would turn the next row update into a full
        // reload.
        nextTableViewUpdateRequiresReload_ = false;
        if (isViewLoaded() && indexPath) {
            auto table = tableView();
            auto section = indexPath->section();
            table->beginUpdates();
            if (item->isExpanded()) {
                // Inserted rows are numbered by their place in the new list. If A and B become A,
                // a1, a2, B, rows 1 and 2 are inserted and B moves to row 3. Items in both lists
                // must compare equal, or they would be inserted a second time.
                for (size_t i = 0; i < after.size(); ++i) {
                    if (std::find(before.begin(), before.end(), after[i]) != before.end()) continue;
                    table->insertRowsAtIndexPaths({tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(i), section)},
                                                  tv::TVTableViewRowAnimation::Top);
                }
            } else {
                // Deleted rows are numbered by the old list. Closing A in the example above
                // deletes rows 1 and 2, and neither number shifts because of the other within the
                // batch.
                for (size_t i = 0; i < before.size(); ++i) {
                    if (std::find(after.begin(), after.end(), before[i]) != after.end()) continue;
                    table->deleteRowsAtIndexPaths({tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(i), section)},
                                                  tv::TVTableViewRowAnimation::Top);
                }
            }
            table->endUpdates();
            table->deselectRowAtIndexPathAnimated(*indexPath, false);
            // The account's own row is not part of the batch, so its arrow is turned here on the
            // live cell. A row off screen has no cell and takes the state from the item when it is
            // next configured.
            if (auto cell = std::dynamic_pointer_cast<MailboxTableCell>(table->cellForRowAtIndexPath(*indexPath))) {
                bool expanded = item->isExpanded();
                tv::TVView::animateWithDuration(animated ? 0.3 : 0.0, [cell, expanded] { cell->setExpanded(expanded); });
            }
        }
    }
    if (account) setApplicationSelectedAccounts({account});
}

void MailboxPickerController::showVIPSettingsAnimated(bool animated) {
    auto list = MFVIPSendersListTableViewController::initWithStyle(tv::TVTableViewStyle::Grouped);
    if (auto multi = multiColumn_.lock()) multi->showContentViewControllerAnimated(list, animated);
    else if (auto nav = navigationController()) nav->pushViewControllerAnimated(list, animated);
    // While this is set, updateMailboxSelectionAnimated leaves the table's selection alone;
    // viewDidAppear clears it when the picker returns.
    showingVIPSettings_ = true;
    navigationItem()->setBackButtonTitle(MFLocalizedString("MAILBOXES_BACK_BUTTON"));
}

// Highlights the row of the last selected item. If there is none yet, it falls back to the
// combined inbox for several accounts, or to the inbox of the first selected or displayed account,
// and remembers that choice. With no account at all it does nothing.
void MailboxPickerController::updateMailboxSelectionAnimated(bool animated) {
    auto manager = FavoritesManager::sharedInstance();
    auto item = manager->lastSelectedItem();
    if (!item) {
        if (containsMultipleAccounts()) {
            item = FavoriteItem::itemForUnifiedMailboxWithTypeSelected(mail::kMFMailboxTypeInbox, true);
        } else {
            auto accounts = selectedAccounts_.empty() ? displayedAccounts() : selectedAccounts_;
            if (!accounts.empty()) item = FavoriteItem::itemForInboxWithAccountSelected(accounts.front(), true);
        }
        if (!item) return;
        manager->setLastSelectedItem(item);
    }
    auto path = manager->indexPathForItem(*item);
    // The fallback has already been stored by now, so the choice survives even when there is no
    // row or view to highlight.
    if (!path || !isViewLoaded() || showingVIPSettings_ || showingFavoritesEditor_) return;
    auto table = tableView();
    // Scrolling comes first and without animation, so the row is in view when it is selected.
    table->scrollToRowAtIndexPathAtScrollPositionAnimated(*path, tv::TVTableViewScrollPosition::None, false);
    table->selectRowAtIndexPathAnimatedScrollPosition(*path, false, tv::TVTableViewScrollPosition::None);
    // In one column the highlight only flashes.
    if (numVisibleColumns_ < 2) table->deselectRowAtIndexPathAnimated(*path, animated);
}

// Accepts an item, an index path or both, and fills in the missing one. The result is true only if
// the item was told of its selection. The work runs inside a favourites transaction, where a
// return leaves the lambda and selected keeps its value.
bool MailboxPickerController::selectFavoriteItemIndexPathAnimated(FavoriteItemRef item, std::optional<tv::TVIndexPath> indexPath,
                                                                  bool animated) {
    bool selected = false;
    FavoritesManager::performTransaction([&](FavoritesManager& manager) {
        // A favourite mailbox with its mailbox is selected even when its row is not shown.
        bool withoutRow = false;
        if (!item && indexPath) {
            item = manager.itemAtIndexPath(*indexPath);
        } else if (item && !indexPath) {
            indexPath = manager.indexPathForItem(*item);
            if (item->type() == ItemTypeMailbox) {
                // Without a mailbox behind it there is nothing to open, so the selection is
                // dropped. It is logged only when the item does have a row.
                if (!item->representingMailbox()) {
                    if (indexPath) {
                        auto account = item->account();
                        // The item names the user's mailbox: only the account's identifier is public.
                        favoritesLog().error("#Favorites %s - Skipping selection of Mailbox item:%s at "
                                             "indexPath:%s because item does not have a valid mailbox account:%{public}s",
                                             className(), item->description(), indexPath->description(),
                                             account ? account->uniqueId() : std::string("(none)"));
                    }
                    return;
                }
                withoutRow = !indexPath;
            }
        }
        // Other kinds of item need a row. A smart mailbox hidden from the list is therefore not
        // selected, while a favourite mailbox outside the list still opens with an empty index
        // path.
        if (!item || (!indexPath && !withoutRow)) return;
        favoritesLog().debug("#Favorites selecting %s at %s", item->description(),
                             indexPath ? indexPath->description() : std::string("(no row)"));
        auto run = [&] { item->wasSelectedIndexPathAccessoryTapped(*this, indexPath, false); };
        if (animated) run();
        else tv::TVView::performWithoutAnimation(run);
        selected = true;
    });
    return selected;
}

// Pops before selecting, so the item acts with the picker on top. No index path is passed; the row
// is looked up from the item.
bool MailboxPickerController::selectFavoriteItemAndPopToMailboxControllerAnimated(const FavoriteItemRef& item, bool pop,
                                                                                bool animated) {
    if (pop) popToPickerAnimated(animated);
    return selectFavoriteItemIndexPathAnimated(item, std::nullopt, animated);
}

// Source type 0 means the combined inbox, which takes its own route; other types are turned into a
// shared mailbox item. The unnamed flag has no effect, and the item route always pops to the
// picker.
void MailboxPickerController::selectFavoriteItemForSourceTypeAndPopToMailboxControllerAnimated(int64_t sourceType, bool,
                                                                                             bool animated) {
    if (sourceType == 0) {
        selectCombinedInboxWithFavoriteItemAnimated(nullptr, animated);
        return;
    }
    auto item = FavoriteItem::itemForSharedMailboxWithTypeSelected(static_cast<uint64_t>(sourceType), animated);
    if (item) selectFavoriteItemAndPopToMailboxControllerAnimated(item, true, animated);
}

bool MailboxPickerController::selectFavoriteItemAtIndexPathAnimated(const tv::TVIndexPath& indexPath, bool animated) {
    return selectFavoriteItemIndexPathAnimated(nullptr, indexPath, animated);
}

// Adapts the picker to a new column count; an unchanged count returns at once, so edit mode
// survives repeated calls. The count has to be stored before the toolbar is updated, since
// toolbarItems() reads it, and the table is reloaded because the disclosure arrows depend on it.
void MailboxPickerController::setNumVisibleColumns(uint64_t columns) {
    if (columns == numVisibleColumns_) return;
    setEditingAnimated(false, false);
    defaultToolbarItems_.clear();
    numVisibleColumns_ = columns;
    updateToolbarItemsAnimated(false);
    mailboxContentViewController()->setNumVisibleColumns(columns);
    if (!isViewLoaded()) return;
    tableView()->reloadData();
    auto manager = FavoritesManager::sharedInstance();
    auto item = manager->lastSelectedItem();
    auto path = item ? manager->indexPathForItem(*item) : std::nullopt;
    if (columns == 2 && path) {
        tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(*path, tv::TVTableViewScrollPosition::None, false);
        std::weak_ptr<TVViewController> weak = sharedController();
        auto row = *path;
        // The row is selected on a later turn of the main queue, after the reload above has been
        // started. The picker may be gone or its view unloaded by then, so both are checked again.
        dispatch::Queue::main()->async([weak, row] {
            if (auto self = std::dynamic_pointer_cast<MailboxPickerController>(weak.lock()))
                if (self->isViewLoaded())
                    self->tableView()->selectRowAtIndexPathAnimatedScrollPosition(row, false, tv::TVTableViewScrollPosition::None);
        });
    }
}

// Shows another controller where the message list would stand. With two columns it goes beside the
// picker; otherwise it is pushed directly above the picker, once whatever lay there is removed. A
// null controller changes nothing, not even the row selection.
void MailboxPickerController::replaceMailboxContentWithViewControllerDeselectMailboxRowAnimated(
    const tv::TVViewControllerPtr& viewController, bool deselectMailboxRow, bool animated) {
    if (!viewController) return;
    auto multi = multiColumn_.lock();
    if (multi && numVisibleColumns_ == 2) {
        multi->showContentViewControllerAnimated(viewController, animated);
    } else if (auto nav = navigationController()) {
        // The pop is not animated, so the user sees a single transition: the push that follows.
        if (nav->topViewController() != sharedController()) nav->popToViewControllerAnimated(sharedController(), false);
        nav->pushViewControllerAnimated(viewController, animated);
    }
    if (deselectMailboxRow && isViewLoaded()) {
        if (auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRowAtIndexPathAnimated(*selected, animated);
    }
}

// Closes search results, edit mode and any presented controller, then takes the focus from
// whatever is on top of the navigation stack, which need not be the picker itself.
void MailboxPickerController::dismissAndUnfocus() {
    mailboxContentViewController()->dismissSearchResultsAnimated(false);
    if (isEditing()) setEditingAnimated(false, false);
    if (presentedViewController()) dismissViewControllerAnimatedCompletion(true);
    if (auto services = MailAppServices::shared()) {
        if (auto nav = navigationController())
            if (auto top = nav->topViewController()) services->setViewControllerFocused(*top, false, true);
    }
}

void MailboxPickerController::prepareToDisplayMessageFromRelaytask() {
    // The message list must be on screen before it is told to prepare. Nothing is popped, so a
    // list already in a stack stays where it is.
    showMessageListPopAnimated(false, false);
    mailboxContentViewController()->prepareToDisplayMessageFromRelaytask();
}

// Forwards the key to the message list, creating that controller if it does not exist yet. The
// result is 1 whatever the list does with the key.
int64_t MailboxPickerController::propagateChangeDownwards(const std::string& key) {
    mailboxContentViewController()->propagateChangeDownwards(key);
    return 1;
}

} // namespace tessel::quillon
