/*
 * Builds the table on which favourites are ticked and keeps the working selection in memory. setUp
 * splits the saved items into smart and mailbox lists, then fills either the mailbox rows or the
 * account rows, depending on whether the provider shows several accounts. Taps on mailbox rows go
 * through toggleAndReturnSelectedStateForMailbox. A pushed account picker has this editor as its
 * delegate, so it can reach the same list through the same methods. The Done button calls
 * didFinish, which hands the editor to its own delegate.
 */
#include "mail/app/mailboxes/edit_favorites_controller.h"

#include <algorithm>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/mailboxes/favorites_collection.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {
bool isTablet() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }
// Passed to setLeftAccessoryType for a chosen row; 0 is passed for a row that is not chosen.
constexpr int64_t kCheckmark = 3;
} // namespace

// The work is done in setUp and not in the constructor because it needs shared_from_this, which
// has no owner until make_shared has returned. An editor made by the constructor alone has empty
// lists, no title and no Done button.
std::shared_ptr<EditFavoritesController> EditFavoritesController::initWithAccountsProvider(
    const std::shared_ptr<MFAccountsProvider>& provider) {
    MF_MAIN_THREAD_ASSERT();
    auto editor = std::make_shared<EditFavoritesController>();
    editor->setUp(provider);
    return editor;
}

EditFavoritesController::EditFavoritesController() : TVTableViewController(tv::TVTableViewStyle::Grouped) {
    setHidesBottomBarWhenPushed(true);
}

// Must run once, on an editor already held by a shared_ptr. Running it again would append the
// saved items a second time, since the lists are not cleared first.
void EditFavoritesController::setUp(const std::shared_ptr<MFAccountsProvider>& provider) {
    if (auto collection = FavoritesManager::sharedInstance()->mailboxesCollection()) {
        for (const auto& item : collection->items()) {
            if (!item) continue;
            switch (item->type()) {
            case ItemTypeMailbox: selectedFavoriteMailboxes_.push_back(item); break;
            case ItemTypeSharedMailbox:
            case ItemTypeUnifiedMailbox: selectedSmartMailboxes_.push_back(item); break;
            default: break; // accounts, inboxes and the outbox are not chosen here
            }
        }
    }
    // A missing provider counts as a single account and gives an empty account list, so the table
    // simply has no rows. Only one of sortedMailboxes_ and sortedAccounts_ is ever filled, and
    // isSingleAccount_ tells the table methods which one to read.
    isSingleAccount_ = !provider || !provider->isDisplayingMultipleAccounts();
    auto accounts = provider ? provider->orderedAccounts() : std::vector<mail::MailAccountRef>{};
    if (isSingleAccount_) {
        // With no account at all there is nothing to list.
        if (!accounts.empty())
            sortedMailboxes_ = MailChangeManager::sharedChangeManager()
                                   ->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
                                       accounts.front(), true,
                                       std::shared_ptr<MailboxUtilsClient>(shared_from_this(), static_cast<MailboxUtilsClient*>(this)),
                                       nullptr);
    } else {
        sortedAccounts_ = std::move(accounts);
    }
    setTitle(MFLocalizedString("MAILBOXES"));
    // Both closures below hold the editor weakly. The Done button belongs to the editor's own
    // navigation item, so a strong reference there would form a cycle and the editor would never
    // be destroyed.
    std::weak_ptr<EditFavoritesController> weak = std::static_pointer_cast<EditFavoritesController>(shared_from_this());
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, tv::TVContentSizeCategoryDidChangeNotification, nullptr, [weak](const gnd::GndNotification&) {
            // The reload touches views, so it is moved to the main queue. The weak pointer is
            // locked only there, because the editor may be gone by the time the block runs.
            dispatch::Queue::main()->async([weak] {
                if (auto self = weak.lock()) self->contentSizeCategoryChanged();
            });
        });
    navigationItem()->setRightBarButtonItem(
        tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("DONE"), tv::TVBarButtonItemStyle::Done, [weak](tv::TVBarButtonItem&) {
            if (auto self = weak.lock()) self->didFinish();
        }));
}

// The notification center knows the observer by its raw address, so the registration has to end
// with the object.
EditFavoritesController::~EditFavoritesController() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }

bool EditFavoritesController::shouldAutorotate() const { return !isTablet(); }

// The cached row measurements are dropped first, so the reload measures with the new text size.
// They are dropped even when the view is not loaded, since the caches belong to the cell classes
// and not to this screen.
void EditFavoritesController::contentSizeCategoryChanged() {
    MailboxTableCell::invalidateCachedLayoutInformation();
    // Message rows measured before may outlive their list: renew theirs too.
    MailboxContentViewCell::invalidateCachedLayoutInformation();
    if (isViewLoaded()) tableView()->reloadData();
}

// Builds a throwaway item for the mailbox and looks for an equal one. Mailbox items are equal when
// account and path match, so the selected and sync flags given here do not affect the answer.
bool EditFavoritesController::selectedStateForMailbox(const mail::MFMailboxUidRef& mailbox) {
    auto item = FavoriteItem::itemForMailboxSelected(mailbox, true);
    if (!item) return false;
    return std::any_of(selectedFavoriteMailboxes_.begin(), selectedFavoriteMailboxes_.end(),
                       [&](const FavoriteItemRef& other) { return other->isEqual(*item); });
}

