/*
 * Keeps the list of mail accounts handed in by a reload and derives from it the displayed set, the
 * active and inactive counts and the user's order. A reload runs as a block between two snapshots,
 * which the caller gets back as a pair to compare. The order is computed on first read and cached
 * until a reload or an order notification drops it. The poll interval query is shared by the whole
 * process behind a mutex; the other state has no lock and relies on the main thread.
 */
#include "mail/app/model/mf_mail_accounts_provider.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {

namespace {

const log::Logger& generalLog() {
    static const log::Logger logger("com.corvex.mail", "MFMailAccountsProvider");
    return logger;
}

std::mutex& queryMutex() {
    static std::mutex m;
    return m;
}
// Read or replace this only while holding queryMutex(). It starts empty, which means no query has
// been set.
MFMailAccountsProvider::PushPollIntervalQuery& queryStorage() {
    static MFMailAccountsProvider::PushPollIntervalQuery query;
    return query;
}

// Either the account's own flag or its class is enough to make it local. The account must not be
// null, so callers test that first.
bool isLocal(const mail::MailAccountRef& account) {
    return account->isLocalAccount() || dynamic_cast<const mail::LocalAccount*>(account.get()) != nullptr;
}

} // namespace

// ---- MFMailAccountsProviderState ----

std::shared_ptr<MFMailAccountsProviderState> MFMailAccountsProviderState::initFromProvider(
    const MFMailAccountsProvider& provider) {
    // Plain new is used because the constructor is private and std::make_shared could not reach
    // it. Every field is copied by value, so later reloads leave the snapshot's lists and counts
    // alone; the account objects themselves are still shared.
    auto state = std::shared_ptr<MFMailAccountsProviderState>(new MFMailAccountsProviderState());
    state->numberOfActiveAccounts_ = provider.numberOfActiveAccounts();
    state->numberOfInactiveAccounts_ = provider.numberOfInactiveAccounts();
    state->displayedAccountsIdentifiers_ = provider._displayedAccountsIdentifiers();
    state->mailAccounts_ = provider.mailAccounts();
    state->hasMailAccounts_ = provider.hasMailAccounts();
    return state;
}

// ---- MFMailAccountsProvider ----

std::shared_ptr<MFMailAccountsProvider> MFMailAccountsProvider::init() {
    auto provider = std::shared_ptr<MFMailAccountsProvider>(new MFMailAccountsProvider());
    // Registration has to wait until a shared_ptr owns the object: inside the constructor
    // weak_from_this() would still be empty and the handler could never lock it.
    provider->_registerNotifications();
    return provider;
}

MFMailAccountsProvider::~MFMailAccountsProvider() {
    // The application keeps its provider for the life of the process; other
    // owners (tests) must not leave a handler to a dead object behind.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void MFMailAccountsProvider::_registerNotifications() {
    // The handler holds a weak reference so that the notification center does not keep the
    // provider alive.
    std::weak_ptr<MFMailAccountsProvider> weak = weak_from_this();
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, MailApplicationAccountsOrderDidChange, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->_accountsOrderDidChange();
        });
}

MFMailAccountsProviderStatePair MFMailAccountsProvider::reloadWithMailAccounts(const MFMailAccountArray& mailAccounts) {
    return _executeChange([this, &mailAccounts] {
        mailAccounts_ = mailAccounts;
        hasMailAccounts_ = true;
        // This call also sets both account counts, so it must run inside the block, before the
        // second snapshot is taken.
        displayedAccounts_ = _activeNonLocalAccountsWithMailAccounts(mailAccounts_);
        orderedAccounts_.reset();
        gnd::GndUserDefaults::standardUserDefaults().setIntegerForKey(static_cast<int64_t>(displayedAccounts_.size()),
                                                                      NumberOfActiveAccountsKey);
    });
}

MFMailAccountsProviderStatePair MFMailAccountsProvider::_executeChange(const std::function<void()>& changeBlock) {
    if (!changeBlock) MFInvalidParameter("changeBlock");
    // Must come before the block runs, or both halves of the pair would show the new state.
    auto before = MFMailAccountsProviderState::initFromProvider(*this);
    changeBlock();
    auto after = MFMailAccountsProviderState::initFromProvider(*this);
    generalLog().info("After reloading accounts: %lu/%lu active mail accounts (previously %lu/%lu)",
                      after->numberOfActiveAccounts(),
                      after->numberOfActiveAccounts() + after->numberOfInactiveAccounts(),
                      before->numberOfActiveAccounts(),
                      before->numberOfActiveAccounts() + before->numberOfInactiveAccounts());
    return MFMailAccountsProviderStatePair::pairWithFirstSecond(std::move(before), std::move(after));
}

