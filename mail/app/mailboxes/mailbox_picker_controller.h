// The mailbox list: the favourites (the unified inbox and each account's
// inbox), then one section per displayed account with its mailboxes.
// Selecting a row shows that mailbox's messages in the message list the
// picker owns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {
class TVMultiColumnViewController;
}

namespace tessel::quillon {

// The base of the mailbox lists.
class MailboxListViewControllerBase : public tv::TVTableViewController {
public:
    using tv::TVTableViewController::TVTableViewController;
    std::string className() const override { return "MailboxListViewControllerBase"; }
    // Selects the mailbox and shows its messages.
    virtual void setSelectedMailbox(const mail::MFMailboxUidRef& mailbox);
    const mail::MFMailboxUidRef& selectedMailbox() const { return selectedMailbox_; }

protected:
    mail::MFMailboxUidRef selectedMailbox_;
};

// The mailboxes of one account.
class MailboxListViewControllerMail : public MailboxListViewControllerBase {
public:
    static std::shared_ptr<MailboxListViewControllerMail> initWithAccount(mail::MailAccountRef account);
    std::string className() const override { return "MailboxListViewControllerMail"; }
    const mail::MailAccountRef& account() const { return account_; }
    int64_t propagateChangeDownwards(const std::string& userDefaultKey);

    void viewDidLoad() override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;

private:
    MailboxListViewControllerMail() : MailboxListViewControllerBase(tv::TVTableViewStyle::Grouped) {}
    mail::MailAccountRef account_;
};

class MailboxPickerController : public MailboxListViewControllerBase {
public:
    static std::shared_ptr<MailboxPickerController> initWithAccountsProvider(
        std::shared_ptr<MFAccountsProvider> accountsProvider);
    ~MailboxPickerController() override;
    std::string className() const override { return "MailboxPickerController"; }

    const std::shared_ptr<MFAccountsProvider>& accountsProvider() const { return accountsProvider_; }
    tv::TVTableViewPtr tableView() { return TVTableViewController::tableView(); }
    MailboxContentViewControllerRef mailboxContentViewController() const { return content_; }
    MailboxContentViewControllerRef topMailboxContentViewController() const;
    // The accounts shown, in order.
    std::vector<mail::MailAccountRef> displayedAccounts() const { return accounts_; }
    // The accounts whose messages the message list shows.
    const std::vector<mail::MailAccountRef>& selectedAccounts() const { return selectedAccounts_; }
    // Reads the accounts and favourites again.
    void reloadAccounts();

    void dismissAndUnfocus();
    bool isEditing() const { return TVViewController::isEditing(); }
    void setEditing(bool editing) { setEditingAnimated(editing, false); }
    void prepareToDisplayMessageFromRelaytask();
    void replaceMailboxContentWithViewControllerDeselectMailboxRowAnimated(const tv::TVViewControllerPtr& viewController,
                                                                           bool deselectMailboxRow, bool animated);
    void selectAccountItemIndexPathAnimated(const mail::MailAccountRef& account, const FavoriteItemRef& item,
                                            const std::optional<tv::TVIndexPath>& indexPath, bool animated);
    void selectCombinedInboxWithFavoriteItemAnimated(const FavoriteItemRef& item, bool animated);
    void selectCombinedMailboxWithTypeItemAnimated(int mailboxType, const FavoriteItemRef& item, bool animated);
    bool selectFavoriteItemAndPopToMailboxControllerAnimated(const FavoriteItemRef& item, bool pop, bool animated);
    bool selectFavoriteItemAtIndexPathAnimated(const tv::TVIndexPath& indexPath, bool animated);
    void selectFavoriteItemForSourceTypeAndPopToMailboxControllerAnimated(int64_t sourceType, bool pop, bool animated);
    void selectMailboxItemAndPopToMailboxControllerAnimated(const mail::MFMailboxUidRef& mailbox,
                                                            const FavoriteItemRef& item, bool pop, bool animated);
    void selectMailboxItemAnimated(const mail::MFMailboxUidRef& mailbox, const FavoriteItemRef& item, bool animated) {
        selectMailboxItemAndPopToMailboxControllerAnimated(mailbox, item, true, animated);
    }
    void setSelectedMailbox(const mail::MFMailboxUidRef& mailbox) override { selectMailboxItemAnimated(mailbox, nullptr, false); }
    // Not retained.
    void setMultiColumnViewController(const std::shared_ptr<tv::TVMultiColumnViewController>& controller) {
        multiColumn_ = controller;
    }
    void setNumVisibleColumns(uint64_t columns) { numVisibleColumns_ = columns; }
    uint64_t numVisibleColumns() const { return numVisibleColumns_; }
    void showVIPSettingsAnimated(bool animated);
    int64_t propagateChangeDownwards(const std::string& userDefaultKey);

    // TouchViews.
    void viewDidLoad() override;
    int64_t numberOfSectionsInTableView(tv::TVTableView&) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;

private:
    MailboxPickerController();
    // Shows these mailboxes in the message list, pushing it when needed.
    void showMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes, const std::string& title, bool pop,
                       bool animated);
    std::vector<mail::MFMailboxUidRef> mailboxesOfAccount(const mail::MailAccountRef& account) const;

    std::shared_ptr<MFAccountsProvider> accountsProvider_;
    MailboxContentViewControllerRef content_;
    std::vector<mail::MailAccountRef> accounts_;
    std::vector<mail::MailAccountRef> selectedAccounts_;
    std::vector<FavoriteItemRef> favorites_;
    std::weak_ptr<tv::TVMultiColumnViewController> multiColumn_;
    uint64_t numVisibleColumns_ = 1;
    bool showingVIPSettings_ = false;
};
using MailboxPickerControllerRef = std::shared_ptr<MailboxPickerController>;

} // namespace tessel::quillon
