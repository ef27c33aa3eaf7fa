// Three small pieces of the mailbox screens: the list of accounts the move
// picker puts under its mailbox list (accounts that may not take the
// messages show but cannot be picked), the checked list of one account's
// mailboxes the favourites editor pushes, and the underlined link button a
// settings screen shows as its footer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class AccountListController;

class AccountListControllerDelegate {
public:
    virtual ~AccountListControllerDelegate() = default;
    virtual void accountListDidSelectAccount(AccountListController& list, const mail::MailAccountRef& account) = 0;
    virtual void accountListDidCancel(AccountListController& list, bool animated) = 0;
};

class AccountListController : public tv::TVTableViewController, public MFViewControllerAdditions {
public:
    static constexpr const char* kReuseIdentifier = "AccountListTableCell";
    static std::shared_ptr<AccountListController> init();
    AccountListController();
    std::string className() const override { return "AccountListController"; }

    // The application's accounts in the user's order, read each time.
    std::vector<mail::MailAccountRef> accounts() const;
    bool containsMultipleAccounts() const { return accounts().size() > 1; }

    // Not owned.
    AccountListControllerDelegate* accountListDelegate() const { return delegate_; }
    void setAccountListDelegate(AccountListControllerDelegate* d) { delegate_ = d; }
    const mail::MailAccountRef& selectedAccount() const { return selectedAccount_; }
    void setSelectedAccount(mail::MailAccountRef a) { selectedAccount_ = std::move(a); }
    const std::set<mail::MailAccountRef>& disabledAccounts() const { return disabledAccounts_; }
    void setDisabledAccounts(std::set<mail::MailAccountRef> a) { disabledAccounts_ = std::move(a); }
    int64_t numVisibleColumns() const { return numVisibleColumns_; }
    void setNumVisibleColumns(int64_t n) { numVisibleColumns_ = n; }

    // The on-device account is never reported.
    void selectAccountMailbox(const mail::MailAccountRef& account, const mail::MFMailboxUidRef& mailbox);
    void cancelButtonClicked();
    bool canDismiss() override { return false; }
    bool shouldAutorotate() const override;
    const std::vector<tv::TVBarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
    std::vector<tv::TVBarButtonItemPtr> mf_toolbarItems() const override { return toolbarItems_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVIndexPath> tableViewWillSelectRowAtIndexPath(tv::TVTableView& tableView,
                                                                     const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

protected:
    // The application's answer (yes without an application object).
    virtual bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) const;

private:
    AccountListControllerDelegate* delegate_ = nullptr;
    mail::MailAccountRef selectedAccount_;
    std::set<mail::MailAccountRef> disabledAccounts_;
    int64_t numVisibleColumns_ = 0;
    std::vector<tv::TVBarButtonItemPtr> toolbarItems_;
};

class AccountFavoritesPickerControllerDelegate {
public:
    virtual ~AccountFavoritesPickerControllerDelegate() = default;
    virtual bool selectedStateForMailbox(const mail::MFMailboxUidRef& mailbox) = 0;
    virtual bool toggleAndReturnSelectedStateForMailbox(const mail::MFMailboxUidRef& mailbox) = 0;
    virtual void didFinish() = 0;
};

// One account's mailboxes, each checked when it is a chosen favourite.
class AccountFavoritesPickerController : public MailboxListViewControllerBase {
public:
    static constexpr const char* kReuseIdentifier = "AccountFavoritesPickerControllerReuseCell";
    static std::shared_ptr<AccountFavoritesPickerController> create();
    std::string className() const override { return "AccountFavoritesPickerController"; }

    std::shared_ptr<AccountFavoritesPickerControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AccountFavoritesPickerControllerDelegate>& d) { delegate_ = d; }
    int64_t tableViewStyle() const { return 1; }
    bool shouldAutorotate() const override;

    mail::MFMailboxUidRef mailboxForIndexPath(const std::optional<tv::TVIndexPath>& indexPath) const override;
    std::optional<tv::TVIndexPath> indexPathForMailbox(const mail::MFMailboxUidRef& mailbox) const override;

    // MailboxUtilsClient.
    bool shouldHideInbox() override { return true; }
    bool shouldHideNotesForAccount(const mail::MailAccountRef& account) override;
    void shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef&) override {}

    void viewWillAppear(bool animated) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

protected:
    AccountFavoritesPickerController();
    std::vector<mail::MFMailboxUidRef> ntsMailboxesForAccount(const mail::MailAccountRef& account) override;

private:
    std::weak_ptr<AccountFavoritesPickerControllerDelegate> delegate_;
};

// The underlined link button of the account settings footer.
class AccountLinkButton : public tv::TVButton {
public:
    explicit AccountLinkButton(const tv::TVRect& frame);
    std::string className() const override { return "AccountLinkButton"; }
    tv::TVColor titleColorForState(uint32_t state) const;
    tv::TVColor titleShadowColorForState(uint32_t state) const;
    tv::TVSize titleShadowOffset() const { return {0, 1}; }
    void setHighlighted(bool highlighted) override;
    // What the button draws, in its own coordinates: the pressed background
    // (highlighted only) and the two underline strokes below the title.
    struct Stroke {
        tv::TVRect rect;
        tv::TVColor color;
    };
    std::optional<tv::TVRect> highlightFill() const;
    std::vector<Stroke> underline() const;
    bool needsRedraw() const { return needsRedraw_; }

private:
    bool needsRedraw_ = false;
};

// A settings specifier as the settings screens hand it over: its properties.
using AccountSettingsSpecifier = std::map<std::string, std::string>;

class AccountLinkButtonView : public tv::TVView {
public:
    static std::shared_ptr<AccountLinkButtonView> initWithSpecifier(const AccountSettingsSpecifier& specifier);
    AccountLinkButtonView() = default;
    std::string className() const override { return "AccountLinkButtonView"; }
    const std::shared_ptr<AccountLinkButton>& linkButton() const { return linkButton_; }
    const std::optional<std::string>& helpURL() const { return helpURL_; }
    double preferredHeightForWidth(double width) const { (void)width; return height_; }
    // The button's action: opens the help address, when there is one.
    void goToAccountURL();
    void layoutSubviews() override;

private:
    std::shared_ptr<AccountLinkButton> linkButton_;
    std::optional<std::string> helpURL_;
    float height_ = 150;
};

} // namespace tessel::quillon
