// The mailboxes of one account as a single-section table: the special
// mailboxes on top, then the folders indented by level, each a
// MailboxTableCell with its live unread count, pending mailbox edits
// applied. Tapping a mailbox opens its message list; in edit mode tapping a
// folder opens the mailbox editor. With a selection target (the move
// picker) the chosen mailbox goes to the target instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/mailbox_editing_controller.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

// Asks the account's server for its mailbox list on the shared invocation
// queue (the fetch blocks); the engine announces a changed listing. Nothing
// for an account without a server list.
void forceFetchMailboxList(const mail::MailAccountRef& account);

// Posted by the engine with the mailbox whose children changed as object
// (null: the whole listing); "OldChildren" and "NewChildren" in the user info.
inline constexpr const char* kAccountMailboxListingDidChange = "AccountMailboxListingDidChange";
inline constexpr const char* kAccountMailboxListingOldChildrenKey = "OldChildren";
inline constexpr const char* kAccountMailboxListingNewChildrenKey = "NewChildren";
inline constexpr const char* kMailboxCellReuseIdentifier = "MailboxCellReuse";

class MailboxListViewControllerBase;

// The pull-to-refresh latch of the mailbox screens: only a pull sets it,
// only the status bar's state clears it. Main thread only.
class MailboxRefreshLatch {
public:
    bool isRefreshing() const;
    // A change to true is ignored.
    void setIsRefreshing(bool refreshing);
    // Sets the latch, runs `update` on the next main-queue turn and lets
    // the application fetch now.
    void pulledToRefresh(const void* sender, std::function<void()> update);
    // While the screen shows: `update` on the main queue at each state change
    // of the shared status bar.
    void followStatusBar(std::function<void()> update);
    void stopFollowingStatusBar();
    ~MailboxRefreshLatch() { stopFollowingStatusBar(); }

    // Gives the table its pull-to-refresh control; a pull shows the spinner
    // and runs `pulled` (the screen's pulledToRefresh).
    static void installRefreshControl(tv::TVTableView& table, std::function<void()> pulled);
    // Ends the table's spinner (the table may be none: the view is not loaded).
    static void endRefreshControl(const tv::TVTableViewPtr& table);

private:
    bool refreshing_ = false;
    std::optional<gnd::GndObserverToken> statusBarObserver_;
};

// The Edit / Done item of a mailbox screen: a press toggles its editing.
tv::TVBarButtonItemPtr mailboxScreenEditButtonItem(const std::shared_ptr<tv::TVViewController>& screen);
// Retitles the item for the editing state (Done while editing).
void updateMailboxScreenEditButtonItem(tv::TVBarButtonItem& item, bool editing);

// Puts a mailbox screen's toolbar items on its navigation controller's bar
// while the screen is the top view controller there (TouchViews keeps no
// items per controller); a hidden bar stays hidden. True when they were put.
bool showMailboxScreenToolbarItems(tv::TVViewController& screen, const std::vector<tv::TVBarButtonItemPtr>& items,
                                   bool animated);

// Who is told of a chosen mailbox instead of opening it.
class MailboxListSelectionTarget {
public:
    virtual ~MailboxListSelectionTarget() = default;
    virtual void mailboxListDidSelectMailbox(MailboxListViewControllerBase& list, const mail::MFMailboxUidRef& mailbox) = 0;
};

// What a list shows and whom it tells; holds the target strongly.
class MailboxListViewingContext {
public:
    const mail::MailAccountRef& account() const { return account_; }
    void setAccount(mail::MailAccountRef account) { account_ = std::move(account); }
    const std::shared_ptr<MailboxListSelectionTarget>& selectionTarget() const { return selectionTarget_; }
    void setSelectionTarget(std::shared_ptr<MailboxListSelectionTarget> target) { selectionTarget_ = std::move(target); }

private:
    mail::MailAccountRef account_;
    std::shared_ptr<MailboxListSelectionTarget> selectionTarget_;
};

class MailboxListViewControllerBase : public tv::TVTableViewController, public MailboxUtilsClient {
public:
    ~MailboxListViewControllerBase() override;
    std::string className() const override { return "MailboxListViewControllerBase"; }

    void setViewingContext(const MailboxListViewingContext& context);
    const mail::MailAccountRef& account() const { return account_; }
    virtual void setAccount(const mail::MailAccountRef& account);

