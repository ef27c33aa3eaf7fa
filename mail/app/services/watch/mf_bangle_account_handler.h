// Keeps the paired watch's view of the phone's mail accounts current: the
// watch account records with their mailboxes, the mailbox selection and
// threading switch from the watch settings, a selection made on the watch
// stored back, the watched mailboxes announced to the application, and
// pending account identities and the watch accounts' states.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

inline constexpr const char* kMFBangleAccountIdentityAvailableStrataNotification =
    "MFBangleAccountIdentityAvailableStrataNotification";
inline constexpr const char* kMFBangleWatchAccountStatusChanged = "MFBangleWatchAccountStatusChanged";
inline constexpr const char* kMFBangleWatchAuthenticationFailedStrataNotification =
    "MFBangleWatchAuthenticationFailedStrataNotification";
inline constexpr const char* kMFBangleWatchAuthenticationFailedAccountIdStrataNotificationUserInfoKey =
    "MFBangleWatchAuthenticationFailedAccountIdStrataNotificationUserInfoKey";
// In-process, on the main thread: object the handler, user info
// {"watchedMailboxes": array of the mailboxes' URL strings}.
inline constexpr const char* kMFBangleServerWatchedMailboxesDidChange = "MFBangleServerWatchedMailboxesDidChange";
inline constexpr const char* kMFBangleServerWatchedMailboxesKey = "watchedMailboxes";

class MFBangleAccountHandler : public std::enable_shared_from_this<MFBangleAccountHandler> {
public:
    // Called on `executionQueue`, the companion server's serial queue.
    static std::shared_ptr<MFBangleAccountHandler> initWithExecutionQueueSyncProvider(
        dispatch::QueuePtr executionQueue, std::shared_ptr<banglemail::BGMKSyncProvider> syncProvider);
    ~MFBangleAccountHandler();

    std::vector<banglemail::BGMKAccount> activeAccounts();
    std::optional<banglemail::BGMKAccount> accountWithId(const std::string& uniqueId);
    std::optional<banglemail::BGMKAccount> bangleAccountFromMailAccount(const mail::MailAccountRef& account);
    void handleWatchAccountsUpdated();
    // Null or an account without local id is logged and not posted.
    void notifyAuthenticationFailedForAccount(const banglemail::BGMKAccount* account);
    void updatePairdeckSettingsWithMailboxSelection(const banglemail::BGMKMailboxSelection& selection);
    std::vector<mail::MFMailboxUidRef> favoriteMailboxUidList();

    const dispatch::QueuePtr& executionQueue() const { return executionQueue_; }
    const std::shared_ptr<banglemail::BGMKSyncProvider>& syncProvider() const { return syncProvider_; }

private:
    MFBangleAccountHandler(dispatch::QueuePtr queue, std::shared_ptr<banglemail::BGMKSyncProvider> provider)
        : executionQueue_(std::move(queue)), syncProvider_(std::move(provider)) {}
    void start();
    void _checkIfSettingsChanged();
    void _notifyFavoritesManagerSelectedMailboxesChanged();
    void _handleNewAccountIdentityAvailable();
    std::vector<banglemail::BGMKMailbox> _bangleMailboxesFromMailAccount(const mail::MailAccountRef& account);

    dispatch::QueuePtr executionQueue_;
    std::shared_ptr<banglemail::BGMKSyncProvider> syncProvider_;
    int identityToken_ = -1;
};

} // namespace tessel::quillon
