/*
 * Keeps the last status of each account in a map that is touched only on a private queue. Fetch
 * and push completions, account changes and network changes arrive through observers, which queue
 * a change to that map. A status object is replaced, never edited, so readers, who wait for the
 * queue, can hold on to what they were given. After a status update, a network pass or a direct
 * request, a copy of the whole map is built on the queue and posted from the main thread, so
 * observers never see the map itself.
 */
#include "mail/app/background/fetch/mf_account_status_manager.h"

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AccountStatus");
    return kLog;
}

constexpr const char* kQueueLabel = "com.corvex.quillon.accountstatusmanager";

} // namespace

// Works in two steps because start() calls shared_from_this(), which needs a shared_ptr to own the
// object already; inside the constructor that would throw. The private constructor also rules out
// make_shared.
std::shared_ptr<MFAccountStatusManager> MFAccountStatusManager::init() {
    auto manager = std::shared_ptr<MFAccountStatusManager>(new MFAccountStatusManager());
    manager->start();
    return manager;
}

MFAccountStatusManager::MFAccountStatusManager() : queue_(dispatch::Queue::create(kQueueLabel)) {}

void MFAccountStatusManager::start() {
    // The observers hold the manager weakly. A strong capture would keep it alive for as long as
    // it is registered, and the destructor that unregisters it would never run.
    std::weak_ptr<MFAccountStatusManager> weak = shared_from_this();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    observers_.push_back(center.addObserverForName(MailApplicationDidChangeAccounts, nullptr, nullptr,
                                                   [weak](const gnd::GndNotification& n) {
                                                       if (auto self = weak.lock()) self->_accountsChanged(n);
                                                   }));
    for (const char* name : {kAutoFetchProcessJobCompletedNotification, kAutoFetchPushCompletedNotification}) {
        observers_.push_back(center.addObserverForName(name, nullptr, nullptr, [weak](const gnd::GndNotification& n) {
            if (auto self = weak.lock()) self->_autoFetchJobOrPushCompleted(n);
        }));
    }
    networkObserver_ = mail::MFNetworkController::sharedInstance().addObserver([weak](bool) {
        if (auto self = weak.lock()) self->updateAccountsForNetworkAvailability();
    });
    // Takes in the network's present state as well, without waiting for the observer's first call.
    updateAccountsForNetworkAvailability();
}

MFAccountStatusManager::~MFAccountStatusManager() {
    for (auto token : observers_) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    mail::MFNetworkController::sharedInstance().removeObserver(networkObserver_);
}

// Guards the readers that use sync(): a block on the queue that waited for the same queue would
// never finish.
void MFAccountStatusManager::checkNotOnQueue(const char* method) const {
    if (dispatch::Queue::current() == queue_)
        MFProgrammingError(std::string(method) + " must not be called on the account status manager's queue");
}

void MFAccountStatusManager::updateAccountStatusForAccount(const mail::MailAccountRef& account, int64_t status,
                                                           prim::Ref<prim::Error> error) {
    if (!account) return;
    // The queued block owns the manager, so it cannot be destroyed between the call and the
    // change.
    auto self = shared_from_this();
    queue_->async([self, account, status, error] {
        logger().info("#AccountStatusManager Setting account %{public}s with status %ld and error %{public}s.",
                      account->uniqueId(), static_cast<long>(status), error ? error->description() : std::string("(null)"));
        // Adds the entry or replaces it. A reader still holding the former status keeps an
        // unchanged object.
        self->accounts_[account->uniqueId()] = std::make_shared<MFAccountStatus>(account, status, error);
        self->sendAccountStatusDidChangeNotification();
    });
}

void MFAccountStatusManager::setErrorForAccountIdentifier(prim::Ref<prim::Error> error,
                                                          const std::string& accountIdentifier) {
    auto self = shared_from_this();
    queue_->async([self, error, accountIdentifier] {
        // The status is stored under the identifier even when the lookup finds no account; its
        // account is then null.
        auto account = mail::MailAccount::accountWithUniqueId(accountIdentifier);
        self->accounts_[accountIdentifier] = std::make_shared<MFAccountStatus>(
            account, error ? MFAccountStatusFetchFailed : MFAccountStatusFetchSucceeded, error);
    });
}

void MFAccountStatusManager::removeAccount(const mail::MailAccountRef& account) {
    if (!account) return;
    auto self = shared_from_this();
    queue_->async([self, account] {
        logger().info("#AccountStatusManager Removing account %{public}s from account status manager.",
                      account->uniqueId());
        self->accounts_.erase(account->uniqueId());
    });
}