    const mail::MFMailboxUidRef& selectedMailbox() const { return selectedMailbox_; }
    virtual void setSelectedMailbox(const mail::MFMailboxUidRef& mailbox) { setSelectedMailboxAnimated(mailbox, false); }
    void setSelectedMailboxAnimated(const mail::MFMailboxUidRef& mailbox, bool animated) {
        setSelectedMailboxForceChangeAnimated(mailbox, false, animated);
    }
    void setSelectedMailboxForceChangeAnimated(const mail::MFMailboxUidRef& mailbox, bool force, bool animated);
    virtual void didSelectMailboxChangedAnimated(const mail::MFMailboxUidRef& mailbox, bool changed, bool animated);

    const std::vector<mail::MFMailboxUidRef>& sortedMailboxes() const { return sortedMailboxes_; }
    virtual mail::MFMailboxUidRef mailboxForIndexPath(const std::optional<tv::TVIndexPath>& indexPath) const = 0;
    virtual std::optional<tv::TVIndexPath> indexPathForMailbox(const mail::MFMailboxUidRef& mailbox) const = 0;
    std::optional<tv::TVIndexPath> indexPathForSelection() const { return indexPathForMailbox(selectedMailbox_); }

    // Loads on the main thread (at once when already there).
    void loadMailboxes(bool force);
    void loadMailboxesAfterMailboxListingChanged() { loadMailboxes(true); }
    // Main thread only. Unforced loads happen at most once per 5 seconds
    // over all lists together.
    void loadMailboxesForcibly(bool force);
    bool isLoadingMailboxes() const { return loadingMailboxes_; }
    void popToMailboxListViewController();
    void setPreventNextScrollbarFlash() { preventNextScrollbarFlash_ = true; }
    double defaultRowHeight() const { return 44; }
    // Forgets when any list last loaded (tests).
    static void resetLoadThrottleForTesting();

    // MailboxUtilsClient.
    bool shouldHideInbox() override { return false; }
    bool shouldHideNotesForAccount(const mail::MailAccountRef&) override { return false; }
    void shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef&) override {}

    // TouchViews.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override {
        return static_cast<int64_t>(sortedMailboxes_.size());
    }
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) override;

protected:
    explicit MailboxListViewControllerBase(tv::TVTableViewStyle style);
    // Observations need the shared object; creators call this once.
    virtual void init();
    virtual std::vector<mail::MFMailboxUidRef> ntsMailboxesForAccount(const mail::MailAccountRef& account) = 0;
    virtual void loadExtraMailboxes() {}
    virtual void viewWillFirstAppear(bool animated);
    virtual void viewWillReappear(bool animated);
    virtual void mailboxListingChanged(const gnd::GndNotification& notification);
    std::shared_ptr<MailboxUtilsClient> utilsClient() {
        return std::shared_ptr<MailboxUtilsClient>(sharedController(), static_cast<MailboxUtilsClient*>(this));
    }
    void queueFetchMailboxList();
    // Runs `work` on the main thread with this list still alive.
    void onMainThread(std::function<void(MailboxListViewControllerBase&)> work);

    mail::MailAccountRef account_;
    mail::MFMailboxUidRef selectedMailbox_;
    std::vector<mail::MFMailboxUidRef> sortedMailboxes_;
    std::weak_ptr<MailboxListSelectionTarget> mailboxSelectionTarget_;
    bool loadingMailboxes_ = false;
    bool preventNextScrollbarFlash_ = false;
    bool interactiveTransitionWasCancelled_ = false;
    bool appearedBefore_ = false;
    uint64_t listingReloadGeneration_ = 0;
};

