// One status per account (undetermined, no connectivity, fetch failed,
// fetch succeeded) with its last error, fed by the fetch completions, the
// network's availability and account changes. Each change is published
// with "MFAccountStatusDidChangeNotification" on the main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

enum MFAccountStatusValue : int64_t {
    MFAccountStatusUndetermined = 0,
    MFAccountStatusNoConnectivity = 1,
    MFAccountStatusFetchFailed = 2,
    MFAccountStatusFetchSucceeded = 3,
};

inline constexpr const char* kMFAccountStatusDidChangeNotification = "MFAccountStatusDidChangeNotification";
// A dictionary: account unique id -> {"status": number, "error": MailErrorValue}.
inline constexpr const char* kAccountStatusKey = "AccountStatusKey";

class MFAccountStatus {
public:
    explicit MFAccountStatus(mail::MailAccountRef account, int64_t status = MFAccountStatusUndetermined,
                             prim::Ref<prim::Error> error = nullptr)
        : account(std::move(account)), status(status), error(std::move(error)) {}
    bool hasError() const { return status == MFAccountStatusNoConnectivity || status == MFAccountStatusFetchFailed; }

    mail::MailAccountRef account;
    int64_t status;
    prim::Ref<prim::Error> error;
};
using MFAccountStatusRef = std::shared_ptr<const MFAccountStatus>;

class MFAccountStatusManager : public std::enable_shared_from_this<MFAccountStatusManager> {
public:
    static std::shared_ptr<MFAccountStatusManager> init();
    ~MFAccountStatusManager();

    // Without waiting.
    void updateAccountStatusForAccount(const mail::MailAccountRef& account, int64_t status,
                                       prim::Ref<prim::Error> error);
    void removeAccount(const mail::MailAccountRef& account);
    void updateAccountsForNetworkAvailability();
    void sendAccountStatusDidChangeNotification();

    // Wait for the manager's queue; never call them on it.
    MFAccountStatusRef statusForAccount(const mail::MailAccountRef& account) const;
    bool accountHasError(const mail::MailAccountRef& account) const;
    std::vector<MFAccountStatusRef> accountStatusErrors() const;
    // Marks the account with that unique id failed with `error`, or
    // succeeded when there is none (tools and the status bar's tests).
    void setErrorForAccountIdentifier(prim::Ref<prim::Error> error, const std::string& accountIdentifier);

    // Notification handlers (public for tests).
    void _autoFetchJobOrPushCompleted(const gnd::GndNotification& notification);
    void _accountsChanged(const gnd::GndNotification& notification);
    // Waits until everything queued so far has run (tests).
    void waitForQueue() const;

private:
    MFAccountStatusManager();
    void start();
    void checkNotOnQueue(const char* method) const;

    dispatch::QueuePtr queue_;
    std::map<std::string, MFAccountStatusRef> accounts_; // only on queue_
    std::vector<gnd::GndObserverToken> observers_;
    uint64_t networkObserver_ = 0;
};
using MFAccountStatusManagerRef = std::shared_ptr<MFAccountStatusManager>;

} // namespace tessel::quillon
