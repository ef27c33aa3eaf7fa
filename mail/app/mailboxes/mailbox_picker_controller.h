// The application's primary column: one section per visible favourites
// collection (the mailboxes collection, the outbox while mail waits, the
// accounts), each row a favourite item drawn as a MailboxTableCell. The
// picker owns the application's one message list; a tapped row asks its
// item to act, and the item calls back one of the selection operations
// here, which load the chosen mailboxes into the message list and bring it
// on screen in the next column or by a push.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/edit_favorites_controller.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_editing_controller.h"
#include "mail/app/mailboxes/mailbox_list_view_controller.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "platform/touchviews/tv_drop.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {
class TVMultiColumnViewController;
}

namespace tessel::quillon {

class MailboxTableCell;

class MailboxPickerController : public tv::TVTableViewController,
                                public FavoriteItemSelectionTarget,
                                public MailStatusBarDelegate,
                                public EditFavoritesControllerDelegate,
                                public MailboxEditingControllerDelegate,
                                public tv::TVTableViewDropDelegate {
public:
    static std::shared_ptr<MailboxPickerController> initWithAccountsProvider(
        std::shared_ptr<MFAccountsProvider> accountsProvider);
    ~MailboxPickerController() override;
    std::string className() const override { return "MailboxPickerController"; }

    const std::shared_ptr<MFAccountsProvider>& accountsProvider() const { return accountsProvider_; }
    void setAccountsProvider(std::shared_ptr<MFAccountsProvider> provider) { accountsProvider_ = std::move(provider); }
    tv::TVTableViewPtr tableView() { return TVTableViewController::tableView(); }
    MailboxContentViewControllerRef mailboxContentViewController();
    void setMailboxContentViewController(MailboxContentViewControllerRef list) { content_ = std::move(list); }
    MailboxContentViewControllerRef topMailboxContentViewController();
    // The displayed accounts, in the user's order.
    std::vector<mail::MailAccountRef> displayedAccounts() const;
    bool containsMultipleAccounts() const { return displayedAccounts().size() > 1; }
    // The application's selected accounts as this picker last set them.
    const std::vector<mail::MailAccountRef>& selectedAccounts() const { return selectedAccounts_; }
    // The mailbox the message list was last given alone, none for combined ones.
    const mail::MFMailboxUidRef& selectedMailbox() const { return selectedMailbox_; }

    // ---- Selection target (favourite items call these) ----
    void selectMailboxItemAndPopToMailboxControllerAnimated(const mail::MFMailboxUidRef& mailbox,
                                                            const FavoriteItemRef& item, bool pop, bool animated);
    void selectMailboxItemAnimated(const mail::MFMailboxUidRef& mailbox, const FavoriteItemRef& item,
                                   bool animated) override {
        selectMailboxItemAndPopToMailboxControllerAnimated(mailbox, item, true, animated);
    }
    void selectCombinedMailboxWithTypeItemAnimated(int mailboxType, const FavoriteItemRef& item, bool animated) override;
    void selectCombinedInboxWithFavoriteItemAnimated(const FavoriteItemRef& item, bool animated) override {
        selectCombinedMailboxWithTypeItemAnimated(mail::kMFMailboxTypeInbox, item, animated);
    }
    void selectAccountItemIndexPathAnimated(const mail::MailAccountRef& account, const FavoriteItemRef& item,
                                            const std::optional<tv::TVIndexPath>& indexPath, bool animated) override;
    void showVIPSettingsAnimated(bool animated) override;

    // ---- The application's selection entry points ----
    bool selectFavoriteItemAndPopToMailboxControllerAnimated(const FavoriteItemRef& item, bool pop, bool animated);
    void selectFavoriteItemForSourceTypeAndPopToMailboxControllerAnimated(int64_t sourceType, bool pop, bool animated);
    bool selectFavoriteItemAtIndexPathAnimated(const tv::TVIndexPath& indexPath, bool animated);
    void replaceMailboxContentWithViewControllerDeselectMailboxRowAnimated(const tv::TVViewControllerPtr& viewController,
                                                                           bool deselectMailboxRow, bool animated);
    void dismissAndUnfocus();
    void prepareToDisplayMessageFromRelaytask();
    int64_t propagateChangeDownwards(const std::string& userDefaultKey);
    // Not retained.
    void setMultiColumnViewController(const std::shared_ptr<tv::TVMultiColumnViewController>& controller) {
        multiColumn_ = controller;
    }
    void setNumVisibleColumns(uint64_t columns);
    uint64_t numVisibleColumns() const { return numVisibleColumns_; }
    // Highlights the last selected item's row (makes one when there is none).
    void updateMailboxSelectionAnimated(bool animated);

    bool isEditing() const { return TVViewController::isEditing(); }
    void setEditing(bool editing) { setEditingAnimated(editing, false); }
    bool showingVIPSettings() const { return showingVIPSettings_; }
    void setShowingVIPSettings(bool s) { showingVIPSettings_ = s; }
    bool showingFavoritesEditor() const { return showingFavoritesEditor_; }
    void setShowingFavoritesEditor(bool s) { showingFavoritesEditor_ = s; }
    bool showingAddButton() const { return showingAddButton_; }
    bool nextTableViewUpdateRequiresReload() const { return nextTableViewUpdateRequiresReload_; }

    // Main thread only.
    bool isRefreshing() const;
    void setIsRefreshing(bool refreshing);
    void updateIsRefreshing();
    void pulledToRefresh();
    const std::vector<std::shared_ptr<tv::TVBarButtonItem>>& toolbarItems();
    // The compose button the toolbar ends with while the application's
    // split view is collapsed; made on first use.
    tv::TVBarButtonItemPtr composeButton();
    // Shows toolbarItems() in the navigation controller's toolbar while the
    // picker is its top view controller (TouchViews keeps no items per
    // controller).
    void updateToolbarItemsAnimated(bool animated);

    // ---- Edit mode (mailbox_picker_editing.cpp) ----
    // The mailboxes collection lists all its items with check marks, ends
    // with the add-mailbox row, and the accounts collection may show more.
    void setEditingAnimated(bool editing, bool animated) override;
    bool isAddMailboxRow(const tv::TVIndexPath& indexPath);
    // The platform's editing styles: 3 multi-selection (check circles), 1 delete, 0 none.
    int64_t editingStyleForRowAtIndexPath(const tv::TVIndexPath& indexPath);
    bool shouldIndentWhileEditingRowAtIndexPath(const tv::TVIndexPath& indexPath);
    bool canMoveRowAtIndexPath(const tv::TVIndexPath& indexPath);
    tv::TVIndexPath targetIndexPathForMoveFromRowAtIndexPath(const tv::TVIndexPath& source, const tv::TVIndexPath& proposed);
    void moveRowAtIndexPathToIndexPath(const tv::TVIndexPath& from, const tv::TVIndexPath& to);
    void commitEditingStyleForRowAtIndexPath(int64_t style, const tv::TVIndexPath& indexPath);
    std::optional<tv::TVIndexPath> tableViewWillDeselectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void tableViewDidDeselectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void newMailboxClicked();
    void presentMailboxEditControllerForAccountMailboxAnimated(mail::MailAccountRef account, const mail::MFMailboxUidRef& mailbox,
                                                               bool animated);
    void addFavoriteButtonClicked();
    void presentViewControllerOverCurrentContextAnimated(const tv::TVViewControllerPtr& viewController, bool animated);
    void editFavoritesControllerDidFinish(EditFavoritesController& editor) override;
    void mailboxEditingControllerDidFinish(MailboxEditingController& editor) override;
    const std::vector<std::shared_ptr<tv::TVBarButtonItem>>& editingToolbarItems();

    // ---- Dropping messages on a row (mailbox_picker_editing.cpp) ----
    // A drag is of messages when every item carries a move of messages.
    static bool dragItemsAreAllMessages(const std::vector<tv::TVDragItemPtr>& items);
    void tableViewDropSessionDidEnter(tv::TVTableView& table, tv::TVDropSession& session) override;
    void tableViewDropSessionDidExit(tv::TVTableView& table, tv::TVDropSession& session) override;
    tv::TVTableViewDropProposal tableViewDropSessionDidUpdateWithDestinationIndexPath(
        tv::TVTableView& table, const tv::TVDropSession& session, const std::optional<tv::TVIndexPath>& destination) override;
    // The data owner of the drop: 3 shared, 2 managed account, 1 unmanaged one.
    int64_t tableViewDataOwnerForDropSessionWithDestinationIndexPath(tv::TVTableView& table, const tv::TVDropSession& session,
                                                                     const std::optional<tv::TVIndexPath>& destination) override;
    void tableViewPerformDropWithCoordinator(tv::TVTableView& table, tv::TVTableViewDropCoordinator& coordinator) override;
    bool tableViewShouldSpringLoadRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) override;

