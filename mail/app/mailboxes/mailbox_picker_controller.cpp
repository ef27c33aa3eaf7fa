#include "mail/app/mailboxes/mailbox_picker_controller.h"

#include <algorithm>

#include "mail/app/background/mf_programming_error.h"
#include "mail/app/shell/mf_strings.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

namespace {


constexpr const char* kMailboxCellIdentifier = "MailboxCell";

// Display order of the special mailboxes; ordinary ones follow by path.
int rankOfType(int type) {
    switch (type) {
    case mail::kMFMailboxTypeInbox: return 0;
    case mail::kMFMailboxTypeDrafts: return 1;
    case mail::kMFMailboxTypeOutbox: return 2;
    case mail::kMFMailboxTypeSent: return 3;
    case mail::kMFMailboxTypeJunk: return 4;
    case mail::kMFMailboxTypeTrash: return 5;
    case mail::kMFMailboxTypeArchive: return 6;
    default: return 7;
    }
}

tv::TVTableViewCellPtr mailboxCell(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    return table.dequeueReusableCellWithIdentifierForIndexPath(kMailboxCellIdentifier, indexPath);
}

void registerMailboxCell(tv::TVTableView& table) {
    table.registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Value1, id); },
        kMailboxCellIdentifier);
}

std::vector<mail::MFMailboxUidRef> sortedMailboxes(const mail::MailAccountRef& account) {
    std::vector<mail::MFMailboxUidRef> mailboxes;
    if (!account) return mailboxes;
    for (auto& m : account->allMailboxUids()) {
        if (m) mailboxes.push_back(std::move(m));
    }
    std::stable_sort(mailboxes.begin(), mailboxes.end(), [](const auto& a, const auto& b) {
        int ra = rankOfType(a->type()), rb = rankOfType(b->type());
        if (ra != rb) return ra < rb;
        return a->path() < b->path();
    });
    return mailboxes;
}

} // namespace

// ---- MailboxListViewControllerBase / MailboxListViewControllerMail ----

void MailboxListViewControllerBase::setSelectedMailbox(const mail::MFMailboxUidRef& mailbox) { selectedMailbox_ = mailbox; }

std::shared_ptr<MailboxListViewControllerMail> MailboxListViewControllerMail::initWithAccount(mail::MailAccountRef account) {
    auto controller = std::shared_ptr<MailboxListViewControllerMail>(new MailboxListViewControllerMail());
    controller->account_ = std::move(account);
    if (controller->account_) controller->setTitle(controller->account_->displayName());
    return controller;
}

int64_t MailboxListViewControllerMail::propagateChangeDownwards(const std::string&) { return kMFPropagateChangeKeep; }

void MailboxListViewControllerMail::viewDidLoad() { registerMailboxCell(*tableView()); }

int64_t MailboxListViewControllerMail::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    return section == 0 ? static_cast<int64_t>(sortedMailboxes(account_).size()) : 0;
}

tv::TVTableViewCellPtr MailboxListViewControllerMail::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVIndexPath& indexPath) {
    auto cell = mailboxCell(table, indexPath);
    auto mailboxes = sortedMailboxes(account_);
    if (indexPath.row() >= 0 && static_cast<size_t>(indexPath.row()) < mailboxes.size()) {
        cell->textLabel()->setText(mailboxes[static_cast<size_t>(indexPath.row())]->displayName());
    }
    return cell;
}

// ---- MailboxPickerController ----

std::shared_ptr<MailboxPickerController> MailboxPickerController::initWithAccountsProvider(
    std::shared_ptr<MFAccountsProvider> accountsProvider) {
    auto picker = std::shared_ptr<MailboxPickerController>(new MailboxPickerController());
    picker->accountsProvider_ = std::move(accountsProvider);
    picker->setTitle(MFLocalizedString("MAILBOXES"));
    std::weak_ptr<MailboxPickerController> weak = picker;
    auto reload = [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->reloadAccounts();
    };
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(picker.get(), kMailApplicationFavoritesDidChange, nullptr, reload);
    center.addObserver(picker.get(), kMailApplicationFavoritesOrderDidChange, nullptr, reload);
    center.addObserver(picker.get(), kMailApplicationAccountsOrderDidChange, nullptr, reload);
    picker->reloadAccounts();
    return picker;
}

