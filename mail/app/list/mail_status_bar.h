// The status bar of the mail lists: one model for the whole process that
// keeps a status entry per watched mailbox, listens to the activity
// monitors (fetching, sending, undoing), account errors, unread counts and
// the unsent count, and condenses them into one status record with one of
// three states. Its fields live on its own serial queue; the view and the
// change notification belong to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/fetch/mf_account_status_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"
#include "mail/app/list/mail_status_bar_views.h"

namespace tessel::quillon {

class MFAccountStatus;
class MFAccountStatusManager;

// Keys of the status record; all eleven are always present, absent values
// as null so that two records compare key by key.
inline constexpr const char* kMFStatusBarStateKey = "MFStatusBarStateKey";
inline constexpr const char* kMFStatusBarStatusKey = "MFStatusBarStatusKey";
inline constexpr const char* kMFStatusBarAccountErrorsKey = "MFStatusBarAccountErrorsKey";
inline constexpr const char* kMFStatusBarNBQOfferKey = "MFStatusBarNBQOfferKey";
inline constexpr const char* kMFStatusBarBadgeCountKey = "MFStatusBarBadgeCountKey";
inline constexpr const char* kMFStatusBarUnsentCountKey = "MFStatusBarUnsentCountKey";
inline constexpr const char* kMFStatusBarLocalCountKey = "MFStatusBarLocalCountKey";
inline constexpr const char* kMFStatusBarTotalCountKey = "MFStatusBarTotalCountKey";
inline constexpr const char* kMFStatusBarPerItemProgressKey = "MFStatusBarPerItemProgressKey";
inline constexpr const char* kMFStatusBarLastUpdateTimeKey = "MFStatusBarLastUpdateTimeKey";
inline constexpr const char* kMFStatusBarShouldShowSubtitleKey = "MFStatusBarShouldShowSubtitleKey";

// Posted on the main thread, object: the bar, user info: the record under
// "MailStatusBarStateDidChangeStatusKey".
inline constexpr const char* kMailStatusBarStateDidChange = "MailStatusBarStateDidChange";
inline constexpr const char* kMailStatusBarStateDidChangeStatusKey = "MailStatusBarStateDidChangeStatusKey";

// What an activity monitor's message ("MonitoredActivityMessage", object:
// the monitor) carries: the engine's names, and two it does not post.
inline constexpr const char* kMonitoredActivityMessage = mail::MonitoredActivityMessage;
inline constexpr const char* kMonitoredActivityEnded = mail::MonitoredActivityEnded;
inline constexpr const char* kMonitoredActivityReset = "MonitoredActivityReset";
inline constexpr const char* kMonitoredActivityDictMessage = mail::MonitoredActivityDictMessage;
inline constexpr const char* kMonitoredActivityMaxCount = mail::MonitoredActivityMaxCount;
inline constexpr const char* kMonitoredActivityCurrentCount = mail::MonitoredActivityCurrentCount;
inline constexpr const char* kMonitoredActivityCurrentItemProgress = "MonitoredActivityCurrentItemProgress";

// Notifications the bar listens to. The automatic fetch start names its
// monitor as object and its mailbox by URL string under
// "AutoFetchJobMailboxUid"; the synchronous delivery ones name their
// monitor as object.
// (kMFAccountStatusDidChangeNotification, kAutoFetchMailboxRequestStartNotification
// and kAutoFetchJobMailboxUidKey come from the fetch headers.)
inline constexpr const char* kMFDeliveryQueueDeliverSynchronouslyStartNotification =
    "MFDeliveryQueueDeliverSynchronouslyStartNotification";
inline constexpr const char* kMFDeliveryQueueDeliverSynchronouslyFinishNotification =
    "MFDeliveryQueueDeliverSynchronouslyFinishNotification";

// States of the record: 0 before the first one was built, 1 idle (when
// the mailboxes were last updated), 2 an activity text without counts,
// 3 a counted activity shown with a progress bar.
enum MailStatusBarState : int64_t {
    kMailStatusBarStateNone = 0,
    kMailStatusBarStateIdle = 1,
    kMailStatusBarStateActivity = 2,
    kMailStatusBarStateCountedActivity = 3,
};

// The list shown with the bar answers what its subtitle needs.
class MailStatusBarDelegate {
public:
    virtual ~MailStatusBarDelegate() = default;
    virtual bool shouldShowSubtitle() { return false; }
    virtual std::string mailboxQualifier() { return {}; }
    virtual std::optional<uint64_t> badgeCount() { return std::nullopt; }
};

// One watched mailbox; only touched on the bar's queue.
struct MFMailboxStatus {
    explicit MFMailboxStatus(mail::MFMailboxUidRef mailbox);
    const mail::MFMailboxUidRef mailbox;
    std::string status;
    uint64_t unreadCount = 0;
    prim::Ref<prim::Date> lastUpdate;
    int32_t localCount = 0;
    int32_t totalCount = 0;
    int32_t progress = 0;
    std::shared_ptr<mail::MFActivityMonitor> monitor;
    bool hasAccountError = false;
    std::string nimbraQuotaOffer;
    double lastRefresh = 0;
    // Stands in for the last update until the mailbox's first fetch, so
    // that the record stays the same from one rebuild to the next.
    prim::Ref<prim::Date> watchedSince;
};

class MailStatusBar : public std::enable_shared_from_this<MailStatusBar>, public MailStatusBarViewDelegate {
public:
    // Made on first use on the main thread; a caller elsewhere waits.
    static std::shared_ptr<MailStatusBar> sharedStatusBar();
    // A bar of its own (tests); the shared one is made the same way.
    static std::shared_ptr<MailStatusBar> create();
    ~MailStatusBar();