// With data available, only entries marked as lacking connectivity return to undetermined, so a
// fetch failure survives. Without data, a failure or a success is overwritten as well.
// Availability is read when the block runs, not when this is called, so the latest state counts.
void MFAccountStatusManager::updateAccountsForNetworkAvailability() {
    auto self = shared_from_this();
    queue_->async([self] {
        logger().info("#AccountStatusManager Updating status for all accounts based on network availability");
        auto& network = mail::MFNetworkController::sharedInstance();
        if (network.isDataAvailable()) {
            logger().info("#AccountStatusManager Data is available. Setting status of accounts with no connectivity to "
                          "unknown.");
            for (auto& [id, status] : self->accounts_) {
                // An entry whose account can no longer be found is passed over here;
                // _accountsChanged is what drops it.
                if (!mail::MailAccount::accountWithUniqueId(id)) continue;
                if (status->status == MFAccountStatusNoConnectivity)
                    status = std::make_shared<MFAccountStatus>(status->account);
            }
        } else {
            logger().info("#AccountStatusManager No data available. Setting no connectivity error for all accounts.");
            auto error = prim::Error::make(kMFMessageErrorDomain, MFErrorCodeWithDataStatus(1), "");
            for (auto& [id, status] : self->accounts_) {
                if (!mail::MailAccount::accountWithUniqueId(id)) continue;
                status = std::make_shared<MFAccountStatus>(status->account, MFAccountStatusNoConnectivity, error);
            }
        }
        self->sendAccountStatusDidChangeNotification();
    });
}

// The map may be read only on the queue, so the copy is built at once when the caller is already
// there, and in a queued block otherwise.
void MFAccountStatusManager::sendAccountStatusDidChangeNotification() {
    auto self = shared_from_this();
    auto post = [self] {
        auto copy = prim::dict();
        for (const auto& [id, status] : self->accounts_) {
            auto entry = prim::dict({{"status", status->status}});
            // Without an error the key is left out, so observers must not expect it in each entry.
            if (status->error) entry->set("error", MailErrorValue::make(status->error));
            copy->set(id, entry);
        }
        // The capture of self keeps the raw pointer in n.object valid until the post has returned.
        dispatch::Queue::main()->async([self, copy] {
            gnd::GndNotification n;
            n.name = kMFAccountStatusDidChangeNotification;
            n.object = self.get();
            n.userInfo = prim::dict({{kAccountStatusKey, copy}});
            gnd::GndNotificationCenter::defaultCenter().postNotification(n);
        });
    };
    if (dispatch::Queue::current() == queue_) {
        post();
    } else {
        queue_->async(post);
    }
}

MFAccountStatusRef MFAccountStatusManager::statusForAccount(const mail::MailAccountRef& account) const {
    checkNotOnQueue("-[MFAccountStatusManager statusForAccount:]");
    MFAccountStatusRef out;
    if (!account) return out;
    // sync() returns only after the block has run, so the block can write to the local by
    // reference.
    queue_->sync([&] {
        auto it = accounts_.find(account->uniqueId());
        if (it != accounts_.end()) out = it->second;
    });
    return out;
}

// A null account, or one without an entry yet, counts as having no error.
bool MFAccountStatusManager::accountHasError(const mail::MailAccountRef& account) const {
    auto status = statusForAccount(account);
    return status && status->hasError();
}

std::vector<MFAccountStatusRef> MFAccountStatusManager::accountStatusErrors() const {
    checkNotOnQueue("-[MFAccountStatusManager accountStatusErrors]");
    std::vector<MFAccountStatusRef> out;
    queue_->sync([&] {
        for (const auto& [id, status] : accounts_)
            if (status->hasError()) out.push_back(status);
    });
    return out;
}

void MFAccountStatusManager::_autoFetchJobOrPushCompleted(const gnd::GndNotification& n) {
    auto id = n.userInfo ? n.userInfo->getString(kAutoFetchJobAccountKey) : std::nullopt;
    auto account = id && !id->empty() ? mail::MailAccount::accountWithUniqueId(*id) : nullptr;
    // Missing userInfo, a missing or empty id and an id without an account all end here and leave
    // the map alone. Past this check userInfo is known to be non-null.
    if (!account) {
        logger().error("No account sent for job or push complete notification.");
        return;
    }
    auto error = n.userInfo->get(kAutoFetchErrorKey) ? errorFromUserInfoValue(n.userInfo->get(kAutoFetchErrorKey))
                                                     : nullptr;
    if (error) {
        updateAccountStatusForAccount(account, MFAccountStatusFetchFailed, error);
    } else {
        updateAccountStatusForAccount(account, MFAccountStatusFetchSucceeded, nullptr);
    }
}

void MFAccountStatusManager::_accountsChanged(const gnd::GndNotification&) {
    auto accounts = mail::MailAccount::activeAccounts();
    auto local = mail::LocalAccount::localAccount();
    // The local account has nothing to fetch from a server, so it gets no status.
    std::erase_if(accounts, [&](const mail::MailAccountRef& a) { return !a || a == local; });
    auto self = shared_from_this();
    queue_->async([self, accounts] {
        std::map<std::string, mail::MailAccountRef> listed;
        for (const auto& a : accounts) listed[a->uniqueId()] = a;
        // Only accounts without an entry get a new, undetermined one. Known accounts keep their
        // status and error when the list changes.
        for (const auto& [id, account] : listed)
            if (!self->accounts_.count(id)) self->accounts_[id] = std::make_shared<MFAccountStatus>(account);
        // The second test catches an account that was active when the list was taken but is gone
        // by the time this block runs.
        std::erase_if(self->accounts_, [&](const auto& entry) {
            return !listed.count(entry.first) || !mail::MailAccount::accountWithUniqueId(entry.first);
        });
    });
}

void MFAccountStatusManager::waitForQueue() const {
    queue_->sync([] {});
}

} // namespace tessel::quillon
