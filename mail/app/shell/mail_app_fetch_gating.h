// What the application object answers the automatic fetch controller and
// the mail engine: whether an account may use the network, which message
// sources are on screen, how a visible-mailbox fetch is prepared, the
// synchronous retry of an aborted automatic fetch and when automatic
// fetching runs. Also the status it hands the status bar, the new-mail and
// sent-mail sounds, the start of the new-mail notification provider and the
// free-space guard with its blocking low-disk alert.
//
// An aspect of MailAppController; the state it uses lives there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/future.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MailAppController;

// The application's answer whether the account may use the network; with
// no application, the network rule's alone.
prim::Future<bool> MFAccountCanPerformNetworkOperations(const mail::MailAccountRef& account);

// Fetch types this object hands the auto-fetch controller.
inline constexpr int32_t kMailFetchTypeBeginAutoFetch = 124; // 0x7C
inline constexpr int32_t kMailFetchTypePullToRefresh = 127;  // 0x7F
inline constexpr int32_t kMailFetchTypeUpdateState = 49;     // 0x31

// delegate: (none; the AutoFetchControllerDataSource overrides are virtual here)
class MailAppFetchGating : public AutoFetchControllerDataSource {
public:
    MailAppFetchGating() = default;
    ~MailAppFetchGating() override = default;
    MailAppFetchGating(const MailAppFetchGating&) = delete;
    MailAppFetchGating& operator=(const MailAppFetchGating&) = delete;

    // ---- Network gating (any thread) ----
    bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) override;
    prim::Future<bool> accountCanPerformNetworkOperations(const mail::MailAccountRef& account);

    // ---- Automatic fetching ----
    // The mail engine's retry after an aborted automatic fetch; runs
    // synchronously on the calling thread. Null mailbox: the account's inbox.
    void autofetchAccountMailboxUid(const mail::MailAccountRef& account, const mail::MFMailboxUidRef& mailbox);
    void updateAutoFetchState(bool fetchNow);
    void _beginAutoFetchIfViable();
    void willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) override;
    std::vector<MiniMallSourceRef> copySourcesCurrentlyVisible() override;
    bool _isAccountsListVisible();
    bool _isMailboxContentViewControllerVisible();
    void pulledToRefresh(const void* sender);

    // ---- Status ----
    // Any thread (moves to the main thread).
    void _updateStatus(const gnd::GndNotification& notification);
    void _updateStatusForMonitor(const prim::Ref<prim::Dictionary>& status, const void* monitor);
    void _unsentCountChanged(const gnd::GndNotification& notification);
    void _deliveryQueueProcessingFinished(const gnd::GndNotification& notification);

    // ---- New-mail notifications ----
    void startBulletinDataProvider();
    void mf_updateCurrentContextsSuppressedContexts(const std::set<std::string>& contexts,
                                                    const std::set<std::string>& suppressedContexts);
    // Hands the suppressed contexts to the home screen, or none while the
    // application is not on screen, so that a new-mail notification about
    // what the user is looking at does not alert a second time.
    void _handAlertSuppressionContextsToHomeScreen(bool onScreen);
    // Any thread (moves to the main thread).
    void _newBulletinSoundSent(const gnd::GndNotification& notification);

    // ---- Free space ----
    // Any thread (waits for the main thread).
    void _freeSpaceStatusDidChange(const gnd::GndNotification& notification);
    void _presentLowDiskAlertController();
    void _dismissLowDiskAlertController();

private:
    MailAppController& app();
    // What the home screen was last given (main thread).
    std::optional<std::set<std::string>> handedSuppressionContexts_;
};

} // namespace tessel::quillon