MailboxPickerController::MailboxPickerController()
    : MailboxListViewControllerBase(tv::TVTableViewStyle::Grouped), content_(MailboxContentViewController::init()) {}

MailboxPickerController::~MailboxPickerController() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }

void MailboxPickerController::reloadAccounts() {
    std::vector<mail::MailAccountRef> accounts;
    if (accountsProvider_) {
        accounts = accountsProvider_->orderedAccounts();
    } else {
        for (const auto& account : mail::MailAccount::mailAccounts()) {
            if (!account->isLocalAccount() && account->isActive()) accounts.push_back(account);
        }
    }
    accounts_ = accounts;
    auto favorites = FavoritesManager::sharedInstance();
    // The manager posts its change notification, which calls back here:
    // take the items afterwards.
    static thread_local bool reloading = false;
    if (!reloading) {
        reloading = true;
        favorites->reloadWithAccounts(accountsProvider_ ? accountsProvider_->mailAccounts() : mail::MailAccount::mailAccounts());
        reloading = false;
    }
    favorites_ = favorites->mailboxesCollection()->visibleItems();
    if (isViewLoaded()) tableView()->reloadData();
}

MailboxContentViewControllerRef MailboxPickerController::topMailboxContentViewController() const {
    if (auto nav = navigationController()) {
        const auto& stack = nav->viewControllers();
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (auto content = std::dynamic_pointer_cast<MailboxContentViewController>(*it)) return content;
        }
    }
    return content_;
}

void MailboxPickerController::viewDidLoad() { registerMailboxCell(*tableView()); }

int64_t MailboxPickerController::numberOfSectionsInTableView(tv::TVTableView&) {
    return 1 + static_cast<int64_t>(accounts_.size());
}

int64_t MailboxPickerController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    if (section == 0) return static_cast<int64_t>(favorites_.size());
    if (section < 0 || static_cast<size_t>(section) > accounts_.size()) return 0;
    return static_cast<int64_t>(mailboxesOfAccount(accounts_[static_cast<size_t>(section - 1)]).size());
}

std::optional<std::string> MailboxPickerController::tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) {
    if (section == 0) return std::nullopt;
    if (section < 0 || static_cast<size_t>(section) > accounts_.size()) return std::nullopt;
    return accounts_[static_cast<size_t>(section - 1)]->displayName();
}