// Returns the state after the change. With the list [A, B], toggling A leaves [B] and returns
// false; toggling A again gives [B, A] and returns true. A mailbox chosen again therefore moves to
// the end, and its item is a new one that does not carry over the sync key of the removed item.
bool EditFavoritesController::toggleAndReturnSelectedStateForMailbox(const mail::MFMailboxUidRef& mailbox) {
    auto item = FavoriteItem::itemForMailboxSelectedShouldSync(mailbox, true, true);
    if (!item) return false;
    auto equal = [&](const FavoriteItemRef& other) { return other->isEqual(*item); };
    if (std::any_of(selectedFavoriteMailboxes_.begin(), selectedFavoriteMailboxes_.end(), equal)) {
        // Removes each equal entry and not just the first, so a list that held duplicates still
        // ends up unticked after one tap.
        selectedFavoriteMailboxes_.erase(std::remove_if(selectedFavoriteMailboxes_.begin(), selectedFavoriteMailboxes_.end(), equal),
                                         selectedFavoriteMailboxes_.end());
        return false;
    }
    selectedFavoriteMailboxes_.push_back(item);
    return true;
}

// The delegate is held weakly; if it is gone, Done has no effect and the selection is not handed
// on.
void EditFavoritesController::didFinish() {
    if (auto d = delegate()) d->editFavoritesControllerDidFinish(*this);
}

bool EditFavoritesController::shouldHideNotesForAccount(const mail::MailAccountRef& account) {
    return account && account->isSyncingNotes();
}

// Compares accounts by unique identifier and not by pointer. Items without an account are not
// counted, but the account passed in must not be null.
size_t EditFavoritesController::favoriteCountForAccount(const mail::MailAccountRef& account) const {
    return size_t(std::count_if(selectedFavoriteMailboxes_.begin(), selectedFavoriteMailboxes_.end(),
                                [&](const FavoriteItemRef& item) { return item->account() && item->account()->uniqueId() == account->uniqueId(); }));
}

void EditFavoritesController::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(MailboxTableCell::defaultRowHeight());
}

void EditFavoritesController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    // Counts change in an account's picker.
    tableView()->reloadData();
}

int64_t EditFavoritesController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) {
    return int64_t(isSingleAccount_ ? sortedMailboxes_.size() : sortedAccounts_.size());
}

tv::TVTableViewCellPtr EditFavoritesController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                             const tv::TVIndexPath& indexPath) {
    // A negative row is raised to 0 before the cast to an unsigned type, so -1 is treated as row
    // 0. Rows past the end are caught by the size checks below.
    const size_t row = size_t(std::max<int64_t>(0, indexPath.row()));
    if (isSingleAccount_) {
        // Mailbox and account rows use different reuse identifiers because their cells are created
        // with different styles, and a style is fixed when the cell is made.
        auto cell = std::dynamic_pointer_cast<MailboxTableCell>(tableView.dequeueReusableCellWithIdentifier(kMailboxesReuseIdentifier));
        if (!cell) cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Default, kMailboxesReuseIdentifier);
        if (row >= sortedMailboxes_.size()) return cell;
        const auto& mailbox = sortedMailboxes_[row];
        cell->setMailboxes({mailbox});
        // The check mark has a column of its own, before the icon.
        cell->setHasLeftAccessory(true);
        cell->setLeftAccessoryType(selectedStateForMailbox(mailbox) ? kCheckmark : 0);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(tableView.dequeueReusableCellWithIdentifier(kAccountsReuseIdentifier));
    if (!cell) cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Value1, kAccountsReuseIdentifier);
    if (row >= sortedAccounts_.size()) return cell;
    const auto& account = sortedAccounts_[row];
    cell->setTitle(account->displayName());
    // The engine's accounts carry no icon of their own.
    cell->setIcon(nullptr);
    cell->setAccessoryType(tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    cell->setHasLeftAccessory(true);
    // The count drives both the subtitle and the check mark. With no favourites the subtitle is
    // set to empty text, so a reused cell does not keep the count of another account.
    const size_t n = favoriteCountForAccount(account);
    cell->setSubtitle(n ? std::optional<std::string>(MFFormatLocalized(MFLocalizedString("ITEMS_SELECTED%1$lu%2$@"),
                                                                       {std::to_string(n), MFGroupedDecimal(n)}))
                        : std::optional<std::string>(""));
    cell->setLeftAccessoryType(n ? kCheckmark : 0);
    return cell;
}

// With large accessibility text the rows size themselves; otherwise each row has the fixed default
// height.
std::optional<double> EditFavoritesController::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    if (compose::MFAccessibilityLargeTextEnabled()) return tv::TVTableViewAutomaticDimension;
    return MailboxTableCell::defaultRowHeight();
}

void EditFavoritesController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) {
    const size_t row = size_t(std::max<int64_t>(0, indexPath.row()));
    if (isSingleAccount_) {
        if (row < sortedMailboxes_.size()) {
            const bool selected = toggleAndReturnSelectedStateForMailbox(sortedMailboxes_[row]);
            // The cell can be null when the row is not on screen. Nothing is lost then, because
            // the choice is already in the list and tableViewCellForRowAtIndexPath reads it when
            // the row is next built.
            if (auto cell = std::dynamic_pointer_cast<MailboxTableCell>(tableView.cellForRowAtIndexPath(indexPath)))
                cell->setLeftAccessoryType(selected ? kCheckmark : 0);
        }
    } else if (row < sortedAccounts_.size()) {
        auto picker = AccountFavoritesPickerController::create();
        picker->setAccount(sortedAccounts_[row]);
        // The picker keeps its delegate weakly, so pushing it does not extend the editor's life.
        picker->setDelegate(std::static_pointer_cast<EditFavoritesController>(shared_from_this()));
        if (auto nav = navigationController()) nav->pushViewControllerAnimated(picker, true);
    }
    tableView.deselectRowAtIndexPathAnimated(indexPath, true);
}

} // namespace tessel::quillon