    // Calls that wait for the bar's queue must not come from it.
    void setDelegateWithVisibleMailboxes(const std::weak_ptr<MailStatusBarDelegate>& delegate,
                                         const std::vector<mail::MFMailboxUidRef>& mailboxes);
    void setUnsentCount(uint64_t count);
    void addMailbox(const mail::MFMailboxUidRef& mailbox);
    // Attaches `monitor` and its text to the mailbox's entry; a second
    // monitor for a mailbox that has one is refused.
    void setMonitorStatusForMailbox(const std::shared_ptr<mail::MFActivityMonitor>& monitor, const std::string& status,
                                    const mail::MFMailboxUidRef& mailbox);
    void handleMonitorStatusChangeStatus(const std::shared_ptr<mail::MFActivityMonitor>& monitor,
                                         const prim::Ref<prim::Dictionary>& status);
    void monitorFinished(const mail::MFActivityMonitor* monitor);
    void autofetchDidStartForMailbox(const mail::MFMailboxUidRef& mailbox,
                                     const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    void connectionEstablished();
    void updateMailboxForAccountStatusChange();
    // The storage upgrade offer: asked of the offer service when the
    // mailboxes are set and each time its offer changes; each entry of an
    // account then takes that account's offer text.
    void checkForNimbraQuotaUpsellOffer();
    void updateMailboxStatusesWithNBQOffer();
    void unreadCountChangedForMailbox(const mail::MFMailboxUid& mailbox);
    void checkForChangeAndNotify();
    // Shows the current record again without rebuilding it.
    void setNeedsDisplay();
    void currentStatusWithCompletion(std::function<void(prim::Ref<prim::Dictionary>)> completion) override;
    // The accessible and large-text name of the bar's toolbar item (main thread).
    void updateBarItemTitle(const std::string& title, const std::string& secondaryTitle) override;
    std::string barItemTitle() const { return barItemTitle_; }
    std::string mailboxQualifier() override;
    void tintColorDidChange() override { checkForChangeAndNotify(); }
    // The tap on the bar: shows the account error when there is one.
    void subtitlePressed();
    // Whether a tap does anything now (waits for the queue).
    bool hasPressedAction() const;

    // Accounts with errors come from here; none when unset.
    void setAccountStatusManager(std::shared_ptr<MFAccountStatusManager> manager);
    // Run on a tap while an account has an error: the error and the
    // account it names (empty for several, or with no data connection).
    using AccountErrorHandler = std::function<void(prim::Ref<prim::Error> error, const std::string& accountIdentifier)>;
    void setAccountErrorHandler(AccountErrorHandler handler);
    // The shortest time an activity text stays shown on a visible mailbox.
    void setMinimumBarRefreshTime(double seconds);

    std::vector<mail::MFMailboxUidRef> visibleMailboxes() const;
    std::shared_ptr<MailStatusBarDelegate> delegate() const;
    prim::Ref<prim::Dictionary> currentStatus() const;
    int64_t state() const;
    bool shouldShowSubtitle() const override;
    uint64_t unsentCount() const;
    // The record's activity text, else the unsent count.
    std::string statusText() const;
    std::string copyDiagnosticInformation() const;
    const std::shared_ptr<MailStatusBarView>& view() const { return view_; }
    // The toolbar item the mail lists share: the bar's view, titled as the bar reads.
    std::shared_ptr<tv::TVBarButtonItem> mailStatusBarButtonItem();
    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    MailStatusBar();
    void startObserving();
    void startObservingMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    void setObservesConnection(bool observe);

    // nts_: on queue_ only.
    void nts_setVisibleMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    void nts_startWatchingMailbox(const mail::MFMailboxUidRef& mailbox);
    MFMailboxStatus* nts_entryForMailbox(const mail::MFMailboxUid& mailbox);
    void nts_setMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor, const std::string& status,
                        const mail::MFMailboxUidRef& mailbox);
    void nts_updateMailboxStatus(MFMailboxStatus& entry, const prim::Ref<prim::Dictionary>& message);
    void nts_resetMailboxStatus(const std::string& key);
    void nts_refreshCounts(MFMailboxStatus& entry);
    void nts_monitorFinished(const mail::MFActivityMonitor* monitor);
    bool nts_isVisible(const mail::MFMailboxUid& mailbox) const;
    bool nts_rebuildStatus();
    void nts_checkForChangeAndNotify();
    bool nts_accountHasError(const mail::MFMailboxUid& mailbox) const;
    std::string nts_accountErrorMessage(const std::vector<std::shared_ptr<const MFAccountStatus>>& errors) const;
    void setNeedsDisplayWithStatus(const prim::Ref<prim::Dictionary>& status);

