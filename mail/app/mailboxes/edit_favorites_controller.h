// The favourites editor: the screen on which the user chooses which
// mailboxes are favourites. With one displayed account it lists that
// account's mailboxes with a check mark on each favourite; with several it
// lists the accounts with their counts and pushes one account's picker. It
// writes nothing itself: its delegate reads the two item lists when it
// finishes and hands them to the favourites manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/mailboxes/account_list_controller.h"
#include "mail/app/mailboxes/favorite_item.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class EditFavoritesController;

class EditFavoritesControllerDelegate {
public:
    virtual ~EditFavoritesControllerDelegate() = default;
    virtual void editFavoritesControllerDidFinish(EditFavoritesController& editor) = 0;
};

class EditFavoritesController : public tv::TVTableViewController,
                                public AccountFavoritesPickerControllerDelegate,
                                public MailboxUtilsClient {
public:
    static constexpr const char* kMailboxesReuseIdentifier = "MailReuseFavorites_Mailboxes";
    static constexpr const char* kAccountsReuseIdentifier = "MailReuseFavorites_Accounts";

    // Main thread only.
    static std::shared_ptr<EditFavoritesController> initWithAccountsProvider(const std::shared_ptr<MFAccountsProvider>& provider);
    EditFavoritesController();
    std::string className() const override { return "EditFavoritesController"; }

    // The smart and unified mailbox items, as found; never changed.
    const std::vector<FavoriteItemRef>& selectedSmartMailboxes() const { return selectedSmartMailboxes_; }
    // The mailbox items, changed by toggling.
    const std::vector<FavoriteItemRef>& selectedFavoriteMailboxes() const { return selectedFavoriteMailboxes_; }
    bool isSingleAccount() const { return isSingleAccount_; }
    const std::vector<mail::MailAccountRef>& sortedAccounts() const { return sortedAccounts_; }
    const std::vector<mail::MFMailboxUidRef>& sortedMailboxes() const { return sortedMailboxes_; }
    std::shared_ptr<EditFavoritesControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<EditFavoritesControllerDelegate>& d) { delegate_ = d; }
    bool shouldAutorotate() const override;
    ~EditFavoritesController() override;
    // The text-size setting changed.
    void contentSizeCategoryChanged();

    // AccountFavoritesPickerControllerDelegate.
    bool selectedStateForMailbox(const mail::MFMailboxUidRef& mailbox) override;
    bool toggleAndReturnSelectedStateForMailbox(const mail::MFMailboxUidRef& mailbox) override;
    void didFinish() override;

    // MailboxUtilsClient.
    bool shouldHideInbox() override { return true; }
    bool shouldHideNotesForAccount(const mail::MailAccountRef& account) override;
    void shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef&) override {}

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

private:
    void setUp(const std::shared_ptr<MFAccountsProvider>& provider);
    size_t favoriteCountForAccount(const mail::MailAccountRef& account) const;

    std::vector<FavoriteItemRef> selectedSmartMailboxes_;
    std::vector<FavoriteItemRef> selectedFavoriteMailboxes_;
    bool isSingleAccount_ = true;
    std::weak_ptr<EditFavoritesControllerDelegate> delegate_;
    std::vector<mail::MailAccountRef> sortedAccounts_;
    std::vector<mail::MFMailboxUidRef> sortedMailboxes_;
};

} // namespace tessel::quillon