    // MailStatusBarDelegate.
    bool shouldShowSubtitle() override { return false; }
    std::optional<uint64_t> badgeCount() override { return std::nullopt; }
    std::string mailboxQualifier() override;

    // The text-size setting changed.
    void contentSizeCategoryChanged();
    // Edit / Done, the right button of the navigation item.
    tv::TVBarButtonItemPtr editButtonItem();

    // TouchViews.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    int64_t numberOfSectionsInTableView(tv::TVTableView&) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    std::optional<tv::TVIndexPath> tableViewWillSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;

private:
    MailboxPickerController();
    void observeNotifications();
    void favoritesDidChange(const gnd::GndNotification& notification);
    void reloadRowsAtIndexPaths(const std::vector<tv::TVIndexPath>& paths);
    void reloadSharedMailboxRow(uint64_t sourceType);
    // Exposure of the smart mailboxes the mailboxes collection shows (1 while
    // the picker is on screen: they count their badges).
    void updateSharedMailboxesExposure(int32_t exposure);
    void invalidateSharedMailboxIconAndReload(uint64_t sourceType);
    bool selectFavoriteItemIndexPathAnimated(FavoriteItemRef item, std::optional<tv::TVIndexPath> indexPath, bool animated);
    void showMessageListPopAnimated(bool pop, bool animated);
    void popToPickerAnimated(bool animated);
    void setApplicationSelectedAccounts(std::vector<mail::MailAccountRef> accounts);
    void forceFetchMailboxListsOfDisplayedAccounts();
    tv::TVTableViewCellPtr addMailboxCell();
    void selectRowsOfSelectedItemsAndUpdateCheckmarkColor();
    void updateCheckmarkColor();
    void applyRowSettings(MailboxTableCell& cell, const FavoritesCollection& collection, FavoriteItem& item,
                          const tv::TVIndexPath& indexPath);

    std::shared_ptr<MFAccountsProvider> accountsProvider_;
    MailboxContentViewControllerRef content_;
    std::vector<mail::MailAccountRef> selectedAccounts_;
    mail::MFMailboxUidRef selectedMailbox_;
    std::weak_ptr<tv::TVMultiColumnViewController> multiColumn_;
    std::vector<std::shared_ptr<tv::TVBarButtonItem>> defaultToolbarItems_;
    tv::TVPoint savedContentOffset_{0, 0};
    uint64_t numVisibleColumns_ = 1;
    bool viewIsVisible_ = false;
    MailboxRefreshLatch refresh_;
    bool observingFavoritesManagerChanges_ = false;
    bool showingVIPSettings_ = false;
    bool showingFavoritesEditor_ = false;
    bool showingAddButton_ = false;
    bool nextTableViewUpdateRequiresReload_ = false;
    bool appearedBefore_ = false;
    std::vector<std::shared_ptr<tv::TVBarButtonItem>> editingToolbarItems_;
    tv::TVBarButtonItemPtr composeButton_;
    tv::TVBarButtonItemPtr editButtonItem_;
};
using MailboxPickerControllerRef = std::shared_ptr<MailboxPickerController>;

} // namespace tessel::quillon