    dispatch::QueuePtr queue_;
    std::shared_ptr<MailStatusBarView> view_;
    std::vector<gnd::GndObserverToken> tokens_;
    // Only on queue_.
    int64_t state_ = kMailStatusBarStateNone;
    std::map<std::string, MFMailboxStatus> mailboxStatuses_; // by URL string; never removed
    std::vector<mail::MFMailboxUidRef> visibleMailboxes_;
    prim::Ref<prim::Dictionary> currentStatus_;
    std::shared_ptr<MFAccountStatusManager> accountStatusManager_;
    AccountErrorHandler accountErrorHandler_;
    std::function<void()> pressedBlock_;
    double minimumBarRefreshTime_ = 0.5;
    uint64_t unsentCount_ = 0;
    std::weak_ptr<MailStatusBarDelegate> delegate_;
    std::optional<uint64_t> badgeCount_;
    bool shouldShowSubtitle_ = false;
    // Monitors whose end is observed, by address.
    std::map<const void*, gnd::GndObserverToken> monitorTokens_;
    // The connection observer while a fetch waits for the network.
    std::mutex connectionMutex_;
    uint64_t connectionToken_ = 0;
    // The sending pass the outbox entry shows when the queue names no monitor.
    std::shared_ptr<mail::MFActivityMonitor> sendingMonitor_;
    std::string barItemTitle_; // main thread
    std::shared_ptr<tv::TVBarButtonItem> barItem_; // main thread
};
using MailStatusBarRef = std::shared_ptr<MailStatusBar>;

} // namespace tessel::quillon