// Not a pure filter: it overwrites the provider's counts as well. Null and local entries count as
// neither active nor inactive, so one local, two enabled and one disabled account give 2 and 1.
MFMailAccountSet MFMailAccountsProvider::_activeNonLocalAccountsWithMailAccounts(const MFMailAccountArray& mailAccounts) {
    MFMailAccountSet displayed;
    uint64_t inactive = 0;
    for (const auto& account : mailAccounts) {
        if (!account || isLocal(account)) continue;
        if (account->isEnabledForDataclass(mail::kAccountDataclassMail))
            displayed.insert(account);
        else
            ++inactive;
    }
    numberOfActiveAccounts_ = displayed.size();
    numberOfInactiveAccounts_ = inactive;
    return displayed;
}

std::set<std::string> MFMailAccountsProvider::_displayedAccountsIdentifiers() const {
    std::set<std::string> identifiers;
    for (const auto& account : displayedAccounts_) identifiers.insert(account->uniqueId());
    return identifiers;
}

MFMailAccountArray MFMailAccountsProvider::orderedAccounts() {
    if (!gnd::GndThread::isMainThread())
        MFProgrammingError("[GndThread isMainThread] && \"This method must be called on the main thread\"");
    // An empty list is a valid cached answer too; only a missing value leads to a new computation.
    if (orderedAccounts_) return *orderedAccounts_;

    // The displayed accounts in the order they were handed in, so that
    // accounts with equal positions (unlisted ones) keep a stable order.
    MFMailAccountArray accounts;
    // Walks the list rather than the displayed set, which is sorted by pointer. An account object
    // listed twice is kept once, at its first place.
    for (const auto& account : mailAccounts_)
        if (account && displayedAccounts_.count(account) &&
            std::find(accounts.begin(), accounts.end(), account) == accounts.end())
            accounts.push_back(account);

    std::map<std::string, size_t> position;
    if (auto order = gnd::GndUserDefaults::standardUserDefaults().arrayForKey(kMailAccountsOrderKey)) {
        size_t index = 0;
        for (const auto& item : *order) {
            // For a repeated identifier emplace keeps the first position. Items that are not
            // strings are skipped but still use up an index, which leaves the relative order
            // unchanged.
            if (auto id = prim::cast<prim::String>(item)) position.emplace(id->value(), index);
            ++index;
        }
    }
    // Accounts missing from the stored order sort last. With the order B, A and the accounts A, C,
    // B the result is B, A, C.
    constexpr size_t kNotFound = std::numeric_limits<size_t>::max();
    auto indexOf = [&](const mail::MailAccountRef& account) {
        auto it = position.find(account->uniqueId());
        return it == position.end() ? kNotFound : it->second;
    };
    std::stable_sort(accounts.begin(), accounts.end(),
                     [&](const auto& a, const auto& b) { return indexOf(a) < indexOf(b); });
    orderedAccounts_ = accounts;
    return accounts;
}

MFMailAccountSet MFMailAccountsProvider::autofetchAccounts() const {
    MFMailAccountSet accounts;
    for (const auto& account : displayedAccounts_) {
        const auto id = account->uniqueIdForKeepaliveLink();
        // The push-connection settings decide; a query set in their place
        // answers instead of them.
        auto interval = pushPollIntervalForAccount(keepalivelink::kKLServiceClassMail, id);
        // After this line the interval always has a value, so it can be dereferenced below.
        if (!interval) interval = keepalivelink::KLSettingsGetPollInterval(keepalivelink::kKLServiceClassMail, id);
        if (*interval == keepalivelink::kKLPollIntervalManual) continue;
        accounts.insert(account);
    }
    return accounts;
}

// Only drops the cache; the next orderedAccounts() reads the stored order again.
void MFMailAccountsProvider::_accountsOrderDidChange() { orderedAccounts_.reset(); }

void MFMailAccountsProvider::setPushPollIntervalQuery(PushPollIntervalQuery query) {
    std::lock_guard lock(queryMutex());
    queryStorage() = std::move(query);
}

std::optional<int64_t> MFMailAccountsProvider::pushPollIntervalForAccount(int64_t connectionClass,
                                                                          const std::string& accountIdentifier) {
    PushPollIntervalQuery query;
    {
        std::lock_guard lock(queryMutex());
        // The query is copied under the lock and called after its release, so it may itself call
        // setPushPollIntervalQuery without deadlocking.
        query = queryStorage();
    }
    if (!query) return std::nullopt;
    return query(connectionClass, accountIdentifier);
}

} // namespace tessel::quillon