tv::TVTableViewCellPtr MailboxPickerController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                             const tv::TVIndexPath& indexPath) {
    auto cell = mailboxCell(table, indexPath);
    auto row = indexPath.row();
    if (indexPath.section() == 0) {
        if (row >= 0 && static_cast<size_t>(row) < favorites_.size()) {
            const auto& item = favorites_[static_cast<size_t>(row)];
            cell->textLabel()->setText(item->displayName());
            // The formatted badge reads the library off the main thread; the row shows the bare count.
            auto unread = item->unreadCount();
            cell->detailTextLabel()->setText(unread ? std::to_string(unread) : std::string());
        }
    } else if (static_cast<size_t>(indexPath.section()) <= accounts_.size()) {
        auto mailboxes = mailboxesOfAccount(accounts_[static_cast<size_t>(indexPath.section() - 1)]);
        if (row >= 0 && static_cast<size_t>(row) < mailboxes.size()) {
            const auto& mailbox = mailboxes[static_cast<size_t>(row)];
            cell->textLabel()->setText(mailbox->displayName());
            auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
            auto library = account ? account->library() : mail::MFMailMessageLibrary::defaultInstance();
            auto unread = library->unreadCountForMailbox(*mailbox);
            cell->detailTextLabel()->setText(unread ? std::to_string(unread) : std::string());
        }
    }
    cell->setAccessoryType(tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

void MailboxPickerController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    if (indexPath.section() == 0) {
        selectFavoriteItemAtIndexPathAnimated(indexPath, true);
        return;
    }
    if (static_cast<size_t>(indexPath.section()) > accounts_.size()) return;
    auto mailboxes = mailboxesOfAccount(accounts_[static_cast<size_t>(indexPath.section() - 1)]);
    if (indexPath.row() < 0 || static_cast<size_t>(indexPath.row()) >= mailboxes.size()) return;
    selectMailboxItemAndPopToMailboxControllerAnimated(mailboxes[static_cast<size_t>(indexPath.row())], nullptr, false, true);
}

std::vector<mail::MFMailboxUidRef> MailboxPickerController::mailboxesOfAccount(const mail::MailAccountRef& account) const {
    return sortedMailboxes(account);
}

void MailboxPickerController::showMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes, const std::string& title,
                                            bool pop, bool animated) {
    content_->setMailboxesTitle(mailboxes, title);
    auto nav = navigationController();
    if (pop && nav) nav->popToViewControllerAnimated(sharedController(), animated);
    auto multi = multiColumn_.lock();
    if (multi && numVisibleColumns_ == 2) {
        multi->showContentViewControllerAnimated(content_, animated);
        return;
    }
    if (!nav) return;
    const auto& stack = nav->viewControllers();
    if (std::find(stack.begin(), stack.end(), content_) == stack.end()) nav->pushViewControllerAnimated(content_, animated);
}

void MailboxPickerController::dismissAndUnfocus() {
    if (auto content = topMailboxContentViewController()) content->dismissSearchResultsAnimated(false);
    setEditing(false);
    if (presentedViewController()) dismissViewControllerAnimatedCompletion(true);
}

void MailboxPickerController::prepareToDisplayMessageFromRelaytask() {
    auto nav = navigationController();
    if (nav) {
        nav->popToViewControllerAnimated(sharedController(), false);
        const auto& stack = nav->viewControllers();
        if (std::find(stack.begin(), stack.end(), content_) == stack.end()) nav->pushViewControllerAnimated(content_, false);
    }
    content_->dismissSearchResultsAnimated(false);
}