class MailboxListViewControllerMail : public MailboxListViewControllerBase,
                                      public MailStatusBarDelegate,
                                      public MailboxEditingControllerDelegate {
public:
    static std::shared_ptr<MailboxListViewControllerMail> create();
    // The shell's older entry: a list of one account.
    static std::shared_ptr<MailboxListViewControllerMail> initWithAccount(mail::MailAccountRef account);
    std::string className() const override { return "MailboxListViewControllerMail"; }

    MailboxContentViewControllerRef mailboxContentViewController();
    void setAccount(const mail::MailAccountRef& account) override;
    void updateTitle();

    mail::MFMailboxUidRef mailboxForIndexPath(const std::optional<tv::TVIndexPath>& indexPath) const override;
    std::optional<tv::TVIndexPath> indexPathForMailbox(const mail::MFMailboxUidRef& mailbox) const override;
    tv::TVTableViewCellPtr cellForMailbox(const mail::MFMailboxUidRef& mailbox);
    // The disabled sets only grow.
    void disableMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    void disableMailboxTypes(const std::set<int>& types);
    void setShowsDisclosure(bool shows) { showsDisclosure_ = shows; }
    void setShowsRefreshControl(bool shows) { showRefreshControl_ = shows; }
    uint64_t selectedSourceType() const { return selectedSourceType_; }
    void setSelectedSourceType(uint64_t type) { selectedSourceType_ = type; }

    // Main thread only.
    bool isRefreshing() const;
    void setIsRefreshing(bool refreshing);
    void updateIsRefreshing();
    void pulledToRefresh();

    void newMailboxClicked() { showMailboxEditingControllerWithMailbox(nullptr); }
    // The mailbox editor for the mailbox, or for a new one in this list's
    // account (every displayed account without one).
    void showMailboxEditingControllerWithMailbox(const mail::MFMailboxUidRef& mailbox);
    void mailboxEditingControllerDidFinish(MailboxEditingController& editor) override;
    const std::vector<std::shared_ptr<tv::TVBarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    int64_t propagateChangeDownwards(const std::string& userDefaultKey);
    bool shouldAutorotate() const override;
    void applicationWillSuspend();
    // The text-size setting changed.
    void contentSizeCategoryChanged();
    // Notifications the list follows (public for the engine's and tests' posts).
    void queueReloadIfOutboxChanged(const prim::Ref<prim::Dictionary>& userInfo);

    // MailboxUtilsClient.
    bool shouldHideNotesForAccount(const mail::MailAccountRef& account) override;
    void shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef& outbox) override;
    // MailStatusBarDelegate.
    bool shouldShowSubtitle() override { return true; }
    std::string mailboxQualifier() override { return "Mailbox List Qualifier"; }
    std::optional<uint64_t> badgeCount() override { return std::nullopt; }

    // TouchViews.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidUnload() override;
    void setEditingAnimated(bool editing, bool animated) override;
    // Edit / Done: toggles editing; the right button of accounts that edit mailboxes.
    tv::TVBarButtonItemPtr editButtonItem();
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) override;
    void didSelectMailboxChangedAnimated(const mail::MFMailboxUidRef& mailbox, bool changed, bool animated) override;

private:
    MailboxListViewControllerMail() : MailboxListViewControllerBase(tv::TVTableViewStyle::Plain) {}
    void init() override;
    std::vector<mail::MFMailboxUidRef> ntsMailboxesForAccount(const mail::MailAccountRef& account) override;
    void viewWillFirstAppear(bool animated) override;
    void viewWillReappear(bool animated) override;
    void reloadIfOutboxChanged(const prim::Ref<prim::Dictionary>& userInfo);
    void mailAccountsChanged();
    bool isDisabled(const mail::MFMailboxUid& mailbox) const;
    // Builds the items of the state when missing and shows them.
    void setToolbarForEditing(bool editing, bool animated);
    void endRefreshControl();
    tv::TVBarButtonItemPtr editButtonItem_;

    bool showsDisclosure_ = true;
    std::vector<mail::MFMailboxUidRef> disabledMailboxes_;
    std::set<int> disabledMailboxTypes_;
    std::vector<std::shared_ptr<tv::TVBarButtonItem>> defaultToolbarItems_, editingToolbarItems_, toolbarItems_;
    MailboxContentViewControllerRef mailboxContentViewController_;
    double lastCheckedOutbox_ = 0;
    bool queuedOutboxCheck_ = false;
    bool viewIsVisible_ = false;
    bool showRefreshControl_ = true;
    MailboxRefreshLatch refresh_;
    uint64_t selectedSourceType_ = 0;
};
using MailboxListViewControllerMailRef = std::shared_ptr<MailboxListViewControllerMail>;

// The strings under a user-info key: one string or an array of them (the
// mailbox URLs of a listing change; a vanished mailbox no longer resolves).
std::set<std::string> stringsUnderKey(const prim::Ref<prim::Dictionary>& info, const char* key);

// Seconds on the monotonic clock, the time base of the list throttles.
double mailboxListNow();

} // namespace tessel::quillon