void MailboxPickerController::replaceMailboxContentWithViewControllerDeselectMailboxRowAnimated(
    const tv::TVViewControllerPtr& viewController, bool deselectMailboxRow, bool animated) {
    if (!viewController) return;
    auto multi = multiColumn_.lock();
    if (multi && numVisibleColumns_ == 2) {
        multi->showContentViewControllerAnimated(viewController, animated);
    } else if (auto nav = navigationController()) {
        nav->popToViewControllerAnimated(sharedController(), animated);
        nav->pushViewControllerAnimated(viewController, animated);
    }
    if (deselectMailboxRow && isViewLoaded()) {
        if (auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRowAtIndexPathAnimated(*selected, animated);
    }
}

void MailboxPickerController::selectAccountItemIndexPathAnimated(const mail::MailAccountRef& account,
                                                                 const FavoriteItemRef& item,
                                                                 const std::optional<tv::TVIndexPath>& indexPath,
                                                                 bool animated) {
    if (!account) {
        // No account to show: back to the list itself.
        if (auto nav = navigationController()) nav->popToViewControllerAnimated(sharedController(), animated);
        content_->setMailboxesTitle({}, MFLocalizedString("MAILBOXES"));
        selectedAccounts_.clear();
        return;
    }
    selectedAccounts_ = {account};
    auto list = MailboxListViewControllerMail::initWithAccount(account);
    if (auto nav = navigationController()) {
        nav->popToViewControllerAnimated(sharedController(), false);
        nav->pushViewControllerAnimated(list, animated);
    }
    if (item) FavoritesManager::sharedInstance()->setLastSelectedItem(item);
    (void)indexPath;
}

void MailboxPickerController::selectCombinedInboxWithFavoriteItemAnimated(const FavoriteItemRef& item, bool animated) {
    selectCombinedMailboxWithTypeItemAnimated(mail::kMFMailboxTypeInbox, item, animated);
}

void MailboxPickerController::selectCombinedMailboxWithTypeItemAnimated(int mailboxType, const FavoriteItemRef& item,
                                                                        bool animated) {
    selectedAccounts_ = accounts_;
    auto combined = FavoriteItem::itemForUnifiedMailboxType(mailboxType, accounts_);
    showMailboxes(combined->mailboxes(), combined->displayName(), true, animated);
    FavoritesManager::sharedInstance()->setLastSelectedItem(item ? item : combined);
}

bool MailboxPickerController::selectFavoriteItemAndPopToMailboxControllerAnimated(const FavoriteItemRef& item, bool pop,
                                                                                bool animated) {
    if (!item) return false;
    switch (item->type()) {
    case kFavoriteItemTypeUnifiedMailbox:
        selectCombinedMailboxWithTypeItemAnimated(item->unifiedMailboxType(), item, animated);
        return true;
    case kFavoriteItemTypeAccount:
        selectAccountItemIndexPathAnimated(item->account(), item, std::nullopt, animated);
        return true;
    default: {
        auto mailboxes = item->mailboxes();
        if (mailboxes.empty()) return false;
        selectedAccounts_ = item->account() ? std::vector<mail::MailAccountRef>{item->account()} : accounts_;
        showMailboxes(mailboxes, item->displayName(), pop, animated);
        FavoritesManager::sharedInstance()->setLastSelectedItem(item);
        return true;
    }
    }
}

bool MailboxPickerController::selectFavoriteItemAtIndexPathAnimated(const tv::TVIndexPath& indexPath, bool animated) {
    if (indexPath.section() != 0 || indexPath.row() < 0 || static_cast<size_t>(indexPath.row()) >= favorites_.size()) {
        return false;
    }
    return selectFavoriteItemAndPopToMailboxControllerAnimated(favorites_[static_cast<size_t>(indexPath.row())], false,
                                                               animated);
}

void MailboxPickerController::selectFavoriteItemForSourceTypeAndPopToMailboxControllerAnimated(int64_t sourceType, bool pop,
                                                                                             bool animated) {
    if (sourceType == 0) {
        selectCombinedInboxWithFavoriteItemAnimated(nullptr, animated);
        return;
    }
    for (const auto& item : favorites_) {
        if (item->type() == kFavoriteItemTypeSmartMailbox && item->sourceType() == static_cast<uint64_t>(sourceType)) {
            selectFavoriteItemAndPopToMailboxControllerAnimated(item, pop, animated);
            return;
        }
    }
}

void MailboxPickerController::selectMailboxItemAndPopToMailboxControllerAnimated(const mail::MFMailboxUidRef& mailbox,
                                                                                 const FavoriteItemRef& item, bool pop,
                                                                                 bool animated) {
    MF_PARAMETER_ASSERT(mailbox);
    // The mailbox editor of edit mode is not built: editing selects nothing.
    if (isEditing()) return;
    selectedMailbox_ = mailbox;
    auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    selectedAccounts_ = account ? std::vector<mail::MailAccountRef>{account} : std::vector<mail::MailAccountRef>{};
    std::string title = mailbox->displayName();
    showMailboxes({mailbox}, title, pop, animated);
    if (item) FavoritesManager::sharedInstance()->setLastSelectedItem(item);
}

void MailboxPickerController::showVIPSettingsAnimated(bool) { showingVIPSettings_ = true; }

int64_t MailboxPickerController::propagateChangeDownwards(const std::string&) { return kMFPropagateChangeKeep; }

} // namespace tessel::quillon
